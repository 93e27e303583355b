// Model of the OV7739 and OV7736 sensors at I2C address 0x3C: the chip id
// at 0x300A (77 39 or 77 36), the soft reset at 0x3008 (0x82) after which an
// OV7736 die sold as OV7739 reads 1 at 0x501F, the 16-byte OTP loaded into
// 0x3D00..0x3D0F when 0x3D10 goes to 1, the window, timing, exposure and
// gain registers the drivers program, and the stream state (0x3008 = 0x02
// with 0x3000 = 0x20 streams, 0x3008 = 0x42 is standby). The model keeps
// the registers and the stream state; it does not run a frame clock.
#pragma once

#include <cstdint>
#include <vector>

#include "i2c.h"

namespace chips {

class Ov77xx : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x3C;
  // idLow: 0x39 or 0x36; die7736: what 0x501F reads after a soft reset.
  explicit Ov77xx(uint8_t idLow = 0x39, bool die7736 = false);
  std::vector<uint8_t> otp = std::vector<uint8_t>(16, 0);
  bool Streaming() const { return streaming_; }
  unsigned softResets = 0;
  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  uint32_t ExposureValue() const { return uint32_t(Value(0x3500)) << 16 | Word(0x3501); }

 private:
  void OnWrite(uint16_t reg, uint8_t value);
  bool die7736_;
  bool streaming_ = false;
};

}  // namespace chips
