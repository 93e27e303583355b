// The set-driven stabilisation controller: its calibration update modes,
// the plant inverse of a stage under the actuator's own loop, the
// disturbance observer, the notch on the control and the feed-forward's
// lead filters, on simulated stages; the feed-forward's temperature model
// and the recovery ramp on tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/math/ControlMath.h"
#include "drivers/LensCtrlDrv/COisControllerLoad.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "fwtest/capture.h"

namespace {

using L = COisControllerLoad;
constexpr u32 kBits = L::kStatusImplausiblePlant | L::kStatusObserverFreqRefused | L::kStatusObserverQRefused |
                      L::kStatusUnknownMode;

sNVMUpdateParams Nvm(float f0, float q) {
  sNVMUpdateParams n{};
  n.f0 = f0, n.q = q;
  return n;
}

// Update modes on one set without an inner loop (set 0: f 35-160 Hz, Q
// 0.3-20, defaults 75 Hz and 1.5) and one with (set 22: gain 3, the stage
// twice as stiff, so its loop's pole is never within 1.3 f0; defaults 67.5
// Hz and 1.5; f 30-150 Hz). A light inner loop (gain 0.5, derivative 0.6)
// keeps its pole plausible; a lighter one (0.2, 0.1) is unstable under the
// loop's integral action and gives no fit.
TEST(OisControllerUpdate, ModesTakeKeepOrRefuseTheCalibrationsPlant) {
  fwtest::HeapOnTestMemory(1 << 20);
  struct Row {
    char const* what;
    u32 base;
    float ilGain, ilDerivative;  // ilGain < 0: the set's own loop
    u8 fMode, qMode;
    float f0, q;
    float hz, qual;  // expected plant (observer) values
    u32 bits;        // expected among kBits (the plausibility bit ignored when `anyPlausible`)
    bool anyPlausible;
    u8 updated;
  };
  Row const rows[] = {
      {"mode 0 keeps", 0, -1, 0, 0, 0, 70, 2, 75, 1.5f, 0, true, 0},
      {"mode 1 takes f0 and Q", 0, -1, 0, 1, 1, 70, 2, 70, 2, 0, true, 1},
      {"a + b f0 and a + b Q", 0, -1, 0, 2, 3, 70, 2, 68, 2.5f, 0, true, 1},
      {"a + b f0 accepted on its value", 0, -1, 0, 2, 0, 170, 2, 158, 1.5f, 0, true, 1},
      {"f0 outside the range refused", 0, -1, 0, 1, 1, 200, 25, 75, 1.5f,
       L::kStatusObserverFreqRefused | L::kStatusObserverQRefused, true, 0},
      {"a + b Q outside refused", 0, -1, 0, 0, 3, 70, 19.8f, 75, 1.5f, L::kStatusObserverQRefused, true, 0},
      {"unknown modes", 0, -1, 0, 3, 2, 70, 2, 75, 1.5f, L::kStatusUnknownMode, true, 0},
      {"inner loop: quadratics", 22, -1, 0, 1, 1, 60, 2, 50, 1.74f, L::kStatusImplausiblePlant, false, 1},
      {"inner loop: fit refused, quadratics", 22, -1, 0, 2, 2, 60, 2, 50, 1.74f, L::kStatusImplausiblePlant, false,
       1},
      {"inner loop: quadratic accepted on f0", 22, -1, 0, 1, 0, 140, 2, 170, 1.5f, L::kStatusImplausiblePlant, false,
       1},
      {"inner loop: f0 outside refused", 22, -1, 0, 1, 1, 200, 2, 67.5f, 1.74f,
       L::kStatusImplausiblePlant | L::kStatusObserverFreqRefused, false, 1},
      {"inner loop: unknown quality mode", 22, -1, 0, 0, 3, 60, 2, 67.5f, 1.5f,
       L::kStatusImplausiblePlant | L::kStatusUnknownMode, false, 0},
      {"light inner loop: the fit", 22, 0.5f, 0.6f, 2, 2, 60, 2, 67.5f, 1.5f, 0, false, 1},
      {"unstable inner loop: no fit", 22, 0.2f, 0.1f, 2, 2, 60, 2, 50, 1.74f, L::kStatusImplausiblePlant, false, 1},
  };
  for (Row const& r : rows) {
    sOisControllerSet s = *L::Set(r.base);
    s.observerFreqMode = r.fMode, s.observerQMode = r.qMode;
    s.freqA = 5, s.freqB = 0.9f, s.qA = 0.5f, s.qB = 1;
    s.freqC[0] = 2, s.freqC[1] = 0.5f, s.freqC[2] = 0.005f;
    s.qD[0] = 0.1f, s.qD[1] = 0.8f, s.qD[2] = 0.01f;
    if (r.ilGain >= 0) s.innerLoopParams.gain = r.ilGain, s.innerLoopParams.second = r.ilDerivative;
    L c("ControllerLoadX", nullptr);
    sNVMUpdateParams const n = Nvm(r.f0, r.q);
    ASSERT_EQ(c.setControlParams(s, &n), 0) << r.what;
    ASSERT_EQ(c.updateControlParamsWithNVM(&n), 0) << r.what;
    EXPECT_NEAR(c.PlantHz(), r.hz, 1e-3) << r.what;
    EXPECT_NEAR(c.PlantQ(), r.qual, 1e-3) << r.what;
    u32 const mask = r.anyPlausible ? kBits & ~L::kStatusImplausiblePlant : kBits;
    EXPECT_EQ(c.Status() & mask, r.bits) << r.what;
    EXPECT_EQ(c.NvmUpdated(), r.updated) << r.what;
  }
  // The fit is the loop's resonance, its integral action included (far from
  // the loop's without it), and the law is designed on it.
  sOisControllerSet s = *L::Set(22);
  s.observerFreqMode = s.observerQMode = 2;
  s.innerLoopParams.gain = 0.5f, s.innerLoopParams.second = 0.6f;
  L c("ControllerLoadX", nullptr);
  sNVMUpdateParams const n = Nvm(60, 2);
  c.setControlParams(s, &n);
  c.updateControlParamsWithNVM(&n);
  sBicubePoles roots;
  float fit = 0, fitQ = 0, f = 0, q = 0;
  ASSERT_TRUE(L::InnerLoopPlantRoots(s.innerLoopParams, 60, 2, 0.001f, &roots));
  ASSERT_TRUE(L::FittedResonance(roots, 0.001f, &fit, &fitQ));
  ASSERT_TRUE(L::InnerLoopPlant(s.innerLoopParams, 60, 2, &f, &q));
  std::printf("light inner loop: fitted %.2f Hz Q %.3f, without the integral %.2f Hz Q %.3f\n", (double)fit,
              (double)fitQ, (double)f, (double)q);
  EXPECT_EQ(c.LoopHz(), fit);
  EXPECT_EQ(c.LoopQ(), fitQ);
  EXPECT_GT(std::fabs(fit - f), 0.05 * f);
}

// A stage under the actuator's position loop as the actuator runs it (gain
// g, derivative time d, the integral action), integrated by RK4 between the
// 1 kHz ticks; `push` adds to the target.
struct LoopStage {
  double w, q, g, d, p = 0, v = 0, integral = 0;
  LoopStage(double hz, double quality, double gain, double derivative)
      : w(2 * M_PI * hz), q(quality), g(gain), d(derivative * 0.004) {}
  void Target(double t, double push = 0) {
    double const h = 1e-3 / 50, in = t + push, I = L::kInnerLoopIntegralPerS;
    auto f = [&](double const s[3], double o[3]) {
      double const e = in - s[0], u = in + g * e + I * s[2] - d * s[1];
      o[0] = s[1], o[1] = w * w * (u - s[0]) - w / q * s[1], o[2] = e;
    };
    for (int n = 0; n < 50; ++n) {
      double s[3] = {p, v, integral}, k1[3], k2[3], k3[3], k4[3], x[3];
      f(s, k1);
      for (int i = 0; i < 3; ++i) x[i] = s[i] + 0.5 * h * k1[i];
      f(x, k2);
      for (int i = 0; i < 3; ++i) x[i] = s[i] + 0.5 * h * k2[i];
      f(x, k3);
      for (int i = 0; i < 3; ++i) x[i] = s[i] + h * k3[i];
      f(x, k4);
      p += h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]);
      v += h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1]);
      integral += h / 6 * (k1[2] + 2 * k2[2] + 2 * k3[2] + k4[2]);
    }
  }
};

