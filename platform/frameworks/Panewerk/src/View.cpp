/*
 * Implements the view tree on top of layers, with the shared LmAnimator carrying animation state.
 * View changes go to the layer, and the animation calls bracket a block with begin and end so that
 * the animator sees the changes inside it. Float properties, which have no layer, report to the
 * same animator under their own address and pass values on to transformers. Luma views and windows
 * are also listed in file-level registries that hold them weakly, so being listed never keeps one
 * alive.
 */
#include <algorithm>
#include <cmath>

#include "Panewerk/View.h"
#include "Pixshare/Pixshare.h"
#include "Virtclock/Notifications.h"
#include "Virtclock/RunLoop.h"

ZvBezierPath ZvBezierPath::bezierPathWithRoundedRect(const TrRect& r, double radius) {
  TrPath p;
  p.addRoundedRect(r, radius);
  return ZvBezierPath(p);
}

ZvView::ZvView(ZvLayerClass cls) {
  layer_ = LmLayer::layer();
  if (cls == ZvLayerClass::Backdrop) layer_->isBackdrop = true;
  if (cls == ZvLayerClass::Shape) layer_->isShapeLayer = true;
}
ZvView::~ZvView() = default;

std::shared_ptr<ZvView> ZvView::make(const TrRect& frame, ZvLayerClass cls) {
  auto v = std::shared_ptr<ZvView>(new ZvView(cls));
  v->setFrame(frame);
  return v;
}

void ZvView::addSubview(const std::shared_ptr<ZvView>& v) { insertSubviewAtIndex(v, subviews_.size()); }
void ZvView::insertSubviewAtIndex(const std::shared_ptr<ZvView>& v, size_t index) {
  if (!v || v.get() == this) return;
  v->removeFromSuperview();
  // Clamped after the removal, which may have shortened this very list: moving A in [A, B, C] to
  // index 3 leaves [B, C], so the index becomes 2 and A goes last.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<long>(index), v);
  v->superview_ = weak_from_this();
  // Uses the same index as subviews_, which keeps sublayers and subviews in matching order.
  layer_->insertSublayer(v->layer_, index);
  v->didMoveToWindow();
}
void ZvView::removeFromSuperview() {
  auto s = superview_.lock();
  if (!s) return;
  // The parent's list may hold the last reference to this view; without this one, the erase could
  // destroy it while its members are still in use.
  auto keep = shared_from_this();
  auto& v = s->subviews_;
  v.erase(std::remove_if(v.begin(), v.end(), [this](const ZvViewRef& x) { return x.get() == this; }), v.end());
  layer_->removeFromSuperlayer();
  superview_.reset();
}
ZvWindow* ZvView::window() const {
  auto s = superview_.lock();
  return s ? s->window() : nullptr;
}

