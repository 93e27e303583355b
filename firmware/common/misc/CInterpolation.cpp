#include "common/misc/CInterpolation.h"

namespace {
s64 Abs(s64 v) { return v < 0 ? -v : v; }
s32 Quotient(s64 n, s64 d) { return d == 0 ? 0 : (s32)(n / d); }
}  // namespace

s32 CInterpolation::BilinearInterpolate(_BIDataPoints const* p, _BIDataPointsCoord const* c, s32 x, s32 y) {
  if (p == nullptr || c == nullptr) return 0;
  s64 dx0 = Abs((s64)x - c->x0), dx1 = Abs((s64)x - c->x1);
  s64 dy0 = Abs((s64)y - c->y0), dy1 = Abs((s64)y - c->y1);
  s64 a = Quotient((s64)p->p0 * dx1 + (s64)p->p2 * dx0, dx0 + dx1);
  s64 b = Quotient((s64)p->p1 * dx1 + (s64)p->p3 * dx0, dx0 + dx1);
  return Quotient(a * dy0 + b * dy1, dy0 + dy1);
}
