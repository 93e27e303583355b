/*
 * Keeps each layer's numeric properties as vectors under key paths, in two views: the model and
 * what is on screen. setValueForKeyPath reads the on-screen value, writes the model, then reports
 * both to the shared LmAnimator; presentationValueForKeyPath asks that animator first, then a
 * pinned override, then the model. The typed accessors are thin wrappers over these paths, apart
 * from setHidden. In the tree a parent owns its sublayers and a sublayer points back weakly, and
 * id lookups go through weak registries guarded by one mutex.
 */
#include "Layerwerk/Layer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Layerwerk/Animator.h"
#include "Virtclock/RunLoop.h"

// A new filter takes its type string as its name, so these strings also appear inside key paths,
// as in filters.gaussianBlur.inputRadius.
const char* const kLmFilterGaussianBlur = "gaussianBlur";
const char* const kLmFilterColorMatrix = "colorMatrix";
const char* const kLmFilterAlphaThreshold = "alphaThreshold";
const char* const kLmFilterColorInvert = "colorInvert";
const char* const kLmFilterOpacityPair = "opacityPair";
const char* const kLmFilterPlusL = "plusL";
const char* const kLmCornerCurveCircular = "circular";
const char* const kLmCornerCurveContinuous = "continuous";
const char* const kLmFillRuleNonZero = "non-zero";
const char* const kLmFillRuleEvenOdd = "even-odd";
const char* const kLmLineCapRound = "round";
const char* const kLmFillModeBoth = "both";

namespace {
// Process-lifetime registries (never destroyed: layers may outlive static teardown).
std::mutex& registryMu() {
  static std::mutex* m = new std::mutex;
  return *m;
}
#define gRegistryMu registryMu()
std::map<uint64_t, std::weak_ptr<LmLayer>>& renderRegistry() {
  static auto* r = new std::map<uint64_t, std::weak_ptr<LmLayer>>;
  return *r;
}
std::map<uint32_t, std::weak_ptr<LmLayer>>& contextRegistry() {
  static auto* r = new std::map<uint32_t, std::weak_ptr<LmLayer>>;
  return *r;
}
uint64_t gNextRenderId = 1;

// Supplies the value of a key that was never stored. Accessors such as cornerRadius read element 0
// unchecked, so an unlisted key has to yield one element; an unset colour is empty, which differs
// from black.
LmValue defaultFor(const std::string& key) {
  if (key == "opacity") return {1.0};
  if (key == "transform") {
    const double* d = LmTransform3DIdentity.data();
    return LmValue(d, d + 16);
  }
  if (key == "position") return {0, 0};
  if (key == "bounds") return {0, 0, 0, 0};
  if (key == "backgroundColor" || key == "borderColor") return {};
  return {0.0};
}
}  // namespace

LmFilter LmFilter::filterWithType(const std::string& type) {
  LmFilter f;
  f.type = type;
  f.name = type;
  if (type == kLmFilterGaussianBlur) f.inputs["inputRadius"] = {0.0};
  if (type == kLmFilterAlphaThreshold) {
    f.inputs["enabled"] = {0.0};
    f.inputs["inputAmount"] = {0.5};
  }
  if (type == kLmFilterOpacityPair) f.inputs["inputAmount"] = {1.0};
  if (type == kLmFilterColorMatrix) {
    LmColorMatrix m;
    f.inputs["inputColorMatrix"] = LmValue(m.m, m.m + 20);
  }
  return f;
}

// The constructor is protected, out of make_shared's reach, and weak_from_this needs a shared
// owner.
std::shared_ptr<LmLayer> LmLayer::layer() { return std::shared_ptr<LmLayer>(new LmLayer); }

LmLayer::LmLayer() {
  std::lock_guard<std::mutex> g(gRegistryMu);
  renderId_ = gNextRenderId++;
}
LmLayer::~LmLayer() {
  // The animator keys its entries by this address, so they must go before the memory can be
  // reused.
  LmAnimator::shared().forget(this);
  std::lock_guard<std::mutex> g(gRegistryMu);
  renderRegistry().erase(renderId_);
}

