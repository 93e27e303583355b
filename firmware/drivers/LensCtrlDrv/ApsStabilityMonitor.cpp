/*
 * Watches a position after each target change and reports when its steady offset may be applied.
 * Update drives everything: a changed target restarts the statistics through NewStep, Push
 * refreshes two eight-sample windows (win[0] for z, win[1] for zG), and k, the samples since the
 * step, opens and closes the measurements.
 */
#include "drivers/LensCtrlDrv/ApsStabilityMonitor.h"

#include <math.h>
#include <string.h>

namespace {

constexpr u32 kRippleFrom = 16, kPeakFrom = 4, kSteadyFrom = 25, kDetectionUntil = 32;
constexpr i32 kOvershootStep = 5120;  // 20 µm in Q8
constexpr float kZgVarianceLimit = 2.0f, kZVarianceLimit = 4.0f;

}  // namespace

void CApsStabilityMonitor::Reset() {
  memset(win, 0, sizeof(win));
  index = 0;
  k = 0;
  // With the last target at 0, the next nonzero target counts as a step from 0.
  lastTarget = step = 0;
  peak = overshoot = overshootPct = ripple = minZ = maxZ = ssOffset = toApply = 0.0f;
  detectionEnabled = true;
  detectionStopped = false;
  ssValid = false;
}

void CApsStabilityMonitor::NewStep(i32 zt, float z) {
  overshoot = overshootPct = 0.0f;
  detectionEnabled = true;
  detectionStopped = false;
  ssValid = false;
  ripple = minZ = maxZ = 0.0f;
  memset(win, 0, sizeof(win));
  index = 0;
  k = 0;
  toApply = 0.0f;
  // Must come before lastTarget is overwritten. ssOffset is left as it was, unlike in Reset.
  step = zt - lastTarget;
  lastTarget = zt;
  peak = z;
}

void CApsStabilityMonitor::Push(sWindow* w, float v) {
  // Eight samples are summed afresh each time: no rounding drift builds up
  // over a long hold, and the variance is taken about the mean, which equals
  // (8 sum of squares - sum^2) / 56 without its cancellation.
  w->ring[index] = v;
  float sum = 0.0f;
  for (u32 i = 0; i < kWindow; ++i) sum += w->ring[i];
  float const n = static_cast<float>(kWindow);
  float const mean = sum / n;
  float sq = 0.0f, dev = 0.0f;
  for (u32 i = 0; i < kWindow; ++i) {
    sq += w->ring[i] * w->ring[i];
    dev += (w->ring[i] - mean) * (w->ring[i] - mean);
  }
  w->sum = sum;
  w->sumSq = sq;
  w->mean = mean;
  w->variance = dev / (n - 1.0f);
}

bool CApsStabilityMonitor::Update(i32 zt, float zG, float z, u32 motionHoldOff, i16 validCount) {
  // A non-finite sample leaves all state untouched, k included.
  if (!isfinite(z) || !isfinite(zG)) return false;
  if (zt != lastTarget) NewStep(zt, z);
  Push(&win[0], z);
  Push(&win[1], zG);
  // Advanced only after both pushes, so the two windows keep samples of the same moment in the
  // same slot.
  index = (index + 1) % kWindow;
  if (k >= kRippleFrom) {
    if (k == kRippleFrom) minZ = maxZ = z;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
    ripple = fabsf(maxZ - minZ);
  }
  if (!detectionStopped) {
    if (k >= kPeakFrom) {
      if (step > 0 ? z > peak : z < peak) peak = z;
      // ssValid is still the previous sample's verdict here, so overshoot is first computed at k =
      // 26 and last at k = 32.
      if (ssValid) {
        overshoot = step > 0 ? peak - win[0].mean : win[0].mean - peak;
        i32 const magnitude = step < 0 ? -step : step;
        // The step is in Q8 and overshoot in µm: 2 µm on a step of 10240 (40 µm) gives 5 percent.
        // Steps of 20 µm or less report 0.
        overshootPct = magnitude > kOvershootStep ? overshoot * 25600.0f / magnitude : 0.0f;
      }
    }
    if (motionHoldOff > 1) {
      detectionEnabled = false;
      detectionStopped = true;
    } else if (k == kDetectionUntil) {
      detectionStopped = true;
    }
  }
  bool apply = false;
  if (k >= kSteadyFrom) {
    // By k = 25 both windows hold only samples taken since the step, none of the zeros NewStep
    // wrote.
    ssValid = !(motionHoldOff > 1 || win[1].variance >= kZgVarianceLimit || win[0].variance >= kZVarianceLimit);
    if (ssValid) ssOffset = win[1].mean - win[0].mean;
    if (ssValid && validCount >= 1) {
      toApply = ssOffset;
      apply = true;
    }
  }
  ++k;
  return apply;
}
