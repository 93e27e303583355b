// The focus-curve operations and the scan's focus-position estimators on
// tables of scores: peaks found between samples, windows ranked and
// combined, the no-peak flag and fallback, the early-out tests, and counts
// that do not fit the score tables refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "filters/AF/AFCurveOps.h"
#include "filters/AF/AFFocusEstimators.h"

using namespace afcurve;

namespace {

MatrixFocusParameters Params() {
  MatrixFocusParameters p;
  memset(&p, 0, sizeof p);
  u16 const cfg[5] = {50, 2, 48, 5, 77};
  memcpy(p.matrixModeConfig, cfg, sizeof cfg);
  p.tensorThreshold = 250.0f;
  p.tensorAltThreshold = 4250.0f;
  p.tensorHoldValue = 75;
  return p;
}

// A Gaussian focus curve over a floor.
u64 Bell(double pos, double peak, double sigma, double amp, double floor = 0.0) {
  double const d = (pos - peak) / sigma;
  return u64(floor + amp * std::exp(-0.5 * d * d));
}

std::vector<u16> Grid(u16 first, u16 step, u32 n) {
  std::vector<u16> v(n);
  for (u32 i = 0; i < n; ++i) v[i] = u16(first + i * step);
  return v;
}

// Ten band matrices [step x W + window], all bands alike unless set.
struct Bank {
  u32 W, P;
  std::vector<u16> pos;
  std::vector<u64> band[kAFBands];
  std::vector<u32> maxValue;
  std::vector<u8> weights;
  sFilterBankMatrixAFScores s{};
  Bank(u32 w, std::vector<u16> p) : W(w), P(u32(p.size())), pos(std::move(p)), maxValue(W * P), weights(W, 1) {
    for (auto& b : band) b.assign(W * P, 1000);
    for (u32 b = 0; b < kAFBands; ++b) s.band[b] = band[b].data();
    s.maxValue[0] = maxValue.data();
  }
  void Window(u32 w, double peak, double sigma, double amp, double floor, u32 only = kAFBands) {
    for (u32 b = 0; b < kAFBands; ++b)
      if (only == kAFBands || only == b)
        for (u32 i = 0; i < P; ++i) band[b][i * W + w] = Bell(pos[i], peak, sigma, amp, floor);
  }
};

TEST(FocusCurveOps, PercentileQualityPeakAndShapeTables) {
  float const two[] = {10, 20};
  float const four[] = {1, 2, 3, 4};
  float const five[] = {1, 2, 3, 4, 5};
  EXPECT_FLOAT_EQ(computePercentile(two, 2, 50), 15.0f);
  EXPECT_FLOAT_EQ(computePercentile(two, 2, 60), 10.0f);
  EXPECT_FLOAT_EQ(computePercentile(four, 4, 50), 2.5f);
  EXPECT_FLOAT_EQ(computePercentile(five, 5, 10), -1.0f);
  EXPECT_FLOAT_EQ(computePercentile(five, 0, 50), -1.0f);
  EXPECT_DOUBLE_EQ(computePercentileDBL(std::vector<double>{1, 2, 3, 4}.data(), 4, 50), 2.5);

  u64 const hill[] = {0, 10, 0};
  u64 const edge[] = {10, 5, 1};
  u64 const skew[] = {50, 100, 80};  // rises 50%, falls 20%
  EXPECT_EQ(focusCurveQualityCheck(hill, 3), 10000u);
  EXPECT_EQ(focusCurveQualityCheck(edge, 3), 0u);
  EXPECT_EQ(focusCurveQualityCheck(skew, 3), 1000u);
  EXPECT_EQ(focusCurveQualityCheck(skew, 1), 0u);

  struct {
    std::vector<u64> s;
    std::vector<u16> p;
    u16 want;
  } const parabola[] = {
      {{80, 100, 80}, {10, 20, 30}, 20},
      {{100, 100}, {5, 9}, 9},        // ties take the higher position; one side only
      {{60, 100, 80}, {10, 20, 30}, 22},
      {{80, 100, 60}, {30, 20, 10}, 22},  // order of the samples does not matter
      {{}, {}, 0},
  };
  for (auto const& c : parabola) EXPECT_EQ(PeakPredict(c.s.data(), c.p.data(), u32(c.s.size())), c.want);

  // A Gaussian's peak between samples, from both sides; mirrored at the
  // lowest position; no fit on a flat or zero curve.
  std::vector<u16> const at = {86, 102, 118};
  std::vector<u64> g;
  for (u16 p : at) g.push_back(Bell(p, 97.3, 20, 1e6));
  EXPECT_EQ(PeakPredictGauss(g.data(), at.data(), 3), 97);
  std::vector<u64> const low = {900, 500, 100};
  EXPECT_EQ(PeakPredictGauss(low.data(), std::vector<u16>{5, 15, 25}.data(), 3), 5);
  std::vector<u64> const flat = {7, 7, 7}, zero = {0, 9, 3};
  EXPECT_EQ(PeakPredictGauss(flat.data(), at.data(), 3), 0);
  EXPECT_EQ(PeakPredictGauss(zero.data(), at.data(), 3), 0);

  u64 sm[] = {4, 8, 2};
  focusCurveSmooth(sm, 3);
  EXPECT_EQ(std::vector<u64>(sm, sm + 3), (std::vector<u64>{2, 6, 5}));
  double fl[] = {1, 3, 2};
  blurCurveFlipDBL(fl, 3);
  EXPECT_EQ(std::vector<double>(fl, fl + 3), (std::vector<double>{2, 0, 1}));
  u8 const x[] = {1, 3, 7};
  float d[3];
  diff1d(x, 3, d);
  EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{2, 3, 4}));
}

