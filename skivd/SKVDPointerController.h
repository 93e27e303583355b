// The pointer controller: follows pointer events, keeps the velocity, hides,
// shows and recentres the pointer, decides which client's hover region owns
// it, and hands a new pointer state to the renderer after every change.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Inputhub/Inputhub.h"
#include "Panewerk/View.h"
#include "SKVDPointerEventStream.h"
#include "SKVDPointerRenderingRootViewController.h"
#include "SKVDPointerSettings.h"
#include "SKVDPointerState.h"
#include "SKVDServiceClientController.h"
#include "SKVDSystemPointerRootViewController.h"
#include "Virtclock/RunLoop.h"

// The extern keyword matters here: a const object at namespace scope otherwise has internal
// linkage, so each source file would look for its own copy. The string needs exactly one
// definition in one source file. Compare error domains by their text, since comparing the pointers
// only tests for the same address.
extern const char* const SKVDPointerControllerErrorDomain;
// The underlying type is fixed to long so that the negative code keeps its sign and width when
// passed on as an error number. The enum is unscoped, so the constant converts to an integer
// without a cast and its name is visible wherever this header is included.
enum : long { SKVDPointerControllerErrorRegionUpdateSuperseded = -5003 };
extern const char* const kSKVDEntitlementAutohidePointer;

// Holds what the controller remembers about one client between pointer updates. Objects are shared
// through SKVDClientStateRef and paired with their client in pointerClientToClientStateMap_, so a
// timer callback that holds a reference can still use the state after its map entry is gone. Such
// a callback must not take a live state as proof that the client is still registered.
class _SKVDPointerControllerClientState {
 public:
  BqTimerRef automaticHoverRegionExitTimer;
  bool assertingPointerHidden = false;
  SqHoverRegionRef activeHoverRegion;
  // Lets work that finishes later tell whether it still concerns the current region: keep a copy
  // of the number when starting, then compare it on completion. If a lookup starts at 4 and the
  // field reads 5 when it ends, the region has moved on.
  uint64_t hoverRegionGenerationID = 0;
  int64_t previousPointerEventActiveHoverRegionHitTestState = 0;
  // Starts as the identity, so until a looked-up transform is stored, points in the client's
  // context map to the same numbers on the display.
  LmTransform3D transformFromClientContextToDisplay = LmTransform3DIdentity;
  bool isAssertingPointerHidden() const { return assertingPointerHidden; }
  void invalidateAutomaticRegionExitTimer();
  // Static, with the state passed as a shared pointer, because this class does not derive from
  // enable_shared_from_this and so cannot produce an owning pointer from this. The callback is
  // handed the state again, so it need not capture it; capturing a strong reference in a timer
  // that the state itself stores would form a cycle.
  static void startAutomaticRegionExitTimerWithDelayInterval(
      const std::shared_ptr<_SKVDPointerControllerClientState>& s, double delay,
      std::function<void(std::shared_ptr<_SKVDPointerControllerClientState>)> fire);
};
using SKVDClientStateRef = std::shared_ptr<_SKVDPointerControllerClientState>;

// An activity transaction keeps the process from being ended while held.
struct JkTransaction {
  std::string reason;
};
// Keep the returned pointer for as long as the protection is needed. Ignoring the result destroys
// the only reference at the end of the statement.
std::shared_ptr<JkTransaction> JkTransactionCreate(const std::string& reason);

