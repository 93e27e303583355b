// The colour of the simulator's default run, through the host model: the
// chart under a black body at 400 lux on camera 0, streamed by the host
// driver's session as vunoisp-sim streams it (full-size configuration, the
// 640 x 480 full-range BT.601 preview, 30 frames a second), with the module
// tuning the session sends for the world's sensor. The last frame goes to a
// PNG file's bytes and back; each patch's middle half is measured against
// the chart's published sRGB values (CIE 1976 L*a*b*, D65).
//
// What the tone stages leave: the firmware's default tone curve is the
// BT.709 transfer function (darker than sRGB below white), and the AE puts
// the chart's mean (some 0.25) at its target 200/1024, some 0.8 of the
// exposure that would give the white patch its own level: the chart comes
// out some 10 L* dark, the same at every patch. The test takes that offset
// (the greys' mean L* error) off before it bounds the colour, and checks
// that the greys' level is what the BT.709 curve makes of the frame's own
// exposure, so that the offset is the tone curve and the exposure alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "host_metadata.h"
#include "isp_back_end.h"
#include "world.h"

namespace {

// The classic chart's published sRGB values, neutrals last.
constexpr uint8_t kReference[24][3] = {
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44}, {80, 91, 166},   {193, 90, 99},  {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},  {70, 148, 73},   {175, 54, 60},  {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},  {52, 52, 52},
};
char const* const kNames[24] = {"dark skin",   "light skin",    "blue sky",     "foliage",     "blue flower",
                                "bluish green", "orange",       "purplish blue", "moderate red", "purple",
                                "yellow green", "orange yellow", "blue",         "green",        "red",
                                "yellow",       "magenta",      "cyan",         "white",        "neutral 8",
                                "neutral 6.5",  "neutral 5",    "neutral 3.5",  "black"};

