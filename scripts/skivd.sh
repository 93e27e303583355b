#!/usr/bin/env bash
# Builds the pointer daemon and runs it on a recorded event stream:
# scripts/skivd.sh [STREAM] [skivd options]. STREAM is a shipped stream
# (mouse-glide-stop, trackpad-lift-recentre, hover-client-region) or a path;
# frames and frames.jsonl go to out/<stream name> unless --out is given.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/setup.sh"
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target skivd skiv-client
stream=${1:-mouse-glide-stop}
[[ $# -gt 0 ]] && shift
[[ -f "$stream" ]] || stream="$ROOT/skivd/streams/$stream.stream"
name=$(basename "$stream" .stream)
args=("$@")
[[ " ${args[*]-} " == *" --out "* ]] || args+=(--out "$ROOT/out/$name")
exec "$BUILD/skivd/skivd" --stream "$stream" "${args[@]}"
