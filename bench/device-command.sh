#!/usr/bin/env bash
# One device channel command's instructions: the sensor temperature query on
# a set-up camera, host model to sensor register and back
# (bench/callgrind/device_command.cpp). Prints the native run, then
# callgrind's count of instructions (Ir) of the one round trip, in all and by
# where the code lies (firmware, kernel, board, host model, the driving
# program, libraries).
#
# Usage: bench/device-command.sh
# The program is linked to load above 4 GB in every build, so the normal
# build (BUILD, default build/) runs it under valgrind.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" -j "${JOBS:-4}" --target device_command >/dev/null
program="$BUILD/bench/callgrind/device_command"

echo "native run:"
"$program" | sed 's/^/  /'

work=$(mktemp -d "${TMPDIR:-/tmp}/device-command.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
       --callgrind-out-file="$work/callgrind.out" "$program" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi
f=$(grep -lx "desc: Trigger: Client Request: getter" "$work"/callgrind.out.* | head -1)
total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
echo "under callgrind ($(valgrind --version)):"
sed 's/^/  /' "$work/stdout"
echo "  $total Ir for one round trip"
awk -f "$ROOT/bench/callgrind/parts.awk" "$f" | while IFS=$'\t' read -r part n; do
  printf '    %-12s %12s Ir\n' "$part" "$n"
done
