// Absolute position sensing of the ROHM64305: the lens position from the
// difference of the two sensors that see the focus magnet, corrected for the
// lens temperature, the coil's own field, the stabilisation coils and the
// caller's cross term; the voice-coil model between codes and positions; the
// open-loop, velocity-filtered and closed-loop moves; the coil temperature
// from its resistance; the end-stop clamp and the focal conversions.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "drivers/FOCUS/CAutoFocusROHM64305.h"
#include "common/math/Trunc.h"
#include "lumo/CLogger.h"

namespace {
// The caller must pass lo <= hi, which is why the coil-field gains below are put in order before
// the call.
float Clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Sensor and coil words arrive high byte first and are signed: bytes FF FE give -2.
i16 Be16(u8 const* p) { return i16(u16(p[0] << 8 | p[1])); }
}  // namespace

// Puts the estimate into a usable state before a calibration record is in. With the record zeroed,
// the sensor polynomials give 0; the flags and ranges below have working values that
// APSCalibrationDataSet later replaces or derives again.
void CAutoFocusROHM64305::ApsDefaults() {
  memset(&aps, 0, sizeof aps);
  memset(sensorPacket, 0, sizeof sensorPacket);
  memset(diag, 0, sizeof diag);
  coilSampleCount = coilResistance = coilTemperature = 0;
  oisDrive[0] = oisDrive[1] = 0;
  neutralOis[0] = neutralOis[1] = 0;
  polarity = 0, oisInterOn = 1, bzOn = 1, zOffsetEstEnable = 0, dacLimitingForAps = 0, deltaCal[0] = deltaCal[1] = 0;
  neutralPos = 0, gravitySag = 8960, dualHeightN = dualHeightM = 0;
  sagCodes = 0, lensTemperature = 25.0f, eflTempCoe = 2.55f, interFactor = 0;
  oeEstimate = endstopOffset = secondZOffset = bescEstimate = 0;
  focusOffset = pflOffset = pflOffsetNVM = pflCorrection = zOffset = infinityFocusPosition = bottomEndstop = 0;
  sysCfgOffset = 0, newFocusOffset = 0, usingRawOffset = 0;
  apsOffsetWords[0] = apsOffsetWords[1] = 0;
  sysOffsetW = sysOffsetE = 0, sysSensorTemp = 0;
  lastEstimate = zLin = zOL = posWoOffset = estimateDrive = 0;
  apsLastDrive = kMidScale;
  tempCorrSignal = 0;
  // Positions are in microns x 256, so the default linear range runs from 20 to 220 microns.
  linearBottom = 5120, linearTop = 56320, linearGCOLBottom = 5120, linearGCOLTop = 56320;
  zLinBottomLin = zLinTopLin = zApsBottomLin = zApsTopLin = bottomEndStopZ = topEndStopZ = 0;
  linSlope[0] = linSlope[1] = 1.0f;
  linLowCode = 0, linHighCode = kFullScale;
  zAtLowCode = zAtHighCode = 0;
  bzWindow[0] = bzWindow[2] = 660, bzWindow[1] = bzWindow[3] = 1900;
  dampingGain = -1.5f, gainScale = 1.0f;
  velCount = 0, velPrevIn = velFiltered = velPrevZLin = velDamping = 0;
  endStopState = 0;
  clamp = ApsEndStopClampDefaults();
}

// Cubic from microns to mA. Its counterpart ZAtCode uses a separate set of coefficients, so the
// two are not exact inverses of each other.
float CAutoFocusROHM64305::CurrentAt(float z) const {
  return aps.aps_vcm_c0_mAum + aps.aps_vcm_c1_mAum * z + aps.aps_vcm_c2_mAum * z * z + aps.aps_vcm_c3_mAum * z * z * z;
}

// Turns the code into mA around mid-scale and evaluates the open-loop cubic. Code 1024 means no
// current and gives the constant term alone. A zero scale is treated as no current, which avoids a
// division by zero.
float CAutoFocusROHM64305::ZAtCode(float code) const {
  float u = DAC_PER_mA != 0.0f ? (code - 1024.0f) / DAC_PER_mA : 0.0f;
  return (aps.aps_vcm_c0_ummA + aps.aps_vcm_c1_ummA * u + aps.aps_vcm_c2_ummA * u * u +
          aps.aps_vcm_c3_ummA * u * u * u) *
         256.0f;
}

// ---- sensor packet and coil ----

void CAutoFocusROHM64305::APSTriggerPositionRead() {
  if (workingBus == nullptr) return;
  // The transfer fills the member packet after this call returns, so the buffer has to outlive the
  // call. A later estimate made with read false then uses these bytes without waiting on the bus.
  workingBus->ReadAsync(kStreamAddress, nullptr, 0, sensorPacket, kPacketBytes, SEMA(streamCompletion), kFocusTimeout);
}

void CAutoFocusROHM64305::ApsGetRawSensorMeasurement(i32* out) {
  if (out == nullptr) return;
  out[0] = i16(Be16(sensorPacket));
  out[1] = i16(Be16(sensorPacket + 2));
}

// Refreshes the cached coil and sensor values as needed, then hands out the packet. The coil is
// sampled on each call with read set, otherwise after 1000 calls have been counted. The coil
// output is written only on a call that takes the sampling branch, so the caller should give it a
// starting value.
void CAutoFocusROHM64305::ApsGetRawSensorMeasurement(i16* a, i16* b, i32* coil, bool read) {
  if (coilSampleCount > 999 || read) {
    coilSampleCount = 0;
    u8 reg = kRegCoil, v[2] = {0, 0};
    // A failed coil read leaves the last coil values as they were.
    if (workingBus != nullptr && workingBus->Read(kAddress, &reg, 1, v, 2, kFocusTimeout) == 0) {
      float r = float(fabs(double(Be16(v)) * 1.2 / 4095.0));
      // Milliohms x 65536. Even the largest magnitude a 16-bit word can hold gives about 986
      // million, so the conversion to i32 does not overflow.
      float R = float(double(r) * 3.0 / 1.9138 * 1000.0 * 65536.0);
      coilResistance = Trunc(R);
      if (aps.coil_res >= 1 && aps.coil_init_temp >= 1) {
        // R is in milliohms x 65536 and the module's coil word in ohms x 256:
        // the reference is brought to R's unit before they are compared.
        float R0 = float(i32(aps.coil_res) << 8) * 1000.0f;
        // Resistance is taken to rise by 0.4 percent per degree from the module's reference. The
        // result is in degrees x 65536, and the stored temperature, in degrees x 256, is shifted
        // to match. A resistance 4 percent above R0 adds 10 degrees, or 655360.
        float t = ((R - R0) / R0) / 0.004f * 65536.0f + float(i32(aps.coil_init_temp) << 8);
        // Converting a float outside the i32 range is undefined, so the value saturates first.
        // 2147483520 is the largest float below 2 to the 31st.
        coilTemperature = t >= 2147483520.0f ? 2147483647 : t <= -2147483648.0f ? (-2147483647 - 1) : Trunc(t);
      } else {
        coilTemperature = 0;
      }
    }
    // After a failed read this is the resistance from the last successful one, or 0 if there has
    // been none.
    if (coil != nullptr) *coil = coilResistance;
  } else {
    ++coilSampleCount;
  }
  if (read && workingBus != nullptr) {
    u8 packet[kPacketBytes];
    // A failed read keeps the previous packet for the estimate.
    if (workingBus->Read(kStreamAddress, nullptr, 0, packet, kPacketBytes, kFocusTimeout) == 0)
      memcpy(sensorPacket, packet, sizeof packet);
  }
  if (a != nullptr) *a = Be16(sensorPacket);
  if (b != nullptr) *b = Be16(sensorPacket + 2);
}

