// Root view controller of the rendering window: the pointer's view tree, the
// per-client portal and match-move sources, and the update that turns a
// pointer state into views and animations.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Panewerk/View.h"
#include "SKVDPointerSettings.h"
#include "SKVDPointerShapeView.h"
#include "SKVDPointerState.h"
#include "SKVDServiceClientController.h"

// Pairs a plain-layer container view with the portal view it owns. The constructor is protected,
// so outside code obtains instances through make, already held by a shared_ptr.
class _SKVDPointerPortalSourceView : public ZvView {
 public:
  static std::shared_ptr<_SKVDPointerPortalSourceView> make(const TrRect& frame);
  // Hands out a reference to the member itself, so a caller that needs the portal view beyond this
  // object's lifetime must copy the shared_ptr.
  const std::shared_ptr<_ZvPortalView>& contentPortalView() const { return contentPortalView_; }
  void layoutSubviews() override;

 protected:
  _SKVDPointerPortalSourceView() : ZvView(ZvLayerClass::Plain) {}

 private:
  std::shared_ptr<_ZvPortalView> contentPortalView_;
};

// Keeps one client's portal collections and match-move sources in two independent lists. A list
// that was never created and one that has been emptied read the same through the accessors and
// isEmpty, so callers need not tell them apart.
class _SKVDPointerRenderingClientSourceContainer {
 public:
  void addPointerPortalSourceCollection(const SqPortalCollectionRef& c);
  void removePointerPortalSourceCollection(const SqPortalCollectionRef& c);
  void addContentMatchMoveSource(const SqMatchMoveSourceRef& s);
  void removeContentMatchMoveSource(const SqMatchMoveSourceRef& s);
  // Returns a copy, or an empty vector when the list is unset. A caller can therefore walk the
  // result while removing the same sources from this container.
  std::vector<SqMatchMoveSourceRef> contentMatchMoveSources() const {
    return sources_.value_or(std::vector<SqMatchMoveSourceRef>{});
  }
  std::vector<SqPortalCollectionRef> pointerPortalSourceCollections() const {
    return collections_.value_or(std::vector<SqPortalCollectionRef>{});
  }
  bool hasCollection(const SqPortalCollectionRef& c) const;
  bool hasSource(const SqMatchMoveSourceRef& s) const;
  // Both lists must be unset or empty. With sources_ unset and one entry in collections_, the
  // second half is false, so the container still counts as in use.
  bool isEmpty() const { return (!sources_ || sources_->empty()) && (!collections_ || collections_->empty()); }

 private:
  std::optional<std::vector<SqMatchMoveSourceRef>> sources_;
  std::optional<std::vector<SqPortalCollectionRef>> collections_;
};

// Bit flags for the options argument, combined with a bitwise or: an animated, high-frequency
// update passes 1 | 2 = 3. A further option needs the next free bit, 4.
enum : uint64_t { SKVDPointerUpdateOptionAnimated = 1, SKVDPointerUpdateOptionHighFrequency = 2 };

class SKVDPointerRenderingRootViewController : public ZvViewController, public SKVDPointerShapeViewDelegate {
 public:
  // The constructor is protected, so creation goes through here and the controller starts out
  // owned by a shared_ptr.
  static std::shared_ptr<SKVDPointerRenderingRootViewController> make();
  void viewDidLoad() override;
  bool _canShowWhileLocked() const override { return true; }
  void pointerShapeViewExpectedSizeParametersDidChange(SKVDPointerShapeView& view) override;

