#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"

#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kWait = 0x7FFFFFFFu;
constexpr u16 kAbsent = 0xFFFF;
constexpr u32 kTickNs = 1000000;  // the kernel tick: 1 ms
constexpr u32 kHeader = 32;

sIMX414SecureSettings gSettings = {
    {0x18, 0x00},
    {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x4B, 0xD8, 0x16, 0x6F, 0xA3, 0x20, 0xC9, 0x55, 0x0E, 0xB7, 0x84,
     0x1D, 0x62, 0xF0, 0x39, 0xAE, 0x73, 0x08, 0xCB, 0x94, 0x2F, 0x66, 0xD1, 0x4A, 0xB5, 0x13, 0x7C,
     0xE8, 0x05, 0x9F, 0x52, 0xC4, 0x3B, 0x77, 0xA0, 0x1E, 0xD6, 0x89, 0x40, 0xFB, 0x26, 0x6D, 0x98,
     0x31, 0xCE, 0x5A, 0x07, 0xB2, 0x8F, 0x44, 0xE9, 0x1C, 0x75, 0xAA, 0x03, 0xDE, 0x68, 0x97, 0x50},
};

u16 Rail(sPowerRailInfo const& r, u32 k) { return CPowerSupply::RailLineGet(r, 0xAA550000u + k); }

// The link-training lists (the same content on both samples).
sCImageSensorRegister const kTraining1[10] = {{0x052C, 1}, {0x0511, 0x82}, {0x052A, 0}, {0x0518, 0x0C},
                                              {0x0519, 0x0C}, {0x051D, 0},  {0x0512, 0}, {0x051C, 0},
                                              {0x0524, 1},    {0x0525, 1}};
sCImageSensorRegister const kTraining2[2] = {{0x0500, 1}, {0x0510, 1}};
// The master-synchronisation list: the sync role, then the sync pins and
// timing (the sensor maker's values).
sCImageSensorRegister const kMasterSync[19] = {
    {0x0108, 2},    {0x0660, 1},    {0x0658, 0},    {0x0659, 1},    {0x06C0, 0},    {0x06C1, 0},    {0x06C2, 1},
    {0x06C5, 0},    {0x06C6, 0},    {0x06C7, 0},    {0x06C8, 0},    {0x06C9, 0x10}, {0x06CA, 0},    {0x06CB, 0},
    {0x06CC, 0},    {0x06CD, 0},    {0x06CE, 0},    {0x06CF, 0x10}, {0x0672, 1}};

u64 Micros(u64 start) {
  u32 const f = IspTimestampFrequency();
  return f != 0 ? (IspTimeCodeGet() - start) * 1000000ull / f : 0;
}

}  // namespace

sIMX414SecureSettings const& IMX414SecureSettingsGet() { return gSettings; }
void IMX414SecureSettingsSet(sIMX414SecureSettings const& s) { gSettings = s; }

u32 const CImageSensorIMX414::kLinkCode[kLinkCodes] = {27000, 26930, 25800, 26450, 25730};
// clang-format off
#define IMX414_ROW(w, h, bin, fps, fl, x, y, idx) \
  {0x414, w, h, bin, bin, 256, fps, 256, 3856, fl, 820800000, idx, 64, 5, 1, x, y, 0x0100041E, 1}