// Tests the same two calibration words as the coil sampling, so the temperature is used only when
// it was really computed and not when it was set to 0 for lack of a reference.
float CAutoFocusROHM64305::GetLensTemperture() {
  if (coilResistance == 0 || aps.coil_res < 1 || aps.coil_init_temp < 1) return 25.0f;
  return float(coilTemperature) / 65536.0f;
}

void CAutoFocusROHM64305::ApsGetCoilTemp(i32* resistance, i32* temperature) const {
  if (resistance != nullptr) *resistance = coilResistance;
  if (temperature != nullptr) *temperature = coilTemperature;
}

// Stores the words in the packet's byte order, so an estimate with read false takes them for a
// sensor reading. The calibration code uses this to replay recorded points. It also replaces
// lensTemperature, which stays at t until something sets it again.
void CAutoFocusROHM64305::SetAPSRaw(i16 a, i16 b, float t) {
  sensorPacket[0] = u8(u16(a) >> 8), sensorPacket[1] = u8(a);
  sensorPacket[2] = u8(u16(b) >> 8), sensorPacket[3] = u8(b);
  lensTemperature = t;
}

void CAutoFocusROHM64305::ApsGetGravitySag(float* out) {
  // Half of the calibrated sag, in microns x 256: a vcmSag of 70 gives 8960, or 35 microns, the
  // same as the default. The member is refreshed even when out is null, and calibration relies on
  // that.
  gravitySag = aps.vcmSag != 0.0f ? Trunc(fabsf(aps.vcmSag) * 128.0f) : 8960;
  if (out != nullptr) *out = float(gravitySag);
}

void CAutoFocusROHM64305::ApsSetZOffsetEst(float z) {
  // z is in microns; dividing by the linear gain brings it to sensor-signal units, in which the
  // estimate subtracts it. Without a gain the offset becomes 0.
  oeEstimate = aps.APS_Lin_C1 != 0.0f ? z / aps.APS_Lin_C1 : 0.0f;
  CLogger::Print("%s zOffsetEst = %f\n", "ApsSetZOffsetEst", double(oeEstimate));
}

// This chip has no bottom-stop estimate: its term stays 0. a is the
// end-stop offset, b the bottom-stop term, each in microns x 256.
void CAutoFocusROHM64305::ApsGetZOffsetEstBesc(i32* a, i32* b) {
  if (a != nullptr) *a = Trunc(endstopOffset * aps.APS_Lin_C1 * 256.0f);
  if (b != nullptr) *b = 0;
}

void CAutoFocusROHM64305::ApsGetZOffsetEst(i32* a, i32* b) {
  // The applied offset counts only while its flag is on, as in the zLin calculation, so the
  // reported value matches what was subtracted there.
  float oe = zOffsetEstEnable != 0 ? oeEstimate * aps.APS_Lin_C1 : 0.0f;
  if (a != nullptr) *a = Trunc((endstopOffset * aps.APS_Lin_C1 + oe) * 256.0f);
  if (b != nullptr) *b = Trunc(oe * 256.0f);
}

void CAutoFocusROHM64305::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
  float const k = aps.APS_Lin_C1;
  if (b != nullptr) *b = bescEstimate * k;
  if (a != nullptr) *a = (bescEstimate + endstopOffset) * k;
  // Leaves out what the system configuration already accounted for, so c shows only the change
  // since then.
  if (c != nullptr) *c = (bescEstimate + endstopOffset - sysCfgOffset) * k;
}

void CAutoFocusROHM64305::ApsGetZOffsetEst(float* a, float* b, float* c) const {
  float const oe = zOffsetEstEnable != 0 ? oeEstimate * aps.APS_Lin_C1 : 0.0f;
  // Must run first: it assigns the outputs, and the lines below add to them.
  ApsGetZOffsetEstBesc(a, b, c);
  if (a != nullptr) *a += oe;
  if (b != nullptr) *b += oe;
  if (c != nullptr) *c += oe;
}

// ---- the estimate ----

float CAutoFocusROHM64305::ApsBzCorrection(float code) {
  float n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta, k;
  if (code < 660.0f) {
    k = n;
  } else if (code > 1900.0f) {
    k = p;
  } else {
    float t = (code - 660.0f) / 1240.0f;
    // The clamp keeps rounding from taking the mix outside the two gains, whichever of them is
    // larger.
    k = Clampf(p * t + (1.0f - t) * n, n < p ? n : p, n < p ? p : n);
  }
  return (code - 1024.0f) * k;
}

// Sensor signal caused by the stabilisation: a second-order surface in x and y plus a term for the
// drives last given to APSSetB1B2. There is no constant term here; ois_inter_c0 is used as the
// neutral signal in ApsGetNeutralPosition.
float CAutoFocusROHM64305::APSDeltaGetOisInterOffset(float x, float y) {
  float h = interFactor;
  bool blend = (aps.apsCalibrationOption & 4) != 0;
  float const c[5] = {aps.ois_inter_c1, aps.ois_inter_c2, aps.ois_inter_c3, aps.ois_inter_c4, aps.ois_inter_c5};
  float const m[5] = {aps.ois_inter_c1_M, aps.ois_inter_c2_M, aps.ois_inter_c3_M, aps.ois_inter_c4_M,
                      aps.ois_inter_c5_M};
  float k[5];
  // With option bit 2 set, an interFactor of 0 selects the first table, 1 the second, and values
  // between interpolate. With the bit clear the second table is ignored.
  for (int i = 0; i < 5; ++i) k[i] = blend ? c[i] + h * (m[i] - c[i]) : c[i];
  float drive = aps.ois_inter_b1 * float(oisDrive[0]) + aps.ois_inter_b2 * float(oisDrive[1]);
  diag[1] = Trunc(drive * 256.0f);
  return k[0] * x + k[1] * x * x + k[2] * y + k[3] * x * y + k[4] * y * y + drive;
}

