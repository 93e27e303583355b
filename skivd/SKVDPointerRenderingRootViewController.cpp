/*
 * Draws the pointer with a small set of views and moves them to follow each new pointer state.
 * viewDidLoad builds the views and two animatable position properties whose changes are copied
 * onto the layers. Clients obtain portal collections and match-move sources, and maps from source
 * to view let a later state name its views by source. setPointerState leads to
 * _updatePointerWithOptions, which fills one PointerUpdate in fixed order and then runs a
 * completion group for each aspect, from position to specular highlight. The previous collection,
 * match-move source, transform, visibility and overlay style are kept between updates so that a
 * group can tell what changed.
 */
#include "SKVDPointerRenderingRootViewController.h"

#include <algorithm>
#include <cmath>

#include "Pixshare/Pixshare.h"
#include "Plinthlib/Plinthlib.h"
#include "Shellkern/Base.h"

// A soft radial highlight, the daemon's "Specular" image.
std::shared_ptr<Pixshare> SKVD_mainBundleImageNamed(const std::string& name) {
  // Callers must cope with null for other names; viewDidLoad then leaves out the specular mask and
  // image views.
  if (name != "Specular") return nullptr;
  // The pixels are drawn on the first call, and later callers share that one image.
  static std::shared_ptr<Pixshare> image = [] {
    const uint64_t n = 64;
    auto s = Pixshare::initWithProperties({{PixsharePropertyKeyWidth, n},
                                           {PixsharePropertyKeyHeight, n},
                                           {PixsharePropertyKeyBytesPerElement, 4},
                                           {PixsharePropertyKeyBytesPerRow, n * 4},
                                           {PixsharePropertyKeyPixelFormat, PixsharePixelFormatBGRA},
                                           {PixsharePropertyKeyAllocSize, n * n * 4}});
    for (uint64_t y = 0; y < n; ++y)
      for (uint64_t x = 0; x < n; ++x) {
        // Coordinates are taken at pixel centres and measured from the middle of the image, so x =
        // 0 gives 0.5 / 64 - 0.5 = -0.492 and the result is symmetric.
        double dx = (x + 0.5) / n - 0.5, dy = (y + 0.5) / n - 0.5;
        // Falls from 1 at the centre to 0 at half the image width, and the clamp keeps the corners
        // at 0. Squaring softens the edge: at a distance of 0.25, a is 0.5 and the byte is 0.25 *
        // 255, rounded to 64.
        double a = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy) * 2, 0.0, 1.0);
        uint8_t v = static_cast<uint8_t>(std::lround(a * a * 255));
        uint8_t* p = s->baseAddress() + y * n * 4 + x * 4;
        // Colour and alpha get the same value and so fade together, and the byte order of the
        // channels makes no difference.
        p[0] = p[1] = p[2] = p[3] = v;
      }
    return s;
  }();
  return image;
}

// The portal follows its source's position but not its alpha or transform, and leaves the source
// view visible. It starts at alpha 0, so a new source shows nothing until an update picks its
// collection and raises the alpha.
std::shared_ptr<_SKVDPointerPortalSourceView> _SKVDPointerPortalSourceView::make(const TrRect& frame) {
  auto v = std::shared_ptr<_SKVDPointerPortalSourceView>(new _SKVDPointerPortalSourceView);
  v->setFrame(frame);
  v->contentPortalView_ = _ZvPortalView::make(v->bounds());
  v->contentPortalView_->setMatchesAlpha(false);
  v->contentPortalView_->setHidesSourceView(false);
  v->contentPortalView_->setMatchesTransform(false);
  v->contentPortalView_->setMatchesPosition(true);
  v->contentPortalView_->setAlpha(0);
  v->addSubview(v->contentPortalView_);
  return v;
}
void _SKVDPointerPortalSourceView::layoutSubviews() {
  // The portal view is null while make sets the frame, hence the check; afterwards each layout
  // pass keeps the portal filling this view.
  if (contentPortalView_) contentPortalView_->setFrame(bounds());
}

// Adding does not look for duplicates, while removal takes out all entries equal to c. The list is
// absent rather than empty when there is nothing in it, for the sources below as well.
void _SKVDPointerRenderingClientSourceContainer::addPointerPortalSourceCollection(const SqPortalCollectionRef& c) {
  if (!collections_) {
    collections_.emplace();
    collections_->reserve(1);
  }
  collections_->push_back(c);
}
void _SKVDPointerRenderingClientSourceContainer::removePointerPortalSourceCollection(const SqPortalCollectionRef& c) {
  if (!collections_) return;
  auto& v = *collections_;
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& x) { return SqCollectionsEqual(x, c); }), v.end());
  if (v.empty()) collections_.reset();
}
void _SKVDPointerRenderingClientSourceContainer::addContentMatchMoveSource(const SqMatchMoveSourceRef& s) {
  if (!sources_) sources_.emplace();
  sources_->push_back(s);
}
void _SKVDPointerRenderingClientSourceContainer::removeContentMatchMoveSource(const SqMatchMoveSourceRef& s) {
  if (!sources_) return;
  auto& v = *sources_;
  // Sources match by value, so an equal copy will do. A null s, or a null entry, matches nothing
  // and removes nothing.
  v.erase(std::remove_if(v.begin(), v.end(), [&](auto& x) { return x && s && *x == *s; }), v.end());
  if (v.empty()) sources_.reset();
}
bool _SKVDPointerRenderingClientSourceContainer::hasCollection(const SqPortalCollectionRef& c) const {
  if (!collections_) return false;
  for (auto& x : *collections_)
    if (SqCollectionsEqual(x, c)) return true;
  return false;
}
bool _SKVDPointerRenderingClientSourceContainer::hasSource(const SqMatchMoveSourceRef& s) const {
  if (!sources_ || !s) return false;
  for (auto& x : *sources_)
    if (x && *x == *s) return true;
  return false;
}

// Starting in the hidden state makes the first visible update take the hidden-to-visible path. The
// identity transform lets the first match-move update skip its work when nothing differs from it.
std::shared_ptr<SKVDPointerRenderingRootViewController> SKVDPointerRenderingRootViewController::make() {
  auto c = std::shared_ptr<SKVDPointerRenderingRootViewController>(new SKVDPointerRenderingRootViewController);
  c->visibilityState_ = 1;
  c->settings_ = SKVDPointerDomain::rootSettings();
  c->previousContentTransform_ = LmTransform3DIdentity;
  return c;
}

