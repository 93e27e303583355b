// Face metering on tables of tile brightness with a face region given by the
// test: the face weight, its core, the bright-face boost, losing the face,
// the histogram target, the stage compensation, and the core's wrapper.
#include <cmath>

#include "AEMeterFixture.h"

namespace {

using aetest::AEMeterCore;

// A 16 x 16 frame on a 1024 x 1024 window (64 statistics pixels a tile).
class AEFace : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&state, 0, sizeof state);
    state.params = kFDAEDefaultParams;
    u16 cw[16][16];
    AEMeterCentreWeights(1, 1, cw);
    for (u32 r = 0; r < 16; ++r)
      for (u32 c = 0; c < 16; ++c) weights[r][c] = cw[r][c], tiles[r][c] = 100;
    in = {};
    in.tileBrightness = tiles;
    in.tileWeights = weights;
    in.windowWidth = in.windowHeight = 1024;
    in.sceneLux = 100;
  }
  // A face over tiles rows r0..r0+3, columns c0..c0+3 at brightness v.
  void Face(i32 r0, i32 c0, u32 v) {
    face = {c0 * 64, r0 * 64, 256, 256};
    for (i32 r = r0; r < r0 + 4; ++r)
      for (i32 c = c0; c < c0 + 4; ++c) tiles[r][c] = v;
    in.faces = &face;
    in.faceCount = 1;
  }
  sFDAEOutputs Run() {
    sFDAEOutputs out;
    computeExposureParameters(in, &state, &ratio, &reset, &out);
    return out;
  }

  static inline tAETileGrid tiles, weights;
  static inline sCAEFDExposureState state;
  sFDAEInputs in{};
  sCIspFDRect face{};
  float ratio = 0;
  bool reset = true;
};

TEST(AEFaceMath, SquareRootAndStageAverage) {
  struct Case {
    u32 n, r;
  } const cases[] = {{0, 0}, {1, 1}, {15, 3}, {16, 4}, {4096, 64}, {0xFFFFFFFFu, 65535}};
  for (auto const& c : cases) EXPECT_EQ(sqrti(c.n), c.r) << c.n;

  static tAETileGrid v;
  for (auto& row : v)
    for (u32& x : row) x = 100;
  for (u32 r = 8; r < 16; ++r)
    for (u32 c = 5; c < 13; ++c) v[r][c] = 500;
  EXPECT_EQ(calculateStageAverage(v), 500u);
}

TEST(AEFaceMath, CoverageOfTheTileGrid) {
  static u16 cov[16][16];
  sCIspFDRect const f[2] = {{64, 128, 64, 64}, {32, 128, 64, 32}};  // one tile; half of two tiles' upper halves
  EXPECT_EQ(AEFaceCoverage(f, 1, 0, 0, 1024, 1024, 16, 16, cov), 256u);
  EXPECT_EQ(cov[2][1], 256);
  EXPECT_EQ(AEFaceCoverage(f, 2, 0, 0, 1024, 1024, 16, 16, cov), 256u + 128);
  EXPECT_EQ(cov[2][0], 64);
  EXPECT_EQ(cov[2][1], 256 + 64);
  // A face left of the window is clipped at its edge; a zero window covers nothing.
  sCIspFDRect const left{-100, 0, 164, 64};
  EXPECT_EQ(AEFaceCoverage(&left, 1, 0, 0, 1024, 1024, 16, 16, cov), 256u);
  EXPECT_EQ(AEFaceCoverage(f, 1, 0, 0, 0, 1024, 16, 16, cov), 0u);
}

TEST(AEFaceMath, GlobalFlowFindsASubPixelShift) {
  static float prev[24 * 32], cur[24 * 32];
  auto f = [](double r, double c) { return float(100 + 40 * std::sin(c * 0.5) + 30 * std::cos(r * 0.4)); };
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) prev[r * 32 + c] = f(r, c), cur[r * 32 + c] = f(r - 0.2, c - 0.4);
  float u = 0, v = 0;
  computeLKOF(&u, &v, prev, cur, 24, 32);
  EXPECT_NEAR(u, 0.4, 0.05);
  EXPECT_NEAR(v, 0.2, 0.05);
  // A flat block has no gradient: no motion, no fault.
  for (float& x : cur) x = 7;
  computeLKOF(&u, &v, cur, cur, 24, 32);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
}

