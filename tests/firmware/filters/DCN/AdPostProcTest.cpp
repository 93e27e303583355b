// The attention networks' outputs interpreted: attention and glasses
// probabilities, landmarks by soft arg-max, the occlusion regions and map,
// the box refined from the landmarks, and the quality verdict.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "filters/DCN/modules/fd/FwDetectorAdPostProc.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

constexpr float kSure = 20.0f;     // a logit whose sigmoid is 1 to float precision
constexpr float kNever = -100.0f;  // one whose sigmoid is 0 for every sum taken

float Centre(unsigned i) { return (2.0f * i + 1.0f) / 32.0f; }

// The heat-map head's output as f32 logits: 16 rows of 16 cells of eight
// channels (seven landmarks, then occlusion).
struct HeatMaps {
  std::vector<float> v = std::vector<float>(16 * 128, kNever);
  void Fill(unsigned k, float logit) {
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned c = 0; c < 16; ++c) Set(r, c, k, logit);
  }
  void Set(unsigned r, unsigned c, unsigned k, float logit) { v[r * 128 + c * 8 + k] = logit; }
  FwDetectorBuffer Buffer() const { return {fwDetectorAddress(v.data()), 16, 128, 512, FWDETECTOR_PIXEL_F32, 1, 0}; }
};

// The attention head's output as f32 logits: attention pair first, glasses
// pair at elements 16 and 17.
struct AttnOutput {
  std::vector<float> v;
  explicit AttnOutput(float attention, float glasses = 0.5f) : v(18, 0.0f) {
    v[1] = logf(attention / (1 - attention));
    v[17] = logf(glasses / (1 - glasses));
  }
  FwDetectorBuffer Buffer() const {
    return {fwDetectorAddress(v.data()), 1, static_cast<u32>(v.size()), static_cast<u32>(4 * v.size()),
            FWDETECTOR_PIXEL_F32, 1, 0};
  }
};

sCIspFwDetectorFace Face(float x = 400, float y = 500, float w = 300, float h = 300) {
  sCIspFwDetectorFace f{};
  f.primary = 1, f.x = x, f.y = y, f.w = w, f.h = h, f.score = 0.95f, f.orientation = 1, f.z = 400;
  return f;
}

class AdPostProc : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    logger = fwtest::NewLogCapture();
    config = gFwDetectorAdPostProcConfig;
    config.format = FWDETECTOR_PIXEL_F32;
    config.regression = 0;
  }
  void TearDown() override { delete logger; }
  bool Has(char const* text) { return fwtest::LogText().find(text) != std::string::npos; }
  void Start(SysPlatformId platform = 5) { ASSERT_TRUE(post.start(&config, &oc, &state, platform)); }

  // One call with the given outputs (null: absent).
  bool Process(FwDetectorBuffer const* attn, FwDetectorBuffer const* heat, sCIspFwDetectorFace* face, unsigned mode = 0) {
    results = sCIspFwDetectorADResults{};
    FwDetectorBuffer const none{};
    return post.process(attn ? attn : &none, heat ? heat : &none, mode, 7, face, &results);
  }

  CLogger* logger = nullptr;
  FwDetectorAdPostProcConfig config;
  FwDetectorOcStorage oc{};
  FwDetectorAdPostProcState state;
  FwDetectorAdPostProc post;
  sCIspFwDetectorADResults results{};
};

TEST_F(AdPostProc, StartRefusesBadTables) {
  EXPECT_FALSE(post.start(&config, &oc, &state, 0));
  EXPECT_TRUE(Has("Unknown platform ID!"));
  config.attentionHigh = config.attentionLow;
  EXPECT_FALSE(post.start(&config, &oc, &state, 1));
  EXPECT_TRUE(Has("Invalid FwDetectorAdPostProc input range!"));
  config = gFwDetectorAdPostProcConfig;
  config.srcWidth = 0;
  EXPECT_FALSE(post.start(&config, &oc, &state, 1));
  EXPECT_TRUE(Has("Invalid image size in FwDetectorAdPostProcConfig!"));
}