  SqPortalCollectionRef createPointerPortalSourceCollectionForClient(const SKVDPointerClientRef& client);
  void invalidatePointerPortalSourceCollection(const SqPortalCollectionRef& c, const SKVDPointerClientRef& client);
  bool isValidPointerPortalSourceCollection(const SqPortalCollectionRef& c, const SKVDPointerClientRef& client) const;
  SqMatchMoveSourceRef createContentMatchMoveSourceForClient(const SKVDPointerClientRef& client);
  void invalidateContentMatchMoveSource(const SqMatchMoveSourceRef& s, const SKVDPointerClientRef& client);
  void invalidateEffectSourcesForPointerClient(const SKVDPointerClientRef& client);
  LmTransform3D transformToLocalWindowForCoordinateSpaceTransformToDisplay(const LmTransform3D& t) const;
  void setPointerState(const SKVDPointerStateRef& state, uint64_t options, const SKVDHandlerCollectionRef& handlers);
  // This is a reference to the stored member, so its value changes when pointerState_ is
  // reassigned. Copy it to hold on to one particular state.
  const SKVDPointerStateRef& pointerState() const { return pointerState_; }

  // Pieces of the update.
  static TrPoint _positionForTargetWithCenter(TrPoint c, TrPoint m, TrPoint k);
  TrRect _samplingBoundsForPointerShape(const SqPointerShapeRef& s) const;
  DwCompletion _positionAnimationCountIncrementingCompletionWrapper(DwCompletion c);
  void _updateRampingPropertiesForPointerSlip(TrPoint slip, bool animated);
  // Damping and response come back separately for x and y through the four pointers, which lets
  // the two axes run with different springs. P is passed by value, so the caller's spring stays
  // untouched.
  void _relativePositionAnimationParametersUsingSystemPointerPositionSettings(LmSpring P, bool forTextContent,
                                                                              double* outXDamping, double* outXResponse,
                                                                              double* outYDamping,
                                                                              double* outYResponse) const;
  void _transitionFromPointerPortalSourceView(const std::shared_ptr<_SKVDPointerPortalSourceView>& from,
                                              const std::shared_ptr<_SKVDPointerPortalSourceView>& to, bool animated,
                                              DwCompletion completion);
  SqPointerShapeRef mapShape(const SqPointerShapeRef& shape, const LmTransform3D& L, bool underlaying) const;

  // State read by tests and by the system pointer window.
  ZvViewRef pointerRootView, pointerBackgroundSamplingSourceView, specularEffectRootView;
  std::shared_ptr<SKVDPointerShapeView> pointerShapeView, specularEffectMaskPointerShapeView;
  std::shared_ptr<ZvImageView> specularImageView;
  ZvFloatPropertyRef rampingXProperty, rampingYProperty, pointerShapePositionXProperty, pointerShapePositionYProperty;
  int64_t visibilityState() const { return visibilityState_; }
  uint64_t positionAnimationCount() const { return positionAnimationCount_; }
  int64_t overlayEffectStyle() const { return overlayEffectStyle_; }
  const LmTransform3D& previousContentTransform() const { return previousContentTransform_; }
  std::shared_ptr<_SKVDPointerPortalSourceView> portalViewForSource(const SqPortalSource& s) const;
  ZvViewRef matchMoveViewForSource(const SqMatchMoveSource& s) const;
  // Tells an absent map from one that exists but has no entries; both cases would look alike if
  // only the entry count were exposed.
  bool hasClientMap() const { return pointerClientToSourceContainerMap_.has_value(); }
  bool hasPortalDictionary() const { return portalSourceToView_.has_value(); }
  size_t updatesStopped = 0;  // updates that ended at the position check

 protected:
  SKVDPointerRenderingRootViewController() = default;

