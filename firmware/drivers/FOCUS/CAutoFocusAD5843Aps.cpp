// Absolute position sensing of the AD5843: the focus position from the two
// position sensors that see the focus magnet, corrected for temperature, the
// stabilisation coils' fields and the focus coil's own field; the calibrated
// voice-coil model between positions and drive codes; the open-loop,
// velocity-filtered open-loop and closed-loop moves; the end-stop clamp.
#include <math.h>
#include <string.h>

#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "common/math/Trunc.h"
#include "lumo/CLogger.h"

namespace {

// Scales the coil current in mA of the voice-coil model to signed drive codes. The full drive of
// 1023 codes is about 149.9 mA.
constexpr float kCodesPerMa = 6.8233333f;

// The bounds must be ordered, so callers whose two limits may come either way round sort them
// first. A NaN fails both comparisons and is returned as it is.
float Clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

i32 ClampDrive(i32 v) { return v < -1023 ? -1023 : (v > 1023 ? 1023 : v); }

}  // namespace

// The cleared record matters to the other methods: a zero aps_topEndStop_zPos makes the moves and
// estimates skip their end-stop limits, and a zero APS_Lin_C1 makes the offset setters do without
// a linear gain.
void CAutoFocusAD5843::ApsDefaults() {
  memset(&aps, 0, sizeof aps);
  apsPolarity = 0, oisInterOn = 1, bzCouplingOn = 1, zOffsetEstEnable = 0, dacLimitingForAps = 0;
  neutralPos = 0, gravitySag = 12800, dualHeightN = 0, dualHeightM = 0;
  sagCodes = 0, lensTemperature = 0;
  vcmD[0] = vcmD[1] = vcmD[2] = vcmD[3] = 0;
  lastEstimate = zLin = zOL = posWoOffset = apsLastDrive = estimateDrive = 0;
  tempCorrSignal = oeEstimate = endstopOffset = bescEstimate = secondZOffset = interFactor = 0;
  // Positions are held in 1/256 micron, so this default range runs from 20 to 220 microns.
  linearBottom = 5120, linearTop = 56320;
  bottomEndstop = 0;
  zLinBottomLin = zLinTopLin = zApsBottomLin = zApsTopLin = bottomEndStopZeLin = topEndStopZ = 0;
  linSignal[0] = linSignal[1] = linSignal[2] = linSignal[3] = 0;
  linSlope[0] = linSlope[1] = 1.0f;
  linearGCOLBottom = zInfDown = 5120, linearGCOLTop = zMacroUp = 56320;
  bottomZLinFaceUp = bottomZLinFaceDown = 0;
  bescValid = 0;
  linLowCode = -1023, linHighCode = 1023;
  zAtLowCode = zAtHighCode = 0;
  bzWindow[0] = bzWindow[2] = -448, bzWindow[1] = bzWindow[3] = 896;
  gainScale = 1.0f, dampingGain = -1.5f, minGainScale = 0.8f, maxGainScale = 1.2f;
  velCount = 0, velPrevIn = velFiltered = velPrevZLin = velDamping = 0;
  endStopState = 0;
  eflTempCoe = 1.07f;
  focusOffset = zOffset = pflCorrection = 0, newFocusOffset = 0;
  infinityFocusPosition = pflOffsetNVM = 0;
  sysCfgW = sysCfgE = 0, sysCfgTemperature = sysCfgOffset = 0, usingApsRawOffset = 0;
  diag = ApsDiagnostics{0, 0, 0, 0, 0, 0};
  diagObjectDistance = diagOpticalFocus = 0;
  clamp = ApsEndStopClampDefaults();
}

// Inverse voice-coil model: a cubic from position in microns to coil current in mA. The ummA
// coefficients used in GetOLTargetPosition go the other way, from mA to microns.
float CAutoFocusAD5843::MaFromUm(float z) const {
  return aps.aps_vcm_c0_mAum + aps.aps_vcm_c1_mAum * z + aps.aps_vcm_c2_mAum * z * z + aps.aps_vcm_c3_mAum * z * z * z;
}

// Packs two 12-bit readings into three measurement bytes, so that a following APSDeltaGetPosition
// with read false works from a stored reading. For example 0x123 and 0x456 become 0x12, 0x34,
// 0x56. Negative inputs keep their low 12 bits.
void CAutoFocusAD5843::SetAPSRaw(i16 a1, i16 a2, float temperature) {
  u32 v1 = u32(a1) & 0xFFF, v2 = u32(a2) & 0xFFF;
  measurement[3] = u8(v1 >> 4);
  measurement[4] = u8((v1 & 0x0F) << 4 | (v2 >> 8 & 0x0F));
  measurement[5] = u8(v2 & 0xFF);
  lensTemperature = temperature;
}

// The coupling gain is n below -448, p above the upper bound and a linear blend between. On a wide
// module a value of 224 lies halfway, (224 + 448) / 1344 = 0.5, and so gets the mean of both
// gains.
float CAutoFocusAD5843::ApsBzCorrection(float bz) {
  float high = WideModule() ? 896.0f : 960.0f;
  float n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta;
  if (bz < -448.0f) return n * bz;
  if (bz > high) return p * bz;
  float t = (bz + 448.0f) / (high + 448.0f);
  float k = p * t + (1.0f - t) * n;
  // The record may give either gain as the larger one, so the two are sorted before they serve as
  // clamp bounds.
  float lo = n < p ? n : p, hi = n < p ? p : n;
  return Clampf(k, lo, hi) * bz;
}

// Crosstalk of the stabilisation position and drive into the focus signal, to be subtracted by
// APSDeltaGetPosition. The coefficients depend on focus height, which is taken from lastEstimate,
// so the result follows the previous estimate and the order of calls matters.
float CAutoFocusAD5843::APSDeltaGetOisInterOffset(float x, float y) {
  float span = float(dualHeightM - dualHeightN) / 256.0f;
  // Keeps the division below defined when the two calibration heights are equal, as they are
  // before a record is loaded.
  if (span < 1e-8f) span = 1e-8f;
  interFactor = (float(lastEstimate - dualHeightN) / 256.0f) / span;
  float sumM = aps.ois_inter_c1_M + aps.ois_inter_c2_M + aps.ois_inter_c3_M + aps.ois_inter_c4_M + aps.ois_inter_c5_M +
               aps.tele_ois_inter_c1_M + aps.tele_ois_inter_c2_M + aps.tele_ois_inter_c3_M + aps.tele_ois_inter_c4_M +
               aps.tele_ois_inter_c5_M;
  // Without coefficients for the second height there is nothing to interpolate to. The drive term
  // is dropped as well, and diag.driveInter keeps its previous value.
  if (sumM == 0.0f) return 0.0f;
  float c[5] = {0, 0, 0, 0, 0}, m[5] = {0, 0, 0, 0, 0};
  if (WideModule()) {
    float const cw[5] = {aps.ois_inter_c1, aps.ois_inter_c2, aps.ois_inter_c3, aps.ois_inter_c4, aps.ois_inter_c5};
    float const mw[5] = {aps.ois_inter_c1_M, aps.ois_inter_c2_M, aps.ois_inter_c3_M, aps.ois_inter_c4_M,
                         aps.ois_inter_c5_M};
    memcpy(c, cw, sizeof c), memcpy(m, mw, sizeof m);
  } else if (TeleModule()) {
    float const ct[5] = {aps.tele_ois_inter_c1, aps.tele_ois_inter_c2, aps.tele_ois_inter_c3, aps.tele_ois_inter_c4,
                         aps.tele_ois_inter_c5};
    float const mt[5] = {aps.tele_ois_inter_c1_M, aps.tele_ois_inter_c2_M, aps.tele_ois_inter_c3_M,
                         aps.tele_ois_inter_c4_M, aps.tele_ois_inter_c5_M};
    memcpy(c, ct, sizeof c), memcpy(m, mt, sizeof m);
  }
  float k[5];
  // An interFactor of 0 gives the first height's coefficient, 1 the second's and 0.5 their mean.
  // The factor is not limited, so heights outside the two calibrated ones extrapolate.
  for (int i = 0; i < 5; ++i) k[i] = c[i] + interFactor * (m[i] - c[i]);
  float drive = aps.ois_inter_b1 * float(oisDriveX) + aps.ois_inter_b2 * float(oisDriveY);
  diag.driveInter = Trunc(drive * 256.0f);
  return k[0] * x + k[1] * x * x + k[2] * y + k[3] * x * y + k[4] * y * y + drive;
}