TEST_F(AdPostProc, AttentionAndGlassesScores) {
  struct Case {
    char const* name;
    u32 format;
    std::vector<u8> bytes;
    float attention, glasses;
  };
  auto f32s = [](std::vector<float> const& v) {
    std::vector<u8> b(4 * v.size());
    memcpy(b.data(), v.data(), b.size());
    return b;
  };
  std::vector<u8> full(128, 0);
  full[1] = 255, full[64] = 255;  // attention logits low/high, glasses high/low
  std::vector<float> logits(18, 0.0f);
  logits[1] = logf(3.0f), logits[16] = logf(4.0f);
  float const a = gFwDetectorAdPostProcConfig.attentionHigh - gFwDetectorAdPostProcConfig.attentionLow;
  float const g = gFwDetectorAdPostProcConfig.glassesHigh - gFwDetectorAdPostProcConfig.glassesLow;
  Case const kCases[] = {
      // The attention networks' 64-byte output ends before the glasses pair.
      {"64 bytes, equal logits", FWDETECTOR_PIXEL_U8, std::vector<u8>(64, 9), 0.5f, -1.0f},
      {"128 bytes, quantised", FWDETECTOR_PIXEL_U8, full, 1.0f / (1.0f + expf(-a)), 1.0f / (1.0f + expf(g))},
      {"f32 logits", FWDETECTOR_PIXEL_F32, f32s(logits), 0.75f, 0.2f},
      {"f32 attention pair only", FWDETECTOR_PIXEL_F32, f32s({0.0f, logf(3.0f)}), 0.75f, -1.0f},
      {"one byte", FWDETECTOR_PIXEL_U8, {200}, -1.0f, -1.0f},
  };
  Start();
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    u32 const elem = c.format == FWDETECTOR_PIXEL_F32 ? 4 : 1;
    u32 const n = static_cast<u32>(c.bytes.size()) / elem;
    FwDetectorBuffer const out{fwDetectorAddress(c.bytes.data()), 1, n, n * elem, c.format, 1, 0};
    f32 attention = 0, glasses = 0;
    EXPECT_TRUE(post.computeAttnGlassesScores(&out, false, &attention, &glasses));
    EXPECT_NEAR(attention, c.attention, 1e-5f);
    EXPECT_NEAR(glasses, c.glasses, 1e-5f);
  }
}

// Smoothing restarts when the face network restarts its track, and the
// results carry the smoother as it was before the frame.
TEST_F(AdPostProc, AttentionSmoothing) {
  config.smoothing = 1;
  Start();
  sCIspFwDetectorFace face = Face();
  struct Step {
    float raw;
    u8 trackReset;
    u32 stateBefore;
    float reported;
  };
  Step const kSteps[] = {
      {0.9f, 1, 0, 0.9f},
      {0.1f, 0, 1, 0.5f},   // 0.5 * 0.1 + 0.5 * 0.9
      {0.1f, 0, 2, 0.1f},   // 0.5 * 0.1 + 0.5 * (0.5 - 0.4): the trend of -0.4 carries on
      {0.3f, 1, 2, 0.3f},
  };
  int i = 0;
  for (Step const& s : kSteps) {
    SCOPED_TRACE(i);
    AttnOutput const attn(s.raw);
    FwDetectorBuffer const b = attn.Buffer();
    face.trackReset = s.trackReset;
    ASSERT_TRUE(Process(&b, nullptr, &face));
    EXPECT_EQ(results.smootherState, s.stateBefore);
    EXPECT_NEAR(results.attention, s.reported, 1e-5f);
    ++i;
  }
}

