// The control mathematics on tables: the matrix routines' shapes and
// refusals, the complex helpers' branches, the plant models (poles back to
// frequency and quality, unit DC gain, the zero-order-hold model against its
// state-space twin, critical damping finite), the inverse filters cancelling
// their plants, and the first-order designs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "common/math/ControlMath.h"

namespace {

TEST(ControlMatrix, ShapesTransposeAndRefusals) {
  // A 2x0 matrix times a 0x3 one is a valid 2x3 product whose sums are empty, so the nines must be
  // replaced by zeros. The inputs have one element because C++ has no zero-length arrays.
  float a[1] = {}, b[1] = {}, c[6] = {9, 9, 9, 9, 9, 9};
  sMatrix A{2, 0, a}, B{0, 3, b}, C{2, 3, c};
  MatrixMult(&A, &B, &C);
  for (float v : c) EXPECT_EQ(v, 0.0f);
  float m[6] = {1, 2, 3, 4, 5, 6}, n[6] = {6, 5, 4, 3, 2, 1}, out[6] = {7, 7, 7, 7, 7, 7};
  // Storage is row by row: the first element is 1*6 + 2*4 + 3*2 = 20 and the third 4*6 + 5*4 + 6*2
  // = 56.
  sMatrix M{2, 3, m}, N{3, 2, n}, O{2, 2, out};
  MatrixMult(&M, &N, &O);  // [[20 14] [56 41]]
  EXPECT_EQ(out[0], 20.0f);
  EXPECT_EQ(out[1], 14.0f);
  EXPECT_EQ(out[2], 56.0f);
  EXPECT_EQ(out[3], 41.0f);
  sMatrix Bad{3, 3, out};
  out[0] = 7;
  MatrixMult(&M, &M, &Bad);  // 2x3 by 2x3: refused, nothing written
  EXPECT_EQ(out[0], 7.0f);
  sMatrix M2{2, 3, m}, N2{2, 3, n}, S{2, 3, out};
  // A last argument of -1 subtracts the second operand: 1 - 6 = -5 and 6 - 1 = 5.
  MatrixAdd(&M2, &N2, &S, -1);
  EXPECT_EQ(out[0], -5.0f);
  EXPECT_EQ(out[5], 5.0f);
  // Holds as many elements as the operands but in another shape, so the refusal must compare rows
  // and columns, not sizes.
  sMatrix Wrong{3, 2, out};
  out[0] = 7;
  MatrixAdd(&M2, &N2, &Wrong, 1);
  EXPECT_EQ(out[0], 7.0f);
  float t[6] = {};
  // The shape starts at 0x0 and is set by MatrixRotate, but the caller must supply storage for all
  // six elements.
  sMatrix T{0, 0, t};
  // The result for 90 is the transpose, not a turned picture: row 1, column 0 of the result is row
  // 0, column 1 of the source, which is 2.
  MatrixRotate(&T, &M, 90);
  EXPECT_EQ(T.rows, 3);
  EXPECT_EQ(T.cols, 2);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(t[r * 2 + k], m[k * 3 + r]);
  double da[4] = {1, 2, 3, 4}, db[4] = {0, 1, 1, 0}, dc[4] = {};
  dMatrix DA{2, 2, da}, DB{2, 2, db}, DC{2, 2, dc};
  // The second matrix swaps columns, so the product is [[2 1][4 3]].
  dMatrixMult(&DA, &DB, &DC);
  EXPECT_EQ(dc[0], 2.0);
  EXPECT_EQ(dc[3], 3.0);
}

TEST(ControlComplex, BranchesAndIdentities) {
  CComplex r = CComplex::DoSqrt(0.0);
  EXPECT_EQ(r.re, 0.0);
  EXPECT_EQ(r.im, 0.0);
  r = CComplex::DoSqrt(-4.0);
  EXPECT_EQ(r.re, 0.0);
  EXPECT_EQ(r.im, 2.0);
  // The points lie in three quadrants; the one with a negative real part has an angle beyond 90
  // degrees, which a plain arctangent of im/re would get wrong in DoPow.
  struct {
    double re, im;
  } const cases[] = {{0.3, -1.2}, {-2.0, 0.5}, {1.5, 2.5}};
  for (auto c : cases) {
    CComplex const z(c.re, c.im);
    std::complex<double> const w(c.re, c.im);
    CComplex const s = CComplex::DoSine(z), k = CComplex::DoCosine(z);
    // The tolerance grows with the result because sine and cosine grow exponentially with the
    // imaginary part; the constant part covers small results.
    EXPECT_NEAR(s.re, std::sin(w).real(), 1e-6 * std::abs(std::sin(w)) + 1e-6);
    EXPECT_NEAR(k.im, std::cos(w).imag(), 1e-6 * std::abs(std::cos(w)) + 1e-6);
    CComplex const p = CComplex::DoPow(z, 1.0 / 3.0);
    EXPECT_NEAR(p.re, std::pow(w, 1.0 / 3.0).real(), 1e-6);
    EXPECT_NEAR(p.im, std::pow(w, 1.0 / 3.0).imag(), 1e-6);
    CComplex const q = z / CComplex(0.5, -2.0);
    EXPECT_NEAR(q.re, (w / std::complex<double>(0.5, -2.0)).real(), 1e-12);
  }
}

// H(1) of a pole-zero model.
template <class P>
double DcGain(P const& p, int n) {
  // Setting z = 1 gives gain * product(1 - zero) / product(1 - pole). The count n must match the
  // model's arrays: 2 for a biquad, 3 for the third-order model.
  CComplex num(p.gain, 0), den(1, 0);
  for (int i = 0; i < n; ++i) num = num * (CComplex(1, 0) - p.zero[i]), den = den * (CComplex(1, 0) - p.pole[i]);
  return (num / den).re;
}

struct Reso {
  float f0, Q;
};
// All the Q values exceed 0.5, so the poles are complex pairs, and the frequencies stay below half
// the 1 kHz sample rate, where a discrete pole maps back to one frequency.
Reso const kResonances[] = {{55, 2.0f}, {80, 1.0f / 0.7f}, {95, 5.0f}, {120, 0.8f}, {250, 10.0f}};

TEST(ControlPlant, PolesGiveBackFrequencyAndQualityWithUnitDcGain) {
  for (Reso r : kResonances) {
    sBiquadPoles p, z;
    GetPlantRoots(r.f0, r.Q, 0.001f, &p);
    GetPlantRootsZOH(r.f0, r.Q, 0.001f, &z);
    CComplex s;
    GetAnalogFromDiscreteComplex(p.pole[0], 0.001f, &s);
    float f = 0, q = 0;
    GetFandQFromContinuousPole(s, &f, &q);
    EXPECT_NEAR(f, r.f0, 1e-3 * r.f0) << r.f0;
    EXPECT_NEAR(q, r.Q, 1e-3 * r.Q) << r.f0;
    EXPECT_NEAR(DcGain(p, 2), 1.0, 1e-9);
    EXPECT_NEAR(DcGain(z, 2), 1.0, 1e-9);
    // Both discretisations place the poles alike; they differ in zeros and gain.
    EXPECT_NEAR(z.pole[0].re, p.pole[0].re, 1e-6);
  }
}

// The zero-order-hold model z·G(z) leads the sampled resonance by one
// sample: its biquad's step response at k is the state-space model's at k+1.
// Critical damping (Q = 0.5) is finite and next to its neighbour.
TEST(ControlPlant, ZohModelMatchesStateSpaceAndCriticalDampingIsFinite) {
  // One case each of underdamped, overdamped and critically damped.
  Reso const cases[] = {{80, 1.0f / 0.7f}, {60, 0.4f}, {80, 0.5f}};
  for (Reso r : cases) {
    sBiquadPoles p;
    GetPlantRootsZOH(r.f0, r.Q, 0.001f, &p);
    sStateSpace2nd m;
    // The state-space model takes a damping ratio, 1/(2Q): Q = 0.4 becomes 1.25 and Q = 0.5
    // becomes 1.
    C2dReso2ndOrderModel(r.f0, 0.5f / r.Q, 0.001f, &m);
    ASSERT_TRUE(std::isfinite(p.gain) && std::isfinite(p.zero[0].re) && std::isfinite(m.a12)) << r.Q;
    sBiquadFilter h{};
    h.b0 = float(p.gain), h.b1 = float(-p.gain * p.zero[0].re), h.b2 = 0;
    // Feedback terms are added by the filter, so a1 is the sum of the poles and a2 is minus their
    // product.
    h.a1 = float((p.pole[0] + p.pole[1]).re), h.a2 = float(-(p.pole[0] * p.pole[1]).re);
    double x1 = 0, x2 = 0;
    for (int k = 0; k < 60; ++k) {
      // Both new states come from the old pair before either is stored; updating x1 in place would
      // corrupt x2.
      double const n1 = m.a11 * x1 + m.a12 * x2 + m.b1, n2 = m.a21 * x1 + m.a22 * x2 + m.b2;
      x1 = n1, x2 = n2;
      EXPECT_NEAR(CalculateBiquadFilter(1.0f, &h), x1, 2e-4) << r.Q << " k " << k;
    }
    EXPECT_NEAR(x1, 1.0, 0.05);
  }
  sBiquadPoles a, b;
  GetPlantRootsZOH(80, 0.5f, 0.001f, &a);
  GetPlantRootsZOH(80, 0.5001f, 0.001f, &b);
  EXPECT_NEAR(a.zero[0].re, b.zero[0].re, 1e-3);
  EXPECT_NEAR(a.gain, b.gain, 1e-3 * std::fabs(b.gain));
}

// Plant then its inverse is the identity, for the biquad and the third-order
// model with the inner velocity loop.
TEST(ControlPlant, InverseFiltersCancelTheirPlants) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (Reso r : kResonances) {
    sBiquadPoles p;
    GetPlantRoots(r.f0, r.Q, 0.001f, &p);
    sBiquadFilter plant{}, inv{};
    plant.b0 = float(p.gain), plant.b1 = float(-p.gain * (p.zero[0] + p.zero[1]).re);
    plant.b2 = float(p.gain * (p.zero[0] * p.zero[1]).re);
    plant.a1 = float((p.pole[0] + p.pole[1]).re), plant.a2 = float(-(p.pole[0] * p.pole[1]).re);
    // The design fills coefficients through a cast, which needs sBiquadFilter to begin with the
    // layout of sBiquadCoeff. The zeroed history stays as it was, so plant and inverse start from
    // rest and cancel from the first sample.
    GetInvQuadFilterCoeffs(p, reinterpret_cast<sBiquadCoeff*>(&inv));
    for (int k = 0; k < 300; ++k) {
      float const x = u(rng);
      EXPECT_NEAR(CalculateBiquadFilter(CalculateBiquadFilter(x, &plant), &inv), x, 2e-3) << r.f0;
    }
    sBicubePoles c;
    GetPlantRootsWithInnerLoop(r.f0, r.Q, -0.3f, 0.5f, 0.001f, &c);
    EXPECT_NEAR(DcGain(c, 3), 1.0, 1e-6) << r.f0;
    for (CComplex const& q : c.pole) EXPECT_LT(q.GetAbs(), 1.0) << r.f0;
    sBicubeFilter cp{}, ci{};
    cp.b0 = float(c.gain);
    // Expanding gain * (1 - z0/z)(1 - z1/z)(1 - z2/z) makes the signs alternate. The feedback side
    // below has them flipped, because those terms are added.
    cp.b1 = float(-c.gain * (c.zero[0] + c.zero[1] + c.zero[2]).re);
    cp.b2 = float(c.gain * (c.zero[0] * c.zero[1] + c.zero[0] * c.zero[2] + c.zero[1] * c.zero[2]).re);
    cp.b3 = float(-c.gain * (c.zero[0] * c.zero[1] * c.zero[2]).re);
    cp.a1 = float((c.pole[0] + c.pole[1] + c.pole[2]).re);
    cp.a2 = float(-(c.pole[0] * c.pole[1] + c.pole[0] * c.pole[2] + c.pole[1] * c.pole[2]).re);
    cp.a3 = float((c.pole[0] * c.pole[1] * c.pole[2]).re);
    GetInvCubicFilterCoeffs(c, reinterpret_cast<sBicubeCoeff*>(&ci));
    for (int k = 0; k < 300; ++k) {
      float const x = u(rng);
      EXPECT_NEAR(CalculateBicubeFilter(CalculateBicubeFilter(x, &cp), &ci), x, 5e-3) << r.f0;
    }
  }
}

