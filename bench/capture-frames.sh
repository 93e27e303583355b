#!/usr/bin/env bash
# Firmware time per frame in capture: one camera streaming at 30 frames per
# second through the capture object on the simulated board, frames not kept,
# the interface's DMA cut to 64 x 48 (bench/callgrind/capture_frames.cpp).
# Prints the wall time per frame of a native run, then callgrind's count of
# instructions (Ir) of the same frames, in all, per frame and by where the
# code lies (firmware, kernel, board, host model, the driving program,
# libraries).
#
# Usage: bench/capture-frames.sh [FRAMES]   (1000 by default)
# The program is linked to load above 4 GB in every build, so the normal
# build (BUILD, default build/) runs it under valgrind.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FRAMES=${1:-1000}
cmake --build "$BUILD" -j "${JOBS:-4}" --target capture_frames >/dev/null
program="$BUILD/bench/callgrind/capture_frames"

echo "native run:"
"$program" "$FRAMES" | sed 's/^/  /'

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
       --callgrind-out-file="$work/callgrind.out" "$program" "$FRAMES" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi
f=$(grep -lx "desc: Trigger: Client Request: frames" "$work"/callgrind.out.* | head -1)
total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
echo "under callgrind ($(valgrind --version), $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")):"
sed 's/^/  /' "$work/stdout"
echo "  $total Ir for $FRAMES frames: $((total / FRAMES)) Ir per frame"
awk -f "$ROOT/bench/callgrind/parts.awk" "$f" | while IFS=$'\t' read -r part n; do
  printf '    %-12s %12s Ir per frame\n' "$part" "$((n / FRAMES))"
done
