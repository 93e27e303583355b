#include "lumo/CBufferPoolDynamicManager.h"

#include <string.h>

#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CChannelManager.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {

u32 Ld32(u8 const* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
void St32(u8* p, u32 v) { memcpy(p, &v, 4); }

SEMA SemaTake() { return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0; }
void SemaGive(SEMA s) {
  if (s != 0 && CSemaphorePool::instance) CSemaphorePool::instance->Return(s);
}

u8* DescriptorAt(u8* record, u32 i) { return record + CBufferPoolDynamicManager::kOffDescriptors + 48 * i; }

}  // namespace

// ---- construction ----

CBufferPoolDynamicManager::CBufferPoolDynamicManager(char const* name, CObject* parent, CChannelManager* h2tMan,
                                                     int h2tIdx, CChannelManager* t2hMan, int t2hIdx,
                                                     unsigned long pools_, bool keepsEmpty_)
    : CObject(name, parent),
      attachedPools(0),
      recycleModes(nullptr),
      task(0),
      mailbox(0),
      mailboxSema(0),
      startSema(0),
      h2tSema(0),
      t2hSema(0),
      running(false),
      keepsEmpty(keepsEmpty_),
      h2tManager(h2tMan),
      h2tIndex(h2tIdx),
      h2tChannel(nullptr),
      t2hManager(t2hMan),
      t2hIndex(t2hIdx),
      t2hChannel(nullptr),
      pools(nullptr),
      received(nullptr),
      returned(nullptr),
      recordBlock(nullptr),
      recordHandle(0),
      records(nullptr),
      freeRecords(0),
      freeRecordStorage(nullptr),
      poolCount(pools_),
      recordCount(0),
      h2tMessages(0),
      recordState(nullptr),
      held(nullptr),
      heldCapacity(nullptr),
      tableLock(0),
      rejected(0) {
  memset(refused, 0, sizeof refused);
  waitList[0] = waitList[1] = waitList[2] = waitList[3] = 0;
  if (poolCount) {
    recycleModes = (u32*)_lumoCalloc(poolCount, sizeof(u32));
    pools = (CBufferPoolDynamic**)_lumoCalloc(poolCount, sizeof(CBufferPoolDynamic*));
    received = (u64*)_lumoCalloc(poolCount, sizeof(u64));
    returned = (u64*)_lumoCalloc(poolCount, sizeof(u64));
    held = (u32**)_lumoCalloc(poolCount, sizeof(u32*));
    heldCapacity = (u32*)_lumoCalloc(poolCount, sizeof(u32));
    if (!recycleModes || !pools || !received || !returned || !held || !heldCapacity) {
      LUMO_ERR("%s: no memory for %lu pools\n", name, poolCount);
      poolCount = 0;
    }
  }

  // One record more than the "BUF_T2H" ring has slots.
  recordCount = t2hManager ? (u32)t2hManager->Size(t2hIndex) + 1 : 0;
  if (recordCount) {
    recordBlock = (u8*)CSharedMemory::Malloc((u64)recordCount * kRecordSize, kRecordTag, 0, &recordHandle, 0, LUMO_FILE,
                                             __LINE__);
    if (!recordBlock) LUMO_ERR("%s: no host memory for %u records\n", name, recordCount);
  }
  if (recordCount) {
    records = (u8**)_lumoCalloc(recordCount, sizeof(u8*));
    recordState = (u8*)_lumoCalloc(recordCount, 1);
    freeRecordStorage = (u64*)_lumoCalloc(recordCount, sizeof(u64));
  }
  if (recordCount && CQueuePool::instance) freeRecords = CQueuePool::instance->ObjectAcquire();
  if (freeRecords && freeRecordStorage) KS_defqueue(freeRecords, sizeof(u8*), (int)recordCount, freeRecordStorage, 0);
  if (recordBlock && records && recordState && freeRecords) {
    for (u32 i = 0; i < recordCount; i++) {
      records[i] = recordBlock + (u64)i * kRecordSize;
      KS_enqueue(freeRecords, &records[i]);
    }
  }

  startSema = SemaTake();
  h2tSema = SemaTake();
  t2hSema = SemaTake();
  mailboxSema = SemaTake();
  if (CMailboxPool::instance) mailbox = CMailboxPool::instance->ObjectAcquire();
  if (mailbox && mailboxSema) KS_defmboxsema(mailbox, mailboxSema);
  waitList[0] = h2tSema;
  waitList[1] = t2hSema;
  waitList[2] = mailboxSema;
  waitList[3] = 0;
  if (CResourcePool::instance) {
    tableLock = CResourcePool::instance->ObjectAcquire();
    if (tableLock) KS_defres(tableLock, 1);
  }
}

