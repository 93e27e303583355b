#!/usr/bin/env bash
# Builds the diagnostics host stand-in and prints the full report of a described
# device: scripts/tallysheet.sh [DEVICE] [tallysheet options]. DEVICE is a
# shipped device (tallyphone-pro, tallypad-lite) or a path to a description.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Standard output carries only the report: set-up and build lines go to standard error.
PACKAGE_LISTS=${PACKAGE_LISTS:-sim}
source "$ROOT/scripts/setup.sh" >&2
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target tallysheet >&2
device=${1:-tallyphone-pro}
[[ $# -gt 0 ]] && shift
exec "$BUILD/tools/tallysheet/tallysheet" --device "$device" "$@"
