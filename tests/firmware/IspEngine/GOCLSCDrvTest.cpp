// The gain-offset-clip and lens-shading stages on a channel's shadow image:
// the words each operation stores at the stage's address, the bits a write
// keeps, read-backs from the image, and that the dirty range stays alone.
#include <gtest/gtest.h>

#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPLSCDrvVuno.h"
#include "fwtest/board_test.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using SubDrivers = fwtest::BoardTest;
using V = std::vector<u32>;

template <typename F>
void WithShadow(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg shadow("S", nullptr, 0, 0);
        ASSERT_NE(shadow.Image(), nullptr);
        body(shadow);
      },
      {}, 10 * board::kSecond));
}

void ExpectClean(Cfg& s, u32 offset) {
  auto const& r = s.Section(IspSectionOfOffset(offset));
  EXPECT_GT(r.dirtyLow, r.dirtyHigh) << std::hex << offset;
}

TEST_F(SubDrivers, GainOffsetClipWordsOfTheWhiteBalanceStage) {
  WithShadow(this, [](Cfg& s) {
    u32 const b = 0xA5BC;
    s.UpdatePartVer(IspSectionOfOffset(b));
    CISPGOCDrvVuno g("WBG", nullptr, s.Image() + b / 4);
    // Reserved bits of the bypass and region words survive.
    s.Image()[b / 4] = 0xABCD0000u;
    s.Image()[(b + 0x0C) / 4] = 0xE000E000u;
    s.Image()[(b + 0x10) / 4] = 0xE000E000u;
    g.Enable(false);
    EXPECT_EQ(Word(s, b), 0xABCD0001u);
    g.Enable(true);
    EXPECT_EQ(Word(s, b), 0xABCD0000u);

    g.RegionSet(10, 20, 4010, 3020);
    EXPECT_EQ(Word(s, b + 0x0C), 0xE000E000u | 10u | 20u << 16);
    sBTRect r{};
    g.RegionGet(&r);
    EXPECT_EQ((V{r.x, r.y, r.width, r.height}), (V{10, 20, 4000, 3000}));
    g.RegionSet(0x2005, 0x2006, 0x3007, 0x3008);  // 13 bits only
    g.RegionGet(&r);
    EXPECT_EQ((V{r.x, r.y, r.width, r.height}), (V{5, 6, 0x1002, 0x1002}));
    EXPECT_EQ(Word(s, b + 0x10), 0xE000E000u | 0x1007u | 0x1008u << 16);

    s.Image()[(b + 0x14) / 4] = 0xFFFF0000u;  // the whole gain word is replaced
    for (u32 c = 0; c < 4; ++c) g.GainSet(c, 4096 + c);
    EXPECT_EQ(Word(s, b + 0x14), 4096u);
    u16 gains[4] = {};
    g.GainGet(gains);
    EXPECT_EQ((V{gains[0], gains[1], gains[2], gains[3]}), (V{4096, 4097, 4098, 4099}));

    g.OffsetsSet(2, 0x3FFFF, 0x10001);
    EXPECT_EQ(Word(s, b + 0x24 + 8), 0x1FFFFu);
    EXPECT_EQ(Word(s, b + 0x34 + 8), 0x10001u);
    g.ClipsSet(1, 0x1DF00, 0xFFFF);
    EXPECT_EQ(Word(s, b + 0x44 + 4), 0x1DF00u);
    EXPECT_EQ(Word(s, b + 0x54 + 4), 0xFFFFu);
    g.ClipsSet(3, 0x21DF00, 0x1ABCD);  // the second clip keeps 16 bits
    EXPECT_EQ(Word(s, b + 0x44 + 12), 0x1DF00u);
    EXPECT_EQ(Word(s, b + 0x54 + 12), 0xABCDu);

    s.Image()[(b + 0x64 + 4) / 4] = 0xFFC00123u;
    s.Image()[(b + 0x74 + 12) / 4] = 0x00400456u;
    EXPECT_EQ(g.GetLowCount(1), 0x123u);
    EXPECT_EQ(g.GetHighCount(3), 0x456u);

    // A fifth channel is refused: nothing beyond the stage's words moves.
    u32 const after = Word(s, b + 0x84);
    g.GainSet(4, 1);
    g.OffsetsSet(7, 1, 1);
    g.ClipsSet(4, 1, 1);
    EXPECT_EQ(g.GetLowCount(4), 0u);
    EXPECT_EQ(Word(s, b + 0x24), 0u);
    EXPECT_EQ(Word(s, b + 0x84), after);
    ExpectClean(s, b);
  });
}

TEST_F(SubDrivers, LensShadingGeometryWords) {
  WithShadow(this, [](Cfg& s) {
    u32 const b = 0xA514;
    s.UpdatePartVer(IspSectionOfOffset(b));
    CISPLSCDrvVuno l("LSC", nullptr, s.Image() + b / 4);
    s.Image()[b / 4] = 0x00000F00u;
    s.Image()[(b + 0x0C) / 4] = 0xE000E000u;  // region words are rewritten whole
    l.Enable(false);
    EXPECT_EQ(Word(s, b), 0xF01u);
    EXPECT_FALSE(l.IsEnabled());
    l.Enable(true);
    EXPECT_EQ(Word(s, b), 0xF00u);
    EXPECT_TRUE(l.IsEnabled());

    l.RegionSet(0x2010, 8, 4000, 3000);
    EXPECT_EQ(Word(s, b + 0x0C), 0x10u | 8u << 16);
    EXPECT_EQ(Word(s, b + 0x10), 4000u | 3000u << 16);
    l.ConfigFirstPix(6);
    EXPECT_EQ(Word(s, b + 0x14), 2u);
    l.GridIntervalSet(0xFFFFFFFFu, 0x04000000u);
    EXPECT_EQ((V{Word(s, b + 0x18), Word(s, b + 0x1C)}), (V{0xFFFFFFFFu, 0x04000000u}));
    l.GridSpacingSet(7, 5);
    EXPECT_EQ(Word(s, b + 0x20), 3u | 1u << 16);
    l.GridOffsetSet(0xFFFFFFFFu, 0x12345);
    EXPECT_EQ((V{Word(s, b + 0x24), Word(s, b + 0x28)}), (V{0x1FFFFFFFu, 0x12345u}));
    u32 const next = Word(s, b + 0x2C);
    l.GridAccessSet(1, 2);
    l.LSCTableSet(0x1000, 64);
    l.ConfigPixelFormat(4, 1);
    EXPECT_EQ(Word(s, b + 0x2C), next);
    ExpectClean(s, b);
  });
}

TEST_F(SubDrivers, AStageWithoutAnImageDoesNothing) {
  ASSERT_TRUE(RunInTask(
      [] {
        CISPGOCDrvVuno g("BLC", nullptr, nullptr);
        CISPLSCDrvVuno l("LSC", nullptr, nullptr);
        g.Enable(true);
        g.GainSet(0, 1);
        u16 gains[4] = {9, 9, 9, 9};
        g.GainGet(gains);
        EXPECT_EQ(gains[0], 0u);
        l.RegionSet(1, 2, 3, 4);
        sBTRect r{7, 7, 7, 7};
        l.RegionGet(&r);
        EXPECT_EQ(r.width, 0u);
      },
      {}, 10 * board::kSecond));
}

}  // namespace
