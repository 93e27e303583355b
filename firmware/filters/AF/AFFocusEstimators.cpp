/*
 * Decides from per-window contrast or blur scores whether a focus scan may stop and which lens
 * position it found. The early-out methods let windows vote by weight once their scores have
 * dropped far enough below the running maximum. The multi-window tensor estimators rate each
 * window's curves with RateWindow, rank the windows and combine their peaks, while the
 * single-region ones end in SingleVerdict. Input that fails the checks yields false from an
 * early-out and the Fallback position from an estimator. Besides the return value, results stay in
 * members such as matrixDefaultPositionUsed and matrixModeWindowID, which later calls overwrite.
 */
#include "filters/AF/AFFocusEstimators.h"

#include <math.h>
#include <string.h>

#include "filters/AF/AFCurveOps.h"
#include "lumo/CLogger.h"

using namespace afcurve;

namespace {

// One window's verdict: its best curve, that curve's peak and quality.
struct Rec {
  // Kept in the record because ranking moves records away from their window's index.
  u32 window;
  u32 band;
  // The raw Gaussian fit: 0 when nothing fitted, and possibly outside the lens scale until
  // ToPosition or KeptPeaks filters it.
  s32 peak;
  double quality;
};

// Ranks by quality, strongest first: the exchange rule swaps records i and
// j whenever j is weaker than i, for every i and j.
void RankByQuality(Rec* r, u32 n) {
  // j has to start at 0, not at i + 1: after pass i the records 0..i are in descending order with
  // the weakest of all at i. Qualities 1, 3, 2 become 3, 1, 2 after the second pass and 3, 2, 1
  // after the third. Equal qualities may change places: a = 2, b = 2, c = 1 comes out as b, a, c.
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < n; ++j)
      if (r[j].quality < r[i].quality) {
        Rec const t = r[i];
        r[i] = r[j];
        r[j] = t;
      }
}

template <class T>
void SortAscending(T* v, u32 n) {
  for (u32 i = 1; i < n; ++i)
    for (u32 j = i; j > 0 && v[j] < v[j - 1]; --j) {
      T const t = v[j];
      v[j] = v[j - 1];
      v[j - 1] = t;
    }
}

// The drop test: after the running maximum, the count of samples below
// ratio/64 of it; a new maximum restarts the count.
template <class T>
u32 DropCount(T const& curve, u32 steps, u16 ratio) {
  if (steps == 0) return 0;
  // The products with ratio and 64 can exceed 64 bits, hence the wide type. With ratio 48 and
  // scores 100, 70, 80, the 70 counts (4800 > 4480) and the 80 does not (4800 < 5120). A sample
  // that is not low enough leaves the count as it is; only one that reaches the maximum clears it.
  unsigned __int128 top = curve(0);
  u32 count = 0;
  for (u32 i = 1; i < steps; ++i) {
    unsigned __int128 const c = curve(i);
    if (c >= top) {
      top = c;
      count = 0;
    } else if (top * ratio > c * 64) {
      ++count;
    }
  }
  return count;
}

template <class T>
u32 DropCountDBL(T const& curve, u32 steps, u16 ratio) {
  if (steps == 0) return 0;
  double top = curve(0);
  u32 count = 0;
  // A negative start would make the ratio test meaningless, so the maximum begins at 0 and the
  // first sample counts as a drop. The curve -2, -1, 3 counts 1, then 2, and returns to 0 at the
  // 3.
  if (top < 0.0) {
    top = 0.0;
    count = 1;
  }
  for (u32 i = 1; i < steps; ++i) {
    double const c = curve(i);
    if (c >= top) {
      top = c;
      count = 0;
    } else if (top * ratio > c * 64.0) {
      ++count;
    }
  }
  return count;
}

// Quality of the smoothed copy and Gaussian peak of the curve itself.
double RateCurve(u64* smooth, u64 const* curve, u16 const* pos, u32 steps, s32* peak) {
  // smooth must arrive as a copy of curve, because it is smoothed in place. The two overloads let
  // RateWindow work on 64-bit scores or doubles with the same code.
  focusCurveSmooth(smooth, s16(steps));
  *peak = PeakPredictGauss(curve, pos, steps);
  return focusCurveQualityCheck(smooth, steps);
}
double RateCurve(double* smooth, double const* curve, u16 const* pos, u32 steps, s32* peak) {
  focusCurveSmoothDBL(smooth, s16(steps));
  *peak = PeakPredictGaussDBL(curve, pos, steps);
  return focusCurveQualityCheckDBL(smooth, steps);
}

// A fit outside the lens's 16-bit scale is no estimate.
u16 ToPosition(s32 peak) { return peak < 0 || peak > 0xFFFF ? 0 : u16(peak); }