// The controller must already be owned by a shared_ptr, as make arranges, because shared_from_this
// is used for the delegate and the callbacks.
void SKVDPointerRenderingRootViewController::viewDidLoad() {
  const ZvViewRef& v = view();
  TrRect b = v->bounds();
  pointerRootView = ZvView::make(b);
  v->addSubview(pointerRootView);
  pointerShapeView = SKVDPointerShapeView::make();
  pointerShapeView->setDelegate(std::dynamic_pointer_cast<SKVDPointerShapeViewDelegate>(shared_from_this()));
  pointerShapeView->layer().setPosition({0, 0});
  pointerRootView->addSubview(pointerShapeView);
  // Its layer is the sampling source named in each portal collection handed out, so it has to
  // exist before the first collection is created.
  pointerBackgroundSamplingSourceView = ZvView::make();
  pointerBackgroundSamplingSourceView->layer().setPosition({0, 0});
  v->addSubview(pointerBackgroundSamplingSourceView);
  rampingXProperty = ZvViewFloatAnimatableProperty::make(0);
  rampingYProperty = ZvViewFloatAnimatableProperty::make(0);
  pointerShapePositionXProperty = ZvViewFloatAnimatableProperty::make(0);
  pointerShapePositionYProperty = ZvViewFloatAnimatableProperty::make(0);
  // The controller owns transformers_, and these hold the callbacks, so a strong reference here
  // would form a cycle and keep the controller alive for good.
  std::weak_ptr<SKVDPointerRenderingRootViewController> weak =
      std::static_pointer_cast<SKVDPointerRenderingRootViewController>(shared_from_this());
  // Each axis has its own property and transformer, which lets the two axes run on different
  // springs in the position group.
  for (int axis = 0; axis < 2; ++axis) {
    std::string key = axis == 0 ? "position.x" : "position.y";
    std::string label = axis == 0 ? "positionX" : "positionY";
    auto prop = axis == 0 ? pointerShapePositionXProperty : pointerShapePositionYProperty;
    std::weak_ptr<ZvViewFloatAnimatableProperty> wp = prop;
    // Copies one axis to the layers. Model values go in through the layer's key path, while
    // in-flight values go through _setPresentationValue so that they do not overwrite the model.
    auto write = [weak, key, label](double value, bool presentation) {
      auto s = weak.lock();
      if (!s) return;
      if (std::isnan(value)) {
        // Never produced by the update; keep what is on screen.
        YT_ASSERT_FAILURE("SKVDPointerRenderingRootViewController", "Got NaN from: %@ \n%@",
                          (label + (presentation ? " presentationValue" : " value")).c_str(),
                          s->pointerState_ ? s->pointerState_->description().c_str() : "(null)");
        return;
      }
      // The three views must share one position, or the background sampling and the highlight mask
      // would drift from the visible shape. The mask view is created further down and only if the
      // image exists, so each pointer is checked on every write.
      for (ZvView* v :
           std::initializer_list<ZvView*>{s->pointerShapeView.get(), s->pointerBackgroundSamplingSourceView.get(),
                                          s->specularEffectMaskPointerShapeView.get()}) {
        if (!v) continue;
        if (presentation)
          v->_setPresentationValue({value}, key);
        else
          v->layer().setValueForKeyPath(key, {value});
      }
    };
    transformers_.push_back(ZvView_createTransformer(
        {prop},
        [wp, write] {
          if (auto p = wp.lock()) write(p->value(), false);
        },
        [wp, write] {
          if (auto p = wp.lock()) write(p->presentationValue(), true);
        }));
  }
  specularEffectRootView = ZvView::make(b);
  v->addSubview(specularEffectRootView);
  auto image = SKVD_mainBundleImageNamed("Specular");
  if (image) {
    // The highlight is clipped by a second pointer shape view, filled black at full intensity.
    // That shape gets the same position, outline, blur and scale as the visible one, so the
    // highlight stays inside the pointer.
    auto maskContainer = ZvView::make(specularEffectRootView->bounds());
    specularEffectRootView->addSubview(maskContainer);
    specularEffectMaskPointerShapeView = SKVDPointerShapeView::make();
    specularEffectMaskPointerShapeView->layer().setPosition({0, 0});
    specularEffectMaskPointerShapeView->setShapeMaterialReplacementColor(ZvColor::blackColor());
    specularEffectMaskPointerShapeView->setIntensity(1.0);
    maskContainer->addSubview(specularEffectMaskPointerShapeView);
    auto masked = ZvView::make(specularEffectRootView->bounds());
    masked->layer().mask = maskContainer->layerRef();
    maskContainer->removeFromSuperview();  // a mask is not drawn as a child
    specularEffectRootView->addSubview(masked);
    specularImageView = ZvImageView::make(image);
    // Invisible until _runSpecularGroup sees an overlay style other than 0.
    specularImageView->setAlpha(0);
    masked->addSubview(specularImageView);
  }
}

void SKVDPointerRenderingRootViewController::pointerShapeViewExpectedSizeParametersDidChange(SKVDPointerShapeView&) {
  // Calls the update directly because setPointerState returns early for an unchanged state. The
  // rerun is needed as the sampling bounds depend on the expected shape bounds. No handlers are
  // passed, so no client completion is called twice.
  if (pointerState_) _updatePointerWithOptions(SKVDPointerUpdateOptionAnimated, nullptr);
}

std::shared_ptr<_SKVDPointerPortalSourceView> SKVDPointerRenderingRootViewController::_createPortalSourceViewWithFrame(
    const TrRect& f) {
  return _SKVDPointerPortalSourceView::make(f);
}
ZvViewRef SKVDPointerRenderingRootViewController::_createMatchMoveSourceView() {
  return ZvView::make(TrRect(0, 0, 10, 10));
}

// The result points into the map and dies with its entry. Do not use it after dropContainerIfEmpty
// or anything that calls it.
_SKVDPointerRenderingClientSourceContainer* SKVDPointerRenderingRootViewController::containerFor(
    const SKVDPointerClient* c) const {
  if (!pointerClientToSourceContainerMap_) return nullptr;
  auto it = pointerClientToSourceContainerMap_->find(c);
  return it == pointerClientToSourceContainerMap_->end()
             ? nullptr
             : const_cast<_SKVDPointerRenderingClientSourceContainer*>(&it->second.second);
}

// Call this last when removing a source. It may erase the client's entry and then the whole map,
// which leaves earlier containerFor results dangling.
void SKVDPointerRenderingRootViewController::dropContainerIfEmpty(const SKVDPointerClient* c) {
  auto* cont = containerFor(c);
  if (cont && cont->isEmpty()) pointerClientToSourceContainerMap_->erase(c);
  if (pointerClientToSourceContainerMap_ && pointerClientToSourceContainerMap_->empty())
    pointerClientToSourceContainerMap_.reset();
}

// Gives the client two portal views, one showing the pointer and one the specular highlight, and
// records both under their sources so that updates and invalidation can find them again.
SqPortalCollectionRef SKVDPointerRenderingRootViewController::createPointerPortalSourceCollectionForClient(
    const SKVDPointerClientRef& client) {
  if (!client) return nullptr;
  const ZvViewRef& v = view();
  TrRect b = v->bounds();
  auto pointerSrc = _createPortalSourceViewWithFrame(b);
  pointerSrc->contentPortalView()->setSourceView(pointerRootView);
  v->addSubview(pointerSrc);
  auto overlaySrc = _createPortalSourceViewWithFrame(b);
  overlaySrc->contentPortalView()->setSourceView(specularEffectRootView);
  v->addSubview(overlaySrc);
  // The context id together with the render id names a layer, and the pair is also the key in
  // portalSourceToView_.
  SqPortalSource ps{pointerSrc->layer().contextId(), LmLayerGetRenderId(pointerSrc->layer())};
  SqPortalSource os{overlaySrc->layer().contextId(), LmLayerGetRenderId(overlaySrc->layer())};
  if (!portalSourceToView_) portalSourceToView_.emplace();
  (*portalSourceToView_)[ps] = pointerSrc;
  (*portalSourceToView_)[os] = overlaySrc;
  // All collections share this one sampling view. It is not entered in a map, so invalidating a
  // collection leaves it in place for the other clients.
  SqMatchMoveSource ss{pointerBackgroundSamplingSourceView->layer().contextId(),
                       LmLayerGetRenderId(pointerBackgroundSamplingSourceView->layer())};
  auto c = SqPointerPortalSourceCollection::initWithPointerPortalSource(ps, os, ss);
  if (!pointerClientToSourceContainerMap_) pointerClientToSourceContainerMap_.emplace();
  // The first source for a client creates its entry here; later ones join the same container.
  auto& entry = (*pointerClientToSourceContainerMap_)[client.get()];
  entry.first = client;
  entry.second.addPointerPortalSourceCollection(c);
  return c;
}