// The enable_shared_from_this base must stay public, because shared_ptr fills in the hidden weak
// pointer only through an accessible base. If it were private, weakSelf() would return an empty
// pointer and callbacks built on it would quietly do nothing.
class SKVDPointerController : public HvwMousePointerPreferencesObserver,
                              public SKVDPointerEventStreamProviderObserving,
                              public SKVDServiceClientControllerDelegate,
                              public std::enable_shared_from_this<SKVDPointerController> {
 public:
  // The only way for outside code to get an instance, since the constructor is private.
  // Construction and setup() are separate steps because weak_from_this() is still empty inside a
  // constructor; a shared_ptr has to own the object before weakSelf() can be handed to timers or
  // callbacks.
  static std::shared_ptr<SKVDPointerController> make(
      ZvScreen& screen, const std::shared_ptr<SKVDPointerEventStreamProviding>& provider,
      const std::shared_ptr<SKVDPointerRenderingRootViewController>& renderer,
      const std::shared_ptr<SKVDSystemPointerPortalRendering>& systemPortal);
  // When this runs the last shared_ptr is already gone, so weakSelf().lock() gives null. Cleanup
  // has to be done directly here and not through a callback that first locks the weak pointer.
  ~SKVDPointerController() override;

  // Preferences observer.
  void mousePointerGlobalDevicePreferencesDidChange(const HvwDevicePreferencesRef& p) override;
  // Event stream observer.
  void pointerEventStreamProviderDidReceivePointerEvent(SKVDPointerEventStreamProviding& p,
                                                        const HvwHIDEventRef& e) override;
  void pointerEventStreamProviderDidReceiveNonPointerEvent(SKVDPointerEventStreamProviding& p,
                                                           const HvwHIDEventRef& e) override;
  // Client service delegate.
  void serviceClientContextControllerDidAddPointerClient(SKVDServiceClientController& s,
                                                         const SKVDPointerClientRef& c) override;
  void serviceClientContextControllerDidRemovePointerClient(SKVDServiceClientController& s,
                                                            const SKVDPointerClientRef& c) override;
  // The outcome is reported through completion and not by a return value, so each path that
  // accepts, drops or replaces the region has to account for it. A path that forgets it leaves the
  // caller waiting.
  void serviceClientContextControllerDidUpdateHoverRegion(SKVDServiceClientController& s, const SqHoverRegionRef& r,
                                                          const SKVDPointerClientRef& c,
                                                          SKVDErrorCompletion completion) override;
  SqPortalCollectionRef serviceClientContextControllerCreatePointerPortalSourceCollectionForClient(
      SKVDServiceClientController& s, const SKVDPointerClientRef& c) override;
  void serviceClientContextControllerInvalidatePointerPortalSourceCollection(SKVDServiceClientController& s,
                                                                             const SqPortalCollectionRef& col,
                                                                             const SKVDPointerClientRef& c) override;
  SqMatchMoveSourceRef serviceClientContextControllerCreateContentMatchMoveSourceForClient(
      SKVDServiceClientController& s, const SKVDPointerClientRef& c) override;
  void serviceClientContextControllerInvalidateContentMatchMoveSource(SKVDServiceClientController& s,
                                                                      const SqMatchMoveSourceRef& src,
                                                                      const SKVDPointerClientRef& c) override;
  void serviceClientContextControllerSetWantsServiceKeepAlive(SKVDServiceClientController& s, bool wants,
                                                              const SKVDPointerClientRef& c) override;
  void serviceClientContextControllerAutohidePointerForReason(SKVDServiceClientController& s, uint64_t reason,
                                                              const SKVDPointerClientRef& c) override;
  // Takes a set of reasons, unlike the autohide call above, which takes one number. Repeated
  // strings collapse into one entry, so the set cannot be used to count how often a reason was
  // given.
  void serviceClientContextControllerSetPointerPersistentlyHiddenForReasons(SKVDServiceClientController& s,
                                                                            const std::set<std::string>& reasons,
                                                                            const SKVDPointerClientRef& c) override;
  void serviceClientContextControllerDidSetSystemCursorInteractionContextID(SKVDServiceClientController& s,
                                                                            uint32_t contextID, int32_t pid) override;

  const std::shared_ptr<SKVDPointerSettings>& settings() const { return settings_; }
  // Swaps the pointer and nothing else: running timers and the current pointer state are not
  // touched. The object is shared with the caller, so later edits to it are seen here too.
  void setSettings(const std::shared_ptr<SKVDPointerSettings>& s) { settings_ = s; }
  // Drives the private steps declared further down. The steps that take a SKVDMutablePointerState
  // edit one state in turn, and _commitPointerState receives it as a finished SKVDPointerStateRef,
  // so changes to the shape, luminance or pressed look belong before the commit.
  void _updatePointerWithOptions(uint64_t options, SKVDHandlerCollectionRef handlers);
  uint32_t _pointerWindowContextID() const;

  // Motion (velocity, deceleration, recentring).
  bool _updatePointerVelocityWithPointerParentEvent(const HvwHIDEventRef& e, const HvwHIDEventRef& previous);
  // Clears the velocity alone. The touch history, the high-threshold flag and the client and
  // region remembered for high velocity keep their values, so a caller that wants a full restart
  // of motion must clear those separately.
  void _resetPointerVelocity() { pointerVelocity_ = {0, 0}; }
  bool _performDecelerationAnimationWithPointerParentEvent(const HvwHIDEventRef& e, const HvwHIDEventRef& previous);
  double _decelerationRate() const;
  // A velocity is the difference between two points, so the scale and rotation of a client's space
  // apply to it but a translation must not. If the client's space is merely shifted by (100, 0), a
  // velocity of (5, 0) has to remain (5, 0), not become (105, 0).
  TrPoint _transformVelocityIntoCoordinateSpaceForPointerClient(TrPoint v, const SKVDPointerClientRef& c) const;
  HvwContextRelativePointRef _recenteringContextRelativePointerPositionForPointerClient(
      const SKVDPointerClientRef& c) const;
  void _performRecenteringForActiveFocusRegion();
  void _restartDelayedMouseRecenteringTimer();
  void _cancelDelayedMouseRecenteringTimer();

  // Visibility.
  void _hidePointerForReason(const std::string& reason);
  void _unhidePointerForReason(const std::string& reason);
  void _restartAutohideTimer();
  void _cancelAutohideTimer();
  void _startDelayedUnhideTimer();
  void _cancelDelayedUnhideTimer();
  void _startProvisionalPromotionTimer();
  void _cancelProvisionalPromotionTimer();
  bool _isDefinitiveInteraction(const HvwHIDEventRef& e, const HvwPointerAttributesRef& attrs,
                                const HvwHIDEventRef& previous) const;
  // The first two arguments are adjacent bools, so swapping them compiles without complaint. Check
  // their order at each call.
  void _updatePointerHiddenStateForTouchUp(bool touchUp, bool fingerDown, const HvwHIDEventRef& e,
                                           const HvwPointerAttributesRef& attrs, const HvwHIDEventRef& previous);
  void _handleAccessibilityPointerSizePreferencesDidChange();

  // Observation (tests, runner, benchmark).
  const SKVDPointerClientRef& systemPointerClient() const { return systemPointerClient_; }
  SKVDClientStateRef stateForClient(const SKVDPointerClient* c) const;
  // This and the other accessors that return a const reference expose the member itself, not a
  // snapshot. Copy the reference-counted pointer before calling anything that may update the
  // controller, or the value seen will change underneath the caller.
  const SKVDPointerStateRef& previousPointerState() const { return previousPointerState_; }
  const SKVDPointerClientRef& previousPointerClient() const { return previousPointerClient_; }
  TrPoint pointerVelocity() const { return pointerVelocity_; }
  const SKVDTouchHistory& touchHistory() const { return touchHistory_; }
  bool pointerIsAutohidden() const { return pointerIsAutohidden_; }
  bool isProvisionallyVisible() const { return isProvisionallyVisible_; }
  bool pointerHiddenByEntitledClient() const { return pointerHiddenByEntitledClient_; }
  bool hasPointerVelocityCrossedHighThreshold() const { return hasPointerVelocityCrossedHighThreshold_; }
  bool holdsTransaction() const { return transaction_ != nullptr; }
  // A timer counts as present only if the field is set and the timer is still valid. One that has
  // been invalidated but not cleared from its field therefore reports false, as does a null field.
  // The other timer queries below use the same test.
  bool hasAutohideTimer() const { return autohidePointerTimer_ && autohidePointerTimer_->isValid(); }
  bool hasDelayedUnhideTimer() const { return delayedPointerUnhideTimer_ && delayedPointerUnhideTimer_->isValid(); }
  bool hasDelayedMouseRecenteringTimer() const {
    return delayedMouseRecenteringTimer_ && delayedMouseRecenteringTimer_->isValid();
  }
  bool isPerformingPeriodicClientTransformRefresh() const { return isPerformingPeriodicClientTransformRefresh_; }
  bool hasPeriodicRefreshTimer() const {
    return periodicClientTransformRefreshTimer_ && periodicClientTransformRefreshTimer_->isValid();
  }
  const std::shared_ptr<SKVDServiceClientController>& serviceClientContextController() const {
    return serviceClientContextController_;
  }
  const std::optional<HvwHIDEventHitTestClientContext>& systemCursorInteractionContext() const {
    return systemCursorInteractionContext_;
  }
  size_t clientStateCount() const { return pointerClientToClientStateMap_.size(); }
  size_t stateBuilds = 0;         // states handed to the renderer
  size_t rejectedTransforms = 0;  // all-zero transforms refused
  // Runs the transform lookups on this queue (the daemon's serial transform queue).
  SerialQueue& transformUpdateQueue();

 private:
  SKVDPointerController() = default;
  void setup(ZvScreen& screen, const std::shared_ptr<SKVDPointerEventStreamProviding>& provider,
             const std::shared_ptr<SKVDPointerRenderingRootViewController>& renderer,
             const std::shared_ptr<SKVDSystemPointerPortalRendering>& systemPortal);
  // Takes a client reference where stateForClient() takes a raw pointer, because adding an entry
  // stores that reference in the map. Use stateForClient() for plain queries, so that asking about
  // a client does not register it.
  SKVDClientStateRef stateCreatingIfNeeded(const SKVDPointerClientRef& c);
  // The steps of _updatePointerWithOptions.
  SKVDPointerClientRef _pointerOwnerForUpdate();
  // Both the method and the owner state are const, so the result can only be returned. Storing it
  // as the previous hit-test state for the next event is a separate step, and that must come after
  // any comparison with the old value.
  int64_t _activeHoverRegionHitTestState(const SKVDPointerClientRef& owner,
                                         const _SKVDPointerControllerClientState& ownerState, TrPoint pos) const;
  void _updateRegionExitTimer(const SKVDClientStateRef& ownerState, int64_t hit);
  // The handler collection is a non-const reference, so this step can add to it or replace it. It
  // therefore has to run before _commitPointerState, which takes the same collection as const.
  bool _applyContentSources(SKVDMutablePointerState& st, const SKVDPointerClientRef& owner,
                            const SqHoverRegionRef& region, SKVDHandlerCollectionRef& handlers);
  bool _applyMaterialLuminance(SKVDMutablePointerState& st, const SqHoverRegionRef& region, bool underlaying);
  void _applyRegionShape(SKVDMutablePointerState& st, const SqHoverRegionRef& region, bool hidden);
  void _applyPressedState(SKVDMutablePointerState& st);
  // The bool and int64_t arguments convert to each other implicitly, so a call with sampling,
  // interaction and hidden in the wrong order still compiles.
  void _commitPointerState(const SKVDPointerStateRef& st, const SKVDPointerClientRef& owner, uint64_t options,
                           const SKVDHandlerCollectionRef& handlers, bool sampling, int64_t interaction, bool hidden);
  void _updateButtonDownRepositionAssertion(const SKVDPointerClientRef& owner, bool underlaying);
  // Delivers the transform through a callback, since the lookups run on the transform queue. The
  // region or its client may have changed by then, so the callback should capture weakSelf() and
  // check that the region is still current before storing anything.
  void _getTransformForHoverRegion(const SqHoverRegionRef& region, std::function<void(LmTransform3D)> completion);
  void _updatePointerHiddenByEntitledClients();
  void _invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(const SKVDPointerClient* client,
                                                                         const SqPointerHoverRegion* region);
  void _updateServiceKeepAlive();
  void _setShouldPeriodicallyRefreshClientTransform(bool b);
  void _beginPeriodicClientTransformRefreshTimer();
  void _handlePeriodicRefreshTimerAction();
  // The lists are taken by value, so a lookup that finishes later keeps its own contexts even if
  // lastPointerHitTestContexts_ is replaced meanwhile. They must stay in step, because the
  // overload below handles one context with one location. The generation travels along so that it
  // can be compared with decelerationLookupGenerationID_ when an answer arrives.
  void _adjustDecelerationTargetForProjectedPosition(TrPoint projected, TrPoint liftOff, TrPoint v,
                                                     std::vector<HvwHitTestContextRef> contexts,
                                                     std::vector<TrPoint> locations, uint64_t generation);
  void _adjustDecelerationTargetForProjectedPosition(TrPoint projected, TrPoint liftOff, TrPoint v,
                                                     const HvwHitTestContextRef& context, TrPoint location,
                                                     uint64_t generation, std::function<void(bool)> completion);
  bool isTrackpadEvent(const HvwHIDEventRef& e) const;
  int32_t restrictionPid(int32_t pid) const;
  void updateSystemRegion(uint64_t level);
  std::weak_ptr<SKVDPointerController> weakSelf() { return weak_from_this(); }

  // Declared first and so destroyed last: members are torn down in reverse order, and a
  // transaction still held at that point outlasts the timers, the client controller and the queue.
  // Moving this line would change that.
  std::shared_ptr<JkTransaction> transaction_;
  // A vector of pairs, not a keyed container, so lookups scan it and nothing in the type prevents
  // two entries for one client. Search before adding.
  std::vector<std::pair<SKVDPointerClientRef, SKVDClientStateRef>> pointerClientToClientStateMap_;
  // Despite its name this stores clients alone, with no flag beside them, so being listed is what
  // carries the wish. An unset optional and an empty vector are different values; test for both
  // before reading an element.
  std::optional<std::vector<SKVDPointerClientRef>> pointerClientToWantsServiceKeepAliveMap_;
  HvwHIDEventRef lastPointerEvent_;
  HvwPointerAttributesRef lastPointerEventPointerAttributes_;
  std::vector<HvwHitTestContextRef> lastPointerHitTestContexts_;
  // Weak, so the controller does not keep the provider alive. Lock it for each use and handle
  // null.
  std::weak_ptr<SKVDPointerEventStreamProviding> pointerEventStreamProvider_;
  std::shared_ptr<SKVDPointerRenderingRootViewController> pointerRenderingController_;
  // A plain pointer that owns nothing: the screen has to outlive the controller.
  ZvScreen* screen_ = nullptr;
  std::shared_ptr<SKVDSystemPointerPortalRendering> systemPointerPortalRenderer_;
  SKVDPointerClientRef systemPointerClient_;
  std::unique_ptr<SerialQueue> transformUpdateQueue_;
  std::shared_ptr<SKVDServiceClientController> serviceClientContextController_;
  SKVDPointerStateRef previousPointerState_;
  SKVDPointerClientRef previousPointerClient_;
  std::optional<HvwHIDEventHitTestClientContext> systemCursorInteractionContext_;
  uint64_t decelerationLookupGenerationID_ = 0;
  bool hasPointerVelocityCrossedHighThreshold_ = false;
  // This client and the region below belong with hasPointerVelocityCrossedHighThreshold_. Change
  // the three together, or a region may be left paired with the wrong client.
  SKVDPointerClientRef highVelocityAllowedPointerClient_;
  SqHoverRegionRef highVelocityAllowedHoverRegion_;
  TrPoint pointerVelocity_;
  SKVDTouchHistory touchHistory_{32};
  HvwAssertionRef buttonDownRepositionAssertion_;
  SKVDRecenteringContextRef buttonDownRepositionAssertionContext_;
  HvwDevicePreferencesRef globalDevicePreferences_;
  HvwAssertionRef globalDevicePreferencesObservationAssertion_;
  // The first name reads like a flag but is a timer reference, whereas
  // pointerPressedStateIsLockedOut_ below is a real bool. A bare null test on the timer does not
  // show that it is still running; ask isValid() as well.
  BqTimerRef pointerUnpressedStateIsLockedOut_, autohidePointerTimer_, delayedPointerUnhideTimer_,
      provisionalPromotionTimer_, delayedMouseRecenteringTimer_, periodicClientTransformRefreshTimer_;
  bool isFingerDown_ = false;
  bool isButtonPressDownTransition_ = false;
  bool pointerIsAutohidden_ = false;
  bool isProvisionallyVisible_ = false;
  bool pointerHiddenByEntitledClient_ = false;
  bool focusedOnItem_ = false;
  bool hasSetupPointerState_ = false;
  bool deferMaterialChanges_ = false;
  bool isPerformingPeriodicClientTransformRefresh_ = false;
  bool shouldPeriodicallyRefreshClientTransform_ = false;
  bool pointerPressedStateIsLockedOut_ = false;
  std::shared_ptr<SKVDPointerSettings> settings_;
  SqHoverRegionRef systemRegionTemplate_;
};
