// The focus (APS) control laws: the abstract controller, and the model-based
// ZORVU family (versions 8 to 11): a four-state observer-based state space
// with integral action whose gains are scheduled by the actuator's resonance
// frequency, a reference pre-filter with inverse-plant feed-forward, and a
// disturbance observer, chosen by the control architecture.
#pragma once

#include "bases/InnerLoopParams.h"
#include "common/math/ControlMath.h"
#include "lumo/lumoTypes.h"

struct CNVMAPSControllerParam {
  float lowTemp[5];
  float afResFrequency, afResFrequencyQ;
  float qSaddle, phaseSaddle;
  float highTemp[5];
  float afResFrequencyHTemp, afResFrequencyQHTemp;
  float qSaddleHTemp;
  float reserved;
  float position[2];
  u8 controllerFlag, zembaEnabled, dualPositionModel;
  float linear[2];
};

// The plant model handed to controllers.
struct idraModel_t {
  float frequency, damping, gainRatio, lead1Gain, lead1Pole, lead2Gain, lead2Pole, position;
};

enum eAbsolutePositionSystemController : u32 { kApsControllerNone = 23 };
typedef u32 APSControlArchTypes;

class CApsController {
 public:
  virtual float run(float r, float y) = 0;
  virtual char const* name() const = 0;
  virtual void reset() {}
  virtual void init(float) {}
  virtual void setF0(float) {}
  virtual void setGravity(float) {}
  virtual void setGravitySag(float) {}
  virtual ~CApsController() {}
  // Copies the controller's hardware inner-loop parameters out; a law that
  // has none writes only the enabled flag, 0.
  virtual void innerLoopParams(sInnerLoopParams* out) const { out->word = 0; }
  virtual void setNVMParameters(CNVMAPSControllerParam const*) {}
  virtual float getILGain(float) { return 0.0f; }
  virtual void setControlArch(APSControlArchTypes) {}
  virtual void setPlantModel(idraModel_t const*) {}
  virtual void updatePlantModel(idraModel_t const*) {}
  virtual float run(float r, float y, float* ff) { return run(r, y); }
  virtual bool feedForwardEnabled() const { return false; }
  virtual void setZTarget(float) {}
};

class CApsControllerPositionStabilizationZORVU : public CApsController {
 public:
  enum : int { kBreakpoints = 9 };
  CApsControllerPositionStabilizationZORVU();
  float run(float r, float y) override;
  float run(float r, float y, float* ff) override;
  char const* name() const override { return "ZORVU controller"; }
  void reset() override;
  void setF0(float f0) override;
  void setGravity(float g) override { gravity = g - 1.0f; }
  void setGravitySag(float s) override {
    if (s > 0.0f) sag = s;
  }
  void setNVMParameters(CNVMAPSControllerParam const* p) override;
  void setControlArch(APSControlArchTypes a) override;
  bool feedForwardEnabled() const override { return ffEnabled; }
  void setFFWDLPF(float f, float zeta);
  void setDOBLPF(float k, float a);

  // The present state-space matrices (for tests and the debug agent).
  float const* MatrixA() const { return A; }
  float const* GainsGet() const { return C; }
  u32 ArchGet() const { return arch; }
  bool ObserverOn() const { return dobEnabled; }

  static float const kBreakpointHz[kBreakpoints];
  static float const kGains[kBreakpoints][4];
  static float const kObserver[kBreakpoints][2];

 protected:
  void updateCombinedPlantLPF(sBiquadPoles const& plant, sBiquadPoles const& lpf, sBicubeFilter* out);
  // The observer-based state space for the resonance f0 (Hz), its gains and
  // observer row interpolated between the n breakpoints.
  void Schedule(float f0, float const* hz, int n, float const (*gains)[4], float const (*observer)[2]);
  u32 arch;
  bool dobEnabled, ffEnabled;
  sBiquadFilter preFilter;
  sBiquadPoles preFilterPoles;
  float delay[5];
  sBicubeFilter ffFilter;
  sBiquadFilter dobLpf;
  sBiquadPoles dobLpfPoles;
  sLpf1Tustin dobCmdLpf;
  sBicubeFilter dobFilter;
  float dobCmd[2];
  float disturbance;
  float T;
  float A[16], B[12], C[4], D[3], x[4];
  float plantQ;
  float gravity, sag;
};