// The same surface from fixed-point coefficients: the linear terms are scaled by 1/256, the
// squared, cross and drive terms by 1/32768. The second table is blended in for two exact option
// values, not by testing a bit as in the delta version.
float CAutoFocusROHM64305::APSGetOisInterOffset(sApsSphereCalData const& a, sApsSphereCalData const& b, float x,
                                                float y) {
  float h = interFactor;
  double c[6] = {double(a.c0), double(a.c1), double(a.c2), double(a.c3), double(a.c4), double(a.c5)};
  if (aps.apsCalibrationOption == 253 || aps.apsCalibrationOption == 248) {
    double const bc[6] = {double(b.c0), double(b.c1), double(b.c2), double(b.c3), double(b.c4), double(b.c5)};
    // The blend is cut to whole numbers, so it stays in the integer steps of the fixed-point
    // scale. Index 0 is skipped because the constant does not enter the sum, and B1 and B2 always
    // come from table a.
    for (int i = 1; i < 6; ++i) c[i] = double(Trunc(c[i] + double(h) * (bc[i] - c[i])));
  }
  double k15 = 1.0 / 32768.0, k8 = 1.0 / 256.0;
  double r = k15 * a.B1 * oisDrive[0] + k15 * a.B2 * oisDrive[1] + k8 * c[1] * x + k15 * c[2] * x * x + k8 * c[3] * y +
             k15 * c[4] * x * y + k15 * c[5] * y * y;
  return float(r);
}

// Takes half the sensor difference, removes the disturbances in signal units, corrects for
// temperature in two passes and maps the result to microns x 256. It uses focusDrive for the coil
// field and the open-loop position, so that member must hold the code that belongs to the packet.
// It also updates lastEstimate, zLin, zOL and tempCorrSignal, which callers may read instead of z.
void CAutoFocusROHM64305::APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float cross, bool read, bool) {
  zOL = GetOLTargetPosition(i16(focusDrive), GravityZ);
  i16 a = 0, b = 0;
  ApsGetRawSensorMeasurement(&a, &b, nullptr, read);
  // Because of this halving, replayed calibration codes are doubled and paired with 0: words 2 x
  // 500 and 0 give a signal of 500.
  float raw = (float(a) - float(b)) / 2.0f;
  float oi = oisInterOn != 0 ? APSDeltaGetOisInterOffset(float(oisX) / 256.0f, float(oisY) / 256.0f) : 0.0f;
  float bz = 0.0f, cr = 0.0f;
  if (bzOn != 0) {
    float d = float(focusDrive), lo = bzWindow[2], hi = bzWindow[3];
    float n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta, k;
    if (d <= lo) {
      k = n;
    } else if (d >= hi) {
      k = p;
    } else {
      // This branch is reached only with lo < d < hi, so the divisor is positive even if the
      // window was set empty or reversed.
      float t = (d - lo) / (hi - lo);
      k = Clampf(p * t + (1.0f - t) * n, n < p ? n : p, n < p ? p : n);
    }
    bz = k * (d - 1024.0f);
    cr = aps.UT_AF_emCOupling_Delta * cross;
  }
  diag[0] = Trunc(oi * 256.0f), diag[12] = Trunc(bz * 256.0f), diag[13] = Trunc(cr * 256.0f);
  float dT = lensTemperature - aps.ApsInitialTemp_Delta;
  // secondZOffset is in microns and is converted to signal units, like the other terms of the sum
  // below.
  float second = aps.APS_Lin_C1 != 0.0f ? secondZOffset / aps.APS_Lin_C1 : 0.0f;
  float x = raw - oi - bz - endstopOffset - cr - second - dT * aps.beta_Delta - dT * dT * aps.d2_Delta;
  float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2, C3 = aps.APS_Delta_C3;
  // The first pass gives a provisional position, needed because the temperature error corrected
  // below depends on where the lens is.
  float zc = C0 + C1 * x + C2 * x * x + C3 * x * x * x;
  // A top end stop of 0 means the stops are not calibrated. Otherwise the clamp keeps the
  // fifth-order polynomial within the lens travel, outside which its high powers grow quickly.
  if (aps.aps_topEndStop_zPos != 0.0f) zc = Clampf(zc, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos);
  float poly = aps.APS_Delta_A1 * zc + aps.APS_Delta_A2 * zc * zc + aps.APS_Delta_A3 * zc * zc * zc +
               aps.APS_Delta_A4 * zc * zc * zc * zc + aps.APS_Delta_A5 * zc * zc * zc * zc * zc;
  float xt = x - dT * aps.rho_Delta * poly;
  float xl = zOffsetEstEnable != 0 ? xt - oeEstimate : xt;
  // The linear estimate removes oeEstimate while its flag is on; the cubic result returned in z is
  // taken from xt and keeps it.
  zLin = Trunc((aps.APS_Lin_C0 + aps.APS_Lin_C1 * xl) * 256.0f);
  // The last argument is true while the drive lies in the linear code range, both ends included.
  ApsLatestKeep(zLin, zOL, zOffsetEstEnable != 0 ? Trunc(oeEstimate * aps.APS_Lin_C1 * 256.0f) : 0,
                focusDrive >= linLowCode && focusDrive <= linHighCode);
  i32 out = Trunc((C0 + C1 * xt + C2 * xt * xt + C3 * xt * xt * xt) * 256.0f);
  float u = xt - oeEstimate;
  posWoOffset = Trunc((C0 + C1 * u + C2 * u * u) * 256.0f);
  lastEstimate = out;
  estimateDrive = focusDrive;
  // Kept for SetRecalibratedApsRawOffsetValue, which compares two of these signals to find the
  // end-stop offset.
  tempCorrSignal = xt;
  diag[4] = zLin, diag[5] = zOL, diag[8] = Trunc(x * 256.0f), diag[10] = Trunc(oeEstimate * aps.APS_Lin_C1 * 256.0f);
  if (z != nullptr) *z = out;
}

