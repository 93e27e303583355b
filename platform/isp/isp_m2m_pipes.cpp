#include "isp_m2m.h"
#include "isp_tilewarp.h"
#include "isp_vispipes.h"

namespace isp::m2m {

// Sources 26 and 27 (tile warp), 28 and 29 (vision pipes); source 30's
// key-point stage is not built yet: its jobs copy their bytes as any other
// job.
void PlugWarpAndPipes() {
  PlugTileWarp();
  PlugVisionPipes();
}

}  // namespace isp::m2m
