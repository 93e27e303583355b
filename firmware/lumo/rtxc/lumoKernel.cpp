#include "lumo/rtxc/lumoKernel.h"

#include <board/board.h>
#include <rtxcapi.h>

#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

extern "C" {

bool lumoInInterrupt(void) { return rtxc_in_isr() != 0; }

namespace {
void UartSink(void*, char c) { board_uart_putc(c); }
}  // namespace

int lumo_vprintf(char const* format, va_list args) { return lumo_vformat(UartSink, nullptr, format, args); }

int lumo_printf(char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = lumo_vprintf(format, ap);
  va_end(ap);
  return n;
}

void lumoConsoleWrite(char const* text, size_t length) {
  for (size_t i = 0; i < length; ++i) board_uart_putc(text[i]);
}

// A failed assertion stops the calling task: it suspends itself, again and
// again should anything resume it.
[[noreturn]] void lumoAssertHalt(void) {
  for (;;) KS_suspend(0);
}

}  // extern "C"
