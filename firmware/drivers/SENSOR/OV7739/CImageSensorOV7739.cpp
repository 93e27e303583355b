#include "drivers/SENSOR/OV7739/CImageSensorOV7739.h"

#include "drivers/I2C/CSMBusController.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kWait = CSMBusController::kForever;

struct sRegByte {
  u16 reg;
  u8 value;
};

// Register lists: PLL, window, timing and exposure start for each mode.
// List 0: 656 x 488 at 788 x 543; lists 1 and 2: 2046 x 2969 (1-2 fps),
// list 2 with the 8, 8 window start.
sRegByte const kList0[] = {
    {0x3011, 0x09}, {0x3012, 0x12}, {0x3800, 0x00}, {0x3801, 0x6A}, {0x3802, 0x00}, {0x3803, 0x0A},
    {0x3804, 0x02}, {0x3805, 0x90}, {0x3806, 0x01}, {0x3807, 0xE8}, {0x3808, 0x02}, {0x3809, 0x90},
    {0x380A, 0x01}, {0x380B, 0xE8}, {0x380C, 0x03}, {0x380D, 0x14}, {0x380E, 0x02}, {0x380F, 0x1F},
    {0x3500, 0x00}, {0x3501, 0x07}, {0x3502, 0x00}, {0x3000, 0x23}, {0x3008, 0x02},
};
sRegByte const kList1[] = {
    {0x3011, 0x09}, {0x3012, 0x12}, {0x3800, 0x00}, {0x3801, 0x6A}, {0x3802, 0x00}, {0x3803, 0x0A},
    {0x3804, 0x02}, {0x3805, 0x90}, {0x3806, 0x01}, {0x3807, 0xE8}, {0x3808, 0x02}, {0x3809, 0x90},
    {0x380A, 0x01}, {0x380B, 0xE8}, {0x380C, 0x07}, {0x380D, 0xFE}, {0x380E, 0x0B}, {0x380F, 0x99},
    {0x3500, 0x00}, {0x3501, 0x07}, {0x3502, 0x00}, {0x3000, 0x23}, {0x3008, 0x02},
};
sRegByte const kList2[] = {
    {0x3011, 0x09}, {0x3012, 0x12}, {0x3800, 0x00}, {0x3801, 0x08}, {0x3802, 0x00}, {0x3803, 0x08},
    {0x3804, 0x02}, {0x3805, 0x90}, {0x3806, 0x01}, {0x3807, 0x70}, {0x3808, 0x02}, {0x3809, 0x90},
    {0x380A, 0x01}, {0x380B, 0x70}, {0x380C, 0x07}, {0x380D, 0xFE}, {0x380E, 0x0B}, {0x380F, 0x99},
    {0x3500, 0x00}, {0x3501, 0x07}, {0x3502, 0x00}, {0x3000, 0x23}, {0x3008, 0x02},
};
// OV7736 mode 0: 656 x 488 at 806 x 531; three rows differ on platform 7.
sRegByte const kList7736[] = {
    {0x3011, 0x09}, {0x3012, 0x12}, {0x3015, 0x06}, {0x4837, 0x57}, {0x3800, 0x00}, {0x3801, 0x88}, {0x3802, 0x00},
    {0x3803, 0x0A}, {0x3804, 0x02}, {0x3805, 0x90}, {0x3806, 0x01}, {0x3807, 0xE8}, {0x3808, 0x02}, {0x3809, 0x90},
    {0x380A, 0x01}, {0x380B, 0xE8}, {0x380C, 0x03}, {0x380D, 0x26}, {0x380E, 0x02}, {0x380F, 0x13}, {0x501F, 0x00},
    {0x3500, 0x00}, {0x3501, 0x07}, {0x3502, 0x00}, {0x3000, 0x23}, {0x3008, 0x02},
};

void Send(CSMBusController* bus, sRegByte const* list, u32 n, u32 platform, bool is7736) {
  for (u32 i = 0; i < n; ++i) {
    u8 v = list[i].value;
    if (!is7736 && list == kList1 && list[i].reg == 0x3801 && platform == 8) v = 0x64;
    if (is7736 && platform == 7) {
      if (list[i].reg == 0x3012) v = 0x02;
      if (list[i].reg == 0x3015) v = 0x07;
      if (list[i].reg == 0x4837) v = 0x64;
    }
    bus->Write(CImageSensorOV7739::kAddress, list[i].reg, v, kWait);
  }
}

}  // namespace

u32 CImageSensorOV7739::platformId = 0;

