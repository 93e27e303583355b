// The one-shot contrast search on score curves of known peaks: where it
// ends, how many lens moves it takes, the curve without a peak, the vertex
// fit, and the score the focus filter reads from a packed statistics
// record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bases/CSensorTuningParam.h"
#include "filters/AF/AFCurveOps.h"
#include "filters/AF/CAFAFE.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

// A focus curve: a smooth cap over a floor, peak at `peak`, `width`
// positions wide, with a fixed ripple standing for the statistics' noise.
struct Curve {
  double peak, width, ripple;
  u64 operator()(u16 p) const {
    double const d = (p - peak) / width;
    double const noise = ripple * std::sin(p * 1.7);
    return u64(400000 + 50000 * std::exp(-d * d) + noise);
  }
};

struct Outcome {
  u16 final = 0;
  unsigned moves = 0;
  bool peak = false;
};

Outcome Search(Curve const& c, u16 start, u64 flat = 0) {
  CAFAFE core;
  Outcome r;
  u16 at = core.OneShotStart(start);
  u16 target = at;
  for (int frame = 0; frame < 200 && core.oneShot != CAFAFE::kIdle && core.oneShot != CAFAFE::kDone; ++frame) {
    u64 const score = flat != 0 ? flat + (frame % 3) : c(at);
    if (core.Step(score, at, &target)) {
      if (target != at) r.moves++;
      at = target;
    }
  }
  r.final = at;
  r.peak = core.peakFound;
  EXPECT_EQ(core.oneShot, CAFAFE::kDone) << "the search did not end";
  return r;
}

struct PeakCase {
  double peak;
  u16 start;
  double expect = -1;  // where the search ends, when not at the peak
};

// Peaks across the range, from either stop: the scan takes the nine
// default positions in turn (no early-out set), and ends on the parabola
// through the best sample and its neighbours, within 6 positions of the
// peak, in at most 10 lens moves (the nine positions and the final move).
TEST(ContrastCore, OneShotEndsOnThePeakFromEitherStop) {
  // A peak at 240 lies nearer the last position (255) than the one before
  // (224): the best sample has no neighbour above it and is the end.
  PeakCase const cases[] = {{20, 0}, {20, 255}, {46, 255}, {77, 0}, {130, 0}, {130, 255}, {230, 0}, {240, 255, 255}};
  for (PeakCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << "peak " << c.peak << " from " << c.start);
    Outcome const r = Search(Curve{c.peak, 40, 300}, c.start);
    EXPECT_TRUE(r.peak);
    EXPECT_NEAR(r.final, c.expect >= 0 ? c.expect : c.peak, 6);
    EXPECT_LE(r.moves, 10u);
  }
}

// A curve without a peak (the statistics of a flat card) sends the lens to
// the fallback position and says there was none.
TEST(ContrastCore, FlatCurveGoesToTheFallback) {
  Outcome const r = Search(Curve{}, 255, 400000);
  EXPECT_FALSE(r.peak);
  EXPECT_EQ(r.final, sAFScanTuning{}.fallback);
}

// The score's own noise, from frames of a still lens: a pair of frames at
// one position measures it, a move between them does not. A weak peak (6 %
// of the score) stands above a noise of 0.1 % and is found; under a noise
// of 2 % it is that noise's and the lens goes to the fallback.
TEST(ContrastCore, NoPeakTestWeighsTheCurveAgainstTheScoresNoise) {
  CAFAFE core;
  core.StillFrame(100000, 40);
  core.MovingFrame();
  core.StillFrame(150000, 40);
  core.StillFrame(100000, 60);
  core.StillFrame(100000, 60);
  core.StillFrame(100000, 60);
  EXPECT_EQ(core.ScoreNoise(), 0.0f) << "two pairs: a move and another position break the run";
  // Frames 1 % either side of one level: differences of 2 %, the noise of
  // one frame 2 % / (0.6745 sqrt 2) by the median.
  for (int i = 0; i < 40; ++i) core.StillFrame(i % 2 ? 101000 : 99000, 60);
  EXPECT_NEAR(core.ScoreNoise(), 0.02 / (0.6745 * std::sqrt(2.0)), 0.0005);
  // The subject moves: jumps of 40 % in two frames leave it as it was.
  float const before = core.ScoreNoise();
  core.StillFrame(140000, 60);
  core.StillFrame(100000, 60);
  EXPECT_NEAR(core.ScoreNoise(), before, 0.0005);

  auto search = [](double noise) {
    CAFAFE c;
    for (int i = 0; i < 20; ++i) c.StillFrame(u64(400000 * (1 + (i % 2 ? noise : -noise) * 0.6745 / std::sqrt(2.0))), 100);
    Outcome r;
    u16 at = c.OneShotStart(0), target = at;
    for (int frame = 0; frame < 200 && c.oneShot != CAFAFE::kIdle && c.oneShot != CAFAFE::kDone; ++frame) {
      double const d = (at - 150) / 30.0;
      if (c.Step(u64(400000 * (1 + 0.06 * std::exp(-d * d))), at, &target)) at = target;
    }
    r.final = at;
    r.peak = c.peakFound;
    return r;
  };
  Outcome const quiet = search(0.001), noisy = search(0.02);
  EXPECT_TRUE(quiet.peak);
  EXPECT_NEAR(quiet.final, 150, 6) << "the parabola through the default positions around the peak";
  EXPECT_FALSE(noisy.peak);
  EXPECT_EQ(noisy.final, sAFScanTuning{}.fallback);
}

// The final position is the middle of the curve's crossings halfway down
// from its top: the middle of a flat top, where the best sample and a
// fitted vertex lean to one side, and of a rough one. Recorded scans of the
// colour chart's edges (AF positions and scores; the subject in focus at
// 22.6 and 77.3): the best samples are at 29 and 72.
TEST(ContrastCore, HalfHeightCentreOfFlatAndRoughTops) {
  struct Case {
    char const* name;
    std::vector<u16> pos;
    std::vector<u64> score;
    bool found;
    double expect;
  };
  Case const cases[] = {
      {"flat top", {0, 24, 48, 72, 39, 29, 19}, {29271, 30260, 29268, 29006, 29885, 30267, 30261}, true, 22.6},
      {"rough top",
       {0, 24, 48, 72, 96, 120, 78, 68, 58},
       {28738, 29528, 29854, 30657, 29605, 29215, 30446, 30428, 29492},
       true,
       77.3},
      // The scan went far on one side only: the level is halfway to the
      // nearer side's lowest sample, so both sides still cross it.
      {"one far side", {0, 20, 40, 60, 80, 100, 120, 140}, {100, 700, 1000, 700, 50, 10, 5, 1}, true, 40},
      {"no sample above the top", {0, 20, 40}, {10, 20, 30}, false, 0},
      {"no sample below the top", {0, 20, 40}, {30, 20, 10}, false, 0},
      {"too few", {0, 20}, {10, 20}, false, 0},
  };
  for (Case const& c : cases) {
    u16 centre = 0;
    bool const found = CAFAFE::HalfHeightCentre(c.pos.data(), c.score.data(), u32(c.pos.size()), &centre);
    EXPECT_EQ(found, c.found) << c.name;
    if (found) {
      EXPECT_NEAR(centre, c.expect, 2.5) << c.name;
    }
  }
}

// The vertex of the least-squares cap: exact on a parabola sampled at
// uneven places, held between the outermost samples, the best sample when
// the samples are one-sided or not a cap, and samples beyond the span left
// out.
TEST(ContrastCore, PeakOfFitsTheCapAroundTheBest) {
  auto parabola = [](double v, u16 p) { return u64(1000000 - 40 * (p - v) * (p - v)); };
  struct Case {
    char const* name;
    std::vector<u16> pos;
    std::vector<u64> score;
    u16 span, expect;
  };
  std::vector<u16> const uneven = {40, 64, 70, 88, 112};
  std::vector<u64> cap;
  for (u16 p : uneven) cap.push_back(parabola(73.0, p));
  Case const cases[] = {
      {"parabola", uneven, cap, 48, 73},
      {"one-sided", {10, 20, 30}, {30, 20, 10}, 48, 10},
      {"cup", {10, 20, 30}, {30, 10, 30}, 48, 10},
      // A far sample that would bend the fit is beyond the span.
      {"span", {20, 30, 40, 200}, {parabola(31, 20), parabola(31, 30), parabola(31, 40), 999000}, 20, 31},
  };
  for (Case const& c : cases) {
    u16 peak = 0;
    ASSERT_TRUE(CAFAFE::PeakOf(c.pos.data(), c.score.data(), u32(c.pos.size()), c.span, &peak)) << c.name;
    EXPECT_EQ(peak, c.expect) << c.name;
  }
  u16 peak = 7;
  EXPECT_FALSE(CAFAFE::PeakOf(nullptr, nullptr, 0, 48, &peak));
}

// The host's search positions: the scan visits them in the list's order
// from the end nearer the lens (and in reverse from the other end), and
// ends near the peak between them. A count of 0 or above 256 is refused
// and the list stays; 256 positions report their whole count.
TEST(ContrastCore, SearchVisitsTheHostPositions) {
  u8 const list[] = {5, 17, 50, 61, 99, 140, 141, 200, 250};
  u32 const n = sizeof list;
  Curve const c{220, 40, 300};  // no early-out set: the scan takes every position
  for (u16 start : {u16(0), u16(255)}) {
    SCOPED_TRACE(testing::Message() << "from " << start);
    CAFAFE core;
    ASSERT_TRUE(core.SetSearchPosition(list, n));
    std::vector<u16> visited;
    // The lens starts off the list: the first frame only moves it there.
    core.OneShotStart(start);
    u16 at = start, target = at;
    ASSERT_TRUE(core.Step(c(at), at, &target));
    EXPECT_EQ(core.scanCount, 0u) << "the request's frame is no sample";
    at = target;
    visited.push_back(at);
    for (int frame = 0; frame < 100 && core.oneShot == CAFAFE::kScan; ++frame) {
      if (core.Step(c(at), at, &target) && core.oneShot == CAFAFE::kScan) visited.push_back(target);
      at = target;
    }
    EXPECT_EQ(visited, std::vector<u16>(list, list + n)) << "the scan takes the list's positions in its order";
    for (int frame = 0; frame < 20 && core.oneShot != CAFAFE::kDone; ++frame) {
      if (core.Step(c(at), at, &target)) at = target;
    }
    EXPECT_EQ(core.oneShot, CAFAFE::kDone);
    // The parabola through the best (200) and its neighbours 141 and 250.
    EXPECT_NEAR(at, 220, 10);
  }

  CAFAFE core;
  u8 back[256] = {};
  u16 count = 0;
  core.GetSearchPosition(back, 256, &count);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(std::vector<u8>(back, back + 9), (std::vector<u8>{0, 32, 64, 96, 128, 160, 192, 224, 255}));
  u8 many[257];
  for (u32 i = 0; i < 257; ++i) many[i] = u8(i);
  EXPECT_FALSE(core.SetSearchPosition(many, 0));
  EXPECT_FALSE(core.SetSearchPosition(many, 257));
  EXPECT_FALSE(core.SetSearchPosition(nullptr, 4));
  core.GetSearchPosition(back, 256, &count);
  EXPECT_EQ(count, 9) << "a refused list leaves the one in force";
  EXPECT_FALSE(core.HostPositions());
  ASSERT_TRUE(core.SetSearchPosition(many, 256));
  std::memset(back, 0, sizeof back);
  core.GetSearchPosition(back, 4, &count);
  EXPECT_EQ(count, 256) << "the whole count, not its low byte";
  EXPECT_EQ(back[3], 3);
  EXPECT_EQ(back[4], 0) << "no more than the room";
  core.OneShotStart(0);
  EXPECT_FALSE(core.CanSetOneShotSearchPositions()) << "not while a scan runs";
}