// Rates every candidate curve of one window and keeps the best: `fill`
// writes curve b (0..bands-1) of the window unsmoothed; the quality is
// taken on its smoothed copy, the peak on the curve itself. With `edge`, a
// curve whose peak lands on the first or last scanned position rates 0.
// Candidates are bands lo..hi; ties keep the lower band.
template <class T, class Fill>
Rec RateWindow(Fill const& fill, u32 bands, u32 window, u16 const* pos, u32 steps, bool edge, u32 lo, u32 hi,
               double* quality) {
  // These arrays have fixed sizes, so steps must have passed CountsOk and bands must not exceed
  // kAFBands.
  s32 peak[kAFBands] = {};
  T curve[kAFMaxScanSteps];
  T smooth[kAFMaxScanSteps];
  for (u32 b = 0; b < bands; ++b) {
    fill(b, curve);
    memcpy(smooth, curve, steps * sizeof(T));
    double const q0 = RateCurve(smooth, curve, pos, steps, &peak[b]);
    double q = q0;
    // When the best sample is at an end of the scan, the Gaussian fit mirrors its only neighbour
    // and lands on that end position. This test therefore drops curves whose maximum the scan did
    // not enclose.
    if (edge && (peak[b] == s32(pos[0]) || peak[b] == s32(pos[steps - 1]))) q = 0.0;
    quality[b] = q;
  }
  // All bands were rated above so that quality[] is complete for the debug record, but only lo..hi
  // compete here.
  u32 best = lo;
  for (u32 b = lo + 1; b <= hi; ++b)
    if (quality[b] > quality[best]) best = b;
  return Rec{window, best, peak[best], quality[best]};
}

// The peaks of `n` records sorted ascending, those from `low` to 255 kept
// (a single 0 when none is).
template <class T>
u32 KeptPeaks(Rec const* r, u32 n, s32 low, T* out) {
  // Room for three peaks per window; n must stay within it. The result is ascending while
  // computePercentile gives its first value the highest rank, so a low percentage selects a large
  // position. Peaks 300, 0, 120, 80 with low = 1 keep 80 and 120: 50 percent yields 100, and 51
  // percent or more yields 80.
  s32 all[3 * kAFMaxWindows];
  for (u32 i = 0; i < n; ++i) all[i] = r[i].peak;
  SortAscending(all, n);
  u32 k = 0;
  for (u32 i = 0; i < n; ++i)
    if (all[i] >= low && all[i] <= 255) out[k++] = T(all[i]);
  // The single 0 keeps the count at one or more, so a percentile over these peaks gives 0 rather
  // than the undefined -1.
  if (k == 0) out[k++] = T(0);
  return k;
}

void DebugScanFigures(MatrixFocusDebug* d, u64 const* scores, u32 stride, u32 windows, u16 const* scanPos,
                      u32 steps) {
  u32 const shown = steps < kAFDebugPositions ? steps : kAFDebugPositions;
  d->windowCount = u16(windows);
  d->positionCount = u16(shown);
  // Unused entries are cleared so that positions of a longer, earlier scan do not remain.
  for (u32 i = 0; i < kAFDebugPositions; ++i) d->lensPosition[i] = i < shown ? scanPos[i] : 0;
  memset(d->score, 0, sizeof d->score);
  if (scores == nullptr) return;
  // The scores come with one row per lens step and are stored with one run per window. With 10
  // steps shown, step 3 of window 2 goes to entry 23. The run length is the number of steps shown,
  // so a reader needs positionCount to find a window.
  for (u32 w = 0; w < windows; ++w)
    for (u32 i = 0; i < shown; ++i) d->score[w * shown + i] = scores[i * stride + w];
}

}  // namespace

u16 CAFFocusEstimators::Fallback(MatrixFocusParameters const& prm) {
  matrixDefaultPositionUsed = 1;
  // A negative matrixDefaultPosition means none is set, and the configured position takes its
  // place.
  return matrixDefaultPosition >= 0 ? u16(matrixDefaultPosition) : prm.matrixModeConfig[4];
}

bool CAFFocusEstimators::CountsOk(char const* who, u32 windows, u32 steps, u32 stride, u32 rowNeed, u32 maxSteps,
                                  bool needSteps) {
  // These limits protect the fixed arrays of the estimators, which are sized by kAFMaxWindows and
  // kAFMaxScanSteps. The stride matters only from the second step on, since row 0 starts at offset
  // 0. rowNeed is the number of columns a row must hold: one per window, or four per tile. Zero
  // counts pass unless needSteps is set.
  if (windows > kAFMaxWindows || steps > maxSteps || (needSteps && (steps == 0 || windows == 0)) ||
      (steps > 1 && stride < rowNeed)) {
    LUMO_ERR("%s: %lu windows, %lu steps, stride %lu refused\n", who, (unsigned long)windows, (unsigned long)steps,
             (unsigned long)stride);
    return false;
  }
  return true;
}

