// The stabilisation control law of one lens driver: each tick it turns the
// target and measured position of each axis (Q24.8 um) into a drive, and it
// watches the lens for electrostatic oscillation against its end stops.
// Built: the version-0 state-space pair (also the fallback), the version
// table, the set-driven load controllers of versions 9 to 25
// (COisControllerLoad), the modes and resets, the step, the safe-state ramp
// (without the plant-model estimate), the electrostatic detector and the
// recovery ramp of the load controllers. The other fixed pairs (versions 1
// to 8) are not built yet: selecting one of those pairs logs so and keeps
// the version-0 pair.
#pragma once

#include "bases/InnerLoopParams.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "lumo/CObject.h"

// A fixed state-space pair member: drive = C x with the state before the
// update, then x = A x + B (target, position); x0 integrates target - position.
class COisControllerPositionStabilizationLQGv14 {
 public:
  static constexpr int kStates = 5;
  COisControllerPositionStabilizationLQGv14();
  virtual ~COisControllerPositionStabilizationLQGv14() = default;
  virtual float run(float target, float position);
  virtual char const* name() const { return "LQGv14"; }
  virtual void reset();

 private:
  float lastIn[2];
  float x[kStates];
  float last;
};

// Safe-state parameters: decay per tick, ramp mode, start and end positions.
struct sControllerSafeModeParams {
  float decay;
  i16 mode;
  i32 start;
  i32 end;
};
struct sOisSafeModeParams {
  float decay;
  i16 mode;
  i32 startX, startY, endX, endY;
};

// One axis's way into the safe state: the last drive decays (mode 0:
// geometrically, the position estimate with it; mode 1: a linear ramp to 0)
// while the lens is taken from the start to the end position.
class COisSafeState {
 public:
  enum : u32 { kEntered = 0x200, kBadDecay = 0x400, kNoParams = 0x800 };
  COisSafeState() { Clear(); }
  void Clear();
  // The position low-pass (unit gain at zero frequency) and the drive kept
  // at each control step.
  void Track(float position, float drive);
  u32 SetParams(sControllerSafeModeParams const& p);
  float Step();
  float PositionEstimate() const { return estimate; }
  float FilteredPosition() const { return lpY; }
  bool Active() const { return active; }
  u32 Status() const { return status; }

 private:
  bool loaded, active, targetCheck;
  float decay, start, end, drive, step, estimate, limit;
  i16 mode;
  float lpX, lpY;
  u32 status;
};

// The image of the module calibration the laws adapt to.
struct sNVMUpdateParams {
  float f0;
  float q;
  float aux[4];
  i32 hardStopP;
  i32 hardStopN;
  u32 leadMode;
  u32 overrideFlag;
  float lead1K, lead1Tau, lead2K, lead2Tau;
  float f0Override, qOverride;
  float tempRef;
};

struct sLCOisEsDetection {
  u32 state;
  i32 countdown;
  i32 quietLimit;
  i32 sectionLength;
  i32 holdLength;
  float oscFactor;
  float errorFactor;
  float targetFactor;
  u32 triggerCount;
  i32 margin;
  i32 approachBand;
  i32 bufferStep;
  i32 bufferMax;
  float oscRatio;
  float approachRatio;
  float hp[5];  // b0 b1 b2 a1 a2, y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2
  float lp[5];
  u32 unused[2];
};

// The four end-stop margins of the dynamic electrostatic buffer.
struct sLCDynamicEsBuffer {
  i32 xMax, xMin, yMax, yMin;
};

class COisControllerLoad;

class COisModelDrv : public CObject {
 public:
  COisModelDrv(char const* name, CObject* parent);
  ~COisModelDrv() override;
  using CObject::Info;
  int Info() const override;

  void SetCalibrationData(sOisCalData const* cal);
  // 1 when a load pair was configured (versions 9 to 25), else 0.
  int SelectController(u32 version);
  COisControllerLoad const* LoadController(int axis) const { return load[axis != 0 ? 1 : 0]; }
  void SetUseFFWOverride(bool on);
  void SetMotionDataRate(u32 rate);
  u32 SelectedControllerVer() const { return version; }
  u8 QueryUseWithInnerLoop() const { return innerLoop; }
  // The inner-loop parameter sets captured from the calibration's override
  // controller (the first byte 0 when absent); nothing for a null pointer.
  void QueryInnerLoopParam(sInnerLoopParams* x, sInnerLoopParams* y) const;
  void ResetController();
  void SetMode(u32 mode);
  u32 Mode() const { return runMode; }
  void Step(int tx, int ty, int px, int py, int* ux, int* uy);

  u32 EsDetection(int tx, int ty, int utx, int uty, int ex, int ey, int px, int py, sLCDynamicEsBuffer* buf);
  // Detection starts over (state 6) and the load controllers leave the
  // recovery ramp.
  void ResetEsDetection();
  // Both load controllers ramp from the position (x, y) to the goal (x, y);
  // nothing while both already are on the ramp. Only the load pair of
  // versions 9 to 25 steps with it.
  void SetOisEsdRecoveryMode(int px, int py, int gx, int gy);
  // The temperature (degrees C) for the load controllers' feed-forward.
  void UpdateTemperatureModel(float celsius);
  void GetEsDetectionCounters(u32* oscillations, u32* sections);
  sLCOisEsDetection const& EsBlock() const { return es; }
  sNVMUpdateParams const& NvmParams(int axis) const { return nvm[axis != 0 ? 1 : 0]; }

  void LoadSafeStateParams(sOisSafeModeParams const& p);
  void SafeStateStep(int* px, int* py, int* ux, int* uy);
  COisSafeState const& SafeState(int axis) const { return safe[axis != 0 ? 1 : 0]; }

 private:
  // One axis's electrostatic filter state.
  struct sEsAxis {
    float hpT[4], hpE[4], lp[4];  // x1 x2 y1 y2
    float energyT, energyE;
    float prevPos;
    bool primed;
    u32 upperApproach, upperHit, lowerApproach, lowerHit;
  };
  static void EsClear(sEsAxis& a, bool states);
  u32 EsCheck(sEsAxis& a, int target, int error, int position, int upper, int lower, bool withBuffer);

  sOisCalData const* cal;
  COisControllerPositionStabilizationLQGv14 lqg[2];
  u32 runMode;
  u32 version;
  u8 innerLoop;
  // The set numbers (X, Y) the selected version names, for the load
  // controllers; -1 for a fixed pair.
  int set[2];
  sNVMUpdateParams nvm[2];
  sInnerLoopParams innerLoopParams[2];
  sLCOisEsDetection es;
  sEsAxis esAxis[2];
  COisSafeState safe[2];
  u32 oscillations;
  u32 sections;
  u32 nonFinite;
  COisControllerLoad* load[2];
  bool LoadActive() const;
};
