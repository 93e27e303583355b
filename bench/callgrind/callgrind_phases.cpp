// Two fixed pieces of work, measured apart under callgrind (bench/callgrind.sh):
//   "boot"     a cold boot of the firmware against the host driver model, from
//              the core's reset until the terminal shows "[ISP] CTRL READY";
//   "command"  once booted, one host command round trip through the host
//              model: CISP_CMD_CONFIG_GET queued on "IO" with a doorbell, taken
//              and answered by the top controller, the answer read back by the
//              host.
// Each piece is collected alone and dumped under its name; a round trip before
// the measured one warms the path up. Run alone it prints what each piece
// reached, so its test sees it work.
#include <cstdio>

#include <board/sim.h>

#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

int main() {
  fwtest::Board b;

  CALLGRIND_TOGGLE_COLLECT;
  b.BootFromReset();
  bool ready = b.RunToReady();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("boot");
  std::printf("boot: %s at %.3f us of virtual time\n", ready ? "CTRL READY" : "not ready",
              double(board::Now()) / double(board::kMicrosecond));
  if (!ready) return 1;

  bool warm = b.Command(CISP_CMD_CONFIG_GET, 28).has_value();
  board::Time start = board::Now();
  CALLGRIND_TOGGLE_COLLECT;
  bool answered = b.Command(CISP_CMD_CONFIG_GET, 28).has_value();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("command");
  std::printf("command: CISP_CMD_CONFIG_GET %s in %llu ns of virtual time\n",
              warm && answered ? "answered" : "not answered", static_cast<unsigned long long>(board::Now() - start));
  return warm && answered ? 0 : 1;
}
