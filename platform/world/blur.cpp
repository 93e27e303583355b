// The lens blur: the scene sampled through the lens's spot, and the blur of
// a camera's focus.
#include "world.h"

#include "world_internal.h"

#include <cmath>

namespace world {

// The scene seen through the blur: a 7 x 7 Gaussian-weighted sampling of
// the reflectance over +-2 sigma, clamped to the scene.
Linear internal::Seen(Scene const& scene, double u, double v, double aspect) {
  if (scene.blur <= 0) return Reflectance(scene, u, v);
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
      Linear r = Reflectance(scene, su, sv);
      acc.r += w * r.r;
      acc.g += w * r.g;
      acc.b += w * r.b;
      total += w;
    }
  return {acc.r / total, acc.g / total, acc.b / total};
}

double BlurForFocus(double focusDistance, double subjectDistance, double blurPerDioptre) {
  if (focusDistance <= 0 || subjectDistance <= 0) return 0;
  return std::fabs(1.0 / focusDistance - 1.0 / subjectDistance) * blurPerDioptre;
}

}  // namespace world
