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

// The exposure filter's description of a channel's sensor, filled from the
// channel's EIT boundaries (the exposure scales, the rate word, line length
// and frame lines, the SIFR set-up and the derived times). The manual
// exposure reads its timing through the accessors.
struct SensorConfigParams {
  u8 firstChannel;
  float baseExposureScale;
  float exposureScale;  // baseExposureScale x the focal-length correction
  u32 rateWord;         // maxFrameRate low, minFrameRate high 16 bits (8.8 fps)
  u32 width;            // line length in sensor ticks (low 16 bits)
  u32 height;           // frame length in lines
  u8 sifrEnable;
  u8 secondLine;
  u16 secondLineLength;
  u32 sensorClock;  // Hz
  u8 bytes48[2];
  u32 sifrAlignment;
  u16 word56;
  u32 words60[2];
  // Microseconds: line, frame, 4 lines, second line, frame again, 4 second lines.
  float times[6];
  u32 sifrLines;

  u16 MaxFrameRate() const { return u16(rateWord & 0xFFFF); }
  u16 MinFrameRate() const { return u16(rateWord >> 16); }
  u32 LineLengthTicks() const { return width & 0xFFFF; }
  u32 MinFrameLines() const { return height; }
  float LineTimeUs() const { return times[0]; }
};

struct sLuxCalcParams {
  u32 scale, shift;
};
