// White-balance tuning fitted to the world's lights: the host driver's
// white-point tables (hostdrv::WhitePoints: the black-body locus as the
// core's chroma bins see it under a light spectrum, the illuminant polygon,
// the histogram weight maps by lux).
#pragma once

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "hostdrv/tuning.h"
#include "world.h"

namespace awbtest {

using WorldTuning = hostdrv::WhitePoints;

// The host driver's tables for `core` (a core of the default chroma space,
// the one the host's tables are made in). The world's greys lie within 0.2
// bin of its locus (no spread from sensor to sensor), so a band narrower
// than a bin still takes every grey and fewer of a scene's near-neutral
// colours.
void MakeWorldTuning(CAWBAFE const& core, world::LightSpectrum spectrum, WorldTuning* t, float band = 1.0f);

}  // namespace awbtest
