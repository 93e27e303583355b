/*
 * Morphs one filled path into another by cross-fading two shapes and a soft disc inside a view
 * that blurs and thresholds their sum. A single spring-driven progress value runs from 0 to 1, and
 * nine keyframe timelines turn it into transforms, opacities and a blur radius, each for a fixed
 * view. The transformer applies them twice, once to the model values and once to the presentation
 * values. A path that arrives mid-morph freezes the current picture into a bitmap and starts again
 * from there. A generation number, guarded by the lock, keeps callbacks of replaced morphs from
 * touching the views.
 */
#include "SKVDPointerShapeMorphingView.h"

#include <cmath>

#include "Layerwerk/Render.h"
#include "Pixshare/Pixshare.h"
#include "Plinthlib/Plinthlib.h"
#include "Shellkern/Base.h"

std::shared_ptr<SKVDShapeView> SKVDShapeView::make() { return std::shared_ptr<SKVDShapeView>(new SKVDShapeView); }

// A colour needs four components; with fewer, or with no fill set, the result is empty and the
// caller picks a fallback.
std::optional<ZvColor> SKVDShapeView::fillColor() const {
  if (!layer().hasFillColor || layer().fillColor.size() < 4) return std::nullopt;
  auto& c = layer().fillColor;
  return ZvColor{c[0], c[1], c[2], c[3]};
}

// The layer keeps the outline and the fill rule apart, so both are joined here. Without the rule,
// an even-odd path would come back as non-zero and its holes could fill in.
std::optional<ZvBezierPath> SKVDShapeView::path() const {
  if (!layer().path) return std::nullopt;
  ZvBezierPath p(*layer().path);
  p.usesEvenOddFillRule = layer().fillRule == kLmFillRuleEvenOdd;
  return p;
}

// Clearing the path leaves the fill rule as it was; path() ignores the rule while there is no
// outline.
void SKVDShapeView::setPath(const std::optional<ZvBezierPath>& p) {
  if (!p) {
    layer().path.reset();
    return;
  }
  layer().path = p->CGPath();
  layer().fillRule = p->usesEvenOddFillRule ? kLmFillRuleEvenOdd : kLmFillRuleNonZero;
}

// Stands in for a layer as the target of applyForTime(): a timeline writes its value here, and the
// caller then decides which view gets it and whether it is a model or a presentation value. An
// empty value removes the entry.
void _SKVDPointerShapeMorphingAnimationProxy::setValueForKeyPath(const std::string& k,
                                                                 const std::optional<LmValue>& v) {
  if (!v)
    storage_.erase(k);
  else
    storage_[k] = *v;
}
// An empty result means that the timeline wrote nothing for this key, which callers treat
// differently from a written zero.
std::optional<LmValue> _SKVDPointerShapeMorphingAnimationProxy::valueForKeyPath(const std::string& k) const {
  auto it = storage_.find(k);
  if (it == storage_.end()) return std::nullopt;
  return it->second;
}

// The halfway shape is centred between both rects but is smaller than their average: each side is
// the smaller one plus 30% of the difference. For O = (0, 0, 100, 20) and N = (0, 0, 20, 100) the
// average is (0, 0, 60, 60), both sides become 20 + 0.3 * 80 = 44, and insetting by 8 gives (8, 8,
// 44, 44).
TrRect SKVDMorphGeometry::intermediateRect(const TrRect& O, const TrRect& N) {
  TrRect avg(O.origin.x + (N.origin.x - O.origin.x) / 2, O.origin.y + (N.origin.y - O.origin.y) / 2,
             (O.size.width + N.size.width) / 2, (O.size.height + N.size.height) / 2);
  double minW = std::fmin(O.size.width, N.size.width), maxW = std::fmax(O.size.width, N.size.width);
  double minH = std::fmin(O.size.height, N.size.height), maxH = std::fmax(O.size.height, N.size.height);
  double w = minW + 0.3 * (maxW - minW), h = minH + 0.3 * (maxH - minH);
  return TrRectInset(avg, (avg.size.width - w) / 2, (avg.size.height - h) / 2);
}

