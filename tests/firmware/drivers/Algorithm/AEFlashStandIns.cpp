// Recording stand-ins for the AE core operations the flash exposure calls
// and that its neighbours build: construction, brightness estimate, results,
// configuration, weighted sums and the table-driven split.
#include "AEFlashStandIns.h"

#include <string.h>

sAEFlashCalls gAEFlashCalls;

CAEAFE::CAEAFE(char const* name, CObject* parent) : CObject(name, parent) {
  sensorClockHz = 46700000;
  virtFrmWidth = 1000;
  virtFrmHeight = 1632;
  maxVirtFrmHeight = 4000;
  maxHighAGC = 4096;
  maxEIT = 0;
  flickerFreq = 60u << 16;
  memset(contextRecords, 0, sizeof contextRecords);
  memset(&currentSettings, 0, sizeof currentSettings);
  numTilesX = numTilesY = 16;
  memset(tileBrightness, 0, sizeof tileBrightness);
  meteredBrightness = 0;
  sceneLux = sceneLuxLow = sceneLuxHigh = 0;
  luxScale = 472;
  luxShift = 5;
  meteringMode = 0;
  memset(nonFilterParams, 0, sizeof nonFilterParams);
  faceCount = faceDebugWord = 0;
  memset(&faceDescriptor, 0, sizeof faceDescriptor);
  memset(statsWindow, 0, sizeof statsWindow);
  frameMeta = nullptr;
  inputTargetBrightness = 200;
  binningFactor = 256;
  lowLightBinningFactor = 128;
  evMinusRatio = 256;
  currentContext = 0;
  contextSwitchRequest = -1;
  contextSwitchMode = 0;
  currentEIT = 0;
  sifrLines = 0;
  rangesDirty = isStable = false;
  hostExposureBias = 256;
  InitFlashState();
}

void CAEAFE::EstimateCurrentBrightness() { ++gAEFlashCalls.estimate; }
void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashMetaData*,
                         sCIspMetaDataSharedCTMStats*) {
  ++gAEFlashCalls.getMetaData;
}
void CAEAFE::Configure() { ++gAEFlashCalls.configure; }

u32 CAEAFE::ComputedWeightedSum(u32 const (*values)[32], u32 const (*weights)[32]) {
  memcpy(gAEFlashCalls.weights, weights, sizeof gAEFlashCalls.weights);
  u64 sum = 0, wsum = 0;
  for (u32 y = 0; y < numTilesY; ++y)
    for (u32 x = 0; x < numTilesX; ++x) {
      sum += u64(values[y][x]) * weights[y][x];
      wsum += weights[y][x];
    }
  return wsum != 0 ? u32(sum / wsum) : 0;
}

u32 CAEAFE::ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr, u32 const (*)[32], u32, u32, u32, u32, u32, u32,
                                     i32, u32* faceMean) {
  ++gAEFlashCalls.recalc;
  if (faceMean != nullptr) *faceMean = gAEFlashCalls.recalcFaceMean;
  return frameMean;
}

// The split stand-in: the whole EIT as integration time at unity gains.
void CAEAFE::SetParamsToMeetTargetEIT(u64 target, eCAETableType, EITUpdateParams* out, bool, bool, u32, u32, float,
                                      int) {
  ++gAEFlashCalls.split;
  out->exposure = u32(target > 0xFFFFFFFFu ? 0xFFFFFFFFu : target);
  out->analogGain = out->digitalGain = 256;
  out->updateMask = 0x5e;
}
