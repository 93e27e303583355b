// The view that draws the pointer: a patch of filtered backdrop material cut
// to the pointer's shape, with the accessibility outline, centre dot and zoom
// compensation.
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Panewerk/View.h"
#include "SKVDPointerSettings.h"
#include "SKVDPointerShapeMorphingView.h"
#include "SkivServices/Types.h"

// Declares the view that draws the pointer, together with the backdrop view type it is built from
// and the delegate it informs. Callers set a shape, intensity, blur and material style; the view
// keeps these as its own fields and exposes its subviews for reading. Two holders of backdrop
// material sit side by side, pointerView and shapeMorphingBackdropView, and the morphing side is
// requested through named reasons. Size changes go out through a weakly held delegate, and
// settings changes come in through the key-path observer override.
class SKVDPointerShapeBackdropView : public ZvView {
 public:
  static std::shared_ptr<SKVDPointerShapeBackdropView> make(const TrRect& frame);
  // Returns the view's own layer, which the constructor asked to be of the Backdrop class, so
  // filters set on it act on that backdrop layer.
  LmLayer& backdropLayer() const { return layer(); }

 protected:
  SKVDPointerShapeBackdropView() : ZvView(ZvLayerClass::Backdrop) {}
};

class SKVDPointerShapeView;
class SKVDPointerShapeViewDelegate {
 public:
  virtual ~SKVDPointerShapeViewDelegate() = default;
  // Hands over the view itself, so one delegate can serve several views and query the sender for
  // its new expected bounds.
  virtual void pointerShapeViewExpectedSizeParametersDidChange(SKVDPointerShapeView& view) = 0;
};

class SKVDPointerShapeView : public ZvView, public RnSettingsKeyPathObserver {
 public:
  static std::shared_ptr<SKVDPointerShapeView> make(const TrRect& frame = TrRect());
  ~SKVDPointerShapeView() override;

  // The shape may be null, as it is before the first call. The completion takes two flags, and the
  // short overload below passes an empty function, so an implementation has to test it before
  // calling.
  void setPointerShape(const SqPointerShapeRef& shape, bool animated, std::function<void(bool, bool)> completion);
  void setPointerShape(const SqPointerShapeRef& shape) { setPointerShape(shape, false, nullptr); }
  const SqPointerShapeRef& pointerShape() const { return pointerShape_; }
  // Const, so the bounds of a shape can be asked for without making it the current one.
  TrRect expectedShapeBoundsForPointerShape(const SqPointerShapeRef& shape) const;

  double intensity() const { return intensity_; }
  void setIntensity(double v);
  // Separate from intensity(), which returns the stored value that was last set.
  double presentationIntensity() const;
  uint64_t materialStyle() const { return materialStyle_; }
  void setMaterialStyle(uint64_t v);
  double blurRadius() const { return blurRadius_; }
  void setBlurRadius(double v);
  // An empty optional means no replacement colour, which differs from a replacement that is
  // transparent.
  const std::optional<ZvColor>& shapeMaterialReplacementColor() const { return shapeMaterialReplacementColor_; }
  void setShapeMaterialReplacementColor(const std::optional<ZvColor>& c);
  // Only a weak reference is kept. The caller must own the delegate elsewhere, or delegate()
  // returns null as soon as the last owner lets go.
  void setDelegate(const std::shared_ptr<SKVDPointerShapeViewDelegate>& d) { delegate_ = d; }
  std::shared_ptr<SKVDPointerShapeViewDelegate> delegate() const { return delegate_.lock(); }
  // A plain public field: assigning it runs no code here, so a change of style has to be followed
  // by traitCollectionDidChange with the old value.
  int64_t interfaceStyle = 1;  // 1 light, 2 dark
  void traitCollectionDidChange(int64_t previousStyle);
  void settingsChangedValueForKeyPath(RnSettings& settings, const std::string& keyPath) override;

