// Translation tables built from the board's memory map.
#include "lumo/rtxc/lumoMMU.h"

#include <string.h>

#include "lumo/lumoArm.h"
#include "lumo/lumoHeap.h"
#include "lumo/CLogger.h"
#include "lumo/lumoStartup.h"
#include "board/board.h"

using namespace lumoMMU;

extern "C" {
sMemoryMapEntry memoryTable[kMemoryMapEntries];
// Page 0 of this run of pages is the level-2 table, and each further page is one level-3 table.
uint64_t* MasterTable = nullptr;
uint64_t MasterPageTotal = 0;
uint64_t MasterPageIndex = 0;
}

namespace {

// Marks a slot for which no region has set a block attribute yet.
constexpr uint16_t kUndecided = 0xFFFF;
// Stands in T2PageTables where a table's page number would be, for a slot mapped by a single
// block.
constexpr uint32_t kBlockMarker = 0xFFFFFFFFu;

sMemoryMapEntry const* MainMap = nullptr;
unsigned MainMapSize = 0;
// The pointer as the heap returned it. MasterTable is rounded up to a page boundary inside this
// allocation, so it cannot be used to free it.
void* MasterTableAllocation = nullptr;
bool mmuInitialised = false;

// Build-time scratch, freed once the MMU is on.
unsigned MaxT1Value = 0;
uint16_t* MaxT2Values = nullptr;
uint16_t* T1BlockAttributes = nullptr;
uint8_t* T1NeedsTable = nullptr;
uint32_t* T2PageTables = nullptr;

[[noreturn]] void Stop() { _sys_exit(1); }

bool Aligned(uint64_t v) { return (v & (kPageSize - 1)) == 0; }

// The address in the descriptor is used directly as a pointer, which holds only while the tables
// lie in memory mapped at its physical address.
uint64_t* L3Table(uint64_t l2Descriptor) {
  return reinterpret_cast<uint64_t*>(uintptr_t(l2Descriptor & kPageAddressMask));
}

void FreeScratch() {
  _lumoFree(MaxT2Values);
  _lumoFree(T1BlockAttributes);
  _lumoFree(T1NeedsTable);
  _lumoFree(T2PageTables);
  MaxT2Values = nullptr;
  T1BlockAttributes = nullptr;
  T1NeedsTable = nullptr;
  T2PageTables = nullptr;
}

}  // namespace

// Packs type and cache setting into 16 bits for MMUDescriptorAttributes. Bit 0x8000 means no
// mapping; a pair not listed gives 0xFFFF, which has that bit too and so ends up unmapped. Cached
// memory with cache 1 is the one mapped case without the execute-never bits, so code can run only
// from there.
extern "C" uint16_t MMUEntryShortAttributes(sMemoryMapEntry const* entry) {
  switch (entry->type) {
    case kMemNotMapped: return 0x8000;
    case kMemUncached: return entry->cache == 0 ? 0x3449 : 0xFFFF;
    case kMemCached: return entry->cache == 1 ? 0x0601 : entry->cache == 0 ? 0x3641 : 0xFFFF;
    case kMemDevice: return entry->cache == 0 ? 0x3455 : 0xFFFF;
    default: return 0xFFFF;
  }
}

// The low 11 bits stay in place and three flags move up to bits 52 to 54. For example, 0x3449
// gives 0x449 plus bits 53 and 54, that is 0x0060000000000449. Its lowest bits, 01, make a block
// descriptor; pages get 0x2 added by the callers.
extern "C" uint64_t MMUDescriptorAttributes(uint16_t code) {
  if (code & 0x8000) return 0;
  uint64_t bits = code & 0x7FF;
  if (code & 0x0800) bits |= 1ull << 52;  // contiguous
  if (code & 0x1000) bits |= 1ull << 53;  // privileged execute-never
  if (code & 0x2000) bits |= 1ull << 54;  // execute-never
  return bits;
}

