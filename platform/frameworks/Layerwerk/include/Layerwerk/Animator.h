// Spring animation of numeric values in virtual time. A value changed while a
// spring context is open animates from what is on screen to the new model value;
// a later change retargets it, keeping its velocity.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Drawwerk/Geometry.h"

using LmValue = std::vector<double>;

struct LmSpring {
  double dampingRatio = 1.0;
  double response = 0.5;
};

class LmAnimator {
 public:
  static LmAnimator& shared();

  // Opens a context: changes made until `end` animate with the spring; the
  // completion runs once all of them have settled (finished) or were replaced.
  void begin(LmSpring spring, DwCompletion completion);
  void end();
  // Changes made inside run at once, outside any open spring context.
  void beginImmediate();
  void endImmediate();
  bool inSpringContext() const;

  void didChange(const void* owner, const std::string& key, const LmValue& from, const LmValue& to);
  bool presentation(const void* owner, const std::string& key, LmValue& out) const;
  LmValue velocity(const void* owner, const std::string& key) const;
  void setVelocity(const void* owner, const std::string& key, const LmValue& v);
  bool isAnimating(const void* owner, const std::string& key) const;
  void cancel(const void* owner, const std::string& key);
  void forget(const void* owner);

  // Called on every display frame while a value of (owner, key) animates, and once when it settles.
  using FrameObserver = std::function<void()>;
  void setFrameObserver(const void* owner, const std::string& key, FrameObserver fn);
  void removeFrameObservers(const void* owner);

  void tick();  // display frame
  size_t runningCount() const { return anims_.size(); }
  double frameInterval = 1.0 / 120.0;

 private:
  struct Batch {
    DwCompletion completion;
    int outstanding = 0;
    bool finished = true;
    bool retargeted = false;
    bool sealed = false;
  };
  struct Anim {
    LmValue from, to, v0;
    double start = 0, settle = 0;
    LmSpring spring;
    std::shared_ptr<Batch> batch;
    uint64_t serial = 0;
  };
  static void evaluate(const Anim& a, double t, LmValue* value, LmValue* vel);
  static double settleTime(const Anim& a);
  void release(const std::shared_ptr<Batch>& b, bool finished, bool retargeted);
  void ensureDisplayLink();
  struct Ctx {
    bool immediate;
    LmSpring spring;
    std::shared_ptr<Batch> batch;
  };
  std::vector<Ctx> stack_;
  std::map<std::pair<const void*, std::string>, Anim> anims_;
  std::map<std::pair<const void*, std::string>, LmValue> pendingVelocity_;
  std::map<std::pair<const void*, std::string>, FrameObserver> observers_;
  uint64_t serial_ = 0;
  bool linkRunning_ = false;
  bool ticking_ = false;
};