  static std::string _debug_Material_nameForMaterialStyle(uint64_t style);
  static std::string _debug_Material_descForStyle(uint64_t style, double intensity);
  LmColorMatrix _colorMatrixForTraitCollection(int64_t userInterfaceStyle) const;
  void _updatePointerMaterial();
  double _cornerRadiusForPointerShape(const SqPointerShapeRef& s) const;
  std::string _cornerCurveForPointerShape(const SqPointerShapeRef& s) const;
  void _updatePointerViewCornerCurve();
  ZvBezierPath _currentPointerViewBezierPath() const;
  TrRect _shapeMorphingBackdropFrameForShape(const SqPointerShapeRef& s) const;
  // Reasons are kept in a set, so beginning twice with the same string leaves a single entry.
  // Callers whose needs overlap should use different strings, or the end of one also ends the
  // other.
  void _beginRequiringShapeMorphingViewForReason(const std::string& reason);
  void _endRequiringShapeMorphingViewForReason(const std::string& reason);
  void _setShapeMorphingViewPath(const ZvBezierPath& path, bool animated, std::function<void(bool, bool)> completion);

  // Accessibility style.
  double _axPointerZoomScaleFactor() const;
  void _applyAXPointerStyleForPointerShape(const SqPointerShapeRef& s);
  double _axColorStrokeWidthForPointerShape(const SqPointerShapeRef& s) const;
  // The bool answers whether to show the stroke; the colour comes back through the pointer, as an
  // optional that can itself be empty.
  bool _shouldShowAxColorStrokeForPointerShape(const SqPointerShapeRef& s, std::optional<ZvColor>* color) const;
  bool _shouldShowAxCenterPointForPointerShape(const SqPointerShapeRef& s) const;
  TrRect _colorStrokeShapeBoundsForPointerShape(const SqPointerShapeRef& s) const;
  // Static and given its view, so it can be applied to any view and not just to this one.
  static void _axUpdateDoubleInvertFilterOnView(ZvView* view);
  void _axUpdateInvertColorsFilters();
  void _accessibilityInvertColorsStatusDidChange() { _axUpdateInvertColorsFilters(); }
  void _handleAccessibilityPointerPreferencesDidChange();
  void _zoomAttributesChanged();

  // Views (tests and the renderer read them).
  ZvViewRef pointerMaterialContainerView;
  std::shared_ptr<SKVDPointerShapeBackdropView> pointerView;
  ZvViewRef shapeMorphingBackdropContainer;
  std::shared_ptr<SKVDPointerShapeBackdropView> shapeMorphingBackdropView;
  std::shared_ptr<SKVDPointerShapeMorphingView> shapeMorphingView;
  ZvViewRef axCenterDot;
  LmLayerRef axCenterDotShapeLayer;
  ZvViewRef axColorStroke;
  bool axVisualSettingsDidChange() const { return axVisualSettingsDidChange_; }
  bool inDockedZoomMode() const { return inDockedZoomMode_; }
  double lastZoomLevel() const { return lastZoomLevel_; }
  const std::set<std::string>& shapeMorphingViewRequiringReasons() const { return shapeMorphingViewRequiringReasons_; }

 protected:
  SKVDPointerShapeView() : ZvView(ZvLayerClass::Backdrop) {}

 private:
  void build();
  // Identifies this view's zoom registration, so it has to stay the same for as long as that
  // registration lasts.
  std::string zoomRegistrationIdentifier_;
  double lastZoomLevel_ = 0;
  bool inDockedZoomMode_ = false;
  bool axVisualSettingsDidChange_ = false;
  // Held in sorted order without duplicates; an empty set means that no named reason asks for the
  // morphing view.
  std::set<std::string> shapeMorphingViewRequiringReasons_;
  std::shared_ptr<SKVDPointerSettings> settings_;
  uint64_t pointerViewAnimationCount_ = 0;
  // Starts as the circular curve, so the first change of curve has a defined value to start from.
  std::string previousPointerShapeCornerCurve_ = kLmCornerCurveCircular;
  ZvFloatPropertyRef cornerCurveAnimatableProperty_;
  std::shared_ptr<ZvViewFloatAnimatableProperty::Transformer> cornerCurveTransformer_;
  // Weak, so that a delegate which owns this view does not form a reference cycle with it.
  std::weak_ptr<SKVDPointerShapeViewDelegate> delegate_;
  uint64_t materialStyle_ = 0;
  std::optional<ZvColor> shapeMaterialReplacementColor_;
  double intensity_ = 0;
  double blurRadius_ = 0;
  SqPointerShapeRef pointerShape_;
};
