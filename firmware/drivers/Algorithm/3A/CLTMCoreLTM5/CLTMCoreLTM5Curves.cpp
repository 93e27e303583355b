// The LTM core's per-frame models (perceptual steps, highlight steps) and its
// curve shaping: the bounded range fit, the brightness allocation of a
// histogram, the global tone curve and the smoothing of the block curves.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"

namespace {

// Highlight basis: (a, b) per knot.
i16 const kHighlightBasis[17][2] = {{0, 0},     {10, 101},  {33, 262},  {58, 366},  {84, 409},  {111, 408},
                                    {141, 375}, {183, 315}, {223, 234}, {257, 149}, {287, 69},  {312, -4},
                                    {334, -70}, {353, -129}, {369, -182}, {384, -229}, {396, -270}};

// The knots crowd toward black: Knot(1) is 1/256, Knot(8) is 0.25 and Knot(16) is 1.
inline float Knot(u32 k) { return float(k * k) / 256.0f; }

// Piecewise-linear evaluation on the knot axis (k / 16)^2.
float AtKnots(float const v[17], float x) {
  if (x <= 0) return v[0];
  if (x >= 1) return v[16];
  // The square root inverts the knot spacing, and the two loops below correct a rounding slip, so
  // that Knot(k) <= x < Knot(k + 1). For x = 0.3, k is 8, the knots are 0.25 and 0.3164, and the
  // fraction is about 0.75.
  u32 k = u32(sqrtf(x) * 16.0f);
  if (k > 15) k = 15;
  while (k > 0 && x < Knot(k)) --k;
  while (k < 15 && x >= Knot(k + 1)) ++k;
  float const x0 = Knot(k), x1 = Knot(k + 1);
  return v[k] + (x - x0) / (x1 - x0) * (v[k + 1] - v[k]);
}

// Linear evaluation of a 33-point table on an axis of 33 increasing values.
float AtAxis(float const axis[33], float const v[33], float x) {
  if (x <= axis[0]) return v[0];
  if (x >= axis[32]) return v[32];
  // The search stops at the first axis value not below x, so stretches where the axis repeats a
  // value are stepped over.
  u32 j = 1;
  while (j < 32 && x > axis[j]) ++j;
  float const dx = axis[j] - axis[j - 1];
  return dx > 0 ? v[j - 1] + (x - axis[j - 1]) / dx * (v[j] - v[j - 1]) : v[j];
}

// A 257-point curve T at x in 0..1.
float Curve257(float const T[257], float x) {
  if (x <= 0) return T[0];
  if (x >= 1) return T[256];
  float const p = x * 256.0f;
  u32 i = u32(p);
  if (i > 255) i = 255;
  return T[i] + (p - float(i)) * (T[i + 1] - T[i]);
}

// The inverse of an increasing 257-point curve by linear interpolation.
float Inverse257(float const T[257], float v) {
  if (v <= T[0]) return 0;
  if (v >= T[256]) return 1;
  // On a flat run of T the answer is the run's left end. With T the identity, v = 0.3 gives i = 76
  // and f = 0.8, so 0.3 comes back.
  u32 i = 0;
  while (i < 255 && v > T[i + 1]) ++i;
  float const d = T[i + 1] - T[i];
  float const f = d > 0 ? (v - T[i]) / d : 0.0f;
  return (float(i) + f) / 256.0f;
}

float Oetf709(float L) { return L < 0.018f ? 4.5f * L : 1.099f * powf(L, 0.45f) - 0.099f; }

}  // namespace

