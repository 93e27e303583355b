// Illuminants by colour temperature: along the black-body locus red falls
// and blue rises against green from warm to cool light, the fluorescent
// tube reads greener than the black body of its temperature, and a grey
// card's raw channels carry exactly the balance IlluminantBalance gives.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "world.h"

namespace {

using world::LightSpectrum;

// A grey card's raw (R/G, B/G) above the black level, RGGB, no noise.
world::Linear RawBalance(world::Illuminant const& light) {
  world::RawRequest rq;
  rq.width = 16;
  rq.height = 8;
  rq.exposureSeconds = 0.002;
  rq.bitDepth = 16;
  rq.blackLevel = 0;
  rq.noise = false;
  world::SensorResponse sensor;
  sensor.electronsPerDn = 0.1;  // fine steps: the ratios to 1e-4
  sensor.fullWell = 1e9;
  std::vector<uint16_t> px(size_t(rq.width) * rq.height);
  world::RenderRaw(world::Scene{}, light, rq, px.data(), rq.width * 2, sensor);
  double r = px[0], g = px[1], b = px[size_t(rq.width) + 1];
  return {r / g, 1, b / g};
}

TEST(Illuminant, BlackBodyRedFallsAndBlueRisesFromWarmToCoolAndTheRenderCarriesIt) {
  double const kelvins[] = {2300, 2500, 2800, 3200, 4000, 5000, 5500, 6500, 7500};
  world::Linear last{1e9, 1, 0};
  for (double k : kelvins) {
    world::Linear b = world::IlluminantBalance(k, LightSpectrum::kBlackbody);
    EXPECT_LT(b.r, last.r) << k;
    EXPECT_GT(b.b, last.b) << k;
    last = b;
    world::Illuminant light{k, 300};
    light.spectrum = LightSpectrum::kBlackbody;
    world::Linear raw = RawBalance(light);
    EXPECT_NEAR(raw.r, b.r, 2e-3 * b.r) << k;
    EXPECT_NEAR(raw.b, b.b, 2e-3 * b.b) << k;
  }
  // Neutral at 5000 K, as the smooth fit; far from it at the ends.
  world::Linear d50 = world::IlluminantBalance(5000, LightSpectrum::kBlackbody);
  EXPECT_NEAR(d50.r, 1, 1e-12);
  EXPECT_NEAR(d50.b, 1, 1e-12);
  world::Linear warm = world::IlluminantBalance(2300, LightSpectrum::kBlackbody);
  world::Linear cool = world::IlluminantBalance(7500, LightSpectrum::kBlackbody);
  EXPECT_GT(warm.r / cool.r, 1.5);
  EXPECT_GT(cool.b / warm.b, 2.5);
  // Along the locus log(R/G) and log(B/G) fall nearly on a line in 1/T
  // (Wien's approximation, exact for narrow channels): the spectral sums
  // keep that shape, each 1/T step a like step in the ratios.
  for (double k : {2800.0, 4000.0, 6500.0}) {
    auto lr = [](double t) { return std::log(world::IlluminantBalance(t, LightSpectrum::kBlackbody).r); };
    double slope1 = (lr(k) - lr(k * 0.9)) / (1 / k - 1 / (k * 0.9));
    double slope2 = (lr(k * 1.1) - lr(k)) / (1 / (k * 1.1) - 1 / k);
    EXPECT_NEAR(slope1 / slope2, 1.0, 0.1) << k;
  }
}

TEST(Illuminant, FluorescentSitsOnTheGreenSideOfTheLocus) {
  for (double k : {3000.0, 4100.0, 5000.0, 6500.0}) {
    world::Linear bb = world::IlluminantBalance(k, LightSpectrum::kBlackbody);
    world::Linear fl = world::IlluminantBalance(k, LightSpectrum::kFluorescent);
    // Both red and blue low against green: no black body matches it.
    EXPECT_LT(fl.r, 0.95 * bb.r) << k;
    EXPECT_LT(fl.b, 0.95 * bb.b) << k;
    world::Illuminant light{k, 300};
    light.spectrum = LightSpectrum::kFluorescent;
    world::Linear raw = RawBalance(light);
    EXPECT_NEAR(raw.r, fl.r, 2e-3 * fl.r) << k;
    EXPECT_NEAR(raw.b, fl.b, 2e-3 * fl.b) << k;
  }
  // Off the locus: the black body with its R/G has far more blue.
  world::Linear fl = world::IlluminantBalance(4100, LightSpectrum::kFluorescent);
  double t = 2000;
  while (t < 20000 && world::IlluminantBalance(t, LightSpectrum::kBlackbody).r > fl.r) t += 10;
  EXPECT_GT(world::IlluminantBalance(t, LightSpectrum::kBlackbody).b, 1.1 * fl.b);
}

TEST(Illuminant, TemperaturesOutOfRangeGiveTheNearestEndNotNonsense) {
  for (LightSpectrum s : {LightSpectrum::kSmoothFit, LightSpectrum::kBlackbody, LightSpectrum::kFluorescent}) {
    for (double k : {0.0, -5.0, double(NAN), 1e9, double(INFINITY)}) {
      world::Linear b = world::IlluminantBalance(k, s);
      EXPECT_TRUE(std::isfinite(b.r) && std::isfinite(b.b) && b.r > 0 && b.b > 0) << k;
    }
    world::Linear cold = world::IlluminantBalance(1000, s), zero = world::IlluminantBalance(0, s);
    EXPECT_EQ(cold.r, zero.r);
  }
}

}  // namespace