void SKVDPointerRenderingRootViewController::invalidatePointerPortalSourceCollection(
    const SqPortalCollectionRef& c, const SKVDPointerClientRef& client) {
  if (!client || !c) return;
  auto* cont = containerFor(client.get());
  // The collection must belong to this client. Without this check one client could take down the
  // portal views of another.
  if (!cont || !cont->hasCollection(c)) return;
  for (const SqPortalSource& s : {c->pointerPortalSource, c->overlayEffectPortalSource}) {
    if (!portalSourceToView_) break;
    auto it = portalSourceToView_->find(s);
    if (it != portalSourceToView_->end()) {
      it->second->removeFromSuperview();
      portalSourceToView_->erase(it);
    }
  }
  if (portalSourceToView_ && portalSourceToView_->empty()) portalSourceToView_.reset();
  // The container is changed only after the views are gone, and the drop comes last because it may
  // destroy what cont points to.
  cont->removePointerPortalSourceCollection(c);
  dropContainerIfEmpty(client.get());
}

bool SKVDPointerRenderingRootViewController::isValidPointerPortalSourceCollection(
    const SqPortalCollectionRef& c, const SKVDPointerClientRef& client) const {
  // A null client, a client without an entry and a collection already invalidated all give false.
  auto* cont = client ? containerFor(client.get()) : nullptr;
  return cont && cont->hasCollection(c);
}

SqMatchMoveSourceRef SKVDPointerRenderingRootViewController::createContentMatchMoveSourceForClient(
    const SKVDPointerClientRef& client) {
  if (!client) return nullptr;
  auto v = _createMatchMoveSourceView();
  // Outside a window there is no context id, so the source is recorded with context 0.
  uint32_t ctx = view()->window() ? view()->window()->_contextId() : 0;
  auto s = std::make_shared<SqMatchMoveSource>(SqMatchMoveSource{ctx, LmLayerGetRenderId(v->layer())});
  // The view is kept in the map but not yet added to the hierarchy. _runContentMatchMoveGroup adds
  // it when a state first uses this source.
  if (!matchMoveSourceToView_) matchMoveSourceToView_.emplace();
  (*matchMoveSourceToView_)[*s] = v;
  if (!pointerClientToSourceContainerMap_) pointerClientToSourceContainerMap_.emplace();
  auto& entry = (*pointerClientToSourceContainerMap_)[client.get()];
  entry.first = client;
  entry.second.addContentMatchMoveSource(s);
  return s;
}

void SKVDPointerRenderingRootViewController::invalidateContentMatchMoveSource(const SqMatchMoveSourceRef& s,
                                                                              const SKVDPointerClientRef& client) {
  if (!client || !s) return;
  auto* cont = containerFor(client.get());
  // The same ownership test as for portal collections: a source of another client is left
  // untouched.
  if (!cont || !cont->hasSource(s)) return;
  if (matchMoveSourceToView_) {
    auto it = matchMoveSourceToView_->find(*s);
    if (it != matchMoveSourceToView_->end()) {
      it->second->removeFromSuperview();
      matchMoveSourceToView_->erase(it);
    }
    if (matchMoveSourceToView_->empty()) matchMoveSourceToView_.reset();
  }
  cont->removeContentMatchMoveSource(s);
  dropContainerIfEmpty(client.get());
}

void SKVDPointerRenderingRootViewController::invalidateEffectSourcesForPointerClient(
    const SKVDPointerClientRef& client) {
  auto* cont = client ? containerFor(client.get()) : nullptr;
  if (!cont) return;
  // These are copies, as the calls below erase from the container's own lists. When the last item
  // goes, the container itself is erased, so cont must not be read inside the loops.
  auto sources = cont->contentMatchMoveSources();
  auto collections = cont->pointerPortalSourceCollections();
  for (auto& s : sources) invalidateContentMatchMoveSource(s, client);
  for (auto& c : collections) invalidatePointerPortalSourceCollection(c, client);
}

// Null for a source that is unknown or already invalidated. Updates treat that as having no view,
// so a state may still name a source that has gone.
std::shared_ptr<_SKVDPointerPortalSourceView> SKVDPointerRenderingRootViewController::portalViewForSource(
    const SqPortalSource& s) const {
  if (!portalSourceToView_) return nullptr;
  auto it = portalSourceToView_->find(s);
  return it == portalSourceToView_->end() ? nullptr : it->second;
}
ZvViewRef SKVDPointerRenderingRootViewController::matchMoveViewForSource(const SqMatchMoveSource& s) const {
  if (!matchMoveSourceToView_) return nullptr;
  auto it = matchMoveSourceToView_->find(s);
  return it == matchMoveSourceToView_->end() ? nullptr : it->second;
}

// D maps the local window to the display, so the client's transform is followed by D's inverse. On
// an unrotated screen with scale 2, local (100, 50) is display (200, 100), and the inverse takes
// it back.
LmTransform3D SKVDPointerRenderingRootViewController::transformToLocalWindowForCoordinateSpaceTransformToDisplay(
    const LmTransform3D& T) const {
  // The window's screen; the main screen before the view is in a window (view() does not load it here).
  ZvWindow* window =
      isViewLoaded() ? const_cast<SKVDPointerRenderingRootViewController*>(this)->view()->window() : nullptr;
  ZvScreen& screen = window ? window->screen() : ZvScreen::mainScreen();
  double s = screen.scale, w = screen._referenceBounds.size.width, h = screen._referenceBounds.size.height;
  double theta = -screen._rotation;
  TrAffineTransform A = ZvIntegralTransform(TrAffineTransformMakeRotation(theta));
  A = TrAffineTransformScale(A, s, s);
  // Turning about the origin would send the screen to negative coordinates, so it is shifted
  // first. With theta = -pi/2, w = 800 and scale 2, local (0, 0) becomes (-800, 0), then (-1600,
  // 0), and the turn puts it at (0, 1600). Angles other than these three get no shift.
  double tx = 0, ty = 0;
  if (YtFloatEqualToFloat(theta, M_PI / 2))
    ty = -h;
  else if (YtFloatEqualToFloat(theta, -M_PI / 2))
    tx = -w;
  else if (YtFloatEqualToFloat(theta, M_PI)) {
    tx = -w;
    ty = -h;
  }
  A = TrAffineTransformTranslate(A, tx, ty);
  LmTransform3D D = LmTransform3DMakeAffineTransform(A);
  return LmTransform3DConcat(T, LmTransform3DInvert(D));
}

