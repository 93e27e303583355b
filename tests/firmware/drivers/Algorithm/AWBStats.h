// Statistics buffers for the white-balance core: a raw frame of the world is
// rendered and the statistics block model computes its tiles (black level
// removed, R, green or luma, B sums in 8-bit units, pixel counts).
#pragma once

#include <cstdint>
#include <vector>

#include "filters/FESTAT/FEStatAWBRecords.h"
#include "world.h"

namespace awbtest {

struct StatsOptions {
  uint32_t tilesX = 12, tilesY = 8, tilePixels = 32;  // tile side in pixels
  double exposureSeconds = 0.00034;
  double lux = 400;
  bool noise = true;
  uint16_t lumaWeights[3] = {77, 150, 29};  // the statistics block's luma, /256
  bool histogram = false, comp14 = false, rawHist = false, colorHist = false;
};

// A statistics buffer: header, tile array at 1,152 and the misc block.
class StatsBuffer {
 public:
  StatsBuffer();
  _FE_3A_Stats_Vuno const* Record() const { return reinterpret_cast<_FE_3A_Stats_Vuno const*>(bytes.data()); }
  _TILE_Stat_Elem* Tiles();
  uint8_t* Misc();
  void Put16(uint32_t at, uint16_t v);
  void Put32(uint32_t at, uint32_t v);
  // Sets the geometry and the section flags; the tile array and misc block
  // follow at their usual places.
  void Layout(StatsOptions const& o);

  std::vector<uint8_t> bytes;
};

// Renders `scene` under `light` and fills the tiles.
void FromWorld(StatsBuffer& stats, world::Scene const& scene, world::Illuminant const& light,
               StatsOptions const& o = {});
// Every tile the same mean (8-bit units), N pixels each.
void Uniform(StatsBuffer& stats, double r, double g, double b, uint32_t n, StatsOptions const& o = {});

}  // namespace awbtest
