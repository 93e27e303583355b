// Memory layout of the image and the state the reset code keeps across
// restarts.
#ifndef LUMO_STARTUP_H
#define LUMO_STARTUP_H

#include <stdint.h>

// The firmware's own entry after the reset code. On the device it is the C
// `main`; in the host build of the simulated board the process already has a
// `main`, so the firmware's carries another name.
#if LUMO_TARGET
#define LUMO_MAIN main
#else
#define LUMO_MAIN vunoisp_main
#endif

extern "C" {
// Memory-layout words kept in the code area.
extern const uint32_t sys_ram_base;
extern const uint32_t sys_ram_size;
extern const uint32_t sys_shared_base;
extern const uint32_t sys_shared_size;
extern const uint32_t sys_extra_heap_size_min;

// Loaded with the image, never cleared: all ones until the first start.
extern uint64_t bsp_restart_cntr;
// Common section: non-zero while a suspend is in progress.
extern uint64_t suspended;

#if LUMO_TARGET
int main(void);
#else
int vunoisp_main(void) __attribute__((weak));
#endif

void low_level_init(void);
void cinitialize(void);
void cstartup(void) __attribute__((noreturn));
void BSP_init(void);
void BSP_remap(void);

// The reset decision: warm when mailbox register 7 reads non-zero and a
// suspend is in progress that the host asked to resume.
int lumoResetIsWarm(uint32_t mailbox7);

// Saves the context and returns 1; returns a second time, with 0, when the
// core resumes through the warm path of the reset code.
#if LUMO_TARGET
int suspend(void) __attribute__((returns_twice));
#else
extern void* lumo_suspend_context[5];
void lumo_suspend_save(void);
// The core's system registers in the order of the save area: SCTLR, ACTLR,
// CPACR, 0, TCR, MAIR, TTBR0, TTBR1, VBAR (host stand-ins of the board).
void lumo_host_sysregs_save(uint64_t area[9]);
void lumo_host_sysregs_restore(uint64_t const area[9]);
// What a warm reset does when the context of the last suspend was returned
// into already (a second resume with no suspend between); set by the
// environment's suspend.
extern void (*lumo_warm_again)(void);
#define suspend() (lumo_suspend_save(), __builtin_setjmp(lumo_suspend_context) ? 0 : 1)
#endif

// Section sizes of the linked image, in bytes, for the configuration listing.
struct sLumoImageSections {
  uint64_t text, cstring, constant;    // code, string literals, other read-only data
  uint64_t data, bss, common, noinit;  // initialised, zero-filled, common, kept across restarts
};
void lumoImageSections(struct sLumoImageSections* out);

// Host stand-in of the reset entry: runs the reset sequence on the calling
// context (cold path into cstartup, warm path back into suspend).
void lumo_reset(void);
}

#endif
