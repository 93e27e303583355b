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
constexpr sInnerLoopParams kNoInnerLoop = {0, 0, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};

// A set of one band with feed-forward, for modules without a hardware inner
// loop; its calibration range reaches well past the band.
constexpr sOisControllerSet OneBand(char const* name, float lo, float hi) {
  return {name,
          {Band(lo, hi), kNoBand, kNoBand, kNoBand, kNoBand},
          1,
          {0.5f * lo, 2.0f * hi},
          {0.3f, 20.0f},
          0.5f * (lo + hi),
          1.5f,
          1,
          1,
          1,
          0,
          0,
          0,
          1.0f,
          {150.0f, 250.0f},
          1,
          0.0f,
          kNoInnerLoop};
}
// A set for a hardware inner loop: the actuator's position loop at gain 3
// (the stage twice as stiff) with the derivative time that damps it to
// 0.55 at the band's centre (quality 1.5), so that stiffer stages, which
// the derivative damps more, are not overdamped.
constexpr sOisControllerSet InnerLoop(char const* name, float lo, float hi, float derivative) {
  sOisControllerSet s = OneBand(name, lo, hi);
  s.innerLoop = 1;
  s.innerLoopParams = {1, 3.0f, derivative, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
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
constexpr sOisControllerSet kEmpty = {nullptr, {kNoBand, kNoBand, kNoBand, kNoBand, kNoBand},
                                      0, {0, 0}, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, 0, kNoInnerLoop};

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

COisControllerLoad::COisControllerLoad(char const* name, CObject* parent)
    : CObject(name, parent), state(kNever), status(0), events(0), setIndex(0), bandIndex(0), ts(0.001f),
      rate(999.9999f), plantHz(0), plantQ(0), obsHz(0), obsQ(0), loopHz(0), loopQ(0), useBlocks(0), nvmUpdated(0), motionRate(0),
      z(0), ki(0), ffwEnable(0), ffwOverride(1), lastTarget(0), k0(1.0f), k1(0), k2(0), lastDrive(0) {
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
  setIndex = index;
  set = kSetTable[index];
  bandIndex = BandFor(set, nvm);
  plantHz = set.fDefault, plantQ = set.qDefault;
  nvmUpdated = 0;
  useBlocks = 0;
  ffwEnable = 0;
  k0 = 1.0f, k1 = k2 = 0;
  computeControllerMatrices();
  state = kIdle;
  reset();
  return 0;
}

// The feed-forward path inverts the plant's resonance: the drive
// r + r'/(Q w) + r''/w^2 holds the stage on the shaped target r.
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
  ffwEnable = 1;
}

int COisControllerLoad::updateControlParamsWithNVM(sNVMUpdateParams const* nvm) {
  if (state != kIdle) {
    events |= kEventNotIdle;
    return 1;
  }
  if (nvm == nullptr || set.bandCount == 0) return 1;
  if (set.ffw) initializeFFW(nvm);
  useBlocks = set.ffw || set.dob ? 1 : 0;
  // The set's own plant against the module's.
  float const f = set.fDefault, q = set.qDefault;
  if (!(0.9f * nvm->f0 < f && f < 1.3f * nvm->f0 && 0.3f < q && q < nvm->q)) status |= kStatusImplausiblePlant;
  bool taken = false;
  switch (set.observerFreqMode) {
    case 0: break;
    case 1:
      if (nvm->f0 >= set.fRange[0] && nvm->f0 <= set.fRange[1]) {
        plantHz = nvm->f0;
        taken = true;
      } else {
        status |= kStatusObserverFreqRefused;
      }
      break;
    default: status |= kStatusUnknownMode; break;
  }
  switch (set.observerQMode) {
    case 0: break;
    case 1:
      if (nvm->q >= set.qRange[0] && nvm->q <= set.qRange[1]) {
        plantQ = nvm->q;
        taken = true;
      } else {
        status |= kStatusObserverQRefused;
      }
      break;
    default: status |= kStatusUnknownMode; break;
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
  lastDrive = 0;
}

float COisControllerLoad::runBlocksLQI(float target, float position) {
  float u = -ki * z - k[0] * xHat[0] - k[1] * xHat[1];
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
  if (state != kMatrix) return 0;  // safe state and recovery: not built yet
  lastDrive = runBlocksLQI(target, position);
  return lastDrive;
}

float COisControllerLoad::runBlocks(float target, float position) {
  if (state == kNever || state == kMatrix) {
    status |= state == kNever ? kStatusBlocksNotConfigured : kStatusWrongStep;
    return 0;
  }
  if (state == kIdle) state = kBlocks;
  if (state != kBlocks) return 0;  // safe state and recovery: not built yet
  if (!(isfinite(target) && isfinite(position))) return lastDrive;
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
    ff = set.ffwGain * (k0 * r + k1 * vel + k2 * acc);
  }
  lastDrive = runBlocksLQI(lqiTarget, position) + ff;
  return lastDrive;
}
