// The raw-processing block driver's register and table writes, read back from
// a shadow configuration: its reset state, frame size and phase, the HR,
// RNF, RVF, HRD and SBS stages, and the dual raw scaler split.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "fwtest/board_test.h"
#include "service/CNoiseModel.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPRawProcDrvVuno;
using RawProcDriver = fwtest::BoardTest;

// The body gets the shadow configuration s and the driver d. Tests often seed a register through s
// before calling d, so that the bits the driver must leave alone can be seen to survive.
template <typename F>
void WithDriver(fwtest::BoardTest* t, F body) {
  WithShadowDriver<Drv>(t, "RawProcDrv00", body);
}

TEST_F(RawProcDriver, AFreshDriverHoldsItsResetState) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    for (u32 i = 0; i < Drv::kRadialNodes; ++i) ASSERT_EQ(d.StoredRadialGain(i), 4096u) << i;
    EXPECT_EQ(Word(s, 0xA514) & 1, 1u);  // lens shading bypassed
    EXPECT_FALSE(d.LSCGet()->IsEnabled());
    EXPECT_EQ(Word(s, 0x6040) & 1, 1u);  // RSCL1: SLIN, PDC and black level off
    EXPECT_EQ(Word(s, 0x62C0) & 1, 1u);
    EXPECT_EQ(Word(s, 0x6238) & 1, 1u);
    EXPECT_EQ(Word(s, 0x22C0) & 0x38, 0x38u);
    EXPECT_EQ(Word(s, 0xA04C) & 0xFFFF, 0xFFFFu);  // RNF bypass thresholds
    EXPECT_EQ(Word(s, 0xA058) & 0xFFFF, 0xFFFFu);
    // The mask keeps bit 16 and the seven entry bits; the port below has nine.
    EXPECT_EQ(Word(s, 0xBEAC) & 0x1007F, 0x10000u);  // table ports at entry 0, stepping
    EXPECT_EQ(Word(s, 0xBF34) & 0x101FF, 0x10000u);
    EXPECT_TRUE(d.IsRNFBypass());
    EXPECT_TRUE(d.IsHRBypass());

    EXPECT_NE(d.RawScaleGet(0), d.RawScaleGet(1));
    // An index past the second scaler falls back on scaler 1.
    EXPECT_EQ(d.RawScaleGet(7), d.RawScaleGet(1));
    EXPECT_EQ(d.RawScaleGet(1)->Base(), 0x6000u);
    EXPECT_EQ(d.RawScaleGet(0)->Section(), s.GetSectionIdFromOffset(0x400));
    EXPECT_EQ(d.BLCGet(1), d.RawScaleGet(1)->BLCGet());
    // The register bit is a bypass, so enabling the stage clears it.
    d.WBGGet()->Enable(true);
    EXPECT_EQ(Word(s, 0xA5BC) & 1, 0u);
  });
}

