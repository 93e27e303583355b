/*
 * Carries one strobe level to a list of flash chips and records its high periods, then turns a
 * chip's recorded current pulses into light. FrameStart, Disarm and Halt change the level through
 * Set, so the record and the followers stay in step, and one scheduled event at a time drops the
 * line again.
 */
#include "strobe_line.h"

#include <algorithm>

#include "flash.h"

namespace chips {

StrobeLine::~StrobeLine() {
  if (fall_ != 0) board::Cancel(fall_);
}

void StrobeLine::Follow(FlashChip* chip) {
  if (chip == nullptr || std::find(chips_.begin(), chips_.end(), chip) != chips_.end()) return;
  chips_.push_back(chip);
  chip->StrobeSignal(high_);
}

void StrobeLine::Unfollow(FlashChip* chip) {
  auto it = std::find(chips_.begin(), chips_.end(), chip);
  if (it == chips_.end()) return;
  chips_.erase(it);
  chip->StrobeSignal(false);
}

void StrobeLine::Set(bool high) {
  if (high == high_) return;
  high_ = high;
  board::Time const now = board::Now();
  if (high)
    pulses.push_back({now, 0});
  else if (!pulses.empty() && pulses.back().end == 0)
    pulses.back().end = now;
  for (FlashChip* c : chips_) c->StrobeSignal(high);
}

void StrobeLine::FrameStart(bool armed, board::Time width) {
  if (!armed) {
    fired_ = false;
    return;
  }
  if (fired_ || width == 0) return;
  fired_ = true;
  Set(true);
  // The line can still be high from an earlier arming. Set then changes nothing and the pulse goes
  // on, so the old fall has to go or it would cut the new width short.
  if (fall_ != 0) board::Cancel(fall_);
  fall_ = board::ScheduleIn(width, [this] {
    fall_ = 0;
    Set(false);
  });
}

void StrobeLine::Disarm() {
  fired_ = false;
  Halt();
}

void StrobeLine::Halt() {
  if (fall_ != 0) board::Cancel(fall_);
  fall_ = 0;
  Set(false);
}

double FlashLux(FlashChip const& chip, double luxPerMilliamp, double start, double seconds) {
  double sum = 0;
  for (FlashPulse const& p : chip.pulses) {
    double const a = double(p.start) * 1e-9, b = p.end != 0 ? double(p.end) * 1e-9 : 1e30;
    double const mA = p.led1mA + p.led2mA;
    // A window without length samples the current at `start`. Otherwise a pulse counts by its
    // overlap: 100 mA for 5 ms of a 10 ms window adds 50 mA.
    if (!(seconds > 0)) {
      if (start >= a && start < b) sum += mA;
      continue;
    }
    double const overlap = std::min(start + seconds, b) - std::max(start, a);
    if (overlap > 0) sum += mA * overlap / seconds;
  }
  return sum * luxPerMilliamp;
}

std::function<double(double, double)> FlashLight(FlashChip const* chip, double luxPerMilliamp) {
  return [chip, luxPerMilliamp](double start, double seconds) {
    return chip != nullptr ? FlashLux(*chip, luxPerMilliamp, start, seconds) : 0.0;
  };
}

}  // namespace chips
