#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures the build
# tree. Sourced by sim.sh and test.sh. PACKAGE_LISTS names the lists of
# scripts/packages-<name>.txt to install: "sim test" (everything) unless the
# caller sets it (sim.sh: "sim", what the programs need).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}

missing=()
for list in ${PACKAGE_LISTS:-sim test}; do
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$ROOT/scripts/packages-$list.txt"
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Both README commands configure alike (compiler warnings are errors), so the
# second reuses what the first built; ORVAN_WERROR=OFF turns that off.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DORVAN_WERROR="${ORVAN_WERROR:-ON}" >/dev/null

# build_quietly LOG TARGET...: builds the targets with the build's lines in LOG,
# showing only its progress on standard error (the step count, one line that
# updates on a terminal, a line every 10 s otherwise); on failure the log is
# shown.
build_quietly() {
  local log=$1; shift
  local targets=() t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" "${targets[@]}" >"$log" 2>&1 &
  local pid=$! shown="" step last=0 now
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -n 1)
    [[ -z "$step" || "$step" == "$shown" ]] && continue
    now=$(date +%s)
    if [[ -t 2 ]]; then
      printf '\rbuilding %s' "$step" >&2
    elif ((now - last >= 10)); then
      echo "building $step" >&2; last=$now
    else
      continue
    fi
    shown=$step
  done
  local rc=0
  wait "$pid" || rc=$?
  [[ -n "$shown" && -t 2 ]] && printf '\r\033[K' >&2
  if ((rc)); then
    cat "$log" >&2
    echo "the build failed (log: $log)" >&2
  fi
  return $rc
}
