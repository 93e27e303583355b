// The colour processing driver in a shadow configuration: its defaults and
// tables, the colour matrix units, regions and rounding, the LTM, HPP, SBM
// and YSH computations, and tables left alone when their contents stand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "fwtest/board_test.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPCLRProcDrvVuno;
using ColourBlockDriver = fwtest::BoardTest;

// Reads n entries from entry 0 of one table instance; the trailing false selects a read. The
// expectation is non-fatal and the vector starts zeroed, so a refused read is reported and the
// caller's comparisons still run.
std::vector<u32> Table(Cfg& c, u32 t, u32 n, u32 inst = 0) {
  std::vector<u32> v(n);
  EXPECT_EQ(c.AccessTable(t, v.data(), n, 0, inst, false), 0);
  return v;
}
std::vector<u32> Rect(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }

// Each test runs its whole body inside this call, on a configuration and driver supplied by
// WithShadowDriver. An ASSERT in the body leaves only the lambda, since it returns from the
// function it stands in.
template <typename F>
void WithDriver(fwtest::BoardTest* t, F body) {
  WithShadowDriver<Drv>(t, "ClrProcDrv00", body);
}

TEST_F(ColourBlockDriver, ResetLoadsTheDefaultsAndTables) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    EXPECT_EQ(d.SectionId(), s.GetSectionIdFromOffset(0xE9F4));
    // Pairs of register offset and the whole word expected there. Size words carry the width in
    // the low half and the height in the high half, so 640 | 480 << 16 is 640 by 480.
    std::vector<std::pair<u32, u32>> const want = {
        {0x17C, 24},          {0x180, 16},       {0xE000, 640 | 480 << 16}, {0xE008, 2064 | 2064 << 16},
        {0xE00C, 8},          {0xE770, 0x60000}, {0xE774, 0},               {0xE688, 0},
        {0xE708, 0}};
    for (auto [o, v] : want) EXPECT_EQ(Word(s, o), v) << std::hex << o;
    EXPECT_EQ(Word(s, 0xE060) & (1u << 6), 0u);
    EXPECT_EQ(Word(s, 0xE584) & 1, 1u);  // SBM bypassed
    EXPECT_EQ(Word(s, 0xE5A0) & 1, 0u);  // HPP off
    EXPECT_EQ(Word(s, 0xE78C) & 3, 0u);
    EXPECT_EQ(Word(s, 0xE798) & 3, 1u);
    EXPECT_EQ(d.State(), 0u);
    ASSERT_NE(d.GOC1Get(), nullptr);

    auto t90 = Table(s, 90, 257);
    EXPECT_EQ((std::vector<u32>{t90[0], t90[1], t90[2], t90[3], t90[253], t90[256]}),
              (std::vector<u32>{32768, 31592, 30985, 30494, 231, 0}));
    // Only a few entries are spelled out above; this makes sure the curve never rises between
    // them.
    for (u32 k = 1; k < 257; ++k) ASSERT_LE(t90[k], t90[k - 1]) << k;
    auto t94 = Table(s, 94, 129);
    EXPECT_EQ(t94[0], 32768u);
    // The middle entry is 32768 / sqrt(2), rounded down.
    EXPECT_EQ(t94[64], 23170u);
    EXPECT_EQ(t94[128], 0u);
    EXPECT_EQ(Table(s, 91, 257)[256], 65536u);
    for (u32 inst = 1; inst <= 3; ++inst) {
      auto g = Table(s, 99, 257, inst);
      EXPECT_EQ((std::vector<u32>{g[0], g[1], g[2], g[255], g[256]}), (std::vector<u32>{0, 1144, 2287, 64915, 65041}));
    }
    // Table 103 is odd about entry 64, with negative values held in 17-bit two's complement. Entry
    // 65 is 205 and entry 63 is 0x1FFFF - 204, which is 2^17 - 205, or -205.
    auto t103 = Table(s, 103, 129);
    EXPECT_EQ(t103[64], 0u);
    EXPECT_EQ(t103[65], 205u);
    EXPECT_EQ(t103[63], 0x1FFFFu - 204);
    EXPECT_EQ(t103[73], 4096u);
    EXPECT_EQ(t103[128], 8192u);
    auto t106 = Table(s, 106, 65);
    // As fractions of 4096 these are 0.8, 0.9, 1.0, 0.65 and 0.3, each rounded to the nearest
    // integer.
    EXPECT_EQ((std::vector<u32>{t106[0], t106[9], t106[12], t106[36], t106[64]}),
              (std::vector<u32>{3277, 3686, 4096, 2662, 1229}));
    // The luma filter's own start-up tables.
    auto t104 = Table(s, 104, 65);
    EXPECT_EQ(t104[0], 16u);
    EXPECT_EQ(t104[64], 16u);
    auto t105 = Table(s, 105, 65);
    // A straight ramp from 1.0 at entry 28 to 0.1 at entry 32, in steps of 0.225 of 4096: 0.775
    // gives 3174, 0.325 gives 1331 and 0.1 gives 410. Entries 32 and 64 hold the same floor value.
    EXPECT_EQ((std::vector<u32>{t105[28], t105[29], t105[31], t105[32], t105[64]}),
              (std::vector<u32>{4096, 3174, 1331, 410, 410}));
  });
}

