// The renderer's update, the shape and morphing views, and the accessibility style.
#include <gtest/gtest.h>

#include <cmath>

#include "Inclusio/Inclusio.h"
#include "SKVDHarness.h"
#include "Virtclock/RunLoop.h"

namespace {
// Each test gets a new harness. It boots in SetUp because a fatal assertion cannot be used in a
// constructor, and a failed boot then skips the test body.
struct RendererFixture : testing::Test {
  SKVDHarness h;
  void SetUp() override { ASSERT_TRUE(h.boot()); }
  SKVDPointerRenderingRootViewController& r() { return h.renderer(); }
  // A plain visible pointer at p. It takes over the portal sources the controller last used, or
  // null if there was no previous state, so that a test changes only the fields it sets itself.
  std::shared_ptr<SKVDMutablePointerState> state(TrPoint p = {100, 80}) {
    auto s = SKVDMutablePointerState::make();
    s->setModelPointerReferencePosition(p);
    s->setPointerShape(SqPointerShape::systemShape());
    s->setPointerVisualIntensity(0.5);
    s->setClientCoordinateSpaceTransformToDisplay(LmTransform3DMakeScale(1, 1, 1));
    s->setPointerPortalSourceCollection(h.controller().previousPointerState()
                                            ? h.controller().previousPointerState()->pointerPortalSourceCollection()
                                            : nullptr);
    return s;
  }
  // Reads the model transform, not what is on screen. The entry equals the horizontal scale only
  // while the view is not rotated.
  double scaleOf(const ZvView& v) { return v.transform().a; }
};
}  // namespace

TEST_F(RendererFixture, LocalTransformUndoesScreenRotation) {
  ZvScreen::mainScreen()._rotation = -M_PI / 2;  // theta = pi/2
  TrPoint p = Lm_TrPointApplyTransform(
      {0, 0}, r().transformToLocalWindowForCoordinateSpaceTransformToDisplay(LmTransform3DIdentity));
  EXPECT_NEAR(p.x, 0, 1e-9);
  EXPECT_NEAR(p.y, ZvScreen::mainScreen()._referenceBounds.size.height, 1e-9);
  // The main screen is shared by the whole process, so the rotation is put back for the tests that
  // follow.
  ZvScreen::mainScreen()._rotation = 0;
}

TEST_F(RendererFixture, SlipPlacesPointerBetweenContentCentreAndModel) {
  struct Case {
    TrPoint slip;
    double x, y;
  };
  // The content centre is (130 + 20, 90 + 10) = (150, 100) and the model position is (110, 90).
  // Slip 0 gives the centre and slip 1 the model position. With 0.5 on x the result is 150 + 0.5 *
  // (110 - 150) = 130, while y stays at 100.
  for (Case k : {Case{{0, 0}, 150, 100}, Case{{1, 1}, 110, 90}, Case{{0.5, 0}, 130, 100}}) {
    auto s = state({110, 90});
    s->setContentBounds(TrRect(130, 90, 40, 20));
    s->setPointerSlipValue(k.slip);
    r().setPointerState(s, 0, nullptr);
    EXPECT_NEAR(r().pointerShapePositionXProperty->value(), k.x, 1e-9);
    EXPECT_NEAR(r().pointerShapePositionYProperty->value(), k.y, 1e-9);
  }
  // This looks at the state left by the last case, so a case added after it would change what is
  // tested.
  EXPECT_EQ(r().rampingXProperty->value(), 1.0);  // slip below 1 on x
}

