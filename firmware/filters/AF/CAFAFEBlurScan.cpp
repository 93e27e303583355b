// The one-shot's blur-metric twins: the jitter direction search, the scan
// bookkeeping, the per-object histories, the step size and the early-out,
// on the blur-metric objects' tiles and means.
#include <math.h>
#include <string.h>

#include "filters/AF/CAFAFE.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {
u16 Lens255(int p) { return u16(p < 0 ? 0 : p > 255 ? 255 : p); }

// A count times its scale as whole tiles, 0 to 16 (nothing for a product
// that is not a number or below 1).
u32 WholeTiles(double count, double scale) {
  // The scale is applied before truncation, so fractions of a tile are lost only once: 5 tiles at
  // 0.75 make 3.75 and count as 3.
  double const t = count * scale;
  if (!(t >= 1)) return 0;
  // The range is compared before the conversion, because turning an oversized double into a u32 is
  // undefined. A product of 16.9 still passes and truncates to 16, while 17 or infinity goes
  // straight to kBlurMTiles.
  return t < kBlurMTiles + 1 ? u32(t) : kBlurMTiles;
}

// The slope of three samples over two equal steps J; none without a score
// at the newest sample.
double JitterSlope(double a0, double a1, double a2, double J) {
  // Dividing by the newest sample makes the slope relative, so bright and dim tiles can be
  // compared. Samples 80, 90, 100 with J = 5 give ratios 0.8 and 0.9 and a slope of 0.02 per
  // position. Callers cannot tell a 0 returned here from a flat curve.
  if (a2 == 0 || J == 0 || !isfinite(a0) || !isfinite(a1) || !isfinite(a2)) return 0.0;
  double const r1 = a1 / a2, r0 = a0 / a2;
  return ((1 - r1) / J + (r1 - r0) / J) * 0.5;
}
}  // namespace

CAFAFE::~CAFAFE() {
  // The loop variable is a reference to the member pointer, so the null is written back to the
  // member and not to a copy.
  for (double*& t : blurTileHistory) {
    if (t != nullptr) _lumoFree(t);
    t = nullptr;
  }
  if (blurTables != nullptr) _lumoFree(blurTables);
  blurTables = nullptr;
}

// Memory comes in two stages: blurTables alone is enough to keep the means, and the tile histories
// are added on top. True is returned only when both exist. After a failure a later call tries
// again, but blurAllocLogged keeps the error to one message.
bool CAFAFE::AllocateBlurMHistory() {
  if (blurTables == nullptr) blurTables = static_cast<sBlurMTables*>(_lumoCalloc(1, sizeof(sBlurMTables)));
  if (blurTables == nullptr) {
    if (!blurAllocLogged) LUMO_ERROR(10, "CAFAFE: no memory for the blur tables: the blur metric keeps no samples\n");
    blurAllocLogged = true;
    return false;
  }
  if (BlurMTileHistoryAllocated()) return true;
  // The buffers are collected in a local array first and reach the members only when every metric
  // has one. A failure halfway therefore frees what was taken and leaves blurTileHistory as it
  // was.
  double* t[kBlurMMetrics] = {};
  bool ok = true;
  for (u32 m = 0; m < kBlurMMetrics && ok; ++m) {
    t[m] = static_cast<double*>(_lumoCalloc(u32(kMaxPositions) * kBlurHistoryStride, sizeof(double)));
    ok = t[m] != nullptr;
  }
  if (!ok) {
    for (double* p : t)
      if (p != nullptr) _lumoFree(p);
    if (!blurAllocLogged) LUMO_ERROR(10, "CAFAFE: no memory for the blur tile history: only the means are kept\n");
    blurAllocLogged = true;
    return false;
  }
  memcpy(blurTileHistory, t, sizeof t);
  return true;
}

// The result only lends the history pointers. It holds no copy of the scores, shows later writes
// to the histories, and must not be used after the buffers are freed.
sBlurMTileScores CAFAFE::BlurMTileScores() const {
  sBlurMTileScores s = {};
  for (u32 m = 0; m < kBlurMMetrics; ++m) s.curve[m] = blurTileHistory[m];
  return s;
}

// Writes object o's current mean and tiles as sample i of the scan history. The frame's tiles lie
// together per object (kBlurMTiles * o + j), but the history lies per sample, then tile, then
// object (i * kBlurHistoryStride + o + kBlurMObjects * j). Readers must use the second form.
void CAFAFE::StoreBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i) {
  if (blurTables == nullptr || o >= kBlurMObjects || i >= kMaxPositions) return;
  // The count is limited to the tiles one object has room for. Reading further would run into the
  // next object's tiles.
  u32 const n = blurTileCount[o] < kBlurMTiles ? blurTileCount[o] : kBlurMTiles;
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    // An object without tiles has no mean (0/0): 0, no sample value.
    double const mean = blurMean[m][o];
    blurTables->summary[m][o + kBlurMObjects * i] = isfinite(mean) ? mean : 0.0;
    double* t = blurTileHistory[m];
    if (t == nullptr) continue;
    // The loop covers every tile slot and not just the n filled ones. An object that shrinks from
    // 9 tiles to 6 gets zeros in slots 6 to 8 instead of keeping an earlier scan's scores there.
    for (u32 j = 0; j < kBlurMTiles; ++j)
      t[i * kBlurHistoryStride + o + kBlurMObjects * j] = j < n ? blurTile[m][kBlurMTiles * o + j] : 0.0;
  }
}

