// Start-up, the pointer path from event to picture, visibility timelines.
#include <gtest/gtest.h>

#include "Inclusio/Inclusio.h"
#include "Layerwerk/Render.h"
#include "SKVDHarness.h"
#include "Shellkern/Base.h"
#include "Virtclock/RunLoop.h"

namespace {
bool logged(const std::string& text) {
  for (auto& l : YtLog::captured())
    if (l.message == text) return true;
  return false;
}
}  // namespace

TEST(DaemonStartup, BuildsWindowsAndControllerOnce) {
  SKVDHarness h;
  ASSERT_TRUE(h.boot());
  EXPECT_EQ(h.delegate->windowBuilds, 1);
  EXPECT_TRUE(h.delegate->didFinishSceneCreation());
  EXPECT_EQ(HvwMousePointerService::sharedInstance().globalEventsTargetContextID, h.pointerWindowContextID());
  EXPECT_EQ(h.delegate->touchStream()->identifier, 3u);
  EXPECT_EQ(h.delegate->touchStream()->dispatchMode, 2);
  h.runFor(0.01);
  EXPECT_EQ(h.app->eventFetchThreadPriority, 47);
  // A scene with another identifier and a repeated scene change nothing.
  h.delegate->applicationDidCreateQsmScene(std::make_shared<QsmScene>("com.example.other", QsmSceneClientSettings{}));
  h.delegate->applicationDidCreateQsmScene(
      std::make_shared<QsmScene>(kSKVDSystemPointerSceneIdentifier, QsmSceneClientSettings{}));
  MainRunLoop::main().drain();
  EXPECT_EQ(h.delegate->windowBuilds, 1);
  EXPECT_EQ(YtAssertionHandler::failureCount(), 1);
}

TEST(DaemonStartup, RefusedPortalSceneEndsWithFailureStatus) {
  SKVDHarnessOptions o;
  o.refusePortalScene = true;
  SKVDHarness h(o);
  EXPECT_FALSE(h.boot());
  EXPECT_NE(h.exitStatus, 0);
  EXPECT_TRUE(logged("Request for portal scene scene from defaultShell failed - exiting"));
  EXPECT_EQ(h.delegate->windowBuilds, 0);
}

TEST(DaemonStartup, ScenesInEitherOrder) {
  // The portal scene answered late: the rendering scene arrives first.
  QsmWorkspace::shared().answerDelay = 0.5;
  SKVDHarness h;
  ASSERT_TRUE(h.boot(2.0));
  EXPECT_EQ(h.delegate->windowBuilds, 1);
}

TEST(PointerPath, FirstEventPlacesPointerAndRenders) {
  SKVDHarness h;
  ASSERT_TRUE(h.boot());
  h.pointer(100, 80);
  auto& c = h.controller();
  ASSERT_TRUE(c.previousPointerState());
  EXPECT_EQ(c.previousPointerClient(), c.systemPointerClient());
  EXPECT_EQ(c.previousPointerState()->modelPointerReferencePosition().x, 100);
  EXPECT_EQ(h.renderer().pointerShapePositionXProperty->value(), 100);
  h.runFor(0.5);
  auto img = h.render();
  ASSERT_TRUE(img);
  // The pointer's material darkens the light background under it.
  double under = SKVDHarness::meanLuma(*img, TrRect(96, 76, 8, 8));
  double bg = SKVDHarness::meanLuma(*h.background(), TrRect(96, 76, 8, 8));
  EXPECT_LT(under, bg - 0.2);
  double away = SKVDHarness::meanLuma(*img, TrRect(20, 20, 8, 8));
  EXPECT_NEAR(away, SKVDHarness::meanLuma(*h.background(), TrRect(20, 20, 8, 8)), 0.01);
}
