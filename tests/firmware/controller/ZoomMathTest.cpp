// The crop arithmetic of zoom and the statistics windows as pure functions:
// one factor to every stage's crop, separate factors per output, the output
// windows, and the windows of the statistics block.
#include <gtest/gtest.h>

#include <vector>

#include "controller/target/Vico/CDSControllerVicoZoomMath.h"

using namespace zoommath;
using V2 = std::vector<u32>;

inline bool operator==(sCIspRect const& a, sCIspRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline std::ostream& operator<<(std::ostream& o, sCIspRect const& r) {
  return o << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

// A 4000 x 3000 scaler input with output 0 at 1920 x 1080 over the whole
// frame, crop aligned to 8 x 4, zoom up to 4x.
sZoomMapInput Plain4K() {
  sZoomMapInput in = {};
  in.crop.cropEnabled = 1;
  in.crop.horizontalAlignment = 8;
  in.crop.verticalAlignment = 4;
  in.inputWidth = 4000;
  in.inputHeight = 3000;
  in.limits = {1024, 1024, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 1024};
  in.outputEnabled[0] = true;
  in.fes1x = {0, 0, 4000, 3000};
  in.fesOutWidth = 4000;
  in.fesOutHeight = 3000;
  in.bes1x[0] = in.bes1x[1] = {0, 0, 4000, 3000};
  in.outWidth[0] = 1920;
  in.outHeight[0] = 1080;
  in.outWidth[1] = 640;
  in.outHeight[1] = 480;
  in.limitX = in.limitY = 0xFFFF;
  return in;
}

struct PlainCase {
  char const* name;
  u16 factor;
  sCIspRect sensorCrop, fesCrop, bes0;
  u16 residual0;
};

TEST(ZoomMap, OneFactorWithoutFESZoomCropsTheSensorAroundTheBESInput) {
  PlainCase const cases[] = {
      {"1x", 1024, {0, 0, 4000, 3000}, {0, 0, 4000, 3000}, {0, 0, 4000, 3000}, 1024},
      // Half the frame, centred; the sensor crop's origin is aligned to 8 x 4
      // and its height made a multiple of 4, the BES input moved into it.
      {"2x", 2048, {1000, 748, 2000, 1504}, {0, 0, 2000, 1504}, {0, 2, 2000, 1500}, 1024},
      // Above the largest factor: clamped to 4x, where the output size is the
      // smallest BES input; the output is left the rest.
      {"8x clamped", 8192, {1040, 960, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 2048},
  };
  for (PlainCase const& c : cases) {
    SCOPED_TRACE(c.name);
    sZoomMapInput in = Plain4K();
    in.factor = c.factor;
    sZoomMapResult r;
    MapZoomFactor(in, &r);
    EXPECT_EQ(r.sensorCrop, c.sensorCrop);
    EXPECT_EQ(r.fesCrop, c.fesCrop);
    EXPECT_EQ(r.besInput[0], c.bes0);
    EXPECT_EQ(r.residual[0], c.residual0);
  }
}

TEST(ZoomMap, SmallUnionsGrowTo1280By864AndTheCropWindowsStayInsideTheFrame) {
  sZoomMapInput in = Plain4K();
  in.outWidth[0] = 320;
  in.outHeight[0] = 240;
  in.factor = 4096;
  sZoomMapResult r;
  MapZoomFactor(in, &r);
  // BES input 1000 x 750 at (1500, 1125), widened to the minimum union.
  EXPECT_EQ(r.sensorCrop, (sCIspRect{1360, 1068, 1280, 864}));
  EXPECT_EQ(r.besInput[0], (sCIspRect{140, 57, 1000, 750}));
}

// Whatever the factor and sizes, the crops nest and keep their alignment.
TEST(ZoomMap, EveryFactorGivesNestedAlignedCrops) {
  u32 const sizes[][2] = {{4000, 3000}, {4033, 3025}, {1921, 1081}, {1283, 867}};
  for (auto const& s : sizes)
    for (u32 f = 1024; f <= 5000; f += 37) {
      sZoomMapInput in = Plain4K();
      in.inputWidth = s[0];
      in.inputHeight = s[1];
      in.bes1x[0] = {0, 0, s[0], s[1]};
      in.crop.secondStageAlignmentEnabled = 1;
      in.crop.secondStageHorizontalAlignment = 64;
      in.crop.secondStageVerticalAlignment = 16;
      in.factor = (u16)f;
      sZoomMapResult r;
      MapZoomFactor(in, &r);
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " factor " << f);
      sCIspRect const& sc = r.sensorCrop;
      EXPECT_LE(sc.x + sc.width, s[0]);
      EXPECT_LE(sc.y + sc.height, s[1]);
      EXPECT_EQ(sc.x % 8, 0u);
      EXPECT_EQ(sc.y % 4, 0u);
      if (sc.y != 0) {
        EXPECT_EQ(sc.height % 4, 0u);
      }
      sCIspRect const& fi = r.fesInput;
      EXPECT_LE(fi.x + fi.width, sc.width);
      EXPECT_LE(fi.y + fi.height, sc.height);
      EXPECT_EQ(fi.x % 64, 0u);
      EXPECT_EQ(fi.y % 16, 0u);
      sCIspRect const& b = r.besInput[0];
      EXPECT_EQ(b.width % 2, 0u);
      EXPECT_EQ(b.height % 2, 0u);
      EXPECT_LE(b.x + b.width, fi.width);
      EXPECT_LE(b.y + b.height, fi.height);
    }
}

TEST(ZoomMap, FESZoomCropsInTheFESAndSecondStageAlignsItsInput) {
  sZoomMapInput in = Plain4K();
  in.fesZoom = true;
  in.limits.feHorizontal = in.limits.feVertical = 2048;
  in.fesOutWidth = 2000;
  in.fesOutHeight = 1500;
  in.bes1x[0] = {0, 0, 2000, 1500};
  in.factor = 2048;
  sZoomMapResult r;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.sensorCrop, (sCIspRect{1000, 748, 2000, 1504}));
  EXPECT_EQ(r.fesCrop, (sCIspRect{0, 2, 2000, 1500}));
  EXPECT_EQ(r.besInput[0], (sCIspRect{0, 0, 2000, 1500}));

  // Without the sensor crop the FES input is cut at the second-stage
  // alignment around the FES crop, and the crop becomes relative to it.
  in.crop.cropEnabled = 0;
  in.crop.secondStageAlignmentEnabled = 1;
  in.crop.secondStageHorizontalAlignment = 64;
  in.crop.secondStageVerticalAlignment = 16;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.sensorCrop, (sCIspRect{0, 0, 4000, 3000}));
  EXPECT_EQ(r.fesInput, (sCIspRect{960, 736, 2048, 1520}));
  EXPECT_EQ(r.fesCrop, (sCIspRect{40, 14, 2000, 1500}));
  // The full-height byte keeps every row.
  in.fullHeight = true;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.fesInput, (sCIspRect{960, 0, 2048, 3000}));
  EXPECT_EQ(r.fesCrop, (sCIspRect{40, 750, 2000, 1500}));
}

