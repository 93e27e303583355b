// Channel commands of the base layer that reach the camera's devices: the
// sensor (group 0x05), the torch, flash and status light (group 0x06), the
// direct I2C access, module memory and the host's calibration keys (group
// 0x01), the display-link receiver's tuning, non-volatile storage (group
// 0x0f), the back pair's distortion queries, the platform information query
// and the register file load. Each
// handler reads only what the command holds: host sizes and counts are held
// to the command's length.
#include <string.h>

#include "board/board.h"
#include "common/CmdTable.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "bases/sCIspTofRecords.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/DHP/CDepthHistProc.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/LTM/CLTMVodo.h"
#include "lumo/rtxc/CEnvironment.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/STROBE/CStrobeColorModel.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"

namespace {

constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kI2CTimeout = 0x7FFFFFFF;
constexpr u32 kI2CMaxBytes = 4;        // the command's sub-address and data words
constexpr u32 kI2CBuses = 4;           // the bus is the channel
constexpr u32 kCustomSettings = 64;    // u16 registers from +14 up to the values at +142
constexpr u32 kPublicKeyBytes = 128;   // the key buffer from +20 up to the value at +148
constexpr u32 kTuningValues = 128;     // receiver tuning bytes of a configuration key, widened
constexpr u32 kLscGridFloats = 19;     // a float grid of the grid query: +16..+91, +92..+167
constexpr u32 kFocusTorchProperty = 0x749;
constexpr u32 kNVStorageDevices = 6;
// The ISP's two register banks: 0x20000 bytes each, 0x100000 apart.
constexpr u64 kIspRegisterBase = 0x212000000ull;
constexpr u64 kIspBankStride = 0x100000ull, kIspBankBytes = 0x20000ull;

char const* Suffix(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }

struct sDevCmd {
  CDSControllerBase* c;
  sDSCChannelInfo* r;
  CICBase* ic;
  u32 length;
  u32 ch;      // the channel word (one channel by now)
  u8* b;       // the command buffer's bytes
  u32* extra;  // the answer's extraStatus

  u16 Id() const { return CIspCmdRead16(b, CISP_CMD_ID_OFFSET); }
  u8 U8(u32 at) const { return b[at]; }
  u16 U16(u32 at) const { return CIspCmdRead16(b, at); }
  u32 U32(u32 at) const { return CIspCmdRead32(b, at); }
  u64 U64(u32 at) const {
    u64 v;
    memcpy(&v, b + at, sizeof v);
    return v;
  }
  void Put16(u32 at, u16 v) { CIspCmdWrite16(b, at, v); }
  void Put32(u32 at, u32 v) { CIspCmdWrite32(b, at, v); }
  // The bytes of the command from `at` on.
  u32 Room(u32 at) const { return length > at ? length - at : 0; }
  char const* Me() const { return c->Name(); }
  // A host size or count beyond what the command carries: refused.
  u32 Refuse(char const* what, u32 asked, u32 most) const {
    LUMO_ERROR(10, "[%s] %#04x: %s %u refused (at most %u)\n", Me(), (unsigned)Id(), what, (unsigned)asked,
               (unsigned)most);
    return kFailed;
  }
};

typedef u32 (*tHandler)(sDevCmd& x);

u32 Result(int rc) { return (u32)rc; }

// Capture answers a refused or failed request with its failure status 1 (a
// bank above 3, overlapping sequences, an unknown built-in number, a sensor
// that does not take the load), which as a handler's result would read as
// not valid now: any failure of such a callee answers -1, so the host sees
// the command failed.
u32 Failed(int rc) { return rc != 0 ? kFailed : 0; }

// Module memory into the command's buffer at `at`, the count into the word
// before it. The host's size is held to the buffer the command has.
u32 NVMRead(sDevCmd& x, u32 device, u32 size, u32 at) {
  u32 const room = x.Room(at);
  if (size > room) size = room;
  u64 count = 0;
  u32 result = Result(x.ic->DeviceNVMGet(x.ch, device, x.b + at, 0, size, &count));
  x.Put32(at - 4, (u32)(count < size ? count : size));
  return result;
}

}  // namespace

struct CDSControllerBaseDeviceCmds {
  // ---- group 0x05: the image sensor ----