sCImageSensorConfig const CImageSensorIMX414::kTableA[kConfigs] = {
    IMX414_ROW(3392, 2324, 0, 7672, 7094, 80, 60, 0),   IMX414_ROW(3392, 1908, 0, 7672, 7094, 80, 268, 1),
    IMX414_ROW(1696, 956, 1, 15344, 3548, 80, 264, 2),  IMX414_ROW(3392, 2324, 0, 15349, 7094, 80, 60, 3),
    IMX414_ROW(3392, 4640, 0, 7672, 7094, 80, 60, 4),   IMX414_ROW(3392, 3816, 0, 7672, 7094, 80, 260, 5),
    IMX414_ROW(1696, 1920, 1, 15344, 3548, 80, 260, 6), IMX414_ROW(1776, 1220, 1, 15344, 3548, 0, 0, 7),
    IMX414_ROW(3552, 2440, 0, 7672, 7094, 0, 0, 8),     IMX414_ROW(3392, 1908, 0, 15344, 3548, 80, 268, 9),
};
sCImageSensorConfig const CImageSensorIMX414::kTableB[kConfigs] = {
    IMX414_ROW(3392, 2324, 0, 7672, 7094, 0, 0, 0),     IMX414_ROW(3392, 1908, 0, 7672, 7094, 0, 208, 1),
    IMX414_ROW(1696, 956, 1, 15344, 3548, 80, 264, 2),  IMX414_ROW(3392, 2324, 0, 15349, 7094, 0, 0, 3),
    IMX414_ROW(3392, 4640, 0, 7672, 7094, 0, 0, 4),     IMX414_ROW(3392, 1908, 0, 7672, 7094, 0, 208, 5),
    IMX414_ROW(1696, 1920, 1, 15344, 3548, 80, 260, 6), IMX414_ROW(1776, 1220, 1, 15344, 3548, 0, 0, 7),
    IMX414_ROW(3552, 2440, 0, 7672, 7094, 0, 0, 8),     IMX414_ROW(3392, 1908, 0, 15344, 3548, 0, 208, 1),
};
#undef IMX414_ROW
u16 const CImageSensorIMX414::kReadoutWindow[kConfigs][6] = {
    {80, 3471, 60, 2383, 0, 0},  {80, 3471, 268, 2175, 0, 0}, {80, 3471, 264, 2175, 0, 0}, {80, 3471, 60, 2383, 0, 0},
    {80, 3471, 60, 2379, 0, 0},  {80, 3471, 260, 2179, 0, 0}, {80, 3471, 260, 2179, 0, 0}, {0, 3551, 0, 2439, 0, 0},
    {0, 3551, 0, 2339, 0, 0},    {80, 3471, 268, 2175, 0, 0},
};
// clang-format on

void CImageSensorIMX414::PowerOnSequence(sPowerRailInfo const& r) {
  static u32 const kOrder[5] = {3, 2, 0, 1, 8};
  for (u32 k : kOrder) PowerLine(Rail(r, k), true);
  if (Rail(r, 9) != kAbsent) {
    ISP_delay(0, 2);
    PowerLine(Rail(r, 9), true);
  }
  ISP_delay(0, 5);
}

void CImageSensorIMX414::PowerOffSequence(sPowerRailInfo const& r) {
  static u32 const kFirst[2] = {9, 8};
  for (u32 k : kFirst) {
    if (Rail(r, k) == kAbsent) continue;
    PowerLine(Rail(r, k), false);
    ISP_delay(0, 2);
  }
  static u32 const kOrder[4] = {1, 0, 2, 3};
  for (u32 k : kOrder) PowerLine(Rail(r, k), false);
  ISP_delay(0, 2);
}

bool CImageSensorIMX414::NVMDataAccessible(u16 address, CSMBusController* bus) {
  static sCImageSensorRegister const kWrites[5] = {{0x0510, 0}, {0x0500, 0}, {0x0101, 0}, {0xE002, 0}, {0xE000, 1}};
  for (auto const& w : kWrites) {
    if (bus->Write(address, w.address, u8(w.value), kWait) != 0) {
      CLogger::Print("Sensor NVM Data not accessible\n");
      return false;
    }
  }
  return true;
}

CImageSensor* CImageSensorIMX414::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  bool const haveRails = ChannelRails(channel, &rails);
  if (haveRails) PowerOnSequence(rails);
  if (module != nullptr && module->size >= 4) {
    u32 model;
    memcpy(&model, module->data, 4);
    if (model != 0 && model != kPartNumber) {
      CLogger::Print("IMX414: Invalid Sensor ID: 0x%x\n", model);
      return nullptr;
    }
  }
  u8 id[8] = {};
  if (!ProbeRead(bus, kAddress, 0xFFC7, id, 8)) {
    if (haveRails) PowerOffSequence(rails);
    return nullptr;
  }
  if (id[0] != 0x04 || id[1] != 0x14 || !NVMDataAccessible(kAddress, bus)) return nullptr;
  CImageSensorIMX414* s = id[7] == 1 ? new CImageSensorIMX414ES2(name, parent, bus, module)
                                     : new CImageSensorIMX414(name, parent, bus, module);
  s->ChannelSet(channel);
  s->PowerRailUpdate(&rails);
  return s;
}

namespace {
u16 const kFine414[CImageSensorIMX414::kConfigs] = {1384, 1384, 1384, 1384, 1384, 1384, 1384, 1384, 1384, 1384};
}  // namespace