// Works like StoreBlurMScoreHistoryPerObjAtSinglePos, but into the jitter arrays. These are part
// of blurTables, so the votes still have their samples when the separate tile histories could not
// be allocated.
void CAFAFE::StoreJitterBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i) {
  if (blurTables == nullptr || o >= kBlurMObjects || i >= kJitterSamples) return;
  u32 const n = blurTileCount[o] < kBlurMTiles ? blurTileCount[o] : kBlurMTiles;
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    double const mean = blurMean[m][o];
    blurTables->jitterSummary[m][o + kBlurMObjects * i] = isfinite(mean) ? mean : 0.0;
    for (u32 j = 0; j < kBlurMTiles; ++j)
      blurTables->jitterTile[m][i * kBlurHistoryStride + o + kBlurMObjects * j] = j < n ? blurTile[m][kBlurMTiles * o + j] : 0.0;
  }
}

// Copies sample i + 1 of one object down onto sample i. To move a run of samples down by one, call
// it with rising i; with falling i the newest sample would be smeared over the whole run. The last
// position has no successor and is not changed.
void CAFAFE::SaveBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i) {
  if (blurTables == nullptr || o >= kBlurMObjects || i + 1 >= kMaxPositions) return;
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    blurTables->summary[m][o + kBlurMObjects * i] = blurTables->summary[m][o + kBlurMObjects * (i + 1)];
    double* t = blurTileHistory[m];
    if (t == nullptr) continue;
    for (u32 j = 0; j < kBlurMTiles; ++j)
      t[i * kBlurHistoryStride + o + kBlurMObjects * j] = t[(i + 1) * kBlurHistoryStride + o + kBlurMObjects * j];
  }
}

// Copies jitter sample i of one object to the same index of the scan history, which lets the
// jitter samples serve as the scan's first ones.
void CAFAFE::SaveJitterBlurMScoreHistoryPerObjAtSinglePos(u16 o, u32 i) {
  if (blurTables == nullptr || o >= kBlurMObjects || i >= kJitterSamples) return;
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    blurTables->summary[m][o + kBlurMObjects * i] = blurTables->jitterSummary[m][o + kBlurMObjects * i];
    double* t = blurTileHistory[m];
    if (t == nullptr) continue;
    for (u32 j = 0; j < kBlurMTiles; ++j)
      t[i * kBlurHistoryStride + o + kBlurMObjects * j] = blurTables->jitterTile[m][i * kBlurHistoryStride + o + kBlurMObjects * j];
  }
}

namespace {
u32 const* ActiveFlags(sBlurMOutput const* b) {
  // A selectedSet outside the table falls back to set 0. The pointer leads into b itself, so b
  // must not be null, and callers test blurOutput before they come here.
  return b->sets[b->selectedSet < kBlurMSets ? b->selectedSet : 0].active;
}
}  // namespace

void CAFAFE::UpdateOneShotBlurMScanData(u32 i) {
  if (i >= kMaxPositions) return;
  // Gravity is filed under the scan index before the blur output is tested, so it is kept in
  // frames without blur results too. gravityCount only grows here: index 4 raises it to 5, and
  // storing index 2 again leaves it at 5.
  if (frameGravityValid && i < kHillMax) {
    for (u32 k = 0; k < 3; ++k) scanGravity[k][i] = frameGravity[k];
    if (gravityCount < i + 1) gravityCount = i + 1;
  }
  // Clearing the flag uses up the reading, so one frame's gravity cannot be filed under two scan
  // positions.
  frameGravityValid = false;
  if (blurOutput == nullptr) return;
  // Only objects whose flag is exactly 1 are stored. The others keep whatever their history held
  // at this index.
  u32 const* active = ActiveFlags(blurOutput);
  for (u16 o = 0; o < kBlurMObjects; ++o)
    if (active[o] == 1) StoreBlurMScoreHistoryPerObjAtSinglePos(o, i);
}

void CAFAFE::UpdateOneShotJitterBlurMData(u32 i) {
  if (i >= kJitterSamples || blurOutput == nullptr) return;
  u32 const* active = ActiveFlags(blurOutput);
  for (u16 o = 0; o < kBlurMObjects; ++o)
    if (active[o] == 1) StoreJitterBlurMScoreHistoryPerObjAtSinglePos(o, i);
}

// Remembers sample i's means of metrics 0 and 1 as the reference for
// peakPredictTensorBlurMEarlyOut. The sample must be stored first, and the early-out for index i
// must already have run, because otherwise it would compare the sample with itself and never see a
// decrease. Entries 2 and 3 are not written here.
void CAFAFE::UpdateScanPrevBlurMMeasurement(u32 i, bool) {
  if (blurTables == nullptr || i >= kMaxPositions) return;
  u32 const e = (blurColumn < kBlurMObjects ? blurColumn : 0) + kBlurMObjects * i;
  blurPreMeasurement[0] = blurTables->summary[0][e];
  blurPreMeasurement[1] = blurTables->summary[1][e];
  double const b0 = blurPreMeasurement[0];
  // The upper bound stays just under the largest u64, which keeps the conversion defined. The
  // fraction is dropped, so 12.7 is kept as 12 and 0.75 as 0.
  blurPreMeasurementWord = b0 > 0 && b0 < 1.8e19 ? u64(b0) : 0;
}

