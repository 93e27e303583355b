// IMX414 frame controls: exposure, gains and frame length (one and two
// exposures), the SIFR and binning queries, test patterns, black level,
// temperature, thumbnails, digital crop and the debug commands.
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kMaxCode = 224;     // 8x
constexpr u32 kMaxDigital = 4095;
constexpr u32 kThumbnail = 8;     // decimation in x and y

// The link's PRBS7 pattern.
sCImageSensorRegister const kPrbs7[4] = {{0xA594, 1}, {0xA509, 0x0F}, {0xA543, 6}, {0xA544, 1}};

struct sSolid {
  u16 values[4];  // 0x0602, 0x0604, 0x0606, 0x0608
};
sSolid const kSolid[4] = {{{512, 512, 512, 512}}, {{1023, 0, 0, 0}}, {{0, 1023, 0, 1023}}, {{0, 0, 1023, 0}}};

i32 Be16(u8 const* b) { return i32(i16(u16(b[0] << 8 | b[1]))); }
i32 Be24(u8 const* b) {
  u32 const v = u32(b[0]) << 16 | u32(b[1]) << 8 | b[2];
  return i32((b[0] & 0x80) != 0 ? v | 0xFFFF0000u : v);
}

}  // namespace

// A request below 1x (0 included) is taken as 1x: the wrap of
// 256 - 65536 / g below 1x would pick a near-maximum code.
u16 CImageSensorIMX414::AnalogGainCode(u16& gain) {
  u32 const g = gain < 256 ? 256u : gain;
  u32 code = 256u - 65536u / g;
  if (code > kMaxCode) code = kMaxCode;
  u32 realised = 65536u / (256u - code);
  if (g < realised && code != 1) {
    --code;
    realised = 65536u / (256u - code);
  }
  gain = u16(realised);
  return u16(code);
}

int CImageSensorIMX414::FrameRateSet(u16 rateQ8) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %d outside the table\n", name, int(currentConfig));
    return 0;
  }
  u32 const fps = RateClamp(c, rateQ8);
  u32 const tv = u32(LinesForRate(mainClock, lineLength, fps));
  frameLength = tv;
  QL(0x0155, tv & tables.frameMask, 3);
  return int(fps);
}

