// The structured-light projector's emitter current driver, at 0x55 (1-byte
// register addresses). Identifier 0x01B6 (bytes 0x00-0x01, version 0x02).
// Register 0x2E = 0x69 arms it: `armTime` later the hardware state 0x07
// reads 0x38 (ready); any other value of 0x2E or 0x31 = 0x10 puts it back
// to standby (0x40). While ready, the sensor's strobe signal lights the
// emitters at the currents context A codes (0x4B-0x4D: 9.86 mA a step for
// channels 0 and 1, 8.297 mA a step less 10.5 steps for channel 2; 0xE0 and
// 0xE1 5.254 mA a step on the auxiliary channels 3 and 4 enabled by 0x48
// bits 5 and 4), and each pulse steps the counter in 0x08 (bits 2-7) and
// the lit channels' own counters in 0x12-0x14 (bits 0-5). The
// OTP copy is 0xB0-0xFF; a power loss returns every other register to reset
// and the chip does not answer until powered again. A fault (open or shorted emitter, over-current,
// over-temperature) switches every output off at once, latches its bit in
// the status registers (over-current 0x7C bit 0, open emitter 0x82 bit 0,
// short 0x80 bit 4, over-temperature 0x84 bit 0) and shows state 0x3C; silence is a chip
// that does not acknowledge.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "i2c.h"

namespace chips {

struct ProjectorPulse {
  board::Time start, end;  // end 0 while lit
  double mA[5];            // channels 0-4
};

class QuassoChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x55;
  // kMonitorAlert: the module monitor's alert line (0x7E bit 6) and
  // kSensorAlert: the module temperature sensor's (0x7E bit 7), which
  // switch the outputs off like the others; kThrottle: the chip lowers
  // its current (0x7E bit 2, the throttled code in 0x0C-0x0D) and goes on.
  enum class Fault {
    kOpenEmitter,
    kShortEmitter,
    kOverCurrent,
    kOverTemperature,
    kMonitorAlert,
    kThrottle,
    kSensorAlert
  };
  static constexpr uint16_t kThrottleCode = 0x0123;
  static constexpr uint8_t kStandby = 0x40, kReady = 0x38, kFaulted = 0x3C;
  static constexpr uint16_t kOtpFirst = 0xB0, kOtpEnd = 0xFF;

  explicit QuassoChip(uint16_t deviceId = 0x01B6, uint8_t version = 0x20);
  ~QuassoChip() override;
  void PowerLoss() override;

  // The sensor's strobe output into the chip.
  void StrobeSignal(bool high);
  void Inject(Fault fault);
  // Current through each channel now (mA; 0 when dark or unpowered).
  double Current(unsigned channel) const { return Powered() && channel < 5 ? lit_[channel] : 0.0; }
  bool Lit() const;
  bool Armed() const { return Value(0x07) == kReady; }
  unsigned PulseCount() const { return Value(0x08) >> 2; }
  // Context A's currents as the chip would light them (mA).
  double Programmed(unsigned channel) const;
  bool Select(bool read) override;

  // Temperatures: the module (NTC, a 10 kOhm B3435 thermistor below 8.5 kOhm
  // on the 1.8 V reference of a 10-bit converter, read in 0x0E-0x11: code =
  // 1024 R / (R + 8500)) and the die (0x03-0x06,
  // 709 at 27 C, -2.4213 a degree) sit at `ambientC` plus the heat of the
  // light emitted, which leaks away with `coolingTau`; `heatPerJoule` is
  // degrees per joule of emitter energy (at 3 V forward voltage).
  double ambientC = 30.0;
  double heatPerJoule = 40.0;
  board::Time coolingTau = 20 * board::kSecond;
  double ModuleC() const;
  double DieC() const { return ModuleC() + 3.0; }

  board::Time armTime = 400 * board::kMicrosecond;
  // Power losses so far and the time of the last (latches and counters
  // start again from it).
  unsigned powerLosses = 0;
  board::Time lastPowerLoss = 0;
  std::vector<ProjectorPulse> pulses;
  std::function<void(double const* mA)> onLight;

 private:
  void Disarm();
  void Light(bool on);
  void OnWrite(uint16_t reg, uint8_t value);
  bool strobe_ = false;
  double lit_[5] = {};
  board::EventId arming_ = 0;
  mutable double heatC_ = 0.0;
  mutable board::Time heatAt_ = 0;
};

// Whether the chip lit any channel of `channelMask` (bit c: channel c) for
// part of [start, start + seconds] of virtual time; and the same as a
// render's dotsLit (the chip must outlive the function).
bool ProjectorLitOver(QuassoChip const& chip, unsigned channelMask, double start, double seconds);
std::function<bool(double, double)> ProjectorDotsLit(QuassoChip const* chip, unsigned channelMask);

}  // namespace chips
