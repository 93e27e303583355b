// The time-of-flight frame path measured under callgrind
// (bench/tof-frames.sh). On the display-link board (0xC3A5) the sensor model
// sits on channel 0's sensor bus, its frames on front end 0 of the
// display-link receiver, channel 0's probe list the test driver's; the host
// loads four banks in one sequence, switches the internal frame sync on and
// streams. Spans: "frames", one virtual second of streaming after 300 ms
// (each frame's capture, its raw buffer and record to the host, the frame
// sync); "load", one sequence load while streaming (four frames 0x3301 and
// the sequence 0x3303: the banks written over the bus in the update
// bracket, the frame delay set again). Prints each span's frames, wall time
// and virtual time.
//
// Usage: tof_frames
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TofFrameConfig.h"
#include "bases/sCIspTofRecords.h"
#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"
#include "fwtest/stream.h"
#include "fwtest/tof_sensor.h"
#include "i2c.h"
#include "receivers.h"
#include "tof_sensor.h"
#include "world.h"

#include "callgrind_span.h"

namespace {

constexpr uint32_t kBoard = 0xC3A5;
sImageSensorProbeEntry const kTofProbes[] = {{&fwtest::TofSensorDriver::Probe, nullptr}, {nullptr, nullptr}};

CImageFlowVuno* TofFlowCreate(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                              unsigned long channels) {
  if (sConnectivity* k = CSystemConfigurator::ConnectivitiesGet(0)) k->probeList = kTofProbes;
  return new CImageFlowVuno(name, parent, priority, pools, channels);
}

void Put32(uint8_t* b, uint32_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

// Four banks of 2 ms of pulses and 0.4 ms of integration, one sequence.
bool Load(fwtest::StreamSession& s, uint16_t first) {
  for (uint8_t bank = 0; bank < 4; ++bank) {
    std::vector<uint8_t> const c = TofFrameConfig(50000, 10000, uint8_t(35 * bank), 90, 1);
    s.Send(CISP_CMD_CH_TOF_FRAME_SET, 0, 2072, [&](uint8_t* b) {
      b[12] = bank;
      std::memcpy(b + 18, c.data(), c.size());
      Put32(b, 2068, first + bank);
    });
    if (!s.Steps().back().ok) return false;
  }
  s.Send(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 0, 110, [&](uint8_t* b) {
    sCIspTofFrameSequences set = {};
    set.count = 1;
    set.tbc = 4;
    set.seq[0] = {first, uint16_t(first + 3), 1};
    std::memcpy(b + 12, &set, sizeof set);
  });
  return s.Steps().back().ok;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main() {
  chips::CameraBoard cameras{kBoard};
  chips::TofSensor chip;
  world::Scene scene;
  scene.infraredFaceCount = 1;
  scene.infraredFaces[0] = {0.0, 0.0, 0.5, 1.0, 400, 0.45, false, false};
  scene.flood.backgroundMm = 1500;
  chip.render.scene = scene;
  chip.Connect(&isp::DisplayLink().FrontEnd(0));
  int const bus = chips::CameraBoard::SensorBus(kBoard, 0);
  chips::Bus(bus).Detach(&cameras.Module(0));
  chips::Bus(bus).Attach(&chip);
  CDSControllerVuno::imageFlowCreate = TofFlowCreate;

  fwtest::Board b;
  host::Config config;
  config.platformId = kBoard;
  b.BootFromReset(config);
  if (!b.RunToReady()) {
    std::printf("the firmware did not reach CTRL READY\n");
    return 1;
  }
  fwtest::StreamOptions o;
  o.cameras = 0x1;
  o.configuration = 0;
  o.sensorBlackLevel = 0;
  o.tuning = nullptr;
  o.frameRate = 0;
  o.rawBuffers = 4;
  o.width = 144;
  o.height = 2;
  fwtest::StreamSession s(b, o);
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasRaw ? 1 : 0; };
  bool up = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && Load(s, 100);
  s.Send(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, [](uint8_t* p) {
    Put32(p, 12, 0x5D3);  // the internal frame sync
    Put32(p, 16, 1);
  });
  up = up && s.Steps().back().ok && s.Start();
  if (!up) {
    std::printf("no stream: %s\n", s.FirstFailure().c_str());
    return 1;
  }
  s.Stream(300 * board::kMillisecond);

  uint32_t const before = frames;
  size_t const measuredBefore = chip.tofFrames.size();
  auto wall = std::chrono::steady_clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  s.Stream(board::kSecond);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("frames");
  double const framesWall = Seconds(wall);
  uint32_t const streamed = frames - before;
  std::printf("frames: %u at the host in 1 s virtual (%zu measured) in %.3f s wall\n", streamed,
              chip.tofFrames.size() - measuredBefore, framesWall);

  board::Time const t = board::Now();
  wall = std::chrono::steady_clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  bool const loaded = Load(s, 200);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("load");
  std::printf("load: four frames and a sequence while streaming %s in %.6f s wall, %.3f ms virtual\n",
              loaded ? "answered" : "FAILED", Seconds(wall), double(board::Now() - t) / 1e6);
  s.Stream(100 * board::kMillisecond);
  bool const down = s.Stop() && s.TearDown() && s.PowerOff();
  chip.Halt();
  chips::Bus(bus).Detach(&chip);
  chips::Bus(bus).Attach(&cameras.Module(0));
  return loaded && down && streamed != 0 ? 0 : 1;
}
