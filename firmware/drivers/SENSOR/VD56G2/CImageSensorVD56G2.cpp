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
constexpr u16 kAbsent = 0xFFFF;

void Line(u16 line, bool on) {
  if (line == kAbsent || CSystemConfigurator::instance == nullptr) return;
  CSystemConfigurator::instance->GpioSet(i32(line), on);
}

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
sCImageSensorRegister const kM2[1] = {{0x0307, 0x0A}};
u8 const kTestCodes[7] = {0x02, 0x04, 0x06, 0x32, 0x34, 0x36, 0x38};

}  // namespace

sCImageSensorConfig const CImageSensorVD56G2::kConfigTable[kConfigs] = {
    {0xD56, 1104, 1312, 0, 0, 0x100, 0x3C0C, 0x0217, 1228, 2280, 168000000, 0, 64, 4, 1, 0, 0, 1320, 1},
    {0xD56, 1104, 1312, 0, 0, 0x100, 0x460C, 0x0217, 1228, 1953, 168000000, 0, 64, 4, 1, 0, 0, 1320, 1},
    {0xD56, 1104, 1315, 0, 0, 0x100, 0x3C0C, 0x0217, 1228, 2280, 168000000, 2, 64, 4, 1, 0, 0, 1320, 1},
};

CImageSensorVD56G2::CImageSensorVD56G2(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false),
      pendingExposure(0),
      exposureLines(0),
      frameTime(0),
      chipStatus(0),
      sensorKey{},
      sensorKeyRead(0),
      hostKey{},
      hostKeyPresent(0),
      nonce(0),
      bootValue{},
      bootValueLength(0),
      secureStreaming(0),
      boot{},
      uploaded(nullptr),
      uploadedTotal(0),
      streamStartValue(0),
      syncValue(0),
      debugFlags(0),
      booted(0),
      memory(nullptr) {
  configCount = kConfigs;
  lineLength = 1228;
  frameLength = 2280;
  testPatternCount = kTestPatterns;
  linkFrequencyCount = 1;
  linkFrequencyIndex = 0;
  maxChargePumpIndex = 0;
  exposureMargin = kExposureMargin;
  memory = (u8*)_lumoCalloc(kModuleMemory, 1);
  if (memory != nullptr && module != nullptr) {
    u32 n = module->size < kModuleMemory ? module->size : u32(kModuleMemory);
    memcpy(memory, module->data, n);
  }
  nvmData = memory;
  nvmDataSize = kModuleMemory;
}

CImageSensorVD56G2::~CImageSensorVD56G2() {
  if (uploaded != nullptr) _lumoFree(uploaded);
  if (memory != nullptr) _lumoFree(memory);
  nvmData = nullptr;
}

void CImageSensorVD56G2::Log(char const* format, ...) {
  va_list a;
  va_start(a, format);
  CLogger::VPrint(format, a);
  va_end(a);
}

int CImageSensorVD56G2::W8(u16 reg, u8 value) { return currentBus->Write(kAddress, reg, value, kWait); }
int CImageSensorVD56G2::R(u16 reg, u8* out, u32 n, u32 wait) {
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  return currentBus->Read(kAddress, sub, 2, out, n, wait);
}
int CImageSensorVD56G2::Q(u16 reg, u32 value, u32 bytes) {
  return currentBus->EnqueueQuickWrite(kAddress, reg, 2, value, bytes, kWait);
}

void CImageSensorVD56G2::SensorConfigUpdate(sCImageSensorRegister const* list, u32 count) {
  if (list == nullptr || count == 0) return;
  sendSensorConfig(count, list);
  u32 ticks = u32(u64(count) * 25000 / 1000000);
  if (ticks != 0) KS_delay(0, ticks);
}

void CImageSensorVD56G2::UpdateClockConfig() { SensorConfigUpdate(kClockList, 4); }

