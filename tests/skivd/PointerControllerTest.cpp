// The pointer controller: clients and hover regions, events, velocity,
// recentering, autohide and the visibility transitions.
#include <cmath>

#include "controller_fixture.h"

TEST_F(ControllerFixture, BeforeAnyEventHandlersCompleteAndNothingIsShown) {
  std::string calls;
  auto handlers = SKVDPointerStateUpdateHandlerCollection::make();
  handlers->shapeTransitionCompletion = [&](bool f, bool r) { calls += f && !r ? "ok" : "bad"; };
  c()._updatePointerWithOptions(0, handlers);
  EXPECT_EQ(calls, "ok");
  EXPECT_FALSE(c().previousPointerState());
}

TEST_F(ControllerFixture, HoverRegionTakesOwnershipShapeAndExitsAfterDelay) {
  auto cl = client(300);
  EXPECT_FALSE(setRegion(*cl, region(TrRect(100, 50, 80, 40), 77)));
  h.pointer(20, 20, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 77)});
  ASSERT_NE(c().previousPointerClient(), c().systemPointerClient());
  EXPECT_EQ(c().previousPointerState()->pointerShape()->shapeType, SqPointerShapeTypeRoundedRect);
  EXPECT_EQ(c().previousPointerState()->debugRequestingClientString(), "com.example.app300");
  // Inside then outside: the region is dropped after the exit delay (0.2 s).
  h.pointer(120, 60, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 77)});
  h.pointer(20, 20, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 77)});
  h.runFor(0.19);
  EXPECT_NE(c().previousPointerClient(), c().systemPointerClient());
  h.runFor(0.02);
  EXPECT_EQ(c().previousPointerClient(), c().systemPointerClient());
}

TEST_F(ControllerFixture, OwnershipRules) {
  auto cl = client(300);
  setRegion(*cl, region(TrRect(100, 50, 80, 40), 77, true));
  struct Case {
    std::vector<HvwHitTestContextRef> contexts;
    bool allowUnderlap;
    bool clientOwns;
  };
  const Case cases[] = {
      {{}, true, false},
      {{ctx(300, 0)}, true, false},
      {{ctx(-1, 77)}, true, false},
      {{ctx(300, 78)}, true, false},
      {{ctx(300, 77)}, true, true},
      {{ctx(300, 77)}, false, false},  // underlaying content only while allowed
  };
  for (auto& k : cases) {
    c().settings()->setUnderlappingContentAllowed(k.allowUnderlap);
    h.pointer(120, 60 + (&k - cases), 0, 0, kHvwPointerSourceMouse, 1, 0, k.contexts);
    EXPECT_EQ(c().previousPointerClient() != c().systemPointerClient(), k.clientOwns) << (&k - cases);
  }
}

TEST_F(ControllerFixture, SupersededRegionUpdateGetsMinus5003) {
  auto cl = client(300);
  auto r1 = region(TrRect(0, 0, 10, 10), 77);
  auto r2 = region(TrRect(0, 0, 20, 20), 77);
  // Layer identifiers make the transform lookup asynchronous.
  auto a = std::make_shared<SqPointerHoverRegion>(*r1);
  a->coordinateSpaceSourceLayerRenderID = 5;
  auto b = std::make_shared<SqPointerHoverRegion>(*r2);
  b->coordinateSpaceSourceLayerRenderID = 5;
  YtErrorRef e1, e2;
  int done = 0;
  cl->setActiveHoverRegion(a, [&](YtErrorRef e) {
    e1 = e;
    done++;
  });
  cl->setActiveHoverRegion(b, [&](YtErrorRef e) {
    e2 = e;
    done++;
  });
  for (int i = 0; i < 50 && done < 2; ++i) h.runFor(0.01);
  ASSERT_EQ(done, 2);
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->domain, "SKVDPointerControllerErrorDomain");
  EXPECT_EQ(e1->code, -5003);
  EXPECT_FALSE(e2);
}

TEST_F(ControllerFixture, AllZeroLayerTransformNeverBecomesActive) {
  auto cl = client(300);
  auto r = std::make_shared<SqPointerHoverRegion>(*region(TrRect(100, 50, 80, 40), 77));
  r->coordinateSpaceSourceLayerRenderID = 9;
  HvwHIDServicesSetLayerTransform(77, 9, LmTransform3DZero());
  setRegion(*cl, r);
  h.pointer(120, 60, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 77)});
  EXPECT_EQ(c().previousPointerClient(), c().systemPointerClient());
  EXPECT_GE(YtAssertionHandler::failureCount(), 1);
}

