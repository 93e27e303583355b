#include "lumo/CSharedMemory.h"

#include <board/board.h>

#include "lumo/CChannelManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/lumoMMU.h"

CMMU* CMMU::instance;

namespace {
// Host blocks are physical addresses in the uncached view of the shared
// window, on a cache line: the firmware cleans and invalidates them by line.
// A block over one the firmware already holds is the host's mistake.
eLumoHostRegion HostBlock(u64 address, u64 size) { return lumoHostMemoryCheck(address, size, CMMU::cacheLineSize); }
}  // namespace
u64 CMMU::cacheLineSize = 64;
u64 CMMU::wiringPageSize = lumoMMU::kPageSize;
u64 CMMU::wiringPageMask = lumoMMU::kPageSize - 1;
CSharedMemory* CSharedMemory::instance;
int (*const CSharedMemory::encode_handler[2])(u32, u32*, u32) = {&CSharedMemory::EncodeLegacy,
                                                                 &CSharedMemory::Encode5bPacking};

// ---- history of wiring requests ----

void* CMMULogger::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CMMULogger::operator delete(void* p) noexcept { _lumoFree(p); }

CMMULogger::CMMULogger(bool track, u64 page)
    : records(static_cast<sRecord*>(_lumoCalloc(kRecords, sizeof(sRecord)))),
      mask(kMask),
      next(0),
      counts{{0, 0}, {0, 0}},
      pageSize(page),
      tracking(track) {}

CMMULogger::~CMMULogger() { _lumoFree(records); }

void CMMULogger::Record(u32 operation, u64 address, u64 length, u32 line, bool ok) {
  if (records == nullptr) return;
  sRecord& r = records[next & mask];
  r = sRecord{};
  r.operation = operation;
  r.virt = address;
  r.phys = address;
  r.length = length;
  r.line = line;
  ++next;
  counts[operation & 1][ok ? 0 : 1] += 1;
}

int CMMULogger::MmuLog(bool all, lumoPrintFn p) const {
  if (p == nullptr) return 0;
  if (next == 0) return p("  LOG: There no wiring/unwiring operations\n");
  p("  Buffers operations = %zu\n", (size_t)next);
  p("      Wired: successful = %zu, failed = %zu\n", (size_t)counts[0][0], (size_t)counts[0][1]);
  p("    UnWired: successful = %zu, failed = %zu\n", (size_t)counts[1][0], (size_t)counts[1][1]);
  u64 n = next < kRecords ? next : (u64)kRecords;
  if (!all && n > 16) n = 16;
  p("  LOG: Last %zu operations [total = %zu]:\n", (size_t)n, (size_t)next);
  for (u64 i = 0; i < n; ++i) {
    u64 k = next - n + i;
    sRecord const& r = records[k & mask];
    p("  [%4zu] :[%4zu] %10s : vir = %p, phy = %p, len = %#08x [%zu], %d, %d, %d\n", (size_t)i, (size_t)k,
      r.operation == 0 ? "WIRE" : "UNWIRE", (void*)(uintptr_t)r.virt, (void*)(uintptr_t)r.phys, (unsigned)r.length,
      (size_t)r.length, (int)r.line, 0, 0);
  }
  return 0;
}

// ---- MMU manager ----

CMMU::CMMU(char const* name, CObject* parent, bool wiring, bool log)
    : CObject(name, parent), logger(nullptr), pageWiring(wiring), loggerFlag(log), lock(0), dmaCheck(false) {
  instance = this;
  cacheLineSize = _lumoMMUGetCacheLineSize();
  wiringPageSize = _lumoMMUGetPageSize();
  if (wiringPageSize == 0) wiringPageSize = lumoMMU::kPageSize;
  wiringPageMask = wiringPageSize - 1;
  _lumoMMUInit(pageWiring);
}

CMMU::~CMMU() {
  delete logger;
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
  if (instance == this) instance = nullptr;
}

void CMMU::InitLogger() {
  if (logger == nullptr) logger = new CMMULogger(loggerFlag, wiringPageSize);
}

int CMMU::Operation(u32 op, u64 address, u64 size, u32 line) {
  if (size == 0) return 0;
  if (address == 0) return lumoMMU::kWireRejected;
  u64 const end = address + size;
  u64 const imageEnd = board_heap_region().base;
  if (end <= imageEnd || address < 0xE00000ull || address > 0x6FDFFFFFull) return 0;
  if (lock == 0 && CResourcePool::instance != nullptr) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock != 0) KS_defres(lock, 1);
  }
  bool const locked = lock != 0 && rtxc_kernel_running();
  if (locked) KS_lockw(lock);
  if (logger != nullptr) logger->Record(op, address, size, line, true);
  if (locked) KS_unlock(lock);
  return 0;
}

