// White-balance tuning fitted to the world's lights: the black-body locus as
// the core's chroma bins see it under a light spectrum, as the tables the
// host sends (x-to-temperature rows, the illuminant polygon, the histogram
// weight maps by lux).
#pragma once

#include <cstdint>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "world.h"

namespace awbtest {

struct WorldTuning {
  static constexpr int kRows = 8, kPolygon = 30, kLux = 6;
  sAWBXToCCTEntry rows[kRows];
  sAWBPoint polygon[kPolygon];  // the same box for each of the six lux bands
  uint16_t luxNodes[kLux];
  uint8_t maps[kLux][1024];  // 8 within `band` bins of the locus, 2 within twice that, else 0
};

// `core` gives the chroma bins (its own colour space set-up). The world's
// greys lie within 0.2 bin of its locus (no spread from sensor to sensor),
// so a band narrower than a bin still takes every grey and fewer of a
// scene's near-neutral colours.
void MakeWorldTuning(CAWBAFE const& core, world::LightSpectrum spectrum, WorldTuning* t, float band = 1.0f);

}  // namespace awbtest
