#!/usr/bin/env bash
# The display-link sensors on their board (bench/callgrind/display_link_sensors.cpp),
# each with a module memory nvmgen generates: callgrind's count of instructions
# (Ir) from the host's power-on to the first frame's record at the host (the
# probe, the module data, the link's training, set-up, configuration and
# start), by where the code lies, and of the driver's module read and parse
# (its ModuleInfoGet, every call of the run, counted by callgrind's function
# toggle); beside them the native run's wall times of the same spans (the
# module data's within the set-up step) and the virtual time to the first
# frame.
#
# Usage: bench/display-link-sensors.sh [SENSOR...]   (default: all four)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
sensors=("$@")
[ ${#sensors[@]} -eq 0 ] && sensors=(imx405 imx414 imx505 imx514)
for sensor in "${sensors[@]}"; do
  case "$sensor" in
    imx405) fn='CImageSensorIMX405::ModuleInfoGet(*' ;;
    imx414 | imx514) fn='CImageSensorIMX414::ModuleInfoGet(*' ;;
    imx505) fn='CImageSensorIMX505::ModuleInfoGet(*' ;;
    *) echo "unknown sensor $sensor" >&2; exit 2 ;;
  esac
  echo "== $sensor"
  span_run display_link_sensors first-frame "$sensor"
  echo "  $SPAN_TOTAL Ir from power-on to the first frame"
  span_parts 1 Ir
  out="$SPAN_WORK/module-$sensor.out"
  if ! NO_SPAN=1 LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
         --toggle-collect="$fn" --callgrind-out-file="$out" "$BUILD/bench/callgrind/display_link_sensors" "$sensor" \
         > "$SPAN_WORK/module.stdout" 2> "$SPAN_WORK/module.stderr"; then
    cat "$SPAN_WORK/module.stdout" "$SPAN_WORK/module.stderr"
    echo "callgrind: the module run failed"
    exit 1
  fi
  echo "  $(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$out") Ir in $fn (module read and parse)"
done