sCImageSensorConfig const CImageSensorOV7739::kConfigTable[2] = {
    {0x7739, 640, 480, 0, 0, 0x100, 512, 256, 2046, 2969, 12149148, 1, 16, 4, 0, 8, 8, 0x13, 1},
    {0x7739, 656, 488, 0, 0, 0x100, 7669, 512, 788, 543, 12825000, 0, 16, 4, 0, 0, 0, 0x12, 1},
};
sCImageSensorConfig const CImageSensorOV7736::kConfigTable7736[1] = {
    {0x7736, 656, 488, 0, 0, 0x100, 7669, 512, 806, 531, 12825000, 0, 16, 4, 0, 0, 0, 0x12, 1},
};

CImageSensorOV7739::sGainRow const CImageSensorOV7739::kGainTable[kGainRows] = {
    {0x00, 256},  {0x01, 269},  {0x02, 292},  {0x03, 306},  {0x04, 324},  {0x05, 342},  {0x06, 361},  {0x07, 374},
    {0x08, 393},  {0x09, 406},  {0x0A, 425},  {0x0B, 438},  {0x0C, 457},  {0x0D, 475},  {0x0E, 493},  {0x0F, 507},
    {0x10, 502},  {0x11, 538},  {0x12, 574},  {0x13, 610},  {0x14, 646},  {0x15, 682},  {0x16, 718},  {0x17, 745},
    {0x18, 781},  {0x19, 808},  {0x1A, 844},  {0x1B, 871},  {0x1C, 906},  {0x1D, 942},  {0x1E, 978},  {0x1F, 1005},
    {0x30, 1041}, {0x31, 1097}, {0x32, 1190}, {0x33, 1246}, {0x34, 1339}, {0x35, 1395}, {0x36, 1469}, {0x37, 1525},
    {0x38, 1599}, {0x39, 1674}, {0x3A, 1748}, {0x3B, 1804}, {0x3C, 1878}, {0x3D, 1953}, {0x3E, 2027}, {0x3F, 2064},
    {0x70, 2064}, {0x71, 2175}, {0x72, 2359}, {0x73, 2470}, {0x74, 2617}, {0x75, 2728}, {0x76, 2875}, {0x77, 3023},
    {0x78, 3170}, {0x79, 3281}, {0x7A, 3428}, {0x7B, 3539}, {0x7C, 3686}, {0x7D, 3834}, {0x7E, 3981}, {0x7F, 4092},
};

// Kernel ticks of 1 ms.
u32 CImageSensorOV7739::TicksOf(u32 ms) { return ms; }

CImageSensor* CImageSensorOV7739::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64) {
  if (bus == nullptr || !PartAllowed(module, 0x7739)) return nullptr;
  u8 id[2] = {0, 0};
  if (!ProbeRead(bus, kAddress, 0x300A, id, 2)) return nullptr;
  if (id[0] != 0x77 || id[1] != 0x39) {
    ChipIdRefused(name, "OV7739", id, 2);
    return nullptr;
  }
  auto* s = new CImageSensorOV7739(name, parent, bus, module);
  s->ModuleInfoGet(nullptr);
  return s;
}

CImageSensor* CImageSensorOV7736::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64) {
  if (bus == nullptr || !PartAllowed(module, 0x7736)) return nullptr;
  u8 id[2] = {0, 0};
  if (!ProbeRead(bus, kAddress, 0x300A, id, 2)) return nullptr;
  if (id[0] != 0x77 || (id[1] != 0x39 && id[1] != 0x36)) {
    ChipIdRefused(name, "OV7736", id, 2);
    return nullptr;
  }
  if (id[1] == 0x39) {
    bus->Write(kAddress, u16(0x3008), u8(0x82), kWait);
    KS_delay(0, TICKS(TicksOf(25)));
    u8 v = 0;
    if (!ProbeRead(bus, kAddress, 0x501F, &v, 1) || v != 1) return nullptr;
  }
  auto* s = new CImageSensorOV7736(name, parent, bus, module);
  s->ModuleInfoGet(nullptr);
  u8 const* b = s->memory;
  if (b != nullptr && s->moduleInfo != nullptr) {
    u8 flag = platformId == 7 ? b[10] : b[13];
    if (flag & 0x80)
      for (int k = 0; k < 4; ++k) s->moduleInfo->colorCal0[k] = u16((k & 1 ? b[15] : b[14]) * 128);
  }
  return s;
}

CImageSensorOV7739::CImageSensorOV7739(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false), otpLoaded(0), memory(nullptr) {
  configCount = 2;
  testPatternCount = 1;
  lineLength = 840;
  frameLength = 3936;
  memory = ModuleMemoryCreate(kModuleMemory);
}