// Factor 1 leaves the point at m and factor 0 pins it to the centre c. With c.x = 100, m.x = 120
// and k.x = 0.25 the result is 100 + 20 * 0.25 = 105.
TrPoint SKVDPointerRenderingRootViewController::_positionForTargetWithCenter(TrPoint c, TrPoint m, TrPoint k) {
  return {c.x - (c.x - m.x) * k.x, c.y - (c.y - m.y) * k.y};
}

// The sampled area does not get smaller than the system pointer: expected bounds of 10 by 40 with
// a pointer size of 20 give 20 by 40.
TrRect SKVDPointerRenderingRootViewController::_samplingBoundsForPointerShape(const SqPointerShapeRef& s) const {
  TrRect e = pointerShapeView->expectedShapeBoundsForPointerShape(s);
  double side = settings_->systemPointerSize();
  return TrRectUnion(e, ZvRectCenteredRect(e, TrSize{side, side}));
}

DwCompletion SKVDPointerRenderingRootViewController::_positionAnimationCountIncrementingCompletionWrapper(
    DwCompletion c) {
  // The count goes up when the completion is wrapped, not when the animation starts. Each wrapper
  // must therefore go to an animation that will complete once, or the count stays off and the
  // high-frequency shortcuts with it.
  positionAnimationCount_++;
  std::weak_ptr<SKVDPointerRenderingRootViewController> weak =
      std::static_pointer_cast<SKVDPointerRenderingRootViewController>(shared_from_this());
  // The weak reference lets a late completion run after the controller has gone; c is still called
  // then, so its group can end.
  return [weak, c](bool f, bool r) {
    if (auto s = weak.lock()) s->positionAnimationCount_--;
    if (c) c(f, r);
  };
}

void SKVDPointerRenderingRootViewController::_updateRampingPropertiesForPointerSlip(TrPoint slip, bool animated) {
  for (int axis = 0; axis < 2; ++axis) {
    double k = axis == 0 ? slip.x : slip.y;
    ZvFloatPropertyRef& prop = axis == 0 ? rampingXProperty : rampingYProperty;
    // The ramp is 1 on an axis where the content pulls the pointer (slip below 1) and 0 where it
    // moves freely. _relativePositionAnimationParametersUsingSystemPointerPositionSettings uses it
    // to mix two springs.
    double target = YtFloatLessThanFloat(k, 1.0) ? 1.0 : 0.0;
    if (prop->value() == target) continue;
    if (animated && target == 0.0) {
      // The closure holds this property object itself, because prop may be pointed at a new one by
      // a later update.
      auto p = prop;
      ZvView::_animateUsingSpringBehavior(
          SKVDSpring(settings_->rampingExitAnimationSettings()), false, [p] { p->setValue(0.0); }, nullptr);
      continue;
    }
    // Going to 1, or any change without animation, has to take effect at once. A new property
    // starts at the target, whereas the old one could still be carrying an exit animation.
    prop->invalidate();
    prop = ZvViewFloatAnimatableProperty::make(target);
  }
}

void SKVDPointerRenderingRootViewController::_relativePositionAnimationParametersUsingSystemPointerPositionSettings(
    LmSpring P, bool text, double* xd, double* xr, double* yd, double* yr) const {
  const char* missing = !xd   ? "outXDamping != NULL"
                        : !xr ? "outXResponse != NULL"
                        : !yd ? "outYDamping != NULL"
                        : !yr ? "outYResponse != NULL"
                              : nullptr;
  if (missing) {
    YT_ASSERT_FAILURE("SKVDPointerRenderingRootViewController", "Invalid parameter not satisfying: %@", missing);
    // Nothing has been written at this point, so the caller's own starting values for damping and
    // response stay in force.
    return;
  }
  // The presentation values are read, not the targets, so a ramp that is still running gives a
  // spring part-way between the two.
  double vx = rampingXProperty->presentationValue(), vy = rampingYProperty->presentationValue();
  if (text) {
    // Text uses one spring for both axes and ignores the ramps.
    auto t = settings_->textContentPointerPositionAnimationSettings();
    *xd = *yd = t->dampingRatio();
    *xr = *yr = t->response();
    return;
  }
  auto f = settings_->focusedPointerPositionAnimationSettings();
  double d0 = P.dampingRatio, r0 = P.response, d1 = f->dampingRatio(), r1 = f->response();
  // Linear mix of the free spring P and the focused one. With damping 1.0 and 0.8 and a ramp of
  // 0.5 the result is 0.9. The end cases copy the settings exactly, without rounding error from
  // the sum.
  auto blend = [&](double v, double* d, double* r) {
    if (YtFloatIsZero(v)) {
      *d = d0;
      *r = r0;
    } else if (YtFloatIsOne(v)) {
      *d = d1;
      *r = r1;
    } else {
      *d = d0 + v * (d1 - d0);
      *r = r0 + v * (r1 - r0);
    }
  };
  blend(vx, xd, xr);
  blend(vy, yd, yr);
}

// Turns a shape from the client's coordinates into one relative to the pointer's position in the
// local window. Null and types outside the circle to custom-path range come back unchanged.
SqPointerShapeRef SKVDPointerRenderingRootViewController::mapShape(const SqPointerShapeRef& shape,
                                                                   const LmTransform3D& L, bool underlaying) const {
  if (!shape || shape->shapeType < SqPointerShapeTypeCircle || shape->shapeType > SqPointerShapeTypeCustomPath)
    return shape;
  LmTransform3DDecomposition d;
  LmTransform3DGetDecomposition_(L, &d);
  TrPoint origin = Lm_TrPointApplyTransform({0, 0}, L);
  // An underlaying pointer scales with the content; otherwise the scale is divided out and only
  // the turn remains. If L scales by 0.5, a circle 20 wide becomes 10 when underlaying and stays
  // 20 when not. A zero scale is left alone to avoid dividing by it.
  LmTransform3D M =
      underlaying ? L
                  : LmTransform3DScale(L, d.scale[0] != 0 ? 1 / d.scale[0] : 1, d.scale[1] != 0 ? 1 / d.scale[1] : 1,
                                       d.scale[2] != 0 ? 1 / d.scale[2] : 1);
  // Taking away the spot where L puts (0, 0) cancels the translation; the position properties
  // place the shape, and it would otherwise be moved twice.
  M = LmTransform3DConcat(M, LmTransform3DMakeTranslation(-origin.x, -origin.y, 0));
  if (shape->shapeType == SqPointerShapeTypeCircle)
    return SqPointerShape::circleWithBounds(Lm_TrRectApplyTransform(shape->bounds, M));
  if (shape->shapeType == SqPointerShapeTypeRoundedRect)
    return SqPointerShape::roundedRectWithBounds(Lm_TrRectApplyTransform(shape->bounds, M), shape->cornerRadius,
                                                 shape->cornerCurve);
  TrPath p;
  // Curves keep their element type and only their points are mapped; Close has no points, so m
  // must not be called for it.
  TrPathApplyWithBlock(shape->path, [&](const TrPathElement& e) {
    auto m = [&](int i) { return Lm_TrPointApplyTransform(e.points[i], M); };
    switch (e.type) {
      case TrPathElementType::MoveTo: p.moveTo(m(0)); break;
      case TrPathElementType::LineTo: p.lineTo(m(0)); break;
      case TrPathElementType::QuadCurveTo: p.quadTo(m(0), m(1)); break;
      case TrPathElementType::CurveTo: p.curveTo(m(0), m(1), m(2)); break;
      case TrPathElementType::Close: p.close(); break;
    }
  });
  return SqPointerShape::customShapeWithPath(p, shape->usesEvenOddFillRule);
}

