// The stabilisation law: its version table, its step and its resets, and
// the electrostatic oscillation detector on simulated lens traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "drivers/LensCtrlDrv/COisControllerLoad.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

class OisModel : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    log = fwtest::NewLogCapture();
  }
  void TearDown() override { delete log; }
  CLogger* log = nullptr;
};

TEST_F(OisModel, VersionTableSelectsFixedOrLoadPairsAndNamesTheInnerLoop) {
  struct {
    u32 version;
    u8 innerLoop;
    int result;               // 1: a load pair configured
    char const* logged;       // nullptr: nothing logged
    char const* names;        // the controllers Info names
  } const cases[] = {
      {0, 0, 0, nullptr, "  controller [x]: LQGv14\n  controller [y]: LQGv14\n"},
      {5, 0, 0, "controller version 5 is not built yet", "  controller [x]: LQGv14\n  controller [y]: LQGv14\n"},
      {9, 0, 1, "Initializing Y-axis controller with NVM params",
       "  controller [x]: K21_ALPS_R3_X\n  controller [y]: K21_ALPS_R3_Y\n"},
      {13, 0, 1, "Initializing X-axis", "  controller [x]: K58_MTM_R1_X\n  controller [y]: K58_MTM_R1_Y\n"},
      {20, 1, 1, "Initializing X-axis",
       "  controller [x]: K61_ALPS_R1_XY_INNERLOOP\n  controller [y]: K61_ALPS_R1_XY_INNERLOOP\n"},
      {22, 1, 1, "Initializing X-axis",
       "  controller [x]: K66_ALPS_R2_XY_INNERLOOP\n  controller [y]: K66_ALPS_R2_XY_INNERLOOP\n"},
      {25, 1, 1, "Initializing X-axis",
       "  controller [x]: K66_MTM_R3_XY_INNERLOOP\n  controller [y]: K66_MTM_R3_XY_INNERLOOP\n"},
      {26, 0, 0, nullptr, "  controller [x]: LQGv14\n  controller [y]: LQGv14\n"},
  };
  for (auto const& c : cases) {
    COisModelDrv m("OisModel0", nullptr);
    fwtest::LogText().clear();
    EXPECT_EQ(m.SelectController(c.version), c.result) << c.version;
    EXPECT_EQ(m.SelectedControllerVer(), c.version);
    EXPECT_EQ(m.QueryUseWithInnerLoop(), c.innerLoop) << c.version;
    if (c.logged != nullptr)
      EXPECT_NE(fwtest::LogText().find(c.logged), std::string::npos) << c.version << ": " << fwtest::LogText();
    else
      EXPECT_EQ(fwtest::LogText(), "") << c.version;
    fwtest::Printed().clear();
    m.Info(fwtest::CapturePrint);
    EXPECT_NE(fwtest::Printed().find(c.names), std::string::npos) << c.version << ": " << fwtest::Printed();
  }
}

// Responses to a constant 10 um error on X from a given model.
void Drive(COisModelDrv& m, int ticks, int* last) {
  int ux = 0, uy = 0;
  for (int i = 0; i < ticks; ++i) m.Step(2560, 0, 0, 0, &ux, &uy);
  EXPECT_EQ(uy, 0);  // the axes are independent
  *last = ux;
}

TEST_F(OisModel, StepIntegratesTheErrorAndModesTwoAndFourKeepOrClearIt) {
  COisModelDrv m("OisModel0", nullptr);
  int ux = 1, uy = 1;
  m.Step(0, 0, 0, 0, &ux, &uy);
  EXPECT_EQ(ux, 0);
  EXPECT_EQ(uy, 0);
  // Tick 1 drives C x with the state before the update (0); tick 2 carries
  // the integrator's 0.03125 x error times its weight.
  COisModelDrv fresh("OisModel1", nullptr);
  m.Step(2560, 0, 0, 0, &ux, &uy);
  EXPECT_EQ(ux, 0);
  m.Step(2560, 0, 0, 0, &ux, &uy);
  EXPECT_EQ(ux, static_cast<int>(10.870252f * 0.03125f * 2560));
  // A held error keeps growing the drive through the integrator.
  int after50, after100;
  Drive(m, 50, &after50);
  Drive(m, 50, &after100);
  EXPECT_GT(after100, after50);
  // Mode 2 keeps the state; mode 4 clears it like a fresh model.
  int kept, cleared, ref;
  COisModelDrv twin("OisModel2", nullptr);
  Drive(twin, 102, &ref);
  m.SetMode(2);
  twin.SetMode(1);
  Drive(m, 1, &kept);
  Drive(twin, 1, &ref);
  EXPECT_EQ(kept, ref);
  m.SetMode(4);
  Drive(m, 2, &cleared);
  Drive(fresh, 2, &ref);
  EXPECT_EQ(cleared, ref);
  EXPECT_EQ(m.Mode(), 4u);
}

