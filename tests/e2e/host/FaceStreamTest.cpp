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
#include "service/CProcWindowService.h"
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
// (fractions of the raw frame: x, y, width, height) and the frame it is
// of; false without a face.
bool FirstFace(float rect[4], u32* frame) {
  CROIService* roi = CROIService::instance;
  if (roi == nullptr) return false;
  u64 lower = 0, upper = 0;
  u8 hold = 0;
  // Time stamp 0 asks for the newest node; a time after the newest finds
  // nothing unless the caller holds the newest (hold 1).
  if (roi->GetIndexByTs(1, 0, &lower, &upper, &hold, 0) != 0) return false;
  static _sROIInfoNode n;
  if (roi->GetByIndex(1, lower, &n, 0, true) != 0) return false;
  u32 count = 0;
  std::memcpy(&count, n.bytes + 20, 4);
  if (count == 0) return false;
  std::memcpy(rect, n.bytes + 52 + 20, 16);
  std::memcpy(frame, n.bytes + 16, 4);
  return true;
}

// The largest distance of a rectangle's edges from the nearest of the
// scene's true face boxes, in fractions of the frame (`aspect` that of the
// raw frame the world is rendered into).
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
  u32 frame = 0;
  for (int i = 0; i < 8 && firstFace < 0; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    if (d->faceCount > 0 && FirstFace(rect, &frame)) firstFace = i + 1;
  }
  isp::FdEngineModel& e = isp::FdEngine();
  ASSERT_FALSE(sensors->Sensor(0)->frames.empty());
  auto const& raw = sensors->Sensor(0)->frames.back();
  double const aspect = double(raw.width) / raw.height;
  double const error = firstFace > 0 ? BoxError(scene, rect, aspect) : 1;
  // The last TME run's candidates (its six counters) against the scene's
  // faces: how many of them reach the detector at all.
  uint32_t candidates = 0, faces = 0;
  for (uint32_t i = 0; i < isp::FdEngineModel::kScales; ++i) candidates += e.Reg(0x0F8 + 4 * i);
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox b;
    faces += world::FaceAt(scene, i, 0, aspect, &b);
  }
  std::printf("  engine PRE %llu, TME %llu, NORM %llu runs, the last TME run %u candidates for %u faces; ",
              (unsigned long long)e.PRERuns(), (unsigned long long)e.TMERuns(), (unsigned long long)e.NORMRuns(),
              candidates, faces);
  if (firstFace < 0) {
    std::printf("no face result in 8 frames\n");
  } else {
    std::printf("first face result at frame %d, rectangle 1 (%.3f, %.3f, %.3f x %.3f) of the %ux%u raw frame, "
                "%.1f%% of the frame from its true box\n",
                firstFace, rect[0], rect[1], rect[2], rect[3], raw.width, raw.height, 100 * error);
  }
  EXPECT_GT(firstFace, 0) << "a face in the face results";
  // Rectangle 1 reaches the raw frame from the face-detection domain (the
  // face-detection crop scaled to the map size) through the processing-
  // window service, which takes that crop in the FES output's pixels: the
  // frame's window set must give the FES output as the processing picture.
  CProcWindowService const* pw = CProcWindowService::instance;
  sProcWindowRectDatabase const* w = pw != nullptr ? pw->RecordGet(0, frame) : nullptr;
  ASSERT_NE(w, nullptr);
  sProcWindowRect const& crop8 = w->crop[eProcWindowCropFaceDetect];
  sProcWindowSize const& fesOut = w->size[eProcWindowSizeFesOut];
  std::printf("  window set: face-detection crop %u,%u %ux%u, FES output %ux%u, processing picture %ux%u\n",
              crop8.x, crop8.y, crop8.width, crop8.height, fesOut.width, fesOut.height, r->processingSize[0],
              r->processingSize[1]);
  EXPECT_EQ(fesOut.width, r->processingSize[0]);
  EXPECT_EQ(fesOut.height, r->processingSize[1]);
  EXPECT_LT(error, 0.04) << "rectangle 1 against the nearest true box";
}

}  // namespace
