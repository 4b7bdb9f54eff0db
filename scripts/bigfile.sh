#!/usr/bin/env bash
# Scrambles and unscrambles one big prose-like text and checks that it comes
# back byte for byte, that the run's memory stays small whatever the size,
# and how long it takes.
#
#   scripts/bigfile.sh [SIZE]       SIZE in bytes, or with K, M or G
#                                   (default: $BIGFILE_SIZE, else 1G)
#
# Environment:
#   VELTRIX      the program (default: build/ci/Veltrix of this checkout)
#   BIGFILE_DIR  where the scratch directory goes (default: $TMPDIR or /tmp)
#   RSS_LIMIT_KIB  the memory ceiling in KiB (default 16384, i.e. 16 MiB)
#
# Exit status: 0 passed, 1 failed, 77 skipped (too little disk space).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${VELTRIX:-$here/build/ci/Veltrix}
rss_limit_kib=${RSS_LIMIT_KIB:-16384}
password=31415926

to_bytes() {
  local n=${1%[KkMmGg]} unit=${1#"${1%[KkMmGg]}"}
  [[ $n =~ ^[0-9]+$ ]] || { echo "bigfile: bad size '$1'" >&2; exit 1; }
  case $unit in
    K|k) echo $((n * 1024)) ;;
    M|m) echo $((n * 1024 * 1024)) ;;
    G|g) echo $((n * 1024 * 1024 * 1024)) ;;
    *) echo "$n" ;;
  esac
}
size=$(to_bytes "${1:-${BIGFILE_SIZE:-1G}}")
[ -x "$program" ] || { echo "bigfile: no program at $program (build it, or set VELTRIX)" >&2; exit 1; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

parent=${BIGFILE_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
# The input, the scrambled file (about twice the input) and, at the peak of
# an unscramble, four work files of about that size each.
need_kib=$((size / 1024 * 14 + 65536))
free_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "bigfile: SKIPPED: $((free_kib / 1024)) MiB free in $parent, $((need_kib / 1024)) MiB needed for $size bytes"
  exit 77
fi

scratch=$(mktemp -d "$parent/veltrix-bigfile.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# One block of about 2.6 MB of the benchmark's prose, with CR LF line ends
# as the unscrambled file will have them, repeated to the size; the last
# line is made whole again.
awk -v bytes=2621440 -f "$here/bench/prose.awk" | sed 's/$/\r/' > block.txt
block=$(stat -c %s block.txt)
{
  for ((i = 0; i < size / block; i++)); do cat block.txt; done
  head -c $((size % block)) block.txt | awk '/\r$/ { print }'
} > BIG.TXT
rm block.txt
actual=$(stat -c %s BIG.TXT)

# Runs the program once; prints "seconds peak-KiB".
measure() {
  local report status
  report=$(mktemp "$scratch/measure.XXXXXX")
  if [ -x /usr/bin/time ]; then
    set +e
    /usr/bin/time -v -o "$report" "$program" "$@" > run.out
    status=$?
    set -e
    [ $status -eq 0 ] || { echo "bigfile: Veltrix $1 failed with status $status:" >&2; tail -c 400 run.out >&2; exit 1; }
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
                /Maximum resident set size/ { rss = $2 }
                END { printf "%.1f %d\n", s, rss }' "$report"
  elif command -v python3 > /dev/null; then
    python3 - "$program" "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
with open("run.out", "wb") as out:
    status = subprocess.call(sys.argv[1:], stdout=out)
if status != 0:
    sys.exit("bigfile: Veltrix %s failed with status %d" % (sys.argv[2], status))
print("%.1f %d" % (time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
EOF
  else
    echo "bigfile: neither /usr/bin/time nor python3 to measure the peak memory" >&2
    exit 1
  fi
  rm -f "$report"
}

# The filter: from a pipe, through the run's own directory (here, in the
# scratch directory), to a pipe. Prints "seconds peak-KiB".
measure_filter() {  # OPERATION INPUT OUTPUT
  local report status
  report=$(mktemp "$scratch/measure.XXXXXX")
  set +e
  cat "$2" | TMPDIR=$scratch /usr/bin/time -v -o "$report" "$program" "$1" "$password" - 2> run.err | cat > "$3"
  status=${PIPESTATUS[1]}
  set -e
  [ "$status" -eq 0 ] || { echo "bigfile: Veltrix $1 - failed with status $status:" >&2; cat run.err >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.1f %d\n", s, rss }' "$report"
  rm -f "$report" run.err
}

echo "bigfile: $actual bytes of text in $scratch"
result=$(measure -s "$password" BIG.TXT)
read -r s_time s_rss <<< "$result"
scrambled=$(stat -c %s BIG.SCR)
echo "bigfile: scramble   ${s_time} s, peak RSS ${s_rss} KiB, BIG.SCR $scrambled bytes"
result=$(measure -u "$password" BIG.TXT)
read -r u_time u_rss <<< "$result"
echo "bigfile: unscramble ${u_time} s, peak RSS ${u_rss} KiB"

filter_rss=()
if [ -x /usr/bin/time ]; then
  read -r t rss <<< "$(measure_filter -s BIG.TXT PIPED.SCR)"
  echo "bigfile: scramble through pipes   ${t} s, peak RSS ${rss} KiB"
  filter_rss+=("$rss")
  read -r t rss <<< "$(measure_filter -u PIPED.SCR PIPED)"
  echo "bigfile: unscramble through pipes ${t} s, peak RSS ${rss} KiB"
  filter_rss+=("$rss")
else
  echo "bigfile: no /usr/bin/time: the filter is left out"
fi

failed=0
if [ ${#filter_rss[@]} -gt 0 ]; then
  if cmp -s BIG PIPED; then
    echo "bigfile: what went through pipes came back the same"
  else
    echo "bigfile: FAILED: the text through pipes differs: $(cmp BIG PIPED 2>&1 | head -1)"
    failed=1
  fi
  rm -f PIPED PIPED.SCR
fi
if cmp -s BIG.TXT BIG; then
  echo "bigfile: BIG equals BIG.TXT"
else
  echo "bigfile: FAILED: the unscrambled text differs: $(cmp BIG.TXT BIG 2>&1 | head -1)"
  failed=1
fi
leftover=$(ls -A | grep -v -x -e BIG.TXT -e BIG.SCR -e BIG -e run.out || true)
if [ -n "$leftover" ]; then
  echo "bigfile: FAILED: files left behind: $leftover"
  failed=1
fi
for rss in "$s_rss" "$u_rss" "${filter_rss[@]}"; do
  if [ "$rss" -ge "$rss_limit_kib" ]; then
    echo "bigfile: FAILED: peak RSS $rss KiB is not below $rss_limit_kib KiB"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "bigfile: passed"
exit $failed