CImageSensorIMX414::CImageSensorIMX414(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX414(name, parent, bus, module,
                         {"IMX414", &kModule414, kConfigs, kTableA, kReadoutWindow, kFine414, kLinkCode, kLinkCodes,
                          kIntegrationMargin, 0x7FFFE}) {}

CImageSensorIMX414::CImageSensorIMX414(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, sTables const& t)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false),
      tables(t),
      channel(0),
      nvm(nullptr),
      keyAvailable(0),
      sensorKey{},
      hostKeySet(0),
      hostKey{},
      hostBootWord(0),
      modeTable(t.modes),
      contextFlag(0),
      pendingPattern(9),
      bootLock(0),
      sequence(nullptr),
      totalEntries(0),
      lists{},
      listCount{},
      provisioned(0),
      statusBuffer{},
      alpm(0xFF),
      lastGain{0xFFFF, 0xFFFF},
      sifrFlag(0),
      sifrSkipRatio(-1),
      sifrRatio{1024, 1024},
      sifrLineOffset(0),
      overrideCode(0),
      linkClock(8800000),
      hsOutputLevel(0),
      clockList{},
      nvmMap{},
      defects(nullptr),
      defectCount(0),
      defectRaw(nullptr),
      defectWords(nullptr),
      serialText{} {
  lineLength = 3392;
  frameLength = 2324;
  configCount = t.configs;
  exposureMargin = t.margin;
  linkFrequencyCount = u16(t.linkCount);
  linkFrequencyIndex = 0;
  pixelFrequencyCount = 1;
  chargePumpIndex = 2;
  nvm = ModuleMemoryCreate(kNvmSize);
  if (CResourcePool::instance != nullptr) bootLock = CResourcePool::instance->ObjectAcquire();
  if (bootLock != 0) KS_defres(RESOURCE(bootLock), 0);
  sIMX414SecureSettings const& st = IMX414SecureSettingsGet();
  clockList[0] = {0x1210, st.clock[0]};
  clockList[1] = {0x1211, st.clock[1]};
  clockList[2] = {0x1103, 1};
  clockList[3] = {0x1113, 1};
  lists[0] = clockList;
  listCount[0] = 4;
  totalEntries = 0;
  sConnectivity const* k = CSystemConfigurator::instance != nullptr ? CSystemConfigurator::ConnectivitiesGet(0) : nullptr;
  hsOutputLevel = u16(k != nullptr ? k->outputLevel : 300);
}

CImageSensorIMX414::~CImageSensorIMX414() {
  if (nvm != nullptr) _lumoFree(nvm);
  nvmData = nullptr;
  if (sequence != nullptr) _lumoFree(sequence);
  if (defects != nullptr) _lumoFree(defects);
  if (defectRaw != nullptr) _lumoFree(defectRaw);
  if (bootLock != 0) CResourcePool::instance->Return(bootLock);
}

void CImageSensorIMX414::HWReset() {
  if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->GpioSet(15, false);
  KS_delay(0, 2);
  if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->GpioSet(15, true);
  KS_delay(0, 60);
}

void CImageSensorIMX414::SensorConfigUpdate(sCImageSensorRegister const* list, u32 n) {
  sendSensorConfig(n, list);
  u32 const ms = n * 25000u / kTickNs;
  if (ms != 0) ISP_delay(0, ms);
}

// The first sample's initialisation: the pixel array and clocks as the
// sensor maker sets them up (only what this driver relies on).
int CImageSensorIMX414::Reset() {
  CLogger::Print("IMX414 ES1: %s\n", "Reset");
  HWReset();
  static sCImageSensorRegister const kInit[4] = {{0x1204, 0}, {0x1205, 0}, {0x1206, 1}, {0x1207, 0x96}};
  for (auto const& p : kInit) {
    W8(p.address, u8(p.value));
    currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  }
  KS_delay(0, 25);
  streaming = 0;
  return 0;
}

int CImageSensorIMX414::Standby(bool on) {
  if (!streaming) return 1;
  W8(0x0100, on ? 0 : 1);
  return 0;
}