TEST(ZoomMap, TheUseCaseFlagTakesOneXOnReconfigureAndTheHostCropOtherwise) {
  sZoomMapInput in = Plain4K();
  in.crop.useCase = 1;
  in.hostSensorCrop = {800, 600, 2400, 1800};
  in.factor = 2048;
  in.reconfigure = true;
  sZoomMapResult r;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.sensorCrop, (sCIspRect{0, 0, 4000, 3000}));
  in.reconfigure = false;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.sensorCrop, (sCIspRect{800, 600, 2400, 1800}));
  EXPECT_EQ(r.besInput[0], (sCIspRect{200, 150, 2000, 1500}));
}

TEST(ZoomMap, AZeroFactorOrSizeDividesToZeroInsteadOfFaulting) {
  sZoomMapInput in = Plain4K();
  in.limits = {};
  in.factor = 2048;
  in.fes1x = {};
  in.bes1x[0] = in.bes1x[1] = {};
  sZoomMapResult r;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.residual[0], 0);
  in.fesZoom = true;
  MapZoomFactor(in, &r);
  EXPECT_EQ(r.residual[1], 0);
}

// Separate factors: each output on its own, and the auxiliary output cut
// from the main output's scaled picture.
struct BESCase {
  char const* name;
  bool multiOutput, output0Enabled;
  u32 o0w, o0h;
  sCIspRect b0, b1;
  sRectSize s0;
  sCIspRect win0;
  u16 achieved[4];
};

