// skivd: the pointer UI daemon. On this platform it replays a recorded input
// stream (or waits for clients), renders the pointer at the display's rate into
// PNG frames and serves clients on its two service endpoints.
#include <sys/stat.h>

#include <chrono>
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
void usage() {
  std::fprintf(stderr,
               "usage: skivd [--stream FILE] [--out DIR] [--fps N] [--size WxH] [--scale S] [--rights FILE]\n"
               "             [--settings FILE] [--realtime] [--delay SECONDS] [--linger SECONDS] [--no-sockets]\n"
               "             [--demo-client | --no-demo-client]\n"
               "             [--frames all|none|T1,T2,...] [--background PNG] [--refuse-portal] [--verbose]\n"
               "Frames (frame_NNNNN.png) and frames.jsonl go to --out DIR, by default out/<stream name>\n"
               "(out/skivd without a stream); --frames none writes frames.jsonl only.\n");
}

struct Args {
  std::string stream, out, rights, settings, background, frames = "all";
  double fps = 60, scale = 1, linger = 0, delay = 0;
  int width = 320, height = 240;
  bool realtime = false, sockets = true, demoClient = false, noDemoClient = false, refusePortal = false,
       verbose = false;
};

bool parseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto next = [&](std::string* v) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "skivd: %s needs a value\n", k.c_str());
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (k == "--stream") {
      if (!next(&a->stream)) return false;
    } else if (k == "--out") {
      if (!next(&a->out)) return false;
    } else if (k == "--rights") {
      if (!next(&a->rights)) return false;
    } else if (k == "--settings") {
      if (!next(&a->settings)) return false;
    } else if (k == "--background") {
      if (!next(&a->background)) return false;
    } else if (k == "--frames") {
      if (!next(&a->frames)) return false;
    } else if (k == "--fps") {
      if (!next(&v)) return false;
      a->fps = std::atof(v.c_str());
    } else if (k == "--scale") {
      if (!next(&v)) return false;
      a->scale = std::atof(v.c_str());
    } else if (k == "--linger") {
      if (!next(&v)) return false;
      a->linger = std::atof(v.c_str());
    } else if (k == "--delay") {
      if (!next(&v)) return false;
      a->delay = std::atof(v.c_str());
    } else if (k == "--size") {
      if (!next(&v) || std::sscanf(v.c_str(), "%dx%d", &a->width, &a->height) != 2) return false;
    } else if (k == "--realtime")
      a->realtime = true;
    else if (k == "--no-sockets")
      a->sockets = false;
    else if (k == "--demo-client")
      a->demoClient = true;
    else if (k == "--no-demo-client") {
      a->demoClient = false;
      a->noDemoClient = true;
    } else if (k == "--refuse-portal")
      a->refusePortal = true;
    else if (k == "--verbose")
      a->verbose = true;
    else if (k == "--help" || k == "-h") {
      usage();
      std::exit(0);
    } else {
      std::fprintf(stderr, "skivd: unknown option %s\n", k.c_str());
      return false;
    }
  }
  if (!(a->fps > 0 && a->fps <= 240) || !(a->scale > 0 && a->scale <= 4) || a->width <= 0 || a->height <= 0 ||
      a->width > 4096 || a->height > 4096) {
    std::fprintf(stderr, "skivd: fps, scale or size out of range\n");
    return false;
  }
  return true;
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
  if (!parseArgs(argc, argv, &a)) {
    usage();
    return 2;
  }
  YtLog::setEcho(true);
  YtLog::setMinimumEchoLevel(a.verbose ? YtLogLevel::Debug : YtLogLevel::Default);
  SKVDEventStream stream;
  std::string error;
  if (!a.stream.empty() && !SKVDEventStream::load(a.stream, &stream, &error)) {
    std::fprintf(stderr, "skivd: %s\n", error.c_str());
    return 2;
  }
  if (!a.rights.empty() && !YtEntitlementRegistry::shared().loadFile(a.rights, &error)) {
    std::fprintf(stderr, "skivd: %s\n", error.c_str());
    return 2;
  }
  // Said first, so that nobody waits for a region the stream names but nobody sets
  // (unless --no-demo-client says that client processes set them).
  if (int n = SKVDReplay::regionLineCount(stream); n > 0 && !a.demoClient && !a.noDemoClient)
    std::printf(
        "skivd: %s: %d region line%s of the stream skipped: without --demo-client the hover regions "
        "are those client processes set\n",
        a.stream.c_str(), n, n == 1 ? "" : "s");
  if (!a.settings.empty()) RnDomainStore::setStorePath(SKVDPointerDomain::domainName(), a.settings);
  if (a.out.empty()) {
    std::string name = a.stream.empty() ? "skivd" : std::filesystem::path(a.stream).stem().string();
    a.out = "out/" + (name.empty() ? std::string("skivd") : name);
  }
  // Images unless "none"; frames.jsonl always.
  bool wantImages = a.frames != "none";
  std::vector<double> frameTimes;
  if (wantImages && a.frames != "all") {
    std::string t;
    for (char c : a.frames + ",") {
      if (c == ',') {
        if (!t.empty()) frameTimes.push_back(std::atof(t.c_str()));
        t.clear();
      } else
        t += c;
    }
  }
  {
    std::error_code ec;
    std::filesystem::create_directories(a.out, ec);
    if (ec) {
      std::fprintf(stderr, "skivd: %s: cannot create the output folder: %s\n", a.out.c_str(), ec.message().c_str());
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
      std::fprintf(stderr, "skivd: %s: not a PNG image\n", a.background.c_str());
      return 2;
    }
  }
  SKVDHarness h(o);
  if (!h.boot()) return h.exitStatus ? h.exitStatus : 1;
  for (auto& w : RnDomainStore::lastLoadWarnings()) std::fprintf(stderr, "skivd: %s\n", w.c_str());
  auto& loop = MainRunLoop::main();
  SKVDReplay replay(h, stream, a.demoClient);
  // The stream starts after the delay (time for clients to connect); frames start with it.
  double origin = loop.now();
  double start = origin + std::max(0.0, a.delay);
  double end = start + stream.duration() + a.linger;
  replay.schedule(start);
  // Frames at the display's rate.
  int frame = 0;
  std::ofstream meta;
  meta.open(a.out + "/frames.jsonl");
  if (!meta) {
    std::fprintf(stderr, "skivd: %s/frames.jsonl: cannot be written\n", a.out.c_str());
    return 2;
  }
  double interval = 1.0 / a.fps;
  size_t nextTimed = 0;
  std::function<void()> renderFrame = [&] {
    double t = loop.now() - start;
    _ZvLumaTrackingBackdropView::sampleAll();
    bool take = frameTimes.empty() || (nextTimed < frameTimes.size() && t + 1e-9 >= frameTimes[nextTimed]);
    if (take) {
      if (!frameTimes.empty()) nextTimed++;
      if (wantImages) {
        auto img = h.render();
        char name[64];
        std::snprintf(name, sizeof name, "frame_%05d.png", frame);
        if (img) LmWritePNG(*img, a.out + "/" + name);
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
      meta << line;
      std::printf("%s", line);
      frame++;
    }
    if (loop.now() + interval <= end + 1e-9) loop.asyncAfter(interval, renderFrame);
  };
  loop.asyncAfter(start - loop.now(), renderFrame);
  if (a.sockets) std::printf("skivd: serving on %s\n", YtServiceConnection::socketDirectory().c_str());
  std::fflush(stdout);
  auto wallStart = std::chrono::steady_clock::now();
  while (loop.now() < end - 1e-9 || loop.nextTimerNs() <= static_cast<uint64_t>(end * 1e9)) {
    uint64_t next = std::min<uint64_t>(loop.nextTimerNs(), static_cast<uint64_t>(end * 1e9 + 0.5));
    if (a.realtime) {
      // Let virtual time follow the wall clock, serving clients meanwhile.
      for (;;) {
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() + origin;
        if (wall * 1e9 >= static_cast<double>(next)) break;
        loop.waitForWork(std::max(1, static_cast<int>((static_cast<double>(next) * 1e-9 - wall) * 1000)));
        loop.drain();
      }
    }
    loop.runUntil(next);
    if (next >= static_cast<uint64_t>(end * 1e9 + 0.5) && loop.nextTimerNs() > next) break;
  }
  loop.drain();
  for (auto& w : replay.warnings) std::fprintf(stderr, "skivd: %s: %s\n", a.stream.c_str(), w.c_str());
  std::fflush(stdout);
  return 0;
}
