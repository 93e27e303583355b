// The infrared AE core's face metering, next exposure and frame length as
// pure functions, and its closed loop against a linear sensor in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIRCore.h"

namespace {

const sCAEIRGeometry kWindow{0, 0, 1024, 1024};  // 64 statistics pixels a tile

struct Tiles {
  u32 v[16][32] = {};
  explicit Tiles(u32 fill = 0) {
    for (auto& row : v)
      for (u32& t : row) t = fill;
  }
};

TEST(IrAEMetering, FaceAverageIsAreaWeightedOverTheTiles) {
  Tiles t(10);
  t.v[3][4] = 200;
  t.v[3][5] = 100;
  t.v[4][4] = 50;
  struct Case {
    sCIspFDRect face;
    sCAEIRGeometry window;
    u32 expected;
  } cases[] = {
      {{4 * 64, 3 * 64, 64, 64}, kWindow, 200},                     // exactly one tile
      {{4 * 64 + 32, 3 * 64, 64, 64}, kWindow, 150},                // half of two tiles
      {{4 * 64, 3 * 64 + 32, 64, 64}, kWindow, 125},                // half of two rows
      {{4 * 64 + 100, 3 * 64, 64, 64}, {100, 0, 1024, 1024}, 200},  // window origin is subtracted
      {{-500, 3 * 64, 564, 64}, kWindow, 10},            // clipped on the left
      {{4 * 64, 3 * 64, 64, 64}, {0, 0, 0, 1024}, 0},               // zero window width
      {{4 * 64, 3 * 64, 64, 64}, {0, 0, 1024, 0}, 0},               // zero window height
      {{2000, 2000, 64, 64}, kWindow, 0},                           // beyond the grid
      {{4 * 64, 3 * 64, 0, 64}, kWindow, 0},                        // empty face
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.face.x << "," << c.face.y << " " << c.face.width << "x" << c.face.height);
    EXPECT_EQ(IrCalculateFaceAverage(t.v, c.face, c.window), c.expected);
  }
  // Bright tiles do not overflow the weighted sum.
  Tiles bright(0xFFFFFFF0u);
  EXPECT_EQ(IrCalculateFaceAverage(bright.v, {0, 0, 1024, 1024}, kWindow), 0xFFFFFFF0u);
}

TEST(IrAEMetering, FrameMetersTheFirstFaceOrTheSceneAndFindsThe90PercentBin) {
  Tiles t(40);
  t.v[0][0] = 90;
  sCIspFDRect faces[2] = {{0, 0, 64, 64}, {128, 128, 64, 64}};
  sIrMeterResult r = IrMeterFrame(t.v, nullptr, faces, 2, kWindow, 33);
  EXPECT_EQ(r.faceBrightness, 90);
  EXPECT_EQ(r.meteredBrightness, 90u);
  EXPECT_EQ(r.histogram90Bin, -1);  // no histogram block
  r = IrMeterFrame(t.v, nullptr, faces, 0, kWindow, 33);
  EXPECT_EQ(r.faceBrightness, -1);
  EXPECT_EQ(r.meteredBrightness, 33u);

  struct Case {
    std::vector<std::pair<u32, u32>> bins;  // bin, count
    i32 expected;
  } cases[] = {
      {{{10, 100}}, 10},
      {{{0, 89}, {200, 11}}, 200},       // 89 % below: the 90 % point is in the last bin
      {{{0, 90}, {200, 10}}, 0},         // exactly 90 % in bin 0
      {{{5, 3}, {7, 3}, {9, 4}}, 9},     // 9 of 10 reached in bin 9 (truncated 90 %)
      {{}, -1},                          // empty
      {{{255, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu}}, 255},  // counts that overflow 32 bits
  };
  for (const Case& c : cases) {
    u32 hist[256] = {};
    for (auto [b, n] : c.bins) hist[b] = n;
    EXPECT_EQ(IrHistogram90Bin(hist), c.expected);
  }
}

TEST(IrAEMetering, FaceIsScaledToStatisticsCoordinates) {
  sCIspFDRect r = IrScaleFaceRect({-20, 300, 400, 200}, 0x8000, 0x4000);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 75);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 50);
}

sIrExposureLimits Limits() { return {16666, 33000, 20000, kIrAEDefaultMinExposureUs, 16 * 256}; }

