// Light that changes in time, seen through a rolling shutter: mains flicker
// bands that vanish at whole multiples of the flicker period and move from
// frame to frame otherwise, a brightness step that lands on the rows exposed
// after it, and a patch that moves with time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "world.h"

namespace {

using world::RawRequest;

struct Frame {
  std::vector<uint16_t> px;
  uint32_t width = 0, height = 0;
  double Row(uint32_t y) const {
    double sum = 0;
    for (uint32_t x = 0; x < width; ++x) sum += px[size_t(y) * width + x];
    return sum / width;
  }
  std::vector<double> Rows() const {
    std::vector<double> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = Row(y);
    return rows;
  }
};

Frame Render(world::Scene const& scene, world::Illuminant const& light, RawRequest const& rq) {
  Frame f;
  f.width = rq.width;
  f.height = rq.height;
  f.px.resize(size_t(rq.width) * rq.height);
  world::RenderRaw(scene, light, rq, f.px.data(), rq.width * 2);
  return f;
}

// A narrow noise-free grey card render, every row a sensor row.
RawRequest Rows(uint32_t height, double exposure, double line, double start) {
  RawRequest rq;
  rq.width = 8;
  rq.height = height;
  rq.exposureSeconds = exposure;
  rq.lineSeconds = line;
  rq.frameStartSeconds = start;
  rq.bitDepth = 12;
  rq.noise = false;
  return rq;
}

// The rows where the profile rises through its mean.
std::vector<double> UpwardCrossings(std::vector<double> const& rows) {
  double mean = 0;
  for (double r : rows) mean += r / rows.size();
  std::vector<double> at;
  for (size_t y = 1; y < rows.size(); ++y)
    if (rows[y - 1] < mean && rows[y] >= mean) at.push_back(y - 1 + (mean - rows[y - 1]) / (rows[y] - rows[y - 1]));
  return at;
}

double Spread(std::vector<double> const& rows) {
  double lo = rows[0], hi = rows[0];
  for (double r : rows) lo = std::fmin(lo, r), hi = std::fmax(hi, r);
  return hi - lo;
}

TEST(TimedLight, FlickerBandsVanishAtWholePeriodsAndShowTheFlickerPeriodOtherwise) {
  world::Scene card;
  double const line = 50e-6;  // 600 rows: 30 ms of readout, three periods at 50 Hz
  struct Case {
    double mains, exposure;
    bool bands;
  } const cases[] = {
      {50, 0.010, false},    {50, 0.020, false}, {50, 0.030, false}, {50, 0.005, true},
      {50, 1.0 / 120, true}, {60, 1.0 / 120, false}, {60, 2.0 / 120, false}, {60, 0.010, true},
      {60, 0.004, true},
  };
  for (auto const& c : cases) {
    world::Illuminant light{5000, 80};
    light.mainsHz = c.mains;
    light.flickerDepth = 0.6;
    // The same light exposure at every case: the level stays near 430 DN.
    light.lux = 80 * 0.01 / c.exposure;
    Frame f = Render(card, light, Rows(600, c.exposure, line, 0.25));
    std::vector<double> rows = f.Rows();
    double steady = world::ExpectedDn(0.18, light, Rows(600, c.exposure, line, 0.25)) - 64;
    if (!c.bands) {
      EXPECT_LE(Spread(rows), 1.0) << c.mains << " Hz, " << c.exposure * 1e3 << " ms";
      EXPECT_NEAR(rows[0] - 64, steady, 1.0);
      continue;
    }
    EXPECT_GT(Spread(rows), 0.1 * steady) << c.mains << " Hz, " << c.exposure * 1e3 << " ms";
    // One band a flicker period: 1 / (2 x mains) of rows' start times.
    std::vector<double> up = UpwardCrossings(rows);
    ASSERT_GE(up.size(), 2u) << c.mains << " Hz";
    double period = 1.0 / (2 * c.mains) / line;
    for (size_t i = 1; i < up.size(); ++i)
      EXPECT_NEAR(up[i] - up[i - 1], period, 1.0) << c.mains << " Hz, " << c.exposure * 1e3 << " ms";
  }
}

TEST(TimedLight, FlickerBandsMoveBetweenFramesUnlessTheFramePeriodIsWholeFlickerPeriods) {
  world::Scene card;
  double const line = 50e-6, exposure = 0.004;
  world::Illuminant light{5000, 100};
  light.mainsHz = 50;
  light.flickerDepth = 0.5;
  struct Case {
    double framePeriod, shiftRows;  // the bands' shift, rows up, modulo the 200-row period
  } const cases[] = {{1.0 / 30, std::fmod(1.0 / 30 / line, 200)}, {1.0 / 25, 0}, {0.0125, std::fmod(0.0125 / line, 200)}};
  for (auto const& c : cases) {
    std::vector<double> first = Render(card, light, Rows(600, exposure, line, 1.0)).Rows();
    std::vector<double> next = Render(card, light, Rows(600, exposure, line, 1.0 + c.framePeriod)).Rows();
    double moved = 0;
    for (size_t y = 0; y < first.size(); ++y) moved = std::fmax(moved, std::fabs(first[y] - next[y]));
    if (c.shiftRows == 0) {
      EXPECT_LE(moved, 1.0) << c.framePeriod;
      continue;
    }
    EXPECT_GT(moved, 20) << c.framePeriod;
    // The next frame starts later: each band is met that many rows earlier.
    double a = UpwardCrossings(first)[0], b = UpwardCrossings(next)[0];
    double shift = std::fmod(a - b + 400, 200);
    EXPECT_NEAR(shift, c.shiftRows, 1.0) << c.framePeriod;
  }
}

TEST(TimedLight, AStepChangesTheLevelByItsEvFromTheRowsExposedAfterIt) {
  world::Scene card;
  double const line = 20e-6, exposure = 0.002, at = 0.105;
  uint32_t const height = 480;
  for (double ev : {2.0, 1.0, -3.0}) {
    world::Illuminant light{5000, 200};
    light.stepAtSeconds = at;
    light.stepEv = ev;
    auto rq = [&](double start) {
      RawRequest r = Rows(height, exposure, line, start);
      r.analogGain = ev > 0 ? 1 : 4;  // the brighter side near 2000 DN, below the full well
      return r;
    };
    // Wholly before the step: the steady light's frame.
    world::Illuminant steady{5000, 200};
    EXPECT_EQ(Render(card, light, rq(at - 0.05)).px, Render(card, steady, rq(at - 0.05)).px) << ev;
    double before = Render(card, light, rq(at - 0.05)).Row(0) - 64;
    std::vector<double> after = Render(card, light, rq(at + 0.001)).Rows();
    EXPECT_NEAR((after[0] - 64) / before, std::exp2(ev), 0.01 * std::exp2(ev)) << ev;
    EXPECT_LE(Spread(after), 1.0) << ev;
    // A frame over the step: the rows exposed before it at the old level,
    // those exposed after at the new, half way where half the window is after.
    std::vector<double> over = Render(card, light, rq(at - 0.003)).Rows();
    double mid = 64 + before * (1 + std::exp2(ev)) / 2;
    double expectRow = (at - exposure / 2 - (at - 0.003)) / line;  // 100
    size_t y = 1;
    while (y < height && (ev > 0 ? over[y] < mid : over[y] > mid)) ++y;
    EXPECT_NEAR(double(y), expectRow, 1.5) << ev;
    EXPECT_NEAR(over[0] - 64, before, 0.5) << ev;
    EXPECT_NEAR(over[height - 1] - 64, before * std::exp2(ev), 0.01 * before * std::exp2(ev)) << ev;
  }
}

TEST(TimedLight, RelativeLightKeepsTheMeanAndRefusesNothingOddWithANumber) {
  world::Illuminant light{5000, 100};
  light.mainsHz = 60;
  light.flickerDepth = 1;
  // Over whole periods the flicker keeps the steady mean; an instant is
  // dark at the zero crossing and twice as bright between.
  EXPECT_NEAR(world::RelativeLight(light, 12.3456, 3.0 / 120), 1.0, 1e-9);
  EXPECT_NEAR(world::RelativeLight(light, 0, 0), 0.0, 1e-12);
  EXPECT_NEAR(world::RelativeLight(light, 1.0 / 240, 0), 2.0, 1e-12);
  // Odd settings: a depth past 1 acts as 1, non-finite settings as a steady
  // light; the level never goes negative or non-finite.
  world::Illuminant odd[4] = {light, light, light, light};
  odd[0].flickerDepth = 7;
  odd[1].mainsHz = NAN;
  odd[2].stepEv = NAN;
  odd[3].stepEv = -INFINITY;
  for (auto const& l : odd)
    for (double t : {0.0, 0.001, 0.0042})
      for (double w : {0.0, 0.003, -1.0, double(NAN)}) {
        double r = world::RelativeLight(l, t, w);
        EXPECT_TRUE(std::isfinite(r) && r >= 0) << t << " " << w;
      }
  EXPECT_FALSE(world::TimeVarying(odd[1]));
  world::Illuminant off{5000, 100};
  off.stepEv = -INFINITY;  // switched off for good
  EXPECT_LT(world::RelativeLight(off, 1, 0.01), 1e-15);
}

TEST(TimedLight, APatchMovesWithTimeAndSkewsUnderTheRollingShutter) {
  world::Scene card;
  card.reflectance = 0.1;
  card.patch.width = 0.2;
  card.patch.height = 0.25;
  card.patch.u = 0.2;
  card.patch.v = 0.5;
  card.patch.uPerSecond = 1.5;
  card.patch.reflectance = 0.9;
  world::Illuminant light{5000, 100};
  RawRequest rq = Rows(120, 0.002, 0, 0);
  rq.width = 160;
  auto where = [&](Frame const& f, double* u, double* v, double* area) {
    double threshold = (world::ExpectedDn(0.1, light, rq) + world::ExpectedDn(0.9, light, rq)) / 2;
    double su = 0, sv = 0, n = 0;
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x)
        if (f.px[size_t(y) * f.width + x] > threshold) su += (x + 0.5) / f.width, sv += (y + 0.5) / f.height, ++n;
    *u = n ? su / n : -1, *v = n ? sv / n : -1, *area = n / (double(f.width) * f.height);
  };
  for (double t : {0.0, 0.2, 0.35}) {
    rq.frameStartSeconds = t;
    Frame f = Render(card, light, rq);
    double u, v, area;
    where(f, &u, &v, &area);
    EXPECT_NEAR(u, 0.2 + 1.5 * (t + 0.001), 0.01) << t;
    EXPECT_NEAR(v, 0.5, 0.01) << t;
    EXPECT_NEAR(area, 0.2 * 0.25, 0.005) << t;
    // Its pixels read its reflectance.
    EXPECT_NEAR(f.px[size_t(60) * 160 + uint32_t((0.2 + 1.5 * (t + 0.001)) * 160)],
                world::ExpectedDn(0.9, light, rq), 0.5) << t;
  }
  // Off the frame: nothing of it left.
  rq.frameStartSeconds = 1.0;
  Frame gone = Render(card, light, rq);
  double u, v, area;
  where(gone, &u, &v, &area);
  EXPECT_EQ(area, 0);
  // A rolling shutter: each row sees it later, so its edges lean.
  rq.frameStartSeconds = 0.1;
  rq.lineSeconds = 0.0005;  // 60 ms from top to bottom
  Frame skew = Render(card, light, rq);
  auto leftEdge = [&](uint32_t y) {
    uint32_t x = 0;
    while (x < skew.width && skew.px[size_t(y) * skew.width + x] < 364) ++x;
    return double(x);
  };
  uint32_t top = 46, bottom = 73;  // inside the patch's rows
  EXPECT_NEAR(leftEdge(bottom) - leftEdge(top), 1.5 * (bottom - top) * 0.0005 * 160, 1.0);
}

}  // namespace