void SKVDPointerRenderingRootViewController::setPointerState(const SKVDPointerStateRef& state, uint64_t options,
                                                             const SKVDHandlerCollectionRef& handlers) {
  // An unchanged state has nothing to animate, but the handlers still run, as finished and not
  // retargeted, so the caller is not left waiting. Null is let through so that the current overlay
  // portal can be switched off.
  if (state && state == pointerState_) {
    if (handlers) handlers->performAllHandlersWithFinished(true, false);
    return;
  }
  pointerState_ = state;
  _updatePointerWithOptions(options, handlers);
}

namespace {
// Logs a non-finite point; true when the point is finite.
bool checkPoint(const char* label, TrPoint p, const SKVDPointerStateRef& st) {
  if (std::isfinite(p.x) && std::isfinite(p.y)) return true;
  std::string d = st ? st->description() : "(null)";  // built only for the fault line
  if (std::isnan(p.x))
    SqLogCommon().log(YtLogLevel::Fault, "Got NaN from: %@.x \n%@", label, d.c_str());
  else if (std::isinf(p.x))
    SqLogCommon().log(YtLogLevel::Fault, "Got Inf from: %@.x \n%@", label, d.c_str());
  if (std::isnan(p.y))
    SqLogCommon().log(YtLogLevel::Fault, "Got NaN from: %@.y \n%@", label, d.c_str());
  else if (std::isinf(p.y))
    SqLogCommon().log(YtLogLevel::Fault, "Got Inf from: %@.y \n%@", label, d.c_str());
  return false;
}
}  // namespace

void SKVDPointerRenderingRootViewController::_updatePointerWithOptions(uint64_t options,
                                                                       const SKVDHandlerCollectionRef& handlers) {
  PointerUpdate u;
  u.st = pointerState_;
  u.handlers = handlers;
  u.animated = options & SKVDPointerUpdateOptionAnimated;
  u.highFrequency = options & SKVDPointerUpdateOptionHighFrequency;
  // The order of these steps matters. The local transform is used by the position and shape steps,
  // and the slip found by the position step sets the ramps that the position group reads for its
  // springs.
  _resolveLocalTransform(u);
  _exchangePortalAndMatchMoveViews(u);
  // Without a state there is no position or shape to resolve; the overlay portal and the
  // remembered sources have already been switched above.
  if (!u.st) return;
  if (!_resolvePointerPosition(u)) return;
  _resolveShapeAndContentOffset(u);
  _updateRampingPropertiesForPointerSlip(u.slip, u.animated);
  _runPositionGroup(u);
  // The visibility state: 1 hidden, 2 pressed, 0 shown.
  u.oldVisibility = visibilityState_;
  // Being auto-hidden wins over being pressed. The old value is saved before the field is
  // overwritten, as the visibility group picks its springs from the pair.
  u.visibility = u.st->isPointerAutoHidden() ? 1 : u.st->isPressed() ? 2 : 0;
  visibilityState_ = u.visibility;
  _runPortalSourceGroup(u);
  _runShapeGroup(u);
  _runVisibilityGroup(u);
  _runContentMatchMoveGroup(u);
  _runSpecularGroup(u);
}

// A group's final completion: the update's handler for that group, called with
// the group's own flags (a hide turned back by an unhide is not finished).
DwCompletion SKVDPointerRenderingRootViewController::_groupHandler(
    const PointerUpdate& u, SKVDTransitionCompletion SKVDPointerStateUpdateHandlerCollection::*member) {
  // The copy keeps the handler collection alive until the group ends, which can be long after the
  // update has returned.
  SKVDHandlerCollectionRef handlers = u.handlers;
  return [handlers, member](bool finished, bool retargeted) {
    if (handlers && (*handlers).*member) ((*handlers).*member)(finished, retargeted);
  };
}

// The transform into the local window, its rotation, and whether it swaps the axes.
void SKVDPointerRenderingRootViewController::_resolveLocalTransform(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  u.L = st ? transformToLocalWindowForCoordinateSpaceTransformToDisplay(st->clientCoordinateSpaceTransformToDisplay())
           : transformToLocalWindowForCoordinateSpaceTransformToDisplay(LmTransform3DZero());
  LmTransform3DDecomposition dec;
  LmTransform3DGetDecomposition_(u.L, &dec);
  double rz = dec.rotation[2];
  u.R = LmTransform3DMakeRotation(rz, 0, 0, 1);
  // After a quarter turn the client's x axis lies along the window's y axis, so factors given per
  // axis must trade places. A half turn only flips directions and needs no swap.
  u.swapped = YtFloatEqualToFloat(std::fabs(rz), M_PI / 2) || YtFloatEqualToFloat(std::fabs(rz), 3 * M_PI / 2);
}

// The portal and match-move views of the new state against the last; overlay portals switch at once.
void SKVDPointerRenderingRootViewController::_exchangePortalAndMatchMoveViews(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  SqPortalCollectionRef newC = st ? st->pointerPortalSourceCollection() : nullptr;
  SqPortalCollectionRef oldC = previousPointerPortalSourceCollection_;
  // The old and new pointer portals are only looked up here. _runPortalSourceGroup fades between
  // them later in the update, while the overlay portals change over right away.
  u.newPortal = newC ? portalViewForSource(newC->pointerPortalSource) : nullptr;
  u.oldPortal = oldC ? portalViewForSource(oldC->pointerPortalSource) : nullptr;
  auto newOverlay = newC ? portalViewForSource(newC->overlayEffectPortalSource) : nullptr;
  auto oldOverlay = oldC ? portalViewForSource(oldC->overlayEffectPortalSource) : nullptr;
  if (newOverlay != oldOverlay) {
    ZvView::_performWithoutRetargetingAnimations([&] {
      if (oldOverlay) oldOverlay->contentPortalView()->setAlpha(0);
      if (newOverlay) newOverlay->contentPortalView()->setAlpha(1);
    });
  }
  // Stored after the old collection has been read, so the next update compares against this one.
  previousPointerPortalSourceCollection_ = newC;
  // Content match-move views.
  SqMatchMoveSourceRef newM = st ? st->contentMatchMoveSource() : nullptr;
  u.newMove = newM ? matchMoveViewForSource(*newM) : nullptr;
  // The last source is looked up again rather than its view being kept, so a source invalidated
  // since then gives null.
  u.oldMove = previousContentMatchMoveSource_ ? matchMoveViewForSource(*previousContentMatchMoveSource_) : nullptr;
  previousContentMatchMoveSource_ = newM;
}

