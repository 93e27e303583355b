// Auto-exposure closed on the streamed board: a grey card lit 2 EV under
// the target; each frame's statistics go to the AE filter, its result to
// capture, and the preview's mean brightness should settle within 10% of
// where it ends in at most 10 frames and stay there.
//
// DISABLED_ until the statistics reach the AE filter:
// - flow type 1 (the default, DMA capture): the capture posts statistics to
//   the front-end statistics filter only with split phase detection, so that
//   filter never leaves its ready state and "Stat2AE" carries nothing;
// - flow type 3 (AE_FLOW=3 forces it through property 1): processing control
//   takes the statistics, but the statistics pool is never filled (the
//   statistics filter adapter's ConfigGet, and the controller's statistics
//   configuration read behind it, are skeletons), so every frame logs
//   "statistics buffer of stream 0 (0 bytes) too small" and nothing is posted.
// The AE filter's channel itself is started (3A enable at configuration
// apply). Capture does not yet apply AE2IC results, write sifrFlag or the
// frames' exposure (metadata exposure reads 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

struct FrameLight {
  double meanLuma = 0;
  uint32_t exposureUs = 0;
  uint16_t gain = 0;
};

class AEClosedLoop : public fwtest::BoardTest {
 protected:
  void Boot(double reflectance) {
    world::Scene card;
    card.kind = world::SceneKind::kGreyCard;
    card.reflectance = reflectance;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, card);
    BootToReady();
  }
  // Mean of the preview's luma plane per frame, with the metadata's exposure.
  std::vector<FrameLight> Stream(board::Time span, uint32_t forcedFlowType = ~0u) {
    StreamOptions o;
    o.configuration = 2;  // binned
    o.width = 320;
    o.height = 240;
    StreamSession s(*this, o);
    std::vector<FrameLight> frames;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.luma == nullptr || f.width == 0 || f.height == 0) return;
      double sum = 0;
      for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) sum += f.luma[size_t(y) * f.lumaStride + x];
      frames.push_back({sum / (double(f.width) * f.height), f.exposureUs, f.gain});
    };
    bool ok = s.PowerOn() && s.SetUp();
    if (ok && forcedFlowType != ~0u)
      s.Send(0x0122, 0, 20, [&](uint8_t* p) {
        uint32_t const w[2] = {1, forcedFlowType};  // property 1: the forced flow type
        std::memcpy(p + 12, w, sizeof w);
      });
    ok = ok && s.Configure() && s.Lend() && s.Start();
    if (ok) s.Stream(span);
    EXPECT_TRUE(ok) << s.FirstFailure();
    s.Stop();
    s.TearDown();
    s.PowerOff();
    return frames;
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// Frames until every later frame is within 10% of the last frame's
// brightness (the settled level); frames.size() when it never settles.
size_t FramesToConverge(std::vector<FrameLight> const& f, double settled) {
  size_t k = f.size();
  while (k > 0 && std::fabs(f[k - 1].meanLuma - settled) <= 0.1 * settled) --k;
  return k;
}

TEST_F(AEClosedLoop, DISABLED_TwoEVUnderConvergesWithinTenFrames) {
  Boot(0.18 / 4);
  std::vector<FrameLight> f = Stream(board::kSecond / 2, getenv("AE_FLOW") ? atoi(getenv("AE_FLOW")) : ~0u);
  ASSERT_GE(f.size(), 30u);
  double const first = f.front().meanLuma, settled = f.back().meanLuma;
  size_t const n = FramesToConverge(f, settled);
  double const residual = settled > 0 ? std::fabs(f[f.size() / 2].meanLuma - settled) / settled : 1;
  std::printf("2 EV under: %zu frames, luma %.1f -> %.1f (x%.2f), exposure %u us gain %u/256 -> %u us %u/256, "
              "converged after %zu frames, residual %.1f%%\n",
              f.size(), first, settled, first > 0 ? settled / first : 0.0, f.front().exposureUs, f.front().gain,
              f.back().exposureUs, f.back().gain, n, 100 * residual);
  EXPECT_GT(settled, 2.5 * first) << "brightness did not follow the exposure";
  EXPECT_LE(n, 10u);
  EXPECT_NE(f.back().exposureUs, 0u) << "frames' metadata carries no exposure";
}

}  // namespace
