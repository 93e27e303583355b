// The parameters of an actuator's hardware inner loop, as the loop's
// controller carries them and lens control hands them to the actuator.
#pragma once

#include "lumo/lumoTypes.h"

// One notch filter: enable, then its four coefficients.
struct sInnerLoopNotchParams {
  u8 enable;
  float A, B, C, D;
};

// A loop's parameters: the enabled flag (the first byte of the leading
// word), the gain, the second coefficient (the loop's pole) and two notches.
struct sInnerLoopParams {
  u32 word;
  float gain;
  float second;
  sInnerLoopNotchParams notch1;
  sInnerLoopNotchParams notch2;
};
