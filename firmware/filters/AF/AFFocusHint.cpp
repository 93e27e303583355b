#include "filters/AF/AFFocusHint.h"

#include <math.h>

#include "lumo/CLogger.h"

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

u64 HintWindowWeight(u32 w) {
  static u8 const kWeights[15] = {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2};
  return w < 15 ? kWeights[w] : 0;
}

bool SetAcceptableFocusBands(sAFHintWindow* windows, u32 count, bool uniform, sAFHintTuning const& t) {
  if (windows == nullptr) return false;
  bool ok = true;
  if (count > kHintWindows) {
    LUMO_ERROR(10, "AF hint: %u windows, the first %u banded\n", (unsigned)count, (unsigned)kHintWindows);
    count = kHintWindows;
    ok = false;
  }
  for (u32 w = 0; w < count; ++w) {
    if (!uniform && w >= 15) {
      LUMO_ERROR(10, "AF hint: window %u has no weight in the 15-window layout\n", (unsigned)w);
      ok = false;
      continue;
    }
    sAFHintWindow& x = windows[w];
    // Scores: an integer mean, the sample deviation truncated (in double:
    // the squares of large scores do not fit 64 bits).
    u64 sum = 0;
    for (u32 i = 0; i < kHintHistory; ++i) sum += x.scoreHistory[i];
    u64 const m = sum / kHintHistory;
    double sq = 0;
    for (u32 i = 0; i < kHintHistory; ++i) {
      double const d = double(x.scoreHistory[i]) - double(m);
      sq += d * d;
    }
    u64 const s = u64(sqrt(sq / (kHintHistory - 1)));
    double const low = double(t.scoreBandLowPct) / 100, high = double(t.scoreBandHighPct) / 100;
    u64 const ratio = s != 0 ? m / s : 0;
    x.scoreLower = double(ratio) >= low ? u64(double(m) - low * double(s)) : m * t.scoreBandFallbackPct / 100;
    x.scoreUpper = u64(double(m) + high * double(s));
    x.scoreMean7 = m;
    x.scoreStd7 = s;
    // Values, in float; a deviation of 0 takes the fallback as a score's
    // does (no ratio to divide out).
    float vsum = 0;
    for (u32 i = 0; i < kHintHistory; ++i) vsum += x.valueHistory[i];
    float const mv = vsum / float(kHintHistory);
    float vsq = 0;
    for (u32 i = 0; i < kHintHistory; ++i) vsq += (x.valueHistory[i] - mv) * (x.valueHistory[i] - mv);
    float const sv = sqrtf(vsq / float(kHintHistory - 1));
    float const vlow = t.valueBandLowPct / 100;
    x.valueLower = sv != 0 && mv / sv >= vlow ? mv - sv * vlow : mv * t.valueBandFallbackPct / 100;
    x.valueUpper = mv + sv * t.valueBandHighPct / 100;
    x.valueMean7 = mv;
    x.valueStd7 = sv;
    x.windowWeight = uniform ? 1 : HintWindowWeight(w);
    x.jitterWeightsA = x.jitterWeightsB = float(x.windowWeight);
  }
  return ok;
}

namespace {

struct Row {
  float band, fallback, stableRatio, stablePct;
  u32 trigger, deferral;
};

void Apply(Row const& r, sAFHintTuning* t) {
  t->scoreBandLowPct = t->scoreBandHighPct = u64(r.band);
  t->valueBandLowPct = t->valueBandHighPct = r.band;
  t->scoreBandFallbackPct = u64(r.fallback);
  t->valueBandFallbackPct = r.fallback;
  t->stableRatio = r.stableRatio;
  t->scoreStablePct = t->valueStablePct = r.stablePct;
  t->triggerCount = r.trigger;
  t->deferralLimit = r.deferral;
}

}  // namespace

