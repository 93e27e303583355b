/*
 * Tracks a line between two focus positions with a scalar filter that corrects either the offset
 * or the slope on an accepted pair. update predicts both variances from the time since the last
 * accepted pair, checks the input ranges and gates the residual; a pair that fails the gate may
 * enter the outlier window, and a window that agrees moves the offset. A configuration call has to
 * come before update. An update that passes the range checks ends by publishing the line and its
 * variances.
 */
#include "drivers/Algorithm/3A/MasterSlaveAFEstimator.h"

#include <string.h>

#include "bases/CSensorTuningParam.h"

namespace {
float Clamp(float v, float lo, float hi) {
  if (v > hi) v = hi;  // the cap first, then the floor
  if (v < lo) v = lo;
  return v;
}
}  // namespace

void MasterSlaveAFEstimator::setDefaultConfigParams() {
  updatePolicy = 1;
  masterNoiseVariance = 2.25e-6f;
  slaveNoiseVariance = 2.5e-5f;
  slopeProcessNoise = 1.5e-6f;
  offsetProcessNoise = 1e-7f;
  slopeModeExitVariance = 0.012f;
  offsetModeExitVariance = 2e-5f;
  minSlopeVariance = 1e-4f;
  minOffsetVariance = 2.25e-6f;
  maxSlopeVariance = 0.02f;
  maxOffsetVariance = 0.01f;
  masterMin = 3.95f;
  masterMax = 4.04f;
  slaveMin = 6.55f;
  slaveMax = 6.75f;
  cfgInitialSlope = 2.72f;
  cfgInitialOffset = -4.2f;
  masterReference = slaveReference = 0;
  innovationGate = 9.0f;
  outlierWindowSize = 3;
  outlierVarianceThreshold = 1e-4f;
  reanchorVarianceGain = 2.0f;
  reanchorVarianceMax = maxOffsetVariance;
  windowSize = 3;
  windowSlope = 2.72f;
  initialSlope = 2.72f;
  initialOffset = -4.2f;
  initialSlopeVariance = 0.02f;
  initialOffsetVariance = 0.01f;
  windowEnabled = true;
  windowInverseSize = 1.0f / 3;
  windowInverseSizeMinusOne = 0.5f;
  configured = true;
}

void MasterSlaveAFEstimator::setConfigParams(MasterSlaveAFEstimatorConfigParams const* p) {
  if (p == nullptr) return;
  updatePolicy = p->b;
  float const* f = p->f;
  masterNoiseVariance = f[0];
  slaveNoiseVariance = f[1];
  slopeProcessNoise = f[2];
  offsetProcessNoise = f[3];
  slopeModeExitVariance = f[4];
  offsetModeExitVariance = f[5];
  minSlopeVariance = f[6];
  minOffsetVariance = f[7];
  maxSlopeVariance = f[8];
  maxOffsetVariance = f[9];
  masterMin = f[10];
  masterMax = f[11];
  slaveMin = f[12];
  slaveMax = f[13];
  cfgInitialSlope = f[14];
  cfgInitialOffset = f[15];
  masterReference = f[16];
  slaveReference = f[17];
  innovationGate = f[18];
  outlierWindowSize = p->c;
  outlierVarianceThreshold = p->g[0];
  reanchorVarianceGain = p->g[1];
  reanchorVarianceMax = maxOffsetVariance;
  u32 const n = outlierWindowSize;
  // A size of 3 to 5 fits the fixed arrays and sets the matching reciprocals for the mean and the
  // sample variance: 1/4 and 1/3 for a size of 4.
  if (n >= 3 && n <= 5) {
    windowSize = n;
    windowSlope = cfgInitialSlope;
    windowEnabled = true;
    windowInverseSize = 1.0f / float(n);
    windowInverseSizeMinusOne = 1.0f / float(n - 1);
  } else if (n > 5) {
    windowFlags |= kWindowAbove5;
    windowSize = 5;
  } else {
    windowFlags |= kWindowBelow3;
    windowSize = 3;
  }
  initialSlope = cfgInitialSlope;
  initialOffset = cfgInitialOffset;
  initialSlopeVariance = maxSlopeVariance;
  initialOffsetVariance = maxOffsetVariance;
  configured = true;
}

void MasterSlaveAFEstimator::ClearWindow() {
  memset(windowMaster, 0, sizeof windowMaster);
  memset(windowSlave, 0, sizeof windowSlave);
  windowVariance = 0;
  windowFlags = 0;
  windowCount = 0;
  windowWriteIndex = 0;
  windowOffset = 0;
  windowFill = 0;
  windowFull = false;
  windowCleared = true;
}

void MasterSlaveAFEstimator::reset() {
  slope = initialSlope;
  offset = initialOffset;
  slopeVariance = initialSlopeVariance;
  offsetVariance = initialOffsetVariance;
  estimationMode = 0;
  if (!windowCleared) ClearWindow();
  maxMasterSeen = 0;
  firstUpdatePending = true;
}