TEST_F(RendererFixture, LongThinShapesUseTheTextContentSpring) {
  // After 30 ms the system position spring (response 0.017 s) has all but arrived;
  // the text content spring (0.075 s) is still on its way.
  struct Case {
    double w, h;
    bool text;
  };
  // The limit is a ratio of 8 to 1 in either direction: 80 by 10 counts as text, 79 by 10 does
  // not. A zero short side still counts, but an empty shape does not.
  for (Case k : {Case{80, 10, true}, Case{79, 10, false}, Case{10, 80, true}, Case{80, 0, true}, Case{0, 0, false}}) {
    auto shape = SqPointerShape::roundedRectWithBounds(TrRect(-k.w / 2, -k.h / 2, k.w, k.h), 2, "circular");
    auto a = state({0, 80});
    a->setPointerShape(shape);
    r().setPointerState(a, 0, nullptr);
    // The first placement must settle before the move begins, so that each case travels the same
    // way from x = 0 to x = 100.
    h.runFor(1.0);
    auto b = state({100, 80});
    b->setPointerShape(shape);
    r().setPointerState(b, SKVDPointerUpdateOptionAnimated, nullptr);
    h.runFor(0.03);
    // The presentation value is the one on its way; the model value already holds the target and
    // could not tell the two springs apart.
    double x = r().pointerShapePositionXProperty->presentationValue();
    if (k.text)
      EXPECT_LT(x, 90) << k.w << "x" << k.h;
    else
      EXPECT_GT(x, 99) << k.w << "x" << k.h;
  }
}

TEST_F(RendererFixture, IdenticalStateOnlyCompletesHandlers) {
  auto s = state();
  r().setPointerState(s, 0, nullptr);
  std::string calls;
  auto hc = SKVDPointerStateUpdateHandlerCollection::make();
  // Anything but finished and not retargeted records an x, and a second call would lengthen the
  // string, so one comparison checks both the flags and the count.
  hc->visibilityTransitionCompletion = [&](bool f, bool rt) { calls += f && !rt ? "v" : "x"; };
  // The animator is shared, and other animations may be running. The test therefore compares the
  // count before and after instead of expecting zero.
  size_t running = LmAnimator::shared().runningCount();
  r().setPointerState(s, 1, hc);
  EXPECT_EQ(calls, "v");
  EXPECT_EQ(LmAnimator::shared().runningCount(), running);
}

TEST_F(RendererFixture, NonFinitePositionStopsButCompletesHandlers) {
  r().setPointerState(state(), 0, nullptr);
  bool called = false;
  auto hc = SKVDPointerStateUpdateHandlerCollection::make();
  hc->portalSourceTransitionCompletion = [&](bool, bool) { called = true; };
  // The handlers must run even though the state is refused, or a caller that waits for the
  // completion would wait for ever.
  r().setPointerState(state({NAN, 3}), 1, hc);
  EXPECT_TRUE(called);
  // The x position is still the 100 of the first state, so nothing of the refused one was applied
  // to it.
  EXPECT_EQ(r().pointerShapePositionXProperty->value(), 100);
  EXPECT_EQ(r().updatesStopped, 1u);
}

TEST_F(RendererFixture, HideAndShowTransitions) {
  auto& sv = *r().pointerShapeView;
  r().setPointerState(state(), 0, nullptr);
  auto hidden = state();
  hidden->setPointerAutoHidden(true);
  r().setPointerState(hidden, 1, nullptr);
  // Although the change is animated, the model values take their final numbers at once. Only the
  // presentation values move over time.
  EXPECT_EQ(sv.blurRadius(), 1.5);
  EXPECT_EQ(sv.intensity(), 0);
  EXPECT_NEAR(scaleOf(sv), 0.96, 1e-9);
  // The fade has to end first: the jump checked below belongs to a pointer that starts fully
  // faded.
  h.runFor(1.5);
  EXPECT_NEAR(sv.presentationIntensity(), 0, 1e-6);
  // From a fully faded pointer: jump to blur 10 and scale 1.75, then spring back.
  r().setPointerState(state(), 1, nullptr);
  // Element 0 of the transform is its horizontal scale. Right after the call the screen shows the
  // starting scale, while the model already has its final intensity.
  EXPECT_NEAR(sv.layer().presentationValueForKeyPath("transform")[0], 1.75, 1e-6);
  EXPECT_EQ(sv.intensity(), 0.5);
  h.runFor(1.0);
  // A spring only approaches its target, hence the wider tolerance.
  EXPECT_NEAR(sv.layer().presentationValueForKeyPath("transform")[0], 1.0, 1e-3);
  EXPECT_EQ(sv.blurRadius(), 0);
}