void UpdateFocusHintTuningV1(sAFHintTuningInput const& in, sAFHintTuning* t) {
  if (t == nullptr) return;
  u32 const k = in.focusNowKind, a = in.attemptCount;
  bool const focusNow = k == 1 || k == 2;
  double const fps = in.frameRate / 256.0;
  t->captureMode = 1;
  t->warmUpFrames = 7;
  // The tracked region's words and the band a focus-now's attempt count
  // gives.
  bool const partner = in.channel == 1 && in.multiCamFocus && !in.previousMaster && in.roleChanged;
  double bandPct;
  if (focusNow) {
    double base = in.property749 ? 650 : a < 3 ? 250 : 325;
    if (a > 4) {
      double const x = (450 - base) / 10;
      base = x * a - 15 * x + 450;
    }
    bandPct = a < 16 ? base : 450;
    t->regionFactor = a < 3 || in.property749 ? 1.0 : 1.75;
    t->regionCountMultiplier = 2;
    t->regionSizePct = 98;
  } else {
    bandPct = 300;
    t->regionFactor = partner ? 0.95 : 2.0;
    t->regionCountMultiplier = partner ? 1 : 2;
    t->regionSizePct = partner ? 98 : 80;
  }
  // Zoom: the frame's diagonal over its crop's widens the bands.
  double r = 1;
  {
    u16 const cw = u16(u64(in.cropPermille) * in.width / 1000), chh = u16(u64(in.cropPermille) * in.height / 1000);
    double const num = sqrt(double(in.width) * in.width + double(in.height) * in.height);
    double const den = sqrt(double(cw) * cw + double(chh) * chh);
    if (den > 0) r = num / den;
    if (!(r < 11) || r < 0) r = 1;
  }
  bool const pair = in.channel == 1 && in.multiCamFocus;
  double const slope = pair ? 0.04 : 0.02, lower = pair ? 2.5 : 5.0, upper = pair ? 5.0 : 10.0;
  double const z = r < lower ? 1.0 : r <= upper ? r * slope + 0.9 : 1.1;
  t->scoreBandScale = float(z);
  t->valueBandScale = float(z * (focusNow ? 7.0 : 5.0));
  if (focusNow) {
    u64 const cap = in.maxGainCap > in.gainFloor ? in.maxGainCap : in.gainFloor;
    u64 const product = in.gainProduct >> 16;
    double const g = double(product < cap ? product : cap) / 256;
    double a1 = 1.0, b1 = 1.0;
    if (g > 120) {
      a1 = 1.2;
      b1 = 1.6;
    } else if (g >= 64) {
      a1 = 0.0035714 * g + 0.77143;
      b1 = 0.010714 * g + 0.31429;
    }
    t->scoreBandScale = float(t->scoreBandScale * b1);
    t->valueBandScale = float(t->valueBandScale * a1);
  }
  t->motionThreshold = 0.02f;
  t->maxScanAngleLimit = 0.088f;
  if (k == 0) {
    Apply({300, 85, 0.666f, 7, 5, in.defocus ? 15u : 1u}, t);
    return;
  }
  if (!focusNow) return;
  bool const waits = fps < 240 && in.waitPdaf;
  if (in.defocus && !waits) {
    u32 const n = u32(fps * 30 / 240);
    Apply({300, 85, 0.666f, 7, n > 5 ? n : 5, 15}, t);
  } else if (waits && a >= 16) {
    Apply({450, 85, 0.666f, 7, u32(fps * 15 / 30), 15}, t);
  } else if (waits && in.defocus) {
    float const ratio = in.property749 ? 0.66f : a < 6 ? 0.35f : 0.4f;
    Apply({float(bandPct), 90, ratio, 2.5f, u32(fps * 9 / 30), 15}, t);
  } else if (waits) {
    float const ratio = in.property749 ? 0.66f : a < 6 ? 0.45f : 0.55f;
    Apply({float(bandPct), 95, ratio, 1.5f, u32(fps * 7 / 30), 0}, t);
  } else {
    // No defocus and no wait (or 240 frames a second and more).
    bool const wide = in.platform >= 80 && in.platform <= 83 && in.channel != 1;
    Apply({wide ? 750.0f : 240.0f, 85, 0.5f, 10, 5, 0}, t);
    t->motionThreshold = 0.007f;
    t->maxScanAngleLimit = 0.066f;
    t->captureMode = 0;
    t->warmUpFrames = 5;
  }
}

// ---- the scene-change detector ----

