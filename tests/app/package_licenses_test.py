#!/usr/bin/python3
"""What the program ships carries the licence of everything in it.

Windows: the packaged folder holds LICENSE.txt, and in licenses/ a licence
for every library the cross build links (windows/build-deps.sh's list, bar
the test-only GoogleTest), every DLL the folder holds and poppler's data,
with every common licence those name. A library or DLL this test does not
know fails it, so that whoever adds one adds its licence.

Linux: `cmake --install` puts the program, the PDF helper and poppler's data
where the helper finds them, and LICENSE with licenses/ beside its
documentation.

Usage: package_licenses_test.py windows DIST-DIR BUILD-DEPS-SH
       package_licenses_test.py linux CMAKE BUILD-DIR SOURCE-DIR
"""

import fnmatch
import os
import re
import subprocess
import sys
import tempfile

# Each cross-built library, with the licences it brings.
LIBRARY_LICENCES = {
    "pugixml": ["pugixml"],
    "libzip": ["libzip", "zlib"],
    "libdeflate": ["libdeflate"],
    "simdjson": ["simdjson"],
    "libxml2": ["libxml2"],
    "icu": ["ICU"],
    "sqlite3": ["SQLite"],
    "zstd": ["zstd"],
    "xxhash": ["xxHash"],
    "freetype": ["FreeType"],
    "poppler": ["poppler"],
    "qtbase": ["Qt"],
}
TEST_ONLY = {"googletest"}
# Each DLL the package may hold, by name.
DLL_LICENCES = [
    ("Qt6*.dll", "Qt"),
    ("qwindows.dll", "Qt"),
    ("qwindowsvistastyle.dll", "Qt"),
    ("libstdc++-6.dll", "GCC-runtime"),
    ("libgcc_s_seh-1.dll", "GCC-runtime"),
    ("libwinpthread-1.dll", "mingw-w64"),
]
COMMON = re.compile(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])")
# Names Debian keeps for the latest versions.
COMMON_ALIASES = {"GPL": "GPL-3", "LGPL": "LGPL-3"}


def cross_built_libraries(build_deps):
    with open(build_deps, encoding="utf-8") as f:
        found = re.search(r"^libraries=\(([^)]*)\)", f.read(), re.M)
    return found.group(1).split() if found else []


def check_licence_folder(folder, names):
    """Each named licence is there and not empty, with the common licences it names."""
    failures = []
    for name in sorted(set(names)):
        path = os.path.join(folder, name + ".txt")
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            failures.append(f"no licence {name}.txt in {folder}")
            continue
        with open(path, encoding="utf-8") as f:
            for common in set(COMMON.findall(f.read())):
                common = COMMON_ALIASES.get(common, common)
                if common == "GPL-3":
                    continue  # the program's own LICENSE
                if not os.path.isfile(os.path.join(folder, "common", common + ".txt")):
                    failures.append(f"{name}.txt names {common}, which is not in common/")
    return failures


def check_windows(dist, build_deps):
    failures = []
    needed = []
    libraries = cross_built_libraries(build_deps)
    if not libraries:
        return [f"no list of libraries in {build_deps}"], 0
    for library in libraries:
        if library in TEST_ONLY:
            continue
        if library not in LIBRARY_LICENCES:
            failures.append(f"the cross build links {library}, whose licence this test does not know")
            continue
        needed += LIBRARY_LICENCES[library]
    for folder, _, files in os.walk(dist):
        for name in files:
            if not name.lower().endswith(".dll"):
                continue
            licence = next((l for pattern, l in DLL_LICENCES if fnmatch.fnmatch(name, pattern)), None)
            if licence is None:
                failures.append(f"{os.path.relpath(os.path.join(folder, name), dist)} has no known licence")
            else:
                needed.append(licence)
    if os.path.isdir(os.path.join(dist, "poppler-data")):
        needed.append("poppler-data")
    else:
        failures.append("no poppler-data beside the PDF helper")
    licence = os.path.join(dist, "LICENSE.txt")
    if not os.path.isfile(licence) or "GNU GENERAL PUBLIC LICENSE" not in open(licence, encoding="utf-8").read():
        failures.append("no LICENSE.txt with the GPL")
    failures += check_licence_folder(os.path.join(dist, "licenses"), needed)
    return failures, len(set(needed))


def check_linux(cmake, build_dir, source_dir):
    with tempfile.TemporaryDirectory() as prefix:
        install = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
        if install.returncode != 0:
            return ["cmake --install:\n" + install.stdout + install.stderr], 0
        failures = []
        helper = os.path.join(prefix, "bin", "tarnel-pdf-helper")
        if not os.access(helper, os.X_OK):
            failures.append("no PDF helper in bin/")
        data = os.path.join(prefix, "share", "tarnel-text-search", "poppler-data")
        for part in ("cMap/Adobe-GB1/UniGB-UCS2-H", "cidToUnicode/Adobe-GB1"):
            if not os.path.isfile(os.path.join(data, part)):
                failures.append(f"no {part} in {data}")
        docs = os.path.join(prefix, "share", "doc", "tarnel-text-search")
        if not os.path.isfile(os.path.join(docs, "LICENSE")):
            failures.append(f"no LICENSE in {docs}")
        shipped = [name[:-4] for name in os.listdir(os.path.join(source_dir, "licenses")) if name.endswith(".txt")]
        failures += check_licence_folder(os.path.join(docs, "licenses"), shipped)
        return failures, len(shipped)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "windows":
        failures, count = check_windows(arguments[1], arguments[2])
    elif len(arguments) == 4 and arguments[0] == "linux":
        failures, count = check_linux(*arguments[1:])
    else:
        sys.exit(__doc__)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(f"PASS: {count} licences, each with the common licences it names")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
