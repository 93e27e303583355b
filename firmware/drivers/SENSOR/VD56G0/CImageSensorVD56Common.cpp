#include "drivers/SENSOR/VD56G0/CImageSensorVD56Common.h"

#include <stdarg.h>
#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX303/CImageSensorIMX303.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

// The values supplied with the sensor; replaceable as a whole.
sVD56ProductSettings gSettings = {
    {0xe6, 0xda, 0x3d, 0xef, 0xde, 0xfd, 0xfa, 0x49, 0x2c, 0xc4, 0x78, 0xdb, 0x08, 0xa1, 0x79, 0xb7, 0x8f, 0xc4, 0x97,
     0xfb, 0x68, 0x33, 0xa5, 0xdd, 0x9a, 0x85, 0x42, 0xb1, 0x9a, 0x9d, 0x94, 0xbe, 0xc1, 0x7d, 0x65, 0x15, 0xfa, 0x4a,
     0x60, 0xd6, 0x9f, 0x61, 0x4c, 0x6d, 0x8e, 0x06, 0xbe, 0x39, 0xb2, 0x64, 0x43, 0x50, 0x47, 0x08, 0x15, 0x60},
    {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
     0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a},
    {0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78, 0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78,
     0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78, 0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78},
    0x4B455953u,  // key print
    0x50414952u,  // self-pairing
    0x00000000E90C0001ull,
};

u32 Le32(u8 const* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// One section of 3-byte records into list entries; the command is appended
// when the section does not end with a write to the boot register (always
// when `always` and the section is empty).
u16 Section(u8 const* p, u32 length, u16 bootReg, u8 command, bool appendWhenEmpty, sCImageSensorRegister* out) {
  u32 records = length / 3;
  u16 n = 0;
  for (u32 i = 0; i < records; ++i, p += 3) out[n++] = {u16(p[0] << 8 | p[1]), p[2]};
  if ((n == 0 && appendWhenEmpty) || (n != 0 && out[n - 1].address != bootReg)) out[n++] = {bootReg, command};
  return n;
}

struct sBuilt {
  u16 first, seed;
  u32 bytes;
  sCImageSensorRegister* list;
};
sBuilt gBuilt[12];

}  // namespace

sVD56ProductSettings const& VD56ProductSettingsGet() { return gSettings; }
void VD56ProductSettingsSet(sVD56ProductSettings const& s) { gSettings = s; }

sCImageSensorRegister const* VD56UploadListBuild(u16 first, u32 bytes, u16 seed, u16 commandReg, u8 command, u16 first2,
                                                 u32 bytes2) {
  for (sBuilt const& b : gBuilt)
    if (b.list != nullptr && b.first == first && b.bytes == bytes && b.seed == seed) return b.list;
  auto* list = (sCImageSensorRegister*)_lumoCalloc(bytes + bytes2 + 1, sizeof(sCImageSensorRegister));
  if (list == nullptr) return nullptr;
  // The maker's data are not part of this tree: a fixed stand-in of the
  // same size and place.
  u32 x = 0x9E3779B9u ^ seed;
  u32 n = 0;
  for (u32 i = 0; i < bytes; ++i, x = x * 1664525u + 1013904223u) list[n++] = {u16(first + i), u16(x >> 24)};
  for (u32 i = 0; i < bytes2; ++i, x = x * 1664525u + 1013904223u) list[n++] = {u16(first2 + i), u16(x >> 24)};
  list[n] = {commandReg, command};
  for (sBuilt& b : gBuilt)
    if (b.list == nullptr) {
      b = {first, seed, bytes, list};
      break;
    }
  return list;
}

