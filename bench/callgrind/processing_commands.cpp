// The processing commands' costs through the host, each span marked for
// callgrind (bench/processing-commands.sh) and timed on the wall clock in
// the same run:
//   "still"     the first still of a start, CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW
//               (0x012a) to the still at the host, with the still flow's
//               set-up; the stream goes on meanwhile;
//   "still2"    a second still, the flow only updated;
//   "streamed"  streamed frames, host frame to host frame;
//   "reprocess" a kept raw frame handed back (CISP_CMD_CH_RAW_FRAME_PROCESS,
//               go at once, raw reprocessing switched on by
//               CISP_CMD_CH_RAW_FRAME_PROCESS_START) to its picture at the host;
//   "command"   one command round trip, the raw filter's strength get
//               (CISP_CMD_CH_RNF_STRENGTH_GET), on a set-up camera not streaming.
// One IMX229 model on the default board before a colour chart, 30 frames a
// second, the models on one worker. Each span prints its wall time, its
// virtual time and the frames the host received in it.
//
//   processing_commands [binned]   (the sensor's 1632 x 924 binned configuration, else 3264 x 2456)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "background.h"
#include "callgrind_span.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;

// A span's wall and virtual time; Stop dumps it under `name`.
struct Span {
  Clock::time_point wall0;
  board::Time virtual0 = 0;
  uint32_t frames0 = 0;
  void Start(uint32_t frames) {
    frames0 = frames;
    virtual0 = board::Now();
    wall0 = Clock::now();
    CALLGRIND_TOGGLE_COLLECT;
  }
  // Prints "NAME: WALL us wall, VIRTUAL us virtual, N streamed frames".
  void Stop(char const* name, uint32_t frames) {
    CALLGRIND_TOGGLE_COLLECT;
    double const wallUs = std::chrono::duration<double, std::micro>(Clock::now() - wall0).count();
    double const virtualUs = double(board::Now() - virtual0) / double(board::kMicrosecond);
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("%s: %.0f us wall, %.1f us virtual, %u streamed frames\n", name, wallUs, virtualUs, frames - frames0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool const binned = argc > 1 && std::strcmp(argv[1], "binned") == 0;
  if (argc > 2 || (argc > 1 && !binned)) {
    std::fprintf(stderr, "usage: processing_commands [binned]\n");
    return 2;
  }
  world::SetWorkers(1);
  host::Config config;
  chips::CameraBoard cameras(config.platformId);
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  fwtest::SensorModels sensors(cameras, config.platformId, 0x1, chart);
  fwtest::Board b;
  b.BootFromReset(config);
  if (!b.RunToReady()) {
    std::printf("bench: the firmware did not reach CTRL READY\n");
    return 1;
  }
  fwtest::StreamOptions opt;
  opt.rawBuffers = 3;  // the host keeps the raw frames
  if (binned) opt.configuration = 2;
  // The sensor's whole frame: the raw frame's size and the still's.
  uint32_t const rawWidth = binned ? 1632 : 3264, rawHeight = binned ? 924 : 2456;
  opt.stillWidth = rawWidth, opt.stillHeight = rawHeight;
  fwtest::StreamSession s(b, opt);
  // Streamed frames, stills, the kept raw frame and the handed-back picture.
  uint32_t streamed = 0, stills = 0;
  std::vector<uint8_t> raw, meta, luma;
  std::optional<std::vector<uint8_t>> back;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.still) {
      stills += f.hasImage;
      return;
    }
    if (!f.hasMetadata) {  // the handed-back frame
      back.emplace(f.luma.get(), f.luma + f.lumaSize);
      return;
    }
    ++streamed;
    if (f.hasRaw && raw.empty() && f.frame >= 12) {
      raw.assign(f.raw, f.raw + f.rawSize);
      meta.assign(f.metadata, f.metadata + f.metadataSize);
      luma.assign(f.luma.get(), f.luma + f.lumaSize);
    }
  };
  if (!(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start())) {
    std::printf("bench: the session stopped at %s\n", s.FirstFailure().c_str());
    return 1;
  }
  uint32_t const width = s.Width(0), height = s.Height(0), stride = rawWidth * 2;
  // A raw frame kept once the loops have settled (frame 12 on); then a
  // history of four frames, every frame reaching it (the history holds
  // the raw buffers of the frames it keeps).
  s.Stream(500 * board::kMillisecond);
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t const depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
  s.Stream(200 * board::kMillisecond);

