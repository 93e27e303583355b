/*
 * Runs the streaming mode: it turns the switches into settings, boots the firmware on the modelled
 * board, has a host-driver session stream from the chosen cameras, and reports on the frames.
 * StreamMain fills one Switches record through the kSwitches table, then builds board, scene,
 * sensors, processor and session from it in that order. Frames come back through the session's
 * onFrame callback, which prints, writes JSON lines and PNG files, and gathers the figures for the
 * closing summary. The signal handler shares just one flag with the main loop, so an interrupted
 * stream still goes through the normal shutdown. Exit codes are 0 for success, 1 for a failed run,
 * 2 for bad switches or an unusable output folder, and 130 after an interrupt.
 */
#include "stream_mode.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <board/sim.h>

#include "camera_board.h"
#include "host_image.h"
#include "host_metadata.h"
#include "hostdrv/chart.h"
#include "hostdrv/processor.h"
#include "hostdrv/sensors.h"
#include "hostdrv/stream.h"
#include "isp_back_end.h"
#include "background.h"
#include "world.h"

namespace {

// The settings as the switch table fills them. Several fields use zero or an empty string for "not
// given", which is why the matching table rows refuse zero as a typed value, as --frames and
// --seconds do.
struct Switches {
  uint32_t cameras = 0xF;  // the default board's four channels
  uint32_t frames = 0;     // per camera; 0 = run for `seconds`
  double seconds = 0;      // 0: 3 s, or with --frames time for twice that many frames and 2 s more
  std::string scene = "chart";
  // --light, --flicker, --lux: by default a black body of 5000 K at 400 lux,
  // the kind of light --light names.
  world::Illuminant light{5000, 400, world::LightSpectrum::kBlackbody};
  std::string out;
  uint32_t keepEvery = 0;  // 0 = no PNG
  uint32_t configuration = 0;   // the sensor's: 0 full size, 2 binned
  // The low eight bits are the fraction, so the default is stored as 30 * 256 = 7680. Shift right
  // by 8 before showing it as whole frames per second.
  uint32_t frameRate = 30 << 8;  // asked after the configuration select, 8.8; 0 = the mode's own
  uint32_t colourRange = 0;      // the preview output's: 0 full-range BT.601, 1 video BT.601, 2 video BT.709
  bool quiet = false;            // no line per frame and no progress lines
  std::string color = "auto";    // FAIL in red: on a terminal, always or never
  double distance = 0;           // the subject's, metres; 0: no lens blur
  // --display-link: the display-link board with that sensor on channel 0.
  hostdrv::SensorModels::DisplayLinkSensor displayLink = hostdrv::SensorModels::DisplayLinkSensor::kNone;
  std::string displayLinkName;
  unsigned workers = 0;  // the models'; 0: WORLD_WORKERS, else the processors this run may use
};

// Set once in StreamMain after the switches are parsed and read by PrintSteps, so no step may be
// printed before that.
bool gColor = false;

// One frame's metadata as a JSON line: camera, frame number, time stamp
// (ticks and microseconds at the record's own tick rate), exposure, the two
// gains, frame rate, the image size and the sensor output size the record
// names, the record's size and how its check values fared. Values the
// record does not hold are null.
std::string FrameJson(hostdrv::ReceivedFrame const& f) {
  // A frame without metadata gets size 0 whatever its metadataSize says. The fields taken from the
  // record depend on `meta`, which also needs the record to be valid.
  host::HostMetadata m(f.metadata, f.hasMetadata ? f.metadataSize : 0);
  bool const meta = f.hasMetadata && m.Valid();
  std::string j;
  char v[96];
  // Appends one name and value, opening the object at the first call and adding a comma at later
  // ones. The text goes in as it is, so string values must bring their own quotes, as `check` does
  // below.
  auto field = [&](char const* name, char const* text) {
    j += j.empty() ? "{" : ",";
    j += "\"";
    j += name;
    j += "\":";
    j += text;
  };
  // Formats into the shared buffer v, or writes null when the value is absent. The value argument
  // is evaluated by the caller even when `present` is false, so it has to be computable then too.
  auto number = [&](char const* name, char const* format, auto value, bool present) {
    if (present)
      std::snprintf(v, sizeof v, format, value);
    else
      std::snprintf(v, sizeof v, "null");
    field(name, v);
  };
  uint32_t tickRate = 0, frameRate = 0;
  uint16_t gain2 = 0, outW = 0, outH = 0;
  // Each flag is true just when the record is valid and holds the value. A tick rate of zero
  // counts as absent, because the microsecond figure divides by it.
  bool const rate = meta && m.Read(0, 0x188, &tickRate) && tickRate != 0;
  bool const fps = meta && m.Read(0, 0x30, &frameRate);
  bool const g2 = meta && m.Read(2, 8, &gain2);
  bool const out = meta && m.Read(0, 0x18, &outW) && m.Read(0, 0x1A, &outH);
  number("camera", "%u", f.camera, true);
  number("frame", "%u", f.frame, meta);
  number("timestamp", "%" PRIu64, f.timestamp, meta);
  // With a tick rate of 1000000 a time stamp of 2500 gives 2500.0 us. The conditional keeps the
  // division from running with a zero rate.
  number("timestamp_us", "%.1f", rate ? double(f.timestamp) * 1e6 / tickRate : 0.0, rate);
  number("exposure_us", "%u", f.exposureUs, meta);
  // Gains are fixed point with 256 as 1.0, so a raw 384 is written as 1.5000. The frame rate below
  // is scaled the same way.
  number("gain", "%.4f", f.gain / 256.0, meta);
  number("gain2", "%.4f", gain2 / 256.0, g2);
  number("frame_rate", "%.2f", frameRate / 256.0, fps);
  number("width", "%u", f.width, f.hasImage);
  number("height", "%u", f.height, f.hasImage);
  number("sensor_output_width", "%u", unsigned(outW), out);
  number("sensor_output_height", "%u", unsigned(outH), out);
  number("metadata_bytes", "%u", f.metadataSize, f.hasMetadata);
  // The order of the tests matters: a frame without metadata has no table to judge, and without a
  // table the count of bad checks says nothing. Only when both are there do the check values
  // decide between wrong and good.
  char const* check = !meta ? "\"no metadata\"" : !f.checks.table ? "\"no table\"" : f.checks.bad ? "\"wrong\"" : "\"good\"";
  field("check", check);
  number("sections_checked", "%u", f.checks.checked, meta && f.checks.table);
  number("first_wrong_section", "%u", f.checks.firstBad, meta && f.checks.bad != 0);
  return j + "}";
}

// Reads a whole number of at most `max` and leaves *out untouched on failure. Base 0 lets the
// prefix choose the base, so 0x10 is 16 and 010 is 8. Trailing characters, as in "30fps", make it
// fail because the end pointer then stops before the terminator.
bool Number(char const* text, unsigned long max, unsigned long* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Builds a bit mask from a comma-separated list: "0,2" sets bits 0 and 2 and gives 0x5. Repeated
// channels set the same bit again. Channels up to 11 are taken here, and the --cameras row narrows
// that to 0 to 3.
bool CameraList(char const* text, uint32_t* mask) {
  *mask = 0;
  std::string s = text;
  size_t at = 0;
  // The test is <= so that a trailing comma still yields one last, empty item. Number refuses it,
  // which makes "0," an error instead of a shorter list.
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

// Maps a scene name to its base kind. The names window and faces give the grey card here, and
// StreamMain then replaces or extends the scene for them and for hdr, so this kind alone does not
// describe those scenes.
bool SceneOf(std::string const& name, world::SceneKind* kind) {
  if (name == "grey" || name == "window" || name == "faces") *kind = world::SceneKind::kGreyCard;
  else if (name == "chart") *kind = world::SceneKind::kColourChart;
  else if (name == "gradient") *kind = world::SceneKind::kGradient;
  else if (name == "hdr") *kind = world::SceneKind::kHdrInterior;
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
  // Sets only the spectrum and the colour temperature. Level and flicker stay as they are, so
  // --light, --lux and --flicker can be given in any order.
  if (kind.empty()) light->spectrum = world::LightSpectrum::kBlackbody;
  else if (kind == "fluorescent") light->spectrum = world::LightSpectrum::kFluorescent;
  else return false;
  light->colourTemperature = double(kelvin);
  return true;
}

// Prints the steps added since the last call and moves *printed past them. The caller keeps one
// counter for the whole session, so calling this after each phase shows every step once.
void PrintSteps(hostdrv::StreamSession const& s, size_t* printed) {
  auto const& steps = s.Steps();
  for (; *printed < steps.size(); ++*printed)
    std::printf("  %s %s\n", steps[*printed].ok ? "ok  " : gColor ? "\033[31mFAIL\033[39m" : "FAIL",
                steps[*printed].Text().c_str());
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
      "  --scene KIND     what the cameras look at: grey, chart, gradient, window (the grey card\n"
      "                   with a window 50 times as bright over a tenth of the frame), hdr (a textured\n"
      "                   interior of reflectance 0.02 to 0.1 with a sharp window 100 times as bright\n"
      "                   over a fifth of the frame) or faces (the grey card with three still faces,\n"
      "                   0.2, 0.15 and 0.12 of the frame high); default chart\n"
      "  --light K[,fluorescent]  the light: a black body at K kelvin (1000 to 40000, default 5000), or a\n"
      "                   fluorescent tube of that colour temperature\n"
      "  --flicker HZ     the light flickers on 50 or 60 Hz mains (half depth)\n"
      "  --lux N          the light's level at the scene, 0.1 to 100000 lux (default 400)\n"
      "  --distance M     the subject's distance in metres: the frames of the cameras with a focus\n"
      "                   actuator (channels 0 and 1) blur with it and their lens position;\n"
      "                   by default nothing blurs\n"
      "  --out DIR        write metadata.jsonl and the kept frames' PNG files there\n"
      "  --keep-every N   write every Nth frame of each camera as PNG (needs --out; default none)\n"
      "  --config N       the colour sensors' configuration: 0 full size 3264 x 2456 (default), 1 3264 x 1844,\n"
      "                   2 binned 1632 x 924, 3 binned 1632 x 1228, 4 1280 x 720 (the infrared camera on\n"
      "                   channel 3 streams in its own configuration 0, 1104 x 1312)\n"
      "  --display-link S the display-link board (0xC3A5) with sensor S (imx405, imx414, imx505 or\n"
      "                   imx514) on channel 0, the only camera streamed; --config is then that\n"
      "                   sensor's mode (0 to 4)\n"
      "  --fps F          the frame rate asked for (default 30; 0 asks none: the mode's own)\n"
      "  --workers N      the models' worker threads (renders, statistics, back end), 1 to 64;\n"
      "                   by default WORLD_WORKERS, else the processors this run may use (%u here);\n"
      "                   the frames are the same at any count\n"
      "  --range R        the output's colour range: 0 full-range BT.601 (default), 1 video-range\n"
      "                   BT.601, 2 video-range BT.709 (the PNG files decode it)\n"
      "  --quiet          no line per frame and no progress lines (commands and the summary stay)\n"
      "  --color WHEN     FAIL in red: auto (on a terminal, the default), always or never\n"
      "  --help           this text\n"
      "Ctrl-C stops the stream as its end would: the files written so far are whole.\n"
      "\n"
      "The boot listing instead (--boot-listing, or any of its switches): the firmware's terminal\n"
      "log up to \"CTRL READY\", its listing of the camera channels, the debug agent's task list and\n"
      "object tree, the firmware-wide commands a host driver sends at start, then the tasks, heap\n"
      "and objects.\n"
      "  --time-ms N      virtual milliseconds to run, 1 to 3600000 (default 1000)\n"
      "  --platform ID    the board's platform id in the boot block, decimal or 0x..., 0 to 0xFFFFFFFF\n"
      "                   (default 0xC3A1, the four-camera MIPI board)\n"
      "  --host-files DIR the folder the host serves the firmware's file reads and writes from\n"
      "  --quiet          the listing up to the host commands only\n"
      "  --color WHEN     keep the firmware's colour codes: auto (on a terminal), always or never\n"
      "The environment's WORLD_WORKERS (1 to 64) sets the models' workers in both forms.\n",
      self, world::DefaultWorkers());
}

namespace {

// A switch of the stream mode: its name, what its value must be (empty for
// a switch without one) and how the value is taken (false: not taken).
struct SwitchRow {
  char const* name;
  char const* range;
  bool (*take)(char const* value, Switches* sw);
};

// Reads a decimal number within [low, high]. The range test is written as a negated "inside", so
// that a NaN, which compares false with everything, is refused too.
bool Decimal(char const* text, double low, double high, double* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

// StreamMain looks switches up here by name, and the range text doubles as the error message. In
// the rows written as a test followed by (assignment, true), the && stops before the assignment
// when the value is bad, and the comma makes the row succeed even when the stored value is 0, as
// with --config 0.
SwitchRow const kSwitches[] = {
    {"--cameras", "channels 0 to 3 of the default board, comma-separated",
     [](char const* v, Switches* sw) { return CameraList(v, &sw->cameras) && sw->cameras <= 0xF; }},
    {"--frames", "a whole number, 1 to 1000000",
     [](char const* v, Switches* sw) {
       unsigned long n;
       // Zero is refused because a stored 0 means there is no frame limit and the run goes by time
       // alone.
       return Number(v, 1000000, &n) && n > 0 && (sw->frames = uint32_t(n), true);
     }},
    {"--seconds", "virtual seconds, more than 0 and at most 3600",
     [](char const* v, Switches* sw) { return Decimal(v, 1e-6, 3600, &sw->seconds); }},
    {"--scene", "grey, chart, gradient, window, hdr or faces",
     [](char const* v, Switches* sw) {
       world::SceneKind k;
       return SceneOf(v, &k) && (sw->scene = v, true);
     }},
    {"--light", "K or K,fluorescent, K a colour temperature of 1000 to 40000 kelvin",
     [](char const* v, Switches* sw) { return LightOf(v, &sw->light); }},
    {"--flicker", "50 or 60",
     [](char const* v, Switches* sw) {
       unsigned long n;
       if (!Number(v, 60, &n) || (n != 50 && n != 60)) return false;
       // Giving a mains frequency also sets the depth, here half. The frequency stays untouched
       // without this switch, and StreamMain mentions flicker only when it is not zero.
       sw->light.mainsHz = double(n), sw->light.flickerDepth = 0.5;
       return true;
     }},
    {"--lux", "0.1 to 100000 lux", [](char const* v, Switches* sw) { return Decimal(v, 0.1, 100000, &sw->light.lux); }},
    {"--distance", "0.05 to 1000 metres",
     [](char const* v, Switches* sw) { return Decimal(v, 0.05, 1000, &sw->distance); }},
    {"--out", "a folder", [](char const* v, Switches* sw) { return *v != '\0' && (sw->out = v, true); }},
    {"--keep-every", "a whole number, 1 to 1000000",
     [](char const* v, Switches* sw) {
       unsigned long n;
       return Number(v, 1000000, &n) && n > 0 && (sw->keepEvery = uint32_t(n), true);
     }},
    {"--display-link", "imx405, imx414, imx505 or imx514",
     [](char const* v, Switches* sw) {
       sw->displayLinkName = v;
       return hostdrv::SensorModels::DisplayLinkSensorOf(v, &sw->displayLink);
     }},
    {"--config", "0 to 4",
     [](char const* v, Switches* sw) {
       unsigned long n;
       return Number(v, 4, &n) && (sw->configuration = uint32_t(n), true);
     }},
    {"--fps", "frames per second, 0 to 240",
     [](char const* v, Switches* sw) {
       unsigned long n;
       // Stored in 8.8 form, so 24 becomes 6144. A 0 stays 0, which asks for no rate and leaves
       // the mode its own.
       return Number(v, 240, &n) && (sw->frameRate = uint32_t(n) << 8, true);
     }},
    {"--range", "0, 1 or 2",
     [](char const* v, Switches* sw) {
       unsigned long n;
       return Number(v, 2, &n) && (sw->colourRange = uint32_t(n), true);
     }},
    {"--workers", "1 to 64", [](char const* v, Switches* sw) { return world::ParseWorkers(v, &sw->workers); }},
    {"--quiet", "", [](char const*, Switches* sw) { return sw->quiet = true; }},
    {"--color", "auto, always or never",
     [](char const* v, Switches* sw) {
       std::string c = v;
       if (c != "auto" && c != "always" && c != "never") return false;
       sw->color = c;
       return true;
     }},
};

// An interrupt (Ctrl-C) ends the stream as a stop would: the host driver
// stops, tears down and closes its files. A second one ends at once.
volatile std::sig_atomic_t gInterrupted = 0;
// Does no more than set the flag and restore the default action, both allowed inside a signal
// handler. Printing and stopping are left to the main loop, which polls the flag.
extern "C" void OnInterrupt(int signal) {
  gInterrupted = 1;
  std::signal(signal, SIG_DFL);
}

// Removes what an earlier run left in DIR (its metadata.jsonl and frame
// PNG files, by their names), so one folder never mixes two runs.
unsigned ClearEarlierRun(std::string const& dir) {
  unsigned removed = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    std::string const name = e->d_name;
    unsigned cam = 0, frame = 0;
    char tail[8] = {};
    // For cam1_frame000030.png the tail reads "g", and with .part after it "g.part". The tail may
    // hold seven characters, one more than the longest accepted text, so a longer ending shows up
    // as a mismatch instead of being cut down to a match.
    bool const png = std::sscanf(name.c_str(), "cam%u_frame%u.pn%7s", &cam, &frame, tail) == 3 &&
                     (std::strcmp(tail, "g") == 0 || std::strcmp(tail, "g.part") == 0);
    if ((png || name == "metadata.jsonl") && std::remove((dir + "/" + name).c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

}  // namespace

int StreamMain(int argc, char** argv) {
  Switches sw;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string inlineValue;
    bool hasInline = false;
    // Splits --name=value at the first equals sign, so the value may itself contain more of them.
    // The value must be copied out before `a` is cut down to the name.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos)
      inlineValue = a.substr(eq + 1), a = a.substr(0, eq), hasInline = true;
    SwitchRow const* row = nullptr;
    for (SwitchRow const& r : kSwitches)
      if (a == r.name) row = &r;
    if (row == nullptr) {
      std::fprintf(stderr, "%s: unknown switch \"%s\" (--help lists them)\n", argv[0], argv[i]);
      return 2;
    }
    char const* v = nullptr;
    // An empty range text marks a switch that takes no value. For the others, an inline value is
    // used first, and otherwise the next argument is consumed by advancing i.
    if (*row->range != '\0') {
      if (hasInline)
        v = inlineValue.c_str();
      else if (i + 1 < argc)
        v = argv[++i];
      else {
        std::fprintf(stderr, "%s: %s needs a value (%s)\n", argv[0], row->name, row->range);
        return 2;
      }
    } else if (hasInline) {
      std::fprintf(stderr, "%s: %s takes no value (\"%s\" given)\n", argv[0], row->name, inlineValue.c_str());
      return 2;
    }
    if (!row->take(v, &sw)) {
      std::fprintf(stderr, "%s: bad value \"%s\" for %s (%s)\n", argv[0], v, row->name, row->range);
      return 2;
    }
  }
  // Zero means --seconds was not given. With --frames 90 the limit is 90 / 30 * 2 + 2 = 8 s, and
  // without --frames it is 3 s. The 30 is fixed here and does not follow --fps.
  if (sw.seconds == 0) sw.seconds = sw.frames ? sw.frames / 30.0 * 2 + 2 : 3;
  // Channel 0 has to be in the mask, and further channels are dropped later: --cameras 0,2 gives
  // 0x5, passes this test and is cut to 0x1 below.
  if (sw.displayLink != hostdrv::SensorModels::DisplayLinkSensor::kNone && !(sw.cameras & 1u)) {
    std::fprintf(stderr, "%s: --display-link streams camera 0 only\n", argv[0]);
    return 2;
  }
  if (sw.keepEvery != 0 && sw.out.empty()) {
    std::fprintf(stderr, "%s: --keep-every needs --out\n", argv[0]);
    return 2;
  }
  gColor = sw.color == "always" || (sw.color == "auto" && isatty(STDOUT_FILENO));
  FILE* json = nullptr;
  if (!sw.out.empty()) {
    // An existing folder is fine. mkdir makes just the last part of the path, so its parents must
    // exist already.
    if (mkdir(sw.out.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], sw.out.c_str(), std::strerror(errno));
      return 2;
    }
    // This has to come before the fopen below, because metadata.jsonl is among the names removed,
    // and clearing later would delete the new file.
    if (unsigned removed = ClearEarlierRun(sw.out))
      std::printf("vunoisp-sim: removed %u files of an earlier run from %s\n", removed, sw.out.c_str());
    json = std::fopen((sw.out + "/metadata.jsonl").c_str(), "w");
    if (json == nullptr) {
      std::fprintf(stderr, "%s: cannot write %s/metadata.jsonl\n", argv[0], sw.out.c_str());
      return 2;
    }
  }

  // The models' workers (the frames are the same at any count).
  if (sw.workers != 0) world::SetWorkers(sw.workers);
  host::Config config;
  bool const displayLink = sw.displayLink != hostdrv::SensorModels::DisplayLinkSensor::kNone;
  if (displayLink) {
    config.platformId = hostdrv::SensorModels::kDisplayLinkBoard;
    sw.cameras &= 0x1u;
  }
  // The board model is declared before the sensors, the processor and the session, so it is
  // destroyed after all of them.
  chips::CameraBoard cameras(config.platformId);
  world::Scene scene;
  SceneOf(sw.scene, &scene.kind);
  if (sw.scene == "window") scene = world::WithWindow(scene);
  if (sw.scene == "hdr") scene = world::HdrInterior();
  if (sw.scene == "faces") scene = world::FacesScene();
  // Set after the scene is chosen, because the hdr and faces cases assign a whole new scene and
  // would overwrite an earlier distance.
  scene.subjectDistance = sw.distance;
  hostdrv::SensorModels sensors(cameras, config.platformId, sw.cameras, scene, sw.light, sw.displayLink);
  if (displayLink)
    std::printf("vunoisp-sim: the display-link board (0x%X), an %s model on channel 0 in its configuration %u\n",
                config.platformId, sw.displayLinkName.c_str(), sw.configuration);
  hostdrv::Processor sim;
  sim.BootFromReset(config);
  if (!sim.host || !sim.RunToReady(board::kSecond)) {
    std::printf("vunoisp-sim: the firmware did not reach \"%s\"\n", hostdrv::kControllerReady);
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
  std::printf("vunoisp-sim: streaming cameras 0x%x, scene %s, light %s, %s; the models on %u workers\n", sw.cameras,
              sw.scene.c_str(), light, span, world::Workers());
  if (sw.frameRate)
    std::printf("vunoisp-sim: sensor configuration %u at %u frames per second\n", sw.configuration, sw.frameRate >> 8);
  else
    std::printf("vunoisp-sim: sensor configuration %u at its mode's own frame rate\n", sw.configuration);
  hostdrv::StreamOptions opt;
  opt.cameras = sw.cameras;
  opt.configuration = sw.configuration;
  opt.frameRate = sw.frameRate;
  opt.colourRange = sw.colourRange;
  for (uint32_t c = 0; c < 4; ++c) {
    // Skips channels that are not streamed or not infrared. The infrared channel gets its own
    // entry, so a --config 2 meant for the colour sensors does not reach it.
    if (!(sw.cameras & (1u << c)) || !hostdrv::SensorModels::InfraredChannel(config.platformId, c)) continue;
    // The infrared sensor's own configuration 0 (the numbers of --config are the colour sensor's).
    opt.perCamera[c].configuration = 0;
    std::printf("vunoisp-sim: camera %u is the front infrared camera, a VD56G0 (monochrome, global shutter), in its\n"
                "  configuration 0 (1104 x 1312); outside a face-authentication flow its AE meters the scene\n",
                c);
  }
  hostdrv::StreamSession s(sim, opt);
  uint64_t pngs = 0;
  // With --frames each camera delivers exactly that many; frames still in
  // flight while the stream stops go back to the firmware unused.
  std::map<uint32_t, uint32_t> delivered;
  uint32_t beyond = 0;
  struct Seen {
    // `low` starts at the largest value and `high` at zero, so the first frame sets both without a
    // special case.
    uint32_t first = 0, last = 0, low = ~0u, high = 0;
    uint16_t firstGain = 0, lastGain = 0;
    bool any = false;
  };
  std::map<uint32_t, Seen> seen;
  s.onFrame = [&](hostdrv::ReceivedFrame const& f) {
    // Past a camera's quota the frame is only counted. Returning here keeps it out of the console
    // lines, the JSON file, the PNG files and the exposure figures alike.
    if (sw.frames && delivered[f.camera] >= sw.frames) {
      ++beyond;
      return;
    }
    ++delivered[f.camera];
    if (f.hasMetadata) {
      Seen& e = seen[f.camera];
      if (!e.any) e.first = f.exposureUs, e.firstGain = f.gain, e.any = true;
      e.last = f.exposureUs, e.lastGain = f.gain;
      e.low = std::min(e.low, f.exposureUs), e.high = std::max(e.high, f.exposureUs);
    }
    if (!sw.quiet)
      std::printf("cam %u frame %u t %" PRIu64 " exp %u us gain %.2f %ux%u%s\n", f.camera, f.frame, f.timestamp,
                  f.exposureUs, f.gain / 256.0, f.width, f.height,
                  !f.hasMetadata     ? " (no metadata)"
                  : !f.checks.table  ? " (no check table)"
                  : f.checks.bad     ? " (CHECK VALUES WRONG)"
                                     : "");
    // Whole lines only: each is written and flushed at once.
    if (json) std::fprintf(json, "%s\n", FrameJson(f).c_str()), std::fflush(json);
    // Goes by the frame's own number, not by how many were delivered: with --keep-every 10 the
    // frames numbered 10, 20 and 30 are kept, even if some between them were skipped.
    if (sw.keepEvery && f.hasImage && f.frame % sw.keepEvery == 0) {
      char name[64];
      std::snprintf(name, sizeof name, "/cam%u_frame%06u.png", f.camera, f.frame);
      host::RgbImage rgb = f.ToRgb();
      if (host::WritePng(sw.out + name, rgb)) {
        ++pngs;
        if (sw.scene == "chart" && !sw.quiet)
          std::printf("  %s%s: chart patches within %.3f of the chart's mean\n", sw.out.c_str(), name,
                      hostdrv::ChartDifference(rgb));
      } else
        std::printf("vunoisp-sim: could not write %s%s\n", sw.out.c_str(), name);
    }
  };

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  size_t printed = 0;
  std::printf("--- host driver ---\n");
  // The steps run in this order and the chain stops at the first that fails, so later steps are
  // not tried on cameras that did not come up.
  bool up = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend();
  PrintSteps(s, &printed);
  bool streamed = up && !gInterrupted && s.Start();
  PrintSteps(s, &printed);
  if (streamed) {
    board::Time const span = board::Time(sw.seconds * double(board::kSecond));
    board::Time const begin = board::Now();
    board::Time nextProgress = begin + board::kSecond;
    auto done = [&] {
      // The time limit is tested first, so a camera that delivers nothing cannot keep the loop
      // running. With --frames the loop otherwise waits for the slowest camera to reach its
      // number.
      if (board::Now() - begin >= span) return true;
      if (sw.frames == 0) return false;
      for (auto const& [c, n] : s.Counts())
        if (n.frames < sw.frames) return false;
      return true;
    };
    while (!done() && !gInterrupted) {
      // Runs at most 100 ms of virtual time per turn, then returns to the loop for the progress
      // line. The condition also includes the interrupt flag, so a signal can end the turn early.
      sim.RunUntil([&] { return gInterrupted || done(); }, 100 * board::kMillisecond);
      if (board::Now() >= nextProgress && !sw.quiet) {
        nextProgress += board::kSecond;
        std::printf("progress: %.1f s virtual, frames", double(board::Now() - begin) / double(board::kSecond));
        for (auto const& [c, n] : s.Counts()) std::printf(" cam%u=%u", c, n.frames);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    if (gInterrupted) std::printf("vunoisp-sim: interrupted; stopping the stream\n");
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
                c, sw.frames ? delivered[c] : n.frames, n.outOfOrder, n.repeated, n.gaps, n.badChecks, n.noChecks, n.returnedUnused);
    // One camera without a single frame clears the flag, and the run then returns 1 even if no
    // step failed.
    frames &= n.frames > 0;
    auto const e = seen.find(c);
    // Only cameras that delivered metadata have an entry, so the others get no exposure line.
    if (e == seen.end()) continue;
    Seen const& x = e->second;
    if (x.low == x.high)
      std::printf("cam %u: exposure %u us and gain %.2f in every frame\n", c, x.first, x.firstGain / 256.0);
    else
      std::printf("cam %u: exposure %u us gain %.2f at the first frame, %u us gain %.2f at the last (%u to %u us)\n", c,
                  x.first, x.firstGain / 256.0, x.last, x.lastGain / 256.0, x.low, x.high);
  }
  if (beyond)
    std::printf("%u frames that arrived after each camera's %u were not kept (the stream was stopping)\n", beyond,
                sw.frames);
  std::printf("buffers: %" PRIu64 " lent, %zu not back; %" PRIu64 " PNG files\n", s.Lent(), s.Outstanding(), pngs);
  if (json) {
    std::fclose(json);
    std::printf("vunoisp-sim: frame metadata in %s/metadata.jsonl%s%s\n", sw.out.c_str(),
                pngs ? ", frames as PNG in " : "", pngs ? sw.out.c_str() : "");
  }
  // 130 is the shell's usual code for a run ended by SIGINT (128 + 2), and SIGTERM gives the same
  // here. It is returned after the files are closed and the summary is printed, and it takes
  // precedence over a failed step.
  if (gInterrupted) return 130;
  std::string failure = s.FirstFailure();
  if (!failure.empty()) std::printf("vunoisp-sim: first failing step: %s\n", failure.c_str());
  return failure.empty() && frames ? 0 : 1;
}