int VD56BootBlobParse(u8 const* blob, u32 size, u16 bootReg, u8 certificateCommand, u8 patchCommand, u8 finalCommand,
                      sCImageSensorRegister* buffer, sVD56BootLists* lists) {
  if (blob == nullptr || buffer == nullptr || lists == nullptr || size < 32) return 1;
  u32 len[3] = {Le32(blob + 4), Le32(blob + 8), Le32(blob + 12)};
  // The sections must fit the blob; summed in 64 bits so that no length
  // can wrap the check.
  if (u64(len[0]) + len[1] + len[2] > u64(size) - 32) return 1;
  u8 const* p = blob + 32;
  sCImageSensorRegister* out = buffer;
  lists->certificate.list = out;
  lists->certificate.count = Section(p, len[0], bootReg, certificateCommand, true, out);
  out += lists->certificate.count;
  p += len[0] / 3 * 3;
  lists->patch.list = out;
  lists->patch.count = Section(p, len[1], bootReg, patchCommand, true, out);
  out += lists->patch.count;
  p += len[1] / 3 * 3;
  lists->final.list = out;
  lists->final.count = Section(p, len[2], bootReg, finalCommand, false, out);
  if (lists->final.count == 0) lists->final.list = nullptr;
  return 0;
}

u8 VD56LscRevisionGet(u8 const* m) { return (m[0x19C] & 0x0E) < 0x0A ? m[0x1C3] : m[0x1C0]; }

sVD56LscGrid VD56LscGridGet(u8 const* m) {
  u8 r = VD56LscRevisionGet(m);
  if (r >= 2) return {9, 9, 324};
  if (m[0x1A0] <= 0x4F) return {9, 11, 396};
  return {0, 0, 0};
}

bool VD56LscGet(u8 const* m, u8* t, float* x, float* y) {
  static float const kPos9[9] = {0.005f, 0.12875f, 0.2525f, 0.37625f, 0.5f, 0.62375f, 0.7475f, 0.87125f, 0.995f};
  static float const kX11[9] = {0.005f, 0.1288f, 0.2525f, 0.3763f, 0.5f, 0.6238f, 0.7475f, 0.8713f, 0.995f};
  static float const kY11[11] = {0.005f, 0.104f, 0.203f, 0.302f, 0.401f, 0.5f, 0.599f, 0.698f, 0.797f, 0.896f, 0.995f};
  u8 r = VD56LscRevisionGet(m);
  if (r >= 2) {
    if (x != nullptr && y != nullptr)
      for (u32 i = 0; i < 9; ++i) x[i] = y[i] = kPos9[i];
    u32 sum = m[0x236];
    for (u32 i = 0; i < 81; ++i) sum += m[0x1E5 + i];
    if (t != nullptr) {
      for (u32 i = 0; i < 81; ++i) t[i] = m[0x1E5 + i];
      struct {
        u32 at;
        u16 a, b;
      } const kCorners[4] = {{0, 0x1E5, 0x1EF}, {8, 0x1ED, 0x1F5}, {72, 0x22D, 0x225}, {80, 0x235, 0x22B}};
      for (auto const& c : kCorners) {
        double a = m[c.a], b = m[c.b];
        t[c.at] = u8(i32((a - b) * 0.1238 / 0.104 + b + 0.5));
      }
      for (u32 k = 1; k < 4; ++k) memcpy(t + 81 * k, t, 81);
    }
    return (sum & 0xFF) == 0;
  }
  if (m[0x1A0] > 0x4F) return false;
  if (x != nullptr && y != nullptr) {
    for (u32 i = 0; i < 9; ++i) x[i] = kX11[i];
    for (u32 i = 0; i < 11; ++i) y[i] = kY11[i];
  }
  u32 sum = m[0x236];
  for (u32 i = 0; i < 99; ++i) sum += m[0x1D3 + i];
  if (t != nullptr) {
    for (u32 r9 = 0; r9 < 11; ++r9) memcpy(t + 9 * r9, m + 0x1D3 + 9 * r9, 9);
    static u32 const kEndRows[2] = {0, 10};
    for (u32 row : kEndRows) {
      u8 const* p = m + (row == 0 ? 0x1DC : 0x224);
      float e0 = float(p[1] + (double(p[0]) - p[1]) * 0.0248 / 0.1238);
      float e8 = float(p[7] + (double(p[8]) - p[7]) * 0.0248 / 0.1238);
      float d0 = float(t[9 * row]) - e0, d8 = float(t[9 * row + 8]) - e8;
      t[9 * row] = u8(i32(double(d0) * 0.099 / 0.0792 + e0 + 0.5));
      t[9 * row + 8] = u8(i32(double(d8) * 0.099 / 0.0792 + e8 + 0.5));
    }
    for (u32 k = 1; k < 4; ++k) memcpy(t + 99 * k, t, 99);
  }
  return (sum & 0xFF) == 0;
}

