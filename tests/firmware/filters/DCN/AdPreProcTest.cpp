// The attention networks' input preparation: crop-and-resize settings from
// face boxes (full frame or downscaled frame), the normalisation settings,
// the mean and spread of a crop, and the upright turn of rolled faces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/DCN/modules/fd/FwDetectorAdPreProc.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

// Checks the attention networks' input preparation against tables of numbers worked out by hand.
// The fixture sets up a test heap and a captured log before each test, and a helper hands out an
// object already started on platform 1 with the default settings. Most tests then walk a case
// table: they feed a box, a pixel statistic or a small image to the object and compare the
// settings or pixels that come back. Refusals are checked through the log text as well as the
// return value, so the log is cleared before the call under test.
class AdPreProc : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    logger = fwtest::NewLogCapture();
  }
  void TearDown() override { delete logger; }
  // Searches everything captured since the last clear, not just the newest line. Without a clear,
  // a message from an earlier case would satisfy a later one that expects the same text.
  bool Has(char const* text) { return fwtest::LogText().find(text) != std::string::npos; }

  // Returns the object by value while the local settings end with this call, so the tests rely on
  // start() having taken what it needs from them. The check is an EXPECT because ASSERT macros
  // only compile in functions returning void.
  FwDetectorAdPreProc Started(bool aspectChange) {
    FwDetectorAdPreProcConfig config = gFwDetectorAdPreProcConfig;
    config.aspectRatioChange = aspectChange;
    FwDetectorAdPreProc pre;
    EXPECT_TRUE(pre.start(&config, 1));
    return pre;
  }

  CLogger* logger = nullptr;
};

// x and y are the top left corner, not the centre: Box(400, 500, 200, 200) is centred on (500,
// 600).
sCIspFwDetectorBoundingBox Box(float x, float y, float w, float h) { return {0, {}, x, y, w, h}; }

TEST_F(AdPreProc, StartRefusesBadTables) {
  struct Case {
    char const* name;
    SysPlatformId platform;
    float low, high;
    u32 dstWidth;
    char const* message;
  };
  // Each row spoils one value and keeps the others good (platform 1, range -2.5 to 5, width 128),
  // so the message can only come from that value. The range must strictly rise: equal ends are
  // refused just as reversed ones are.
  Case const kCases[] = {
      {"platform 0", 0, -2.5f, 5.0f, 128, "Unknown platform ID!"},
      {"equal range ends", 1, 5.0f, 5.0f, 128, "Invalid input range in FwDetectorAdPreProcConfig!"},
      {"reversed range", 1, 5.0f, -2.5f, 128, "Invalid input range in FwDetectorAdPreProcConfig!"},
      {"zero destination", 1, -2.5f, 5.0f, 0, "Invalid image size in FwDetectorAdPreProcConfig!"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    fwtest::LogText().clear();
    FwDetectorAdPreProcConfig config = gFwDetectorAdPreProcConfig;
    config.rangeLow = c.low, config.rangeHigh = c.high, config.dstWidth = c.dstWidth;
    FwDetectorAdPreProc pre;
    EXPECT_FALSE(pre.start(&config, c.platform));
    EXPECT_TRUE(Has(c.message)) << fwtest::LogText();
  }
}

// One factor per axis: the crop is the square of 1.33 times the box around
// its centre, clipped to the frame, resized to 128 x 128.
TEST_F(AdPreProc, AspectChangingCrops) {
  struct Case {
    char const* name;
    sCIspFwDetectorBoundingBox box;
    bool full;
    // Source origin in eighths of a pixel: a crop starting at (367, 467) gives 367 * 8 = 2936 and
    // 467 * 8 = 3736.
    i32 srcX, srcY;
    // Fixed point with 16 fraction bits. The step is source pixels per destination pixel, 266 /
    // 128 * 65536 = 136192; the scale is its inverse, 128 / 266 * 65536 = 31536.
    u32 stepX, stepY, scaleX, scaleY;
  };
  // The 600-pixel face spans 798 pixels from (153, 257). The downscaled frame uses 216 / 1104 on
  // both axes, so the side becomes 156.13 and the origin 153 * 0.19565 * 8 = 239 and 257 * 0.19565
  // * 8 = 402. At the left border the crop runs from -83 to 183, and the 183 columns that remain
  // are stretched over all 128: 183 / 128 * 65536 = 93696.
  Case const kCases[] = {
      // Side 266 from (367, 467): a factor of 128 / 266 on both axes.
      {"inside the frame", Box(400, 500, 200, 200), true, 2936, 3736, 136192, 136192, 31536, 31536},
      // Side 798 would shrink by 0.16: taken from the 216 x 256 frame at 0.82.
      {"600-pixel face", Box(252, 356, 600, 600), false, 239, 402, 79939, 79939, 53728, 53728},
      // Clipped at the left border to 183 columns: x is scaled more than y.
      {"past the left border", Box(-50, 500, 200, 200), true, 0, 3736, 93696, 136192, 45839, 31536},
  };
  FwDetectorAdPreProc const pre = Started(true);
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so the comparison fails if the call leaves
    // the flag unwritten.
    bool full = !c.full;
    FwDetectorCropResizeCfg crop{};
    FwDetectorAdPreProcMmsCfg mms{};
    ASSERT_TRUE(pre.generateCropResizeMmsCfgs(&c.box, &full, &crop, &mms));
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(crop.srcX, c.srcX);
    EXPECT_EQ(crop.srcY, c.srcY);
    EXPECT_EQ(crop.stepX, c.stepX);
    EXPECT_EQ(crop.stepY, c.stepY);
    EXPECT_EQ(crop.scaleX, c.scaleX);
    EXPECT_EQ(crop.scaleY, c.scaleY);
    EXPECT_EQ(crop.dstX, 0u);
    EXPECT_EQ(crop.dstY, 0u);
    EXPECT_EQ(crop.dstWidth, 128u);
    EXPECT_EQ(crop.dstHeight, 128u);
    // The factors in this table are all below 1 (0.48, 0.70 and 0.82), so neither axis counts as
    // upscaled.
    EXPECT_EQ(crop.upscaleX, 0);
    EXPECT_EQ(crop.upscaleY, 0);
    EXPECT_EQ(mms.word[2], 128u);
    EXPECT_EQ(mms.word[3], 128u);
    EXPECT_EQ(mms.word[4], 0x0FFF0000u);
  }
}

