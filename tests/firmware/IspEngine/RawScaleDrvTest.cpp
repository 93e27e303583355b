// The raw scaler driver's register and table writes, read back from a shadow
// configuration, on both scalers (RSCL0 at 0x2000, RSCL1 at 0x6000): size,
// crop and merge units, defect correction, SLIN, FHS, the fixed-pattern
// record and the stages it owns.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "filters/dpc/DPCSettings.h"
#include "fwtest/board_test.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPRawScaleDrvVuno;
using RawScaleDriver = fwtest::BoardTest;

// base is added to a scaler's own register offsets, while crop and merge are full offsets because
// those units lie outside the scaler blocks. tableShift is added to a table id: the second
// scaler's tables come 25 ids after the first one's.
struct Scaler {
  u32 base, crop, merge, tableShift;
};
const Scaler kScalers[2] = {{0x2000, 0x578, 0x400, 0}, {0x6000, 0x590, 0x500, 25}};

// Runs the body once for each scaler, with a new shadow configuration and driver each time, so
// nothing written for the first can satisfy a check on the second. Cfg::Init must come before the
// first shadow is built, and the trace names the scaler's base when a check fails.
template <typename F>
void WithScalers(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        for (Scaler const& k : kScalers) {
          SCOPED_TRACE(k.base);
          Cfg shadow("S", nullptr, 0, 0);
          Drv d(k.base == 0x2000 ? "RSCL0" : "RSCL1", nullptr, &shadow, shadow.GetSectionIdFromOffset(0x400), k.base);
          body(shadow, d, k);
        }
      },
      {}, 10 * board::kSecond));
}

TEST_F(RawScaleDriver, SizeCropAndMergeUnits) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    EXPECT_EQ(d.Index(), k.base == 0x2000 ? 0u : 1u);
    EXPECT_EQ(Word(s, k.base + 0x2C0) & 0x38, 0x38u);  // reset
    // Bits 13 to 15 and 29 to 31 lie outside the size fields and have to survive the write.
    s.WriteRegValue(k.base, 0xE000E000u);
    s.WriteRegValue(k.base + 8, 0xF0u);
    // The 7 has more bits than its field: only the low two arrive, turning 0xF0 into 0xF3.
    sRawProcIOConfig in{4000, 3000, 7}, out{1, 1, 0};
    d.IOConfig(&in, &out);
    EXPECT_EQ(Word(s, k.base), 0xE000E000u | 4000u | 3000u << 16);
    EXPECT_EQ(Word(s, k.base + 8), 0xF3u);
    // 0xFFFF is cut to 0x1FFF, and 0x2001 to 1 because its bit 13 does not fit.
    d.SetSrcSize(0xFFFF, 0x2001);  // 13-bit fields
    EXPECT_EQ(Word(s, k.base), 0xE000E000u | 0x1FFFu | 1u << 16);

    d.SetCropSrcSize(0x3FFF, 0x1FFF);
    EXPECT_EQ(Word(s, k.crop), 0x3FFFu | 0x1FFFu << 16);
    d.CropConfig(true, 8, 4, 2000, 1500);
    // The crop registers are not in argument order: x is at +4, y at +0xC, width at +8, height at
    // +0x10 and the enable at +0x14.
    EXPECT_EQ((std::vector<u32>{Word(s, k.crop + 4), Word(s, k.crop + 0xC), Word(s, k.crop + 8),
                                Word(s, k.crop + 0x10), Word(s, k.crop + 0x14)}),
              (std::vector<u32>{8, 4, 2000, 1500, 1}));
    // Switching the crop off still writes the new size; only the enable word becomes 0.
    d.CropConfig(false, 0, 0, 640, 480);
    EXPECT_EQ((std::vector<u32>{Word(s, k.crop + 8), Word(s, k.crop + 0x10), Word(s, k.crop + 0x14)}),
              (std::vector<u32>{640, 480, 0}));

    d.MergeConfig(true, 10, 2010, 2000, 1500, true);
    EXPECT_EQ((std::vector<u32>{Word(s, k.merge), Word(s, k.merge + 4), Word(s, k.merge + 8), Word(s, k.merge + 0xC)}),
              (std::vector<u32>{10, 2010, 2000u | 1500u << 16, 0x103}));
    // With the unit off the control word is 0, even though the last argument still asks for its
    // option.
    d.MergeConfig(false, 0, 640, 640, 480, true);
    EXPECT_EQ(Word(s, k.merge + 0xC), 0u);
  });
}