// A mode's list: the unlock pair, line and frame length, the readout start
// and the output size of its row.
void CImageSensorIMX414::SendModeList(u32 cfg) {
  sCImageSensorConfig const& c = modeTable[cfg];
  u16 const* w = tables.window[cfg];
  u16 const height = u16((cfg == 4 || cfg == 5 || cfg == 6) ? c.height / 2 : c.height);
  sCImageSensorRegister const list[] = {
      {0x30EB, 5},
      {0x30EB, 0x0C},
      {0x0342, u16(c.lineLength >> 8)},
      {0x0343, u16(c.lineLength & 0xFF)},
      {0x0155, u16((c.frameLength >> 16) & 0xFF)},
      {0x0156, u16((c.frameLength >> 8) & 0xFF)},
      {0x0157, u16(c.frameLength & 0xFF)},
      {0x015C, u16(w[0] >> 8)},
      {0x015D, u16(w[0] & 0xFF)},
      {0x0164, u16(w[2] >> 8)},
      {0x0165, u16(w[2] & 0xFF)},
      {0x0178, u16(c.width >> 8)},
      {0x0179, u16(c.width & 0xFF)},
      {0x017A, u16(height >> 8)},
      {0x017B, u16(height & 0xFF)},
  };
  sendSensorConfig(sizeof list / sizeof list[0], list);
}

int CImageSensorIMX414::InitSettingsSet(u32 cfg) {
  Reset();
  u16 const build = nvm != nullptr ? u16(nvm[0x25] << 8 | nvm[0x26]) : 0;
  CLogger::Print("GV ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", build, 0, 1, 4, int(cfg));
  if (cfg < tables.configs) {
    SendModeList(cfg);
    sifrFlag = cfg >= 4 && cfg <= 6 ? 1 : 0;
  }
  SetHSOutputReg(hsOutputLevel);
  W8(0x0550, alpm == 0xFF ? 0 : alpm);
  if (alpm != 0)
    W16(0x0528, u16(overrideCode != 0 ? overrideCode : LinkCode(linkFrequencyIndex)));
  return 0;
}

int CImageSensorIMX414::LPDPAuxRead(u32 address, u8 length, u8* out) {
  u8 ready = 0;
  R(0x05E8, &ready, 1);
  if (ready == 0) {
    LUMO_ERR("LPDP:AUX channel is not ready for aux read! \n");
    return -1;
  }
  W8(0x05E0, u8((address >> 16) & 0x0F));
  W8(0x05E1, u8(address >> 8));
  W8(0x05E2, u8(address));
  W8(0x05E3, u8(((length - 1u) | 0x80u) & 0x8Fu));
  u32 polls = 0;
  for (;;) {
    ready = 0;
    R(0x05E8, &ready, 1);
    if (ready != 0) break;
    if (++polls >= kAuxPolls) {
      LUMO_ERR("LPDP:AUX ready status stuck! \n");
      break;
    }
  }
  u8 status[3] = {};
  R(0x05E4, status, 3);
  if (status[0] != 1) {
    CLogger::Print("::LPDPAuxRead2: 0x%05x failed,  status (0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n", address,
                   status[0], status[1], status[2]);
    return -1;
  }
  if (length <= 15 && out != nullptr) R(0x05F0, out, length);
  return 0;
}

int CImageSensorIMX414::FullLinkTraining() {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  u32 const lanes = c != nullptr ? c->lanes : 1;
  W8(0x0511, u8(lanes < 4 ? 0x81 + lanes : 0x80));
  u8 state[4] = {};
  R(0x1304, state, 4);
  sendSensorConfig(10, kTraining1);
  SetHSOutputReg(hsOutputLevel);
  KS_delay(0, 20);
  sendSensorConfig(2, kTraining2);
  KS_delay(0, 60);
  u8 b[4] = {};
  R(0x05C4, b, 4);
  u8 ready = 0;
  R(0x05E8, &ready, 1);
  if (ready != 1) {
    R(0x1304, state, 4);
    LUMO_ERR("IMX414 LPDP FL No AuxReady():%d IMX414_OPERATION_MODE:  0x%02x%02x%02x%02x\n", ready, state[0], state[1],
             state[2], state[3]);
    StatusRegistersDump();
    return 0;
  }
  u8 status[6] = {};
  for (u32 i = 0; i < kTrainingReads; ++i) {
    if (LPDPAuxRead(0x202, 6, status) != 0) CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x202);
    if ((status[0] & 0x0F) == 7) {
      CLogger::Print("LPDP full link training done. %02x\n", status[0]);
      return 0;
    }
  }
  LUMO_ERR("LPDP full link training had failed: 0x%02x\n", status[0]);
  StatusRegistersDump();
  return 0;
}

int CImageSensorIMX414::InfoGet(sCImageSensorInfo* info) {
  if (moduleInfo != nullptr) memcpy(moduleInfo->moduleSerialNumString, serialText, sizeof serialText);
  return InfoFill(info, {400000, 9, 1, 2048, 1000000, 0x0178, 0x0100, 0});
}