int CMMU::WireShared(u64 address, u64 size, int, u32 line, bool) { return Operation(0, address, size, line); }

int CMMU::UnwireShared(u64 address, u64 size, int, u32 line) { return Operation(1, address, size, line); }

int CMMU::Info() const {
  CObject::Info();
  if (logger != nullptr) logger->MmuLog(true, infoOutputter);
  return 0;
}

// ---- host memory ----

int CSharedMemory::EncodeLegacy(u32 tag, u32* word, u32) {
  if (word == nullptr) return -1;
  *word = tag & 0x7FFFFFFFu;
  return 0;
}

int CSharedMemory::Encode5bPacking(u32 tag, u32* word, u32 mode) {
  if (word == nullptr) return -1;
  u32 packed = 0;
  int shift = 0;
  for (u32 t = tag; t != 0; t >>= 8, shift += 5) {
    char const c = (char)(t & 0xFF);
    u32 code;
    if (c >= 'A' && c <= 'Z')
      code = (u32)(c - 'A' + 1);
    else if (c >= 'a' && c <= 'z')
      code = (u32)(c - 'a' + 1);
    else if (c == '0')
      code = 0;
    else {
      *word = tag;
      return -1;
    }
    packed |= code << shift;
  }
  *word = 0x80000000u | ((mode & 0xFu) << 20) | (packed & 0xFFFFFu);
  return 0;
}

// The lock of the synchronous requests: 1 taken, 0 nothing to take (the
// start-up context, which is no task), -1 busy while the caller cannot wait
// (interrupts masked). A caller that can wait does: the answers come back in
// order, so two requests on the ring at once would take each other's answer.
int CSharedMemory::SynchronousLock() {
  if (lock == 0 || KS_inqtask() == 0) return 0;
  if (KS_lock(lock) == RC_GOOD) return 1;
  if (ArmGetInterruptState() != 0 && KS_lockw(lock) == RC_GOOD) return 1;
  LUMO_ERROR(dbgLevel, "host memory busy: synchronous request refused\n");
  return -1;
}

void CSharedMemory::Signal(void* semaphore) { KS_signal((SEMA)(uintptr_t)semaphore); }

CSharedMemory::CSharedMemory(char const* name, CObject* parent, CChannelManager* chMan, int chIndex)
    : CObject(name, parent),
      mmu(CMMU::instance),
      manager(chMan),
      index(chIndex),
      channel(nullptr),
      sema(0),
      lock(0),
      allocations(0),
      outstanding(0) {
  if (CSemaphorePool::instance != nullptr) sema = CSemaphorePool::instance->ObjectAcquire();
  if (CResourcePool::instance != nullptr) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock != 0) KS_defres(lock, 1);
  }
  if (manager != nullptr) channel = manager->RegisterByIndex(index, &CSharedMemory::Signal, (void*)(uintptr_t)sema);
  if (channel == nullptr) LUMO_ERR("no host memory channel\n");
  instance = this;
}

