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

}  // namespace
