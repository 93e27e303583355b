// skivd: the pointer UI daemon. On this platform it replays a recorded input
// stream (or waits for clients), renders the pointer at the display's rate into
// PNG frames and serves clients on its two service endpoints.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Layerwerk/Render.h"
#include "SKVDHarness.h"
#include "SKVDReplay.h"
#include "Shellkern/Connection.h"
#include "SkivServices/Client.h"
#include "Tunepanel/Tunepanel.h"
#include "Virtclock/RunLoop.h"

namespace {
// The signal that asked the run to end (SIGINT or SIGTERM), 0 while it runs.
volatile std::sig_atomic_t gInterrupted = 0;
void onSignal(int sig) { gInterrupted = sig; }

// Longest --delay and --linger: an hour of virtual time.
constexpr double kMaxWaitSeconds = 3600;

void usage(FILE* to) {
  std::fprintf(to,
               "usage: skivd [--stream FILE] [--out DIR] [--fps N] [--size WxH] [--scale S] [--rights FILE]\n"
               "             [--settings FILE] [--realtime] [--delay SECONDS] [--linger SECONDS] [--no-sockets]\n"
               "             [--demo-client | --no-demo-client] [--frames all|none|T1,T2,...]\n"
               "             [--background PNG] [--refuse-portal] [--verbose | --quiet]\n"
               "Frames (frame_NNNNN.png) and frames.jsonl go to --out DIR, by default out/<stream name>\n"
               "(out/skivd without a stream); --frames none writes frames.jsonl only, T1,T2,... (seconds,\n"
               "ascending) the first frame at or after each time. Each frame's line is also printed unless\n"
               "--quiet, which leaves only warnings and errors on the terminal.\n"
               "--fps: more than 0, at most 240 (60); --size: 1..4096 each (320x240); --scale: more than 0,\n"
               "at most 4 (1); --delay, --linger: 0 to 3600 seconds (0).\n");
}

struct Args {
  std::string stream, out, rights, settings, background, frames = "all";
  double fps = 60, scale = 1, linger = 0, delay = 0;
  int width = 320, height = 240;
  bool realtime = false, sockets = true, demoClient = false, noDemoClient = false, refusePortal = false,
       verbose = false, quiet = false;
};

void refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* fmt, ...) {
  std::fputs("skivd: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

// A whole decimal number, nothing before or after it.
bool number(const std::string& s, double* v) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (!end || *end || !std::isfinite(d)) return false;
  *v = d;
  return true;
}

// `v` as a number in (lo, hi] (or [lo, hi] when `loIncluded`), refused with the range otherwise.
bool numberIn(const std::string& k, const std::string& v, double lo, bool loIncluded, double hi, double* out) {
  double d = 0;
  if (number(v, &d) && (loIncluded ? d >= lo : d > lo) && d <= hi) {
    *out = d;
    return true;
  }
  refuse("%s %s: must be a number %s %g and at most %g", k.c_str(), v.c_str(), loIncluded ? "of at least" : "more than",
         lo, hi);
  return false;
}

bool sizeIn(const std::string& v, int* w, int* h) {
  auto x = v.find('x');
  double dw = 0, dh = 0;
  if (x != std::string::npos && number(v.substr(0, x), &dw) && number(v.substr(x + 1), &dh) && dw == std::floor(dw) &&
      dh == std::floor(dh) && dw >= 1 && dw <= 4096 && dh >= 1 && dh <= 4096 &&
      v.find_first_not_of("0123456789x") == std::string::npos) {
    *w = static_cast<int>(dw);
    *h = static_cast<int>(dh);
    return true;
  }
  refuse("--size %s: must be WxH, each a whole number from 1 to 4096", v.c_str());
  return false;
}

// Slack of frame times against the frame clock (whole nanoseconds): far below a frame.
constexpr double kFrameSlack = 1e-6;

// The times of --frames T1,T2,...: numbers of seconds, ascending, from 0 to the
// last frame's time.
bool frameTimesIn(const std::string& v, double lastFrame, std::vector<double>* out) {
  const char* choices = "all, none or ascending times in seconds";
  for (size_t from = 0;;) {
    size_t comma = v.find(',', from);
    std::string item = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    double t = 0;
    if (!number(item, &t)) {
      refuse("--frames %s: '%s' is not a time; must be %s from 0 to %.3f", v.c_str(), item.c_str(), choices, lastFrame);
      return false;
    }
    if (t < 0 || t > lastFrame + kFrameSlack) {
      refuse("--frames %s: %s is outside the run; must be %s from 0 to %.3f", v.c_str(), item.c_str(), choices,
             lastFrame);
      return false;
    }
    if (!out->empty() && t <= out->back()) {
      refuse("--frames %s: %s does not come after %g; must be %s", v.c_str(), item.c_str(), out->back(), choices);
      return false;
    }
    out->push_back(t);
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

enum class Parsed { Run, Help, Refused };

Parsed parseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto next = [&](std::string* v) {
      if (i + 1 >= argc) {
        refuse("%s needs a value (skivd --help lists the switches)", k.c_str());
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    if (k == "--stream")
      ok = next(&a->stream);
    else if (k == "--out")
      ok = next(&a->out);
    else if (k == "--rights")
      ok = next(&a->rights);
    else if (k == "--settings")
      ok = next(&a->settings);
    else if (k == "--background")
      ok = next(&a->background);
    else if (k == "--frames")
      ok = next(&a->frames);  // checked once the stream's length is known
    else if (k == "--fps")
      ok = next(&v) && numberIn(k, v, 0, false, 240, &a->fps);
    else if (k == "--scale")
      ok = next(&v) && numberIn(k, v, 0, false, 4, &a->scale);
    else if (k == "--linger")
      ok = next(&v) && numberIn(k, v, 0, true, kMaxWaitSeconds, &a->linger);
    else if (k == "--delay")
      ok = next(&v) && numberIn(k, v, 0, true, kMaxWaitSeconds, &a->delay);
    else if (k == "--size")
      ok = next(&v) && sizeIn(v, &a->width, &a->height);
    else if (k == "--realtime")
      a->realtime = true;
    else if (k == "--no-sockets")
      a->sockets = false;
    else if (k == "--demo-client")
      a->demoClient = true;
    else if (k == "--no-demo-client")
      a->noDemoClient = true;
    else if (k == "--refuse-portal")
      a->refusePortal = true;
    else if (k == "--verbose")
      a->verbose = true;
    else if (k == "--quiet")
      a->quiet = true;
    else if (k == "--help" || k == "-h")
      return Parsed::Help;
    else {
      if (k.rfind("-", 0) == 0)
        refuse("unknown switch %s (skivd --help lists the switches)", k.c_str());
      else
        refuse("%s: not a switch; a stream is given with --stream (skivd --help lists the switches)", k.c_str());
      return Parsed::Refused;
    }
    if (!ok) return Parsed::Refused;
  }
  if (a->demoClient && a->noDemoClient) {
    refuse("--demo-client and --no-demo-client exclude each other");
    return Parsed::Refused;
  }
  if (a->verbose && a->quiet) {
    refuse("--verbose and --quiet exclude each other");
    return Parsed::Refused;
  }
  return Parsed::Run;
}

// The settings file must be there and readable, and every line of it good.
bool settingsUsable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    refuse("--settings %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode) || !std::ifstream(path)) {
    refuse("--settings %s: not a readable file", path.c_str());
    return false;
  }
  RnDomainStore::setStorePath(SKVDPointerDomain::domainName(), path);
  SKVDPointerDomain::rootSettings();  // reads the file now, before anything uses the settings
  auto warnings = RnDomainStore::lastLoadWarnings();
  for (auto& w : warnings) refuse("--settings %s", w.c_str());
  return warnings.empty();
}

// The folder of the service sockets: a folder, made when missing.
bool socketFolderUsable() {
  std::string dir = YtServiceConnection::socketDirectory();
  const char* from = std::getenv("SKIV_SERVICE_DIR") && *std::getenv("SKIV_SERVICE_DIR") ? "SKIV_SERVICE_DIR " : "";
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    refuse("%s%s: not a folder, so the service sockets cannot be made there (--no-sockets runs without them)", from,
           dir.c_str());
    return false;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  refuse("%s%s: the socket folder cannot be made: %s (--no-sockets runs without sockets)", from, dir.c_str(),
         std::strerror(errno));
  return false;
}

// Writes a frame's image to `path` whole: to a temporary name first, renamed once complete.
bool writeFrameImage(const Pixshare& image, const std::string& path) {
  std::string part = path + ".part";
  if (!LmWritePNG(image, part)) {
    std::remove(part.c_str());
    return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

// A client's name inside a JSON string: quotes, backslashes and control characters escaped.
std::string jsonText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  switch (parseArgs(argc, argv, &a)) {
    case Parsed::Help: usage(stdout); return 0;
    case Parsed::Refused: return 2;
    case Parsed::Run: break;
  }
  // Interrupted, the run stops between two frames, so every file it leaves is whole.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a frame's line as soon as it is made
  YtLog::setEcho(true);
  YtLog::setMinimumEchoLevel(a.verbose ? YtLogLevel::Debug : a.quiet ? YtLogLevel::Error : YtLogLevel::Default);
  SKVDEventStream stream;
  std::string error;
  if (!a.stream.empty() && !SKVDEventStream::load(a.stream, &stream, &error)) {
    refuse("--stream %s", error.c_str());
    return 2;
  }
  // Images unless "none"; frames.jsonl always.
  bool wantImages = a.frames != "none";
  std::vector<double> frameTimes;
  // Frames at the display's rate from the stream's start to its end (and the linger).
  double runLength = stream.duration() + a.linger, interval = 1.0 / a.fps;
  long lastTick = static_cast<long>(std::floor(runLength * a.fps + kFrameSlack));
  if (wantImages && a.frames != "all" && !frameTimesIn(a.frames, lastTick * interval, &frameTimes)) return 2;
  if (!a.rights.empty() && !YtEntitlementRegistry::shared().loadFile(a.rights, &error)) {
    refuse("--rights %s", error.c_str());
    return 2;
  }
  if (!a.settings.empty() && !settingsUsable(a.settings)) return 2;
  if (a.sockets && !socketFolderUsable()) return 2;
  if (a.out.empty()) {
    std::string name = a.stream.empty() ? "skivd" : std::filesystem::path(a.stream).stem().string();
    a.out = "out/" + (name.empty() ? std::string("skivd") : name);
  }
  {
    std::error_code ec;
    std::filesystem::create_directories(a.out, ec);
    if (ec) {
      refuse("--out %s: cannot create the output folder: %s", a.out.c_str(), ec.message().c_str());
      return 2;
    }
  }
  SKVDHarnessOptions o;
  o.width = a.width;
  o.height = a.height;
  o.scale = a.scale;
  o.sockets = a.sockets;
  o.refusePortalScene = a.refusePortal;
  if (!a.background.empty()) {
    o.background = LmReadPNG(a.background);
    if (!o.background) {
      refuse("--background %s: not a PNG image", a.background.c_str());
      return 2;
    }
  }
  std::string metaPath = a.out + "/frames.jsonl";
  FILE* meta = std::fopen(metaPath.c_str(), "w");
  if (!meta) {
    refuse("--out %s: %s cannot be written: %s", a.out.c_str(), metaPath.c_str(), std::strerror(errno));
    return 2;
  }
  // Said first, so that nobody waits for a region the stream names but nobody sets
  // (unless --no-demo-client says that client processes set them).
  if (int n = SKVDReplay::regionLineCount(stream); n > 0 && !a.demoClient && !a.noDemoClient)
    std::fprintf(stderr,
                 "skivd: %s: %d region line%s of the stream skipped: without --demo-client the hover regions "
                 "are those client processes set\n",
                 a.stream.c_str(), n, n == 1 ? "" : "s");
  SKVDHarness h(o);
  if (!h.boot()) return h.exitStatus ? h.exitStatus : 1;
  auto service = h.controller().serviceClientContextController();
  if (std::string e = service->listenerErrors(); a.sockets && !e.empty()) {
    refuse("%s (--no-sockets runs without sockets)", e.c_str());
    service->stopListening();
    return 2;
  }
  auto& loop = MainRunLoop::main();
  SKVDReplay replay(h, stream, a.demoClient);
  // The stream starts after the delay (time for clients to connect); frames start with it.
  double origin = loop.now();
  double start = origin + a.delay;
  double end = start + runLength;
  replay.schedule(start);
  int frame = 0, status = 0;
  size_t nextTimed = 0;
  long tick = 0;  // frames of the display since the start, taken or not
  std::function<void()> renderFrame = [&] {
    double t = loop.now() - start;
    _ZvLumaTrackingBackdropView::sampleAll();
    // A frame is taken for every asked time it reaches (several when they fall within one frame).
    bool take = frameTimes.empty();
    while (nextTimed < frameTimes.size() && t + kFrameSlack >= frameTimes[nextTimed]) {
      take = true;
      nextTimed++;
    }
    if (take && status == 0) {
      if (wantImages) {
        auto img = h.render();
        char name[64];
        std::snprintf(name, sizeof name, "frame_%05d.png", frame);
        std::string path = a.out + "/" + name;
        if (!img || !writeFrameImage(*img, path)) {
          std::fprintf(stderr, "skivd: %s cannot be written\n", path.c_str());
          status = 1;
          return;
        }
      }
      auto& c = h.controller();
      auto st = c.previousPointerState();
      char line[1024];
      std::snprintf(line, sizeof line,
                    "{\"frame\":%d,\"time\":%.6f,\"x\":%.3f,\"y\":%.3f,\"shown_x\":%.3f,\"shown_y\":%.3f,\"hidden\":%s,"
                    "\"pressed\":%s,\"shape\":%lld,\"owner\":\"%s\",\"clients\":%zu}\n",
                    frame, t, st ? st->modelPointerReferencePosition().x : 0.0,
                    st ? st->modelPointerReferencePosition().y : 0.0,
                    h.renderer().pointerShapePositionXProperty->presentationValue(),
                    h.renderer().pointerShapePositionYProperty->presentationValue(),
                    st && st->isPointerAutoHidden() ? "true" : "false", st && st->isPressed() ? "true" : "false",
                    st && st->pointerShape() ? static_cast<long long>(st->pointerShape()->shapeType) : 1LL,
                    st ? jsonText(st->debugRequestingClientString()).c_str() : "",
                    c.serviceClientContextController()->clientCount());
      // One write per line: the file holds whole lines whenever the run ends.
      if (std::fputs(line, meta) < 0 || std::fflush(meta) != 0) {
        std::fprintf(stderr, "skivd: %s cannot be written: %s\n", metaPath.c_str(), std::strerror(errno));
        status = 1;
        return;
      }
      if (!a.quiet) std::fputs(line, stdout);
      frame++;
    }
    // Each frame is due at its own time from the start, so rounding does not add up.
    if (++tick <= lastTick) loop.asyncAfter(start + tick * interval - loop.now(), renderFrame);
  };
  loop.asyncAfter(start - loop.now(), renderFrame);
  if (a.sockets && !a.quiet)
    std::fprintf(stderr, "skivd: serving on %s\n", YtServiceConnection::socketDirectory().c_str());
  auto wallStart = std::chrono::steady_clock::now();
  auto running = [&] { return !gInterrupted && status == 0; };
  uint64_t endNs = static_cast<uint64_t>(std::ceil((end + kFrameSlack) * 1e9));
  while (running() && loop.nextTimerNs() <= endNs) {
    uint64_t next = loop.nextTimerNs();
    if (a.realtime) {
      // Let virtual time follow the wall clock, serving clients meanwhile; an interrupt
      // is seen within a few hundredths of a second.
      while (running()) {
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() + origin;
        if (wall * 1e9 >= static_cast<double>(next)) break;
        loop.waitForWork(std::clamp(static_cast<int>((static_cast<double>(next) * 1e-9 - wall) * 1000), 1, 50));
        loop.drain();
      }
      if (!running()) break;
    }
    loop.runUntil(next);
  }
  if (running()) loop.drain();
  std::fclose(meta);
  service->stopListening();
  for (auto& w : replay.warnings) std::fprintf(stderr, "skivd: %s: %s\n", a.stream.c_str(), w.c_str());
  std::fflush(stdout);
  if (int sig = gInterrupted) {
    // Ended as the signal asked, once the files are whole.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return status;
}
