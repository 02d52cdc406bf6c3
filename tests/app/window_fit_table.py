#!/usr/bin/python3
"""The window on screens of several sizes, in two locales and with the fonts
of several desktops: a table of rows, each run by window_fit_tests on a
virtual X server of its own.

In every row the window's frame must lie inside the screen, every control
inside the window, and where the screen has room the window must have the
size its contents ask for (window_fit_tests checks these). Across the rows,
a Chinese locale must open the window at the size the C locale gives with
the same fonts, within a few pixels: the fonts chosen for the keyword field
and the pane must not follow the locale.

A row's fonts are those of one Debian package beside DejaVu (which every
Debian desktop has), made the only ones fontconfig sees; "system" is every
font installed here.

Usage: window_fit_table.py PATH-TO-window_fit_tests
Exits 0 when every row passes; otherwise prints why and exits 1.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# Where Debian's font packages put their files.
FONT_DIRS = {
    "dejavu": ("/usr/share/fonts/truetype/dejavu", "fonts-dejavu-core"),
    "noto-cjk": ("/usr/share/fonts/opentype/noto", "fonts-noto-cjk"),
    "wqy-microhei": ("/usr/share/fonts/truetype/wqy", "fonts-wqy-microhei"),
}
FONT_SETS = {
    "system": None,
    "noto-cjk": ("dejavu", "noto-cjk"),
    "wqy-microhei": ("dejavu", "wqy-microhei"),
    # No Latin fixed-width font at all: the system's fixed font is a CJK one.
    "noto-cjk-only": ("noto-cjk",),
}
C, ZH = "C.UTF-8", "zh_CN.UTF-8"
# (locale, fonts, screen, scale)
ROWS = [
    (C, "system", "1920x1200", "1"),
    (ZH, "system", "1920x1200", "1"),
    (C, "noto-cjk", "1920x1200", "1"),
    (ZH, "noto-cjk", "1920x1200", "1"),
    (C, "wqy-microhei", "1920x1200", "1"),
    (ZH, "wqy-microhei", "1920x1200", "1"),
    (ZH, "noto-cjk-only", "1920x1200", "1"),
    (C, "noto-cjk", "1366x768", "1"),
    (ZH, "noto-cjk", "1366x768", "1"),
    (ZH, "wqy-microhei", "1366x768", "1"),
    (C, "noto-cjk", "1920x1080", "1.5"),
    (ZH, "noto-cjk", "1920x1080", "1.5"),
]
# How far the Chinese locale's window may differ from the C locale's: the
# status bar's default font is the locale's sans-serif, a little taller in
# some CJK fonts.
SAME_WITHIN_PX = 4
RUN_TIMEOUT_S = 120

MEASURED = re.compile(r"^window: (\d+)x(\d+) frame: (\d+)x(\d+) at (-?\d+),(-?\d+) "
                      r"pane: (\d+)x(\d+) \((\d+) x (\d+)\) .*font: (.*)$", re.M)
TOTALS = re.compile(r"^Totals: (\d+) passed, (\d+) failed", re.M)


def fonts_conf(work, name):
    """A fontconfig file that sees only the font set `name`, or None for the
    system's own configuration."""
    if FONT_SETS[name] is None:
        return None
    dirs = []
    for key in FONT_SETS[name]:
        directory, package = FONT_DIRS[key]
        if not os.path.isdir(directory):
            raise RuntimeError(f"{directory} is missing: install Debian's {package}")
        dirs.append(directory)
    path = os.path.join(work, f"{name}.conf")
    with open(path, "w", encoding="utf-8") as conf:
        conf.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                   "<fontconfig>\n")
        for directory in dirs:
            conf.write(f"  <dir>{directory}</dir>\n")
        # Caches are written here; the system's are read where they fit.
        conf.write(f"  <cachedir>{work}/fontconfig-cache</cachedir>\n"
                   "  <cachedir>/var/cache/fontconfig</cachedir>\n"
                   '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n'
                   "</fontconfig>\n")
    return path


def run_row(executable, work, locale, fonts, screen, scale):
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", LC_ALL=locale, LANG=locale, LANGUAGE=locale.split(".")[0])
    env.pop("QT_SCALE_FACTOR", None)
    env.pop("FONTCONFIG_FILE", None)
    if scale != "1":
        env["QT_SCALE_FACTOR"] = scale
    conf = fonts_conf(work, fonts)
    if conf:
        env["FONTCONFIG_FILE"] = conf
    command = ["xvfb-run", "-a", "-s", f"-screen 0 {screen}x24", executable]
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return None, f"no result within {RUN_TIMEOUT_S} s"
    output = done.stdout + done.stderr
    measured = MEASURED.search(output)
    totals = TOTALS.search(output)
    if done.returncode != 0 or not totals or totals.group(2) != "0" or not measured:
        failures = [line for line in output.splitlines() if line.startswith(("FAIL", "   Loc"))]
        return (measured, "\n".join(failures) or output[-2000:])
    return measured, None


def main(argv):
    if len(argv) != 2:
        print("usage: window_fit_table.py PATH-TO-window_fit_tests", file=sys.stderr)
        return 2
    if shutil.which("xvfb-run") is None:
        print("FAIL: xvfb-run is missing (Debian packages xvfb and xauth)")
        return 1
    executable = os.path.abspath(argv[1])
    work = tempfile.mkdtemp(prefix="tarnel-fit-")
    failed = []
    sizes = {}
    print(f"{'locale':<12} {'fonts':<14} {'screen':<10} {'scale':<5} {'window':<10} "
          f"{'pane (columns x lines)':<24} font")
    try:
        for locale, fonts, screen, scale in ROWS:
            row = f"{locale} {fonts} {screen} ×{scale}"
            try:
                measured, failure = run_row(executable, work, locale, fonts, screen, scale)
            except RuntimeError as missing:
                print(f"FAIL: {missing}")
                return 1
            if measured:
                width, height = int(measured.group(1)), int(measured.group(2))
                sizes[(locale, fonts, screen, scale)] = (width, height)
                pane = f"{measured.group(7)}x{measured.group(8)} ({measured.group(9)} x {measured.group(10)})"
                print(f"{locale:<12} {fonts:<14} {screen:<10} {scale:<5} {width}x{height:<5} {pane:<24} "
                      f"{measured.group(11)}")
            if failure:
                failed.append(f"{row}:\n{failure}")
        for (locale, fonts, screen, scale), (width, height) in sizes.items():
            if locale != ZH or (C, fonts, screen, scale) not in sizes:
                continue
            c_width, c_height = sizes[(C, fonts, screen, scale)]
            if abs(width - c_width) > SAME_WITHIN_PX or abs(height - c_height) > SAME_WITHIN_PX:
                failed.append(f"{fonts} {screen} ×{scale}: {width}x{height} under {ZH}, "
                              f"{c_width}x{c_height} under {C}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failed:
        print(f"FAIL: {failure}")
    if failed or len(sizes) != len(ROWS):
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
