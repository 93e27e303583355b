/*
 * Passes its arguments to hostdrv::MakeWhitePoints, without reading the core.
 */
#include "AWBWorldTuning.h"

namespace awbtest {

void MakeWorldTuning(CAWBAFE const&, world::LightSpectrum spectrum, WorldTuning* t, float band) {
  hostdrv::MakeWhitePoints(spectrum, t, band);
}

}  // namespace awbtest
