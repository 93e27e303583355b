#include "drivers/LensCtrlDrv/COisControllerLoad.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A band from its plant frequencies: the closed loop at 0.6 of the band's
// centre (Q 0.7), the integrator at 0.15 of it, the observer error decaying
// at three times the centre (Q 0.7). Slow enough for a 1 kHz loop with a
// read's latency, fast enough to hold the stage against what the
// feed-forward path leaves.
constexpr sOisControllerBand Band(float lo, float hi) {
  return {lo, hi, 0.3f * (lo + hi), 0.7f, 0.075f * (lo + hi), 1.5f * (lo + hi), 0.7f};
}
constexpr sOisControllerBand kNoBand = {0, 0, 0, 0, 0, 0, 0};
// The actuator's loop notches pass everything (coefficient A 1.0, the rest
// 0) and stay off.
constexpr sInnerLoopNotchParams kPassNotch = {0, 1.0f, 0, 0, 0};
constexpr sInnerLoopParams kNoInnerLoop = {0, 0, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};

// A set of one band with feed-forward, for modules without a hardware inner
// loop; its calibration range reaches well past the band. The observer takes
// the module's plant (update modes 1), the quadratics map it unchanged.
constexpr sOisControllerSet OneBand(char const* name, float lo, float hi) {
  sOisControllerSet s{};
  s.name = name;
  s.band[0] = Band(lo, hi);
  for (int b = 1; b < 5; ++b) s.band[b] = kNoBand;
  s.bandCount = 1;
  s.fRange[0] = 0.5f * lo, s.fRange[1] = 2.0f * hi;
  s.qRange[0] = 0.3f, s.qRange[1] = 20.0f;
  s.fDefault = 0.5f * (lo + hi), s.qDefault = 1.5f;
  s.observerFreqMode = 1, s.observerQMode = 1;
  s.freqA = 0, s.freqB = 1, s.freqC[0] = 0, s.freqC[1] = 1, s.freqC[2] = 0;
  s.qA = 0, s.qB = 1, s.qD[0] = 0, s.qD[1] = 1, s.qD[2] = 0;
  s.ffw = 1;
  s.ffwGain = 1.0f;
  s.shapeHz[0] = 150.0f, s.shapeHz[1] = 250.0f;
  s.targetDelay = 1;
  // Observer low-pass and notch, for sets that turn them on.
  s.dobHz = 40.0f, s.dobGain = 1.0f;
  s.notchHz = 0.5f * (lo + hi), s.notchWidth = 20.0f, s.notchDepth = 0.1f;
  s.innerLoopParams = kNoInnerLoop;
  // The temperature model, for sets that turn it on: flat about 25 C.
  s.tempRef = 25.0f, s.tempThreshold = 0.5f;
  return s;
}
// A set for a hardware inner loop: the actuator's position loop at gain 3
// (the stage twice as stiff) with the derivative time that damps it to
// 0.55 at the band's centre (quality 1.5), so that stiffer stages, which
// the derivative damps more, are not overdamped.
constexpr sOisControllerSet InnerLoop(char const* name, float lo, float hi, float derivative) {
  sOisControllerSet s = OneBand(name, lo, hi);
  s.innerLoop = 1;
  s.innerLoopParams = {1, 3.0f, derivative, kPassNotch, kPassNotch};
  return s;
}
constexpr sOisControllerSet ThreeBands(char const* name, float a, float b, float c, float d, float derivative) {
  sOisControllerSet s = InnerLoop(name, a, d, derivative);
  s.band[0] = Band(a, b);
  s.band[1] = Band(b, c);
  s.band[2] = Band(c, d);
  s.bandCount = 3;
  s.fDefault = 0.5f * (b + c);
  return s;
}
constexpr sOisControllerSet kEmpty = {};

constexpr sOisControllerSet kSetTable[COisControllerLoad::kSets] = {
    OneBand("K21_ALPS_R3_X", 70, 80),         OneBand("K21_ALPS_R3_Y", 70, 80),
    OneBand("K21_MTM_R2_X", 70, 80),          OneBand("K21_MTM_R2_Y", 70, 80),
    kEmpty,                                   kEmpty,
    kEmpty,                                   kEmpty,
    kEmpty,                                   kEmpty,
    OneBand("K34_ALPS_R1_X", 65, 75),         OneBand("K34_ALPS_R1_Y", 65, 75),
    kEmpty,                                   kEmpty,
    OneBand("K40_MTM_R4_X", 54, 64),          OneBand("K40_MTM_R4_Y", 54, 64),
    kEmpty,                                   kEmpty,
    OneBand("K52_ALPS_R2_X", 56, 68),         OneBand("K52_ALPS_R2_Y", 58, 68),
    OneBand("K58_MTM_R1_X", 66, 76),          OneBand("K58_MTM_R1_Y", 66, 76),
    InnerLoop("K61_ALPS_R1_XY_INNERLOOP", 60, 75, 0.90f), InnerLoop("K61_MTM_R1_XY_INNERLOOP", 60, 75, 0.90f),
    ThreeBands("K66_ALPS_R2_XY_INNERLOOP", 52, 59, 64, 71, 0.99f),
    ThreeBands("K66_ALPS_R3_XY_INNERLOOP", 48, 55, 60, 67, 1.06f),
    ThreeBands("K66_MTM_R2_XY_INNERLOOP", 52, 59, 64, 71, 0.99f),
    ThreeBands("K66_MTM_R3_XY_INNERLOOP", 48, 55, 60, 67, 1.06f),
};

