// The sensor noise's table of standard normal draws.
#include "world.h"

#include <cmath>
#include <vector>

namespace world {
namespace {

// The standard normal's quantile at p in (0, 1): a rational first guess
// (relative error about 1e-9), then one Halley step on erfc.
double NormalQuantile(double p) {
  static double const a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static double const b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static double const c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static double const d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  if (p < 0.02425) {
    double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= 1 - 0.02425) {
    double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

struct Normals {
  std::vector<float> at = std::vector<float>(65536);
  Normals() {
    std::vector<double> q(32768);
    double squares = 0;
    for (uint32_t i = 0; i < 32768; ++i) {
      q[i] = NormalQuantile((i + 0.5) / 65536.0);
      squares += 2 * q[i] * q[i];
    }
    // The tails past the last quantile are missing: the rest scaled to a variance of 1.
    double const scale = 1 / std::sqrt(squares / 65536);
    for (uint32_t i = 0; i < 32768; ++i) {
      at[i] = float(q[i] * scale);
      at[65535 - i] = -at[i];
    }
  }
};

}  // namespace

float const* NoiseNormals() {
  static Normals const* const table = new Normals;  // never destroyed: a render may run on as the program ends
  return table->at.data();
}

}  // namespace world
