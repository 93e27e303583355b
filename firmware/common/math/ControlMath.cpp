/*
 * Designs discrete filters from physical parameters and runs them one sample at a time, with small
 * matrix helpers alongside. The plant functions turn a resonance's frequency in Hz and its quality
 * into z-plane poles, zeros and gain, and the inversion functions turn those into coefficients of
 * the filter that undoes the plant. The step functions apply such coefficients and keep their
 * history in the caller's struct, so each signal needs its own struct. Feedback terms are added,
 * so every a coefficient carries the opposite sign to its denominator term. T is the sample period
 * in seconds and must match the rate at which the steps run.
 */
#include "common/math/ControlMath.h"

#include <math.h>

#include "lumo/CLogger.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Damping ratios this close to 1 take the limit: the zero-order-hold forms
// divide by sqrt(1 - zeta^2), so critical damping itself is evaluated just
// below it, where the forms are continuous.
constexpr double kCriticalBand = 1e-7;
constexpr double kCriticalZeta = 1.0 - 1e-5;

// Picks the gain that makes the response exactly 1 at z = 1, so a constant input passes unchanged.
// Poles 0.9 ± 0.1i with zeros -1 and 0 give 0.02 / 2 = 0.01.
double NormalGain(CComplex const* zero, CComplex const* pole, int n) {
  CComplex num(1.0, 0.0), den(1.0, 0.0);
  for (int i = 0; i < n; ++i) {
    num = num * (pole[i] - 1.0);
    den = den * (zero[i] - 1.0);
  }
  return (num / den).re;
}

// E, beta, S, C of the zero-order-hold forms.
struct sZoh {
  double E;
  CComplex beta, S, C;
};
// Above zeta = 1, beta and S both turn imaginary while C stays real, so S / beta remains real and
// the same formulas serve underdamped and overdamped plants.
sZoh Zoh(double zeta, double w, double T) {
  if (fabs(1.0 - zeta * zeta) < kCriticalBand) zeta = kCriticalZeta;
  sZoh z;
  z.beta = CComplex::DoSqrt(1.0 - zeta * zeta);
  z.E = exp(-zeta * w * T);
  z.S = CComplex::DoSine(z.beta * (w * T));
  z.C = CComplex::DoCosine(z.beta * (w * T));
  return z;
}
// Callers use zeta outside Zoh too, so they must apply the same substitution first. Zoh then
// leaves the value alone, because 1 - zeta^2 is about 2e-5, outside the band.
double ZohZeta(double zeta) { return fabs(1.0 - zeta * zeta) < kCriticalBand ? kCriticalZeta : zeta; }
}  // namespace

// ---- matrices ----

void MatrixAdd(sMatrix const* a, sMatrix const* b, sMatrix* c, int k) {
  if (a == nullptr || b == nullptr || c == nullptr) return;
  if (a->rows != b->rows || a->rows != c->rows) {
    CLogger::Print("MatrixAdd: ERROR unbalanced row number!\n");
    return;
  }
  if (a->cols != b->cols || a->cols != c->cols) {
    CLogger::Print("MatrixAdd: ERROR unbalanced col number!\n");
    return;
  }
  // k scales b, so 1 adds and -1 subtracts. Each element depends only on its own index, so c may
  // share storage with a or b.
  float const kf = (float)k;
  for (i32 r = 0; r < a->rows; ++r)
    for (i32 j = 0; j < a->cols; ++j) {
      i32 const i = r * a->cols + j;
      c->data[i] = a->data[i] + kf * b->data[i];
    }
}

