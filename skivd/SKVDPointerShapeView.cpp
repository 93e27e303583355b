/*
 * Draws a pointer as a rounded rectangle through a colour-matrix backdrop and switches to a masked
 * morphing view when the outline is a custom path or a morph is still running. A shape change
 * enters through setPointerShape, which stores the new shape first because the helpers read the
 * stored one, then either springs the plain view or hands a path to the morphing view. A set of
 * reason strings decides how long the morphing view lives; when the last one is removed, the plain
 * view takes over again at the stored shape's frame. Style, intensity, replacement colour and
 * settings changes meet in one material update, while accessibility changes also mark the current
 * shape as stale so that it can be applied again.
 */
#include "SKVDPointerShapeView.h"

#include <cmath>

#include "Inclusio/Inclusio.h"
#include "Plinthlib/Plinthlib.h"
#include "Shellkern/Base.h"
#include "Virtclock/Notifications.h"

namespace {
// Tolerance for comparing zoom factors and for treating an alpha or zoom level as zero; it is the
// single-precision machine epsilon.
constexpr double kFloatEpsilon = 1.1920928955078125e-07;
// These names share one handler, so a change to any of them marks the applied shape as stale.
const char* const kAxNotifications[] = {
    kGySPointerIncreasedContrastPreferenceDidChangeNotification,
    kGySPointerSizeMultiplierPreferenceDidChangeNotification, kGySPointerStrokeColorPreferenceDidChangeNotification,
    kGySPointerScaleWithZoomLevelPreferenceDidChangeNotification, kGySZoomTouchEnabledNotification};
// Rebuilds a frame from position and bounds, taking position as the centre: position (10, 10) with
// a 20 by 20 bounds gives origin (0, 0). With presentation set, the values are those on screen in
// mid-animation rather than the model's targets.
TrRect frameFromLayerValues(const LmLayer& l, bool presentation) {
  auto b = presentation ? l.presentationValueForKeyPath("bounds") : l.valueForKeyPath("bounds");
  auto p = presentation ? l.presentationValueForKeyPath("position") : l.valueForKeyPath("position");
  return TrRect(p[0] - b[2] / 2, p[1] - b[3] / 2, b[2], b[3]);
}
}  // namespace

// The colour matrix filter is installed here because the material update later writes its matrix
// through a key path that names this filter.
std::shared_ptr<SKVDPointerShapeBackdropView> SKVDPointerShapeBackdropView::make(const TrRect& frame) {
  auto v = std::shared_ptr<SKVDPointerShapeBackdropView>(new SKVDPointerShapeBackdropView);
  v->setFrame(frame);
  v->layer().allowsInPlaceFiltering = true;
  v->layer().setFilters({LmFilter::filterWithType(kLmFilterColorMatrix)});
  return v;
}

// Construction takes two steps because build() calls shared_from_this(), which works only once a
// shared_ptr owns the object.
std::shared_ptr<SKVDPointerShapeView> SKVDPointerShapeView::make(const TrRect& frame) {
  auto v = std::shared_ptr<SKVDPointerShapeView>(new SKVDPointerShapeView);
  v->setFrame(frame);
  v->build();
  return v;
}