// Sums the response to each weighted reference level at the 17 knots only, then interpolates that
// sum at the 33 grid levels and at the brightnessCurve levels. Bins with zero weight add nothing,
// so an all-zero histogram yields steps of 0.
void CLTMCoreLTM5::perceptualAdp2(float La, float Lb, float step, float const weights[32], float out[32]) {
  float acc[kKnots];
  for (u32 k = 0; k < kKnots; ++k) {
    double sum = 0;
    double const L = double(La) * Knot(k) + Lb;
    for (u32 i = 0; i < kHistBins; ++i)
      if (weights[i] > 0) sum += double(weights[i]) * BrightnessResponse(L, double(i + 1) * step + Lb);
    acc[k] = float(sum);
  }
  float e[kCurvePoints], f[kCurvePoints];
  for (u32 j = 0; j < kCurvePoints; ++j) e[j] = AtKnots(acc, grid[j]), f[j] = AtKnots(acc, brightnessCurve[j]);
  float const cap = params->stepCapFactor;
  for (u32 j = 0; j < kHistBins; ++j) {
    out[j] = e[j + 1] - e[j];
    // The step along brightnessCurve can only enlarge the grid step, and by no more than the cap
    // factor. With a cap of 3, steps of 0.02 and 0.09 give 0.06.
    float g = fabsf(f[j + 1] - f[j]);
    if (cap * out[j] < g) g = cap * out[j];
    if (g > out[j]) out[j] = g;
  }
}

// Reads perceptualSteps, so perceptualAdp2 has to run first. With both spreads at 1 the result is
// the larger of the perceptual step and the rescaled basis step.
void CLTMCoreLTM5::calculateHighlightSceneModel(float La, float spread1, float spread2) {
  float const totalGain = params->totalGain;
  float const u = -265.4195f / (La + 9.4274f), v = -106.9401f / (La + 18.1131f);
  float const p = (u + 63.3828f) / 1024.0f, q = (v + 0.82987f) / 1024.0f;
  float h[kKnots];
  for (u32 k = 0; k < kKnots; ++k) h[k] = p * kHighlightBasis[k][0] + q * kHighlightBasis[k][1];
  float s = totalGain * 0.125f;
  if (s > 1) s = 1;
  float hs[kCurvePoints];
  for (u32 j = 0; j < kCurvePoints; ++j) hs[j] = AtKnots(h, grid[j] * s);
  // Below a gain of 1 the end is pinned to the basis curve at 0.125, which is the value s has at
  // gain 1. That point lies 7/11 of the way from knot 5 (25/256) to knot 6 (36/256). At t = 1 the
  // old value drops out and only top remains.
  if (totalGain < 1) {
    float const top = h[5] + (h[6] - h[5]) * 0.6363636f;
    for (u32 j = 1; j < kCurvePoints; ++j) {
      float const t = float(j) / 32.0f;
      hs[j] = (1 - t * t) * hs[j] + t * t * t * top;
    }
  }
  // A curve that ends at 0 has no steps to rescale: the highlight widening
  // then adds nothing.
  float const sigma = hs[32] != 0 ? h[16] / hs[32] : 0.0f;
  for (u32 j = 0; j < kHistBins; ++j) {
    float const d = sigma * (hs[j + 1] - hs[j]);
    float const extra = d - perceptualSteps[j];
    highlightSteps[j] = spread1 * perceptualSteps[j] + spread2 * (extra > 0 ? extra : 0.0f);
  }
}

