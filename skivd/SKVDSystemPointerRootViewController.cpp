/*
 * Shows the pointer through a portal view and measures the brightness behind it with a small probe
 * view. Both views are built in viewDidLoad, and both take their source from the stored portal
 * collection, which may be set before or after loading. Later collections are applied to the
 * existing views. Level changes travel from the probe through the delegate callback to the handler
 * block.
 */
#include "SKVDSystemPointerRootViewController.h"

#include <limits>

#include "Layerwerk/Layer.h"

std::shared_ptr<SKVDSecurePassthroughWindow> SKVDSecurePassthroughWindow::make(
    const std::shared_ptr<ZvWindowScene>& s) {
  auto w = std::shared_ptr<SKVDSecurePassthroughWindow>(new SKVDSecurePassthroughWindow(s));
  // Runs after construction has finished, so any virtual call made in it reaches this class's
  // overrides; from the base constructor it would not.
  w->initWindow();
  w->_bindingLayer().allowsHitTesting = false;  // clicks and touches pass through
  return w;
}

std::shared_ptr<SKVDSystemPointerRootViewController> SKVDSystemPointerRootViewController::make() {
  // Uses new because std::make_shared cannot reach the protected constructor.
  return std::shared_ptr<SKVDSystemPointerRootViewController>(new SKVDSystemPointerRootViewController);
}

void SKVDSystemPointerRootViewController::viewDidLoad() {
  const ZvViewRef& v = view();
  v->setBackgroundColor(ZvColor::clearColor());
  // shared_from_this needs an owning shared_ptr, which make() provides. The cast result shares
  // that ownership.
  auto self = std::dynamic_pointer_cast<_ZvLumaTrackingBackdropViewDelegate>(shared_from_this());
  pointerLumaMeasurementView = _ZvLumaTrackingBackdropView::make(0.45, 0.55, self, TrRect(0, 0, 19, 19));
  pointerLumaMeasurementView->setPaused(true);
  pointerLumaMeasurementView->setHidden(true);
  v->addSubview(pointerLumaMeasurementView);
  // Without a collection the animation is still added, with both source ids 0, and a later
  // collection replaces it.
  _addMatchMoveAnimationFromSource(
      systemPointerPortalSourceCollection_
          ? std::optional<SqMatchMoveSource>(systemPointerPortalSourceCollection_->samplingMatchMoveSource)
          : std::nullopt,
      *pointerLumaMeasurementView);
  systemPointerPortalView = _ZvPortalView::make(v->bounds());
  if (systemPointerPortalSourceCollection_) {
    systemPointerPortalView->portalLayer().portalSourceContextId =
        systemPointerPortalSourceCollection_->pointerPortalSource.sourceContextID;
    systemPointerPortalView->portalLayer().portalSourceLayerRenderId =
        systemPointerPortalSourceCollection_->pointerPortalSource.sourceLayerRenderID;
  }
  // No code here moves the portal view; alpha, transform and position are left to follow the
  // source through these flags.
  systemPointerPortalView->setMatchesAlpha(true);
  systemPointerPortalView->setHidesSourceView(false);
  systemPointerPortalView->setMatchesTransform(true);
  systemPointerPortalView->setMatchesPosition(true);
  v->addSubview(systemPointerPortalView);
}

void SKVDSystemPointerRootViewController::setSystemPointerPortalSourceCollection(const SqPortalCollectionRef& c) {
  // An equal collection ends here, so nothing is rebuilt and neither counter rises.
  if (SqCollectionsEqual(c, systemPointerPortalSourceCollection_)) return;
  // Keeps a private copy, so the caller changing its own object later does not alter what the next
  // comparison sees.
  systemPointerPortalSourceCollection_ = c ? std::make_shared<SqPointerPortalSourceCollection>(*c) : nullptr;
  if (systemPointerPortalView) {
    systemPointerPortalView->portalLayer().portalSourceContextId = c ? c->pointerPortalSource.sourceContextID : 0;
    systemPointerPortalView->portalLayer().portalSourceLayerRenderId =
        c ? c->pointerPortalSource.sourceLayerRenderID : 0;
    portalRebuilds++;
  }
  if (pointerLumaMeasurementView)
    _addMatchMoveAnimationFromSource(c ? std::optional<SqMatchMoveSource>(c->samplingMatchMoveSource) : std::nullopt,
                                     *pointerLumaMeasurementView);
}

void SKVDSystemPointerRootViewController::_addMatchMoveAnimationFromSource(
    const std::optional<SqMatchMoveSource>& source, ZvView& v) {
  // The old animation goes first, so one source at a time drives the view under this key. The
  // counter below also rises for the call from viewDidLoad: after loading and one changed
  // collection, matchMoveRebuilds is 2 and portalRebuilds is 1.
  v.layer().removeAnimationForKey("SKVDSamplingMatchMoveAnimationKey");
  LmMatchMoveAnimation a;
  a.sourceContextId = source ? source->sourceContextID : 0;
  a.sourceLayerRenderId = source ? source->sourceLayerRenderID : 0;
  a.fillMode = kLmFillModeBoth;
  a.removedOnCompletion = false;
  // With an endless duration and no removal on completion, the view keeps following until the key
  // is removed.
  a.duration = std::numeric_limits<double>::infinity();
  a.usesNormalizedCoordinates = true;
  // The corners of a unit square centred on the origin, listed in order around it. They are
  // fractions and not points, as the normalized flag says.
  a.sourcePoints = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  v.layer().addAnimation(a, "SKVDSamplingMatchMoveAnimationKey");
  matchMoveRebuilds++;
}

void SKVDSystemPointerRootViewController::setSamplingLuma(bool on, uint64_t level) {
  // Only a change of state acts. While sampling is on, a second call with another level is
  // ignored: (true, 1) followed by (true, 2) keeps the first seed.
  if (on == sampling_) return;
  sampling_ = on;
  if (!pointerLumaMeasurementView) return;
  if (on) {
    pointerLumaMeasurementView->setHidden(false);
    // Level 0 means no seed, and the probe simply resumes.
    if (level != 0)
      pointerLumaMeasurementView->unpauseAfterSeedingWithLumaLevel(level);
    else
      pointerLumaMeasurementView->setPaused(false);
  } else {
    pointerLumaMeasurementView->setHidden(true);
    pointerLumaMeasurementView->setPaused(true);
  }
}

void SKVDSystemPointerRootViewController::backgroundLumaViewDidTransitionToLevel(_ZvLumaTrackingBackdropView&,
                                                                                 uint64_t level) {
  // Calling an empty std::function throws, so the test is needed while no handler is set.
  if (lumaChangedHandlerBlock_) lumaChangedHandlerBlock_(level);
}