void SKVDPointerShapeView::build() {
  // The blur sits on the outer layer, so it covers the pointer, the morph and the accessibility
  // decorations together; setBlurRadius addresses it by key path.
  layer().setFilters({LmFilter::filterWithType(kLmFilterGaussianBlur)});
  pointerMaterialContainerView = ZvView::make(frame());
  addSubview(pointerMaterialContainerView);
  pointerView = SKVDPointerShapeBackdropView::make(frame());
  pointerMaterialContainerView->addSubview(pointerView);
  blurRadius_ = 0;
  settings_ = SKVDPointerDomain::rootSettings();
  settings_->addKeyPathObserver(std::static_pointer_cast<SKVDPointerShapeView>(shared_from_this()));
  cornerCurveAnimatableProperty_ = ZvViewFloatAnimatableProperty::make(0);
  std::weak_ptr<SKVDPointerShapeView> weak = std::static_pointer_cast<SKVDPointerShapeView>(shared_from_this());
  // The view owns this transformer, so the callback holds only a weak reference; a strong one
  // would form a cycle and keep the view alive.
  cornerCurveTransformer_ = ZvView_createTransformer({cornerCurveAnimatableProperty_}, nullptr, [weak] {
    if (auto s = weak.lock()) s->_updatePointerViewCornerCurve();
  });
  // Must come after the container and pointerView exist, since both are dereferenced there without
  // a check.
  _updatePointerMaterial();
  // Accessibility and zoom observers.
  NotificationHub::defaultCenter().addObserver(this, ZvAccessibilityInvertColorsStatusDidChangeNotification, [weak] {
    if (auto s = weak.lock()) s->_accessibilityInvertColorsStatusDidChange();
  });
  Magnifyd::sharedInstance().registerInterestInZoomAttributes();
  zoomRegistrationIdentifier_ =
      Magnifyd::sharedInstance().registerForZoomAttributesUpdatesImmediatelyWithChangedHandler(
          {VpAttributeKeyZoomLevel, VpAttributeKeyInStandbyMode}, [weak] {
            if (auto s = weak.lock()) s->_zoomAttributesChanged();
          });
  // The block runs only for later updates, so the same mode is also read directly below to give
  // the flag its starting value.
  GySettings::sharedInstance().registerUpdateBlockForRetrieveSelector(
      [weak] {
        if (auto s = weak.lock())
          s->inDockedZoomMode_ =
              GySettings::sharedInstance().zoomPreferredCurrentLensMode() == GyZoomLensModeWindowAnchored;
      },
      "zoomPreferredCurrentLensMode", this);
  inDockedZoomMode_ = GySettings::sharedInstance().zoomPreferredCurrentLensMode() == GyZoomLensModeWindowAnchored;
  for (const char* n : kAxNotifications)
    NotificationHub::systemCenter().addObserver(this, n, [weak] {
      if (auto s = weak.lock()) s->_handleAccessibilityPointerPreferencesDidChange();
    });
}

// Undoes the registrations made in build(), which are keyed by this or by the stored zoom
// identifier. The settings check covers an object whose build() never got as far as fetching them.
SKVDPointerShapeView::~SKVDPointerShapeView() {
  NotificationHub::defaultCenter().removeObserver(this);
  Magnifyd::sharedInstance().removeZoomAttributesChangedHandler(zoomRegistrationIdentifier_);
  NotificationHub::systemCenter().removeObserver(this);
  GySettings::sharedInstance().removeListener(this);
  if (settings_) settings_->removeKeyPathObserver(this);
}

// The known names are padded to twelve characters so that log lines align.
std::string SKVDPointerShapeView::_debug_Material_nameForMaterialStyle(uint64_t style) {
  switch (style) {
    case 0: return "Undefined   ";
    case 1: return "Dark Matrix ";
    case 2: return "Light Matrix";
  }
  return "Undefined";
}
std::string SKVDPointerShapeView::_debug_Material_descForStyle(uint64_t style, double intensity) {
  return YtFormat("(%@ @ %f)", _debug_Material_nameForMaterialStyle(style).c_str(), intensity);
}

// A system pointer ignores its own bounds and becomes a square centred on the origin. A base size
// of 20, a multiplier of 1.5 and a zoom factor of 0.5 give a side of 15 and the rectangle (-7.5,
// -7.5, 15, 15). Other shapes use their stored bounds, and null gives an empty rectangle.
TrRect SKVDPointerShapeView::expectedShapeBoundsForPointerShape(const SqPointerShapeRef& shape) const {
  if (!shape) return TrRect();
  if (shape->shapeType == SqPointerShapeTypeSystem) {
    double s =
        settings_->systemPointerSize() * static_cast<double>(_GySPointerSizeMultiplier()) * _axPointerZoomScaleFactor();
    return TrRect(-s / 2, -s / 2, s, s);
  }
  return shape->bounds;
}

