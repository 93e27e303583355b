/*
 * Drives one or two LM3566 flash chips over I2C for main flash, pre-flash, torch and flashlight.
 * IsAttached picks the bus for the platform and creates the driver, whose constructor loads the
 * tables, finds the second bus and sets up the chips. A current word carries LED 1's code in its
 * high byte and LED 2's in its low byte; the model turns codes into mA, and TorchCode and
 * FlashCode turn currents back. Light and SetStrobe scale a word to the set limits or replace it
 * with an override, then send it through Put.
 */
#include "drivers/STROBE/CStrobeLM3566.h"

#include <math.h>
#include <string.h>

#include "drivers/I2C/CSMBusController.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
constexpr u32 kForever = 0x7FFFFFFF;
constexpr u64 kFlashGate = 0x22BAE800Cull;  // platform 174: the flash path's gate register
constexpr u32 kDefaultMax = 0x320000;       // 50 mA
// 1.0 in the 16.16 fixed point used for the scales and the mA limits.
constexpr u32 kOne = 0x10000;

u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }
bool In(u32 p, u32 lo, u32 hi) { return p >= lo && p <= hi; }
bool SplitLeds(u32 p) { return p == 172 || p == 173; }  // chip 1 drives LED 1, chip 2 LED 2

CSMBusController* Instance(u32 word) {
  if (word == 0xFFFFFFFFu || CSystemConfigurator::instance == nullptr) return nullptr;
  return CSystemConfigurator::instance->SMBInstanceGet(word);
}
// Index 2 selects the first chip's bus, any other index the second's. The all-ones word stands for
// no bus, which Instance turns into null.
u32 ConnectivityWord(int index) {
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet(0);
  if (k == nullptr) return 0xFFFFFFFFu;
  return index == 2 ? k->strobeABus : k->strobeBBus;
}
}  // namespace

// Flash code 93 gives 11.725 x 93 + 10.9 = 1101 mA, and torch code 127 gives 179 mA.
sStrobeCurrentParams const CStrobeLM3566::kModes[2] = {{11.725f, 10.9f, 93, 93, 1100}, {1.4f, 0.977f, 127, 127, 179}};

// ---- probe and construction ----

CStrobeDriver* CStrobeLM3566::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long) {
  u32 const p = Platform();
  if (p == 172 || p == 173 || p == 175)
    CLogger::Print("LM3566 Glimra for Vyro devices mapping: vcConnect->I2Cs[I2C_FLASH_STROBE0]: 0x%x\n",
                   ConnectivityWord(2));
  // These platforms fall back to the caller's bus when the board data yields none; the group below
  // takes bus word 3 regardless, and the probe ends if that bus is missing.
  if (In(p, 80, 83) || In(p, 167, 170) || p == 172 || p == 173 || p == 175) {
    if (CSMBusController* b = Instance(ConnectivityWord(2))) bus = b;
  } else if (p == 160 || p == 161 || p == 162 || p == 164 || In(p, 194, 196)) {
    bus = Instance(3);
  }
  if (bus == nullptr) return nullptr;
  u8 sub = 0x0C, rev = 0;
  if (bus->Read(kAddress, &sub, 1, &rev, 1, kForever) != 0) {
    bus->ErrorCountAdd((u32)-1);  // probing an empty address is not a bus error
    return nullptr;
  }
  if (rev < 3) {
    CLogger::Print("Glimra Strobe Driver Revision < 3 Error. REV: %d\n", rev);
    return nullptr;
  }
  return new CStrobeLM3566(name, parent, bus);
}

