// Absolute position sensing of the AD5842: the focus lens's position along
// the optical axis from the West and East position sensors. The per-sensor
// estimator inverts each sensor's calibrated curve by table lookup and
// corrects for temperature, the stabilisation coils and the focus coil's own
// field; the delta estimator works on the sensors' difference with a
// polynomial model. Around them: the calibration set-up, the reference-focus
// offsets and focal conversions, field recalibration, the open-loop and
// closed-loop drive moves and the end-stop clamp.
#include <math.h>
#include <string.h>

#include "drivers/FOCUS/CAutoFocusAD5842.h"
#include "common/math/Trunc.h"
#include "lumo/CLogger.h"

namespace {

// The inverse of 8.9 codes per mA, the factor the drive moves use; the two must stay in step.
constexpr float kMaPerCode = 0.11235955f;

// The range is symmetric, so the result fits the 11-bit two's complement field of the focus
// register and -1024 is never produced.
i32 ClampDrive(i32 v) { return v < -1023 ? -1023 : (v > 1023 ? 1023 : v); }
float Abs(float v) { return v < 0 ? -v : v; }

}  // namespace

// Zeroing aps also zeroes vcmSensitivity, so until calibration is loaded the open-loop and effort
// moves return 1 without touching the lens.
void CAutoFocusAD5842::ApsDefaults() {
  memset(&aps, 0, sizeof aps);
  memset(&westMacro, 0, sizeof westMacro);
  memset(&eastMacro, 0, sizeof eastMacro);
  memset(westCurve, 0, sizeof westCurve);
  memset(eastCurve, 0, sizeof eastCurve);
  memset(westTemp, 0, sizeof westTemp);
  memset(eastTemp, 0, sizeof eastTemp);
  oisInterOn = 1, bzOn = 1, deltaCal = 0;
  lastZ = previousZ = 0;
  // Starting heights in 1/256 micron: neutral 85, sag 50, linear range 20 to 220 microns.
  // APSCalibrationDataSet replaces all four.
  neutralPos = 21760, gravitySag = 12800, linearTop = 56320, linearBottom = 5120;
  dualN = dualM = classicN = classicM = 0;
  zOffset = 0;
  apsOffsetW = apsOffsetE = 0;
  endstopOffset = 0;
  sysOffsetW = sysOffsetE = 0;
  sysTemperature = 0;
  pfl = pflDelta = 0;
  pflOffset = pflOffsetNVM = focusOffset = focusOffsetNVM = pflCorrection = 0;
  infinityFocus = bottomEndStop = 0;
  // Thousandths of a millimetre of focal length per degree, as ApsGetEFL applies it.
  eflTempCoe = 1.07f;
  useNewBeta = useNewOffset = useRawOffset = 0;
  velGain = velTerm = velLastZ = 0;
  lastApsDrive = 0;
  memset(internal, 0, sizeof internal);
  interpolation = 0;
  correctedW = correctedE = 0;
  tempCorrW = tempCorrE = 0;
  openLoopZ = 0;
  estimateDrive = 0;
  baseSensitivity = baseValueA = baseValueB = 0;
  basePeaks[0] = basePeaks[1] = 0;
  baseDacLimits[0] = 0, baseDacLimits[1] = kFullScale;
  clamp = ApsEndStopClampDefaults();
}

// ---- raw values and the focus drive ----

void CAutoFocusAD5842::SetAPSRaw(i16 w, i16 e, float temperature) {
  u32 a = u32(w) & 0xFFF, b = u32(e) & 0xFFF;
  sensorPacket[3] = u8(a >> 4);
  sensorPacket[4] = u8((a & 0x0F) << 4 | (b >> 8 & 0x0F));
  sensorPacket[5] = u8(b);
  LensTemperatureSet(temperature);
}

int CAutoFocusAD5842::ApsGetRawSensorMeasurement(i16* w, i16* e, i32* coil) {
  int rc = OisGetRawSensorMeasurement(nullptr, nullptr, false, w, e);
  if (coil != nullptr) *coil = coilResistance;
  return rc;
}

// out must have room for three values. The coil resistance goes straight into out[2], while W and
// E pass through 16-bit temporaries to be sign-extended.
void CAutoFocusAD5842::ApsGetRawSensorMeasurement(i32* out) {
  if (out == nullptr) return;
  i16 w = 0, e = 0;
  ApsGetRawSensorMeasurement(&w, &e, &out[2]);
  out[0] = w, out[1] = e;
}

void CAutoFocusAD5842::ApsGetCoilTemp(i32* res, i32* temp) const {
  if (res != nullptr) *res = coilResistance;
  if (temp != nullptr) *temp = coilTemperature;
}

void CAutoFocusAD5842::ApsGetCoilTemp(float* out) {
  if (out == nullptr) return;
  out[0] = float(coilResistance) / 65536.0f;
  out[1] = float(coilTemperature) / 65536.0f;
}

// Sets the sag to 43 microns (11008 / 256) as well as returning it, so a call with null still has
// an effect; APSCalibrationDataSet relies on that.
void CAutoFocusAD5842::ApsGetGravitySag(float* out) {
  gravitySag = 11008;
  if (out != nullptr) *out = float(gravitySag);
}

void CAutoFocusAD5842::APSGetRawActuatorValue(i32* out) {
  if (out != nullptr) *out = focusDrive;
}

void CAutoFocusAD5842::APSGetLastDriveValue(i32* out) {
  if (out != nullptr) *out = lastApsDrive;
}