double SKVDPointerShapeView::presentationIntensity() const {
  // What is on screen: the material's presented alpha.
  return pointerMaterialContainerView->layer().presentationValueForKeyPath("opacity")[0];
}

// Equal values return early, so repeated calls neither log nor touch the layers. The new value
// must be stored before the material update, which reads it from the member.
void SKVDPointerShapeView::setIntensity(double v) {
  if (YtFloatEqualToFloat(v, intensity_)) return;
  SqLogMaterial().log(YtLogLevel::Debug, "Changed material Alpha: %@",
                      _debug_Material_descForStyle(materialStyle_, v).c_str());
  intensity_ = v;
  _updatePointerMaterial();
}

void SKVDPointerShapeView::setMaterialStyle(uint64_t v) {
  if (v == materialStyle_) return;
  SqLogMaterial().log(YtLogLevel::Debug, "Changed material Style: %@",
                      _debug_Material_descForStyle(v, intensity_).c_str());
  materialStyle_ = v;
  _updatePointerMaterial();
}

void SKVDPointerShapeView::setBlurRadius(double v) {
  if (YtFloatEqualToFloat(v, blurRadius_)) return;
  blurRadius_ = v;
  layer().setValueForKeyPath("layer.filters.gaussianBlur.inputRadius", {v});
}

// Passing an empty optional removes the override and returns to the matrix chosen by style.
void SKVDPointerShapeView::setShapeMaterialReplacementColor(const std::optional<ZvColor>& c) {
  if (c == shapeMaterialReplacementColor_) return;
  shapeMaterialReplacementColor_ = c;
  _updatePointerMaterial();
}

void SKVDPointerShapeView::traitCollectionDidChange(int64_t previousStyle) {
  if (previousStyle != interfaceStyle) _updatePointerMaterial();
}

// The key path is ignored: any change in the observed settings refreshes the material, but it does
// not resize the pointer.
void SKVDPointerShapeView::settingsChangedValueForKeyPath(RnSettings& s, const std::string&) {
  if (&s == settings_.get()) _updatePointerMaterial();
}

LmColorMatrix SKVDPointerShapeView::_colorMatrixForTraitCollection(int64_t userInterfaceStyle) const {
  if (shapeMaterialReplacementColor_) {
    LmColorMatrix m;
    for (float& x : m.m) x = 0;
    // The matrix has four rows of five floats, so indices 0, 6, 12 and 18 are the diagonal. Each
    // channel is scaled by the matching colour component, and the offsets in the fifth column stay
    // zero.
    m.m[0] = static_cast<float>(shapeMaterialReplacementColor_->r);
    m.m[6] = static_cast<float>(shapeMaterialReplacementColor_->g);
    m.m[12] = static_cast<float>(shapeMaterialReplacementColor_->b);
    m.m[18] = static_cast<float>(shapeMaterialReplacementColor_->a);
    return m;
  }
  // An explicit material style wins. Style 0 follows the interface style, where 2 selects level 2
  // and anything else selects level 1.
  uint64_t level = materialStyle_ != 0 ? materialStyle_ : (userInterfaceStyle == 2 ? 2 : 1);
  return SqPointerVibrantColorMatrixForLuminance(level);
}

void SKVDPointerShapeView::_updatePointerMaterial() {
  LmColorMatrix m = _colorMatrixForTraitCollection(interfaceStyle);
  LmValue v(m.m, m.m + 20);
  pointerView->layer().setValueForKeyPath("layer.filters.colorMatrix.inputColorMatrix", v);
  // The morphing backdrop gets the same matrix as the plain one, so swapping between them does not
  // change the colour.
  if (shapeMorphingBackdropView)
    shapeMorphingBackdropView->layer().setValueForKeyPath("layer.filters.colorMatrix.inputColorMatrix", v);
  pointerMaterialContainerView->setAlpha(intensity_);
  // The dot and stroke are siblings of the material container, so its alpha does not reach them.
  // They switch between fixed values instead of fading: an intensity of 0.3 still gives the stroke
  // an alpha of 1.0.
  if (axCenterDot) axCenterDot->setAlpha(intensity_ > 0 ? 0.5 : 0);
  if (axColorStroke) axColorStroke->setAlpha(intensity_ > 0 ? 1.0 : 0);
  _axUpdateInvertColorsFilters();
}

