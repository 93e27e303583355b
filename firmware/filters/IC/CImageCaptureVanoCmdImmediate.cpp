// The capture commands handled at once on the capture task: queries of the
// sensor, focus actuator and strobe, module-memory reads, raw bus transfers,
// black-level and binning requests, zoom windows and the plain settings.
// A command whose device is absent does nothing and succeeds; a command whose
// handler this object lacks is refused.
#include <string.h>

#include <board/board.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CStrobeDriver.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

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

// The bytes each command reads from its argument area.
struct sArgNeed {
  u8 id, bytes;
};
sArgNeed const kArgNeeds[] = {
    {2, 16},  {3, 8},   {11, 2},   {12, 4},   {13, 8},  {26, 9},   {27, 8},   {28, 32}, {29, 24},  {31, 33}, {32, 33},
    {33, 4},  {34, 3},  {37, 1},   {38, 1},   {39, 4},  {40, 24},  {41, 8},   {46, 33}, {48, 16},  {49, 4},  {52, 16},
    {53, 8},  {59, 20}, {60, 12},  {61, 8},   {63, 24}, {66, 16},  {67, 4},   {68, 16}, {69, 4},   {72, 1},  {73, 2},
    {74, 1},  {77, 8},  {78, 2},   {80, 4},   {81, 2},  {82, 1},   {83, 2},   {84, 4},  {85, 16},  {86, 1},  {87, 8},
    {91, 4},  {94, 16}, {95, 8},   {97, 20},  {98, 24}, {135, 56}, {136, 1},  {137, 1}, {147, 40}, {150, 8}, {151, 8},
    {162, 8}, {165, 4}, {169, 4},  {170, 24}, {182, 2}, {184, 8},  {185, 16}, {186, 1}, {188, 4},  {190, 1}, {191, 8},
    {197, 1}, {199, 8}, {200, 16}, {202, 37}, {210, 1}, {211, 16}, {212, 1},  {213, 4}, {19, 4},   {51, 8},  {65, 8},
    {56, 20}, {79, 4},  {154, 4},  {189, 4},  {47, 8},   {50, 8},  {54, 8},   {55, 8},  {57, 8},
    {64, 32}, {76, 44}, {116, 4},  {124, 2},  {129, 1},  {155, 10}, {194, 1}, {123, 8},
    {138, 4}, {141, 76}, {143, 8}, {144, 16}, {148, 16}, {172, 4}, {173, 4}, {174, 4}, {175, 4}, {176, 8}, {177, 4},
    {179, 16}, {180, 16}, {181, 16}, {187, 8},
};

u32 ArgNeed(unsigned long id) {
  for (auto const& n : kArgNeeds)
    if (n.id == id) return n.bytes;
  return 0;
}

template <class T>
T Get(u8 const* a, u32 off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}
template <class T>
void Put(u8* a, u32 off, T v) {
  memcpy(a + off, &v, sizeof v);
}
// A pointer the caller put at an offset.
template <class T>
T* Ptr(u8 const* a, u32 off) {
  return (T*)uintptr_t(Get<u64>(a, off));
}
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

