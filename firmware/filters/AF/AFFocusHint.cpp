/*
 * Decides frame by frame whether the picture has drifted so far from what it was after the last
 * search that a new focus start should be hinted. The tuning functions choose band widths,
 * tolerances and frame counts for the situation, and the band functions turn a window's recent
 * history into an accepted range. Per frame the detector tracks motion, pushes the scores into the
 * histories, waits out a warm-up, averages, captures the bands once, and then weighs the windows
 * that lie outside them. Enough consecutive frames of change end in Start, which resets the counts
 * so that new bands are captured afterwards. Begin must run first in a frame, since it sets the
 * version and window count the other steps read.
 */
#include "filters/AF/AFFocusHint.h"

#include <math.h>

#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CLogger.h"

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

u64 HintWindowWeight(u32 w) {
  static u8 const kWeights[15] = {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2};
  return w < 15 ? kWeights[w] : 0;
}

// Fills the score band, value band and weight of each window from its own history. False means
// that something was refused, not that nothing was done: the windows that could be handled are
// still banded.
bool SetAcceptableFocusBands(sAFHintWindow* windows, u32 count, bool uniform, sAFHintTuning const& t) {
  if (windows == nullptr) return false;
  bool ok = true;
  if (count > kHintWindows) {
    LUMO_ERROR(10, "AF hint: %u windows, the first %u banded\n", (unsigned)count, (unsigned)kHintWindows);
    count = kHintWindows;
    ok = false;
  }
  for (u32 w = 0; w < count; ++w) {
    // Outside the uniform layout a window past the fifteenth is skipped and keeps whatever bands
    // and weight it had.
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
    // The ratio is a whole-number division, and a deviation of 0 gives ratio 0, which leads to the
    // fallback. Passing the test below also means the mean is at least low times the deviation, so
    // the unsigned lower bound cannot go below zero.
    u64 const ratio = s != 0 ? m / s : 0;
    // With 300 and 85 percent, a mean of 1000 and a deviation of 300 give ratio 3 and a lower
    // bound of 1000 - 900 = 100. A deviation of 400 gives ratio 2, so the bound becomes 85 percent
    // of the mean, 850.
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
    // Same rule as for the scores, but the ratio keeps its fraction: a mean of 10 with a deviation
    // of 3.5 gives 2.86, which is below 3 and takes the fallback 8.5.
    x.valueLower = sv != 0 && mv / sv >= vlow ? mv - sv * vlow : mv * t.valueBandFallbackPct / 100;
    x.valueUpper = mv + sv * t.valueBandHighPct / 100;
    x.valueMean7 = mv;
    x.valueStd7 = sv;
    x.windowWeight = uniform ? 1 : HintWindowWeight(w);
    x.jitterWeightsA = x.jitterWeightsB = float(x.windowWeight);
  }
  return ok;
}

// Adds the blur bands to the score and value bands. The result is that of the first call, and the
// clamp and the skip are repeated here so that both passes touch the same windows.
bool SetAcceptableFocusBandsV3(sAFHintWindow* windows, u32 count, bool uniform, sAFHintTuning const& t) {
  bool const ok = SetAcceptableFocusBands(windows, count, uniform, t);
  if (windows == nullptr) return false;
  if (count > kHintWindows) count = kHintWindows;
  for (u32 w = 0; w < count; ++w) {
    if (!uniform && w >= 15) continue;  // refused above
    sAFHintWindow& x = windows[w];
    for (u32 k = 0; k < kHintBlurSeries; ++k) {
      double const* h = x.blurHistory[k];
      double sum = 0;
      for (u32 i = 0; i < kHintHistory; ++i) sum += h[i];
      double const m = sum / double(kHintHistory);
      double sq = 0;
      for (u32 i = 0; i < kHintHistory; ++i) sq += (h[i] - m) * (h[i] - m);
      double const sd = sqrt(sq / double(kHintHistory - 1));
      // The first series may have a negative lower bound. The other series replace a negative one
      // by a fraction of the mean: mean 2.0, deviation 0.3 and multiplier 10 give -1.0, so with a
      // fallback of 0.5 the bound is 1.0.
      if (k == 0) {
        x.blurLower[k] = m - t.blurBandLow * sd;
        x.blurUpper[k] = m + t.blurBandHigh * sd;
      } else {
        double const low = m - t.blurBandLow2 * sd;
        x.blurLower[k] = low >= 0 ? low : m * t.blurBandFallback;
        x.blurUpper[k] = m + t.blurBandHigh2 * sd;
      }
      x.blurMean7[k] = m;
      x.blurStd7[k] = sd;
    }
  }
  return ok;
}

