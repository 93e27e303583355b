// The infrared bracket batches and repeat sequences as frame plans on tables
// of requests.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIRCore.h"

namespace {

constexpr u32 kOnes = kIrAEMarkerNone;
constexpr u32 kProbeTicks = 70560;  // 2940 µs at 24 MHz

struct Lists {
  u32 info, level, second, marker;
};

class IrBracket : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&req, 0, sizeof req);
    memset(frames, 0xA5, sizeof frames);
    ctx = {};
    ctx.kinds = IrChooseBktKinds(5, 4, false, 0, false);  // S 6, E 7, O 6, L 4
    ctx.plainKind = 3;
    ctx.plainExposureTicks = 96000;  // 4000 µs
    ctx.plainGain = 512;
    ctx.batchExposureUs = 5000;
    ctx.batchGain = 300;
    ctx.sensorMaxExposureUs = 10000;
    ctx.minIntegrationTicks = 2400;
    ctx.frameLines = 1000;
    ctx.timing = {24000000, 480, 1000, 3000};
    ctx.randomSeed = 12345;
  }
  void Put16(u32 off, u16 v) { memcpy(reinterpret_cast<u8*>(&req) + off, &v, 2); }
  void Put32(u32 off, u32 v) { memcpy(reinterpret_cast<u8*>(&req) + off, &v, 4); }
  i32 Plan(u32 kind, u8 count) {
    req.bracketKind = kind;
    req.frameCount = count;
    return IrPlanBracket(req, ctx, &marker, frames);
  }
  void ExpectLists(i32 i, Lists l) {
    SCOPED_TRACE(::testing::Message() << "frame " << i);
    EXPECT_EQ(frames[i].info, l.info);
    EXPECT_EQ(frames[i].level, l.level);
    EXPECT_EQ(frames[i].secondKind, l.second);
    EXPECT_EQ(frames[i].marker, l.marker);
  }
  bool IsProbe(i32 i) const { return frames[i].exposureTicks == kProbeTicks && frames[i].analogGain == 256; }
  void ExpectFirstLast(i32 n) {
    for (i32 i = 0; i < n; ++i) {
      EXPECT_EQ(frames[i].isFirstFrame, i == 0);
      EXPECT_EQ(frames[i].isLastFrame, i == n - 1);
    }
  }

  sAEBracketingParams req;
  sIrBktContext ctx;
  sIrBktFrame frames[12];
  u32 marker = 5;
};

TEST_F(IrBracket, IlluminatorKindsBySelectorFaceSizeAndFlags) {
  struct Case {
    u8 first, second;
    bool allSix;
    u32 face;
    bool noKind4;
    sIrBktKinds k;
  } cases[] = {
      {1, 1, false, 0, false, {6, 6, 6, 6}},   {2, 2, false, 0, false, {5, 5, 5, 5}},
      {3, 3, false, 0, false, {6, 7, 7, 7}},   {4, 4, false, 0, false, {5, 4, 4, 4}},
      {6, 1, false, 0, false, {5, 4, 5, 6}},   {4, 4, false, 0, true, {5, 5, 5, 5}},
      {0, 5, false, 401, false, {5, 4, 4, 4}}, {7, 0, false, 400, false, {5, 5, 5, 5}},
      {0, 9, false, 900, true, {5, 5, 5, 5}},  {4, 4, true, 900, false, {6, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.first) << "/" << int(c.second) << " face " << c.face);
    sIrBktKinds k = IrChooseBktKinds(c.first, c.second, c.allSix, c.face, c.noKind4);
    EXPECT_EQ(k.single, c.k.single);
    EXPECT_EQ(k.even, c.k.even);
    EXPECT_EQ(k.odd, c.k.odd);
    EXPECT_EQ(k.levelled, c.k.levelled);
  }
}

TEST_F(IrBracket, PairsAlternatePlainAndProjectorFrames) {
  Put16(0x140 + 2, 100);  // pair 1 carries a level
  ASSERT_EQ(Plan(11, 0), 12);
  for (i32 p = 0; p < 6; ++p) {
    u32 k = (p & 1) ? 6 : 7;
    u32 level = p == 1 ? 100 : 0;
    EXPECT_FALSE(IsProbe(2 * p));
    EXPECT_EQ(frames[2 * p].exposureTicks, 96000u);
    EXPECT_EQ(frames[2 * p].analogGain, 512);
    ExpectLists(2 * p, {3, 0, k, 5u + p});
    EXPECT_TRUE(IsProbe(2 * p + 1));
    ExpectLists(2 * p + 1, {level ? 4u : k, level, 0, 5u + p});
    for (i32 i : {2 * p, 2 * p + 1}) {
      EXPECT_EQ(frames[i].bracketKind, 11);
      EXPECT_EQ(frames[i].updateMask, 0x45e);
      EXPECT_EQ(frames[i].lines, 1000u);
      EXPECT_EQ(frames[i].digitalGain, 256);
    }
  }
  ExpectFirstLast(12);
  EXPECT_EQ(marker, 11u);
}