// The verdict from the face and the attention output alone (no heat maps).
TEST_F(AdPostProc, QualityVerdicts) {
  struct Case {
    char const* name;
    u8 primary;
    float z, pose0, pose1;
    u32 orientation;
    SysPlatformId platform;
    unsigned mode;
    float attention;  // below 0: no attention output
    u32 flags;
    u8 pass;
  };
  Case const kCases[] = {
      {"good face", 1, 400, 0, 0, 1, 5, 0, 0.75f, 0x00, 1},
      {"not primary", 0, 400, 0, 0, 1, 5, 0, 0.75f, 0x01, 0},
      {"z 190", 1, 190, 0, 0, 1, 5, 0, 0.75f, 0x02, 0},
      {"z 220", 1, 220, 0, 0, 1, 5, 0, 0.75f, 0x00, 1},
      {"z 220, strict limits", 1, 220, 0, 0, 1, 5, 2, 0.75f, 0x02, 0},
      {"z 550", 1, 550, 0, 0, 1, 5, 0, 0.75f, 0x00, 1},
      {"z 550, strict limits", 1, 550, 0, 0, 1, 5, 2, 0.75f, 0x04, 0},
      {"z 650", 1, 650, 0, 0, 1, 5, 0, 0.75f, 0x04, 0},
      {"turned 30 degrees", 1, 400, 0, 30, 1, 5, 0, 0.75f, 0x08, 0},
      {"tilted 10 degrees up", 1, 400, 10, 0, 1, 5, 0, 0.75f, 0x08, 0},
      {"tilted 45 degrees down", 1, 400, -45, -25, 1, 5, 0, 0.75f, 0x00, 1},
      {"rolled, platform 1", 1, 400, 0, 0, 2, 1, 0, 0.75f, 0x08, 0},
      {"rolled, platform 22", 1, 400, 0, 0, 3, 22, 0, 0.75f, 0x08, 0},
      {"rolled, platform 5", 1, 400, 0, 0, 2, 5, 0, 0.75f, 0x00, 1},
      {"inattentive", 1, 400, 0, 0, 1, 5, 0, 0.4f, 0x10, 0},
      {"inattentive, lowered threshold", 1, 400, 0, 0, 1, 5, 1, 0.4f, 0x00, 1},
      {"no attention output", 1, 400, 0, 0, 1, 5, 0, -1.0f, 0x00, 1},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    FwDetectorAdPostProc fresh;
    ASSERT_TRUE(fresh.start(&config, &oc, &state, c.platform));
    sCIspFwDetectorFace face = Face();
    face.primary = c.primary, face.z = c.z, face.pose[0] = c.pose0, face.pose[1] = c.pose1;
    face.orientation = c.orientation;
    AttnOutput const attn(c.attention > 0 ? c.attention : 0.5f);
    FwDetectorBuffer const b = attn.Buffer();
    FwDetectorBuffer const none{};
    results = sCIspFwDetectorADResults{};
    ASSERT_TRUE(fresh.process(c.attention > 0 ? &b : &none, &none, c.mode, 7, &face, &results));
    EXPECT_EQ(results.qualityFlags, c.flags);
    EXPECT_EQ(results.pass, c.pass);
    EXPECT_EQ(results.attentive, (c.flags & 0x10) == 0);
    EXPECT_NEAR(results.attention, c.attention > 0 ? c.attention : -1.0f, 1e-5f);
    EXPECT_EQ(results.occluded, 0);
    EXPECT_EQ(results.filled, 1u);
    EXPECT_EQ(results.tag, 7u);
    EXPECT_EQ(results.mode, c.mode);
    EXPECT_FLOAT_EQ(results.attentionThreshold, (c.mode & 1) ? 0.3f : 0.5f);
  }
}

