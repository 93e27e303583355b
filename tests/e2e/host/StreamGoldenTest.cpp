// What the host receives from one and from four cameras (binned colour
// cameras, and the infrared camera on channel 3) looking at the colour
// chart, as hashes of each camera's first frames (luma, chroma, and the
// metadata's frame number, time stamp, exposure and gain): the
// models' render, statistics and back end may be rearranged for speed or
// spread over threads and cameras, never a byte of what they deliver. The
// same hashes for one worker, two and eight (with the renders begun ahead on
// the workers), and in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>

#include <board/sim.h>

#include "../../platform/isp/Fnv.h"
#include "background.h"
#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "isp_back_end.h"
#include "receivers.h"
#include "world.h"

namespace {

using ispgolden::Hash;

constexpr uint32_t kFrames = 6;  // hashed a camera

struct Golden {
  uint32_t cameras;  // channel mask
  unsigned threads;
  uint64_t hash[4];  // a camera
};

class StreamGolden : public fwtest::BoardTest, public ::testing::WithParamInterface<Golden> {};

TEST_P(StreamGolden, FirstFramesOfEachCameraAreUnchanged) {
  Golden const& g = GetParam();
  unsigned const before = world::SetWorkers(g.threads);  // work ahead and splits; one: all on this thread
  chips::CameraBoard board{host::Config{}.platformId};
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  std::optional<fwtest::SensorModels> sensors;
  sensors.emplace(board, host::Config{}.platformId, g.cameras, chart);
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = g.cameras;
  o.configuration = 2;  // 1632 x 924, two by two binned
  o.perCamera[3].configuration = 0;  // the infrared camera's own mode (1104 x 1312)
  std::map<uint32_t, uint64_t> hashes;
  std::map<uint32_t, uint32_t> seen;
  {
    fwtest::StreamSession s(*this, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.frame >= kFrames || !f.hasImage || !f.hasMetadata) return;
      auto [it, fresh] = hashes.emplace(f.camera, ispgolden::kFnvBasis);
      uint64_t& h = it->second;
      // The record's own values (the record itself holds buffer addresses, which the sanitizer build moves).
      uint32_t const head[5] = {f.frame, f.width, f.height, f.exposureUs, f.gain};
      h = Hash(h, head, sizeof head);
      h = Hash(h, &f.timestamp, sizeof f.timestamp);
      for (uint32_t y = 0; y < f.height; ++y) h = Hash(h, f.luma + size_t(y) * f.lumaStride, f.width);
      for (uint32_t y = 0; y < f.height / 2; ++y) h = Hash(h, f.chroma + size_t(y) * f.chromaStride, f.width);
      ++seen[f.camera];
    };
    ASSERT_TRUE(s.Run(2 * board::kSecond, kFrames + 1)) << s.StepsText();
  }
  // Workers: every frame's raw render was begun at its start and taken at its end; one: none.
  for (uint32_t c = 0; c < 4; ++c) {
    uint64_t const ahead = isp::Sif(c).RenderedAhead(), captured = isp::Sif(c).CapturedFrames();
    if (g.threads > 1)
      EXPECT_EQ(ahead, captured) << "camera " << c;
    else
      EXPECT_EQ(ahead, 0u) << "camera " << c;
  }
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(g.cameras >> c & 1)) continue;
    std::printf("camera %u: %u frames hashed, 0x%016llxull\n", c, seen[c], (unsigned long long)hashes[c]);
    EXPECT_EQ(seen[c], kFrames) << "camera " << c;
    EXPECT_EQ(hashes[c], g.hash[c]) << "camera " << c;
  }
  world::SetWorkers(before);
}

// Four cameras: channel 3 carries the infrared camera (a VD56G0 in its own
// 1104 x 1312 mode, monochrome, its exposure fixed until the infrared AE
// runs), which gave camera 3 new frames; cameras 0 to 2 deliver the same
// pictures, exposures and gains as with a colour sensor on channel 3, their
// time stamps 108,000 ticks earlier (their streams begin sooner). All
// cameras changed again when the host began sending each colour module its
// white-balance tuning and colour calibration and the chart took its
// published values. All changed once more when the noise took its draws
// from a table of the normal's quantiles. All changed again when the
// modules of channels 0 and 1 took their focus actuators (the actuator's
// start-up on the sensor buses moves the exposure writes), and again when
// their lens drivers began to run the lens controller's 1 kHz tick.
INSTANTIATE_TEST_SUITE_P(Cameras, StreamGolden,
                         ::testing::Values(Golden{0x1, 1, {0x9beb9e401599bf17ull, 0, 0, 0}}, Golden{0x1, 8, {0x9beb9e401599bf17ull, 0, 0, 0}},
                                           Golden{0xF, 2, {0x11545d283c48430full, 0x2b50d4e59b128a43ull, 0x2ef23c3d98a56b39ull, 0x9e4aded07c733425ull}},
                                           Golden{0xF, 1, {0x11545d283c48430full, 0x2b50d4e59b128a43ull, 0x2ef23c3d98a56b39ull, 0x9e4aded07c733425ull}},
                                           Golden{0xF, 8, {0x11545d283c48430full, 0x2b50d4e59b128a43ull, 0x2ef23c3d98a56b39ull, 0x9e4aded07c733425ull}}),
                         [](::testing::TestParamInfo<Golden> const& i) {
                           return std::string(i.param.cameras == 1 ? "OneCamera" : "FourCameras") + "Threads" +
                                  std::to_string(i.param.threads);
                         });

}  // namespace
