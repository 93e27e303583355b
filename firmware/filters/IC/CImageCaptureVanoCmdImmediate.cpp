// The capture commands handled at once on the capture task: queries of the
// sensor, focus actuator and strobe, module-memory reads, raw bus transfers,
// black-level and binning requests, zoom windows and the plain settings.
// A command whose device is absent does nothing and succeeds; a command whose
// handler this object lacks is refused.
#include <string.h>

#include <board/board.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CStrobeDriver.h"
#include "filters/IC/CICCmdArgs.h"
#include "filters/IC/CICProjectorControl.h"
#include "common/CmdTable.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

constexpr ePowerRail kCameraRail = 5;  // the camera module's supply

// Field sizes of the raw bus command: register-address bytes from args 1
// (their count at args 8), data bytes from args 16 (their count at args 24).
enum : u32 {
  kRawRegOff = 1,
  kRawRegBytes = 7,
  kRawRegCount = 8,
  kRawDataOff = 16,
  kRawDataBytes = 8,
  kRawDataCount = 24,
  kRawResult = 32,
  kRawTimeout = 0x7FFFFFFF,
};

using iccmdargs::Get;
using iccmdargs::Ptr;
using iccmdargs::Put;
template <class T>
void PutAt(u8 const* a, u32 off, T v) {
  if (T* p = Ptr<T>(a, off)) memcpy(p, &v, sizeof v);
}

}  // namespace

u16 CImageCaptureVano::FocusNativeMode() {
  // Actuators with position sensing move natively in sensed positions (1),
  // others in DAC codes (0).
  return focus != nullptr && focus->ApsControllerGet() != CAutoFocusDevice::kNoController ? 1 : 0;
}

// One command being served at once: the argument area and the devices it
// may be for.
struct sICImmediateCall {
  CImageCaptureVano* self;
  unsigned long id;
  void* args;
  u8* a;
  sICCmdState& s;
  CImageSensor* sn;
  CStrobeDriver* st;
  CAutoFocusDevice* focus;