// Decides for each level-2 slot whether one block will do or a level-3 table is needed, then
// allocates and numbers the tables. MMUFillPageTables depends on the numbers left in T2PageTables.
extern "C" void MMUAllocatePageTables(sMemoryMapEntry const* map, unsigned count) {
  MaxT1Value = 0;
  for (unsigned e = 0; e < count; ++e) {
    if (map[e].size == 0) continue;
    // Taking the last byte instead of the end keeps a region that stops exactly on a slot boundary
    // from claiming the next slot.
    unsigned last = L2Index(map[e].virt + map[e].size - 1);
    if (last + 1 > MaxT1Value) MaxT1Value = last + 1;
  }
  MaxT2Values = static_cast<uint16_t*>(_lumoCalloc(MaxT1Value ? MaxT1Value : 1, sizeof(uint16_t)));
  T1BlockAttributes = static_cast<uint16_t*>(_lumoMalloc((MaxT1Value ? MaxT1Value : 1) * sizeof(uint16_t)));
  T1NeedsTable = static_cast<uint8_t*>(_lumoCalloc(MaxT1Value ? MaxT1Value : 1, 1));
  T2PageTables = static_cast<uint32_t*>(_lumoCalloc(MaxT1Value ? MaxT1Value : 1, sizeof(uint32_t)));
  if (!MaxT2Values || !T1BlockAttributes || !T1NeedsTable || !T2PageTables) Stop();
  for (unsigned s = 0; s < MaxT1Value; ++s) T1BlockAttributes[s] = kUndecided;

  for (unsigned e = 0; e < count; ++e) {
    sMemoryMapEntry const& m = map[e];
    if (m.size == 0) continue;
    uint16_t code = MMUEntryShortAttributes(&m);
    uint64_t start = m.virt & ~(kPageSize - 1);
    uint64_t end = m.virt + m.size;  // exclusive
    for (uint64_t slotBase = start & ~(kBlockSize - 1); slotBase < end; slotBase += kBlockSize) {
      unsigned slot = L2Index(slotBase);
      uint64_t slotEnd = slotBase + kBlockSize;
      // The highest page index used plus one, so 3 for a region ending with the slot's third page.
      // Later steps only test it for zero, to tell used slots from unused ones.
      unsigned used = end >= slotEnd ? kEntriesPerTable : L3Index(end - 1) + 1;
      if (used > MaxT2Values[slot]) MaxT2Values[slot] = uint16_t(used);
      uint16_t& attr = T1BlockAttributes[slot];
      // Regions sharing a slot keep it a block only if they allow blocks and have the same code
      // without execute-never. The console page at 0x22E604000 lies inside the device range
      // 0x20F000000 to 0x242000000; both have code 0x3455, which includes 0x2000, so that slot
      // gets a table.
      if (!m.blockAllowed) {
        T1NeedsTable[slot] = 1;
      } else if (attr == kUndecided && !T1NeedsTable[slot]) {
        // The first region to claim a slot may cover only part of it; if the slot stays a block,
        // the block maps the rest as well.
        attr = code;
      } else if (attr == code && !(code & 0x2000)) {
        // same attribute: the slot can stay one block
      } else {
        T1NeedsTable[slot] = 1;
      }
    }
  }

  uint64_t tables = 0;
  for (unsigned s = 0; s < MaxT1Value; ++s)
    if (MaxT2Values[s] && T1NeedsTable[s]) ++tables;
  MasterPageTotal = 1 + tables;
  // The extra page leaves room to move the start up to a page boundary.
  MasterTableAllocation = _lumoMalloc(size_t(MasterPageTotal * kPageSize + kPageSize));
  if (!MasterTableAllocation) Stop();
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(MasterTableAllocation) + kPageSize - 1) & ~uintptr_t(kPageSize - 1);
  MasterTable = reinterpret_cast<uint64_t*>(aligned);
  memset(MasterTable, 0, size_t(MasterPageTotal * kPageSize));

  // Numbering starts at 1 because page 0 is the level-2 table. Ascending slot order also puts the
  // level-3 tables in address order, which the write-back in MMUReconfigure relies on.
  uint32_t page = 1;
  for (unsigned s = 0; s < MaxT1Value; ++s) {
    if (!MaxT2Values[s]) continue;
    T2PageTables[s] = T1NeedsTable[s] ? page++ : kBlockMarker;
  }
  MasterPageIndex = page;
}

