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
# The build's own lines go to a log; they are shown only when it fails.
if ! cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target vunoisp-sim >"$BUILD/sim-build.log" 2>&1; then
  cat "$BUILD/sim-build.log" >&2
  echo "sim: the simulator did not build (log: $BUILD/sim-build.log)" >&2
  exit 1
fi
exec "$BUILD/tools/vunoisp-sim/vunoisp-sim" "$@"