// The inverse bicube on the measured position gives back the target of the
// tick before, on stages and loops of several stiffnesses and dampings; the
// roots hold unit gain at zero frequency.
TEST(OisControllerDob, InverseBicubeRecoversTheLoopsTargetOneTickLate) {
  struct {
    double hz, q, gain, derivative;
  } const stages[] = {{60, 2, 3, 0.9}, {80, 1.2, 3, 0.99}, {120, 3, 1, 0.5}, {50, 5, 1, 0.5}, {70, 0.8, 3, 1.06}};
  for (auto const& st : stages) {
    sInnerLoopParams il{1, float(st.gain), float(st.derivative), {}, {}};
    sBicubePoles r;
    ASSERT_TRUE(L::InnerLoopPlantRoots(il, float(st.hz), float(st.q), 0.001f, &r)) << st.hz;
    CComplex num(r.gain, 0), den(1, 0);
    for (int i = 0; i < 3; ++i) num = num * (CComplex(1, 0) - r.zero[i]), den = den * (CComplex(1, 0) - r.pole[i]);
    EXPECT_NEAR((num / den).re, 1.0, 1e-6) << st.hz;
    sBicubeCoeff c;
    GetInvCubicFilterCoeffs(r, &c);
    sBicubeFilter inv{c.b0, c.b1, c.b2, c.b3, c.a1, c.a2, c.a3, 0, 0, 0, 0, 0, 0};
    LoopStage s(st.hz, st.q, st.gain, st.derivative);
    double worst = 0, previous = 0, peak = 0;
    for (int k = 0; k < 600; ++k) {
      // A step, a ramp and two tones, in Q24.8 um.
      double const t = 256 * (k > 20 ? 10 : 0) + 0.3 * k + 1500 * std::sin(0.05 * k) + 600 * std::sin(0.9 * k);
      float const back = CalculateBicubeFilter(float(s.p), &inv);
      if (k > 0) worst = std::fmax(worst, std::fabs(back - previous)), peak = std::fmax(peak, std::fabs(previous));
      s.Target(t);
      previous = t;
    }
    std::printf("%.0f Hz Q %.1f, loop gain %.1f derivative %.2f: target back within %.4f of %.0f\n", st.hz, st.q,
                st.gain, st.derivative, worst, peak);
    EXPECT_LT(worst, 1e-3 * peak) << st.hz;
  }
  sInnerLoopParams none{};
  sBicubePoles r;
  EXPECT_FALSE(L::InnerLoopPlantRoots(none, 60, 2, 0.001f, &r));
}