namespace {

// One tuning case: band width and fallback in percent, the share of weight that must agree, the
// steadiness tolerance in percent, and two frame counts.
struct Row {
  float band, fallback, stableRatio, stablePct;
  u32 trigger, deferral;
};

// Uses one width for both sides of both bands. The score fields are whole numbers, so a width of
// 337.5 becomes 337 for scores and stays 337.5 for values.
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

// Region words, scales and motion limits are written for any focus-now kind. The band row,
// tolerances and counts are chosen afterwards, and the first matching case wins.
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
    // From attempt 5 to 15 the band moves in a straight line from its base to 450. With base 325
    // the step is 12.5, so attempt 6 gives 75 - 187.5 + 450 = 337.5; with base 650 the band
    // narrows instead.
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
    // The crop is given in thousandths of the frame: 500 on a 4000 x 3000 frame is 2000 x 1500,
    // and the diagonals 5000 and 2500 give a ratio of 2.
    u16 const cw = u16(u64(in.cropPermille) * in.width / 1000), chh = u16(u64(in.cropPermille) * in.height / 1000);
    double const num = sqrt(double(in.width) * in.width + double(in.height) * in.height);
    double const den = sqrt(double(cw) * cw + double(chh) * chh);
    if (den > 0) r = num / den;
    // A ratio of 11 or more is treated as no zoom. An empty crop never reaches the division and
    // also leaves the ratio at 1.
    if (!(r < 11) || r < 0) r = 1;
  }
  bool const pair = in.channel == 1 && in.multiCamFocus;
  double const slope = pair ? 0.04 : 0.02, lower = pair ? 2.5 : 5.0, upper = pair ? 5.0 : 10.0;
  // The line meets both flat parts without a step: 5 x 0.02 + 0.9 = 1.0 and 10 x 0.02 + 0.9 = 1.1,
  // and likewise for the pair at 2.5 and 5 with slope 0.04.
  double const z = r < lower ? 1.0 : r <= upper ? r * slope + 0.9 : 1.1;
  t->scoreBandScale = float(z);
  t->valueBandScale = float(z * (focusNow ? 7.0 : 5.0));
  if (focusNow) {
    // The product is limited by the larger of the two gain words. After the shift by 16 and the
    // division by 256, a gain of 1 corresponds to a product of 2 to the 24th, the same scale Begin
    // uses.
    u64 const cap = in.maxGainCap > in.gainFloor ? in.maxGainCap : in.gainFloor;
    u64 const product = in.gainProduct >> 16;
    double const g = double(product < cap ? product : cap) / 256;
    double a1 = 1.0, b1 = 1.0;
    if (g > 120) {
      a1 = 1.2;
      b1 = 1.6;
    } else if (g >= 64) {
      // Between gains 64 and 120 the factors rise from 1.0 to 1.2 for values and from 1.0 to 1.6
      // for scores, so both ends join the fixed cases. A higher gain thus widens the bands of
      // version 2.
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
  // Other kinds stop here with the region words, scales and motion limits refreshed, while the
  // band row and counts of the last matching call stay in force.
  if (!focusNow) return;
  bool const waits = fps < 240 && in.waitPdaf;
  if (in.defocus && !waits) {
    // An eighth of a second in frames, but at least 5: 30 frames a second give 3 and are raised to
    // 5, 60 give 7. The cases below scale their counts with the frame rate too, 15, 9 or 7 frames
    // at 30 a second.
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
    // With mode 0 CaptureWaits lets the bands be taken on a frame without capture flags, and the
    // shorter warm-up brings that moment two frames forward.
    t->captureMode = 0;
    t->warmUpFrames = 5;
  }
}

// Version 3 judges by the blur series, so the score and value bands get fixed widths here and the
// situation only shapes the blur multipliers, tolerances and counts.
void UpdateFocusHintTuningV3(sAFHintTuningInput const& in, sAFHintTuning* t) {
  if (t == nullptr) return;
  u32 const k = in.focusNowKind, a = in.attemptCount;
  bool const focusNow = k == 1 || k == 2;
  double const fps = in.frameRate / 256.0;
  bool const one = in.channel == 1;
  t->captureMode = 1;
  t->warmUpFrames = 7;
  t->regionSizePct = 80;
  t->regionFactor = 2.0;
  t->regionCountMultiplier = 2;
  t->scoreBandLowPct = t->scoreBandHighPct = 300;
  t->scoreBandFallbackPct = 85;
  t->valueBandLowPct = t->valueBandHighPct = 300;
  t->valueBandFallbackPct = 85;
  t->valueStablePct = 7;
  t->stableRatio = 0.666f;
  // The first series' multiplier of a focus-now: from its base at attempt
  // 5 to 3.0 at attempt 15.
  double kb = 3.0;
  if (focusNow && a < 16) {
    kb = in.property749 ? 3.25 : 4.0;
    if (a > 4) {
      double const x = (3.0 - kb) / 10;
      // For base 4.0 the step is -0.1: attempt 5 gives 4.0, attempt 10 gives -1 + 1.5 + 3 = 3.5
      // and attempt 15 gives 3.0, the value later attempts use.
      kb = x * a - 15 * x + 3.0;
    }
  }
  struct Row {
    double low, low2, fallback;
    float stablePct;
    u32 trigger, deferral;
  };
  u32 const deferral = in.defocus ? 15 : 0;
  Row r;
  if (k == 0) {
    r = one ? Row{3.0, 10.0, 0.5, 20, 5, deferral} : Row{2.0, 9.0, 0.7, 20, 5, deferral};
  } else if (!focusNow) {
    return;  // other kinds keep the band rows in force
  } else if (fps >= 240 || !in.waitPdaf) {
    r = one ? Row{3.0, 10.0, 0.5, 11, 5, deferral} : Row{2.0, 9.0, 0.7, 11, 5, deferral};
  } else if (a >= 16) {
    // The second multipliers 9.99 and 13.5 are 3.0 times the 3.33 and 4.5 used in the rows below,
    // so the band width does not jump when the attempts pass 15.
    r = Row{3.0, one ? 9.99 : 13.5, one ? 0.5 : 0.7, 11, u32(fps * 15 / 30), deferral};
  } else if (in.defocus) {
    r = Row{kb, kb * (one ? 3.33 : 4.5), one ? 0.55 : 0.75, 4, u32(fps * 9 / 30), 15};
  } else {
    r = Row{kb, kb * (one ? 3.33 : 4.5), one ? 0.6 : 0.8, 2.5f, u32(fps * 7 / 30), 0};
  }
  t->blurBandLow = t->blurBandHigh = r.low;
  t->blurBandLow2 = t->blurBandHigh2 = r.low2;
  t->blurBandFallback = r.fallback;
  // Tally takes this tolerance for the blur series outside a focus-now; the per-series percentages
  // written next are read during a focus-now.
  t->scoreStablePct = 7;
  for (float& p : t->blurStablePct) p = r.stablePct;
  t->triggerCount = r.trigger;
  t->deferralLimit = r.deferral;
  t->maxScanAngleLimit = 0.088f;
  t->motionThreshold = 0.02f;
}

// ---- the scene-change detector ----

void CAFFocusHint::Reset() {
  // The histories, means and motion ring are left alone. Clearing the warm-up count is what keeps
  // old samples out: with a warm-up of 7, the eighth frame is the first to be judged, and by then
  // the seven entries are new.
  bandsValid = 0;
  captureCount = warmUpCount = changeCount = 0;
  scoreStableCount = valueStableCount = 0;
  for (u32& c : blurStableCount) c = 0;
  weightTotal = stableOutOfBand = scoreStableWeight = valueStableWeight = 0;
  maxScanAngle = 0;
  roleChanged = regionAppeared = moving = 0;
  gravityLogCount = 0;
  FocusNowUntimed();
}

void CAFFocusHint::FocusNowUntimed() {
  focusNowTimed = 0;
  focusNowFirstTime = focusNowLatestTime = 0;
}

// A phase-detection focus-now pending: the first frame that sees it is
// noted once, every later one as the latest.
void CAFFocusHint::FocusNowFirstSeen(sAFHintFrame const& f) {
  if (!f.pdafFocusNowPending || focusNowTimed) return;
  focusNowTimed = 1;
  focusNowFirstTime = focusNowLatestTime = f.timeCode;
}

// Called after the band capture, so a pending focus-now holds back the verdict but not the bands.
bool CAFFocusHint::FocusNowWaits(sAFHintFrame const& f) {
  if (!f.pdafFocusNowPending) return false;
  focusNowLatestTime = f.timeCode;
  return true;
}

// Makes a score band that nothing can satisfy: a mean of 0 lies below a lower bound of 1 or more,
// and a larger mean lies above 0. bandsValid stays set, so the bands are not captured again before
// a reset or a busy frame, and weight 1 gives the windows equal votes.
void CAFFocusHint::Invalidate(u64 lower) {
  for (u32 w = 0; w < kHintWindows; ++w) {
    win[w].scoreLower = lower;
    win[w].scoreUpper = 0;
    win[w].windowWeight = 1;
  }
}

// motionIndex points at the slot to be written next, so i = 1 is the newest entry; with index 1
// the last three are slots 0, 31 and 30. n may not exceed the ring's 32 entries. Entries are
// squared changes and must be compared with a squared threshold.
float CAFFocusHint::LastMotionMax(u32 n) const {
  float m = 0;
  for (u32 i = 1; i <= n; ++i) {
    float const v = motionRing[(motionIndex + 32 - i) % 32];
    if (v > m) m = v;
  }
  return m;
}

// Exceeds the threshold only if each of the last n entries does, so it detects lasting motion
// where the maximum detects a single jolt.
float CAFFocusHint::LastMotionMin(u32 n) const {
  float m = motionRing[(motionIndex + 31) % 32];
  for (u32 i = 2; i <= n; ++i) {
    float const v = motionRing[(motionIndex + 32 - i) % 32];
    if (v < m) m = v;
  }
  return m;
}

void CAFFocusHint::BlurDebugWrite(u32 blurMInUse, sCIspMetaDataSharedBlurAFDebug* d) const {
  static_assert(u32(kBlurDebugWindows) == u32(kHintWindows) && u32(kBlurDebugHistory) == u32(kHintHistory) &&
                    u32(kBlurDebugSeries) == u32(kHintBlurSeries),
                "the blur-AF debug section holds the hint's windows, histories and series");
  if (d == nullptr) return;
  d->written = 1;
  d->blurMInUse = blurMInUse;
  d->blurBandLow = tuning.blurBandLow;
  d->blurBandHigh = tuning.blurBandHigh;
  d->blurBandLow2 = tuning.blurBandLow2;
  d->blurBandHigh2 = tuning.blurBandHigh2;
  d->blurBandFallback = tuning.blurBandFallback;
  for (u32 k = 0; k < kHintBlurSeries; ++k) {
    for (u32 w = 0; w < kHintWindows; ++w) {
      sAFHintWindow const& x = win[w];
      for (u32 i = 0; i < kHintHistory; ++i) d->series[k].history[w][i] = x.blurHistory[k][i];
      // These are the rolling means of the latest averaged frame, while the capture fields hold
      // the mean and deviation from which the bands were made.
      d->series[k].mean[w] = blurMean[k][w];
      d->series[k].meanPrevious[w] = blurMeanPrevious[k][w];
      d->capture[k].mean[w] = x.blurMean7[k];
      d->capture[k].deviation[w] = x.blurStd7[k];
      d->band[k].lower[w] = x.blurLower[k];
      d->band[k].upper[w] = x.blurUpper[k];
    }
    d->stableCount[k] = blurStableCount[k];
    d->outOfBand[k] = blurOutOfBand[k];
    d->stableWeight[k] = blurStableWeight[k];
  }
  d->moving = moving;
}

// The flag lasts one frame, as Begin clears it on the next call. The reset drops the bands and the
// warm-up, so a further start has to build up from fresh frames.
bool CAFFocusHint::Start() {
  Reset();
  hintStart = 1;
  return true;
}

// The window set, the gain's contrast scale.
void CAFFocusHint::Begin(sAFHintFrame const& f, u8 v) {
  version = v;
  hintStart = 0;
  hintWindowCount = f.windowCount < kHintWindows ? f.windowCount : kHintWindows;
  // A full window set is weighted evenly; a smaller one uses the 15-window weights.
  uniformWindows = hintWindowCount == kHintWindows;
  contrastScale = float(double(f.gainProduct) / double(u64(1) << 24));
}

// The gravity's change into the motion ring, the orientation it holds, and
// the stability factor.
void CAFFocusHint::Attitude(sAFHintFrame const& f) {
  // Without a gravity reading the ring does not advance, so the motion tests go on seeing the last
  // entries.
  if (!f.gravityValid) return;
  float const thr2 = tuning.motionThreshold * tuning.motionThreshold;
  float const* g = f.gravity;
  // The first gravity read is where the camera starts: no motion.
  if (!gravitySeen)
    for (u32 i = 0; i < 3; ++i) previousGravity[i] = g[i];
  gravitySeen = 1;
  float const d[3] = {g[0] - previousGravity[0], g[1] - previousGravity[1], g[2] - previousGravity[2]};
  float const motion = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  motionRing[motionIndex] = motion;
  motionIndex = (motionIndex + 1) % 32;
  float const g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  // The limits are the squares of 0.85 and 1.15. A reading whose length is further than that from
  // 1 contains other acceleration and says nothing reliable about the orientation.
  if (g2 > 0.7225f && g2 < 1.3225f) {
    orientationIndex = (orientationIndex + 1) % 8;
    u8 o;
    // The in-plane angle is used while the third axis holds at most 0.9 of the length. Closer to
    // that axis the angle would be mostly noise, so the two flat positions 4 and 5 are told apart
    // by sign.
    if (g[2] * g[2] / g2 <= 0.81f) {
      float const x = f.channel <= 1 ? -g[0] : g[0];
      double a = atan2(double(g[1]), double(x));
      if (a < 0) a += 2 * kPi;
      // Rounds to quarter turns: 350 degrees is 3.89 turns, rounds to 4 and wraps to 0.
      int q = int(lround(a * 2 / kPi));
      o = u8(q == 4 ? 0 : q);
    } else {
      o = g[2] > 0 ? 5 : 4;
    }
    orientationRing[orientationIndex] = o;
    u32 n[6] = {};
    for (u8 v : orientationRing)
      if (v < 6) n[v]++;
    // At least five of the eight ring entries must agree, so no two values can qualify and a brief
    // turn leaves the orientation as it was.
    for (u8 v = 0; v < 6; ++v)
      if (n[v] > 4) orientation = v;
  }
  // Rises from 0.9 at rest towards 1.0 at four times the squared threshold: for a threshold of
  // 0.02, a motion of 0.0008 gives 0.95. Stronger motion keeps the last factor, and the strict
  // comparison rules out a division by zero at threshold 0.
  if (motion < 4 * thr2) stabilityFactor = motion * 0.1f / (4 * thr2) + 0.9f;
  if (f.aeState != 0 && gravityLogCount < kGravityLogEntries) {
    for (u32 i = 0; i < 3; ++i) gravityLog[i][gravityLogCount] = g[i];
    gravityLogCount++;
  }
  for (u32 i = 0; i < 3; ++i) previousGravity[i] = g[i];
}

// A search or the exposure runs: the bands and counts start again once it
// is over.
void CAFFocusHint::Busy() {
  // Lighter than Reset: moving, roleChanged, regionAppeared and the gravity log survive, so what
  // was noticed during the search still counts after it.
  changeCount = captureCount = warmUpCount = 0;
  maxScanAngle = 0;
  bandsValid = 0;
  scoreStableCount = valueStableCount = 0;
  for (u32& c : blurStableCount) c = 0;
  FocusNowUntimed();
}

// The frame's scores, values and (version 3) blur series into the windows'
// histories.
void CAFFocusHint::Push(sAFHintFrame const& f) {
  for (u32 w = 0; w < hintWindowCount; ++w) {
    sAFHintWindow& x = win[w];
    // Index 0 is the newest sample. The shift has to run from the oldest entry down, or one sample
    // would be copied through the whole history.
    for (u32 i = kHintHistory - 1; i > 0; --i) {
      x.scoreHistory[i] = x.scoreHistory[i - 1];
      x.valueHistory[i] = x.valueHistory[i - 1];
    }
    x.scoreHistory[0] = f.score[w];
    x.valueHistory[0] = f.value[w];
    if (version != 3) continue;
    for (u32 k = 0; k < kHintBlurSeries; ++k) {
      for (u32 i = kHintHistory - 1; i > 0; --i) x.blurHistory[k][i] = x.blurHistory[k][i - 1];
      x.blurHistory[k][0] = f.blur[k][w];
    }
  }
}

// The seven-frame means (integer for scores), the previous frame's kept.
void CAFFocusHint::Means() {
  // The old means must be saved before the new ones replace them, because Tally measures
  // steadiness as the change between the two. Calling this twice in a frame would make everything
  // look steady.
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
    if (version != 3) continue;
    for (u32 k = 0; k < kHintBlurSeries; ++k) {
      blurMeanPrevious[k][w] = blurMean[k][w];
      double b = 0;
      for (u32 i = 0; i < kHintHistory; ++i) b += win[w].blurHistory[k][i];
      blurMean[k][w] = b / double(kHintHistory);
    }
  }
}