  char const* Me() const { return self->name; }
  int Refuse(char const* why) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: capture command %lu %s", Me(), id, why);
    self->CmdStatusSet(args, kCICStatusFailed);
    return -1;
  }

  // Accepted with nothing to do here.
  static int Nothing(sICImmediateCall&) { return 0; }
  static int Tof(sICImmediateCall& k) { return k.self->TofCmd(k.id, k.a); }

  // ---- records, configuration and module memory ----

  static int ConfigurationGet(sICImmediateCall& k) {
    sCICConfigurationGet* r = Ptr<sCICConfigurationGet>(k.a, 8);
    if (r == nullptr) return k.Refuse("without a record");
    return k.self->ConfigurationFill(Get<u32>(k.a, 0), Get<i32>(k.a, 4), r) != 0
               ? k.Refuse("for a missing configuration")
               : 0;
  }
  static int CurrentConfigurationGet(sICImmediateCall& k) {
    if (Ptr<u32>(k.a, 0) == nullptr) return k.Refuse("without a result word");
    PutAt<u32>(k.a, 0, k.self->currentConfig);
    return 0;
  }
  static int FocusConfigGet(sICImmediateCall& k) {
    if (Ptr<sCICFocusConfig>(k.a, 0) == nullptr) return k.Refuse("without a record");
    k.self->FocusConfigFill(Ptr<sCICFocusConfig>(k.a, 0));
    return 0;
  }
  static int HwInfoGet(sICImmediateCall& k) {
    if (Ptr<sCICHwInfo>(k.a, 0) == nullptr) return k.Refuse("without a record");
    k.self->HwInfoFill(Ptr<sCICHwInfo>(k.a, 0), Get<u8>(k.a, 8) != 0);
    return 0;
  }
  static int InfoGet(sICImmediateCall& k) {
    if (Ptr<sCICInfo>(k.a, 0) == nullptr) return k.Refuse("without a record");
    k.self->InfoFill(Ptr<sCICInfo>(k.a, 0));
    return 0;
  }
  static int DeviceNVMGet(sICImmediateCall& k) { return k.self->DeviceNVMGetCmd(k.a); }
  static int DeviceNVMPrint(sICImmediateCall& k) {
    u8 const* a = k.a;
    u32 device = Get<u32>(a, 0);
    u64 offset = Get<u64>(a, 8), length = Get<u64>(a, 16);
    if (device != 0) {
      LUMO_ERROR(k.self->DbgLevelGet(), "%s: There is no device", k.Me());
      return 0;
    }
    if (k.sn == nullptr) {
      LUMO_ERROR(k.self->DbgLevelGet(), "%s: There is no sensor", k.Me());
      return 0;
    }
    u32 nvm = k.sn->NVMDataSizeGet();
    if (offset >= nvm) {
      LUMO_ERROR(k.self->DbgLevelGet(), "%s: Offset(%zu) is out of range, which is bigger than nvmDataSize(%u)\n",
                 k.Me(), (size_t)offset, (unsigned)nvm);
      return 0;
    }
    u64 left = nvm - offset;
    k.sn->NVMDataGet(u32(offset), nullptr, u32(length < left ? length : left), true);
    return 0;
  }
  // 31 (read) and 32 (write).
  static int RawBus(sICImmediateCall& k) { return k.self->RawBusCmd(k.id == 32, k.a); }

  // ---- strobe ----

  static int TorchSet(sICImmediateCall& k) {
    if (k.self->ProjectorGet() != nullptr && k.self->ProjectorGet()->IsProjector()) return k.self->ProjectorPower(true);
    if (!k.st->TorchOnGet()) k.s.torchOnTime = IspTimeCodeGet();
    k.st->LEDTorchLevelControl(Get<u32>(k.a, 0));
    return 0;
  }
  static int IndicatorSet(sICImmediateCall& k) {
    k.st->LEDIndicatorContrl(k.a[0] != 0 || k.a[1] != 0 || k.a[2] != 0);
    return 0;
  }
  static int StrobeOff(sICImmediateCall& k) {
    if (k.self->ProjectorGet() != nullptr && k.self->ProjectorGet()->IsProjector()) return k.self->ProjectorPower(false);
    if (k.st->TorchOnGet()) k.s.torchOffTime = IspTimeCodeGet();
    k.st->PowerOff();
    return 0;
  }
  static int Flash(sICImmediateCall& k) { return k.self->DoFlashCmd(k.a); }
  static int NTCStatusGet(sICImmediateCall& k) {
    k.a[0] = k.st != nullptr ? u8(k.st->StrobeNTCStatusGet()) : 0;
    return 0;
  }
  static int NTCEnable(sICImmediateCall& k) {
    k.s.ntcEnable = k.a[0];
    return 0;
  }
  static int LEDTypeSet(sICImmediateCall& k) {
    k.st->SetLEDType(Get<u16>(k.a, 0), Get<u16>(k.a, 2));
    return 0;
  }
  static int TorchLevelSet(sICImmediateCall& k) {
    k.st->LEDTorchLevelControl(Get<u16>(k.a, 0));
    return 0;
  }
  static int ColorModeSet(sICImmediateCall& k) {
    k.st->SetColorMode(k.a[0], Get<u16>(k.a, 2));
    return 0;
  }
  static int TorchCurrentsGet(sICImmediateCall& k) {
    u32 first = 0, second = 0;
    if (k.st != nullptr) k.st->LEDTorchCurrentsGet(&first, &second);
    Put<u16>(k.a, 0, u16(first));
    Put<u16>(k.a, 2, u16(second));
    return 0;
  }
  static int Strobe(sICImmediateCall& k) { return k.self->StrobeCmd(k.id, k.a); }

  // ---- sensor ----

  static int CustomSettingsSet(sICImmediateCall& k) {
    u16 count = Get<u16>(k.a, 0);
    if (count > CImageSensor::kCustomSettings) return k.Refuse("with more settings than the sensor holds");
    return k.sn->CustomSettingsSet(count, Ptr<u16>(k.a, 8), Ptr<u8>(k.a, 16)) != 0 ? k.Refuse("refused by the sensor")
                                                                                  : 0;
  }
  // A fresh reading of a streaming sensor (the lens loops that poll it are
  // not built), else the last one.
  static int TemperatureGet(sICImmediateCall& k) {
    PutAt<u16>(k.a, 0, k.sn != nullptr ? u16(i16(k.sn->SensorTemperatureReadGet())) : u16(0xFFFF));
    return 0;
  }
  static int StaticDefectTableGet(sICImmediateCall& k) {
    u8* a = k.a;
    u32* info = Ptr<u32>(a, 8);
    u32 count = Get<u32>(a, 16);
    if (k.sn == nullptr) {
      if (info != nullptr) info[0] = info[1] = info[2] = 0;
      return 0;
    }
    k.sn->StaticDefectTableGet(Get<u32>(a, 0), info, &count, Ptr<void>(a, 24));
    if (a[32] && count != 0 && Ptr<u32>(a, 24) != nullptr)
      k.self->UpdateDPCForSIFBinning(Ptr<u32>(a, 24), nullptr, &count);
    Put<u32>(a, 16, count);
    return 0;
  }
  static int MipiFreqGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 8, k.sn->MipiFreqGet(u16(Get<u32>(k.a, 0))));
    return 0;
  }
  static int MipiFreqConfigSet(sICImmediateCall& k) {
    Put<u32>(k.a, 4, k.sn->MipiFreqConfigSet(u16(Get<u32>(k.a, 0))) != 0 ? 1 : 0);
    return 0;
  }
  static int CurrentChargePumpFreqGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 0, k.sn->ChargePumpFreqGet());
    return 0;
  }
  static int CurrentPixFreqGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 0, k.sn->PixFreqGet());
    return 0;
  }
  // The sensor's link, charge-pump and agile settings in use and the sizes
  // of its tables, each into the caller's word.
  static int CurrentMipiFreqGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 0, k.sn->CurrentMipiFreqGet());
    return 0;
  }
  static int MipiFreqTotalGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 0, k.sn->MipiFreqTotalGet());
    return 0;
  }
  static int ChargePumpFreqTotalGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 0, k.sn != nullptr ? k.sn->ChargePumpFreqTotalGet() : 0);
    return 0;
  }
  static int CurrentAgileFreqArrayGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 0, k.sn->CurrentAgileFreqArrayGet());
    return 0;
  }
  static int AgileFreqArrayTotalGet(sICImmediateCall& k) {
    CLogger::Print("%s:  CIC_CMD_SENSOR_AGILE_CURRENT_FREQUENCY_ARRAY_TOTAL_GET  LINE:%d\n", k.Me(), __LINE__);
    if (k.sn != nullptr) PutAt<u32>(k.a, 0, k.sn->AgileFreqArrayTotalGet());
    return 0;
  }
  static int PerModuleLSC(sICImmediateCall& k) { return k.self->PerModuleLSCCmd(k.a); }
  static int SensorPublicKey(sICImmediateCall& k) { return k.self->SensorPublicKeyCmd(k.a); }
  static int ChargePumpFreqGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 8, k.sn->ChargePumpFreqGet(u16(Get<u32>(k.a, 0))));
    return 0;
  }
  static int ChargePumpFreqConfigSet(sICImmediateCall& k) {
    Put<u32>(k.a, 4, k.sn->ChargePumpFreqConfigSet(u16(Get<u32>(k.a, 0))) != 0 ? 1 : 0);
    return 0;
  }
  static int AgileFreqArraySet(sICImmediateCall& k) {
    u8* a = k.a;
    u32 const* array = Ptr<u32>(a, 8);
    u32 count = Get<u32>(a, 4);
    // A time-of-flight channel with its laser: the agile clocking of its
    // frames; otherwise the sensor's agile array.
    if (k.self->TofView() != nullptr && k.st != nullptr && k.st->GetLEDType() == 12) {
      Put<u32>(a, 16, k.self->TofCurrAgileFreqArraySet(Get<u32>(a, 0), array, count) != 0 ? 1 : 0);
      return 0;
    }
    bool failed = k.sn == nullptr || (count != 0 && array == nullptr) || count > 0xFFFF ||
                  k.sn->CurrAgileFreqArraySet(u16(Get<u32>(a, 0)), array, u16(count)) != 0;
    Put<u32>(a, 16, failed ? 1 : 0);
    return 0;
  }
  // 59, 60 and 61.
  static int Characterisation(sICImmediateCall& k) { return k.self->CharacterisationCmd(k.id, k.a); }
  static int PerModuleLSCInfoGet(sICImmediateCall& k) {
    if (k.sn == nullptr) {
      LUMO_ERROR(k.self->DbgLevelGet(), "%s: There is no sensor", k.Me());
      return 0;
    }
    u32 nx = 0, ny = 0, ch = 0;
    k.sn->PerModuleLSCInfoGet(&nx, &ny, &ch);
    PutAt<u8>(k.a, 0, u8(nx));
    PutAt<u8>(k.a, 8, u8(ny));
    PutAt<u16>(k.a, 16, u16(ch));
    return 0;
  }
  static int PixFreqGet(sICImmediateCall& k) {
    PutAt<u32>(k.a, 8, k.sn->PixFreqGet());
    return 0;
  }
  static int PixFreqConfigSet(sICImmediateCall& k) {
    k.sn->PixFreqConfigSet(u16(Get<u32>(k.a, 0)));
    return 0;
  }
  static int ErrorCount(sICImmediateCall& k) { return k.self->ErrorCountCmd(k.a); }
  static int DeviceReset(sICImmediateCall& k) {
    switch (Get<u32>(k.a, 0)) {
      case 0:
        if (k.sn != nullptr) k.sn->Reset();
        break;
      case 1: k.self->FocusDriverReset(); break;
      case 2:
        if (k.st != nullptr) k.st->Reset();
        break;
      default: break;
    }
    return 0;
  }
  // 70 (suspend) and 71 (resume).
  static int BLCUpdate(sICImmediateCall& k) {
    if (k.id == 70)
      k.sn->BLCUpdateSuspend();
    else
      k.sn->BLCUpdateResume();
    return 0;
  }
  static int DynamicBlcEnable(sICImmediateCall& k) {
    k.s.dynamicBlcEnable = k.a[0];
    k.self->BlackLevelHistoryClear();
    if (k.sn != nullptr) k.sn->BlackLevelClampEnable(k.a[0] == 0);
    return 0;
  }
  static int DynamicBlcMode(sICImmediateCall& k) {
    u8 const* a = k.a;
    k.s.dynamicBlcMode = a[0];
    k.self->blc.historyLength = a[1] < 1                                 ? 1u
                                : a[1] > u32(sBlackLevelState::kEntries) ? u32(sBlackLevelState::kEntries)
                                                                         : u32(a[1]);
    return 0;
  }
  static int SensorBlcRead(sICImmediateCall& k) {
    k.s.sensorBlcRead = k.a[0];
    k.self->BlackLevelHistoryClear();
    return 0;
  }
  static int FPDCGet(sICImmediateCall& k) {
    sCIspCmdChSensorFPDCGet* r = Ptr<sCIspCmdChSensorFPDCGet>(k.a, 0);
    if (r == nullptr) return k.Refuse("without a record");
    if (k.sn == nullptr) memset(r, 0, sizeof *r);
    if (k.sn == nullptr || k.sn->FPDCGet(r) != 0) LUMO_ERROR(k.self->DbgLevelGet(), "%s: There is no sensor", k.Me());
    return 0;
  }
  static int HighFpsAf(sICImmediateCall& k) {
    k.s.highFpsAf = u8(Get<u16>(k.a, 0));
    return 0;
  }
  static int HighFpsAfRestore(sICImmediateCall& k) {
    k.s.highFpsAfRestore = k.a[0];
    return 0;
  }
  static int ExposureRatioSet(sICImmediateCall& k) {
    sICCmdState& s = k.s;
    if (s.lastAe != nullptr) {
      sAEMetaData& r = s.scratch;
      r = *s.lastAe;
      r.Set<u8>(kAEUpdateFlagA, 0);
      r.Set<u8>(kAEUpdateFlagB, 0);
      r.Set<u32>(kAEFlags, 30);
      r.Set<u16>(kAEExposureRatio, Get<u16>(k.a, 0));
      k.self->RequestedRateFloorApply(&r);
      k.self->AEUpdateSplitAndEnque(&r, false);
    }
    return 0;
  }
  static int BinningModeSet(sICImmediateCall& k) {
    k.sn->SetBinningMode(Get<u32>(k.a, 0));
    return 0;
  }
  static int BinningModeSupportGet(sICImmediateCall& k) {
    u32 modes = 0;
    if (k.sn != nullptr) k.sn->BinningModeSupportGet(&modes);
    PutAt<u32>(k.a, 8, modes);
    return 0;
  }
  static int MetaNvmEnable(sICImmediateCall& k) {
    sICCmdState& s = k.s;
    if (k.a[0] == 0) {
      s.metaNvmEnable = 0;
      s.metaNvmSize = 0;
    } else if (k.self->MainState() == MainIdle) {
      s.metaNvmEnable = k.sn != nullptr;
      s.metaNvmSize = k.sn != nullptr ? k.sn->NVMDataSizeGet() : 0;
    }
    return 0;
  }
  static int MetaDataSizeGet(sICImmediateCall& k) {
    if (Ptr<u64>(k.a, 0) == nullptr) return k.Refuse("without a result word");
    PutAt<u64>(k.a, 0, k.self->MetaDataSize());
    return 0;
  }
  static int BankOpMode(sICImmediateCall& k) {
    k.s.bankOpMode = Get<u32>(k.a, 0);
    return 0;
  }

  // ---- zoom and windows ----

  static int FesCrop1x(sICImmediateCall& k) {
    memcpy(&k.s.fesCrop1x, k.a, sizeof k.s.fesCrop1x);
    return 0;
  }
  static int ZoomUpdate(sICImmediateCall& k) {
    if (Ptr<sZoomParam>(k.a, 0) == nullptr) return k.Refuse("without a zoom record");
    return k.self->ProcessZoomUpdate(Ptr<sZoomParam>(k.a, 0));
  }
  static int FsclRect(sICImmediateCall& k) {
    sICCmdState& s = k.s;
    memcpy(&s.fsclRect, k.a, sizeof s.fsclRect);
    s.fsclWidth = Get<u16>(k.a, 16);
    s.fsclHeight = Get<u16>(k.a, 18);
    s.zoomMerged.outputWindow = s.fsclRect;
    s.zoomMerged.outputSize[0] = s.fsclWidth;
    s.zoomMerged.outputSize[1] = s.fsclHeight;
    return 0;
  }
  static int ProcWindowSizeSet(sICImmediateCall& k) {
    return k.self->CmdProcWindowSizeSet(Get<u32>(k.a, 0), Ptr<sCICRect>(k.a, 8), Ptr<u32>(k.a, 16));
  }
  static int MiscOutputLevel(sICImmediateCall& k) {
    // Kept for the power supply's miscellaneous output, which this object
    // does not reach.
    k.s.miscOutputLevel = Get<u32>(k.a, 0);
    k.s.miscOutputSet = 1;
    return 0;
  }

  // ---- focus actuator ----

  static int StepSizeSet(sICImmediateCall& k) {
    k.focus->StepSizeSet(Get<u16>(k.a, 0));
    return 0;
  }
  static int FocusLimitsSet(sICImmediateCall& k) {
    k.focus->FocusLimitsSet(Get<u16>(k.a, 0), Get<u16>(k.a, 2));
    return 0;
  }
  // 110, 111, 113.
  static int LensStatus(sICImmediateCall& k) { return k.Refuse("not supported: no lens status is kept"); }
  static int ApsWord(sICImmediateCall& k) {
    if (k.self->FocusNativeMode() == 1) k.s.apsWord = Get<u32>(k.a, 0);
    return 0;
  }
  static int RecalibratedBeta(sICImmediateCall& k) {
    if (k.self->FocusNativeMode() == 1)
      k.focus->SetRecalibratedBetaValues(float(Get<i16>(k.a, 0)), float(Get<i16>(k.a, 2)));
    return 0;
  }
  static int PositionCalibration(sICImmediateCall& k) {
    if (k.self->FocusNativeMode() != 1) return 0;
    return k.Refuse("not supported: no position-sensing calibration here");
  }
  static int SecureBootSeqSet(sICImmediateCall& k) {
    // A secure-boot sequence for the sensor, in host memory.
    u32 location = Get<u32>(k.a, 0), bytes = Get<u32>(k.a, 4);
    if (location == 0 || bytes == 0 || k.sn == nullptr || !board_in_shared_window(location, bytes)) {
      LUMO_ERROR(k.self->DbgLevelGet(), "%s ERROR: ch %lu, script parameters invalid %x %u\n",
                 "CmdSensorSecureBootSeqSet", (unsigned long)k.self->FirstChannel(), (unsigned)bytes,
                 (unsigned)location);
      k.self->CmdStatusSet(k.args, kCICStatusFailed);
      return -2;
    }
    return k.sn->SecureBootSeqSet((void const*)uintptr_t(location), bytes) != 0 ? k.Refuse("refused by the sensor")
                                                                              : 0;
  }
  static int PWMSet(sICImmediateCall& k) {
    // Two signed duty values, the first in the low byte.
    k.focus->SetPWM(u32(k.a[0]) | u32(k.a[1]) << 8);
    return 0;
  }
  static int EndStopClamp(sICImmediateCall& k) {
    k.focus->setEndStopClampFlag(i32(k.a[0]));
    return 0;
  }
  static int CreateNewConfig(sICImmediateCall& k) { return k.self->CreateNewConfigCmd(k.a); }
  static int Replay(sICImmediateCall& k) { return k.self->ReplayCmd(k.a); }
  static int ReplayPixelFormat(sICImmediateCall& k) { return k.self->ReplayPixelFormatCmd(k.a); }
  static int ReplaySifDma(sICImmediateCall& k) {
    k.s.replaySifDma = k.a[0];
    return 0;
  }
  static int ApsByteSet(sICImmediateCall& k) {
    if (k.self->FocusNativeMode() == 1) k.s.apsByte = k.a[0];
    return 0;
  }
  static int ApsByteGet(sICImmediateCall& k) {
    Put<u8>(k.a, 0, k.s.apsByte);
    return 0;
  }
  static int EndStopCalibration(sICImmediateCall& k) {
    if (k.sn == nullptr || k.focus == nullptr) return 0;
    return k.Refuse("not supported: no end-stop calibration here");
  }
  static int ActuatorWordGet(sICImmediateCall& k) {
    Put<u32>(k.a, 0, k.focus->ActuatorWordGet());
    return 0;
  }
  static int APSBias(sICImmediateCall& k) {
    k.focus->SetAPSBias(Get<u32>(k.a, 0));
    return 0;
  }
  // The sensor's focus-pixel description of a configuration (negative:
  // the current one), whole, into the 48 bytes at +8.
  static int PDAFInfoGet(sICImmediateCall& k) {
    static_assert(sizeof(PDAF::Sensor) == 48);
    memset(k.a + 8, 0, sizeof(PDAF::Sensor));
    if (k.sn == nullptr) return 0;
    i32 const requested = Get<i32>(k.a, 0);
    u32 const configuration = requested < 0 ? k.self->currentConfig : u32(requested);
    PDAF::Sensor info{};
    k.sn->PDAFInfoGet(configuration, &info);
    memcpy(k.a + 8, &info, sizeof info);
    return 0;
  }
  static int DACLimiting(sICImmediateCall& k) {
    k.focus->FocusDACLimitingEnable(k.a[0]);
    return 0;
  }
  static int ExtendedStroke(sICImmediateCall& k) {
    k.self->CameraOisExtendedStrokeSet(k.a[0] != 0);
    return 0;
  }
  static int Sideband(sICImmediateCall& k) {
    if (k.a[0] == 0) k.sn->SidebandDisable();
    return 0;
  }
  static int CaptureNow(sICImmediateCall& k) { return k.self->CaptureNowCmd(k.a); }
  // 160 (off) and 161 (on).
  // The camera's rail (kind 5) of this channel: on, and the chip's outputs
  // settled before the answer; or off. The sensor-powered mark follows.
  static int SensorPower(sICImmediateCall& k) {
    bool const on = k.id == 161;
    CPowerSupply* p = CPowerSupply::instance;
    if (p != nullptr) {
      u64 const ch = (u64)k.self->FirstChannel();
      if (on) {
        p->TurnOnPower(ch, kCameraRail);
        p->WaitHWReady();
      } else {
        p->TurnOffPower(ch, kCameraRail);
      }
    }
    k.self->SensorPowerStateSet(on);
    return 0;
  }
  static int FocusEnable(sICImmediateCall& k) {
    Put<u32>(k.a, 4, k.focus == nullptr || k.focus->FocusEnable(k.a[0] != 0) != 0 ? 1 : 0);
    return 0;
  }
  static int GravityZOverride(sICImmediateCall& k) {
    i16 value = Get<i16>(k.a, 2);
    k.focus->FocusGravityZOverride(k.a[0] != 0, value);
    k.focus->UpdateZGravity(float(value), k.self->focusPendingMove == 0);
    return 0;
  }
  static int NativeFocusLimitsSet(sICImmediateCall& k) {
    k.focus->NativeFocusLimitsSet(Get<u16>(k.a, 0), Get<u16>(k.a, 2));
    return 0;
  }
  static int NativeFocusLimitsGet(sICImmediateCall& k) {
    k.focus->NativeFocusLimitsGet(Ptr<u16>(k.a, 0), Ptr<u16>(k.a, 8), Ptr<u16>(k.a, 16));
    return 0;
  }

  // ---- plain settings ----

  static int BlackLevelSet(sICImmediateCall& k) {
    u16 level = Get<u16>(k.a, 0);
    sCImageSensorConfig const* cfg = k.self->CurrentSensorConfig();
    u32 bits = cfg == nullptr ? 16 : cfg->pixelFormat == 1 ? 10 : cfg->pixelFormat == 2 ? 12 : 14;
    k.s.blackLevel = level;
    k.s.blackLevel16 = u16(u32(level) << (16 - bits));
    return 0;
  }
  static int HsOutputLevelSet(sICImmediateCall& k) {
    Put<u32>(k.a, 4, k.sn == nullptr || k.sn->SensorHsOutputLevelSet(Get<u16>(k.a, 0)) != 0 ? 1 : 0);
    return 0;
  }
  // The power chip's measurements for the caller's request code (0 asks
  // for all, -1 to the chip): the eight words are copied when the read
  // succeeds (bit 0 of its result clear); the status block holds the
  // chip's state before and after the read and the read's result.
  static int PowerSupplyInfo(sICImmediateCall& k) {
    CPowerSupply* p = CPowerSupply::instance;
    if (p == nullptr) {
      LUMO_ERROR(k.self->DbgLevelGet(), "%s: Cannot get power supply info. Exist?\n", k.Me());
      return 0;
    }
    sCICPowerSupplyInfo* r = Ptr<sCICPowerSupplyInfo>(k.a, 8);
    if (r == nullptr) return k.Refuse("without a record");
    u32 record[9];
    record[0] = r->requestCode != 0 ? r->requestCode : 0xFFFFFFFFu;
    float const unread = -1000.0f;
    for (u32 i = 1; i < 9; ++i) memcpy(&record[i], &unread, sizeof unread);
    r->status[0] = u32(p->GetState());
    int const rc = p->MeasurementsReadGet(record);
    r->status[1] = u32(p->GetState());
    r->status[2] = u32(rc);
    if ((rc & 1) == 0) memcpy(r->measurements, record + 1, sizeof r->measurements);
    return 0;
  }
  static int SbsEnable(sICImmediateCall& k) {
    k.s.sbsEnable = k.a[0];
    return 0;
  }
  // The sensor checks its configuration, with its rail 0 on for the check
  // while the camera's rail is off.
  static int ValidateConfig(sICImmediateCall& k) {
    Put<u32>(k.a, 0, 0);
    if (k.sn == nullptr) return 0;
    u32 const rails = k.self->RailsOn(k.self->CameraRailOn() ? 0 : 1u << 0);
    Put<u32>(k.a, 0, u32(k.sn->ValidateConfig(k.self->currentConfig)));
    k.self->StrobeRailsOff(rails);
    return 0;
  }
  // Only a time-of-flight laser's power supply has a configuration to check.
  static int LaserConfigValidate(sICImmediateCall& k) {
    Put<u32>(k.a, 0, 0);
    return 0;
  }
  static int VisionRawResize(sICImmediateCall& k) {
    k.s.visionRawResize = k.a[0];
    return 0;
  }
  // The host may reach any device of the camera's bus but the companion at
  // 0x55 of a strobe that answers to 0xB6 or 0x1B6, until that strobe is
  // allowed on (its lock state 1).
  static int DevAccessAllowed(sICImmediateCall& k) {
    u32 const device = Get<u32>(k.a, 0);
    bool refused = false;
    if (device == 0x55 && k.st != nullptr) {
      u32 const id = (u32)k.st->IDGet();
      refused = (id == 0xB6 || id == 0x1B6) && k.st->LockStateGet() < 1;
    }
    Put<u8>(k.a, 4, refused ? 0 : 1);
    return 0;
  }
  static int PreviewScaler(sICImmediateCall& k) {
    k.s.previewScaler = k.a[0];
    return 0;
  }
  static int SensorInfoGet(sICImmediateCall& k) {
    if (Ptr<sCICSensorInfo>(k.a, 0) == nullptr) return k.Refuse("without a record");
    k.self->SensorInfoFill(Ptr<sCICSensorInfo>(k.a, 0));
    return 0;
  }
  static int ControlRoi(sICImmediateCall& k) {
    memcpy(&k.s.controlRoi, k.a, sizeof k.s.controlRoi);
    return 0;
  }
  static int UBProperties(sICImmediateCall& k) {
    u8 count = k.a[36];
    if (count > sICCmdState::kUBProperties) return k.Refuse("with more properties than the command holds");
    memcpy(k.s.ubProperties, k.a, count);
    memcpy(k.s.ubValues, k.a + 12, count * sizeof(u16));
    k.s.ubCount = count;
    return 0;
  }
  // No pool of capture records is kept on this object.
  static int RecordPoolGet(sICImmediateCall& k) {
    Put<u32>(k.a, 0, 0);
    return 0;
  }
  static int Vhdr(sICImmediateCall& k) {
    k.s.vhdr[0] = k.s.vhdr[1] = k.a[0];
    return 0;
  }
  static int LpdpFreqGet(sICImmediateCall& k) {
    // The entry holds 32 bits: a rate beyond them reads as all ones.
    u64 const hz = k.sn->LpdpFreqGet();
    PutAt<u32>(k.a, 8, hz > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(hz));
    return 0;
  }
  static int Standby(sICImmediateCall& k) {
    if (k.sn->IsUpdateAllowed()) k.self->HostStandbySet(k.a[0] != 0);
    return 0;
  }
  static int BootWait(sICImmediateCall& k) {
    // Answered when the sensor boot has finished.
    if (Get<u32>(k.a, 0) == 0 && k.sn != nullptr && k.self->sensorBootState == 1)
      k.self->DeferCurrent(&k.self->deferredBoot);
    return 0;
  }
};