void VD56ModuleInfoFill(u8 const* m, sCImageSensorModuleInfo* info) {
  if (info == nullptr) return;
  char* s = info->moduleSerialNumString;
  CImageSensorIMX303::getSensorSerialNumStringUT(s, 18, m + 0x1AF);
  info->actuatorPresent = 1;
  info->actuatorId = 0;
  info->focusPresent = 0;
  info->focusId = 0;
  info->ledPresent = 1;
  info->ledId = 1;
  for (u16& c : info->colorCal1) c = 0;
  info->colorCalMode = 0;
  info->moduleAuxWords[0] = info->moduleAuxWords[1] = 0;
  info->moduleAuxBytes[0] = info->moduleAuxBytes[1] = 0;
  info->moduleAuxWord = 0;
  info->sensorFlag = 0;
  memcpy(info->moduleIdBytes, m + 0x0D4, 8);
  info->moduleYear = u16(s[3] + 1962);
  info->moduleWorkWeek = u16(s[4] * 10 + s[5] - 528);
  info->moduleDayofWeek = u16(s[6] - 48);
  info->moduleIntegrator = m[0x19F] >> 2;
  info->lensId = m[0x1A6] >> 5;
  info->lensPresent = info->lensId != 0;
  info->irFilterId = m[0x1A2] >> 5;
  info->irFilterPresent = info->irFilterId != 0;
  info->sensorVersion = (m[0x1A4] >> 2) & 7;
  info->moduleBuild = m[0x1A0];
}

u32 VD56ModuleInfoPrint(u8 const* m, sCImageSensorModuleInfo const* i) {
  CLogger::Print("nvm version: %x\n", m[0x19C]);
  CLogger::Print("moduleSerialNumString: %17s\n", i->moduleSerialNumString);
  CLogger::Print("moduleYear: %d\n", i->moduleYear);
  CLogger::Print("moduleWorkWeek: %02d\n", i->moduleWorkWeek);
  CLogger::Print("moduleDayofWeek: %d\n", i->moduleDayofWeek);
  CLogger::Print("moduleIRFilterID: 0x%04x\n", i->irFilterId);
  CLogger::Print("moduleIntegrator: 0x%04x\n", i->moduleIntegrator);
  CLogger::Print("moduleLensID: 0x%04x\n", i->lensId);
  CLogger::Print("moduleBuild: 0x%04x\n", i->moduleBuild);
  CLogger::Print("sensor ver: 0x%04x\n", i->sensorVersion);
  CLogger::Print("sensor SN: %02x%02x%02x%02x%02x%02x%02x%02x\n", m[0xD4], m[0xD5], m[0xD6], m[0xD7], m[0xD8], m[0xD9],
                 m[0xDA], m[0xDB]);
  if (m[0x1A0] == 0x40) {
    CLogger::Print("optical center: %d, %d\n", m[0x1CE] * 16 + (m[0x1CF] >> 4), (m[0x1CF] & 0x0F) * 256 + m[0x1D0]);
    CLogger::Print("EFL: %d\n", m[0x1D1] * 4 + (m[0x1D2] >> 7) * 2 + (m[0x1D3] >> 7));
    CLogger::Print("sensor cal temp: %d\n", m[0x1D2] & 0x7F);
    CLogger::Print("lens cal temp: %d\n", m[0x1D3] & 0x7F);
  } else if (m[0x1A0] == 0x50) {
    return 0;
  }
  CLogger::Print("bar code: %02x%02x%02x%02x\n", m[0x1C4], m[0x1C5], m[0x1C6], m[0x1C7]);
  return u32(m[0x1C4]) << 24 | u32(m[0x1C5]) << 16 | u32(m[0x1C6]) << 8 | m[0x1C7];
}

bool VD56PdpMarkersValid(u8 const* m) { return m[0x3F7] != 0 && m[0x3F8] != 0 && m[0x3F9] != 0 && m[0x3FA] != 0; }