TEST(MatrixEstimator, WeightedWalkOverPeaksAndFlatFallback) {
  auto const pos = Grid(0, 10, 21);
  u32 const W = 3;
  std::vector<u64> m(pos.size() * W);
  double const peaks[W] = {90, 40, 60};
  for (u32 i = 0; i < pos.size(); ++i)
    for (u32 w = 0; w < W; ++w) m[i * W + w] = u64(2000000 - 50 * (pos[i] - peaks[w]) * (pos[i] - peaks[w]));
  std::vector<u8> weights(W, 2);
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  MatrixFocusDebug dbg{};
  EXPECT_EQ(e.matrixFocusLensPosition(m.data(), W, weights.data(), W, pos.data(), u32(pos.size()), prm, &dbg), 60);
  EXPECT_EQ(e.matrixModeWindowID, 2);
  EXPECT_EQ(e.matrixDefaultPositionUsed, 0);
  EXPECT_EQ(dbg.peakPosition[0], 40u);
  EXPECT_EQ(dbg.windowIndex[2], 0u);
  EXPECT_EQ(dbg.positionCount, 20);
  EXPECT_EQ(dbg.score[1 * 20 + 4], m[4 * W + 1]);

  // The walk stops where the weight reaches the percentile (exactly half
  // counts); a heavier far window moves it.
  struct {
    u8 w90, w40, w60;
    u16 want;
  } const walks[] = {{2, 1, 1, 60}, {10, 2, 2, 90}, {1, 6, 1, 40}};
  for (auto const& c : walks) {
    weights = {c.w90, c.w40, c.w60};
    EXPECT_EQ(e.matrixFocusLensPosition(m.data(), W, weights.data(), W, pos.data(), u32(pos.size()), prm, nullptr),
              c.want)
        << int(c.w90) << " " << int(c.w40) << " " << int(c.w60);
  }

  // Flat scores (2% contrast, below 5%): the default position, flagged,
  // the debug record untouched; an override wins over the tuning.
  for (u32 i = 0; i < m.size(); ++i) m[i] = 100000 + (i % 2) * 2000;
  MatrixFocusDebug mark;
  memset(&mark, 0xAB, sizeof mark);
  MatrixFocusDebug seen = mark;
  EXPECT_EQ(e.matrixFocusLensPosition(m.data(), W, weights.data(), W, pos.data(), u32(pos.size()), prm, &seen), 77);
  EXPECT_EQ(e.matrixDefaultPositionUsed, 1);
  EXPECT_EQ(e.matrixModeWindowID, -1);
  EXPECT_EQ(memcmp(&seen, &mark, sizeof mark), 0);
  e.MatrixModeOverrideDefaultPosition(130);
  EXPECT_EQ(e.matrixFocusLensPosition(m.data(), W, weights.data(), W, pos.data(), u32(pos.size()), prm, nullptr), 130);
}