namespace {
using K = sICImmediateCall;
enum : u8 { kAny = kICDeviceNone, kSensor = kICDeviceSensor, kFocus = kICDeviceFocus, kStrobe = kICDeviceStrobe };
}  // namespace

// The bytes each command reads from its argument area; a command whose
// device is absent does nothing and succeeds.
constexpr sICImmediateCmd CImageCaptureVano::immediateCmds[] = {
    {2, 16, kAny, &K::ConfigurationGet},
    {3, 8, kAny, &K::CurrentConfigurationGet},
    {11, 2, kFocus, &K::StepSizeSet},
    {12, 4, kFocus, &K::FocusLimitsSet},
    {13, 8, kAny, &K::FocusConfigGet},
    {19, 4, kAny, &K::RecordPoolGet},
    {26, 9, kAny, &K::HwInfoGet},
    {27, 8, kAny, &K::InfoGet},
    {28, 32, kAny, &K::DeviceNVMGet},
    {29, 24, kAny, &K::DeviceNVMPrint},
    {31, 33, kAny, &K::RawBus},
    {32, 33, kAny, &K::RawBus},
    {33, 4, kStrobe, &K::TorchSet},
    {34, 3, kStrobe, &K::IndicatorSet},
    {35, 0, kStrobe, &K::StrobeOff},
    {36, 0, kAny, &K::Flash},
    {37, 0, kAny, &K::NTCStatusGet},  // sends nothing: the answer byte is in the message
    {38, 1, kAny, &K::NTCEnable},
    {39, 4, kStrobe, &K::LEDTypeSet},
    {40, 24, kSensor, &K::CustomSettingsSet},
    {41, 8, kAny, &K::TemperatureGet},
    {46, 33, kAny, &K::StaticDefectTableGet},
    {47, 8, kSensor, &K::CurrentMipiFreqGet},
    {48, 16, kSensor, &K::MipiFreqGet},
    {49, 4, kSensor, &K::MipiFreqConfigSet},
    {50, 8, kSensor, &K::MipiFreqTotalGet},
    {51, 8, kSensor, &K::CurrentChargePumpFreqGet},
    {52, 16, kSensor, &K::ChargePumpFreqGet},
    {53, 8, kSensor, &K::ChargePumpFreqConfigSet},
    {54, 8, kAny, &K::ChargePumpFreqTotalGet},
    {55, 8, kSensor, &K::CurrentAgileFreqArrayGet},
    {56, 20, kAny, &K::AgileFreqArraySet},
    {57, 8, kAny, &K::AgileFreqArrayTotalGet},
    {59, 20, kAny, &K::Characterisation},
    {60, 12, kAny, &K::Characterisation},
    {61, 8, kAny, &K::Characterisation},
    {63, 24, kAny, &K::PerModuleLSCInfoGet},
    {64, 32, kAny, &K::PerModuleLSC},
    {65, 8, kSensor, &K::CurrentPixFreqGet},
    {66, 16, kSensor, &K::PixFreqGet},
    {67, 4, kSensor, &K::PixFreqConfigSet},
    {68, 16, kAny, &K::ErrorCount},
    {69, 4, kAny, &K::DeviceReset},
    {70, 0, kSensor, &K::BLCUpdate},
    {71, 0, kSensor, &K::BLCUpdate},
    {72, 1, kAny, &K::DynamicBlcEnable},
    {73, 2, kAny, &K::DynamicBlcMode},
    {74, 1, kAny, &K::SensorBlcRead},
    {76, 44, kAny, &K::SensorPublicKey},
    {77, 8, kAny, &K::FPDCGet},
    {78, 2, kStrobe, &K::TorchLevelSet},
    {79, 4, kStrobe, &K::ColorModeSet},
    {80, 0, kAny, &K::TorchCurrentsGet},  // sends nothing: the answer words are in the message
    {81, 2, kAny, &K::HighFpsAf},
    {82, 1, kAny, &K::HighFpsAfRestore},
    {83, 2, kAny, &K::ExposureRatioSet},
    {84, 4, kSensor, &K::BinningModeSet},
    {85, 16, kAny, &K::BinningModeSupportGet},
    {86, 1, kAny, &K::MetaNvmEnable},
    {87, 8, kAny, &K::MetaDataSizeGet},
    {91, 4, kAny, &K::BankOpMode},
    {94, 16, kAny, &K::FesCrop1x},
    {95, 8, kAny, &K::ZoomUpdate},
    {97, 20, kAny, &K::FsclRect},
    {98, 24, kAny, &K::ProcWindowSizeSet},
    // Stabiliser and position-sensing requests: the stabiliser's queries
    // (100, 104, 108, 109, 132) are accepted and not served yet; position
    // sensing is the focus actuator's own controller.
    {100, 0, kAny, &K::Nothing},
    {104, 0, kAny, &K::Nothing},
    {107, 0, kAny, &K::MiscOutputLevel},
    {108, 0, kAny, &K::Nothing},
    {109, 0, kAny, &K::Nothing},
    {110, 0, kFocus, &K::LensStatus},
    {111, 0, kFocus, &K::LensStatus},
    {112, 0, kAny, &K::ApsWord},
    {113, 0, kFocus, &K::LensStatus},
    {116, 4, kAny, &K::RecalibratedBeta},
    {121, 0, kAny, &K::Nothing},  // a focus test script: accepted, nothing to run it here
    {122, 8, kAny, &K::Strobe},
    {123, 8, kAny, &K::SecureBootSeqSet},
    {124, 2, kFocus, &K::PWMSet},
    {125, 0, kAny, &K::ApsByteSet},
    {126, 0, kAny, &K::ApsByteGet},
    {127, 0, kAny, &K::PositionCalibration},
    {128, 0, kAny, &K::EndStopCalibration},
    {129, 1, kFocus, &K::EndStopClamp},
    {130, 0, kFocus, &K::ActuatorWordGet},
    {131, 0, kFocus, &K::APSBias},
    {132, 0, kAny, &K::Nothing},
    {135, 56, kAny, &K::PDAFInfoGet},
    {136, 1, kFocus, &K::DACLimiting},
    {137, 1, kSensor, &K::Sideband},
    {138, 4, kAny, &K::Strobe},
    {139, 0, kAny, &K::Strobe},
    {140, 0, kAny, &K::Strobe},
    {141, 76, kAny, &K::Strobe},
    {142, 0, kAny, &K::Strobe},
    {143, 8, kAny, &K::Strobe},
    {144, 16, kAny, &K::Strobe},
    {145, 0, kAny, &K::Strobe},
    {146, 0, kAny, &K::Strobe},
    {147, 40, kAny, &K::Strobe},
    {148, 16, kAny, &K::Strobe},
    {149, 0, kAny, &K::Strobe},
    {150, 8, kAny, &K::Strobe},
    {151, 8, kAny, &K::Strobe},
    {154, 4, kAny, &K::CaptureNow},
    {155, 10, kAny, &K::CreateNewConfig},
    {160, 0, kAny, &K::SensorPower},
    {161, 0, kAny, &K::SensorPower},
    {162, 8, kAny, &K::FocusEnable},
    {165, 4, kFocus, &K::GravityZOverride},
    {168, 1, kAny, &K::ExtendedStroke},
    {169, 4, kFocus, &K::NativeFocusLimitsSet},
    {170, 24, kFocus, &K::NativeFocusLimitsGet},
    {172, 4, kAny, &K::Strobe},
    {173, 4, kAny, &K::Strobe},
    {174, 4, kAny, &K::Strobe},
    {175, 4, kAny, &K::Strobe},
    {176, 8, kAny, &K::Strobe},
    {177, 4, kAny, &K::Strobe},
    {179, 16, kAny, &K::Strobe},
    {180, 16, kAny, &K::Strobe},
    {181, 16, kAny, &K::Strobe},
    {182, 2, kAny, &K::BlackLevelSet},
    {184, 8, kAny, &K::HsOutputLevelSet},
    {185, 16, kAny, &K::PowerSupplyInfo},
    {186, 1, kAny, &K::SbsEnable},
    {187, 8, kAny, &K::Strobe},
    {188, 4, kAny, &K::ValidateConfig},
    {189, 4, kAny, &K::LaserConfigValidate},
    {190, 1, kAny, &K::VisionRawResize},
    {191, 4, kAny, &K::DevAccessAllowed},  // the device; the answer byte at 4 is in the message
    {192, CImageCaptureVano::kReplayRequestBytes, kAny, &K::Replay},
    {193, 32, kAny, &K::ReplayPixelFormat},
    {194, 1, kAny, &K::ReplaySifDma},
    {197, 1, kAny, &K::PreviewScaler},
    {199, 8, kAny, &K::SensorInfoGet},
    {200, 16, kAny, &K::ControlRoi},
    {201, 0, kAny, &K::Nothing},  // no SIFR buffers on this capture class
    {202, 37, kAny, &K::UBProperties},
    {203, 16, kAny, &K::Tof},
    {204, 20, kAny, &K::Tof},
    {205, 40, kAny, &K::Tof},
    {206, 8, kAny, &K::Tof},
    {207, 5, kAny, &K::Tof},
    {209, 20, kAny, &K::Tof},
    {210, 1, kAny, &K::Vhdr},
    {211, 16, kSensor, &K::LpdpFreqGet},
    {212, 1, kSensor, &K::Standby},
    {213, 4, kAny, &K::BootWait},
};