CStrobeLM3566::CStrobeLM3566(char const* name, CObject* parent, CSMBusController* bus)
    : CStrobeDriver(name, parent, nullptr, kAddress, bus),
      chip2Bus(nullptr),
      chipCount(1),
      torchOn(false),
      torchLevel(0),
      outputFlags(0),
      ntcImage(0),
      ivfmImage(0),
      torchWord(0),
      flashWord(0),
      torchImage{0, 0},
      colorMode(0),
      colorTorchWord(0),
      colorFlashWord(0),
      cct(0),
      cctLevel(0),
      preFlashMax(kDefaultMax),
      preFlashScale(kOne),
      torchMax(kDefaultMax),
      torchScale(kOne),
      flashlightMax(0x640000),
      flashlightScale(kOne),
      ledType(0),
      ledCalibration{},
      model(kModes, 0x7F, 0.35f) {
  LEDColorParamsConfig(3500, 5000, 61, kDefaultColors);
  LEDLumaParamsConfig(523, 41, kDefaultLuma);
  u8 rev = 0;
  Get(1, 0x0C, &rev, 1);
  mainFlashLimit = kMainFlashReference;
  mainFlashScale = kOne;
  // Reset builds the threshold bytes from the enable and override members and reaches the second
  // chip through chip2Bus, so all of these have to be set before it runs.
  ntcEnable = true;
  ntcOverride = 0;
  ivfmOverride = 0;
  txPinForceDisable = 1;
  chip2Bus = Instance(ConnectivityWord(3));
  // A missing second bus is not fatal: the later steps test chip2Bus and drive the first chip
  // alone.
  if (chip2Bus == nullptr) LUMO_ERR("Strobe Glimra 2 not found \n");
  Reset();
  PowerOff();
  SetLEDType(1, 0);
}

CStrobeLM3566::~CStrobeLM3566() {}

int CStrobeLM3566::Info() const {
  CStrobeDriver::Info();
  CLogger::Print("  PowerOn = %s\n", powerOn != 0 ? "YES" : "NO");
  return 0;
}

// ---- register access ----