// Builds the transform that carries rect A onto rect B by moving A's origin to zero, scaling, and
// moving to B's origin. From (0, 0, 100, 20) to (8, 8, 44, 44) the scales are 0.44 and 2.2,
// followed by a shift of 8 on both axes.
LmTransform3D SKVDMorphGeometry::map(const TrRect& A, const TrRect& B) {
  // A zero-width or zero-height source cannot be scaled onto B: that axis is
  // moved so the centres meet and keeps its scale.
  bool degX = YtFloatIsZero(A.size.width), degY = YtFloatIsZero(A.size.height);
  double sx = degX ? 1.0 : B.size.width / A.size.width;
  double sy = degY ? 1.0 : B.size.height / A.size.height;
  double ax = degX ? A.midX() : A.origin.x, ay = degY ? A.midY() : A.origin.y;
  double bx = degX ? B.midX() : B.origin.x, by = degY ? B.midY() : B.origin.y;
  // The order matters: scaling before the first translation would also scale A's offset and miss
  // B.
  LmTransform3D m = LmTransform3DMakeTranslation(-ax, -ay, 0);
  m = LmTransform3DConcat(m, LmTransform3DMakeScale(sx, sy, 1));
  return LmTransform3DConcat(m, LmTransform3DMakeTranslation(bx, by, 0));
}

// For R = (10, 20, 40, 30) the centre is (30, 35), so the shift is (29.5, 34.5) and takes the
// disc's centre from (0.5, 0.5) to (30, 35).
LmTransform3D SKVDMorphGeometry::disc(const TrRect& R) {
  // The unit disc (frame 0,0,1,1) is transformed about its centre (0.5, 0.5).
  LmTransform3D m = LmTransform3DMakeScale(R.size.width, R.size.height, 1);
  return LmTransform3DConcat(m, LmTransform3DMakeTranslation(R.midX() - 0.5, R.midY() - 0.5, 0));
}

// Flattens the matrix into the 16 numbers that keyframes carry; applyModel() copies them back in
// the same order.
static LmValue tv(const LmTransform3D& t) { return LmValue(t.data(), t.data() + 16); }

// The position of a timeline in the result is its identity: targetFor() maps the index to a view,
// so an insertion or reorder here needs the same change there. Several timelines share a key path,
// which means that the key alone cannot tell them apart.
std::vector<LmKeyframeAnimation> SKVDMorphGeometry::timelines(const TrRect& O, const TrRect& N) {
  TrRect I = intermediateRect(O, N);
  auto fn = [](const char* n) { return LmMediaTimingFunction::functionWithName(n); };
  auto eio = fn(kLmMediaTimingFunctionEaseInEaseOut), ein = fn(kLmMediaTimingFunctionEaseIn),
       eout = fn(kLmMediaTimingFunctionEaseOut), lin = fn(kLmMediaTimingFunctionLinear);
  auto kf = [](std::string key, std::vector<LmValue> values, std::vector<double> times,
               std::vector<LmMediaTimingFunction> tfs, bool fill) {
    LmKeyframeAnimation a;
    a.keyPath = std::move(key);
    a.values = std::move(values);
    a.keyTimes = std::move(times);
    a.timingFunctions = std::move(tfs);
    // A duration of 1 lets the spring's progress be passed directly as the time.
    a.duration = 1.0;
    a.fillBoth = fill;
    a.removedOnCompletion = !fill;
    return a;
  };
  std::vector<LmKeyframeAnimation> t;
  // The old shape shrinks from its own rect to the halfway rect while the new one starts there and
  // grows to its own. Their spans overlap between 0.3 and 0.7, when both are moving.
  t.push_back(kf("transform", {tv(LmTransform3DIdentity), tv(map(O, I))}, {0.1, 0.7}, {eio}, true));
  t.push_back(kf("transform", {tv(map(N, I)), tv(LmTransform3DIdentity)}, {0.3, 0.9}, {eio}, true));
  // The disc visits all three rects and peaks at opacity 0.4 halfway, bridging the two shapes
  // while they cross-fade.
  t.push_back(kf("transform", {tv(disc(O)), tv(disc(I)), tv(disc(N))}, {0.1, 0.5, 0.9}, {ein, eout}, true));
  t.push_back(kf("opacity", {{0}, {0}, {0.4}, {0}, {0}}, {0, 0.1, 0.5, 0.9, 1.0}, {lin}, true));
  t.push_back(kf("opacity", {{0}, {1}}, {0.1, 0.8}, {eio}, true));
  t.push_back(kf("opacity", {{1}, {0}}, {0.2, 0.9}, {eio}, true));
  t.push_back(kf("opacity", {{1}, {0}}, {}, {}, true));
  t.push_back(kf("opacity", {{0}, {1}}, {}, {}, true));
  // The blur starts and ends at 0 and peaks at a fifth of the halfway rect's shorter side, for
  // example 8.8 for a 44 by 44 rect. It is the one timeline built without filling.
  t.push_back(kf("filters.gaussianBlur.inputRadius", {{0}, {0.2 * std::fmin(I.size.width, I.size.height)}, {0}}, {},
                 {ein, eout}, false));
  return t;
}

