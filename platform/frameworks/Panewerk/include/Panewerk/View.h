// Views, view controllers, windows, screens and the view-level animation API.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Drawwerk/Geometry.h"
#include "Layerwerk/Animator.h"
#include "Layerwerk/Layer.h"

// Equality is exact on all four doubles, so colours that differ only by rounding are unequal.
struct ZvColor {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const ZvColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  LmValue rgba() const { return {r, g, b, a}; }
  static ZvColor clearColor() { return {0, 0, 0, 0}; }
  static ZvColor blackColor() { return {0, 0, 0, 1}; }
  static ZvColor whiteColor() { return {1, 1, 1, 1}; }
};

// A path together with its fill rule. Equality covers both, so the same outline under another rule
// is a different path.
class ZvBezierPath {
 public:
  ZvBezierPath() = default;
  explicit ZvBezierPath(TrPath p) : path_(std::move(p)) {}
  static ZvBezierPath bezierPathWithRoundedRect(const TrRect& r, double radius);
  const TrPath& CGPath() const { return path_; }
  bool usesEvenOddFillRule = false;
  TrRect bounds() const { return path_.boundingBox(); }
  bool operator==(const ZvBezierPath& o) const {
    return path_ == o.path_ && usesEvenOddFillRule == o.usesEvenOddFillRule;
  }

 private:
  TrPath path_;
};

enum class ZvLayerClass { Plain, Backdrop, Shape };

class ZvWindow;
// A thin shell over one layer: geometry, opacity, visibility and transform live in the layer, and
// the view itself stores only its place in the tree. A parent owns its subviews and they point
// back weakly, so there is no ownership cycle. Views must be held by a shared_ptr, because the
// tree methods rely on shared_from_this.
class ZvView : public std::enable_shared_from_this<ZvView> {
 public:
  static std::shared_ptr<ZvView> make(const TrRect& frame = TrRect(), ZvLayerClass cls = ZvLayerClass::Plain);
  virtual ~ZvView();

  LmLayer& layer() const { return *layer_; }
  const LmLayerRef& layerRef() const { return layer_; }

  void addSubview(const std::shared_ptr<ZvView>& v);
  // Takes the view out of its old parent first; an index past the end means the end. Null and the
  // view itself are ignored.
  void insertSubviewAtIndex(const std::shared_ptr<ZvView>& v, size_t index);
  void removeFromSuperview();
  std::shared_ptr<ZvView> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<ZvView>>& subviews() const { return subviews_; }
  // Found by walking up the superviews; null when the topmost view isn't a window.
  virtual ZvWindow* window() const;

  // Worked out from the layer's bounds and position only, so a transform doesn't show in it.
  TrRect frame() const;
  void setFrame(const TrRect& f);
  TrRect bounds() const { return layer_->bounds(); }
  // Goes straight to the layer and, unlike setFrame, doesn't run layoutSubviews.
  void setBounds(const TrRect& b) { layer_->setBounds(b); }
  TrPoint center() const { return layer_->position(); }
  void setCenter(TrPoint p) { layer_->setPosition(p); }
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double a) { layer_->setOpacity(a); }
  bool isHidden() const { return layer_->isHidden(); }
  void setHidden(bool h) { layer_->setHidden(h); }
  TrAffineTransform transform() const { return LmTransform3DGetAffineTransform(layer_->transform()); }
  void setTransform(const TrAffineTransform& t) { layer_->setTransform(LmTransform3DMakeAffineTransform(t)); }
  LmTransform3D transform3D() const { return layer_->transform(); }
  void setTransform3D(const LmTransform3D& t) { layer_->setTransform(t); }
  void setBackgroundColor(const ZvColor& c) { layer_->setBackgroundColor(c.rgba()); }
  void _setCornerRadius(double r) { layer_->setCornerRadius(r); }

  // Presentation and velocity of animatable keys.
  void _setPresentationValue(const LmValue& v, const std::string& key) { layer_->setPresentationValue(key, v); }
  // The velocity is held by the shared animator under this view's layer and the key.
  LmValue _velocityForKey(const std::string& key) const;
  void _setVelocity(const LmValue& v, const std::string& key);

  // Converts a point in window coordinates (view nil) into this view's coordinates.
  TrPoint convertPointFromView(TrPoint p, const ZvView* view) const;

  virtual void layoutSubviews() {}
  // Lays out at once instead of waiting for a later pass, so calling it from layoutSubviews would
  // recurse.
  void setNeedsLayout() { layoutSubviews(); }

  // Animation API.
  using Block = std::function<void()>;
  // Runs the block synchronously; layer changes made in it fall under the given spring.
  static void _animateUsingSpringBehavior(LmSpring spring, bool tracking, const Block& animations,
                                          DwCompletion completion);
  static void _animateUsingSpringWithDampingRatio(double dampingRatio, double response, bool tracking,
                                                  double dampingRatioSmoothing, double responseSmoothing,
                                                  double targetSmoothing, double projectionDeceleration,
                                                  const Block& animations, DwCompletion completion);
  // Runs the block between the animator's immediate-mode calls; performWithoutAnimation does the
  // same.
  static void _performWithoutRetargetingAnimations(const Block& changes);
  static void performWithoutAnimation(const Block& changes);

 protected:
  // Protected, so that outside callers go through a factory that puts the view under a shared_ptr.
  explicit ZvView(ZvLayerClass cls);
  // Called on a view just after it is inserted into a superview, even when that superview is in no
  // window yet, so overrides must allow for a null window().
  virtual void didMoveToWindow() {}

 private:
  LmLayerRef layer_;
  std::vector<std::shared_ptr<ZvView>> subviews_;
  // Weak, because the superview already owns this view through subviews_.
  std::weak_ptr<ZvView> superview_;
};
using ZvViewRef = std::shared_ptr<ZvView>;

