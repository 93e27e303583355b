// Host commands through the host driver model: the firmware boots from its
// reset path, the top controller "ISP" powers on and every command the host
// sends on "IO" comes back in its own slot with its status.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>
#include <rtxc/sim.h>

#include "board_devices.h"
#include "board_tickless.h"
#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/eCIspCmdID.h"
#include "host_driver.h"
#include "lumo/CObject.h"
#include "lumo/rtxc/lumoMain.h"

extern "C" void lumo_reset(void);

namespace {

int (*volatile const kFirmwareMain)(void) = LUMO_MAIN;

void Reset() {
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  lumo_reset();
}

struct Answer {
  uint32_t length = 0;
  std::vector<uint8_t> bytes;  // the command buffer as the host reads it back
  uint16_t Status() const { return (uint16_t)(bytes[6] | bytes[7] << 8); }
  uint32_t U32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

class HostCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kFirmwareMain, nullptr);
    board::CoreBoot(Reset);
    host = std::make_unique<host::HostDriver>();
    ASSERT_TRUE(board::RunUntil([this] { return Has("[ISP] CTRL READY"); }, board::Now() + board::kSecond))
        << host->TerminalText();
    isp = static_cast<CDualStreamControllerBase*>(CObject::GetByName("ISP"));
    ASSERT_NE(isp, nullptr);
  }
  void TearDown() override {
    host.reset();
    board::Shutdown();
  }
  bool Has(std::string const& text) const { return host->TerminalText().find(text) != std::string::npos; }

  // Sends a command of `length` bytes (id, then u32 words from 8) and waits
  // for its answer; none when the firmware does not answer within 100 ms.
  std::optional<Answer> Send(uint32_t id, uint32_t length, std::vector<uint32_t> words = {},
                             uint32_t argument = 0) {
    std::vector<uint8_t> cmd(length < 8 ? 8 : length, 0);
    cmd[4] = (uint8_t)id;
    cmd[5] = (uint8_t)(id >> 8);
    for (size_t i = 0; i < words.size() && 8 + 4 * i + 4 <= cmd.size(); ++i)
      std::memcpy(cmd.data() + 8 + 4 * i, &words[i], 4);
    size_t before = host->ioAnswers.size();
    uint32_t at = host->SendCommand(cmd.data(), length, argument == 0 ? length : argument);
    EXPECT_NE(at, 0u);
    board::RunUntil([&] { return host->ioAnswers.size() > before; }, board::Now() + 100 * board::kMillisecond);
    if (host->ioAnswers.size() == before) return std::nullopt;
    host::Slot s = host->ioAnswers.back();
    EXPECT_EQ(s.address, at);
    Answer a;
    a.length = s.length;
    uint8_t const* p = reinterpret_cast<uint8_t const*>((uintptr_t)s.address);
    a.bytes.assign(p, p + (length < 8 ? 8 : length));
    return a;
  }

  std::unique_ptr<host::HostDriver> host;
  CDualStreamControllerBase* isp = nullptr;
};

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
      {CISP_CMD_STOP, 12, 12, 0},           // powered: changes nothing
      {CISP_CMD_RESET, 8, 8, 0},
      {CISP_CMD_CONFIG_GET, 20, 20, 1},     // shorter than its answer fields
      {CISP_CMD_CH_START, 10, 10, 1},       // no channel word
  };
  for (Case const& c : cases) {
    std::optional<Answer> a = Send(c.id, c.length);
    ASSERT_TRUE(a.has_value()) << std::hex << c.id;
    EXPECT_EQ(a->length, c.answer) << std::hex << c.id;
    EXPECT_EQ(a->Status(), c.status) << std::hex << c.id;
  }
  std::optional<Answer> config = Send(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->U32(12), 4u);
  EXPECT_EQ(config->U32(16), 8u);
  EXPECT_EQ(config->U32(24), 1u);
  std::optional<Answer> spmi = Send(CISP_CMD_SPMI_WRITE, 28);
  ASSERT_TRUE(spmi);
  EXPECT_EQ(spmi->U32(24), 1u);
}

TEST_F(HostCommand, NeverAnsweredCommandsLeaveTheChannelServing) {
  EXPECT_FALSE(Send(0x300a, 8).has_value());
  EXPECT_FALSE(Send(CISP_CMD_CH_MC_SNC_ISP_INFO_SET, 8).has_value());
  // The next command is answered in the slot after the unanswered ones.
  std::optional<Answer> a = Send(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
}

TEST_F(HostCommand, ChannelCommandsBeforeStartAreInvalidAtThisTime) {
  for (uint32_t id : {(uint32_t)CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 0x7fffu, (uint32_t)CISP_CMD_CH_SENSOR_NVM_GET}) {
    std::optional<Answer> a = Send(id, 16, {0});
    ASSERT_TRUE(a) << std::hex << id;
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_INVALID_NOW) << std::hex << id;
  }
  board::RunFor(10 * board::kMillisecond);
  // A terminal entry holds 128 bytes: the line is cut there.
  EXPECT_TRUE(Has("[ISP] CH = 0x0 CMD = 0x7fff [UNKNOWN ID]: INVALID AT THIS TI")) << host->TerminalText();
  // Channel 9 does not exist: refused, not left waiting.
  std::optional<Answer> none = Send(CISP_CMD_CH_BUFFER_RETURN, 16, {9});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Status(), CISP_CMD_STATUS_INVALID_NOW);
}

TEST_F(HostCommand, StartWithoutSensorsFails) {
  std::optional<Answer> a = Send(CISP_CMD_START, 12, {0x11});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);
  EXPECT_EQ(isp->SetupMask(), 0u);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("sensor not available"));
}

TEST_F(HostCommand, PrintEnableGatesTheControllerLines) {
  Send(CISP_CMD_CONFIG_GET, 28);
  EXPECT_FALSE(Has("[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  std::optional<Answer> on = Send(CISP_CMD_PRINT_ENABLE, 12, {1});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->U32(8), 0u);
  Send(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  std::optional<Answer> off = Send(CISP_CMD_PRINT_ENABLE, 12, {0});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->U32(8), 1u);
}

}  // namespace