// Earlier map entries win: a descriptor is written only while it is still 0, so a later region
// that overlaps leaves it alone.
extern "C" void MMUFillPageTables(sMemoryMapEntry const* map, unsigned count) {
  for (unsigned e = 0; e < count; ++e) {
    sMemoryMapEntry const& m = map[e];
    if (m.size == 0) continue;
    uint16_t code = MMUEntryShortAttributes(&m);
    bool invalid = (code & 0x8000) != 0;
    uint64_t attrs = MMUDescriptorAttributes(code);
    uint64_t va = m.virt & ~(kPageSize - 1);
    uint64_t pa = m.physical & ~(kPageSize - 1);
    uint64_t end = (m.virt + m.size) & ~(kPageSize - 1);
    while (va < end) {
      unsigned slot = L2Index(va);
      uint64_t& l2 = MasterTable[slot];
      if (T2PageTables[slot] == kBlockMarker) {
        if (l2 == 0) l2 = invalid ? 0 : ((pa & kBlockAddressMask) | attrs);
        uint64_t next = (va & ~(kBlockSize - 1)) + kBlockSize;
        // The physical address moves as far as the virtual one, which is less than a block when
        // the region starts inside one.
        pa += next - va;
        va = next;
        continue;
      }
      uint64_t* l3 = MasterTable + uint64_t(T2PageTables[slot]) * kEntriesPerTable;
      if (l2 == 0) l2 = uint64_t(reinterpret_cast<uintptr_t>(l3)) | kTableDescriptorBits;
      uint64_t& d = l3[L3Index(va)];
      // An unmapped page gets 0x2 instead of 0: bit 0 is clear, so an access faults, but the entry
      // is no longer 0 and a later region cannot map it.
      if (d == 0) d = invalid ? 0x2 : ((pa & kPageAddressMask) | attrs | 0x2);
      va += kPageSize;
      pa += kPageSize;
    }
  }
}

extern "C" void MMUInit(sMemoryMapEntry const* map, unsigned count) {
  MainMap = map;
  MainMapSize = count;
  if (MasterTable && (reinterpret_cast<uintptr_t>(MasterTable) & (kPageSize - 1))) Stop();
  for (unsigned e = 0; e < count; ++e) {
    sMemoryMapEntry const& m = map[e];
    if (m.size == 0) continue;
    if (!Aligned(m.virt) || !Aligned(m.physical) || !Aligned(m.size)) Stop();
    // The second test catches a sum that wrapped past 64 bits and would look small to the first.
    if (m.virt + m.size > kAddressLimit || m.virt + m.size < m.virt) Stop();
  }
  MMUAllocatePageTables(map, count);
  MMUFillPageTables(map, count);
  if (!MasterTable || MasterPageTotal == 0) Stop();

  int irq = ArmDisableInterrupts();
  ArmDataSyncBarrier();
  // The new descriptors may still sit in the data cache, so they are written to memory before the
  // MMU walks them, and old translations are dropped afterwards.
  WriteBackDataCacheRange(MasterTable, size_t(MasterPageTotal * kPageSize));
  ArmInvalidateTlb();
  ArmDataSyncBarrier();
  ArmInstructionSyncBarrier();
  if (irq) ArmEnableInterrupts();

  // These three registers must be set before ArmEnableMmu, because translation begins with that
  // call.
  SetEL1MAIR(kMair);
  ArmSetTranslationTableBaseAddress(MasterTable);
  ArmSetTranslationControlRegisterEL1(kTcr);
  ArmEnableMmu();
  ArmEnableInstructionCache();
  ArmEnableDataCache();
  FreeScratch();
}