// One factor for both axes: a crop clipped at the border keeps the factor
// and moves its destination instead.
TEST_F(AdPreProc, SingleFactorCrops) {
  struct Case {
    char const* name;
    sCIspFwDetectorBoundingBox box;
    bool full;
    i32 srcX, srcY;
    u32 step, scale, dstX, dstWidth;
  };
  // The border case keeps the factor 128 / 266 = 0.4812: the 83 missing columns become 83 * 0.4812
  // = 40 and the 183 present ones 88, which together fill the 128. The source origin is still
  // clipped to 0.
  Case const kCases[] = {
      {"inside the frame", Box(400, 500, 200, 200), true, 2936, 3736, 136192, 31536, 0, 128},
      {"600-pixel face", Box(252, 356, 600, 600), false, 239, 402, 79939, 53728, 0, 128},
      // 83 of the 266 columns lie left of the frame: 40 destination columns.
      {"past the left border", Box(-50, 500, 200, 200), true, 0, 3736, 136192, 31536, 40, 88},
  };
  FwDetectorAdPreProc const pre = Started(false);
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    bool full = !c.full;
    FwDetectorCropResizeCfg crop{};
    FwDetectorAdPreProcMmsCfg mms{};
    ASSERT_TRUE(pre.generateCropResizeMmsCfgs(&c.box, &full, &crop, &mms));
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(crop.srcX, c.srcX);
    EXPECT_EQ(crop.srcY, c.srcY);
    EXPECT_EQ(crop.stepX, c.step);
    EXPECT_EQ(crop.stepY, c.step);
    EXPECT_EQ(crop.scaleX, c.scale);
    EXPECT_EQ(crop.scaleY, c.scale);
    EXPECT_EQ(crop.dstX, c.dstX);
    EXPECT_EQ(crop.dstY, 0u);
    EXPECT_EQ(crop.dstWidth, c.dstWidth);
    EXPECT_EQ(crop.dstHeight, 128u);
  }
}