TEST(FilterBankEstimator, StrongestWindowOrPercentileAcrossModes) {
  // Window 1 is the strongest (no floor under its bell), windows 0 and 2
  // weaker; every peak sits on a scan position.
  Bank b(3, Grid(0, 10, 26));
  b.Window(0, 40, 30, 1e6, 4e5);
  b.Window(1, 130, 30, 1e6, 0);
  b.Window(2, 60, 30, 1e6, 2e5);
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  MatrixFocusDebug dbg{};
  EXPECT_EQ(e.tensorFocusLensPosition(&b.s, b.W, b.weights.data(), b.W, b.pos.data(), b.P, prm, &dbg, false, false),
            130);
  EXPECT_EQ(e.matrixModeWindowID, 1);
  EXPECT_EQ(e.matrixDefaultPositionUsed, 0);
  EXPECT_EQ(dbg.selectedWindow, 1u);
  EXPECT_EQ(dbg.peakPosition[2], 60u);
  EXPECT_GT(dbg.bandQuality[0][1], dbg.bandQuality[0][2]);
  EXPECT_GT(dbg.bandQuality[0][2], dbg.bandQuality[0][0]);

  // Equal shapes: every window clears the threshold, so the percentile of
  // all peaks (60, 90, 130 at 50) answers and the estimate is flagged.
  b.Window(0, 60, 10, 1e6, 0);
  b.Window(1, 130, 10, 1e6, 0);
  b.Window(2, 90, 10, 1e6, 0);
  EXPECT_EQ(e.tensorFocusLensPosition(&b.s, b.W, b.weights.data(), b.W, b.pos.data(), b.P, prm, nullptr, false, false),
            90);
  EXPECT_EQ(e.matrixDefaultPositionUsed, 1);

  // Three strong windows and a weak one: the strong windows' peaks are
  // combined by the mode.
  Bank c(4, Grid(0, 10, 26));
  c.Window(0, 60, 10, 1e6, 0);
  c.Window(1, 130, 10, 1e6, 0);
  c.Window(2, 90, 10, 1e6, 0);
  c.Window(3, 150, 10, 1e6, 6e5);
  struct {
    u32 mode;
    u16 percentile;
    u16 want;
  } const modes[] = {{2, 100, 90}, {1, 100, 60}, {1, 50, 90}};
  for (auto const& m : modes) {
    prm.tensorBestPosSelectMode = m.mode;
    prm.matrixModeConfig[0] = m.percentile;
    EXPECT_EQ(e.tensorFocusLensPosition(&c.s, c.W, c.weights.data(), c.W, c.pos.data(), c.P, prm, nullptr, false, false),
              m.want)
        << "mode " << m.mode;
    EXPECT_EQ(e.matrixDefaultPositionUsed, 0);
    EXPECT_NE(e.matrixModeWindowList[0], 3u);
  }
}

TEST(FilterBankEstimator, FlatScanAnswersNoEstimateFlagged) {
  Bank b(2, Grid(0, 16, 16));  // every score alike
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  u16 const r = e.tensorFocusLensPosition(&b.s, b.W, b.weights.data(), b.W, b.pos.data(), b.P, prm, nullptr, true,
                                          false);
  EXPECT_EQ(r, 0);  // outside 1-255: no estimate
  EXPECT_EQ(e.matrixDefaultPositionUsed, 1);
}