  static u32 SensorFrameRateSet(sDevCmd& x) {
    if (!CDSControllerBase::ChannelCmdHasConfiguration(x.r, x.extra)) return 0;
    u16 rate = x.U16(12);
    u32 result;
    if (rate == 0) {
      // The sensor's frame length is the mode's times its rate over this one.
      LUMO_ERROR(10, "[%s] CH = 0x%x   Sensor Frame rate 0 refused\n", x.Me(), x.ch);
      result = kFailed;
    } else {
      int rc = x.ic->ManualFrameRateSet(x.ch, rate, 2, true);
      if (rc == 0) rc = x.c->AERequestedFrameRateSet(x.r, rate);
      result = Result(rc);
    }
    x.c->Print("[%s] CH = 0x%x   Sensor Frame rate Set [%u] %s\n", x.Me(), x.ch, (unsigned)rate, Suffix(result));
    return result;
  }
  static u32 SensorNVMGet(sDevCmd& x) { return NVMRead(x, 0, x.U32(12), 20); }
  static u32 SensorNVMReload(sDevCmd& x) { return Result(x.ic->DeviceNVMReload(x.ch, 0, x.U32(12), x.U32(16))); }
  static u32 SensorTestPatternConfig(sDevCmd& x) {
    u16 pattern = x.U16(12);
    u32 result = Result(x.ic->TestPatternConfig(x.ch, pattern, x.U16(14), true));
    x.c->Print("[%s] CH = 0x%x   Sensor Test Pattern Config [%d] %s\n", x.Me(), x.ch, (int)pattern, Suffix(result));
    return result;
  }
  static u32 SensorWarmStartupConfig(sDevCmd& x) { return Result(x.ic->WarmStartupSet(x.ch, x.U16(12) != 0, true)); }
  static u32 SensorCustomSettingConfig(sDevCmd& x) {
    u32 count = x.U16(12);
    // Registers from +14, values from +142: both must be in the command.
    u32 most = x.Room(142) < kCustomSettings ? x.Room(142) : kCustomSettings;
    if (count > most) return x.Refuse("setting count", count, most);
    u16 registers[kCustomSettings];
    memcpy(registers, x.b + 14, count * sizeof(u16));
    return Result(x.ic->SensorCustomSettingsSet(x.ch, (u16)count, registers, x.b + 142));
  }
  static u32 SensorTemperatureGet(sDevCmd& x) {
    i16 t[4] = {0, 0, 0, 0};
    u32 result = Result(x.ic->SensorTemperatureGet(x.ch, t));
    x.Put32(12, (u32)(i32)t[0]);
    x.c->Print("[%s] CH = 0x%x   Sensor Temperature Get [%d] %s\n", x.Me(), x.ch, (int)t[0], Suffix(result));
    return result;
  }
  static u32 SensorPerModuleLscInfoGet(sDevCmd& x) {
    u8 nx = 0, ny = 0;
    u16 bytes = 0;
    u32 result = Result(x.ic->SensorPerModuleLSCInfoGet(x.ch, &nx, &ny, &bytes));
    x.b[12] = nx;
    x.b[13] = ny;
    x.Put16(14, bytes);
    return result;
  }
  // The module's shading grid. The capture writes the grid's table and
  // positions through the pointers it gets; each is given only where the
  // command has room for what the sensor's grid holds.
  static u32 SensorPerModuleLscGet(sDevCmd& x) {
    bool const grid = x.Id() == CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET;
    u8 nx = 0, ny = 0;
    u16 bytes = 0;
    x.ic->SensorPerModuleLSCInfoGet(x.ch, &nx, &ny, &bytes);
    u32 const tableAt = grid ? 152 : 13;
    u8 valid = 0, table = 0;
    u8* tableOut = bytes <= 1 ? &table : nullptr;
    bool const grids = grid && nx <= kLscGridFloats && ny <= kLscGridFloats;
    float columns[kLscGridFloats], rows[kLscGridFloats];
    u32 result = Result(
        x.ic->SensorPerModuleLSCGet(x.ch, &valid, tableOut, grids ? columns : nullptr, grids ? rows : nullptr));
    x.b[12] = valid;
    x.b[tableAt] = table;
    if (grids) {
      memcpy(x.b + 16, columns, nx * sizeof(float));
      memcpy(x.b + 92, rows, ny * sizeof(float));
    }
    return result;
  }
  static u32 SensorBlcUpdateSuspend(sDevCmd& x) { return Result(x.ic->SensorBLCUpdateSuspend(x.ch)); }
  static u32 SensorBlcUpdateResume(sDevCmd& x) { return Result(x.ic->SensorBLCUpdateResume(x.ch)); }
  static u32 SensorInstall(sDevCmd& x) { return Result(x.ic->SensorInstall(x.ch, x.U32(12))); }
  static u32 SensorHdrRatioSet(sDevCmd& x) { return Result(x.ic->SensorHdrRatioSet(x.ch, x.U16(12))); }
  static u32 SensorBinningModeSet(sDevCmd& x) {
    u16 mode = x.U16(12);
    u32 type = mode >= 4 && mode <= 6 ? 1 : mode >= 7 && mode <= 9 ? 4 : 2;
    return Result(x.ic->SensorBinningModeSet(x.ch, type));
  }
  static u32 SensorSidebandEnableSet(sDevCmd& x) { return Result(x.ic->SensorEnableSideband(x.ch, x.U8(12))); }
  static u32 SensorLensCalibrationDataSet(sDevCmd& x) {
    if (CLensService::instance != nullptr) CLensService::instance->SetLensCalibrationInfo(x.ch, x.b);
    return 0;
  }
  static u32 SensorLensCalibrationDataGet(sDevCmd& x) {
    if (CLensService::instance != nullptr) CLensService::instance->GetLensCalibrationInfo(x.ch, x.b);
    return 0;
  }
  static u32 SensorConfigurationCreate(sDevCmd& x) {
    return Result(x.ic->CreateNewConfig(x.ch, x.U8(12), x.U16(14), x.U16(16), x.U16(18), x.U16(20)));
  }
  static u32 DynamicBlcEnable(sDevCmd& x) { return Result(x.ic->DynamicBLCEnable(x.ch, x.U8(12) != 0)); }
  static u32 DynamicBlcConfig(sDevCmd& x) { return Result(x.ic->DynamicBLCConfig(x.ch, x.U8(12) != 0, x.U8(13))); }
  static u32 SensorBlcReadEnable(sDevCmd& x) { return Result(x.ic->SensorBLCReadEnable(x.ch, x.U8(12) != 0)); }
  static u32 SensorPowerOn(sDevCmd& x) { return Result(x.ic->SensorPowerOnCmd(x.ch)); }
  static u32 SensorPowerOff(sDevCmd& x) { return Result(x.ic->SensorPowerOffCmd(x.ch)); }
  static u32 SensorStaticDpcInfoGet(sDevCmd& x) {
    u32 count = 0;
    u32 result = Result(x.ic->SensorDefectTableGet(x.ch, x.U32(12), nullptr, &count, nullptr, false));
    x.Put32(16, count);
    return result;
  }
  // The defect entries (one u32 each) from +16: the table's count first, and
  // the table only when the command holds it.
  static u32 SensorStaticDpcGet(sDevCmd& x) {
    u32 count = 0;
    u32 result = Result(x.ic->SensorDefectTableGet(x.ch, x.U32(12), nullptr, &count, nullptr, false));
    if (result != 0 || count == 0) return result;
    if (count > x.Room(16) / 4) return x.Refuse("defect count", count, x.Room(16) / 4);
    return Result(x.ic->SensorDefectTableGet(x.ch, x.U32(12), nullptr, &count, x.b + 16, false));
  }
  static u32 SensorHsOutputLevelSet(sDevCmd& x) {
    u32 refused = 0;
    int rc = x.ic->SensorHsOutputLevelSet(x.ch, x.U16(12), &refused);
    return rc != 0 ? Result(rc) : refused;
  }
  static u32 LpdpHsReceiverTuningSet(sDevCmd& x) {
    u32 count = x.U32(12);
    if (count > x.Room(16) / 4) return x.Refuse("tuning value count", count, x.Room(16) / 4);
    CSystemConfigurator* conf = x.c->Configurator();
    CLPDPVuno* lpdp = conf != nullptr ? conf->LPDPInstanceGet() : nullptr;
    if (lpdp == nullptr) return kFailed;
    u32 values[kTuningValues];
    if (count > kTuningValues) return x.Refuse("tuning value count", count, kTuningValues);
    memcpy(values, x.b + 16, count * 4);
    return Result(lpdp->ReceiverTuningSet(values, count));
  }
  // The key exchange; the key buffer is +20..+147, and its length word is
  // the sensor's to change.
  static u32 SensorPublicKey(sDevCmd& x) {
    u32 op = x.U32(12);
    if (op > 4) return 0;
    u32 length = x.U32(16);
    if (op != 2 && length > kPublicKeyBytes) return x.Refuse("key length", length, kPublicKeyBytes);
    u8* key = x.b + 20;
    u64 value = op >= 2 ? x.U64(148) : 0;
    int rc;
    switch (op) {
      case 0: {
        u8 block[8] = {};
        rc = x.ic->SensorPublicKey(x.ch, 0, true, key, &length, block, sizeof block);
        x.Put32(16, length);
        x.Put32(188, (u32)block[0] << 24 | (u32)block[1] << 16 | (u32)block[2] << 8 | block[3]);
        x.Put32(192, (u32)block[4] << 24 | (u32)block[5] << 16 | (u32)block[6] << 8 | block[7]);
        break;
      }
      case 2: {
        u32 none = 0;
        rc = x.ic->SensorPublicKey(x.ch, value, false, nullptr, &none, nullptr, 0);
        break;
      }
      case 4: {
        u8 block[32];
        memcpy(block, x.b + 156, 16);
        memcpy(block + 16, x.b + 172, 16);
        rc = x.ic->SensorPublicKey(x.ch, value, false, key, &length, block, sizeof block);
        x.Put32(16, length);
        break;
      }
      default:  // 1 and 3
        rc = x.ic->SensorPublicKey(x.ch, value, false, key, &length, nullptr, 0);
        x.Put32(16, length);
        break;
    }
    return Result(rc);
  }
  static u32 SensorFpdcGet(sDevCmd& x) {
    u32 result = Result(x.ic->SensorFPDCGet(x.ch, x.b + 12));
    x.c->Print("[%s] CISP_CMD_CH_SENSOR_FPDC_GET CH = 0x%x rev %u valid %u %s\n", x.Me(), x.ch, x.U32(12), x.U32(16),
               Suffix(result));
    return result;
  }
  static u32 SensorStreamStandby(sDevCmd& x) {
    u8 standby = x.U8(12);
    u32 result = Result(x.ic->SensorStreamingStandby(x.ch, standby));
    x.c->Print("[%s] CISP_CMD_CH_SENSOR_STREAM_PAUSE CH = 0x%x enabled %u, %s\n", x.Me(), x.ch, (unsigned)standby,
               Suffix(result));
    return result;
  }

  // ---- group 0x01: direct I2C, module memory, calibration keys ----

