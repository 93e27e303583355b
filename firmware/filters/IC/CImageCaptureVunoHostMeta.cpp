// The per-frame host metadata sections that come from the frame's devices
// (focus, auxiliary white-point values, stabilisation calibration, the raw
// DMA's configuration, power measurements, the synchronisation log,
// intrinsics, the second exposure and split phase detection) and the
// indicator LED step. Every section is reached through the record's own
// offsets, checked against the record's size.
#include <string.h>

#include "bases/CStatusLEDDriver.h"
#include "common/misc/IspUtilities.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"

u64 CImageCaptureVuno::stabilisationPlatformWords[2][2];

namespace {

template <class T>
T* Section(u8* record, u32 size, u32 n) {
  return (T*)CHostMetaDirectory::SectionGet(record, size, n, sizeof(T));
}

i32 Fixed24(float v) { return (i32)(v * 16777216.0f); }

}  // namespace

void CImageCaptureVuno::IntrinsicsSet(u64 focal, u64 x, u64 y) {
  intrinsics[0] = focal;
  intrinsics[1] = x;
  intrinsics[2] = y;
  intrinsicsValid = 1;
}

void CImageCaptureVuno::SyncLogClear() { memset(&syncLog, 0, sizeof syncLog); }

void CImageCaptureVuno::SyncLogAdd(u8 const* entry) {
  if (entry == nullptr) return;
  memcpy(syncLog.entries[syncLog.writeIndex], entry, kSyncLogEntryBytes);
  syncLog.writeIndex = (syncLog.writeIndex + 1) % kSyncLogEntries;
  if (syncLog.count < kSyncLogEntries) syncLog.count++;
  syncLog.oldest = syncLog.count < kSyncLogEntries ? 0 : syncLog.writeIndex;
  syncLog.valid = 1;
}

void CImageCaptureVuno::HostMetaFrameFill(CBuffer* buffer) {
  UpdateHostMetaData(buffer);
  if (buffer == hostMeta[0]) OisManualMarkWrite();  // the fill cleared section 0
  if (buffer == nullptr) return;
  u8* record = (u8*)buffer->address[0];
  u32 size = (u32)buffer->size[0];
  // UpdateHostMetaData refuses a buffer the layout does not fit.
  if (record == nullptr || size < hostDir.Length()) return;
  HostMetaSectionsFill(record, size);
  if (indicatorLed != nullptr) {
    indicatorLed->FrameWordSet(frameNumber);
    indicatorLed->StateUpdate();
  }
}

void CImageCaptureVuno::SecondExposureApply(sMetaData const* r, u32 clocks, u16 gain, u16 secondGain,
                                            u32 lineOffset) {
  sSecondExposure x;
  memset(&x, 0, sizeof x);
  u64 const clk = sensor != nullptr ? sensor->MainClockGet() : 0;
  if (clocks != 0 && clk != 0) {
    x.flag = 1;
    // Both exposures come stacked in the one frame: there is no second
    // frame to merge, and the merge ratio stays at 1.0.
    x.secondFlag = 0;
    x.exposureUs = u32(u64(clocks) * 1000000u / clk);
    x.gains[0] = gain != 0 ? gain : 0x100;
    x.gains[1] = secondGain != 0 ? secondGain : 0x100;
    // The ISP's digital gain is the frame's, for both exposures.
    x.digitalGain = r != nullptr && r->gains[2] != 0 ? r->gains[2] : 0x100;
    x.lineOffset = lineOffset;
  }
  x.mergeRatio = 0x1000;
  SecondExposureSet(x);
}