TEST_F(ControllerFixture, NonFinitePositionStillCompletesRegionUpdate) {
  h.pointer(50, 50);
  auto cl = client(300);
  h.pointer(NAN, INFINITY);
  EXPECT_FALSE(setRegion(*cl, region(TrRect(0, 0, 10, 10), 77)));
  EXPECT_EQ(c().previousPointerState()->modelPointerReferencePosition().x, 50);
}

TEST_F(ControllerFixture, ShortTapIsShownPressedForTheLockOutTime) {
  h.pointer(50, 50);
  h.pointer(50, 50, 1);
  EXPECT_TRUE(c().previousPointerState()->isPressed());
  h.runFor(0.02);
  h.pointer(50, 50, 0);
  EXPECT_TRUE(c().previousPointerState()->isPressed());
  h.runFor(0.04);
  EXPECT_TRUE(c().previousPointerState()->isPressed());
  h.runFor(0.02);
  EXPECT_FALSE(c().previousPointerState()->isPressed());
  EXPECT_TRUE(logged("Resetting pointer velocity on button press"));
}

TEST_F(ControllerFixture, VelocitySmoothingAndLiftOffDeceleration) {
  auto& mps = HvwMousePointerService::sharedInstance();
  h.pointer(100, 100, 0, 1, kHvwPointerSourceTrackpad);
  h.runFor(0.01);
  h.pointer(110, 100, 0, 1, kHvwPointerSourceTrackpad);  // 1000 pt/s
  EXPECT_NEAR(c().pointerVelocity().x, 1000, 1e-6);
  h.runFor(0.01);
  h.pointer(130, 100, 0, 1, kHvwPointerSourceTrackpad);  // 2000 pt/s, smoothed 0.75
  EXPECT_NEAR(c().pointerVelocity().x, 0.75 * 2000 + 0.25 * 1000, 1e-6);
  c().serviceClientContextController();
  mps.moves.clear();
  // Lift: the glide targets v/1000 * r/(1-r) beyond the advanced lift-off point.
  h.runFor(0.01);
  h.pointer(130, 100, 0, 0, kHvwPointerSourceTrackpad);
  ASSERT_EQ(mps.moves.size(), 2u);
  double v = 1750, r = 0.98007351;
  double liftOff = 130 + v * 0.01;
  EXPECT_NEAR(mps.moves[0].position.point.x, liftOff, 1e-6);
  EXPECT_EQ(mps.moves[1].kind, HvwPointerMove::Glide);
  EXPECT_NEAR(mps.moves[1].position.point.x, liftOff + v / 1000 * r / (1 - r), 1e-3);
  EXPECT_NEAR(mps.moves[1].decelerationRate, r, 1e-6);
}

TEST_F(ControllerFixture, SlowLiftRecentresInsteadOfGliding) {
  auto cl = client(300);
  auto r = std::make_shared<SqPointerHoverRegion>(*region(TrRect(100, 50, 80, 40), 77, true));
  r->pointerRecenteringAxes = 2;  // vertical only
  setRegion(*cl, r);
  auto& mps = HvwMousePointerService::sharedInstance();
  h.pointer(120, 60, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 77)});
  h.runFor(0.1);
  h.pointer(121, 60, 0, 1, kHvwPointerSourceTrackpad, 1, 0, {ctx(300, 77)});  // 10 pt/s
  mps.moves.clear();
  ASSERT_NE(c().previousPointerClient(), c().systemPointerClient());
  h.pointer(121, 60, 0, 0, kHvwPointerSourceTrackpad, 0, 0, {ctx(300, 77)});
  ASSERT_EQ(mps.moves.size(), 1u);
  EXPECT_EQ(mps.moves[0].kind, HvwPointerMove::Set);
  EXPECT_EQ(mps.moves[0].position.point.x, 121);
  EXPECT_EQ(mps.moves[0].position.point.y, 70);
  ASSERT_TRUE(mps.moves[0].animation);
  EXPECT_EQ(mps.moves[0].animation->stiffness, 3262.0);
  EXPECT_EQ(mps.moves[0].restrictingToPID, 300);
}