TEST(SingleWindowEstimator, SubStepPeakEdgeBandsAndConfidence) {
  auto const pos = Grid(10, 16, 14);
  sFilterBankScanPosAFScores s{};
  for (u32 i = 0; i < pos.size(); ++i)
    for (u32 band = 0; band < kAFBands; ++band) s.bandScore[band][i] = Bell(pos[i], 97.3, 25, 1e6);
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  MatrixFocusDebug dbg{};
  EXPECT_EQ(e.tensorSingleWinFocusLensPos(&s, pos.data(), u32(pos.size()), prm, &dbg, false, false), 97);
  EXPECT_EQ(e.matrixDefaultPositionUsed, 0);
  EXPECT_EQ(dbg.estimatorKind, 1u);

  // Band 2 falls from the first position: its smoothed copy still has a
  // hump, but its own peak is the scan's edge. Only with wide bands does
  // that rate 0, leaving band 3's interior peak.
  prm.tensorStepFromTuning = 1;
  u64 const falling[] = {1000000, 900000, 500000, 100000};
  for (u32 i = 0; i < pos.size(); ++i) {
    s.bandScore[0][i] = s.bandScore[1][i] = 1000;
    s.bandScore[2][i] = i < 4 ? falling[i] : 100000 - i;
    s.bandScore[3][i] = Bell(pos[i], 122, 25, 1e6, 2e6);
  }
  EXPECT_EQ(e.tensorSingleWinFocusLensPos(&s, pos.data(), u32(pos.size()), prm, &dbg, false, false), 10);
  EXPECT_EQ(dbg.bestBand[0], 2u);
  EXPECT_EQ(e.tensorSingleWinFocusLensPos(&s, pos.data(), u32(pos.size()), prm, &dbg, true, false), 122);
  EXPECT_EQ(dbg.bestBand[0], 3u);
  EXPECT_EQ(dbg.bandQuality[2][0], 0u);

  // Band 3's quality (about 2000) is below the usual floor of 3000 but
  // above the alternative one, which applies to early attempts without a
  // face.
  prm.tensorThreshold = 3000;
  prm.tensorAltThreshold = 1000;
  struct {
    u8 altEnable, secondary, face;
    u16 attempt;
    u8 flagged;
  } const floors[] = {
      {0, 0, 0, 0, 1}, {1, 0, 0, 3, 0}, {0, 1, 0, 1, 0}, {1, 0, 1, 1, 1}, {1, 0, 0, 4, 1},
  };
  for (auto const& f : floors) {
    prm.tensorAltThresholdEnable = f.altEnable;
    prm.tensorAttemptCount = f.attempt;
    e.secondaryWindowEnable = f.secondary;
    e.faceAssisted = f.face;
    e.tensorSingleWinFocusLensPos(&s, pos.data(), u32(pos.size()), prm, &dbg, true, false);
    EXPECT_EQ(e.matrixDefaultPositionUsed, f.flagged) << int(f.altEnable) << int(f.secondary) << int(f.face) << f.attempt;
  }
  EXPECT_GT(dbg.bandQuality[3][0], 1000u);
  EXPECT_LT(dbg.bandQuality[3][0], 3000u);

  // The peak-tracking history reads bands 2 and 3 only.
  sFilterBankHillTrackAFScoresPerFilter h{};
  auto const hp = Grid(60, 8, 12);
  for (u32 i = 0; i < hp.size(); ++i) {
    h.history[0][i] = Bell(hp[i], 70, 10, 1e6);
    h.history[2][i] = Bell(hp[i], 101.6, 15, 1e6);
    h.history[3][i] = 5000;
  }
  EXPECT_EQ(e.tensorSingleWinFocusLensPosPeakTracking(&h, hp.data(), u32(hp.size()), prm, &dbg, false), 102);
  EXPECT_EQ(dbg.estimatorKind, 2u);
}

TEST(TileEstimators, ObjectSlotTilesAndBlurMetric) {
  auto const pos = Grid(0, 12, 20);
  u32 const P = u32(pos.size()), tiles = 3, stride = 64;
  std::vector<std::vector<u64>> bands(kAFBands, std::vector<u64>(stride * P, 1000));
  sFilterBankAFTileScores ts{};
  for (u32 b = 0; b < kAFBands; ++b) ts.band[b] = bands[b].data();
  for (u32 i = 0; i < P; ++i)
    for (u32 t = 0; t < tiles; ++t)
      for (u32 b = 0; b < kAFTileBands; ++b) {
        bands[b][i * stride + 4 * t + 2] = Bell(pos[i], 132, 30, 1e6, t * 1e5);  // object 2
        bands[b][i * stride + 4 * t + 0] = Bell(pos[i], 48, 30, 1e6, t * 1e5);   // object 0
      }
  std::vector<u8> weights(tiles, 1);
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  EXPECT_EQ(e.tensorFocusLensPositionAFTiles(2, &ts, stride, weights.data(), tiles, pos.data(), P, prm, nullptr, false,
                                             false),
            132);
  EXPECT_EQ(e.matrixModeWindowID, 0);
  EXPECT_EQ(e.tensorFocusLensPositionAFTiles(0, &ts, stride, weights.data(), tiles, pos.data(), P, prm, nullptr, false,
                                             false),
            48);

  // Blur metric: curve 0 per tile, curve 3 - curve 2 a blur that is least
  // at the sharp position (flipped into a peak).
  std::vector<std::vector<double>> blur(4, std::vector<double>(stride * P, 0.0));
  sBlurMTileScores bs{};
  for (u32 c = 0; c < 4; ++c) bs.curve[c] = blur[c].data();
  auto load = [&](double p0, double p1) {
    for (u32 i = 0; i < P; ++i) {
      blur[0][i * stride + 4 * 0 + 1] = double(Bell(pos[i], p0, 30, 1e6));
      blur[0][i * stride + 4 * 1 + 1] = double(Bell(pos[i], p1, 30, 1e6));
      blur[1][i * stride + 4 * 0 + 1] = blur[1][i * stride + 4 * 1 + 1] = 5.0;
    }
  };
  MatrixFocusDebug dbg{};
  load(120, 120);
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, &bs, stride, weights.data(), 2, pos.data(), P, prm, &dbg), 120);
  EXPECT_EQ(e.matrixDefaultPositionUsed, 1);
  EXPECT_EQ(dbg.bestBand[0], 0u);
  EXPECT_GT(dbg.blurQuality[0][0], 9000.0);

  // With a face on object 1 the tiles' peaks pool; a wide spread is no
  // estimate.
  e.faceAssisted = 1;
  struct {
    double p0, p1;
    u16 want;
  } const pooled[] = {{96, 108, 102}, {48, 204, 0}};
  for (auto const& c : pooled) {
    load(c.p0, c.p1);
    EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, &bs, stride, weights.data(), 2, pos.data(), P, prm, nullptr), c.want);
  }

  // The flipped difference curve carries the peak when curve 0 is flat.
  for (u32 i = 0; i < P; ++i) {
    blur[0][i * stride + 1] = 10.0;
    blur[3][i * stride + 1] = 1e6 - double(Bell(pos[i], 84, 30, 5e5));
  }
  e.faceAssisted = 0;
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, &bs, stride, weights.data(), 1, pos.data(), P, prm, &dbg), 84);
  EXPECT_EQ(dbg.bestBand[0], 2u);
}

