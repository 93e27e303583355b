// The tuning parameters of a sensor module as the camera services hand them
// out. The sensor tuning code that fills them is not part of this image yet:
// the base answers failure (an id no sensor has).
#pragma once

#include "lumo/lumoTypes.h"

class CSensorTuningParam {
 public:
  virtual ~CSensorTuningParam() {}
  virtual u32 IDGet() const { return 0xFFFFFFFFu; }
};
