#include "stream_mode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <board/sim.h>

#include "camera_board.h"
#include "fwtest/board.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "host_metadata.h"
#include "isp_back_end.h"
#include "world.h"

namespace {

struct Switches {
  uint32_t cameras = 0xF;  // the default board's four channels
  uint32_t frames = 0;     // per camera; 0 = run for `seconds`
  double seconds = 0;      // 0: 3 s, or with --frames time for twice that many frames and 2 s more
  std::string scene = "chart";
  world::Illuminant light;  // --light, --flicker
  std::string out;
  uint32_t keepEvery = 0;  // 0 = no PNG
  uint32_t configuration = 0;   // the sensor's: 0 full size, 2 binned
  uint32_t frameRate = 30 << 8;  // asked after the configuration select, 8.8; 0 = the mode's own
  uint32_t colourRange = 0;      // the preview output's: 0 full-range BT.601, 1 video BT.601, 2 video BT.709
};

// One frame's metadata as a JSON line: camera, frame number, time stamp
// (ticks and microseconds at the record's own tick rate), exposure, the two
// gains, frame rate, the image size and the sensor output size the record
// names, the record's size and how its check values fared. Values the
// record does not hold are null.
std::string FrameJson(fwtest::ReceivedFrame const& f) {
  host::HostMetadata m(f.metadata, f.hasMetadata ? f.metadataSize : 0);
  bool const meta = f.hasMetadata && m.Valid();
  std::string j;
  char v[96];
  auto field = [&](char const* name, char const* text) {
    j += j.empty() ? "{" : ",";
    j += "\"";
    j += name;
    j += "\":";
    j += text;
  };
  auto number = [&](char const* name, char const* format, auto value, bool present) {
    if (present)
      std::snprintf(v, sizeof v, format, value);
    else
      std::snprintf(v, sizeof v, "null");
    field(name, v);
  };
  uint32_t tickRate = 0, frameRate = 0;
  uint16_t gain2 = 0, outW = 0, outH = 0;
  bool const rate = meta && m.Read(0, 0x188, &tickRate) && tickRate != 0;
  bool const fps = meta && m.Read(0, 0x30, &frameRate);
  bool const g2 = meta && m.Read(2, 8, &gain2);
  bool const out = meta && m.Read(0, 0x18, &outW) && m.Read(0, 0x1A, &outH);
  number("camera", "%u", f.camera, true);
  number("frame", "%u", f.frame, meta);
  number("timestamp", "%" PRIu64, f.timestamp, meta);
  number("timestamp_us", "%.1f", rate ? double(f.timestamp) * 1e6 / tickRate : 0.0, rate);
  number("exposure_us", "%u", f.exposureUs, meta);
  number("gain", "%.4f", f.gain / 256.0, meta);
  number("gain2", "%.4f", gain2 / 256.0, g2);
  number("frame_rate", "%.2f", frameRate / 256.0, fps);
  number("width", "%u", f.width, f.hasImage);
  number("height", "%u", f.height, f.hasImage);
  number("sensor_output_width", "%u", unsigned(outW), out);
  number("sensor_output_height", "%u", unsigned(outH), out);
  number("metadata_bytes", "%u", f.metadataSize, f.hasMetadata);
  char const* check = !meta ? "\"no metadata\"" : !f.checks.table ? "\"no table\"" : f.checks.bad ? "\"wrong\"" : "\"good\"";
  field("check", check);
  number("sections_checked", "%u", f.checks.checked, meta && f.checks.table);
  number("first_wrong_section", "%u", f.checks.firstBad, meta && f.checks.bad != 0);
  return j + "}";
}

bool Number(char const* text, unsigned long max, unsigned long* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool CameraList(char const* text, uint32_t* mask) {
  *mask = 0;
  std::string s = text;
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned long c;
    if (!Number(item.c_str(), 11, &c)) return false;
    *mask |= 1u << c;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return *mask != 0;
}

bool SceneOf(std::string const& name, world::SceneKind* kind) {
  if (name == "grey" || name == "window") *kind = world::SceneKind::kGreyCard;
  else if (name == "chart") *kind = world::SceneKind::kColourChart;
  else if (name == "gradient") *kind = world::SceneKind::kGradient;
  else return false;
  return true;
}

// "K" (a black body at K kelvin) or "K,fluorescent" (a tube of that
// colour temperature), K within 1000 .. 40000.
bool LightOf(std::string const& text, world::Illuminant* light) {
  std::string k = text, kind;
  size_t comma = text.find(',');
  if (comma != std::string::npos) k = text.substr(0, comma), kind = text.substr(comma + 1);
  unsigned long kelvin;
  if (!Number(k.c_str(), 40000, &kelvin) || kelvin < 1000) return false;
  if (kind.empty()) light->spectrum = world::LightSpectrum::kBlackbody;
  else if (kind == "fluorescent") light->spectrum = world::LightSpectrum::kFluorescent;
  else return false;
  light->colourTemperature = double(kelvin);
  return true;
}

void PrintSteps(fwtest::StreamSession const& s, size_t* printed) {
  auto const& steps = s.Steps();
  for (; *printed < steps.size(); ++*printed)
    std::printf("  %s %s\n", steps[*printed].ok ? "ok  " : "FAIL", steps[*printed].Text().c_str());
  std::fflush(stdout);
}

}  // namespace

void PrintStreamHelp(char const* self) {
  std::printf(
      "usage: %s [switches]\n"
      "With no switches: boots the firmware, powers the default board's cameras, sets up and\n"
      "starts streaming on each through host commands, receives frames for a few virtual\n"
      "seconds, then stops, tears down and powers off.\n"
      "  --cameras LIST   the channels, comma-separated (default 0,1,2,3)\n"
      "  --frames N       stop after N frames of every camera (default: run --seconds)\n"
      "  --seconds S      virtual seconds to stream (default 3; with --frames the limit, by default\n"
      "                   twice the frames' time at 30 frames a second and 2 s more)\n"
      "  --scene KIND     what the cameras look at: grey, chart, gradient or window (the grey card\n"
      "                   with a window 50 times as bright over a tenth of the frame; default chart)\n"
      "  --light K[,fluorescent]  the light: a black body at K kelvin (1000 to 40000), or a\n"
      "                   fluorescent tube of that colour temperature\n"
      "  --flicker HZ     the light flickers on 50 or 60 Hz mains (half depth)\n"
      "  --lux N          the light's level at the scene, 0.1 to 100000 lux (default 400)\n"
      "  --out DIR        write metadata.jsonl and the kept frames' PNG files there\n"
      "  --keep-every N   write every Nth frame of each camera as PNG (needs --out; default none)\n"
      "  --config N       the sensor configuration: 0 full size 3264 x 2456 (default), 1 3264 x 1844,\n"
      "                   2 binned 1632 x 924, 3 binned 1632 x 1228, 4 1280 x 720\n"
      "  --fps F          the frame rate asked for (default 30; 0 asks none: the mode's own)\n"
      "  --range R        the output's colour range: 0 full-range BT.601 (default), 1 video-range\n"
      "                   BT.601, 2 video-range BT.709 (the PNG files decode it)\n"
      "  --help           this text\n"
      "The boot listing instead: --boot-listing, or any of --time-ms N, --platform ID, --quiet,\n"
      "--host-files DIR, --color=auto|always|never.\n",
      self);
}

int StreamMain(int argc, char** argv) {
  Switches sw;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    char const* v = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long n = 0;
    if (a == "--cameras" && v && CameraList(v, &sw.cameras)) {
      ++i;
    } else if (a == "--frames" && v && Number(v, 1000000, &n) && n > 0) {
      sw.frames = uint32_t(n), ++i;
    } else if (a == "--seconds" && v && std::strtod(v, nullptr) > 0 && std::strtod(v, nullptr) <= 3600) {
      sw.seconds = std::strtod(v, nullptr), ++i;
    } else if (a == "--scene" && v) {
      sw.scene = v, ++i;
      world::SceneKind k;
      if (!SceneOf(sw.scene, &k)) {
        std::fprintf(stderr, "%s: unknown scene \"%s\" (grey, chart, gradient or window)\n", argv[0], v);
        return 2;
      }
    } else if (a == "--light" && v && LightOf(v, &sw.light)) {
      ++i;
    } else if (a == "--flicker" && v && Number(v, 60, &n) && (n == 50 || n == 60)) {
      sw.light.mainsHz = double(n), sw.light.flickerDepth = 0.5, ++i;
    } else if (a == "--lux" && v && std::strtod(v, nullptr) >= 0.1 && std::strtod(v, nullptr) <= 100000) {
      sw.light.lux = std::strtod(v, nullptr), ++i;
    } else if (a == "--out" && v) {
      sw.out = v, ++i;
    } else if (a == "--keep-every" && v && Number(v, 1000000, &n)) {
      sw.keepEvery = uint32_t(n), ++i;
    } else if (a == "--config" && v && Number(v, 4, &n)) {
      sw.configuration = uint32_t(n), ++i;
    } else if (a == "--fps" && v && Number(v, 240, &n)) {
      sw.frameRate = uint32_t(n) << 8, ++i;
    } else if (a == "--range" && v && Number(v, 2, &n)) {
      sw.colourRange = uint32_t(n), ++i;
    } else {
      std::fprintf(stderr, "%s: bad switch \"%s\" (--help lists them)\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (sw.seconds == 0) sw.seconds = sw.frames ? sw.frames / 30.0 * 2 + 2 : 3;
  if (sw.keepEvery != 0 && sw.out.empty()) {
    std::fprintf(stderr, "%s: --keep-every needs --out\n", argv[0]);
    return 2;
  }
  FILE* json = nullptr;
  if (!sw.out.empty()) {
    if (mkdir(sw.out.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], sw.out.c_str(), std::strerror(errno));
      return 2;
    }
    json = std::fopen((sw.out + "/metadata.jsonl").c_str(), "w");
    if (json == nullptr) {
      std::fprintf(stderr, "%s: cannot write %s/metadata.jsonl\n", argv[0], sw.out.c_str());
      return 2;
    }
  }

  // The models' threads: the sensors' raw render and the ISP back end's
  // stages (the frames are the same at any count).
  unsigned threads = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u);
  if (char const* e = std::getenv("WORLD_RENDER_THREADS")) threads = unsigned(std::max(1L, std::atol(e)));
  world::SetRenderThreads(threads);
  isp::BackEnd::SetThreads(threads);
  host::Config config;
  chips::CameraBoard cameras(config.platformId);
  world::Scene scene;
  SceneOf(sw.scene, &scene.kind);
  if (sw.scene == "window") scene = world::WithWindow(scene);
  fwtest::SensorModels sensors(cameras, config.platformId, sw.cameras, scene, sw.light);
  fwtest::Board sim;
  sim.BootFromReset(config);
  if (!sim.host || !sim.RunToReady(board::kSecond)) {
    std::printf("vunoisp-sim: the firmware did not reach \"%s\"\n", fwtest::kControllerReady);
    return 1;
  }
  char span[64];
  if (sw.frames)
    std::snprintf(span, sizeof span, "%u frames of each camera (at most %g s)", sw.frames, sw.seconds);
  else
    std::snprintf(span, sizeof span, "%g s of virtual time", sw.seconds);
  char light[96];
  char const* kind = sw.light.spectrum == world::LightSpectrum::kBlackbody     ? "black body"
                     : sw.light.spectrum == world::LightSpectrum::kFluorescent ? "fluorescent"
                                                                                 : "smooth fit";
  std::snprintf(light, sizeof light, "%.0f K %s at %g lux", sw.light.colourTemperature, kind, sw.light.lux);
  if (sw.light.mainsHz != 0)
    std::snprintf(light + std::strlen(light), sizeof light - std::strlen(light), ", %.0f Hz flicker", sw.light.mainsHz);
  std::printf("vunoisp-sim: streaming cameras 0x%x, scene %s, light %s, %s\n", sw.cameras, sw.scene.c_str(), light,
              span);
  if (sw.frameRate)
    std::printf("vunoisp-sim: sensor configuration %u at %u frames per second\n", sw.configuration, sw.frameRate >> 8);
  else
    std::printf("vunoisp-sim: sensor configuration %u at its mode's own frame rate\n", sw.configuration);
  fwtest::StreamOptions opt;
  opt.cameras = sw.cameras;
  opt.configuration = sw.configuration;
  opt.frameRate = sw.frameRate;
  opt.colourRange = sw.colourRange;
  fwtest::StreamSession s(sim, opt);
  uint64_t pngs = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    std::printf("cam %u frame %u t %" PRIu64 " exp %u us gain %.2f %ux%u%s\n", f.camera, f.frame, f.timestamp,
                f.exposureUs, f.gain / 256.0, f.width, f.height,
                !f.hasMetadata ? " (no metadata)" : !f.checks.table ? " (no check table)" : f.checks.bad ? " (CHECK VALUES WRONG)" : "");
    if (json) std::fprintf(json, "%s\n", FrameJson(f).c_str());
    if (sw.keepEvery && f.hasImage && f.frame % sw.keepEvery == 0) {
      char name[64];
      std::snprintf(name, sizeof name, "/cam%u_frame%06u.png", f.camera, f.frame);
      host::RgbImage rgb = f.ToRgb();
      if (host::WritePng(sw.out + name, rgb)) {
        ++pngs;
        if (sw.scene == "chart")
          std::printf("  %s%s: chart patches within %.3f of the chart's mean\n", sw.out.c_str(), name,
                      fwtest::ChartDifference(rgb));
      } else
        std::printf("vunoisp-sim: could not write %s%s\n", sw.out.c_str(), name);
    }
  };

