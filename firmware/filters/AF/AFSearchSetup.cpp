/*
 * Prepares a contrast search: the list of lens positions to visit and the settings that go to the
 * core with it. setupSearchPositions clamps the start, has one of two builders fill the list, then
 * derives the contrast, default-position, filter-bank and jitter settings. The classic builder
 * spaces positions evenly in the lens response and maps them back; the other works from a
 * statistics configuration entry. Both narrow the list when the focus-range mode restricts it.
 * They share sAFSearchSetup, whose scan range and start must be set beforehand.
 */
#include "filters/AF/AFSearchSetup.h"

#include <math.h>

#include "lumo/CLogger.h"

namespace {

// The classic layout's lens response f and its inverse g.
struct sLensResponse {
  enum Kind { kLinear, kInverse900, kPiecewise, kInverseKnee } kind;
  // The knee, the slope below it and the slope above it. kLinear and kInverse900 use none of them,
  // and kInverseKnee ignores b.
  float k, b, c;

  float F(float x) const {
    switch (kind) {
      case kLinear: return x;
      case kInverse900: return 255.0f / (900.0f - x) - 1.0f;
      // The two pieces meet at the knee: with k 100, b 0.5 and c 2, F(100) is 50 and F(120) is 90,
      // and G(90) returns 120.
      case kPiecewise: return x <= k ? b * x : k * b + c * (x - k);
      case kInverseKnee: return c - x != 0.0f ? k / (c - x) - 1.0f : NAN;
    }
    return NAN;
  }
  float G(float y) const {
    switch (kind) {
      case kLinear: return y;
      case kInverse900: return y + 1.0f != 0.0f ? 900.0f - 255.0f / (y + 1.0f) : NAN;
      case kPiecewise:
        if (y <= k * b) return y / b;
        // A zero upper slope makes the response flat above the knee, so no single position can be
        // recovered there. Dividing by b above is fine because ResponseOf picks this kind only for
        // a positive b.
        return c != 0.0f ? k + (y - k * b) / c : NAN;
      case kInverseKnee: return y + 1.0f != 0.0f ? c - k / (y + 1.0f) : NAN;
    }
    return NAN;
  }
};

// False for a knee that is negative or not a number: no response is
// defined for it.
bool ResponseOf(sAFSearchSetup const& r, sLensResponse* f) {
  *f = sLensResponse{sLensResponse::kLinear, r.positionKnee, r.positionSlopeLow, r.positionSlopeHigh};
  if (r.positionKnee == 0.0f)
    f->kind = r.peakPrediction ? sLensResponse::kLinear : sLensResponse::kInverse900;
  else if (r.positionKnee > 0.0f)
    f->kind = r.positionSlopeLow > 0.0f ? sLensResponse::kPiecewise : sLensResponse::kInverseKnee;
  else
    return false;
  return true;
}

// The first index whose position is nearest to `target`.
u32 NearestIndex(u8 const* list, u32 count, u32 target) {
  u32 best = 0, bestDistance = 0xFFFFFFFFu;
  for (u32 i = 0; i < count; ++i) {
    // Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap to
    // a huge distance.
    u32 const d = list[i] > target ? list[i] - target : target - list[i];
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// Narrows the list to the positions between the ones nearest lo and hi,
// two more on either side; a list whose lo lies after its hi comes out
// reversed, so the search runs from lo towards hi.
void NarrowPositions(u8* list, u32* count, u32 lo, u32 hi) {
  if (*count == 0) return;
  u32 const last = *count - 1;
  u32 const iLo = NearestIndex(list, *count, lo);
  u32 const iHi = NearestIndex(list, *count, hi);
  // When both limits fall on the same entry the list is left whole, not cut down to the few
  // positions around it.
  if (iLo == iHi) return;
  // The copy is needed because the reversed case would overwrite entries it has yet to read. Both
  // builders keep the count within kAFSearchMaxPositions, so it fits.
  u8 kept[kAFSearchMaxPositions];
  u32 n = 0;
  if (iLo < iHi) {
    u32 const from = iLo >= 2 ? iLo - 2 : 0;
    u32 const to = iHi + 2 <= last ? iHi + 2 : last;
    for (u32 i = from; i <= to; ++i) kept[n++] = list[i];
  } else {
    u32 const from = iLo + 2 <= last ? iLo + 2 : last;
    u32 const to = iHi >= 2 ? iHi - 2 : 0;
    // Counts down to and including `to`, even when that is 0, without an unsigned index passing
    // below zero. With lo at index 7, hi at 3 and last 9, it keeps indices 9 down to 1.
    for (u32 i = from + 1; i-- > to;) kept[n++] = list[i];
  }
  for (u32 i = 0; i < n; ++i) list[i] = kept[i];
  *count = n;
}

void RestrictRange(sAFSearchSetup& r, u32 mode) {
  // The fractions are written for every mode, before the early return. Mode 1 gives limits 128
  // (127.5 rounded up) to 255, mode 2 gives 0 to 102.
  FocusRangeFractions(mode, &r.rangeFractionHigh, &r.rangeFractionLow);
  if (!FocusRangeRestricts(mode)) return;
  r.rangeRestricted = 1;
  u32 const lo = (u32)lroundf(r.rangeFractionLow * 255.0f);
  u32 const hi = (u32)lroundf(r.rangeFractionHigh * 255.0f);
  NarrowPositions(r.searchPositions, &r.searchPositionCount, lo, hi);
}

u8 ToPosition(float v, u32 lo, u32 hi) {
  if (!(v >= (float)lo)) return (u8)lo;  // also a value that is not a number
  if (v > (float)hi) return (u8)hi;
  return (u8)v;
}

}  // namespace

void FocusRangeFractions(u32 mode, float* high, float* low) {
  *high = mode == 2 ? 0.4f : 1.0f;
  *low = mode == 1 ? 0.5f : 0.0f;
}

bool FocusRangeRestricts(u32 mode) { return mode == 1 || mode == 2; }

void getDefaultFocusScanRange(sAFSearchSetup& r, bool newStats, u32 hintState) {
  // The alternate low end applies only to the classic statistics outside hint state 4, and only
  // where it raises the limit. Starting at the low end lets setupSearchPositions see startAtLow.
  r.scanRangeLow = r.lensRangeMin;
  if (!newStats && hintState != 4 && r.lensRangeMin < r.alternateRangeLow) r.scanRangeLow = r.alternateRangeLow;
  r.scanStart = r.scanRangeLow;
}

bool computeAFSearchPositions(sAFSearchSetup& r, u32 restrictionMode) {
  u32 const n = r.searchPositionCount;
  if (n == 0 || n > kAFSearchMaxPositions) {
    LUMO_ERROR(10, "AF search: %u positions refused (1 to %u)\n", (unsigned)n, (unsigned)kAFSearchMaxPositions);
    return false;
  }
  if (r.lensRangeMin > r.lensRangeMax || r.lensRangeMin > 255) {
    LUMO_ERROR(10, "AF search: lens range %u-%u refused\n", (unsigned)r.lensRangeMin, (unsigned)r.lensRangeMax);
    return false;
  }
  u32 const clampHigh = r.lensRangeMax < 255 ? r.lensRangeMax : 255;
  sLensResponse f;
  if (!ResponseOf(r, &f)) {
    LUMO_ERROR(10, "AF search: lens response knee %f refused\n", (double)r.positionKnee);
    return false;
  }
  float const fLow = f.F((float)r.scanRangeLow);
  float const fHigh = f.F((float)r.scanRangeHigh);
  float const y0 = f.F((float)r.scanStart);
  if (!isfinite(fLow) || !isfinite(fHigh) || !isfinite(y0)) {
    LUMO_ERROR(10, "AF search: no lens response over %u-%u (knee %f)\n", (unsigned)r.scanRangeLow,
               (unsigned)r.scanRangeHigh, (double)r.positionKnee);
    return false;
  }
  float const s = fHigh - fLow;
  // The end of a list that starts at the low end lands on the high end
  // itself; a rounding error above it must not wrap it to the low end.
  float const slack = 1e-5f * (fabsf(s) > 1.0f ? fabsf(s) : 1.0f);
  // From the low end the n positions span the range inclusively; from elsewhere they wrap round
  // it, so the spacing is s / n. Linear over 0 to 100 with n 5, a start of 0 gives 0, 25, 50, 75,
  // 100.
  u32 const d = r.startAtLow ? n - 1 : n;
  bool const linear = f.kind == sLensResponse::kLinear;
  r.rangeRestricted = 0;
  u32 undefined = 0;
  for (u32 i = 0; i < n; ++i) {
    // A single position is the start (no spacing to divide by).
    float y = d != 0 ? y0 + s * (float)i / (float)d : y0;
    // The wider, inclusive spacing decides when the last position before the wrap snaps to the
    // high end. Linear over 0 to 100 from 55 with n 5, the third is 95 by y but 105 by yEven, so
    // the list is 55, 75, 100, 15, 35.
    float const yEven = n > 1 ? y0 + s * (float)i / (float)(n - 1) : y0;
    float v;
    if (y > fHigh + slack) {
      y -= s;
      v = (linear ? y : f.G(y)) + 0.5f;
    } else if (yEven > fHigh + slack) {
      v = (float)r.scanRangeHigh;
    } else {
      v = (linear ? y : f.G(y)) + 0.5f;
    }
    if (!isfinite(v)) ++undefined;
    r.searchPositions[i] = ToPosition(v, r.lensRangeMin, clampHigh);
  }
  if (undefined != 0)
    LUMO_ERROR(10, "AF search: %u positions with no inverse response, set to %u\n", (unsigned)undefined,
               (unsigned)r.lensRangeMin);
  // Must follow the loop, as it picks from finished positions, and the reset of rangeRestricted,
  // which it may set again.
  RestrictRange(r, restrictionMode);
  return true;
}

bool computeNewStatsAFSearchPositions(sAFSearchSetup& r, sAFSearchInputs const& in) {
  if (in.configTable == nullptr || in.configIndex >= kAFStatsConfigEntries) {
    LUMO_ERROR(10, "AF search: statistics configuration %u refused\n", (unsigned)in.configIndex);
    return false;
  }
  sAFSearchConfigEntry const& e = in.configTable[in.configIndex];
  if (!(in.windowScale != 0.0f) || !isfinite(in.windowScale)) {
    LUMO_ERROR(10, "AF search: window scale %f refused\n", (double)in.windowScale);
    return false;
  }
  float const step = ((float)e.windowWord / in.windowScale) * e.stepFactor;
  if (!(step > 0.0f) || !isfinite(step)) {
    LUMO_ERROR(10, "AF search: step %f refused (window %d, factor %f)\n", (double)step, (int)e.windowWord,
               (double)e.stepFactor);
    return false;
  }
  float y[kAFSearchMaxPositions];
  u32 n = 0;
  // One slot is held back for the closing 255. A step of 50 gives 0, 50, 100, 150, 200, 250 and
  // 255; the cut at 252 keeps regular steps from crowding that end.
  for (u32 k = 0; n < kAFSearchMaxPositions - 1; ++k) {
    float const v = (float)k * step;
    if (v > 252.0f) break;
    y[n++] = v;
  }
  y[n++] = 255.0f;
  // The response value at the knee. With slopeA 0.5 and kneeB 100 it is 50: a value of 50 maps to
  // 100 and 255 maps to 305, and scaling by that peak turns them into 84 and 255.
  float const ab = e.slopeA * e.kneeB;
  float m = -INFINITY;
  for (u32 i = 0; i < n; ++i) {
    float const v = y[i];
    if (e.slopeA > 0.0f)
      y[i] = v <= ab ? v / e.slopeA : (v - ab) + e.kneeB;
    else
      y[i] = 1.0f - e.kneeB / (v + 1.0f);
    if (y[i] > m) m = y[i];
  }
  // The peak is the divisor below. The setup is first written after this check, so a refusal
  // leaves the previous list in place.
  if (!(m > 0.0f) || !isfinite(m)) {
    LUMO_ERROR(10, "AF search: lens response peaks at %f, no positions\n", (double)m);
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    r.searchPositions[i] = ToPosition(floorf(y[i] * 255.0f / m + 0.5f), 0, 255);
    // The tensor list keeps the full set; the narrowing below touches only searchPositions.
    r.tensorPositions[i] = r.searchPositions[i];
  }
  r.searchPositionCount = n;
  r.tensorPositionCount = n;
  r.rangeRestricted = 0;
  RestrictRange(r, in.restrictionMode);
  // The seed flag is used up here even if the candidates are refused, but stays set when the mode
  // has already restricted the range. A first candidate nearest a later entry than the last one
  // reverses the list.
  if (r.pdafSeededSearch && !r.rangeRestricted) {
    r.pdafSeededSearch = 0;
    s32 const c = in.pdafCandidateCount;
    if (c < 1 || c > (s32)kAFSearchMaxCandidates || in.pdafCandidates == nullptr) {
      if (c != 0) LUMO_ERROR(10, "AF search: %d phase-detection candidates refused\n", (int)c);
    } else {
      NarrowPositions(r.searchPositions, &r.searchPositionCount, in.pdafCandidates[0], in.pdafCandidates[c - 1]);
    }
  }
  return true;
}

sAFSearchCoreCalls setupSearchPositions(sAFSearchSetup& r, bool newStats, sAFSearchInputs const& in) {
  sAFSearchCoreCalls out;
  // 1. The start inside the scan range.
  u32 start = r.scanStart;
  // The high limit is applied last, so it wins should the two limits be crossed.
  if (start < r.scanRangeLow) start = r.scanRangeLow;
  if (start > r.scanRangeHigh) start = r.scanRangeHigh;
  r.scanStart = start;
  r.startAtLow = r.scanRangeLow == start;
  // 2, 3. The restriction and the list.
  FocusRangeFractions(in.restrictionMode, &r.rangeFractionHigh, &r.rangeFractionLow);
  // The builder relies on the clamped start and on startAtLow from step 1. A refusal does not end
  // the setup: the steps below still run, with positionsValid false.
  out.positionsValid = newStats ? computeNewStatsAFSearchPositions(r, in) : computeAFSearchPositions(r, in.restrictionMode);

  // 4. Percentile, early-out count, drop ratio, minimum contrast, default.
  u16* mc = r.matrixModeConfig;
  if (in.cbafSearchOptionA || in.adaptiveStep) {
    mc[0] = in.cbafSearchOptionA && in.focusAttemptCount < 51 ? 50 : 75;
    mc[1] = 1;
  } else {
    mc[0] = 75;
    mc[1] = 2;
  }
  mc[2] = 56;
  r.tensorHoldValue = 75;
  float c = in.contrastScale;
  if (!isfinite(c)) {
    LUMO_ERROR(10, "AF search: contrast scale not finite, taken as 0\n");
    c = 0.0f;
  }
  float const minContrast = roundf(21.0f - c / 6.0f);
  // Clamped before the cast because converting an out-of-range float to u16 is undefined. A
  // contrast scale of 30 gives 16, and from 126 upwards the minimum is 0.
  mc[3] = minContrast <= 0.0f ? 0 : minContrast >= 65535.0f ? 65535 : (u16)minContrast;
  // Gravity moves the default linearly between the two limits: -1 gives the low one, 1 the high
  // one. With limits 40 and 80, no offset and gravity 0 it is 60.
  float const lo = (float)in.defaultPositionLow;
  float const def = roundf(((float)in.defaultPositionHigh - lo) * 0.5f * (in.gravityZ + 1.0f) + lo +
                           (float)in.defaultPositionOffset);
  // Negative results count as large (unsigned): both take the fallback.
  mc[4] = def >= 0.0f && def < 127.0f ? (u16)def : 42;

  // 5. The filter-bank (tensor) words.
  if (newStats && in.configTable != nullptr && in.configIndex < kAFStatsConfigEntries) {
    sAFSearchConfigEntry const& e = in.configTable[in.configIndex];
    r.tensorThreshold = e.threshold;
    r.tensorRestartLimit = e.restartWord;
    if (in.cbafSearchOptionA)
      mc[4] = in.afDefaultPosition >= 1 && in.afDefaultPosition <= 126 ? (u16)in.afDefaultPosition : e.defaultWord;
    // Run modes 0, 2, 4 and 9 keep the small step.
    bool const smallStepMode = in.lensRunMode < 32 && ((0x215u >> in.lensRunMode) & 1u);
    r.tensorLargeStep = in.cbafSearchOptionA && !smallStepMode;
    bool const focusNow = in.focusNowKind == 1 || in.focusNowKind == 2;
    r.tensorStepFromTuning = focusNow;
    if (focusNow && !in.adaptiveStep) r.tensorThreshold = 100.0f;
    // Has to be set before the adaptive-step test below, which reads it. With multi-camera focus
    // the partner's hint counts in place of this camera's.
    r.tensorAltThresholdEnable = in.multiCamFocus ? in.partnerHintStarted : in.hintStarted;
    r.tensorAttemptCount = in.focusAttemptCount;
    if (in.adaptiveStep && !r.tensorAltThresholdEnable && focusNow) {
      // Replaces the table's threshold, which the 100 above leaves alone under adaptiveStep; the
      // percentile falls to 50 whatever step 4 chose.
      r.tensorThreshold = 20000.0f;
      mc[0] = 50;
    }
    r.tensorBestPosSelectMode = 1;
    r.tensorWaitPdaf = in.focusNowWaitPdaf;
    r.tensorLensChannel = in.lensChannel;
    out.tensorModeConfig = out.positionsValid;
  }

  // 6. Peak prediction and the early-out bytes.
  out.peakPrediction = r.peakPrediction;
  out.earlyOut[0] = 1;
  out.earlyOut[1] = r.startAtLow;
  out.earlyOut[2] = 2;
  out.earlyOut[3] = (u8)mc[2];

  // 7. The list, unless the core is scanning with option A.
  out.setSearchPositions = out.positionsValid && !(in.cbafSearchOptionA && !in.coreCanTakePositions);

  // 8. Jitter weights: all-zero weights (as integers) become 1.0 each.
  if (in.cbafSearchOptionA) {
    // Only the A weights are tested, and any value strictly between -1 and 1 counts as zero, 0.9
    // included; a NaN does not. When all pass, both sets are overwritten.
    bool allZero = true;
    for (u32 w = 0; w < kAFSearchJitterWindows; ++w)
      if (!(r.jitterWeightsA[w] > -1.0f && r.jitterWeightsA[w] < 1.0f)) allZero = false;
    if (allZero)
      for (u32 w = 0; w < kAFSearchJitterWindows; ++w) r.jitterWeightsA[w] = r.jitterWeightsB[w] = 1.0f;
    if (in.hintWindowCount > kAFSearchJitterWindows) {
      LUMO_ERROR(10, "AF search: %u jitter windows refused\n", (unsigned)in.hintWindowCount);
    } else {
      out.setJitterWeights = true;
      out.jitterWindowCount = in.hintWindowCount;
    }
  }
  return out;
}
