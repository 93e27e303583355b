#!/usr/bin/env bash
# The main job. With no arguments (or "vunoisp ARGS"): builds the simulator and
# runs its scenario, extra arguments going to vunoisp-sim.
# "tallysheet [DEVICE] [OPTIONS]": the full diagnostics report of a described device.
# "skivd [OPTIONS]": the pointer daemon on a recorded event stream.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-}" in
  -h|--help)
    cat <<'USAGE'
scripts/sim.sh [vunoisp] [SWITCHES]     the firmware simulator (its switches below)
scripts/sim.sh tallysheet [DEVICE] [OPTIONS]   the diagnostics report of a device
scripts/sim.sh skivd [STREAM] [OPTIONS]        the pointer daemon on a recorded stream
Each form builds what it runs first; "tallysheet --help" and "skivd --help" list theirs.

USAGE
    ;;
  tallysheet) shift; exec "$ROOT/scripts/tallysheet.sh" "$@" ;;
  skivd) shift; exec "$ROOT/scripts/skivd.sh" "$@" ;;
  vunoisp) shift ;;
esac
PACKAGE_LISTS=${PACKAGE_LISTS:-sim}  # what the simulator needs, not the tests' tools
source "$ROOT/scripts/setup.sh"
# The build's own lines go to a log (shown only when it fails); its progress shows.
build_quietly "$BUILD/sim-build.log" vunoisp-sim || { echo "sim: the simulator did not build" >&2; exit 1; }
exec "$BUILD/tools/vunoisp-sim/vunoisp-sim" "$@"
