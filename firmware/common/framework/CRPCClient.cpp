/*
 * Carries firmware requests to the host over one channel and waits for the answers. Notifications,
 * trace flushes and properties arrive as commands in CmdProcessor, user requests as data messages
 * in DataProcessor; both build a record in shared memory and pass it to PostCmdSynchronous, which
 * allows one exchange at a time. Trace records collect in two alternating buffers and leave when
 * one fills or the flush timer fires. File calls wrap a user request and read the host's result
 * from a file record inside the call block. Notifications, traces and file calls do nothing useful
 * until enabled is set.
 */
#include "common/framework/CRPCClient.h"

#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CChannelManager.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoIOProcessor.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#define RPC_SOURCE "common/framework/CRPCClient"

CRPCClient* CRPCClient::instance;

// Record fields go through memcpy because a record is a plain byte block, with no alignment or
// type the compiler could rely on.
static void Put32(u8* p, u32 offset, u32 v) { memcpy(p + offset, &v, 4); }
static void Put16(u8* p, u32 offset, u16 v) { memcpy(p + offset, &v, 2); }
static u32 Get32(u8 const* p, u32 offset) {
  u32 v;
  memcpy(&v, p + offset, 4);
  return v;
}

// Callback given to the channel manager; its argument is answerSema, so an arriving answer wakes
// the sender waiting in PostCmdSynchronous.
void CRPCClient::Signal(void* semaphore) { KS_signal((SEMA)(uintptr_t)semaphore); }

CRPCClient::CRPCClient(char const* name, CObject* parent, int priority, CChannelManager* manager, unsigned long index,
                       unsigned long)
    : CFilter(name, parent, priority, 2, 1, 0),
      enabled(0),
      traceMask(0),
      powerState(0xFFFFFFFFu),
      flushPeriod(10),
      manager(manager),
      index(index),
      channel(nullptr),
      answerSema(0),
      requestSema(0),
      flushSema(0),
      flushTimer(nullptr),
      traceLock(0),
      requestLock(0),
      sendLock(0),
      traceBuffers{},
      traceCount{},
      traceIndex(0),
      callBlock(nullptr),
      groupBlock(nullptr),
      pipes{},
      sequence(0) {
  CResourcePool* resources = CResourcePool::instance;
  CSemaphorePool* semaphores = CSemaphorePool::instance;
  RESOURCE* locks[3] = {&requestLock, &traceLock, &sendLock};
  for (RESOURCE* l : locks) {
    *l = resources != nullptr ? resources->ObjectAcquire() : 0;
    if (*l != 0) KS_defres(*l, 1);
  }
  // The call block is the one allocation that halts the firmware when it fails. A missing
  // groupBlock is tolerated: TraceSend then returns -1.
  callBlock = static_cast<u8*>(CSharedMemory::MallocSynchronous(kCallBlockSize, 0x52504343u));
  if (callBlock == nullptr) {
    CLogger::Assert("ASSERT: ", RPC_SOURCE, __LINE__, "%s\n", "NULL != pRpcOrig");
    lumoAssertHalt();
  }
  if (semaphores != nullptr) {
    answerSema = semaphores->ObjectAcquire();
    requestSema = semaphores->ObjectAcquire();
    flushSema = semaphores->ObjectAcquire();
  }
  flushTimer = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
  for (int b = 0; b < 2; ++b) traceBuffers[b] = static_cast<u8*>(_lumoCalloc(kTraceRecords, kTraceRecordSize));
  groupBlock = static_cast<u8*>(CSharedMemory::MallocSynchronous(kGroupRecordSize, 0x4d495343u));
  // Comes after the semaphores are acquired, because the registration hands answerSema to the
  // callback by value.
  if (manager != nullptr) channel = manager->RegisterByIndex((int)index, Signal, (void*)(uintptr_t)answerSema);
  // The answer is always awaited by the sender itself: only the flush
  // semaphore wakes the task.
  long extras[1] = {flushSema};
  Spawn(4096, 1, extras, true);
  Setup();
  Start();
  pipes[0] = new CPipe("CRPCClientPipe", this, 64);
  pipes[1] = new CPipe("CRPCClientPipe", this, 10);
  BindInput(0, pipes[0]);
  BindInput(1, pipes[1]);
  // Published last, so code that finds the client through instance sees one with its pipes bound.
  instance = this;
}