// A stage without an inner loop: the drive plus `push` is its resting
// position (as the model driver's stages).
struct Stage {
  double w, q, p = 0, v = 0;
  Stage(double hz, double quality) : w(2 * M_PI * hz), q(quality) {}
  void Target(double drive, double push = 0) {
    for (int s = 0; s < 50; ++s) {
      double const a = w * w * (drive + push - p) - w / q * v;
      v += a * 2e-5;
      p += v * 2e-5;
    }
  }
};

// The observer's response: a disturbance entering with the drive (a step
// of 10 um, then tones of 3 and 15 Hz) is estimated and held off, while
// the feed-forward rows follow a 2 Hz, 20 um target (the observer then
// watches the tracking error, not the position). Rows:
// with and without feed-forward, with and without the inner loop, on the
// calibrated stage and ones 15 % off it. The position error against the
// law without the observer is printed: the observer takes at least 40 %
// off it. A loop whose sampled plant has a zero outside the unit circle
// has no stable inverse: no observer.
TEST(OisControllerDob, ObserverEstimatesAndHoldsOffAnInputDisturbance) {
  fwtest::HeapOnTestMemory(1 << 20);
  struct {
    u32 base;
    u8 ffw;
    double hz, q, calHz;
  } const rows[] = {{0, 1, 75, 1.5, 75}, {10, 0, 70, 3, 60}, {22, 1, 67, 1.5, 67}, {24, 0, 60, 2, 52}};
  for (auto const& r : rows) {
    auto run = [&](u8 dob, double* err, double* estErr) {
      sOisControllerSet s = *L::Set(r.base);
      s.dob = dob, s.ffw = r.ffw;
      L c("ControllerLoadX", nullptr);
      sNVMUpdateParams const n = Nvm(float(r.calHz), float(r.q));
      c.setControlParams(s, &n);
      c.updateControlParamsWithNVM(&n);
      EXPECT_EQ(c.DobEnabled(), dob != 0);
      EXPECT_EQ(c.Status() & L::kStatusNoPlantInverse, 0u) << r.base;
      sInnerLoopParams il;
      c.getInnerLoopParam(&il);
      LoopStage ls(r.hz, r.q, il.gain, il.second);
      Stage os(r.hz, r.q);
      *err = *estErr = 0;
      double track = 0;
      for (int k = 0; k < 1500; ++k) {
        double const push = 256 * (k >= 100 ? 10 : 0) + 256 * (k >= 600 ? 5 * std::sin(2 * M_PI * 3 * (k - 600) / 1000.0) : 0) +
                            256 * (k >= 1000 ? 3 * std::sin(2 * M_PI * 15 * (k - 1000) / 1000.0) : 0);
        double const pos = s.innerLoop ? ls.p : os.p;
        double const target = r.ffw ? 256 * 20 * std::sin(2 * M_PI * 2 * k / 1000.0) : 0;
        float const u = c.runBlocks(float(target), float(pos));
        if (s.innerLoop) ls.Target(u, push);
        else os.Target(u, push);
        if (k >= 100) *err += (pos - track) * (pos - track);
        track = target;
        if (k >= 300 && dob) *estErr = std::fmax(*estErr, std::fabs(c.DisturbanceEstimate() - push) / 256);
      }
      *err = std::sqrt(*err / 1400) / 256;
    };
    double with = 0, without = 0, est = 0, unused = 0;
    run(1, &with, &est);
    run(0, &without, &unused);
    std::printf("set %u%s, %.0f Hz stage calibrated %.0f Hz: RMS error %.3f um with the observer, %.3f um without; "
                "estimate within %.2f um of the push\n",
                r.base, r.ffw ? " with feed-forward" : "", r.hz, r.calHz, with, without, est);
    EXPECT_LT(with, 0.6 * without) << r.base;
    EXPECT_LT(est, 2.5) << r.base;
  }
  sOisControllerSet s = *L::Set(22);
  s.dob = 1;
  s.innerLoopParams.gain = 0.2f, s.innerLoopParams.second = 0.1f;
  L c("ControllerLoadX", nullptr);
  sNVMUpdateParams const n = Nvm(50, 5);
  c.setControlParams(s, &n);
  c.updateControlParamsWithNVM(&n);
  EXPECT_FALSE(c.DobEnabled());
  EXPECT_NE(c.Status() & L::kStatusNoPlantInverse, 0u);
  EXPECT_TRUE(std::isfinite(c.runBlocks(256, 0)));
}

