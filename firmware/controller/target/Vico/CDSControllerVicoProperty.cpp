// This generation's channel properties: the back-end scaler, lens shading,
// defect correction, statistics windows, black level and crop option ids;
// every other id goes to the common layer. Also the DMA overview.
#include "bases/CSensorTuningParam.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/IC/CICBase.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

namespace {

CDPCNorrowVodo* Dpc(CImageFlow* flow, unsigned long channel) {
  sImageFlowChannelDescr const* d = flow != nullptr ? flow->ChannelDescrGet(channel) : nullptr;
  return d != nullptr ? d->hDpc : nullptr;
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
      // The lens-shading filter of this image has no property operation.
      return 0;
    case 0x480: {
      CDPCNorrowVodo* dpc = Dpc(imageFlow, channel);
      return dpc != nullptr ? dpc->PropertyWrite(n, v) : 0;
    }
    case 0x70C:
    case 0x72C:
      // The statistics filter's AF windows of this image are not built:
      // nothing to select.
      return 0;
    case 0xC03: {
      sensorBlackLevel = (u16)(v < 0xFFFF ? v : 0xFFFF);
      sImageFlowChannelDescr const* d = imageFlow != nullptr ? imageFlow->ChannelDescrGet(channel) : nullptr;
      return d != nullptr && d->hIC != nullptr ? d->hIC->SensorBlackLevelUpdate(channel, sensorBlackLevel) : 0;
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
    case 0x305:
    case 0x72C: return 0;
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