bool CAFFocusHint::CaptureWaits(sAFHintFrame const& f) {
  captureCount = f.captureFlags ? captureCount + 1 : 0;
  // Mode 0 waits only while flags are absent from the rule, that is, not at all; mode 1 waits for
  // a flagged frame; mode 2 needs two flagged frames in a row, as an unflagged one sets the count
  // back to 0.
  return (!f.captureFlags && tuning.captureMode != 0) || (f.captureFlags && captureCount < tuning.captureMode);
}

// Takes the current histories as the accepted picture. True means the camera tilted beyond the
// limit during the scan, and the callers then treat the new bands as already left.
bool CAFFocusHint::Capture(sAFHintFrame const& f) {
  maxScanAngle = f.maxScanAngle;
  gravityLogCountAtCapture = gravityLogCount;
  gravityLogCount = 0;
  if (version == 3) SetAcceptableFocusBandsV3(win, hintWindowCount, uniformWindows != 0, tuning);
  else SetAcceptableFocusBands(win, hintWindowCount, uniformWindows != 0, tuning);
  bandsValid = 1;
  return maxScanAngle > tuning.maxScanAngleLimit;
}

// Adds up the weight of the windows that are out of band and of those that are steady, updates the
// stable-frame counts, and returns the weight that must be exceeded.
u64 CAFFocusHint::Tally(sAFHintFrame const& f) {
  weightTotal = stableOutOfBand = scoreStableWeight = valueStableWeight = 0;
  for (u32 k = 0; k < kHintBlurSeries; ++k) blurOutOfBand[k] = blurStableWeight[k] = 0;
  // A change of at most pct percent of the previous mean (of its size: a
  // blur series may be negative).
  auto within = [](double now, double before, double pct) {
    double const d = now > before ? now - before : before - now;
    // With a previous mean of 0, only an unchanged value counts as steady.
    return d <= fabs(before) * pct / 100;
  };
  bool const focusNow = f.focusNowKind == 1 || f.focusNowKind == 2;
  for (u32 w = 0; w < hintWindowCount; ++w) {
    u64 const weight = win[w].windowWeight;
    weightTotal += weight;
    double const sm = double(scoreMean[w]);
    bool const scoreSteady = within(sm, double(scoreMeanPrevious[w]), tuning.scoreStablePct);
    bool const valueSteady = within(valueMean[w], valueMeanPrevious[w], tuning.valueStablePct);
    if (scoreSteady) scoreStableWeight += weight;
    if (valueSteady) valueStableWeight += weight;
    bool out = false;
    if (version == 1) {
      // A window whose mean is still changing is not counted, so a passing disturbance does not
      // add up to a scene change.
      out = (scoreMean[w] < win[w].scoreLower || scoreMean[w] > win[w].scoreUpper) && scoreSteady && valueSteady;
    } else if (version == 2) {
      // A scale of 0 or less acts as 1, which keeps the divisions of the lower bounds defined.
      double const ss = tuning.scoreBandScale > 0 ? tuning.scoreBandScale : 1;
      double const vs = tuning.valueBandScale > 0 ? tuning.valueBandScale : 1;
      double const vm = valueMean[w];
      bool const S = sm < double(win[w].scoreLower) / ss || sm > ss * double(win[w].scoreUpper);
      bool const V = vm < double(win[w].valueLower) / vs || vm > vs * double(win[w].valueUpper);
      // Once moving is set each window counts as changed. Otherwise the value must be steady, and
      // a score outside its band must be steady too, while a value outside its band needs no
      // steady score.
      out = moving || (valueSteady && ((S && scoreSteady) || V));
    } else {
      for (u32 k = 0; k < kHintBlurSeries; ++k) {
        double const x = blurMean[k][w];
        bool const outside = x < win[w].blurLower[k] || x > win[w].blurUpper[k];
        bool const steady =
            within(x, blurMeanPrevious[k][w], focusNow ? tuning.blurStablePct[k] : tuning.scoreStablePct);
        // Outside a focus-now, leaving the band is enough; during one the series must also have
        // settled. One changed series marks the window, whose weight still enters the overall sum
        // once.
        bool const changed = moving || (outside && (!focusNow || steady));
        if (changed) blurOutOfBand[k] += weight, out = true;
        if (steady) blurStableWeight[k] += weight;
      }
    }
    if (out) stableOutOfBand += weight;
  }
  u64 const limit = u64(tuning.stableRatio * double(weightTotal));
  // With no window weight at all the frame counts as stable, so the count can still grow.
  scoreStableCount = weightTotal == 0 || scoreStableWeight > limit ? scoreStableCount + 1 : 0;
  valueStableCount = weightTotal == 0 || valueStableWeight > limit ? valueStableCount + 1 : 0;
  if (version == 3)
    for (u32 k = 0; k < kHintBlurSeries; ++k)
      blurStableCount[k] = weightTotal == 0 || blurStableWeight[k] > limit ? blurStableCount[k] + 1 : 0;
  return limit;
}

