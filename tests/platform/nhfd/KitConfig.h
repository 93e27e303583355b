// The face-detection kit's configuration for a detector scanning maps of
// mapWidth x mapHeight: the work frame twice the map, faces from 16 pixels,
// up to 10 tracked (each with features).
#pragma once

#include <cstdint>

#include "nhfd/lib.h"

inline sNhfdConfig KitConfig(uint32_t mapWidth, uint32_t mapHeight) {
  sNhfdConfig c{};
  c.size = 56;
  c.flag = 0x401;
  c.workWidth = 2 * mapWidth;
  c.workHeight = 2 * mapHeight;
  c.minFaceSize = 16;
  c.smoothing = 30;
  c.maxFaceCount = c.maxFaceCountForFeatures = 10;
  c.boostFDvsFP = 5;
  return c;
}
