// The stabilisation loop's arithmetic, kept apart from the driver so that it
// runs on tables: the slow external-disturbance estimate the drive holds
// against, the gravity offset kept inside the end stops, the settling
// measurement and its statistics, and the lens target that cancels an
// attitude change. Positions are Q24.8 um throughout.
#pragma once

#include "drivers/VIS/GVSQuaternion.h"
#include "lumo/lumoTypes.h"

// Maximum and minimum per axis.
struct sOisEndStops {
  i32 xMax, xMin, yMax, yMin;
};

// The gravity offset's distance from the end stops (73 um).
constexpr i32 kOisGravityMargin = 18688;

// x = max(min(x, max - margin), min + margin) per axis (the lower bound wins
// when the window is empty).
void OisGravityOffsetConstrained(i32* x, i32* y, sOisEndStops const& s, i32 margin = kOisGravityMargin);

// Third-order low-pass of unit gain at zero frequency on position minus
// applied drive, per axis; the estimate is truncated, saturated and kept
// inside the given end stops.
class COisDisturbanceEstimator {
 public:
  COisDisturbanceEstimator() { Reset(); }
  void Reset();
  void Update(i32 px, i32 py, i32 dx, i32 dy, sOisEndStops const& stops);
  i32 X() const { return est[0]; }
  i32 Y() const { return est[1]; }

 private:
  double in[2][3], out[2][3];
  i32 est[2];
};

// The settling measurement: started with the target's magnitudes, it
// watches both axes for 15 ticks and reports, per axis, the tick from which
// the position stayed inside its window (15 when it never did, or when it
// was inside from the first tick).
class COisSettlingEstimator {
 public:
  static constexpr i32 kTicks = 15;
  struct sStat {
    u32 sum;
    float average;
    u32 maximum;
  };
  COisSettlingEstimator();
  void Start(i32 tx, i32 ty, i32 window = 640);
  bool Running() const { return running != 0; }
  bool Done() const { return done != 0; }
  // One tick; true once the measurement completes.
  bool Step(i32 x, i32 y);
  // Adds the completed measurement to the statistics.
  void UpdateStats();
  i32 SettleTick(int axis) const { return settleTick[axis != 0]; }
  u32 Count() const { return count; }
  // 0, 1: settle tick x, y; 2, 3: start magnitude; 4, 5: end magnitude.
  sStat const& Stat(int i) const { return stats[i < 0 ? 0 : i > 5 ? 5 : i]; }

 private:
  i32 settleTick[2], entryTick[2], lo[2], hi[2];
  u32 startMag[2], endMag[2];
  u32 count;
  sStat stats[6];
  i32 tick;
  u8 running, done;
};

// The lens target (Q24.8 um) that cancels the attitude change d for a focal
// length f (Q24.8 um): (-f R12 / R22, -f R02 / R22), (0, 0) when the optical
// axis lies in the image plane; saturated to the i32 range.
void OisMotionDataToTarget(_sQuaternion const& d, double f, i32* x, i32* y);

// Image-plane rates (Q24.8 um per second) from successive attitude changes r
// (each relative to the same reference): the lens shift of the step from the
// previous r over `seconds`, taken as one 5 ms record when `seconds` is at
// most 1 ms.
class COisRateFromAttitude {
 public:
  void Reset() { previous = {1, 0, 0, 0}; }
  void Rates(_sQuaternion const& r, double f, double seconds, float* rx, float* ry);

 private:
  _sQuaternion previous{1, 0, 0, 0};
};