extern "C" void BSP_mmu_init(bool pageWiring) {
  const uint64_t R = sys_ram_base, S = sys_ram_size, W = sys_shared_base;
  // Where the board places the cached alias inside the window's range (a
  // sanitizer build moves it below 2 GB), the window ends at the alias.
  uint64_t L = sys_shared_size;
  if (BOARD_SHARED_CACHED_ALIAS > W && BOARD_SHARED_CACHED_ALIAS < W + L) L = BOARD_SHARED_CACHED_ALIAS - W;
  // With page wiring, both views of the shared window start unmapped and may not be blocks, so
  // they get level-3 tables whose pages _lumoMMUWire can fill later. Without it they are mapped at
  // once, uncached at the window's own address and cached at the alias.
  const uint32_t sharedType = pageWiring ? kMemNotMapped : kMemUncached;
  const uint32_t cachedType = pageWiring ? kMemNotMapped : kMemCached;
  const uint32_t sharedBlocks = pageWiring ? 0 : 1;
  // Each row gives physical, virtual, size, cache, blockAllowed and type. RAM after its first page
  // appears twice, cached at its own address and uncached with bit 32 set; the range from W to
  // 0x0FF00000 is seen as device memory with bit 34 set.
  const sMemoryMapEntry map[kMemoryMapEntries] = {
      {R, R, kPageSize, 0, 1, kMemNotMapped},
      {R + kPageSize, R + kPageSize, S - kPageSize, 1, 1, kMemCached},
      {R + kPageSize, (R + kPageSize) | 0x100000000ull, S - kPageSize, 0, 1, kMemUncached},
      {W, W, L, 0, sharedBlocks, sharedType},
      {W, BSP_SHARED_CACHED_VIRTUAL_VP(W), L, 0, sharedBlocks, cachedType},
      {W, W | 0x400000000ull, 0x0FF00000ull - W, 0, 1, kMemDevice},
      {0x20F000000ull, 0x20F000000ull, 0x33000000ull, 0, 1, kMemDevice},
      {0x22E604000ull, 0x22E604000ull, kPageSize, 0, 1, kMemDevice},
  };
  // MMUInit keeps the pointer in MainMap, so it gets the static copy; the local array ends with
  // this function.
  memcpy(memoryTable, map, sizeof map);
  MMUInit(memoryTable, kMemoryMapEntries);
}

extern "C" void _lumoMMUInit(bool pageWiring) {
  BSP_mmu_init(pageWiring);
  // This flag only lets the wiring calls log a refused kind; before it is set they refuse
  // silently.
  mmuInitialised = true;
}

// The page's valid bit is not consulted, so an unwired page still yields the address its
// descriptor kept.
extern "C" uint64_t MMUPhysicalAddress(uint64_t virt) {
  if (MasterTable == nullptr) return virt;  // no tables yet: the MMU is off
  uint64_t l2 = MasterTable[L2Index(virt)];
  if ((l2 & 0x2) == 0) return (l2 & kBlockAddressMask) | (virt & (kBlockSize - 1));
  uint64_t d = L3Table(l2)[L3Index(virt)];
  return (d & kPageAddressMask) | (virt & (kPageSize - 1));
}

extern "C" int MMUReconfigure(sMemoryMapEntry const* entry) {
  if (MasterTable == nullptr) return -1;
  // Only pages of level-3 tables can change: a range reaching into a block
  // slot or an unused one changes nothing and fails.
  for (uint64_t va = entry->virt; va < entry->virt + entry->size; va += kPageSize) {
    if ((MasterTable[L2Index(va)] & 0x3) != 0x3) {
      LUMO_ERROR(20, "MMU: %#llx is not in a page table\n", (unsigned long long)va);
      return -1;
    }
  }
  uint16_t code = MMUEntryShortAttributes(entry);
  uint64_t attrs = MMUDescriptorAttributes(code);
  uint64_t* first = nullptr;
  uint64_t* last = nullptr;
  uint64_t pa = entry->physical & ~(kPageSize - 1);
  for (uint64_t va = entry->virt; va < entry->virt + entry->size; va += kPageSize, pa += kPageSize) {
    uint64_t l2 = MasterTable[L2Index(va)];
    uint64_t* d = &L3Table(l2)[L3Index(va)];
    // A page left unmapped when the tables were built holds no output
    // address yet: it gets the one the caller gives.
    uint64_t address = *d & kPageAddressMask;
    if (address == 0) address = pa & kPageAddressMask;
    // An unmapped entry has attrs 0, leaving bit 0 clear: the page faults but keeps its address.
    // For a mapped one the attributes end in 01, and 0x2 makes that 11, a valid page.
    uint64_t updated = address | 0x2 | attrs;
    if (updated != *d) {
      *d = updated;
      if (!first) first = d;
      last = d;
    }
  }
  // One write-back spans everything from the first to the last changed descriptor; if nothing
  // changed, caches and TLB are left alone.
  if (first) {
    int irq = ArmDisableInterrupts();
    ArmDataSyncBarrier();
    WriteBackDataCacheRange(first, size_t(reinterpret_cast<uintptr_t>(last + 1) - reinterpret_cast<uintptr_t>(first)));
    ArmInvalidateTlb();
    ArmDataSyncBarrier();
    ArmInstructionSyncBarrier();
    if (irq) ArmEnableInterrupts();
  }
  return 0;
}

