// Page tables built from the board's memory map, checked by an independent
// walk of the descriptors.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <board/board_devices.h>
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoStartup.h"
#include "lumo/rtxc/lumoMMU.h"

namespace {

// What a walk of the tables finds for a virtual address.
struct Translation {
  bool valid = false;
  bool block = false;
  uint64_t physical = 0;
  uint64_t attributes = 0;  // descriptor bits besides the output address
};

Translation Walk(uint64_t const* l2, uint64_t va) {
  Translation t;
  uint64_t d = l2[(va >> 25) & 0x7FF];
  if ((d & 1) == 0) return t;
  if ((d & 2) == 0) {
    t.valid = true;
    t.block = true;
    t.physical = (d & 0xFFE000000ull) | (va & 0x1FFFFFF);
    t.attributes = d & ~0xFFE000000ull;
    return t;
  }
  uint64_t const* l3 = reinterpret_cast<uint64_t const*>(uintptr_t(d & 0xFFFFFC000ull));
  uint64_t p = l3[(va >> 14) & 0x7FF];
  if ((p & 3) != 3) return t;
  t.valid = true;
  t.physical = (p & 0xFFFFFC000ull) | (va & 0x3FFF);
  t.attributes = p & ~0xFFFFFC000ull & ~2ull;
  return t;
}

constexpr uint64_t kXN = 1ull << 54, kPXN = 1ull << 53;
uint64_t AttrIndex(uint64_t attrs) { return (attrs >> 2) & 7; }

class MMUTest : public fwtest::BoardTest {};

int CaptureLog(char const* format, va_list args) {
  char line[512];
  int n = vsnprintf(line, sizeof line, format, args);
  fwtest::Printed() += line;
  return n;
}

TEST_F(MMUTest, EveryAddressOfTheMapTranslatesAsMapped) {
  BootCore([] {
    _lumoMMUInit(false);
    uint64_t const* l2 = reinterpret_cast<uint64_t const*>(uintptr_t(board::Core().ttbr0));
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2, MasterTable);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l2) % 0x4000, 0u);
    EXPECT_EQ(board::Core().tcr, 0x20F808F1Cull);
    EXPECT_EQ(board::Core().mair, 0xF0F404FFull);
    EXPECT_EQ(board::Core().sctlr & 0x1005, 0x1005u);  // MMU, data and instruction caches on

    // Expected for each map entry: valid, memory attribute index, executable.
    struct Expect {
      bool valid;
      uint64_t index;
      bool exec;
      bool el0;
    };
    Expect const expected[8] = {
        {false, 0, false, false}, {true, 0, true, false}, {true, 2, false, true}, {true, 2, false, true},
        {true, 0, false, true},   {true, 5, false, true}, {true, 5, false, true}, {true, 5, false, true},
    };
    for (unsigned e = 0; e < lumoMMU::kMemoryMapEntries; ++e) {
      sMemoryMapEntry const& m = memoryTable[e];
      // Every page of small entries, a stride of pages in large ones, and both ends.
      uint64_t pages = m.size / 0x4000;
      uint64_t step = pages > 4096 ? pages / 4096 : 1;
      for (uint64_t page = 0; page <= pages; page += step) {
        uint64_t offset = page == pages ? m.size - 8 : page * 0x4000 + (page % 7) * 8;
        Translation t = Walk(l2, m.virt + offset);
        ASSERT_EQ(t.valid, expected[e].valid) << "entry " << e << " offset " << offset;
        if (!t.valid) continue;
        ASSERT_EQ(t.physical, m.physical + offset) << "entry " << e << " offset " << offset;
        ASSERT_EQ(AttrIndex(t.attributes), expected[e].index) << "entry " << e;
        ASSERT_EQ((t.attributes & kXN) == 0, expected[e].exec) << "entry " << e;
        ASSERT_EQ((t.attributes & kPXN) == 0, expected[e].exec) << "entry " << e;
        ASSERT_EQ((t.attributes & 0x40) != 0, expected[e].el0) << "entry " << e;
        ASSERT_NE(t.attributes & 0x400, 0u);  // access flag
      }
    }
    // The null-pointer guard, and the RAM right after it.
    EXPECT_FALSE(Walk(l2, 0).valid);
    EXPECT_FALSE(Walk(l2, 0x3FF8).valid);
    EXPECT_TRUE(Walk(l2, 0x4000).valid);
    EXPECT_EQ(MMUPhysicalAddress(0x4123), 0x4123u);
    // The cached alias of the shared window reaches the same memory.
    uint64_t w = sys_shared_base + 0x10000;
    EXPECT_EQ(Walk(l2, BSP_SHARED_CACHED_VIRTUAL_VP(w)).physical, w);
    EXPECT_EQ(MMUPhysicalAddress(BSP_SHARED_CACHED_VIRTUAL_VP(w)), w);
    // Whole 32 MiB slots of one attribute are blocks; mixed slots are pages.
    EXPECT_TRUE(Walk(l2, 0x20000000).block);
    EXPECT_FALSE(Walk(l2, 0x4000).block);
    EXPECT_GE(MasterPageTotal, 2u);

    // Once the layer is initialised, refused kinds are logged.
    CLogger logger(CaptureLog, vsnprintf);
    fwtest::Printed().clear();
    _sMemInfo kind2 = {2, 0};
    EXPECT_EQ(_lumoMMUWire(w, w, 0x4000, &kind2), 99);
    EXPECT_EQ(_lumoMMUUnwire(w, 0x4000, &kind2), 99);
    EXPECT_NE(fwtest::Printed().find("ERR: "), std::string::npos) << fwtest::Printed();
    EXPECT_NE(fwtest::Printed().find("Wiring is currently disabled for mem type 2\n"), std::string::npos);
    EXPECT_NE(fwtest::Printed().find("Unwiring is currently disabled for mem type 2\n"), std::string::npos);
    EXPECT_EQ(board::Core().lineOps.size() >= MasterPageTotal * 0x4000 / 64, true);
  });
  EXPECT_TRUE(board::CoreHalted());
}

