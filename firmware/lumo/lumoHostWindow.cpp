#include "lumo/lumoHostWindow.h"

#include <board/board.h>

namespace {

struct sArea {
  u64 base;
  u64 size;
};
sArea gAreas[kLumoHostAreasMax];
u32 gAreaCount;

bool Overlap(u64 a, u64 s, u64 b, u64 t) { return a < b + t && b < a + s; }

}  // namespace

extern "C" {

eLumoHostRegion lumoHostRegionCheck(u64 address, u64 length, u64 alignment) {
  if (address == 0) return LUMO_HOST_REGION_NULL;
  if (alignment > 1 && (address & (alignment - 1)) != 0) return LUMO_HOST_REGION_UNALIGNED;
  if (address - BOARD_RAM_BASE < BOARD_RAM_SIZE) return LUMO_HOST_REGION_FIRMWARE_RAM;
  board_region const w = board_shared_window();
  u64 const end = w.base + w.size;
  u64 const n = length != 0 ? length : 1;
  if ((address & BOARD_SHARED_CACHED_ALIAS) != 0) {
    u64 const plain = address & ~BOARD_SHARED_CACHED_ALIAS;
    return plain >= w.base && plain < end ? LUMO_HOST_REGION_CACHED_ALIAS : LUMO_HOST_REGION_OUTSIDE;
  }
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
  }
  return "unknown";
}

int lumoHostRegionReserve(u64 base, u64 size) {
  if (size == 0) return 0;
  if (gAreaCount >= kLumoHostAreasMax) return -1;
  gAreas[gAreaCount++] = sArea{base, size};
  return 0;
}

void lumoHostRegionReset(void) { gAreaCount = 0; }

}  // extern "C"