bool CAFFocusEstimators::matrixFocusEarlyOut(u64 const* scores, u32 stride, u8 const* weights, u32 windows,
                                             u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm) {
  (void)scanPos;
  if (windows == 0) return true;
  if (!CountsOk("matrixFocusEarlyOut", windows, steps, stride, windows, kAFMaxScanSteps, false) ||
      (steps != 0 && scores == nullptr) || weights == nullptr)
    return false;
  u64 total = 0, passed = 0;
  for (u32 w = 0; w < windows; ++w) {
    total += weights[w];
    bool hit;
    if (steps == 0) {
      // Without samples the drop count is zero, which is enough only when no drops are required.
      hit = prm.matrixModeConfig[1] == 0;
    } else {
      auto col = [&](u32 i) -> u64 { return scores[i * stride + w]; };
      hit = DropCount(col, steps, prm.matrixModeConfig[2]) >= prm.matrixModeConfig[1];
    }
    if (hit) passed += weights[w];
  }
  // Cross-multiplying avoids a division by the total weight. Weights 1, 2, 1 with the last two
  // windows passing and a limit of 60 percent give 300 >= 240, so the scan may stop. If all
  // weights are 0, the comparison is 0 >= 0 and also holds.
  return passed * 100 >= total * prm.matrixModeConfig[0];
}

bool CAFFocusEstimators::tensorFocusEarlyOut(sFilterBankMatrixAFScores const* s, u32 stride, u8 const* weights,
                                             u32 windows, u16 const* scanPos, u32 steps,
                                             MatrixFocusParameters const& prm, MatrixFocusDebug* dbg, bool useBand3,
                                             bool unused) {
  (void)scanPos;
  (void)unused;
  if (s == nullptr || weights == nullptr ||
      !CountsOk("tensorFocusEarlyOut", windows, steps, stride, windows, kAFMaxScanSteps, false))
    return false;
  // A missing band is accepted when there are no steps or no windows, because nothing is read from
  // it then.
  for (u32 b = 0; b < kAFBands; ++b)
    if (s->band[b] == nullptr && steps != 0 && windows != 0) {
      LUMO_ERR("tensorFocusEarlyOut: band %lu has no scores\n", (unsigned long)b);
      return false;
    }
  u64 total = 0;
  for (u32 w = 0; w < windows; ++w) total += weights[w];
  u64 const limit = total * prm.matrixModeConfig[0];
  bool stop[kAFBands];
  // Bands 0 and 1 never decide the result, but each band is evaluated because its drop count is
  // kept in bandDecreaseCount and its verdict goes to the debug record.
  for (u32 b = 0; b < kAFBands; ++b) {
    u64 passed = 0;
    u32 count = 0;
    for (u32 w = 0; w < windows; ++w) {
      bool hit;
      if (steps == 0) {
        count = 0;
        hit = prm.matrixModeConfig[1] == 0;
      } else {
        u64 const* m = s->band[b];
        auto col = [&](u32 i) -> u64 { return m[i * stride + w]; };
        count = DropCount(col, steps, prm.matrixModeConfig[2]);
        hit = count >= prm.matrixModeConfig[1];
      }
      if (hit) passed += weights[w];
    }
    // count still holds the value of the last window in the loop; it is capped at 255 to fit the
    // byte.
    bandDecreaseCount[b] = u8(count > 255 ? 255 : count);
    stop[b] = passed * 100 >= limit;
    if (dbg != nullptr) {
      dbg->bandEarlyOut[b] = stop[b] ? 1 : 0;
      dbg->bandDecreaseCount[b] = bandDecreaseCount[b];
      dbg->bandEarlyOutLimit[b] = limit;
    }
  }
  return stop[2] || (useBand3 && stop[3]);
}

bool CAFFocusEstimators::tensorBlurMSharpnessEarlyOut(u16 slot, sBlurMTileScores const* s, u32 stride,
                                                      u8 const* weights, u32 tiles, u16 const* scanPos, u32 steps,
                                                      MatrixFocusParameters const& prm, MatrixFocusDebug* dbg) {
  (void)scanPos;
  if (s == nullptr || weights == nullptr || slot >= kAFTileObjects ||
      !CountsOk("tensorBlurMSharpnessEarlyOut", tiles, steps, stride, 4 * tiles, kAFMaxScanSteps, false))
    return false;
  // Only curves 0 and 1 take part in the early-out, so the other two are not required here.
  if (steps != 0 && tiles != 0 && (s->curve[0] == nullptr || s->curve[1] == nullptr)) {
    LUMO_ERR("tensorBlurMSharpnessEarlyOut: no blur scores\n");
    return false;
  }
  double total = 0.0;
  for (u32 t = 0; t < tiles; ++t) total += weights[t];
  double const limit = total * prm.matrixModeConfig[0];
  bool stop[2];
  for (u32 c = 0; c < 2; ++c) {
    double passed = 0.0;
    u32 count = 0;
    for (u32 t = 0; t < tiles; ++t) {
      bool hit;
      if (steps == 0) {
        count = 0;
        hit = prm.matrixModeConfig[1] == 0;
      } else {
        double const* m = s->curve[c];
        // Each tile occupies four neighbouring columns, one per slot: tile 2, slot 1 is column 9
        // of its row. That is why the stride was checked against 4 * tiles.
        auto col = [&](u32 i) -> double { return m[i * stride + 4 * t + slot]; };
        count = DropCountDBL(col, steps, prm.matrixModeConfig[2]);
        hit = count >= prm.matrixModeConfig[1];
      }
      if (hit) passed += weights[t];
    }
    blurDecreaseCount[c] = u8(count > 255 ? 255 : count);
    stop[c] = passed * 100.0 >= limit;
    if (dbg != nullptr) {
      dbg->blurEarlyOut[c] = stop[c] ? 1 : 0;
      dbg->blurDecreaseCount[c] = blurDecreaseCount[c];
      dbg->blurEarlyOutLimit[c] = limit;
    }
  }
  // Either blur curve is enough to stop the scan, whereas the filter-bank test relies on band 2
  // and takes band 3 only on request.
  return stop[0] || stop[1];
}

