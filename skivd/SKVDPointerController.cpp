/*
 * Turns pointer events, client hover regions and timers into one pointer state at a time and hands
 * that state to the renderer. Changes end in _updatePointerWithOptions, which picks an owning
 * client, fills a new state from the owner's region and the system region, records it as the
 * previous state and sends it on. Many steps compare with that previous state, so the order inside
 * the rebuild matters. Work that finishes later captures the controller weakly, and hover region
 * and deceleration lookups also carry a generation number, so an answer to an outdated question is
 * dropped. Autohiding, velocity, deceleration and recentring keep their own timers and flags and
 * ask for a rebuild, or for a move from the mouse pointer service, when they need one.
 */
#include "SKVDPointerController.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "Inclusio/Inclusio.h"
#include "Shellkern/Base.h"
#include "Virtclock/Notifications.h"

const char* const SKVDPointerControllerErrorDomain = "SKVDPointerControllerErrorDomain";
const char* const kSKVDEntitlementAutohidePointer = "com.norrow.skiv.autohidePointer";

namespace {
// How long a pointer shown by a resting finger stays provisional. A finger lifted before this has
// passed hides the pointer again; one lifted later just restarts the autohide timer.
constexpr double kProvisionalPromotionInterval = 0.095;
// This is 2 to the power -23, the gap between 1 and the next float. It serves as the smallest
// refresh interval that counts as more than zero.
constexpr double kFloatEpsilon = 1.1920928955078125e-07;
bool isFinitePoint(TrPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}  // namespace

std::shared_ptr<JkTransaction> JkTransactionCreate(const std::string& reason) {
  auto t = std::make_shared<JkTransaction>();
  t->reason = reason;
  return t;
}

void _SKVDPointerControllerClientState::invalidateAutomaticRegionExitTimer() {
  if (automaticHoverRegionExitTimer) automaticHoverRegionExitTimer->invalidate();
  automaticHoverRegionExitTimer.reset();
}

void _SKVDPointerControllerClientState::startAutomaticRegionExitTimerWithDelayInterval(
    const SKVDClientStateRef& s, double delay, std::function<void(SKVDClientStateRef)> fire) {
  // Cancelling first leaves at most one exit timer per client state, so a region cannot be timed
  // out by a timer meant for an earlier exit.
  s->invalidateAutomaticRegionExitTimer();
  // The state holds its timer, and the timer's block would hold the state, so a strong capture
  // here would be a reference cycle. The price is that `fire` gets null when the state has died,
  // and must test for it.
  std::weak_ptr<_SKVDPointerControllerClientState> weak = s;
  s->automaticHoverRegionExitTimer = MainRunLoop::main().scheduleTimer(delay, [weak, fire] {
    if (fire) fire(weak.lock());
  });
}

// Creation takes two steps because setup calls shared_from_this, which works only once a
// shared_ptr owns the object. Calling setup from the constructor would throw.
std::shared_ptr<SKVDPointerController> SKVDPointerController::make(
    ZvScreen& screen, const std::shared_ptr<SKVDPointerEventStreamProviding>& provider,
    const std::shared_ptr<SKVDPointerRenderingRootViewController>& renderer,
    const std::shared_ptr<SKVDSystemPointerPortalRendering>& systemPortal) {
  auto c = std::shared_ptr<SKVDPointerController>(new SKVDPointerController);
  c->setup(screen, provider, renderer, systemPortal);
  return c;
}

void SKVDPointerController::setup(ZvScreen& screen, const std::shared_ptr<SKVDPointerEventStreamProviding>& provider,
                                  const std::shared_ptr<SKVDPointerRenderingRootViewController>& renderer,
                                  const std::shared_ptr<SKVDSystemPointerPortalRendering>& systemPortal) {
  auto self = shared_from_this();
  pointerEventStreamProvider_ = provider;
  if (provider) provider->addPointerEventStreamObserver(self);
  screen_ = &screen;
  pointerRenderingController_ = renderer;
  systemPointerPortalRenderer_ = systemPortal;
  settings_ = SKVDPointerDomain::rootSettings();
  serviceClientContextController_ = SKVDServiceClientController::make();
  serviceClientContextController_->setDelegate(self);
  systemPointerClient_ = std::make_shared<SKVDPointerClient>(YtAuditToken::currentProcess());
  auto collection = renderer->createPointerPortalSourceCollectionForClient(systemPointerClient_);
  auto region = std::make_shared<SqMutablePointerHoverRegion>();
  region->pointerPortalSourceCollection = collection;
  region->pointerShape = SqPointerShape::systemShape();
  region->pointerVisualIntensity = SqIntensityForLuminanceAndUsage(0, 1);
  region->shouldPointerUnderlayContent = false;
  systemRegionTemplate_ = region;
  // The system pointer client gets its state and region here, before any event can arrive. The
  // content and luminance steps dereference this entry without a null test, so it has to stay in
  // the table for the controller's whole life.
  auto state = std::make_shared<_SKVDPointerControllerClientState>();
  state->activeHoverRegion = region;
  // Starts from the screen's rotation turned back, then scales points to pixels. With no rotation
  // and a scale of 2, the point (10, 20) maps to (20, 40).
  TrAffineTransform t = ZvIntegralTransform(TrAffineTransformMakeRotation(-screen._rotation));
  t = TrAffineTransformScale(t, screen.scale, screen.scale);
  state->transformFromClientContextToDisplay = LmTransform3DMakeAffineTransform(t);
  pointerClientToClientStateMap_.emplace_back(systemPointerClient_, state);
  touchHistory_ = SKVDTouchHistory(32);
  // The luma handler and the notification block below outlive this call. They hold the controller
  // weakly so that registering them does not keep it alive.
  std::weak_ptr<SKVDPointerController> weak = self;
  if (systemPortal) {
    systemPortal->setSystemPointerPortalSourceCollection(collection);
    systemPortal->setLumaChangedHandlerBlock([weak](uint64_t level) {
      if (auto s = weak.lock()) s->updateSystemRegion(level);
    });
  }
  auto& mps = HvwMousePointerService::sharedInstance();
  globalDevicePreferencesObservationAssertion_ = mps.addPointerPreferencesObserver(self);
  globalDevicePreferences_ = mps.globalDevicePreferences();
  NotificationHub::systemCenter().addObserver(this, kGySPointerSizeMultiplierPreferenceDidChangeNotification, [weak] {
    if (auto s = weak.lock()) s->_handleAccessibilityPointerSizePreferencesDidChange();
  });
}

SKVDPointerController::~SKVDPointerController() {
  // The destructor cannot use shared_from_this any more, so observers are removed by raw pointer.
  // Timers are invalidated here as well, though their blocks would find the weak pointer expired
  // and return.
  lastPointerEvent_.reset();
  if (auto p = pointerEventStreamProvider_.lock()) p->removePointerEventStreamObserver(this);
  if (buttonDownRepositionAssertion_) buttonDownRepositionAssertion_->invalidate();
  if (globalDevicePreferencesObservationAssertion_) globalDevicePreferencesObservationAssertion_->invalidate();
  NotificationHub::systemCenter().removeObserver(this);
  for (auto* t : {&pointerUnpressedStateIsLockedOut_, &autohidePointerTimer_, &delayedPointerUnhideTimer_,
                  &provisionalPromotionTimer_, &delayedMouseRecenteringTimer_, &periodicClientTransformRefreshTimer_})
    if (*t) (*t)->invalidate();
  // Client states may be held elsewhere, for instance by a pending region update, so their exit
  // timers are stopped explicitly instead of being left to die with the table.
  for (auto& [c, s] : pointerClientToClientStateMap_) s->invalidateAutomaticRegionExitTimer();
}

void SKVDPointerController::updateSystemRegion(uint64_t level) {
  // A fresh copy of the template is changed and then swapped in, so whoever still holds the
  // earlier region does not see it change under them.
  auto r = std::make_shared<SqMutablePointerHoverRegion>(*systemRegionTemplate_);
  // Levels other than 1 and 2 fall back to 0. A level of 3 gives luminance 0 and the intensity
  // that belongs to 0.
  uint64_t lum = level == 1 || level == 2 ? level : 0;
  r->preferredPointerMaterialLuminance = lum;
  r->pointerVisualIntensity = SqIntensityForLuminanceAndUsage(lum, 1);
  if (auto s = stateForClient(systemPointerClient_.get())) s->activeHoverRegion = r;
  // When another client owned the pointer last, the new system region is only stored, and the next
  // rebuild picks it up.
  if (previousPointerClient_ == systemPointerClient_) _updatePointerWithOptions(0, nullptr);
}

SerialQueue& SKVDPointerController::transformUpdateQueue() {
  if (!transformUpdateQueue_)
    transformUpdateQueue_ =
        std::make_unique<SerialQueue>("com.norrow.skivd.SKVDPointerController.transformUpdateQueue");
  return *transformUpdateQueue_;
}

void SKVDPointerController::mousePointerGlobalDevicePreferencesDidChange(const HvwDevicePreferencesRef& p) {
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  // The store is deferred to the main run loop, so a deceleration rate worked out before that
  // block runs still uses the old acceleration factor.
  MainRunLoop::main().async([weak, p] {
    if (auto s = weak.lock()) s->globalDevicePreferences_ = p;
  });
}

SKVDClientStateRef SKVDPointerController::stateForClient(const SKVDPointerClient* c) const {
  // Clients are matched by object identity, not by process. Two client objects with the same pid
  // have separate states, and a client that is not in the table gives null.
  for (auto& [k, v] : pointerClientToClientStateMap_)
    if (k.get() == c) return v;
  return nullptr;
}

SKVDClientStateRef SKVDPointerController::stateCreatingIfNeeded(const SKVDPointerClientRef& c) {
  if (auto s = stateForClient(c.get())) return s;
  auto s = std::make_shared<_SKVDPointerControllerClientState>();
  // Appending keeps the table in order of first use. The searches by pid take the first match, so
  // the older entry wins when two clients share a process.
  pointerClientToClientStateMap_.emplace_back(c, s);
  return s;
}

uint32_t SKVDPointerController::_pointerWindowContextID() const {
  auto* w = pointerRenderingController_ && pointerRenderingController_->isViewLoaded()
                ? pointerRenderingController_->view()->window()
                : nullptr;
  // Without a loaded view or a window the result is 0, and moves that are made relative to this
  // context then carry context 0.
  return w ? w->_contextId() : 0;
}

int32_t SKVDPointerController::restrictionPid(int32_t pid) const {
  // The client of the system cursor interaction gets -1, the same value the deceleration calls
  // pass when they move the pointer without naming a process. Other pids pass through unchanged.
  return systemCursorInteractionContext_ && systemCursorInteractionContext_->pid == pid ? -1 : pid;
}

// ---- state build-up ----

void SKVDPointerController::_updatePointerWithOptions(uint64_t options, SKVDHandlerCollectionRef handlers) {
  // Nothing to show before the first event reached a pointer window.
  uint32_t token = lastPointerEventPointerAttributes_ ? lastPointerEventPointerAttributes_->token.contextID : 0;
  if (!lastPointerEvent_ || !ZvWindow::windowWithContextId(token)) {
    // Handlers must be run on the early returns too, since a client's completion may hang on them.
    // Having nothing to show counts as finished; the rejected transform further down reports not
    // finished.
    if (handlers) handlers->performAllHandlersWithFinished(true, false);
    return;
  }
  // A non-finite event position keeps the pointer where it was.
  TrPoint pos{lastPointerEvent_->x, lastPointerEvent_->y};
  if (!isFinitePoint(pos)) {
    SqLogCommon().log(YtLogLevel::Error, "Ignoring non-finite pointer position (%f, %f)", pos.x, pos.y);
    // Only the local position is replaced. The stored event keeps its non-finite values, which is
    // why the velocity, deceleration and recentring code test for them again.
    pos = previousPointerState_ ? previousPointerState_->modelPointerReferencePosition() : TrPoint{0, 0};
  }
  SKVDPointerClientRef owner = _pointerOwnerForUpdate();
  auto ownerState = stateForClient(owner.get());
  if (!ownerState) ownerState = stateCreatingIfNeeded(owner);
  // The previous owner's region no longer times out.
  if (previousPointerClient_ && previousPointerClient_ != owner)
    if (auto ps = stateForClient(previousPointerClient_.get())) ps->invalidateAutomaticRegionExitTimer();
  // The owner's transform must not be all zeros.
  if (LmTransform3DIsAllZero(ownerState->transformFromClientContextToDisplay)) {
    YT_ASSERT_FAILURE(
        "SKVDPointerController", "invalid transform (all 0s) from: %@",
        "Setting pointerState value from pointerClientState, in -_updatePointerWithTransitionCompletion:");
    // Returning here leaves the previous state and previous client as they were, and the renderer
    // gets no call, so the pointer stays as last drawn.
    rejectedTransforms++;
    if (handlers) handlers->performAllHandlersWithFinished(false, false);
    return;
  }
  _updateRegionExitTimer(ownerState, _activeHoverRegionHitTestState(owner, *ownerState, pos));
  // Hiding has two independent sources, and either one hides the pointer. Only autohiding changes
  // the interaction state to 0: a pointer hidden by a client's request still reports 1, or 2 while
  // moving fast.
  bool hidden = pointerIsAutohidden_ || pointerHiddenByEntitledClient_;
  int64_t interaction = pointerIsAutohidden_ ? 0 : hasPointerVelocityCrossedHighThreshold_ ? 2 : 1;
  auto st = SKVDMutablePointerState::make();
  st->setModelPointerReferencePosition(pos);
  st->setClientCoordinateSpaceTransformToDisplay(ownerState->transformFromClientContextToDisplay);
  st->setPointerAutoHidden(hidden);
  SqHoverRegionRef region = ownerState->activeHoverRegion;
  // `handlers` goes in by reference because this step may create a collection to attach a
  // completion to. The commit below has to be given that same collection, or the deferred material
  // would never be resumed.
  bool underlaying = _applyContentSources(*st, owner, region, handlers);
  bool sampling = _applyMaterialLuminance(*st, region, underlaying);
  _applyRegionShape(*st, region, hidden);
  st->setDebugRequestingClientString(owner == systemPointerClient_ ? "System Pointer Client"
                                                                   : owner->auditToken().bundleIdentifier);
  // Must run before the commit, because it compares the button with the previous state, which the
  // commit overwrites.
  _applyPressedState(*st);
  _commitPointerState(st, owner, options, handlers, sampling, interaction, hidden);
  _updateButtonDownRepositionAssertion(owner, underlaying);
}

// The client whose region the pointer is in (the system cursor interaction's
// client first), or the system pointer client.
SKVDPointerClientRef SKVDPointerController::_pointerOwnerForUpdate() {
  SKVDPointerClientRef found;
  if (systemCursorInteractionContext_) {
    for (auto& [c, s] : pointerClientToClientStateMap_)
      if (c->pid() == systemCursorInteractionContext_->pid && s->activeHoverRegion) {
        found = c;
        break;
      }
  }
  // Only the first hit test context counts. Both pid and context ID must match: with a front
  // context of pid 40 and context 7, a client of pid 40 whose region was made in context 9 does
  // not become the owner.
  if (!found && !lastPointerHitTestContexts_.empty()) {
    auto& ctx = lastPointerHitTestContexts_.front();
    if (ctx && ctx->contextID != 0 && ctx->pid != -1) {
      for (auto& [c, s] : pointerClientToClientStateMap_)
        if (c != systemPointerClient_ && c->pid() == ctx->pid && s->activeHoverRegion &&
            s->activeHoverRegion->coordinateSpaceSourceContextID == ctx->contextID) {
          found = c;
          break;
        }
    }
  }
  SKVDPointerClientRef candidate;
  if (found) {
    // Both searches require an active region, so `fs->activeHoverRegion` is not null here.
    auto fs = stateForClient(found.get());
    // An underlaying region that the settings forbid loses only its candidacy. The client keeps
    // the region, so it can win later if the setting changes.
    if (!(!settings_->isUnderlappingContentAllowed() && fs->activeHoverRegion->shouldPointerUnderlayContent))
      candidate = found;
    // Fast movement keeps only the region that was allowed when it began.
    if (hasPointerVelocityCrossedHighThreshold_ && !(candidate && candidate == highVelocityAllowedPointerClient_ &&
                                                     fs->activeHoverRegion == highVelocityAllowedHoverRegion_)) {
      // The region is dropped, not just passed over. When the pointer slows down again the client
      // has to send a new region before it can own the pointer.
      fs->activeHoverRegion.reset();
      candidate.reset();
    }
  }
  if (candidate) return candidate;
  // Falling back to the system pointer ends the exception for fast movement. A pointer that leaves
  // the allowed region while fast cannot return to it as owner until a new region is in place and
  // the speed has dropped.
  highVelocityAllowedPointerClient_.reset();
  highVelocityAllowedHoverRegion_.reset();
  return systemPointerClient_;
}

// 1 inside the owner's region (always for the system pointer client), 2 outside it, 0 without one.
int64_t SKVDPointerController::_activeHoverRegionHitTestState(const SKVDPointerClientRef& owner,
                                                              const _SKVDPointerControllerClientState& ownerState,
                                                              TrPoint pos) const {
  if (owner == systemPointerClient_) return 1;
  const SqHoverRegionRef& region = ownerState.activeHoverRegion;
  if (!region) return 0;
  // A region without hit test bounds is tested by its content bounds. The bounds are in the
  // client's space, so they are taken to the pointer window's space, where the event position
  // lives.
  TrRect b = TrRectIsEmpty(region->hitTestBounds) ? region->contentBounds : region->hitTestBounds;
  LmTransform3D L = pointerRenderingController_->transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      ownerState.transformFromClientContextToDisplay);
  return TrRectContainsPoint(Lm_TrRectApplyTransform(b, L), pos) ? 1 : 2;
}

