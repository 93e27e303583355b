/*
 * Models a depth sensor that plays banks of settings in a cycle and measures the scene's distance
 * at 144 spots. Register writes arrive in Written, which edits the pending banks, the cycle and
 * the status bits; closing an update copies the pending banks to the playing ones. For a frame,
 * LatchFrame picks the next bank, computes spots and timing and leaves the result in `latched_`,
 * which FrameBegun then stamps with its start and records. The status register is shared state:
 * Written sets its bits, and LatchFrame reads them to decide whether to measure.
 */
#include "tof_sensor.h"

#include <algorithm>
#include <cmath>

#include "rig.h"

namespace chips {

namespace {
constexpr unsigned kSpx = 6, kSpy = 150, kTE = 1596, kTP = 1600, kGlobal = 1640, kES1Count = 1634;
constexpr unsigned kES1Laser = 1683, kTwoBytes = 438, kId = 4;
constexpr double kLightMmPerSecond = 299792458.0 * 1000.0;
// The spots' range on the frame: x 0-139, y 0-180.
constexpr double kSpotColumns = 140, kSpotRows = 181;

uint32_t Be32(uint8_t const* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

TofSensor::TofSensor(uint8_t revision) : StreamingSensor(kAddress), revision_(revision) {
  Define(kRegId, uint8_t(kChipId >> 8), Access::kReadOnly);
  Define(kRegId + 1, uint8_t(kChipId), Access::kReadOnly);
  Define(kRegRevision, revision, Access::kReadOnly);
  for (uint16_t r : {kRegStream, kRegHold, kRegUpdate, kRegBankSelect, kRegSyncMode, kRegDnl, kRegOffsetApply})
    Define(r, 0);
  Define(kRegSyncControl, 0, Access::kWriteOnly);
  DefineRange(kRegPll, 2, 0);
  // 800 is 0x0320, so the bytes are 3 and 0x20; at this value TickSeconds gives exactly the fixed
  // tick.
  Set(kRegPll, 800 >> 8);
  Set(kRegPll + 1, 800 & 0xFF);
  Define(kRegPllStatus, 1, Access::kReadOnly);
  DefineRange(kRegFrameDelay, 4, 0);
  // 4 is not a bank number (those are 0 to 3) and so marks an empty place.
  DefineRange(kRegCycle, 4, 4);
  Define(kRegCycleLength, 0);
  DefineRange(kRegShift, 6, 0);
  DefineRange(kRegFrameCount, 2, 0, Access::kReadOnly);
  Define(kRegStatus, kStatusLocked | kStatusNoBank, Access::kReadOnly);
  Define(kRegChanged, 0, Access::kReadOnly);
  DefineRange(kWindow, kBankBytes, 0);
  // Window bytes land in the shown bank's pending copy, and only while an
  // update is open.
  onHold = [this](uint16_t reg, uint8_t) {
    if (reg < kWindow || reg >= kWindow + kBankBytes) return false;
    if ((Value(kRegStatus) & kStatusUpdate) != 0) return false;
    ++refusedWindowWrites;
    return true;
  };
  onWrite = [this](uint16_t reg, uint8_t value) { Written(reg, value); };
}

void TofSensor::PowerLoss() {
  Halt();
  StreamingSensor::PowerLoss();
  // The banks, the latched cycle and the place are kept outside the registers and are cleared
  // here. The new generation turns a relock scheduled before the loss into a no-op, even if power
  // is back when it comes due.
  for (auto& b : banks_) b.fill(0);
  for (auto& b : pending_) b.fill(0);
  cycle_ = {{4, 4, 4, 4}};
  cycleLength_ = 0;
  place_ = 0;
  shown_ = 0;
  fsyncStarted_ = false;
  ++pllGeneration_;
}

uint32_t TofSensor::FrameDelayNs() const {
  uint8_t b[4];
  for (unsigned i = 0; i < 4; ++i) b[i] = Value(uint16_t(kRegFrameDelay + i));
  return Be32(b);
}

void TofSensor::LoseLock() {
  ++pllGeneration_;  // a relock on its way does not come
  StatusSet(kStatusLocked, false);
  Set(kRegPllStatus, 0);
}

void TofSensor::StatusSet(uint8_t bit, bool on) {
  uint8_t const s = Value(kRegStatus);
  Set(kRegStatus, on ? uint8_t(s | bit) : uint8_t(s & ~bit));
}

void TofSensor::Written(uint16_t reg, uint8_t value) {
  if (reg >= kWindow && reg < kWindow + kBankBytes) {
    // Only the pending copy changes, so a frame that starts while an update is open still plays
    // the old content.
    pending_[shown_][reg - kWindow] = value;
    UpdateChanged();
    return;
  }
  switch (reg) {
    case kRegStream:
      // Testing `streaming_` keeps a repeated write of 1 from sending a running cycle back to its
      // first place.
      if ((value & 1) != 0 && !streaming_) {
        Start();
      } else if ((value & 1) == 0 && streaming_) {
        StopAfterFrame();
      }
      break;
    case kRegHold: StatusSet(kStatusHeld, (value & 1) != 0); break;
    case kRegUpdate:
      if ((value & 1) != 0) {
        StatusSet(kStatusUpdate, true);
      } else if ((Value(kRegStatus) & kStatusUpdate) != 0) {
        StatusSet(kStatusUpdate, false);
        Commit();
      }
      break;
    case kRegBankSelect:
      shown_ = value & 3;
      ShowBank();
      break;
    case kRegPll + 1: {
      // The PLL relocks after each write of its value's low byte.
      StatusSet(kStatusLocked, false);
      Set(kRegPllStatus, 0);
      // Each low-byte write makes earlier relocks stale. With writes at 0 and 60 us, the event at
      // 100 us finds an older generation and does nothing, and the lock comes at 160 us. The high
      // byte starts no relock, so it is written first.
      uint64_t const gen = ++pllGeneration_;
      if (!pllNeverLocks)
        board::ScheduleIn(kPllLock, [this, gen] {
          if (gen != pllGeneration_ || !Powered()) return;
          StatusSet(kStatusLocked, true);
          Set(kRegPllStatus, 1);
        });
      break;
    }
    case kRegSyncControl:
      if ((value & 1) != 0) fsyncStarted_ = true;
      if ((value & 2) != 0) place_ = 0;
      break;
    case kRegCycleLength: {
      // The four places take effect only here, so they must be written before the length. If none
      // of the places in use holds a bank, which includes a length of 0, the no-bank bit is set.
      // LatchFrame relies on that bit: its search for a filled place would otherwise not end, and
      // a length of 0 would make it divide by zero.
      for (unsigned i = 0; i < 4; ++i) cycle_[i] = Value(uint16_t(kRegCycle + i));
      cycleLength_ = value;
      place_ = 0;
      bool any = false;
      for (unsigned i = 0; i < std::min<unsigned>(cycleLength_, 4); ++i) any = any || cycle_[i] < kBanks;
      StatusSet(kStatusNoBank, !any);
      break;
    }
    case kRegOffsetApply:
      if ((value & 1) != 0) ApplyOffset();
      Set(kRegOffsetApply, 0);
      break;
    default: break;
  }
}

void TofSensor::ShowBank() {
  for (unsigned i = 0; i < kBankBytes; ++i) Set(uint16_t(kWindow + i), pending_[shown_][i]);
}

void TofSensor::UpdateChanged() {
  uint8_t m = 0;
  // The mask is recomputed from the full contents, so writing a byte back to its playing value
  // clears the bank's bit again.
  for (unsigned b = 0; b < kBanks; ++b)
    if (pending_[b] != banks_[b]) m |= uint8_t(1u << b);
  Set(kRegChanged, m);
}

void TofSensor::Commit() {
  // All four banks go over together, not just the shown one. A frame already latched keeps its
  // values; the next LatchFrame reads the new ones.
  banks_ = pending_;
  ++commits;
  UpdateChanged();
}

void TofSensor::ApplyOffset() {
  // The offset edits the pending copy like a window write, so it too needs an open update, is
  // counted when refused, and plays only after the commit.
  if ((Value(kRegStatus) & kStatusUpdate) == 0) {
    ++refusedWindowWrites;
    return;
  }
  auto& b = pending_[shown_];
  uint16_t const mask = uint16_t(Value(kRegOffsetMask) << 8 | Value(kRegOffsetMask + 1));
  int8_t const dx = int8_t(Value(kRegShift)), dy = int8_t(Value(kRegShift + 1));
  if ((mask & 1) != 0)
    for (unsigned i = 0; i < kSpots; ++i) {
      // The sum is cut to 8 bits and wraps: x 250 moved by 10 becomes 4, and a shift byte of 0xFF
      // moves 5 to 4.
      b[kSpx + i] = uint8_t(b[kSpx + i] + dx);
      b[kSpy + i] = uint8_t(b[kSpy + i] + dy);
    }
  uint8_t const t0 = Value(kRegOffsetBytes), t1 = Value(kRegOffsetBytes + 1);
  if ((mask & 2) != 0 && t0 != 0xFF && t1 != 0xFF) {
    b[kTwoBytes] = t0;
    b[kTwoBytes + 1] = t1;
  }
  ShowBank();
  UpdateChanged();
}

TofSensor::Modulation TofSensor::ModulationOf(std::array<uint8_t, kBankBytes> const& b) const {
  Modulation m;
  if (revision_ == 0) {
    // `n` is the index of the last entry, not the number of entries, so the limit of 15 fits the
    // 16-element arrays. This layout leaves `repetitions` at 0, which makes DurationSeconds use
    // the mean period.
    m.n = std::min<unsigned>(b[kES1Count], 15);
    for (unsigned i = 0; i <= m.n; ++i) {
      uint8_t const* e = &b[kES1Count + 1 + 3 * i];
      m.period[i] = e[0];
      m.count[i] = uint16_t(e[1] << 8 | e[2]);
    }
    m.laser = uint16_t(b[kES1Laser] | b[kES1Laser + 1] << 8);
    return m;
  }
  uint8_t const* g = &b[kGlobal];
  m.n = std::min<unsigned>(g[0], 15);
  for (unsigned i = 0; i <= m.n; ++i) {
    // The first byte of an entry is skipped: entry 1 has its period at g[6] and its count at g[7]
    // and g[8], high byte first, unlike the laser word below.
    m.period[i] = g[2 + 4 * i];
    m.count[i] = uint16_t(g[3 + 4 * i] << 8 | g[4 + 4 * i]);
  }
  m.repetitions = g[137];
  m.laser = uint16_t(g[130] | g[131] << 8);
  return m;
}

// A pulse train (R = 0) takes its pulses at the mean period; R > 0 takes
// the count at each of the first R periods.
double TofSensor::DurationSeconds(uint32_t pulses, Modulation const& m, double tick) const {
  if (m.repetitions > 0) {
    double s = 0;
    // For 1,000 pulses and periods 10 and 20, two repetitions give 10,000 + 20,000 = 30,000 ticks,
    // while the mean below gives 15,000, or 12.5 us at the fixed tick. Repetitions beyond the
    // entries present add nothing.
    for (unsigned i = 0; i < std::min<unsigned>(m.repetitions, m.n + 1); ++i) s += tick * m.period[i] * pulses;
    return s;
  }
  double sum = 0;
  for (unsigned i = 0; i <= m.n; ++i) sum += m.period[i];
  return tick * pulses * sum / (m.n + 1);
}

double TofSensor::SceneDistanceMm(world::Scene const& scene, double u, double v) {
  if (scene.kind == world::SceneKind::kDepthLayout && scene.view.width != 0 && scene.view.height != 0) {
    double d = 0;
    // The half pixel turns a position on the frame into pixel-centre coordinates. A layout without
    // a positive depth at this point falls through to the infrared scene.
    world::LayoutLevel(scene.view, scene.layout, u * scene.view.width - 0.5, v * scene.view.height - 0.5, &d);
    if (d > 0) return d;
  }
  return world::InfraredSeen(scene, u, v).distanceMm;
}

void TofSensor::Start() {
  streaming_ = true;
  place_ = 0;
  StartFrames(10e-6);
}

// In sync mode 4 a new start of streaming therefore needs the frame sync started again.
void TofSensor::Stopped() { fsyncStarted_ = false; }

StreamingSensor::FrameTiming TofSensor::LatchFrame(SensorFrame& f) {
  TofFrame t;
  t.sequence = f.sequence;
  t.pll = Pll();
  t.dnl = Dnl();
  uint8_t const status = Value(kRegStatus);
  bool const running = !stall && (Value(kRegSyncMode) != 4 || fsyncStarted_) && (status & kStatusHeld) == 0 &&
                       (status & kStatusLocked) != 0 && (status & kStatusNoBank) == 0;
  // Waiting (held, unlocked, no cycle, no frame sync): a millisecond passes
  // and nothing is measured.
  double seconds = 1e-3, active = seconds;
  // Both flags are cleared first, so that a waiting frame is neither sent nor recorded.
  sendLatched_ = false;
  measured_ = running;
  if (running) {
    // With places {0, 4, 2} and length 3, the first frame plays bank 0. The second skips the empty
    // place, plays bank 2, counts as the last and takes the frame delay, and `place_` returns to
    // 0.
    unsigned const places = std::min<unsigned>(cycleLength_, 4);
    unsigned p = place_ % places;
    while (cycle_[p] >= kBanks) p = (p + 1) % places;  // an empty place is skipped
    place_ = p + 1;
    bool const last = place_ >= places || cycleLength_ == 0;
    if (place_ >= places) place_ = 0;
    auto const& b = banks_[cycle_[p]];
    Modulation const m = ModulationOf(b);
    double const tick = TickSeconds(t.pll);
    t.bank = cycle_[p];
    t.id = uint16_t(b[kId] << 8 | b[kId + 1]);
    t.te = Be32(&b[kTE]);
    t.tp = Be32(&b[kTP]);
    double const integration = DurationSeconds(t.tp, m, tick);
    // A frame lasts its TE pulses, its rows read out (a line each) at the
    // start of the blanking after its integration; the cycle's last frame
    // ends its integration and then waits the frame delay, which stands in
    // for its blanking.
    seconds = last ? integration + FrameDelayNs() * 1e-9 : DurationSeconds(t.te, m, tick);
    active = std::min(seconds, integration + kRows * kLineSeconds);
    for (unsigned i = 0; i < kSpots; ++i) {
      Spot& s = t.spots[i];
      s.x = b[kSpx + i];
      s.y = b[kSpy + i];
      double const d = SceneDistanceMm(render.scene, (s.x + 0.5) / kSpotColumns, (s.y + 0.5) / kSpotRows);
      s.distanceMm = d;
      for (unsigned k = 0; k < 2; ++k) {
        // A bank with a single modulation entry uses it for both phases.
        uint8_t const period = m.period[std::min(k, m.n)];
        double const f0 = period != 0 ? 1.0 / (period * tick) : 0;
        double const turns = 2.0 * d / kLightMmPerSecond * f0;
        // Only the fraction of a turn survives. At the fixed tick, period 12 is 100 MHz, so 1,000
        // mm gives 0.667 turns and a phase of 2733. The mask brings a fraction that rounds up to
        // 4096 back to 0.
        s.phase[k] = uint16_t(std::lround((turns - std::floor(turns)) * 4096.0)) & 0xFFF;
      }
      // The 1 mm floor avoids a division by zero; the result saturates at 4095, the largest 12-bit
      // sample.
      double const metres = std::max(d, 1.0) * 1e-3;
      s.amplitude = uint16_t(std::lround(std::min(4095.0, m.laser * integration * 1e4 / (metres * metres))));
    }
    // What leaves on the link: a row of each phase and one of amplitudes.
    auto px = std::make_shared<std::vector<uint16_t>>(size_t(kSpots) * kRows);
    for (unsigned i = 0; i < kSpots; ++i) {
      (*px)[i] = t.spots[i].phase[0];
      (*px)[kSpots + i] = t.spots[i].phase[1];
      (*px)[2 * kSpots + i] = t.spots[i].amplitude;
    }
    f.samples = std::move(px);
    sendLatched_ = !t.dnl;
    t.sent = sendLatched_;
    // The counter wraps from 65535 to 0. It counts DNL frames too, but not waiting ones.
    uint16_t const count = uint16_t((Value(kRegFrameCount) << 8 | Value(kRegFrameCount + 1)) + 1);
    Set(kRegFrameCount, uint8_t(count >> 8));
    Set(kRegFrameCount + 1, uint8_t(count));
  }
  t.seconds = seconds;
  latched_ = t;
  f.width = kSpots;
  f.height = kRows;
  f.monochrome = true;
  f.globalShutter = true;
  f.bitDepth = 12;
  f.lineTimeSeconds = kLineSeconds;
  f.exposureLines = uint32_t(t.tp != 0 ? 1 : 0);
  f.seed = 0x590ull << 32 | f.sequence;
  // Times are rounded up to whole lines, at least one: 25 us becomes 3 lines. The active part
  // never exceeds the frame.
  double const lines = std::max(1.0, std::ceil(seconds / kLineSeconds));
  return {lines, kLineSeconds, std::min(lines, std::max(1.0, std::ceil(active / kLineSeconds)))};
}

void TofSensor::FrameBegun(SensorFrame const& f) {
  if (!measured_) return;
  // The start is not yet part of the record when LatchFrame fills it, so it is added here before
  // the copy is stored.
  latched_.start = f.start;
  tofFrames.push_back(latched_);
}

}  // namespace chips
