#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of each phase of bench/lsc/lsc_core_phases.
# Usage: bench/lsc/callgrind-lsc.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
cmake --build "$BUILD" --target lsc_core_phases >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/lsc-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
for phase in profile17 profile64 frame frame-regen als2-maps als2-search ltm; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$phase.out" \
    "$BUILD/bench/lsc/lsc_core_phases" "$phase" >/dev/null 2>"$work/$phase.err"
  ir=$(awk '/Collected :/ {print $NF; exit}' "$work/$phase.err")
  printf '%-12s %14s Ir\n' "$phase" "$ir"
done