TEST_F(ColourBlockDriver, ColourMatrixUnits) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Offsets are 17-bit signed fields and the inputs sit on their limits: -3 is stored as 0x1FFFD
    // and -65536 as 0x10000. The input 65536 has that same bit pattern, so it must read back as
    // -65536.
    i32 pre[3] = {-3, 4, 65536}, post[3] = {-65536, 7, 8};
    i32 lo[3] = {-1, 2, 3};
    // Upper clips keep 16 bits, so 0x12345 is stored as 0x2345. Lower clips are 17-bit signed, so
    // -1 becomes 0x1FFFF.
    u32 hi[3] = {0x12345, 1000, 0};
    i16 m[9] = {1, -2, 3, 4, 5, 6, 7, 8, -9};
    // Matrix form: pre-offsets +0x0C, coefficients +0x18, post +0x3C, clips +0x48, +0x54.
    d.CCMCoefficientsSet(m);
    d.CCMOffsetSet(pre, post);
    d.CCMClipSet(lo, hi);
    d.CSCCoefficientsSet(m);
    d.CSCOffsetSet(pre, post);
    // The CCM unit sits at 0xE33C and the CSC unit at 0xE504; the same inputs must give the same
    // words at the same distances from either base.
    for (u32 base : {0xE33Cu, 0xE504u}) {
      EXPECT_EQ(Word(s, base + 0x0C), 0x1FFFDu);
      EXPECT_EQ(Word(s, base + 0x1C), 0xFFFEu);
      EXPECT_EQ(Word(s, base + 0x3C), 0x10000u);
    }
    EXPECT_EQ(Word(s, 0xE33C + 0x48), 0x1FFFFu);
    EXPECT_EQ(Word(s, 0xE33C + 0x54), 0x2345u);
    i16 gm[9];
    i32 gp[3], gq[3], gl[3];
    u32 gh[3];
    d.CSCCoefficientsGet(gm);
    d.CSCOffsetGet(gp, gq);
    d.CCMClipGet(gl, gh);
    EXPECT_EQ(gm[8], -9);
    EXPECT_EQ((std::vector<i32>{gp[0], gp[2], gq[0]}), (std::vector<i32>{-3, -65536, -65536}));
    EXPECT_EQ((std::vector<i32>{gl[0], gl[1]}), (std::vector<i32>{-1, 2}));
    EXPECT_EQ((std::vector<u32>{gh[0], gh[1], gh[2]}), (std::vector<u32>{0x2345, 1000, 0}));

    // Gains form: gains +0x0C (high half kept), pre +0x18, post +0x24,
    // clips +0x30 and +0x3C, counters +0x48.
    s.WriteRegValue(0xE2D4 + 0x0C, 0xABCD0000u);
    // Bit 16 of 0x11000 does not fit the 16-bit gain and must not leak into the preset upper half.
    d.GOC1GainsSet(0x11000, 2, 3);
    EXPECT_EQ(Word(s, 0xE2D4 + 0x0C), 0xABCD1000u);
    d.GOC2GainsSet(5, 6, 7);
    u32 g[3];
    d.GOC2GainsGet(g);
    EXPECT_EQ((std::vector<u32>{g[0], g[1], g[2]}), (std::vector<u32>{5, 6, 7}));
    d.GOC1OffsetSet(pre, post);
    EXPECT_EQ(Word(s, 0xE2D4 + 0x18), 0x1FFFDu);
    EXPECT_EQ(Word(s, 0xE2D4 + 0x24), 0x10000u);
    d.GOC1ClipSet(lo, hi);
    d.GOC1ClipGet(gl, gh);
    EXPECT_EQ((std::vector<u32>{gh[0], gh[1], gh[2]}), (std::vector<u32>{0x2345, 1000, 0}));
    EXPECT_EQ(gl[0], -1);
    s.WriteRegValue(0xE444 + 0x48, 9);
    s.WriteRegValue(0xE444 + 0x5C, 10);
    u32 a[3], b[3];
    // The first array takes the counters from +0x48 and the second those from +0x54, one word per
    // component, so +0x5C is b[2].
    d.GOC2ClipCountGet(a, b);
    EXPECT_EQ(a[0], 9u);
    EXPECT_EQ(b[2], 10u);
    for (auto bypass : {&Drv::GOC1Bypass, &Drv::GOC2Bypass, &Drv::CCMBypass, &Drv::CSCBypass}) (d.*bypass)(false);
    for (u32 base : {0xE2D4u, 0xE444u, 0xE33Cu, 0xE504u}) EXPECT_EQ(Word(s, base) & 1, 0u);
    // The two gain stages sit on the units' words.
    d.GOC1Get()->Enable(false);
    // Enable works on the bit that Bypass writes, with the opposite sense: disabling a stage sets
    // bit 0, which the loop above has just cleared.
    d.GOC2Get()->Enable(false);
    EXPECT_EQ(Word(s, 0xE2D4) & 1, 1u);
    EXPECT_EQ(Word(s, 0xE444) & 1, 1u);
  });
}

