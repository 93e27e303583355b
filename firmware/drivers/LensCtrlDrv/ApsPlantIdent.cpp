#include "drivers/LensCtrlDrv/ApsPlantIdent.h"

#include <math.h>
#include <string.h>

namespace {

constexpr int kPeakWindow = 64;
// Largest share of the half-period estimate by which the full period may
// differ from it and still be taken.
constexpr double kFullPeriodAgreement = 0.05;
// The same for the decrement, the wide parabolas' heights a little below
// the single samples' parabolas.
constexpr double kDecrementAgreement = 0.1;

bool Finite(double v) { return v == v && v - v == 0.0; }

// Index in [from, to) (to at most 64) of the extreme entry: the running
// value is kept truncated to an integer and an entry wins when strictly
// beyond it.
int Extreme(float const* e, int from, bool largest, int to = kPeakWindow) {
  float run = largest ? -256000.0f : 256000.0f;
  int at = from;
  if (to > kPeakWindow) to = kPeakWindow;
  for (int i = from; i < to; ++i) {
    if (largest ? e[i] > run : e[i] < run) run = truncf(e[i]), at = i;
  }
  return at;
}

// The parabola through e[p-1], e[p], e[p+1] (in µm): its height and the
// vertex's offset from p. False when flat (no vertex).
bool Parabola(float const* e, int p, float* height, float* offset) {
  float const a0 = e[p - 1] / 256.0f, a1 = e[p] / 256.0f, a2 = e[p + 1] / 256.0f;
  float const b = (4.0f * a1 - a2 - 3.0f * a0) / 2.0f, c = (a0 - 2.0f * a1 + a2) / 2.0f;
  if (c == 0.0f) return false;
  *height = (4.0f * a0 * c - b * b) / (4.0f * c);
  *offset = -b / (2.0f * c);
  return true;
}

// The least-squares parabola (in µm) through e[p-h..p+h], h cut to the
// samples there are (1..400): its height and vertex in samples. Refitted
// once about the vertex's nearest sample; false without a vertex of the
// expected curvature within the window.
bool WideParabola(float const* e, int p, int h, bool largest, float* height, double* at) {
  for (int pass = 0; pass < 2; ++pass) {
    int const w = h < p - 1 ? (h < kPlantStepSamples - 1 - p ? h : kPlantStepSamples - 1 - p) : p - 1;
    if (w < 1) return false;
    double n = 0.0, s2 = 0.0, s4 = 0.0, sy = 0.0, sxy = 0.0, sx2y = 0.0;
    for (int x = -w; x <= w; ++x) {
      double const y = e[p + x] / 256.0;
      n += 1.0, s2 += x * x, s4 += (double)x * x * x * x, sy += y, sxy += x * y, sx2y += (double)x * x * y;
    }
    double const b = sxy / s2, det = n * s4 - s2 * s2;
    double const a = (s4 * sy - s2 * sx2y) / det, c = (n * sx2y - s2 * sy) / det;
    if (!(largest ? c < 0.0 : c > 0.0)) return false;
    double const v = -b / (2.0 * c);
    if (!(fabs(v) <= w)) return false;
    *height = (float)(a - b * b / (4.0 * c)), *at = p + v;
    p = (int)floor(p + v + 0.5);
  }
  return true;
}

// Where e crosses level in (from, to], rising or falling, linear between
// the samples about it; negative without a crossing.
double Crossing(float const* e, int from, int to, float level, bool rising) {
  for (int i = from + 1; i <= to; ++i)
    if (rising ? e[i - 1] < level && e[i] >= level : e[i - 1] > level && e[i] <= level)
      return i - 1 + (double)(level - e[i - 1]) / (double)(e[i] - e[i - 1]);
  return -1.0;
}

}  // namespace