// The notch on the control takes the centre out of the drive's answer to a
// position tone and leaves a slow tone through; a depth outside 0-1 leaves
// it off.
TEST(OisControllerNotch, NotchCutsTheControlAtItsCentre) {
  fwtest::HeapOnTestMemory(1 << 20);
  auto amplitude = [](u8 notch, float depth, double hz) {
    sOisControllerSet s = *L::Set(0);
    s.ffw = 0, s.dob = 0, s.notch = notch;
    s.notchHz = 200, s.notchWidth = 30, s.notchDepth = depth;
    L c("ControllerLoadX", nullptr);
    sNVMUpdateParams const n = Nvm(75, 1.5f);
    c.setControlParams(s, &n);
    c.updateControlParamsWithNVM(&n);
    double a = 0;
    for (int k = 0; k < 3000; ++k) {
      float const u = c.runBlocks(0, float(256 * std::sin(2 * M_PI * hz * k / 1000.0)));
      if (k >= 2000) a = std::fmax(a, std::fabs(u));
    }
    return a;
  };
  struct {
    double hz;
    float depth;
    double lo, hi;  // bounds of the notched / plain amplitude
  } const rows[] = {{200, 0.0f, 0, 0.1}, {200, 0.2f, 0.1, 0.35}, {20, 0.0f, 0.85, 1.15}, {200, 1.5f, 0.999, 1.001}};
  for (auto const& r : rows) {
    double const ratio = amplitude(1, r.depth, r.hz) / amplitude(0, r.depth, r.hz);
    std::printf("notch 200 Hz depth %.1f, tone %.0f Hz: drive ratio %.3f\n", (double)r.depth, r.hz, ratio);
    EXPECT_GE(ratio, r.lo) << r.hz << " " << r.depth;
    EXPECT_LE(ratio, r.hi) << r.hz << " " << r.depth;
  }
}