// Versions 8 to 11 differ only in their name text.
class CApsControllerZORVUNamed : public CApsControllerPositionStabilizationZORVU {
 public:
  explicit CApsControllerZORVUNamed(char const* text) : text_(text) {}
  char const* name() const override { return text_; }

 private:
  char const* text_;
};

// The HAXELO family (versions 12 to 17): the ZORVU state space without its
// pre-filter, feed-forward or observer, with the module's gravity as a third
// input (256 (g - 1), acting through the sag). Versions 12, 13 and 17 are
// scheduled by the resonance over ten breakpoints, 55 to 100 Hz, with their
// own plant Q and tables; 14 to 16 are fixed matrices whose output is the
// first state times a gain. 16 and 17 run with the actuator's hardware inner
// loop.
class CApsControllerPositionStabilizationHAXELO : public CApsControllerPositionStabilizationZORVU {
 public:
  enum : int { kHaxeloBreakpoints = 10 };
  struct sTables {
    float q;  // the plant model's Q; 0 for the fixed versions
    float const (*gains)[4];
    float const (*observer)[2];
    // The fixed versions: A (4 x 4) and B (4 x 3), column-major, and the
    // output's gain on the first state.
    float const* fixedA;
    float const* fixedB;
    float c0;
  };
  CApsControllerPositionStabilizationHAXELO(char const* text, sTables const* tables, bool innerLoop);
  char const* name() const override { return text_; }
  float run(float r, float y) override;
  float run(float r, float y, float* ff) override;
  void setF0(float f0) override;
  void setGravitySag(float s) override;
  void setNVMParameters(CNVMAPSControllerParam const*) override {}
  void setControlArch(APSControlArchTypes) override {}
  void innerLoopParams(sInnerLoopParams* out) const override;
  float getILGain(float) override { return innerLoop_ ? kInnerLoopGain : 0.0f; }

  static constexpr float kInnerLoopGain = 3.7737999f;
  static constexpr float kInnerLoopPole = -0.5095f;
  static float const kBreakpointHz[kHaxeloBreakpoints];
  static float const kGains12[kHaxeloBreakpoints][4];
  static float const kObserver12[kHaxeloBreakpoints][2];
  static float const kFixedA14[16], kFixedB14[12], kFixedA15[16], kFixedB15[12], kFixedA16[16], kFixedB16[12];
  static sTables const kVersion12, kVersion13, kVersion14, kVersion15, kVersion16, kVersion17;

 private:
  char const* text_;
  sTables const* tables_;
  bool innerLoop_;
  float f0_;
};

// The fixed discrete state-space laws (versions 0 and 3 to 7): n states,
// inputs r and y, u = C x + D [r, y] from the state before the update, then
// x = A x + B [r, y]; A and B column-major. A law with a rest state
// (version 7) returns u minus an output offset that its `init` sets.
class CApsControllerPositionStabilizationFixed : public CApsController {
 public:
  enum : int { kMaxStates = 8 };
  struct sMatrices {
    int n;
    float const* A;  // n x n
    float const* B;  // n x 2
    float C[kMaxStates];
    float D[2];
    float const* rest;  // the state at rest at position 1, or null
  };
  CApsControllerPositionStabilizationFixed(char const* text, sMatrices const* m) : text_(text), m_(m) { reset(); }
  float run(float r, float y) override;
  char const* name() const override { return text_; }
  void reset() override;
  void init(float y0) override;
  int StatesGet() const { return m_->n; }

