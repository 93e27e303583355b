// The computations behind a channel's host pools, outputs and face
// detection, as pure functions of the channel record: host pool indexes,
// output plane layouts, output buffer geometry, local streaming buffer
// counts, camera switch-over factors and the face-detection scaled size.
#include <gtest/gtest.h>

#include "common/controller/target/CDSControllerBase.h"

namespace {

TEST(ChannelPools, HostPoolIndexesOfAChannelAreItsOwn31) {
  EXPECT_EQ(DSCHostPoolIndex(2, 0), 62u);
  EXPECT_EQ(DSCHostPoolIndex(2, DSC_POOL_SENSOR_RAW), 65u);
  EXPECT_EQ(DSCHostPoolIndex(2, DSC_POOL_SLOTS - 1), 90u);
  EXPECT_EQ(DSCHostPoolIndex(3, 0), 93u);  // 91 and 92 stay free
}

struct PlaneCase {
  u32 format, height, padding, bufferHeight;
  u32 rows[3];
  u32 planes;
  unsigned long size[3], stride[3];
};

TEST(ChannelPools, OutputPlaneLayoutFollowsThePixelFormat) {
  const PlaneCase cases[] = {
      // Two planes, e = (1088 - 1080) / 2 = 4 rows below, half of them for chroma.
      {0, 1080, 0, 1088, {1920, 1920, 0}, 2, {1084 * 1920, 542 * 1920, 0}, {1920, 1920, 0}},
      {18, 1080, 8, 1080, {2048, 2048, 0}, 2, {1088 * 2048, 544 * 2048, 0}, {2048, 2048, 0}},
      {1, 480, 0, 484, {1280, 7, 7}, 1, {482 * 1280, 0, 0}, {1280, 0, 0}},
      {2, 100, 2, 104, {64, 32, 32}, 3, {104 * 64, 104 * 32, 104 * 32}, {64, 32, 32}},
      // Format 27 uses the rows of planes 1 and 2.
      {27, 100, 0, 100, {9, 64, 128}, 2, {100 * 64, 100 * 128, 0}, {64, 128, 0}},
      {5, 1080, 0, 1080, {1920, 1920, 0}, 0, {0, 0, 0}, {0, 0, 0}},
  };
  for (PlaneCase const& c : cases) {
    unsigned long size[4] = {}, stride[4] = {};
    u32 n = CDSControllerBase::OutputPlaneLayout(c.format, c.height, c.padding, c.bufferHeight, c.rows, size, stride);
    EXPECT_EQ(n, c.planes) << "format " << c.format;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(size[i], c.size[i]) << "format " << c.format << " plane " << i;
      EXPECT_EQ(stride[i], c.stride[i]) << "format " << c.format << " plane " << i;
    }
  }
}

TEST(ChannelPools, OutputBufferGeometryByPixelFormat) {
  sDSCChannelInfo r{};
  r.sensorCrop = {0, 0, 4000, 3000};
  struct Case {
    u32 format;
    u16 s, u, w, h;
  };
  const Case cases[] = {
      {0, 1, 2, 0, 0},       {25, 1, 2, 0, 0},      {3, 1, 2, 4000, 3000}, {17, 1, 8, 4000, 3000},
      {6, 4, 4, 1000, 750},  {10, 2, 1, 2000, 1500}, {12, 4, 1, 1000, 750}, {15, 2, 2, 2000, 1500},
      {22, 1, 8, 4000, 3000}, {28, 1, 1, 4000, 3000},
  };
  for (Case const& c : cases) {
    sCIspCmdNorrowBufferInfoSetGet q{};
    q.pixelFormat = c.format;
    ASSERT_EQ(CDSControllerBase::OutputBufferInfoGet(&r, &q), 0);
    EXPECT_EQ(q.sixtyFour, 64u);
    EXPECT_EQ(q.subsampling[0], c.s) << c.format;
    EXPECT_EQ(q.subsampling[1], c.s) << c.format;
    EXPECT_EQ(q.unitSize, c.u) << c.format;
    EXPECT_EQ(q.width, c.w) << c.format;
    EXPECT_EQ(q.height, c.h) << c.format;
  }
  // Host-defined formats divide by the host's own factors, a factor of 0 gives 0.
  for (u32 f : {16u, 19u, 26u, 27u, 29u, 200u}) {
    sCIspCmdNorrowBufferInfoSetGet q{};
    q.pixelFormat = f;
    q.subsampling[0] = 8;
    q.subsampling[1] = 0;
    q.unitSize = 3;
    CDSControllerBase::OutputBufferInfoGet(&r, &q);
    EXPECT_EQ(q.width, 500) << f;
    EXPECT_EQ(q.height, 0) << f;
    EXPECT_EQ(q.unitSize, 3) << f;
    EXPECT_EQ(q.subsampling[0], 8) << f;
  }
}

