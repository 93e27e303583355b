// Channel properties of the camera controller's common layer: each number
// goes to the object that owns it (a filter of the channel, a back-end object,
// a platform service) or to a field of the channel record. Owners that are
// absent, or that have no property operation in this image, take the number
// and change nothing.
#include "common/controller/target/CDSControllerBaseProperty.h"

#include "bases/CSensorTuningParam.h"
#include "bases/CStrobeDriver.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/EventLogger.h"
#include "common/misc/TunableManager.h"
#include "drivers/I2C/CSMBusController.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CICBase.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "filters/FD/CFaceDetection.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "service/CCameraServices.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

struct sPropRange {
  u16 first, last;
  eDSCPropertyTarget target;
};

// Writes, in the order they are matched; the 0x14xx, 0x20xx and 0x21xx
// groups follow the table.
const sPropRange kWrites[] = {
    {0x1, 0x1, kPropForcedFlowType},
    {0x2, 0x2, kPropConfiguratorMode},
    {0x3, 0x3, kPropStaticTunables},
    {0x4, 0x4, kPropForcedStatsDecimation},
    {0x5, 0x5, kPropAccepted},
    {0xB, 0xB, kPropAccepted},
    {0x5001, 0x5001, kPropAccepted},
    {0x6100, 0x6101, kPropAccepted},
    {0x6, 0x6, kPropAF},
    {0xA, 0xA, kPropAF},
    {0x7, 0x7, kPropStatsFlag7},
    {0x8, 0x8, kPropStatsFlag8},
    {0x9, 0x9, kPropMultiBit},
    {0xC, 0xC, kPropStrobeHiPeriod},
    {0xD, 0xD, kPropIspClock},
    {0xE, 0xE, kPropStatsMaster},
    {0xF, 0xF, kPropConfiguratorF},
    {0x10, 0x10, kPropClockDither},
    {0x20, 0x20, kPropEventLoggerList},
    {0x21, 0x21, kPropEventLoggerInfo},
    {0x22, 0x22, kPropEventLoggerStart},
    {0x23, 0x23, kPropEventLoggerStop},
    {0x24, 0x24, kPropEventLoggerResume},
    {0x25, 0x25, kPropEventLoggerPause},
    {0x26, 0x26, kPropEventLoggerReport},
    {0x100, 0x106, kPropAE},
    {0x108, 0x108, kPropAE},
    {0x10A, 0x10C, kPropAE},
    {0x10E, 0x10E, kPropAE},
    {0x110, 0x110, kPropAE},
    {0x112, 0x119, kPropAE},
    {0x10D, 0x10D, kPropICThenAE},
    {0x200, 0x206, kPropLTM},
    {0x208, 0x20D, kPropLTM},
    {0x207, 0x207, kPropLTMToneCurve},
    {0x300, 0x305, kPropLSC},
    {0x401, 0x403, kPropAWB},
    {0x500, 0x504, kPropIC},
    {0x507, 0x507, kPropIC},
    {0x509, 0x50A, kPropIC},
    {0x50C, 0x50E, kPropIC},
    {0x510, 0x516, kPropIC},
    {0x521, 0x521, kPropIC},
    {0x528, 0x528, kPropIC},
    {0x530, 0x530, kPropIC},
    {0x532, 0x544, kPropIC},
    {0x551, 0x553, kPropIC},
    {0x558, 0x559, kPropIC},
    {0x570, 0x574, kPropIC},
    {0x580, 0x580, kPropIC},
    {0x599, 0x599, kPropIC},
    {0x5A0, 0x5A4, kPropIC},
    {0x5B0, 0x5B0, kPropIC},
    {0x5C0, 0x5C0, kPropIC},
    {0x5D0, 0x5D8, kPropIC},
    {0x70F, 0x70F, kPropIC},
    {0x71A, 0x71D, kPropIC},
    {0x731, 0x731, kPropIC},
    {0x735, 0x735, kPropIC},
    {0xE00, 0xE00, kPropIC},
    {0x3000, 0x3000, kPropIC},
    {0x3101, 0x3108, kPropIC},
    {0x505, 0x505, kPropI2CClock},
    {0x506, 0x506, kPropSnapShot},
    {0x508, 0x508, kPropSifUpdate},
    {0x520, 0x520, kPropLens},
    {0x524, 0x525, kPropLens},
    {0x52A, 0x52B, kPropLens},
    {0x550, 0x550, kPropLens},
    {0x554, 0x557, kPropLens},
    {0x55A, 0x55C, kPropLens},
    {0x55F, 0x562, kPropLens},
    {0x565, 0x565, kPropLens},
    {0x56A, 0x56B, kPropLens},
    {0x56D, 0x56F, kPropLens},
    {0x5C3, 0x5C4, kPropLens},
    {0x5C1, 0x5C2, kPropICThenLens},
    {0x522, 0x523, kPropFocusDevice},
    {0x730, 0x730, kPropFocusDevice},
    {0x598, 0x598, kPropI2CSpecial},
    {0x700, 0x700, kPropHighFpsAF},
    {0x701, 0x703, kPropAF},
    {0x70D, 0x70E, kPropAF},
    {0x711, 0x712, kPropAF},
    {0x714, 0x714, kPropAF},
    {0x718, 0x719, kPropAF},
    {0x729, 0x72B, kPropAF},
    {0x734, 0x734, kPropAF},
    {0x738, 0x739, kPropAF},
    {0x740, 0x74A, kPropAF},
    {0x760, 0x760, kPropAF},
    {0x710, 0x710, kPropPropertyFlag},
    {0x717, 0x717, kPropPDAF},
    {0x71E, 0x721, kPropPDAF},
    {0x725, 0x725, kPropPDAF},
    {0x780, 0x780, kPropPDAF},
    {0x782, 0x792, kPropPDAF},
    {0x900, 0x90B, kPropMotionCapture},
    {0xA01, 0xA03, kPropToneCurve},
    {0xA06, 0xA06, kPropToneCurve},
    {0xA11, 0xA12, kPropToneCurve},
    {0xA21, 0xA22, kPropToneCurve},
    {0xA41, 0xA42, kPropToneCurve},
    {0xA51, 0xA51, kPropToneCurve},
    {0xA60, 0xA60, kPropToneCurveEV},
    {0xB00, 0xB01, kPropBEFD},
    {0xC00, 0xC02, kPropSensorTuning},
    {0xD00, 0xD05, kPropFramevault},
    {0xF00, 0xF00, kPropTunableSpawn},
    {0xF01, 0xF01, kPropTunableAbort},
    {0xF02, 0xF02, kPropTunableSelectDma},
    {0xFFF, 0xFFF, kPropTunableDumpDma},
    {0x1100, 0x1100, kPropSbsRequest},
    {0x1101, 0x1101, kPropCompressionOverride},
    {0x1400, 0x1400, kPropGDEBuffers},
    {0x1401, 0x1401, kPropDPMBuffers},
    {0x1411, 0x1411, kPropMBNREnable},
    {0x1412, 0x1412, kPropMBNRConfig},
    {0x1419, 0x1419, kPropAuxPyramid},
    {0x1421, 0x1421, kPropAuxPyramidToggle},
    {0x1422, 0x1422, kPropTileGDC},
    {0x1424, 0x1424, kPropYUVReplay},
    {0x5000, 0x5000, kPropPowerService},
    {0x6080, 0x6080, kPropWaitDeviceReady},
    {0x6090, 0x6090, kPropVioSuspend},
};