TEST_F(ControllerFixture, AutohideTimelinesInVirtualTime) {
  h.pointer(50, 50);  // mouse: 8 s
  h.pointer(51, 50);
  h.runFor(7.9);
  EXPECT_FALSE(c().pointerIsAutohidden());
  h.runFor(0.2);
  EXPECT_TRUE(c().pointerIsAutohidden());
  EXPECT_TRUE(c().previousPointerState()->isPointerAutoHidden());
  EXPECT_EQ(c().serviceClientContextController()->clientInteractionState(), 0);
  EXPECT_TRUE(logged("Hiding pointer: autohide after delay for mouse"));
  // Definitive mouse movement shows it again.
  h.pointer(60, 50, 0, 0, kHvwPointerSourceMouse, 3, 0);
  EXPECT_FALSE(c().pointerIsAutohidden());
  // Trackpad: finger lifts start the 3.25 s timer; typing hides at once.
  h.pointer(60, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0);
  h.pointer(61, 50, 0, 0, kHvwPointerSourceTrackpad, 0, 0);
  h.runFor(3.3);
  EXPECT_TRUE(c().pointerIsAutohidden());
  EXPECT_TRUE(logged("Hiding pointer: autohide after delay for trackpad"));
}

TEST_F(ControllerFixture, NoAutohideWhenAccessibilityPreferenceIsOff) {
  GyPointerPreferences::current().pointerAutoHideEnabled = false;
  h.pointer(50, 50);
  h.pointer(51, 50);
  h.runFor(20);
  EXPECT_FALSE(c().pointerIsAutohidden());
  auto key = std::make_shared<HvwHIDEvent>();
  key->type = kHvwEventTypeKeyboard;
  h.send(key);
  EXPECT_TRUE(c().pointerIsAutohidden());
}

TEST_F(ControllerFixture, RestingTouchShowsProvisionallyOnlyWithKeepAlive) {
  auto key = std::make_shared<HvwHIDEvent>();
  key->type = kHvwEventTypeKeyboard;
  h.pointer(50, 50);
  h.send(key);
  ASSERT_TRUE(c().pointerIsAutohidden());
  // No keep-alive: the resting finger shows nothing.
  h.pointer(50, 50, 0, 1, kHvwPointerSourceTrackpad, 0, 0);
  h.runFor(0.3);
  EXPECT_TRUE(c().pointerIsAutohidden());
  h.pointer(50, 50, 0, 0, kHvwPointerSourceTrackpad, 0, 0);
  auto cl = client(300, {"com.norrow.skiv.service-keep-alive-assertion"});
  cl->setWantsServiceKeepAlive(true);
  MainRunLoop::main().drain();
  EXPECT_TRUE(c().holdsTransaction());
  h.pointer(50, 50, 0, 1, kHvwPointerSourceTrackpad, 0, 0);
  h.runFor(0.13);
  EXPECT_FALSE(c().pointerIsAutohidden());
  EXPECT_TRUE(c().isProvisionallyVisible());
  // Lifting before the promotion (0.095 s) hides it again.
  h.pointer(50, 50, 0, 0, kHvwPointerSourceTrackpad, 0, 0);
  EXPECT_TRUE(c().pointerIsAutohidden());
  // Rest long enough: promoted.
  h.pointer(50, 50, 0, 1, kHvwPointerSourceTrackpad, 0, 0);
  h.runFor(0.25);
  EXPECT_FALSE(c().isProvisionallyVisible());
  EXPECT_FALSE(c().pointerIsAutohidden());
  EXPECT_TRUE(logged("Promoting to visible based on touch duration"));
  // Losing the only keep-alive hides the pointer and releases the transaction.
  cl->disconnect();
  h.runFor(0.01);
  EXPECT_FALSE(c().holdsTransaction());
  EXPECT_TRUE(c().pointerIsAutohidden());
  EXPECT_TRUE(logged("Hiding pointer: no service keep-alives"));
}

TEST_F(ControllerFixture, DigitizerTouchWithFingerOnTrackpadDoesNotHide) {
  auto dig = std::make_shared<HvwHIDEvent>();
  dig->type = kHvwEventTypeDigitizer;
  h.pointer(50, 50, 0, 1, kHvwPointerSourceTrackpad, 1, 0);
  h.send(dig);
  EXPECT_FALSE(c().pointerIsAutohidden());
  h.pointer(50, 50, 0, 0, kHvwPointerSourceTrackpad, 0, 0);
  h.send(dig);
  EXPECT_TRUE(c().pointerIsAutohidden());
}

