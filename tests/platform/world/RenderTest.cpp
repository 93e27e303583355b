// The raw render: its mean follows exposure x gain on a grey card within the
// noise, clips at the bit depth, carries the Bayer order and the
// illuminant's colour, and renders the same frame the same way; its noise
// has the model's mean, variance and shape at every level, with no
// correlation between neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "world.h"

namespace {

using world::Bayer;
using world::RawRequest;

struct Frame {
  std::vector<uint16_t> px;
  double mean;
};

Frame Render(world::Scene const& scene, world::Illuminant const& light, RawRequest rq) {
  Frame f;
  f.px.resize(size_t(rq.width) * rq.height);
  f.mean = world::RenderRaw(scene, light, rq, f.px.data(), rq.width * 2);
  return f;
}

// Mean of one mosaic position (dx, dy in 0..1).
double Site(Frame const& f, RawRequest const& rq, unsigned dx, unsigned dy) {
  double sum = 0;
  unsigned n = 0;
  for (uint32_t y = dy; y < rq.height; y += 2)
    for (uint32_t x = dx; x < rq.width; x += 2) sum += f.px[size_t(y) * rq.width + x], ++n;
  return sum / n;
}

// The noise: a uniform monochrome frame (every pixel the same electrons e)
// at levels from a few electrons to near the full well. Each level's mean
// and variance in DN against the model's, e / electrons per DN x gain +
// black and (e + read noise^2) x (gain / electrons per DN)^2 plus the
// rounding's 1/12; the share of pixels beyond 2 and 3 deviations that of a
// Gaussian; and the correlation of each pixel with its neighbour across
// (in the same generator word and the next), down, and four across (the
// next word), none.
TEST(WorldRender, NoiseHasTheModelsMeanVarianceAndShapeAndNoCorrelation) {
  world::SensorResponse const sensor{};
  world::Illuminant const light{5000, 400};
  world::Linear const bal = world::IlluminantBalance(light);
  world::Scene card;
  card.reflectance = 0.5;
  double const perLuxSecond = card.reflectance * (bal.r + bal.g + bal.b) / 3 * sensor.electronsPerLuxSecond;
  for (double electrons : {6.0, 60.0, 600.0, 3000.0, 8000.0}) {
    SCOPED_TRACE(testing::Message() << electrons << " electrons");
    RawRequest rq;
    rq.width = 512;
    rq.height = 256;
    rq.exposureSeconds = electrons / (light.lux * perLuxSecond);
    rq.analogGain = 4;
    rq.bitDepth = 14;
    rq.monochrome = true;
    rq.seed = 4242 + uint64_t(electrons);
    Frame const f = Render(card, light, rq);
    double const dnPerElectron = rq.analogGain / sensor.electronsPerDn;
    double const mean = electrons * dnPerElectron + rq.blackLevel;
    double const variance = (electrons + sensor.readNoise * sensor.readNoise) * dnPerElectron * dnPerElectron + 1.0 / 12;
    double const n = double(f.px.size());
    double sum = 0, squares = 0;
    for (uint16_t v : f.px) sum += v, squares += (v - mean) * (v - mean);
    double const measured = sum / n, measuredVariance = squares / n - (measured - mean) * (measured - mean);
    EXPECT_NEAR(measured, mean, 5 * std::sqrt(variance / n));
    EXPECT_NEAR(measuredVariance / variance, 1, 0.03);
    double const sd = std::sqrt(variance);
    double beyond2 = 0, beyond3 = 0;
    for (uint16_t v : f.px) beyond2 += std::fabs(v - mean) > 2 * sd, beyond3 += std::fabs(v - mean) > 3 * sd;
    if (electrons >= 600) {  // many DN a deviation: the words' steps do not move the shares
      EXPECT_NEAR(beyond2 / n, 0.0455, 0.004);
      EXPECT_NEAR(beyond3 / n, 0.0027, 0.0008);
    }
    auto correlation = [&](uint32_t dx, uint32_t dy) {
      double c = 0, m = 0;
      for (uint32_t y = 0; y + dy < rq.height; ++y)
        for (uint32_t x = 0; x + dx < rq.width; ++x, ++m)
          c += (f.px[size_t(y) * rq.width + x] - measured) * (f.px[size_t(y + dy) * rq.width + x + dx] - measured);
      return c / m / measuredVariance;
    };
    for (auto [dx, dy] : {std::pair{1u, 0u}, {3u, 0u}, {4u, 0u}, {0u, 1u}, {1u, 1u}})
      EXPECT_LT(std::fabs(correlation(dx, dy)), 0.015) << dx << " across, " << dy << " down";
  }
}

RawRequest Grey(double exposure, double again, double dgain = 1, unsigned bits = 10) {
  RawRequest rq;
  rq.width = 128;
  rq.height = 96;
  rq.exposureSeconds = exposure;
  rq.analogGain = again;
  rq.digitalGain = dgain;
  rq.bitDepth = bits;
  rq.blackLevel = 64;
  return rq;
}

TEST(WorldRender, GreyCardMeanFollowsExposureTimesGainAndClipsAtTheBitDepth) {
  world::Scene card;  // 18 %
  world::Illuminant light{5000, 100};
  struct Case {
    double exposure, again, dgain;
    unsigned bits;
  } const cases[] = {
      {0.001, 1, 1, 10}, {0.002, 1, 1, 10}, {0.001, 2, 1, 10}, {0.001, 1, 2, 10},
      {0.004, 2, 1, 10}, {0.001, 1, 1, 12}, {0.001, 4, 1, 12},
  };
  for (auto const& c : cases) {
    RawRequest rq = Grey(c.exposure, c.again, c.dgain, c.bits);
    rq.bayer = Bayer::kRGGB;
    Frame f = Render(card, light, rq);
    // Green sites: 0.18 x 100 lux x t x 30000 e / 10 e per DN x gains + black.
    double expected = world::ExpectedDn(0.18, light, rq);
    double g = (Site(f, rq, 1, 0) + Site(f, rq, 0, 1)) / 2;
    double signal = (expected - 64) / (c.again * c.dgain) * 10;  // electrons
    double sigmaDn = std::sqrt(signal + 2.5 * 2.5) / 10 * c.again * c.dgain;
    double n = rq.width * rq.height / 2.0;
    EXPECT_NEAR(g, expected, 4 * sigmaDn / std::sqrt(n) + 0.5)
        << c.exposure << " s x " << c.again << " x " << c.dgain << " at " << c.bits << " bits";
  }
  // Exposure x gain far above full scale: every pixel at the clip.
  for (unsigned bits : {10u, 12u, 14u}) {
    RawRequest rq = Grey(1.0, 8, 4, bits);
    Frame f = Render(card, light, rq);
    EXPECT_DOUBLE_EQ(f.mean, double((1u << bits) - 1)) << bits;
  }
  // No light: the black level within the read noise.
  world::Illuminant dark{5000, 0};
  Frame d = Render(card, dark, Grey(0.01, 1));
  EXPECT_NEAR(d.mean, 64, 0.1);
}

TEST(WorldRender, BayerOrderAndIlluminantColourLandOnTheirSites) {
  world::Scene card;
  RawRequest rq = Grey(0.01, 1);
  rq.noise = false;
  world::Illuminant warm{2800, 100}, cool{7500, 100};
  // RGGB: (0,0) red, (1,1) blue; under warm light red exceeds blue.
  Frame w = Render(card, warm, rq);
  EXPECT_GT(Site(w, rq, 0, 0), Site(w, rq, 1, 1));
  Frame c = Render(card, cool, rq);
  EXPECT_LT(Site(c, rq, 0, 0), Site(c, rq, 1, 1));
  // BGGR swaps the red and blue sites.
  rq.bayer = Bayer::kBGGR;
  Frame wb = Render(card, warm, rq);
  EXPECT_DOUBLE_EQ(Site(wb, rq, 1, 1), Site(w, rq, 0, 0));
  EXPECT_DOUBLE_EQ(Site(wb, rq, 0, 0), Site(w, rq, 1, 1));
}

TEST(WorldRender, GradientRisesAndTheSameSeedRendersTheSameFrame) {
  world::Scene ramp{world::SceneKind::kGradient, 0.4};
  world::Illuminant light{5000, 100};
  RawRequest rq = Grey(0.005, 1);
  Frame a = Render(ramp, light, rq), b = Render(ramp, light, rq);
  EXPECT_EQ(a.px, b.px);
  rq.seed = 2;
  Frame c = Render(ramp, light, rq);
  EXPECT_NE(a.px, c.px);
  double left = 0, right = 0;
  for (uint32_t y = 0; y < rq.height; ++y)
    for (uint32_t x = 0; x < 8; ++x) left += a.px[y * rq.width + x], right += a.px[y * rq.width + rq.width - 1 - x];
  EXPECT_GT(right, 4 * left);
  // The chart: neutral patches on its bottom row (the published white is
  // 243, 243, 242: neutral within 1%), a red patch differs by channel.
  world::Scene chart{world::SceneKind::kColourChart, 0};
  auto white = world::Reflectance(chart, 0.05, 0.9);
  EXPECT_DOUBLE_EQ(white.r, white.g);
  EXPECT_NEAR(white.b, white.g, 0.01 * white.g);
  auto red = world::Reflectance(chart, 0.55, 0.6);
  EXPECT_GT(red.r, 5 * red.b);
}

}  // namespace

