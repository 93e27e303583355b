// The pointer state handed from the controller to the renderer, and the
// completions of one update's transitions.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Drawwerk/Geometry.h"
#include "Layerwerk/Transform3D.h"
#include "SkivServices/Types.h"

// Defines the values that describe the pointer at one moment, as an immutable class with a mutable
// subclass, plus the set of completions that goes with an update. A state is filled through the
// setters of the mutable class and then frozen with copy(), after which it can be shared without
// further copying. Fields held by pointer are duplicated both when set and when copied, so a state
// does not change when the caller edits the original object. Slip values are optional so that
// unset and zero stay distinct.
class SKVDMutablePointerState;

// Offers getters only; the fields are protected so that the mutable subclass can write them.
// Inherits enable_shared_from_this so that copy() can return this very object.
class SKVDPointerState : public std::enable_shared_from_this<SKVDPointerState> {
 public:
  static std::shared_ptr<SKVDPointerState> make();
  virtual ~SKVDPointerState() = default;

  // An immutable state copies as itself; a mutable one as a new immutable state.
  virtual std::shared_ptr<const SKVDPointerState> copy() const;
  // Creates a new object on each call, unlike copy(), so it is the way to derive a changed state
  // from an immutable one.
  std::shared_ptr<SKVDMutablePointerState> mutableCopy() const;

  const TrRect& contentBounds() const { return contentBounds_; }
  const LmTransform3D& clientCoordinateSpaceTransformToDisplay() const {
    return clientCoordinateSpaceTransformToDisplay_;
  }
  double contentHoverInverseScale() const { return contentHoverInverseScale_; }
  // The reference is to the pointer inside the state. Keep a copy of the pointer if it must
  // outlive the state or a later setter call.
  const SqMatchMoveSourceRef& contentMatchMoveSource() const { return contentMatchMoveSource_; }
  // Empty when no slip was given. Test it before use, because a present value of (0, 0) is a
  // different case.
  const std::optional<TrPoint>& contentSlipValue() const { return contentSlipValue_; }
  TrPoint modelPointerReferencePosition() const { return modelPointerReferencePosition_; }
  int64_t overlayEffectStyle() const { return overlayEffectStyle_; }
  uint64_t pointerMaterialLuminance() const { return pointerMaterialLuminance_; }
  const SqPortalCollectionRef& pointerPortalSourceCollection() const { return pointerPortalSourceCollection_; }
  const SqPointerShapeRef& pointerShape() const { return pointerShape_; }
  const std::optional<TrPoint>& pointerSlipValue() const { return pointerSlipValue_; }
  const std::string& debugRequestingClientString() const { return debugRequestingClientString_; }
  double pointerVisualIntensity() const { return pointerVisualIntensity_; }
  bool isPointerAutoHidden() const { return pointerAutoHidden_; }
  bool isPointerUnderlayingContent() const { return pointerUnderlayingContent_; }
  bool isPressed() const { return pressed_; }

  virtual std::string description() const;

 protected:
  SKVDPointerState() = default;
  // Only declared here; the body is in the source file, so other files cannot instantiate it for a
  // further class.
  template <class T>
  std::shared_ptr<T> _pointerStateCopyWithClass() const;
  std::string describeAs(const char* className) const;

  TrRect contentBounds_;
  // Identity, so until a transform is set, client coordinates and display coordinates are the
  // same.
  LmTransform3D clientCoordinateSpaceTransformToDisplay_ = LmTransform3DIdentity;
  // Starts at 1, the neutral scale; zero would collapse whatever is multiplied by it.
  double contentHoverInverseScale_ = 1.0;
  SqMatchMoveSourceRef contentMatchMoveSource_;
  std::optional<TrPoint> contentSlipValue_;
  TrPoint modelPointerReferencePosition_;
  int64_t overlayEffectStyle_ = 0;
  uint64_t pointerMaterialLuminance_ = 0;
  SqPortalCollectionRef pointerPortalSourceCollection_;
  SqPointerShapeRef pointerShape_;
  std::optional<TrPoint> pointerSlipValue_;
  std::string debugRequestingClientString_;
  // Starts at 0, so a new state has no visual intensity until one is set.
  double pointerVisualIntensity_ = 0;
  bool pointerAutoHidden_ = false;
  bool pointerUnderlayingContent_ = false;
  bool pressed_ = false;
};
using SKVDPointerStateRef = std::shared_ptr<const SKVDPointerState>;