// A circle uses half its longer side, so bounds of 40 by 30 give 20. A system pointer uses half
// its scaled side, which makes its square round.
double SKVDPointerShapeView::_cornerRadiusForPointerShape(const SqPointerShapeRef& s) const {
  if (!s) return 0;
  if (s->shapeType == SqPointerShapeTypeCircle) return std::fmax(s->bounds.size.width, s->bounds.size.height) / 2;
  if (s->shapeType == SqPointerShapeTypeSystem) return expectedShapeBoundsForPointerShape(s).size.width / 2;
  return s->cornerRadius;
}

std::string SKVDPointerShapeView::_cornerCurveForPointerShape(const SqPointerShapeRef& s) const {
  if (s && s->shapeType == SqPointerShapeTypeRoundedRect) return s->cornerCurve;
  return kLmCornerCurveCircular;
}

// Picks the curve for the current moment of an animation. If the old and new shapes are both
// circular, the answer is circular. Otherwise the presented radius times the expansion factor must
// stay below half the shorter side for the continuous curve to fit. With an illustrative factor of
// 1.5 and a 40 by 40 pointer, radius 8 gives 12 < 20 and stays continuous, while radius 16 gives
// 24 and becomes circular.
void SKVDPointerShapeView::_updatePointerViewCornerCurve() {
  static const double factor = LmLayer::cornerCurveExpansionFactor(kLmCornerCurveContinuous);
  std::string target;
  if (_cornerCurveForPointerShape(pointerShape_) == kLmCornerCurveCircular &&
      previousPointerShapeCornerCurve_ == kLmCornerCurveCircular) {
    target = kLmCornerCurveCircular;
  } else {
    double r = pointerView->layer().presentationValueForKeyPath("cornerRadius")[0];
    auto b = pointerView->layer().presentationValueForKeyPath("bounds");
    double half = std::fmin(b[2], b[3]) / 2;
    target = r * factor < half ? kLmCornerCurveContinuous : kLmCornerCurveCircular;
  }
  if (pointerView->layer().cornerCurve != target) pointerView->layer().cornerCurve = target;
}

// While a spring is running, the outline comes from the presented values, so a morph begins at
// what is on screen instead of jumping to the spring's target.
ZvBezierPath SKVDPointerShapeView::_currentPointerViewBezierPath() const {
  bool live = pointerViewAnimationCount_ != 0;
  TrRect f = frameFromLayerValues(pointerView->layer(), live);
  double r =
      live ? pointerView->layer().presentationValueForKeyPath("cornerRadius")[0] : pointerView->layer().cornerRadius();
  return ZvBezierPath::bezierPathWithRoundedRect(f, r);
}

// The negative inset grows the rectangle by one unit on each side, so (-10, -10, 20, 20) becomes
// (-11, -11, 22, 22).
TrRect SKVDPointerShapeView::_shapeMorphingBackdropFrameForShape(const SqPointerShapeRef& s) const {
  return TrRectInset(expectedShapeBoundsForPointerShape(s), -1, -1);
}

