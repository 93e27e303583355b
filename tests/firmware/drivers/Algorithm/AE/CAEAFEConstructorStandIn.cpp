// Construction of the auto-exposure core for the metering tests while the
// core's own set-up is not in the firmware: the object and its zeroed face
// state with the default face-metering configuration, nothing more.
// Linked only when no firmware source defines the constructor.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "lumo/lumoHeap.h"

CAEAFE::CAEAFE(char const* name, CObject* parent) : CObject(name, parent) {
  fdExposureState = static_cast<sCAEFDExposureState*>(_lumoCalloc(1, sizeof(sCAEFDExposureState)));
  if (fdExposureState) fdExposureState->params = kFDAEDefaultParams;
  AdjustTileWeightingMatrix(1, 1, 1, 1);
}

CAEAFE::~CAEAFE() { _lumoFree(fdExposureState); }
