// The quaternion kit, the adaptive bandwidth controller, the sample rings'
// look-ups by time and the panning detector, on tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "drivers/VIS/GVSQuaternion.h"
#include "fwtest/capture.h"
#include "lumo/lumoHeap.h"

namespace {

// A rotation by `angle` radians about the unit axis (ax, ay, az).
_sQuaternion Rot(double angle, double ax, double ay, double az) {
  double s = std::sin(angle / 2);
  return {std::cos(angle / 2), ax * s, ay * s, az * s};
}
double Deg(double d) { return d * M_PI / 180; }
// The angle between two attitudes, whatever their signs.
double Between(_sQuaternion const& a, _sQuaternion const& b) {
  double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2 * std::acos(std::fmin(1.0, dot));
}
void ExpectQ(_sQuaternion const& got, _sQuaternion const& want, double tol = 1e-9) {
  EXPECT_NEAR(got.w, want.w, tol);
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(GvsQuaternion, ProductsAreHamiltonAndTheInverseGoesOnTheLeft) {
  _sQuaternion i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
  ExpectQ(_GVSMultiplyQuaternions(&i, &j), k);
  ExpectQ(_GVSMultiplyQuaternions(&j, &i), {0, 0, 0, -1});
  // Products come back normalised.
  _sQuaternion big{2, 0, 0, 0};
  ExpectQ(_GVSMultiplyQuaternions(&big, &i), i);
  // conj(b) x a, not a x conj(b): they differ for rotations about different axes.
  _sQuaternion a = Rot(Deg(90), 0, 0, 1), b = Rot(Deg(90), 1, 0, 0);
  _sQuaternion cb{b.w, -b.x, -b.y, -b.z};
  ExpectQ(_GVSMultiplyByInverseOfQuaternion(&a, &b), _GVSMultiplyQuaternions(&cb, &a));
  _sQuaternion wrong = _GVSMultiplyQuaternions(&a, &cb);
  _sQuaternion got = _GVSMultiplyByInverseOfQuaternion(&a, &b);
  EXPECT_GT(std::fabs(wrong.y - got.y) + std::fabs(wrong.z - got.z), 0.5);
}

TEST(GvsQuaternion, EulerAnglesPerAxisAndAtThePoles) {
  struct {
    _sQuaternion q;
    double attitude, bank, heading;
  } const cases[] = {
      {Rot(0.3, 0, 0, 1), 0.3, 0, 0},
      {Rot(0.3, 1, 0, 0), 0, 0.3, 0},
      {Rot(0.3, 0, 1, 0), 0, 0, 0.3},
      {{0.5, 0.5, 0.5, 0.5}, M_PI / 2, 0, 2 * std::atan2(0.5, 0.5)},  // x*y + z*w = 0.5
      {{0.5, 0.5, -0.5, -0.5}, -M_PI / 2, 0, -2 * std::atan2(0.5, 0.5)},
  };
  for (auto const& c : cases) {
    _sEulerAngles e = QuaternionToEulerAngle(c.q);
    EXPECT_NEAR(e.attitude, c.attitude, 1e-12);
    EXPECT_NEAR(e.bank, c.bank, 1e-12);
    EXPECT_NEAR(e.heading, c.heading, 1e-12);
  }
}

TEST(GvsQuaternion, MatricesAlignmentAndMatrixFromAngles) {
  // A quarter turn about z: the transpose of the usual matrix.
  double m[9];
  _GVSRotationMatrixFromQuaternion(m, Rot(Deg(90), 0, 0, 1));
  double const want[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 1e-6) << i;
  // Single-precision rounding of the products: exact only to a float.
  _GVSRotationMatrixFromQuaternion(m, Rot(0.1, 0, 1, 0));
  EXPECT_NE(m[0], std::cos(0.1));
  EXPECT_NEAR(m[0], std::cos(0.1), 1e-7);

  // The axis moves into the frame of m, the angle stays.
  double const xToY[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  _sQuaternion q = Rot(Deg(30), 1, 0, 0);
  ExpectQ(_GVSAlignQuaternion(&q, xToY), Rot(Deg(30), 0, 1, 0), 1e-7);
  _sQuaternion id{1, 0, 0, 0};
  ExpectQ(_GVSAlignQuaternion(&id, xToY), id, 0);

  // Rz(gamma) Ry(beta) Rx(alpha) with the three sign conventions as given.
  double r[9];
  _RotationMatrixFromAngles(r, 0, 0, 90);
  double const rz[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], rz[i], 1e-7) << i;
  _RotationMatrixFromAngles(r, 0, 90, 0);
  double const ry[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], ry[i], 1e-7) << i;
  _RotationMatrixFromAngles(r, 90, 90, 0);  // Ry Rx: Ry's rows times Rx
  double const ryx[9] = {0, -1, 0, 0, 0, 1, -1, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], ryx[i], 1e-7) << i;
}

