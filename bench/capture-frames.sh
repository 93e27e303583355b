#!/usr/bin/env bash
# Firmware time per frame in capture: one camera streaming at 30 frames per
# second through the capture object on the simulated board, frames not kept,
# the interface's DMA cut to 64 x 48 (bench/callgrind/capture_frames.cpp).
# Prints the wall time per frame of a native run, then callgrind's count of
# instructions (Ir) of the same frames, in all, per frame and by where the
# code lies (firmware, kernel, board, host model, the driving program,
# libraries).
#
# Usage: bench/capture-frames.sh [FRAMES]   (1000 by default)
set -euo pipefail
FRAMES=${1:-1000}
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_run capture_frames frames "$FRAMES"
echo "  $SPAN_TOTAL Ir for $FRAMES frames: $((SPAN_TOTAL / FRAMES)) Ir per frame"
span_parts "$FRAMES" "Ir per frame"
