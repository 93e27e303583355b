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
# ORVAN_WERROR=ON (the test command sets it) makes compiler warnings errors;
# unset, the build tree keeps what it was configured with.
werror=()
[[ -n "${ORVAN_WERROR:-}" ]] && werror=(-DORVAN_WERROR="$ORVAN_WERROR")
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${werror[@]}" >/dev/null
