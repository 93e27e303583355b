// Operations on the ARMv8-A core at EL1 that the framework calls:
// interrupt mask, MMU and translation registers, caches, barriers, generic
// timers and stopping the core.

    .text

.macro FUNC name
    .global \name
    .type \name, %function
    .balign 4
\name:
.endm

FUNC ArmEnableInterrupts
    msr     daifclr, #2
    ret

FUNC ArmDisableInterrupts
    mrs     x1, daif
    msr     daifset, #2
    tst     x1, #0x80
    cset    w0, eq
    ret

FUNC ArmGetInterruptState
    mrs     x1, daif
    tst     x1, #0x80
    cset    w0, eq
    ret

FUNC ArmWaitForInterrupt
    dsb     sy
    wfi
    ret

FUNC ArmHalt
    msr     daifset, #3
1:  dsb     sy
    wfi
    b       1b

FUNC ArmDataSyncBarrier
    dsb     sy
    ret

FUNC ArmDataSyncBarrierInnerShareable
    dsb     ish
    ret

FUNC ArmInstructionSyncBarrier
    isb
    ret

FUNC ArmEnableMmu
    mrs     x0, sctlr_el1
    orr     x0, x0, #1
    msr     sctlr_el1, x0
    isb
    ret

FUNC ArmDisableMmu
    tlbi    vmalle1
    dsb     sy
    isb
    mrs     x0, sctlr_el1
    bic     x0, x0, #1
    msr     sctlr_el1, x0
    isb
    ret

FUNC ArmInvalidateTlb
    ic      iallu
    tlbi    vmalle1
    dsb     sy
    isb
    ret

FUNC ArmSetVectorBase
    msr     vbar_el1, x0
    isb
    ret

FUNC SetEL1MAIR
    msr     mair_el1, x0
    isb
    ret

FUNC ArmSetTranslationControlRegisterEL1
    msr     tcr_el1, x0
    ret

FUNC ArmSetTranslationTableBaseAddress
    msr     ttbr0_el1, x0
    msr     ttbr1_el1, xzr
    isb
    ret

FUNC ArmGetTranslationTableBaseAddress
    mrs     x0, ttbr0_el1
    ret

FUNC ArmEnableInstructionCache
    mrs     x0, sctlr_el1
    orr     x0, x0, #(1 << 12)
    msr     sctlr_el1, x0
    dsb     sy
    isb
    ret

FUNC ArmDisableInstructionCache
    mrs     x0, sctlr_el1
    bic     x0, x0, #(1 << 12)
    msr     sctlr_el1, x0
    dsb     sy
    isb
    ret

FUNC ArmEnableDataCache
    mrs     x0, sctlr_el1
    orr     x0, x0, #(1 << 2)
    msr     sctlr_el1, x0
    dsb     sy
    isb
    ret

FUNC ArmDisableDataCache
    mrs     x0, sctlr_el1
    bic     x0, x0, #(1 << 2)
    msr     sctlr_el1, x0
    dsb     sy
    isb
    ret

FUNC ArmInvalidateInstructionCache
    ic      iallu
    dsb     sy
    isb
    ret

FUNC ArmInvalidateDataCacheEntryByMVA
    dc      ivac, x0
    ret

FUNC ArmCleanDataCacheEntryByMVA
    dc      cvac, x0
    ret

FUNC ArmCleanInvalidateDataCacheEntryByMVA
    dc      civac, x0
    ret

FUNC ArmDataCacheLineLength
    mov     w0, #64
    ret

FUNC ArmInstructionCacheLineLength
    mov     w0, #64
    ret

FUNC ArmDataCacheSize
    mov     w0, #0x8000
    ret

FUNC ArmInstructionCacheSize
    mov     w0, #0x8000
    ret

FUNC ArmCacheType
    mov     w0, #0
    ret

FUNC ArmCacheArchitecture
    mov     w0, #1
    ret

// arm_do_whole_dcache(operation, invalidate): code = operation + 2 * invalidate;
// by set and way over every data or unified level up to the level of
// coherency: code 2 invalidates, above 2 cleans and invalidates, below 2 cleans.
FUNC arm_do_whole_dcache
    add     w8, w0, w1, lsl #1
    mrs     x9, clidr_el1
    ubfx    x10, x9, #24, #3            // level of coherency
    cbz     x10, 5f
    mov     x11, #0                     // cache level
2:  add     x12, x11, x11, lsl #1
    lsr     x13, x9, x12
    and     x13, x13, #7                // cache type of the level
    cmp     x13, #2
    b.lt    4f                          // no data cache at this level
    lsl     x14, x11, #1
    msr     csselr_el1, x14
    isb
    mrs     x15, ccsidr_el1
    and     x16, x15, #7
    add     x16, x16, #4                // log2 of the line length
    ubfx    x17, x15, #3, #10           // ways - 1
    clz     w7, w17                     // position of the way field
    ubfx    x3, x15, #13, #15           // sets - 1
    mov     x4, x17
3:  mov     x5, x3
6:  lsl     x6, x4, x7
    orr     x6, x6, x14
    lsl     x2, x5, x16
    orr     x6, x6, x2
    cmp     w8, #2
    b.eq    7f
    b.gt    8f
    dc      csw, x6
    b       9f
7:  dc      isw, x6
    b       9f
8:  dc      cisw, x6
9:  subs    x5, x5, #1
    b.ge    6b
    subs    x4, x4, #1
    b.ge    3b
4:  add     x11, x11, #1
    cmp     x11, x10
    b.lt    2b
5:  msr     csselr_el1, xzr
    dsb     sy
    isb
    ret

// Generic timers: the counter, the EL1 physical timer (kernel tick) and the
// virtual timer (general-purpose timer).
FUNC ArmCounterRead
    isb
    mrs     x0, cntpct_el0
    ret

FUNC ArmPhysTimerControlGet
    mrs     x0, cntp_ctl_el0
    ret

FUNC ArmPhysTimerControlSet
    msr     cntp_ctl_el0, x0
    isb
    ret

FUNC ArmPhysTimerValueGet
    mrs     x0, cntp_tval_el0
    ret

FUNC ArmPhysTimerValueSet
    msr     cntp_tval_el0, x0
    isb
    ret

FUNC ArmVirtTimerControlGet
    mrs     x0, cntv_ctl_el0
    ret

FUNC ArmVirtTimerControlSet
    msr     cntv_ctl_el0, x0
    isb
    ret

FUNC ArmVirtTimerValueGet
    mrs     x0, cntv_tval_el0
    ret

FUNC ArmVirtTimerValueSet
    msr     cntv_tval_el0, x0
    isb
    ret
