// The shipped recorded streams, replayed in virtual time.
#include <gtest/gtest.h>

#include "SKVDReplay.h"
#include "Shellkern/Base.h"
#include "Virtclock/RunLoop.h"

namespace {
SKVDEventStream load(const std::string& name) {
  SKVDEventStream s;
  std::string err;
  EXPECT_TRUE(SKVDEventStream::load(std::string(SKIVD_STREAMS) + "/" + name, &s, &err)) << err;
  return s;
}
bool logged(const std::string& text) {
  for (auto& l : YtLog::captured())
    if (l.message == text) return true;
  return false;
}
}  // namespace

TEST(Replay, MouseGlideStopsThenAutohides) {
  SKVDHarness h;
  ASSERT_TRUE(h.boot());
  SKVDReplay r(h, load("mouse-glide-stop.stream"), false);
  r.schedule(h.now());
  h.runFor(0.6);
  EXPECT_NEAR(h.controller().previousPointerState()->modelPointerReferencePosition().x, 280, 0.5);
  EXPECT_TRUE(logged("Performing pointer recentering") == false);  // no region: nothing to recentre on
  h.runFor(0.13);
  EXPECT_TRUE(h.controller().previousPointerState()->isPressed());
  h.runUntil(8.4);  // the clicks do not move: the timer runs from the last movement (0.49 s)
  EXPECT_FALSE(h.controller().pointerIsAutohidden());
  h.runUntil(8.6);
  EXPECT_TRUE(h.controller().pointerIsAutohidden());
}

TEST(Replay, TrackpadLiftGlidesOnThenRecentres) {
  SKVDHarness h;
  ASSERT_TRUE(h.boot());
  SKVDReplay r(h, load("trackpad-lift-recentre.stream"), true);
  r.schedule(h.now());
  h.runFor(0.14);
  auto& mps = HvwMousePointerService::sharedInstance();
  bool glided = false;
  for (auto& m : mps.moves) glided = glided || m.kind == HvwPointerMove::Glide;
  EXPECT_TRUE(glided);
  double liftX = h.controller().previousPointerState()->modelPointerReferencePosition().x;
  h.runFor(0.5);
  // The service's glide events carried the pointer further along.
  EXPECT_GT(h.controller().previousPointerState()->modelPointerReferencePosition().x, liftX + 20);
  // A slow lift inside the region recentres the pointer on it (230, 100).
  h.runUntil(1.8);
  EXPECT_TRUE(logged("Performing pointer recentering"));
  EXPECT_NEAR(h.controller().previousPointerState()->modelPointerReferencePosition().x, 230, 0.05);
  EXPECT_NEAR(h.controller().previousPointerState()->modelPointerReferencePosition().y, 100, 0.05);
  h.runUntil(4.6);
  EXPECT_FALSE(h.controller().pointerIsAutohidden());
  h.runUntil(4.7);  // 3.25 s after the last finger lifted (1.4 s); the later click-only event does not restart it
  EXPECT_TRUE(h.controller().pointerIsAutohidden());
  EXPECT_TRUE(logged("Hiding pointer: autohide after delay for trackpad"));
}

TEST(Replay, HoverIntoClientRegion) {
  SKVDHarness h;
  ASSERT_TRUE(h.boot());
  SKVDReplay r(h, load("hover-client-region.stream"), true);
  r.schedule(h.now());
  h.runFor(0.5);
  auto& c = h.controller();
  EXPECT_EQ(c.previousPointerState()->debugRequestingClientString(), "com.example.demo-client");
  EXPECT_EQ(c.previousPointerState()->pointerShape()->shapeType, SqPointerShapeTypeRoundedRect);
  h.runFor(0.35);
  EXPECT_TRUE(c.previousPointerState()->isPressed());
  h.runFor(1.2);
  EXPECT_EQ(c.previousPointerClient(), c.systemPointerClient());
  EXPECT_TRUE(r.warnings.empty());
}