// Leaving the region starts its exit timer; coming back stops it.
void SKVDPointerController::_updateRegionExitTimer(const SKVDClientStateRef& ownerState, int64_t hit) {
  // The old result is read before the new one is stored, because the decision rests on the change
  // between the two. Only going from 1 to 2 starts the timer, so further events outside the region
  // do not push the deadline back.
  int64_t stored = ownerState->previousPointerEventActiveHoverRegionHitTestState;
  ownerState->previousPointerEventActiveHoverRegionHitTestState = hit;
  if (hit == 2 && stored == 1) {
    std::weak_ptr<SKVDPointerController> weak = weak_from_this();
    _SKVDPointerControllerClientState::startAutomaticRegionExitTimerWithDelayInterval(
        ownerState, settings_->automaticRegionExitDelayInterval(), [weak](SKVDClientStateRef s) {
          auto self = weak.lock();
          // The client state may have gone while the timer ran, in which case `s` is null and
          // there is no region left to drop.
          if (!self || !s) return;
          s->invalidateAutomaticRegionExitTimer();
          // With its region gone the client no longer qualifies as owner, so the rebuild on the
          // next line falls to another client or to the system pointer.
          s->activeHoverRegion.reset();
          self->_updatePointerWithOptions(0, nullptr);
        });
  } else if (stored != 2) {
    ownerState->invalidateAutomaticRegionExitTimer();
  }
}

