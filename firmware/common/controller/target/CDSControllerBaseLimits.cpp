#include "common/controller/target/CDSControllerBaseLimits.h"

#include <string.h>

namespace dsclimits {

u32 LineRate(u32 frameTimeWord, u32 rateBase, u32 sensorModel, u32 configuration) {
  if (rateBase == 0) return 0;
  u64 l = ((u64)frameTimeWord << 8) / rateBase;
  if ((sensorModel == 0x303 || sensorModel == 0x313) && configuration == 7) l /= 2;
  return (u32)l;
}

u32 FrameTimeForRate(u32 lineRate, u16 rate, u16 maxRate, u16 minRate) {
  u32 t = rate != 0 ? lineRate / rate : 0;
  if (maxRate != 0 && t < lineRate / maxRate) t = lineRate / maxRate;
  if (minRate != 0 && t > lineRate / minRate) t = lineRate / minRate;
  return t;
}

u32 FrameRateForTime(u32 frameTime, u16 rate, u32 time) {
  return time != 0 ? (u32)(((u64)frameTime * rate) / time) : 0;
}

u16 ColorCalBias(u16 value, u16 ideal, bool* defaulted) {
  *defaulted = false;
  if (value == 0) {
    *defaulted = true;
    return 16384;
  }
  if (ideal == 0) return 0;
  u32 b = ((u32)value << 14) / ideal;
  return b > 0xFFFF ? 0xFFFF : (u16)b;
}

u32 DutyCycleFactor(s32 mode, u16 previewRate) {
  static const u32 base[3] = {240, 60, 120};
  if (mode < 1 || mode > 3) return 1;
  u32 fps = previewRate >> 8;
  return fps != 0 ? base[mode - 1] / fps : 0;
}

u32 FaceDetectionFrequency(u16 rate) { return rate < 7680 ? 1 : rate / 7680; }
u32 FaceDetectionProcessFrequency(u16 rate) { return rate < 7680 ? 1 : ((u32)rate + 7680) / 15360; }

bool ReprocessKind(u16 format, u16* kind) {
  u16 k;
  if (format <= 1) k = 4;
  else if (format == 2) k = 3;
  else if (format == 3) k = 2;
  else if ((format >= 4 && format <= 12) || format == 14 || format == 15) k = 1;
  else if (format == 13) k = 5;
  else if (format == 17) k = 8;
  else if (format >= 20 && format <= 24) k = 9;
  else return false;
  *kind = k;
  return true;
}

u32 StrobeFrames(bool strobePresent, u32 strobePeriod, u32 hiPeriodFrames, u32 firstWord, u32 frameTimeWord) {
  if (!strobePresent) return 0;
  u32 q = hiPeriodFrames != 0 ? strobePeriod / hiPeriodFrames : 0;
  u64 r = q != 0 ? (u64)((q + 999) / q) * firstWord : 0;
  return (r != 0 ? (u32)(frameTimeWord / r) : 0) + 1;
}

void WindowsRescale(sBTRect* windows, u32 count, u64 newWidth, u64 oldWidth) {
  u64 ratio = oldWidth != 0 ? (newWidth << 8) / oldWidth : 0;
  for (u32 i = 0; i < count; ++i) {
    sBTRect& w = windows[i];
    w.x = (u32)((w.x * ratio) >> 8);
    w.y = (u32)((w.y * ratio) >> 8);
    w.width = (u32)((w.width * ratio) >> 8);
    w.height = (u32)((w.height * ratio) >> 8);
  }
}

bool WindowInvalid(u16 x, u16 y, u16 width, u16 height) {
  return x > 999 || y > 999 || width == 0 || width > 1000 || height == 0 || height > 1000 || x + width > 1000 ||
         y + height > 1000;
}

SetFileWalk::SetFileWalk(void const* file, u64 length)
    : base(static_cast<u8 const*>(file)), length(length), offset(kSetFileHeaderSize), index(0), headerValid(false),
      bad(false), header{} {
  if (base != nullptr && length >= kSetFileHeaderSize) {
    memcpy(&header, base, sizeof header);
    headerValid = true;
  } else {
    bad = true;
  }
}

bool SetFileWalk::Next(u8 const** command, u32* commandLength) {
  if (!headerValid || bad || index >= header.count) return false;
  u32 n;
  if (length - offset < 4) {
    bad = true;
    return false;
  }
  memcpy(&n, base + offset, 4);
  if (n < kSetFileCommandMin || n > length - offset - 4) {
    bad = true;
    return false;
  }
  *command = base + offset + 4;
  *commandLength = n;
  offset += 4 + (u64)n;
  ++index;
  return true;
}

}  // namespace dsclimits
