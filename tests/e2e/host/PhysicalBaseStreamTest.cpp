// A host that maps the camera processor's memory at another physical base
// than the default: the firmware builds every DMA and PIO address on the base
// the host hands it at boot, and the board's devices translate with the same
// one, so frames stream and their buffers hold the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include <board/board_devices.h>
#include <board/sim.h>

#include "camera_board.h"
#include "CamerasTest.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

using PhysicalBaseStream = e2e::CamerasTest;

TEST_F(PhysicalBaseStream, FramesStreamAndHoldThePictureAtANonDefaultBase) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(cameras, host::Config{}.platformId, 0xF, chart);
  host::Config config;
  config.physicalBase = 0x60000000u;
  BootToReady(config);
  ASSERT_EQ(board::PhysicalBase(), 0x60000000u);

  fwtest::StreamOptions o;
  o.configuration = 2;
  fwtest::StreamSession s(*this, o);
  uint32_t withPicture = 0, frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || f.luma == nullptr || f.lumaSize == 0) return;
    ++frames;
    // The chart's patches: the luma plane is neither untouched nor flat.
    uint8_t lo = 255, hi = 0;
    for (uint32_t i = 0; i < f.lumaSize; i += 97) {
      lo = f.luma[i] < lo ? f.luma[i] : lo;
      hi = f.luma[i] > hi ? f.luma[i] : hi;
    }
    if (hi - lo > 32) ++withPicture;
  };
  ASSERT_TRUE(s.Run(300 * board::kMillisecond)) << s.FirstFailure();
  auto const& n = s.Counts().at(0);
  std::printf("physical base 0x60000000: %u frames in 0.3 s, %u with the picture, %u skipped\n", n.frames,
              withPicture, n.gaps);
  EXPECT_GE(n.frames, 5u);
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u);
  EXPECT_EQ(withPicture, frames);
  EXPECT_GT(frames, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

}  // namespace
