/*
 * Drives a five-channel light source from register writes and a strobe line, and records when it
 * was lit. Writing 0x69 to 0x2E arms the chip after a delay; from then on a high strobe passes the
 * programmed currents to Light, which opens and closes entries in the pulse list. Closed pulses
 * feed a heat model that Select turns into temperature readings. The query functions at the end
 * search the same pulse list by time.
 */
#include "quasso.h"

#include <algorithm>
#include <cmath>

namespace chips {

QuassoChip::QuassoChip(uint16_t deviceId, uint8_t version) : RegisterChip(kAddress, 1) {
  Define(0x00, uint8_t(deviceId >> 8), Access::kReadOnly);
  Define(0x01, uint8_t(deviceId), Access::kReadOnly);
  Define(0x02, version, Access::kReadOnly);
  DefineRange(0x03, 4, 0, Access::kReadOnly);
  Define(0x07, kStandby, Access::kReadOnly);
  Define(0x08, 0, Access::kReadOnly);
  DefineRange(0x09, 0x1F, 0, Access::kReadOnly);
  DefineRange(0x28, 0x54);                          // 0x28-0x7B: configuration and context A
  DefineRange(0x7C, 9, 0, Access::kReadOnly);       // fault status
  DefineRange(0x85, 5);                             // interrupt masks
  DefineRange(0x8A, 0x26, 0, Access::kReadOnly);
  // OTP copy: limit codes 0xE5-0xE8 (channels 0 and 1: 160 steps, channel 2:
  // 250), serial bytes, module revision 2.
  DefineRange(kOtpFirst, kOtpEnd - kOtpFirst + 1);
  static uint8_t const serial[] = {0x5A, 0x81, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  Set(0xBB, serial[0]);
  Set(0xBA, 0x80);
  Set(0xC8, 0x01);
  // Stored backwards: serial[2] lands in 0xC7 and serial[9] in 0xC0.
  for (int i = 0; i < 8; ++i) Set(uint8_t(0xC7 - i), serial[2 + i]);
  Set(0xE5, 0x00);  // code 0 = 0xA0 (low nibble of 0xE5 untouched)
  Set(0xE6, 0x0A);
  Set(0xE7, 0x0A);
  Set(0xE8, 0x0F);
  Set(0xEF, 0x02);
  Define(0x24, 0);
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
}

QuassoChip::~QuassoChip() {
  if (arming_ != 0) board::Cancel(arming_);
}

// Every register returns to reset but the OTP copy, which the chip reloads
// from its OTP at power-up.
void QuassoChip::PowerLoss() {
  if (arming_ != 0) board::Cancel(arming_);
  arming_ = 0;
  // The lit currents are kept outside the register map, so the base class reset would not end an
  // open pulse; this closes it at the moment of the loss.
  Light(false);
  uint8_t otp[kOtpEnd - kOtpFirst + 1];
  for (unsigned r = kOtpFirst; r <= kOtpEnd; ++r) otp[r - kOtpFirst] = Value(uint16_t(r));
  RegisterChip::PowerLoss();
  for (unsigned r = kOtpFirst; r <= kOtpEnd; ++r) Set(uint16_t(r), otp[r - kOtpFirst]);
  ++powerLosses;
  lastPowerLoss = board::Now();
}

bool QuassoChip::Lit() const {
  for (unsigned c = 0; c < 5; ++c)
    if (Current(c) > 0.0) return true;
  return false;
}

double QuassoChip::Programmed(unsigned channel) const {
  switch (channel) {
    case 0: return 9.86 * Value(0x4B);
    case 1: return 9.86 * Value(0x4C);
    // The offset makes low codes dark: code 10 works out negative and gives 0, code 11 about 4.1
    // mA.
    case 2: return std::max(0.0, 8.297 * Value(0x4D) - 87.118);
    case 3: return (Value(0x48) & 0x20) != 0 ? 5.254 * Value(0xE0) : 0.0;
    case 4: return (Value(0x48) & 0x10) != 0 ? 5.254 * Value(0xE1) : 0.0;
    default: return 0.0;
  }
}

void QuassoChip::Light(bool on) {
  double now[5] = {};
  if (on && Powered())
    for (unsigned c = 0; c < 5; ++c) now[c] = Programmed(c);
  // Unchanged currents leave the pulse running, so callers may repeat a call freely. Changed
  // currents close it and open a new one at the same instant.
  if (std::equal(now, now + 5, lit_)) return;
  board::Time const t = board::Now();
  // An end of 0 marks a pulse that is still lit; only the last entry can be open.
  if (!pulses.empty() && pulses.back().end == 0) {
    ProjectorPulse& p = pulses.back();
    p.end = t;
    double amps = 0.0;
    for (double mA : p.mA) amps += mA / 1000.0;
    // Must come before the addition, or the decay since the last update would also shrink the heat
    // this pulse adds.
    ModuleC();  // bring the heat up to now
    heatC_ += heatPerJoule * 3.0 * amps * double(p.end - p.start) / 1e9;
  }
  std::copy(now, now + 5, lit_);
  bool const any = std::any_of(now, now + 5, [](double v) { return v > 0.0; });
  if (any) {
    pulses.push_back({t, 0, {now[0], now[1], now[2], now[3], now[4]}});
    // Counts pulses in bits 2-7, hence the step of 4; 0xFC wraps to 0.
    Set(0x08, uint8_t((Value(0x08) + 4) & 0xFC));
    // Channels 0-2 also count their own pulses in 0x12-0x14 (bits 0-5).
    for (unsigned c = 0; c < 3; ++c)
      if (now[c] > 0.0) {
        uint16_t const r = uint16_t(0x12 + c);
        Set(r, uint8_t((Value(r) & 0xC0) | ((Value(r) + 1) & 0x3F)));
      }
  }
  if (onLight) onLight(lit_);
}

// Decays the stored heat up to now and stamps the time, even though it is const. Because the decay
// is exponential, extra calls in between do not change the result.
double QuassoChip::ModuleC() const {
  board::Time const now = board::Now();
  if (now > heatAt_) heatC_ *= std::exp(-double(now - heatAt_) / double(coolingTau));
  heatAt_ = now;
  return ambientC + heatC_;
}

bool QuassoChip::Select(bool read) {
  if (read && Powered()) {
    // Three 10-bit readings a converter (standby, idle, active), packed.
    auto put = [this](uint16_t base, unsigned code) {
      code = std::min(code, 1023u);
      // Code 709 in all three fields packs to 0x2C5B16C5, stored low byte first as C5 16 5B 2C.
      uint32_t const packed = code | code << 10 | code << 20;
      for (unsigned i = 0; i < 4; ++i) Set(uint16_t(base + i), uint8_t(packed >> (8 * i)));
    };
    // Readings are refreshed as a read is selected, so the bytes that follow belong to the current
    // temperature.
    Set(0x4A, uint8_t(Value(0x4A) | 0x80));  // context C select reads set
    double const t = ModuleC();
    double const ohms = 10000.0 * std::exp(3435.0 * (1.0 / (t + 273.15) - 1.0 / 298.15));
    // The thermistor below 8.5 kOhm on the converter's 1.8 V reference.
    put(0x0E, unsigned(std::lround(1024.0 * ohms / (ohms + 8500.0))));
    // The floor at 0 comes before the cast, since a negative double has no defined unsigned value.
    put(0x03, unsigned(std::max(0.0, std::round(709.0 - (DieC() - 27.0) * 2.4213))));
  }
  return RegisterChip::Select(read);
}

void QuassoChip::StrobeSignal(bool high) {
  // The level is kept even when the chip is not armed, because OnWrite needs it to tell whether a
  // pulse is under way.
  strobe_ = high;
  Light(high && Armed());
}

void QuassoChip::Disarm() {
  if (arming_ != 0) board::Cancel(arming_);
  arming_ = 0;
  // A faulted state stays: disarming does not clear it, only the 0x29 write or a reset does.
  if (Value(0x07) != kFaulted) Set(0x07, kStandby);
  Light(false);
}

void QuassoChip::OnWrite(uint16_t reg, uint8_t value) {
  if (reg == 0x2E) {
    if (value != 0x69) {
      Disarm();
      return;
    }
    // A repeated 0x69 neither restarts a running delay nor disturbs an armed chip.
    if (Value(0x07) == kFaulted || Armed() || arming_ != 0) return;
    arming_ = board::ScheduleIn(armTime, [this] {
      arming_ = 0;
      if (Value(0x2E) == 0x69 && Value(0x07) != kFaulted) Set(0x07, kReady);
    });
  } else if (reg == 0x31 && value == 0x10) {
    Set(0x2E, 0);
    Disarm();
  } else if (reg == 0x29 && value == 0x00) {
    // Clearing the fault latches recovers a faulted chip to standby.
    for (uint16_t r = 0x7C; r <= 0x84; ++r) Set(r, 0);
    // Recovery ends in standby, not ready; 0x69 has to be written again to arm.
    if (Value(0x07) == kFaulted) Set(0x07, kStandby);
  } else if (strobe_ && Armed()) {
    Light(true);  // a context change during a pulse
  }
}

void QuassoChip::Inject(Fault fault) {
  // Over-current in 0x7C bits 0-1; the emitter's drive faults in 0x82 bit 0
  // (open) and 0x80 bit 4 (short); the chip's own over-temperature in 0x84.
  static constexpr struct {
    uint16_t reg;
    uint8_t bit;
  } kBits[] = {{0x82, 0x01}, {0x80, 0x10}, {0x7C, 0x01}, {0x84, 0x01}, {0x7E, 0x40}, {0x7E, 0x04}, {0x7E, 0x80}};
  // Indexed by the fault's value, so the rows must stay in the order of the Fault enumerators.
  auto const& b = kBits[unsigned(fault)];
  Set(b.reg, uint8_t(Value(b.reg) | b.bit));
  // Throttling only reports: it returns before the state change, so the chip stays armed and lit.
  if (fault == Fault::kThrottle) {
    Set(0x0C, uint8_t(kThrottleCode & 0xFF));
    Set(0x0D, uint8_t(kThrottleCode >> 8));
    return;
  }
  if (arming_ != 0) board::Cancel(arming_);
  arming_ = 0;
  Set(0x07, kFaulted);
  Light(false);
}

bool ProjectorLitOver(QuassoChip const& chip, unsigned channelMask, double start, double seconds) {
  double const end = start + seconds;
  for (ProjectorPulse const& p : chip.pulses) {
    bool on = false;
    for (unsigned c = 0; c < 5; ++c) on = on || ((channelMask >> c & 1u) != 0 && p.mA[c] > 0.0);
    if (!on) continue;
    // Pulse times are nanoseconds, the query's are seconds. An open pulse is taken to last without
    // end.
    double const a = double(p.start) * 1e-9, b = p.end != 0 ? double(p.end) * 1e-9 : 1e30;
    // Strict comparison: a pulse ending at 1.1 s does not count for a window starting at 1.1 s.
    if (std::min(end, b) > std::max(start, a)) return true;
  }
  return false;
}

std::function<bool(double, double)> ProjectorDotsLit(QuassoChip const* chip, unsigned channelMask) {
  // Holds the bare pointer, so the chip must outlive the returned function; a null chip reads as
  // dark.
  return [chip, channelMask](double start, double seconds) {
    return chip != nullptr && ProjectorLitOver(*chip, channelMask, start, seconds);
  };
}

}  // namespace chips
