// The set-driven stabilisation controller of one axis: an LQI law (integral
// of the tracking error plus state feedback) over an observer of the
// stage's resonance, with a feed-forward path that inverts the resonance
// for the shaped target (and, by its lead filters, a stage's stiffening
// against fast moves). Its parameters come from a table of controller
// sets, chosen by band from the module's plant frequency and adapted to the
// module's calibration (plant frequency and quality); the gains are placed
// from the set's closed-loop and observer poles for the plant in use. Sets
// made for an actuator's own position loop carry that loop's parameters,
// and their plant is the stage with the loop closed. A set may add a
// disturbance observer (the plant's inverse on the measurement against the
// command, low-passed, taken off the drive) and a notch on the control.
// A set may also let the feed-forward follow the resonance's drift with
// temperature. After an electrostatic oscillation the controller can be put
// on a recovery ramp that leads its target from the lens's position to a
// goal, in place of the caller's target.
#pragma once

#include "bases/InnerLoopParams.h"
#include "common/math/ControlMath.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "lumo/CObject.h"

// One controller set. A band gives the plant frequencies it serves, the
// closed-loop resonance (Hz, Q) and integrator pole (Hz) the feedback gains
// are placed for, and the resonance (Hz, Q) the observer's error decays
// with. The observer models the plant at the set's default frequency and
// quality, or the module's where the update modes take them.
struct sOisControllerBand {
  float fLow, fHigh;
  float closedHz, closedQ, integratorHz;
  float estimatorHz, estimatorQ;
};
struct sOisControllerSet {
  char const* name;
  sOisControllerBand band[5];
  u32 bandCount;  // 0: an empty set (every drive 0)
  // The plant values accepted from the calibration, and the defaults.
  float fRange[2], qRange[2], fDefault, qDefault;
  // Update modes of the observer's plant frequency and quality from the
  // calibration (f0, Q): 0 keeps the set's. Without an inner loop, frequency
  // 1 f0, 2 freqA + freqB f0; quality 1 Q, 3 qA + qB Q; each accepted inside
  // its range. With one, 1 the quadratic freqC (qD) in f0 (Q), 2 the value
  // fitted from the plant's pole when it is plausible, else the quadratic;
  // accepted when f0 (Q) lies inside its range.
  u8 observerFreqMode, observerQMode;
  float freqA, freqB, freqC[3];
  float qA, qB, qD[3];
  u8 ffw, dob, notch, innerLoop;
  // Disturbance observer: low-pass cut-off (Hz) and gain, and the extra
  // delay (ticks, at most 2) of the command it compares with.
  float dobHz, dobGain;
  u32 dobDelay;
  // Notch on the control: centre (Hz), width (Hz), gain at the centre.
  float notchHz, notchWidth, notchDepth;
  // Feed-forward: gain, target-shaping cut-off per motion rate (Hz), the
  // LQI target's delay (ticks, at most 3) and the slew limit (um per tick,
  // 0 none).
  float ffwGain, shapeHz[2];
  u32 targetDelay;
  float slewLimit;
  // The actuator's own position loop, for sets made for a hardware inner
  // loop (word 0: none): its proportional gain and its derivative time in
  // units of 4 ms, as the actuator takes them. The law's plant is then the
  // stage with that loop closed.
  sInnerLoopParams innerLoopParams;
  // Temperature model of the feed-forward (tempModel 0: off): the
  // resonance's angular frequency (rad/s) and damping ratio as quadratics
  // in the temperature's distance (degrees C) from tempRef; the module's
  // calibration fixes their values at its own reference temperature. The
  // gains follow once the temperature has moved by tempThreshold.
  u8 tempModel;
  float tempRef, tempThreshold;
  float omegaPoly[3], zetaPoly[3];
  // Feed-forward lead filters of the shaped target, k tau s / (tau s + 1)
  // each: the drive a stage needs beyond its resonance's inverse when an
  // element such as a viscoelastic damper stiffens it against fast moves
  // (k the added stiffness over the spring's, tau its relaxation time, s).
  // With the temperature model each gain follows its quadratic in the
  // temperature's distance from tempRef, re-based so that the set's gain
  // holds at the module's reference.
  u8 ffwLeadOn[3];
  float ffwLeadK[3], ffwLeadTau[3];
  float ffwLeadKPoly[3][3];
};

