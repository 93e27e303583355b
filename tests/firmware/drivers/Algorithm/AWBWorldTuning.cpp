#include "AWBWorldTuning.h"

#include <cmath>

namespace awbtest {

void MakeWorldTuning(CAWBAFE const& core, world::LightSpectrum spectrum, WorldTuning* t, float band) {
  static uint16_t const kCCT[WorldTuning::kRows] = {2500, 2800, 3200, 3700, 4300, 5000, 5700, 6500};
  float xs[WorldTuning::kRows], ys[WorldTuning::kRows];
  for (int i = 0; i < WorldTuning::kRows; ++i) {
    world::Linear b = world::IlluminantBalance(kCCT[i], spectrum);
    core.GetBinIndices(&xs[i], &ys[i], float(100 * b.r), float(100 * b.g), float(100 * b.b), kAWBStateRGB);
    t->rows[i] = {uint16_t(xs[i] * 256 + 0.5f), uint16_t(ys[i] * 256 + 0.5f), kCCT[i]};
  }
  float xmin = xs[WorldTuning::kRows - 1], xmax = xs[0], ymin = ys[0], ymax = ys[0];
  for (float y : ys) ymin = std::fmin(ymin, y), ymax = std::fmax(ymax, y);
  auto q = [](float v) { return int16_t(v * 256); };
  for (int r = 0; r < WorldTuning::kLux; ++r) {
    t->polygon[r * 5 + 0] = {q(xmin - 1), q(ymax + 1)};
    t->polygon[r * 5 + 1] = {q(xmax + 1), q(ymax + 1)};
    t->polygon[r * 5 + 2] = {q(xmax + 1), q(ymin - 1)};
    t->polygon[r * 5 + 3] = {q((xmin + xmax) / 2), q(ymin - 1)};
    t->polygon[r * 5 + 4] = {q(xmin - 1), q(ymin - 1)};
  }
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      // Distance of the bin centre from the locus polyline, in bins.
      float best = 1e9f, px = col + 0.5f, py = row + 0.5f;
      for (int i = 0; i + 1 < WorldTuning::kRows; ++i) {
        float ax = xs[i], ay = ys[i], bx = xs[i + 1], by = ys[i + 1];
        float dx = bx - ax, dy = by - ay, s = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
        s = std::fmax(0.0f, std::fmin(1.0f, s));
        best = std::fmin(best, std::hypot(px - (ax + s * dx), py - (ay + s * dy)));
      }
      for (auto& m : t->maps) m[row * 32 + col] = best <= band ? 8 : best <= 2 * band ? 2 : 0;
    }
  static uint16_t const kLuxNodes[WorldTuning::kLux] = {1, 60, 400, 1500, 6400, 20000};
  for (int i = 0; i < WorldTuning::kLux; ++i) t->luxNodes[i] = kLuxNodes[i];
}

}  // namespace awbtest
