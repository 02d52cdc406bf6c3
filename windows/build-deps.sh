#!/usr/bin/env bash
# Cross-builds the libraries the Windows program links, from Debian's own
# source packages, into a cache that outlives the work tree.
#
# Each library is installed into its own directory named by a key over all
# that shapes it (source version, toolchain packages, this recipe); a finished
# directory carries a stamp and is reused as it is, an unfinished build
# resumes in its build directory. Adding a library is one name in `libraries`,
# its source package and a build_<name> function.
#
#   build-deps.sh             build whatever is missing
#   build-deps.sh NAME...     only these (e.g. qtbase), if missing
#   build-deps.sh --check     succeed only when every library is cached
#   build-deps.sh --prefixes  print the install directories, ;-separated
set -euo pipefail
arguments=("$@")

here=$(cd "$(dirname "$0")" && pwd)
cache=${TARNEL_WINDOWS_CACHE:-/var/cache/tarnel-windows}
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
# Builds take a copy of the toolchain file kept in the cache, as installed
# CMake files may name it and the work tree may move.
toolchain=$cache/toolchain/mingw-w64-$(sha256sum < "$here/mingw-w64.cmake" | cut -c1-12).cmake

libraries=(pugixml googletest libzip libdeflate simdjson libxml2 icu sqlite3 zstd xxhash freetype poppler qtbase)
declare -A source_package=(
  [pugixml]=pugixml [googletest]=googletest [libzip]=libzip [libdeflate]=libdeflate
  [simdjson]=simdjson
  [libxml2]=libxml2 [icu]=icu [sqlite3]=sqlite3 [zstd]=libzstd [xxhash]=xxhash
  [freetype]=freetype [poppler]=poppler [qtbase]=qt6-base
)

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

build_pugixml() {
  cmake_cross -S "$src" -B . -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
  cmake --build . -j "$jobs" && cmake --install .
}

# Win32 primitives rather than winpthreads, so the library and the tests
# that include its headers agree on one threading model.
build_googletest() {
  cmake_cross -S "$src" -B . -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=ON
  cmake --build . -j "$jobs" && cmake --install .
}

# Static, with Windows' own AES (bcrypt) as on Linux it has GnuTLS's. Its
# pkg-config file is made to say so (its zipconf.h already does): consumers
# need zlib and bcrypt after it, and the static zlib is placed beside it so
# that no zlib DLL is taken instead.
build_libzip() {
  cmake_cross -S "$src" -B . -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
  cmake --build . -j "$jobs" && cmake --install .
  cp /usr/$host/lib/libz.a "$prefix/lib/libz.a"
  sed -i 's/^Libs: .*/Libs: -L${libdir} -lzip -lz -lbcrypt/' "$prefix/lib/pkgconfig/libzip.pc"
}

# Its own makefile, which builds in the source tree and knows MinGW; only
# the static library, installed under the name -ldeflate finds.
build_libdeflate() {
  cp -a "$src/." .
  make -j "$jobs" CC=$host-gcc-posix AR=$host-ar libdeflatestatic.lib
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp libdeflate.h "$prefix/include/"
  cp libdeflatestatic.lib "$prefix/lib/libdeflate.a"
  sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|$prefix/lib|" -e "s|@INCDIR@|$prefix/include|" \
      -e "s|@VERSION@|${version%%-*}|" libdeflate.pc.in > "$prefix/lib/pkgconfig/libdeflate.pc"
}

# The library alone, static; it picks its code for the processor at run time.
build_simdjson() {
  cmake_cross -S "$src" -B . -DBUILD_SHARED_LIBS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF
  cmake --build . -j "$jobs" && cmake --install .
}

# Only what an HTML parser over in-memory text needs. Its CMake build, as
# Debian's patches leave the autotools files wanting a regeneration.
build_libxml2() {
  cmake_cross -S "$src" -B . -DBUILD_SHARED_LIBS=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_HTTP=OFF \
    -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_DEBUG=OFF \
    -DLIBXML2_WITH_CATALOG=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF
  cmake --build . -j "$jobs" && cmake --install .
}

# SQLite's own source tree makes its single-file library (the amalgamation)
# with tools it builds and runs: those are built for this machine by a
# native configure, then the amalgamation alone is compiled for Windows,
# static, without the shell or Tcl.
build_sqlite3() {
  [ -f Makefile ] || "$src/configure" --disable-tcl --disable-readline --disable-editline
  make -j "$jobs" sqlite3.c sqlite3.h
  $host-gcc-posix -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -c sqlite3.c -o sqlite3.o
  $host-ar rcs libsqlite3.a sqlite3.o
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp sqlite3.h "$src/src/sqlite3ext.h" "$prefix/include/"
  cp libsqlite3.a "$prefix/lib/"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: SQLite' 'Description: SQL database engine' "Version: $(cat "$src/VERSION")" \
    'Libs: -L${libdir} -lsqlite3' 'Cflags: -I${includedir}' > "$prefix/lib/pkgconfig/sqlite3.pc"
}

# Static, through its CMake build; its threads are Windows' own.
build_zstd() {
  cmake_cross -S "$src/build/cmake" -B . -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=OFF
  cmake --build . -j "$jobs" && cmake --install .
}

