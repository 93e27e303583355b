// Zoom limits and the multi-camera arithmetic as pure functions: the
// platform margins, the grown output sizes, the front-end and scaler
// factors, the fixed-1x sensor modes, the slave skip ratio.
#include <gtest/gtest.h>

#include "common/controller/target/CDSControllerBaseMultiCam.h"

namespace {

// Output 0 of 1920 x 1080 on a 4032 x 3024 rectangle, output 1 disabled.
sMaxZoomInput Output0() {
  sMaxZoomInput in{};
  in.outputWidth[0] = 1920;
  in.outputHeight[0] = 1080;
  in.sourceWidth[0] = 4032;
  in.sourceHeight[0] = 3024;
  in.outputEnabled[0] = true;
  return in;
}

sMaxZoomFactor Compute(sMaxZoomInput const& in) {
  sMaxZoomFactor z{};
  DSCMaxZoomFactorCompute(in, &z);
  return z;
}

TEST(ZoomLimits, NoOutputsLeaveEveryFactorAtOne) {
  sMaxZoomInput in{};
  in.outputWidth[0] = 1920;  // sizes without enables count for nothing
  in.sourceWidth[0] = 4032;
  sMaxZoomFactor z = Compute(in);
  for (u16 f : {z.feHorizontal, z.feVertical, z.scaler0Horizontal, z.scaler1Horizontal, z.scaler0Vertical,
                z.scaler1Vertical, z.overall, z.scaler0, z.scaler1, z.frontEnd})
    EXPECT_EQ(f, 1024);
}

TEST(ZoomLimits, ScalerFactorsFollowTheGrownOutputSize) {
  struct {
    bool forced3, cfov;
    u32 platform, sensor;
    u16 s0x, s0y;
  } cases[] = {
      {false, false, 0, 0, 2150, 2867},   // 4032/1920, 3024/1080
      {true, false, 0, 0, 1954, 2606},    // grown by 10%: 2112 x 1188
      {false, true, 0, 0, 2150, 2867},    // no margin on this platform
      {false, true, 61, 0x229, 2023, 2699},  // margin 256: 2040 x 1147
      {true, true, 61, 0x229, 1954, 2606},   // the larger of the two growths
  };
  for (auto const& c : cases) {
    sMaxZoomInput in = Output0();
    in.forcedFlowType3 = c.forced3;
    in.cfov = c.cfov;
    in.platformID = c.platform;
    in.sensorModel = c.sensor;
    sMaxZoomFactor z = Compute(in);
    EXPECT_EQ(z.scaler0Horizontal, c.s0x) << c.forced3 << c.cfov << c.platform;
    EXPECT_EQ(z.scaler0Vertical, c.s0y) << c.forced3 << c.cfov << c.platform;
    EXPECT_EQ(z.scaler0, c.s0x);  // the smaller of the two directions, front end at 1x
    EXPECT_EQ(z.overall, c.s0x);
    EXPECT_EQ(z.scaler1, 1024);
  }
}

TEST(ZoomLimits, TheMarginNeverGrowsAnOutputBeyondItsSource) {
  sMaxZoomInput in = Output0();
  in.outputWidth[0] = 4000;
  in.cfov = true;
  in.platformID = 130;
  in.sensorModel = 0x247;
  EXPECT_EQ(Compute(in).scaler0Horizontal, 1024);  // 4000 grown to 4280, held at 4032
}

TEST(ZoomLimits, FrontEndZoomMultipliesTheScalerFactors) {
  sMaxZoomInput in = Output0();
  in.fesZoom = true;
  in.frontEndWidth = 4032;
  in.frontEndHeight = 3024;
  in.processingWidth = 2016;
  in.processingHeight = 1512;
  in.preScaledCropWidth = 4032;  // the smaller factor of the two widths wins
  sMaxZoomFactor z = Compute(in);
  EXPECT_EQ(z.feHorizontal, 1024);
  EXPECT_EQ(z.feVertical, 2048);
  EXPECT_EQ(z.frontEnd, 1024);
  in.preScaledCropWidth = 2016;
  z = Compute(in);
  EXPECT_EQ(z.feHorizontal, 2048);
  EXPECT_EQ(z.frontEnd, 2048);
  EXPECT_EQ(z.scaler0, 4300);  // min(r(2150, 2048), r(2867, 2048))
  in.processingWidth = 0;      // a division by 0 gives 0, not a fault
  EXPECT_EQ(Compute(in).feHorizontal, 0);
}

TEST(ZoomLimits, FixedOneTimesModesOfSomeSensors) {
  struct {
    u32 sensor, configuration;
    bool sbs, fixed;
  } cases[] = {
      {0x237, 5, false, true},  {0x237, 7, false, true},  {0x237, 6, false, false},
      {0x247, 5, false, true},  {0x247, 7, false, false}, {0x303, 2, true, false},  // s0x 2150 > 1125
      {0x313, 3, false, false},
  };
  for (auto const& c : cases) {
    sMaxZoomInput in = Output0();
    in.sensorModel = c.sensor;
    in.configuration = c.configuration;
    in.sbs = c.sbs;
    EXPECT_EQ(Compute(in).scaler0Horizontal == 1024, c.fixed) << std::hex << c.sensor << " " << c.configuration;
  }
  sMaxZoomInput in = Output0();
  in.outputWidth[0] = 3840;  // s0x 1075
  in.sensorModel = 0x303;
  in.configuration = 2;
  in.sbs = true;
  EXPECT_EQ(Compute(in).scaler0Vertical, 1024);
}

TEST(ZoomLimits, OutputOneOnChipTenMayUseTwiceItsSize) {
  sMaxZoomInput in{};
  in.outputEnabled[1] = true;
  in.outputWidth[1] = 1000;
  in.outputHeight[1] = 500;
  in.sourceWidth[1] = 4000;
  in.sourceHeight[1] = 3000;
  EXPECT_EQ(Compute(in).scaler1Horizontal, 4096);
  in.chipID = 10;
  sMaxZoomFactor z = Compute(in);
  EXPECT_EQ(z.scaler1Horizontal, 2048);
  EXPECT_EQ(z.scaler1Vertical, 3072);
  EXPECT_EQ(z.scaler1, 2048);
  EXPECT_EQ(z.overall, 2048);
}

TEST(ZoomLimits, PlatformMargins) {
  struct {
    u32 platform, sensor, margin;
  } cases[] = {{61, 0x229, 256}, {62, 0x229, 256}, {61, 0x247, 0}, {130, 0x247, 287},
               {136, 0x247, 287}, {26, 0x237, 287}, {42, 0x237, 287}, {42, 0x247, 0}, {0, 0x229, 0}};
  for (auto const& c : cases) EXPECT_EQ(DSCZoomMarginGet(c.platform, c.sensor), c.margin) << c.platform;
}

TEST(MultiCam, SlaveSkipRatioIsTheFrameRateOverTenRoundedUp) {
  struct {
    u16 rate;
    u32 ratio;
  } cases[] = {{7680, 3}, {7936, 4}, {2560, 1}, {2561, 2}, {0, 0}, {0xFFFF, 26}};
  for (auto const& c : cases) EXPECT_EQ(DSCSlaveSkipRatio(c.rate), c.ratio) << c.rate;
  EXPECT_EQ(DSCSlaveChannelOf(0), 1u);
  EXPECT_EQ(DSCSlaveChannelOf(1), 0u);
  EXPECT_EQ(DSCSlaveChannelOf(2), 3u);
  EXPECT_EQ(DSCSlaveChannelOf(-1), 3u);
}

}  // namespace