  // The bus controller of the channel's bus, or null after the error.
  static CSMBusController* I2CBus(sDevCmd& x, u32 subLength, u32 dataLength) {
    u32 bus = CIspChWordChannel(x.ch);
    if (bus >= kI2CBuses) {
      LUMO_ERROR(10, "invalid I2C: [0, %d]", (int)(kI2CBuses - 1));
      return nullptr;
    }
    if (subLength > kI2CMaxBytes || dataLength > kI2CMaxBytes) {
      x.Refuse(subLength > kI2CMaxBytes ? "I2C sub-address length" : "I2C data length",
               subLength > kI2CMaxBytes ? subLength : dataLength, kI2CMaxBytes);
      return nullptr;
    }
    CSystemConfigurator* conf = x.c->Configurator();
    CSMBusController* smb = conf != nullptr ? conf->SMBInstanceGet(bus) : nullptr;
    if (smb == nullptr) LUMO_ERROR(10, "SMB controller %zu does not exisit!", (size_t)bus);
    return smb;
  }
  // A value's low `length` bytes, most significant first.
  static void BigEndianBytes(u32 value, u32 length, u8* out) {
    for (u32 i = 0; i < length; ++i) out[i] = (u8)(value >> (8 * (length - 1 - i)));
  }
  static u32 I2CRead(sDevCmd& x) {
    u16 address = x.U16(12);
    u32 sub = x.U32(16), subLength = x.U32(20), dataLength = x.U32(28);
    x.c->Print("[%s] CH = 0x%x I2C read addr %#x subAddr %#x subAddrLen %u dataLen %u\n", x.Me(), x.ch,
               (unsigned)address, sub, subLength, dataLength);
    CSMBusController* smb = I2CBus(x, subLength, dataLength);
    if (smb == nullptr) return kFailed;
    u8 subBytes[kI2CMaxBytes], data[kI2CMaxBytes] = {0, 0, 0, 0};
    BigEndianBytes(sub, subLength, subBytes);
    // A bus failure (a device that does not answer) fails the command; the
    // reply word is left as it was.
    if (smb->Read(address, subBytes, subLength, data, dataLength, kI2CTimeout) != 0) return kFailed;
    x.Put32(24, (u32)data[0] << 24 | (u32)data[1] << 16 | (u32)data[2] << 8 | data[3]);
    return 0;
  }
  static u32 I2CWrite(sDevCmd& x) {
    u16 address = x.U16(12);
    u32 sub = x.U32(16), subLength = x.U32(20), value = x.U32(24), dataLength = x.U32(28);
    x.c->Print("[%s] CH = 0x%x I2C write addr %#x subAddr %#x subAddrLen %u data %#x dataLen %u\n", x.Me(), x.ch,
               (unsigned)address, sub, subLength, value, dataLength);
    u8 allowed = 0;
    if (x.ic == nullptr || x.ic->DevAccessAllowed(x.ch, address, &allowed) != 0 || allowed == 0) {
      LUMO_ERROR(10, "I2C access to (%lu %02x) don't allowed", (unsigned long)CIspChWordChannel(x.ch), (unsigned)address);
      return kFailed;
    }
    CSMBusController* smb = I2CBus(x, subLength, dataLength);
    if (smb == nullptr) return kFailed;
    u8 subBytes[kI2CMaxBytes], data[kI2CMaxBytes];
    BigEndianBytes(sub, subLength, subBytes);
    BigEndianBytes(value, dataLength, data);
    return smb->Write(address, subBytes, subLength, data, dataLength, kI2CTimeout) != 0 ? kFailed : 0;
  }
  static u32 DeviceNVMGet(sDevCmd& x) {
    u32 device = x.U32(12);
    if (device != 0 && device != 4 && device != 10 && device != 11) {
      LUMO_ERROR(10, "[%s] CMD = %#04x: UNKNOWN COMMAND\n", x.Me(), (unsigned)x.Id());
      return kFailed;
    }
    return NVMRead(x, device, x.U32(16), 24);
  }
  // Calls the lens controller's position-sensing recalibration with the
  // channel's rails 0 and 2 on for it.
  static u32 ApsReCal(sDevCmd& x, u8 const* data, u32 size) {
    CLensController* lens = x.c->LensControllerObject();
    if (lens == nullptr) {
      LUMO_ERROR(10, "[%s] CH = 0x%x: no lens controller\n", x.Me(), x.ch);
      return kFailed;
    }
    CSystemConfigurator* conf = x.c->Configurator();
    CPowerSupply* power = conf != nullptr ? conf->PowerSupplyGet() : nullptr;
    u64 const channel = CIspChWordChannel(x.ch);
    bool on0 = false, on2 = false;
    if (power != nullptr) {
      on0 = !power->IsPowerOn(channel, 0) && power->TurnOnPower(channel, 0) == 0;
      on2 = !power->IsPowerOn(channel, 2) && power->TurnOnPower(channel, 2) == 0;
    }
    u32 result = Result(lens->ApsReCalSet(channel, data, size));
    if (on2) power->TurnOffPower(channel, 2);
    if (on0) power->TurnOffPower(channel, 0);
    return result;
  }
  static u32 CameraApsRecalSet(sDevCmd& x) {
    u32 size = x.U32(12);
    if (size > x.Room(16)) return x.Refuse("data size", size, x.Room(16));
    return ApsReCal(x, x.b + 16, size);
  }
  static u32 CameraAlignmentCalSet(sDevCmd& x) {
    u32 size = x.U32(12);
    if (size > x.Room(16)) return x.Refuse("data size", size, x.Room(16));
    return Result(x.ic->CameraAlignmentCalSet(x.ch, x.b + 16, size));
  }
  static u32 OisExtendedStrokeSet(sDevCmd& x) { return Result(x.ic->CameraOisVideoExtendedStroke(x.ch, x.U8(12))); }
  static u32 SysCfgKeySet(sDevCmd& x) {
    u16 type = x.U16(14);
    u32 size = x.U32(16);
    x.c->Print("Data Type %x, ch %d, size %d\n", (unsigned)type, (int)CIspChWordChannel(x.ch), (int)size);
    // Every key's data is in the command.
    if (size > x.Room(20)) return x.Refuse("key size", size, x.Room(20));
    u8 const* data = x.b + 20;
    switch (type) {
      case 0: {
        // The check byte at +35 closes the 16-byte record: the sum of the
        // bytes before it, negated.
        if (size < 16) return x.Refuse("projector key size", size, 16);
        u8 sum = 0;
        for (u32 i = 0; i < 15; ++i) sum = (u8)(sum + data[i]);
        if (x.U8(35) != (u8)(0u - sum) || x.U16(20) != 0x200) {
          LUMO_ERROR(10, "SysCfgKey corrupted. %x %x %x\n", (unsigned)x.U8(35), (unsigned)(u8)(0u - sum),
                   (unsigned)x.U16(20));
          return kFailed;
        }
        u32 record[5] = {0, 0, 0, 0, 0};
        record[2] = x.U16(22);
        u32 result = Result(x.ic->ProjectorCalCurrentSet(x.ch, record));
        x.c->Print("[%s] CH = 0x%x   SysCfg Meliss Calibrated Current[2] %u %s\n", x.Me(), x.ch, record[2],
                   Suffix(result));
        return result;
      }
      case 1: return Result(x.ic->CameraAlignmentCalSet(x.ch, data, size));
      case 2: return ApsReCal(x, data, size);
      case 3: {
        CSystemConfigurator* conf = x.c->Configurator();
        CLPDPVuno* lpdp = conf != nullptr ? conf->LPDPInstanceGet() : nullptr;
        if (lpdp == nullptr) return kFailed;
        if (size > kTuningValues) return x.Refuse("tuning key size", size, kTuningValues);
        u32 values[kTuningValues];
        for (u32 i = 0; i < size; ++i) values[i] = data[i];
        return Result(lpdp->ReceiverTuningSet(values, size));
      }
      case 4:
        if (x.Room(20) < 4) return x.Refuse("stroke key size", x.Room(20), 4);
        return Result(x.ic->CameraOisVideoExtendedStroke(x.ch, x.U32(20) != 0));
      case 5: {
        u32 result = Result(x.ic->ProjectorSerialNumSet(x.ch, 0, size, data));
        x.c->Print("[%s] CH = 0x%x   SysCfg Meliss SN %u %s\n", x.Me(), x.ch, size, Suffix(result));
        return result;
      }
      case 6: return Result(x.ic->LEDPerModuleCalibDataSet(x.ch, data, size));
      default: LUMO_ERROR(10, "[%s]: UNKNOWN SysCfgKey %d\n", x.Me(), (int)type); return kFailed;
    }
  }
  static u32 LpdpEqualization(sDevCmd& x) {
    CSystemConfigurator* conf = x.c->Configurator();
    CLPDPVuno* lpdp = conf != nullptr ? conf->LPDPInstanceGet() : nullptr;
    if (lpdp != nullptr)
      lpdp->PHYAdaptiveEqualization(x.U16(12), x.U32(16), x.U32(20), x.U32(24), x.U32(28), x.U32(32), x.U16(40),
                                    x.U16(36));
    return 0;
  }
  // Six u32 into each of five 48-byte arrays from +12.
  static u32 LpdpEqualizationCoeGet(sDevCmd& x) {
    CSystemConfigurator* conf = x.c->Configurator();
    CLPDPVuno* lpdp = conf != nullptr ? conf->LPDPInstanceGet() : nullptr;
    if (lpdp == nullptr) return 0;
    u32 arrays[5][6];
    memset(arrays, 0, sizeof arrays);
    lpdp->GetAdaptiveEqualizationCoefficients(arrays[0], arrays[1], arrays[2], arrays[3], arrays[4]);
    for (u32 i = 0; i < 5; ++i) memcpy(x.b + 12 + 48 * i, arrays[i], sizeof arrays[i]);
    return 0;
  }

  // ---- group 0x06: torch, flash, status light, lens voltage ----