// Open-loop position of a code in a given orientation, in microns x 256. Inside the linear codes
// the cubic is used; outside, a straight line with the cubic's slope at the nearer end, since a
// cubic can turn away quickly beyond its fitted range. zAtLowCode and zAtHighCode must already
// match the two end codes.
i32 CAutoFocusROHM64305::GetOLTargetPosition(i16 code, float gravity) {
  float c = float(code);
  auto slope = [&](float end) {
    float u = DAC_PER_mA != 0.0f ? (end - 1024.0f) / DAC_PER_mA : 0.0f;
    return aps.aps_vcm_c1_ummA + 2.0f * aps.aps_vcm_c2_ummA * u + 3.0f * aps.aps_vcm_c3_ummA * u * u;
  };
  float lo = float(linLowCode), hi = float(linHighCode);
  float zf;
  if (c >= lo && c <= hi)
    zf = ZAtCode(c);
  else if (c > hi)
    zf = zAtHighCode + (c - hi) / DAC_PER_mA * slope(hi) * 256.0f;
  else
    zf = zAtLowCode + (c - lo) / DAC_PER_mA * slope(lo) * 256.0f;
  // Gravity 1 adds no sag, 0 adds gravitySag and -1 adds twice that: with 8960 the shifts are 0,
  // 35 and 70 microns.
  i32 out = Trunc(zf) + Trunc((1.0f - gravity) * float(gravitySag));
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 bottom = Trunc(aps.aps_bottomEndStop_zPos * 256.0f), top = Trunc(aps.aps_topEndStop_zPos * 256.0f);
    out = out < bottom ? bottom : out > top ? top : out;
  }
  // Removes the sag shift from the code, the same amount by which BzWindowUpdate moves its window,
  // so it can be compared with limits that do not depend on orientation.
  float shifted = c + (1.0f - gravity) * -0.5f * sagCodes;
  endStopState = 0;
  // The state is set only in the lower half of the laser-measured range. Every call starts it
  // again from 0, including calls made just to convert a code.
  if (shifted >= lo && shifted <= hi && out <= (aps.linear_zLaser_BottomLin + aps.linear_zLaser_TopLin) / 2)
    endStopState = gravity >= -0.25f ? 1 : 2;
  return out;
}

// ---- calibration ----

void CAutoFocusROHM64305::ApsGetNeutralPosition() {
  SetAPSRaw(i16(Trunc(2.0f * aps.ois_inter_c0)), 0, aps.ApsInitialTemp_Delta);
  APSDeltaGetPosition(&dualHeightN, 0, 0, 0.0f, false, false);
  SetAPSRaw(i16(Trunc(2.0f * aps.ois_inter_c0_M)), 0, aps.ApsInitialTemp_Delta);
  APSDeltaGetPosition(&dualHeightM, 0, 0, 0.0f, false, false);
  // A calibrated position in microns takes precedence over the one found from the sensor signal.
  neutralPos = aps.pAps_B_zPos != 0.0f ? Trunc(aps.pAps_B_zPos * 256.0f) : dualHeightN;
  // Without an open-loop model, a straight line through the neutral position is used, with the
  // module's sensitivity in microns per mA as its slope.
  if (aps.aps_vcm_c0_ummA == 0.0f && aps.aps_vcm_c1_ummA == 0.0f) {
    aps.aps_vcm_c1_ummA = aps.vcmSensitivity;
    aps.aps_vcm_c0_ummA = float(neutralPos) / 256.0f;
  }
}

// Replays four recorded points to find where the linear estimate puts the range ends and the end
// stops. The corrections are off meanwhile and their flags are restored at the end. The packet and
// lensTemperature are left holding the last point.
void CAutoFocusROHM64305::ApsCalculateLinearRange() {
  u8 oi = oisInterOn, bzc = bzOn;
  oisInterOn = bzOn = 0;
  // The four points: linear bottom, linear top, the bottom and top end stops.
  i16 const raw[4] = {i16(aps.endstopCodeA), i16(aps.endstopCodeB), aps.endstop_MI_Delta, i16(aps.endstopCodeC)};
  float const temp[4] = {aps.endstopTempA, aps.endstopTempB, aps.endstop_APS_DeltaTemp, aps.endstopTempC};
  i32 zl[4], est[4];
  for (int i = 0; i < 4; ++i) {
    SetAPSRaw(i16(2 * raw[i]), 0, temp[i]);
    APSDeltaGetPosition(&est[i], 0, 0, 0.0f, false, false);
    zl[i] = zLin;
  }
  zLinBottomLin = zl[0], zApsBottomLin = est[0];
  zLinTopLin = zl[1], zApsTopLin = est[1];
  bottomEndStopZ = zl[2], topEndStopZ = zl[3];
  linSlope[0] = linSlope[1] = 1.0f;
  float laserB = float(aps.linear_zLaser_BottomLin), laserT = float(aps.linear_zLaser_TopLin);
  float stopB = aps.aps_bottomEndStop_zPos * 256.0f, stopT = aps.aps_topEndStop_zPos * 256.0f;
  // The slope compares the linear estimate's travel with the measured travel between the range end
  // and the stop. A span of 2560 against 3200 gives 0.8. The tests make the divisor nonzero and
  // the ratio positive; if they fail, the slope stays 1.
  if (aps.linear_zLaser_BottomLin != 0 && stopB < laserB && zLinBottomLin > bottomEndStopZ)
    linSlope[0] = Clampf(float(zLinBottomLin - bottomEndStopZ) / (laserB - stopB), 0.0f, 2.0f);
  if (aps.linear_zLaser_TopLin != 0 && stopT > laserT && zLinTopLin < topEndStopZ)
    linSlope[1] = Clampf(float(zLinTopLin - topEndStopZ) / (laserT - stopT), 0.0f, 2.0f);
  oisInterOn = oi, bzOn = bzc;
}

// Finds how far the calibrated position scale lies from the image distance. Each fit chart gives
// an image distance by the thin-lens formula, its fitted position is subtracted, and the
// differences are averaged into microns x 256. With no usable chart the offset is 0.
void CAutoFocusROHM64305::APSGetFocusOffset(i32* out) {
  float e = float(aps.EFL) / 65536.0f;
  float sum = 0;
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    // A chart distance of 0, or at the focal length, gives no image distance.
    if (e == 0.0f || aps.pflFitDistance[i] == 0.0f) continue;
    float den = 1.0f / e - 1.0f / aps.pflFitDistance[i];
    if (den == 0.0f) continue;
    // The formula works in millimetres and the factor 1000 gives microns: a focal length of 6.6
    // and a chart at 1000 give about 6643.8.
    sum += 1000.0f / den - aps.pflFitZ[i];
    ++n;
  }
  i32 o = n != 0 ? Trunc(sum / float(n) * 256.0f) : 0;
  pflOffset = focusOffset = o;
  u8 bz = bzOn;
  u16 drive = focusDrive;
  bzOn = 1;
  // Changes only the remembered drive, so the infinity point is estimated with the coil field that
  // belongs to the low focus code.
  ApsSetRawActuatorValueManual(focusLow);
  SetAPSRaw(i16(2 * aps.pflRawDelta), 0, aps.PFL_Temp_Delta);
  APSDeltaGetPosition(&infinityFocusPosition, 0, 0, 0.0f, false, false);
  bzOn = 0;
  (void)bz;
  focusDrive = drive;  // the chip was not driven there
  pflOffset = pflOffsetNVM = o;
  if (out != nullptr) *out = o;
}

