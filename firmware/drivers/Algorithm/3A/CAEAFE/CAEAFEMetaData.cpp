// Publication of the frame's AE result: the exposure record for image
// capture, the AE section of the host metadata, the intermediate gain of the
// frame between two integration times, and the pending-update bookkeeping
// the next frames' decisions rely on.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFESaturate.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CLogger.h"

namespace {
u32 FloatBits(float f) {
  u32 v;
  memcpy(&v, &f, 4);
  return v;
}
}  // namespace

void CAEAFE::GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, sFlashMetaData* flash,
                         sCIspMetaDataSharedCTMStats* /*ctm*/) {
  if (out == nullptr) return;
  currentParams.requestWords[0] = currentParams.requestWords[1] = 0;
  currentParams.reserved90[1] = 0;  // byte 91

  out->updateMask = u16(out->updateMask | currentParams.updateMask);
  currentParams.updateMask = 0;
  out->exposure = currentParams.exposure;
  out->analogGain = currentParams.analogGain;
  out->digitalGain = currentParams.digitalGain;
  out->vFrameSize = currentParams.vFrameSize;
  out->flickerFreq = flickerFreq;
  out->averageBrightness = AESatU32(double(averageBrightness) + 0.5);
  out->sceneLux = u16(sceneLux);
  out->sceneLuxLow = u16(sceneLuxLow);
  out->sceneLuxHigh = u16(sceneLuxHigh);
  out->binningFactor = u16(binningFactor);
  out->maxHighAGC = u16(maxHighAGC);
  out->contextSwitchRequest = contextSwitchRequest;
  out->sceneBrightness = curSceneBrightnessEstimate;
  out->mainFlashTarget = mainFlashTarget;
  out->isStable = isStable;
  out->gainAtCap = gainAtCap;
  out->contextSwitchActive = contextSwitchActive;
  out->curSceneBrightnessEstimate = curSceneBrightnessEstimate;
  u16 flashTargetWord = 0;
  if (flash != nullptr) memcpy(&flashTargetWord, reinterpret_cast<u8 const*>(flash) + 6, 2);
  out->targetBrightness = flashTargetWord != 0 ? mainFlashTarget : targetSceneBrightness;
  out->numTilesX = u16(numTilesX);
  out->numTilesY = u16(numTilesY);
  if (numTilesX > 16 || numTilesY > 16) {
    LUMO_ERR("%s: tile grid %ux%u wider than the result's 16x16\n", name, unsigned(numTilesX), unsigned(numTilesY));
  } else {
    for (u32 r = 0; r < numTilesY; ++r)
      for (u32 c = 0; c < numTilesX; ++c) out->tileBrightness[r][c] = tileBrightness[r][c];
  }
  out->maxTileChange = maxTileChange;
  out->currentEIT = currentEIT;
  out->hdrExposureRatio = u16(hdrExposureRatio);
  out->evMinusRatio = u16(evMinusRatio);
  out->hostExposureBias = u16(hostExposureBias);
  out->minTileBrightness = minTileBrightness;
  out->maxTileBrightness = maxTileBrightness;
  out->exposureBiasControl = exposureBiasControl;
  if (fdExposureState != nullptr) memcpy(out->bytes + offsetof(sAEMetaData, faceDebug), &fdExposureState->debug, 48);
  out->meteringMode = u16(meteringMode);
  out->photometerStatus = u32(photometerStatus);
  u16 const entries = flickerEntryCount < 2 ? flickerEntryCount : 2;
  out->flickerEntryCount = entries;
  for (u32 i = 0; i < 2; ++i) {
    bool const used = i < entries;
    out->flickerFrequencies[i] = used ? flickerEntryFreq[i] : 0;
    out->flickerFirst[i] = used ? flickerEntryFirst[i] : 0;
    out->flickerSecond[i] = used ? flickerEntrySecond[i] : 0;
  }
  out->luxScale = luxScale;
  out->luxShift = luxShift;
  for (u32 i = 0; i < 3; ++i) out->pseudoYWeights[i] = pseudoYWeights[i];
  out->evWindowRatio = aeMode == 1 && previousEIT ? u16(evWindowBaseEIT * 256 / previousEIT) : 0;
  out->slowSyncActive = slowSyncActive != 0;
  out->flashLTMFactor = (meta != nullptr && AEMetaFlashByte(meta) == 1) ? flashLTMFactor : 1.0f;
  out->streamFactor = aeMetaFloatFactor;
  out->ambientBrightnessBits = FloatBits(ambientBrightness);
  out->preflashBrightnessBits = FloatBits(preflashBrightness);
  out->centreFlashBrightness = AESatU32(centreFlashBrightness);
  out->frameSifrOn = meta != nullptr ? meta->sifrOn : 0;
  out->sifrBlend = currentParams.sifrBlend;
  out->sifrLines = currentParams.sifrLines;
  out->sifrExposure = currentParams.sifrExposure;
  out->sifrAnalogGain = currentParams.sifrAnalogGain;
  out->sifrDigitalGain = currentParams.sifrDigitalGain;
  out->sifrOn = currentParams.sifrOn;
  out->sifrTurningOff = currentParams.sifrTurningOff;
  out->evMinusSettled = !evMinusConverging;
  out->reserved99A = 0;
  out->reserved9A8 = 0;
  WriteFlashMetaData(out);  // the flash-off lux, flash target and brightnesses, slow sync

  if (host != nullptr) GetHostMetaData(meta, host);

  // Arm the pending update: the next frames count as exposed with these
  // settings until their AE counter reaches the update's number.
  if (out->updateMask != 0 && !mainFlashExposureSet && !out->bracketValid && out->resultKind == 0) {
    pendingValid = true;
    pendingCounter = u16(aeUpdateCounter + 1);
    pendingParams = currentParams;
  }
}