CBufferPoolDynamicManager::CBufferPoolDynamicManager(char const* name, CObject* parent)
    : CBufferPoolDynamicManager(name, parent, nullptr, 0, nullptr, 0, 0, false) {}

void CBufferPoolDynamicManager::Start(int priority) {
  if (!CTaskPool::instance || !startSema || !h2tSema || !t2hSema || !mailboxSema || !mailbox) {
    LUMO_ERR("%s: no kernel objects for the task\n", name);
    return;
  }
  task = CTaskPool::instance->Spawn(name, priority, kStackSize, &CBufferPoolDynamicManager::Task, this, true);
  if (task == 0) {
    LUMO_ERR("%s: no task\n", name);
    return;
  }
  KS_wait(startSema);
}

CBufferPoolDynamicManager::~CBufferPoolDynamicManager() {
  if (task != 0) {
    u64 const serial = CTaskPool::instance ? CTaskPool::instance->SerialGet(task) : 0;
    Command(kCmdExit, 0, 0);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task, serial)) KS_delay(0, 1);
    task = 0;
  }
  if (mailbox) {
    KS_defmboxsema(mailbox, 0);
    CMailboxPool::instance->Return(mailbox);
  }
  SemaGive(mailboxSema);
  SemaGive(startSema);
  SemaGive(h2tSema);
  SemaGive(t2hSema);
  if (freeRecords && CQueuePool::instance) CQueuePool::instance->Return(freeRecords);
  if (recordBlock) CSharedMemory::Free(recordBlock, recordHandle);
  if (tableLock && CResourcePool::instance) CResourcePool::instance->Return(tableLock);
  for (unsigned long i = 0; held && i < poolCount; i++) _lumoFree(held[i]);
  _lumoFree(held);
  _lumoFree(heldCapacity);
  _lumoFree(freeRecordStorage);
  _lumoFree(recordState);
  _lumoFree(records);
  _lumoFree(returned);
  _lumoFree(received);
  _lumoFree(pools);
  _lumoFree(recycleModes);
}

// ---- the task ----

void CBufferPoolDynamicManager::Signal(void* semaphore) { KS_signal((SEMA)(uintptr_t)semaphore); }

void CBufferPoolDynamicManager::Task() {
  CBufferPoolDynamicManager* self = (CBufferPoolDynamicManager*)KS_inqtask_arg(0);
  if (self->h2tManager)
    self->h2tChannel = self->h2tManager->RegisterByIndex(self->h2tIndex, &Signal, (void*)(uintptr_t)self->h2tSema);
  if (self->t2hManager)
    self->t2hChannel = self->t2hManager->RegisterByIndex(self->t2hIndex, &Signal, (void*)(uintptr_t)self->t2hSema);
  if (!self->h2tChannel || !self->t2hChannel)
    LUMO_ERROR(self->dbgLevel, "%s: buffer channels not registered [%p %p]\n", self->name, (void*)self->h2tChannel,
               (void*)self->t2hChannel);
  self->running = true;
  KS_signal(self->startSema);
  while (self->running) {
    SEMA s = KS_waitm(self->waitList);
    if (s == self->mailboxSema) {
      sInternalCmd* cmd = (sInternalCmd*)KS_receive(self->mailbox, 0);
      if (cmd) {
        self->RunCommand(cmd);
        KS_ack(&cmd->header);
      }
    } else if (s == self->h2tSema) {
      self->DrainH2T();
    } else if (s == self->t2hSema) {
      self->DrainT2H();
    }
  }
  if (self->h2tChannel) self->h2tManager->Unregister(self->h2tChannel);
  if (self->t2hChannel) self->t2hManager->Unregister(self->t2hChannel);
  self->h2tChannel = self->t2hChannel = nullptr;
  CTaskPool::instance->Terminate(0);
}

void CBufferPoolDynamicManager::RunCommand(sInternalCmd* cmd) {
  unsigned long i = (unsigned long)cmd->poolIndex;
  bool inRange = i < poolCount;
  switch (cmd->command) {
    case kCmdExit: running = false; break;
    case kCmdAttach:
      if (!inRange) {
        LUMO_ERR("%s: attach of pool index %lu [%lu pools]\n", name, i, poolCount);
        break;
      }
      if (!pools[i]) attachedPools++;
      pools[i] = (CBufferPoolDynamic*)(uintptr_t)cmd->value;
      ReleaseRefused(i);
      break;
    case kCmdDetach:
      if (inRange && pools[i]) {
        pools[i] = nullptr;
        attachedPools--;
      }
      if (inRange) ReleaseRefused(i);
      break;
    case kCmdRecycle:
      if (inRange) recycleModes[i] = (u32)cmd->value;
      break;
    case kCmdInFlight: cmd->value = inRange ? received[i] - returned[i] : 0; break;
    default: break;
  }
}

