// Start-up glue: `main` creates the platform environment "VARDO" (whose
// constructor is the bring-up of the whole framework), spawns the task "MAIN"
// and idles; "MAIN" creates the top controller "ISP" and ends.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

// The firmware's own entry after the reset code: the C `main` on the device;
// in the host build the process has its own `main`, so it carries another name.
#ifndef LUMO_MAIN
#if LUMO_TARGET
#define LUMO_MAIN main
#else
#define LUMO_MAIN vunoisp_main
#endif
#endif

extern "C" {
int LUMO_MAIN(void);
int go_application(void);
void target_task(void);
}

// The argument block of "MAIN": two flags, handed on to the top controller.
struct sLumoMainArgs {
  u8 flag0;
  u8 flag1;
};

// One bring-up step: a name for the listing and the routine (0 = done).
struct sLumoBringUpStep {
  char const* name;
  int (*run)(CObject* owner);
};

// Kernel object counts of this platform (used when the boot code gives no
// resource configuration, as here).
extern RTXC_SYSGEN const kLumoPlatformKernelCounts;

// The logger before the host channels exist: lines go to the board's UART.
int lumoBringUpLogger(CObject* owner);
// The kernel tables and the kernel, then the object pools in their order,
// with the heap lock and the object-tree lock after the resource pool.
int lumoBringUpKernelAndPools(CObject* owner);
int lumoBringUpKernelAndPools(CObject* owner, RTXC_SYSGEN const& counts);

// The core of the bring-up without the platform environment (the logger on
// the UART, the kernel and the pools), in order, for boards without a host;
// the owner of the objects it creates is `owner`. Returns the number of the
// first step that failed, or 0.
int lumoBringUp(CObject* owner);
sLumoBringUpStep const* lumoBringUpSteps(int* count);

// The boot context's last step: waits for events for ever.
[[noreturn]] void lumoIdle(void);
