// More of the controller: fast movement, deceleration targets, keep-alive,
// periodic transform refresh, scene updates.
#include <cmath>

#include "controller_fixture.h"

TEST_F(ControllerFixture, FastMovementKeepsOnlyTheOwningRegion) {
  c().settings()->setVelocityThresholdForClientInteraction(1000);
  auto a = client(300), b = client(301);
  setRegion(*a, bareRegion(TrRect(0, 0, 100, 100), 7));
  setRegion(*b, bareRegion(TrRect(200, 0, 100, 100), 8));
  h.pointer(10, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  ASSERT_EQ(c().previousPointerState()->debugRequestingClientString(), "com.example.app300");
  for (int i = 1; i <= 5; ++i) {
    h.runFor(0.01);
    h.pointer(10 + 60 * i, 10, 0, 0, kHvwPointerSourceMouse, 60, 0, {ctx(300, 7)});  // 6000 pt/s
  }
  EXPECT_TRUE(c().hasPointerVelocityCrossedHighThreshold());
  EXPECT_EQ(c().serviceClientContextController()->clientInteractionState(), 2);
  EXPECT_TRUE(c().stateForClient(c().previousPointerClient().get())->activeHoverRegion);
  h.pointer(250, 10, 0, 0, kHvwPointerSourceMouse, 60, 0, {ctx(301, 8)});
  EXPECT_EQ(c().previousPointerClient(), c().systemPointerClient());  // b lost its region while fast
}

TEST_F(ControllerFixture, DecelerationTargetFromTheHitClient) {
  auto cl = client(300);
  setRegion(*cl, bareRegion(TrRect(0, 0, 400, 300), 7));
  cl->decelerationTargetProvider = [](TrPoint, TrPoint, uint32_t, double radius, double, double cone) {
    EXPECT_EQ(radius, 60);
    EXPECT_NEAR(cone, M_PI / 6, 1e-9);
    return TrPoint{150, 90};
  };
  auto& mps = HvwMousePointerService::sharedInstance();
  mps.hitTestProvider = [](TrPoint) { return std::vector<HvwHitTestContextRef>{ctx(300, 7)}; };
  h.pointer(50, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 7)});
  h.runFor(0.01);
  h.pointer(60, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 7)});
  h.runFor(0.01);
  h.pointer(60, 50, 0, 0, kHvwPointerSourceTrackpad, 0, 0, {ctx(300, 7)});
  h.runFor(0.01);
  ASSERT_FALSE(mps.moves.empty());
  auto& last = mps.moves.back();
  EXPECT_EQ(last.kind, HvwPointerMove::Glide);
  EXPECT_EQ(last.position.point.x, 150);
  EXPECT_EQ(last.restrictingToPID, 300);
  EXPECT_FALSE(last.initialVelocity);
}

TEST_F(ControllerFixture, LateDecelerationAnswerAfterTouchDownIsIgnored) {
  auto cl = client(300);
  setRegion(*cl, bareRegion(TrRect(0, 0, 400, 300), 7));
  cl->decelerationTargetProvider = [](TrPoint, TrPoint, uint32_t, double, double, double) { return TrPoint{150, 90}; };
  auto& mps = HvwMousePointerService::sharedInstance();
  mps.hitTestProvider = [](TrPoint) { return std::vector<HvwHitTestContextRef>{ctx(300, 7)}; };
  h.pointer(50, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 7)});
  h.runFor(0.01);
  h.pointer(60, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 7)});
  h.runFor(0.01);
  // Lift, then touch down again before the answers arrive.
  auto lift = h.pointer(60, 50, 0, 0, kHvwPointerSourceTrackpad, 0, 0, {ctx(300, 7)});
  (void)lift;
  h.pointer(61, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 7)});
  size_t moves = mps.moves.size();
  h.runFor(0.05);
  for (size_t i = moves; i < mps.moves.size(); ++i) EXPECT_NE(mps.moves[i].position.point.x, 150);
}

TEST_F(ControllerFixture, KeepAliveIsCountedPerClient) {
  auto cl = client(300, {"com.norrow.skiv.service-keep-alive-assertion"});
  cl->setWantsServiceKeepAlive(true);
  cl->setWantsServiceKeepAlive(true);
  MainRunLoop::main().drain();
  EXPECT_TRUE(c().holdsTransaction());
  cl->setWantsServiceKeepAlive(false);
  MainRunLoop::main().drain();
  EXPECT_FALSE(c().holdsTransaction());
}

