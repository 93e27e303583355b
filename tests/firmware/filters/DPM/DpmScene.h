// People as a model run's response maps show them: for a person's box in
// pixels of the 512-wide image, the level whose root box is closest to its
// size and the nearest cell get a strong root response (a neutral part
// response), optionally with outline features in the inner map.
#pragma once

#include <cmath>
#include <cstring>

#include "filters/DPM/DpmPostProc.h"

namespace dpmtest {

struct Person {
  float x, y, width, height;  // pixels
  u8 strength = 200;          // root response byte
  bool outline = false;       // inner features
};

inline void Place(dpm::DPMPostProcCfgType const& cfg, u8* response, Person const& p, u32* levelOut = nullptr,
                  u32* cellX = nullptr, u32* cellY = nullptr) {
  u32 best = 1;
  for (u32 L = 1; L < cfg.levelCount; ++L)
    if (std::fabs(cfg.levelScale[L] * cfg.rootWidth - p.width) <
        std::fabs(cfg.levelScale[best] * cfg.rootWidth - p.width))
      best = L;
  float const s = cfg.levelScale[best];
  u32 const x = (u32)std::lround(p.x / s), y = (u32)std::lround(p.y / s);
  dpm::sMapLayout const& root = cfg.rootLayout[best];
  dpm::sMapLayout const& part = cfg.partLayout[best];
  for (u32 f = 0; f < cfg.filterCount; ++f) {
    response[root.offset + y * root.yStride + x * root.xStride + f] = p.strength;
    response[part.offset + f % cfg.partGroupSize + y * part.yStride + x * part.xStride] = 80;  // centred: 0
  }
  if (p.outline) {
    dpm::sMapLayout const& in = cfg.innerLayout[best];
    u32 const rows = 2 * cfg.rootHeight, cols = 2 * cfg.rootWidth;
    for (u32 r = 0; r < rows; ++r)
      for (u32 c = 0; c < cols; ++c)
        for (u32 k = 0; k < cfg.innerFeatures; ++k)
          response[in.offset + (2 * y + 2 + r) * in.yStride + (2 * x + 2 + c) * in.xStride + 2 * k + 1] =
              k < 6 ? 200 : 0;
  }
  if (levelOut != nullptr) *levelOut = best;
  if (cellX != nullptr) *cellX = x;
  if (cellY != nullptr) *cellY = y;
}

}  // namespace dpmtest