TEST_F(AEFace, NoFaceMetersTheTrimmedFrame) {
  for (u32 c = 0; c < 16; ++c) tiles[0][c] = 1000;  // a bright top row, partly trimmed
  sFDAEOutputs const o = Run();
  EXPECT_EQ(state.faceState, kFDAENoFace);
  EXPECT_EQ(o.metered, o.nonFilter.frameMean);
  EXPECT_EQ(o.target, 184u);  // no histogram: the frame base target
  EXPECT_GT(state.debug.brightClipped, 0u);
  EXPECT_GT(state.debug.darkClipped, 0u);
  EXPECT_FALSE(reset);
}

TEST_F(AEFace, ABrightFaceIsWeightedAndBoosted) {
  Face(4, 4, 300);
  sFDAEOutputs o = Run();
  u32 const frame = o.nonFilter.frameMean;
  EXPECT_EQ(state.faceState, kFDAEFaceAppeared);
  EXPECT_EQ(state.bodyDebug.coverageSum, 16u * 256);
  EXPECT_EQ(o.nonFilter.faceSizeWeight, 256u);  // sqrt(4096) x 4
  EXPECT_EQ(state.filteredFaceWeight, (7 * 512 + 7) >> 4);
  // 20% more weight (224 -> 268) and a target lower by p7 / 9.
  EXPECT_EQ(state.debug.faceWeight, 268u);
  EXPECT_EQ(o.metered, u32((268 * 300 + (1024 - 268) * frame) >> 10));
  EXPECT_EQ(o.target, u32((268 * 200 + (1024 - 268) * 184) >> 10));
  // The filtered weight climbs towards the face weight.
  for (int f = 0; f < 40; ++f) o = Run();
  EXPECT_EQ(state.faceState, kFDAEFaceStable);
  EXPECT_GE(state.filteredFaceWeight, 500);
  EXPECT_GT(o.metered, 200u);
  EXPECT_LT(o.metered, 300u);
}

TEST_F(AEFace, ADarkFaceIsMeteredOnItsCore) {
  struct Case {
    u32 ring, core;
    bool noCoreBlend;
    u32 faceMean;
  } const cases[] = {
      {20, 20, false, 20},     // core at or below 32: the core alone
      {80, 48, false, 55},     // core 48: half the coverage mean (62), half the core
      {80, 48, true, 62},      // flash-off values held: no core blend
      {80, 70, false, 74},     // core at 64 or more: the coverage mean
  };
  for (auto const& c : cases) {
    SetUp();
    Face(4, 4, c.ring);
    for (u32 r = 5; r < 8; ++r)
      for (u32 col = 5; col < 8; ++col) tiles[r][col] = c.core;
    in.noCoreBlend = c.noCoreBlend;
    reset = true;
    Run();
    EXPECT_EQ(state.debug.faceBrightness, c.faceMean) << c.ring << "/" << c.core;
  }
}

TEST_F(AEFace, LosingTheFaceDecaysOnTheScaledFaceBrightness) {
  Face(4, 4, 300);
  for (int f = 0; f < 30; ++f) Run();
  u32 const faceWeight = state.filteredFaceWeight;
  in.faces = nullptr, in.faceCount = 0;
  sFDAEOutputs o = Run();
  EXPECT_EQ(state.faceState, kFDAEFaceJustLost);
  EXPECT_LT(state.filteredFaceWeight, faceWeight);
  EXPECT_GT(o.metered, o.nonFilter.frameMean);  // still on the remembered face
  o = Run();
  EXPECT_EQ(state.faceState, kFDAEFaceLost);
  int frames = 2;
  while (state.filteredFaceWeight != 0 && frames < 200) o = Run(), ++frames;
  EXPECT_LT(frames, 200);
  o = Run();
  EXPECT_EQ(state.faceState, kFDAENoFace);
  EXPECT_EQ(o.metered, o.nonFilter.frameMean);
}

