#!/usr/bin/env bash
# Callgrind instruction counts (Ir) of one synchronous update of each camera
# pair's capture wrapper per master frame (bench/dualmatch/dual_update_phases):
# only the instructions inside the back pair's SyncProcessFrame and the front
# pair's FSMMasterSyncProcessFrame (with all they call) are counted, over the
# measured frames, and divided by the updates the program ran. The C
# library's string functions are kept off "rep stos"/"rep movs" (valgrind
# counts each repetition of those as an instruction, a byte each): the
# update clears two 8,944-byte exposure records.
# Usage: bench/dualmatch/callgrind-dualupdate.sh [BUILD_DIR] [PHASE...]
#   (default: build; phases ratio1 ratio2 lock follow none front)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
shift || true
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(ratio1 ratio2 lock follow none front)
cmake --build "$BUILD" -j "${JOBS:-3}" --target dual_update_phases >/dev/null
program="$BUILD/bench/dualmatch/dual_update_phases"
work=$(mktemp -d "${TMPDIR:-/tmp}/dualupdate.XXXXXX")
trap 'rm -rf "$work"' EXIT
for phase in "${phases[@]}"; do
  if ! GLIBC_TUNABLES=glibc.cpu.x86_rep_stosb_threshold=0x10000000:glibc.cpu.x86_rep_movsb_threshold=0x10000000 \
       LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
         --toggle-collect='CImageCaptureVunoDualPrime::SyncProcessFrame*' \
         --toggle-collect='CImageCaptureVunoDualFront::FSMMasterSyncProcessFrame*' \
         --callgrind-out-file="$work/$phase.out" "$program" "$phase" >"$work/$phase.txt" 2>"$work/$phase.err"; then
    cat "$work/$phase.txt" "$work/$phase.err"
    echo "callgrind: the $phase run failed"
    exit 1
  fi
  file=$(grep -lx "desc: Trigger: Client Request: updates" "$work/$phase.out"* | head -1)
  total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$file")
  line=$(grep -E "^$phase: [0-9]+ updates" "$work/$phase.txt")
  updates=$(echo "$line" | awk '{print $2}')
  printf '%-8s %10s Ir a update (%s Ir over %s)   %s\n' "$phase" "$((total / updates))" "$total" "$updates" "$line"
done
