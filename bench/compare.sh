#!/usr/bin/env bash
# Times Veltrix against the tools a user would pick for the same job, and
# against the floor of its design: plain copies of the input that write as
# many bytes as Veltrix writes to its work files, temporaries and output.
#
#   bench/compare.sh [-s MIB] [-n ROUNDS] [-b VELTRIX] [-d DIR] [-m "MIB MIB ..."]
#
#   -s MIB     size of the generated text (default 64)
#   -n ROUNDS  rounds, each running every command once in turn (default 5)
#   -b PATH    the program (default: build/default/Veltrix, a Release build:
#              cmake --preset default && cmake --build --preset default)
#   -d DIR     where the scratch directory goes (default: $TMPDIR or /tmp);
#              the floor is measured there too, so it should be the file
#              system you care about
#   -m SIZES   also report Veltrix's peak memory for texts of these sizes
#
# Prints the median wall time and the peak memory (maximum resident set)
# of each command, and the ratios Veltrix/gpg, Veltrix/openssl and
# Veltrix/floor for both directions. Missing tools are skipped with a note;
# nothing is installed. Standard output of every command goes to /dev/null,
# so the title animation costs only its writes; its time is shown apart.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
size_mib=64
rounds=5
veltrix="$here/../build/default/Veltrix"
base_dir=${TMPDIR:-/tmp}
memory_sizes=""
password=12345678
passphrase=P

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "s:n:b:d:m:h" option; do
  case $option in
    s) size_mib=$OPTARG ;;
    n) rounds=$OPTARG ;;
    b) veltrix=$OPTARG ;;
    d) base_dir=$OPTARG ;;
    m) memory_sizes=$OPTARG ;;
    *) usage ;;
  esac
done
[[ $size_mib =~ ^[0-9]+$ && $size_mib -ge 1 ]] || { echo "size must be a whole number of MiB" >&2; exit 2; }
[[ $rounds =~ ^[0-9]+$ && $rounds -ge 1 ]] || { echo "rounds must be a whole number" >&2; exit 2; }
[[ -x $veltrix ]] || { echo "no program at $veltrix (build it, or give -b)" >&2; exit 2; }
veltrix=$(cd "$(dirname "$veltrix")" && pwd)/$(basename "$veltrix")
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time) for the peak memory" >&2; exit 2; }