// Makes a view of a subclass under shared ownership. T's constructor must be accessible from here,
// and the frame is left for the caller to set.
template <class T, class... A>
std::shared_ptr<T> ZvMake(A&&... a) {
  auto v = std::shared_ptr<T>(new T(std::forward<A>(a)...));
  return v;
}

// A float whose changes can be animated; transformers turn its model and
// presentation values into changes of other views.
class ZvViewFloatAnimatableProperty : public std::enable_shared_from_this<ZvViewFloatAnimatableProperty> {
 public:
  static std::shared_ptr<ZvViewFloatAnimatableProperty> make(double value = 0);
  // Removes the property from the animator, which knows it by its raw address.
  ~ZvViewFloatAnimatableProperty();
  double value() const { return value_; }
  // Has no effect after invalidate(). Otherwise it may run transformers before it returns.
  void setValue(double v);
  // The value on its way during an animation; the model value when the animator has none.
  double presentationValue() const;
  void setVelocity(double v);
  double velocity() const;
  // Final: stops the animation and lets go of the transformers. value() stays readable, but
  // setValue no longer changes it.
  void invalidate();
  bool isInvalidated() const { return invalidated_; }
  bool isAnimating() const;

  // A pair of callbacks, either of which may be empty: model runs when the value is set,
  // presentation then and also on animation frames.
  struct Transformer {
    std::function<void()> model, presentation;
  };
  // Kept weakly, so the caller must hold on to the transformer or it stops being called.
  void addTransformer(const std::shared_ptr<Transformer>& t);

 private:
  ZvViewFloatAnimatableProperty() = default;
  void notifyPresentation();
  // The model value, which is the target while a spring runs; the moving value is held by the
  // animator.
  double value_ = 0;
  bool invalidated_ = false;
  std::vector<std::weak_ptr<Transformer>> transformers_;
};
using ZvFloatPropertyRef = std::shared_ptr<ZvViewFloatAnimatableProperty>;

// Keeps a transformer alive for as long as the returned handle lives.
std::shared_ptr<ZvViewFloatAnimatableProperty::Transformer> ZvView_createTransformer(
    const std::vector<ZvFloatPropertyRef>& inputs, std::function<void()> modelValueSetter,
    std::function<void()> presentationValueSetter);

// Sized from the image's width and height, with one unit per pixel; a null image gives an empty
// frame.
class ZvImageView : public ZvView {
 public:
  static std::shared_ptr<ZvImageView> make(std::shared_ptr<Pixshare> image);

 protected:
  ZvImageView() : ZvView(ZvLayerClass::Plain) {}
};

// Shows another view's layer through a portal layer. The source is held weakly here, so
// sourceView() becomes null once that view is gone.
class _ZvPortalView : public ZvView {
 public:
  static std::shared_ptr<_ZvPortalView> make(const TrRect& frame);
  LmLayer& portalLayer() const { return layer(); }
  // Copies the source's render and context identifiers as they are at the time of the call. Null
  // clears the source.
  void setSourceView(const ZvViewRef& v);
  ZvViewRef sourceView() const { return source_.lock(); }
  void setMatchesAlpha(bool b) { layer().matchesAlpha = b; }
  void setMatchesTransform(bool b) { layer().matchesTransform = b; }
  void setMatchesPosition(bool b) { layer().matchesPosition = b; }
  void setHidesSourceView(bool b) { layer().hidesSourceView = b; }

 protected:
  _ZvPortalView() : ZvView(ZvLayerClass::Plain) { layer().isPortal = true; }

 private:
  std::weak_ptr<ZvView> source_;
};

class _ZvLumaTrackingBackdropView;
class _ZvLumaTrackingBackdropViewDelegate {
 public:
  // The view keeps its delegate weakly, so someone else must own it.
  virtual ~_ZvLumaTrackingBackdropViewDelegate() = default;
  virtual void backgroundLumaViewDidTransitionToLevel(_ZvLumaTrackingBackdropView& view, uint64_t level) = 0;
};

