/*
 * Runs the VD56G2 sensor through register writes on top of CImageSensorVD56, which gets this
 * chip's register map, configuration table and limits through the constructor. BootSequence sends
 * the clock, certificate, patch and final lists in that order, each followed by a delay, while it
 * holds the boot lock; BootSeqLoad builds the two long lists beforehand. The inherited streaming
 * flag steers the setters: while it is clear, the clock and charge pump setters accept a valid
 * index without touching the bus. InitSettingsSet writes the common settings, and Preboot waits
 * for the state register before it asks for the boot status.
 */
#include "drivers/SENSOR/VD56G2/CImageSensorVD56G2.h"

#include <stdarg.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kWait = CSMBusController::kForever;
sCImageSensorRegister const kClockList[4] = {{0x0304, 0x84}, {0x0305, 0x7B}, {0x0306, 0x00}, {0x0307, 0x01}};
sCImageSensorRegister const kBootClock[7] = {{0x0240, 0x0C}, {0x0241, 0x00}, {0x0242, 0x02}, {0x0243, 0x70},
                                             {0x0247, 0x00}, {0x0248, 0x00}, {0x0200, 0x01}};
sCImageSensorRegister const kFinal[1] = {{0x0200, 0x40}};
sCImageSensorRegister const kLeaveBoot[1] = {{0x0200, 0x80}};
sCImageSensorRegister const kM1[40] = {
    {0x0300, 0x04}, {0x0301, 0xCC}, {0x0302, 0x00}, {0x0303, 0x00}, {0x0304, 0x0E}, {0x0305, 0x00}, {0x0306, 0x71},
    {0x0307, 0x2A}, {0x0308, 0x00}, {0x0309, 0x82}, {0x030A, 0x00}, {0x030B, 0xE3}, {0x0320, 0x40}, {0x0337, 0x00},
    {0x0338, 0x00}, {0x033B, 0x00}, {0x033C, 0x00}, {0x0350, 0x00}, {0x0351, 0x07}, {0x03C0, 0x08}, {0x03C1, 0xE8},
    {0x03C2, 0x01}, {0x03C3, 0xC3}, {0x03C4, 0x00}, {0x03C6, 0x00}, {0x03C9, 0x00}, {0x03CA, 0x00}, {0x03CB, 0x04},
    {0x03CC, 0x50}, {0x03CD, 0x00}, {0x03CE, 0x00}, {0x03CF, 0x05}, {0x03D0, 0x20}, {0x0244, 0x92}, {0x0245, 0x00},
    {0x0246, 0x00}, {0x3CF4, 0x33}, {0x3CF8, 0x00}, {0x3CFC, 0x09}, {0x3D00, 0x39}};
// Replaces the 0x2A that the list above leaves in 0x0307, so it has to be sent after that list.
sCImageSensorRegister const kM2[1] = {{0x0307, 0x0A}};
u8 const kTestCodes[7] = {0x02, 0x04, 0x06, 0x32, 0x34, 0x36, 0x38};

}  // namespace

sVD56RegisterMap const CImageSensorVD56G2::kRegisters = {
    "VD56G2", 0x03C0, 0x03C2, 0x03C6, 0x03C7, 0x0302, 0x0180, 0x0400, 0x003B, kBootReg, 0x02, 0x04, 0x40,
};

sCImageSensorConfig const CImageSensorVD56G2::kConfigTable[kConfigs] = {
    {0xD56, 1104, 1312, 0, 0, 0x100, 0x3C0C, 0x0217, 1228, 2280, 168000000, 0, 64, 4, 1, 0, 0, 1320, 1},
    {0xD56, 1104, 1312, 0, 0, 0x100, 0x460C, 0x0217, 1228, 1953, 168000000, 0, 64, 4, 1, 0, 0, 1320, 1},
    {0xD56, 1104, 1315, 0, 0, 0x100, 0x3C0C, 0x0217, 1228, 2280, 168000000, 2, 64, 4, 1, 0, 0, 1320, 1},
};

