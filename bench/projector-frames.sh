#!/usr/bin/env bash
# The front infrared camera's projector (bench/callgrind/projector_frames.cpp):
# callgrind's count of instructions (Ir) of one virtual second of a host
# stream with the projector firing one pulse a frame, by where the code
# lies, divided by the frames the host received; the inclusive cost of the
# frame step's projector control (`CICProjectorControl::ProjectorControl`)
# and of its safety check (`ProjectorSafetyCheck`) a frame. Beside them the
# native run's wall time and the virtual time from arming to ready; then
# the same two a frame over 95 frames under a too-close report
# (bench/callgrind/projector_safety.cpp: the driver and chip models alone)
# and one probing pattern detection (bench/callgrind/probing_detect.cpp).
#
# Usage: bench/projector-frames.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_frames projector_frames
frames=$SPAN_FRAMES
span_parts "$frames" "Ir a frame"
# The inclusive Ir of the frame step and its safety check, each divided by
# the frames of the span.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$SPAN_FILE" 2>/dev/null > "$SPAN_WORK/inclusive"
  for fn in 'CICProjectorControl::ProjectorControl()' 'CICProjectorControl::ProjectorSafetyCheck()'; do
    ir=$(grep -F "$fn" "$SPAN_WORK/inclusive" | head -1 | awk '{gsub(",", "", $1); print $1}')
    printf '    %-44s %10s Ir a frame (inclusive)\n' "$fn" "$(( ${ir:-0} / $1 ))"
  done
}
inclusive "$frames"
span_run projector_safety safety
echo "  $SPAN_TOTAL Ir for 95 frames under a too-close report: $((SPAN_TOTAL / 95)) Ir a frame"
inclusive 95
span_run probing_detect detect
echo "  $SPAN_TOTAL Ir of one probing pattern detection"
span_parts 1 Ir