uint64_t LmLayerGetRenderId(const LmLayer& l) { return l.renderId(); }

std::shared_ptr<LmLayer> LmLayer::layerForRenderId(uint64_t id) {
  std::lock_guard<std::mutex> g(gRegistryMu);
  auto it = renderRegistry().find(id);
  return it == renderRegistry().end() ? nullptr : it->second.lock();
}
std::shared_ptr<LmLayer> LmLayer::rootLayerForContextId(uint32_t id) {
  std::lock_guard<std::mutex> g(gRegistryMu);
  auto it = contextRegistry().find(id);
  return it == contextRegistry().end() ? nullptr : it->second.lock();
}
void LmLayer::registerContext(uint32_t id, const std::shared_ptr<LmLayer>& root) {
  root->rootContextId_ = id;
  std::lock_guard<std::mutex> g(gRegistryMu);
  contextRegistry()[id] = root;
}

// The nearest layer with a nonzero id wins, starting from this one, so an id set on the root
// serves the layers below it.
uint32_t LmLayer::contextId() const {
  const LmLayer* l = this;
  while (l) {
    if (l->rootContextId_) return l->rootContextId_;
    auto s = l->superlayer_.lock();
    l = s.get();
  }
  return 0;
}

// Splits "base.sub" into the stored key and a component index (-1 = whole).
static bool splitKey(const std::string& key, std::string& base, int& index) {
  index = -1;
  base = key;
  auto dot = key.rfind('.');
  // position.y becomes base position with index 1. Filter paths and names missing from the table
  // stay whole with index -1 and are used as keys in their own right.
  if (dot == std::string::npos || key.rfind("filters.", 0) == 0) return true;
  std::string head = key.substr(0, dot), tail = key.substr(dot + 1);
  static const std::map<std::string, std::map<std::string, int>> parts = {
      {"position", {{"x", 0}, {"y", 1}}},
      {"bounds", {{"origin.x", 0}, {"origin.y", 1}, {"size.width", 2}, {"size.height", 3}}},
  };
  auto it = parts.find(head);
  if (it == parts.end()) return true;
  auto p = it->second.find(tail);
  if (p == it->second.end()) return true;
  base = head;
  index = p->second;
  return true;
}

LmValue LmLayer::valueForKeyPath(const std::string& keyIn) const {
  std::string key = keyIn.rfind("layer.", 0) == 0 ? keyIn.substr(6) : keyIn;
  if (key.rfind("filters.", 0) == 0) {
    // After the prefix the first dot ends the filter's name, so a name containing a dot cannot be
    // reached by key path.
    auto rest = key.substr(8);
    auto dot = rest.find('.');
    if (dot == std::string::npos) return {};
    const LmFilter* f = filterNamed(rest.substr(0, dot));
    if (!f) return {};
    auto it = f->inputs.find(rest.substr(dot + 1));
    return it == f->inputs.end() ? LmValue{} : it->second;
  }
  std::string base;
  int index;
  splitKey(key, base, index);
  auto it = values_.find(base);
  LmValue v = it == values_.end() ? defaultFor(base) : it->second;
  if (index >= 0) return index < static_cast<int>(v.size()) ? LmValue{v[index]} : LmValue{0.0};
  return v;
}

