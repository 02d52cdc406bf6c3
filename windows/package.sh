#!/usr/bin/env bash
# Lays out dist/tarnel-text-search-win64/ from the cross build: the
# executable and the PDF helper with poppler's data beside it, Qt's Windows
# platform plugin and Vista style where Qt looks for them, every DLL these
# load that Windows does not supply itself, all stripped; the program's
# licence and those of everything it links or ships (licenses/). Then the
# zip of the folder.
set -euo pipefail
source "$(dirname "$0")/env.sh"

rm -rf "$dist_dir" "$dist_dir.zip"
mkdir -p "$dist_dir/platforms" "$dist_dir/styles"
cp "$build_dir/app/tarnel-text-search.exe" "$build_dir/app/tarnel-pdf-helper.exe" "$dist_dir/"
cp -r "$build_dir/app/poppler-data" "$dist_dir/"
cp "$root_dir/LICENSE" "$dist_dir/LICENSE.txt"
mkdir -p "$dist_dir/licenses"
cp -r "$root_dir/licenses/common" "$root_dir"/licenses/*.txt "$dist_dir/licenses/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$dist_dir/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$dist_dir/styles/"

# The DLLs a PE file names in its import table.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
# Where a DLL comes from here; nothing for the system's own.
dll_file() {
  local dir
  for dir in "${runtime_dirs[@]}"; do
    if [ -f "$dir/$1" ]; then echo "$dir/$1"; return; fi
  done
}

pending=("$dist_dir"/*.exe "$dist_dir"/platforms/*.dll "$dist_dir"/styles/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  for dll in $(imports "$file"); do
    [ -f "$dist_dir/$dll" ] && continue
    found=$(dll_file "$dll")
    [ -n "$found" ] || continue
    cp "$found" "$dist_dir/$dll"
    pending+=("$dist_dir/$dll")
  done
done

find "$dist_dir" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
(cd "$(dirname "$dist_dir")" && zip -q -r -X "$dist_name.zip" "$dist_name")
(cd "$dist_dir" && find . -type f -printf '%P\t%s\n' | sort)
du -sh "$dist_dir" "$dist_dir.zip"
