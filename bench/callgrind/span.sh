# Sourced by the bench scripts that count the instructions of one marked span
# of a program (a callgrind client request named TRIGGER dumps it).
#
#   span_run TARGET TRIGGER [ARGS...]
# builds TARGET in BUILD, prints its native run, runs it again under callgrind
# and sets SPAN_FILE (the span's profile), SPAN_TOTAL (its Ir) and SPAN_OUT
# (what the callgrind run printed). The programs are linked to load above
# 4 GB, so the normal build runs them under valgrind.
#   span_frames TARGET
# span_run TARGET frames for a program that prints "frames: N at the host":
# sets SPAN_FRAMES to N (none is a failure) and prints the Ir a frame.
#   span_parts DIVISOR UNIT [SCHEME]
# prints the span's Ir by where the code lies (bench/callgrind/parts.awk,
# split by SCHEME when given), each divided by DIVISOR.
SPAN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${BUILD:-$SPAN_ROOT/build}
SPAN_WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-span.XXXXXX")
trap 'rm -rf "$SPAN_WORK"' EXIT

span_run() {
  local target=$1 trigger=$2
  shift 2
  cmake --build "$BUILD" -j "${JOBS:-4}" --target "$target" >/dev/null
  local program="$BUILD/bench/callgrind/$target"
  echo "native run:"
  "$program" "$@" | sed 's/^/  /'
  if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
         --callgrind-out-file="$SPAN_WORK/callgrind.out" "$program" "$@" > "$SPAN_WORK/stdout" 2> "$SPAN_WORK/stderr"; then
    cat "$SPAN_WORK/stdout" "$SPAN_WORK/stderr"
    echo "callgrind: the run failed"
    exit 1
  fi
  SPAN_FILE=$(grep -lx "desc: Trigger: Client Request: $trigger" "$SPAN_WORK"/callgrind.out.* | head -1)
  if [ -z "$SPAN_FILE" ]; then
    echo "callgrind: the run dumped no span named $trigger"
    exit 1
  fi
  SPAN_TOTAL=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$SPAN_FILE")
  SPAN_OUT="$SPAN_WORK/stdout"
  echo "under callgrind ($(valgrind --version), $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")):"
  sed 's/^/  /' "$SPAN_OUT"
}

span_frames() {
  span_run "$1" frames
  SPAN_FRAMES=$(sed -n 's/^frames: \([0-9]*\) at the host.*/\1/p' "$SPAN_OUT")
  if [ -z "$SPAN_FRAMES" ] || [ "$SPAN_FRAMES" -eq 0 ]; then
    echo "no frame reached the host under callgrind"
    exit 1
  fi
  echo "  $SPAN_TOTAL Ir for $SPAN_FRAMES frames: $((SPAN_TOTAL / SPAN_FRAMES)) Ir a frame"
}

span_parts() {
  local divisor=$1 unit=$2 scheme=${3:-}
  awk -v scheme="$scheme" -f "$SPAN_ROOT/bench/callgrind/parts.awk" "$SPAN_FILE" | while IFS=$'\t' read -r part n; do
    printf '    %-12s %12s %s\n' "$part" "$((n / divisor))" "$unit"
  done
}