TEST_F(MMUTest, OverlappingEntriesFirstOneWins) {
  BootCore([] {
    static sMemoryMapEntry map[3] = {
        {0x100000, 0x100000, 0x8000, 0, 1, kMemDevice},
        {0x0, 0x0, 0x400000, 1, 1, kMemCached},  // covers the first entry again
        {0x104000, 0x104000, 0x4000, 0, 0, kMemNotMapped},
    };
    MMUInit(map, 3);
    uint64_t const* l2 = MasterTable;
    EXPECT_EQ(AttrIndex(Walk(l2, 0x100000).attributes), 5u);
    EXPECT_EQ(AttrIndex(Walk(l2, 0x104000).attributes), 5u);
    EXPECT_EQ(AttrIndex(Walk(l2, 0x108000).attributes), 0u);
    EXPECT_TRUE(Walk(l2, 0x3FC000).valid);
    EXPECT_FALSE(Walk(l2, 0x400000).valid);
  });
  EXPECT_TRUE(board::CoreHalted());
}

TEST_F(MMUTest, WiringChecksAndChangesPageAttributes) {
  BootCore([] {
    static sMemoryMapEntry map[2] = {
        {0x4000, 0x4000, 0x3FC000, 1, 1, kMemCached},
        {0xE00000, 0xE00000, 0x100000, 0, 0, kMemNotMapped},  // wired page by page
    };
    _sMemInfo host = {1, 0}, hostCached = {1, 1}, kind2 = {2, 0}, badCache = {1, 2};
    // Before the tables exist nothing can be wired, and addresses translate as they are.
    EXPECT_EQ(_lumoMMUWire(0xE00000, 0xE00000, 0x4000, &host), -1);
    EXPECT_EQ(MMUPhysicalAddress(0xE04123), 0xE04123u);
    MMUInit(map, 2);
    EXPECT_EQ(_lumoMMUWire(0x1000, 0xE00000, 0x4000, &host), 99);
    EXPECT_EQ(_lumoMMUWire(0xE00000, 0xE00001, 0x4000, &host), 99);
    EXPECT_EQ(_lumoMMUWire(0xE00000, 0xE00000, 0, &host), 99);
    EXPECT_EQ(_lumoMMUWire(0xE00000, 0xE00000, 0x4000, nullptr), 99);
    EXPECT_EQ(_lumoMMUWire(0xE00000, 0xE00000, 0x4000, &badCache), 99);
    EXPECT_EQ(_lumoMMUWire(0xE00000, 0xE00000, 0x4000, &kind2), 99);
    EXPECT_FALSE(Walk(MasterTable, 0xE00000).valid);

    // Ranges past 64 GiB (they would wrap onto slot 0) are refused; ranges
    // reaching outside the level-3 tables fail and change no page.
    struct {
      uint64_t virt, physical, size;
      int result;
    } ranges[] = {
        {0xFFFFFC000ull, 0xE00000, 0x8000, 99},
        {0xE00000, 0xFFFFFC000ull, 0x8000, 99},
        {0xE00000, 0xE00000, 0xFFFFFFFFFFFFC000ull, 99},
        {0x2000000, 0x2000000, 0x4000, -1},  // slot 1: no table
        {0x1FFC000, 0x1FFC000, 0x8000, -1},  // last page of slot 0, then slot 1
    };
    for (auto const& r : ranges)
      EXPECT_EQ(_lumoMMUWire(r.virt, r.physical, r.size, &host), r.result) << std::hex << r.virt;
    EXPECT_FALSE(Walk(MasterTable, 0).valid);
    EXPECT_FALSE(Walk(MasterTable, 0x1FFC000).valid);
    EXPECT_EQ(_lumoMMUUnwire(0x2000000, 0x4000, &host), -1);

    EXPECT_EQ(_lumoMMUWire(0xE04000, 0xE04000, 0x8000, &hostCached), 0);
    Translation t = Walk(MasterTable, 0xE04010);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.physical, 0xE04010u);
    EXPECT_EQ(AttrIndex(t.attributes), 0u);
    EXPECT_TRUE(Walk(MasterTable, 0xE08000).valid);
    EXPECT_FALSE(Walk(MasterTable, 0xE0C000).valid);
    EXPECT_EQ(_lumoMMUUnwire(0xE04000, 0x4000, &host), 0);
    EXPECT_FALSE(Walk(MasterTable, 0xE04000).valid);
    EXPECT_TRUE(Walk(MasterTable, 0xE08000).valid);
    EXPECT_EQ(_lumoMMUUnwire(0xE04000, 0x4000, &kind2), 99);
    EXPECT_EQ(_lumoMMUGetPageSize(), 16384u);
    EXPECT_EQ(_lumoMMUGetCacheLineSize(), 64u);
  });
  EXPECT_TRUE(board::CoreHalted());
}

using MMUDeathTest = MMUTest;

TEST_F(MMUDeathTest, MisalignedEntryStopsTheCore) {
  static bool returned = false;
  BootCore([] {
    static sMemoryMapEntry map[1] = {{0x4000, 0x4000, 0x2000, 1, 1, kMemCached}};
    MMUInit(map, 1);
    returned = true;
  });
  EXPECT_TRUE(board::CoreHalted());
  EXPECT_FALSE(returned);
}

}  // namespace
