// The matching of a camera pair as pure functions on tables: the following
// camera's exposure x gain is the lead's times the ratio (within 1%), the
// plain follow stops at the maximum ratio unless the ratio is locked, a
// ratio below 1 lowers the exposure once the gain is at 1.0, a slave's frame
// is a little shorter than its master's, the flicker step needs a flicker
// value, and the colour gains are the lead's, normalised when asked.
#include <gtest/gtest.h>

#include <cstdio>

#include "filters/IC/CICDualMatch.h"

namespace {

constexpr double kClock = 349714284.0;
// Two back sensors alike: 4616 clocks a line, 10 ms minimum frame.
sDualMatchSensor Sensor() { return {4616 / kClock, 4616, 0.010f, (u64)kClock, 0, 0}; }
u32 Clocks(double ms) { return (u32)(ms * 1e-3 * kClock); }
double Product(u32 exposure, u16 gain) { return (double)exposure * gain / 256.0; }

struct MatchCase {
  char const* name;
  double exposureMs;
  u16 gain;
  float ratio, maxRatio;
  bool lock;
  double productRatio;  // other exposure x gain over this one's
  u16 gain0;            // the other gain when it must be exactly this (0: any)
};

TEST(DualMatch, OtherExposureTimesGainFollowsTheRatio) {
  MatchCase const cases[] = {
      {"ratio 1", 10, 0x200, 1.0f, 1.0f, false, 1.0, 0x200},
      {"ratio 2 held at the maximum ratio 1.0", 10, 0x200, 2.0f, 1.0f, false, 1.0, 0x200},
      {"ratio 2, maximum 2", 10, 0x200, 2.0f, 2.0f, false, 2.0, 0x200},
      {"ratio 2 locked, long exposure: gain doubles", 10, 0x200, 2.0f, 1.0f, true, 2.0, 0x400},
      {"ratio 2 locked, short exposure: exposure doubles", 2, 0x200, 2.0f, 1.0f, true, 2.0, 0x200},
      {"ratio 3 locked, mid exposure: 3 x 3.1 ms, gain the rest", 5, 0x100, 3.0f, 1.0f, true, 3.0, 0},
      {"ratio 0.5 with gain to spare", 10, 0x400, 0.5f, 1.0f, false, 0.5, 0x200},
      {"ratio 0.5 at gain 1.0: exposure halves", 10, 0x100, 0.5f, 1.0f, false, 0.5, 0x100},
      {"ratio 0.25 at gain 2.0: gain stops at 1.0", 10, 0x200, 0.25f, 1.0f, false, 0.25, 0x100},
  };
  sDualMatchSensor const s = Sensor();
  for (MatchCase const& c : cases) {
    SCOPED_TRACE(c.name);
    sDualMatchExposure in = {2528, Clocks(c.exposureMs), c.gain};
    sDualMatchControl ctl = {c.ratio, c.maxRatio, c.lock, true, false, 0};
    sDualMatchResult r = DualExposureMatch(s, s, in, ctl);
    double const ratio = Product(r.exposure, r.gain) / Product(in.exposure, in.gain);
    std::printf("%-62s exposure %6u us gain 0x%03x ratio %.4f\n", c.name, r.exposureUs, r.gain, ratio);
    EXPECT_NEAR(ratio, c.productRatio, 0.01 * c.productRatio);
    EXPECT_GE(r.gain, 0x100);
    if (c.gain0 != 0) {
      EXPECT_EQ(r.gain, c.gain0);
    }
    EXPECT_LE(r.exposure, (u32)r.frameLength * s.totalH);
  }
}

// A slave 3 lines short of its master's frame time, even below its own
// minimum frame time (a longer slave frame misses every other pulse); a
// master 3 lines over its slave's, never under its minimum frame time; a
// sensor of another line time in its own lines. A minimum frame time of
// whole lines, read as float microseconds, is those lines, not one more.
TEST(DualMatch, FrameLengthKeepsTheSlaveReadyForThePulse) {
  sDualMatchSensor const s = Sensor();
  sDualMatchSensor half = s;
  half.lineTime = s.lineTime / 2;
  half.totalH = s.totalH / 2;
  // The back sensors' mode: 2528 lines its minimum, as its driver answers it.
  sDualMatchSensor mode = s;
  mode.minFrameTime = (double)(float)(2528 * (float)(4616 * 1e6 / kClock)) * 1e-6;
  // First silicon of the same family: 4608 clocks a line, 2532 lines.
  sDualMatchSensor es1 = s;
  es1.lineTime = 4608 / kClock;
  es1.totalH = 4608;
  es1.minFrameTime = (double)(float)(2532 * (float)(4608 * 1e6 / kClock)) * 1e-6;
  struct Case {
    char const* name;
    sDualMatchSensor self, other;
    u32 lines;
    bool thisIsMaster;
    u32 want;
  } const cases[] = {
      {"slave of a master alike", s, s, 2528, true, 2525},
      {"master of a slave alike", s, s, 2528, false, 2531},
      {"slave of half the line time", s, half, 2528, true, 2 * 2528 - 3},
      // 500 lines are 6.6 ms: below the 10 ms minimum.
      {"slave under a master below its minimum", s, s, 500, true, 497},
      {"master under a slave below its minimum", s, s, 500, false, 758},
      // 30 fps: 2525 lines, three under the mode's 2528.
      {"slave of a 30 fps master below the mode", mode, mode, 2525, true, 2522},
      {"master of a 30 fps slave: the mode's minimum", mode, mode, 2525, false, 2528},
      {"first-silicon slave of a 30 fps master", mode, es1, 2525, true, 2526},
      {"master of a 30 fps first-silicon slave", es1, mode, 2525, false, 2528},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    u32 const got = DualMatchFrameLength(c.self, c.other, c.lines, c.thisIsMaster);
    EXPECT_EQ(got, c.want);
    // A slave's frame ends before its master's: it is ready for each pulse.
    if (c.thisIsMaster) {
      EXPECT_LT(got * c.other.lineTime, c.lines * c.self.lineTime);
    }
  }
  // An exposure beyond the other frame is cut to it, the gain making up.
  sDualMatchExposure in = {2528, Clocks(40), 0x100};
  sDualMatchControl ctl = {2.0f, 1.0f, true, true, false, 0};
  sDualMatchResult r = DualExposureMatch(s, s, in, ctl);
  EXPECT_EQ(r.exposure, 2525u * 4616);
}

// The infrared slave under a colour master: 3 colour lines short of the
// colour frame, in whole infrared lines, never below the infrared minimum
// frame time; nothing without an infrared line time.
TEST(DualMatch, InfraredFrameFollowsTheColourFrame) {
  sDualMatchSensor const colour = Sensor();
  sDualMatchSensor half = colour;
  half.lineTime = colour.lineTime / 2;
  half.totalH = colour.totalH / 2;
  sDualMatchSensor none = colour;
  none.lineTime = 0;
  struct Case {
    char const* name;
    sDualMatchSensor ir;
    u32 colourLines, want;
  } const cases[] = {
      {"same line time", colour, 2528, 2525},
      {"half the line time", half, 2528, 2 * 2525},
      {"6.6 ms colour frame: the 10 ms minimum", colour, 500, 757},
      {"no colour lines", colour, 2, 757},
      {"no infrared line time", none, 2528, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DualInfraredFrameLength(colour, c.ir, c.colourLines), c.want);
  }
}

// With an exposure limit: a flicker value snaps the exposure to whole
// flicker periods (the gain making up); none (0) leaves it and divides by
// nothing.
TEST(DualMatch, FlickerStepOnlyWithAFlickerValue) {
  sDualMatchSensor other = Sensor();
  other.exposureLimitUs = 30000;
  struct {
    u32 flicker;
    double expectMs;
  } const cases[] = {{100u << 15, 20.0}, {0, 25.0}};
  for (auto const& c : cases) {
    sDualMatchExposure in = {2528, Clocks(25), 0x100};
    sDualMatchControl ctl = {1.0f, 1.0f, false, true, false, c.flicker};
    sDualMatchResult r = DualExposureMatch(Sensor(), other, in, ctl);
    EXPECT_NEAR(r.exposureUs / 1000.0, c.expectMs, 0.01);
    EXPECT_NEAR(Product(r.exposure, r.gain) / Product(in.exposure, in.gain), 1.0, 0.01);
  }
}

// Ratio 0: the plain follow keeps exposure x gain, in lock step with the
// master's frame or in the other sensor's own time for it.
TEST(DualMatch, PlainFollowKeepsExposureTimesGain) {
  sDualMatchSensor const s = Sensor();
  sDualMatchExposure in = {2528, Clocks(40), 0x180};
  for (bool lockStep : {true, false}) {
    sDualMatchResult r = DualExposureFollow(s, s, in, lockStep, true);
    EXPECT_EQ(r.frameLength, lockStep ? 2525u : 2528u);
    EXPECT_EQ(r.exposure, r.frameLength * 4616u);
    EXPECT_NEAR(Product(r.exposure, r.gain) / Product(in.exposure, in.gain), 1.0, 0.01);
  }
}

TEST(DualMatch, ColourGainsAreTheLeadsNormalisedWhenAsked) {
  struct {
    u16 lead[3];
    bool normalise;
    u16 want[4];
  } const cases[] = {
      {{512, 256, 384}, false, {512, 256, 256, 384}},
      {{512, 256, 384}, true, {256, 128, 128, 192}},
      {{0, 256, 384}, true, {0, 256, 256, 384}},  // no spread: the raw gains
  };
  for (auto const& c : cases) {
    u16 out[4];
    DualAWBGainsMatch(c.lead, c.normalise, out);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.want[i]) << i;
  }
}

}  // namespace