// Picks one slope per segment so that the sum of slope x width meets the target, moving all slopes
// by a common factor. It starts from lower, goes toward upper, and then toward 1 if upper is not
// enough.
void CLTMCoreLTM5::scaleToFitRange(float* inc, float* scales, float const* upper, float const* lower,
                                   float const* widths, u32 n, float target) {
  float s[kHistBins];
  if (n > kHistBins) n = kHistBins;
  float Slo = 0, Wsum = 0;
  for (u32 i = 0; i < n; ++i) s[i] = lower[i], Slo += widths[i] * s[i], Wsum += widths[i];
  // The lower slopes alone overshoot, so they shrink in proportion: a sum of 1.2 against a target
  // of 0.9 scales each by 0.75.
  if (Slo > target) {
    float const f = Slo > 0 ? target / Slo : 0.0f;
    for (u32 i = 0; i < n; ++i) scales[i] = s[i] * f;
  } else {
    float u[kHistBins];
    float Shi = 0;
    for (u32 i = 0; i < n; ++i) u[i] = upper[i] > s[i] ? upper[i] : s[i], Shi += widths[i] * u[i];
    float total = Slo;
    if (Shi > Slo) {
      // With widths 1 and 1, lower 0.2 and 0.4, upper 0.8 and 0.8 and target 1, the sums are 0.6
      // and 1.6, t is 0.4 and the slopes become 0.44 and 0.56.
      float t = (target - Slo) / (Shi - Slo);
      if (t > 1) t = 1;
      for (u32 i = 0; i < n; ++i) s[i] += (u[i] - s[i]) * t;
      total = Slo + (Shi - Slo) * t;
    }
    if (total == target) {
      for (u32 i = 0; i < n; ++i) scales[i] = s[i];
    } else if (Wsum < target) {
      // Segments without width take no share; all-zero widths keep s.
      float const f = Wsum > 0 ? target / Wsum : 0.0f;
      for (u32 i = 0; i < n; ++i) scales[i] = Wsum > 0 ? f : s[i];
    } else {
      // Four unit widths at slope 0.5 with target 3 leave room 2, so t2 is 0.5 and each slope
      // rises to 0.75.
      float const room = Wsum - total;
      float t2 = room > 0 ? (target - total) / room : 0.0f;
      if (t2 > 1) t2 = 1;
      for (u32 i = 0; i < n; ++i) scales[i] = s[i] + (1 - s[i]) * t2;
    }
  }
  for (u32 i = 0; i < n; ++i) inc[i] = scales[i] * widths[i];
}

