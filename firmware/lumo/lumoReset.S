// The image's first instructions: the reset path (cold start into cstartup,
// warm resume into the context saved by suspend), suspend itself, and the
// exception vectors with their entry and exit code.

#define MAILBOX_REGISTER_7  0x2122A811C

// No-init section layout (not cleared at start-up).
#define GPR_SAVE            0x0000
#define GPR_SP              0x00F8
#define SYS_SAVE            0x0800
#define STACK_EL0_TOP       0x4000
#define STACK_EL1_TOP       0x6000
#define STACK_RESUME_TOP    0x8000

// Exception frame: 38 words; the kinds given to CommonCExceptionHandler.
#define FRAME_SIZE          (38 * 8)
#define KIND_SYNC           0
#define KIND_FIQ            2
#define KIND_SERROR         3

    .section .noinit, "aw", %nobits
    .balign 16
    .global lumo_noinit
lumo_noinit:
    .space  0x8000

    .section .text.entry, "ax"
    .global _start
_start:
    b       entry_stub

entry_stub:
    mrs     x0, esr_el1
    mrs     x1, CurrentEL
    mrs     x2, far_el1
    b       reset

    .global reset
    .type reset, %function
reset:
    // Entered at EL3: drop to EL1 with its own stack pointer, D, A, I, F masked.
    mrs     x9, CurrentEL
    ubfx    x9, x9, #2, #2
    cmp     x9, #3
    b.ne    1f
    adr     x10, 1f
    msr     elr_el3, x10
    mov     x10, #0x3C5
    msr     spsr_el3, x10
    eret
1:  msr     daifset, #3                 // IRQ and FIQ masked
    mrs     x9, sctlr_el1
    bic     x9, x9, #(1 << 2)           // data cache off
    msr     sctlr_el1, x9
    isb
    ic      iallu
    dsb     sy
    isb
    mov     x9, #0x300000               // floating point and SIMD not trapped
    msr     cpacr_el1, x9
    isb
    ldr     x9, =0xF0F404FF
    msr     mair_el1, x9
    mrs     x10, id_aa64mmfr0_el1
    and     x10, x10, #0x7              // physical address range
    ldr     x9, =0x804327
    orr     x9, x9, x10, lsl #32
    msr     tcr_el1, x9
    isb

    adrp    x12, lumo_noinit
    add     x12, x12, :lo12:lumo_noinit
    // Warm when mailbox register 7 reads non-zero and a suspend is in progress.
    ldr     x9, =MAILBOX_REGISTER_7
    ldr     w10, [x9]
    cbz     w10, cold
    adrp    x11, suspended
    ldr     x11, [x11, :lo12:suspended]
    cbnz    x11, warm

cold:
    msr     spsel, #1
    add     x13, x12, #(STACK_EL1_TOP >> 12), lsl #12
    mov     sp, x13
    add     x13, x12, #(STACK_EL0_TOP >> 12), lsl #12
    msr     sp_el0, x13
    ldr     x30, =cstartup
    b       low_level_init

