// Stand-in for the face-metering parameter copy the core's constructor and
// Reset use: keeps the twelve words at the start of the owned face state.
// Weak, so the firmware's own definition wins wherever it is linked.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

__attribute__((weak)) void CAEAFE::SetFDMeteringParams(sCAEFDExposureParameters const* params) {
  if (fdExposureState != nullptr && params != nullptr) memcpy(fdExposureState, params, sizeof *params);
}

__attribute__((weak)) void CAEAFE::GetFDMeteringParams(sCAEFDExposureParameters* params) {
  if (fdExposureState != nullptr && params != nullptr) memcpy(params, fdExposureState, sizeof *params);
}
