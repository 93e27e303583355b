// Operations of the exposure core that the auto-exposure filter calls and
// that are not built yet: each does nothing and answers failure.
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"

CAEAFE::CAEAFE(char const* name, CObject* parent)
    : CObject(name, parent),
      gainConvSpeed{255, 255},
      savedGainConvSpeed{255, 255},
      maxEITFactor(256),
      nominalMaxEITFactor(256),
      aeMode(0),
      evWindowHigh(256),
      evWindowLow(-256),
      evWindowBaseEIT(0),
      maxGainCapInIntegration(0),
      minEITwGainCapInMicroSec(0),
      convergeImmediately(false),
      bodyMeteringEnable(0),
      currentEIT(0),
      paramsChanged(false),
      pendingValid(false),
      aeUpdateCounter(0) {}
CAEAFE::~CAEAFE() {}
void CAEAFE::Initialize() {}
void CAEAFE::Reset() {}
void CAEAFE::StoreFlickerMetaData(u32 status, u16 count, u32 const* frequencies, u16 const* first, u16 const* second) {}
int CAEAFE::PropertyWrite(u32 id, u32 value) { return -1; }
int CAEAFE::PropertyRead(u32 id, u32* value) { return -1; }
int CAEAFE::ExposureGainTableSet(unsigned long variant, u32 type, u16 count, sCAEExpGainEntry const* entries, u8 source) { return -1; }
int CAEAFE::ExposureGainTableGet(u32 type, u16* count, sCAEExpGainEntry* entries, u8* source) { return -1; }
int CAEAFE::SetEITBoundaries(u32 configuration, sEITParams const* params) { return -1; }
sEITParams const* CAEAFE::GetEITBoundaries(u32 configuration) { return nullptr; }
void CAEAFE::ConfigureContextSwitch(u32 mode) {}
void CAEAFE::SetBinningGainLuxThreshold(u32 a, u32 b) {}
void CAEAFE::SetPreFrame(u32* v) {}
void CAEAFE::GetPreFrame(u32* v) {}
void CAEAFE::GetControlParam(sAEControlParam* out) {}
void CAEAFE::SetStats(sMetaData const* meta, void const* stats, void const* elements, void const* motion, u32 count) {}
void CAEAFE::EstimateCurrentBrightness() {}
void CAEAFE::CalculateFlashLTMAdjustment() {}
void CAEAFE::SetSceneDynamicMeteringParams(sCAESceneDynamicMeteringParams const* params) {}
void CAEAFE::StartSceneDynamicMetering() {}
void CAEAFE::StopSceneDynamicMetering() {}
void CAEAFE::SetTileWeights(u32 columns, u32 rows, u8 const* weights) {}
void CAEAFE::SetMeteringMode(u32 mode) {}
void CAEAFE::SetPseudoYWeight(u16 r, u16 g, u16 b) {}
void CAEAFE::SetFaceData(sCIspFDProcDescr* descr, sCIspFDProcFaceDescr* faces, sCIspMetaDataSharedAE* host) {}
void CAEAFE::SetFDMeteringParams(sCAEFDExposureParameters const* params) {}
void CAEAFE::GetFDMeteringParams(sCAEFDExposureParameters* params) {}
void CAEAFE::SetPreSceneBrightness(u32 v) {}
void CAEAFE::Process(u32 flickerFrequency, sMetaData const* meta, void const* motion, u32 count, bool hold, bool noContextSwitch) {}
void CAEAFE::UpdateEITBoundaries(u32 configuration) {}
void CAEAFE::GetStability(bool* stable, bool* brighter, bool* darker) {}
void CAEAFE::SetExposureRatio(u32 mode, u16 value) {}
void CAEAFE::GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, void* flash, sCIspMetaDataSharedCTMStats* ctm) {}
void CAEAFE::GetIntermediateGain(sMetaData const* meta, sAEMetaData* out) {}
void CAEAFE::GetMetaDataExpManual(sMetaData const* meta, sAEMetaData* out, sCAEManualRequest* manual, sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm, SensorConfigParams* sensor) {}
void CAEAFE::GetMetaDataExpBias(sMetaData const* meta, u64 baseEIT, sAEMetaData* out, sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm, bool apply) {}
void CAEAFE::SetCurrentEITUpdateParam(sAEMetaData const* applied) {}
void CAEAFE::SetStabilityToUnstable(u32* v) {}
void CAEAFE::GetStabilityToUnstable(u32* v) {}
void CAEAFE::SetStabilityToStable(u32* v) {}
void CAEAFE::GetStabilityToStable(u32* v) {}
void CAEAFE::SetOutlierClipCount(u32* v) {}
void CAEAFE::GetOutlierClipCount(u32* v) {}
void CAEAFE::SetExposureBias(u16 bias, u32 control, bool relative) {}
void CAEAFE::SetExposureBiasInternal(u16 bias, u32 control, bool relative) {}
void CAEAFE::GetExposureBias(u16* bias) {}
void CAEAFE::SetMaxIntegrationTime(u32* us) {}
void CAEAFE::GetMaxIntegrationTime(u32* us) {}
void CAEAFE::SetGainCap(u32* cap) {}
void CAEAFE::GetGainCap(u32* cap) {}
void CAEAFE::SetGainCapMin(unsigned long channel, u32* v) {}
void CAEAFE::GetGainCapMin(u32* v) {}
void CAEAFE::SetMaxGainCapInIntegration(u32* v) {}
void CAEAFE::SetMinEITwGainCapInMicroSec(u32* v) {}
void CAEAFE::SetMaxFrameRateGainLimit(u32* v) {}
void CAEAFE::GetMaxFrameRateGainLimit(u32* v) {}
void CAEAFE::GetAGC(u32* v) {}
void CAEAFE::SetInitialEIT(u32 e) {}
void CAEAFE::SetTargetBrightness(u32 v) {}
void CAEAFE::GetTargetBrightness(u32* v) {}
void CAEAFE::SetVirtualFrameSize(u32 width, u32 height, u32 maxHeight, u32 clock) {}
void CAEAFE::SetSensorBlanking(u32 h, u32 v) {}
void CAEAFE::SetAGCs(u32 a, u32 b) {}
void CAEAFE::SetVirtualFrameOffsets(u32 x, u32 y) {}
void CAEAFE::SetMinimumEIT(u32 v) {}
void CAEAFE::SetFlickerDetectionData(u32 frequency, u32 clock) {}
void CAEAFE::SetLuxCalcParams(void const* params) {}
void CAEAFE::SetGainConvergenceNormalization(u8 v) {}
void CAEAFE::GetGainConvergenceNormalization(u8* v) {}
void CAEAFE::SetIntegrationTime(u32 us, bool updateEIT) {}
void CAEAFE::SetGain(u16 g) {}
void CAEAFE::SetManualMode(u32 mode) {}
void CAEAFE::SetContextSwitchTransitionPoint(u32 v) {}
void CAEAFE::SetFdaeWeightMultiplier(i32 v) {}
void CAEAFE::EVMinusMinMaxSet(u16 low, u16 high) {}
void CAEAFE::EVMinusMinMaxGet(u16* low, u16* high) {}
void CAEAFE::StageDetectEnableSet(bool on) {}
void CAEAFE::StageDetectEnableGet(bool* on) {}
void CAEAFE::EnableTilesMatrixMetaData(u32 v) {}
int CAEAFE::Configure() { return -1; }
void CAEAFE::SetMainFlashParamsSet(sAEMainFlashParams const* params) {}
void CAEAFE::GetMainFlashParams(sAEMainFlashParams* params) {}
void CAEAFE::GetMainFlashBrightnessInfo(u32& predicted, u32& flashShare) {}
void CAEAFE::SetManualFlashExposure(sAEFlashManualExposure const* exposure) {}
void CAEAFE::SetSlowSyncFlash(bool on) {}
void CAEAFE::GetSlowSyncFlash(bool* on) {}
void CAEAFE::StoreAEParams(sFlashAEParams* out) {}
void CAEAFE::StoreAEParamsAmbient() {}
void CAEAFE::StoreAEParamsWithFlashOff() {}
void CAEAFE::RestoreAEParams(sFlashAEParams const* saved) {}
void CAEAFE::RestoreFlashOffAEParams(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, sFlashAEParams const* saved, void* flash) {}

CFlickerDetection::CFlickerDetection(char const* name, CObject* parent, u32 mode, int threshold)
    : CObject(name, parent), m_nConsecutiveFrameThreshold(threshold), m_eAntiFlickerMode(mode) {}
CFlickerDetection::~CFlickerDetection() {}
void CFlickerDetection::Config(u32, u32) {}
u32 CFlickerDetection::Process(u32 const*, int, u32, sAEMetaData*, u32) { return 0; }
