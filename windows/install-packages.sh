#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its Wine tests use, and
# enables Debian's source archive, from which the libraries are cross-built.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth locales fonts-wqy-microhei
  # What Wine shows in place of Consolas (pin-fonts.sh).
  fonts-dejavu-core
  cmake ninja-build pkg-config python3 python3-xlib perl dpkg-dev zip
  icu-devtools
  # SQLite's source makes its single-file library with Tcl scripts.
  tcl
  # The icon, drawn from its SVG into PNGs and a .ico; wrestool reads the
  # executable's resources for the tests.
  librsvg2-bin icoutils
  # poppler's character maps and CID tables, which ship beside the PDF helper.
  poppler-data
  # Qt's cross build takes moc, rcc, uic and their CMake files from the
  # host's Qt of the same version; the cache keys name its version too.
  qt6-base-dev qt6-base-dev-tools
  # Qt's Chinese texts, compiled into the program (app/qt_translations.h).
  qt6-translations-l10n
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# apt-get source needs deb-src beside each deb entry; Debian 12 keeps them
# in deb822 form, so the source type is added to the existing stanzas.
need_update=
for f in /etc/apt/sources.list.d/debian.sources; do
  if [ -f "$f" ] && grep -q '^Types: deb$' "$f"; then
    as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    need_update=1
  fi
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb http' /etc/apt/sources.list \
   && ! grep -q '^deb-src ' /etc/apt/sources.list; then
  as_root sed -i -n 'p; s/^deb \(http.*\)/deb-src \1/p' /etc/apt/sources.list
  need_update=1
fi
ls /var/lib/apt/lists/*_Sources >/dev/null 2>&1 || need_update=1

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ -n "$need_update" ] || [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run the programs in code page 936, which Wine takes from LC_ALL.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  as_root sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  as_root locale-gen
fi
