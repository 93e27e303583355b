// IMX405 frame controls beyond the single updates: the two-exposure (SIFR)
// variants, frame skipping, test patterns, the flash-out pulse, black level,
// temperature, thumbnails and the debug commands.
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "lumo/CLogger.h"

namespace {

// A row is picked with id - 1 and value i goes to register 0x0602 + 2 * i, so pattern 2 writes
// 0x3FF to 0x0602 and 0 to the other three.
struct sPatternColours {
  u16 values[4];
};
// Solid-colour patterns 1-4: the values of 0x0602, 0x0604, 0x0606, 0x0608.
sPatternColours const kSolid[4] = {
    {{0x200, 0x200, 0x200, 0x200}}, {{0x3FF, 0, 0, 0}}, {{0, 0x3FF, 0, 0x3FF}}, {{0, 0, 0x3FF, 0}}};

// One 8-bit register write. The tables are played from first to last with W8 and need no Trigger
// afterwards, so the order of the entries is the order on the bus.
struct sByteWrite {
  u16 reg;
  u8 value;
};
// The link patterns: PN31 on and off; PRBS7 / D10.2 set-up and take-down
// (the registers written after 100 ticks each last).
sByteWrite const kPn31On[6] = {{0xB910, 2}, {0xB911, 1}, {0xB913, 1}, {0xB93B, 1}, {0xB93F, 1}, {0xB903, 1}};
sByteWrite const kPn31Off[6] = {{0xB910, 0}, {0xB911, 0}, {0xB913, 0}, {0xB93B, 0}, {0xB93F, 1}, {0xB903, 0}};
sByteWrite const kLinkOn[5] = {{0xA594, 1}, {0xA707, 0}, {0xA71F, 0}, {0xA0E2, 7}, {0xA0E3, 0xE0}};
sByteWrite const kLinkOff[6] = {{0xA594, 0},    {0xA707, 0x0F}, {0xA71F, 0x0F},
                                {0xA0E2, 0},    {0xA0E3, 0},    {0xA509, 0}};

// High byte first, then reread as signed: FF FE gives -2.
i16 Be16(u8 const* b) { return i16(u16(b[0] << 8 | b[1])); }
// Three bytes: a sign flag, then a 16-bit value with the high byte first. A non-zero flag
// subtracts 65536, so 01 FF F0 is 65520 - 65536 = -16.
i16 Signed(u8 const* b) {
  i32 const v = i32(u16(b[1] << 8 | b[2]));
  return i16(b[0] != 0 ? v - 65536 : v);
}

}  // namespace

