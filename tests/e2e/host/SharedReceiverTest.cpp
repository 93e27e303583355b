// Two cameras on one MIPI receiver (channels 0 and 3 share receiver 0, each
// on its own virtual channel): starting or stopping one while its partner
// streams leaves the receiver as it is, so the partner's frame in flight is
// not cut and the partner loses no frame; the last stop switches it off. A
// recovery resets the receiver only once no partner gets frames through it,
// and partners in modes of different size (the colour camera of channel 0
// and the infrared camera of channel 3) share its size setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "receivers.h"
#include "world.h"

namespace {

class SharedReceiver : public fwtest::BoardTest {
 protected:
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// Channel 3 is stopped and started again five times, each start sent just
// after one of camera 0's frames began (the frame is still being read out
// while channel 3 sets its receiver up).
TEST_F(SharedReceiver, StartingAPartnerMidFrameLosesNoFrameOfTheCameraStreaming) {
  ASSERT_EQ(chips::CameraBoard::MipiReceiver(host::Config{}.platformId, 0),
            chips::CameraBoard::MipiReceiver(host::Config{}.platformId, 3));
  sensors.emplace(cameras, host::Config{}.platformId, 0x9, world::Scene{});
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = 0x9;
  o.configuration = 2;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  uint32_t restarted = 0;
  for (int i = 0; i < 5; ++i) {
    s.Send(CISP_CMD_CH_STOP, 3, 12);
    s.Stream(40 * board::kMillisecond);
    uint64_t const seen = isp::Sif(0).FramesSeen();
    ASSERT_TRUE(RunUntil([&] { return isp::Sif(0).FramesSeen() != seen; }, 100 * board::kMillisecond));
    s.Send(CISP_CMD_CH_START, 3, 12);
    restarted += s.Steps().back().answered && s.Steps().back().status == 0;
    s.Stream(100 * board::kMillisecond);
  }
  uint64_t const frames3 = isp::Sif(3).CapturedFrames();
  s.Stream(100 * board::kMillisecond);
  EXPECT_GT(isp::Sif(3).CapturedFrames(), frames3) << "channel 3 streams after its last start";
  EXPECT_TRUE(s.Stop()) << s.StepsText();
  EXPECT_FALSE(isp::Mipi(0).Ready()) << "the last stop switches the receiver off";
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(restarted, 5u) << s.StepsText();

  auto const& n = s.Counts().at(0);
  isp::MipiReceiver const& rx = isp::Mipi(0);
  std::printf("camera 0: %u frames, %u skipped, %u out of order; its interface saw %llu, %llu not armed; "
              "receiver 0 cut %llu of its frames and %llu of camera 3's\n",
              n.frames, n.gaps, n.outOfOrder, (unsigned long long)isp::Sif(0).FramesSeen(),
              (unsigned long long)isp::Sif(0).UnarmedFrames(), (unsigned long long)rx.Cut(0),
              (unsigned long long)rx.Cut(1));
  EXPECT_EQ(rx.Cut(0), 0u) << "camera 0's frames cut by the partner's start";
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated + n.badChecks, 0u);
  // 0.3 + 5 x 0.14 + 0.1 s at 30 frames per second, less the start.
  EXPECT_GE(n.frames, 30u);
  EXPECT_EQ(isp::Sif(0).UnarmedFrames(), 0u);
}

// Recovery on the shared receiver. A lost link stops both cameras' frames:
// the first channel to recover finds its partner still streaming and keeps
// the receiver; once the partner's frames have timed out too, the partner's
// recovery resets it and both cameras stream on, in order. An error that
// leaves the link up (a CRC error) is recovered without a reset, and no
// frame of the partner is cut.
TEST_F(SharedReceiver, RecoveryResetsTheReceiverOnlyOnceNoPartnerGetsFrames) {
  sensors.emplace(cameras, host::Config{}.platformId, 0x9, world::Scene{});
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = 0x9;
  o.configuration = 2;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  isp::MipiReceiver& rx = isp::Mipi(0);

  // A CRC error: frames keep passing, nothing is reset.
  uint64_t const resets = rx.PhyResets();
  size_t log = TerminalText().size();
  rx.InjectError(0x10);
  s.Stream(300 * board::kMillisecond);
  std::string text = TerminalText().substr(log);
  EXPECT_NE(text.find("Perform error recovery"), std::string::npos) << text;
  EXPECT_NE(text.find("recovery: receiver 0 kept as it is"), std::string::npos) << text;
  EXPECT_EQ(rx.PhyResets(), resets) << text;
  EXPECT_EQ(rx.Cut(0) + rx.Cut(1), 0u) << "a partner's frame cut by the recovery";

  // The link lost: both cameras stop until the receiver is reset.
  uint32_t const before0 = s.Counts().at(0).frames, before3 = s.Counts().at(3).frames;
  log = TerminalText().size();
  rx.InjectLinkLoss();
  s.Stream(200 * board::kMillisecond);
  uint32_t const stalled0 = s.Counts().at(0).frames, stalled3 = s.Counts().at(3).frames;
  s.Stream(800 * board::kMillisecond);
  text = TerminalText().substr(log);
  EXPECT_FALSE(rx.LinkLost()) << text;
  EXPECT_NE(text.find("recovery: receiver 0 reset"), std::string::npos) << text;
  EXPECT_NE(text.find("kept as it is"), std::string::npos) << text;
  auto const& n0 = s.Counts().at(0);
  auto const& n3 = s.Counts().at(3);
  std::printf("link lost: camera 0 %u -> %u -> %u frames, camera 3 %u -> %u -> %u; receiver PHY put into reset %llu times (twice a set-up)\n",
              before0, stalled0, n0.frames, before3, stalled3, n3.frames,
              (unsigned long long)(rx.PhyResets() - resets));
  // 0.8 s after the stall at 30 frames a second, less the time-outs.
  EXPECT_GE(n0.frames, stalled0 + 10);
  EXPECT_GE(n3.frames, stalled3 + 10);
  for (auto const* n : {&n0, &n3}) EXPECT_EQ(n->outOfOrder + n->repeated + n->badChecks, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// Partners on one receiver in modes of different size: camera 0 (an IMX229)
// starts first, then the infrared camera on channel 3 (a VD56G0, 1104 x 1312
// in its configuration 0). The receiver's one size setting takes the larger
// of each side, so neither camera's frames are refused and both stream: a
// binned mode (1632 x 924) is widened to the infrared camera's height only,
// a full-size one (3264 x 2456) already takes it.
struct PartnerModes {
  char const* name;
  uint32_t camera0;  // its configuration (the infrared camera's is 0)
  uint32_t width0, height0;
  uint32_t width, height;  // the receiver's size setting with both streaming
};

class SharedReceiverModes : public SharedReceiver, public ::testing::WithParamInterface<PartnerModes> {};

TEST_P(SharedReceiverModes, PartnersInModesOfDifferentSizeBothStream) {
  PartnerModes const m = GetParam();
  sensors.emplace(cameras, host::Config{}.platformId, 0x9, world::Scene{});
  ASSERT_NE(sensors->Infrared(), nullptr);
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = 0x9;
  o.perCamera[0].configuration = m.camera0;
  o.perCamera[3].configuration = 0;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(500 * board::kMillisecond);
  isp::MipiReceiver const& rx = isp::Mipi(0);
  uint32_t const size = rx.Rx(12);
  std::printf("%s: receiver 0 size setting %u x %u; frames refused as too large: %llu (camera 0), %llu (camera 3); "
              "frames %u and %u\n",
              m.name, size & 0x3FFFu, (size >> 16) & 0x3FFFu, (unsigned long long)rx.Oversized(0),
              (unsigned long long)rx.Oversized(1), s.Counts().at(0).frames, s.Counts().at(3).frames);
  EXPECT_EQ(size & 0x3FFFu, m.width);
  EXPECT_EQ((size >> 16) & 0x3FFFu, m.height);
  EXPECT_EQ(rx.Oversized(0) + rx.Oversized(1), 0u);
  ASSERT_FALSE(isp::Sif(0).captured.empty());
  ASSERT_FALSE(isp::Sif(3).captured.empty());
  EXPECT_EQ(isp::Sif(0).captured.back().width, m.width0);
  EXPECT_EQ(isp::Sif(0).captured.back().height, m.height0);
  EXPECT_EQ(isp::Sif(3).captured.back().width, 1104u);
  EXPECT_EQ(isp::Sif(3).captured.back().height, 1312u);
  for (uint32_t c : {0u, 3u}) {
    auto const& n = s.Counts().at(c);
    EXPECT_GE(n.frames, 10u) << "camera " << c;
    EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated + n.badChecks, 0u) << "camera " << c;
  }
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

INSTANTIATE_TEST_SUITE_P(Order, SharedReceiverModes,
                         ::testing::Values(PartnerModes{"PartnerTaller", 2, 1632, 924, 1632, 1312},
                                           PartnerModes{"PartnerInside", 0, 3264, 2456, 3264, 2456}),
                         [](::testing::TestParamInfo<PartnerModes> const& i) { return std::string(i.param.name); });

}  // namespace
