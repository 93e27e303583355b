// The pair's matching core per master frame, with callgrind's collection
// switched on around it only: the follower's matched exposure and frame
// length, its bridging gain and its colour gains (back pair), and the
// infrared frame length (front pair). The sensors are two modules of one
// kind: a 4616-clock line at 348 MHz, a 10 ms minimum frame.
//   match    ratio 2, maximum ratio 2, with a 100 Hz flicker value
//   locked   ratio 3 with the ratio lock (the exposure split into gain)
//   follow   the plain follow (ratio 0)
//   front    the infrared frame length under the colour frame
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "filters/IC/CICDualMatch.h"

namespace {

constexpr double kClock = 348e6;

sDualMatchSensor Sensor() { return {4616 / kClock, 4616, 0.010f, (u64)kClock, 0, 0x1000}; }

// One master frame's matching: what the back pair's update computes for the
// follower from the lead's held result.
u32 Frame(sDualMatchControl const& c, bool follow) {
  sDualMatchSensor const s = Sensor();
  sDualMatchExposure const in = {2528, 3480000, 0x200};
  sDualMatchResult const r = follow ? DualExposureFollow(s, s, in, true, true) : DualExposureMatch(s, s, in, c);
  u16 const now[3] = {0x100, 0x100, 0x100}, next[3] = {r.gain, 0x100, 0x100};
  u16 bridge = 0;
  DualBridgingGain(1740000, now, r.exposure, next, s.gainLimit, &bridge);
  u16 const lead[3] = {0x1800, 0x1000, 0x2000};
  u16 out[4];
  DualAWBGainsMatch(lead, true, out);
  return r.exposure + r.gain + bridge + out[0];
}

template <class F>
void Wall(bool on, F&& f) {
  if (!on) return;
  constexpr int kRuns = 100000;
  volatile u32 sink = 0;
  auto const t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) sink = sink + f();
  double const us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf("wall: %.3f us a frame\n", us / kRuns);
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  bool const wall = argc > 2 && std::string(argv[2]) == "wall";
  sDualMatchControl c = {2.0f, 2.0f, false, true, false, 100 * 32768};
  bool follow = false;
  if (phase == "locked") c = {3.0f, 1.0f, true, true, false, 0};
  else if (phase == "follow") follow = true;
  else if (phase == "front") {
    sDualMatchSensor const s = Sensor();
    DualInfraredFrameLength(s, s, 2528);  // the library calls bound before the count
    CALLGRIND_START_INSTRUMENTATION;
    u32 const lines = DualInfraredFrameLength(s, s, 2528);
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, [&] { return DualInfraredFrameLength(s, s, 2528); });
    std::printf("front: infrared frame of %u lines under a colour frame of 2528\n", lines);
    return 0;
  } else if (phase != "match") {
    std::fprintf(stderr, "phases: match locked follow front\n");
    return 1;
  }
  Frame(c, follow);  // the library calls bound before the count
  CALLGRIND_START_INSTRUMENTATION;
  u32 const v = Frame(c, follow);
  CALLGRIND_STOP_INSTRUMENTATION;
  Wall(wall, [&] { return Frame(c, follow); });
  std::printf("%s: one master frame's matching (checksum %u)\n", phase.c_str(), v);
  return 0;
}
