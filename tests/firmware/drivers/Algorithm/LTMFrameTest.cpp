// The local tone-mapping core's frame as pure functions on tables of
// statistics: the filtered statistics, the models, the range fit and the
// allocations, and whole frames into the output tables.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kStride = 5;

// A 32 x 24 thumbnail: luminance and the three colours from one function of
// the pixel, component 4 equal to the luminance.
template <class F>
std::vector<u16> Thumbnail(F f) {
  std::vector<u16> t(32 * 24 * kStride);
  for (u32 y = 0; y < 24; ++y)
    for (u32 x = 0; x < 32; ++x) {
      u16* p = &t[(y * 32 + x) * kStride];
      u16 const v = f(x, y);
      p[0] = p[1] = p[2] = p[3] = p[4] = v;
    }
  return t;
}

// A window 100 times as bright as the interior over the right quarter.
std::vector<u16> HdrThumbnail() {
  return Thumbnail([](u32 x, u32 y) { return u16(x >= 24 ? 60000 : 400 + 200 * ((x + y) % 3)); });
}

// Block histograms (32 bins) of a thumbnail: each block's 16 cells.
std::vector<u16> BlockHistograms(std::vector<u16> const& t) {
  std::vector<u16> h(48 * 32);
  for (u32 y = 0; y < 24; ++y)
    for (u32 x = 0; x < 32; ++x) ++h[((y / 4) * 8 + x / 4) * 32 + t[(y * 32 + x) * kStride] / 2048];
  return h;
}

class LTMFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    alignas(64) static unsigned char heap[1 << 20];
    _lumoHeapInit(heap, sizeof heap);
    core = new CLTMCoreLTM5("LTM5Core00");
    core->Init(1920, 1080, eLTMMode(4));
    image = {};
    image.thumbGain = image.headerGain = 256;
    image.wbGainR = image.wbGainGr = image.wbGainGb = image.wbGainB = 4096;
    image.sceneLevel = 300;
    image.gainFactor = image.heldGain = 1.0f;
    image.exposureProduct = 1000;
    for (u16& g : image.targetWbGains) g = 4096;
    for (u16& g : image.flashWbGains) g = 4096;
    image.ccm[0] = image.ccm[4] = image.ccm[8] = 4096;
    lut.assign(9 * 1344 / 2, 0xBEEF);
    bracket.assign(9 * 1344 / 2, 0xBEEF);
    mean.assign(33, 0xBEEF);
    gtc.assign(257, 0xBEEF);
    out = {};
    out.lut = lut.data(), out.bracketLut = bracket.data(), out.meanCurve = mean.data(), out.globalToneCurve = gtc.data();
  }
  void TearDown() override { delete core; }
  int Frame(std::vector<u16> const& thumb, u32 const* flare = nullptr) {
    std::vector<u16> const h = BlockHistograms(thumb);
    return core->Process(&image, &faces, thumb.data(), h.data(), flare, kStride, nullptr, &out);
  }
  // Node (r, c) of the main grid, n entries a node.
  u16 const* Node(u32 r, u32 c, u32 n = 33) const { return &lut[r * (out.lutStride / 2) + c * n]; }
  // The block curve of block (r, c) at input k / 32, 0..1.
  float Curve(u32 r, u32 c, u32 k) const { return Node(r + 1, c + 1)[k] / 65535.0f; }

  CLTMCoreLTM5* core = nullptr;
  sImageMetaData image;
  fdLTMMetaData faces = {};
  std::vector<u16> lut, bracket, mean, gtc;
  sLTMMetaData out;
};

