#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/dcn/dcn_face_phases (bench/phases-callgrind.sh).
# Usage: bench/dcn/callgrind-dcn.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" dcn_face_phases "$BUILD/bench/dcn/dcn_face_phases" frame decoder sgemm
