#include "Inputhub/Inputhub.h"

#include <cmath>
#include <map>
#include <mutex>

#include "Virtclock/RunLoop.h"

HvwPointerAttributesRef HvwHIDEventGetPointerAttributes(const HvwHIDEvent& e) {
  return e.attributes ? e.attributes : std::make_shared<HvwHIDEventPointerAttributes>();
}
double YtAbsoluteTimeFromHostTicks(uint64_t ticks) { return static_cast<double>(ticks) * 1e-9; }

HvwMousePointerService& HvwMousePointerService::sharedInstance() {
  static HvwMousePointerService s;
  return s;
}

void HvwMousePointerService::reset() {
  moves.clear();
  heldRepositionAssertions = 0;
  observers_.clear();
  prefs_.reset();
  motionGeneration_++;
  eventSink = nullptr;
  hitTestProvider = nullptr;
}

HvwAssertionRef HvwMousePointerService::requestGlobalMouseEventsForDisplay(const std::string&, uint32_t target) {
  globalEventsTargetContextID = target;
  return std::make_shared<HvwInvalidatable>([this] { globalEventsTargetContextID = 0; });
}

HvwAssertionRef HvwMousePointerService::addPointerPreferencesObserver(
    const std::shared_ptr<HvwMousePointerPreferencesObserver>& o) {
  observers_.push_back(o);
  const void* key = o.get();
  return std::make_shared<HvwInvalidatable>([this, key] {
    for (auto it = observers_.begin(); it != observers_.end();) {
      auto s = it->lock();
      if (!s || s.get() == key)
        it = observers_.erase(it);
      else
        ++it;
    }
  });
}

void HvwMousePointerService::setGlobalDevicePreferences(const HvwDevicePreferencesRef& p) {
  prefs_ = p;
  auto obs = observers_;
  for (auto& w : obs)
    if (auto o = w.lock()) o->mousePointerGlobalDevicePreferencesDidChange(p);
}

HvwAssertionRef HvwMousePointerService::acquireButtonDownPointerRepositionAssertionForReason(
    const std::string&, const HvwContextRelativePoint&, const std::string&, int32_t) {
  heldRepositionAssertions++;
  return std::make_shared<HvwInvalidatable>([this] { heldRepositionAssertions--; });
}

void HvwMousePointerService::startMotion(std::function<std::optional<TrPoint>(double t)> path) {
  uint64_t gen = ++motionGeneration_;
  if (!eventSink) return;
  double start = MainRunLoop::main().now();
  struct Step {
    static void run(HvwMousePointerService* s, uint64_t gen, double start,
                    std::function<std::optional<TrPoint>(double)> path) {
      if (gen != s->motionGeneration_ || !s->eventSink) return;
      double t = MainRunLoop::main().now() - start;
      auto p = path(t);
      if (!p) return;
      s->position_ = *p;
      auto e = std::make_shared<HvwHIDEvent>(s->lastDeviceEvent_);
      e->x = p->x;
      e->y = p->y;
      e->timestamp = MainRunLoop::main().nowNs();
      auto attrs =
          std::make_shared<HvwHIDEventPointerAttributes>(*HvwHIDEventGetPointerAttributes(s->lastDeviceEvent_));
      attrs->acceleratedRelativePositionX = attrs->acceleratedRelativePositionY = 0;
      if (s->hitTestProvider) attrs->hitTestContexts = s->hitTestProvider(*p);
      e->attributes = attrs;
      e->children.clear();
      s->eventSink(e);
      MainRunLoop::main().asyncAfter(1.0 / 120, [s, gen, start, path] { run(s, gen, start, path); });
    }
  };
  MainRunLoop::main().asyncAfter(1.0 / 120, [this, gen, start, path] { Step::run(this, gen, start, path); });
}

void HvwMousePointerService::noteDeviceEvent(const HvwHIDEvent& e) {
  motionGeneration_++;
  lastDeviceEvent_ = e;
  position_ = {e.x, e.y};
}