// Frames normal, one-shot, normal (strength 192): the one-shot frame runs on
// its fresh statistics; the third blends with the first frame's values.
TEST_F(LTMFrame, OneShotFrameLeavesTheFiltersWhereTheyWere) {
  auto const dark = Thumbnail([](u32, u32) { return u16(1000); });
  auto const bright = Thumbnail([](u32, u32) { return u16(40000); });
  core->generateGlobalHist(dark.data(), kStride, 0, false);
  EXPECT_FLOAT_EQ(core->lumaHist[0], 1.0f);
  core->oneShot = true;
  core->generateGlobalHist(bright.data(), kStride, 192, false);
  EXPECT_FLOAT_EQ(core->lumaHist[19], 1.0f);
  EXPECT_FLOAT_EQ(core->lumaHist[0], 0.0f);
  core->previousOneShot = true, core->oneShot = false;
  core->generateGlobalHist(bright.data(), kStride, 192, false);
  EXPECT_FLOAT_EQ(core->lumaHist[0], 0.75f);
  EXPECT_FLOAT_EQ(core->lumaHist[19], 0.25f);
}

TEST_F(LTMFrame, GlobalHistogramsOfBlackAndSaturatedThumbnails) {
  auto const white = Thumbnail([](u32, u32) { return u16(65535); });
  core->generateGlobalHist(white.data(), kStride, 0, false);
  // The saturated bin counts one pixel.
  EXPECT_FLOAT_EQ(core->gainedHist[31], 1.0f);
  for (u32 b = 0; b < 31; ++b) EXPECT_EQ(core->gainedHist[b], 0.0f) << b;
  auto const black = Thumbnail([](u32, u32) { return u16(0); });
  core->generateGlobalHist(black.data(), kStride, 0, false);
  EXPECT_FLOAT_EQ(core->lumaHist[0], 1.0f);
  EXPECT_FLOAT_EQ(core->Params()->darkRatio, 1.0f);
  for (u32 k = 0; k < 33; ++k) EXPECT_TRUE(std::isfinite(core->brightnessCurve[k])) << k;
  EXPECT_TRUE(core->calculateThumbRGB(black.data(), kStride, 0, false, 256));
  EXPECT_EQ(core->sceneAnchorOut, 0.0f);
  EXPECT_EQ(core->sceneAnchorIn, 0.0f);
  for (auto const& row : core->anchorOut)
    for (float v : row) EXPECT_EQ(v, 0.0f);
}

// The block histograms are scaled by the first block's population: an empty
// first block gives empty histograms, not a division by zero.
TEST_F(LTMFrame, EmptyFirstBlockGivesEmptyHistograms) {
  std::vector<u16> h(48 * 32, 0);
  h[5 * 32 + 3] = 16;
  core->FilterBlockHistograms(h.data(), 0);
  for (u32 i = 0; i < h.size(); ++i) ASSERT_EQ(core->currentHist[i], 0.0f) << i;
  h[2] = 16;
  core->FilterBlockHistograms(h.data(), 0);
  EXPECT_FLOAT_EQ(core->currentHist[2], 1.0f);
  EXPECT_FLOAT_EQ(core->currentHist[5 * 32 + 3], 1.0f);
}

TEST_F(LTMFrame, SceneFlareFromTheThreeHistograms) {
  std::vector<u32> f(1024, 0);
  float level = -1, conf = -1, pct = -1;
  // No statistics at all: the empty histograms.
  core->calculateSceneFlare(nullptr, &level, &conf, &pct, 0, 0);
  EXPECT_EQ(pct, 0.0f);
  EXPECT_EQ(level, 0.0f);
  EXPECT_TRUE(std::isfinite(conf));
  // C spread evenly over bins 0..127: the 99th percentile at 126.72 / 256.
  for (u32 i = 0; i < 128; ++i) f[768 + i] = 100;
  // Histogram B: dark pixels from bin 2 on; A from bin 0.
  for (u32 i = 0; i < 40; ++i) f[i] = 100, f[256 + i] = i >= 2 ? 100 : 0;
  core->calculateSceneFlare(f.data(), &level, &conf, &pct, 0, 0);
  EXPECT_NEAR(pct, 126.72f / 256.0f, 1e-4);
  // n = 20 segments; B (1/128 a bin from bin 2) first passes 2 % at 4.56.
  EXPECT_NEAR(level, 4.56f / 8.0f, 1e-3);
  EXPECT_GT(conf, 0.0f);
  EXPECT_LE(conf, 1.0f);
}

