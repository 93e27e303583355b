#!/usr/bin/env bash
# Builds everything and runs every test: the host build with its tests, then
# the AArch64 compile of the firmware.
set -euo pipefail
start=$(date +%s)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/setup.sh"
export JOBS=${JOBS:-$(nproc)}

cmake --build "$BUILD" -j "$JOBS"
built=$(date +%s)
echo "build: $((built - start)) s"

"$ROOT/scripts/aarch64-check.sh"
crossed=$(date +%s)
echo "aarch64 check: $((crossed - built)) s"

status=0
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure --timeout 300) || status=$?
tested=$(date +%s)
echo "tests: $((tested - crossed)) s"

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
if [[ "${SKIP_SANITIZERS:-0}" != 1 ]]; then
  ASAN_BUILD=${ASAN_BUILD:-$ROOT/build-asan}
  cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVAN_SANITIZE=ON >/dev/null
  cmake --build "$ASAN_BUILD" -j "$JOBS"
  (cd "$ASAN_BUILD" && ctest -j "$JOBS" --output-on-failure --timeout 600) || status=$?
  echo "sanitizer build and tests: $(( $(date +%s) - tested )) s"
fi
echo "wall time of the test command: $(( $(date +%s) - start )) s"
exit $status
