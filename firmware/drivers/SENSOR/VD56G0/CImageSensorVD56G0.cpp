#include "drivers/SENSOR/VD56G0/CImageSensorVD56G0.h"

#include <stdarg.h>
#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/SENSOR/VD56G2/CImageSensorVD56G2.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "pdaf/PDAFPreset.h"

namespace {

constexpr u32 kWait = CSMBusController::kForever;

unsigned long long Microseconds() { return IspTimeCodeGet() / 6; }

sCImageSensorRegister const kClockList[4] = {{0x0304, 0x84}, {0x0305, 0x7B}, {0x0306, 0x00}, {0x0307, 0x01}};
sCImageSensorRegister const kBootClock[6] = {{0x0303, 0x02}, {0x0308, 0x6C}, {0x030A, 0x04},
                                             {0x0301, 0x0C}, {0x0302, 0x00}, {0x0100, 0x01}};
sCImageSensorRegister const kFinal[1] = {{0x0100, 0x80}};
struct sChargePump {
  u32 code, hz;
};
sChargePump const kChargePump[3] = {{12, 54000000}, {11, 58909090}, {12, 54000000}};
u8 const kTestCodes[8] = {0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x14, 0x01};

#define VD56_LIST(l) l, sizeof l / sizeof l[0]

// Settings lists of the revisions (the maker's uploads are built stand-ins).
sCImageSensorRegister const kA0_1[] = {{0x0301, 0x0C}, {0x0302, 0x00}, {0x0303, 0x02}, {0x0308, 0x6C},
                                       {0x0309, 0x01}, {0x030A, 0x04}, {0x0100, 0x01}};
sCImageSensorRegister const kA0_3[] = {{0x1E0C, 0x00}, {0x1E0D, 0x07}};
sCImageSensorRegister const kA0_5[] = {{0x34C4, 0x03}, {0x351C, 0x27}, {0x34C8, 0x00}, {0x34C0, 0xCF},
                                       {0x31A0, 0x04}, {0x31A4, 0x01}, {0x31A5, 0x03}};
sCImageSensorRegister const kA0_6[] = {{0x030B, 0x02}, {0x030C, 0x1D}, {0x30F4, 0x00}, {0x30F5, 0x5A},
                                       {0x0120, 0x05}, {0x0121, 0x58}, {0x0122, 0x03}, {0x0124, 0x00}};
sCImageSensorRegister const kA0_7[] = {{0x0131, 0x0A}};
sCImageSensorRegister const kA0_8[] = {
    {0x0140, 0x0A}, {0x0141, 0x02}, {0x0142, 0x11}, {0x0143, 0x1B}, {0x0160, 0x00}, {0x0161, 0x00}, {0x0164, 0x00},
    {0x0165, 0x00}, {0x0166, 0x05}, {0x0167, 0x20}, {0x0162, 0x04}, {0x0163, 0x50}, {0x0168, 0x01}, {0x0169, 0x01},
    {0x016A, 0x00}, {0x016B, 0x00}, {0x0304, 0x85}, {0x0305, 0x00}, {0x0306, 0x00}, {0x0307, 0x01}, {0x015E, 0x07},
    {0x015F, 0xB4}, {0x0146, 0x00}, {0x0147, 0xED}, {0x014A, 0x00}, {0x0810, 0x02}, {0x0811, 0x00}};
sCImageSensorRegister const kA4_1[] = {{0x0303, 0x02}, {0x0308, 0x6C}, {0x0309, 0x01}, {0x030A, 0x04},
                                       {0x0301, 0x0C}, {0x0302, 0x00}, {0x0100, 0x01}};
sCImageSensorRegister const kA4_3[] = {{0x35E8, 0x00}, {0x3514, 0x1C}, {0x3590, 0x03}, {0x3594, 0x03}, {0x351C, 0x24}};
sCImageSensorRegister const kA4_4[] = {
    {0x030B, 0x06}, {0x30F4, 0x00}, {0x30F5, 0x32}, {0x030C, 0x1D}, {0x0120, 0x05}, {0x0121, 0x58}, {0x0122, 0x03},
    {0x012D, 0x1A}, {0x012E, 0x14}, {0x012F, 0x1A}, {0x0160, 0x00}, {0x0161, 0x00}, {0x0164, 0x00}, {0x0165, 0x00},
    {0x0166, 0x05}, {0x0167, 0x20}, {0x0162, 0x04}, {0x0163, 0x50}, {0x0168, 0x01}, {0x0169, 0x01}, {0x016A, 0x00},
    {0x016B, 0x00}, {0x0200, 0x60}, {0x0201, 0x00}, {0x0202, 0xC0}, {0x0203, 0x00}, {0x0810, 0x02}, {0x0811, 0x00},
    {0x0304, 0x85}, {0x0305, 0x00}, {0x0306, 0x00}, {0x0307, 0x01}, {0x015E, 0x07}, {0x015F, 0xB4}, {0x0146, 0x00},
    {0x0147, 0xED}, {0x014A, 0x00}};
sCImageSensorRegister const kB0_1[] = {{0x3DAF, 0x02}, {0x3DB0, 0x22}};
sCImageSensorRegister const kB0_2[] = {
    {0x0120, 0x05}, {0x0121, 0x58}, {0x0122, 0x03}, {0x0123, 0x00}, {0x012D, 0x1A}, {0x0130, 0x14}, {0x0131, 0x1A},
    {0x0146, 0x00}, {0x0147, 0xED}, {0x014A, 0x00}, {0x015E, 0x07}, {0x015F, 0xB4}, {0x0160, 0x00}, {0x0161, 0x00},
    {0x0164, 0x00}, {0x0165, 0x00}, {0x0166, 0x05}, {0x0167, 0x20}, {0x0162, 0x04}, {0x0163, 0x50}, {0x030B, 0x12}};
sCImageSensorRegister const kEmbeddedOff[] = {{0x0131, 0x0A}};
sCImageSensorRegister const kB2_1[] = {
    {0x0120, 0x05}, {0x0121, 0x58}, {0x0122, 0x03}, {0x0123, 0x00}, {0x012D, 0x1A}, {0x0130, 0x14}, {0x0131, 0x1A},
    {0x0139, 0x08}, {0x013A, 0x00}, {0x0168, 0x01}, {0x0190, 0x11}, {0x0146, 0x00}, {0x0147, 0xED}, {0x014A, 0x00},
    {0x015E, 0x07}, {0x015F, 0xB4}, {0x0160, 0x00}, {0x0161, 0x00}, {0x0162, 0x04}, {0x0163, 0x50}, {0x0164, 0x00},
    {0x0165, 0x00}, {0x0166, 0x05}, {0x0167, 0x20}, {0x030B, 0x12}, {0x030D, 0x0C}, {0x030E, 0x0C}};
sCImageSensorRegister const kBA_1[] = {
    {0x0120, 0x05}, {0x0121, 0x58}, {0x0122, 0x03}, {0x0123, 0x00}, {0x012D, 0x1A}, {0x0130, 0x14}, {0x0131, 0x1A},
    {0x0139, 0x00}, {0x013A, 0x00}, {0x0168, 0x01}, {0x0190, 0x11}, {0x0146, 0x00}, {0x0147, 0xED}, {0x014A, 0x00},
    {0x015E, 0x07}, {0x015F, 0xB4}, {0x0160, 0x00}, {0x0161, 0x00}, {0x0164, 0x00}, {0x0165, 0x00}, {0x0166, 0x05},
    {0x0167, 0x20}, {0x0162, 0x04}, {0x0163, 0x50}, {0x0304, 0x85}, {0x0305, 0x00}, {0x0306, 0x00}, {0x030B, 0x12}};
static_assert(sizeof kB0_2 / sizeof kB0_2[0] == 21 && sizeof kB2_1 / sizeof kB2_1[0] == 27 &&
                  sizeof kBA_1 / sizeof kBA_1[0] == 28 && sizeof kA0_8 / sizeof kA0_8[0] == 27 &&
                  sizeof kA4_4 / sizeof kA4_4[0] == 37,
              "settings lists");

// An upload list of the early silicon or the B family's boot.
sVD56RegList Upload(u16 first, u32 bytes, u16 seed, u16 reg, u8 cmd, u16 first2 = 0, u32 bytes2 = 0) {
  sCImageSensorRegister const* l = VD56UploadListBuild(first, bytes, seed, reg, cmd, first2, bytes2);
  return {l, u16(l != nullptr ? bytes + bytes2 + 1 : 0)};
}

}  // namespace

