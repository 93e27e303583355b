/*
 * Measures a chart picture as a grid of 6 x 4 equal patches against the reflectances the world
 * model gives at the patch centres. Both functions average only the middle half of each patch,
 * which keeps its borders out, and return their starting or a huge value when the picture is too
 * small to measure.
 */
#include "hostdrv/chart.h"

#include <algorithm>
#include <cmath>

#include "world.h"

namespace hostdrv {

double ChartDifference(host::RgbImage const& img) {
  if (img.width < 12 || img.height < 8) return 1e9;
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  double measured[24][3], expected[24][3], mMean[3] = {}, eMean[3] = {};
  uint32_t const pw = img.width / 6, ph = img.height / 4;
  for (int p = 0; p < 24; ++p) {
    int const col = p % 6, row = p / 6;
    double m[3];
    // In a 600 x 400 picture a patch is 100 x 100, and its mean covers pixels 25 to 74 each way.
    img.Mean(col * pw + pw / 4, row * ph + ph / 4, pw / 2, ph / 2, m);
    world::Linear r = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
    double const e[3] = {r.r, r.g, r.b};
    for (int k = 0; k < 3; ++k) {
      double const v = m[k] / 255.0 * 65535 / 65280;
      measured[p][k] = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
      expected[p][k] = e[k];
      mMean[k] += measured[p][k] / 24, eMean[k] += e[k] / 24;
    }
  }
  double worst = 0;
  for (int p = 0; p < 24; ++p)
    for (int k = 0; k < 3; ++k) {
      // A channel with no signal can't be normalised, so it counts as a complete mismatch.
      if (mMean[k] <= 0 || eMean[k] <= 0) return 1e9;
      worst = std::max(worst, std::fabs(measured[p][k] / mMean[k] - expected[p][k] / eMean[k]));
    }
  return worst;
}

ChartGrey ChartGreyPatches(host::RgbImage const& img) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  ChartGrey worst;
  if (img.width < 12 || img.height < 8) return worst;
  uint32_t const w = img.width / 6, h = img.height / 4;
  for (uint32_t row = 0; row < 4; ++row)
    for (uint32_t col = 0; col < 6; ++col) {
      world::Linear t = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
      // Neutral patches are picked by the chart's own reflectance, not by the picture, so a strong
      // colour cast can't hide one.
      if (std::fabs(t.r - t.g) > 0.01 || std::fabs(t.b - t.g) > 0.01) continue;
      double m[3];
      img.Mean(col * w + w / 4, row * h + h / 4, w / 2, h / 2, m);
      // This also keeps the divisions by green below away from zero.
      if (m[1] < 24) continue;
      ChartGrey g{std::max(std::fabs(m[0] / m[1] - 1), std::fabs(m[2] / m[1] - 1)), m[0] / m[1] - 1, m[2] / m[1] - 1};
      if (g.chroma > worst.chroma) worst = g;
    }
  return worst;
}

}  // namespace hostdrv
