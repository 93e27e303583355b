#!/usr/bin/env bash
# Builds the pointer daemon and runs it on a recorded event stream:
# scripts/skivd.sh [STREAM] [skivd options]. STREAM is a shipped stream
# (hover-client-region, the default, mouse-glide-stop, trackpad-lift-recentre)
# or a path; frames and frames.jsonl go to out/<stream name> unless --out is
# given. A stream that names hover regions runs with the daemon's demo client
# setting them, unless --no-demo-client is given (then a client process sets
# them: see the README). Build lines go to standard error.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGE_LISTS=${PACKAGE_LISTS:-sim}
source "$ROOT/scripts/setup.sh" >&2
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target skivd skiv-client >&2
stream=${1:-hover-client-region}
[[ $# -gt 0 ]] && shift
[[ -f "$stream" ]] || stream="$ROOT/skivd/streams/$stream.stream"
name=$(basename "$stream" .stream)
args=("$@")
[[ " ${args[*]-} " == *" --out "* ]] || args+=(--out "$ROOT/out/$name")
if [[ " ${args[*]-} " != *" --demo-client "* && " ${args[*]-} " != *" --no-demo-client "* ]] &&
   [[ -f "$stream" ]] && grep -Eq '^[[:space:]]*[0-9.]+[[:space:]]+(region|clear-region)([[:space:]]|$)' "$stream"; then
  args+=(--demo-client)
fi
exec "$BUILD/skivd/skivd" --stream "$stream" "${args[@]}"