// Settings are fetched before anything else and kept for the view's lifetime. Since the object is
// shared, a panel edit takes effect at the next animated setPath().
std::shared_ptr<SKVDPointerShapeMorphingView> SKVDPointerShapeMorphingView::make(const TrRect& frame) {
  auto v = std::shared_ptr<SKVDPointerShapeMorphingView>(new SKVDPointerShapeMorphingView);
  v->settings_ = SKVDPointerDomain::rootSettings();
  v->setFrame(frame);
  v->build();
  return v;
}

SKVDPointerShapeMorphingView::~SKVDPointerShapeMorphingView() {
  if (animatableProperty_) animatableProperty_->invalidate();
}

// Creates a fixed hierarchy that is reused for each morph: the containers of the new and the old
// shape and the disc all sit under the filtered view, so blur and threshold act on their combined
// picture.
void SKVDPointerShapeMorphingView::build() {
  filteredView = ZvView::make();
  // Blur is listed before the threshold so that the threshold works on softened edges, which lets
  // nearby shapes flow together. The key paths used later address these two filters, so both must
  // be installed.
  filteredView->layer().setFilters(
      {LmFilter::filterWithType(kLmFilterGaussianBlur), LmFilter::filterWithType(kLmFilterAlphaThreshold)});
  addSubview(filteredView);
  containerView = ZvView::make();
  containerView->layer().allowsGroupBlending = false;
  shapeView = SKVDShapeView::make();
  shapeView->layer().compositingFilter = kLmFilterPlusL;
  containerView->addSubview(shapeView);
  animationContainerView = ZvView::make();
  animationContainerView->layer().allowsGroupBlending = false;
  animationShapeView = SKVDShapeView::make();
  animationShapeView->layer().compositingFilter = kLmFilterPlusL;
  animationSnapshotView = ZvView::make();
  animationSnapshotView->layer().compositingFilter = kLmFilterPlusL;
  animationContainerView->addSubview(animationShapeView);
  animationContainerView->addSubview(animationSnapshotView);
  // A 1 by 1 view with corner radius 0.5 is a disc of unit size. SKVDMorphGeometry::disc() relies
  // on exactly this frame.
  animationCircleView = ZvView::make(TrRect(0, 0, 1, 1));
  animationCircleView->_setCornerRadius(0.5);
  animationCircleView->setBackgroundColor(animationShapeView->fillColor().value_or(ZvColor::blackColor()));
  animationCircleView->setAlpha(0);
  animationCircleView->layer().compositingFilter = kLmFilterPlusL;
  filteredView->addSubview(containerView);
  filteredView->addSubview(animationContainerView);
  filteredView->addSubview(animationCircleView);
}

// Must list the views in the order in which timelines() pushes its entries. Index 8, the blur,
// falls through to the default.
ZvView* SKVDPointerShapeMorphingView::targetFor(size_t i) const {
  switch (i) {
    case 0: return animationContainerView.get();
    case 1: return containerView.get();
    case 2:
    case 3: return animationCircleView.get();
    case 4: return shapeView.get();
    case 5: return animationShapeView.get();
    case 6: return animationContainerView.get();
    case 7: return containerView.get();
    default: return filteredView.get();
  }
}

