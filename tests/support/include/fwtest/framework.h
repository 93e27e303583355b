// The framework without the platform environment: a bare board (no device
// models, no host) with the framework heap over test memory, the kernel, a
// logger printing into LogText() and the kernel object pools; the test body
// runs as a firmware task. For tests of the framework's objects, pipes, IO
// objects and state machines, and of the top controller with its host channel
// played in process (controller.h).
#pragma once

#include <functional>

#include <board/sim.h>

#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

namespace fwtest {

struct FrameworkStart {
  char const* task = "TEST";  // the task the body runs on
  int priority = 20;
  unsigned long stack = 4096;
  bool stateMachines = false;  // "FSMMan" as well
  // Runs on the start-up context after the pools, before the task is spawned.
  std::function<void()> beforeTask;
};

// Boots, spawns the task running body, and runs the board until the body has
// returned (or the virtual-time limit passes). Returns true when the body
// finished. The board is shut down on return.
bool RunFramework(FrameworkStart const& start, std::function<void()> body, board::Time limit = 120 * board::kSecond);
// The same with a task "TEST" of the given priority.
bool RunFirmware(std::function<void()> body, int priority = 20, board::Time limit = 120 * board::kSecond);

// A firmware task running fn; returns its task number.
long SpawnTask(char const* name, int priority, std::function<void()> fn);

// Kernel ticks since boot.
inline long Ticks() { return (long)KS_inqtime(); }

}  // namespace fwtest
