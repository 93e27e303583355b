// The statistics block driver's register fields in a shadow configuration:
// region rounding, intervals, the fields a write must leave alone, the
// instance's tables, the statistics header, and the phase-detection stage.
#include <gtest/gtest.h>

#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "fwtest/board_test.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPFEStatsDrvVuno;
using FEStatsDriver = fwtest::BoardTest;

template <typename F>
void WithDriver(fwtest::BoardTest* t, u32 base, F body) {
  WithShadowDriver<Drv>(t, "FEStatsProcDrv00", body, base);
}

TEST_F(FEStatsDriver, DefaultsAndRegisterFieldsLandWhereTheBlockReadsThem) {
  WithDriver(this, 0x3000, [](Cfg& s, Drv& d) {
    EXPECT_EQ(Word(s, 0x3000), 0x01E00280u);
    EXPECT_EQ(Word(s, 0x38DC), 0x80000000u);
    EXPECT_EQ(Word(s, 0x3180), 6u);
    EXPECT_EQ(Word(s, 0x3030) & 1, 1u);  // the lens-shading stage starts disabled, SLIN bypassed
    EXPECT_EQ(Word(s, 0x3368) & 1, 1u);
    EXPECT_EQ(Word(s, 0x38D0) & 1, 1u);  // row sum and histograms enabled
    EXPECT_EQ(Word(s, 0x3B24) & 1, 1u);

    d.AWBAEWindowCongfig(0, 5, 6, 101, 202);
    sBTRect r{};
    d.AWBAEWindowGet(0, &r);
    EXPECT_EQ((std::vector<u32>{r.x, r.y, r.width, r.height}), (std::vector<u32>{4, 4, 96, 196}));
    d.AFWindowCongfig(3, 5, 6, 101, 202);  // AF windows are not rounded
    d.AFWindowGet(3, &r);
    EXPECT_EQ((std::vector<u32>{r.x, r.y, r.width, r.height}), (std::vector<u32>{5, 6, 96, 196}));

    s.WriteRegValue(0x38CC, 0xF000F000u);
    d.TileIntervalSet(16, 4);
    EXPECT_EQ(Word(s, 0x38CC), 0xF000F000u | 16u << 16 | 8u);  // raised to 8, outer bits kept
    d.ThumbnailDownsampleFactorSet(2, 2);
    EXPECT_EQ(Word(s, 0x5598), 0u);  // 2^34 / 4 does not fit
    d.ThumbnailDownsampleFactorSet(5, 4);  // made even: 4 x 4
    EXPECT_EQ(Word(s, 0x5598), 0x40000000u);
    EXPECT_EQ(Word(s, 0x5594), 0x00040004u);
    d.DecimationConfig(0, 0);
    EXPECT_EQ(Word(s, 0x3180) & 7, 1u);
    d.DecimationConfig(2, 0);
    EXPECT_EQ(Word(s, 0x3180) & 7, 2u);

    s.WriteRegValue(0x38DC + 4 * 2, 0x80000C00u);
    d.AFCongfig(2, true);
    EXPECT_EQ(Word(s, 0x38DC + 8), 0x80000000u);  // count enables cleared
    d.AFHorzFiltSumModeSet(0x0005, 1, 0, 1, 1);
    EXPECT_EQ(Word(s, 0x38DC) & 15, 13u);
    EXPECT_EQ(Word(s, 0x38DC + 4) & 15, 0u);
    EXPECT_EQ(Word(s, 0x38DC + 8) & 15, 13u);
    d.AFHorzClipThresSet(1, 2, 3);
    EXPECT_EQ((std::vector<u32>{Word(s, 0x3BFC), Word(s, 0x3C00), Word(s, 0x3C04), Word(s, 0x3C08)}),
              (std::vector<u32>{2, 1, 3, 2}));
    i16 k[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    d.SetAF2DFilterCoef(2, 0, k);
    d.SetAF2DFilterCoef(0, 2, k);
    d.SetAFYBPHorizCoeff(0, 0, k);
    EXPECT_EQ(Word(s, 0x39F4), 0u);
    EXPECT_EQ(Word(s, 0x3A94), 0u);
    d.SetAF2DFilterCoef(1, 1, k);
    i16 back[9] = {};
    d.GetAF2DFilterCoef(1, 1, back);
    EXPECT_EQ(back[8], 9);
    EXPECT_EQ(Word(s, 0x3A6C), 1u);
    d.AFLutEnable(true);
    EXPECT_EQ(Word(s, 0x39A8) & 1, 0u);
    i16 neg[9] = {-2, 0, 0, 0, 0, 0, 0, 0, 0};
    d.CCMCoefficientsSet(neg);
    EXPECT_EQ(Word(s, 0x34A0), 0xFFFEu);  // signed 16 bits in the low half

    // Window indices beyond the block's windows change nothing.
    u32 before = Word(s, 0x3880);
    d.AWBAECongfig(8, true);
    d.AWBAEWindowCongfig(8, 100, 100, 200, 200);
    d.AFCongfig(16, true);
    EXPECT_EQ(Word(s, 0x3880), before);
    EXPECT_EQ(Word(s, 0x391C), 0u);

    sFEStatColorHistConfig ch{}, got{};
    for (u32 i = 0; i < 15; ++i) ch.thresholds[i] = u16(100 * i + 1);
    for (u32 i = 0; i < 16; ++i) ch.bins[i] = u8(i);
    ch.zoomPan0 = 7;
    ch.zoomPan1 = 0xFFFFFFFFu;
    ch.zoomPan2 = 9;
    ch.zoomPan3 = 0x12345678u;
    d.SetColorHistConfig(&ch);
    d.GetColorHistConfig(&got);
    EXPECT_EQ(got.thresholds[14], 1401);
    EXPECT_EQ(got.bins[15], 15);
    EXPECT_EQ(got.zoomPan1, 0x1FFFFu);
    EXPECT_EQ(got.zoomPan3, 0x12345678u & 0x1FFFF);

    d.RegionGet(12, &r);  // no such component: untouched
    EXPECT_EQ(r.x, 5u);
  });
}

TEST_F(FEStatsDriver, WritesWidenTheDirtyRangeAndTheVersionUpdateConsumesIt) {
  WithDriver(this, 0x3000, [](Cfg& s, Drv& d) {
    s.UpdatePartVer(18);
    EXPECT_GT(s.Section(18).dirtyLow, s.Section(18).dirtyHigh);
    d.HistogramRegionSet(0, 0, 64, 64);
    d.AFbayerYThdF1Set(5);
    EXPECT_EQ(s.Section(18).dirtyLow, 0x3B08u);
    EXPECT_EQ(s.Section(18).dirtyHigh, 0x3B77u);
    sBTRect r{};
    d.RegionGet(5, &r);  // reads leave the range alone
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(s.Section(18).dirtyHigh, 0x3B77u);
    s.UpdatePartVer(18);
    EXPECT_GT(s.Section(18).dirtyLow, s.Section(18).dirtyHigh);
  });
}

TEST_F(FEStatsDriver, EachInstanceUsesItsOwnTablesAndReadsNeedTheReadConfiguration) {
  WithDriver(this, 0x7000, [](Cfg& s, Drv& d) {
    EXPECT_EQ(Word(s, 0x7000), 0x01E00280u);  // the second instance's defaults
    u32 lin[257];
    for (u32 i = 0; i < 257; ++i) lin[i] = 256 * i;
    EXPECT_EQ(d.SLinMemAccess(4, lin, 0, 257, false), 0);  // always a write, to every component
    EXPECT_EQ(s.Table(41).data[256], 256u * 256);
    EXPECT_EQ(s.Table(16).data[256], 0u);
    u32 hist[768];
    EXPECT_EQ(d.ComponentHistMemAccess(hist, 0, 768, false), -1);  // no read configuration
    d.SetReadRegConfig(&s);
    EXPECT_EQ(d.ComponentHistMemAccess(hist, 0, 768, false), 0);
    u32 lut[4] = {1, 2, 3, 4};
    EXPECT_EQ(d.AFLutMemAccess(lut, 10, 4, true), -1);  // not from its first entry: refused
    EXPECT_EQ(s.Table(46).data[0], 0u);
  });
}

TEST_F(FEStatsDriver, TheHeaderReportsWindowSizesMasksAndTileCounts) {
  WithDriver(this, 0x3000, [](Cfg& s, Drv& d) {
    d.AWBAECongfig(0, false);
    d.AWBAECongfig(2, true);
    d.AWBAEWindowCongfig(2, 8, 8, 72, 40);
    s.WriteRegValue(0x3860 + 8, Word(s, 0x3860 + 8) | 0x40000000u);  // extended element
    d.AFCongfig(0, false);
    d.AFCongfig(5, true);
    d.AFWindowCongfig(5, 10, 20, 50, 60);
    d.AFSumEnableSet(true);
    d.AFCountValidPixEnableSet(true);
    d.AFCongfig(6, true);  // enabled with zero size
    d.AFWindowCongfig(6, 0, 0, 0, 0);
    d.TileRegisonSet(0, 0, 100, 50);
    d.TileIntervalSet(16, 32);
    _FE_3A_Stats_Vuno h{};
    d.StatsHdrGet(&h);
    EXPECT_EQ(h.aeSize[2], 64u << 16 | 32u);
    EXPECT_EQ(h.awbEnable[2], 1);
    EXPECT_EQ(h.aeEnable[0], 0);
    EXPECT_EQ(h.aeAwbExtMask, 1u << 2);
    EXPECT_EQ(h.afSize[5], 40u << 16 | 40u);
    EXPECT_EQ(h.afStartX[5], 10u);
    EXPECT_EQ(h.afStartY[5], 20u);
    EXPECT_EQ(h.afSumMask & (1u << 5), 1u << 5);  // every window has its sum bit
    EXPECT_EQ(h.afCountMask & ((1u << 5) | (1u << 6)), 1u << 5);  // enabling window 6 cleared its count bits
    EXPECT_EQ(h.aeValid, 1);
    EXPECT_EQ(h.awbValid, 1);
    EXPECT_EQ(h.afValid, 1);
    EXPECT_EQ(h.tileColumns, 4u);  // ceil(100 / 32)
    EXPECT_EQ(h.tileRows, 3u);     // 48 / 16: the region end 50 is rounded down to 48
    d.AFCongfig(5, false);
    h.afValid = 0;
    d.StatsAFHdrUpdate(&h);
    EXPECT_EQ(h.afValid, 0);  // window 6 has no size
  });
}

TEST_F(FEStatsDriver, ThePhaseDetectionStageShiftsPositionsAndWritesItsTableOnlyWhereItHasOne) {
  WithDriver(this, 0x3000, [](Cfg& s, Drv& d) {
    auto* pdp = static_cast<CISPPDPDrvVuno*>(d.PDPDrvGet());
    static PDAF::ISP::PDP rec{};
    rec.control = 1;
    rec.s1[3] = 0x10 | 0x20 << 16;
    rec.table[1155] = 77;
    s.WriteRegValue(0x3070 + 0x084 + 12, 0xE000E000u);
    pdp->PDPBypass(false);
    pdp->PDPSetParams(&rec, 5, 3);
    EXPECT_EQ(Word(s, 0x3070 + 0x084 + 12), 0xE000E000u | 0x15 | 0x23 << 16);
    EXPECT_EQ(pdp->IsPDPBypass(), 1u);  // from the record's control word
    EXPECT_EQ(s.Table(17).data[1155], 77u);
    pdp->PDPSetBlackLevel(64);
    EXPECT_EQ(Word(s, 0x3070 + 0x024) & 0x1FFFF, 0x1FFC0u);
    EXPECT_EQ(Word(s, 0x3070 + 0x028) & 0x1FFFF, 0x40u);
    CISPPDPDrvVuno other("PDP", nullptr, &s, 18, 0x3100);
    u32 stamp = s.Table(17).version;
    other.PDPSetParams(&rec, 0, 0);
    EXPECT_EQ(s.Table(17).version, stamp);
    EXPECT_EQ(CISPPDPDrvVuno::TableId(0x3100), -1);
    // No generator yet: nothing is written and the failure is reported.
    EXPECT_EQ(pdp->PDPSet(PDAF::Sensor{}, PDAF::ISP::PDP::Input{}), -1);
  });
}

TEST_F(FEStatsDriver, TheFixedPatternNoiseDmaSizeFollowsItsModeChannelsAndRegion) {
  WithDriver(this, 0x3000, [](Cfg& s, Drv& d) {
    sCFEStatFPNSSize z{{7, 8, 9, 10, 0, 3}};
    d.FPNSSizeSet(&z);
    d.FPNSRegionSet(10, 0, 110, 50);  // 100 wide
    struct Case {
      u32 mode;
      u8 ch[4], packedFlag;
      u32 words;
    } const cases[] = {
        {1, {0, 0, 0, 0}, 0, 100},  // one word a column
        {2, {0, 0, 0, 0}, 0, 150},  // (0.5 x 99 >> 0) + 1 = 50 columns x 3
        {0, {0, 0, 0, 0}, 0, 7},    // the first channel's size
        {1, {1, 1, 0, 0}, 1, 100},  // half the width for each of two channels
        {0, {1, 0, 1, 0}, 1, 16},   // the enabled channels' sizes
        {2, {0, 0, 0, 0}, 1, 200},  // 50 x (3 >> 1) x 4
    };
    for (auto const& c : cases) {
      sCFEStatFPNSConfig cfg{};
      cfg.values[4] = 0x8000;  // the column reciprocal, 0.5
      cfg.mode = c.mode;
      for (u32 k = 0; k < 4; ++k) cfg.flags[k] = c.ch[k];
      cfg.flags[4] = c.packedFlag;
      d.FPNSConfigSet(&cfg);
      EXPECT_EQ(d.FPNSDMATransfer(0xE10000), c.words) << c.mode << " " << int(c.packedFlag);
      EXPECT_EQ(Word(s, 0x5610), c.words);
      EXPECT_EQ(Word(s, 0x5938) & 1, 1u);
    }
    EXPECT_EQ(d.FPNSDMATransfer(0), 0u);
    EXPECT_EQ(Word(s, 0x5938) & 1, 0u);
    EXPECT_EQ(Word(s, 0x5948), 0x80E10000u);
  });
}

TEST(LensShadingWindow, TheTablePartARegionNeedsFollowsTheGridPositionsOfItsEnds) {
  struct Case {
    u32 recip, spacing, offset, from, to;
    u16 size, start;
  } const cases[] = {
      {0x08000000u, 1, 0, 0, 64, 4, 0},    // 32-pixel cells, a 64-pixel region: cells 0..1
      {0x08000000u, 0, 0, 64, 128, 4, 2},  // no half-cell shift: cells 2..3, the start even
      {0x08000000u, 1, 1, 0, 64, 4, 0},    // an offset of 1 moves the base by 2^17 only
      {0x04000000u, 1, 0, 0, 640, 12, 0},  // 64-pixel cells over 640 pixels
  };
  for (auto const& c : cases) {
    u16 w = 0, h = 0, xs = 0, ys = 0;
    u32 even = GetLSCDMASetting(c.recip, c.recip, c.spacing, c.spacing, c.offset, c.offset, c.from, c.from, c.to, c.to,
                                &w, &h, &xs, &ys);
    EXPECT_EQ(w, c.size) << c.from << ".." << c.to;
    EXPECT_EQ(h, c.size);
    EXPECT_EQ(xs, c.start) << c.from << ".." << c.to;
    EXPECT_EQ(even, c.start & ~1u);
  }
}

}  // namespace
