// The raw render as first written: every pixel evaluated on its own, its
// noise drawn on its own. The fast render must match it bit for bit.
#include "ReferenceRender.h"

#include <cmath>

namespace refworld {
namespace {

using world::Bayer;
using world::Defect;
using world::Illuminant;
using world::Linear;
using world::RawRequest;
using world::Scene;
using world::SceneKind;
using world::SensorResponse;

// The noise's standard normal draw of pixel x of a row: its 16 bits of the
// row's generator word x / 4, an index into the quantile table.
double Normal(uint64_t rowBase, uint32_t x) {
  uint64_t const w = world::NoiseWord(rowBase, x / 4);
  return world::NoiseNormals()[(w >> (16 * (x % 4))) & 0xFFFF];
}

// Which channel (0 R, 1 G, 2 B) a pixel of the mosaic carries.
int Channel(Bayer order, uint32_t x, uint32_t y) {
  static int const kTable[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  return kTable[int(order)][(y & 1) * 2 + (x & 1)];
}

double Pick(Linear const& c, int ch) { return ch == 0 ? c.r : ch == 1 ? c.g : c.b; }

// The scene seen through the blur: a 7 x 7 Gaussian-weighted sampling of
// the reflectance over +-2 sigma, clamped to the scene.
Linear Seen(Scene const& scene, double u, double v, double aspect) {
  if (scene.blur <= 0) return world::Reflectance(scene, u, v);
  struct Weights {
    double w[7];
    Weights() {
      for (int i = 0; i < 7; ++i) {
        double t = (i - 3) * (2.0 / 3.0);
        w[i] = std::exp(-0.5 * t * t);
      }
    }
  };
  static Weights const kWeights;
  double const* weights = kWeights.w;
  Linear acc{0, 0, 0};
  double total = 0;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      double w = weights[i] * weights[j];
      double su = u + (i - 3) * (2.0 / 3.0) * scene.blur, sv = v + (j - 3) * (2.0 / 3.0) * scene.blur * aspect;
      su = su < 0 ? 0 : su > 1 ? 1 : su;
      sv = sv < 0 ? 0 : sv > 1 ? 1 : sv;
      Linear r = world::Reflectance(scene, su, sv);
      acc.r += w * r.r;
      acc.g += w * r.g;
      acc.b += w * r.b;
      total += w;
    }
  return {acc.r / total, acc.g / total, acc.b / total};
}

}  // namespace

double RenderRawReference(Scene const& scene, Illuminant const& light, RawRequest const& rq, void* destination, uint32_t stride,
                 SensorResponse const& s) {
  if (rq.width == 0 || rq.height == 0 || rq.bitDepth == 0 || rq.bitDepth > 16) return 0;
  Linear bal = world::IlluminantBalance(light);
  double perRefl = light.lux * rq.exposureSeconds * s.electronsPerLuxSecond;
  double maxDn = double((1u << rq.bitDepth) - 1);
  double readVar = s.readNoise * s.readNoise;
  double sum = 0;
  auto* base = static_cast<uint8_t*>(destination);
  bool uniform = scene.kind == SceneKind::kGreyCard;
  double aspect = double(rq.width) / rq.height;  // blur is a fraction of the width
  Linear flat = world::Reflectance(scene, 0, 0);
  // Vignetting by the distance from the centre, in units of the half diagonal.
  double halfW = rq.width / 2.0, halfH = rq.height / 2.0, diag2 = halfW * halfW + halfH * halfH;
  Linear const vig = world::VignettingOf(scene, light.colourTemperature);
  for (uint32_t y = 0; y < rq.height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(base + size_t(y) * stride);
    double v = (y + 0.5) / rq.height;
    double dy = y + 0.5 - halfH;
    uint64_t const rowBase = world::NoiseRowBase(rq.seed, y);
    for (uint32_t x = 0; x < rq.width; ++x) {
      int ch = Channel(rq.bayer, x, y);
      Linear refl = uniform ? flat : Seen(scene, (x + 0.5) / rq.width, v, aspect);
      double e = rq.monochrome ? (refl.r * bal.r + refl.g * bal.g + refl.b * bal.b) / 3.0 * perRefl
                               : Pick(refl, ch) * Pick(bal, ch) * perRefl;
      if (vig.r != 0 || vig.g != 0 || vig.b != 0) {
        double dx = x + 0.5 - halfW;
        double const vc = rq.monochrome ? (vig.r + vig.g + vig.b) / 3.0 : Pick(vig, ch);
        e *= 1.0 - vc * (dx * dx + dy * dy) / diag2;
        if (e < 0) e = 0;
      }
      if (e > s.fullWell) e = s.fullWell;
      // Shot noise (variance e) and read noise together, as one Gaussian.
      if (rq.noise) e += std::sqrt(e + readVar) * Normal(rowBase, x);
      double dn = e / s.electronsPerDn * rq.analogGain + rq.blackLevel;
      if (dn < 0) dn = 0;
      if (dn > maxDn) dn = maxDn;  // the ADC clips
      dn = (dn - rq.blackLevel) * rq.digitalGain + rq.blackLevel;
      if (dn < 0) dn = 0;
      if (dn > maxDn) dn = maxDn;
      uint16_t out = uint16_t(dn + 0.5);
      row[x] = out;
      sum += out;
    }
  }
  // Defects read their level whatever the light.
  for (unsigned i = 0; rq.defects != nullptr && i < rq.defectCount; ++i) {
    Defect const& d = rq.defects[i];
    if (!(d.u >= 0 && d.u < 1 && d.v >= 0 && d.v < 1)) continue;
    uint32_t x = uint32_t(d.u * rq.width), y = uint32_t(d.v * rq.height);
    double level = d.level < 0 ? 0 : d.level > 1 ? 1 : d.level;
    uint16_t& at = reinterpret_cast<uint16_t*>(base + size_t(y) * stride)[x];
    sum -= at;
    at = uint16_t(level * maxDn + 0.5);
    sum += at;
  }
  return sum / (double(rq.width) * rq.height);
}

}  // namespace refworld