TEST_F(RawProcDriver, FrameSizeAndPhase) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    u32 const phase[4] = {0x2008, 0x6008, 0xA008, 0xB008};
    // The two low bits start clear and the others of 0xFC stand for neighbours that must be kept.
    for (u32 o : phase) s.WriteRegValue(o, 0xFCu);
    // Only the two low bits of the phase count: 6 becomes 2, and 0xFC turns into 0xFE in all four
    // registers.
    d.SetFirstPixel(6);
    for (u32 o : phase) EXPECT_EQ(Word(s, o), 0xFEu) << std::hex << o;

    // Sets the three bits above each 13-bit size field, which have to survive the size being
    // written.
    s.WriteRegValue(0xBC3C, 0xE000E000u);
    // The input's phase of 1 is the one that reaches the registers (0xFC | 1 = 0xFD), not the
    // output's 0.
    sRawProcIOConfig in{2000, 1000, 1}, out{1920, 1080, 0};
    d.IOConfig(&in, &out);
    EXPECT_EQ(Word(s, 0xA008), 0xFEu);  // not touched
    for (u32 o : {0x2008u, 0x6008u, 0xB008u}) EXPECT_EQ(Word(s, o), 0xFDu) << std::hex << o;
    EXPECT_EQ(Word(s, 0x2000) & 0x1FFF1FFF, 2000u | 1000u << 16);
    EXPECT_EQ(Word(s, 0x6000) & 0x1FFF1FFF, 2000u | 1000u << 16);
    EXPECT_EQ(Word(s, 0xBC3C), 0xE000E000u | 1920u | 1080u << 16);

    // Aimed at scaler 1: its source size and the full frame size at 0x590 take 4000 x 3000, while
    // the blocks at 0xA000 and 0xB000 take the smaller 1000 x 750.
    d.SrcFrameSizeSet(4000, 3000, 1000, 750, 1);
    EXPECT_EQ(Word(s, 0x6000) & 0x1FFF1FFF, 4000u | 3000u << 16);
    EXPECT_EQ(Word(s, 0x2000) & 0x1FFF1FFF, 2000u | 1000u << 16);  // the other scaler kept
    EXPECT_EQ(Word(s, 0x590), 4000u | 3000u << 16);
    EXPECT_EQ(Word(s, 0xA000) & 0x1FFF1FFF, 1000u | 750u << 16);
    EXPECT_EQ(Word(s, 0xB000) & 0x1FFF1FFF, 1000u | 750u << 16);
  });
}

TEST_F(RawProcDriver, StageBypassesAndForwarding) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    struct {
      void (Drv::*op)(bool);
      u32 offset;
    } const kBypass[] = {{&Drv::HRBypass, 0xA644},  {&Drv::SLINBypass, 0x2040}, {&Drv::FPNRBypass, 0x2080},
                         {&Drv::RNFBypass, 0xA040}, {&Drv::RVFBypass, 0xA258},  {&Drv::HRDBypass, 0xA28C},
                         {&Drv::SBSBypass, 0xBFC0}};
    for (auto const& b : kBypass) {
      // Bit 0 is clear in the pattern, so each call may change that bit and nothing else.
      s.WriteRegValue(b.offset, 0xF0F0F0F0u);
      (d.*b.op)(true);
      EXPECT_EQ(Word(s, b.offset), 0xF0F0F0F1u) << std::hex << b.offset;
      (d.*b.op)(false);
      EXPECT_EQ(Word(s, b.offset), 0xF0F0F0F0u) << std::hex << b.offset;
    }
    EXPECT_EQ(Word(s, 0x6040) & 1, 1u);  // SLIN and FPNR are RSCL0's only

    // The first argument is the bypass state and the second the scaler, whose registers lie 0x4000
    // apart.
    d.PDCBypass(false, 1);
    EXPECT_EQ(Word(s, 0x62C0) & 1, 0u);
    d.PDPBypass(true, 1);
    EXPECT_TRUE(d.IsPDPBypass(1));
    d.PDPBypass(false, 0);
    EXPECT_EQ(d.IsPDPBypass(0u), 0u);
    // 4000 over 2000 is 2.0, written with 16 fraction bits as 0x20000. Only scaler 1 receives it.
    d.FHSConfig(4000, 2000, 1);
    EXPECT_EQ(Word(s, 0x6AF4), 0x20000u);
    EXPECT_EQ(Word(s, 0x2AF4), 0u);
    // Bit 13 alone makes the stage count as enabled.
    s.WriteRegValue(0x62C0, 0x2000);
    EXPECT_TRUE(d.IsFPCEnabled(1));
    EXPECT_FALSE(d.IsFPCEnabled(0));
    d.DynamicDPCOutputConfig(true, 0x1000);
    EXPECT_EQ(Word(s, 0x22D0), 0x1000u);
  });
}