const sPropRange kReads[] = {
    {0x1, 0x1, kPropFlowType},
    {0x4, 0x4, kPropStatsDecimation},
    {0x5, 0x6, kPropNothing},
    {0xA, 0xA, kPropNothing},
    {0x7, 0x7, kPropStatsFlag7},
    {0x8, 0x8, kPropStatsFlag8},
    {0x9, 0x9, kPropMultiBit},
    {0xC, 0xC, kPropStrobeHiPeriod},
    {0x100, 0x106, kPropAE},
    {0x108, 0x108, kPropAE},
    {0x10D, 0x10E, kPropAE},
    {0x200, 0x206, kPropLTM},
    {0x300, 0x305, kPropLSC},
    {0x401, 0x403, kPropAWB},
    {0x500, 0x500, kPropIC},
    {0x502, 0x504, kPropIC},
    {0x507, 0x509, kPropIC},
    {0x50E, 0x50E, kPropIC},
    {0x510, 0x516, kPropIC},
    {0x521, 0x521, kPropIC},
    {0x530, 0x530, kPropIC},
    {0x535, 0x537, kPropIC},
    {0x539, 0x53D, kPropIC},
    {0x540, 0x540, kPropIC},
    {0x551, 0x552, kPropIC},
    {0x570, 0x574, kPropIC},
    {0x599, 0x599, kPropIC},
    {0x5A0, 0x5A4, kPropIC},
    {0x5B0, 0x5B0, kPropIC},
    {0x5C0, 0x5C0, kPropIC},
    {0x5D0, 0x5D8, kPropIC},
    {0x731, 0x731, kPropIC},
    {0x522, 0x523, kPropFocusDevice},
    {0x730, 0x730, kPropFocusDevice},
    {0x524, 0x524, kPropLens},
    {0x554, 0x555, kPropLens},
    {0x55C, 0x55C, kPropLens},
    {0x566, 0x569, kPropLens},
    {0x5C4, 0x5C4, kPropLens},
    {0x5C1, 0x5C2, kPropICThenLens},
    {0x700, 0x700, kPropHighFpsAF},
    {0x701, 0x703, kPropAF},
    {0x70D, 0x70E, kPropAF},
    {0x711, 0x712, kPropAF},
    {0x714, 0x714, kPropAF},
    {0x718, 0x719, kPropAF},
    {0x729, 0x72B, kPropAF},
    {0x734, 0x734, kPropAF},
    {0x738, 0x739, kPropAF},
    {0x740, 0x742, kPropAF},
    {0x748, 0x74A, kPropAF},
    {0x760, 0x760, kPropAF},
    {0x710, 0x710, kPropPropertyFlag},
    {0x717, 0x717, kPropPDAF},
    {0x71E, 0x721, kPropPDAF},
    {0x725, 0x725, kPropPDAF},
    {0x780, 0x780, kPropPDAF},
    {0x782, 0x792, kPropPDAF},
    {0x900, 0x903, kPropMotionCapture},
    {0xA07, 0xA07, kPropToneCurve},
    {0xA52, 0xA52, kPropToneCurve},
    {0xB00, 0xB01, kPropBEFD},
    {0xC00, 0xC02, kPropSensorTuning},
    {0xD00, 0xD00, kPropFramevault},
    {0xD02, 0xD03, kPropFramevault},
    {0x6000, 0x6001, kPropMmuLog},
};

