#!/usr/bin/env bash
# Runs a program twice and fails unless both runs are the same byte for byte:
# standard output, standard error, exit status and every file either run wrote.
#   repeat_run.sh PROGRAM [ARG...]
# Each run starts in an empty folder of the same path; an argument @OUT@
# becomes the run's output folder (created empty, also the same path). The second run has a longer
# environment, which moves the host's stacks and heap: output that depends on
# host addresses shows up as a difference.
set -uo pipefail
(($# >= 1)) || { echo "usage: repeat_run.sh PROGRAM [ARG...]"; exit 2; }
prog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/repeat-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {
  local n=$1 pad=$2; shift 2
  local dir=$work/run args=()
  mkdir -p "$dir/cwd" "$dir/out"
  for a in "$@"; do args+=("${a//@OUT@/$dir/out}"); done
  (cd "$dir/cwd" && env REPEAT_RUN_PAD="$pad" "$prog" "${args[@]}" > "$dir/stdout" 2> "$dir/stderr")
  echo $? > "$dir/status"
  mv "$dir" "$work/run$n"
}
run 1 "" "$@"
run 2 "$(printf 'x%.0s' {1..4000})" "$@"

fail=0
for f in status stdout stderr; do
  if ! cmp -s "$work/run1/$f" "$work/run2/$f"; then
    echo "FAIL: $f differs between the two runs:"
    diff "$work/run1/$f" "$work/run2/$f" | head -n 20
    fail=1
  fi
done
# What the runs wrote to the output folder and to the working folder.
for d in out cwd; do
  if ! diff -r "$work/run1/$d" "$work/run2/$d" > "$work/$d.diff"; then
    echo "FAIL: the files written to $d differ between the two runs:"
    head -n 20 "$work/$d.diff"
    fail=1
  fi
done
((fail)) && exit 1
echo "same output twice: status $(cat "$work/run1/status"), $(wc -c < "$work/run1/stdout") bytes of output," \
     "$(find "$work/run1/out" "$work/run1/cwd" -type f | wc -l) files written"