TEST(ZoomMap, BESParametersPerOutput) {
  BESCase const cases[] = {
      {"each output alone", false, true, 1920, 1080,
       {1000, 750, 2000, 1500}, {1500, 1125, 1000, 750}, {1920, 1080}, {0, 0, 1920, 1080}, {2048, 2048, 4096, 4096}},
      // Output 0 scaled to 1000 x 750; output 1 centred in that picture.
      {"multi-output", true, true, 1000, 750,
       {1000, 750, 2000, 1500}, {180, 135, 640, 480}, {1000, 750}, {0, 0, 1000, 750}, {2048, 2048, 4096, 4096}},
      // Output 0 not enabled: not scaled further, its window is its crop.
      {"multi-output, main off", true, false, 1000, 750,
       {1000, 750, 2000, 1500}, {500, 375, 1000, 750}, {2000, 1500}, {0, 0, 2000, 1500}, {2048, 2048, 4096, 4096}},
  };
  for (BESCase const& c : cases) {
    SCOPED_TRACE(c.name);
    sBESZoomInput in = {};
    in.l[0] = {0, 0, 4000, 3000};
    in.l[1] = c.multiOutput ? sCIspRect{0, 0, 1000, 750} : sCIspRect{0, 0, 4000, 3000};
    in.outWidth[0] = c.o0w;
    in.outHeight[0] = c.o0h;
    in.outWidth[1] = 640;
    in.outHeight[1] = 480;
    in.multiOutput = c.multiOutput;
    in.output0Enabled = c.output0Enabled;
    u16 zh[2] = {2048, 4096}, zv[2] = {2048, 4096};
    sCIspRect b[2], win[2];
    sRectSize s[2];
    ComputeBESZoomParam(in, zh, zv, b, s, win);
    EXPECT_EQ(b[0], c.b0);
    EXPECT_EQ(b[1], c.b1);
    EXPECT_EQ(s[0].width, c.s0.width);
    EXPECT_EQ(s[0].height, c.s0.height);
    EXPECT_EQ(win[0], c.win0);
    EXPECT_EQ(win[1], (sCIspRect{0, 0, 640, 480}));
    EXPECT_EQ((std::vector<u16>{zh[0], zv[0], zh[1], zv[1]}),
              (std::vector<u16>{c.achieved[0], c.achieved[1], c.achieved[2], c.achieved[3]}));
  }
}

TEST(ZoomMap, PerOutputBESWidthsAreMultiplesOfFour) {
  sBESZoomInput in = {};
  in.l[0] = in.l[1] = {0, 0, 4001, 3001};
  in.outWidth[0] = in.outWidth[1] = 2;
  in.outHeight[0] = in.outHeight[1] = 2;
  for (u16 f = 1024; f < 8192; f += 101) {
    u16 zh[2] = {f, f}, zv[2] = {f, f};
    sCIspRect b[2], win[2];
    sRectSize s[2];
    ComputeBESZoomParam(in, zh, zv, b, s, win);
    EXPECT_EQ(b[0].width % 4, 0u) << f;
    EXPECT_EQ(b[0].height % 2, 0u) << f;
  }
}

TEST(ZoomMap, OutputWindowsShrinkByTheResidualInsideTheOutput) {
  struct {
    u32 w, h;
    u16 residual;
    bool resize;
    sCIspRect window;
  } const cases[] = {
      {1920, 1080, 2048, true, {480, 270, 960, 540}},
      {1920, 1080, 1024, true, {0, 0, 1920, 1080}},
      {1920, 1080, 2048, false, {0, 0, 1920, 1080}},
      {1001, 999, 3072, true, {333, 332, 334, 334}},  // rounded up to even
      {3, 3, 0xFFFF, true, {0, 0, 2, 2}},             // at least 2
  };
  for (auto const& c : cases) EXPECT_EQ(OutputWindow(c.w, c.h, c.residual, c.resize), c.window);
}

TEST(StatWindows, TheZoomWindowMapsThroughTheFESCropIntoTheStatisticsFrame) {
  sStatGeometry g = {{100, 50, 1000, 750}, 2000, 1500, 1};
  // FES crop x in units of 2 sensor pixels.
  EXPECT_EQ(ZoomWindowToStat(g, {500, 300, 1000, 600}), (sCIspRect{700, 200, 1000, 300}));
  g.procWidth = 0;
  EXPECT_EQ(ZoomWindowToStat(g, {500, 300, 1000, 600}).width, 0u);
}

