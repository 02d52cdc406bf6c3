#!/usr/bin/env bash
# Gathers the licences of every library the program links or ships, from
# the copyright files of the Debian packages they are built from, into this
# folder: NAME.txt for each, and under common/ the full texts of the
# licences those files name in /usr/share/common-licenses/ (which a Windows
# machine does not have), each once under its own name ("GPL" is GPL-3,
# "LGPL" LGPL-3).
# GPL-3 itself is the program's own licence, the file LICENSE, which ships
# beside this folder. Run it where those packages are installed (the
# build machine: make deps and windows/install-packages.sh install them);
# the results are kept in the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Licence file, Debian package (whose copyright file is taken), what it is.
entries=(
  "Qt libqt6core6 Qt 6 Core, Gui and Widgets, the Windows platform plugin and Vista style"
  "ICU libicu72 ICU, the common library and its data"
  "libzip libzip4 libzip"
  "zlib libz-mingw-w64-dev zlib, which libzip inflates with"
  "libdeflate libdeflate0 libdeflate"
  "pugixml libpugixml1v5 pugixml"
  "libxml2 libxml2 libxml2"
  "simdjson libsimdjson14 simdjson"
  "SQLite libsqlite3-0 SQLite"
  "zstd libzstd1 Zstandard"
  "xxHash libxxhash0 xxHash"
  "poppler libpoppler126 poppler, which the PDF helper reads PDF files with"
  "FreeType libfreetype6 FreeType, which poppler is built with"
  "poppler-data poppler-data poppler-data, the character maps the PDF helper reads CJK text with"
  "GCC-runtime gcc-mingw-w64-x86-64-posix-runtime the GCC runtime of the Windows program (libstdc++, libgcc)"
  "mingw-w64 mingw-w64-common the MinGW-w64 runtime of the Windows program (winpthreads)"
)

rm -rf "$here/common"
mkdir -p "$here/common"
for entry in "${entries[@]}"; do
  read -r name package what <<< "$entry"
  copyright=/usr/share/doc/$package/copyright
  [ -f "$copyright" ] || { echo "missing $copyright: install $package" >&2; exit 1; }
  {
    echo "$what."
    echo "From the copyright file of Debian's package $package. The licences it names"
    echo "under /usr/share/common-licenses/ are in common/ beside this file, but for"
    echo "GPL-3 (also named GPL): that is the program's own licence, LICENSE beside this"
    echo "folder (LICENSE.txt in the Windows package)."
    echo
    cat "$copyright"
  } > "$here/$name.txt"
  for licence in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$copyright" | sort -u); do
    text=$(readlink -f "$licence")
    [ "$(basename "$text")" = GPL-3 ] || cp "$text" "$here/common/$(basename "$text").txt"
  done
done