  // The focus loop hears that the torch is on or off.
  static void FocusTorchProperty(sDevCmd& x, u32 on) {
    if (x.r->autoFocus != nullptr)
      static_cast<CAFBase*>(x.r->autoFocus)->PropertyWrite(x.ch, kFocusTorchProperty, on, -1);
  }
  static u32 LedTorchOff(sDevCmd& x) {
    u32 result = Result(x.ic->LEDTurnOff(x.ch));
    FocusTorchProperty(x, 0);
    return result;
  }
  static u32 LedTorchOn(sDevCmd& x) {
    u32 result = Result(x.ic->LEDTorchSet(x.ch, x.U32(12)));
    FocusTorchProperty(x, 1);
    return result;
  }
  static u32 LedTorchOnIndicator(sDevCmd& x) {
    return Result(x.ic->LEDIndicatorSet(x.ch, x.U8(12), x.U8(13), x.U8(14)));
  }
  static u32 LedTorchManualSet(sDevCmd& x) { return Result(x.ic->LEDTorchManualSet(x.ch, x.U16(12))); }
  static u32 LedTorchColorModeSet(sDevCmd& x) {
    u16 mode = x.U16(12);
    if (mode > 3) return 0;
    return Result(x.ic->LEDTorchColorModeSet(x.ch, (u8)mode, x.U16(14)));
  }
  static u32 LedTorchCurrentsGet(sDevCmd& x) {
    u16 a = 0, b = 0;
    u32 result = Result(x.ic->LEDTorchCurrentsGet(x.ch, &a, &b));
    x.Put16(12, a);
    x.Put16(14, b);
    x.c->Print("[%s] CH = 0x%x   LED Torch Currents Get [%d, %d] %s\n", x.Me(), x.ch, (int)a, (int)b, Suffix(result));
    return result;
  }
  static u32 LedNtcStatusGet(sDevCmd& x) {
    u8 status = 0;
    u32 result = Result(x.ic->StrobeNTCStatusGet(x.ch, &status));
    x.b[12] = status;
    x.c->Print("[%s] CH = 0x%x   Strobe NTC status Get [%d] %s\n", x.Me(), x.ch, (int)status, Suffix(result));
    return result;
  }
  static u32 LedNtcStatusEnable(sDevCmd& x) {
    u8 enable = x.U8(12);
    u32 result = Result(x.ic->StrobeNTCStatusGetEnable(x.ch, enable));
    x.c->Print("[%s] CH = 0x%x   Strobe NTC status Enabled [%d] %s\n", x.Me(), x.ch, (int)enable, Suffix(result));
    return result;
  }
  static u32 StatusLedBrightnessSet(sDevCmd& x) { return Result(x.ic->StatusLEDBrightnessManSet(x.U16(12))); }
  static u32 StatusLedBrightnessGet(sDevCmd& x) {
    u16 brightness = x.U16(12);
    u32 result = Result(x.ic->StatusLEDBrightnessManGet(&brightness));
    x.Put16(12, brightness);
    return result;
  }
  static u32 StatusLedDebugSet(sDevCmd& x) {
    return Result(x.ic->StatusLEDDebugSet(x.U8(12), x.U16(14), x.U16(16)));
  }
  static u32 LedSelectOn(sDevCmd& x) { return Result(x.ic->LEDFlashlightSelectSet(x.ch, x.U32(12))); }
  // The projector's seven temperatures, in hundredths of a degree, in the
  // host's order: t1, t2, t0, t4, t5, t3, t6.
  static u32 ProjectorTemperatureGet(sDevCmd& x) {
    float t[7] = {};
    u32 result = Result(x.ic->ProjectorTemperatureGet(x.ch, t));
    static u8 const kOrder[7] = {1, 2, 0, 4, 5, 3, 6};
    for (u32 i = 0; i < 7; ++i) x.Put32(12 + 4 * i, (u32)(i32)(t[kOrder[i]] * 100.0f));
    x.c->Print("[%s] CH = 0x%x {%f, %f, %f, %f, %f, %f} %f, %s\n", x.Me(), x.ch, (double)t[0], (double)t[1],
               (double)t[2], (double)t[3], (double)t[4], (double)t[5], (double)t[6], Suffix(result));
    return result;
  }
  // The projector's description as image capture gives it: class at +78,
  // version at +14, two sets of five currents at +16 and +36, the minimum
  // exposure at +56 and the build letter at +76; +12 marks the layout.
  static u32 ProjectorSpecGet(sDevCmd& x) {
    u16 cls = 0, version = 0, build = 0;
    u32 currents[5] = {}, second[5] = {}, minimum = 0;
    u32 result = Result(x.ic->ProjectorSpecGet(x.ch, &cls, &version, currents, second, &minimum, &build));
    x.Put16(12, 0x1001);
    x.Put16(14, version);
    for (u32 i = 0; i < 5; ++i) {
      x.Put32(16 + 4 * i, currents[i]);
      x.Put32(36 + 4 * i, second[i]);
    }
    x.Put32(56, minimum);
    x.Put16(76, build);
    x.Put16(78, cls);
    x.c->Print("[%s] CH = 0x%x   Projector Spec Get v%x c%x %u [%u, %u, %u, %u], %s\n", x.Me(), x.ch,
               (unsigned)version, (unsigned)cls, (unsigned)minimum, (unsigned)currents[0], (unsigned)currents[1],
               (unsigned)currents[2], (unsigned)second[2], Suffix(result));
    return result;
  }
  // The projector's usage counters: +12 marks the layout, the eight
  // counters and the four short ones follow from +16.
  static u32 ProjectorUsageGet(sDevCmd& x) {
    sProjectorUsage u = {};
    u32 result = Result(x.ic->ProjectorUsageGet(x.ch, &u));
    x.Put16(12, 1);
    for (u32 i = 0; i < 8; ++i) x.Put32(16 + 4 * i, u.counters[i]);
    for (u32 i = 0; i < 4; ++i) x.Put32(48 + 4 * i, u.shortCounters[i]);
    x.c->Print("[%s] CH = 0x%x   Projector Usage Get dh %d dl %d sh %d sl %d, fl %d, pa %d, pb %d, sd %d, cd {%d %d %d %d} %s\n",
               x.Me(), x.ch, (int)u.counters[0], (int)u.counters[1], (int)u.counters[2], (int)u.counters[3],
               (int)u.counters[4], (int)u.counters[5], (int)u.counters[6], (int)u.counters[7], (int)u.shortCounters[0],
               (int)u.shortCounters[1], (int)u.shortCounters[2], (int)u.shortCounters[3], Suffix(result));
    return result;
  }
  // Force off darkens the projector and locks its driver; allow on lets it
  // arm again; the watchdog (+12) must be set again within its interval or
  // the projector goes dark.
  static u32 ProjectorForceOff(sDevCmd& x) { return Result(x.ic->ProjectorForceOff(x.ch)); }
  static u32 ProjectorAllowOn(sDevCmd& x) { return Result(x.ic->ProjectorAllowOn(x.ch)); }
  static u32 ProjectorWDTSet(sDevCmd& x) { return Result(x.ic->ProjectorWDTSet(x.ch, x.U32(12))); }
  // A projector request (kind at +12, sub-kind at +16): image capture
  // writes its three results at +20, +24 and +28; the fourth argument is
  // their room in bytes.
  static u32 ProjectorRequest(sDevCmd& x) {
    u32 result = Result(x.ic->ProjectorRequest(x.ch, x.U32(12), x.U32(16), x.b + 20, x.b + 24, x.b + 28,
                                               reinterpret_cast<void*>(uintptr_t{12})));
    x.c->Print("[%s] CH = 0x%x   Projector Request %u %u: %d %d %d %s\n", x.Me(), x.ch, (unsigned)x.U32(12),
               (unsigned)x.U32(16), (int)x.U32(20), (int)x.U32(24), (int)x.U32(28), Suffix(result));
    return result;
  }
  // Proximity off (+12 non-zero) or on again: image capture's own debug
  // hook closes or opens the projector's proximity window; always done.
  static u32 ProxOff(sDevCmd& x) {
    x.ic->SpecialFn(0, kProximityOffCode, x.U32(12) != 0 ? u32{kProximityOffMarker} : u32{0}, 0);
    return 0;
  }
  // The projector chip's OTP page (+12) and its test mode (+12, a byte):
  // the driver's answer is the command's result.
  static u32 ProjectorChangeOTPPage(sDevCmd& x) { return Result(x.ic->ProjectorChangeOTPPage(x.ch, x.U32(12))); }
  static u32 ProjectorEnableTestMode(sDevCmd& x) {
    return Result(x.ic->ProjectorEnableTestMode(x.ch, x.U8(12) != 0 ? 1 : 0));
  }
  // The colour table (count at +16, 14-byte entries from +18) and the
  // luminance table (rows at +14, 6-byte rows from +16): the entries the
  // driver keeps must be in the command.
  static u32 LedColorConfigParamsSet(sDevCmd& x) {
    u32 n = x.U16(16);
    u32 kept = n < CStrobeColorModel::kColorEntries ? n : (u32)CStrobeColorModel::kColorEntries;
    u32 const size = sizeof(CStrobeColorModel::sColorEntry);
    if (kept > x.Room(18) / size) return x.Refuse("colour entry count", n, x.Room(18) / size);
    return Result(x.ic->LEDColorConfigParamsSet(x.ch, x.U16(12), x.U16(14), (u16)n, x.b + 18));
  }
  static u32 LedLumaConfigParamsSet(sDevCmd& x) {
    u32 n = x.U16(14);
    u32 kept = n < CStrobeColorModel::kLumaRows ? n : (u32)CStrobeColorModel::kLumaRows;
    u32 const size = sizeof(CStrobeColorModel::sLumaRow);
    if (kept > x.Room(16) / size) return x.Refuse("luminance row count", n, x.Room(16) / size);
    return Result(x.ic->LEDLumaConfigParamsSet(x.ch, x.U16(12), (u16)n, x.b + 16));
  }
  static u32 LedMaxCurrentSet(sDevCmd& x) {
    u16 a = x.U16(12), b = x.U16(14);
    switch (x.Id()) {
      case CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET: return Result(x.ic->LEDPreFlashCurrentSet(x.ch, a, b));
      case CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET: return Result(x.ic->LEDMainFlashCurrentSet(x.ch, a, b));
      case CISP_CMD_CH_LED_TORCH_MAX_CURR_SET: return Result(x.ic->LEDTorchCurrentSet(x.ch, a, b));
      default: return Result(x.ic->LEDFlashlightCurrentSet(x.ch, a, b));
    }
  }
  static u32 LedTotalStrobeOverrideSet(sDevCmd& x) {
    return Result(x.ic->LEDTotalStrobeOverrideSet(x.ch, x.U32(12), x.U32(16)));
  }
  static u32 LcDynamicVoltageEnable(sDevCmd& x) {
    CLensController* lens = x.c->LensControllerObject();
    u8 enable = x.U8(12);
    u32 result = lens != nullptr ? Result(lens->DynamicVoltageEnable(enable)) : kFailed;
    x.c->Print("[%s]  Enable Dynamic Voltage to [%d] %s\n", x.Me(), (int)enable, Suffix(result));
    return result;
  }
  static u32 LcDynamicVoltageMarginSet(sDevCmd& x) {
    CLensController* lens = x.c->LensControllerObject();
    i16 margin = (i16)x.U16(12);
    u32 result = lens != nullptr ? Result(lens->DynamicVoltageMarginSet(margin)) : kFailed;
    x.c->Print("[%s]  Set Dynamic Voltage Margin to  [%f] %s\n", x.Me(), (double)margin / 256.0, Suffix(result));
    return result;
  }

  // ---- register file, non-volatile storage, platform information ----

