#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of each phase of bench/lsc/lsc_core_phases,
# with the wall time of a native run beside each (bench/phases-callgrind.sh).
# Usage: bench/lsc/callgrind-lsc.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" lsc_core_phases "$BUILD/bench/lsc/lsc_core_phases" \
  profile17 profile64 frame frame-regen als2-maps als2-search ltm ltm-stage
