// The two-camera focus estimator for dual-camera image capture: relates the
// lens positions of two cameras looking at the same scene (positions in
// 16.16, normalised by 65536 before use).
#pragma once

#include "drivers/Algorithm/3A/MasterSlaveAFEstimator.h"
#include "lumo/lumoTypes.h"

struct MasterSlaveAFEstimatorConfigParams;

class CAMSAFWrapper {
 public:
  CAMSAFWrapper() = default;
  virtual ~CAMSAFWrapper() = default;

  // With a configuration its values, without one the defaults; then the
  // published values go back to the starting state. 0.
  virtual int Initialize(void const* configuration) {
    if (configuration != nullptr)
      estimator.setConfigParams(static_cast<MasterSlaveAFEstimatorConfigParams const*>(configuration));
    else
      estimator.setDefaultConfigParams();
    estimator.reset();
    return 0;
  }
  // One simultaneous pair (16.16 positions) at `timeSeconds`; 0, or -1
  // before Initialize.
  virtual int Update(i32 positionA, i32 positionB, float timeSeconds) {
    MasterSlaveAFEstimatorInputs const in{float(positionA) / 65536.0f, float(positionB) / 65536.0f, timeSeconds};
    estimator.update(&in);
    return estimator.configured ? 0 : -1;
  }
  virtual float GetSlope() { return estimator.slope; }
  virtual float GetOffset() { return estimator.offset; }
  virtual float GetOffsetCovariance() { return estimator.offsetVariance; }
  // 0 accepted, 3 rejected, 4 offset re-anchored; -1 before Initialize.
  virtual int GetMeasurementStatus() { return estimator.configured ? int(estimator.measurementStatus) : -1; }
  MasterSlaveAFEstimator const& Estimator() const { return estimator; }

 private:
  MasterSlaveAFEstimator estimator;
};