sVD56RegisterMap const CImageSensorVD56G0::kRegisters = {
    "VD56G0", 0x015E, 0x0146, 0x014A, 0x014B, 0x0122, 0x00C1, 0x0310, 0x00B2, 0x0100, 0x04, 0x08, 0x10,
};

sCImageSensorConfig const CImageSensorVD56G0::kConfigTable[kConfigs] = {
    {0xD56, 1104, 1312, 0, 0, 0x100, 0x3C0C, 0x01CF, 1368, 1972, 162000000, 0, 64, 4, 1, 0, 0, 1320, 1},
    {0xD56, 1104, 1312, 0, 0, 0x100, 0x460C, 0x01CF, 1368, 1678, 162000000, 0, 64, 4, 1, 0, 0, 1320, 1},
    {0xD56, 1104, 1315, 0, 0, 0x100, 0x3C0C, 0x01CF, 1368, 1972, 162000000, 2, 64, 4, 1, 0, 0, 1320, 1},
};

CImageSensorVD56G0::sLinkFreq const CImageSensorVD56G0::kLinkFreqTable[kLinkFrequencies] = {
    {2, 0x84, 0x7B, 0, 794882812}, {2, 0x82, 0xD0, 0, 784875000}, {2, 0x81, 0x36, 0, 775265625},
    {2, 0x7F, 0xA8, 0, 765937500}, {2, 0x7E, 0x22, 0, 756796875}, {2, 0x7C, 0xA8, 0, 747937500},
    {2, 0x7B, 0x34, 0, 739218750}, {2, 0x79, 0xC8, 0, 730687500}, {2, 0x78, 0x68, 0, 722437500},
    {2, 0x82, 0xF3, 0, 785695312}, {2, 0x84, 0x53, 0, 793945312}, {2, 0x84, 0x9B, 0, 795632812},
    {2, 0x84, 0x7B, 0, 794882812},
};