sIrAEState State(u32 mode, u32 kind, u32 exposure, u16 gain, u32 metered) {
  sIrAEState s;
  memset(&s, 0, sizeof s);
  s.aeMode = mode;
  s.illuminatorKind = kind;
  s.currentExposure = exposure;
  s.currentGain = gain;
  s.target = kIrAETarget;
  s.meteredBrightness = metered;
  s.projectorLevel = s.floodLevel = kIrAELevelDefault;
  return s;
}

TEST(IrAENextSettings, ModesAndIlluminatorKinds) {
  struct Case {
    const char* what;
    u32 mode, kind, exposure;
    u16 gain;
    u32 metered;
    u32 minExposure;
    u32 nextExposure;
    u16 nextGain, level;
  } cases[] = {
      {"flood-lit: reaches the target", 0, 3, 4000, 256, 24, 1800, 8000, 256, 255},
      {"flood-lit: beyond L2 the gain takes the rest", 0, 3, 10000, 256, 12, 1800, 16666, 614, 255},
      {"flood-lit: gain capped", 0, 3, 16666, 2048, 1, 1800, 16666, 4096, 255},
      {"ambient: reaches the target, unlit", 0, 0, 4000, 256, 96, 1800, 2000, 256, 0},
      {"ambient: saturates at L2 and lights", 0, 0, 16000, 256, 1, 1800, 16666, 256, 255},
      {"mode 2 flood-lit keeps the product", 2, 3, 5000, 256, 10, 1800, 5000, 256, 0},
      {"mode 2 flood-lit at L2 keeps the product in gain", 2, 3, 16666, 512, 10, 1800, 16666, 512, 0},
      {"mode 2 ambient meters", 2, 0, 5000, 256, 24, 1800, 10000, 256, 0},
      {"mode 3 ambient holds, projector level", 3, 0, 5000, 256, 10, 1800, 5000, 256, 255},
      {"mode 5 ambient meters unlit", 5, 0, 5000, 256, 24, 1800, 10000, 256, 0},
      {"minimum 3000 lifts a short exposure", 5, 3, 4000, 256, 96, 3000, 3000, 256, 255},
      {"minimum gives way to the limit", 5, 3, 4000, 256, 96, 30000, 16666, 256, 255},
      {"zero exposure recovers at the minimum", 0, 0, 0, 256, 0, 1800, 1800, 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sIrExposureLimits lim = Limits();
    lim.minExposure = c.minExposure;
    sIrAEState s = State(c.mode, c.kind, c.exposure, c.gain, c.metered);
    IrCalculateNextSettings(s, lim);
    EXPECT_EQ(s.next.exposure, c.nextExposure);
    EXPECT_EQ(s.next.analogGain, c.nextGain);
    EXPECT_EQ(s.next.digitalGain, 256);
    EXPECT_EQ(s.illuminatorLevel, c.level);
    EXPECT_EQ(s.frameCounter, 1u);
  }
}

TEST(IrAENextSettings, SecondarySettingProbeFlagsAndSaturationMemory) {
  sIrAEState s = State(4, 3, 4000, 256, 24);
  IrCalculateNextSettings(s, Limits());
  EXPECT_TRUE(s.secondaryValid);
  EXPECT_EQ(s.secondary.exposure, 8000u);
  EXPECT_EQ(s.next.exposure, 4000u);  // the main setting holds
  s.aeMode = 0;
  IrCalculateNextSettings(s, Limits());
  EXPECT_FALSE(s.secondaryValid);

  s = State(6, 0, 4000, 256, 24);
  IrCalculateNextSettings(s, Limits());
  EXPECT_TRUE(s.probePending);
  EXPECT_FALSE(s.probeByte);
  s = State(7, 0, 4000, 256, 24);
  IrCalculateNextSettings(s, Limits());
  EXPECT_TRUE(s.probePending && s.probeByte);
  s = State(7, 3, 4000, 256, 24);
  IrCalculateNextSettings(s, Limits());
  EXPECT_FALSE(s.probePending);

  // An ambient saturation lights the next frames flood-lit: a short wanted
  // exposure is still met there until the frame counter passes it.
  s = State(0, 0, 16000, 256, 1);
  s.frameCounter = 7;
  IrCalculateNextSettings(s, Limits());
  EXPECT_EQ(s.saturationFrame, 7u);
  s.illuminatorKind = 3;
  s.currentExposure = 2000;
  s.meteredBrightness = 96;
  s.frameCounter = 7;
  IrCalculateNextSettings(s, Limits());
  EXPECT_EQ(s.next.exposure, 1800u);
  EXPECT_EQ(s.illuminatorLevel, 255);
  IrCalculateNextSettings(s, Limits());
  EXPECT_EQ(s.illuminatorLevel, 0);
}

// A flood-lit face over a darker background, seen by a sensor whose tile
// brightness is its mean reflectance x exposure x gain, clipped; a response
// below 1 compresses it, so one step no longer lands on the target.
struct Scene {
  const char* name;
  double face, background;  // brightness a µs at unity gain
  sCIspFDRect rect;         // statistics pixels of the 1024 x 1024 window
  u32 kind;                 // sensor illuminator kind
  double response = 1.0;
};

void Render(const Scene& sc, u32 exposure, u16 gain, Tiles& t) {
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) {
      double x0 = c * 64.0, y0 = r * 64.0;
      double ox = std::max(0.0, std::min<double>(x0 + 64, sc.rect.x + sc.rect.width) - std::max<double>(x0, sc.rect.x));
      double oy = std::max(0.0, std::min<double>(y0 + 64, sc.rect.y + sc.rect.height) - std::max<double>(y0, sc.rect.y));
      double f = ox * oy / (64.0 * 64.0);
      double v = (f * sc.face + (1 - f) * sc.background) * exposure * gain / 256.0;
      v = 255.0 * std::pow(std::min(v, 255.0) / 255.0, sc.response);
      t.v[r][c] = u32(std::lround(v));
    }
}