void CImageSensorVD56G2::PowerOnSequence(sPowerRailInfo const& r) {
  Line(r.gpio[8], true);
  Line(r.gpio[3], true);
  Line(r.gpio[2], true);
  Line(r.gpio[0], true);
  if (r.gpio[9] != kAbsent) {
    ISP_delay(0, 1);
    Line(r.gpio[9], true);
    ISP_delay(0, 1);
  }
}

void CImageSensorVD56G2::PowerOffSequence(sPowerRailInfo const& r) {
  Line(r.gpio[9], false);
  Line(r.gpio[2], false);
  Line(r.gpio[0], false);
  Line(r.gpio[3], false);
  Line(r.gpio[8], false);
}

int CImageSensorVD56G2::Reset() {
  streaming = 0;
  return 0;
}

sCImageSensorConfig const* CImageSensorVD56G2::ConfigGet(u32 index) {
  return index < kConfigs ? &kConfigTable[index] : nullptr;
}

void CImageSensorVD56G2::ConfigUpdate(u32 index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (c == nullptr) return;
  currentConfig = i16(index);
  lineLength = c->lineLength;
  mainClock = c->mainClock;
  frameLength = c->frameLength;
  lineTime = float(lineLength) * 1000000.0f / float(mainClock);
  frameTime = lineTime * float(frameLength);
}

int CImageSensorVD56G2::ConfigSet(u32 index) {
  if (index >= kConfigs) return 1;
  UpdateTimeStamp("ConfigSet start");
  ConfigUpdate(index);
  CSystemConfigurator* sc = CSystemConfigurator::instance;
  if (sc != nullptr && currentBus == sc->DummyInstanceGet()) {
    booted = 1;
  } else {
    BootSequence(index == 2 ? 0 : 2);
    if (!booted) return 1;
  }
  InitSettingsSet(kConfigTable[index].initSettings);
  OutputSizeSet(kConfigTable[index].width, kConfigTable[index].height);
  UpdateTimeStamp("ConfigSet end");
  return 0;
}

int CImageSensorVD56G2::FrameRateSet(u16 r) {
  sCImageSensorConfig const* c = CurrentRecord();
  if (c == nullptr) return 0;
  u32 fps = r;
  if (fps > c->maxFrameRate) fps = c->maxFrameRate;
  if (fps < c->minFrameRate) fps = c->minFrameRate;
  u64 div = u64(fps) * lineLength;
  frameLength = div != 0 ? u32(mainClock * 256 / div) : 0;
  Q(0x03C0, frameLength & 0xFFFF, 2);
  frameTime = lineTime * float(frameLength);
  return int(fps);
}

u16 CImageSensorVD56G2::LinesFromClocks(u32 clocks, u32 frameLines) const {
  u32 n = lineLength != 0 ? (clocks + lineLength / 2u) / lineLength : 0;
  u16 lines = u16(n);
  u32 limit = frameLines - kExposureMargin;
  if (lines > limit) lines = u16(limit);
  return lines != 0 ? lines : 1;
}

int CImageSensorVD56G2::ExposureTimeUpdate(u32 us) {
  if (currentConfig < 0) {
    pendingExposure = us;
    return 0;
  }
  return ExposureUpdate(u32(mainClock * us / 1000000));
}