CImageSensorOV7739::~CImageSensorOV7739() {
  if (memory != nullptr) _lumoFree(memory);
  nvmData = nullptr;
}

CImageSensorOV7736::CImageSensorOV7736(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorOV7739(name, parent, bus, module) {
  configCount = 1;
  testPatternCount = 1;
  lineLength = 840;
  frameLength = 3936;
}


int CImageSensorOV7739::Reset() {
  W8(0x3008, 0x82);
  return 0;
}

void CImageSensorOV7739::StandbyWrites() {
  W8(0x3D10, 0);
  W8(0x3D10, 1);
  W8(0x3017, 0x9F);
  W8(0x3018, 0xF0);
  W8(0x300E, 0x14);
  W8(0x302E, 0x08);
  W8(0x4805, 0xD0);
  W8(0x3008, 0x42);
}

int CImageSensorOV7739::Standby(bool enter) {
  if (!enter) return StreamingStart();
  StandbyWrites();
  otpLoaded = 1;
  return 0;
}

int CImageSensorOV7736::Standby(bool enter) {
  if (!enter) return StreamingStart();
  StandbyWrites();
  return 0;
}

int CImageSensorOV7739::StreamingStart() {
  W8(0x3000, 0x23);
  W8(0x3008, 0x02);
  W8(0x3017, 0);
  W8(0x3018, 0);
  W8(0x300E, 0x04);
  W8(0x302E, 0);
  W8(0x4805, 0x10);
  W8(0x3008, 0x02);
  W8(0x3000, 0x20);
  return 0;
}

int CImageSensorOV7736::StreamingStart() {
  W8(0x3212, 0x00);
  W8(0x302D, 0x50);
  W8(0x483B, 0x33);
  W8(0x3212, 0x10);
  W8(0x3212, 0xA0);
  W8(0x3017, 0);
  W8(0x3018, 0);
  W8(0x300E, 0x04);
  W8(0x302E, 0);
  W8(0x4805, 0x10);
  W8(0x3008, 0x02);
  W8(0x3000, 0x20);
  return 0;
}

sCImageSensorConfig const* CImageSensorOV7739::ConfigGet(u32 index) {
  return index < 2 ? &kConfigTable[index] : nullptr;
}
sCImageSensorConfig const* CImageSensorOV7736::ConfigGet(u32 index) {
  return index < 1 ? &kConfigTable7736[index] : nullptr;
}

int CImageSensorOV7739::ConfigSet(u32 index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return 1;
  }
  currentConfig = i16(index);
  lineLength = c->lineLength;
  mainClock = c->mainClock;
  frameLength = c->frameLength;
  lineTime = float(lineLength) * 1000000.0f / float(mainClock);
  InitSettingsSet(c->initSettings);
  OutputSizeSet(c->width, c->height);
  return 0;
}

int CImageSensorOV7736::ConfigSet(u32 index) {
  if (index != 0) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return 1;
  }
  currentConfig = 0;
  lineLength = 806;
  mainClock = 12825000;
  frameLength = 531;
  lineTime = 62.846f;
  InitSettingsSet(0);
  OutputSizeSet(656, 488);
  return 0;
}

int CImageSensorOV7739::InitSettingsSet(u32 index) {
  W8(0x3008, 0x82);
  KS_delay(0, TICKS(TicksOf(25)));
  if (index == 0) Send(currentBus, kList0, sizeof kList0 / sizeof kList0[0], platformId, false);
  if (index == 1) Send(currentBus, kList1, sizeof kList1 / sizeof kList1[0], platformId, false);
  if (index == 2) Send(currentBus, kList2, sizeof kList2 / sizeof kList2[0], platformId, false);
  return 0;
}

int CImageSensorOV7736::InitSettingsSet(u32 index) {
  W8(0x3008, 0x82);
  KS_delay(0, TICKS(TicksOf(25)));
  if (index == 0) Send(currentBus, kList7736, sizeof kList7736 / sizeof kList7736[0], platformId, true);
  return 0;
}

void CImageSensorOV7739::OutputSizeSet(u16 width, u16 height) {
  W16(0x3804, width);
  W16(0x3808, width);
  W16(0x3806, height);
  W16(0x380A, height);
}

void CImageSensorOV7739::StartPositionSet(u16 x, u16 y) {
  W16(0x3800, x);
  W16(0x3802, y);
}

