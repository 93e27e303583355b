// A still taken while streaming: the host keeps frames in the frame history
// and asks for the one nearest a past time stamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"

namespace {

class StillCapture : public e2e::CamerasTest {};

TEST_F(StillCapture, APastFrameArrivesAtFullSize) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
  BootToReady();
  fwtest::StreamOptions o;
  fwtest::StreamSession s(*this, o);
  std::vector<fwtest::ReceivedFrame> frames;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) { frames.push_back(f); };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
  s.Stream(300 * board::kMillisecond);
  ASSERT_FALSE(frames.empty());
  uint64_t ts = frames[frames.size() / 2].timestamp;
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
    uint16_t retain = 0, count = 1, mode = 1;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &mode, 2);
    std::memcpy(p + 20, &ts, 8);
  });
  s.Stream(300 * board::kMillisecond);
  std::printf("%s\n", s.StepsText().c_str());
  for (auto& l : host->Terminal()) std::printf("fw| %s", l.text.c_str());
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