TEST_F(AdPostProc, OutputsItRefuses) {
  HeatMaps const heat;
  struct Case {
    char const* name;
    u32 orientation;
    u32 heatFormat;
    float heatHigh;
    u32 heatRows;
    char const* message;
  };
  Case const kCases[] = {
      {"orientation 0", 0, FWDETECTOR_PIXEL_F32, 185.7883f, 16, "Invalid face orientation (0)!"},
      {"heat maps of another format", 1, FWDETECTOR_PIXEL_U8, 185.7883f, 16, "Landmark/occlusion pixel format is incorrect!"},
      {"heat-map range empty", 1, FWDETECTOR_PIXEL_F32, -187.25121f, 16, "Landmark/occlusion disabled in FwDetectorAdPostProc!"},
      {"eight heat-map rows", 1, FWDETECTOR_PIXEL_F32, 185.7883f, 8, "is smaller than 128x16"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    config.heatHigh = c.heatHigh;
    FwDetectorAdPostProc fresh;
    ASSERT_TRUE(fresh.start(&config, &oc, &state, 5));
    fwtest::LogText().clear();
    FwDetectorBuffer b = heat.Buffer();
    b.format = c.heatFormat, b.height = c.heatRows;
    FwDetectorBuffer const none{};
    sCIspFwDetectorFace face = Face();
    face.orientation = c.orientation;
    results = sCIspFwDetectorADResults{};
    EXPECT_FALSE(fresh.process(&none, &b, 0, 7, &face, &results));
    EXPECT_TRUE(Has(c.message)) << fwtest::LogText();
    // The versions and presence bytes are written before any refusal.
    EXPECT_STREQ(results.moduleVersion, "0fb6bd8");
    EXPECT_STREQ(results.configVersion, "11.9");
    EXPECT_EQ(results.heatPresent, 1);
    EXPECT_EQ(results.attnPresent, 0);
  }
}

// Landmarks by soft arg-max over a 5 x 5 window clipped at the border, in
// source pixels of the crop (351, 451, 399 x 399 for this face; 350.5 rounds
// away from zero).
TEST_F(AdPostProc, LandmarksBySoftArgMax) {
  HeatMaps heat;
  heat.Fill(0, 0.0f);
  heat.Set(5, 7, 0, 10.0f);  // an interior peak on an even floor: the window is symmetric
  heat.Set(0, 0, 1, 10.0f);  // a corner peak: a 3 x 3 window, so the cell at column 3 is left out
  heat.Set(0, 3, 1, 5.0f);
  heat.Set(3, 3, 2, 10.0f);  // equal peaks: the first in row-major order
  heat.Set(10, 10, 2, 10.0f);
  heat.Set(13, 2, 4, 10.0f);  // channel 3 stays empty
  heat.Set(8, 8, 5, 10.0f);
  heat.Set(9, 9, 6, 10.0f);
  Start();
  sCIspFwDetectorFace face = Face();
  FwDetectorBuffer const b = heat.Buffer();
  ASSERT_TRUE(Process(nullptr, &b, &face));
  EXPECT_EQ(results.cropX, 351);
  EXPECT_EQ(results.cropY, 451);
  EXPECT_EQ(results.cropWidth, 399);
  EXPECT_EQ(results.cropHeight, 399);
  struct Expected {
    float x, y, valid;
  };
  Expected const kPoints[7] = {{Centre(7), Centre(5), 1}, {Centre(0), Centre(0), 1}, {Centre(3), Centre(3), 1},
                               {0, 0, 0},                 {Centre(2), Centre(13), 1}, {Centre(8), Centre(8), 1},
                               {Centre(9), Centre(9), 1}};
  for (unsigned k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    sCIspFwDetectorLandmark const& p = results.landmarks.point[k];
    float const x = kPoints[k].valid ? 351 + kPoints[k].x * 399 : 0;
    float const y = kPoints[k].valid ? 451 + kPoints[k].y * 399 : 0;
    EXPECT_NEAR(p.x, k == 3 ? 351 : x, 1e-2f);
    EXPECT_NEAR(p.y, k == 3 ? 451 : y, 1e-2f);
    EXPECT_EQ(p.valid, kPoints[k].valid);
  }
}

// The network sees the crop turned upright; its landmarks are turned back.
TEST_F(AdPostProc, LandmarksOfRolledFaces) {
  HeatMaps heat;
  heat.Set(7, 3, 0, 10.0f);  // upright crop position (7/32, 15/32)
  Start();
  struct Case {
    u32 orientation;
    float x, y;  // crop units
  };
  Case const kCases[] = {{1, 7 / 32.0f, 15 / 32.0f}, {2, 15 / 32.0f, 25 / 32.0f}, {3, 17 / 32.0f, 7 / 32.0f}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.orientation);
    sCIspFwDetectorFace face = Face();
    face.orientation = c.orientation;
    FwDetectorBuffer const b = heat.Buffer();
    ASSERT_TRUE(Process(nullptr, &b, &face));
    EXPECT_NEAR(results.landmarks.point[0].x, 351 + c.x * 399, 1e-2f);
    EXPECT_NEAR(results.landmarks.point[0].y, 451 + c.y * 399, 1e-2f);
  }
}

// Landmarks as a face: eyes and brows on row 5, nose on row 9, mouth on row
// 12; every landmark channel lies on an even floor, so the face mask covers
// the grid and no occlusion is filtered out.
HeatMaps FaceHeatMaps(float occlusionBelowRow10, float occlusionAbove) {
  HeatMaps heat;
  unsigned const kCells[7][2] = {{5, 6}, {5, 9}, {5, 3}, {5, 12}, {9, 8}, {12, 6}, {12, 10}};
  for (unsigned k = 0; k < 7; ++k) {
    heat.Fill(k, 0.0f);
    heat.Set(kCells[k][0], kCells[k][1], k, 10.0f);
  }
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) heat.Set(r, c, 7, r >= 10 ? occlusionBelowRow10 : occlusionAbove);
  return heat;
}