TEST_F(LTMFrame, GamutBoundaryRatio) {
  auto const grey = Thumbnail([](u32 x, u32) { return u16(1000 * x); });
  EXPECT_EQ(core->gamutBoundaryRatio(grey.data(), kStride, 0, false), 0);
  // Saturated reds outside the narrower gamut.
  std::vector<u16> red(32 * 24 * kStride, 0);
  for (u32 i = 0; i < 32 * 24; ++i) red[i * kStride + 0] = 20000, red[i * kStride + 1] = 65535, red[i * kStride + 2] = 2000;
  u16 const r = core->gamutBoundaryRatio(red.data(), kStride, 0, false);
  EXPECT_GT(r, 0);
  EXPECT_LE(r, 10);
}

TEST_F(LTMFrame, ModelsWithEmptyWeightsAndNoGain) {
  float w[32] = {}, steps[32];
  core->perceptualAdp2(300, 5, 300.0f / 32, w, steps);
  for (float s : steps) EXPECT_EQ(s, 0.0f);
  // A total gain of 0 makes the highlight curve end at 0: no steps, no NaN.
  core->MutableParams()->totalGain = 0;
  for (float& s : core->perceptualSteps) s = 0.5f;
  core->calculateHighlightSceneModel(300, 1, 1);
  for (float s : core->highlightSteps) EXPECT_TRUE(std::isfinite(s));
  core->MutableParams()->totalGain = 2;
  for (u32 i = 0; i < 32; ++i) w[i] = 1.0f / 32;
  core->perceptualAdp2(600, 5, 300.0f / 32, w, core->perceptualSteps);
  core->calculateHighlightSceneModel(300, 1.1f, 1.5f);
  for (u32 i = 0; i < 32; ++i) {
    EXPECT_GT(core->perceptualSteps[i], 0.0f) << i;
    EXPECT_GE(core->highlightSteps[i], 1.1f * core->perceptualSteps[i] - 1e-4f) << i;
  }
}

TEST_F(LTMFrame, RangeFitTable) {
  struct Case {
    char const* what;
    float upper, lower, width, target;
    float want;  // every increment
  } const cases[] = {
      {"lower bounds above the target scale down", 1, 2, 1, 16, 0.5f},
      {"between the bounds", 2, 0.5f, 1, 32, 1.0f},
      {"upper bounds short: spread to the target", 1, 0.5f, 1, 64, 2.0f},
      {"zero widths take nothing", 1, 0.5f, 0, 10, 0.0f},
  };
  for (auto const& c : cases) {
    float up[32], lo[32], wd[32], inc[32], sc[32];
    for (u32 i = 0; i < 32; ++i) up[i] = c.upper, lo[i] = c.lower, wd[i] = c.width;
    CLTMCoreLTM5::scaleToFitRange(inc, sc, up, lo, wd, 32, c.target);
    for (u32 i = 0; i < 32; ++i) {
      ASSERT_TRUE(std::isfinite(inc[i])) << c.what;
      EXPECT_NEAR(inc[i], c.want, 1e-5) << c.what << " " << i;
    }
  }
}

// Zero steps (an empty gained histogram, Part of every dark frame) give no
// division in the slopes; the curve stays within the range.
TEST_F(LTMFrame, AllocationWithZeroStepsAndEmptyHistogram) {
  float up[32], hist[32] = {}, widths[32] = {}, curve[33], slopes[32];
  for (float& u : up) u = 1;
  core->brightnessAllocTone(curve, slopes, up, hist, false, 0, 0, 0.25f, 0, widths, nullptr);
  for (float s : slopes) EXPECT_EQ(s, 0.0f);
  for (u32 i = 0; i < 32; ++i) widths[i] = core->Response(i + 1) - core->Response(i);
  core->brightnessAllocTone(curve, slopes, up, hist, false, 0.5f, 0.5f, 0.25f, 0, widths, nullptr);
  EXPECT_EQ(curve[0], 0.0f);
  EXPECT_NEAR(curve[32], core->Params()->fullScaleResponse, 1e-3);
  for (u32 k = 0; k < 32; ++k) EXPECT_LE(curve[k], curve[k + 1] + 1e-6f) << k;
}