u64 CBufferPoolDynamicManager::Command(u32 command, unsigned long poolIndex, u64 value) {
  if (task == 0 || !mailbox) return 0;
  // The manager's own task runs the command directly: it cannot wait for itself.
  if (KS_inqtask() == task) {
    sInternalCmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.command = command;
    cmd.poolIndex = poolIndex;
    cmd.value = value;
    RunCommand(&cmd);
    return cmd.value;
  }
  SEMA ack = SemaTake();
  if (!ack) return 0;
  sInternalCmd cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.command = command;
  cmd.poolIndex = poolIndex;
  cmd.value = value;
  KS_sendw(mailbox, &cmd.header, 1, ack);
  SemaGive(ack);
  return cmd.value;
}

int CBufferPoolDynamicManager::Attach(unsigned long poolIndex, CBufferPoolDynamic* pool) {
  if (poolIndex >= poolCount || task == 0) return -1;
  Lock();
  // The table of held buffers grows to the pool's buffer count.
  u32 want = pool ? (u32)pool->BufferCount() : 0;
  if (want > heldCapacity[poolIndex]) {
    u32* t = (u32*)_lumoCalloc(want, sizeof(u32));
    if (!t) {
      // Without its table the pool could never take a buffer: not attached.
      Unlock();
      LUMO_ERR("%s: no memory for the held-buffer table of pool %lu [%u buffers]\n", name, poolIndex, want);
      return kAttachNoMemory;
    }
    if (held[poolIndex]) memcpy(t, held[poolIndex], heldCapacity[poolIndex] * sizeof(u32));
    _lumoFree(held[poolIndex]);
    held[poolIndex] = t;
    heldCapacity[poolIndex] = want;
  }
  Unlock();
  Command(kCmdAttach, poolIndex, (u64)(uintptr_t)pool);
  return 0;
}

int CBufferPoolDynamicManager::Detach(unsigned long poolIndex) {
  if (poolIndex >= poolCount || task == 0) return -1;
  Command(kCmdDetach, poolIndex, 0);
  return 0;
}

int CBufferPoolDynamicManager::Recycle(unsigned long poolIndex, u32 mode) {
  if (poolIndex >= poolCount || task == 0) return -1;
  Command(kCmdRecycle, poolIndex, mode);
  return 0;
}

u64 CBufferPoolDynamicManager::InFlight(unsigned long poolIndex) {
  if (poolIndex >= poolCount) return 0;
  return Command(kCmdInFlight, poolIndex, 0);
}

void CBufferPoolDynamicManager::Lock() const {
  if (tableLock) KS_lockw(tableLock);
}

void CBufferPoolDynamicManager::Unlock() const {
  if (tableLock) KS_unlock(tableLock);
}

// ---- buffers from the host ----

bool CBufferPoolDynamicManager::HostRegionCheck(char const* what, u32 address, u64 size, u64 alignment) const {
  eLumoHostRegion const where = lumoHostMemoryCheck(address, size, alignment);
  if (where == LUMO_HOST_REGION_OK) return true;
  LUMO_ERR("%s: %s %#x [%llu bytes] refused: %s\n", name, what, address, (unsigned long long)size,
           lumoHostRegionString(where));
  return false;
}

bool CBufferPoolDynamicManager::Held(u32 plane0) const {
  for (unsigned long p = 0; p < poolCount; p++)
    for (u32 k = 0; k < heldCapacity[p]; k++)
      if (held[p][k] == plane0) return true;
  return false;
}

void CBufferPoolDynamicManager::Forget(unsigned long poolIndex, u32 plane0) {
  if (poolIndex >= poolCount || plane0 == 0) return;
  Lock();
  for (u32 k = 0; k < heldCapacity[poolIndex]; k++)
    if (held[poolIndex][k] == plane0) {
      held[poolIndex][k] = 0;
      break;
    }
  Unlock();
}