TEST_F(ControllerFixture, ClientAutohideRequestsAndPersistentHiding) {
  auto plain = client(300);
  auto entitled = client(301, {"com.norrow.skiv.autohidePointer", "com.norrow.skiv.persistentlyHidePointer"});
  h.pointer(50, 50, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(301, 5)});
  plain->autohidePointerForReason(1);
  plain->autohidePointerForReason(2);  // not under the pointer
  plain->autohidePointerForReason(0);
  MainRunLoop::main().drain();
  EXPECT_FALSE(c().pointerIsAutohidden());
  EXPECT_TRUE(
      logged("Ignoring autohide pointer request for SqPointerAutohideReasonTextInput because missing entitlement "
             "(com.norrow.skiv.autohidePointer)"));
  EXPECT_TRUE(logged("Ignoring autohide pointer request for unknown reason"));
  entitled->autohidePointerForReason(2);
  MainRunLoop::main().drain();
  EXPECT_TRUE(c().pointerIsAutohidden());
  h.pointer(52, 50, 0, 0, kHvwPointerSourceMouse, 2, 0);
  EXPECT_FALSE(c().pointerIsAutohidden());
  entitled->setPointerPersistentlyHiddenForReasons({"presentation"});
  MainRunLoop::main().drain();
  EXPECT_TRUE(c().previousPointerState()->isPointerAutoHidden());
  EXPECT_EQ(c().serviceClientContextController()->clientInteractionState(), 1);  // hidden, not autohidden
  entitled->setPointerPersistentlyHiddenForReasons({});
  MainRunLoop::main().drain();
  EXPECT_FALSE(c().previousPointerState()->isPointerAutoHidden());
}

TEST_F(ControllerFixture, RepeatedAndBackwardsTimestampsLeaveVelocityAlone) {
  h.pointer(10, 10);
  h.runFor(0.01);
  h.pointer(20, 10);
  TrPoint v = c().pointerVelocity();
  auto e = std::make_shared<HvwHIDEvent>();
  e->type = kHvwEventTypePointer;
  e->x = 40;
  e->y = 10;
  e->timestamp = 1;  // earlier than the previous one
  e->attributes = std::make_shared<HvwHIDEventPointerAttributes>();
  e->attributes->token.contextID = h.pointerWindowContextID();
  h.send(e);
  EXPECT_EQ(c().pointerVelocity().x, v.x);
  EXPECT_EQ(c().previousPointerState()->modelPointerReferencePosition().x, 40);
}

TEST_F(ControllerFixture, HideDropsClientRegionsOnlyWhenItFinishes) {
  // The hide's springs report through the visibility group: a hide that runs
  // to its end drops every client's hover region; one retargeted by an unhide
  // keeps them.
  struct Case {
    const char* name;
    double unhideAfter;  // seconds after the hide; < 0: never
    bool regionKept;
  } cases[] = {{"hide that finishes", -1, false},
               {"hide retargeted at once by an unhide", 0.0, true},
               {"hide retargeted half-way by an unhide", 0.05, true}};
  int pid = 400;
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto cl = client(++pid);
    uint32_t context = 70 + pid;
    ASSERT_FALSE(setRegion(*cl, region(TrRect(100, 50, 80, 40), context)));
    h.pointer(120, 60, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(pid, context)});
    h.runFor(0.5);
    auto owner = c().previousPointerClient();
    ASSERT_NE(owner, c().systemPointerClient());
    ASSERT_TRUE(c().stateForClient(owner.get())->activeHoverRegion);
    c()._hidePointerForReason("test hide");
    if (k.unhideAfter >= 0) {
      h.runFor(k.unhideAfter);
      c()._unhidePointerForReason("test unhide");
    }
    h.runFor(3.0);  // every spring has settled
    auto state = c().stateForClient(owner.get());
    ASSERT_TRUE(state);
    EXPECT_EQ(static_cast<bool>(state->activeHoverRegion), k.regionKept);
    cl->disconnect();
    h.runFor(0.1);
    c()._unhidePointerForReason("next case");
    h.runFor(1.0);
  }
}
