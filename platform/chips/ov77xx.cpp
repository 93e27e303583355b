/*
 * Follows register writes through OnWrite to keep the stream state, the soft-reset values and the
 * OTP window current.
 */
#include "ov77xx.h"

namespace chips {

Ov77xx::Ov77xx(uint8_t idLow, bool die7736) : RegisterChip(kAddress, 2), die7736_(die7736) {
  Define(0x300A, 0x77, Access::kReadOnly);
  Define(0x300B, idLow, Access::kReadOnly);
  DefineRange(0x3000, 0x0A);
  DefineRange(0x300C, 0x40);
  DefineRange(0x3212, 1);
  DefineRange(0x3500, 0x10);
  DefineRange(0x3800, 0x10);
  DefineRange(0x3D00, 0x11);
  DefineRange(0x4805, 1);
  DefineRange(0x4837, 1);
  DefineRange(0x483B, 1);
  Define(0x501F, 0);
  Define(0x503D, 0);
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
}

void Ov77xx::OnWrite(uint16_t reg, uint8_t value) {
  if (reg == 0x3008) {
    if (value & 0x80) {  // soft reset: registers to their defaults, stream off
      ++softResets;
      streaming_ = false;
      Set(0x501F, die7736_ ? 1 : 0);
      Set(0x3000, 0);
      return;
    }
    // Streaming needs bit 6 clear here and 0x20 in 0x3000; each register's branch checks the
    // other, so the two writes may come in either order.
    if (value & 0x40)
      streaming_ = false;
    else if (Value(0x3000) == 0x20)
      streaming_ = true;
  }
  if (reg == 0x3000) streaming_ = value == 0x20 && !(Value(0x3008) & 0x40);
  // Each load copies otp afresh, so it must hold at least 16 bytes.
  if (reg == 0x3D10 && (value & 1))
    for (unsigned i = 0; i < 16; ++i) Set(uint16_t(0x3D00 + i), otp[i]);
}

}  // namespace chips