TEST_F(IrBracket, ProbeFrameThenFivePairsFitTheTwelveEntries) {
  Put16(0x140 + 2 * 4, 77);
  Put16(0x140 + 2 * 5, 99);  // a sixth pair's level is never read
  ASSERT_EQ(Plan(100, 0), 11);
  EXPECT_TRUE(IsProbe(0));
  EXPECT_EQ(frames[0].bracketKind, 13);
  EXPECT_EQ(frames[0].updateMask, 0x45e);
  ExpectLists(0, {6, 0, 0, kOnes});
  for (i32 p = 0; p < 5; ++p) {
    ExpectLists(1 + 2 * p, {3, 0, (p & 1) ? 6u : 7u, 5u + p});
    EXPECT_EQ(frames[2 + 2 * p].marker, 5u + p);
  }
  ExpectLists(10, {4, 77, 0, 9});
  ExpectFirstLast(11);
  EXPECT_EQ(marker, 10u);
  EXPECT_EQ(frames[11].bracketKind, 0xA5);  // the twelfth entry is left alone
}

TEST_F(IrBracket, PairOrderFollowsTheOrderWords) {
  Put16(0x134, 2);
  Put16(0x158 + 0, 1);
  Put16(0x158 + 4, 1);
  Put16(0x158 + 10, 1);
  ASSERT_EQ(Plan(11, 0), 12);
  for (i32 p = 0; p < 6; ++p) EXPECT_EQ(IsProbe(2 * p), p == 0 || p == 2 || p == 5) << "pair " << p;

  // Order 1: a random order a batch, the same for the same time base; every
  // pair keeps one frame of each.
  Put16(0x134, 1);
  std::set<u32> orders;
  for (u32 seed = 0; seed < 16; ++seed) {
    ctx.randomSeed = seed;
    ASSERT_EQ(Plan(11, 0), 12);
    u32 bits = 0;
    for (i32 p = 0; p < 6; ++p) {
      EXPECT_NE(IsProbe(2 * p), IsProbe(2 * p + 1));
      bits |= u32(IsProbe(2 * p)) << p;
    }
    orders.insert(bits);
    sIrBktFrame again[12];
    IrPlanBracket(req, ctx, &marker, again);
    for (i32 p = 0; p < 6; ++p) EXPECT_EQ(again[2 * p].exposureTicks, frames[2 * p].exposureTicks);
  }
  EXPECT_GT(orders.size(), 4u);
}

TEST_F(IrBracket, ProbeCaptureByFrameCount) {
  Put16(0x140, 42);
  ASSERT_EQ(Plan(12, 2), 2);
  ExpectLists(0, {3, 0, 7, 5});
  EXPECT_FALSE(IsProbe(0));
  ExpectLists(1, {7, 42, 0, 5});
  EXPECT_TRUE(IsProbe(1));
  EXPECT_EQ(frames[1].updateMask, kIrAEMaskBracket);
  EXPECT_EQ(marker, 6u);
  ASSERT_EQ(Plan(12, 1), 1);
  EXPECT_TRUE(IsProbe(0));
  ExpectLists(0, {7, 42, 0, 6});
  ExpectFirstLast(1);
  EXPECT_EQ(Plan(12, 0), 0);
  EXPECT_EQ(Plan(12, 3), 0);

  ASSERT_EQ(Plan(13, 0), 1);
  EXPECT_TRUE(IsProbe(0));
  EXPECT_EQ(frames[0].bracketKind, 13);
  ExpectLists(0, {6, 0, 0, kOnes});
}

TEST_F(IrBracket, PerFrameExposuresDarkTimesAndDescriptors) {
  const u32 kinds[4] = {3, 0, 6, 3};
  const u32 times[4] = {20000, 0, 1000, 2000};
  const u16 gains[4] = {700, 0, 900, 256};
  const u32 dark[4] = {0, 0, 0, 30000};
  for (u32 i = 0; i < 4; ++i) {
    req.irFrameInfo[i] = kinds[i];
    req.frames.manual.timesUs[i] = times[i];
    req.frames.manual.gains[i] = gains[i];
    Put32(0xA4 + 4 * i, dark[i]);
  }
  Put16(0x140 + 4, 55);
  ASSERT_EQ(Plan(10, 4), 4);
  EXPECT_EQ(frames[0].exposureTicks, 240000u);  // capped at the sensor's 10000 µs
  EXPECT_EQ(frames[0].analogGain, 700);
  EXPECT_EQ(frames[1].exposureTicks, 120000u);  // the batch's 5000 µs and gain
  EXPECT_EQ(frames[1].analogGain, 300);
  EXPECT_TRUE(IsProbe(2));
  EXPECT_EQ(frames[3].exposureTicks, 48000u);
  EXPECT_EQ(frames[3].lines, (48000u + 720000u) / 480u);  // exposure and dark time
  ExpectLists(0, {3, 0, frames[0].secondKind, kOnes});
  EXPECT_EQ(frames[0].listsSet & 4, 0);  // the second kind is left as it was
  ExpectLists(2, {6, 55, frames[2].secondKind, kOnes});
  for (i32 i = 0; i < 4; ++i) EXPECT_EQ(frames[i].bracketKind, 10);

  req.frames.manual.timesUs[0] = 50;  // below the minimum integration
  req.frames.manual.timesUs[1] = 4000;
  req.frames.manual.timesUs[2] = 0xFFFFFFFFu;
  ASSERT_EQ(Plan(14, 3), 3);
  EXPECT_EQ(frames[0].exposureTicks, 2400u);
  EXPECT_EQ(frames[1].exposureTicks, 96000u);
  EXPECT_EQ(frames[1].analogGain, 0);
  EXPECT_EQ(frames[2].lines, 0xFFFFu);
  for (i32 i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].updateMask, kIrAEMaskDescriptor);
    EXPECT_EQ(frames[i].listsSet, 0);
  }
}