// The feed-forward's temperature model. The set's quadratics in the
// distance from its reference (25 C) give the resonance's angular frequency
// and damping; the calibration's resonance holds at the module's reference,
// so at T the frequency is the calibrated one plus P(T - 25) - P(ref - 25)
// (the damping likewise), whatever the re-basing does inside. A sequence
// of temperatures checks the threshold (0.5 C from the last one taken), the
// 0-70 C limits and a NaN; rows: the module's reference (35 C), none (the
// set's), a set under the actuator's loop (the loop's resonance), the model
// off, and a polynomial that takes the frequency through zero (the gains
// kept, a status bit).
TEST(OisControllerFfw, TemperatureModelFollowsThePolynomialFromTheReference) {
  fwtest::HeapOnTestMemory(1 << 20);
  double const P[3] = {30, -1.5, -0.02}, Z[3] = {0.01, 0.002, 0.0001};
  auto poly = [](double const c[3], double x) { return c[0] + c[1] * x + c[2] * x * x; };
  struct Step {
    float in;
    double taken;   // the temperature the gains must be for
    bool relative;  // both given as distances from the row's reference
  };
  double const nan = std::nan("");
  Step const seq[] = {{0.3f, 0, true}, {1, 1, true},  {1.4f, 1, true},      {0.5f, 0.5, true}, {90, 70, false},
                      {71, 70, false}, {-5, 0, false}, {float(nan), 0, false}, {20, 20, false}};
  struct Row {
    char const* what;
    u32 base;
    u8 model;
    float nvmRef;
    double ref;     // the reference the model must use
    double slope;   // omega's linear coefficient (rad/s per C)
    bool refused;   // a temperature of the sequence leaves no positive frequency
  } const rows[] = {
      {"module reference", 0, 1, 35, 35, P[1], false},
      {"no module reference: the set's", 0, 1, 0, 25, P[1], false},
      {"inner loop", 22, 1, 35, 35, P[1], false},
      {"model off", 0, 0, 35, 35, P[1], false},
      {"frequency through zero", 0, 1, 35, 35, -30, true},
  };
  for (Row const& r : rows) {
    sOisControllerSet s = *L::Set(r.base);
    s.tempModel = r.model;
    s.tempRef = 25, s.tempThreshold = 0.5f;
    for (int i = 0; i < 3; ++i) s.omegaPoly[i] = float(i == 1 ? r.slope : P[i]), s.zetaPoly[i] = float(Z[i]);
    double const pl[3] = {P[0], r.slope, P[2]};
    sNVMUpdateParams n = Nvm(75, 1.5f);
    n.tempRef = r.nvmRef;
    L c("ControllerLoadX", nullptr);
    ASSERT_EQ(c.setControlParams(s, &n), 0) << r.what;
    ASSERT_EQ(c.updateControlParamsWithNVM(&n), 0) << r.what;
    float hz = 75, q = 1.5f;
    if (s.innerLoop) {
      ASSERT_TRUE(L::InnerLoopPlant(s.innerLoopParams, 75, 1.5f, &hz, &q)) << r.what;
    }
    double const w0 = 2 * M_PI * hz, z0 = 0.5 / q;
    auto expect = [&](double t, char const* when) {
      double const w = w0 + poly(pl, t - 25) - poly(pl, r.ref - 25), z = z0 + poly(Z, t - 25) - poly(Z, r.ref - 25);
      EXPECT_NEAR(c.FfwK(2), 1 / (w * w), 2e-4 / (w * w)) << r.what << ", " << when << " " << t;
      EXPECT_NEAR(c.FfwK(1), 2 * z / w, 2e-4 * 2 * z / w) << r.what << ", " << when << " " << t;
      EXPECT_EQ(c.FfwK(0), 1.0f) << r.what;
    };
    EXPECT_EQ(c.TemperatureModelActive(), r.model != 0) << r.what;
    expect(r.ref, "at the reference");
    if (r.model == 0) {
      c.updateTemperatureModel(60);
      expect(r.ref, "model off");
      continue;
    }
    EXPECT_EQ(c.TemperatureReference(), float(r.ref)) << r.what;
    if (r.refused) {
      c.updateTemperatureModel(60);  // 471 - 30 * (60 - 35) rad/s < 0
      EXPECT_NE(c.Status() & L::kStatusTemperatureModelRefused, 0u) << r.what;
      expect(r.ref, "refused");
      EXPECT_TRUE(std::isfinite(c.runBlocks(256 * 20, 0)));
      continue;
    }
    for (Step const& st : seq) {
      float const t = st.relative ? float(st.in + r.ref) : st.in;
      double const taken = st.relative ? st.taken + r.ref : st.taken;
      c.updateTemperatureModel(t);
      expect(taken, "after");
      if (!std::isnan(t)) {
        EXPECT_EQ(c.LastTemperature(), float(taken)) << r.what << " " << t;
      }
    }
    EXPECT_EQ(c.Status() & L::kStatusTemperatureModelRefused, 0u) << r.what;
  }
}