TEST_F(AEFace, ASaturatedTopBinPullsTheHistogramTargetToTheBase) {
  static u32 hist[256];
  in.sceneLux = 511;  // full-strength compression of the masses
  struct Case {
    u32 topBin;
    bool atBase;
  } const cases[] = {{255, true}, {250, false}};
  for (auto const& c : cases) {
    memset(hist, 0, sizeof hist);
    hist[100] = 100, hist[c.topBin] = 900;
    in.histogram = hist;
    ratio = 0;
    reset = true;
    sFDAEOutputs const o = Run();
    EXPECT_GT(state.debug.percentileBins[2], 200u);
    if (c.atBase) EXPECT_EQ(state.debug.histogramTarget, 184u);
    else EXPECT_GT(state.debug.histogramTarget, 184u);
    EXPECT_EQ(o.target, state.debug.histogramTarget);  // no face: the histogram target
  }
  // An empty histogram divides nothing.
  memset(hist, 0, sizeof hist);
  Run();
  EXPECT_EQ(state.debug.histogramTarget, 184u);
}

TEST_F(AEFace, AStageTriggerHeldForFourFramesStartsTheCompensation) {
  for (u32 r = 8; r < 16; ++r)
    for (u32 c = 4; c < 12; ++c) tiles[r][c] = 600;
  in.stageDetectEnable = true;
  in.stageTrigger = true;
  u32 before = 0;
  for (int f = 1; f <= 3; ++f) before = Run().metered;
  EXPECT_EQ(state.stageWeight, 0);
  sFDAEOutputs o = Run();
  EXPECT_EQ(state.stageWeight, 32);
  EXPECT_EQ(state.stageActive, 1);
  EXPECT_GT(o.metered, before);
  o = Run();
  EXPECT_EQ(o.stage.stageWeight, 64);
  // Released: the counter falls, and below 3 the weight falls by 4 a frame.
  in.stageTrigger = false;
  Run();
  Run();
  EXPECT_EQ(state.stageWeight, 64);
  Run();
  EXPECT_EQ(state.stageWeight, 60);
}

// A backlit person on the 24 x 32 luma thumbnail (16-bit samples, step 1):
// bright background, a dark head in the upper body box and a dark torso.
struct BodyScene {
  static constexpr u16 kBright = 200 * 64, kDark = 40 * 64;
  u16 t[3 + 24 * 32];
  sFDAEBody body{};
  BodyScene() {
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c) {
        bool const head = r >= 6 && r < 12 && c >= 12 && c <= 20;
        bool const torso = r >= 12 && c >= 8 && c <= 24;
        t[3 + 32 * r + c] = head || torso ? kDark : kBright;
      }
    body.body = {0.25f, 0.25f, 0.5f, 0.75f};
    body.upperBody = {0.375f, 0.25f, 0.25f, 0.25f};
    body.storedWidth = 0.5f, body.storedHeight = 0.75f;
    body.orientation = 0;
    body.valid = 1;
  }
};

