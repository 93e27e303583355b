// Streaming speed through the host: the cameras (IMX229 models on the
// default board) stream at 30 frames per second through the whole firmware,
// driven by the host driver's session (power, set-up, outputs, lent buffers,
// start); then a span of virtual time is measured: its wall time, the frames
// the host received, and under callgrind (bench/stream-frames.sh) the
// instructions of that span, dumped as "frames". With "keep" every received
// frame is converted to RGB and encoded as PNG by the host, as the simulator
// does with --keep-every 1 (in memory: the disk is not measured). With
// "faces" the cameras look at the faces scene (three still faces) with the
// host's face detection on every streaming channel (enabled, started, the
// whole window; the face-result pool lent), and the face results the host
// received in the span and the faces they carried are printed, with the
// face-detection engine model's runs of PRE, TME and NORM in the span and
// the wall time it spent computing each (its stage timers).
//
//   stream_frames [CAMERAS [SECONDS [keep] [binned] [threads=N]]]   (1 camera, 10 virtual seconds by
//   default; "binned": the sensor's 1632 x 924 binned configuration, else the full 3264 x 2456 one;
//   N workers for the models (world::SetWorkers), the processor's count by default; mask=M
//   streams the cameras of channel mask M instead of the first CAMERAS; faces: the faces scene
//   with face detection on; pool: the workers' own figures, world::PoolFigures, over the span:
//   processor time inside pieces of work against all, the board thread's wall time blocked on
//   the workers, splits, parts and wake-ups)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <board/sim.h>

#include "background.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fd_engine.h"
#include "fwtest/board.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "isp_back_end.h"
#include "receivers.h"
#include "world.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {
// A figure of /proc/self/status in kB ("VmHWM", "RssShmem"); 0 when absent.
long StatusKb(char const* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  size_t const n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  std::fclose(f);
  return kb;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
}  // namespace

