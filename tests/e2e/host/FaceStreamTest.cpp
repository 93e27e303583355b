// The faces scene streamed with the host's face detection on: the host's
// detection window makes the generation controller size the face-detection
// picture, and through the back-end adapter processing control takes its
// crop, source and output size (its descriptor), answers the map sizes the
// controller stores and the detector is given, and lays out the maps of
// every frame. The scenario prints the frames until the first face result
// and the engine's PRE, TME and NORM runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "AEStream.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fd_engine.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"

namespace {

using FaceStream = aee2e::AEStreamTest<aee2e::AEFrame>;

TEST_F(FaceStream, TheDetectionWindowReachesProcessingControlThroughTheAdapter) {
  BootScene(world::FacesScene(), 200);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Next(4).size(), 4u);
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  auto* flow = static_cast<CImageFlowVuno*>(msc->ImageFlow());
  ASSERT_NE(flow, nullptr);
  ASSERT_NE(flow->BEFDProcGet(), nullptr);
  auto none = [](uint8_t*) {};
  EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, [](uint8_t* p) { p[12] = 1; }), 0);
  EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_START, 12, none), 0);
  // The whole preview window.
  EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20,
                        [](uint8_t* p) {
                          uint16_t const v[4] = {0, 0, 1000, 1000};
                          std::memcpy(p + 12, v, sizeof v);
                        }),
            0);

  sDSCChannelInfo const* r = msc->ChannelRecord(0);
  sAlgoControlChDescr const* d = flow->AlgoControlGet()->Descriptor(0);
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

  // The frames: processing control lays their maps out once the detector
  // asks for maps of that size; the first face result, if one comes.
  int laidOut = 0, firstFace = -1;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    laidOut += d->fdApplied;
    if (firstFace < 0 && d->faceCount > 0) firstFace = i + 1;
  }
  isp::FdEngineModel& e = isp::FdEngine();
  std::printf("  30 frames: maps laid out in %d; first face result %s%d; engine PRE %llu, TME %llu, NORM %llu runs\n",
              laidOut, firstFace < 0 ? "none, " : "at frame ", firstFace, (unsigned long long)e.PRERuns(),
              (unsigned long long)e.TMERuns(), (unsigned long long)e.NORMRuns());
  EXPECT_GT(laidOut, 25);
}

}  // namespace
