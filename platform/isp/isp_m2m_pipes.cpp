#include "isp_m2m.h"
#include "isp_vispipes.h"

namespace isp::m2m {

// Sources 26 to 30 (tile warp, vision pipes) are not built yet: their jobs
// copy their bytes as any other job.
void PlugWarpAndPipes() { PlugVisionPipes(); }

}  // namespace isp::m2m
