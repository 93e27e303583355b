// Integer bilinear interpolation between four grid points.
#pragma once

#include "lumo/lumoTypes.h"

// p0 at (x0, y1), p1 at (x0, y0), p2 at (x1, y1), p3 at (x1, y0).
struct _BIDataPoints {
  s32 p0, p1, p2, p3;
};
struct _BIDataPointsCoord {
  s32 x0, y0, x1, y1;
};

class CInterpolation {
 public:
  CInterpolation() {}
  virtual ~CInterpolation() {}
  // A quotient whose divisor is 0 is 0.
  static s32 BilinearInterpolate(_BIDataPoints const* points, _BIDataPointsCoord const* coord, s32 x, s32 y);
};