// Writes a clamped code directly. The current position and lastApsDrive are not updated, unlike in
// DriveCode, and focusDrive takes the new code even if the flush fails.
int CAutoFocusAD5842::ApsSetRawActuatorValueResult(i32 v) {
  i32 code = ClampDrive(v);
  focusDrive = i16(code);
  // The code sits in bits 0 to 10 in two's complement and the drive mode in bits 11 and 12: code
  // -1 in mode 1 gives 0xFFF.
  Queue(kRegFocus, u16((code & 0x7FF) | (focusPwmMode & 3) << 11));
  return Flush();
}

// Records a drive without sending it. The estimators then correct a stored reading for the coil
// current that flowed when it was taken.
void CAutoFocusAD5842::ApsSetRawActuatorValueManual(i32 v) { focusDrive = i16(ClampDrive(v)); }

void CAutoFocusAD5842::LinearRangeGet(i32* bottom, i32* top) const {
  if (bottom != nullptr) *bottom = linearBottom;
  if (top != nullptr) *top = linearTop;
}

// ---- calibration ----

sApsSphereCalData CAutoFocusAD5842::NeutralSet(bool west) const {
  sApsSphereCalData s;
  if (west) {
    s = {aps.W_ois_inter_c0, aps.W_ois_inter_c1, aps.W_ois_inter_c2,  aps.W_ois_inter_c3,
         aps.W_ois_inter_c4, aps.W_ois_inter_c5, aps.W_B1_emCoupling, aps.W_B2_emCoupling};
  } else {
    s = {aps.E_ois_inter_c0, aps.E_ois_inter_c1, aps.E_ois_inter_c2,  aps.E_ois_inter_c3,
         aps.E_ois_inter_c4, aps.E_ois_inter_c5, aps.E_B1_emCoupling, aps.E_B2_emCoupling};
  }
  return s;
}

// Loads a record and derives everything that depends on it. The record must hold at least sizeof
// aps bytes in the same layout; null leaves the old calibration in force. The order matters: the
// tables come first because the focus offset is found by running the per-sensor estimator on them.
void CAutoFocusAD5842::APSCalibrationDataSet(void const* record) {
  if (record == nullptr) return;
  memcpy(&aps, record, sizeof aps);
  westMacro = aps.W_ois_inter_M;
  eastMacro = aps.E_ois_inter_M;
  // The sensor curves, lens position (microns) by raw value.
  i16 const* wc = &aps.APS_West_C0;
  i16 const* ec = &aps.APS_East_C0;
  // Fixed-point scales of the coefficients, constant term first. A constant of 6400 means 100
  // microns at raw value 0.
  double const cs[6] = {1.0 / 64, 1.0 / 16384, 1.0 / 16777216.0, 1.0 / 4294967296.0, 1.0, 1.0};
  auto curve = [&](i16 const* c, double x) {
    return double(c[5]) * cs[5] * x * x * x * x * x + double(c[4]) * cs[4] * x * x * x * x +
           double(c[3]) * cs[3] * x * x * x + double(c[2]) * cs[2] * x * x + double(c[1]) * cs[1] * x +
           double(c[0]) * cs[0];
  };
  // The points run from -2048 to 2052 in steps of 10, which covers the whole signed 12-bit raw
  // range.
  for (int k = 0; k < 411; ++k) {
    double x = -2048.0 + 10.0 * k;
    westCurve[k][0] = eastCurve[k][0] = float(x);
    westCurve[k][1] = float(curve(wc, x));
    eastCurve[k][1] = float(curve(ec, x));
  }
  i16 const* wa = &aps.APS_West_A1;
  i16 const* ea = &aps.APS_East_A1;
  // There is no constant term, so the sensitivity is 0 at height 0.
  auto sens = [](i16 const* a, double x) {
    return double(a[4]) * x * x * x * x * x + double(a[3]) * x * x * x * x + double(a[2]) / 1073741824.0 * x * x * x +
           double(a[1]) / 4194304.0 * x * x + double(a[0]) / 1024.0 * x;
  };
  // The points run from -100 to 440 microns in steps of 20.
  for (int k = 0; k < 28; ++k) {
    double x = -100.0 + 20.0 * k;
    westTemp[k][0] = eastTemp[k][0] = float(x);
    westTemp[k][1] = float(sens(wa, x));
    eastTemp[k][1] = float(sens(ea, x));
  }
  afeGainReg = aps.afeGainReg;
  apsCurrentBiasReg = aps.apsCurrentBiasReg;
  afeOffsetReg = aps.afeOffsetReg;
  oisBiasReg = aps.oisBiasReg;
  if ((aps.apsCalibrationOption & 0x40) != 0) deltaCal = 1;
  // Must follow the table set-up. It returns with both coil corrections on, which is why they are
  // cleared again below.
  APSGetFocusOffset();
  baseSensitivity = aps.vcmSensitivity;
  basePeaks[0] = aps.infdPeak, basePeaks[1] = aps.mcupPeak;
  baseDacLimits[0] = dacLimitInf, baseDacLimits[1] = dacLimitMac;
  // A zero field counts as not programmed and gets a default.
  baseValueA = aps.apsBaseValueA != 0.0f ? aps.apsBaseValueA : 3600.0f;
  baseValueB = aps.apsBaseValueB != 0.0f ? aps.apsBaseValueB : 100.0f;
  i32 z = 0;
  oisInterOn = bzOn = 0;
  // The stored value is already a half difference. The delta estimator halves W - E, so doubling W
  // and leaving E at 0 restores it: 300 goes in as 600 and comes out as 300.
  SetAPSRaw(i16(2 * aps.linearBottomRawDelta), 0, aps.linearBottomTempDelta);
  APSDeltaGetPosition(&linearBottom, 0, 0, 0.0f, false, true);
  SetAPSRaw(i16(2 * aps.linearTopRawDelta), 0, aps.linearTopTempDelta);
  APSDeltaGetPosition(&linearTop, 0, 0, 0.0f, false, true);
  oisInterOn = bzOn = 0;
  ApsGetNeutralPosition();
  SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
  // With bit 0x10 clear, the end-stop reading is corrected for the focus coil's field at the mean
  // of the two end-stop codes; with it set, no coil correction is applied.
  if ((aps.apsCalibrationOption & 0x10) == 0) {
    bzOn = 1;
    ApsSetRawActuatorValueManual((i32(aps.endstopDacA) + i32(aps.endstopDacB)) / 2);
  } else {
    bzOn = 0;
  }
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  bottomEndStop = z;
  oisInterOn = bzOn = 1;
  ApsGetGravitySag(nullptr);
  // The estimates above left their own heights here; live estimation starts interpolating from 0.
  lastZ = 0;
}

