// The firmware's tasks on their own stacks: after start-up and a round of
// host commands, the debug agent's task list as the host reads it shows
// every task's real high-water mark, within its stack and below the "!!" mark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
#include "lumo/rtxc/lumoMain.h"

extern "C" void lumo_reset(void);

namespace {

int (*volatile const kFirmwareMain)(void) = LUMO_MAIN;

void Reset() {
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  lumo_reset();
}

struct Row {
  bool marked = false;
  unsigned size = 0, max = 0;
};

// The rows of the task table: " %2s [%03x] | %p | %3d | 0x%08x | %p %#08x %#08x | %s".
std::map<std::string, Row> ParseTasks(const std::string& text) {
  std::map<std::string, Row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 6 || line[4] != '[') continue;
    size_t bar = line.rfind(" | ");
    size_t prev = line.rfind(" | ", bar - 1);
    if (bar == std::string::npos || prev == std::string::npos) continue;
    Row r;
    r.marked = line.compare(1, 2, "!!") == 0;
    char base[32];
    if (std::sscanf(line.c_str() + prev + 3, "%31s %x %x", base, &r.size, &r.max) != 3) continue;
    rows[line.substr(bar + 3)] = r;
  }
  return rows;
}

TEST(TaskStacks, EveryFirmwareTaskRunsWithinHalfItsStack) {
  ASSERT_NE(kFirmwareMain, nullptr);
  board::CoreBoot(Reset);
  auto host = std::make_unique<host::HostDriver>();
  auto has = [&](const char* t) { return host->TerminalText().find(t) != std::string::npos; };
  ASSERT_TRUE(board::RunUntil([&] { return has("[ISP] CTRL READY") && host->Running(); },
                              board::Now() + board::kSecond))
      << host->TerminalText();
  // Commands that log, answer and reach the camera controller, with printing on.
  struct Cmd { uint32_t id, length, word; } cmds[] = {
      {CISP_CMD_PRINT_ENABLE, 12, 1}, {CISP_CMD_CONFIG_GET, 28, 0}, {CISP_CMD_BUILDINFO, 168, 0},
      {CISP_CMD_CONFIG_GET_EXT, 1056, 0}, {CISP_CMD_CH_INFO_GET, 256, 0}, {CISP_CMD_STOP, 12, 0}};
  for (const Cmd& c : cmds) {
    std::vector<uint8_t> b(c.length, 0);
    b[4] = uint8_t(c.id);
    b[5] = uint8_t(c.id >> 8);
    std::memcpy(&b[8], &c.word, 4);
    size_t before = host->ioAnswers.size();
    ASSERT_NE(host->SendCommand(b.data(), c.length, c.length), 0u);
    board::RunUntil([&] { return host->ioAnswers.size() > before; }, board::Now() + 100 * board::kMillisecond);
  }
  std::string text = host->DebugText(3);
  if (std::getenv("VUNOISP_SHOW_TASKS")) std::fprintf(stderr, "%s", text.c_str());
  auto rows = ParseTasks(text);
  ASSERT_GE(rows.size(), 8u) << text;
  for (const char* name : {"ISP", "RPCDaemon", "DEBUG AGENT", "VARDOChMan01"}) EXPECT_TRUE(rows.count(name)) << name;
  for (auto& [name, r] : rows) {
    SCOPED_TRACE(name);
    EXPECT_GT(r.max, 0u);
    EXPECT_LT(r.max, r.size);
    EXPECT_FALSE(r.marked) << text;
  }
  host.reset();
  board::Shutdown();
}

}  // namespace
