/*
 * Keeps the sensor list and each sensor's syncLine_ pointing at each other, and passes a master's
 * pulse to the other sensors.
 */
#include "frame_sync_line.h"

#include <algorithm>

#include "streaming_sensor.h"

namespace chips {

FrameSyncLine::~FrameSyncLine() {
  for (StreamingSensor* s : sensors_) s->syncLine_ = nullptr;
}

void FrameSyncLine::Attach(StreamingSensor* sensor) {
  if (std::find(sensors_.begin(), sensors_.end(), sensor) != sensors_.end()) return;
  // A sensor sits on one line at a time, so it leaves the old one first.
  if (sensor->syncLine_ != nullptr) sensor->syncLine_->Detach(sensor);
  sensors_.push_back(sensor);
  sensor->syncLine_ = this;
}

void FrameSyncLine::Detach(StreamingSensor* sensor) {
  auto it = std::find(sensors_.begin(), sensors_.end(), sensor);
  if (it == sensors_.end()) return;
  sensors_.erase(it);
  sensor->syncLine_ = nullptr;
}

board::Time FrameSyncLine::Delay() {
  // xorshift64: repeatable from run to run.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 7;
  random_ ^= random_ << 17;
  // The + 1 makes the upper bound reachable: remainders modulo 2001 give delays of 500 to 2500
  // with the default values.
  return latency + (jitter != 0 ? board::Time(random_ % (uint64_t(jitter) + 1)) : 0);
}

void FrameSyncLine::Drive(StreamingSensor const* master) {
  if (cut_) return;
  board::Time const now = board::Now();
  pulses.push_back(now);
  for (StreamingSensor* s : sensors_)
    if (s != master) s->SyncPulse(now + Delay());
}

}  // namespace chips
