// The LM3566's colour operations: colour modes, the colour temperature into
// the current words, luminance conversions and gains, the white point and
// the module's own LED calibration.
#include <math.h>
#include <string.h>

#include "drivers/STROBE/CStrobeLM3566.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }
}  // namespace

void CStrobeLM3566::LEDColorParamsConfig(u16 low, u16 high, u16 count, void const* table) {
  if (!model.ColorConfig(low, high, count, table)) return;
  torchWord = model.refTorchWord;
  flashWord = model.refFlashWord;
}

void CStrobeLM3566::LEDLumaParamsConfig(u16 factor, u16 rows, void const* table) {
  model.LumaConfig(factor, rows, table);
}

void CStrobeLM3566::SetColorMode(u8 mode, u16 value) {
  colorMode = mode;
  if (mode == 1) {
    i32 i = model.IndexOf(value);
    if (i < 0) i = 0;
    if (model.count != 0 && i > model.count - 1) i = model.count - 1;
    colorTorchWord = model.entries[i].word[6];
    colorFlashWord = model.entries[i].word[3];
  } else if (mode == 2) {
    u32 const pc = value < 100 ? value : 100;
    colorTorchWord = u32(pc * 127.65928571428572 / 100) | u32((100 - pc) * 127.65928571428572 / 100) << 8;
    colorFlashWord = u32(pc * 93.38699360341151 / 100) | u32((100 - pc) * 93.38699360341151 / 100) << 8;
  } else if (mode == 3) {
    colorTorchWord = value;
    u32 const i1 = model.Current(1, (value >> 8) & 0x7F), i2 = model.Current(1, value & 0x7F);
    float const f = 1100.0f / float(i1 + i2);
    float const x1 = fmaxf(float(u32(f * float(i1) + 0.5f)) - 10.9f, 0.0f);
    float const x2 = fmaxf(float(u32(f * float(i2) + 0.5f)) - 10.9f, 0.0f);
    colorFlashWord = u32(x2 / 11.725f + 0.5f) | u32(x1 / 11.725f + 0.5f) << 8;
  } else {
    return;
  }
  if (torchOn) {
    SetCCT(mode == 1 ? value : model.entries[0].word[0], 10000);
    LEDTorchControl(u32(torchLevel));
  }
}

void CStrobeLM3566::SetCCT(u16 k, u32 level) {
  if (colorMode >= 1 && colorMode <= 3) {
    torchWord = colorTorchWord;
    flashWord = colorFlashWord;
  } else if (colorMode == 0) {
    if (torchOn) {
      k = cct;
      level = cctLevel;
    }
    model.MapCCT(k, level, &torchWord, &flashWord);
  }
  cct = k;
  cctLevel = u16(level);
}

void CStrobeLM3566::RegisterToNormalizedLuminance(int mode, u32 word, u16* out) const {
  model.RegisterToNormalizedLuminance(mode, word, out);
}

u32 CStrobeLM3566::NormalizedLuminanceToRegister(int mode, u16 const* lum) const {
  return model.NormalizedLuminanceToRegister(mode, lum);
}

u32 CStrobeLM3566::gStrLookup(u32 torch, u32 flash) {
  u32 const t = model.TorchLuminanceSum(torch), f = model.FlashLuminanceSum(flash);
  u32 const q = t == 0 ? 0 : f * 256 / t;
  return u32((float(mainFlashLimit) / 62210.0f) * float(q & 0xFFFF) * (float(mainFlashScale) / 65536.0f));
}

u32 CStrobeLM3566::AdjustMainFlash(u16 gain, u32 flash) {
  u16 l[2];
  model.RegisterToNormalizedLuminance(0, flash, l);
  for (u16& x : l) x = u16((u32(x) * gain + 128) >> 8);
  return model.NormalizedLuminanceToRegister(0, l);
}

void CStrobeLM3566::GetWhitePointProjector(u32 word, float* a, float* b, eFlashLEDType* type,
                                           sPerModuleLEDCalibData* cal) const {
  float const i1 = float(model.Current(0, (word >> 8) & 0x7F)), i2 = float(model.Current(0, word & 0x7F));
  float const r1 = float(model.Current(0, (model.refFlashWord >> 8) & 0x7F));
  float const r2 = float(model.Current(0, model.refFlashWord & 0x7F));
  if (b != nullptr) *b = i2 / (i1 + i2);
  if (a != nullptr) *a = fminf(fmaxf(2.0f * (i1 + i2) / (r1 + r2), 0.0f), 1.0f);
  if (type != nullptr) *type = ledType;
  if (cal != nullptr) *cal = ledCalibration;
}

namespace {
struct sCalRange {
  u16 lo[4], hi[4];
};
bool CalibrationInRange(u32 p, u16 const v[4]) {
  static constexpr sCalRange k194 = {{0x2000, 0x0666, 0x1333, 0x1333}, {0x4000, 0x2000, 0x2CCD, 0x2CCD}};
  static constexpr sCalRange k162 = {{0x4619, 0x0503, 0x1A99, 0x1515}, {0x51AD, 0x0C2F, 0x1EAD, 0x1F95}};
  static constexpr sCalRange kAny = {{0x1000, 0x0400, 0x0800, 0x0800}, {0x6000, 0x2000, 0x4000, 0x4000}};
  sCalRange const& r = p == 194 || p == 195 ? k194 : p == 162 ? k162 : kAny;
  for (int i = 0; i < 4; ++i)
    if (v[i] < r.lo[i] || v[i] > r.hi[i]) return false;
  return true;
}
}  // namespace

// Shared by both LED flash chips: the 12-byte record, checked by range and
// (version 2 on) by its checksum; `nearChecksum` accepts a sum one off.
bool StrobeCalibrationParse(u8 const* data, unsigned long size, bool nearChecksum, sPerModuleLEDCalibData* cal) {
  if (data == nullptr || size < 12 || cal == nullptr) {
    CLogger::Log("%s: record of %lu bytes refused\n", "SetLEDPerModuleCalibData", data == nullptr ? 0ul : size);
    return false;
  }
  cal->version = data[0] & 0x3F;
  if ((data[0] & 0x80) == 0) {
    cal->valid = 0;
    return false;
  }
  u16 v[4];
  for (int i = 0; i < 4; ++i) v[i] = u16(data[2 + 2 * i] | data[3 + 2 * i] << 8);
  if (!CalibrationInRange(Platform(), v)) {
    cal->valid = 0;
    return false;
  }
  if (cal->version >= 2) {
    u32 s = u32(v[0]) + v[1] + v[2] + v[3];
    if (s > 0x10000) s -= 0x10000;
    u32 const sum = u32(data[10] | data[11] << 8);
    bool ok = s == sum || (nearChecksum && (s + 1 == sum || sum + 1 == s));
    cal->valid = ok ? 1 : 0;
    if (!ok) return false;
  } else {
    cal->valid = 1;
  }
  cal->value[0] = float(v[2]) / 16384.0f;
  cal->value[1] = float(v[3]) / 16384.0f;
  cal->value[2] = float(v[0]) / 16384.0f;
  cal->value[3] = float(v[1]) / 16384.0f;
  return true;
}

void CStrobeLM3566::SetLEDPerModuleCalibData(u8 const* data, unsigned long size) {
  u32 const p = Platform();
  StrobeCalibrationParse(data, size, p >= 80 && p <= 83, &ledCalibration);
}
