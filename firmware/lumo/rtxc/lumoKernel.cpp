#include "lumo/rtxc/lumoKernel.h"

#include <board/board.h>
#include <rtxcapi.h>

#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

extern "C" {

bool lumoInInterrupt(void) { return rtxc_in_isr() != 0; }

namespace {

// The console UART: a transmit register and a status register whose bit 0
// says the transmitter takes a byte. The wait is bounded, so that a UART that
// never gets ready costs the text, not the task.
constexpr uint64_t kUartBase = 0x22E604000ull;
constexpr uint64_t kUartTx = 0x000;
constexpr uint64_t kUartStatus = 0x004;
constexpr uint32_t kUartReady = 1u;
constexpr int kUartPolls = 1000;

void UartPut(char c) {
  for (int i = 0; i < kUartPolls && (board_read32(kUartBase + kUartStatus) & kUartReady) == 0; ++i) {
  }
  board_write32(kUartBase + kUartTx, (uint8_t)c);
}

void UartSink(void*, char c) { UartPut(c); }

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
  for (size_t i = 0; i < length; ++i) UartPut(text[i]);
}

// A failed assertion stops the calling task: it suspends itself, again and
// again should anything resume it.
[[noreturn]] void lumoAssertHalt(void) {
  for (;;) KS_suspend(0);
}

}  // extern "C"