// A stage axis: a second-order lens whose resting position is the drive
// (unit gain at zero frequency, both Q24.8 um), integrated finely between
// the 1 kHz ticks.
struct Stage {
  double w, z, p = 0, v = 0;
  Stage(double hz, double damping) : w(2 * M_PI * hz), z(damping) {}
  void Hold(double drive, double push = 0) {
    for (int s = 0; s < 20; ++s) {
      double a = w * w * (drive + push - p) - 2 * z * w * v;
      v += a * 5e-5;
      p += v * 5e-5;
    }
  }
};

TEST_F(OisModel, VersionZeroSettlesStepsOnStagesAroundItsBand) {
  // 20 um steps on both axes: within 2 % in 50 ms and no ringing after, on
  // stages it was not tuned to one by one.
  struct {
    double hz, damping;
  } const stages[] = {{60, 0.05}, {60, 0.5}, {80, 0.05}, {80, 0.2}, {80, 0.5}, {100, 0.2}, {120, 0.5}};
  for (auto const& st : stages) {
    COisModelDrv m("OisModel0", nullptr);
    Stage x(st.hz, st.damping), y(st.hz, st.damping);
    int const tx = 20 * 256, ty = -20 * 256;
    int settled = -1;
    double worstAfter = 0;
    for (int k = 0; k < 150; ++k) {
      int ux = 0, uy = 0;
      m.Step(tx, ty, static_cast<int>(x.p), static_cast<int>(y.p), &ux, &uy);
      x.Hold(ux);
      y.Hold(uy);
      bool in = std::fabs(x.p - tx) < 0.02 * tx && std::fabs(y.p - ty) < 0.02 * tx;
      if (!in) settled = -1;
      else if (settled < 0) settled = k;
      if (k >= 100) worstAfter = std::fmax(worstAfter, std::fmax(std::fabs(x.p - tx), std::fabs(y.p - ty)));
    }
    std::printf("LQGv14 on a %.0f Hz, damping %.2f stage: 20 um step within 2 %% after %d ms; then %.3f um\n", st.hz,
                st.damping, settled, worstAfter / 256);
    EXPECT_GE(settled, 0) << st.hz << " Hz " << st.damping;
    EXPECT_LE(settled, 50) << st.hz << " Hz " << st.damping;
    EXPECT_LT(worstAfter, 0.2 * 256) << st.hz << " Hz " << st.damping;
  }
}