void HvwMousePointerService::setContextRelativePointerPosition(const HvwContextRelativePoint& p, const std::string&,
                                                               std::optional<HvwPointerAnimationParameters> anim,
                                                               int32_t pid) {
  HvwPointerMove m;
  m.kind = HvwPointerMove::Set;
  m.position = p;
  m.animation = anim;
  m.restrictingToPID = pid;
  m.time = MainRunLoop::main().now();
  moves.push_back(m);
  TrPoint from = position_, to = p.point;
  if (!anim || anim->stiffness <= 0) {
    position_ = to;
    motionGeneration_++;
    return;
  }
  // Damped spring x'' = -k x - c x' (mass m), in virtual time.
  double k = anim->stiffness, c = anim->damping, mass = anim->mass > 0 ? anim->mass : 1;
  startMotion([from, to, k, c, mass](double t) -> std::optional<TrPoint> {
    double w0 = std::sqrt(k / mass), z = c / (2 * std::sqrt(k * mass));
    double f;
    if (z < 1) {
      double wd = w0 * std::sqrt(1 - z * z);
      f = std::exp(-z * w0 * t) * (std::cos(wd * t) + z * w0 / wd * std::sin(wd * t));
    } else {
      f = std::exp(-w0 * t) * (1 + w0 * t);
    }
    if (t > 0.05 && std::fabs(f) < 1e-3) {
      if (t > 2) return std::nullopt;
    }
    if (t > 3) return std::nullopt;
    return TrPoint{to.x + (from.x - to.x) * f, to.y + (from.y - to.y) * f};
  });
}

void HvwMousePointerService::setContextRelativePointerPosition(const HvwContextRelativePoint& p,
                                                               std::optional<TrPoint> v, const std::string&,
                                                               double rate, int32_t pid) {
  HvwPointerMove m;
  m.kind = HvwPointerMove::Glide;
  m.position = p;
  m.initialVelocity = v;
  m.decelerationRate = rate;
  m.restrictingToPID = pid;
  m.time = MainRunLoop::main().now();
  moves.push_back(m);
  TrPoint from = position_, to = p.point;
  if (!(rate > 0 && rate < 1)) {
    position_ = to;
    return;
  }
  // Per millisecond the remaining distance shrinks by the rate.
  startMotion([from, to, rate](double t) -> std::optional<TrPoint> {
    double f = std::pow(rate, t * 1000);
    if (f < 0.002) return std::nullopt;
    return TrPoint{to.x + (from.x - to.x) * f, to.y + (from.y - to.y) * f};
  });
}

void HvwMousePointerService::getHitTestContextsAtPoint(const HvwContextRelativePoint& p,
                                                       const std::vector<HvwHitTestContextRef>& additional,
                                                       const std::string&, HitTestCompletion completion) {
  std::vector<HvwHitTestContextRef> contexts;
  if (hitTestProvider) contexts = hitTestProvider(p.point);
  for (auto& a : additional) contexts.push_back(a);
  std::vector<TrPoint> locations(contexts.size(), p.point);
  MainRunLoop::main().async([completion, contexts, locations] {
    if (completion) completion(contexts, locations);
  });
}

namespace {
std::mutex gTransformMu;
std::map<std::pair<uint32_t, uint64_t>, LmTransform3D>& transforms() {
  static std::map<std::pair<uint32_t, uint64_t>, LmTransform3D> m;
  return m;
}
double gDefaultScale = 2.0;
}  // namespace

LmTransform3D HvwHIDServicesGetLayerTransform(uint32_t contextID, uint64_t layerRenderID) {
  std::lock_guard<std::mutex> g(gTransformMu);
  auto it = transforms().find({contextID, layerRenderID});
  if (it != transforms().end()) return it->second;
  return LmTransform3DMakeScale(gDefaultScale, gDefaultScale, 1);
}
void HvwHIDServicesSetLayerTransform(uint32_t contextID, uint64_t layerRenderID, const LmTransform3D& t) {
  std::lock_guard<std::mutex> g(gTransformMu);
  transforms()[{contextID, layerRenderID}] = t;
}
void HvwHIDServicesSetDefaultLayerScale(double scale) {
  std::lock_guard<std::mutex> g(gTransformMu);
  gDefaultScale = scale;
}