void CAutoFocusAD5843::ApsGetRawSensorMeasurement(i16* w, i16* e, i32* coil, bool) {
  i32 a1 = 0, a2 = 0;
  OisGetRawSensorMeasurement(nullptr, nullptr, false, &a1, &a2);
  if (w != nullptr) *w = i16(a1);
  if (e != nullptr) *e = i16(a2);
  // No coil reading is taken here; the slot is filled so that callers get a defined value.
  if (coil != nullptr) *coil = 0;
}

// The array must have room for three values: both sensor readings and the coil slot.
void CAutoFocusAD5843::ApsGetRawSensorMeasurement(i32* out) {
  if (out == nullptr) return;
  i16 w = 0, e = 0;
  ApsGetRawSensorMeasurement(&w, &e, &out[2], false);
  out[0] = w, out[1] = e;
}

// Turns the two sensor readings into a position in 1/256 micron. The corrections are subtracted in
// signal units, a first position is computed for the temperature term that depends on it, and the
// corrected signal then goes through the quadratic and the linear model. Callers may pass a null z
// and use only the members it updates, such as zLin, tempCorrSignal and lastEstimate. With read
// false the temperature also stays as SetAPSRaw left it.
void CAutoFocusAD5843::APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float cross, bool read, bool) {
  i32 a1 = 0, a2 = 0;
  OisGetRawSensorMeasurement(nullptr, nullptr, read, &a1, &a2);
  if (read) lensTemperature = GetLensTemperture();
  // Half the sum or half the difference of the sensors: 200 and 100 give 150 with polarity 1 and
  // 50 with polarity 0. A reading stored as twice the signal with a zero second sensor therefore
  // gives that signal under either polarity.
  float raw = (float(a1) + (apsPolarity != 0 ? 1.0f : -1.0f) * float(a2)) / 2.0f;
  // Besides the open-loop position this call also refreshes endStopState for the present drive.
  zOL = GetOLTargetPosition(focusDrive, GravityZ);
  float oi = oisInterOn != 0 ? APSDeltaGetOisInterOffset(float(oisX) / 256.0f, float(oisY) / 256.0f) : 0.0f;
  float bz = 0.0f;
  if (bzCouplingOn != 0) {
    // The blend runs over the active window in elements 2 and 3, which a calibration may replace
    // with the end-stop drives. The two outer branches take the window's ends, so the division is
    // reached only with hi above lo.
    float d = float(focusDrive), lo = bzWindow[2], hi = bzWindow[3];
    float n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta, k;
    if (d <= lo) {
      k = n;
    } else if (d >= hi) {
      k = p;
    } else {
      float t = (d - lo) / (hi - lo);
      k = Clampf(p * t + (1.0f - t) * n, n < p ? n : p, n < p ? p : n);
    }
    bz = k * d;
  }
  diag.oisInter = Trunc(oi * 256.0f);
  diag.bz = Trunc(bz * 256.0f);
  // The second offset is in microns; without a linear gain it has no sensor equivalent.
  float secondRaw = aps.APS_Lin_C1 != 0.0f ? secondZOffset / aps.APS_Lin_C1 : 0.0f;
  float dT = lensTemperature - aps.ApsInitialTemp_Delta;
  // Each term here is in sensor signal units, which is why offsets known in microns are divided by
  // APS_Lin_C1 beforehand. oeEstimate is left out on purpose, because it applies only to some of
  // the results below.
  float x = raw - oi - bz - aps.Cross_AF_emCoupling_C1 * cross - endstopOffset - secondRaw - bescEstimate -
            dT * aps.beta_Delta;
  float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2;
  float zc = C0 + C1 * x + C2 * x * x;
  // The first position only scales the temperature term. Holding it between the end stops keeps a
  // signal beyond them from inflating that correction.
  if (aps.aps_topEndStop_zPos != 0.0f) zc = Clampf(zc, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos);
  float xt = x - dT * aps.rho_Delta * (aps.APS_Delta_A1 * zc + aps.APS_Delta_A2 * zc * zc);
  // zLin follows the estimated offset only while zOffsetEstEnable is set. The quadratic result
  // never includes it, and posWoOffset always does.
  float xl = zOffsetEstEnable != 0 ? xt - oeEstimate : xt;
  zLin = Trunc((aps.APS_Lin_C0 + aps.APS_Lin_C1 * xl) * 256.0f);
  ApsLatestKeep(zLin, zOL, zOffsetEstEnable != 0 ? Trunc(oeEstimate * aps.APS_Lin_C1 * 256.0f) : 0,
                focusDrive >= linLowCode && focusDrive <= linHighCode);
  i32 out = Trunc((C0 + C1 * xt + C2 * xt * xt) * 256.0f);
  float xo = xt - oeEstimate;
  posWoOffset = Trunc((C0 + C1 * xo + C2 * xo * xo) * 256.0f);
  // This becomes the height at which the next call interpolates the stabilisation crosstalk.
  lastEstimate = out;
  // The calibration methods read this signal right after a call to compare two readings, so it
  // must not be overwritten in between.
  tempCorrSignal = xt;
  estimateDrive = focusDrive;
  diag.signal = diag.signalBeforeTemp = Trunc(x * 256.0f);
  diag.tempCorr = Trunc(xt * 256.0f);
  if (z != nullptr) *z = out;
}

