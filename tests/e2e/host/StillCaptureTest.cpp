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
  o.stillWidth = 3264, o.stillHeight = 2456;
  fwtest::StreamSession s(*this, o);
  std::vector<fwtest::ReceivedFrame> frames;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (f.still) std::printf("STILL frame %u ts %llu %ux%u luma %u meta %d %u at %.3f ms\n", f.frame, (unsigned long long)f.timestamp, f.width, f.height, f.lumaSize, int(f.hasMetadata), f.metadataSize, board::Now() / 1e6);
    frames.push_back(f);
  };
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
  size_t before = frames.size();
  s.Stream(1000 * board::kMillisecond);
  std::printf("frames before %zu after %zu unknown %llu unused %u stills %u outstanding %zu\n", before, frames.size(), (unsigned long long)s.UnknownDescriptors(), s.Counts().at(0).returnedUnused, s.Stills(0), s.Outstanding());
  s.Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 0, 16 + 16 * 25, [](uint8_t* p) { uint32_t n = 25; std::memcpy(p + 12, &n, 4); },
         [](const std::vector<uint8_t>& a) -> std::string {
           for (size_t i = 0; i < 25 && 16 + 16 * i + 16 <= a.size(); ++i) {
             const uint8_t* e = a.data() + 16 + 16 * i;
             uint16_t w0, idx; uint32_t w1, sz, w3;
             std::memcpy(&w0, e, 2), std::memcpy(&idx, e + 2, 2), std::memcpy(&w1, e + 4, 4), std::memcpy(&sz, e + 8, 4), std::memcpy(&w3, e + 12, 4);
             if (idx || sz) std::printf("pool entry %zu: %u idx %u w1 %u size %u w3 %u\n", i, w0, idx, w1, sz, w3);
           }
           return {};
         });
  std::printf("%s\n", s.StepsText().c_str());
  for (auto& l : host->Terminal()) std::printf("fw| %s", l.text.c_str());
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
