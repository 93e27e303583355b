#!/usr/bin/env bash
# The depth engine's register image (bench/callgrind/depth_engine.cpp):
# callgrind's count of instructions (Ir) of one full build of the image from
# a calibration and preset 1, one partial update (a new output size), one
# full and one partial copy into the engine model's register window (the
# copies by where the code lies: the stores' way through the board's
# device access is the platform's part); beside them the native run's wall
# time of each; then the engine model's count and wall time of a rear-pair
# pass (320 x 240 out) and of a structured-light pass (276 x 328 out), with
# the count an output pixel.
#
# Usage: bench/depth-engine.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_run depth_engine build
echo "  build:   $SPAN_TOTAL Ir"
for span in update copy partial; do
  SPAN_FILE=$(grep -lx "desc: Trigger: Client Request: $span" "$SPAN_WORK"/callgrind.out.* | head -1)
  if [ -z "$SPAN_FILE" ]; then
    echo "callgrind: the run dumped no span named $span"
    exit 1
  fi
  printf '  %-8s %s Ir\n' "$span:" "$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$SPAN_FILE")"
  [ "$span" = update ] || span_parts 1 Ir
done
for span in rear light; do
  SPAN_FILE=$(grep -lx "desc: Trigger: Client Request: $span" "$SPAN_WORK"/callgrind.out.* | head -1)
  if [ -z "$SPAN_FILE" ]; then
    echo "callgrind: the run dumped no span named $span"
    exit 1
  fi
  ir=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$SPAN_FILE")
  pixels=$([ "$span" = rear ] && echo $((320 * 240)) || echo $((276 * 328)))
  printf '  %-8s %s Ir a pass, %s Ir an output pixel\n' "$span:" "$ir" "$((ir / pixels))"
done
