// Start-up state of the image: memory-layout words, the restart counter,
// the suspend flag and save areas, and the C-level start-up.
#include "lumo/lumoStartup.h"

#include <string.h>

#include "board/board.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoException.h"
#include "lumo/lumoHeap.h"

extern "C" {
const uint32_t sys_ram_base = 0;
const uint32_t sys_ram_size = 0xE00000;
const uint32_t sys_shared_base = 0xE00000;
const uint32_t sys_shared_size = 0x6F000000;
const uint32_t sys_extra_heap_size_min = 0x03400000;

__attribute__((section(".init_once"))) uint64_t bsp_restart_cntr = ~0ull;
uint64_t suspended = 0;
}

extern "C" void low_level_init(void) {
  if (suspended == 0) BSP_exception_register(nullptr);
}

extern "C" void BSP_remap(void) {
  extern char relocated_vectors[] __attribute__((weak));
  ArmSetVectorBase(reinterpret_cast<uintptr_t>(relocated_vectors));
}

extern "C" void BSP_init(void) { BSP_remap(); }

#if LUMO_TARGET

extern "C" {
extern char __zero_fill_start[], __zero_fill_end[];
extern char __common_start[], __common_end[];
}

extern "C" void cinitialize(void) {
  memset(__zero_fill_start, 0, size_t(__zero_fill_end - __zero_fill_start));
  memset(__common_start, 0, size_t(__common_end - __common_start));
  bsp_restart_cntr++;
  uintptr_t heapBase = reinterpret_cast<uintptr_t>(__common_end);
  uintptr_t heapTop = uintptr_t(sys_ram_base) + sys_ram_size - 0x4000;
  _lumoHeapInit(reinterpret_cast<void*>(heapBase), heapTop - heapBase);
}

#else

// The host build has no sections of its own: the state the reset code
// clears is the common section's flag, and the heap lies where the board
// put it.
extern "C" void cinitialize(void) {
  suspended = 0;
  bsp_restart_cntr++;
  board_region heap = board_heap_region();
  _lumoHeapInit(reinterpret_cast<void*>(uintptr_t(heap.base)), heap.size);
}

#endif

extern "C" void cstartup(void) {
  cinitialize();
#if LUMO_TARGET
  main();
#else
  if (vunoisp_main) vunoisp_main();
#endif
  ArmHalt();
}

extern "C" int lumoResetIsWarm(uint32_t mailbox7) { return mailbox7 != 0 && suspended != 0; }

extern "C" void _sys_exit(int) { ArmHalt(); }

#if LUMO_TARGET
// A smashed stack stops the core.
extern "C" void __stack_chk_fail(void) { _sys_exit(1); }
#endif