// Finds the neutral height and the two heights, dualN and dualM, between which the delta estimator
// interpolates its stabilisation coefficients. It does not touch the correction switches, so the
// caller clears them first.
void CAutoFocusAD5842::ApsGetNeutralPosition() {
  i32 z = 0;
  SetAPSRaw(i16(2 * aps.apsNeutralRawDelta), 0, aps.apsNeutralTempDelta);
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  neutralPos = z;
  SetAPSRaw(i16(Trunc(2.0f * aps.ois_inter_c0)), 0, aps.ApsInitialTemp_Delta);
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  dualN = z;
  SetAPSRaw(i16(Trunc(2.0f * aps.ois_inter_c0_M)), 0, aps.ApsInitialTemp_Delta);
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  dualM = z;
}

// Removes from the linear coefficients the part that the coil-drive terms of APSGetOisInterOffset
// add by themselves. p, r and q, u are the drives of the two coils per micron of x and y, and each
// coupling times its drive is subtracted from c1 or c3. The coefficients change in place, so run
// it once for each loaded calibration: a second run would subtract the same share again.
void CAutoFocusAD5842::APSInteractionEMCoefficientReconstruct() {
  float fudge = oisCal.calFudgeFactor;
  float k1 = 1.0f / (fudge * float(oisCal.micronsToB[0]) * (1.0f / 256.0f) * 1.22f);
  float k2 = 1.0f / (fudge * float(oisCal.micronsToB[1]) * (1.0f / 256.0f) * 1.22f);
  float th = oisCal.radiansFromXtoB[1] - 1.5707964f;
  float bx = oisCal.radiansFromXtoB[0];
  // The 1.22 in k1 and k2 cancels here, leaving the fudge factor times micronsToB / 256, turned by
  // the coil angle.
  float p = cosf(th) / 1.22f / k1, q = sinf(bx) / -1.22f / k2;
  float r = sinf(th) / 1.22f / k1, u = cosf(bx) / 1.22f / k2;
  auto fix = [&](i16& c1, i16& c3, i16 b1, i16 b2) {
    double s = 1.0 / 32768.0;
    c1 = i16(Trunc(256.0 * double(float(s * -b1 * p - s * b2 * q)) + c1));
    // The couplings are in 1/32768 and the linear coefficients in 1/256, hence the factor 256.
    c3 = i16(Trunc(256.0 * double(float(s * -b1 * r - s * b2 * u)) + c3));
  };
  fix(aps.W_ois_inter_c1, aps.W_ois_inter_c3, aps.W_B1_emCoupling, aps.W_B2_emCoupling);
  fix(aps.E_ois_inter_c1, aps.E_ois_inter_c3, aps.E_B1_emCoupling, aps.E_B2_emCoupling);
  fix(westMacro.c1, westMacro.c3, westMacro.B1, westMacro.B2);
  fix(eastMacro.c1, eastMacro.c3, eastMacro.B1, eastMacro.B2);
}

// ---- estimators ----

float CAutoFocusAD5842::CurveAt(float const* t, u32 n, float v) const {
  float x0 = t[0], xn = t[2 * (n - 1)];
  float f = ((v - x0) / (xn - x0)) * float(n - 1);
  // Outside the table the first or last segment extrapolates.
  i32 i;
  // Written as a negation so that a NaN also takes the first segment instead of reaching the
  // conversion to an integer.
  if (!(f > 0.0f))
    i = 0;
  else if (f >= float(n - 2))
    i = i32(n) - 2;
  else
    i = i32(floorf(f));
  float xa = t[2 * i], ya = t[2 * i + 1], xb = t[2 * i + 2], yb = t[2 * i + 3];
  return ya + (yb - ya) * (v - xa) / (xb - xa);
}