// A stage whose damper stiffens it against fast moves: a spring of ratio
// `gel` to the main one through a damper of relaxation time `tau` s (a
// Maxwell element), so a slow drive rests where the plain stage does and a
// fast one moves it less.
struct GelStage {
  double w, q, gel, tau, p = 0, v = 0, g = 0;
  GelStage(double hz, double quality, double ratio, double relax)
      : w(2 * M_PI * hz), q(quality), gel(ratio), tau(relax) {}
  void Target(double drive) {
    for (int s = 0; s < 50; ++s) {
      double const a = w * w * (drive - p - g) - w / q * v;
      g += (gel * v - g / tau) * 2e-5;
      v += a * 2e-5;
      p += v * 2e-5;
    }
  }
};

// The feed-forward's lead filters of the shaped target undo such a stage's
// added stiffness: with them the stage follows a 2 Hz shake with a 15 Hz
// tremor as the plain stage does (the position against the plain stage's
// under the same law), without them it falls short at the tremor. Rows:
// the lead matching the damper (one lead, or split over two with the third
// off), no lead, and a lead without a time constant (refused: off). Then
// the temperature model moves each running lead's gain by its quadratic
// from the module's reference.
TEST(OisControllerFfw, LeadFiltersUndoADamperThatStiffensTheStage) {
  fwtest::HeapOnTestMemory(1 << 20);
  double const gel = 0.6, tau = 0.006;
  auto run = [&](sOisControllerSet const& s, bool withGel, std::vector<double>* out) {
    L c("ControllerLoadX", nullptr);
    sNVMUpdateParams const n = Nvm(75, 1.5f);
    c.setControlParams(s, &n);
    c.updateControlParamsWithNVM(&n);
    GelStage st(75, 1.5, withGel ? gel : 0, tau);
    for (int k = 0; k < 1500; ++k) {
      double const t = k / 1000.0;
      double const target = 256 * (30 * std::sin(2 * M_PI * 2 * t) + 5 * std::sin(2 * M_PI * 15 * t));
      float const u = c.runBlocks(float(target), float(st.p));
      EXPECT_TRUE(std::isfinite(u));
      st.Target(u);
      out->push_back(st.p);
    }
    return c.FfwLeadOn(0) + c.FfwLeadOn(1) + c.FfwLeadOn(2);
  };
  sOisControllerSet const base = *L::Set(0);
  std::vector<double> plain;
  ASSERT_EQ(run(base, false, &plain), 0);
  struct Row {
    char const* what;
    u8 on[3];
    float k[3], tau[3];
    int running;
    double least, most;  // RMS off the plain stage, um
  } const rows[] = {
      {"one lead", {1, 0, 0}, {float(gel), 0, 0}, {float(tau), 0, 0}, 1, 0, 0.15},
      {"the second and third (0.4 + 0.2), the first off", {0, 1, 1}, {0, 0.4f, 0.2f}, {0, float(tau), float(tau)}, 2,
       0, 0.15},
      {"only the second (0.4)", {0, 1, 0}, {0, 0.4f, 0.2f}, {0, float(tau), float(tau)}, 1, 0.3, 1.0},
      {"no lead", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 1.5, 1e9},
      {"no time constant", {1, 0, 0}, {float(gel), 0, 0}, {0, 0, 0}, 0, 1.5, 1e9},
  };
  for (Row const& r : rows) {
    sOisControllerSet s = base;
    for (int i = 0; i < 3; ++i) s.ffwLeadOn[i] = r.on[i], s.ffwLeadK[i] = r.k[i], s.ffwLeadTau[i] = r.tau[i];
    std::vector<double> pos;
    EXPECT_EQ(run(s, true, &pos), r.running) << r.what;
    double e = 0;
    for (size_t k = 500; k < pos.size(); ++k) e += (pos[k] - plain[k]) * (pos[k] - plain[k]);
    e = std::sqrt(e / double(pos.size() - 500)) / 256;
    std::printf("%s: %.3f um RMS off the plain stage\n", r.what, e);
    EXPECT_GE(e, r.least) << r.what;
    EXPECT_LE(e, r.most) << r.what;
  }

  double const P[3] = {0.01, -0.004, 0.0002};
  auto poly = [&](double x) { return P[0] + P[1] * x + P[2] * x * x; };
  sOisControllerSet s = base;
  s.tempModel = 1, s.tempRef = 25, s.tempThreshold = 0.5f;
  s.omegaPoly[0] = s.omegaPoly[1] = s.omegaPoly[2] = 0;
  s.zetaPoly[0] = s.zetaPoly[1] = s.zetaPoly[2] = 0;
  s.ffwLeadOn[0] = 1, s.ffwLeadK[0] = 0.6f, s.ffwLeadTau[0] = 0.006f;
  for (int j = 0; j < 3; ++j) s.ffwLeadKPoly[0][j] = s.ffwLeadKPoly[2][j] = float(P[j]);
  L c("ControllerLoadX", nullptr);
  sNVMUpdateParams n = Nvm(75, 1.5f);
  n.tempRef = 35;
  c.setControlParams(s, &n);
  c.updateControlParamsWithNVM(&n);
  EXPECT_FLOAT_EQ(c.FfwLeadGain(0), 0.6f);
  for (float t : {45.0f, 45.2f, 10.0f, 90.0f}) {
    double const taken = t == 45.2f ? 45 : t > 70 ? 70 : t;
    c.updateTemperatureModel(t);
    EXPECT_NEAR(c.FfwLeadGain(0), 0.6 + poly(taken - 25) - poly(35 - 25), 1e-5) << t;
    EXPECT_FALSE(c.FfwLeadOn(2));
    EXPECT_EQ(c.FfwLeadGain(2), 0.0f);
  }
  EXPECT_EQ(c.Status() & L::kStatusTemperatureModelRefused, 0u);
}