// Empties the first kJitterSamples scan positions of the active objects. The jitter wrote its
// samples there as well as in its own arrays, and a new scan counts from index 0 again. The jitter
// arrays are left as they are.
void CAFAFE::InitScanAfterJitterBlurM() {
  if (blurTables == nullptr) return;
  u32 const* active = blurOutput != nullptr ? ActiveFlags(blurOutput) : nullptr;
  for (u16 o = 0; o < kBlurMObjects; ++o) {
    if (active == nullptr || active[o] != 1) continue;
    for (u32 m = 0; m < kBlurMMetrics; ++m)
      for (u32 p = 0; p < kJitterSamples; ++p) {
        blurTables->summary[m][o + kBlurMObjects * p] = 0;
        double* t = blurTileHistory[m];
        if (t == nullptr) continue;
        for (u32 j = 0; j < kBlurMTiles; ++j) t[p * kBlurHistoryStride + o + kBlurMObjects * j] = 0;
      }
  }
}

// Clears what the step calculation carries from sample to sample. Peaks, early-out limits and
// stored histories stay, and so do posHist, slope2, slope3 and their previous values;
// GetStepSizeFromBlurMSharpnessCurve sets those previous slopes anew at index 0.
void CAFAFE::BlurMStepReset() {
  memset(blurPreMeasurement, 0, sizeof blurPreMeasurement);
  blurPreMeasurementWord = 0;
  memset(blurB1Hist, 0, sizeof blurB1Hist);
  memset(blurB0Hist, 0, sizeof blurB0Hist);
  memset(blurDHist, 0, sizeof blurDHist);
  blurSlopeD = blurCurvD = blurPrevSlopeD = blurPrevCurvD = 0;
  blurCurvatureWarning = blurZeroCrossing = 0;
  blurB0Current = blurB0Previous = blurB0Difference = blurB0Max = 0;
  blurB2Previous = blurB3Previous = 0;
  blurLineSlope = blurLineIntercept = blurPredictedZero = 0;
}

// Resets everything of a scan: the step state, the peaks with their limits and counts, and the
// contents of the histories. The buffers stay allocated, so the next scan need not ask for memory.
void CAFAFE::BlurMScanReset() {
  BlurMStepReset();
  memset(blurPeakMeasurement, 0, sizeof blurPeakMeasurement);
  memset(blurEarlyOutLimit, 0, sizeof blurEarlyOutLimit);
  memset(blurDecreaseCount, 0, sizeof blurDecreaseCount);
  memset(blurBestPos, 0, sizeof blurBestPos);
  memset(blurBestScanIndex, 0, sizeof blurBestScanIndex);
  if (blurTables != nullptr) memset(blurTables, 0, sizeof *blurTables);
  for (double* t : blurTileHistory)
    if (t != nullptr) memset(t, 0, u32(kMaxPositions) * kBlurHistoryStride * sizeof(double));
}

