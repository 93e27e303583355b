// Two fixed pieces of work, measured apart under callgrind (bench/callgrind.sh):
//   "boot"     a cold boot of the firmware against the host driver model, from
//              the core's reset until the terminal shows "[ISP] CTRL READY";
//   "command"  once booted, one host command round trip through the host
//              model: CISP_CMD_CONFIG_GET queued on "IO" with a doorbell, taken
//              and answered by the top controller, the answer taken by the host.
// Each piece is collected alone and dumped under its name; a round trip before
// the measured one warms the path up. Run alone it prints what each piece
// reached, so its test sees it work.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <board/sim.h>
#include <rtxc/sim.h>

#include "board_devices.h"
#include "board_tickless.h"
#include "controller/target/eCIspCmdID.h"
#include "host_driver.h"
#include "lumo/rtxc/lumoMain.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

extern "C" void lumo_reset(void);

namespace {

int (*volatile const kFirmwareMain)(void) = LUMO_MAIN;

void Reset() {
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  lumo_reset();
}

constexpr char kReady[] = "[ISP] CTRL READY";

// One CONFIG_GET round trip; true when the answer came.
bool RoundTrip(host::HostDriver& host) {
  std::vector<uint8_t> cmd(28, 0);
  cmd[4] = CISP_CMD_CONFIG_GET;
  size_t answers = host.ioAnswers.size();
  uint32_t at = host.SendCommand(cmd.data(), 28, 28);
  board::RunUntil([&] { return host.ioAnswers.size() > answers; }, board::Now() + board::kSecond);
  bool answered = host.ioAnswers.size() > answers;
  host.Memory().Free(at);
  host.ioAnswers.clear();
  return answered;
}

}  // namespace

int main() {
  if (kFirmwareMain == nullptr) return 1;

  CALLGRIND_TOGGLE_COLLECT;
  board::CoreBoot(Reset);
  auto host = std::make_unique<host::HostDriver>();
  board::RunUntil([&] { return host->TerminalText().find(kReady) != std::string::npos; },
                  board::Now() + board::kSecond);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("boot");
  bool ready = host->TerminalText().find(kReady) != std::string::npos;
  std::printf("boot: %s at %.3f us of virtual time\n", ready ? "CTRL READY" : "not ready",
              double(board::Now()) / double(board::kMicrosecond));
  if (!ready) return 1;

  bool warm = RoundTrip(*host);
  board::Time start = board::Now();
  CALLGRIND_TOGGLE_COLLECT;
  bool answered = RoundTrip(*host);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("command");
  std::printf("command: CISP_CMD_CONFIG_GET %s in %llu ns of virtual time\n",
              warm && answered ? "answered" : "not answered",
              static_cast<unsigned long long>(board::Now() - start));

  host.reset();
  board::Shutdown();
  return warm && answered ? 0 : 1;
}
