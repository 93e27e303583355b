// The front infrared camera's projector measured under callgrind
// (bench/projector-frames.sh). The projector chip and its module monitor sit
// on the camera's strobe bus, the chip on its auxiliary supply, lit by the
// sensor's strobe output; the host loads mode 0 (the pattern emitter at
// 800 mA for 3 ms) and a sequence of it, powers the projector on and
// streams with the exposure loop stopped. Span "frames": one virtual second
// of streaming after 500 ms, each frame's projector control (and in it the
// safety check). Prints the frames, the chip's pulses in the span, its wall
// and virtual time, and the virtual time from the firmware's arming write
// (0x2E = 0x69) to its first read of the ready state (0x07 = 0x38) and to
// the first pulse.
//
// Usage: projector_frames
#include <chrono>
#include <cstdio>
#include <optional>

#include "DepthHostFiles.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "i2c.h"
#include "quasso.h"
#include "vd56.h"
#include "world.h"

#include "callgrind_span.h"

namespace {

constexpr int kChannel = 3;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main() {
  chips::CameraBoard cameras{host::Config{}.platformId};
  chips::QuassoChip chip;
  chips::HollinChip monitor;
  chip.heatPerJoule = 0.0;  // no thermal hold in this run
  chips::Bus(3).Attach(&chip);
  cameras.FeedProjector(&chip);
  chips::Bus(3).Attach(&monitor);
  // The arming write and the first ready state read back, in virtual time.
  board::Time armAt = 0, readyAt = 0;
  auto const chipWrite = chip.onWrite;
  chip.onWrite = [&](uint16_t reg, uint8_t value) {
    if (reg == 0x2E && value == 0x69 && armAt == 0) armAt = board::Now();
    chipWrite(reg, value);
  };
  chip.onRead = [&](uint16_t reg) {
    if (reg == 0x07 && armAt != 0 && readyAt == 0 && chip.Armed()) readyAt = board::Now();
  };
  world::Scene scene;
  scene.dots.planeMm = 500, scene.dots.baselineMm = 25, scene.dots.focalPx = 1100, scene.dots.widthPx = 1104;
  scene.dots.count = 2000, scene.dots.luxAt1m = 8;
  std::optional<fwtest::SensorModels> sensors;
  sensors.emplace(cameras, host::Config{}.platformId, 1u << kChannel, scene);
  if (sensors->Infrared() == nullptr) {
    std::printf("no infrared sensor model\n");
    return 1;
  }
  sensors->Infrared()->strobeOut = [&](bool high) { chip.StrobeSignal(high); };
  sensors->Infrared()->render.dotsLit = chips::ProjectorDotsLit(&chip, 0x7);

  int rc = 0;
  {
    fwtest::Board b;
    b.BootFromReset(host::Config{});
    if (!b.RunToReady()) {
      std::printf("the firmware did not reach CTRL READY\n");
      return 1;
    }
    fwtest::StreamOptions o;
    o.cameras = 1u << kChannel;
    o.perCamera[kChannel].configuration = 0;
    fwtest::StreamSession s(b, o);
    uint32_t frames = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const&) { ++frames; };
    bool up = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend();
    depthhost::ProjectorOn(s, kChannel);
    up = up && s.FirstFailure().empty() && s.Start();
    s.Send(0x0201, kChannel, 12);  // the exposure loop stopped: the mode's exposure
    if (!up || !s.FirstFailure().empty()) {
      std::printf("no stream: %s\n", s.FirstFailure().c_str());
      return 1;
    }
    s.Stream(board::kSecond / 2);
    uint32_t const before = frames;
    size_t const pulsesBefore = chip.pulses.size();
    auto const wall = std::chrono::steady_clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    s.Stream(board::kSecond);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("frames");
    std::printf("frames: %u at the host in 1 s virtual, %zu pulses, in %.3f s wall\n", frames - before,
                chip.pulses.size() - pulsesBefore, Seconds(wall));
    if (armAt != 0 && readyAt != 0)
      std::printf("arming: ready read %.3f ms after the arming write (chip's arming time %.3f ms)\n",
                  double(readyAt - armAt) / 1e6, double(chip.armTime) / 1e6);
    else
      std::printf("arming: not seen (write %d, ready %d)\n", armAt != 0, readyAt != 0);
    if (armAt != 0 && !chip.pulses.empty())
      std::printf("first pulse %.3f ms after the arming write\n", double(chip.pulses.front().start - armAt) / 1e6);
    bool const down = s.Stop() && s.TearDown() && s.PowerOff();
    if (!down) {
      std::printf("no clean stop: %s\n", s.FirstFailure().c_str());
      rc = 1;
    }
    b.Shutdown();
  }
  sensors.reset();
  chips::Bus(3).Detach(&chip);
  cameras.UnfeedProjector(&chip);
  chips::Bus(3).Detach(&monitor);
  return rc;
}
