#!/usr/bin/env bash
# The time-of-flight frame path (bench/callgrind/tof_frames.cpp): callgrind's
# count of instructions (Ir), by where the code lies, of one virtual second
# of a host stream of the time-of-flight sensor (four banks in one sequence
# at the internal frame sync's 30 cycles a second, each frame to a host raw
# buffer), divided by the frames the host received; and of one sequence load
# while streaming (four frames and the sequence). Beside them the native
# run's wall and virtual times.
#
# Usage: bench/tof-frames.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_frames tof_frames
frames=$SPAN_FRAMES
span_parts "$frames" "Ir a frame" tof
span_run tof_frames load
echo "  $SPAN_TOTAL Ir of the sequence load while streaming"
span_parts 1 Ir tof