// Returns the raw counts that the stabilisation coils add to one sensor: a quadratic in their
// position in microns plus a term for their drive. The height used is lastZ, the previous
// estimate, since the present one is still being worked out. c0 takes no part.
float CAutoFocusAD5842::APSGetOisInterOffset(sApsSphereCalData const& n, sApsSphereCalData const& m, float x, float y) {
  float span = float(classicM - classicN) / 256.0f;
  float t = (float(lastZ) / 256.0f - float(classicN) / 256.0f) / span;
  interpolation = t;
  float c[6] = {0, float(n.c1), float(n.c2), float(n.c3), float(n.c4), float(n.c5)};
  // With bit 0x04 set the coefficients move linearly from the neutral to the macro set; t is not
  // limited, so heights outside the pair extrapolate.
  if ((aps.apsCalibrationOption & 0x04) != 0) {
    float mc[6] = {0, float(m.c1), float(m.c2), float(m.c3), float(m.c4), float(m.c5)};
    for (int i = 1; i < 6; ++i) c[i] = float(Trunc((mc[i] - c[i]) * t + c[i]));
  }
  // Linear terms are in 1/256 and the others in 1/32768: c1 = 128 at x = 10 microns adds 5 counts.
  double s15 = 1.0 / 32768.0, s8 = 1.0 / 256.0;
  double r = s15 * n.B1 * oisDriveX + s15 * n.B2 * oisDriveY + s8 * c[1] * x + s15 * c[2] * x * x + s8 * c[3] * y +
             s15 * c[4] * x * y + s15 * c[5] * y * y;
  return float(r);
}

// The same model for the half difference, with floating-point coefficients that need no scaling.
// The result also includes the drive term, which is recorded separately in internal slot 1.
float CAutoFocusAD5842::APSDeltaGetOisInterOffset(float x, float y) {
  float span = float(dualM) / 256.0f - float(dualN) / 256.0f;
  // Keeps the divisor positive when the two heights are equal or reversed.
  if (span < 1.1754944e-38f) span = 1.1754944e-38f;
  // With dualN at 85 microns, dualM at 185 and the last height at 135, t is 0.5.
  float t = (float(lastZ) / 256.0f - float(dualN) / 256.0f) / span;
  interpolation = t;
  float c[6] = {0, aps.ois_inter_c1, aps.ois_inter_c2, aps.ois_inter_c3, aps.ois_inter_c4, aps.ois_inter_c5};
  if ((aps.apsCalibrationOption & 0x04) != 0) {
    float const m[6] = {
        0, aps.ois_inter_c1_M, aps.ois_inter_c2_M, aps.ois_inter_c3_M, aps.ois_inter_c4_M, aps.ois_inter_c5_M};
    for (int i = 1; i < 6; ++i) c[i] = c[i] + t * (m[i] - c[i]);
  }
  float b = aps.ois_inter_b1 * float(oisDriveX) + aps.ois_inter_b2 * float(oisDriveY);
  internal[1] = Trunc(256.0f * b);
  return c[3] * y + c[1] * x + c[2] * x * x + c[4] * x * y + c[5] * y * y + b;
}

// Estimates the height from each sensor separately and averages the two. The correction for the
// coils uses lastZ, so after a large move the first result still carries the correction of the old
// height and a repeated call refines it.
void CAutoFocusAD5842::APSGetPosition(i32* z, i32 oisX, i32 oisY, float, bool read) {
  i16 hx = 0, hy = 0, W = 0, E = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, &W, &E);
  float oW = 0, oE = 0;
  if (oisInterOn != 0) {
    float x = float(oisX) / 256.0f, y = float(oisY) / 256.0f;
    oW = APSGetOisInterOffset(NeutralSet(true), westMacro, x, y);
    oE = APSGetOisInterOffset(NeutralSet(false), eastMacro, x, y);
  }
  float bW = 0, bE = 0;
  if (bzOn != 0) {
    float code = focusDrive, zl = float(lastZ) / 256.0f;
    // The drive, in codes, that the calibration expects at the last height. Dividing by kMaPerCode
    // turns milliamps into codes.
    float i = (aps.aps_vcm_c0_mAum + aps.aps_vcm_c1_mAum * zl + aps.aps_vcm_c2_mAum * zl * zl +
               aps.aps_vcm_c3_mAum * zl * zl * zl) /
              kMaPerCode;
    // Weight between the two coupling coefficients: 0 at code -680, 1 at code 1023.
    float r = (code + 680.0f) / 1703.0f, ri = (i + 680.0f) / 1703.0f;
    // Subtracting the same product for the expected drive leaves only the excess current's effect,
    // so a lens held at exactly the expected drive gets no correction.
    bW = (aps.w_Bz_emCoupling_p * r + aps.w_Bz_emCoupling_n * (1 - r)) * code -
         i * (aps.w_Bz_emCoupling_p * ri + aps.w_Bz_emCoupling_n * (1 - ri));
    bE = (aps.e_Bz_emCoupling_p * r + aps.e_Bz_emCoupling_n * (1 - r)) * code -
         i * (aps.e_Bz_emCoupling_p * ri + aps.e_Bz_emCoupling_n * (1 - ri));
  }
  // Temperature in 1/256 degree, the unit of the stored reference temperatures.
  i32 T = Trunc(lensTemperature * 256.0f);
  internal[0] = Trunc(256.0f * oW), internal[1] = Trunc(256.0f * oE);
  internal[12] = Trunc(256.0f * bW), internal[13] = Trunc(256.0f * bE);
  // Collects what differs between the sensors so that one loop serves both with the same
  // arithmetic.
  struct Side {
    i16 raw, offset, chi, chiRef, beta, d2, lambda, rho, t0;
    float o, b;
    float const* curve;
    float const* temp;
  };
  Side const sides[2] = {
      {W, apsOffsetW, aps.chi_W, aps.chiRef_W, aps.beta_W, aps.d2_W, aps.lambda_W, aps.rho_W, aps.ApsInitialTemp_W, oW,
       bW, &westCurve[0][0], &westTemp[0][0]},
      {E, apsOffsetE, aps.chi_E, aps.chiRef_E, aps.beta_E, aps.d2_E, aps.lambda_E, aps.rho_E, aps.ApsInitialTemp_E, oE,
       bE, &eastCurve[0][0], &eastTemp[0][0]},
  };
  float zs[2], v1[2], v2[2];
  for (int k = 0; k < 2; ++k) {
    Side const& s = sides[k];
    float kk = -float(s.chiRef) / 256.0f;
    float dT = float(T - s.t0) / 256.0f;
    // First pass: removes the offset, the coil effects and the temperature drift that does not
    // depend on height. With beta 512 and a rise of 10 degrees, 20 counts go.
    float v = (float(s.raw - s.offset) - (s.o + s.b)) - float(s.chi) * kk - float(double(s.beta) / 256.0 * dT) -
              float(double(dT) * dT * s.d2 * (1.0 / 4096.0));
    // The temperature sensitivity depends on the height, which is what is being sought. So a first
    // height picks the sensitivity, the raw value is corrected with it, and the curve is looked up
    // again.
    float z1 = CurveAt(s.curve, 411, v);
    float g = CurveAt(s.temp, 28, z1);
    float vb = v - g * kk * float(s.lambda) - g * dT * float(s.rho) * (1.0f / 1048576.0f);
    zs[k] = CurveAt(s.curve, 411, vb);
    v1[k] = v, v2[k] = vb;
  }
  i32 Z = Trunc((256.0f * zs[0] + 256.0f * zs[1]) * 0.5f + float(zOffset));
  // lastZ serves the next interpolation, previousZ the velocity term of the open-loop move.
  lastZ = previousZ = Z;
  if (z != nullptr) *z = Z;
  internal[4] = Trunc(256.0f * zs[0]), internal[5] = Trunc(256.0f * zs[1]);
  internal[8] = Trunc(256.0f * v1[0]), internal[10] = Trunc(256.0f * v1[1]);
  internal[9] = internal[11] = 0;
  // SetRecalibratedApsRawOffsetValue picks these up after the call; the next estimate overwrites
  // them.
  correctedW = v2[0], correctedE = v2[1];
}