template <size_t N>
eDSCPropertyTarget Find(const sPropRange (&table)[N], u32 n) {
  for (sPropRange const& r : table)
    if (n >= r.first && n <= r.last) return r.target;
  return kPropUnsupported;
}

}  // namespace

eDSCPropertyTarget DSCPropertyWriteTarget(u32 n) {
  eDSCPropertyTarget t = Find(kWrites, n);
  if (t != kPropUnsupported) return t;
  switch (n & 0xFFFFFF00u) {
    case 0x1400: return kPropAlgoControl;
    case 0x2000: return kPropVideoFlow;
    case 0x2100: return kPropStillFlow;
    default: return kPropUnsupported;
  }
}

eDSCPropertyTarget DSCPropertyReadTarget(u32 n) { return Find(kReads, n); }

namespace {

CFlowBase* Flow(CMultiFilter* f) { return static_cast<CFlowBase*>(f); }

// The two bus properties reach the four I2C controllers only.
bool I2CChannelValid(CDSControllerBase const* self, unsigned long channel) {
  if (channel <= 3) return true;
  LUMO_ERROR(self->DbgLevelGet(), "invalid I2C: [0, %d]\n", 3);
  return false;
}

}  // namespace

namespace {
// The channel's lens driver (its focus device's property operation), or null.
CLensCtrlDrv* LensDriverOf(CLensController* lens, unsigned long channel) {
  return lens != nullptr && channel < CLensController::kChannels
             ? static_cast<CLensCtrlDrv*>(lens->LensDriverGet(channel))
             : nullptr;
}
}  // namespace