# Static, without the xxhsum tool. Its pkg-config file names /usr whatever
# the prefix, so it is told the prefix afterwards.
build_xxhash() {
  cmake_cross -S "$src/cmake_unofficial" -B . -DBUILD_SHARED_LIBS=OFF -DXXHASH_BUILD_XXHSUM=OFF
  cmake --build . -j "$jobs" && cmake --install .
  sed -i "s|^prefix=.*|prefix=$prefix|" "$prefix/lib/pkgconfig/libxxhash.pc"
}

# Static, as poppler needs it: the font engine alone, without the
# compressed, bitmap-in-PNG, shaping and WOFF2 fonts (zlib, bzip2, libpng,
# HarfBuzz, Brotli) that reading text never asks it to load.
build_freetype() {
  cmake_cross -S "$src" -B . -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
  cmake --build . -j "$jobs" && cmake --install .
}

# poppler's core alone, static, for the PDF helper, which reads text and
# draws nothing: no utilities, no C++, GLib or Qt wrappers, no Cairo, no
# image decoders (JPEG, JPEG 2000, PNG, TIFF: images are passed over when
# text is read), no colour management, no NSS signatures, no curl, no zlib
# (poppler inflates with its own code; zlib only compresses, for writing).
# FreeType is the one library it cannot be built without. Its headers are
# installed (the helper uses the core's classes, as pdftotext does), and its
# pkg-config file is made to say what a static link needs: FreeType and GDI
# after it, and the define that keeps its headers from expecting a DLL.
build_poppler() {
  local freetype=${install_dir[freetype]}
  [ -f build.ninja ] || PKG_CONFIG_LIBDIR="$freetype/lib/pkgconfig" cmake_cross -S "$src" -B . \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_PREFIX_PATH="$freetype" \
    -DCMAKE_C_FLAGS=-DPOPPLER_PRIVATE_STATIC_DEFINE -DCMAKE_CXX_FLAGS=-DPOPPLER_PRIVATE_STATIC_DEFINE \
    -DENABLE_UNSTABLE_API_ABI_HEADERS=ON -DENABLE_UTILS=OFF -DENABLE_CPP=OFF -DENABLE_GLIB=OFF \
    -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_BOOST=OFF \
    -DENABLE_LIBCURL=OFF -DENABLE_ZLIB=OFF -DENABLE_DCTDECODER=none -DENABLE_LIBOPENJPEG=none \
    -DENABLE_CMS=none -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_NSS3=OFF -DWITH_Cairo=OFF \
    -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF \
    -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF
  cmake --build . -j "$jobs" && cmake --install .
  sed -i -e "s|^Libs: .*|Libs: -L\${libdir} -lpoppler -L$freetype/lib -lfreetype -lgdi32|" \
         -e 's|^Cflags: .*|Cflags: -I${includedir}/poppler -DPOPPLER_PRIVATE_STATIC_DEFINE|' \
      "$prefix/lib/pkgconfig/poppler.pc"
}

# The cross build takes its data tools from Debian's icu-devtools of the same
# version instead of a native build of ICU: a directory that looks like one
# is enough for ICU's makefiles. Only the common library (uc) and the data are
# built, as the program calls nothing from i18n or io. The data is cut down to
# what the program opens: converter aliases, every converter, and the
# character property, case and normalisation tables. Every converter, as an
# imported HTML page may declare any encoding ICU knows, and the Linux build,
# with all of ICU's data, reads each of them: the same page reads the same.
build_icu() {
  local tools=$PWD/host-tools icu_version
  icu_version=$(dpkg-query -W -f='${Version}' icu-devtools)
  case $icu_version in "${version%%-*}"-*) ;; *)
    echo "icu-devtools $icu_version does not match the ICU source $version" >&2; return 1;; esac
  mkdir -p "$tools/bin" "$tools/config"
  ln -sf /usr/bin/{pkgdata,genrb,genbrk,gencfu,gencnval,gendict,makeconv} "$tools/bin/"
  ln -sf /usr/sbin/{icupkg,genccode,gencmn,gennorm2,gensprep} "$tools/bin/"
  { echo "CROSS_ICU_VERSION=${version%%.*}"; echo "TOOLEXEEXT="
    echo "TOOLBINDIR=$tools/bin"; echo "TOOLLIBDIR=/usr/lib/x86_64-linux-gnu"
    echo "INVOKE="; echo "PKGDATA_INVOKE="; } > "$tools/config/icucross.mk"
  : > "$tools/config/icucross.inc"

  local full=("$src"/source/data/in/icudt*l.dat)
  icupkg -l "$full" | grep -v -E '^[^/]+\.(cnv|icu|nrm)$|^(root|pool|res_index)\.res$' > removed.lst
  icupkg -r removed.lst "$full" trimmed.dat

  [ -f Makefile ] || "$src/source/configure" --host=$host --prefix="$prefix" \
    CC=$host-gcc-posix CXX=$host-g++-posix --with-cross-build="$tools" \
    --enable-static --disable-shared --with-data-packaging=static \
    --disable-tools --disable-tests --disable-samples --disable-extras \
    --disable-layoutex --disable-icuio
  mkdir -p lib
  make -C common -j "$jobs" && make -C common install
  make -C data ICUDATA_SOURCE_ARCHIVE="$PWD/trimmed.dat"
  # CMake's FindICU knows the Windows names, without the static "s" (which
  # pkgdata also writes without "lib"; its install would put it in bin/).
  mv "$prefix/lib/libsicuuc.a" "$prefix/lib/libicuuc.a"
  cp lib/sicudt.a "$prefix/lib/libicudt.a"
}

