#!/usr/bin/env bash
# Streaming speed through the host, cameras at 30 frames per second
# (bench/callgrind/stream_frames.cpp): virtual seconds per wall second for one
# and for four cameras, frames not kept and then every frame kept as PNG;
# then callgrind's count of instructions (Ir) of one camera's frames, in all,
# per frame and by where the code lies (firmware, kernel, board, host model,
# models, the driving program, libraries), and the firmware's share of the
# frame period (the wall time per frame times the firmware's share of the
# instructions, over 33.3 ms).
#
# Usage: bench/stream-frames.sh [SECONDS]   (10 virtual seconds by default; 2 under callgrind)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SECONDS_V=${1:-10}
cmake --build "$BUILD" -j "${JOBS:-4}" --target stream_frames >/dev/null
program="$BUILD/bench/callgrind/stream_frames"

echo "native runs:"
for cams in 1 4; do
  for keep in "" keep; do
    "$program" "$cams" "$SECONDS_V" $keep | grep -v '^frames:' | sed 's/^/  /' || echo "  ($cams cameras $keep: the run failed)"
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/stream-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
CG_SECONDS=2
if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
       --callgrind-out-file="$work/callgrind.out" "$program" 1 "$CG_SECONDS" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi
f=$(grep -lx "desc: Trigger: Client Request: frames" "$work"/callgrind.out.* | head -1)
total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
frames=$(sed -n 's/^frames: //p' "$work/stdout")
echo "under callgrind ($(valgrind --version), $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")):"
grep -v '^frames:' "$work/stdout" | sed 's/^/  /'
echo "  $total Ir for $frames frames: $((total / frames)) Ir per frame"
fw=0
while IFS=$'\t' read -r part n; do
  printf '    %-12s %12s Ir per frame\n' "$part" "$((n / frames))"
  [[ "$part" == firmware ]] && fw=$n
done < <(awk -f "$ROOT/bench/callgrind/parts.awk" "$f")
# The native wall time per frame of one camera, split by the firmware's share of the instructions.
native=$("$program" 1 "$SECONDS_V" | sed -n 's/^  \([0-9.]*\) us wall per frame.*/\1/p')
awk -v fw="$fw" -v total="$total" -v us="$native" 'BEGIN {
  share = fw / total; printf "  firmware: %.0f%% of the instructions; %.1f us of the %.1f us wall per frame: %.3f%% of a 33.3 ms frame period\n",
  100 * share, share * us, us, 100 * share * us / 33333.3 }'