CRPCClient::~CRPCClient() {
  // Teardown runs from the outside in: the instance pointer goes first, then the task, the channel
  // and the timer. The semaphores are returned after these, since a live channel or timer could
  // otherwise signal one that already has a new owner.
  if (instance == this) instance = nullptr;
  Stop();
  if (manager != nullptr && channel != nullptr) manager->Unregister(channel);
  if (flushTimer != nullptr) {
    KS_stop_timer(flushTimer);
    CTimerPool::instance->Return(flushTimer);
  }
  for (int b = 0; b < 2; ++b) _lumoFree(traceBuffers[b]);
  if (groupBlock != nullptr) CSharedMemory::FreeSynchronous(groupBlock);
  if (callBlock != nullptr) CSharedMemory::FreeSynchronous(callBlock);
  CSemaphorePool* semaphores = CSemaphorePool::instance;
  SEMA sems[3] = {answerSema, requestSema, flushSema};
  if (semaphores != nullptr)
    for (SEMA s : sems)
      if (s != 0) semaphores->Return(s);
  CResourcePool* resources = CResourcePool::instance;
  RESOURCE locks[3] = {requestLock, traceLock, sendLock};
  if (resources != nullptr)
    for (RESOURCE l : locks)
      if (l != 0) resources->Return(l);
}

int CRPCClient::Info() const { return CIOObject::Info(); }
int CRPCClient::SendRegisterBankUpdate() { return 0; }

// ---------------------------------------------------------------- sending

int CRPCClient::PostCmdSynchronous(void* record, u32 length, u32* answerLength) {
  if (channel == nullptr) return -1;
  // One channel and one answer semaphore serve all senders, so the lock covers the whole exchange,
  // from write-back to the checked answer.
  if (sendLock != 0) KS_lockw(sendLock);
  // The host reads the record from memory, so cached writes must be out before the send; the
  // invalidate after the answer does the reverse for what the host wrote.
  WriteBackDataCacheRange(record, length);
  // Armed before the send: a signal left from an earlier exchange would otherwise end this wait at
  // once, and arming later could lose a quick answer.
  KS_pend(answerSema);
  u32 argument = answerLength != nullptr ? *answerLength : 0;
  int rc = IOProcessorChannelSend(channel, (u32)(uintptr_t)record, length, argument);
  if (rc == 0) {
    // A timeout is only logged here. Whether the call failed is decided by the receive below and
    // its checks on the address and length.
    if (KS_waitt(answerSema, kAnswerTimeoutTicks) != RC_GOOD)
      LUMO_ERR("%s: no answer from the host to record %#x\n", name, (unsigned)Get32((u8 const*)record, 4) >> 0);
    u32 address = 0, got = 0, arg = 0;
    rc = IOProcessorChannelReceive(channel, &address, &got, &arg);
    if (rc == 0) {
      // The answer comes back in the record sent, within the window; any
      // other is a failed call and nothing behind it is touched.
      eLumoHostRegion const where = got != 0 ? lumoHostRegionCheck(address, got, 4) : LUMO_HOST_REGION_OK;
      if (address != (u32)(uintptr_t)record || where != LUMO_HOST_REGION_OK) {
        LUMO_ERR("%s: answer %#x [%u] dropped: %s\n", name, address, got,
                 where != LUMO_HOST_REGION_OK ? lumoHostRegionString(where) : "not the record sent");
        got = 0;
        rc = -1;
      } else if (got != 0) {
        InvalidateDataCacheRange((void*)(uintptr_t)address, got);
      }
    }
    // In and out parameter: its value on entry travels with the send, and on return it holds the
    // usable answer length, 0 for a dropped answer. A failed send leaves it unchanged.
    if (answerLength != nullptr) *answerLength = got;
  }
  if (sendLock != 0) KS_unlock(sendLock);
  return rc;
}

// A record of `length` bytes in the call block: the header, then words from 8.
int CRPCClient::SimpleRecord(u32 id, u32 length, u32 const* words, unsigned count) {
  if (callBlock == nullptr) return -1;
  // The whole call record is cleared, not just `length` bytes, so nothing from an earlier call
  // remains in it.
  memset(callBlock, 0, kCallRecordSize);
  Put16(callBlock, 4, (u16)id);
  // The caller's length must cover the words: an error notification has three, ending at 8 + 4 * 3
  // = 20, the length it passes.
  for (unsigned i = 0; i < count; ++i) Put32(callBlock, 8 + 4 * i, words[i]);
  u32 answer = length;
  return PostCmdSynchronous(callBlock, length, &answer);
}