TEST_F(RawProcDriver, RadialNoiseFilterControls) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // The horizontal flag picks the lower half and the vertical flag the upper: 0x7F when set,
    // 0x3F when clear. The last row shows that any nonzero value counts as set, so 5 and 9 act
    // like 1.
    struct {
      u8 h, v;
      u32 word;
    } const kBinning[] = {{1, 0, 0x003F007F}, {0, 1, 0x007F003F}, {0, 0, 0x003F003F}, {5, 9, 0x007F007F}};
    for (auto const& b : kBinning) {
      d.RNFBinningModeSet(b.h, b.v);
      d.MBNRBinningModeSet(b.h, b.v);
      EXPECT_EQ(Word(s, 0xA068), b.word);
      EXPECT_EQ(Word(s, 0xBF30), b.word);
    }

    for (u32 o = 0xA04C; o <= 0xA058; o += 4) s.WriteRegValue(o, 0xABCD0000u);
    // The arguments land in swapped pairs: the first goes to 0xA050 and the second to 0xA04C, and
    // the next two likewise. The upper halves keep their 0xABCD.
    d.RNFBypassThresholdSet(1, 2, 3, 4);
    EXPECT_EQ((std::vector<u32>{Word(s, 0xA04C), Word(s, 0xA050), Word(s, 0xA054), Word(s, 0xA058)}),
              (std::vector<u32>{0xABCD0002, 0xABCD0001, 0xABCD0004, 0xABCD0003}));

    s.WriteRegValue(0xA05C, 0xFFFFFFFFu);
    s.WriteRegValue(0xBF2C, 0);
    d.RNFOptCenterSet(0x1234, 0x4321);
    d.MBNROptCenterSet(0xFFFF, 1);
    // Centres are cut to 14 bits rather than saturated: 0x4321 is stored as 0x0321. The two bits
    // above each field keep what was there, which is why one register is seeded with ones and the
    // other with zeros.
    EXPECT_EQ(Word(s, 0xA05C), 0xC000C000u | 0x1234u | 0x0321u << 16);
    EXPECT_EQ(Word(s, 0xBF2C), 0x3FFFu | 1u << 16);

    s.WriteRegValue(0xA040, 0xFFFFF000u | 1);
    d.RNFConfig(true, false, true, false);
    d.RNFRadiusScaleSet(0xD);
    // The four flags go to bits 1 to 4, so the first and third give 2 and 8. The scale has three
    // bits, which turns 0xD into 5, and bit 0, the bypass, keeps its value.
    EXPECT_EQ(Word(s, 0xA040), 0xFFFFF000u | 1 | 2 | 8 | 5u << 8);

    // Coefficients are kept in 17 bits: -1 reads back as 0x1FFFF, and 0x40000 loses its only set
    // bit and becomes 0.
    i32 k[9] = {-1, 1, 2, 3, 16384, 5, 6, 7, 0x40000};
    d.RNFCoefficientsSet(3, k);
    // A kernel takes nine words or 36 bytes, so kernel 3 starts 108 bytes in.
    EXPECT_EQ(Word(s, 0xA06C + 108), 0x1FFFFu);
    EXPECT_EQ(Word(s, 0xA06C + 108 + 32), 0u);
    i32 back[9] = {};
    d.RNFCoefficientsGet(3, back);
    EXPECT_EQ(back[4], 16384);
    u32 const after = 0xA06C + 144;  // past the four kernels: the next table's port
    u32 const before = Word(s, after);
    // Index 4 would begin at 4 * 36 = 144, in registers that don't belong to the kernels. The
    // write must be dropped, and the read below must leave the caller's array as it was.
    d.RNFCoefficientsSet(4, k);  // no fifth kernel
    EXPECT_EQ(Word(s, after), before);
    i32 untouched[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    d.RNFCoefficientsGet(4, untouched);
    EXPECT_EQ(untouched[0], 9);

    u32 inv[19];
    for (u32 i = 0; i < 19; ++i) inv[i] = 0x10000 + i;
    EXPECT_EQ(d.RNFInverseNoiseDevSet(2, inv), 0);
    // Table instances are numbered from 1 when read back, so driver index 2 is instance 3. The
    // last entry is 0x10000 + 18, more than 16 bits can hold.
    EXPECT_EQ(TableWords<u32>(s, 51, 19, 3)[18], 0x10012u);
    EXPECT_EQ(TableWords<u32>(s, 51, 19, 1)[18], 0u);
    inv[18] = 5;
    EXPECT_EQ(d.RNFInverseNoiseDevSet(4, inv), 0);  // every instance
    for (u32 c = 1; c <= 4; ++c) EXPECT_EQ(TableWords<u32>(s, 51, 19, c)[18], 5u);

    std::vector<u16> g(257);
    for (u32 i = 0; i < 257; ++i) g[i] = u16(4096 + i);
    EXPECT_EQ(d.RNFRadialGainsSet(g.data()), 0);
    std::vector<u16> got(257);
    EXPECT_EQ(d.RNFRadialGainsGet(got.data()), 0);
    EXPECT_EQ(got, g);
    // RNFRadialGainsSet writes the hardware table only; the stored curve changes with
    // RNFRadialGainsInit.
    EXPECT_EQ(d.StoredRadialGain(256), 4096u);  // the stored curve is apart
    d.RNFRadialGainsInit(g.data());
    EXPECT_EQ(d.StoredRadialGain(256), 4096u + 256);
  });
}