// The model position and its slip towards the content; false (the handlers ended) when it is not a number.
bool SKVDPointerRenderingRootViewController::_resolvePointerPosition(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  const SKVDHandlerCollectionRef& handlers = u.handlers;
  checkPoint("pointerStateModelReferencePosition", st->modelPointerReferencePosition(), st);
  // The slip and the rounding work in this view's coordinates, so the reference point is converted
  // first.
  u.model = view()->convertPointFromView(st->modelPointerReferencePosition(), nullptr);
  checkPoint("relativeModelPosition", u.model, st);
  // Slip towards the content centre.
  u.effective = u.model;
  const TrRect& cb = st->contentBounds();
  if (st->pointerSlipValue()) {
    // The first field that is not a number picks the message. This runs before the centre is
    // computed, as one bad field would spread into each later value.
    const char* nan = std::isnan(cb.origin.x)      ? "Got NaN from: %@.origin.x \n%@"
                      : std::isnan(cb.origin.y)    ? "Got NaN from: %@.origin.y \n%@"
                      : std::isnan(cb.size.width)  ? "Got NaN from: %@.size.width \n%@"
                      : std::isnan(cb.size.height) ? "Got NaN from: %@.size.height \n%@"
                                                   : nullptr;
    if (nan) {
      YT_ASSERT_FAILURE("SKVDPointerRenderingRootViewController", nan, "pointerStateContentBounds",
                        st->description().c_str());
      updatesStopped++;
      // The update ends here, so the handlers are told it did not finish; otherwise their owners
      // would go on waiting.
      if (handlers) handlers->performAllHandlersWithFinished(false, false);
      return false;
    }
    u.centre = Lm_TrPointApplyTransform(ZvRectGetCenter(cb), u.L);
    checkPoint("contentBoundsCenterInLocalWindowCoordinates", u.centre, st);
    u.slip = *st->pointerSlipValue();
    checkPoint("pointerSlipValue", u.slip, st);
    // The slip arrives along the client's axes, while the centre and model point are already in
    // window axes.
    if (u.swapped) std::swap(u.slip.x, u.slip.y);
    checkPoint("pointerSlipValue post transform", u.slip, st);
    // Without a slip value effective stays at the model point, so the pointer follows the device
    // exactly.
    u.effective = _positionForTargetWithCenter(u.centre, u.model, u.slip);
  }
  // The earlier checks on points only log, which shows at which stage a value went bad. This one
  // decides, because effective is what the layers will receive.
  if (!checkPoint("relativeEffectedPosition", u.effective, st)) {
    // Nothing moves, but the waiting completions (a client's region update) still end.
    updatesStopped++;
    if (handlers) handlers->performAllHandlersWithFinished(false, false);
    return false;
  }
  return true;
}

// The rounded position, the match-moved content offset and the shape in local coordinates.
void SKVDPointerRenderingRootViewController::_resolveShapeAndContentOffset(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  ZvScreen& screen = view()->window() ? view()->window()->screen() : ZvScreen::mainScreen();
  // Lands the pointer on whole device pixels: at scale 2, 10.3 becomes 10.5.
  u.rounded = YtPointRoundForScale(u.effective, screen.scale);
  // Offset of the match-moved content.
  if (st->contentSlipValue()) {
    TrPoint k = *st->contentSlipValue();
    if (u.swapped) std::swap(k.x, k.y);
    TrPoint p = _positionForTargetWithCenter(u.centre, u.model, k);
    // The distance from the centre is a vector in window axes, and the inverse of R turns it back
    // to the content's own axes. With centre 100, model 120 and a factor of 0.1, p is 102 and the
    // offset is 2 before that turn.
    u.offset = Lm_TrPointApplyTransform({p.x - u.centre.x, p.y - u.centre.y}, LmTransform3DInvert(u.R));
  }
  // The shape in local window coordinates.
  u.shape = mapShape(st->pointerShape() ? st->pointerShape() : SqPointerShape::systemShape(), u.L,
                     st->isPointerUnderlayingContent());
}

// The position group: the sampling view and the relative position springs, and the material.
void SKVDPointerRenderingRootViewController::_runPositionGroup(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  bool animated = u.animated;
  bool highFrequency = u.highFrequency;
  TrPoint rounded = u.rounded;
  TrPoint model = u.model;
  const SqPointerShapeRef& shape = u.shape;
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        TrRect sampling = _samplingBoundsForPointerShape(shape);
        auto modelChange = [this, sampling, model] {
          pointerBackgroundSamplingSourceView->setBounds(TrRect(0, 0, sampling.size.width, sampling.size.height));
          if (specularImageView) specularImageView->setCenter(model);
        };
        auto hChange = [this, rounded] { pointerShapePositionXProperty->setValue(rounded.x); };
        auto vChange = [this, rounded] { pointerShapePositionYProperty->setValue(rounded.y); };
        uint64_t lum = st->pointerMaterialLuminance();
        auto materialChange = [this, lum] { pointerShapeView->setMaterialStyle(lum); };
        // Everything is set in one block and no completion is requested from maker, so the group
        // has nothing to wait for.
        if (!animated) {
          ZvView::_performWithoutRetargetingAnimations([&] {
            modelChange();
            hChange();
            vChange();
            materialChange();
          });
          return;
        }
        LmSpring P = SKVDSpring(highFrequency ? settings_->systemPointerPositionHighQualityFrequencyAnimationSettings()
                                              : settings_->systemPointerPositionAnimationSettings());
        // High-frequency updates come often enough to be set directly. If a position animation is
        // still running, the spring is used instead, so that the motion is carried on rather than
        // cut short.
        if (highFrequency && positionAnimationCount_ == 0)
          ZvView::_performWithoutRetargetingAnimations(modelChange);
        else
          ZvView::_animateUsingSpringBehavior(
              P, false, modelChange,
              _positionAnimationCountIncrementingCompletionWrapper(maker("modelPositionAnimations")));
        TrSize sz = shape ? shape->bounds.size : TrSize{};
        bool text = false;
        // A long thin shape is text; one zero side makes the ratio infinite.
        if (!st->isPointerUnderlayingContent() && !(sz.width == 0 && sz.height == 0))
          text = sz.width / sz.height > 7.9 || sz.height / sz.width > 7.9;
        double xd = 1, xr = 0, yd = 1, yr = 0;
        _relativePositionAnimationParametersUsingSystemPointerPositionSettings(P, text, &xd, &xr, &yd, &yr);
        // The direct path needs springs with no response time on both axes and no position
        // animation in flight. If the model change above was sprung, the count has already gone
        // up, so both parts of the update animate together.
        if (YtFloatIsZero(xr) && YtFloatIsZero(yr) && highFrequency && positionAnimationCount_ == 0) {
          ZvView::_performWithoutRetargetingAnimations([&] {
            hChange();
            vChange();
          });
        } else {
          ZvView::_animateUsingSpringWithDampingRatio(
              xd, xr, false, 0, 0, 0, 0, hChange,
              _positionAnimationCountIncrementingCompletionWrapper(maker("relativePositionXAnimations")));
          ZvView::_animateUsingSpringWithDampingRatio(
              yd, yr, false, 0, 0, 0, 0, vChange,
              _positionAnimationCountIncrementingCompletionWrapper(maker("relativePositionYAnimations")));
        }
        // The style is compared first so that an update without a new luminance starts no material
        // animation.
        if (pointerShapeView->materialStyle() != lum)
          ZvView::_animateUsingSpringBehavior(SKVDSpring(settings_->materialTransitionAnimationSettings()), false,
                                              materialChange, maker("pointerMaterialTransitionAnimations"));
      },
      nullptr);
}