TEST(GvsQuaternion, InterpolationEndsLimitAndNoSignFlip) {
  _sQuaternion q0 = Rot(Deg(10), 0, 0, 1), q1 = Rot(Deg(50), 0, 0, 1);
  ExpectQ(GVSInterpolateQuaternionsByAngle(&q0, &q1, 0, 0), q0);
  ExpectQ(GVSInterpolateQuaternionsByAngle(&q0, &q1, 1, 0), q1);
  ExpectQ(GVSInterpolateQuaternionsByAngle(&q0, &q1, 0.25f, 0), Rot(Deg(20), 0, 0, 1));
  // 40 degrees apart, limit cos = 0.99: a full step goes only
  // acos(0.99) / (2 acos(|d.w|)) of the way.
  _sQuaternion limited = GVSInterpolateQuaternionsByAngle(&q0, &q1, 1, 0.99);
  double share = std::acos(0.99) / (2 * std::acos(std::cos(Deg(20))));
  EXPECT_NEAR(Between(q0, limited), share * Deg(40), 1e-9);
  // The far hemisphere: -q1 is the same attitude, but no sign is flipped,
  // so halfway lies on the long arc (180 - 20 degrees from q0).
  _sQuaternion far{-q1.w, -q1.x, -q1.y, -q1.z};
  EXPECT_NEAR(Between(q0, GVSInterpolateQuaternionsByAngle(&q0, &far, 0.5f, 0)), Deg(160), 1e-9);
}

// The default controller on a slowly drifting attitude keeps a residual of
// the drift; a sudden large turn widens the band and the state catches up.
TEST(GvsBandwidthController, DefaultsNarrowOnSmallResidualsAndWidenOnLargeOnes) {
  fwtest::HeapOnTestMemory(1 << 20);
  ABWC_WorkerStruct workers{};
  initAdaptiveBandwidthControllerWorkers(&workers, nullptr);
  ASSERT_NE(workers.axis[2], nullptr);
  EXPECT_FLOAT_EQ(workers.axis[2]->threshold, 0.02617993950843811f);
  EXPECT_FLOAT_EQ(workers.axis[0]->bandwidth, 0.6f);
  _sQuaternion state{1, 0, 0, 0}, out{};
  // A 0.2-degree shake at 5 Hz about z: well under the threshold, so the
  // band stays at its minimum and the residual is most of the shake.
  double worst = 0;
  for (int t = 0; t < 2000; ++t) {
    _sQuaternion raw = Rot(Deg(0.2) * std::sin(2 * M_PI * 5 * t * 0.001), 0, 0, 1);
    perAxisAdaptiveBandwidthController(&raw, &state, 0.001, &workers, &out);
    if (t > 1000) worst = std::fmax(worst, Between(out, {1, 0, 0, 0}));
  }
  EXPECT_FLOAT_EQ(workers.axis[0]->bandwidth, 0.6f);
  EXPECT_GT(worst, Deg(0.15));
  // A 10-degree pan: the band opens (by 1 + gain x excess each step, up to
  // the maximum) and the state follows.
  _sQuaternion pan = Rot(Deg(10), 0, 0, 1);
  perAxisAdaptiveBandwidthController(&pan, &state, 0.001, &workers, &out);
  EXPECT_NEAR(workers.axis[0]->bandwidth, 0.6 * (1 + 1.5 * (Deg(10) - 0.02617993950843811)), 2e-3);
  float widest = 0;
  for (int t = 0; t < 300; ++t) {
    perAxisAdaptiveBandwidthController(&pan, &state, 0.001, &workers, &out);
    widest = std::fmax(widest, workers.axis[0]->bandwidth);
  }
  EXPECT_FLOAT_EQ(widest, 15.0f);
  EXPECT_LT(Between(out, {1, 0, 0, 0}), Deg(1.6));
  // Given parameters go to their axes.
  ABWC_Worker_Parameters p{{0.1f, 1, 2, 3, 0.2f, 4, 5, 6, 0.3f, 7, 8, 9}};
  cleanAdaptiveBandwidthControllerWorkers(&workers);
  EXPECT_EQ(workers.axis[0], nullptr);
  initAdaptiveBandwidthControllerWorkers(&workers, &p);
  EXPECT_FLOAT_EQ(workers.axis[1]->gain, 4);
  EXPECT_FLOAT_EQ(workers.axis[2]->bandwidth, 8);
  cleanAdaptiveBandwidthControllerWorkers(&workers);
  cleanAdaptiveBandwidthControllerWorkers(nullptr);
}

TEST(GvsBandwidthController, FailedAllocationLeavesTheControllerOff) {
  fwtest::HeapOnTestMemory(1 << 20);
  ABWC_WorkerStruct workers{};
  lumoHeapFailAfter(1, 1);  // the second worker fails
  initAdaptiveBandwidthControllerWorkers(&workers, nullptr);
  lumoHeapFailNone();
  for (auto* w : workers.axis) EXPECT_EQ(w, nullptr);
  _sQuaternion raw = Rot(Deg(3), 1, 0, 0), state{1, 0, 0, 0}, out{};
  perAxisAdaptiveBandwidthController(&raw, &state, 0.001, &workers, &out);
  ExpectQ(out, {1, 0, 0, 0}, 0);
  ExpectQ(state, raw, 0);
}