  static sMatrices const kVersion0, kVersion3, kVersion4, kVersion5, kVersion6, kVersion7;

 private:
  char const* text_;
  sMatrices const* m_;
  float x_[kMaxStates];
  float offset_ = 0.0f;
};

// The ZEMBA law (versions 18 to 20): reference shaping, no feedback. The
// reference goes through a second-order model (70 Hz, damping 0.9, one tick
// of delay); the shaped reference drives the inverse of the plant model's
// position response, advanced by one tick, plus two lead filters of the
// plant's creep terms. On the modelled plant the lens follows the shaped
// reference.
class CApsControllerZEMBA : public CApsController {
 public:
  CApsControllerZEMBA();
  float run(float r, float y) override;
  char const* name() const override { return "ZEMBA Controller"; }
  void reset() override;
  void init(float y0) override;
  void setPlantModel(idraModel_t const* m) override;
  void updatePlantModel(idraModel_t const* m) override { setPlantModel(m); }
  idraModel_t const& PlantModelGet() const { return model_; }

 private:
  sBiquadFilter shaping_, inverse_;
  sLeadFilter lead_[2];
  idraModel_t model_;
};

// The Rusel family (versions 21 and 22), for use with the actuator's
// hardware inner loop: the ZORVU architecture around a three-state state
// space on (r, y) with its own tables, an inverse-plant feed-forward of r
// plus two lead (creep) terms of the pre-filtered reference, which the state
// space takes two ticks late, and a disturbance observer that adds the two
// lead terms of y, low-passed, to its inverse-plant filter. The plant is the
// actuator's resonance closed by the inner loop, from the visco-elastic
// model's frequency, damping and creep terms, so both filters follow
// temperature and position. The feed-forward low-pass is 70 Hz (damping 0.9)
// for target jumps of more than 70 um and 150 Hz for smaller moves.
class CApsControllerPositionStabilizationRusel : public CApsControllerPositionStabilizationZORVU {
 public:
  struct sTables {
    float A[9];  // 3 x 3, column-major
    float B[6];  // 3 x 2, column-major: the r column, then the y column
    float C[3];
    float D[2];
  };
  CApsControllerPositionStabilizationRusel(char const* text, sTables const* tables);
  char const* name() const override { return text_; }
  float run(float r, float y) override;
  float run(float r, float y, float* ff) override;
  void reset() override;
  void setF0(float) override {}  // the tables are fixed; the plant comes from the model
  void setGravitySag(float) override {}
  void setNVMParameters(CNVMAPSControllerParam const* p) override;
  void setControlArch(APSControlArchTypes a) override;
  void setPlantModel(idraModel_t const* m) override;
  void updatePlantModel(idraModel_t const* m) override { setPlantModel(m); }
  void setZTarget(float z) override;
  void innerLoopParams(sInnerLoopParams* out) const override;
  float getILGain(float) override;

  float FeedForwardLowPassHzGet() const { return ffLpfHz_; }
  float InnerLoopGainGet() const { return ilGain_; }
  idraModel_t const& PlantModelGet() const { return model_; }

  static constexpr float kInnerLoopGain = 6.0f;
  static constexpr float kInnerLoopPole = -0.5095f;
  static constexpr float kGainLow = 5.25f, kGainHigh = 6.5f;  // the inner-loop gain range
  static constexpr float kQLow = 0.6f, kQHigh = 1.0f;         // mapped from this range of Q
  static sTables const kVersion21, kVersion22;

 private:
  void FeedForwardLowPassSet(float hz);
  void Rebuild();
  char const* text_;
  sTables const* t_;
  float xs_[3];
  sLeadFilter ffLead_[2], dobLead_[2];
  sLpf1Tustin dobLeadLpf_;
  idraModel_t model_;
  float ilGain_;
  float ffLpfHz_;
  float lastZ_;
  bool haveZ_;
};