sICImmediateCmd const* CImageCaptureVano::ImmediateCmdGet(unsigned long id) {
  static_assert(CmdTableInOrder(immediateCmds), "capture commands out of id order");
  return CmdTableFind(immediateCmds, id);
}

int CImageCaptureVano::CmdImmediateMore(unsigned long id, unsigned long size, void* args) {
  sICImmediateCall k{this, id, args, (u8*)args + kCICArgs, cmdState, sensor, cmdState.strobe, focus};
  sICImmediateCmd const* row = ImmediateCmdGet(id);
  if (row == nullptr) return k.Refuse("not supported");
  if (row->argBytes != 0 && size < kCICArgs + row->argBytes) return k.Refuse("too short");
  bool const absent = (row->device == kICDeviceSensor && k.sn == nullptr) ||
                      (row->device == kICDeviceFocus && k.focus == nullptr) ||
                      (row->device == kICDeviceStrobe && k.st == nullptr);
  return absent ? 0 : row->handler(k);
}

int CImageCaptureVano::DeviceNVMGetCmd(u8* a) {
  u32 device = Get<u32>(a, 0);
  u8* buffer = Ptr<u8>(a, 8);
  u64 offset = Get<u64>(a, 16), length = Get<u64>(a, 24);
  u64 got = 0;
  if (device == 0) {
    if (sensor == nullptr) {
      LUMO_ERR("%s: There is no sensor", name);
    } else {
      u32 nvm = sensor->NVMDataSizeGet();
      if (offset >= nvm) {
        LUMO_ERR("%s: Offset(%zu) is out of range, which is bigger than nvmDataSize(%u)\n", name, (size_t)offset,
                 (unsigned)nvm);
      } else if (buffer != nullptr) {
        // Never more than the module memory holds from the offset on.
        u64 left = nvm - offset;
        got = sensor->NVMDataGet(u32(offset), buffer, u32(length < left ? length : left), false);
      }
    }
  } else {
    static char const* const kAbsent[] = {
        "%s: There is no nonvolatile storage device",
        "%s: There is no nonvolatile storage serial number device",
        "%s: There is no nonvolatile storage color calibration device",
        "%s: There is no nonvolatile storage lens shading calibration device",
        "%s: There is no nonvolatile storage DPC device",
        "%s: There is no nonvolatile storage Display ALS Calibration device",
    };
    if (device >= 4 && device <= 9)
      LUMO_ERR(kAbsent[device - 4], name);
    else
      LUMO_ERR("%s: There is no device", name);
  }
  Put<u64>(a, 24, got);
  return 0;
}

