// Start-up: from `main` to the task "MAIN".
#include "lumo/rtxc/lumoMain.h"

#include <board/board.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "controller/target/CDualStreamController.h"
#include "lumo/CFSM.h"
#include "lumo/CGPIOManager.h"
#include "lumo/CIPSynchro.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoKernel.h"

RTXC_SYSGEN const kLumoPlatformKernelCounts = {
    RTXC_DEFAULT_QUEUES,  RTXC_DEFAULT_MAILBOXES, RTXC_DEFAULT_RESOURCES, RTXC_DEFAULT_SEMAPHORES,
    RTXC_DEFAULT_SIGNALS, RTXC_DEFAULT_TIMERS,    RTXC_DEFAULT_TASKS,
};

namespace {

void ResourceLock(void* handle) { KS_lockw((RESOURCE)(uintptr_t)handle); }
void ResourceUnlock(void* handle) { KS_unlock((RESOURCE)(uintptr_t)handle); }

// Read by "MAIN" at its start, so it lives in static storage.
sLumoMainArgs gMainArgs;

// The core of the bring-up without the platform environment, in its order
// (the environment runs the same kernel-and-pools step at its place among the
// others; tests of the core use this list on a board without a host).
sLumoBringUpStep const kSteps[] = {
    {"logger", lumoBringUpLogger},
    {"kernel and pools", lumoBringUpKernelAndPools},
};

#if !LUMO_TARGET
// On the device the reset code clears the zero-initialised data before
// `main`. The host build has no such section: a cold start in the same
// process forgets here the framework state of the run before.
void ZeroInitState() {
  lumoFirstCheckRearm();
  CObject::infoOutputterDefault = nullptr;
  CRoot::instance = nullptr;
  CLogger::instance = nullptr;
  CQueuePool::instance = nullptr;
  CMailboxPool::instance = nullptr;
  CResourcePool::instance = nullptr;
  CSemaphorePool::instance = nullptr;
  CSignalPool::instance = nullptr;
  CTimerPool::instance = nullptr;
  CTaskPool::instance = nullptr;
  CTimeProfiler::instance = nullptr;
  CEnvironment::instance = nullptr;
  CGPIOManager::instance = nullptr;
  CISRManager::instance = nullptr;
  CIPIManager::instance = nullptr;
  CIPSynchro::instance = nullptr;
  CSharedMemory::instance = nullptr;
  CMMU::instance = nullptr;
  CFSM::instance = nullptr;
  CConfigDrv::instance = nullptr;
}
#endif

}  // namespace

int lumoBringUpLogger(CObject*) {
  if (CLogger::instance == nullptr && new CLogger(lumo_vprintf, lumo_vsnprintf) == nullptr) return -1;
  CObject::infoOutputterDefault = CLogger::Print;
  return 0;
}

int lumoBringUpKernelAndPools(CObject* owner) { return lumoBringUpKernelAndPools(owner, kLumoPlatformKernelCounts); }

int lumoBringUpKernelAndPools(CObject* owner, RTXC_SYSGEN const& counts) {
  if (!rtxc_kernel_running() && rtxc_kernel_create(&counts) != RC_GOOD) return -1;
  if (new CQueuePool("QueuePool", owner, (unsigned long)counts.queues) == nullptr) return -1;
  if (new CMailboxPool("MailboxPool", owner, (unsigned long)counts.mailboxes) == nullptr) return -1;
  if (new CResourcePool("ResourcePool", owner, (unsigned long)counts.resources) == nullptr) return -1;
  // From here the heap and the object tree are shared between tasks.
  RESOURCE heapLock = CResourcePool::instance->ObjectAcquire();
  RESOURCE treeLock = CResourcePool::instance->ObjectAcquire();
  if (heapLock == 0 || treeLock == 0) return -1;
  KS_defres(heapLock, 1);
  KS_defres(treeLock, 1);
  BSP_heap_multitasking(ResourceLock, ResourceUnlock, (void*)(uintptr_t)heapLock);
  CObjectTree::Initialize(ResourceLock, ResourceUnlock, (void*)(uintptr_t)treeLock);
  if (new CSemaphorePool("SemaphorePool", owner, (unsigned long)counts.semaphores) == nullptr) return -1;
  if (new CSignalPool("SignalPool", owner, (unsigned long)counts.signals) == nullptr) return -1;
  if (new CTimerPool("TimerPool", owner, (unsigned long)counts.timers) == nullptr) return -1;
  CTaskPool* tasks = new CTaskPool("TaskPool", owner, (int)counts.tasks);
  if (tasks == nullptr || CTaskPool::instance != tasks) return -1;
  return 0;
}

sLumoBringUpStep const* lumoBringUpSteps(int* count) {
  if (count != nullptr) *count = (int)(sizeof(kSteps) / sizeof(kSteps[0]));
  return kSteps;
}

int lumoBringUp(CObject* owner) {
  int n = 0;
  sLumoBringUpStep const* steps = lumoBringUpSteps(&n);
  for (int i = 0; i < n; ++i)
    if (steps[i].run(owner) != 0) return i + 1;
  return 0;
}

void lumoIdle(void) {
  for (;;) board_wait_for_interrupt();
}

extern "C" {

// Entry of the task "MAIN": creates the top controller "ISP" on the four
// host channels it serves, then ends its own task.
void target_task(void) {
  sLumoMainArgs args = *static_cast<sLumoMainArgs*>(KS_inqtask_arg(0));
  CEnvironment* env = CEnvironment::instance;
  char const* const names[4] = {"IO", "IO_T2H", "BUF_H2T", "BUF_T2H"};
  CChannelManager* managers[4] = {};
  int indexes[4] = {};
  for (int i = 0; i < 4; ++i) {
    managers[i] = env != nullptr ? env->ChannelManagerGet(names[i]) : nullptr;
    indexes[i] = env != nullptr ? env->ChannelIndexGet(names[i]) : 0;
  }
  new CDualStreamController("ISP", CRoot::Instance(), 56, managers[0], (unsigned long)indexes[0], managers[1],
                            (unsigned long)indexes[1], managers[2], (unsigned long)indexes[2], managers[3],
                            (unsigned long)indexes[3], (u16)(args.flag0 | (args.flag1 << 8)), 4, false);
  CTaskPool::instance->Terminate(0);
}

int go_application(void) {
  gMainArgs.flag0 = 0;
  gMainArgs.flag1 = 0;
  if (CTaskPool::instance != nullptr) CTaskPool::instance->Spawn("MAIN", 64, 1024, target_task, &gMainArgs, true);
  return 0;
}

int LUMO_MAIN(void) {
#if !LUMO_TARGET
  ZeroInitState();
#endif
  // Nothing can be reported before the host channels exist: a failed
  // bring-up stops the core.
  CEnvironment* env = CPlatformEnvironment::Create(20, nullptr, false, false, false);
  if (env == nullptr || env->bringUpFailure != 0 || CTaskPool::instance == nullptr) lumoIdle();
  go_application();
  env->Idle();
  lumoIdle();
}

}  // extern "C"
