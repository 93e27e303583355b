// Line fitting over GMS points.
#include "filters/GDE/GMSLineFitting.h"

#include <math.h>

#include "lumo/lumoHeap.h"

namespace {

// Shared by all calls: the fit overwrites gResiduals and gPoints[0], so two fits must not overlap.
// Readiness needs all seven point buffers, not just the one the fit uses.
double* gResiduals = nullptr;
sUnpackedGMSPoint* gPoints[7] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Turns a residual into whole millionths for the bitwise sort: 0.25 becomes 250000. Negative
// values and NaN become 0 and sort first.
u32 Key(double v) {
  double k = v * 1000000.0;
  if (!(k > 0.0)) return 0;
  if (k >= 4294967295.0) return 0xFFFFFFFFu;  // a far outlier stays last
  return (u32)k;
}

// Least-squares slope of B over y and the means; false when y has no spread.
bool Fit(sUnpackedGMSPoint const* p, u32 n, double* k, double* ym, double* bm) {
  double sy = 0, sb = 0;
  for (u32 i = 0; i < n; ++i) sy += p[i].y, sb += p[i].B;
  *ym = sy / n, *bm = sb / n;
  double num = 0, den = 0;
  for (u32 i = 0; i < n; ++i) {
    double dy = p[i].y - *ym;
    num += dy * (p[i].B - *bm);
    den += dy * dy;
  }
  // Written as a negation so that a NaN spread is refused as well as a zero one.
  if (!(den > 0.0)) return false;
  *k = num / den;
  return true;
}

double Limit(double v, double bound) { return v > bound ? bound : v < -bound ? -bound : v; }

}  // namespace

// The four words form one 64-bit value: x in bits 0-15, y in 16-27, A in 28-41, B in 42-55; the
// top byte is ignored.
sUnpackedGMSPoint GMSUnpack(sCIspGMSPoint const& p) {
  u64 v = (u64)p.word[0] | (u64)p.word[1] << 16 | (u64)p.word[2] << 32 | (u64)p.word[3] << 48;
  u32 a = (u32)(v >> 28) & 0x3FFF, b = (u32)(v >> 42) & 0x3FFF;
  sUnpackedGMSPoint u;
  u.x = 2.0f * (float)(v & 0xFFFF);
  u.y = 2.0f * (float)((v >> 16) & 0xFFF);
  // A raw 688 gives 21.5 - 56.5 = -35.
  u.A = (float)a / 32.0f - 56.5f;
  // Raw values above 4095 count as negative: 8176 becomes -16, so B is -0.5 - 0.5 = -1.
  u.B = (float)(b > 4095 ? (i32)b - 8192 : (i32)b) / 32.0f - 0.5f;
  return u;
}

// Can be called again at no cost once ready. A partial set is freed before allocating, and a
// failed attempt frees what it got, so the buffers are held all together or not at all.
bool GMSLoopInit() {
  if (GMSLoopReady()) return true;
  GMSLoopDeInit();
  gResiduals = static_cast<double*>(_lumoMalloc(kGMSSamples * sizeof(double)));
  for (auto& p : gPoints) p = static_cast<sUnpackedGMSPoint*>(_lumoMalloc(kGMSSamples * sizeof(sUnpackedGMSPoint)));
  if (GMSLoopReady()) return true;
  GMSLoopDeInit();
  return false;
}

void GMSLoopDeInit() {
  if (gResiduals != nullptr) _lumoFree(gResiduals);
  gResiduals = nullptr;
  for (auto& p : gPoints) {
    if (p != nullptr) _lumoFree(p);
    p = nullptr;
  }
}

bool GMSLoopReady() {
  if (gResiduals == nullptr) return false;
  for (auto* p : gPoints)
    if (p == nullptr) return false;
  return true;
}

// In-place binary radix sort from the highest bit: splits the range by the mask bit, then sorts
// both halves by the next lower bit until the mask runs out. The mask must be a single bit, and
// key bits above it are ignored. Equal keys may change order.
void GMSRadixSort(u32 lo, u32 hi, sUnpackedGMSPoint* points, double* keys, u32 mask) {
  if (hi < lo + 1 || mask == 0 || points == nullptr || keys == nullptr) return;
  u32 i = lo, j = hi;  // [lo, i) bit clear, [j, hi) bit set
  while (i < j) {
    if ((Key(keys[i]) & mask) == 0) {
      ++i;
    } else if ((Key(keys[j - 1]) & mask) != 0) {
      --j;
    } else {
      sUnpackedGMSPoint tp = points[i];
      points[i] = points[j - 1];
      points[j - 1] = tp;
      double tk = keys[i];
      keys[i] = keys[j - 1];
      keys[j - 1] = tk;
      ++i, --j;
    }
  }
  GMSRadixSort(lo, i, points, keys, mask >> 1);
  GMSRadixSort(i, hi, points, keys, mask >> 1);
}