TEST(ChannelPools, StatisticsPixelSourcesMapToIndexes) {
  EXPECT_EQ(CDSControllerBase::StatPixelOutputSrcConvert(1), 0u);
  EXPECT_EQ(CDSControllerBase::StatPixelOutputSrcConvert(9), 8u);
  EXPECT_EQ(CDSControllerBase::StatPixelOutputSrcConvert(0), 0xFFFFFFFFu);
  EXPECT_EQ(CDSControllerBase::StatPixelOutputSrcConvert(10), 0xFFFFFFFFu);
}

TEST(ChannelPools, LocalStreamingBufferCounts) {
  struct Case {
    u32 extra;
    u16 rate;
    bool secondary;
    u32 mode;
    bool inSync;
    u32 divider;
    u32 n;
  };
  const Case cases[] = {
      {0, 30 << 8, false, 0, true, 1, 12},   {0, 30 << 8, false, 0, true, 3, 8},
      {0, 30 << 8, false, 0, false, 1, 6},   {0, 120 << 8, false, 0, false, 1, 10},
      {2, 30 << 8, true, 1, false, 1, 6},    {0, 30 << 8, true, 2, true, 2, 8},
      {0, 119 << 8, false, 0, true, 0, 12},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CDSControllerBase::LocalStreamingBufferCount(c.extra, c.rate, c.secondary, c.mode, c.inSync, c.divider),
              c.n)
        << c.extra << " " << c.rate << " " << c.secondary << " " << c.mode << " " << c.inSync << " " << c.divider;
}

TEST(ChannelPools, LocalRawRowsByFormatPackingAndCompression) {
  struct Case {
    u64 width;
    u32 format, pack;
    bool compressed;
    u64 row;
  };
  const Case cases[] = {
      {4032, 0, 1, false, 4032},      // 8-bit: one byte a pixel, already a multiple of 64
      {1000, 0, 1, false, 1024},      // rounded up to 64
      {4032, 2, 1, false, 8064},      // wider formats: two bytes a pixel
      {4032, 1, 0, false, 5056},      // 10-bit packed: 20 bytes per 16 pixels (5040), rounded up
      {4032, 1, 1, false, 8064},      // 10-bit unpacked
      {4032, 2, 1, true, 6144},       // compressed: 12 bits a pixel (6048), rounded up to 128
      {4031, 1, 0, true, 5120},       // (4031 x 10 + 7) / 8 = 5039, rounded up to 128
  };
  for (Case const& c : cases)
    EXPECT_EQ(CDSControllerBase::LocalRawRowBytes(c.width, c.format, c.pack, c.compressed), c.row)
        << c.width << " format " << c.format << " pack " << c.pack << " compressed " << c.compressed;
}

TEST(ChannelPools, SwitchOverZoomFactorsByPlatformAndChannel) {
  struct Case {
    u32 platform;
    u64 channel;
    u16 first;
  };
  const Case cases[] = {{162, 0, 1843}, {162, 3, 1843}, {164, 2, 1843}, {145, 0, 2048}, {145, 1, 2048},
                        {145, 2, 1024}, {195, 1, 2048}, {100, 0, 1024}};
  for (Case const& c : cases) {
    u16 f[2] = {};
    CDSControllerBase::SwitchOverZoomFactorsGet(c.platform, c.channel, f);
    EXPECT_EQ(f[0], c.first) << c.platform << " ch " << c.channel;
    EXPECT_EQ(f[1], 2048);
  }
}

sDSCChannelInfo FDRecord(u32 w, u32 h) {
  sDSCChannelInfo r{};
  r.faceDetectionSize[0] = 448;
  r.faceDetectionSize[1] = 336;
  r.processingSize[0] = 4032;
  r.processingSize[1] = 3024;
  r.regionOfInterest = {0, 0, w, h};
  return r;
}

