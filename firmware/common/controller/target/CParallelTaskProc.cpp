/*
 * Runs a submitted function on the filter's own task, with start and end marked in the profiler.
 * Submit packs three pointers into a command and returns; CmdProcessor unpacks and calls them on
 * the worker. Wait sends a second command that does no work, and its completion shows that the job
 * queued before it has ended. Both senders share submitLock and the sequence counter.
 */
#include "common/controller/target/CParallelTaskProc.h"

#include <string.h>

#include "lumo/CTimeProfiler.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

enum : int32_t { kJobRun = 0, kJobWait = 1 };

CParallelTaskProc::CParallelTaskProc(char const* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 1, 0, 0), submitLock(0), sequence(0) {
  memset(&job, 0, sizeof job);
  if (CResourcePool::instance != nullptr) submitLock = CResourcePool::instance->ObjectAcquire();
  if (submitLock != 0) KS_defres(submitLock, 1);
  Spawn(1024, 0, nullptr, true);
}

CParallelTaskProc::~CParallelTaskProc() {
  if (submitLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(submitLock);
}

int CParallelTaskProc::Submit(tParallelTaskJob function, void* context, void* argument) {
  if (submitLock != 0) KS_lockw(submitLock);
  // The record is a member, so it outlives this call; the next Submit clears and refills it.
  memset(&job, 0, sizeof job);
  job.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + 32);
  job.id = kJobRun;
  job.args[0] = 1;
  job.ArgSet(1, (u64)(uintptr_t)function);
  job.ArgSet(2, (u64)(uintptr_t)context);
  job.ArgSet(3, (u64)(uintptr_t)argument);
  int rc = Cmd(&job, 0);
  if (submitLock != 0) KS_unlock(submitLock);
  return rc;
}

int CParallelTaskProc::Wait() {
  if (submitLock != 0) KS_lockw(submitLock);
  sCIOObjectCmd wait;
  memset(&wait, 0, sizeof wait);
  wait.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + 1);
  wait.id = kJobWait;
  wait.args[0] = 1;
  // The lock stays held during this wait, so a Submit from another task blocks until it ends. The
  // result concerns the wait command, not the job.
  int rc = Cmd(&wait, -1);
  if (submitLock != 0) KS_unlock(submitLock);
  return rc;
}

int CParallelTaskProc::CmdProcessor(unsigned long id, unsigned long, unsigned long, void* args) {
  if (id != kJobRun || args == nullptr) return 0;
  u8 const* a = static_cast<u8 const*>(args);
  tParallelTaskJob function;
  void* context;
  void* argument;
  // Bytes 0 to 7 hold the marker slot; the pointers follow in Submit's order at 8, 16 and 24.
  memcpy(&function, a + 8, sizeof function);
  memcpy(&context, a + 16, sizeof context);
  memcpy(&argument, a + 24, sizeof argument);
  if (CTimeProfiler::instance != nullptr) CTimeProfiler::instance->Profiling("PARALLELTASK_JOB_STARTED");
  if (function != nullptr) function(context, argument);
  if (CTimeProfiler::instance != nullptr) CTimeProfiler::instance->Profiling("PARALLELTASK_JOB_DONE");
  return 0;
}