double Linear(double v8) {
  double c = v8 / 255;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct Lab {
  double l, a, b;
};

Lab ToLab(double const rgb[3]) {
  double r = Linear(rgb[0]), g = Linear(rgb[1]), b = Linear(rgb[2]);
  double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
         z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double Distance(Lab const& p, Lab const& q) {
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

// A patch's mean over its middle half.
void PatchMean(host::RgbImage const& img, int i, double m[3]) {
  uint32_t const w = img.width / 6, h = img.height / 4, x = (i % 6) * w, y = (i / 6) * h;
  img.Mean(x + w / 4, y + h / 4, w / 2, h / 2, m);
}

// The greys' worst departure from neutral (R/G - 1, B/G - 1).
double GreyChroma(host::RgbImage const& img) {
  double worst = 0;
  for (int i = 18; i < 24; ++i) {
    double m[3];
    PatchMean(img, i, m);
    if (m[1] <= 0) return 1;
    worst = std::max({worst, std::fabs(m[0] / m[1] - 1), std::fabs(m[2] / m[1] - 1)});
  }
  return worst;
}

struct Light {
  double kelvin;
  bool bounded;  // the default run's bounds; other lights show the tuning holds within looser ones
};

class ChartColour : public fwtest::BoardTest, public ::testing::WithParamInterface<Light> {};

TEST_P(ChartColour, PatchesNearThePublishedValues) {
  Light const& light = GetParam();
  chips::CameraBoard cameras{host::Config{}.platformId};
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  world::Illuminant lamp{light.kelvin, 400, world::LightSpectrum::kBlackbody};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, chart, lamp);
  BootToReady();
  // The full-size frames on a few workers, as the simulator runs them (the
  // pictures are the same at any count).
  world::SetWorkers(4);

  // The simulator's session: its defaults, camera 0.
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  std::vector<double> chroma;
  std::optional<host::RgbImage> last;
  uint32_t exposureUs = 0, gain = 0, cct = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage) return;
    // The white balance's temperature: the host record's section 4, at 0x08.
    if (f.metadata != nullptr) {
      host::HostMetadata const m(f.metadata, f.metadataSize);  // its sections point into it
      if (uint8_t const* s4 = m.Section(4, 12)) std::memcpy(&cct, s4 + 8, 4);
    }
    host::RgbImage rgb = f.ToRgb();
    chroma.push_back(GreyChroma(rgb));
    exposureUs = f.exposureUs, gain = f.gain;
    last = std::move(rgb);
  };
  ASSERT_TRUE(s.Run(board::kSecond)) << s.FirstFailure();
  ASSERT_TRUE(last.has_value());
  ASSERT_GE(chroma.size(), 20u);
  // Frames until every later one has its greys within 0.03 of neutral.
  size_t settled = chroma.size();
  while (settled > 0 && chroma[settled - 1] <= 0.03) --settled;

  // The host's PNG file, decoded.
  host::RgbImage png;
  ASSERT_TRUE(host::DecodePng(host::EncodePng(*last), &png));

  Lab got[24], want[24];
  double rgb[24][3];
  for (int i = 0; i < 24; ++i) {
    PatchMean(png, i, rgb[i]);
    double const ref[3] = {double(kReference[i][0]), double(kReference[i][1]), double(kReference[i][2])};
    got[i] = ToLab(rgb[i]), want[i] = ToLab(ref);
  }
  double offset = 0;
  for (int i = 18; i < 24; ++i) offset += (got[i].l - want[i].l) / 6;
  double mean = 0, worst = 0, meanShifted = 0, worstShifted = 0, greys = 0;
  // The host's fit at its calibration lights (the world's sensor sees the
  // chart's linear values times the light's channel response: balanced,
  // the chart needs no matrix).
  for (auto const& fit : hostdrv::WorldModuleTuning().fit)
    std::printf("tuning %u K: matrix %+.3f %+.3f %+.3f / %+.3f %+.3f %+.3f / %+.3f %+.3f %+.3f, chart error mean %.4f "
                "worst %.4f\n",
                fit.kelvin, fit.terms[0], fit.terms[1], fit.terms[2], fit.terms[3], fit.terms[4], fit.terms[5],
                fit.terms[6], fit.terms[7], fit.terms[8], fit.meanError, fit.worstError);
  std::printf(
      "%.0f K: %zu frames, greys within 0.03 of neutral from frame %zu; white balance at %u K (%+.1f %%); exposure "
      "%u us x %.2f\n",
      light.kelvin, chroma.size(), settled, cct, 100 * (cct - light.kelvin) / light.kelvin, exposureUs, gain / 256.0);
  for (int i = 0; i < 24; ++i) {
    Lab shifted = got[i];
    shifted.l -= offset;
    double const e = Distance(got[i], want[i]), es = Distance(shifted, want[i]);
    mean += e / 24, meanShifted += es / 24;
    worst = std::max(worst, e), worstShifted = std::max(worstShifted, es);
    std::printf("  %2d %-14s (%5.1f %5.1f %5.1f) published (%3u %3u %3u): dE76 %5.2f, dL* %+5.1f, %5.2f without the "
                "offset",
                i + 1, kNames[i], rgb[i][0], rgb[i][1], rgb[i][2], kReference[i][0], kReference[i][1],
                kReference[i][2], e, got[i].l - want[i].l, es);
    if (i >= 18) {
      double const rg = rgb[i][0] / rgb[i][1] - 1, bg = rgb[i][2] / rgb[i][1] - 1;
      greys = std::max({greys, std::fabs(rg), std::fabs(bg)});
      std::printf(", R/G %+.4f B/G %+.4f", rg, bg);
    }
    std::printf("\n");
  }
  std::printf("%.0f K: dE76 mean %.2f worst %.2f; L* offset %+.2f; without it mean %.2f worst %.2f; greys within %.4f\n",
              light.kelvin, mean, worst, offset, meanShifted, worstShifted, greys);

  // The greys' level is the BT.709 curve (to 65280 of 65535) of what the
  // sensor made of them at the frame's exposure, within 3 of 255.
  world::RawRequest rq;
  rq.exposureSeconds = exposureUs * 1e-6;
  rq.analogGain = gain / 256.0;
  for (int i = 18; i < 24; ++i) {
    double const rho = Linear(kReference[i][1]);
    double const level = std::min(1.0, (world::ExpectedDn(rho, lamp, rq) - rq.blackLevel) / (1023.0 - rq.blackLevel));
    double const v = level < 0.018 ? 4.5 * level : 1.099 * std::pow(level, 0.45) - 0.099;
    EXPECT_NEAR(rgb[i][1], 255 * v * 65280 / 65535, 3) << kNames[i];
  }
  if (light.bounded) {
    EXPECT_LE(greys, 0.03);
    EXPECT_LE(meanShifted, 6);
    EXPECT_LE(worstShifted, 12);
    // The lightness offset is the tone curve's and the exposure's (above):
    // even with it no patch is further than 12 from its published value.
    EXPECT_LE(worst, 12);
    EXPECT_LE(settled, 10u);
  } else {
    EXPECT_LE(greys, 0.06);
    EXPECT_LE(meanShifted, 6);
    EXPECT_LE(worstShifted, 12);
  }
}

INSTANTIATE_TEST_SUITE_P(Lights, ChartColour,
                         ::testing::Values(Light{5000, true}, Light{3200, false}, Light{6500, false}),
                         [](auto const& info) { return std::to_string(int(info.param.kelvin)) + "K"; });

}  // namespace