// Raw transfers on the channel's bus: the counts come from the caller and
// are held to the fields that carry the bytes.
int CImageCaptureVano::RawBusCmd(bool write, u8* a) {
  u64 regCount = Get<u64>(a, kRawRegCount), dataCount = Get<u64>(a, kRawDataCount);
  if (regCount > kRawRegBytes || dataCount > kRawDataBytes) {
    LUMO_ERR("%s: bus %s of %llu register and %llu data bytes refused (at most %u and %u)", name,
             write ? "write" : "read", (unsigned long long)regCount, (unsigned long long)dataCount,
             (unsigned)kRawRegBytes, (unsigned)kRawDataBytes);
    Put<u32>(a, kRawResult, 1);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  CSMBusController* bus = cmdState.bus;
  if (bus == nullptr) {
    Put<u32>(a, kRawResult, 1);
    return 0;
  }
  u16 address = a[0];
  int rc = write ? bus->Write(address, a + kRawRegOff, regCount, a + kRawDataOff, dataCount, kRawTimeout)
                 : bus->Read(address, a + kRawRegOff, regCount, a + kRawDataOff, dataCount, kRawTimeout);
  Put<u32>(a, kRawResult, rc != 0 ? 1 : 0);
  return 0;
}

int CImageCaptureVano::CharacterisationCmd(unsigned long id, u8* a) {
  if (id == 61) {
    // The entry of the configuration's sensor mode: its binning mode here.
    u32 iso = 0;
    if (sensor != nullptr) {
      int mode = sensor->ConfigBinningModeGet(Get<u32>(a, 0));
      if (mode >= 0 && u32(mode) < sICCmdState::kCharacterisationEntries) iso = cmdState.characterisation[mode].iso[0];
    }
    Put<u32>(a, 4, iso);
    return 0;
  }
  u8 index = a[0];
  if (index >= sICCmdState::kCharacterisationEntries) {
    LUMO_ERR("%s: characterisation entry %u refused (%u entries)", name, (unsigned)index,
             (unsigned)sICCmdState::kCharacterisationEntries);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  sICCharacterisation& e = cmdState.characterisation[index];
  if (id == 59) {
    memcpy(e.noiseModel, a + 4, sizeof e.noiseModel);
  } else {
    e.iso[0] = Get<u32>(a, 4);
    e.iso[1] = Get<u32>(a, 8);
  }
  return 0;
}

int CImageCaptureVano::ErrorCountCmd(u8* a) {
  u32 source = Get<u32>(a, 0);
  u32 n = 0;
  switch (source) {
    case 0:
      // No receiver driver reports to this object.
      if (DbgLevelGet() >= 20) CLogger::Print("src = 0 when MIPI is not available, return errorCount = 0!!!\n");
      break;
    // The bus controller's error count: its error and jam interrupts.
    case 1: n = cmdState.bus != nullptr ? cmdState.bus->ErrorCountGet() : 0; break;
    case 2: n = sifErrorCount; break;
    case 3: n = motionPktErrorCount; break;
    case 4: n = lpdpErrorCount; break;
    case 5: n = missedArmCount; break;
    case 6: n = projErrorCount; break;
    case 7: n = u32(framesDropped) & 0x7FFFFFFF; break;
    case 8:
      if (cmdState.strobe != nullptr)
        n = cmdState.strobe->ErrorCountGet();
      else
        CLogger::Print("src = 0 when Strobe is not available, return errorCount = 0!!!\n");
      break;
    default: break;
  }
  PutAt<u32>(a, 8, n);
  return 0;
}

namespace {
// LED types of the projectors: 4 and 5 structured light, 12 a time-of-flight
// laser.
bool StructuredLight(u32 type) { return type == 4 || type == 5; }
bool Projector(u32 type) { return StructuredLight(type) || type == 12; }
}  // namespace

// The LED and projector requests. Without a strobe they do nothing (the
// projector's requests answer as the host expects of an absent device); a
// flash LED takes the LED requests and ignores the projector's; a
// structured-light projector's modes, sequence, script, force off and
// temperatures go through the channel's projector control; the projector
// requests served by no part of this object are refused.
int CImageCaptureVano::StrobeCmd(unsigned long id, u8* a) {
  CStrobeDriver* st = cmdState.strobe;
  auto refuse = [&]() {
    LUMO_ERR("%s: capture command %lu not supported for this strobe", name, id);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  };
  if (id == 147) return ProjectorRequestCmd(a);
  // A projector script needs a structured-light projector to play it.
  if (id == 122 && (projector == nullptr || !projector->IsProjector())) {
    LUMO_ERR("%s: projector script refused: no structured-light projector on this channel", name);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  if (st == nullptr) {
    if (id == 145) LUMO_ERR("%s: Cannot get projector temperature. Exist?\n", name);
    if (id == 150 || id == 151) {
      Put<u32>(a, 4, 1);
      CLogger::Print("%s: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device", name);
    }
    return 0;
  }
  u32 type = st->GetLEDType();
  bool projector = Projector(type), structured = StructuredLight(type);
  switch (id) {
    case 138:
      // The host's value times 1000 as milliseconds: 64 bits hold any
      // value the host sends, in milliseconds and in the driver's ticks.
      if (projector) st->SetWDTInterval(u64(Get<u32>(a, 0)) * 1000u);
      return 0;
    case 145: {
      if (!projector) {
        LUMO_ERR("%s: Cannot get projector temperature. Exist?\n", name);
        return 0;
      }
      // The module's NTC (standby, idle, active) and the driver's die (the
      // same three), measured now; a laser's with its supplies on.
      float* out = Ptr<float>(a, 0);
      if (out == nullptr) return refuse();
      sProjectorTemperature t = {};
      float sensor;
      if (structured && streaming == 0) {
        // Idle, the chip is woken for the read (driver query 2, no print),
        // and the module sensor measured now and waited for (query 8, whole
        // degrees): the pipelined read would give the conversion the last
        // call started, however long ago.
        st->SpecialFn(2, 0xFFFFFFFFull, 0, 0);
        st->ProjectorTemperatureReadGet(&t);
        sensor = float(st->SpecialFn(8, 5, 0, 0));
      } else {
        // Streaming, the module sensor's pipelined read: the conversion
        // the last request started, and the next one started.
        t.readSensor = 1;
        u32 const rails = type == 12 ? StrobeRailsOn(type) : 0;
        st->ProjectorTemperatureReadGet(&t);
        StrobeRailsOff(rails);
        sensor = t.sensorTemp;
      }
      float const v[7] = {t.ntcStandby, t.ntcIdle, t.ntcActive, t.dieStandby, t.dieIdle, t.dieActive, sensor};
      memcpy(out, v, sizeof v);
      return 0;
    }
    case 139:
      if (!structured) break;
      // Dark from the next frame, and the driver refuses to arm until the
      // host allows it on again.
      if (this->projector != nullptr) this->projector->ProjectorPowerOff();
      st->LockDown();
      return 0;
    case 122: {
      // A projector script in host memory: its address, then its length.
      int const rc = this->projector->CmdProjectorScriptSet(Get<u32>(a, 0), Get<u32>(a, 4));
      if (rc != 0) CmdStatusSet(a - kCICArgs, kCICStatusFailed);
      return rc;
    }
    case 146: {
      // The projector's description: its class and version, the two sets
      // of five channel currents (in uA), the minimum exposure and the
      // module's build letter.
      if (!structured) break;
      u8 spec[84] = {};
      if (st->GetProjectorSpec(spec) != 0) return refuse();
      auto word = [&spec](u32 at) {
        u32 v;
        memcpy(&v, spec + at, 4);
        return v;
      };
      u16 half[3];
      memcpy(&half[0], spec + 0, 2);
      memcpy(&half[1], spec + 2, 2);
      memcpy(&half[2], spec + 80, 2);
      if (u16* p = Ptr<u16>(a, 0)) *p = half[0];
      if (u16* p = Ptr<u16>(a, 8)) *p = half[1];
      for (u32 k = 0; k < 2; ++k)
        if (u32* p = Ptr<u32>(a, 16 + 8 * k))
          for (u32 i = 0; i < 5; ++i) p[i] = word(4 + 20 * k + 4 * i) * 1000u;
      if (u32* p = Ptr<u32>(a, 32)) *p = word(44);
      if (u16* p = Ptr<u16>(a, 40)) *p = half[2];
      return 0;
    }
    case 149: {
      // The projector's usage counters; a strobe without the projector's
      // bookkeeping answers zeros.
      sProjectorUsage* u = Ptr<sProjectorUsage>(a, 0);
      if (u == nullptr) return refuse();
      memset(u, 0, sizeof *u);
      if (projector && this->projector != nullptr) this->projector->UsageGet(u->counters, u->shortCounters);
      return 0;
    }
    case 140: {
      if (type == 12) {
        CLogger::Print("allow on projector.\n");
        st->AllowOn();
        return 0;
      }
      if (!structured) return 0;
      u8 spec[84] = {};
      int const rc = st->GetProjectorSpec(spec);
      u16 version;
      memcpy(&version, spec + 2, 2);
      if (rc != 0 || version < 0x102) {
        CLogger::Print("Cannot allow on projector. %04x  %02x %04d\n", unsigned(version), unsigned(spec[0]),
                       int(spec[1]));
        return 0;
      }
      CLogger::Print("allow on projector. %04x  %02x %04d\n", unsigned(version), unsigned(spec[0]), int(spec[1]));
      st->AllowOn();
      return 0;
    }
    case 141: {
      if (Get<u32>(a, 72) >= 64) return 0;
      if (!structured) break;
      ProjectorMode m;
      memcpy(&m, a, sizeof m);
      if (this->projector != nullptr) this->projector->ProjectorLUTUpdate(&m, m.word[2], Get<u32>(a, 72));
      return 0;
    }
    case 142: {
      if (!structured) return 0;
      u16 const* modes = Ptr<u16>(a, 0);
      u16 const* counts = Ptr<u16>(a, 8);
      if (modes == nullptr || counts == nullptr || this->projector == nullptr) return refuse();
      return this->projector->ProjectorSequenceSet(modes, counts, CICProjectorControl::kSlots) == 0 ? 0 : refuse();
    }
    case 143:
      if (structured) {
        u32 const* currents = Ptr<u32>(a, 0);
        // The record of five channel words (the flood's is the third).
        if (currents != nullptr) st->SetCalCurrents(currents);
      }
      return 0;
    case 144:
      if (structured && Get<u32>(a, 0) == 0 && Get<u32>(a, 4) != 0 && Ptr<char>(a, 8) != nullptr)
        st->SetMelissSN(Ptr<char>(a, 8));
      return 0;
    case 148:
      if (structured) st->SetTarloParams(Ptr<void>(a, 8));
      return 0;
    case 150: Put<u32>(a, 4, st->ChangeOTPPage(Get<u32>(a, 0))); return 0;
    case 151: Put<u32>(a, 4, st->EnableTestMode(a[0] != 0)); return 0;
    case 172:
      if (!projector) st->LEDIndividualFlashlightControl(Get<u32>(a, 0), true);
      return 0;
    case 173:
      if (!projector) st->LEDPreFlashCurrentLimitSet(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 174:
      if (!projector) st->LEDMainFlashCurrentLimitSet(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 175:
      if (!projector) st->LEDTorchCurrentLimitSet(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 176:
      if (!projector) st->LEDTotalStrobeOverrideSet(Get<u32>(a, 0), Get<u32>(a, 4));
      return 0;
    case 177:
      if (!projector) st->LEDFlashlightCurrentLimitSet(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 179: st->LEDColorParamsConfig(Get<u16>(a, 0), Get<u16>(a, 2), Get<u16>(a, 4), Ptr<void>(a, 8)); return 0;
    case 180: st->LEDLumaParamsConfig(Get<u16>(a, 0), Get<u16>(a, 2), Ptr<void>(a, 8)); return 0;
    case 181: st->SetLEDPerModuleCalibData(Ptr<u8>(a, 0), (unsigned long)Get<u64>(a, 8)); return 0;
    case 187: {
      // The driver checks its chip: with the camera's rail off, the strobe's
      // rails 0 and 3 are on for the check, whatever its type.
      u32 const rails = RailsOn(CameraRailOn() ? 0 : (1u << 0 | 1u << 3));
      Put<u32>(a, 4, u32(st->ValidateConfig()));
      StrobeRailsOff(rails);
      return 0;
    }
    default: break;
  }
  // A flash LED has nothing to do for the projector-only requests.
  if (!projector && id != 141 && id != 146 && id != 149) return 0;
  return refuse();
}

bool CImageCaptureVano::CameraRailOn() {
  CPowerSupply* p = CPowerSupply::instance;
  return p != nullptr && p->IsPowerOn((u64)FirstChannel(), kCameraRail);
}

u32 CImageCaptureVano::StrobeRailsOn(u32 ledType) {
  CPowerSupply* p = CPowerSupply::instance;
  if (p == nullptr) return 0;
  u32 want = 0;
  if (ledType == 12 && !CameraRailOn())
    want = 1u << 0 | 1u << 3;
  else if (StructuredLight(ledType) && !p->IsPowerOn((u64)FirstChannel(), 3))
    want = 1u << 3;
  return RailsOn(want);
}

u32 CImageCaptureVano::RailsOn(u32 want) {
  CPowerSupply* p = CPowerSupply::instance;
  if (p == nullptr) return 0;
  u64 const ch = (u64)FirstChannel();
  u32 on = 0;
  for (u32 r = 0; r < 4; ++r)
    if ((want >> r & 1) != 0 && !p->IsPowerOn(ch, r) && p->TurnOnPower(ch, r) != 0) on |= 1u << r;
  if (on != 0) p->WaitHWReady();
  return on;
}

void CImageCaptureVano::StrobeRailsOff(u32 rails) {
  if (CPowerSupply::instance == nullptr) return;
  for (u32 r = 0; r < 4; ++r)
    if ((rails >> r & 1) != 0) CPowerSupply::instance->TurnOffPower((u64)FirstChannel(), r);
}

int CImageCaptureVano::ProjectorRequestCmd(u8* a) {
  CStrobeDriver* st = cmdState.strobe;
  u32 const rails = st != nullptr ? StrobeRailsOn(st->GetLEDType()) : 0;
  int const rc = ProjectorRequestServe(a);
  StrobeRailsOff(rails);
  return rc;
}

int CImageCaptureVano::ProjectorRequestServe(u8* a) {
  i32* r1 = Ptr<i32>(a, 8);
  i32* r2 = Ptr<i32>(a, 16);
  if (r1 != nullptr) *r1 = -1;
  if (r2 != nullptr) *r2 = -1;
  CStrobeDriver* st = cmdState.strobe;
  u32 kind = Get<u32>(a, 0), sub = Get<u32>(a, 4);
  // The requests a strobe answers, by LED type (0 any type); the others
  // leave their results at -1.
  struct Served {
    u8 type, kind, sub;
  };
  static Served const kServed[] = {{12, 5, 7}, {12, 4, 9}, {12, 4, 6}, {4, 0, 8}, {4, 0, 1},
                                   {4, 1, 5},  {4, 1, 0},  {4, 3, 4},  {0, 2, 2}};
  bool served = false;
  if (st != nullptr) {
    u32 type = st->GetLEDType();
    if (type == 5) type = 4;
    for (auto const& k : kServed)
      served = served || ((k.type == 0 || k.type == type) && k.kind == kind && k.sub == sub);
    if (!served) return 0;
  }
  if (st != nullptr && st->GetLEDType() == 12 && (kind == 5 || kind == 4)) {
    if (kind == 5) {
      // The laser supply's reading, as the power supply answers it.
      i32 v = -1;
      CPowerSupply* p = CPowerSupply::instance;
      if (p == nullptr || p->ProjectorQuery(&v) == 0) {
        LUMO_ERR("%s: power supply projector query failed", name);
        return 0;
      }
      if (r1 != nullptr) *r1 = v;
      return 0;
    }
    if (sub == 9) {
      // The tamper trace measured now: its resistance (ohms) low, the
      // module's safety state high.
      u64 const v = st->SpecialFnWide(4, 0, 0, 0);
      if (r1 != nullptr) *r1 = i32(u32(v));
      if (r2 != nullptr) *r2 = i32(v >> 32);
      return 0;
    }
    // The four fault bytes as one word, the first byte highest.
    ProjectorError e;
    if (st->GetProjectorErrors(&e) != 0) {
      CLogger::Print("Error: Morvat projector request failed.\n");
      return 0;
    }
    if (r1 != nullptr) *r1 = i32(u32(e.faults[0]) << 24 | u32(e.faults[1]) << 16 | u32(e.faults[2]) << 8 | e.faults[3]);
    return 0;
  }
  // The driver's pulse count (its query 3, 3), and its latched error
  // bytes (query 3, 2 while streaming, else 3, 1, which reads the chip's
  // status first) as a high and a low word.
  if (st != nullptr && kind == 0 && (sub == 8 || sub == 1)) {
    if (sub == 8) {
      if (r1 != nullptr) *r1 = i32(st->SpecialFn(3, 3, 0, 0));
      return 0;
    }
    u64 const v = st->SpecialFnWide(3, streaming != 0 ? 2 : 1, 0, 0);
    if (r1 != nullptr) *r1 = i32(v >> 32);
    if (r2 != nullptr) *r2 = i32(u32(v));
    return 0;
  }
  // The module's capacitance (driver query 9, 3, measured now) with the
  // monitor's status: the one last read at power-up or switch-off (1/5),
  // or read now (1/0).
  if (st != nullptr && kind == 1 && (sub == 5 || sub == 0)) {
    if (r1 != nullptr) *r1 = i32(st->SpecialFn(9, 3, 0, 0));
    u32 const monitorStatus = sub == 0 ? st->GetProjectorStatus(1, false)
                              : projector != nullptr ? projector->MonitorStatusGet()
                                                     : 0xFFFFFFFFu;
    if (r2 != nullptr) *r2 = i32(monitorStatus);
    CLogger::Print("%s: projector monitor status 0x%x\n", name, unsigned(monitorStatus));
    return 0;
  }
  // The module temperature sensor's status (driver query 8, 4).
  if (st != nullptr && kind == 2 && sub == 2) {
    if (r1 != nullptr) *r1 = i32(st->SpecialFn(8, 4, 0, 0));
    return 0;
  }
  if (st != nullptr && kind == 3 && sub == 4 && projector != nullptr) {
    // The safety query: the state, the off count and the record, which gets
    // the words that fit the results' room (the fourth argument, bytes from
    // the first result on; the host's command holds 12).
    u64 const room = Get<u64>(a, 32);
    u32 const words = room > 8 ? u32((room - 8) / 4 < 7 ? (room - 8) / 4 : 7) : 0;
    projector->SafetyQuery(reinterpret_cast<u32*>(r1), reinterpret_cast<u32*>(r2), Ptr<u32>(a, 24), words);
    return 0;
  }
  if (st != nullptr) {
    // The projector requests are served by the projector's own commands.
    LUMO_ERR("%s: projector request %u/%u not supported", name, (unsigned)Get<u32>(a, 0), (unsigned)Get<u32>(a, 4));
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  if (Get<u32>(a, 0) == 1 && Get<u32>(a, 4) == 5) {
    if (r1 != nullptr) *r1 = 0;
    if (r2 != nullptr) *r2 = i32(cmdState.projectorStatus);
  }
  return 0;
}

int CImageCaptureVano::CaptureNowCmd(u8* a) {
  sICCmdState& s = cmdState;
  if (s.fullResCaptures == 0 && s.captureActive)
    LUMO_ERR("%s: Quadra full res capture now cmd not supported during bracketing capture\n", name);
  if (Get<u32>(a, 0) != 0) return 0;
  if (s.quadFullResMode == 0 || (streamingMode != OTF && streamingMode != DMAOTF)) {
    s.fullResCaptures++;
    s.captureActive = 1;
  } else {
    LUMO_ERR("%s: Full res still capture not supported in OTF mode\n", name);
  }
  return 0;
}

// The NV-storage devices' record: this object reaches no NV-storage device,
// so every entry is zero. The command carries no channel: its record pointer
// is at offset 8 of the message, its status after the 16 argument bytes.
int CImageCaptureVano::NVStorageInfoCmd(void* args) {
  u8* m = (u8*)args;
  sCICNVStorageInfo* r = Ptr<sCICNVStorageInfo>(m, 8);
  if (r == nullptr) {
    LUMO_ERR("%s: NV-storage query without a record", name);
    u32 failed = kCICStatusFailed;
    memcpy(m + kCICArgStatusNoChannel, &failed, sizeof failed);
    return -1;
  }
  memset(r, 0, sizeof *r);
  return 0;
}

// The module's shading table into the caller's buffer, its validity into the
// caller's byte and the grid's column and row positions, spread evenly over
// 1 % .. 99 % of the image, into the caller's two float arrays.
int CImageCaptureVano::PerModuleLSCCmd(u8* a) {
  CImageSensor* sn = sensor;
  if (sn == nullptr) {
    LUMO_ERR("%s: There is no sensor", name);
    return 0;
  }
  u32 nx = 0, ny = 0, bytes = 0;
  sn->PerModuleLSCInfoGet(&nx, &ny, &bytes);
  u8* table = Ptr<u8>(a, 8);
  u32 valid = sn->PerModuleLSCGet((u16*)table, table != nullptr ? bytes : 0);
  PutAt<u8>(a, 0, u8(valid != 0));
  float* columns = Ptr<float>(a, 16);
  float* rows = Ptr<float>(a, 24);
  auto spread = [](float* out, u32 n) {
    if (out == nullptr) return;
    for (u32 i = 0; i < n; i++) out[i] = n > 1 ? 0.01f + float(i) * 0.98f / float(n - 1) : 0.01f;
  };
  spread(columns, nx);
  spread(rows, ny);
  return 0;
}

// The sensor's public key: read (args 8 = 1) into the caller's buffer of the
// caller's length, which becomes the key's length; or handed to the sensor.
// A read powers a sensor with loaded module memory for the read only.
int CImageCaptureVano::SensorPublicKeyCmd(u8* a) {
  CImageSensor* sn = sensor;
  if (sn == nullptr) return 0;
  u8* key = Ptr<u8>(a, 16);
  u32* length = Ptr<u32>(a, 24);
  if (length == nullptr || (key == nullptr && *length != 0)) {
    LUMO_ERR("%s: sensor public key without its buffer", name);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  if (a[8] == 0) {
    if (sn->PublicKeySet(key, *length) != 0) {
      LUMO_ERR("%s: sensor public key refused by the sensor", name);
      CmdStatusSet(a - kCICArgs, kCICStatusFailed);
      return -1;
    }
    return 0;
  }
  bool powerUp = !SensorPowered() && sn->NVMDataSizeGet() != 0;
  if (powerUp) SensorPowerStateSet(true);
  int n = sn->PublicKeyGet(key, *length);
  if (powerUp) SensorPowerStateSet(false);
  *length = n > 0 ? u32(n) : 0;
  return 0;
}

// A custom sensor mode: the current mode with the asked output window
// (width, height at args 2 and 4, start at args 6 and 8) and binning
// (args 0, both directions). A sensor that cannot build it refuses.
int CImageCaptureVano::CreateNewConfigCmd(u8* a) {
  CImageSensor* sn = sensor;
  if (sn == nullptr) return 0;
  sCImageSensorConfig const* current = CurrentSensorConfig();
  sCImageSensorConfig c = {};
  if (current != nullptr) c = *current;
  c.binW = c.binH = a[0];
  c.width = Get<u16>(a, 2);
  c.height = Get<u16>(a, 4);
  c.xOffset = Get<u16>(a, 6);
  c.yOffset = Get<u16>(a, 8);
  if (sn->CreateNewConfig(&c) == 0xFFFFFFFFu) {
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  }
  return 0;
}