void GMSLineFittingCalcScaleOffset(u32 n, sCIspGMSPoint const* points, double s, float w, float h, double* coarse,
                                   double* factor, double* offset, bool* coarseValid, bool* factorValid,
                                   bool* offsetValid) {
  bool cv = true, fv = true, ov = true;
  auto done = [&] {
    if (coarseValid != nullptr) *coarseValid = cv;
    if (factorValid != nullptr) *factorValid = fv;
    if (offsetValid != nullptr) *offsetValid = ov;
  };
  if (n < kGMSMinPoints || points == nullptr || !GMSLoopReady()) {
    cv = fv = ov = false;
    return done();
  }
  sUnpackedGMSPoint* p = gPoints[0];
  // Spreads the 300 samples evenly over the input: with n = 600 the step is 2, so the last sample
  // is point 598.
  float const step = (float)n / 300.0f;
  for (u32 i = 0; i < kGMSSamples; ++i) {
    u32 idx = (u32)((float)i * step + 0.5f);
    if (idx >= n) idx = n - 1;
    p[i] = GMSUnpack(points[idx]);
  }
  double k, ym, bm;
  if (!Fit(p, kGMSSamples, &k, &ym, &bm)) {  // every sample on one row: no line
    cv = fv = ov = false;
    return done();
  }
  double norm = sqrt(k * k + 1.0);
  // Perpendicular distance of each sample from the first line, in the (y, B) plane.
  for (u32 i = 0; i < kGMSSamples; ++i) gResiduals[i] = fabs(k * p[i].y - p[i].B + (bm - k * ym)) / norm;
  GMSRadixSort(0, kGMSSamples, p, gResiduals, 0x80000000u);
  double k2, ym2, b2;
  // The sort put the smallest residuals first, so this second fit leaves out the 30 worst samples.
  // Its mean of B, not the intercept at y = 0, becomes the offset.
  if (!Fit(p, kGMSKept, &k2, &ym2, &b2)) {
    cv = fv = ov = false;
    return done();
  }
  float const W = w + 8.0f, H = h + 8.0f;
  u32 c35 = 0, c50 = 0, q[4] = {0, 0, 0, 0}, centre = 0;
  for (u32 i = 0; i < kGMSKept; ++i) {
    sUnpackedGMSPoint const& t = p[i];
    if (fabsf(t.A + 35.0f) < 5.0f) ++c35;
    if (fabsf(t.A - 50.0f) < 5.0f) ++c50;
    // Quadrant index: 2 is added from W rightwards and 1 from H downwards. The centre window below
    // overlaps all four.
    ++q[(t.x < W ? 0 : 2) + (t.y < H ? 0 : 1)];
    if (0.5f * W < t.x && t.x < 1.5f * W && 0.5f * H < t.y && t.y < 1.5f * H) ++centre;
  }
  // The share a region must exceed shrinks as points grow: 90 kept samples at n = 600, 18 at n =
  // 3000. At least three of the five regions must exceed it, so a cluster in one place gives no
  // result.
  float const t = 180.0f / ((float)n / 300.0f);
  u32 spread = (centre > t) + (q[0] > t) + (q[1] > t) + (q[2] > t) + (q[3] > t);
  if (spread < 3) {
    cv = fv = ov = false;
    return done();
  }
  double f = Limit(k2, (double)0.03f), o = Limit(b2, 4.5);
  // Over 5% means at least 14 of the 270 kept points. The group near A = -35 is tested first and
  // wins when both qualify.
  double c = (double)c35 / (double)kGMSKept > (double)0.05f ? 10.0 : (double)c50 / (double)kGMSKept > (double)0.05f ? -10.0 : 0.0;
  c = Limit(c, 4.5);
  if (fabs(o) < (double)0.3f) ov = false;
  // Tests the slope before limiting. Too small a slope clears the flag and leaves the caller's
  // factor untouched, rather than writing 1.0.
  if (fabs(k2) < (double)0.0005f) fv = false;
  if (c == 0.0) cv = false;
  if (ov && offset != nullptr) *offset = o * s;
  if (fv && factor != nullptr) *factor = f + 1.0;
  if (cv && coarse != nullptr) *coarse = c * s;
  done();
}

namespace Algo {

// Euclid's algorithm leaves the common divisor in x; dividing before multiplying keeps the
// intermediate small. For 4 and 6, x ends as 2 and the result is 2 * 6 = 12. A zero argument gives
// 0, and a result beyond 32 bits wraps.
u32 Lcm(u32 a, u32 b) {
  u32 x = a, y = b;
  while (y != 0) {
    u32 r = x % y;
    x = y, y = r;
  }
  if (x == 0) return 0;
  return (a / x) * b;
}

}  // namespace Algo