int PlantStepIdent(float const* e, i32 m0, i32 m1, sPlantStepIdent* out) {
  if (out == nullptr) return 1;
  out->fn = 0.0f, out->q1 = 0.0f, out->a1 = 0.0f;
  if (e == nullptr) return 1;
  int const p1 = Extreme(e, 0, true);
  // The trough and the second peak are sought within a period of the
  // swing before them (the first peak comes half a period after the step):
  // beyond, the settled tail's noise holds deeper and higher samples.
  int const trough = Extreme(e, p1, false, 3 * p1 + 2);
  int const p2 = Extreme(e, trough, true, trough + 2 * (trough - p1) + 2);
  // The parabola of a peak needs both neighbours: a first peak at index 0
  // (nothing above the rest) has none on its left.
  if (p1 < 1 || trough < 1 || p2 < 1) return 1;
  float a1 = 0.0f, t1 = 0.0f, a2 = 0.0f, t2 = 0.0f;
  if (!Parabola(e, p1, &a1, &t1)) return 1;
  // Half a period, the first peak to the trough: the two largest swings,
  // well above the sensing noise where the second peak (the overshoot
  // squared) is not. Each is placed by a parabola over a third of the half
  // period either side, not by its single largest sample.
  int const h = (trough - p1 + 1) / 3;
  float hp = a1, ht = 0.0f, off = 0.0f;
  double xp = p1 - 1 + t1, xt = 0.0;
  if (!WideParabola(e, p1, h, true, &hp, &xp)) hp = a1, xp = p1 - 1 + t1;
  if (!WideParabola(e, trough, h, false, &ht, &xt)) {
    if (!Parabola(e, trough, &ht, &off)) return 1;
    xt = trough - 1 + off;
  }
  double const dh = 2.0 * log((m1 - 256.0 * ht) / (256.0 * hp - m1));
  // The half period itself between the steep crossings of the final value
  // either side of the first peak, which the noise moves far less than the
  // extremes.
  double const c0 = Crossing(e, 0, p1, (float)m1, true), c1 = Crossing(e, p1, trough, (float)m1, false);
  double const th = c0 >= 0.0 && c1 > c0 ? 2.0 * (c1 - c0) : 2.0 * (xt - xp);
  double d = dh, td = th;
  // The damping that turns the damped period into the natural frequency:
  // the first overshoot's, far above the noise where the trough is not.
  double const dov = 2.0 * log((256.0 * hp - m1) / (double)(m1 - m0));
  double dn = dov;
  // The full period to the second peak where it agrees with the half
  // period: a second peak above the noise.
  if (Parabola(e, p2, &a2, &t2)) {
    double const df = log((256.0 * a2 - m1) / (256.0 * a1 - m1));
    double const tf = (double)((p2 + t2) - (p1 + t1));
    if (Finite(df) && fabs(tf - th) <= kFullPeriodAgreement * th && fabs(df - dh) <= kDecrementAgreement * fabs(dh))
      d = df, td = tf, dn = df;
  }
  double const zeta = sqrt(d * d / (d * d + 39.47841760435743));
  double const zn = sqrt(dn * dn / (dn * dn + 39.47841760435743));
  double const fn = 1.0 / (sqrt(1.0 - zn * zn) * td * 0.001);
  double const q1 = 0.5 / zeta;
  if (!Finite(d) || !Finite(dn) || !Finite(fn) || !Finite(q1) || td <= 0.0) return 1;
  out->fn = (float)fn, out->q1 = (float)q1, out->a1 = a1;
  return 0;
}

bool PlantSampleTimesUsable(float const* sampleMs) {
  if (sampleMs == nullptr || !(sampleMs[0] > 0.0f)) return false;
  for (int i = 0; i < kPlantStepSamples - 1; ++i)
    if (!Finite(sampleMs[i]) || (i > 0 && !(sampleMs[i] > sampleMs[i - 1]))) return false;
  return true;
}

