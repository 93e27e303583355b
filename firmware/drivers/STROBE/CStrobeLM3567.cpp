#include "drivers/STROBE/CStrobeLM3567.h"

#include <math.h>
#include <string.h>

#include "drivers/I2C/CSMBusController.h"
#include "drivers/STROBE/CStrobeLM3566.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
constexpr u32 kForever = 0x7FFFFFFF;
constexpr u64 kFlashGate = 0x22BAE800Cull;
constexpr u32 k100mA = 0x640000;
constexpr u32 kOne = 0x10000;

u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }
bool GatedPlatform(u32 p) { return p == 172 || p == 173 || p == 175; }

// The initialisation table, one register at a time.
struct sRegValue {
  u8 reg, value;
};
constexpr sRegValue kInit[] = {{0x00, 0x7A}, {0x01, 0x50}, {0x02, 0x00}, {0x03, 0x0F}, {0x04, 0x0A},
                               {0x05, 0x00}, {0x06, 0x00}, {0x07, 0x00}, {0x08, 0x00}, {0x09, 0x00},
                               {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00}, {0x0D, 0xE1}, {0x0E, 0x0F},
                               {0x0F, 0x04}, {0x11, 0x92}, {0x12, 0x39}, {0x13, 0x0B}};
}  // namespace

sStrobeCurrentParams const CStrobeLM3567::kModes[2] = {{7.8f, 7.325f, 255, 255, 2000}, {1.41f, 0.525f, 127, 127, 180}};

CStrobeDriver* CStrobeLM3567::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  if (GatedPlatform(Platform()) && CSystemConfigurator::instance != nullptr) {
    sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet(0);
    if (k != nullptr && k->strobeABus != 0xFFFFFFFFu) {
      if (CSMBusController* b = CSystemConfigurator::instance->SMBInstanceGet(k->strobeABus)) bus = b;
    }
  }
  if (bus == nullptr) return nullptr;
  u8 sub = 0x1B, rev = 0;
  if (bus->Read(kAddress, &sub, 1, &rev, 1, kForever) != 0) {
    bus->ErrorCountAdd((u32)-1);
    return nullptr;
  }
  return new CStrobeLM3567(name, parent, bus, rev);
}

CStrobeLM3567::CStrobeLM3567(char const* name, CObject* parent, CSMBusController* bus, u8 rev)
    : CStrobeDriver(name, parent, nullptr, kAddress, bus),
      torchOn(false),
      torchLevel(0),
      ledFlags(0),
      torchImage(0),
      configByte(0x50),
      tableLock(0),
      revision(0),
      colorMode(0),
      ivfmTrips(0),
      torchWord(0),
      flashWord(0),
      colorTorchWord(0),
      colorFlashWord(0),
      cct(0),
      cctLevel(0),
      preFlashMax(k100mA),
      preFlashScale(kOne),
      torchMax(k100mA),
      torchScale(kOne),
      flashlightMax(0x900000),
      flashlightScale(kOne),
      ledType(0),
      ledCalibration{},
      model(kModes, 0xFF, 0.1f) {
  LEDColorParamsConfig(3500, 5000, 61, kDefaultColors);
  LEDLumaParamsConfig(832, 40, kDefaultLuma);
  mainFlashLimit = kMainFlashReference;
  mainFlashScale = kOne;
  ntcEnable = true;
  ntcOverride = 0;
  ivfmOverride = 0;
  txPinForceDisable = 0;
  PowerOff();
  SetLEDType(1, 0);
  DeviceRevisionSet(rev);
  Reset();
}

CStrobeLM3567::~CStrobeLM3567() {}

int CStrobeLM3567::Info() const {
  CStrobeDriver::Info();
  CLogger::Print("  PowerOn = %s\n", powerOn != 0 ? "YES" : "NO");
  return 0;
}

