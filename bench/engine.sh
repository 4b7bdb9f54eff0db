#!/usr/bin/env bash
# The figures of the streaming engine, against openssl, gpg and cat in
# paired runs, and against an earlier build of the program where one is
# given. Run by hand; nothing here is a test.
#
#   bench/engine.sh [-s MIB] [-g GIB] [-n ROUNDS] [-b VELTRIX] [-B OLD_VELTRIX]
#                   [-L LIBRARY_BENCH] [-l OLD_LIBRARY_BENCH] [-d DIR]
#                   [-V LEVEL] [-c CPUS]
#
#   -s MIB    size of the text for the filter and the library (default 64)
#   -g GIB    size of the text piped through the filter for its peak memory
#             and the bytes it writes (default 1; 0 skips it)
#   -n ROUNDS paired rounds (default 7)
#   -b PATH   the program (default build/bench/Veltrix: configure with
#             -DCMAKE_BUILD_TYPE=Release -DVELTRIX_BENCH=ON)
#   -B PATH   an earlier program to compare the filter and the file form with
#   -L PATH   the library benchmark (default build/bench/bench/veltrix_library_bench)
#   -l PATH   the same built against an earlier library
#   -d DIR    the scratch directory's parent (default $TMPDIR or /tmp)
#   -V LEVEL  caps the vector level (VELTRIX_VECTORS: portable, sse2, avx2,
#             avx512) for the program and the library; every row names the
#             level in use
#   -c CPUS   runs every command pinned to those processors (taskset -c)
#
# Each round runs the two commands of a pair back to back, the order
# swapped every other round, and the ratio of their wall times is taken;
# the median ratio of the rounds is printed with the median times.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
size_mib=64 big_gib=1 rounds=7
veltrix=$here/../build/bench/Veltrix
old_veltrix="" old_library=""
library=$here/../build/bench/bench/veltrix_library_bench
base_dir=${TMPDIR:-/tmp}
password=12345678

usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
level_cap="" cpus=""
while getopts "s:g:n:b:B:L:l:d:V:c:h" option; do
  case $option in
    s) size_mib=$OPTARG ;;
    g) big_gib=$OPTARG ;;
    n) rounds=$OPTARG ;;
    b) veltrix=$OPTARG ;;
    B) old_veltrix=$OPTARG ;;
    L) library=$OPTARG ;;
    l) old_library=$OPTARG ;;
    d) base_dir=$OPTARG ;;
    V) level_cap=$OPTARG ;;
    c) cpus=$OPTARG ;;
    *) usage ;;
  esac
done
[[ -x $veltrix ]] || { echo "no program at $veltrix" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }
[[ -n $level_cap ]] && export VELTRIX_VECTORS=$level_cap
# The level the program and the library run at here, under the cap.
level=$([[ -x $library ]] && "$library" --level || echo "${level_cap:-best}")
source "$here/common.sh"
[[ -n $cpus ]] && pin=(taskset -c "$cpus")
enter_scratch "$base_dir" veltrix-engine
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Paired rounds of A against B: the median times and the median ratio A/B.
pair() {  # LABEL COMMAND-A COMMAND-B
  local label=$1 a=$2 b=$3 ta tb times_a="" times_b="" ratios=""
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then ta=$(wall "$a"); tb=$(wall "$b")
    else tb=$(wall "$b"); ta=$(wall "$a"); fi
    times_a+="$ta " times_b+="$tb "
    ratios+="$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.3f", x / y }') "
  done
  printf '[%s] %-44s %8.3f s %8.3f s   ratio %s\n' "$level" "$label" "$(echo "$times_a" | median)" \
    "$(echo "$times_b" | median)" "$(echo "$ratios" | median)"
}

echo "Generating $size_mib MiB of prose-like text ..."
make_text $((size_mib << 20)) TEXT.TXT
"$veltrix" -s $password - < TEXT.TXT > TEXT.SCR 2> /dev/null
have() { command -v "$1" > /dev/null; }
if have openssl; then
  openssl enc -aes-256-cbc -a -pbkdf2 -pass pass:P -in TEXT.TXT -out TEXT.ossl
fi
if have gpg; then
  mkdir -m 700 gnupg
  export GNUPGHOME=$scratch/gnupg
  gpg_options="--batch --yes --quiet --pinentry-mode loopback --passphrase P"
  gpg $gpg_options --symmetric --armor --compress-algo none -o TEXT.asc TEXT.TXT
fi

