#!/usr/bin/env bash
# Runs one fuzz target of the booted board for a while:
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options ...]
# e.g. scripts/fuzz.sh isp_debug_fuzz 300. Targets: isp_controller_fuzz,
# isp_debug_fuzz, isp_buf_h2t_fuzz, isp_buf_t2h_fuzz, isp_sharedmalloc_fuzz,
# isp_io_t2h_fuzz, isp_ring_slot_fuzz, isp_boot_block_fuzz, isp_host_files_fuzz,
# isp_i2c_fuzz, isp_nvm_fuzz.
# Builds the clang sub-build first (JOBS jobs), starts from the target's seeds
# in tests/firmware/fuzz/corpus/TARGET and keeps what it finds in a work
# corpus under the build tree; a crash is written there as crash-<hash>
# (reproduce it with: FUZZ_BUILD/.../TARGET -rss_limit_mb=0 crash-<hash>).
#   scripts/fuzz.sh --build-only FUZZ_BUILD TARGET ...   (the build's own use)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
FUZZ_BUILD=${FUZZ_BUILD:-$BUILD/fuzz-build}
JOBS=${JOBS:-4}

build() {
  local dir=$1
  shift
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVAN_SANITIZE=ON -DORVAN_FUZZ_BUILD=ON >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS" --target "$@"
}

if [[ "${1:-}" == "--build-only" ]]; then
  shift
  dir=$1
  shift
  build "$dir" "$@" || echo "fuzz targets: the clang sub-build failed"
  exit 0
fi

TARGET=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options]}
SECONDS_TO_RUN=${2:-300}
shift $(( $# >= 2 ? 2 : 1 ))
[[ "${FUZZ_NO_BUILD:-0}" == 1 ]] || build "$FUZZ_BUILD" "$TARGET"
exe=$(find "$FUZZ_BUILD/tests" -name "$TARGET" -type f -perm -u+x | head -n 1)
[[ -z "$exe" ]] || exe=$(realpath "$exe")
[[ -n "$exe" ]] || { echo "$TARGET: not built in $FUZZ_BUILD" >&2; exit 1; }
work=${FUZZ_WORK:-$BUILD/fuzz-work}/$TARGET
# FUZZ_FRESH=1 (the tests' runs): start from the seeds alone.
[[ "${FUZZ_FRESH:-0}" == 1 ]] && rm -rf "$work"
mkdir -p "$work/corpus"
seeds=()
[[ -d "$ROOT/tests/firmware/fuzz/corpus/$TARGET" ]] && seeds=("$ROOT/tests/firmware/fuzz/corpus/$TARGET")
cd "$work"
# No memory-watching thread (-rss_limit_mb=0): the board's fork servers are
# forked from the fuzzer's process, and a second thread inside the allocator
# at that moment would leave its lock held in every input's process. The
# limit on one allocation still holds there (-malloc_limit_mb).
exec "$exe" -max_total_time="$SECONDS_TO_RUN" -len_control=0 -max_len=8192 -rss_limit_mb=0 -malloc_limit_mb=4096 -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "${seeds[@]}"
