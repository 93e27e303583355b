// The device's hand shake: each axis swings by its amplitude at its
// frequency, out of phase with the others, and stays a unit quaternion.
#include <gtest/gtest.h>

#include <cmath>

#include "device_motion.h"

namespace {

TEST(DeviceMotion, HandShakeSwingsEachAxisByItsAmplitudeAndPeriod) {
  world::HandShake shake;
  shake.degrees[1] = 0.2;
  shake.hz[2] = 3.0;
  double peak[3] = {0, 0, 0};
  for (int i = 0; i < 2000; ++i) {
    world::Attitude a = shake.At(i * 0.0005);
    EXPECT_NEAR(a.w * a.w + a.x * a.x + a.y * a.y + a.z * a.z, 1.0, 1e-12);
    double const v[3] = {a.x, a.y, a.z};
    for (int k = 0; k < 3; ++k) peak[k] = std::fmax(peak[k], std::fabs(2 * std::asin(v[k])) * 180 / M_PI);
  }
  EXPECT_NEAR(peak[0], 0.5, 0.01);
  EXPECT_NEAR(peak[1], 0.2, 0.01);
  EXPECT_NEAR(peak[2], 0.5, 0.01);
  // A common period later (1 s for 2 and 3 Hz) the same attitude.
  world::Attitude a = shake.At(0.1), b = shake.At(1.1);
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
  // One axis alone: half a period later the opposite swing.
  world::HandShake one;
  one.degrees[1] = one.degrees[2] = 0;
  EXPECT_NEAR(one.At(0.1).x, -one.At(0.35).x, 1e-12);
  // A still device: the identity.
  world::HandShake still;
  for (double& d : still.degrees) d = 0;
  EXPECT_EQ(still.At(1.234).w, 1.0);
}

}  // namespace
