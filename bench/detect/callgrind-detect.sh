#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of each phase of bench/detect/detect_core_phases.
# Each line gives the region's wall time from a native run of the same phase.
# Usage: bench/detect/callgrind-detect.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
cmake --build "$BUILD" --target detect_core_phases >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/detect-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
for phase in fod-pair dpm-frame dpm-crowd; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$phase.out" \
    "$BUILD/bench/detect/detect_core_phases" "$phase" >"$work/$phase.txt" 2>"$work/$phase.err"
  ir=$(awk '/Collected :/ {print $NF; exit}' "$work/$phase.err")
  wall=$("$BUILD/bench/detect/detect_core_phases" "$phase" 2>&1 >/dev/null | awk '/^wall:/ {print $2; exit}')
  printf '%-12s %14s Ir %10s us wall   (%s)\n' "$phase" "$ir" "$wall" "$(cat "$work/$phase.txt")"
done