TEST(AEFaceMath, BodyBrightnessOfABacklitPerson) {
  BodyScene s;
  i32 avg = -1;
  float w = -1;
  sBodyDebug dbg{};
  estimateBodyAve(s.t, 1, &s.body, 1, &avg, &w, &dbg);
  EXPECT_EQ(dbg.darkThreshold, u32((3 * BodyScene::kDark + BodyScene::kBright) / 4));
  EXPECT_EQ(dbg.confidence, 100);
  EXPECT_FLOAT_EQ(w, 100 * (0.5f * 0.75f * 0.25f / 3) / 100);
  EXPECT_EQ(avg, 40);  // the dark core, on the tile brightness scale

  struct Case {
    char const* what;
    void (*change)(BodyScene&);
  } const cases[] = {
      {"not valid", [](BodyScene& b) { b.body.valid = 0; }},
      {"bright below the upper body", [](BodyScene& b) {
         for (int r = 13; r < 24; ++r)
           for (int c = 13; c < 20; ++c) b.t[3 + 32 * r + c] = BodyScene::kBright;
       }},
      {"no body", [](BodyScene& b) { b.body.storedWidth = 0; }},
  };
  for (auto const& c : cases) {
    BodyScene b;
    c.change(b);
    estimateBodyAve(b.t, 1, &b.body, 1, &avg, &w, nullptr);
    EXPECT_EQ(avg, 0) << c.what;
    EXPECT_EQ(w, 0.0f) << c.what;
  }
  estimateBodyAve(nullptr, 1, &s.body, 1, &avg, &w, nullptr);
  EXPECT_EQ(avg, 0);
  // Without the window service no rectangle is mapped.
  _sWindowtem in{0.1f, 0.1f, 0.5f, 0.5f}, out{1, 1, 1, 1};
  EXPECT_FALSE(MapBodyRectToThunmbnail(0, 0, 1024, 1024, 0, false, 0, 0, 0, 0x10000, 0x10000, &in, &out));
  EXPECT_EQ(out.w, 0.0f);
}

TEST_F(AEFace, WithoutAFaceTheBodyIsMetered) {
  static BodyScene scene;
  in.thumbnail = scene.t;
  in.thumbnailStep = 1;
  in.body = &scene.body;
  in.bodyCount = 1;
  in.bodyMode = 1;
  sFDAEOutputs o = Run();
  EXPECT_EQ(state.faceState, kFDAEFaceAppeared);
  EXPECT_EQ(state.bodyDebug.bodyAverage, 40u);
  for (int f = 0; f < 20; ++f) o = Run();
  EXPECT_LT(o.metered, 100u);  // pulled toward the dark body
  EXPECT_GT(o.metered, 40u);
  in.bodyMode = 0;  // body metering off: the frame alone once the weight decays
  for (int f = 0; f < 200 && state.filteredFaceWeight; ++f) o = Run();
  o = Run();
  EXPECT_EQ(o.metered, o.nonFilter.frameMean);
}

TEST(AEFaceMath, MotionOfTheThumbnail) {
  static sCAEFDExposureState st;
  memset(&st, 0, sizeof st);
  static u16 t[3 + 2 * 24 * 32];  // step 2: every other sample
  auto draw = [&](double shift) {
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c)
        t[3 + 2 * (32 * r + c)] = u16(20000 + 8000 * std::sin((c - shift) * 0.5) + 6000 * std::cos(r * 0.4));
  };
  float a = 1, b = 1;
  bool valid = true;
  computeMotionParameters(nullptr, 2, &st, &a, &b, &valid);
  EXPECT_FALSE(valid);
  draw(0);
  computeMotionParameters(t, 2, &st, &a, &b, &valid);  // counter 0: no flow yet
  EXPECT_TRUE(valid);
  EXPECT_EQ(a, 0.0f);
  st.faceFrameCounter = 1;
  draw(0.3);
  computeMotionParameters(t, 2, &st, &a, &b, &valid);
  EXPECT_NEAR(b, 0.3, 0.05);  // (v, u): the horizontal shift second
  EXPECT_NEAR(a, 0.0, 0.05);
  st.faceFrameCounter = 3;  // two frames since the last flow: per frame
  draw(0.9);
  computeMotionParameters(t, 2, &st, &a, &b, &valid);
  EXPECT_NEAR(b, 0.3, 0.05);
}

