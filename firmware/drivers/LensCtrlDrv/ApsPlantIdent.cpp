#include "drivers/LensCtrlDrv/ApsPlantIdent.h"

#include <math.h>

namespace {

constexpr int kPeakWindow = 64;

bool Finite(double v) { return v == v && v - v == 0.0; }

// Index in [from, 64) of the extreme entry: the running value is kept
// truncated to an integer and an entry wins when strictly beyond it.
int Extreme(float const* e, int from, bool largest) {
  float run = largest ? -256000.0f : 256000.0f;
  int at = from;
  for (int i = from; i < kPeakWindow; ++i) {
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

}  // namespace

int PlantStepIdent(float const* e, i32 m0, i32 m1, sPlantStepIdent* out) {
  if (out == nullptr) return 1;
  out->fn = 0.0f, out->q1 = 0.0f, out->a1 = 0.0f;
  if (e == nullptr) return 1;
  int const p1 = Extreme(e, 0, true);
  int const trough = Extreme(e, p1, false);
  int const p2 = Extreme(e, trough, true);
  // The parabola of a peak needs both neighbours: a first peak at index 0
  // (nothing above the rest) has none on its left.
  if (p1 < 1 || p2 < 1) return 1;
  float a1 = 0.0f, t1 = 0.0f, a2 = 0.0f, t2 = 0.0f;
  if (!Parabola(e, p1, &a1, &t1) || !Parabola(e, p2, &a2, &t2)) return 1;
  double const d = log((256.0 * a2 - m1) / (256.0 * a1 - m1));
  double const zeta = sqrt(d * d / (d * d + 39.47841760435743));
  double const td = (double)((p2 + t2) - (p1 + t1));
  double const fn = 1.0 / (sqrt(1.0 - zeta * zeta) * td * 0.001);
  double const q1 = 0.5 / zeta;
  if (!Finite(d) || !Finite(fn) || !Finite(q1) || td <= 0.0) return 1;
  out->fn = (float)fn, out->q1 = (float)q1, out->a1 = a1;
  return 0;
}

int PlantRefine(float const* e, i32 m0, i32 m1, float fc, int bins, int terms, float* f0, float* q) {
  enum { kMaxBins = 256 };
  if (e == nullptr || f0 == nullptr || q == nullptr || bins < 2 || bins > kMaxBins || terms < 1 ||
      terms > kPlantStepSamples - 3 || !Finite(fc))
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
    for (int j = 0; j < terms; ++j) {
      float const d = y[j + 1] - y[j];
      float const a = (float)((2.0 * 3.14159265358979323846 * n) * (j + 1) / 4096.0);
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