// Evaluates every timeline at progress t and writes the results as model values. With forcing set,
// a view that already holds the target is first given another value, so that the following write
// counts as a change.
void SKVDPointerShapeMorphingView::applyModel(const std::vector<LmKeyframeAnimation>& tl, double t, bool forcing) {
  _SKVDPointerShapeMorphingAnimationProxy proxy;
  for (size_t i = 0; i < tl.size(); ++i) {
    tl[i].applyForTime(t, &proxy, nullptr);
    auto v = proxy.valueForKeyPath(tl[i].keyPath);
    ZvView* view = targetFor(i);
    if (tl[i].keyPath == "transform") {
      // Without a full set of 16 numbers the view gets the zero matrix and not the identity.
      LmTransform3D m = LmTransform3DZero();
      if (v && v->size() == 16)
        for (int k = 0; k < 16; ++k) m.data()[k] = (*v)[k];
      if (forcing && LmTransform3DEqualToTransform(view->transform3D(), m))
        view->setTransform3D(LmTransform3DMakeTranslation(-1, -1, 0));
      view->setTransform3D(m);
    } else if (tl[i].keyPath == "opacity") {
      double a = v && !v->empty() ? (*v)[0] : 0;
      if (forcing && YtFloatEqualToFloat(view->alpha(), a)) view->setAlpha(1 - a);
      view->setAlpha(a);
    } else {
      LmValue val = v ? *v : LmValue{0.0};
      if (forcing && view->layer().valueForKeyPath(tl[i].keyPath) == val)
        view->layer().setValueForKeyPath(tl[i].keyPath, {1000.0});
      view->layer().setValueForKeyPath(tl[i].keyPath, val);
    }
    // Cleared after each timeline because the next one may use the same key path; a leftover value
    // would look like its own result.
    proxy.reset();
  }
}

// Same evaluation for the presentation side, with no forcing. When a timeline yields nothing, the
// override is cleared and not replaced by zero, so the view falls back to its model value.
void SKVDPointerShapeMorphingView::applyPresentation(const std::vector<LmKeyframeAnimation>& tl, double t) {
  _SKVDPointerShapeMorphingAnimationProxy proxy;
  for (size_t i = 0; i < tl.size(); ++i) {
    tl[i].applyForTime(t, &proxy, nullptr);
    auto v = proxy.valueForKeyPath(tl[i].keyPath);
    ZvView* view = targetFor(i);
    if (v)
      view->_setPresentationValue(*v, tl[i].keyPath);
    else
      view->layer().clearPresentationValue(tl[i].keyPath);
    proxy.reset();
  }
}

// Rounds the size up to whole pixels and the row length up to a multiple of 1024 bytes. Adding
// 1020 is enough because 4 * W is a multiple of 4: a width of 256 gives 1024 and a width of 257
// gives 2048. On failure the outputs stay unwritten.
bool SKVDMorphGeometry::surfaceLayout(const TrRect& S, uint64_t* W, uint64_t* H, uint64_t* stride) {
  double wd = std::ceil(S.size.width), hd = std::ceil(S.size.height);
  // Written as a negated condition so that a NaN size, for which each comparison is false, is
  // rejected as well.
  if (!(wd >= 1 && hd >= 1 && wd <= 16384 && hd <= 16384)) return false;
  *W = static_cast<uint64_t>(wd);
  *H = static_cast<uint64_t>(hd);
  *stride = (4 * *W + 1020) & ~uint64_t(1023);
  return true;
}

// Renders the filtered view into a new four-byte-per-pixel surface covering S. Null means that the
// size was unusable or the surface could not be created; setPath() then continues with empty
// snapshot contents.
std::shared_ptr<Pixshare> SKVDPointerShapeMorphingView::snapshot(const TrRect& S) {
  uint64_t W, H, stride;
  if (!SKVDMorphGeometry::surfaceLayout(S, &W, &H, &stride)) return nullptr;
  auto surface = Pixshare::initWithProperties({{PixsharePropertyKeyWidth, W},
                                               {PixsharePropertyKeyHeight, H},
                                               {PixsharePropertyKeyBytesPerElement, 4},
                                               {PixsharePropertyKeyBytesPerRow, stride},
                                               {PixsharePropertyKeyPixelFormat, PixsharePixelFormatBGRA},
                                               {PixsharePropertyKeyAllocSize, stride * H}});
  if (!surface) return nullptr;
  LmSnapshotOptions o;
  o.mode = kLmSnapshotModeLayer;
  o.displayName = LmDisplay::mainDisplay().name();
  o.destination = surface;
  // Shifts the origin of S to the surface's corner; without it, a rect at (30, 10) would be drawn
  // offset and cut off.
  o.transform = LmTransform3DMakeTranslation(-S.origin.x, -S.origin.y, 0);
  o.contextId = layer().contextId();
  o.layerId = LmLayerGetRenderId(filteredView->layer());
  LmRenderServerSnapshot(0, o);
  return surface;
}

