#!/usr/bin/python3
"""`cmake --install` of the Linux build puts the program, its desktop entry
and its icon where a desktop looks for them: the entry validates, names the
installed program and icon, and the icon theme holds each size it claims
(a PNG of that size) and the scalable SVG.

Usage: linux_install_test.py CMAKE BUILD-DIR ICON-SIZE...
"""

import configparser
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import icon_files  # noqa: E402

NAME = "tarnel-text-search"


def check(prefix, sizes):
    failures = []
    entry_path = os.path.join(prefix, "share", "applications", NAME + ".desktop")
    if not os.path.isfile(entry_path):
        return [f"no desktop entry at {entry_path}"]
    validation = subprocess.run([os.environ.get("DESKTOP_FILE_VALIDATE", "desktop-file-validate"), entry_path], capture_output=True, text=True)
    # It exits 0 on hints alone, and prints them; only errors and warnings fail.
    if validation.returncode != 0 or "error:" in validation.stdout or "warning:" in validation.stdout:
        failures.append("desktop-file-validate:\n" + validation.stdout + validation.stderr)
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    try:
        entry.read(entry_path, encoding="utf-8")
        fields = entry["Desktop Entry"]
    except (configparser.Error, KeyError) as problem:
        return failures + [f"{entry_path}: {problem}"]
    if fields.get("Name") != "Tarnel文本搜索":
        failures.append(f"Name is {fields.get('Name')!r}")
    program = fields.get("Exec", "").split()[0] if fields.get("Exec") else ""
    if not os.access(os.path.join(prefix, "bin", program), os.X_OK):
        failures.append(f"Exec names {program!r}, which is not installed in bin/")
    icon = fields.get("Icon")
    if icon != NAME:
        failures.append(f"Icon is {icon!r}")
    theme = os.path.join(prefix, "share", "icons", "hicolor")
    for size in sizes:
        path = os.path.join(theme, f"{size}x{size}", "apps", f"{icon}.png")
        try:
            with open(path, "rb") as f:
                actual = icon_files.png_size(f.read())
        except (OSError, icon_files.BadFile) as problem:
            failures.append(f"{path}: {problem}")
            continue
        if actual != (size, size):
            failures.append(f"{path} is {actual[0]}x{actual[1]}")
    svg = os.path.join(theme, "scalable", "apps", f"{icon}.svg")
    if not os.path.isfile(svg) or b"<svg" not in open(svg, "rb").read():
        failures.append(f"no SVG at {svg}")
    return failures


def main(cmake, build_dir, sizes):
    with tempfile.TemporaryDirectory() as prefix:
        install = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix],
                                 capture_output=True, text=True)
        if install.returncode != 0:
            print("FAIL: cmake --install\n" + install.stdout + install.stderr)
            return 1
        failures = check(prefix, [int(size) for size in sizes])
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: the program, its desktop entry and its icon in", len(sizes), "sizes and SVG are installed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