// Group 1: the portal sources cross-fade.
void SKVDPointerRenderingRootViewController::_runPortalSourceGroup(PointerUpdate& u) {
  bool animated = u.animated;
  const auto& newPortal = u.newPortal;
  const auto& oldPortal = u.oldPortal;
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        // Two equal views, including two nulls, need no fade. The group then ends without members
        // and its handler is still reached.
        if (newPortal == oldPortal) return;
        _transitionFromPointerPortalSourceView(oldPortal, newPortal, animated, maker("portalTransitionAnimations"));
      },
      _groupHandler(u, &SKVDPointerStateUpdateHandlerCollection::portalSourceTransitionCompletion));
}

// Group 2: the shape.
void SKVDPointerRenderingRootViewController::_runShapeGroup(PointerUpdate& u) {
  bool animated = u.animated;
  const SqPointerShapeRef& shape = u.shape;
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        // The mask takes the same outline through its own completion, and the shape handler waits
        // for both.
        pointerShapeView->setPointerShape(shape, animated, maker("pointerShape"));
        if (specularEffectMaskPointerShapeView)
          specularEffectMaskPointerShapeView->setPointerShape(shape, animated, maker("specularEffectPointerShape"));
      },
      _groupHandler(u, &SKVDPointerStateUpdateHandlerCollection::shapeTransitionCompletion));
}

// Group 3: visibility (blur, intensity and scale).
void SKVDPointerRenderingRootViewController::_runVisibilityGroup(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  bool animated = u.animated;
  int64_t v = u.visibility;
  int64_t oldVisibility = u.oldVisibility;
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        // Hidden means blurred and at zero intensity. Pressing adds 0.15, so 0.6 becomes 0.75, but
        // an intensity of 0 stays 0 so that a press does not reveal a pointer meant to be unseen.
        double b = v == 1 ? settings_->visibleToHiddenPointerBlurRadius() : 0;
        double i = st->pointerVisualIntensity();
        if (v == 1) i = 0;
        if (v == 2 && YtFloatGreaterThanFloat(i, 0)) i += 0.15;
        auto* mask = specularEffectMaskPointerShapeView.get();
        bool maskBlurOk = !mask || YtFloatEqualToFloat(mask->blurRadius(), b);
        // Stops when the visibility, blur and intensity are already at their targets, so that
        // plain movement does not restart these springs.
        if (v == oldVisibility && YtFloatEqualToFloat(pointerShapeView->blurRadius(), b) && maskBlurOk &&
            YtFloatEqualToFloat(pointerShapeView->intensity(), i))
          return;
        auto materialChange = [this, b, i] {
          pointerShapeView->setBlurRadius(b);
          if (specularEffectMaskPointerShapeView) specularEffectMaskPointerShapeView->setBlurRadius(b);
          pointerShapeView->setIntensity(i);
        };
        double s = 1;
        if (v == 1) s = settings_->visibleToHiddenPointerScale();
        if (v == 2) {
          if (!st->isPointerUnderlayingContent())
            s = settings_->systemPointerPressedScale();
          else {
            // An underlaying pointer shrinks along with its content: with a factor of 0.9 and an
            // inverse scale of 0.95, s is 0.9 * 0.95 = 0.855. An inverse scale of 0 cannot be
            // divided by and counts as no content scale.
            double f = YtFloatIsZero(st->contentHoverInverseScale()) ? 1 : 1 / st->contentHoverInverseScale();
            s = settings_->underlayingPointerPressedScaleFactor() / f;
          }
        }
        auto scaleChange = [this, s] {
          TrAffineTransform t = TrAffineTransformMakeScale(s, s);
          pointerShapeView->setTransform(t);
          if (specularEffectMaskPointerShapeView) specularEffectMaskPointerShapeView->setTransform(t);
        };
        if (!animated) {
          ZvView::_performWithoutRetargetingAnimations([&] {
            materialChange();
            scaleChange();
          });
          return;
        }
        std::shared_ptr<DwFFluidBehaviorSettings> ms, ss;
        // Hiding and showing each have their own pair of springs, one for blur and intensity and
        // one for scale. The last branch covers pressing, releasing and a changed intensity while
        // visible.
        if (oldVisibility != 1 && v == 1) {
          ms = settings_->visibleToHiddenAnimationSettings();
          ss = settings_->visibleToHiddenScaleAnimationSettings();
        } else if (oldVisibility == 1 && v != 1) {
          ms = settings_->hiddenToVisibleAnimationSettings();
          ss = settings_->hiddenToVisibleScaleAnimationSettings();
        } else {
          ms = settings_->visibleIntensityAnimationSettings();
          ss = settings_->pressedScaleAnimationSettings();
        }
        // A pointer that is fully invisible can jump unseen to the starting blur and scale of the
        // show animation. If a hide is still fading, the intensity on screen is above zero and the
        // jump is left out, so the pointer turns back smoothly.
        if (oldVisibility == 1 && v != 1 && YtFloatIsZero(pointerShapeView->presentationIntensity())) {
          ZvView::_performWithoutRetargetingAnimations([&] {
            double hb = settings_->hiddenToVisiblePointerBlurRadius(), hs = settings_->hiddenToVisiblePointerScale();
            pointerShapeView->setBlurRadius(hb);
            pointerShapeView->setTransform(TrAffineTransformMakeScale(hs, hs));
            if (specularEffectMaskPointerShapeView) {
              specularEffectMaskPointerShapeView->setBlurRadius(hb);
              specularEffectMaskPointerShapeView->setTransform(TrAffineTransformMakeScale(hs, hs));
            }
          });
        }
        ZvView::_animateUsingSpringBehavior(SKVDSpring(ms), false, materialChange, maker("visibilityAnimations"));
        ZvView::_animateUsingSpringBehavior(SKVDSpring(ss), false, scaleChange, maker("visibilityScaleAnimations"));
      },
      _groupHandler(u, &SKVDPointerStateUpdateHandlerCollection::visibilityTransitionCompletion));
}

