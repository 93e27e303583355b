// The vision statistics driver, its resizers and its key-point detector on
// a shadow configuration: the fields they own, the words around them kept.
#include <gtest/gtest.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPVisionStatsDrvVuno.h"
#include "fwtest/board_test.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using VisionDriver = fwtest::BoardTest;

u32 Word(Cfg& c, u32 offset) {
  u32 v = 0;
  c.ReadRegValue(offset, &v);
  return v;
}

template <typename F>
void WithDriver(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg shadow("S", nullptr, 0, 0);
        CISPVisionStatsDrvVuno d("VisStatsDrv00", nullptr, &shadow);
        ASSERT_NE(d.Pipe0ResDrvGet(), nullptr);
        ASSERT_NE(d.DetKeyDrvGet(), nullptr);
        body(shadow, d);
      },
      {}, 20 * board::kSecond));
}

// SetupRes(0, 0, 1920, 1080, 480, 270): steps 4.0, inverse steps 0.25, the
// output size; a negative offset writes 0; the integer form masks offsets
// to 17 bits and steps to 19.
TEST_F(VisionDriver, TheResizerConvertsItsFloatSetUp) {
  WithDriver(this, [](Cfg& s, CISPVisionStatsDrvVuno& d) {
    CISPVisionResDrvVuno* r = d.Pipe0ResDrvGet();
    r->SetupRes(0.0f, 0.0f, 1920.0f, 1080.0f, 480, 270);
    u32 const b = 0x13348;
    EXPECT_EQ(Word(s, b + 0x08), 480u | 270u << 16);
    EXPECT_EQ(Word(s, b + 0x14), 0x40000u);
    EXPECT_EQ(Word(s, b + 0x18), 0x40000u);
    EXPECT_EQ(Word(s, b + 0x1C), 0x4000u);
    EXPECT_EQ(Word(s, b + 0x20), 0x4000u);
    r->SetupRes(-3.0f, 2.5f, 640.0f, 480.0f, 640, 480);
    EXPECT_EQ(Word(s, b + 0x0C), 0u);
    EXPECT_EQ(Word(s, b + 0x10), 20u);
    EXPECT_EQ(Word(s, b + 0x14), 0x10000u);
    d.KeyResDrvGet()->SetupRes(0x3FFFFu, 1u, 0xFFFFFu, 0u, 0u, 0u, 8u, 8u);
    EXPECT_EQ(Word(s, 0x144D0 + 0x0C), 0x1FFFFu);
    EXPECT_EQ(Word(s, 0x144D0 + 0x14), 0x7FFFFu);
    // Enable is a "disable" bit; the mode bits and the source size keep
    // the bits around them.
    s.WriteRegValue(b + 0x04, 0xE000E000u);
    r->Enable(true);
    r->SetResMode(true, false);
    r->SetSrcSize(0x1FFF, 0x10);
    EXPECT_EQ(Word(s, b) & 0x31u, 0x10u);
    EXPECT_EQ(Word(s, b + 0x04), 0xE000E000u | 0x1FFFu | 0x10u << 16);
  });
}

TEST_F(VisionDriver, TheDetectorAndTheStatsBlockWriteOnlyTheirFields) {
  WithDriver(this, [](Cfg& s, CISPVisionStatsDrvVuno& d) {
    CISPVisionDetKeyDrvVuno* k = d.DetKeyDrvGet();
    u32 const b = 0x143C8;
    k->KeyDetectionConfig(2, 1, -3);
    EXPECT_EQ(Word(s, b) & 0xFF0u, 2u << 4 | 1u << 6 | 0xDu << 8);
    k->KeyDetectionConfig(3, 2, 0);  // mode 3 and suppression 2 leave their fields
    EXPECT_EQ(Word(s, b) & 0x70u, 2u << 4 | 1u << 6);
    struct {
      u32 factor, field;
    } const sub[] = {{1, 1}, {3, 3}, {0, 0}, {4, 0}};
    for (auto const& c : sub) {
      k->SetSubSample(c.factor);
      EXPECT_EQ((Word(s, b) >> 12) & 3u, c.field) << c.factor;
    }
    u16 t[5][5];
    for (u32 i = 0; i < 5; ++i)
      for (u32 j = 0; j < 5; ++j) t[i][j] = u16(100 * i + j);
    s.WriteRegValue(b + 0x018 + 0x14 * 4 + 4 * 3, 0xABCD0000u);
    k->DetectThresholdSet(t);
    EXPECT_EQ(Word(s, b + 0x018 + 4 * 2), 200u);                   // t[2][0]
    EXPECT_EQ(Word(s, b + 0x018 + 0x14 * 4 + 4 * 3), 0xABCD0000u | 304u);  // t[3][4], high half kept
    k->ParedGridRegionSet(0x7FF, 0xFFF, 0xFFF, 0x1FFF, 0x7F, 0x7F);
    EXPECT_EQ(Word(s, b + 0x0F4), 0x7FFu | 0xFFFu << 16);
    EXPECT_EQ(Word(s, b + 0x0FC), 0x7Fu | 0x7Fu << 8);
    k->Enable(true);
    EXPECT_EQ(Word(s, b) & 1u, 0u);
    // The stats block: MMS is an "on" bit, the other stages "off" bits.
    d.MMSEnable(true);
    d.VNFEnable(true);
    d.PDPEnable(false);
    EXPECT_EQ(Word(s, 0x13370) & 1u, 1u);
    EXPECT_EQ(Word(s, 0x131B0) & 1u, 0u);
    EXPECT_EQ(Word(s, 0x13080) & 1u, 1u);
    s.WriteRegValue(0x13000, 0xE000C000u);
    sISPVisionIOConfig io{1104, 1312, 2, 0, 0, 0, 0};
    d.InputConfig(&io);
    EXPECT_EQ(Word(s, 0x13000), 0xE000C000u | 1104u | 1312u << 16);
    EXPECT_EQ(Word(s, 0x13004) & 3u, 2u);
    d.PreProcessingLumaCoeffSet(77, 150, 29);
    EXPECT_EQ(Word(s, 0x13198) & 0xFFFFFFu, 77u | 150u << 8 | 29u << 16);
  });
}

}  // namespace
