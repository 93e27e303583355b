#!/usr/bin/env bash
# Instruction counts of the simulated system, which do not depend on the
# machine or its load: callgrind's count of instructions executed (Ir) for a
# cold boot of the firmware to "[ISP] CTRL READY" and for one host command
# round trip (bench/callgrind/callgrind_phases.cpp says what each piece does),
# and for one input of a fuzz target (isp_debug_fuzz's seed "tree-and-info"
# run from the booted board: bench/callgrind/callgrind_fuzz_input.cpp).
#
# Usage: bench/callgrind.sh [--benchmarks]
#   --benchmarks  afterwards builds the normal build and runs every benchmark
#                 of bench/, each in its own process, for their wall times
# Builds in build-fixed/ (FIXED_BUILD), the build linked above 4 GB that
# valgrind can run; the counts are those of a RelWithDebInfo build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FIXED=${FIXED_BUILD:-$ROOT/build-fixed}
JOBS=${JOBS:-$(nproc)}
benchmarks=0
for a in "$@"; do
  case "$a" in
    --benchmarks) benchmarks=1 ;;
    *) echo "usage: bench/callgrind.sh [--benchmarks]" >&2; exit 2 ;;
  esac
done

# The packages (valgrind among them) and the normal build's configuration.
source "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$FIXED" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVAN_FIXED_ADDRESS=ON >/dev/null
cmake --build "$FIXED" -j "$JOBS" --target callgrind_phases callgrind_fuzz_input >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The board maps the firmware's memory below 4 GB (RAM from 0x4000, the shared
# window and its alias up to 0x90E00000): valgrind keeps its own placements
# of libraries and heap above 4 GB. Symbols bound at load time keep the
# lazy binder out of the counts.
if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
       --callgrind-out-file="$work/callgrind.out" "$FIXED/bench/callgrind/callgrind_phases" \
       > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "callgrind: the run failed"
  exit 1
fi

# The fuzz input: its hand-over in the fuzzer's process and its run in the
# input's own process, which writes a file of its own (%p).
if ! FUZZ_CALLGRIND=1 LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
       --callgrind-out-file="$work/fuzz.%p" "$FIXED/bench/callgrind/callgrind_fuzz_input" \
       "$ROOT/tests/firmware/fuzz/corpus/isp_debug_fuzz/tree-and-info" >> "$work/stdout" 2> "$work/fuzz-stderr"; then
  cat "$work/fuzz-stderr"
  echo "callgrind: the fuzz input's run failed"
  exit 1
fi

dump() {   # the dump made under the given name
  local f
  for f in "$work"/callgrind.out.* "$work"/fuzz.*; do
    if grep -qx "desc: Trigger: Client Request: $1" "$f"; then echo "$f"; return; fi
  done
  echo "callgrind: no dump named $1" >&2
  exit 1
}
parts=(firmware kernel board "host model" "world render" "ISP model" "chip models" driver libraries)
sed 's/^/  /' "$work/stdout"
echo "callgrind instruction counts (Ir, $(valgrind --version), RelWithDebInfo), in all and by where the code lies:"
printf '  %-26s %10s' "" total; printf ' %10s' "${parts[@]}"; echo
for piece in boot command fuzz; do
  case $piece in
    boot) files=$(dump boot); label='boot to "CTRL READY"' ;;
    command) files=$(dump command); label='host command round trip' ;;
    fuzz) files="$(dump 'fuzz input') $(dump 'fuzz input server') $(dump 'fuzz input child')"; label='one fuzz input' ;;
  esac
  total=$(for f in $files; do sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f"; done | awk '{ n += $1 } END { print n + 0 }')
  printf '  %-26s %10s' "$label" "$total"
  for f in $files; do awk -f "$ROOT/bench/callgrind/parts.awk" "$f"; done |
    awk -F '\t' '{ n[$1] += $2 } END { for (p in n) printf "%s\t%d\n", p, n[p] }' > "$work/$piece.parts"
  for p in "${parts[@]}"; do
    printf ' %10s' "$(awk -F '\t' -v p="$p" '$1 == p { n = $2 } END { print n + 0 }' "$work/$piece.parts")"
  done
  echo
done

if ((benchmarks)); then
  # Each benchmark in a process of its own: the firmware keeps its state in
  # singletons, so one boot does not follow another within a process.
  cmake --build "$BUILD" -j "$JOBS" >/dev/null
  echo "wall times of the benchmarks (build/, each in its own process):"
  for b in $(find "$BUILD/bench" -name '*_bench' -type f -executable | sort); do
    echo "--- $(basename "$b")"
    while read -r name; do
      filter="^$(printf '%s' "$name" | sed 's/[][\\.^$*+?(){}|]/\\&/g')\$"
      "$b" --benchmark_filter="$filter" 2>/dev/null | grep -F -- "$name " || echo "$name: no result"
    done < <("$b" --benchmark_list_tests 2>/dev/null)
  done
fi