TEST_F(RendererFixture, PressedScaleAndIntensity) {
  auto& sv = *r().pointerShapeView;
  auto p = state();
  p->setPressed(true);
  r().setPointerState(p, 0, nullptr);
  // Pressing lifts the intensity from 0.5 to 0.65 and shrinks the pointer to 0.9.
  EXPECT_NEAR(sv.intensity(), 0.65, 1e-9);
  EXPECT_NEAR(scaleOf(sv), 0.9, 1e-9);
  // Releasing in between makes the second press a new change instead of a continuation of the
  // first.
  r().setPointerState(state(), 0, nullptr);
  auto u = state();
  u->setPressed(true);
  u->setPointerUnderlayingContent(true);
  u->setContentHoverInverseScale(0.8);
  r().setPointerState(u, 0, nullptr);
  // Under content a press enlarges instead of shrinking, and the inverse hover scale multiplies
  // the result: 1.02 * 0.8 = 0.816.
  EXPECT_NEAR(scaleOf(sv), 1.02 * 0.8, 1e-9);
}

TEST_F(RendererFixture, SpecularFollowsOverlayStyleOnly) {
  struct Case {
    double side;
    int64_t style;
    double alpha, scale;
  };
  // With style 1 the alpha depends on size: a side of 40 gives 0.0475, a side of 10 half of that.
  // Style 0 gives alpha 0 and scale 1, although the pointer lies under content in every case.
  for (Case k : {Case{40, 1, 0.0475, 2.0}, Case{10, 2, 0.04, 1.5}, Case{10, 1, 0.02375, 1.5}, Case{10, 0, 0, 1}}) {
    r().setPointerState(state(), 0, nullptr);  // style 0 in between
    auto s = state();
    s->setPointerShape(
        SqPointerShape::roundedRectWithBounds(TrRect(-k.side / 2, -k.side / 2, k.side, k.side), 4, "circular"));
    s->setOverlayEffectStyle(k.style);
    s->setPointerUnderlayingContent(true);
    r().setPointerState(s, 0, nullptr);
    EXPECT_NEAR(r().specularImageView->alpha(), k.alpha, 1e-9) << k.side << " " << k.style;
    EXPECT_NEAR(scaleOf(*r().specularImageView), k.scale, 1e-9);
  }
}

TEST_F(RendererFixture, ContentMatchMoveFollowsOffsetAndPressScale) {
  auto client = std::make_shared<SKVDPointerClient>(YtAuditToken{});
  // The source has to come from the renderer, which later finds the matching view by it.
  auto src = r().createContentMatchMoveSourceForClient(client);
  auto s = state({104, 78});
  s->setContentBounds(TrRect(80, 60, 40, 40));  // centre (100, 80)
  s->setContentSlipValue(TrPoint{1, 1});
  s->setPointerSlipValue(TrPoint{0, 0});
  s->setContentMatchMoveSource(src);
  s->setPressed(true);
  s->setContentHoverInverseScale(0.9);
  r().setPointerState(s, 0, nullptr);
  // The model position is (4, -2) from the content centre, and a content slip of 1 passes that on
  // in full. The scale of 0.9 applies to the offset too, giving 3.6 and -1.8.
  auto t = r().matchMoveViewForSource(*src)->transform3D();
  EXPECT_NEAR(t.m11, 0.9, 1e-9);
  EXPECT_NEAR(t.m41, 4 * 0.9, 1e-9);
  EXPECT_NEAR(t.m42, -2 * 0.9, 1e-9);
  EXPECT_TRUE(r().matchMoveViewForSource(*src)->superview());
}

