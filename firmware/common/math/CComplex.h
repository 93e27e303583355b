// A double-precision complex number for the filter design of the control
// laws. Operators return new values and leave the operands alone.
#pragma once

class CComplex {
 public:
  CComplex() : re(0.0), im(0.0) {}
  CComplex(double r, double i) : re(r), im(i) {}
  void SetReal(double r) { re = r; }
  void SetImaginary(double i) { im = i; }
  double GetReal() const { return re; }
  double GetImaginary() const { return im; }
  double GetAbs() const;

  CComplex operator+(CComplex const& b) const { return CComplex(re + b.re, im + b.im); }
  CComplex operator-(CComplex const& b) const { return CComplex(re - b.re, im - b.im); }
  CComplex operator*(CComplex const& b) const { return CComplex(re * b.re - im * b.im, im * b.re + re * b.im); }
  // No test for a zero divisor.
  CComplex operator/(CComplex const& b) const;
  CComplex operator+(double d) const { return CComplex(re + d, im); }
  CComplex operator-(double d) const { return CComplex(re - d, im); }
  CComplex operator*(double d) const { return CComplex(re * d, im * d); }
  CComplex operator/(double d) const { return CComplex(re / d, im / d); }

  // x > 0: (sqrt x, 0); otherwise (0, sqrt -x).
  static CComplex DoSqrt(double x);
  static CComplex DoExp(CComplex z);
  // The principal power |z|^p (cos p theta, sin p theta).
  static CComplex DoPow(CComplex z, double p);
  static CComplex DoSine(CComplex z);
  static CComplex DoCosine(CComplex z);

  double re;
  double im;
};