int CBufferPoolDynamicManager::AddBuffer(unsigned long poolIndex, u64 tag, u32 const address[], u32 planes,
                                         u32 const size[]) {
  if (poolIndex >= poolCount || !pools[poolIndex]) {
    LUMO_ERR("%s: buffer %#x for pool index %lu: no such pool [%lu pools]\n", name, address[0], poolIndex, poolCount);
    rejected++;
    return -1;
  }
  CBufferPoolDynamic* pool = pools[poolIndex];
  if (pool->LinkFed()) {
    // Its buffer objects go to buffers named in host commands: a lend
    // would wait for a spare one and stall the host's whole intake.
    LUMO_ERR("%s: buffer %#x for pool %lu [%s]: linked buffers only\n", name, address[0], poolIndex, pool->Name());
    rejected++;
    return -1;
  }
  unsigned long need = pool->PlaneCount();
  if (need == 0) {
    // No output configured yet: the buffer would be taken with no planes
    // and come back in a descriptor the host cannot tell from an empty one.
    LUMO_ERR("%s: buffer %#x for pool %lu: no layout yet\n", name, address[0], poolIndex);
    rejected++;
    RefusedBack(poolIndex, tag, address, planes);
    return -1;
  }
  if (planes > kPlanesMax || planes < need) {
    LUMO_ERR("%s: buffer %#x for pool %lu [%s]: %u planes, the pool has %lu\n", name, address[0], poolIndex,
             pool->Name(), planes, need);
    rejected++;
    return -1;
  }
  for (unsigned long i = 0; i < need || i == 0; i++)
    if (!HostRegionCheck("plane", address[i], pool->PlaneSize(i), pool->PlaneAlignment(i))) {
      rejected++;
      return -1;
    }
  for (unsigned long i = 0; size != nullptr && i < need; i++) {
    // A size of 0 says nothing (hosts need not fill it in); one that is
    // given and short of the pool's plane would be written past its end.
    u32 const have = size[i] & kPlanePayloadMask;
    if (have == 0 || have >= pool->PlaneSize(i)) continue;
    LUMO_ERR("%s: buffer %#x too small for pool %lu: plane %lu %u < %lu bytes\n", name, address[0], poolIndex, i,
             have, pool->PlaneSize(i));
    rejected++;
    RefuseTooSmall(poolIndex, tag, address, planes);
    return -1;
  }
  Lock();
  int slot = -1;
  bool twice = Held(address[0]);
  for (u32 k = 0; !twice && k < heldCapacity[poolIndex]; k++)
    if (held[poolIndex][k] == 0) {
      slot = (int)k;
      break;
    }
  if (!twice && slot >= 0) held[poolIndex][slot] = address[0];
  Unlock();
  if (twice) {
    LUMO_ERR("%s: buffer %#x lent twice [pool %lu]\n", name, address[0], poolIndex);
    rejected++;
    return -1;
  }
  if (slot < 0) {
    // Adding would wait for ever for a spare buffer object.
    LUMO_ERR("%s: buffer %#x: pool %lu [%s] holds all its %lu buffers\n", name, address[0], poolIndex, pool->Name(),
             pool->BufferCount());
    rejected++;
    return -1;
  }
  void* a[kPlanesMax] = {nullptr, nullptr, nullptr, nullptr};
  for (u32 i = 0; i < planes && i < kPlanesMax; i++) a[i] = (void*)(uintptr_t)address[i];
  pool->Add(tag, a);
  received[poolIndex]++;
  return 0;
}

int CBufferPoolDynamicManager::TakeH2T(void* message, unsigned int size, unsigned int argument) {
  u32 address = (u32)(uintptr_t)message;
  int result = 0;
  if (!(argument & kH2TRecordFlag)) {
    // One buffer: the slot's address is its plane 0, its length the tag.
    u32 plane[1] = {address};
    result = AddBuffer(argument & kH2TPoolMask, (u64)size, plane, 1);
  } else if (!HostRegionCheck("record", address, kRecordSize, 4)) {
    rejected++;
    result = -1;
  } else {
    u8* r = (u8*)message;
    int32_t count = (int32_t)Ld32(r + kOffCount);
    if (count > (int32_t)kHostDescriptorsMax) {
      LUMO_ERR("%s: record %#x with %d descriptors refused [at most %u]\n", name, address, count, kHostDescriptorsMax);
      rejected++;
      result = -1;
      count = 0;
    }
    for (int32_t i = 0; i < count; i++) {
      u8* d = DescriptorAt(r, (u32)i);
      u32 planes = Ld32(d + 32);
      if (planes == 0) continue;
      if (planes > kPlanesMax) {
        LUMO_ERR("%s: record %#x descriptor %d: %u planes [at most %u]\n", name, address, i, planes, kPlanesMax);
        rejected++;
        result = -1;
        continue;
      }
      u32 plane[kPlanesMax], bytes[kPlanesMax];
      for (u32 k = 0; k < kPlanesMax; k++) {
        plane[k] = k < planes ? Ld32(d + 4 * k) : 0;
        bytes[k] = k < planes ? Ld32(d + 16 + 4 * k) : 0;
      }
      u64 tag = (u64)Ld32(d + 40) | ((u64)Ld32(d + 44) << 32);
      if (AddBuffer(Ld32(d + 36), tag, plane, planes, bytes) != 0) result = -1;
    }
  }
  h2tMessages++;
  return result;
}

