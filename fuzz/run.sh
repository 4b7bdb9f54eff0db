#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, seeded with the
# committed corpus and the format vectors. Exits non-zero on any finding;
# the input that caused it is kept under build/fuzz/findings/.
#
# A byte of every input picks the vector level of the loops, so one build
# fuzzes every level the processor has (VELTRIX_VECTORS caps it).
#
#   FUZZ_SECONDS   seconds per target (default 10)
#   FUZZ_TARGETS   which targets (default: unscramble round_trip stages mail)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-10}
targets=${FUZZ_TARGETS:-"unscramble round_trip stages mail"}
build=build/fuzz

mkdir -p build
cmake --workflow --preset fuzz >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }

seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/veltrix_make_vectors" --seeds tests/vectors "$seeds"

status=0
for target in $targets; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings" "$seeds/$target"
  log=$build/fuzz_$target.log
  inputs=("$corpus" "$seeds/$target")
  [ -d "fuzz/corpus/$target" ] && inputs+=("fuzz/corpus/$target")
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -dict=fuzz/veltrix.dict \
      -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
    tail -n 60 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz_$target: ${runs:-?} executions in ${seconds} s, $result"
done
exit $status