int CImageSensorVD56G2::ExposureUpdate(u32 clocks) {
  exposureLines = LinesFromClocks(clocks, frameLength);
  if (!streaming) return 0;
  Q(0x03C2, exposureLines, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorVD56G2::ExposureWithTotalVUpdate(u32 f, u32 clocks) {
  exposureLines = LinesFromClocks(clocks, f);
  if (streaming) Q(0x03C2, exposureLines, 2);
  Q(0x03C0, f, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) {
    frameLength = f;
    frameTime = lineTime * float(f);
  } else {
    LUMO_ERR("Frame VSize update FAILED.\n");
  }
  return rc;
}

int CImageSensorVD56G2::TotalVSizeSet(u32 f) {
  if (f == frameLength) return 0;
  Q(0x03C0, f, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) {
    frameLength = f;
    frameTime = lineTime * float(f);
  } else {
    LUMO_ERR("Frame VSize update FAILED.\n");
  }
  return rc;
}

u32 CImageSensorVD56G2::SensorShutterValueQuery(u32 clocks) {
  u32 n = lineLength != 0 ? (clocks + lineLength / 2u) / lineLength : 0;
  u32 limit = frameLength - kExposureMargin;
  if (n > limit) n = limit;
  n = n < 3 ? 2 : n & ~1u;
  return n * lineLength;
}

u32 CImageSensorVD56G2::MinEITGet(u32 config) {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c != nullptr ? c->mainClock / 5000 : 0;
}

u16 CImageSensorVD56G2::SensorAnalogGainQuery(u16 g) {
  if (g < 256) g = 256;
  return u16(i32(32.0 * (1.0 - 256.0 / double(g))));
}

int CImageSensorVD56G2::AnalogGainUpdate(u16 g) {
  Q(0x03C6, SensorAnalogGainQuery(g) & 0xFF, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorVD56G2::DigitalGainUpdate(u16 g) {
  Q(0x03C7, g, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

int CImageSensorVD56G2::StreamingStart() {
  if (!booted) return 1;
  if (pendingExposure != 0) {
    ExposureTimeUpdate(pendingExposure);
    pendingExposure = 0;
  }
  if (exposureLines != 0) currentBus->Write(kAddress, 0x03C2, exposureLines, kWait);
  int rc = W8(0x0302, streamStartValue);
  u32 sync = MultiCameraSyncModeGet();
  if (sync == 2 || sync == 3) return rc;
  rc = W8(kStreamReg, 2);
  streaming = 1;
  return rc;
}

int CImageSensorVD56G2::StreamingStart(u32 f, u32 clocks, u32 g) {
  if (!booted) return 1;
  if (pendingExposure != 0) {
    ExposureTimeUpdate(pendingExposure);
    pendingExposure = 0;
  }
  ExposureWithTotalVUpdate(f, clocks);
  AnalogGainUpdate(u16(g));
  W8(0x0302, streamStartValue);
  int rc = W8(kStreamReg, 2);
  streaming = 1;
  return rc;
}

int CImageSensorVD56G2::StreamingStop() {
  int rc = Standby(true);
  streaming = 0;
  exposureLines = 0;
  MultiCameraSyncModeSet(0);
  currentConfig = -1;
  return rc;
}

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

int CImageSensorVD56G2::InfoGet(sCImageSensorInfo* info) {
  if (info == nullptr) return 1;
  info->busAddress = kAddress;
  info->busClock = BusClockGet();
  info->testPatterns = kTestPatterns;
  info->bayerPhase = 0;
  info->maxAnalogGain = 2048;
  info->sensorValue0 = 200000;
  if (moduleInfo != nullptr) info->module = *moduleInfo;
  info->outputSizeRegister = 0xFFFF;
  info->sensorValue1 = 0x02CC;
  info->sensorValue2 = 1;
  return 0;
}

int CImageSensorVD56G2::ImageDataRegionGet(u32 config, sSensorRect* rect) {
  if (config == 2 && rect != nullptr) {
    *rect = {0, 2, kConfigTable[2].width, u16(kConfigTable[2].height - 3)};
    return 0;
  }
  return CImageSensor::ImageDataRegionGet(config, rect);
}

int CImageSensorVD56G2::ValidateConfig(u32) {
  u8 f[2] = {0, 0}, e[2] = {0, 0};
  R(0x03C0, f, 2, kWait);
  R(0x03C2, e, 2, kWait);
  u32 fl = u32(f[0] << 8 | f[1]), el = u32(e[0] << 8 | e[1]);
  if (fl != (frameLength & 0xFFFF)) {
    Log("VD56G2 ValidateConfig - Failed frame rate validation! (Expected:%x Actual:%x)\n", frameLength, fl);
    return 1;
  }
  if (el != exposureLines) {
    Log("VD56G2 ValidateConfig - Failed exposure validation! (Expected:%x Actual:%x)\n", exposureLines, el);
    return 2;
  }
  return 0;
}

int CImageSensorVD56G2::GetFrameCount() {
  u8 b[2] = {0, 0};
  R(0x0180, b, 2, kWait);
  return b[0] << 8 | b[1];
}

void CImageSensorVD56G2::GetBasicModuleInfo(bool* a, bool* b, u32* kind) {
  if (a != nullptr) *a = false;
  if (b != nullptr) *b = true;
  if (kind != nullptr) *kind = 1;
}

int CImageSensorVD56G2::EmbeddedDataSet(u32 kind, void const* data, u32) {
  if (kind == 0 && data != nullptr) memcpy(&nonce, data, sizeof nonce);
  return 1;
}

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
  u8 a7 = 0, c = 0;
  R(0x00A7, &a7, 1, kWait);
  R(0x0026, &c, 1, kWait);
  UpdateTimeStamp("Preboot end");
  return u16(c << 8 | a7);
}

int CImageSensorVD56G2::SecureBootSeqSet(void const* blob, u32 size) {
  if (uploaded != nullptr) {
    LUMO_ERR("boot sequence already uploaded.\n");
    return 1;
  }
  auto* buffer = (sCImageSensorRegister*)_lumoCalloc(u64(size) * 4 / 3 + 64, 1);
  if (buffer == nullptr) return 1;
  sVD56BootLists parsed = {};
  // This sensor's own boot command register and section commands.
  if (VD56BootBlobParse(static_cast<u8 const*>(blob), size, kBootReg, 0x02, 0x04, 0x40, buffer, &parsed) != 0) {
    LUMO_ERR("boot sequence of %u bytes refused: its sections do not fit\n", size);
    _lumoFree(buffer);
    return 1;
  }
  BootSeqLoad();
  boot.certificate = parsed.certificate;
  boot.patch = parsed.patch;
  boot.final = parsed.final;
  uploaded = buffer;
  uploadedTotal = u32(boot.clock.count) + boot.certificate.count + boot.patch.count + boot.final.count;
  return 0;
}

int CImageSensorVD56G2::PublicKeySet(u8 const* key, u32 n, u64 value, u8 const* bv, u32 bvLength) {
  if (key != nullptr && n == 56) {
    memcpy(hostKey, key, 56);
    hostKeyPresent = 1;
  }
  if (value != 0) nonce = value;
  if (bv != nullptr && bvLength != 0) {
    bootValueLength = bvLength < 32 ? bvLength : 32;
    memset(bootValue, 0, sizeof bootValue);
    memcpy(bootValue, bv, bootValueLength);
  }
  return 0;
}

int CImageSensorVD56G2::PublicKeyGet(u8* key, u32 n, u8* status, u32 m) {
  if (n < 56 || !(chipStatus & 8)) {
    LUMO_WRN("PublicKeyGet: Not Available. %d\n", n);
    return 0;
  }
  if (!sensorKeyRead) {
    Log("%s %s reading ...\n", name, "PublicKeyGet");
    ISP_delay(0, 5);
    if (BootSequence(4) == 0) return 0;
  }
  if (key != nullptr) memcpy(key, sensorKey, 56);
  if (status != nullptr && m != 0) memset(status, 0, m);
  return 56;
}

u32 CImageSensorVD56G2::NVMDataGet(u32 offset, u8* destination, u32 length, bool reload) {
  if (nvmData == nullptr || offset >= nvmDataSize) return 0;
  u32 n = nvmDataSize - offset < length ? nvmDataSize - offset : length;
  if ((reload || !nvmLoaded) && NVMDataLoadFromSensor(offset, n) != 0) return 0;
  if (destination != nullptr) memcpy(destination, nvmData + offset, n);
  return n;
}

int CImageSensorVD56G2::NVMDataLoadFromSensor(u32 o, u32 n) {
  if (memory == nullptr) return 1;
  if (IsExternalNVMDataLoaded()) {
    if (!VD56PdpMarkersValid(memory)) LUMO_ERR("VD56G2 invalid PDP section in NVM.\n");
    return 0;
  }
  UpdateTimeStamp("NVMDataLoadFromSensor start");
  if (BootSequence(4) == 0) {
    nvmLoaded = 0;
    return 1;
  }
  UpdateTimeStamp("NVMDataLoadFromSensor BootSequence done");
  bool ready = false;
  for (u32 i = 0; i < 200; ++i) {
    u8 v = 0;
    if (R(0x003B, &v, 1, kWait) == 0 && (v & 0x04)) {
      ready = true;
      break;
    }
    ISP_delay(0, 1);
  }
  if (!ready) LUMO_ERR("VD56G2 NVM read time out.\n");
  UpdateTimeStamp("NVMDataLoadFromSensor ready");
  if (o > kModuleMemory) o = kModuleMemory;
  if (n > kModuleMemory - o) n = kModuleMemory - o;
  for (u32 at = o; at < o + n;) {
    u32 chunk = o + n - at < 64 ? o + n - at : 64;
    R(u16(0x0400 + at), memory + at, chunk, kWait);
    at += chunk;
  }
  VD56TracePoint(0x166);
  UpdateTimeStamp("NVMDataLoadFromSensor done.");
  if (!VD56PdpMarkersValid(memory)) LUMO_ERR("VD56G2 invalid PDP section in NVM.\n");
  return 0;
}

int CImageSensorVD56G2::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  if (memory == nullptr) return 1;
  int rc = NVMDataLoadFromSensor(0, kModuleMemory);
  if (info == nullptr) {
    if (moduleInfo == nullptr) moduleInfo = (sCImageSensorModuleInfo*)_lumoCalloc(1, sizeof(sCImageSensorModuleInfo));
    info = moduleInfo;
  }
  VD56ModuleInfoFill(memory, info);
  if (moduleInfo != nullptr && info != moduleInfo) *moduleInfo = *info;
  return rc;
}

int CImageSensorVD56G2::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) {
  if (memory == nullptr) return 1;
  sVD56LscGrid g = VD56LscGridGet(memory);
  if (g.columns == 0) return 0;
  if (nx != nullptr) *nx = g.columns;
  if (ny != nullptr) *ny = g.rows;
  if (bytes != nullptr) *bytes = g.bytes;
  return 0;
}

int CImageSensorVD56G2::PerModuleLSCGet(bool* valid, u8* table, float* x, float* y) {
  if (memory == nullptr) return 1;
  Log("CImageSensorVD56G2::%s lscRev %x\n", "PerModuleLSCGet", VD56LscRevisionGet(memory));
  bool ok = VD56LscGet(memory, table, x, y);
  if (valid != nullptr) *valid = ok;
  return 0;
}

int CImageSensorVD56G2::SpecialFn(unsigned long long cmd, unsigned long long sub, unsigned long long value,
                                  unsigned long long) {
  sVD56ProductSettings const& ps = VD56ProductSettingsGet();
  if (cmd == 0) {
    switch (sub) {
      case 0: MultiCameraSyncModeSet(2); break;
      case 1: MultiCameraSyncModeSet(0); break;
      case 2: syncValue = 0; break;
      case 3: syncValue = 0x10; break;
      case 4: syncValue = 0x20; break;
      case 0x10: streamStartValue = u8(value & 3); break;
      case 0x20: ChargePumpFreqConfigSet(0); break;
      case 0x21: ChargePumpFreqConfigSet(1); break;
      case 0xF0: {
        static sCImageSensorRegister const l[4] = {{0x0125, 0x0F}, {0x0126, 0xFF}, {0x0127, 0x8F}, {0x0128, 0xFF}};
        SensorConfigUpdate(l, 4);
        break;
      }
      case 0xF1: {
        static sCImageSensorRegister const l[4] = {{0x0125, 0}, {0x0126, 0}, {0x0127, 0}, {0x0128, 0}};
        SensorConfigUpdate(l, 4);
        break;
      }
      default: break;
    }
    return 0;
  }
  if (cmd == 1) {
    if (sub == 0) return moduleInfo != nullptr ? int(VD56ModuleInfoPrint(memory, moduleInfo)) : 0;
    if (sub == 1) return int(u32(lineTime * float(exposureLines)));
    if (sub == 2) StatusRegistersDump();
    return 0;
  }
  if (cmd == 2) {
    if (sub == ps.keyPrintSelector) {
      u8 key[56] = {}, st[8] = {};
      PublicKeyGet(key, 56, st, 8);
      Log("VD56G2: EC Public Keys:\n");
      for (u32 o = 0; o < 56; o += 8)
        Log("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x\n", o, key[o], key[o + 1], key[o + 2], key[o + 3],
            key[o + 4], key[o + 5], key[o + 6], key[o + 7]);
      Log("VD56G2 KCV Status: %02x %02x %02x %02x\n", st[3], st[5], st[6], st[7]);
    } else if (sub == ps.selfPairSelector) {
      PublicKeySet(sensorKey, 56, ps.selfPairEpoch, nullptr, 0);
    } else if (sub == 0xFF) {
      debugFlags = u16(value);
    }
  }
  return 0;
}

void CImageSensorVD56G2::StatusRegistersDump() {
  static u16 const kFirst[27] = {0x0000, 0x0020, 0x00A0, 0x00A8, 0x00B0, 0x00B8, 0x00F0, 0x0008, 0x0010,
                                 0x0018, 0x0028, 0x0030, 0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060,
                                 0x0068, 0x0070, 0x0078, 0x0080, 0x0088, 0x0090, 0x0098, 0x00C0, 0x00C8};
  u8 b[32] = {};
  u32 lines = 0;
  auto line = [&](u16 at, u8 const* p) {
    Log("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", at, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    if (++lines % 4 == 0) KS_delay(0, 5);
  };
  for (u16 a : kFirst) {
    R(a, b, 8, kWait);
    line(a, b);
  }
  auto block = [&](u16 from, u32 reads) {
    for (u32 i = 0; i < reads; ++i) {
      u16 a = u16(from + 32 * i);
      R(a, b, 32, kWait);
      for (u32 k = 0; k < 4; ++k) line(u16(a + 8 * k), b + 8 * k);
    }
  };
  block(0x0000, 8);
  block(0x0790, 3);
}

// ---- the concrete class ----

CImageSensorVD56G2MI::CImageSensorVD56G2MI(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, u16 rev)
    : CImageSensorVD56G2(name, parent, bus, module) {
  Log("Fendril %04x\n", rev);
  UpdateTimeStamp("VD56G2MI Boot done");
}

void CImageSensorVD56G2MI::BootSeqLoad() {
  if (boot.certificate.count != 0) return;
  boot.clock = {kBootClock, 7};
  sCImageSensorRegister const* c = VD56UploadListBuild(0x0900, 1002, 0x6200, kBootReg, 0x02, 0x0268, 8);
  boot.certificate = {c, u16(c != nullptr ? 1011 : 0)};
  sCImageSensorRegister const* p = VD56UploadListBuild(0x0F00, 2690, 0x6201, kBootReg, 0x04);
  boot.patch = {p, u16(p != nullptr ? 2691 : 0)};
  boot.final = {kFinal, 1};
}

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

int CImageSensorVD56G2MI::InitSettingsSet(u32 n) {
  UpdateTimeStamp("InitSettingSet start");
  SensorConfigUpdate(kM1, 40);
  if (n != 2) SensorConfigUpdate(kM2, 1);
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}