void CImageCaptureVuno::StoredSecondExposureTake(u8 const* s54, u16 version, u16 rangeGain) {
  sSecondExposure x;
  memset(&x, 0, sizeof x);
  x.mergeRatio = 0x1000;
  if (s54 != nullptr) {
    sCIspMetaDataSharedSecondExposure const* s = (sCIspMetaDataSharedSecondExposure const*)s54;
    x.flag = s->flag != 0 ? 1 : 0;
    x.secondFlag = s->secondFlag;
    x.exposureUs = s->exposureUs;
    x.gains[0] = s->gain;
    x.gains[1] = s->gain2;
    // The scaled digital gain over the range gain: records older than
    // 0x091C carry it in the u16 at 18 only.
    u32 const scaled = version < 0x091C ? (u32)s->pedestalGain : s->pedestalGain32;
    x.digitalGain = StoredDigitalGain(scaled, 0x100, rangeGain);
    x.mergeRatio = s->mergeRatio;
    // The record has no line offset: the start follows the live timing.
    x.lineOffset = secondExposure.lineOffset;
  }
  storedSecondExposure = x;
}

// The lens-shading state lies on the auxiliary words of section 4.
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxWords) == kLSCHostActive);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, sensorGains) == kLSCHostSuspended + 4);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxByte) == kLSCHostSplit);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxBlocks) == kLSCHostHistory);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxWord110) == kLSCHostMethod);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxWord158) == kLSCHostNormSelect);