// Keeps the morphing view alive until the same reason is ended. The first reason builds the views;
// later ones only widen the backdrop. An empty reason is rejected.
void SKVDPointerShapeView::_beginRequiringShapeMorphingViewForReason(const std::string& reason) {
  if (reason.empty()) {
    YT_ASSERT_FAILURE("SKVDPointerShapeView", "Invalid parameter not satisfying: %@", "reason");
    return;
  }
  shapeMorphingViewRequiringReasons_.insert(reason);
  if (!shapeMorphingView) {
    shapeMorphingView = SKVDPointerShapeMorphingView::make();
    // Seeds the morph with the plain pointer's current outline, without animation, so that the
    // path set next has a starting shape.
    shapeMorphingView->setPath(_currentPointerViewBezierPath(), false, nullptr);
    shapeMorphingBackdropContainer = ZvView::make();
    shapeMorphingBackdropView = SKVDPointerShapeBackdropView::make(_shapeMorphingBackdropFrameForShape(pointerShape_));
    // The morphing view is never added as a subview; its layer is the mask that cuts the backdrop
    // to the outline.
    shapeMorphingBackdropContainer->layer().mask = shapeMorphingView->layerRef();
    shapeMorphingBackdropContainer->addSubview(shapeMorphingBackdropView);
    pointerMaterialContainerView->addSubview(shapeMorphingBackdropContainer);
    // Runs once the new backdrop exists, because that backdrop starts without the current matrix.
    _updatePointerMaterial();
    // The plain pointer and its decorations are hidden so that they do not show together with the
    // morph.
    pointerView->setHidden(true);
    if (axCenterDot) axCenterDot->setHidden(true);
    if (axColorStroke) axColorStroke->setHidden(true);
  } else {
    // The backdrop has to cover the old outline as well as the new one while the mask moves
    // between them. The union only grows: the frame it already has is kept so that a morph still
    // running is not clipped.
    TrRect u = TrRectUnion(TrRectUnion(_shapeMorphingBackdropFrameForShape(pointerShape_), pointerView->frame()),
                           shapeMorphingBackdropView->frame());
    shapeMorphingBackdropView->setFrame(u);
  }
}

void SKVDPointerShapeView::_endRequiringShapeMorphingViewForReason(const std::string& reason) {
  if (reason.empty()) {
    YT_ASSERT_FAILURE("SKVDPointerShapeView", "Invalid parameter not satisfying: %@", "reason");
    return;
  }
  shapeMorphingViewRequiringReasons_.erase(reason);
  // Another holder keeps the views alive. The second test makes a call without a morphing view
  // harmless, which setPointerShape relies on when it ends "CustomShape" for ordinary shapes.
  if (!shapeMorphingViewRequiringReasons_.empty() || !shapeMorphingView) return;
  // The plain view was not moved while hidden, so it must take the stored shape's frame and radius
  // before it is shown again.
  pointerView->setFrame(expectedShapeBoundsForPointerShape(pointerShape_));
  pointerView->layer().setCornerRadius(_cornerRadiusForPointerShape(pointerShape_));
  pointerView->setHidden(false);
  if (axCenterDot) axCenterDot->setHidden(false);
  if (axColorStroke) axColorStroke->setHidden(false);
  shapeMorphingBackdropView->removeFromSuperview();
  shapeMorphingBackdropContainer->removeFromSuperview();
  shapeMorphingView.reset();
  shapeMorphingBackdropView.reset();
  shapeMorphingBackdropContainer.reset();
}

void SKVDPointerShapeView::_setShapeMorphingViewPath(const ZvBezierPath& path, bool animated,
                                                     std::function<void(bool, bool)> completion) {
  // A fresh UUID gives each animation its own reason. When one morph interrupts another, the end
  // of the first does not remove the views that the second still uses.
  std::string reason = "Animations" + YtFormat("-%@", BqUUID::newUUIDString().c_str());
  _beginRequiringShapeMorphingViewForReason(reason);
  _applyAXPointerStyleForPointerShape(pointerShape_);
  std::weak_ptr<SKVDPointerShapeView> weak = std::static_pointer_cast<SKVDPointerShapeView>(shared_from_this());
  // The reason is released before the caller is told, whether or not the morph finished. An
  // interrupted morph reports (false, true), meaning not finished but retargeted.
  shapeMorphingView->setPath(path, animated, [weak, reason, completion](bool finished) {
    if (auto s = weak.lock()) s->_endRequiringShapeMorphingViewForReason(reason);
    if (completion) completion(finished, !finished);
  });
}