namespace {

// The size is checked against the limit before it is subtracted from it, so the bounds tests
// cannot wrap. A range ending exactly at the limit passes.
bool WireArgumentsBad(uint64_t virt, bool checkPhysical, uint64_t physical, size_t size, _sMemInfo const* info) {
  if (virt == 0 || info == nullptr) return true;
  if (checkPhysical && (physical == 0 || !Aligned(physical))) return true;
  if (size == 0 || !Aligned(virt) || !Aligned(size)) return true;
  // Translated addresses stay below 64 GiB: a range past it would wrap
  // onto the tables' first slots.
  if (size > kAddressLimit || virt > kAddressLimit - size) return true;
  if (checkPhysical && physical > kAddressLimit - size) return true;
  return info->cache > 1;
}

}  // namespace

// Only kind 1 is served. Bad arguments and other kinds give kWireRejected, while a range not
// wholly covered by level-3 tables gives -1.
extern "C" int _lumoMMUWire(uint64_t virt, uint64_t physical, size_t size, _sMemInfo const* info) {
  if (WireArgumentsBad(virt, true, physical, size, info)) return kWireRejected;
  if (info->kind == 0 || info->kind == 2) {
    if (mmuInitialised) LUMO_ERROR(20, "Wiring is currently disabled for mem type %d\n", int(info->kind));
    return kWireRejected;
  }
  if (info->kind != 1) return kWireRejected;
  // The entry's cache field is 0 even for cached memory, which selects 0x3641 instead of 0x0601,
  // so wired pages are not executable.
  sMemoryMapEntry e = {physical, virt, size, 0, 1, info->cache == 1 ? uint32_t(kMemCached) : uint32_t(kMemUncached)};
  return MMUReconfigure(&e) == 0 ? 0 : -1;
}

extern "C" int _lumoMMUUnwire(uint64_t virt, size_t size, _sMemInfo const* info) {
  if (WireArgumentsBad(virt, false, 0, size, info)) return kWireRejected;
  if (info->kind == 0 || info->kind == 2) {
    if (mmuInitialised) LUMO_ERROR(20, "Unwiring is currently disabled for mem type %d\n", int(info->kind));
    return kWireRejected;
  }
  if (info->kind != 1) return kWireRejected;
  // The type makes the attributes 0, so a wired page becomes invalid while its descriptor keeps
  // the output address.
  sMemoryMapEntry e = {MMUPhysicalAddress(virt), virt, size, 0, 1, kMemNotMapped};
  return MMUReconfigure(&e) == 0 ? 0 : -1;
}

extern "C" size_t _lumoMMUGetPageSize(void) { return size_t(kPageSize); }

extern "C" size_t _lumoMMUGetCacheLineSize(void) {
  uint32_t line = ArmDataCacheLineLength();
  // A reported length of 0 becomes 1, so callers can divide or round by the result.
  return line ? line : 1;
}

// The alias is ORed in, so an address that already has those bits comes back unchanged.
extern "C" uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address) { return address | BOARD_SHARED_CACHED_ALIAS; }