void LmLayer::setValueForKeyPath(const std::string& keyIn, const LmValue& v) {
  std::string key = keyIn.rfind("layer.", 0) == 0 ? keyIn.substr(6) : keyIn;
  std::string base;
  int index;
  splitKey(key, base, index);
  // Has to be read before the model is written: without a running animation or override this falls
  // back to the model, and the change would then seem to start at its own target.
  LmValue oldWhole = presentationValueForKeyPath(base);
  if (key.rfind("filters.", 0) == 0) {
    auto rest = key.substr(8);
    auto dot = rest.find('.');
    if (dot == std::string::npos) return;
    LmFilter* f = filterNamed(rest.substr(0, dot));
    if (!f) return;
    LmValue old = presentationValueForKeyPath(key);
    f->inputs[rest.substr(dot + 1)] = v;
    presentation_.erase(key);
    LmAnimator::shared().didChange(this, key, old, v);
    return;
  }
  // The other components come from the model, not the screen, so they keep their targets: with
  // position {10, 20}, setting position.x to 50 stores {50, 20}.
  LmValue nv = index >= 0 ? valueForKeyPath(base) : v;
  if (index >= 0) {
    if (static_cast<int>(nv.size()) <= index) nv.resize(index + 1, 0);
    nv[index] = v.empty() ? 0 : v[0];
  }
  values_[base] = nv;
  presentation_.erase(base);  // a new model value replaces what was pinned on screen
  // Animations are kept per base key, so setting position.x and then position.y in one spring
  // context retargets a single animation.
  LmAnimator::shared().didChange(this, base, oldWhole, nv);
}

LmValue LmLayer::presentationValueForKeyPath(const std::string& keyIn) const {
  std::string key = keyIn.rfind("layer.", 0) == 0 ? keyIn.substr(6) : keyIn;
  std::string base;
  int index;
  splitKey(key, base, index);
  LmValue v;
  if (!LmAnimator::shared().presentation(this, base, v)) {
    auto it = presentation_.find(base);
    v = it != presentation_.end() ? it->second : valueForKeyPath(base);
  }
  if (index >= 0) return index < static_cast<int>(v.size()) ? LmValue{v[index]} : LmValue{0.0};
  return v;
}

// Pins a value on screen without touching the model or the animator; a running animation for the
// key still takes precedence when the value is read.
void LmLayer::setPresentationValue(const std::string& keyIn, const LmValue& v) {
  std::string key = keyIn.rfind("layer.", 0) == 0 ? keyIn.substr(6) : keyIn;
  std::string base;
  int index;
  splitKey(key, base, index);
  if (index >= 0) {
    auto it = presentation_.find(base);
    LmValue whole = it != presentation_.end() ? it->second : valueForKeyPath(base);
    if (static_cast<int>(whole.size()) <= index) whole.resize(index + 1, 0);
    whole[index] = v.empty() ? 0 : v[0];
    presentation_[base] = whole;
  } else {
    presentation_[base] = v;
  }
}
void LmLayer::clearPresentationValue(const std::string& key) { presentation_.erase(key); }
bool LmLayer::hasPresentation() const { return true; }

void LmLayer::setStringForKey(const std::string& key, const std::string& v) {
  if (v.empty())
    strings_.erase(key);
  else
    strings_[key] = v;
}
std::string LmLayer::stringForKey(const std::string& key) const {
  auto it = strings_.find(key);
  return it == strings_.end() ? std::string() : it->second;
}

TrPoint LmLayer::position() const {
  auto v = valueForKeyPath("position");
  return {v[0], v[1]};
}
void LmLayer::setPosition(TrPoint p) { setValueForKeyPath("position", {p.x, p.y}); }
TrRect LmLayer::bounds() const {
  auto v = valueForKeyPath("bounds");
  return TrRect(v[0], v[1], v[2], v[3]);
}
void LmLayer::setBounds(const TrRect& r) {
  setValueForKeyPath("bounds", {r.origin.x, r.origin.y, r.size.width, r.size.height});
}
double LmLayer::opacity() const { return valueForKeyPath("opacity")[0]; }
void LmLayer::setOpacity(double o) { setValueForKeyPath("opacity", {o}); }
LmTransform3D LmLayer::transform() const {
  auto v = valueForKeyPath("transform");
  // Starts as the identity, so a short vector replaces just the leading elements.
  LmTransform3D t;
  for (int i = 0; i < 16 && i < static_cast<int>(v.size()); ++i) t.data()[i] = v[i];
  return t;
}
void LmLayer::setTransform(const LmTransform3D& t) {
  setValueForKeyPath("transform", LmValue(t.data(), t.data() + 16));
}
double LmLayer::cornerRadius() const { return valueForKeyPath("cornerRadius")[0]; }
void LmLayer::setCornerRadius(double r) { setValueForKeyPath("cornerRadius", {r}); }
double LmLayer::borderWidth() const { return valueForKeyPath("borderWidth")[0]; }
void LmLayer::setBorderWidth(double w) { setValueForKeyPath("borderWidth", {w}); }
bool LmLayer::isHidden() const { return valueForKeyPath("hidden")[0] != 0; }
// Written straight to the store without telling the animator, so this call takes effect at once
// even in an open spring context.
void LmLayer::setHidden(bool h) { values_["hidden"] = {h ? 1.0 : 0.0}; }

