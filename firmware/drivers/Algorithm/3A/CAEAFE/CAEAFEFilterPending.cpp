// Operations of the exposure core that the auto-exposure filter calls and
// that are not built yet: each does nothing and answers failure.
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

void CAEAFE::Process(u32, sMetaData const*, void const*, u32, bool, bool) {}
void CAEAFE::UpdateEITBoundaries(u32) {}
void CAEAFE::GetStability(bool*, bool*, bool*) {}
void CAEAFE::SetExposureRatio(u32, u16) {}
void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, void*, sCIspMetaDataSharedCTMStats*) {}
void CAEAFE::GetIntermediateGain(sMetaData const*, sAEMetaData*) {}
void CAEAFE::GetMetaDataExpManual(sMetaData const*, sAEMetaData*, sCAEManualRequest*, sCIspMetaDataSharedAE*, sCIspMetaDataSharedCTMStats*, SensorConfigParams*) {}
void CAEAFE::GetMetaDataExpBias(sMetaData const*, u64, sAEMetaData*, sCIspMetaDataSharedAE*, sCIspMetaDataSharedCTMStats*, bool) {}
void CAEAFE::SetCurrentEITUpdateParam(sAEMetaData const*) {}
void CAEAFE::SetPreSceneBrightness(u32) {}
void CAEAFE::SetStabilityToUnstable(u32*) {}
void CAEAFE::GetStabilityToUnstable(u32*) {}
void CAEAFE::SetStabilityToStable(u32*) {}
void CAEAFE::GetStabilityToStable(u32*) {}
void CAEAFE::SetOutlierClipCount(u32*) {}
void CAEAFE::GetOutlierClipCount(u32*) {}
void CAEAFE::SetExposureBias(u16, u32, bool) {}
void CAEAFE::SetExposureBiasInternal(u16, u32, bool) {}
void CAEAFE::GetExposureBias(u16*) {}
void CAEAFE::SetMaxIntegrationTime(u32*) {}
void CAEAFE::GetMaxIntegrationTime(u32*) {}
void CAEAFE::SetGainCap(u32*) {}
void CAEAFE::GetGainCap(u32*) {}
void CAEAFE::SetGainCapMin(unsigned long, u32*) {}
void CAEAFE::GetGainCapMin(u32*) {}
void CAEAFE::SetMaxGainCapInIntegration(u32*) {}
void CAEAFE::SetMinEITwGainCapInMicroSec(u32*) {}
void CAEAFE::SetMaxFrameRateGainLimit(u32*) {}
void CAEAFE::GetMaxFrameRateGainLimit(u32*) {}
void CAEAFE::GetAGC(u32*) {}
void CAEAFE::SetInitialEIT(u32) {}
void CAEAFE::SetTargetBrightness(u32) {}
void CAEAFE::GetTargetBrightness(u32*) {}
void CAEAFE::SetVirtualFrameSize(u32, u32, u32, u32) {}
void CAEAFE::SetSensorBlanking(u32, u32) {}
void CAEAFE::SetAGCs(u32, u32) {}
void CAEAFE::SetVirtualFrameOffsets(u32, u32) {}
void CAEAFE::SetMinimumEIT(u32) {}
void CAEAFE::SetFlickerDetectionData(u32, u32) {}
void CAEAFE::SetLuxCalcParams(void const*) {}
void CAEAFE::SetGainConvergenceNormalization(u8) {}
void CAEAFE::GetGainConvergenceNormalization(u8*) {}
void CAEAFE::SetIntegrationTime(u32, bool) {}
void CAEAFE::SetGain(u16) {}
void CAEAFE::SetManualMode(u32) {}
void CAEAFE::SetContextSwitchTransitionPoint(u32) {}
void CAEAFE::SetFdaeWeightMultiplier(i32) {}
void CAEAFE::EVMinusMinMaxSet(u16, u16) {}
void CAEAFE::EVMinusMinMaxGet(u16*, u16*) {}
void CAEAFE::StageDetectEnableSet(bool) {}
void CAEAFE::StageDetectEnableGet(bool*) {}
void CAEAFE::EnableTilesMatrixMetaData(u32) {}
void CAEAFE::SetTileWeights(u32, u32, u8 const*) {}
void CAEAFE::SetMeteringMode(u32) {}
void CAEAFE::SetPseudoYWeight(u16, u16, u16) {}
int CAEAFE::Configure() { return -1; }
void CAEAFE::SetMainFlashParamsSet(sAEMainFlashParams const*) {}
void CAEAFE::GetMainFlashParams(sAEMainFlashParams*) {}
void CAEAFE::GetMainFlashBrightnessInfo(u32&, u32&) {}
void CAEAFE::SetManualFlashExposure(sAEFlashManualExposure const*) {}
void CAEAFE::SetSlowSyncFlash(bool) {}
void CAEAFE::GetSlowSyncFlash(bool*) {}
void CAEAFE::StoreAEParams(sFlashAEParams*) {}
void CAEAFE::StoreAEParamsAmbient() {}
void CAEAFE::StoreAEParamsWithFlashOff() {}
void CAEAFE::RestoreAEParams(sFlashAEParams const*) {}
void CAEAFE::RestoreFlashOffAEParams(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashAEParams const*, void*) {}