int PlantRefine(float const* e, i32 m0, i32 m1, float fc, int bins, int terms, float* f0, float* q,
                float const* sampleMs) {
  enum { kMaxBins = 256 };
  if (e == nullptr || f0 == nullptr || q == nullptr || bins < 2 || bins > kMaxBins || terms < 1 ||
      terms > kPlantStepSamples - 3 || !Finite(fc) || (sampleMs != nullptr && !PlantSampleTimesUsable(sampleMs)))
    return 1;
  float const rest = m0 / 256.0f + 100.0f;
  if (rest == 0.0f) return 1;
  float const g = (m1 / 256.0f + 100.0f) / rest - 1.0f;
  float y[kPlantStepSamples - 2];
  for (int i = 0; i < kPlantStepSamples - 2; ++i) y[i] = 1.0f - (e[i + 1] / 256.0f + 100.0f) / rest;
  int const k0 = (int)truncf(fc * 4096.0f / 1000.0f), half = (bins - 1) / 2;
  float re[kMaxBins], im[kMaxBins];
  for (int k = 0; k < bins; ++k) {
    int const n = k0 - half + k;
    float sr = 0.0f, si = 0.0f;
    if (sampleMs != nullptr) {
      // The rise from the rest (0 at the command) to the first reading.
      float const a = (float)((2.0 * 3.14159265358979323846 * n) * 0.5 * sampleMs[0] / 4096.0);
      sr += y[0] * cosf(a), si -= y[0] * sinf(a);
    }
    for (int j = 0; j < terms; ++j) {
      float const d = y[j + 1] - y[j];
      double const at = sampleMs != nullptr ? 0.5 * ((double)sampleMs[j] + sampleMs[j + 1]) : (double)(j + 1);
      float const a = (float)((2.0 * 3.14159265358979323846 * n) * at / 4096.0);
      sr += d * cosf(a), si -= d * sinf(a);
    }
    re[k] = sr, im[k] = si;
  }
  float best = -99999.0f;
  int ks = 0;
  for (int k = 0; k < bins; ++k)
    if (fabsf(im[k]) > best) best = fabsf(im[k]), ks = k;
  int k = -1;
  if (re[ks] > 0.0f) {
    for (int i = ks - 1; i >= 0; --i)
      if (re[i] < 0.0f) {
        k = i;
        break;
      }
  } else {
    for (int i = ks; i + 1 < bins; ++i)
      if (re[i + 1] > 0.0f) {
        k = i;
        break;
      }
  }
  if (k < 0 || g == 0.0f) return 1;
  float const r = -re[k] / (re[k + 1] - re[k]);
  double const h0 = sqrt((double)re[k] * re[k] + (double)im[k] * im[k]);
  double const h1 = sqrt((double)re[k + 1] * re[k + 1] + (double)im[k + 1] * im[k + 1]);
  float const fr = (float)((k0 - half + k + r) * 1000.0f / 4096.0f);
  float const qr = (float)(((1.0 - r) * h0 + r * h1) / fabs((double)g));
  if (!Finite(fr) || !Finite(qr)) return 1;
  *f0 = fr, *q = qr;
  return 0;
}

void PlantSineGainAdd(sPlantSineGain* g, double cmd, double posUm) {
  if (g == nullptr) return;
  ++g->n;
  double const dc = cmd - g->meanCmd;
  g->meanCmd += dc / g->n;
  g->sumCmd += dc * (cmd - g->meanCmd);
  double const dp = posUm - g->meanPos;
  g->meanPos += dp / g->n;
  g->sumPos += dp * (posUm - g->meanPos);
}

double PlantSineGainRatio(sPlantSineGain const* g) {
  if (g == nullptr || !(g->sumCmd > 0.0)) return 0.0;
  return sqrt(g->sumPos / 299.0) / sqrt(g->sumCmd / 299.0);
}

// ---- the gel fit ----

sGelMat4 GelMatMul4(sGelMat4 const& a, sGelMat4 const& b) {
  sGelMat4 c;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      c.m[i][j] = s;
    }
  return c;
}