# Core, Gui, Widgets and Test, the Windows platform plugin and the Vista
# style, as DLLs; Debian's own Qt of the same version supplies moc, rcc and
# uic. Debian's tarball lacks wintab, hence no tablet events. Without
# Direct2D, Qt 6.4 leaves out the DirectWrite 3 font database that its
# Windows plugin still names, so that goes too (GDI's stays the default).
build_qtbase() {
  [ -f build.ninja ] || "$src/configure" -prefix "$prefix" -release -shared \
    -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -no-freetype -no-libjpeg -no-gif \
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-doubleconversion \
    -no-feature-vulkan -no-feature-direct2d -no-feature-directwrite3 -no-feature-tabletevent \
    -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-xml \
    -no-feature-concurrent -no-feature-sessionmanager \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  cmake --build . -j "$jobs" && cmake --install .
}

# The newest version the package index lists, passing over any that a
# download found no mirror serving.
source_version() {
  local best= v
  for v in $(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p'); do
    [ -f "$cache/src/$1-$v.unavailable" ] && continue
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || { echo "no source package $1 to fetch: is deb-src enabled?" >&2; return 1; }
  echo "$best"
}

toolchain_id() {
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
    libz-mingw-w64-dev icu-devtools qt6-base-dev-tools
  sha256sum < "$here/mingw-w64.cmake"
}

key_of() {
  { echo "$1 $2"; toolchain_id; declare -f cmake_cross "build_$1"; } | sha256sum | cut -c1-12
}

declare -A install_dir
toolchain_text=$(toolchain_id)
for lib in "${libraries[@]}"; do
  version=$(source_version "${source_package[$lib]}")
  install_dir[$lib]=$cache/install/$lib-$(key_of "$lib" "$version")
done

case ${1:-} in
  --check)
    for lib in "${libraries[@]}"; do
      [ -f "${install_dir[$lib]}/.complete" ] || { echo "not cached yet: $lib"; exit 1; }
    done
    exit 0;;
  --prefixes)
    for lib in "${libraries[@]}"; do printf "%s;" "${install_dir[$lib]}"; done | sed "s/;$/\n/"; exit 0;;
esac

mkdir -p "$(dirname "$toolchain")"
[ -f "$toolchain" ] || cp "$here/mingw-w64.cmake" "$toolchain"
selected=("${libraries[@]}")
[ $# = 0 ] || selected=("$@")
mkdir -p "$cache/src" "$cache/build" "$cache/logs"
for lib in "${selected[@]}"; do
  prefix=${install_dir[$lib]:?"no library named $lib"}
  # A second run waits for the first to finish this library, then reuses it.
  mkdir -p "$cache/locks"
  exec 9>"$cache/locks/$lib.lock"
  flock 9
  [ -f "$prefix/.complete" ] && continue
  package=${source_package[$lib]}
  version=$(source_version "$package")
  unpacked=$cache/src/$package-$version
  if [ ! -f "$unpacked/.complete" ]; then
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    if ! (cd "$unpacked" && apt-get source -qq "$package=$version" >/dev/null); then
      # The index may list a version its mirror does not serve (a security
      # update missing from the security mirror): it is marked, and the run
      # starts again, every key taken from the versions left. Removing the
      # mark lets a later run try it again.
      rm -rf "$unpacked"
      touch "$cache/src/$package-$version.unavailable"
      echo "$package $version could not be fetched; starting again without it" >&2
      exec bash "$0" "${arguments[@]}"
    fi
    touch "$unpacked/.complete"
  fi
  src=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  build=$cache/build/$(basename "$prefix")
  log=$cache/logs/$(basename "$prefix").log
  mkdir -p "$build"
  echo "building $lib ($package $version) in $build, log $log"
  started=$(date +%s)
  # Not in a tested context, so that errexit holds inside the recipe.
  set +e
  (set -e; cd "$build"; "build_$lib") >>"$log" 2>&1
  status=$?
  set -e
  if [ $status != 0 ]; then tail -n 30 "$log"; exit 1; fi
  seconds=$(( $(date +%s) - started ))
  printf '%s\n%s\n' "$package $version" "$toolchain_text" > "$prefix/.complete"
  echo "$(date -u +%FT%TZ) $lib $seconds s (nice $(nice), load $(cut -d' ' -f1 /proc/loadavg))" \
    | tee -a "$cache/timings.log"
  # Older builds of the same library are no use once this one is in.
  rm -rf "$build"
  find "$cache/install" -mindepth 1 -maxdepth 1 -name "$lib-*" ! -path "$prefix" -exec rm -rf {} +
done
