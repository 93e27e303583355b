// A host driver that sends the channel commands out of order, through the
// test-support library's session on the whole firmware: a start before the
// channel is set up and a stop of a channel that is set up but not started
// answer their machine's status and change nothing, a buffer lent before its
// output is configured comes straight back, and the channel then streams as
// if none of it had happened.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

class StreamBadInput : public fwtest::BoardTest {
 protected:
  void Boot() {
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{});
    BootToReady();
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_F(StreamBadInput, OutOfOrderChannelCommandsChangeNothingAndTheChannelStillStreams) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn()) << s.StepsText();
  struct Case {
    char const* when;
    bool setUp;  // sent after the set-up
    uint32_t id;
    uint16_t status;
  } const cases[] = {
      // Before the set-up the top controller is not started: a start or a
      // stop is invalid at this time.
      {"start before set-up", false, CISP_CMD_CH_START, 2},
      {"stop before set-up", false, CISP_CMD_CH_STOP, 2},
      // A set-up command goes to the idle channel's machine, whose action refuses it.
      {"output configuration before set-up", false, CISP_CMD_CH_OUTPUT_CONFIG_SET, 1},
      // Set up, not started: the stop has nothing to stop.
      {"stop during set-up", true, CISP_CMD_CH_STOP, 0},
      {"second stop during set-up", true, CISP_CMD_CH_STOP, 0},
  };
  bool setUp = false;
  for (auto const& c : cases) {
    if (c.setUp && !setUp) {
      setUp = s.SetUp();
      ASSERT_TRUE(setUp) << s.StepsText();
    }
    s.Send(c.id, 0, fwtest::streamcmd::kOutputConfigLength);
    ASSERT_TRUE(s.Steps().back().answered) << c.when;
    EXPECT_EQ(s.Steps().back().status, c.status) << c.when << ": " << s.Steps().back().Text();
  }
  // A preview buffer before the output configuration gives its pool a layout.
  uint32_t const early = host->Memory().Allocate(640 * 480 * 3 / 2, 0x54455354u);
  host::BufferDescriptor d;
  d.planes = 2, d.plane[0] = early, d.plane[1] = early + 640 * 480, d.pool = fwtest::streamcmd::kPreviewSlot;
  d.tag = 0xEA21;
  ASSERT_NE(host->LendRecord({d}), 0u);
  ASSERT_TRUE(RunUntil([&] { return s.UnknownDescriptors() == 1; }, 10 * board::kMillisecond))
      << "the early buffer did not come back";
  EXPECT_TRUE(Has("for pool 1: no layout yet")) << TerminalText();
  host->Memory().Free(early);
  // The channel was left set up: it is configured, lent to and streams.
  ASSERT_TRUE(s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(500 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  auto const& n = s.Counts().at(0);
  EXPECT_GE(n.frames, 5u);
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
  EXPECT_EQ(s.UnknownDescriptors(), 1u);  // only the early buffer
}

}  // namespace