void MatrixMult(sMatrix const* a, sMatrix const* b, sMatrix* c) {
  if (a == nullptr || b == nullptr || c == nullptr) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", (void const*)a, (void const*)b, (void const*)c);
    return;
  }
  // The caller sets c's size beforehand: 2 x 3 times 3 x 1 needs c to be 2 x 1. c must not share
  // storage with a or b, because later sums still read them.
  if (a->cols != b->rows || c->cols != b->cols || c->rows != a->rows) {
    CLogger::Print("ERROR: Matrix size not match! %d x %d, %d x %d, %d x %d\n", a->rows, a->cols, b->rows, b->cols,
                   c->rows, c->cols);
    return;
  }
  for (i32 r = 0; r < c->rows; ++r)
    for (i32 j = 0; j < c->cols; ++j) {
      float s = 0.0f;
      for (i32 k = 0; k < a->cols; ++k) s += a->data[r * a->cols + k] * b->data[k * b->cols + j];
      c->data[r * c->cols + j] = s;
    }
}

void MatrixRotate(sMatrix* dst, sMatrix const* src, int) {
  if (dst == nullptr || src == nullptr) return;
  // Writes the transpose and sets dst's size itself; dst->data needs room for all of src's
  // elements. The two must be distinct, as src's size is read again below. For a 2 x 3 source,
  // element 2 (row 0, column 2) lands at index 4.
  dst->rows = src->cols;
  dst->cols = src->rows;
  for (i32 r = 0; r < dst->rows; ++r)
    for (i32 j = 0; j < dst->cols; ++j) dst->data[r * dst->cols + j] = src->data[j * src->cols + r];
}

// ---- filter steps ----

float CalculateBiquadFilter(float x, sBiquadFilter* f) {
  float const y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 + f->a1 * f->y1 + f->a2 * f->y2;
  // The older sample is saved before the newer one overwrites it; the other order would leave x1
  // and x2 equal.
  f->x2 = f->x1, f->x1 = x, f->y2 = f->y1, f->y1 = y;
  return y;
}

float CalculateBicubeFilter(float x, sBicubeFilter* f) {
  float const y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 + f->b3 * f->x3 + f->a1 * f->y1 + f->a2 * f->y2 +
                  f->a3 * f->y3;
  f->x3 = f->x2, f->x2 = f->x1, f->x1 = x;
  f->y3 = f->y2, f->y2 = f->y1, f->y1 = y;
  return y;
}

float CalculateLeadFilter(float x, sLeadFilter* f) {
  // Only the change in x enters, so a constant input fades to zero at the rate set by a1.
  float const y = f->b0 * (x - f->x1) + f->a1 * f->y1;
  f->x1 = x, f->y1 = y;
  return y;
}

float CalculateLpf1Tustin(float x, sLpf1Tustin* f) {
  // The sum of two inputs gives a steady gain of 2 * b0 / (1 - a1).
  float const y = f->b0 * (x + f->x1) + f->a1 * f->y1;
  f->x1 = x, f->y1 = y;
  return y;
}

// The resets clear only the history and leave the coefficients, so the next output is b0 times the
// input alone.
void ResetBiquadFilter(sBiquadFilter* f) { f->x1 = f->x2 = f->y1 = f->y2 = 0.0f; }
void ResetBicubeFilter(sBicubeFilter* f) { f->x1 = f->x2 = f->x3 = f->y1 = f->y2 = f->y3 = 0.0f; }
void ResetLeadFilter(sLeadFilter* f) { f->x1 = f->y1 = 0.0f; }
void ResetDOBLPFFilter(sLpf1Tustin* f) { f->x1 = f->y1 = 0.0f; }

// ---- plant models ----

void GetPlantRoots(float f0, float Q, float T, sBiquadPoles* out) {
  float const zeta = 0.5f / Q;
  float const w = (float)(kTwoPi * (double)f0);
  // Q below 0.5 makes d positive and the poles real; a larger Q makes them a conjugate pair. Q = 5
  // gives zeta = 0.1, d = -0.99 and an imaginary part of about 0.995 w.
  float const d = zeta * zeta - 1.0f;
  CComplex const r = CComplex::DoSqrt((double)d) * (double)w;
  CComplex const s1 = r + (double)(-zeta * w), s2 = CComplex(0.0, 0.0) - r + (double)(-zeta * w);
  out->zero[0] = CComplex(-1.0, 0.0);
  // The zero at the origin gives numerator and denominator equal degree, so the inverse filter
  // needs no future sample.
  out->zero[1] = CComplex(0.0, 0.0);
  out->pole[0] = CComplex::DoExp(s1 * (double)T);
  out->pole[1] = CComplex::DoExp(s2 * (double)T);
  out->gain = NormalGain(out->zero, out->pole, 2);
}

