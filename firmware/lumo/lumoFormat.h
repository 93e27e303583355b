// The firmware's own printf-style formatter: the C library is not available
// on the bare core, so every formatted text is built here.
//
// Supported: flags "-+ #0", width and precision (also "*"), lengths hh h l ll
// z j t L, conversions d i u o x X c s p f F e E g G %.
#pragma once

#include <stdarg.h>
#include <stddef.h>

extern "C" {

// Character sink for the streaming formatter; returns nothing.
typedef void (*lumoFormatSink)(void* context, char c);

// Formats into a sink; returns the number of characters produced.
int lumo_vformat(lumoFormatSink sink, void* context, char const* format, va_list args);

// C semantics: writes at most size-1 characters and a NUL (when size > 0) and
// returns the length the full text would have.
int lumo_vsnprintf(char* buffer, size_t size, char const* format, va_list args);
int lumo_snprintf(char* buffer, size_t size, char const* format, ...) __attribute__((format(printf, 3, 4)));
}
