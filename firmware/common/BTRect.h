// A rectangle of the ISP blocks and filters: origin and size in pixels.
#pragma once

#include "lumo/lumoTypes.h"

struct sBTRect {
  u32 x;
  u32 y;
  u32 width;
  u32 height;
};

// Four colour-channel values in Bayer order (red, green-red, green-blue,
// blue).
struct sBTRGGB16 {
  u16 r, gr, gb, b;
};