int CStrobeLM3567::Put(u8 reg, u32 value, u32 length) {
  if (currentBus == nullptr) return 1;
  currentBus->EnqueueQuickWrite(kAddress, reg, 1, value, length, kForever);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CStrobeLM3567::Get(u8 reg, u8* buffer, u32 length) {
  if (currentBus == nullptr) return 1;
  return currentBus->Read(kAddress, &reg, 1, buffer, length, kForever);
}

int CStrobeLM3567::Reset() {
  u32 const p = Platform();
  u32 arg0 = 0, arg12 = 0, arg13 = 0;
  if (CEnvironment::instance != nullptr) {
    CEnvironment::instance->BootArg(0, &arg0);
    CEnvironment::instance->BootArg(12, &arg12);
    CEnvironment::instance->BootArg(13, &arg13);
  }
  u8 mode = 0;
  if (Get(0x00, &mode, 1) != 0 || mode != 0x80) return 0;
  u8 e = 0;
  Get(0x01, &e, 1);
  if (!torchOn && (e & 0x0F) == 0) {
    for (sRegValue const& r : kInit) Put(r.reg, r.value, 1);
    if (revision > 0x40) Put(0x11, 0xA2, 1);
    bool const bit20 = (arg0 & (1u << 20)) != 0;
    bool p1 = false;
    if (p == 175) p1 = bit20 || arg13 == 8;
    if (p == 172 || p == 173) p1 = bit20 || arg13 == 6 || arg13 == 10;
    if (GatedPlatform(p) && arg13 == 0xFFFFFFFFu && arg12 == 1) p1 = true;
    if (p1) {
      Put(0x00, 0x62, 1);
      CLogger::Print("LM3567:%s P1 Board Rev Detected, ILIM=2A\n", "Reset");
    }
  }
  StrobeNTCStatusGet();
  powerOn = 1;
  return 0;
}

u8 CStrobeLM3567::IsPowerOn() {
  if (currentBus == nullptr) return 0;
  u8 mode = 0x80;
  if (Get(0x00, &mode, 1) != 0) return 0;
  return mode != 0x80 ? 1 : 0;
}

void CStrobeLM3567::PowerOn() {
  Reset();
  powerOn = 1;
  Standby(true);
}

int CStrobeLM3567::Standby(bool enter) {
  if (enter) Put(0x01, 0x50, 1);
  if (GatedPlatform(Platform())) lumoRegWrite32(kFlashGate, 0);
  torchOn = false;
  ledFlags = 0;
  return 0;
}

void CStrobeLM3567::PowerOff() {
  Standby(true);
  powerOn = 0;
  torchOn = false;
  ledFlags = 0;
  ivfmTrips = 0;
}

void CStrobeLM3567::UpdateStrobeOverrides() {
  u32 const ivfmV = CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap();
  u32 const ntcV = CSystemConfigurator::GetDeviceStrobeNTCVoltageMap();
  if (powerOn == 0) {
    u8 mode = 0;
    if (Get(0x00, &mode, 1) != 0 || mode != 0x80) return;
  }
  Put(0x0E, ntcEnable ? 0x0F : 0x00, 1);
  configByte = txPinForceDisable != 0 ? u8(configByte & ~0x40) : u8(configByte | 0x40);
  if (ntcOverride != 0) {
    u32 const n = ntcOverride;
    u32 mv = ntcV;
    if (n >= 3 && n <= 9)
      mv = n * 100;
    else if (n == 2)
      mv = 250;
    else if (n >= 250 && n <= 1000)
      mv = n;
    else
      CLogger::Print("Error: Improper NTC Override value: %d\n", n);
    Put(0x0F, (mv >= 250 ? mv - 250 : 0) / 50, 1);
  }
  u32 const step = revision >= 0x41 ? 50 : 100, top = revision >= 0x41 ? 3250 : 4000;
  u32 code = 400 / step;
  if (ivfmOverride != 0) {
    u32 const n = ivfmOverride;
    u32 mv = ivfmV;
    if (n >= 1 && n <= 7)
      mv = 2500 + n * step;
    else if (n >= 2500 && n <= top)
      mv = n;
    else
      CLogger::Print("Error: Improper IVFM Override value: %d\n", n);
    code = ((mv >= 2500 ? mv - 2500 : 0) / step) & 0x1F;
  }
  Put(0x11, 0x82 | code << 2, 1);
}

// Torch currents never beyond the chip's 127 (180 mA per output).
u32 CStrobeLM3567::TorchCode(float mA) const {
  if (mA > 180.0f) return 127;
  if (mA < 0.525f) return 0;
  u32 const c = u32((mA - 0.525f) / 1.41f + 0.5f);
  return c > 127 ? 127 : c;
}

u32 CStrobeLM3567::FlashCode(float mA) const {
  if (mA > 2000.0f) return 255;
  if (mA < 7.325f) return 0;
  u32 const c = u32((mA - 7.325f) / 7.8f + 0.5f);
  return c > 255 ? 255 : c;
}

int CStrobeLM3567::LEDTorchControl(u32 level) {
  if (level == 0) {
    Standby(true);
    ledFlags = 0;
  } else {
    u32 const b1 = model.Current(1, (torchWord >> 8) & 0xFF) * 144 / 100;
    u32 const b2 = model.Current(1, torchWord & 0xFF) * 144 / 100;
    u32 const boosted = TorchCode(float(b1)) << 8 | TorchCode(float(b2));
    if (level < 255) {
      u32 const kept = torchScale;
      torchScale = u32(u64(level) * 65536 / 255);
      SetTorch(torchWord);
      torchScale = kept;
    } else {
      SetTorch(boosted);
    }
  }
  torchLevel = u16(level);
  return 0;
}

void CStrobeLM3567::SetTorch(u32 word) { Light(word, false); }
void CStrobeLM3567::SetPreFlash(u32 word) { Light(word, true); }

void CStrobeLM3567::Light(u32 word, bool preFlash) {
  if (preFlash) {
    if (GatedPlatform(Platform())) lumoRegWrite32(kFlashGate, 0x41);
    powerOn = 1;
    UpdateStrobeOverrides();
  } else if (IsPowerOn() == 0) {
    powerOn = 1;
    UpdateStrobeOverrides();
  }
  u32 c1 = (word >> 8) & 0xFF, c2 = word & 0xFF;
  if (!preFlash && word > 0x7FFF) c1 = 127;
  // Codes above 127 would drive an output past its 180 mA rating.
  if (c1 > 127) c1 = 127;
  if (c2 > 127) c2 = 127;
  u32 const maxv = preFlash ? preFlashMax : torchMax, scale = preFlash ? preFlashScale : torchScale;
  u32 const i1 = model.Current(1, c1), i2 = model.Current(1, c2);
  bool const defaultPath = maxv == k100mA && i1 + i2 == 50 && scale == kOne;
  u32 k1 = c1, k2 = c2, enable = 0x5F;
  bool const overridden = preFlash && totalOverride[0] != 0;
  if (overridden) {
    float const a = float(totalOverride[0] >> 16) / 256.0f, b = float(totalOverride[0] & 0xFFFF) / 256.0f;
    k1 = TorchCode(a);
    k2 = TorchCode(b);
    enable = 0x50 | (a >= 0.525f ? 0x03 : 0) | (b >= 0.525f ? 0x0C : 0);
  } else if (!defaultPath) {
    float const f = (float(maxv) / float(k100mA)) * (float(scale) / 65536.0f);
    float const s1 = float(u32(f * float(i1))), s2 = float(u32(f * float(i2)));
    k1 = TorchCode(s1);
    k2 = TorchCode(s2);
    enable = 0x50 | (s1 >= 0.525f ? 0x03 : 0) | (s2 >= 0.525f ? 0x0C : 0);
  }
  Put(0x09, k1 << 24 | k1 << 16 | k2 << 8 | k2, 4);
  Put(0x01, enable << 16 | 0xAA << 8 | 0x0F, 3);
  torchImage = u16(k1 << 8 | k2);
  torchWord = torchImage;
  torchOn = true;
  if (!preFlash) ledFlags = 3;
}

void CStrobeLM3567::LEDIndividualFlashlightControl(u32 levels) {
  UpdateStrobeOverrides();
  powerOn = 1;
  u32 const sum = ((levels >> 24) & 0xFF) + ((levels >> 16) & 0xFF) + ((levels >> 8) & 0xFF) + (levels & 0xFF);
  u32 divisor = 255;
  if (sum > 255) {
    divisor = sum;
    CLogger::Print(
        "Total Individual LED Flashlight currents > 100%%.  Forcing reduction in overall torch current to "
        "compensate.\n");
  }
  u32 const maxmA = flashlightMax >> 16;
  u32 const k1 = TorchCode(float(maxmA * ((levels >> 24) & 0xFF) / divisor));
  u32 const k2 = TorchCode(float(maxmA * ((levels >> 16) & 0xFF) / divisor));
  ledFlags = 0;
  torchOn = levels != 0;
  u32 enable = configByte;
  if ((levels & 0xFF00FF00u) != 0) {
    enable |= 0x03;
    ledFlags |= 1;
  }
  if ((levels & 0x00FF00FFu) != 0) {
    enable |= 0x0C;
    ledFlags |= 2;
  }
  Put(0x09, k1 << 24 | k1 << 16 | k2 << 8 | k2, 4);
  Put(0x01, enable << 16 | 0xAA << 8 | 0x0F, 3);
  torchImage = u16(k1 << 8 | k2);
  StrobeNTCStatusGet();
}

int CStrobeLM3567::SetStrobe(u32 word, u32 duration) {
  if (duration == 0 || duration > kLongestFlashMs) {
    CLogger::Log("%s: flash of %u ms refused (1 to %u ms)\n", "SetStrobe", duration, u32(kLongestFlashMs));
    return 1;
  }
  SetStrobe(word);
  return 0;
}

void CStrobeLM3567::SetStrobe(u32 word) {
  if (totalOverride[1] != 0) {
    u32 const k1 = FlashCode(float(totalOverride[1] >> 16) / 256.0f * 1000.0f);
    u32 const k2 = FlashCode(float(totalOverride[1] & 0xFFFF) / 256.0f * 1000.0f);
    Put(0x05, k1 << 24 | k1 << 16 | k2 << 8 | k2, 4);
    flashWord = k1 << 8 | k2;
    return;
  }
  bool const unity = mainFlashLimit == kMainFlashReference && mainFlashScale == kOne;
  float const r =
      unity ? 1.0f : (float(mainFlashLimit) / float(kMainFlashReference)) * (float(mainFlashScale) / 65536.0f);
  u32 const i1 = model.Current(0, (word >> 8) & 0xFF), i2 = model.Current(0, word & 0xFF);
  u32 const k1 = FlashCode(unity ? float(i1) : float(u32(r * float(i1))));
  u32 const k2 = FlashCode(unity ? float(i2) : float(u32(r * float(i2))));
  if (word != 0xFFFE || !unity) flashWord = k1 << 8 | k2;
  if (word == 0xFFFE) {
    Put(0x01, 0x50, 1);
    Put(0x02, 0xFF, 1);
    return;
  }
  Put(0x05, k1 << 24 | k1 << 16 | k2 << 8 | k2, 4);
  Put(0x01, 0x5F, 1);
  Put(0x02, 0xFF, 1);
}

void CStrobeLM3567::DurationGet(u32* a, u32* b) const {
  if (a != nullptr) *a = 150;
  if (b != nullptr) *b = 10;
}

u32 CStrobeLM3567::StrobeNTCStatusGet() {
  u8 f[3] = {0, 0, 0};
  Get(0x14, f, 3);
  if (f[1] & 0x10) ++ivfmTrips;
  if (((f[0] & 0x3F) | f[1]) != 0 || (f[2] & 0x57) != 0) {
    LUMO_ERR("Strobe Error: 0x%02X%02X%02X", f[0], f[1], f[2]);
    CLogger::Log("Strobe Error: 0x%02X%02X%02X %s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s\n", f[0], f[1], f[2],
                 (f[0] & 0x20) ? "GSMTxFault" : "", (f[0] & 0x10) ? " IndCurrLmt" : "",
                 (f[0] & 0x0F) ? " StrobeTimeout" : "", (f[1] & 0x80) ? " ULVO" : "", (f[1] & 0x40) ? " OVP" : "",
                 (f[1] & 0x20) ? " BoostShort" : "", (f[1] & 0x10) ? " IVFM_Trip" : "",
                 (f[1] & 0x08) ? " LED4Short" : "", (f[1] & 0x04) ? " LED3Short" : "",
                 (f[1] & 0x02) ? " LED2Short" : "", (f[1] & 0x01) ? " LED1Short" : "", (f[2] & 0x40) ? " NTCShort" : "",
                 (f[2] & 0x10) ? " NTCOpen" : "", (f[2] & 0x04) ? " ThermalFault" : "", (f[2] & 0x02) ? " TSB" : "",
                 (f[2] & 0x01) ? " TSD" : "");
  }
  return f[2];
}

void CStrobeLM3567::LEDTorchCurrentsGet(u16* a, u16* b) {
  u32 A = model.Current(1, (torchImage >> 8) & 0xFF), B = model.Current(1, torchImage & 0xFF);
  if (A > 180) A = 180;
  if (B > 180) B = 180;
  u16 x = 0, y = 0;
  if (torchOn && totalOverride[0] != 0) {
    x = u16((totalOverride[0] >> 16) >> 7);
    y = u16((totalOverride[0] & 0xFFFF) >> 7);
  } else if (torchOn) {
    x = (ledFlags & 1) ? u16(2 * A) : 0;
    y = (ledFlags & 2) ? u16(2 * B) : 0;
  } else if (ledFlags != 0) {
    x = u16(A);
    y = u16(B);
  }
  if (a != nullptr) *a = x;
  if (b != nullptr) *b = y;
}

void CStrobeLM3567::LEDTorchCurrentsGet(u32* a, u32* b) {
  u16 x, y;
  LEDTorchCurrentsGet(&x, &y);
  if (a != nullptr) *a = x;
  if (b != nullptr) *b = y;
}

void CStrobeLM3567::LEDConvertStrobeRegisterToCurrents(u32 word, u32* total, u32* led1) {
  u32 const i1 = model.Current(0, (word >> 8) & 0xFF), i2 = model.Current(0, word & 0xFF);
  if (total != nullptr) *total = 2 * (i1 + i2);
  if (led1 != nullptr) *led1 = 2 * i1;
}

u32 CStrobeLM3567::LEDPreFlashCurrentLimitSet(u16 kind, u16 v) {
  if (kind == 0)
    preFlashMax = u32(v) << 8;
  else
    preFlashScale = u32(v) << 8;
  return v;
}

u32 CStrobeLM3567::LEDMainFlashCurrentLimitSet(u32 kind, u32 value) {
  u16 const v = u16(value);
  if (kind == 0) {
    mainFlashLimit = u32(v) << 8;
    mainFlashScale = kOne;
  } else if (v >= 0x11) {
    mainFlashScale = u32(v) << 8;
  }
  return v & 0xFF;
}

u32 CStrobeLM3567::LEDTorchCurrentLimitSet(u16 kind, u16 v) {
  if (kind == 0) {
    torchMax = u32(v) << 8;
    torchScale = kOne;
  } else {
    torchScale = u32(v) << 8;
  }
  return v;
}

u32 CStrobeLM3567::LEDFlashlightCurrentLimitSet(u16 kind, u16 v) {
  if (kind == 0) {
    flashlightMax = u32(v) << 8;
    flashlightScale = kOne;
  } else {
    flashlightScale = u32(v) << 8;
  }
  return v;
}

// ---- colour ----

void CStrobeLM3567::LEDColorParamsConfig(u16 low, u16 high, u16 count, void const* table) {
  if (tableLock != 0 || !model.ColorConfig(low, high, count, table)) return;
  torchWord = model.refTorchWord;
  flashWord = model.refFlashWord;
}

void CStrobeLM3567::LEDLumaParamsConfig(u16 factor, u16 rows, void const* table) {
  if (tableLock != 0) return;
  model.LumaConfig(factor, rows, table);
}

void CStrobeLM3567::SetColorMode(u8 mode, u16 value) {
  colorMode = mode;
  if (mode == 1) {
    i32 i = model.IndexOf(value);
    if (i < 0) i = 0;
    if (model.count != 0 && i > model.count - 1) i = model.count - 1;
    colorTorchWord = model.entries[i].word[6];
    colorFlashWord = model.entries[i].word[3];
  } else if (mode == 2) {
    u32 const pc = value < 100 ? value : 100;
    float const pre = float(preFlashMax) / 65536.0f, main = float(mainFlashLimit) / 65536.0f * 1000.0f;
    colorTorchWord = TorchCode(pre * float(100 - pc) / 200.0f) << 8 | TorchCode(pre * float(pc) / 200.0f);
    colorFlashWord = FlashCode(main * float(100 - pc) / 200.0f) << 8 | FlashCode(main * float(pc) / 200.0f);
  } else if (mode == 3) {
    colorTorchWord = value;
    u32 const i1 = model.Current(1, (value >> 8) & 0xFF), i2 = model.Current(1, value & 0xFF);
    float const c = float(i1) / float(i1 + i2);
    float const x1 = fmaxf(float(u32(c * 1248.0f + 0.5f)) - 7.325f, 0.0f);
    float const x2 = fmaxf(float(u32((1.0f - c) * 1248.0f + 0.5f)) - 7.325f, 0.0f);
    colorFlashWord = u32(x1 / 7.8f + 0.5f) << 8 | u32(x2 / 7.8f + 0.5f);
  } else {
    return;
  }
  if (torchOn) {
    SetCCT(mode == 1 ? value : model.entries[0].word[0], 10000);
    LEDTorchControl(u32(torchLevel));
  }
}

void CStrobeLM3567::SetCCT(u16 k, u32 level) {
  if (colorMode >= 1 && colorMode <= 3) {
    torchWord = colorTorchWord;
    flashWord = colorFlashWord;
  } else if (colorMode == 0) {
    if (torchOn) {
      k = cct;
      level = cctLevel;
    }
    model.MapCCT(k, level, &torchWord, &flashWord);
    colorTorchWord = torchWord;
  }
  cct = k;
  cctLevel = u16(level);
}

u32 CStrobeLM3567::gStrLookup(u32 torch, u32 flash) {
  float const r = (float(mainFlashLimit) / float(kMainFlashReference)) * (float(mainFlashScale) / 65536.0f);
  auto rescale = [&](u32 code) {
    float const x = fmaxf(float(u32(r * float(model.Current(0, code)) + 0.5f)) - 7.325f, 0.0f);
    return u32(x / 7.8f + 0.5f) & 0xFF;
  };
  u32 const scaled = rescale((flash >> 8) & 0xFF) << 8 | rescale(flash & 0xFF);
  u32 const t = model.TorchLuminanceSum(torch), f = model.FlashLuminanceSum(scaled);
  return t == 0 ? 0 : (f * 256 / t) & 0xFFFF;
}

u32 CStrobeLM3567::AdjustMainFlash(u16 gain, u32 flash) {
  u16 l[2];
  model.RegisterToNormalizedLuminance(0, flash, l);
  for (u16& x : l) x = u16((u32(x) * gain + 128) >> 8);
  return model.NormalizedLuminanceToRegister(0, l);
}

void CStrobeLM3567::GetWhitePointProjector(u32 word, float* a, float* b, eFlashLEDType* type,
                                           sPerModuleLEDCalibData* cal) const {
  float const i1 = float(model.Current(0, (word >> 8) & 0xFF)), i2 = float(model.Current(0, word & 0xFF));
  float const r1 = float(model.Current(0, (model.refFlashWord >> 8) & 0xFF));
  float const r2 = float(model.Current(0, model.refFlashWord & 0xFF));
  if (b != nullptr) *b = i2 / (i1 + i2);
  if (a != nullptr) *a = fminf(fmaxf(2.0f * (i1 + i2) / (r1 + r2), 0.0f), 1.0f);
  if (type != nullptr) *type = ledType;
  if (cal != nullptr) *cal = ledCalibration;
}

void CStrobeLM3567::SetLEDPerModuleCalibData(u8 const* data, unsigned long size) {
  StrobeCalibrationParse(data, size, false, &ledCalibration);
}