// Content bounds and the portal and match-move sources: the owner's when its
// region underlays content, the system region's otherwise. True when underlaying.
bool SKVDPointerController::_applyContentSources(SKVDMutablePointerState& st, const SKVDPointerClientRef& owner,
                                                 const SqHoverRegionRef& region, SKVDHandlerCollectionRef& handlers) {
  SqHoverRegionRef systemRegion = stateForClient(systemPointerClient_.get())->activeHoverRegion;
  if (region) {
    st.setContentBounds(region->contentBounds);
    st.setContentHoverInverseScale(region->contentHoverInverseScale);
  }
  bool underlaying = false;
  // All four conditions are needed to underlay. The renderer is asked whether the collection
  // belongs to this owner, so a collection that was invalidated, or that it does not accept for
  // this client, falls back to the system sources.
  if (region && region->pointerPortalSourceCollection && region->shouldPointerUnderlayContent &&
      pointerRenderingController_->isValidPointerPortalSourceCollection(region->pointerPortalSourceCollection, owner)) {
    st.setPointerPortalSourceCollection(region->pointerPortalSourceCollection);
    st.setContentMatchMoveSource(region->contentMatchMoveSource);
    underlaying = true;
    // This flag later picks the autohide duration: the focused one while underlaying, the system
    // one otherwise.
    focusedOnItem_ = true;
  } else {
    st.setPointerPortalSourceCollection(systemRegion ? systemRegion->pointerPortalSourceCollection : nullptr);
    st.setContentMatchMoveSource(systemRegion ? systemRegion->contentMatchMoveSource : nullptr);
    focusedOnItem_ = false;
    // Leaving a faded underlay: the material waits until the shape transition ends.
    if (previousPointerState_ && previousPointerState_->isPointerUnderlayingContent() &&
        YtFloatIsZero(previousPointerState_->pointerVisualIntensity()) && !deferMaterialChanges_) {
      // Setting the flag first keeps the rebuilds that follow from chaining a second completion
      // while this one is pending. Until it is cleared, the luminance step repeats the previous
      // value, so the colour does not jump during the shape change.
      deferMaterialChanges_ = true;
      SqLogMaterial().log(YtLogLevel::Debug, "Deferring material changes");
      if (!handlers) handlers = SKVDPointerStateUpdateHandlerCollection::make();
      // A completion the caller already put here is kept and called after the material has
      // resumed, so the caller's completion is not lost.
      auto replaced = handlers->shapeTransitionCompletion;
      std::weak_ptr<SKVDPointerController> weak = weak_from_this();
      handlers->shapeTransitionCompletion = [weak, replaced](bool f, bool r) {
        if (auto s = weak.lock()) {
          SqLogMaterial().log(YtLogLevel::Debug, "Resuming material changes");
          // The flag has to be cleared before the rebuild, which would otherwise keep the old
          // luminance once more.
          s->deferMaterialChanges_ = false;
          s->_updatePointerWithOptions(0, nullptr);
        }
        if (replaced) replaced(f, r);
      };
    }
  }
  st.setPointerUnderlayingContent(underlaying);
  return underlaying;
}

// The material luminance: kept while deferred or invisible, the region's
// preference when underlaying, the system region's otherwise. True when the
// luminance under the pointer is to be sampled.
bool SKVDPointerController::_applyMaterialLuminance(SKVDMutablePointerState& st, const SqHoverRegionRef& region,
                                                    bool underlaying) {
  SqHoverRegionRef systemRegion = stateForClient(systemPointerClient_.get())->activeHoverRegion;
  uint64_t previousLum = previousPointerState_ ? previousPointerState_->pointerMaterialLuminance() : 0;
  // A missing region counts as intensity 0, so it takes the first branch and keeps the previous
  // luminance.
  double regionIntensity = region ? region->pointerVisualIntensity : 0;
  if (deferMaterialChanges_ || YtFloatIsZero(regionIntensity)) {
    st.setPointerMaterialLuminance(previousLum);
    return true;
  }
  // A region preference of 0 means no preference. An underlaying region that prefers 2 gives 2 and
  // turns sampling off; one that prefers 0 takes the system region's value and sampling stays on.
  if (underlaying && region->preferredPointerMaterialLuminance != 0) {
    st.setPointerMaterialLuminance(region->preferredPointerMaterialLuminance);
    return false;
  }
  st.setPointerMaterialLuminance(systemRegion ? systemRegion->preferredPointerMaterialLuminance : 0);
  return true;
}

// Shape, slip, intensity and overlay from the region; the system shape without one.
void SKVDPointerController::_applyRegionShape(SKVDMutablePointerState& st, const SqHoverRegionRef& region,
                                              bool hidden) {
  // Slip, intensity and overlay are left at what a new state starts with when there is no region.
  if (!region) {
    st.setPointerShape(SqPointerShape::systemShape());
    return;
  }
  st.setPointerShape(region->pointerShape);
  st.setPointerSlipValue(region->pointerSlipValue);
  st.setPointerVisualIntensity(region->pointerVisualIntensity);
  st.setContentSlipValue(region->contentSlipValue);
  // A hidden pointer shows no overlay effect, whatever the region asks for.
  st.setOverlayEffectStyle(hidden ? 0 : region->overlayEffectStyle);
}

// Pressed follows the button, but a change stays shown for the tap-to-click
// time so that a short tap is seen.
void SKVDPointerController::_applyPressedState(SKVDMutablePointerState& st) {
  bool buttonDown = lastPointerEvent_->buttonMask != 0;
  bool previousPressed = previousPointerState_ && previousPointerState_->isPressed();
  // The lockout holds back only a release. A press goes through at once, while a release that
  // comes too early keeps showing the previous pressed value until the timer fires.
  if (pointerPressedStateIsLockedOut_ && !buttonDown) {
    st.setPressed(previousPressed);
    return;
  }
  st.setPressed(buttonDown);
  if (buttonDown == previousPressed) return;
  // Each shown change starts the lockout again. For a tap shorter than the lockout, the press is
  // shown and locked, the release is held, and the timer's rebuild then shows the release and
  // starts a new lockout.
  pointerPressedStateIsLockedOut_ = true;
  if (pointerUnpressedStateIsLockedOut_) pointerUnpressedStateIsLockedOut_->invalidate();
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  pointerUnpressedStateIsLockedOut_ = MainRunLoop::main().scheduleTimer(settings_->tapToClickButtonDownTime(), [weak] {
    auto s = weak.lock();
    if (!s) return;
    // The flag must be cleared before the rebuild, or the held release would be held again. The
    // timer reference is dropped first as well, because the rebuild may store a new timer there.
    s->pointerPressedStateIsLockedOut_ = false;
    s->pointerUnpressedStateIsLockedOut_.reset();
    bool down = s->lastPointerEvent_ && s->lastPointerEvent_->buttonMask != 0;
    // Nothing is rebuilt when the button still matches what is shown, as with a press held longer
    // than the lockout.
    if (s->previousPointerState_ && down != s->previousPointerState_->isPressed())
      s->_updatePointerWithOptions(0, nullptr);
  });
}

// Records the state and hands it to the renderer (animated once a state was shown).
void SKVDPointerController::_commitPointerState(const SKVDPointerStateRef& st, const SKVDPointerClientRef& owner,
                                                uint64_t options, const SKVDHandlerCollectionRef& handlers,
                                                bool sampling, int64_t interaction, bool hidden) {
  // The luminance is read before the previous state is replaced, so the portal renderer is told
  // the value shown until now, not the one about to be sent.
  uint64_t previousLum = previousPointerState_ ? previousPointerState_->pointerMaterialLuminance() : 0;
  // Remembers whether a state was sent before this one. The first state therefore goes to the
  // renderer without the animated option, and later ones carry it.
  bool hadState = hasSetupPointerState_;
  hasSetupPointerState_ = true;
  if (systemPointerPortalRenderer_)
    systemPointerPortalRenderer_->setSamplingLuma(
        sampling, previousPointerState_ ? (previousLum == 1 || previousLum == 2 ? previousLum : 0) : 0);
  serviceClientContextController_->setClientInteractionState(interaction);
  // State and owner are stored before the renderer is called, so a handler that comes back into
  // this controller compares against the new state.
  previousPointerState_ = st;
  previousPointerClient_ = owner;
  // Refreshing only makes sense while the pointer is visible and sits in a client's region, since
  // the system pointer client's transform comes from the screen itself.
  _setShouldPeriodicallyRefreshClientTransform(!hidden && settings_->shouldPeriodicallyRefreshClientTransform() &&
                                               owner != systemPointerClient_);
  // Only bit 0 of `options` is looked at. It is set for pointer events that carry the high
  // frequency flag, and other rebuilds pass 0.
  uint64_t rendererOptions = (hadState ? uint64_t{SKVDPointerUpdateOptionAnimated} : 0) |
                             ((options & 1) ? uint64_t{SKVDPointerUpdateOptionHighFrequency} : 0);
  stateBuilds++;
  pointerRenderingController_->setPointerState(st, rendererOptions, handlers);
}