  // Values written in order to consecutive 32-bit registers of the ISP's
  // two register banks. The word at +8 is the channel word the route
  // expands, and a 32-bit word cannot name a 36-bit register: the command
  // gives the first register's offset from the first bank at +12, the count
  // at +16 and the values from +20. The registers must lie in one bank.
  static u32 RegFileLoad(sDevCmd& x) {
    u32 offset = x.U32(12), count = x.U32(16);
    if (count > x.Room(20) / 4) return x.Refuse("register count", count, x.Room(20) / 4);
    if (count == 0) return 0;
    u64 const bank = offset >= kIspBankStride ? kIspBankStride : 0;
    if ((offset & 3) != 0 || offset >= kIspBankStride + kIspBankBytes ||
        (u64)offset - bank + (u64)count * 4 > kIspBankBytes) {
      LUMO_ERROR(10, "[%s] register file of %u values at %#x: outside the ISP's register banks\n", x.Me(), count, offset);
      return kFailed;
    }
    for (u32 i = 0; i < count; ++i) board_write32(kIspRegisterBase + offset + 4ull * i, x.U32(20 + 4 * i));
    return 0;
  }
  static_assert(sizeof(sCICNVStorageInfo) == 48, "the NV-storage record the command carries");
  static u32 NVStorageInfoGet(sDevCmd& x) {
    sCICNVStorageInfo info;
    memset(&info, 0, sizeof info);
    u32 result = Result(x.ic->NVStorageInfoGet(&info));
    memcpy(x.b + 12, &info, sizeof info);
    return result;
  }
  static bool NVStorageDeviceOk(sDevCmd& x, u32 device) {
    if (device < kNVStorageDevices) return true;
    LUMO_ERROR(10, "[%s] Unknown NVStorage device %d.\n", x.Me(), (int)device);
    return false;
  }
  static u32 NVStorageDataGet(sDevCmd& x) {
    u32 device = x.U32(12);
    if (!NVStorageDeviceOk(x, device)) return kFailed;
    return NVMRead(x, device + 4, x.U32(16), 24);
  }
  static u32 NVStorageDataSet(sDevCmd& x) { return NVStorageDeviceOk(x, x.U32(12)) ? 0 : kFailed; }
  // Temperatures in hundredths of a degree, voltages in ten-thousandths of
  // a volt.
  static i32 Scaled(u32 bits, float scale) {
    float v;
    memcpy(&v, &bits, sizeof v);
    float const s = v * scale;
    // Saturated: a value outside what 32 bits hold (or not a number) is not
    // converted as it stands.
    if (!(s > -2147483520.0f)) return s != s ? 0 : (i32)0x80000000;
    if (s > 2147483520.0f) return 0x7FFFFFFF;
    return (i32)s;
  }
  // Time-of-flight frames, sequences and modes: the records are handed to
  // the channel's image capture where they lie in the command; the table's
  // lengths hold every record inside the command.
  enum : u32 {
    kTofBankAt = 12, kTofFrameAt = 18, kTofFrameIdAt = 2068,
    kTofPreloadBytes = kTofFrameAt + u32(sCIspTofFrameConfig::kBytes), kTofFrameBytes = kTofFrameIdAt + 4,
    kTofOffsetIdAt = 12, kTofOffsetBankAt = 16, kTofShiftAt = 22, kTofTwoBytesAt = 24, kTofGlobalAt = 26,
    kTofFieldMaskAt = 180, kTofOffsetBytes = kTofFieldMaskAt + 4,
    kTofSequencesAt = 12, kTofSequencesBytes = kTofSequencesAt + sizeof(sCIspTofFrameSequences),
    kTofComplianceBytes = 17, kTofBuiltinBytes = 32,
  };
  static_assert(kTofBankAt + sizeof(sCIspTofBankCommandParams) == kTofFrameAt, "frame after the bank parameters");
  static_assert(kTofPreloadBytes <= kTofFrameIdAt, "the frame id after the frame");
  static_assert(kTofOffsetBankAt + sizeof(sCIspTofBankCommandParams) == kTofShiftAt &&
                    kTofShiftAt + sizeof(sCIspTofBankXyShiftParams) == kTofTwoBytesAt &&
                    u32(kTofGlobalAt) + u32(sCIspTofGlobalConfig::kBytes) <= u32(kTofFieldMaskAt),
                "offset frame fields in order");
  static u32 TofPreloadFrameSet(sDevCmd& x) {
    return Failed(x.ic->TofPreloadFrameSet(x.ch, x.b + kTofBankAt, x.b + kTofFrameAt));
  }
  static u32 TofFrameSet(sDevCmd& x) {
    return Failed(x.ic->TofFrameSet(x.ch, x.b + kTofBankAt, x.b + kTofFrameAt, x.U32(kTofFrameIdAt)));
  }
  static u32 TofOffsetFrameSet(sDevCmd& x) {
    return Failed(x.ic->TofOffsetFrameSet(x.ch, x.b + kTofOffsetBankAt, x.b + kTofShiftAt, x.b + kTofTwoBytesAt,
                                          x.b + kTofGlobalAt, x.U32(kTofOffsetIdAt), x.U32(kTofFieldMaskAt)));
  }
  static u32 TofFrameSequenceSet(sDevCmd& x) { return Failed(x.ic->TofFrameSequenceSet(x.ch, x.b + kTofSequencesAt)); }
  static u32 TofComplianceModeSet(sDevCmd& x) {
    return Failed(x.ic->TofComplianceModeSet(x.ch, x.U32(12), x.U8(16) != 0 ? 1 : 0));
  }
  static u32 TofBuiltinSequenceSet(sDevCmd& x) {
    return Failed(x.ic->TofBuiltinSequenceSet(x.ch, x.U32(12), x.U32(16), x.U32(20), x.U32(24), x.U32(28)));
  }
  // The laser's compliance report comes from the channel's depth histogram
  // processor, written into the command from byte 12; a channel without one
  // (or a command too short for the report) is refused with a line. Every
  // refusal, and a report the processor could not be asked for, answers -1
  // (failed), not 1, which the host would read as not valid now.
  static u32 TofProjectorComplianceGet(sDevCmd& x) {
    CImageFlow* flow = x.c->ImageFlow();
    CDepthHistProc* d = flow != nullptr ? flow->DepthHistProcGet(CIspChWordChannel(x.ch)) : nullptr;
    if (d == nullptr) {
      LUMO_ERROR(10, "[%s] CH = 0x%x TOF compliance: no depth histogram filter\n", x.Me(), x.ch);
      return kFailed;
    }
    if (x.Room(12) < CDepthHistProc::kReportBytes) {
      LUMO_ERROR(10, "[%s] CH = 0x%x TOF compliance: %u bytes, the report needs %u\n", x.Me(), x.ch, x.Room(12),
                 (unsigned)CDepthHistProc::kReportBytes);
      return kFailed;
    }
    auto* report = reinterpret_cast<sCIspTofProjectorCompliance*>(x.b + 12);
    return Failed(d->TofProjectorComplianceGet(CIspChWordChannel(x.ch), report));
  }
  static u32 PlatformInfoGet(sDevCmd& x) {
    u32 kind = x.U32(12);
    if (kind == 1) {
      sCICPowerSupplyInfo p;
      memset(&p, 0, sizeof p);
      p.requestCode = x.U32(16);
      u32 result = Result(x.ic->PowerSupplyInfoGet(x.ch, &p));
      float f[8];
      memcpy(f, p.measurements, sizeof f);
      for (u32 i = 0; i < 8; ++i) x.Put32(16 + 4 * i, (u32)Scaled(p.measurements[i], i < 4 ? 100.0f : 10000.0f));
      // The status: the read's failure bit.
      u8 const status = (u8)(p.status[2] & 1);
      x.b[52] = status;
      x.c->Print("[%s] CH = 0x%x Power Supply Info Get {%f C, %f C, %f C, %f C, %f V, %f V, %f V, %f V, S:%d} %s\n",
                 x.Me(), x.ch, (double)f[0], (double)f[1], (double)f[2], (double)f[3], (double)f[4], (double)f[5],
                 (double)f[6], (double)f[7], (int)status, Suffix(result));
      return result;
    }
    if (kind == 0) {
      // The projector's seven temperatures, in the projector query's order.
      sCICProjectorTemp t;
      memset(&t, 0, sizeof t);
      u32 result = Result(x.ic->ProjectorTemperatureGet(x.ch, &t));
      static u8 const order[7] = {1, 2, 0, 4, 5, 3, 6};
      for (u32 i = 0; i < 7; ++i) x.Put32(12 + 4 * i, (u32)Scaled(t.words[order[i]], 100.0f));
      return result;
    }
    return 0;
  }

  // ---- group 0x70: the back pair's distortion ----

