#!/usr/bin/env bash
# Streaming speed through the host, cameras at 30 frames per second
# (bench/callgrind/stream_frames.cpp): virtual seconds per wall second for one
# and for four cameras, in the sensor's full-size (3264 x 2456) and binned
# (1632 x 924) configurations, frames not kept and then every frame kept as
# PNG; the same with the models on one worker; the speed-up of eight workers
# against one (four full-size cameras, one after the other in the same run);
# then callgrind's count of instructions (Ir) of the frames, in all, per frame,
# per raw pixel of the render and the ISP model together, and by where the
# code lies (firmware, kernel, board, host model, world render, ISP model,
# chip models, the driving program, libraries), beside the native wall time
# per frame, the functions that take the most, and the firmware's share of the
# frame period (the wall time per frame times the firmware's share of the
# instructions, over 33.3 ms). Native runs print the processor time a frame on
# the board's thread and on all threads beside the wall time, the load average
# at their start, the peak resident memory beside the board's shared memory
# (the host's buffers), and the workers' own figures ("pool:"): processor
# time inside pieces of work against outside them, the board thread's wall
# time blocked on the workers, splits, parts and wake-ups. Last, the face path (the faces scene with
# face detection on, one and four cameras): the engine filter, the detector,
# the engine drivers, the kit and the face-detection engine's model split
# into its PRE, TME and NORM stages, instructions per frame with their share
# of the wall time beside; for each stage also its runs, its instructions a
# run and the wall time the model's stage timers measured in the native run
# of the same arguments, a run and a frame; and the face render's own wall
# time a frame (the world's render of the faces scene against the same room
# without its faces at the binned size, bench/world/render_bench).
#
# Usage: bench/stream-frames.sh [SECONDS]   (5 virtual seconds by default; 1 under callgrind;
#        NATIVE=0 skips the native runs; FACES_ONLY=1 runs the face path alone;
#        BUILD=dir another build's program;
#        CPUS=list pins the native runs to those processors, as taskset -c takes them,
#        so that two builds measured one after the other share the same ones)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SECONDS_V=${1:-5}
# (BUILD_FIRST=0: the program as it stands, its build left alone)
[[ ${BUILD_FIRST:-1} == 0 ]] || cmake --build "$BUILD" -j "${JOBS:-4}" --target stream_frames >/dev/null
program="$BUILD/bench/callgrind/stream_frames"
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

# One line a run: its "stream:" figures and the wall time per frame.
run() {
  local out
  if out=$("${pin[@]}" "$program" "$@" 2>/dev/null); then
    printf '%s\n' "$out" | grep -E '^stream:|us wall per frame|workers?; load|pool:' | sed 's/^ */  /'
  else
    echo "  ($* : the run failed: $(printf '%s\n' "$out" | grep -m1 'stopped\|failed' || true))"
  fi
}

if [[ ${NATIVE:-1} != 0 && ${FACES_ONLY:-0} == 0 ]]; then  # NATIVE=0: the callgrind part alone
echo "native runs ($(nproc) processors${CPUS:+, pinned to $CPUS}; the models on as many workers):"
for size in binned ""; do
  for cams in 1 4; do
    for keep in "" keep; do
      run "$cams" "$SECONDS_V" $size $keep pool
    done
  done
done
echo "native runs, the models on one worker:"
for size in binned ""; do
  for cams in 1 4; do run "$cams" "$SECONDS_V" $size threads=1 pool; done