TEST_F(RendererFixture, SourcesPerClient) {
  // Both clients carry the same default token, yet the renderer has to keep their sources apart.
  auto a = std::make_shared<SKVDPointerClient>(YtAuditToken{});
  auto b = std::make_shared<SKVDPointerClient>(YtAuditToken{});
  auto c1 = r().createPointerPortalSourceCollectionForClient(a);
  auto c2 = r().createPointerPortalSourceCollectionForClient(a);
  EXPECT_FALSE(*c1 == *c2);
  // Collections of one client are distinct but share a single sampling source, so ending one
  // collection must not be taken as the end of that source.
  EXPECT_TRUE(c1->samplingMatchMoveSource == c2->samplingMatchMoveSource);
  EXPECT_FALSE(r().isValidPointerPortalSourceCollection(c1, b));
  r().invalidatePointerPortalSourceCollection(c1, b);  // not b's: ignored
  EXPECT_TRUE(r().portalViewForSource(c1->pointerPortalSource));
  // Ending a client removes the views of all its collections; one view from each of the two is
  // checked below.
  r().invalidateEffectSourcesForPointerClient(a);
  EXPECT_FALSE(r().portalViewForSource(c1->pointerPortalSource));
  EXPECT_FALSE(r().portalViewForSource(c2->overlayEffectPortalSource));
  EXPECT_TRUE(r().hasClientMap());  // the system pointer client keeps its collection
}

TEST(MorphGeometry, IntermediateRectAndTimelines) {
  TrRect O(-9.5, -9.5, 19, 19), N(-50, -20, 100, 40);
  // The middle rectangle lies 30 percent of the way from old to new: the width is 19 + 0.3 * 81 =
  // 43.3 and the height 19 + 0.3 * 21 = 25.3. Both rectangles are centred on the origin, so the
  // result is too.
  TrRect I = SKVDMorphGeometry::intermediateRect(O, N);
  EXPECT_NEAR(I.origin.x, -21.65, 1e-9);
  EXPECT_NEAR(I.origin.y, -12.65, 1e-9);
  EXPECT_NEAR(I.size.width, 43.3, 1e-9);
  EXPECT_NEAR(I.size.height, 25.3, 1e-9);
  auto tl = SKVDMorphGeometry::timelines(O, N);
  ASSERT_EQ(tl.size(), 9u);
  // Dereferences the optional without a check, so it may only be asked for times at which the
  // timeline has a value.
  auto at = [&](int i, double t) { return *tl[i].valueAtTime(t); };
  EXPECT_EQ(at(0, 0), LmValue(LmTransform3DIdentity.data(), LmTransform3DIdentity.data() + 16));
  EXPECT_NEAR(at(1, 0)[0], I.size.width / N.size.width, 1e-9);  // new outline scaled into I
  EXPECT_EQ(at(4, 0)[0], 0);
  EXPECT_EQ(at(3, 0)[0], 0);
  EXPECT_EQ(at(8, 0)[0], 0);
  EXPECT_NEAR(at(3, 0.5)[0], 0.4, 1e-9);
  // This timeline starts at 0, reaches 0.2 * 25.3 = 5.06 halfway and returns to 0 at the end.
  EXPECT_NEAR(at(8, 0.5)[0], 0.2 * 25.3, 1e-9);
  EXPECT_EQ(at(1, 1)[0], 1);
  EXPECT_EQ(at(5, 1)[0], 0);
  EXPECT_NEAR(at(8, 1)[0], 0, 1e-9);
  EXPECT_FALSE(tl[8].valueAtTime(1.2));  // timeline 9 has no fill
  uint64_t w, hgt, stride;
  // Fractions round up, so 20.4 by 19.9 becomes 21 by 20; 20 rows of 1024 bytes make 20480.
  ASSERT_TRUE(SKVDMorphGeometry::surfaceLayout(TrRect(0, 0, 20.4, 19.9), &w, &hgt, &stride));
  EXPECT_EQ(w, 21u);
  EXPECT_EQ(hgt, 20u);
  EXPECT_EQ(stride, 1024u);
  EXPECT_EQ(stride * hgt, 20480u);
}