CSharedMemory::~CSharedMemory() {
  if (manager != nullptr && channel != nullptr) manager->Unregister(channel);
  if (sema != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(sema);
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
  if (instance == this) instance = nullptr;
}

bool CSharedMemory::Exchange(u32 address, u32 length, u32 argument, bool poll, u32* answer, u32* handle) {
  if (channel == nullptr) return false;
  while (KS_inqsema(sema) == SEMA_DONE) KS_wait(sema);  // clear a stale signal
  if (IOProcessorChannelSend(channel, address, length, argument) != 0) {
    LUMO_ERR("host memory request refused by the ring\n");
    return false;
  }
  u32 a = 0, l = 0, g = 0;
  for (;;) {
    if (IOProcessorChannelReceive(channel, &a, &l, &g) == 0) break;
    if (poll)
      board_poll_wait();
    else
      KS_wait(sema);
  }
  if (answer != nullptr) *answer = a;
  if (handle != nullptr) *handle = g;
  return true;
}

void* CSharedMemory::Malloc(u64 size, u32 tag, int, u32* handle, u32 mode, char const*, u32 line) {
  CSharedMemory* self = instance;
  if (self == nullptr) return nullptr;
  u64 const rounded = (size + CMMU::wiringPageMask) & ~CMMU::wiringPageMask;
  if (rounded == 0 || rounded > 0xFFFFFFFFull) return nullptr;
  u32 word = 0;
  if (mode < 2) encode_handler[mode](tag, &word, mode);
  if (self->lock != 0) KS_lockw(self->lock);
  u32 address = 0, h = 0;
  bool const ok = self->Exchange(0, (u32)rounded, word, false, &address, &h);
  // Only blocks inside the shared window are taken; anything else is refused.
  eLumoHostRegion const where = ok && address != 0 ? HostBlock(address, rounded) : LUMO_HOST_REGION_OK;
  if (where != LUMO_HOST_REGION_OK) {
    LUMO_ERROR(self->dbgLevel, "host answered an unusable block %#x [%llu]: %s\n", address, (unsigned long long)rounded,
               lumoHostRegionString(where));
    address = 0;
  }
  // Every block the firmware keeps is recorded, so that the host cannot name
  // it as its own memory; one that cannot be recorded goes back at once.
  if (address != 0 && lumoHostBlockOwn(address, rounded) != 0) {
    LUMO_ERROR(self->dbgLevel, "host block %#x [%llu] given back: %u blocks held already\n", address,
               (unsigned long long)rounded, (unsigned)kLumoHostBlocksMax);
    self->Exchange(address, 0, 0, false, nullptr, nullptr);
    address = 0;
  }
  if (address != 0) {
    self->allocations += 1;
    self->outstanding += 1;
    if (self->mmu != nullptr) self->mmu->WireShared(address, rounded, 2, line, false);
    if (handle != nullptr) *handle = h;
  }
  if (self->lock != 0) KS_unlock(self->lock);
  return (void*)(uintptr_t)address;
}

void CSharedMemory::Free(void* address, u32) {
  CSharedMemory* self = instance;
  if (self == nullptr || address == nullptr) return;
  if (self->lock != 0) KS_lockw(self->lock);
  u64 const a = (u64)(uintptr_t)address;
  if (self->mmu != nullptr) self->mmu->UnwireShared(a, self->mmu->BaseRegionLength(a), 2, __LINE__);
  lumoHostBlockRelease(a);
  if (self->Exchange((u32)a, 0, 0, false, nullptr, nullptr) && self->outstanding > 0) self->outstanding -= 1;
  if (self->lock != 0) KS_unlock(self->lock);
}

void* CSharedMemory::MallocSynchronous(u64 size, u32 tag) {
  CSharedMemory* self = instance;
  if (self == nullptr) return nullptr;
  u64 const rounded = (size + CMMU::wiringPageMask) & ~CMMU::wiringPageMask;
  if (rounded == 0 || rounded > 0xFFFFFFFFull) return nullptr;
  int const locked = self->SynchronousLock();
  if (locked < 0) return nullptr;
  u32 address = 0;
  bool const ok = self->Exchange(0, (u32)rounded, tag, true, &address, nullptr);
  // No logging here: the logger itself asks for its blocks this way.
  if (ok && address != 0 && HostBlock(address, rounded) != LUMO_HOST_REGION_OK) address = 0;
  if (address != 0 && lumoHostBlockOwn(address, rounded) != 0) {
    self->Exchange(address, 0, 0, true, nullptr, nullptr);
    address = 0;
  }
  if (address != 0) {
    self->allocations += 1;
    self->outstanding += 1;
    if (self->mmu != nullptr) self->mmu->WireShared(address, rounded, 2, __LINE__, false);
  }
  if (locked > 0) KS_unlock(self->lock);
  return (void*)(uintptr_t)address;
}

void CSharedMemory::FreeSynchronous(void* address) {
  CSharedMemory* self = instance;
  if (self == nullptr || address == nullptr) return;
  int const locked = self->SynchronousLock();
  if (locked < 0) return;
  lumoHostBlockRelease((u64)(uintptr_t)address);
  if (self->Exchange((u32)(uintptr_t)address, 0, 0, true, nullptr, nullptr) && self->outstanding > 0)
    self->outstanding -= 1;
  if (locked > 0) KS_unlock(self->lock);
}

int CSharedMemory::Info() const {
  CObject::Info();
  infoOutputter("  Total number of successful allocations = %zu\n", (size_t)allocations);
  infoOutputter("  Number of outstanding allocations = %zu\n", (size_t)outstanding);
  return 0;
}