// The gain stages handed out by GOC1Get / GOC2Get address the units' gains
// form, the same words the block's own GOC operations write: component 3
// and the region (a unit has none) are refused and leave every word alone.
TEST_F(ColourBlockDriver, GainStageAccessorsKeepTheUnitLayout) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    for (u32 base : {0xE2D4u, 0xE444u}) {
      SCOPED_TRACE(base);
      CISPGOCDrv* g = base == 0xE2D4u ? d.GOC1Get() : d.GOC2Get();
      ASSERT_NE(g, nullptr);
      // The pattern marks every word from the gains to the last counter, so a stray write or a
      // lost upper half shows up below.
      for (u32 o = 0x0C; o < 0x60; o += 4) s.WriteRegValue(base + o, 0xABCD0000u);
      for (u32 c = 0; c < 3; ++c) {
        g->GainSet(c, 0x1000 + c);
        g->OffsetsSet(c, u32(-2 - i32(c)), 5 + c);
        g->ClipsSet(c, 7 + c, 0x12345);
      }
      // Component 3 would index into the next group: a gain would land on the first pre-offset at
      // +0x18, and an upper clip on the first counter at +0x48. The read-backs below would then
      // differ.
      g->GainSet(3, 0x7777);
      g->OffsetsSet(3, 1, 1);
      g->ClipsSet(3, 1, 1);
      g->RegionSet(1, 2, 3, 4);
      u32 gains[3];
      i32 pre[3], post[3], lo[3];
      u32 hi[3];
      if (base == 0xE2D4u) {
        d.GOC1GainsGet(gains), d.GOC1OffsetGet(pre, post), d.GOC1ClipGet(lo, hi);
      } else {
        d.GOC2GainsGet(gains), d.GOC2OffsetGet(pre, post), d.GOC2ClipGet(lo, hi);
      }
      for (u32 c = 0; c < 3; ++c) {
        EXPECT_EQ(gains[c], 0x1000 + c);
        EXPECT_EQ(Word(s, base + 0x0C + 4 * c), 0xABCD1000u + c);  // the high half kept
        EXPECT_EQ(pre[c], -2 - i32(c));
        EXPECT_EQ(post[c], i32(5 + c));
        EXPECT_EQ(lo[c], i32(7 + c));
        EXPECT_EQ(hi[c], 0x2345u);
      }
      for (u32 o = 0x48; o < 0x60; o += 4) EXPECT_EQ(Word(s, base + o), 0xABCD0000u) << o;  // counters untouched
      u16 back[4];
      g->GainGet(back);
      EXPECT_EQ((std::vector<u16>{back[0], back[1], back[2], back[3]}), (std::vector<u16>{0x1000, 0x1001, 0x1002, 0}));
      s.WriteRegValue(base + 0x48 + 4, 11);
      s.WriteRegValue(base + 0x54 + 8, 12);
      EXPECT_EQ(g->GetLowCount(1), 11u);
      EXPECT_EQ(g->GetHighCount(2), 12u);
      // Indexed without a check, this would read +0x54, which still holds the 0xABCD0000 pattern;
      // a refused component reads as 0.
      EXPECT_EQ(g->GetLowCount(3), 0u);
      // Starts as ones so that the zeros below prove RegionGet wrote the rectangle.
      sBTRect r{1, 1, 1, 1};
      g->RegionGet(&r);
      EXPECT_EQ(Rect(r), (std::vector<u32>{0, 0, 0, 0}));
    }
  });
}

