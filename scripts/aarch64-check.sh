#!/usr/bin/env bash
# Builds the firmware for AArch64 bare metal, so that no host-only header, call
# or symbol creeps into firmware/:
#  - every source compiles with no C or C++ library header reachable
#    (-nostdinc -nostdinc++): only the firmware's own headers, the platform
#    interfaces (rtxcapi.h, board/board.h, the face-detection kit's
#    nhfd_abi.h), the compiler's freestanding headers and
#    platform/freestanding/include;
#  - every object is linked into one static image with no C library: the
#    kernel services, board calls and C-library memory, string and math
#    functions that the platform interfaces declare and the compiler's support library
#    are all it may need; any other undefined symbol fails the link (a C++
#    run-time hook the firmware needs, it defines itself for the target, as it
#    does operator new and __stack_chk_fail).
#
# Usage: scripts/aarch64-check.sh [EXTRA_SOURCE...]
#   Extra sources are checked as firmware sources together with firmware/
#   (the check's own test uses this).
# Environment: AARCH64_CXX, AARCH64_CC, AARCH64_LD name the cross tools;
# AARCH64_EXTRA_ONLY=1 checks the extra sources alone, without compiling
# firmware/ again (the check's own test; the plain run checks the firmware);
# AARCH64_IMAGE, when set, is where the linked image is kept (to look at it);
# JOBS, the compiles run at once (default: the processor count).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CXX=${AARCH64_CXX:-aarch64-linux-gnu-g++}
CC=${AARCH64_CC:-aarch64-linux-gnu-gcc}
LD=${AARCH64_LD:-aarch64-linux-gnu-ld}

extras=()
for f in "$@"; do
  [[ -f "$f" ]] || { echo "aarch64 check: no such source: $f" >&2; exit 2; }
  extras+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