int CDSControllerBase::PropertyWrite(unsigned long channel, u32 n, u32 v) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  sImageFlowChannelDescr const* d = imageFlow != nullptr ? imageFlow->ChannelDescrGet(channel) : nullptr;
  CICBase* ic = d != nullptr ? d->hIC : nullptr;
  CAFBase* af = d != nullptr ? d->hAF : nullptr;
  CAWBBase* awb = d != nullptr ? d->hAWB : nullptr;
  CToneCurve* tone = d != nullptr ? d->hGammaCurve : nullptr;
  CFramevaultVodo* fv = imageFlow != nullptr ? imageFlow->FramevaultGet() : nullptr;
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  eDSCPropertyTarget const target = DSCPropertyWriteTarget(n);
  // Record fields need the record; an unknown channel has none.
  if (record == nullptr && target != kPropUnsupported && target != kPropI2CClock && target != kPropI2CSpecial) {
    LUMO_ERR("[%s] CH = 0x%zx PropertyWrite [0x%x]: no such channel\n", name, (size_t)channel, n);
    return 0;
  }
  switch (target) {
    case kPropUnsupported:
      Print("[%s] CH = 0x%x Unsupported property [0x%x]\n", name, (unsigned)channel, n);
      return 0;
    case kPropAccepted: return 0;
    case kPropForcedFlowType: record->forcedFlowType = v; return 0;
    case kPropConfiguratorMode:
    case kPropStaticTunables:
    case kPropConfiguratorF:
      // The configurator of this image keeps no such mode and has no static
      // tunables check: nothing changes.
      return 0;
    case kPropForcedStatsDecimation: record->forcedStatisticsDecimation = v; return 0;
    case kPropAF:
      if (af != nullptr) af->PropertyWrite(channel, n, v, -1);
      return 0;
    case kPropStatsFlag7:
      statisticsFlag7 = v != 0;
      if (af != nullptr) af->PropertyWrite(channel, 7, v, -1);
      return 0;
    case kPropStatsFlag8: statisticsFlag8 = v != 0; return 0;
    case kPropMultiBit: multiBitFlag = v != 0; return 0;
    case kPropStrobeHiPeriod: CStrobeDriver::strobe_hi_period_frames = v; return 0;
    case kPropIspClock:
      if (configurator != nullptr) configurator->DefaultISPClkControlSet((u8)(v & 0xFF), (int)(v >> 8));
      return 0;
    case kPropStatsMaster:
      if (configurator != nullptr) configurator->StatsMasterSet(v);
      return 0;
    case kPropClockDither:
      if (configurator != nullptr) {
        u32 mhz = configurator->DefaultISPClkInMHzGet();
        if (mhz >= 412 && mhz <= 532 && configurator->FreqDitherModeGet() != (u16)v) {
          configurator->FreqDitherModeSet((u16)(v & 0xFFFF));
          configurator->DefaultISPClkControlSet((u8)configurator->DefaultISPClkControlGet(), (int)mhz);
        }
      }
      return 0;
    case kPropEventLoggerList: EventLogger::ShowEventLoggerList(); return 0;
    case kPropEventLoggerInfo: EventLogger::ShowEventLoggerInfo((int)v); return 0;
    case kPropEventLoggerStart:
      if (EventLogger* logger = EventLogger::Slot((int)v)) logger->Start();
      return 0;
    case kPropEventLoggerStop:
      if (EventLogger* logger = EventLogger::Slot((int)v)) logger->Stop();
      return 0;
    case kPropEventLoggerResume:
      if (EventLogger* logger = EventLogger::Slot((int)v)) {
        if (logger->state == EventLogger::kStatePaused) {
          logger->state = EventLogger::kStateRunning;
          if (logger->resetOnResume) logger->Reset();
          CLogger::Print("%s Resumed\n", logger->Name());
        } else {
          CLogger::Print("%s is already running yet\n", logger->Name());
        }
      }
      return 0;
    case kPropEventLoggerPause:
      if (EventLogger* logger = EventLogger::Slot((int)v)) {
        if (logger->state == EventLogger::kStateRunning) {
          logger->state = EventLogger::kStatePaused;
          CLogger::Print("%s Paused\n", logger->Name());
        } else {
          CLogger::Print("%s is not started yet\n", logger->Name());
        }
      }
      return 0;
    case kPropEventLoggerReport: EventLogger::ReportAll(); return 0;
    case kPropAE:
      // Passed on as the AF's are; a value the AE refuses is logged there.
      if (d != nullptr && d->hAE != nullptr) d->hAE->PropertyWrite(channel, n, v, -1);
      return 0;
    case kPropLTM:
      if (d != nullptr && d->hLTM != nullptr) d->hLTM->PropertyWrite(n, v, -1);
      return 0;
    case kPropLens:
      if (lensController != nullptr && channel < CLensController::kChannels)
        lensController->PropertyWrite(channel, n, v);
      return 0;
    case kPropFocusDevice:
      if (CLensCtrlDrv* drv = LensDriverOf(lensController, channel)) drv->PropertyAccess(n, v, true);
      return 0;
    case kPropBEFD:
      if (record->faceDetection != nullptr) record->faceDetection->PropertyWrite(n, v);
      return 0;
    case kPropLSC:
    case kPropPDAF:
    case kPropMotionCapture:
      // The lens-shading filter, the phase-detection engine and the motion
      // capture of this image have no property operation.
      return 0;
    case kPropICThenAE:
      if (ic != nullptr) ic->PropertyWrite(channel, n, v);
      if (d != nullptr && d->hAE != nullptr) d->hAE->PropertyWrite(channel, n, v, -1);
      return 0;
    case kPropIC:
      if (ic != nullptr) ic->PropertyWrite(channel, n, v);
      return 0;
    case kPropICThenLens:
      if (ic != nullptr) ic->PropertyWrite(channel, n, v);
      if (lensController != nullptr && channel < CLensController::kChannels)
        lensController->PropertyWrite(channel, n, v);
      return 0;
    case kPropLTMToneCurve:
      LTMRGBToneCurveEnable(channel, v != 0);
      record->ltmToneCurveFlag = v != 0;
      return 0;
    case kPropAWB:
      if (awb != nullptr) awb->PropertyWrite(channel, n, v, -1);
      return 0;
    case kPropI2CClock:
    case kPropI2CSpecial: {
      if (!I2CChannelValid(this, channel)) return -1;
      CSMBusController* bus = configurator != nullptr ? configurator->SMBInstanceGet((u32)channel) : nullptr;
      if (bus == nullptr) return 0;
      if (target == kPropI2CClock)
        bus->SetOutputClockFrequency(v);
      else
        bus->SpecialFn(0, v, 0, 0xCA1B);
      return 0;
    }
    case kPropSnapShot: {
      if (fv == nullptr) return 0;
      // Selection word 0x10000 (its low half the retain count, its high half
      // the frame count: one frame), everything else 0, the time all ones.
      sFramevaultSnapShot request{};
      u32 const selection = 0x10000;
      request.retain = (u16)(selection & 0xFFFF);
      request.frameCount = (u16)(selection >> 16);
      request.timestamp = 0xFFFFFFFFull;
      return fv->SnapShot(channel, request);
    }
    case kPropSifUpdate:
      CSystemConfigurator::SifInterfaceUpdate((u32)channel, v);
      if (ic != nullptr) ic->PropertyWrite(channel, n, v);
      return 0;
    case kPropHighFpsAF:
      record->highFrameRateAutoFocusFlag = v != 0;
      if (ic != nullptr) ic->HighFPSAFConfig(channel, record->highFrameRateAutoFocusFlag && record->contextSwitchMode != 0);
      return 0;
    case kPropPropertyFlag: propertyFlag = v != 0; return 0;
    case kPropToneCurve:
      if (tone != nullptr) tone->PropertyWrite(n, v, -1);
      return 0;
    case kPropToneCurveEV:
      if (tone != nullptr) tone->PropertyWrite(n, v, -1);
      if (d != nullptr && d->hAE != nullptr) d->hAE->EVMinusMinMaxSet(channel, 10000, 20000, true);
      return 0;
    case kPropSensorTuning:
      if (CTuningParamService::instance != nullptr)
        if (CSensorTuningParam* p = CTuningParamService::instance->TuningParamsByChannel((u32)channel))
          p->PropertyWrite(n, (i32)v);
      return 0;
    case kPropFramevault:
      if (fv != nullptr) fv->PropertyWrite(channel, n, v);
      return 0;
    case kPropTunableSpawn:
      if (TunableManager* t = TunableManager::GetInstance()) t->Spawn((u32)channel | v << 16);
      return 0;
    case kPropTunableAbort:
      if (TunableManager* t = TunableManager::GetInstance()) t->Abort();
      return 0;
    case kPropTunableSelectDma:
      if (TunableManager* t = TunableManager::GetInstance()) t->SelectDma(v);
      return 0;
    case kPropTunableDumpDma:
      if (TunableManager* t = TunableManager::GetInstance()) t->DumpDmaInfo(v != 0);
      return 0;
    case kPropSbsRequest: record->sbsRequest = (u8)v; return 0;
    case kPropCompressionOverride: record->compressionOverride = (u8)v; return 0;
    case kPropGDEBuffers:
      if (v != 0 && flow != nullptr) flow->AllocateGDEBuffers();
      DSCAlgoPropertyWrite(imageFlow, channel, n, v);
      return 0;
    case kPropDPMBuffers:
      if (v != 0 && flow != nullptr) flow->AllocateDPMBuffers();
      DSCAlgoPropertyWrite(imageFlow, channel, n, v);
      return 0;
    case kPropMBNREnable:
      if ((v & 0xF) == 1) {
        if (flow == nullptr ||
            flow->RequestMBNRBuffers(channel, record->processingSize[0], record->processingSize[1]) != 0)
          return 0;
      }
      DSCAlgoMBNREnable(imageFlow, channel, v & 0xF, ((v >> 4) & 1) != 0, (v >> 8) & 0xF);
      return 0;
    case kPropMBNRConfig:
      DSCAlgoMBNRConfig(imageFlow, channel, (u8)(v & 0xFF), (u8)((v >> 8) & 0xFF), (u8)((v >> 16) & 0xF), (v >> 20) & 0xF);
      return 0;
    case kPropAuxPyramid:
      if (v != 0)
        record->auxiliaryPyramid = {1, 1, 4};
      else
        record->auxiliaryPyramid = {0, 0, 0};
      DSCAlgoAuxSclPyrConfig(imageFlow, channel, v != 0, v != 0, v != 0 ? 4 : 0);
      return 0;
    case kPropAuxPyramidToggle:
      if (v != 0 && record->auxiliaryPyramid.on == 0) {
        record->auxiliaryPyramid.on = 1;
        DSCAlgoAuxSclPyrConfig(imageFlow, channel, true, record->auxiliaryPyramid.secondStep != 0,
                               record->auxiliaryPyramid.levels);
      } else {
        record->auxiliaryPyramid = {0, 0, 0};
        DSCAlgoAuxSclPyrConfig(imageFlow, channel, false, false, 0);
      }
      return 0;
    case kPropTileGDC:
      record->tileDistortionFlag = (v & 0xF) != 0;
      DSCAlgoTileGDCEnable(imageFlow, channel, (v & 1) != 0, ((v >> 1) & 1) != 0, v > 0xF, v > 0xFF);
      return 0;
    case kPropYUVReplay: DSCAlgoYUVReplayEnable(imageFlow, channel, v != 0); return 0;
    case kPropAlgoControl: DSCAlgoPropertyWrite(imageFlow, channel, n, v); return 0;
    case kPropVideoFlow:
      if (imageFlow != nullptr && imageFlow->VideoFlowGet() != nullptr)
        Flow(imageFlow->VideoFlowGet())->PropertyWrite(channel, n, v);
      return 0;
    case kPropStillFlow:
      if (imageFlow != nullptr && imageFlow->StillFlowGet() != nullptr)
        Flow(imageFlow->StillFlowGet())->PropertyWrite(channel, n, v);
      return 0;
    case kPropPowerService:
      if (CPowerControlService::instance != nullptr) CPowerControlService::instance->PowerServiceEnable((u8)(v & 0xFF));
      EventLogger::ReportAll();
      return 0;
    case kPropWaitDeviceReady:
      if (ic != nullptr) ic->WaitDeviceReady(channel, 0);
      return 0;
    case kPropVioSuspend:
      Print("[%s] CH = 0x%zx PropertyWrite VIO set suspend: %d\n", name, (size_t)channel, v != 0 ? 1 : 0);
      return 0;
    default: return 0;
  }
}