// Leaves only the plain shape visible, with filters neutral and the morph helpers hidden and
// emptied. Used both for unanimated changes and at the end of a morph.
void SKVDPointerShapeMorphingView::_resetToStableStateWithPath(const ZvBezierPath& path) {
  ZvView::_performWithoutRetargetingAnimations([&] {
    shapeView->setPath(path);
    shapeView->setAlpha(1);
    animationCircleView->setAlpha(0);
    animationCircleView->setTransform3D(LmTransform3DIdentity);
    animationContainerView->setAlpha(0);
    animationContainerView->setTransform3D(LmTransform3DIdentity);
    containerView->setTransform3D(LmTransform3DIdentity);
    containerView->setAlpha(1);
    animationShapeView->setAlpha(0);
    animationShapeView->setPath(std::nullopt);
    animationSnapshotView->layer().contents = nullptr;
    animationSnapshotView->setAlpha(0);
    filteredView->layer().setValueForKeyPath("filters.alphaThreshold.enabled", {0.0});
    filteredView->layer().setValueForKeyPath("filters.gaussianBlur.inputRadius", {0.0});
  });
  // Presentation overrides left by the last frame would otherwise hide the model values just set.
  // The snapshot view is absent because no timeline targets it.
  for (ZvView* v :
       std::initializer_list<ZvView*>{animationCircleView.get(), animationContainerView.get(), containerView.get(),
                                      shapeView.get(), animationShapeView.get(), filteredView.get()}) {
    v->layer().clearPresentationValue("transform");
    v->layer().clearPresentationValue("opacity");
  }
  filteredView->layer().clearPresentationValue("filters.gaussianBlur.inputRadius");
}

