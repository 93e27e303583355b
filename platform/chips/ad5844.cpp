/*
 * Simulates a focus and stabilisation actuator reached through two bus ports. Control-register
 * writes come to Changed through onWrite, which drives the lenses directly while a loop is open,
 * or records targets and starts the loop clock when one closes. Tick drives the closed loops and
 * books its successor through Schedule, with event_ holding the one pending event. The stream port
 * feeds the same oisDrive and oisTarget, and Latch freezes a packet of sensor readings when a read
 * is selected.
 */
#include "ad5844.h"

#include <algorithm>
#include <cmath>

namespace chips {

namespace {
// Bit 10 is the sign and higher bits are dropped: 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF
// gives -1.
int16_t Sign11(int v) { return int16_t(v & 0x400 ? (v & 0x7FF) - 2048 : (v & 0x7FF)); }
}  // namespace

AD5844Chip::AD5844Chip(uint8_t address, uint8_t identity, uint16_t revision)
    : WordRegisterChip(address), stream(*this, uint8_t(address + 1)) {
  // Lens travel counts from one end, so a stroke of twice oisRangeUm puts the centre at
  // oisRangeUm; the stabiliser code below adds or subtracts that offset.
  for (Lens* l : {&oisX, &oisY}) {
    l->liftOff = 0.0;
    l->strokeUm = 2 * oisRangeUm;
    l->naturalHz = 120.0;
    l->damping = 0.5;
    l->noiseUm = 0.1;
    l->DriveUm(oisRangeUm);
  }
  Define(0, identity, Access::kReadOnly);
  Define(1, revision, Access::kReadOnly);
  for (int r = 2; r <= 0x56; ++r) Define(uint8_t(r), 0);
  // These must follow the loop above, which has just defined the same registers as 0. Their values
  // leave both loops open.
  Define(0x54, 0x0006);
  Define(0x55, 0x0006);
  Define(0x56, 0x57FF);
  Define(0xFF, 0);
  lens.liftOff = 0.0;
  lens.strokeUm = 200.0;
  lens.Drive(0.5);
  onWrite = [this](uint8_t reg, uint16_t) { Changed(reg); };
}

AD5844Chip::~AD5844Chip() { Halt(); }

// The pending event's callback holds `this`, so it has to be cancelled before the chip is
// destroyed.
void AD5844Chip::Halt() {
  if (event_ != 0) board::Cancel(event_);
  event_ = 0;
}

bool AD5844Chip::FocusLoopClosed() const { return (Value(0x55) & 0x21) == 0x21 && (Value(0x56) & 0x02) == 0; }

bool AD5844Chip::OisLoopClosed() const { return (Value(0x54) & 0x1005) == 0x1005 && (Value(0x56) & 0x01) == 0; }

int16_t AD5844Chip::FocusDrive() const { return Sign11(Value(6)); }

int16_t AD5844Chip::FocusTarget() const { return Sign11(Value(9)); }

// Code -1024 maps to 0 and 1023 to the full stroke; with a 200 micron stroke, code 0 gives 1024 /
// 2047 x 200, about 100.05 microns.
double AD5844Chip::FocusTargetUm() const { return (double(FocusTarget()) + 1024.0) / 2047.0 * lens.strokeUm; }

double AD5844Chip::SensedUm(double x) const {
  if (sensorOffsetUm == 0.0 && sensorOffsetUmPerC == 0.0 && sensorGainPerC == 0.0) return x;
  double const mid = lens.strokeUm / 2, dT = temperatureC - 25.0;
  // The gain error pivots about mid-travel. With a 200 micron stroke, x = 150, a gain drift of
  // 0.001 and 35 degrees, this gives 100 + 50 x 1.01 = 150.5 microns before the offsets.
  return mid + (x - mid) * (1.0 + sensorGainPerC * dT) + sensorOffsetUm + sensorOffsetUmPerC * dT;
}

double AD5844Chip::OisPositionUm(int axis) { return (axis == 0 ? oisX : oisY).Position() - oisRangeUm; }

void AD5844Chip::OisDisturb(double x, double y) {
  oisX.Disturb(x);
  oisY.Disturb(y);
}

void AD5844Chip::OisEndStops(double px, double nx, double py, double ny) {
  SetOisEndStops(oisX, oisY, oisRangeUm, px, nx, py, ny);
}

double AD5844Chip::OisEndStopUm(int half) { return OisEndStopOf(oisX, oisY, oisRangeUm, half); }

void AD5844Chip::OisEndStopBroken(int half) { BreakOisEndStop(oisX, oisY, half); }

void AD5844Chip::OisDriveFromCodes() {
  // Drive to position (1/256 micron) through the module's geometry, as the
  // calibration describes it.
  OisCalibration const& c = ois;
  // Each coil pushes along its own angle, so both codes contribute to both axes. At angle 0 with
  // micronsToB 256, code 20 gives 20 x 256 / 256 = 20 microns.
  double dxx = std::cos(c.radiansB[0]) / c.micronsToB[0] * 65536, dxy = std::sin(c.radiansB[0]) / c.micronsToB[0] * 65536;
  double dyx = std::cos(c.radiansB[1]) / c.micronsToB[1] * 65536, dyy = std::sin(c.radiansB[1]) / c.micronsToB[1] * 65536;
  double px = (dxx * oisDrive[0] + dyx * oisDrive[1]) / 256.0;
  double py = (dxy * oisDrive[0] + dyy * oisDrive[1]) / 256.0;
  oisX.DriveUm(px + oisRangeUm);
  oisY.DriveUm(py + oisRangeUm);
}

void AD5844Chip::Changed(uint8_t reg) {
  switch (reg) {
    case 2:
      if (inactive) Set(2, 0);
      return;
    case 6:
      // The code is recorded even while the loop is closed; it then waits in the register until
      // the loop opens.
      drives.push_back(FocusDrive());
      if (!FocusLoopClosed()) lens.Drive((double(FocusDrive()) + 1024.0) / 2047.0);
      return;
    case 9:
      targets.push_back(FocusTarget());
      targetAt_ = board::Now();
      loopTrack_.clear();
      return;
    case 4:
    case 5:
      if (!OisLoopClosed()) {
        oisDrive[0] = Sign11(Value(4));
        oisDrive[1] = Sign11(Value(5));
        OisDriveFromCodes();
      }
      return;
    case 0x54:
    case 0x55:
    case 0x56:
      break;
    default:
      return;
  }
  // Register 0x56 holds the open bits of both loops, so both states are worked out again.
  // Comparing them with the saved states keeps a rewrite of the same value from resetting a
  // running loop.
  bool focus = FocusLoopClosed(), stab = OisLoopClosed();
  // Transitions: a loop that closes starts from rest; one that opens hands
  // the coil back to its drive register.
  if (focus != focusClosed_) {
    focusClosed_ = focus;
    focusHighPass_ = 0;
    // Seeds the high-pass with the present reading, so the first tick sees only the movement since
    // closing and not the whole travel as a jump.
    focusLastSensed_ = lens.Sensed();
    targetAt_ = board::Now();
    loopTrack_.clear();
    if (!focus) lens.Drive((double(FocusDrive()) + 1024.0) / 2047.0);
  }
  if (stab != oisClosed_) {
    oisClosed_ = stab;
    oisIntegral_[0] = oisIntegral_[1] = 0;
    if (!stab) OisDriveFromCodes();
  }
  Schedule();
}

void AD5844Chip::Schedule() {
  if (event_ != 0 || !(focusClosed_ || oisClosed_)) return;
  event_ = board::ScheduleIn(loopPeriod, [this] {
    // Cleared before Tick, which calls Schedule itself; with the old id still set, Schedule would
    // return and the clock would stop after one tick.
    event_ = 0;
    Tick();
  });
}

double AD5844Chip::Gain(uint16_t r, uint16_t r2, bool second) {
  // The low three bits come from the shared register r2: bits 13..15 for the gain, 5..7 for the
  // second coefficient. As a gain, r = 0x0800 with r2 = 0 makes 0x4000, which is 1.0.
  uint32_t v = second ? (uint32_t(r) << 3 | (r2 >> 5 & 7)) : (uint32_t(r) << 3 | (r2 >> 13 & 7));
  // The gain is a signed 19-bit number, the second coefficient an unsigned one.
  if (second) return double(v) / 262144.0;
  return double(int32_t(v << 13) >> 13) / 16384.0;
}

void AD5844Chip::Tick() {
  // Returning without Schedule stops the clock; a write to 0x54..0x56 that finds a loop closed
  // starts it again.
  if (!Powered() || !(focusClosed_ || oisClosed_)) return;
  double dt = double(loopPeriod) * 1e-9;
  auto step = [&](Lens& l, double target, uint8_t filter, double& integral) {
    double kp = Gain(Value(filter), Value(uint8_t(filter + 2)), false);
    double td = Gain(Value(uint8_t(filter + 1)), Value(uint8_t(filter + 2)), true) * 4e-3;
    double e = target - l.Sensed();
    // The target is the base drive and the other terms correct it. Damping uses the lens's speed
    // rather than the change in error, so a target step causes no kick.
    double u = target + kp * e + integralPerS * integral - td * l.Velocity();
    // The integrator holds while the coil is saturated the way it pushes.
    bool saturated = (u >= l.strokeUm && e > 0) || (u <= 0 && e < 0);
    // The limit lets the integral term supply at most one full stroke either way: 200 / 300
    // micron-seconds times 300 per second is 200 microns.
    if (!saturated) integral = std::clamp(integral + e * dt, -l.strokeUm / integralPerS, l.strokeUm / integralPerS);
    l.DriveUm(u);
  };
  if (focusClosed_) {
    // The focus loop damps the lens: the drive is the target less 1.325 P
    // times the sensed position through s / (s + K), K the continuous image
    // of the discrete pole -Q of the chip's 0.2 ms loop under the Tustin
    // rule (K = 10000 (1 + Q) / (1 - Q)), taken to this model's own step.
    // The target holds the lens where that drive would with no push.
    double target = FocusTargetUm();
    double g = 1.325 * Gain(Value(0x47), Value(0x49), false), a = Pole(Value(0x48), Value(0x49));
    double x = lens.Sensed(), feedback = 0;
    // A pole of exactly -1 would make K zero; the feedback then stays 0 and the lens is driven
    // straight to the target.
    if (a > -1.0 && a < 1.0) {
      double k = 10000.0 * (1.0 + a) / (1.0 - a), w = 2.0 / dt;
      // With a = 0.5 and a 0.1 ms step, k = 30000 and w = 20000, so the state keeps -0.2 of itself
      // and takes 0.4 of the change in reading.
      focusHighPass_ = (w - k) / (w + k) * focusHighPass_ + w / (w + k) * (x - focusLastSensed_);
      feedback = g * focusHighPass_;
    }
    focusLastSensed_ = x;
    lens.DriveUm(target - feedback);
    loopTrack_.emplace_back(board::Now(), lens.Position() - target);
  }
  if (oisClosed_) {
    for (int a = 0; a < 2; ++a) {
      double t = double(oisTarget[a]) * 65536.0 / ois.micronsToB[a] / 256.0 + oisRangeUm;
      step(a == 0 ? oisX : oisY, t, a == 0 ? 0x28 : 0x35, oisIntegral_[a]);
    }
  }
  ++loopTicks;
  Schedule();
}

double AD5844Chip::Pole(uint16_t r1, uint16_t r2) {
  // The second coefficient as the driver encodes it: a signed 19-bit number / 2^18.
  uint32_t v = uint32_t(r1) << 3 | (r2 >> 5 & 7);
  return double(int32_t(v << 13) >> 13) / 262144.0;
}

board::Time AD5844Chip::LoopSettlingTime(double bandUm) const {
  // Starting from the target time makes the result 0 if no tick was outside the band. A lens that
  // swings out again later moves the time on.
  board::Time last = targetAt_;
  for (auto const& [t, e] : loopTrack_)
    if (std::fabs(e) > bandUm) last = t;
  return last - targetAt_;
}

bool AD5844Chip::Stream::WriteByte(uint8_t byte) {
  if (phase_ < 3) in_[phase_] = byte;
  // Acts once, on the third byte; further bytes are acknowledged but ignored until a stop resets
  // the phase.
  if (++phase_ == 3) {
    owner_.streamWrites.push_back({in_[0], in_[1], in_[2]});
    // Bytes 0x38, 0xFF, 0x10 give X = 0x7FF, or -1, and Y = 0x010, or 16.
    int16_t x = Sign11(((in_[0] >> 3) & 7) << 8 | in_[1]), y = Sign11((in_[0] & 7) << 8 | in_[2]);
    if (owner_.OisLoopClosed()) {
      owner_.oisTarget[0] = x, owner_.oisTarget[1] = y;
    } else {
      owner_.oisDrive[0] = x, owner_.oisDrive[1] = y;
      owner_.OisDriveFromCodes();
    }
  }
  return true;
}

bool AD5844Chip::Stream::Select(bool read) {
  if (!owner_.Powered() || !Chip::Select(read)) return false;
  readPhase_ = 0;
  if (read) Latch();
  return true;
}

void AD5844Chip::Stream::Latch() {
  AD5844Chip& o = owner_;
  OisCalibration const& c = o.ois;
  bool closed = o.OisLoopClosed();
  // Position to Hall: the inverse of the calibration's Hall-to-position map;
  // the open coils' own field adds to the reading, a closed loop takes it out.
  double fx, fy;
  OisHallFieldOf(c, (o.oisX.Sensed() - o.oisRangeUm) * 256, (o.oisY.Sensed() - o.oisRangeUm) * 256, &fx, &fy);
  auto hall = [&](int a, double f) {
    double v = closed ? f * o.hToBScaling[a] : f + c.emCoupling[a] / 65536.0 * o.oisDrive[a];
    v += c.neutralHall[a] / 256.0;
    return int(std::lround(std::clamp(v, -2048.0, 2047.0))) & 0xFFF;
  };
  int hx = hall(0, fx), hy = hall(1, fy);
  double a1 = (o.SensedUm(o.lens.Sensed()) - o.lens.strokeUm / 2) * o.countsPerUm;
  double west = 0, east = 0;
  bool const coupled = std::any_of(&o.oisToFocusSensors[0][0], &o.oisToFocusSensors[0][0] + 10,
                                   [](double k) { return k != 0; });
  if (coupled) {
    double const sx = o.oisX.Position() - o.oisRangeUm, sy = o.oisY.Position() - o.oisRangeUm;
    double const terms[5] = {sx, sx * sx, sy, sx * sy, sy * sy};
    double const scale = 1 + o.oisCouplingPerUm * (o.lens.Position() - o.lens.strokeUm / 2);
    for (int k = 0; k < 5; ++k) {
      west += scale * o.oisToFocusSensors[0][k] * terms[k];
      east += scale * o.oisToFocusSensors[1][k] * terms[k];
    }
  }
  int w1 = int(std::lround(std::clamp(a1 + west, -2048.0, 2047.0)));
  // Taken before w1 may be replaced by the loop signal, so the second word stays a sensor reading.
  // Without coupling the two words mirror each other: 10 microns above mid-travel at 8 counts a
  // micron gives 80 and -80.
  int w2 = coupled ? int(std::lround(std::clamp(east - a1, -2048.0, 2047.0))) : -w1;
  if (o.FocusLoopClosed()) {
    uint32_t param = uint32_t(o.Value(0x42)) << 4 | o.Value(0x43) >> 12;
    double p = double(int32_t(param << 12) >> 12) / 16384.0;
    // Twice a1 stands for the difference of the two mirrored sensors: p = 0.25 and a1 = 80 report
    // 40. With p = 0 the word remains the plain sensor reading.
    if (p != 0) w1 = int(std::lround(std::clamp(p * 2.0 * a1, -2048.0, 2047.0)));
  }
  int t = int(std::lround(1569 + 5.72 * o.temperatureC)) & 0xFFF;
  // In thermal shutdown the sensors are off: their words read 0.
  if (o.Value(0xFF) & 0x40) hx = hy = w1 = w2 = 0;
  // Negative values must be cut to 12 bits before packing, or their sign bits would spill into the
  // neighbouring word's nibble.
  w1 &= 0xFFF, w2 &= 0xFFF;
  out_[0] = uint8_t(hx >> 4);
  out_[1] = uint8_t((hx & 0xF) << 4 | hy >> 8);
  out_[2] = uint8_t(hy);
  out_[3] = uint8_t(w1 >> 4);
  out_[4] = uint8_t((w1 & 0xF) << 4 | w2 >> 8);
  out_[5] = uint8_t(w2);
  out_[6] = 0;
  out_[7] = uint8_t(t >> 8);
  out_[8] = uint8_t(t);
  for (int i = 9; i < 14; ++i) out_[i] = 0;
  ++o.packets;
}

uint8_t AD5844Chip::Stream::ReadByte() {
  uint8_t b = readPhase_ < 14 ? out_[readPhase_] : 0;
  ++readPhase_;
  return b;
}

void AD5844Chip::Stream::StopCondition() { phase_ = 0, readPhase_ = 0; }

}  // namespace chips