void CImageCaptureVuno::HostMetaSectionsFill(u8* record, u32 size) {
  sMetaData const* r = currentRecord;
  bool const live = streamingMode != 5 && streamingMode != 6;

  // The dual wrappers' synchronisation status (0 for a camera not in step).
  if (auto* s0 = Section<sCIspMetaDataSharedInput>(record, size, 0))
    if (live) s0->syncStatus = syncStatusWord;

  if (auto* s3 = Section<sCIspMetaDataSharedAF>(record, size, 3)) {
    u16 framePos = r != nullptr ? r->focusPosition : focusPosition;
    CLensService* lens = CLensService::instance;
    bool const sensed = lens != nullptr && lens->GetApsType((u32)channel) == 2;
    u16 logical = sensed ? lens->GetLogicalOLPosFromDAC((u32)channel) : framePos;
    s3->logicalPosition = logical;
    s3->lensPosition = (focusPositionReport && sensed) ? logical : framePos;
    if (r != nullptr) {
      s3->lensPosition2 = r->focusPosition2;
      s3->focusFlags = r->focusFlags;
    }
    s3->focusState = focusMove.stepping;
  }

  if (auto* s4 = Section<sCIspMetaDataSharedWhitePoint>(record, size, 4)) {
    // The auxiliary buffer's values, at their own offsets, when it holds them.
    if (companionBuffer != nullptr && companionBuffer->address[0] != nullptr &&
        companionBuffer->size[0] >= sizeof(sCIspMetaDataSharedWhitePoint)) {
      auto const* aux = (sCIspMetaDataSharedWhitePoint const*)companionBuffer->address[0];
      memcpy(s4->auxWords, aux->auxWords, sizeof s4->auxWords);
      s4->auxWord110 = aux->auxWord110;
      s4->auxWord158 = aux->auxWord158;
      s4->auxByte = aux->auxByte;
      memcpy(s4->auxBlocks, aux->auxBlocks, sizeof s4->auxBlocks);
    } else if (shadingBuffer != nullptr && shadingBuffer->address[0] != nullptr &&
               shadingBuffer->size[0] >= sizeof(sLensShadingMeta)) {
      // Without one, the same words hold the frame's lens-shading state,
      // which the frame's reprocessing takes back from the record.
      LSCStateToHost(static_cast<sLensShadingMeta const*>(shadingBuffer->address[0])->state,
                     reinterpret_cast<u8*>(s4));
    }
    // A block holding a copied white-balance result is in the result's
    // layout, and section 4 is then the white-balance filter's to fill.
    if (r != nullptr && r->wb.ccmValid == 0 && !AWBFrameHoldsResult(r)) {
      memcpy(s4->wbGains, r->wb.gains, sizeof s4->wbGains);
      memcpy(s4->appliedGains, r->wb.appliedGains, sizeof s4->appliedGains);
      memcpy(s4->gains2, r->wb.gains2, sizeof s4->gains2);
      s4->colourTemperature = r->wb.colourTemperature;
      memcpy(s4->ccm, r->wb.ccm, sizeof s4->ccm);
      memcpy(s4->ccmScale, r->wb.ccmScale, sizeof s4->ccmScale);
      s4->sensorGains[0] = (u32)r->gains[0] << 8;
      s4->sensorGains[1] = (u32)r->gains[1] << 8;
      s4->blockWritten = 1;
    }
  }

  if (auto* s54 = Section<sCIspMetaDataSharedSecondExposure>(record, size, 54)) {
    sSecondExposure const& x = replayFrame != 0 ? storedSecondExposure : secondExposure;
    s54->flag = x.flag;
    s54->secondFlag = x.secondFlag;
    if (x.flag != 0 && r != nullptr) {
      // Scaled by the frame's range gain, as section 2's digital gain is,
      // so that a stored frame takes back the gain it was processed with.
      u32 const range = r->rangeGain != 0 ? r->rangeGain : 0x100;
      u32 ped = (range * x.digitalGain) >> 8;
      s54->exposureUs = x.exposureUs;
      s54->gain = x.gains[0];
      s54->gain2 = x.gains[1];
      s54->pedestalGain = (u16)ped;
      s54->pedestalGain32 = ped;
      float lineUs = sensor != nullptr ? sensor->MicrosecondPerLineGet() : 0.0f;
      // From the start of the frame the record's header gives (6 MHz ticks).
      u64 start = lastFrameStart + (u64)((float)x.lineOffset * lineUs * 6.0f);
      s54->startLow = (u32)start;
      s54->startHigh = (u32)(start >> 32);
      u64 e1 = r->exposureUs, g1 = r->gains[0];
      u64 ratio = (e1 == 0 || g1 == 0) ? 0xFFFF : ((u64)x.exposureUs * x.gains[0] * 1024u / e1) / g1;
      s54->ratio = (u16)(ratio > 0xFFFF ? 0xFFFF : ratio);
    }
    s54->mergeRatio = (x.flag != 0 && x.secondFlag != 0) ? x.mergeRatio : 0x1000;
  }

  if (auto* s18 = Section<sCIspMetaDataSharedOisCal>(record, size, 18)) {
    if (oisCalIndex == 0 || oisCalIndex == 1) {
      s18->platformWords[0] = stabilisationPlatformWords[oisCalIndex][0];
      s18->platformWords[1] = stabilisationPlatformWords[oisCalIndex][1];
    }
    sOisCalData cal;
    memset(&cal, 0, sizeof cal);
    if (sensor != nullptr && sensor->OisCalDataGet(&cal) == 0) {
      i32 const first[4] = {cal.hToMicrons[0], cal.hToMicrons[1], cal.emCoupling[0], cal.emCoupling[1]};
      for (u32 i = 0; i < 4; ++i)
        s18->hall[i] = (u16)((cal.oisCalFlags & 4) ? first[i] / 256 : first[i]);  // 8.8 to integer, toward zero
      s18->neutral[0] = (u16)cal.neutralHallPosition[0];
      s18->neutral[1] = (u16)cal.neutralHallPosition[1];
      s18->neutral[2] = (u16)cal.micronsToB[0];
      s18->neutral[3] = (u16)cal.micronsToB[1];
      s18->hallOffsetTrim[0] = cal.hallOffsetTrim[0];
      s18->hallOffsetTrim[1] = cal.hallOffsetTrim[1];
      float const angles[5] = {cal.radiansFromXtoH[0], cal.radiansFromXtoH[1], cal.radiansFromXtoB[0],
                               cal.radiansFromXtoB[1], cal.vcmSensitivity};
      for (u32 i = 0; i < 5; ++i) s18->angles[i] = Fixed24(angles[i]);
      s18->vcmStartStep = cal.vcmStartStepDAC;
      s18->vcmStartStepValid = cal.vcmStartStepDACValid;
      s18->autofocusDamping = cal.autofocusDampingGel;
      s18->sphereDamping = cal.sphereDampingGel;
    }
  }

  // Section 23: the DMAs of this frame, the raw DMA's entry written by its
  // driver. The section starts empty: a buffer lent again still holds the
  // entries of the frame it carried before.
  if (u8* s23 = CHostMetaDirectory::SectionGet(record, size, 23, 644)) {
    memset(s23, 0, 644);
    if (rawDma != nullptr) rawDma->DMAConfigInfoGet((u32)channel, record);
  }

  if (auto* s33 = Section<sCIspMetaDataSharedPower>(record, size, 33)) {
    CPowerSupply* p = powerChip != nullptr ? powerChip : CPowerSupply::instance;
    if (p != nullptr) {
      float m[9];
      for (float& v : m) v = -1000.0f;
      if ((p->MeasurementsReadGet(m) & 1) == 0) {
        u64 stamp = r != nullptr ? r->frameTimestamp : lastFrameStart;
        s33->marker = 0x11000;
        s33->timestampLow = (u32)stamp;
        s33->timestampHigh = (u32)(stamp >> 32);
        for (u32 i = 0; i < 4; ++i) {
          s33->current[i] = (i32)(m[i] * 32.0f);
          s33->voltage[i] = (i32)(m[4 + i] * 10000.0f);
        }
      } else {
        u16 zero = 0;
        memcpy((u8*)s33 + 2, &zero, sizeof zero);
      }
    }
  }

  if (auto* s43 = Section<sCIspMetaDataSharedSyncLog>(record, size, 43)) {
    s43->reserved = 0;
    s43->valid = syncLog.valid;
    s43->count = syncLog.count;
    // Oldest first: from the oldest index, wrapping.
    for (u32 i = 0; i < kSyncLogEntries; ++i)
      memcpy(s43->entries[i], syncLog.entries[(syncLog.oldest + i) % kSyncLogEntries], kSyncLogEntryBytes);
  }

  if (auto* s48 = Section<sCIspMetaDataSharedIntrinsics>(record, size, 48)) {
    if (intrinsicsValid) {
      s48->focalLength = intrinsics[0];
      s48->centreX = intrinsics[1];
      s48->centreY = intrinsics[2];
    }
  }

  // The projector's section, while the frame is not replayed.
  if (live)
    if (u8* s28 = CHostMetaDirectory::SectionGet(record, size, 28, kProjectorMetaBytes))
      ProjectorMetaFill(s28, kProjectorMetaBytes);

  if (auto* s59 = Section<sCIspMetaDataSharedSplitPD>(record, size, 59)) {
    s59->one = 1;
    s59->enabled = r != nullptr ? r->spdEnable : 0;
    if (r != nullptr && r->spdEnable) {
      memcpy(s59->window, r->spdWindow, sizeof s59->window);
      memcpy(s59->offsets, r->spdOffsets, sizeof s59->offsets);
      s59->stride = (u16)stride;
      s59->dataType = (u16)r->spdDataType;
      s59->status = r->spdStatus;
      s59->flag = r->splitPdFlag;
      if (debugFlags & kDebugSplitPdTrace)
        CLogger::Print("%s SplitPD Host Meta[%d]: %s ROI {%d, %d, %d, %d}, RAW1%d stride %d, {%d %x}\n", name,
                       (int)frameNumber, live ? "live" : "replay", (int)s59->window[0], (int)s59->window[1],
                       (int)s59->window[2], (int)s59->window[2], (int)s59->dataType, (int)s59->stride,
                       (int)s59->status, (unsigned)s59->flag);
    }
  }
}