// Queues a command for the client's own task and returns without the host's result. Slot 0 carries
// the valid marker that CmdProcessor tests, which leaves room for seven words; further ones are
// cut off. A nonzero result means the message was not queued.
int CRPCClient::PostCommand(int32_t id, u32 const* words, unsigned count, bool valid) {
  lumoMsg m;
  memset(&m, 0, sizeof m);
  u32 args[8] = {};
  args[0] = valid ? 1 : 0;
  for (unsigned i = 0; i < count && i + 1 < 8; ++i) args[i + 1] = words[i];
  memcpy(m.payload, &id, 4);
  memcpy(m.payload + 4, args, sizeof args);
  m.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + sizeof args);
  return pipes[0] != nullptr ? pipes[0]->Post(&m, 0) : -1;
}

int CRPCClient::ErrorNotification(u32 code, u32 value, u32 channelNumber) {
  // While disabled the notification is discarded and reported as 0, so a caller cannot tell this
  // from success; 1 means the queue did not take it.
  if (enabled == 0) return 0;
  u32 w[3] = {channelNumber, code, value};
  if (PostCommand(kCmdErrorNotification, w, 3, true) != 0) {
    LUMO_WRN("%s: Error notification dropped", name);
    return 1;
  }
  return 0;
}

int CRPCClient::ControllerNotification(u32 id, u32 channelNumber) {
  if (enabled == 0) return 0;
  u32 w[2] = {channelNumber, id};
  if (PostCommand(kCmdControllerNotification, w, 2, true) != 0) {
    LUMO_WRN("%s: Controller notification dropped", name);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- traces

void CRPCClient::TracePost2Host(u32 group, u32 traceClass, u32 a, u32 b, u32 c, u32 d) {
  if (enabled == 0) return;
  // Bit n of the mask admits class n, so class 8 needs 0x100. Groups 9 and 6 are also admitted by
  // bits 28 and 6, whatever their class. The test against 64 keeps the shift in range.
  bool take = (traceClass < 64 && ((traceMask >> traceClass) & 1)) || (group == 9 && ((traceMask >> 28) & 1)) ||
              (group == 6 && ((traceMask >> 6) & 1));
  if (!take) return;
  if (flushTimer != nullptr) KS_stop_timer(flushTimer);
  if (traceLock != 0) KS_lockw(traceLock);
  bool switched = false;
  // Remembers the buffer that filled up, since traceIndex flips below and the post after the lock
  // must name the old one. The old buffer accepts records again once TraceSend has reset its
  // count.
  u32 full = traceIndex;
  if (traceCount[traceIndex] >= kTraceRecords) {
    traceIndex ^= 1;
    if (traceCount[traceIndex] >= kTraceRecords) {
      if (traceLock != 0) KS_unlock(traceLock);
      LUMO_ERR("\033[31mBoth ping and pong trace buffer is full!\033[39m");
      return;
    }
    switched = true;
  }
  u8* r = traceBuffers[traceIndex] + kTraceRecordSize * traceCount[traceIndex];
  memset(r, 0, kTraceRecordSize);
  Put16(r, 4, (u16)kRecordTrace);
  // Group in the high byte, class in the low one: group 8, class 8 gives 0x0808.
  Put16(r, 12, (u16)(((group & 0xFF) << 8) | (traceClass & 0xFF)));
  Put32(r, 16, a);
  Put32(r, 20, b);
  Put32(r, 24, c);
  Put32(r, 28, d);
  u64 t = IspTimeCodeGet(), us = SystemTimeUsGet();
  memcpy(r + 32, &t, 8);
  // The last field ends at byte 48, so kTraceRecordSize cannot be smaller than that.
  memcpy(r + 40, &us, 8);
  ++traceCount[traceIndex];
  if (traceLock != 0) KS_unlock(traceLock);
  if (switched) {
    u32 w[1] = {full};
    // Posted after the lock is released; the client's task takes the same lock in TraceSend.
    if (PostCommand(kCmdTracePost, w, 1, true) != 0) LUMO_WRN("%s: KTrace lost", name);
  }
  // Also after a switch: the record that opened the other buffer goes out one
  // flush period later, not only when another record comes.
  if (flushTimer != nullptr) KS_start_timer(flushTimer, rtxc_timer_convert_ms_to_ticks(flushPeriod), 0, flushSema);
}

// Copies one buffer into the group block and sends it. The lock covers only the copy and the count
// reset, so tracing goes on while the host answers; records of a failed send are not kept. An
// empty buffer returns 0 without a send, which makes a repeated flush of the same buffer harmless.
int CRPCClient::TraceSend(u32 i) {
  if (i > 1 || groupBlock == nullptr) return -1;
  if (traceLock != 0) KS_lockw(traceLock);
  u32 count = traceCount[i];
  if (count == 0) {
    if (traceLock != 0) KS_unlock(traceLock);
    return 0;
  }
  Put16(groupBlock, 4, (u16)kRecordTraceGroup);
  Put16(groupBlock, 6, 0);
  Put32(groupBlock, 12, count);
  // The count is at most kTraceRecords, because TracePost2Host switches buffers at that limit; the
  // group block must hold 16 bytes plus that many records.
  memcpy(groupBlock + 16, traceBuffers[i], count * kTraceRecordSize);
  traceCount[i] = 0;
  if (traceLock != 0) KS_unlock(traceLock);
  u32 answer = kGroupRecordSize;
  return PostCmdSynchronous(groupBlock, kGroupRecordSize, &answer);
}

int CRPCClient::Suspend() { return TraceSend(traceIndex); }

int CRPCClient::SignalProcessor(long semaphore) {
  if (semaphore != flushSema) return 0;
  if (flushTimer != nullptr) KS_stop_timer(flushTimer);
  // Flushes the buffer being filled when the timer fired, using the same command as a full buffer.
  // The index is fixed here, not when the command runs.
  u32 w[1] = {traceIndex};
  if (PostCommand(kCmdTracePost, w, 1, true) != 0) LUMO_WRN("%s: KTrace lost", name);
  return 0;
}

// ---------------------------------------------------------------- commands

void CRPCClient::Property(bool write, u32 property, u32* value) {
  switch (property) {
    case kPropertyPowerState:
      if (write) {
        u32 w[2] = {0, *value & 1};
        // The stored state changes only after the exchange succeeds. Until the first success a
        // read returns the initial 0xFFFFFFFF.
        if (SimpleRecord(kRecordPowerControl, 16, w, 2) == 0) powerState = *value & 1;
      } else {
        *value = powerState;
      }
      break;
    case kPropertyTraceMask:
      if (write)
        traceMask = *value;
      else
        *value = (u32)traceMask;
      break;
    case kPropertyTraceFlush:
      if (write) {
        // A period of 30 ms or more is ignored without an error, and the old one stays in force.
        if (*value < 30) flushPeriod = *value;
      } else {
        *value = flushPeriod;
      }
      break;
    default: break;
  }
}

int CRPCClient::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (args == nullptr) return -1;
  u8* a = static_cast<u8*>(args);
  u32 w[6] = {};
  // Loads only words that lie wholly within the arguments; the rest stay 0, so a short command
  // reads as zeros. Word 0 is the marker, and posted parameters start at w[1].
  for (unsigned i = 0; i < 6 && 4 * (i + 1) <= size; ++i) w[i] = Get32(a, 4 * i);
  bool valid = size > 0 && a[0] == 1;
  switch ((int32_t)id) {
    case kCmdPowerControl: {
      if (!valid) return 0;
      // The power state is taken from byte 1, beside the marker, not from the next word.
      u32 state = (size > 1 ? a[1] : 0) & 1;
      u32 words[2] = {0, state};
      if (SimpleRecord(kRecordPowerControl, 16, words, 2) == 0) powerState = state;
      return 0;
    }
    case kCmdErrorNotification: {
      // Tested again because the client may have been disabled while the command sat in the queue.
      if (!valid || enabled == 0) return 0;
      u32 words[3] = {w[1], w[2], w[3]};
      return SimpleRecord(kRecordErrorNotification, 20, words, 3);
    }
    case kCmdPropertyWrite:
      if (size >= 24) Property(true, w[4], &w[5]);
      return 0;
    case kCmdPropertyRead:
      if (size >= 24) {
        Property(false, w[4], &w[5]);
        // The value goes back into the sender's argument bytes at 20, where PropertyRead picks it
        // up. Property commands do not use the valid marker.
        Put32(a, 20, w[5]);
      }
      return 0;
    case kCmdTracePost: return valid ? TraceSend(w[1]) : 0;
    case kCmdMCacheRequest:
    case kCmdMCacheUpdate:
    case kCmdMCacheRelease: return valid ? MCache((int32_t)id, w[1], w[2]) : 0;
    case kCmdControllerNotification: {
      if (!valid || enabled == 0) return 0;
      u32 words[1] = {w[1]};
      // The posted order is channel, then id: w[2] becomes the record id and w[1] its single word.
      return SimpleRecord(w[2], 12, words, 1);
    }
    default: return -1;
  }
}

int CRPCClient::PropertyWrite(u32 property, u32 value) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + 24);
  c.id = kCmdPropertyWrite;
  Put32(c.args, 16, property);
  Put32(c.args, 20, value);
  // The command lives on this stack frame, so the call has to wait until it has been processed.
  return Cmd(&c, -1);
}

