#include "drivers/SENSOR/IMX514/CImageSensorIMX514.h"

#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "lumo/CLogger.h"

namespace {

constexpr u16 kAbsent = 0xFFFF;
u16 Rail(sPowerRailInfo const& r, u32 k) { return CPowerSupply::RailLineGet(r, 0xAA550000u + k); }

// A configuration list: the registers the mode rows are read from (line
// and frame length, window start, binning, output size and the
// two-exposure switch), after the sensor maker's two opening writes.
// clang-format off
#define IMX514_LIST(n, w, h, bin, x, y, ll, fl, sifr)                                              \
  sCImageSensorRegister const kList##n[] = {                                                     \
      {0x30EB, 5}, {0x30EB, 0x0C}, {0x015A, (ll) >> 8}, {0x015B, (ll) & 0xFF},                   \
      {0x0155, ((fl) >> 16) & 0xFF}, {0x0156, ((fl) >> 8) & 0xFF}, {0x0157, (fl) & 0xFF},          \
      {0x015C, (x) >> 8}, {0x015D, (x) & 0xFF}, {0x0164, (y) >> 8}, {0x0165, (y) & 0xFF},          \
      {0x0170, bin}, {0x0171, bin}, {0x0178, (w) >> 8}, {0x0179, (w) & 0xFF},                      \
      {0x017A, (h) >> 8}, {0x017B, (h) & 0xFF}, {0x018A, (sifr) ? 4 : 0}};
IMX514_LIST(0, 4032, 3024, 0, 0, 0, 4712, 3608, 0)
IMX514_LIST(1, 3136, 2352, 0, 448, 336, 4712, 3608, 0)
IMX514_LIST(2, 4032, 2272, 0, 0, 376, 4712, 3608, 0)
IMX514_LIST(3, 2016, 1136, 1, 0, 376, 4944, 1720, 0)
IMX514_LIST(4, 4032, 3024, 0, 0, 0, 4712, 7216, 1)
IMX514_LIST(5, 3136, 2352, 0, 448, 336, 4712, 7216, 1)
IMX514_LIST(6, 4032, 2272, 0, 0, 376, 4712, 7216, 1)
IMX514_LIST(7, 2016, 1512, 1, 0, 0, 4944, 3440, 0)
#undef IMX514_LIST
// clang-format on
#define IMX514_ENTRY(n) {kList##n, sizeof kList##n / sizeof kList##n[0]}

u16 const kFine514[8] = {3052, 3052, 3052, 3176, 3052, 3052, 3052, 3176};

sCImageSensorRegister const kTraining1[27] = {
    {0x0534, 0},    {0x0659, 0},    {0x0658, 3},    {0x0511, 0x82}, {0x0528, 0x80}, {0x0529, 0xE8}, {0x052A, 0},
    {0x0517, 0x18}, {0x0518, 0x0C}, {0x0519, 0x0C}, {0x051D, 0},    {0x0512, 0},    {0x051C, 0},    {0x0550, 1},
    {0x0551, 2},    {0x0567, 2},    {0x0564, 0x3E}, {0x0554, 3},    {0x0555, 0xE8}, {0x0556, 3},    {0x0557, 0xE8},
    {0x0552, 2},    {0x0560, 3},    {0x0561, 0xE8}, {0x0562, 3},    {0x0563, 0xE8}, {0x052D, 0}};
sCImageSensorRegister const kTraining2[2] = {{0x052C, 1}, {0x0524, 1}};
sCImageSensorRegister const kTraining3[2] = {{0x0500, 1}, {0x0510, 1}};
sCImageSensorRegister const kPrbs7Restart[13] = {{0x0510, 0}, {0x0500, 0}, {0x0101, 0}, {0x052C, 0}, {0x0550, 0},
                                                 {0x0524, 1}, {0x0525, 1}, {0x052D, 0}, {0x0500, 1}, {0x0510, 1},
                                                 {0x0600, 1}, {0x0601, 0}, {0x0100, 1}};
