#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest, the test discovery and the
# sample: start_under_wine.sh WINE64 PROGRAM [ARG...].
#
# On a loaded machine Wine now and then fails to start a program at all:
# it ends at once, with a failing status and not a byte written. Every
# program run this way writes something before it can fail (a test
# program's first line comes before any test), so a run that fails having
# written nothing is started once more, and says so on standard error. A
# program that really fails that way fails the second time too.
set -u
out=$(mktemp) || exit 1
err=$(mktemp) || { rm -f "$out"; exit 1; }
trap 'rm -f "$out" "$err"' EXIT

for attempt in 1 2; do
  "$@" > "$out" 2> "$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "start_under_wine.sh: $2 ended with status $status before writing anything; starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