// Both exposures are limited to half the current frame length less the margin. The comparison
// before the subtraction keeps a short frame from wrapping the unsigned limit, which becomes 0
// instead. A second exposure of 0 leaves 0x0195 as it was.
int CImageSensorIMX405::ExposureUpdate(u32 first, u32 second) {
  u32 const half = frameLength / 2, limit = half > kIntegrationMargin ? half - kIntegrationMargin : 0;
  Q(0x014D, Lines(first, limit), 3);
  if (second != 0) Q(0x0195, Lines(second, limit), 3);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

// Sends exposure and frame length under one trigger. The limits come from the new length tv, not
// from the stored frameLength, because the exposure has to fit the frame it is sent with.
int CImageSensorIMX405::ExposureWithTotalVUpdate(u32 tv, u32 offset, u32 first, u32 second) {
  u32 const limit = tv > kIntegrationMargin ? tv - kIntegrationMargin : 0;
  Q(0x014D, Lines(first, limit), 3);
  if (second != 0) {
    i32 const l2 = i32(tv & 0xFFFF) - i32(kIntegrationMargin);
    Q(0x0195, Lines(second, l2 > 0 ? u32(l2) : 0), 3);
    Q(0x018D, offset & 0x3FFFF, 3);
  }
  Q(0x0155, FrameSizeQuery(tv, false), 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  // The members follow only when the trigger returned 0, so frameLength, which ExposureUpdate
  // halves and FlashOutRequest scales, stays at the last length sent without an error.
  if (rc == 0) {
    if (offset != 0) sifrLineOffset = offset;
    frameLength = tv;
  }
  return rc;
}

// The comparison is made on the converted gain code, not on the requested gain, so two requests
// that map to the same code queue a single write. A second gain of 0 leaves the second channel
// alone.
int CImageSensorIMX405::AnalogGainUpdate(u16 first, u16 second) {
  u16 const c1 = SensorAnalogGainQuery(first);
  if (c1 != lastGain[0]) {
    Q(0x0149, c1, 1);
    lastGain[0] = c1;
  }
  if (second != 0) {
    u16 const c2 = SensorAnalogGainQuery(second);
    if (c2 != lastGain[1]) {
      Q(0x0191, c2, 1);
      lastGain[1] = c2;
    }
  }
  // Queued on each call, even when no gain code changed: SifrSkipRatioSet only stores the ratio,
  // and this is where it reaches the register.
  Q(0x0111, sifrSkipRatio, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

// The cap at 2047 makes the shifted value fit the one-byte register: 2047 >> 3 is 255, while 2048
// >> 3 would already need nine bits. A gain of 256 is written as 32.
int CImageSensorIMX405::DigitalGainUpdate(u16 first, u16 second) {
  Q(0x014B, (first < 2047 ? first : 2047u) >> 3, 1);
  if (second != 0) Q(0x0193, (second < 2047 ? second : 2047u) >> 3, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

int CImageSensorIMX405::TotalVSizeSet(u32 lines, u32 offset) {
  // The mask clears bit 0 and keeps bits 1 to 18, so the sensor is given an even line count: 3001
  // is sent as 3000.
  Q(0x0155, lines & 0x7FFFE, 3);
  if (offset != 0) Q(0x018D, offset & 0xFFFFFF, 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) {
    sifrLineOffset = offset;
    frameLength = lines;
  }
  return rc;
}

void CImageSensorIMX405::FrameSkipIntervalSet(u32 n) {
  Q(0x0110, n & 0xFF, 1);
  currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
}

// Touches no register. The flag is 1 only when SIFR is on and the ratio is non-zero; the ratio
// itself goes out with the next AnalogGainUpdate.
void CImageSensorIMX405::SifrSkipRatioSet(u16 ratio) {
  sifrSkipRatio = ratio;
  sifrFlag = IsSifrOnGet() && ratio != 0 ? 1 : 0;
}

// Configurations 4 and 5 report only the upper half of their frame: a height of 3000 gives a
// region of 1500 lines starting at 0,0. Returns 1, with rect untouched, for an unknown
// configuration or a null rect.
int CImageSensorIMX405::ImageDataRegionGet(u32 config, sSensorRect* rect) {
  sCImageSensorConfig const* c = ConfigGet(config);
  if (c == nullptr || rect == nullptr) return 1;
  bool const sifr = config == 4 || config == 5;
  *rect = {0, 0, c->width, u16(sifr ? c->height / 2 : c->height)};
  return 0;
}

void CImageSensorIMX405::SensorDigitalCropGet(u32* x, u32* y) {
  u32 const m = u32(currentConfig);
  // currentConfig is signed and may be negative, so both ends are tested before it indexes
  // tables.rows. Columns 4 and 5 of the row are the same x and y offsets that StaticDefectTableGet
  // subtracts from each defect. With no valid configuration the outputs become 0.
  bool const known = currentConfig >= 0 && m < tables.configs;
  if (!known) LUMO_ERR("Sensor readout info not available (confg = %d)!", int(currentConfig));
  if (x != nullptr) *x = known ? u32(tables.rows[m][4]) : 0;
  if (y != nullptr) *y = known ? u32(tables.rows[m][5]) : 0;
}

// The return value is the white level, also stored in the last two fields; 0 means that the
// configuration is unknown or info is null. The second argument is ignored.
int CImageSensorIMX405::HDRConfigGet(u32 config, u16, sSensorHDRInfo* info) {
  sCImageSensorConfig const* c = ConfigGet(config);
  if (c == nullptr || info == nullptr) return 0;
  u32 const white = PixelMaxValueGet(config);
  *info = {0, 256, c->blackLevel, white, white};
  return int(white);
}

// Some values are commands rather than levels: 100 to 103 do nothing, 104 prints the focus
// calibration, and 190 and 191 set syncMode to 1 and 0. These return the current level unchanged;
// other values go to the base class.
int CImageSensorIMX405::DbgLevelSet(int value) {
  int const old = DbgLevelGet();
  if (value >= 100 && value <= 103) return old;
  if (value == 104) {
    // Bit 1 of byte 0x50 selects which copy of the four focus bytes is printed. They are stored
    // high byte first, unlike the words read through Le16.
    u32 const base = (nvm != nullptr && (nvm[0x50] & 2) != 0) ? 0x59 : 0x40;
    char const* prefix = "";
    i32 infd = 0, mcup = 0;
    if (nvm != nullptr && nvm[1] == 0x0D) {
      prefix = "UT";
      // For this module type the word is signed and offset by 0x400: bytes FF 00 are -256 and
      // print as 768. The other type stores the unsigned value directly.
      infd = i16(u16(nvm[base] << 8 | nvm[base + 1])) + 0x400;
      mcup = i16(u16(nvm[base + 2] << 8 | nvm[base + 3])) + 0x400;
    } else if (nvm != nullptr && nvm[1] == 0x0E) {
      prefix = "NV";
      infd = u16(nvm[base] << 8 | nvm[base + 1]);
      mcup = u16(nvm[base + 2] << 8 | nvm[base + 3]);
    }
    CLogger::Print("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", prefix, int(infd));
    CLogger::Print("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", prefix, int(mcup));
    if (aps != nullptr) {
      CLogger::Print("%s AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        %8d\n", prefix, int(aps->infdPeak));
      CLogger::Print("%s AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             %8d\n", prefix, int(aps->mcupPeak));
    }
    return old;
  }
  if (value == 190 || value == 191) {
    syncMode = value == 190 ? 1 : 0;
    CLogger::Print("%s: SyncMode %d\n", name, int(syncMode));
    return old;
  }
  return CImageSensor::DbgLevelSet(value);
}

// testPattern holds the pattern last recorded, and the off path uses it to choose the take-down
// sequence. The link patterns (6, 7 and 8) are driven only while streaming.
void CImageSensorIMX405::TestPatternSet(u32 id, bool on) {
  if (!on) {
    W16(0x0600, 0);
    if ((testPattern == 7 || testPattern == 8) && streaming) {
      CLogger::Print("PRBS7/10.2 deselected.\n");
      W8(0x0550, 1);
      W8(0x0525, 1);
      W16(0x0600, 0);
      for (auto const& w : kLinkOff) W8(w.reg, w.value);
      static sByteWrite const kLater[5] = {{0xA543, 0}, {0xA553, 0}, {0xA703, 0x0F}, {0xA544, 0}, {0xA554, 0}};
      for (auto const& w : kLater) {
        KS_delay(0, 100);
        W8(w.reg, w.value);
      }
    } else if (testPattern == 6 && streaming) {
      CLogger::Print("PN31 deselected.\n");
      KS_delay(0, 300);
      for (auto const& w : kPn31Off) W8(w.reg, w.value);
    } else if (testPattern != 6 && testPattern != 7 && testPattern != 8) {
      // The other patterns need no more than the clear of 0x0600 above, so testPattern is left as
      // it is.
      return;
    }
    testPattern = u16(id);
    return;
  }
  // The branches for other patterns do not write the 0xB9xx registers, so PN31 would stay enabled
  // under the new pattern. The nested call takes the off path, which does not come back here, and
  // records 0 before the new pattern is set up.
  if (id != 6 && testPattern == 6) {
    TestPatternSet(0, false);
    KS_delay(0, 60);
  }
  if (id == 0) {
    W16(0x0600, 2);
  } else if (id <= 4) {
    // The colours are written before 0x0600 selects the pattern, so it starts with its own values.
    // An id of 0 was handled above, which keeps id - 1 from wrapping.
    for (u32 i = 0; i < 4; ++i) W16(u16(0x0602 + 2 * i), kSolid[id - 1].values[i]);
    W16(0x0600, 1);
  } else if (id == 5) {
    W16(0x0600, 0x100);
  } else if (id == 6) {
    if (!streaming) {
      CLogger::Print("PN31 Test Pattern not available unless streaming started.\n");
    } else {
      CLogger::Print("PN31 selected.\n");
      KS_delay(0, 300);
      for (auto const& w : kPn31On) W8(w.reg, w.value);
    }
  } else if (id == 7 || id == 8) {
    bool const prbs = id == 7;
    if (!streaming) {
      CLogger::Print(prbs ? "PRBS7 Test Pattern not available unless streaming started.\n"
                          : "D10.2 Test Pattern not available unless streaming started.\n");
    } else {
      CLogger::Print(prbs ? "PRBS7 selected. Issue propertywrite (ch) 0x500 0\n"
                          : "D10.2 selected. Issue propertywrite (ch) 0x500 0\n");
      W8(0x0550, 0);
      W8(0x0525, 1);
      W16(0x0600, 0x100);
      for (auto const& w : kLinkOn) W8(w.reg, w.value);
      // Patterns 7 and 8 share one sequence and differ only in this register and in the lane byte:
      // 0x0F and 6 for pattern 7, 0 and 1 for pattern 8.
      W8(0xA509, prbs ? 0x0F : 0);
      u8 const lane = prbs ? 6 : 1;
      sByteWrite const later[5] = {{0xA543, lane}, {0xA553, lane}, {0xA703, 0}, {0xA544, 1}, {0xA554, 1}};
      for (auto const& w : later) {
        KS_delay(0, 100);
        W8(w.reg, w.value);
      }
    }
  } else {
    W16(0x0600, u16(id));
  }
  // The next off call reads this number to choose its take-down table.
  testPattern = u16(id);
}

// Converts microseconds to sensor lines: with a lineTime of 10, a delay of 1000 becomes 100 lines.
// A lineTime that is not positive counts as 1, which avoids a division by zero, and the width is
// never below 2 lines. The pulse is only prepared here; 0x0340 is written by FlashOutTrigger.
void CImageSensorIMX405::FlashOutPulseConfig(u32 delayUs, u32 widthUs) {
  float const perLine = lineTime > 0.0f ? lineTime : 1.0f;
  float w = float(widthUs) / perLine;
  if (w < 2.0f) w = 2.0f;
  u32 const delay = u32(float(delayUs) / perLine);
  Q(0x0347, 0, 1);
  Q(0x0359, u32(w), 3);
  Q(0x5211, 1, 1);
  // A delay beyond the frame is only logged; the writes still go out.
  if (delay >= frameLength) LUMO_ERR("%s: Delay time too long %d > %d", name, int(delay), int(frameLength));
  Q(0x0348, 1, 1);
  Q(0x012F, 1, 1);
  Q(0x0365, delay & 0x1FFFFF, 3);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

void CImageSensorIMX405::FlashOutRequest(bool on) {
  if (on) {
    Q(0x0347, 0, 1);
    // The width is 1.2 frames for each of flashHighFrames, in lines: a 3000-line frame and 2
    // frames give about 7200.
    Q(0x0359, u32(double(frameLength) * 1.2 * flashHighFrames), 3);
    Q(0x012F, 1, 1);
    Q(0x034F, 1, 1);
    Q(0x0360, 1, 1);
    Q(0x0348, 1, 1);
    // The same write that FlashOutTrigger sends, queued last so that width and enables come before
    // it.
    Q(0x0340, 1, 1);
  } else {
    Q(0x012F, 0, 1);
    Q(0x0340, 0, 1);
    Q(0x0348, 0, 1);
  }
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

void CImageSensorIMX405::FlashOutTrigger() {
  Q(0x0340, 1, 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

float CImageSensorIMX405::SensorTemperatureReadGet() {
  // The last good temperature is returned when the sensor is neither streaming nor enabled for
  // reading, and also when the bus read fails, so callers cannot tell a fresh value from a kept
  // one.
  if (!streaming && !temperatureReadEnable) return temperatureF;
  u8 b[2] = {0, 0};
  if (R(0x012A, b, 2) != 0) return temperatureF;
  // The raw big-endian word maps 0 to -9 and 2047 to 96; a raw 780 gives about 31.
  temperatureF = float(double(b[0] * 256 + b[1]) * 105 / 2047.0 - 9.0);
  W8(0x0129, 1);
  return temperatureF;
}

int CImageSensorIMX405::BlackLevelClampEnable(bool on) {
  Q(0xD907, 0x76, 1);
  Q(0x7140, on ? 1 : 0, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// first and second are optional and need five entries each: four channels, then the level at index
// 4. A part that was not asked for or failed to read becomes 0. The register addresses depend on
// revision, which ModuleInfoGet sets, so that must have run before.
void CImageSensorIMX405::ReadBlackLevel(i16* first, i16* second, bool readLevel, bool readChannels, bool readSecond) {
  bool const a = revision == 1;
  if (first != nullptr) {
    u8 b[8] = {};
    first[4] = readLevel && R(a ? 0x0418 : 0x0400, b, 2) == 0 ? Be16(b) : i16(0);
    if (readChannels && R(a ? 0x041C : 0x0404, b, 8) == 0) {
      // The sensor sends each pair of channels in the opposite order to the output, hence the
      // crossed offsets: bytes 0-1 are channel 1 and bytes 2-3 channel 0.
      first[0] = Be16(b + 2);
      first[1] = Be16(b);
      first[2] = Be16(b + 6);
      first[3] = Be16(b + 4);
    } else {
      first[0] = first[1] = first[2] = first[3] = 0;
    }
  }
  if (second != nullptr) {
    for (u32 i = 0; i < 5; ++i) second[i] = 0;
    u8 d[3] = {}, c[12] = {};
    // Both reads must succeed before anything is stored, so second is either complete or all zero.
    // The 12 bytes are four three-byte values for Signed.
    if (readSecond && R(a ? 0x0471 : 0x04B5, d, 3) == 0 && R(a ? 0x0479 : 0x04BD, c, 12) == 0) {
      second[4] = Signed(d);
      second[1] = Signed(c);
      second[0] = Signed(c + 3);
      second[3] = Signed(c + 6);
      second[2] = Signed(c + 9);
    }
  }
}

// Image capture's read: the four channel levels (as i16 in u16 words), then
// the level.
void CImageSensorIMX405::ReadBlackLevel(u16* levels, u32 count) {
  if (levels == nullptr) return;
  i16 first[5] = {};
  ReadBlackLevel(first, nullptr, true, true, false);
  // Entries beyond the fifth are left as the caller had them.
  for (u32 i = 0; i < count && i < 5; ++i) levels[i] = u16(first[i]);
}

// h and v are divisors of the frame size. For 4032 x 3024 with 8 and 8, w is 504 and hh is 378, so
// the size is 1008 * 378 = 381024 and the stored dimensions are 252 x 189. A zero divisor or an
// unknown configuration gives 0 rather than a division fault.
void CImageSensorIMX405::ThumbnailSet(u32 h, u32 v) {
  thumbnailH = u8(h);
  thumbnailV = u8(v);
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  u32 const W = c != nullptr ? c->width : 0, H = c != nullptr ? c->height : 0;
  u32 const w = h != 0 ? W / h : 0, hh = v != 0 ? H / v : 0;
  u32 const size = ((w * 2) & 0x1FFFC) * (hh & 0xFFFE);
  thumbnailSize = size;
  thumbnailWidth = u16(w >> 1);
  thumbnailHeight = u16(hh >> 1);
  u32 const word = (h << 8 | v) & 0xFFFF;
  Q(0x01D1, word, 2);
  Q(0x01DD, word, 2);
  currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
}

void CImageSensorIMX405::ThumbnailGet(u32* out) {
  if (out == nullptr) return;
  out[0] = thumbnailH;
  out[1] = thumbnailV;
}

// Applies the stored divisors to the given configuration, which need not be the current one. The
// dimensions are written only if both pointers are given.
void CImageSensorIMX405::ThumbnailGet(u32 config, u32* h, u32* v, u32* width, u32* height) {
  if (h != nullptr) *h = thumbnailH;
  if (v != nullptr) *v = thumbnailV;
  sCImageSensorConfig const* c = ConfigGet(config);
  if (width == nullptr || height == nullptr) return;
  *width = c != nullptr && thumbnailH != 0 ? c->width / thumbnailH : 0;
  *height = c != nullptr && thumbnailV != 0 ? c->height / thumbnailV : 0;
}

void CImageSensorIMX405::ThumbnailEnable(u32 type, bool on) {
  // Keeps the shift within the four flag bits. Types 1 and 2 also have an enable register; types 0
  // and 3 change only their bit in thumbnailEnabled.
  if (type > 3) return;
  thumbnailEnabled = u8(on ? thumbnailEnabled | 1u << type : thumbnailEnabled & ~(1u << type));
  if (type == 1) Q(0x01D0, on ? 1 : 0, 1);
  if (type == 2) Q(0x01DC, on ? 1 : 0, 1);
  currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
}

u32 CImageSensorIMX405::NonImageDataMaxSizeGet(u32 config) {
  if (config != 4 && config != 5) return 0;
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c == nullptr || thumbnailH == 0 || thumbnailV == 0) return 0;
  // Both dimensions are rounded down to even before the multiplication: 4032 x 3024 with divisors
  // of 8 gives 504 * 378 * 4 = 762048. The zero checks above must stay ahead of these divisions.
  return ((c->width / thumbnailH) & 0xFFFE) * ((c->height / thumbnailV) & 0xFFFE) * 4;
}