// A factor of 4 at most means a crop side of at least 128 / 4 = 32 pixels, so a square face needs
// about 24.1 pixels. Large faces can fall back to the downscaled frame; small ones have no finer
// frame to turn to.
TEST_F(AdPreProc, CropsItRefuses) {
  struct Case {
    char const* name;
    bool aspectChange;
    sCIspFwDetectorBoundingBox box;
    char const* message;
  };
  // Comparisons with NaN are false, so a bounds test that only asks whether the box lies outside
  // would let it through. Both scaling modes must still refuse it.
  float const nan = NAN;
  Case const kCases[] = {
      // Side 26.6: a factor of 4.81.
      {"20-pixel face", true, Box(500, 500, 20, 20), "Scaling factor over 4!"},
      {"20-pixel face, one factor", false, Box(500, 500, 20, 20), "Scaling factor over 4!"},
      // 150 rows left at the bottom: 0.82 across but 4.36 down in the
      // downscaled frame.
      {"vertical factor out of range", true, Box(252, 1261, 600, 600), "Scaling factor (0.819827, 4.36148"},
      {"right of the frame", true, Box(2000, 500, 200, 200), "Null source ROI, or source ROI completely out of bounds!"},
      {"right of the frame, one factor", false, Box(2000, 500, 200, 200),
       "Null source ROI, or source ROI completely out of bounds!"},
      {"negative size", true, Box(500, 500, -200, -200), "Null source ROI, or source ROI completely out of bounds!"},
      {"undefined box", true, Box(nan, 500, 200, 200), "Null source ROI, or source ROI completely out of bounds!"},
      {"undefined box, one factor", false, Box(nan, 500, 200, 200),
       "Null source ROI, or source ROI completely out of bounds!"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    FwDetectorAdPreProc const pre = Started(c.aspectChange);
    // Cleared after the start, so that only messages of the crop call are searched.
    fwtest::LogText().clear();
    bool full = false;
    FwDetectorCropResizeCfg crop{};
    FwDetectorAdPreProcMmsCfg mms{};
    EXPECT_FALSE(pre.generateCropResizeMmsCfgs(&c.box, &full, &crop, &mms));
    EXPECT_TRUE(Has(c.message)) << fwtest::LogText();
    EXPECT_TRUE(Has("AD: generate cropResize config failed")) << fwtest::LogText();
    // A successful call puts 0x0FFF0000 here, so 0 shows that a refused crop leaves no usable
    // settings behind.
    EXPECT_EQ(mms.word[4], 0u);
  }
}

// The normalisation maps mean + low * spread to 0 and mean + high * spread
// to the format's full scale.
TEST_F(AdPreProc, GainOffsetClip) {
  struct Case {
    char const* name;
    float mean, stddev;
    FwDetectorBufferPixelFormatType format;
    u32 gain;
    i32 inputOffset, outputOffset;
    u16 clipHigh;
  };
  // Gain is in 1/4096 units over a range 7.5 spreads wide: 255 / 750 * 4096 = 1392, fraction
  // dropped. The wider formats scale 255 by 256 or 64, so 16-bit gives 65280 / 7500 * 4096 =
  // 35651, although its clip limit is 65535. The output offset is a third of that scale, 2.5 /
  // 7.5: 85, 21760 or 5440. For 14-bit the gain would be 89128 and is held at 65535; a zero spread
  // also ends at that cap, a negative one at 0.
  Case const kCases[] = {
      {"8-bit", 1000, 100, FWDETECTOR_PIXEL_U8, 1392, -1000, 85, 255},
      {"16-bit", 1000, 1000, FWDETECTOR_PIXEL_U16, 35651, -1000, 21760, 65535},
      {"14-bit, gain capped", 500, 100, FWDETECTOR_PIXEL_U14, 65535, -500, 5440, 16383},
      {"no spread", 20, 0, FWDETECTOR_PIXEL_U8, 65535, -20, 85, 255},
      {"negative spread", 20, -5, FWDETECTOR_PIXEL_U8, 0, -20, 85, 255},
  };
  FwDetectorAdPreProc const pre = Started(true);
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    FwDetectorAdPreProcGocCfg goc{};
    pre.generateGocParam(c.mean, c.stddev, c.format, &goc);
    EXPECT_EQ(goc.gain, c.gain);
    EXPECT_EQ(goc.inputOffset, c.inputOffset);
    EXPECT_EQ(goc.outputOffset, c.outputOffset);
    EXPECT_EQ(goc.clipLow, 0);
    EXPECT_EQ(goc.clipHigh, c.clipHigh);
  }
  // Both ends of the range land on 0 and full scale.
  FwDetectorAdPreProcGocCfg goc{};
  pre.generateGocParam(1000, 100, FWDETECTOR_PIXEL_U8, &goc);
  // Applies the settings in order: input offset, gain, output offset. For 750 this gives -250 *
  // 1392 / 4096 + 85 = 0.04, and for 1500 it gives 254.92; the tolerance of 0.5 absorbs the
  // dropped gain fraction.
  auto out = [&](float pixel) { return (pixel + goc.inputOffset) * goc.gain / 4096.0f + goc.outputOffset; };
  EXPECT_NEAR(out(1000 - 2.5f * 100), 0.0f, 0.5f);
  EXPECT_NEAR(out(1000 + 5.0f * 100), 255.0f, 0.5f);
}

