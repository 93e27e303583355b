/*
 * Holds the arithmetic around a stabiliser loop: keeping targets within the end stops, estimating
 * a slow disturbance, timing how long a step takes to settle, and turning attitudes into
 * image-plane targets and rates. The disturbance and settling estimators and the rate calculation
 * carry state from call to call, so their samples must arrive in order. A settling run goes from
 * Start() through repeated Step() calls until one returns true, after which UpdateStats() can add
 * it to the totals.
 */
#include "drivers/LensCtrlDrv/OisLoopMath.h"

#include <math.h>
#include <string.h>

namespace {

i32 Clamp(i32 v, i32 lo, i32 hi) { return v > hi ? hi : v < lo ? lo : v; }

// Truncated and saturated; NaN gives 0.
i32 ToI32(double v) {
  if (!(v == v)) return 0;
  // Casting a double outside the i32 range is undefined, so both ends are caught first.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<i32>(v);
}

// A third-order low-pass with unit gain at rest: the b terms and 1 + kA1 + kA2 + kA3 both sum to
// about 2.465e-7. That sum is a tiny difference of large terms, so single precision would spoil
// the gain.
constexpr double kB0 = 3.0812373014166297e-8, kB1 = 9.24371190424988e-8;
constexpr double kA1 = -2.987433650055722, kA2 = 2.974946132665442, kA3 = -0.987512236110736;

}  // namespace

// The lower bound is applied last and wins if the margins overlap. With stops of -100 and 100, a
// margin of 10 turns 95 into 90, and a margin of 120 gives 20. Either pointer may be null.
void OisGravityOffsetConstrained(i32* x, i32* y, sOisEndStops const& s, i32 margin) {
  if (x != nullptr) {
    i32 v = *x < s.xMax - margin ? *x : s.xMax - margin;
    *x = v > s.xMin + margin ? v : s.xMin + margin;
  }
  if (y != nullptr) {
    i32 v = *y < s.yMax - margin ? *y : s.yMax - margin;
    *y = v > s.yMin + margin ? v : s.yMin + margin;
  }
}

void COisDisturbanceEstimator::Reset() {
  memset(in, 0, sizeof(in));
  memset(out, 0, sizeof(out));
  est[0] = est[1] = 0;
}

void COisDisturbanceEstimator::Update(i32 px, i32 py, i32 dx, i32 dy, sOisEndStops const& stops) {
  double e[2] = {static_cast<double>(px) - dx, static_cast<double>(py) - dy};
  for (int a = 0; a < 2; ++a) {
    double* u = in[a];
    double* w = out[a];
    double yv = kB0 * e[a] + kB1 * u[0] + kB1 * u[1] + kB0 * u[2] - kA1 * w[0] - kA2 * w[1] - kA3 * w[2];
    // Histories run newest first and shift from the oldest end. They keep the unclamped output, so
    // the end stops limit est without disturbing the recursion.
    u[2] = u[1], u[1] = u[0], u[0] = e[a];
    w[2] = w[1], w[1] = w[0], w[0] = yv;
  }
  est[0] = Clamp(ToI32(out[0][0]), stops.xMin, stops.xMax);
  est[1] = Clamp(ToI32(out[1][0]), stops.yMin, stops.yMax);
}

COisSettlingEstimator::COisSettlingEstimator()
    : settleTick{kTicks, kTicks}, entryTick{-1, -1}, lo{0, 0}, hi{0, 0}, startMag{0, 0}, endMag{0, 0}, count(0),
      stats{}, tick(0), running(0), done(0) {}

void COisSettlingEstimator::Start(i32 tx, i32 ty, i32 window) {
  entryTick[0] = entryTick[1] = -1;
  lo[0] = lo[1] = -window;
  hi[0] = hi[1] = window;
  tick = 0;
  running = 1;
  done = 0;
  // Widened before negation, because the most negative i32 has no positive counterpart.
  startMag[0] = static_cast<u32>(tx < 0 ? -static_cast<i64>(tx) : tx);
  startMag[1] = static_cast<u32>(ty < 0 ? -static_cast<i64>(ty) : ty);
}

bool COisSettlingEstimator::Step(i32 x, i32 y) {
  if (running == 0) return false;
  i32 p[2] = {x, y};
  for (int a = 0; a < 2; ++a) {
    // Leaving the window discards the entry, so the last entry counts: inside at ticks 5 to 7,
    // outside at 8 and inside from 9 on gives 9.
    if (p[a] < lo[a] || p[a] > hi[a]) entryTick[a] = -1;
    else if (entryTick[a] == -1) entryTick[a] = tick;
  }
  if (++tick < kTicks) return false;
  // An axis that never stayed inside, or was inside from the first tick
  // (no step to settle from), counts the whole measurement.
  for (int a = 0; a < 2; ++a) settleTick[a] = entryTick[a] < 1 ? kTicks : entryTick[a];
  endMag[0] = static_cast<u32>(x < 0 ? -static_cast<i64>(x) : x);
  endMag[1] = static_cast<u32>(y < 0 ? -static_cast<i64>(y) : y);
  running = 0;
  done = 1;
  return true;
}

void COisSettlingEstimator::UpdateStats() {
  // Counted first, so the first average divides by 1. A second call for the same run would count
  // it twice.
  ++count;
  u32 v[6] = {static_cast<u32>(settleTick[0]), static_cast<u32>(settleTick[1]), startMag[0], startMag[1], endMag[0],
              endMag[1]};
  for (int i = 0; i < 6; ++i) {
    sStat& s = stats[i];
    s.sum += v[i];
    s.average = static_cast<float>(s.sum / count);
    if (v[i] > s.maximum) s.maximum = v[i];
  }
}

void OisMotionDataToTarget(_sQuaternion const& d, double f, i32* x, i32* y) {
  if (x == nullptr || y == nullptr) return;
  double r[9];
  _GVSRotationMatrixFromQuaternion(r, d);
  // The matrix carries single-precision rounding (about 1e-7), so an
  // optical axis turned into the image plane leaves R22 of that size, not
  // zero: below 1e-6 the axis counts as lying in the image plane.
  if (!(fabs(r[8]) >= 1e-6)) {
    *x = *y = 0;
    return;
  }
  *x = ToI32(-f * r[5] / r[8]);
  *y = ToI32(-f * r[2] / r[8]);
}

void COisRateFromAttitude::Rates(_sQuaternion const& r, double f, double seconds, float* rx, float* ry) {
  if (rx == nullptr || ry == nullptr) return;
  _sQuaternion dr = _GVSMultiplyByInverseOfQuaternion(&r, &previous);
  // Stored before the axis test, so the next call measures from this attitude even if this one
  // returns zero rates.
  previous = r;
  double m[9];
  _GVSRotationMatrixFromQuaternion(m, dr);
  if (!(fabs(m[8]) >= 1e-6)) {
    *rx = *ry = 0;
    return;
  }
  double dx = -f * m[5] / m[8], dy = -f * m[2] / m[8];
  // An interval of 1 ms or less, or NaN, is taken as 5 ms. An interval of 0.01 gives k = 100, so a
  // shift of 0.2 becomes a rate of 20.
  double k = fabs(seconds) <= 0.001 || !(seconds == seconds) ? 200.0 : 1.0 / seconds;
  *rx = static_cast<float>(dx * k);
  *ry = static_cast<float>(dy * k);
}