// Loads a module's record and derives everything that depends on it. The order matters: the record
// and the current scale come first, then the linear codes, then the open-loop positions, then the
// replayed sensor points. The record must hold at least sizeof aps bytes; null changes nothing.
void CAutoFocusROHM64305::APSCalibrationDataSet(void const* record) {
  if (record == nullptr) return;
  memcpy(&aps, record, sizeof aps);
  // The two scales are reciprocals of each other and must be changed together.
  if (aps.cameraBuild < 48) DAC_PER_mA = 8.3551016f, mA_PER_DAC = 0.11968735f;
  u8 orient = aps.apsBlockFlags;
  // Polarity is 1 when the two low bits are equal: flags 0 and 3 give 1, flags 1 and 2 give 0.
  polarity = ((orient & 1) == ((orient >> 1) & 1)) ? 1 : 0;
  // Offsets found at run time would shift the replayed factory points, so they are set aside here
  // and put back once the ranges are derived.
  float savedEndstop = endstopOffset, savedOe = oeEstimate, savedSecond = secondZOffset;
  endstopOffset = oeEstimate = secondZOffset = 0;
  apsCurrentBiasReg = aps.apsCurrentBiasReg, afeOffsetReg = aps.afeOffsetReg, afeOffsetRegC = aps.afeOffsetRegC;
  eflTempCoe = aps.EFL_Model_Temp_COE;
  if ((aps.apsCalibrationOption & 0x40) != 0) deltaCal[0] = deltaCal[1] = 1;
  APSGetFocusOffset(nullptr);
  updateAFDACLimits();
  sensitivity[0] = aps.vcmSensitivity, sensitivity[1] = 0.13678554f;
  focusModel[0] = aps.focusModelA != 0.0f ? aps.focusModelA : 7800.0f;
  focusModel[1] = aps.focusModelB != 0.0f ? aps.focusModelB : 400.0f;
  defaultPosition[0] = aps.infdPeak, defaultPosition[1] = aps.mcupPeak;

  // The linear range's codes and the open-loop positions there.
  if (aps.linear_Top_Delta_DAC != 0 && aps.linear_Bottom_Delta_DAC != 0) {
    linHighCode = aps.linear_Top_Delta_DAC, linLowCode = aps.linear_Bottom_Delta_DAC;
  } else {
    // Without calibrated codes, the current model supplies the codes that hold the lens at the
    // ends of the linear range.
    linLowCode = i16(Trunc(DAC_PER_mA * CurrentAt(float(linearBottom) / 256.0f) + 1024.0f));
    linHighCode = i16(Trunc(DAC_PER_mA * CurrentAt(float(linearTop) / 256.0f) + 1024.0f));
  }
  // GetOLTargetPosition extends its lines from these two values, so they must be set before the
  // conversions that follow.
  zAtHighCode = ZAtCode(float(linHighCode)), zAtLowCode = ZAtCode(float(linLowCode));

  i32 zInf = GetOLTargetPosition(i16(dacLimitInf), 1.0f);
  i32 zMacroUp = GetOLTargetPosition(i16(aps.mcupPeak), 1.0f);
  i32 zInfDown = GetOLTargetPosition(i16(aps.infdPeak), -1.0f);
  // The margin of 6400 is 25 microns beyond the macro position, and the same is taken below the
  // lower of the two infinity positions.
  linearGCOLTop = zMacroUp + 6400;
  linearGCOLBottom = (zInf < zInfDown ? zInf : zInfDown) - 6400;
  if (aps.aps_topEndStop_zPos != 0.0f) {
    // Calibrated stops limit the range further, to 10 microns below the top stop and 15 microns
    // above the bottom one.
    i32 top = Trunc((aps.aps_topEndStop_zPos - 10.0f) * 256.0f);
    i32 bottom = Trunc((aps.aps_bottomEndStop_zPos + 15.0f) * 256.0f);
    if (linearGCOLTop > top) linearGCOLTop = top;
    if (linearGCOLBottom < bottom) linearGCOLBottom = bottom;
  }
  gcolEnds[0] = u32(linearGCOLTop), gcolEnds[1] = u32(linearGCOLBottom);

  ApsCalculateLinearRange();
  // Capped at 45 microns. The slopes were computed before this, so the cap does not affect them.
  if (zLinBottomLin > 11520) zLinBottomLin = 11520;
  float sB = linSlope[0], sT = linSlope[1];
  if (aps.linear_zLaser_BottomLin != 0 && aps.linear_zLaser_TopLin != 0) {
    // The bottom goes 25 microns below the linear point but stays at least 15 above the stop, both
    // scaled by the slope. With a slope of 1, a linear point of 11520 and a stop at 2560, the
    // choices are 5120 and 6400, and 6400 wins.
    float a = float(zLinBottomLin) - 6400.0f * sB, b = 3840.0f * sB + float(bottomEndStopZ);
    linearBottom = Trunc(a > b ? a : b);
    linearTop = Trunc(6400.0f * sT + float(zLinTopLin));
    if (aps.cameraBuild <= 63) {
      i32 lowered = Trunc(float(topEndStopZ) - 2560.0f * sT);
      if (lowered < linearTop) linearTop = lowered;
    }
  } else {
    linearBottom = Trunc(float(zLinBottomLin) - 6400.0f * sB);
    linearTop = Trunc(6400.0f * sT + float(zLinTopLin));
  }

  oisInterOn = bzOn = 0;
  ApsGetNeutralPosition();
  // Restored before the bottom stop is estimated, so bottomEndstop includes this offset. The other
  // two offsets stay at 0 until the end.
  endstopOffset = savedEndstop;
  u16 drive = focusDrive;
  SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
  if ((aps.apsCalibrationOption & 0x10) == 0) {
    bzOn = 1;
    // The stop was recorded with the coil driven, so its field is corrected at the mean of the two
    // recorded codes.
    ApsSetRawActuatorValueManual((i32(aps.endstopDacA) + i32(aps.endstopDacB)) / 2);
  } else {
    bzOn = 0;
  }
  APSDeltaGetPosition(&bottomEndstop, 0, 0, 0.0f, false, false);
  focusDrive = drive;  // the chip was not driven there
  oisInterOn = bzOn = 1;
  ApsGetGravitySag(nullptr);
  // Gives the position getters a plausible lens position until the first estimate from a real
  // reading.
  lastEstimate = zLin = neutralPos;

  float zn = float(neutralPos) / 256.0f, s = 2.0f * float(gravitySag) / 256.0f;
  // The code change between gravity 1 and -1, which differ by twice gravitySag. If the model is
  // just 0.5 mA per micron, with 8.355 codes per mA and a gravitySag of 8960, s is 70 and sagCodes
  // is about -292.
  sagCodes = -DAC_PER_mA * (CurrentAt(zn + s) - CurrentAt(zn));
  bzWindow[0] = bzWindow[2] = 660.0f, bzWindow[1] = bzWindow[3] = 1900.0f;
  if (aps.apsModeFlagA != 0) {
    if (aps.Bottom_endStop_DAC != 0) bzWindow[2] = aps.Bottom_endStop_DAC;
    if (aps.Top_endStop_DAC != 0) bzWindow[3] = aps.Top_endStop_DAC;
  }
  // A zero count makes the next filtered move seed its filter again.
  velCount = 0, velPrevZLin = velPrevIn = velFiltered = 0;
  oeEstimate = savedOe, secondZOffset = savedSecond;
}