// The early-out bytes decide where a scan of the default positions stops
// on a curve that peaks at 60: never without enable (the scan runs to the
// last position), after `count` falling samples below ratio/64 of the best
// with it; on a curve falling from its first sample only with force, and
// never while the best is at position 0. Bytes that would stop at once or
// never are refused and those in force stay.
TEST(ContrastCore, EarlyOutBytesDecideWhereTheScanStops) {
  struct Case {
    char const* name;
    Curve curve;
    u8 bytes[4];
    u16 lastCoarse;  // the scan's last sample
  } const cases[] = {
      {"off", {60, 30, 0}, {0, 0, 0, 0}, 255},
      {"two below 60/64", {60, 30, 0}, {1, 0, 2, 60}, 128},
      {"three below 60/64", {60, 30, 0}, {1, 0, 3, 60}, 160},
      {"falling from 32, no force", {32, 30, 0}, {1, 0, 2, 60}, 255},
      {"falling from 32, force", {32, 30, 0}, {1, 1, 2, 60}, 96},
      {"falling from 0, force", {0, 30, 0}, {1, 1, 2, 60}, 255},
  };
  for (Case const& c : cases) {
    CAFAFE core;
    ASSERT_TRUE(core.SetEarlyOutParam(c.bytes)) << c.name;
    u8 const from32[] = {32, 64, 96, 128, 160, 192, 224, 255};
    if (c.curve.peak == 32) {
      ASSERT_TRUE(core.SetSearchPosition(from32, sizeof from32));
    }
    u16 at = core.OneShotStart(0), target = at, last = at;
    for (int frame = 0; frame < 40 && (core.oneShot == CAFAFE::kScan || core.oneShot == CAFAFE::kRequested); ++frame) {
      last = at;
      if (core.Step(c.curve(at), at, &target)) at = target;
    }
    EXPECT_EQ(last, c.lastCoarse) << c.name;
  }
  CAFAFE core;
  u8 const good[4] = {1, 0, 3, 48};
  ASSERT_TRUE(core.SetEarlyOutParam(good));
  u8 const bad[][4] = {{1, 0, 0, 48}, {1, 0, 3, 0}, {1, 0, 3, 65}};
  for (auto const& b : bad) EXPECT_FALSE(core.SetEarlyOutParam(b));
  u8 back[4] = {};
  core.GetEarlyOutParam(back);
  EXPECT_EQ(std::vector<u8>(back, back + 4), std::vector<u8>(good, good + 4));
}

// Tunings that would loop for ever or divide by zero are refused and the
// one in force stays.
TEST(ContrastCore, TuningWithAFlatShareOrFallbackOutOfRangeIsRefused) {
  CAFAFE core;
  sAFScanTuning bad[2];
  bad[0].flatPercent = 101;
  bad[1].fallback = 300;
  for (auto const& t : bad) EXPECT_FALSE(core.Tune(t));
  EXPECT_EQ(core.Tuning().fallback, sAFScanTuning{}.fallback);
  sAFScanTuning ok;
  ok.fallback = 32;
  EXPECT_TRUE(core.Tune(ok));
  EXPECT_EQ(core.Tuning().fallback, 32);
}

// A statistics record as the block packs it: header, no misc items, AE/AWB
// window 0 (64 bytes), then AF windows 0 and 2 (128 bytes each, 64 x 32
// pixels; window 2 with its sum and count groups). Single-filter scores are
// the gradient pair per pixel (window 2's by its valid-pixel count), band
// mode scores band 2; a record cut short scores 0.
TEST(ContrastCore, ScoreReadsThePackedAFWindows) {
  std::vector<u8> rec(0x480 + 64 + 128 + 128 + 48 + 32, 0);
  u32 const misc = 0x480;
  std::memcpy(rec.data() + 0x3E0, &misc, 4);
  rec[0x084] = 1;  // AE window 0
  rec[0x094] = 1;  // AF window 0
  rec[0x096] = 1;  // AF window 2
  u32 const dims = 64u << 16 | 32;  // a = 512 quarter pixels
  std::memcpy(rec.data() + 0x044, &dims, 4);
  std::memcpy(rec.data() + 0x044 + 8, &dims, 4);
  u16 const sum = 1u << 2, count = 1u << 2;
  std::memcpy(rec.data() + 0x10A, &sum, 2);
  std::memcpy(rec.data() + 0x10E, &count, 2);
  auto put64 = [&](size_t at, u64 v) {
    u32 lo = u32(v), hi = u32(v >> 32);
    std::memcpy(rec.data() + at, &lo, 4);
    std::memcpy(rec.data() + at + 4, &hi, 4);
  };
  auto put32 = [&](size_t at, u32 v) { std::memcpy(rec.data() + at, &v, 4); };
  size_t const w0 = misc + 64, w2 = w0 + 128, w2Sums = w2 + 128, w2Counts = w2Sums + 48;
  put64(w0 + 8 * 4, 100000), put64(w0 + 8 * 5, 28000);  // 128000 x 16 / 2048 pixels = 1000
  put64(w2 + 8 * 4, 40000), put64(w2 + 8 * 5, 24000);   // 64000 x 4 / 512 counted = 500
  put32(w2Counts + 20, 512);                            // C4
  put32(w2Counts + 24, 512);                            // C5: every pixel
  put64(w0 + 8 * 6, 1u << 20);                          // the luma sum: not scored
  put64(w0, 999999);
  // The band-pass pair at bytes 80 and 88, the horizontal and vertical IIR
  // at 64 and 72: bands 2 and 3, 4 and 5.
  put64(w0 + 80, 2222), put64(w0 + 88, 3333), put64(w0 + 64, 4444), put64(w0 + 72, 5555);
  put64(w2 + 80, 1000);
  u8 weights[16] = {};
  weights[0] = 1, weights[2] = 3;
  EXPECT_EQ(CAFNorrow::Score(rec.data(), rec.size(), weights), (1000u * 1 + 500u * 3) / 4);
  // The bands per quarter pixel: << 21 for bands 0-5, << 28 for 6-9, over
  // a = 512.
  u64 bands[kAFBands][16];
  u64 perWindow[16];
  u8 active[16];
  CAFAFE::sScoreMode mode;
  mode.useBands = true;
  EXPECT_EQ(CAFNorrow::Score(rec.data(), rec.size(), weights, perWindow, active, bands, nullptr, nullptr, &mode),
            (2222u * 4096 * 1 + 1000u * 4096 * 3) / 4);
  EXPECT_EQ(perWindow[0], 2222u * 4096) << "band mode scores band 2";
  EXPECT_EQ(bands[0][0], 100000u * 4096);
  EXPECT_EQ(bands[1][0], 28000u * 4096);
  EXPECT_EQ(bands[6][0], 999999ull << 19);
  u64 const bandPassAndIIR[4] = {2222, 3333, 4444, 5555};
  for (u32 b = 2; b < 6; ++b) EXPECT_EQ(bands[b][0], bandPassAndIIR[b - 2] * 4096) << b;
  EXPECT_EQ(active[1], 0);
  EXPECT_EQ(bands[0][1], 0u) << "a window off has no bands";
  // Face-assisted with an empty history: window 2 with 95 percent of its
  // sixth count latches to brightness-normalised (S4 = 2048: divided by
  // 2048^2 / 512 + 1 = 8193), window 0 without counts (100 percent) stays
  // plain; once the history holds samples the latch holds whatever the
  // counts say.
  put64(w2Sums + 8 * 4, 2048);
  put32(w2Counts + 24, 486);  // 94.9 percent
  u32 latch[16] = {};
  mode.faceAssisted = true;
  mode.latch = latch;
  CAFNorrow::Score(rec.data(), rec.size(), weights, perWindow, active, bands, nullptr, nullptr, &mode);
  EXPECT_EQ(latch[2], 1u);
  EXPECT_EQ(latch[0], 0u);
  EXPECT_EQ(bands[2][2], 1000u * 4096 / 8193);
  EXPECT_EQ(bands[2][0], 2222u * 4096);
  put32(w2Counts + 24, 512);
  mode.trackCount = 1;
  CAFNorrow::Score(rec.data(), rec.size(), weights, perWindow, active, bands, nullptr, nullptr, &mode);
  EXPECT_EQ(latch[2], 1u) << "kept while the history holds samples";
  EXPECT_EQ(perWindow[2], 1000u * 4096 / 8193);
  mode.trackCount = 0;
  CAFNorrow::Score(rec.data(), rec.size(), weights, perWindow, active, bands, nullptr, nullptr, &mode);
  EXPECT_EQ(latch[2], 0u) << "decided again on an empty history";
  EXPECT_EQ(perWindow[2], 1000u * 4096);
  weights[2] = 0;
  EXPECT_EQ(CAFNorrow::Score(rec.data(), rec.size(), weights), 1000u);
  weights[0] = 0;
  EXPECT_EQ(CAFNorrow::Score(rec.data(), rec.size(), weights), 0u) << "no window weighs";
  weights[0] = weights[2] = 1;
  EXPECT_EQ(CAFNorrow::Score(rec.data(), w2 + 100, weights), 0u) << "a record cut short";
  EXPECT_EQ(CAFNorrow::Score(rec.data(), 100, weights), 0u) << "a record without its header";
}

// The window arithmetic on tables: the single-filter score, the ten bands
// plain and brightness-normalised, and the latch that chooses between them.
TEST(ContrastCore, WindowBandArithmetic) {
  struct Single {
    u64 gradient;
    u32 width, height;
    bool countValid;
    u32 c4;
    u64 v;
  } const singles[] = {
      {128000, 64, 32, false, 0, 1000},             // ((A x 4096 / 64) / 32) >> 8
      {128000, 64, 32, true, 1024, 500},            // (A x 4096 / (C4 x 4)) >> 8
      {128000, 0, 32, false, 0, 0},                 // no width
      {128000, 64, 0, false, 0, 0},                 // no height
      {128000, 64, 32, true, 0, 0},                 // no pixel counted
      {1000, 64, 32, false, 0, 7},                  // truncated at each step
      {~u64(0), 1, 1, false, 0, CAFAFE::kBandValueMax >> 8},  // held, not wrapped
  };
  for (Single const& c : singles)
    EXPECT_EQ(CAFAFE::SingleFilterScore(c.gradient, c.width, c.height, c.countValid, c.c4), c.v)
        << c.gradient << " " << c.width << "x" << c.height << " counts " << c.countValid;

  // Filter sums in band order; channel sums S0 .. S4.
  u64 const filter[kAFBands] = {3000, 1000, 2222, 3333, 4444, 5555, 10, 20, 30, 40};
  u64 const channel[5] = {512, 1024, 1536, 2048, 4096};
  u64 const a = 512;
  struct Bands {
    char const* name;
    u64 area;
    u64 const* channel;
    bool normalised;
    u64 band[kAFBands];
  } const cases[] = {
      {"plain",
       a,
       channel,
       false,
       {3000 * 4096, 1000 * 4096, 2222 * 4096, 3333 * 4096, 4444 * 4096, 5555 * 4096, 10ull << 19, 20ull << 19,
        30ull << 19, 40ull << 19}},
      // Bands 0-5 by S4^2 / a + 1 = 32769; 6 by S0^2 / a + 1 = 513, 7 by
      // 2049, 8 by 4609, 9 by 8193.
      {"normalised",
       a,
       channel,
       true,
       {3000 * 4096 / 32769, 1000 * 4096 / 32769, 2222 * 4096 / 32769, 3333 * 4096 / 32769, 4444 * 4096 / 32769,
        5555 * 4096 / 32769, (10ull << 19) / 513, (20ull << 19) / 2049, (30ull << 19) / 4609,
        (40ull << 19) / 8193}},
      {"normalised without channel sums",
       a,
       nullptr,
       true,
       {3000 * 4096, 1000 * 4096, 2222 * 4096, 3333 * 4096, 4444 * 4096, 5555 * 4096, 10ull << 19, 20ull << 19,
        30ull << 19, 40ull << 19}},
      {"no area", 0, channel, false, {}},
      {"no area, normalised", 0, channel, true, {}},
  };
  for (Bands const& c : cases) {
    u64 out[kAFBands];
    CAFAFE::WindowBands(filter, c.area, c.channel, c.normalised, out);
    EXPECT_EQ(std::vector<u64>(out, out + kAFBands), std::vector<u64>(c.band, c.band + kAFBands)) << c.name;
  }
  // A sum whose shift would leave 64 bits is held, not wrapped; a channel
  // sum whose square would is divided in full.
  u64 const big[kAFBands] = {u64(1) << 50, 0, 0, 0, 0, 0, u64(1) << 40, 0, 0, 0};
  u64 const bright[5] = {u64(1) << 40, 0, 0, 0, u64(1) << 36};
  u64 out[kAFBands];
  CAFAFE::WindowBands(big, 1, nullptr, false, out);
  EXPECT_EQ(out[0], CAFAFE::kBandValueMax);
  EXPECT_EQ(out[6], CAFAFE::kBandValueMax);
  CAFAFE::WindowBands(big, 1, bright, true, out);
  EXPECT_EQ(out[0], 0u) << "divided by 2^72 + 1, not by a wrapped 1";
  EXPECT_EQ(out[6], 0u) << "divided by 2^80 + 1, not by a wrapped 1";

  struct Latch {
    bool face;
    u32 trackCount;
    float pct5;
    u32 latch, next;
  } const latches[] = {
      {false, 0, 50, 1, 0},  // not face-assisted: plain
      {false, 5, 50, 1, 0},
      {true, 0, 95, 0, 1},   // empty history: below 96 normalises
      {true, 0, 96, 1, 0},   // ... 96 and above is plain
      {true, 0, 100, 1, 0},
      {true, 3, 100, 1, 1},  // samples held: the latch stays
      {true, 3, 10, 0, 0},
  };
  for (Latch const& c : latches)
    EXPECT_EQ(CAFAFE::NextNormLatch(c.face, c.trackCount, c.pct5, c.latch), c.next)
        << c.face << " " << c.trackCount << " " << c.pct5 << " " << c.latch;
}

