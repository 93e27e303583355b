#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/detect/detect_core_phases (bench/phases-callgrind.sh).
# Usage: bench/detect/callgrind-detect.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" detect_core_phases "$BUILD/bench/detect/detect_core_phases" fod-pair dpm-frame dpm-crowd
