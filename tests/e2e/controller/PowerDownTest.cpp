// Power-down through the host driver model: the firmware boots from its reset
// path, the host sends CISP_CMD_POWER_DOWN on "IO", and the firmware never
// answers it: the environment shuts the core down, marks mailbox register 0
// with the ready code and the board runs no more firmware.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <board/sim.h>
#include <rtxc/sim.h>

#include "board_devices.h"
#include "board_tickless.h"
#include "controller/target/eCIspCmdID.h"
#include "host_driver.h"
#include "lumo/CDbgBase.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/lumoMain.h"

extern "C" void lumo_reset(void);

namespace {

int (*volatile const kFirmwareMain)(void) = LUMO_MAIN;

void Reset() {
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  lumo_reset();
}

class PowerDown : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kFirmwareMain, nullptr);
    board::CoreBoot(Reset);
    host = std::make_unique<host::HostDriver>();
    // The host has seen the end of the handshake (it polls the registers).
    ASSERT_TRUE(board::RunUntil([this] { return Has("[ISP] CTRL READY") && host->Running(); },
                                board::Now() + board::kSecond))
        << host->TerminalText();
  }
  void TearDown() override {
    host.reset();
    board::Shutdown();
  }
  bool Has(std::string const& text) const { return host->TerminalText().find(text) != std::string::npos; }

  // Sends a command of `length` bytes (id, then u32 words from 8); true when
  // it was answered within 100 ms.
  bool Send(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}) {
    std::vector<uint8_t> cmd(length, 0);
    cmd[4] = (uint8_t)id;
    cmd[5] = (uint8_t)(id >> 8);
    for (size_t i = 0; i < words.size() && 8 + 4 * i + 4 <= cmd.size(); ++i)
      std::memcpy(cmd.data() + 8 + 4 * i, &words[i], 4);
    size_t before = host->ioAnswers.size();
    EXPECT_NE(host->SendCommand(cmd.data(), length, length), 0u);
    board::RunUntil([&] { return host->ioAnswers.size() > before; }, board::Now() + 100 * board::kMillisecond);
    return host->ioAnswers.size() > before;
  }

  static void Registers(uint32_t out[8]) {
    for (unsigned i = 0; i < 8; ++i) out[i] = board::Mailbox().HostReadMailbox(i);
  }

  std::unique_ptr<host::HostDriver> host;
};

TEST_F(PowerDown, TheCoreHaltsWithTheReadyCodeInMailboxZeroAndNoAnswer) {
  ASSERT_TRUE(Send(CISP_CMD_PRINT_ENABLE, 12, {1}));
  CEnvironment* env = CEnvironment::instance;
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->State(), CEnvironment::kStateIdle);
  uint32_t before[8];
  Registers(before);
  ASSERT_NE(before[0], kLumoReadyCode);

  EXPECT_FALSE(Send(CISP_CMD_POWER_DOWN, 8));
  EXPECT_TRUE(Has("[ISP] CMD = 0x10 [CISP_CMD_POWER_DOWN]")) << host->TerminalText();
  EXPECT_EQ(env->State(), CEnvironment::kStateShutDown);
  EXPECT_TRUE(board::CoreHalted());
  uint32_t after[8];
  Registers(after);
  EXPECT_EQ(after[0], kLumoReadyCode);
  for (unsigned i = 1; i < 8; ++i) EXPECT_EQ(after[i], before[i]) << "mailbox register " << i;
  EXPECT_EQ(env->isrManager, nullptr);  // every line masked, the manager gone

  // The board is not frozen: it idles, and runs no more firmware.
  size_t lines = host->Terminal().size();
  EXPECT_EQ(board::RunFor(board::kSecond), board::RunResult::kIdle);
  EXPECT_FALSE(Send(CISP_CMD_CONFIG_GET, 28));
  EXPECT_TRUE(host->Debug(3).empty());
  EXPECT_EQ(host->Terminal().size(), lines);
  EXPECT_TRUE(board::CoreHalted());
}

}  // namespace