TEST(FaceDetectionSize, ScaledSizeKeepsTheCropAspect) {
  struct Case {
    u32 w, h;
    u8 binning0;
    u32 W, H;
  };
  const Case cases[] = {
      {640, 480, 0, 448, 336},    // 4:3 fills the size
      {1920, 1080, 0, 448, 252},  // 16:9: 448 / (16/9) = 252, 252 x 448 a multiple of 32
      {1000, 1000, 0, 336, 336},  // square: r x 336 = 336
      {480, 640, 0, 252, 336},    // 3:4: 252 x 336 = 84672 is a multiple of 32
      {1000, 1000, 1, 448, 224},  // binned 2x: r = 2 > 4/3, H = 224
      {100, 1000, 0, 128, 336},   // narrow: at least 128
  };
  for (Case const& c : cases) {
    sDSCChannelInfo r = FDRecord(c.w, c.h);
    r.configurationInformation.skipBinning[0] = c.binning0;
    sBTRect crop{};
    u32 W = 0, H = 0;
    ASSERT_EQ(CDSControllerBase::ComputeFDParam(&r, &crop, &W, &H), 0);
    EXPECT_EQ(W, c.W) << c.w << "x" << c.h;
    EXPECT_EQ(H, c.H) << c.w << "x" << c.h;
  }
}

TEST(FaceDetectionSize, FesZoomUndoesTheFrontEndScalersSqueeze) {
  // A 640x480 crop of a 640x480 processing picture that the front-end
  // scaler made from a picture of `fe*` (FES crop), `scaler*` (scaler input)
  // or `recorded*` (front-end output size): with FES zoom the scaled size
  // and the crop take the aspect of what the scaler was given.
  struct Case {
    char const* what;
    bool fesZoom;
    u32 fesW, fesH, scalerW, scalerH, recordedW, recordedH;
    u32 W, H, cropW, cropH;
  };
  const Case cases[] = {
      {"16:9 FES crop squeezed to 4:3", true, 1632, 924, 1632, 924, 0, 0, 448, 252, 640, 476},
      {"no FES crop: the scaler input", true, 0, 0, 1632, 924, 0, 0, 448, 252, 640, 476},
      {"a 4:3 FES crop scaled evenly", true, 1280, 960, 1632, 924, 0, 0, 448, 336, 640, 480},
      {"the recorded front-end size first", true, 1632, 924, 1632, 924, 1280, 960, 448, 336, 640, 480},
      {"no FES zoom: the picture as it is", false, 1632, 924, 1632, 924, 0, 0, 448, 336, 640, 480},
  };
  for (Case const& c : cases) {
    sDSCChannelInfo r = FDRecord(640, 480);
    r.processingSize[0] = 640;
    r.processingSize[1] = 480;
    r.outputEnableFlags[8] = c.fesZoom;
    r.fesCrop = {0, 0, c.fesW, c.fesH};
    r.scalerInputSize[0] = u16(c.scalerW);
    r.scalerInputSize[1] = u16(c.scalerH);
    r.frontEndOutputSize[0] = c.recordedW;
    r.frontEndOutputSize[1] = c.recordedH;
    sBTRect crop{};
    u32 W = 0, H = 0;
    ASSERT_EQ(CDSControllerBase::ComputeFDParam(&r, &crop, &W, &H), 0) << c.what;
    EXPECT_EQ(W, c.W) << c.what;
    EXPECT_EQ(H, c.H) << c.what;
    EXPECT_EQ(crop.width, c.cropW) << c.what;
    EXPECT_EQ(crop.height, c.cropH) << c.what;
  }
}

TEST(FaceDetectionSize, CropStaysInsideTheSource) {
  // A crop at the right edge of the processing image moves left to fit.
  sDSCChannelInfo r = FDRecord(1600, 1200);
  r.regionOfInterest.x = 3000;
  r.regionOfInterest.y = 2500;
  sBTRect crop{};
  u32 W = 0, H = 0;
  ASSERT_EQ(CDSControllerBase::ComputeFDParam(&r, &crop, &W, &H), 0);
  EXPECT_EQ(crop.width, 1600u);
  EXPECT_EQ(crop.height, 1200u);
  EXPECT_EQ(crop.x, 4032u - 1600u);
  EXPECT_EQ(crop.y, 3024u - 1200u);
  // A crop smaller than the scaled size grows to it.
  r = FDRecord(200, 150);
  ASSERT_EQ(CDSControllerBase::ComputeFDParam(&r, &crop, &W, &H), 0);
  EXPECT_EQ(crop.width, 448u);
  EXPECT_EQ(crop.height, 336u);
  // A crop one row high and the whole width of a u32: sizes stay in range.
  r = FDRecord(0xFFFFFFF0u, 2);
  ASSERT_EQ(CDSControllerBase::ComputeFDParam(&r, &crop, &W, &H), 0);
  EXPECT_EQ(W, 448u);
  EXPECT_EQ(H, 128u);
  EXPECT_LE(crop.width, 4032u);
  // No crop, no face-detection size: refused, nothing divided by zero.
  r = FDRecord(0, 0);
  EXPECT_EQ(CDSControllerBase::ComputeFDParam(&r, &crop, &W, &H), -1);
}

}  // namespace
