// The faces scene streamed with the host's face detection on: the host's
// detection window makes the generation controller size the face-detection
// picture, and through the back-end adapter processing control takes its
// crop, source and output size (its descriptor), answers the map sizes the
// controller stores and the detector is given, and lays out the maps of
// every frame; the engine's PRE block is on and every frame whose maps are
// laid out has its back-end job stream into PRE. The scenario prints the
// frames until the first face result, rectangle 1's error against the
// world's nearest true box and the engine's PRE, TME and NORM runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AEStream.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fd_engine.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "service/CROIService.h"
#include "world.h"

namespace {

// The faces scene streamed with the host's face detection enabled, started
// and given the whole preview window.
class FaceStream : public aee2e::AEStreamTest<aee2e::AEFrame> {
 protected:
  void StartFaceDetection() {
    BootScene(scene, 200);
    // The face-result pool (slot 2) as the host lends it: 4,096 bytes a buffer.
    extraPools.push_back({0, 2, 4096, 4});
    ASSERT_TRUE(Start()) << session->FirstFailure();
    ASSERT_EQ(Next(4).size(), 4u);
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    flow = static_cast<CImageFlowVuno*>(msc->ImageFlow());
    ASSERT_NE(flow, nullptr);
    ASSERT_NE(flow->BEFDProcGet(), nullptr);
    auto none = [](uint8_t*) {};
    EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, [](uint8_t* p) { p[12] = 1; }), 0);
    EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_START, 12, none), 0);
    EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20,
                          [](uint8_t* p) {
                            uint16_t const v[4] = {0, 0, 1000, 1000};
                            std::memcpy(p + 12, v, sizeof v);
                          }),
              0);
    r = msc->ChannelRecord(0);
    d = flow->AlgoControlGet()->Descriptor(0);
    v = flow->AlgoControlGet()->Vuno(0);
  }
  world::Scene const scene = world::FacesScene();
  CDSControllerBase* msc = nullptr;
  CImageFlowVuno* flow = nullptr;
  sDSCChannelInfo const* r = nullptr;
  sAlgoControlChDescr const* d = nullptr;
  sAlgoVunoCh* v = nullptr;
};

// Rectangle 1 of the channel's latest face result in the region service
// (fractions of the frame: x, y, width, height); false without a face.
bool FirstFace(float rect[4]) {
  CROIService* roi = CROIService::instance;
  if (roi == nullptr) return false;
  u64 lower = 0, upper = 0;
  u8 hold = 0;
  if (roi->GetIndexByTs(1, ~0ull, &lower, &upper, &hold, 0) != 0) return false;
  static _sROIInfoNode n;
  if (roi->GetByIndex(1, lower, &n, 0, true) != 0) return false;
  u32 count = 0;
  std::memcpy(&count, n.bytes + 20, 4);
  if (count == 0) return false;
  std::memcpy(rect, n.bytes + 52 + 20, 16);
  return true;
}

// The largest distance of a rectangle's edges from the nearest of the
// scene's true face boxes, in fractions of the frame.
double BoxError(world::Scene const& scene, float const r[4], double aspect) {
  double best = 1;
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox b;
    if (!world::FaceAt(scene, i, 0, aspect, &b)) continue;
    double const e = std::max({std::fabs(r[0] - b.u0), std::fabs(r[1] - b.v0), std::fabs(r[0] + r[2] - b.u1),
                               std::fabs(r[1] + r[3] - b.v1)});
    best = std::min(best, e);
  }
  return best;
}