TEST_F(OisModel, SafeStateDecaysOrRampsTheLastDrive) {
  // Mode 0 at 0.99 halves the drive in about 69 ticks, the estimate going to
  // the end position with it; mode 1 ramps it to 0 in 1 / (1 - decay) ticks.
  struct {
    i16 mode;
    float drive;
    int halfTicks;  // ticks until |drive| is at most half; -1: not checked
    int zeroBy;     // drive 0 and estimate at the end by this tick
  } const cases[] = {{0, 1000, 69, -1}, {1, 1000, 50, 101}, {1, -800, 50, 101}};
  for (auto const& c : cases) {
    COisSafeState s;
    s.Track(0, c.drive);
    ASSERT_EQ(s.SetParams({0.99f, c.mode, 0, 2560}), 0u);
    float first = s.Step();
    EXPECT_EQ(first, c.drive);
    EXPECT_EQ(s.PositionEstimate(), 0.0f);
    EXPECT_EQ(s.Status() & COisSafeState::kEntered, COisSafeState::kEntered);
    int half = -1, zero = -1;
    for (int k = 1; k <= 200; ++k) {
      float u = s.Step();
      if (half < 0 && std::fabs(u) <= std::fabs(c.drive) / 2) half = k;
      if (zero < 0 && u == 0 && s.PositionEstimate() == 2560) zero = k;
    }
    EXPECT_NEAR(half, c.halfTicks, 1) << c.mode << " " << c.drive;
    if (c.zeroBy > 0) {
      EXPECT_GE(zero, 0) << c.mode;
      EXPECT_LE(zero, c.zeroBy) << c.mode;
    } else {
      EXPECT_NEAR(s.PositionEstimate(), 2560 * (1 - std::pow(0.99, 200)), 2.0);
    }
  }
  // A tiny drive ends at once at the end position.
  COisSafeState tiny;
  tiny.Track(0, 0.0005f);
  tiny.SetParams({0.99f, 0, 0, 777});
  tiny.Step();
  EXPECT_EQ(tiny.Step(), 0.0f);
  EXPECT_EQ(tiny.PositionEstimate(), 777.0f);
  // No parameters: drive 0; a decay outside 0..1 is refused and the old kept.
  COisSafeState none, bad;
  EXPECT_EQ(none.Step(), 0.0f);
  EXPECT_EQ(none.Status(), static_cast<u32>(COisSafeState::kNoParams));
  bad.Track(0, 100);
  EXPECT_EQ(bad.SetParams({1.5f, 0, 0, 0}), static_cast<u32>(COisSafeState::kBadDecay));
  bad.Step();
  EXPECT_FLOAT_EQ(bad.Step(), 99.0f);
  // A start far from the filtered position is replaced by that position.
  COisSafeState far;
  for (int k = 0; k < 50; ++k) far.Track(5000, 10);
  far.SetParams({0.99f, 0, 0, 0});
  far.Step();
  EXPECT_NEAR(far.PositionEstimate(), 5000, 3);  // the low-pass gains 1.0004
}

// An X-axis lens trace: unclamped target, error and position (Q24.8) at tick k.
struct Trace {
  double target, errorAmp, posCentre, posAmp, hz;
};

struct EsRun {
  u32 states[4] = {0, 0, 0, 0};  // how often 1, 2, 3 and 4 were returned
  bool oscillation = false;
  u32 firstOscTick = 0;
};

EsRun RunEs(COisModelDrv& m, Trace const& t, int ticks, sLCDynamicEsBuffer* buf) {
  EsRun r;
  for (int k = 0; k < ticks; ++k) {
    double ph = 2 * M_PI * t.hz * k / 1000.0;
    int target = static_cast<int>(t.target * 256);
    int ut = static_cast<int>((t.target + (t.errorAmp == 0 ? t.posAmp * std::sin(ph) : 0)) * 256);
    int err = static_cast<int>(t.errorAmp * std::sin(ph) * 256);
    int pos = static_cast<int>((t.posCentre + t.posAmp * std::sin(ph)) * 256);
    u32 s = m.EsDetection(target, 0, ut, 0, err, 0, pos, 0, buf);
    if (s >= 1 && s <= 4) ++r.states[s - 1];
    if (s == 4 && !r.oscillation) r.oscillation = true, r.firstOscTick = static_cast<u32>(k);
    // Stop once the first oscillation has been reported.
    if (r.oscillation && static_cast<u32>(k) == r.firstOscTick + 1) break;
  }
  return r;
}

