#!/usr/bin/env bash
# The AArch64 check refuses a firmware source that reaches for the host: runs
# scripts/aarch64-check.sh with one extra source (written to a temporary
# folder) and expects the outcome and message of the named case.
#   check_test.sh CASE    (cases below; exit 77 when no cross compiler is installed)
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
command -v "${AARCH64_CXX:-aarch64-linux-gnu-g++}" >/dev/null || { echo "no AArch64 cross compiler"; exit 77; }

case_name=${1:?case}
work=$(mktemp -d "${TMPDIR:-/tmp}/aarch64-check-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/extra.cpp

# expect: "pass", or the text the failing check must print.
case "$case_name" in
  platform_only)   # what the platform offers is enough
    expect=pass
    cat > "$src" <<'SRC'
#include <string.h>
#include <cstdint>
#include <new>
#include <rtxcapi.h>
#include <board/board.h>
extern "C" int extra_uses_platform(void* d, const void* s, size_t n) {
  memcpy(d, s, n);
  static uint64_t slot[2];
  new (slot) uint64_t(n);
  return KS_signal(1) + board_in_shared_window(uintptr_t(d), n) + int(strlen(static_cast<const char*>(s)));
}
SRC
    ;;
  quoted_thread)   # a quoted include of a C++ library header
    expect="does not compile for bare metal"
    printf '#include "thread"\nvoid extra_quoted_thread() {}\n' > "$src" ;;
  angle_stdio)     # a C library header beyond the memory and string functions
    expect="does not compile for bare metal"
    printf '#include <stdio.h>\nvoid extra_angle_stdio() {}\n' > "$src" ;;
  host_type_traits) # the cross compiler's C++ library is out of reach as well
    expect="does not compile for bare metal"
    printf '#include <type_traits>\nstatic_assert(std::is_same_v<int, int>);\n' > "$src" ;;
  printf_call)     # a C library call declared by hand
    expect="outside the platform interfaces:
  printf"
    printf 'extern "C" int printf(const char*, ...);\nvoid extra_printf() { printf("x"); }\n' > "$src" ;;
  system_call)     # an operating-system service
    expect="outside the platform interfaces:
  usleep"
    printf 'extern "C" int usleep(unsigned);\nvoid extra_sleep() { usleep(1); }\n' > "$src" ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac

# The extra source alone: the firmware itself is checked by the plain run.
out=$(AARCH64_EXTRA_ONLY=1 "$ROOT/scripts/aarch64-check.sh" "$src" 2>&1)
status=$?
echo "$out" | tail -n 20
if [[ "$expect" == pass ]]; then
  ((status == 0)) || { echo "FAIL: the check refused a source that uses only the platform"; exit 1; }
else
  ((status != 0)) || { echo "FAIL: the check passed"; exit 1; }
  [[ "$out" == *"$expect"* ]] || { echo "FAIL: expected: $expect"; exit 1; }
  [[ "$expect" != *"compile"* || "$out" == *"extra.cpp"* ]] || { echo "FAIL: the message does not name the source"; exit 1; }
fi
echo "ok"
