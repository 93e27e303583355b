// Operations on the camera processor's ARMv8-A core at EL1: interrupt mask,
// caches, MMU and translation registers, generic timers, reset and suspend.
//
// On the device these are the AArch64 routines of the reset code (lumoArm.S,
// lumoReset.S). The host build of the simulated board supplies the same
// functions over its model of the core (platform/board).
#ifndef LUMO_ARM_H
#define LUMO_ARM_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Interrupt mask (DAIF.I).
void ArmEnableInterrupts(void);
int ArmDisableInterrupts(void);        // 1 when IRQs were enabled before, else 0
int ArmGetInterruptState(void);        // 1 when IRQs are enabled
void ArmWaitForInterrupt(void);        // WFI
void ArmDataSyncBarrier(void);         // DSB SY
void ArmInstructionSyncBarrier(void);  // ISB

// MMU, translation and system registers.
void ArmEnableMmu(void);
void ArmDisableMmu(void);
void ArmInvalidateTlb(void);
void ArmSetVectorBase(uintptr_t address);
void SetEL1MAIR(uint64_t value);
void ArmSetTranslationControlRegisterEL1(uint64_t value);
void ArmSetTranslationTableBaseAddress(void* table);
uint64_t ArmGetTranslationTableBaseAddress(void);

// Caches.
void ArmEnableInstructionCache(void);
void ArmDisableInstructionCache(void);
void ArmEnableDataCache(void);
void ArmDisableDataCache(void);
void ArmInvalidateInstructionCache(void);
void ArmInvalidateDataCacheEntryByMVA(uintptr_t address);
void ArmCleanDataCacheEntryByMVA(uintptr_t address);
void ArmCleanInvalidateDataCacheEntryByMVA(uintptr_t address);
uint32_t ArmDataCacheLineLength(void);
uint32_t ArmInstructionCacheLineLength(void);
uint32_t ArmDataCacheSize(void);
uint32_t ArmInstructionCacheSize(void);
uint32_t ArmCacheType(void);                  // 0: write-back
uint32_t ArmCacheArchitecture(void);          // 1: separate instruction and data caches
void ArmDataSyncBarrierInnerShareable(void);  // DSB ISH
// Whole data cache by set and way; code = operation + 2 * invalidate:
// 2 invalidates, above 2 cleans and invalidates, below 2 cleans.
void arm_do_whole_dcache(int operation, int invalidate);

// Cache maintenance by address range: every 64-byte line from address
// rounded down up to address + size, then DSB ISH and ISB.
void WriteBackInvalidateDataCacheRange(const void* address, size_t size);
void WriteBackDataCacheRange(const void* address, size_t size);
void InvalidateDataCacheRange(const void* address, size_t size);

// Generic timers of the core (24 MHz): the EL1 physical timer carries the
// kernel tick, the virtual timer the general-purpose timer.
uint64_t ArmCounterRead(void);          // CNTPCT_EL0
uint32_t ArmPhysTimerControlGet(void);  // CNTP_CTL_EL0
void ArmPhysTimerControlSet(uint32_t ctl);
uint32_t ArmPhysTimerValueGet(void);  // CNTP_TVAL_EL0
void ArmPhysTimerValueSet(uint32_t value);
uint32_t ArmVirtTimerControlGet(void);  // CNTV_CTL_EL0
void ArmVirtTimerControlSet(uint32_t ctl);
uint32_t ArmVirtTimerValueGet(void);  // CNTV_TVAL_EL0
void ArmVirtTimerValueSet(uint32_t value);

// Stops the core: IRQs masked, wait for interrupt for ever (until the core
// is reset or loses power).
void ArmHalt(void) __attribute__((noreturn));
// Fatal stop (also the stack-protector failure routine): loops for ever.
void _sys_exit(int code) __attribute__((noreturn));
}

#endif
