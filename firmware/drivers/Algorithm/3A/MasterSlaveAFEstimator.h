// The line relating two cameras' focus positions on the same scene,
// slave = slope x master + offset, learnt online from simultaneous pairs:
// a scalar recursive estimator that refines the offset or the slope one at a
// time, gates outliers by their normalised innovation, and re-anchors the
// offset when a window of consecutive outliers agree. Pure code, floats.
#pragma once

#include "lumo/lumoTypes.h"

struct MasterSlaveAFEstimatorConfigParams;

struct MasterSlaveAFEstimatorInputs {
  float master, slave, time;  // positions, seconds
};

class MasterSlaveAFEstimator {
 public:
  // measurementStatus
  enum : u32 { kAccepted = 0, kRejected = 3, kReanchored = 4 };
  // errorFlags, OR-ed in and never cleared
  enum : u32 { kNotConfigured = 16, kMasterRange = 32, kSlaveRange = 64 };
  // windowFlags
  enum : u32 { kWindowAbove5 = 1, kWindowBelow3 = 2, kWindowOff = 4, kWindowNotFull = 8 };
  enum : u32 { kWindowMax = 5 };

  // The configuration in words: 0 unused, 1 update policy (0 alternate
  // offset and slope, 1 offset only), 2-20 floats (noise variances, process
  // noises, mode exits, floors, caps, ranges, initial slope and offset,
  // references, gate), 21 outlier window size (3 .. 5), 22 its variance
  // threshold, 23 the re-anchor variance gain. The re-anchored offset's
  // variance is capped at the offset variance's cap.
  void setDefaultConfigParams();
  void setConfigParams(MasterSlaveAFEstimatorConfigParams const* p);
  void reset();
  void update(MasterSlaveAFEstimatorInputs const* in);

  // Published result.
  float slope = 0, offset = 0, slopeVariance = 0, offsetVariance = 0;
  float slopeGain = 0, offsetGain = 0;
  u32 estimationMode = 0;
  float innovation = 0, innovationVariance = 0, normalizedInnovation = 0, lastUpdateTime = 0;
  u32 measurementStatus = 0;
  u32 errorFlags = 0;
  u32 windowFlags = 0;
  u32 windowSize = 0;
  bool configured = false;

 private:
  void ClearWindow();
  // The configuration.
  u32 updatePolicy = 1;
  float masterNoiseVariance = 0, slaveNoiseVariance = 0, slopeProcessNoise = 0, offsetProcessNoise = 0;
  float slopeModeExitVariance = 0, offsetModeExitVariance = 0, minSlopeVariance = 0, minOffsetVariance = 0;
  float maxSlopeVariance = 0, maxOffsetVariance = 0, masterMin = 0, masterMax = 0, slaveMin = 0, slaveMax = 0;
  float cfgInitialSlope = 0, cfgInitialOffset = 0, masterReference = 0, slaveReference = 0, innovationGate = 0;
  u32 outlierWindowSize = 3;
  float outlierVarianceThreshold = 0, reanchorVarianceGain = 0, reanchorVarianceMax = 0;
  // Starting state.
  float initialSlope = 0, initialOffset = 0, initialSlopeVariance = 0, initialOffsetVariance = 0;
  // Outlier window.
  bool windowFull = false;
  float windowOffset = 0, windowVariance = 0, windowSlope = 0;
  float windowMaster[kWindowMax] = {}, windowSlave[kWindowMax] = {};
  u32 windowCount = 0, windowWriteIndex = 0, windowFill = 0;
  bool windowEnabled = false, windowCleared = true;
  float windowInverseSize = 0, windowInverseSizeMinusOne = 0;
  bool firstUpdatePending = true;
  // Working state.
  float estSlope = 0, estOffset = 0, estSlopeVariance = 0, estOffsetVariance = 0;
  float lastAcceptedTime = 0, maxMasterSeen = 0;
  u32 updateCount = 0;
};