// Open-loop position for a drive code under a given gravity component. Within the linear range it
// evaluates the cubic; outside it continues along the tangent at the range's end, where the cubic
// is not fitted. It also writes endStopState, so a caller that only wants the position has to
// clear that afterwards.
i32 CAutoFocusAD5843::GetOLTargetPosition(i16 drive, float gravity) {
  endStopState = 0;
  // Gravity 1 leaves the drive alone, 0 applies half of the sag and -1 all of it. With sagCodes at
  // -80, a drive of 100 at gravity 0 counts as 140.
  float d = float(drive) + (1.0f - gravity) * -0.5f * sagCodes;
  auto z = [&](float code) {
    float u = code / kCodesPerMa;
    return (aps.aps_vcm_c0_ummA + aps.aps_vcm_c1_ummA * u + aps.aps_vcm_c2_ummA * u * u +
            aps.aps_vcm_c3_ummA * u * u * u) *
           256.0f;
  };
  // Derivative of the cubic in microns per mA, used to extend the curve without a jump in slope at
  // the range's ends.
  auto slope = [&](float code) {
    float u = code / kCodesPerMa;
    return aps.aps_vcm_c1_ummA + 2.0f * aps.aps_vcm_c2_ummA * u + 3.0f * aps.aps_vcm_c3_ummA * u * u;
  };
  bool inside = d >= float(linLowCode) && d <= float(linHighCode);
  float zf;
  if (inside) {
    zf = z(d);
  } else if (d > float(linHighCode)) {
    // zAtHighCode must belong to the current linHighCode and model coefficients, otherwise the
    // position jumps where the tangent takes over.
    zf = zAtHighCode + (d - float(linHighCode)) / kCodesPerMa * slope(float(linHighCode)) * 256.0f;
  } else {
    zf = zAtLowCode + (d - float(linLowCode)) / kCodesPerMa * slope(float(linLowCode)) * 256.0f;
  }
  i32 out = Trunc(zf);
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = Trunc(aps.aps_bottomEndStop_zPos * 256.0f), hi = Trunc(aps.aps_topEndStop_zPos * 256.0f);
    if (out < lo) out = lo;
    if (out > hi) out = hi;
    if (out == lo) endStopState = 1;
  }
  // In the lower half of the laser-measured range this replaces the state set above: 1 for gravity
  // of -0.25 or more, 2 below that.
  if (inside && out <= (aps.linear_zLaser_BottomLin + aps.linear_zLaser_TopLin) / 2)
    endStopState = gravity >= -0.25f ? 1 : 2;
  return out;
}

void CAutoFocusAD5843::ApsGetGravitySag(float* out) {
  // Holds half of the sag in 1/256 micron, hence 128 and not 256. The fallback 11008 equals a sag
  // of 86 microns, that is 43 microns for the half.
  gravitySag = aps.vcmSag != 0.0f ? Trunc(fabsf(aps.vcmSag) * 128.0f) : 11008;
  if (out != nullptr) *out = float(gravitySag);
}

// Loads a calibration record and derives the model state from it. The order is binding: the
// neutral position needs estimates at stored readings, the voice-coil expansion needs the neutral
// position, and the linear range at the end needs the codes, sag and coupling window set before
// it. The record must hold at least sizeof aps bytes; a null one changes nothing.
void CAutoFocusAD5843::APSCalibrationDataSet(void const* record) {
  if (record == nullptr) return;
  memcpy(&aps, record, sizeof aps);
  // A zero in the record means no value was stored, and the register setting already in place
  // stays.
  if (aps.apsCurrentBiasReg != 0) apsCurrentBiasReg = aps.apsCurrentBiasReg;
  if (aps.afeOffsetReg != 0) afeOffsetReg = aps.afeOffsetReg;
  if (aps.afeGainReg != 0) afeGainReg = aps.afeGainReg;
  if (aps.oisBiasReg != 0) oisBiasReg = aps.oisBiasReg;
  float savedOe = oeEstimate, savedSecond = secondZOffset, savedEndstop = endstopOffset;
  // The reference estimates have to describe the bare calibration, so the offsets learned at run
  // time are taken out and put back later.
  oeEstimate = secondZOffset = endstopOffset = 0;
  eflTempCoe = aps.EFL_Model_Temp_COE;
  module = aps.cameraModule, moduleVersion = aps.cameraVer, moduleBuild = aps.cameraBuild;
  APSGetFocusOffset();

  // Sensor polarity: the sensors see the magnet alike when both orientation bits agree.
  u8 orient = aps.apsBlockFlags;
  // Orientation bits 0 or 3 give polarity 1, bits 1 or 2 give 0. The estimates below depend on
  // this, so it must be settled before them.
  apsPolarity = ((orient & 1) == ((orient >> 1) & 1)) ? 1 : 0;
  if (module == 25 && aps.cameraVer == 15 && aps.cameraBuild == 0x40 && aps.cameraConfig >= 1 && aps.cameraConfig <= 3)
    apsPolarity = 0;
  if (WideModule() || TeleModule()) gainScale = 1.0f;
  updateAFDACLimits();

  // Linear-range codes and the open-loop Z there.
  if (aps.linear_Top_Delta_DAC != 0 && aps.linear_Bottom_Delta_DAC != 0) {
    linLowCode = aps.linear_Bottom_Delta_DAC, linHighCode = aps.linear_Top_Delta_DAC;
  } else {
    // Without stored codes the range ends come from the inverse model. linearBottom and linearTop
    // still hold the defaults or the previous calibration here, because ApsLinearRangeSetUp renews
    // them only at the end.
    linLowCode = i16(Trunc(MaFromUm(float(linearBottom) / 256.0f) * kCodesPerMa));
    linHighCode = i16(Trunc(MaFromUm(float(linearTop) / 256.0f) * kCodesPerMa));
  }

  // Neutral position: the estimate at the calibration's two heights.
  u8 oi = oisInterOn, bzc = bzCouplingOn;
  // The stabilisation correction interpolates between the very heights computed below, so it
  // cannot take part in finding them.
  oisInterOn = bzCouplingOn = 0;
  if (WideModule() || TeleModule()) {
    float c0 = WideModule() ? aps.ois_inter_c0 : aps.tele_ois_inter_c0;
    float c0M = WideModule() ? aps.ois_inter_c0_M : aps.tele_ois_inter_c0_M;
    // Twice the signal with a zero second sensor yields the signal itself for both polarities, and
    // the initial temperature makes the temperature difference zero.
    SetAPSRaw(i16(Trunc(2 * c0)), 0, aps.ApsInitialTemp_Delta);
    APSDeltaGetPosition(&dualHeightN, 0, 0, 0, false, false);
    SetAPSRaw(i16(Trunc(2 * c0M)), 0, aps.ApsInitialTemp_Delta);
    APSDeltaGetPosition(&dualHeightM, 0, 0, 0, false, false);
  }
  neutralPos = NeutralFromModel(aps.pAps_B_zPos != 0.0f ? Trunc(aps.pAps_B_zPos * 256.0f) : dualHeightN);
  // A record without the forward model gets a straight line: the sensitivity as slope through the
  // neutral position at zero current. This needs neutralPos and must precede the zOfCode calls.
  if (aps.aps_vcm_c0_ummA == 0.0f && aps.aps_vcm_c1_ummA == 0.0f) {
    aps.aps_vcm_c1_ummA = aps.vcmSensitivity;
    aps.aps_vcm_c0_ummA = float(neutralPos) / 256.0f;
  }
  float zn = float(neutralPos) / 256.0f;
  float c0 = aps.aps_vcm_c0_mAum, c1 = aps.aps_vcm_c1_mAum, c2 = aps.aps_vcm_c2_mAum, c3 = aps.aps_vcm_c3_mAum;
  // Rewrites the position-to-current cubic around the neutral position, so that the moves can use
  // the distance from neutral. Each coefficient uses the ones computed above it. With c0 = 0, c1 =
  // 1, c2 = 0.01, c3 = 0 and zn = 100, they become 0.01, 3 and 200, the last being the current at
  // neutral.
  vcmD[3] = c3;
  vcmD[2] = c2 + 3 * c3 * zn;
  vcmD[1] = c1 - 3 * c3 * zn * zn + 2 * zn * vcmD[2];
  vcmD[0] = zn * vcmD[1] + c3 * zn * zn * zn + c0 - zn * zn * vcmD[2];
  auto zOfCode = [&](float code) {
    float u = code / kCodesPerMa;
    return (aps.aps_vcm_c0_ummA + aps.aps_vcm_c1_ummA * u + aps.aps_vcm_c2_ummA * u * u +
            aps.aps_vcm_c3_ummA * u * u * u) *
           256.0f;
  };
  zAtLowCode = zOfCode(float(linLowCode)), zAtHighCode = zOfCode(float(linHighCode));
  // The end-stop offset returns already here, so the bottom-stop estimate and the linear range
  // below include it, while the other two offsets stay at zero until the end.
  endstopOffset = savedEndstop;

  // The estimate at the bottom end stop, with the drive it was recorded at.
  // The driver's own drive is kept: the chip was not driven there.
  SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
  i16 drive = focusDrive;
  if ((aps.apsCalibrationOption & 1) == 0) {
    bzCouplingOn = 1;
    // Sets only the member, not the coil, so that the coupling correction is computed for the
    // drive midway between the two stop drives.
    ApsSetRawActuatorValueManual((i32(aps.bottomEndStopZDAC) + i32(aps.topEndStopZDAC)) / 2);
  } else {
    bzCouplingOn = 0;
  }
  APSDeltaGetPosition(&bottomEndstop, 0, 0, 0, false, false);
  focusDrive = drive;
  oisInterOn = bzCouplingOn = 1;
  (void)oi, (void)bzc;
  ApsGetGravitySag(nullptr);

  lastEstimate = zLin = neutralPos;
  if (WideModule()) bzWindow[0] = -448, bzWindow[1] = 896;
  if (TeleModule()) bzWindow[0] = -448, bzWindow[1] = 960;
  bzWindow[2] = bzWindow[0], bzWindow[3] = bzWindow[1];
  // Depends on gravitySag being refreshed just above. Twice its value is the full sag, so the
  // model is evaluated that far from neutral and the current turned into codes.
  sagCodes = -kCodesPerMa * MaFromUm(zn + 2.0f * float(gravitySag) / 256.0f);

  // The bottom end stop's zLin face up and face down.
  {
    float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2;
    // Inverts the quadratic position model for a position q. The root is chosen by the sign of C1
    // so that it stays on the branch of the nearly linear model: C0 = 0, C1 = 2, C2 = 1 and q = 3
    // give 1, not -3. A negative discriminant is held at zero, which gives the vertex.
    auto root = [&](float q) {
      if (C2 == 0.0f) return C1 != 0.0f ? (q - C0) / C1 : 0.0f;
      float d = C1 * C1 - 4.0f * C2 * (C0 - q);
      d = d > 0.0f ? sqrtf(d) : 0.0f;
      return C1 > 0.0f ? (d - C1) / (2.0f * C2) : (-C1 - d) / (2.0f * C2);
    };
    float den = -1022.0f - float(aps.Bottom_endStop_DAC);
    float qDown = den != 0.0f ? sagCodes * aps.aps_bottomEndStop_zPos / den : 0.0f;
    bottomZLinFaceUp = aps.APS_Lin_C0 + aps.APS_Lin_C1 * root(0.0f);
    bottomZLinFaceDown = aps.APS_Lin_C0 + aps.APS_Lin_C1 * root(qDown);
  }
  // This has to follow the copy of the default window, which would otherwise overwrite the
  // end-stop drives.
  if (aps.apsModeFlagA != 0) {
    if (aps.Bottom_endStop_DAC != 0) bzWindow[2] = aps.Bottom_endStop_DAC;
    if (aps.Top_endStop_DAC != 0) bzWindow[3] = aps.Top_endStop_DAC;
  }
  if (aps.afResFrequency > 0.0f) {
    // A resonance value of 100 gives 195.3 - 128, cut to 67. Low resonances that would exceed one
    // byte are held at 255 and high ones at 0.
    i32 base = Trunc(1.0f / (aps.afResFrequency * 5.12e-5f) - 128.0f);
    // The timing base is the low byte of the ringing-control word.
    arcBase = u16(base < 0 ? 0 : base > 0xFF ? 0xFF : base);
    arcValue = u16(arcBase | arcLevel << 8);
  }
  ApsLinearRangeSetUp();

  // Clearing velCount makes the velocity filter start anew, since its history was formed in the
  // previous calibration's positions.
  velCount = 0, velPrevIn = velFiltered = velPrevZLin = velDamping = 0;
  oeEstimate = savedOe, secondZOffset = savedSecond;
}

