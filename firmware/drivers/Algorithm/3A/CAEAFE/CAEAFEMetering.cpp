// CAEAFE's brightness estimate: binds a frame's statistics and runs the
// metering mode on its tiles.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CLogger.h"

#define AE_Q(d, k) kAECentreQuadrant[d][k]
#define AE_QROW(d)                                                                                          \
  {AE_Q(d, 7), AE_Q(d, 6), AE_Q(d, 5), AE_Q(d, 4), AE_Q(d, 3), AE_Q(d, 2), AE_Q(d, 1), AE_Q(d, 0), \
   AE_Q(d, 0), AE_Q(d, 1), AE_Q(d, 2), AE_Q(d, 3), AE_Q(d, 4), AE_Q(d, 5), AE_Q(d, 6), AE_Q(d, 7)}
u16 CAEAFE::centreWeightTable[kAECentreSize][kAECentreSize] = {
    AE_QROW(7), AE_QROW(6), AE_QROW(5), AE_QROW(4), AE_QROW(3), AE_QROW(2), AE_QROW(1), AE_QROW(0),
    AE_QROW(0), AE_QROW(1), AE_QROW(2), AE_QROW(3), AE_QROW(4), AE_QROW(5), AE_QROW(6), AE_QROW(7)};
#undef AE_QROW
#undef AE_Q

void CAEAFE::SetStats(sMetaData const* meta, _FE_3A_Stats_Vuno const* stats, _AEAWB_Stat_Elem const*,
                      void const* motion, u32 count) {
  motionData = motion;
  motionCount = count;
  metaData = meta;
  meteringStats = stats;
  meteringTiles = nullptr;
  floatingWindowHeader = floatingWindowSums = nullptr;
  floatingWindowEnabled = 0;
  if (!stats) return;
  u8 const* h = reinterpret_cast<u8 const*>(stats);
  u32 const cols = AEStatHdr16(h, kFEStatTileCols), rows = AEStatHdr16(h, kFEStatTileRows);
  if (cols > kAEGridCols || rows > kAEGridRows) {
    CLogger::Print("%s: tile grid %u x %u refused (at most %u x %u)\n", Name(), cols, rows, kAEGridCols, kAEGridRows);
    numTilesX = numTilesY = tileCount = numTilePixels = 0;
    return;
  }
  numTilesX = cols, numTilesY = rows;
  tileCount = cols * rows;
  numTilePixels = tileCount ? (u32(AEStatHdr16(h, kFEStatTileRegionW)) * AEStatHdr16(h, kFEStatTileRegionH) / tileCount) >> 4 : 0;
  u32 const tileOffset = AEStatHdr32(h, kFEStatTileOffset);
  u32 const tileBytes = AEStatHdr32(h, kFEStatHdrTileSize);
  if (tileBytes != 0 && tileBytes < tileCount * sizeof(_TILE_Stat_Elem)) {
    CLogger::Print("%s: tile block of %u bytes too small for %u tiles\n", Name(), tileBytes, tileCount);
  } else if (tileCount && tileOffset >= kFEStatHeaderSize) {
    meteringTiles = reinterpret_cast<_TILE_Stat_Elem const*>(h + tileOffset);
  }
  if (meteringMode == kAEMeterFloatingWindows) {
    floatingWindowHeader = h + 4;
    u64 off = u64(AEStatHdr32(h, kFEStatMiscOffset)) + 0x1300;
    if (AEStatHdr16(h, kFEStatRowSumEnable)) off += AEStatHdr16(h, kFEStatRowSumHeight);
    if (AEStatHdr16(h, kFEStatColSumEnable)) off += AEStatHdr16(h, kFEStatColSumWidth);
    if (AEStatHdr16(h, kFEStatColorHistEnable)) off += 0x4000;
    if (AEStatHdr16(h, kFEStatHistEnable)) off += 0xC00;
    if (AEStatHdr16(h, kFEStatComp14Enable)) off += 0xC00;
    if (AEStatHdr16(h, kFEStatHist1Enable)) off += 0x1000;
    floatingWindowSums = h + off;
    floatingWindowEnabled = h[0xA4] != 0;
  }
}

void CAEAFE::CalculateAverageBrightness(float* average, float* low, float* high) {
  sAESortedStats const s = AEMeterSortedStats(tileBrightness, numTilesX, numTilesY, meteringWork);
  if (average) *average = s.average;
  if (low) *low = s.low;
  if (high) *high = s.high;
}

void CAEAFE::RankWindows(tAETileGrid const values, tAETileGrid ranks) {
  AEMeterRankWindows(values, numTilesX, numTilesY, ranks, meteringWork);
}

u32 CAEAFE::ComputedWeightedSum(tAETileGrid const values, tAETileGrid const weights) {
  bool none = false;
  u32 const m = AEMeterWeightedSum(values, weights, numTilesX, numTilesY, outlierClipCnt, tileRanks, &none, meteringWork);
  if (none && dbgLevel >= 10) CLogger::Print("%s: The sum of weights is 0.", Name());
  return m;
}

void CAEAFE::AdjustTileWeightingMatrix(u16 windowHeight, u16 windowWidth, u16 regionHeight, u16 regionWidth) {
  float const ry = regionHeight ? float(windowHeight) / regionHeight : 1.0f;
  float const rx = regionWidth ? float(windowWidth) / regionWidth : 1.0f;
  AEMeterCentreWeights(ry, rx, centreWeightTable);
  if (tileWeightsHostSet) return;
  for (u32 r = 0; r < kAECentreSize; ++r)
    for (u32 c = 0; c < kAECentreSize; ++c) tileWeights[r][c] = centreWeightTable[r][c];
}

