// Core operations that the bracket limits and the filter's sequences call
// and whose own parts (results, stability, flash) are not in this image yet:
// weak skeletons that do nothing and report nothing settled, so that the
// real definitions take their place wherever they are linked.
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

__attribute__((weak)) void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashMetaData*,
                                               sCIspMetaDataSharedCTMStats*) {}
__attribute__((weak)) void CAEAFE::GetStability(bool* stable, bool* brighter, bool* darker) const {
  if (stable != nullptr) *stable = false;
  if (brighter != nullptr) *brighter = false;
  if (darker != nullptr) *darker = false;
}
__attribute__((weak)) void CAEAFE::SetExposureBiasInternal(u16, u32, bool) {}
__attribute__((weak)) void CAEAFE::GetExposureBias(u16* out) const {
  if (out != nullptr) *out = 0;
}
__attribute__((weak)) void CAEAFE::StoreAEParams(sFlashAEParams*) {}
__attribute__((weak)) void CAEAFE::StoreAEParamsWithFlashOff() {}
__attribute__((weak)) void CAEAFE::StoreAEParamsWithPreflash() {}
__attribute__((weak)) void CAEAFE::GetBrightnessDiff(u32, u16, bool, u8, u32, u32) {}
__attribute__((weak)) void CAEAFE::GetMainFlashBrightnessInfo(u32& predicted, u32& flashShare) const {
  predicted = flashShare = 0;
}
__attribute__((weak)) void CAEAFE::AdjustParamsForMainFlash(sAEMetaData*) {}
__attribute__((weak)) void CAEAFE::ManualFlashExposureOverride(sAEMetaData*) {}
__attribute__((weak)) void CAEAFE::AddRestoreParamsForMainFlash(sAEMetaDataExt*, sFlashAEParams const*) {}
