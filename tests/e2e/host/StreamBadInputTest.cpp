// A host driver that sends the channel commands out of order, through the
// test-support library's session on the whole firmware: a start before the
// channel is set up and a stop of a channel that is set up but not started
// answer their machine's status and change nothing, a buffer lent before its
// output is configured comes straight back, and the channel then streams as
// if none of it had happened. A second set-up of a set-up channel and buffers
// lent mid-stream to pool indexes no pool has leave the stream as it was.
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
  // Stops the streaming channel and takes it down: at least `minFrames`
  // came without a gap, every lent buffer came back and `unknown` buffers
  // came back that the session never lent.
  static void StopAndCheck(StreamSession& s, uint32_t minFrames, uint64_t unknown) {
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    auto const& n = s.Counts().at(0);
    EXPECT_GE(n.frames, minFrames);
    EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u);
    EXPECT_EQ(s.Outstanding(), 0u);
    EXPECT_EQ(s.UnknownDescriptors(), unknown);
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
  StopAndCheck(s, 5, 1);  // only the early buffer unknown
}

// The whole set-up sent twice on the real flow: the second is answered as
// the first and builds nothing more; the channel streams once.
TEST_F(StreamBadInput, SetUpTwiceThenTheChannelStreamsOnce) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  size_t const before = TerminalText().size();
  ASSERT_TRUE(s.SetUp()) << s.StepsText();
  std::string const second = TerminalText().substr(before);
  EXPECT_EQ(second.find("no memory"), std::string::npos) << second;
  EXPECT_EQ(second.find("ChannelSetup failed"), std::string::npos) << second;
  ASSERT_TRUE(s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  StopAndCheck(s, 5, 0);
  EXPECT_FALSE(board::CoreHalted());
}

// Buffers lent to pool indexes no pool has, while the camera streams: the
// first index past the last channel's, the largest a lending record can
// name, and a pool of a channel that was never set up. Each is refused with
// a logged error and none is kept; the stream goes on without a gap.
TEST_F(StreamBadInput, BuffersForPoolsOutOfRangeWhileStreamingAreRefused) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(100 * board::kMillisecond);
  struct Case {
    char const* what;
    uint32_t pool;
  } const cases[] = {
      {"first index past the pools", 4 * 31},
      {"largest index of a record", 0x0FFFFFFF},
      {"preview pool of channel 3, not set up", 3 * 31 + fwtest::streamcmd::kPreviewSlot},
  };
  for (auto const& c : cases) {
    uint32_t const at = host->Memory().Allocate(640 * 480 * 3 / 2, 0x54455354u);
    ASSERT_NE(at, 0u);
    host::BufferDescriptor d;
    d.planes = 2, d.plane[0] = at, d.plane[1] = at + 640 * 480, d.pool = c.pool, d.tag = 0xBAD0 + c.pool;
    size_t const before = TerminalText().size();
    ASSERT_NE(host->LendRecord({d}), 0u) << c.what;
    s.Stream(20 * board::kMillisecond);
    std::string const log = TerminalText().substr(before);
    EXPECT_NE(log.find("pool index " + std::to_string(c.pool) + ": no such pool"), std::string::npos)
        << c.what << ": " << log;
    host->Memory().Free(at);
  }
  s.Stream(200 * board::kMillisecond);
  StopAndCheck(s, 8, 0);  // none of them came back as if kept
}

}  // namespace
