#include "isp_m2m.h"
#include "isp_tilewarp.h"
#include "isp_vispipes.h"

namespace isp::m2m {

// Sources 26 and 27 (tile warp), 28 and 29 (vision pipes), 30 (the
// key-point stage).
void PlugWarpAndPipes() {
  PlugTileWarp();
  PlugVisionPipes();
}

}  // namespace isp::m2m
