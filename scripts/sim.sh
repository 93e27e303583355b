#!/usr/bin/env bash
# The main job. With no arguments (or "vunoisp ARGS"): builds the simulator and
# runs its scenario, extra arguments going to vunoisp-sim.
# "tallysheet [DEVICE] [OPTIONS]": the full diagnostics report of a described device.
# "skivd [OPTIONS]": the pointer daemon on a recorded event stream.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-}" in
  tallysheet) shift; exec "$ROOT/scripts/tallysheet.sh" "$@" ;;
  skivd) shift; exec "$ROOT/scripts/skivd.sh" "$@" ;;
  vunoisp) shift ;;
esac
PACKAGE_LISTS=${PACKAGE_LISTS:-sim}  # what the simulator needs, not the tests' tools
source "$ROOT/scripts/setup.sh"
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target vunoisp-sim
exec "$BUILD/tools/vunoisp-sim/vunoisp-sim" "$@"
