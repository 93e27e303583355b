/*
 * Serves host commands, internal commands and extra signals on one task, which sleeps on a single
 * zero-ended list of semaphores. Spawn acquires the semaphores, builds that list and starts
 * TaskWrapper, which registers the endpoints and enters TaskLoop once Spawn has answered. A ring
 * on the command channel leads to CmdProcess, while CmdInternal and the destructor pass a value
 * through internalCommand and wait for internalAckSema. Channel access goes through the table in
 * s_channelOps, which all controllers share.
 */
#include "lumo/CController.h"

#include "lumo/CChannelManager.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoIOProcessor.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

// The host channel layer: channel managers and their ring endpoints.
static void* RealRegister(CChannelManager* manager, u64 index, void (*callback)(void*), void* argument) {
  return manager->RegisterByIndex((int)index, callback, argument);
}
static void RealUnregister(CChannelManager* manager, void* endpoint) {
  manager->Unregister(static_cast<sIOProcessorChannel*>(endpoint));
}
static int RealSend(void* endpoint, u64 address, u32 length, u32 argument) {
  // Command buffers lie in the host window, below 4 GB.
  if (address > 0xFFFFFFFFull) return -1;
  return IOProcessorChannelSend(static_cast<sIOProcessorChannel*>(endpoint), (u32)address, length, argument);
}
static int RealReceive(void* endpoint, u64* address, u32* length, u32* argument) {
  u32 a = 0;
  int rc = IOProcessorChannelReceive(static_cast<sIOProcessorChannel*>(endpoint), &a, length, argument);
  *address = a;
  return rc;
}
static char const* RealName(CChannelManager* manager) { return manager->Name(); }
// Command buffers and answers are host memory: words of u32 fields.
static u32 RealCheck(u64 address, u64 length) { return lumoHostRegionCheck(address, length, 4); }

static const sCControllerChannelOps s_realChannelOps = {RealRegister, RealUnregister, RealSend,
                                                        RealReceive,  RealName,       RealCheck};
// Shared by all controllers and not null after CControllerChannelOpsSet, which puts the real table
// back for null.
static sCControllerChannelOps const* s_channelOps = &s_realChannelOps;

void CControllerChannelOpsSet(sCControllerChannelOps const* ops) {
  s_channelOps = ops != nullptr ? ops : &s_realChannelOps;
}
sCControllerChannelOps const* CControllerChannelOpsGet() { return s_channelOps; }

// Only records the settings; Spawn brings the semaphores and the task. The destructor takes 0 or
// null to mean not acquired.
CController::CController(char const* name, CObject* parent, int priority, bool startGate, CChannelManager* manager,
                         unsigned long index, CChannelManager* managerT2H, unsigned long indexT2H)
    : CObject(name, parent),
      chMan(manager),
      chIndex(index),
      chHandle(nullptr),
      chManT2H(managerT2H),
      chIndexT2H(indexT2H),
      chHandleT2H(nullptr),
      extraCount(0),
      waitListLength(0),
      internalSema(0),
      internalAckSema(0),
      channelSema(0),
      channelT2HSema(0),
      waitList(nullptr),
      internalCommand(0),
      startGate(startGate),
      priority(priority),
      task(0),
      taskSerial(0),
      commandsProcessed(0),
      signalsProcessed(0),
      commandsRefused(0) {}

CController::~CController() {
  // A task that has already ended (the die value as its first internal
  // command) is not asked again: nobody would acknowledge.
  if (task != 0 && CTaskPool::instance != nullptr && CTaskPool::instance->IsAlive(task, taskSerial)) {
    internalCommand = kDieCommand;
    KS_signal(internalSema);
    // The acknowledgement comes before the task has unregistered its channels, whose callbacks
    // still signal channelSema. The loop below therefore waits until the task is gone, and only
    // then do the semaphores go back to the pool.
    KS_wait(internalAckSema);
    while (CTaskPool::instance->IsAlive(task, taskSerial)) KS_delay(0, 1);
  }
  CSemaphorePool* pool = CSemaphorePool::instance;
  if (pool != nullptr && waitList != nullptr) {
    // The extras handed to Spawn belong to the controller from then on: each goes back to the
    // semaphore pool, together with one Return to the signal pool.
    for (u64 i = 0; i < extraCount; ++i) {
      pool->Return(waitList[3 + i]);
      if (CSignalPool::instance != nullptr) CSignalPool::instance->Return();
    }
  }
  if (pool != nullptr) {
    SEMA own[4] = {internalSema, internalAckSema, channelSema, channelT2HSema};
    for (SEMA s : own)
      if (s != 0) pool->Return(s);
  }
  _lumoFree(waitList);
}

char const* CController::CmdStringGet(unsigned int) const { return nullptr; }
int CController::CmdInternalProcessor(unsigned int) { return 0; }
// A handler that returns 0 has its buffer sent back with the length in the last argument. That
// word starts as the room the host offered, so leaving it alone, as here, answers with the whole
// room, and setting it to 0 sends nothing.
int CController::CmdProcessor(void*, unsigned int, unsigned int*) { return 0; }
int CController::SignalProcessor(long) { return 0; }

