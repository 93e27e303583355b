// Reads and writes of a host command's argument bytes: values at byte
// offsets, copied so that no alignment is assumed, and pointers the host
// put there as 64-bit words.
#pragma once

#include <stdint.h>
#include <string.h>

#include "lumo/lumoTypes.h"

namespace iccmdargs {

template <class T>
inline T Get(u8 const* a, u32 off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}
template <class T>
inline void Put(u8* a, u32 off, T v) {
  memcpy(a + off, &v, sizeof v);
}
// A pointer the caller put at an offset.
template <class T>
inline T* Ptr(u8 const* a, u32 off) {
  return (T*)uintptr_t(Get<u64>(a, off));
}

}  // namespace iccmdargs
