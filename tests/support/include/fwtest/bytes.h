// Reading and writing values at byte offsets of a record (unaligned, in the
// host's byte order), as the firmware's packed records lay them out.
#pragma once

#include <cstring>

#include "lumo/lumoTypes.h"

namespace fwtest {

template <typename T>
T At(u8 const* p, u32 at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

template <typename T>
void Set(u8* p, u32 at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

}  // namespace fwtest
