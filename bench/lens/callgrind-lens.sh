#!/usr/bin/env bash
# Callgrind instruction counts (Ir) and wall times of each phase of
# bench/lens/aps_law_phases (bench/phases-callgrind.sh).
# Usage: bench/lens/callgrind-lens.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
exec "$ROOT/bench/phases-callgrind.sh" "$BUILD" aps_law_phases "$BUILD/bench/lens/aps_law_phases" law0 law3 law4 law5 law6 law7 law8 law9 law10 \
  law10-arch2 law10-arch3 law11 law12 law13 law14 law15 law16 law17 law18 law21 law21-arch3 law22 field-edge field-regression \
  cal-focus cal-stabiliser cal-interaction