TEST(StatWindows, NormalisedWindowsMapToAlignedRectanglesAndBack) {
  sCIspRect const zoom = {100, 100, 4000, 3000};
  // 1 per mille is 4 pixels, never narrower.
  EXPECT_EQ(StatWindowMap(zoom, {0, 0, 1, 1}), (sCIspRect{100, 100, 4, 4}));
  EXPECT_EQ(StatWindowMap(zoom, {0, 0, 0, 0}), (sCIspRect{100, 100, 4, 4}));
  // Clipped at the zoom window's edge.
  EXPECT_EQ(StatWindowMap(zoom, {900, 500, 500, 1000}), (sCIspRect{3700, 1600, 400, 1500}));
  EXPECT_EQ(StatWindow2User(zoom, {3700, 1600, 400, 1500}).x, 900);
  sCIspRectNormalized n = StatWindow2User(zoom, {40, 1600, 8000, 1500});
  EXPECT_EQ(n.x, 0);  // left of the window
  EXPECT_EQ(n.y, 500);
  EXPECT_EQ(n.width, 1000);  // capped
  EXPECT_EQ(n.height, 500);
  EXPECT_EQ(StatWindow2User({0, 0, 0, 0}, {10, 10, 10, 10}).width, 0);
  EXPECT_EQ(MapNormalizedRawRect2Stat(4000, 3000, {1, 1, 1, 1}), (sCIspRect{4, 0, 4, 4}));
  EXPECT_EQ(MapNormalizedRawRect2Stat(4000, 3000, {250, 250, 500, 500}), (sCIspRect{1000, 748, 2000, 1500}));
}

TEST(StatWindows, AFTilesFillTheirShareOfTheZoomWindowInWholeBlocks) {
  sAFTileParams const p = {16, 16, 50, 50, 900, 900};
  sAFTileLayout t = AFTileLayout({0, 0, 4000, 3000}, p, nullptr);
  EXPECT_EQ(t.countX, 224);
  EXPECT_EQ(t.countY, 168);
  EXPECT_EQ(t.area, (sCIspRect{200, 150, 3584, 2688}));
  // After a zoom the area is clipped to the statistics frame.
  sRectSize frame = {3000, 3000};
  t = AFTileLayout({2, 2, 4000, 3000}, p, &frame);
  EXPECT_EQ(t.countX, 172);
  EXPECT_EQ(t.area, (sCIspRect{200, 152, 2752, 2688}));
  sAFTileParams zero = p;
  zero.blockWidth = 0;
  EXPECT_EQ(AFTileLayout({0, 0, 4000, 3000}, zero, nullptr).countX, 0);
}

