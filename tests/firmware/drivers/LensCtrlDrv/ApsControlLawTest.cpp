// The focus control laws: the ZORVU family closes the loop on second-order
// actuators it was not tuned on (resonance 58 to 92 Hz, damping 0.2 to 0.6,
// the modelled 80 Hz / 0.35 among them) in each feedback architecture, with a
// sample's delay between reading and driving: a 100 um step settles within
// +-1 um within 70 ms (50 ms on the modelled actuator), a 20 um push is
// rejected within 60 ms, and nothing keeps ringing. Scheduling
// keeps the identified rows and clamps the frequency; the model driver
// creates, refuses and selects by version. The visco-elastic plant model
// follows the temperature about its reference and the target between its
// positions, and the model driver applies both in steps of 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/CApsZEMBAModel.h"
#include "fwtest/capture.h"

namespace {

// The laws and plant models live on the framework heap: one over test
// memory for every case.
class FrameworkHeap : public ::testing::Environment {
 public:
  void SetUp() override { fwtest::HeapOnTestMemory(4 << 20); }
};
::testing::Environment* const gHeap = ::testing::AddGlobalTestEnvironment(new FrameworkHeap);

// A lens on a spring: x'' = w^2 (u + push - x) - 2 zeta w x', integrated in
// 10 us steps, with the drive held between ticks. With an inner-loop gain g
// the actuator's own loop subtracts 1.325 g s / (s + K) x from the drive, K
// the continuous image of its discrete pole -0.5095.
struct Plant {
  double w, zeta, g = 0, x = 0, v = 0, h = 0;
  void Tick(double u, double push) {
    double const K = 10000 * (1 - 0.5095) / (1 + 0.5095);
    for (int i = 0; i < 100; ++i) {
      double const q = x - h;  // x through s / (s + K)
      h += K * (x - h) * 1e-5;
      double const a = w * w * (u - 1.325 * g * q + push - x) - 2 * zeta * w * v;
      v += a * 1e-5;
      x += v * 1e-5;
    }
  }
};

struct Result {
  double settleMs = -1, pushMs = -1, ringUm = 0;
};

// 25600 = 100 um. The push (5120, 20 um) comes at 400 ms; the ringing is the
// peak-to-peak error over the last 100 ms.
Result Close(CApsController& c, double f0, double zeta, double innerLoopGain = 0) {
  Plant p{2 * M_PI * f0, zeta, innerLoopGain};
  Result r;
  double const target = 25600, band = 256;
  double lastOut = 0, lastOutPush = 0, lo = 1e9, hi = -1e9;
  float drive = 0;
  for (int k = 0; k < 800; ++k) {
    double const push = k >= 400 ? 5120 : 0;
    p.Tick(drive, push);
    float ff = 0;
    float const y = float(std::lround(p.x));  // sensor read at the tick
    drive = c.run(float(target), y, &ff) + ff;
    double const e = std::fabs(p.x - target);
    if (k < 400 && e > band) lastOut = k;
    if (k >= 400 && e > band) lastOutPush = k;
    if (k >= 700) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
  }
  r.settleMs = lastOut + 1;
  r.pushMs = lastOutPush >= 400 ? lastOutPush + 1 - 400 : 0;
  r.ringUm = (hi - lo) / 256;
  return r;
}

TEST(ApsZorvu, ClosesTheLoopOnActuatorsItWasNotTunedOn) {
  struct {
    double f0, zeta;
  } const plants[] = {{80, 0.35}, {58, 0.2}, {67, 0.6}, {86, 0.45}, {92, 0.25}};
  for (auto pl : plants)
    for (u32 arch : {0u, 1u, 2u, 3u}) {
      CApsControllerZORVUNamed c("QJ controller 01");
      CNVMAPSControllerParam prm{};
      prm.afResFrequency = float(pl.f0), prm.afResFrequencyQ = float(0.5 / pl.zeta);
      c.setNVMParameters(&prm);
      c.setF0(float(pl.f0));
      c.setControlArch(arch);
      Result const r = Close(c, pl.f0, pl.zeta);
      std::printf(
          "plant %.0f Hz zeta %.2f arch %u: step settles in %.0f ms, push rejected in %.0f ms, ringing %.3f um\n",
          pl.f0, pl.zeta, arch, r.settleMs, r.pushMs, r.ringUm);
      // The heavily damped plants settle slowest; the modelled actuator fastest.
      EXPECT_LE(r.settleMs, pl.f0 == 80 ? 50 : 70) << pl.f0 << " " << arch;
      EXPECT_LE(r.pushMs, 60) << pl.f0 << " " << arch;
      EXPECT_LT(r.ringUm, 0.05) << pl.f0 << " " << arch;
    }
}

// The HAXELO laws (the scheduled versions 12, 13 and 17, plant Q 0.9, 0.6
// and 1.0; the fixed 14, 15 and 16, made for 80 Hz and Q 0.6, 0.9 and 1.0)
// on the modelled actuator and on actuators about the damping each is
// designed for (0.5 / Q), at 1 g and tilted to 0 g, where the gravity input
// carries the sag.
TEST(ApsHaxelo, ClosesTheLoopOnActuatorsAndGravity) {
  CApsModelDrv m("ApsModel0", nullptr);
  for (auto [version, q] : {std::pair{12u, 0.9}, std::pair{13u, 0.6}, std::pair{17u, 1.0}, std::pair{14u, 0.6},
                            std::pair{15u, 0.9}, std::pair{16u, 1.0}})
    for (auto pl : {std::pair{80.0, 0.35}, std::pair{58.0, 0.5 / q}, std::pair{67.0, 0.6}, std::pair{86.0, 0.45},
                    std::pair{92.0, 0.5 / q}})
      for (float g : {1.0f, 0.0f}) {
        CApsController* c = m.CreateController(version);
        ASSERT_NE(c, nullptr) << version;
        c->setF0(float(pl.first));
        c->setGravitySag(8.0f);
        c->setGravity(g);
        Result const r = Close(*c, pl.first, pl.second);
        std::printf(
            "%s, plant %.0f Hz zeta %.2f, %.0f g: step settles in %.0f ms, push rejected in %.0f ms, "
            "ringing %.3f um\n",
            c->name(), pl.first, pl.second, double(g), r.settleMs, r.pushMs, r.ringUm);
        EXPECT_LE(r.settleMs, 70) << version << " " << pl.first << " " << g;
        EXPECT_LE(r.pushMs, 60) << version << " " << pl.first << " " << g;
        EXPECT_LT(r.ringUm, 0.05) << version << " " << pl.first << " " << g;
        CApsModelDrv::DestroyController(c);
      }
}

// The fixed laws (versions 0 and 3 to 7) on the modelled actuator and on
// resonances about it, as the scheduled family is checked: each closes the
// loop without sustained ringing, with its notches and low-pass on the drive
// and the direct terms its version gives.
TEST(ApsFixed, ClosesTheLoopOnTheModelledActuator) {
  CApsModelDrv m("ApsModel0", nullptr);
  struct {
    u32 version;
    char const* name;
    int states;
  } const laws[] = {{0, "ApsControllerQW", 7}, {3, "ApsControllerQH", 6},    {4, "ApsControllerQHv04", 4},
                    {5, "APS_QW_HighFreq", 4}, {6, "75hz notch 145 160", 8}, {7, "85hz notch 150 190", 8}};
  for (auto law : laws)
    for (auto pl : {std::pair{80.0, 0.35}, std::pair{58.0, 0.5}, std::pair{67.0, 0.6}, std::pair{86.0, 0.45},
                    std::pair{92.0, 0.25}}) {
      CApsController* c = m.CreateController(law.version);
      ASSERT_NE(c, nullptr) << law.version;
      EXPECT_STREQ(c->name(), law.name);
      EXPECT_EQ(static_cast<CApsControllerPositionStabilizationFixed*>(c)->StatesGet(), law.states);
      Result const r = Close(*c, pl.first, pl.second);
      std::printf("%s, plant %.0f Hz zeta %.2f: step settles in %.0f ms, push rejected in %.0f ms, ringing %.4f um\n",
                  c->name(), pl.first, pl.second, r.settleMs, r.pushMs, r.ringUm);
      bool const modelled = pl.first == 80.0;
      EXPECT_LE(r.settleMs, modelled ? 30 : 70) << law.version << " " << pl.first;
      EXPECT_LE(r.pushMs, modelled ? 30 : 60) << law.version << " " << pl.first;
      EXPECT_LT(r.ringUm, 0.05) << law.version << " " << pl.first;
      // A reset clears the state: zero in, zero out.
      c->reset();
      EXPECT_EQ(c->run(0.0f, 0.0f), 0.0f);
      CApsModelDrv::DestroyController(c);
    }
}

// Version 7 starts bumplessly: `init` (y0) puts it at rest at y0, so a lens
// resting at y0 with no drive is not moved (the drive stays 0 while the
// target is y0) and then follows a step as from a reset. The other fixed
// laws keep their state at `init`.
TEST(ApsFixed, Version7StartsBumplesslyAtItsInitPosition) {
  CApsModelDrv m("ApsModel0", nullptr);
  for (float y0 : {0.0f, 12800.0f, -25600.0f}) {
    CApsController* c = m.CreateController(7);
    ASSERT_NE(c, nullptr);
    c->init(y0);
    // The lens rests at y0 with no drive: a spring at rest there.
    Plant p{2 * M_PI * 80, 0.35, 0, y0, 0, y0};
    double worstDrive = 0, worstUm = 0, lastOut = 0;
    float drive = 0;
    for (int k = 0; k < 300; ++k) {
      p.Tick(drive + y0, 0);  // the drive moves the lens from its rest
      double const target = k < 100 ? y0 : y0 + 25600.0;
      drive = c->run(float(target), float(std::lround(p.x)));
      if (k < 100)
        worstDrive = std::max(worstDrive, double(std::fabs(drive))),
        worstUm = std::max(worstUm, std::fabs(p.x - y0) / 256);
      if (k >= 100 && std::fabs(p.x - target) > 256) lastOut = k - 100 + 1;
    }
    std::printf("version 7 started at %.0f: largest drive at rest %.4f, lens moved %.4f um, step settles in %.0f ms\n",
                double(y0), worstDrive, worstUm, lastOut);
    EXPECT_LT(worstDrive, 1.0) << y0;
    EXPECT_LT(worstUm, 0.01) << y0;
    EXPECT_LE(lastOut, 30) << y0;
    CApsModelDrv::DestroyController(c);
  }
  for (u32 version : {0u, 3u, 4u, 5u, 6u}) {
    CApsController* c = m.CreateController(version);
    ASSERT_NE(c, nullptr);
    c->init(12800.0f);
    EXPECT_EQ(c->run(0.0f, 0.0f), 0.0f) << version;
    CApsModelDrv::DestroyController(c);
  }
  // Started at y0, then reset: the offset goes with the state.
  CApsController* c = m.CreateController(7);
  c->init(12800.0f);
  EXPECT_EQ(c->run(0.0f, 0.0f), 0.0f);
  c->reset();
  EXPECT_EQ(c->run(0.0f, 0.0f), 0.0f);
  CApsModelDrv::DestroyController(c);
}

// The ZEMBA law (versions 18 to 20) shapes the reference without feedback: on
// a plant that matches its model the lens follows the 70 Hz, damping 0.9
// response (within 1 um of a 100 um step by 20 ms, no overshoot beyond
// 0.5 um, nothing ringing); handed another plant model, it follows that.
// The Rusel laws (versions 21 and 22) run with the actuator's inner loop
// closed: on the modelled actuator and on resonances about it, with the
// inner-loop gain the module's Q gives (5.25 to 6.5) and the plant model
// handed over as the visco-elastic model would, in each feedback
// architecture (none, observer, feed-forward, both). Without the inner loop
// (the same law on the bare resonance) the step is slow: these laws are not
// meant for it.
TEST(ApsRusel, ClosesTheLoopWithTheInnerLoopOnActuators) {
  CApsModelDrv m("ApsModel0", nullptr);
  struct {
    double f0, zeta, q;
  } const plants[] = {{80, 0.35, 0.8}, {58, 0.5, 0.6}, {67, 0.6, 1.0}, {86, 0.45, 0.7}, {92, 0.25, 0.9}};
  for (u32 version : {21u, 22u})
    for (auto pl : plants)
      for (u32 arch : {0u, 1u, 2u, 3u}) {
        CApsController* c = m.CreateController(version);
        ASSERT_NE(c, nullptr) << version;
        CNVMAPSControllerParam prm{};
        prm.afResFrequency = float(pl.f0), prm.afResFrequencyQ = float(pl.q);
        c->setNVMParameters(&prm);
        idraModel_t const model = {float(pl.f0), float(pl.zeta), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        c->setPlantModel(&model);
        c->setControlArch(arch);
        double const g = c->getILGain(0.0f);
        Result const r = Close(*c, pl.f0, pl.zeta, g);
        std::printf(
            "%s, plant %.0f Hz zeta %.2f, inner-loop gain %.3f, arch %u: step settles in %.0f ms, push rejected "
            "in %.0f ms, ringing %.4f um\n",
            c->name(), pl.f0, pl.zeta, g, arch, r.settleMs, r.pushMs, r.ringUm);
        EXPECT_LE(r.settleMs, pl.f0 == 80 ? 30 : 40) << version << " " << pl.f0 << " " << arch;
        EXPECT_LE(r.pushMs, 50) << version << " " << pl.f0 << " " << arch;
        EXPECT_LT(r.ringUm, 0.05) << version << " " << pl.f0 << " " << arch;
        CApsModelDrv::DestroyController(c);
      }
  CApsController* c = m.CreateController(21);
  c->setControlArch(1);
  Result const bare = Close(*c, 80, 0.35);
  std::printf("%s without the inner loop: step settles in %.0f ms\n", c->name(), bare.settleMs);
  EXPECT_GT(bare.settleMs, 50);
  CApsModelDrv::DestroyController(c);
}

// The Q of the module sets the inner-loop gain (clamped to 5.25..6.5), which
// the inner-loop parameters carry with the pole and both notches off; target
// jumps of more than 70 um switch the feed-forward low-pass to 70 Hz and
// smaller moves (a repeated target among them) to 150 Hz; architecture 3
// sets 150 Hz.
TEST(ApsRusel, InnerLoopGainAndFeedForwardLowPassFollowTheModuleAndTarget) {
  struct {
    float q, gain;
  } const gains[] = {{0.4f, 5.25f}, {0.6f, 5.25f}, {0.8f, 5.875f}, {0.9f, 6.1875f}, {1.0f, 6.5f}, {1.43f, 6.5f}};
  for (auto k : gains) {
    CApsControllerPositionStabilizationRusel c("rusel Controller VQ w/ inner-loop",
                                               &CApsControllerPositionStabilizationRusel::kVersion21);
    EXPECT_FLOAT_EQ(c.getILGain(0.0f), 6.0f);  // before the module's figures
    CNVMAPSControllerParam prm{};
    prm.afResFrequencyQ = k.q;
    c.setNVMParameters(&prm);
    EXPECT_FLOAT_EQ(c.getILGain(123.0f), k.gain) << k.q;
    sInnerLoopParams il;
    c.innerLoopParams(&il);
    EXPECT_EQ(il.word, 1u);
    EXPECT_FLOAT_EQ(il.gain, k.gain) << k.q;
    EXPECT_FLOAT_EQ(il.second, -0.5095f);
    EXPECT_EQ(il.notch1.A, 1.0f);
    EXPECT_EQ(il.notch2.A, 1.0f);
  }
  CApsControllerPositionStabilizationRusel c("rusel Controller ZX w/ inner-loop",
                                             &CApsControllerPositionStabilizationRusel::kVersion22);
  c.setControlArch(2);
  struct {
    float z, hz;
  } const targets[] = {{100, 70}, {130, 150}, {130, 150}, {200, 150}, {270.5f, 70}, {270.5f, 150}, {200, 70}};
  for (auto t : targets) {
    c.setZTarget(t.z);
    EXPECT_EQ(c.FeedForwardLowPassHzGet(), t.hz) << t.z;
  }
  c.setControlArch(3);
  EXPECT_EQ(c.FeedForwardLowPassHzGet(), 150.0f);
}

TEST(ApsZemba, ShapesTheReferenceOnTheModelledPlant) {
  CApsModelDrv m("ApsModel0", nullptr);
  for (u32 version : {18u, 19u, 20u})
    for (auto pl : {std::pair{80.0, 0.35}, std::pair{62.0, 0.2}, std::pair{95.0, 0.6}}) {
      CApsController* c = m.CreateController(version);
      ASSERT_NE(c, nullptr) << version;
      EXPECT_STREQ(c->name(), "ZEMBA Controller");
      idraModel_t const model = {float(pl.first), float(pl.second), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
      c->setPlantModel(&model);
      Plant p{2 * M_PI * pl.first, pl.second};
      double settled = -1, peak = 0, lo = 1e9, hi = -1e9;
      float drive = 0;
      for (int k = 0; k < 200; ++k) {
        p.Tick(drive, 0);
        drive = c->run(25600.0f, 0.0f);
        if (std::fabs(p.x - 25600) > 256) settled = k + 1;
        peak = std::max(peak, p.x);
        if (k >= 150) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
      }
      std::printf(
          "ZEMBA %u on a %.0f Hz, zeta %.2f plant: within 1 um of the step after %.0f ms, overshoot %.3f um, "
          "last 50 ms %.4f um peak to peak\n",
          version, pl.first, pl.second, settled, (peak - 25600) / 256, (hi - lo) / 256);
      EXPECT_LE(settled, 20) << version << " " << pl.first;
      EXPECT_LT((peak - 25600) / 256, 0.5) << version << " " << pl.first;
      EXPECT_LT((hi - lo) / 256, 0.05) << version << " " << pl.first;
      CApsModelDrv::DestroyController(c);
    }
}

TEST(ApsZorvu, SchedulingRowsClampAndArchitecture) {
  CApsControllerZORVUNamed c("QJ controller 01");
  c.setF0(75.0f);  // an identified row exactly
  EXPECT_FLOAT_EQ(c.GainsGet()[0], -0.2751f);
  EXPECT_FLOAT_EQ(c.GainsGet()[3], 263.82339f);
  c.setF0(95.0f);  // clamped to 94.9: next to the last row
  EXPECT_NEAR(c.GainsGet()[3], 168.45235f, 0.5f);
  c.setF0(40.0f);  // gains of 55.1 Hz, the plant of 40 Hz
  float const t = 0.1f / 5.0f;
  EXPECT_NEAR(c.GainsGet()[0], -2.23188f + (-1.743975f + 2.23188f) * t, 1e-5);
  CApsControllerZORVUNamed d("QJ controller 01");
  d.setF0(55.1f);
  EXPECT_NE(c.MatrixA()[0], d.MatrixA()[0]);  // Phi11 of 40 Hz against 55.1 Hz
  c.setControlArch(17);
  EXPECT_EQ(c.ArchGet(), 1u);
  EXPECT_TRUE(c.ObserverOn());
  EXPECT_FALSE(c.feedForwardEnabled());
  c.setControlArch(4);
  EXPECT_TRUE(c.feedForwardEnabled());
  // A reset clears only the state: zero in, zero out.
  c.setControlArch(0);
  for (int k = 0; k < 10; ++k) c.run(1000.0f, 0.0f);
  c.reset();
  EXPECT_EQ(c.run(0.0f, 0.0f), 0.0f);
}

TEST(ApsModelDrv, CreatesRefusesAndSelectsByVersion) {
  CApsModelDrv m("ApsModel0", nullptr);
  for (u32 v : {1u, 2u, 23u, 24u}) EXPECT_EQ(m.CreateController(v), nullptr) << v;
  CApsController* q = m.CreateController(8);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->name(), "QJ controller 01");
  CApsModelDrv::DestroyController(q);
  static sApsCalData cal{};
  cal.controllerVersion = 23;
  cal.controllerVersionIL = 23;
  cal.afResFrequency = 80.0f, cal.afResFrequencyQ = 1.43f;
  m.SetCalibrationData(&cal);
  int u = 77, ff = 78;
  m.Step(100, 0, &u, &ff);  // no selected controller: nothing written
  EXPECT_EQ(u, 77);
  EXPECT_EQ(ff, 78);
  cal.controllerVersion = 10;
  m.SetCalibrationData(&cal);
  m.SetControlArch(2);
  m.SelectController(10);
  ASSERT_NE(m.SelectedGet(), nullptr);
  EXPECT_STREQ(m.SelectedGet()->name(), "ZQ controller 01");
  EXPECT_EQ(m.SelectedControllerVer(), 10u);
  m.Step(25600, 0, &u, &ff);
  EXPECT_NE(ff, 0);  // architecture 2 feeds the reference forward
  // Version 17 runs as the inner-loop controller with its inner-loop gain;
  // version 12 has none.
  cal.controllerVersionIL = 17;
  cal.controllerVersion = 12;
  m.SetCalibrationData(&cal);
  m.SelectController(17);
  ASSERT_NE(m.SelectedGet(), nullptr);
  EXPECT_STREQ(m.SelectedGet()->name(), "Haxelo Controller XV-P: C4.1 w/ inner-loop");
  EXPECT_FLOAT_EQ(m.SelectedGet()->getILGain(0.0f), 3.7737999f);
  m.SelectController(12);
  EXPECT_STREQ(m.SelectedGet()->name(), "Haxelo Controller: MTM");
  EXPECT_EQ(m.SelectedGet()->getILGain(0.0f), 0.0f);
  m.Step(25600, 0, &u, &ff);
  EXPECT_EQ(ff, 0);  // no feed-forward in this family
  // Version 21 as the inner-loop controller: architecture 3 feeds forward;
  // without the visco-elastic model the module's Q does not reach it (gain
  // 6.0), with it the Q of 0.8 gives 5.875 and the model's plant.
  cal.controllerVersionIL = 21;
  cal.afResFrequencyQ = 0.8f;
  m.SetCalibrationData(&cal);
  EXPECT_FLOAT_EQ(m.QueryInnerLoopGain(), 6.0f);
  m.SetControlArch(3);
  m.SelectController(21);
  ASSERT_NE(m.SelectedGet(), nullptr);
  EXPECT_STREQ(m.SelectedGet()->name(), "rusel Controller VQ w/ inner-loop");
  EXPECT_TRUE(m.QueryUseWithInnerLoop());
  EXPECT_TRUE(m.QueryFFWDEnabled());
  m.Step(25600, 0, &u, &ff);
  EXPECT_NE(ff, 0);
  cal.zembaEnabled = 1, cal.controllerVersionZEMBA = 18, cal.controllerVersionIL = 22;
  m.SetCalibrationData(&cal);
  EXPECT_TRUE(m.QueryInnerLoopEnabled());
  EXPECT_FLOAT_EQ(m.QueryInnerLoopGain(), 5.875f);
  m.SelectController(22);
  ASSERT_NE(m.SelectedGet(), nullptr);
  EXPECT_STREQ(m.SelectedGet()->name(), "rusel Controller ZX w/ inner-loop");
  EXPECT_FLOAT_EQ(m.ModifyControllerForTemperture(100.0f), 5.875f);
  auto const* rusel = static_cast<CApsControllerPositionStabilizationRusel*>(m.SelectedGet());
  EXPECT_FLOAT_EQ(rusel->PlantModelGet().frequency, 80.0f);  // the model's, scheduled at 100 um
  EXPECT_FLOAT_EQ(rusel->PlantModelGet().position, 100.0f);
}

// ---- the visco-elastic plant model ----

// The quadratic about 30 degrees the model's values follow.
double Poly(CApsZEMBAModel::sTempCoeff k, double t) { return 1 + k.a * (t - 30) * (t - 30) + k.b * (t - 30); }

CNVMAPSControllerParam VeParams(bool zemba, bool dual) {
  CNVMAPSControllerParam p{};
  p.afResFrequency = 80.0f, p.afResFrequencyQ = 1.43f, p.qSaddle = 0.9f;
  // Creep terms at 20 and at 60 degrees.
  float const low[5] = {0.0019f, 0.034f, 1.7f, 0.16f, 20.0f}, high[5] = {0.0015f, 0.030f, 1.2f, 0.10f, 60.0f};
  for (int i = 0; i < 5; ++i) p.lowTemp[i] = low[i], p.highTemp[i] = high[i];
  p.afResFrequencyHTemp = 76.0f, p.afResFrequencyQHTemp = 3.0f;
  p.position[0] = 100.0f, p.position[1] = 300.0f;
  p.zembaEnabled = zemba, p.dualPositionModel = dual;
  return p;
}

// Version 18's single-position coefficients on creep terms from the Q
// saddle (reference 30 degrees) and on the module's blended terms (0.9 of
// the 20 degree set: reference 24 degrees): at the reference each value is
// its reference, elsewhere the reference scaled by the quadratic's ratio, and
// past the lead gains' turning point (39.4 degrees above 30) it stays there.
TEST(ApsVeModel, FollowsTheTemperatureAboutItsReference) {
  CApsModelDrv drv("ApsModel0", nullptr);
  EXPECT_EQ(drv.CreateVeModel(17), nullptr);
  EXPECT_EQ(drv.CreateVeModel(21), nullptr);
  CApsZEMBAModel::sTempCoeff const l1{0.00035986f, -0.028385f}, l2{0.00020883f, -0.017658f};
  double const turn = 0.028385 / (2 * 0.00035986);
  for (bool zemba : {false, true}) {
    CApsZEMBAModel* m = drv.CreateVeModel(18);
    ASSERT_NE(m, nullptr);
    CNVMAPSControllerParam const p = VeParams(zemba, false);
    m->setNVMParameters(&p);
    CApsZEMBAModel::sPosition const ref = m->PositionGet(0);
    double const t0 = zemba ? 24.0 : 30.0;
    EXPECT_NEAR(ref.referenceT, t0, 1e-4);
    if (!zemba) {  // the Q saddle's creep gains at q = 0.9
      float b0, a1;
      CApsZEMBAModel::TustinLead(0.0016649445f, 5.712956f * 0.9f - 5.1172104f * 0.81f + 0.12113388f, &b0, &a1);
      EXPECT_FLOAT_EQ(ref.refLead1, b0);
      EXPECT_FLOAT_EQ(ref.pole1, a1);
    }
    EXPECT_FLOAT_EQ(ref.refQ, 3 * 1.43f);
    for (double t : {t0, 10.0, 45.0, 60.0, 30 + turn + 15}) {
      m->setTemperature(float(t));
      CApsZEMBAModel::sPosition const& now = m->PositionGet(0);
      double const te = std::min(t, 30 + turn);
      EXPECT_NEAR(now.lead1, ref.refLead1 * Poly(l1, te) / Poly(l1, t0), 1e-4) << t;
      // Both gains stop at the nearer turning point, lead 1's.
      EXPECT_NEAR(now.lead2, ref.refLead2 * Poly(l2, te) / Poly(l2, t0), 1e-4) << t;
      EXPECT_FLOAT_EQ(now.q, ref.refQ) << t;  // set B leaves the Q alone
      EXPECT_FLOAT_EQ(now.pole1, ref.pole1);
    }
    CApsModelDrv::DestroyVeModel(m);
  }
}

// Version 19's dual-position model: the Q follows the temperature too, the
// damping is the present Q's, and the lead terms go from the first position
// (low set, 100 um) toward the second (high set, 300 um), never below the
// first.
TEST(ApsVeModel, DualModelInterpolatesBetweenItsPositions) {
  CApsModelDrv drv("ApsModel0", nullptr);
  CApsZEMBAModel* m = drv.CreateVeModel(19);
  ASSERT_NE(m, nullptr);
  CNVMAPSControllerParam const p = VeParams(true, true);
  m->setNVMParameters(&p);
  ASSERT_TRUE(m->DualGet());
  CApsZEMBAModel::sPosition const a = m->PositionGet(0), b = m->PositionGet(1);
  EXPECT_FLOAT_EQ(a.referenceT, 20.0f);
  EXPECT_FLOAT_EQ(b.referenceT, 60.0f);
  EXPECT_FLOAT_EQ(a.refQ, 3.0f);
  m->setTemperature(40.0f);
  CApsZEMBAModel::sPosition const a40 = m->PositionGet(0), b40 = m->PositionGet(1);
  CApsZEMBAModel::sTempCoeff const q{0.000053643f, 0.015847f};
  EXPECT_NEAR(a40.q, 3.0 * Poly(q, 40) / Poly(q, 20), 1e-4);
  EXPECT_NE(b40.lead1, a40.lead1);
  struct Case {
    float z, w;
  } const cases[] = {{100, 0}, {200, 0.5f}, {300, 1}, {50, 0}};
  for (Case c : cases) {
    idraModel_t out;
    m->useTemperature(c.z, &out);
    EXPECT_NEAR(out.lead1Gain, a40.lead1 + (b40.lead1 - a40.lead1) * c.w, 1e-5) << c.z;
    EXPECT_NEAR(out.lead2Pole, a40.pole2 + (b40.pole2 - a40.pole2) * c.w, 1e-5) << c.z;
    EXPECT_FLOAT_EQ(out.damping, 0.5f / a40.q);
    EXPECT_FLOAT_EQ(out.gainRatio, a40.q / 3.0f);
    EXPECT_FLOAT_EQ(out.frequency, 76.0f);
    EXPECT_FLOAT_EQ(out.position, c.z);
  }
  CApsModelDrv::DestroyVeModel(m);
}

// The model driver applies temperatures in steps of 5 degrees and
// reschedules the ZEMBA law's plant only when the target has moved more than
// 5 um or the temperature applied since has: the shaping law then feeds the
// warmer creep forward.
TEST(ApsVeModel, DriverAppliesTemperatureAndTargetInSteps) {
  CApsModelDrv drv("ApsModel0", nullptr);
  static sApsCalData cal{};
  cal.controllerVersion = 8, cal.controllerVersionIL = 23, cal.controllerVersionZEMBA = 18;
  cal.afResFrequency = 80.0f, cal.afResFrequencyQ = 1.43f;
  drv.SetCalibrationData(&cal);
  EXPECT_EQ(drv.ZembaGet(), nullptr);  // the record does not enable it
  drv.SetCalibrationData(&cal, VeParams(true, false));
  ASSERT_NE(drv.VeModelGet(), nullptr);
  auto* z = static_cast<CApsControllerZEMBA*>(drv.ZembaGet());
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(drv.SelectedGet()->name(), "QJ controller 01");  // the main law is selected last
  float const ref = drv.VeModelGet()->PositionGet(0).refLead1;
  drv.SetTemperature(24.0f);
  drv.ModifyControllerForTemperture(100.0f);
  EXPECT_FLOAT_EQ(z->PlantModelGet().position, 100.0f);
  EXPECT_NEAR(z->PlantModelGet().lead1Gain, ref, 1e-5);
  drv.SetTemperature(28.9f);  // 4.9 degrees: nothing
  EXPECT_NEAR(drv.VeModelGet()->PositionGet(0).lead1, ref, 1e-6);
  drv.ModifyControllerForTemperture(105.0f);  // 5.0 um: no rescheduling
  EXPECT_FLOAT_EQ(z->PlantModelGet().position, 100.0f);
  drv.ModifyControllerForTemperture(105.1f);
  EXPECT_FLOAT_EQ(z->PlantModelGet().position, 105.1f);
  drv.SetTemperature(29.0f);  // 5.0 degrees: applied
  float const warm = drv.VeModelGet()->PositionGet(0).lead1;
  EXPECT_LT(warm, ref);
  drv.ModifyControllerForTemperture(105.1f);  // same target, 5.0 degrees since the scheduling: not yet
  EXPECT_NEAR(z->PlantModelGet().lead1Gain, ref, 1e-5);
  drv.SetTemperature(34.0f);
  drv.ModifyControllerForTemperture(105.1f);  // 10 degrees since the scheduling
  EXPECT_NEAR(z->PlantModelGet().lead1Gain, drv.VeModelGet()->PositionGet(0).lead1, 1e-6);
  EXPECT_LT(z->PlantModelGet().lead1Gain, warm);
}

}  // namespace
