#!/usr/bin/env bash
# Interrupts Veltrix.exe under Wine as Ctrl-C would, in the middle of a
# scramble, of an unscramble and of a filter, and checks that every run
# removed its work files and temporaries (the filter its temporary file),
# left the user's files as they were and ended as Windows ends a program
# that Ctrl-C stops. Wine turns SIGINT into the console's Ctrl-C event; it
# has no such event for SIGHUP or SIGTERM, nor a console window to close.
# Usage: interruption.sh WINE64 WINEPREFIX VELTRIX.exe LETTER SCRATCH
set -euo pipefail
wine=$1 prefix=$2 veltrix=$3 letter=$4 scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch/run"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch/run"
export WINEPREFIX=$prefix WINEDEBUG=-all

# About 47 MB: each stage takes a moment.
cp "$letter" ../LONG.TXT
for _ in $(seq 16); do cat ../LONG.TXT ../LONG.TXT > ../TWICE.TXT && mv ../TWICE.TXT ../LONG.TXT; done
cp ../LONG.TXT LETTER.TXT
"$wine" "$veltrix" -s 12345678 LETTER.TXT > /dev/null
printf 'an earlier plain letter\r\n' > LETTER
listing() { ls -l --time-style=+ "$@" | sed 1d; }
before=$(listing . && cksum LETTER LETTER.SCR LETTER.TXT)

# The filter's temporary file goes to the prefix's temporary directory (a
# TMPDIR would move Wine's own files too), beside those of other tests'
# filters: this run's is the one that grows past what any of theirs holds.
temporary=$(ls -d "$prefix"/drive_c/users/*/Temp)
filter_temporary() {
  local file
  for file in "$temporary"/veltrix-*; do
    [ -f "$file" ] && [ "$(stat -c %s "$file" 2> /dev/null || echo 0)" -gt 30000000 ] && echo "$file" && return
  done
  return 0
}

# STATUS_CONTROL_C_EXIT (0xC000013A), of which Unix keeps the low byte.
interrupted=$((0xC000013A & 0xFF))
failed=0

# Starts `Veltrix.exe ARGS` with job control (without it a background
# command starts with SIGINT ignored) and standard input from `input`,
# interrupts it once the file `file` appears in the directory the function
# `where` names, and checks how it ended and what it left: a filter's
# temporary file gone too, and nothing on its standard output.
interrupt_when() {
  local what=$1 where=$2 file=$3 input=$4
  shift 4
  set -m
  "$wine" "$veltrix" "$@" < "$input" > output 2> errors &
  local run=$!
  set +m
  local directory=""
  for _ in $(seq 3000); do
    directory=$($where)
    [ -n "$directory" ] && [ -e "$directory/$file" ] && break
    directory=""
    kill -0 "$run" 2> /dev/null || break
    sleep 0.01
  done
  kill -INT "$run" 2> /dev/null || true
  local status=0
  wait "$run" || status=$?
  local output_size
  output_size=$(stat -c %s output)
  rm -f output errors
  if [ -z "$directory" ] || [ "$status" -ne "$interrupted" ]; then
    echo "$what: ended with status $status before or without the interruption"
    failed=1
  elif [ "$(listing . && cksum LETTER LETTER.SCR LETTER.TXT)" != "$before" ] ||
       { [ "$directory" != . ] && { [ -e "$directory/$file" ] || [ "$output_size" != 0 ]; }; }; then
    echo "$what: files left behind or changed:"
    listing . "$directory"
    failed=1
  else
    echo "$what: interrupted, status $status, nothing left behind"
  fi
}

here() { echo .; }
interrupt_when "a scramble" here ps1.scr /dev/null -s 12345678 LETTER.TXT
interrupt_when "an unscramble" here ps1.usr /dev/null -u 12345678 LETTER.TXT
filter_file=""
interrupt_filter() {
  set -m
  "$wine" "$veltrix" -s 12345678 - < LETTER.TXT > output 2> errors &
  local run=$!
  set +m
  for _ in $(seq 3000); do
    filter_file=$(filter_temporary)
    [ -n "$filter_file" ] && break
    kill -0 "$run" 2> /dev/null || break
    sleep 0.01
  done
  kill -INT "$run" 2> /dev/null || true
  local status=0
  wait "$run" || status=$?
  local output_size
  output_size=$(stat -c %s output)
  rm -f output errors
  if [ -z "$filter_file" ] || [ "$status" -ne "$interrupted" ]; then
    echo "a filter: ended with status $status before or without the interruption"
    failed=1
  elif [ -e "$filter_file" ] || [ "$output_size" != 0 ] ||
       [ "$(listing . && cksum LETTER LETTER.SCR LETTER.TXT)" != "$before" ]; then
    echo "a filter: files left behind or changed"
    failed=1
  else
    echo "a filter: interrupted, status $status, nothing left behind"
  fi
}
interrupt_filter
exit $failed