// Moves the coil-field window with the orientation: no shift at gravity 1, all of sagCodes at -1.
// With sagCodes at -200 and gravity 0, the window 660 to 1900 becomes 560 to 1800. Modules without
// the mode flag keep the fixed window.
void CAutoFocusROHM64305::BzWindowUpdate(float g) {
  bzWindow[0] = 660.0f, bzWindow[1] = 1900.0f;
  if (aps.apsModeFlagA != 0) {
    float shift = (1.0f - g) * 0.5f * sagCodes;
    bzWindow[0] = bzWindow[2] = 660.0f + shift;
    bzWindow[1] = bzWindow[3] = 1900.0f + shift;
    // A calibrated stop code replaces the nominal edge only in the adjusted pair, the one the
    // estimate uses; 0 means not calibrated.
    if (aps.Bottom_endStop_DAC != 0) bzWindow[2] = float(aps.Bottom_endStop_DAC) + shift;
    if (aps.Top_endStop_DAC != 0) bzWindow[3] = float(aps.Top_endStop_DAC) + shift;
  } else {
    bzWindow[2] = 660.0f, bzWindow[3] = 1900.0f;
  }
}

void CAutoFocusROHM64305::UseNominalEFL(bool) {
  // About 6.6 mm in units of 1/65536 mm. The focus offset depends on the focal length and so has
  // to be computed again.
  aps.EFL = 432537;
  APSGetFocusOffset(nullptr);
}

// Sets the end-stop offset from a new reading: the corrected signal of the given words less that
// of the factory's bottom-stop point. Both go through the same estimate, so the difference shows
// how far the sensors have moved since calibration.
void CAutoFocusROHM64305::SetRecalibratedApsRawOffsetValue(i16 w, i16 e, float t, i16 drive, i32 oisX, i32 oisY,
                                                           bool sysCfg) {
  float savedOe = oeEstimate, savedSecond = secondZOffset;
  // Cleared so that these offsets are not counted again within the new one.
  oeEstimate = secondZOffset = 0;
  sysOffsetW = w, sysOffsetE = e, sysSensorTemp = t;
  oisInterOn = (oisX != 0 || oisY != 0) ? 1 : 0;
  float savedNeutral[2] = {neutralOis[0], neutralOis[1]};
  neutralOis[0] = neutralOis[1] = 0;
  lastEstimate = 0;
  bzOn = 0;
  SetAPSRaw(w, e, t);
  ApsSetRawActuatorValueManual(drive);
  float s = tempCorrSignal;
  u16 before = focusDrive;
  if ((aps.apsCalibrationOption & 1) == 0) {
    lastEstimate = 0;
    bzOn = 1;
    SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
    ApsSetRawActuatorValueManual((i32(aps.endstopDacA) + i32(aps.endstopDacB)) / 2);
  } else {
    bzOn = 0;
    SetAPSRaw(i16(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_DeltaTemp);
  }
  APSDeltaGetPosition(nullptr, oisX, oisY, 0.0f, false, false);
  float r = tempCorrSignal;
  lastEstimate = 0;
  bzOn = 1;
  SetAPSRaw(w, e, t);
  ApsSetRawActuatorValueManual(drive);
  // Estimates the new reading with the coil field for its own drive; the reference above used the
  // factory's stop codes.
  APSDeltaGetPosition(nullptr, oisX, oisY, 0.0f, false, false);
  float offset = tempCorrSignal - r;
  focusDrive = before;
  oisInterOn = bzOn = 1;
  usingRawOffset = 1;
  apsOffsetWords[0] = Trunc(s), apsOffsetWords[1] = 0;
  endstopOffset = offset;
  // Keeps this offset as the baseline that ApsGetZOffsetEstBesc subtracts for its third value.
  if (sysCfg) sysCfgOffset = offset;
  neutralOis[0] = savedNeutral[0], neutralOis[1] = savedNeutral[1];
  oeEstimate = savedOe, secondZOffset = savedSecond;
  // Where the raw values now put the lens: the reference a later field
  // calibration's edge is checked against.
  i32 z = 0;
  SetAPSRaw(w, e, t);
  // Must follow the restored offsets and flags, so that z is the position the estimate will report
  // from now on.
  APSDeltaGetPosition(&z, oisX, oisY, 0.0f, false, false);
  RawOffsetApplied(Trunc(offset * 256.0f), z);
}

void CAutoFocusROHM64305::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) {
  if (out == nullptr) return;
  CAutoFocusApsMetaDataSample s;
  memcpy(&s, out, sizeof s);  // words 6 and 7 are the caller's
  s.w[0] = diag[0], s.w[1] = diag[1];
  s.w[2] = APSGetObjectDistance(lastEstimate);
  s.w[3] = APSGetOpticalFocusPosition(lastEstimate);
  s.w[4] = zLin, s.w[5] = zOL;
  s.w[8] = diag[8], s.w[9] = 0, s.w[10] = diag[10], s.w[11] = 0;
  s.w[12] = diag[12], s.w[13] = diag[13];
  memcpy(out, &s, sizeof s);
}

// ---- moves ----

// The code for a displacement dz (1/256 micron) from the neutral position,
// limited to the chip's codes and, when asked, to the gravity window; the
// displacement the final code stands for when a limit changed it.
i32 CAutoFocusROHM64305::ApsDrive(float dz, bool windowed, u16* code) {
  float G = aps.vcmSensitivity != 0.0f ? DAC_PER_mA / aps.vcmSensitivity : 0.0f;
  // G is in codes per micron. With G = 4, a displacement of 2560 (10 microns) gives 1024 + 40 =
  // 1064.
  i32 computed = Trunc(double(G) * double(dz) / 256.0) + kMidScale;
  i32 c = computed < 0 ? 0 : computed > kFullScale ? kFullScale : computed;
  i32 before = c;
  if (windowed && dacLimitingForAps != 0)
    c = c < gravityLimitInf ? gravityLimitInf : c > gravityLimitMac ? gravityLimitMac : c;
  // With limiting on, only a change made by the gravity window counts; with it off, the cut to the
  // chip's range does.
  bool changed = dacLimitingForAps != 0 ? c != before : c != computed;
  *code = u16(c);
  // INT32_MIN tells the caller that the request stands and its own value is to be reported.
  if (!changed || G == 0.0f) return INT32_MIN;
  return Trunc(double(c - kMidScale) * 256.0 * (1.0 / double(G)));
}