// The drive for a displacement dz (1/256 micron) at gain g (mA per micron);
// limited to the drive range and, when asked, to the gravity limits. The
// reported value is the displacement the final drive stands for.
i32 CAutoFocusAD5843::ApsDrive(float g, float dz, bool limitToGravity, i32* reported) {
  // With 0.5 mA per micron and dz = 25600, which is 100 microns, this gives 341 codes.
  i32 computed = Trunc(g * kCodesPerMa * dz / 256.0f);
  i32 drive = ClampDrive(computed);
  i32 before = drive;
  if (limitToGravity && dacLimitingForAps != 0) {
    // The gravity limits are absolute codes, so the signed drive is shifted by kMidScale for the
    // comparison and shifted back.
    i32 a = drive + kMidScale;
    if (a < gravityLimitInf) a = gravityLimitInf;
    if (a > gravityLimitMac) a = gravityLimitMac;
    drive = a - kMidScale;
  }
  // With limiting on, only a pull to the gravity limits counts as a change; otherwise the clamp to
  // the code range does. If nothing changed, the value the caller put in stays.
  bool changed = dacLimitingForAps != 0 ? drive != before : drive != computed;
  if (reported != nullptr && changed && g != 0.0f) *reported = Trunc(float(drive) * 256.0f / g / kCodesPerMa);
  return drive;
}

// Open-loop move to an absolute position. It evaluates the gain at the target's distance from
// neutral, converts the displacement with ApsDrive and writes to the bus only if the drive differs
// from focusDrive.
void CAutoFocusAD5843::APSMoveToPositionOL(i32 z, i32* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = Trunc(aps.aps_bottomEndStop_zPos * 256.0f), hi = Trunc(aps.aps_topEndStop_zPos * 256.0f);
    z = z < lo ? lo : (z > hi ? hi : z);
  }
  float u = float(z - neutralPos) / 256.0f;
  float s = aps.vcmSensitivityInv;
  // The polynomial is the mean mA per micron between neutral and the target, not the local slope.
  // It is kept within 20 percent of the nominal inverse sensitivity, which must be positive for
  // the bounds to be in order.
  float g = Clampf(gainScale * (vcmD[1] + vcmD[2] * u + vcmD[3] * u * u), 0.8f * s, 1.2f * s);
  // The displacement counts from where the lens rests without current: at neutral for gravity 1,
  // and twice gravitySag above it for gravity -1.
  float dz = float(z - Trunc((1.0f - GravityZ) * float(gravitySag) + float(neutralPos)));
  i32 reported = z;
  i32 drive = ApsDrive(g, dz, true, &reported);
  if (drive != focusDrive) {
    // A write the bus refused is not the lens's drive: the next move retries it.
    i16 before = focusDrive;
    if (sendBiDirPosition(u16(drive + kMidScale)) != 0) {
      focusDrive = before;
    } else {
      currentDac = u16(drive + kMidScale);
    }
  }
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
}