// Takes sample i into the three-deep histories, derives slopes and curvatures from them and sets
// blurStepSize. The return value is the step the lens last made, not the new size. Each call
// shifts the histories, so samples must come in order and must already be in blurTables->summary.
// An index out of range changes nothing.
s16 CAFAFE::GetStepSizeFromBlurMSharpnessCurve(u32 i) {
  if (i >= kMaxPositions) return lastStepDelta;
  // During the jitter the samples belong to the start position and the two jitter targets, so the
  // position comes from those and not from scanPos.
  u16 const jitterAt[3] = {jitterStartPosition, jitterPositions[0], jitterPositions[1]};
  u16 const at = oneShot == kJitter ? jitterAt[i < 2 ? i : 2] : scanPos[i];
  u32 const e = (blurColumn < kBlurMObjects ? blurColumn : 0) + kBlurMObjects * i;
  // Without the tables the curves have no values (out of range: stepMax).
  double b[kBlurMMetrics] = {};
  if (blurTables != nullptr)
    for (u32 m = 0; m < kBlurMMetrics; ++m) b[m] = blurTables->summary[m][e];
  double const b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
  double const d = b3 - b2;
  for (u32 k = 0; k < 2; ++k) {
    blurB1Hist[k] = blurB1Hist[k + 1];
    blurB0Hist[k] = blurB0Hist[k + 1];
    blurDHist[k] = blurDHist[k + 1];
    posHist[k] = posHist[k + 1];
  }
  blurB1Hist[2] = b1;
  blurB0Hist[2] = b0;
  blurDHist[2] = d;
  posHist[2] = s16(at);
  // The steps are signed: a lens going from 120 to 112 gives -8. They are kept apart because the
  // step size may change between samples.
  s16 const h2 = s16(posHist[2] - posHist[1]), h1 = s16(posHist[1] - posHist[0]);
  prevStepDelta = h1;
  lastStepDelta = h2;
  // No slope without a value at the newest sample or without a step.
  auto terms = [h1, h2](double const* a, double* slope, double* curv) {
    *slope = *curv = 0;
    // The samples are divided by the newest one, so the terms do not depend on the scene's overall
    // score. With steps of 5, the samples 80, 90, 100 give slope 0.02 and curvature 0, a straight
    // rise; 90, 100, 90 give slope 0 and a curvature of about -0.044, a hump.
    if (a[2] == 0 || h1 == 0 || h2 == 0 || !isfinite(a[0]) || !isfinite(a[1]) || !isfinite(a[2])) return;
    double const r1 = a[1] / a[2], r0 = a[0] / a[2];
    *slope = ((1 - r1) / h2 + (r1 - r0) / h1) * 0.5;
    *curv = 1.0 / h2 + r0 / h1 - r1 * double(h1 + h2) / (double(h1) * h2);
  };
  // The numbering does not follow the metrics: slope2 and curv2 come from metric 1, slope3 and
  // curv3 from metric 0, and the D terms from metric 3 less metric 2.
  terms(blurB1Hist, &slope2, &curv2);
  terms(blurB0Hist, &slope3, &curv3);
  terms(blurDHist, &blurSlopeD, &blurCurvD);
  blurB0Current = b0;
  // The first sample becomes its own predecessor. Without this the comparisons below would see
  // values left from an earlier scan and could report a sign change that never happened.
  if (i == 0) {
    prevSlope2 = slope2;
    prevSlope3 = slope3;
    prevCurv2 = curv2;
    prevCurv3 = curv3;
    blurPrevSlopeD = blurSlopeD;
    blurPrevCurvD = blurCurvD;
    blurB0Previous = blurB0Max = b0;
    blurB2Previous = b2;
    blurB3Previous = b3;
  }
  // Raised when either sharpness curve bends downwards or when metric 1's slope drops below metric
  // 0's. It is worked out for every sample, but AdaptStep is told of it only from index 2, when
  // three samples exist.
  blurCurvatureWarning = curv2 < 0 || curv3 < 0 || slope2 < slope3;
  // The two sharpness slopes must turn from rising to falling, D's slope from falling to rising.
  // Both sides are strict, so a slope going 0.02, 0, -0.02 over three calls does not count as a
  // crossing.
  blurZeroCrossing =
      (slope2 < 0 && prevSlope2 > 0) || (slope3 < 0 && prevSlope3 > 0) || (blurSlopeD > 0 && blurPrevSlopeD < 0);
  // The line through the last three (position, D): the mean of its two
  // difference quotients and of the three intercepts; its zero ahead is
  // where D = B3 - B2 crosses over.
  blurLineSlope = blurLineIntercept = blurPredictedZero = 0;
  if (h1 != 0 && h2 != 0) {
    // With positions 100, 110, 120 and D of -0.3, -0.2, -0.1 the slope is 0.01, all three
    // intercepts are -1.3, and the zero is predicted at position 130.
    blurLineSlope = ((blurDHist[1] - blurDHist[0]) / h1 + (blurDHist[2] - blurDHist[1]) / h2) * 0.5;
    double c = 0;
    for (u32 k = 0; k < 3; ++k) c += blurDHist[k] - blurLineSlope * posHist[k];
    blurLineIntercept = c / 3;
    if (blurLineSlope != 0 && isfinite(blurLineSlope)) {
      double const z = -blurLineIntercept / blurLineSlope;
      // The negated comparison sends a z that is not a number to 0 together with the negative
      // ones. The upper limit is the end of the lens range.
      blurPredictedZero = !(z > 0) ? 0 : z > 255 ? 255 : z;
    }
  }
  // Both this sample and the one before must pass. At index 0 they are the same sample, so
  // blurB0Difference becomes 0 there.
  bool const valid = b0 > 0 && blurB0Previous > 0 && b2 > 0 && blurB2Previous > 0 && b3 < 0.75 && blurB3Previous < 0.75;
  // Index 3 is the first at which two slopes, each made from three samples, can be compared.
  bool const crossing = i >= 3 && blurZeroCrossing != 0;
  if (valid && !crossing) blurB0Difference = b0 - blurB0Previous;
  AdaptStep(&blurStepSize, valid, crossing, i >= 2 && blurCurvatureWarning != 0, slope3);
  if (blurStepSize < stepMin) blurStepSize = stepMin;
  if (blurStepSize > stepMax) blurStepSize = stepMax;
  // From the fifth sample on, the predicted zero pulls on the step size, provided it lies ahead in
  // the scan direction. A zero already passed is ignored.
  if (i >= 4 && !(b2 < 0)) {
    int const zi = int(blurPredictedZero);
    bool const ahead = scanDirection == 1 ? zi > int(at) : zi < int(at);
    if (ahead) {
      // The distance is truncated, so going down from 120 towards a zero at 119.6 gives 0 and the
      // smallest step.
      u32 const dist = u32(fabs(blurPredictedZero - double(at)));
      u32 const cap = 2u * stepMax;
      // Averages the adapted size with the distance to go: size 6 and a zero 10 positions ahead
      // give 8. This comes after the limits above and the distance may count up to twice stepMax,
      // so the result can reach one and a half times stepMax.
      blurStepSize = dist == 0 ? stepMin : u16((blurStepSize + (dist < cap ? dist : cap)) / 2);
    }
  }
  // The previous values are replaced only now, since the validity and crossing tests above need
  // those of the sample before.
  blurB0Previous = b0;
  blurB2Previous = b2;
  blurB3Previous = b3;
  if (b0 > blurB0Max) blurB0Max = b0;
  prevSlope2 = slope2;
  prevSlope3 = slope3;
  prevCurv2 = curv2;
  prevCurv3 = curv3;
  blurPrevSlopeD = blurSlopeD;
  blurPrevCurvD = blurCurvD;
  return h2;
}

// Lists the voting tiles as pairs, object[k] with tile[k], and returns how many there are. Without
// blurTables it returns 0, and callers rely on this: their vote loops read the tables without a
// test of their own.
u32 CAFAFE::BlurMVoters(u16 c, u8 object[kBlurMTiles], u8 tile[kBlurMTiles]) const {
  if (blurOutput == nullptr || blurTables == nullptr || c >= kBlurMObjects) return 0;
  sBlurMObjectSet const& set = blurOutput->sets[blurOutput->selectedSet < kBlurMSets ? blurOutput->selectedSet : 0];
  u32 n = 0;
  auto add = [&](u16 o) {
    u32 const t = WholeTiles(set.object[o].tileCount, set.object[o].scale);
    // The count n is shared by both add calls. If the scene brings 10 tiles and object 1 has 9,
    // votes 0 to 9 are the scene's and 10 to 15 are the object's first six; a scene with 16 tiles
    // leaves the object none.
    for (u32 j = 0; j < t && n < kBlurMTiles; ++j, ++n) {
      object[n] = u8(o);
      tile[n] = u8(j);
    }
  };
  // Column 1 (the object found in the scene) votes with the whole scene's
  // tiles first, in the 16 places the votes have.
  if (c == 1) add(0);
  add(c);
  return n;
}