// Per-window curves over a small floor, so that a window's score falls
// clearly past its peak.
struct WindowCurve {
  double peak, width;
  u64 operator()(u16 p) const {
    double const d = (p - peak) / width;
    return u64(2000 + 100000 * std::exp(-d * d));
  }
};

struct NoBands {
  u64 operator()(u32, u32, u16) const { return 0; }
};
constexpr NoBands const* kNoBands = nullptr;

// A scan whose frames carry per-window scores (and, with `bandOf`, per-band
// ones): the tables the core keeps, and where it ends.
struct TableScan {
  std::vector<u64> window = std::vector<u64>(kAFMaxScanSteps * 16);
  std::vector<u64> band = std::vector<u64>(kAFBands * kAFMaxScanSteps * 16);
  sFilterBankScanPosAFScores region = {};
  u16 final = 0;
  unsigned frames = 0;

  template <class Window, class Band>
  void Run(CAFAFE& core, u32 windows, u8 const weights[16], Window const& windowScore, Band const* bandOf,
           u16 start) {
    u64* bands[kAFBands];
    for (u32 b = 0; b < kAFBands; ++b) bands[b] = band.data() + b * kAFMaxScanSteps * 16;
    core.AttachScanTables(window.data(), bandOf != nullptr ? bands : nullptr, bandOf != nullptr ? &region : nullptr);
    u8 active[16] = {};
    for (u32 w = 0; w < windows; ++w) active[w] = 1;
    // Positions 12 apart, as dense as the estimators' curves need.
    u8 list[23];
    for (u32 k = 0; k < 22; ++k) list[k] = u8(12 * k);
    list[22] = 255;
    EXPECT_TRUE(core.SetSearchPosition(list, sizeof list));
    u16 at = core.OneShotStart(start), target = at;
    for (; frames < 200 && core.oneShot != CAFAFE::kIdle && core.oneShot != CAFAFE::kDone; ++frames) {
      u64 perWindow[16] = {}, perBand[kAFBands][16] = {};
      for (u32 w = 0; w < windows; ++w) {
        perWindow[w] = windowScore(w, at);
        if (bandOf != nullptr)
          for (u32 b = 0; b < kAFBands; ++b) perBand[b][w] = (*bandOf)(b, w, at);
      }
      core.SetFrameScores(perWindow, active, weights, bandOf != nullptr ? perBand : nullptr);
      if (core.Step(perWindow[0], at, &target)) at = target;
    }
    final = at;
    EXPECT_EQ(core.oneShot, CAFAFE::kDone) << "the search did not end";
  }
};

// Matrix mode: three windows of equal weight peaking at 40, 60 and 90, the
// peaks combined at the 75th percentile (the request puts it there): the
// scan stops once enough of the weight has passed its peak and ends on the
// third window's estimate, the one the estimator gives on the table the
// core kept.
TEST(ContrastCore, MatrixModeEndsOnTheWindowsCombinedEstimate) {
  WindowCurve const curves[3] = {{40, 20}, {60, 20}, {90, 20}};
  auto score = [&](u32 w, u16 p) { return curves[w](p); };
  u8 weights[16] = {1, 1, 1};
  for (u16 start : {u16(0), u16(255)}) {
    SCOPED_TRACE(start);
    CAFAFE core;
    core.focusMode = 1;
    core.matrixParams.matrixModeConfig[0] = 50;
    TableScan t;
    t.Run(core, 3, weights, score, kNoBands, start);
    EXPECT_EQ(core.matrixParams.matrixModeConfig[0], 75);
    EXPECT_NEAR(t.final, 90, 4);
    EXPECT_EQ(core.estimators.matrixModeWindowID, 2);
    EXPECT_EQ(core.estimators.matrixDefaultPositionUsed, 0);
    EXPECT_TRUE(core.peakFound);
    EXPECT_EQ(core.estimate, t.final);
    // Stopped early: short of the far stop.
    EXPECT_NE(core.scanPos[core.scanCount - 1], start == 0 ? 255 : 0);
    CAFFocusEstimators again;
    EXPECT_EQ(again.matrixFocusLensPosition(t.window.data(), 16, weights, 3, core.scanPos, core.scanCount,
                                            core.matrixParams, nullptr),
              t.final);
    u16 finalPosition = 0, windowCount = 0, positionCount = 0;
    u16 lens[kAFDebugPositions];
    core.MatrixModeDebugGet(nullptr, nullptr, nullptr, lens, nullptr, &finalPosition, &windowCount, &positionCount);
    EXPECT_EQ(finalPosition, t.final);
    EXPECT_EQ(windowCount, 3);
    EXPECT_EQ(positionCount, core.scanCount);
    EXPECT_EQ(lens[0], 0) << "the list's first position";
    std::printf("[ figure ] matrix mode from %u: %u samples, final %u\n", start, core.scanCount, t.final);
  }
}

// Matrix mode with every window flat: the default position (the fifth
// matrix word), flagged; with a default set by the host, that one.
TEST(ContrastCore, MatrixModeWithoutContrastEndsOnTheDefaultPosition) {
  auto flat = [](u32, u16 p) { return u64(50000 + (p % 3)); };
  u8 weights[16] = {1, 1};
  for (s16 preset : {s16(-1), s16(130)}) {
    CAFAFE core;
    core.focusMode = 1;
    core.estimators.MatrixModeOverrideDefaultPosition(preset);
    TableScan t;
    t.Run(core, 2, weights, flat, kNoBands, 0);
    EXPECT_EQ(t.final, preset < 0 ? 42 : 130);
    EXPECT_EQ(core.estimators.matrixDefaultPositionUsed, 1);
    EXPECT_FALSE(core.peakFound);
  }
}

// With the bands in use outside matrix mode the scan ends on the region's
// band estimate: a strong band-6 curve peaking at 100 gives its Gaussian
// peak; with band curves that are all flat no estimate is confident and
// the lens goes to the default position, never to 0.
TEST(ContrastCore, BandsEndTheScanOnTheRegionsBandEstimate) {
  WindowCurve const c{100, 30};
  auto score = [&](u32, u16 p) { return c(p); };
  auto peaked = [&](u32 b, u32, u16 p) -> u64 { return b == 6 ? c(p) : 0; };
  auto flat = [](u32 b, u32, u16) -> u64 { return b == 6 ? 1000 : 0; };
  u8 weights[16] = {1};
  {
    CAFAFE core;
    core.useBands = true;
    TableScan t;
    t.Run(core, 1, weights, score, &peaked, 0);
    EXPECT_NEAR(t.final, 100, 3);
    EXPECT_EQ(core.estimators.matrixDefaultPositionUsed, 0);
    EXPECT_EQ(core.matrixDebug.bestBand[0], 6u);
    EXPECT_EQ(t.region.bandScore[6][1], c(core.scanPos[1])) << "the region's band curve is the windows' mean";
  }
  {
    CAFAFE core;
    core.useBands = true;
    TableScan t;
    t.Run(core, 1, weights, score, &flat, 0);
    EXPECT_EQ(t.final, 42);
    EXPECT_EQ(core.estimators.matrixDefaultPositionUsed, 1);
  }
}

// The contrast-AF debug record's core part after a scan over three windows
// with band scores: nothing for a record an entry short of the part; the
// bytes before the part (the focus hint's) left alone; the no-peak flag and
// default position; the sample count and positions; per window the score
// and band histories of the first min(count, 16) samples, 0 beyond them
// and for windows the scan did not take; this frame's band scores by window.
TEST(ContrastCore, DebugRecordCorePartHoldsTheScansHistories) {
  WindowCurve const c{100, 30};
  auto score = [&](u32 w, u16 p) { return c(p) + w; };
  auto band = [&](u32 b, u32 w, u16 p) -> u64 { return 1000000 * (b + 1) + 1000 * w + p; };
  u8 weights[16] = {1, 1, 1};
  CAFAFE core;
  core.useBands = true;
  TableScan t;
  t.Run(core, 3, weights, score, &band, 0);
  std::vector<u8> rec(CAFAFE::kCbafCoreDumpEnd, 0xA5);
  core.GetNewStatsScanHistoryMetaData(rec.data(), u32(rec.size() - 1));
  for (size_t i = 0; i < rec.size(); ++i) ASSERT_EQ(rec[i], 0xA5) << "short record written at " << i;
  core.GetNewStatsScanHistoryMetaData(rec.data(), u32(rec.size()));
  for (size_t i = 0; i < CAFAFE::kCbafCoreDump; ++i) ASSERT_EQ(rec[i], 0xA5) << "hint byte " << i;
  auto at = [&](u32 off, auto v) {
    std::memcpy(&v, rec.data() + off, sizeof v);
    return v;
  };
  EXPECT_EQ(at(CAFAFE::kCbafDefaultPosition, i32()), core.estimators.matrixDefaultPosition);
  EXPECT_EQ(at(CAFAFE::kCbafDefaultPosition + 4, u32()), core.estimators.matrixDefaultPositionUsed);
  EXPECT_EQ(at(CAFAFE::kCbafUseBands, u32()), 1u);
  u32 const count = at(CAFAFE::kCbafTrackCount, u32());
  ASSERT_EQ(count, core.scanCount);
  u32 const n = count < 16 ? count : 16;
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(at(CAFAFE::kCbafTrackCount + 4 + 2 * i, u16()), core.scanPos[i]) << i;
  // The last frame's position, from its band-0 score of window 0.
  u64 const last = at(CAFAFE::kCbafFrameBands, u64()) - band(0, 0, 0);
  ASSERT_LE(last, 255u);
  for (u32 w = 0; w < 16; ++w) {
    for (u32 i = 0; i < 16; ++i) {
      bool const taken = w < 3 && i < n;
      u16 const p = core.scanPos[i];
      EXPECT_EQ(at(CAFAFE::kCbafScoreHistory + 8 * (16 * w + i), u64()), taken ? score(w, p) : 0) << w << " " << i;
      for (u32 b = 0; b < kAFBands; ++b)
        ASSERT_EQ(at(CAFAFE::kCbafBandHistory + 8 * (256 * b + 16 * w + i), u64()), taken ? band(b, w, p) : 0)
            << b << " " << w << " " << i;
    }
    for (u32 b = 0; b < kAFBands; ++b)
      EXPECT_EQ(at(CAFAFE::kCbafFrameBands + 8 * (16 * b + w), u64()), w < 3 ? band(b, w, u16(last)) : 0) << b << " " << w;
  }
  std::printf("[ figure ] debug record core part: %u samples, %u bytes\n", count,
              unsigned(CAFAFE::kCbafCoreDumpEnd - CAFAFE::kCbafCoreDump));
}