TEST_F(ColourBlockDriver, RegionsAndStatisticsWords) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    sBTRect r{};
    // Starts round up to a multiple of four and far edges round down, so the result stays inside
    // the requested area. Here the start goes from 1 to 4 and the far edge comes down to 100,
    // leaving 96.
    d.HistRegionSet(1, 1, 101, 101);
    d.HistRegionGet(&r);
    EXPECT_EQ(Rect(r), (std::vector<u32>{4, 4, 96, 96}));
    d.BHistRegionSet(0, 3, 1921, 1080);
    d.BHistRegionGet(&r);
    EXPECT_EQ(Rect(r), (std::vector<u32>{0, 4, 1920, 1076}));
    s.WriteRegValue(0xE068, 0xE000E000u);
    // The last two arguments are the right and bottom edges, and the getter turns them into sizes:
    // 30 - 10 and 40 - 20. Coordinates are 13 bits wide, so 0x2000 drops out and the top three
    // bits of each half are kept.
    d.LTMRegionSet(10, 20, 0x2000 | 30, 40);
    EXPECT_EQ(Word(s, 0xE068), 0xE000E000u | 10u | 20u << 16);
    d.LTMRegionGet(&r);
    EXPECT_EQ(Rect(r), (std::vector<u32>{10, 20, 20, 20}));
    d.GlobalHistRegionSet(0, 0, 640, 480);
    d.GlobalHistRegionGet(&r);
    EXPECT_EQ(Rect(r), (std::vector<u32>{0, 0, 640, 480}));

    u32 sc[3] = {0x3FFFF, 2, 3};
    i32 of[3] = {-1, 0, 5};
    d.HistScaleOffsetSet(sc, of);
    u32 gs[3];
    i32 go[3];
    d.HistScaleOffsetGet(gs, go);
    EXPECT_EQ(gs[0], 0x1FFFFu);
    EXPECT_EQ(go[0], -1);

    // The odd factor 5 is made even, giving 4; 0xE220 holds half of it in both halves, and 0xE228
    // holds 2^32 / 16.
    d.ThumbnailDownsampleFactorSet(5, 4);
    EXPECT_EQ(Word(s, 0xE224), 4u | 4u << 16);
    EXPECT_EQ(Word(s, 0xE220), 2u | 2u << 16);
    EXPECT_EQ(Word(s, 0xE228), 0x10000000u);
    d.ThumbnailDownsampleFactorSet(1, 4);  // made even: 0
    EXPECT_EQ(Word(s, 0xE228), 0u);
    d.ThumbnailEnable(5, true);
    d.ThumbnailConfig(5, 7, 9);
    EXPECT_EQ(Word(s, 0xE214), 1u | 3u << 16 | 1u << 8);
    u32 next = Word(s, 0xE218);
    d.ThumbnailEnable(6, true);  // no seventh thumbnail: the region word stays
    d.ThumbnailConfig(6, 3, 3);
    EXPECT_EQ(Word(s, 0xE218), next);
    s.WriteRegValue(0xE238, 0xE000E000u);
    d.LocalHistogramBlockSizeSet(0x2001, 2);
    EXPECT_EQ(Word(s, 0xE238), 0xE000E000u | 1u | 2u << 16);
    u16 off[4] = {1, 2, 3, 4}, scl[4] = {5, 6, 7, 8};
    d.GlobalHistogramOffsetScaleSet(off, scl);
    // The last offset and the first scale are adjacent words, so these two checks pin the seam
    // between the two runs.
    EXPECT_EQ(Word(s, 0xE254), 4u);
    EXPECT_EQ(Word(s, 0xE258), 5u);

    d.TileBypass(false);
    EXPECT_EQ(Word(s, 0x180) & 0x10, 0x10u);
    EXPECT_EQ(Word(s, 0xE9DC) & 1, 0u);
    d.TileBypass(true);
    EXPECT_EQ(Word(s, 0x180) & 0x10, 0u);
    d.TileConfig(3, true);
    EXPECT_EQ(Word(s, 0xE9DC) & 7, 7u);
    d.CPPHueSatLutEnable(true);
    EXPECT_EQ(Word(s, 0xE954) >> 18 & 1, 1u);
  });
}

