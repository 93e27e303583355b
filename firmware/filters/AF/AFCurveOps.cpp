/*
 * Turns a scanned focus curve into a peak position, a shape quality or a percentile. Templates in
 * the unnamed namespace carry the arithmetic needed in two number types, and the public functions
 * pick the type. Both peak predictors start from ThreePoints, so they agree on the best sample and
 * on the neighbours that bracket it. No state is kept between calls, but smoothing and flipping
 * overwrite their input.
 */
#include "filters/AF/AFCurveOps.h"

#include <math.h>

namespace afcurve {

namespace {

template <class T>
void Smooth(T* c, s16 n, bool truncate) {
  // prev holds the sample as it was before smoothing, since c[i] is overwritten in place. The
  // first sample is halved: 10, 20, 40 becomes 5, 15, 30.
  double prev = 0.0;
  for (s16 i = 0; i < n; ++i) {
    double const cur = double(c[i]);
    double const y = 0.5 * cur + 0.5 * prev;
    c[i] = truncate ? T(u64(y)) : T(y);
    prev = cur;
  }
}

template <class T>
T Percentile(T const* v, s32 n, T p) {
  if (n <= 0) return T(-1);
  if (n == 1) return v[0];
  if (n == 2) return p < T(51) ? (v[0] + v[1]) / T(2) : v[0];
  // Padded ranks: 100 for the first value, then the midpoint ranks of the
  // n values, then 0 for the last. Only the first n entries are searched.
  auto rank = [n](s32 k) -> T {
    if (k == 0) return T(100);
    return (T(n - k + 1) - T(0.5)) * T(100) / T(n);
  };
  auto value = [v](s32 k) -> T { return k == 0 ? v[0] : v[k - 1]; };
  s32 i = -1, lt = -1;
  for (s32 k = 0; k < n; ++k) {
    if (i < 0 && rank(k) <= p) i = k;
    if (lt < 0 && rank(k) < p) lt = k;
  }
  // i is the first rank at or below p, j the last at or above it, and the result is interpolated
  // between the two. For 10, 20, 30, 40 and p = 50 the searched ranks are 100, 87.5, 62.5 and
  // 37.5, so i = 3, j = 2 and the result is 30 + 12.5 * (20 - 30) / 25 = 25.
  s32 const j = lt < 0 ? -1 : lt - 1;
  if (i < 0 && j < 0) return T(-1);
  if (i == j || i < 0) return value(j);
  if (j < 0) return value(i);
  return value(i) + (p - rank(i)) * (value(j) - value(i)) / (rank(j) - rank(i));
}

template <class T>
double Quality(T const* c, u32 n) {
  if (n < 2) return 0.0;
  u32 m = 0;
  for (u32 i = 1; i < n; ++i)
    if (c[i] > c[m]) m = i;
  T const top = c[m];
  if (top == T(0) || m == 0 || m == n - 1) return 0.0;
  T lmin = c[0], rmin = c[m];
  for (u32 i = 0; i <= m; ++i)
    if (c[i] < lmin) lmin = c[i];
  for (u32 i = m; i < n; ++i)
    if (c[i] < rmin) rmin = c[i];
  double const M = double(top);
  // For 20, 100, 50 the rises are 80 and 50 percent, which gives 4000.
  return (double(top - lmin) * 100.0 / M) * (double(top - rmin) * 100.0 / M);
}

// The best sample and its nearest neighbours by position; -1 for a side
// without one.
template <class T>
void ThreePoints(T const* s, u16 const* pos, u32 n, s32* m, s32* l, s32* r) {
  s32 best = 0;
  // Positions need not be sorted. Equal best scores go to the larger position, and the strict
  // comparisons below keep a repeat of the best position from counting as a neighbour.
  for (u32 i = 1; i < n; ++i)
    if (s[i] > s[best] || (s[i] == s[best] && pos[i] > pos[best])) best = s32(i);
  u16 const P = pos[best];
  s32 left = -1, right = -1;
  for (u32 i = 0; i < n; ++i) {
    if (pos[i] < P && (left < 0 || pos[i] > pos[left])) left = s32(i);
    if (pos[i] > P && (right < 0 || pos[i] < pos[right])) right = s32(i);
  }
  *m = best;
  *l = left;
  *r = right;
}

template <class T>
s32 Gauss(T const* s, u16 const* pos, u32 n) {
  if (n == 0) return 0;
  s32 m, l, r;
  ThreePoints(s, pos, n, &m, &l, &r);
  double const x1 = pos[m];
  double const y1 = double(s[m]);
  double x0 = 0.0, y0 = 0.0, x2 = 0.0, y2 = 0.0;
  if (l < 0 && r < 0) return 0;  // one position: the points coincide
  if (l >= 0) {
    x0 = pos[l];
    y0 = double(s[l]);
  }
  if (r >= 0) {
    x2 = pos[r];
    y2 = double(s[r]);
  } else {
    // Mirroring gives both sides the same score and distance, so the fitted peak falls on the best
    // sample itself.
    x2 = x1 + fabs(x1 - x0);
    y2 = y0;
  }
  if (l < 0) {
    x0 = x1 - fabs(x2 - x1);
    y0 = y2;
  }
  // A zero or negative score has no logarithm.
  if (!(y0 > 0.0) || !(y1 > 0.0) || !(y2 > 0.0)) return 0;
  double const l0 = logf(float(y0)), l1 = logf(float(y1)), l2 = logf(float(y2));
  double const D = (x1 - x0) * (x0 - x2) * (x1 - x2);
  if (D == 0.0) return 0;
  // a and b are the coefficients of x squared and x in the parabola through the logarithms. Its
  // vertex, -b / (2a), is what sd * sd * b yields below.
  double const a = (x2 * l0 + x1 * l2 + x0 * l1 - x1 * l0 - x2 * l1 - x0 * l2) / D;
  double const b = -(x2 * x2 * l0 + x1 * x1 * l2 + x0 * x0 * l1 - x1 * x1 * l0 - x2 * x2 * l1 - x0 * x0 * l2) / D;
  // A Gaussian needs a negative curvature of the logarithm.
  if (!(a < 0.0)) return 0;
  float const sd = sqrtf(float(-1.0 / (2.0 * a)));
  float const peak = roundf(sd * sd * float(b));
  // Converting a float outside the s32 range is undefined; a NaN fails this test too.
  if (!(peak > -2147483648.0f && peak < 2147483648.0f)) return 0;
  return s32(peak);
}

}  // namespace

void focusCurveSmooth(u64* curve, s16 n) { Smooth(curve, n, true); }
void focusCurveSmoothDBL(double* curve, s16 n) { Smooth(curve, n, false); }

void blurCurveFlipDBL(double* curve, s16 n) {
  if (n < 1) return;
  double lo = -curve[0];
  for (s16 i = 0; i < n; ++i) {
    curve[i] = -curve[i];
    if (curve[i] < lo) lo = curve[i];
  }
  for (s16 i = 0; i < n; ++i) curve[i] -= lo;
}

float computePercentile(float const* values, s32 n, float p) { return Percentile<float>(values, n, p); }
double computePercentileDBL(double const* values, s32 n, double p) { return Percentile<double>(values, n, p); }

void diff1d(u8 const* x, u32 n, float* out) {
  if (n == 0) return;
  if (n == 1) {
    out[0] = 0.0f;
    return;
  }
  out[0] = float(x[1]) - float(x[0]);
  for (u32 i = 1; i + 1 < n; ++i) out[i] = (float(x[i + 1]) - float(x[i - 1])) * 0.5f;
  out[n - 1] = float(x[n - 1]) - float(x[n - 2]);
}

u32 focusCurveQualityCheck(u64 const* curve, u32 n) { return u32(lround(Quality(curve, n))); }
double focusCurveQualityCheckDBL(double const* curve, u32 n) { return Quality(curve, n); }

u16 PeakPredict(u64 const* s, u16 const* pos, u32 n) {
  if (n == 0) return 0;
  s32 m, l, r;
  ThreePoints(s, pos, n, &m, &l, &r);
  s32 const P = pos[m];
  if (l < 0 || r < 0) return u16(P);
  // Wide products: a score near the top of 64 bits times two spans must
  // not wrap.
  unsigned __int128 const dR = s[m] - s[r], dL = s[m] - s[l];
  s32 const hR = pos[r] - P, hL = P - pos[l];
  // The vertex lies (hR - q) / 2 from the best sample. Positions 10, 20, 30 with scores 50, 100,
  // 80 give dR = 20, dL = 50, q = 4000 / 700 = 5, v = 6 and the result 23. The tie rule of
  // ThreePoints keeps dR above zero here.
  unsigned __int128 const num = dR * unsigned(hL) * unsigned(pos[r] - pos[l]);
  unsigned __int128 const den = dR * unsigned(hL) + dL * unsigned(hR);
  s64 const q = den == 0 ? 0 : s64(num / den);
  s64 const v = s64(hR) - q + 1;
  s64 const half = v >= 0 ? v / 2 : -((-v + 1) / 2);  // floor, as a shift
  return u16(P + half);
}

s32 PeakPredictGauss(u64 const* scores, u16 const* positions, u32 n) { return Gauss(scores, positions, n); }
s32 PeakPredictGaussDBL(double const* scores, u16 const* positions, u32 n) { return Gauss(scores, positions, n); }

}  // namespace afcurve