namespace {

// The lens darkens the frame towards its corners by the vignetting factor,
// and a sensor's defective pixels read their level at any render size.
TEST(WorldRender, VignettingDarkensTheCornersAndDefectsKeepTheirPlaceAndLevel) {
  world::Scene card;
  card.vignetting = 0.5;
  world::Illuminant light{5000, 100};
  RawRequest rq = Grey(0.002, 1);
  rq.noise = false;
  rq.blackLevel = 0;
  Frame f = Render(card, light, rq);
  double centre = f.px[size_t(48) * 128 + 64], corner = f.px[0];
  EXPECT_NEAR(corner / centre, 0.5, 0.02);
  std::vector<world::Defect> defects = {{0.5, 0.25, 1}, {0.25, 0.5, 0}};
  rq.defects = defects.data();
  rq.defectCount = unsigned(defects.size());
  for (uint32_t w : {128u, 64u}) {
    rq.width = w;
    rq.height = w * 3 / 4;
    Frame d = Render(card, light, rq);
    EXPECT_EQ(d.px[size_t(rq.height / 4) * w + w / 2], 1023);
    EXPECT_EQ(d.px[size_t(rq.height / 2) * w + w / 4], 0);
  }
}

// Each colour channel falls off by its own factor, red the more the warmer
// the light (by its falloff per mired), green and blue whatever the light.
TEST(WorldRender, VignettingPerChannelAndRedFalloffFollowsTheColourTemperature) {
  world::Scene card;
  card.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35, 0.0006);
  RawRequest rq = Grey(0.002, 1);
  rq.noise = false;
  rq.blackLevel = 0;
  rq.bayer = world::Bayer::kRGGB;
  struct Case {
    double kelvin, red;
  } cases[] = {{5000, 0.5}, {3000, 0.5 + 0.0006 * (1e6 / 3000 - 200)}, {6000, 0.5 + 0.0006 * (1e6 / 6000 - 200)}};
  for (Case const& c : cases) {
    world::Illuminant light{c.kelvin, 100};
    Frame f = Render(card, light, rq);
    // Corners against the centre's sites of the same channel (R at even,
    // even; G at odd, even; B at odd, odd), each a pixel off the corner.
    auto ratio = [&](uint32_t x, uint32_t y, uint32_t cx, uint32_t cy) {
      return double(f.px[size_t(y) * 128 + x]) / f.px[size_t(cy) * 128 + cx];
    };
    EXPECT_NEAR(ratio(0, 0, 64, 48), 1 - c.red, 0.02) << c.kelvin;
    EXPECT_NEAR(ratio(1, 0, 65, 48), 0.6, 0.02) << c.kelvin;
    EXPECT_NEAR(ratio(1, 1, 65, 49), 0.65, 0.02) << c.kelvin;
    world::Linear const v = world::VignettingOf(card, c.kelvin);
    EXPECT_NEAR(v.r, c.red, 1e-9);
  }
}

