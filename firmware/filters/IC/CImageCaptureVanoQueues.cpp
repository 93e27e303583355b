// Frame-timed updates of the capture object: the queues' life, the split of
// an exposure result into per-frame groups, the trigger that applies the
// oldest group on each boundary, and the vertical-blank margin the I2C
// controller asks for.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

int CImageCaptureVano::UpdatesCreate() {
  aeQueue = new CImageCaptureAEMultiQ(kUpdateUnitKinds, 64);
  irQueue = new CImageCaptureAEMultiQ(kUpdateUnitKinds, 64);
  risingVsyncTime = fallingVsyncTime = 0;
  inVBlank = 0;
  marginCheck = 1;
  reducedBlank = 0;
  projectorBracket = 0;
  lastHdrRatio = 0;
  maxAnalogGain = 8 * 256;
  maxDigitalGain = 16 * 256;
  projectorMinExposure = 0;
  triggerFailures = triggerDropped = 0;
  nextAeFrame = 0;
  marginBus = nullptr;
  focus = nullptr;
  focusPool = new CPool(8, sizeof(sTimeSensitiveUpdate), 8);
  focusRing = new CFifo(8);
  memset(&focusMove, 0, sizeof focusMove);
  focusSettleFrames = 0;
  focusPosition = 0;
  focusPendingMove = focusDoneFlags = newFrameDone = 0;
  memset(&blc, 0, sizeof blc);
  blc.historyLength = 8;
  blc.pedestalOverride = 0xFFFFFFFFu;
  memset(&procWindow, 0, sizeof procWindow);
  memset(&readoutWindow, 0, sizeof readoutWindow);
  memset(&cropWindow, 0, sizeof cropWindow);
  memset(&fesCrop, 0, sizeof fesCrop);
  fesOutWidth = fesOutHeight = 0;
  memset(cropRect, 0, sizeof cropRect);
  memset(outputInUse, 0, sizeof outputInUse);
  sifrActive = 0;
  lastSifrSkipRatio = 0;
  forceStandbyNext = 0;
  binningMode = 0;
  AFMultistepVCMReset();
  return 0;
}

void CImageCaptureVano::UpdatesDestroy() {
  if (marginBus != nullptr) marginBus->RegisterVBlankMargin(nullptr, nullptr);
  if (aeQueue != nullptr) aeQueue->UpdateFlush();
  if (irQueue != nullptr) irQueue->UpdateFlush();
  delete aeQueue;
  delete irQueue;
  aeQueue = irQueue = nullptr;
  if (focusRing != nullptr)
    while (void* r = focusRing->Get()) focusPool->Return(r);
  delete focusRing;
  delete focusPool;
  focusRing = nullptr;
  focusPool = nullptr;
}
int CImageCaptureVano::AEUpdateSplitAndEnque(sAEMetaData const*, bool, sUpdateUnit const*, u32 const*, sAEMetaData const*) { return -1; }
int CImageCaptureVano::AEUpdateSplitAndEnqueDropBKT(sAEMetaData const*, bool) { return -1; }
int CImageCaptureVano::AEUpdateTrigger(bool) { return -1; }
u32 CImageCaptureVano::GetVBlankMargin(void*, eDeviceI2CUpdateType) { return 0xFFFFFFFFu; }
void CImageCaptureVano::VsyncMark(bool, u64) {}
void CImageCaptureVano::VBlankMarginAttach(CSMBusController*) {}
int CImageCaptureVano::ApplyGroup(sUpdateGroup, bool*) { return -1; }
void CImageCaptureVano::FrameMetaApply(sUpdateUnit const*) {}
int CImageCaptureVano::AeControl(unsigned long, sAEMetaData*, bool) { return -1; }
int CImageCaptureVano::AeControlRegular(sAEMetaData*, bool) { return -1; }
int CImageCaptureVano::AeControlSequence(sAEMetaData*, bool) { return -1; }
int CImageCaptureVano::AdjustAEGains(sAEMetaData*) { return -1; }
void CImageCaptureVano::AdjustAEGainsHelper(u16*, u16*, u16*, u16, float) {}
int CImageCaptureVano::AdjustExposure(sAEMetaData*, bool) { return -1; }
int CImageCaptureVano::AdjustExposureHelper(u32*, u16*, u32, bool, u32, bool) { return -1; }
u32 CImageCaptureVano::AdjustExposure(u32 e, u32) { return e; }
u32 CImageCaptureVano::GetMinExposure(u32) { return 0; }
u32 CImageCaptureVano::GetMaxExposure(u32) { return 0; }
void CImageCaptureVano::GetEitParams(sAEMetaData*, u32, u16) {}
int CImageCaptureVano::AfControl(unsigned long, sAFMetaData const*) { return -1; }
int CImageCaptureVano::FocusPositionUpdate(u16) { return -1; }
int CImageCaptureVano::ProcessAFSensitiveUpdate(sTimeSensitiveUpdate*) { return -1; }
u32 CImageCaptureVano::StartMoveToPosition(u16, bool) { return 0; }
void CImageCaptureVano::FocusCountdown() {}
void CImageCaptureVano::AFMultistepVCMReset() {}
int CImageCaptureVano::FocusInit() { return -1; }
int CImageCaptureVano::FocusStart() { return -1; }
int CImageCaptureVano::FocusDeinit() { return -1; }
int CImageCaptureVano::FocusDriverInitCheck() { return -1; }
int CImageCaptureVano::FocusDriverReset() { return -1; }
void CImageCaptureVano::SignalFlashAFDone(bool) {}
int CImageCaptureVano::ProcessAtSOF() { return -1; }
int CImageCaptureVano::ComputeBLC() { return -1; }
int CImageCaptureVano::HDRSlinCurveUpdate(sSensorHDRInfo const*) { return -1; }
int CImageCaptureVano::UpdateProcWindow() { return -1; }
int CImageCaptureVano::UpdateDPCForSIFBinning(u32*, u64*, u32*) { return -1; }
int CImageCaptureVano::SifBinParamGet(u32*, u32*) { return -1; }
void CImageCaptureVano::BlackLevelHistoryClear() {}
void CImageCaptureVano::UpdateZoomParam() {}