void SKVDPointerShapeView::setPointerShape(const SqPointerShapeRef& shape, bool animated,
                                           std::function<void(bool, bool)> completion) {
  // An equal shape is normally skipped and reported as finished. A pending accessibility change
  // lets it through, since size, stroke or dot may differ even though the shape does not.
  if (!axVisualSettingsDidChange_ && pointerShape_ && SqShapesEqual(shape, pointerShape_)) {
    if (completion) completion(true, false);
    return;
  }
  // Must be read before the stored shape is replaced, because the corner curve choice needs both
  // the old and the new curve.
  previousPointerShapeCornerCurve_ = _cornerCurveForPointerShape(pointerShape_);
  pointerShape_ = shape;
  axVisualSettingsDidChange_ = false;
  std::weak_ptr<SKVDPointerShapeView> weak = std::static_pointer_cast<SKVDPointerShapeView>(shared_from_this());
  DwC2GroupCompletion::perform(
      [&](const DwC2GroupCompletion::Maker& maker) {
        if (shape && shape->shapeType == SqPointerShapeTypeCustomPath) {
          // Held in addition to the per-animation reason, so the morphing view stays after the
          // animation ends; the plain view can draw only rounded rectangles. The return below
          // skips the line that would release it.
          _beginRequiringShapeMorphingViewForReason("CustomShape");
          ZvBezierPath p(shape->path);
          p.usesEvenOddFillRule = shape->usesEvenOddFillRule;
          _setShapeMorphingViewPath(p, animated, maker("shapeMorphing"));
          return;
        }
        TrRect b = expectedShapeBoundsForPointerShape(shape);
        double r = _cornerRadiusForPointerShape(shape);
        // A morphing view still present means a custom path or an unfinished morph is showing, so
        // the rounded rectangle is reached by morphing too. Otherwise the plain view is changed
        // directly.
        if (shapeMorphingView) {
          _setShapeMorphingViewPath(ZvBezierPath::bezierPathWithRoundedRect(b, r), animated, maker("shapeMorphing"));
        } else {
          auto change = [weak, b, r, shape] {
            auto s = weak.lock();
            if (!s) return;
            s->pointerView->setFrame(b);
            s->pointerView->layer().setCornerRadius(r);
            // Flips the value between 0 and 1, so the property gets a new value on each change and
            // can drive the corner curve update during the animation. The number itself carries no
            // meaning.
            s->cornerCurveAnimatableProperty_->setValue(1 - s->cornerCurveAnimatableProperty_->value());
            s->_applyAXPointerStyleForPointerShape(shape);
          };
          if (animated) {
            // A count rather than a flag, because springs can overlap: the presented outline is
            // used until the last one has completed.
            pointerViewAnimationCount_++;
            auto done = maker("pointerViewAnimations");
            ZvView::_animateUsingSpringBehavior(SKVDSpring(settings_->standardShapeAnimationSettings()), false, change,
                                                [weak, done](bool f, bool rt) {
                                                  if (auto s = weak.lock()) s->pointerViewAnimationCount_--;
                                                  done(f, rt);
                                                });
          } else {
            ZvView::_performWithoutRetargetingAnimations(change);
          }
        }
        // Releases the hold left by an earlier custom path. If a morph was just started above, its
        // own reason was added first, so the views survive until that morph ends.
        _endRequiringShapeMorphingViewForReason("CustomShape");
      },
      [completion](bool f, bool r) {
        if (completion) completion(f, r);
      });
}

// Accessibility style.

double SKVDPointerShapeView::_axPointerZoomScaleFactor() const {
  auto& z = Magnifyd::sharedInstance();
  // Shrinks the pointer by the zoom level so that magnification cancels out: at zoom 2 the factor
  // is 0.5. It stays 1.0 in standby, in docked mode, with zoom off, or when the pointer is set to
  // scale with zoom. The epsilon test also prevents division by zero.
  if (_GySZoomTouchEnabled() && !_GySPointerScaleWithZoomLevelEnabled() && !z.inStandbyMode() &&
      z.zoomLevel() > kFloatEpsilon && !inDockedZoomMode_)
    return 1.0 / z.zoomLevel();
  return 1.0;
}