// A room with a window: the share of the frame it covers, where it is, and
// its level against the room's (below the clip), for a few shares and
// places; a share wider than the frame at 0.4 high spans the frame's width.
TEST(WorldRender, WindowCoversItsShareAtItsPlaceAndContrast) {
  world::Illuminant light{5000, 100};
  RawRequest rq = Grey(0.0001, 1);
  rq.noise = false;
  rq.blackLevel = 0;
  rq.bitDepth = 14;
  struct Case {
    double contrast, share, u, v;
  } const cases[] = {{50, 0.1, 0.75, 0.3}, {20, 0.05, 0.3, 0.6}, {50, 0.6, 0.5, 0.5}};
  for (Case const& c : cases) {
    world::Scene const room = world::WithWindow(world::Scene{}, c.contrast, c.share, c.u, c.v);
    Frame f = Render(room, light, rq);
    double const roomDn = world::ExpectedDn(0.18, light, rq);
    size_t bright = 0;
    double su = 0, sv = 0, level = 0;
    for (uint32_t y = 0; y < rq.height; ++y)
      for (uint32_t x = 0; x < rq.width; ++x) {
        double const p = f.px[size_t(y) * rq.width + x];
        if (p < 2 * roomDn) continue;
        ++bright, level += p, su += (x + 0.5) / rq.width, sv += (y + 0.5) / rq.height;
      }
    ASSERT_GT(bright, 0u) << c.share;
    double const n = double(rq.width) * rq.height;
    EXPECT_NEAR(bright / n, c.share, 0.02) << c.share;
    EXPECT_NEAR(su / double(bright), c.u, 0.02) << c.share;
    EXPECT_NEAR(sv / double(bright), c.v, 0.02) << c.share;
    // Green and red/blue sites alike: a neutral window on a 5000 K light.
    EXPECT_NEAR(level / double(bright) / roomDn, c.contrast, 0.05 * c.contrast) << c.share;
  }
}

