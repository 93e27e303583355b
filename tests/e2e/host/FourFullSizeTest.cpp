// Colour cameras in their full-size configuration (3264 x 2456 at 30 frames
// per second): each such channel's local raw copy takes six 16 MB buffers of
// host memory at START. Four cameras (the infrared camera of channel 3 in
// its own 1104 x 1312 mode) set up and stream at once with nothing lost (no
// frame cut on a shared receiver, every start's frame rate set); a
// host with too little memory for a second camera sees that channel's START
// fail with a logged error while the first streams on.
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

constexpr uint32_t kRawTag = 0x4C524157;  // "LRAW": a channel's local raw buffers

class FourFullSize : public fwtest::BoardTest {
 protected:
  void Boot(uint32_t mask, host::Config config = {}) {
    sensors.emplace(cameras, config.platformId, mask, world::Scene{});
    BootToReady(config);
  }
  // Bytes of raw buffers the firmware asked for, and how many asks were refused.
  std::pair<uint64_t, uint32_t> RawAsked() const {
    uint64_t bytes = 0;
    uint32_t refused = 0;
    for (auto const& q : host->memoryRequests)
      if (q.address == 0 && q.argument == kRawTag) bytes += q.length, refused += q.answer == 0;
    return {bytes, refused};
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_F(FourFullSize, FourCamerasStreamWithNothingLost) {
  Boot(0xF);
  fwtest::StreamOptions o;
  o.cameras = 0xF;
  o.configuration = 0;
  {
    fwtest::StreamSession s(*this, o);
    ASSERT_TRUE(s.Run(500 * board::kMillisecond)) << s.StepsText();
    auto const [raw, refused] = RawAsked();
    std::printf("raw buffers: %.1f MB asked, %u refused\n", raw / 1e6, refused);
    EXPECT_EQ(refused, 0u);
    for (uint32_t c = 0; c < 4; ++c) {
      auto const& n = s.Counts().at(c);
      std::printf("camera %u: %u frames in 0.5 s, %u skipped, %u out of order, %u bad checks; its interface saw %llu\n",
                  c, n.frames, n.gaps, n.outOfOrder, n.badChecks, (unsigned long long)isp::Sif(c).FramesSeen());
      EXPECT_GE(n.frames, 12u) << "camera " << c;
      EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated + n.badChecks + n.noChecks, 0u) << "camera " << c;
      EXPECT_EQ(isp::Sif(c).UnarmedFrames(), 0u) << "camera " << c;
    }
    // Each receiver carries two cameras, started one after the other: the
    // second start leaves the receiver to the first.
    for (unsigned r = 0; r < 2; ++r)
      EXPECT_EQ(isp::Mipi(r).Cut(0) + isp::Mipi(r).Cut(1), 0u) << "frames cut on receiver " << r;
    EXPECT_EQ(TerminalText().find("not set"), std::string::npos) << "every start set its frame rate";
    std::printf("%llu buffers lent, %zu not back\n", (unsigned long long)s.Lent(), s.Outstanding());
    EXPECT_EQ(s.Outstanding(), 0u);
  }
  EXPECT_EQ(host->Memory().Outstanding(fwtest::streamcmd::kLendTag), 0u);
  EXPECT_EQ(host->Memory().Outstanding(kRawTag), 0u) << "raw buffers kept after tear-down";
}

// 160 MiB of host memory: the register configuration and one camera's raw
// copy fit, a second camera's does not.
TEST_F(FourFullSize, ACameraWithoutMemoryFailsItsStartAndThePartnerStreamsOn) {
  host::Config config;
  config.hostMemorySize = 160u << 20;
  Boot(0x3, config);
  fwtest::StreamOptions o;
  o.cameras = 0x3;
  o.configuration = 0;
  {
    fwtest::StreamSession s(*this, o);
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
    EXPECT_FALSE(s.Start());
    s.Stream(500 * board::kMillisecond);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    std::printf("%s", s.StepsText().c_str());
    uint16_t status[2] = {0xFFFF, 0xFFFF};
    for (auto const& step : s.Steps())
      if (step.id == uint32_t(CISP_CMD_CH_START) && step.channel >= 0 && step.channel < 2)
        status[step.channel] = step.answered ? step.status : 0xFFFE;
    EXPECT_EQ(status[0], 0u);
    EXPECT_EQ(status[1], 1u) << "the channel without memory: failed";
    EXPECT_NE(TerminalText().find("no host memory for raw buffer"), std::string::npos);
    EXPECT_GT(RawAsked().second, 0u);
    ASSERT_EQ(s.Counts().count(0), 1u);
    auto const& n = s.Counts().at(0);
    std::printf("camera 0: %u frames in 0.5 s, %u skipped; camera 1: %u frames\n", n.frames, n.gaps,
                s.Counts().count(1) ? s.Counts().at(1).frames : 0u);
    EXPECT_GE(n.frames, 12u);
    EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated + n.badChecks, 0u);
    EXPECT_EQ(s.Outstanding(), 0u);
  }
  EXPECT_EQ(host->Memory().Outstanding(kRawTag), 0u) << "raw buffers kept after tear-down";
}

}  // namespace
