# Sourced by the Windows build and test scripts: where the cached libraries
# are, and a Wine of the project's own (its prefix inside the build
# directory) that finds the MinGW runtime and Qt DLLs.
windows_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root_dir=$(dirname "$windows_dir")
build_dir=${WINDOWS_BUILD_DIR:-$root_dir/build-windows}
case $build_dir in /*) ;; *) build_dir=$root_dir/$build_dir;; esac
dist_name=tarnel-text-search-win64
dist_dir=$root_dir/dist/$dist_name

cache_dir=${TARNEL_WINDOWS_CACHE:-/var/cache/tarnel-windows}
prefixes=$(bash "$windows_dir/build-deps.sh" --prefixes)
IFS=';' read -r -a prefix_list <<< "$prefixes"
for prefix in "${prefix_list[@]}"; do
  case $(basename "$prefix") in
    icu-*) icu_prefix=$prefix;;
    qtbase-*) qt_prefix=$prefix;;
  esac
done

# The directories a program built here loads its DLLs from, in search order.
runtime_dirs=(
  "$qt_prefix/bin"
  "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  /usr/x86_64-w64-mingw32/lib
)

export WINEPREFIX=$build_dir/wine
export WINEARCH=win64
export WINEDEBUG=-all
# No offer to fetch Mono or Gecko when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPATH=$(printf 'Z:%s;' "${runtime_dirs[@]}")
export WINEPATH=${WINEPATH%;}
