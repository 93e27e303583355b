/*
 * Starts the kernel, the logger and the object pools on the simulated board and runs a test body
 * as a firmware task. RunFramework leaves its arguments in globals, because the boot entry and the
 * task entry take none; Entry then builds the framework and spawns BodyTask, whose gDone flag ends
 * the run. SpawnTask adds further tasks from inside a body.
 */
#include "fwtest/framework.h"

#include <cstdio>
#include <cstdlib>

#include "lumo/CFSM.h"
#include "lumo/lumoFormat.h"

namespace fwtest {
namespace {

FrameworkStart gStart;
std::function<void()> gBody;
bool gDone;

void BodyTask() {
  gBody();
  // Set only after the body has returned, so a body that blocks for good makes the run end at its
  // limit with false.
  gDone = true;
  CTaskPool::instance->Terminate(0);
}

// The heap is 4 MiB times RTXC_STACK_HOST_FACTOR, so a factor of 16 gives 64 MiB. It has to be set
// up before the kernel and the pools, and beforeTask runs once all of them exist.
void Entry() {
  // Every task stack takes RTXC_STACK_BLOCK times its size from this heap,
  // twice as much in the sanitizer build, so the heap grows with it.
  alignas(64) static unsigned char heap[(64u << 20) / 16u * RTXC_STACK_HOST_FACTOR];
  _lumoHeapInit(heap, sizeof heap);
  rtxc_kernel_create(nullptr);
  new CLogger(LogVPrint, lumo_vsnprintf);
  CObject::infoOutputterDefault = CLogger::Print;
  new CQueuePool("QueuePool", nullptr, RTXC_DEFAULT_QUEUES);
  new CMailboxPool("MailboxPool", nullptr, RTXC_DEFAULT_MAILBOXES);
  new CResourcePool("ResourcePool", nullptr, RTXC_DEFAULT_RESOURCES);
  new CSemaphorePool("SemaphorePool", nullptr, RTXC_DEFAULT_SEMAPHORES);
  new CSignalPool("SignalPool", nullptr, RTXC_DEFAULT_SIGNALS);
  new CTimerPool("TimerPool", nullptr, RTXC_DEFAULT_TIMERS);
  new CTaskPool("TaskPool", nullptr, RTXC_DEFAULT_TASKS);
  if (gStart.stateMachines) new CFSM("FSMMan", nullptr);
  if (gStart.beforeTask) gStart.beforeTask();
  CTaskPool::instance->Spawn(gStart.task, gStart.priority, gStart.stack, BodyTask, nullptr, false);
}

}  // namespace

bool RunFramework(FrameworkStart const& start, std::function<void()> body, board::Time limit) {
  gStart = start;
  gBody = std::move(body);
  gDone = false;
  board::Boot(Entry);
  board::RunUntil([] { return gDone; }, limit);
  bool done = gDone;
  board::Shutdown();
  // With CTRL_LOG set in the environment, the captured firmware log goes to stderr, which helps
  // when a run hits its limit.
  if (getenv("CTRL_LOG") != nullptr) fputs(LogText().c_str(), stderr);
  return done;
}

bool RunFirmware(std::function<void()> body, int priority, board::Time limit) {
  FrameworkStart start;
  start.priority = priority;
  return RunFramework(start, std::move(body), limit);
}

// The function travels as a heap copy through the task's argument, so the caller's own may go away
// at once. The new task deletes the copy before Terminate(0) ends it.
long SpawnTask(char const* name, int priority, std::function<void()> fn) {
  struct Start {
    static void Run() {
      auto* f = static_cast<std::function<void()>*>(KS_inqtask_arg(0));
      (*f)();
      delete f;
      CTaskPool::instance->Terminate(0);
    }
  };
  return CTaskPool::instance->Spawn(name, priority, 4096, Start::Run, new std::function<void()>(std::move(fn)), false);
}

}  // namespace fwtest
