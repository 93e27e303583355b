// Power-on with the platform environment brought up on the start-up context.
#include <rtxc/sim.h>

#include <board/board_devices.h>
#include <board/board_tickless.h>
#include "fwtest/board.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoMain.h"

namespace fwtest {
namespace {

std::function<void()> gBody;
std::function<void()> gTaskBody;
bool gTaskDone;

void TaskEntry() {
  if (gTaskBody) gTaskBody();
  gTaskDone = true;
  CTaskPool::instance->Terminate(0);
}

void Entry() {
  board_region r = board_heap_region();
  _lumoHeapInit(reinterpret_cast<void*>(static_cast<uintptr_t>(r.base)), r.size);
  // The configuration driver of a board before lived on its heap.
  CConfigDrv::instance = nullptr;
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  CPlatformEnvironment::Create(20, nullptr, false, false, false);
  if (gBody) gBody();
  lumoIdle();
}

}  // namespace

void Board::BootEnvironment(host::Config config, std::function<void()> body) {
  gBody = std::move(body);
  board::CoreBoot(Entry);
  NewHost(std::move(config));
}

bool Board::RunInTask(std::function<void()> body, host::Config config, board::Time limit) {
  gTaskBody = std::move(body);
  gTaskDone = false;
  BootEnvironment(std::move(config), [] { CTaskPool::instance->Spawn("TEST", 50, 4096, TaskEntry, nullptr, true); });
  if (!RunUntil([] { return gTaskDone; }, limit)) {
    Fault("the task \"TEST\" did not finish\n" + TerminalText());
    return false;
  }
  // Let the host take what the task left on the rings.
  RunFor(board::kMillisecond);
  return true;
}

}  // namespace fwtest
