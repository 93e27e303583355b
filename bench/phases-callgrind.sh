#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of a phase program's measured region, one
# phase a run, with the region's wall time from a native run of the same
# phase ("wall: N us" on either stream; "wall" is passed as the second
# argument for programs that repeat the region to time it) and the phase's
# own line.
# Usage: bench/phases-callgrind.sh BUILD_DIR TARGET PROGRAM PHASE...
set -euo pipefail
BUILD=$1 TARGET=$2 PROGRAM=$3
shift 3
cmake --build "$BUILD" --target "$TARGET" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/phases-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
for phase in "$@"; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$phase.out" \
    "$PROGRAM" "$phase" >"$work/$phase.txt" 2>"$work/$phase.err"
  ir=$(awk '/Collected :/ {print $NF; exit}' "$work/$phase.err")
  wall=$("$PROGRAM" "$phase" wall 2>&1 | awk '/^wall:/ {print $2; exit}')
  printf '%-12s %14s Ir %10s us wall   %s\n' "$phase" "$ir" "$wall" "$(grep -v '^wall:' "$work/$phase.txt" | head -1)"
done