// The high-dynamic-range interior: a monochrome render without noise reads
// the interior's cells between 0.02 and 0.1 of a white card (their spread
// wide and their mean near 0.06), the window 100 times the interior's mean,
// and the window's edge a step between two neighbouring pixels.
TEST(WorldRender, HdrInteriorTextureWindowAndSharpEdge) {
  world::Illuminant light{5000, 100};
  // The window stays below the full well; the gain keeps the darkest cells
  // many DN above 0.
  RawRequest rq = Grey(0.0002, 40);
  rq.width = 320, rq.height = 240;
  rq.noise = false, rq.monochrome = true;
  rq.blackLevel = 0;
  rq.bitDepth = 16;
  world::Scene const scene = world::HdrInterior(100, 0.2, 0.72, 0.4);
  Frame f = Render(scene, light, rq);
  double const white = world::ExpectedDn(1.0, light, rq);
  double lo = 1e9, hi = 0, sum = 0, window = 0;
  size_t n = 0, lit = 0;
  for (uint32_t y = 0; y < rq.height; ++y)
    for (uint32_t x = 0; x < rq.width; ++x) {
      double const p = f.px[size_t(y) * rq.width + x] / white;
      if (p > 1.0) {
        window += p, ++lit;
        continue;
      }
      lo = std::min(lo, p), hi = std::max(hi, p), sum += p, ++n;
    }
  ASSERT_GT(n, 0u);
  ASSERT_GT(lit, 0u);
  EXPECT_GE(lo, 0.0195);
  EXPECT_LE(hi, 0.1005);
  EXPECT_LT(lo, 0.03);
  EXPECT_GT(hi, 0.09);
  EXPECT_NEAR(sum / n, 0.06, 0.005);
  EXPECT_NEAR(double(lit) / (rq.width * rq.height), 0.2, 0.02);
  EXPECT_NEAR(window / lit / 0.06, 100, 2);
  // The window's left edge on its middle row: interior, then window.
  uint32_t const y = uint32_t(0.4 * rq.height);
  uint32_t edge = 0;
  for (uint32_t x = 1; x < rq.width && edge == 0; ++x)
    if (f.px[size_t(y) * rq.width + x] / white > 1.0) edge = x;
  ASSERT_GT(edge, 0u);
  EXPECT_LE(f.px[size_t(y) * rq.width + edge - 1] / white, 0.1005);
  EXPECT_NEAR(f.px[size_t(y) * rq.width + edge] / white, 6.0, 0.1);
}

}  // namespace

