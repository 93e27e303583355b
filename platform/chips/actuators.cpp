/*
 * Simulates lens actuators together with the driver chips that move them. Bytes written to a chip
 * collect into a word or register, and the write that completes a code turns it into a target for
 * a Lens. A Lens is a damped oscillator brought up to the virtual clock when it is driven,
 * disturbed or read, so it needs no events of its own. A new drive restarts the track of samples
 * behind settling time and mean position. The AD5843 adds two stabilisation axes, whose stream
 * converts drives to positions and positions back to Hall readings.
 */
#include "actuators.h"

#include <algorithm>
#include <cmath>

namespace chips {

namespace {
constexpr board::Time kStep = 10 * board::kMicrosecond;
constexpr board::Time kTrackEvery = 50 * board::kMicrosecond;
constexpr board::Time kTrackSpan = 2 * board::kSecond;
}  // namespace

std::vector<Lens*>& Lens::All() {
  static std::vector<Lens*> all;
  return all;
}

Lens::Lens() {
  All().push_back(this);
  at_ = board::Now();
}

Lens::~Lens() {
  auto& all = All();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void Lens::Integrate(double& x, double& v, double target, double wn, double zeta, double low, double high,
                     double dt) {
  // Semi-implicit Euler: stable for the step against these frequencies.
  double a = wn * wn * (target - x) - 2.0 * zeta * wn * v;
  // Velocity first, then position with the new velocity; swapping the two lines would give
  // explicit Euler, which can gain energy on an oscillator.
  v += a * dt;
  x += v * dt;
  // At a stop the speed into it is lost, while speed away from it is kept so the lens can leave.
  if (x < low) x = low, v = std::max(v, 0.0);
  if (x > high) x = high, v = std::min(v, 0.0);
}

void Lens::Advance(board::Time now) {
  if (now <= at_) return;
  double wn = 2.0 * M_PI * naturalHz;
  double const drive = target_ * strokeUm;
  // The two creep shares come off the immediate one, so all three add up to the full drive: shares
  // of 0.1 and 0.05 leave 0.85 at once and the rest follows with its time constants.
  double const prompt = 1.0 - creepRho[0] - creepRho[1];
  while (at_ < now) {
    board::Time dt = std::min(kStep, now - at_);
    double const s = double(dt) * 1e-9;
    bool crept = true;
    for (int i = 0; i < 2; ++i) {
      double const want = creepRho[i] * drive;
      if (creepTauS[i] > 0.0) creep_[i] += (want - creep_[i]) * std::min(1.0, s / creepTauS[i]);
      else creep_[i] = want;
      crept = crept && std::fabs(creep_[i] - want) < 1e-6;
    }
    double goal = std::clamp(prompt * drive + creep_[0] + creep_[1] + disturbance_, Low(), High());
    // Long idle spans: once the lens is at rest on its goal nothing changes.
    if (crept && std::fabs(v_) < 1e-6 && std::fabs(x_ - goal) < 1e-6) {
      creep_[0] = creepRho[0] * drive, creep_[1] = creepRho[1] * drive;
      x_ = std::clamp(drive + disturbance_, Low(), High()), v_ = 0.0;
      at_ = now;
      break;
    }
    Integrate(x_, v_, goal, wn, damping, Low(), High(), s);
    at_ += dt;
    // Samples stop 2 s after the last drive and lie at least 50 us apart, which bounds the track
    // at about 40,000 entries.
    if (at_ - driveAt_ <= kTrackSpan && (track_.empty() || at_ - track_.back().first >= kTrackEvery))
      track_.emplace_back(at_, x_);
  }
}

void Lens::Drive(double fraction) {
  // Time up to now must run under the old target before it changes.
  Advance(board::Now());
  double f = std::clamp(fraction, 0.0, 1.0);
  // Up to the lift-off fraction the lens stays at 0; above it the rest is stretched to the full
  // stroke: with liftOff 0.2, a fraction of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5.
  target_ = f <= liftOff ? 0.0 : (f - liftOff) / (1.0 - liftOff);
  driveAt_ = board::Now();
  track_.clear();
  track_.emplace_back(driveAt_, x_);
}

void Lens::Disturb(double um) {
  Advance(board::Now());
  // Keeps track_ and driveAt_, so settling time still counts from the last drive.
  disturbance_ = um;
}

double Lens::Position() {
  Advance(board::Now());
  return x_;
}

double Lens::Velocity() {
  Advance(board::Now());
  return v_;
}

double Lens::Sensed() {
  std::normal_distribution<double> n(0.0, noiseUm);
  return Position() + n(noise_);
}

board::Time Lens::SettlingTime(double bandUm) {
  Advance(board::Now());
  double goal = std::clamp(target_ * strokeUm + disturbance_, Low(), High());
  // The last sample outside the band decides, so a lens that swings out again counts as unsettled
  // until then; the result is 0 when no sample lies outside.
  board::Time last = driveAt_;
  for (auto const& [t, x] : track_)
    if (std::fabs(x - goal) > bandUm) last = t;
  return last - driveAt_;
}

double Lens::MeanPosition(board::Time from, board::Time to) {
  Advance(board::Now());
  if (to > at_) to = at_;
  if (track_.empty() || to <= from) return x_;
  // Piecewise constant between the samples: each holds until the next.
  double sum = 0;
  board::Time span = 0;
  for (size_t i = 0; i < track_.size(); ++i) {
    // Time before the first sample counts at that sample's position. With 10 um at 0 us and 20 um
    // at 100 us, the window 50 .. 150 us weighs each for 50 us and gives 15 um.
    board::Time a = i == 0 ? std::min(from, track_[0].first) : track_[i].first;
    board::Time b = i + 1 < track_.size() ? track_[i + 1].first : to;
    a = std::max(a, from);
    b = std::min(b, to);
    if (b <= a) continue;
    sum += track_[i].second * double(b - a);
    span += b - a;
  }
  return span > 0 ? sum / double(span) : x_;
}

// ---- AD5816 ----

AD5816Chip::AD5816Chip(uint8_t revision, uint8_t address) : RegisterChip(address, 1) {
  Define(0x00, 0x24, Access::kReadOnly);
  Define(0x01, revision, Access::kReadOnly);
  for (uint16_t r : {0x02, 0x06, 0x07, 0x08, 0xC0, 0xD1, 0xD2}) Define(r, 0);
  Define(0x03, 0);
  Define(0x04, 0);
  lens.strokeUm = 250.0;
  onWrite = [this](uint16_t reg, uint8_t) {
    // The code latches with its low byte.
    if (reg != 0x04) return;
    dacWrites.push_back(Dac());
    lens.Drive(double(Dac()) / 1023.0);
  };
}

// ---- AD5823 ----

AD5823Chip::AD5823Chip(uint8_t address) : RegisterChip(address, 1) {
  Define(0x01, 0);
  Define(0x02, 0);
  Define(0x03, 0);
  Define(0x04, 0);
  Define(0x05, 0);
  onWrite = [this](uint16_t reg, uint8_t) {
    if (reg != 0x05) return;
    dacWrites.push_back(Word());
    lens.Drive(double(Word() & 0x3FF) / 1023.0);
  };
}

// ---- plain word chips ----

WordActuatorChip::WordActuatorChip(uint8_t address, unsigned fullScale, std::function<int(uint16_t)> decode)
    : Chip(address), fullScale_(fullScale), decode_(std::move(decode)) {}

// Pairs bytes into words, high byte first, and applies a word when its low byte arrives. The
// decoder answers a code, -2 for a word that leaves the lens alone, or another negative value for
// power-down.
bool WordActuatorChip::WriteByte(uint8_t byte) {
  if (phase_ == 0) {
    high_ = byte;
    phase_ = 1;
    return true;
  }
  phase_ = 0;
  uint16_t w = uint16_t(high_ << 8 | byte);
  last_ = w;
  words.push_back(w);
  int code = decode_(w);
  if (code == -2) return true;
  if (code < 0) {
    poweredDown = true;
    lens.Drive(0.0);
  } else {
    poweredDown = false;
    lens.Drive(double(std::min<unsigned>(unsigned(code), fullScale_)) / double(fullScale_));
  }
  return true;
}

uint8_t WordActuatorChip::ReadByte() {
  uint8_t b = readPhase_ == 0 ? uint8_t(last_ >> 8) : readPhase_ == 1 ? uint8_t(last_) : 0;
  ++readPhase_;
  return b;
}

// A stop between the two bytes drops the half word, so the next byte is a high byte again.
void WordActuatorChip::StopCondition() { phase_ = 0, readPhase_ = 0; }

WordActuatorChip* NewAD5820(uint8_t address) {
  // Bit 15 powers down, bits 4 .. 13 are the code: 0x1230 drives 0x123 = 291 of 1023.
  return new WordActuatorChip(address, 1023, [](uint16_t w) { return (w & 0x8000) ? -1 : int((w >> 4) & 0x3FF); });
}

WordActuatorChip* NewDW9712(uint8_t address) {
  return new WordActuatorChip(address, 1023, [](uint16_t w) {
    if (w & 0x8000) return -1;
    if (w & 0x4000) return -2;
    return int((w >> 4) & 0x3FF);
  });
}

WordActuatorChip* NewROHM642xx(uint8_t address) {
  return new WordActuatorChip(address, 1023, [](uint16_t w) {
    unsigned hb = w >> 8;
    if (hb == 0x40) return -1;
    if (hb >= 0xC0 && hb <= 0xCB) return int(w & 0x3FF);
    return -2;
  });
}

// ---- DW9718 ----

DW9718Chip::DW9718Chip(uint8_t address) : RegisterChip(address, 1) {
  for (uint16_t r = 0; r <= 5; ++r) Define(r, 0);
  onWrite = [this](uint16_t reg, uint8_t) {
    if (reg != 0x03) return;
    dacWrites.push_back(Dac());
    lens.Drive(double(Dac()) / 1023.0);
  };
}

// ---- 16-bit register chips ----

uint16_t WordRegisterChip::Value(uint8_t reg) const {
  auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second.value;
}

void WordRegisterChip::Set(uint8_t reg, uint16_t value) {
  auto it = regs_.find(reg);
  if (it != regs_.end()) it->second.value = value;
}

bool WordRegisterChip::WriteByte(uint8_t byte) {
  if (phase_ == 0) {
    pointer_ = byte;
    phase_ = 1;
    readLow_ = false;
    return true;
  }
  if (phase_ == 1) {
    high_ = byte;
    phase_ = 2;
    return true;
  }
  // Back to 1, not 0: further pairs go to the following registers without a new pointer. Bytes 06
  // 01 02 03 04 set register 6 to 0x0102 and register 7 to 0x0304.
  phase_ = 1;
  uint8_t reg = pointer_++;
  uint16_t value = uint16_t(high_ << 8 | byte);
  auto it = regs_.find(reg);
  // The write is reported but not stored, which lets one address read a fixed value and still
  // accept codes, as the SX8750 does.
  if (it != regs_.end() && it->second.access == Access::kReadOnly && onReadOnlyWrite) onReadOnlyWrite(reg, value);
  if (it == regs_.end() || it->second.access == Access::kReadOnly) return true;
  it->second.value = value;
  writes.emplace_back(reg, value);
  if (onWrite) onWrite(reg, value);
  return true;
}

uint8_t WordRegisterChip::ReadByte() {
  auto it = regs_.find(pointer_);
  uint16_t v = it == regs_.end() || it->second.access == Access::kWriteOnly ? 0 : it->second.value;
  if (!readLow_) {
    readLow_ = true;
    return uint8_t(v >> 8);
  }
  readLow_ = false;
  ++pointer_;
  return uint8_t(v);
}

// ---- STAMFI ----

STAMFIChip::STAMFIChip(uint8_t address) : RegisterChip(address, 1) {
  Define(0x00, 0x08, Access::kReadOnly);
  Define(0x01, 0x00, Access::kReadOnly);
  DefineRange(0x02, 0x2C, 0);
  lens.liftOff = 0.0;
  onWrite = [this](uint16_t reg, uint8_t) {
    // A write to 0x0A acts on 0x11 .. 0x13, so those must be set first. With 0x8A in 0x11, 9 in
    // 0x12 and 0 in 0x13 the count is 110 and the period 1000: a charge of 110000 us = 0.11 s,
    // which drives to about 0.127.
    if (reg != 0x0A) return;
    uint8_t c = Value(0x11);
    unsigned count = (c & 0x7F) * 10u + 10u;
    unsigned n = Value(0x12) | (Value(0x13) != 0 ? 0x100u : 0u);
    unsigned period = n * 100u + 100u;
    if (c & 0x80) {
      ++charges;
      lastChargeUs = double(count) * double(period);
      // A charge of (0.00265098 p + 0.024) seconds holds logical position p.
      lens.Drive((lastChargeUs * 1e-6 - 0.024) / (0.00265098 * 255.0));
    } else {
      ++discharges;
      lens.Drive(0.0);
    }
  };
}

// ---- SX8750 ----

SX8750Chip::SX8750Chip(uint8_t address) : WordRegisterChip(address) {
  Define(0x00, 0x0140, Access::kReadOnly);
  for (uint8_t r : {0x01, 0x02, 0x09, 0x0A, 0x0B, 0x0C}) Define(r, 0);
  onReadOnlyWrite = [this](uint8_t reg, uint16_t value) {
    if (reg != 0x00) return;
    codes.push_back(value);
    lens.Drive(double(value & 0x3FF) / 1023.0);
  };
}

// ---- AD5843 ----

AD5843Chip::AD5843Chip(uint8_t address, uint8_t identity, uint16_t revision)
    : WordRegisterChip(address), stream(*this, uint8_t(address + 1)) {
  for (Lens* l : {&oisX, &oisY}) {
    l->liftOff = 0.0;
    // Lens positions start at 0, so the stroke is twice the range and the centre of the axis lies
    // at oisRangeUm; OisPositionUm subtracts it again.
    l->strokeUm = 2 * oisRangeUm;
    l->naturalHz = 120.0;
    l->damping = 0.5;
    l->noiseUm = 0.1;
    l->DriveUm(oisRangeUm);
  }
  Define(0, identity, Access::kReadOnly);
  Define(1, revision, Access::kReadOnly);
  for (uint8_t r : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 22}) Define(r, 0);
  Define(40, 0, Access::kReadOnly);
  lens.liftOff = 0.0;
  lens.strokeUm = 200.0;
  lens.Drive(0.5);
  onWrite = [this](uint8_t reg, uint16_t) {
    if (reg != 6) return;
    drives.push_back(FocusDrive());
    lens.Drive((double(FocusDrive()) + 1024.0) / 2047.0);
  };
}

void SetOisEndStops(Lens& x, Lens& y, double rangeUm, double px, double nx, double py, double ny) {
  x.highStopUm = rangeUm + px, x.lowStopUm = rangeUm + nx;
  y.highStopUm = rangeUm + py, y.lowStopUm = rangeUm + ny;
}

double OisEndStopOf(Lens const& x, Lens const& y, double rangeUm, int half) {
  // `half` 0 and 1 are the high and low side of x, 2 and 3 those of y. A stop past the stroke
  // yields the stroke's end.
  Lens const& l = half < 2 ? x : y;
  double const stop = half % 2 == 0 ? std::min(l.highStopUm, l.strokeUm) : std::max(l.lowStopUm, 0.0);
  return stop - rangeUm;
}

void BreakOisEndStop(Lens& x, Lens& y, int half) {
  Lens& l = half < 2 ? x : y;
  (half % 2 == 0 ? l.highStopUm : l.lowStopUm) = half % 2 == 0 ? HUGE_VAL : -HUGE_VAL;
}

double AD5843Chip::OisPositionUm(int axis) { return (axis == 0 ? oisX : oisY).Position() - oisRangeUm; }

void AD5843Chip::OisDisturb(double x, double y) {
  oisX.Disturb(x);
  oisY.Disturb(y);
}

bool AD5843Chip::Stream::WriteByte(uint8_t byte) {
  // Bytes after the third are ignored until a stop condition; the drive is applied once, when the
  // third arrives.
  if (phase_ < 3) in_[phase_] = byte;
  if (++phase_ == 3) {
    auto sign11 = [](int v) { return int16_t(v & 0x400 ? v - 2048 : v); };
    // Byte 0 holds the top three bits of both 11-bit drives, the first in bits 3 .. 5 and the
    // second in bits 0 .. 2: 0x38 with 0xFF in byte 1 is 0x7FF, which is -1.
    owner_.oisDrive[0] = sign11(((in_[0] >> 3) & 7) << 8 | in_[1]);
    owner_.oisDrive[1] = sign11((in_[0] & 7) << 8 | in_[2]);
    // Drive to position (1/256 micron): D x drive with D from the angles and
    // the microns-to-field figures, as the calibration describes the module.
    OisCalibration const& c = owner_.ois;
    double dxx = std::cos(c.radiansB[0]) / c.micronsToB[0] * 65536,
           dxy = std::sin(c.radiansB[0]) / c.micronsToB[0] * 65536;
    double dyx = std::cos(c.radiansB[1]) / c.micronsToB[1] * 65536,
           dyy = std::sin(c.radiansB[1]) / c.micronsToB[1] * 65536;
    double px = (dxx * owner_.oisDrive[0] + dyx * owner_.oisDrive[1]) / 256.0;
    double py = (dxy * owner_.oisDrive[0] + dyy * owner_.oisDrive[1]) / 256.0;
    owner_.oisX.DriveUm(px + owner_.oisRangeUm);
    owner_.oisY.DriveUm(py + owner_.oisRangeUm);
  }
  return true;
}

void OisHallFieldOf(OisCalibration const& c, double px, double py, double* fx, double* fy) {
  double hxx = std::cos(c.radiansH[0]) * c.hToMicrons[0] / 256, hxy = std::sin(c.radiansH[0]) * c.hToMicrons[0] / 256;
  double hyx = std::cos(c.radiansH[1]) * c.hToMicrons[1] / 256, hyy = std::sin(c.radiansH[1]) * c.hToMicrons[1] / 256;
  // Solves the 2 x 2 map from field to position by Cramer's rule; a singular calibration gives 0
  // instead of a division by zero.
  double det = hxx * hyy - hyx * hxy;
  *fx = det != 0 ? (hyy * px - hyx * py) / det : 0, *fy = det != 0 ? (hxx * py - hxy * px) / det : 0;
}

uint8_t AD5843Chip::Stream::ReadByte() {
  // All nine bytes are computed at the first read, so one transaction returns values of one
  // instant; a stop condition lets the next read measure again.
  if (readPhase_ == 0) {
    // Position to Hall: the inverse of the calibration's Hall-to-position map.
    OisCalibration const& c = owner_.ois;
    double fx, fy;
    OisHallFieldOf(c, (owner_.oisX.Sensed() - owner_.oisRangeUm) * 256, (owner_.oisY.Sensed() - owner_.oisRangeUm) * 256,
                   &fx, &fy);
    auto hall = [&](int a, double f) {
      double v = f + c.emCoupling[a] / 65536.0 * owner_.oisDrive[a] + c.neutralHall[a] / 256.0;
      return int(std::lround(std::clamp(v, -2048.0, 2047.0))) & 0xFFF;
    };
    int hx = hall(0, fx), hy = hall(1, fy);

    // Position sensors: the focus travel, 8 counts a micrometre either side.
    int aps =
        int(std::lround(std::clamp((owner_.lens.Sensed() - owner_.lens.strokeUm / 2) * 8, -2048.0, 2047.0))) & 0xFFF;
    int t = int(std::lround(1579 + 5.713 * owner_.temperatureC)) & 0xFFF;
    // In thermal shutdown the sensors are off: their words read 0.
    if (owner_.Value(40) & 0x40) hx = hy = aps = 0;
    out_[0] = uint8_t(hx >> 4);
    // Two 12-bit values fill three bytes: 0x123 and 0x456 go out as 12 34 56.
    out_[1] = uint8_t((hx & 0xF) << 4 | hy >> 8);
    out_[2] = uint8_t(hy);
    out_[3] = uint8_t(aps >> 4);
    // The second focus word is the negated first: 0x010 is followed by 0xFF0, and 0 by 0.
    out_[4] = uint8_t((aps & 0xF) << 4 | ((-aps) & 0xFFF) >> 8);
    out_[5] = uint8_t(-aps);
    out_[6] = 0;
    out_[7] = uint8_t(t >> 8);
    out_[8] = uint8_t(t);
    ++owner_.measurements;
    owner_.measuredAt = board::Now();
    owner_.measuredUm[0] = owner_.OisPositionUm(0);
    owner_.measuredUm[1] = owner_.OisPositionUm(1);
  }
  uint8_t b = readPhase_ < 9 ? out_[readPhase_] : 0;
  ++readPhase_;
  return b;
}

void AD5843Chip::Stream::StopCondition() { phase_ = 0, readPhase_ = 0; }

int16_t AD5843Chip::FocusDrive() const {
  // Sign-extends 11 bits: 0x3FF is 1023 and 0x400 is -1024.
  uint16_t v = Value(6) & 0x7FF;
  return int16_t(v & 0x400 ? int(v) - 2048 : int(v));
}

}  // namespace chips