// Estimates the height from half the West and East difference, in which a shift common to both
// sensors cancels. It also works out the height that the drive alone would give, for comparison,
// without mixing it into the result.
void CAutoFocusAD5842::APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float, bool read, bool) {
  i16 hx = 0, hy = 0, W = 0, E = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, &W, &E);
  float s = aps.vcmSensitivity;
  float code = focusDrive;
  // Height expected from the drive: code / 8.9 is the current, times the sensitivity in microns
  // per mA, plus the rest height. Code 89 at sensitivity 1 adds 2560, or 10 microns. With a
  // sensitivity of 0 the divisor is infinite and the first term becomes 0.
  i32 zOL = Trunc(256.0 * (double(code) / (8.9 / double(s)))) +
            Trunc((1.0f - GravityZ) * float(gravitySag) + float(neutralPos));
  float o = 0;
  if (oisInterOn != 0) o = APSDeltaGetOisInterOffset(float(oisX) / 256.0f, float(oisY) / 256.0f);
  float b = 0;
  if (bzOn != 0) {
    float r = (code + 680.0f) / 1703.0f;
    b = (aps.Bz_emCoupling_p_Delta * r + aps.Bz_emCoupling_n_Delta * (1 - r)) * code;
  }
  float dT = lensTemperature - aps.ApsInitialTemp_Delta;
  // All corrections are in counts of the half difference, so W - E is halved before they are
  // subtracted.
  float v = float(W - E) * 0.5f - o - b - endstopOffset - dT * aps.beta_Delta - float(double(dT) * dT * aps.d2_Delta);
  float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2, C3 = aps.APS_Delta_C3;
  float p = C0 + C1 * v + C2 * v * v + C3 * v * v * v;
  // Sensitivity to temperature at the first height p. It corrects v once more before the cubic is
  // evaluated a second time.
  float q = aps.APS_Delta_A1 * p + aps.APS_Delta_A2 * p * p + aps.APS_Delta_A3 * p * p * p +
            aps.APS_Delta_A4 * p * p * p * p + aps.APS_Delta_A5 * p * p * p * p * p;
  float vb = v - dT * aps.rho_Delta * q;
  float zf = C0 + C1 * vb + C2 * vb * vb + C3 * vb * vb * vb;
  i32 Z = Trunc(256.0f * zf);
  lastZ = previousZ = Z;
  if (z != nullptr) *z = Z;
  internal[0] = Trunc(256.0f * o);
  internal[12] = Trunc(256.0f * b);
  internal[4] = Z;
  internal[8] = Trunc(256.0f * v);
  // This slot carries the open-loop height here, not a second sensor's result.
  internal[5] = zOL;
  internal[10] = 0;
  openLoopZ = zOL;
  correctedW = vb, correctedE = 0;
  estimateDrive = focusDrive;
}

// Copies the last results word by word. Words 6 and 7 are left as the caller had them, and words 9
// and 11 are set to 0.
void CAutoFocusAD5842::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) {
  if (sample == nullptr) return;
  i32* w = sample->w;
  w[0] = internal[0], w[1] = internal[1], w[2] = internal[2], w[3] = internal[3];
  w[4] = internal[4], w[5] = internal[5];
  w[8] = internal[8], w[9] = 0, w[10] = internal[10], w[11] = 0;
  w[12] = internal[12], w[13] = internal[13];
}

// ---- reference focus and focal conversions ----

