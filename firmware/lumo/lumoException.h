// Exception frame, exception names and the fatal-exception handler hook.
#ifndef LUMO_EXCEPTION_H
#define LUMO_EXCEPTION_H

#include <stdint.h>

// Pushed on the current stack by every exception handler, lowest address
// first; the word names are those of ARM_GetContextString.
struct sExceptionFrame {
  uint64_t link;   // common exception exit
  uint64_t flags;  // 0
  uint64_t lr;     // x30 at the exception
  uint64_t sp;     // stack pointer 16 bytes below the frame
  uint64_t esr;
  uint64_t far_;
  uint64_t elr;  // return address
  uint64_t spsr;
  uint64_t x[30];  // x0 .. x29
};
static_assert(sizeof(sExceptionFrame) == 38 * 8, "exception frame is 38 words");

enum eExceptionKind {
  kExceptionSynchronous = 0,
  kExceptionIRQ = 1,
  kExceptionFIQ = 2,
  kExceptionSError = 3,
};

typedef int (*lumoExceptionHandler)(int kind, sExceptionFrame* frame);

extern "C" {
char const* ARM_GetExceptionString(unsigned kind);
char const* ARM_GetContextString(unsigned index);
lumoExceptionHandler BSP_exception_register(lumoExceptionHandler handler);
// Runs the registered handler; returns its non-zero result to the vector
// code, which stops the core. Without a handler, or when the handler
// returns 0, it stops the core itself.
int CommonCExceptionHandler(int kind, sExceptionFrame* frame);

// The platform's fatal-exception report through CLogger::Print: the kind,
// the 38 frame words, the task and its link register, the physical base.
// Returns 0, so that the core stops.
int lumoPlatformExceptionPrinter(int kind, sExceptionFrame* frame);

// Physical base of the firmware in host memory, from the host boot block.
void bsp_physical_base_set(uint64_t base);
uint64_t bsp_physical_base_get(void);
}

#endif