// The completion gets true when the path is in place and false when a later call replaced this
// morph or the view is gone. An animated call requires the view to be owned by a shared_ptr,
// because it uses shared_from_this().
void SKVDPointerShapeMorphingView::setPath(const ZvBezierPath& newPath, bool animated,
                                           std::function<void(bool)> completion) {
  // A repeat of the current target completes at once, even during the morph towards it, and leaves
  // that morph running.
  if (path_ && *path_ == newPath) {
    if (completion) completion(true);
    return;
  }
  path_ = newPath;
  uint64_t g;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Raised before any other work, so callbacks of an earlier morph see a different number and do
    // nothing to the views.
    g = ++animationGenerationID_;
  }
  if (!animated) {
    if (animatableProperty_) animatableProperty_->invalidate();
    animatableProperty_.reset();
    transformer_.reset();
    _resetToStableStateWithPath(newPath);
    if (completion) completion(true);
    return;
  }
  TrRect N = newPath.bounds();
  // A path without bounds becomes a zero rect at the origin; map() copes with zero sides by
  // leaving the scale at 1.
  if (TrRectIsNull(N)) N = TrRect();
  TrRect O;
  std::shared_ptr<Pixshare> bitmap;
  bool interrupted = false;
  double p = 0;
  TrRect S;
  if (!animatableProperty_) {
    auto cur = shapeView->path();
    O = cur ? cur->bounds() : TrRect();
    if (TrRectIsNull(O)) O = TrRect();
  } else {
    interrupted = true;
    // The progress on screen has to be read before the property is invalidated and dropped below.
    p = animatableProperty_->presentationValue();
    auto carried = [](const SKVDShapeView& v) {
      auto path = v.path();
      TrRect b = path ? path->bounds() : TrRect();
      if (TrRectIsNull(b)) b = TrRect();
      auto tvv = v.layer().presentationValueForKeyPath("transform");
      LmTransform3D m;
      for (int k = 0; k < 16 && k < static_cast<int>(tvv.size()); ++k) m.data()[k] = tvv[k];
      return Lm_TrRectApplyTransform(b, LmTransform3DMakeAffineTransform(LmTransform3DGetAffineTransform(m)));
    };
    TrRect A = carried(*shapeView), B = carried(*animationShapeView);
    auto ct = LmTransform3DGetAffineTransform([&] {
      auto v = animationCircleView->layer().presentationValueForKeyPath("transform");
      LmTransform3D m;
      for (int k = 0; k < 16 && k < static_cast<int>(v.size()); ++k) m.data()[k] = v[k];
      return m;
    }());
    // The view is transformed about its centre, so the unit rect is placed around zero,
    // transformed, and moved back by 0.5. A disc laid over (10, 20, 40, 30) comes out as that same
    // rect.
    TrRect C = TrRectApplyAffineTransform(TrRect(-0.5, -0.5, 1, 1), ct);
    C.origin.x += 0.5;
    C.origin.y += 0.5;
    S = TrRectUnion(TrRectUnion(A, B), C);
    // Taken while the running morph's values are still in place; after the teardown below there
    // would be no intermediate picture left to capture.
    bitmap = snapshot(S);
    lastSnapshot = bitmap;
    animatableProperty_->invalidate();
    animatableProperty_.reset();
    transformer_.reset();
    // The captured area takes the role of the old shape's rect for the new timelines.
    O = S;
  }
  auto prop = ZvViewFloatAnimatableProperty::make(0);
  animatableProperty_ = prop;
  if (interrupted) prop->setVelocity((1 - p) * settings_->customMorphInitialVelocityProgressMultiplier());
  // Read before the block below replaces the path on the same view, otherwise the old outline
  // would be lost.
  auto oldPath = shapeView->path();
  ZvView::_performWithoutRetargetingAnimations([&] {
    if (interrupted) {
      animationShapeView->setPath(std::nullopt);
      animationSnapshotView->layer().contents = bitmap;
      animationSnapshotView->setFrame(S);
      animationSnapshotView->setAlpha(1);
    } else {
      animationSnapshotView->layer().contents = nullptr;
      animationShapeView->setPath(oldPath);
      animationSnapshotView->setAlpha(0);
      filteredView->layer().setValueForKeyPath("filters.alphaThreshold.enabled", {1.0});
    }
    shapeView->setPath(newPath);
  });
  if (interrupted) filteredView->layer().setValueForKeyPath("filters.alphaThreshold.enabled", {1.0});
  auto tl = std::make_shared<std::vector<LmKeyframeAnimation>>(SKVDMorphGeometry::timelines(O, N));
  timelines_ = tl;
  // Puts the views into their starting pose before the spring begins. No forcing is needed for
  // this first write.
  ZvView::_performWithoutRetargetingAnimations([&] { applyModel(*tl, 0, false); });
  // The view owns the transformer, so a strong pointer inside its callbacks would form a cycle and
  // keep the view alive.
  std::weak_ptr<SKVDPointerShapeMorphingView> weakSelf =
      std::static_pointer_cast<SKVDPointerShapeMorphingView>(shared_from_this());
  std::weak_ptr<ZvViewFloatAnimatableProperty> weakProp = prop;
  // Returns the view only if it still exists and this morph is the latest; otherwise the callbacks
  // below skip the frame.
  auto current = [weakSelf, g]() -> std::shared_ptr<SKVDPointerShapeMorphingView> {
    auto s = weakSelf.lock();
    if (!s) return nullptr;
    std::lock_guard<std::mutex> l(s->lock_);
    return s->animationGenerationID_ == g ? s : nullptr;
  };
  transformer_ = ZvView_createTransformer(
      {prop},
      [current, weakProp, tl] {
        auto s = current();
        auto pr = weakProp.lock();
        if (s && pr) ZvView::_performWithoutRetargetingAnimations([&] { s->applyModel(*tl, pr->value(), true); });
      },
      [current, weakProp, tl] {
        auto s = current();
        auto pr = weakProp.lock();
        if (s && pr) s->applyPresentation(*tl, pr->presentationValue());
      });
  // Moving the property to 1 under the spring is what drives the transformer. The closures hold
  // the property strongly, which keeps it alive for the weak pointers above until the animation
  // ends.
  ZvView::_animateUsingSpringBehavior(
      SKVDSpring(settings_->customShapeMorphAnimationSettings()), false, [prop] { prop->setValue(1.0); },
      [weakSelf, prop, g, completion](bool, bool) {
        prop->invalidate();
        auto s = weakSelf.lock();
        bool finished = false;
        if (s) {
          // A newer morph may already have installed its own property and transformer, and those
          // must survive the end of this one.
          if (s->animatableProperty_ == prop) {
            s->animatableProperty_.reset();
            s->transformer_.reset();
          }
          uint64_t cur;
          {
            std::lock_guard<std::mutex> l(s->lock_);
            cur = s->animationGenerationID_;
          }
          // Only the latest morph may settle the views; an older one that ends late would cut
          // short the morph now running, so it just reports false.
          if (cur == g && s->path_) {
            s->_resetToStableStateWithPath(*s->path_);
            finished = true;
          }
        }
        if (completion) completion(finished);
      });
}
