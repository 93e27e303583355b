// A streaming sensor whose sensor-interface go also routes the frame to
// statistics block 0: the block, programmed by the direct-register driver,
// computes the frame rendered at its own size from the same scene and
// exposure that the interface's buffer holds.
#include <gtest/gtest.h>

#include "StreamFixture.h"
#include "drivers/isp/CFEStatsDrvVuno.h"
#include "isp_fe_stats.h"
#include "isp_model.h"

namespace {

using namespace streamtest;
using FEStatsStream = fwtest::BoardTest;

TEST_F(FEStatsStream, AFrameRoutedToTheBlockYieldsItsStatisticsAtTheBlocksSize) {
  static Camera c;
  c.sensor.render.light.lux = 200;
  c.sensor.render.noise = false;
  static Drivers d;
  static _AEAWB_Stat_Elem e;
  static u32 fed = 0;
  u64 buffer = Buffer();
  ASSERT_TRUE(RunInTask(
      [&] {
        d = Drivers{};
        ASSERT_TRUE(d.SetUp(0, 1000, 256));
        CFEStatsDrvVuno stats("Driver00", nullptr, 0, false);
        stats.Config(160, 120, 0, 160, 120);
        stats.DecimationConfig(0, 0);
        stats.AWBAECongfig(0, true);
        stats.AWBAEWindowCongfig(0, 0, 0, 160, 120);
        ASSERT_EQ(d.config->DataDestinationConfig(14, 4, 0), 0);  // the statistics block as well
        ASSERT_EQ(d.Arm(buffer, 320, 240), 0);
        d.sensor->StreamingStart();
        for (int i = 0; i < 300 && isp::FEStats().Frames() == 0; ++i) KS_delay(0, 1);
        d.sensor->StreamingStop();
        KS_delay(0, 40);
        fed = u32(isp::FEStats().Frames());
        stats.AWBAEStatsGet(&e, 0);
      },
      {}, 2 * board::kSecond));
  ASSERT_EQ(fed, 1u);  // one armed frame
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(e.w[4 + ch], 160u * 120 / 4) << ch;
  // A grey card without noise: the block's green mean equals the buffer's.
  ASSERT_FALSE(isp::Sif(0).captured.empty());
  auto const* p = reinterpret_cast<uint16_t const*>(uintptr_t(buffer));
  double green = 0;
  for (u32 y = 0; y < 240; ++y)
    for (u32 x = (y & 1) ^ 1; x < 320; x += 2) green += p[size_t(y) * 320 + x];
  green /= 320.0 * 240 / 2;
  uint64_t gr = uint64_t(e.w[16 + 1]) | uint64_t(e.w[20 + 1]) << 32;
  double blockGreen = double(gr) / (160 * 120 / 4) / 64;  // 16-bit units back to 10 bits
  EXPECT_GT(green, 100.0);
  EXPECT_NEAR(blockGreen, green, 1.0);
}

}  // namespace