class COisControllerLoad : public CObject {
 public:
  enum : u32 { kSets = 28 };
  enum : u32 { kNever = 0, kIdle = 1, kMatrix = 2, kBlocks = 3, kSafe = 4, kRecovery = 5 };
  // Status bits.
  enum : u32 {
    kStatusMatrixNotConfigured = 0x2,
    kStatusBlocksNotConfigured = 0x4,
    kStatusWrongStep = 0x10,
    kStatusRunning = 0x100,
    kStatusImplausiblePlant = 0x1000,
    kStatusNoPlantInverse = 0x2000,
    kStatusObserverFreqRefused = 0x10000,
    kStatusObserverQRefused = 0x20000,
    kStatusUnknownMode = 0x40000,
    kStatusTemperatureModelRefused = 0x80000,
    kStatusNoRecovery = 0x100000,
  };
  // Event bits.
  enum : u32 { kEventNotIdle = 1, kEventBadSet = 8 };

  COisControllerLoad(char const* name, CObject* parent);
  ~COisControllerLoad() override = default;
  using CObject::Info;
  int Info() const override;
  char const* SetName() const;

  // The actuator's own loop also integrates its error at this rate (1/s).
  static constexpr float kInnerLoopIntegralPerS = 300.0f;

  static sOisControllerSet const* Set(u32 index);
  // The band of a set for a plant frequency (0 without calibration or with
  // one band).
  static u32 BandFor(sOisControllerSet const& s, sNVMUpdateParams const* nvm);

  // 0 configured; 1 refused (status or event bit set).
  int setDefaultControlParams(u32 set, sNVMUpdateParams const* nvm);
  // The same for a set record outside the table (given as set number 28).
  int setControlParams(sOisControllerSet const& s, sNVMUpdateParams const* nvm);
  int updateControlParamsWithNVM(sNVMUpdateParams const* nvm);
  void reset();
  float run(float target, float position);
  float runBlocks(float target, float position);
  bool queryUseRunBlocksStepMethod() const { return useBlocks != 0; }
  void setUseFFWOverride(bool on) {
    if (ffwEnable) ffwOverride = on ? 1 : 0;
  }
  void setMotionRate(u32 rate) { motionRate = rate != 0 ? 1 : 0; }
  // Temperature (degrees C) for the feed-forward's temperature model.
  void updateTemperatureModel(float celsius);
  // Recovery: the target starts at `start` and each step moves it
  // kRecoveryFactor of the way to `goal`; the step then runs as usual on
  // it. Refused (kStatusNoRecovery) for a controller never configured.
  void setEsdRecoveryModeParmas(i32 start, i32 goal);
  // Back from recovery to idle, keeping the law's states; the next step
  // runs on the caller's target again.
  void leaveRecovery() {
    if (state == kRecovery) state = kIdle;
  }
  static constexpr float kRecoveryFactor = 0.02f;
  float RecoveryTarget() const { return rampTarget; }
  i32 RecoveryGoal() const { return rampGoal; }
  // The set's inner-loop parameters (the first byte 0 when it has none).
  void getInnerLoopParam(sInnerLoopParams* out) const;
  // The resonance (Hz, Q) of a stage (f0, q) whose position loop of
  // parameters `il` is closed: the loop's gain stiffens it, its derivative
  // time damps it; unit gain at zero frequency stays.
  static bool InnerLoopPlant(sInnerLoopParams const& il, float f0, float q, float* f, float* qc);
  // The stage (f0, q) under that loop, with its integral action, sampled by
  // zero-order hold every t seconds: three poles, its two zeros and one at
  // the origin (the tick the read lags the drive), unit gain at zero
  // frequency. False when the loop is absent or the roots are not finite.
  static bool InnerLoopPlantRoots(sInnerLoopParams const& il, float f0, float q, float t, sBicubePoles* out);
  // The plant's resonance (Hz, Q) back from the complex pole of its roots
  // (false when it has none).
  static bool FittedResonance(sBicubePoles const& r, float t, float* f, float* q);