TrRect ZvView::frame() const {
  auto b = layer_->bounds();
  auto p = layer_->position();
  // The position is the centre: bounds of 100 by 40 at position (70, 50) give the frame (20, 30,
  // 100, 40).
  return TrRect(p.x - b.size.width / 2, p.y - b.size.height / 2, b.size.width, b.size.height);
}
void ZvView::setFrame(const TrRect& f) {
  auto b = layer_->bounds();
  // Only the size changes; the bounds origin is kept, so subviews keep their offset.
  layer_->setBounds(TrRect(b.origin.x, b.origin.y, f.size.width, f.size.height));
  layer_->setPosition({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
  // Runs on every call, even when the size stays the same, so layoutSubviews overrides must not
  // set their own view's frame.
  layoutSubviews();
}

LmValue ZvView::_velocityForKey(const std::string& key) const {
  return LmAnimator::shared().velocity(layer_.get(), key);
}
void ZvView::_setVelocity(const LmValue& v, const std::string& key) {
  std::string k = key.rfind("filters.", 0) == 0 ? key : key;
  LmAnimator::shared().setVelocity(layer_.get(), k, v);
}

TrPoint ZvView::convertPointFromView(TrPoint p, const ZvView* view) const {
  // Without a source view the point is already in window coordinates and needs no first step.
  LmTransform3D from = view ? view->layer_->presentationTransformToRoot() : LmTransform3DIdentity;
  // Window coordinates are the root layer's parent space.
  LmTransform3D to = layer_->presentationTransformToRoot();
  // Goes up to window space and then down through the inverse of this view's own path. Both use
  // presentation transforms, so during an animation the result matches where the view appears, not
  // where it will end.
  return Lm_TrPointApplyTransform(Lm_TrPointApplyTransform(p, from), LmTransform3DInvert(to));
}

void ZvView::_animateUsingSpringBehavior(LmSpring spring, bool, const Block& animations, DwCompletion completion) {
  LmAnimator::shared().begin(spring, std::move(completion));
  if (animations) animations();
  // Reached for an empty block too, so begin and end stay paired.
  LmAnimator::shared().end();
}
void ZvView::_animateUsingSpringWithDampingRatio(double dampingRatio, double response, bool tracking, double, double,
                                                 double, double, const Block& animations, DwCompletion completion) {
  _animateUsingSpringBehavior(LmSpring{dampingRatio, response}, tracking, animations, std::move(completion));
}
void ZvView::_performWithoutRetargetingAnimations(const Block& changes) {
  LmAnimator::shared().beginImmediate();
  if (changes) changes();
  LmAnimator::shared().endImmediate();
}
void ZvView::performWithoutAnimation(const Block& changes) { _performWithoutRetargetingAnimations(changes); }

// Animatable property.
std::shared_ptr<ZvViewFloatAnimatableProperty> ZvViewFloatAnimatableProperty::make(double value) {
  auto p = std::shared_ptr<ZvViewFloatAnimatableProperty>(new ZvViewFloatAnimatableProperty);
  p->value_ = value;
  ZvViewFloatAnimatableProperty* raw = p.get();
  // Captures a raw pointer, since a shared one held by the observer would keep the property alive.
  // That is sound only because the destructor calls forget.
  LmAnimator::shared().setFrameObserver(raw, "value", [raw] { raw->notifyPresentation(); });
  return p;
}
ZvViewFloatAnimatableProperty::~ZvViewFloatAnimatableProperty() { LmAnimator::shared().forget(this); }

void ZvViewFloatAnimatableProperty::setValue(double v) {
  if (invalidated_) return;
  // Read before value_ changes: with no animation running, presentationValue() falls back to
  // value_ and would return the new value as the starting point.
  double old = presentationValue();
  double was = value_;
  value_ = v;
  LmAnimator::shared().didChange(this, "value", {old}, {v});
  // Only an equal value set inside a spring context skips the transformers; outside one, setting
  // the same value again still runs them.
  if (was != v || !LmAnimator::shared().inSpringContext()) {
    // A transformer may drop the last outside reference to this property, so it is held until the
    // loops finish.
    auto keep = shared_from_this();
    // Strong copies let callbacks add or release transformers without disturbing the loops below.
    std::vector<std::shared_ptr<Transformer>> live;
    for (auto& w : transformers_)
      if (auto t = w.lock()) live.push_back(t);
    // All model setters run before the first presentation setter, so presentation code sees every
    // dependent model value updated.
    for (auto& t : live)
      if (t->model) t->model();
    for (auto& t : live)
      if (t->presentation) t->presentation();
  }
}
double ZvViewFloatAnimatableProperty::presentationValue() const {
  LmValue v;
  // Falls back to the model value when the animator has no entry or gives an empty one.
  if (LmAnimator::shared().presentation(this, "value", v) && !v.empty()) return v[0];
  return value_;
}
void ZvViewFloatAnimatableProperty::setVelocity(double v) { LmAnimator::shared().setVelocity(this, "value", {v}); }
double ZvViewFloatAnimatableProperty::velocity() const {
  auto v = LmAnimator::shared().velocity(this, "value");
  return v.empty() ? 0 : v[0];
}
bool ZvViewFloatAnimatableProperty::isAnimating() const { return LmAnimator::shared().isAnimating(this, "value"); }
void ZvViewFloatAnimatableProperty::invalidate() {
  if (invalidated_) return;
  LmAnimator::shared().cancel(this, "value");
  invalidated_ = true;
  transformers_.clear();
}
void ZvViewFloatAnimatableProperty::addTransformer(const std::shared_ptr<Transformer>& t) {
  transformers_.push_back(t);
}
void ZvViewFloatAnimatableProperty::notifyPresentation() {
  // A frame callback that comes after invalidate() is ignored.
  if (invalidated_) return;
  std::vector<std::shared_ptr<Transformer>> live;
  for (auto& w : transformers_)
    if (auto t = w.lock()) live.push_back(t);
  for (auto& t : live)
    if (t->presentation) t->presentation();
}

std::shared_ptr<ZvViewFloatAnimatableProperty::Transformer> ZvView_createTransformer(
    const std::vector<ZvFloatPropertyRef>& inputs, std::function<void()> modelValueSetter,
    std::function<void()> presentationValueSetter) {
  auto t = std::make_shared<ZvViewFloatAnimatableProperty::Transformer>();
  t->model = std::move(modelValueSetter);
  t->presentation = std::move(presentationValueSetter);
  // One transformer is shared by all inputs, so a change to any of them runs the same callbacks.
  // The inputs hold it weakly, and releasing the returned handle ends it for all of them.
  for (auto& p : inputs)
    if (p) p->addTransformer(t);
  return t;
}

std::shared_ptr<ZvImageView> ZvImageView::make(std::shared_ptr<Pixshare> image) {
  auto v = std::shared_ptr<ZvImageView>(new ZvImageView);
  double w = image ? image->width() : 0, h = image ? image->height() : 0;
  v->setFrame(TrRect(0, 0, w, h));
  // The image is moved away here, which is why its size was read beforehand.
  v->layer().contents = std::move(image);
  return v;
}

std::shared_ptr<_ZvPortalView> _ZvPortalView::make(const TrRect& frame) {
  auto v = std::shared_ptr<_ZvPortalView>(new _ZvPortalView);
  v->setFrame(frame);
  return v;
}
void _ZvPortalView::setSourceView(const ZvViewRef& v) {
  source_ = v;
  // The layer takes the source in three forms, set together so they agree; null resets the
  // identifiers to 0.
  layer().portalSourceLayer = v ? v->layerRef() : nullptr;
  layer().portalSourceLayerRenderId = v ? v->layer().renderId() : 0;
  layer().portalSourceContextId = v ? v->layer().contextId() : 0;
}

namespace {
std::function<double(const TrRect&)>& lumaProvider() {
  static std::function<double(const TrRect&)> p;
  return p;
}
std::vector<std::weak_ptr<_ZvLumaTrackingBackdropView>>& lumaViews() {
  static std::vector<std::weak_ptr<_ZvLumaTrackingBackdropView>> v;
  return v;
}
}  // namespace

std::shared_ptr<_ZvLumaTrackingBackdropView> _ZvLumaTrackingBackdropView::make(
    double lower, double upper, const std::shared_ptr<_ZvLumaTrackingBackdropViewDelegate>& d, const TrRect& frame) {
  auto v = std::shared_ptr<_ZvLumaTrackingBackdropView>(new _ZvLumaTrackingBackdropView);
  v->lowerBoundary = lower;
  v->upperBoundary = upper;
  v->delegate_ = d;
  v->setFrame(frame);
  // Listed for sampleAll; a destroyed view leaves an expired entry that the next pass clears.
  lumaViews().push_back(v);
  return v;
}
_ZvLumaTrackingBackdropView::~_ZvLumaTrackingBackdropView() = default;
void _ZvLumaTrackingBackdropView::setLumaProvider(std::function<double(const TrRect&)> provider) {
  lumaProvider() = std::move(provider);
}
TrRect _ZvLumaTrackingBackdropView::sampledRect() const {
  // With a match-move animation, the area to measure is that of the layer it follows, not this
  // view's own.
  auto it = layer().animations.find("SKVDSamplingMatchMoveAnimationKey");
  if (it != layer().animations.end()) {
    auto src = LmLayer::layerForRenderId(it->second.sourceLayerRenderId);
    if (src) {
      auto b = src->bounds();
      return Lm_TrRectApplyTransform(b, src->presentationTransformToRoot());
    }
  }
  // Used when there is no such animation or its source layer can't be found any more.
  return Lm_TrRectApplyTransform(bounds(), layer().presentationTransformToRoot());
}
void _ZvLumaTrackingBackdropView::sample() {
  if (paused_ || isHidden() || !lumaProvider()) return;
  double luma = lumaProvider()(sampledRect());
  uint64_t level = level_;
  // With boundaries 0.45 and 0.55, a brightness of 0.6 gives level 1 and 0.4 gives level 2. At 0.5
  // a known level stays; only a first reading is decided by the midpoint, here as 1.
  if (luma > upperBoundary)
    level = 1;
  else if (luma < lowerBoundary)
    level = 2;
  else if (level == 0)
    level = luma >= 0.5 ? 1 : 2;
  if (level != level_) {
    // Stored before the delegate is told, so level() already agrees with the reported value.
    level_ = level;
    if (auto d = delegate_.lock()) d->backgroundLumaViewDidTransitionToLevel(*this, level);
  }
}
void _ZvLumaTrackingBackdropView::sampleAll() {
  // A copy, because a delegate called from sample() may create another luma view and so grow the
  // registry during the loop.
  auto views = lumaViews();
  for (auto& w : views)
    if (auto v = w.lock()) v->sample();
  // Taken afresh after sampling, so views added meanwhile are kept and only expired entries go.
  auto& all = lumaViews();
  all.erase(std::remove_if(all.begin(), all.end(), [](auto& w) { return w.expired(); }), all.end());
}

ZvScreen& ZvScreen::mainScreen() {
  static ZvScreen s;
  return s;
}

TrAffineTransform ZvIntegralTransform(const TrAffineTransform& t) {
  TrAffineTransform r = t;
  // Sine and cosine leave traces such as 6e-17 at a quarter turn, and rounding makes them exactly
  // 0, 1 or -1. Other angles don't survive this: at 45 degrees 0.707 becomes 1. The translation
  // isn't rounded.
  r.a = std::round(t.a);
  r.b = std::round(t.b);
  r.c = std::round(t.c);
  r.d = std::round(t.d);
  return r;
}

const ZvViewRef& ZvViewController::view() {
  if (!view_) {
    // Stored before viewDidLoad runs, so an override can call view() without loading again.
    view_ = loadView();
    viewDidLoad();
  }
  return view_;
}

namespace {
std::vector<std::weak_ptr<ZvWindow>>& windows() {
  static std::vector<std::weak_ptr<ZvWindow>> w;
  return w;
}
// Starts above 0, the value of a window that has no context yet.
uint32_t gNextContextId = 0x1001;
bool gInvert = false;
}  // namespace

ZvWindow::ZvWindow(const std::shared_ptr<ZvWindowScene>& scene) : ZvView(ZvLayerClass::Plain), scene_(scene) {}
ZvWindow::~ZvWindow() = default;
void ZvWindow::initWindow() {
  // Runs after construction, so a subclass's layoutSubviews override is already in effect.
  setFrame(ZvScreen::mainScreen().bounds());
  contextId_ = gNextContextId++;
  LmLayer::registerContext(contextId_, layerRef());
  windows().push_back(std::static_pointer_cast<ZvWindow>(shared_from_this()));
}
std::shared_ptr<ZvWindow> ZvWindow::make(const std::shared_ptr<ZvWindowScene>& scene) {
  // Ownership must be in place before initWindow, which calls shared_from_this.
  auto w = std::shared_ptr<ZvWindow>(new ZvWindow(scene));
  w->initWindow();
  return w;
}
void ZvWindow::setRootViewController(const std::shared_ptr<ZvViewController>& vc) {
  // Checks first, because view() would otherwise load the old view only to remove it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = vc;
  if (vc) {
    // Must come before view(), whose first call makes the view at this size. A view loaded earlier
    // keeps its own frame.
    vc->initialFrame = bounds();
    addSubview(vc->view());
  }
}
std::vector<std::shared_ptr<ZvWindow>> ZvWindow::allWindows() {
  std::vector<std::shared_ptr<ZvWindow>> out;
  for (auto& w : windows())
    if (auto s = w.lock()) out.push_back(s);
  return out;
}
std::shared_ptr<ZvWindow> ZvWindow::windowWithContextId(uint32_t id) {
  for (auto& w : allWindows())
    if (w->_contextId() == id) return w;
  return nullptr;
}

const char* const ZvAccessibilityInvertColorsStatusDidChangeNotification =
    "ZvAccessibilityInvertColorsStatusDidChangeNotification";
bool ZvAccessibilityIsInvertColorsEnabled() { return gInvert; }
void ZvAccessibilitySetInvertColorsEnabled(bool on) {
  // Set before posting, so observers that ask for the state get the new one. The notification goes
  // out even when the value is unchanged.
  gInvert = on;
  NotificationHub::defaultCenter().post(ZvAccessibilityInvertColorsStatusDidChangeNotification);
}