// Takes a displacement, not a position: neither the neutral position nor the sag is subtracted
// here, so dz must already be relative. The gain is taken at the last zLin, limited to the linear
// range. Unlike the open-loop move it writes the drive on each call.
void CAutoFocusAD5843::APSMoveToPosition(i32 dz, i32* out) {
  i32 zl = zLin < linearBottom ? linearBottom : (zLin > linearTop ? linearTop : zLin);
  float u = float(zl - neutralPos) / 256.0f;
  float s = aps.vcmSensitivityInv;
  float g = Clampf(gainScale * (vcmD[1] + vcmD[2] * u + vcmD[3] * u * u), minGainScale * s, maxGainScale * s);
  i32 computed = Trunc(g * kCodesPerMa * float(dz) / 256.0f);
  i32 drive = ClampDrive(computed);
  i32 reported = dz;
  if (dacLimitingForAps != 0) {
    // Absolute codes far outside the gravity limits are pulled back to them.
    i32 a = drive + kMidScale, limited = a;
    // Ten percent of slack is left before a limit acts. With gravityLimitInf at 500, a code of 460
    // stays as it is while 440 is set to 500.
    if (a < Trunc(0.9f * float(gravityLimitInf))) limited = gravityLimitInf;
    if (a > Trunc(1.1f * float(gravityLimitMac))) limited = gravityLimitMac;
    if (limited != a) {
      drive = ClampDrive(limited - kMidScale);
      if (g != 0.0f) reported = Trunc(float(drive) * 256.0f / g / kCodesPerMa);
    }
  } else if (drive != computed && g != 0.0f) {
    reported = Trunc(float(drive) * 256.0f / g / kCodesPerMa);
  }
  sendBiDirPosition(u16(drive + kMidScale));
  currentDac = u16(drive + kMidScale);
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
}

// Open-loop move whose target passes a low-pass filter, with a damping term from the measured
// speed of the lens. The first three calls after a reset send a zero drive, the fourth sends the
// filtered target, and damping joins from the fifth.
void CAutoFocusAD5843::APSMoveToPositionVelOL(i32 z, i32* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = Trunc(aps.aps_bottomEndStop_zPos * 256.0f), hi = Trunc(aps.aps_topEndStop_zPos * 256.0f);
    z = z < lo ? lo : (z > hi ? hi : z);
  }
  if (velCount < 1) velFiltered = float(z);
  // The coefficients add up to one, 2 * 0.11216 + 0.77568, so a constant target is reached without
  // a lasting error.
  velFiltered = (velPrevIn + float(z)) * 0.11216024f + velFiltered * 0.7756795f;
  velPrevIn = float(z);
  float damping = 0.0f;
  if (velCount < 4) {
    ++velCount;
  } else {
    // The change in zLin since the last call stands for speed. With the default gain of -1.5, a
    // rise of 256 adds -384, against the motion, and about 4 percent of the previous damping
    // carries over.
    velDamping = dampingGain * (float(zLin) - velPrevZLin) + velDamping * 0.04321f;
    damping = velDamping;
  }
  velPrevZLin = float(zLin);
  float u = float(Trunc(velFiltered - float(neutralPos))) / 256.0f;
  float s = aps.vcmSensitivityInv;
  float g = Clampf(gainScale * (vcmD[1] + vcmD[2] * u + vcmD[3] * u * u), 0.8f * s, 1.2f * s);
  i32 drive = 0;
  i32 reported = z;
  if (velCount >= 4) {
    float dz = float(Trunc(velFiltered + damping) - Trunc((1.0f - GravityZ) * float(gravitySag) + float(neutralPos)));
    drive = ApsDrive(g, dz, true, &reported);
  }
  sendBiDirPosition(u16(drive + kMidScale));
  currentDac = u16(drive + kMidScale);
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
}

// Conversion only: nothing is sent and no member changes. The gain is evaluated at z and applied
// to the distance from zRef, without the sensitivity bounds that the moves use.
void CAutoFocusAD5843::APSPositionToDAC(i32 z, i32 zRef, i16* out) {
  float u = float(z) / 256.0f;
  float g = gainScale * (vcmD[1] + vcmD[2] * u + vcmD[3] * u * u);
  i32 drive = ClampDrive(Trunc(g * kCodesPerMa * float(z - zRef) / 256.0f));
  if (out != nullptr) *out = i16(drive);
}

void CAutoFocusAD5843::ApsSetRawActuatorValue(i32 v) {
  v = ClampDrive(v);
  if (arcOn != 0) ArcUpdate(i16(v));
  // The drive goes out as an 11-bit two's complement value with the mode bits above it; -100
  // becomes 0x79C. Without the mask the sign bits would overwrite the mode.
  Queue(kRegFocus, u16((v & 0x7FF) | focusPwmMode << 11));
  Flush();
  // rawDriveRequest is the value that APSMaintainDACVelOL later filters and holds.
  focusDrive = rawDriveRequest = i16(v);
}

// Changes the drive the estimates assume without touching the bus. It serves to evaluate a stored
// reading at the drive that belongs to it.
void CAutoFocusAD5843::ApsSetRawActuatorValueManual(i32 v) { focusDrive = i16(ClampDrive(v)); }

void CAutoFocusAD5843::APSEndStopClampCompute(i32 target, i32 drive, i32* out) {
  ApsEndStopClampCompute(clamp, kApsEndStopClampFamily, target, drive, out);
}

void CAutoFocusAD5843::setEndStopClampFlag(i32 mode) {
  infoOutputter("the new clamping mode is %d \n", int(mode));
  ApsEndStopClampModeSet(clamp, kApsEndStopClampFamily, mode);
  clampingMode = u32(mode);
}

i32 CAutoFocusAD5843::GetNominalEFL() const {
  // Focal lengths are in 1/65536 mm, so the defaults below are 6.0, 6.6 and 4.0 mm.
  if (aps.EFL != 0) return aps.EFL;
  if (TeleModule()) return 393216;
  if (module == 26) return 432537;
  return 262144;
}

void CAutoFocusAD5843::GetHyperFocalObjectDistance(i32 efl, float* nc, i32* out) const {
  float n = TeleModule() ? 2.4f * 0.002f : (module == 26 ? 2.8f * 0.002f : 0.004392f);
  if (nc != nullptr) *nc = n;
  float f = float(efl) / 65536.0f;
  // Hyperfocal distance f + f * f / n in mm, turned into whole centimetres and scaled by 256. For
  // f = 4 and n = 0.004392 that is 364 cm, returned as 93184.
  if (out != nullptr) *out = Trunc((f + f * f / n) * 0.1f) << 8;
}