TEST_F(RawScaleDriver, DefectCorrectionControlBits) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    u32 const ctl = k.base + 0x2C0;
    // The preset bits 31, 29 and 1 lie outside the address field. They must remain, so the word
    // ends up as 0xA234567A, and bit 28 of the address is dropped.
    s.WriteRegValue(k.base + 0x2CC, 0xA0000002u);
    d.DPCInputStaticTableConfig(0x12345678);
    EXPECT_EQ(Word(s, ctl) & 6, 6u);
    EXPECT_EQ(Word(s, k.base + 0x2CC), 0xA0000002u | 0x02345678u);
    d.DPCInputStaticTableConfig(0);  // input off, the address word left alone
    EXPECT_EQ(Word(s, ctl) & 6, 0u);
    EXPECT_EQ(Word(s, k.base + 0x2CC), 0xA234567Au);

    d.DPCOutputConfig(0xFFFFFFFF);
    EXPECT_EQ(Word(s, ctl) & 8, 8u);
    // The output address keeps 25 bits.
    EXPECT_EQ(Word(s, k.base + 0x2D0), 0x1FFFFFFu);
    d.DPCOutputConfig(0);
    EXPECT_EQ(Word(s, ctl) & 8, 0u);
    d.DynamicDPCOutputConfig(true, 0x1000);
    EXPECT_EQ(Word(s, ctl) & 8, 8u);
    d.DynamicDPCOutputConfig(false, 0x2000);  // the address still written
    EXPECT_EQ(Word(s, ctl) & 8, 0u);
    EXPECT_EQ(Word(s, k.base + 0x2D0), 0x2000u);

    // Starting from all ones proves that DPCDisable clears exactly the seven bits listed and
    // nothing else.
    s.WriteRegValue(ctl, 0xFFFFFFFFu);
    d.DPCDisable();
    EXPECT_EQ(Word(s, ctl), ~(1u << 1 | 1u << 4 | 1u << 5 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 20));

    // Configuration word: bits 0, 2-5 as they are, 10-15 to 6-11, 17-19 to
    // 19-21; bit 1 and the rest kept.
    s.WriteRegValue(ctl, 0x00000002u | 1u << 30);
    // The word sets at least one bit in each group that moves: 0x3F << 10 must land at bit 6 and
    // 0x5 << 17 at bit 19, while bits 0, 2 and 4 keep their places.
    sRawProcDPCVicoConfig cw{0x1 | 0x4 | 0x10 | 0x3F << 10 | 0x5 << 17 | 0x2, 0};
    d.DPCConfig(&cw);
    EXPECT_EQ(Word(s, ctl), 0x2u | 1u << 30 | 0x15u | 0x3Fu << 6 | 0x5u << 19);

    struct {
      u32 word;
      bool dpc, fpc;
    } const kStates[] = {{0x10, true, false}, {0x11, false, false}, {0x2000, false, true}, {0x2001, false, false}};
    // Bit 4 means defect correction and bit 13 fixed-pattern correction, but bit 0 bypasses the
    // whole unit and makes both report false.
    for (auto const& st : kStates) {
      s.WriteRegValue(ctl, st.word);
      EXPECT_EQ(d.IsDPCEnabled(), st.dpc) << st.word;
      EXPECT_EQ(d.IsFPCEnabled(), st.fpc) << st.word;
      EXPECT_EQ(d.IsPDCBypass(), st.word & 1);
    }
    // The register still holds 0x2001 from the last state of the loop, so clearing the bypass
    // leaves 0x2000.
    d.PDCBypass(false);
    EXPECT_EQ(Word(s, ctl), 0x2000u);

    // The counters are 24 bits wide; the ones in the top byte must not reach the caller.
    for (u32 i = 0; i < 4; ++i) s.WriteRegValue(k.base + 0x4B0 + 4 * i, 0xFF000000u | (i + 1));
    u32 a = 0, b = 0, c = 0, e = 0;
    d.DPCDefectivePixelCountGet(&a, &b, &c, &e);
    EXPECT_EQ((std::vector<u32>{a, b, c, e}), (std::vector<u32>{1, 2, 3, 4}));
    // A caller may leave out counts it does not want, so null pointers have to be accepted.
    d.DPCDefectivePixelCountGet(nullptr, nullptr, nullptr, nullptr);
  });
}

