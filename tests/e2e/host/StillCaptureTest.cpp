// A still taken while streaming, as a host driver takes one: it configures
// a full-size still output, lends still and full-size metadata buffers,
// keeps frames in the frame history and asks for the one nearest a past
// time stamp. The still arrives at full size on "BUF_T2H" and the stream
// goes on without losing a frame or a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"

namespace {

class StillCapture : public e2e::CamerasTest {};

TEST_F(StillCapture, APastFrameArrivesAtFullSizeWhileTheStreamGoesOn) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
  BootToReady();
  fwtest::StreamOptions o;
  o.stillWidth = 3264, o.stillHeight = 2456;  // the sensor's whole frame
  fwtest::StreamSession s(*this, o);
  std::vector<uint64_t> stamps;
  uint32_t stills = 0, stillW = 0, stillH = 0, stillLuma = 0;
  board::Time stillAt = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.still) {
      stamps.push_back(f.timestamp);
      return;
    }
    ++stills, stillW = f.width, stillH = f.height, stillLuma = f.lumaSize, stillAt = board::Now();
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  // A history of four frames, picked by time stamp; frames reach it at every rate.
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t const depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
  s.Stream(300 * board::kMillisecond);
  ASSERT_GE(stamps.size(), 4u);
  uint64_t const past = stamps[stamps.size() - 2];
  uint32_t const framesBefore = s.Counts().at(0).frames;
  size_t const logged = host->Terminal().size();
  board::Time const asked = board::Now();
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
    uint16_t const retain = 0, count = 1, byTimeStamp = 1;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
    std::memcpy(p + 20, &past, 8);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return stills != 0; }, board::kSecond);
  s.Stream(300 * board::kMillisecond);
  ASSERT_EQ(stills, 1u);
  std::printf("still %ux%u (%u luma bytes) %.1f ms after the request; %u frames streamed before it, %u after\n",
              stillW, stillH, stillLuma, double(stillAt - asked) / 1e6, framesBefore,
              s.Counts().at(0).frames - framesBefore);
  EXPECT_EQ(stillW, 3264u);
  EXPECT_EQ(stillH, 2456u);
  EXPECT_EQ(stillLuma, 3264u * 2456u);  // rows of 3264 bytes (a multiple of 64)
  // The stream went on: no frame lost, repeated or out of order, and
  // capture never ran short of raw buffers.
  auto const& n = s.Counts().at(0);
  EXPECT_GE(n.frames - framesBefore, 8u);  // 30 frames a second
  EXPECT_EQ(n.gaps, 0u);
  EXPECT_EQ(n.repeated, 0u);
  EXPECT_EQ(n.outOfOrder, 0u);
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    EXPECT_EQ(host->Terminal()[i].text.find("Raw buffer unavailable"), std::string::npos) << host->Terminal()[i].text;
    EXPECT_EQ(host->Terminal()[i].text.find("cannot be sized"), std::string::npos) << host->Terminal()[i].text;
    EXPECT_EQ(host->Terminal()[i].text.find("not programmed"), std::string::npos) << host->Terminal()[i].text;
  }
  // Every buffer lent, the still's too, comes back.
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
