#include "AECoreStandIn.h"

#include <string.h>

namespace aestand {

Record& Rec() {
  static Record r;
  return r;
}
void Reset() {
  memset(&Rec(), 0, sizeof(Record));
  Rec().maxIntegration = 30000;
}

}  // namespace aestand

using aestand::Rec;

namespace {

void Model(CAEAFE* c, u64 target, EITUpdateParams* out, u32 hint) {
  u32 cap = c->gainCapOverride ? c->gainCapOverride : c->maxHighAGC;
  u32 exposure = (u32)(target < Rec().maxIntegration ? target : Rec().maxIntegration);
  if (exposure == 0) exposure = 1;
  u64 gain = target * 256 / exposure;
  if (gain < 256) gain = 256;
  if (cap && gain > cap) gain = cap;
  out->exposure = exposure;
  out->analogGain = (u16)gain;
  out->digitalGain = 256;
  u32 lines = c->virtFrmWidth ? exposure / c->virtFrmWidth + c->sensorBlankingH : 0;
  out->vFrameSize = lines > hint ? lines : hint;
  out->updateMask = 0x5e;
}

void Note(CAEAFE* c, u64 target, int type, bool unbounded, bool noClamp, u32 hint, float ratio, int force) {
  aestand::Record& r = Rec();
  if (r.splitCount < 64) r.splits[r.splitCount] = {target, type, unbounded, noClamp, hint, ratio, force, c->gainCapOverride};
  r.splitCount++;
}

}  // namespace

CAEAFE::CAEAFE(char const* name, CObject* parent, unsigned long) : CObject(name, parent) {
  sensorClockHz = virtFrmWidth = virtFrmHeight = maxVirtFrmHeight = sensorBlankingH = sensorBlankingV = 0;
  maxAGC = maxHighAGC = gainCapOverride = 0;
  minEIT = maxEIT = 0;
  maxEITFactor = 256;
  maxEITOfOneFrame = maxIntegrationEIT = 0;
  flickerPeriod = flickerFreq = 0;
  sifrRatio = 0.25f;
  sifrLines = 0;
  sifrTurnoffEIT = 0;
  paramsChanged = false;
  lastSplitExposure = 0;
  lastSplitAnalogGain = lastSplitDigitalGain = 0;
  memset(&eitModeRanges, 0, sizeof eitModeRanges);
  memset(&currentParams, 0, sizeof currentParams);
  curSceneBrightnessEstimate = 1;
  sceneLux = 1000;
  evMinusRatio = 256;
  pendingValid = false;
  memset(&pendingParams, 0, sizeof pendingParams);
  inputTargetBrightness = 200;
  luxTargetEnable = false;
  memset(luxTargetKnots, 0, sizeof luxTargetKnots);
  memset(luxTargetScale, 0, sizeof luxTargetScale);
  luxTargetCount = 8;
  exposureBias = exposureBiasRatio = exposureBiasReference = 256;
  holdExposure = false;
  flashOffParams = nullptr;
  savedMaxEITOfOneFrame = savedMaxIntegrationEIT = 0;
  savedMaxAGC = savedMaxHighAGC = 0;
  bracketIntegrationLimited = bracketGainLimited = false;
  evMinusRatioSaved = 256;
}
CAEAFE::~CAEAFE() {}

void CAEAFE::SetParamsToMeetTargetEIT(u64 target, EITUpdateParams* out, u32 hint) {
  Note(this, target, -1, false, false, hint, 0.0f, -1);
  Model(this, target, out, hint);
  out->updateMask = 0;  // the computed split leaves the mask to its caller here
}

void CAEAFE::SetParamsToMeetTargetEIT(u64 target, eCAETableType type, EITUpdateParams* out, bool unbounded,
                                      bool noClamp, u32 hint, u32, float ratio, int force) {
  Note(this, target, (int)type, unbounded, noClamp, hint, ratio, force);
  Model(this, target, out, hint);
}

void CAEAFE::SetSifrParam(EITUpdateParams* p, float ratio) {
  Rec().sifrParamCount++;
  Rec().lastSifrRatio = ratio;
  p->sifrExposure = (u32)(p->exposure * ratio);
  p->sifrAnalogGain = p->analogGain;
  p->sifrDigitalGain = 256;
}

void CAEAFE::InitExposureModeRanges(EITModeRanges*) { Rec().initRangesCount++; }

void CAEAFE::ExposureGainTableGet(eCAETableType type, u16* count, sCAEExpGainEntry* entries, u8* source) {
  u32 t = (u32)type;
  if (t >= 15) {
    *count = 0;
    *source = 0;
    return;
  }
  *count = Rec().tableCount[t];
  *source = Rec().tableSource[t];
  u32 n = *count > 16 ? 16 : *count;
  memcpy(entries, Rec().tables[t], n * sizeof(sCAEExpGainEntry));
}

void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData* out, sCIspMetaDataSharedAE*, sFlashMetaData* flash,
                         sCIspMetaDataSharedCTMStats*) {
  Rec().getMetaDataCount++;
  Rec().lastMetaOut = out;
  Rec().lastFlash = flash;
}

void CAEAFE::StoreAEParams(sFlashAEParams*) { Rec().storeCount++; }
