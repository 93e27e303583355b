// Truncation of a real toward zero into 32 bits, saturating: NaN gives 0,
// a value at or beyond either end of the range that end. A float converts
// to double exactly, so one function serves both.
#pragma once

#include "lumo/lumoTypes.h"

inline i32 Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return i32(-2147483647 - 1);
  return i32(v);
}