namespace {

// The bridging gain: the mean of the running and the new exposure x gain,
// on the running exposure, when that needs a gain above 1.0; capped at the
// gain limit.
TEST(DualMatch, BridgingGainCarriesTheMeanOfOldAndNewExposure) {
  struct Case {
    char const* name;
    u32 current;
    u16 currentGain;
    u32 next;
    u16 nextGain;
    u16 limit;
    bool bridged;
    u16 gain;
  } const cases[] = {
      {"exposure doubles: the mean is 1.5 x", 1000, 0x100, 2000, 0x100, 0, true, 0x180},
      {"gain doubles at the same exposure", 1000, 0x100, 1000, 0x200, 0, true, 0x180},
      {"running at gain 2, the new exposure x gain 4x: 3 x", 1000, 0x200, 2000, 0x200, 0, true, 0x300},
      {"capped at the limit", 1000, 0x100, 8000, 0x100, 0x200, true, 0x200},
      {"exposure goes down: no bridge", 2000, 0x100, 1000, 0x100, 0, false, 0},
      {"the same exposure: no bridge", 1000, 0x100, 1000, 0x100, 0, false, 0},
      {"no running exposure", 0, 0x100, 1000, 0x100, 0, false, 0},
      {"an unset gain stage counts as 1.0", 1000, 0, 2000, 0, 0, true, 0x180},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    u16 const cur[3] = {c.currentGain, 0x100, 0x100}, next[3] = {c.nextGain, 0x100, 0x100};
    u16 g = 0;
    EXPECT_EQ(DualBridgingGain(c.current, cur, c.next, next, c.limit, &g), c.bridged);
    if (c.bridged) {
      EXPECT_EQ(g, c.gain);
    }
  }
}

}  // namespace