float CAutoFocusAD5842::APSGetFocusOffset() {
  oisInterOn = bzOn = 0;
  u8 version = aps.cameraVer, build = aps.cameraBuild;
  i32 z1 = 0, z2 = 0;
  if (version == 10 || version == 12 || version == 22) {
    SetAPSRaw(aps.aps_W_ADC_PFL, aps.aps_E_ADC_PFL, aps.aps_PFL_T);
    APSGetPosition(&z1, 0, 0, 0.0f, false);
    bzOn = 1;
    // Thin-lens equation: the focal length follows from the image and chart distances in
    // millimetres and is stored as 16.16. The next line inverts it, so pfl is the image distance
    // again after that rounding.
    aps.aps_EFL = Trunc(65536.0f / (1.0f / aps.aps_PFL_imageDistance + 1.0f / aps.aps_PFL_chartDistance));
    pfl = float(1.0 / (1.0 / (double(aps.aps_EFL) / 65536.0) - 1.0 / double(aps.aps_PFL_chartDistance)));
    pflOffset = Trunc(pfl * 1000.0f * 256.0f - float(z1));
    // The coil correction is on for the delta reading, so the drive that belongs to it has to be
    // recorded first.
    ApsSetRawActuatorValueManual(focusLow);
    SetAPSRaw(i16(2 * aps.pflRawDelta), 0, aps.PFL_Temp_Delta);
    APSDeltaGetPosition(&z2, 0, 0, 0.0f, false, true);
    infinityFocus = z2;
    bzOn = 0;
    // A non-zero result here is also what GetNominalEFL returns from now on.
    aps.EFL = Trunc(65536.0f / (1.0f / aps.pflImageDistanceDelta + 1.0f / aps.pflChartDistance));
    pflDelta = float(1.0 / (1.0 / (double(aps.EFL) / 65536.0) - 1.0 / double(aps.pflChartDistance)));
    focusOffset = focusOffsetNVM = Trunc(pflDelta * 1000.0f * 256.0f - float(z2));
  } else if (build < 0x40) {
    if (build == 0x30) {
      // Both terms are brought to 1/256 micron: the stored distance is 16.16 millimetres, the
      // stored height is in microns.
      i32 v = Trunc(double(float(double(aps.aps_PFL_value) / 256.0 * 1000.0)) - 256.0 * aps.aps_PFL_zEstimate);
      pflOffset = focusOffset = v;
      pfl = pflDelta = aps.aps_PFL_value / 65536.0f;
    } else {
      pflDelta = 0;
      double e = 1.0 / (double(aps.aps_EFL) / 65536.0);
      double sum = 0;
      // Averages image distance minus measured height, in microns, over five chart distances,
      // which evens out the error of a single measurement.
      for (int k = 0; k < 5; ++k)
        sum += 1000.0 * double(float(1.0 / (e - 1.0 / double(aps.pflFitDistance[k])))) - aps.pflFitZ[k];
      i32 v = Trunc(256.0 * sum / 5.0);
      pflOffset = focusOffset = v;
    }
    focusOffsetNVM = 0;
  } else {
    // This branch sets pflOffset and leaves focusOffset as it was.
    SetAPSRaw(aps.aps_W_ADC_PFL, aps.aps_E_ADC_PFL, aps.aps_PFL_temp);
    APSGetPosition(&z1, 0, 0, 0.0f, false);
    pfl = aps.aps_PFL_value / 65536.0f;
    pflOffset = Trunc(pfl * 1000.0f * 256.0f - float(z1));
    focusOffsetNVM = 0;
  }
  pflOffsetNVM = pflOffset;
  oisInterOn = bzOn = 1;
  return float(focusOffset);
}

// Focal length in 16.16 millimetres at the present temperature. At 10 degrees above the reference
// and a coefficient of 1.07, about 701 is added, so 262144 becomes 262845.
u32 CAutoFocusAD5842::ApsGetEFL() {
  float t0 = deltaCal != 0 ? aps.EFL_Temp_Delta : aps.aps_EFL_Model_T;
  float e0 = float(deltaCal != 0 ? aps.EFL : aps.aps_EFL);
  return u32(Trunc((lensTemperature - t0) * eflTempCoe * 65536.0f / 1000.0f + e0));
}

// Prefers the focal length from calibration and falls back by module to 6.6, 6.0 or 4.0 mm in
// 16.16.
u32 CAutoFocusAD5842::GetNominalEFL() {
  if (aps.EFL != 0) return u32(aps.EFL);
  if (aps.cameraModule == 26) return u32(Trunc(432537.6));
  if (aps.cameraModule == 24) return 393216;
  return 262144;
}

// Computes f + f * f / n in millimetres and returns whole centimetres with 8 fraction bits. For
// efl 262144 and the default n, that is 364 cm, returned as 93184. Either output may be null.
void CAutoFocusAD5842::GetHyperFocalObjectDistance(i32 efl, float* nc, i32* distance) const {
  float n = aps.cameraModule == 24 ? 0.002f * 2.4f : (aps.cameraModule == 26 ? 0.002f * 2.8f : 0.00244f * 1.8f);
  if (nc != nullptr) *nc = n;
  if (distance == nullptr) return;
  float f = float(efl) / 65536.0f;
  *distance = i32(u32(Trunc(double(f + f * f / n) * 0.1)) << 8);
}

// Older builds other than 0x30 use a linear model of the last height. The others convert the
// result of the last APSGetOpticalFocusPosition, so that has to be called first.
u32 CAutoFocusAD5842::ApsGetDDF() {
  u8 build = aps.cameraBuild;
  if (build < 0x40 && build != 0x30)
    return u32(Trunc(aps.aps_DDF_c1 * float(lastZ) * 1000.0f + aps.aps_DDF_c0 * 1000.0f * 256.0f));
  return u32(i32((i64(internal[3]) * 1000) / 256));
}