done
# Virtual seconds per wall second of a run.
speed() { "${pin[@]}" "$program" "$@" 2>/dev/null | sed -n 's/.*: \([0-9.]*\) virtual seconds per wall second/\1/p'; }
echo "speed-up of 8 workers against 1 (4 cameras, full size, $SECONDS_V virtual s each):"
eight=$(speed 4 "$SECONDS_V" threads=8); one=$(speed 4 "$SECONDS_V" threads=1)
awk -v a="$eight" -v b="$one" 'BEGIN { if (b > 0) printf "  8 workers %.3f, 1 worker %.3f virtual s per wall s: %.2f times as fast\n", a, b, a / b
                                       else print "  (a run failed)" }'
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/stream-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
CG_SECONDS=1
# Runs the program under callgrind with the arguments after the label, counting
# from the frames trigger on: sets `f` to that output, `total` to its
# instructions and `frames` to the frames the run reports, or says why and
# leaves `frames` at 0.
callgrind_frames() {
  local label=$1
  shift
  frames=0
  rm -f "$work"/callgrind.out*
  if ! LD_BIND_NOW=1 valgrind --tool=callgrind --aspace-minaddr=0x100000000 --collect-atstart=no \
         --callgrind-out-file="$work/callgrind.out" "$program" "$@" \
         > "$work/stdout" 2> "$work/stderr"; then
    echo "  $label: the run failed"
    return 0
  fi
  f=$(grep -lx "desc: Trigger: Client Request: frames" "$work"/callgrind.out.* | head -1)
  total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
  frames=$(sed -n 's/^frames: //p' "$work/stdout")
  ((frames > 0)) || echo "  $label: no frames"
}
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")
echo "under callgrind ($(valgrind --version), ${type:-RelWithDebInfo}, $CG_SECONDS virtual s, models on one worker):"
for args in "1 binned" "4 binned" "1"; do
  [[ ${FACES_ONLY:-0} == 0 ]] || break
  read -r cams size <<< "$args"
  label="$cams camera$([[ $cams == 1 ]] || echo s), ${size:-full size}"
  callgrind_frames "$label" "$cams" "$CG_SECONDS" $size threads=1
  ((frames > 0)) || continue
  # The native wall time per frame of the same run, on one worker and on all.
  one=$("${pin[@]}" "$program" "$cams" "$SECONDS_V" $size threads=1 | sed -n 's/^  \([0-9.]*\) us wall per frame.*/\1/p')
  pool=$("${pin[@]}" "$program" "$cams" "$SECONDS_V" $size | sed -n 's/^  \([0-9.]*\) us wall per frame.*/\1/p')
  echo "  $label: $total Ir for $frames frames: $((total / frames)) Ir per frame; native ${one} us wall per frame on one worker, ${pool} us on all"
  fw=0 models=0
  while IFS=$'\t' read -r part n; do
    printf '    %-12s %12s Ir per frame (%4.1f%%)\n' "$part" "$((n / frames))" "$(awk -v n="$n" -v t="$total" 'BEGIN { print 100 * n / t }')"
    [[ "$part" == firmware ]] && fw=$n
    [[ "$part" == "world render" || "$part" == "ISP model" ]] && models=$((models + n))
  done < <(awk -f "$ROOT/bench/callgrind/parts.awk" "$f" | sort -t $'\t' -k2,2nr)
  pixels=$(sed -n 's/^  raw pixels per frame: //p' "$work/stdout")
  [[ -n "$pixels" ]] && awk -v m="$models" -v f="$frames" -v p="$pixels" 'BEGIN {
    printf "    render and ISP model: %.1f Ir per raw pixel (%d raw pixels a frame)\n", m / f / p, p }' 
  # The functions that take the most, by their own instructions.
  echo "    the most costly functions (own Ir per frame):"
  # (Every stage reads its input whole: one cut short by head would end the script under pipefail.)
  # A share of a split (a lambda run through std::function) is named by the function it lies in.
  callgrind_annotate --threshold=100 "$f" 2>/dev/null > "$work/annotation" || true
  sed -n '/file:function/,$p' "$work/annotation" | grep -E '^ *[0-9,]+ ' | awk 'NR <= 10' |
    awk -v frames="$frames" '{ n = $1; gsub(",", "", n); $1 = ""; $2 = ""; sub(/^ +/, "");
      gsub(/\(anonymous namespace\)::/, ""); sub(/^[^:]*:/, ""); share = "";
      if ($0 ~ /^std::_Function_handler</) { sub(/^[^)]*\), /, ""); share = " (a share of its split)" }
      sub(/\(.*$/, ""); printf "      %12d  %s%s\n", n / frames, $0, share }'
  awk -v fw="$fw" -v total="$total" -v us="$one" 'BEGIN {
    share = fw / total; printf "    firmware: %.1f%% of the instructions; %.1f us of the %.1f us wall per frame (one thread): %.3f%% of a 33.3 ms frame period\n",
    100 * share, share * us, us, 100 * share * us / 33333.3 }'