// Measures the brightness of what lies under it and reports level changes:
// 1 over light content (dark material wanted), 2 over dark content.
class _ZvLumaTrackingBackdropView : public ZvView {
 public:
  static std::shared_ptr<_ZvLumaTrackingBackdropView> make(
      double lower, double upper, const std::shared_ptr<_ZvLumaTrackingBackdropViewDelegate>& d, const TrRect& frame);
  ~_ZvLumaTrackingBackdropView() override;
  bool isPaused() const { return paused_; }
  void setPaused(bool p) { paused_ = p; }
  // Seeding avoids a needless first report: seeded with 1, a first brightness of 0.7 gives level 1
  // again and the delegate isn't called.
  void unpauseAfterSeedingWithLumaLevel(uint64_t level) {
    level_ = level;
    paused_ = false;
  }
  uint64_t level() const { return level_; }
  // Samples once: the sampled rectangle is the match-moved source's frame, or the view's own.
  void sample();
  // Supplies the brightness (0..1) of the screen content in a rectangle of screen points.
  static void setLumaProvider(std::function<double(const TrRect&)> provider);
  // Samples each live view once; paused and hidden ones skip themselves.
  static void sampleAll();
  TrRect sampledRect() const;
  // Between the two boundaries a known level is kept, so brightness wavering around 0.5 doesn't
  // make the level flicker.
  double lowerBoundary = 0.45, upperBoundary = 0.55;

 protected:
  _ZvLumaTrackingBackdropView() : ZvView(ZvLayerClass::Backdrop) {}

 private:
  std::weak_ptr<_ZvLumaTrackingBackdropViewDelegate> delegate_;
  // Views start paused and report nothing until setPaused(false) or the seeding call.
  bool paused_ = true;
  // 0 means no level has been measured or seeded yet.
  uint64_t level_ = 0;
};

class ZvScreen {
 public:
  static ZvScreen& mainScreen();
  double scale = 2.0;
  TrRect _referenceBounds = TrRect(0, 0, 1024, 768);
  double _rotation = 0;  // radians
  TrRect bounds() const { return _referenceBounds; }
};
// The rotation's entries made integral (exact quarter turns).
TrAffineTransform ZvIntegralTransform(const TrAffineTransform& t);

class ZvWindowScene;
// Creates its view on first use. Subclasses supply the view in loadView and finish it in
// viewDidLoad.
class ZvViewController : public std::enable_shared_from_this<ZvViewController> {
 public:
  virtual ~ZvViewController() = default;
  // The first call loads the view and runs viewDidLoad; later calls return the same view.
  const ZvViewRef& view();
  // Lets callers ask about the view without causing it to load.
  bool isViewLoaded() const { return view_ != nullptr; }
  virtual void viewDidLoad() {}
  virtual bool _canShowWhileLocked() const { return false; }
  // The default loadView reads this once, so a change after loading has no effect on the view.
  TrRect initialFrame = ZvScreen::mainScreen().bounds();

 protected:
  virtual ZvViewRef loadView() { return ZvView::make(initialFrame); }

 private:
  ZvViewRef view_;
};

// The top of a view tree, with a context identifier under which its layer is registered. Its scene
// is held weakly, its root controller strongly.
class ZvWindow : public ZvView {
 public:
  static std::shared_ptr<ZvWindow> make(const std::shared_ptr<ZvWindowScene>& scene);
  ~ZvWindow() override;
  // Ends the upward walk that ZvView::window() makes from a subview.
  ZvWindow* window() const override { return const_cast<ZvWindow*>(this); }
  uint32_t _contextId() const { return contextId_; }
  LmLayer& _bindingLayer() { return layer(); }
  // Removes the old controller's view, then sizes and adds the new one; null leaves the window
  // without a root view.
  void setRootViewController(const std::shared_ptr<ZvViewController>& vc);
  std::shared_ptr<ZvViewController> rootViewController() const { return root_; }
  ZvScreen& screen() const { return ZvScreen::mainScreen(); }
  std::shared_ptr<ZvWindowScene> windowScene() const { return scene_.lock(); }
  virtual bool _isSecure() const { return false; }
  virtual bool _isSystemWindow() const { return false; }
  virtual bool _supportsFocus() const { return true; }
  virtual bool canBecomeFocused() const { return true; }
  virtual bool _canBecomeKeyWindow() const { return true; }
  // Every live window, in creation order.
  static std::vector<std::shared_ptr<ZvWindow>> allWindows();
  // Null when no live window has the identifier.
  static std::shared_ptr<ZvWindow> windowWithContextId(uint32_t id);

 protected:
  explicit ZvWindow(const std::shared_ptr<ZvWindowScene>& scene);
  // Separate from the constructor because it needs shared_from_this, which works only once a
  // shared_ptr owns the window.
  void initWindow();

 private:
  std::weak_ptr<ZvWindowScene> scene_;
  std::shared_ptr<ZvViewController> root_;
  // 0 until initWindow assigns one.
  uint32_t contextId_ = 0;
};
using ZvWindowRef = std::shared_ptr<ZvWindow>;

bool ZvAccessibilityIsInvertColorsEnabled();
void ZvAccessibilitySetInvertColorsEnabled(bool on);  // posts the status notification
extern const char* const ZvAccessibilityInvertColorsStatusDidChangeNotification;
