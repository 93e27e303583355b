// The LED flash chips behind the camera's I2C buses: the LM3566 (one chip
// drives the cool LED 1 and the warm LED 2, one current output each) and the
// LM3567 (two outputs per LED). Each lights its LEDs with the current its
// registers program, in torch mode at once and in flash mode while the
// sensor's strobe line is high, and ends a flash by itself at its safety
// time-out. The light is exposed (present currents, every pulse with its
// start and end on the virtual clock, a callback) for the camera world.
// Faults a test can inject latch their flag bits and switch the outputs off,
// as the silicon does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "i2c.h"

namespace chips {

struct FlashPulse {
  board::Time start, end;  // end 0 while lit
  double led1mA, led2mA;
  bool flash;  // flash mode (else torch)
};

class FlashChip : public RegisterChip {
 public:
  enum class Fault { kOverTemperature, kShort, kTimeout, kNtcOpen };

  // The sensor's strobe signal into the chip.
  void StrobeSignal(bool high);
  bool StrobeLevel() const { return strobe_; }
  // Current through each LED now (mA, 0 when dark or unpowered).
  double Led1() const { return Powered() ? lit1_ : 0.0; }
  double Led2() const { return Powered() ? lit2_ : 0.0; }
  bool Lit() const { return Led1() > 0.0 || Led2() > 0.0; }
  void Inject(Fault fault);

  std::vector<FlashPulse> pulses;
  std::function<void(double led1mA, double led2mA)> onLight;
  // A flash ends by itself after this long (flag StrobeTimeout).
  board::Time safetyTimeout = 400 * board::kMillisecond;
  // Flash codes fired above the chip's rated code (LED current beyond rating).
  unsigned codesAboveLimit = 0;

 protected:
  explicit FlashChip(uint8_t address);
  struct Drive {
    double torch1, torch2;  // torch-mode currents (mA), 0 when the output is off
    double flash1, flash2;  // armed flash currents (mA)
    bool armed;
    unsigned code1, code2;  // armed flash codes
  };
  virtual Drive Decode() const = 0;
  virtual void LatchFault(Fault fault) = 0;
  virtual void OutputsOff() = 0;
  virtual unsigned FlashCodeLimit() const = 0;
  void Update();

 private:
  void Light(double a, double b, bool flash);
  bool strobe_ = false;
  bool firing_ = false;
  double lit1_ = 0, lit2_ = 0;
  board::EventId timeout_ = 0;
};

// LM3566 at 0x63 (0x67 for a second chip): enable register 0x01 (0x80 out of
// power-up; bit 3 torch, bit 5 strobe input, bits 0-1 outputs), flash codes
// 0x03/0x04, torch codes 0x05/0x06, fault flags 0x0A/0x0B (cleared on read),
// revision 0x0C.
class Lm3566Chip : public FlashChip {
 public:
  static constexpr uint8_t kAddress = 0x63, kSecondAddress = 0x67;
  static constexpr unsigned kFlashCodeLimit = 93;
  explicit Lm3566Chip(uint8_t address = kAddress, uint8_t revision = 3);
  static double FlashmA(unsigned code) { return 10.9 + 11.725 * code; }
  static double TorchmA(unsigned code) { return 0.977 + 1.4 * code; }

 protected:
  Drive Decode() const override;
  void LatchFault(Fault fault) override;
  void OutputsOff() override;
  unsigned FlashCodeLimit() const override { return kFlashCodeLimit; }
};

// LM3567 at 0x65: mode register 0x00 (0x80 out of power-up), enable 0x01
// (0x03 LED 1, 0x0C LED 2), 0x02 0xFF flash mode, flash codes 0x05-0x08,
// torch codes 0x09-0x0C (two outputs per LED), flags 0x14-0x16 (cleared on
// read), revision 0x1B.
class Lm3567Chip : public FlashChip {
 public:
  static constexpr uint8_t kAddress = 0x65;
  explicit Lm3567Chip(uint8_t revision = 0x30);
  static double FlashmA(unsigned code) { return 7.325 + 7.8 * code; }
  static double TorchmA(unsigned code) { return 0.525 + 1.41 * code; }

 protected:
  Drive Decode() const override;
  void LatchFault(Fault fault) override;
  void OutputsOff() override;
  unsigned FlashCodeLimit() const override { return 255; }
};

}  // namespace chips