done

# The face path: the faces scene (three still faces) with the host's face
# detection on every channel, one and four cameras binned: the instructions
# a frame (a camera's frame) of the engine filter, the detector, the engine
# drivers, the detection kit and the face-detection engine's model (PRE,
# TME, NORM, each stage on its own), each beside its share of the native
# wall time per frame (the wall time per frame, one worker, times its share
# of the instructions). Each engine stage then has a line of its own: its
# runs in the callgrind span and its instructions a run, beside the wall
# time the model's stage timers took over the native run (SECONDS virtual
# seconds, one worker), a run and a camera frame.
echo "face path under callgrind (the faces scene, face detection on every channel, $CG_SECONDS virtual s, models on one worker):"
for cams in 1 4; do
  label="$cams camera$([[ $cams == 1 ]] || echo s), binned"
  callgrind_frames "$label" "$cams" "$CG_SECONDS" binned faces threads=1
  ((frames > 0)) || continue
  "${pin[@]}" "$program" "$cams" "$SECONDS_V" binned faces threads=1 > "$work/native" 2>/dev/null || true
  one=$(sed -n 's/^  \([0-9.]*\) us wall per frame.*/\1/p' "$work/native")
  nativeFrames=$(sed -n 's/^frames: //p' "$work/native")
  echo "  $label: $frames frames, $(sed -n 's/^  face results: //p' "$work/stdout"); $((total / frames)) Ir per frame in all, native ${one} us wall per frame:"
  awk -v scheme=faces -f "$ROOT/bench/callgrind/parts.awk" "$f" > "$work/parts"
  grep -v '^rest' "$work/parts" | sort -t $'\t' -k2,2nr |
    awk -F '\t' -v frames="$frames" -v total="$total" -v us="$one" '{
      printf "    %-23s %10d Ir per frame  %8.1f us of the wall (its share)\n", $1, $2 / frames, us * $2 / total
      if ($1 ~ /^engine model/) model += $2 }
    END { printf "    %-23s %10d Ir per frame  %8.1f us of the wall (its share)\n", "engine model in all", model / frames,
      us * model / total }'
  echo "    the engine's stages (runs and Ir a run under callgrind; the stage timers' wall time in the native run of ${nativeFrames:-0} frames):"
  for stage in PRE TME NORM; do
    ir=$(awk -F '\t' -v p="engine model: $stage" '$1 == p { print $2 }' "$work/parts")
    runs=$(sed -n "s/^  engine $stage: \([0-9]*\) runs.*/\1/p" "$work/stdout")
    read -r nruns nus < <(sed -n "s/^  engine $stage: \([0-9]*\) runs, \([0-9.]*\) us wall.*/\1 \2/p" "$work/native") || true
    awk -v st="$stage" -v ir="${ir:-0}" -v runs="${runs:-0}" -v frames="$frames" -v nruns="${nruns:-0}" -v nus="${nus:-0}" \
        -v nframes="${nativeFrames:-0}" 'BEGIN {
      printf "      %-4s %5d runs, %10d Ir a run, %10d Ir per frame; native %5d runs, %8.1f us a run, %8.1f us per frame\n",
        st, runs, (runs > 0 ? ir / runs : 0), ir / frames, nruns, (nruns > 0 ? nus / nruns : 0), (nframes > 0 ? nus / nframes : 0) }'
  done
done
# The face render a frame: the world's raw render of the faces scene against
# the room without its faces, the binned size these streams use, one worker.
if [[ ${BUILD_FIRST:-1} != 0 ]]; then cmake --build "$BUILD" -j "${JOBS:-4}" --target render_bench >/dev/null; fi
if [[ -x "$BUILD/bench/world/render_bench" ]]; then
  "${pin[@]}" "$BUILD/bench/world/render_bench" 10 faces | grep 'binned' | sed 's/^/  /'
fi
