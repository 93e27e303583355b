// The adaptive lens-shading object of a channel. Not built yet: it adapts
// nothing.
#pragma once

#include "lumo/lumoTypes.h"

class CAdaptiveLS2 {
 public:
  CAdaptiveLS2() = default;
  virtual ~CAdaptiveLS2() = default;
  virtual int ApplyALS2() { return -1; }
};