// The largest angle between gravity samples: pairs with a zero vector are
// skipped, fewer than two usable samples give 0, opposite vectors pi; a scan
// takes it over its samples' gravity when it ends.
TEST(ContrastCore, LargestGravityAngleOfTheScan) {
  struct Case {
    std::vector<float> x, y, z;
    float angle;
  };
  float const pi = float(M_PI);
  Case const cases[] = {
      {{}, {}, {}, 0},
      {{0}, {0}, {9.8f}, 0},
      {{0, 0}, {0, 0}, {9.8f, 0}, 0},                            // a zero vector is skipped
      {{0, 9.8f, 0}, {0, 0, 0}, {9.8f, 0, 4.9f}, pi / 2},        // right angle, lengths apart
      {{0, 1, 0}, {0, 1, 0}, {1, 0, -1}, pi},                    // opposite vectors
      {{0, 0.1f}, {0, 0}, {9.8f, 9.8f}, std::atan(0.1f / 9.8f)},  // a small tilt
  };
  for (Case const& c : cases)
    EXPECT_NEAR(CAFAFE::GetMaxGravityAngle(c.x.data(), c.y.data(), c.z.data(), u32(c.x.size())), c.angle, 1e-4);
  CAFAFE core;
  Curve const curve{100, 40, 0};
  u16 at = core.OneShotStart(0), target = at;
  for (int frame = 0; frame < 100 && core.oneShot != CAFAFE::kDone; ++frame) {
    float const tilt = frame == 3 ? 0.2f : 0.0f;  // one frame tilted by 0.2 rad
    core.SetFrameGravity(9.8f * std::sin(tilt), 0, 9.8f * std::cos(tilt));
    if (core.Step(curve(at), at, &target)) at = target;
  }
  float angle = -1;
  core.GetAfMaxScanAngle(&angle);
  EXPECT_NEAR(angle, 0.2f, 1e-4);
}

// Scan times from the time source: the start stamped when the scan starts,
// the end when it is done, the duration in microseconds through the
// converter; none without a source.
unsigned long long gClock = 0;
unsigned long long TestClock() { return gClock; }
unsigned int TicksToUs(unsigned int ticks) { return ticks / 24; }
TEST(ContrastCore, ScanTimesSpanTheSearch) {
  Curve const curve{100, 40, 0};
  for (bool source : {false, true}) {
    CAFAFE core;
    if (source) {
      core.timeSource = &TestClock;
      core.toMicroseconds = &TicksToUs;
    }
    gClock = 1000000;
    u16 at = core.OneShotStart(0), target = at;
    unsigned frames = 0;
    for (; frames < 100 && core.oneShot != CAFAFE::kDone; ++frames) {
      gClock += 24 * 33333;  // a frame at 30 fps in 24 MHz ticks
      if (core.Step(curve(at), at, &target)) at = target;
    }
    u64 start = 1, end = 1;
    u32 duration = 1;
    core.GetAFScanTimes(&start, &end, &duration);
    if (!source) {
      EXPECT_EQ(start + end + duration, 0u);
      continue;
    }
    EXPECT_EQ(start, 1000000u);
    EXPECT_EQ(end, gClock);
    EXPECT_EQ(duration, frames * 33333u);
  }
}

}  // namespace

namespace {

// A peak track on a curve: the lens goes where the core asks each frame.
struct Track {
  u16 final = 0;
  unsigned frames = 0;
  std::vector<u16> positions;  // the lens at each frame
  std::vector<u32> searchSteps;  // the search step of each frame in the search
};

Track RunTrack(CAFAFE& core, Curve const& c, u16 start, u32 direction, u32 speed, unsigned limit = 200) {
  Track t;
  u16 at = start;
  core.PeakTrackingStart(at, direction, speed);
  for (; t.frames < limit && core.peakTracking != CAFAFE::kPtIdle; ++t.frames) {
    t.positions.push_back(at);
    u16 target = at;
    bool const wasSearching = core.peakTracking == CAFAFE::kPtSearch;
    if (core.PeakTrackingStep(c(at), at, &target)) at = target;
    if (wasSearching) t.searchSteps.push_back(core.ptSearchStep);
  }
  t.final = at;
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle) << "the track did not end";
  return t;
}

}  // namespace

// Peak tracking from a lens off the peak, either side of it and with the
// direction hint against it: the track ends near the peak and holds it as
// the reference.
TEST(ContrastPeakTracking, EndsNearThePeakFromEitherSide) {
  struct Case {
    double peak;
    u16 start;
    u32 direction;
  } const cases[] = {{120, 60, 0}, {120, 180, 0}, {120, 60, 2}, {200, 150, 1}, {40, 100, 0}};
  for (Case const& k : cases) {
    CAFAFE core;
    Curve const c{k.peak, 40, 0};
    Track const t = RunTrack(core, c, k.start, k.direction, 3);
    EXPECT_NEAR(t.final, k.peak, 6) << "peak " << k.peak << " from " << k.start << " hint " << k.direction;
    EXPECT_EQ(core.positionScorePos, t.final) << "the reference is where the track ended";
    EXPECT_LT(t.frames, 60u) << "peak " << k.peak << " from " << k.start << " hint " << k.direction;
  }
}

// A sweep that would leave the range starts at its end and turns round,
// counting a reversal: from 250 upwards with the sweep step of 13.
TEST(ContrastPeakTracking, SweepPastTheRangeStartsAtTheEndTurned) {
  CAFAFE core;
  core.PeakTrackingStart(250, 1, 3);
  u16 target = 0;
  core.PeakTrackingStep(400000, 250, &target);
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtSweep);
  EXPECT_EQ(target, 255);
  EXPECT_EQ(core.ptDirection, -1);
  EXPECT_EQ(core.ptReversals, 1);
  EXPECT_EQ(core.ptStep, 13u);
}

// The move to a decided target: 60 percent of the distance and one a
// frame, at most 64; 100 positions go by 61, 24, 10, 4 and land in the
// fifth frame.
TEST(ContrastPeakTracking, MoveStepsShrinkAndLandExactly) {
  struct Case {
    u32 d, step;
  } const steps[] = {{100, 61}, {39, 24}, {15, 10}, {5, 4}, {1, 1}, {104, 63}, {105, 64}, {250, 64}};
  for (Case const& k : steps) EXPECT_EQ(CAFAFE::MoveStep(k.d), k.step) << k.d;
  u32 d = 100, frames = 0;
  while (d > 0 && frames < 10) {
    u32 const s = CAFAFE::MoveStep(d);
    d = s >= d ? 0 : d - s;
    frames++;
  }
  EXPECT_EQ(frames, 5u);
}

// A search whose score changes by more than 6 percent a frame shrinks its
// step by a fifth each frame, never below 6: 25, 20, 16, 12, 9, 7, 6.
TEST(ContrastPeakTracking, SearchStepShrinksOnSteepCurvesToSix) {
  CAFAFE core;
  // Steep and rising all the way to the top of the range.
  struct Steep {
    u64 operator()(u16 p) const { return u64(1000 * std::pow(1.2, p / 4.0)) + 1000; }
  };
  u16 at = 10;
  core.PeakTrackingStart(at, 1, 3);
  std::vector<u32> steps;
  for (int f = 0; f < 60 && core.peakTracking != CAFAFE::kPtIdle; ++f) {
    bool const searching = core.peakTracking == CAFAFE::kPtSearch;
    u16 target = at;
    if (core.PeakTrackingStep(Steep{}(at), at, &target)) at = target;
    if (searching && (steps.empty() || steps.back() != core.ptSearchStep)) steps.push_back(core.ptSearchStep);
  }
  std::vector<u32> const want = {20, 16, 12, 9, 7, 6};
  ASSERT_GE(steps.size(), want.size());
  EXPECT_EQ(std::vector<u32>(steps.begin(), steps.begin() + 6), want);
}

// A speed word with any of bits 8-11 set gives the search step in its low
// byte and a sweep step of 4; later tracks keep it whatever their speed.
TEST(ContrastPeakTracking, SpeedOverrideIsKeptByLaterTracks) {
  CAFAFE core;
  u16 target = 0;
  core.PeakTrackingStart(100, 1, 0x103);
  core.PeakTrackingStep(400000, 100, &target);
  EXPECT_EQ(core.ptSweepStep, 4u);
  EXPECT_EQ(core.ptSearchStep, 3u);
  core.PeakTrackingStart(100, 1, 2);
  core.PeakTrackingStep(400000, 100, &target);
  EXPECT_EQ(core.ptSweepStep, 4u);
  EXPECT_EQ(core.ptSearchStep, 3u);
  CAFAFE fresh;
  fresh.PeakTrackingStart(100, 1, 10);
  fresh.PeakTrackingStep(400000, 100, &target);
  EXPECT_EQ(fresh.ptSweepStep, 18u) << "the built-in table's speed 10";
  EXPECT_EQ(fresh.ptSearchStep, 25u);
}

// A flat scene gives no decision: after its sweeps the lens goes back to
// the last reference and the track ends without taking a new one.
TEST(ContrastPeakTracking, FlatSceneReturnsToTheReference) {
  CAFAFE core;
  Curve const peaked{120, 40, 0};
  Track const first = RunTrack(core, peaked, 80, 0, 3);
  u16 const reference = core.positionScorePos;
  ASSERT_NEAR(reference, 120, 6);
  struct Flat {
    u64 operator()(u16) const { return 500000; }
  };
  u16 at = 60;
  core.PeakTrackingStart(at, 0, 3);
  unsigned frames = 0;
  for (; frames < 200 && core.peakTracking != CAFAFE::kPtIdle; ++frames) {
    u16 target = at;
    if (core.PeakTrackingStep(Flat{}(at), at, &target)) at = target;
  }
  EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle);
  EXPECT_EQ(at, reference);
  EXPECT_EQ(core.positionScorePos, reference);
  (void)first;
}

