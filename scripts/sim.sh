#!/usr/bin/env bash
# Builds the simulator and runs its default scenario; extra arguments go to vunoisp-sim.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/setup.sh"
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target vunoisp-sim
exec "$BUILD/tools/vunoisp-sim/vunoisp-sim" "$@"
