#!/usr/bin/env bash
# What the filter pays for looking inside a mail, in paired runs: a
# scrambled text sent quoted-printable against the same text sent 7bit, and
# an input with no marker line at all (read to its end, then searched as a
# mail, then refused) against a real unscramble of a text of its size; with
# the peak memory of each. Run by hand; nothing here is a test.
#
#   bench/mail.sh [-s MIB] [-S MIB] [-n ROUNDS] [-b VELTRIX] [-d DIR] [-V LEVEL]
#
#   -s MIB    size of the scrambled text in the mail (default 10)
#   -S MIB    size of the input with no marker line (default 256)
#   -n ROUNDS paired rounds (default 9)
#   -b PATH   the program (default build/default/Veltrix, a Release build)
#   -d DIR    the scratch directory's parent (default $TMPDIR or /tmp)
#   -V LEVEL  caps the vector level (VELTRIX_VECTORS: portable, sse2, avx2,
#             avx512); every row names the level asked for
#
# Each round runs the two commands of a pair back to back, the order
# swapped every other round; the median of the ratios of their wall times
# is printed with the median times. Needs GNU time and perl (for
# MIME::QuotedPrint).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mail_mib=10 plain_mib=256 rounds=9
veltrix=$here/../build/default/Veltrix
base_dir=${TMPDIR:-/tmp}
password=12345678
level_cap=""

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "s:S:n:b:d:V:h" option; do
  case $option in
    s) mail_mib=$OPTARG ;;
    S) plain_mib=$OPTARG ;;
    n) rounds=$OPTARG ;;
    b) veltrix=$OPTARG ;;
    d) base_dir=$OPTARG ;;
    V) level_cap=$OPTARG ;;
    *) usage ;;
  esac
done
[[ -x $veltrix ]] || { echo "no program at $veltrix" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }
perl -MMIME::QuotedPrint -e 1 2> /dev/null || { echo "needs perl with MIME::QuotedPrint" >&2; exit 2; }
[[ -n $level_cap ]] && export VELTRIX_VECTORS=$level_cap
level=${level_cap:-best}
veltrix=$(cd "$(dirname "$veltrix")" && pwd)/$(basename "$veltrix")

source "$here/common.sh"
enter_scratch "$base_dir" veltrix-mail

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_mib() {  # COMMAND-LINE
  /usr/bin/time -f %M bash -c "exec $1 > /dev/null 2> /dev/null" 2>&1 | tail -n 1 |
    awk '{ printf "%.1f", $1 / 1024 }'
}

pair() {  # LABEL COMMAND-A COMMAND-B
  local label=$1 a=$2 b=$3 ta tb times_a="" times_b="" ratios=""
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then ta=$(wall "$a"); tb=$(wall "$b")
    else tb=$(wall "$b"); ta=$(wall "$a"); fi
    times_a+="$ta " times_b+="$tb "
    ratios+="$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.3f", x / y }') "
  done
  printf '[%s] %-40s %7.3f s %7.3f s  ratio %s  peak %s / %s MiB\n' "$level" "$label" \
    "$(echo "$times_a" | median)" "$(echo "$times_b" | median)" "$(echo "$ratios" | median)" \
    "$(peak_mib "$a")" "$(peak_mib "$b")"
}

echo "Making the mails ..."
# A scrambled text is a little over twice its letter.
make_text $((mail_mib << 19)) LETTER.TXT
"$veltrix" -s $password - < LETTER.TXT 2> /dev/null | tr -d '\r' > LETTER.SCR
head="From: a@example.org\nTo: b@example.org\nSubject: a letter\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
{ printf "$head"'Content-Transfer-Encoding: 7bit\n\n'; cat LETTER.SCR; } > 7BIT.EML
{ printf "$head"'Content-Transfer-Encoding: quoted-printable\n\n'
  perl -MMIME::QuotedPrint -0777 -ne 'print encode_qp($_, "\n")' LETTER.SCR; } > QP.EML
make_text $((plain_mib << 20)) PLAIN.TXT
make_text $((plain_mib << 19)) HALF.TXT
"$veltrix" -s $password - < HALF.TXT > PLAIN.SCR 2> /dev/null
rm -f HALF.TXT

echo
echo "Filter -u, median of $rounds paired rounds                    A         B"
v="'$veltrix' -u $password -"
pair "quoted-printable mail / 7bit, $(stat -c %s QP.EML) B" "$v < QP.EML" "$v < 7BIT.EML"
pair "no marker / unscramble, $(stat -c %s PLAIN.TXT) B" "$v < PLAIN.TXT" "$v < PLAIN.SCR"