TEST_F(RawProcDriver, HighlightRecoveryParametersAndTables) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    u8 p[40] = {};
    // Fields are placed by byte offset with memcpy, so the byte block needs no alignment.
    auto put16 = [&](u32 b, u16 v) { memcpy(p + b, &v, 2); };
    auto put32 = [&](u32 b, u32 v) { memcpy(p + b, &v, 4); };
    for (u32 o : {0xA650u, 0xA670u, 0xA688u}) s.WriteRegValue(o, 0xFFFF0000u);
    // Byte 0 is the enable. While it is 0 the other parameters aren't written, which the seeded
    // registers show.
    EXPECT_EQ(d.HRParamSet(p), 0);  // enable clear: only the bypass bit
    EXPECT_EQ(Word(s, 0xA644) & 1, 1u);
    EXPECT_EQ(Word(s, 0xA650), 0xFFFF0000u);

    p[0] = 1;
    // Four 16-bit values from byte 2 onward go to the lower halves of four registers in a row, so
    // the last, 13, is at 0xA650 + 12 = 0xA65C.
    for (u32 i = 0; i < 4; ++i) put16(2 + 2 * i, u16(10 + i));
    put16(16, 0x5555);
    put32(20, 0xFFFFFFFF);
    // Bits above the 29-bit field are cut off: 0x20000001 becomes 1, where the value before it
    // becomes 0x1FFFFFFF.
    put32(24, 0x20000001);
    put32(28, 0xDEADBEEF);
    put32(32, 7);
    put16(36, 0xFFFF);
    put16(38, 0xFFFF);
    EXPECT_EQ(d.HRParamSet(p), 0);
    EXPECT_FALSE(d.IsHRBypass());
    EXPECT_EQ(Word(s, 0xA650), 0xFFFF000Au);
    EXPECT_EQ(Word(s, 0xA65C) & 0xFFFF, 13u);
    EXPECT_EQ(Word(s, 0xA688), 0xFFFF5555u);
    EXPECT_EQ(Word(s, 0xA67C), 0x1FFFFFFFu);
    EXPECT_EQ(Word(s, 0xA680), 1u);
    EXPECT_EQ(Word(s, 0xA674), 0xDEADBEEFu);
    EXPECT_EQ(Word(s, 0xA678), 7u);
    // Two all-ones values fill a 9-bit and a 13-bit field of one register; the seeded bits between
    // and above them stay.
    EXPECT_EQ(Word(s, 0xA670), (0xFFFF0000u & 0xE000FE00u) | 0x1FFu | 0x1FFFu << 16);
    EXPECT_EQ(d.HRParamSet(nullptr), -1);

    s.WriteRegValue(0xA644, 0xF);
    EXPECT_EQ(d.HRBlockInit(), 0);
    // Initialising clears bit 3 and leaves the three bits below it, the bypass included.
    EXPECT_EQ(Word(s, 0xA644), 0x7u);
    auto mix = TableWords<u16>(s, 60, 33, 0);
    // The curve is level at 2,048 from entry 8 to 24, then falls by 256 an entry: 1,792 at entry
    // 25 and 0 at entry 32.
    EXPECT_EQ((std::vector<u32>{mix[0], mix[8], mix[9], mix[24], mix[25], mix[32]}),
              (std::vector<u32>{0, 2048, 2048, 2048, 1792, 0}));
  });
}