scratch=$(mktemp -d "$base_dir/veltrix-bench.XXXXXX")
cleanup() {
  if [[ -d $scratch/gnupg ]] && command -v gpgconf >/dev/null; then
    GNUPGHOME=$scratch/gnupg gpgconf --kill gpg-agent 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

source "$here/common.sh"

bytes=$((size_mib << 20))
echo "Generating $size_mib MiB of prose-like text ..."
make_text "$bytes" TEXT.TXT

# Runs a command with standard output to /dev/null, after writing back
# what earlier commands left dirty; appends its wall time and peak memory
# (KiB) to the named result lists. A command that fails stops the script,
# unless `may_fail` is set.
declare -A times memory
may_fail=0
measure() {  # NAME COMMAND...
  local name=$1; shift
  sync
  local start end status=0
  start=$(now)
  /usr/bin/time -f %M -o "$scratch/rss" "$@" > /dev/null 2> "$scratch/stderr" || status=$?
  end=$(now)
  if ((status != 0 && !may_fail)); then
    echo "$name failed with status $status:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') "
  local rss; rss=$(tail -n 1 "$scratch/rss")
  if [[ -z ${memory[$name]:-} || $rss -gt ${memory[$name]} ]]; then memory[$name]=$rss; fi
}

# Bytes a command writes through write-like calls (copies in the kernel
# included), less what goes to standard output: the process accounting of
# the shell that waited for it, or strace where that is missing.
written_by() {  # COMMAND...
  if [[ -r /proc/self/io ]]; then
    local wchar
    wchar=$(bash -c '"$@" > "$0"; grep "^wchar:" /proc/$$/io' "$scratch/stdout" "$@" | awk '{ print $2 }')
    echo $((wchar - $(stat -c %s "$scratch/stdout")))
  elif command -v strace >/dev/null; then
    strace -f -qq -e trace=write,pwrite64,writev,copy_file_range,sendfile,splice -e signal=none \
      -o "$scratch/trace" "$@" > /dev/null
    awk '/^[0-9]+ +(write|pwrite64|writev)\([0-9]+,/ { split($2, a, /[(,]/); if (a[2] > 2) n += $NF; next }
         /^[0-9]+ +(copy_file_range|sendfile|splice)\(/ { n += $NF }
         END { print n + 0 }' "$scratch/trace"
  else
    echo 0
  fi
}

# The floor: copies of the input, each removed once the next is written,
# up to the given number of bytes; a last partial copy makes up the rest.
floor_copies() {  # BYTES
  local target=$1 done_bytes=0 i=0 previous=""
  while ((done_bytes < target)); do
    local left=$((target - done_bytes))
    if ((left >= bytes)); then cp TEXT.TXT "floor.$i"; done_bytes=$((done_bytes + bytes))
    else head -c "$left" TEXT.TXT > "floor.$i"; done_bytes=$target; fi
    [[ -n $previous ]] && rm -f "$previous"
    previous=floor.$i
    i=$((i + 1))
  done
  [[ -n $previous ]] && rm -f "$previous"
}
export -f floor_copies
export bytes

# Which of the others are here.
have_gpg=0; have_openssl=0
if command -v gpg >/dev/null; then
  have_gpg=1
  mkdir -m 700 gnupg
  export GNUPGHOME=$scratch/gnupg
else
  echo "note: gpg not found, skipped (Debian: apt-get install gnupg)"
fi
if command -v openssl >/dev/null; then have_openssl=1
else echo "note: openssl not found, skipped (Debian: apt-get install openssl)"; fi

gpg_options=(--batch --yes --quiet --pinentry-mode loopback --passphrase "$passphrase")
gpg_encrypt=(gpg "${gpg_options[@]}" --symmetric --armor --compress-algo none -o TEXT.asc TEXT.TXT)
gpg_decrypt=(gpg "${gpg_options[@]}" -o TEXT.gpg.out -d TEXT.asc)
openssl_encrypt=(openssl enc -aes-256-cbc -pbkdf2 -a -pass "pass:$passphrase" -in TEXT.TXT -out TEXT.ossl)
openssl_decrypt=(openssl enc -d -aes-256-cbc -pbkdf2 -a -pass "pass:$passphrase" -in TEXT.ossl -out TEXT.ossl.out)

# A first round that is not timed: fills the page cache, starts gpg's
# agent, checks that the text comes back, and counts Veltrix's bytes.
echo "Counting the bytes Veltrix writes, checking the round trip ..."
scramble_bytes=$(written_by "$veltrix" -s "$password" TEXT.TXT)
unscramble_bytes=$(written_by "$veltrix" -u "$password" TEXT.TXT)
if ! tr -d '\r' < TEXT | cmp -s - TEXT.TXT; then
  echo "Veltrix did not give the text back; stopping." >&2
  exit 1
fi
rm -f TEXT
if ((have_gpg)); then
  "${gpg_encrypt[@]}" && "${gpg_decrypt[@]}" 2> /dev/null && cmp -s TEXT.gpg.out TEXT.TXT ||
    { echo "gpg round trip failed" >&2; exit 1; }
fi
if ((have_openssl)); then
  "${openssl_encrypt[@]}" && "${openssl_decrypt[@]}" && cmp -s TEXT.ossl.out TEXT.TXT ||
    { echo "openssl round trip failed" >&2; exit 1; }
fi
if ((scramble_bytes == 0 || unscramble_bytes == 0)); then
  echo "note: cannot count written bytes (no /proc/self/io, no strace); floor skipped"
fi

echo "Timing $rounds rounds ..."
for ((round = 1; round <= rounds; round++)); do
  rm -f TEXT.SCR
  measure "Veltrix -s" "$veltrix" -s "$password" TEXT.TXT
  measure "Veltrix -u" "$veltrix" -u "$password" TEXT.TXT
  rm -f TEXT
  if ((have_gpg)); then
    rm -f TEXT.asc TEXT.gpg.out
    measure "gpg encrypt" "${gpg_encrypt[@]}"
    measure "gpg decrypt" "${gpg_decrypt[@]}"
  fi
  if ((have_openssl)); then
    rm -f TEXT.ossl TEXT.ossl.out
    measure "openssl encrypt" "${openssl_encrypt[@]}"
    measure "openssl decrypt" "${openssl_decrypt[@]}"
  fi
  if ((scramble_bytes > 0)); then
    measure "floor -s" bash -c "floor_copies $scramble_bytes"
    measure "floor -u" bash -c "floor_copies $unscramble_bytes"
  fi
  may_fail=1  # without arguments: the title, the usage text, status 1
  measure "title and usage" "$veltrix"
  may_fail=0
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
minimum() { tr ' ' '\n' | grep . | sort -n | head -n 1; }
maximum() { tr ' ' '\n' | grep . | sort -n | tail -n 1; }
declare -A med
for name in "${!times[@]}"; do med[$name]=$(median <<< "${times[$name]}"); done

fs_type=$(stat -f -c %T "$scratch")
echo
echo "Veltrix against gpg, openssl and the floor: $size_mib MiB prose-like text, $rounds rounds"
echo "program: $veltrix"
echo "scratch: $scratch ($fs_type)"
if ((scramble_bytes > 0)); then
  awk -v s="$scramble_bytes" -v u="$unscramble_bytes" -v b="$bytes" 'BEGIN {
    printf "Veltrix writes %.0f MiB scrambling (%.1f times the input), %.0f MiB unscrambling (%.1f times)\n",
      s / 1048576, s / b, u / 1048576, u / b }'
fi
echo
printf "%-18s %10s %10s %10s %10s\n" "command" "median s" "min s" "max s" "peak MiB"
for name in "Veltrix -s" "gpg encrypt" "openssl encrypt" "floor -s" \
            "Veltrix -u" "gpg decrypt" "openssl decrypt" "floor -u" "title and usage"; do
  [[ -n ${times[$name]:-} ]] || continue
  printf "%-18s %10.3f %10.3f %10.3f %10.1f\n" "$name" "${med[$name]}" \
    "$(minimum <<< "${times[$name]}")" "$(maximum <<< "${times[$name]}")" \
    "$(awk -v k="${memory[$name]}" 'BEGIN { print k / 1024 }')"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%10.2f", a / b }'; }
echo
printf "%-18s %10s %10s\n" "median ratio" "scramble" "unscramble"
if ((have_gpg)); then
  printf "%-18s %s %s\n" "Veltrix / gpg" "$(ratio "${med[Veltrix -s]}" "${med[gpg encrypt]}")" \
    "$(ratio "${med[Veltrix -u]}" "${med[gpg decrypt]}")"
fi
if ((have_openssl)); then
  printf "%-18s %s %s\n" "Veltrix / openssl" "$(ratio "${med[Veltrix -s]}" "${med[openssl encrypt]}")" \
    "$(ratio "${med[Veltrix -u]}" "${med[openssl decrypt]}")"
fi
if ((scramble_bytes > 0)); then
  printf "%-18s %s %s\n" "Veltrix / floor" "$(ratio "${med[Veltrix -s]}" "${med[floor -s]}")" \
    "$(ratio "${med[Veltrix -u]}" "${med[floor -u]}")"
fi

if [[ -n $memory_sizes ]]; then
  echo
  printf "%-18s %10s %10s\n" "peak MiB at" "scramble" "unscramble"
  for mib in $memory_sizes; do
    make_text $((mib << 20)) MEM.TXT
    rm -f MEM.SCR
    /usr/bin/time -f %M -o rss.s "$veltrix" -s "$password" MEM.TXT > /dev/null
    /usr/bin/time -f %M -o rss.u "$veltrix" -u "$password" MEM.TXT > /dev/null
    printf "%-18s %10.2f %10.2f\n" "$mib MiB" "$(awk -v k="$(tail -n 1 rss.s)" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$(tail -n 1 rss.u)" 'BEGIN { print k / 1024 }')"
    rm -f MEM.TXT MEM.SCR MEM
  done
fi