// Advances the jitter by one phase per call. Phase 0 picks the two targets, phases 1 and 2 store a
// sample and send the lens to the next target, and phase 3 stores the last sample, votes and hands
// over to the scan. jitterDecided is 1 only after the call that decided.
void CAFAFE::GetScanDirectionFromBlurCurve(sJitterFrame const& f, u32 hint, bool, bool useAFTiles, bool useBlur,
                                           bool direct) {
  lensPosition = f.lensPosition;
  jitterDecided = 0;
  if (jitterPhase > 3) return;
  blurColumn = 0;
  SetBlurMObjectIdForAf();
  // Until blur data for the present lens position is there, the call ends with phase and target
  // unchanged, so the next frame tries the same sample again.
  if ((jitterPhase == 2 || jitterPhase == 3) && !BlurMDataValidAt(f.lensPosition)) return;
  auto sample = [&](u32 k) {
    // The two store calls must come first, because the calls after them read the sample back from
    // blurTables->summary.
    jitterSampleIndex = int(k);
    UpdateOneShotJitterBlurMData(k);
    UpdateOneShotBlurMScanData(k);
    UpdateScanPrevBlurMMeasurement(k, false);
    GetStepSizeFromBlurMSharpnessCurve(k);
  };
  // InitScanAfterJitter and the blur part of its common reset (the
  // continued jitter keeps its samples).
  auto place = [&](bool d) {
    InitScanAfterJitter(f, useAFTiles, useBlur, d);
    // The go-up, go-down and continue flags are read here, so they must be set before place runs.
    if (jitterContinue == 0 || jitterGoUp != 0 || jitterGoDown != 0) {
      InitScanAfterJitterBlurM();
      BlurMStepReset();
    }
  };
  auto decided = [&]() {
    oneShot = kScan;
    jitterDecided = 1;
    jitterPhase = 0;
  };
  if (jitterPhase == 0) {
    s16 const d = JitterStart(f, hint, useBlur, direct);
    // With a known target no samples are taken: the direction is simply the side the target lies
    // on. A target equal to the lens position counts as down.
    if (direct) {
      scanDirection = f.targetPosition > lensPosition ? 1 : -1;
      jitterGoUp = scanDirection == 1;
      jitterGoDown = scanDirection != 1;
      jitterContinue = 0;
      place(true);
      decided();
      return;
    }
    // The second target lies two steps away. If it would leave the range, there is no room to
    // jitter and the scan starts at that end, going inwards. From position 6 with step 4 downwards
    // t is -2, so the scan runs up from 0; from 250 upwards it is 258, so the scan runs down from
    // 255.
    int const t = jitterStep * d * 2 + lensPosition;
    if (t < 0 || t >= 255) {
      bool const up = t < 0;
      scanPos[0] = up ? 0 : 255;
      jitterGoUp = up;
      jitterGoDown = !up;
      jitterContinue = 0;
      scanDirection = up ? 1 : -1;
      blurStepSize = f.mediumStep;
      decided();
      place(false);
      return;
    }
    sample(0);
    // From start 100 with step 4 and d = 1 the targets are 104 and 108.
    for (int k = 1; k <= 2; ++k) jitterPositions[k - 1] = Lens255(jitterStartPosition + d * k * jitterStep);
    jitterTargetPosition = jitterLastTargetPosition = jitterStartPosition;
    jitterPhase = 1;
    return;
  }
  if (jitterPhase < 3) {
    // Phase 1 stores sample 0 again, now overwriting the one taken in phase 0, and aims at the
    // first target. Phase 2 stores sample 1 and aims at the second.
    sample(jitterPhase - 1);
    jitterTargetPosition = jitterPositions[jitterPhase - 1];
    ++jitterPhase;
    return;
  }
  sample(2);
  double const J = jitterStep;
  u8 object[kBlurMTiles] = {}, tile[kBlurMTiles] = {};
  u32 const n = BlurMVoters(blurColumn, object, tile);
  memset(jitterVotes, 0, sizeof jitterVotes);
  for (u32 k = 0; k < n; ++k) {
    // The index selects an object and tile within one sample, and adding kBlurHistoryStride moves
    // to the next sample, the layout StoreJitterBlurMScoreHistoryPerObjAtSinglePos writes.
    u32 const e = object[k] + kBlurMObjects * tile[k];
    double const* m0 = blurTables->jitterTile[0];
    double const* m1 = blurTables->jitterTile[1];
    band2Slope[k] = JitterSlope(m0[e], m0[kBlurHistoryStride + e], m0[2 * kBlurHistoryStride + e], J);
    band3Slope[k] = JitterSlope(m1[e], m1[kBlurHistoryStride + e], m1[2 * kBlurHistoryStride + e], J);
    // Slots 0 and 1 gather metric 0's falling and rising weights, slots 2 and 3 those of metric 1.
    // A slope of 0 goes to the rising side, and this includes tiles for which JitterSlope found no
    // usable samples.
    jitterVotes[band2Slope[k] < 0 ? 0 : 1] += jitterWinWeightBand2[k];
    jitterVotes[band3Slope[k] < 0 ? 2 : 3] += jitterWinWeightBand3[k];
  }
  JitterDecideDirection();
  place(direct);
  decided();
}