int CDSControllerBase::PropertyRead(unsigned long channel, u32 n, u32* result) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  eDSCPropertyTarget const target = DSCPropertyReadTarget(n);
  if (target == kPropUnsupported) {
    Print("[%s] CH = 0x%x Unsupported property [0x%x]\n", name, (unsigned)channel, n);
    return 0;
  }
  if (record == nullptr || result == nullptr) {
    LUMO_ERR("[%s] CH = 0x%zx PropertyRead [0x%x]: no such channel or no result\n", name, (size_t)channel, n);
    return 0;
  }
  sImageFlowChannelDescr const* d = imageFlow != nullptr ? imageFlow->ChannelDescrGet(channel) : nullptr;
  CICBase* ic = d != nullptr ? d->hIC : nullptr;
  CAFBase* af = d != nullptr ? d->hAF : nullptr;
  CAWBBase* awb = d != nullptr ? d->hAWB : nullptr;
  CToneCurve* tone = d != nullptr ? d->hGammaCurve : nullptr;
  CFramevaultVodo* fv = imageFlow != nullptr ? imageFlow->FramevaultGet() : nullptr;
  switch (target) {
    case kPropFlowType: *result = record->flowType; return 0;
    case kPropStatsDecimation:
      *result = (record->statisticsDecimationFlags[0] & 1u) + 2u * (record->statisticsDecimationFlags[1] & 1u);
      return 0;
    case kPropNothing: return 0;
    case kPropStatsFlag7: *result = statisticsFlag7; return 0;
    case kPropStatsFlag8: *result = statisticsFlag8; return 0;
    case kPropMultiBit: *result = multiBitFlag; return 0;
    case kPropStrobeHiPeriod: *result = CStrobeDriver::strobe_hi_period_frames; return 0;
    case kPropIC:
      if (ic != nullptr) ic->PropertyRead(channel, n, result);
      return 0;
    case kPropICThenLens:
      if (ic != nullptr) ic->PropertyRead(channel, n, result);
      if (lensController != nullptr && channel < CLensController::kChannels)
        lensController->PropertyRead(channel, n, result);
      return 0;
    case kPropLens:
      if (lensController != nullptr && channel < CLensController::kChannels)
        lensController->PropertyRead(channel, n, result);
      return 0;
    case kPropFocusDevice:
      // The focus device's property operation is told the value in the
      // result; the result stays as it is.
      if (CLensCtrlDrv* drv = LensDriverOf(lensController, channel)) drv->PropertyAccess(n, *result, false);
      return 0;
    case kPropAWB:
      if (awb != nullptr) awb->PropertyRead(channel, n, result);
      return 0;
    case kPropHighFpsAF: *result = record->highFrameRateAutoFocusFlag; return 0;
    case kPropAF:
      if (af != nullptr) af->PropertyRead(channel, n, result);
      return 0;
    case kPropAE:
      if (d != nullptr && d->hAE != nullptr) d->hAE->PropertyRead(channel, n, result);
      return 0;
    case kPropPropertyFlag: *result = propertyFlag; return 0;
    case kPropToneCurve:
      if (tone != nullptr) tone->PropertyRead(n, result);
      return 0;
    case kPropSensorTuning:
      if (CTuningParamService::instance != nullptr)
        if (CSensorTuningParam* p = CTuningParamService::instance->TuningParamsByChannel((u32)channel)) {
          i32 value = (i32)*result;
          p->PropertyRead(n, &value);
          *result = (u32)value;
        }
      return 0;
    case kPropFramevault:
      if (fv != nullptr) fv->PropertyRead(channel, n, result);
      return 0;
    case kPropLTM:
      if (d != nullptr && d->hLTM != nullptr) d->hLTM->PropertyRead(n, result);
      return 0;
    case kPropMmuLog:
      if (CMMU::instance != nullptr && CMMU::instance->GetLoggerInstance() != nullptr)
        CMMU::instance->GetLoggerInstance()->MmuLog(n == 0x6001, CLogger::Print);
      return 0;
    case kPropBEFD:
      if (record->faceDetection != nullptr) record->faceDetection->PropertyRead(n, result);
      return 0;
    default:
      // Lens shading, PDAF and motion capture: no read operation in this
      // image; the result stays as it is.
      return 0;
  }
}

// Data files and diagnosis belong to the generation controllers.
int CDSControllerBase::ProcessDataFile(sDSCChannelInfo*, uCIspCmd*) { return 0; }
int CDSControllerBase::PerformDiagnosis(sDSCChannelInfo*, u32, u32) { return 0; }
