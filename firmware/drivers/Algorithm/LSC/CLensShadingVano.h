// The lens-shading profile generator of a channel. Not built yet: it makes
// no profile.
#pragma once

#include "lumo/lumoTypes.h"

class CLensShadingVano {
 public:
  CLensShadingVano() = default;
  virtual ~CLensShadingVano() = default;
  virtual int GenerateLSProfile() { return -1; }
};
