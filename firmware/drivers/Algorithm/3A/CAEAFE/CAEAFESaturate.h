// Float-to-integer conversions of the AE core's ratios and products that
// stay defined for every input: NaN gives 0, values beyond the type's range
// its nearest end.
#pragma once

#include "lumo/lumoTypes.h"

inline u64 AESatU64(double v) { return v > 0 ? (v >= 18446744073709551615.0 ? ~u64(0) : u64(v)) : 0; }
inline u32 AESatU32(double v) { return v > 0 ? (v >= 4294967295.0 ? ~u32(0) : u32(v)) : 0; }
inline i32 AESatI32(double v) { return v != v ? 0 : v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? i32(-2147483647 - 1) : i32(v); }
