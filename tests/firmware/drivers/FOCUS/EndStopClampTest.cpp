// The end-stop clamp shared by the position-sensing focus drivers, as a
// pure function on its state: the two rules on the same still lens, where
// they differ (an error above the model at the bottom, a top far above the
// bottom), and mode 2's arming.
#include <gtest/gtest.h>

#include <cstdlib>

#include "drivers/FOCUS/CAutoFocusEndStopClamp.h"

namespace {

// A lens held still at `target` with a constant drive: after the settle and
// observation cycles the clamp compares it with the drive's model.
sApsEndStopClamp Hold(sApsEndStopClampRule const& rule, i32 target, i32 drive) {
  sApsEndStopClamp c = ApsEndStopClampDefaults();
  c.mode = 1;
  i32 out = 0;
  for (int k = 0; k < 100; ++k) ApsEndStopClampCompute(c, rule, target, drive, &out);
  EXPECT_EQ(out, target < c.bottom ? c.bottom : (target > c.top ? c.top : target));
  return c;
}

struct Case {
  char const* what;
  i32 target, drive;
  bool bottomLearned[2], topLearned[2];  // family, AD5842
};

TEST(EndStopClamp, TheRulesLearnTheStopsTheyAllow) {
  // The model settles at about the drive (0.1367 x 2 / (1 - 0.7267)).
  static Case const cases[] = {
      {"below the model at the bottom: both learn", 5000, 7000, {true, true}, {false, false}},
      {"above the model at the bottom: the AD5842 only", 5000, 3000, {false, true}, {false, false}},
      {"top 45 um above the bottom: both", 60000, 40000, {false, false}, {true, true}},
      {"top 124 um above the bottom: the family only", 100000, 99000, {false, false}, {true, false}},
      {"moving less than the model expects in the middle: none", 25000, 20000, {false, false}, {false, false}},
  };
  sApsEndStopClampRule const* rules[2] = {&kApsEndStopClampFamily, &kApsEndStopClampAD5842};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    for (int r = 0; r < 2; ++r) {
      sApsEndStopClamp c = Hold(*rules[r], k.target, k.drive);
      // Where the lens rests less the model's error, with the 2,560 margin.
      i32 const x = k.target - i32(float(k.target) - c.prevModel);
      EXPECT_EQ(c.learnBottom == 0, k.bottomLearned[r]) << r;
      EXPECT_EQ(c.learnTop == 0, k.topLearned[r]) << r;
      EXPECT_NEAR(c.bottom, k.bottomLearned[r] ? x + 2560 : -25600, 2) << r;
      EXPECT_NEAR(c.top, k.topLearned[r] ? x - 2560 : 115200, 2) << r;
    }
  }
}

TEST(EndStopClamp, ModesZeroAndTwo) {
  sApsEndStopClamp c = ApsEndStopClampDefaults();
  i32 out = 0;
  ApsEndStopClampCompute(c, kApsEndStopClampFamily, 200000, 0, &out);
  EXPECT_EQ(out, 200000);  // mode 0 passes the target
  ApsEndStopClampModeSet(c, kApsEndStopClampFamily, 1);
  ApsEndStopClampCompute(c, kApsEndStopClampFamily, 200000, 0, &out);
  EXPECT_EQ(out, 115200);
  c.events = 3;
  ApsEndStopClampModeSet(c, kApsEndStopClampFamily, 2);
  EXPECT_EQ(c.top, 120320);
  EXPECT_EQ(c.bottom, -28160);
  EXPECT_EQ(c.threshold, 10);
  EXPECT_EQ(c.events, 3);
  ApsEndStopClampModeSet(c, kApsEndStopClampAD5842, 2);
  EXPECT_EQ(c.threshold, 60);
  EXPECT_EQ(c.retryStep, 60);
  EXPECT_EQ(c.events, 0);
}

}  // namespace