TEST_F(RawProcDriver, RvfConfiguration) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Byte 0 is the enable, and eight 16-bit parameters follow from byte 2.
    u8 c[18] = {};
    for (u32 i = 0; i < 8; ++i) {
      u16 v = u16(100 + i);
      memcpy(c + 2 + 2 * i, &v, 2);
    }
    s.WriteRegValue(0xA258, 0xFFFFFFFFu);
    d.RVFConfig(c);  // disabled: only the control word
    EXPECT_EQ(Word(s, 0xA258), 0xFFFFFFFFu);
    EXPECT_EQ(Word(s, 0xA25C), 0u);
    c[0] = 1;
    d.RVFConfig(c);
    // The bits of 0x771 are replaced and all others kept. Enabled, bit 0 is cleared and each
    // three-bit field becomes 2, which gives 0x220.
    EXPECT_EQ(Word(s, 0xA258), ~0x771u | 0x220u);
    // The parameters go out in two runs of four, 100 to 103 and 104 to 107. The word after each
    // run reads 0, so neither run goes one too far.
    EXPECT_EQ((std::vector<u32>{Word(s, 0xA25C), Word(s, 0xA268), Word(s, 0xA26C), Word(s, 0xA270), Word(s, 0xA27C),
                                Word(s, 0xA280)}),
              (std::vector<u32>{100, 103, 0, 104, 107, 0}));
    s.WriteRegValue(0xA258, 0x1);
    c[0] = 0;
    d.RVFConfig(c);
    // Disabled, the same bits are all set, as the first call couldn't show with a register already
    // full of ones.
    EXPECT_EQ(Word(s, 0xA258), 0x771u);
  });
}