// Keeps the best value of metrics 0 and 1 separately, but only metric 0 moves bestScanPos and
// decides the return value. Of equal values the first stays the peak, and after a reset a value of
// 0 never becomes one.
bool CAFAFE::UpdateBlurMScanPeaks(u32 i) {
  if (blurTables == nullptr || i >= kMaxPositions) return false;
  u32 const e = (blurColumn < kBlurMObjects ? blurColumn : 0) + kBlurMObjects * i;
  bool newPeak = false;
  for (u32 c = 0; c < 2; ++c) {
    double const v = blurTables->summary[c][e];
    if (!(v > blurPeakMeasurement[c])) continue;
    blurPeakMeasurement[c] = v;
    blurBestPos[c] = scanPos[i];
    blurBestScanIndex[c] = u16(i);
    // The limit is a share of the peak in 64ths: a peak of 200 with earlyOut[3] = 48 gives 150.
    blurEarlyOutLimit[c] = v * double(earlyOut[3]) / 64.0;
    if (c == 0) {
      newPeak = true;
      bestScanPos = scanPos[i];
      bestScanIndex = u16(i);
    }
  }
  return newPeak;
}

// Reports 1 when either metric has fallen long and far enough. With earlyOut[2] = 2 and a limit of
// 150, the values 200, 170, 140 stop at 140, the second decrease and the first value under the
// limit. A value equal to the one before ends the run. UpdateBlurMScanPeaks supplies the limits.
u32 CAFAFE::peakPredictTensorBlurMEarlyOut(MatrixFocusDebug* debug, bool, bool) {
  int const i = curScanPositionIndex;
  if (blurTables == nullptr || i < 0 || i >= int(kMaxPositions)) return 0;
  u32 const e = (blurColumn < kBlurMObjects ? blurColumn : 0) + kBlurMObjects * u32(i);
  bool stop[2] = {};
  for (u32 c = 0; c < 2; ++c) {
    double const v = blurTables->summary[c][e];
    if (v < blurPreMeasurement[c]) {
      if (decreaseCounter < 255) decreaseCounter++;
      if (blurDecreaseCount[c] < 255) blurDecreaseCount[c]++;
      // A peak at the first scan index does not stop the scan unless earlyOut[1] is set, as
      // nothing was measured before it.
      stop[c] = blurDecreaseCount[c] >= earlyOut[2] && v < blurEarlyOutLimit[c] &&
                (earlyOut[1] != 0 || blurBestScanIndex[c] != 0);
    } else {
      decreaseCounter = 0;
      blurDecreaseCount[c] = 0;
    }
    if (debug != nullptr) debug->blurEarlyOut[c] = stop[c] ? 1 : 0;
  }
  if (debug != nullptr) {
    memcpy(debug->blurDecreaseCount, blurDecreaseCount, sizeof blurDecreaseCount);
    memcpy(debug->blurEarlyOutLimit, blurEarlyOutLimit, sizeof blurEarlyOutLimit);
  }
  return stop[0] || stop[1] ? 1u : 0u;
}

// ---- the blur metric in a track ----

void CAFAFE::PtBlurFrame(bool start) {
  if (!ptFlags.useBlur) {
    memset(ptFrameBlur, 0, sizeof ptFrameBlur);
    return;
  }
  // Missing tables are reported only at the start of a track, and only once. The track goes on
  // with the means alone.
  if (start && !BlurMTileHistoryAllocated() && !ptBlurTablesLogged) {
    LUMO_ERROR(10, "CAFAFE: no blur tables for the track: it keeps no blur tiles, votes and estimates\n");
    ptBlurTablesLogged = true;
  }
  u16 const o = SetBlurMObjectIdForAf();
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    double const v = blurMean[m][o];
    // Values that are not finite become 0, so the track's later comparisons and histories receive
    // only finite numbers.
    ptFrameBlur[m] = ptFlags.useBands && isfinite(v) ? v : 0.0;
  }
}

void CAFAFE::PtSweepBlurSample(int i) {
  // The sweep uses the jitter arrays as a ring: sample i overwrites the one taken kJitterSamples
  // earlier.
  u32 const k = u32(i) % kJitterSamples;
  memcpy(ptSweepBlur[k], ptFrameBlur, sizeof ptSweepBlur[k]);
  UpdateOneShotJitterBlurMData(k);
}

