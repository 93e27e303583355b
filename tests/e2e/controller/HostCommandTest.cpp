// Host commands through the host driver model: the firmware boots from its
// reset path, the top controller "ISP" powers on and every command the host
// sends on "IO" comes back in its own slot with its status.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/eCIspCmdID.h"

namespace {

TEST_F(HostCommand, PowerOnCreatesTheCameraController) {
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);
  EXPECT_NE(CObject::GetByName("MSC"), nullptr);
  CObject* pools = CObject::GetByName("ISPPoolMan");
  ASSERT_NE(pools, nullptr);
  EXPECT_EQ(pools->Parent(), isp);
  EXPECT_NE(CObject::GetByName("MSCSysConfigurator"), nullptr);
}

// Firmware-wide commands: answer length and status, from a table.
TEST_F(HostCommand, GlobalCommandsAnswerInTheirSlot) {
  struct Case {
    uint32_t id, length, answer;
    uint16_t status;
  } cases[] = {
      {CISP_CMD_CONFIG_GET, 28, 28, 0},
      {CISP_CMD_PRINT_ENABLE, 12, 12, 0},
      {CISP_CMD_BUILDINFO, 168, 168, 0},
      {CISP_CMD_TIMEPROFILE_START, 8, 8, 0},
      {CISP_CMD_TIMEPROFILE_STOP, 8, 8, 0},
      {CISP_CMD_CLOCK_SET, 16, 16, 0},
      {CISP_CMD_HESTLE2_CLOCK_SET, 24, 24, 0},
      {CISP_CMD_GET_BES_PARA, 16, 16, 0},
      {CISP_CMD_PLATFORM_INFO, 48, 48, 0},
      {CISP_CMD_CONFIG_GET_EXT, 1056, 1056, 0},
      {CISP_CMD_POWER_DEVICE_ON, 12, 12, 0},
      {CISP_CMD_STATS_MASTER_SET, 16, 16, 0},
      {CISP_CMD_SPMI_READ, 28, 28, 0},
      {CISP_CMD_STOP, 12, 12, 0},  // powered: changes nothing
      {CISP_CMD_RESET, 8, 8, 0},
      {CISP_CMD_CONFIG_GET, 20, 20, 1},  // shorter than its answer fields
      {CISP_CMD_CH_START, 10, 10, 1},    // no channel word
  };
  for (Case const& c : cases) {
    std::optional<Answer> a = Command(c.id, c.length);
    ASSERT_TRUE(a.has_value()) << std::hex << c.id;
    EXPECT_EQ(a->length, c.answer) << std::hex << c.id;
    EXPECT_EQ(a->Status(), c.status) << std::hex << c.id;
  }
  std::optional<Answer> config = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->U32(12), 4u);
  EXPECT_EQ(config->U32(16), 8u);
  EXPECT_EQ(config->U32(24), 1u);
  std::optional<Answer> spmi = Command(CISP_CMD_SPMI_WRITE, 28);
  ASSERT_TRUE(spmi);
  EXPECT_EQ(spmi->U32(24), 1u);
}

TEST_F(HostCommand, NeverAnsweredCommandsLeaveTheChannelServing) {
  EXPECT_FALSE(Command(0x300a, 8).has_value());
  EXPECT_FALSE(Command(CISP_CMD_CH_MC_SNC_ISP_INFO_SET, 8).has_value());
  // The next command is answered in the slot after the unanswered ones.
  std::optional<Answer> a = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
}

TEST_F(HostCommand, ChannelCommandsBeforeStartAreInvalidAtThisTime) {
  for (uint32_t id :
       {(uint32_t)CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 0x7fffu, 0xffffu, (uint32_t)CISP_CMD_CH_SENSOR_NVM_GET}) {
    std::optional<Answer> a = Command(id, 16, {0});
    ASSERT_TRUE(a) << std::hex << id;
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_INVALID_NOW) << std::hex << id;
  }
  board::RunFor(10 * board::kMillisecond);
  // A terminal entry holds 128 bytes: the line is cut there.
  EXPECT_TRUE(Has("[ISP] CH = 0x0 CMD = 0x7fff [UNKNOWN ID]: INVALID AT THIS TI")) << host->TerminalText();
  // Channel 9 does not exist: refused, not left waiting.
  std::optional<Answer> none = Command(CISP_CMD_CH_BUFFER_RETURN, 16, {9});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Status(), CISP_CMD_STATUS_INVALID_NOW);
}

// Several commands sent before the first is answered come back in order,
// each in its own slot with its own status; a buffer too short for a header
// comes back as it was sent.
TEST_F(HostCommand, CommandsSentTogetherAreAnsweredInOrder) {
  std::vector<uint8_t> config(28, 0), bad(16, 0), shortOne(6, 0xEE);
  config[4] = CISP_CMD_CONFIG_GET;
  bad[4] = CISP_CMD_CH_AE_BIAS_EXPOSURE_SET & 0xFF;
  bad[5] = CISP_CMD_CH_AE_BIAS_EXPOSURE_SET >> 8;
  size_t before = host->ioAnswers.size();
  uint32_t a = host->SendCommand(config.data(), 28, 28);
  uint32_t b = host->SendCommand(bad.data(), 16, 16);
  uint32_t c = host->SendCommand(shortOne.data(), 6, 6);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(
      board::RunUntil([&] { return host->ioAnswers.size() >= before + 3; }, 100 * board::kMillisecond));
  EXPECT_EQ(host->ioAnswers[before].address, a);
  EXPECT_EQ(host->ioAnswers[before + 1].address, b);
  EXPECT_EQ(host->ioAnswers[before + 2].address, c);
  auto status = [](uint32_t at) {
    uint8_t const* p = reinterpret_cast<uint8_t const*>((uintptr_t)at);
    return p[6] | p[7] << 8;
  };
  EXPECT_EQ(status(a), 0);
  EXPECT_EQ(status(b), CISP_CMD_STATUS_INVALID_NOW);
  EXPECT_EQ(host->ioAnswers[before + 2].length, 6u);
  EXPECT_EQ(reinterpret_cast<uint8_t const*>((uintptr_t)c)[5], 0xEE);
}

// Without a sensor the channel is not set up (a warning names it), while
// the controller itself is set up and started as with one.
TEST_F(HostCommand, StartWithoutSensorsSetsNoChannelUp) {
  std::optional<Answer> a = Command(CISP_CMD_START, 12, {0x11});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_DONE);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_IDLE);
  EXPECT_EQ(isp->SetupMask(), 0u);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("sensor not available"));
}

TEST_F(HostCommand, PrintEnableGatesTheControllerLines) {
  Command(CISP_CMD_CONFIG_GET, 28);
  EXPECT_FALSE(Has("[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  std::optional<Answer> on = Command(CISP_CMD_PRINT_ENABLE, 12, {1});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->U32(8), 0u);
  Command(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  std::optional<Answer> off = Command(CISP_CMD_PRINT_ENABLE, 12, {0});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->U32(8), 1u);
}

}  // namespace
