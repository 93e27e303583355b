// The two-camera focus estimator: relates the lens positions of two cameras
// looking at the same scene (positions normalised by 65536). The estimator
// is not part of this image yet: every operation answers failure.
#pragma once

#include "lumo/lumoTypes.h"

class CAMSAFWrapper {
 public:
  CAMSAFWrapper() = default;
  virtual ~CAMSAFWrapper() = default;

  // 0 on success; -1 here.
  virtual int Initialize(void const* configuration) {
    (void)configuration;
    return -1;
  }
  virtual int Update(i32 positionA, i32 positionB, float elapsedSeconds) {
    (void)positionA;
    (void)positionB;
    (void)elapsedSeconds;
    return -1;
  }
  // No estimate: 0 with a failure status of -1.
  virtual float GetSlope() { return 0.0f; }
  virtual float GetOffset() { return 0.0f; }
  virtual float GetOffsetCovariance() { return 0.0f; }
  virtual int GetMeasurementStatus() { return -1; }
};