TEST_F(RawProcDriver, HrdControlWordKernelBankAndFringeParameters) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Two flag bytes, then fourteen 16-bit parameters with the values 200 to 213.
    u8 cfg[30] = {};
    for (u32 i = 0; i < 14; ++i) {
      u16 v = u16(200 + i);
      memcpy(cfg + 2 + 2 * i, &v, 2);
    }
    i8 pf[100];
    // Four kernels of 25 signed offsets. The centre of the first gets -50, enough to take its
    // default of 49 below zero.
    for (u32 i = 0; i < 100; ++i) pf[i] = i8(i == 12 ? -50 : 1);
    // A kernel has 25 words, so the next one begins 100 bytes on.
    auto kernel = [&](u32 r, u32 j) { return Word(s, 0xA298 + 100 * r + 4 * j); };

    // Fixed pattern: the pattern words, and the default kernels in the
    // phase order of first pixel 1 (1, 0, 3, 2).
    s.WriteRegValue(0xA28C, 0xFFFFFFFFu);
    d.HRDConfig(cfg, pf, 1, true, false, false);
    EXPECT_EQ(Word(s, 0xA28C), 0xFFF80003u | 0x7F9A6u);
    EXPECT_EQ((std::vector<u32>{Word(s, 0xA444), Word(s, 0xA444 + 16 + 4), Word(s, 0xA444 + 16 + 8),
                                Word(s, 0xA444 + 80 + 12), Word(s, 0xA4A4)}),
              (std::vector<u32>{32, 16, 16, 0, 0x10101010}));
    // The offsets in pf have no effect in this mode: the centre, entry 12, still holds 49.
    EXPECT_EQ((std::vector<u32>{kernel(0, 4), kernel(0, 14), kernel(0, 12), kernel(1, 0), kernel(2, 24),
                                kernel(3, 20), kernel(3, 0)}),
              (std::vector<u32>{1, 7, 49, 1, 1, 1, 0}));

    // Kernel mode with the fringe enable: offsets added to the defaults.
    cfg[0] = 1;
    cfg[1] = 1;
    s.WriteRegValue(0xA28C, 0);
    // Phase 0 keeps the kernels in order, and each entry is the default plus its offset: a corner
    // gives 1 + 1 = 2. The centre gives 49 - 50 = -1, stored in eight bits as 255.
    d.HRDConfig(cfg, pf, 0, false, false, false);
    EXPECT_EQ(Word(s, 0xA28C), 0x7F806u);
    EXPECT_EQ((std::vector<u32>{kernel(0, 0), kernel(0, 12), kernel(0, 1), kernel(3, 24)}),
              (std::vector<u32>{2, 255 & (49 - 50), 1, 2}));
    // A first pixel of 9 isn't cut to its two low bits, which would give phase 1 and swap the
    // kernels; the order stays 0 to 3.
    d.HRDConfig(cfg, nullptr, 9, false, false, false);  // phases in order; no offsets
    EXPECT_EQ((std::vector<u32>{kernel(0, 0), kernel(1, 4), kernel(2, 20), kernel(3, 24), kernel(0, 12)}),
              (std::vector<u32>{1, 1, 1, 1, 49}));

    // Purple fringe path: fourteen parameters, the kernel bank untouched.
    cfg[1] = 0;
    // A mark in the first word of the kernel bank that this path must leave alone.
    s.WriteRegValue(0xA298, 0x99);
    s.WriteRegValue(0xA28C, 0xFFFFFFFFu);
    d.HRDConfig(cfg, pf, 0, false, false, false);
    EXPECT_EQ(Word(s, 0xA28C), 0xFFF807D1u | 0x22004u);
    // The parameters form two runs of seven, 200 to 206 and 207 to 213, each followed by a word
    // that stays 0.
    EXPECT_EQ((std::vector<u32>{Word(s, 0xA4A8), Word(s, 0xA4C0), Word(s, 0xA4C4), Word(s, 0xA4C8), Word(s, 0xA4E0),
                                Word(s, 0xA4E4)}),
              (std::vector<u32>{200, 206, 0, 207, 213, 0}));
    EXPECT_EQ(Word(s, 0xA298), 0x99u);

    cfg[0] = 0;
    s.WriteRegValue(0xA28C, 0);
    d.HRDConfig(cfg, pf, 0, false, false, false);
    EXPECT_EQ(Word(s, 0xA28C), 0x7F804u);
  });
}

