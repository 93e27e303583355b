// How the focus position settles after each target step: overshoot, ripple
// and the steady state in which the sensed position is compared with the
// open-loop model's, giving the offset the estimator integrates. Kept apart
// from the driver so that it runs on tables; one Update per closed-loop tick.
#pragma once

#include "lumo/lumoTypes.h"

class CApsStabilityMonitor {
 public:
  static constexpr u32 kWindow = 8;
  CApsStabilityMonitor() { Reset(); }
  // Everything cleared, the last target included.
  void Reset();
  // zt: the tick's target (Q8); zG, z: the model's and the sensed position
  // (µm). Returns true when the steady state gives an offset to apply now
  // (ToApply).
  bool Update(i32 zt, float zG, float z, u32 motionHoldOff, i16 validCount);

  float ToApply() const { return toApply; }
  bool SteadyStateValid() const { return ssValid; }
  float Overshoot() const { return overshoot; }
  float OvershootPercent() const { return overshootPct; }
  float Ripple() const { return ripple; }
  float MeanZ() const { return win[0].mean; }
  float VarianceZ() const { return win[0].variance; }
  bool OvershootDetectionStopped() const { return detectionStopped; }
  u32 SamplesSinceStep() const { return k; }

 private:
  struct sWindow {
    float ring[kWindow];
    float sum, sumSq, mean, variance;
  };
  void Push(sWindow* w, float v);
  void NewStep(i32 zt, float z);

  sWindow win[2];  // z, zG
  u32 index;
  u32 k;
  i32 lastTarget, step;
  float peak, overshoot, overshootPct, ripple, minZ, maxZ, ssOffset, toApply;
  bool detectionEnabled, detectionStopped, ssValid;
};
