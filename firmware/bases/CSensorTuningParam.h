// The tuning parameters of a sensor module as the camera services hand them
// out. Only the base answers exist in this image: an identifier no sensor has,
// a monotonic noise model and the base scale factors of the noise model.
#pragma once

#include "lumo/lumoTypes.h"

class CSensorTuningParam {
 public:
  virtual ~CSensorTuningParam() {}
  virtual u32 IDGet() const { return 0xFFFFFFFFu; }
  // Scale factor (Q8) the noise model applies for these flags and key.
  virtual u32 NoiseModelScaleFactorGet(bool flagA, bool, u16) const { return flagA ? 64 : 256; }
  virtual bool NoiseModelNonMonotonicGet() const { return false; }
};