CVD56BootLock::CVD56BootLock() : resource(0) {
  if (CResourcePool::instance != nullptr) resource = CResourcePool::instance->ObjectAcquire();
  if (resource != 0) KS_defres(RESOURCE(resource), 0);
}

CVD56BootLock::~CVD56BootLock() {
  if (resource != 0) CResourcePool::instance->Return(resource);
}

void CVD56BootLock::Lock() {
  if (resource != 0) KS_lockw(RESOURCE(resource));
}

void CVD56BootLock::Unlock() {
  if (resource != 0) KS_unlock(RESOURCE(resource));
}

void VD56TracePoint(u64 event) { ImageFlowTracePoint(u32(event)); }

// ---- the driver base of both generations ----

namespace {
constexpr u32 kWait = CSMBusController::kForever;
constexpr u16 kAbsent = 0xFFFF;
}  // namespace


void CImageSensorVD56::RailsOn(sPowerRailInfo const& r, bool kernelClock) {
  PowerLine(r.gpio[8], true);
  PowerLine(r.gpio[3], true);
  PowerLine(r.gpio[2], true);
  PowerLine(r.gpio[0], true);
  if (r.gpio[9] != kAbsent) {
    if (kernelClock)
      KS_delay(0, 1);
    else
      ISP_delay(0, 1);
    PowerLine(r.gpio[9], true);
  }
}

void CImageSensorVD56::RailsOff(sPowerRailInfo const& r, u32 pause) {
  u16 const first[3] = {r.gpio[9], r.gpio[2], r.gpio[0]};
  for (u16 g : first) {
    PowerLine(g, false);
    if (pause != 0 && g != kAbsent) ISP_delay(0, pause);
  }
  PowerLine(r.gpio[3], false);
  PowerLine(r.gpio[8], false);
}

CImageSensorVD56::CImageSensorVD56(char const* name, CObject* parent, CSMBusController* bus,
                                   sSensorModuleDeviceData const* module, sVD56RegisterMap const& m,
                                   sCImageSensorConfig const* table, u16 margin, u32 testPatterns)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false),
      map(m),
      configs(table),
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
  lineLength = configs[0].lineLength;
  frameLength = configs[0].frameLength;
  testPatternCount = testPatterns;
  exposureMargin = margin;
  memory = ModuleMemoryCreate(kModuleMemory);
}

CImageSensorVD56::~CImageSensorVD56() {
  if (uploaded != nullptr) _lumoFree(uploaded);
  if (memory != nullptr) _lumoFree(memory);
  nvmData = nullptr;
}

void CImageSensorVD56::Log(char const* format, ...) {
  va_list a;
  va_start(a, format);
  CLogger::VPrint(format, a);
  va_end(a);
}

void CImageSensorVD56::SensorConfigUpdate(sCImageSensorRegister const* list, u32 count) {
  if (list == nullptr || count == 0) return;
  sendSensorConfig(count, list);
  u32 ticks = u32(u64(count) * 25000 / 1000000);
  if (ticks != 0) KS_delay(0, ticks);
}

// ---- configuration ----

sCImageSensorConfig const* CImageSensorVD56::ConfigGet(u32 index) {
  return index < kConfigs ? &configs[index] : nullptr;
}

void CImageSensorVD56::ConfigUpdate(u32 index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (c == nullptr) return;
  currentConfig = i16(index);
  lineLength = c->lineLength;
  mainClock = c->mainClock;
  frameLength = c->frameLength;
  lineTime = float(lineLength) * 1000000.0f / float(mainClock);
  frameTime = lineTime * float(frameLength);
}

int CImageSensorVD56::ConfigSet(u32 index) {
  // A configuration outside the table cannot be applied.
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
  InitSettingsSet(configs[index].initSettings);
  OutputSizeSet(configs[index].width, configs[index].height);
  UpdateTimeStamp("ConfigSet end");
  return 0;
}

// ---- frame timing, exposure, gain ----