bool CAFFocusHint::Evaluate(sAFHintFrame const& f) {
  u64 const limit = Tally(f);
  // One frame within the limit sets the count back, so triggerCount changed frames must follow
  // each other. With no window weight the frame counts as changed.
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

bool CAFFocusHint::GetFocusHint(sAFHintFrame const& f) {
  Begin(f, 1);
  Attitude(f);
  float const thr2 = tuning.motionThreshold * tuning.motionThreshold;
  if (f.searchRunning || f.pdafMoving || f.aeState != 0) {
    Busy();
    return false;
  }
  FocusNowFirstSeen(f);
  // Tested before Push, so frames taken during a jolt do not enter the histories in version 1.
  if (LastMotionMax(3) > thr2) {
    if (bandsValid) Invalidate(2);
    return false;
  }
  Push(f);
  if (warmUpCount < tuning.warmUpFrames) {
    warmUpCount++;
    return false;
  }
  if (f.panning) return false;
  Means();
  // Waiting blocks the frame only while there are no bands; existing ones stay in use.
  if (CaptureWaits(f)) {
    if (!bandsValid) return false;
  } else if (!bandsValid && Capture(f)) {
    Invalidate(3);
  }
  if (FocusNowWaits(f)) return false;
  if (LastMotionMin(20) > thr2 && bandsValid) Invalidate(1);
  // The tracked region.
  u32 const s = f.secondarySize & 0xFFFF;
  bool const secondary = f.secondary != -1 && s != 0;
  bool const focusNow = f.focusNowKind == 1 || f.focusNowKind == 2;
  bool const partner = f.channel == 1 && f.multiCamFocus && !f.previousMaster && roleChanged;
  // A secondary window without a tracked region id starts at once, without consulting the bands.
  if (secondary && f.trackedRegionId == -1) {
    regionPresent = 1;
    return Start();
  }
  if (secondary) {
    u32 const pct = focusNow || partner ? 98 : 80;
    u32 const t = f.trackedRegionSize;
    // Compares the sizes both ways: with 80 percent and s = 100, a tracked size of 80 or less or
    // of 125 or more counts as a different region and goes to the ordinary verdict, or straight to
    // a start after a role change.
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
    // For a region of similar size window 0 alone decides. A factor of 2 widens a band of 100 to
    // 200 into 50 to 400, while 0.95 narrows it slightly.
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
    // A multiplier of 2 turns a trigger count of 5 into 10 consecutive frames out of band and
    // steady.
    return changeCount >= tuning.triggerCount * multiplier ? Start() : false;
  }
  regionPresent = 0;
  return Evaluate(f);
}

// Versions 2 and 3: the secondary window's size, seven frames long,
// against the metadata's tracked region; a region that appears holds
// triggerCount at 10 until the next start.
void CAFFocusHint::RegionSizes(sAFHintFrame const& f) {
  bool const on = f.secondary != -1;
  u32 const word = on ? f.secondarySize : 0;
  float ws = 0, hs = 0;
  for (u32 i = kHintHistory - 1; i > 0; --i) {
    regionWidthHistory[i] = regionWidthHistory[i - 1];
    regionHeightHistory[i] = regionHeightHistory[i - 1];
  }
  // The word holds the width in its upper and the height in its lower 16 bits. Frames without a
  // region push zeros, so the mean of a new region of width 140 starts at 20 and takes seven
  // frames to reach full size.
  regionWidthHistory[0] = float(word >> 16);
  regionHeightHistory[0] = float(word & 0xFFFF);
  for (u32 i = 0; i < kHintHistory; ++i) ws += regionWidthHistory[i], hs += regionHeightHistory[i];
  regionWidthMean = ws / float(kHintHistory);
  regionHeightMean = hs / float(kHintHistory);
  double const D = sqrt(double(regionWidthMean) * regionWidthMean + double(regionHeightMean) * regionHeightMean);
  previousRegionPresent = regionPresent;
  regionSizeSimilar = 0;
  if (word != 0 && f.secondary >= 0 && f.secondary < s32(kHintWindows)) {
    regionPresent = 1;
    double const T = sqrt(double(f.trackedRegionWidth) * f.trackedRegionWidth +
                          double(f.trackedRegionSize) * f.trackedRegionSize);
    double const pct = tuning.regionSizePct / 100.0;
    // With 80 percent and a mean diagonal of 100, tracked diagonals from 80 to 125 count as
    // similar.
    regionSizeSimilar = !(T < D * pct || D < T * pct);
    if (!previousRegionPresent) regionAppeared = 1;
  } else {
    regionPresent = 0;
  }
  // Repeated on each frame while the flag is set, so a tuning update in between does not bring
  // back a shorter count.
  if (regionAppeared) tuning.triggerCount = 10;
}

bool CAFFocusHint::EvaluateV2(sAFHintFrame const& f) {
  u64 const limit = Tally(f);
  if (weightTotal != 0 && stableOutOfBand <= limit) {
    // After a region has appeared even quiet frames count, so a start comes once the trigger count
    // is reached, whether or not the windows changed.
    if (!regionAppeared) {
      changeCount = 0;
      return false;
    }
    if (++changeCount >= tuning.triggerCount) return Start();
  } else {
    // The count goes on growing while a similar region holds the start, so a start may follow at
    // once when that hold ends.
    changeCount++;
    // A tracked region of the size the search had holds the start, unless
    // that search tilted beyond the limit.
    if (!regionAppeared && regionPresent && regionSizeSimilar && maxScanAngle <= tuning.maxScanAngleLimit)
      return false;
    if (changeCount >= tuning.triggerCount) return Start();
  }
  if (roleChanged && scoreStableCount >= f.framesPerSecond) return Start();
  return false;
}

// Shared by versions 2 and 3. RegionSizes and Attitude run before the busy test so that region
// sizes and motion stay current during a search.
bool CAFFocusHint::FrameV2(sAFHintFrame const& f) {
  RegionSizes(f);
  Attitude(f);
  float const thr2 = tuning.motionThreshold * tuning.motionThreshold;
  if (f.searchRunning || f.aeState != 0) {
    Busy();
    return false;
  }
  FocusNowFirstSeen(f);
  bool const moved20 = LastMotionMin(20) > thr2, moved3 = LastMotionMax(3) > thr2;
  if (!bandsValid && (moved20 || moved3)) moving = 1;
  // Evaluated before the warm-up test, so flagged frames during the warm-up already count towards
  // the capture.
  bool const waits = CaptureWaits(f);
  // Unlike version 1, the samples are stored even while the camera moves; the motion is remembered
  // in moving instead.
  Push(f);
  if (warmUpCount < tuning.warmUpFrames) {
    warmUpCount++;
    return false;
  }
  Means();
  if (waits) {
    if (!bandsValid) return false;
  } else if (!bandsValid && Capture(f)) {
    moving = 1;
  }
  if (FocusNowWaits(f)) return false;
  if (moved20) moving = 1;
  // Motion sets the flag but postpones the verdict. When the last three entries are calm again,
  // Tally counts the windows as changed, and the flag holds until Reset clears it.
  if (moved3) {
    moving = 1;
    return false;
  }
  if (f.panning) return false;
  return EvaluateV2(f);
}

bool CAFFocusHint::GetFocusHintV2(sAFHintFrame const& f) {
  Begin(f, 2);
  return FrameV2(f);
}

// The version number makes Push and Means carry the blur series, Capture build their bands and
// Tally judge by them; the frame's sequence is that of version 2.
bool CAFFocusHint::GetFocusHintV3(sAFHintFrame const& f) {
  Begin(f, 3);
  return FrameV2(f);
}
