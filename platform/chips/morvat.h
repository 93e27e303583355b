// The time-of-flight camera's laser driver and its neighbours on the bus:
// the driver at 0x33 (1-byte registers, id 0E 75), its over-voltage
// protection block at 0x34 (state 0x14: 3 normal; faults 0x10), the
// companion at 0x10 that holds the driver in reset (16-bit registers) and
// the module EEPROM at 0x51 (byte 0x0004 the module revision).
//
// The driver's converter (0x50 = 0x80 | channel << 2 starts; bit 6 busy for
// `conversionTime`; 10-bit result 1.6 V full scale in 0x50 bits 0-1 and
// 0x51) measures the die (0.7849 V + 5.04 mV a degree), the tamper trace
// (1.8 V over `traceOhms` and the module's pull-up; 0 V when open), the NTC (10 kOhm,
// B 3350.5, under 15 kOhm from 1.8 V) and two monitor inputs. The laser is
// lit at 0x54's code while 0x55 is 1, the chip is powered and the module is
// neither faulted nor bricked. Faults latch in 0x43-0x46 and put the laser
// out. Unpowered (a board feeds the module from the projector's auxiliary
// supply) the chips do not answer, and they come back reset: laser disabled,
// current code 0.
#pragma once

#include <cstdint>

#include "i2c.h"

namespace chips {

class MorvatChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x33;
  enum class Fault { kOverTemperature, kOpenTrace, kSoftBrick, kHardBrick };

  explicit MorvatChip(uint8_t moduleType = 62);
  ~MorvatChip() override;
  void PowerLoss() override;
  bool Select(bool read) override;
  void Inject(Fault fault);

  bool Lit() const { return Powered() && Value(0x55) == 1 && Value(0x54) != 0 && !Faulted(); }
  uint8_t Code() const { return Lit() ? Value(0x54) : 0; }
  bool Faulted() const { return (Value(0x44) | Value(0x45) | Value(0x46) | (Value(0x43) & 0x3F)) != 0; }
  void Arm(bool armed) { Set(0x40, armed ? 0x80 : 0x00); }

  double dieC = 40.0;
  double ntcC = 35.0;
  double traceOhms = 30000.0;
  double pullUpOhms = 60400.0;  // 25 kOhm on modules of revision 0x40 and above
  double monitor3V = 0.45, monitor8V = 0.72;
  board::Time conversionTime = 20 * board::kMicrosecond;
  bool converterStuck = false;
  unsigned conversions = 0, softResets = 0;

 private:
  void Convert(unsigned channel);
  board::EventId pending_ = 0;
};

// The protection block at 0x34.
class MorvatOvpChip : public RegisterChip {
 public:
  MorvatOvpChip() : RegisterChip(0x34, 1) {
    Define(0x14, 3, Access::kReadOnly);
    Define(0x10, 0, Access::kReadOnly);
  }
};

// The reset companion at 0x10: 0x01EA = 0x02 releases the driver's reset.
class MorvatCompanionChip : public RegisterChip {
 public:
  MorvatCompanionChip() : RegisterChip(0x10, 2) {
    Define(0x01EA, 0);
    Define(0x0116, 0);
  }
};

// The module EEPROM at 0x51.
class MorvatEepromChip : public RegisterChip {
 public:
  explicit MorvatEepromChip(uint8_t revision = 0x3F) : RegisterChip(0x51, 2) {
    DefineRange(0x0000, 0x100, 0, Access::kReadOnly);
    Set(0x0004, revision);
  }
};

}  // namespace chips