void SKVDPointerShapeView::_zoomAttributesChanged() {
  double f = _axPointerZoomScaleFactor();
  // The member holds the last scale factor, not the zoom level: going from zoom 2 to 4 compares
  // 0.5 with 0.25. Attribute changes that leave the factor alone, such as zooming in docked mode,
  // cause no work.
  if (std::fabs(f - lastZoomLevel_) > kFloatEpsilon) {
    lastZoomLevel_ = f;
    if (!_GySPointerScaleWithZoomLevelEnabled()) _handleAccessibilityPointerPreferencesDidChange();
  }
}

void SKVDPointerShapeView::_handleAccessibilityPointerPreferencesDidChange() {
  // Set even when the pointer is invisible, so the next setPointerShape call reapplies an equal
  // shape. The material refresh and the delegate call happen only while the container has visible
  // alpha.
  axVisualSettingsDidChange_ = true;
  if (pointerMaterialContainerView->alpha() > kFloatEpsilon) {
    _updatePointerMaterial();
    if (auto d = delegate()) d->pointerShapeViewExpectedSizeParametersDidChange(*this);
  }
}

double SKVDPointerShapeView::_axColorStrokeWidthForPointerShape(const SqPointerShapeRef& s) const {
  double w = static_cast<double>(_GySPointerStrokeColorWidth());
  // Only system pointers are scaled against zoom, so only their stroke is: a width of 4 at factor
  // 0.5 becomes 2.
  if (s && s->shapeType == SqPointerShapeTypeSystem) w *= _axPointerZoomScaleFactor();
  return w;
}

// The colour is written only when the result is true. On false the caller's optional stays empty,
// which the centre dot uses to fall back to white.
bool SKVDPointerShapeView::_shouldShowAxColorStrokeForPointerShape(const SqPointerShapeRef& s,
                                                                   std::optional<ZvColor>* color) const {
  if (!s || s->shapeType < 1 || s->shapeType > 3) return false;
  float r, g, b, a;
  if (!_GySPointerStrokeColorValues(_GySPointerStrokeColor(), &r, &g, &b, &a)) return false;
  if (color) *color = ZvColor{r, g, b, a};
  return true;
}

bool SKVDPointerShapeView::_shouldShowAxCenterPointForPointerShape(const SqPointerShapeRef& s) const {
  return _GySPointerShouldShowCenterPoint() && s &&
         (s->shapeType == SqPointerShapeTypeSystem || s->shapeType == SqPointerShapeTypeCircle);
}

// Grows the pointer by the stroke width on each side: (-10, -10, 20, 20) with width 2 becomes
// (-12, -12, 24, 24).
TrRect SKVDPointerShapeView::_colorStrokeShapeBoundsForPointerShape(const SqPointerShapeRef& s) const {
  TrRect e = expectedShapeBoundsForPointerShape(s);
  double w = _axColorStrokeWidthForPointerShape(s);
  return TrRect(e.origin.x - w, e.origin.y - w, e.size.width + 2 * w, e.size.height + 2 * w);
}