void CImageSensorIMX414::ConfigUpdate(u32 cfg) {
  sCImageSensorConfig const* c = ConfigGet(cfg);
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, cfg);
    return;
  }
  lineLength = c->lineLength;
  mainClock = c->mainClock;
  frameLength = c->frameLength;
  currentConfig = i16(cfg);
  lastGain[0] = lastGain[1] = 0xFFFF;
  lineTime = float(lineLength) * 1000000.0f / float(mainClock);
  sifrFlag = u8(IsSifrOnGet());
  sifrSkipRatio = sifrFlag;
  u32 const a = c->clockDivisor & 0xFF, b = (c->clockDivisor >> 8) & 0xFF, sel = c->clockDivisor >> 24;
  u32 const base = sel == 1 || sel == 2 ? 1056000000u : 1600000000u;
  linkClock = a != 0 && b != 0 ? base / b / a : 0;
}

int CImageSensorIMX414::ConfigSet(u32 cfg) {
  if (cfg >= tables.configs) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, cfg);
    return 1;
  }
  ConfigUpdate(cfg);
  InitSettingsSet(modeTable[cfg].initSettings);
  OutputSizeSet(modeTable[cfg].width, modeTable[cfg].height);
  SifrSkipRatioSet(u16(sifrSkipRatio));
  return 0;
}

int CImageSensorIMX414::ImageDataRegionGet(u32 cfg, sSensorRect* rect) {
  sCImageSensorConfig const* c = ConfigGet(cfg);
  if (c == nullptr || rect == nullptr) return 1;
  bool const sifr = SifrConfig(cfg) != 0;
  *rect = {0, 0, c->width, u16(sifr ? c->height / 2 : c->height)};
  return 0;
}