int CRPCClient::PropertyRead(u32 property, u32* value) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, sequence++, 4 + 24);
  c.id = kCmdPropertyRead;
  Put32(c.args, 16, property);
  int rc = Cmd(&c, -1);
  // The argument bytes start cleared, so a property the client does not know reads as 0.
  if (value != nullptr) *value = Get32(c.args, 20);
  return rc;
}

// System-cache requests: the host grants a size (and stream ids). The
// per-client records belong to the platform configurator, which keeps none
// in this image, so only the exchange and its warnings happen here.
int CRPCClient::MCache(int32_t command, u32 client, u32 size) {
  if (callBlock == nullptr) return -1;
  if (requestLock != 0) KS_lockw(requestLock);
  u32 id = command == kCmdMCacheRequest ? 0x0e06u : command == kCmdMCacheUpdate ? 0x0e07u : 0x0e08u;
  u32 length = command == kCmdMCacheRequest ? 36u : command == kCmdMCacheUpdate ? 20u : 12u;
  u32 words[2] = {client, size};
  // A release sends just the client, ending at byte 12; the other two add the size at 12 and get
  // the granted size back at 16.
  int rc = SimpleRecord(id, length, words, command == kCmdMCacheRelease ? 1 : 2);
  if (rc == 0 && command != kCmdMCacheRelease) {
    u32 granted = Get32(callBlock, 16);
    bool request = command == kCmdMCacheRequest;
    // A zero or reduced grant is only logged and rc stays 0, so the result alone does not tell the
    // caller that it got less than it asked for.
    if (granted == 0)
      LUMO_ERR(request ? "%s MCache Driver returned size ZERO, MCacheRequest failed!\n"
                       : "%s MCache Driver returned size ZERO, MCacheUpdate failed!\n",
               name);
    else if (granted < size)
      LUMO_WRN(request ? "%s MCache Driver returned size 0x%x less than requested size 0x%x\n"
                       : "%s MCache Driver returned size 0x%x less than updated size 0x%x\n",
               name, granted, size);
  }
  if (requestLock != 0) KS_unlock(requestLock);
  return rc;
}