// An underlaid region recentres on button down: the service holds the pointer
// there while the assertion lives. A button press also resets the velocity.
void SKVDPointerController::_updateButtonDownRepositionAssertion(const SKVDPointerClientRef& owner, bool underlaying) {
  SKVDRecenteringContextRef ctx;
  if (underlaying && settings_->shouldRecenterOnButtonDown()) {
    // No context is made when the region names no axis to recentre on or when the pointer is
    // already close enough to the target. Both cases release an assertion that is still held.
    if (auto p = _recenteringContextRelativePointerPositionForPointerClient(owner))
      ctx = std::make_shared<SKVDPointerRecenteringContext>(p, std::nullopt, restrictionPid(owner->pid()));
  }
  if (isButtonPressDownTransition_) {
    SqLogCommon().log(YtLogLevel::Info, "Resetting pointer velocity on button press");
    _resetPointerVelocity();
  }
  // Comparing first avoids releasing and acquiring an equal assertion on each rebuild. When the
  // contexts differ, the old assertion is released before the new one is taken.
  if (!SKVDRecenteringContextsEqual(ctx, buttonDownRepositionAssertionContext_)) {
    if (buttonDownRepositionAssertion_) buttonDownRepositionAssertion_->invalidate();
    buttonDownRepositionAssertion_.reset();
    if (ctx)
      buttonDownRepositionAssertion_ =
          HvwMousePointerService::sharedInstance().acquireButtonDownPointerRepositionAssertionForReason(
              "com.norrow.skivd.SKVDPointerController", *ctx->contextRelativePointerPosition(), "",
              ctx->restrictingToPID());
    buttonDownRepositionAssertionContext_ = ctx;
  }
}

// ---- clients, hover regions, transforms ----

void SKVDPointerController::serviceClientContextControllerDidAddPointerClient(SKVDServiceClientController&,
                                                                              const SKVDPointerClientRef&) {}

void SKVDPointerController::serviceClientContextControllerDidRemovePointerClient(SKVDServiceClientController&,
                                                                                 const SKVDPointerClientRef& c) {
  // Sources are withdrawn while the client is still known here. Every reference to the client is
  // then cleared before the rebuild, so it cannot be chosen as owner again.
  pointerRenderingController_->invalidateEffectSourcesForPointerClient(c);
  if (auto s = stateForClient(c.get())) {
    s->invalidateAutomaticRegionExitTimer();
    pointerClientToClientStateMap_.erase(
        std::remove_if(pointerClientToClientStateMap_.begin(), pointerClientToClientStateMap_.end(),
                       [&](auto& e) { return e.first.get() == c.get(); }),
        pointerClientToClientStateMap_.end());
    // The client may have been the only one hiding the pointer, so the combined flag is recomputed
    // once its state is out of the table.
    _updatePointerHiddenByEntitledClients();
  }
  if (previousPointerClient_ == c) previousPointerClient_.reset();
  if (highVelocityAllowedPointerClient_ == c) {
    highVelocityAllowedPointerClient_.reset();
    highVelocityAllowedHoverRegion_.reset();
  }
  _updatePointerWithOptions(0, nullptr);
  // Keep-alives come last. If this client held the last one, the pointer is hidden and the
  // transaction is released, after the rebuild above has already moved ownership away.
  if (pointerClientToWantsServiceKeepAliveMap_) {
    auto& v = *pointerClientToWantsServiceKeepAliveMap_;
    auto it = std::find(v.begin(), v.end(), c);
    if (it != v.end()) {
      v.erase(it);
      if (v.empty()) pointerClientToWantsServiceKeepAliveMap_.reset();
      _updateServiceKeepAlive();
    }
  }
}

void SKVDPointerController::serviceClientContextControllerDidUpdateHoverRegion(SKVDServiceClientController&,
                                                                               const SqHoverRegionRef& region,
                                                                               const SKVDPointerClientRef& client,
                                                                               SKVDErrorCompletion completion) {
  auto state = stateCreatingIfNeeded(client);
  // Each request takes the next number, and only the newest may take effect. If updates 1 and 2
  // are both waiting for transforms, the answer for 1 finds the counter at 2 and completes with
  // the superseded error.
  uint64_t generation = ++state->hoverRegionGenerationID;
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  // The update holds the client state: a client removed meanwhile still gets its
  // completion after a rebuild, which no longer finds the state in the table.
  _getTransformForHoverRegion(region, [weak, s = state, region, generation, completion](LmTransform3D t) {
    auto self = weak.lock();
    if (!self) {
      if (completion) completion(nullptr);
      return;
    }
    if (s->hoverRegionGenerationID != generation) {
      if (completion)
        completion(YtMakeError(SKVDPointerControllerErrorDomain, SKVDPointerControllerErrorRegionUpdateSuperseded));
      return;
    }
    if (LmTransform3DIsAllZero(t)) {
      // The region cannot be placed: it does not become active.
      self->rejectedTransforms++;
      if (completion) completion(nullptr);
      return;
    }
    // Transform and region are replaced together, after the lookup, so a rebuild in between does
    // not pair the new region with the old transform.
    s->transformFromClientContextToDisplay = t;
    // Stores a copy, so later changes to the caller's object do not reach the active region. A
    // null region clears the client's region and arrives here with the identity transform.
    s->activeHoverRegion = region ? std::make_shared<SqPointerHoverRegion>(*region) : nullptr;
    // A state of 0 means the new region has not been tested yet. The exit timer needs a 1 before a
    // 2, so a region sent while the pointer is still outside it does not time out at once.
    s->previousPointerEventActiveHoverRegionHitTestState = 0;
    s->invalidateAutomaticRegionExitTimer();
    // The client's completion is tied to two renderer transitions, that of the portal source and
    // that of the match-move source, through one group.
    DwC2GroupCompletion::perform(
        [&](const DwC2GroupCompletion::Maker& maker) {
          auto handlers = SKVDPointerStateUpdateHandlerCollection::make();
          handlers->portalSourceTransitionCompletion = maker("portalSourceTransition");
          handlers->contentMatchMoveSourceTransitionCompletion = maker("contentMatchMoveSource");
          self->_updatePointerWithOptions(0, handlers);
        },
        [completion](bool, bool) {
          if (completion) completion(nullptr);
        });
  });
}

void SKVDPointerController::_getTransformForHoverRegion(const SqHoverRegionRef& region,
                                                        std::function<void(LmTransform3D)> completion) {
  // With no region or no source layer there is nothing to look up, and the completion runs inside
  // this call, before it returns. Callers must have their own state ready by then.
  if (!region || region->coordinateSpaceSourceContextID == 0 || region->coordinateSpaceSourceLayerRenderID == 0) {
    completion(LmTransform3DIdentity);
    return;
  }
  uint32_t ctx = region->coordinateSpaceSourceContextID;
  uint64_t layer = region->coordinateSpaceSourceLayerRenderID;
  // The lookup is made on the serial queue so the main run loop does not wait for it, and the
  // result returns to the main run loop because the completions change controller state. One queue
  // also keeps the lookups in the order asked.
  transformUpdateQueue().async([ctx, layer, completion] {
    LmTransform3D t = HvwHIDServicesGetLayerTransform(ctx, layer);
    MainRunLoop::main().async([t, completion] {
      if (LmTransform3DIsAllZero(t))
        YT_ASSERT_FAILURE("SKVDPointerController", "invalid transform (all 0s) from: %@",
                          "setting value received from HvwHIDServicesGetLayerTransform()");
      // An all-zero transform is reported but still passed on, because the caller has to finish
      // its request. Each caller tests for it before use.
      completion(t);
    });
  });
}

// This and the next three calls pass straight through to the renderer. The client goes along
// because ownership matters later: when a region underlays, the renderer is asked whether the
// collection is valid for that owner.
SqPortalCollectionRef SKVDPointerController::serviceClientContextControllerCreatePointerPortalSourceCollectionForClient(
    SKVDServiceClientController&, const SKVDPointerClientRef& c) {
  return pointerRenderingController_->createPointerPortalSourceCollectionForClient(c);
}
void SKVDPointerController::serviceClientContextControllerInvalidatePointerPortalSourceCollection(
    SKVDServiceClientController&, const SqPortalCollectionRef& col, const SKVDPointerClientRef& c) {
  pointerRenderingController_->invalidatePointerPortalSourceCollection(col, c);
}
SqMatchMoveSourceRef SKVDPointerController::serviceClientContextControllerCreateContentMatchMoveSourceForClient(
    SKVDServiceClientController&, const SKVDPointerClientRef& c) {
  return pointerRenderingController_->createContentMatchMoveSourceForClient(c);
}
void SKVDPointerController::serviceClientContextControllerInvalidateContentMatchMoveSource(
    SKVDServiceClientController&, const SqMatchMoveSourceRef& src, const SKVDPointerClientRef& c) {
  pointerRenderingController_->invalidateContentMatchMoveSource(src, c);
}

void SKVDPointerController::serviceClientContextControllerSetWantsServiceKeepAlive(SKVDServiceClientController&,
                                                                                   bool wants,
                                                                                   const SKVDPointerClientRef& c) {
  // The list is used as a set: a repeated request to keep alive adds nothing, and a withdrawal
  // without an earlier request is ignored. It exists only while it has members.
  bool present =
      pointerClientToWantsServiceKeepAliveMap_ &&
      std::find(pointerClientToWantsServiceKeepAliveMap_->begin(), pointerClientToWantsServiceKeepAliveMap_->end(),
                c) != pointerClientToWantsServiceKeepAliveMap_->end();
  if (wants && !present) {
    if (!pointerClientToWantsServiceKeepAliveMap_) pointerClientToWantsServiceKeepAliveMap_.emplace();
    pointerClientToWantsServiceKeepAliveMap_->push_back(c);
    _updateServiceKeepAlive();
  } else if (!wants && present) {
    auto& v = *pointerClientToWantsServiceKeepAliveMap_;
    v.erase(std::find(v.begin(), v.end(), c));
    if (v.empty()) pointerClientToWantsServiceKeepAliveMap_.reset();
    _updateServiceKeepAlive();
  }
}

