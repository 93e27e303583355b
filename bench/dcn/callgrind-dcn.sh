#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of each phase of bench/dcn/dcn_face_phases,
# with the phase's mean wall time from a native run of the same binary.
# Usage: bench/dcn/callgrind-dcn.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
cmake --build "$BUILD" --target dcn_face_phases >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/dcn-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
for phase in frame decoder sgemm; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$phase.out" \
    "$BUILD/bench/dcn/dcn_face_phases" "$phase" >/dev/null 2>"$work/$phase.err"
  ir=$(awk '/Collected :/ {print $NF; exit}' "$work/$phase.err")
  wall=$("$BUILD/bench/dcn/dcn_face_phases" "$phase" wall | awk '/^wall:/ {print $2; exit}')
  printf '%-12s %14s Ir %10s us wall\n' "$phase" "$ir" "$wall"
done
