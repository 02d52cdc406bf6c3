#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest and for test discovery.
#
# Now and then Wine ends a program before it has run a line of it: no output
# on either stream, a few hundredths of a second, whatever the program. Every
# test program here writes its framework's banner first, so a run that wrote
# nothing at all never started; it is started again, at most twice. A program
# that ran and failed is never run again: its run decides.
set -u
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" > "$out" 2> "$err" < /dev/null || status=$?
  if [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-run: $(basename "$1") wrote nothing (exit $status, attempt $attempt)" >&2
done
cat "$out"
cat "$err" >&2
exit $status