int main(int argc, char** argv) {
  long cameras = argc > 1 ? std::atol(argv[1]) : 1;
  double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  bool keep = false, binned = false, faces = false, pool = false, bad = false;
  uint32_t mask = cameras >= 1 && cameras <= 4 ? (1u << cameras) - 1 : 0;
  unsigned threads = world::DefaultWorkers();
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "keep") == 0)
      keep = true;
    else if (std::strcmp(argv[i], "binned") == 0)
      binned = true;
    else if (std::strcmp(argv[i], "faces") == 0)
      faces = true;
    else if (std::strcmp(argv[i], "pool") == 0)
      pool = true;
    else if (std::strncmp(argv[i], "mask=", 5) == 0 && std::strtoul(argv[i] + 5, nullptr, 0) - 1 < 15)
      mask = uint32_t(std::strtoul(argv[i] + 5, nullptr, 0));
    else if (std::strncmp(argv[i], "threads=", 8) == 0 && world::ParseWorkers(argv[i] + 8, &threads)) {
    }
    else
      bad = true;
  }
  if (cameras < 1 || cameras > 4 || seconds <= 0 || bad) {
    std::fprintf(stderr, "usage: stream_frames [CAMERAS (1-4) [SECONDS [keep] [binned] [faces] [pool] [mask=M] [threads=N]]]\n");
    return 2;
  }
  // The models' workers: the sensors' renders, the ISP's jobs and statistics, and their splits.
  world::SetWorkers(threads);
  host::Config config;
  chips::CameraBoard board(config.platformId);
  cameras = __builtin_popcount(mask);
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  fwtest::SensorModels sensors(board, config.platformId, mask, faces ? world::FacesScene() : chart);
  fwtest::Board sim;
  sim.BootFromReset(config);
  if (!sim.RunToReady()) {
    std::printf("stream: the firmware did not reach CTRL READY\n");
    return 1;
  }
  fwtest::StreamOptions opt;
  opt.cameras = mask;
  if (binned) opt.configuration = 2;  // 1632 x 924, two by two binned
  // The infrared camera on channel 3 streams in its own mode (1104 x 1312) either way.
  if (fwtest::SensorModels::InfraredChannel(config.platformId, 3)) opt.perCamera[3].configuration = 0;
  // The face-result pool (slot 2) of each camera, 4,096 bytes a buffer.
  if (faces)
    for (uint32_t c = 0; c < 4; ++c)
      if ((mask >> c) & 1) opt.extraPools.push_back({c, 2, 4096, 4});
  fwtest::StreamSession s(sim, opt);
  uint64_t pngBytes = 0, pngs = 0;
  double hostSeconds = 0;
  // The face results the host received, and the faces they carried.
  uint64_t faceResults = 0, facesFound = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    for (auto const& x : f.extra)
      if (x.slot == 2 && x.data != nullptr && x.size >= 52) {
        uint32_t count = 0;
        std::memcpy(&count, x.data + 24, 4);
        ++faceResults, facesFound += count;
      }
    if (!keep || !f.hasImage) return;
    auto const t0 = std::chrono::steady_clock::now();
    pngBytes += host::EncodePng(f.ToRgb()).size();
    ++pngs;
    hostSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  if (!(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start())) {
    std::printf("stream: the session stopped at %s\n", s.FirstFailure().c_str());
    return 1;
  }
  if (faces) {
    // Face detection on every streaming channel: enabled, started and
    // given the whole window.
    for (uint32_t c = 0; c < 4; ++c) {
      if (!((mask >> c) & 1)) continue;
      s.Send(CISP_CMD_CH_FACE_DETECTION_ENABLE, int(c), 13, [](uint8_t* p) { p[12] = 1; });
      s.Send(CISP_CMD_CH_FACE_DETECTION_START, int(c), 12);
      s.Send(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, int(c), 20, [](uint8_t* p) {
        uint16_t const v[4] = {0, 0, 1000, 1000};
        std::memcpy(p + 12, v, sizeof v);
      });
    }
    for (auto const& step : s.Steps())
      if (step.command && (step.id == CISP_CMD_CH_FACE_DETECTION_ENABLE || step.id == CISP_CMD_CH_FACE_DETECTION_START ||
                           step.id == CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET) &&
          (!step.answered || step.status != 0)) {
        std::printf("stream: face detection refused: %s\n", step.Text().c_str());
        return 1;
      }
  }
  s.Stream(board::kSecond / 2);  // warm-up: the first frames and the 3A start
  uint64_t const faceResults0 = faceResults, facesFound0 = facesFound;
  uint32_t before = 0;
  for (auto const& [c, n] : s.Counts()) before += n.frames;
  board::Time const v0 = board::Now();
  char load[64] = "?";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, f)) std::strcpy(load, "?");
    std::fclose(f);
    if (char* e = std::strrchr(load, ' ')) *e = 0;  // the three averages and the runnable count
  }
  using Stage = isp::FdEngineModel::Stage;
  isp::FdEngineModel::StageTime stages0[Stage::kStages];
  for (unsigned i = 0; i < Stage::kStages; ++i) stages0[i] = isp::FdEngine().Time(Stage(i));
  auto const t0 = std::chrono::steady_clock::now();
  world::CountPoolFigures(pool);
  world::PoolFigures const pool0 = world::PoolFiguresNow();
  double const main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID), all0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  CALLGRIND_TOGGLE_COLLECT;
  s.Stream(board::Time(seconds * double(board::kSecond)));
  CALLGRIND_TOGGLE_COLLECT;
  double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double const mainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0, allCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - all0;
  double const virt = double(board::Now() - v0) / double(board::kSecond);
  world::PoolFigures const pool1 = world::PoolFiguresNow();
  world::CountPoolFigures(false);
  CALLGRIND_DUMP_STATS_AT("frames");
  isp::FdEngineModel::StageTime stages[Stage::kStages];
  for (unsigned i = 0; i < Stage::kStages; ++i) {
    isp::FdEngineModel::StageTime const t = isp::FdEngine().Time(Stage(i));
    stages[i] = {t.runs - stages0[i].runs, t.nanoseconds - stages0[i].nanoseconds};
  }
  uint32_t frames = 0, gaps = 0;
  for (auto const& [c, n] : s.Counts()) frames += n.frames, gaps += n.gaps;
  frames -= before;
  // The raw pixels the sensors delivered in the span, a frame.
  uint64_t rawPixels = 0, rawFrames = 0;
  for (unsigned i = 0; i < 4; ++i)
    for (auto const& c : isp::Sif(i).captured)
      if (c.start >= v0) rawPixels += uint64_t(c.width) * c.height, ++rawFrames;
  long const peakKb = StatusKb("VmHWM"), sharedKb = StatusKb("RssShmem");
  bool down = s.Stop() && s.TearDown() && s.PowerOff();
  std::printf("frames: %u\n", frames);
  std::printf("stream: %ld camera%s%s%s, %u frames (%u skipped) in %.3f s virtual, %.3f s wall: %.2f virtual seconds "
              "per wall second\n",
              cameras, cameras > 1 ? "s" : "", binned ? ", binned" : ", full size", keep ? ", every frame kept as PNG" : "",
              frames, gaps, virt, wall,
              virt / wall);
  if (frames > 0) {
    double perFrame = wall / frames;
    std::printf("  %.1f us wall per frame (%.2f%% of a 33.3 ms frame period)", perFrame * 1e6,
                perFrame * 30 * 100);
    // Processor time: the board's own thread (the firmware, the board, the
    // back end's share) and all threads; with the machine loaded, wall time
    // follows these less than it does on an idle one.
    std::printf("; processor time per frame: %.1f us on the board's thread, %.1f us on all", mainCpu / frames * 1e6,
                allCpu / frames * 1e6);
    if (keep) std::printf(", of which the host's PNG %.1f us (%.0f bytes a frame)", hostSeconds / frames * 1e6,
                          double(pngBytes) / double(pngs ? pngs : 1));
    std::printf("\n");
  }
  if (pool && frames > 0) {
    // Where the processor time goes: inside pieces of work (renders, jobs,
    // statistics, split parts) against outside them, on the workers (taking,
    // waking, waiting) and on the board's thread (the firmware, the board).
    double const n = frames, pieces = pool1.pieceSeconds - pool0.pieceSeconds;
    double const workers = pool1.workerSeconds - pool0.workerSeconds;
    std::printf("  pool: processor time per frame %.1f us inside pieces of work, %.1f us on the workers in all, "
                "%.1f us on all threads outside pieces; the board's thread blocked %.1f us wall a frame (%.1f%% of the "
                "wall), the workers inside pieces %.1f us; per frame %.1f splits, %.1f parts, %.1f queued pieces, %.1f "
                "wake-ups (%.1f to nothing)\n",
                pieces / n * 1e6, workers / n * 1e6, (allCpu - pieces) / n * 1e6,
                (pool1.blockedSeconds - pool0.blockedSeconds) / n * 1e6,
                100 * (pool1.blockedSeconds - pool0.blockedSeconds) / wall,
                (pool1.workerBlockedSeconds - pool0.workerBlockedSeconds) / n * 1e6,
                double(pool1.splits - pool0.splits) / n, double(pool1.parts - pool0.parts) / n,
                double(pool1.tasks - pool0.tasks) / n, double(pool1.wakes - pool0.wakes) / n,
                double(pool1.idleWakes - pool0.idleWakes) / n);
  }
  if (rawFrames > 0) std::printf("  raw pixels per frame: %llu\n", (unsigned long long)(rawPixels / rawFrames));
  if (faces)
    std::printf("  face results: %llu carrying %llu faces\n", (unsigned long long)(faceResults - faceResults0),
                (unsigned long long)(facesFound - facesFound0));
  if (faces) {
    // One line a stage: its runs in the span and the model's wall time on them.
    static char const* const kNames[Stage::kStages] = {"PRE", "TME", "NORM"};
    for (unsigned i = 0; i < Stage::kStages; ++i)
      std::printf("  engine %s: %llu runs, %.1f us wall (%.1f us a run)\n", kNames[i],
                  (unsigned long long)stages[i].runs, double(stages[i].nanoseconds) * 1e-3,
                  stages[i].runs ? double(stages[i].nanoseconds) * 1e-3 / double(stages[i].runs) : 0.0);
  }
  std::printf("  %u worker%s; load average at the start: %s; peak resident memory %.0f MB, of which the board's shared "
              "memory (the host's buffers) %.0f MB: %.0f MB beyond them\n",
              world::Workers(), world::Workers() == 1 ? "" : "s", load, peakKb / 1024.0, sharedKb / 1024.0,
              (peakKb - sharedKb) / 1024.0);
  std::printf("  frames per camera:");
  for (auto const& [c, n] : s.Counts()) std::printf(" %u: %u", c, n.frames);
  std::printf(" (from the start)\n");
  if (!down) std::printf("stream: coming down failed at %s\n", s.FirstFailure().c_str());
  return frames > 0 && down ? 0 : 1;
}