TEST_F(OisModel, ElectrostaticOscillationAgainstTheUpperStop) {
  sOisCalData cal{};
  cal.hardStopPX = cal.hardStopPY = 100 * 256;
  cal.hardStopNX = cal.hardStopNY = -100 * 256;
  struct {
    char const* what;
    Trace t;
    bool withBuffer;
    bool oscillation;
    bool active;
  } const cases[] = {
      // The window's upper edge is at 85 um (stop 100 less the 15 um margin).
      {"quiet target", {50, 60, 85, 10, 20}, false, false, false},
      {"target moving", {101, 0, 0, 150, 5}, false, false, true},
      {"oscillating across the edge", {101, 60, 85, 10, 20}, false, true, false},
      {"oscillating across the edge, dynamic buffer", {101, 60, 85, 10, 20}, true, true, false},
      {"large error well inside the window", {101, 60, 40, 10, 20}, false, false, false},
  };
  for (auto const& c : cases) {
    COisModelDrv m("OisModel0", nullptr);
    m.SetCalibrationData(&cal);
    sLCDynamicEsBuffer buf{0, 0, 0, 0};
    fwtest::LogText().clear();
    EsRun r = RunEs(m, c.t, 700, c.withBuffer ? &buf : nullptr);
    EXPECT_EQ(r.oscillation, c.oscillation) << c.what;
    EXPECT_EQ(r.states[2] > 0, c.active) << c.what;
    if (c.t.target < 100) {
      EXPECT_EQ(r.states[1] + r.states[2] + r.states[3], 0u) << c.what << ": a quiet target starts no section";
    }
    if (c.oscillation) {
      std::printf("%s: oscillation reported at tick %u\n", c.what, r.firstOscTick);
      EXPECT_NE(fwtest::LogText().find("EsDetection ElectroStatic oscillation detected! Occurance 1 in the 1 "
                                       "checking sections."),
                std::string::npos)
          << c.what << ": " << fwtest::LogText();
      if (c.withBuffer) {
        EXPECT_EQ(buf.xMax, 2560) << c.what;  // grown once by the step
        EXPECT_EQ(buf.xMin, 0) << c.what;
      }
      u32 osc = 0, sec = 0;
      m.GetEsDetectionCounters(&osc, &sec);
      EXPECT_EQ(osc, 1u);
      EXPECT_GE(sec, 1u);
      m.GetEsDetectionCounters(&osc, &sec);
      EXPECT_EQ(osc + sec, 0u) << "the read clears the counters";
    }
  }
}

}  // namespace