// The recovery ramp: from the lens's position the target moves 0.02 of
// the way to the goal each tick, whatever the caller asks, and the stage
// follows it there; back from recovery the controller is idle, its next
// step the normal one (block or matrix), and the stage goes to the caller's
// target. Rows: the block step (feed-forward), the matrix step.
TEST(OisControllerRecovery, RampLeadsTheTargetToTheGoalThenTheCallersTargetAgain) {
  fwtest::HeapOnTestMemory(1 << 20);
  for (u8 ffw : {1, 0}) {
    sOisControllerSet s = *L::Set(0);
    s.ffw = ffw;
    L c("ControllerLoadX", nullptr);
    sNVMUpdateParams const n = Nvm(75, 1.5f);
    c.setControlParams(s, &n);
    c.updateControlParamsWithNVM(&n);
    ASSERT_EQ(c.queryUseRunBlocksStepMethod(), ffw != 0);
    u32 const normal = ffw ? L::kBlocks : L::kMatrix;
    Stage st(75, 1.5);
    auto tick = [&](double target) {
      float const u = ffw ? c.runBlocks(float(target), float(st.p)) : c.run(float(target), float(st.p));
      st.Target(u);
    };
    for (int k = 0; k < 300; ++k) tick(256 * 30.0);  // the lens at 30 um
    ASSERT_EQ(c.State(), normal);
    i32 const start = i32(st.p), goal = -256 * 10;
    c.setEsdRecoveryModeParmas(start, goal);
    EXPECT_EQ(c.State(), L::kRecovery);
    double worstRamp = 0, farthest = -1e9;
    for (int k = 1; k <= 500; ++k) {
      tick(256 * 60.0);  // ignored while ramping
      double const want = goal + (start - goal) * std::pow(0.98, k);
      worstRamp = std::fmax(worstRamp, std::fabs(c.RecoveryTarget() - want));
      farthest = std::fmax(farthest, st.p);
    }
    std::printf("%s step: ramp from %.2f um to %.2f um within %.4f um of the geometric targets; lens at %.2f um "
                "after 500 ticks, never above %.2f um\n",
                ffw ? "block" : "matrix", start / 256.0, goal / 256.0, worstRamp / 256, st.p / 256, farthest / 256);
    EXPECT_LT(worstRamp, 0.01 * 256) << int(ffw);
    EXPECT_NEAR(st.p, goal, 0.3 * 256) << int(ffw);
    EXPECT_LE(farthest, start + 0.5 * 256) << int(ffw);
    EXPECT_EQ(c.State(), L::kRecovery);
    c.leaveRecovery();
    EXPECT_EQ(c.State(), L::kIdle);
    for (int k = 0; k < 300; ++k) tick(256 * 60.0);
    EXPECT_EQ(c.State(), normal);
    EXPECT_NEAR(st.p, 256 * 60.0, 0.3 * 256) << int(ffw);
  }
  L never("ControllerLoadY", nullptr);
  never.setEsdRecoveryModeParmas(0, 256);
  EXPECT_EQ(never.State(), L::kNever);
  EXPECT_NE(never.Status() & L::kStatusNoRecovery, 0u);
}