void GetPlantRootsZOH(float f0, float Q, float T, sBiquadPoles* out) {
  double const zeta = ZohZeta(0.5 / (double)Q);
  double const w = kTwoPi * (double)f0, t = (double)T;
  sZoh const z = Zoh(zeta, w, t);
  CComplex const cbzs = z.C * z.beta + z.S * zeta;
  CComplex const phi11 = cbzs * z.E / z.beta;
  CComplex const phi12 = z.S * z.E / (z.beta * w);
  CComplex const phi22 = (z.C * z.beta - z.S * zeta) * z.E / z.beta;
  CComplex const gamma1 = CComplex(0.0, 0.0) - (cbzs * z.E - z.beta) / z.beta;
  CComplex const gamma2 = z.S * (w * w * z.E) / (z.beta * w);
  // This is the root of (z - phi22) * gamma1 + phi12 * gamma2, the numerator from the held input
  // to the first state.
  out->zero[0] = phi22 - phi12 * gamma2 / gamma1;
  out->zero[1] = CComplex(0.0, 0.0);
  (void)phi11;
  CComplex const r = CComplex::DoSqrt(zeta * zeta - 1.0) * w;
  CComplex const s1 = r + (-zeta * w), s2 = CComplex(0.0, 0.0) - r + (-zeta * w);
  out->pole[0] = CComplex::DoExp(s1 * t);
  out->pole[1] = CComplex::DoExp(s2 * t);
  out->gain = NormalGain(out->zero, out->pole, 2);
}

void GetPlantRootsWithInnerLoop(float f0, float Q, float a, float g, float T, sBicubePoles* out) {
  float const zeta = 0.5f / Q;
  float const w = (float)(kTwoPi * (double)f0);
  // a must differ from 1. For example, a = 0.5 gives K = 30000. The closed loop's characteristic
  // polynomial is then s^3 + b s^2 + c s + d.
  float const K = 10000.0f * (1.0f + a) / (1.0f - a);
  float const bf = 2.0f * zeta * w + K;
  float const cf = w * w + 2.0f * zeta * w * K + 1.325f * g * w * w;
  float const df = w * w * K;
  double const b = bf, c = cf, d = df;
  double const d0 = b * b - 3.0 * c;
  double const d1 = 27.0 * d + (2.0 * b * b * b - 9.0 * b * c);
  // Dividing by 100 keeps the products smaller: D is the cubic's discriminant divided by 10000,
  // and the factor 100 after the square root restores the scale.
  double const b3 = b * b * b / 100.0, c1 = c / 100.0, dd = d / 100.0;
  double const D = 18.0 * b * c1 * dd - 4.0 * b3 * dd + b * b * c1 * c1 - 4.0 * c1 * c1 * c - 27.0 * dd * dd;
  CComplex const R = CComplex::DoSqrt(-27.0 * D) * 100.0;
  CComplex const C = CComplex::DoPow((R + d1) / 2.0, 1.0 / 3.0);
  CComplex const xi = CComplex(0.0, sqrt(3.0) * 0.5) - 0.5;
  CComplex const xi2 = CComplex::DoPow(xi, 2.0);
  CComplex const roots[3] = {C, xi * C, xi2 * C};
  for (int k = 0; k < 3; ++k) {
    // Cardano's formula, with the three cube roots 120 degrees apart. For s^3 + 6s^2 + 11s + 6, d0
    // = 3 and C = 1.5 + 0.866i, so the first root is -(3 + 6) / 3 = -3.
    CComplex const r = (roots[k] + CComplex(d0, 0.0) / roots[k] + b) * (-1.0 / 3.0);
    out->pole[k] = CComplex::DoExp(r * (double)T);
  }
  out->zero[0] = CComplex(exp(-(double)K * (double)T), 0.0);
  out->zero[1] = CComplex(-1.0, 0.0);
  out->zero[2] = CComplex(0.0, 0.0);
  CComplex const num = (out->pole[0] - 1.0) * (out->pole[1] - 1.0) * (out->pole[2] - 1.0);
  // The minus sign stands for the third zero's factor, 0 - 1, so this is the same unity gain at z
  // = 1 that NormalGain gives.
  out->gain = -(num / ((out->zero[0] - 1.0) * (out->zero[1] - 1.0))).re;
}