TEST_F(ColourBlockDriver, ToneMappingWords) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    d.LTMGridConfig(0x7FFFFFF, 5, 1, 0);
    EXPECT_EQ(Word(s, 0xE0B8) & 0x3FFFFFF, 0x3FFFFFFu);
    EXPECT_EQ(Word(s, 0xE0C0), 0u);  // 2^32 / 1 has no low bits
    EXPECT_EQ(Word(s, 0xE0C4), 0u);  // nothing to divide by
    // Both words are 32-bit reciprocals: 2^32 / 3 rounds down to 0x55555555 and 2^32 / 256 is
    // 0x01000000.
    d.LTMGridConfig(0, 0, 3, 256);
    EXPECT_EQ(Word(s, 0xE0C0), 0x55555555u);
    EXPECT_EQ(Word(s, 0xE0C4), 0x01000000u);
    d.LTMCompGainConfig(2, 0);
    EXPECT_EQ(Word(s, 0xE140), 0x80000000u);
    EXPECT_EQ(Word(s, 0xE144), 0u);

    s.WriteRegValue(0xE060, 0);
    d.LTMCCMEnable(true);
    d.LTMLumaShiftSet(0x1B);
    d.LTMSelMixSet(1);
    u32 w = Word(s, 0xE060);
    EXPECT_EQ(w, 0xCu | 0xBu << 12 | 1u << 8);
    // Only 0 and 1 are accepted; 2 must leave the word as it was.
    d.LTMSelMixSet(2);
    EXPECT_EQ(Word(s, 0xE060), w);
    d.LTMSelMixSet(0);
    EXPECT_EQ(Word(s, 0xE060) & (1u << 8), 0u);
    d.LTMCoeffAvgYSet(-1, 2, 3);
    EXPECT_EQ(Word(s, 0xE070), 0xFFFFu);
    i16 avg[3];
    d.LTMCoeffAvgYGet(avg);
    EXPECT_EQ(avg[0], -1);

    EXPECT_EQ(d.BlendWeightWhiteLUTSet(), 0);
    auto t94 = Table(s, 94, 129);
    EXPECT_EQ((std::vector<u32>{t94[0], t94[1], t94[2], t94[128]}), (std::vector<u32>{32768, 32410, 32053, 0}));

    // HPP runs only with LTM on and LTC on.
    s.WriteRegValue(0xE5A0, 0xFFFFFFFFu);
    s.WriteRegValue(0xE5A4, 123);
    u16 region[4] = {0, 0, 1000, 0};
    d.LTMBypass(true);
    d.LTCEnable(true);
    d.HPPConfig(16, 12, region, true);
    // With LTM bypassed only the enable bit is cleared; the other bits and the scale word keep
    // their earlier contents.
    EXPECT_EQ(Word(s, 0xE5A0), 0xFFFFFFFEu);
    EXPECT_EQ(Word(s, 0xE5A4), 123u);
    d.LTMBypass(false);
    d.LTMwMixLUTEnable(true);
    d.HPPConfig(16, 12, region, true);
    // The upper 19 bits survive while the low 13 are rewritten, so the ones preset there must
    // vanish except for bits 0, 1, 4 and 7.
    EXPECT_EQ(Word(s, 0xE5A0), 0xFFFFE000u | 1u | 1u << 7 | 1u << 1 | 1u << 4);
    // Blocks per pixel as a 32-bit fraction: 16 x 2^32 / 1000 is 68719476. The shift needs 64
    // bits, since 16 << 32 does not fit in 32.
    EXPECT_EQ(Word(s, 0xE5A4), u32((16ull << 32) / 1000));
    EXPECT_EQ(Word(s, 0xE5A8), 0u);  // no height
    EXPECT_EQ(Word(s, 0xE5AC), 16u | 12u << 16);
    EXPECT_EQ(Word(s, 0xE5BC), 1000u);
    EXPECT_TRUE(d.IsLTCEnable());
    EXPECT_FALSE(d.IsLTMBypass());

    d.SBMConfig(0, 0, 0, 0, true, false);
    EXPECT_EQ(Word(s, 0xE584) & 6, 4u);
    EXPECT_EQ(Word(s, 0xE594), 32u);
    auto t101 = Table(s, 101, 35);
    EXPECT_EQ((std::vector<u32>{t101[0], t101[1], t101[34]}), (std::vector<u32>{65536, 17476, 2048}));
  });
}

