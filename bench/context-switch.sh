#!/usr/bin/env bash
# One readout switch's instructions: a streaming OV9762 switched to its
# binned low-light readout through the capture object, from the request until
# the switch machine is idle (bench/callgrind/context_switch.cpp; the span
# holds the frame loop of the frames it waits for). Prints the native run
# (virtual time, the switch's bus bytes against the vertical blank), then
# callgrind's count of instructions (Ir), in all and by where the code lies.
#
# Usage: bench/context-switch.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_run context_switch switch
echo "  $SPAN_TOTAL Ir for the switch's span"
span_parts 1 Ir