int CStrobeLM3566::Put(u32 chip, u8 reg, u32 value, u32 length) {
  // Without a bus the call returns 1 and writes nothing. Two-byte values go to reg and the next
  // register, high byte first: 0x0E00 | ntc at 0x08 puts the ntc byte at 0x09, where Light writes
  // it singly.
  CSMBusController* b = chip == 2 ? chip2Bus : currentBus;
  if (b == nullptr) return 1;
  b->EnqueueQuickWrite(chip == 2 ? kSecondAddress : kAddress, reg, 1, value, length, kForever);
  return b->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CStrobeLM3566::Get(u32 chip, u8 reg, u8* buffer, u32 length) {
  CSMBusController* b = chip == 2 ? chip2Bus : currentBus;
  if (b == nullptr) return 1;
  return b->Read(chip == 2 ? kSecondAddress : kAddress, &reg, 1, buffer, length, kForever);
}

void CStrobeLM3566::WritePhysicalFlashGate(u32 value) const { lumoRegWrite32(kFlashGate, value); }

// Bits 3 to 5 hold the threshold in steps of 100 mV from 2600: 2900 gives (29 + 6) & 7 = 3, so
// base 0x41 becomes 0x59. With three bits, a voltage outside 2600 to 3399 wraps.
u8 CStrobeLM3566::IvfmValue(u8 base) const {
  u32 const v = CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap();
  return u8(base | (((v / 100 + 6) & 7) << 3));
}

// Bits 1 to 3 hold the threshold, from 0 for 200 mV to 14 for 900 mV; a voltage off that 100 mV
// grid gets 8, the same as 600 mV. Bit 0 carries ntcEnable. An override counts in hundreds of mV,
// so 6 gives (12 + 12) & 0xE = 8, and the mask 0x51 keeps the base and enable bits.
u8 CStrobeLM3566::NtcValue(u8 base, bool withOverride, char const* tag) {
  u32 const v = CSystemConfigurator::GetDeviceStrobeNTCVoltageMap();
  if (tag != nullptr) CLogger::Print("%s: ntcVoltage: %d mV\n", tag, v);
  u32 const field = v >= 200 && v <= 900 && v % 100 == 0 ? ((v - 200) / 100) * 2 : 8;
  u8 image = u8(base | field | (ntcEnable ? 1 : 0));
  if (withOverride && ntcOverride != 0) {
    u32 const n = ntcOverride;
    if (n >= 2 && n <= 9) {
      image = u8((image & 0x51) | ((2 * n + 12) & 0xE));
      CLogger::Print("NTCThreshold Override: reg value: 0x%x\n", image);
    } else {
      CLogger::Print("NTCThreshold Override value must be between 2-9: %d\n", n);
    }
  }
  return image;
}

// ---- reset, power, standby ----

int CStrobeLM3566::Reset() {
  u32 const p = Platform();
  u8 e = 0;
  // Only chip 1 is asked, and chip 2 is set up along with it. This exit leaves powerOn as it was.
  if (Get(1, 0x01, &e, 1) != 0 || e != 0x80) return 0;  // configured already (or not answering)
  u8 flags[2];
  Get(1, 0x0A, flags, 2);
  chipCount = 1;
  Get(1, 0x01, &e, 1);
  if (!torchOn && (e & 3) == 0) {
    Put(1, 0x01, 0x00, 1);
    u8 ivfm = IvfmValue(In(p, 80, 83) ? 0x01 : 0x41);
    if (ivfmOverride >= 1 && ivfmOverride <= 7) {
      ivfm = u8((ivfm & ~0x38) | (ivfmOverride << 3));
      CLogger::Print("IVFMThreshold Override: voltage value: %f V\n", 2.6 + 0.1 * ivfmOverride);
    }
    // Kept because chip 2 gets the same byte and SetStrobe writes it again with each flash.
    ivfmImage = ivfm;
    Put(1, 0x01, u32(ivfm), 2);
    ntcImage = NtcValue(In(p, 80, 83) ? 0x10 : 0x40, true, "Reset");
    Put(1, 0x08, 0x0E00u | ntcImage, 2);
    Put(1, 0x01, 0x20, 1);
    if (chip2Bus != nullptr) {
      Get(2, 0x0A, flags, 2);
      chipCount = 2;
      Put(2, 0x01, u32(ivfmImage), 2);
      Put(2, 0x08, 0x0E00u | ntcImage, 2);
      Put(2, 0x01, 0x20, 1);
    }
  }
  powerOn = 1;
  if (p == 164) {
    Put(1, 0x07, 0x0D, 1);
    if (chip2Bus != nullptr) Put(2, 0x07, 0x0D, 1);
  }
  return 0;
}

// powerOn is set here as well because Reset returns early, without setting it, for a chip that is
// already configured.
void CStrobeLM3566::PowerOn() {
  powerOn = 1;
  Reset();
  Standby(true);
}

// With enter false the chip registers are left alone, but the gate of platform 174 is still
// cleared and the torch is recorded as off.
int CStrobeLM3566::Standby(bool enter) {
  if (enter) {
    Put(1, 0x01, 0x20, 1);
    if (chip2Bus != nullptr) Put(2, 0x01, 0x20, 1);
  }
  if (Platform() == 174) WritePhysicalFlashGate(0);
  torchOn = false;
  outputFlags = 0;
  return 0;
}

void CStrobeLM3566::PowerOff() {
  if (powerOn != 0) {
    Standby(true);
    powerOn = 0;
  }
  torchOn = false;
  outputFlags = 0;
}

// ---- faults ----

u32 CStrobeLM3566::StrobeNTCStatusGet() {
  // Reads two fault bytes from 0x0A on for each chip. Both are logged, but only the second bytes
  // are merged into the result, so a timeout or an LED short shows in the log alone.
  u8 result = 0;
  for (u32 chip = 1; chip <= 2; ++chip) {
    if (chip == 2 && chip2Bus == nullptr) break;
    u8 f[2] = {0, 0};
    Get(chip, 0x0A, f, 2);
    if (f[0] == 0 && f[1] == 0) continue;
    char const* tag = chip == 1 ? "Strobe" : "Strobe2";
    LUMO_ERR("%s Error: 0x%02X%02x\n", tag, f[0], f[1]);
    CLogger::Log("%s Error: 0x%02X%02X %s%s%s%s%s%s\n", tag, f[0], f[1], (f[0] & 0x01) ? "StrobeTimeout" : "",
                 (f[0] & 0x78) ? " LEDShort" : "", (f[0] & 0x80) ? " GSMTxFault" : "",
                 (f[1] & 0x18) ? " NTCOpen_Short" : "", (f[1] & 0x04) ? " IVFM_Trip" : "",
                 (f[1] & 0x01) ? " ThermalFault" : "");
    result = u8(result | f[1]);
  }
  return result;
}

// ---- currents ----

u32 CStrobeLM3566::TorchCode(float mA, bool) const {
  // Truncates, so 50 mA gives 49.023 / 1.4 = code 35. Below 1 mA the code is 0, which the model
  // still counts as 1 mA; switching an LED off therefore takes its enable bit as well.
  if (mA > 179.0f) {
    CLogger::Print("Requested Torch Current > 179mA, val= %.1f mA\n", double(mA));
    return 127;
  }
  if (mA < 1.0f) {
    CLogger::Print("%s: inputmAmps: 0x%08x, value is < 1mA\n", "LEDConvertCurrentToTorchRegister", u32(mA * 65536.0f));
    return 0;
  }
  u32 const c = u32((mA - 0.977f) / 1.4f);
  return c > kTorchCodeLimit ? kTorchCodeLimit : c;
}

// Amperes to a flash code, never above the chip's rated 93 (1.1 A).
u32 CStrobeLM3566::FlashCode(float amps) const {
  // 1.0 A gives 0.9891 / 0.011725 = code 84 after truncation. Currents between the rating and 1.5
  // A are capped without a log line.
  if (amps > 1.5f) {
    CLogger::Print("Requested Strobe Curr (per driver)  > 1.5A, val= %f A\n", double(amps));
    return kFlashCodeLimit;
  }
  if (amps < 0.0109f) return 0;
  u32 const c = u32((amps - 0.0109f) / 0.011725f);
  return c > kFlashCodeLimit ? kFlashCodeLimit : c;
}

// Both chips are taken to carry the same word, so 0x2020 gives 386 + 386 = 772 mA with one chip
// and 1544 mA with two.
void CStrobeLM3566::LEDConvertStrobeRegisterToCurrents(u32 word, u32* total, u32* led1) {
  u32 const i1 = model.Current(0, (word >> 8) & 0x7F), i2 = model.Current(0, word & 0x7F);
  if (total != nullptr) *total = chipCount * (i1 + i2);
  if (led1 != nullptr) *led1 = chipCount * i1;
}

void CStrobeLM3566::LEDTorchCurrentsGet(u16* a, u16* b) {
  u16 x = 0, y = 0;
  bool const two = chip2Bus != nullptr;
  auto sums = [&] {
    u32 const a1 = model.Current(1, (torchImage[0] >> 8) & 0x7F), b1 = model.Current(1, torchImage[0] & 0x7F);
    u32 const a2 = model.Current(1, (torchImage[1] >> 8) & 0x7F), b2 = model.Current(1, torchImage[1] & 0x7F);
    if (two) {
      // 358 is twice the 179 mA that one torch output reaches.
      x = u16(a1 + a2 < 358 ? a1 + a2 : 358);
      y = u16(b1 + b2 < 358 ? b1 + b2 : 358);
    } else {
      x = u16(a1);
      y = u16(b1);
    }
  };
  if (torchOn && totalOverride[0] != 0) {
    u32 const o = totalOverride[0];
    // The override holds one 8.8 mA value per LED and chip; shifting by 7 instead of 8 doubles it
    // for two chips, so 0x3200 reads as 50 or 100.
    x = u16((o >> 16) >> (two ? 7 : 8));
    y = u16((o & 0xFFFF) >> (two ? 7 : 8));
  } else if (torchOn) {
    sums();
    if (x + y >= 358) CLogger::Print("Max current of %d mA per driver exceeded.\n", 179);
    // Bits 0 and 2 stand for LED 1 of chips 1 and 2, bits 1 and 3 for LED 2.
    if ((outputFlags & 0x5) == 0) x = 0;
    if ((outputFlags & 0xA) == 0) y = 0;
  } else if (outputFlags != 0) {
    sums();
  }
  if (a != nullptr) *a = x;
  if (b != nullptr) *b = y;
}

void CStrobeLM3566::LEDTorchCurrentsGet(u32* a, u32* b) {
  u16 x, y;
  LEDTorchCurrentsGet(&x, &y);
  if (a != nullptr) *a = x;
  if (b != nullptr) *b = y;
}

// ---- limits ----

u32 CStrobeLM3566::LEDPreFlashCurrentLimitSet(u16 kind, u16 v) {
  // The value arrives in 8.8 fixed point and is stored as 16.16. Kind 0 sets the limit in mA, so
  // 0x3200 is 50; any other kind sets the scale, where 0x100 is 100%. A value above the preset is
  // logged but still stored.
  if (kind == 0) {
    preFlashMax = u32(v) << 8;
    if (v > 0x3200) CLogger::Print("LEDPreFlashCurrentLimitSet: Exceeding preset Max: 0x%x\n", preFlashMax);
  } else {
    preFlashScale = u32(v) << 8;
    if (v > 0x100) CLogger::Print("LEDPreFlashCurrentLimitSet: Exceeding preset 100%%: 0x%x\n", preFlashScale);
  }
  return v;
}

// A new limit resets the scale to 100%, so the limit has to be sent before its scale. Scales below
// 0x11, about 6.6%, are ignored. Only the low byte is returned, so 0x100 returns 0.
u32 CStrobeLM3566::LEDMainFlashCurrentLimitSet(u32 kind, u32 value) {
  u16 const v = u16(value);
  char const* const tag = "LEDMainFlashCurrentLimitSet";
  if (kind == 0) {
    mainFlashLimit = u32(v) << 8;
    mainFlashScale = kOne;
    if (v > 0xF3) CLogger::Print("%s: Exceeding preset Max: 0x%x\n", tag, mainFlashLimit);
  } else if (v < 0x11) {
    CLogger::Print("%s: level too low: 0x%04x, ignoring value.\n", tag, v);
  } else {
    mainFlashScale = u32(v) << 8;
    if (v > 0x100) CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", tag, mainFlashScale);
  }
  return v & 0xFF;
}

// Unlike the pre-flash limit, a new torch limit puts the scale back to 100%, so a scale sent first
// would be lost.
u32 CStrobeLM3566::LEDTorchCurrentLimitSet(u16 kind, u16 v) {
  char const* const tag = "LEDTorchCurrentLimitSet";
  if (kind == 0) {
    torchMax = u32(v) << 8;
    torchScale = kOne;
    if (v > 0x3200) CLogger::Print("%s: Exceeding preset Max: 0x%x\n", tag, torchMax);
  } else {
    torchScale = u32(v) << 8;
    if (v > 0x100) CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", tag, torchScale);
  }
  return v;
}

u32 CStrobeLM3566::LEDFlashlightCurrentLimitSet(u16 kind, u16 v) {
  char const* const tag = "LEDFlashlightCurrentLimitSet";
  if (kind == 0) {
    flashlightMax = u32(v) << 8;
    flashlightScale = kOne;
    if (v > 0x6400) CLogger::Print("%s: Exceeding preset Max: 0x%x\n", tag, flashlightMax);
  } else {
    flashlightScale = u32(v) << 8;
    if (v > 0x100) CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", tag, flashlightScale);
  }
  return v;
}

// ---- torch, pre-flash, flashlight ----

int CStrobeLM3566::LEDTorchControl(u32 level) {
  if (level == 0) {
    Standby(true);
    outputFlags = 0;
  } else if (level < 255) {
    // The level replaces the torch scale for this one call: 128 gives 32896, about 0.502. The set
    // scale is restored so that level 255 and direct SetTorch calls still use it.
    u32 const kept = torchScale;
    torchScale = u32(u64(level) * 65536 / 255);
    SetTorch(torchWord);
    torchScale = kept;
  } else {
    SetTorch(torchWord);
  }
  torchLevel = u16(level);
  return 0;
}

void CStrobeLM3566::SetTorch(u32 word) { Light("SetTorch", word, false); }
void CStrobeLM3566::SetPreFlash(u32 word) { Light("SetPreFlash", word, true); }

// The common body of the torch and the pre-flash: the two currents scaled to
// the mode's total, the outputs chosen, and the sequence to every chip.
void CStrobeLM3566::Light(char const* tag, u32 word, bool preFlash) {
  u32 const p = Platform();
  bool const two = chip2Bus != nullptr;
  u32 const n = ntcEnable ? 0x10 : 0;
  u8 ntc = 0;
  if (preFlash) ntc = NtcValue(In(p, 80, 83) ? 0x10 : 0x40, true, nullptr);
  u32 c1 = word >> 8;
  if (c1 > 127) c1 = 127;
  u32 c2 = word & 0x7F;
  powerOn = 1;
  if (ivfmOverride != 0) {
    ivfmImage = u8((ivfmImage & ~0x38) | ((ivfmOverride & 7) << 3));
    CLogger::Print("%s: IVFMThreshold Override: reg: 0x%x\n", tag, (ivfmOverride & 7) << 3);
  } else {
    ivfmImage = IvfmValue(0x41);
  }
  // The torch does not apply the NTC override, and platform 174 has its own base value here.
  if (!preFlash) ntc = NtcValue(In(p, 80, 83) ? 0x10 : p == 174 ? 0x00 : 0x40, false, nullptr);

  u32 const maxv = preFlash ? preFlashMax : torchMax, scale = preFlash ? preFlashScale : torchScale;
  u32 const i1 = model.Current(1, c1), i2 = model.Current(1, c2);
  // When the word already adds up to the preset 50 mA at 100%, its codes go out unchanged, without
  // the rounding of a trip through mA and back.
  bool const defaultPath = maxv == kDefaultMax && u16(i1 + i2) == 50 && scale == kOne;
  u32 s1 = i1, s2 = i2;  // currents that choose the outputs
  bool on1 = true, on2 = true;
  bool overridden = preFlash && totalOverride[0] != 0;
  if (overridden) {
    float const a = float(totalOverride[0] >> 16) / 256.0f, b = float(totalOverride[0] & 0xFFFF) / 256.0f;
    c1 = TorchCode(a, true);
    c2 = TorchCode(b, true);
    if (a < 1.0f)
      on1 = false;
    else if (b < 1.0f)
      on2 = false;
  } else if (!defaultPath) {
    // Keeps the ratio of the LEDs and makes their sum the limit times the scale: codes 35 and 35
    // are 50 + 50 mA, so a 50 mA limit gives f = 0.5, 25 mA each and code 17. The divisor cannot
    // be 0, because code 0 counts as 1 mA.
    float const f = (float(maxv) / 65536.0f) / float(i1 + i2) * (float(scale) / 65536.0f);
    s1 = u32(f * float(i1));
    s2 = u32(f * float(i2));
    c1 = TorchCode(float(s1), false);
    c2 = TorchCode(float(s2), false);
    if (s2 == 0 && s1 > 0)
      on2 = false;
    else if (s1 == 0 && s2 > 0)
      on1 = false;
  } else {
    if (i2 < 2)
      on2 = false;
    else if (i1 < 2)
      on1 = false;
  }

  if (!SplitLeds(p)) {
    u32 const enable = 0x08 | n | (on1 ? 1 : 0) | (on2 ? 2 : 0);
    for (u32 chip = 1; chip <= (two ? 2u : 1u); ++chip) {
      // The codes precede the enable byte so that an output comes on with its new current.
      Put(chip, 0x05, c1 << 8 | c2, 2);
      Put(chip, 0x09, 0x00, 1);
      Put(chip, 0x02, ivfmImage, 1);
      Put(chip, 0x01, enable, 1);
      if (preFlash || chip == 2) Put(chip, 0x09, 0x01, 1);
      Put(chip, 0x09, ntc, 1);
    }
  } else {
    // One LED per chip, both outputs of a chip on its LED.
    bool const led1 = defaultPath ? i1 >= 2 : s1 != 0, led2 = defaultPath ? i2 >= 2 : s2 != 0;
    // 0x0B has both output bits set; 0x20 is the standby value, for a chip whose LED stays dark.
    u32 const e1 = (preFlash ? !(defaultPath && i1 < 2) : led1) ? (0x0B | n) : 0x20;
    u32 const e2 = (preFlash ? !(defaultPath && i2 < 2) : led2) ? (0x0B | n) : 0x20;
    for (u32 chip = 1; chip <= (two ? 2u : 1u); ++chip) {
      u32 const code = chip == 1 ? c1 : c2;
      u32 const w = preFlash ? (c1 << 8 | c2) : (code << 8 | code);
      u32 const e = chip == 1 ? e1 : e2;
      Put(chip, 0x05, w, 2);
      if (defaultPath || preFlash) {
        Put(chip, 0x09, 0x00, 1);
        Put(chip, 0x02, ivfmImage, 1);
        Put(chip, 0x01, e, 1);
      } else {
        Put(chip, 0x01, e, 1);
        Put(chip, 0x09, 0x00, 1);
        Put(chip, 0x02, ivfmImage, 1);
      }
      Put(chip, 0x09, 0x01, 1);
      Put(chip, 0x09, ntc, 1);
    }
  }
  if (preFlash && p == 174) WritePhysicalFlashGate(0x41);
  torchOn = true;
  if (!preFlash) outputFlags = 0xF;
  torchImage[0] = u16(c1 << 8 | c2);
  if (two) torchImage[1] = torchImage[0];
  // Becomes the word LEDTorchControl sends next. Light scales relative to i1 + i2, so repeated
  // dimming does not compound.
  torchWord = (c1 << 8 | c2) & 0xFFFF;
}

// levels carries one byte per LED, chip 1 first and LED 1 before LED 2. Where each chip drives one
// LED, only the low two bytes count, and each level is entered for both outputs of its chip.
void CStrobeLM3566::LEDIndividualFlashlightControl(u32 levels) {
  u32 const p = Platform();
  bool const split = SplitLeds(p), two = chip2Bus != nullptr;
  u32 const n = ntcEnable ? 0x10 : 0;
  powerOn = 1;
  u32 lv[4];  // chip 1 LED 1, chip 1 LED 2, chip 2 LED 1, chip 2 LED 2
  if (split) {
    lv[0] = lv[1] = (levels >> 8) & 0xFF;
    lv[2] = lv[3] = levels & 0xFF;
  } else {
    for (int i = 0; i < 4; ++i) lv[i] = (levels >> (24 - 8 * i)) & 0xFF;
  }
  u32 const sum = lv[0] + lv[1] + lv[2] + lv[3];
  u32 divisor = 255;
  if (sum > 255) {
    // Dividing by the sum instead of 255 holds the total at twice the limit: four levels of 128
    // make 512, so with a 100 mA limit each output gets 200 x 128 / 512 = 50 mA, code 35.
    divisor = sum;
    CLogger::Print(
        "Total Individual LED Flashlight currents > 100%%.  Forcing reduction in overall torch current to "
        "compensate.\n");
  }
  float const maxmA = float(flashlightMax) / 65536.0f;
  u32 code[4];
  for (int i = 0; i < 4; ++i) code[i] = TorchCode(float(u32(2.0f * maxmA * float(lv[i]) / float(divisor))), false);
  outputFlags = 0;
  torchOn = levels != 0;
  if (split) {
    // Bits 0 and 3 keep to the masks in LEDTorchCurrentsGet, 0x5 for LED 1 and 0xA for LED 2.
    if (lv[0] != 0) outputFlags |= 1;
    if (lv[2] != 0) outputFlags |= 8;
  } else {
    for (int i = 0; i < 4; ++i)
      if (lv[i] != 0) outputFlags |= 1u << i;
  }
  u8 const ntc = NtcValue(In(p, 80, 83) ? 0x10 : 0x40, false, nullptr);
  for (u32 chip = 1; chip <= (two ? 2u : 1u); ++chip) {
    u32 const a = chip == 1 ? 0 : 2;
    u32 const word = code[a] << 8 | code[a + 1];
    u32 enable = 0x08 | n | (lv[a] != 0 ? 1 : 0) | (lv[a + 1] != 0 ? 2 : 0);
    if (split) enable = 0x08 | n | (lv[a] != 0 ? 3 : 0);
    Put(chip, 0x09, 0x00, 1);
    Put(chip, 0x05, word, 2);
    Put(chip, 0x09, 0x01, 1);
    Put(chip, 0x09, ntc, 1);
    Put(chip, 0x01, enable, 1);
    if (split)
      CLogger::Print(chip == 1 ? "%s: Line: %d LED enableDrv0: 0x%02x \n" : "%s: Line: %d LED enableDrv1: 0x%02x \n",
                     "LEDIndividualFlashlightControl", __LINE__, enable);
    // With one LED per chip, the first image joins LED 1's code from chip 1 and LED 2's from chip
    // 2, and the second image is left as it was.
    if (chip == 1)
      torchImage[0] = u16(split ? (code[0] << 8 | code[2]) : word);
    else if (!split)
      torchImage[1] = u16(word);
  }
}

// ---- main flash ----

int CStrobeLM3566::SetStrobe(u32 word, u32 duration) {
  // Tested before any register is written, so a refused flash leaves the chips as they are.
  if (duration == 0 || duration > kLongestFlashMs) {
    CLogger::Log("%s: flash of %u ms refused (1 to %u ms)\n", "SetStrobe", duration, u32(kLongestFlashMs));
    return 1;
  }
  SetStrobe(word);
  return 0;
}

void CStrobeLM3566::SetStrobe(u32 word) {
  u32 const p = Platform();
  bool const two = chip2Bus != nullptr;
  u32 const n = ntcEnable ? 0x10 : 0;
  if (p == 164) {
    Put(1, 0x07, 0x0D, 1);
    if (two) Put(2, 0x07, 0x0D, 1);
  }
  u32 k1, k2;
  // 0xFFFE flashes with the codes already in the chip. An override turns writing back on, since
  // its own codes have to reach the chip.
  bool writeCodes = word != 0xFFFE;
  bool const overridden = totalOverride[1] != 0;
  bool const scaled = !overridden && (mainFlashLimit != kMainFlashReference || mainFlashScale != kOne);
  float a1 = 0, a2 = 0;
  if (overridden) {
    a1 = float(totalOverride[1] >> 16) / 256.0f;
    a2 = float(totalOverride[1] & 0xFFFF) / 256.0f;
    k1 = FlashCode(a1);
    k2 = FlashCode(a2);
    writeCodes = true;
  } else if (scaled) {
    // With the limit at 62210 and a scale of 0x8000, r is 0.5: code 84 is 996 mA, halved to 498
    // mA, which FlashCode turns into 41.
    float const r = (float(mainFlashLimit) / 62210.0f) * (float(mainFlashScale) / 65536.0f);
    u32 const i1 = model.Current(0, (word >> 8) & 0x7F), i2 = model.Current(0, word & 0x7F);
    k1 = FlashCode(float(u32(r * float(i1))) / 1000.0f);
    k2 = FlashCode(float(u32(r * float(i2))) / 1000.0f);
  } else {
    k1 = (word >> 8) & 0x7F;
    k2 = word & 0x7F;
  }
  // Codes above the chip's rating are never programmed.
  if (k1 > kFlashCodeLimit || k2 > kFlashCodeLimit) {
    CLogger::Log("%s: flash codes 0x%02x/0x%02x above the limit 0x%02x, limited\n", "SetStrobe", k1, k2,
                 u32(kFlashCodeLimit));
    if (k1 > kFlashCodeLimit) k1 = kFlashCodeLimit;
    if (k2 > kFlashCodeLimit) k2 = kFlashCodeLimit;
  }
  // While txPinForceDisable is 1, only bits 0, 1, 4 and 5 survive, so 0xB3 becomes 0x33.
  auto mask = [&](u32 v) { return txPinForceDisable == 1 ? (v & 0x33) : v; };
  u32 const both = 0xA3 | n;
  if (!SplitLeds(p)) {
    // An LED whose code is 0 stays dark (direct path: both, as requested).
    u32 enable = both;
    // Code 0 still counts as 11 mA in the model, so clearing the enable bit is what keeps an LED
    // dark.
    if (overridden || scaled) {
      if (k1 == 0 && k2 != 0)
        enable = 0xA2 | n;
      else if (k2 == 0 && k1 != 0)
        enable = 0xA1 | n;
    }
    for (u32 chip = 1; chip <= (two ? 2u : 1u); ++chip) {
      if (writeCodes) Put(chip, 0x03, k1 << 8 | k2, 2);
      // 0xB0 has both LED bits clear. The byte that lights the LEDs follows it, after the codes,
      // so the flash starts on the new currents.
      Put(chip, 0x01, 0xB0, 1);
      Put(chip, 0x01, mask(enable), 1);
      Put(chip, 0x02, ivfmImage, 1);
    }
  } else {
    u32 e1 = both, e2 = both;
    if (overridden || scaled) {
      e1 = k1 == 0 ? 0xB0 : both;
      e2 = k2 == 0 ? 0xB0 : both;
    }
    for (u32 chip = 1; chip <= (two ? 2u : 1u); ++chip) {
      // Both outputs of a chip feed its one LED and so get the same code.
      u32 const k = chip == 1 ? k1 : k2;
      if (writeCodes) Put(chip, 0x03, k << 8 | k, 2);
      Put(chip, 0x01, 0xB0, 1);
      Put(chip, 0x01, mask(chip == 1 ? e1 : e2), 1);
      Put(chip, 0x02, ivfmImage, 1);
    }
  }
  if (overridden)
    CLogger::Print("LM3566 Main Flash Override (per driver), cool: %.3f A, warm: %.3f A\n", double(a1), double(a2));
}

// Reports fixed values that do not depend on the last flash; either pointer may be null.
void CStrobeLM3566::DurationGet(u32* a, u32* b) const {
  if (a != nullptr) *a = 350;
  if (b != nullptr) *b = 10;
}
