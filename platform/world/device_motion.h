// How the device turns in time: its attitude (device frame to world) as a
// unit quaternion, scalar first. A hand shake is one sinusoid per axis of
// the rotation vector; a test may give any path of its own instead. The
// cameras look along the device's z axis, their images' rows along its y
// axis and their columns along its x axis.
#pragma once

#include <cmath>
#include <functional>

namespace world {

struct Attitude {
  double w = 1, x = 0, y = 0, z = 0;
};
using AttitudePath = std::function<Attitude(double seconds)>;

// The attitude of the rotation vector (rx, ry, rz) in radians.
inline Attitude FromRotationVector(double rx, double ry, double rz) {
  double const angle = std::sqrt(rx * rx + ry * ry + rz * rz);
  if (angle < 1e-12) return {1, rx / 2, ry / 2, rz / 2};
  double const s = std::sin(angle / 2) / angle;
  return {std::cos(angle / 2), rx * s, ry * s, rz * s};
}

struct HandShake {
  double hz[3] = {2.0, 2.0, 2.0};
  double degrees[3] = {0.5, 0.5, 0.5};  // amplitude per axis
  double phase[3] = {0.0, 2.1, 4.2};    // radians, so the axes do not move together
  Attitude At(double t) const {
    double r[3];
    for (int k = 0; k < 3; ++k)
      r[k] = degrees[k] * M_PI / 180.0 * std::sin(2 * M_PI * hz[k] * t + phase[k]);
    return FromRotationVector(r[0], r[1], r[2]);
  }
  AttitudePath Path() const {
    HandShake const copy = *this;
    return [copy](double t) { return copy.At(t); };
  }
};

}  // namespace world
