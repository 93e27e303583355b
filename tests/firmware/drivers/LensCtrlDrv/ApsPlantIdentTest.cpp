// The plant identifications' analysis on synthetic step responses of
// second-order plants: the decrement estimate, the DFT refinement of f0 and
// Q, the refusals of responses without peaks, and the sine gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "drivers/LensCtrlDrv/ApsPlantIdent.h"

namespace {

// e[0] the rest mean, e[1 + i] the position (1/256 um) of the i-th reading
// after a step of stepUm from restUm (by default i + 0.5 ms after it, the
// timing the untimed refinement assumes); m0 and m1 the rest and final means.
struct Step {
  std::vector<float> e = std::vector<float>(kPlantStepSamples);
  int32_t m0 = 0, m1 = 0;
};

// firstMs: when the first reading comes after the step (later readings a
// millisecond apart).
Step SecondOrder(double f0, double zeta, double restUm, double stepUm, double firstMs = 0.5) {
  Step s;
  double const w = 2 * M_PI * f0, wd = w * std::sqrt(1 - zeta * zeta);
  s.m0 = int32_t(restUm * 256);
  s.e[0] = float(s.m0);
  for (int i = 0; i < kPlantStepSamples - 1; ++i) {
    double const t = (i + firstMs) * 1e-3;
    double const r = 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
    s.e[1 + i] = float(std::trunc((restUm + stepUm * r) * 256));
  }
  double sum = 0;
  for (int i = kPlantStepSamples - 32; i < kPlantStepSamples; ++i) sum += s.e[i];
  s.m1 = int32_t(sum / 32);
  return s;
}

TEST(ApsPlantIdent, DecrementAndRefinementRecoverTheResonance) {
  struct {
    double f0, zeta, restUm, stepUm;
  } const cases[] = {{80, 0.35, 150, 7.3}, {120, 0.2, 40, 10}, {60, 0.5, -20, 5}, {95, 0.1, 0, 3}};
  for (auto const& c : cases) {
    Step const s = SecondOrder(c.f0, c.zeta, c.restUm, c.stepUm);
    sPlantStepIdent id{};
    ASSERT_EQ(PlantStepIdent(s.e.data(), s.m0, s.m1, &id), 0) << c.f0;
    double const q = 0.5 / c.zeta;
    EXPECT_NEAR(id.fn, c.f0, 0.03 * c.f0) << c.f0;
    EXPECT_NEAR(id.q1, q, 0.1 * q) << c.f0;
    // The first peak's height: the step's overshoot above the rest.
    double const overshoot = std::exp(-c.zeta * M_PI / std::sqrt(1 - c.zeta * c.zeta));
    EXPECT_NEAR(id.a1, c.restUm + c.stepUm * (1 + overshoot), 0.02 * c.stepUm) << c.f0;
    float f0 = id.fn, qr = 1.0f;
    ASSERT_EQ(PlantRefine(s.e.data(), s.m0, s.m1, f0, 61, 398, &f0, &qr), 0) << c.f0;
    std::printf("f0 %.0f Hz, Q %.2f: decrement %.2f Hz Q %.2f, refined %.2f Hz Q %.2f\n", c.f0, q, id.fn, id.q1,
                f0, qr);
    EXPECT_NEAR(f0, c.f0, 0.02 * c.f0) << c.f0;
    EXPECT_NEAR(qr, q, 0.05 * q) << c.f0;
  }
}

// Readings timed from the step command: whether the first comes almost a
// tick after it (a command written just after a tick's reads) or early in
// the tick, the timed refinement finds the resonance; the untimed one counts
// each difference at j + 1 ms and, a full tick late, misses the crossing or
// lands well above it.
// The focus identification's chain as the calibration runs it (the first
// estimate from the peaks, the 61-bin refinement of 397 terms about it, the
// 10 Hz sine's gain over its last 100 samples) on plants, steps and rests the
// other cases do not use: without sensing noise f0 within 5 %, Q within 15 %
// and the gain within 10 % of the truth. With Gaussian sensing noise the
// share of 100 runs within them is printed for the chain and for the
// refinement centred on the true resonance (what a perfect first estimate
// would give); at 0.02 and 0.05 um the chain's share is checked to be within
// a few runs of the latter (the first estimate from single-sample extremes
// and the second peak fell far short: 12/100 against 80/100 at 100 Hz, Q 1,
// 3 um and 0.02 um). The gain holds at every level.
TEST(ApsPlantIdent, FocusChainOnPlantsAcrossTheRange) {
  struct {
    double f0, zeta, restUm, stepUm;
  } const plants[] = {{60, 0.2, 30, 3},  {60, 0.5, 120, 10}, {70, 0.3, 200, 5}, {80, 0.35, 100, 4.9},
                      {90, 0.45, 60, 7}, {100, 0.2, 10, 10}, {100, 0.5, 250, 3}, {85, 0.4, 160, 8}};
  for (auto const& c : plants) {
    double const q = 0.5 / c.zeta, w = 10.0 / c.f0;
    double const gain = 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
    for (double noiseUm : {0.0, 0.02, 0.05, 0.1, 0.25}) {
      int const runs = noiseUm > 0 ? 100 : 1;
      int chainOk = 0, centredOk = 0;
      float f0 = 0, qr = 0, f0c = 0, qc = 0;
      double g = 0;
      for (int seed = 0; seed < runs; ++seed) {
        std::mt19937 rng(seed + 1);
        std::normal_distribution<double> n(0.0, 1.0);
        auto read = [&](double um) { return float(std::trunc((um + noiseUm * n(rng)) * 256)); };
        Step s = SecondOrder(c.f0, c.zeta, c.restUm, c.stepUm);
        double rest = 0, last = 0;
        for (int i = 0; i < 32; ++i) rest += read(c.restUm);
        s.m0 = int32_t(rest / 32), s.e[0] = float(s.m0);
        for (int i = 1; i < kPlantStepSamples; ++i) s.e[i] = read(s.e[i] / 256.0);
        for (int i = kPlantStepSamples - 32; i < kPlantStepSamples; ++i) last += s.e[i];
        s.m1 = int32_t(last / 32);
        sPlantStepIdent id{};
        f0 = 0, qr = 1, f0c = float(c.f0), qc = 1;
        if (PlantStepIdent(s.e.data(), s.m0, s.m1, &id) == 0) f0 = id.fn;
        bool const refined = f0 > 0 && PlantRefine(s.e.data(), s.m0, s.m1, f0, 61, 397, &f0, &qr) == 0;
        bool const centred = PlantRefine(s.e.data(), s.m0, s.m1, f0c, 61, 397, &f0c, &qc) == 0;
        auto within = [&](float fr, float qq) {
          return std::fabs(fr - c.f0) <= 0.05 * c.f0 && std::fabs(qq - q) <= 0.15 * q;
        };
        chainOk += refined && within(f0, qr), centredOk += centred && within(f0c, qc);
        // The sine of 50 codes about the rest, the lens answering 10 Hz with
        // the plant's amplitude and phase, read as the step's positions.
        sPlantSineGain sg{};
        double const um = c.stepUm / 50, phase = std::atan2(w / q, 1 - w * w);
        for (int i = 300; i < 400; ++i) {
          double const a = i * 2 * M_PI * 10 / 1000;
          PlantSineGainAdd(&sg, std::trunc(50 * std::sin(a)), read(c.restUm + 50 * um * gain * std::sin(a - phase)) / 256.0);
        }
        g = PlantSineGainRatio(&sg) / um;
        EXPECT_NEAR(g, gain, 0.1 * gain) << c.f0 << " " << c.zeta << " " << noiseUm;
      }
      std::printf("f0 %.0f Hz, Q %.2f, step %.1f um, noise %.2f um: last run f0 %.2f Q %.3f gain %.3f (truth %.3f); "
                  "within 5 %%/15 %%: chain %d/%d, refinement at the truth %d/%d\n",
                  c.f0, q, c.stepUm, noiseUm, f0, qr, g, gain, chainOk, runs, centredOk, runs);
      if (noiseUm == 0) {
        EXPECT_NEAR(f0, c.f0, 0.05 * c.f0) << c.f0 << " " << c.zeta;
        EXPECT_NEAR(qr, q, 0.15 * q) << c.f0 << " " << c.zeta;
      } else if (noiseUm <= 0.05) {
        EXPECT_GE(chainOk, centredOk - 3) << c.f0 << " " << c.zeta << " " << noiseUm;
      }
    }
  }
}

TEST(ApsPlantIdent, TimedReadingsRefineWhereverTheFirstFallsInTheTick) {
  struct {
    double f0, zeta, firstMs;
  } const cases[] = {{120, 0.5, 0.96}, {120, 0.5, 0.2}, {100, 0.3, 0.93}, {80, 0.35, 0.6}, {112, 0.5 / 3, 0.9}};
  for (auto const& c : cases) {
    Step const s = SecondOrder(c.f0, c.zeta, 0, 50, c.firstMs);
    std::vector<float> t(kPlantStepSamples - 1);
    for (size_t i = 0; i < t.size(); ++i) t[i] = float(i + c.firstMs);
    double const q = 0.5 / c.zeta;
    float f0 = float(c.f0), qr = 1.0f, f0u = float(c.f0), qu = 1.0f;
    ASSERT_EQ(PlantRefine(s.e.data(), s.m0, s.m1, f0, 41, 398, &f0, &qr, t.data()), 0) << c.f0;
    int const untimed = PlantRefine(s.e.data(), s.m0, s.m1, f0u, 41, 398, &f0u, &qu);
    std::printf("f0 %.0f Hz, Q %.2f, first reading %.2f ms: timed %.2f Hz Q %.3f; untimed %s %.2f Hz Q %.3f\n", c.f0,
                q, c.firstMs, f0, qr, untimed == 0 ? "refined" : "no crossing,", f0u, qu);
    EXPECT_NEAR(f0, c.f0, 0.02 * c.f0) << c.f0;
    EXPECT_NEAR(qr, q, 0.05 * q) << c.f0;
  }
  // A full tick late, 120 Hz at Q 1: the untimed crossing is beyond +-5 Hz.
  Step const late = SecondOrder(120, 0.5, 0, 50, 0.96);
  float f0 = 120.0f, q = 1.0f;
  EXPECT_NE(PlantRefine(late.e.data(), late.m0, late.m1, f0, 41, 398, &f0, &q), 0);
  // Times that do not rise, or start at the command, are refused.
  std::vector<float> t(kPlantStepSamples - 1, 1.0f);
  EXPECT_NE(PlantRefine(late.e.data(), late.m0, late.m1, f0, 41, 398, &f0, &q, t.data()), 0);
  for (size_t i = 0; i < t.size(); ++i) t[i] = float(i);
  EXPECT_NE(PlantRefine(late.e.data(), late.m0, late.m1, f0, 41, 398, &f0, &q, t.data()), 0);
  EXPECT_EQ(f0, 120.0f);
}

// A response that never rises above where it started has its first peak at
// index 0, with no left neighbour: refused, nothing read before the array.
TEST(ApsPlantIdent, ResponsesWithoutPeaksAreRefused) {
  Step down = SecondOrder(80, 0.35, 150, -7.3);
  sPlantStepIdent id{1.0f, 1.0f, 1.0f};
  EXPECT_NE(PlantStepIdent(down.e.data(), down.m0, down.m1, &id), 0);
  EXPECT_EQ(id.fn, 0.0f);
  EXPECT_EQ(id.q1, 0.0f);
  EXPECT_EQ(id.a1, 0.0f);
  Step flat;
  for (float& v : flat.e) v = 100.0f * 256;
  flat.m0 = flat.m1 = 100 * 256;
  EXPECT_NE(PlantStepIdent(flat.e.data(), flat.m0, flat.m1, &id), 0);
  // No crossing of the real part and bad arguments leave the estimates.
  float f0 = 42.0f, q = 1.0f;
  EXPECT_NE(PlantRefine(flat.e.data(), flat.m0, flat.m1, 80.0f, 61, 397, &f0, &q), 0);
  Step const s = SecondOrder(80, 0.35, 150, 7.3);
  // 398 terms are every difference of the 399 normalised positions.
  EXPECT_NE(PlantRefine(s.e.data(), s.m0, s.m1, 80.0f, 61, 399, &f0, &q), 0);
  EXPECT_NE(PlantRefine(s.e.data(), s.m0, s.m1, NAN, 61, 397, &f0, &q), 0);
  EXPECT_NE(PlantRefine(s.e.data(), s.m0, s.m1, 80.0f, 1000, 397, &f0, &q), 0);
  EXPECT_EQ(f0, 42.0f);
  EXPECT_EQ(q, 1.0f);
}

TEST(ApsPlantIdent, SineGainIsTheRatioOfTheSpreads) {
  sPlantSineGain g{};
  EXPECT_EQ(PlantSineGainRatio(&g), 0.0);
  for (int i = 0; i < 100; ++i) {
    double const s = std::sin(i * 2 * M_PI * 10 / 1000);
    PlantSineGainAdd(&g, 1024 + 50 * s, 150 + 7.3 * std::sin(i * 2 * M_PI * 10 / 1000 - 0.3));
  }
  EXPECT_NEAR(PlantSineGainRatio(&g), 7.3 / 50, 1e-3);
}

}  // namespace