TEST_F(ControllerFixture, PeriodicTransformRefreshChainsAndStopsAtIntervalZero) {
  c().settings()->setShouldPeriodicallyRefreshClientTransform(true);
  auto cl = client(300);
  HvwHIDServicesSetLayerTransform(7, 9, LmTransform3DMakeScale(1, 1, 1));
  setRegion(*cl, bareRegion(TrRect(0, 0, 100, 100), 7, 9));
  h.pointer(10, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  ASSERT_NE(c().previousPointerClient(), c().systemPointerClient());
  EXPECT_TRUE(c().hasPeriodicRefreshTimer());
  // The client moves: the next refresh picks the new transform up and rebuilds.
  HvwHIDServicesSetLayerTransform(7, 9, LmTransform3DMakeTranslation(5, 0, 0));
  size_t builds = c().stateBuilds;
  h.runFor(0.3);
  EXPECT_GT(c().stateBuilds, builds);
  EXPECT_EQ(c().previousPointerState()->clientCoordinateSpaceTransformToDisplay().m41, 5);
  EXPECT_TRUE(c().hasPeriodicRefreshTimer());
  c().settings()->setPeriodicClientTransformRefreshInterval(0);
  h.runFor(0.3);
  EXPECT_FALSE(c().hasPeriodicRefreshTimer());
  EXPECT_TRUE(c().settings()->shouldPeriodicallyRefreshClientTransform());
}

TEST_F(ControllerFixture, SceneUpdateAnswersOnlyWithACompletion) {
  int responses = 0;
  auto scene = std::make_shared<QsmScene>("x", QsmSceneClientSettings{});
  h.delegate->sceneDidUpdateWithDiff(*scene, nullptr);
  h.delegate->sceneDidUpdateWithDiff(*scene, [&](int) { responses++; });
  MainRunLoop::main().drain();
  EXPECT_EQ(responses, 1);
}

TEST_F(ControllerFixture, RemovedClientCannotOwnThePointer) {
  auto cl = client(300);
  setRegion(*cl, bareRegion(TrRect(0, 0, 100, 100), 7));
  h.pointer(10, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  ASSERT_NE(c().previousPointerClient(), c().systemPointerClient());
  size_t states = c().clientStateCount();
  cl->disconnect();
  MainRunLoop::main().drain();
  EXPECT_EQ(c().previousPointerClient(), c().systemPointerClient());
  EXPECT_EQ(c().clientStateCount(), states - 1);
}

TEST_F(ControllerFixture, PendingRegionUpdateOfARemovedClientStillCompletesAfterARebuild) {
  h.pointer(10, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  YtAuditToken t;
  t.pid = 300;
  auto client = std::make_shared<SKVDPointerClient>(t);
  auto r = std::make_shared<SqPointerHoverRegion>();
  r->contentBounds = TrRect(0, 0, 100, 100);
  r->coordinateSpaceSourceContextID = 7;
  r->coordinateSpaceSourceLayerRenderID = 9;  // the transform arrives later
  auto& service = *c().serviceClientContextController();
  int completions = 0;
  YtErrorRef error;
  c().serviceClientContextControllerDidUpdateHoverRegion(service, r, client, [&](YtErrorRef e) {
    completions++;
    error = e;
  });
  size_t states = c().clientStateCount();
  c().serviceClientContextControllerDidRemovePointerClient(service, client);
  size_t builds = c().stateBuilds;
  for (int i = 0; i < 100 && !completions; ++i) h.runFor(0.01);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(error);
  EXPECT_GT(c().stateBuilds, builds);
  EXPECT_EQ(c().clientStateCount(), states - 1);
  h.pointer(11, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  EXPECT_EQ(c().previousPointerClient(), c().systemPointerClient());
}

TEST_F(ControllerFixture, ButtonDownRepositionAssertionFollowsTheRecenteringTarget) {
  auto cl = client(300);
  SqPortalCollectionRef col;
  cl->createPointerPortalSourceCollection([&](SqPortalCollectionRef c, YtErrorRef) { col = c; });
  h.runFor(0.01);
  auto r = std::make_shared<SqPointerHoverRegion>();
  r->contentBounds = TrRect(0, 0, 100, 100);
  r->coordinateSpaceSourceContextID = 7;
  r->shouldPointerUnderlayContent = true;
  r->pointerPortalSourceCollection = col;
  r->pointerRecenteringAxes = 3;
  cl->setActiveHoverRegion(r, nullptr);
  h.runFor(0.01);
  auto& mps = HvwMousePointerService::sharedInstance();
  h.pointer(10, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  EXPECT_TRUE(c().previousPointerState()->isPointerUnderlayingContent());
  EXPECT_EQ(mps.heldRepositionAssertions, 1);
  h.pointer(12, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  EXPECT_EQ(mps.heldRepositionAssertions, 1);  // a new target replaces the old one
  c().settings()->setShouldRecenterOnButtonDown(false);
  h.pointer(14, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  EXPECT_EQ(mps.heldRepositionAssertions, 0);
}

TEST_F(ControllerFixture, MaterialWaitsForTheShapeTransitionAfterAFadedUnderlay) {
  auto cl = client(300);
  SqPortalCollectionRef col;
  cl->createPointerPortalSourceCollection([&](SqPortalCollectionRef c, YtErrorRef) { col = c; });
  h.runFor(0.01);
  auto r = std::make_shared<SqPointerHoverRegion>();
  r->contentBounds = TrRect(0, 0, 100, 100);
  r->coordinateSpaceSourceContextID = 7;
  r->shouldPointerUnderlayContent = true;
  r->pointerPortalSourceCollection = col;
  r->pointerVisualIntensity = 0;  // the client draws the pointer itself
  r->preferredPointerMaterialLuminance = 1;
  cl->setActiveHoverRegion(r, nullptr);
  h.runFor(0.01);
  h.pointer(10, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 7)});
  uint64_t lum = c().previousPointerState()->pointerMaterialLuminance();
  size_t builds = c().stateBuilds;
  h.pointer(200, 10, 0, 0, kHvwPointerSourceMouse, 1, 0, {});  // back to the system pointer
  EXPECT_EQ(c().previousPointerState()->pointerMaterialLuminance(), lum);
  h.runFor(1.0);  // the shape transition ends: one more state
  EXPECT_GE(c().stateBuilds, builds + 2);
  bool resumed = false;
  for (auto& l : YtLog::captured()) resumed = resumed || l.message == "Resuming material changes";
  EXPECT_TRUE(resumed);
}