void CAutoFocusROHM64305::APSMoveToPositionOL(i32 z, i32* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = Trunc(aps.aps_bottomEndStop_zPos * 256.0f), hi = Trunc(aps.aps_topEndStop_zPos * 256.0f);
    z = z < lo ? lo : z > hi ? hi : z;
  }
  // Mid-scale leaves the lens at the neutral position plus the sag of this orientation, so the
  // drive only has to supply the difference from there.
  float dz = float(z - Trunc((1.0f - GravityZ) * float(gravitySag) + float(neutralPos)));
  u16 code;
  i32 r = ApsDrive(dz, true, &code);
  i32 reported = r != INT32_MIN ? r : z;
  targetPosition = code;
  // An unchanged code needs no bus transfer; the filtered move below writes on every call.
  if (code != focusDrive) WriteCode(code);
  currentDac = focusDrive = code;
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
}

// Open-loop move through a first-order low-pass on the target. The weights add up to 1 (twice
// 0.11216024 plus 0.7756795), so a constant target is reached without a lasting error. After
// calibration clears the state, a first target of 25600 gives about 22729.
void CAutoFocusROHM64305::APSMoveToPositionVelOL(i32 z, i32* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = Trunc(aps.aps_bottomEndStop_zPos * 256.0f), hi = Trunc(aps.aps_topEndStop_zPos * 256.0f);
    z = z < lo ? lo : z > hi ? hi : z;
  }
  if (velCount < 1) velFiltered = float(z);
  velFiltered = (velPrevIn + float(z)) * 0.11216024f + velFiltered * 0.7756795f;
  velPrevIn = float(z);
  float f;
  if (velCount < 4) {
    ++velCount;
    f = velFiltered;
  } else {
    velDamping = dampingGain * 0.0f * (float(zLin) - velPrevZLin) + velDamping * 0.04321f;
    f = velFiltered + velDamping;
  }
  velPrevZLin = float(zLin);
  float dz = float(Trunc(f) - Trunc((1.0f - GravityZ) * float(gravitySag) + float(neutralPos)));
  u16 code;
  i32 r = ApsDrive(dz, true, &code);
  i32 reported = r != INT32_MIN ? r : z;
  targetPosition = code;
  WriteCode(code);
  currentDac = focusDrive = code;
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
}

// dz is a displacement from mid-scale: unlike the open-loop moves, this one adds neither the
// neutral position nor the sag, so the caller must have allowed for them.
void CAutoFocusROHM64305::APSMoveToPosition(i32 dz, i32* out) {
  float G = aps.vcmSensitivity != 0.0f ? DAC_PER_mA / aps.vcmSensitivity : 0.0f;
  i32 computed = Trunc(double(G) * double(dz) / 256.0) + kMidScale;
  i32 c = computed < 0 ? 0 : computed > kFullScale ? kFullScale : computed;
  i32 reported = dz;
  if (dacLimitingForAps != 0) {
    // Codes far outside the gravity window are pulled back to it.
    i32 limited = c;
    // The window has a tolerance of 10 percent. With a lower limit of 600, code 560 is kept and
    // code 500 becomes 600.
    if (c < Trunc(0.9f * float(gravityLimitInf))) limited = gravityLimitInf;
    if (c > Trunc(1.1f * float(gravityLimitMac))) limited = gravityLimitMac;
    if (limited != c && G != 0.0f) reported = Trunc(double(limited - kMidScale) * 256.0 * (1.0 / double(G)));
    c = limited;
  } else if (c != computed && G != 0.0f) {
    reported = Trunc(double(c - kMidScale) * 256.0 * (1.0 / double(G)));
  }
  if (u16(c) != focusDrive) WriteCode(u16(c));
  currentDac = focusDrive = u16(c);
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
}

// Smooths the last raw request and adds damping from the change in zLin between calls, so it needs
// a fresh estimate between calls to act. It uses the same filter state as APSMoveToPositionVelOL,
// but here the input is a code, not a position.
void CAutoFocusROHM64305::APSMaintainDACVelOL() {
  float x = float(rawDriveRequest);
  if (velCount < 1) velFiltered = x;
  velFiltered = (velPrevIn + x) * 0.11216024f + velFiltered * 0.7756795f;
  velPrevIn = x;
  // The first four calls take no difference, which gives velPrevZLin time to hold a current value.
  float diff = velCount < 4 ? 0.0f : float(zLin) - velPrevZLin;
  velDamping = dampingGain * diff + velDamping * 0.04321f;
  velPrevZLin = float(zLin);
  float u = float(GetOLTargetPosition(i16(focusDrive), GravityZ)) / 256.0f;
  float s = aps.vcmSensitivityInv;
  // The damping gain follows the lens position but stays within 20 percent of the module's inverse
  // sensitivity.
  float g = Clampf(gainScale * (aps.aps_vcm_d1_Delta + aps.aps_vcm_d2_Delta * u + aps.aps_vcm_d3_Delta * u * u),
                   0.8f * s, 1.2f * s);
  i32 drive = kMidScale;
  if (velCount < 4)
    ++velCount;
  else
    drive = Trunc(g * DAC_PER_mA * velDamping / 256.0f + velFiltered);
  u16 code = u16(drive & 0x7FF);
  if (code != focusDrive) {
    WriteCode(code);
    currentDac = focusDrive = code;
  }
}

int CAutoFocusROHM64305::ApsSetRawActuatorValue(i16 v) {
  u16 code = u16(v < 0 ? 0 : v > i16(kFullScale) ? i16(kFullScale) : v);
  // The request is also kept for APSMaintainDACVelOL, which filters toward it.
  focusDrive = rawDriveRequest = code;
  return WriteCode(code);
}

// Sets the remembered code without driving the chip, so an estimate can be made as if the coil
// were at v. Code that uses it for a trial must put focusDrive back afterwards.
void CAutoFocusROHM64305::ApsSetRawActuatorValueManual(i32 v) {
  focusDrive = u16(v < 0 ? 0 : v > i32(kFullScale) ? i32(kFullScale) : v);
}

