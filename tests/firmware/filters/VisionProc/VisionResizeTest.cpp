#include <gtest/gtest.h>

#include "filters/VisionProc/CVisionResize.h"
#include "fwtest/framework.h"

namespace {

using namespace fwtest;

TEST(VisionResize, LevelsFollowTheScalingFactor) {
  struct Case {
    float f;
    u32 level;
  } const cases[] = {{1.0f, 0},  {1.99f, 0}, {2.0f, 1},  {3.99f, 1}, {4.0f, 2},   {18.67f, 2},
                     {31.9f, 2}, {32.0f, 3}, {63.9f, 3}, {64.0f, 4}, {128.0f, 4}, {128.5f, 0}};
  for (auto const& c : cases) EXPECT_EQ(VisionResizeLevel(c.f), c.level) << c.f;
}

TEST(VisionResize, GeometryForATableOfFrames) {
  struct Case {
    sBTRect crop;
    u32 ow, oh, fw, fh;
    bool minSub, pd;
    u32 levelX, levelY, factorX, factorY;
    sBTRect scaled;
    u32 srcW, srcH;
    bool upX, upY;
  } const cases[] = {
      // 4032 x 3024: fx 18.67 and fy 11.81, both level 2.
      {{0, 0, 4032, 3024}, 216, 256, 4032, 3024, true, false, 2, 2, 1, 1, {0, 0, 1008, 756}, 1008, 756, false, false},
      // 4608 wide: fx 21.33 halved to 10.67 (level 2) and one more shift.
      {{0, 0, 4608, 3456}, 216, 256, 4608, 3456, true, false, 2, 2, 1, 1, {0, 0, 576, 864}, 576, 864, false, false},
      // A crop smaller than the output: factor 1, level 0 raised to 1 by the
      // minimum-subsampling flag; the resizer up-scales.
      {{8, 4, 200, 240}, 216, 256, 640, 480, true, false, 1, 1, 0, 0, {4, 2, 100, 120}, 320, 240, true, true},
      // The same without the flag: no subsampling at all.
      {{8, 4, 200, 240}, 216, 256, 640, 480, false, false, 0, 0, 0, 0, {8, 4, 200, 240}, 640, 480, true, true},
      // fx 1.85 (level 0 raised to 1, factor 0), fy 11.7 (level 2, factor 1):
      // (3000 >> 2) / 216 is below 4, so the vertical level drops.
      {{0, 0, 400, 3000}, 216, 256, 400, 3000, true, false, 1, 1, 0, 0, {0, 0, 200, 1500}, 200, 1500, true, false},
      // The same with 3840 rows: (3840 >> 2) / 216 is 4.4, so the
      // horizontal level rises instead.
      {{0, 0, 400, 3840}, 216, 256, 400, 3840, true, false, 2, 2, 1, 1, {0, 0, 100, 960}, 100, 960, true, false},
      // fy 70 (level 4, factor 3 above 1): the horizontal level rises instead.
      {{0, 0, 400, 3584}, 216, 51, 400, 3584, true, false, 2, 4, 1, 3, {0, 0, 100, 224}, 100, 224, true, false},
      // The focus-pixel sensor mode's frame: fixed set-up.
      {{0, 0, 1104, 1312}, 216, 256, 1104, 1312, true, true, 2, 2, 1, 1, {0, 0, 276, 328}, 276, 328, false, false},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    auto const& c = cases[k];
    sVisionResizeGeometry g = VisionResizeGeometryGet(c.crop, c.ow, c.oh, c.fw, c.fh, c.minSub, c.pd);
    EXPECT_EQ(g.levelX, c.levelX) << k;
    EXPECT_EQ(g.levelY, c.levelY) << k;
    EXPECT_EQ(g.factorX, c.factorX) << k;
    EXPECT_EQ(g.factorY, c.factorY) << k;
    EXPECT_EQ(g.crop.x, c.scaled.x) << k;
    EXPECT_EQ(g.crop.y, c.scaled.y) << k;
    EXPECT_EQ(g.crop.width, c.scaled.width) << k;
    EXPECT_EQ(g.crop.height, c.scaled.height) << k;
    EXPECT_EQ(g.sourceWidth, c.srcW) << k;
    EXPECT_EQ(g.sourceHeight, c.srcH) << k;
    EXPECT_EQ(g.upX, c.upX) << k;
    EXPECT_EQ(g.upY, c.upY) << k;
    EXPECT_EQ(g.preDownsize, c.levelX != 0 || c.levelY != 0) << k;
    EXPECT_EQ(g.outputWidth, 216u) << k;
  }
  // The focus-pixel size outside its sensor mode is scaled like any frame.
  sVisionResizeGeometry g = VisionResizeGeometryGet({0, 0, 1104, 1312}, 216, 256, 1104, 1312, true, false);
  EXPECT_FALSE(g.fixed);
  EXPECT_EQ(g.levelX, 2u);  // 5.11
  EXPECT_EQ(g.levelY, 2u);  // 5.125
}

TEST(VisionResize, SettingCommandsApplyOnTheFiltersTask) {
  ASSERT_TRUE(RunFirmware([] {
    CVisionResize f("VisionRes00", nullptr, 41);
    ASSERT_EQ(f.Spawn(4096, 0, nullptr, false), 0);
    EXPECT_EQ(f.OutputWidth(), 216u);
    EXPECT_EQ(f.OutputFormat(), 3u);
    EXPECT_EQ(f.LumaCoefficient(1), 8u);
    EXPECT_EQ(f.RadialGain(256), 4096u);
    EXPECT_EQ(f.InputCropSet({10, 20, 4032, 3024}), 0);
    EXPECT_EQ(f.OutputSizeSet(320, 240), 0);
    EXPECT_EQ(f.OutputFormatSet(static_cast<eDMAPixelFormat>(5)), 0);
    EXPECT_EQ(f.OutputFormatSet(static_cast<eDMAPixelFormat>(7)), 0);  // out of range: ignored
    EXPECT_EQ(f.PDPEnable(false), 0);
    EXPECT_EQ(f.PropertyWrite(0x1A00, 9), 0);
    EXPECT_EQ(f.PropertyWrite(0x1A01, 0), 0);  // other ids ignored
    u32 v = 0;
    EXPECT_EQ(f.PropertyRead(0x1A00, &v), 0);
    EXPECT_EQ(v, 1u);
    u16 gains[257];
    for (int i = 0; i < 257; i++) gains[i] = (u16)(1000 + i);
    EXPECT_EQ(f.RadialGainInit(5, gains), 0);
    EXPECT_EQ(f.InputCrop().width, 4032u);
    EXPECT_EQ(f.InputCrop().y, 20u);
    EXPECT_EQ(f.OutputWidth(), 320u);
    EXPECT_EQ(f.OutputHeight(), 240u);
    EXPECT_EQ(f.OutputFormat(), 5u);
    EXPECT_FALSE(f.PDPEnabled());
    EXPECT_TRUE(f.InfraredOutput());
    EXPECT_EQ(f.RadialGainCount(), 5u);
    EXPECT_EQ(f.RadialGain(256), 1256u);
    sVisionResizeGeometry g = f.Geometry(4032, 3024, false);
    EXPECT_EQ(g.outputWidth, 320u);
    EXPECT_EQ(g.levelX, 2u);  // 12.6
    EXPECT_EQ(g.levelY, 2u);  // 12.6
  }));
}

}  // namespace
