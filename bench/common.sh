# What the benchmark scripts share: sourced, after `here` names this
# folder. Nothing here is run on its own.

# The text: prose.awk makes up to 16 MiB of it; a larger size repeats that
# text, which changes nothing for any of the commands timed.
make_text() {  # BYTES FILE
  local bytes=$1 file=$2 piece=$((16 << 20))
  ((piece > bytes)) && piece=$bytes
  # head stops reading once it has its bytes: awk's broken pipe is no failure.
  { awk -v bytes="$piece" -f "$here/prose.awk" || true; } | head -c "$piece" > "$file.piece"
  : > "$file"
  while (($(stat -c %s "$file") < bytes)); do cat "$file.piece" >> "$file"; done
  truncate -s "$bytes" "$file"
  rm -f "$file.piece"
}

now() { date +%s.%N; }

# The wall time of a command line, run by bash with standard output and
# standard error to /dev/null, on the processors `pin` names (all of them
# where it is empty).
pin=()
wall() {  # COMMAND-LINE
  local start end
  start=$(now)
  "${pin[@]}" bash -c "$1" > /dev/null 2>&1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

# A scratch directory under BASE-DIR, removed on exit, made the current
# one and the filter's TMPDIR, so that its temporary file goes there too.
enter_scratch() {  # BASE-DIR NAME
  scratch=$(mktemp -d "$1/$2.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  cd "$scratch"
  export TMPDIR=$scratch
}