// A hand over the mouth: only region D (the mouth segment) is occluded; the
// map of the face box follows the face's orientation; occlusion fails the
// face only in strict mode.
TEST_F(AdPostProc, OcclusionRegionsAndMap) {
  HeatMaps const heat = FaceHeatMaps(kSure, -kSure);
  Start();
  struct Case {
    u32 orientation;
    unsigned mode;
    u8 pass;
  };
  Case const kCases[] = {{1, 0, 1}, {1, 2, 0}, {2, 0, 1}, {3, 0, 1}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " mode " << c.mode);
    sCIspFwDetectorFace face = Face();
    face.orientation = c.orientation;
    FwDetectorBuffer const b = heat.Buffer();
    ASSERT_TRUE(Process(nullptr, &b, &face, c.mode));
    EXPECT_EQ(results.occluded, 1);
    EXPECT_EQ(results.occlusionBits, 8u);
    EXPECT_LT(results.occlusionScore[0], 0.01f);
    EXPECT_LT(results.occlusionScore[1], 0.01f);
    EXPECT_LT(results.occlusionScore[2], 0.01f);
    EXPECT_GT(results.occlusionScore[3], gFwDetectorAdPostProcConfig.occlusionThreshold);
    EXPECT_EQ(results.qualityFlags, 0x20u);
    EXPECT_EQ(results.pass, c.pass);
    // Grid rows 10..15 are core rows 8..11.
    for (unsigned r = 0; r < 12; ++r)
      for (unsigned col = 0; col < 12; ++col) {
        unsigned const coreRow = c.orientation == 1 ? r : c.orientation == 2 ? col : 11 - col;
        EXPECT_NEAR(results.occlusionMap[r][col], coreRow >= 8 ? 1.0f : 0.0f, 1e-6f) << r << "," << col;
      }
  }
  // Nothing occluded.
  HeatMaps const clear = FaceHeatMaps(-kSure, -kSure);
  sCIspFwDetectorFace face = Face();
  FwDetectorBuffer const b = clear.Buffer();
  ASSERT_TRUE(Process(nullptr, &b, &face, 2));
  EXPECT_EQ(results.occluded, 0);
  EXPECT_EQ(results.occlusionBits, 0u);
  EXPECT_EQ(results.pass, 1);
}