struct Rings {
  _sMotionDataContext motion;
  _sHallDataContext hall;
};
std::unique_ptr<Rings> MakeRings() {
  auto r = std::make_unique<Rings>();
  std::memset(r.get(), 0, sizeof *r);
  return r;
}
void PutAttitude(_sMotionDataContext& c, double t, _sQuaternion q) {
  u32 i = c.writeIndex;
  std::memcpy(&c.times[i], &t, 8);
  std::memcpy(&c.attitudes[i], &q, sizeof q);
  c.writeIndex = (i + 1) % 256;
}

TEST(GvsRings, AttitudeLookUpInterpolatesHoldsAndMisses) {
  auto r = MakeRings();
  _sQuaternion out{};
  GVSComputeQuaternionForTimeStamp(&r->motion, 5.0, &out);  // all times zero
  ExpectQ(out, {1, 0, 0, 0}, 0);
  EXPECT_EQ(r->motion.found, 0);
  for (int i = 0; i < 300; ++i) PutAttitude(r->motion, 10.0 + 0.005 * i, Rot(Deg(0.1 * i), 0, 0, 1));
  struct {
    double t, degrees;
  } const cases[] = {
      {10.0 + 0.005 * 100 + 0.0025, 10.05},  // between two samples
      {10.0 + 0.005 * 200, 20.0},            // on a sample
      {10.0 + 0.005 * 299 + 0.012, 29.9},    // 12 ms past the newest: held, no extrapolation
  };
  for (auto const& c : cases) {
    r->motion.found = 0;
    GVSComputeQuaternionForTimeStamp(&r->motion, c.t, &out);
    EXPECT_EQ(r->motion.found, 1);
    EXPECT_NEAR(Between(out, {1, 0, 0, 0}), Deg(c.degrees), 1e-6) << c.t;
  }
  GVSComputeQuaternionForTimeStamp(&r->motion, 20.0, &out);  // over a second beyond
  EXPECT_EQ(r->motion.found, 0);
  // Two samples at one time: the lower one, no interpolation.
  auto e = MakeRings();
  PutAttitude(e->motion, 3.0, Rot(Deg(1), 1, 0, 0));
  PutAttitude(e->motion, 3.0, Rot(Deg(5), 1, 0, 0));
  GVSComputeQuaternionForTimeStamp(&e->motion, 3.0, &out);
  EXPECT_NEAR(Between(out, {1, 0, 0, 0}), Deg(1), 1e-9);
}

TEST(GvsRings, LensShiftInterpolatesWithinTwoMilliseconds) {
  auto r = MakeRings();
  for (int i = 0; i < 40; ++i) {
    double t = 1.0 + 0.001 * i;
    _sPosition p{float(i), -2.0f * float(i)};
    std::memcpy(&r->hall.times[i], &t, 8);
    std::memcpy(&r->hall.positions[i], &p, sizeof p);
  }
  _sPosition out{9, 9};
  GVSComputeLensMovementForTimeStamp(&r->hall, 1.0105, &out);
  EXPECT_NEAR(out.x, 10.5f, 1e-3);
  EXPECT_NEAR(out.y, -21.0f, 1e-3);
  GVSComputeLensMovementForTimeStamp(&r->hall, 1.039 + 0.0025, &out);  // beyond the tolerance: nearest
  EXPECT_FLOAT_EQ(out.x, 39.0f);
  GVSComputeLensMovementForTimeStamp(&r->hall, 8.0, &out);
  EXPECT_FLOAT_EQ(out.x, 0.0f);
  EXPECT_FLOAT_EQ(out.y, 0.0f);
}

TEST(GvsPanning, TenFramesOneWayPanAShakeDoesNot) {
  auto run = [](auto attitudeOf) {
    _sPanningRingBuffer ring{};
    _sQuaternion prev = attitudeOf(0);
    std::vector<bool> answers;
    for (int f = 1; f <= 12; ++f) {
      _sQuaternion cur = attitudeOf(f);
      answers.push_back(GVSDetectPanningSimple(&ring, &prev, &cur, 1500.0f, 0.5f));
      ring.index = (ring.index + 1) % 10;
      prev = cur;
    }
    return answers;
  };
  // 0.05 degrees a frame at 1500 px: 1.3 px per frame, one way.
  auto pan = run([](int f) { return Rot(Deg(0.05 * f), 1, 0, 0); });
  for (int f = 0; f < 9; ++f) EXPECT_FALSE(pan[f]) << f;
  EXPECT_TRUE(pan[9]);
  EXPECT_TRUE(pan[11]);
  auto shake = run([](int f) { return Rot(Deg(f % 2 ? 0.3 : 0), 0, 1, 0); });
  for (bool b : shake) EXPECT_FALSE(b);
  // A single quarter turn between two frames is no pan.
  auto turn = run([](int f) { return Rot(Deg(f == 5 ? 90 : 0), 1, 0, 0); });
  for (bool b : turn) EXPECT_FALSE(b);
}

}  // namespace
