// The firmware-wide and channel state machines through the host: with a
// stand-in flow whose every step succeeds, start, channel start, standby,
// stop and a second start move the machines; each command completes in
// its own slot.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"

namespace {

class StateMachines : public HostCommand {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<SucceedingFlow>;
    fwtest::UseStandInController();
    HostCommand::SetUp();
  }
  uint16_t Status(uint32_t id, uint32_t length, std::vector<uint32_t> words) {
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
};

TEST_F(StateMachines, StartStopAndChannelStatesThroughTheHost) {
  EXPECT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_SETUP);
  EXPECT_EQ(Status(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, {0, 0}), 0);  // the channel reset answers
  // The stand-in flow builds no channel pools for a local raw copy.
  EXPECT_EQ(Status(CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 14, {0, 0}), 0);
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  EXPECT_EQ(Status(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {1, 0}), CISP_CMD_STATUS_INVALID_NOW);  // channel 1 idle
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 1}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STANDBY);
  EXPECT_EQ(Status(CISP_CMD_RESET, 8, {}), CISP_CMD_STATUS_INVALID_NOW);
  // A stop for a channel in standby tears it down without a channel stop:
  // the channel stays in standby, its bit leaves the set-up mask.
  EXPECT_EQ(Status(CISP_CMD_STOP, 12, {0x11}), 0);
  EXPECT_EQ(isp->SetupMask(), 0u);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STANDBY);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  EXPECT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);  // sets up again: first start after a stop
  EXPECT_EQ(isp->SetupMask(), 1u);
}

TEST_F(StateMachines, ChannelLinesFollowPrintEnableAndMarkFailures) {
  EXPECT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(Status(CISP_CMD_CH_KEYPOINT_CONFIG_GET, 20, {0}), 0);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_FALSE(Has("Keypoint Config Get"));
  EXPECT_FALSE(Has("CMD = 0x500c"));
  Command(CISP_CMD_PRINT_ENABLE, 12, {1});
  EXPECT_EQ(Status(CISP_CMD_CH_KEYPOINT_CONFIG_GET, 20, {0}), 0);
  // The channel word's high half is not a channel the processing control has.
  EXPECT_EQ(Status(CISP_CMD_CH_KEYPOINT_CONFIG_GET, 20, {0x10000}), CISP_CMD_STATUS_FAILED);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("CH = 0 CMD = 0x500c [CISP_CMD_CH_KEYPOINT_CONFIG_GET]"));
  EXPECT_TRUE(Has("Keypoint Config Get 0, 0, 0, 0 \n")) << host->TerminalText();
  EXPECT_TRUE(Has("Keypoint Config Get 0, 0, 0, 0 --- FAILED!!!")) << host->TerminalText();
}

}  // namespace