  size_t printed = 0;
  std::printf("--- host driver ---\n");
  bool up = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend();
  PrintSteps(s, &printed);
  bool streamed = up && s.Start();
  PrintSteps(s, &printed);
  if (streamed) {
    board::Time const span = board::Time(sw.seconds * double(board::kSecond));
    board::Time const begin = board::Now();
    board::Time nextProgress = begin + board::kSecond;
    auto done = [&] {
      if (board::Now() - begin >= span) return true;
      if (sw.frames == 0) return false;
      for (auto const& [c, n] : s.Counts())
        if (n.frames < sw.frames) return false;
      return true;
    };
    while (!done()) {
      sim.RunFor(100 * board::kMillisecond);
      if (board::Now() >= nextProgress) {
        nextProgress += board::kSecond;
        std::printf("progress: %.1f s virtual, frames", double(board::Now() - begin) / double(board::kSecond));
        for (auto const& [c, n] : s.Counts()) std::printf(" cam%u=%u", c, n.frames);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    s.Stop();
  }
  // Down again whatever came up.
  if (up || !s.Steps().empty()) {
    s.TearDown();
    s.PowerOff();
  }
  PrintSteps(s, &printed);
  std::printf("--- end of host driver ---\n");
  bool frames = true;
  for (auto const& [c, n] : s.Counts()) {
    std::printf("cam %u: %u frames, %u out of order, %u repeated, %u skipped, %u with wrong check values, %u without a "
                "check table, %u returned unused\n",
                c, n.frames, n.outOfOrder, n.repeated, n.gaps, n.badChecks, n.noChecks, n.returnedUnused);
    frames &= n.frames > 0;
  }
  std::printf("buffers: %" PRIu64 " lent, %zu not back; %" PRIu64 " PNG files\n", s.Lent(), s.Outstanding(), pngs);
  if (json) std::fclose(json);
  std::string failure = s.FirstFailure();
  if (!failure.empty()) std::printf("vunoisp-sim: first failing step: %s\n", failure.c_str());
  return failure.empty() && frames ? 0 : 1;
}