TEST_F(RawProcDriver, HrdNoiseTableFollowsTheNoiseModelStrengthAndGainCorrection) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    auto* nm = new CNoiseModel("NoiseModel", nullptr, 1);
    sSensorNoiseModel const model{1, 65536, 2 * 65536, 2 * 65536};
    nm->SensorNoiseModelSet(0, 0x314, &model, 0, false);
    // These values repeat the arguments of the GetStdTableByID call below. They must agree, or the
    // reference deviations belong to other settings than the driver's table.
    sHRDNoiseInputs in{0x314, false, false, false, 0, 256, 256, 0, 256, false, {0, 0}};
    u16 levels[33];
    // 33 levels in steps of 32, from 0 to 1,024.
    for (u32 i = 0; i < 33; ++i) levels[i] = u16(32 * i);
    std::vector<u32> sd(33);
    // The reference comes from the noise model itself, so the test covers what the driver does
    // with the deviations and not the model.
    nm->GetStdTableByID(0x314, false, false, false, false, false, 0, 256, 256, 0, 256, levels, 33, sd.data(), true);
    // A flat curve would hide a driver that mixes up its entries.
    ASSERT_GT(sd[32], sd[0]);
    // The deviation scaled by 0.4 and rounded to whole units of 2^16, times
    // k = (strength << 17) / ratio, in units of 2^28.
    auto want = [&](u32 i, u32 strength, u32 ratio) -> u32 {
      // A ratio of 0 gives an empty table instead of a division by zero.
      if (ratio == 0) return 0;
      // Strength 128 with ratio 4,096 gives 2^31 / 2^12 = 2^19, and after the shift k = 4,096.
      u64 k = ((u64(strength) << 24) / ratio) >> 7;
      // 1638 / 4096 is the 0.4. A deviation of 655,360 becomes 262,080, rounds to 262,144 (4 units
      // of 2^16), and times k = 4,096 is 2^30, so the entry is 4.
      u64 p = ((u64(sd[i]) * 1638 / 4096 + 32768) & ~0xFFFFull) * k;
      // The limit is 0xFFFF shifted up by 28, so an entry that no longer fits 16 bits becomes
      // 0xFFFF instead of wrapping.
      return p < 0xFFFF0000000ull ? u32(p >> 28) : 0xFFFFu;
    };
    // With correction off the ratio is 4,096. With it on, the ratios listed equal a * b / 16384:
    // 16384 for two full factors, 0 when one is 0, and 1 for the smallest factor, which drives the
    // table into saturation.
    struct {
      bool correction;
      u16 a, b;
      u8 strength;
      u32 ratio;
    } const kCases[] = {{false, 0, 0, 128, 4096}, {true, 16384, 16384, 128, 16384}, {true, 0, 9, 128, 0},
                        {true, 1, 16384, 255, 1}};
    for (auto const& c : kCases) {
      SCOPED_TRACE(c.ratio);
      in.correction = c.correction;
      in.correctionFactor[0] = c.a;
      in.correctionFactor[1] = c.b;
      EXPECT_EQ(d.HRDNoiseLutSet(in, c.strength), 0);
      auto t = TableWords<u16>(s, 52, 33, 0);
      for (u32 i : {0u, 16u, 32u}) EXPECT_EQ(t[i], want(i, c.strength, c.ratio)) << i;
    }
    EXPECT_GT(want(32, 128, 4096), want(0, 128, 4096));
    EXPECT_EQ(want(32, 255, 1), 0xFFFFu);  // the largest product saturates
    // The driver is never handed the model, yet its table depends on it, so nm has to exist until
    // the last HRDNoiseLutSet call.
    delete nm;
  });
}

TEST_F(RawProcDriver, SbsSetupProgramsTheStageAndItsTable) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    s.WriteRegValue(0xB328, 0xFFFFFFFFu);
    s.WriteRegValue(0xBFC0, 0xFFFFFFFFu);
    s.WriteRegValue(0xBFC8, 0xABCD0000u);
    d.SBSSetup(true, false, true);
    // From all ones, exactly bits 1 and 11 must be cleared. The second call below brings bit 11
    // back and leaves bit 1 clear.
    EXPECT_EQ(Word(s, 0xB328), ~(1u << 1 | 1u << 11));
    // The low six bits are rewritten as a whole and the rest kept, so the second call shows 4 with
    // nothing left of the earlier 18.
    EXPECT_EQ(Word(s, 0xBFC0), 0xFFFFFFC0u | 2u | 16u);
    EXPECT_EQ((std::vector<u32>{Word(s, 0xBFC4), Word(s, 0xBFC8), Word(s, 0xBFCC), Word(s, 0xBFD0), Word(s, 0xBFD4),
                                Word(s, 0xBFD8)}),
              (std::vector<u32>{0x8000AAB, 0xABCD0200, 1, 12, 22, 32}));
    auto t = TableWords<u32>(s, 73, 35, 0);
    EXPECT_EQ((std::vector<u32>{t[0], t[1], t[17], t[34]}), (std::vector<u32>{65536, 17476, 4599, 2048}));
    d.SBSSetup(false, true, false);
    EXPECT_EQ(Word(s, 0xB328) & 0x806, 0x804u);
    EXPECT_EQ(Word(s, 0xBFC0) & 0x3F, 4u);
  });
}

