#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/af/af_core_phases (bench/phases-callgrind.sh).
# Usage: bench/af/callgrind-af.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" af_core_phases "$BUILD/bench/af/af_core_phases" scan scan-matrix \
  scan-end-matrix track score