u32 CAEAFE::SceneAE() {
  sCAESceneDynamicMeteringParams p;
  static_assert(sizeof p == sizeof sceneDynamicMeteringParams);
  memcpy(&p, sceneDynamicMeteringParams, sizeof p);
  u32 const mask = AEMeterSceneAE(tileBrightness, numTilesX, numTilesY, p, sceneWeights, &sceneDynamicResults);
  return mask;
}

float CAEAFE::EstimateLuxLevel(float brightness, u16 factor, u64 eit) {
  return AEMeterLux(brightness, factor, eit, sensorClockHz, luxScale, luxShift);
}

void CAEAFE::CalculateFlashLTMAdjustment() {
  if (!slowSyncActive) {
    flashLTMFactor = 1.0f;
    return;
  }
  u32 const v = ComputedWeightedSum(tileBrightness, flashTileWeights);
  flashLTMFactor = slowSyncPredictedBrightness / (v ? float(v) : 1.0f);
}

void CAEAFE::SetSceneDynamicMeteringParams(sCAESceneDynamicMeteringParams const* params) {
  if (params) memcpy(sceneDynamicMeteringParams, params, sizeof sceneDynamicMeteringParams);
}

void CAEAFE::StopSceneDynamicMetering() {
  meteringMode = kAEMeterCentreWeighted;
  memset(&sceneDynamicResults, 0, sizeof sceneDynamicResults);
  sceneDynamicSpare = 0;
}

u32 CAEAFE::EstimateCurrentBrightness(_TILE_Stat_Elem const* tiles) {
  sAEChannelMultipliers const k = AEMeterMultipliers(metaData);
  sAETileSummary const t =
      AEMeterTileBrightness(tiles, numTilesX, numTilesY, k, pseudoYWeights, tileBrightness, previousTileBrightness);
  minTileBrightness = t.minTile, maxTileBrightness = t.maxTile, maxTileChange = t.maxChange;

  float avg, low, high;
  CalculateAverageBrightness(&avg, &low, &high);
  if (firstFrame)
    previousAverageBrightness = avg, previousLowQuartileBrightness = low, previousHighQuartileBrightness = high;
  if (!convergeImmediately) {
    avg = AEMeterIIRf(brightnessConvSpeed, avg, previousAverageBrightness);
    low = AEMeterIIRf(brightnessConvSpeed, low, previousLowQuartileBrightness);
    high = AEMeterIIRf(brightnessConvSpeed, high, previousHighQuartileBrightness);
    previousAverageBrightness = avg, previousLowQuartileBrightness = low, previousHighQuartileBrightness = high;
  }
  averageBrightness = avg, lowQuartileBrightness = low, highQuartileBrightness = high;
  sceneLux = u32(EstimateLuxLevel(avg, u16(binningFactor), currentEIT));
  sceneLuxLow = u32(EstimateLuxLevel(low, u16(binningFactor), currentEIT));
  sceneLuxHigh = u32(EstimateLuxLevel(high, u16(binningFactor), currentEIT));

  bool const first = firstFrame || convergeImmediately;
  switch (meteringMode) {
    case kAEMeterSceneDynamic:
      sceneDynamicResults.brightRegionMask = SceneAE();
      meteredBrightness = ComputedWeightedSum(tileBrightness, sceneWeights);
      break;
    case kAEMeterFace: {
      u32 metered = meteredBrightness;
      inputTargetBrightness = fdAE(first, tileBrightness, tileWeights, static_cast<u16 const*>(motionData),
                                   motionCount, &metered, inputTargetBrightness, &fdaeReset);
      meteredBrightness = metered;
      break;
    }
    case kAEMeterFloatingWindows: {
      if (!floatingWindowHeader || !floatingWindowSums || !floatingWindowEnabled) break;
      u64 sum = 0;
      u32 n = 0;
      for (u32 w = 0; w < 4; ++w) {
        if (!AEStatHdr32(floatingWindowHeader, 0x10 + 4 * w)) continue;
        u8 const* s = floatingWindowSums + 0x180 + 0x60 * w;
        sum += AEMeterPseudoY(AEStatHdr32(s, 0x00), AEStatHdr32(s, 0x10), AEStatHdr32(s, 0x20), AEStatHdr32(s, 0x30), k, pseudoYWeights);
        ++n;
      }
      if (n) meteredBrightness = u32(sum / n);
      break;
    }
    default:
      meteredBrightness = ComputedWeightedSum(tileBrightness, tileWeights);
      break;
  }
  if (first) return meteredBrightness;
  return AEMeterIIR(brightnessConvSpeed, meteredBrightness, previousBrightness);
}

void CAEAFE::EstimateCurrentBrightness() {
  if (forcedLux) {
    sceneLux = sceneLuxLow = sceneLuxHigh = forcedLux;
    float const b = AEMeterForcedLuxBrightness(forcedLux, currentEIT, sensorClockHz, luxScale, luxShift);
    averageBrightness = lowQuartileBrightness = highQuartileBrightness = b;
    u32 const ib = b >= 4294967295.0f ? 0xFFFFFFFFu : u32(b);
    previousBrightness = meteredBrightness = ib;
    curSceneBrightnessEstimate = ib > 1 ? ib : 1;
    return;
  }
  previousBrightness = curSceneBrightnessEstimate;
  // A frame without usable tile statistics tells nothing new: the estimate holds.
  if (!meteringTiles) return;
  u32 const b = EstimateCurrentBrightness(meteringTiles);
  curSceneBrightnessEstimate = b > 1 ? b : 1;
}