namespace {

// The covariance the fit starts from.
sGelMat4 const kGelP0 = {{{-782.38717373725, 1557.406991565868, 1787.351548577735, 1554.778901775566},
                          {4157.355251890671, -4642.883214258104, 2577.401305783334, -3288.133121884382},
                          {2922.073295595544, 3491.293058687771, 24313.24681249162, 2060.460880196088},
                          {4594.92426392903, 4339.932477575505, -1077.729804658318, -4681.671536225793}}};

constexpr int kGelMaxSamples = 400;

}  // namespace

int AFPlantGelCal(float const* e, int n, float m0, float m1, float f0, float Q, float* out) {
  if (e == nullptr || out == nullptr || n < 2 || n > kGelMaxSamples) return 1;
  if (!(f0 > 0.0f) || !(Q > 0.5f) || !isfinite(f0) || !isfinite(Q)) return 1;
  float const span = m1 / 256.0f - m0 / 256.0f;
  if (!(span != 0.0f) || !isfinite(span)) return 1;
  // The nominal plant, state (position, velocity times T).
  float const T = 0.001f, zeta = 0.5f / Q, w = (float)(2.0f * f0 * 3.14159265358979323846);
  float const s = sqrtf(1.0f - zeta * zeta), E = expf(-zeta * w * T);
  float const S = sinf(w * T * s), C = cosf(w * T * s);
  double const a11 = E * (zeta * S + s * C) / s, a12 = E * S / (s * w) / T;
  double const a21 = -(w * E * S / s) * T, a22 = E * (s * C - zeta * S) / s;
  double const b1 = 1.0 - a11, b2 = (w * E * S / s) * T;
  // The two simulated tracks, off the task's stack: the calibrations run one
  // at a time on the lens controller's task.
  static float yf[kGelMaxSamples + 2], ec[kGelMaxSamples + 3];
  memset(yf, 0, sizeof yf);
  memset(ec, 0, sizeof ec);
  double xu[2] = {0.0, 0.0}, xm[2] = {0.0, 0.0};
  float acc = 0.0f;
  for (int k = 0; k < n; ++k) {
    double const u = k == 0 ? 0.0 : 1.0;
    double const ym = (e[k] / 256.0f - m0 / 256.0f) / span;
    yf[k + 1] = (float)xm[0];
    acc += (float)(xu[0] - ym);
    ec[k + 2] = acc;
    double const u0 = a11 * xu[0] + a12 * xu[1] + b1 * u, u1 = a21 * xu[0] + a22 * xu[1] + b2 * u;
    double const m0n = a11 * xm[0] + a12 * xm[1] + b1 * ym, m1n = a21 * xm[0] + a22 * xm[1] + b2 * ym;
    xu[0] = u0, xu[1] = u1, xm[0] = m0n, xm[1] = m1n;
  }
  double th[4] = {0.0, 0.0, 0.0, 0.0};
  sGelMat4 P = kGelP0;
  for (int j = 1; j < n; ++j) {
    double const h[4] = {-yf[j - 1], ec[j + 1], ec[j], ec[j - 1]};
    double Ph[4], hPh = 0.0;
    for (int i = 0; i < 4; ++i) {
      Ph[i] = 0.0;
      for (int k = 0; k < 4; ++k) Ph[i] += P.m[i][k] * h[k];
    }
    for (int i = 0; i < 4; ++i) hPh += h[i] * Ph[i];
    float const den = (float)hPh + 1.0f;
    sGelMat4 hh;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) hh.m[i][k] = h[i] * h[k];
    sGelMat4 const num = GelMatMul4(GelMatMul4(P, hh), P);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) P.m[i][k] -= num.m[i][k] / den;
    double K[4], pred = 0.0;
    for (int i = 0; i < 4; ++i) {
      K[i] = 0.0;
      for (int k = 0; k < 4; ++k) K[i] += P.m[i][k] * h[k];
      pred += h[i] * th[i];
    }
    double const err = yf[j] - pred;
    for (int i = 0; i < 4; ++i) th[i] += K[i] * err;
  }
  for (double v : th)
    if (!isfinite(v) || !isfinite((float)v)) return 2;
  for (int i = 0; i < 4; ++i) out[i] = (float)th[i];
  return 0;
}
