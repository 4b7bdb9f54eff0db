#!/usr/bin/env bash
# Applies each mutant of a list (scripts/mutants.txt by default) alone to a
# scratch copy of the tree, builds it, runs the suite and lists the mutants
# that survived it: the suite's blind spots. Run by hand; it takes about
# half a minute a mutant.
#
#   scripts/mutation_sample.sh [list]
#
# JOBS (default 6) builds and tests in parallel; CTEST_ARGS adds to the
# ctest command line, e.g. CTEST_ARGS="-R Filter" for a quicker look.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
list=$(realpath "${1:-$source_dir/scripts/mutants.txt}")
jobs=${JOBS:-6}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veltrix-mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch" -xf -
cd "$scratch"

# Without warnings as errors: a mutant may leave a name unused.
cmake --preset ci -DVELTRIX_WERROR=OFF > configure.log
cmake --build --preset ci -j "$jobs" > build.log || { echo "the tree does not build as it is"; exit 1; }
ctest --preset ci -j "$jobs" ${CTEST_ARGS:-} > test.log || { echo "the suite fails without a mutant"; exit 1; }

# Replaces the first place of `text` in `file` by `replacement`; fails when
# the text is not there.
mutate() {
  python3 - "$@" <<'PYTHON'
import sys
file, text, replacement = sys.argv[1:4]
with open(file) as f:
    content = f.read()
if text not in content:
    sys.exit(1)
with open(file, "w") as f:
    f.write(content.replace(text, replacement, 1))
PYTHON
}

killed=0 survived=0 unusable=0
survivors=()
number=0
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  number=$((number + 1))
  file=${line%%$'\t'*}
  rest=${line#*$'\t'}
  text=${rest%%$'\t'*}
  replacement=${rest#*$'\t'}
  [ "$rest" = "$text" ] && replacement=""
  what="$number $file: '$text' -> '$replacement'"
  cp "$file" "$file.original"
  if ! mutate "$file" "$text" "$replacement"; then
    echo "not found: $what"
    unusable=$((unusable + 1))
  elif ! cmake --build --preset ci -j "$jobs" > "build.$number.log" 2>&1; then
    echo "does not build: $what"
    unusable=$((unusable + 1))
  elif ctest --preset ci -j "$jobs" ${CTEST_ARGS:-} > "test.$number.log" 2>&1; then
    echo "SURVIVED: $what"
    survived=$((survived + 1))
    survivors+=("$what")
  else
    echo "killed: $what, by $(sed -n '/tests FAILED:/,$p' "test.$number.log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //; s/ \(.*//' | paste -sd ' ')"
    killed=$((killed + 1))
  fi
  mv "$file.original" "$file"
  touch "$file"
done < "$list"

echo "mutants: $number; killed: $killed; survived: $survived; not applied or not built: $unusable"
for survivor in "${survivors[@]}"; do echo "survivor: $survivor"; done