void SKVDPointerController::_updateServiceKeepAlive() {
  bool any = pointerClientToWantsServiceKeepAliveMap_ && !pointerClientToWantsServiceKeepAliveMap_->empty();
  // The transaction is held exactly while some client is listed. When the last one leaves, the
  // pointer is hidden first and the transaction is dropped afterwards.
  if (!any && transaction_) {
    _hidePointerForReason("no service keep-alives");
    transaction_.reset();
  } else if (any && !transaction_) {
    transaction_ = JkTransactionCreate("client requested keep alive assertion");
    SqLogCommon().log(YtLogLevel::Default, "Asserting skivd active.");
  }
}

void SKVDPointerController::serviceClientContextControllerSetPointerPersistentlyHiddenForReasons(
    SKVDServiceClientController&, const std::set<std::string>& reasons, const SKVDPointerClientRef& c) {
  auto s = stateCreatingIfNeeded(c);
  // Only whether there is a reason matters here, not which. An empty set withdraws this client's
  // request, but the pointer stays hidden while another client still asks for it.
  s->assertingPointerHidden = !reasons.empty();
  _updatePointerHiddenByEntitledClients();
  _updatePointerWithOptions(0, nullptr);
}

void SKVDPointerController::serviceClientContextControllerDidSetSystemCursorInteractionContextID(
    SKVDServiceClientController&, uint32_t contextID, int32_t pid) {
  // The context is only stored. Ownership, pid restriction and the deceleration lookup read it the
  // next time they run, and no rebuild is started from here.
  systemCursorInteractionContext_ = HvwHIDEventHitTestClientContext{pid, contextID};
}

void SKVDPointerController::_updatePointerHiddenByEntitledClients() {
  bool any = false;
  for (auto& [c, s] : pointerClientToClientStateMap_) any = any || s->assertingPointerHidden;
  pointerHiddenByEntitledClient_ = any;
}

void SKVDPointerController::_invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(
    const SKVDPointerClient* client, const SqPointerHoverRegion* region) {
  for (auto& [c, s] : pointerClientToClientStateMap_) {
    // The system pointer client is skipped because its region must exist at all times. With null
    // for both arguments, the other clients all lose their regions.
    if (c.get() == client || c == systemPointerClient_) continue;
    // Regions are compared by object, not by content. An equal region held as a separate object is
    // still dropped.
    if (region && s->activeHoverRegion.get() == region) continue;
    s->activeHoverRegion.reset();
  }
}

void SKVDPointerController::_setShouldPeriodicallyRefreshClientTransform(bool b) {
  // Each commit calls this, so an unchanged value must return at once; otherwise the running timer
  // would be handled anew with every pointer event.
  if (b == shouldPeriodicallyRefreshClientTransform_) return;
  shouldPeriodicallyRefreshClientTransform_ = b;
  if (!b) {
    if (periodicClientTransformRefreshTimer_) periodicClientTransformRefreshTimer_->invalidate();
    periodicClientTransformRefreshTimer_.reset();
  } else if (!hasPeriodicRefreshTimer() && !isPerformingPeriodicClientTransformRefresh_) {
    // Not reached while a refresh is under way, because that refresh starts the next timer itself
    // when it ends.
    _beginPeriodicClientTransformRefreshTimer();
  }
}

void SKVDPointerController::_beginPeriodicClientTransformRefreshTimer() {
  double interval = settings_->periodicClientTransformRefreshInterval();
  // An interval of zero or less turns the refresh off. The negated comparison also catches NaN,
  // for which every comparison is false.
  if (!(interval > kFloatEpsilon)) return;
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  periodicClientTransformRefreshTimer_ = MainRunLoop::main().scheduleTimer(interval, [weak] {
    if (auto s = weak.lock()) s->_handlePeriodicRefreshTimerAction();
  });
}

void SKVDPointerController::_handlePeriodicRefreshTimerAction() {
  // The timer has fired and is forgotten first, so that the end of this refresh can see that no
  // timer is running and start the next one.
  periodicClientTransformRefreshTimer_.reset();
  if (isPerformingPeriodicClientTransformRefresh_ || !shouldPeriodicallyRefreshClientTransform_ || !lastPointerEvent_)
    return;
  auto client = previousPointerClient_;
  auto state = client ? stateForClient(client.get()) : nullptr;
  if (!state) return;
  isPerformingPeriodicClientTransformRefresh_ = true;
  // Remembered so that a region sent during the lookup wins: its update raises the number, and the
  // transform found for the old region is then ignored.
  uint64_t generation = state->hoverRegionGenerationID;
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  std::weak_ptr<_SKVDPointerControllerClientState> ws = state;
  _getTransformForHoverRegion(state->activeHoverRegion, [weak, ws, generation](LmTransform3D t) {
    auto self = weak.lock();
    if (!self) return;
    if (!self->shouldPeriodicallyRefreshClientTransform_) {
      self->isPerformingPeriodicClientTransformRefresh_ = false;
      return;
    }
    // The client may have been removed during the lookup. Then nothing is stored, but the code
    // below still ends this refresh and plans the next one.
    auto s = ws.lock();
    if (s && s->hoverRegionGenerationID == generation && !LmTransform3DIsAllZero(t) &&
        !LmTransform3DEqualToTransform(t, s->transformFromClientContextToDisplay)) {
      s->transformFromClientContextToDisplay = t;
      self->_updatePointerWithOptions(0, nullptr);
    }
    // Cleared only after the rebuild. While it is set, the rebuild cannot start a timer of its
    // own, so the one started below is the only one.
    self->isPerformingPeriodicClientTransformRefresh_ = false;
    if (self->shouldPeriodicallyRefreshClientTransform_ && !self->hasPeriodicRefreshTimer())
      self->_beginPeriodicClientTransformRefreshTimer();
  });
}

// ---- pointer events, velocity, deceleration, recentring ----

bool SKVDPointerController::isTrackpadEvent(const HvwHIDEventRef& e) const {
  // The stored attributes take precedence over those of the event passed in. The event handler
  // stores the new attributes before it asks, so there both belong to the same event.
  HvwPointerAttributesRef a = lastPointerEventPointerAttributes_;
  if (!a && e) a = HvwHIDEventGetPointerAttributes(*e);
  return a && a->source == kHvwPointerSourceTrackpad;
}

void SKVDPointerController::pointerEventStreamProviderDidReceivePointerEvent(SKVDPointerEventStreamProviding&,
                                                                             const HvwHIDEventRef& e) {
  // The same event object delivered twice is ignored, since it would otherwise serve as its own
  // predecessor.
  if (!e || e == lastPointerEvent_) return;
  // The old event and attributes are saved before they are overwritten; finger counts, velocity
  // and the hidden state are all judged from the difference.
  HvwHIDEventRef previous = lastPointerEvent_;
  HvwPointerAttributesRef previousAttrs = lastPointerEventPointerAttributes_;
  // True only for the event on which the buttons go from none to some. Pressing a second button
  // while one is held is not a new press.
  isButtonPressDownTransition_ = e->buttonMask != 0 && (!previous || previous->buttonMask == 0);
  lastPointerEvent_ = e;
  lastPointerEventPointerAttributes_ = HvwHIDEventGetPointerAttributes(*e);
  lastPointerHitTestContexts_ = lastPointerEventPointerAttributes_->hitTestContexts;
  bool wasFingerDown = isFingerDown_;
  isFingerDown_ = lastPointerEventPointerAttributes_->fingerDownCount > 0;
  bool fingerChanged = wasFingerDown != isFingerDown_;
  if (!isTrackpadEvent(e)) {
    bool moved = _updatePointerVelocityWithPointerParentEvent(e, previous);
    if (moved && settings_->shouldRecenterAfterDelayOnMouseMovement())
      _restartDelayedMouseRecenteringTimer();
    else
      _cancelDelayedMouseRecenteringTimer();
  } else {
    // The finger count decides: more fingers start a new gesture, fewer may let the pointer coast,
    // and an equal count is plain movement. Going from 2 to 1 can coast too, but recentring waits
    // for the last finger and happens only when nothing coasts.
    int64_t before = previous && previousAttrs ? previousAttrs->fingerDownCount : 0;
    int64_t now = lastPointerEventPointerAttributes_->fingerDownCount;
    if (now > before) {
      _resetPointerVelocity();
    } else if (now < before) {
      bool decelerating = _performDecelerationAnimationWithPointerParentEvent(e, previous);
      if (now == 0 && !decelerating && settings_->shouldRecenterAfterLiftingFinger())
        _performRecenteringForActiveFocusRegion();
    } else {
      _updatePointerVelocityWithPointerParentEvent(e, previous);
    }
    _cancelDelayedMouseRecenteringTimer();
  }
  // This runs before the final rebuild because it may hide or show the pointer, and the state
  // built below has to reflect that.
  _updatePointerHiddenStateForTouchUp(fingerChanged && !isFingerDown_, isFingerDown_, e,
                                      lastPointerEventPointerAttributes_, previous);
  TrPoint v = touchHistory_.averageTouchVelocityOverTimeDuration(
      settings_->durationToAverageVelocityForClientInteractionThreshold());
  // The speed is half the length of the averaged velocity. A velocity of (600, 800) gives 500,
  // which counts as fast only if the threshold is below 500.
  double speed = std::hypot(v.x / 2, v.y / 2);
  bool fast = speed > settings_->velocityThresholdForClientInteraction();
  if (fast != hasPointerVelocityCrossedHighThreshold_) {
    hasPointerVelocityCrossedHighThreshold_ = fast;
    if (fast) {
      // The region that owned the pointer when it became fast stays usable, so that a flick within
      // it does not lose it. If the system pointer was the owner there is no exception and all
      // client regions are dropped.
      auto ps = previousPointerClient_ ? stateForClient(previousPointerClient_.get()) : nullptr;
      if (previousPointerClient_ && previousPointerClient_ != systemPointerClient_ && ps && ps->activeHoverRegion) {
        highVelocityAllowedPointerClient_ = previousPointerClient_;
        highVelocityAllowedHoverRegion_ = ps->activeHoverRegion;
      }
      _invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(highVelocityAllowedPointerClient_.get(),
                                                                        highVelocityAllowedHoverRegion_.get());
    } else {
      highVelocityAllowedPointerClient_.reset();
      highVelocityAllowedHoverRegion_.reset();
    }
  }
  // Moves bit 4 of the attribute options to bit 0, where the commit step looks for it: 0x10
  // becomes 1.
  _updatePointerWithOptions((lastPointerEventPointerAttributes_->options >> 4) & 1, nullptr);
}