// ---- probe ----

CImageSensor* CImageSensorVD56G0::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  if (ChannelRails(channel, &rails)) {
    RailsOn(rails, true);  // on the kernel's clock: the time code may not run yet
    KS_delay(0, 2);
  }
  // Host module data naming another sensor refuse the probe at once.
  if (!PartAllowed(module, kPartNumber)) return nullptr;
  ISP_delay(0, 1);
  u8 id[4] = {0, 0, 0, 0};
  if (!ProbeRead(bus, kAddress, 0x0000, id, 4)) {
    RailsOff(rails, 0);
    return nullptr;
  }
  u16 d = u16(id[0] << 8 | id[1]);
  if (d != 0x5060 && d != 0x5061 && d != 0x5062) {
    CLogger::Print("VD56G0: UNRECOGNIZED DID %04x\n", d);
    return nullptr;
  }
  u8 major = id[2], minor = id[3];
  u16 rev = u16(major << 8 | minor);
  CImageSensor* s = nullptr;
  if (major == 0x0A) {
    if (minor > 0x0F)
      s = new CImageSensorVD56G0A4(name, parent, bus, module, rev);
    else
      s = new CImageSensorVD56G0A0(name, parent, bus, module, rev);
  } else if (major == 0x0B && d == 0x5062) {
    if ((rev & 0xFFF0) != 0x0B00) {
      CLogger::Print("VD56G0: UNRECOGNIZED FENDRIL VERSION! %04x", rev);
      return nullptr;
    }
    s = new CImageSensorVD56G2MI(name, parent, bus, module, rev);
  } else if (major == 0x0B && d == 0x5061) {
    if ((rev & 0xFFF0) != 0x0BA0) {
      CLogger::Print("VD56G0: UNRECOGNIZED BRUVIK VERSION! %04x\n", rev);
      return nullptr;
    }
    s = new CImageSensorVD56G0BA(name, parent, bus, module, rev);
  } else if (major == 0x0B) {
    if (minor > 0x0F)
      s = new CImageSensorVD56G0B2(name, parent, bus, module, rev);
    else
      s = new CImageSensorVD56G0B0(name, parent, bus, module, rev);
  } else {
    CLogger::Print("VD56G0: UNRECOGNIZED SENSOR VERSION! %02x%02x\n", major, minor);
    return nullptr;
  }
  s->SensorCookieSet(channel);
  s->PowerRailUpdate(&rails);
  return s;
}

// ---- construction ----