  Span span;
  bool ok = true;
  // The still, the newest frame of the history, to the host.
  auto still = [&](char const* name) {
    uint32_t const before = stills;
    span.Start(streamed);
    std::vector<uint8_t> const a = s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
      uint16_t const retain = 0, count = 1;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2);
    });
    b.RunUntil([&] { return stills > before; }, board::kSecond);
    span.Stop(name, streamed);
    if (a.size() < 12 || stills != before + 1) {
      std::printf("%s: no still reached the host\n", name);
      ok = false;
    }
    s.Stream(200 * board::kMillisecond);
  };
  still("still");
  still("still2");
  // Three streamed frames, from a frame's arrival.
  uint32_t const first = streamed;
  b.RunUntil([&] { return streamed > first; }, board::kSecond);
  span.Start(streamed);
  b.RunUntil([&] { return streamed >= first + 4; }, board::kSecond);
  span.Stop("streamed", streamed);
  if (!s.Stop() || raw.size() != size_t(stride) * rawHeight) {
    std::printf("bench: the stream did not stop or kept no whole raw frame (%zu bytes)\n", raw.size());
    return 1;
  }

  // The kept raw frame handed back: the picture of its go.
  std::optional<hostdrv::Answer> on = b.Command(CISP_CMD_CH_RAW_FRAME_PROCESS_START, 12, {0u});
  uint32_t const rb = b.host->Memory().Allocate(uint32_t(raw.size()), 1);
  uint32_t const mb = b.host->Memory().Allocate(uint32_t(meta.size()), 1);
  if (!on || on->Status() != 0 || !rb || !mb) {
    std::printf("reprocess: raw reprocessing not switched on\n");
    return 1;
  }
  std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), raw.data(), raw.size());
  std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), meta.data(), meta.size());
  std::vector<uint32_t> w(25, 0);  // words from +8
  w[1] = rb, w[2] = uint32_t(raw.size()), w[3] = stride, w[4] = 0x5241;  // the raw frame and its tag
  w[6] = mb, w[7] = uint32_t(meta.size()), w[8] = 0x4D45;                  // its record and its tag
  w[21] = 1;                                                               // go at once
  span.Start(0);
  std::optional<hostdrv::Answer> go = b.Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
  b.RunUntil([&] { return back.has_value(); }, 500 * board::kMillisecond);
  span.Stop("reprocess", 0);
  bool const same = back && *back == luma;
  std::printf("reprocess: the picture %s, %s the streamed frame's\n", back ? "back" : "not back",
              same ? "byte for byte" : "not");
  ok = ok && go && go->Status() == 0 && same;
  b.Command(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, {0u});

  // One cheap get, after one to warm its path.
  auto get = [&] {
    std::vector<uint32_t> words = {0u, 1u, 0u};  // channel 0, use case 1
    return b.Command(CISP_CMD_CH_RNF_STRENGTH_GET, 20, words);
  };
  bool const warm = get().has_value();
  span.Start(0);
  std::optional<hostdrv::Answer> a = get();
  span.Stop("command", 0);
  std::printf("command: CISP_CMD_CH_RNF_STRENGTH_GET %s\n", warm && a && a->Status() == 0 ? "answered" : "not answered");
  ok = ok && warm && a && a->Status() == 0;

  std::printf("bench: %ux%u preview, %ux%u raw and still, %s\n", width, height, rawWidth, rawHeight,
              ok ? "done" : "failed");
  s.TearDown();
  s.PowerOff();
  return ok ? 0 : 1;
}
