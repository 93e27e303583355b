// Face-assisted white balance: the tiles under faces and their memory, the
// skin-to-white mapping, the weight, and faces on the chart through the core.
#include <cmath>
#include <cstring>

#include "AWBCoreFixture.h"

namespace awbtest {
namespace {

// A 16 x 16 tile window of 256 x 256 pixels at the origin, scale 1.0.
void OneFace(fdAWBMetaData* a, u32 x, u32 y, u32 w, u32 h) {
  a->header.faceCount = 1, a->header.largestFace = 0;
  a->faces[0][0] = x, a->faces[0][1] = y, a->faces[0][2] = w, a->faces[0][3] = h;
}

TEST_F(AWBCore, TilesUnderAFaceBuildUpAndDecay) {
  static fdAWBMetaData a;
  std::memset(&a, 0, sizeof a);
  for (auto& m : a.tileMean) m[0] = 10, m[1] = 20, m[2] = 30;
  OneFace(&a, 64, 64, 96, 96);  // inner 80 %: 73.6 .. 150.4, tiles 4..9 fully covered from 5 to 8
  u8 const want[6] = {40, 72, 104, 136, 168, 200};
  for (int f = 0; f < 6; ++f) {
    CAWBAFEFDAssist::UpdateFDTileProbTable(&a, 0, 0, 256, 256, 0, 0, 65536, 65536, 0, 0);
    EXPECT_EQ(a.P[6][6], want[f]) << "frame " << f + 1;
    EXPECT_EQ(a.sampleCount, f < 5 ? 0 : 16) << "frame " << f + 1;  // 4 x 4 full tiles reach 193
  }
  EXPECT_EQ(a.P[0][0], 0);
  EXPECT_EQ(a.faceFrames, 6u);
  // The face leaves: the memory decays by 8 a frame.
  a.header.faceCount = 0;
  CAWBAFEFDAssist::UpdateFDTileProbTable(&a, 0, 0, 256, 256, 0, 0, 65536, 65536, 0, 0);
  EXPECT_EQ(a.P[6][6], 192);
  EXPECT_EQ(a.sampleCount, 0);
  EXPECT_EQ(a.faceFrames, 0u);
}

TEST_F(AWBCore, SmallFacesBesideALargeOneMarkNothing) {
  static fdAWBMetaData a;
  std::memset(&a, 0, sizeof a);
  a.header.faceCount = 2, a.header.largestFace = 0;
  u32 const faces[2][4] = {{16, 16, 100, 100}, {180, 180, 45, 45}};  // the second: a fifth of the area
  std::memcpy(a.faces, faces, sizeof faces);
  CAWBAFEFDAssist::UpdateFDTileProbTable(&a, 0, 0, 256, 256, 0, 0, 65536, 65536, 0, 0);
  EXPECT_GT(a.P[3][3], 0);
  EXPECT_EQ(a.P[12][12], 0);
}

TEST_F(AWBCore, SkinPointsToWhite) {
  static fdAWBMetaData a;
  std::memset(&a, 0, sizeof a);
  auto* fa = new CAWBAFEFDAssist;
  static u32 W[1024];
  std::memset(W, 0, sizeof W);
  // Fewer than two points: mode 1, nothing added.
  a.pointCount = 1;
  a.weight = 0.4f;
  fa->ModifyColorHistogramFD_fdProbApproach(&a, skin2whiteLUTDefault, W, 0);
  EXPECT_EQ(a.mode, 1u);
  EXPECT_EQ(a.weight, 0.0f);
  // Two points on a table row's skin point: spread 0, the row's white.
  a.pointCount = 2;
  a.points[0][0] = a.points[1][0] = 5151 / 256.0f;
  a.points[0][1] = a.points[1][1] = 5637 / 256.0f;
  for (int k = 0; k < 1024; ++k) W[k] = 50;
  fa->ModifyColorHistogramFD_fdProbApproach(&a, skin2whiteLUTDefault, W, 0);
  EXPECT_EQ(a.mode, 0u);
  EXPECT_EQ(a.spread, 0.0f);
  EXPECT_NEAR(a.whiteFrame[0], 4145 / 256.0f, 0.6);
  EXPECT_NEAR(a.whiteFrame[1], 4313 / 256.0f, 0.6);
  EXPECT_LT(a.minDistance, 0.01f);
  // The patch sits around the white point.
  uint32_t peak = 0;
  int px = 0, py = 0;
  for (int k = 0; k < 1024; ++k)
    if (fa->H[k] > peak) peak = fa->H[k], px = k % 32, py = k / 32;
  EXPECT_NEAR(px, a.whiteFrame[0], 1.5);
  EXPECT_NEAR(py, a.whiteFrame[1], 1.5);
  // A skin point far from every row: the probability mapping, which has
  // tiny weights everywhere; no NaN whatever comes out.
  a.points[0][0] = a.points[1][0] = 1.0f;
  a.points[0][1] = a.points[1][1] = 1.0f;
  a.previous = 0;
  fa->ModifyColorHistogramFD_fdProbApproach(&a, skin2whiteLUTDefault, W, 0);
  EXPECT_TRUE(std::isfinite(a.whiteFrame[0]) && std::isfinite(a.whiteFrame[1]));
  for (int k = 0; k < 1024; ++k) ASSERT_LT(W[k], 1u << 30);
  delete fa;
}

TEST_F(AWBCore, FaceWeightMovesAThirtySecondPerFrame) {
  float const c1 = CAWBAFEFDAssist::Curve(2, 8), c4 = CAWBAFEFDAssist::Curve(5, 0.5f);
  EXPECT_FLOAT_EQ(c1, 0.7f);
  EXPECT_FLOAT_EQ(c4, 0.7f);
  EXPECT_FLOAT_EQ(CAWBAFEFDAssist::Curve(0, 100), 0.01f);
  // Through the update: a standing face keeps stepping towards its raw weight.
  static fdAWBMetaData a;
  std::memset(&a, 0, sizeof a);
  auto* fa = new CAWBAFEFDAssist;
  static u32 W[1024];
  a.pointCount = 8;
  for (int i = 0; i < 8; ++i) a.points[i][0] = 5151 / 256.0f + 0.01f * i, a.points[i][1] = 5637 / 256.0f;
  a.faceFrames = 1;
  float last = 0;
  for (int f = 0; f < 4; ++f) {
    for (int k = 0; k < 1024; ++k) W[k] = 200;
    fa->ModifyColorHistogramFD_fdProbApproach(&a, skin2whiteLUTDefault, W, 0);
    if (std::fabs(a.raw - last) > 1.0f / 32) {
      EXPECT_NEAR(std::fabs(a.weight - last), 1.0f / 32, 1e-6) << f;
    }
    last = a.weight;
  }
  EXPECT_GT(a.weight, 0);
  delete fa;
}

TEST_F(AWBCore, FacesOnTheChartThroughTheCore) {
  LoadWorldTuning();
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  core->SetFDAWBEnable(true);
  StatsOptions o;
  o.tilesX = 16, o.tilesY = 16, o.tilePixels = 16;
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {4000, 400}, o);
  stats.Put32(kFEStatScaleX, 65536);
  stats.Put32(kFEStatScaleY, 65536);
  // A face on the second patch of the top row (light skin).
  sCIspFDProcDescr h{};
  h.width = 256, h.height = 256, h.faceCount = 1, h.largestFace = 0;
  sCIspFDProcFaceDescr face{};
  face.x = 48, face.y = 4, face.w = 36, face.h = 56;
  sAWBFrameInput f = Frame();
  for (int i = 0; i < 24; ++i) {
    core->SetStats(stats.Record(), nullptr);
    core->SetFaceData(&h, &face);
    core->Process(&f);
  }
  fdAWBMetaData const* a = core->FaceAssist();
  EXPECT_GT(a->pointCount, 1);
  EXPECT_EQ(a->mode, 0u);
  EXPECT_GT(a->weight, 0.0f);
  EXPECT_NEAR(core->GetCCT(), 4000, 0.08 * 4000);
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.faceMode, 0);
}

}  // namespace
}  // namespace awbtest