// Lens height to image distance in 16.16 millimetres: offset 993280 plus height 30720 gives
// 262144, or 4.0 mm. The result stays in internal slot 3 for ApsGetDDF.
i32 CAutoFocusAD5842::APSGetOpticalFocusPosition(i32 z) {
  i32 offset = deltaCal != 0 ? focusOffset : pflOffset;
  internal[3] = Trunc(double(i64(offset) + z) * 256.0 * 0.001);
  return internal[3];
}

// The inverse of APSGetOpticalFocusPosition with the same choice of offset: 262144 with offset
// 993280 leads back to 30720.
u32 CAutoFocusAD5842::APSGetZEstimateFromDi(u32 d) {
  i32 offset = deltaCal != 0 ? focusOffset : pflOffset;
  return u32(Trunc(float(Trunc((double(i32(d)) / 256.0) / 0.001 - offset)) + 0.5f));
}

// Solves the thin-lens equation for the object distance, in centimetres with 8 fraction bits. d is
// a 16.16 image distance; one shorter than the focal length gives a negative result.
i32 CAutoFocusAD5842::APSGetObjectDistance(i32 d) {
  i32 e = i32(ApsGetEFL());
  float x = float(1.0 / (double(e) / 256.0)) - float(1.0 / (double(d) / 256.0));
  // Near infinity focus the difference of the reciprocals is tiny. Holding a non-zero one at 1e-8
  // limits the distance to 10000000, about 390 m, which still fits the integer.
  if (x > 0.0f && x < 1e-8f) x = 1e-8f;
  if (x < 0.0f && x > -1e-8f) x = -1e-8f;
  internal[2] = Trunc((1.0f / x) * 0.1f);
  return internal[2];
}

// o enters as a reciprocal distance, so 0 stands for infinity and larger values are nearer. With a
// focal length of 4.0 mm and o = 0, den is 64, the image distance 1024000, and pflOffset 993280
// leaves a height of 30720.
u32 CAutoFocusAD5842::APSGetPositionFromObjectDistance(u32 o) {
  i32 e = i32(ApsGetEFL());
  float den = float(256.0 / (double(e) / 65536.0)) + float(double(i32(o)) / 65536.0 / -10.0);
  return u32(Trunc(6.5536e7f / den) - pflOffset);
}

// ---- recalibration ----

void CAutoFocusAD5842::SetRecalibratedBetaValues(i16 w, i16 e) {
  aps.beta_W = w, aps.beta_E = e;
  useNewBeta = 1;
}

// Has three meanings. A relative value becomes an additive height correction. Otherwise a value
// within 256000 (1 mm) is a change added to pflOffset, and a larger one replaces it: 2560 shifts
// the offset by 10 microns, 993280 becomes the offset. Small changes add up over repeated calls.
void CAutoFocusAD5842::SetRecalibratedOffsetValue(i32 v, bool relative) {
  useNewOffset = 1;
  if (relative) {
    zOffset = v - pflOffset;
  } else if (v <= 256000 && v >= -256000) {
    pflOffset += v, pflCorrection = v, zOffset = 0;
  } else {
    pflOffset = v, zOffset = 0;
  }
}

// Sets 4.0 mm and recomputes the offsets. For camera versions 10, 12 and 22 that recomputation
// derives aps_EFL anew from the stored distances.
void CAutoFocusAD5842::UseNominalEFL(bool) {
  aps.aps_EFL = 262144;
  APSGetFocusOffset();
}

// Learns how far the sensors have drifted by comparing a reading taken now at the end stop with
// the one stored at calibration. Both go through the same corrections, first per sensor and then
// as half difference, and the remaining gaps become the new offsets. The live reading is put in
// last, so the held raw values, temperature and drive end up as the caller gave them.
void CAutoFocusAD5842::SetRecalibratedApsRawOffsetValue(i16 w, i16 e, float temperature, i16 drive, i32 oisX,
                                                        i32 oisY) {
  sysOffsetW = w, sysOffsetE = e, sysTemperature = temperature;
  // The neutral stabilisation position is zeroed while the readings are compared and put back at
  // the end.
  float keptX = neutralOisX, keptY = neutralOisY;
  neutralOisX = neutralOisY = 0;
  oisInterOn = (oisX != 0 || oisY != 0) ? 1 : 0;
  bzOn = 0;
  bool endStopDrive = (aps.apsCalibrationOption & 0x02) != 0;
  i32 z = 0;
  if (!endStopDrive) lastZ = 0;
  SetAPSRaw(aps.endstop_offset_W, aps.endstop_offset_E, float(aps.endstop_sensor_temp) / 256.0f);
  if (!endStopDrive) ApsSetRawActuatorValueManual((i32(aps.endstopDacA) + i32(aps.endstopDacB)) / 2);
  APSGetPosition(&z, 0, 0, 0.0f, false);
  // Copied at once because the next estimate overwrites both fields.
  float fW = correctedW, fE = correctedE;
  // The live reading starts from height 0, since the height left by the stored one would feed into
  // its corrections.
  lastZ = 0, bzOn = 0;
  SetAPSRaw(w, e, temperature);
  ApsSetRawActuatorValueManual(drive);
  APSGetPosition(&z, oisX, oisY, 0.0f, false);
  float gW = correctedW, gE = correctedE;
  if ((aps.apsCalibrationOption & 0x10) == 0) {
    ApsSetRawActuatorValueManual(drive);
    bzOn = 1;
    SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
    ApsSetRawActuatorValueManual((i32(aps.endstopDacA) + i32(aps.endstopDacB)) / 2);
  } else {
    bzOn = 0;
    SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
  }
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  float fD = correctedW;
  lastZ = 0, bzOn = 1;
  SetAPSRaw(w, e, temperature);
  ApsSetRawActuatorValueManual(drive);
  APSDeltaGetPosition(&z, oisX, oisY, 0.0f, false, true);
  oisInterOn = bzOn = 1;
  useRawOffset = 1;
  tempCorrW = gW, tempCorrE = gE;
  neutralOisX = keptX, neutralOisY = keptY;
  // Gap in counts of the half difference; the delta estimator subtracts it from later readings.
  endstopOffset = correctedW - fD;
  // The per-sensor offsets are kept as whole counts, so the fraction is dropped.
  apsOffsetW = i16(Trunc(gW - fW));
  apsOffsetE = i16(Trunc(gE - fE));
}