// The gel fit over the 399 samples the calibration hands it: the nominal
// plant's own response and a gel-damped one (more damping, a slow creep to
// the final position) give four finite parameters each, and different ones;
// what cannot be fitted is refused with out untouched.
TEST(ApsPlantIdent, GelFitGivesParametersAndRefusesWhatCannotBeFitted) {
  Step const nominal = SecondOrder(80, 0.35, 150, 7.3);
  Step gelled = SecondOrder(80, 0.6, 150, 7.3);
  for (int i = 1; i < kPlantStepSamples; ++i)
    gelled.e[i] -= float(std::trunc(0.15 * 7.3 * 256 * std::exp(-(i - 0.5) / 40.0)));
  float a[4] = {}, b[4] = {};
  ASSERT_EQ(AFPlantGelCal(nominal.e.data(), 399, float(nominal.m0), float(nominal.m1), 80.0f, 1.43f, a), 0);
  ASSERT_EQ(AFPlantGelCal(gelled.e.data(), 399, float(gelled.m0), float(gelled.m1), 80.0f, 1.43f, b), 0);
  std::printf("gel fit, nominal response: %g %g %g %g; gel-damped: %g %g %g %g\n", a[0], a[1], a[2], a[3], b[0],
              b[1], b[2], b[3]);
  double diff = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::isfinite(a[k]) && std::isfinite(b[k])) << k;
    diff = std::max(diff, double(std::fabs(a[k] - b[k])));
  }
  EXPECT_GT(diff, 1e-3);
  struct {
    char const* what;
    int n;
    float m1, f0, q;
  } const refused[] = {{"one sample", 1, float(nominal.m1), 80, 1.43f},
                       {"beyond the tracks", 401, float(nominal.m1), 80, 1.43f},
                       {"a flat response", 399, float(nominal.m0), 80, 1.43f},
                       {"no resonance", 399, float(nominal.m1), 0, 1.43f},
                       {"critically damped", 399, float(nominal.m1), 80, 0.5f},
                       {"no number", 399, float(nominal.m1), NAN, 1.43f}};
  for (auto const& c : refused) {
    float out[4] = {7, 7, 7, 7};
    EXPECT_NE(AFPlantGelCal(nominal.e.data(), c.n, float(nominal.m0), c.m1, c.f0, c.q, out), 0) << c.what;
    EXPECT_EQ(out[0], 7.0f) << c.what;
  }
  sGelMat4 m = {}, id = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = i * 4 + j + 1, id.m[i][j] = i == j;
  sGelMat4 const sq = GelMatMul4(m, m), same = GelMatMul4(m, id);
  EXPECT_EQ(sq.m[0][0], 90.0);  // 1 + 10 + 27 + 52
  EXPECT_EQ(sq.m[3][1], 484.0);
  EXPECT_EQ(same.m[2][3], 12.0);
}