TEST(IrAELoop, FaceReachesTheTargetFromTwoEvUnderAndOver) {
  const Scene scenes[] = {
      {"near face", 0.012, 0.003, {300, 260, 350, 420}, 3},
      {"far face needs gain", 0.0018, 0.0004, {610, 170, 150, 180}, 3},
      {"bright background", 0.02, 0.03, {100, 500, 260, 300}, 3},
      {"ambient-lit face", 0.009, 0.002, {420, 330, 290, 310}, 0},
      {"compressive sensor", 0.004, 0.0015, {200, 640, 330, 280}, 3, 0.6},
  };
  for (const Scene& sc : scenes) {
    for (int ev : {-2, 2}) {
      SCOPED_TRACE(::testing::Message() << sc.name << " from " << ev << " EV");
      sIrExposureLimits lim = Limits();
      // Exposure-gain product that puts the face's own tiles at the target.
      const double target = kIrAETarget;
      double wanted = 255.0 * std::pow(target / 255.0, 1.0 / sc.response) / sc.face * std::pow(2.0, ev);
      u32 exposure = u32(std::min(wanted, double(lim.maxExposureL0)));
      u16 gain = u16(std::lround(256.0 * wanted / exposure));
      sIrAEState s = State(0, sc.kind, exposure, gain, 0);
      Tiles t;
      int converged = -1;
      double worst = 0;
      for (int frame = 0; frame < 20; ++frame) {
        Render(sc, s.currentExposure, s.currentGain, t);
        s.meteredBrightness = IrMeterFrame(t.v, nullptr, &sc.rect, 1, kWindow, 0).meteredBrightness;
        double err = std::fabs(s.meteredBrightness - target) / target;
        if (frame == 0) {
          EXPECT_GT(err, 0.5);
        }
        if (converged < 0 && err <= 0.1) converged = frame;
        if (converged >= 0) worst = std::max(worst, err);
        IrCalculateNextSettings(s, lim);
        s.currentExposure = s.next.exposure;
        s.currentGain = s.next.analogGain;
      }
      printf("IR AE %-22s %+d EV: frames to converge %d, error after %.1f %%, exposure %u us gain 0x%x\n", sc.name,
             ev, converged, worst * 100, s.currentExposure, s.currentGain);
      EXPECT_GE(converged, 0);
      EXPECT_LE(converged, 10);
      EXPECT_LE(worst, 0.1);
    }
  }
}

