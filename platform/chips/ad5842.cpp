/*
 * Simulates focus and stabilisation drivers for the AD5842, AD5840 and AD5841 on the I2C bus.
 * Register writes become focus drives for a chip's `lens`. A second address, one higher, carries
 * the stabilisation stream: three bytes in set both coil drives through OisStage::Drive, and reads
 * return a packet built from OisStage::Hall. The stage keeps its last coil drives because Hall
 * adds their effect to the position reading, and `form` selects the arithmetic. A packet is
 * sampled when its first byte is read, so its fields belong together.
 */
#include "ad5842.h"

#include <algorithm>
#include <cmath>

namespace chips {

namespace {
// Sign-extends an 11-bit two's complement code: 0x3FF gives 1023, 0x400 gives -1024, 0x7FF gives
// -1. Callers mask to 11 bits first, since higher bits would pass into the result.
int16_t Sign11(int v) { return int16_t(v & 0x400 ? v - 2048 : v); }
// Clamps before masking, so an overlarge reading saturates instead of wrapping to the other sign;
// -1 becomes 0xFFF.
int Raw12(double v) { return int(std::lround(std::clamp(v, -2048.0, 2047.0))) & 0xFFF; }
}  // namespace

// ---- position-sensor curves ----

double SensorCurve::At(double v) const {
  // `k` holds the coefficients from the constant term up, and `p` is the running power of `v`.
  double r = 0, p = 1;
  for (double c : k) r += c * p, p *= v;
  return r;
}

// Finds the sensor count for a travel by bisection, so the curve must rise or fall steadily over
// -2048..2047. Travels beyond the curve's ends return the end count.
double SensorCurve::Inverse(double um) const {
  double lo = -2048, hi = 2047;
  bool rising = At(hi) >= At(lo);
  if (rising ? um <= At(lo) : um >= At(lo)) return lo;
  if (rising ? um >= At(hi) : um <= At(hi)) return hi;
  for (int i = 0; i < 60; ++i) {
    double mid = 0.5 * (lo + hi);
    // On a falling curve the test flips: a value still at or above `um` means the answer lies at a
    // higher count.
    if ((At(mid) < um) == rising)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

// ---- stabilised lens ----

OisStage::OisStage() {
  // Centre is mid-stroke, half of full drive. With a lift-off above zero the spring would hold an
  // axis on its stop at small drives. The stroke is fixed here, so a later change of `rangeUm`
  // must also update it.
  for (Lens* l : {&x, &y}) {
    l->liftOff = 0.0;
    l->strokeUm = 2 * rangeUm;
    l->naturalHz = 120.0;
    l->damping = 0.5;
    l->noiseUm = 0.1;
    l->DriveUm(rangeUm);
  }
}

void OisStage::Drive(int16_t dx, int16_t dy) {
  drive[0] = dx, drive[1] = dy;
  // Drive to position (1/256 micron) as the calibration's coil angles and
  // microns-to-field figures describe the module.
  double px =
      (std::cos(cal.radiansB[0]) / cal.micronsToB[0] * dx + std::cos(cal.radiansB[1]) / cal.micronsToB[1] * dy) *
      65536.0 / 256.0;
  // The factor comes to 256, leaving micrometres: a drive of 1000 on a coil at 90 degrees with
  // micronsToB 4096 moves y by 62.5.
  double py =
      (std::sin(cal.radiansB[0]) / cal.micronsToB[0] * dx + std::sin(cal.radiansB[1]) / cal.micronsToB[1] * dy) *
      65536.0 / 256.0;
  // Positions are relative to the centre, while DriveUm counts from the infinity stop.
  x.DriveUm(px + rangeUm);
  y.DriveUm(py + rangeUm);
}

void OisStage::Hall(int* hx, int* hy) {
  if (form == HallForm::kOld5841 || form == HallForm::k5840) {
    // Position to the gained readings: the inverse of the angle map, then
    // the gain, the neutral reading and the coils' coupling.
    double ax = cal.radiansH[0], ay = cal.radiansH[1];
    double X = (x.Sensed() - rangeUm) * 256, Y = (y.Sensed() - rangeUm) * 256;
    // Equals sin(ay - ax), so it is zero when the two sensor axes are parallel; the position then
    // adds nothing to the reading.
    double det = std::cos(ax) * std::sin(ay) - std::cos(ay) * std::sin(ax);
    double px = det != 0 ? (std::sin(ay) * X - std::cos(ay) * Y) / det : 0;
    double py = det != 0 ? (std::cos(ax) * Y - std::sin(ax) * X) / det : 0;
    // Gain in 1/256 micrometre per count; the AD5840 figures give 41 * 256 / 241, about 43.55.
    double gx = cal.hToMicrons[0] * 256 / cal.emCoupling[0], gy = cal.hToMicrons[1] * 256 / cal.emCoupling[1];
    double cx, cy;
    if (form == HallForm::kOld5841) {
      double fx = (256.0 / cal.micronsToB[1]) / (cal.hToMicrons[0] / 256) * 0.6666667;
      double fy = (256.0 / cal.micronsToB[0]) / (cal.hToMicrons[1] / 256) * 0.6666667;
      double kx = std::trunc(256 - cal.emCoupling[0] / 256), ky = std::trunc(256 - cal.emCoupling[1] / 256);
      cx = fx * drive[1] * kx, cy = -fy * drive[0] * ky;
    } else {
      // The integer divisions truncate at each step, so their order matters: drive 100 with mx
      // 4330 gives 25600 / 4330 = 5, times (241 - 256) = -75, over 41 = -1. micronsToB and
      // hToMicrons must not truncate to zero here.
      long mx = long(cal.micronsToB[0]), my = long(cal.micronsToB[1]);
      long ex = long(cal.emCoupling[0]), ey = long(cal.emCoupling[1]);
      long hx5 = long(cal.hToMicrons[0]), hy5 = long(cal.hToMicrons[1]);
      cx = double(((ex - 256) * ((long(drive[0]) * 256) / mx)) / hx5);
      cy = double((((long(drive[1]) * 256) / my) * (256 - ey)) / hy5);
    }
    *hx = Raw12(px / gx + cal.neutralHall[0] + cx);
    *hy = Raw12(py / gy + cal.neutralHall[1] + cy);
    return;
  }
  // Position to Hall: the inverse of the calibration's Hall-to-position map,
  // plus the coil's field and the neutral reading.
  double hxx = std::cos(cal.radiansH[0]) * cal.hToMicrons[0] / 256,
         hxy = std::sin(cal.radiansH[0]) * cal.hToMicrons[0] / 256;
  double hyx = std::cos(cal.radiansH[1]) * cal.hToMicrons[1] / 256,
         hyy = std::sin(cal.radiansH[1]) * cal.hToMicrons[1] / 256;
  double px = (x.Sensed() - rangeUm) * 256, py = (y.Sensed() - rangeUm) * 256;
  // Zero hToMicrons also makes this zero, leaving just the coil and neutral terms. Here the
  // neutral reading is in 1/256 count, unlike the whole counts of the branch above.
  double det = hxx * hyy - hyx * hxy;
  double fx = det != 0 ? (hyy * px - hyx * py) / det : 0, fy = det != 0 ? (hxx * py - hxy * px) / det : 0;
  // In the crossed form each sensor picks up the other axis's coil drive.
  int ox = form == HallForm::kNewCrossed ? 1 : 0;
  *hx = Raw12(fx + cal.emCoupling[0] / 65536.0 * drive[ox] + cal.neutralHall[0] / 256.0);
  *hy = Raw12(fy + cal.emCoupling[1] / 65536.0 * drive[1 - ox] + cal.neutralHall[1] / 256.0);
}

// ---- AD5842 ----

AD5842Chip::AD5842Chip(uint8_t identity, uint16_t revision, uint8_t address)
    : WordRegisterChip(address), stream(*this, uint8_t(address + 1)) {
  Define(0x00, identity, Access::kReadOnly);
  Define(0x01, revision, Access::kReadOnly);
  for (uint8_t r : {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                    0x0D, 0x0E, 0x0F, 0x10, 0x13, 0x16, 0xA0, 0xB0, 0xC5, 0xE0})
    Define(r, 0);
  // Replaces the zero reset from the loop, so it must follow it. `held_` needs the same value, or
  // a locked write would restore the wrong one.
  Define(0xC5, 0x0102);
  held_[0xC5] = 0x0102;
  Define(0x1D, 0, Access::kReadOnly);
  lens.liftOff = 0.0;
  lens.strokeUm = 320.0;
  lens.naturalHz = 90.0;
  lens.damping = 0.45;
  lens.noiseUm = 0.2;
  lens.DriveUm(restUm);
  // Relies on the register already holding the new value: a refused write is undone from `held_`,
  // and FocusDrive reads 0x06 back.
  onWrite = [this](uint8_t reg, uint16_t value) {
    if (reg == 0xB0 || reg == 0xC5 || reg == 0xE0) {
      if (Value(0xA0) != 0x7C4D) {
        // The test registers keep their value while locked.
        lockedWrites.emplace_back(reg, value);
        Set(reg, held_[reg]);
        return;
      }
      held_[reg] = value;
    }
    if (reg != 0x06) return;
    drives.push_back(FocusDrive());
    // Code 0 is the rest position; negative codes move to the other side of it from positive ones.
    lens.DriveUm(restUm + FocusDrive() * umPerCode);
  };
}

int16_t AD5842Chip::FocusDrive() const { return Sign11(Value(0x06) & 0x7FF); }

// Refreshes 0x1D before each byte, whichever register is being read. For example, 10 ohms gives
// 294.6, read as 295.
uint8_t AD5842Chip::ReadByte() {
  // The coil measurement: the coil's resistance at the converter's scale.
  Set(0x1D, uint16_t(std::lround(std::clamp(coilOhms * 4095.0 * 14.389051 / 2000.0, 0.0, 65535.0))));
  return WordRegisterChip::ReadByte();
}

bool AD5842Chip::Stream::WriteByte(uint8_t byte) {
  if (phase_ < 3) in_[phase_] = byte;
  // The first byte holds X's top bits in 5..3 and Y's in 2..0, so 0x0C, 0, 0 means X = 256 and Y =
  // -1024. Both axes move together on the third byte; later bytes are ignored.
  if (++phase_ == 3) owner_.ois.Drive(Sign11(((in_[0] >> 3) & 7) << 8 | in_[1]), Sign11((in_[0] & 7) << 8 | in_[2]));
  return true;
}

uint8_t AD5842Chip::Stream::ReadByte() {
  if (readPhase_ == 0) {
    int hx, hy;
    owner_.ois.Hall(&hx, &hy);
    double z = owner_.lens.Sensed();
    double dT = owner_.temperatureC - owner_.referenceC;
    double ox = owner_.ois.PositionUm(0), oy = owner_.ois.PositionUm(1);
    // The curve turns travel into counts; shift, temperature drift and the pull of the
    // stabiliser's position are then added in counts, before clamping.
    int w = Raw12(owner_.west.Inverse(z) + owner_.westShift + owner_.westDrift * dT + owner_.westPerUm[0] * ox +
                  owner_.westPerUm[1] * oy);
    int e = Raw12(owner_.east.Inverse(z) + owner_.eastShift + owner_.eastDrift * dT + owner_.eastPerUm[0] * ox +
                  owner_.eastPerUm[1] * oy);
    // Two 12-bit words share three bytes: 0xABC and 0xDEF go out as AB CD EF.
    out_[0] = uint8_t(hx >> 4);
    out_[1] = uint8_t((hx & 0xF) << 4 | hy >> 8);
    out_[2] = uint8_t(hy);
    out_[3] = uint8_t(w >> 4);
    out_[4] = uint8_t((w & 0xF) << 4 | e >> 8);
    out_[5] = uint8_t(e);
    auto s12 = [](int v) { return int16_t(v & 0x800 ? v - 4096 : v); };
    owner_.lastSensors[0] = s12(hx), owner_.lastSensors[1] = s12(hy);
    owner_.lastSensors[2] = s12(w), owner_.lastSensors[3] = s12(e);
    ++owner_.packets;
    // Focus travel is recorded without the sensing noise that went into the packet.
    owner_.measuredUm[0] = owner_.lens.Position();
    owner_.measuredUm[1] = owner_.ois.PositionUm(0);
    owner_.measuredUm[2] = owner_.ois.PositionUm(1);
  }
  uint8_t b = readPhase_ < 6 ? out_[readPhase_] : 0;
  ++readPhase_;
  return b;
}

// ---- AD5840 and AD5841 ----

AD5840Chip::AD5840Chip(bool is5841, uint16_t version, uint16_t identity)
    : WordRegisterChip(0x0E), ad5841(is5841), stream(*this, 0x0F) {
  // Identity 0 selects the chip's default identity.
  Define(0x00, identity != 0 ? identity : (is5841 ? 0x0002 : 0x0001), Access::kReadOnly);
  Define(0x01, version, Access::kReadOnly);
  for (uint8_t r = 0x02; r <= 0x13; ++r) Define(r, 0);
  Define(0x15, 0, Access::kReadOnly);
  Define(0x1C, 0, Access::kReadOnly);
  lens.liftOff = 0.0;
  lens.strokeUm = 250.0;
  lens.naturalHz = 90.0;
  lens.damping = 0.45;
  lens.Drive(0.5);
  if (is5841) {
    ois.form = OisStage::HallForm::kOld5841;
    ois.cal.hToMicrons[0] = ois.cal.hToMicrons[1] = 10496;
    // Boost off: two-thirds of the coils' reach per code.
    ois.cal.micronsToB[0] = 2886, ois.cal.micronsToB[1] = 2907;
  } else {
    ois.form = OisStage::HallForm::k5840;
    ois.cal.hToMicrons[0] = ois.cal.hToMicrons[1] = 41;
    ois.cal.emCoupling[0] = ois.cal.emCoupling[1] = 241;
    ois.cal.radiansH[0] = 7 * M_PI / 4, ois.cal.radiansH[1] = 5 * M_PI / 4;
  }
  onWrite = [this](uint8_t reg, uint16_t value) {
    if (reg != (ad5841 ? 0x06 : 0x0D)) return;
    int16_t s;
    // Version 1 and below on the AD5840 takes the sign from 0x0F, which must therefore be written
    // before 0x0D: code 0x3FF is -1 with 0x00FF there, otherwise 1023.
    if (!ad5841 && Value(0x01) <= 1)
      s = int16_t(Value(0x0F) == 0x00FF ? int(value & 0x3FF) - 1024 : int(value & 0x3FF));
    else
      s = Sign11(value & 0x7FF);
    drives.push_back(s);
    // Maps -1024..1023 onto 0..1 of full drive, so code 0 sits just past mid-travel.
    lens.Drive((double(s) + 1024.0) / 2047.0);
  };
}

// Returns the drive as decoded at the write, so a later change to the sign register does not alter
// it.
int16_t AD5840Chip::FocusDrive() const { return drives.empty() ? 0 : drives.back(); }

bool AD5840Chip::Stream::WriteByte(uint8_t byte) {
  if (phase_ < 3) in_[phase_] = byte;
  if (++phase_ == 3) owner_.ois.Drive(Sign11(((in_[0] >> 3) & 7) << 8 | in_[1]), Sign11((in_[0] & 7) << 8 | in_[2]));
  return true;
}

uint8_t AD5840Chip::Stream::ReadByte() {
  if (readPhase_ == 0) {
    int hx, hy;
    owner_.ois.Hall(&hx, &hy);
    // At 25 degrees the AD5841 gives 2128, sent as 0x08 0x50.
    double raw = owner_.ad5841 ? 1948.0 + 7.2 * owner_.temperatureC : 1953.76 + 7.1917 * owner_.temperatureC;
    int t = int(std::lround(std::clamp(raw, 0.0, 4095.0)));
    out_[0] = uint8_t(hx >> 4);
    out_[1] = uint8_t((hx & 0xF) << 4 | hy >> 8);
    out_[2] = uint8_t(hy);
    out_[3] = uint8_t(t >> 8);
    out_[4] = uint8_t(t);
    ++owner_.measurements;
    owner_.measuredUm[0] = owner_.ois.PositionUm(0);
    owner_.measuredUm[1] = owner_.ois.PositionUm(1);
  }
  // Reaching the fourth byte means the temperature is being read too, not just the Hall words.
  if (readPhase_ == 3) ++owner_.longMeasurements;
  uint8_t b = readPhase_ < 5 ? out_[readPhase_] : 0;
  ++readPhase_;
  return b;
}

// Drops an incomplete coil write and makes the next read take a fresh sample.
void AD5840Chip::Stream::StopCondition() { phase_ = 0, readPhase_ = 0; }

}  // namespace chips