u16 CAFFocusEstimators::matrixFocusLensPosition(u64 const* scores, u32 stride, u8 const* weights, u32 windows,
                                                u16 const* scanPos, u32 steps, MatrixFocusParameters const& prm,
                                                MatrixFocusDebug* dbg) {
  // Cleared first, so that every fallback return below reports no window.
  matrixModeWindowID = -1;
  if (scores == nullptr || weights == nullptr || scanPos == nullptr ||
      !CountsOk("matrixFocusLensPosition", windows, steps, stride, windows, kAFMaxScanSteps, true))
    return Fallback(prm);
  u64 keys[kAFMaxWindows];
  u32 n = 0;
  u64 total = 0;
  u64 column[kAFMaxScanSteps];
  for (u32 w = 0; w < windows; ++w) {
    // A single step has no contrast range, so no window qualifies and the zero total leads to
    // Fallback.
    if (steps < 2) continue;
    u64 lo = scores[w], hi = scores[w];
    for (u32 i = 0; i < steps; ++i) {
      column[i] = scores[i * stride + w];
      if (column[i] < lo) lo = column[i];
      if (column[i] > hi) hi = column[i];
    }
    // The window needs a relative contrast above the configured percentage. With hi = 200 and lo =
    // 150, a limit of 20 passes (5000 > 4000) and 25 does not (5000 > 5000 is false). An all-zero
    // column fails for any limit.
    if (!(static_cast<unsigned __int128>(hi - lo) * 100 > static_cast<unsigned __int128>(hi) * prm.matrixModeConfig[3]))
      continue;
    total += weights[w];
    u64 const p = PeakPredict(column, scanPos, steps);
    // Position, weight and window share one key, so sorting the keys orders by position, then
    // weight, then window, and keeps the three together. The weight and the window have 8 bits
    // each, so window indices must stay below 256. Position 100, weight 2, window 5 becomes
    // 6554117.
    keys[n++] = p * 65536 + u64(weights[w]) * 256 + w;
  }
  // The total is also zero when the windows that passed the contrast test all have weight 0.
  if (total == 0) return Fallback(prm);
  matrixDefaultPositionUsed = 0;
  SortAscending(keys, n);
  // Weighted percentile over the sorted positions: the first key at which the accumulated weight
  // reaches the configured share wins. Positions 100, 110, 150 with weights 1, 2, 1 and 50 percent
  // accumulate 100, then 300 against 200, so 110 is chosen. The last key stands in when the share
  // is never reached, as with a setting above 100.
  u32 pick = n - 1;
  u64 acc = 0;
  for (u32 k = 0; k < n; ++k) {
    acc += (keys[k] >> 8) & 0xFF;
    if (acc * 100 >= total * prm.matrixModeConfig[0]) {
      pick = k;
      break;
    }
  }
  u16 const result = u16(keys[pick] >> 16);
  matrixModeWindowID = s32(keys[pick] & 0xFF);
  if (dbg != nullptr) {
    dbg->finalPosition = result;
    dbg->selectedWindow = u32(matrixModeWindowID);
    // These entries follow the sorted keys, not the window numbers; windowIndex tells which window
    // each one belongs to.
    for (u32 k = 0; k < 16; ++k) {
      bool const in = k < n;
      dbg->peakPosition[k] = in ? u32(keys[k] >> 16) : 0;
      dbg->windowWeight[k] = in ? u8(keys[k] >> 8) : 0;
      dbg->windowIndex[k] = in ? u8(keys[k]) : 0;
      dbg->windowValid[k] = in ? 1 : 0;
    }
    DebugScanFigures(dbg, scores, stride, windows, scanPos, steps);
  }
  return result;
}

namespace {

// The selection shared by the filter-bank and AF-tile estimators, on
// records already ranked strongest first.
struct MultiPick {
  u16 position;
  bool fromSelection;  // decided in the 0 < k < W branch
};

}  // namespace