// Going back to the reference on the filter's word (a pan under
// continuous focus): decided in the sweep the move ends without taking the
// reference anew; decided in the search it takes it again (the frame's
// score where the lens lands).
TEST(ContrastPeakTracking, ReturnToReferenceFromTheSweepKeepsItFromTheSearchTakesItAgain) {
  for (bool inSearch : {false, true}) {
    SCOPED_TRACE(inSearch ? "decided in the search" : "decided in the sweep");
    CAFAFE core;
    Curve const peaked{120, 40, 0};
    RunTrack(core, peaked, 80, 0, 3);
    u16 const reference = core.positionScorePos;
    u64 const referenceScore = core.positionScore;
    ASSERT_NEAR(reference, 120, 6);
    // The scene brightens by half: every score is higher than before.
    auto brighter = [&](u16 p) { return peaked(p) * 3 / 2; };
    u16 at = 40;
    core.PeakTrackingStart(at, 1, 3);
    unsigned frames = 0;
    for (; frames < 200 && core.peakTracking != CAFAFE::kPtIdle; ++frames) {
      CAFAFE::sPeakTrackingFlags f;
      f.returnToReference = inSearch ? core.peakTracking == CAFAFE::kPtSearch : core.peakTracking == CAFAFE::kPtSweep;
      core.SetPeakTrackingAF(f, CAFAFE::sJitterFrame{});
      u16 target = at;
      if (core.PeakTrackingStep(brighter(at), at, &target)) at = target;
    }
    EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle);
    EXPECT_EQ(at, reference);
    EXPECT_EQ(core.positionScorePos, reference);
    if (inSearch) {
      EXPECT_EQ(core.positionScore, brighter(reference)) << "taken anew";
    } else {
      EXPECT_EQ(core.positionScore, referenceScore) << "kept";
    }
  }
}

// With useReference a track follows the primary window's score set while
// the statistics have a primary window: here that window's subject lies at
// 150 and the frame's at 90.
TEST(ContrastPeakTracking, UseReferenceFollowsThePrimaryWindow) {
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "a primary window" : "no primary window");
    CAFAFE core;
    Curve const frame{90, 40, 0}, window{150, 40, 0};
    CAFAFE::sPeakTrackingFlags f;
    f.useReference = true;
    core.SetPeakTrackingAF(f, CAFAFE::sJitterFrame{});
    core.primaryWindowActive = primary ? 1 : 0;
    u16 at = 120;
    core.PeakTrackingStart(at, 0, 3);
    for (unsigned frames = 0; frames < 200 && core.peakTracking != CAFAFE::kPtIdle; ++frames) {
      core.primarySet.score = window(at);
      u16 target = at;
      if (core.PeakTrackingStep(frame(at), at, &target)) at = target;
    }
    EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle);
    EXPECT_NEAR(at, primary ? 150 : 90, 8);
  }
}

// A planned search position: within 0 .. 255 it stands and nothing
// changes; outside, with at most two history samples the search restarts
// from the range's end turned round (state 7); with more the lens moves
// (state 9) to the history's peak, here the parabola through the best
// sample and its neighbours (no bands).
TEST(ContrastPeakTracking, PlannedPositionsOutsideTheRange) {
  struct Case {
    s16 planned;
    u32 count;
    s16 result;
    int direction;
    u32 state;
  } const cases[] = {
      {300, 2, 255, -1, CAFAFE::kPtRestart}, {256, 0, 255, -1, CAFAFE::kPtRestart},
      {-5, 1, 0, 1, CAFAFE::kPtRestart},     {0, 2, 0, 7, CAFAFE::kPtSearch},
      {255, 40, 255, 7, CAFAFE::kPtSearch},  {300, 3, 46, 7, CAFAFE::kPtMove},
      {-1, 3, 46, 7, CAFAFE::kPtMove},
  };
  for (Case const& c : cases) {
    CAFAFE core;
    u16 const pos[3] = {27, 52, 65};
    u64 const score[3] = {961, 993, 961};
    memcpy(core.hillPos, pos, sizeof pos);
    memcpy(core.hillScore, score, sizeof score);
    core.hillTrackCount = 3;
    int direction = 7;
    u32 state = CAFAFE::kPtSearch;
    EXPECT_EQ(core.CheckForPeakTrackingLimits(false, false, false, false, c.planned, c.count, &direction, &state),
              c.result)
        << c.planned << " " << c.count;
    EXPECT_EQ(direction, c.direction) << c.planned << " " << c.count;
    EXPECT_EQ(state, c.state) << c.planned << " " << c.count;
  }
}

namespace {

// A track whose frames carry two windows' band scores (window w's band b
// at lens position p from `bandOf`) and the score `scoreOf`; window 0 is
// the primary window with `primary` (its column stays in the tables, the
// region's bands are window 1's). The history's per-window tables are the
// runner's unless `attach` is false. Frame f is tilted by f / 100 rad.
struct BandTrack {
  std::vector<u64> tables = std::vector<u64>(u32(kAFBands) * CAFAFE::kHillMax * 16);
  std::vector<u16> lensAt;  // the lens at each frame
  u16 final = 0;
  u64* Band(u32 b) { return tables.data() + b * u32(CAFAFE::kHillMax) * 16; }
  template <class BandOf, class ScoreOf>
  void Run(CAFAFE& core, CAFAFE::sPeakTrackingFlags flags, BandOf const& bandOf, ScoreOf const& scoreOf, u16 start,
           bool primary = false, bool attach = true) {
    if (attach) {
      u64* band[kAFBands];
      for (u32 b = 0; b < kAFBands; ++b) band[b] = Band(b);
      core.AttachTrackTables(band);
    }
    u8 const active[16] = {1, 1}, weights[16] = {1, 1};
    core.SetWindowRoles(primary, 0, false, 0xFFFF);
    core.SetPeakTrackingAF(flags, CAFAFE::sJitterFrame{});
    u16 at = start;
    core.PeakTrackingStart(at, 0, 3);
    for (unsigned f = 0; f < 200 && core.peakTracking != CAFAFE::kPtIdle; ++f) {
      lensAt.push_back(at);
      u64 perWindow[16] = {}, perBand[kAFBands][16] = {};
      for (u32 w = 0; w < 2; ++w) {
        for (u32 b = 0; b < kAFBands; ++b) perBand[b][w] = bandOf(b, w, at);
        perWindow[w] = perBand[2][w];
      }
      core.SetFrameScores(perWindow, active, weights, perBand);
      core.SetFrameGravity(9.8f * std::sin(f / 100.0f), 0, 9.8f * std::cos(f / 100.0f));
      u16 target = at;
      if (core.PeakTrackingStep(scoreOf(at), at, &target)) at = target;
    }
    final = at;
    EXPECT_EQ(core.peakTracking, CAFAFE::kPtIdle) << "the track did not end";
  }
};

CAFAFE::sPeakTrackingFlags Bands() {
  CAFAFE::sPeakTrackingFlags f;
  f.useBands = true;
  return f;
}

}  // namespace

// Without bands a track ends on the parabola through the history's best
// sample and its neighbours; each sample keeps the gravity of the frame
// it was taken in, and the track's tilt is the largest angle among them.
TEST(ContrastPeakTracking, TrackEndsOnTheHistorysParabolaWithItsGravity) {
  WindowCurve const c{120, 30};
  CAFAFE core;
  BandTrack t;
  t.Run(core, CAFAFE::sPeakTrackingFlags{}, [&](u32, u32, u16 p) { return c(p); }, c, 70);
  u32 const n = core.hillTrackCount;
  ASSERT_GE(n, 3u);
  EXPECT_EQ(t.final, afcurve::PeakPredict(core.hillScore, core.hillPos, n));
  EXPECT_NEAR(t.final, 120, 6);
  int first = -1, last = -1;
  for (u32 i = 0; i < n; ++i) {
    int const f = int(std::lround(std::asin(core.hillGravity[0][i] / 9.8f) * 100));
    ASSERT_TRUE(f >= 0 && f < int(t.lensAt.size())) << i;
    EXPECT_EQ(t.lensAt[size_t(f)], core.hillPos[i]) << "sample " << i << " has the gravity of frame " << f;
    EXPECT_EQ(core.hillScore[i], c(core.hillPos[i])) << i;
    if (i == 0) first = f;
    last = f;
  }
  float angle = -1;
  core.GetAfMaxScanAngle(&angle);
  EXPECT_NEAR(angle, (last - first) / 100.0f, 1e-3);
}

// With bands and without the adaptive steps the track ends on the
// single-window estimate of the region's band-2 and band-3 histories (here
// peaking at 85 while the score peaks at 100), never on the score's
// parabola; each sample keeps the region's bands and the windows' bands
// at its position. Band curves that give no estimate (all 0: the Gaussian
// is no cap) leave the lens where the search stood.
TEST(ContrastPeakTracking, BandTrackEndsOnTheRegionsBandEstimate) {
  WindowCurve const score{100, 30}, bands{85, 45};
  for (bool const none : {false, true}) {
    SCOPED_TRACE(none);
    auto bandOf = [&](u32 b, u32 w, u16 p) -> u64 { return (b == 2 || b == 3) ? (none ? 0 : bands(p) + w) : b; };
    CAFAFE core;
    BandTrack t;
    t.Run(core, Bands(), bandOf, score, 60);
    u32 const n = core.hillTrackCount;
    ASSERT_GE(n, 3u);
    for (u32 i = 0; i < n; ++i)
      for (u32 b = 0; b < kAFBands; ++b) {
        EXPECT_EQ(core.hillBand.history[b][i], (bandOf(b, 0, core.hillPos[i]) + bandOf(b, 1, core.hillPos[i])) / 2)
            << "sample " << i << " band " << b;
        for (u32 w = 0; w < 2; ++w) EXPECT_EQ(t.Band(b)[i * 16 + w], bandOf(b, w, core.hillPos[i])) << i << " " << b;
      }
    CAFFocusEstimators again;
    u16 const estimate =
        again.tensorSingleWinFocusLensPosPeakTracking(&core.hillBand, core.hillPos, n, core.matrixParams, nullptr, false);
    EXPECT_EQ(core.matrixDebug.estimatorKind, 2u);
    if (none) {
      EXPECT_EQ(estimate, 0);
      EXPECT_EQ(t.final, core.hillPos[n - 1]);
    } else {
      EXPECT_EQ(t.final, estimate);
      EXPECT_NEAR(t.final, 85, 6);
      EXPECT_NE(t.final, afcurve::PeakPredict(core.hillScore, core.hillPos, n));
    }
  }
}

// With the adaptive steps (and with the blur metric until its estimate is
// built) the region's bands 0-3 come first; when they give no estimate
// (window 1, the region's only window, is flat) the windows' bands over
// the history's tables give it (window 0, the primary, peaks at 90).
// Without the tables the lens stays where the search stood, logged once.
TEST(ContrastPeakTracking, WindowsEstimateWhenTheRegionGivesNone) {
  fwtest::HeapOnTestMemory(1 << 20);
  CLogger* logger = fwtest::NewLogCapture();
  WindowCurve const peaked{90, 30};
  auto bandOf = [&](u32, u32 w, u16 p) -> u64 { return w == 0 ? peaked(p) : 5000; };
  CAFAFE core;
  BandTrack t;
  t.Run(core, Bands(), bandOf, peaked, 50, true);
  u32 const n = core.hillTrackCount;
  ASSERT_GE(n, 3u);
  EXPECT_EQ(core.hillBand.history[2][0], 5000u) << "the primary window is not the region's";
  sFilterBankMatrixAFScores s = {};
  for (u32 b = 0; b < kAFBands; ++b) s.band[b] = t.Band(b);
  u8 const weights[16] = {1, 1};
  CAFFocusEstimators again;
  u16 const windows =
      again.tensorFocusLensPosition(&s, 16, weights, 2, core.hillPos, n, core.matrixParams, nullptr, true, false);
  EXPECT_NEAR(windows, 90, 6);
  EXPECT_EQ(core.PtEstimate(true, true, false, false), windows);
  EXPECT_EQ(core.PtEstimate(true, true, false, true), core.ptBest) << "the blur branch, without blur tiles kept";

  CAFAFE bare;
  BandTrack u;
  u.Run(bare, Bands(), bandOf, peaked, 50, true, false);
  fwtest::LogText().clear();
  EXPECT_EQ(bare.PtEstimate(true, true, false, false), bare.ptBest);
  EXPECT_NE(fwtest::LogText().find("the region's bands alone"), std::string::npos) << fwtest::LogText();
  fwtest::LogText().clear();
  bare.PtEstimate(true, true, false, false);
  EXPECT_EQ(fwtest::LogText().find("the region's bands alone"), std::string::npos) << "logged once";
  delete logger;
}