// ---- drive moves ----

int CAutoFocusAD5842::DriveCode(i32 code, bool always) {
  code = ClampDrive(code);
  // Maps the signed code to 0..1023: -1023 gives 0, 0 gives 512 and 1023 gives 1023.
  currentDac = u16((code + 1024) >> 1);
  float ek = aps.vcmSensitivity / 8.9f;
  // Displacement from rest that this code should produce, in 1/256 micron. The moves return it as
  // expected, so a caller can see when clamping cut its request.
  lastApsDrive = Trunc(double(code) * 256.0 * double(ek));
  int rc = 0;
  if (always || code != focusDrive) {
    Queue(kRegFocus, u16((code & 0x7FF) | (focusPwmMode & 3) << 11));
    rc = Flush();
  }
  i32 span = i32(focusHigh) - i32(focusLow) + 1;
  // Guards the division against an empty range and reports 0 at or below the lower limit.
  if (currentDac <= focusLow || span <= 0) {
    currentPosition = 0;
  } else {
    // Scales the position between the focus limits to 0..255. With limits 100 and 899, position
    // 500 gives 400 * 256 / 800 = 128.
    i32 l = (i32(currentDac) - i32(focusLow)) * 256 / span;
    currentPosition = u16(l < 255 ? l : 255);
  }
  // Stored after the comparison above, which needs the previous code.
  focusDrive = i16(code);
  return rc;
}

// Drives to an absolute height without feedback: the distance from the rest height is divided by
// the sensitivity and turned into a code. With sensitivity 1, a target 2560 (10 microns) above
// rest gives code 89. An unchanged code is not written again.
int CAutoFocusAD5842::APSMoveToPositionOL(i32 z, i32* expected) {
  // Without a sensitivity no drive holds a position: the lens is left where it is.
  if (!(aps.vcmSensitivity > 0.0f)) {
    if (expected != nullptr) *expected = lastApsDrive;
    return 1;
  }
  // Rest height for the present orientation: neutralPos when GravityZ is 1, and the full sag
  // higher when it is 0.
  i32 zRest = Trunc((1.0f - GravityZ) * float(gravitySag) + float(neutralPos));
  double gain = 8.9 / double(aps.vcmSensitivity);
  i32 code = Trunc(float(gain * (double(z) - double(zRest))) / 256.0f);
  int rc = DriveCode(code, false);
  if (expected != nullptr) *expected = lastApsDrive;
  return rc;
}

// Shifts the target by a term that follows the lens's measured speed. The height comes from the
// last estimate, so an estimate is needed between moves for the term to see any motion.
int CAutoFocusAD5842::APSMoveToPositionVelOL(i32 z, i32* expected) {
  if (Abs(velGain) > 0.0f) {
    float zm = float(previousZ);
    // The old term fades to about 4 percent per call. With gain 2, a movement of 100 and an old
    // term of 1000, the new term is about 243.
    velTerm = velGain * (zm - velLastZ) + velTerm * 0.04321f;
    velLastZ = zm;
    z = Trunc(velTerm + float(z));
  }
  return APSMoveToPositionOL(z, expected);
}

// Turns a controller's effort into a code without adding the rest height, so an effort of 0 gives
// code 0. The code is written even when unchanged.
int CAutoFocusAD5842::APSMoveToPositionResult(i32 effort, i32* expected) {
  // Written as a negation so that a NaN sensitivity is refused like zero or a negative one.
  if (!(aps.vcmSensitivity > 0.0f)) {
    if (expected != nullptr) *expected = lastApsDrive;
    return 1;
  }
  double gain = 8.9 / double(aps.vcmSensitivity);
  i32 code = Trunc(float(gain * double(effort)) / 256.0f);
  int rc = DriveCode(code, true);
  if (expected != nullptr) *expected = lastApsDrive;
  return rc;
}

// ---- end-stop clamp ----

void CAutoFocusAD5842::setEndStopClampFlag(i32 mode) {
  clampingMode = u32(mode);
  CLogger::Print("the new clamping mode is %d \n", int(mode));
  ApsEndStopClampModeSet(clamp, kApsEndStopClampAD5842, mode);
}

// The clamp logic is shared code; what belongs to this device is the parameter set and the state
// in clamp, which carries over from call to call.
void CAutoFocusAD5842::APSEndStopClampCompute(i32 target, i32 drive, i32* out) {
  ApsEndStopClampCompute(clamp, kApsEndStopClampAD5842, target, drive, out);
}