namespace {

// The set table: the empty sets, the band rows and the band chosen for a
// module's plant frequency.
TEST(OisControllerSets, EmptySetsBandRowsAndBandChoice) {
  for (u32 i = 0; i < COisControllerLoad::kSets; ++i) {
    bool const empty = i >= 4 && i <= 9 ? true : i == 12 || i == 13 || i == 16 || i == 17;
    ASSERT_NE(COisControllerLoad::Set(i), nullptr);
    EXPECT_EQ(COisControllerLoad::Set(i)->bandCount == 0, empty) << i;
    EXPECT_EQ(COisControllerLoad::Set(i)->name == nullptr, empty) << i;
  }
  EXPECT_EQ(COisControllerLoad::Set(28), nullptr);
  struct {
    u32 set;
    float lo, hi;
  } const rows[] = {{0, 70, 80}, {3, 70, 80}, {10, 65, 75}, {15, 54, 64}, {18, 56, 68},
                    {19, 58, 68}, {21, 66, 76}, {22, 60, 75}, {24, 52, 59}, {27, 48, 55}};
  for (auto const& r : rows) {
    EXPECT_EQ(COisControllerLoad::Set(r.set)->band[0].fLow, r.lo) << r.set;
    EXPECT_EQ(COisControllerLoad::Set(r.set)->band[0].fHigh, r.hi) << r.set;
  }
  sOisControllerSet const& three = *COisControllerLoad::Set(24);
  EXPECT_EQ(three.bandCount, 3u);
  struct {
    float f0;
    u32 band;
  } const choice[] = {{60, 1}, {40, 0}, {52, 0}, {59, 0}, {64, 1}, {64.5f, 2}, {80, 2}, {0, 0}};
  for (auto const& c : choice) {
    sNVMUpdateParams n{};
    n.f0 = c.f0;
    EXPECT_EQ(COisControllerLoad::BandFor(three, &n), c.band) << c.f0;
  }
  EXPECT_EQ(COisControllerLoad::BandFor(three, nullptr), 0u);
}

// Configuration: refused above set 27 and while running; the module's plant
// taken inside the set's range and refused outside it.
TEST(OisControllerSets, ConfigurationRefusalsAndCalibration) {
  fwtest::HeapOnTestMemory(1 << 20);
  COisControllerLoad c("ControllerLoadX", nullptr);
  EXPECT_EQ(c.setDefaultControlParams(28, nullptr), 1);
  EXPECT_NE(c.Events() & COisControllerLoad::kEventBadSet, 0u);
  EXPECT_EQ(c.State(), COisControllerLoad::kNever);
  EXPECT_EQ(c.runBlocks(100, 0), 0.0f);
  EXPECT_NE(c.Status() & COisControllerLoad::kStatusBlocksNotConfigured, 0u);
  sNVMUpdateParams n{};
  n.f0 = 120, n.q = 1.0f;
  ASSERT_EQ(c.setDefaultControlParams(0, &n), 0);
  EXPECT_EQ(c.PlantHz(), 75.0f);  // the set's default until the calibration is taken
  ASSERT_EQ(c.updateControlParamsWithNVM(&n), 0);
  EXPECT_EQ(c.PlantHz(), 120.0f);
  EXPECT_EQ(c.PlantQ(), 1.0f);
  EXPECT_EQ(c.NvmUpdated(), 1);
  EXPECT_TRUE(c.queryUseRunBlocksStepMethod());
  c.runBlocks(256, 0);
  EXPECT_EQ(c.State(), COisControllerLoad::kBlocks);
  EXPECT_EQ(c.setDefaultControlParams(2, &n), 1);
  EXPECT_NE(c.Status() & COisControllerLoad::kStatusRunning, 0u);
  EXPECT_EQ(c.SetIndex(), 0u);
  EXPECT_EQ(c.updateControlParamsWithNVM(&n), 1);
  EXPECT_NE(c.Events() & COisControllerLoad::kEventNotIdle, 0u);
  c.reset();
  EXPECT_EQ(c.State(), COisControllerLoad::kIdle);
  // A plant far outside the set's range keeps the set's.
  COisControllerLoad d("ControllerLoadY", nullptr);
  n.f0 = 400, n.q = 50;
  ASSERT_EQ(d.setDefaultControlParams(1, &n), 0);
  d.updateControlParamsWithNVM(&n);
  EXPECT_EQ(d.PlantHz(), 75.0f);
  EXPECT_EQ(d.PlantQ(), 1.5f);
  EXPECT_NE(d.Status() & COisControllerLoad::kStatusObserverFreqRefused, 0u);
  EXPECT_NE(d.Status() & COisControllerLoad::kStatusObserverQRefused, 0u);
  // An empty set drives nothing.
  COisControllerLoad e("ControllerLoadE", nullptr);
  ASSERT_EQ(e.setDefaultControlParams(6, nullptr), 0);
  EXPECT_EQ(e.run(2560, 0), 0.0f);
}

// Version 9's pair on stages of 60 to 120 Hz, calibrated with the stage's
// own resonance or, for the last two, a calibration 20 % off: a 20 um step
// settles and a 2 Hz, 50 um shake is followed far closer than the fixed
// pair follows it (which loses a lightly damped 100 Hz stage altogether).
TEST_F(OisModel, LoadPairSettlesAndFollowsAShakeOnStagesItWasNotTunedOn) {
  struct {
    double hz, damping, calHz;
  } const stages[] = {{60, 0.2, 60}, {80, 0.5, 80}, {100, 0.1, 100}, {120, 0.5, 120}, {80, 0.3, 96}, {100, 0.5, 80}};
  for (auto const& st : stages) {
    sOisCalData cal;
    memset(&cal, 0, sizeof cal);
    cal.sphResFreqHz[0] = cal.sphResFreqHz[1] = float(st.calHz);
    cal.sphResQ[0] = cal.sphResQ[1] = float(0.5 / st.damping);
    auto follow = [&](u32 version, int* settled, double* worstShake) {
      COisModelDrv m("OisModel0", nullptr);
      m.SetCalibrationData(&cal);
      m.SelectController(version);
      Stage x(st.hz, st.damping), y(st.hz, st.damping);
      *settled = -1;
      int const tx = 20 * 256;
      for (int k = 0; k < 150; ++k) {
        int ux = 0, uy = 0;
        m.Step(tx, -tx, int(x.p), int(y.p), &ux, &uy);
        x.Hold(ux);
        y.Hold(uy);
        bool const in = std::fabs(x.p - tx) < 0.02 * tx && std::fabs(y.p + tx) < 0.02 * tx;
        if (!in) *settled = -1;
        else if (*settled < 0) *settled = k;
      }
      m.ResetController();
      Stage sx(st.hz, st.damping);
      *worstShake = 0;
      for (int k = 0; k < 2000; ++k) {
        double const t = 50 * 256 * std::sin(2 * M_PI * 2 * k / 1000.0);
        int ux = 0, uy = 0;
        m.Step(int(t), 0, int(sx.p), 0, &ux, &uy);
        sx.Hold(ux);
        double const next = 50 * 256 * std::sin(2 * M_PI * 2 * (k + 1) / 1000.0);
        if (k >= 500) *worstShake = std::fmax(*worstShake, std::fabs(sx.p - next) / 256);
      }
    };
    int settled = 0, fixedSettled = 0;
    double worst = 0, fixedWorst = 0;
    follow(9, &settled, &worst);
    follow(0, &fixedSettled, &fixedWorst);
    std::printf("%.0f Hz stage, damping %.2f, calibrated %.0f Hz: load pair settles a 20 um step in %d ms, follows a "
                "2 Hz 50 um shake within %.3f um (fixed pair: %d ms, %.3f um)\n",
                st.hz, st.damping, st.calHz, settled, worst, fixedSettled, fixedWorst);
    EXPECT_GE(settled, 0) << st.hz;
    EXPECT_LE(settled, 60) << st.hz;
    // What is left is the shaping's lag (about 2.5 ms at the shake's speed).
    EXPECT_LT(worst, 2.0) << st.hz;
    EXPECT_LT(worst, fixedWorst / 3) << st.hz;
  }
}

// The calibration's two controller versions: the inner-loop version (the
// override) is selected first and leaves its sets' inner-loop parameters
// (pass-through notches) with the model; the module's version is then the
// one selected.
TEST_F(OisModel, CalibrationCapturesTheOverridesInnerLoopParametersAndSelectsTheModulesVersion) {
  struct {
    i32 version, override;
    u32 selected;
    bool params;
    float gain, second;
  } const cases[] = {
      {9, 20, 9, true, 3.0f, 0.90f},   // sets 22 on both axes
      {9, 22, 9, true, 3.0f, 0.99f},   // sets 24
      {13, 25, 13, true, 3.0f, 1.06f}, // sets 27
      {9, 26, 9, false, 0, 0},         // no override
      {9, 13, 9, false, 0, 0},         // an override without an inner loop
      {26, -1, 26, false, 0, 0},       // a negative override names the fallback pair
  };
  for (auto const& c : cases) {
    sOisCalData cal;
    memset(&cal, 0, sizeof cal);
    cal.sphResFreqHz[0] = cal.sphResFreqHz[1] = 65;
    cal.sphResQ[0] = cal.sphResQ[1] = 1.5f;
    cal.controllerVersion = c.version;
    cal.controllerVersionIL = c.override;
    COisModelDrv m("OisModel0", nullptr);
    m.SetCalibrationData(&cal);
    EXPECT_EQ(m.SelectedControllerVer(), c.selected) << c.override;
    sInnerLoopParams x, y;
    memset(&x, 0xA5, sizeof x);
    memset(&y, 0xA5, sizeof y);
    m.QueryInnerLoopParam(&x, &y);
    m.QueryInnerLoopParam(nullptr, &y);  // nothing for a null pointer
    for (sInnerLoopParams const* p : {&x, &y}) {
      EXPECT_EQ((p->word & 0xFF) != 0, c.params) << c.override;
      if (!c.params) continue;
      EXPECT_FLOAT_EQ(p->gain, c.gain) << c.override;
      EXPECT_FLOAT_EQ(p->second, c.second) << c.override;
      // The actuator's loop notches: off, and passing everything if turned on.
      for (sInnerLoopNotchParams const* n : {&p->notch1, &p->notch2}) {
        EXPECT_EQ(n->enable, 0) << c.override;
        EXPECT_EQ(n->A, 1.0f) << c.override;
        EXPECT_EQ(n->B + n->C + n->D, 0.0f) << c.override;
      }
    }
  }
}

// A stage whose actuator closes its own position loop (the parameters of
// the law's set: gain g, derivative time d): each millisecond the law's
// output is the loop's target.
struct InnerLoopStage : Stage {
  double g, d;
  InnerLoopStage(double hz, double damping, sInnerLoopParams const& il)
      : Stage(hz, damping), g(il.gain), d(il.second * 0.004) {}
  void Target(double t, double push = 0) {
    for (int s = 0; s < 20; ++s) {
      double const u = t + g * (t - p) - d * v;
      double const a = w * w * (u + push - p) - 2 * z * w * v;
      v += a * 5e-5;
      p += v * 5e-5;
    }
  }
};

// The inner-loop laws on stages around and off their bands: a 20 um step
// settles within 2 % and a 2 Hz 50 um shake is followed within 2 um, far
// closer than the fixed pair follows it on the same closed stage (the
// module's open-loop law, printed, keeps up too: its feed-forward inverts
// whatever stage it is given).
TEST_F(OisModel, InnerLoopLawsHoldStagesUnderTheActuatorsLoop) {
  struct {
    double hz, damping, calHz;
  } const stages[] = {{55, 0.3, 55}, {65, 0.35, 65}, {80, 0.35, 80}, {120, 0.5, 120}, {70, 0.2, 60}};
  for (auto const& st : stages) {
    sOisCalData cal;
    memset(&cal, 0, sizeof cal);
    cal.sphResFreqHz[0] = cal.sphResFreqHz[1] = float(st.calHz);
    cal.sphResQ[0] = cal.sphResQ[1] = float(0.5 / st.damping);
    cal.controllerVersion = 9;
    cal.controllerVersionIL = 26;
    auto follow = [&](u32 version, sInnerLoopParams const& il, int* settled, double* worstShake) {
      COisModelDrv m("OisModel0", nullptr);
      m.SetCalibrationData(&cal);
      m.SelectController(version);
      InnerLoopStage x(st.hz, st.damping, il), y(st.hz, st.damping, il);
      *settled = -1;
      int const tx = 20 * 256;
      for (int k = 0; k < 150; ++k) {
        int ux = 0, uy = 0;
        m.Step(tx, -tx, int(x.p), int(y.p), &ux, &uy);
        x.Target(ux);
        y.Target(uy);
        bool const in = std::fabs(x.p - tx) < 0.02 * tx && std::fabs(y.p + tx) < 0.02 * tx;
        if (!in) *settled = -1;
        else if (*settled < 0) *settled = k;
      }
      m.ResetController();
      InnerLoopStage sx(st.hz, st.damping, il);
      *worstShake = 0;
      for (int k = 0; k < 2000; ++k) {
        double const t = 50 * 256 * std::sin(2 * M_PI * 2 * k / 1000.0);
        int ux = 0, uy = 0;
        m.Step(int(t), 0, int(sx.p), 0, &ux, &uy);
        sx.Target(ux);
        double const next = 50 * 256 * std::sin(2 * M_PI * 2 * (k + 1) / 1000.0);
        if (k >= 500) *worstShake = std::fmax(*worstShake, std::fabs(sx.p - next) / 256);
      }
    };
    for (u32 version : {20u, 22u, 23u}) {
      COisModelDrv probe("OisModel0", nullptr);
      probe.SelectController(version);
      sInnerLoopParams il;
      probe.LoadController(0)->getInnerLoopParam(&il);
      ASSERT_NE(il.word & 0xFF, 0u) << version;
      int settled = 0, fixedSettled = 0, openSettled = 0;
      double worst = 0, fixedWorst = 0, openWorst = 0;
      follow(version, il, &settled, &worst);
      follow(0, il, &fixedSettled, &fixedWorst);
      follow(9, il, &openSettled, &openWorst);
      std::printf("%.0f Hz stage, damping %.2f, calibrated %.0f Hz, actuator loop closed: law %u settles a 20 um step "
                  "in %d ms, follows a 2 Hz 50 um shake within %.3f um (fixed pair %d ms, %.3f um; open-loop law 9 %d "
                  "ms, %.3f um)\n",
                  st.hz, st.damping, st.calHz, version, settled, worst, fixedSettled, fixedWorst, openSettled,
                  openWorst);
      EXPECT_GE(settled, 0) << st.hz << " " << version;
      EXPECT_LE(settled, 60) << st.hz << " " << version;
      EXPECT_LT(worst, 2.0) << st.hz << " " << version;
      EXPECT_LT(worst, fixedWorst / 3) << st.hz << " " << version;
    }
  }
}

}  // namespace
