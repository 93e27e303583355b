// The reference-frame container and a bounds-checked decoder of its block.
#include "filters/GDE/GlentLz4.h"

#include <string.h>

namespace {

u32 Le32(u8 const* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// Adds the extension bytes of a length (each 255 continues); false when the
// block ends inside them or the length overflows.
bool Extend(u8 const* src, u32 length, u32* at, u32* value) {
  for (;;) {
    if (*at >= length) return false;
    u8 b = src[(*at)++];
    if (*value > 0xFFFFFFFFu - b) return false;
    *value += b;
    if (b != 255) return true;
  }
}

}  // namespace

i32 Lz4DecodeBlockSafe(u8 const* src, u32 length, u8* dst, u32 capacity) {
  if (src == nullptr || (dst == nullptr && capacity != 0) || capacity > 0x7FFFFFFFu) return -1;
  u32 in = 0, out = 0;
  while (in < length) {
    u8 token = src[in++];
    u32 literals = token >> 4;
    if (literals == 15 && !Extend(src, length, &in, &literals)) return -1;
    if (literals > length - in || literals > capacity - out) return -1;
    if (literals != 0) memcpy(dst + out, src + in, literals);
    in += literals, out += literals;
    if (in == length) break;  // the last sequence holds literals only
    if (length - in < 2) return -1;
    u32 offset = (u32)src[in] | (u32)src[in + 1] << 8;
    in += 2;
    if (offset == 0 || offset > out) return -1;
    u32 match = token & 15;
    if (match == 15 && !Extend(src, length, &in, &match)) return -1;
    if (match > 0xFFFFFFFFu - 4) return -1;
    match += 4;
    if (match > capacity - out) return -1;
    // Byte by byte: a match may overlap the bytes it produces.
    for (u32 i = 0; i < match; ++i, ++out) dst[out] = dst[out - offset];
  }
  return (i32)out;
}

i32 DecodeLZ4(u8 const* source, u32 length, u8* destination, u32 capacity) {
  if (source == nullptr || length < 64) return -1;
  if (memcmp(source, "RefFrame", 8) == 0) {
    if (length < 576) return -2;
    for (u32 i = 8; i < 16; ++i)
      if (source[i] != 0) return -3;
    source += 512;
    length -= 512;
  }
  static u8 const kMagic[4] = {0x49, 0x72, 0x5A, 0x76};
  if (memcmp(source, kMagic, 4) != 0 || Le32(source + 4) != 1 || Le32(source + 12) != length - 64) return -4;
  u32 decoded = Le32(source + 8);
  if ((i32)decoded > (i32)capacity) return -7;
  // A decoded size that reads negative as a signed value would come back as
  // a negative result: refuse it as beyond any capacity.
  if ((i32)decoded < 0) return -7;
  i32 r = Lz4DecodeBlockSafe(source + 64, length - 64, destination, capacity);
  if (r < 0) return -5;
  if ((u32)r != decoded) return -6;
  return r;
}