int CImageSensorIMX414::AnalogGainUpdate(u16 gain) {
  u16 const code = SensorAnalogGainQuery(gain);
  if (code == lastGain[0]) return 0;
  QL(0x0149, code, 1);
  if (sifrFlag) QL(0x0191, code, 1);
  lastGain[0] = code;
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorIMX414::AnalogGainUpdate(u16 first, u16 second) {
  u16 const c1 = SensorAnalogGainQuery(first);
  if (c1 != lastGain[0]) {
    QL(0x0149, c1, 1);
    lastGain[0] = c1;
  }
  if (second != 0) {
    u16 const c2 = SensorAnalogGainQuery(second);
    if (c2 != lastGain[1]) {
      QL(0x0191, c2, 1);
      lastGain[1] = c2;
    }
  }
  QL(0x018A, sifrSkipRatio >= 1 ? 4 : 0, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorIMX414::DigitalGainUpdate(u16 gain) {
  u32 const v = gain < kMaxDigital ? gain : kMaxDigital;
  QL(0x014A, v, 2);
  if (sifrFlag) QL(0x0192, v, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

int CImageSensorIMX414::DigitalGainUpdate(u16 first, u16 second) {
  QL(0x014A, first < kMaxDigital ? first : kMaxDigital, 2);
  if (second != 0) QL(0x0192, second < kMaxDigital ? second : kMaxDigital, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

u32 CImageSensorIMX414::Lines(u32 clocks, i32 limit) const {
  i64 lines = lineLength != 0 ? i64(clocks / lineLength) : 0;
  if (lines > limit) lines = limit;
  return lines < 3 ? 2u : u32(lines) & 0x3FFFEu;
}

int CImageSensorIMX414::ExposureUpdate(u32 clocks) {
  QL(0x014D, Lines(clocks, i32(frameLength) - i32(exposureMargin)), 3);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorIMX414::ExposureUpdate(u32 first, u32 second) {
  i32 const limit = i32(frameLength / 2) - i32(exposureMargin);
  QL(0x014D, Lines(first, limit), 3);
  if (second != 0) QL(0x0195, Lines(second, limit), 3);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorIMX414::ExposureWithTotalVUpdate(u32 tv, u32 exposure) {
  QL(0x014D, Lines(exposure, i32(tv & 0xFFFF) - i32(exposureMargin)), 3);
  QL(0x0155, tv & tables.frameMask, 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) frameLength = tv;
  return rc;
}

int CImageSensorIMX414::ExposureWithTotalVUpdate(u32 tv, u32 offset, u32 first, u32 second) {
  QL(0x014D, Lines(first, i32(tv) - i32(exposureMargin)), 3);
  if (second != 0) {
    QL(0x0195, Lines(second, i32(tv & 0xFFFF) - i32(exposureMargin)), 3);
    QL(0x018D, offset & 0x3FFFF, 3);
  }
  QL(0x0155, FrameSizeQuery(tv, false), 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) {
    if (offset != 0) sifrLineOffset = offset;
    frameLength = tv;
  }
  return rc;
}

int CImageSensorIMX414::TotalVSizeSet(u32 lines) {
  QL(0x0155, lines, 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) frameLength = lines;
  return rc;
}

int CImageSensorIMX414::TotalVSizeSet(u32 lines, u32 offset) {
  QL(0x0155, lines, 3);
  if (offset != 0) QL(0x018D, offset & 0x3FFFF, 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) {
    sifrLineOffset = offset;
    frameLength = lines;
  }
  return rc;
}

u32 CImageSensorIMX414::SensorShutterValueQuery(u32 clocks) {
  u32 const f = FineIntegrationGet();
  u32 lines = clocks >= f && lineLength != 0 ? (clocks - f) / lineLength : 0;
  lines = lines < 4 ? 4 : lines & ~3u;
  return f + lines * lineLength;
}

u32 CImageSensorIMX414::MinEITGet(u32 cfg) {
  sCImageSensorConfig const* c = ConfigGet(cfg);
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, cfg);
    return 0;
  }
  return FineIntegrationGet(cfg) + 4u * c->lineLength;
}

int CImageSensorIMX414::InverseBinningGainFactorSet(u16 factor) {
  if (factor == 256) {
    inverseBinningGain = 256;
    binningFactor = 1;
  } else if (factor == 64) {
    inverseBinningGain = 1024;
    binningFactor = 2;
  } else {
    binningFactor = 1;
  }
  return 0;
}

void CImageSensorIMX414::SensorDigitalCropGet(u32* x, u32* y) {
  bool const known = currentConfig >= 0 && u32(currentConfig) < tables.configs;
  if (!known) LUMO_ERR("Sensor readout info not available (confg = %d)!", int(currentConfig));
  if (x != nullptr) *x = known ? tables.window[currentConfig][4] : 0;
  if (y != nullptr) *y = known ? tables.window[currentConfig][5] : 0;
}

int CImageSensorIMX414::BlackLevelClampEnable(bool on) {
  QL(0x0180, on ? 0 : 1, 1);
  QL(0x0181, on ? 1 : 0, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Image capture takes the answer as the temperature: a failed read keeps
// the last one.
float CImageSensorIMX414::SensorTemperatureReadGet() {
  u8 b[2] = {0, 0};
  if (R(0x012E, b, 2, 2) == 0) temperatureF = float(double(b[0] * 256 + b[1]) * 105.0 / 2047.0 - 10.0);
  return temperatureF;
}

void CImageSensorIMX414::ReadBlackLevel(i32* first, i32* second, bool level, bool channels, bool secondExposure) {
  if (first != nullptr) {
    u8 b[8] = {};
    first[4] = level && R(0x0400, b, 2) == 0 ? Be16(b) : 0;
    if (channels && R(0x0404, b, 8) == 0) {
      first[1] = Be16(b);
      first[0] = Be16(b + 2);
      first[3] = Be16(b + 4);
      first[2] = Be16(b + 6);
    } else {
      first[0] = first[1] = first[2] = first[3] = 0;
    }
  }
  if (second != nullptr) {
    for (u32 i = 0; i < 5; ++i) second[i] = 0;
    u8 d[3] = {}, c[15] = {};
    if (secondExposure && R(0x04B5, d, 3) == 0 && R(0x04DD, c, 15) == 0) {
      u32 const v = u32(d[0] & 1) << 16 | u32(d[1]) << 8 | d[2];
      second[4] = i32(d[0] != 0 ? v | 0xFFFF0000u : v);
      second[1] = Be24(c);
      second[0] = Be24(c + 4);
      second[3] = Be24(c + 8);
      second[2] = Be24(c + 12);
    }
  }
}

// Image capture's read: the four channel levels, then the level.
void CImageSensorIMX414::ReadBlackLevel(u16* levels, u32 count) {
  if (levels == nullptr) return;
  i32 first[5] = {};
  ReadBlackLevel(first, nullptr, true, true, false);
  for (u32 i = 0; i < count && i < 5; ++i) levels[i] = u16(first[i]);
}

u32 CImageSensorIMX414::NonImageDataMaxSizeGet(u32 cfg) {
  sCImageSensorConfig const* c = ConfigGet(cfg);
  if (c == nullptr || !SifrConfig(cfg)) return 0;
  return ((c->width / kThumbnail) & ~1u) * ((c->height / kThumbnail) & ~1u) * 2u;
}

void CImageSensorIMX414::ThumbnailGet(u32* out) {
  if (out == nullptr) return;
  out[0] = kThumbnail;
  out[1] = kThumbnail;
}

void CImageSensorIMX414::ThumbnailGet(u32 cfg, u32* dx, u32* dy, u32* width, u32* height) {
  if (dx != nullptr) *dx = kThumbnail;
  if (dy != nullptr) *dy = kThumbnail;
  if (width == nullptr || height == nullptr) return;
  sCImageSensorConfig const* c = ConfigGet(cfg);
  *width = c != nullptr ? c->width / kThumbnail : 0;
  *height = c != nullptr ? c->height / kThumbnail : 0;
}

int CImageSensorIMX414::TestPatternSet(u32 id, bool on) { return TestPatternCommon(id, on); }

int CImageSensorIMX414::TestPatternCommon(u32 id, bool on) {
  if (!on || id > 8) return TestPatternOff();
  TestPatternWindow(80);
  if (id <= 6) return TestPatternImage(id);
  if (id == 7) return sendSensorConfig(4, kPrbs7);
  W16(0xA594, 1);
  return W16(0xB1B8, 1);
}

int CImageSensorIMX414::TestPatternOff() {
  W8(0x30EB, 5);
  W8(0x30EB, 0x0C);
  W16(0x300A, 0xFFFF);
  W8(0xD589, 0x1F);
  return W16(0x0600, 0);
}

void CImageSensorIMX414::TestPatternWindow(u16 x) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  W16(0x0620, x);
  W16(0x0622, 0);
  W16(0x0624, modeTable[0].width);
  W16(0x0626, c != nullptr ? c->height : 0);
}

int CImageSensorIMX414::TestPatternImage(u32 id) {
  if (id == 0) return W16(0x0600, 2);
  if (id <= 4) {
    for (u32 i = 0; i < 4; ++i) W16(u16(0x0602 + 2 * i), kSolid[id - 1].values[i]);
    return W16(0x0600, 1);
  }
  return W16(0x0600, id == 5 ? 0x0100 : 9);
}

// The second sample starts the link patterns itself once streaming; one
// asked for before is kept for the next stream start.
int CImageSensorIMX414ES2::TestPatternSet(u32 id, bool on) {
  CLogger::Print("IMX414 ES2: TestPatternSet idx %d - %d\n", int(id), on ? 1 : 0);
  if (on && (id == 7 || id == 8)) {
    if (!streaming) {
      pendingPattern = u16(id);
      return 0;
    }
    KS_delay(0, 320);
    return W8(0x099C, id == 7 ? 1 : 2);
  }
  return TestPatternCommon(id, on);
}

int CImageSensorIMX414::SpecialFn(unsigned long long cmd, unsigned long long, unsigned long long,
                                  unsigned long long) {
  if (cmd == 0) {
    static char const* const kNames[4] = {"\nClk: %d\n", "\nCert: %d\n", "\nPatch: %d\n", "\nvtPatch: %d\n"};
    for (u32 l = 0; l < 4; ++l) {
      CLogger::Print(kNames[l], int(listCount[l]));
      for (u32 i = 0; i < listCount[l] && lists[l] != nullptr; ++i) {
        CLogger::Print("  %04x: %x\n", unsigned(lists[l][i].address), unsigned(lists[l][i].value));
        KS_delay(0, 1);
      }
    }
    CLogger::Print("\ndone.\n");
  } else if (cmd == 1) {
    int const n = GetFrameCount();
    CLogger::Print("%s: FrmCnt: %02x\n", tables.part, unsigned(n & 0xFF));
  } else if (cmd == 2) {
    u8 key[128];
    PublicKeyGet(key, sizeof key, nullptr, 0);
    u8 const* id = nvm != nullptr ? nvm + kNvmBytes : key;  // the unique ID follows the module memory
    CLogger::Print("    UID: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n\n", id[0], id[1],
                   id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                   id[15]);
    CLogger::Print("    Public key:\n");
    for (u32 o = 0; o < 128; o += 16) {
      u8 const* k = key + o;
      CLogger::Print("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n",
                     unsigned(o), k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10], k[11], k[12],
                     k[13], k[14], k[15]);
    }
  } else if (cmd == 3) {
    StatusRegistersDump();
  }
  return 0;
}