  // The lens's distortion information, from the module's calibration and
  // the distortion driver's static record (capture command 178), into the
  // reply from +12. The record is the heap's: the capture task fills it.
  static u32 DistortionInfoGet(sDevCmd& x) {
    sCICCmdDistortionInfo* info = static_cast<sCICCmdDistortionInfo*>(_lumoMalloc(sizeof(sCICCmdDistortionInfo)));
    if (info == nullptr) {
      LUMO_ERROR(10, "[%s] CH = 0x%x Distortion Info: no memory\n", x.Me(), x.ch);
      return kFailed;
    }
    memset(info, 0, sizeof *info);
    u32 const result = Result(x.ic->DistortionInfoGet(x.ch, info));
    memcpy(x.b + 12, info, sizeof *info);
    x.c->Print("[%s] CH = 0x%x, %s. Distortion Info:\n", x.Me(), x.ch, result == 0 ? "OK" : "FAILED");
    i32 const* m = info->model;
    x.c->Print("  efl %d radius %d oc (%d, %d) dis_oc (%d, %d) refTemp %d\n", (int)m[0], (int)m[1], (int)m[2],
               (int)m[3], (int)m[4], (int)m[5], (int)info->refTemperature);
    for (u32 g = 0; g < 4; ++g) {
      i32 const* c = g < 3 ? info->coefficients[g] : info->lastCoefficients;
      x.c->Print("  coef[%u]: %d, %d, %d, %d, %d, %d, %d\n", (unsigned)g, (int)c[0], (int)c[1], (int)c[2],
                 (int)c[3], (int)c[4], (int)c[5], (int)c[6]);
    }
    for (u32 r = 0; r < 3; ++r) {
      i32 const* p = info->pose + 4 * r;
      x.c->Print("  pose: %d, %d, %d, %d\n", (int)p[0], (int)p[1], (int)p[2], (int)p[3]);
    }
    _lumoFree(info);
    return result;
  }
  // The lens's distortion data (capture command 183): the module's record,
  // the driver's working parameters, the pose and the extrinsic, into the
  // reply from +12. The printout heads each camera pair's extrinsic with
  // the pair's name (the interleaved layout holds both pairs).
  static u32 DistortionDataGet(sDevCmd& x) {
    u32 const selector = x.U32(12);
    sCICCmdDistortionData* data = static_cast<sCICCmdDistortionData*>(_lumoMalloc(sizeof(sCICCmdDistortionData)));
    if (data == nullptr) {
      LUMO_ERROR(10, "[%s] CH = 0x%x Distortion Data: no memory\n", x.Me(), x.ch);
      return kFailed;
    }
    memset(data, 0, sizeof *data);
    u32 const result = Result(x.ic->DistortionDataGet(x.ch, data));
    memcpy(x.b + 12, data, sizeof *data);
    u32 version, extVersion;
    memcpy(&version, data->calibration, sizeof version);
    memcpy(&extVersion, data->extrinsic, sizeof extVersion);
    x.c->Print("[%s] CH = 0x%x, %s. Distortion Data (%u): calibration %#x, extrinsic %#x\n", x.Me(), x.ch,
               result == 0 ? "OK" : "FAILED", (unsigned)selector, (unsigned)version, (unsigned)extVersion);
    static char const* const kPairs[2] = {"TELE_WIDE", "WIDE_SWIDE"};
    bool const interleaved = extVersion == 0x9030;
    for (u32 k = 0; k < (interleaved ? 2u : 1u); ++k) {
      double v[6];
      for (u32 i = 0; i < 6; ++i) {
        if (extVersion == 0xC400) {
          float f;
          memcpy(&f, data->extrinsic + 4 + 4 * i, sizeof f);
          v[i] = (double)f;
        } else {
          memcpy(&v[i], data->extrinsic + 4 + 8 * (interleaved ? k + 2 * i : i), sizeof v[i]);
        }
      }
      x.c->Print("  %s: trans (%f, %f, %f) rot (%f, %f, %f)\n", kPairs[k], v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    // The parameters: version, sensor size, pixel size, image scale, centre
    // 1, centre 2, principal point, adjusted centre 2, image distance in
    // pixels and focal scale.
    u32 const* p = data->parameters;
    auto f = [p](u32 i) {
      float v;
      memcpy(&v, &p[i], sizeof v);
      return (double)v;
    };
    x.c->Print("  distortion: version %u sensor %u x %u pixel %f mm scale %f centre (%f, %f) principal (%f, %f) "
               "focal scale %f\n",
               (unsigned)p[0], (unsigned)p[1], (unsigned)p[2], f(3), f(4), f(5), f(6), f(9), f(10), f(14));
    _lumoFree(data);
    return result;
  }

  // Multi-camera membership of the channel.
  static u32 MultiCamEnable(sDevCmd& x) {
    x.r->multiCameraMember = x.U8(12) != 0 ? 1 : 0;
    x.c->Print("[%s] CH = 0x%x  multiCam enable [%u]\n", x.Me(), x.ch, (unsigned)x.U8(12));
    return 0;
  }
  // Master/slave synchronisation of the channel's sensor: modes 0, 3 and 4
  // end it, 1 and 2 start it (2 for the front pair).
  static u32 MsSyncSet(sDevCmd& x) { return x.c->MasterSlaveSyncSet(x.r, x.ch, x.U32(12)); }
  // The channel's master: the pair's lead camera, the configurator's master
  // and 3A master of its group (the statistics master while the
  // configurator forces one), then the slave's frame skipping and the
  // pipeline's rate. A master that names no channel is refused: the
  // configurator's master is used as a channel index.
  static u32 MsSelectMaster(sDevCmd& x) {
    u32 const ch = CIspChWordChannel(x.ch);
    u32 const master = x.U32(12);
    if (master >= x.c->channelCount) {
      LUMO_ERROR(10, "[%s] CH = 0x%x Select Master [%u]: no such channel\n", x.Me(), x.ch, master);
      return kFailed;
    }
    u32 const r = Result(x.ic->PropertyWrite(ch, 0x536, master));
    CSystemConfigurator::MasterChannelSet(ch, (i32)master);
    CSystemConfigurator* cfg = x.c->configurator;
    bool const statsMode = cfg != nullptr && cfg->StatsMasterModeGet() > 0 && cfg->StatsMasterGet() >= 0;
    CSystemConfigurator::Master3AChannelSet(ch, statsMode ? (i32)cfg->StatsMasterGet() : (i32)master);
    x.c->SlaveCameraFrameSkippingControl(x.r);
    if (r == 0) x.c->PipelineFrequencyRequest(x.r);
    x.c->Print("[%s] CH = 0x%x Select Master [%u] %s\n", x.Me(), x.ch, master, Suffix(r));
    return r;
  }
  // The slave's frame skipping: with the controller's frame-skipping
  // control on, ratio 0 hands the ratio to that control (it follows the
  // master's rate); any other ratio is the channel's own.
  static u32 FrameSkippingRatio(sDevCmd& x) {
    u32 const ch = CIspChWordChannel(x.ch);
    u32 const ratio = x.U32(12);
    u32 r = 0;
    if (x.c->masterSlaveSyncFlag != 0) x.r->frameSkippingAllowed = ratio == 0 ? 1 : 0;
    if (x.c->masterSlaveSyncFlag != 0 && ratio == 0) {
      x.c->SlaveCameraFrameSkippingControl(x.r);
      x.c->PipelineFrequencyRequest(x.r);
    } else {
      r = Result(x.ic->PropertyWrite(ch, 0x509, ratio));
      x.r->frameSkipRatio = ratio;
      if (r == 0) x.c->PipelineFrequencyRequest(x.r);
    }
    x.c->Print("[%s] CH = 0x%x Frame Skipping Ratio Master [%u] %s\n", x.Me(), x.ch, ratio, Suffix(r));
    return r;
  }
  // The channels a multi-camera row applies to: with bit 31 of the word the
  // channels of bits 16-30, or with those bits 0 the addressed channel's
  // sync group; without bit 31 none. Channels that do not exist are
  // dropped. A group-relative word for a channel in no sync group has no
  // mask to take: false.
  static bool MultiCamTargets(sDevCmd& x, u32* mask) {
    *mask = 0;
    if (!CIspChWordIsMulti(x.ch)) return true;
    u32 m = CIspChWordMask(x.ch);
    if (m == 0) {
      u32 const ch = CIspChWordChannel(x.ch);
      u8 const group =
          ch < CDSControllerBase::kSyncChannels ? x.c->syncGroupOfEachChannel[ch] : CDSControllerBase::kNoSyncGroup;
      if (group >= CDSControllerBase::kSyncGroups) {
        LUMO_ERROR(10, "[%s] CH = 0x%x CMD = %#04x: channel in no sync group\n", x.Me(), x.ch, (unsigned)x.Id());
        return false;
      }
      m = x.c->syncGroupMasks[group];
    }
    u32 const count = x.c->channelCount < 15 ? (u32)x.c->channelCount : 15u;
    *mask = m & ((1u << count) - 1u);
    return true;
  }
  static u32 MaskCount(u32 mask) {
    u32 n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
  }
  // The most slave cameras of the session active at once, on every channel
  // of the target set.
  static u32 MultiCamSlavePropertySet(sDevCmd& x) {
    u32 mask;
    if (!MultiCamTargets(x, &mask)) return kFailed;
    u16 const limit = x.U16(12);
    for (u32 n = 0; n < 15; ++n)
      if ((mask >> n) & 1u) x.c->channelInfo[n].slaveCameraLimit = limit;
    x.c->Print("[%s] CH = 0x%zx MultiCam Slave Property: maxNumActiveSlaveCams %d totalChInGroup %d\n", x.Me(),
               (size_t)x.ch, (int)limit, (int)MaskCount(mask));
    return 0;
  }
  // The frame history's active members: the addressed channel first gets
  // 1, then every channel of the target set the limit plus itself (held
  // at the field's largest value).
  static u32 MultiCamFramevaultSet(sDevCmd& x) {
    u32 mask;
    if (!MultiCamTargets(x, &mask)) return kFailed;
    u16 const limit = x.U16(12);
    u16 const members = limit < 0xFFFFu ? (u16)(limit + 1u) : (u16)0xFFFFu;
    if (CIspChWordIsMulti(x.ch)) x.r->frameHistoryLimit = 1;
    for (u32 n = 0; n < 15; ++n)
      if ((mask >> n) & 1u) x.c->channelInfo[n].frameHistoryLimit = members;
    x.c->Print("[%s] CH = 0x%zx MultiCam Framevault: maxNumActiveFramevault %d totalChInGroup %d\n", x.Me(),
               (size_t)x.ch, (int)limit, (int)MaskCount(mask));
    return 0;
  }
  // The session's master parameters: the statistics master and its mode,
  // the capture's master/slave parameters with the slave configurations,
  // the preview master. The slave count is held to the cameras other than
  // the master; the capture takes 64 bytes of slave configurations.
  enum : u32 { kSlaveConfigAt = 24, kSlaveConfigBytes = 64 };
  static u32 MultiCamMasterSlaveParamsSet(sDevCmd& x) {
    u32 const ch = CIspChWordChannel(x.ch);
    u8 const previewMaster = x.U8(12);
    u8 const statsMaster = x.U8(13);
    u32 const statsMode = x.U32(16);
    u8 const slaves = x.U8(20);
    x.c->Print("[%s] CH = 0x%zx previewMaster %d statsMasterMode %d statsMasterCh %d totalSlave %d\n", x.Me(),
               (size_t)x.ch, (int)previewMaster, (int)statsMode, (int)statsMaster, (int)slaves);
    if (!CIspChWordIsMulti(x.ch)) return 0;
    CSystemConfigurator* cfg = x.c->configurator;
    if (cfg == nullptr) {
      LUMO_ERROR(10, "No CSystemConfigurator is created yet!\n");
      return kFailed;
    }
    u32 const most = x.c->channelCount > 0 ? (u32)x.c->channelCount - 1u : 0u;
    if (slaves > most) return x.Refuse("slave count", slaves, most);
    if (previewMaster >= x.c->channelCount) return x.Refuse("preview master", previewMaster, most);
    if (statsMaster >= x.c->channelCount) return x.Refuse("statistics master", statsMaster, most);
    u32 rc = 0;
    rc |= Result(cfg->StatsMasterModeSet(statsMode));
    rc |= Result(cfg->StatsMasterSet(statsMaster));
    u8 masterParams[8];
    memcpy(masterParams, x.b + 12, sizeof masterParams);
    rc |= Result(x.ic->MasterSlaveParamsSet(ch, masterParams, slaves, x.b + kSlaveConfigAt));
    CSystemConfigurator::MasterChannelSet(ch, (i32)previewMaster);
    CSystemConfigurator::Master3AChannelSet(ch, statsMode > 0 ? (i32)statsMaster : (i32)previewMaster);
    x.c->PipelineFrequencyRequest(x.r);
    return rc;
  }
  // The pair's exposure matching keeps the slave's gain as low as it can.
  static u32 MsMinimumGainPriorityEnable(sDevCmd& x) {
    u32 const enable = x.U32(12);
    u32 const r = Result(x.ic->PropertyWrite(CIspChWordChannel(x.ch), 0x53D, enable));
    x.c->Print("[%s] CH = 0x%x MS MinGain Priority [%u] %s\n", x.Me(), x.ch, enable, Suffix(r));
    return r;
  }

  struct sEntry {
    u16 id;
    u16 need;     // bytes the handler reads or writes
    bool usesIC;  // needs the channel's image capture
    tHandler handler;
  };
};

using D = CDSControllerBaseDeviceCmds;

// In id order; the lengths are the dispatcher's too (below).
#define DEVICE_CMDS(X)                                                 \
  X(CISP_CMD_REG_FILE_LOAD, 20, false, RegFileLoad)                    \
  X(CISP_CMD_CH_I2C_READ, 32, false, I2CRead)                          \
  X(CISP_CMD_CH_I2C_WRITE, 32, false, I2CWrite)                        \
  X(CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET, 16, true, CameraAlignmentCalSet) \
  X(CISP_CMD_CH_MULTI_CAM_ENABLE, 13, false, MultiCamEnable)           \
  X(CISP_CMD_CH_OIS_EXTENDED_STROKE_SET, 13, true, OisExtendedStrokeSet) \
  X(CISP_CMD_CH_MS_SYNC_SET, 16, true, MsSyncSet)                      \
  X(CISP_CMD_CH_MS_SELECT_MASTER, 16, true, MsSelectMaster)            \
  X(CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, true, FrameSkippingRatio)    \
  X(CISP_CMD_CH_CAMERA_APS_RECAL_SET, 16, false, CameraApsRecalSet)    \
  X(CISP_CMD_CH_MS_MINIMUM_GAIN_PRIORITY_ENABLE, 16, true, MsMinimumGainPriorityEnable) \
  X(CISP_CMD_CH_DEVICE_NVM_GET, 24, true, DeviceNVMGet)                \
  X(CISP_CMD_CH_SYSCFG_KEY_SET, 20, true, SysCfgKeySet)                \
  X(CISP_CMD_CH_LPDP_EQUALIZTION, 42, false, LpdpEqualization)         \
  X(CISP_CMD_CH_LPDP_EQUALIZTION_COE_GET, 12 + 48 * 4 + 24, false, LpdpEqualizationCoeGet) \
  X(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 14, true, SensorFrameRateSet)   \
  X(CISP_CMD_CH_SENSOR_NVM_GET, 20, true, SensorNVMGet)                \
  X(CISP_CMD_CH_SENSOR_NVM_RELOAD, 20, true, SensorNVMReload)          \
  X(CISP_CMD_CH_SENSOR_TEST_PATTERN_CONFIG, 16, true, SensorTestPatternConfig) \
  X(CISP_CMD_CH_SENSOR_WARM_STARTUP_CONFIG, 14, true, SensorWarmStartupConfig) \
  X(CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 14, true, SensorCustomSettingConfig) \
  X(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16, true, SensorTemperatureGet) \
  X(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16, true, SensorPerModuleLscInfoGet) \
  X(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, 14, true, SensorPerModuleLscGet) \
  X(CISP_CMD_CH_SENSOR_BLC_UPDATE_SUSPEND, 12, true, SensorBlcUpdateSuspend) \
  X(CISP_CMD_CH_SENSOR_BLC_UPDATE_RESUME, 12, true, SensorBlcUpdateResume) \
  X(CISP_CMD_CH_SENSOR_INSTALL, 16, true, SensorInstall)               \
  X(CISP_CMD_CH_SENSOR_HDR_RATIO_SET, 14, true, SensorHdrRatioSet)     \
  X(CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 14, true, SensorBinningModeSet) \
  X(CISP_CMD_CH_SENSOR_SIDEBAND_ENABLE_SET, 13, true, SensorSidebandEnableSet) \
  X(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 52, false, SensorLensCalibrationDataSet) \
  X(CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE, 22, true, SensorConfigurationCreate) \
  X(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, 168, true, SensorPerModuleLscGet) \
  X(CISP_CMD_CH_DYNAMIC_BLC_ENABLE, 13, true, DynamicBlcEnable)        \
  X(CISP_CMD_CH_DYNAMIC_BLC_CONFIG, 14, true, DynamicBlcConfig)        \
  X(CISP_CMD_CH_SENSOR_BLC_READ_ENABLE, 13, true, SensorBlcReadEnable) \
  X(CISP_CMD_CH_SENSOR_POWER_ON, 12, true, SensorPowerOn)              \
  X(CISP_CMD_CH_SENSOR_POWER_OFF, 12, true, SensorPowerOff)            \
  X(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, true, SensorStaticDpcInfoGet) \
  X(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16, true, SensorStaticDpcGet)   \
  X(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 56, false, SensorLensCalibrationDataGet) \
  X(CISP_CMD_CH_SENSOR_HS_OUTPUT_LEVEL_SET, 14, true, SensorHsOutputLevelSet) \
  X(CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, 16, false, LpdpHsReceiverTuningSet) \
  X(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, true, SensorPublicKey)         \
  X(CISP_CMD_CH_SENSOR_FPDC_GET, 12 + 64, true, SensorFpdcGet)         \
  X(CISP_CMD_CH_SENSOR_STREAM_STANDBY, 13, true, SensorStreamStandby)  \
  X(CISP_CMD_CH_LED_TORCH_OFF, 12, true, LedTorchOff)                  \
  X(CISP_CMD_CH_LED_TORCH_ON, 16, true, LedTorchOn)                    \
  X(CISP_CMD_CH_LED_TORCH_ON_INDICATOR, 15, true, LedTorchOnIndicator) \
  X(CISP_CMD_CH_LED_TORCH_MANUAL_SET, 14, true, LedTorchManualSet)     \
  X(CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, true, LedTorchColorModeSet) \
  X(CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 16, true, LedTorchCurrentsGet) \
  X(CISP_CMD_CH_LED_NTC_STATUS_GET, 13, true, LedNtcStatusGet)         \
  X(CISP_CMD_CH_LED_NTC_STATUS_ENABLE, 13, true, LedNtcStatusEnable)   \
  X(CISP_CMD_CH_PROJECTOR_ON, 16, true, LedTorchOn)                    \
  X(CISP_CMD_CH_PROJECTOR_OFF, 12, true, LedTorchOff)                  \
  X(CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET, 14, true, StatusLedBrightnessSet) \
  X(CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET, 14, true, StatusLedBrightnessGet) \
  X(CISP_CMD_CH_STATUS_LED_DEBUG_SET, 18, true, StatusLedDebugSet)     \
  X(CISP_CMD_CH_LED_SELECT_ON, 16, true, LedSelectOn)                  \
  X(CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, 40, true, ProjectorTemperatureGet) \
  X(CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, 18, true, LedColorConfigParamsSet) \
  X(CISP_CMD_CH_LED_LUMA_CONFIG_PARAMS_SET, 16, true, LedLumaConfigParamsSet) \
  X(CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, 16, true, LedMaxCurrentSet) \
  X(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 16, true, LedMaxCurrentSet) \
  X(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 16, true, LedMaxCurrentSet)    \
  X(CISP_CMD_CH_LED_TOTAL_STROBE_OVERRIDE_SET, 20, true, LedTotalStrobeOverrideSet) \
  X(CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET, 16, true, LedMaxCurrentSet) \
  X(CISP_CMD_CH_PROJECTOR_SPEC_GET, 80, true, ProjectorSpecGet)        \
  X(CISP_CMD_CH_PROJECTOR_FORCE_OFF, 12, true, ProjectorForceOff)     \
  X(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, true, ProjectorAllowOn)       \
  X(CISP_CMD_CH_PROJECTOR_WDT_SET, 16, true, ProjectorWDTSet)         \
  X(CISP_CMD_CH_PROJECTOR_REQUEST, 32, true, ProjectorRequest)        \
  X(CISP_CMD_CH_PROJECTOR_USAGE_GET, 64, true, ProjectorUsageGet)     \
  X(CISP_CMD_CH_PROX_OFF, 16, true, ProxOff)                          \
  X(CISP_CMD_CH_PROJECTOR_CHANGE_OTP_PAGE, 16, true, ProjectorChangeOTPPage) \
  X(CISP_CMD_CH_PROJECTOR_ENABLE_TEST_MODE, 13, true, ProjectorEnableTestMode) \
  X(CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE, 13, false, LcDynamicVoltageEnable) \
  X(CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_MARGIN_SET, 14, false, LcDynamicVoltageMarginSet) \
  X(CISP_CMD_CH_NVSTORAGE_INFO_GET, 12 + 48, true, NVStorageInfoGet)   \
  X(CISP_CMD_CH_NVSTORAGE_DATA_GET, 24, true, NVStorageDataGet)        \
  X(CISP_CMD_CH_NVSTORAGE_DATA_SET, 16, false, NVStorageDataSet)       \
  X(CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, D::kTofPreloadBytes, true, TofPreloadFrameSet) \
  X(CISP_CMD_CH_TOF_FRAME_SET, D::kTofFrameBytes, true, TofFrameSet) \
  X(CISP_CMD_CH_TOF_OFFSET_FRAME_SET, D::kTofOffsetBytes, true, TofOffsetFrameSet) \
  X(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, D::kTofSequencesBytes, true, TofFrameSequenceSet) \
  X(CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, D::kTofComplianceBytes, true, TofComplianceModeSet) \
  X(CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 12, false, TofProjectorComplianceGet) \
  X(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, D::kTofBuiltinBytes, true, TofBuiltinSequenceSet) \
  X(CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, 14, false, MultiCamSlavePropertySet) \
  X(CISP_CMD_CH_MULTICAM_FRAMEVAULT_SET, 14, false, MultiCamFramevaultSet) \
  X(CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, D::kSlaveConfigAt + D::kSlaveConfigBytes, true, MultiCamMasterSlaveParamsSet) \
  X(CISP_CMD_CH_DISTORTION_INFO_GET, 12 + sizeof(sCICCmdDistortionInfo), true, DistortionInfoGet) \
  X(CISP_CMD_CH_DISTORTION_DATA_GET, 12 + sizeof(sCICCmdDistortionData), true, DistortionDataGet) \
  X(CISP_CMD_CH_PLATFORM_INFO_GET, 53, true, PlatformInfoGet)

#define DEVICE_ROW(id, need, ic, fn) {id, need, ic, &D::fn},
static constexpr D::sEntry s_deviceCmds[] = {DEVICE_CMDS(DEVICE_ROW)};
#undef DEVICE_ROW
static_assert(CmdTableInOrder(s_deviceCmds), "device commands out of id order");

u32 CDSControllerBase::DeviceCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u32 const id = cmd->hdrCh.cmdID;
  D::sEntry const* e = CmdTableFind(s_deviceCmds, id);
  if (e == nullptr) return kFailed;
  sDevCmd x{this, r, r->imageCapture, length, cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd), extraStatus};
  if (e->usesIC && x.ic == nullptr) {
    LUMO_ERROR(10, "[%s] CH = 0x%x CMD = %#04x: no image capture\n", name, x.ch, id);
    return kFailed;
  }
  return e->handler(x);
}

