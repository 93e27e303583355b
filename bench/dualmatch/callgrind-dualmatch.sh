#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/dualmatch/dual_match_phases (bench/phases-callgrind.sh).
# Usage: bench/dualmatch/callgrind-dualmatch.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" dual_match_phases "$BUILD/bench/dualmatch/dual_match_phases" match \
  locked follow front