// ---------------------------------------------------------------- user requests

int CRPCClient::SendUserRequest(_sRPCUserRequestCmd* request) {
  if (request == nullptr || pipes[0] == nullptr) return -1;
  lumoMsg m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, sequence++, sizeof(_sRPCUserRequestCmd));
  memcpy(m.payload, request, sizeof(_sRPCUserRequestCmd));
  if (pipes[0]->Post(&m, -1) != 0) return -1;
  // The worker signals this semaphore when the exchange is over, so a synchronous caller must
  // supply one and arm it before the call. The return value says only that the request was queued
  // and handled, not that the host succeeded.
  if (!request->asynchronous) KS_wait((SEMA)request->semaphore);
  return 0;
}

int CRPCClient::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  if (pin != 0 || size < sizeof(_sRPCUserRequestCmd) || callBlock == nullptr) return 0;
  _sRPCUserRequestCmd request;
  memcpy(&request, data, sizeof request);
  // At most eight arguments of 16 bytes are sent, from 68 up to 196. The second one, for example,
  // has its address at 84, size at 92 and flags at 96; the word at 88 stays 0.
  u32 count = request.argumentCount > 8 ? 8 : request.argumentCount;
  memset(callBlock, 0, kCallRecordSize);
  Put16(callBlock, 4, (u16)kRecordBackChannelRPC);
  Put32(callBlock, 8, 1);
  Put32(callBlock, 12, request.procedure);
  Put32(callBlock, 64, count);
  for (u32 i = 0; i < count; ++i) {
    Put32(callBlock, 68 + 16 * i, request.arguments[i].address);
    Put32(callBlock, 68 + 16 * i + 8, request.arguments[i].size);
    Put32(callBlock, 68 + 16 * i + 12, request.arguments[i].flags);
  }
  u32 answer = kCallRecordSize;
  // Without a usable answer the call failed, whatever the record holds.
  u32 result = PostCmdSynchronous(callBlock, kCallRecordSize, &answer) == 0 ? Get32(callBlock, 24) : 1;
  if (request.asynchronous) {
    // The completion gets the queued copy of the request, not the sender's structure. A
    // synchronous sender gets no result here and has to look in its own record.
    if (request.completion != nullptr) request.completion(reinterpret_cast<_sRPCUserRequestCmd*>(data), result);
  } else {
    KS_signal((SEMA)request.semaphore);
  }
  return 0;
}