// A slave camera's search list around its partner's estimate.
TEST(ContrastCore, SlaveSearchListAroundTheEstimate) {
  struct Case {
    int p, pu, pl;
    std::vector<u8> want;
  } const cases[] = {
      {100, 100, 100, {84, 100, 116}},
      {100, 200, 0, {4, 20, 36, 52, 68, 84, 100, 116, 132, 148, 164, 180, 196}},
      {250, 255, 200, {191, 207, 223, 239, 255}},  // 239, one step above, ceil(39 / 16) below
      {250, 255, 0, {143, 159, 175, 191, 207, 223, 239, 255}},  // at most six below
      {5, 60, 0, {0, 16, 32, 48, 64}},  // 16, one step below, three above
      {128, 150, 90, {80, 96, 112, 128, 144, 160}},
  };
  for (Case const& k : cases) {
    u8 out[13] = {};
    u32 const n = CAFAFE::SlaveSearchPositions(k.p, k.pu, k.pl, out);
    EXPECT_EQ(std::vector<u8>(out, out + n), k.want) << k.p << " " << k.pu << " " << k.pl;
  }
}

// The frame's weighted score from the windows SetFrameScores took: the
// weighted mean over the active windows, the per-window scores at their
// statistics window in the host's focus section (0 for the others), the
// band-9 scores only with the bands, and the scores-valid word.
TEST(ContrastCoreScore, WeightedScoreAndHostWindowScores) {
  CAFAFE core;
  u64 perWindow[16] = {}, bands[kAFBands][16] = {};
  u8 active[16] = {}, weights[16] = {};
  active[0] = active[2] = active[5] = 1;
  perWindow[0] = 100, perWindow[2] = 400, perWindow[5] = 9999, perWindow[1] = 777;  // window 1 inactive
  weights[0] = 1, weights[2] = 3, weights[5] = 0, weights[1] = 5;
  bands[9][2] = 42;
  core.SetFrameScores(perWindow, active, weights, bands);
  for (bool useBands : {false, true}) {
    SCOPED_TRACE(useBands);
    std::vector<u8> host(0xE44, 0xA5);
    core.ComputeWeightedAFScore(host.data(), nullptr, useBands, nullptr, false, false);
    EXPECT_EQ(core.frameScore, (100u * 1 + 400u * 3) / 4) << "weight 0 and inactive windows count for nothing";
    EXPECT_EQ(core.searchScore, core.frameScore);
    u64 score[16], band9[16];
    std::memcpy(score, host.data() + 0x01C, sizeof score);
    std::memcpy(band9, host.data() + 0xD44, sizeof band9);
    u64 const want[16] = {100, 0, 400, 0, 0, 9999};
    EXPECT_EQ(std::vector<u64>(score, score + 16), std::vector<u64>(want, want + 16));
    EXPECT_EQ(host[0xAA2], 1);
    EXPECT_EQ(host[0xAA3], 0);
    if (useBands) {
      EXPECT_EQ(band9[2], 42u);
      EXPECT_EQ(band9[0], 0u);
    } else {
      EXPECT_EQ(host[0xD44], 0xA5) << "no bands: the band-9 scores are left";
    }
  }
  u8 none[16] = {};
  core.SetFrameScores(perWindow, none, weights, nullptr);
  core.ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
  EXPECT_EQ(core.frameScore, 0u) << "no window: no score";
}

// With the blur metric the search's score is the followed object's mean
// sharpness (metric 0 over its tiles), when the output was taken at the
// frame's lens position; an output of another position makes the frame
// one the search skips; without tiles or a usable mean the contrast score
// stands. Tile j of object o keeps its four metrics at entry 16o + j.
TEST(ContrastCoreScore, BlurMetricOutputGivesTheSearchScore) {
  // Tile j's metric m of object o: 100 m + 10 o + j.
  auto output = [] {
    sBlurMOutput b{};
    for (u32 j = 0; j < kBlurMTiles; ++j)
      for (u32 m = 0; m < kBlurMMetrics; ++m)
        for (u32 o = 0; o < kBlurMObjects; ++o) b.tiles[j][m][o] = float(100 * m + 10 * o + j);
    b.lensPosition = 80;
    return b;
  };
  struct Case {
    char const* name;
    bool useBlur;
    u8 set;
    double count, scale;  // object 0's in the selected set ("object inactive": not active)
    u16 lens;        // the frame's lens position
    float tile0;     // object 0's metric 0 in tile 0 (-1: as made)
    u32 wantTiles;   // object 0's
    double wantMean; // object 0's metric 0 (-1: the contrast score stands)
    bool wantValid;
  } const cases[] = {
      {"three tiles", true, 0, 3, 1, 80, -1, 3, 1.0, true},
      {"count times scale", true, 0, 2.5, 2, 80, -1, 5, 2.0, true},
      {"selected set 2", true, 2, 4, 1, 80, -1, 4, 1.5, true},
      {"above 16 tiles", true, 0, 40, 1, 80, -1, 16, 7.5, true},
      {"another lens position", true, 0, 3, 1, 81, -1, 3, -2, false},
      {"blur metric off", false, 0, 3, 1, 81, -1, 0, -1, true},
      {"object inactive", true, 0, 3, 1, 80, -1, 0, -1, true},
      {"no tiles", true, 0, 0.5, 1, 81, -1, 0, -1, true},
      {"scale not a number", true, 0, 3, NAN, 80, -1, 0, -1, true},
      {"negative sharpness", true, 0, 1, 1, 80, -5, 1, -1, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CAFAFE core;
    u64 perWindow[16] = {500};
    u8 active[16] = {1}, weights[16] = {1};
    core.SetFrameScores(perWindow, active, weights, nullptr);
    sBlurMOutput b = output();
    b.selectedSet = c.set;
    b.sets[c.set].object[0] = {c.count, c.scale};
    b.sets[c.set].active[0] = std::strcmp(c.name, "object inactive") == 0 ? 0 : 1;
    if (c.tile0 != -1) b.tiles[0][0][0] = c.tile0;
    sMetaData meta{};
    meta.focusPosition = c.lens;
    core.SetBlurMStats(&b);
    core.ComputeWeightedAFScore(nullptr, &meta, false, nullptr, false, c.useBlur);
    EXPECT_EQ(core.frameScore, 500u);
    EXPECT_EQ(core.blurFrameValid, c.wantValid);
    if (c.wantMean >= 0) {
      EXPECT_TRUE(core.blurScored);
      EXPECT_EQ(core.searchScore, u64(c.wantMean * CAFAFE::kBlurScoreUnit));
    } else if (c.wantMean == -2) {
      EXPECT_TRUE(core.blurScored);
      EXPECT_EQ(core.searchScore, 0u);
    } else {
      EXPECT_FALSE(core.blurScored);
      EXPECT_EQ(core.searchScore, 500u);
    }
    if (!c.useBlur) continue;
    EXPECT_EQ(core.blurTileCount[0], c.wantTiles);
    if (c.wantTiles > 1 && c.tile0 == -1) {
      EXPECT_DOUBLE_EQ(core.blurTile[3][c.wantTiles - 1], 300.0 + c.wantTiles - 1);
      EXPECT_DOUBLE_EQ(core.blurMean[2][0], 200.0 + (c.wantTiles - 1) / 2.0);
    }
  }
}

// The object focus follows: 2 when its class is present and it is active,
// then 1 when its class is present and it is active; else 0. Object o's
// tiles lie at 16o + j.
TEST(ContrastCoreScore, BlurObjectChoiceFollowsClassesAndActiveObjects) {
  struct Case {
    u16 p1, p2;
    u32 a1, a2;
    u16 want;
  } const cases[] = {
      {0, 0, 1, 1, 0}, {0, 1, 1, 1, 2}, {1, 1, 1, 1, 1}, {1, 1, 0, 1, 2},
      {1, 1, 1, 0, 1}, {0, 1, 1, 0, 0}, {1, 0, 0, 1, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p1 << c.p2 << c.a1 << c.a2);
    CAFAFE core;
    sBlurMOutput b{};
    b.classPresent[1] = c.p1, b.classPresent[2] = c.p2;
    b.sets[0].active[0] = 1, b.sets[0].active[1] = c.a1, b.sets[0].active[2] = c.a2;
    for (u32 o = 0; o < 3; ++o) {
      b.sets[0].object[o] = {2, 1};
      for (u32 j = 0; j < 2; ++j) b.tiles[j][0][o] = float(10 * (o + 1) + j);
    }
    b.lensPosition = 7;
    sMetaData meta{};
    meta.focusPosition = 7;
    core.SetBlurMStats(&b);
    core.ComputeWeightedAFScore(nullptr, &meta, false, nullptr, false, true);
    EXPECT_EQ(core.blurColumn, c.want);
    EXPECT_EQ(core.searchScore, u64((10.0 * (c.want + 1) + 0.5) * CAFAFE::kBlurScoreUnit));
    EXPECT_DOUBLE_EQ(core.blurTile[0][16 * 2 + 1], c.a2 == 1 ? 31.0 : 0.0) << "object 2's second tile";
  }
}

// The score sets by window role. Windows 0-3 score 100, 200, 300, 600 with
// weights 1, 1, 2, 4; band b of window w is 1000 (b + 1) + w. The primary
// window (active, index below 16) leaves the frame's sums and the host's
// per-window scores and makes the primary set; the secondary window's set
// is weighted (so weight 0 leaves it 0), the slave window's plain; band
// sets only with the bands, the frame's bands (the region's) without the
// primary.
TEST(ContrastCoreScore, ScoreSetsFollowTheWindowRoles) {
  struct Case {
    char const* name;
    bool primaryActive;
    u16 primary;
    bool secondaryEnable;
    u16 secondary;
    int slave;
    u64 frame, primarySet, secondarySet, slaveSet;
  } const cases[] = {
      {"no roles", false, 0xFFFF, false, 0xFFFF, -1, 3300 / 8, 0, 0, 0},
      {"primary 3", true, 3, false, 0xFFFF, -1, 900 / 4, 600, 0, 0},
      {"primary 3 not active", false, 3, false, 0xFFFF, -1, 3300 / 8, 0, 0, 0},
      {"primary 16", true, 16, false, 0xFFFF, -1, 3300 / 8, 0, 0, 0},
      {"primary 0, secondary 2", true, 0, true, 2, -1, 3200 / 7, 100, 300, 0},
      {"secondary 2 not enabled", false, 0xFFFF, false, 2, -1, 3300 / 8, 0, 0, 0},
      {"secondary of weight 0", false, 0xFFFF, true, 4, -1, 3300 / 8, 0, 0, 0},
      {"slave 1", false, 0xFFFF, false, 0xFFFF, 1, 3300 / 8, 0, 0, 200},
      {"slave and primary 3", true, 3, false, 0xFFFF, 3, 900 / 4, 600, 0, 600},
  };
  u64 perWindow[16] = {100, 200, 300, 600, 50}, bands[kAFBands][16] = {};
  u8 active[16] = {1, 1, 1, 1, 1}, weights[16] = {1, 1, 2, 4, 0};
  for (u32 b = 0; b < kAFBands; ++b)
    for (u32 w = 0; w < 5; ++w) bands[b][w] = 1000 * (b + 1) + w;
  for (Case const& c : cases) {
    for (bool useBands : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (useBands ? ", bands" : ""));
      CAFAFE core;
      if (c.slave >= 0) core.SetSlaveWindowID(c.slave);
      core.SetWindowRoles(c.primaryActive, c.primary, c.secondaryEnable, c.secondary);
      core.SetFrameScores(perWindow, active, weights, bands);
      std::vector<u8> host(0xE44, 0);
      core.ComputeWeightedAFScore(host.data(), nullptr, useBands, nullptr, false, false);
      EXPECT_EQ(core.frameScore, c.frame);
      EXPECT_EQ(core.primarySet.score, c.primarySet);
      EXPECT_EQ(core.secondarySet.score, c.secondarySet);
      EXPECT_EQ(core.slaveSet.score, c.slaveSet);
      u64 score[16];
      std::memcpy(score, host.data() + 0x01C, sizeof score);
      for (u32 w = 0; w < 4; ++w)
        EXPECT_EQ(score[w], c.primaryActive && c.primary == w ? 0 : perWindow[w]) << "window " << w;
      // The sets' bands: a set's score stands for window w's, whose bands
      // are 1000 (b + 1) + w; unset sets stay 0.
      auto bandOf = [&](u64 s, u32 b) -> u64 {
        for (u32 w = 0; w < 4; ++w)
          if (perWindow[w] == s) return 1000 * (b + 1) + w;
        return 0;
      };
      for (u32 b = 0; b < kAFBands; ++b) {
        EXPECT_EQ(core.primarySet.band[b], useBands ? bandOf(c.primarySet, b) : 0) << b;
        EXPECT_EQ(core.secondarySet.band[b], useBands ? bandOf(c.secondarySet, b) : 0) << b;
        EXPECT_EQ(core.slaveSet.band[b], useBands ? bandOf(c.slaveSet, b) : 0) << b;
      }
      // The region's band 0 without the primary: (sum of weighted bands) / weight.
      u64 sum = 0, weight = 0;
      for (u32 w = 0; w < 5; ++w)
        if (!(c.primaryActive && c.primary == w)) sum += bands[0][w] * weights[w], weight += weights[w];
      EXPECT_EQ(core.trackBandScore[0][0], useBands ? sum / weight : 0) << "the region's band 0";
      EXPECT_EQ(core.trackFrameScore[0], c.frame);
    }
  }
}

