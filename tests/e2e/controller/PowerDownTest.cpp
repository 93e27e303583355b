// Power-down through the host driver model: the firmware boots from its reset
// path, the host sends CISP_CMD_POWER_DOWN on "IO", and the firmware never
// answers it: the environment shuts the core down, marks mailbox register 0
// with the ready code and the board runs no more firmware.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <board/sim.h>

#include <board/board_devices.h>
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "lumo/CDbgBase.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

class PowerDown : public fwtest::BoardTest {
 protected:
  static void Registers(uint32_t out[8]) {
    for (unsigned i = 0; i < 8; ++i) out[i] = board::Mailbox().HostReadMailbox(i);
  }
};

TEST_F(PowerDown, TheCoreHaltsWithTheReadyCodeInMailboxZeroAndNoAnswer) {
  BootToReady();
  // The host has seen the end of the handshake (it polls the registers).
  ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
  ASSERT_TRUE(Command(CISP_CMD_PRINT_ENABLE, 12, {1}));
  CEnvironment* env = CEnvironment::instance;
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->State(), CEnvironment::kStateIdle);
  uint32_t before[8];
  Registers(before);
  ASSERT_NE(before[0], kLumoReadyCode);

  EXPECT_FALSE(Command(CISP_CMD_POWER_DOWN, 8));
  EXPECT_TRUE(Has("[ISP] CMD = 0x10 [CISP_CMD_POWER_DOWN]")) << TerminalText();
  EXPECT_EQ(env->State(), CEnvironment::kStateShutDown);
  EXPECT_TRUE(board::CoreHalted());
  uint32_t after[8];
  Registers(after);
  EXPECT_EQ(after[0], kLumoReadyCode);
  for (unsigned i = 1; i < 8; ++i) EXPECT_EQ(after[i], before[i]) << "mailbox register " << i;
  EXPECT_EQ(env->isrManager, nullptr);  // every line masked, the manager gone

  // The board is not frozen: it idles, and runs no more firmware.
  size_t lines = host->Terminal().size();
  EXPECT_EQ(RunFor(board::kSecond), board::RunResult::kIdle);
  EXPECT_FALSE(Command(CISP_CMD_CONFIG_GET, 28));
  EXPECT_TRUE(Debug(3).empty());
  EXPECT_EQ(host->Terminal().size(), lines);
  EXPECT_TRUE(board::CoreHalted());
}

}  // namespace
