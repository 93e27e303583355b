/*
 * Builds, copies and prints pointer states, and runs the completions of one update. One template
 * does the field-by-field copying, and the class it is given decides whether the result can be
 * changed. The immutable class skips that work in copy() and hands out itself, while the mutable
 * class produces a separate snapshot. A new field has to be added to both the copy template and
 * describeAs, since neither finds fields by itself.
 */
#include "SKVDPointerState.h"

#include <cstdio>

#include "Shellkern/Base.h"

// Uses new because the constructor is protected and std::make_shared could not reach it. The
// shared_ptr also sets up shared_from_this, which copy() depends on.
std::shared_ptr<SKVDPointerState> SKVDPointerState::make() {
  return std::shared_ptr<SKVDPointerState>(new SKVDPointerState);
}
std::shared_ptr<SKVDMutablePointerState> SKVDMutablePointerState::make() {
  return std::shared_ptr<SKVDMutablePointerState>(new SKVDMutablePointerState);
}

// Copies each field of this state into a new T. The template body lives in this source file, so it
// can be instantiated only from here; the copy methods below do so for both classes.
template <class T>
std::shared_ptr<T> SKVDPointerState::_pointerStateCopyWithClass() const {
  auto c = std::shared_ptr<T>(new T);
  c->contentBounds_ = contentBounds_;
  c->clientCoordinateSpaceTransformToDisplay_ = clientCoordinateSpaceTransformToDisplay_;
  c->contentHoverInverseScale_ = contentHoverInverseScale_;
  // Objects held by pointer are duplicated, not shared, so editing the source held by one state
  // leaves the other unchanged. Null stays null, and the test is needed because the pointer is
  // dereferenced to copy it.
  c->contentMatchMoveSource_ =
      contentMatchMoveSource_ ? std::make_shared<SqMatchMoveSource>(*contentMatchMoveSource_) : nullptr;
  c->contentSlipValue_ = contentSlipValue_;
  c->modelPointerReferencePosition_ = modelPointerReferencePosition_;
  c->overlayEffectStyle_ = overlayEffectStyle_;
  c->pointerMaterialLuminance_ = pointerMaterialLuminance_;
  c->pointerPortalSourceCollection_ =
      pointerPortalSourceCollection_
          ? std::make_shared<SqPointerPortalSourceCollection>(*pointerPortalSourceCollection_)
          : nullptr;
  c->pointerShape_ = pointerShape_ ? std::make_shared<SqPointerShape>(*pointerShape_) : nullptr;
  c->pointerSlipValue_ = pointerSlipValue_;
  c->debugRequestingClientString_ = debugRequestingClientString_;
  c->pointerVisualIntensity_ = pointerVisualIntensity_;
  c->pointerAutoHidden_ = pointerAutoHidden_;
  c->pointerUnderlayingContent_ = pointerUnderlayingContent_;
  c->pressed_ = pressed_;
  return c;
}

// Returns the same object with one more owner. It throws std::bad_weak_ptr if the state is not
// owned by a shared_ptr, which is why states are made through make().
std::shared_ptr<const SKVDPointerState> SKVDPointerState::copy() const { return shared_from_this(); }
// Not virtual, and works from either class: the result is a separate mutable state, so changing it
// does not touch this one.
std::shared_ptr<SKVDMutablePointerState> SKVDPointerState::mutableCopy() const {
  return _pointerStateCopyWithClass<SKVDMutablePointerState>();
}
// Overrides the base because sharing itself would let later setter calls show through the copy.
// The result is a plain SKVDPointerState holding the values of this moment.
std::shared_ptr<const SKVDPointerState> SKVDMutablePointerState::copy() const {
  return _pointerStateCopyWithClass<SKVDPointerState>();
}
std::shared_ptr<SKVDMutablePointerState> SKVDMutablePointerState::mutableCopyOfSameClass() const {
  return _pointerStateCopyWithClass<SKVDMutablePointerState>();
}