// ---------------------------------------------------------------- host files

u32 CRPCClient::FileRequest(u32 procedure, char const* fileName, u32 nameLength, u32 w196, u32 w200, void* buffer,
                            u32 length) {
  // Without the host nothing was read or written: that is a failure (1),
  // not the host's success word.
  if (enabled == 0 || callBlock == nullptr) return 1;
  // The host reaches only the shared window: a buffer elsewhere cannot be
  // read or written by it.
  if (buffer != nullptr) {
    eLumoHostRegion const where = lumoHostRegionCheck((u64)(uintptr_t)buffer, length, 1);
    if (where != LUMO_HOST_REGION_OK) {
      LUMO_ERR("%s: file buffer %p [%u] refused: %s\n", name, buffer, length, lumoHostRegionString(where));
      return 1;
    }
  }
  if (requestLock != 0) KS_lockw(requestLock);
  // The file record shares the call block with the request that describes it. It must start at or
  // beyond kCallRecordSize, because DataProcessor clears that much after the file record has been
  // filled.
  u8* file = callBlock + kFileRecordOffset;
  memset(file, 0, kFileRecordSize);
  // The name field holds 192 bytes; a longer name is cut there.
  u32 n = nameLength > 192 ? 192 : nameLength;
  memcpy(file, fileName, n);
  // A name of 192 bytes fills its field without a terminator, so this length tells where it ends.
  Put32(file, 192, n);
  Put32(file, 196, w196);
  Put32(file, 200, w200);
  // Failed until the host writes its result: a call that is not answered
  // (or answered unusably) is not taken for success.
  Put32(file, 204, 1);
  _sRPCUserRequestCmd request;
  memset(&request, 0, sizeof request);
  // Armed before the request is queued, so a signal from an earlier file call cannot release this
  // one early.
  KS_pend(requestSema);
  request.semaphore = (u64)requestSema;
  request.procedure = procedure;
  // The file record is the first argument; a data buffer, when there is one, is the second.
  request.argumentCount = buffer != nullptr ? 2 : 1;
  request.arguments[0] = {(u32)(uintptr_t)file, kFileRecordSize, 0};
  if (buffer != nullptr) request.arguments[1] = {(u32)(uintptr_t)buffer, length, 0};
  SendUserRequest(&request);
  // Read under the lock, since the next file call clears this record.
  u32 result = Get32(file, 204);
  if (requestLock != 0) KS_unlock(requestLock);
  return result;
}

u32 CRPCClient::FileRead(char const* fileName, u32 nameLength, void* buffer, u32 length, u32 word) {
  // A read puts the caller's word at 196 and the length at 200; FileWrite has the length at 196
  // and its flag at 200.
  return FileRequest(5, fileName, nameLength, word, length, buffer, length);
}

u32 CRPCClient::FileInfo(void* info) {
  if (info == nullptr) return 1;
  u8* record = static_cast<u8*>(info);
  u32 nameLength = Get32(record, 192);
  u32 result = FileRequest(4, reinterpret_cast<char const*>(record), nameLength, 0, 0, nullptr, 0);
  // info is a complete file record, used for both input and output, so it must hold
  // kFileRecordSize bytes. The condition repeats the early return of FileRequest: there the record
  // was not filled, and copying it would hand back an earlier call's data.
  if (enabled != 0 && callBlock != nullptr) memcpy(record, callBlock + kFileRecordOffset, kFileRecordSize);
  return result;
}

u32 CRPCClient::FileWrite(char const* fileName, u32 nameLength, void const* buffer, u32 length, bool flag) {
  // The const is dropped only to share FileRequest, which passes on the buffer's address and does
  // not write through it.
  return FileRequest(6, fileName, nameLength, length, flag ? 1 : 0, const_cast<void*>(buffer), length);
}
