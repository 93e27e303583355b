#!/usr/bin/env bash
# Compiles (does not link) every firmware source for AArch64 bare metal, so
# that no host-only header or call creeps into firmware/, and checks that the
# firmware includes only freestanding-safe standard headers.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CXX=${AARCH64_CXX:-aarch64-linux-gnu-g++}
cd "$ROOT"
[[ -d firmware ]] || { echo "aarch64 check: no firmware yet"; exit 0; }

# Standard headers the firmware may use: language support, freestanding
# utilities and the maths library; nothing of an operating system.
allowed='^(cstdint|stdint\.h|cstddef|stddef\.h|cstdarg|stdarg\.h|climits|limits\.h|cstring|string\.h|new|type_traits|utility|limits|initializer_list|atomic|cmath|math\.h|cfloat|float\.h|algorithm|array|bit|concepts|compare|cstdbool|stdbool\.h|cstdlib|stdlib\.h|cinttypes|inttypes\.h|cassert|assert\.h|cwchar|ctype\.h|cctype)$'
# Angle-bracket includes that resolve inside the firmware or the platform
# interface folders are the firmware's own or its platform interfaces.
incdirs=(firmware platform/rtxc/include platform/board/include)
bad=""
for h in $(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]+>' firmware \
             --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.c' --include='*.S' \
           | sed -E 's/.*<([^>]+)>.*/\1/' | sort -u); do
  [[ "$h" =~ $allowed ]] && continue
  found=0
  for d in "${incdirs[@]}"; do [[ -f "$d/$h" ]] && found=1; done
  ((found)) || bad+="$h"$'\n'
done
bad=${bad%$'\n'}
if [[ -n "$bad" ]]; then
  echo "aarch64 check: firmware includes headers that are not freestanding-safe:"
  echo "$bad" | sed 's/^/  /'
  for h in $bad; do grep -rnE "#[[:space:]]*include[[:space:]]*<$h>" firmware | head -n 3 | sed 's/^/    /'; done
  exit 1
fi

mapfile -t sources < <(find firmware \( -name '*.cpp' -o -name '*.S' -o -name '*.c' \) | sort)
((${#sources[@]})) || { echo "aarch64 check: no firmware sources yet"; exit 0; }
flags=(-std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
       -Wall
       -Ifirmware -Iplatform/rtxc/include -Iplatform/board/include -DLUMO_TARGET=1)
export CXX
compile() {
  local src=$1; shift
  case "$src" in
    *.S) "$CXX" -x assembler-with-cpp -c "$src" -o /dev/null -Ifirmware -DLUMO_TARGET=1 ;;
    *)   "$CXX" "$@" -c "$src" -o /dev/null ;;
  esac || { echo "aarch64 check: $src failed"; return 1; }
}
export -f compile
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} bash -c 'compile "$@"' _ {} "${flags[@]}"
echo "aarch64 check: ${#sources[@]} firmware sources compile for AArch64"