TEST(ControlFirstOrder, DesignsGainsResetAndTransferFunctions) {
  sLpf1Tustin lp{};
  GetFirstOrderLPFTustinFilterCoeffs(50, 2.0f, 0.001f, reinterpret_cast<sLpf1TustinCoeff*>(&lp));
  float y = 0;
  for (int k = 0; k < 2000; ++k) y = CalculateLpf1Tustin(1.0f, &lp);
  EXPECT_NEAR(y, 2.0f, 1e-4);  // DC gain k
  float const b0 = lp.b0;
  // The reset must clear the history but keep the design: zero input then gives exactly 0 although
  // the output had settled at 2.
  ResetDOBLPFFilter(&lp);
  EXPECT_EQ(CalculateLpf1Tustin(0.0f, &lp), 0.0f);
  EXPECT_EQ(lp.b0, b0);
  sLeadFilter ad{};
  GetAntidampingLeadFilterCoeffs(3.0f, 0.01f, 0.001f, reinterpret_cast<sLeadCoeff*>(&ad));
  for (int k = 0; k < 2000; ++k) y = CalculateLeadFilter(1.0f, &ad);
  EXPECT_NEAR(y, 0.0f, 1e-4);  // a high-pass: no DC
  // The inner-loop lead matches the continuous filter's gain at 1 Hz.
  sLeadCoeff il;
  float const g = 0.8f, p = 0.3f, Ti = 0.0002f, T = 0.001f;
  GetInvILLeadFilterCoeffs(g, p, Ti, T, &il);
  // The continuous pole is 10000 * (-0.7 / 1.3), about -5385, so the discrete pole exp(sigma * T)
  // is about 0.0046.
  double const sigma = (2.0 / Ti) * (p - 1.0) / (p + 1.0);
  std::complex<double> const jw(0, 2 * M_PI), z1 = std::exp(std::complex<double>(0, 2 * M_PI * T));
  double const mc = std::abs(2.0 * g / (p + 1.0) * jw / (jw - sigma));
  EXPECT_NEAR(il.b0 * std::abs((z1 - 1.0) / (z1 - double(il.a1))), mc, 1e-4 * mc);
  EXPECT_NEAR(il.a1, std::exp(sigma * T), 1e-6);
  sBiquadCoeff q{9, 9, 9, 9, 9};
  // Coefficients run from the highest power down. The leading zero of the denominator is skipped
  // and everything is divided by 2: b0 = 4/2, b1 = 2/2, and a1 = -1/2 with its sign flipped for
  // the added feedback.
  float const num[3] = {0, 4, 2}, den[3] = {0, 2, 1};
  CopyBiquadCoeffsFromTFNumDen(num, den, &q);
  EXPECT_EQ(q.b0, 2.0f);
  EXPECT_EQ(q.b1, 1.0f);
  EXPECT_EQ(q.b2, 0.0f);
  EXPECT_EQ(q.a1, -0.5f);
  EXPECT_EQ(q.a2, 0.0f);
  sBiquadCoeff keep{9, 9, 9, 9, 9};
  // With both leading entries zero the output is left as it was, even though the last entry is 3.
  float const den0[3] = {0, 0, 3};
  CopyBiquadCoeffsFromTFNumDen(num, den0, &keep);
  EXPECT_EQ(keep.b0, 9.0f);
}

}  // namespace