// Turns a histogram into a curve: populated segments ask for slope, and the fit shares out the
// range F over the widths. The global call returns response units and slopes that later serve as
// the blocks' upper limits. Block calls map the result through gtcSamples, so makeScaleGTC must
// run before them.
void CLTMCoreLTM5::brightnessAllocTone(float curveOut[33], float slopesOut[32], float const upperIn[32],
                                       float const histogram[32], bool isBlock, float aOut, float aIn, float exponent,
                                       float, float const widths[32], float const* limits) {
  LTCParams const& p = *params;
  float W[kHistBins], upper[kHistBins], h[kHistBins], lower[kHistBins], inc[kHistBins], scales[kHistBins];
  memcpy(W, widths, sizeof W);
  memcpy(upper, upperIn, sizeof upper);
  float const F = p.fullScaleResponse;
  float sum = 0;
  for (u32 i = 0; i < kHistBins; ++i) sum += histogram[i];
  for (u32 i = 0; i < kHistBins; ++i) {
    // An even share counts as 1 and larger shares are cut to 1: a bin with 1% of the pixels gives
    // 0.32, one with 10% gives 1.
    float const v = sum > 0 ? 32.0f * histogram[i] / sum : 0.0f;
    h[i] = v > 1 ? 1 : v;
  }
  float const k0 = p.smoothKernel[0], k1 = p.smoothKernel[1], k2 = p.smoothKernel[2];
  for (u32 pass = 0; pass < p.histogramSmoothPasses && pass < 64; ++pass) {
    float o[kHistBins];
    memcpy(o, h, sizeof o);
    h[0] = o[0] * (k0 + k1) + o[1] * k2;
    for (u32 i = 1; i < 31; ++i) h[i] = k0 * o[i - 1] + k1 * o[i] + k2 * o[i + 1];
    h[31] = o[31] * (k1 + k2) + o[30] * k0;
  }
  for (u32 i = 0; i < kHistBins; ++i) lower[i] = h[i] > 0 ? powf(h[i], exponent) : 0.0f;
  if (limits != nullptr) {
    float const gain = p.gain > 0 ? p.gain : 1.0f;
    // The slope floor covers the darkest fifth of the range before gain. At gain 1, Kp is 6.4:
    // segments 0 to 5 get the full floor and segment 6 gets 0.4 of it.
    float const Kp = 0.2f * 32.0f / gain;
    u32 K = u32(ceilf(Kp));
    if (K > kHistBins) K = kHistBins;
    for (u32 i = 0; i < K; ++i) {
      float const lim = (float(i) < p.darkSegments && i < kDarkLimits) ? limits[i] : upper[i];
      float const l = i + 1 < K ? lim : (Kp - floorf(Kp)) * lim;
      if (l > lower[i]) lower[i] = l;
    }
  }
  scaleToFitRange(inc, scales, upper, lower, W, kHistBins, F);
  // The anchor only pulls the curve down: if the allocation at input aIn exceeds aOut, the parts
  // above and below it are fitted separately to F - aOut and aOut. Since aIn is below 1, m is at
  // most 31.
  if (aIn > 0 && aIn < 1) {
    u32 const m = u32(32.0f * aIn);
    float const f = 32.0f * aIn - float(m);
    float S = 0;
    for (u32 i = 0; i < m; ++i) S += inc[i];
    if (S + f * inc[m] > aOut) {
      float const U = upper[m], Wm = W[m];
      // Segment m is split at the anchor. For aIn = 0.3, m is 9 and f is 0.6, so 0.4 of its width
      // goes to the upper fit and 0.6 to the lower one.
      W[m] = (1 - f) * Wm, upper[m] = (1 - f) * U;
      scaleToFitRange(inc + m, scales + m, upper + m, lower + m, W + m, kHistBins - m, F - aOut);
      float const r = F > 0 ? aOut / F : 0.0f;
      float const g = AtAxis(grid, gtcSamples, r);
      // q is the mean slope from the anchor to the top corner. Lower slopes below q are drawn
      // toward it, not at all at segment 0 and most at m. This follows the upper fit, which must
      // see lower[m] unraised.
      float const q = (1 - g) / (1 - aIn);
      for (u32 i = 0; i <= m; ++i) {
        float const t = float(i) / float(m + 1);
        if (lower[i] < q) lower[i] = q * t + (1 - t) * lower[i];
      }
      // The second fit overwrites inc[m], so the upper part is kept here and added back.
      float const incUpper = inc[m];
      W[m] = f * Wm, upper[m] = f * U;
      scaleToFitRange(inc, scales, upper, lower, W, m + 1, aOut);
      W[m] = Wm, inc[m] = incUpper + inc[m], upper[m] = U;
    }
  }
  float C[kCurvePoints];
  C[0] = 0;
  for (u32 i = 0; i < kHistBins; ++i) C[i + 1] = C[i] + inc[i];
  for (float& c : C) c = c < F ? c : F;
  // A segment without width has no slope.
  for (u32 i = 0; i < kHistBins; ++i) slopesOut[i] = W[i] != 0 ? (C[i + 1] - C[i]) / W[i] : 0.0f;
  if (!isBlock) {
    memcpy(curveOut, C, sizeof C);
    return;
  }
  float qy[kCurvePoints];
  for (u32 k = 0; k < kCurvePoints; ++k) qy[k] = F > 0 ? C[k] / F : 0.0f;
  interpLTC(grid, gtcSamples, qy, curveOut);
  for (u32 k = 1; k < 32; ++k) curveOut[k] = curveOut[k] < 0 ? 0 : curveOut[k] > 1 ? 1 : curveOut[k];
  curveOut[0] = 0, curveOut[32] = 1;
}