// Shared tail of the multi-window filter-bank estimators.
static MultiPick SelectRanked(CAFFocusEstimators* e, Rec const* r, u32 W, MatrixFocusParameters const& prm) {
  float q[kAFMaxWindows] = {};
  for (u32 i = 0; i < W; ++i) q[i] = float(r[i].quality);
  // The qualities are in descending order, which is what computePercentile expects of its first
  // value. tensorThreshold is the lower bound of T and also replaces an undefined percentile of -1
  // when it is larger. Qualities 4000, 3000, 500, 100 with a hold value of 50 give T = 500 + 12.5
  // * 2500 / 25 = 1750, so k becomes 2.
  float T = computePercentile(q, s32(W), float(prm.tensorHoldValue));
  if (T < prm.tensorThreshold) T = prm.tensorThreshold;
  u32 k = 0;
  while (k < W && q[k] >= T) ++k;
  // The selection needs some windows to stand out from the others. If none or all reach T, the
  // tail below uses every window; a single window therefore takes the tail as well.
  if (k > 0 && k < W) {
    e->matrixDefaultPositionUsed = 0;
    e->matrixModeWindowID = s32(r[0].window);
    u32 const mode = prm.tensorBestPosSelectMode;
    if (mode == kAFTensorBestPosPercentile || mode == kAFTensorBestPosMedian) {
      float kept[kAFMaxWindows];
      u32 const c = KeptPeaks(r, k, 1, kept);
      float const pct = mode == kAFTensorBestPosMedian ? 50.0f : float(prm.matrixModeConfig[0]);
      float const v = computePercentile(kept, s32(c), pct);
      // Only the first k entries are written; the ones after them keep their previous contents.
      for (u32 i = 0; i < k; ++i) e->matrixModeWindowList[i] = r[i].window;
      // An undefined percentile leaves this branch and continues in the tail, which sets
      // matrixDefaultPositionUsed back to 1.
      if (v != -1.0f) return MultiPick{u16(lroundf(v)), true};
    } else {
      e->matrixModeWindowList[0] = r[0].window;
      return MultiPick{ToPosition(r[0].peak), true};
    }
  }
  // The flag is raised here even when the position returned is computed from the windows' peaks,
  // so a value of 1 does not by itself mean that the default position was returned.
  e->matrixDefaultPositionUsed = 1;
  float kept[kAFMaxWindows];
  u32 const c = KeptPeaks(r, W, 1, kept);
  float const v = computePercentile(kept, s32(c), float(prm.matrixModeConfig[0]));
  if (v == -1.0f)
    return MultiPick{e->matrixDefaultPosition >= 0 ? u16(e->matrixDefaultPosition) : prm.matrixModeConfig[4], false};
  e->matrixModeWindowID = s32(r[0].window);
  for (u32 i = 0; i < W; ++i) e->matrixModeWindowList[i] = r[i].window;
  return MultiPick{u16(lroundf(v)), false};
}

static void DebugWindows(MatrixFocusDebug* d, Rec const* byWindow, double const (*q)[kAFMaxWindows], u32 bands,
                         u8 const* weights, u32 W, u16 cfgContrast) {
  // Quality is a product of two percentages, so the contrast setting is squared to match it. A
  // setting of 20 gives 400, which a curve rising 20 percent on both sides only equals; it must
  // exceed that to be marked valid.
  double const floor = double(cfgContrast) * double(cfgContrast);
  for (u32 w = 0; w < W; ++w) {
    d->peakPosition[w] = u32(byWindow[w].peak);
    d->windowWeight[w] = weights[w];
    d->windowIndex[w] = u8(w);
    d->windowValid[w] = floor < byWindow[w].quality ? 1 : 0;
    d->bestBand[w] = byWindow[w].band;
    for (u32 b = 0; b < bands; ++b) d->bandQuality[b][w] = u64(q[b][w]);
  }
}

u16 CAFFocusEstimators::tensorFocusLensPosition(sFilterBankMatrixAFScores const* s, u32 stride, u8 const* weights,
                                                u32 windows, u16 const* scanPos, u32 steps,
                                                MatrixFocusParameters const& prm, MatrixFocusDebug* dbg,
                                                bool wideBands, bool unused) {
  (void)unused;
  matrixModeWindowID = -1;
  if (dbg != nullptr) dbg->estimatorKind = 0;
  bool ok = s != nullptr && weights != nullptr && scanPos != nullptr &&
            CountsOk("tensorFocusLensPosition", windows, steps, stride, windows, kAFMaxScanSteps, true);
  // ok is tested first in the loop condition, so s is not read once a check has failed.
  for (u32 b = 0; ok && b < kAFBands; ++b) ok = s->band[b] != nullptr;
  if (!ok) return Fallback(prm);
  u32 lo = 0, hi = kAFBands - 1;
  // With the tuning flag set, the choice is limited to bands 2 and 3, or 0 to 3 with wideBands;
  // otherwise every band competes.
  if (prm.tensorStepFromTuning != 0) {
    lo = wideBands ? 0 : 2;
    hi = 3;
  }
  // byWindow stays in window order for the debug record, while the ranked copy is reordered for
  // the selection.
  Rec byWindow[kAFMaxWindows], ranked[kAFMaxWindows];
  double q[kAFBands][kAFMaxWindows];
  for (u32 w = 0; w < windows; ++w) {
    auto fill = [&](u32 b, u64* out) {
      for (u32 i = 0; i < steps; ++i) out[i] = s->band[b][i * stride + w];
    };
    double qw[kAFBands];
    byWindow[w] = RateWindow<u64>(fill, kAFBands, w, scanPos, steps, wideBands, lo, hi, qw);
    for (u32 b = 0; b < kAFBands; ++b) q[b][w] = qw[b];
  }
  memcpy(ranked, byWindow, windows * sizeof(Rec));
  RankByQuality(ranked, windows);
  MultiPick const pick = SelectRanked(this, ranked, windows, prm);
  if (dbg != nullptr) {
    dbg->finalPosition = pick.position;
    DebugWindows(dbg, byWindow, q, kAFBands, weights, windows, prm.matrixModeConfig[3]);
    // The selected window and the scan figures are written only if SelectRanked decided in its
    // main branch; after the tail they keep their earlier contents.
    if (pick.fromSelection) {
      dbg->selectedWindow = ranked[0].window;
      DebugScanFigures(dbg, s->band[2], stride, windows, scanPos, steps);
    }
  }
  return pick.position;
}

