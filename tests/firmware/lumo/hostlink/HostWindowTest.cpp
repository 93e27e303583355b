// The one check of host addresses, as a pure function on a table: the range
// must lie wholly in the uncached view of the shared window, clear of the
// window areas the firmware owns.
#include <gtest/gtest.h>

#include <board/board.h>

#include "lumo/lumoHostWindow.h"

namespace {

TEST(HostWindow, EveryKindOfBadRangeIsNamed) {
  board_region const w = board_shared_window();
  u64 const base = w.base, end = w.base + w.size;
  lumoHostRegionReset();
  ASSERT_EQ(lumoHostRegionReserve(base + 0x1000, 0x1000), 0);  // a firmware area (the channel table, say)
  struct Case {
    char const* what;
    u64 address, length, alignment;
    eLumoHostRegion expect;
  } const cases[] = {
      {"window start", base, 64, 4, LUMO_HOST_REGION_OK},
      {"exactly up to the end", end - 64, 64, 64, LUMO_HOST_REGION_OK},
      {"length 0 counts one byte", end - 1, 0, 1, LUMO_HOST_REGION_OK},
      {"null", 0, 64, 4, LUMO_HOST_REGION_NULL},
      {"unaligned", base + 0x4004, 64, 64, LUMO_HOST_REGION_UNALIGNED},
      {"aligned enough", base + 0x4040, 64, 64, LUMO_HOST_REGION_OK},
      {"firmware RAM", 0x00100000, 64, 4, LUMO_HOST_REGION_FIRMWARE_RAM},
      {"last byte of firmware RAM", base - 4, 4, 4, LUMO_HOST_REGION_FIRMWARE_RAM},
      {"straddling the end", end - 32, 64, 4, LUMO_HOST_REGION_OUTSIDE},
      {"past the end", end, 4, 4, LUMO_HOST_REGION_OUTSIDE},
      {"length that wraps", base + 0x4000, ~0ull - 8, 1, LUMO_HOST_REGION_OUTSIDE},
      {"cached alias", (base + 0x4000) | BOARD_SHARED_CACHED_ALIAS, 64, 4, LUMO_HOST_REGION_CACHED_ALIAS},
      {"alias of nothing", (end + 0x100000) | BOARD_SHARED_CACHED_ALIAS, 64, 4, LUMO_HOST_REGION_OUTSIDE},
      {"above 4 GB", 0x100E00000ull, 64, 4, LUMO_HOST_REGION_OUTSIDE},
      {"inside a firmware area", base + 0x1800, 64, 4, LUMO_HOST_REGION_FIRMWARE_AREA},
      {"running into a firmware area", base + 0xFC0, 128, 4, LUMO_HOST_REGION_FIRMWARE_AREA},
      {"just after a firmware area", base + 0x2000, 64, 4, LUMO_HOST_REGION_OK},
  };
  for (Case const& c : cases)
    EXPECT_EQ(lumoHostRegionCheck(c.address, c.length, c.alignment), c.expect)
        << c.what << ": " << lumoHostRegionString(lumoHostRegionCheck(c.address, c.length, c.alignment));
  // A new handshake gives the areas back.
  lumoHostRegionReset();
  EXPECT_EQ(lumoHostRegionCheck(base + 0x1800, 64, 4), LUMO_HOST_REGION_OK);
  for (u32 i = 0; i < kLumoHostAreasMax; ++i) EXPECT_EQ(lumoHostRegionReserve(base + 0x1000 * i, 16), 0);
  EXPECT_EQ(lumoHostRegionReserve(base + 0x100000, 16), -1);
  lumoHostRegionReset();
}

// Blocks the firmware took from the host: memory the host names as its own
// must be clear of them, while the plain check (the firmware's own use of its
// blocks) still passes them; a block given back is the host's again, and a
// full table refuses to record another.
TEST(HostWindow, TheFirmwaresOwnBlocksAreNotTheHostsMemory) {
  board_region const w = board_shared_window();
  u64 const base = w.base;
  lumoHostRegionReset();
  ASSERT_EQ(lumoHostBlockOwn(base + 0x10000, 0x2000), 0);
  ASSERT_EQ(lumoHostBlockOwn(base + 0x20000, 0x1000), 0);
  struct Case {
    char const* what;
    u64 address, length;
    eLumoHostRegion expect;
  } const cases[] = {
      {"the block's first bytes", base + 0x10000, 64, LUMO_HOST_REGION_FIRMWARE_BLOCK},
      {"inside the block", base + 0x11000, 64, LUMO_HOST_REGION_FIRMWARE_BLOCK},
      {"its last byte, length 0", base + 0x11FFF, 0, LUMO_HOST_REGION_FIRMWARE_BLOCK},
      {"running into it", base + 0xFFC0, 128, LUMO_HOST_REGION_FIRMWARE_BLOCK},
      {"over both", base + 0x10000, 0x11000, LUMO_HOST_REGION_FIRMWARE_BLOCK},
      {"just after it", base + 0x12000, 64, LUMO_HOST_REGION_OK},
      {"just before it", base + 0xFFC0, 64, LUMO_HOST_REGION_OK},
      {"outside the window first", 0x00100000, 64, LUMO_HOST_REGION_FIRMWARE_RAM},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(lumoHostMemoryCheck(c.address, c.length, 1), c.expect)
        << c.what << ": " << lumoHostRegionString(lumoHostMemoryCheck(c.address, c.length, 1));
    if (c.expect == LUMO_HOST_REGION_FIRMWARE_BLOCK) {
      EXPECT_EQ(lumoHostRegionCheck(c.address, c.length, 1), LUMO_HOST_REGION_OK) << c.what;
    }
  }
  EXPECT_EQ(lumoHostBlocksHeld(), 2u);
  lumoHostBlockRelease(base + 0x10000);
  EXPECT_EQ(lumoHostMemoryCheck(base + 0x11000, 64, 4), LUMO_HOST_REGION_OK);
  EXPECT_EQ(lumoHostMemoryCheck(base + 0x20000, 64, 4), LUMO_HOST_REGION_FIRMWARE_BLOCK);
  lumoHostBlockRelease(base + 0x30000);  // not held: nothing changes
  EXPECT_EQ(lumoHostBlocksHeld(), 1u);
  // The table takes as many blocks as it has entries, then refuses.
  for (u32 i = 1; i < kLumoHostBlocksMax; ++i) EXPECT_EQ(lumoHostBlockOwn(base + 0x100000 + 0x1000 * i, 0x1000), 0) << i;
  EXPECT_EQ(lumoHostBlockOwn(base + 0x800000, 0x1000), -1);
  EXPECT_EQ(lumoHostMemoryCheck(base + 0x800000, 64, 4), LUMO_HOST_REGION_OK);
  // A new handshake: the firmware holds nothing of the host's.
  lumoHostRegionReset();
  EXPECT_EQ(lumoHostBlocksHeld(), 0u);
  EXPECT_EQ(lumoHostMemoryCheck(base + 0x20000, 64, 4), LUMO_HOST_REGION_OK);
}

}  // namespace