int CImageCaptureVano::CmdImmediateMore(unsigned long id, unsigned long size, void* args) {
  u8* a = (u8*)args + kCICArgs;
  auto refuse = [&](char const* why) {
    LUMO_ERR("%s: capture command %lu %s", name, id, why);
    CmdStatusSet(args, kCICStatusFailed);
    return -1;
  };
  u32 need = ArgNeed(id);
  if (need != 0 && size < kCICArgs + need) return refuse("too short");
  sICCmdState& s = cmdState;
  CImageSensor* sn = sensor;
  CStrobeDriver* st = s.strobe;
  switch (id) {
    case 2: {
      sCICConfigurationGet* r = Ptr<sCICConfigurationGet>(a, 8);
      if (r == nullptr) return refuse("without a record");
      return ConfigurationFill(Get<u32>(a, 0), Get<i32>(a, 4), r) != 0 ? refuse("for a missing configuration") : 0;
    }
    case 3:
      if (Ptr<u32>(a, 0) == nullptr) return refuse("without a result word");
      PutAt<u32>(a, 0, currentConfig);
      return 0;
    case 11:
      if (focus != nullptr) focus->StepSizeSet(Get<u16>(a, 0));
      return 0;
    case 12:
      if (focus != nullptr) focus->FocusLimitsSet(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 13:
      if (Ptr<sCICFocusConfig>(a, 0) == nullptr) return refuse("without a record");
      FocusConfigFill(Ptr<sCICFocusConfig>(a, 0));
      return 0;
    case 26:
      if (Ptr<sCICHwInfo>(a, 0) == nullptr) return refuse("without a record");
      HwInfoFill(Ptr<sCICHwInfo>(a, 0), Get<u8>(a, 8) != 0);
      return 0;
    case 27:
      if (Ptr<sCICInfo>(a, 0) == nullptr) return refuse("without a record");
      InfoFill(Ptr<sCICInfo>(a, 0));
      return 0;
    case 28: return DeviceNVMGetCmd(a);
    case 29: {
      u32 device = Get<u32>(a, 0);
      u64 offset = Get<u64>(a, 8), length = Get<u64>(a, 16);
      if (device != 0) {
        LUMO_ERR("%s: There is no device", name);
        return 0;
      }
      if (sn == nullptr) {
        LUMO_ERR("%s: There is no sensor", name);
        return 0;
      }
      u32 nvm = sn->NVMDataSizeGet();
      if (offset >= nvm) {
        LUMO_ERR("%s: Offset(%zu) is out of range, which is bigger than nvmDataSize(%u)\n", name, (size_t)offset,
                 (unsigned)nvm);
        return 0;
      }
      u64 left = nvm - offset;
      sn->NVMDataGet(u32(offset), nullptr, u32(length < left ? length : left), true);
      return 0;
    }
    case 31:
    case 32: return RawBusCmd(id == 32, a);
    case 33:
      if (st == nullptr) return 0;
      if (!st->TorchOnGet()) s.torchOnTime = IspTimeCodeGet();
      st->LEDTorchControl(Get<u32>(a, 0) != 0);
      return 0;
    case 34:
      if (st != nullptr) st->LEDIndicatorContrl(a[0] != 0 || a[1] != 0 || a[2] != 0);
      return 0;
    case 35:
      if (st == nullptr) return 0;
      if (st->TorchOnGet()) s.torchOffTime = IspTimeCodeGet();
      st->PowerOff();
      return 0;
    case 36: return DoFlashCmd(a);
    case 37: a[0] = st != nullptr ? u8(st->StrobeNTCStatusGet()) : 0; return 0;
    case 38: s.ntcEnable = a[0]; return 0;
    case 39:
      if (st != nullptr) st->SetLEDType(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 40: {
      u16 count = Get<u16>(a, 0);
      if (sn == nullptr) return 0;
      if (count > CImageSensor::kCustomSettings) return refuse("with more settings than the sensor holds");
      return sn->CustomSettingsSet(count, Ptr<u16>(a, 8), Ptr<u8>(a, 16)) != 0 ? refuse("refused by the sensor") : 0;
    }
    case 41: PutAt<u16>(a, 0, sn != nullptr ? u16(sn->SensorTemperatureGet()) : u16(0xFFFF)); return 0;
    case 46: {
      u32* info = Ptr<u32>(a, 8);
      u32 count = Get<u32>(a, 16);
      if (sn == nullptr) {
        if (info != nullptr) info[0] = info[1] = info[2] = 0;
        return 0;
      }
      sn->StaticDefectTableGet(Get<u32>(a, 0), info, &count, Ptr<void>(a, 24));
      if (a[32] && count != 0 && Ptr<u32>(a, 24) != nullptr) UpdateDPCForSIFBinning(Ptr<u32>(a, 24), nullptr, &count);
      Put<u32>(a, 16, count);
      return 0;
    }
    case 48:
      if (sn != nullptr) PutAt<u32>(a, 8, sn->MipiFreqGet(u16(Get<u32>(a, 0))));
      return 0;
    case 49:
      if (sn != nullptr) Put<u32>(a, 4, sn->MipiFreqConfigSet(u16(Get<u32>(a, 0))) != 0 ? 1 : 0);
      return 0;
    case 51:
      if (sn != nullptr) PutAt<u32>(a, 0, sn->ChargePumpFreqGet());
      return 0;
    case 65:
      if (sn != nullptr) PutAt<u32>(a, 0, sn->PixFreqGet());
      return 0;
    // The sensor's link, charge-pump and agile settings in use and the sizes
    // of its tables, each into the caller's word.
    case 47:
      if (sn != nullptr) PutAt<u32>(a, 0, sn->CurrentMipiFreqGet());
      return 0;
    case 50:
      if (sn != nullptr) PutAt<u32>(a, 0, sn->MipiFreqTotalGet());
      return 0;
    case 54: PutAt<u32>(a, 0, sn != nullptr ? sn->ChargePumpFreqTotalGet() : 0); return 0;
    case 55:
      if (sn != nullptr) PutAt<u32>(a, 0, sn->CurrentAgileFreqArrayGet());
      return 0;
    case 57:
      CLogger::Print("%s:  CIC_CMD_SENSOR_AGILE_CURRENT_FREQUENCY_ARRAY_TOTAL_GET  LINE:%d\n", name, __LINE__);
      if (sn != nullptr) PutAt<u32>(a, 0, sn->AgileFreqArrayTotalGet());
      return 0;
    case 64: return PerModuleLSCCmd(a);
    case 76: return SensorPublicKeyCmd(a);
    case 52:
      if (sn != nullptr) PutAt<u32>(a, 8, sn->ChargePumpFreqGet(u16(Get<u32>(a, 0))));
      return 0;
    case 53:
      if (sn != nullptr) Put<u32>(a, 4, sn->ChargePumpFreqConfigSet(u16(Get<u32>(a, 0))) != 0 ? 1 : 0);
      return 0;
    case 56: {
      // No time-of-flight controller here: the sensor's agile array.
      u32 const* array = Ptr<u32>(a, 8);
      u32 count = Get<u32>(a, 4);
      bool failed = sn == nullptr || (count != 0 && array == nullptr) || count > 0xFFFF ||
                    sn->CurrAgileFreqArraySet(u16(Get<u32>(a, 0)), array, u16(count)) != 0;
      Put<u32>(a, 16, failed ? 1 : 0);
      return 0;
    }
    case 59:
    case 60:
    case 61: return CharacterisationCmd(id, a);
    case 63: {
      if (sn == nullptr) {
        LUMO_ERR("%s: There is no sensor", name);
        return 0;
      }
      u32 nx = 0, ny = 0, ch = 0;
      sn->PerModuleLSCInfoGet(&nx, &ny, &ch);
      PutAt<u8>(a, 0, u8(nx));
      PutAt<u8>(a, 8, u8(ny));
      PutAt<u16>(a, 16, u16(ch));
      return 0;
    }
    case 66:
      if (sn != nullptr) PutAt<u32>(a, 8, sn->PixFreqGet());
      return 0;
    case 67:
      if (sn != nullptr) sn->PixFreqConfigSet(u16(Get<u32>(a, 0)));
      return 0;
    case 68: return ErrorCountCmd(a);
    case 69:
      switch (Get<u32>(a, 0)) {
        case 0:
          if (sn != nullptr) sn->Reset();
          break;
        case 1: FocusDriverReset(); break;
        case 2:
          if (st != nullptr) st->Reset();
          break;
        default: break;
      }
      return 0;
    case 70:
      if (sn != nullptr) sn->BLCUpdateSuspend();
      return 0;
    case 71:
      if (sn != nullptr) sn->BLCUpdateResume();
      return 0;
    case 72:
      s.dynamicBlcEnable = a[0];
      BlackLevelHistoryClear();
      if (sn != nullptr) sn->BlackLevelClampEnable(a[0] == 0);
      return 0;
    case 73:
      s.dynamicBlcMode = a[0];
      blc.historyLength = a[1] < 1                                 ? 1u
                          : a[1] > u32(sBlackLevelState::kEntries) ? u32(sBlackLevelState::kEntries)
                                                                   : u32(a[1]);
      return 0;
    case 74:
      s.sensorBlcRead = a[0];
      BlackLevelHistoryClear();
      return 0;
    case 77: {
      sCIspCmdChSensorFPDCGet* r = Ptr<sCIspCmdChSensorFPDCGet>(a, 0);
      if (r == nullptr) return refuse("without a record");
      if (sn == nullptr) memset(r, 0, sizeof *r);
      if (sn == nullptr || sn->FPDCGet(r) != 0) LUMO_ERR("%s: There is no sensor", name);
      return 0;
    }
    case 78:
      if (st != nullptr) st->LEDTorchControl(Get<u16>(a, 0) != 0);
      return 0;
    case 79:
      if (st != nullptr) st->SetColorMode(a[0], Get<u16>(a, 2));
      return 0;
    case 80: {
      u32 first = 0, second = 0;
      if (st != nullptr) st->LEDTorchCurrentsGet(&first, &second);
      Put<u16>(a, 0, u16(first));
      Put<u16>(a, 2, u16(second));
      return 0;
    }
    case 81: s.highFpsAf = u8(Get<u16>(a, 0)); return 0;
    case 82: s.highFpsAfRestore = a[0]; return 0;
    case 83:
      if (s.lastAe != nullptr) {
        sAEMetaData& r = s.scratch;
        r = *s.lastAe;
        r.Set<u8>(kAEUpdateFlagA, 0);
        r.Set<u8>(kAEUpdateFlagB, 0);
        r.Set<u32>(kAEFlags, 30);
        r.Set<u16>(kAEExposureRatio, Get<u16>(a, 0));
        AEUpdateSplitAndEnque(&r, false);
      }
      return 0;
    case 84:
      if (sn != nullptr) sn->SetBinningMode(Get<u32>(a, 0));
      return 0;
    case 85: {
      u32 modes = 0;
      if (sn != nullptr) sn->BinningModeSupportGet(&modes);
      PutAt<u32>(a, 8, modes);
      return 0;
    }
    case 86:
      if (a[0] == 0) {
        s.metaNvmEnable = 0;
        s.metaNvmSize = 0;
      } else if (MainState() == MainIdle) {
        s.metaNvmEnable = sn != nullptr;
        s.metaNvmSize = sn != nullptr ? sn->NVMDataSizeGet() : 0;
      }
      return 0;
    case 87:
      if (Ptr<u64>(a, 0) == nullptr) return refuse("without a result word");
      PutAt<u64>(a, 0, MetaDataSize());
      return 0;
    case 91: s.bankOpMode = Get<u32>(a, 0); return 0;
    case 94: memcpy(&s.fesCrop1x, a, sizeof s.fesCrop1x); return 0;
    case 95:
      if (Ptr<sZoomParam>(a, 0) == nullptr) return refuse("without a zoom record");
      return ProcessZoomUpdate(Ptr<sZoomParam>(a, 0));
    case 97:
      memcpy(&s.fsclRect, a, sizeof s.fsclRect);
      s.fsclWidth = Get<u16>(a, 16);
      s.fsclHeight = Get<u16>(a, 18);
      s.zoomMerged.outputWindow = s.fsclRect;
      s.zoomMerged.outputSize[0] = s.fsclWidth;
      s.zoomMerged.outputSize[1] = s.fsclHeight;
      return 0;
    case 98: return CmdProcWindowSizeSet(Get<u32>(a, 0), Ptr<sCICRect>(a, 8), Ptr<u32>(a, 16));
    // Stabiliser and position-sensing requests: this object has no
    // stabiliser; position sensing is the focus actuator's own controller.
    case 100:
    case 104:
    case 108:
    case 109:
    case 132: return 0;
    case 107:
      // Kept for the power supply's miscellaneous output, which this object
      // does not reach.
      s.miscOutputLevel = Get<u32>(a, 0);
      s.miscOutputSet = 1;
      return 0;
    case 110:
    case 111:
    case 113:
      if (focus == nullptr) return 0;
      return refuse("not supported: no lens status is kept");
    case 112:
      if (FocusNativeMode() == 1) s.apsWord = Get<u32>(a, 0);
      return 0;
    case 116:
      if (FocusNativeMode() == 1) focus->SetRecalibratedBetaValues(float(Get<i16>(a, 0)), float(Get<i16>(a, 2)));
      return 0;
    case 127:
      if (FocusNativeMode() != 1) return 0;
      return refuse("not supported: no position-sensing calibration here");
    case 121: return 0;  // a focus test script: accepted, nothing to run it here
    case 123: {
      // A secure-boot sequence for the sensor, in host memory.
      u32 location = Get<u32>(a, 0), bytes = Get<u32>(a, 4);
      if (location == 0 || bytes == 0 || sn == nullptr || !board_in_shared_window(location, bytes)) {
        LUMO_ERR("%s ERROR: ch %lu, script parameters invalid %x %u\n", "CmdSensorSecureBootSeqSet",
                 (unsigned long)FirstChannel(), (unsigned)bytes, (unsigned)location);
        CmdStatusSet(args, kCICStatusFailed);
        return -2;
      }
      return sn->SecureBootSeqSet((void const*)uintptr_t(location), bytes) != 0 ? refuse("refused by the sensor") : 0;
    }
    case 124:
      // Two signed duty values, the first in the low byte.
      if (focus != nullptr) focus->SetPWM(u32(a[0]) | u32(a[1]) << 8);
      return 0;
    case 129:
      if (focus != nullptr) focus->setEndStopClampFlag(a[0] != 0);
      return 0;
    case 155: return CreateNewConfigCmd(a);
    case 194: s.replaySifDma = a[0]; return 0;
    case 125:
      if (FocusNativeMode() == 1) s.apsByte = a[0];
      return 0;
    case 126: Put<u8>(a, 0, s.apsByte); return 0;
    case 128:
      if (sn == nullptr || focus == nullptr) return 0;
      return refuse("not supported: no end-stop calibration here");
    case 130:
      if (focus != nullptr) Put<u32>(a, 0, focus->ActuatorWordGet());
      return 0;
    case 131:
      if (focus != nullptr) focus->SetAPSBias(Get<u32>(a, 0));
      return 0;
    case 135: {
      memset(a + 8, 0, 48);
      if (sn == nullptr) return 0;
      sPDAFInfo info = {};
      sn->PDAFInfoGet(&info);
      memcpy(a + 8, &info, sizeof info < 48 ? sizeof info : 48);
      return 0;
    }
    case 136:
      if (focus != nullptr) focus->FocusDACLimitingEnable(a[0]);
      return 0;
    case 137:
      if (sn != nullptr && a[0] == 0) sn->SidebandDisable();
      return 0;
    case 138:
    case 139:
    case 140:
    case 141:
    case 142:
    case 143:
    case 144:
    case 145:
    case 146:
    case 147:
    case 148:
    case 149:
    case 150:
    case 151:
    case 172:
    case 173:
    case 174:
    case 175:
    case 176:
    case 177:
    case 179:
    case 180:
    case 181:
    case 187: return StrobeCmd(id, a);
    case 154: return CaptureNowCmd(a);
    case 160:
    case 161:
      // The object's own power operation: the sensor-powered mark, and the
      // rails where the capture class has them.
      SensorPowerStateSet(id == 161);
      return 0;
    case 162: Put<u32>(a, 4, focus == nullptr || focus->FocusEnable(a[0] != 0) != 0 ? 1 : 0); return 0;
    case 165:
      if (focus != nullptr) {
        i16 value = Get<i16>(a, 2);
        focus->FocusGravityZOverride(a[0] != 0, value);
        focus->UpdateZGravity(float(value), focusPendingMove == 0);
      }
      return 0;
    case 169:
      if (focus != nullptr) focus->NativeFocusLimitsSet(Get<u16>(a, 0), Get<u16>(a, 2));
      return 0;
    case 170:
      if (focus != nullptr) focus->NativeFocusLimitsGet(Ptr<u16>(a, 0), Ptr<u16>(a, 8), Ptr<u16>(a, 16));
      return 0;
    case 182: {
      u16 level = Get<u16>(a, 0);
      sCImageSensorConfig const* cfg = CurrentSensorConfig();
      u32 bits = cfg == nullptr ? 16 : cfg->pixelFormat == 1 ? 10 : cfg->pixelFormat == 2 ? 12 : 14;
      s.blackLevel = level;
      s.blackLevel16 = u16(u32(level) << (16 - bits));
      return 0;
    }
    case 184: Put<u32>(a, 4, sn == nullptr || sn->SensorHsOutputLevelSet(Get<u16>(a, 0)) != 0 ? 1 : 0); return 0;
    case 185: LUMO_ERR("%s: Cannot get power supply info. Exist?\n", name); return 0;
    case 186: s.sbsEnable = a[0]; return 0;
    case 188:
      Put<u32>(a, 0, 0);
      if (sn != nullptr) Put<u32>(a, 0, u32(sn->ValidateConfig(currentConfig)));
      return 0;
    case 189:
      // Only a time-of-flight laser's power supply has a configuration to check.
      Put<u32>(a, 0, 0);
      return 0;
    case 190: s.visionRawResize = a[0]; return 0;
    case 191: Put<u8>(a, 4, 1); return 0;
    case 197: s.previewScaler = a[0]; return 0;
    case 199:
      if (Ptr<sCICSensorInfo>(a, 0) == nullptr) return refuse("without a record");
      SensorInfoFill(Ptr<sCICSensorInfo>(a, 0));
      return 0;
    case 200: memcpy(&s.controlRoi, a, sizeof s.controlRoi); return 0;
    case 202: {
      u8 count = a[36];
      if (count > sICCmdState::kUBProperties) return refuse("with more properties than the command holds");
      memcpy(s.ubProperties, a, count);
      memcpy(s.ubValues, a + 12, count * sizeof(u16));
      s.ubCount = count;
      return 0;
    }
    case 19:
      // No pool of capture records is kept on this object.
      Put<u32>(a, 0, 0);
      return 0;
    case 168:  // no stabiliser
    case 201:  // no SIFR buffers on this capture class
    case 203:
    case 204:
    case 205:
    case 206:
    case 207:
    case 209:  // no time-of-flight controller
      return 0;
    case 210: s.vhdr[0] = s.vhdr[1] = a[0]; return 0;
    case 211:
      // The entry holds 32 bits: a rate beyond them reads as all ones.
      if (sn != nullptr) {
        u64 const hz = sn->LpdpFreqGet();
        PutAt<u32>(a, 8, hz > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(hz));
      }
      return 0;
    case 212:
      if (sn != nullptr && sn->IsUpdateAllowed()) sn->Standby(a[0] != 0);
      return 0;
    case 213:
      // Answered when the sensor boot has finished.
      if (Get<u32>(a, 0) == 0 && sn != nullptr && sensorBootState == 1) DeferCurrent(&deferredBoot);
      return 0;
    default: return refuse("not supported");
  }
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
// flash LED takes the LED requests and ignores the projector's; the
// projectors' own requests are served by the projector's commands, which
// this object lacks, and are refused.
int CImageCaptureVano::StrobeCmd(unsigned long id, u8* a) {
  CStrobeDriver* st = cmdState.strobe;
  auto refuse = [&]() {
    LUMO_ERR("%s: capture command %lu not supported for this strobe", name, id);
    CmdStatusSet(a - kCICArgs, kCICStatusFailed);
    return -1;
  };
  if (id == 147) return ProjectorRequestCmd(a);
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
      if (projector) st->SetWDTInterval(Get<u32>(a, 0) * 1000u);
      return 0;
    case 145:
      if (!projector) {
        LUMO_ERR("%s: Cannot get projector temperature. Exist?\n", name);
        return 0;
      }
      break;
    case 139:
    case 142:
    case 146:
    case 149: break;
    case 140:
      if (type == 12) {
        CLogger::Print("allow on projector.\n");
        st->AllowOn();
        return 0;
      }
      if (!structured) return 0;
      break;
    case 141:
      if (Get<u32>(a, 72) >= 64) return 0;
      break;
    case 143:
      if (structured) {
        u32 const* currents = Ptr<u32>(a, 0);
        if (currents != nullptr) st->SetCalCurrents(currents[0], currents[1]);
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
    case 187: Put<u32>(a, 4, u32(st->ValidateConfig())); return 0;
    default: break;
  }
  // A flash LED has nothing to do for the projector-only requests.
  if (!projector && id != 141 && id != 146 && id != 149) return 0;
  return refuse();
}

int CImageCaptureVano::ProjectorRequestCmd(u8* a) {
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
