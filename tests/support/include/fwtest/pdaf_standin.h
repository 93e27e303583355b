// A recording stand-in for the phase-detection filter on a streaming board:
// a firmware task bound to the flow's "ICPDAFToCAF" pipe of one channel that
// posts one `CPDAFResult` per streamed frame, as the test scripts it. The
// test tells it of each frame the host received (Frame); the task wakes on
// the kernel tick, posts the record in force for every frame not yet
// answered, and keeps what it posted.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/PDAF/PDAFResult.h"

namespace pdafstandin {

// What the next records say.
struct Script {
  uint32_t status = 0;
  float confidence = 0;
  float lensTarget = 0;
  int16_t position = 0;  // the lens position the result claims to be measured at
  int16_t nearStep = 0, maxStep = 0;
  float blendWeight = 0;  // the same at every distance
  uint8_t edge = 0;       // set: the result ends a phase-detection move
  uint32_t windowId = 0;  // the statistics window the result measured
  uint8_t requestContrastSearch = 0;  // set: phase detection asks for a contrast search
  uint8_t defocus = 0;                // set: phase detection sees a defocus
  uint32_t sceneClass = 0;            // the scene class the records carry
};

struct Posted {
  uint32_t frame;  // the host's frame number it answers
  Script script;
};

class PhaseDetectionStandIn {
 public:
  explicit PhaseDetectionStandIn(unsigned long channel) : channel(channel) {}
  // Spawns the task; false when the channel's pipe is not there (the flow
  // is not set up).
  bool Start();
  // Asks the task to end; Ended() turns true once it has, with every buffer
  // it posted back in its pool and the pool deleted.
  void Stop() { stopping = true; }
  bool Ended() const { return ended; }
  void Frame(uint32_t hostFrame) { frames.push_back(hostFrame); }

  Script script;
  std::vector<Posted> posted;
  uint32_t dropped = 0;  // records the pipe had no room for, or no buffer free

 private:
  void Run();
  unsigned long const channel;
  std::vector<uint32_t> frames;  // frames told, in order
  size_t answered = 0;
  bool stopping = false, ended = false;
};

}  // namespace pdafstandin
