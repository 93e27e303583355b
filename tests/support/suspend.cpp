#include "fwtest/suspend.h"

#include <board/board_devices.h>

#include "controller/target/eCIspCmdID.h"
#include "lumo/CDbgBase.h"

namespace fwtest {

std::optional<Answer> Suspend(Board& b, board::Time limit) {
  std::optional<Answer> a = b.Command(CISP_CMD_SUSPEND, 8);
  if (!a) return std::nullopt;
  if (!b.RunUntil([] { return board::CoreHalted(); }, limit)) return std::nullopt;
  // The answer comes before the suspend's last steps: what the firmware
  // printed before it parked is read once it has.
  if (b.host) b.host->DrainTerminal();
  return a;
}

bool Resume(Board& b, board::Time limit) {
  board::Mailbox().HostWriteMailbox(7, ~kLumoReadyCode);
  board::CoreReset();
  return b.RunUntil([] { return board::Mailbox().HostReadMailbox(7) == kLumoReadyCode; }, limit);
}

}  // namespace fwtest