sCImageSensorRegister const kPrbs7[4] = {{0x05D2, 1}, {0x05D3, 0x0F}, {0x05D8, 6}, {0x05D9, 1}};
sCImageSensorRegister const kD102Restart[10] = {{0x0510, 0}, {0x0500, 0}, {0x0101, 0}, {0x052C, 0}, {0x0550, 0},
                                                {0x0524, 1}, {0x0525, 1}, {0x0500, 1}, {0x0510, 1}, {0x0100, 1}};

constexpr u32 kChargePumpDivider = 8, kChargePumpHz = 31875000;

}  // namespace

sIMX514ConfigSettingList const CImageSensorIMX514::kConfigLists[kConfigs514] = {
    IMX514_ENTRY(0), IMX514_ENTRY(1), IMX514_ENTRY(2), IMX514_ENTRY(3),
    IMX514_ENTRY(4), IMX514_ENTRY(5), IMX514_ENTRY(6), IMX514_ENTRY(7)};
#undef IMX514_ENTRY
u32 const CImageSensorIMX514::kLinkCode514[kLinkCodes514] = {33000, 32650, 32250, 31850, 31650, 32800};
u16 const CImageSensorIMX514::kWindow514[kConfigs514][6] = {
    {0, 4031, 0, 3023, 0, 0},     {448, 3583, 336, 2687, 0, 0}, {0, 4031, 376, 2647, 0, 0}, {0, 4031, 376, 2647, 0, 0},
    {0, 4031, 0, 3023, 0, 0},     {448, 3583, 336, 2687, 0, 0}, {0, 4031, 376, 2647, 0, 0}, {0, 4031, 0, 3023, 0, 0}};

void CImageSensorIMX514::PowerOnSequence514(sPowerRailInfo const& r) {
  static u32 const kFirst[3] = {3, 2, 0};
  for (u32 k : kFirst) PowerLine(Rail(r, k), true);
  ISP_delay(0, 2);
  PowerLine(Rail(r, 9), true);
  PowerLine(Rail(r, 8), true);
  ISP_delay(0, 6);
}

void CImageSensorIMX514::PowerOffSequence514(sPowerRailInfo const& r) {
  if (Rail(r, 9) != kAbsent) {
    PowerLine(Rail(r, 9), false);
    ISP_delay(0, 2);
  }
  static u32 const kRest[4] = {8, 0, 2, 3};
  for (u32 k : kRest) PowerLine(Rail(r, k), false);
  ISP_delay(0, 1);
}

CImageSensor* CImageSensorIMX514::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  bool const haveRails = CPowerSupply::instance != nullptr && ChannelRails(channel, &rails);
  if (haveRails) PowerOnSequence514(rails);
  if (module != nullptr && module->size >= 4) {
    u32 model;
    memcpy(&model, module->data, 4);
    if (model != 0 && model != kPartNumber514) {
      CLogger::Print("IMX514: Invalid Sensor ID: 0x%x\n", model);
      return nullptr;
    }
  }
  CLogger::Print("IMX514 Sensor Query!SMB: %s %p\n", bus->Name(), static_cast<void*>(bus));
  u8 id[8] = {};
  if (!ProbeRead(bus, kAddress, 0xFFC7, id, 8)) {
    if (haveRails) PowerOffSequence514(rails);
    return nullptr;
  }
  CLogger::Print("IMX514 IDs: %02x %02x %02x %02x\n", id[0], id[1], id[2], id[3]);
  if (id[0] != 0x05 || id[1] != 0x14 || !NVMDataAccessible(kAddress, bus)) return nullptr;
  CImageSensorIMX514* s = new CImageSensorIMX514(name, parent, bus, module, channel);
  if (haveRails) s->PowerRailUpdate(&rails);
  return s;
}

