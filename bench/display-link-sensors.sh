#!/usr/bin/env bash
# The display-link sensors (bench/callgrind/display_link_sensors.cpp), each
# with a module memory nvmgen generates: callgrind's count of instructions
# (Ir), by where the code lies, on the display-link board from reset to
# CTRL READY (the probe in the device discovery) and from the host's power-on
# to the first frame's record at the host (the module data, the link's
# training, set-up, configuration and start): together probe to first frame; and of
# the driver's module read and parse (`ModuleInfoGet` from a firmware task,
# the sensor alone on an otherwise idle board); beside them the native run's
# wall times of the same spans (and of each host step) and their virtual
# times.
#
# Usage: bench/display-link-sensors.sh [SENSOR...]   (default: all four)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
sensors=("$@")
[ ${#sensors[@]} -eq 0 ] && sensors=(imx405 imx414 imx505 imx514)
for sensor in "${sensors[@]}"; do
  case "$sensor" in
    imx405 | imx414 | imx505 | imx514) ;;
    *) echo "unknown sensor $sensor" >&2; exit 2 ;;
  esac
  echo "== $sensor"
  span_run display_link_sensors first-frame "$sensor"
  echo "  $SPAN_TOTAL Ir from power-on to the first frame"
  span_parts 1 Ir
  span_run display_link_sensors boot "$sensor" boot
  echo "  $SPAN_TOTAL Ir from reset to CTRL READY (the probe among it)"
  span_parts 1 Ir
  span_run display_link_sensors module "$sensor" module
  echo "  $SPAN_TOTAL Ir of the module read and parse"
  span_parts 1 Ir
done
