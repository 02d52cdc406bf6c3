#!/usr/bin/env bash
# Cross-builds the program and its tests for 64-bit Windows against the
# cached libraries (build-deps.sh), then lays out dist/: the executable, the
# DLLs it loads, Qt's Windows platform plugin and Vista style, stripped, and
# a zip of the folder.
set -euo pipefail
source "$(dirname "$0")/env.sh"

bash "$windows_dir/build-deps.sh" --check >/dev/null || {
  echo "the cross-built libraries are missing: run windows/build-deps.sh (make windows does)" >&2
  exit 1
}

pkg_config_dirs=$(printf '%s/lib/pkgconfig:' "${prefix_list[@]}")
export PKG_CONFIG_LIBDIR=${pkg_config_dirs%:}
mkdir -p "$build_dir"
# Test discovery runs the test programs under Wine while building.
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1

cmake -S "$root_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$windows_dir/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefixes" \
  -DICU_ROOT="$icu_prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DTARNEL_BUILD_APP=ON -DTARNEL_BUILD_TESTS=ON -DTARNEL_BUILD_BENCH=OFF
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"

bash "$windows_dir/package.sh"