using Settings = sRawProcDPCVicoSettings;

TEST_F(RawScaleDriver, DefectCorrectionSettingsFillTheTablesAndChannelRegisters) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    // Every threshold encodes its own place: table 3, channel 2, entry 32 is 3232. An exchange of
    // tables or channels would therefore show up in the values.
    Settings st{};
    for (u32 t = 0; t < 6; ++t)
      for (u32 c = 0; c < 4; ++c)
        for (u32 n = 0; n < 33; ++n) st.thresholdTables[t][c][n] = u16(1000 * t + 100 * c + n);
    for (u32 c = 0; c < 4; ++c) {
      // Bit 4 is set to show that it is cut off; the light mode below carries 0xF0 for the same
      // reason and arrives as 2.
      st.channelFieldA[c] = u8(0x10 | (c + 1));  // 4 bits used
      st.channelFieldB[c] = u8(7 + c);
      st.lightMode[c] = u8(0xF0 | 2);
      for (u32 j = 0; j < 24; ++j) st.replacementKernels[c][j] = i16(j == 0 ? -1 : 16 * c + j);
      for (u32 n = 0; n < 33; ++n) st.thresholdTable6[c][n] = u16(9000 + 100 * c + n);
    }
    u8 const f[6] = {1, 2, 3, 0x14, 5, 6};
    memcpy(st.registerFields, f, 6);
    st.finalField = 0x1234;
    d.DPCConfigSettings(&st);

    for (u32 c = 0; c < 4; ++c) {
      SCOPED_TRACE(c);
      for (u32 t = 0; t < 6; ++t) {
        auto v = TableWords<u16>(s, 5 + t + k.tableShift, 33, c + 1);
        EXPECT_EQ(v.front(), 1000 * t + 100 * c);
        EXPECT_EQ(v.back(), 1000 * t + 100 * c + 32);
      }
      EXPECT_EQ(TableWords<u16>(s, 11 + k.tableShift, 33, c + 1)[5], 9000 + 100 * c + 5);
      EXPECT_EQ(Word(s, k.base + 0x454 + 4 * c), (7 + c) | (c + 1) << 4 | 2u << 8);
      // Each channel's kernel takes 24 words, so the next one begins 96 bytes later. The first
      // weight, -1, must be stored in 12 bits without running into the upper part of the word.
      EXPECT_EQ(Word(s, k.base + 0x2D4 + 96 * c), 0xFFFu);  // -1 in 12 bits
      EXPECT_EQ(Word(s, k.base + 0x2D4 + 96 * c + 4 * 23), 16 * c + 23);
    }
    // The six fields go into two words of three: the first at bit 8, the second at bit 0 and the
    // third at bit 4. The 0x14 in the second word keeps only its low four bits.
    EXPECT_EQ(Word(s, k.base + 0x4A0), 1u << 8 | 2u | 3u << 4);
    EXPECT_EQ(Word(s, k.base + 0x4A4), 4u << 8 | 5u | 6u << 4);
    // The final field is 8 bits wide, so 0x1234 is stored as 0x34.
    EXPECT_EQ(Word(s, k.base + 0x47C), 0x34u);
  });
}