u16 CAFFocusEstimators::tensorFocusLensPositionAFTiles(u16 slot, sFilterBankAFTileScores const* s, u32 stride,
                                                       u8 const* weights, u32 tiles, u16 const* scanPos, u32 steps,
                                                       MatrixFocusParameters const& prm, MatrixFocusDebug* dbg,
                                                       bool wideBands, bool unused) {
  (void)unused;
  matrixModeWindowID = -1;
  if (dbg != nullptr) dbg->estimatorKind = 0;
  bool ok = s != nullptr && weights != nullptr && scanPos != nullptr && slot < kAFTileObjects &&
            CountsOk("tensorFocusLensPositionAFTiles", tiles, steps, stride, 4 * tiles, kAFMaxScanSteps, true);
  for (u32 b = 0; ok && b < kAFTileBands; ++b) ok = s->band[b] != nullptr;
  if (!ok) return Fallback(prm);
  u32 lo = 0, hi = kAFTileBands - 1;
  if (prm.tensorStepFromTuning != 0) {
    lo = wideBands ? 0 : 2;
    hi = 3;
  }
  Rec byWindow[kAFMaxWindows], ranked[kAFMaxWindows];
  double q[kAFBands][kAFMaxWindows] = {};
  for (u32 t = 0; t < tiles; ++t) {
    auto fill = [&](u32 b, u64* out) {
      // Same layout as in the blur early-out: four columns per tile, with slot selecting one of
      // them.
      for (u32 i = 0; i < steps; ++i) out[i] = s->band[b][i * stride + 4 * t + slot];
    };
    double qw[kAFBands];
    byWindow[t] = RateWindow<u64>(fill, kAFTileBands, t, scanPos, steps, wideBands, lo, hi, qw);
    for (u32 b = 0; b < kAFTileBands; ++b) q[b][t] = qw[b];
  }
  memcpy(ranked, byWindow, tiles * sizeof(Rec));
  RankByQuality(ranked, tiles);
  MultiPick const pick = SelectRanked(this, ranked, tiles, prm);
  if (dbg != nullptr) {
    dbg->finalPosition = pick.position;
    DebugWindows(dbg, byWindow, q, kAFTileBands, weights, tiles, prm.matrixModeConfig[3]);
    if (pick.fromSelection) {
      dbg->selectedWindow = ranked[0].window;
      // Passing no scores records the counts and lens positions and clears the score table.
      DebugScanFigures(dbg, nullptr, stride, tiles, scanPos, steps);
    }
  }
  return pick.position;
}

