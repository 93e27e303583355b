// Power-on of the core alone, and of the framework's bring-up without a host.
#include <board/board_devices.h>
#include "fwtest/board.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoStartup.h"

namespace fwtest {
namespace {

std::function<void()> gBody;

void CoreEntry() {
  cinitialize();
  gBody();
  ArmHalt();
}

}  // namespace

void Board::BootCore(std::function<void()> body, board::Time limit) {
  gBody = std::move(body);
  board::CoreBoot(CoreEntry);
  board::RunUntil([] { return board::CoreHalted(); }, limit);
}

void Board::BootCoreEntry(void (*reset)()) { board::CoreBoot(reset); }

}  // namespace fwtest