void CController::Signal(void* semaphore) { KS_signal((SEMA)(uintptr_t)semaphore); }

int CController::Spawn(unsigned long stackSize, unsigned long count, long const* extras, bool fpu) {
  CSemaphorePool* pool = CSemaphorePool::instance;
  if (pool == nullptr || CTaskPool::instance == nullptr || task != 0) return -1;
  internalSema = pool->ObjectAcquire();
  internalAckSema = pool->ObjectAcquire();
  channelSema = pool->ObjectAcquire();
  channelT2HSema = pool->ObjectAcquire();
  if (internalSema == 0 || internalAckSema == 0 || channelSema == 0 || channelT2HSema == 0) return -1;
  extraCount = count;
  // Three own semaphores, the extras and the ending 0: with count = 2 the list has 6 entries, the
  // extras at 3 and 4 and the 0 at 5.
  waitListLength = count + 4;
  waitList = static_cast<SEMA*>(_lumoCalloc(waitListLength, sizeof(SEMA)));
  if (waitList == nullptr) return -1;
  waitList[0] = internalSema;
  waitList[1] = channelSema;
  waitList[2] = channelT2HSema;
  for (unsigned long i = 0; i < count; ++i) waitList[3 + i] = extras[i];
  waitList[3 + count] = 0;
  // A pool semaphore could still carry an old signal, so these are set pending before the task
  // exists; done later, this could wipe out the task's own first signal.
  KS_pendm(waitList);
  KS_pend(internalAckSema);
  task = CTaskPool::instance->Spawn(name, priority, stackSize, TaskWrapper, this, fpu);
  if (task == 0) return -1;
  taskSerial = CTaskPool::instance->SerialGet(task);
  // The task signals once its channels are registered. It then waits for the answer below, so this
  // signal is used up before TaskLoop waits on internalSema and cannot be taken for an internal
  // command.
  KS_wait(internalSema);
  KS_signal(internalAckSema);
  return 0;
}

void CController::TaskWrapper() {
  CController* self = static_cast<CController*>(KS_inqtask_arg(0));
  // Kept for the task's whole life, so that endpoints are unregistered through the same table that
  // registered them, even if CControllerChannelOpsSet is called meanwhile.
  sCControllerChannelOps const* ops = s_channelOps;
  if (ops != nullptr && self->chMan != nullptr)
    self->chHandle = ops->registerByIndex(self->chMan, self->chIndex, Signal, (void*)(uintptr_t)self->channelSema);
  if (ops != nullptr && self->chManT2H != nullptr)
    self->chHandleT2H =
        ops->registerByIndex(self->chManT2H, self->chIndexT2H, Signal, (void*)(uintptr_t)self->channelT2HSema);
  KS_signal(self->internalSema);
  KS_wait(self->internalAckSema);
  self->TaskLoop();
  if (ops != nullptr && self->chHandleT2H != nullptr) ops->unregister(self->chManT2H, self->chHandleT2H);
  if (ops != nullptr && self->chHandle != nullptr) ops->unregister(self->chMan, self->chHandle);
  self->chHandle = self->chHandleT2H = nullptr;
  CTaskPool::instance->Terminate(0);
}

void CController::TaskLoop() {
  // With the gate, the first internal command has to arrive before the channel is served; host
  // commands wait in the channel until then.
  if (startGate) {
    KS_wait(internalSema);
    // Copied before the acknowledgement, after which the next caller may overwrite
    // internalCommand.
    u32 command = internalCommand;
    if (command != kDieCommand) CmdInternalProcessor(command);
    KS_signal(internalAckSema);
    if (command == kDieCommand) return;
  }
  for (;;) {
    SEMA s = KS_waitm(waitList);
    if (s == internalSema) {
      u32 command = internalCommand;
      if (command == kDieCommand) {
        KS_signal(internalAckSema);
        break;
      }
      CmdInternalProcessor(command);
      KS_signal(internalAckSema);
    } else if (s == channelSema) {
      CmdProcess();
    } else {
      SignalProcessor(s);
      ++signalsProcessed;
    }
  }
  // Uses up signals left on the extras, so that they return to the pool pending. Asking for the
  // state first keeps KS_wait from blocking on one that was not signalled.
  for (u64 i = 0; i < extraCount; ++i)
    if (KS_inqsema(waitList[3 + i]) != SEMA_PENDING) KS_wait(waitList[3 + i]);
}

