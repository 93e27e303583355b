// skiv-client: a small client of the pointer daemon. Connects to its two
// endpoints, sets a hover region with a shape, optionally asks for the
// service keep-alive, and prints the interaction-state pushes it receives.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SkivServices/Client.h"
#include "Virtclock/RunLoop.h"

namespace {
void usage(FILE* to) {
  std::fprintf(to,
               "usage: skiv-client [--rect x,y,w,h] [--radius R] [--shape rect|circle|system] [--context ID]\n"
               "                   [--seconds S] [--keep-alive] [--overlay]\n"
               "--rect: the region in screen points, width and height more than 0 (140,90,80,40); --radius: the\n"
               "rounded rectangle's corner, 0 to 4096 (10); --context: 0 to 4294967295 (77); --seconds: how long\n"
               "to stay connected, 0 to 3600 (10).\n");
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

bool refused(const std::string& k, const std::string& v, const char* want) {
  std::fprintf(stderr, "skiv-client: %s %s: must be %s\n", k.c_str(), v.c_str(), want);
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  double x = 140, y = 90, w = 80, h = 40, radius = 10, seconds = 10;
  std::string shape = "rect";
  bool keepAlive = false, underlay = true;
  uint32_t context = 77;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i], v;
    auto next = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "skiv-client: %s needs a value (skiv-client --help lists the switches)\n", k.c_str());
        return false;
      }
      v = argv[++i];
      return true;
    };
    bool ok = true;
    double d = 0;
    if (k == "--rect") {
      double r[4];
      size_t from = 0;
      int n = 0;
      ok = next();
      for (; ok && n < 4; ++n) {
        size_t comma = v.find(',', from);
        if (!number(v.substr(from, comma == std::string::npos ? std::string::npos : comma - from), &r[n])) break;
        if ((comma == std::string::npos) != (n == 3)) break;
        from = comma + 1;
      }
      if (ok && (n != 4 || !(r[2] > 0 && r[3] > 0)))
        ok = refused(k, v, "x,y,w,h: four numbers, width and height more than 0");
      if (ok) x = r[0], y = r[1], w = r[2], h = r[3];
    } else if (k == "--radius") {
      ok = next() && ((number(v, &d) && d >= 0 && d <= 4096) || refused(k, v, "a number from 0 to 4096"));
      if (ok) radius = d;
    } else if (k == "--shape") {
      ok = next() && (v == "rect" || v == "circle" || v == "system" || refused(k, v, "rect, circle or system"));
      if (ok) shape = v;
    } else if (k == "--context") {
      ok = next() && ((v.find_first_not_of("0123456789") == std::string::npos && number(v, &d) && d <= 0xffffffffu) ||
                      refused(k, v, "a whole number from 0 to 4294967295"));
      if (ok) context = static_cast<uint32_t>(d);
    } else if (k == "--seconds") {
      ok = next() && ((number(v, &d) && d >= 0 && d <= 3600) || refused(k, v, "a number from 0 to 3600"));
      if (ok) seconds = d;
    } else if (k == "--keep-alive")
      keepAlive = true;
    else if (k == "--overlay")
      underlay = false;
    else if (k == "--help" || k == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "skiv-client: unknown switch %s (skiv-client --help lists the switches)\n", k.c_str());
      return 2;
    }
    if (!ok) return 2;
  }
  std::string error;
  auto client = SqPointerClientController::connect(&error);
  if (!client) {
    std::fprintf(stderr, "skiv-client: %s (is skivd running?)\n", error.c_str());
    return 1;
  }
  client->onInteractionStateChanged = [](int64_t s) {
    std::printf("interaction state: %s\n", SqPointerClientInteractionStateToString(s).c_str());
    std::fflush(stdout);
  };
  // Deceleration questions: glide to the region's centre.
  client->decelerationTargetProvider = [&](TrPoint t, TrPoint, uint32_t, double, double, double) {
    bool inside = t.x >= x && t.x < x + w && t.y >= y && t.y < y + h;
    return inside ? TrPoint{x + w / 2, y + h / 2} : t;
  };
  auto region = std::make_shared<SqPointerHoverRegion>();
  region->contentBounds = TrRect(x, y, w, h);
  TrRect local(-w / 2, -h / 2, w, h);
  region->pointerShape = shape == "circle"   ? SqPointerShape::circleWithBounds(local)
                         : shape == "system" ? SqPointerShape::systemShape()
                                             : SqPointerShape::roundedRectWithBounds(local, radius, "continuous");
  region->shouldPointerUnderlayContent = underlay;
  region->coordinateSpaceSourceContextID = context;
  region->pointerRecenteringAxes = 3;
  client->createPointerPortalSourceCollection([&](SqPortalCollectionRef c, YtErrorRef e) {
    if (e) {
      std::fprintf(stderr, "skiv-client: portal sources refused: %s %ld\n", e->domain.c_str(), e->code);
    } else if (c)
      std::printf("portal sources: pointer %u/%llu\n", c->pointerPortalSource.sourceContextID,
                  static_cast<unsigned long long>(c->pointerPortalSource.sourceLayerRenderID));
    region->pointerPortalSourceCollection = c;
    client->setActiveHoverRegion(region, [](YtErrorRef e) {
      if (e)
        std::printf("hover region refused: %s %ld\n", e->domain.c_str(), e->code);
      else
        std::printf("hover region active\n");
      std::fflush(stdout);
    });
  });
  if (keepAlive) client->setWantsServiceKeepAlive(true);
  auto& loop = MainRunLoop::main();
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    loop.waitForWork(50);
    loop.drain();
    if (!client->isConnected()) {
      std::printf("skiv-client: daemon went away\n");
      return 1;
    }
  }
  client->disconnect();
  loop.drain();
  return 0;
}
