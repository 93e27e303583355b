#!/usr/bin/env bash
# The camera world's raw render of full-size frames (bench/world/render_bench.cpp):
# the wall time a frame of a native run, then callgrind's count of
# instructions (Ir) a frame for each scene.
#
# Usage: bench/render-frames.sh [FRAMES]   (3 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${1:-3}
cmake --build "$BUILD" -j "${JOBS:-4}" --target render_bench >/dev/null
program="$BUILD/bench/world/render_bench"

echo "native run:"
"$program" "$FRAMES" | sed 's/^/  /'

work=$(mktemp -d "${TMPDIR:-/tmp}/render-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/callgrind.out" \
       "$program" "$FRAMES" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi
echo "under callgrind ($(valgrind --version)):"
for f in "$work"/callgrind.out.*; do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [[ -n "$name" ]] || continue
  total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
  printf '  %-15s %12s Ir a frame\n' "$name" "$((total / FRAMES))"
done