// A state by its values, not its address: fault lines show what the state held.
std::string SKVDPointerState::description() const { return describeAs("SKVDPointerState"); }

// Overridden so that a mutable state names its own class, also when printed through a base
// reference.
std::string SKVDMutablePointerState::description() const { return describeAs("SKVDMutablePointerState"); }

// The class name labels the whole description, while the body section keeps the base class name
// for both classes, as the fields belong to the base.
std::string SKVDPointerState::describeAs(const char* className) const {
  YtDescriptionBuilder d(className);
  // Keeps an unset slip apart from a zero one: an empty optional prints <nil>, a set one prints
  // its point.
  auto point = [](const std::optional<TrPoint>& p) { return p ? TrPointDescription(*p) : std::string("<nil>"); };
  d.appendBodySection("SKVDPointerState", [&] {
    d.appendString(TrRectDescription(contentBounds_), "_contentBounds");
    const LmTransform3D& t = clientCoordinateSpaceTransformToDisplay_;
    // Room for sixteen values in the usual range. snprintf cuts longer output at the buffer's end
    // and still terminates it.
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  " m11: %f \n m12: %f \n m13: %f \n m14: %f \n m21: %f \n m22: %f \n m23: %f \n m24: %f \n m31: %f \n"
                  " m32: %f \n m33: %f \n m34: %f \n m41: %f \n m42: %f \n m43: %f \n m44: %f \n",
                  t.m11, t.m12, t.m13, t.m14, t.m21, t.m22, t.m23, t.m24, t.m31, t.m32, t.m33, t.m34, t.m41, t.m42,
                  t.m43, t.m44);
    d.appendString(buf, "_clientCoordinateSpaceTransformToDisplay");
    d.appendFloat(contentHoverInverseScale_, "_contentHoverInverseScale");
    d.appendString(contentMatchMoveSource_ ? SqWire::encodeSource(*contentMatchMoveSource_) : "<nil>",
                   "_contentMatchMoveSource");
    d.appendString(point(contentSlipValue_), "_contentSlipValue");
    d.appendString(TrPointDescription(modelPointerReferencePosition_), "_modelPointerReferencePosition");
    d.appendInteger(overlayEffectStyle_, "_overlayEffectStyle");
    d.appendInteger(static_cast<long long>(pointerMaterialLuminance_), "_pointerMaterialLuminance");
    d.appendString(pointerPortalSourceCollection_ ? pointerPortalSourceCollection_->description() : "<nil>",
                   "_pointerPortalSourceCollection");
    d.appendString(pointerShape_ ? pointerShape_->description() : "<nil>", "_pointerShape");
    d.appendString(point(pointerSlipValue_), "_pointerSlipValue");
    // An empty client string prints as <nil>, so the line shows that none was given instead of
    // ending in nothing.
    d.appendString(debugRequestingClientString_.empty() ? "<nil>" : debugRequestingClientString_,
                   "_debugRequestingClientString");
    d.appendFloat(pointerVisualIntensity_, "_pointerVisualIntensity");
    d.appendBool(pointerAutoHidden_, "_pointerAutoHidden");
    d.appendBool(pointerUnderlayingContent_, "_pointerUnderlayingContent");
    d.appendBool(pressed_, "_pressed");
  });
  return d.build();
}

// Passes the same two flags to the completions in a fixed order: shape, visibility, portal source,
// overlay effect, content. Empty ones are skipped. The stored callbacks stay in place, so calling
// this twice runs them twice.
void SKVDPointerStateUpdateHandlerCollection::performAllHandlersWithFinished(bool f, bool r) const {
  // Copies: a handler may replace the collection's callbacks while running.
  auto shape = shapeTransitionCompletion, vis = visibilityTransitionCompletion,
       portal = portalSourceTransitionCompletion, overlay = overlayEffectTransitionCompletion,
       content = contentMatchMoveSourceTransitionCompletion;
  if (shape) shape(f, r);
  if (vis) vis(f, r);
  if (portal) portal(f, r);
  if (overlay) overlay(f, r);
  if (content) content(f, r);
}