warm:
    msr     spsel, #1
    add     x13, x12, #(STACK_RESUME_TOP >> 12), lsl #12
    mov     sp, x13
    add     x13, x12, #(STACK_EL0_TOP >> 12), lsl #12
    msr     sp_el0, x13
    bl      low_level_init
    // The resume is taken once: a later reset without a new suspend starts
    // cold instead of restoring this context again.
    adrp    x11, suspended
    str     xzr, [x11, :lo12:suspended]
    adrp    x12, lumo_noinit
    add     x12, x12, :lo12:lumo_noinit
    add     x9, x12, #SYS_SAVE
    ldr     x10, [x9, #48]
    msr     vbar_el1, x10
    ldr     x10, [x9, #32]
    msr     ttbr0_el1, x10
    ldr     x10, [x9, #40]
    msr     ttbr1_el1, x10
    ldr     x10, [x9, #16]
    msr     tcr_el1, x10
    ldr     x10, [x9, #24]
    msr     mair_el1, x10
    ldr     w10, [x9, #8]
    msr     cpacr_el1, x10
    ldr     w10, [x9, #4]
    msr     actlr_el1, x10
    dsb     sy
    ldr     w10, [x9, #0]
    msr     sctlr_el1, x10              // MMU and caches as they were
    isb
    mov     x0, x12
    ldr     x1, [x0, #GPR_SP]
    mov     sp, x1
    ldp     x2, x3, [x0, #0]
    ldp     x4, x5, [x0, #16]
    ldp     x6, x7, [x0, #32]
    ldp     x8, x9, [x0, #48]
    ldp     x10, x11, [x0, #64]
    ldp     x12, x13, [x0, #80]
    ldp     x14, x15, [x0, #96]
    ldp     x16, x17, [x0, #112]
    ldp     x18, x19, [x0, #128]
    ldp     x20, x21, [x0, #144]
    ldp     x22, x23, [x0, #160]
    ldp     x24, x25, [x0, #176]
    ldp     x26, x27, [x0, #192]
    ldp     x28, x29, [x0, #208]
    ldr     x30, [x0, #224]
    cbz     x30, 2f
    mov     x0, #0                      // suspend returns 0
    ret
2:  wfi
    b       2b

// suspend: saves the general registers x2 .. x30 and the stack pointer, and
// the system registers; returns 1. Returns again, with 0, through the warm path.
    .text
    .global suspend
    .type suspend, %function
    .balign 4
suspend:
    adrp    x0, lumo_noinit
    add     x0, x0, :lo12:lumo_noinit
    stp     x2, x3, [x0, #0]
    stp     x4, x5, [x0, #16]
    stp     x6, x7, [x0, #32]
    stp     x8, x9, [x0, #48]
    stp     x10, x11, [x0, #64]
    stp     x12, x13, [x0, #80]
    stp     x14, x15, [x0, #96]
    stp     x16, x17, [x0, #112]
    stp     x18, x19, [x0, #128]
    stp     x20, x21, [x0, #144]
    stp     x22, x23, [x0, #160]
    stp     x24, x25, [x0, #176]
    stp     x26, x27, [x0, #192]
    stp     x28, x29, [x0, #208]
    stp     x30, xzr, [x0, #224]
    mov     x1, sp
    str     x1, [x0, #GPR_SP]
    add     x1, x0, #SYS_SAVE
    mrs     x2, sctlr_el1
    str     w2, [x1, #0]
    mrs     x2, actlr_el1
    str     w2, [x1, #4]
    mrs     x2, cpacr_el1
    str     w2, [x1, #8]
    str     wzr, [x1, #12]
    mrs     x2, tcr_el1
    str     x2, [x1, #16]
    mrs     x2, mair_el1
    str     x2, [x1, #24]
    mrs     x2, ttbr0_el1
    str     x2, [x1, #32]
    mrs     x2, ttbr1_el1
    str     x2, [x1, #40]
    mrs     x2, vbar_el1
    str     x2, [x1, #48]
    ldr     x2, [x0, #0]
    mov     x0, #1
    ret

// ---- exception vectors ----

.macro VECTOR handler
    .balign 128
    stp     x0, x1, [sp, #-16]!
    b       \handler
.endm

.macro VECTOR_AARCH32
    .balign 128
    brk     #0
.endm

    .section .text.vectors, "ax"
    .balign 2048
    .global relocated_vectors
relocated_vectors:
    VECTOR  sync_handler                // current level, SP_EL0
    VECTOR  irq_handler
    VECTOR  fiq_handler
    VECTOR  serror_handler
    VECTOR  sync_handler                // current level, SP_ELx
    VECTOR  irq_handler
    VECTOR  fiq_handler
    VECTOR  serror_handler
    VECTOR  sync_handler                // lower level, AArch64
    VECTOR  irq_handler
    VECTOR  fiq_handler
    VECTOR  serror_handler
    VECTOR_AARCH32                      // lower level, AArch32
    VECTOR_AARCH32
    VECTOR_AARCH32
    VECTOR_AARCH32

// Builds the 38-word exception frame on the current stack (lowest first:
// exit address, 0, x30, SP, ESR, FAR, ELR, SPSR, x0 .. x29).
.macro BUILD_FRAME
    ldp     x0, x1, [sp], #16
    stp     x28, x29, [sp, #-16]!
    stp     x26, x27, [sp, #-16]!
    stp     x24, x25, [sp, #-16]!
    stp     x22, x23, [sp, #-16]!
    stp     x20, x21, [sp, #-16]!
    stp     x18, x19, [sp, #-16]!
    stp     x16, x17, [sp, #-16]!
    stp     x14, x15, [sp, #-16]!
    stp     x12, x13, [sp, #-16]!
    stp     x10, x11, [sp, #-16]!
    stp     x8, x9, [sp, #-16]!
    stp     x6, x7, [sp, #-16]!
    stp     x4, x5, [sp, #-16]!
    stp     x2, x3, [sp, #-16]!
    stp     x0, x1, [sp, #-16]!
    mrs     x0, elr_el1
    mrs     x1, spsr_el1
    stp     x0, x1, [sp, #-16]!
    mrs     x0, esr_el1
    mrs     x1, far_el1
    stp     x0, x1, [sp, #-16]!
    sub     x1, sp, #(32 + 16)          // 16 bytes below the finished frame
    stp     x30, x1, [sp, #-16]!
    adr     x0, common_exit
    stp     x0, xzr, [sp, #-16]!
.endm

.macro ISR_COUNT_UP
    adrp    x2, isrcnt
    ldr     w3, [x2, :lo12:isrcnt]
    add     w3, w3, #1
    str     w3, [x2, :lo12:isrcnt]
.endm

sync_handler:
    BUILD_FRAME
    mrs     x0, esr_el1
    lsr     x1, x0, #26
    cmp     x1, #0x15                   // SVC from AArch64
    b.ne    1f
    and     x1, x0, #0xFFFF
    cmp     x1, #0x10                   // the kernel trap
    b.ne    1f
    ISR_COUNT_UP
    mov     x0, sp
    bl      RTXCHandler                 // returns the frame of the task to run
    b       common_exit
1:  mov     x0, #KIND_SYNC
    mov     x1, sp
    bl      CommonCExceptionHandler
2:  wfi
    b       2b

irq_handler:
    BUILD_FRAME
    ISR_COUNT_UP
    mov     x0, sp
    bl      irqc                        // returns the frame to resume
    b       common_exit

fiq_handler:
    BUILD_FRAME
    mov     x0, #KIND_FIQ
    mov     x1, sp
    bl      CommonCExceptionHandler
1:  wfi
    b       1b

serror_handler:
    BUILD_FRAME
    mov     x0, #KIND_SERROR
    mov     x1, sp
    bl      CommonCExceptionHandler
1:  wfi
    b       1b

// Common exit (x0 = the frame to resume): the kernel returns here too.
    .global common_exit
common_exit:
    adrp    x2, isrcnt
    ldr     w3, [x2, :lo12:isrcnt]
    sub     w3, w3, #1
    str     w3, [x2, :lo12:isrcnt]
    mov     sp, x0
    add     sp, sp, #16                 // exit address and flags
    ldp     x30, x1, [sp], #16          // x30 and the SP word
    ldp     x0, x1, [sp], #16
    msr     esr_el1, x0
    msr     far_el1, x1
    ldp     x0, x1, [sp], #16
    msr     elr_el1, x0
    msr     spsr_el1, x1
    ldp     x0, x1, [sp], #16
    ldp     x2, x3, [sp], #16
    ldp     x4, x5, [sp], #16
    ldp     x6, x7, [sp], #16
    ldp     x8, x9, [sp], #16
    ldp     x10, x11, [sp], #16
    ldp     x12, x13, [sp], #16
    ldp     x14, x15, [sp], #16
    ldp     x16, x17, [sp], #16
    ldp     x18, x19, [sp], #16
    ldp     x20, x21, [sp], #16
    ldp     x22, x23, [sp], #16
    ldp     x24, x25, [sp], #16
    ldp     x26, x27, [sp], #16
    ldp     x28, x29, [sp], #16
    eret