int CImageSensorVD56::FrameRateSet(u16 r) {
  sCImageSensorConfig const* c = CurrentRecord();
  if (c == nullptr) return 0;
  u32 fps = RateClamp(c, r);
  frameLength = u32(LinesForRate(mainClock, lineLength, fps));
  Q(map.frameLength, frameLength & 0xFFFF, 2);
  frameTime = lineTime * float(frameLength);
  return int(fps);
}

u16 CImageSensorVD56::LinesFromClocks(u32 clocks, u32 frameLines) const {
  u32 n = lineLength != 0 ? (clocks + lineLength / 2u) / lineLength : 0;
  u16 lines = u16(n);
  u32 limit = frameLines - exposureMargin;
  if (lines > limit) lines = u16(limit);
  return lines != 0 ? lines : 1;
}

int CImageSensorVD56::ExposureTimeUpdate(u32 us) {
  if (currentConfig < 0) {
    pendingExposure = us;
    return 0;
  }
  return ExposureUpdate(u32(mainClock * us / 1000000));
}

int CImageSensorVD56::ExposureUpdate(u32 clocks) {
  exposureLines = LinesFromClocks(clocks, frameLength);
  if (!streaming) return 0;
  Q(map.exposure, exposureLines, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorVD56::ExposureWithTotalVUpdate(u32 f, u32 clocks) {
  exposureLines = LinesFromClocks(clocks, f);
  if (streaming) Q(map.exposure, exposureLines, 2);
  Q(map.frameLength, f, 2);
  return FrameLengthTaken(currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0), f);
}

int CImageSensorVD56::TotalVSizeSet(u32 f) {
  if (f == frameLength) return 0;
  Q(map.frameLength, f, 2);
  return FrameLengthTaken(currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0), f);
}

u16 CImageSensorVD56::PrebootStatus() {
  u8 a7 = 0, c = 0;
  R(0x00A7, &a7, 1, kWait);
  R(0x0026, &c, 1, kWait);
  UpdateTimeStamp("Preboot end");
  return u16(c << 8 | a7);
}

int CImageSensorVD56::FrameLengthTaken(int rc, u32 f) {
  if (rc == 0) {
    frameLength = f;
    frameTime = lineTime * float(f);
  } else {
    LUMO_ERR("Frame VSize update FAILED.\n");
  }
  return rc;
}

u32 CImageSensorVD56::SensorShutterValueQuery(u32 clocks) {
  u32 n = lineLength != 0 ? (clocks + lineLength / 2u) / lineLength : 0;
  u32 limit = frameLength - exposureMargin;
  if (n > limit) n = limit;
  n = n < 3 ? 2 : n & ~1u;
  return n * lineLength;
}

u32 CImageSensorVD56::MinEITGet(u32 config) {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c != nullptr ? c->mainClock / 5000 : 0;
}

u16 CImageSensorVD56::SensorAnalogGainQuery(u16 g) {
  if (g < 256) g = 256;
  return u16(i32(32.0 * (1.0 - 256.0 / double(g))));
}

