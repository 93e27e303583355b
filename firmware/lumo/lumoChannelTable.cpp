#include "lumo/lumoChannelTable.h"

#include <board/board.h>

#include "lumo/CGPIOManager.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoArm.h"
#include "lumo/CDbgBase.h"
#include "lumo/lumoException.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"

namespace {

struct sChannelLayout {
  char const* name;
  u32 type;
  u32 manager;
  u32 slots;
  u32 ringOffset;
};

constexpr sChannelLayout kLayout[kChannelTableCount] = {
    {"TERMINAL", kChannelUnidirectional, 0, 512, 1792}, {"IO", kChannelHostRequest, 1, 8, 34560},
    {"DEBUG", kChannelHostRequest, 1, 8, 35072},        {"BUF_H2T", kChannelHostRequest, 2, 64, 35584},
    {"BUF_T2H", kChannelFirmwareRequest, 3, 64, 39680}, {"SHAREDMALLOC", kChannelFirmwareRequest, 3, 8, 43776},
    {"IO_T2H", kChannelFirmwareRequest, 3, 8, 44288},
};

struct sLookup {
  lumoIOPChannelDescriptor* descriptor;
  CChannelManager* manager;
  int index;
};
sLookup* gLookup;
u32 gLookupCount;

void CopyBounded(char* dst, char const* src, u32 size) {
  u32 i = 0;
  for (; src[i] != '\0' && i < size; ++i) dst[i] = src[i];
  for (; i < size; ++i) dst[i] = '\0';
}

bool NameEquals(char const* a, char const* b, u32 size) {
  for (u32 i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

u32 Mailbox(u32 i) { return CGPIOManager::instance != nullptr ? CGPIOManager::instance->Read(i) : 0; }
void MailboxSet(u32 i, u32 v) {
  if (CGPIOManager::instance != nullptr) CGPIOManager::instance->Write(i, v);
}

// [a, a + s) and [b, b + t) share a byte.
bool Overlap(u64 a, u64 s, u64 b, u64 t) { return s != 0 && t != 0 && a < b + t && b < a + s; }
// The grain of the firmware's placement in host memory (its page size).
constexpr u64 kPhysicalBaseGrain = 0x4000;

bool InWindow(u64 a, u64 s) { return s != 0 && lumoHostRegionCheck(a, s, 1) == LUMO_HOST_REGION_OK; }

}  // namespace

extern "C" {

u64 ChannelTableSizeGet(u32* count) {
  if (count != nullptr) *count = kChannelTableCount;
  return kChannelTableSize;
}

u64 ChannelTableCreate(u64 address) {
  u64 const start = (address + 63) & ~63ull;
  lumoIOPChannelDescriptor* d = reinterpret_cast<lumoIOPChannelDescriptor*>((uintptr_t)start);
  for (u32 i = 0; i < kChannelTableCount; ++i) {
    CopyBounded(d[i].name, kLayout[i].name, sizeof d[i].name);
    d[i].type = kLayout[i].type;
    d[i].manager = kLayout[i].manager;
    d[i].slots = kLayout[i].slots;
    d[i].ring = (u32)(start + kLayout[i].ringOffset);
  }
  return start;
}

u32 TypeAdjust(bool hostSide, u32 type) {
  if (!hostSide) return type;
  return type == kChannelHostRequest       ? kChannelFirmwareRequest
         : type == kChannelFirmwareRequest ? kChannelHostRequest
                                           : type;
}

int RealChannelCreate(CObject* parent, u32 n, u64 table, bool hostSide, int priority) {
  lumoIOPChannelDescriptor* d = reinterpret_cast<lumoIOPChannelDescriptor*>((uintptr_t)table);
  gLookup = static_cast<sLookup*>(_lumoCalloc(n, sizeof(sLookup)));
  if (gLookup == nullptr) return -1;
  gLookupCount = n;
  CRealChannel::chDescriptor* list =
      static_cast<CRealChannel::chDescriptor*>(_lumoCalloc(n, sizeof(CRealChannel::chDescriptor)));
  bool* taken = static_cast<bool*>(_lumoCalloc(n, sizeof(bool)));
  if (list == nullptr || taken == nullptr) {
    _lumoFree(list);
    _lumoFree(taken);
    return -1;
  }
  for (;;) {
    u32 first = 0;
    while (first < n && taken[first]) ++first;
    if (first == n) break;
    u32 const m = d[first].manager;
    int count = 0;
    for (u32 i = first; i < n; ++i) {
      if (taken[i] || d[i].manager != m) continue;
      list[count].name = d[i].name;
      list[count].type = TypeAdjust(hostSide, d[i].type);
      list[count].ring = (void*)(uintptr_t)d[i].ring;
      list[count].slots = (i32)d[i].slots;
      taken[i] = true;
      ++count;
    }
    char name[CObject::kNameSize];
    parent->NameAppend(name, "ChMan", (int)m);
    CRealChannel* manager = new CRealChannel(name, parent, priority, hostSide, (int)m, list, count);
    int k = 0;
    for (u32 i = 0; i < n; ++i) {
      if (d[i].manager != m) continue;
      gLookup[i].descriptor = &d[i];
      gLookup[i].manager = manager;
      gLookup[i].index = k++;
    }
  }
  _lumoFree(list);
  _lumoFree(taken);
  return 0;
}

int RealChannelCreateTarget(CObject* parent, int priority, u64 extraHeapRequest, u64* sharedBase, u64* sharedSize,
                            u64* extraHeapBase, u64* extraHeapSize, u32* platformID, u64* logArea, u64* logSize,
                            u64* logEntrySize, u32* bootArgs, u64* bootArgCount, u32 flag) {
  IOProcessorInit(&_lumoCalloc, &_lumoFree, &ChannelInterruptLock, &ChannelInterruptUnlock, nullptr, nullptr, nullptr);
  // A new handshake: the window areas of an earlier one are the host's again.
  lumoHostRegionReset();
  u32 count = 0;
  u64 const size = ChannelTableSizeGet(&count);
  MailboxSet(0, count);
  MailboxSet(1, (u32)size);
  MailboxSet(2, kChannelDescriptorSize);
  MailboxSet(3, (u32)extraHeapRequest);
  MailboxSet(4, flag);
  MailboxSet(7, kLumoReadyCode);
  while (Mailbox(7) != ~kLumoReadyCode) board_poll_wait();

  u64 const blockAddress = Mailbox(0);
  if (!InWindow(blockAddress, sizeof(lumoBootBlock))) {
    LUMO_ERROR(10, "boot block at %#llx is not in the shared window\n", (unsigned long long)blockAddress);
    return -1;
  }
  CMMU* mmu = CMMU::instance;
  if (mmu != nullptr) mmu->WireShared(blockAddress, 64, 2, __LINE__, false);
  lumoBootBlock const* b = reinterpret_cast<lumoBootBlock const*>((uintptr_t)blockAddress);
  u64 const tableAddress = b->tableAddress;
  u64 const tableArea = b->tableAreaSize > size ? b->tableAreaSize : size;
  u64 heapBase = b->extraHeapBase, heapSize = b->extraHeapSize;
  u64 logBase = b->logArea, logBytes = b->logSize, logEntry = b->logEntrySize;
  *sharedBase = b->sharedBase;
  *sharedSize = b->sharedSize;
  *platformID = b->platformID;
  u64 const physicalBase = b->physicalBase;
  // An extra heap needs both: a size without a base would be appended at the
  // cached view of address 0.
  if (heapSize == 0 || heapBase == 0) heapBase = heapSize = 0;
  if (bootArgs != nullptr && bootArgCount != nullptr) {
    u64 n = b->bootArgCount < *bootArgCount ? b->bootArgCount : *bootArgCount;
    u32 const* args = reinterpret_cast<u32 const*>((uintptr_t)(blockAddress + 0x40));
    if (n != 0 && !InWindow(blockAddress + 0x40, n * sizeof(u32))) n = 0;
    for (u64 i = 0; i < n; ++i) bootArgs[i] = args[i];
    *bootArgCount = n;
  } else if (bootArgCount != nullptr) {
    *bootArgCount = 0;
  }
  if (mmu != nullptr) mmu->UnwireShared(blockAddress, 64, 2, __LINE__);

  // Every DMA and PIO address is this base plus a firmware address, in 32
  // bits: a base off the page grain would shift each transfer off the buffer
  // it was meant for, one too high would wrap past 4 GiB.
  board_region const window = board_shared_window();
  u64 const windowTop =
      window.size != 0 ? (((window.base + window.size - 1) | BOARD_SHARED_CACHED_ALIAS) & 0x7FFFFFFFull) + 1 : 0;
  u64 const reach = windowTop > BOARD_RAM_SIZE ? windowTop : BOARD_RAM_SIZE;
  if ((physicalBase & (kPhysicalBaseGrain - 1)) != 0 || physicalBase + reach > 0x100000000ull) {
    LUMO_ERROR(10, "physical base %#llx is not usable\n", (unsigned long long)physicalBase);
    return -1;
  }
  bsp_physical_base_set(physicalBase);
  // The host's areas must lie in the shared window and apart from each other.
  if (!InWindow(tableAddress, size) || Overlap(tableAddress, tableArea, blockAddress, 64)) {
    LUMO_ERROR(10, "channel table at %#llx is not usable\n", (unsigned long long)tableAddress);
    return -1;
  }
  // The log area starts with two u32 offsets: it must be 4-byte aligned.
  if (logBase != 0 &&
      (logBytes == 0 || lumoHostRegionCheck(logBase, logBytes, 4) != LUMO_HOST_REGION_OK || logEntry == 0 ||
       logEntry > logBytes / 2 || Overlap(logBase, logBytes, tableAddress, tableArea))) {
    LUMO_ERROR(10, "log area %#llx [%llu, entries %llu] ignored\n", (unsigned long long)logBase,
               (unsigned long long)logBytes, (unsigned long long)logEntry);
    logBase = logBytes = logEntry = 0;
  }
  if (heapBase != 0 && (!InWindow(heapBase, heapSize) || Overlap(heapBase, heapSize, tableAddress, tableArea) ||
                        Overlap(heapBase, heapSize, logBase, logBytes))) {
    LUMO_ERROR(10, "extra heap %#llx [%llu] ignored\n", (unsigned long long)heapBase, (unsigned long long)heapSize);
    heapBase = heapSize = 0;
  }
  // From here on the host may name none of these areas in a request.
  lumoHostRegionReserve(tableAddress, InWindow(tableAddress, tableArea) ? tableArea : size);
  lumoHostRegionReserve(logBase, logBytes);
  lumoHostRegionReserve(heapBase, heapSize);
  *extraHeapBase = heapBase;
  *extraHeapSize = heapSize;
  *logArea = logBase;
  *logSize = logBytes;
  *logEntrySize = logEntry;
  if (mmu != nullptr) {
    if (logBase != 0 && logBytes != 0) mmu->WireShared(logBase, logBytes, 2, __LINE__, false);
    mmu->WireShared(tableAddress, tableArea, 2, __LINE__, false);
    if (heapBase != 0 && heapSize != 0) mmu->WireShared(heapBase, heapSize, 2, __LINE__, false);
  }
  u64 const table = ChannelTableCreate(tableAddress);
  if (RealChannelCreate(parent, count, table, false, priority) != 0) return -1;
  MailboxSet(0, (u32)table);
  MailboxSet(7, kLumoReadyCode);
  return 0;
}

int RealChannelGet(char const* name, CChannelManager** manager, int* index) {
  if (gLookup == nullptr || name == nullptr) return -1;
  for (u32 i = 0; i < gLookupCount; ++i) {
    if (gLookup[i].descriptor != nullptr && NameEquals(gLookup[i].descriptor->name, name, 64)) {
      if (manager != nullptr) *manager = gLookup[i].manager;
      if (index != nullptr) *index = gLookup[i].index;
      return 0;
    }
  }
  return -1;
}

CChannelManager* RealChannelManagerTargetGet(char const* name) {
  CChannelManager* m = nullptr;
  return RealChannelGet(name, &m, nullptr) == 0 ? m : nullptr;
}

int RealChannelIndexTargetGet(char const* name) {
  int i = 0;
  return RealChannelGet(name, nullptr, &i) == 0 ? i : 0;
}

}  // extern "C"
