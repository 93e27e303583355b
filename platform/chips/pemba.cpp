/*
 * Turns a start bit written to 0x32 into a delayed conversion whose busy flag and result share
 * that register.
 */
#include "pemba.h"

#include <algorithm>
#include <cmath>

namespace chips {

PembaChip::PembaChip(uint8_t offset) : RegisterChip(kAddress, 1) {
  Define(0x00, 0x0E, Access::kReadOnly);
  Define(0x01, 0x74, Access::kReadOnly);
  Define(0x0F, uint8_t(offset & 0x3F), Access::kReadOnly);
  Define(0x24, 0x00, Access::kReadOnly);
  Define(0x32, 0x00);
  onHold = [this](uint16_t reg, uint8_t value) {
    if (reg != 0x32) return false;
    if ((value & 0x80) != 0) Start();
    return true;  // the control register holds the conversion state, not the byte
  };
}

PembaChip::~PembaChip() {
  if (pending_ != 0) board::Cancel(pending_);
}

void PembaChip::PowerLoss() {
  if (pending_ != 0) board::Cancel(pending_);
  pending_ = 0;
  RegisterChip::PowerLoss();
}

void PembaChip::Start() {
  ++conversions;
  Set(0x32, uint8_t(Value(0x32) | 0x40));
  if (stuckBusy) return;
  // A new start replaces the one in flight and begins the full wait again.
  if (pending_ != 0) board::Cancel(pending_);
  pending_ = board::ScheduleIn(conversionTime, [this] {
    pending_ = 0;
    if (stuckBusy) return;
    // Rounds to the nearest count: 35 degrees at offset 16 gives 2 + 16 = 18. The store below also
    // clears the busy bit.
    double const counts = std::floor((temperatureC - 30.0) / 2.58 + 0.5) + (Value(0x0F) & 0x3F);
    Set(0x32, uint8_t(std::clamp(counts, 0.0, 63.0)));
  });
}

}  // namespace chips