TEST(StatWindows, OutputStatisticsFollowTheFrameRate) {
  struct {
    u16 rate;
    u8 record[9];
  } const cases[] = {
      {0x3C00, {1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {0x7800, {0, 0, 1, 0, 1, 0, 1, 0, 1}},  // exactly 120 fps
      {0xF000, {0, 0, 4, 0, 4, 2, 4, 3, 4}},
  };
  for (auto const& c : cases) {
    u8 out[9];
    OutputStatsRecord(c.rate, out);
    EXPECT_EQ(std::vector<u8>(out, out + 9), std::vector<u8>(c.record, c.record + 9)) << c.rate;
  }
}

TEST(StatWindows, AFBlackLevelSpreadsTheRawRangeOver16Bits) {
  struct {
    u32 black, white, bits, gain, low;
  } const cases[] = {
      {64, 1023, 10, 3840, 4096},
      {256, 4095, 12, 3840, 4096},
      {16, 255, 8, 3840, 4096},
      {0, 0, 0, 0, 0},  // no raw format
  };
  for (auto const& c : cases) {
    sAFIBLC a = AFIBLCFor(c.black, c.white, c.bits);
    EXPECT_EQ(a.gain, c.gain) << c.bits;
    EXPECT_EQ(a.low, c.low) << c.bits;
  }
  // A white level below the black level leaves no range.
  EXPECT_EQ(AFIBLCFor(1000, 10, 10).gain, 0u);
}

TEST(StatWindows, LocalHistogramBlocksAndRegion) {
  sLocalHist l = LocalHistogramFor({64, 48, 4000, 3000}, 1, 0);
  EXPECT_EQ(l.blockWidth, 496);
  EXPECT_EQ(l.blockHeight, 496);
  EXPECT_EQ(l.region, (sCIspRect{32, 48, 1984, 2976}));
}

TEST(OutputConfig, HostPixelFormatsToScalerFormats) {
  u32 const table[][3] = {{0, 4, 1}, {18, 5, 1}, {19, 5, 0}, {25, 2, 1}, {26, 2, 0},
                          {27, 1, 1}, {28, 6, 1}, {1, 0, 1}, {99, 0, 1}};
  for (auto const& t : table) {
    u32 format;
    u8 packing;
    ScalerFormatFor(t[0], &format, &packing);
    EXPECT_EQ(format, t[1]) << t[0];
    EXPECT_EQ(packing, t[2]) << t[0];
  }
}

}  // namespace

namespace {

TEST(RefCam, ScaleByModeWordAndChannel) {
  u16 const fov[3][2] = {{2048, 1536}, {512, 1024}, {1024, 2048}};
  struct {
    u32 mode, channel;
    float scale;
  } const cases[] = {
      {0x10, 0, 1024.0f / 1536.0f}, {0x10, 1, 2.0f}, {0x10, 4, 1.0f},  {0x11, 2, 1.0f},
      {0x02, 0, 2.0f},              {0x02, 1, 1.0f}, {0x02, 4, 2.0f},  {0x03, 0, 1.0f},
      {0x03, 1, 2.0f},              {0x03, 4, 2.0f}, {0x03, 5, 1.0f},
  };
  for (auto const& c : cases) EXPECT_FLOAT_EQ(RefCamScale(c.mode, c.channel, fov), c.scale) << c.mode << "/" << c.channel;
  u16 const none[3][2] = {};
  EXPECT_EQ(RefCamScale(0x10, 1, none), 0.0f);
}

TEST(RefCam, RectanglesOutsideTheTargetFieldMapToNothing) {
  // The target sees the middle half of the reference.
  sCIspRectNormalized in = {400, 400, 200, 200};
  sCIspRectNormalized out = RefCamRectMap(0.5f, in);
  EXPECT_EQ((std::vector<u16>{out.x, out.y, out.width, out.height}), (std::vector<u16>{300, 300, 400, 400}));
  out = RefCamRectMap(0.5f, {0, 0, 100, 100});
  EXPECT_EQ((std::vector<u16>{out.x, out.y, out.width, out.height}), (std::vector<u16>{0, 0, 0, 0}));
  out = RefCamRectMap(0.0f, in);
  EXPECT_EQ(out.width, 0);
}

}  // namespace

namespace {

sFESHostCrops HostCrops() {
  sFESHostCrops in = {};
  in.hostFesCrop = {0, 0, 4000, 3000};
  in.hostFesWidth = 2000;
  in.hostFesHeight = 1500;
  in.statWidth = 4000;
  in.statHeight = 3000;
  in.maxWidth = 4000;
  in.maxHeight = 3000;
  return in;
}

TEST(FESSize, SinglePipelineMaximumHasAMarginAndAFloor) {
  sFESHostCrops in = HostCrops();
  sRectSize s = SinglePipelineMaxFESOutputSize(in);
  EXPECT_EQ((V2{s.width, s.height}), (V2{2100, 1576}));
  // Below 640 x 432 both sides become 640, the height too.
  in.hostFesWidth = 500;
  s = SinglePipelineMaxFESOutputSize(in);
  EXPECT_EQ((V2{s.width, s.height}), (V2{640, 640}));
  in.hostFesWidth = 0;
  s = SinglePipelineMaxFESOutputSize(in);
  EXPECT_EQ((V2{s.width, s.height}), (V2{4000, 3000}));
}

TEST(FESSize, TheFESCropHoldsTheHostCropsAndGrowsToTheMinimumSize) {
  struct {
    char const* name;
    sCIspRect hostCrop;
    sCIspRect crop;
    u32 w, h;
  } const cases[] = {
      {"fits", {500, 400, 1000, 600}, {1000, 800, 2000, 1200}, 1000, 600},
      {"short: the height leads, the aspect kept", {900, 700, 200, 100}, {1136, 1068, 1728, 864}, 864, 432},
      {"short at the corner: moved back into the frame", {1950, 1450, 50, 50}, {2720, 1720, 1280, 1280}, 640, 640},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    sFESHostCrops in = HostCrops();
    in.cropSet[0] = true;
    in.crops[0] = c.hostCrop;
    sCIspRect crop;
    sRectSize size;
    ASSERT_TRUE(OptimizeFESSize(in, &crop, &size));
    EXPECT_EQ(crop, c.crop);
    EXPECT_EQ((V2{size.width, size.height}), (V2{c.w, c.h}));
  }
  sFESHostCrops none = HostCrops();
  sCIspRect crop;
  sRectSize size;
  EXPECT_FALSE(OptimizeFESSize(none, &crop, &size));
}

}  // namespace