#define DEVICE_CHANNEL_CMD(id, need, ic, fn) {id, need, &CDSControllerBase::DeviceCommand},
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsDevices[] = {DEVICE_CMDS(DEVICE_CHANNEL_CMD)};
#undef DEVICE_CHANNEL_CMD
const u32 CDSControllerBase::channelCmdsDevicesCount = sizeof channelCmdsDevices / sizeof channelCmdsDevices[0];

u32 CDSControllerBase::SyncModeOneMask(unsigned long ch) const {
  // A channel in no sync group has no group mask (not a table index).
  u8 const group = ch < kSyncChannels ? syncGroupOfEachChannel[ch] : kNoSyncGroup;
  u32 const groupMask = group < kSyncGroups ? syncGroupMasks[group] : 0;
  if (groupMask != 0) return groupMask;
  if (ch == 2 || ch == 3) return 0xC;
  return CEnvironment::instance != nullptr && CEnvironment::instance->platformID == 0xAF ? 0x11 : 0x3;
}

u32 CDSControllerBase::FlashChannelSet(unsigned long ch, u32 word) const {
  bool const multi = CIspChWordIsMulti(word);
  if (!multi && !(masterSlaveSyncFlag != 0 && multiCameraSession != 0)) return 0;
  u32 const set = CIspChWordMask(word) != 0 ? CIspChWordMask(word) : SyncModeOneMask(ch);
  u32 const count = channelCount < 15 ? (u32)channelCount : 15u;
  return set & ((1u << count) - 1u);
}