// Votes on the last three sweep samples, so PtSweepBlurSample must have stored i - 2 to i. Both
// results can be true: votes of 5, 3, 1, 4 fall for metric 0 and rise for metric 1. Ties, or no
// voters, leave both false. The jitter's own step, slopes and votes are overwritten.
void CAFAFE::PtSweepBlurVotes(int i, bool* rising, bool* falling) {
  *rising = *falling = false;
  if (i < 2) return;
  jitterStep = s16(ptStep);
  double const J = jitterStep;
  u8 object[kBlurMTiles] = {}, tile[kBlurMTiles] = {};
  u32 const n = BlurMVoters(blurColumn, object, tile);  // none without the tables
  // The ring slots are passed oldest first. In any other order the slope would be taken between
  // the wrong samples.
  u32 const s0 = u32(i - 2) % kJitterSamples, s1 = u32(i - 1) % kJitterSamples, s2 = u32(i) % kJitterSamples;
  memset(jitterVotes, 0, sizeof jitterVotes);
  for (u32 k = 0; k < n; ++k) {
    u32 const e = object[k] + kBlurMObjects * tile[k];
    double const* m0 = blurTables->jitterTile[0];
    double const* m1 = blurTables->jitterTile[1];
    band2Slope[k] = JitterSlope(m0[s0 * kBlurHistoryStride + e], m0[s1 * kBlurHistoryStride + e],
                                m0[s2 * kBlurHistoryStride + e], J);
    band3Slope[k] = JitterSlope(m1[s0 * kBlurHistoryStride + e], m1[s1 * kBlurHistoryStride + e],
                                m1[s2 * kBlurHistoryStride + e], J);
    jitterVotes[band2Slope[k] < 0 ? 0 : 1] += jitterWinWeightBand2[k];
    jitterVotes[band3Slope[k] < 0 ? 2 : 3] += jitterWinWeightBand3[k];
  }
  *rising = jitterVotes[1] > jitterVotes[0] || jitterVotes[3] > jitterVotes[2];
  *falling = jitterVotes[0] > jitterVotes[1] || jitterVotes[2] > jitterVotes[3];
}

// Computes the track's terms from the same histories the scan uses. When one of the two steps is 0
// there is no line, and its slope and intercept are left as NaN with the predicted zero at 0.
void CAFAFE::PtBlurCurveTerms() {
  double const nan = double(NAN);
  double const h2 = double(s16(posHist[2] - posHist[1])), h1 = double(s16(posHist[1] - posHist[0]));
  CurveTerms(blurB1Hist, h1, h2, &slope2, &curv2);
  CurveTerms(blurB0Hist, h1, h2, &slope3, &curv3);
  CurveTerms(blurDHist, h1, h2, &blurSlopeD, &blurCurvD);
  // The line through the three (position, D): the mean of its two
  // difference quotients and of the three intercepts.
  blurLineSlope = blurLineIntercept = nan;
  blurPredictedZero = 0;
  if (h1 == 0 || h2 == 0) return;
  blurLineSlope = ((blurDHist[1] - blurDHist[0]) / h1 + (blurDHist[2] - blurDHist[1]) / h2) * 0.5;
  double c = 0;
  for (u32 k = 0; k < 3; ++k) c += blurDHist[k] - blurLineSlope * posHist[k];
  blurLineIntercept = c / 3;
  // A slope of 0 needs no test here: the quotient is then infinite or NaN, and the next line turns
  // it into 0 or 255.
  double const z = -blurLineIntercept / blurLineSlope;
  blurPredictedZero = !(z > 0) ? 0 : z > 255 ? 255 : z;
}

void CAFAFE::PtBlurSearchStart() {
  ptSearchStepCount = 0;
  // Only the newest slot holds a measurement; the two older ones are zero until PtBlurSearchStep
  // has shifted real samples into them. posHist is not set here, and PtBlurCurveTerms uses it as
  // it stands.
  blurB1Hist[0] = blurB1Hist[1] = blurB0Hist[0] = blurB0Hist[1] = blurDHist[0] = blurDHist[1] = 0;
  blurB1Hist[2] = ptFrameBlur[1];
  blurB0Hist[2] = ptFrameBlur[0];
  blurDHist[2] = ptFrameBlur[3] - ptFrameBlur[2];
  blurCurvatureWarning = blurZeroCrossing = 0;
  PtBlurCurveTerms();
  scanDirection = s16(ptDirection);
  GetPeakTrackingStepSizeFromBlurMSharpnessCurve(0);
  // A size of 0 becomes 1, because otherwise the search would stay where it is.
  ptStep = blurStepSize != 0 ? blurStepSize : 1;
}

void CAFAFE::PtBlurSearchStep() {
  for (u32 k = 0; k < 2; ++k) {
    blurB1Hist[k] = blurB1Hist[k + 1];
    blurB0Hist[k] = blurB0Hist[k + 1];
    blurDHist[k] = blurDHist[k + 1];
    posHist[k] = posHist[k + 1];
  }
  blurB1Hist[2] = ptFrameBlur[1];
  blurB0Hist[2] = ptFrameBlur[0];
  blurDHist[2] = ptFrameBlur[3] - ptFrameBlur[2];
  posHist[2] = s16(ptBest);
  lastStepDelta = s16(posHist[2] - posHist[1]);
  prevStepDelta = s16(posHist[1] - posHist[0]);
  PtBlurCurveTerms();
  // The count is taken before it is raised, so the first search step works with 0, and the tests
  // below start with the third and the fourth step.
  u32 const c = ptSearchStepCount;
  // The condition is written as a negation so that a term that is NaN raises the warning. In the
  // crossing test NaN makes the comparisons false and reports nothing.
  blurCurvatureWarning = c > 1 && !(curv2 >= 0 && curv3 >= 0 && slope3 <= slope2);
  blurZeroCrossing = c > 2 && ((slope2 < 0 && prevSlope2 > 0) || (slope3 < 0 && prevSlope3 > 0) ||
                               (blurSlopeD > 0 && blurPrevSlopeD < 0));
  scanDirection = s16(ptDirection);
  GetPeakTrackingStepSizeFromBlurMSharpnessCurve(c);
  ptStep = blurStepSize != 0 ? blurStepSize : 1;
  ptSearchStepCount++;
}