double LmLayer::cornerCurveExpansionFactor(const std::string& curve) {
  return curve == kLmCornerCurveContinuous ? 1.528665 : 1.0;
}

void LmLayer::setFilters(const std::vector<LmFilter>& f) { filters_ = f; }
// Returns the first match as a pointer into filters_, so it must not be kept across setFilters.
LmFilter* LmLayer::filterNamed(const std::string& name) {
  for (auto& f : filters_)
    if (f.name == name) return &f;
  return nullptr;
}
const LmFilter* LmLayer::filterNamed(const std::string& name) const {
  for (auto& f : filters_)
    if (f.name == name) return &f;
  return nullptr;
}

void LmLayer::addSublayer(const std::shared_ptr<LmLayer>& l) { insertSublayer(l, sublayers_.size()); }
void LmLayer::insertSublayer(const std::shared_ptr<LmLayer>& l, size_t index) {
  if (!l || l.get() == this) return;
  // Detaching first keeps the layer under one parent. The index is clamped afterwards because the
  // list may just have shrunk: moving A to index 3 in A, B, C leaves two entries, so A goes in at
  // 2 and the order is B, C, A.
  l->removeFromSuperlayer();
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<long>(index), l);
  l->superlayer_ = weak_from_this();
  std::lock_guard<std::mutex> g(gRegistryMu);
  // A layer can be found by render id from its first insertion until it is destroyed, also while
  // detached.
  renderRegistry()[l->renderId_] = l;
}
void LmLayer::removeFromSuperlayer() {
  auto s = superlayer_.lock();
  if (!s) return;
  auto& v = s->sublayers_;
  v.erase(std::remove_if(v.begin(), v.end(), [this](const LmLayerRef& x) { return x.get() == this; }), v.end());
  superlayer_.reset();
}

LmTransform3D LmLayer::presentationTransformToSuperlayer() const {
  auto pv = presentationValueForKeyPath("position");
  auto bv = presentationValueForKeyPath("bounds");
  auto tv = presentationValueForKeyPath("transform");
  LmTransform3D t;
  for (int i = 0; i < 16 && i < static_cast<int>(tv.size()); ++i) t.data()[i] = tv[i];
  // Local point -> relative to anchor (bounds centre) -> transform -> position.
  double ax = bv[0] + bv[2] / 2, ay = bv[1] + bv[3] / 2;
  // With bounds {0, 0, 100, 50}, position {200, 100} and an identity transform, the anchor is (50,
  // 25), so the local origin lands at (150, 75). Moving the anchor to zero first makes rotation
  // and scale act about the centre.
  LmTransform3D m = LmTransform3DMakeTranslation(-ax, -ay, 0);
  m = LmTransform3DConcat(m, t);
  m = LmTransform3DConcat(m, LmTransform3DMakeTranslation(pv[0], pv[1], 0));
  return m;
}
LmTransform3D LmLayer::presentationTransformToRoot() const {
  LmTransform3D m = presentationTransformToSuperlayer();
  auto s = superlayer_.lock();
  while (s) {
    // Row vectors meet the left matrix first, so each ancestor goes on the right. The root's own
    // transform is included.
    m = LmTransform3DConcat(m, s->presentationTransformToSuperlayer());
    s = s->superlayer_.lock();
  }
  return m;
}

void LmTransaction::addCommitHandler(std::function<void()> handler) { MainRunLoop::main().async(std::move(handler)); }