TEST(MorphGeometry, ZeroSizeRectanglesAreGuarded) {
  // The width of 0 would put a division by zero into the horizontal scale, and infinity or NaN
  // would then spread through the matrix.
  auto m = SKVDMorphGeometry::map(TrRect(5, 5, 0, 10), TrRect(0, 0, 20, 20));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m.data()[i]));
  TrPoint c = Lm_TrPointApplyTransform({5, 10}, m);
  EXPECT_NEAR(c.x, 10, 1e-9);  // centres meet on the degenerate axis
  for (auto& t : SKVDMorphGeometry::timelines(TrRect(), TrRect(0, 0, 0, 0))) {
    auto value = t.valueAtTime(0.5);  // held: a range over *temporary would dangle
    ASSERT_TRUE(value);
    for (double v : *value) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(MorphView, InterruptionStartsWithVelocityAndOldCompletionReportsNo) {
  auto v = SKVDPointerShapeMorphingView::make();
  v->setPath(ZvBezierPath::bezierPathWithRoundedRect(TrRect(-9.5, -9.5, 19, 19), 9.5), false, nullptr);
  std::vector<int> first, second;
  auto n1 = ZvBezierPath::bezierPathWithRoundedRect(TrRect(-50, -20, 100, 40), 8);
  v->setPath(n1, true, [&](bool f) { first.push_back(f); });
  ASSERT_TRUE(v->isMorphing());
  // Wait until the progress on screen is about 0.3.
  for (int i = 0; i < 200 && v->progressPresentationValue() < 0.3; ++i) MainRunLoop::main().runFor(0.001);
  // The loop above stops after 200 steps at the latest and may overshoot 0.3, so the real progress
  // is read for the velocity check.
  double p = v->progressPresentationValue();
  // Asking for the path already being morphed to answers at once and leaves the running morph and
  // its completion alone.
  v->setPath(n1, true, [&](bool f) { second.push_back(f); });  // same path: at once, YES
  EXPECT_EQ(second, std::vector<int>{1});
  second.clear();
  auto n2 = ZvBezierPath::bezierPathWithRoundedRect(TrRect(-10, -30, 20, 60), 4);
  v->setPath(n2, true, [&](bool f) { second.push_back(f); });
  // The new morph starts with a speed that shrinks as the old one nears its end: at p = 0.3 it is
  // 0.7 * 20 = 14.
  EXPECT_NEAR(v->animatableProperty()->velocity(), (1 - p) * 20, 0.05);
  EXPECT_TRUE(v->lastSnapshot);
  MainRunLoop::main().runFor(2.0);
  // Comparing whole lists proves that each completion ran exactly once, with no for the
  // interrupted morph and yes for the one that finished.
  EXPECT_EQ(first, std::vector<int>{0});
  EXPECT_EQ(second, std::vector<int>{1});
  EXPECT_FALSE(v->isMorphing());
  // The threshold filter is needed only during a morph and must be off once the view is at rest.
  EXPECT_EQ(v->filteredView->layer().valueForKeyPath("filters.alphaThreshold.enabled")[0], 0);
  // A non-animated change during a morph ends it at once.
  std::vector<int> third, fourth;
  v->setPath(n1, true, [&](bool f) { third.push_back(f); });
  v->setPath(n2, false, [&](bool f) { fourth.push_back(f); });
  EXPECT_EQ(fourth, std::vector<int>{1});
  MainRunLoop::main().runFor(1.0);
  // Checked after another second, so that a late second call from the abandoned morph would show
  // up.
  EXPECT_EQ(third, std::vector<int>{0});
}

TEST(ShapeView, CustomShapeMorphsAndReturnsToStandardMode) {
  auto sv = SKVDPointerShapeView::make();
  sv->setPointerShape(SqPointerShape::systemShape());
  EXPECT_EQ(sv->pointerView->frame(), TrRect(-9.5, -9.5, 19, 19));
  // Half of the side of 19, which makes the system shape a circle.
  EXPECT_EQ(sv->pointerView->layer().cornerRadius(), 9.5);
  int calls = 0;
  // Counts only calls that report finished and not retargeted.
  sv->setPointerShape(SqPointerShape::systemShape(), true, [&](bool f, bool r) { calls += f && !r; });
  EXPECT_EQ(calls, 1);  // equal shape: at once
  TrPath tri;
  tri.moveTo({-10, 10});
  tri.lineTo({0, -10});
  tri.lineTo({10, 10});
  tri.close();
  sv->setPointerShape(SqPointerShape::customShapeWithPath(tri, false), true, nullptr);
  EXPECT_TRUE(sv->shapeMorphingView);
  // The morphing view stands in for the pointer view, so the two must not show together.
  EXPECT_TRUE(sv->pointerView->isHidden());
  bool done = false;
  sv->setPointerShape(SqPointerShape::roundedRectWithBounds(TrRect(-20, -10, 40, 20), 5, "circular"), true,
                      [&](bool, bool) { done = true; });
  EXPECT_TRUE(sv->shapeMorphingView);  // the standard shape morphs too
  MainRunLoop::main().runFor(2.0);
  EXPECT_TRUE(done);
  // When the morph ends the extra view is dropped, and the ordinary view returns with the new
  // shape's frame already set.
  EXPECT_FALSE(sv->shapeMorphingView);
  EXPECT_FALSE(sv->pointerView->isHidden());
  EXPECT_EQ(sv->pointerView->frame(), TrRect(-20, -10, 40, 20));
}

TEST(ShapeView, MaterialAndCornerRules) {
  auto sv = SKVDPointerShapeView::make();
  sv->setIntensity(0.3);
  EXPECT_NEAR(sv->pointerMaterialContainerView->alpha(), 0.3, 1e-9);
  sv->setShapeMaterialReplacementColor(ZvColor{0.5, 0.25, 1, 1});
  auto m = sv->_colorMatrixForTraitCollection(sv->interfaceStyle);
  // The matrix has rows of five: 0 and 6 are on the diagonal and take red and green, while 4 is
  // the constant added to the first row and stays 0.
  EXPECT_FLOAT_EQ(m.m[0], 0.5f);
  EXPECT_FLOAT_EQ(m.m[6], 0.25f);
  EXPECT_FLOAT_EQ(m.m[4], 0.0f);
  sv->setMaterialStyle(2);  // no effect while a replacement colour is set
  EXPECT_FLOAT_EQ(sv->_colorMatrixForTraitCollection(sv->interfaceStyle).m[0], 0.5f);
  // The trailing space is part of the name, and an unknown style gives a fixed word.
  EXPECT_EQ(SKVDPointerShapeView::_debug_Material_nameForMaterialStyle(1), "Dark Matrix ");
  EXPECT_EQ(SKVDPointerShapeView::_debug_Material_nameForMaterialStyle(7), "Undefined");
  // A continuous corner that would not fit falls back to circular.
  sv->setPointerShape(SqPointerShape::roundedRectWithBounds(TrRect(-20, -10, 40, 20), 9, "continuous"));
  sv->_updatePointerViewCornerCurve();
  EXPECT_EQ(sv->pointerView->layer().cornerCurve, "circular");
  // The earlier radius of 9 is below half the height of 20, yet the continuous curve did not fit;
  // a radius of 4 does.
  sv->setPointerShape(SqPointerShape::roundedRectWithBounds(TrRect(-20, -10, 40, 20), 4, "continuous"));
  sv->_updatePointerViewCornerCurve();
  EXPECT_EQ(sv->pointerView->layer().cornerCurve, "continuous");
}

TEST(AccessibilityStyle, ZoomCompensationStrokeDotAndInvert) {
  // Preferences, zoom state and settings are shared by the process, so the steps below build on
  // each other and their order matters.
  auto& prefs = GyPointerPreferences::current();
  prefs.zoomTouchEnabled = true;
  Magnifyd::sharedInstance().setZoomLevel(2);
  prefs.strokeColor = 2;
  prefs.strokeColorWidth = 3;
  prefs.shouldShowCenterPoint = true;
  auto sv = SKVDPointerShapeView::make();
  EXPECT_NEAR(sv->_axPointerZoomScaleFactor(), 0.5, 1e-9);
  auto sys = SqPointerShape::systemShape();
  // Zoom 2 gives a factor of 1/2, so the side of 19 becomes 9.5 and the origin -4.75. The stroke
  // of 3 becomes 1.5.
  EXPECT_EQ(sv->expectedShapeBoundsForPointerShape(sys), TrRect(-4.75, -4.75, 9.5, 9.5));
  EXPECT_NEAR(sv->_axColorStrokeWidthForPointerShape(sys), 1.5, 1e-9);
  auto circle = SqPointerShape::circleWithBounds(TrRect(-10, -10, 20, 20));
  // Only the system shape is compensated; a circle keeps the full stroke width.
  EXPECT_NEAR(sv->_axColorStrokeWidthForPointerShape(circle), 3, 1e-9);
  sv->setIntensity(1);
  sv->setPointerShape(sys);
  ASSERT_TRUE(sv->axColorStroke && sv->axCenterDot);
  // The dot is half as wide as the compensated pointer: 4.75.
  EXPECT_NEAR(sv->axCenterDot->frame().size.width, 9.5 * 0.5, 1e-9);
  EXPECT_NEAR(sv->axCenterDotShapeLayer->fillColor[0], 1.0, 1e-6);  // stroke colour 2 is red
  EXPECT_EQ(sv->axColorStroke->layer().borderWidth(), 1.5);
  // Custom paths get neither stroke nor dot; rounded rectangles a stroke only.
  sv->setPointerShape(SqPointerShape::roundedRectWithBounds(TrRect(-5, -5, 10, 10), 2, "circular"));
  EXPECT_TRUE(sv->axColorStroke);
  EXPECT_FALSE(sv->axCenterDot);
  // Docked lens, standby or scale-with-zoom: no compensation.
  GySettings::sharedInstance().setZoomPreferredCurrentLensMode(GyZoomLensModeWindowAnchored);
  EXPECT_EQ(sv->_axPointerZoomScaleFactor(), 1.0);
  // Going back to full screen makes standby the only reason left for the factor of 1.
  GySettings::sharedInstance().setZoomPreferredCurrentLensMode(GyZoomLensModeFullscreen);
  Magnifyd::sharedInstance().setInStandbyMode(true);
  EXPECT_EQ(sv->_axPointerZoomScaleFactor(), 1.0);
  Magnifyd::sharedInstance().setInStandbyMode(false);
  // Invert colours: one double-invert filter per view, removed again.
  ZvAccessibilitySetInvertColorsEnabled(true);
  sv->_axUpdateInvertColorsFilters();
  // The filters are updated explicitly once more after the switch, and there must still be only
  // one.
  EXPECT_EQ(sv->axColorStroke->layer().filters().size(), 1u);
  ZvAccessibilitySetInvertColorsEnabled(false);
  EXPECT_EQ(sv->axColorStroke->layer().filters().size(), 0u);
  // A preference change while invisible only marks the next shape for re-application.
  sv->setIntensity(0);
  GyPostPreferenceChange(kGySPointerStrokeColorPreferenceDidChangeNotification);
  // The flag defers the work: nothing is redrawn while the pointer cannot be seen.
  EXPECT_TRUE(sv->axVisualSettingsDidChange());
  prefs.strokeColor = 0;
  // An equal shape normally changes nothing. With the flag set it is applied again, so the stroke
  // disappears now that its colour is 0.
  sv->setPointerShape(sv->pointerShape());
  EXPECT_FALSE(sv->axColorStroke);
}