// The model driver puts both load controllers on the ramp once: a second
// request while both ramp changes nothing; a detection reset or mode 4
// takes them off it.
TEST(OisControllerRecovery, TheModelRampsBothAxesOnceUntilReset) {
  fwtest::HeapOnTestMemory(1 << 20);
  COisModelDrv m("OisModel0", nullptr);
  ASSERT_EQ(m.SelectController(9), 1);
  int ux = 0, uy = 0;
  m.Step(0, 0, 0, 0, &ux, &uy);
  m.SetOisEsdRecoveryMode(100, -200, 2560, -5120);
  for (int a = 0; a < 2; ++a) EXPECT_EQ(m.LoadController(a)->State(), L::kRecovery) << a;
  m.SetOisEsdRecoveryMode(0, 0, 7, 7);
  EXPECT_EQ(m.LoadController(0)->RecoveryGoal(), 2560);
  EXPECT_EQ(m.LoadController(1)->RecoveryGoal(), -5120);
  m.Step(9999, 9999, 100, -200, &ux, &uy);
  EXPECT_NEAR(m.LoadController(0)->RecoveryTarget(), 100 + 0.02 * (2560 - 100), 1e-3);
  EXPECT_NEAR(m.LoadController(1)->RecoveryTarget(), -200 + 0.02 * (-5120 + 200), 1e-3);
  m.ResetEsDetection();
  for (int a = 0; a < 2; ++a) EXPECT_EQ(m.LoadController(a)->State(), L::kIdle) << a;
  m.SetOisEsdRecoveryMode(0, 0, 7, 7);
  EXPECT_EQ(m.LoadController(0)->RecoveryGoal(), 7);
  m.SetMode(4);
  for (int a = 0; a < 2; ++a) EXPECT_EQ(m.LoadController(a)->State(), L::kIdle) << a;
}

}  // namespace
