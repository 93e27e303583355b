// The lens-shading profile generator of a channel. Not built yet: it makes
// no profile.
#pragma once

#include "lumo/lumoTypes.h"

#include <stddef.h>

#include "lumo/lumoHeap.h"

class CLensShadingVano {
 public:
  CLensShadingVano() = default;
  // On the framework heap.
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }
  virtual ~CLensShadingVano() = default;
  virtual int GenerateLSProfile() { return -1; }
};