// Creates, updates or removes the stroke and the dot to match the shape and the current
// preferences, so it can be called repeatedly.
void SKVDPointerShapeView::_applyAXPointerStyleForPointerShape(const SqPointerShapeRef& s) {
  std::optional<ZvColor> color;
  if (_shouldShowAxColorStrokeForPointerShape(s, &color)) {
    TrRect f = _colorStrokeShapeBoundsForPointerShape(s);
    double w = _axColorStrokeWidthForPointerShape(s), r = _cornerRadiusForPointerShape(s);
    if (!axColorStroke) {
      axColorStroke = ZvView::make(f);
      axColorStroke->setBackgroundColor(ZvColor::clearColor());
      addSubview(axColorStroke);
      axColorStroke->setAlpha(intensity_ > 0 ? 1.0 : 0);
      // A stroke created during a morph must start hidden, because the hiding done when the
      // morphing view was built reached only views that existed then.
      axColorStroke->setHidden(shapeMorphingView != nullptr);
    }
    axColorStroke->setFrame(f);
    // Adding the width keeps the outer corner concentric with the pointer's: radius 10 with width
    // 2 gives 12, half of a 24 unit frame.
    axColorStroke->layer().setCornerRadius(r + w);
    axColorStroke->layer().setBorderColor(color->rgba());
    axColorStroke->layer().setBorderWidth(w);
  } else if (axColorStroke) {
    axColorStroke->removeFromSuperview();
    axColorStroke.reset();
  }
  if (_shouldShowAxCenterPointForPointerShape(s)) {
    double d = settings_->axLargeSystemPointerCenterDotSize() * _axPointerZoomScaleFactor();
    TrPath circle;
    circle.addRoundedRect(TrRect(0, 0, d, d), d / 2);
    if (!axCenterDot) {
      axCenterDot = ZvView::make(TrRect(0, 0, d, d));
      axCenterDot->setBackgroundColor(ZvColor::clearColor());
      axCenterDotShapeLayer = LmLayer::layer();
      axCenterDotShapeLayer->isShapeLayer = true;
      axCenterDotShapeLayer->lineCap = kLmLineCapRound;
      axCenterDot->layer().addSublayer(axCenterDotShapeLayer);
      addSubview(axCenterDot);
      axCenterDot->setAlpha(intensity_ > 0 ? 0.5 : 0);
      axCenterDot->setHidden(shapeMorphingView != nullptr);
    }
    axCenterDot->setFrame(TrRect(0, 0, d, d));
    // The frame above sets only the size at the origin; this moves the dot to the middle of the
    // pointer.
    axCenterDot->setCenter(ZvRectGetCenter(expectedShapeBoundsForPointerShape(s)));
    axCenterDot->layer().setCornerRadius(d / 2);
    axCenterDotShapeLayer->setBounds(TrRect(0, 0, d, d));
    axCenterDotShapeLayer->setPosition({d / 2, d / 2});
    // The dot matches the stroke colour when a stroke is shown.
    axCenterDotShapeLayer->fillColor = color ? color->rgba() : ZvColor::whiteColor().rgba();
    axCenterDotShapeLayer->path = circle;
  } else if (axCenterDot) {
    axCenterDotShapeLayer->removeFromSuperlayer();
    axCenterDot->removeFromSuperview();
    axCenterDot.reset();
    axCenterDotShapeLayer.reset();
  }
  // Views created above have no inversion filter yet, so they are brought in line here.
  _axUpdateInvertColorsFilters();
}

// Adds a second inversion while the system inverts colours, so the two cancel and the view keeps
// its chosen colour. The filter's name marks it, which prevents a duplicate and lets it be removed
// without disturbing other filters. The list is a copy, so it takes effect only once it is set
// back on the layer.
void SKVDPointerShapeView::_axUpdateDoubleInvertFilterOnView(ZvView* view) {
  if (!view) return;
  auto filters = view->layer().filters();
  bool has = view->layer().filterNamed("InvertColorsDoubleInvert") != nullptr;
  if (ZvAccessibilityIsInvertColorsEnabled()) {
    if (has) return;
    LmFilter f = LmFilter::filterWithType(kLmFilterColorInvert);
    f.name = "InvertColorsDoubleInvert";
    f.accessibility = true;
    filters.push_back(f);
    view->layer().setFilters(filters);
  } else if (has) {
    for (auto it = filters.begin(); it != filters.end(); ++it)
      if (it->name == "InvertColorsDoubleInvert") {
        filters.erase(it);
        break;
      }
    view->layer().setFilters(filters);
  }
}

// Either view may be absent; the helper returns at once on null.
void SKVDPointerShapeView::_axUpdateInvertColorsFilters() {
  _axUpdateDoubleInvertFilterOnView(axCenterDot.get());
  _axUpdateDoubleInvertFilterOnView(axColorStroke.get());
}
