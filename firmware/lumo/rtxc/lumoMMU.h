// Translation tables of the camera processor: the board's static memory map
// built into level-2 and level-3 tables with a 16 KiB granule, and page
// attribute changes for wiring and unwiring host memory.
#ifndef LUMO_RTXC_LUMOMMU_H
#define LUMO_RTXC_LUMOMMU_H

#include <stddef.h>
#include <stdint.h>

struct sMemoryMapEntry {
  uint64_t physical;
  uint64_t virt;
  uint64_t size;
  uint32_t cache;         // 1 cached
  uint32_t blockAllowed;  // 0 forces level-3 pages
  uint32_t type;          // 0 not mapped, 1 uncached, 2 cached, 5 device
};
static_assert(sizeof(sMemoryMapEntry) == 40, "memory-map entry is 40 bytes");

enum eMemoryType : uint32_t {
  kMemNotMapped = 0,
  kMemUncached = 1,
  kMemCached = 2,
  kMemDevice = 5,
};

// Wiring request: kind 1 = host memory that may be wired; cache 1 cached.
struct _sMemInfo {
  uint32_t kind;
  uint32_t cache;
};

namespace lumoMMU {
constexpr uint64_t kPageSize = 0x4000;      // 16 KiB
constexpr uint64_t kBlockSize = 0x2000000;  // 32 MiB
constexpr unsigned kEntriesPerTable = 2048;
constexpr uint64_t kAddressLimit = 0x1000000000ull;  // 64 GiB
constexpr uint64_t kBlockAddressMask = 0xFFE000000ull;
constexpr uint64_t kPageAddressMask = 0xFFFFFC000ull;
constexpr uint64_t kTableDescriptorBits = 0x603;  // valid, table, bits 9 and 10
constexpr uint64_t kMair = 0xF0F404FFull;
constexpr uint64_t kTcr = 0x20F808F1Cull;
constexpr unsigned kMemoryMapEntries = 8;
constexpr int kWireRejected = 99;

inline unsigned L2Index(uint64_t va) { return unsigned((va >> 25) & 0x7FF); }
inline unsigned L3Index(uint64_t va) { return unsigned((va >> 14) & 0x7FF); }
}  // namespace lumoMMU

extern "C" {
extern sMemoryMapEntry memoryTable[lumoMMU::kMemoryMapEntries];
extern uint64_t* MasterTable;
extern uint64_t MasterPageTotal;

void _lumoMMUInit(bool pageWiring);
void BSP_mmu_init(bool pageWiring);
void MMUInit(sMemoryMapEntry const* map, unsigned count);
void MMUAllocatePageTables(sMemoryMapEntry const* map, unsigned count);
void MMUFillPageTables(sMemoryMapEntry const* map, unsigned count);
uint16_t MMUEntryShortAttributes(sMemoryMapEntry const* entry);
uint64_t MMUPhysicalAddress(uint64_t virt);
int MMUReconfigure(sMemoryMapEntry const* entry);
int _lumoMMUWire(uint64_t virt, uint64_t physical, size_t size, _sMemInfo const* info);
int _lumoMMUUnwire(uint64_t virt, size_t size, _sMemInfo const* info);
size_t _lumoMMUGetPageSize(void);
size_t _lumoMMUGetCacheLineSize(void);
uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address);
// Descriptor attribute bits of a 16-bit attribute code (0 for an invalid code).
uint64_t MMUDescriptorAttributes(uint16_t code);
}

#endif
