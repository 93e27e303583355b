// The projector module's temperature sensor, at 0x33 on the always-on
// coprocessor's bus (1-byte register addresses): identifier 0E 74 at 0x00,
// zero offset in bits 0-5 of 0x0F, status 0x24. Writing 0x80 to 0x32 starts
// a conversion of `temperatureC`: bit 6 of 0x32 reads set for
// `conversionTime`, then bits 0-5 hold the result, 2.58 degrees a count from
// 30 degrees at the offset (clamped to 0..63). A stuck sensor stays busy.
#pragma once

#include <cstdint>

#include "i2c.h"

namespace chips {

class PembaChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x33;
  explicit PembaChip(uint8_t offset = 0x10);
  ~PembaChip() override;
  void PowerLoss() override;

  double temperatureC = 35.0;
  board::Time conversionTime = 300 * board::kMicrosecond;
  bool stuckBusy = false;
  unsigned conversions = 0;

 private:
  void Start();
  board::EventId pending_ = 0;
};

}  // namespace chips
