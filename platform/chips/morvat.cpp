/*
 * Answers bus writes by changing registers, with conversions finishing later on the board's clock.
 * A start written to 0x50 goes through onWrite to Convert, which marks the channel busy and
 * schedules the result. At most one conversion is pending; its id is kept so that a restart, a
 * power loss or destruction can cancel it before the callback runs.
 */
#include "morvat.h"

#include <algorithm>
#include <cmath>

namespace chips {

MorvatChip::MorvatChip(uint8_t moduleType) : RegisterChip(kAddress, 1) {
  Define(0x00, 0x0E, Access::kReadOnly);
  Define(0x01, 0x75, Access::kReadOnly);
  DefineRange(0x25, 0x1B);  // 0x25-0x3F
  // Fused: the laser supply (5.25 V), the bank codes (banks 0-2: 1, 1, 0 -
  // bank 2 from bit 0 of 0x2F and bit 7 of 0x30 - bank 3: 3) and the module
  // type.
  Define(0x2E, 10, Access::kReadOnly);
  Define(0x2F, 0x24, Access::kReadOnly);
  Define(0x30, 0x30, Access::kReadOnly);
  Define(0x3D, moduleType, Access::kReadOnly);
  Define(0x40, 0x80, Access::kReadOnly);
  DefineRange(0x43, 4, 0, Access::kReadOnly);
  DefineRange(0x50, 6);  // 0x50-0x55
  Define(0x57, 0x09, Access::kReadOnly);
  Define(0x60, 0);
  onWrite = [this](uint16_t reg, uint8_t value) {
    if (reg == 0x50 && (value & 0x80) != 0) Convert((value >> 2) & 0x0F);
    if (reg == 0x52) {
      // Headroom sample: the laser's driver headroom, about 0.5 V.
      unsigned const code = unsigned(0.5 * 0.75 / 1.6 * 1023.0);
      // The sample truncates to 239, so 0x52 gets its low two bits, 3, and 0x53 gets 59.
      Set(0x52, uint8_t(code & 0x03));
      Set(0x53, uint8_t(code >> 2));
    }
    if (reg == 0x60 && (value & 0x80) != 0) {
      ++softResets;
      Set(0x60, 0);
      Set(0x55, 0);
      Set(0x54, 0);
    }
    if (reg == 0x55) Set(0x57, value == 1 && !Faulted() ? 0x0C : 0x09);
  };
}

MorvatChip::~MorvatChip() {
  if (pending_ != 0) board::Cancel(pending_);
}

void MorvatChip::PowerLoss() {
  if (pending_ != 0) board::Cancel(pending_);
  pending_ = 0;
  // Read before the base class resets the map, so that the state set through Arm() outlives a
  // supply loss.
  uint8_t const type = Value(0x3D), armed = Value(0x40);
  RegisterChip::PowerLoss();
  Set(0x3D, type);
  Set(0x40, armed);
}

bool MorvatChip::Select(bool read) {
  // A die past the chip's own limit latches over-temperature.
  if (Powered() && dieC >= 125.0) Set(0x44, uint8_t(Value(0x44) | 0x10));
  return RegisterChip::Select(read);
}

void MorvatChip::Convert(unsigned channel) {
  ++conversions;
  Set(0x50, uint8_t(0x40 | (channel << 2)));
  if (converterStuck) return;
  if (pending_ != 0) board::Cancel(pending_);
  pending_ = board::ScheduleIn(conversionTime, [this, channel] {
    pending_ = 0;
    if (converterStuck) return;
    double v = 0.0;
    switch (channel) {
      case 0: v = 0.7849 + 0.00504 * dieC; break;
      case 1: v = std::isinf(traceOhms) ? 0.0 : 1.8 * pullUpOhms / (traceOhms + pullUpOhms); break;
      case 3: v = monitor3V; break;
      case 4: {
        double const r = 10000.0 * std::exp(3350.5 * (1.0 / (ntcC + 273.15) - 1.0 / 298.15));
        v = 1.8 * r / (r + 15000.0);
        break;
      }
      case 8: v = monitor8V; break;
      default: break;
    }
    // At 40 degrees channel 0 gives 0.9865 V, code 631: 2 goes to 0x50 and 119 to 0x51. Inputs
    // over 1.6 V saturate at 1023.
    unsigned const code = unsigned(std::clamp(std::lround(v / 1.6 * 1023.0), 0L, 1023L));
    // Storing the result also clears the busy bit.
    Set(0x50, uint8_t(channel << 2 | (code >> 8)));
    Set(0x51, uint8_t(code & 0xFF));
  });
}

// The latched bits make Faulted() true, which turns Lit() off while 0x55 keeps its value.
// Over-temperature and an open trace also change the measured quantity, so later conversions agree
// with the fault.
void MorvatChip::Inject(Fault fault) {
  switch (fault) {
    case Fault::kOverTemperature: dieC = 130.0; Set(0x44, uint8_t(Value(0x44) | 0x10)); break;
    case Fault::kOpenTrace: traceOhms = INFINITY; Set(0x44, uint8_t(Value(0x44) | 0x02)); break;
    case Fault::kSoftBrick: Set(0x44, uint8_t(Value(0x44) | 0x04)); break;
    case Fault::kHardBrick:
      Set(0x44, uint8_t(Value(0x44) | 0x40));
      Set(0x43, uint8_t(Value(0x43) | 0x01));
      break;
  }
  Set(0x57, 0x09);
}

}  // namespace chips