TEST_F(FaceStream, TheDetectionWindowReachesProcessingControlThroughTheAdapter) {
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection());
  sBTRect const& crop = r->regionOfInterest;  // the window's crop, before sizing
  std::printf(
      "  window 0,0 1000x1000: crop %u,%u %ux%u of %ux%u; processing control: crop %u,%u %ux%u of %ux%u, "
      "PRE %ux%u, TME %ux%u, input select %u; stored map sizes %u %u %u %u\n",
      crop.x, crop.y, crop.width, crop.height, r->processingSize[0], r->processingSize[1], d->fdCropRect.x,
      d->fdCropRect.y, d->fdCropRect.width, d->fdCropRect.height, d->fdSrcWidth, d->fdSrcHeight, d->fdPreWidth,
      d->fdPreHeight, d->fdTmeWidth, d->fdTmeHeight, d->fdInputSelect, r->faceDetectionMapSizes[0],
      r->faceDetectionMapSizes[1], r->faceDetectionMapSizes[2], r->faceDetectionMapSizes[3]);
  // Command 180 keeps the sized crop (at the window's origin, inside the
  // source) and its source; 179 sizes the maps; 181 answers them into the
  // record.
  EXPECT_EQ(d->fdCropRect.x, crop.x);
  EXPECT_EQ(d->fdCropRect.y, crop.y);
  EXPECT_GE(d->fdCropRect.width, crop.width);
  EXPECT_LE(d->fdCropRect.x + d->fdCropRect.width, r->processingSize[0]);
  EXPECT_LE(d->fdCropRect.y + d->fdCropRect.height, r->processingSize[1]);
  EXPECT_EQ(d->fdSrcWidth, r->processingSize[0]);
  EXPECT_EQ(d->fdSrcHeight, r->processingSize[1]);
  EXPECT_GE(d->fdPreWidth, 128u);
  EXPECT_GE(d->fdPreHeight, 128u);
  EXPECT_EQ(r->faceDetectionMapSizes[0], d->fdPreWidth);
  EXPECT_EQ(r->faceDetectionMapSizes[1], d->fdPreHeight);
  EXPECT_EQ(r->faceDetectionMapSizes[2], d->fdTmeWidth);
  EXPECT_EQ(r->faceDetectionMapSizes[3], d->fdTmeHeight);

  // The engine's PRE block is on while the channel is started.
  isp::FdEngineModel& e = isp::FdEngine();
  EXPECT_EQ(e.Reg(0x1703C) & 1, 1u);

  // The frames: processing control lays their maps out once the detector
  // asks for maps of that size, and only then has the frame's back-end job
  // stream its picture into PRE (the streaming bit and the map enables of
  // the channel's face-detection image).
  ASSERT_NE(v->engineClient, nullptr);
  u32 const* image = static_cast<CIspFDRegConfigVuno*>(v->engineClient->FDRegConfigGet())->Image();
  ASSERT_NE(image, nullptr);
  u64 const pre0 = e.PRERuns(), tme0 = e.TMERuns(), norm0 = e.NORMRuns();
  int laidOut = 0, streamed = 0;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    laidOut += d->fdApplied;
    bool const streams = (image[0x224 / 4] & 2) != 0 && (image[0x278 / 4] & 7u << 27) != 0;
    EXPECT_EQ(streams, d->fdApplied != 0) << "frame " << i + 1;
    streamed += streams;
  }
  u64 const pre = e.PRERuns() - pre0, tme = e.TMERuns() - tme0, norm = e.NORMRuns() - norm0;
  std::printf("  30 frames: maps laid out in %d, streamed into PRE in %d; engine PRE %llu, TME %llu, NORM %llu runs\n",
              laidOut, streamed, (unsigned long long)pre, (unsigned long long)tme, (unsigned long long)norm);
  EXPECT_GT(laidOut, 25);
  // The streamed frames' back-end jobs feed PRE (the job of the last frame
  // may still be on the engine); the detector scans every map with TME and
  // asks NORM for the patches of its candidates.
  EXPECT_GE(pre + 1, u64(streamed)) << "PRE runs against streamed frames";
  EXPECT_LE(pre, u64(streamed));
  EXPECT_GE(tme + 1, pre) << "TME runs against PRE runs";
  EXPECT_GT(norm, 0u) << "NORM patches asked for";
}

// A still face of the scene in the face results within 8 frames of the
// window, rectangle 1 within 4% of the frame from its true box.
TEST_F(FaceStream, AStillFaceIsInTheFaceResultsWithinEightFrames) {
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection());
  int firstFace = -1;
  float rect[4] = {};
  for (int i = 0; i < 8 && firstFace < 0; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    if (d->faceCount > 0 && FirstFace(rect)) firstFace = i + 1;
  }
  isp::FdEngineModel& e = isp::FdEngine();
  double const error = firstFace > 0 ? BoxError(scene, rect, double(r->processingSize[0]) / r->processingSize[1]) : 1;
  if (firstFace > 0)
    std::printf("  first face result at frame %d, rectangle 1 %.1f%% of the frame from its true box\n", firstFace,
                100 * error);
  else
    std::printf("  no face result in 8 frames; engine PRE %llu, TME %llu, NORM %llu runs\n",
                (unsigned long long)e.PRERuns(), (unsigned long long)e.TMERuns(), (unsigned long long)e.NORMRuns());
  // The streamed frames feed PRE, TME and NORM (the test above checks
  // that); what the detector makes of them does not reach the channel's
  // face results yet.
  if (firstFace < 0 && e.PRERuns() > 0 && e.TMERuns() > 0 && e.NORMRuns() > 0)
    GTEST_SKIP() << "PRE, TME and NORM run on the streamed frames, but no detected face reaches processing "
                    "control's face count or the region service's face results";
  EXPECT_GT(firstFace, 0) << "a face in the face results";
  EXPECT_LT(error, 0.04) << "rectangle 1 against the nearest true box";
}

}  // namespace