void MasterSlaveAFEstimator::update(MasterSlaveAFEstimatorInputs const* in) {
  if (in == nullptr) return;
  if (!configured) {
    errorFlags |= kNotConfigured;
    return;
  }
  firstUpdatePending = false;
  updateCount++;
  float const m = in->master, s = in->slave, t = in->time;
  float a, b, Ps, Po;
  // lastAcceptedTime stays 0 until a pair is accepted or the line is re-anchored, so times have to
  // be positive; until then each update starts from the initial line.
  if (lastAcceptedTime <= 0) {
    estSlope = a = initialSlope;
    estOffset = b = initialOffset;
    estSlopeVariance = Ps = initialSlopeVariance;
    estOffsetVariance = Po = initialOffsetVariance;
  } else {
    float const dt = t - lastAcceptedTime;
    a = estSlope;
    b = estOffset;
    // Uncertainty grows with elapsed time. The grown values stay local until a pair is accepted,
    // so a rejected pair does not make the next prediction count the same interval twice.
    Ps = Clamp(estSlopeVariance + dt * slopeProcessNoise, minSlopeVariance, maxSlopeVariance);
    Po = Clamp(estOffsetVariance + dt * offsetProcessNoise, minOffsetVariance, maxOffsetVariance);
  }
  if (m < masterMin || m > masterMax) {
    errorFlags |= kMasterRange;
    return;
  }
  if (s < slaveMin || s > slaveMax) {
    errorFlags |= kSlaveRange;
    return;
  }
  u32 const mode = estimationMode;  // the parameter this update refines
  float const x = m - masterReference;
  // Master noise reaches the slave axis through the slope, hence its square. With the default
  // configuration R is 2.5e-5 + 2.72 * 2.72 * 2.25e-6 = 4.16e-5; a starting Po of 0.01 then gives
  // an offset gain of about 0.996.
  float const R = slaveNoiseVariance + a * a * masterNoiseVariance;
  float const S = Po + R;
  float gain = 0;
  if (estimationMode == 0) gain = float((1.0 / double(S)) * double(Po));
  else if (estimationMode == 1) gain = float((1.0 / (double(Ps) * x * x + double(R))) * (double(Ps) * x));
  innovationVariance = S;
  float const r = (s - slaveReference) - (b + a * x);
  innovation = r;
  float const q = S > 0 ? r * r / S : 0;
  normalizedInnovation = q;
  u32 result;
  // q is the squared residual over its variance, so a gate of 9 accepts residuals of up to three
  // standard deviations.
  if (q <= innovationGate) {
    if (m > maxMasterSeen) maxMasterSeen = m;
    if (estimationMode == 0) {
      estSlope = a;
      estSlopeVariance = Ps;
      estOffset = b + gain * r;
      float const v = Po * (1 - gain);
      estOffsetVariance = v > minOffsetVariance ? v : minOffsetVariance;
    } else if (estimationMode == 1) {
      estOffset = b;
      estOffsetVariance = Po;
      estSlope = a + gain * r;
      float const v = Ps * (1 - x * gain);
      estSlopeVariance = v > minSlopeVariance ? v : minSlopeVariance;
    }
    // An accepted pair discards the collected outliers, so pairs from before and after it never
    // share a window.
    if (!windowCleared) ClearWindow();
    result = kAccepted;
    lastAcceptedTime = t;
  } else if (m > maxMasterSeen) {
    result = kRejected;  // a new master maximum is never collected
  } else {
    bool examine = false;
    result = kRejected;
    if (windowEnabled) {
      windowCleared = false;
      windowMaster[windowWriteIndex] = m;
      windowSlave[windowWriteIndex] = s;
      windowWriteIndex = windowWriteIndex + 1 >= windowSize ? 0 : windowWriteIndex + 1;
      windowCount++;
      if (windowCount < windowSize) {
        windowFill = windowCount;
      } else {
        windowFill = windowSize;
        windowFull = true;
      }
      // Once full, the ring is examined again at every further collected outlier, with the newest
      // pair replacing the oldest.
      examine = windowFull;
    } else {
      windowFlags |= kWindowOff;
      examine = windowFull;
    }
    if (examine) {
      float variance = windowVariance, mean = windowOffset;
      if (windowFill == windowSize) {
        float d1 = 0, d2 = 0;
        for (u32 i = 0; i < windowSize; ++i) {
          float const d = windowSlave[i] - windowSlope * windowMaster[i];
          d1 += d;
          d2 += d * d;
        }
        mean = d1 * windowInverseSize;
        // Sample variance of the offsets implied by the fixed windowSlope. Offsets of -4.200,
        // -4.195 and -4.205 have mean -4.2 and variance 5e-5 / 2 = 2.5e-5, below the default
        // threshold of 1e-4, so they re-anchor the line.
        variance = windowInverseSizeMinusOne * (mean * mean * float(windowSize) + d2 - 2 * d1 * mean);
        windowOffset = mean;
        windowVariance = variance;
      } else {
        windowFlags |= kWindowNotFull;
      }
      if (variance < outlierVarianceThreshold) {
        // The outliers agree: the line has moved, the offset follows them.
        estOffset = windowOffset;
        float const v = variance * reanchorVarianceGain;
        // No floor is needed here: the next prediction clamps the variance to at least
        // minOffsetVariance.
        estOffsetVariance = v < reanchorVarianceMax ? v : reanchorVarianceMax;
        lastAcceptedTime = t;
        if (!windowCleared) ClearWindow();
        result = kReanchored;
      }
    }
  }
  if (updatePolicy == 1) {
    estimationMode = 0;
  } else if (updatePolicy == 0) {
    // Policy 0 refines one parameter until its variance falls below its exit value, then turns to
    // the other. The switch affects the next update, which is why mode was saved before the
    // correction.
    if (estimationMode == 1 && estSlopeVariance < slopeModeExitVariance) estimationMode = 0;
    else if (estimationMode == 0 && estOffsetVariance < offsetModeExitVariance) estimationMode = 1;
  }
  // The gain is published even when the pair was rejected and the gain was not applied.
  if (mode == 0) offsetGain = gain;
  else if (mode == 1) slopeGain = gain;
  lastUpdateTime = lastAcceptedTime;
  measurementStatus = result;
  slope = estSlope;
  offset = estOffset;
  slopeVariance = estSlopeVariance;
  offsetVariance = estOffsetVariance;
}