// The tracking history: each frame's score (and region bands) at the
// sample the frame becomes, for the scan's first 16 samples; a new search
// clears it. A rising curve keeps the scan going past 16 samples.
TEST(ContrastCoreScore, TrackingHistoryHoldsTheScansFirstSixteenFrames) {
  CAFAFE core;
  u8 list[32];
  for (u32 k = 0; k < 32; ++k) list[k] = u8(8 * k);
  ASSERT_TRUE(core.SetSearchPosition(list, sizeof list));
  u8 active[16] = {1, 1}, weights[16] = {1, 3};
  u16 at = core.OneShotStart(0), target = at;
  std::vector<u64> scores;
  for (int k = 0; k < 24 && (core.oneShot == CAFAFE::kScan || core.oneShot == CAFAFE::kRequested); ++k) {
    u64 perWindow[16] = {1000 + u64(at), 3000 + u64(at)}, bands[kAFBands][16] = {};
    bands[4][0] = 10 * u64(at), bands[4][1] = 30 * u64(at);
    core.SetFrameScores(perWindow, active, weights, bands);
    core.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
    scores.push_back(core.frameScore);
    EXPECT_EQ(core.frameScore, (1000 + 9000 + 4 * u64(at)) / 4);
    if (core.Step(core.frameScore, at, &target)) at = target;
  }
  ASSERT_GT(scores.size(), 17u) << "the scan ended early";
  // The request's frame (scores[0]) is no sample.
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(core.trackFrameScore[i], scores[i + 1]) << i;
    EXPECT_EQ(core.trackBandScore[4][i], (10 * u64(core.scanPos[i]) + 90 * u64(core.scanPos[i])) / 4) << i;
  }
  core.OneShotStart(0);
  EXPECT_EQ(core.trackFrameScore[3], 0u) << "a new search starts a new history";
  core.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
  ASSERT_NE(core.trackBandScore[4][0], 0u);
  core.PeakTrackingStart(100, 0, 0);
  EXPECT_EQ(core.trackBandScore[4][0], 0u) << "and so does a track";
}

// The debug record's score parts: the weighted score writes the frame's
// band scores by window (the primary's 0) and its window measures, nothing
// else; the core part
// then carries the primary, slave and secondary sets (score, ten bands)
// and the tracking band history.
TEST(ContrastCoreScore, DebugRecordHoldsTheFrameBandsAndScoreSets) {
  CAFAFE core;
  u64 perWindow[16] = {100, 200, 300}, bands[kAFBands][16] = {};
  u8 active[16] = {1, 1, 1}, weights[16] = {1, 1, 1};
  for (u32 b = 0; b < kAFBands; ++b)
    for (u32 w = 0; w < 3; ++w) bands[b][w] = 1000 * (b + 1) + w;
  core.SetSlaveWindowID(1);
  core.SetWindowRoles(true, 2, true, 0);
  core.SetFrameScores(perWindow, active, weights, bands);
  std::vector<u8> rec(CAFAFE::kCbafCoreDumpEnd, 0xA5);
  core.ComputeWeightedAFScore(nullptr, nullptr, true, rec.data(), false, false);
  auto at = [&](u32 off) {
    u64 v;
    std::memcpy(&v, rec.data() + off, 8);
    return v;
  };
  u32 const from = CAFAFE::kCbafFrameBands, to = from + kAFBands * 16 * 8;
  for (u32 i = 0; i < CAFAFE::kCbafBayerCoeff; ++i)
    if (i < from || i >= to) {
      ASSERT_EQ(rec[i], 0xA5) << "byte " << i << " outside the frame bands";
    }
  for (u32 b = 0; b < kAFBands; ++b)
    for (u32 w = 0; w < 16; ++w)
      EXPECT_EQ(at(from + 8 * (16 * b + w)), w < 2 ? bands[b][w] : 0) << b << " " << w;
  core.GetNewStatsScanHistoryMetaData(rec.data(), u32(rec.size()));
  struct {
    char const* name;
    u32 window;
  } const sets[3] = {{"primary", 2}, {"slave", 1}, {"secondary", 0}};
  for (u32 k = 0; k < 3; ++k) {
    u32 const base = CAFAFE::kCbafScoreSets + k * 88;
    EXPECT_EQ(at(base), perWindow[sets[k].window]) << sets[k].name;
    for (u32 b = 0; b < kAFBands; ++b) EXPECT_EQ(at(base + 8 + 8 * b), bands[b][sets[k].window]) << sets[k].name << b;
  }
  for (u32 b = 0; b < kAFBands; ++b) {
    EXPECT_EQ(at(CAFAFE::kCbafTrackBands + 8 * 16 * b), (bands[b][0] + bands[b][1]) / 2) << "band " << b;
    EXPECT_EQ(at(CAFAFE::kCbafTrackBands + 8 * (16 * b + 1)), 0u);
  }
}

// The windows' brightness measures from their channel sums, on one window
// of area 1024 (64 x 64 quarter pixels): percentages of the area (100
// without counts), means (sum / area), and the weight terms from the
// channels' mean-to-deviation ratios 10, 20, 5, 10 (r0 = 0.5, r1 = 0.25,
// r2 = 0.5): W1 = W2 = 1 / 1.3125. A channel 0 without spread makes its
// ratio infinite, W1 0 and r0^2 W1 not a number; an inactive window
// keeps zeros. The debug record takes them at kCbafWindowMeasures.
TEST(ContrastCoreScore, WindowMeasuresFromTheChannelSums) {
  u32 const a = 1024;
  double const mean[5] = {100, 200, 100, 50, 80}, sd[5] = {10, 10, 20, 5, 1};
  auto window = [&](bool sums, bool squares, bool counts, double sd0) {
    CAFAFE::sAFWindowSums x{};
    x.area = a, x.sums = sums, x.squares = squares, x.counts = counts;
    for (u32 k = 0; k < 5; ++k) {
      double const d = k == 0 ? sd0 : sd[k];
      x.sum[k] = u64(mean[k] * a), x.square[k] = u64((mean[k] * mean[k] + d * d) * a);
    }
    u32 const counts6[6] = {1024, 512, 0, 2048, 983, 10};
    for (u32 k = 0; k < 6; ++k) x.count[k] = counts6[k];
    return x;
  };
  double const w = 1 / 1.3125;
  double const terms[6] = {w, 0.25 * w, 0.0625 * w, w, 0.25 * w, 0.0625 * w};
  float const pct[6] = {100, 50, 0, 200, float(98300.0 / 1024), float(1000.0 / 1024)};
  struct Case {
    char const* name;
    bool sums, squares, counts, active;
    double sd0;
  } const cases[] = {
      {"nothing", false, false, false, true, 10}, {"counts", false, false, true, true, 10},
      {"sums", true, false, false, true, 10},     {"all", true, true, true, true, 10},
      {"no spread", true, true, false, true, 0},  {"inactive", true, true, true, false, 10},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CAFAFE core;
    core.windowSums[5] = window(c.sums, c.squares, c.counts, c.sd0);
    core.windowSumsValid = true;
    u64 perWindow[16] = {};
    u8 active[16] = {}, weights[16] = {};
    active[5] = c.active ? 1 : 0;
    core.SetFrameScores(perWindow, active, weights, nullptr);
    std::vector<u8> rec(CAFAFE::kCbafCoreDumpEnd, 0);
    core.ComputeWeightedAFScore(nullptr, nullptr, false, rec.data(), false, false);
    for (u32 k = 0; k < 6; ++k) {
      float const want = !c.active ? 0 : c.counts ? pct[k] : 100;
      EXPECT_NEAR(core.countPercent[k][5], want, 1e-3) << "percentage " << k;
    }
    for (u32 k = 0; k < 5; ++k) EXPECT_EQ(core.channelMean[k][5], c.active && c.sums ? mean[k] : 0) << "mean " << k;
    for (u32 k = 0; k < 6; ++k) {
      float const t = core.weightTerm[k][5];
      if (c.sd0 == 0) {
        EXPECT_EQ(std::isfinite(t), k != 1) << "term " << k << " " << t;
      } else {
        EXPECT_NEAR(t, c.active && c.squares ? terms[k] : 0, 1e-5) << "term " << k;
      }
    }
    float in[17][16];
    std::memcpy(in, rec.data() + CAFAFE::kCbafWindowMeasures, sizeof in);
    EXPECT_EQ(std::memcmp(in[0], core.weightTerm, sizeof core.weightTerm), 0);
    EXPECT_EQ(std::memcmp(in[6], core.channelMean, sizeof core.channelMean), 0);
    EXPECT_EQ(std::memcmp(in[11], core.countPercent, sizeof core.countPercent), 0);
  }
}

// A tuning whose AF statistics configuration the test holds (Bayer weights
// 77, 150, 29 at words 10-12), recording the weights written back.
struct BayerTuning : CSensorTuningParam {
  i16 table[kAfStatsWords] = {};
  int writes = 0;
  BayerTuning() { table[10] = 77, table[11] = 150, table[12] = 29; }
  i16* GetAfStatsConfig() override { return table; }
  void SetAfStatsConfigBayer2YCoeff(i16 a, i16 b, i16 c) override {
    writes++;
    table[10] = a, table[11] = b, table[12] = c;
  }
};