CImageSensorVD56G0::CImageSensorVD56G0(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56(name, parent, bus, module, kRegisters, kConfigTable, kExposureMargin, kTestPatterns),
      revision(rev),
      nvmRevision(0),
      keyCheck{},
      linkEntry(&kLinkFreqTable[0]),
      bootCount(0),
      pdpPreset(nullptr) {
  streamStartValue = 3;
  linkFrequencyCount = kLinkFrequencies;
  linkFrequencyIndex = 0;
  maxChargePumpIndex = 3;
}

CImageSensorVD56G0::~CImageSensorVD56G0() {
  if (pdpPreset != nullptr) _lumoFree(pdpPreset);
}

bool CImageSensorVD56G0::WaitForState(u16 reg, u8 expected, u8 mask, u32 tries, u8* last) {
  u8 v = 0;
  bool reached = false;
  if (tries == 0) {  // one read, and the state counts as not reached
    R(reg, &v, 1, kWait);
    if (last != nullptr) *last = v;
    return false;
  }
  for (u32 i = 0; i < tries; ++i) {
    if (R(reg, &v, 1, kWait) != 0) {
      if (last != nullptr) *last = v;
      return false;
    }
    if (debugFlags & 0x8000) Log("VD56G0 %04x State: %02x @%llu uS\n", reg, v, Microseconds());
    if ((v & mask) == expected) {
      reached = true;
      break;
    }
    if (i + 1 == tries) break;
    ISP_delay(0, 1);
  }
  if (last != nullptr) *last = v;
  return reached;
}

// ---- power ----

void CImageSensorVD56G0::PowerOnSequence(sPowerRailInfo const& r) {
  RailsOn(r, false);
  ISP_delay(0, 2);
}

void CImageSensorVD56G0::PowerOffSequence(sPowerRailInfo const& r) {
  u32 p = CIspPlatformIDGet();
  RailsOff(r, p == 172 || p == 173 ? 2 : 0);
}

// ---- configuration ----

int CImageSensorVD56G0::Reset() {
  hostKeyPresent = 0;
  streaming = 0;
  booted = 0;
  currentConfig = -1;
  return 0;
}

void CImageSensorVD56G0::UpdateClockConfig() {
  sCImageSensorRegister l[4];
  memcpy(l, kClockList, sizeof l);
  if (linkEntry != nullptr) {
    l[0].value = linkEntry->reg0304;
    l[1].value = linkEntry->reg0305;
    l[2].value = linkEntry->reg0306;
  }
  SensorConfigUpdate(l, 4);
}

void CImageSensorVD56G0::ApplyMiscSettings(u32 n) {
  if (n == 0 || n == 2)
    Q(0x0140, 0x0A, 1);
  else if (n == 1)
    Q(0x0140, 0x08, 1);
  Q(0x0124, u32(syncValue | (MultiCameraSyncModeGet() == 2 ? 1 : 0)), 1);
}

int CImageSensorVD56G0::MultiCameraSyncApply() {
  u32 const mode = MultiCameraSyncModeGet();
  int rc = 0;
  if (streaming) rc = W8(0x0124, u8(syncValue | (mode == 2 ? 1 : 0)));
  return mode == 1 ? -1 : rc;
}

// ---- frame timing, exposure, gain ----

// ---- streaming ----

int CImageSensorVD56G0::StartStep() {
  if (currentConfig == 2 && secureStreaming) return SecureStreamingStart();
  Log("VD56G0 %c streaming on @%llu\n", 'N', Microseconds());
  return W8(0x0102, 2);
}

int CImageSensorVD56G0::Standby(bool enter) {
  if (!streaming) return 1;
  if (enter) {
    Log("VD56G0 streaming off @%llu\n", Microseconds());
    return W8(0x0102, 1);
  }
  if (currentConfig < 0) return 1;
  return StartStep();
}

int CImageSensorVD56G0::SecureStreamingStart() {
  sCImageSensorRegister l[9];
  for (u32 i = 0; i < 8; ++i) l[i] = {u16(0x0722 + i), 0xFF};
  l[8] = {0x0102, 0x10};
  u8 s = 0;
  R(0x00AC, &s, 1, kWait);
  if (debugFlags & 0x4000) Log("VD56G0 state %02x\n", s);
  if (s != 7 && s != 8) LUMO_ERR("SecureStreamingStart: Unexpected sensor state %x\n", s);
  if (s == 8) {
    Log("VD56G0 is streaming\n");
    bool off = false;
    for (u32 i = 0; i < 50; ++i) {
      if (R(0x00AC, &s, 1, kWait) != 0) break;
      if (s == 7) {
        off = true;
        break;
      }
      ISP_delay(0, 1);
    }
    if (!off) {
      R(0x00AC, &s, 1, kWait);
      if (debugFlags & 0x4000) Log("VD56G0 state %02x\n", s);
      LUMO_ERR("Wait for streaming off time out %x\n", s);
    }
  }
  if (nonce != 0)
    for (u32 i = 0; i < 8; ++i) l[i].value = u8(nonce >> (56 - 8 * i));
  SensorConfigUpdate(l, 9);
  bool cleared = false;
  for (u32 i = 0; i < 20; ++i) {
    u8 v = 0;
    if (R(0x0201, &v, 1, kWait) != 0) break;
    if (!(v & 0x10)) {
      cleared = true;
      break;
    }
    ISP_delay(0, 1);
  }
  if (cleared) {
    Log("VD56G0 %c streaming on @%llu\n", 'S', Microseconds());
    return W8(0x0102, 4);
  }
  u8 v = 0;
  R(0x0201, &v, 1, kWait);
  LUMO_ERR("Wait for nonce update time out %x\n", v);
  Log("VD56G0 %c streaming on @%llu\n", 'N', Microseconds());
  return W8(0x0102, 2);
}

// ---- the smaller operations ----

int CImageSensorVD56G0::MipiFreqConfigSet(u16 index) {
  if (index >= kLinkFrequencies) return 1;
  linkFrequencyIndex = index;
  linkEntry = &kLinkFreqTable[index];
  if (streaming) UpdateClockConfig();
  return 0;
}

u32 CImageSensorVD56G0::MipiFreqGet(u16 index) { return index < kLinkFrequencies ? kLinkFreqTable[index].hz : 0; }

u32 CImageSensorVD56G0::ChargePumpFreqGet(u16 index) { return index <= 2 ? kChargePump[index].hz : 0; }

int CImageSensorVD56G0::ChargePumpFreqConfigSet(u16 index) {
  if (index > 2) return 1;
  int rc = 0;
  if (streaming) {
    Q(0x030D, kChargePump[index].code * 257, 2);
    rc = currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  }
  chargePumpIndex = index;
  return rc;
}

int CImageSensorVD56G0::TestPatternSet(u32 p, bool on) {
  bool extra = (chipStatus & 0xB2000000u) == 0xB2000000u;
  if (on) {
    if (p >= kTestPatterns) return 1;
    Q(0x012E, kTestCodes[p] | 0x100u, 2);
    if (extra) Q(0x013A, 1, 1);
  } else if (streaming) {
    Q(0x012E, 0, 1);
    if (extra) Q(0x013A, 0, 1);
  }
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

float CImageSensorVD56G0::SensorTemperatureReadGet() {
  if (!streaming) W8(0x0101, 2);
  u8 b[2] = {0, 0};
  int rc = R(0x00B0, b, 2, 5);
  if (b[0] & 0x02) b[0] |= 0xFC;  // 10-bit two's complement
  i16 v = i16(u16(b[0] << 8 | b[1]));
  temperatureF = float(v) * 0.5f;
  temperature = i16(v / 2);
  (void)rc;
  return temperatureF;
}

// ---- boot, keys ----

int CImageSensorVD56G0::Boot() {
  booted = 0;
  return BootSequence(3);
}

void CImageSensorVD56G0::KDF_HMACBoot() {
  sVD56ProductSettings const& ps = VD56ProductSettingsGet();
  sCImageSensorRegister l[32];
  for (u32 i = 0; i < 32; ++i) l[i] = {u16(0x0762 + i), ps.bootValueTemplate[i]};
  bool present = false;
  for (u32 i = 0; i < 8; ++i) present = present || bootValue[i] != 0;
  if (present) {
    for (u32 i = 0; i < bootValueLength && i < 32; ++i) l[i].value = bootValue[i];
  } else {
    for (u32 i = 0; i < 32; ++i) l[i].value = ps.defaultBootValue[i];
  }
  SensorConfigUpdate(l, 32);
}

int CImageSensorVD56G0::PublicKeyGet(u8* key, u32 n, u8* status, u32 m) {
  if (!PublicKeyBoot(n)) return 0;
  // A sensor found already booted skips the key request: no key was read.
  if (!sensorKeyRead) {
    LUMO_ERR("PublicKeyGet: sensor key not read\n");
    return 0;
  }
  if (key != nullptr) memcpy(key, sensorKey, 56);
  if (status == nullptr || m == 0) return 56;
  memset(status, 0, m);
  if ((nvmRevision == 0xFF && keyCheck[0] == 0xFF && keyCheck[1] == 0xFF && keyCheck[2] == 0xFF) ||
      (nvmRevision == 0 && keyCheck[0] == 0 && keyCheck[1] == 0 && keyCheck[2] == 0)) {
    LUMO_ERR("PublicKeyGet: Invalid nvm rev & kcv status. %x %x %x %x\n", nvmRevision, keyCheck[0], keyCheck[1],
             keyCheck[2]);
    return 0;
  }
  if (m >= 8) {
    status[3] = nvmRevision;
    status[5] = keyCheck[2];
    status[6] = keyCheck[1];
    status[7] = keyCheck[0];
  }
  return 56;
}

// ---- module memory ----

int CImageSensorVD56G0::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  if (memory == nullptr) return 1;
  int rc = CImageSensorVD56::ModuleInfoGet(info);
  if (pdpPreset != nullptr) {
    u16 work[256];
    PDAF::GetPDPPreset_JU_VD56G0_1x1HV(memory + 0x237, 0, memory + 0x3B7, 0, 0, work, (PDAF::ISP::PDP*)pdpPreset);
  }
  return rc;
}

// ---- debug ----

int CImageSensorVD56G0::SpecialFnMore(unsigned long long cmd, unsigned long long sub) {
  if (cmd == 1 && sub == 2) LUMO_ERR("%s %d backdoor fn deprecated!\n", name, 1745);
  if (cmd == 0xEAA0A) StatusRegistersDump();
  return 0;
}

// ---- the A-cut ----

CImageSensorVD56G0A0::CImageSensorVD56G0A0(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56G0(name, parent, bus, module, rev) {
  chipStatus = 0xA000;
  Log("VD56G0 chip status: %04x\n", chipStatus);
}

int CImageSensorVD56G0A0::InitSettingsSet(u32 n) {
  SensorConfigUpdate(VD56_LIST(kA0_1));
  ISP_delay(0, 20);
  sVD56RegList p2 = Upload(0x0C00, 4020, 0xA02, 0x0103, 0x20);
  SensorConfigUpdate(p2.list, p2.count);
  ISP_delay(0, 20);
  SensorConfigUpdate(VD56_LIST(kA0_3));
  ISP_delay(0, 20);
  sVD56RegList p4 = Upload(0xB580, 3200, 0xA04, 0x0100, 0x10, 0xA580, 2048);
  SensorConfigUpdate(p4.list, p4.count);
  ISP_delay(0, 20);
  SensorConfigUpdate(VD56_LIST(kA0_5));
  ISP_delay(0, 8);
  UpdateClockConfig();
  SensorConfigUpdate(VD56_LIST(kA0_6));
  if (n != 2) SensorConfigUpdate(VD56_LIST(kA0_7));
  SensorConfigUpdate(VD56_LIST(kA0_8));
  ApplyMiscSettings(n);
  return 0;
}

int CImageSensorVD56G0A4::InitSettingsSet(u32 n) {
  SensorConfigUpdate(VD56_LIST(kA4_1));
  ISP_delay(0, 20);
  sVD56RegList p2 = Upload(0x0C00, 106, 0xA42, 0x0103, 0x20);
  SensorConfigUpdate(p2.list, p2.count);
  ISP_delay(0, 20);
  SensorConfigUpdate(VD56_LIST(kA4_3));
  ISP_delay(0, 20);
  SensorConfigUpdate(VD56_LIST(kA4_4));
  ISP_delay(0, 20);
  ApplyMiscSettings(n);
  return 0;
}

int CImageSensorVD56G0A0::AnalogGainUpdate(u16 g) {
  u16 code = SensorAnalogGainQuery(g);
  Q(0x3514, code < 24 ? 0x3C : 0x1C, 1);
  Q(0x014A, code & 0xFF, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorVD56G0A0::TestPatternSet(u32, bool on) {
  if (on)
    Q(0x012E, 1, 1);
  else if (streaming)
    Q(0x012E, 0, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

u32 CImageSensorVD56G0A0::MinEITGet(u32 config) {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c != nullptr ? 3 * c->mainClock / 10000 : 0;
}

float CImageSensorVD56G0A0::SensorTemperatureReadGet() {
  if (!streaming) W8(0x0101, 2);
  u8 b[2] = {0, 0};
  R(0x00B0, b, 2, kWait);
  // The reading is the same 10-bit two's complement as the later silicon's:
  // sign-extended, so that 0x03, 0xFE reads -1 degree rather than 511.
  if (b[0] & 0x02) b[0] |= 0xFC;
  i16 v = i16(u16(b[0] << 8 | b[1]));
  temperatureF = float(v) * 0.5f;
  temperature = i16(v / 2);
  return temperatureF;
}

// ---- the B family ----

CImageSensorVD56G0B0::CImageSensorVD56G0B0(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56G0(name, parent, bus, module, rev) {
  bootCount = 0;
  if (WaitForState(0x00A7, 1, 1, 20))
    SensorConfigUpdate(VD56_LIST(kBootClock));
  else
    LUMO_ERR("sensor not up!\n");
  if (rev < 0x0B10) UpdateTimeStamp("VD56G0B0 Boot done");
}

CImageSensorVD56G0B0::~CImageSensorVD56G0B0() {}

void CImageSensorVD56G0B0::BootSeqLoad() {
  boot.clock = {VD56_LIST(kBootClock)};
  boot.certificate = Upload(0x0900, 406, 0xB00, 0x0100, 4);
  boot.patch = Upload(0x0C00, 1666, 0xB01, 0x0100, 8);
  boot.final = {nullptr, 0};
}

u16 CImageSensorVD56G0B0::Preboot() {
  UpdateTimeStamp("Preboot start");
  if (!WaitForState(0x00AC, 4, 4, 20)) {
    LUMO_ERR("sensor not ready!\n");
    return 0;
  }
  return PrebootStatus();
}

u16 CImageSensorVD56G0B0::QueryBootStatus(u32) {
  u8 b[2] = {0, 0};
  if (R(0x00A8, b, 2, kWait) != 0) {
    LUMO_ERR("QueryBootStatus fail!\n");
    return 0;
  }
  return u16(b[0] << 8 | b[1]);
}

int CImageSensorVD56G0B0::BootSequence(u32 flags) {
  VD56TracePoint(0x167);
  if (currentBus->IsDummy()) return 1;
  lock.Lock();
  bool ok = false;
  do {
    if (chipStatus == 0) {
      chipStatus = Preboot() | (u32(revision & 0xFFF) << 20);
      Log("VD56G0 chip status: %08x %s\n", chipStatus, (chipStatus & 8) ? "provisioned" : "non-provisioned");
    }
    ++bootCount;
    Log("VD56G0 %s(%d) started %x %llu\n", "BootSequence", bootCount, flags, Microseconds());
    UpdateTimeStamp("BootSequence Start");
    u8 state = 0;
    R(0x00AC, &state, 1, kWait);
    if (debugFlags & 0x4000) Log("VD56G0 state %02x\n", state);
    if (state == 0xFF) {
      LUMO_ERR("Sensor in Halt state! A power cycle is needed.\n");
      break;
    }
    if (state >= 7) {
      booted = 1;
      Log("Brindle already boot up.\n");
      ok = true;
      break;
    }
    bool provisioned = chipStatus & 8;
    if (uploaded == nullptr) {
      if (provisioned) break;
      BootSeqLoad();
    } else if (!provisioned) {
      LUMO_WRN("attempt to secure boot a non-provisioned sensor!!!\n");
    }
    UpdateTimeStamp("BootSequence 1");
    if (!WaitForState(0x00A7, 1, 1, 20)) {
      LUMO_ERR("system not up!\n");
      break;
    }
    if (state <= 3 && boot.clock.count != 0) {
      sensorKeyRead = 0;
      secureStreaming = 0;
      SensorConfigUpdate(boot.clock.list, boot.clock.count);
      if (!WaitForState(0x00AC, 4, 0xFF, 20)) {
        LUMO_ERR("VD56G0_Bx_DEV_0_clock_config time out\n");
        break;
      }
      UpdateTimeStamp("BootSequence clk");
    }
    u16 s = QueryBootStatus(1);
    if ((s & 6) != 6 && boot.certificate.count != 0) {
      SensorConfigUpdate(boot.certificate.list, boot.certificate.count);
      if (!WaitForState(0x00A9, 2, 2, 100)) {
        LUMO_ERR("VD56G0_Bx_DEV_0_patch_header time out\n");
        break;
      }
      UpdateTimeStamp("BootSequence cert");
    }
    s = QueryBootStatus(2);
    if ((s & 0x7B7E) != 0x7B7E && boot.patch.count != 0) {
      SensorConfigUpdate(boot.patch.list, boot.patch.count);
      if (!WaitForState(0x00A8, 0x40, 0x40, 100)) {
        LUMO_ERR("VD56G0_Bx_DEV_0_patch_header time out\n");
        break;
      }
      UpdateTimeStamp("BootSequence patch");
    }
    if (boot.final.count != 0) SensorConfigUpdate(boot.final.list, boot.final.count);
    if (!(flags & 2)) {
      secureStreaming = 0;
      if (PublicKeyExchange(flags) != 0) break;
    }
    if (flags & 1) {
      ok = true;
      break;
    }
    SensorConfigUpdate(kFinal, 1);
    if (WaitForState(0x00AC, 7, 0xFF, 45)) {
      R(0x04AC, &nvmRevision, 1, kWait);
      R(0x07EC, keyCheck, 3, kWait);
      UpdateTimeStamp("BootSequence done");
      VD56TracePoint(0x168);
      booted = 1;
      ok = true;
    } else {
      LUMO_ERR("VD56G0_Bx_VT_patch time out\n");
      R(0x00AC, &state, 1, kWait);
      if (debugFlags & 0x4000) Log("VD56G0 state %02x\n", state);
      LUMO_ERR("sensorStatus %d\n", state);
    }
  } while (false);
  lock.Unlock();
  if (ok) {
    Log("VD56G0 %s boot up(%d). %x %d\n", (flags & 1) ? "partially" : "successfully", bootCount, flags, booted);
    return 1;
  }
  Log("VD56G0 boot up(%d) failed. %x\n", bootCount, flags);
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->SpecialFn(2780, 0, 0, 0);
  if (!(flags & 4)) StatusRegistersDump();
  return 0;
}

int CImageSensorVD56G0B0::PublicKeyExchange(u32 flags) {
  if ((flags & 4) && (chipStatus & 8)) {
    UpdateTimeStamp("PublicKeyExchange start");
    static sCImageSensorRegister const kAsk[2] = {{0x0100, 0x10}, {0x0100, 0x20}};
    SensorConfigUpdate(kAsk, 2);
    if (WaitForState(0x00B8, 4, 4, 100)) {
      if (R(0x0037, sensorKey, 56, kWait) == 0)
        sensorKeyRead = 1;
      else
        LUMO_ERR("PublicKey Read fail!\n");
    } else {
      LUMO_ERR("Wait for sensor public keys time out\n");
    }
    UpdateTimeStamp("PublicKeyExchange end");
  }
  if (flags & 2) return 0;
  KDF_HMACBoot();
  if (secureStreaming || !(chipStatus & 8)) return 0;
  sCImageSensorRegister l[57];
  u8 const* key = hostKeyPresent ? hostKey : VD56ProductSettingsGet().defaultHostPublicKey;
  for (u32 i = 0; i < 56; ++i) l[i] = {u16(0x072A + i), key[i]};
  l[56] = {0x0100, 0x40};
  SensorConfigUpdate(l, 57);
  if (!WaitForState(0x00B8, 0x10, 0x10, 10)) {
    LUMO_ERR("Wait for host public keys time out\n");
    return 1;
  }
  if (!WaitForState(0x00A9, 0x10, 0x10, 100)) {
    LUMO_ERR("Wait for EPOCH time out\n");
    return 1;
  }
  if (hostKeyPresent) secureStreaming = 1;
  return 0;
}

int CImageSensorVD56G0B0::InitSettingsSet(u32 n) {
  UpdateTimeStamp("InitSettingSet start");
  SensorConfigUpdate(VD56_LIST(kB0_1));
  SensorConfigUpdate(VD56_LIST(kB0_2));
  UpdateClockConfig();
  if (n != 2) SensorConfigUpdate(VD56_LIST(kEmbeddedOff));
  ApplyMiscSettings(n);
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}

CImageSensorVD56G0B2::CImageSensorVD56G0B2(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56G0B0(name, parent, bus, module, rev) {
  pdpPreset = _lumoCalloc(1, sizeof(PDAF::ISP::PDP));
}

void CImageSensorVD56G0B2::BootSeqLoad() {
  boot.clock = {VD56_LIST(kBootClock)};
  if (((chipStatus >> 8) & 0x7F) == 0x0A) {
    boot.certificate = Upload(0x0900, 405, 0xB20, 0x0100, 4);
    boot.patch = Upload(0x0C00, 1330, 0xB21, 0x0100, 8);
  } else {
    boot.certificate = Upload(0x0900, 394, 0xB22, 0x0100, 4);
    boot.patch = Upload(0x0C00, 354, 0xB23, 0x0100, 8);
  }
  boot.final = {kFinal, 1};
}

int CImageSensorVD56G0B2::InitSettingsSet(u32 n) {
  UpdateTimeStamp("InitSettingSet start");
  SensorConfigUpdate(VD56_LIST(kB2_1));
  UpdateClockConfig();
  if (n != 2) SensorConfigUpdate(VD56_LIST(kEmbeddedOff));
  Q(0x0124, u32(syncValue | (MultiCameraSyncModeGet() == 2 ? 1 : 0)), 1);
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}

CImageSensorVD56G0BA::CImageSensorVD56G0BA(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56G0B0(name, parent, bus, module, rev) {
  Log("Bruvik %04x\n", rev);
  pdpPreset = _lumoCalloc(1, sizeof(PDAF::ISP::PDP));
}

void CImageSensorVD56G0BA::BootSeqLoad() {
  if (boot.certificate.count != 0) return;  // keeps the lists already installed
  u8 code = 0;
  R(0x0026, &code, 1, kWait);
  boot.clock = {VD56_LIST(kBootClock)};
  if (code == 0x0A)
    boot.certificate = Upload(0x0900, 412, 0xBA0, 0x0100, 4);
  else
    boot.certificate = Upload(0x0900, 400, 0xBA1, 0x0100, 4);
  boot.patch = Upload(0x0C00, 114, 0xBA2, 0x0100, 8);
  boot.final = {kFinal, 1};
}

int CImageSensorVD56G0BA::PublicKeyExchange(u32 flags) {
  if ((flags & 4) && (chipStatus & 8)) {
    UpdateTimeStamp("PublicKeyExchange start");
    static sCImageSensorRegister const kAsk[2] = {{0x0100, 0x10}, {0x0100, 0x20}};
    SensorConfigUpdate(kAsk, 2);
    R(0x0037, sensorKey, 56, kWait);
    sensorKeyRead = 1;
    UpdateTimeStamp("PublicKeyExchange end");
  }
  if (flags & 2) return 0;
  KDF_HMACBoot();
  if (secureStreaming || !(chipStatus & 8) || !hostKeyPresent) return 0;
  sCImageSensorRegister l[57];
  for (u32 i = 0; i < 56; ++i) l[i] = {u16(0x072A + i), hostKey[i]};
  l[56] = {0x0100, 0x40};
  SensorConfigUpdate(l, 57);
  if (!WaitForState(0x00B8, 0x10, 0x10, 100)) {
    LUMO_ERR("Wait for host public keys time out\n");
    return 1;
  }
  if (!WaitForState(0x00A9, 0x10, 0x10, 100)) {
    LUMO_ERR("Wait for EPOCH time out\n");
    return 1;
  }
  secureStreaming = 1;
  return 0;
}

int CImageSensorVD56G0BA::InitSettingsSet(u32 n) {
  UpdateTimeStamp("InitSettingSet start");
  SensorConfigUpdate(VD56_LIST(kBA_1));
  UpdateClockConfig();
  if (n != 2) SensorConfigUpdate(VD56_LIST(kEmbeddedOff));
  Q(0x0124, u32(syncValue | (MultiCameraSyncModeGet() == 2 ? 1 : 0)), 1);
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}