TEST_F(LTMFrame, LevelSmoothKeepsEndsAndConstants) {
  static float curves[48][33];
  for (u32 b = 0; b < 48; ++b)
    for (u32 k = 0; k < 33; ++k) curves[b][k] = b == 20 ? 1.0f : 0.5f;
  CLTMCoreLTM5::levelSmooth(curves, core->Params(), false);
  EXPECT_EQ(curves[20][0], 1.0f);
  EXPECT_EQ(curves[20][32], 1.0f);
  EXPECT_LT(curves[20][16], 1.0f);
  EXPECT_GT(curves[21][16], 0.5f);
  EXPECT_NEAR(curves[47][16], 0.5f, 1e-6);
}

TEST_F(LTMFrame, BypassGivesIdentityCurves) {
  image.curvesBypass = 1;
  ASSERT_EQ(Frame(HdrThumbnail()), 0);
  EXPECT_EQ(out.lutStride, 768u);
  for (u32 r = 0; r < 9; ++r)
    for (u32 c = 0; c < 11; ++c)
      for (u32 k = 1; k < 32; ++k) ASSERT_EQ(Node(r, c)[k], u16(65535 * k / 32)) << r << "," << c << "," << k;
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(gtc[i], 256 * i);
  EXPECT_EQ(gtc[256], 65535);
  EXPECT_EQ(out.gainTableFresh, 1);
  EXPECT_EQ(out.gainTable[100], 16384);
  ASSERT_EQ(Frame(HdrThumbnail()), 0);
  EXPECT_EQ(out.gainTableFresh, 0);
}

TEST_F(LTMFrame, ModeNoneWritesOnlyTheHeader) {
  core->SetMode(kLTMModeNone);
  ASSERT_EQ(Frame(HdrThumbnail()), 0);
  EXPECT_EQ(lut[400], 0xBEEF);
  EXPECT_EQ(mean[5], 0xBEEF);
  EXPECT_EQ(gtc[5], 0xBEEF);
  EXPECT_EQ(out.mode, u32(kLTMModeNone));
  EXPECT_EQ(out.gainTableFresh, 1);
  EXPECT_EQ(out.lutRange, 1024);
}

// A high-dynamic-range thumbnail: the dark interior's blocks get curves that
// lift their shadows above the bright window's blocks; every curve rises.
TEST_F(LTMFrame, HdrSceneLiftsTheShadows) {
  auto const t = HdrThumbnail();
  for (int f = 0; f < 4; ++f) ASSERT_EQ(Frame(t), 0);
  EXPECT_TRUE(core->AreAllFilterBuffersInitialized());
  for (u32 r = 0; r < 9; ++r)
    for (u32 c = 0; c < 11; ++c) {
      u16 const* n = Node(r, c);
      EXPECT_EQ(n[0], 0);
      EXPECT_EQ(n[32], 65535);
      for (u32 k = 0; k < 32; ++k) ASSERT_LE(n[k], n[k + 1]) << r << "," << c << "," << k;
    }
  for (u32 k : {1u, 4u, 16u, 24u, 31u})
    printf("block curves at %2u/32: interior %.4f, window %.4f, mean %.4f\n", k, Curve(3, 1, k), Curve(3, 7, k),
           mean[k] / 65535.0);
  // The interior's shadows come out at least three times as bright; the
  // interior's curve lies above the window's, clearly so in the mid-tones.
  EXPECT_GT(Curve(3, 1, 1), 3.0f / 32);
  for (u32 k = 1; k < 32; ++k) EXPECT_GE(Curve(3, 1, k), Curve(3, 7, k)) << k;
  EXPECT_GT(Curve(3, 1, 16), Curve(3, 7, 16) + 0.03f);
  for (u32 i = 0; i < 256; ++i) ASSERT_LE(gtc[i], gtc[i + 1]) << i;
  // Borders copy their neighbours; the bracket grid is the identity.
  EXPECT_EQ(0, memcmp(Node(0, 0), Node(1, 1), 33 * 2));
  EXPECT_EQ(0, memcmp(Node(8, 10), Node(6, 8), 33 * 2));
  EXPECT_EQ(bracket[5], 5 * 2048);
  EXPECT_EQ(bracket[32], 65535);
}