// T blends the identity with the Rec. 709 curve by boost and ends at 1 either way. The flare point
// then bends T downward, and the result is filtered over time, while gtcSamples are not filtered.
void CLTMCoreLTM5::makeScaleGTC(float const mc[33], float flare, float confidence, float boost, u16 strength) {
  float const F = params->fullScaleResponse;
  float T[kToneCurvePoints];
  T[0] = 0;
  for (u32 i = 1; i < kToneCurvePoints; ++i) {
    float const x = float(i) / 256.0f;
    T[i] = boost != 0 ? (1 - boost) * x + boost * Oetf709(x) : x;
  }
  if (boost != 0) {
    // Running gtcSamples through T gives responseInverse again, so the boost in T is taken back
    // out of the block curves.
    for (u32 k = 0; k < kCurvePoints; ++k) gtcSamples[k] = Inverse257(T, responseInverse[k]);
  } else {
    memcpy(gtcSamples, responseInverse, sizeof gtcSamples);
  }
  float fv = AtAxis(grid, mc, flare / 32.0f);
  if (fv > F) fv = F;
  float const x0 = AtAxis(ramp, gtcSamples, fv);
  float const t0 = Curve257(T, x0);
  float y0 = t0 - x0 * confidence;
  if (y0 < 0) y0 = 0;
  float fresh[kToneCurvePoints];
  // No flare point, or one at the top of the range: the curve is T itself.
  if (!(x0 > 0) || !(x0 < 1)) {
    memcpy(fresh, T, sizeof fresh);
  } else {
    u32 i0 = u32(256.0f * x0);
    if (i0 > 255) i0 = 255;
    float const s = 256.0f * (T[i0 + 1] - T[i0]);
    // Above the flare point the curve is 1 - k (1 - T), which runs from y0 at T = x0 to 1 at T =
    // 1. Below it a parabola in T runs from 0 to the same y0.
    float const k = (1 - y0) / (1 - x0);
    float a = 2 * y0 / x0 - k * s;
    float b = (k * s * x0 - y0) / (x0 * x0);
    // A negative a would push the curve below 0 near black. For x0 = 0.1, y0 = 0.05 and s = 1, a
    // is about -0.056, so the pure square with b = 5 is used and still reaches 0.05.
    if (a < 0) a = 0, b = y0 / (x0 * x0);
    float const xb = Inverse257(T, x0);
    fresh[0] = 0;
    for (u32 i = 1; i < kToneCurvePoints; ++i) fresh[i] = k * T[i] - (k - 1);
    u32 const top = u32(ceilf(256.0f * xb));
    for (u32 i = 1; i + 1 <= top && i < kToneCurvePoints; ++i) fresh[i] = (a + b * T[i]) * T[i];
  }
  FilterValues(globalToneCurve + 1, savedGlobalToneCurve + 1, fresh + 1, kToneCurvePoints - 1, strength);
  globalToneCurve[0] = 0;
}

// Smooths each curve point across neighbouring blocks, rows first and then columns on the row
// result. Points 0 and 32 are left out, so the curves keep their ends.
void CLTMCoreLTM5::levelSmooth(float (*curves)[kCurvePoints], LTCParams const*, bool strong) {
  float const c = strong ? 1.0f : 2.0f, norm = strong ? 0.333333f : 0.25f;
  int const passes = strong ? 2 : 1;
  static u8 const kRows[] = {0, 0, 1, 2, 3, 4, 5};
  static u8 const kCols[] = {0, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int pass = 0; pass < passes; ++pass) {
    for (u32 k = 1; k < 32; ++k) {
      for (u8 r : kRows) {
        // The copy keeps the line's values from before this step; a border block stands in for its
        // absent neighbour.
        float o[kBlocksAcross];
        for (u32 i = 0; i < kBlocksAcross; ++i) o[i] = curves[r * kBlocksAcross + i][k];
        for (u32 i = 0; i < kBlocksAcross; ++i) {
          float const l = i > 0 ? o[i - 1] : o[i], rt = i + 1 < kBlocksAcross ? o[i + 1] : o[i];
          curves[r * kBlocksAcross + i][k] = norm * (l + c * o[i] + rt);
        }
      }
      for (u8 col : kCols) {
        float o[kBlocksDown];
        for (u32 j = 0; j < kBlocksDown; ++j) o[j] = curves[j * kBlocksAcross + col][k];
        for (u32 j = 0; j < kBlocksDown; ++j) {
          float const u = j > 0 ? o[j - 1] : o[j], d = j + 1 < kBlocksDown ? o[j + 1] : o[j];
          curves[j * kBlocksAcross + col][k] = norm * (u + c * o[j] + d);
        }
      }
    }
  }
}