TEST_F(ColourBlockDriver, LumaFilterFollowsGainAndStrength) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Entries 64 to 72 of the curve before scaling, where a k of 4096 would leave them unchanged.
    static const u32 kPlain64To72[9] = {0, 128, 259, 393, 528, 661, 790, 912, 1024};
    struct Case {
      u32 gain;
      u8 strength;
      i64 k;
    };
    // f: 1.0 to gain 16, 0.75 at 64, 0.35 from 96 on; k = f x strength x 32.
    for (Case c : {Case{256 * 64, 128, 3072}, Case{128, 100, 3200}, Case{256 * 40, 10, 280},
                   Case{256 * 200, 100, 1120}}) {
      d.YSHProcess(nullptr, c.strength, c.gain, 0, 0, 0, 0, false, false);
      auto t = Table(s, 103, 129);
      for (u32 j = 0; j < 9; ++j) {
        EXPECT_EQ(t[64 + j], u32((kPlain64To72[j] * c.k) >> 12)) << c.gain << " " << j;
        // The shift rounds towards minus infinity, so the two sides are not exact mirrors: with k
        // = 280 and j = 1, 35840 >> 12 is 8 but -35840 >> 12 is -9. These entries are compared as
        // full 32-bit signed values, unlike the 17-bit ones after reset.
        EXPECT_EQ(i32(t[64 - j]), i32((-i64(kPlain64To72[j]) * c.k) >> 12)) << c.gain << " " << j;
      }
    }
    // From here the checks see the state left by the last case, gain 200 with both flags false.
    EXPECT_EQ(Word(s, 0xE684) & 0xFF, 0x54u);
    EXPECT_EQ(Word(s, 0xE70C + 4 * 12), 0x100u | 48);
    EXPECT_EQ(Word(s, 0xE780) & 3, 3u);
    auto t106 = Table(s, 106, 65);
    // The fall from entry 28 to 40 averages about 136 per entry but is only 32 at each end, so the
    // curve eases in and out and is not a straight ramp.
    EXPECT_EQ((std::vector<u32>{t106[28], t106[29], t106[39], t106[40], t106[64]}),
              (std::vector<u32>{4096, 4064, 2490, 2458, 2458}));
    d.YSHProcess(nullptr, 255, 256, 0, 0, 0, 0, true, true);
    EXPECT_EQ(Word(s, 0xE684) & 0xFF, 0x5Cu);
    EXPECT_EQ(Word(s, 0xE70C + 4 * 6), 0x100u | 64);
    // Gain 1.0 leaves f at 1.0, so k is 255 x 32 = 8160, and the unscaled end value 6144 becomes
    // 12240.
    EXPECT_EQ(Table(s, 103, 129)[128], u32((6144 * i64(255 * 32)) >> 12));
    d.YSHProcess(nullptr, 255, 256, 0, 0, 0, 0, true, false);
    EXPECT_EQ(Word(s, 0xE70C + 4 * 7), 0x100u | 192);
  });
}