void CController::CmdProcess() {
  sCControllerChannelOps const* ops = s_channelOps;
  if (ops == nullptr || chHandle == nullptr) return;
  u64 address;
  u32 length, argument;
  // Runs until the channel is empty, as one wake of the semaphore can stand for several rings.
  while (ops->receive(chHandle, &address, &length, &argument) == 0) {
    ++commandsProcessed;
    // The buffer holds the command and the room the host offered for the
    // answer; one that is not host memory is handed back untouched, with
    // length 0, so that its slot is answered and the next ones stay paired.
    u64 const behind = length > argument ? length : argument;
    u32 where = ops->bufferCheck != nullptr ? ops->bufferCheck(address, behind) : 0;
    // Nor may the slot lie over a block the firmware took from the host.
    if (where == 0 && lumoHostBlockOwned(address, behind)) where = LUMO_HOST_REGION_FIRMWARE_BLOCK;
    if (where != 0) {
      ++commandsRefused;
      LUMO_ERR("%s: command at %#llx [%u, answer %u] refused: %s\n", name, (unsigned long long)address, length,
               argument, lumoHostRegionString((eLumoHostRegion)where));
      ops->send(chHandle, address, 0, 0);
      continue;
    }
    void* buffer = (void*)(uintptr_t)address;
    if (CMMU::instance != nullptr) CMMU::instance->WireShared(address, length, 0, 295, false);
    // Drops stale cache lines so the handler reads what the host wrote; the write-back below does
    // the reverse before the host is told of the answer.
    InvalidateDataCacheRange(buffer, length);
    unsigned int word = argument;
    // With length = 64 and argument = 256, behind is 256: an answer of 300 is cut to 256, one of
    // 100 goes out as it is. A non-zero return, or a word of 0, sends no answer.
    if (CmdProcessor(buffer, length, &word) == 0 && word != 0) {
      if (word > behind) word = (u32)behind;  // never past the buffer
      WriteBackDataCacheRange(buffer, word);
      ops->send(chHandle, address, word, 0);
    }
    if (CMMU::instance != nullptr) CMMU::instance->UnwireShared(address, length, 0, 314);
  }
}

// Blocks until the task has run the command, so it must come from another task: the controller's
// own would wait for itself. internalCommand holds one value, so callers have to take turns. The 0
// says that the command was processed, not what CmdInternalProcessor returned.
int CController::CmdInternal(unsigned int command) {
  if (task == 0) return -1;
  internalCommand = command;
  KS_signal(internalSema);
  KS_wait(internalAckSema);
  return 0;
}

int CController::Post(void* buffer, unsigned int length) {
  sCControllerChannelOps const* ops = s_channelOps;
  if (ops == nullptr || chHandle == nullptr) return -1;
  WriteBackDataCacheRange(buffer, length);
  return ops->send(chHandle, (u64)(uintptr_t)buffer, length, 0);
}

// Sends on the second channel and sleeps until the host answers. *word goes out as the argument
// and comes back as the answer's length.
int CController::PostCmdSynchronous(void* buffer, unsigned int length, unsigned int* word) {
  sCControllerChannelOps const* ops = s_channelOps;
  if (ops == nullptr || chHandleT2H == nullptr) return -1;
  WriteBackDataCacheRange(buffer, length);
  // Cleared before the send: done after it, a quick answer's signal would be lost and the wait
  // would not end.
  KS_pend(channelT2HSema);
  ops->send(chHandleT2H, (u64)(uintptr_t)buffer, length, *word);
  KS_wait(channelT2HSema);
  u64 address;
  u32 argument;
  int rc = ops->receive(chHandleT2H, &address, word, &argument);
  if (rc == 0 && *word != 0) {
    // The answer comes back in the buffer sent; anything else is not touched.
    u32 const where = ops->bufferCheck != nullptr ? ops->bufferCheck(address, *word) : 0;
    if (address != (u64)(uintptr_t)buffer || where != 0) {
      LUMO_ERR("%s: answer %#llx [%u] to %p dropped: %s\n", name, (unsigned long long)address, *word, buffer,
               where != 0 ? lumoHostRegionString((eLumoHostRegion)where) : "not the buffer sent");
      *word = 0;
      return -1;
    }
    InvalidateDataCacheRange((void*)(uintptr_t)address, *word);
  }
  return rc;
}

int CController::Info() const {
  CObject::Info();
  // Before a successful Spawn only the base part is printed.
  if (task == 0) return 0;
  sCControllerChannelOps const* ops = s_channelOps;
  auto managerName = [ops](CChannelManager* m) -> char const* {
    char const* n = (m != nullptr && ops != nullptr && ops->managerName != nullptr) ? ops->managerName(m) : nullptr;
    return n != nullptr ? n : "NULL";
  };
  infoOutputter("  Thread = %#x, priority = %d\n", (unsigned)task, priority);
  infoOutputter("  chMan = %p, [%s], index = %zu\n", (void*)chMan, managerName(chMan), (size_t)chIndex);
  infoOutputter("  chManT2H = %p, [%s], index = %zu\n", (void*)chManT2H, managerName(chManT2H), (size_t)chIndexT2H);
  infoOutputter("  Semaphores =");
  for (u64 i = 0; i < waitListLength; ++i) infoOutputter(" %#02lx", (long)waitList[i]);
  infoOutputter("\n");
  infoOutputter("  Processed commands = %zu\n", (size_t)commandsProcessed);
  infoOutputter("  Processed signals = %zu\n", (size_t)signalsProcessed);
  return 0;
}
