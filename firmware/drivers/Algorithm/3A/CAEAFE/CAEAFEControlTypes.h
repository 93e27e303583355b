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

// The sensor timing of the channel the manual exposure reads.
struct SensorConfigParams {
  u16 maxFrameRate, minFrameRate;  // 8.8 fps
  u16 lineLengthTicks;
  u32 minFrameLines;
  u32 sensorClock;  // Hz
  float lineTimeUs;
  // The bracket forms' exposure ratios between the cameras of one session.
  float baseExposureScale;  // other / own is the partner camera's exposure ratio
  float exposureScale;      // baseExposureScale x the focal-length correction
};

struct sLuxCalcParams {
  u32 scale, shift;
};
