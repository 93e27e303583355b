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

#if LUMO_TARGET

// Bounds of the output sections, defined by the image's linker script (lumo64.ld).
extern "C" {
extern char __text_start[], __text_end[];
extern char __cstring_start[], __cstring_end[];
extern char __const_start[], __const_end[];
extern char __data_start[], __data_end[];
extern char __noinit_start[], __noinit_end[];
}

extern "C" void lumoImageSections(sLumoImageSections* out) {
  if (out == nullptr) return;
  out->text = uint64_t(__text_end - __text_start);
  out->cstring = uint64_t(__cstring_end - __cstring_start);
  out->constant = uint64_t(__const_end - __const_start);
  out->data = uint64_t(__data_end - __data_start);
  out->bss = uint64_t(__zero_fill_end - __zero_fill_start);
  out->common = uint64_t(__common_end - __common_start);
  out->noinit = uint64_t(__noinit_end - __noinit_start);
}

#else

// The host build is linked by the host's linker into a program, or into the
// shared library the host's test programs load: whichever holds the firmware
// is the image. Every such link marks its own ELF header (__ehdr_start), the
// ends of the code (etext), of the initialised data (edata) and of the
// zero-filled data (end) and the start of the zero-filled data
// (__bss_start); a program's start files mark the start of the initialised
// data (__data_start), as lumoHostShared.ld does in the shared library.
// Hidden, each is the firmware's own link's. String literals sit in the
// read-only data there, the common symbols in the zero-filled data, and the
// restart counter's section among the initialised data, so those three read
// 0; the read-only data is what lies between the end of the code and the
// start of the writable data (relocated read-only tables included).
#define LUMO_IMAGE_MARK(name) extern char name[] __attribute__((visibility("hidden")))
extern "C" {
LUMO_IMAGE_MARK(__ehdr_start);
LUMO_IMAGE_MARK(etext);
LUMO_IMAGE_MARK(__data_start);
LUMO_IMAGE_MARK(edata);
LUMO_IMAGE_MARK(__bss_start);
LUMO_IMAGE_MARK(end);
}
#undef LUMO_IMAGE_MARK

extern "C" void lumoImageSections(sLumoImageSections* out) {
  if (out == nullptr) return;
  uintptr_t const base = uintptr_t(__ehdr_start), codeEnd = uintptr_t(etext);
  uintptr_t const dataStart = uintptr_t(__data_start), dataEnd = uintptr_t(edata);
  uintptr_t const bssStart = uintptr_t(__bss_start), bssEnd = uintptr_t(end);
  out->text = codeEnd > base ? codeEnd - base : 0;
  out->cstring = 0;
  out->constant = dataStart > codeEnd ? dataStart - codeEnd : 0;
  out->data = dataEnd > dataStart ? dataEnd - dataStart : 0;
  out->bss = bssEnd > bssStart ? bssEnd - bssStart : 0;
  out->common = 0;
  out->noinit = 0;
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