// Occlusion counts only on the face: where the closed landmark mask is
// below 0.2 it is cleared. Two landmarks two cells apart close over the cell
// between them.
TEST_F(AdPostProc, OcclusionOutsideTheFaceIsCleared) {
  HeatMaps heat;
  heat.Set(6, 6, 0, 10.0f);
  heat.Set(6, 8, 1, 10.0f);
  heat.Fill(7, kSure);
  Start();
  sCIspFwDetectorFace face = Face();
  FwDetectorBuffer const b = heat.Buffer();
  ASSERT_TRUE(Process(nullptr, &b, &face));
  for (unsigned r = 0; r < 12; ++r)
    for (unsigned c = 0; c < 12; ++c) {
      bool const kept = r == 4 && c >= 4 && c <= 6;
      EXPECT_NEAR(results.occlusionMap[r][c], kept ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
    }
}

// A face in the box (100, 100, 100, 100): eyes and brows at y 135, nose at
// 160, mouth at 180.
std::vector<f32> FacePoints(float mouthY = 180) {
  return {135, 135, 165, 135, 115, 135, 185, 135, 150, 160, 130, mouthY, 170, mouthY};
}

TEST_F(AdPostProc, BoxRegression) {
  float const t = gFwDetectorAdPostProcConfig.regressionThreshold;
  std::vector<f32> const points = FacePoints();
  struct Refusal {
    char const* name;
    unsigned bytes;
    float threshold;
    bool samePoint;
  };
  Refusal const kRefusals[] = {
      {"48 bytes", 48, t, false}, {"threshold 0", 56, 0.0f, false}, {"threshold 1", 56, 1.0f, false},
      {"all landmarks on one point", 56, t, true}};
  for (Refusal const& r : kRefusals) {
    SCOPED_TRACE(r.name);
    std::vector<f32> p = r.samePoint ? std::vector<f32>(14, 150.0f) : points;
    f32 x = 100, y = 100, w = 100, h = 100;
    EXPECT_FALSE(fwDetectorFaceBBoxRegress(p.data(), r.bytes, 0.0f, r.threshold, &x, &y, &w, &h));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
  }
  // At or below the threshold the regressed box replaces the detector's.
  f32 x = 100, y = 100, w = 100, h = 100;
  ASSERT_TRUE(fwDetectorFaceBBoxRegress(points.data(), 56, t, t, &x, &y, &w, &h));
  EXPECT_NEAR(x, 93.8027f, 1e-3f);
  EXPECT_NEAR(y, 101.9497f, 1e-3f);
  EXPECT_NEAR(w, 106.4486f, 1e-3f);
  EXPECT_NEAR(h, 106.4486f, 1e-3f);
  // The regressor moves with the landmarks.
  std::vector<f32> moved = points;
  for (unsigned i = 0; i < 14; ++i) moved[i] += i % 2 ? -20.0f : 50.0f;
  f32 mx = 0, my = 0, mw = 100, mh = 100;
  ASSERT_TRUE(fwDetectorFaceBBoxRegress(moved.data(), 56, 0.0f, t, &mx, &my, &mw, &mh));
  EXPECT_NEAR(mx, x + 50, 1e-3f);
  EXPECT_NEAR(my, y - 20, 1e-3f);
  EXPECT_NEAR(mw, w, 1e-3f);
  // A sure face with 15 % of the box below its landmarks and 25 % above
  // keeps its box.
  x = 100, y = 100, w = 100, h = 100;
  EXPECT_FALSE(fwDetectorFaceBBoxRegress(points.data(), 56, 1.0f, t, &x, &y, &w, &h));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(w, 100);
  // With the mouth 7.5 % above the bottom edge the regressed box takes a
  // quarter: weight 1 - (1 - 0.5)^2.
  std::vector<f32> const low = FacePoints(192.5f);
  f32 rx = 100, ry = 100, rw = 100, rh = 100;
  ASSERT_TRUE(fwDetectorFaceBBoxRegress(low.data(), 56, 0.0f, t, &rx, &ry, &rw, &rh));
  x = 100, y = 100, w = 100, h = 100;
  ASSERT_TRUE(fwDetectorFaceBBoxRegress(low.data(), 56, 1.0f, t, &x, &y, &w, &h));
  EXPECT_NEAR(x, 0.25f * rx + 75, 1e-3f);
  EXPECT_NEAR(y, 0.25f * ry + 75, 1e-3f);
  EXPECT_NEAR(w, 0.25f * rw + 75, 1e-3f);
  EXPECT_NEAR(h, 0.25f * rh + 75, 1e-3f);
}

// A face scoring below the regression threshold gets the box its landmarks
// give; the results keep the crop its landmarks refer to, the face keeps the
// detector's box in its copy. With regression off the box stays.
TEST_F(AdPostProc, BoxRefinedFromTheLandmarks) {
  HeatMaps const heat = FaceHeatMaps(-kSure, -kSure);
  FwDetectorBuffer const b = heat.Buffer();
  for (u32 regression : {0u, 1u}) {
    SCOPED_TRACE(regression);
    config.regression = regression;
    FwDetectorAdPostProc fresh;
    ASSERT_TRUE(fresh.start(&config, &oc, &state, 5));
    sCIspFwDetectorFace face = Face();
    face.score = 0.5f;
    sCIspFwDetectorFace const before = face;
    results = sCIspFwDetectorADResults{};
    FwDetectorBuffer const none{};
    ASSERT_TRUE(fresh.process(&none, &b, 0, 7, &face, &results));
    EXPECT_EQ(memcmp(face.detectorFace, &before, 28), 0);
    EXPECT_EQ(results.cropX, 351);
    EXPECT_EQ(results.cropWidth, 399);
    f32 points[14];
    for (unsigned k = 0; k < 7; ++k) points[2 * k] = results.landmarks.point[k].x, points[2 * k + 1] = results.landmarks.point[k].y;
    f32 x = before.x, y = before.y, w = before.w, h = before.h;
    if (regression) {
      ASSERT_TRUE(fwDetectorFaceBBoxRegress(points, 56, 0.5f, config.regressionThreshold, &x, &y, &w, &h));
    }
    EXPECT_FLOAT_EQ(face.x, x);
    EXPECT_FLOAT_EQ(face.y, y);
    EXPECT_FLOAT_EQ(face.w, w);
    EXPECT_FLOAT_EQ(face.h, h);
    if (regression) {
      EXPECT_NE(face.x, before.x);
    }
    for (unsigned r = 0; r < 12; ++r)
      for (unsigned c = 0; c < 12; ++c) EXPECT_NEAR(results.occlusionMap[r][c], 0.0f, 1e-6f);
  }
}

// The network sees a rolled face's crop upright, so the same outputs with
// the face rolled give the upright face's refined box turned with the crop
// (351, 451, side 399; the box is centred on it).
TEST_F(AdPostProc, RolledFacesRefineInTheirUprightFrame) {
  HeatMaps const heat = FaceHeatMaps(-kSure, -kSure);
  FwDetectorBuffer const b = heat.Buffer();
  config.regression = 1;
  auto refine = [&](u32 orientation) {
    FwDetectorAdPostProc fresh;
    EXPECT_TRUE(fresh.start(&config, &oc, &state, 5));
    sCIspFwDetectorFace face = Face(400.5f, 500.5f, 300, 300);
    face.score = 0.5f, face.orientation = orientation;
    FwDetectorBuffer const none{};
    results = sCIspFwDetectorADResults{};
    EXPECT_TRUE(fresh.process(&none, &b, 0, 7, &face, &results));
    EXPECT_EQ(results.cropX, 351);
    EXPECT_EQ(results.cropY, 451);
    EXPECT_EQ(results.cropWidth, 399);
    return face;
  };
  sCIspFwDetectorFace const up = refine(1);
  ASSERT_NE(up.x, 400.5f);
  float const cx = 351, cy = 451, s = 399;
  sCIspFwDetectorFace const pos = refine(2);
  EXPECT_NEAR(pos.x, up.y + cx - cy, 1e-2f);
  EXPECT_NEAR(pos.y, cx + cy + s - up.x - up.w, 1e-2f);
  EXPECT_NEAR(pos.w, up.h, 1e-2f);
  EXPECT_NEAR(pos.h, up.w, 1e-2f);
  sCIspFwDetectorFace const neg = refine(3);
  EXPECT_NEAR(neg.x, cx + cy + s - up.y - up.h, 1e-2f);
  EXPECT_NEAR(neg.y, up.x + cy - cx, 1e-2f);
  EXPECT_NEAR(neg.w, up.h, 1e-2f);
  EXPECT_NEAR(neg.h, up.w, 1e-2f);
}

// Undefined f32 outputs give no landmark, no occlusion and an inattentive
// face rather than undefined results.
TEST_F(AdPostProc, UndefinedOutputs) {
  HeatMaps heat;
  std::fill(heat.v.begin(), heat.v.end(), NAN);
  AttnOutput attn(0.9f);
  attn.v[0] = NAN;
  sCIspFwDetectorFace face = Face();
  face.score = 0.5f;  // the box would be regressed
  sCIspFwDetectorFace const before = face;
  FwDetectorBuffer const a = attn.Buffer();
  FwDetectorBuffer const b = heat.Buffer();
  config.regression = 1;
  FwDetectorAdPostProc fresh;
  ASSERT_TRUE(fresh.start(&config, &oc, &state, 5));
  ASSERT_TRUE(fresh.process(&a, &b, 0, 7, &face, &results));
  for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(results.landmarks.point[k].valid, 0.0f) << k;
  EXPECT_EQ(results.occluded, 0);
  EXPECT_EQ(results.qualityFlags, 0x10u);
  EXPECT_EQ(memcmp(&face, &before, 56), 0);
}

// The shipped 8-bit heat maps: a byte of 255 is the top of the logit range.
TEST_F(AdPostProc, QuantisedHeatMaps) {
  config.format = FWDETECTOR_PIXEL_U8;
  Start();
  std::vector<u8> bytes(16 * 128, 0);
  bytes[4 * 128 + 11 * 8 + 0] = 255;
  FwDetectorBuffer const b{fwDetectorAddress(bytes.data()), 16, 128, 128, FWDETECTOR_PIXEL_U8, 1, 0};
  sCIspFwDetectorFace face = Face();
  ASSERT_TRUE(Process(nullptr, &b, &face));
  EXPECT_NEAR(results.landmarks.point[0].x, 351 + Centre(11) * 399, 1e-2f);
  EXPECT_NEAR(results.landmarks.point[0].y, 451 + Centre(4) * 399, 1e-2f);
  EXPECT_EQ(results.landmarks.point[1].valid, 0.0f);
}

}  // namespace
