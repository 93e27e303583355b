#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of each phase of
# bench/attention/attention_phases: one frame of the attention modules.
# Usage: bench/attention/callgrind-attention.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
cmake --build "$BUILD" --target attention_phases >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/attention-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
for phase in pre post ux; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$phase.out" \
    "$BUILD/bench/attention/attention_phases" "$phase" >"$work/$phase.txt" 2>"$work/$phase.err"
  ir=$(awk '/Collected :/ {print $NF; exit}' "$work/$phase.err")
  printf '%-6s %12s Ir   %s\n' "$phase" "$ir" "$(cat "$work/$phase.txt")"
done
