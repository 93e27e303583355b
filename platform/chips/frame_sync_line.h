// The frame-sync wire between the image sensors of a camera pair.
//
// A sensor whose registers make it the sync master drives the line at each
// of its frame starts; a sensor whose registers make it a sync slave starts
// each frame on a pulse, and only once its own programmed frame time (frame
// length x line length at its clock) has passed since its last frame start:
// a pulse that comes earlier is missed (a slave programmed for a longer frame
// than its master's misses pulses). A slave that has waited a further frame
// time of its own without a pulse starts a frame by itself (it free-runs
// while the line is cut). A sensor in neither role ignores the line and
// free-runs on its own clock.
//
// From a pulse to the slave's frame start there is the slave's latency plus a
// jitter drawn evenly from [0, jitter] (the slave samples the line on its own
// clock). Frame starts therefore lock within latency + jitter of the master's,
// whatever the two clocks' error.
#pragma once

#include <cstdint>
#include <vector>

#include <board/sim.h>

namespace chips {

class StreamingSensor;

class FrameSyncLine {
 public:
  FrameSyncLine() = default;
  FrameSyncLine(FrameSyncLine const&) = delete;
  FrameSyncLine& operator=(FrameSyncLine const&) = delete;
  ~FrameSyncLine();

  // From a pulse to a slave's frame start: latency + a jitter in [0, jitter].
  board::Time latency = 500;
  board::Time jitter = 2000;

  // The sensors wired to the line (each sensor's role is its registers').
  void Attach(StreamingSensor* sensor);
  void Detach(StreamingSensor* sensor);

  // A cut line carries no pulse; restoring it carries the next one.
  void Cut(bool cut) { cut_ = cut; }
  bool IsCut() const { return cut_; }

  // Every pulse the line carried (not those driven while it was cut).
  std::vector<board::Time> pulses;

  // A master's frame start.
  void Drive(StreamingSensor const* master);

 private:
  board::Time Delay();
  std::vector<StreamingSensor*> sensors_;
  bool cut_ = false;
  uint64_t random_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace chips
