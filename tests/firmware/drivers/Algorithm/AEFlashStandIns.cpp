// Recording stand-ins for the AE core operations the flash exposure calls
// and that its neighbours build: brightness estimate, results,
// configuration and the weighted sums.
#include "AEFlashStandIns.h"

#include <string.h>

sAEFlashCalls gAEFlashCalls;

void CAEAFE::EstimateCurrentBrightness() { ++gAEFlashCalls.estimate; }
void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashMetaData*,
                         sCIspMetaDataSharedCTMStats*) {
  ++gAEFlashCalls.getMetaData;
}
void CAEAFE::Configure() { ++gAEFlashCalls.configure; }

u32 CAEAFE::ComputedWeightedSum(u32 const values[16][32], u32 const weights[16][32]) {
  memcpy(gAEFlashCalls.weights, weights, sizeof gAEFlashCalls.weights);
  u64 sum = 0, wsum = 0;
  for (u32 y = 0; y < numTilesY; ++y)
    for (u32 x = 0; x < numTilesX; ++x) {
      sum += u64(values[y][x]) * weights[y][x];
      wsum += weights[y][x];
    }
  return wsum != 0 ? u32(sum / wsum) : 0;
}

u32 CAEAFE::ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr, u32 const[16][32], i32, i32, i32, i32, i32, i32,
                                     i32, u32* faceMean) {
  ++gAEFlashCalls.recalc;
  if (faceMean != nullptr) *faceMean = gAEFlashCalls.recalcFaceMean;
  return frameMean;
}
