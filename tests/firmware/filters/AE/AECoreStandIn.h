// The recording stand-in of the exposure core (AECoreStandIn.cpp).
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

namespace aestandin {
enum : size_t { kLogBytes = 1 << 16 };
extern char gLog[kLogBytes];
extern size_t gLogUsed;
// Non-zero: every int-returning core call answers -1.
extern int gFailing;
// The detector's answer (Hz).
extern u32 gFlicker;
// The update mask GetMetaData writes into the result.
extern u16 gUpdateMask;
void Clear();
void Note(char const* format, ...) __attribute__((format(printf, 1, 2)));
void Store(void const* core, char const* key, u32 value);
u32 Load(void const* core, char const* key);
}  // namespace aestandin
