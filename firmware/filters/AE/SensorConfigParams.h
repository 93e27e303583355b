// A channel's sensor timing as the auto-exposure filter keeps it from the
// exposure boundaries, for the bracketing forms and manual exposure.
#pragma once

#include "lumo/lumoTypes.h"

struct SensorConfigParams {
  u8 firstChannel;
  float baseExposureScale;
  float exposureScale;  // baseExposureScale x the focal-length correction
  u32 rateWord;         // maxFrameRate low, minFrameRate high 16 bits (8.8 fps)
  u32 width;
  u32 height;
  u8 sifrEnable;
  u8 secondLine;
  u16 secondLineLength;
  u32 sensorClock;
  u8 bytes48[2];
  u32 sifrAlignment;
  u16 word56;
  u32 words60[2];
  // Microseconds: line, frame, 4 lines, second line, frame again, 4 second lines.
  float times[6];
  u32 sifrLines;
};