TEST_F(RawScaleDriver, SlinTablesOffsetsAndBypasses) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    std::vector<u32> ramp(257);
    for (u32 i = 0; i < 257; ++i) ramp[i] = 16 * i;
    // The driver counts instances from 0 and the table access from 1, so instance 2 is read back
    // as component 3. An index of 4 addresses all of them.
    EXPECT_EQ(d.SLinMemAccess(2, ramp.data(), 0, 257, true), 0);
    EXPECT_EQ(TableWords<u32>(s, k.tableShift, 257, 3)[256], 4096u);
    EXPECT_EQ(TableWords<u32>(s, k.tableShift, 257, 1)[256], 0u);  // the other instances untouched
    ramp[256] = 7;
    EXPECT_EQ(d.SLinMemAccess(4, ramp.data(), 0, 257, true), 0);  // every instance
    for (u32 c = 1; c <= 4; ++c) EXPECT_EQ(TableWords<u32>(s, k.tableShift, 257, c)[256], 7u);
    std::vector<u32> back(257);
    EXPECT_EQ(d.SLinMemAccess(1, back.data(), 0, 257, false), 0);
    EXPECT_EQ(back[1], 16u);
    // One entry more than the table's 257 must be refused as a whole.
    std::vector<u32> longer(258);
    EXPECT_EQ(d.SLinMemAccess(0, longer.data(), 0, 258, true), -1);  // more than the table holds
    EXPECT_EQ(d.SLinMemAccess(0, nullptr, 0, 1, true), -1);

    d.SLinOffsetInSet(3, 0xFFFFFFFF);
    EXPECT_EQ(Word(s, k.base + 0x4C + 12), 0x1FFFFu);
    // 0x5C is the word a fifth channel would hit, 16 bytes after the first offset at 0x4C, so the
    // mark there reveals a stray write.
    s.WriteRegValue(k.base + 0x5C, 0x55u);
    d.SLinOffsetInSet(4, 1);  // no fifth channel: refused
    EXPECT_EQ(Word(s, k.base + 0x5C), 0x55u);

    s.WriteRegValue(k.base + 4, 0xABCD0000u);
    d.ZeroBiasSet(0x1234);
    EXPECT_EQ(Word(s, k.base + 4), 0xABCD1234u);
    s.WriteRegValue(k.base + 0x40, 0xF0u);
    d.SLINBypass(true);
    EXPECT_EQ(Word(s, k.base + 0x40), 0xF1u);
    // SlinEnable and SLINBypass drive the same bit with opposite senses: enabling clears bit 0.
    d.SlinEnable(true);
    EXPECT_EQ(Word(s, k.base + 0x40), 0xF0u);
    d.FPNRBypass(true);
    EXPECT_EQ(Word(s, k.base + 0x80) & 1, 1u);
  });
}

TEST_F(RawScaleDriver, HorizontalScalerRatioPatternAndRefusals) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    // The ratio is input over output in 16.16, rounded: 1001 / 1000 x 65536 = 65601.5 becomes
    // 0x10042. An output of 0 gives a ratio of 0 and not a division by zero.
    struct {
      u16 in, out;
      u32 ratio;
    } const kCases[] = {{4000, 2000, 0x20000}, {4000, 4000, 0x10000}, {3000, 0, 0}, {1001, 1000, 0x10042}};
    for (auto const& c : kCases) {
      // The control word is refilled with ones for each case, to show that FHSConfig clears just
      // bits 0 and 4.
      s.WriteRegValue(k.base + 0xA88, 0xFFFFFFFFu);
      d.FHSConfig(c.in, c.out);
      EXPECT_EQ(Word(s, k.base + 0xAF4), c.ratio) << c.in << " " << c.out;
      EXPECT_EQ(Word(s, k.base + 0xA88), ~0x11u);
      EXPECT_EQ(Word(s, k.base + 0xADC), c.out);
    }
    std::vector<u32> pattern;
    for (u32 i = 0; i < 20; ++i) pattern.push_back(Word(s, k.base + 0xA8C + 4 * i));
    // The pattern repeats every five words, so the first and the last group of the twenty are
    // compared; 0xFC00 is -1024 in 16 bits.
    EXPECT_EQ(std::vector<u32>(pattern.begin(), pattern.begin() + 5), (std::vector<u32>{2048, 2048, 0xFC00, 0, 0}));
    EXPECT_EQ(std::vector<u32>(pattern.begin() + 15, pattern.end()), (std::vector<u32>{2048, 2048, 0xFC00, 0, 0}));
    EXPECT_EQ(Word(s, k.base + 0xAF8), 0x10000u);

    // The registers still hold the last accepted case, 1001 to 1000, which is how the refusal is
    // seen.
    d.FHSConfig(1000, 2000);  // wider than the input: nothing written
    EXPECT_EQ(Word(s, k.base + 0xADC), 1000u);
    EXPECT_EQ(Word(s, k.base + 0xAF4), 0x10042u);

    d.FHSBypass(true);
    EXPECT_EQ(Word(s, k.base + 0xA88), ~0x10u);
  });
}

