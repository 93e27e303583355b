// Skeletons of the AE core operations the flash exposure calls and that are
// built with the metering, the results and the controls. They are weak: the
// full definitions replace them wherever those are linked. Until then they
// do nothing, and the two that answer give the neutral value (no weighted
// mean, the frame mean unchanged).
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

__attribute__((weak)) void CAEAFE::EstimateCurrentBrightness() {}

__attribute__((weak)) void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashMetaData*,
                                               sCIspMetaDataSharedCTMStats*) {}

__attribute__((weak)) void CAEAFE::Configure() {}

__attribute__((weak)) u32 CAEAFE::ComputedWeightedSum(u32 const[16][32], u32 const[16][32]) { return 0; }

__attribute__((weak)) u32 CAEAFE::ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr, u32 const[16][32], i32,
                                                            i32, i32, i32, i32, i32, i32, u32* faceMeanOut) {
  if (faceMeanOut != nullptr) *faceMeanOut = 0;
  return frameMean;
}

// The face-metering parameter copy the set-up calls; the face metering
// defines it. Without it there is nothing to copy.
__attribute__((weak)) void CAEAFE::SetFDMeteringParams(sCAEFDExposureParameters const*) {}

__attribute__((weak)) void CAEAFE::GetFDMeteringParams(sCAEFDExposureParameters*) {}
