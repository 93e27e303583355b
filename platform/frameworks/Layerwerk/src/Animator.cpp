/*
 * Springs numeric vectors, keyed by owner address and key, towards their targets on the main run
 * loop's clock. didChange records an animation and posts a callback for the moment it settles;
 * values in between come from a closed formula evaluated on demand, so the repeating tick moves
 * nothing and just calls observers. Each animation holds one count in the batch of the context
 * that started it, and the batch completes when that context has ended and the count is back at
 * zero.
 */
#include "Layerwerk/Animator.h"

#include <cmath>

#include "Virtclock/RunLoop.h"

LmAnimator& LmAnimator::shared() {
  static LmAnimator* a = new LmAnimator;  // lives for the process (layers deregister at exit)
  return *a;
}

void LmAnimator::begin(LmSpring spring, DwCompletion completion) {
  auto b = std::make_shared<Batch>();
  b->completion = std::move(completion);
  stack_.push_back({false, spring, b});
}

void LmAnimator::end() {
  if (stack_.empty()) return;
  auto b = stack_.back().batch;
  stack_.pop_back();
  // Until this is set the count may touch zero without completing: changing one key twice in a
  // context releases the first animation, 1 to 0, before the second is counted.
  b->sealed = true;
  if (b->outstanding == 0) {
    // Nothing changed: complete on the next turn of the main loop.
    MainRunLoop::main().async([b] {
      if (b->completion) {
        auto c = std::move(b->completion);
        c(true, false);
      }
    });
  }
}

void LmAnimator::beginImmediate() { stack_.push_back({true, {}, nullptr}); }
// Pops the top entry whatever its kind, so the begin and end pairs have to nest strictly.
void LmAnimator::endImmediate() {
  if (!stack_.empty()) stack_.pop_back();
}
bool LmAnimator::inSpringContext() const { return !stack_.empty() && !stack_.back().immediate; }

// One replaced or cancelled animation makes the whole batch report unfinished, and one replacement
// marks it retargeted. The completion is posted rather than called, as callers such as didChange
// are still in the middle of updating the maps.
void LmAnimator::release(const std::shared_ptr<Batch>& b, bool finished, bool retargeted) {
  if (!b) return;
  b->finished = b->finished && finished;
  b->retargeted = b->retargeted || retargeted;
  if (--b->outstanding == 0 && b->sealed && b->completion) {
    auto c = std::move(b->completion);
    bool f = b->finished, r = b->retargeted;
    MainRunLoop::main().async([c, f, r] { c(f, r); });
  }
}

void LmAnimator::evaluate(const Anim& a, double t, LmValue* value, LmValue* vel) {
  size_t n = a.to.size();
  if (value) value->assign(n, 0);
  if (vel) vel->assign(n, 0);
  double z = a.spring.dampingRatio, r = a.spring.response;
  for (size_t i = 0; i < n; ++i) {
    double target = a.to[i];
    double x0 = (i < a.from.size() ? a.from[i] : target) - target;
    double v0 = i < a.v0.size() ? a.v0[i] : 0;
    double x = 0, v = 0;
    if (r <= 0 || t >= a.settle) {
      x = 0;
      v = 0;
    } else {
      double w = 2 * M_PI / r;
      // Near a ratio of 1 both wd and r2 - r1 approach zero and are divisors, so a narrow band
      // around it uses the critically damped formula.
      if (z < 0.999) {
        double wd = w * std::sqrt(1 - z * z);
        double e = std::exp(-z * w * t);
        double B = (v0 + z * w * x0) / wd;
        x = e * (x0 * std::cos(wd * t) + B * std::sin(wd * t));
        v = -z * w * x + e * (-x0 * wd * std::sin(wd * t) + B * wd * std::cos(wd * t));
      } else if (z <= 1.001) {
        double e = std::exp(-w * t);
        double B = v0 + w * x0;
        x = e * (x0 + B * t);
        v = e * (B - w * (x0 + B * t));
      } else {
        double s = w * std::sqrt(z * z - 1);
        double r1 = -z * w + s, r2 = -z * w - s;
        double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
        v = c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
      }
    }
    if (value) (*value)[i] = target + x;
    if (vel) (*vel)[i] = v;
  }
}

double LmAnimator::settleTime(const Anim& a) {
  if (a.spring.response <= 0) return 0;
  double scale = 1e-9;
  for (size_t i = 0; i < a.to.size(); ++i) {
    double x0 = (i < a.from.size() ? a.from[i] : a.to[i]) - a.to[i];
    scale = std::fmax(scale, std::fabs(x0));
    if (i < a.v0.size()) scale = std::fmax(scale, std::fabs(a.v0[i]) * a.spring.response);
  }
  // For a move from 0 to 100 at rest the tolerance is 0.1: the value must be within 0.1 of the
  // target and slower than 10 per second. The speed test keeps a bouncing spring from counting as
  // settled while it merely crosses its target.
  double tol = std::fmax(scale * 1e-3, 1e-6);
  Anim probe = a;
  // evaluate snaps to the target from the settle time on, and that is still 0 in the copy, so
  // without this the first probe would pass at once.
  probe.settle = 1e9;
  LmValue val, vel;
  for (double t = 0.001; t < 10.0; t += 0.001) {
    evaluate(probe, t, &val, &vel);
    bool ok = true;
    for (size_t i = 0; i < a.to.size() && ok; ++i)
      ok = std::fabs(val[i] - a.to[i]) < tol && std::fabs(vel[i]) * 0.01 < tol;
    if (ok) return t;
  }
  return 10.0;
}