// Group 4: the content match-move.
void SKVDPointerRenderingRootViewController::_runContentMatchMoveGroup(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  bool animated = u.animated;
  TrPoint offset = u.offset;
  const ZvViewRef& newMove = u.newMove;
  const ZvViewRef& oldMove = u.oldMove;
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        // The content is scaled only while pressed. Otherwise s is 1 and the transform comes down
        // to the slip offset.
        double s = st->isPressed() ? st->contentHoverInverseScale() : 1.0;
        LmTransform3D T = LmTransform3DTranslate(LmTransform3DMakeScale(s, s, 1), offset.x, offset.y, 0);
        ZvViewRef n = newMove, p = oldMove;
        // The views are copied into the closures so that both stay alive until the animation ends,
        // even if a client invalidates its source meanwhile.
        auto change = [n, p, T] {
          if (n != p && p) p->setTransform3D(LmTransform3DIdentity);
          if (n) n->setTransform3D(T);
        };
        // Sources are created without a superview, so the view joins the hierarchy on first use.
        // This comes before the change, so that the animation runs on a view in the window.
        if (n != p && n && !n->superview()) view()->addSubview(n);
        // Moving on with the same view and transform starts no new spring. Recording T before the
        // change makes the next update compare against the target and not against a value in
        // flight.
        if (!LmTransform3DEqualToTransform(T, previousContentTransform_) || n != p) {
          previousContentTransform_ = T;
          if (!animated) {
            ZvView::_performWithoutRetargetingAnimations(change);
          } else {
            auto done = maker("contentMatchMoveAnimations");
            ZvView::_animateUsingSpringBehavior(SKVDSpring(settings_->focusedContentPositionAnimationSettings()), false,
                                                change, [n, p, done](bool f, bool r) {
                                                  // The old view is taken out once the spring has
                                                  // ended. If the animation was retargeted, a later
                                                  // update has taken over and may be using p again, so
                                                  // it stays.
                                                  if (!r && n != p && p) p->removeFromSuperview();
                                                  done(f, r);
                                                });
          }
        }
      },
      _groupHandler(u, &SKVDPointerStateUpdateHandlerCollection::contentMatchMoveSourceTransitionCompletion));
}

// Group 5: the specular highlight.
void SKVDPointerRenderingRootViewController::_runSpecularGroup(PointerUpdate& u) {
  const SKVDPointerStateRef& st = u.st;
  bool animated = u.animated;
  const SqPointerShapeRef& shape = u.shape;
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        int64_t style = st->overlayEffectStyle();
        // Only a change of style gets past this point; the opacity and scale are worked out from
        // the shape at that moment.
        if (style == overlayEffectStyle_) return;
        overlayEffectStyle_ = style;
        // Style 0 fades the highlight out with these values. A style other than 0, 1 and 2 ends
        // with alpha 0 too, as base and mult stay 0.
        double a = 0;
        TrAffineTransform X;
        if (style != 0) {
          TrRect e = pointerShapeView->expectedShapeBoundsForPointerShape(shape);
          double longest = std::fmax(0.0, std::fmax(e.size.width, e.size.height));
          double base = 0, mult = 0;
          if (style == 1) {
            base = settings_->specularStandardLongestSideBaseMultiplier();
            mult = settings_->specularStandardOpacityMultiplier();
          } else if (style == 2) {
            base = settings_->specularProminentLongestSideBaseMultiplier();
            mult = settings_->specularProminentOpacityMultiplier();
          }
          // A longer shape gets a stronger and larger highlight, up to k = 1. With a longest side
          // of 40, a base of 0.01 and a multiplier of 0.5, k is 0.4, the alpha 0.2 and the scale
          // 1.4.
          double k = std::clamp(longest * base, 0.0, 1.0);
          a = mult * k;
          X = TrAffineTransformMakeScale(1 + k, 1 + k);
        }
        auto change = [this, a, X] {
          // The image view is missing when the image could not be had; the group still runs so
          // that its handler is called.
          if (!specularImageView) return;
          specularImageView->setAlpha(a);
          specularImageView->setTransform(X);
        };
        if (!animated)
          ZvView::performWithoutAnimation(change);
        else
          ZvView::_animateUsingSpringBehavior(SKVDSpring(settings_->specularOpacityAnimationSettings()), false, change,
                                              maker("specularAnimations"));
      },
      _groupHandler(u, &SKVDPointerStateUpdateHandlerCollection::overlayEffectTransitionCompletion));
}

// Cross-fades two portal views that show the same pointer. The outgoing one carries an
// opacity-pair filter whose amount tracks the incoming one's opacity. Either side may be null,
// which leaves a plain fade in or out.
void SKVDPointerRenderingRootViewController::_transitionFromPointerPortalSourceView(
    const std::shared_ptr<_SKVDPointerPortalSourceView>& from, const std::shared_ptr<_SKVDPointerPortalSourceView>& to,
    bool animated, DwCompletion completion) {
  auto f = from ? from->contentPortalView() : nullptr;
  auto t = to ? to->contentPortalView() : nullptr;
  auto alphaChange = [f, t] {
    if (f) f->setAlpha(0);
    if (t) t->setAlpha(1);
  };
  if (!animated) {
    ZvView::_performWithoutRetargetingAnimations(alphaChange);
    // No animation will report back on this path, so the completion is called here.
    if (completion) completion(true, false);
    return;
  }
  // Read before anything changes, so that the filter can start with the speed the incoming view
  // already has from an interrupted fade.
  LmValue v = t ? t->_velocityForKey("opacity") : LmValue{};
  // The filter may still be there from an earlier fade that has not ended, and a second one with
  // the same name must not be added.
  if (f && !f->layer().filterNamed("opacityPair")) {
    auto filters = f->layer().filters();
    LmFilter pair = LmFilter::filterWithType(kLmFilterOpacityPair);
    pair.name = "opacityPair";
    filters.push_back(pair);
    f->layer().setFilters(filters);
  }
  // A view coming back in may still carry the filter from when it was on its way out, which would
  // go on altering its opacity.
  if (t && t->layer().filterNamed("opacityPair")) {
    auto filters = t->layer().filters();
    for (auto it = filters.begin(); it != filters.end(); ++it)
      if (it->name == "opacityPair") {
        filters.erase(it);
        break;
      }
    t->layer().setFilters(filters);
  }
  // Marks the outgoing layer as belonging to this fade. A later fade out of the same view writes
  // another id, which tells this one's completion to keep its hands off.
  std::string g = BqUUID::newUUIDString();
  ZvView::_performWithoutRetargetingAnimations([&] {
    if (!f) return;
    f->layer().setStringForKey("_SKVDPointerLayerKeyOpacityPairGenerationID", g);
    // The starting amount is the opacity now on screen, not the model value, so an interrupted
    // fade goes on without a step. With no incoming view it is 1.
    double amount = t ? t->layer().presentationValueForKeyPath("opacity")[0] : 1.0;
    f->layer().setValueForKeyPath("filters.opacityPair.inputAmount", {static_cast<double>(static_cast<float>(amount))});
    f->_setVelocity(v, "filters.opacityPair.inputAmount");
  });
  ZvView::_animateUsingSpringBehavior(
      SKVDSpring(settings_->zTransitionOpacityAnimationSettings()), false,
      [&] {
        // This has to come first: the next line reads t's alpha, which must already be the target
        // of 1.
        alphaChange();
        if (f) f->layer().setValueForKeyPath("filters.opacityPair.inputAmount", {t ? t->alpha() : 1.0});
      },
      [f, g, completion](bool fin, bool ret) {
        // Only the latest fade out of this view may remove the filter. An older completion finds a
        // different id and leaves the filter to the fade still using it, but passes its result on
        // all the same.
        if (f && f->layer().stringForKey("_SKVDPointerLayerKeyOpacityPairGenerationID") == g) {
          auto filters = f->layer().filters();
          for (auto it = filters.begin(); it != filters.end(); ++it)
            if (it->name == "opacityPair") {
              filters.erase(it);
              break;
            }
          f->layer().setFilters(filters);
          f->layer().setStringForKey("_SKVDPointerLayerKeyOpacityPairGenerationID", "");
        }
        if (completion) completion(fin, ret);
      });
}