CImageSensorIMX514::CImageSensorIMX514(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, u64 ch)
    : CImageSensorIMX414(name, parent, bus, module,
                         {"IMX514", &kModule514, kConfigs514, rows, kWindow514, kFine514, kLinkCode514, kLinkCodes514, kMargin514,
                          0x3FFFE}),
      rows{},
      sifrFlags{},
      exposureMask(0x3FFFE),
      lastWindow{0xFFFF, 0xFFFF},
      fuseType(0),
      frev0(0),
      frev1(0),
      variantTN(0) {
  sIMX514ConfigSettingList lists[kConfigs514];
  InitConfigList(lists, kConfigs514);
  ParseSensorConfig(lists, kConfigs514);
  channel = ch;
  lineLength = 4032;
  frameLength = 3024;
  chargePumpIndex = 0;
  queuedLog = 1;
  ConfigUpdate(0);
  currentConfig = -1;
  if (R(0x1303, &fuseType, 1) != 0) LUMO_ERR("IMX514: ERROR read fuse type\n");
  if (R(0xFFC9, &frev0, 1) != 0) LUMO_ERR("IMX514ES1: ERROR read frev0\n");
  if (R(0xFFCE, &frev1, 1) != 0) LUMO_ERR("IMX514ES1: ERROR read frev1\n");
  if (frev1 == 0 && (frev0 == 0x00 || frev0 == 0x09))
    variantTN = 1;
  else if (frev1 == 0 && frev0 == 0xC9)
    variantTN = 0;
  else
    LUMO_ERR("IMX514ES1: ERROR fref %02x%02x TN\n", frev0, frev1);
  if (nvm != nullptr && !IsExternalNVMDataLoaded()) {
    SensorConfigUpdate(clockList, 4);
    ISP_delay(0, 75);
    if (R(0x1310, nvm + kNvmBytes, kUniqueIdBytes) != 0) LUMO_ERR("IMX514: ERROR read uID\n");
  }
  if (nvm != nullptr)
    for (u32 i = 0; i < kUniqueIdBytes; ++i) provisioned |= nvm[kNvmBytes + i] != 0 ? 1 : 0;
  CLogger::Print("IMX514: fref %02x%02x %s fuse %02x %s\n", frev0, frev1, variantTN ? "TN" : "TY", fuseType,
                 provisioned ? "Provisioned" : "non-Provisioned");
  overrideCode = 0;
}

void CImageSensorIMX514::InitConfigList(sIMX514ConfigSettingList* list, u32 n) {
  for (u32 i = 0; i < n && i < kConfigs514 && list != nullptr; ++i) list[i] = kConfigLists[i];
}

void CImageSensorIMX514::ParseSensorConfig(sIMX514ConfigSettingList const* list, u32 n) {
  CLogger::Print("%s %lu\n", "ParseSensorConfig", (unsigned long)n);
  memset(rows, 0, sizeof rows);
  memset(sifrFlags, 0, sizeof sifrFlags);
  for (u32 i = 0; i < n && i < kConfigs514 && list != nullptr; ++i) {
    sCImageSensorConfig& r = rows[i];
    r.model = kPartNumber514;
    sCImageSensorRegister const* l = list[i].list;
    u32 const count = l != nullptr ? list[i].count : 0;
    // The value of the pair k positions on (0 past the list's end).
    auto at = [&](u32 j, u32 k) -> u32 { return j + k < count ? u32(l[j + k].value & 0xFF) : 0u; };
    for (u32 j = 0; j < count; ++j) {
      u16 const reg = l[j].address;
      if (reg == 0x0155) r.frameLength = at(j, 0) << 16 | at(j, 1) << 8 | at(j, 2);
      if (reg == 0x015A) r.lineLength = u16(at(j, 0) << 8 | at(j, 1));
      if (reg == 0x015C) r.xOffset = u16(at(j, 0) << 8 | at(j, 1));
      if (reg == 0x0164) r.yOffset = u16(at(j, 0) << 8 | at(j, 1));
      if (reg == 0x0178) r.width = u16(at(j, 0) << 8 | at(j, 1));
      if (reg == 0x017A) r.height = u16(at(j, 0) << 8 | at(j, 1));
      if (reg == 0x0170) r.binW = u8(at(j, 0));
      if (reg == 0x0171) r.binH = u8(at(j, 0));
      if (reg == 0x018A) sifrFlags[i] = at(j, 0) == 4 ? 1 : 0;
    }
    if (sifrFlags[i]) r.height = u16(r.height * 2);
    r.mainClock = kPixelClock514;
    r.clockDivisor = 0x0100041E;
    r.initSettings = i;
    r.binningGain = 256;
    r.settleTime = 5;
    r.lanes = 1;
    r.blackLevel = 16;
    r.pixelFormat = 1;
    u64 const frame = u64(r.frameLength) * r.lineLength;
    r.maxFrameRate = u16(frame != 0 ? 261120000000ull / frame : 0);
    u64 const longest = u64(r.lineLength) * 262142u;
    r.minFrameRate = u16(longest != 0 ? (261120000000ull + longest - 1) / longest : 0);
  }
}