void CAFAFE::GetPeakTrackingStepSizeFromBlurMSharpnessCurve(u32 i) {
  double const b0 = ptFrameBlur[0], b2 = ptFrameBlur[2], b3 = ptFrameBlur[3];
  blurB0Current = b0;
  // The previous values come from blurPreMeasurement, which must therefore still describe the
  // sample before this frame when the step size is computed.
  blurB0Previous = blurPreMeasurement[0];
  blurB2Previous = blurPreMeasurement[2];
  blurB3Previous = blurPreMeasurement[3];
  blurB0Max = blurPeakMeasurement[0];
  bool const valid = b0 > 0 && blurB0Previous > 0 && b2 > 0 && blurB2Previous > 0 && b3 < 0.75 && blurB3Previous < 0.75;
  bool const crossing = blurZeroCrossing != 0;
  if (valid && !crossing) blurB0Difference = b0 - blurB0Previous;
  AdaptStep(&blurStepSize, valid, crossing, blurCurvatureWarning != 0, slope3);
  if (blurStepSize < stepMin) blurStepSize = stepMin;
  if (blurStepSize > stepMax) blurStepSize = stepMax;
  if (i >= 4 && !(b2 < 0)) {
    int const at = posHist[2];
    int const zi = int(blurPredictedZero);
    bool const ahead = scanDirection == 1 ? zi > at : zi < at;
    if (ahead) {
      u32 const dist = u32(fabs(blurPredictedZero - double(at)));
      // Here the distance counts for at most stepMax, so unlike in the scan the average stays
      // within it: size 6, stepMax 8 and a zero 20 positions ahead give 7.
      blurStepSize = dist == 0 ? stepMin : u16((blurStepSize + (dist < stepMax ? dist : stepMax)) / 2);
    }
  }
}

// Writes the blur values of the track sample at hillTrackCount without raising the count, so
// whoever adds the matching position has to do that afterwards. Means and tiles are shifted
// together when the history is full, which keeps one index meaning one position.
void CAFAFE::PtHistoryAddBlur(double const blur[kBlurMMetrics], int jitterSample) {
  u32 const at = hillTrackCount < kHillMax ? hillTrackCount : kHillMax - 1;
  if (hillTrackCount >= kHillMax) {  // full: the oldest goes, as in PtHistoryAdd
    for (u32 m = 0; m < kBlurMMetrics; ++m) {
      memmove(hillBlur[m], hillBlur[m] + 1, (kHillMax - 1) * sizeof hillBlur[m][0]);
      if (blurTileHistory[m] != nullptr)
        memmove(blurTileHistory[m], blurTileHistory[m] + kBlurHistoryStride,
                (kHillMax - 1) * kBlurHistoryStride * sizeof(double));
    }
  }
  for (u32 m = 0; m < kBlurMMetrics; ++m) hillBlur[m][at] = blur[m];
  if (!BlurMTileHistoryAllocated() || blurTables == nullptr) return;
  u32 const* active = blurOutput != nullptr ? ActiveFlags(blurOutput) : nullptr;
  for (u32 m = 0; m < kBlurMMetrics; ++m) {
    double* row = blurTileHistory[m] + at * kBlurHistoryStride;
    // A sweep sample is copied whole from its ring slot, as both arrays share one layout. A
    // negative jitterSample means the current frame's tiles are taken instead.
    if (jitterSample >= 0 && u32(jitterSample) < kJitterSamples) {
      memcpy(row, blurTables->jitterTile[m] + u32(jitterSample) * kBlurHistoryStride,
             kBlurHistoryStride * sizeof(double));
      continue;
    }
    for (u16 o = 0; o < kBlurMObjects; ++o) {
      // Inactive objects get zeros, unlike in UpdateOneShotBlurMScanData, so a row used before
      // cannot show through.
      u32 const n = active != nullptr && active[o] == 1 ? BlurTiles(o) : 0;
      for (u32 j = 0; j < kBlurMTiles; ++j) row[o + kBlurMObjects * j] = j < n ? blurTile[m][kBlurMTiles * o + j] : 0.0;
    }
  }
}

bool CAFAFE::PtBlurEarlyOut() {
  if (!BlurMTileHistoryAllocated()) return false;
  sBlurMTileScores const tiles = BlurMTileScores();
  return estimators.tensorBlurMSharpnessEarlyOut(blurColumn, &tiles, kBlurHistoryStride, kTileWeights,
                                                 BlurTiles(blurColumn), hillPos, hillTrackCount, matrixParams,
                                                 &matrixDebug);
}

u16 CAFAFE::PtBlurEstimate() {
  if (!BlurMTileHistoryAllocated() || hillTrackCount == 0) return ptBest;
  sBlurMTileScores const tiles = BlurMTileScores();
  auto estimate = [&](u16 o) {
    return estimators.tensorFocusLensPositionBlurM(o, &tiles, kBlurHistoryStride, kTileWeights, BlurTiles(o), hillPos,
                                                   hillTrackCount, matrixParams, &matrixDebug);
  };
  // The mark is cleared first, so that when it is tested below it can only come from the estimate
  // just made.
  estimators.matrixDefaultPositionUsed = 0;
  u16 const first = estimate(blurColumn);
  u16 p = first;
  if (blurColumn == 1 && (first < 1 || first > 255 || estimators.matrixDefaultPositionUsed != 0)) {
    u16 const second = estimate(0);
    // If the first estimate is in range but was a default, it is averaged with the scene's: 120
    // and 131 give 125.5, kept as 125. A first estimate out of range is dropped for the second.
    p = first >= 1 && first <= 255 ? u16((float(first) + float(second)) / 2) : second;
  }
  // Position 0 counts as no estimate, and the track then keeps its best position.
  return p == 0 || p > 255 ? ptBest : p;
}