TEST(CubrixEstimator, PeakOfTheOtherWindowsMaximum) {
  Bank b(3, Grid(20, 16, 12));
  for (u32 i = 0; i < b.P; ++i) {
    b.maxValue[i * 3 + 0] = 4095;  // a saturated highlight, left out of the mean
    b.maxValue[i * 3 + 1] = u32(Bell(b.pos[i], 99, 30, 3000));
    b.maxValue[i * 3 + 2] = u32(Bell(b.pos[i], 99, 30, 3000));
  }
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  e.dbgLevel = 30;
  EXPECT_NEAR(e.cubrixFocusLensPosition(&b.s, 3, b.weights.data(), 3, b.pos.data(), b.P, prm, nullptr), 99, 1);
  EXPECT_EQ(e.cubrixFocusLensPosition(&b.s, 3, b.weights.data(), 1, b.pos.data(), b.P, prm, nullptr), 0);
}

TEST(EarlyOut, WeightedDropTestsPerWindowBandAndBlurCurve) {
  auto const pos = Grid(0, 20, 8);
  u32 const W = 2, P = 8;
  // Window 0 passes its peak (two samples below 48/64 of it), window 1
  // keeps rising.
  u64 const fall[P] = {10, 50, 100, 90, 70, 60, 50, 40};
  u64 const rise[P] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<u64> m(W * P);
  for (u32 i = 0; i < P; ++i) {
    m[i * W] = fall[i];
    m[i * W + 1] = rise[i];
  }
  MatrixFocusParameters prm = Params();
  CAFFocusEstimators e;
  struct {
    u8 w0, w1;
    u16 percent;
    u32 steps;
    bool want;
  } const cases[] = {
      {1, 1, 50, P, true},  {1, 3, 50, P, false}, {3, 1, 75, P, true},
      {1, 1, 50, 5, false},  // only one sample below the limit yet
  };
  for (auto const& c : cases) {
    u8 const weights[W] = {c.w0, c.w1};
    prm.matrixModeConfig[0] = c.percent;
    EXPECT_EQ(e.matrixFocusEarlyOut(m.data(), W, weights, W, pos.data(), c.steps, prm), c.want)
        << int(c.w0) << " " << int(c.w1) << " " << c.percent << " " << c.steps;
  }
  u8 const ones[W] = {1, 1};
  EXPECT_TRUE(e.matrixFocusEarlyOut(m.data(), W, ones, 0, pos.data(), P, prm));
  prm.matrixModeConfig[1] = 0;
  EXPECT_TRUE(e.matrixFocusEarlyOut(m.data(), W, ones, W, pos.data(), 0, prm));
  prm.matrixModeConfig[1] = 2;
  EXPECT_FALSE(e.matrixFocusEarlyOut(m.data(), W, ones, W, pos.data(), 0, prm));

  // Bands: only band 3 has passed; it counts only when asked for.
  Bank b(W, pos);
  for (u32 band = 0; band < kAFBands; ++band)
    for (u32 i = 0; i < P; ++i) b.band[band][i * W] = b.band[band][i * W + 1] = band == 3 ? fall[i] : rise[i];
  MatrixFocusDebug dbg{};
  prm.matrixModeConfig[0] = 50;
  EXPECT_FALSE(e.tensorFocusEarlyOut(&b.s, W, ones, W, pos.data(), P, prm, &dbg, false, false));
  EXPECT_EQ(dbg.bandEarlyOut[3], 1);
  EXPECT_EQ(dbg.bandDecreaseCount[3], 4);  // 70, 60, 50 and 40 are below 75
  EXPECT_EQ(dbg.bandEarlyOutLimit[3], 100u);
  EXPECT_TRUE(e.tensorFocusEarlyOut(&b.s, W, ones, W, pos.data(), P, prm, &dbg, true, false));

  // Blur curves: a negative first sample counts as a drop.
  std::vector<double> c0(64 * P, 0.0), c1(64 * P, 0.0);
  sBlurMTileScores bs{{c0.data(), c1.data(), nullptr, nullptr}};
  for (u32 i = 0; i < P; ++i) c1[i * 64 + 3] = double(fall[i]);
  EXPECT_TRUE(e.tensorBlurMSharpnessEarlyOut(3, &bs, 64, ones, 1, pos.data(), P, prm, &dbg));
  EXPECT_EQ(dbg.blurDecreaseCount[1], 4);
  EXPECT_FALSE(e.tensorBlurMSharpnessEarlyOut(2, &bs, 64, ones, 1, pos.data(), P, prm, &dbg));
  prm.matrixModeConfig[1] = 1;
  c0[2] = -4.0;
  EXPECT_TRUE(e.tensorBlurMSharpnessEarlyOut(2, &bs, 64, ones, 1, pos.data(), 1, prm, &dbg));
  EXPECT_EQ(dbg.blurDecreaseCount[0], 1);
}