void CBufferPoolDynamicManager::DrainH2T() {
  u32 address = 0, length = 0, argument = 0;
  while (h2tChannel && IOProcessorChannelReceive(h2tChannel, &address, &length, &argument) == 0) {
    ProcessH2T((void*)(uintptr_t)address, length, argument);
    u32 answer = (argument & kH2TRecordFlag) ? address : 0;
    while (IOProcessorChannelSend(h2tChannel, answer, 0, kH2TAnswer) != 0) KS_delay(0, 1);
  }
}

// ---- records to the host ----

u32 CBufferPoolDynamicManager::RecordsFree() const { return freeRecords ? (u32)KS_inqqueue(freeRecords) : 0; }

int CBufferPoolDynamicManager::RecordIndex(void const* address) const {
  if (!recordBlock || !address) return -1;
  uintptr_t a = (uintptr_t)address, base = (uintptr_t)recordBlock;
  if (a < base || a >= base + (uintptr_t)recordCount * kRecordSize || (a - base) % kRecordSize) return -1;
  return (int)((a - base) / kRecordSize);
}

u8* CBufferPoolDynamicManager::RecordTake() {
  if (!freeRecords || !recordBlock) return nullptr;
  u8* r = nullptr;
  KS_dequeuew(freeRecords, &r);
  int i = RecordIndex(r);
  if (i >= 0) recordState[i] = kRecordInUse;
  return r;
}

void CBufferPoolDynamicManager::RecordGive(u8* record) {
  int i = RecordIndex(record);
  if (i < 0 || recordState[i] == kRecordFree) return;
  recordState[i] = kRecordFree;
  KS_enqueue(freeRecords, &record);
}

void CBufferPoolDynamicManager::RecordSend(u8* record, u32 argument) {
  int i = RecordIndex(record);
  if (i < 0) return;
  recordState[i] = kRecordOnRing;
  while (!t2hChannel || IOProcessorChannelSend(t2hChannel, (u32)(uintptr_t)record, kRecordSize, argument) != 0)
    KS_delay(0, 1);
}

void CBufferPoolDynamicManager::RefusedBack(unsigned long poolIndex, u64 tag, u32 const address[], u32 planes) {
  // Without waiting: the records come free on this task only.
  u8* r = nullptr;
  int const i = freeRecords && recordBlock && KS_dequeue(freeRecords, &r) == 0 ? RecordIndex(r) : -1;
  if (i < 0) {
    LUMO_ERR("%s: refused buffer %#x stays with the firmware: no free record\n", name, address[0]);
    return;
  }
  recordState[i] = kRecordInUse;
  St32(r + kOffType, kRecordReturn);
  St32(r + kOffCount, 1);
  u8* d = DescriptorAt(r, 0);
  u32 const n = planes < kPlanesMax ? planes : kPlanesMax;
  for (u32 i = 0; i < n; i++) {
    St32(d + 4 * i, address[i]);
    St32(d + 16 + 4 * i, 0);
  }
  St32(d + 32, n);
  St32(d + 36, (u32)poolIndex);
  St32(d + 40, (u32)tag);
  St32(d + 44, (u32)(tag >> 32));
  RecordSend(r, kT2HReturnArgument);
}

void CBufferPoolDynamicManager::RefuseTooSmall(unsigned long poolIndex, u64 tag, u32 const address[], u32 planes) {
  sRefused* spare = nullptr;
  for (sRefused& r : refused) {
    if (!r.used) {
      if (spare == nullptr) spare = &r;
      continue;
    }
    if (r.pool != poolIndex || r.address[0] != address[0]) continue;
    if (!r.held) {
      LUMO_ERR("%s: buffer %#x too small again for pool %lu: held\n", name,
               address[0], poolIndex);
      r.held = true;
      r.tag = tag;
    }
    return;
  }
  if (spare != nullptr) {
    memset(spare, 0, sizeof *spare);
    spare->used = true;
    spare->pool = (u32)poolIndex;
    spare->planes = planes < kPlanesMax ? planes : kPlanesMax;
    for (u32 k = 0; k < spare->planes; k++) spare->address[k] = address[k];
    spare->tag = tag;
  }
  RefusedBack(poolIndex, tag, address, planes);
}

void CBufferPoolDynamicManager::ReleaseRefused(unsigned long poolIndex) {
  for (sRefused& r : refused) {
    if (!r.used || r.pool != poolIndex) continue;
    if (r.held) RefusedBack(poolIndex, r.tag, r.address, r.planes);
    r.used = r.held = false;
  }
}

u32 CBufferPoolDynamicManager::RefusedHeld(unsigned long poolIndex) const {
  u32 n = 0;
  for (sRefused const& r : refused) n += r.used && r.held && r.pool == poolIndex;
  return n;
}

