// The argument block of a processing-controller command as its proxies build
// it and its handlers read it: the fields start kArgs bytes into the block,
// after the channel, the deferred flag and the refusal byte, and lie at any
// alignment.
#pragma once

#include <string.h>

#include "common/Unaligned.h"
#include "lumo/lumoMsg.h"
#include "lumo/lumoTypes.h"

namespace algocmd {

enum : u32 { kArgs = 16 };

// The field at an offset of the block.
template <class T>
inline T Arg(void const* args, u32 off) {
  return UnalignedLoadAt<T>(args, kArgs + off);
}
// A reply written over the field at an offset of the block.
template <class T>
inline void Reply(void* args, u32 off, T v) {
  memcpy(static_cast<u8*>(args) + kArgs + off, &v, sizeof v);
}
// The host pointer held in the 64-bit field at an offset.
template <class T>
inline T* Pointer(void const* args, u32 off) {
  return reinterpret_cast<T*>(uintptr_t(Arg<u64>(args, off)));
}
// A pointer as the 64-bit field a proxy sends.
inline u64 Address(void const* p) { return reinterpret_cast<uintptr_t>(p); }

// A block of fields at their offsets, as the proxies build it.
struct Fields {
  u8 b[LUMO_MSG_CMD_ARGS_MAX - kArgs] = {};
  template <class T>
  Fields& At(u32 off, T v) {
    memcpy(b + off, &v, sizeof v);
    return *this;
  }
};

}  // namespace algocmd