// Bad frame values: zero gains, a singular matrix, face counts outside 0..10,
// a tiny image; every output stays finite and within its table.
TEST_F(LTMFrame, BadFrameValuesStayBounded) {
  struct Case {
    char const* what;
    void (*set)(sImageMetaData&, fdLTMMetaData&);
  } const cases[] = {
      {"total gain 0", [](sImageMetaData& m, fdLTMMetaData&) { m.headerGain = 0; }},
      {"white-balance gains 0",
       [](sImageMetaData& m, fdLTMMetaData&) { m.useWbRatio = 1, m.spatialCcm = 1, m.wbGainR = m.wbGainGr = m.wbGainB = 0; }},
      {"singular matrix", [](sImageMetaData& m, fdLTMMetaData&) { m.spatialCcm = 1, m.ccm[4] = 0, m.targetWbGains[0] = 8000; }},
      {"face count -1", [](sImageMetaData& m, fdLTMMetaData& f) { m.spatialCcm = 1, f.header.faceCount = u32(-1); }},
      {"face count 11", [](sImageMetaData& m, fdLTMMetaData& f) { m.spatialCcm = 1, f.header.faceCount = 11, f.imageWidth = 7; }},
      {"gain 64, one-shot", [](sImageMetaData& m, fdLTMMetaData&) { m.headerGain = 64 * 256, m.oneShot = 1, m.strength = 300; }},
  };
  for (auto const& c : cases) {
    SetUp();
    c.set(image, faces);
    auto const t = HdrThumbnail();
    ASSERT_EQ(Frame(t), 0) << c.what;
    ASSERT_EQ(Frame(t), 0) << c.what;
    u32 const n = image.spatialCcm ? 60 : 33;
    EXPECT_EQ(out.lutStride, n == 60 ? 1344u : 768u) << c.what;
    for (u32 k = 0; k < 32; ++k) EXPECT_LE(Node(2, 2, n)[k], Node(2, 2, n)[k + 1]) << c.what << " " << k;
    if (n == 60) {
      // The matrix entries of a node, each written three times.
      EXPECT_EQ(Node(2, 2, n)[33], Node(2, 2, n)[35]) << c.what;
      EXPECT_EQ(0, memcmp(&bracket[2 * 672 + 2 * 60 + 33], Node(2, 2, n) + 33, 27 * 2)) << c.what;
    }
    for (float v : core->meanCurve) EXPECT_TRUE(std::isfinite(v)) << c.what;
    for (float v : core->globalToneCurve) EXPECT_TRUE(std::isfinite(v)) << c.what;
    EXPECT_LE(out.gamutRatio, 10) << c.what;
    TearDown();
  }
  SetUp();
}

TEST_F(LTMFrame, FaceWeightsAndTheFlashMap) {
  image.spatialCcm = 1, image.ccmStrength = 256;
  faces.header.faceCount = 1;
  faces.imageWidth = 1920, faces.imageHeight = 1080;
  faces.faces[0] = {0, 0, 1920, 1080};
  ASSERT_EQ(Frame(HdrThumbnail()), 0);
  for (u32 r = 0; r < 5; ++r)
    for (u32 c = 0; c < 7; ++c) EXPECT_NEAR(core->colourWeight[r][c], 1.0f, 1e-5) << r << "," << c;
  // No face: the weights decay at strength / 256 a frame.
  faces.header.faceCount = 0;
  image.strength = 128;
  ASSERT_EQ(Frame(HdrThumbnail()), 0);
  EXPECT_NEAR(core->colourWeight[2][3], 0.5f, 1e-5);
  u16 map[256];
  for (u32 i = 0; i < 256; ++i) map[i] = u16((i / 16) * 64);  // row y: y / 16
  core->calculateSpatialCCMWeightMapForSlowSyncFlash(map);
  // Row ranges 0-2 and 13-15.
  EXPECT_NEAR(core->colourWeight[0][0], 1.0f / 16, 1e-5);
  EXPECT_NEAR(core->colourWeight[5][7], 14.0f / 16, 1e-5);
}

}  // namespace