u32 CDSControllerBase::MasterSlaveSyncSet(sDSCChannelInfo* r, u32 word, u32 mode) {
  u32 const ch = CIspChWordChannel(word);
  CICBase* ic = r->imageCapture;
  if (mode > 4) {
    Print("[%s] CH = 0x%x MS_SYNC_SET mode [%u] %s\n", name, word, mode, "");
    return 0;
  }
  bool const session = multiCameraSession != 0;
  CLTMVodo* ltm = dscfilters::LTM(imageFlow, ch);
  u32 rc = 0;
  // Modes 1 and 2 put the controller in sync mode (channel word rules, frame
  // skipping, the statistics master); the others take it out.
  masterSlaveSyncFlag = mode == 1 || mode == 2 ? 1 : 0;
  if (mode == 0 || mode == 3 || mode == 4) {
    rc |= (u32)ic->PropertyWrite(ch, 0x533, 2);
    if (mode == 0) {
      CSystemConfigurator::syncChannelMask &= ~(1u << ch);
      if (!session) {
        if (processingControl != nullptr) rc |= (u32)processingControl->MSControlEnable(0);
        if (frameHistory != nullptr) rc |= (u32)frameHistory->MSControlEnable(0);
      }
    }
    CSystemConfigurator::MasterChannelSet(ch, -1);
    CSystemConfigurator::Master3AChannelSet(ch, -1);
    if (ltm != nullptr) rc |= (u32)ltm->MSControlEnable(false);
    if (!session && frameHistory != nullptr) rc |= (u32)frameHistory->PropertyWrite(ch, 0xD01, 0);
    rc |= (u32)ic->PropertyWrite(ch, 0x540, mode == 3 ? 3 : mode == 4 ? 1 : 0);
  } else if (mode == 2) {
    rc |= (u32)ic->PropertyWrite(ch, 0x533, 3);
    CSystemConfigurator::syncChannelMask |= 0xC;
    if (ltm != nullptr) rc |= (u32)ltm->MSControlEnable(false);
    if (!session) {
      if (processingControl != nullptr) rc |= (u32)processingControl->MSControlEnable(0);
      if (frameHistory != nullptr) {
        rc |= (u32)frameHistory->MSControlEnable(0xC);
        rc |= (u32)frameHistory->PropertyWrite(ch, 0xD01, 1);
      }
    }
  } else {
    rc |= (u32)ic->PropertyWrite(ch, 0x533, 3);
    if (ltm != nullptr) rc |= (u32)ltm->MSControlEnable(true);
    u32 const mask = SyncModeOneMask(ch);
    CSystemConfigurator::syncChannelMask |= mask;
    if (!session) {
      if (processingControl != nullptr) rc |= (u32)processingControl->MSControlEnable(ch == 2 || ch == 3 ? 0 : mask);
      if (frameHistory != nullptr) {
        rc |= (u32)frameHistory->MSControlEnable(mask);
        rc |= (u32)frameHistory->PropertyWrite(ch, 0xD01, 1);
      }
    }
  }
  Print("[%s] CH = 0x%x MS_SYNC_SET mode [%u] %s\n", name, word, mode, Suffix(rc));
  return rc;
}