void CAEAFE::GetHostMetaData(sMetaData const* meta, sCIspMetaDataSharedAE* h) {
  if (h == nullptr) return;
  h->filled = 1;
  if (meta != nullptr && AEMetaAEActive(meta)) h->isStable = isStable;
  h->flickerFreq = flickerFreq;
  h->flickerChanged = flickerChanged;
  h->curSceneBrightnessEstimate = curSceneBrightnessEstimate;
  h->targetSceneBrightness = targetSceneBrightness;
  h->sceneLux = sceneLux;
  h->centreMean = sceneDynamicResults.centreMean;
  h->brightRegionMask = sceneDynamicResults.brightRegionMask;
  h->frameMean = sceneDynamicResults.frameMean;
  h->meteringP1 = sceneDynamicResults.brightWeight;
  h->meteringWord = sceneDynamicSpare;
  u32 const cols = numTilesX, rows = numTilesY;
  bool const fits = cols <= 32 && rows <= 16 && cols * rows <= 512;
  if (!fits) LUMO_ERR("%s: tile grid %ux%u too large for the host section\n", name, unsigned(cols), unsigned(rows));
  memset(h->sceneWeights, 0, sizeof h->sceneWeights);
  if (fits)
    for (u32 r = 0; r < rows; ++r)
      for (u32 c = 0; c < cols; ++c) h->sceneWeights[r * cols + c] = sceneWeights[r][c];
  h->exposureMode = exposureMode;
  h->integrationAtFrameMax = integrationAtFrameMax;
  h->frameAtMax = frameAtMax;
  h->gainAtCap = gainAtCap;
  h->hostExposureBias = u16(hostExposureBias);
  h->meteringMode = u16(meteringMode);
  h->numTilesX = u8(cols);
  h->numTilesY = u8(rows);
  for (u32 i = 0; i < 512; ++i) h->tileData[i] = 0;
  h->tileDataPresent = 0;
  if (tilesMatrixMetaDataEnable && fits) {
    h->tileDataPresent = 1;
    for (u32 r = 0; r < rows; ++r)
      for (u32 c = 0; c < cols; ++c) h->tileData[r * cols + c] = u16(tileBrightness[r][c]);
    // The face state's histogram fills what the tiles leave, scaled to
    // 1024 when its largest bin does not fit 16 bits.
    u32 at = cols * rows;
    if (at < 512 && fdExposureState != nullptr) {
      u32 const* bins = fdExposureState->histogram;
      u32 m = 0;
      for (u32 i = 0; i < kFDAEHistBins; ++i) m = bins[i] > m ? bins[i] : m;
      for (u32 i = 0; m != 0 && i < kFDAEHistBins && at < 512; ++i, ++at)
        h->tileData[at] = u16(m < 65536 ? bins[i] : u64(bins[i]) * 1024 / m);
    }
  }
  u8* const hb = reinterpret_cast<u8*>(h);
  if (fdExposureState != nullptr) {
    memcpy(hb + offsetof(sCIspMetaDataSharedAE, faceDebug), &fdExposureState->debug, 48);
    memcpy(hb + offsetof(sCIspMetaDataSharedAE, bodyDebug), &fdExposureState->bodyDebug, 220);
    UnalignedStore(hb + 0x7C4, fdExposureState->roiFrame);
  }
  // The face metering's portrait class and stage outputs.
  UnalignedStore(hb + 0xC28, portraitReportedFrame);
  i32 const confidence = AESatI32(double(portraitConfidence) * 1000.0);
  UnalignedStore(hb + 0xC2C, i16(confidence > 32767 ? 32767 : confidence < -32768 ? -32768 : confidence));
  UnalignedStore(hb + 0xC2E, u16(fdExposureState != nullptr ? fdExposureState->portraitFlag : 0));
  UnalignedStore(hb + 0xC30, u16(stageOutputs.stageValue));
  UnalignedStore(hb + 0xC32, stageOutputs.stageWeight);
  UnalignedStore(hb + 0xC34, stageOutputs.stageCounter);
  h->previousEIT[0] = u32(previousEIT);
  h->previousEIT[1] = u32(previousEIT >> 32);
  h->previousBrightness = previousBrightness;
  h->aeMode = u16(aeMode);
  h->evWindowRatio = evWindowBaseEIT ? u16(previousEIT * 256 / evWindowBaseEIT) : 0;
  h->evWindowBaseEIT[0] = u32(evWindowBaseEIT);
  h->evWindowBaseEIT[1] = u32(evWindowBaseEIT >> 32);
  h->averageBrightness = AESatI32(double(averageBrightness) + (averageBrightness < 0 ? -0.5 : 0.5));
  h->maxTileChange = maxTileChange;
  h->sceneLuxLow = sceneLuxLow;
  h->sceneLuxHigh = sceneLuxHigh;
  u16 const entries = flickerEntryCount < 2 ? flickerEntryCount : 2;
  for (u32 i = 0; i < 2; ++i) {
    bool const used = i < entries;
    h->flickerFrequencies[i] = used ? flickerEntryFreq[i] : 0;
    h->flickerFirst[i] = used ? flickerEntryFirst[i] : 0;
    h->flickerSecond[i] = used ? flickerEntrySecond[i] : 0;
  }
  h->photometerStatus = u16(u32(photometerStatus));
  h->motionValues[0] = motionValues[0] * 2;
  h->motionValues[1] = motionValues[1] * 64 / 24;
  // The flash and slow-sync values of the flash exposure.
  WriteFlashHostMetaData(hb, sizeof *h, meta != nullptr && AECoreFrameMeta(meta)->flashCapture != 0);
}

void CAEAFE::GetIntermediateGain(sMetaData const* meta, sAEMetaData* out) {
  if (meta == nullptr || out == nullptr || !(out->updateMask & 0x02)) return;
  double const t0 = AEMetaIntegration(meta);
  double const g1 = AEMetaGain(meta, 0) / 256.0, g2 = AEMetaGain(meta, 1) / 256.0, g3 = AEMetaGain(meta, 2) / 256.0;
  u64 const m = AESatU64((g1 * t0 * g3 * g2 + (out->analogGain / 256.0) * double(out->exposure)) * 0.5);
  if (t0 <= 0 || double(m) <= t0) return;  // no brighter frame in between
  u64 g = AESatU64(double(m) * 256.0 / t0);
  if (g > maxHighAGC) g = maxHighAGC;
  out->updateMask = u16(out->updateMask | 0x8000);
  out->intermediateGain = u16(g);
  out->intermediateEIT = (((g * u64(t0)) >> 8) * evMinusRatio) >> 8;
}