// The Bayer-to-luminance estimate over the windows whose weight terms are
// all usable: channel ratios 10, 20, 5, 10 give W1 = W2 = 1 / 1.3125, so
// c = 16384 x (1, 0.25, 0.0625) / 1.3125, rounded: 12483, 3121, 780. A
// window with a channel of no spread is left out; with none left the
// tuning's defaults are written back; without the bands nothing is.
TEST(ContrastCoreScore, BayerWeightsFromTheUsableWindows) {
  auto window = [](double sd0) {
    CAFAFE::sAFWindowSums x{};
    double const mean[5] = {100, 200, 100, 50, 80}, sd[5] = {sd0, 10, 20, 5, 1};
    x.area = 1024, x.sums = x.squares = true;
    for (u32 k = 0; k < 5; ++k) x.sum[k] = u64(mean[k] * 1024), x.square[k] = u64((mean[k] * mean[k] + sd[k] * sd[k]) * 1024);
    return x;
  };
  struct Case {
    char const* name;
    bool good, flat, bands, tuned;
    u16 want[3];
    int writes;
  } const cases[] = {
      {"one good window", true, false, true, true, {12483, 3121, 780}, 1},
      {"and one without spread", true, true, true, true, {12483, 3121, 780}, 1},
      {"none usable: defaults", false, true, true, true, {77, 150, 29}, 1},
      {"no bands", true, false, false, true, {0, 0, 0}, 0},
      {"no tuning", true, false, true, false, {12483, 3121, 780}, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    BayerTuning t;
    CAFAFE core;
    u8 active[16] = {}, weights[16] = {};
    u64 perWindow[16] = {};
    if (c.good) core.windowSums[2] = window(10), active[2] = 1;
    if (c.flat) core.windowSums[7] = window(0), active[7] = 1;
    core.windowSumsValid = true;
    if (c.tuned) core.SetTuning(&t);
    core.SetFrameScores(perWindow, active, weights, nullptr);
    std::vector<u8> rec(CAFAFE::kCbafCoreDumpEnd, 0);
    core.ComputeWeightedAFScore(nullptr, nullptr, c.bands, rec.data(), false, false);
    u32 coeff[3];
    std::memcpy(coeff, rec.data() + CAFAFE::kCbafBayerCoeff, sizeof coeff);
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_EQ(core.bayerCoeff[k], c.want[k]) << k;
      EXPECT_EQ(coeff[k], c.want[k]) << "the debug record's " << k;
    }
    EXPECT_EQ(t.writes, c.writes);
    EXPECT_EQ(u16(t.table[10]), c.writes != 0 ? c.want[0] : 77) << "the tuning's weight";
  }
}

// The set a one-shot steps on. Window 0 is sharp at 60, window 1 (the
// heaviest, so the frame's) at 190, window 2 at 130; each window's band b
// is (b + 1) x its score. The search ends on the slave window's set when
// one is set, else on the primary window's while phase detection has a
// state, else on the secondary window's, else on the frame's; the scan's
// region bands are the chosen set's. The end is the reference a track
// returns to, with the frame's score (the slave set's with a slave).
TEST(ContrastCoreScore, OneShotStepsOnTheChosenScoreSet) {
  struct Case {
    char const* name;
    bool primaryActive;
    u16 primary;
    u32 pdaf;
    bool secondaryEnable;
    u16 secondary;
    int slave;
    int want;
  } const cases[] = {
      {"no roles", false, 0xFFFF, 0, false, 0xFFFF, -1, 190},
      {"primary 0, no phase detection", true, 0, 0, false, 0xFFFF, -1, 190},
      {"primary 0, phase detection", true, 0, 2, false, 0xFFFF, -1, 60},
      {"primary 0 not active, phase detection", false, 0, 2, false, 0xFFFF, -1, 190},
      {"secondary 2", false, 0xFFFF, 0, true, 2, -1, 130},
      {"primary 0 over secondary 2", true, 0, 1, true, 2, -1, 60},
      {"secondary 2, primary without phase detection", true, 0, 0, true, 2, -1, 130},
      {"slave 2 over primary 0", true, 0, 2, false, 0xFFFF, 2, 130},
      {"slave 0", false, 0xFFFF, 0, true, 2, 0, 60},
  };
  int const sharpAt[3] = {60, 190, 130};
  u8 active[16] = {1, 1, 1}, weights[16] = {1, 8, 1};
  std::vector<sFilterBankScanPosAFScores> region(1);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CAFAFE core;
    core.AttachScanTables(nullptr, nullptr, region.data());
    if (c.slave >= 0) core.SetSlaveWindowID(c.slave);
    core.pdaf = c.pdaf;
    u16 at = core.OneShotStart(120), target = at;
    u64 frameAtEnd = 0, setAtEnd = 0;
    int frames = 0;
    for (; frames < 80 && core.oneShot != CAFAFE::kDone; ++frames) {
      u64 perWindow[16] = {}, bands[kAFBands][16] = {};
      for (u32 w = 0; w < 3; ++w) {
        int const d = int(at) - sharpAt[w];
        perWindow[w] = 1000 + 100000 / (1 + u64(d * d) / 64);
        for (u32 b = 0; b < kAFBands; ++b) bands[b][w] = (b + 1) * perWindow[w];
      }
      core.SetWindowRoles(c.primaryActive, c.primary, c.secondaryEnable, c.secondary);
      core.SetFrameScores(perWindow, active, weights, bands);
      core.ComputeWeightedAFScore(nullptr, nullptr, true, nullptr, false, false);
      CAFAFE::sAFScoreSet const* set = core.OneShotScoreSet();
      ASSERT_EQ(core.oneShotScore, set != nullptr ? set->score : core.frameScore);
      frameAtEnd = core.frameScore, setAtEnd = core.slaveSet.score;
      if (core.Step(core.oneShotScore, at, &target)) at = target;
    }
    std::printf("[ figure ] %s: ended at %u after %d frames, %u samples\n", c.name, unsigned(at), frames,
                unsigned(core.scanCount));
    ASSERT_EQ(core.oneShot, CAFAFE::kDone);
    EXPECT_NEAR(at, c.want, 6);
    EXPECT_EQ(core.positionScorePos, at) << "the reference is the end";
    EXPECT_EQ(core.positionScore, c.slave >= 0 ? setAtEnd : frameAtEnd);
    // The region's bands of every sample are the chosen set's: band 3 is
    // 4 x the sample's score (to the weighted means' truncation).
    for (u32 i = 0; i < core.scanCount; ++i)
      ASSERT_NEAR(double(region[0].bandScore[3][i]), 4.0 * double(core.scanScore[i]), 4) << i;
  }
}

// The restart kinds: with both search flags a new jitter once the attempt
// count reaches the restart limit (5 here) or the blur metric scores, else
// the scan at once; without both, the jitter only with the blur metric.
TEST(ContrastCoreRestart, KindFollowsTheFlagsAndTheAttemptCount) {
  struct {
    bool adaptive, jitterStart, blur;
    u16 attempt;
    u8 kind;
  } const cases[] = {
      {true, true, false, 4, CAFAFE::kRestartScan},    {true, true, false, 5, CAFAFE::kRestartJitter},
      {true, true, false, 9, CAFAFE::kRestartJitter},  {true, true, true, 0, CAFAFE::kRestartJitter},
      {true, false, false, 9, CAFAFE::kRestartScan},   {false, true, false, 9, CAFAFE::kRestartScan},
      {false, false, true, 0, CAFAFE::kRestartJitter}, {false, false, false, 0, CAFAFE::kRestartScan},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CAFAFE::RestartKind(c.adaptive, c.jitterStart, c.blur, c.attempt, 5), c.kind)
        << c.adaptive << c.jitterStart << c.blur << " attempt " << c.attempt;
}

// The scan kind puts the estimators' percentile and hold value back to 75
// and scans at once; the jitter kind leaves them, keeps the old scan's
// first position and runs the jitter. Either way the record starts empty,
// face-assisted.
TEST(ContrastCoreRestart, KindsSetTheirWords) {
  for (bool jitter : {false, true}) {
    CAFAFE core;
    u16 at = core.OneShotStart(0), target = at;
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(core.Step(1000 + k, at, &target));
      at = target;
    }
    core.matrixParams.matrixModeConfig[0] = 50;
    core.matrixParams.tensorHoldValue = 40;
    u16 const first = core.scanPos[0];
    core.RestartSingleAF(true, false, true, true, jitter, 0, at);
    EXPECT_EQ(core.restartKind, jitter ? CAFAFE::kRestartJitter : CAFAFE::kRestartScan);
    EXPECT_EQ(core.matrixParams.matrixModeConfig[0], jitter ? 50 : 75);
    EXPECT_EQ(core.matrixParams.tensorHoldValue, jitter ? 40 : 75);
    if (jitter) {
      EXPECT_EQ(core.jitterRestartPosition, first);
    }
    EXPECT_EQ(core.oneShot, jitter ? CAFAFE::kJitter : CAFAFE::kScan);
    EXPECT_EQ(core.scanCount, 0u);
    EXPECT_EQ(core.lastValidIndex, -1);
    EXPECT_EQ(core.estimators.faceAssisted, 1);
  }
}

// A face-assisted search whose secondary window appears mid-scan starts
// again from the lens, once: a second change leaves it running, and it
// still ends on the curve's peak. A new request takes the words afresh and
// clears the mark; a search that is not face-assisted never restarts.
TEST(ContrastCoreRestart, SecondaryWindowChangeRestartsOncePerRequest) {
  Curve const curve{150, 40, 0};
  CAFAFE core;
  core.SetWindowRoles(false, 0xFFFF, false, 0xFFFF, 0);
  u16 at = core.OneShotStart(0, true), target = at;
  auto step = [&] {
    if (core.Step(curve(at), at, &target)) at = target;
  };
  step();  // the request's frame saves the words
  u16 const none[5] = {0xFFFF, 0, 0, 0xFFFF, 0};
  EXPECT_EQ(std::memcmp(core.savedSecondaryWindow, none, sizeof none), 0);
  EXPECT_EQ(core.singleShotRestartMark, 0);
  for (int k = 0; k < 3; ++k) step();
  EXPECT_FALSE(core.SecondaryWindowRestart(at, false, false, false, false, 0)) << "the words are unchanged";
  ASSERT_GT(core.scanCount, 2u);
  core.SetWindowRoles(false, 0xFFFF, true, 3, 0x00400030);
  u16 const restartAt = at;
  ASSERT_TRUE(core.SecondaryWindowRestart(at, false, false, false, false, 0));
  u16 const face[5] = {3, 1, 0x0030, 0xFFFF, 0};
  EXPECT_EQ(std::memcmp(core.savedSecondaryWindow, face, sizeof face), 0);
  EXPECT_EQ(core.singleShotRestartMark, 1);
  EXPECT_EQ(core.scanCount, 0u);
  step();
  EXPECT_EQ(at, 0) << "the new scan starts again from the list's first position";
  EXPECT_NE(restartAt, 0);
  core.SetWindowRoles(false, 0xFFFF, true, 5, 0x00400030);
  EXPECT_FALSE(core.SecondaryWindowRestart(at, false, false, false, false, 0)) << "the mark holds";
  for (int k = 0; k < 60 && core.oneShot != CAFAFE::kDone; ++k) step();
  ASSERT_EQ(core.oneShot, CAFAFE::kDone);
  EXPECT_NEAR(at, 150, 6);
  EXPECT_FALSE(core.SecondaryWindowRestart(at, false, false, false, false, 0)) << "a search done";

  at = core.OneShotStart(at, true);
  step();
  EXPECT_EQ(core.singleShotRestartMark, 0);
  u16 const now[5] = {5, 1, 0x0030, 0xFFFF, 0};
  EXPECT_EQ(std::memcmp(core.savedSecondaryWindow, now, sizeof now), 0);
  core.SetWindowRoles(false, 0xFFFF, true, 5, 0x00400020);
  EXPECT_TRUE(core.SecondaryWindowRestart(at, false, false, false, false, 0)) << "the size word's change";

  core.OneShotStart(at, false);
  step();
  core.SetWindowRoles(false, 0xFFFF, false, 0xFFFF, 0);
  EXPECT_FALSE(core.SecondaryWindowRestart(at, false, false, false, false, 0)) << "not face-assisted";
  EXPECT_EQ(core.singleShotRestartMark, 0);
}