TEST_F(RawProcDriver, DualRawScalerSplit) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Each half is x, y, width, height. They overlap by 200 columns, 3900 to 4100, and the second
    // ends exactly at the frame's edges: 3900 + 4100 = 8000 and 8 + 2992 = 3000.
    sDualRsclCropConfigInfo crop{8000, 3000, {{0, 0, 4100, 3000}, {3900, 8, 4100, 2992}}};
    d.DualRsclCropConfig(1, &crop);
    EXPECT_EQ(s.MergeWord(), 0x80001111u);
    EXPECT_EQ(Word(s, 0x578), 8000u | 3000u << 16);
    EXPECT_EQ(Word(s, 0x590), 8000u | 3000u << 16);
    // Positions and sizes alternate in the registers: x, width, y, height. That is why the offsets
    // are read here out of order.
    EXPECT_EQ((std::vector<u32>{Word(s, 0x594), Word(s, 0x59C), Word(s, 0x598), Word(s, 0x5A0), Word(s, 0x5A4)}),
              (std::vector<u32>{3900, 8, 4100, 2992, 1}));
    EXPECT_EQ(Word(s, 0x58C), 1u);
    // Each raw scaler takes the size of its own half, so the heights differ.
    EXPECT_EQ(Word(s, 0x2000) & 0x1FFF1FFF, 4100u | 3000u << 16);
    EXPECT_EQ(Word(s, 0x6000) & 0x1FFF1FFF, 4100u | 2992u << 16);

    // A half reaching past the frame, or empty, is refused whole.
    sDualRsclCropConfigInfo bad[] = {{8000, 3000, {{0, 0, 4100, 3000}, {4000, 0, 4100, 3000}}},
                                     {8000, 3000, {{0, 0, 0, 3000}, {3900, 0, 4100, 3000}}},
                                     {8000, 3000, {{0, 1, 4100, 3000}, {3900, 0, 4100, 3000}}}};
    for (auto const& b : bad) {
      // The first reaches column 8,100 of 8,000, the second has a half of width 0, and the third
      // reaches row 3,001 of 3,000. The registers must still hold the accepted split, such as 3900
      // rather than the 4000 of the first.
      d.DualRsclCropConfig(1, &b);
      EXPECT_EQ(Word(s, 0x594), 3900u);
      EXPECT_EQ(Word(s, 0x57C), 0u);
    }
    // Enabling without a configuration changes nothing.
    d.DualRsclCropConfig(1, nullptr);
    EXPECT_EQ(s.MergeWord(), 0x80001111u);

    // Switching off ignores the crop passed in and puts both crop blocks back to 640 x 480 at the
    // origin with their last word at 0.
    d.DualRsclCropConfig(0, &crop);
    EXPECT_EQ(s.MergeWord(), 0x80000033u);
    for (u32 c : {0x578u, 0x590u})
      EXPECT_EQ((std::vector<u32>{Word(s, c + 4), Word(s, c + 0xC), Word(s, c + 8), Word(s, c + 0x10),
                                  Word(s, c + 0x14)}),
                (std::vector<u32>{0, 0, 640, 480, 0}));

    // Width and height for each half, then a start and an end for each: 0 to 4000 and 4000 to
    // 8000, which meet without a gap.
    sDualRsclMergeConfigInfo m{{4000, 3000, 4000, 2992, 0, 4000, 4000, 8000}};
    d.DualRsclMergeConfig(true, &m);
    EXPECT_EQ((std::vector<u32>{Word(s, 0x400), Word(s, 0x404), Word(s, 0x408), Word(s, 0x40C)}),
              (std::vector<u32>{0, 4000, 4000u | 3000u << 16, 3}));
    EXPECT_EQ((std::vector<u32>{Word(s, 0x500), Word(s, 0x504), Word(s, 0x508), Word(s, 0x50C)}),
              (std::vector<u32>{4000, 8000 & 0x1FFF, 4000u | 2992u << 16, 3}));
    // No configuration is needed to switch off; both blocks return to 0 to 640 with a size of 640
    // x 480, and the last word, 3 while merging, goes to 0.
    d.DualRsclMergeConfig(false, nullptr);
    for (u32 o : {0x400u, 0x500u})
      EXPECT_EQ((std::vector<u32>{Word(s, o), Word(s, o + 4), Word(s, o + 8), Word(s, o + 0xC)}),
                (std::vector<u32>{0, 640, 640u | 480u << 16, 0}));
  });
}

}  // namespace
