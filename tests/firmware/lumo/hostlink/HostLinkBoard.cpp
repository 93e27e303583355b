#include "HostLinkBoard.h"

#include <rtxc/sim.h>

#include "board_devices.h"
#include "board_tickless.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoMain.h"

board::Time gBringUpDone;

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
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  CPlatformEnvironment::Create(20, nullptr, false, false, false);
  gBringUpDone = board::Now();
  if (gBody) gBody();
  lumoIdle();
}
}  // namespace

void HostLinkBoard::TearDown() {
  host.reset();
  board::Shutdown();
}

void HostLinkBoard::Boot(host::Config config, std::function<void()> body) {
  gBody = std::move(body);
  gBringUpDone = 0;
  board::CoreBoot(Entry);
  host = std::make_unique<host::HostDriver>(std::move(config));
  if (prepareHost) prepareHost(*host);
}

bool HostLinkBoard::RunUntil(std::function<bool()> condition, board::Time limit) {
  return board::RunUntil(condition, board::Now() + limit);
}

void HostLinkBoard::BootToReady(host::Config config) {
  Boot(std::move(config));
  ASSERT_TRUE(RunUntil([&] {
    return host->Running() && host->TerminalText().find("mmu logger : ") != std::string::npos;
  })) << "phase " << int(host->phase()) << " " << host->Failure() << "\n" << host->TerminalText();
}

void HostLinkBoard::RunInTask(std::function<void()> body, host::Config config, board::Time limit) {
  gTaskBody = std::move(body);
  gTaskDone = false;
  Boot(std::move(config), [] { CTaskPool::instance->Spawn("TEST", 50, 4096, TaskEntry, nullptr, true); });
  ASSERT_TRUE(RunUntil([] { return gTaskDone; }, limit)) << host->TerminalText();
  // Let the host take what the task left on the rings.
  board::Run({}, board::Now() + board::kMillisecond);
}

void RepeatEvery(board::Time first, board::Time period, std::function<bool()> step) {
  board::ScheduleIn(first, [period, step] {
    if (!step()) RepeatEvery(period, period, step);
  });
}
