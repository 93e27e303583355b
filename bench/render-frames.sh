#!/usr/bin/env bash
# The camera world's raw render of full-size frames (bench/world/render_bench.cpp):
# the wall time a frame of a native run, then callgrind's count of
# instructions (Ir) a frame for each scene. Last the face render: the faces
# scene against the same room without its faces (binned and full size, one
# worker), the faces' own cost a frame in wall time and in instructions.
#
# Usage: bench/render-frames.sh [FRAMES]   (3 by default; FACES_ONLY=1 the face render alone)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${1:-3}
cmake --build "$BUILD" -j "${JOBS:-4}" --target render_bench >/dev/null
program="$BUILD/bench/world/render_bench"

echo "native run:"
only=()
[[ ${FACES_ONLY:-0} == 0 ]] || only=(faces)
"$program" "$FRAMES" "${only[@]}" | sed 's/^/  /'

work=$(mktemp -d "${TMPDIR:-/tmp}/render-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/callgrind.out" \
       "$program" "$FRAMES" "${only[@]}" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi
echo "under callgrind ($(valgrind --version)):"
declare -A ir
for f in "$work"/callgrind.out.*; do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [[ -n "$name" ]] || continue
  total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
  ir[$name]=$((total / FRAMES))
  printf '  %-15s %12s Ir a frame\n' "$name" "${ir[$name]}"
done
for size in binned full; do
  faces=${ir[faces-$size]:-0} room=${ir[room-$size]:-0}
  ((faces > 0)) || continue
  awk -v s="$size" -v a="$faces" -v b="$room" 'BEGIN {
    printf "  face render, %s: %d Ir a frame (%.1f%% of the faces scene'"'"'s frame)\n", s, a - b, 100 * (a - b) / a }'
done