u32 CImageSensorOV7739::ExposureValue(u32 clocks, u32 frameLines) const {
  u32 lines = lineLength != 0 ? clocks / lineLength : 0;
  u32 limit = frameLines - 4u;  // unsigned, as the sensor's counter compares
  if (lines > limit) lines = limit;
  u32 v = lines != 0 ? lines * 16u : 16u;
  if (lines >= kMaxExposureValue / 16u + 1 || v >= kMaxExposureValue) v = kMaxExposureValue;
  return v;
}

int CImageSensorOV7739::ExposureUpdate(u32 clocks) {
  u32 v = ExposureValue(clocks, frameLength);
  Q(0x3500, v / 65536u, 1);
  Q(0x3501, v % 65536u, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorOV7739::ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) {
  if (totalLines == 0 || totalLines > 0xFFFF) {
    LUMO_ERR("%s: frame length %u refused\n", name, totalLines);
    return 1;
  }
  u32 v = ExposureValue(exposure, totalLines);
  Q(0x3500, v / 65536u, 1);
  Q(0x3501, v % 65536u, 2);
  Q(0x380E, totalLines, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) frameLength = totalLines;
  return rc;
}

int CImageSensorOV7739::TotalVSizeSet(u32 lines) {
  if (lines == 0 || lines > 0xFFFF) {
    LUMO_ERR("%s: frame length %u refused\n", name, lines);
    return 1;
  }
  Q(0x380E, lines, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) frameLength = lines;
  return rc;
}

int CImageSensorOV7739::FrameRateSet(u16 rateQ8) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c == nullptr) return 0;
  u32 fps = RateClamp(c, rateQ8);
  frameLength = u32(LinesForRate(c->mainClock, c->lineLength, fps));
  W16(0x380C, c->lineLength);
  W16(0x380E, u16(frameLength));
  W16(0x350C, u16(frameLength));
  return int(fps);
}

u16 CImageSensorOV7739::SensorAnalogGainQuery(u16 gain) { return GainSearch(gain, nullptr); }

int CImageSensorOV7739::GainTrigger() { return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0); }
int CImageSensorOV7736::GainTrigger() { return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0); }

int CImageSensorOV7739::AnalogGainUpdate(u16 gain) {
  Q(0x350B, GainSearch(gain, nullptr), 1);
  return GainTrigger();
}

int CImageSensorOV7739::NVMDataLoadFromSensor(u32 start, u32 length) {
  if (IsExternalNVMDataLoaded() || memory == nullptr) return 0;
  if (!otpLoaded) {
    for (u16 r = 0x3D00; r <= 0x3D0F; ++r) W8(r, 0);
    W8(0x3D10, 0);
    W8(0x3D10, 1);
  }
  KS_delay(0, TICKS(TicksOf(25)));
  u32 end = start + length;
  if (end > kModuleMemory || end < start) end = kModuleMemory;  // stays inside the copy
  for (u32 pos = start; pos < end; ++pos) {
    u16 reg = u16(0x3D00 + pos);
    u8 sub[2] = {u8(reg >> 8), u8(reg)};
    currentBus->Read(kAddress, sub, 2, memory + pos, 1, kWait);
  }
  nvmLoaded = 1;
  return 0;
}

int CImageSensorOV7739::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  if (m == nullptr || memory == nullptr) return 1;
  NVMDataLoadFromSensor(0, kModuleMemory);
  u8 const* b = memory;
  for (int i = 0; i < 3; ++i) m->moduleIdBytes[i] = 0;
  for (int i = 0; i < 5; ++i) m->moduleIdBytes[3 + i] = b[i];
  m->moduleYear = (b[5] / 2) & 15;
  m->moduleWorkWeek = u16(b[6] / 8 + (b[5] & 1) * 32);
  m->moduleDayofWeek = b[6] & 7;
  m->moduleIntegrator = b[10] & 3;
  m->lensPresent = 1;
  m->lensId = (b[10] / 4) & 3;
  m->irFilterPresent = 1;
  m->irFilterId = b[13] & 15;
  m->moduleBuild = 0;
  u8 x = b[11], y = b[12];
  if (platformId == 8 && (b[13] & 0x80)) x = b[14], y = b[15];
  m->colorCal0[0] = m->colorCal0[2] = u16(x * 128);
  m->colorCal0[1] = m->colorCal0[3] = u16(y * 128);
  return 0;
}

void CImageSensorOV7739::TestPatternSet(u32 pattern) {
  // One pattern: 0 turns it on, any other value off.
  Q(0x503D, pattern == 0 ? 0x80 : 0, 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorOV7739::InfoGet(sCImageSensorInfo* info) {
  return InfoFill(info, {400000, 1, 2, 0x1000, 200000, 0x3804, 0, 0});
}