void CAFFocusHint::Reset() {
  bandsValid = 0;
  captureCount = warmUpCount = changeCount = 0;
  scoreStableCount = valueStableCount = 0;
  weightTotal = stableOutOfBand = scoreStableWeight = valueStableWeight = 0;
  maxScanAngle = 0;
  roleChanged = 0;
}

void CAFFocusHint::Invalidate(u64 lower) {
  for (u32 w = 0; w < kHintWindows; ++w) {
    win[w].scoreLower = lower;
    win[w].scoreUpper = 0;
    win[w].windowWeight = 1;
  }
}

float CAFFocusHint::LastMotionMax(u32 n) const {
  float m = 0;
  for (u32 i = 1; i <= n; ++i) {
    float const v = motionRing[(motionIndex + 32 - i) % 32];
    if (v > m) m = v;
  }
  return m;
}

float CAFFocusHint::LastMotionMin(u32 n) const {
  float m = motionRing[(motionIndex + 31) % 32];
  for (u32 i = 2; i <= n; ++i) {
    float const v = motionRing[(motionIndex + 32 - i) % 32];
    if (v < m) m = v;
  }
  return m;
}

bool CAFFocusHint::Start() {
  Reset();
  hintStart = 1;
  return true;
}

bool CAFFocusHint::Evaluate(sAFHintFrame const& f) {
  weightTotal = stableOutOfBand = scoreStableWeight = valueStableWeight = 0;
  auto within = [](double now, double before, double pct) {
    double const d = now > before ? now - before : before - now;
    return d <= before * pct / 100;
  };
  for (u32 w = 0; w < hintWindowCount; ++w) {
    u64 const weight = win[w].windowWeight;
    weightTotal += weight;
    bool const scoreSteady = within(double(scoreMean[w]), double(scoreMeanPrevious[w]), tuning.scoreStablePct);
    bool const valueSteady = within(valueMean[w], valueMeanPrevious[w], tuning.valueStablePct);
    bool const out = scoreMean[w] < win[w].scoreLower || scoreMean[w] > win[w].scoreUpper;
    if (out && scoreSteady && valueSteady) stableOutOfBand += weight;
    if (scoreSteady) scoreStableWeight += weight;
    if (valueSteady) valueStableWeight += weight;
  }
  u64 const limit = u64(tuning.stableRatio * double(weightTotal));
  scoreStableCount = weightTotal == 0 || scoreStableWeight > limit ? scoreStableCount + 1 : 0;
  valueStableCount = weightTotal == 0 || valueStableWeight > limit ? valueStableCount + 1 : 0;
  if (weightTotal != 0 && stableOutOfBand <= limit) {
    changeCount = 0;
    return false;
  }
  changeCount++;
  if (changeCount >= tuning.triggerCount) return Start();
  // A camera that just took the lead may start after a second of steady
  // frames.
  if (roleChanged && scoreStableCount >= f.framesPerSecond) return Start();
  return false;
}

