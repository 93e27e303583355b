// Each camera of the default board streamed on its own as a host driver
// streams it (30 frames a second asked for), looking at a grey card under
// 400 lux, where the capture's start exposure is far too long. Each AE (the
// infrared camera's on channel 3 meters the scene while no face-
// authentication flow runs) moves the exposure until its brightness
// estimate sits at its target and the picture comes off the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <board/sim.h>

#include "AEFrames.h"
#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"
#include "imx229.h"
#include "receivers.h"
#include "vd56.h"
#include "world.h"

namespace {

struct CameraCase {
  char const* name;
  uint32_t camera;
  bool infrared;  // the monochrome camera with its own sensor mode
};

class DefaultBoardExposure : public e2e::CamerasTest, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(DefaultBoardExposure, EachCameraFollowsTheScene) {
  CameraCase const c = GetParam();
  uint32_t const mask = 1u << c.camera;
  world::Scene card;  // an 18 % grey card
  sensors.emplace(cameras, host::Config{}.platformId, mask, card);
  ASSERT_EQ(sensors->Infrared() != nullptr, c.infrared);
  std::vector<chips::SensorFrame>* model = nullptr;
  if (c.infrared) {
    sensors->Infrared()->keepFrames = true;
    model = &sensors->Infrared()->frames;
  } else {
    sensors->Sensor(c.camera)->keepFrames = true;
    model = &sensors->Sensor(c.camera)->frames;
  }
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = mask;
  o.configuration = 2;               // the colour sensor's binned 1632 x 924
  o.perCamera[3].configuration = 0;  // the infrared sensor's 1104 x 1312
  std::vector<aee2e::AEFrame> frames;
  // The last frame's largest mean distance of a chroma plane from neutral
  // (128): a monochrome sensor's picture has no colour.
  double chromaOff = -1;
  {
    fwtest::StreamSession s(*this, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      aee2e::AEFrame a;
      if (aee2e::ReadAEFrame(f, &a)) frames.push_back(a);
      if (f.chroma == nullptr || f.chromaStride == 0) return;
      double sum[2] = {0, 0};
      uint32_t const rows = f.height / 2, pairs = f.width / 2;
      for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < pairs; ++x)
          for (int k = 0; k < 2; ++k) sum[k] += f.chroma[size_t(y) * f.chromaStride + 2 * x + k];
      double const n = double(rows) * pairs;
      if (n > 0) chromaOff = std::max(std::fabs(sum[0] / n - 128), std::fabs(sum[1] / n - 128));
    };
    ASSERT_TRUE(s.Run(2 * board::kSecond, 30)) << s.StepsText();
    // What the host saw of the AE's frame-rate commands.
    int rateSteps = 0;
    for (fwtest::Step const& step : s.Steps()) {
      if (step.id != uint32_t(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET) && step.id != uint32_t(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET))
        continue;
      ++rateSteps;
      ASSERT_TRUE(step.answered) << step.Text();
      EXPECT_EQ(step.status, 0) << step.Text();
      EXPECT_TRUE(step.ok) << step.Text();
    }
    EXPECT_EQ(rateSteps, 2);
    EXPECT_EQ(s.FirstFailure(), "");
  }
  aee2e::MatchSensorFrames(frames, *model);
  ASSERT_GE(frames.size(), 30u);
  aee2e::AEFrame const& first = frames.front();
  aee2e::AEFrame const& last = frames.back();
  // The sensor's frames: the mode each camera streams in, and the exposure
  // each frame really had (the matched model frames).
  ASSERT_FALSE(isp::Sif(c.camera).captured.empty());
  auto const& cap = isp::Sif(c.camera).captured.back();
  EXPECT_EQ(cap.width, c.infrared ? 1104u : 1632u);
  EXPECT_EQ(cap.height, c.infrared ? 1312u : 924u);
  size_t matched = 0;
  double lowUs = 1e9, highUs = 0;
  for (aee2e::AEFrame const& f : frames) {
    if (f.sensorUs == 0) continue;
    ++matched;
    lowUs = std::min(lowUs, f.sensorUs), highUs = std::max(highUs, f.sensorUs);
  }
  EXPECT_GE(matched, frames.size() - 2) << "frames the sensor model made";
  // Frames until the AE's estimate came within 10 % of its target for good.
  size_t settled = frames.size();
  for (size_t i = frames.size(); i > 0 && frames[i - 1].Error() <= 0.1; --i) settled = i - 1;
  double const product0 = first.exposureUs * (first.gain / 256.0), product = last.exposureUs * (last.gain / 256.0);
  std::printf("%s: %zu frames, exposure %u us gain %.2f in the first, %u us gain %.2f in the last (the sensor "
              "%.1f to %.1f us); estimate %u of target %u at the first, %u of %u at the last, within 10 %% from frame "
              "%zu; mean luma %.1f to %.1f, chroma %.1f off neutral\n",
              c.name, frames.size(), first.exposureUs, first.gain / 256.0, last.exposureUs, last.gain / 256.0, lowUs,
              highUs, first.current, first.target, last.current, last.target, settled, first.meanLuma, last.meanLuma,
              chromaOff);
  if (c.infrared) {
    EXPECT_LE(chromaOff, 1.0) << "the monochrome camera's picture is tinted";
  }
  EXPECT_LT(product, product0 / 2) << "the exposure moved down from the start";
  EXPECT_GT(first.Error(), 0.5) << "the start exposure is far from the target here";
  EXPECT_LE(settled, 15u);
  EXPECT_LE(last.Error(), 0.1);
  EXPECT_LT(last.meanLuma, first.meanLuma - 20) << "the picture came off the clip";
  EXPECT_NEAR(last.sensorUs, last.exposureUs, 20.0) << "the sensor used what the metadata reports";
}

INSTANTIATE_TEST_SUITE_P(Cameras, DefaultBoardExposure,
                         ::testing::Values(CameraCase{"camera 0", 0, false}, CameraCase{"camera 1", 1, false},
                                           CameraCase{"camera 2", 2, false}, CameraCase{"camera 3", 3, true}),
                         [](::testing::TestParamInfo<CameraCase> const& i) {
                           return "Camera" + std::to_string(i.param.camera);
                         });

}  // namespace
