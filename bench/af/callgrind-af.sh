#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/af/af_core_phases (bench/phases-callgrind.sh), then of the focus
# filter task a frame on the board: the flat-card one-shot scenario under
# callgrind with only the filter's input handling (CAFNorrow::BufferProcessor
# and what it calls) collected, divided by the frame steps it made.
# Usage: bench/af/callgrind-af.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
"$ROOT/bench/phases-callgrind.sh" "$BUILD" af_core_phases "$BUILD/bench/af/af_core_phases" scan scan-matrix \
  scan-end-matrix scan-adaptive track track-end score
cmake --build "$BUILD" --target af_filter_callgrind >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/af-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
  --toggle-collect='CAFNorrow::BufferProcessor*' --callgrind-out-file="$work/frame.out" \
  "$BUILD/bench/af/af_filter_callgrind" --gtest_filter=OneShotSearch.FlatCardEndsOnTheFallbackPosition \
  >"$work/frame.txt" 2>"$work/frame.err"
ir=$(awk '/Collected :/ {print $NF; exit}' "$work/frame.err")
# The calls of the frame step: the call lines after each reference to it.
calls=$(awk '/^c?fn=\(/ { line = $0; id = $1; sub(/^c?fn=/, "", id); if (NF > 1) { name = $0; sub(/^[^ ]* /, "", name); names[id] = name } }
             line ~ /^cfn=/ { line = ""; want = names[id] ~ /CAFNorrow::FrameStep\([^)]*\)$/; next }
             want && /^calls=/ { split($1, c, "="); n += c[2]; want = 0 } END { print n + 0 }' "$work/frame.out")
awk -v ir="$ir" -v n="$calls" \
  'BEGIN { printf "focus filter task on the board, flat-card search: %s Ir over %s frames, %.0f Ir a frame\n", ir, n, n ? ir / n : 0 }'