void CBufferPoolDynamicManager::DrainT2H() {
  u32 address = 0, length = 0, argument = 0;
  while (t2hChannel && IOProcessorChannelReceive(t2hChannel, &address, &length, &argument) == 0) {
    if (address == 0) continue;
    // Only a record of ours that is on the ring comes back: the firmware
    // writes whole records into what it takes here.
    int i = RecordIndex((void const*)(uintptr_t)address);
    if (i < 0 || recordState[i] != kRecordOnRing) {
      LUMO_ERR("%s: host answered %#x, which is not a record on the ring\n", name, address);
      rejected++;
      continue;
    }
    recordState[i] = kRecordFree;
    u8* r = records[i];
    KS_enqueue(freeRecords, &r);
  }
}

// ---- buffers back to the host ----

bool CBufferPoolDynamicManager::Return(CBufferPool const* pool, unsigned long long tag, unsigned long planes,
                                       void const** address, bool empty) {
  unsigned long index = pool ? pool->PoolIndex() : ~0ul;
  if (index >= poolCount) {
    LUMO_ERR("%s: buffer of pool index %lu given back [%lu pools]\n", name, index, poolCount);
    return false;
  }
  u32 mode = recycleModes[index];
  u32 plane0 = planes && address ? (u32)(uintptr_t)address[0] : 0;
  if (mode == kRecycleAll || (mode == kRecycleEmpty && empty)) {
    void* a[kPlanesMax] = {nullptr, nullptr, nullptr, nullptr};
    for (unsigned long i = 0; i < planes && i < kPlanesMax; i++) a[i] = (void*)address[i];
    ((CBufferPoolDynamic*)pool)->Add(tag, a);
    return true;
  }
  Forget(index, plane0);
  if (mode != kRecycleOff && mode != kRecycleEmpty) return false;
  u8* r = RecordTake();
  if (!r) return false;
  St32(r + kOffType, kRecordReturn);
  St32(r + kOffCount, 1);
  u8* d = DescriptorAt(r, 0);
  unsigned long n = planes < (unsigned long)kPlanesMax ? planes : (unsigned long)kPlanesMax;
  for (unsigned long i = 0; i < n; i++) {
    St32(d + 4 * i, (u32)(uintptr_t)address[i]);
    St32(d + 16 + 4 * i, 0);
  }
  St32(d + 32, (u32)n);
  St32(d + 36, (u32)index);
  St32(d + 40, (u32)tag);
  St32(d + 44, (u32)(tag >> 32));
  RecordSend(r, kT2HReturnArgument);
  returned[index]++;
  return false;
}

int CBufferPoolDynamicManager::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CObject::Info();
  n += out("  Thread = %#x, priority = %d\n", (unsigned)task, task ? (int)KS_inqpriority(task) : 0);
  n += out("  chManH2T = %p, [%s], index = %d\n", (void*)h2tManager, h2tManager ? h2tManager->Name() : "<NONE>",
           h2tIndex);
  n += out("  chManT2H = %p, [%s], index = %d\n", (void*)t2hManager, t2hManager ? t2hManager->Name() : "<NONE>",
           t2hIndex);
  n += out("  Semaphores = %#02x %#02x\n", (unsigned)h2tSema, (unsigned)t2hSema);
  n += out("  Processed commands = %zu\n", (size_t)0);
  n += out("  Buffer messages Received = %zu\n", (size_t)h2tMessages);
  n += out("  Managed buffer pools = %zu\n", (size_t)attachedPools);
  for (unsigned long i = 0; i < poolCount; i++) {
    CBufferPoolDynamic* p = pools[i];
    if (!p) continue;
    n += out("  pool[%zu] = %p [%s] Recycling %s\n", (size_t)i, (void*)p, p->Name(),
             recycleModes[i] != kRecycleOff ? "YES" : "NO");
    n += out("    Buffers received %zu\n", (size_t)received[i]);
    n += out("    Buffers returned %zu [or pending for synchronous exchanges]\n", (size_t)returned[i]);
    n += out("    Buffers in pool %zu\n", (size_t)p->BufferInPoolGet());
  }
  return n;
}

// ---- the concrete manager: frame deliveries ----