TEST_F(AdPreProc, MeanAndSpread) {
  struct Case {
    char const* name;
    unsigned count;
    u64 sum, sumOfSquares;
    float mean, stddev;
  };
  // Both results come out multiplied by 4: a single pixel of 7 gives a mean of 28. Fewer than two
  // pixels have no spread, and 1e-7 stands in for it; a variance that falls below zero gives
  // exactly 0 instead of the NaN a square root would return.
  Case const kCases[] = {
      {"no pixel", 0, 0, 0, 0.0f, 1e-7f},
      {"one pixel", 1, 7, 49, 28.0f, 1e-7f},
      // 1, 2, 3, 4: mean 2.5, sample variance 30/3 - 6.25.
      {"four pixels", 4, 10, 30, 10.0f, 4.0f * sqrtf(3.75f)},
      {"rounding below zero", 2, 2, 0, 4.0f, 0.0f},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    // No expected value is negative, so -1 reveals an output left unwritten, including when the
    // count is 0.
    f32 mean = -1, stddev = -1;
    FwDetectorAdPreProc::computeMeanStddev(c.count, c.sum, c.sumOfSquares, &mean, &stddev);
    EXPECT_FLOAT_EQ(mean, c.mean);
    EXPECT_FLOAT_EQ(stddev, c.stddev);
  }
}

// A 2 x 2 crop [[a, b], [c, d]] of 16-bit pixels, rows padded.
TEST_F(AdPreProc, UprightTurn) {
  enum : u16 { a = 0x1111, b = 0x2222, c = 0x3333, d = 0x4444 };
  // The 0xEEEE at the end of each row must never reach the output; it would if the rows were read
  // as contiguous instead of by the stride.
  std::vector<u16> src = {a, b, 0xEEEE, c, d, 0xEEEE};  // stride 6 bytes
  FwDetectorBuffer const in{fwDetectorAddress(src.data()), 2, 2, 6, FWDETECTOR_PIXEL_U16, 1, 0};
  struct Case {
    char const* name;
    bool turn;
    u32 orientation;
    std::vector<u16> out;
  };
  // Despite the 45 in the names, the pixels make a full quarter turn: clockwise for orientation 2,
  // so the left column c, a becomes the top row, and anticlockwise for 3. With turning disabled
  // the crop is still copied, without its padding. Orientation 0 leaves the zeroed destination as
  // it was.
  Case const kCases[] = {
      {"upright", true, 1, {a, b, c, d}},
      {"rolled +45", true, 2, {c, a, d, b}},
      {"rolled -45", true, 3, {b, d, a, c}},
      {"turning disabled", false, 2, {a, b, c, d}},
      {"invalid orientation", true, 0, {0, 0, 0, 0}},
  };
  for (Case const& k : kCases) {
    SCOPED_TRACE(k.name);
    FwDetectorAdPreProcConfig config = gFwDetectorAdPreProcConfig;
    config.rotateUpright = k.turn;
    FwDetectorAdPreProc pre;
    ASSERT_TRUE(pre.start(&config, 1));
    std::vector<u16> dst(4, 0);
    FwDetectorBuffer const out{fwDetectorAddress(dst.data()), 2, 2, 4, FWDETECTOR_PIXEL_U16, 1, 0};
    pre.rotateUpright(&in, static_cast<eCIspFwDetectorFaceOrientation>(k.orientation), &out);
    EXPECT_EQ(dst, k.out);
  }
  // A destination larger than the source can fill is refused, not overrun.
  FwDetectorAdPreProc const pre = Started(true);
  fwtest::LogText().clear();
  std::vector<u16> dst(9, 0);
  // Nine pixels are wanted and the source has four. The destination has room for all nine, so the
  // zeros checked below show that nothing was written, not even the part the source could cover.
  FwDetectorBuffer const big{fwDetectorAddress(dst.data()), 3, 3, 6, FWDETECTOR_PIXEL_U16, 1, 0};
  pre.rotateUpright(&in, FWDETECTOR_FACE_ORIENTATION_ROLLED_POS, &big);
  EXPECT_EQ(dst, std::vector<u16>(9, 0));
  EXPECT_TRUE(Has("cannot fill destination 3x3")) << fwtest::LogText();
}

}  // namespace