bool CAFFocusHint::Frame(sAFHintFrame const& f) {
  hintStart = 0;
  hintWindowCount = f.windowCount < kHintWindows ? f.windowCount : kHintWindows;
  uniformWindows = hintWindowCount == kHintWindows;
  contrastScale = float(double(f.gainProduct) / double(u64(1) << 24));
  float const thr2 = tuning.motionThreshold * tuning.motionThreshold;
  if (f.gravityValid) {
    float const* g = f.gravity;
    float const d[3] = {g[0] - previousGravity[0], g[1] - previousGravity[1], g[2] - previousGravity[2]};
    float const motion = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    motionRing[motionIndex] = motion;
    motionIndex = (motionIndex + 1) % 32;
    float const g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    if (g2 > 0.7225f && g2 < 1.3225f) {
      orientationIndex = (orientationIndex + 1) % 8;
      u8 o;
      if (g[2] * g[2] / g2 <= 0.81f) {
        float const x = f.channel <= 1 ? -g[0] : g[0];
        double a = atan2(double(g[1]), double(x));
        if (a < 0) a += 2 * kPi;
        int q = int(lround(a * 2 / kPi));
        o = u8(q == 4 ? 0 : q);
      } else {
        o = g[2] > 0 ? 5 : 4;
      }
      orientationRing[orientationIndex] = o;
      u32 n[6] = {};
      for (u8 v : orientationRing)
        if (v < 6) n[v]++;
      for (u8 v = 0; v < 6; ++v)
        if (n[v] > 4) orientation = v;
    }
    if (motion < 4 * thr2) stabilityFactor = motion * 0.1f / (4 * thr2) + 0.9f;
    for (u32 i = 0; i < 3; ++i) previousGravity[i] = g[i];
  }
  if (f.searchRunning || f.aeState != 0) {
    Reset();
    return false;
  }
  if (LastMotionMax(3) > thr2) {
    if (bandsValid) Invalidate(2);
    return false;
  }
  for (u32 w = 0; w < hintWindowCount; ++w) {
    for (u32 i = kHintHistory - 1; i > 0; --i) {
      win[w].scoreHistory[i] = win[w].scoreHistory[i - 1];
      win[w].valueHistory[i] = win[w].valueHistory[i - 1];
    }
    win[w].scoreHistory[0] = f.score[w];
    win[w].valueHistory[0] = f.value[w];
  }
  if (warmUpCount < tuning.warmUpFrames) {
    warmUpCount++;
    return false;
  }
  if (f.panning) return false;
  for (u32 w = 0; w < hintWindowCount; ++w) {
    scoreMeanPrevious[w] = scoreMean[w];
    valueMeanPrevious[w] = valueMean[w];
    u64 s = 0;
    float v = 0;
    for (u32 i = 0; i < kHintHistory; ++i) {
      s += win[w].scoreHistory[i];
      v += win[w].valueHistory[i];
    }
    scoreMean[w] = s / kHintHistory;
    valueMean[w] = v / float(kHintHistory);
  }
  captureCount = f.captureFlags ? captureCount + 1 : 0;
  bool const waitCapture = (!f.captureFlags && tuning.captureMode != 0) || (f.captureFlags && captureCount < tuning.captureMode);
  if (waitCapture) {
    if (!bandsValid) return false;
  } else if (!bandsValid) {
    maxScanAngle = f.maxScanAngle;
    SetAcceptableFocusBands(win, hintWindowCount, uniformWindows != 0, tuning);
    bandsValid = 1;
    if (maxScanAngle > tuning.maxScanAngleLimit) Invalidate(3);
  }
  if (f.pdafFocusNowPending) return false;
  if (LastMotionMin(20) > thr2 && bandsValid) Invalidate(1);
  // The tracked region.
  u32 const s = f.secondarySize;
  bool const secondary = f.secondary != -1 && s != 0;
  bool const focusNow = f.focusNowKind == 1 || f.focusNowKind == 2;
  bool const partner = f.channel == 1 && f.multiCamFocus && !f.previousMaster && roleChanged;
  if (secondary && f.trackedRegionId == -1) {
    regionPresent = 1;
    return Start();
  }
  if (secondary) {
    u32 const pct = focusNow || partner ? 98 : 80;
    u32 const t = f.trackedRegionSize;
    if (t * 100 <= pct * s || s * 100 <= pct * t) {
      regionPresent = 1;
      return roleChanged ? Start() : Evaluate(f);
    }
    double factor;
    u32 multiplier = 2;
    if (focusNow) factor = f.property749 || f.attemptCount < 3 ? 1.0 : 1.75;
    else if (partner) factor = 0.95, multiplier = 1;
    else factor = 2.0;
    regionPresent = 1;
    double const m0 = double(scoreMean[0]);
    bool const inBand = m0 >= double(win[0].scoreLower) / factor && m0 <= factor * double(win[0].scoreUpper);
    auto moved = [&](double now, double before, double pct) {
      double const d = now > before ? now - before : before - now;
      return d > factor * before * pct / 100;
    };
    if (inBand || moved(m0, double(scoreMeanPrevious[0]), tuning.scoreStablePct) ||
        moved(valueMean[0], valueMeanPrevious[0], tuning.valueStablePct)) {
      changeCount = 0;
      return false;
    }
    changeCount++;
    return changeCount >= tuning.triggerCount * multiplier ? Start() : false;
  }
  regionPresent = 0;
  return Evaluate(f);
}