CBufferPoolDynamicManagerSynch::CBufferPoolDynamicManagerSynch(char const* name, CObject* parent, int priority,
                                                               CChannelManager* h2tMan, int h2tIdx,
                                                               CChannelManager* t2hMan, int t2hIdx,
                                                               unsigned long pools_, bool keepsEmpty_)
    : CBufferPoolDynamicManager(name, parent, h2tMan, h2tIdx, t2hMan, t2hIdx, pools_, keepsEmpty_),
      callback(nullptr),
      callbackArgument(nullptr),
      lock(0),
      entries(nullptr),
      freeHead(nullptr),
      freeTail(nullptr),
      openHead(nullptr),
      entryCount(pools_ + 1) {
  if (CResourcePool::instance) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock) KS_defres(lock, 1);
  }
  entries = (sSyncEntry*)_lumoCalloc(entryCount, sizeof(sSyncEntry));
  if (!entries) entryCount = 0;
  for (unsigned long i = 0; i < entryCount; i++) {
    entries[i].next = i + 1 < entryCount ? &entries[i + 1] : nullptr;
  }
  freeHead = entryCount ? &entries[0] : nullptr;
  freeTail = entryCount ? &entries[entryCount - 1] : nullptr;
  Start(priority);
}

CBufferPoolDynamicManagerSynch::~CBufferPoolDynamicManagerSynch() {
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  _lumoFree(entries);
}

void CBufferPoolDynamicManagerSynch::InstallCallback(lumoDeliveryCallback fn, void* argument) {
  callback = fn;
  callbackArgument = argument;
}

int CBufferPoolDynamicManagerSynch::ProcessH2T(void* message, unsigned int size, unsigned int argument) {
  return TakeH2T(message, size, argument);
}

u32 CBufferPoolDynamicManagerSynch::OpenDeliveries() const {
  u32 n = 0;
  if (lock) KS_lockw(lock);
  for (sSyncEntry* e = openHead; e; e = e->next) n++;
  if (lock) KS_unlock(lock);
  return n;
}

CBufferPoolDynamicManagerSynch::sSyncEntry* CBufferPoolDynamicManagerSynch::OpenFind(unsigned long count,
                                                                                     CBuffer** buffers) const {
  for (unsigned long i = 0; i < count && buffers; i++) {
    CBuffer* b = buffers[i];
    if (b && b->pool && b->pool->PoolIndex() != ~0ul && CBufferPool::IPCSyncEntry(b))
      return (sSyncEntry*)CBufferPool::IPCSyncEntry(b);
  }
  return nullptr;
}

int CBufferPoolDynamicManagerSynch::GiveAccessToHost(unsigned long pin, unsigned long count, CBuffer** buffers,
                                                     unsigned long privateSize, void* privateData) {
  int result = 0;
  if (lock) KS_lockw(lock);
  // An open delivery named by the first buffer that already belongs to one.
  sSyncEntry* open = OpenFind(count, buffers);
  u8* r = nullptr;
  if (open) {
    r = open->record;
  } else {
    if (lock) KS_unlock(lock);
    r = RecordTake();  // may wait for the host to answer a record
    if (!r) return -1;
    if (lock) KS_lockw(lock);
    St32(r + kOffType, kRecordDelivery);
    St32(r + kOffCount, 0);
  }
  u32 have = Ld32(r + kOffCount);
  u32 pending = 0;
  CBuffer* synced[kDeliveryDescriptorsMax];
  u32 syncedCount = 0;
  for (unsigned long i = 0; i < count && buffers; i++) {
    CBuffer* b = buffers[i];
    bool host = b && b->pool && b->pool->PoolIndex() != ~0ul;
    if (host && CBufferPool::IPCSyncEntry(b)) continue;  // in an open delivery already
    bool named = false;
    for (u32 k = 0; host && k < syncedCount; k++) named = named || synced[k] == b;
    if (named) continue;  // named twice in this hand-over
    if (!host && !keepsEmpty) continue;
    if (have >= kDeliveryDescriptorsMax) {
      LUMO_ERR("%s: delivery [pin = %lu] full: buffer %lu not described\n", name, pin, i);
      result = -1;
      break;
    }
    u8* d = DescriptorAt(r, have);
    memset(d, 0, 48);
    if (host) {
      u32 flag = 0;
      if (b->writeBackPending) {
        b->WriteBack();
        flag = kPlaneWrittenBack;
      }
      u32 planes = (u32)(b->planes < (u64)kPlanesMax ? b->planes : (u64)kPlanesMax);
      for (u32 k = 0; k < planes; k++) {
        St32(d + 4 * k, (u32)(uintptr_t)b->address[k]);
        St32(d + 16 + 4 * k, (b->payload[k] & kPlanePayloadMask) | flag);
      }
      St32(d + 32, planes);
      St32(d + 36, (u32)b->pool->PoolIndex());
      St32(d + 40, (u32)b->tag);
      St32(d + 44, (u32)(b->tag >> 32));
      if (planes && b->address[0]) pending++;
      // Every host buffer of the hand-over is remembered (to describe it
      // once); only those of synced pools get the entry.
      synced[syncedCount++] = b;
    }
    have++;
  }
  St32(r + kOffCount, have);
  if (privateSize > kPrivateMax) {
    LUMO_ERR("%s: delivery [pin = %lu]: %lu private bytes, %u kept\n", name, pin, privateSize, kPrivateMax);
    privateSize = kPrivateMax;
    result = -1;
  }
  St32(r + kOffPrivateLength, (u32)privateSize);
  if (privateSize && privateData) memcpy(r + kOffPrivate, privateData, privateSize);

  sSyncEntry* e = open;
  if (!e) {
    e = freeHead;
    if (!e) {
      if (lock) KS_unlock(lock);
      LUMO_ERR("%s: no free delivery entry [pin = %lu]\n", name, pin);
      RecordGive(r);
      return -1;
    }
    freeHead = e->next;
    if (!freeHead) freeTail = nullptr;
    e->next = openHead;
    openHead = e;
    e->pin = (u32)pin;
    e->pending = 0;
    e->matched = 0;
  }
  e->pending += pending;
  for (u32 k = 0; k < syncedCount; k++)
    if (((CBufferPoolDynamic*)synced[k]->pool)->ToBeSynced()) CBufferPool::IPCSyncEntrySet(synced[k], e);
  e->record = r;
  if (lock) KS_unlock(lock);
  return result;
}

