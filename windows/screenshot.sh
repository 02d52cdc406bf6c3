#!/usr/bin/env bash
# docs/window-wine.png: the packaged Windows program under Wine, in code
# page 936, after a real search, driven as docs/take-screenshot.py drives
# the Linux one.
set -euo pipefail
source "$(dirname "$0")/env.sh"
export LC_ALL=zh_CN.UTF-8
# The packaged folder alone, as a user runs it: no build paths.
unset WINEPATH QT_PLUGIN_PATH
# Wine centres the window, which is wider than 1600 pixels.
xvfb-run -a -s "-screen 0 2560x1200x24" bash -c '
  wineboot --init >/dev/null 2>&1
  # Windows has Consolas, the font of the keyword field and the pane; Wine
  # has neither it nor, on its own, a fixed-pitch font that Qt can draw in
  # the field: the stand-in the tests use, as the window looks on Windows.
  bash "$1/windows/pin-fonts.sh" || exit 1
  status=0
  /usr/bin/python3 "$1/docs/take-screenshot.py" --wine "$2" "$1/docs/window-wine.png" || status=$?
  wineserver -k 2>/dev/null
  exit $status
' take-wine-screenshot "$root_dir" "$dist_dir/tarnel-text-search.exe"