void CAutoFocusROHM64305::APSGetCoilCurrentCode(i32* out) {
  if (out == nullptr) return;
  // At 0.11968735 mA per step, code 1124 is 11.97 mA, or 81.7 steps, which the next line rounds to
  // 82; halves round away from zero.
  float const c = (float(focusDrive) - float(kMidScale)) * mA_PER_DAC * (1024.0f / 150.0f);
  *out = i32(c < 0.0f ? c - 0.5f : c + 0.5f);
}

// The sweep starts at the bottom of the linear range and ends at the
// bottom end stop, both moved by the sag this orientation adds.
u32 CAutoFocusROHM64305::ApsGetBzNearEndStop(i16* firstCommand, i16* endStopCode, bool withSag) {
  // The same shift as in BzWindowUpdate, so the sweep and the coil-field window move together.
  float const s = withSag ? sagCodes * (1.0f - GravityZ) / 2.0f : 0.0f;
  if (firstCommand != nullptr) *firstCommand = i16(Trunc(s + float(aps.linear_Bottom_Delta_DAC)));
  if (endStopCode != nullptr) *endStopCode = i16(Trunc(s + float(aps.Bottom_endStop_DAC)));
  return 1;
}

// ---- end-stop clamp ----

void CAutoFocusROHM64305::APSEndStopClampCompute(i32 target, i32 drive, i32* out) {
  ApsEndStopClampCompute(clamp, kApsEndStopClampFamily, target, drive, out);
}

void CAutoFocusROHM64305::setEndStopClampFlag(i32 mode) {
  infoOutputter("the new clamping mode is %d \n", int(mode));
  ApsEndStopClampModeSet(clamp, kApsEndStopClampFamily, mode);
  clampingMode = u32(mode);
}

// ---- focal conversions ----

float CAutoFocusROHM64305::EflNow() const {
  // The coefficient is in microns per degree and EFL in millimetres x 65536. At 2.55 and 10
  // degrees above the reference, the focal length grows by 25.5 microns, or 1671.
  return float(Trunc((lensTemperature - aps.EFL_Temp_Delta) * eflTempCoe * 65536.0f / 1000.0f) + aps.EFL);
}

u32 CAutoFocusROHM64305::ApsGetEFL() {
  return u32(Trunc((lensTemperature - aps.EFL_Temp_Delta) * eflTempCoe * 65536.0f / 1000.0f + float(aps.EFL)));
}

u32 CAutoFocusROHM64305::ApsGetDDF() {
  i32 p = APSGetOpticalFocusPosition(lastEstimate);
  // These builds use a linear model of the distortion factor in the lens position; the others
  // derive the value from the optical position.
  if (aps.cameraBuild < 64 && aps.cameraBuild != 48)
    return u32(Trunc(aps.dynamicDistortionFactor_m * float(lastEstimate) * 1000.0f +
                     aps.dynamicDistortionFactor_b * 1000.0f * 256.0f));
  // Converts millimetres x 65536 to microns x 256. The product needs 64 bits: 432537 x 1000 is
  // still within 32, but five times that is not.
  return u32(i32(i64(p) * 1000 / 256));
}

i32 CAutoFocusROHM64305::APSGetOpticalFocusPosition(i32 z) const {
  // Adds the offset to get the image distance and converts microns x 256 to millimetres x 65536.
  // The shift is made in 64 bits because it would overflow an i32 at ordinary lens distances.
  return Trunc(float(i64(focusOffset + z) << 8) * 0.001f);
}

i32 CAutoFocusROHM64305::APSGetZEstimateFromDi(i32 di) const {
  return Trunc(float(Trunc((float(di) / 256.0f) * 1000.0f - float(focusOffset))) + 0.5f);
}

// Thin-lens object distance in centimetres x 256 from an image distance in millimetres x 65536: an
// object at 1000 mm gives about 25600. An image distance shorter than the focal length gives a
// negative result, and 0 means no answer.
i32 CAutoFocusROHM64305::APSGetObjectDistance(i32 di) const {
  float e = EflNow();
  if (e == 0.0f || di == 0) return 0;
  float r = 1.0f / (e / 256.0f) - 1.0f / (float(di) / 256.0f);
  // Near infinity the difference approaches 0; holding it at 1e-8 limits the result to 10 million
  // and avoids a division by zero, keeping the sign.
  if (r >= 0.0f && r < 1e-8f) r = 1e-8f;
  if (r < 0.0f && r > -1e-8f) r = -1e-8f;
  float d = 0.1f / r;
  return d >= 2147483520.0f ? INT32_MAX : d <= -2147483520.0f ? INT32_MIN : Trunc(d);
}

// Here o acts as a reciprocal distance, so 0 stands for infinity and larger values for nearer
// objects. With o = 0 and a focal length of 6.6 mm, the quotient is about 1689600, or 6600 microns
// x 256, from which pflOffset is taken.
i32 CAutoFocusROHM64305::APSGetPositionFromObjectDistance(i32 o) const {
  float e = EflNow();
  float den = e != 0.0f ? 256.0f / (e / 65536.0f) + (float(o) / 65536.0f) / -10.0f : 0.0f;
  if (den == 0.0f) return -pflOffset;
  return Trunc(65536000.0f / den) - pflOffset;
}

i32 CAutoFocusROHM64305::GetNominalEFL() const {
  if (aps.EFL != 0) return aps.EFL;
  // The fallbacks are 6.0, 6.6 and 4.0 mm in units of 1/65536 mm.
  if (aps.cameraModule == 24) return 393216;
  if (aps.cameraModule == 26) return 432537;
  return 262144;
}

void CAutoFocusROHM64305::GetHyperFocalObjectDistance(i32 efl, float* nc, i32* out) const {
  float n = aps.cameraModule == 24 ? 2.4f * 0.002f : aps.cameraModule == 26 ? 2.8f * 0.002f : 1.8f * 0.00244f;
  if (nc != nullptr) *nc = n;
  float f = float(efl) / 65536.0f;
  // The hyperfocal formula f + f * f / n in millimetres, cut to whole centimetres and then scaled
  // by 256. For f = 4 and n = 0.004392 it gives 3647 mm, then 364, then 93184.
  if (out != nullptr) *out = Trunc((f + f * f / n) * 0.1f) << 8;
}

// Takes a new focus offset in one of three ways. A relative call stores the difference from
// pflOffset and leaves pflOffset alone. Otherwise a value within 1000 microns either way is a
// correction added to pflOffset, and a larger one replaces it: 2560 adds 10 microns, 1689600
// becomes the offset. Corrections add up over repeated calls.
void CAutoFocusROHM64305::SetRecalibratedOffsetValue(i32 v, bool relative) {
  newFocusOffset = 1;
  if (relative) {
    zOffset = v - pflOffset;
  } else if (v <= 256000 && v >= -256000) {
    pflOffset += v, pflCorrection = v, zOffset = 0;
  } else {
    pflOffset = v, zOffset = 0;
  }
}