TEST_F(ColourBlockDriver, TablesStandWhenTheirContentsDo) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    std::vector<u16> curve(257);
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 255);
    ASSERT_EQ(d.GammaMemAccess(curve.data(), 0, 0, 257, true), 0);
    // The version tells whether a table was written again: an identical load must leave it alone,
    // and one changed entry must move it.
    u32 v = s.Table(99).version;
    ASSERT_EQ(d.GammaMemAccess(curve.data(), 0, 0, 257, true), 0);
    EXPECT_EQ(s.Table(99).version, v);
    curve[100] += 1;
    // The third argument picks the instance. The loads with 0 reached instance 1 too, while this
    // one changes instance 2 and leaves 25500 in instance 1.
    ASSERT_EQ(d.GammaMemAccess(curve.data(), 0, 2, 257, true), 0);
    EXPECT_NE(s.Table(99).version, v);
    EXPECT_EQ(Table(s, 99, 257, 2)[100], 25501u);
    EXPECT_EQ(Table(s, 99, 257, 1)[100], 25500u);

    // Entries past the start, or more than the table holds, are refused.
    std::vector<u16> w(258, 7);
    // Four entries from entry 1 would fit in the 257, yet any start other than 0 tried here is
    // turned down.
    EXPECT_EQ(d.WMixMemAccess(w.data(), 1, 4, true), -1);
    EXPECT_EQ(d.WMixMemAccess(w.data(), 0, 258, true), -1);
    // Entry 0 still has its reset value, not 7, so the refused calls wrote nothing there.
    EXPECT_EQ(Table(s, 90, 257)[0], 32768u);
    EXPECT_EQ(d.CompGainMemAccess(w.data(), 0, 81, true), 0);
    EXPECT_EQ(Table(s, 95, 81)[80], 7u);
  });
}

}  // namespace
