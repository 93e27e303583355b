// skiv-client: a small client of the pointer daemon. Connects to its two
// endpoints, sets a hover region with a shape, optionally asks for the
// service keep-alive, and prints the interaction-state pushes it receives.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SkivServices/Client.h"
#include "Virtclock/RunLoop.h"

int main(int argc, char** argv) {
  double x = 140, y = 90, w = 80, h = 40, radius = 10, seconds = 10;
  std::string shape = "rect";
  bool keepAlive = false, underlay = true;
  uint32_t context = 77;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto val = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (k == "--rect") {
      if (std::sscanf(val(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h) != 4) {
        std::fprintf(stderr, "--rect x,y,w,h\n");
        return 2;
      }
    } else if (k == "--radius")
      radius = std::atof(val());
    else if (k == "--shape")
      shape = val();
    else if (k == "--context")
      context = static_cast<uint32_t>(std::strtoul(val(), nullptr, 10));
    else if (k == "--seconds")
      seconds = std::atof(val());
    else if (k == "--keep-alive")
      keepAlive = true;
    else if (k == "--overlay")
      underlay = false;
    else {
      std::fprintf(stderr,
                   "usage: skiv-client [--rect x,y,w,h] [--radius R] [--shape rect|circle|system] "
                   "[--context ID] [--seconds S] [--keep-alive] [--overlay]\n");
      return 2;
    }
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
