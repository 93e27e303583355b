#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of the stabiliser's control
# law a tick, the video stabilisation core a frame and the stabilisation
# driver's frame step with and without the warp table (bench/motion/
# motion_phases, bench/phases-callgrind.sh), then of motion capture a packet:
# the long and short framing intake scenarios under callgrind with only
# CMotionCaptureSNC::ProcessMotionData (and what it calls) collected, divided
# by the packets the scenario printed.
# Usage: bench/motion/callgrind-motion.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
"$ROOT/bench/phases-callgrind.sh" "$BUILD" motion_phases "$BUILD/bench/motion/motion_phases" ois-set0 \
  ois-set0-ffw-dob vis-640 vis-640-120fps vis-1080 vis-driver-640 vis-driver-640-warp vis-driver-1080-warp
cmake --build "$BUILD" --target motion_intake_callgrind >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/motion-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
for framing in Long Short; do
  LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
    --toggle-collect='CMotionCaptureSNC::ProcessMotionData()' --callgrind-out-file="$work/$framing.out" \
    "$BUILD/bench/motion/motion_intake_callgrind" \
    --gtest_filter="Motion/IntakeFramings.EveryPacketBecomesARecordAndTheSequenceWraps/$framing" \
    >"$work/$framing.txt" 2>"$work/$framing.err"
  ir=$(awk '/Collected :/ {print $NF; exit}' "$work/$framing.err")
  packets=$(awk '/framing: [0-9]+ packets/ {print $3; exit}' "$work/$framing.txt")
  awk -v f="$framing" -v ir="$ir" -v n="$packets" \
    'BEGIN { printf "motion capture, %s framing: %s Ir over %s packets, %.0f Ir a packet\n", f, ir, n, ir / n }'
done