u16 CAFFocusEstimators::tensorFocusLensPositionBlurM(u16 slot, sBlurMTileScores const* s, u32 stride,
                                                     u8 const* weights, u32 tiles, u16 const* scanPos, u32 steps,
                                                     MatrixFocusParameters const& prm, MatrixFocusDebug* dbg) {
  matrixModeWindowID = -1;
  if (dbg != nullptr) dbg->estimatorKind = 0;
  bool ok = s != nullptr && weights != nullptr && scanPos != nullptr && slot < kAFTileObjects &&
            CountsOk("tensorFocusLensPositionBlurM", tiles, steps, stride, 4 * tiles, kAFMaxScanSteps, true);
  for (u32 c = 0; ok && c < 4; ++c) ok = s->curve[c] != nullptr;
  if (!ok) return Fallback(prm);
  Rec byWindow[kAFMaxWindows], ranked[kAFMaxWindows];
  double q[3][kAFMaxWindows];
  s32 peaks[3][kAFMaxWindows];
  for (u32 t = 0; t < tiles; ++t) {
    auto at = [&](u32 c, u32 i) { return s->curve[c][i * stride + 4 * t + slot]; };
    auto fill = [&](u32 c, double* out) {
      // Candidates 0 and 1 are used as they are. Candidate 2 is curve 3 minus curve 2, flipped so
      // that its smallest difference becomes the highest sample: differences 3, 1, 2 turn into 0,
      // 2, 1.
      for (u32 i = 0; i < steps; ++i) out[i] = c < 2 ? at(c, i) : at(3, i) - at(2, i);
      if (c == 2) blurCurveFlipDBL(out, s16(steps));
    };
    double qw[3];
    byWindow[t] = RateWindow<double>(fill, 3, t, scanPos, steps, true, 0, 2, qw);
    // RateWindow returns the peak of the best curve only, so the curves are filled again to get
    // all three peaks for the pooled branch.
    for (u32 c = 0; c < 3; ++c) {
      q[c][t] = qw[c];
      double curve[kAFMaxScanSteps];
      fill(c, curve);
      peaks[c][t] = PeakPredictGaussDBL(curve, scanPos, steps);
    }
  }
  memcpy(ranked, byWindow, tiles * sizeof(Rec));
  RankByQuality(ranked, tiles);
  u16 result;
  bool named = true;
  double const pct = prm.matrixModeConfig[0];
  if (prm.tensorStepFromTuning == 0 && faceAssisted != 0 && slot == 1 && prm.tensorBlurPoolDisable == 0) {
    // Pooled: every curve's peak of every tile; too wide a spread is no
    // estimate.
    s32 all[3 * kAFMaxWindows];
    // The pool holds three peaks per tile, including those of curves that lost in RateWindow or
    // were rated 0 for peaking at an end of the scan.
    u32 n = 0;
    for (u32 t = 0; t < tiles; ++t)
      for (u32 c = 0; c < 3; ++c) all[n++] = peaks[c][t];
    SortAscending(all, n);
    double kept[3 * kAFMaxWindows];
    u32 k = 0;
    for (u32 i = 0; i < n; ++i)
      if (all[i] > 1 && all[i] <= 255) kept[k++] = all[i];
    // An empty pool gives 0, and a single peak is taken as it is because the deviation below
    // divides by k - 1.
    if (k == 0) {
      result = 0;
    } else if (k == 1) {
      result = u16(kept[0]);
    } else {
      double mean = 0.0;
      for (u32 i = 0; i < k; ++i) mean += kept[i];
      mean /= k;
      double var = 0.0;
      for (u32 i = 0; i < k; ++i) var += (kept[i] - mean) * (kept[i] - mean);
      // Sample standard deviation, in lens position units. Peaks 40, 50, 60 deviate by 10 and are
      // accepted; 20 and 200 deviate by about 127, so the result is 0. An undefined percentile
      // gives 0 as well.
      double const dev = sqrt(var / double(k - 1));
      double const v = computePercentileDBL(kept, s32(k), pct);
      result = dev > 50.0 || v < 0.0 ? 0 : u16(lround(v));
    }
  } else {
    double kept[kAFMaxWindows];
    u32 const k = KeptPeaks(ranked, tiles, 2, kept);
    double const v = computePercentileDBL(kept, s32(k), pct);
    // Only an undefined percentile gets here, since KeptPeaks supplies a 0 when no peak qualifies.
    // The window ID then stays at -1 and the window list is left alone.
    if (v <= -1.0) {
      result = matrixDefaultPosition >= 0 ? u16(matrixDefaultPosition) : prm.matrixModeConfig[4];
      named = false;
    } else {
      result = u16(lround(v));
    }
  }
  if (named) {
    matrixModeWindowID = s32(ranked[0].window);
    for (u32 i = 0; i < tiles; ++i) matrixModeWindowList[i] = ranked[i].window;
  }
  // Set on each path through this estimator, whether the position was computed or is the default.
  matrixDefaultPositionUsed = 1;
  if (dbg != nullptr) {
    dbg->finalPosition = result;
    double const floor = double(prm.matrixModeConfig[3]) * double(prm.matrixModeConfig[3]);
    for (u32 t = 0; t < tiles; ++t) {
      dbg->peakPosition[t] = u32(byWindow[t].peak);
      dbg->windowWeight[t] = weights[t];
      dbg->windowIndex[t] = u8(t);
      dbg->windowValid[t] = floor < byWindow[t].quality ? 1 : 0;
      dbg->bestBand[t] = byWindow[t].band;
      dbg->blurQuality[0][t] = q[0][t];
      dbg->blurQuality[1][t] = q[1][t];
      // The quality of the flipped difference goes to row 3; row 2 is not written here.
      dbg->blurQuality[3][t] = q[2][t];
    }
  }
  return result;
}

namespace {

// One window's best band of the single-region members, with the confidence
// verdict.
struct Single {
  // The winning band only; the array after it holds the quality of every band for the debug
  // record.
  Rec rec;
  double quality[kAFBands];
};

}  // namespace

static u16 SingleVerdict(CAFFocusEstimators* e, Rec const& r, double const* quality,
                         MatrixFocusParameters const& prm, MatrixFocusDebug* dbg) {
  // The alternative threshold applies up to an attempt count of 3 and only without face
  // assistance, whichever of the two switches requests it.
  bool const alt = (prm.tensorAltThresholdEnable != 0 || e->secondaryWindowEnable != 0) &&
                   prm.tensorAttemptCount <= 3 && e->faceAssisted == 0;
  float const floor = alt ? prm.tensorAltThreshold : prm.tensorThreshold;
  // A weak curve does not change the returned position; it only raises the flag, so the flag has
  // to be read along with the result. A quality equal to the threshold is accepted.
  // matrixModeWindowID is not touched on this path.
  e->matrixDefaultPositionUsed = float(r.quality) < floor ? 1 : 0;
  u16 const result = ToPosition(r.peak);
  if (dbg != nullptr) {
    dbg->finalPosition = result;
    dbg->bestBand[0] = r.band;
    dbg->windowValid[0] = double(prm.matrixModeConfig[3]) * prm.matrixModeConfig[3] < r.quality ? 1 : 0;
    for (u32 b = 0; b < kAFBands; ++b) dbg->bandQuality[b][0] = u64(quality[b]);
  }
  return result;
}