// z^2 + a1 z + a2 with the discrete poles of a resonance (f Hz, quality Q)
// sampled every t seconds.
void PolePair(double f, double q, double t, double* a1, double* a2) {
  double const w = 2 * kPi * f, zeta = q > 0 ? 0.5 / q : 1.0;
  if (zeta < 1) {
    double const e = exp(-zeta * w * t), wd = w * sqrt(1 - zeta * zeta);
    *a1 = -2 * e * cos(wd * t);
    *a2 = e * e;
  } else {
    double const r = sqrt(zeta * zeta - 1);
    double const p1 = exp((-zeta + r) * w * t), p2 = exp((-zeta - r) * w * t);
    *a1 = -(p1 + p2);
    *a2 = p1 * p2;
  }
}

double Det3(double const m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void Mul3(double const a[3][3], double const b[3][3], double c[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

}  // namespace

sOisControllerSet const* COisControllerLoad::Set(u32 i) { return i < kSets ? &kSetTable[i] : nullptr; }

u32 COisControllerLoad::BandFor(sOisControllerSet const& s, sNVMUpdateParams const* nvm) {
  if (s.bandCount < 2 || nvm == nullptr || !(nvm->f0 > 0)) return 0;
  u32 const last = s.bandCount > 5 ? 4 : s.bandCount - 1;
  float const f0 = nvm->f0;
  if (f0 <= s.band[0].fLow) return 0;
  if (f0 >= s.band[last].fHigh) return last;
  for (u32 b = 0; b <= last; ++b)
    if (s.band[b].fHigh >= f0) return b;
  return last;
}

void COisControllerLoad::getInnerLoopParam(sInnerLoopParams* out) const {
  if (out == nullptr) return;
  *out = set.innerLoop ? set.innerLoopParams : kNoInnerLoop;
}

// The stage x'' = w^2 (u - x) - (w / q) x' under the actuator's loop
// u = t + g (t - x) - d x' (d the derivative time, 4 ms a unit): the
// closed loop t -> x has the resonance w sqrt(1 + g) and the damping
// w / q + w^2 d, with unit gain at zero frequency.
bool COisControllerLoad::InnerLoopPlant(sInnerLoopParams const& il, float f0, float q, float* f, float* qc) {
  if (f == nullptr || qc == nullptr || (il.word & 0xFF) == 0) return false;
  double const g = il.gain, d = double(il.second) * 0.004;
  if (!(f0 > 0) || !(q > 0) || !(g > -1) || !(d >= 0)) return false;
  double const w = 2 * kPi * f0, wc = w * sqrt(1 + g), damping = w / q + w * w * d;
  double const fc = wc / (2 * kPi), qq = wc / damping;
  if (!(isfinite(fc) && isfinite(qq) && qq > 0)) return false;
  *f = (float)fc, *qc = (float)qq;
  return true;
}

// The closed loop t -> x of InnerLoopPlant with the loop's integral action
// I: w^2 ((1 + g) s + I) / (s^3 + (w / q + w^2 d) s^2 + w^2 (1 + g) s + w^2 I).
// By zero-order hold, with distinct poles p_i and residues r_i of H(s) / s:
// H(z) = 1 + sum r_i (z - 1) / (z - e^(p_i t)), whose numerator is quadratic
// (its cubic term 1 + sum r_i vanishes for a strictly proper H).
bool COisControllerLoad::InnerLoopPlantRoots(sInnerLoopParams const& il, float f0, float q, float t,
                                             sBicubePoles* out) {
  if (out == nullptr || (il.word & 0xFF) == 0) return false;
  double const g = il.gain, d = double(il.second) * 0.004, I = kInnerLoopIntegralPerS;
  if (!(f0 > 0) || !(q > 0) || !(t > 0) || !(g > -1) || !(d >= 0)) return false;
  double const w = 2 * kPi * f0;
  double const c2 = w / q + w * w * d, c1 = w * w * (1 + g), c0 = w * w * I;
  // The real root lies inside the Cauchy bound, where the cubic is negative
  // (it is c0 > 0 at 0): bisect there, then split off the quadratic.
  auto cubic = [&](double s) { return ((s + c2) * s + c1) * s + c0; };
  double lo = -(1 + fmax(c2, fmax(c1, c0))), hi = 0;
  if (!(cubic(lo) < 0)) return false;
  for (int n = 0; n < 200; ++n) {
    double const m = 0.5 * (lo + hi);
    (cubic(m) < 0 ? lo : hi) = m;
  }
  double const r = 0.5 * (lo + hi);
  // s^3 + c2 s^2 + c1 s + c0 = (s - r) (s^2 + e1 s + e0).
  double const e1 = c2 + r, e0 = c1 + r * e1;
  double const disc = e1 * e1 - 4 * e0;
  CComplex const sq = CComplex::DoSqrt(disc);
  CComplex p[3] = {CComplex(r, 0), (sq - e1) * 0.5, (CComplex(0, 0) - sq - e1) * 0.5};
  CComplex res[3], lam[3];
  for (int i = 0; i < 3; ++i) {
    CComplex den = p[i];
    for (int j = 0; j < 3; ++j)
      if (j != i) den = den * (p[i] - p[j]);
    if (!(den.GetAbs() > 1e-12 * (1 + c0))) return false;  // repeated poles
    res[i] = (p[i] * (w * w * (1 + g)) + w * w * I) / den;
    lam[i] = CComplex::DoExp(p[i] * t);
  }
  // Numerator coefficients: prod (z - lam_j) + sum r_i (z - 1) prod_{j != i} (z - lam_j).
  CComplex const s1 = lam[0] + lam[1] + lam[2];
  CComplex const s2 = lam[0] * lam[1] + lam[0] * lam[2] + lam[1] * lam[2];
  CComplex const s3 = lam[0] * lam[1] * lam[2];
  CComplex n2 = CComplex(0, 0) - s1, n1 = s2, n0 = CComplex(0, 0) - s3;
  for (int i = 0; i < 3; ++i) {
    CComplex const& a = lam[(i + 1) % 3];
    CComplex const& b = lam[(i + 2) % 3];
    // r_i (z - 1) (z^2 - (a + b) z + a b)
    CComplex const sum = a + b, prod = a * b;
    n2 = n2 + res[i] * (CComplex(0, 0) - sum - 1.0);
    n1 = n1 + res[i] * (prod + sum);
    n0 = n0 - res[i] * prod;
  }
  double const A = n2.re, B = n1.re, C = n0.re;
  if (!(fabs(A) > 1e-15)) return false;
  CComplex const zs = CComplex::DoSqrt(B * B - 4 * A * C);
  out->gain = A;
  out->zero[0] = (zs - B) / (2 * A);
  out->zero[1] = (CComplex(0, 0) - zs - B) / (2 * A);
  out->zero[2] = CComplex(0, 0);
  for (int i = 0; i < 3; ++i) out->pole[i] = lam[i];
  for (int i = 0; i < 3; ++i)
    if (!(isfinite(out->zero[i].re) && isfinite(out->zero[i].im) && isfinite(lam[i].re) && isfinite(lam[i].im)))
      return false;
  return isfinite(A);
}

bool COisControllerLoad::FittedResonance(sBicubePoles const& r, float t, float* f, float* q) {
  for (int i = 0; i < 3; ++i) {
    CComplex const& z = r.pole[i];
    // The upper of a stable pair, below a quarter of the rate.
    if (!(z.im > 1e-9) || !(z.re > 0) || !(z.GetAbs() < 1.0)) continue;
    CComplex s;
    GetAnalogFromDiscreteComplex(z, t, &s);
    GetFandQFromContinuousPole(s, f, q);
    return f != nullptr && q != nullptr && isfinite(*f) && isfinite(*q);
  }
  return false;
}

bool COisControllerLoad::PlantRoots(float f0, float q, sBicubePoles* out) const {
  if (set.innerLoop) return InnerLoopPlantRoots(set.innerLoopParams, f0, q, ts, out);
  if (!(f0 > 0) || !(q > 0)) return false;
  sBiquadPoles b;
  GetPlantRootsZOH(f0, q, ts, &b);
  out->gain = b.gain;
  out->zero[0] = b.zero[0], out->zero[1] = b.zero[1], out->zero[2] = CComplex(0, 0);
  out->pole[0] = b.pole[0], out->pole[1] = b.pole[1], out->pole[2] = CComplex(0, 0);
  return isfinite(b.gain);
}

COisControllerLoad::COisControllerLoad(char const* name, CObject* parent)
    : CObject(name, parent), state(kNever), status(0), events(0), setIndex(0), bandIndex(0), ts(0.001f),
      rate(999.9999f), plantHz(0), plantQ(0), obsHz(0), obsQ(0), loopHz(0), loopQ(0), useBlocks(0), nvmUpdated(0), motionRate(0),
      z(0), ki(0), ffwEnable(0), ffwOverride(1), lastTarget(0), k0(1.0f), k1(0), k2(0), tmActive(0), tmC(0), tmQ(0), tmRef(0),
      tmThreshold(0), tmLast(0), rampTarget(0), rampGoal(0), dobEnable(0), dobCubic(0), dHat(0),
      fittedHz(0), fittedQ(0), notchEnable(0), lastDrive(0) {
  memset(tmP, 0, sizeof tmP);
  memset(tmZ, 0, sizeof tmZ);
  memset(ffwLeadOn, 0, sizeof ffwLeadOn);
  memset(ffwLead, 0, sizeof ffwLead);
  memset(ffwLeadK, 0, sizeof ffwLeadK);
  memset(tmLeadC, 0, sizeof tmLeadC);
  memset(tmLeadP, 0, sizeof tmLeadP);
  memset(&set, 0, sizeof set);
  memset(phi, 0, sizeof phi);
  memset(gam, 0, sizeof gam);
  memset(lObs, 0, sizeof lObs);
  memset(xHat, 0, sizeof xHat);
  memset(k, 0, sizeof k);
  memset(shape, 0, sizeof shape);
  memset(shapeState, 0, sizeof shapeState);
  memset(shaped, 0, sizeof shaped);
  memset(delayLine, 0, sizeof delayLine);
  leadOn[0] = leadOn[1] = 0;
  memset(&invQuad, 0, sizeof invQuad);
  memset(&invCubic, 0, sizeof invCubic);
  memset(lead, 0, sizeof lead);
  memset(&dobLpf, 0, sizeof dobLpf);
  memset(cmdHistory, 0, sizeof cmdHistory);
  memset(&notchFilter, 0, sizeof notchFilter);
}

char const* COisControllerLoad::SetName() const { return set.name != nullptr ? set.name : "empty"; }

int COisControllerLoad::Info() const {
  CLogger::Print("%s: set %u (%s), band %u, state %u, plant %.1f Hz Q %.2f, status 0x%x\n", Name(), setIndex,
                 SetName(), bandIndex, state, (double)plantHz, (double)plantQ, status);
  return 0;
}

int COisControllerLoad::setDefaultControlParams(u32 index, sNVMUpdateParams const* nvm) {
  if (state > kIdle) {
    status |= kStatusRunning;
    return 1;
  }
  if (index >= kSets) {
    events |= kEventBadSet;
    return 1;
  }
  return Configure(index, kSetTable[index], nvm);
}

int COisControllerLoad::setControlParams(sOisControllerSet const& s, sNVMUpdateParams const* nvm) {
  if (state > kIdle) {
    status |= kStatusRunning;
    return 1;
  }
  return Configure(kSets, s, nvm);
}

int COisControllerLoad::Configure(u32 index, sOisControllerSet const& s, sNVMUpdateParams const* nvm) {
  setIndex = index;
  set = s;
  bandIndex = BandFor(set, nvm);
  plantHz = set.fDefault, plantQ = set.qDefault;
  fittedHz = fittedQ = 0;
  nvmUpdated = 0;
  useBlocks = 0;
  ffwEnable = 0;
  memset(ffwLeadOn, 0, sizeof ffwLeadOn);
  tmActive = 0;
  dobEnable = dobCubic = 0;
  k0 = 1.0f, k1 = k2 = 0;
  computeControllerMatrices();
  initializeNotch();
  state = kIdle;
  reset();
  return 0;
}

// The feed-forward path inverts the plant's resonance: the drive
// r + r'/(Q w) + r''/w^2 holds the stage on the shaped target r; the
// set's lead filters of r add what a stage stiffer against fast moves
// needs.
void COisControllerLoad::initializeFFW(sNVMUpdateParams const* nvm) {
  float f0 = set.fDefault, q = set.qDefault;
  if (nvm != nullptr && nvm->f0 >= set.fRange[0] && nvm->f0 <= set.fRange[1]) f0 = nvm->f0;
  if (nvm != nullptr && nvm->q >= set.qRange[0] && nvm->q <= set.qRange[1]) q = nvm->q;
  if (nvm != nullptr && (nvm->overrideFlag & 0xFF) != 0 && nvm->leadMode != 0 && nvm->f0Override > 0) {
    f0 = nvm->f0Override;
    if (nvm->qOverride > 0) q = nvm->qOverride;
  }
  if (set.innerLoop && !InnerLoopPlant(set.innerLoopParams, f0, q, &f0, &q)) f0 = 0;
  double const w = 2 * kPi * f0;
  k0 = 1.0f;
  k2 = f0 > 0 ? (float)(1.0 / (w * w)) : 0.0f;
  k1 = f0 > 0 && q > 0 ? (float)(1.0 / (q * w)) : 0.0f;
  // Target shaping: second-order Butterworth low-passes, one per motion rate.
  for (int r = 0; r < 2; ++r) {
    double const fc = set.shapeHz[r] > 0 && set.shapeHz[r] < 0.45 / ts ? set.shapeHz[r] : 0.2 / ts;
    double const kk = tan(kPi * fc * ts), n = 1 / (1 + sqrt(2.0) * kk + kk * kk);
    shape[r][0] = (float)(kk * kk * n);
    shape[r][1] = (float)(2 * kk * kk * n);
    shape[r][2] = (float)(kk * kk * n);
    shape[r][3] = (float)(-2 * (kk * kk - 1) * n);
    shape[r][4] = (float)(-(1 - sqrt(2.0) * kk + kk * kk) * n);
  }
  if (set.targetDelay > 3) set.targetDelay = 3;
  for (int i = 0; i < 3; ++i) {
    ffwLeadOn[i] = 0;
    ffwLeadK[i] = 0;
    ResetLeadFilter(&ffwLead[i]);
    if (set.ffwLeadOn[i] && FfwLeadSet(i, set.ffwLeadK[i])) ffwLeadOn[i] = 1;
  }
  ffwEnable = 1;
  // The temperature model: the set's quadratics, about its own reference,
  // re-based to the calibration's reference temperature (its word when
  // positive, else the set's); the offsets make them give this resonance
  // there.
  tmActive = 0;
  if (!set.tempModel || !(f0 > 0) || !(q > 0)) return;
  float const ref = nvm != nullptr && nvm->tempRef > 0 && isfinite(nvm->tempRef) ? nvm->tempRef : set.tempRef;
  double const d = double(ref) - set.tempRef;
  float const* p[2] = {set.omegaPoly, set.zetaPoly};
  float* into[2] = {tmP, tmZ};
  for (int i = 0; i < 2; ++i) {
    // c0 + c1 x + c2 x^2 with x = y + d, as a quadratic in y.
    into[i][0] = (float)(p[i][0] + p[i][1] * d + p[i][2] * d * d);
    into[i][1] = (float)(p[i][1] + 2 * p[i][2] * d);
    into[i][2] = p[i][2];
  }
  tmC = (float)(w - tmP[0]);
  tmQ = (float)(0.5 / q - tmZ[0]);
  bool finite = isfinite(tmC) && isfinite(tmQ) && isfinite(tmP[1]) && isfinite(tmP[2]) && isfinite(tmZ[1]) &&
                isfinite(tmZ[2]) && isfinite(ref);
  for (int i = 0; i < 3; ++i) {
    float const* c = set.ffwLeadKPoly[i];
    tmLeadP[i][0] = (float)(c[0] + c[1] * d + c[2] * d * d);
    tmLeadP[i][1] = (float)(c[1] + 2 * c[2] * d);
    tmLeadP[i][2] = c[2];
    tmLeadC[i] = ffwLeadK[i] - tmLeadP[i][0];
    if (ffwLeadOn[i])
      finite = finite && isfinite(tmLeadC[i]) && isfinite(tmLeadP[i][1]) && isfinite(tmLeadP[i][2]);
  }
  if (!finite) {
    status |= kStatusTemperatureModelRefused;
    return;
  }
  tmRef = ref;
  tmThreshold = set.tempThreshold;
  tmLast = ref;
  tmActive = 1;
}

void COisControllerLoad::updateTemperatureModel(float t) {
  if (!tmActive || !ffwEnable) return;
  if (!(fabsf(t - tmLast) >= tmThreshold)) return;  // a NaN changes nothing
  if (t < 0.0f) t = 0.0f;
  if (t > 70.0f) t = 70.0f;
  tmLast = t;
  updateFFWFiltersWithTemperatureModel(t - tmRef);
}

// k2 = 1 / w(T)^2 and k1 = 2 zeta(T) / w(T); a polynomial that leaves no
// positive frequency, or a negative damping, keeps the gains.
void COisControllerLoad::updateFFWFiltersWithTemperatureModel(float dT) {
  float const om = tmC + tmP[0] + tmP[1] * dT + tmP[2] * dT * dT;
  float const ze = tmQ + tmZ[0] + tmZ[1] * dT + tmZ[2] * dT * dT;
  if (!(om > 0) || !isfinite(om) || !(ze >= 0) || !isfinite(ze)) {
    status |= kStatusTemperatureModelRefused;
    return;
  }
  // The leads' gains first: a refused one keeps every gain as it was.
  float lk[3];
  for (int i = 0; i < 3; ++i) {
    lk[i] = tmLeadC[i] + tmLeadP[i][0] + tmLeadP[i][1] * dT + tmLeadP[i][2] * dT * dT;
    if (ffwLeadOn[i] && !isfinite(lk[i])) {
      status |= kStatusTemperatureModelRefused;
      return;
    }
  }
  float const w = 1.0f / om;
  k2 = w * w;
  k1 = 2.0f * ze * w;
  for (int i = 0; i < 3; ++i)
    if (ffwLeadOn[i]) FfwLeadSet(i, lk[i]);
}

bool COisControllerLoad::FfwLeadSet(int i, float gain) {
  float const tau = set.ffwLeadTau[i];
  if (!(tau > 0) || !isfinite(tau) || !isfinite(gain)) return false;
  sLeadCoeff c;
  GetAntidampingLeadFilterCoeffs(gain, tau, ts, &c);
  if (!(isfinite(c.b0) && isfinite(c.a1))) return false;
  ffwLead[i].b0 = c.b0, ffwLead[i].a1 = c.a1;
  ffwLeadK[i] = gain;
  return true;
}

void COisControllerLoad::setEsdRecoveryModeParmas(i32 start, i32 goal) {
  if (state == kNever || state == kSafe) {
    status |= kStatusNoRecovery;
    return;
  }
  rampTarget = (float)start;
  rampGoal = goal;
  state = kRecovery;
}

float COisControllerLoad::RecoveryStep(float target) {
  if (state != kRecovery) return target;
  rampTarget += kRecoveryFactor * ((float)rampGoal - rampTarget);
  return rampTarget;
}

// The disturbance observer: the plant's inverse (one tick late) on the
// measurement, plus the module's antidamping leads, less the command the
// stage was given; its low-pass is the estimate taken off the drive.
void COisControllerLoad::initializeDOB(sNVMUpdateParams const* nvm) {
  dobEnable = dobCubic = 0;
  leadOn[0] = leadOn[1] = 0;
  if (nvm == nullptr) {
    if (DbgLevelGet() >= 10) CLogger::Print("%s: %s: Invalid NULL param\n", Name(), "initializeDOB");
    return;
  }
  float f0 = nvm->f0 >= set.fRange[0] && nvm->f0 <= set.fRange[1] ? nvm->f0 : set.fDefault;
  float q = nvm->q >= set.qRange[0] && nvm->q <= set.qRange[1] ? nvm->q : set.qDefault;
  if (set.dobDelay > 2) set.dobDelay = 2;
  if ((nvm->overrideFlag & 0xFF) != 0 && nvm->leadMode != 0 && nvm->f0Override > 0) {
    f0 = nvm->f0Override;
    if (nvm->qOverride > 0) q = nvm->qOverride;
  }
  sBicubePoles r;
  if (!PlantRoots(f0, q, &r)) {
    status |= kStatusNoPlantInverse;
    return;
  }
  // The inverse's poles are the plant's zeros: refused unless they are
  // inside the unit circle.
  for (int i = 0; i < 3; ++i)
    if (!(r.zero[i].GetAbs() < 1.0)) {
      status |= kStatusNoPlantInverse;
      return;
    }
  if (set.innerLoop) {
    sBicubeCoeff c;
    GetInvCubicFilterCoeffs(r, &c);
    invCubic = {c.b0, c.b1, c.b2, c.b3, c.a1, c.a2, c.a3, 0, 0, 0, 0, 0, 0};
    dobCubic = 1;
  } else {
    sBiquadPoles b;
    b.gain = r.gain;
    b.zero[0] = r.zero[0], b.zero[1] = r.zero[1];
    b.pole[0] = r.pole[0], b.pole[1] = r.pole[1];
    sBiquadCoeff c;
    GetInvQuadFilterCoeffs(b, &c);
    invQuad = {c.b0, c.b1, c.b2, c.a1, c.a2, 0, 0, 0, 0};
  }
  float const k[2] = {nvm->lead1K, nvm->lead2K}, tau[2] = {nvm->lead1Tau, nvm->lead2Tau};
  for (int i = 0; i < 2; ++i) {
    if (nvm->leadMode <= u32(i) || !(tau[i] > 0) || !(k[i] != 0) || !isfinite(k[i]) || !isfinite(tau[i])) continue;
    sLeadCoeff c;
    GetAntidampingLeadFilterCoeffs(k[i], tau[i], ts, &c);
    lead[i] = {c.b0, c.a1, 0, 0};
    leadOn[i] = 1;
  }
  sLpf1TustinCoeff l;
  GetFirstOrderLPFTustinFilterCoeffs(set.dobHz > 0 ? set.dobHz : 40.0f, set.dobGain, ts, &l);
  dobLpf = {l.b0, l.a1, 0, 0};
  dobEnable = 1;
}

// The notch on the control: the all-pass A(z) = (k - (1 + k) c z^-1 +
// z^-2) / (1 - (1 + k) c z^-1 + k z^-2) of the centre and width, and
// H = (1 + d) / 2 + (1 - d) / 2 A: unit gain away from the centre, d at it.
void COisControllerLoad::initializeNotch() {
  notchEnable = 0;
  memset(&notchFilter, 0, sizeof notchFilter);
  if (!set.notch) return;
  double const f = set.notchHz, w = set.notchWidth, d = set.notchDepth;
  if (!(f > 0 && f < 0.5 / ts) || !(w > 0 && w < 0.5 / ts) || !(d >= 0 && d <= 1)) return;
  double const t = tan(kPi * w * ts), k = (1 - t) / (1 + t), c = cos(2 * kPi * f * ts);
  double const hi = 0.5 * (1 + d), lo = 0.5 * (1 - d);
  notchFilter.b0 = (float)(hi + lo * k);
  notchFilter.b1 = (float)(-(1 + k) * c);
  notchFilter.b2 = (float)(hi * k + lo);
  notchFilter.a1 = (float)((1 + k) * c);
  notchFilter.a2 = (float)(-k);
  notchEnable = 1;
}

namespace {

// One parameter's update: 0 keeps; `accepted` decides a computed value
// (mode unknown: its own bit). True when a value was taken.
struct sUpdate {
  u32* status;
  u32 refusedBit;
  bool Take(bool known, bool accepted, float value, float* into) const {
    if (!known) {
      *status |= COisControllerLoad::kStatusUnknownMode;
      return false;
    }
    if (!accepted || !isfinite(value)) {
      *status |= refusedBit;
      return false;
    }
    *into = value;
    return true;
  }
};

float Quadratic(float const c[3], float x) { return c[0] + c[1] * x + c[2] * x * x; }

}  // namespace

int COisControllerLoad::updateControlParamsWithNVM(sNVMUpdateParams const* nvm) {
  if (state != kIdle) {
    events |= kEventNotIdle;
    return 1;
  }
  if (nvm == nullptr || set.bandCount == 0) return 1;
  if (set.ffw) initializeFFW(nvm);
  if (set.dob) initializeDOB(nvm);
  useBlocks = set.ffw || set.dob ? 1 : 0;
  float const f0 = nvm->f0, q0 = nvm->q;
  // Plausibility: the plant's pole for the module's f0 and Q (under the
  // set's inner loop when it has one), back in Hz and Q.
  float f = 0, q = 0;
  sBicubePoles roots;
  bool const plausible = PlantRoots(f0, q0, &roots) && FittedResonance(roots, ts, &f, &q) && 0.9f * f0 < f &&
                         f < 1.3f * f0 && 0.3f < q && q < q0;
  if (!plausible) status |= kStatusImplausiblePlant;
  bool const inF = f0 >= set.fRange[0] && f0 <= set.fRange[1];
  bool const inQ = q0 >= set.qRange[0] && q0 <= set.qRange[1];
  sUpdate const freq{&status, kStatusObserverFreqRefused}, qual{&status, kStatusObserverQRefused};
  bool taken = false;
  fittedHz = fittedQ = 0;
  u8 const fm = set.observerFreqMode, qm = set.observerQMode;
  if (!set.innerLoop) {
    if (fm != 0) {
      float const v = fm == 1 ? f0 : set.freqA + set.freqB * f0;
      taken |= freq.Take(fm <= 2, v >= set.fRange[0] && v <= set.fRange[1], v, &plantHz);
    }
    if (qm != 0) {
      float const v = qm == 1 ? q0 : set.qA + set.qB * q0;
      taken |= qual.Take(qm == 1 || qm == 3, v >= set.qRange[0] && v <= set.qRange[1], v, &plantQ);
    }
  } else {
    // Fitted values are the loop's own resonance and replace the one the
    // law would derive from the stage's.
    if (fm != 0) {
      bool const fit = fm == 2 && plausible;
      float v = fit ? f : Quadratic(set.freqC, f0);
      if (freq.Take(fm <= 2, inF, v, fit ? &fittedHz : &plantHz)) taken = true;
    }
    if (qm != 0) {
      bool const fit = qm == 2 && plausible;
      float v = fit ? q : Quadratic(set.qD, q0);
      if (qual.Take(qm <= 2, inQ, v, fit ? &fittedQ : &plantQ)) taken = true;
    }
  }
  if (taken) {
    computeControllerMatrices();
    nvmUpdated = 1;
  }
  reset();
  return 0;
}

// The plant (position, velocity) by zero-order hold, the LQI gains placed
// by Ackermann's formula on the plant with its error integral, and the
// observer gain placing its error's poles.
void COisControllerLoad::computeControllerMatrices() {
  memset(phi, 0, sizeof phi);
  memset(gam, 0, sizeof gam);
  memset(lObs, 0, sizeof lObs);
  ki = k[0] = k[1] = 0;
  obsHz = obsQ = 0;
  loopHz = plantHz, loopQ = plantQ;
  if (set.innerLoop && !InnerLoopPlant(set.innerLoopParams, plantHz, plantQ, &loopHz, &loopQ)) loopHz = loopQ = 0;
  if (set.innerLoop && fittedHz > 0) loopHz = fittedHz;
  if (set.innerLoop && fittedQ > 0) loopQ = fittedQ;
  if (set.bandCount == 0 || !(loopHz > 0) || !(loopQ > 0)) return;
  sOisControllerBand const& b = set.band[bandIndex < 5 ? bandIndex : 0];
  double const t = ts, w = 2 * kPi * loopHz;
  double zeta = 0.5 / loopQ;
  if (zeta > 5) zeta = 5;
  if (zeta < 0.02) zeta = 0.02;
  // The transition over one tick, exp(M t) with M = [0 1; -w^2 -2 zeta w],
  // by its series on t / 16 squared four times: one form for light and
  // heavy damping alike (an actuator's own loop can overdamp the stage).
  double const h = t / 16, m10 = -w * w * h, m11 = -2 * zeta * w * h;
  double e00 = 1, e01 = 0, e10 = 0, e11 = 1, t00 = 1, t01 = 0, t10 = 0, t11 = 1;
  for (int n = 1; n <= 12; ++n) {
    double const a00 = t01 * m10 / n, a01 = (t00 * h + t01 * m11) / n;
    double const a10 = t11 * m10 / n, a11 = (t10 * h + t11 * m11) / n;
    t00 = a00, t01 = a01, t10 = a10, t11 = a11;
    e00 += t00, e01 += t01, e10 += t10, e11 += t11;
  }
  for (int n = 0; n < 4; ++n) {
    double const a00 = e00 * e00 + e01 * e10, a01 = e00 * e01 + e01 * e11;
    double const a10 = e10 * e00 + e11 * e10, a11 = e10 * e01 + e11 * e11;
    e00 = a00, e01 = a01, e10 = a10, e11 = a11;
  }
  double const p11 = e00, p12 = e01, p21 = e10, p22 = e11;
  double const g1 = 1 - p11, g2 = -p21;
  phi[0][0] = (float)p11, phi[0][1] = (float)p12, phi[1][0] = (float)p21, phi[1][1] = (float)p22;
  gam[0] = (float)g1, gam[1] = (float)g2;
  // Augmented with the integral z of (target - position): state (z, p, v).
  double const A[3][3] = {{1, -t, 0}, {0, p11, p12}, {0, p21, p22}};
  double const B[3] = {0, g1, g2};
  double a1, a2;
  PolePair(b.closedHz, b.closedQ, t, &a1, &a2);
  double const ri = exp(-2 * kPi * b.integratorHz * t);
  double const c1 = a1 - ri, c2 = a2 - a1 * ri, c3 = -a2 * ri;
  double A2[3][3], A3[3][3], P[3][3];
  Mul3(A, A, A2);
  Mul3(A2, A, A3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) P[i][j] = A3[i][j] + c1 * A2[i][j] + c2 * A[i][j] + (i == j ? c3 : 0);
  // w' [B, AB, A^2 B] = (0, 0, 1), by Cramer on the transposed system.
  double AB[3], A2B[3];
  for (int i = 0; i < 3; ++i) {
    AB[i] = A[i][0] * B[0] + A[i][1] * B[1] + A[i][2] * B[2];
    A2B[i] = A2[i][0] * B[0] + A2[i][1] * B[1] + A2[i][2] * B[2];
  }
  double const M[3][3] = {{B[0], B[1], B[2]}, {AB[0], AB[1], AB[2]}, {A2B[0], A2B[1], A2B[2]}};
  double const det = Det3(M);
  if (!(fabs(det) > 1e-30)) return;  // not controllable: no gains
  double wv[3];
  for (int col = 0; col < 3; ++col) {
    double m[3][3];
    memcpy(m, M, sizeof m);
    for (int r = 0; r < 3; ++r) m[r][col] = r == 2 ? 1 : 0;
    wv[col] = Det3(m) / det;
  }
  double kf[3];
  for (int j = 0; j < 3; ++j) kf[j] = wv[0] * P[0][j] + wv[1] * P[1][j] + wv[2] * P[2][j];
  ki = (float)kf[0], k[0] = (float)kf[1], k[1] = (float)kf[2];
  // Observer of the position: the error decays with the estimator's poles.
  double b1, b2;
  PolePair(b.estimatorHz, b.estimatorQ, t, &b1, &b2);
  double const l1 = b1 + p11 + p22;
  double const l2 = (b2 - (p11 - l1) * p22 + p12 * p21) / p12;
  lObs[0] = (float)l1, lObs[1] = (float)l2;
  obsHz = b.estimatorHz, obsQ = b.estimatorQ;
  if (!(isfinite(ki) && isfinite(k[0]) && isfinite(k[1]) && isfinite(lObs[0]) && isfinite(lObs[1])))
    ki = k[0] = k[1] = lObs[0] = lObs[1] = 0;
}

void COisControllerLoad::reset() {
  if (state != kNever) state = kIdle;
  z = 0;
  xHat[0] = xHat[1] = 0;
  memset(shapeState, 0, sizeof shapeState);
  memset(shaped, 0, sizeof shaped);
  memset(delayLine, 0, sizeof delayLine);
  lastTarget = 0;
  ffwOverride = 1;
  ResetBiquadFilter(&invQuad);
  ResetBicubeFilter(&invCubic);
  ResetLeadFilter(&lead[0]);
  ResetLeadFilter(&lead[1]);
  for (sLeadFilter& f : ffwLead) ResetLeadFilter(&f);
  ResetDOBLPFFilter(&dobLpf);
  memset(cmdHistory, 0, sizeof cmdHistory);
  dHat = 0;
  ResetBiquadFilter(&notchFilter);
  lastDrive = 0;
}

float COisControllerLoad::runBlocksLQI(float target, float position) {
  float u = -ki * z - k[0] * xHat[0] - k[1] * xHat[1];
  if (notchEnable) u = CalculateBiquadFilter(u, &notchFilter);
  float const e = target - position;
  z += e * ts;
  float const meas = ffwEnable && ffwOverride ? -e : position;
  float const innov = meas - xHat[0];
  float const x0 = phi[0][0] * xHat[0] + phi[0][1] * xHat[1] + lObs[0] * innov + gam[0] * u;
  float const x1 = phi[1][0] * xHat[0] + phi[1][1] * xHat[1] + lObs[1] * innov + gam[1] * u;
  xHat[0] = x0, xHat[1] = x1;
  return u;
}

float COisControllerLoad::Shape(float target) {
  float const* c = shape[motionRate];
  float const y = c[0] * target + c[1] * shapeState[0] + c[2] * shapeState[1] + c[3] * shapeState[2] +
                  c[4] * shapeState[3];
  shapeState[1] = shapeState[0], shapeState[0] = target;
  shapeState[3] = shapeState[2], shapeState[2] = y;
  return y;
}

float COisControllerLoad::run(float target, float position) {
  if (state == kNever || state == kBlocks) {
    status |= state == kNever ? kStatusMatrixNotConfigured : kStatusWrongStep;
    return 0;
  }
  if (state == kIdle) state = kMatrix;
  if (state != kMatrix && state != kRecovery) return 0;  // the safe state is the model driver's
  target = RecoveryStep(target);
  lastDrive = runBlocksLQI(target, position);
  return lastDrive;
}

float COisControllerLoad::runBlocks(float target, float position) {
  if (state == kNever || state == kMatrix) {
    status |= state == kNever ? kStatusBlocksNotConfigured : kStatusWrongStep;
    return 0;
  }
  if (state == kIdle) state = kBlocks;
  if (state != kBlocks && state != kRecovery) return 0;  // the safe state is the model driver's
  if (!(isfinite(target) && isfinite(position))) return lastDrive;
  target = RecoveryStep(target);
  float lqiTarget = target, ff = 0;
  if (ffwEnable && ffwOverride) {
    float t = target;
    if (set.slewLimit > 0) {
      float const lim = set.slewLimit * 256.0f;
      if (t > lastTarget + lim) t = lastTarget + lim;
      if (t < lastTarget - lim) t = lastTarget - lim;
    }
    lastTarget = t;
    shaped[2] = shaped[1], shaped[1] = shaped[0], shaped[0] = Shape(t);
    float const r = shaped[1];
    float const vel = (shaped[0] - shaped[2]) * 0.5f * rate;
    float const acc = (shaped[0] - 2 * shaped[1] + shaped[2]) * rate * rate;
    for (int i = 3; i > 0; --i) delayLine[i] = delayLine[i - 1];
    delayLine[0] = shaped[0];
    lqiTarget = delayLine[set.targetDelay];
    float leads = 0;
    for (int i = 0; i < 3; ++i)
      if (ffwLeadOn[i]) leads += CalculateLeadFilter(r, &ffwLead[i]);
    ff = set.ffwGain * (k0 * r + k1 * vel + k2 * acc + leads);
  }
  float u = runBlocksLQI(lqiTarget, position);
  if (dobEnable) u = calculateDistObserver(u, lqiTarget - position, position);
  lastDrive = u + ff;
  return lastDrive;
}

// The measurement is the plant's response to the command it was given
// (plus the disturbance): against the feed-forward's target the tracking
// error, else the position. Returns the command less the estimate.
float COisControllerLoad::calculateDistObserver(float u, float e, float position) {
  float const v = ffwEnable && ffwOverride ? -e : position;
  float p = dobCubic ? CalculateBicubeFilter(v, &invCubic) : CalculateBiquadFilter(v, &invQuad);
  for (int i = 0; i < 2; ++i)
    if (leadOn[i]) p += CalculateLeadFilter(v, &lead[i]);
  float const est = CalculateLpf1Tustin(p - cmdHistory[set.dobDelay], &dobLpf);
  if (isfinite(est)) dHat = est;
  float const cmd = u - dHat;
  cmdHistory[2] = cmdHistory[1], cmdHistory[1] = cmdHistory[0], cmdHistory[0] = cmd;
  return cmd;
}