// Can be passed wherever a SKVDPointerStateRef is expected, since it derives from the immutable
// class. Code that keeps a state should keep the result of copy(), or later setter calls will
// alter what it holds.
class SKVDMutablePointerState : public SKVDPointerState {
 public:
  static std::shared_ptr<SKVDMutablePointerState> make();
  std::shared_ptr<const SKVDPointerState> copy() const override;
  // Gives the same kind of result as mutableCopy(): a new mutable state with its own copies of the
  // pointed-to objects.
  std::shared_ptr<SKVDMutablePointerState> mutableCopyOfSameClass() const;
  std::string description() const override;

  void setContentBounds(const TrRect& r) { contentBounds_ = r; }
  void setClientCoordinateSpaceTransformToDisplay(const LmTransform3D& t) {
    clientCoordinateSpaceTransformToDisplay_ = t;
  }
  void setContentHoverInverseScale(double v) { contentHoverInverseScale_ = v; }
  // Stores a private copy, so the caller may go on changing its own source without affecting the
  // state. Passing null clears the field.
  void setContentMatchMoveSource(const SqMatchMoveSourceRef& s) {
    contentMatchMoveSource_ = s ? std::make_shared<SqMatchMoveSource>(*s) : nullptr;
  }
  void setContentSlipValue(const std::optional<TrPoint>& v) { contentSlipValue_ = v; }
  void setModelPointerReferencePosition(TrPoint p) { modelPointerReferencePosition_ = p; }
  void setOverlayEffectStyle(int64_t v) { overlayEffectStyle_ = v; }
  void setPointerMaterialLuminance(uint64_t v) { pointerMaterialLuminance_ = v; }
  // Copies like the match-move setter, so comparing the stored pointer with the caller's will not
  // match even when the contents do.
  void setPointerPortalSourceCollection(const SqPortalCollectionRef& c) {
    pointerPortalSourceCollection_ = c ? std::make_shared<SqPointerPortalSourceCollection>(*c) : nullptr;
  }
  // Takes its own copy of the shape; null means no shape.
  void setPointerShape(const SqPointerShapeRef& s) {
    pointerShape_ = s ? std::make_shared<SqPointerShape>(*s) : nullptr;
  }
  void setPointerSlipValue(const std::optional<TrPoint>& v) { pointerSlipValue_ = v; }
  void setDebugRequestingClientString(const std::string& s) { debugRequestingClientString_ = s; }
  void setPointerVisualIntensity(double v) { pointerVisualIntensity_ = v; }
  void setPointerAutoHidden(bool b) { pointerAutoHidden_ = b; }
  void setPointerUnderlayingContent(bool b) { pointerUnderlayingContent_ = b; }
  void setPressed(bool b) { pressed_ = b; }

 protected:
  SKVDMutablePointerState() = default;
  // Lets the copy template, a member of the base class, call this class's protected constructor.
  friend class SKVDPointerState;
};

using SKVDTransitionCompletion = std::function<void(bool finished, bool retargeted)>;

// One slot for each kind of transition in an update. A slot left empty is skipped, so callers fill
// in only the ones they need.
class SKVDPointerStateUpdateHandlerCollection {
 public:
  static std::shared_ptr<SKVDPointerStateUpdateHandlerCollection> make() {
    return std::make_shared<SKVDPointerStateUpdateHandlerCollection>();
  }
  // The order in which these fields are declared is not the order in which they are called;
  // performAllHandlersWithFinished sets that.
  SKVDTransitionCompletion portalSourceTransitionCompletion;
  SKVDTransitionCompletion contentMatchMoveSourceTransitionCompletion;
  SKVDTransitionCompletion overlayEffectTransitionCompletion;
  SKVDTransitionCompletion shapeTransitionCompletion;
  SKVDTransitionCompletion visibilityTransitionCompletion;
  // Shape, visibility, portal source, overlay effect, content match-move.
  void performAllHandlersWithFinished(bool finished, bool retargeted) const;
};
using SKVDHandlerCollectionRef = std::shared_ptr<SKVDPointerStateUpdateHandlerCollection>;
