#!/usr/bin/env bash
# One readout switch's instructions: a streaming OV9762 switched to its
# binned low-light readout through the capture object, from the request until
# the switch machine is idle (bench/callgrind/context_switch.cpp; the span
# holds the frame loop of the frames it waits for). Prints the native run
# (virtual time, the switch's bus bytes against the vertical blank), then
# callgrind's count of instructions (Ir), in all and by where the code lies.
#
# Usage: bench/context-switch.sh
# The program is linked to load above 4 GB in every build, so the normal
# build (BUILD, default build/) runs it under valgrind.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" -j "${JOBS:-4}" --target context_switch >/dev/null
program="$BUILD/bench/callgrind/context_switch"

echo "native run:"
"$program" | sed 's/^/  /'

work=$(mktemp -d "${TMPDIR:-/tmp}/context-switch.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
       --callgrind-out-file="$work/callgrind.out" "$program" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi
f=$(grep -lx "desc: Trigger: Client Request: switch" "$work"/callgrind.out.* | head -1)
total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
echo "under callgrind ($(valgrind --version)):"
sed 's/^/  /' "$work/stdout"
echo "  $total Ir for the switch's span"
awk -f "$ROOT/bench/callgrind/parts.awk" "$f" | while IFS=$'\t' read -r part n; do
  printf '    %-12s %12s Ir\n' "$part" "$n"
done
