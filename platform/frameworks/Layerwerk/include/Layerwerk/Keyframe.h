// Keyframe timelines with the named cubic timing curves.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Layerwerk/Layer.h"

extern const char* const kLmMediaTimingFunctionLinear;
extern const char* const kLmMediaTimingFunctionEaseIn;
extern const char* const kLmMediaTimingFunctionEaseOut;
extern const char* const kLmMediaTimingFunctionEaseInEaseOut;

struct LmMediaTimingFunction {
  double c1x = 0, c1y = 0, c2x = 1, c2y = 1;
  static LmMediaTimingFunction functionWithName(const std::string& name);
  double evaluate(double x) const;  // progress along the curve at time fraction x
};

// Receives evaluated values by key path (the animation proxy of its users).
class LmValueSink {
 public:
  virtual ~LmValueSink() = default;
  virtual void setValueForKeyPath(const std::string& keyPath, const std::optional<LmValue>& v) = 0;
};

struct LmKeyframeAnimation {
  std::string keyPath;
  std::vector<LmValue> values;
  std::vector<double> keyTimes;
  std::vector<LmMediaTimingFunction> timingFunctions;
  double duration = 1.0;
  bool fillBoth = false;
  bool removedOnCompletion = true;
  // Value at local time t, or nothing when t lies outside an unfilled timeline.
  std::optional<LmValue> valueAtTime(double t) const;
  void applyForTime(double t, LmValueSink* presentationObject, LmValueSink* modelObject) const;
};