CImageSensorVD56G2::CImageSensorVD56G2(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorVD56(name, parent, bus, module, kRegisters, kConfigTable, kExposureMargin, kTestPatterns) {
  linkFrequencyCount = 1;
  linkFrequencyIndex = 0;
  maxChargePumpIndex = 0;
}

void CImageSensorVD56G2::UpdateClockConfig() { SensorConfigUpdate(kClockList, 4); }

void CImageSensorVD56G2::PowerOnSequence(sPowerRailInfo const& r) {
  RailsOn(r, false);
  if (r.gpio[9] != 0xFFFF) ISP_delay(0, 1);
}

void CImageSensorVD56G2::PowerOffSequence(sPowerRailInfo const& r) { RailsOff(r, 0); }

int CImageSensorVD56G2::Reset() {
  streaming = 0;
  return 0;
}

int CImageSensorVD56G2::StreamingStop() {
  int rc = CImageSensorVD56::StreamingStop();
  // -1 lies outside the table's indexes 0 to 2, so after a stop no configuration counts as
  // current, even when the base class returned an error.
  currentConfig = -1;
  return rc;
}

// The argument is ignored: each call writes 1 to the stream register, and streaming is cleared
// even if that write fails.
int CImageSensorVD56G2::Standby(bool) {
  int rc = W8(kStreamReg, 1);
  streaming = 0;
  return rc;
}

int CImageSensorVD56G2::MipiFreqConfigSet(u16 index) {
  if (index != 0) return 1;
  linkFrequencyIndex = 0;
  if (streaming) UpdateClockConfig();
  return 0;
}

int CImageSensorVD56G2::ChargePumpFreqConfigSet(u16 index) {
  if (index != 0) return 1;
  if (!streaming) return 0;
  Q(0x030D, 0x0C0C, 2);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorVD56G2::TestPatternSet(u32 p, bool on) {
  int rc = 0;
  if (on) {
    if (p >= kTestPatterns) return 1;
    // A running stream is paused for the pattern write and restarted with 2 afterwards; streaming
    // itself stays set, which is how the restart below knows it is needed.
    if (streaming) W8(kStreamReg, 1);
    rc = W8(0x0347, u8(kTestCodes[p] | 1));
    if (streaming) rc = W8(kStreamReg, 2);
  } else if (streaming) {
    rc = W8(0x0347, 0);
  }
  return rc;
}

float CImageSensorVD56G2::SensorTemperatureReadGet() {
  if (!streaming) W8(0x0201, 2);
  u8 b[2] = {0, 0};
  R(0x005A, b, 2, 2);
  i16 v = i16(u16(b[0] << 8 | b[1]));  // quarter degrees
  temperatureF = float(v) * 0.25f;
  temperature = i16(v / 4);
  return temperatureF;
}

// Polls at most 20 times with a delay after each miss, and a failed read counts as a miss. The bit
// with value 4 is enough here, whereas BootSequence wants the full state value 7. On timeout it
// returns 0 without calling PrebootStatus.
u16 CImageSensorVD56G2::Preboot() {
  UpdateTimeStamp("Preboot start");
  u8 v = 0;
  bool ready = false;
  for (u32 i = 0; i < 20 && !ready; ++i) {
    if (R(kStateReg, &v, 1, kWait) == 0 && (v & 4)) ready = true;
    if (!ready) ISP_delay(0, 1);
  }
  if (!ready) {
    LUMO_ERR("sensor not ready!\n");
    return 0;
  }
  return PrebootStatus();
}

int CImageSensorVD56G2::PublicKeyGet(u8* key, u32 n, u8* status, u32 m) {
  if (!PublicKeyBoot(n)) return 0;
  if (key != nullptr) memcpy(key, sensorKey, 56);
  if (status != nullptr && m != 0) memset(status, 0, m);
  return 56;
}

int CImageSensorVD56G2::SpecialFnMore(unsigned long long cmd, unsigned long long sub) {
  if (cmd == 1 && sub == 2) StatusRegistersDump();
  return 0;
}

// ---- the concrete class ----

CImageSensorVD56G2MI::CImageSensorVD56G2MI(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56G2(name, parent, bus, module) {
  Log("Fendril %04x\n", rev);
  UpdateTimeStamp("VD56G2MI Boot done");
}

void CImageSensorVD56G2MI::BootSeqLoad() {
  // A non-zero certificate count marks the lists as built. If the builder returned null the count
  // stays 0, so BootSequence skips that step and a later call builds again.
  if (boot.certificate.count != 0) return;
  boot.clock = {kBootClock, 7};
  sCImageSensorRegister const* c = VD56UploadListBuild(0x0900, 1002, 0x6200, kBootReg, 0x02, 0x0268, 8);
  // The count has to fit the list built above: 1002 + 8 + 1 = 1011 here, and 2690 + 1 = 2691 for
  // the patch.
  boot.certificate = {c, u16(c != nullptr ? 1011 : 0)};
  sCImageSensorRegister const* p = VD56UploadListBuild(0x0F00, 2690, 0x6201, kBootReg, 0x04);
  boot.patch = {p, u16(p != nullptr ? 2691 : 0)};
  boot.final = {kFinal, 1};
}

// Flag 1 leaves out the leave-boot command and the state check, flag 2 the key exchange hook, and
// flag 4 the status dump on the early exit. Boot passes 1, so it reports success without reading
// the state. The result is 1 for success or a dummy bus, otherwise 0.
int CImageSensorVD56G2MI::BootSequence(u32 flags) {
  VD56TracePoint(0x167);
  if (currentBus->IsDummy()) return 1;
  lock.Lock();
  UpdateTimeStamp("BootSequence Start");
  if (uploaded == nullptr) {
    if (chipStatus & 8) {
      lock.Unlock();
      booted = 0;
      if (!(flags & 4)) StatusRegistersDump();
      return 0;
    }
    BootSeqLoad();
  } else if (!(chipStatus & 8)) {
    LUMO_WRN("attempt to secure boot a non-provisioned sensor!!!\n");
  }
  UpdateTimeStamp("BootSequence 1");
  if (boot.clock.count != 0) {
    // The clock list starts a new boot, so a key read earlier and a secure stream no longer count.
    sensorKeyRead = 0;
    secureStreaming = 0;
    SensorConfigUpdate(boot.clock.list, boot.clock.count);
    ISP_delay(0, 20);
  }
  UpdateTimeStamp("BootSequence clk");
  if (boot.certificate.count != 0) {
    SensorConfigUpdate(boot.certificate.list, boot.certificate.count);
    ISP_delay(0, 40);
  }
  UpdateTimeStamp("BootSequence cert");
  if (boot.patch.count != 0) {
    SensorConfigUpdate(boot.patch.list, boot.patch.count);
    ISP_delay(0, 20);
  }
  UpdateTimeStamp("BootSequence patch");
  if (boot.final.count != 0) {
    SensorConfigUpdate(boot.final.list, boot.final.count);
    ISP_delay(0, 40);
  }
  if (!(flags & 2)) {
    secureStreaming = 0;
    KeyExchangeHook(flags);
  }
  bool ready = true;
  if (!(flags & 1)) {
    SensorConfigUpdate(kLeaveBoot, 1);
    ISP_delay(0, 20);
    // The sensor took the lists only when it reached ready.
    u8 state = 0;
    ready = R(kStateReg, &state, 1, kWait) == 0 && state == 7;
    if (ready) {
      UpdateTimeStamp("BootSequence done");
      VD56TracePoint(0x168);
      Log("VD56G2 successfully boot up. %x\n", flags);
    } else {
      LUMO_ERR("VD56G2 boot up failed, sensor state %x\n", state);
    }
  }
  lock.Unlock();
  booted = ready ? 1 : 0;
  return ready ? 1 : 0;
}

// These lists also write 0x0304 to 0x0307 and so replace what UpdateClockConfig set there before.
// Index 2 keeps 0x2A in 0x0307, other indexes end with 0x0A.
int CImageSensorVD56G2MI::InitSettingsSet(u32 n) {
  UpdateTimeStamp("InitSettingSet start");
  SensorConfigUpdate(kM1, 40);
  if (n != 2) SensorConfigUpdate(kM2, 1);
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}