echo
echo "Filter, $size_mib MiB, median of $rounds paired rounds, level $level${cpus:+, on CPUs $cpus}     Veltrix      other"
s="'$veltrix' -s $password - < TEXT.TXT"
u="'$veltrix' -u $password - < TEXT.SCR"
if have openssl; then
  pair "scramble vs openssl enc -aes-256-cbc -a" "$s" "openssl enc -aes-256-cbc -a -pbkdf2 -pass pass:P -in TEXT.TXT"
  pair "unscramble vs openssl enc -d" "$u" "openssl enc -d -aes-256-cbc -a -pbkdf2 -pass pass:P -in TEXT.ossl"
fi
if have gpg; then
  pair "scramble vs gpg --symmetric --armor" "$s" "gpg $gpg_options --symmetric --armor --compress-algo none -o - TEXT.TXT"
  pair "unscramble vs gpg --decrypt" "$u" "gpg $gpg_options --decrypt TEXT.asc"
fi
pair "scramble vs cat" "$s" "cat TEXT.TXT"
pair "unscramble vs cat" "$u" "cat TEXT.SCR"
if [[ -n $old_veltrix ]]; then
  pair "scramble vs the earlier program" "$s" "'$old_veltrix' -s $password - < TEXT.TXT"
  pair "unscramble vs the earlier program" "$u" "'$old_veltrix' -u $password - < TEXT.SCR"
fi

# Peak memory (GNU time) and the bytes written other than to standard
# output (wchar of /proc/PID/io, which counts every byte handed to a write).
through_pipes() {  # PROGRAM OPERATION INPUT
  local output
  bash -c "cat '$3' | /usr/bin/time -f %M -o rss bash -c '\"\$0\" $2 $password - > out 2> /dev/null; grep ^wchar: /proc/\$\$/io' '$1'" > io
  output=$(stat -c %s out)
  printf '  [%s] %-10s peak %6d KiB   written besides standard output %12d bytes (output %d)\n' "$level" "$2" \
    "$(tail -n 1 rss)" $(($(awk '{ print $2 }' io) - output)) "$output"
  rm -f out
}
if ((big_gib > 0)); then
  echo
  echo "Filter, $big_gib GiB through pipes"
  make_text $((big_gib << 30)) BIG.TXT
  for program in "$veltrix" ${old_veltrix:+"$old_veltrix"}; do
    echo " $program"
    through_pipes "$program" -s BIG.TXT
    "$program" -s $password - < BIG.TXT > BIG.SCR 2> /dev/null
    through_pipes "$program" -u BIG.SCR
    rm -f BIG.SCR
  done
  rm -f BIG.TXT
fi

echo
echo "Library, $size_mib MiB whole-text calls, and a 1 KB round trip"
for bench in "$library" ${old_library:+"$old_library"}; do
  [[ -x $bench ]] || { echo "  no library benchmark at $bench"; continue; }
  echo " $bench"
  "${pin[@]}" "$bench" TEXT.TXT 3 | sed 's/^/  /'
done
echo " the filter, for comparison: scramble $(wall "$s") s, unscramble $(wall "$u") s"
if [[ -x $library ]]; then
  # One call in a process of its own, its result written out as the
  # filter's is: the file read into a string of its size, or mapped; or
  # handed straight to standard output as it comes.
  echo
  echo "Library, one whole-text call a process, median of $rounds paired rounds      library     filter"
  lib="'$library'"
  pair "scramble, the file read into a string" "$lib -s TEXT.TXT" "$s"
  pair "unscramble, the file read into a string" "$lib -u TEXT.SCR" "$u"
  pair "scramble, the file mapped" "$lib -S TEXT.TXT" "$s"
  pair "unscramble, the file mapped" "$lib -U TEXT.SCR" "$u"
  pair "scramble_to, the file mapped" "$lib -T TEXT.TXT" "$s"
  pair "unscramble_to, the file mapped" "$lib -V TEXT.SCR" "$u"
fi

if [[ -n $old_veltrix ]]; then
  echo
  echo "File form, letters, median of $rounds paired rounds of 20 runs   Veltrix    earlier"
  for kib in 1 10 100; do
    make_text $((kib << 10)) "L$kib.TXT"
    "$veltrix" -s $password "L$kib.TXT" > /dev/null
    loop() { echo "for i in \$(seq 20); do '$1' $2 $password $3; done"; }
    pair "scramble $kib KiB" "$(loop "$veltrix" -s "L$kib.TXT")" "$(loop "$old_veltrix" -s "L$kib.TXT")"
    pair "unscramble $kib KiB" "$(loop "$veltrix" -u "L$kib.SCR")" "$(loop "$old_veltrix" -u "L$kib.SCR")"
  done
fi
