/*
 * Sorts every address the host hands over into one reason code, by tests that run from the
 * cheapest to the table scans. A range must pass the null, alignment, RAM, alias and window tests
 * before it is compared with the reserved areas. The stricter memory check then also compares it
 * with the blocks in gBlocks. Areas are only appended until a reset, while block entries are
 * reused as soon as their size returns to 0.
 */
#include "lumo/lumoHostWindow.h"

#include <board/board.h>

namespace {

struct sArea {
  u64 base;
  u64 size;
};
sArea gAreas[kLumoHostAreasMax];
u32 gAreaCount;
// The firmware's own host blocks; size 0 marks a free entry. Entries are
// written base first, size last, and read without a lock: a check that runs
// while a block is taken or given back sees it or not, never a torn entry.
volatile sArea gBlocks[kLumoHostBlocksMax];

// Both ranges are half open, so neighbours that merely touch do not overlap: 0x100 bytes at 0x1000
// end where a range at 0x1100 begins.
bool Overlap(u64 a, u64 s, u64 b, u64 t) { return a < b + t && b < a + s; }

}  // namespace

extern "C" {

eLumoHostRegion lumoHostRegionCheck(u64 address, u64 length, u64 alignment) {
  if (address == 0) return LUMO_HOST_REGION_NULL;
  if (alignment > 1 && (address & (alignment - 1)) != 0) return LUMO_HOST_REGION_UNALIGNED;
  // The unsigned subtraction wraps to a huge value for an address below the RAM base, so one
  // compare covers both bounds.
  if (address - BOARD_RAM_BASE < BOARD_RAM_SIZE) return LUMO_HOST_REGION_FIRMWARE_RAM;
  board_region const w = board_shared_window();
  u64 const end = w.base + w.size;
  u64 const n = length != 0 ? length : 1;
  // The alias is refused either way; the bit is stripped only to tell a window address in the
  // wrong view from one that is nowhere near the window.
  if ((address & BOARD_SHARED_CACHED_ALIAS) != 0) {
    u64 const plain = address & ~BOARD_SHARED_CACHED_ALIAS;
    return plain >= w.base && plain < end ? LUMO_HOST_REGION_CACHED_ALIAS : LUMO_HOST_REGION_OUTSIDE;
  }
  // Comparing n with the room left avoids computing address + n, which could wrap for a huge
  // length. The subtraction is sound because address < end was tested first. With 0x40 bytes left,
  // a length of 0x40 passes and 0x41 does not.
  if (address < w.base || address >= end || n > end - address) return LUMO_HOST_REGION_OUTSIDE;
  for (u32 i = 0; i < gAreaCount; ++i)
    if (Overlap(address, n, gAreas[i].base, gAreas[i].size)) return LUMO_HOST_REGION_FIRMWARE_AREA;
  return LUMO_HOST_REGION_OK;
}

char const* lumoHostRegionString(eLumoHostRegion result) {
  switch (result) {
    case LUMO_HOST_REGION_OK: return "ok";
    case LUMO_HOST_REGION_NULL: return "null";
    case LUMO_HOST_REGION_UNALIGNED: return "unaligned";
    case LUMO_HOST_REGION_FIRMWARE_RAM: return "inside firmware RAM";
    case LUMO_HOST_REGION_CACHED_ALIAS: return "in the cached alias";
    case LUMO_HOST_REGION_OUTSIDE: return "outside the shared window";
    case LUMO_HOST_REGION_FIRMWARE_AREA: return "over a firmware area of the window";
    case LUMO_HOST_REGION_FIRMWARE_BLOCK: return "over a block the firmware holds";
  }
  return "unknown";
}

int lumoHostRegionReserve(u64 base, u64 size) {
  if (size == 0) return 0;
  if (gAreaCount >= kLumoHostAreasMax) return -1;
  gAreas[gAreaCount++] = sArea{base, size};
  return 0;
}

void lumoHostRegionReset(void) {
  gAreaCount = 0;
  for (auto& b : gBlocks) b.size = 0;
}

eLumoHostRegion lumoHostMemoryCheck(u64 address, u64 length, u64 alignment) {
  eLumoHostRegion const where = lumoHostRegionCheck(address, length, alignment);
  if (where != LUMO_HOST_REGION_OK) return where;
  return lumoHostBlockOwned(address, length) ? LUMO_HOST_REGION_FIRMWARE_BLOCK : LUMO_HOST_REGION_OK;
}

int lumoHostBlockOwn(u64 base, u64 size) {
  if (size == 0) return 0;
  // Takes the first free entry, and the same base may be recorded twice; each record then needs
  // its own release.
  for (auto& b : gBlocks)
    if (b.size == 0) {
      b.base = base;
      b.size = size;
      return 0;
    }
  return -1;
}

void lumoHostBlockRelease(u64 base) {
  // Only the exact base matches: an address inside a block, or one that was not recorded, changes
  // nothing.
  for (auto& b : gBlocks)
    if (b.size != 0 && b.base == base) {
      b.size = 0;
      return;
    }
}

bool lumoHostBlockOwned(u64 address, u64 length) {
  u64 const n = length != 0 ? length : 1;
  for (auto const& b : gBlocks) {
    u64 const size = b.size, base = b.base;
    if (size != 0 && Overlap(address, n, base, size)) return true;
  }
  return false;
}

u32 lumoHostBlocksHeld(void) {
  u32 n = 0;
  for (auto const& b : gBlocks) n += b.size != 0;
  return n;
}

}  // extern "C"