void LmAnimator::didChange(const void* owner, const std::string& key, const LmValue& from, const LmValue& to) {
  auto id = std::make_pair(owner, key);
  auto obs = observers_.find(id);
  double now = MainRunLoop::main().now();
  auto it = anims_.find(id);
  // A change to where the value shows now is no change, unless an animation is
  // under way: that one is retargeted (a hide turned back at its first instant).
  if (from == to && it == anims_.end()) return;
  // Without a spring the model value shows at once, so a running animation and any stored velocity
  // for the key are dropped.
  if (!inSpringContext()) {
    if (it != anims_.end()) {
      auto b = it->second.batch;
      anims_.erase(it);
      release(b, false, true);
    }
    pendingVelocity_.erase(id);
    return;
  }
  Anim a;
  a.from = from;
  a.to = to;
  a.spring = stack_.back().spring;
  a.start = now;
  if (it != anims_.end()) {
    // Read before the erase below, so the new spring starts with the speed the old one has now.
    evaluate(it->second, now - it->second.start, nullptr, &a.v0);
    auto b = it->second.batch;
    anims_.erase(it);
    release(b, false, true);
  }
  // A velocity stored by setVelocity wins over the carried one and serves a single animation.
  auto pv = pendingVelocity_.find(id);
  if (pv != pendingVelocity_.end()) {
    a.v0 = pv->second;
    pendingVelocity_.erase(pv);
  }
  a.v0.resize(a.to.size(), 0);
  a.settle = settleTime(a);
  a.batch = stack_.back().batch;
  a.batch->outstanding++;
  a.serial = ++serial_;
  uint64_t serial = a.serial;
  anims_[id] = a;
  // The posted callback is not withdrawn when an animation is replaced; it then finds a different
  // serial and does nothing.
  MainRunLoop::main().asyncAfter(a.settle, [this, id, serial] {
    auto f = anims_.find(id);
    if (f == anims_.end() || f->second.serial != serial) return;
    auto b = f->second.batch;
    anims_.erase(f);
    auto o = observers_.find(id);
    if (o != observers_.end() && o->second) {
      auto fn = o->second;
      fn();
    }
    release(b, true, false);
  });
  (void)obs;
  ensureDisplayLink();
}

bool LmAnimator::presentation(const void* owner, const std::string& key, LmValue& out) const {
  auto it = anims_.find(std::make_pair(owner, key));
  if (it == anims_.end()) return false;
  evaluate(it->second, MainRunLoop::main().now() - it->second.start, &out, nullptr);
  return true;
}

LmValue LmAnimator::velocity(const void* owner, const std::string& key) const {
  auto id = std::make_pair(owner, key);
  auto it = anims_.find(id);
  if (it == anims_.end()) {
    auto pv = pendingVelocity_.find(id);
    return pv == pendingVelocity_.end() ? LmValue{} : pv->second;
  }
  LmValue v;
  evaluate(it->second, MainRunLoop::main().now() - it->second.start, nullptr, &v);
  return v;
}

void LmAnimator::setVelocity(const void* owner, const std::string& key, const LmValue& v) {
  pendingVelocity_[std::make_pair(owner, key)] = v;
}

bool LmAnimator::isAnimating(const void* owner, const std::string& key) const {
  return anims_.count(std::make_pair(owner, key)) != 0;
}

void LmAnimator::cancel(const void* owner, const std::string& key) {
  auto it = anims_.find(std::make_pair(owner, key));
  if (it == anims_.end()) return;
  auto b = it->second.batch;
  anims_.erase(it);
  release(b, false, false);
}

// Entries are keyed by address, so an object later created at the same address would take over
// whatever was left here.
void LmAnimator::forget(const void* owner) {
  for (auto it = anims_.begin(); it != anims_.end();) {
    if (it->first.first == owner) {
      auto b = it->second.batch;
      it = anims_.erase(it);
      release(b, false, false);
    } else {
      ++it;
    }
  }
  removeFrameObservers(owner);
  for (auto it = pendingVelocity_.begin(); it != pendingVelocity_.end();)
    it = it->first.first == owner ? pendingVelocity_.erase(it) : std::next(it);
}

void LmAnimator::setFrameObserver(const void* owner, const std::string& key, FrameObserver fn) {
  observers_[std::make_pair(owner, key)] = std::move(fn);
}
void LmAnimator::removeFrameObservers(const void* owner) {
  for (auto it = observers_.begin(); it != observers_.end();)
    it = it->first.first == owner ? observers_.erase(it) : std::next(it);
}

void LmAnimator::tick() {
  if (ticking_) return;
  ticking_ = true;
  // Copies are gathered first because an observer may start or cancel animations, which would
  // disturb the iteration over the map.
  std::vector<FrameObserver> calls;
  for (auto& [id, a] : anims_) {
    auto o = observers_.find(id);
    if (o != observers_.end() && o->second) calls.push_back(o->second);
  }
  for (auto& c : calls) c();
  ticking_ = false;
}

// One chain of callbacks runs at a time; it stops after a tick that leaves no animations, and the
// next animated change starts it again.
void LmAnimator::ensureDisplayLink() {
  if (linkRunning_) return;
  linkRunning_ = true;
  struct Link {
    static void step(LmAnimator* self) {
      self->tick();
      if (self->anims_.empty()) {
        self->linkRunning_ = false;
        return;
      }
      MainRunLoop::main().asyncAfter(self->frameInterval, [self] { step(self); });
    }
  };
  MainRunLoop::main().asyncAfter(frameInterval, [this] { Link::step(this); });
}
