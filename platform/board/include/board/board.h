/*
 * The camera processor's core as the firmware sees it: register access at
 * physical addresses, the core's interrupt mask, wait-for-interrupt, the
 * generic timer counter, the UART byte output and the memory map.
 *
 * With LUMO_TARGET set these are the core's own instructions and loads/stores;
 * otherwise they are calls into the simulated board, where every one of them is
 * a point at which a pending interrupt may be taken.
 *
 * Freestanding: only <stddef.h>/<stdint.h>.
 */
#ifndef BOARD_BOARD_H
#define BOARD_BOARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- memory map ---- */

/* Firmware RAM: the image and the heap. The first 16 KiB stay unmapped. */
#define BOARD_RAM_BASE 0x00000000ull
#define BOARD_RAM_SIZE 0x00E00000ull
#define BOARD_RAM_GUARD 0x00004000ull
/* The host shared window, uncached view at its physical address. */
#define BOARD_SHARED_BASE 0x00E00000ull
#define BOARD_SHARED_SIZE 0x6F000000ull

/* The cached alias of the shared window: address | BOARD_SHARED_CACHED_ALIAS.
   Under AddressSanitizer the range 2 GB .. 4 GB belongs to the sanitizer's shadow,
   so the alias moves below 2 GB (the mapped part of the window stays below
   0x40000000, so OR and add agree). */
#if defined(__SANITIZE_ADDRESS__)
#define BOARD_SHARED_CACHED_ALIAS 0x40000000ull
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOARD_SHARED_CACHED_ALIAS 0x40000000ull
#endif
#endif
#ifndef BOARD_SHARED_CACHED_ALIAS
#define BOARD_SHARED_CACHED_ALIAS 0x80000000ull
#endif

/* Generic timer counter frequency. */
#define BOARD_COUNTER_HZ 24000000ull

/* Interrupt line of the kernel tick timer (EL1 physical timer). */
#define BOARD_LINE_KERNEL_TICK 105

typedef struct board_region {
  uint64_t base;
  uint64_t size;
} board_region;

/* Where the heap may lie: from the end of the image's data to 16 KiB below the top of RAM. */
board_region board_heap_region(void);
/* The part of the shared window that is backed by memory (starts at BOARD_SHARED_BASE). */
board_region board_shared_window(void);
/* Non-zero when [address, address + size) lies inside the backed shared window,
   either view (uncached or cached alias). */
int board_in_shared_window(uint64_t address, uint64_t size);

#if defined(LUMO_TARGET) && LUMO_TARGET

static inline uint8_t board_read8(uint64_t pa) { return *(volatile uint8_t *)(uintptr_t)pa; }
static inline uint16_t board_read16(uint64_t pa) { return *(volatile uint16_t *)(uintptr_t)pa; }
static inline uint32_t board_read32(uint64_t pa) { return *(volatile uint32_t *)(uintptr_t)pa; }
static inline uint64_t board_read64(uint64_t pa) { return *(volatile uint64_t *)(uintptr_t)pa; }
static inline void board_write8(uint64_t pa, uint8_t v) { *(volatile uint8_t *)(uintptr_t)pa = v; }
static inline void board_write16(uint64_t pa, uint16_t v) { *(volatile uint16_t *)(uintptr_t)pa = v; }
static inline void board_write32(uint64_t pa, uint32_t v) { *(volatile uint32_t *)(uintptr_t)pa = v; }
static inline void board_write64(uint64_t pa, uint64_t v) { *(volatile uint64_t *)(uintptr_t)pa = v; }

static inline int board_irq_enabled(void) {
  uint64_t daif;
  __asm__ volatile("mrs %0, daif" : "=r"(daif));
  return (daif & 0x80u) ? 0 : 1;
}
static inline int board_irq_disable(void) {
  int was = board_irq_enabled();
  __asm__ volatile("msr daifset, #2" ::: "memory");
  return was;
}
static inline void board_irq_enable(void) { __asm__ volatile("msr daifclr, #2" ::: "memory"); }
static inline void board_irq_restore(int enabled) {
  if (enabled) board_irq_enable();
}
static inline void board_wait_for_interrupt(void) { __asm__ volatile("dsb sy\n\twfi" ::: "memory"); }
static inline void board_poll_wait(void) { __asm__ volatile("yield" ::: "memory"); }
static inline uint64_t board_counter(void) {
  uint64_t v;
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(v));
  return v;
}
/* The exception vectors call the interrupt dispatcher directly on the target. */
typedef void *(*board_irq_entry_t)(void *frame);
static inline void board_set_irq_entry(board_irq_entry_t entry) { (void)entry; }
/* The UART is reached through its registers on the target. */
static inline void board_uart_putc(char c) { (void)c; }

#else /* simulated board */

/* Register access at a 36-bit physical address: dispatched to the device model
   registered for the range, or plain latching memory where none is. */
uint8_t board_read8(uint64_t pa);
uint16_t board_read16(uint64_t pa);
uint32_t board_read32(uint64_t pa);
uint64_t board_read64(uint64_t pa);
void board_write8(uint64_t pa, uint8_t v);
void board_write16(uint64_t pa, uint16_t v);
void board_write32(uint64_t pa, uint32_t v);
void board_write64(uint64_t pa, uint64_t v);

/* The core's IRQ mask (DAIF.I). disable returns 1 when IRQs were enabled before;
   restore re-enables them when given 1. Enabling takes a pending interrupt at once. */
int board_irq_enabled(void);
int board_irq_disable(void);
void board_irq_enable(void);
void board_irq_restore(int enabled);

/* Waits until an interrupt is pending (taking it when unmasked); virtual time
   moves on meanwhile. */
void board_wait_for_interrupt(void);
/* One step of a busy-wait loop on memory the host or a device changes: lets the
   board run until something happens (an event or an interrupt). */
void board_poll_wait(void);

/* Generic timer physical count (BOARD_COUNTER_HZ). */
uint64_t board_counter(void);

/* The firmware's IRQ entry: called with a frame for every interrupt taken, with
   IRQs masked; returns the frame to resume (the board switches tasks itself). */
typedef void *(*board_irq_entry_t)(void *frame);
void board_set_irq_entry(board_irq_entry_t entry);

/* One byte to the console UART. */
void board_uart_putc(char c);

#endif

#ifdef __cplusplus
}
#endif

#endif /* BOARD_BOARD_H */