TEST_F(IrBracket, CountsBeyondTheTablesAndOtherKindsAreRefused) {
  for (u32 kind : {10u, 11u, 12u, 13u, 14u, 100u})
    for (u8 count : {u8(13), u8(255)}) {
      memset(frames, 0xA5, sizeof frames);
      EXPECT_EQ(Plan(kind, count), -1) << kind << "/" << int(count);
      EXPECT_EQ(frames[0].bracketKind, 0xA5);
      EXPECT_EQ(marker, 5u);
    }
  EXPECT_EQ(Plan(10, 12), 12);
  EXPECT_EQ(Plan(9, 2), -1);
  EXPECT_EQ(Plan(15, 2), -1);
}

TEST(IrRepeat, PlainAndLitFramesOfTheRequestedKinds) {
  const u32 kinds[12] = {0, 6, 3, 4};
  sIrBktFrame out[12];
  ASSERT_EQ(IrPlanRepeat(4, kinds, 12000, 400, 256, 1100, 24000000, out), 4);
  const u32 ticks[4] = {216000, kProbeTicks, 216000, kProbeTicks};  // 9000 µs at most
  for (i32 i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].exposureTicks, ticks[i]);
    EXPECT_EQ(out[i].info, kinds[i]);
    EXPECT_EQ(out[i].marker, kOnes);
    EXPECT_EQ(out[i].lines, 1100u);
    EXPECT_EQ(out[i].analogGain, 400);
    EXPECT_EQ(out[i].updateMask, 1118);
  }
  ASSERT_EQ(IrPlanRepeat(1, kinds, 5000, 400, 256, 1100, 24000000, out), 1);
  EXPECT_EQ(out[0].exposureTicks, 120000u);
  EXPECT_EQ(IrPlanRepeat(0, kinds, 5000, 400, 256, 1100, 24000000, out), 0);
  EXPECT_EQ(IrPlanRepeat(13, kinds, 5000, 400, 256, 1100, 24000000, out), -1);
}

TEST(IrProbeSequence, ProbeFrameThenTheResultsExposure) {
  sIrBktFrame out[2];
  for (bool probeByte : {false, true}) {
    IrPlanProbeSequence(probeByte, 0x45e, 1300, 200000, kProbeTicks, out);
    EXPECT_EQ(out[0].exposureTicks, kProbeTicks);
    EXPECT_EQ(out[1].exposureTicks, 200000u);
    EXPECT_EQ(out[0].bracketKind, probeByte ? 18 : 255);
    EXPECT_EQ(out[1].bracketKind, 255);
    for (const sIrBktFrame& f : out) {
      EXPECT_EQ(f.lines, 1300u);
      EXPECT_EQ(f.updateMask, 0x45e);
      EXPECT_EQ(f.analogGain, 256);
      EXPECT_EQ(f.digitalGain, 256);
      EXPECT_EQ(f.level, 0u);
      EXPECT_EQ(f.secondKind, 0u);
      EXPECT_EQ(f.marker, kOnes);
    }
    EXPECT_EQ(out[0].info, 6u);
    EXPECT_EQ(out[1].info, 3u);
  }
}

TEST(IrSplit, UpdateMaskSkipsTheIntegrationOnlyWhenNothingMoved) {
  struct Case {
    u32 mode, applied, next;
    bool changed;
    u16 mask;
  } cases[] = {
      {0, 1000, 1000, false, 0x45c}, {0, 1000, 1001, false, 0x45e}, {0, 1000, 1000, true, 0x45e},
      {8, 1000, 2000, true, 0x45c},  {5, 0, 0, false, 0x45c},
  };
  for (const Case& c : cases) EXPECT_EQ(IrSplitUpdateMask(c.mode, c.applied, c.next, c.changed), c.mask);
}

}  // namespace
