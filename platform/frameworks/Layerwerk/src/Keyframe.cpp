/*
 * Turns a time into an interpolated value: valueAtTime picks the segment, eases the fraction
 * within it through a cubic curve and blends the two neighbouring keyframes, and applyForTime
 * hands the result to a sink.
 */
#include "Layerwerk/Keyframe.h"

#include <cmath>

const char* const kLmMediaTimingFunctionLinear = "linear";
const char* const kLmMediaTimingFunctionEaseIn = "easeIn";
const char* const kLmMediaTimingFunctionEaseOut = "easeOut";
const char* const kLmMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";

LmMediaTimingFunction LmMediaTimingFunction::functionWithName(const std::string& name) {
  if (name == kLmMediaTimingFunctionEaseIn) return {0.42, 0, 1, 1};
  if (name == kLmMediaTimingFunctionEaseOut) return {0, 0, 0.58, 1};
  if (name == kLmMediaTimingFunctionEaseInEaseOut) return {0.42, 0, 0.58, 1};
  return {0, 0, 1, 1};
}

double LmMediaTimingFunction::evaluate(double x) const {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  auto bez = [](double a, double b, double t) {
    double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
  };
  // x(t) rises steadily while c1x and c2x lie in 0 to 1, so halving the interval 60 times closes
  // in on the t whose x matches; the progress is the curve's y there.
  double lo = 0, hi = 1, t = x;
  for (int i = 0; i < 60; ++i) {
    t = (lo + hi) / 2;
    double bx = bez(c1x, c2x, t);
    if (bx < x)
      lo = t;
    else
      hi = t;
  }
  return bez(c1y, c2y, t);
}

std::optional<LmValue> LmKeyframeAnimation::valueAtTime(double tIn) const {
  if (values.empty()) return std::nullopt;
  double t = duration > 0 ? tIn / duration : 0;
  if (!fillBoth && (t < 0 || t > 1 || (removedOnCompletion && t >= 1 && tIn > duration))) return std::nullopt;
  size_t n = values.size();
  std::vector<double> times = keyTimes;
  // A list of the wrong length is replaced by even spacing: three values get 0, 0.5 and 1.
  if (times.size() != n) {
    times.clear();
    for (size_t i = 0; i < n; ++i) times.push_back(n == 1 ? 0 : static_cast<double>(i) / (n - 1));
  }
  if (t <= times.front()) return values.front();
  if (t >= times.back()) return values.back();
  size_t seg = 0;
  while (seg + 1 < n && t > times[seg + 1]) ++seg;
  double span = times[seg + 1] - times[seg];
  // With times 0, 0.5 and 1, t = 0.75 falls in segment 1 at fraction 0.5.
  double f = span > 0 ? (t - times[seg]) / span : 1;
  if (!timingFunctions.empty()) {
    // Segments beyond the end of the list reuse its last curve.
    const auto& tf = timingFunctions[std::min(seg, timingFunctions.size() - 1)];
    f = tf.evaluate(f);
  }
  const LmValue& a = values[seg];
  const LmValue& b = values[seg + 1];
  LmValue out(std::max(a.size(), b.size()), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    double va = i < a.size() ? a[i] : 0, vb = i < b.size() ? b[i] : 0;
    out[i] = va + (vb - va) * f;
  }
  return out;
}

void LmKeyframeAnimation::applyForTime(double t, LmValueSink* presentationObject, LmValueSink* modelObject) const {
  // An empty result is passed on too, so the sink learns when the timeline has no value.
  auto v = valueAtTime(t);
  if (presentationObject) presentationObject->setValueForKeyPath(keyPath, v);
  (void)modelObject;
}