u16 CAFFocusEstimators::tensorSingleWinFocusLensPos(sFilterBankScanPosAFScores const* s, u16 const* scanPos,
                                                    u32 steps, MatrixFocusParameters const& prm,
                                                    MatrixFocusDebug* dbg, bool wideBands, bool unused) {
  (void)unused;
  if (dbg != nullptr) dbg->estimatorKind = 1;
  // With one window, a row need of 0 makes the stride test pass, so only the number of steps is
  // checked.
  if (s == nullptr || scanPos == nullptr ||
      !CountsOk("tensorSingleWinFocusLensPos", 1, steps, steps, 0, kAFMaxScanSteps, true))
    return Fallback(prm);
  u32 lo = 0, hi = kAFBands - 1;
  if (prm.tensorStepFromTuning != 0) {
    lo = wideBands ? 0 : 2;
    hi = 3;
  }
  Single r;
  // Each band's scores are contiguous here, so a plain copy replaces the strided gathering of the
  // multi-window estimators.
  auto fill = [&](u32 b, u64* out) { memcpy(out, s->bandScore[b], steps * sizeof(u64)); };
  r.rec = RateWindow<u64>(fill, kAFBands, 0, scanPos, steps, wideBands, lo, hi, r.quality);
  return SingleVerdict(this, r.rec, r.quality, prm, dbg);
}

u16 CAFFocusEstimators::tensorSingleWinFocusLensPosPeakTracking(sFilterBankHillTrackAFScoresPerFilter const* s,
                                                                u16 const* positions, u32 count,
                                                                MatrixFocusParameters const& prm,
                                                                MatrixFocusDebug* dbg, bool wideBands) {
  if (dbg != nullptr) dbg->estimatorKind = 2;
  if (s == nullptr || positions == nullptr ||
      !CountsOk("tensorSingleWinFocusLensPosPeakTracking", 1, count, count, 0, kAFHillSamples, true))
    return Fallback(prm);
  Single r;
  // Smoothing and quality take the samples in stored order, while the peak fit looks up neighbours
  // by position. The history should therefore run along the lens travel for the two to describe
  // the same curve.
  auto fill = [&](u32 b, u64* out) { memcpy(out, s->history[b], count * sizeof(u64)); };
  // The band range depends on wideBands alone; tensorStepFromTuning has no influence here.
  r.rec = RateWindow<u64>(fill, kAFBands, 0, positions, count, wideBands, wideBands ? 0 : 2, 3, r.quality);
  return SingleVerdict(this, r.rec, r.quality, prm, dbg);
}

u16 CAFFocusEstimators::cubrixFocusLensPosition(sFilterBankMatrixAFScores const* s, u32 stride, u8 const* weights,
                                                u32 windows, u16 const* scanPos, u32 steps,
                                                MatrixFocusParameters const& prm, MatrixFocusDebug* dbg) {
  (void)weights;
  (void)dbg;
  bool const loud = dbgLevel >= 30;
  if (loud) CLogger::Log("cubryxFocusLensPosition running!\n");
  if (loud) CLogger::Log("lensPositionCount = %zu, windowCount = %zu\n", size_t(steps), size_t(windows));
  // CountsOk accepts zero steps in this call, so that case reaches Fallback without an error
  // message.
  if (s == nullptr || scanPos == nullptr || (windows != 0 && s->maxValue[0] == nullptr) ||
      !CountsOk("cubrixFocusLensPosition", windows, steps, stride, windows, kAFMaxScanSteps, false) || steps == 0)
    return Fallback(prm);
  u64 avg[kAFMaxScanSteps];
  for (u32 i = 0; i < steps; ++i) {
    // Leaving out the largest value keeps one extreme window from dominating the curve. Values 10,
    // 20, 90 give (120 - 90) / 2 = 15, with the fraction dropped. With a single window nothing
    // remains, so every average is 0.
    u64 sum = 0;
    u32 top = 0, topWin = 0;
    for (u32 w = 0; w < windows; ++w) {
      u32 const v = s->maxValue[0][i * stride + w];
      sum += v;
      if (w == 0 || v > top) {
        top = v;
        topWin = w;
      }
    }
    // The mean of the windows other than the brightest one.
    avg[i] = windows > 1 ? (sum - top) / (windows - 1) : 0;
    if (loud)
      CLogger::Log("lens position[%d] = %d, max_win_id = %d, max_maxval=%d, avg_maxval=%llu, sum_maxval= %llu\n",
                   int(i), int(scanPos[i]), int(topWin), int(top), (unsigned long long)avg[i],
                   (unsigned long long)(sum - top));
  }
  // All-zero averages have no logarithm, so the fit returns 0 and that becomes the result.
  // matrixDefaultPositionUsed is not updated on this path.
  s32 const g = PeakPredictGauss(avg, scanPos, steps);
  u16 const result = ToPosition(g);
  if (loud) CLogger::Log("final lens position = %d\n", int(result));
  return result;
}