TEST(FocusEstimators, CountsOutsideTheTablesAreRefused) {
  std::vector<u16> pos(300);
  for (u32 i = 0; i < pos.size(); ++i) pos[i] = u16(i % 256);
  std::vector<u64> m(300 * 17, 5);
  std::vector<u8> weights(17, 1);
  Bank b(16, pos);
  sFilterBankScanPosAFScores single{};
  sFilterBankHillTrackAFScoresPerFilter hill{};
  MatrixFocusParameters prm = Params();
  struct {
    u32 windows, steps, stride;
  } const bad[] = {{0, 10, 0}, {17, 10, 17}, {3, 0, 3}, {3, 257, 3}, {4, 10, 3}};
  CAFFocusEstimators e;
  for (auto const& c : bad) {
    e.matrixModeWindowID = 5;
    e.matrixDefaultPositionUsed = 0;
    EXPECT_EQ(e.matrixFocusLensPosition(m.data(), c.stride, weights.data(), c.windows, pos.data(), c.steps, prm, nullptr),
              77);
    EXPECT_EQ(e.matrixModeWindowID, -1);
    EXPECT_EQ(e.matrixDefaultPositionUsed, 1);
    e.matrixDefaultPositionUsed = 0;
    EXPECT_EQ(e.tensorFocusLensPosition(&b.s, c.stride, weights.data(), c.windows, pos.data(), c.steps, prm, nullptr,
                                        false, false),
              77);
    EXPECT_EQ(e.matrixDefaultPositionUsed, 1);
    if (c.windows != 0 && c.steps != 0) {
      EXPECT_FALSE(e.matrixFocusEarlyOut(m.data(), c.stride, weights.data(), c.windows, pos.data(), c.steps, prm));
    }
  }
  EXPECT_EQ(e.tensorSingleWinFocusLensPos(&single, pos.data(), 0, prm, nullptr, false, false), 77);
  EXPECT_EQ(e.tensorSingleWinFocusLensPos(&single, pos.data(), 257, prm, nullptr, false, false), 77);
  EXPECT_EQ(e.tensorSingleWinFocusLensPosPeakTracking(&hill, pos.data(), 66, prm, nullptr, false), 77);
  // Tiles beyond the object slots, or without their score tables.
  sFilterBankAFTileScores noTiles{};
  EXPECT_EQ(e.tensorFocusLensPositionAFTiles(0, &noTiles, 64, weights.data(), 3, pos.data(), 10, prm, nullptr, false,
                                             false),
            77);
  EXPECT_EQ(e.tensorFocusLensPositionAFTiles(4, reinterpret_cast<sFilterBankAFTileScores*>(&b.s), 64, weights.data(),
                                             3, pos.data(), 10, prm, nullptr, false, false),
            77);
}

}  // namespace