// ---- inversions ----

void GetInvQuadFilterCoeffs(sBiquadPoles p, sBiquadCoeff* out) {
  // Plant poles become the filter's numerator and plant zeros its feedback. Poles 0.9 ± 0.1i,
  // zeros -1 and 0 and gain 0.01 give b = 100, -180, 82 and a1 = -1, a2 = 0. Taking the real part
  // loses nothing when complex roots come in conjugate pairs.
  double const k = 1.0 / p.gain;
  double const sz = (p.zero[0] + p.zero[1]).re, pz = (p.zero[0] * p.zero[1]).re;
  double const sp = (p.pole[0] + p.pole[1]).re, pp = (p.pole[0] * p.pole[1]).re;
  out->b0 = (float)k;
  out->b1 = (float)(-k * sp);
  out->b2 = (float)(k * pp);
  out->a1 = (float)sz;
  out->a2 = (float)(-pz);
}

void GetInvCubicFilterCoeffs(sBicubePoles p, sBicubeCoeff* out) {
  float const k = (float)(1.0 / p.gain);
  CComplex const* z = p.zero;
  CComplex const* q = p.pole;
  // Sums, pairwise products and full products of the roots are the cubic's coefficients with
  // alternating signs, hence a positive a3 beside a negative b3.
  float const sz = (float)(z[0] + z[1] + z[2]).re;
  float const szz = (float)(z[0] * z[1] + z[0] * z[2] + z[1] * z[2]).re;
  float const pz = (float)(z[0] * z[1] * z[2]).re;
  float const sp = (float)(q[0] + q[1] + q[2]).re;
  float const spp = (float)(q[0] * q[1] + q[0] * q[2] + q[1] * q[2]).re;
  float const pp = (float)(q[0] * q[1] * q[2]).re;
  out->b0 = k;
  out->b1 = -k * sp;
  out->b2 = k * spp;
  out->b3 = -k * pp;
  out->a1 = sz;
  out->a2 = -szz;
  out->a3 = pz;
}

void C2dReso2ndOrderModel(float f0, float zetaIn, float T, sStateSpace2nd* out) {
  double const zeta = ZohZeta((double)zetaIn);
  double const w = kTwoPi * (double)f0;
  sZoh const z = Zoh(zeta, w, (double)T);
  CComplex const cbzs = z.C * z.beta + z.S * zeta;
  out->a11 = (float)(cbzs * z.E / z.beta).re;
  out->a12 = (float)(z.S * z.E / (z.beta * w)).re;
  out->a21 = (float)(CComplex(0.0, 0.0) - z.S * (w * z.E) / z.beta).re;
  out->a22 = (float)((z.C * z.beta - z.S * zeta) * z.E / z.beta).re;
  // b1 equals 1 - a11 and b2 equals -a21, so under a constant input the first state settles at
  // that input and the second at zero.
  out->b1 = (float)(CComplex(0.0, 0.0) - (cbzs * z.E - z.beta) / z.beta).re;
  out->b2 = (float)(z.S * (w * w * z.E) / (z.beta * w)).re;
}

// ---- first-order filters ----