bool SKVDPointerController::_updatePointerVelocityWithPointerParentEvent(const HvwHIDEventRef& e,
                                                                         const HvwHIDEventRef& previous) {
  if (!e || !previous) return false;
  // Equal time stamps would mean dividing by zero. The stored velocity is kept and the event does
  // not count as movement.
  if (e->timestamp == previous->timestamp) return false;
  TrPoint p{e->x, e->y}, q{previous->x, previous->y};
  if (!isFinitePoint(p) || !isFinitePoint(q)) return false;
  double dt = YtAbsoluteTimeFromHostTicks(e->timestamp) - YtAbsoluteTimeFromHostTicks(previous->timestamp);
  // A time stamp earlier than the previous one gives no velocity (the order is broken).
  if (!(dt > 0)) return false;
  // Distance over time for this pair of events. Moving 2 points in 0.01 gives 200.
  TrPoint inst{(p.x - q.x) / dt, (p.y - q.y) / dt};
  // With no velocity yet, the new value is taken whole, so the first movement is not damped
  // towards zero. Later values are blended: with a weight of 0.25, an old 100 and a new 200 give
  // 125.
  if (pointerVelocity_.x != 0 || pointerVelocity_.y != 0) {
    double w = settings_->pointerVelocitySmoothingWeight();
    pointerVelocity_ = {w * inst.x + (1 - w) * pointerVelocity_.x, w * inst.y + (1 - w) * pointerVelocity_.y};
  } else {
    pointerVelocity_ = inst;
  }
  touchHistory_.updateWithLocationTimestamp(p, YtAbsoluteTimeFromHostTicks(e->timestamp));
  // The result says whether the position changed, not whether the velocity was updated. A pointer
  // at rest still pulls the average down but returns false, which cancels delayed mouse
  // recentring.
  return !(YtFloatEqualToFloat(p.x, q.x) && YtFloatEqualToFloat(p.y, q.y));
}

double SKVDPointerController::_decelerationRate() const {
  // Without preferences the factor is 1, for which the polynomial gives about 0.98007. The result
  // is the share of speed kept per step, and the callers divide by one minus it.
  double a = globalDevicePreferences_ ? static_cast<double>(globalDevicePreferences_->pointerAccelerationFactor) : 1.0;
  return 0.00192151 * std::pow(a, 4) - 0.0120353 * std::pow(a, 3) + 0.0237803 * a * a - 0.025559 * a + 0.991966;
}

bool SKVDPointerController::_performDecelerationAnimationWithPointerParentEvent(const HvwHIDEventRef& e,
                                                                                const HvwHIDEventRef& previous) {
  bool enabled = settings_->isDecelerationEnabled() && _GySPointerInertiaEnabled();
  TrPoint v = pointerVelocity_;
  double minV = settings_->minimumVelocityThresholdForDeceleration();
  // Squares are compared, so no root is needed, and reaching the limit exactly is not enough. With
  // a minimum of 50, a velocity of (30, 40) has 2500 on both sides and does not coast.
  if (!enabled || v.x * v.x + v.y * v.y <= minV * minV) return false;
  auto& mps = HvwMousePointerService::sharedInstance();
  uint32_t ctx = _pointerWindowContextID();
  TrPoint liftOff{e->x, e->y};
  if (!isFinitePoint(liftOff)) return false;
  if (previous && previous->timestamp != e->timestamp) {
    double dt = YtAbsoluteTimeFromHostTicks(e->timestamp) - YtAbsoluteTimeFromHostTicks(previous->timestamp);
    if (dt > 0) {
      // Carries the pointer on by one more event interval at the current velocity, so that the
      // coasting starts from where the finger's movement was heading.
      liftOff = {liftOff.x + v.x * dt, liftOff.y + v.y * dt};
      mps.setContextRelativePointerPosition(HvwContextRelativePoint{liftOff, ctx}, "", std::nullopt, -1);
    }
  }
  double rate = _decelerationRate();
  // The sum of the steps still to come, each `rate` times the one before: rate / (1 - rate). At a
  // rate of 0.98007 that is about 49.18, so a velocity of 1000 along x, or 1 per step, ends about
  // 49.18 points further on.
  TrPoint projected{liftOff.x + v.x / 1000 * rate / (1 - rate), liftOff.y + v.y / 1000 * rate / (1 - rate)};
  // Coasting starts at once towards the projected point. The lookup that follows may only replace
  // the target later, so a slow or missing answer does not hold up the pointer.
  mps.setContextRelativePointerPosition(HvwContextRelativePoint{projected, ctx}, v, "", rate, -1);
  if (settings_->isDecelerationTargetLookupEnabled()) {
    // A new number for each coast makes answers that belong to an earlier one recognisable, so
    // they cannot redirect the pointer.
    uint64_t generation = ++decelerationLookupGenerationID_;
    std::vector<HvwHitTestContextRef> extra;
    if (systemCursorInteractionContext_)
      extra.push_back(std::make_shared<HvwHIDEventHitTestClientContext>(*systemCursorInteractionContext_));
    std::weak_ptr<SKVDPointerController> weak = weak_from_this();
    mps.getHitTestContextsAtPoint(HvwContextRelativePoint{projected, ctx}, extra, "",
                                  [weak, projected, liftOff, v, generation](std::vector<HvwHitTestContextRef> contexts,
                                                                            std::vector<TrPoint> locations) {
                                    if (auto s = weak.lock())
                                      s->_adjustDecelerationTargetForProjectedPosition(projected, liftOff, v, contexts,
                                                                                       locations, generation);
                                  });
  }
  return true;
}

void SKVDPointerController::_adjustDecelerationTargetForProjectedPosition(TrPoint projected, TrPoint liftOff, TrPoint v,
                                                                          std::vector<HvwHitTestContextRef> contexts,
                                                                          std::vector<TrPoint> locations,
                                                                          uint64_t generation) {
  // A finger back on the trackpad takes over, and a newer coast has its own lookup. In both cases
  // this answer is outdated.
  if (isFingerDown_ || generation != decelerationLookupGenerationID_) return;
  // An index equal to the size stands for "not found" in the tests below.
  size_t sys = contexts.size();
  if (systemCursorInteractionContext_)
    for (size_t i = 0; i < contexts.size(); ++i)
      if (contexts[i] && *contexts[i] == *systemCursorInteractionContext_) {
        sys = i;
        break;
      }
  if (sys == contexts.size()) {
    HvwHitTestContextRef c = contexts.empty() ? nullptr : contexts.front();
    // Locations can be fewer than contexts. The projected point stands in when there is none for
    // this context.
    TrPoint l = locations.empty() ? projected : locations.front();
    _adjustDecelerationTargetForProjectedPosition(projected, liftOff, v, c, l, generation, nullptr);
    return;
  }
  // The system cursor interaction's context is tried first, wherever it stands in the list. The
  // others get their turn only if it brings no adjustment.
  HvwHitTestContextRef c = contexts[sys];
  TrPoint l = sys < locations.size() ? locations[sys] : projected;
  // Context and location are removed together to keep the two lists in step. Each retry has one
  // context fewer, which is what ends the recursion.
  contexts.erase(contexts.begin() + static_cast<long>(sys));
  if (sys < locations.size()) locations.erase(locations.begin() + static_cast<long>(sys));
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  _adjustDecelerationTargetForProjectedPosition(
      projected, liftOff, v, c, l, generation,
      [weak, projected, liftOff, v, contexts, locations, generation](bool adjusted) {
        auto s = weak.lock();
        if (s && !adjusted)
          s->_adjustDecelerationTargetForProjectedPosition(projected, liftOff, v, contexts, locations, generation);
      });
}

