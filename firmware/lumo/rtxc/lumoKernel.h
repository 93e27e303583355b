// The framework's narrow binding to the kernel and the core: interrupt level,
// the console and stopping a task for good.
#pragma once

#include <stdarg.h>

#include "lumo/lumoTypes.h"

extern "C" {
// True while an interrupt handler runs.
bool lumoInInterrupt(void);
// Formatted text to the board's console UART (the C library's print routine
// of this firmware).
int lumo_vprintf(char const* format, va_list args);
int lumo_printf(char const* format, ...) __attribute__((format(printf, 1, 2)));
// Writes raw bytes to the console UART.
void lumoConsoleWrite(char const* text, size_t length);
}