void GetInvILLeadFilterCoeffs(float g, float p, float Ti, float T, sLeadCoeff* out) {
  // With Ti positive and p between -1 and 1, sigma is negative and a1 stays below 1. p = 0.5, Ti =
  // 0.001 and T = 0.0005 give sigma of about -667 and a1 of about 0.717.
  float const sigma = (float)((2.0 / (double)Ti) * ((double)p - 1.0) / ((double)p + 1.0));
  float const a1 = expf(sigma * T);
  double const w1 = (double)(float)kTwoPi;
  CComplex const jw(0.0, w1);
  CComplex const mc = CComplex(2.0 * (double)g / ((double)p + 1.0), 0.0) * jw / (jw - (double)sigma);
  CComplex const z1 = CComplex::DoExp(CComplex(0.0, (double)((float)kTwoPi * T)));
  double const md = ((z1 - 1.0) / (z1 - (double)a1)).GetAbs();
  out->a1 = a1;
  // b0 makes the discrete magnitude equal the continuous one at 1 Hz, where both were evaluated.
  out->b0 = (float)(mc.GetAbs() / md);
}

void GetAntidampingLeadFilterCoeffs(float k, float tau, float T, sLeadCoeff* out) {
  // Tustin form of k * tau * s / (tau * s + 1), whose gain reaches k at half the sample rate.
  out->b0 = 2.0f * k * tau / (2.0f * tau + T);
  out->a1 = (2.0f * tau - T) / (2.0f * tau + T);
}

void GetFirstOrderLPFTustinFilterCoeffs(float fc, float k, float T, sLpf1TustinCoeff* out) {
  float const tau = (float)(0.5 / (kPi * (double)fc));
  // The steady gain comes out as k: with tau = 0.001, T = 0.0005 and k = 1, b0 = 0.2 and a1 = 0.6,
  // so 2 * 0.2 / 0.4 = 1.
  out->b0 = k * T / (2.0f * tau + T);
  out->a1 = (2.0f * tau - T) / (2.0f * tau + T);
}

// ---- poles back to frequency and quality ----

void GetAnalogFromDiscreteComplex(CComplex z, float T, CComplex* out) {
  // Inverts z = exp(s * T): half the log of the squared magnitude gives the decay rate. The angle
  // from atan lies within 90 degrees either side of zero, a quarter of the sample rate.
  float const sigma = (float)(0.5 * log(z.re * z.re + z.im * z.im) / (double)T);
  float const w = (float)(atan(z.im / z.re) / (double)T);
  out->SetReal((double)sigma);
  out->SetImaginary((double)w);
}

void GetFandQFromContinuousPole(CComplex s, float* f, float* Q) {
  float const re = (float)s.re, im = (float)s.im;
  if (f != nullptr) *f = (float)(sqrt((double)(re * re + im * im)) / kTwoPi);
  // The sine equals |re| / |s|, the damping ratio: -3 + 4i gives 0.6 and Q of about 0.83. A
  // nonzero real pole gives an infinite ratio, a sine of 1 and Q = 0.5.
  if (Q != nullptr) *Q = (float)(0.5 / sin(atan(fabs((double)re) / fabs((double)im))));
}

void CopyBiquadCoeffsFromTFNumDen(float const num[3], float const den[3], sBiquadCoeff* out) {
  // Coefficients run from the highest power down. den = {2, -1, 0.5} gives k = 0.5, a1 = 0.5 and
  // a2 = -0.25.
  if (fabsf(den[0]) > 0.0f) {
    float const k = 1.0f / den[0];
    out->b0 = num[0] * k, out->b1 = num[1] * k, out->b2 = num[2] * k;
    out->a1 = -den[1] * k, out->a2 = -den[2] * k;
  } else if (fabsf(den[1]) > 0.0f) {
    // With no leading term the denominator is one degree lower, so both sides move up one place.
    // If den[1] is zero too, out keeps its old contents.
    float const k = 1.0f / den[1];
    out->b0 = num[1] * k, out->b1 = num[2] * k, out->b2 = 0.0f;
    out->a1 = -den[2] * k, out->a2 = 0.0f;
  }
}