void SKVDPointerController::_adjustDecelerationTargetForProjectedPosition(TrPoint projected, TrPoint liftOff, TrPoint v,
                                                                          const HvwHitTestContextRef& context,
                                                                          TrPoint location, uint64_t generation,
                                                                          std::function<void(bool)> completion) {
  // Reporting false lets the caller try the next context. Every early way out has to go through
  // it, or that second try would not happen.
  auto fail = [&] {
    if (completion) completion(false);
  };
  if (isFingerDown_ || generation != decelerationLookupGenerationID_ || !context) return fail();
  SKVDPointerClientRef client;
  for (auto& [c, s] : pointerClientToClientStateMap_)
    if (c->pid() == context->pid) {
      client = c;
      break;
    }
  if (!client) return fail();
  bool isSystem = systemCursorInteractionContext_ && *context == *systemCursorInteractionContext_;
  double radius = isSystem ? settings_->systemInteractionsDecelerationTargetLookupRadius()
                           : settings_->decelerationTargetLookupRadius();
  // Slow coasts are not drawn to targets around the landing point: below the limit on both axes
  // the lookup radius becomes 0.
  if (std::fmax(std::fabs(v.x), std::fabs(v.y)) < settings_->minimumVelocityThresholdForExpandedDecelerationLookup())
    radius = 0;
  TrPoint tv = _transformVelocityIntoCoordinateSpaceForPointerClient(v, client);
  double travel = std::hypot(projected.x - liftOff.x, projected.y - liftOff.y);
  double len = std::hypot(tv.x, tv.y);
  // Keeps the direction of the velocity but gives it the length of the planned travel. A velocity
  // of (600, 800) with a travel of 50 becomes (30, 40). With no velocity the direction is
  // undefined, so the vector stays zero.
  TrPoint lookupV = len > 0 ? TrPoint{tv.x / len * travel, tv.y / len * travel} : TrPoint{0, 0};
  double rate = _decelerationRate();
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  uint32_t ctxID = context->contextID;
  int32_t pid = client->pid();
  serviceClientContextController_->adjustedDecelerationTargetForPointerClient(
      client, location, lookupV, ctxID, radius, settings_->decelerationTargetLookupResolution(),
      settings_->decelerationTargetLookupConeAngleInDegrees() * M_PI / 180,
      [weak, generation, location, ctxID, rate, pid, completion](TrPoint p, YtErrorRef) {
        auto s = weak.lock();
        // The answer may come after a new touch or a newer coast, so both are tested again. A
        // point equal to the one asked about means the client wants no change, which counts as not
        // adjusted.
        if (!s || generation != s->decelerationLookupGenerationID_ || s->isFingerDown_ || !isFinitePoint(p) ||
            (YtFloatEqualToFloat(p.x, location.x) && YtFloatEqualToFloat(p.y, location.y))) {
          if (completion) completion(false);
          return;
        }
        // No velocity is passed here, only the same rate as before and the new end point, and the
        // move is restricted to the client's process.
        HvwMousePointerService::sharedInstance().setContextRelativePointerPosition(HvwContextRelativePoint{p, ctxID},
                                                                                   std::nullopt, "", rate, pid);
        if (completion) completion(true);
      });
}

TrPoint SKVDPointerController::_transformVelocityIntoCoordinateSpaceForPointerClient(
    TrPoint v, const SKVDPointerClientRef& c) const {
  auto s = stateForClient(c.get());
  if (!s) return v;
  LmTransform3D T = pointerRenderingController_->transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      s->transformFromClientContextToDisplay);
  LmTransform3DDecomposition d;
  LmTransform3DGetDecomposition_(T, &d);
  // Only quarter and half turns are handled; at other angles the velocity is returned unchanged.
  // With a rotation of a quarter turn, (100, 0) becomes (0, -100), and with the opposite turn it
  // becomes (0, 100).
  double th = d.rotation[2];
  if (YtFloatEqualToFloat(th, M_PI / 2)) return {v.y, -v.x};
  if (YtFloatEqualToFloat(th, M_PI) || YtFloatEqualToFloat(th, -M_PI)) return {-v.x, -v.y};
  if (YtFloatEqualToFloat(th, -M_PI / 2) || YtFloatEqualToFloat(th, 3 * M_PI / 2)) return {-v.y, v.x};
  return v;
}

HvwContextRelativePointRef SKVDPointerController::_recenteringContextRelativePointerPositionForPointerClient(
    const SKVDPointerClientRef& c) const {
  auto s = c ? stateForClient(c.get()) : nullptr;
  if (!s || !s->activeHoverRegion || !lastPointerEvent_) return nullptr;
  // Bit 0 is the x axis and bit 1 the y axis; other bits are ignored. With neither set there is
  // nothing to recentre.
  uint64_t axes = s->activeHoverRegion->pointerRecenteringAxes & 3;
  if (!axes) return nullptr;
  if (LmTransform3DIsAllZero(s->transformFromClientContextToDisplay)) {
    YT_ASSERT_FAILURE("SKVDPointerController", "invalid transform (all 0s) from: %@",
                      "transformFromClientContextToDisplay; just pulled out of clientState");
    return nullptr;
  }
  LmTransform3D T = pointerRenderingController_->transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      s->transformFromClientContextToDisplay);
  if (LmTransform3DIsAllZero(T)) {
    char renderer[64];
    std::snprintf(renderer, sizeof renderer, "<SKVDPointerRenderingRootViewController: window context %u>",
                  _pointerWindowContextID());
    YT_ASSERT_FAILURE(
        "SKVDPointerController", "invalid transform (all 0s) from: %@",
        YtFormat("transformToReferenceSpace; result from -transformToLocalWindowForCoordinateSpaceTransformToDisplay:, "
                 "_pointerRenderingController (%@)",
                 renderer)
            .c_str());
    return nullptr;
  }
  TrPoint centre = Lm_TrPointApplyTransform(ZvRectGetCenter(s->activeHoverRegion->contentBounds), T);
  LmTransform3DDecomposition d;
  LmTransform3DGetDecomposition_(T, &d);
  // The axes are named in the client's space, while the target is in the pointer window's. After a
  // quarter turn in either direction they trade places, so 1 becomes 2, 2 becomes 1 and 3 stays 3.
  double th = std::fabs(d.rotation[2]);
  if (YtFloatEqualToFloat(th, M_PI / 2) || YtFloatEqualToFloat(th, 3 * M_PI / 2))
    axes = ((axes & 1) << 1) | ((axes >> 1) & 1);
  TrPoint ptr{lastPointerEvent_->x, lastPointerEvent_->y};
  if (!isFinitePoint(ptr) || !isFinitePoint(centre)) return nullptr;
  // An axis that is not recentred keeps the pointer's own coordinate. With axis x only, a centre
  // of (100, 50) and a pointer at (90, 42), the target is (100, 42).
  TrPoint target{(axes & 1) ? centre.x : ptr.x, (axes & 2) ? centre.y : ptr.y};
  // A target within 0.1 on both axes counts as reached, which avoids a move that would not be
  // seen.
  if (std::fabs(target.x - ptr.x) <= 0.1 && std::fabs(target.y - ptr.y) <= 0.1) return nullptr;
  return std::make_shared<HvwContextRelativePoint>(HvwContextRelativePoint{target, _pointerWindowContextID()});
}

void SKVDPointerController::_performRecenteringForActiveFocusRegion() {
  // A held button blocks recentring, so the pointer is not moved during a press or drag.
  if (!lastPointerEvent_ || !previousPointerClient_ || lastPointerEvent_->buttonMask != 0) return;
  auto p = _recenteringContextRelativePointerPositionForPointerClient(previousPointerClient_);
  if (!p) return;
  auto a = isTrackpadEvent(lastPointerEvent_) ? settings_->recenteringAnimationSettings()
                                              : settings_->mouseRecenteringAnimationSettings();
  HvwPointerAnimationParameters params{a->mass(), a->stiffness(), a->damping(), a->duration()};
  SqLogCommon().log(YtLogLevel::Info, "Performing pointer recentering");
  HvwMousePointerService::sharedInstance().setContextRelativePointerPosition(
      *p, "", params, restrictionPid(previousPointerClient_->pid()));
}

void SKVDPointerController::_restartDelayedMouseRecenteringTimer() {
  // Each mouse movement starts the delay over, so the timer fires only after the mouse has rested
  // for the whole delay.
  _cancelDelayedMouseRecenteringTimer();
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  delayedMouseRecenteringTimer_ =
      MainRunLoop::main().scheduleTimer(settings_->delayBeforeRecenteringAfterMouseMovement(), [weak] {
        auto s = weak.lock();
        // The situation may have changed during the delay: a trackpad may have taken over, or the
        // pointer may be hidden. Neither should be recentred.
        if (s && !s->isTrackpadEvent(s->lastPointerEvent_) && !s->pointerIsAutohidden_)
          s->_performRecenteringForActiveFocusRegion();
      });
}

void SKVDPointerController::_cancelDelayedMouseRecenteringTimer() {
  if (delayedMouseRecenteringTimer_) delayedMouseRecenteringTimer_->invalidate();
  delayedMouseRecenteringTimer_.reset();
}

// ---- visibility ----

void SKVDPointerController::_hidePointerForReason(const std::string& reason) {
  // All timers are stopped before the test for an already hidden pointer. A hide request therefore
  // also calls off a pending unhide, even though the pointer is not visible yet.
  _cancelAutohideTimer();
  _cancelDelayedUnhideTimer();
  _cancelProvisionalPromotionTimer();
  isProvisionallyVisible_ = false;
  if (pointerIsAutohidden_) return;
  SqLogAutohide().log(YtLogLevel::Default, "Hiding pointer: %{public}s", reason.c_str());
  pointerIsAutohidden_ = true;
  auto handlers = SKVDPointerStateUpdateHandlerCollection::make();
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  // Regions are dropped only when the hiding ran to its end. If it was retargeted because the
  // pointer came back, the clients keep their regions and the pointer returns to the same place in
  // them.
  handlers->visibilityTransitionCompletion = [weak](bool, bool retargeted) {
    auto s = weak.lock();
    if (s && !retargeted) s->_invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(nullptr, nullptr);
  };
  _updatePointerWithOptions(0, handlers);
}

void SKVDPointerController::_unhidePointerForReason(const std::string& reason) {
  // A pending delayed unhide has no purpose once an unhide is asked for, so it is cancelled even
  // if the pointer is already visible.
  _cancelDelayedUnhideTimer();
  if (!pointerIsAutohidden_) return;
  SqLogAutohide().log(YtLogLevel::Default, "Unhiding pointer: %{public}s", reason.c_str());
  pointerIsAutohidden_ = false;
  _updatePointerWithOptions(0, nullptr);
}

