// The whole start-up through the reset path, as the host driver boots the
// image: the environment, the task "MAIN" and the top controller; then the
// debug agent's view of it, including the state machines.
#include <gtest/gtest.h>

#include <memory>

#include <board/sim.h>

#include "fwtest/board_test.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

class Startup : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootFromReset();
    ASSERT_TRUE(RunToLine("mmu logger : disabled\n"));
    RunFor(50 * board::kMillisecond);  // "MAIN" and the controller
  }
};

TEST_F(Startup, MainCreatesTheControllerAndEnds) {
  std::string tasks = host->DebugText(3);
  for (const char* t : {"TASKTERMINATOR", "VARDOChMan00", "VARDOChMan03", "DEBUG AGENT", "| ISP"})
    EXPECT_NE(tasks.find(t), std::string::npos) << t << "\n" << tasks;
  EXPECT_EQ(tasks.find("| MAIN"), std::string::npos) << tasks;
  EXPECT_EQ(CEnvironment::instance->bringUpFailure, 0);
  std::string text = host->TerminalText();
  EXPECT_LT(text.find("  Restart count : "),
            text.find("ExtraHeapAdd():" + std::to_string(host::kExtraHeapRoom >> 20) +
                      "\npage wiring: disabled\nmmu logger : disabled\n"));
}

TEST_F(Startup, TheDebugAgentReachesTheStateMachines) {
  auto count = host->Debug(14);
  ASSERT_FALSE(count.empty());
  uint32_t n = host::Load32(&count[12]);
  ASSERT_GT(n, 0u);
  auto first = host->Debug(15, [](uint8_t* p) { host::Store32(p + 12, 0); });
  uint32_t fsm = host::Load32(&first[16]);
  ASSERT_NE(fsm, 0u);
  std::string name(reinterpret_cast<const char*>(&first[20]));
  EXPECT_FALSE(name.empty());
  auto byName = host->Debug(16, [&](uint8_t* p) { std::memcpy(p + 12, "no such table", 13); });
  EXPECT_EQ(byName[6], 1);
  auto set = host->Debug(18, [&](uint8_t* p) {
    host::Store32(p + 12, fsm);
    host::Store32(p + 16, 300);
  });
  EXPECT_EQ(set[6], 0);
  auto get = host->Debug(17, [&](uint8_t* p) { host::Store32(p + 12, fsm); });
  EXPECT_EQ(host::Load32(&get[16]), 255u);
  auto log = host->Debug(
      19,
      [&](uint8_t* p) {
        host::Store32(p + 12, fsm);
        host::Store32(p + 16, 1000);
      },
      1024);
  EXPECT_EQ(log[6], 0);
  auto out = host->Debug(15, [&](uint8_t* p) { host::Store32(p + 12, n); });
  EXPECT_EQ(out[6], 1);  // index out of range
  auto notMachine =
      host->Debug(17, [&](uint8_t* p) { host::Store32(p + 12, uint32_t(uintptr_t(CEnvironment::instance))); });
  EXPECT_EQ(notMachine[6], 1);  // an object, but no state machine
}

}  // namespace
