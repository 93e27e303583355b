#!/usr/bin/env bash
# One device channel command's instructions: the sensor temperature query on
# a set-up camera, host model to sensor register and back
# (bench/callgrind/device_command.cpp). Prints the native run, then
# callgrind's count of instructions (Ir) of the one round trip, in all and by
# where the code lies (firmware, kernel, board, host model, the driving
# program, libraries).
#
# Usage: bench/device-command.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_run device_command getter
echo "  $SPAN_TOTAL Ir for one round trip"
span_parts 1 Ir