 private:
  void _updatePointerWithOptions(uint64_t options, const SKVDHandlerCollectionRef& handlers);
  // What the steps of one update work out and hand on.
  struct PointerUpdate {
    // The steps below take this struct by non-const reference, so a value set by one is visible to
    // those run after it. The order of the calls therefore matters: a field read too early still
    // has its default.
    SKVDPointerStateRef st;
    SKVDHandlerCollectionRef handlers;
    bool animated = false, highFrequency = false;
    LmTransform3D L, R;    // to the local window; its rotation alone
    // Under a quarter turn, width and height trade places: a 40 by 20 extent covers 20 by 40 in
    // the local window.
    bool swapped = false;  // the rotation swaps the axes
    std::shared_ptr<_SKVDPointerPortalSourceView> newPortal, oldPortal;
    ZvViewRef newMove, oldMove;
    // Unlike the other points, slip starts at (1, 1) rather than at the origin.
    TrPoint model{0, 0}, slip{1, 1}, centre{0, 0}, effective{0, 0}, rounded{0, 0}, offset{0, 0};
    SqPointerShapeRef shape;
    int64_t visibility = 0, oldVisibility = 0;
  };
  void _resolveLocalTransform(PointerUpdate& u);
  void _exchangePortalAndMatchMoveViews(PointerUpdate& u);
  // The one step here that returns a result. An update can end at the position check, which
  // updatesStopped counts, so work placed after it is not reached by every update.
  bool _resolvePointerPosition(PointerUpdate& u);
  void _resolveShapeAndContentOffset(PointerUpdate& u);
  void _runPositionGroup(PointerUpdate& u);
  void _runPortalSourceGroup(PointerUpdate& u);
  void _runShapeGroup(PointerUpdate& u);
  void _runVisibilityGroup(PointerUpdate& u);
  void _runContentMatchMoveGroup(PointerUpdate& u);
  void _runSpecularGroup(PointerUpdate& u);
  // The pointer to member selects which completion of the handler collection is wanted, so one
  // helper can serve several groups. Being static, it sees only what u carries and no controller
  // state.
  static DwCompletion _groupHandler(const PointerUpdate& u,
                                    SKVDTransitionCompletion SKVDPointerStateUpdateHandlerCollection::*member);
  std::shared_ptr<_SKVDPointerPortalSourceView> _createPortalSourceViewWithFrame(const TrRect& frame);
  ZvViewRef _createMatchMoveSourceView();
  // The result is a raw, non-owning pointer, and it is mutable although the method is const. A
  // pointer into the map survives the insertion of other clients but dangles once its own entry is
  // erased, so don't keep it across a removal.
  _SKVDPointerRenderingClientSourceContainer* containerFor(const SKVDPointerClient* c) const;
  void dropContainerIfEmpty(const SKVDPointerClient* c);

  int64_t overlayEffectStyle_ = 0;
  // Keyed by the client's address, so lookup goes by object identity and not by content. The
  // client reference stored beside the container is released together with the entry.
  std::optional<
      std::map<const SKVDPointerClient*, std::pair<SKVDPointerClientRef, _SKVDPointerRenderingClientSourceContainer>>>
      pointerClientToSourceContainerMap_;
  SKVDPointerStateRef pointerState_;
  // This map and the next are keyed by the source value and not by its reference, so two separate
  // references to equivalent sources lead to the same view.
  std::optional<std::map<SqMatchMoveSource, ZvViewRef>> matchMoveSourceToView_;
  std::optional<std::map<SqPortalSource, std::shared_ptr<_SKVDPointerPortalSourceView>>> portalSourceToView_;
  SqMatchMoveSourceRef previousContentMatchMoveSource_;
  SqPortalCollectionRef previousPointerPortalSourceCollection_;
  LmTransform3D previousContentTransform_ = LmTransform3DIdentity;
  std::shared_ptr<SKVDPointerSettings> settings_;
  // Starts at 1, whereas the visibility fields of PointerUpdate default to 0, so a fresh update
  // struct does not mirror this state until it is filled in.
  int64_t visibilityState_ = 1;
  // Unsigned, so each decrement needs an earlier increment: taking one from 0 wraps to
  // 18446744073709551615 and the count would no longer look idle.
  uint64_t positionAnimationCount_ = 0;
  // Shares ownership of the transformers, keeping them alive as long as they stay in this list.
  std::vector<std::shared_ptr<ZvViewFloatAnimatableProperty::Transformer>> transformers_;
};

// The daemon's image resources.
std::shared_ptr<Pixshare> SKVD_mainBundleImageNamed(const std::string& name);