TEST(IrAEFrameLength, LitFramesKeepTheDarkTime) {
  // 24 MHz, 480 ticks a line: 20 µs a line, 1000 lines = 20000 µs.
  const sIrFrameTiming t{24000000, 480, 1000, 3000};
  struct Case {
    u32 next;
    bool keepDark;
    u32 lines;
  } cases[] = {
      {10000, true, 1000 + 325 + 1},   // 10000 µs unexposed: 6500 µs added, plus a line
      {3000, true, 1000},              // 17000 µs unexposed
      {30000, true, 1500 + 825 + 1},   // the whole frame exposed: the dark time added
      {10000, false, 1000},            // frames away from a lit one are not lengthened
      {30000, false, 1500},            // long enough for the exposure
      {90000, false, 3000},            // at most the longest frame
      {90000, true, 4500 + 825 + 1},   // beyond the longest frame: the exposure and the dark time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.next << " keep " << c.keepDark);
    EXPECT_EQ(IrFrameLines(t, c.next, c.keepDark), c.lines);
  }
  for (u32 next : {0u, 1800u, 5000u, 16666u, 40000u, 60000u}) {
    u32 const lines = IrFrameLines(t, next, true), plain = IrFrameLines(t, next, false);
    i64 const dark = i64(IrTicksToUs(t.clockHz, lines * t.lineWidth)) - next;
    EXPECT_GE(dark, i64(kIrAEDarkTimeUs)) << next;
    // Lengthened by no more than the lines the dark time needs.
    if (lines > plain) {
      EXPECT_LT(dark, i64(kIrAEDarkTimeUs) + 2 * 20) << next;
    }
  }
  // Zero clock or line width divide to 0; very long frames keep to 16 bits.
  EXPECT_EQ(IrFrameLines({24000000, 0, 1000, 3000}, 10000, true), 0u);
  EXPECT_EQ(IrFrameLines({0, 480, 1000, 3000}, 10000, true), 1000u + 1);
  EXPECT_EQ(IrFrameLines({24000000, 1, 1000, 0xFFFFFFFFu}, 10000000, true), 0xFFFFu);
}

TEST(IrAEClock, ConversionsRoundAndRefuseZero) {
  EXPECT_EQ(IrUsToTicks(24000000, 2940), 70560u);
  EXPECT_EQ(IrTicksToUs(24000000, 70560), 2940u);
  EXPECT_EQ(IrTicksToUs(24000000, 13), 1u);  // 0.54 µs rounds up
  EXPECT_EQ(IrUsToTicks(0, 2940), 0u);
  EXPECT_EQ(IrTicksToUs(0, 2940), 0u);
  EXPECT_EQ(IrVsizeToFrameRate(24000000, 480, 1000), (24000000ull << 8) / 480000u);
  EXPECT_EQ(IrVsizeToFrameRate(24000000, 480, 0), (24000000ull << 8) / 480u);
  EXPECT_EQ(IrVsizeToFrameRate(24000000, 0, 1000), 0u);
}

TEST(IrAEClock, ExposureRangesAndSensitivityRefuseZeroTicksAndClocks) {
  // 46.7 MHz, 2348 ticks a line, 1632 lines.
  const sIrFrameTiming t{46700000, 2348, 1632, 3264};
  sIrExposureRanges r = IrExposureRanges(t, 778322, 3832093, 157, 0);
  EXPECT_EQ(r.maxExposureL0, 16666u);
  EXPECT_NEAR(r.sensitivityProduct, 3832093.0 * 16666 / 778322, 1.0);
  EXPECT_EQ(r.minExposure, 3u);  // 157 ticks
  EXPECT_EQ(r.frameRate, u32((46700000ull << 8) / (2348ull * 1632)));
  EXPECT_EQ(r.minFrameRate, u32((46700000ull << 8) / (2348ull * 3264)));
  EXPECT_EQ(r.probeTicks, 137298u);
  EXPECT_EQ(IrExposureRanges(t, 778322, 3832093, 157, 3000).minExposure, 3000u);  // the property wins

  r = IrExposureRanges({0, 0, 0, 0}, 0, 3832093, 157, 0);
  EXPECT_EQ(r.maxExposureL0, 0u);
  EXPECT_EQ(r.sensitivityProduct, 0.0f);
  EXPECT_EQ(r.frameRate, 0u);
  EXPECT_EQ(r.probeTicks, 0u);
  EXPECT_EQ(IrSensitivityProduct(3832093, 4000, 0), 0.0f);
  EXPECT_FLOAT_EQ(IrSensitivityProduct(1000, 4000, 2000), 2000.0f);
}

}  // namespace
