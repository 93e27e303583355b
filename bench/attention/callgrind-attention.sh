#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/attention/attention_phases, one frame of the attention modules
# (bench/phases-callgrind.sh).
# Usage: bench/attention/callgrind-attention.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" attention_phases "$BUILD/bench/attention/attention_phases" pre post ux
