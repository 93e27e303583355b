// The per-pixel raw render the fast one is held to, byte for byte.
#pragma once

#include "world.h"

namespace refworld {

double RenderRawReference(world::Scene const& scene, world::Illuminant const& light, world::RawRequest const& request,
                          void* destination, uint32_t stride, world::SensorResponse const& sensor = {});

}  // namespace refworld
