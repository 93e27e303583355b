// The adaptive lens-shading object of a channel. Not built yet: it adapts
// nothing.
#pragma once

#include "lumo/lumoTypes.h"

#include <stddef.h>

#include "lumo/lumoHeap.h"

class CAdaptiveLS2 {
 public:
  CAdaptiveLS2() = default;
  // On the framework heap.
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }
  virtual ~CAdaptiveLS2() = default;
  virtual int ApplyALS2() { return -1; }
};
