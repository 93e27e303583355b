// The records and mode words the AE filter hands to the AE core's controls:
// the HDR exposure adjustment, the manual mode and manual exposure, the
// sensor timing a manual exposure is fitted to, and the lux conversion.
#pragma once

#include "lumo/lumoTypes.h"

enum HDRexposureAdjustmentMode : u32 { kHDRAdjustEVMinus = 0, kHDRAdjustRatio = 1 };
enum eAEManualMode : u32 { kAEManualOff = 0, kAEManualOn = 1 };
enum MeteringMode : u32 {};

// The manual exposure the AE filter holds for a manual request.
struct CAEManualExposureGainSet {
  u32 word0;
  u32 timeUs;
  u16 analogGain;
  u16 thirdGain;
  u16 digitalGain;
  u32 frameRate;  // 8.8 fps, 0 = free; written back clamped
  u32 resultWord;
};

// The sensor timing of the channel the manual exposure reads, and what the
// exposure filter keeps of the channel's boundaries (the exposure scales,
// the SIFR alignment and lines, the derived times).
struct SensorConfigParams {
  u16 maxFrameRate, minFrameRate;  // 8.8 fps
  u16 lineLengthTicks;
  u32 minFrameLines;
  u32 sensorClock;  // Hz
  float lineTimeUs;
  u8 firstChannel;
  float baseExposureScale;
  float exposureScale;  // baseExposureScale x the focal-length correction
  u32 rateWord;         // maxFrameRate low, minFrameRate high 16 bits (8.8 fps)
  u32 width;
  u32 height;
  u8 sifrEnable;
  u8 secondLine;
  u16 secondLineLength;
  u8 bytes48[2];
  u32 sifrAlignment;
  u16 word56;
  u32 words60[2];
  // Microseconds: line, frame, 4 lines, second line, frame again, 4 second lines.
  float times[6];
  u32 sifrLines;
};

struct sLuxCalcParams {
  u32 scale, shift;
};