// Solves the thin-lens equation for the object side, with the focal length corrected for
// temperature. The result is in 1/256 cm: a focal length of 4 mm and an image distance of 4.04 mm
// give about 10342, or 40.4 cm. The value is also kept for APSInternalDataGet.
i32 CAutoFocusAD5843::APSGetObjectDistance(i32 di) const {
  float e = float(Trunc(EflTemperature() * eflTempCoe * 65536.0f / 1000.0f) + aps.EFL);
  float r = 1.0f / (e / 256.0f) - 1.0f / (float(di) / 256.0f);
  // Close to infinity the reciprocal is held away from zero, which limits the result to about ten
  // million in either sign.
  if (r > 0 && r < 1e-8f) r = 1e-8f;
  if (r < 0 && r > -1e-8f) r = -1e-8f;
  if (r == 0) return diagObjectDistance = 0;  // di equal to the focal length has no distance
  return diagObjectDistance = Trunc(0.1f / r);
}

u32 CAutoFocusAD5843::ApsGetEFL() {
  // A module memory without a nominal focal length has none: the
  // temperature term alone is no focal length, and 0 lets the caller take
  // its own default.
  if (aps.EFL == 0) return 0;
  return u32(Trunc(EflTemperature() * eflTempCoe * 65536.0f / 1000.0f + float(aps.EFL)));
}

u32 CAutoFocusAD5843::ApsGetDDF() {
  // lastEstimate is in 1/256 micron, so the offset b needs the extra factor 256 to be on the same
  // scale as the slope term.
  return u32(Trunc(aps.dynamicDistortionFactor_m * float(lastEstimate) * 1000.0f +
                   aps.dynamicDistortionFactor_b * 1000.0f * 256.0f));
}

u32 CAutoFocusAD5843::APSGetZEstimateFromDi(u32 di) {
  // Converts an image distance in 1/65536 mm to 1/256 micron and removes the focus offset. With an
  // offset of 1024000, a di of 264765 gives 10238, nearly 40 microns.
  return u32(Trunc(float(Trunc((float(i32(di)) / 256.0f) / 0.001f - float(focusOffset))) + 0.5f));
}

// The argument acts as a reciprocal distance: it is subtracted from the lens power, and 0 stands
// for infinity. For a focal length of 4 mm, 0 gives 65536000 / 64 = 1024000 less the focus offset.
u32 CAutoFocusAD5843::APSGetPositionFromObjectDistance(u32 o) {
  float e = float(Trunc(EflTemperature() * eflTempCoe * 65536.0f / 1000.0f) + aps.EFL);
  float den = 256.0f / (e / 65536.0f) + (float(i32(o)) / 65536.0f) / -10.0f;
  if (den == 0.0f) return u32(-focusOffset);  // no focal length: no position
  return u32(Trunc(65536000.0f / den) - focusOffset);
}

// A relative value only sets zOffset against the present focus offset. Otherwise the size decides:
// up to 256000, which is 1 mm, it is a correction added to the offset, so repeated calls
// accumulate; beyond that it replaces the offset.
void CAutoFocusAD5843::SetRecalibratedOffsetValue(i32 v, bool relative) {
  newFocusOffset = 1;
  if (relative) {
    zOffset = v - focusOffset;
  } else if (v <= 256000 && v >= -256000) {
    focusOffset += v, pflCorrection = v, zOffset = 0;
  } else {
    focusOffset = v, zOffset = 0;
  }
}

void CAutoFocusAD5843::DacLimits(float e, bool macroRule) {
  float D = aps.macroLimitDistance;
  float umPerCode = aps.vcmSensitivity / kCodesPerMa;
  // Without a macro distance or sensitivity no travel can be computed, and D equal to e would
  // divide by zero. The native window is used then.
  if (bEnableFocusDACLimiting == 0 || D == 0.0f || D == e || umPerCode == 0.0f) {
    dacLimitInf = focusLow;
    dacLimitMac = maxHWPosLimited;
    return;
  }
  // Image distance at the macro limit. For e = 4 and D = 100 it is 4.1667 mm, so the lens has to
  // travel about 167 microns.
  float v = D * e / (D - e);
  float travel = fabsf(v - e);
  // Codes left over between the two peaks once the needed travel is covered. At 0.5 micron per
  // code and peaks 400 codes apart, 400 - 333.3 leaves 66.7, and the upper limit drops by 67.
  float margin = float(aps.mcupPeak) - travel * 1000.0f / umPerCode - float(aps.infdPeak);
  if (macroRule && macroLimitingMode != 0 &&
      aps.vcmSensitivity * (float(focusHigh) - float(aps.mcupPeak)) / kCodesPerMa < 15.0f)
    margin = 85.0f / umPerCode;
  // Limits outside the native window are held at its ends.
  i32 mac = i32(maxHWPosLimited) - Trunc(margin + 0.5f);
  dacLimitMac = u16(mac < i32(focusLow) ? focusLow : mac > i32(maxHWPosLimited) ? maxHWPosLimited : mac);
  // The lower limit is placed 25 microns below the linear range, but never above the upper limit
  // set before it.
  float z = float(aps.linear_zLaser_BottomLin != 0 ? aps.linear_zLaser_BottomLin : linearBottom) / 256.0f - 25.0f;
  float code = kCodesPerMa * MaFromUm(z);
  if (aps.linear_Bottom_Delta_DAC != 0 && code > float(aps.linear_Bottom_Delta_DAC)) code = aps.linear_Bottom_Delta_DAC;
  i32 over = Trunc(code + 0.5f + 1024.0f) - i32(focusLow);
  i32 inf = i32(focusLow) + (over > 0 ? over : 0);
  dacLimitInf = u16(inf > i32(dacLimitMac) ? dacLimitMac : inf);
}

// Runs four stored readings, each at its own temperature, through APSDeltaGetPosition with the two
// field corrections off. This overwrites the measurement bytes, lensTemperature, zLin and
// lastEstimate, which end at the values of the last point.
void CAutoFocusAD5843::ApsCalculateLinearRange() {
  u8 oi = oisInterOn, bzc = bzCouplingOn;
  oisInterOn = bzCouplingOn = 0;
  // The four points: linear bottom, linear top, the bottom end stop, the top end stop.
  i16 const raw[4] = {i16(aps.endstopCodeA), i16(aps.endstopCodeB), aps.endstop_MI_Delta, i16(aps.endstopCodeC)};
  float const temp[4] = {aps.endstopTempA, aps.endstopTempB, aps.endstop_APS_DeltaTemp, aps.endstopTempC};
  i32 zl[4], est[4];
  for (int i = 0; i < 4; ++i) {
    SetAPSRaw(i16(2 * raw[i]), 0, temp[i]);
    APSDeltaGetPosition(&est[i], 0, 0, 0, false, false);
    zl[i] = zLin;
    linSignal[i] = tempCorrSignal;
  }
  zLinBottomLin = zl[0], zApsBottomLin = est[0];
  zLinTopLin = zl[1], zApsTopLin = est[1];
  bottomEndStopZeLin = zl[2];
  topEndStopZ = zl[3];
  linSlope[0] = linSlope[1] = 1.0f;
  float laserB = float(aps.linear_zLaser_BottomLin), laserT = float(aps.linear_zLaser_TopLin);
  float stopB = aps.aps_bottomEndStop_zPos * 256.0f, stopT = aps.aps_topEndStop_zPos * 256.0f;
  // The slope compares zLin with the laser positions between the linear end and the stop: 3840
  // against 2560 gives 1.5. The conditions keep the divisor away from zero and the ratio positive;
  // if they fail, the slope stays 1.
  if (aps.linear_zLaser_BottomLin != 0 && stopB < laserB && zLinBottomLin > bottomEndStopZeLin)
    linSlope[0] = Clampf(float(zLinBottomLin - bottomEndStopZeLin) / (laserB - stopB), 0.0f, 2.0f);
  if (aps.linear_zLaser_TopLin != 0 && stopT > laserT && zLinTopLin < topEndStopZ)
    linSlope[1] = Clampf(float(zLinTopLin - topEndStopZ) / (laserT - stopT), 0.0f, 2.0f);
  oisInterOn = bzCouplingOn = 1;
  (void)oi, (void)bzc;
}