TEST_F(AEMeterCore, FaceMeteringThroughTheCore) {
  Grid(16, 16, 1024, 1024);
  Fill(25);  // 100
  for (u32 r = 4; r < 8; ++r)
    for (u32 c = 4; c < 8; ++c) Tile(r, c, 75);  // 300
  core->meteringMode = kAEMeterFace;
  sCIspFDProcDescr hdr{};
  hdr.width = 1024, hdr.height = 1024, hdr.faceCount = 1;
  sCIspFDProcFaceDescr face{};
  face.x = 256, face.y = 256, face.w = 256, face.h = 256;
  core->SetFaceData(&hdr, &face, nullptr);
  u32 const first = Frame(true);
  EXPECT_EQ(core->fdExposureState->faceState, kFDAEFaceAppeared);
  EXPECT_GT(first, 100u);
  EXPECT_LT(first, 300u);
  EXPECT_NE(core->inputTargetBrightness, 200u);
  EXPECT_EQ(core->statsFaceRects[0].x, 256);
  EXPECT_EQ(core->nonFilter.faceMean, 300u);  // the face mean, for the flash exposure
  EXPECT_EQ(core->nonFilter.faceSizeWeight, 256u);  // the face-size weight
  sFlashAEParams snap{};
  core->StoreAEParams(&snap);
  EXPECT_EQ(snap.faceWords[4], 300u) << "the snapshot keeps the face mean";
  EXPECT_EQ(snap.faceWords[6], 256u);

  // While the flash-off values are held, fewer faces are ignored and the
  // stored values are metered.
  core->flashOffParamsStored = true;
  core->faceCountDuringFlash = 1;
  hdr.faceCount = 0;
  core->SetFaceData(&hdr, &face, nullptr);
  EXPECT_EQ(core->fdExposureState->descr.faceCount, 1u);
  core->flashOffMeteredBrightness = 123, core->flashOffTargetBrightness = 150;
  Frame(true);
  EXPECT_EQ(core->curSceneBrightnessEstimate, 123u);
  EXPECT_EQ(core->inputTargetBrightness, 150u);
}

TEST_F(AEMeterCore, FaceWeightedAverageForTheFlashExposure) {
  sCIspFDProcDescr hdr{};
  hdr.width = hdr.height = 1024, hdr.faceCount = 1;
  sCIspFDProcFaceDescr face{};
  face.x = 256, face.y = 256, face.w = 256, face.h = 256;
  core->SetFaceData(&hdr, &face, nullptr);
  core->SetStats(&meta, Stats(), nullptr, nullptr, 0);
  static tAETileGrid v;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) v[r][c] = r >= 4 && r < 8 && c >= 4 && c < 8 ? 300 : 100;
  struct Case {
    u32 faces;
    i32 maximumWeight;
    u32 result, faceMean;
  } const cases[] = {
      {1, 1024, 150, 300},  // size weight sqrt(4096) x 4 = 256
      {1, 128, 125, 300},   // capped by the caller
      {0, 1024, 100, 0},    // no face: the frame mean
  };
  for (auto const& c : cases) {
    hdr.faceCount = c.faces;
    u32 faceMean = 7;
    EXPECT_EQ(core->ReCalculateLODOffAverage(100, hdr, v, 0, 0, 1024, 1024, 16, 16, c.maximumWeight, &faceMean),
              c.result);
    EXPECT_EQ(faceMean, c.faceMean);
  }
}

TEST_F(AEMeterCore, FaceTargetsFollowTheLux) {
  struct Case {
    u32 lux;
    u16 p0, p7;
  } const cases[] = {{5, 92, 161}, {20, 107, 187}, {45, 162, 225}, {60, 184, 225}, {1000, 184, 225}};
  static tAETileGrid tiles;
  for (auto const& c : cases) {
    core->sceneLux = c.lux;
    u32 metered = 0;
    bool reset = true;
    core->fdAE(true, tiles, core->tileWeights, nullptr, 0, &metered, 200, &reset);
    sCAEFDExposureParameters p;
    core->GetFDMeteringParams(&p);
    EXPECT_EQ(p.p[0], c.p0) << c.lux;
    EXPECT_EQ(p.p[7], c.p7) << c.lux;
  }
  // In low light the face target never exceeds the one passed in.
  core->currentContext = 1;
  u32 metered = 0;
  bool reset = true;
  EXPECT_LE(core->fdAE(true, tiles, core->tileWeights, nullptr, 0, &metered, 50, &reset), 50u);
}

}  // namespace