void SKVDPointerController::_restartAutohideTimer() {
  // Cancelling before the preference is read means that turning autohide off also removes a timer
  // that was still running.
  _cancelAutohideTimer();
  if (!_GySPointerAutoHideEnabled()) return;
  bool trackpad = isTrackpadEvent(lastPointerEvent_);
  // Input device and focus together choose one of four durations. The choice is made when the
  // timer starts, so a change of focus counts only from the next restart.
  double d = trackpad ? (focusedOnItem_ ? settings_->autohideDurationForFocusedPointer()
                                        : settings_->autohideDurationForSystemPointer())
                      : (focusedOnItem_ ? settings_->autohideDurationForFocusedPointerMouse()
                                        : settings_->autohideDurationForSystemPointerMouse());
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  autohidePointerTimer_ = MainRunLoop::main().scheduleTimer(d, [weak, trackpad] {
    if (auto s = weak.lock())
      s->_hidePointerForReason(trackpad ? "autohide after delay for trackpad" : "autohide after delay for mouse");
  });
}

void SKVDPointerController::_cancelAutohideTimer() {
  if (autohidePointerTimer_) autohidePointerTimer_->invalidate();
  autohidePointerTimer_.reset();
}

void SKVDPointerController::_startDelayedUnhideTimer() {
  // A timer already running is left alone, so further events from a resting finger do not postpone
  // the unhide. With no client asking for keep-alive, the pointer stays hidden.
  if (hasDelayedUnhideTimer() || !pointerClientToWantsServiceKeepAliveMap_ ||
      pointerClientToWantsServiceKeepAliveMap_->empty())
    return;
  SqLogAutohide().log(YtLogLevel::Info, "Starting delayed unhide timer");
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  delayedPointerUnhideTimer_ =
      MainRunLoop::main().scheduleTimer(settings_->delayBeforeUnhidingOnTrackpadTouchDown(), [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->delayedPointerUnhideTimer_.reset();
        if (!s->pointerIsAutohidden_) return;
        // The provisional flag is set last, after the unhide and its rebuild. From here a lifted
        // finger hides the pointer again until the promotion timer or a definitive movement clears
        // the flag.
        s->_unhidePointerForReason("provisional unhide after delay");
        s->_startProvisionalPromotionTimer();
        s->isProvisionallyVisible_ = true;
      });
}

void SKVDPointerController::_cancelDelayedUnhideTimer() {
  if (delayedPointerUnhideTimer_) delayedPointerUnhideTimer_->invalidate();
  delayedPointerUnhideTimer_.reset();
}

void SKVDPointerController::_startProvisionalPromotionTimer() {
  SqLogAutohide().log(YtLogLevel::Info, "Starting provisional promotion timer");
  std::weak_ptr<SKVDPointerController> weak = weak_from_this();
  provisionalPromotionTimer_ = MainRunLoop::main().scheduleTimer(kProvisionalPromotionInterval, [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->provisionalPromotionTimer_.reset();
    // Hiding cancels this timer and clears the flag itself, so there is nothing to promote for a
    // hidden pointer.
    if (s->pointerIsAutohidden_) return;
    s->isProvisionallyVisible_ = false;
    SqLogAutohide().log(YtLogLevel::Info, "Promoting to visible based on touch duration");
  });
}

void SKVDPointerController::_cancelProvisionalPromotionTimer() {
  if (provisionalPromotionTimer_) provisionalPromotionTimer_->invalidate();
  provisionalPromotionTimer_.reset();
}

bool SKVDPointerController::_isDefinitiveInteraction(const HvwHIDEventRef& e, const HvwPointerAttributesRef& attrs,
                                                     const HvwHIDEventRef& previous) const {
  if (!e || e->type != kHvwEventTypePointer) return false;
  // One of three tests is used, in this order. With attributes, any accelerated relative movement
  // decides; without them, a change of buttons since the previous event; with neither, the kinds
  // of the child events.
  if (attrs)
    return !YtFloatIsZero(attrs->acceleratedRelativePositionX) || !YtFloatIsZero(attrs->acceleratedRelativePositionY);
  if (previous) return previous->buttonMask != e->buttonMask;
  for (auto& c : e->children)
    if (c && (c->type == kHvwEventTypeButton || c->type == kHvwEventTypeTranslation ||
              c->type == kHvwEventTypeRotation || c->type == kHvwEventTypeScroll || c->type == kHvwEventTypeScale))
      return true;
  return false;
}

void SKVDPointerController::_updatePointerHiddenStateForTouchUp(bool touchUp, bool fingerDown, const HvwHIDEventRef& e,
                                                                const HvwPointerAttributesRef& attrs,
                                                                const HvwHIDEventRef& previous) {
  if (isTrackpadEvent(e)) {
    bool definitive = _isDefinitiveInteraction(e, attrs, previous);
    if (touchUp) {
      // A definitive touch-up shows the pointer and starts its autohide delay. An undecided one
      // hides a pointer that was only provisionally visible, and otherwise just restarts the
      // delay.
      if (definitive) {
        isProvisionallyVisible_ = false;
        _cancelProvisionalPromotionTimer();
        _cancelDelayedUnhideTimer();
        _unhidePointerForReason("tap-to-click");
        _restartAutohideTimer();
      } else if (isProvisionallyVisible_) {
        _hidePointerForReason("touch-up while pointer provisionally visible");
      } else {
        _restartAutohideTimer();
      }
    } else if (fingerDown) {
      // The pointer must not disappear under a resting finger, so autohide stops while one is down
      // and starts again on touch-up.
      _cancelAutohideTimer();
      if (definitive) {
        if (isProvisionallyVisible_)
          SqLogAutohide().log(YtLogLevel::Info, "Trackpad interaction determined definitive");
        isProvisionallyVisible_ = false;
        _cancelProvisionalPromotionTimer();
        _cancelDelayedUnhideTimer();
        _unhidePointerForReason("definitive trackpad interaction");
      } else if (pointerIsAutohidden_) {
        // A finger that only rests on the trackpad does not show the pointer at once. It has to
        // stay for the delay, and a definitive movement before then shows the pointer directly.
        _startDelayedUnhideTimer();
      }
    }
    return;
  }
  HvwPointerAttributesRef a = attrs ? attrs : (e ? HvwHIDEventGetPointerAttributes(*e) : nullptr);
  // Sources other than trackpad and mouse change nothing here, and neither does a mouse event
  // without definitive interaction.
  if (a && a->source == kHvwPointerSourceMouse && _isDefinitiveInteraction(e, attrs, previous)) {
    _unhidePointerForReason("mouse interaction");
    _restartAutohideTimer();
  }
}

void SKVDPointerController::pointerEventStreamProviderDidReceiveNonPointerEvent(SKVDPointerEventStreamProviding&,
                                                                                const HvwHIDEventRef& e) {
  if (!e) return;
  // A hidden pointer needs no work unless an unhide is pending. In that case the hide call goes
  // ahead, because it cancels the timer.
  if (pointerIsAutohidden_ && !hasDelayedUnhideTimer()) return;
  if (e->type == kHvwEventTypeDigitizer) {
    // While a finger is on the trackpad, a touch on the screen does not hide the pointer.
    if (lastPointerEventPointerAttributes_ && lastPointerEventPointerAttributes_->fingerDownCount > 0) return;
    _hidePointerForReason("screen digitizer event");
    return;
  }
  _hidePointerForReason("non-pointer event");
}

void SKVDPointerController::serviceClientContextControllerAutohidePointerForReason(SKVDServiceClientController&,
                                                                                   uint64_t reason,
                                                                                   const SKVDPointerClientRef& c) {
  const char* hide = nullptr;
  switch (reason) {
    case SqPointerAutohideReasonUnspecified:
      SqLogCommon().log(YtLogLevel::Info, "Ignoring autohide pointer request for unknown reason");
      return;
    case SqPointerAutohideReasonTextInput:
    case SqPointerAutohideReasonAccessibility:
      // These two reasons hide the pointer wherever it is, so they need the entitlement. A plain
      // client request needs none, but is accepted only while the pointer is over that client.
      if (!c->auditToken().hasEntitlement(kSKVDEntitlementAutohidePointer)) {
        SqLogCommon().log(YtLogLevel::Info,
                          reason == SqPointerAutohideReasonTextInput
                              ? "Ignoring autohide pointer request for SqPointerAutohideReasonTextInput because "
                                "missing entitlement (%@)"
                              : "Ignoring autohide pointer request for SqPointerAutohideReasonAccessibility because "
                                "missing entitlement (%@)",
                          kSKVDEntitlementAutohidePointer);
        return;
      }
      hide = reason == SqPointerAutohideReasonTextInput ? "text input" : "accessibility";
      break;
    case SqPointerAutohideReasonClientRequest: {
      HvwHitTestContextRef ctx = lastPointerHitTestContexts_.empty() ? nullptr : lastPointerHitTestContexts_.front();
      // Only the first hit test context of the last pointer event is compared, and by pid. With no
      // context at all the request is ignored as well.
      if (!ctx || ctx->pid != c->pid()) {
        std::string d =
            ctx ? YtFormat("<HvwHIDEventHitTestClientContext pid=%d contextID=%u>", ctx->pid, ctx->contextID)
                : "(null)";
        SqLogCommon().log(
            YtLogLevel::Info,
            "Ignoring autohide pointer request because clientContext (%{public}@) pid (%d) != auditToken (%@) pid (%d)",
            d.c_str(), ctx ? ctx->pid : 0, c->auditToken().description().c_str(), c->pid());
        return;
      }
      hide = "client request";
      break;
    }
    default: return;
  }
  SqLogCommon().log(YtLogLevel::Info, "Autohiding pointer from client request for reason: %lu",
                    static_cast<unsigned long>(reason));
  _hidePointerForReason(hide);
}

void SKVDPointerController::_handleAccessibilityPointerSizePreferencesDidChange() {
  // A visible pointer needs nothing here. A hidden one is shown so that the change can be seen,
  // and the autohide timer then takes it away again if autohide is on.
  if (!pointerIsAutohidden_) return;
  _unhidePointerForReason("AX Preferences Change");
  _restartAutohideTimer();
}