int CImageSensorVD56::AnalogGainUpdate(u16 g) {
  Q(map.analogGain, SensorAnalogGainQuery(g) & 0xFF, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorVD56::DigitalGainUpdate(u16 g) {
  Q(map.digitalGain, g, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

// ---- streaming ----

int CImageSensorVD56::StreamingStart() {
  if (!booted || currentConfig < 0) return 1;
  if (pendingExposure != 0) {
    ExposureTimeUpdate(pendingExposure);
    pendingExposure = 0;
  }
  if (exposureLines != 0) currentBus->Write(kAddress, map.exposure, exposureLines, kWait);
  int rc = W8(map.startValue, streamStartValue);
  u32 sync = MultiCameraSyncModeGet();
  if (sync == 2 || sync == 3) return rc;  // a slave is armed, not started
  rc = StartStep();
  streaming = 1;
  return rc;
}

int CImageSensorVD56::StreamingStart(u32 f, u32 clocks, u32 g) {
  if (!booted || currentConfig < 0) return 1;
  if (pendingExposure != 0) {
    ExposureTimeUpdate(pendingExposure);
    pendingExposure = 0;
  }
  ExposureWithTotalVUpdate(f, clocks);
  AnalogGainUpdate(u16(g));
  W8(map.startValue, streamStartValue);
  int rc = StartStep();
  streaming = 1;
  return rc;
}

int CImageSensorVD56::StreamingStop() {
  int rc = Standby(true);
  streaming = 0;
  exposureLines = 0;
  MultiCameraSyncModeSet(0);
  return rc;
}

// ---- queries ----

int CImageSensorVD56::InfoGet(sCImageSensorInfo* info) {
  return InfoFill(info, {BusClockGet(), testPatternCount, 0, 2048, 200000, 0xFFFF, 0x02CC, 1});
}

int CImageSensorVD56::ImageDataRegionGet(u32 config, sSensorRect* rect) {
  if (config == 2 && rect != nullptr) {
    *rect = {0, 2, configs[2].width, u16(configs[2].height - 3)};
    return 0;
  }
  return CImageSensor::ImageDataRegionGet(config, rect);
}

int CImageSensorVD56::ValidateConfig(u32) {
  u8 f[2] = {0, 0}, e[2] = {0, 0};
  R(map.frameLength, f, 2, kWait);
  R(map.exposure, e, 2, kWait);
  u32 fl = u32(f[0] << 8 | f[1]), el = u32(e[0] << 8 | e[1]);
  if (fl != (frameLength & 0xFFFF)) {
    Log("%s ValidateConfig - Failed frame rate validation! (Expected:%x Actual:%x)\n", map.part, frameLength, fl);
    return 1;
  }
  if (el != exposureLines) {
    Log("%s ValidateConfig - Failed exposure validation! (Expected:%x Actual:%x)\n", map.part, exposureLines, el);
    return 2;
  }
  return 0;
}

int CImageSensorVD56::GetFrameCount() {
  u8 b[2] = {0, 0};
  R(map.frameCounter, b, 2, kWait);
  return b[0] << 8 | b[1];
}

void CImageSensorVD56::GetBasicModuleInfo(bool* a, bool* b, u32* kind) {
  if (a != nullptr) *a = false;
  if (b != nullptr) *b = true;
  if (kind != nullptr) *kind = 1;
}

int CImageSensorVD56::EmbeddedDataSet(u32 kind, void const* data, u32) {
  if (kind == 0 && data != nullptr) memcpy(&nonce, data, sizeof nonce);
  return 1;
}

// ---- boot, keys ----

int CImageSensorVD56::SecureBootSeqSet(void const* blob, u32 size) {
  if (uploaded != nullptr) {
    LUMO_ERR("boot sequence already uploaded.\n");
    return 1;
  }
  auto* buffer = (sCImageSensorRegister*)_lumoCalloc(u64(size) * 4 / 3 + 64, 1);
  if (buffer == nullptr) return 1;
  sVD56BootLists parsed = {};
  if (VD56BootBlobParse(static_cast<u8 const*>(blob), size, map.bootReg, map.certificateCommand, map.patchCommand,
                        map.finalCommand, buffer, &parsed) != 0) {
    // The header's section lengths do not fit the blob: nothing is taken.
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

bool CImageSensorVD56::PublicKeyBoot(u32 n) {
  if (n < 56 || !(chipStatus & 8)) {
    LUMO_WRN("PublicKeyGet: Not Available. %d\n", n);
    return false;
  }
  if (sensorKeyRead) return true;
  Log("%s %s reading ...\n", name, "PublicKeyGet");
  ISP_delay(0, 5);
  return BootSequence(4) != 0;
}

int CImageSensorVD56::PublicKeySet(u8 const* key, u32 n, u64 value, u8 const* bv, u32 bvLength) {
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

// ---- module memory ----

u32 CImageSensorVD56::NVMDataGet(u32 offset, u8* destination, u32 length, bool reload) {
  if (nvmData == nullptr || offset >= nvmDataSize) return 0;
  u32 n = nvmDataSize - offset < length ? nvmDataSize - offset : length;
  // A load that could not boot the sensor reads nothing: the buffer holds
  // no module data to copy.
  if ((reload || !nvmLoaded) && NVMDataLoadFromSensor(offset, n) != 0) return 0;
  if (destination != nullptr) memcpy(destination, nvmData + offset, n);
  return n;
}

int CImageSensorVD56::NVMDataLoadFromSensor(u32 o, u32 n) {
  if (memory == nullptr) return 1;
  if (IsExternalNVMDataLoaded()) {
    if (!VD56PdpMarkersValid(memory)) LUMO_ERR("%s invalid PDP section in NVM.\n", map.part);
    return 0;
  }
  UpdateTimeStamp("NVMDataLoadFromSensor start");
  if (BootSequence(4) == 0) {
    nvmLoaded = 0;
    return 1;
  }
  UpdateTimeStamp("NVMDataLoadFromSensor BootSequence done");
  if (nvmLoaded) return 0;
  bool ready = false;
  for (u32 i = 0; i < 200; ++i) {
    u8 v = 0;
    if (R(map.memoryReady, &v, 1, kWait) != 0) break;
    if (v & 0x04) {
      ready = true;
      break;
    }
    ISP_delay(0, 1);
  }
  if (!ready) LUMO_ERR("%s NVM read time out.\n", map.part);
  UpdateTimeStamp("NVMDataLoadFromSensor ready");
  if (o > kModuleMemory) o = kModuleMemory;
  if (n > kModuleMemory - o) n = kModuleMemory - o;
  for (u32 at = o; at < o + n;) {
    u32 chunk = o + n - at < 64 ? o + n - at : 64;
    R(u16(map.memoryWindow + at), memory + at, chunk, kWait);
    at += chunk;
  }
  VD56TracePoint(0x166);
  UpdateTimeStamp("NVMDataLoadFromSensor done.");
  if (!VD56PdpMarkersValid(memory)) LUMO_ERR("%s invalid PDP section in NVM.\n", map.part);
  nvmLoaded = n == kModuleMemory ? 1 : 0;
  return 0;
}

int CImageSensorVD56::ModuleInfoGet(sCImageSensorModuleInfo* info) {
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

int CImageSensorVD56::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) {
  if (memory == nullptr) return 1;
  sVD56LscGrid g = VD56LscGridGet(memory);
  if (g.columns == 0) return 0;
  if (nx != nullptr) *nx = g.columns;
  if (ny != nullptr) *ny = g.rows;
  if (bytes != nullptr) *bytes = g.bytes;
  return 0;
}

int CImageSensorVD56::PerModuleLSCGet(bool* valid, u8* table, float* x, float* y) {
  if (memory == nullptr) return 1;
  Log("CImageSensor%s::%s lscRev %x\n", map.part, "PerModuleLSCGet", VD56LscRevisionGet(memory));
  bool ok = VD56LscGet(memory, table, x, y);
  if (valid != nullptr) *valid = ok;
  return 0;
}

// ---- debug ----

int CImageSensorVD56::SpecialFn(unsigned long long cmd, unsigned long long sub, unsigned long long value,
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
  if (cmd == 1 && sub == 0) return moduleInfo != nullptr ? int(VD56ModuleInfoPrint(memory, moduleInfo)) : 0;
  if (cmd == 1 && sub == 1) return int(u32(lineTime * float(exposureLines)));
  if (cmd == 2) {
    if (sub == ps.keyPrintSelector) {
      u8 key[56] = {}, st[8] = {};
      PublicKeyGet(key, 56, st, 8);
      Log("%s: EC Public Keys:\n", map.part);
      for (u32 o = 0; o < 56; o += 8)
        Log("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x\n", o, key[o], key[o + 1], key[o + 2], key[o + 3],
            key[o + 4], key[o + 5], key[o + 6], key[o + 7]);
      Log("%s KCV Status: %02x %02x %02x %02x\n", map.part, st[3], st[5], st[6], st[7]);
    } else if (sub == ps.selfPairSelector) {
      PublicKeySet(sensorKey, 56, ps.selfPairEpoch, nullptr, 0);
    } else if (sub == 0xFF) {
      debugFlags = u16(value);
    }
    return 0;
  }
  return SpecialFnMore(cmd, sub);
}

void CImageSensorVD56::StatusRegistersDump() {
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
