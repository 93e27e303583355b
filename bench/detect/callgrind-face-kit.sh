#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of one detection step of
# the face-detection kit, one and three tracked faces
# (bench/detect/face_kit_phases.cpp; bench/phases-callgrind.sh).
# Usage: bench/detect/callgrind-face-kit.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" face_kit_phases "$BUILD/bench/detect/face_kit_phases" kit-1face kit-3faces
