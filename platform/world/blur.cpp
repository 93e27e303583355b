// The lens blur: the scene sampled through the lens's spot, and the blur of
// a camera's focus.
#include "world.h"

#include "world_internal.h"

#include <cmath>
#include <limits>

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

double FocusDistanceForTravel(double travelUm, LensOptics const& o) {
  double const x = travelUm * 1e-3;
  if (x <= 0 || o.focalMm <= 0) return std::numeric_limits<double>::infinity();
  return o.focalMm * (o.focalMm + x) / x * 1e-3;
}

double TravelForDistance(double distance, LensOptics const& o) {
  double const d = distance * 1e3;
  if (!(d > o.focalMm) || std::isinf(d)) return 0;
  return (o.focalMm * d / (d - o.focalMm) - o.focalMm) * 1e3;
}

namespace {

// The blur disc's diameter on the sensor in millimetres, signed: positive
// with the sensor behind the subject's image.
double SignedDiscMm(double travelUm, double subjectDistance, LensOptics const& o) {
  double const v = o.focalMm + (travelUm > 0 ? travelUm * 1e-3 : 0);  // where the sensor sits behind the lens
  double const d = subjectDistance * 1e3;
  // A subject inside the focal length forms no real image: as blurred as
  // the nearest subject the lens can take.
  double const vs = d > o.focalMm * 1.001 ? o.focalMm * d / (d - o.focalMm) : o.focalMm * 1001;
  return o.focalMm / o.fNumber * (v - vs) / vs;
}

}  // namespace

double BlurForLens(double travelUm, double subjectDistance, LensOptics const& o) {
  if (subjectDistance <= 0 || o.focalMm <= 0 || o.fNumber <= 0 || o.sensorWidthMm <= 0) return 0;
  return std::fabs(SignedDiscMm(travelUm, subjectDistance, o)) / 4 / o.sensorWidthMm;
}

double FocusPixelPhaseUm(double travelUm, double subjectDistance, LensOptics const& o) {
  if (subjectDistance <= 0 || o.focalMm <= 0 || o.fNumber <= 0) return 0;
  return SignedDiscMm(travelUm, subjectDistance, o) * 1e3 * 4 / (3 * M_PI);
}

}  // namespace world