// A power cycle. A sensor that boots without a host sequence runs only
// after its clock list, so the list is sent again.
int CImageSensorIMX514::Reset() {
  PowerOff();
  KS_delay(0, 8);
  PowerOn();
  KS_delay(0, 60);
  if (!provisioned) SensorConfigUpdate(clockList, 4);
  streaming = 0;
  return 0;
}

int CImageSensorIMX514::InitSettingsSet(u32 cfg) {
  BootSequence(0);
  u16 const build = nvm != nullptr ? u16(nvm[NvmMapGet(4)] << 8 | nvm[NvmMapGet(5)]) : 0;
  CLogger::Print("KR ES1 Sensor C%04x Config FW Ver: %x.%x.%x, Cfg#: %d - %s\n", build, 4, 0, 0, int(cfg),
                 variantTN ? "TN" : "TY");
  if (cfg >= kConfigs514) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, cfg);
    return 1;
  }
  sendSensorConfig(kConfigLists[cfg].count, kConfigLists[cfg].list);
  sifrFlag = sifrFlags[cfg];
  W16(0x0328, kChargePumpDivider);
  W16(0x032C, kChargePumpDivider);
  CLogger::Log("CImageSensorIMX514::%s CP div set to %d, freq set to %d\n", "InitSettingsSet", int(kChargePumpDivider),
               int(kChargePumpHz));
  SetHSOutputReg(hsOutputLevel);
  W8(0x0550, alpm == 0xFF ? 1 : alpm);
  if (alpm != 0) W16(0x0528, u16(overrideCode != 0 ? overrideCode : LinkCode(linkFrequencyIndex)));
  return 0;
}

int CImageSensorIMX514::FullLinkTraining() {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  u32 const lanes = c != nullptr ? c->lanes : 1;
  W8(0x0511, u8(lanes < 4 ? 0x81 + lanes : 0x80));
  u8 state[4] = {};
  R(0x1304, state, 4);
  sendSensorConfig(27, kTraining1);
  sendSensorConfig(2, kTraining2);
  SetHSOutputReg(hsOutputLevel);
  KS_delay(0, 20);
  sendSensorConfig(2, kTraining3);
  KS_delay(0, 60);
  u8 b[4] = {};
  R(0x05C4, b, 4);
  u8 ready = 0;
  R(0x05E8, &ready, 1);
  if (ready != 1) {
    R(0x1304, state, 4);
    LUMO_ERR("IMX514 LPDP FL No AuxReady():%d IMX514_OPERATION_MODE:  0x%02x%02x%02x%02x\n", ready, state[0], state[1],
             state[2], state[3]);
    StatusRegistersDump();
  } else {
    u8 status[6] = {};
    bool trained = false;
    for (u32 i = 0; i < kTrainingReads && !trained; ++i) {
      if (LPDPAuxRead(0x202, 6, status) != 0) CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x202);
      trained = status[0] == 0x77;
    }
    if (trained) {
      CLogger::Print("LPDP full link training done. %02x\n", status[0]);
    } else {
      LUMO_ERR("LPDP full link training had failed: 0x%02x\n", status[0]);
      StatusRegistersDump();
    }
  }
  if (flag0658) W8(0x0658, 2);
  return 0;
}

