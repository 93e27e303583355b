// This generation's channel properties: the back-end scaler, lens shading,
// defect correction, statistics windows, black level and crop option ids;
// every other id goes to the common layer. Also the DMA overview.
#include "bases/CSensorTuningParam.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "common/misc/IspUtilities.h"
#include "filters/AlgoControl/CAlgoControlFEStat.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "filters/IC/CICBase.h"
#include "filters/LSC/CLSC2.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

namespace {

CDPCNorrowVodo* Dpc(CImageFlow* flow, unsigned long channel) {
  sImageFlowChannelDescr const* d = flow != nullptr ? flow->ChannelDescrGet(channel) : nullptr;
  return d != nullptr ? d->hDpc : nullptr;
}

// The channel's statistics object (see StatisticsFilterGet).
CFEStat* Stats(CImageFlow* flow, unsigned long channel) {
  if (flow == nullptr) return nullptr;
  CFEStat* adapter = static_cast<CImageFlowVuno*>(flow)->AlgoCtrlFEStatGet(channel);
  return adapter != nullptr ? adapter : static_cast<CImageFlowVuno*>(flow)->FEStatGet(channel);
}

}  // namespace

int CDSControllerVico::PropertyWrite(unsigned long channel, u32 n, u32 v) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  if ((n & 0xF00u) == 0x800u && n < 0x1000u) {
    if (n == 0x802 && record != nullptr) record->forcedFlowType3Byte = v != 0;
    // The back-end scaler processor of this image takes no properties.
    return 0;
  }
  switch (n) {
    case 0x304:
    case 0x305:
      return record != nullptr && record->lensShading != nullptr ? record->lensShading->PropertyWrite(n, v, -1) : 0;
    case 0x480: {
      CDPCNorrowVodo* dpc = Dpc(imageFlow, channel);
      return dpc != nullptr ? dpc->PropertyWrite(n, v) : 0;
    }
    case 0x70C: {
      CFEStat* stats = Stats(imageFlow, channel);
      int rc = stats != nullptr ? stats->AFFloatingWindowSet((u16)(v & 0xFFFF), true) : 0;
      sImageFlowChannelDescrVuno const* dv =
          imageFlow != nullptr ? static_cast<CImageFlowVuno*>(imageFlow)->ChannelDescrVunoGet(channel) : nullptr;
      // With the partner's statistics in use, its floating window follows.
      if (dv != nullptr && dv->secondaryStatEnable)
        if (CFEStat* partner = Stats(imageFlow, channel == 0 ? 1 : 0))
          rc |= partner->AFFloatingWindowSet((u16)(v & 0xFFFF), true);
      return rc;
    }
    case 0x72C: {
      CFEStat* stats = Stats(imageFlow, channel);
      return stats != nullptr ? stats->AF4FDSourceSet(v < 2, v, true) : 0;
    }
    case 0xC03: {
      sensorBlackLevel = (u16)(v < 0xFFFF ? v : 0xFFFF);
      sImageFlowChannelDescr const* d = imageFlow != nullptr ? imageFlow->ChannelDescrGet(channel) : nullptr;
      int rc = d != nullptr && d->hIC != nullptr ? d->hIC->SensorBlackLevelUpdate(channel, sensorBlackLevel) : 0;
      // The Bayer processor's and the statistics filter's black level per
      // colour plane, at the raw pixel depth of the channel's format. The
      // channel record keeps the level for the next channel reset.
      sDSCChannelInfo* r = ChannelRecord(channel);
      // The selected configuration's depth once a channel reset read it.
      u32 const bits = r == nullptr ? 0 : r->rawPixelBits != 0 ? r->rawPixelBits : RawPixelCountGet(r->rawFormat);
      u32 const white = bits > 0 && bits < 32 ? (1u << bits) - 1 : 0xFFFF;
      if (r != nullptr) r->sensorBlackLevel = sensorBlackLevel;
      CFEStat* stats = Stats(imageFlow, channel);
      for (u32 plane = 0; plane < 4; ++plane) {
        if (bayerProcessor != nullptr)
          rc = bayerProcessor->BLCConfig(channel, plane, 0x1000, sensorBlackLevel, 0, 0x1FE00, white, bits);
        if (stats != nullptr) rc = stats->BLCConfig(plane, 0x1000, sensorBlackLevel, 0, 0x1FBEF, 0xFF7F, white, bits);
      }
      return rc;
    }
    case 0xC04: {
      cropOption.forceFlag = v != 0;
      CSensorTuningParam* tuning = CTuningParamService::instance != nullptr
                                       ? CTuningParamService::instance->TuningParamsByChannel((u32)channel)
                                       : nullptr;
      if (tuning == nullptr) {
        u8 const force = cropOption.forceFlag;
        cropOption = {};
        cropOption.forceFlag = force;
        return 0;
      }
      bool first = false, second = false, useCase = false;
      u16 c = 0, d = 0, e = 0, f = 0;
      tuning->CropOptionGet(0, &first, &second, &c, &d, &e, &f);
      tuning->SensorCropUseCaseGet(0, &useCase);
      cropOption.alignment[0] = c;
      cropOption.alignment[1] = d;
      cropOption.enabled = cropOption.forceFlag && (c != 0 || d != 0);
      return 0;
    }
    default: return CDSControllerBase::PropertyWrite(channel, n, v);
  }
}

int CDSControllerVico::PropertyRead(unsigned long channel, u32 n, u32* out) {
  if (out == nullptr) return CDSControllerBase::PropertyRead(channel, n, out);
  if ((n & 0xF00u) == 0x800u && n < 0x1000u) return 0;
  switch (n) {
    case 0x304:
    case 0x305: {
      sDSCChannelInfo* record = ChannelRecord(channel);
      return record != nullptr && record->lensShading != nullptr ? record->lensShading->PropertyRead(n, out) : 0;
    }
    case 0x72C: {
      CFEStat* stats = Stats(imageFlow, channel);
      u64 source = 0;
      int rc = stats != nullptr ? stats->AF4FDSourceGet(&source) : 0;
      if (stats != nullptr && rc == 0) *out = (u32)source;
      return rc;
    }
    case 0x480: {
      CDPCNorrowVodo* dpc = Dpc(imageFlow, channel);
      return dpc != nullptr ? dpc->PropertyRead(n, out) : 0;
    }
    case 0xC03: *out = sensorBlackLevel; return 0;
    case 0xC04: *out = cropOption.forceFlag; return 0;
    default: return CDSControllerBase::PropertyRead(channel, n, out);
  }
}

int CDSControllerVico::DMAInfo() {
  Print("Sys DMA info:\n");
  Print("- SIF & STAT\n");
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    Print(" Ch: %zu\n", (size_t)ch);
    // Image capture and the statistics filter of this image keep no DMA
    // records to show.
    Print("\n");
  }
  Print("- RAW/RGB/YCC/BES\n");
  Print("- FD\n");
  Print("=============\n");
  return 0;
}