TEST_F(RawScaleDriver, FixedPatternRecordProgramsBitsTablesAndRegisters) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    std::vector<u8> rec(Drv::kPdcRecordBytes + 1);
    u8* p = rec.data() + 1;  // an odd address: the record need not be aligned
    auto put = [&](u32 word, u32 v) { memcpy(p + 4 * word, &v, 4); };
    // Each word carries its own index plus 0x10000, so a register or table entry names the record
    // word it came from. The flag bytes and word 1301 are patched in afterwards, since this loop
    // would overwrite them.
    for (u32 i = 1; i < Drv::kPdcWords; ++i) put(i, 0x10000 + i);
    p[0] = 0x5;                                     // F bits 0 and 2
    put(1301, 0x2 | 0x8 | 0x20 | 0x100 | 0x200 | 0x800 | 0x1FF000 | 0x400000);  // W
    p[0x1798] = 0x40 | 0x20 | 0x9;                  // D
    s.WriteRegValue(k.base + 0x2C0, 0x80000001u);
    s.WriteRegValue(k.base + 0x2C4, 0xFFFFFFFFu);
    EXPECT_EQ(d.PDCSetFP(p), 0);

    // F0->12, W1->13, F2->15, W3->17, W5->22, W8->25; other bits kept.
    EXPECT_EQ(Word(s, k.base + 0x2C0), 0x80000001u | 1u << 12 | 1u << 13 | 1u << 15 | 1u << 17 | 1u << 22 | 1u << 25);
    // The register began as all ones, so 0xE00C01BC stands for the bits that must be kept. Among
    // the fields, 0x1FF << 9 is the run of nine ones from bit 12 of W, and 9 << 22 the low four
    // bits of D.
    EXPECT_EQ(Word(s, k.base + 0x2C4),
              0xE00C01BCu | 1u | 1u << 6 | 0x1FFu << 9 | 2u << 20 | 9u << 22 | 2u << 26 | 1u << 28);
    // The first table takes words 1 to 1296 of the record, the next one words 1302 to 1334 and the
    // last one words 1538 to 1602. The middle block is stored once but written to all four
    // instances.
    auto fp = TableWords<u32>(s, 12 + k.tableShift, 1296, 0);
    EXPECT_EQ(fp.front(), 0x10001u);
    EXPECT_EQ(fp.back(), 0x10000u + 1296);
    for (u32 c = 1; c <= 4; ++c) EXPECT_EQ(TableWords<u32>(s, 13 + k.tableShift, 33, c)[32], 0x10000u + 1334);
    EXPECT_EQ(TableWords<u32>(s, 14 + k.tableShift, 65, 0)[64], 0x10000u + 1602);
    struct {
      // For the longer runs the last register is checked, for example 0x980 + 104 for the 27 words
      // that start at 1511. Word 1435 goes to two registers.
      u32 offset, word;
    } const kRegs[] = {{0x788, 1297}, {0x794, 1335}, {0x7F8 + 96, 1384}, {0x85C, 1385}, {0x8C0 + 96, 1434},
                       {0x924, 1435}, {0x928, 1435}, {0x92C, 1436},      {0x93C, 1298}, {0x944, 1300},
                       {0x950, 1437}, {0x96C + 16, 1442}, {0x980, 1511},  {0x980 + 104, 1537}};
    for (auto const& r : kRegs) EXPECT_EQ(Word(s, k.base + r.offset), 0x10000u + r.word) << std::hex << r.offset;

    EXPECT_EQ(d.PDCSetFP(nullptr), -1);
    EXPECT_EQ(d.PDCSetConfigFP(nullptr), -1);
  });
}

TEST_F(RawScaleDriver, OwnedStagesWriteTheirBlocksOfTheScaler) {
  WithScalers(this, [](Cfg& s, Drv& d, Scaler const& k) {
    d.PDPBypass(true);
    EXPECT_EQ(Word(s, k.base + 0x128) & 1, 1u);
    EXPECT_EQ(d.IsPDPBypass(), 1u);
    d.PDPBypass(false);
    EXPECT_EQ(d.IsPDPBypass(), 0u);
    d.PDPSetBlackLevel(64);
    // The owned stage counts its offsets from its own block at 0x128, so its register 0x28 is
    // found at 0x150 of the scaler.
    EXPECT_EQ(Word(s, k.base + 0x128 + 0x28) & 0x1FFFF, 64u);
    // A fatal check, because the pointer is used two lines further on.
    ASSERT_NE(d.BLCGet(), nullptr);
    // The bit is cleared first so that the 1 can only come from Enable(false): a set bit means
    // that the stage is off.
    s.WriteRegValue(k.base + 0x238, 0);
    d.BLCGet()->Enable(false);
    EXPECT_EQ(Word(s, k.base + 0x238) & 1, 1u);
  });
}

}  // namespace
