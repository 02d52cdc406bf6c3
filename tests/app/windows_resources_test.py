#!/usr/bin/python3
"""The Windows executable carries what Explorer shows of it: an icon with
every size the .ico the build drew holds, and a VERSIONINFO whose fixed
version is the project's and whose strings (UTF-16 in the file) read as
written, Chinese included. The resources are taken out with icoutils'
wrestool, which reads the PE file without running it.

Usage: windows_resources_test.py EXE ICO VERSION ICON-SIZE...
"""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import icon_files  # noqa: E402

RT_GROUP_ICON = 14
RT_VERSION = 16
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
EXPECTED_STRINGS = {
    "ProductName": "Tarnel文本搜索",
    "FileDescription": "Tarnel文本搜索",
    "OriginalFilename": "tarnel-text-search.exe",
    "InternalName": "tarnel-text-search",
}


def resource(exe, kind, raw):
    command = [os.environ.get("WRESTOOL", "wrestool"), "--extract", f"--type={kind}"] + (["--raw"] if raw else []) + [exe]
    result = subprocess.run(command, capture_output=True)
    if result.returncode != 0 or not result.stdout:
        raise icon_files.BadFile(f"no resource of type {kind}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def version_blocks(data, offset=0, end=None):
    """The blocks of a VS_VERSIONINFO from `offset`: (key, value, children),
    each block a length, a value length, a type (1 for text), its key in
    UTF-16, and its value and children, each aligned to 4 bytes."""
    end = len(data) if end is None else end
    blocks = []
    while offset + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        block_end = offset + length
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        blocks.append((key, value, version_blocks(data, children_at, block_end)))
        offset = (block_end + 3) & ~3
    return blocks


def check_version(exe, version):
    failures = []
    (key, fixed, children), = version_blocks(resource(exe, RT_VERSION, raw=True))
    if key != "VS_VERSION_INFO":
        return [f"the version resource is keyed {key!r}"]
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed)
    numbers = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    wanted = tuple(int(n) for n in version.split(".")) + (0,) * (4 - len(version.split(".")))
    if signature != VS_FIXEDFILEINFO_SIGNATURE or numbers != wanted:
        failures.append(f"file version {numbers}, not {wanted}")
    strings = {}
    for key, _, tables in children:
        if key == "StringFileInfo":
            for table_key, _, values in tables:
                strings.update({name: text.decode("utf-16-le").rstrip("\0") for name, text, _ in values})
    expected = dict(EXPECTED_STRINGS, FileVersion=version, ProductVersion=version)
    for name, text in expected.items():
        if strings.get(name) != text:
            failures.append(f"{name} is {strings.get(name)!r}, not {text!r}")
    if "Tarnel" not in strings.get("LegalCopyright", ""):
        failures.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
    return failures


def main(exe, ico, version, sizes):
    failures = []
    try:
        with open(ico, "rb") as f:
            drawn = icon_files.ico_sizes(f.read())
        if sorted(drawn) != sorted(sizes):
            failures.append(f"{ico} holds sizes {drawn}, not {sizes}")
        embedded = icon_files.ico_sizes(resource(exe, RT_GROUP_ICON, raw=False))
        if sorted(embedded) != sorted(drawn):
            failures.append(f"the executable's icon has sizes {embedded}, the .ico {drawn}")
        failures += check_version(exe, version)
    except (OSError, icon_files.BadFile, struct.error, UnicodeDecodeError, ValueError) as problem:
        failures.append(str(problem))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: the executable's icon and version resources")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], [int(size) for size in sys.argv[4:]]))