done
cd "$ROOT"
[[ -d firmware ]] || { echo "aarch64 check: no firmware yet"; exit 0; }
sources=()
if [[ "${AARCH64_EXTRA_ONLY:-0}" == 1 ]]; then
  ((${#extras[@]})) || { echo "aarch64 check: AARCH64_EXTRA_ONLY=1 needs a source to check" >&2; exit 2; }
else
  mapfile -t sources < <(find firmware \( -name '*.cpp' -o -name '*.S' -o -name '*.c' \) | sort)
  # The platform libraries linked into the image (freestanding code, built
  # with their own headers too: the face-detection kit).
  mapfile -t -O "${#sources[@]}" sources < <(find platform/nhfd -name '*.cpp' | sort)
fi
sources+=("${extras[@]}")
((${#sources[@]})) || { echo "aarch64 check: no firmware sources yet"; exit 0; }

# An include by absolute path would reach past the include set.
if abs=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/' "${sources[@]}" \
           $(find firmware -name '*.h' -o -name '*.hpp')); then
  echo "$abs"
  echo "aarch64 check: failed: firmware includes headers by absolute path"
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/aarch64-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The compiler's own headers that need no library behind them; its other
# headers (unwind, OpenMP, sanitizer interfaces) stay out of reach.
gccinc=$("$CC" -print-file-name=include)
mkdir -p "$work/include"
for h in stddef.h stdint.h stdint-gcc.h stdarg.h float.h stdbool.h iso646.h; do
  ln -s "$gccinc/$h" "$work/include/$h"
done

incs=(-Ifirmware -Iplatform/rtxc/include -Iplatform/board/include -Iplatform/nhfd/api
      -isystem platform/freestanding/include -isystem "$work/include")
# Bare metal: no host headers, no operating-system macros, no atomics helpers
# that ask the kernel for the processor's features, no stack protector.
target=(-nostdinc -ffreestanding -DLUMO_TARGET=1 -U__linux__ -U__linux -U__gnu_linux__ -Ulinux
        -U__unix__ -U__unix -Uunix -mno-outline-atomics -fno-stack-protector -fno-pie)
cxxflags=(-std=c++20 -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics -fmerge-constants -Wall
          "${target[@]}" "${incs[@]}")
asflags=(-x assembler-with-cpp "${target[@]}" -Ifirmware)

# Objects mirror the source paths, so that link errors name the sources. The
# flags reach the parallel workers through files (arrays do not cross).
objdir=$work/obj
printf '%s\n' "${cxxflags[@]}" > "$work/cxxflags"
printf '%s\n' "${asflags[@]}" > "$work/asflags"
compile() {
  local src=$1 obj="$objdir/${1#/}.o" flags
  mkdir -p "$(dirname "$obj")"
  case "$src" in
    *.S) mapfile -t flags < "$work/asflags" ;;
    *)   mapfile -t flags < "$work/cxxflags" ;;
  esac
  case "$src" in
    platform/nhfd/*) flags+=(-Iplatform/nhfd/include) ;;
  esac
  "$CXX" "${flags[@]}" -c "$src" -o "$obj" ||
    { echo "aarch64 check: $src does not compile for bare metal" >&2; return 1; }
}
export -f compile
export CXX work objdir
if ! printf '%s\n' "${sources[@]}" | xargs -P "${JOBS:-$(nproc)}" -I{} bash -c 'compile "$1"' _ {}; then
  echo "aarch64 check: failed: firmware sources must compile without the host's headers"
  exit 1
fi

# What the platform interfaces declare: every external function and variable
# of the kernel and board headers and of the C-library subset, as the
# compiler reads them for the target.
printf '#include <rtxcapi.h>\n#include <board/board.h>\n#include <string.h>\n#include <math.h>\n' > "$work/iface.c"
"$CC" -x c -fsyntax-only "${target[@]}" "${incs[@]}" -aux-info "$work/iface.aux" "$work/iface.c"
mapfile -t platform_funcs < <(
  grep -E "^/\* ($ROOT/)?platform/(rtxc/include|board/include|freestanding/include)/[^:]+:[0-9]+:NC \*/ extern " \
       "$work/iface.aux" |
  sed -E 's|^/\*[^*]*\*/ extern ||; s| \(.*||; s|.*[ *]||' | sort -u)
mapfile -t platform_data < <(
  "$CC" -x c -E -P "${target[@]}" "${incs[@]}" "$work/iface.c" | tr '\n' ' ' | tr ';' '\n' |
  sed -nE 's/^[[:space:]]*extern[[:space:]]+[^(){}=]*[[:space:]*]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/p' | sort -u)
((${#platform_funcs[@]})) || { echo "aarch64 check: no platform interface functions found"; exit 1; }
# The platform's side of the link: a weak stand-in for each of those, so that
# the firmware's own definitions win and anything else stays undefined.
{
  echo "    .text"
  for s in "${platform_funcs[@]}"; do
    printf '    .weak %s\n    .type %s, %%function\n%s:\n    ret\n' "$s" "$s" "$s"
  done
  echo "    .data"
  for s in "${platform_data[@]}"; do printf '    .weak %s\n%s:\n    .quad 0\n' "$s" "$s"; done
  echo '    .section .note.GNU-stack, "", %progbits'
} > "$work/platform.S"
"$CXX" -x assembler -c "$work/platform.S" -o "$work/platform.o"

mapfile -t objects < <(find "$objdir" -name '*.o' | sort)
libgcc=$("$CC" -print-libgcc-file-name)
if ! "$LD" -static -nostdlib -T firmware/lumo/lumo64.ld -z noexecstack --no-warn-rwx-segments \
       -o "$work/vunoisp.elf" "${objects[@]}" "$work/platform.o" "$libgcc" 2> "$work/link.log"; then
  sed -E "s|$objdir/firmware/|firmware/|g; s|$objdir/|/|g; s#\.(cpp|c|S)\.o#.\1#g" "$work/link.log" | grep -v "^$LD: final link failed" || true
  mapfile -t missing < <(grep -oE "undefined reference to \`[^']+'" "$work/link.log" |
                         sed -E "s/undefined reference to \`(.*)'/\1/" | sort -u)
  if ((${#missing[@]})); then
    echo "aarch64 check: failed: the firmware needs symbols outside the platform interfaces:"
    printf '  %s\n' "${missing[@]}"
  else
    echo "aarch64 check: failed: the firmware objects do not link"
  fi
  exit 1
fi
if [[ -n "${AARCH64_IMAGE:-}" ]]; then cp "$work/vunoisp.elf" "$AARCH64_IMAGE"; fi
echo "aarch64 check: ${#sources[@]} firmware sources compile and link for AArch64 bare metal" \
     "(platform interfaces: ${#platform_funcs[@]} functions, ${#platform_data[@]} variables)"