void CBufferPoolDynamicManagerSynch::DeliveryFinish(sSyncEntry* entry) {
  u8* r = entry->record;
  bool taken = callback && callback(callbackArgument, (lumoInterProcMsgBuff const*)(r + 4)) != 0;
  if (taken)
    RecordGive(r);  // the callback took care of it; the record is free again
  else
    RecordSend(r, entry->pin | kT2HDeliveryFlag);
  entry->record = nullptr;
  entry->next = nullptr;
  if (freeTail)
    freeTail->next = entry;
  else
    freeHead = entry;
  freeTail = entry;
}

bool CBufferPoolDynamicManagerSynch::Match(void const* plane0) {
  u32 a = (u32)(uintptr_t)plane0;
  bool found = false;
  if (lock) KS_lockw(lock);
  for (sSyncEntry* e = openHead; e; e = e->next) {
    u8* r = e->record;
    u32 n = Ld32(r + kOffCount);
    for (u32 i = 0; i < n && i < kDeliveryDescriptorsMax; i++) {
      u8* d = DescriptorAt(r, i);
      if ((e->matched & (1u << i)) || Ld32(d + 32) == 0 || Ld32(d) != a) continue;
      e->matched |= 1u << i;
      u32 index = Ld32(d + 36);
      if (index < poolCount) returned[index]++;
      if (e->pending) e->pending--;
      found = true;
      break;
    }
  }
  sSyncEntry** link = &openHead;
  while (*link) {
    sSyncEntry* e = *link;
    if (e->pending == 0) {
      *link = e->next;
      DeliveryFinish(e);
    } else {
      link = &e->next;
    }
  }
  if (lock) KS_unlock(lock);
  return found;
}

bool CBufferPoolDynamicManagerSynch::Return(CBufferPool const* pool, unsigned long long tag, unsigned long planes,
                                            void const** address, bool empty) {
  void const* plane0 = planes && address ? address[0] : nullptr;
  if (plane0 && Match(plane0)) {
    Forget(pool ? pool->PoolIndex() : ~0ul, (u32)(uintptr_t)plane0);
    return false;
  }
  // Never handed over: the buffer counts as unused whatever its payload.
  (void)empty;
  return CBufferPoolDynamicManager::Return(pool, tag, planes, address, true);
}

int CBufferPoolDynamicManagerSynch::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CBufferPoolDynamicManager::Info();
  n += out("  Buffers waiting to be delivered:\n");
  if (lock) KS_lockw(lock);
  if (!openHead) n += out("    NONE\n");
  for (sSyncEntry* e = openHead; e; e = e->next) {
    u8* r = e->record;
    u32 count = Ld32(r + kOffCount);
    n += out("    [%02u] [pin = %u] Buffers %u, to be released %u\n", (unsigned)(e - entries), e->pin, count,
             e->pending);
    for (u32 i = 0; i < count && i < kDeliveryDescriptorsMax; i++) {
      u8* d = DescriptorAt(r, i);
      u32 index = Ld32(d + 36);
      CBufferPoolDynamic* p = index < poolCount ? pools[index] : nullptr;
      n += out("      [%u] pool[%u] %p [%s], tag = %#08lx\n", i, index, (void*)(uintptr_t)Ld32(d),
               p ? p->Name() : "<NONE>", (unsigned long)((u64)Ld32(d + 40) | ((u64)Ld32(d + 44) << 32)));
    }
  }
  if (lock) KS_unlock(lock);
  return n;
}
