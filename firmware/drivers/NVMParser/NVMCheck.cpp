/*
 * The check functions run Walk over a whole block to get a syndrome, and the fix functions run it
 * again with the reported position as target to find the stored bit to flip. The CRC goes byte by
 * byte through a table built at compile time, the base-34 text comes from one 128-bit integer, and
 * the two numeric conversions clamp before they cast. Nothing is kept between calls.
 */
#include "drivers/NVMParser/NVMCheck.h"

namespace {

struct CrcTable {
  u32 entry[256];
  constexpr CrcTable() : entry() {
    for (u32 i = 0; i < 256; ++i) {
      u32 r = i << 24;
      // For i = 1, seven shifts bring the bit to 0x80000000 and the eighth drops it and leaves
      // 0x04C11DB7 as the entry.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      entry[i] = r;
    }
  }
};

constexpr CrcTable kCrcTable;

// One pass over the code positions, shared by the checks and the fixes.
// checkBits is 7 or 15. Returns the accumulator (bits 0-30 syndrome, bit 31
// parity); with a target position, stops there and reports where it lies.
struct EccWalk {
  u32 accumulator;
  bool found;    // the target position was met
  bool isCheck;  // ... at a check position (bit index in bit)
  size_t byte;   // ... at a data bit: its byte and bit
  int bit;
};

EccWalk Walk(u8 const* data, size_t length, u32 code, int checkBits, u32 target) {
  EccWalk w{};
  u32 checkMask = (1u << checkBits) - 1u;
  w.accumulator = (code & checkMask) | (((code >> checkBits) & 1u) << 31);
  u32 position = 1;
  for (size_t i = 0; i < length; ++i) {
    for (int b = 0; b < 8;) {
      // Powers of two are check positions and use up no data bit, so b stands still there:
      // positions 1 and 2 are checks, 3 is bit 0 of byte 0, 4 is a check, 5 is bit 1.
      if ((position & (position - 1)) == 0) {
        int k = __builtin_ctz(position);
        if (position == target) {
          w.found = true;
          w.isCheck = true;
          w.bit = k;
          return w;
        }
        // Data positions below 2^k don't have bit k, so that bit still holds the stored check bit
        // when the walk gets here and can be folded into the parity.
        if (k < 31) w.accumulator ^= ((w.accumulator >> k) & 1u) << 31;
      } else {
        if (position == target) {
          w.found = true;
          w.byte = i;
          w.bit = b;
          return w;
        }
        if (((data[i] >> b) & 1u) != 0) w.accumulator ^= (position & 0x7FFFFFFFu) | 0x80000000u;
        ++b;
      }
      ++position;
    }
  }
  return w;
}

u32 Check(u8 const* data, size_t length, u32 code, int checkBits) {
  u32 acc = Walk(data, length, code, checkBits, 0).accumulator;
  u32 syndrome = acc & 0x7FFFFFFFu;
  if (syndrome == 0) return 0;
  // Odd parity means one flipped bit, whose position is the syndrome; even parity with a syndrome
  // left means two.
  return (acc & 0x80000000u) != 0 ? syndrome : 0xFFFFFFFFu;
}

int Fix(u8* data, size_t length, u32* code, int checkBits, int position) {
  if (position < 0 || length == 0 || (u64)position > (u64)length * 8 + 31) return 0;
  EccWalk w = Walk(data, length, *code, checkBits, (u32)position);
  if (!w.found) return 0;
  if (w.isCheck) {
    // With 7 check bits, position 128 gives bit 7, which holds the parity, so it isn't flipped.
    if (w.bit >= checkBits) return 0;
    *code ^= 1u << w.bit;
  } else {
    data[w.byte] ^= (u8)(1u << w.bit);
  }
  return 1;
}

}  // namespace

extern "C" {

u32 CRC32(u8 const* data, size_t length) {
  if (length == 0) return 0;
  u32 r = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) r = kCrcTable.entry[(data[i] ^ (r >> 24)) & 0xFFu] ^ (r << 8);
  return ~r;
}

u32 eccCheck8(u8 const* data, size_t length, u32 code) { return Check(data, length, code & 0xFFu, 7); }
u32 eccCheck16(u8 const* data, size_t length, u32 code) { return Check(data, length, code & 0xFFFFu, 15); }

int eccFix8(u8* data, size_t length, u8* code, int position) {
  u32 c = *code;
  int r = Fix(data, length, &c, 7, position);
  *code = (u8)c;
  return r;
}

int eccFix16(u8* data, size_t length, u16* code, int position) {
  u32 c = *code;
  int r = Fix(data, length, &c, 15, position);
  *code = (u16)c;
  return r;
}

int stringDecodeBase34(u8 const* in, size_t inLength, char* out, size_t outLength) {
  static char const kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  if (inLength > 16) return -2;
  if ((u32)inLength == 0 || outLength == 0) return 0;
  unsigned __int128 v = 0;
  for (size_t i = inLength; i-- > 0;) v = (v << 8) | in[i];
  if (v == 0) return 0;
  size_t n = 0;
  for (;;) {
    // Tested before the division so that the top digit is still written: 345 gives 5, then 10, and
    // the text is "5A".
    bool last = v < 34;
    unsigned digit = (unsigned)(v % 34);
    if (digit > 33) return -3;
    out[n++] = kAlphabet[digit];
    if (last || n == outLength) break;
    v /= 34;
  }
  return (int)n;
}

s32 NVMToS32(double value) {
  if (!(value == value)) return 0;
  // The limits come before the cast because casting an out-of-range double is undefined.
  if (value >= 2147483647.0) return 0x7FFFFFFF;
  if (value <= -2147483648.0) return (s32)(-0x7FFFFFFF - 1);
  return (s32)value;
}

s16 NVMToS16(double value) {
  if (!(value == value)) return 0;
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return (s16)value;
}
}