int CImageSensorIMX514::ConfigSet(u32 cfg) {
  if (cfg >= kConfigs514) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, cfg);
    return 1;
  }
  ConfigUpdate(cfg);
  InitSettingsSet(rows[cfg].initSettings);
  ReadOutSizeSet(0, 0, 0, 0, 0, 0);
  OutputSizeSet(rows[cfg].width, rows[cfg].height);
  SifrSkipRatioSet(u16(sifrSkipRatio));
  return 0;
}

int CImageSensorIMX514::InfoGet(sCImageSensorInfo* info) {
  if (moduleInfo != nullptr) memcpy(moduleInfo->moduleSerialNumString, serialText, sizeof serialText);
  return InfoFill(info, {400000, 9, 2, 2048, 1000000, 0x0178, 0x0100, 0});
}

int CImageSensorIMX514::ChargePumpFreqConfigSet(u16 i) {
  if (i != 0) return 1;
  chargePumpIndex = 0;
  return 0;
}

// As the IMX414's, with ALPM on for a table entry or a raw code.
int CImageSensorIMX514::MipiFreqConfigSetWide(u32 i) {
  if (i < kLinkCodes514) {
    alpm = 1;
    if (streaming && i != linkFrequencyIndex) {
      QL(0x0528, LinkCode(i), 2);
      QL(0x0525, 0x0101, 2);
    }
    linkFrequencyIndex = u16(i);
    overrideCode = 0;
  } else if ((i & 0xFFFF) == 0xFFFF) {
    alpm = 0;
    overrideCode = 0;
  } else if (i <= 4096) {
    return 1;
  } else {
    CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet", (long long)i * 200000);
    alpm = 1;
    if (streaming) {
      QL(0x0528, i & 0xFFFF, 2);
      QL(0x0525, 0x0101, 2);
    }
    overrideCode = i;
  }
  if (!streaming) return 0;
  QL(0x0550, alpm, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorIMX514::ExposureWithTotalVUpdate(u32 v, u32 offset, u32 t1, u32 t2) {
  u32 const f = FineIntegrationGet();
  auto lines = [&](u32 t, i32 limit) {
    i64 n = lineLength != 0 && t >= f ? i64((t - f) / lineLength) : 0;
    if (n > limit) n = limit;
    if (n < 2) n = 2;
    return u32(n) & exposureMask;
  };
  QL(0x014D, lines(t1, i32(v) - i32(kMargin514)), 3);
  if (offset != 0 && t2 != 0) {
    QL(0x0195, lines(t2, i32(v & 0xFFFF) - i32(kMargin514)), 3);
    QL(0x018D, offset & 0x3FFFE, 3);
  }
  QL(0x0155, FrameSizeQuery(v, false), 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) {
    if (offset != 0) sifrLineOffset = offset;
    frameLength = v;
  }
  return rc;
}

int CImageSensorIMX514::TestPatternSet(u32 id, bool on) {
  CLogger::Print("IMX514: TestPatternSet idx %d - %d\n", int(id), on ? 1 : 0);
  if (!on || id > 8) return TestPatternOff();
  TestPatternWindow(0);
  if (id <= 6) return TestPatternImage(id);
  alpm = 0;
  if (id == 7) {
    if (streaming) {
      CLogger::Print("PRBS7 selected. disable alpm, restart link training...\n");
      sendSensorConfig(13, kPrbs7Restart);
      KS_delay(0, 2);
    }
    return sendSensorConfig(4, kPrbs7);
  }
  if (streaming) {
    CLogger::Print("D102 selected. disable alpm, restart link training...\n");
    sendSensorConfig(10, kD102Restart);
    KS_delay(0, 2);
  }
  W16(0x05D2, 1);
  return W16(0x05DA, 1);
}

u32 CImageSensorIMX514::MaxIntegrationTimeGet(u32 cfg) {
  sCImageSensorConfig const* c = ConfigGet(cfg);
  if (c == nullptr || c->mainClock == 0) return 0;
  return u32(u64(c->lineLength) * 262142000000ull / c->mainClock);
}

void CImageSensorIMX514::ReadBlackLevel(i32* first, i32* second, bool level, bool channels, bool secondExposure) {
  CImageSensorIMX414::ReadBlackLevel(first, second, level, channels, secondExposure);
  if (first == nullptr) return;
  for (u32 i = 0; i < 5; ++i) {
    if (first[i] >= -i32(kBlackLimit) && first[i] <= i32(kBlackLimit)) continue;
    LUMO_WARN(DbgLevelGet(), "BlkAvg EV0 data dropped (color=%d read=%d)\n", int(i), int(first[i]));
    first[i] = 0;
  }
}

void CImageSensorIMX514::ReadEVMBlackLevel(i32* out, bool level, bool channels) {
  if (out == nullptr) return;
  u8 b[8] = {};
  out[4] = level && R(0x0402, b, 2) == 0 ? i32(i16(u16(b[0] << 8 | b[1]))) : 0;
  if (channels && R(0x040C, b, 8) == 0) {
    static u32 const kOrder[4] = {1, 0, 3, 2};
    for (u32 k = 0; k < 4; ++k) out[kOrder[k]] = i32(i16(u16(b[2 * k] << 8 | b[2 * k + 1])));
  } else {
    out[0] = out[1] = out[2] = out[3] = 0;
  }
  for (u32 i = 0; i < 5; ++i) {
    if (out[i] >= -i32(kBlackLimit) && out[i] <= i32(kBlackLimit)) continue;
    LUMO_WARN(DbgLevelGet(), "BlkAvg EVM data dropped (color=%d read=%d)\n", int(i), int(out[i]));
    out[i] = 0;
  }
}

void CImageSensorIMX514::ReadEVMBlackLevel(u16* levels, u32 count) {
  if (levels == nullptr) return;
  i32 v[5] = {};
  ReadEVMBlackLevel(v, true, true);
  for (u32 i = 0; i < count && i < 5; ++i) levels[i] = u16(v[i]);
}

void CImageSensorIMX514::ReadOutSizeSet(u8 window, u16, u16, u16 yStart, u16 yEnd, u8 exact) {
  sCImageSensorConfig const* r = ConfigGet(u32(currentConfig));
  if (r == nullptr) {
    LUMO_ERR("%s: configuration %d outside the table\n", name, int(currentConfig));
    return;
  }
  if (window && (r->binW == 1 || r->binH == 1)) return;
  u32 start, end, height;
  if (window) {
    end = u32(yEnd) | 7u;
    u32 const crop = tables.window[currentConfig][5];
    height = exact ? u32(yEnd - yStart) : end - (yStart & 0xFFF8u) - 2u * crop;
    height += 1;
    start = yStart & 0xFFF8u;
  } else {
    u32 h = r->height;
    if (r->binH == 1)
      h = 2u * r->height;
    else if (SifrConfig(u32(currentConfig)))
      h = r->height / 2u;
    height = h;
    start = r->yOffset & ~7u;
    end = (h + r->yOffset - 1u) | 7u;
    u32 remainder = r->yOffset - start;
    if (r->binH == 1) {
      remainder /= 2u;
      height = r->height;
    }
    QL(0x0176, remainder, 2);
  }
  if (start == lastWindow[0] && end == lastWindow[1]) return;
  QL(0x017A, height, 2);
  QL(0x0164, start << 16 | end, 4);
  currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
  lastWindow[0] = u16(start);
  lastWindow[1] = u16(end);
}

int CImageSensorIMX514::SpecialFn(unsigned long long cmd, unsigned long long a, unsigned long long b,
                                  unsigned long long c) {
  if (cmd != 0xBEEF) return CImageSensorIMX414::SpecialFn(cmd, a, b, c);
  CLogger::Print("IMX514 Config Table: num %lu\n\n", (unsigned long)kConfigs514);
  for (u32 i = 0; i < kConfigs514; ++i) {
    sCImageSensorConfig const& r = rows[i];
    CLogger::Print("index: %u\n", i);
    CLogger::Print("   ID: %x\n", r.model);
    CLogger::Print("width: %d\n", int(r.width));
    CLogger::Print("height: %d\n", int(r.height));
    CLogger::Print(" SIFR: %x\n", unsigned(sifrFlags[i]));
    CLogger::Print(" binW: %x\n", unsigned(r.binW));
    CLogger::Print(" binH: %x\n", unsigned(r.binH));
    CLogger::Print(" gain: 0x%x\n", unsigned(r.binningGain));
    CLogger::Print("max fps: %f\n", double(r.maxFrameRate) / 256.0);
    CLogger::Print("min fps: %f\n", double(r.minFrameRate) / 256.0);
    CLogger::Print("line length: %d\n", int(r.lineLength));
    CLogger::Print("frame length: %d\n", int(r.frameLength));
    CLogger::Print("pix clk: %u\n", r.mainClock);
    CLogger::Print("black lvl: 0x%x\n", unsigned(r.blackLevel));
    CLogger::Print("settle time: 0x%x\n", unsigned(r.settleTime));
    CLogger::Print("lanes: %d\n", int(r.lanes));
    CLogger::Print("X offset: 0x%x\n", unsigned(r.xOffset));
    CLogger::Print("Y offset: 0x%x\n", unsigned(r.yOffset));
    CLogger::Print("clk divisor: 0x%x\n", r.clockDivisor);
    CLogger::Print("RAW format: %d\n\n", int(r.pixelFormat));
  }
  return 0;
}

CImageSensorIMX414::sModuleLayout const CImageSensorIMX514::kModule514 = {
    0x21, 100, 2, 1, 200, -1, 2, 3, 4, 5, 6, 7, -1, 19, 18, 20, 14, 21, 22, 0x0F00, 0, 1, 4, 1, 0, 0};

void CImageSensorIMX514::NVMSetMap() {
  u8 const* n = nvm;
  if (n == nullptr) return;
  if (n[0x302] != 0) {
    CLogger::Print("IMX514 NVM0: ecc 0x%02x, type 0x%02x, rev 0x%02x, crc 0x%02x, global 0x%02x\n", n[0x302],
                   n[0x303], n[0x304], n[0x305], n[0x306]);
    return;
  }
  auto le = [n](u32 at) { return u32(n[at] | n[at + 1] << 8); };
  u32 const b = le(0x306), s2 = le(0x308), s3 = le(0x30A), s4 = le(0x30C);
  u32 const map[23] = {0x302,  b + 2,  b + 5, b + 4,    b + 6,  b + 7,  b + 0x19, b + 0x15,
                       b + 0x17, b + 0x13, 0,   b + 0x1B, b + 0x1D, 0,  b + 8,    b + 0x3C,
                       b + 0x2C, b + 1,  s2 + 2, s3,      s3 + 2, s4,     s4 + 1};
  for (u32 i = 0; i < 23; ++i) nvmMap[i] = u16(map[i] < 0xFFFF ? map[i] : 0xFFFF);
}