void CAutoFocusAD5843::ApsLinearRangeSetUp() {
  // The search window in open loop from the gravity extremes.
  float lowZ = float(GetOLTargetPosition(i16(i32(dacLimitInf) - kMidScale), 1.0f));
  zMacroUp = GetOLTargetPosition(i16(i32(aps.mcupPeak) - kMidScale), 1.0f);
  zInfDown = GetOLTargetPosition(i16(i32(aps.infdPeak) - kMidScale), -1.0f);
  // The open-loop calls above ran for hypothetical drives, so the end-stop state they left says
  // nothing about the lens.
  endStopState = 0;
  // The search window reaches 30 microns above the macro position and, below, 25 microns under the
  // lower of the two near ends. Known end stops then narrow it to 5 microns under the top and 15
  // above the bottom.
  linearGCOLTop = zMacroUp + 7680;
  float low = lowZ < float(zInfDown) ? lowZ : float(zInfDown);
  linearGCOLBottom = Trunc(low) - 6400;
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 top = Trunc((aps.aps_topEndStop_zPos - 5.0f) * 256.0f),
        bottom = Trunc((aps.aps_bottomEndStop_zPos + 15.0f) * 256.0f);
    if (linearGCOLTop > top) linearGCOLTop = top;
    if (linearGCOLBottom < bottom) linearGCOLBottom = bottom;
  }
  // Must run before the slopes and end points are read below, since it sets them.
  ApsCalculateLinearRange();
  if (zLinBottomLin > 11520) zLinBottomLin = 11520;
  float sB = linSlope[0], sT = linSlope[1];
  // Extends the range 25 microns downwards, scaled to zLin by the slope. With zLinBottomLin at its
  // cap of 11520 and slope 1 this gives 5120, or 20 microns; the top is extended by 30 microns
  // likewise.
  linearBottom = Trunc(float(zLinBottomLin) - 6400.0f * sB);
  linearTop = Trunc(7680.0f * sT + float(zLinTopLin));
  if (aps.linear_zLaser_BottomLin != 0 && aps.linear_zLaser_TopLin != 0) {
    if (bottomEndStopZeLin <= zLinBottomLin) {
      // The bottom may come no closer than 15 microns to the stop, so the higher candidate wins.
      i32 alt = Trunc(3840.0f * sB + float(bottomEndStopZeLin));
      if (alt > linearBottom) linearBottom = alt;
    }
    if (aps.cameraBuild < 0x40 || module == 35 || module == 36) {
      i32 lowered = Trunc(float(topEndStopZ) - 1280.0f * sT);
      if (lowered < linearTop) linearTop = lowered;
    }
  }
}

// Holds the last raw drive request with the same filter and damping as APSMoveToPositionVelOL. It
// shares the filter members, but they carry drive codes here instead of positions, and only a
// velCount below 1 reseeds velFiltered. The first four calls compute a zero drive.
void CAutoFocusAD5843::APSMaintainDACVelOL() {
  float x = float(rawDriveRequest);
  if (velCount < 1) velFiltered = x;
  velFiltered = (velPrevIn + x) * 0.11216024f + velFiltered * 0.7756795f;
  velPrevIn = x;
  float diff = velCount < 4 ? 0.0f : float(zLin) - velPrevZLin;
  velDamping = dampingGain * diff + velDamping * 0.04321f;
  velPrevZLin = float(zLin);
  float u = float(GetOLTargetPosition(focusDrive, GravityZ)) / 256.0f;
  float s = aps.vcmSensitivityInv;
  float g = Clampf(gainScale * (vcmD[1] + vcmD[2] * u + vcmD[3] * u * u), 0.8f * s, 1.2f * s);
  i32 drive = 0;
  if (velCount < 4)
    ++velCount;
  else
    drive = Trunc(g * kCodesPerMa * velDamping / 256.0f + velFiltered);
  // The coil takes signed 11-bit codes.
  drive = ClampDrive(drive);
  if (drive != focusDrive) sendBiDirPosition(u16(drive + kMidScale));
}

u32 CAutoFocusAD5843::ApsGetBzNearEndStop(i16* low, i16* high, bool withSag) {
  // With a valid gravity reading the sag is scaled by orientation, from none at 1 to all of it at
  // -1. Without one, withSag chooses between the full sag and none; the return value tells the
  // caller which case applied.
  float s = gravityValid != 0 ? sagCodes * (1.0f - GravityZ) / 2.0f : (withSag ? sagCodes : 0.0f);
  if (low != nullptr) *low = i16(Trunc(s + float(aps.linear_Bottom_Delta_DAC)));
  if (high != nullptr) *high = i16(Trunc(s + float(aps.Bottom_endStop_DAC)));
  return gravityValid;
}

float CAutoFocusAD5843::BottomStopReference() const {
  if (aps.faceDependentBottomStop == 0) return float(bottomEndStopZeLin) / 256.0f;
  // Gravity 1 gives the face-up value, -1 the face-down value and 0 their mean, which is also the
  // answer when gravity is unknown.
  if (gravityValid != 0) return (bottomZLinFaceUp * (1.0f + GravityZ) + bottomZLinFaceDown * (1.0f - GravityZ)) / 2.0f;
  return (bottomZLinFaceUp + bottomZLinFaceDown) / 2.0f;
}

void CAutoFocusAD5843::ApsSetZOffsetBottomStop(float zMeasured) {
  // Without a linear gain the measurement has no sensor equivalent.
  if (aps.APS_Lin_C1 == 0.0f) return;
  // The deviation in microns becomes a signal offset that APSDeltaGetPosition subtracts. A
  // measurement of 22 against a reference of 20 with a gain of 0.5 gives 4. It replaces the
  // earlier estimate instead of adding to it.
  bescEstimate = (zMeasured - BottomStopReference()) / aps.APS_Lin_C1;
  bescValid = 1;
}

void CAutoFocusAD5843::ApsSetZOffsetEst(float z) {
  // A NaN or infinite input is turned into no offset, because it would otherwise spread through
  // the position estimates.
  oeEstimate = aps.APS_Lin_C1 != 0.0f && isfinite(z) ? z / aps.APS_Lin_C1 : 0.0f;
}

// ---- offsets, focus offset and the diagnostics sample ----

void CAutoFocusAD5843::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
  // The offsets are stored in signal units, and this gain brings them back to microns.
  float const k = aps.APS_Lin_C1;
  if (b != nullptr) *b = bescEstimate * k;
  if (a != nullptr) *a = (bescEstimate + endstopOffset) * k;
  if (c != nullptr) *c = (bescEstimate + endstopOffset - sysCfgOffset) * k;
}