namespace {

// Settings no sensor would make (negative or non-finite light, exposure or
// gain, no electrons per DN, a read noise of 0 under a flicker that reaches
// 0): every word still within the bit depth, and a finite mean.
TEST(WorldRender, OddSettingsStillGiveWordsWithinTheBitDepth) {
  struct Case {
    char const* name;
    double lux, exposure, again, epd, readNoise;
  } const cases[] = {
      {"negative lux", -100, 0.01, 1, 10, 2.5},         {"lux not a number", NAN, 0.01, 1, 10, 2.5},
      {"infinite exposure", 100, INFINITY, 1, 10, 2.5}, {"gain not a number", 100, 0.01, NAN, 10, 2.5},
      {"no electrons per DN", 100, 0.01, 1, 0, 2.5},    {"dark with no read noise", 0, 0.01, 1, 10, 0},
  };
  for (auto const& c : cases) {
    world::Illuminant light{5000, c.lux};
    light.mainsHz = 50;
    light.flickerDepth = 1;
    world::SensorResponse sensor;
    sensor.electronsPerDn = c.epd;
    sensor.readNoise = c.readNoise;
    RawRequest rq = Grey(c.exposure, c.again);
    rq.lineSeconds = 1e-5;
    std::vector<uint16_t> px(size_t(rq.width) * rq.height);
    double mean = world::RenderRaw(world::Scene{}, light, rq, px.data(), rq.width * 2, sensor);
    EXPECT_TRUE(std::isfinite(mean)) << c.name;
    for (uint16_t w : px) ASSERT_LE(w, 1023) << c.name;
  }
}

}  // namespace

// Focus pixels: 0 with the subject in focus, the sign tells which side of
// focus the lens is, and the size is 4 / (3 pi) of the blur disc that
// BlurForLens gives as a quarter-diameter spot.
TEST(WorldRender, FocusPixelPhaseFollowsTheDefocusAndItsSide) {
  world::LensOptics const o;
  struct Case {
    double distance, travelOffsetUm;
    int sign;
  } const cases[] = {
      {0.5, 0, 0}, {0.5, 10, 1}, {0.5, -10, -1}, {0.3, 25, 1}, {2.0, -5, -1}, {0.1, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.distance);
    SCOPED_TRACE(c.travelOffsetUm);
    double const focus = world::TravelForDistance(c.distance, o);
    double const travel = focus + c.travelOffsetUm;
    double const phase = world::FocusPixelPhaseUm(travel, c.distance, o);
    if (c.sign == 0) {
      EXPECT_NEAR(phase, 0, 1e-6);
      continue;
    }
    EXPECT_EQ(phase > 0, c.sign > 0);
    double const discUm = world::BlurForLens(travel, c.distance, o) * 4 * o.sensorWidthMm * 1e3;
    EXPECT_NEAR(std::fabs(phase), discUm * 4 / (3 * M_PI), 1e-6 * discUm);
  }
  // The lens on its infinity stop sees a subject at 0.5 m behind the sensor:
  // 1.83 mm aperture x 21.9 um image distance error / 3.32 mm, x 0.424.
  EXPECT_NEAR(world::FocusPixelPhaseUm(0, 0.5, o), -5.14, 0.01);
  EXPECT_EQ(world::FocusPixelPhaseUm(10, 0, o), 0) << "no subject distance: nothing to see";
}
