/*
 * Works out magnitudes, quotients, roots, powers and exponentials of complex numbers, with DoSine
 * and DoCosine built on DoExp through Euler's formula and so sharing its precision.
 */
#include "common/math/CComplex.h"

#include <math.h>

double CComplex::GetAbs() const { return sqrt(re * re + im * im); }

// Multiplies through by the conjugate of b: (1 + 2i) / (3 + 4i) gives d = 25 and (11 + 2i) / 25 =
// 0.44 + 0.08i.
CComplex CComplex::operator/(CComplex const& b) const {
  double const d = b.re * b.re + b.im * b.im;
  return CComplex((re * b.re + im * b.im) / d, (im * b.re - re * b.im) / d);
}

CComplex CComplex::DoSqrt(double x) { return x > 0.0 ? CComplex(sqrt(x), 0.0) : CComplex(0.0, sqrt(-x)); }

// The trigonometric parts are single precision of the angle rounded to
// single precision, widened back.
CComplex CComplex::DoExp(CComplex z) {
  double const m = exp(z.re);
  float const a = (float)z.im;
  return CComplex(m * (double)cosf(a), m * (double)sinf(a));
}

CComplex CComplex::DoPow(CComplex z, double p) {
  double const m = pow(z.GetAbs(), p);
  float const a = (float)(p * atan2(z.im, z.re));
  return CComplex(m * (double)cosf(a), m * (double)sinf(a));
}

CComplex CComplex::DoSine(CComplex z) {
  // iz is i times z and miz its negative: (a, b) becomes (-b, a) and (b, -a).
  CComplex const iz(-z.im, z.re), miz(z.im, -z.re);
  return (DoExp(iz) - DoExp(miz)) / CComplex(0.0, 2.0);
}

CComplex CComplex::DoCosine(CComplex z) {
  CComplex const iz(-z.im, z.re), miz(z.im, -z.re);
  return (DoExp(iz) + DoExp(miz)) / 2.0;
}
