// Check utilities of the module memories: the 32-bit block CRC, the Hamming
// single-error-correcting, double-error-detecting codes in 8 and 16 bits, and
// the base-34 text of serial numbers. Stateless and reentrant.
#pragma once

#include "lumo/lumoTypes.h"

extern "C" {

// CRC-32, polynomial 0x04C11DB7 most significant bit first, initial value
// and final XOR 0xFFFFFFFF; 0 for an empty block.
u32 CRC32(u8 const* data, size_t length);

// 0: no error; n > 0: code position of the one wrong bit; 0xFFFFFFFF: two
// bits wrong. The code's low 8 (16) bits are used: check bits 0-6 (0-14),
// overall parity in bit 7 (15).
u32 eccCheck8(u8 const* data, size_t length, u32 code);
u32 eccCheck16(u8 const* data, size_t length, u32 code);

// Flips the bit at a code position that the check reported: a data bit or a
// check bit of the stored code. 1 when a bit was flipped, else 0.
int eccFix8(u8* data, size_t length, u8* code, int position);
int eccFix16(u8* data, size_t length, u16* code, int position);

// Up to 16 little-endian bytes as base-34 digits, least significant first,
// no terminator. Characters written, 0 for a zero value, -2 for more than 16
// input bytes.
int stringDecodeBase34(u8 const* in, size_t inLength, char* out, size_t outLength);

// A value read from a module memory as a 32-bit integer, truncated toward
// zero as a cast would, but defined for any value: beyond the range it is the
// nearest end of it, and a NaN is 0.
s32 NVMToS32(double value);
// The same for a 16-bit integer.
s16 NVMToS16(double value);
}
