#!/usr/bin/env bash
# Builds everything and runs every test: the host build with its tests, then
# the AArch64 compile of the firmware.
set -euo pipefail
start=$(date +%s)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Compiler warnings are errors here; a build from an empty folder says so.
export ORVAN_WERROR=ON
fresh=1
[[ -f "${BUILD:-$ROOT/build}/build.ninja" ]] && fresh=0
source "$ROOT/scripts/setup.sh"
export JOBS=${JOBS:-$(nproc)}
# LEAN_DISK=1 (CI sets it): a machine with little disk keeps no compiler cache
# and one build tree at a time (the host build goes once its tests have run).
lean=${LEAN_DISK:-0}
((lean)) && export CCACHE_DISABLE=1

status=0
# Failed tests' names and the end of their output, printed again last so that
# the end of a long log says what failed.
failures=$(mktemp)
trap 'rm -f "$failures"' EXIT
run_tests() {
  local dir=$1 label=$2 rc=0
  shift 2
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  # A test that fails runs once more: one that passes then is named below as
  # passing only at its second run, and does not fail the command.
  (cd "$dir" && ctest --repeat until-pass:2 "$@" 2>&1 | tee "$dir/ctest.log"; exit "${PIPESTATUS[0]}") || rc=$?
  grep -E '\*\*\*(Failed|Timeout|Exception)|\(Failed\)|\(Timeout\)' "$dir/ctest.log" | sed "s/^/--- $label, a run that failed: /" >>"$failures" || true
  if ((rc)) && [[ -f "$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
    while IFS= read -r line; do
      local name=${line#*:}
      echo "--- $label: $name failed; the end of its output:"
      awk -v name="$name" '
        /^[0-9]+\/[0-9]+ Test: / { t = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", t); inside = (t == name); n = 0; next }
        inside && /^<end of output>/ { inside = 0; for (i = (n > 40 ? n - 40 : 0); i < n; i++) print buf[i]; exit }
        inside { buf[n++] = $0 }' "$dir/Testing/Temporary/LastTest.log"
    done <"$dir/Testing/Temporary/LastTestsFailed.log" >>"$failures"
  fi
  return $rc
}
cmake --build "$BUILD" -j "$JOBS" 2>&1 | tee "$BUILD/build.log" || status=$?
built=$(date +%s)
echo "build: $((built - start)) s"
warnings=$(grep -c 'warning:' "$BUILD/build.log" || true)
if ((warnings)); then
  echo "build: $warnings warning lines:"
  grep 'warning:' "$BUILD/build.log" | sort -u
  status=1
elif ((fresh)); then
  echo "build: a clean build from an empty build folder printed no warning"
else
  echo "build: no warning (an incremental build; a clean build from an empty folder says so)"
fi
((status == 0)) || { echo "build failed"; exit $status; }

"$ROOT/scripts/aarch64-check.sh"
crossed=$(date +%s)
echo "aarch64 check: $((crossed - built)) s"

run_tests "$BUILD" "host tests" -j "$JOBS" --output-on-failure --timeout 300 || status=$?
tested=$(date +%s)
echo "tests: $((tested - crossed)) s"

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
if [[ "${SKIP_SANITIZERS:-0}" != 1 ]]; then
  ASAN_BUILD=${ASAN_BUILD:-$ROOT/build-asan}
  ((lean)) && rm -rf "$BUILD"
  # Line tables only (-g1): reports keep file and line; the tree is 40% smaller.
  cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVAN_SANITIZE=ON \
    -DORVAN_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build "$ASAN_BUILD" -j "$JOBS"
  run_tests "$ASAN_BUILD" "sanitizer tests" -j "$JOBS" --output-on-failure --timeout 600 || status=$?
  echo "sanitizer build and tests: $(( $(date +%s) - tested )) s"
fi
echo "wall time of the test command: $(( $(date +%s) - start )) s"
if [[ -s "$failures" ]]; then
  echo "=== failed tests (their whole output is above) ==="
  cat "$failures"
fi
exit $status
