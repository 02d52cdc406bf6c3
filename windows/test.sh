#!/usr/bin/env bash
# Runs the Windows build under Wine on a private X server, in code page 936
# (Wine takes it from LC_ALL): every core suite and the window tests through
# ctest, then the packaged program from dist/ alone (no build paths), which
# must show its window and exit 0 when it is closed.
#
# Wine can end a crashed program with status 0, so a run counts only by the
# test frameworks' own summaries, which ctest checks for each test.
#
# A full pass leaves a mark in the cache beside the libraries it used;
# `test.sh --ready` succeeds only when the libraries are cached and have
# passed once, and otherwise says why (CI runs the Windows tests only then).
set -euo pipefail
source "$(dirname "$0")/env.sh"
pass_mark=$cache_dir/windows-test.passed

if [ "${1:-}" = --ready ]; then
  bash "$windows_dir/build-deps.sh" --check || exit 1
  if [ "$(cat "$pass_mark" 2>/dev/null)" != "$prefixes" ]; then
    echo "the Windows tests have not passed yet with the libraries in $cache_dir"
    exit 1
  fi
  exit 0
fi

export LC_ALL=zh_CN.UTF-8
export QT_QPA_PLATFORM=windows
export QT_PLUGIN_PATH="Z:$qt_prefix/plugins"
# A directory link for the walk's tests, which Wine cannot make itself: a
# POSIX symbolic link is what Wine shows as one.
links=$(mktemp -d)
trap 'rm -rf "$links"' EXIT
mkdir -p "$links/tree/target/inner"
echo linked > "$links/tree/target/inner/t.txt"
ln -s target "$links/tree/link"
ln -s .. "$links/tree/target/up"
ln -s .. "$links/tree/target/loop.txt"
export TARNEL_TEST_LINKED_TREE="Z:${links//\//\\}\\tree"
export TARNEL_TEST_ACP=936

ctest_log=$links/ctest.log
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -u -o pipefail
  status=0
  # One wineserver for the whole run: left to itself it exits a few seconds
  # after its last program, and a test starting just then loses its
  # connection ("wine client error ... recvmsg") and fails without running.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot --init >/dev/null 2>&1
  # The same stand-ins for Windows fonts on every machine, so that the
  # window tests measure the same widths.
  bash "$3/pin-fonts.sh" || { wineserver -k 2>/dev/null; exit 1; }
  # Wine passes no QT_* variable from this environment to a Windows program,
  # but the user environment in its registry reaches every one. With this,
  # Qt Test writes its results to standard output, where ctest reads them,
  # instead of to the debugger, as it does when no console is attached.
  wine reg add "HKCU\\Environment" /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
  if ! (cd "$1" && ctest --output-on-failure --timeout 300 -j "$2") | tee "$5"; then
    status=1
    # Where Wine itself lost a program (its connection to wineserver reset),
    # the failed tests run once more, and that run decides; its summary is
    # the last in the log.
    if grep -q "^wine client error" "$5"; then
      echo "Wine lost a test program; the failed tests run once more:" | tee -a "$5"
      (cd "$1" && ctest --output-on-failure --timeout 300 --rerun-failed) | tee -a "$5" && status=0
    fi
  fi
  env -u WINEPATH -u QT_PLUGIN_PATH /usr/bin/python3 "$3/start-and-close.py" "$4" || status=$((status | 2))
  wineserver -k 2>/dev/null
  exit $status
' run-windows-tests "$build_dir" "${JOBS:-$(nproc)}" "$windows_dir" "$dist_dir/tarnel-text-search.exe" \
  "$ctest_log" || status=$?

# The window on small screens, each on an X server of its own: 1366x768, and
# 1920x1080 at 150 % (Wine's DPI setting, which Qt scales by as it does on
# Windows). window_fit_tests prints the size the window opened at.
fit_rows=("1366x768 96" "1920x1080 144")
fit_failed=0
for row in "${fit_rows[@]}"; do
  read -r screen dpi <<< "$row"
  echo "window_fit_tests on a ${screen} screen at ${dpi} DPI:"
  xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
    set -u -o pipefail
    wineserver -p
    wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$2" /f >/dev/null 2>&1
    (cd "$1" && ctest -V --timeout 300 -R "^window_fit_tests\$") > "$3" 2>&1
    status=$?
    wine reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1
    wineserver -k 2>/dev/null
    exit $status
  ' fit-row "$build_dir" "$dpi" "$links/fit.log" || fit_failed=$((fit_failed + 1))
  grep -E "(window: |FAIL|Loc:|Totals:)" "$links/fit.log" | sed 's/^[0-9]*: /  /' || true
done
[ $fit_failed = 0 ] || status=$((status | 4))

# One closing line for all parts: ctest's counts (all tests from the first
# summary, failures from the last), the packaged program's run and the small
# screens.
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$ctest_log" | head -n 1)
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of .*/\1/p' "$ctest_log" | tail -n 1)
total=$(( ${total:-0} + 1 + ${#fit_rows[@]} ))
failed=$(( ${failed:-0} + (status & 2 ? 1 : 0) + fit_failed ))
if [ $status != 0 ] && [ $failed = 0 ]; then failed=1; fi
echo "windows: $(( total - failed )) passed, $failed failed"
[ $status = 0 ] || exit 1
echo "$prefixes" > "$pass_mark"