int CImageSensorIMX414::MipiFreqConfigSetWide(u32 i) {
  int rc = 0;
  if (i < tables.linkCount) {
    alpm = 0;
    if (streaming && i != linkFrequencyIndex) {
      Q(0x0528, LinkCode(i), 2);
      Q(0x0525, 0x0101, 2);
    }
    linkFrequencyIndex = u16(i);
    overrideCode = 0;
  } else if ((i & 0xFFFF) == 0xFFFF) {
    alpm = 0;
    overrideCode = 0;
  } else if (i <= 4096) {
    if (!streaming) return 1;
  } else {
    CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet", (long long)i * 200000);
    alpm = 0;
    if (streaming) {
      Q(0x0528, i & 0xFFFF, 2);
      Q(0x0525, 0x0101, 2);
    }
    overrideCode = i;
  }
  if (!streaming) return rc;
  Q(0x0550, alpm, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

namespace {
// The charge pump: {divider, frequency in Hz}.
u32 const kChargePump[3][2] = {{7, 29314285}, {8, 25650000}, {9, 22800000}};
}  // namespace

int CImageSensorIMX414::ChargePumpFreqConfigSet(u16 i) {
  if (i > 2) return 1;
  chargePumpIndex = i;
  if (!streaming) return 0;
  Q(0x060D, kChargePump[i][0], 1);
  Q(0x0611, kChargePump[i][0], 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

u32 CImageSensorIMX414::ChargePumpFreqGet(u16 i) { return i <= 2 ? kChargePump[i][1] : 0; }

u32 CImageSensorIMX414::MipiFreqGet(u16 i) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c != nullptr && c->pixelFormat == 1) return i < tables.linkCount ? LinkCode(i) * 100000u : 0;
  return overrideCode * 100000u;
}

u64 CImageSensorIMX414::LpdpFreqGet() {
  u32 const i = linkFrequencyIndex;
  if (i >= tables.linkCount || overrideCode != 0) return u64(overrideCode) * 200000u;
  return u64(LinkCode(i)) * 200000u;
}

int CImageSensorIMX414::StreamingStart() {
  lastGain[0] = lastGain[1] = 0xFFFF;
  streaming = 1;
  if (syncMode == 1) {
    sendSensorConfig(19, kMasterSync);
    if (flag0658) W8(0x0658, 2);
  } else
    Q(0x0108, syncMode == 2 ? 3 : 0, 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  W8(0x0100, 1);
  if (pendingPattern != 9) {
    u16 const p = pendingPattern;
    pendingPattern = 9;
    TestPatternSet(p, true);
  }
  W16(0x012C, 0x0101);
  return 0;
}

int CImageSensorIMX414::StreamingStop() {
  W8(0x0100, 0);
  u8 state[4];
  int const rc = R(0x1304, state, 4);
  streaming = 0;
  return rc;
}

void CImageSensorIMX414::OutputSizeSet(u16 width, u16 height) {
  W16(0x0178, width);
  W16(0x017A, IsSifrOnGet() ? u16(height / 2) : height);
}

void CImageSensorIMX414::StartPositionSet(u16 x, u16 y) {
  W16(0x015C, x);
  W16(0x0164, y);
}

int CImageSensorIMX414::SensorHsOutputLevelSet(u32 mV) {
  if (mV >= 200 && mV <= 450) {
    hsOutputLevel = u16(mV);
    SetHSOutputReg(int(mV));
  }
  return 0;
}

void CImageSensorIMX414::SetHSOutputReg(int mV) {
  if (mV >= 200 && mV <= 450) {
    u8 const code = u8((mV - 100) / 25);
    W8(0x0518, code);
    W8(0x0519, code);
    CLogger::Print("HsOutputVoltage (indv) %s: %d mV: reg: 0x%02x%02x\n", tables.part, mV, code, code);
  } else {
    CLogger::Print("HsOutputVoltage Illegal voltage %s:sensorHsOutputVoltage: %d mV\n", tables.part, mV);
  }
}

int CImageSensorIMX414::GetFrameCount() {
  u8 b = 0;
  return R(0x0018, &b, 1) == 0 ? int(b) : -1;
}

// ---- secure boot ----

int CImageSensorIMX414::SecureBootSeqSet(void const* buffer, u32 length) {
  if (sequence != nullptr && totalEntries != 0) {
    LUMO_ERR("boot sequence already uploaded.\n");
    return 1;
  }
  if (buffer == nullptr || length < kHeader) {
    LUMO_ERR("%s: boot sequence of %u bytes refused\n", name, length);
    return 1;
  }
  u8 const* b = static_cast<u8 const*>(buffer);
  u32 part[3];
  for (u32 i = 0; i < 3; ++i) memcpy(&part[i], b + 4 + 4 * i, 4);
  // The header's part lengths must fit the bytes given behind it.
  u64 const declared = u64(part[0]) + part[1] + part[2];
  if (declared > length - kHeader) {
    LUMO_ERR("%s: boot sequence parts of %llu bytes exceed the %u bytes given\n", name, (unsigned long long)declared,
             length - kHeader);
    return 1;
  }
  if (!provisioned) LUMO_WARN(DbgLevelGet(), "attempt to secure boot a non-provisioned sensor!\n");
  u32 const bytes = length * 4 / 3 + 320;
  sequence = static_cast<sCImageSensorRegister*>(_lumoMalloc(bytes));
  if (sequence == nullptr) {
    LUMO_ERR("%s: no room for the boot sequence\n", name);
    return 1;
  }
  u32 const room = bytes / sizeof(sCImageSensorRegister);
  u8 const* src = b + kHeader;
  sCImageSensorRegister* out = sequence;
  auto convert = [&](u32 partBytes) {
    u32 const n = partBytes / 3;
    for (u32 i = 0; i < n; ++i) out[i] = {u16(src[3 * i] << 8 | src[3 * i + 1]), src[3 * i + 2]};
    src += partBytes;  // the next part follows this one's bytes
    return n;
  };
  u32 n = convert(part[0]);
  lists[1] = out;
  listCount[1] = u16(n);
  out += n;
  n = convert(part[1]);
  if (provisioned && n >= 2) {
    if (out[n - 1].address == 0x1113) --n;
    if (n > 0 && out[n - 1].address == 0x1103) --n;
    if (u32(out - sequence) + n + kKeyTemplate + 2 > room) n = 0;
    u8 const* key = hostKeySet ? hostKey : IMX414SecureSettingsGet().defaultPublicKey;
    for (u32 k = 0; k < kKeyTemplate; ++k) out[n + k] = {u16(0x1240 + k), key[k]};
    n += kKeyTemplate;
    out[n++] = {0x1103, 1};
    out[n++] = {0x1113, 1};
  }
  lists[2] = out;
  listCount[2] = u16(n);
  out += n;
  n = convert(part[2]);
  lists[3] = out;
  listCount[3] = u16(n);
  totalEntries = listCount[0] + listCount[1] + listCount[2] + listCount[3];
  return 0;
}

int CImageSensorIMX414::PublicKeyGet(u8* key, u32 keyLength, u8* extra, u32 extraLength) {
  if (extra != nullptr && extraLength != 0) memset(extra, 0, extraLength);
  if (key != nullptr && keyLength >= 64 && provisioned && keyAvailable) {
    memcpy(key, sensorKey[0], 64);
    if (keyLength >= 128) {
      memcpy(key + 64, sensorKey[1], 64);
      return 128;
    }
    return 64;
  }
  if (key != nullptr) memset(key, 0, keyLength);
  LUMO_ERR("PublicKeyGet: Not Available. %d %d %d\n", int(keyLength), int(provisioned), int(keyAvailable));
  return 0;
}

int CImageSensorIMX414::PublicKeySet(u8 const* key, u32 keyLength, u64 word, u8 const*, u32) {
  if (key != nullptr && keyLength == 64) {
    memcpy(hostKey, key, 64);
    hostKeySet = 1;
  } else if (key != nullptr) {
    LUMO_ERR("%s: a public key of %u bytes is not taken (64 expected)\n", name, keyLength);
  }
  if (word != 0) hostBootWord = word;
  return 0;
}

u64 CImageSensorIMX414::GetSensorState() {
  u8 a[12] = {}, s[4] = {};
  R(0x1300, a, 12);
  R(0x1330, s, 4);
  return u64(a[3]) << 56 | u64(a[7]) << 48 | u64(a[11]) << 40 | u64(s[0]) << 24 | u64(s[1]) << 16 | u64(s[2]) << 8 |
         s[3];
}

int CImageSensorIMX414::BootSequence(u32 flags) {
  u64 const start = IspTimeCodeGet();
  if (currentBus == nullptr || currentBus->IsDummy()) return 1;
  if (bootLock != 0) KS_lockw(RESOURCE(bootLock));
  bool ok = false;
  if (sequence == nullptr || totalEntries == 0) {
    u64 const state = GetSensorState();
    if (!provisioned) {
      if ((state >> 49 & 1) == 0) {
        CLogger::Print("%s Reset %016llx\n", tables.part, (unsigned long long)state);
        Reset();
      } else {
        CLogger::Print("%s %s: sensor already boot up.  %016llx\n", tables.part, "BootSequence",
                       (unsigned long long)state);
      }
      ok = true;
    } else {
      LUMO_ERR("%s: no boot sequence available! %016llx\n", tables.part, (unsigned long long)state);
    }
  } else {
    ImageFlowTracePoint(0x1B0);
    u64 state = GetSensorState();
    bool const done = provisioned ? (state & 0x213) == 0x213 : (state & 0x210) == 0x210;
    if (done) {
      ok = true;
    } else {
      LoadPatchPointers();
      for (u32 l = 0; l < 4; ++l) {
        if (lists[l] == nullptr || listCount[l] == 0) continue;
        sendSensorConfig(listCount[l], lists[l]);
        u32 const ms = listCount[l] * 25000u / kTickNs + (l == 0 ? 20 : 0);
        if (ms != 0) ISP_delay(0, ms);
      }
      if (!provisioned) {
        ok = true;
      } else {
        for (u32 i = 0; i < kStatePolls && !ok; ++i) {
          ISP_delay(0, 10);
          state = GetSensorState();
          ok = (state & 0x213) == 0x213;
        }
        if (!ok) LUMO_ERR("%s timeout! %016llx\n", tables.part, (unsigned long long)state);
        // The key of a sensor that did not boot is not its key: only a
        // successful boot makes it available.
        if ((flags & 2) == 0) {
          keyAvailable = 0;
          if (ok && R(0x1380, sensorKey[0], 64) == 0 && R(0x13C0, sensorKey[1], 64) == 0) keyAvailable = 1;
        }
      }
    }
    ImageFlowTracePoint(0x1B1);
  }
  if (bootLock != 0) KS_unlock(RESOURCE(bootLock));
  u64 const state = GetSensorState();
  CLogger::Print("%s bootseq syscfg %016llx tm %llu\n", tables.part, (unsigned long long)state,
                 (unsigned long long)Micros(start));
  streaming = 0;
  if (!ok) {
    StatusRegistersDump();
    return 0;
  }
  return 1;
}

void CImageSensorIMX414::StatusRegistersDump() {
  int const level = DbgLevelGet();
  CImageSensor::DbgLevelSet(255);
  GetSensorState();
  CImageSensor::DbgLevelSet(level);
  memset(statusBuffer, 0, sizeof statusBuffer);
  R(0x1300, statusBuffer, 61);
  CLogger::Log("\nstatus dump:\n");
  for (u32 o = 0; o < 64; o += 8) {
    u8 const* b = statusBuffer + o;
    CLogger::Log("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", 0x1300 + o, b[0], b[1], b[2], b[3], b[4], b[5],
                 b[6], b[7]);
    if (o % 32 == 24) KS_delay(0, 5);
  }
  memset(statusBuffer, 0, sizeof statusBuffer);
  R(0x13C0, statusBuffer + 64, 64);
  R(0x1380, statusBuffer, 64);
  for (u32 o = 0; o < 128; o += 8) {
    u8 const* b = statusBuffer + o;
    CLogger::Log("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", 0x1380 + o, b[0], b[1], b[2], b[3], b[4], b[5],
                 b[6], b[7]);
    if (o % 32 == 24) KS_delay(0, 5);
  }
}

// ---- the second engineering sample ----

CImageSensorIMX414ES2::CImageSensorIMX414ES2(char const* name, CObject* parent, CSMBusController* bus,
                                             sSensorModuleDeviceData const* module)
    : CImageSensorIMX414(name, parent, bus, module), fuseType(0), frev0(0), frev1(0), variantTN(0) {
  if (R(0x1303, &fuseType, 1) != 0) LUMO_ERR("IMX414ES2: ERROR read fuse type\n");
  if (R(0xFFC9, &frev0, 1) != 0) LUMO_ERR("IMX414ES2: ERROR read frev0\n");
  if (R(0xFFCE, &frev1, 1) != 0) LUMO_ERR("IMX414ES2: ERROR read frev1\n");
  bool known = false;
  if (frev1 == 1) {
    if (frev0 == 0x1A || frev0 == 0x22 || frev0 == 0x2A || frev0 == 0x32) {
      variantTN = 1;
      known = true;
    } else if (frev0 == 0xF2 || frev0 == 0xEA) {
      variantTN = 0;
      known = true;
    }
  }
  if (!known) LUMO_ERR("IMX414ES2: ERROR fref %02x%02x TN\n", frev0, frev1);
  if (nvm != nullptr && !IsExternalNVMDataLoaded()) {
    SensorConfigUpdate(clockList, 4);
    ISP_delay(0, 75);
    if (R(0x1310, nvm + kNvmBytes, kUniqueIdBytes) != 0) LUMO_ERR("IMX414ES2: ERROR read uID\n");
  }
  if (nvm != nullptr)
    for (u32 i = 0; i < kUniqueIdBytes; ++i) provisioned |= nvm[kNvmBytes + i] != 0 ? 1 : 0;
  CLogger::Print("IMX414ES2: fuse %02x ref %02x%02x %s, %s\n", fuseType, frev0, frev1, variantTN ? "TN" : "TY",
                 provisioned ? "Provisioned" : "non-Provisioned");
}

int CImageSensorIMX414ES2::Reset() {
  HWReset();
  if (fuseType != 8 && fuseType != 4) {
    LUMO_ERR("unrecognized fuse type %x\n", fuseType);
    return 1;
  }
  // The variant's initial list: the analogue set-up the sensor maker gives
  // (only what this driver relies on).
  static sCImageSensorRegister const kInit[2] = {{0x1204, 0}, {0x1206, 1}};
  sendSensorConfig(2, kInit);
  KS_delay(0, 25);
  // A sensor that boots without a host sequence runs only after its clock
  // list, which a reset clears.
  if (!provisioned) SensorConfigUpdate(clockList, 4);
  streaming = 0;
  return 0;
}

int CImageSensorIMX414ES2::InitSettingsSet(u32 cfg) {
  BootSequence(0);
  u16 const build = nvm != nullptr ? u16(nvm[0x25] << 8 | nvm[0x26]) : 0;
  CLogger::Print("GV ES2 Sensor C%04x Config FW Ver: %x.%x.%x, Cfg#: %d\n", build, 0, 1, 2, int(cfg));
  if (cfg < tables.configs) {
    SendModeList(cfg);
    sifrFlag = cfg >= 4 && cfg <= 6 ? 1 : 0;
  }
  u32 const pump = ChargePumpFreqGet(chargePumpIndex) != 0 ? chargePumpIndex : 2;
  static u8 const kDivider[3] = {7, 8, 9};
  Q(0x060D, kDivider[pump], 1);
  Q(0x0611, kDivider[pump], 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  SetHSOutputReg(hsOutputLevel);
  W8(0x0550, alpm == 0xFF ? 0 : alpm);
  if (alpm != 0)
    W16(0x0528, u16(overrideCode != 0 ? overrideCode : LinkCode(linkFrequencyIndex)));
  return 0;
}
