#include "filters/PDAF/PDAFResult.h"

namespace PDAF {

float EstimateCurve(CurvePoint const* nodes, u32 n, float x) {
  if (nodes == nullptr || n == 0) return 0;
  if (n == 1) return nodes[0].y;
  u32 i = 1;
  while (i < n - 1 && !(nodes[i].x > x)) ++i;
  CurvePoint const& a = nodes[i - 1];
  CurvePoint const& b = nodes[i];
  if (b.x == a.x) return a.y;
  float t = (x - a.x) / (b.x - a.x);
  // Clamped at both ends (a NaN takes the first node).
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  return t * b.y + (1 - t) * a.y;
}

}  // namespace PDAF