  u32 State() const { return state; }
  u32 Status() const { return status; }
  u32 Events() const { return events; }
  u32 SetIndex() const { return setIndex; }
  u32 BandIndex() const { return bandIndex; }
  float PlantHz() const { return plantHz; }
  float PlantQ() const { return plantQ; }
  // The resonance the law is designed on: the plant's, or with the set's
  // inner loop closed the closed loop's.
  float LoopHz() const { return loopHz; }
  float LoopQ() const { return loopQ; }
  float ObserverHz() const { return obsHz; }
  bool DobEnabled() const { return dobEnable != 0; }
  float DisturbanceEstimate() const { return dHat; }
  u8 NvmUpdated() const { return nvmUpdated; }
  // The feed-forward's weights of the shaped target, its velocity and its
  // acceleration.
  float FfwK(int i) const { return i == 0 ? k0 : i == 1 ? k1 : k2; }
  // Feed-forward lead filter i (0-2): whether it runs, and its gain k now.
  bool FfwLeadOn(int i) const { return i >= 0 && i < 3 && ffwLeadOn[i] != 0; }
  float FfwLeadGain(int i) const { return i >= 0 && i < 3 ? ffwLeadK[i] : 0.0f; }
  bool TemperatureModelActive() const { return tmActive != 0; }
  float TemperatureReference() const { return tmRef; }
  float LastTemperature() const { return tmLast; }
  // The feedback gains: integral, position, velocity.
  float Gain(int i) const { return i == 0 ? ki : k[i == 1 ? 0 : 1]; }

 private:
  int Configure(u32 index, sOisControllerSet const& s, sNVMUpdateParams const* nvm);
  void computeControllerMatrices();
  void initializeFFW(sNVMUpdateParams const* nvm);
  void updateFFWFiltersWithTemperatureModel(float dT);
  // Lead i's coefficients for gain k (the filter's history kept); false
  // for a gain or time constant that gives no finite filter.
  bool FfwLeadSet(int i, float k);
  // In recovery: the ramp's next target, else `target`.
  float RecoveryStep(float target);
  void initializeDOB(sNVMUpdateParams const* nvm);
  void initializeNotch();
  float calculateDistObserver(float u, float e, float position);
  // The plant's roots for (f0, q): with the set's inner loop the bicube's,
  // else the zero-order-hold biquad's with a zero at the origin.
  bool PlantRoots(float f0, float q, sBicubePoles* out) const;
  float runBlocksLQI(float target, float position);
  float Shape(float target);

  u32 state, status, events;
  u32 setIndex, bandIndex;
  sOisControllerSet set;
  float ts, rate;
  float plantHz, plantQ, obsHz, obsQ, loopHz, loopQ;
  u8 useBlocks, nvmUpdated, motionRate;
  // Plant model (position, velocity) and observer.
  float phi[2][2], gam[2], lObs[2], xHat[2];
  // LQI: integral state and gains.
  float z, ki, k[2];
  // Feed-forward.
  u8 ffwEnable, ffwOverride;
  float shape[2][5], shapeState[4], shaped[3], delayLine[4], lastTarget;
  float k0, k1, k2;
  // Temperature model: the offsets of the angular frequency and damping
  // that give the calibration's resonance at the reference, the
  // polynomials re-based to the reference, the threshold and the last
  // temperature taken.
  u8 tmActive;
  float tmC, tmQ, tmP[3], tmZ[3], tmRef, tmThreshold, tmLast;
  // Feed-forward leads: enables, filters, gains now, and with the
  // temperature model their gains' offsets and re-based quadratics.
  u8 ffwLeadOn[3];
  sLeadFilter ffwLead[3];
  float ffwLeadK[3], tmLeadC[3], tmLeadP[3][3];
  // Recovery ramp.
  float rampTarget;
  i32 rampGoal;
  // Disturbance observer: the plant's inverse (a biquad, or a bicube with
  // the inner loop), the antidamping leads, the low-pass, the commands of
  // the last three ticks and the estimate.
  u8 dobEnable, dobCubic, leadOn[2];
  sBiquadFilter invQuad;
  sBicubeFilter invCubic;
  sLeadFilter lead[2];
  sLpf1Tustin dobLpf;
  float cmdHistory[3], dHat;
  // The plant fitted from its pole, for the inner-loop update modes (0 when
  // not taken).
  float fittedHz, fittedQ;
  // Notch on the control.
  u8 notchEnable;
  sBiquadFilter notchFilter;
  float lastDrive;
};