void CAutoFocusAD5843::ApsGetZOffsetEst(float* a, float* b, float* c) const {
  float const oe = zOffsetEstEnable != 0 ? oeEstimate * aps.APS_Lin_C1 : 0.0f;
  // Must come first, since it assigns the outputs that the lines below add to.
  ApsGetZOffsetEstBesc(a, b, c);
  if (a != nullptr) *a += oe;
  if (b != nullptr) *b += oe;
  if (c != nullptr) *c += oe;
}

void CAutoFocusAD5843::ApsGetValueAtStops(i16* a, i16* b, i16* c, i16* d) {
  if (a != nullptr) *a = aps.endstop_MI_Delta;
  if (b != nullptr) *b = aps.endstop_MI_Delta;
  if (c != nullptr) *c = i16(aps.endstopCodeC);
  if (d != nullptr) *d = i16(aps.endstopCodeC);
}

i32 CAutoFocusAD5843::APSGetOpticalFocusPosition(i32 z) const {
  // Reverse of APSGetZEstimateFromDi: a focus offset of 1024000 plus z = 10240 gives 264765 in
  // 1/65536 mm. The shift is done unsigned because the sum may be negative.
  return diagOpticalFocus = Trunc(float(i32(u32(focusOffset + z) << 8)) * 0.001f);
}

// The focus offset: from the single-module focal length and the chart the
// infinity position was measured at, or the calibration's override, or the
// mean over the chart points of the image distance less the measured
// position. The two corrections stay off but in the single-module form.
float CAutoFocusAD5843::APSGetFocusOffset() {
  oisInterOn = bzCouplingOn = 0;
  if (InfinityFromRecord()) infinityFocusPosition = aps.pflAuxQ8;
  if (SingleModulePfl()) {
    infinityFocusPosition = aps.pflAuxQ8;
    float const pfl = aps.singleModulePFL, chart = aps.pflChartDistance;
    if (pfl != 0.0f && chart != 0.0f) {
      // The stored length is the image distance at the chart, so the focal length follows from the
      // lens equation: 4.04 mm with a chart at 404 mm gives 4.0 mm. The lines below turn it back
      // into the image distance and subtract the measured position.
      aps.EFL = Trunc(65536.0f / (1.0f / pfl + 1.0f / chart));
      float const den = aps.EFL != 0 ? 1.0f / (float(aps.EFL) / 65536.0f) - 1.0f / chart : 0.0f;
      float const f = den != 0.0f ? 1.0f / den : 0.0f;
      focusOffset = pflOffsetNVM = Trunc(f * 1000.0f * 256.0f - float(infinityFocusPosition));
    } else {
      LUMO_ERROR(DbgLevelGet(), "%s: single-module focal length %f or chart distance %f missing: no focus offset\n",
                 name, (double)pfl, (double)chart);
    }
    oisInterOn = bzCouplingOn = 1;
    return float(focusOffset);
  }
  if (aps.apsOpticalOffset != 0.0f) {
    focusOffset = Trunc(aps.apsOpticalOffset * 256.0f * 1000.0f);
  } else {
    // A point without a distance, or with no focal length, adds nothing.
    float const e = float(aps.EFL) / 65536.0f;
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
      float const d = aps.focusRefTable[i];
      float const den = e != 0.0f && d != 0.0f ? 1.0f / e - 1.0f / d : 0.0f;
      // Image distance in microns for this chart point less the position measured there.
      if (den != 0.0f) sum += 1000.0f / den - aps.focusRefZ[i];
    }
    focusOffset = Trunc(sum / 4.0f * 256.0f);
  }
  pflOffsetNVM = 0;
  return float(focusOffset);
}

void CAutoFocusAD5843::UseNominalEFL() {
  aps.EFL = 0x40000;
  // The offset is derived from the focal length, so it has to be computed again after the change.
  APSGetFocusOffset();
}

// The field calibration's raw values become the reference: the offset is
// the temperature-corrected signal at them less the signal at the bottom
// end stop's calibration reading.
void CAutoFocusAD5843::SetRecalibratedApsRawOffsetValue(i16 w, i16 e, float temperature, i16 drive, i32 oisX, i32 oisY,
                                                        bool sysCfg) {
  sysCfgW = w, sysCfgE = e, sysCfgTemperature = temperature;
  float const savedOe = oeEstimate, savedSecond = secondZOffset;
  float const savedNeutral[2] = {neutralOis[0], neutralOis[1]};
  oeEstimate = 0;
  if (RecalibrationClearsSecondOffset()) secondZOffset = 0;
  neutralOis[0] = neutralOis[1] = 0;
  // The stabilisation correction takes part only if the caller supplies a position for it.
  oisInterOn = (oisX != 0 || oisY != 0) ? 1 : 0;
  i32 const refX = RecalibrationClearsSecondOffset() ? 0 : oisX, refY = RecalibrationClearsSecondOffset() ? 0 : oisY;
  if ((aps.apsCalibrationOption & 1) == 0) {
    bzCouplingOn = 1;
    ApsSetRawActuatorValueManual((i32(aps.bottomEndStopZDAC) + i32(aps.topEndStopZDAC)) / 2);
  } else {
    bzCouplingOn = 0;
  }
  SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
  APSDeltaGetPosition(nullptr, refX, refY, 0.0f, false, false);
  float const reference = tempCorrSignal;
  // Removes the height left by the reference run, so that the second run's crosstalk interpolation
  // does not depend on it.
  lastEstimate = 0;
  bzCouplingOn = 1;
  SetAPSRaw(w, e, temperature);
  ApsSetRawActuatorValueManual(drive);
  APSDeltaGetPosition(nullptr, oisX, oisY, 0.0f, false, false);
  // Both runs still subtract the previous endstopOffset, so the difference is in effect a fresh
  // offset and not an increment to the old one.
  float const offset = tempCorrSignal - reference;
  usingApsRawOffset = 1;
  endstopOffset = offset;
  if (sysCfg) sysCfgOffset = offset;
  oeEstimate = savedOe, secondZOffset = savedSecond;
  neutralOis[0] = savedNeutral[0], neutralOis[1] = savedNeutral[1];
  oisInterOn = bzCouplingOn = 1;
  // Where the raw values now put the lens: the reference a later field
  // calibration's edge is checked against.
  SetAPSRaw(w, e, temperature);
  // Evaluated again only after the new offset is in place and the saved values are back, so zLin
  // includes them.
  APSDeltaGetPosition(nullptr, oisX, oisY, 0.0f, false, false);
  RawOffsetApplied(Trunc(offset * 256.0f), zLin);
}

void CAutoFocusAD5843::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) {
  if (sample == nullptr) return;
  i32* w = sample->w;
  // Copies the values left by the latest estimate and distance calls without computing new ones.
  // Words 6 and 7 are not written here.
  w[0] = diag.oisInter, w[1] = diag.driveInter, w[2] = diagObjectDistance, w[3] = diagOpticalFocus;
  w[4] = zLin, w[5] = zOL;
  w[8] = diag.signal, w[9] = 0;
  w[10] = Trunc(aps.APS_Lin_C1 * oeEstimate * 256.0f);
  w[11] = Trunc(aps.APS_Lin_C1 * bescEstimate * 256.0f);
  w[12] = diag.bz, w[13] = 0;
}
