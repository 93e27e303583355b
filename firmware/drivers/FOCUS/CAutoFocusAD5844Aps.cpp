// The AD5844's focus drive path and absolute position sensing: the drive
// write that follows the inner loop's state, the estimate in its open and
// closed-loop forms, the calibration with the inner loop's focus data, and
// the end-stop clamp with the loop's gain scheduling.
#include <math.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "lumo/CLogger.h"

namespace {
char const kApsSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5844Aps";

float IspMs() { return float(double(IspTimeCodeGet()) * 1000.0 / double(IspTimestampFrequency())); }

i32 Sign11(i32 v) { return (v & 0x400) != 0 ? (v & 0x7FF) - 2048 : (v & 0x7FF); }

float Clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

u16 CAutoFocusAD5844::UpdateARCControl(i16 last, i16 next, u16 word) {
  if (arcOn == 0) return word;
  if (coarseMove != 0) {
    coarseMove = 0;
    return arcValue >= 0x100 ? arcBase : word;
  }
  s32 d = s32(next) - s32(last);
  if (d < 0) d = -d;
  u16 level = d < 4 ? 1 : d < 8 ? 2 : 3;
  if ((arcValue >> 8) == level) return word;
  return u16(arcBase | level << 8);
}

int CAutoFocusAD5844::ApsDACWrite(i16 code, bool force) {
  bool queued = false;
  u16 w = UpdateARCControl(focusDrive, code, arcValue);
  if (w != arcValue) {
    arcValue = w;
    arcLevel = u16(w >> 8);
    if (Queue44(kReg44Arc, w) != 0)
      LUMO_ERROR_AT(DbgLevelGet(), kApsSource, 846, "%s: %s: ARC control %u I2C enqueue fail", name, "ApsDACWrite",
                    (unsigned)w);
    else
      queued = true;
  }
  bool focusWritten = false;
  if (apsLoopClosed == 0) {
    if (focusRewrite != 0 || code != focusDrive || force) {
      int rc = Queue44(kReg44Focus, u16((code & 0x7FF) | focusPwmMode << 11));
      if (rc != 0) {
        LUMO_ERROR_AT(DbgLevelGet(), kApsSource, 863, "%s: %s: AF_CODE I2C enqueue fail, dac %u PWMMode %u", name,
                      "ApsDACWrite", (unsigned)(code & 0x7FF), (unsigned)focusPwmMode);
        return rc;
      }
      focusWritten = queued = true;
    }
  } else {
    if (focusRewrite != 0) {
      if (Queue44(kReg44Focus, u16(focusPwmMode << 11)) != 0)
        LUMO_ERROR_AT(DbgLevelGet(), kApsSource, 879, "%s: %s: PWMMode %u I2C enqueue fail", name, "ApsDACWrite",
                      (unsigned)focusPwmMode);
      else
        focusWritten = queued = true;
    }
    if (code != focusDrive || force) {
      int rc = Queue44(kReg44FocusTarget, u16(code & 0x7FF));
      if (rc != 0) {
        LUMO_ERROR_AT(DbgLevelGet(), kApsSource, 894, "%s: %s: AF_POS I2C enqueue fail, dac %u", name, "ApsDACWrite",
                      (unsigned)(code & 0x7FF));
        return rc;
      }
      queued = true;
    }
  }
  if (!queued) return 0;
  int rc = Flush();
  if (rc != 0) {
    CLogger::Print("%s: %s [%.2f ms]: I2C trigger fail! INNER %s, %8.8d afDAC 0x%03x\n", name, "ApsDACWrite",
                   (double)IspMs(), apsLoopClosed != 0 ? "CLOSE" : "OPEN", (int)Sign11(code), (unsigned)(code & 0x7FF));
    return rc;
  }
  // A written focus register needs no rewrite; a pending one stays pending.
  if (focusWritten) focusRewrite = 0;
  focusDrive = code;
  return 0;
}

int CAutoFocusAD5844::sendBiDirPosition(u16 code) {
  s32 s = s32(code) - kMidScale;
  return ApsDACWrite(i16(s < -1023 ? -1023 : s > 1023 ? 1023 : s), false);
}

void CAutoFocusAD5844::ApsSetRawActuatorValue(i32 v) {
  v = v < -1023 ? -1023 : v > 1023 ? 1023 : v;
  ApsDACWrite(i16(v), false);
  rawDriveRequest = i16(v);
}

void CAutoFocusAD5844::UpdateBzLimits(float* low, float* high) const {
  if (!WideModule() && !TeleModule()) return;
  if (low != nullptr) *low = -448.0f;
  if (high != nullptr) *high = WideModule() ? 896.0f : 960.0f;
}

void CAutoFocusAD5844::APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float cross, bool read, bool last) {
  // The open-loop form is the family's; the closed loop reports the chip's
  // own scaled position signal in the first sensor word.
  if (apsLoopClosed == 0 || (last && !read)) {
    CAutoFocusAD5843::APSDeltaGetPosition(z, oisX, oisY, cross, read, last);
    return;
  }
  i32 a1 = 0, a2 = 0;
  OisGetRawSensorMeasurement(nullptr, nullptr, read, &a1, &a2);
  if (read) lensTemperature = GetLensTemperture();
  zOL = GetOLTargetPosition(focusDrive, GravityZ);
  float p = float(i32(focusLoopParam << 12) >> 12) / 16384.0f;
  // The closed loop needs its position parameter (the calibration's).
  float x = p != 0.0f ? float(a1) / p * 0.5f : 0.0f;
  float self = 0.0f;
  if (bzCouplingOn != 0 && hwAfInteraction == 0) {
    float d = float(focusDrive), lo = bzWindow[2], hi = bzWindow[3];
    float n = aps.Bz_emCoupling_n_Delta, pp = aps.Bz_emCoupling_p_Delta, k;
    if (d <= lo)
      k = n;
    else if (d >= hi)
      k = pp;
    else
      k = Clampf(pp * ((d - lo) / (hi - lo)) + (1.0f - (d - lo) / (hi - lo)) * n, n < pp ? n : pp, n < pp ? pp : n);
    self = k * d;
  }
  float secondRaw = aps.APS_Lin_C1 != 0.0f ? secondZOffset / aps.APS_Lin_C1 : 0.0f;
  float dT = lensTemperature - aps.ApsInitialTemp_Delta;
  x = x - self - endstopOffset - secondRaw - bescEstimate - dT * aps.beta_Delta;
  float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2;
  float zc = C0 + C1 * x + C2 * x * x;
  if (aps.aps_topEndStop_zPos != 0.0f) zc = Clampf(zc, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos);
  float xt = x - dT * aps.rho_Delta * (aps.APS_Delta_A1 * zc + aps.APS_Delta_A2 * zc * zc);
  float xl = zOffsetEstOn != 0 ? xt - oeEstimate : xt;
  zLin = i32((aps.APS_Lin_C0 + aps.APS_Lin_C1 * xl) * 256.0f);
  i32 out = i32((C0 + C1 * xt + C2 * xt * xt) * 256.0f);
  posWoOffset = zLin;
  lastEstimate = out;
  tempCorrSignal = xt;
  estimateDrive = focusDrive;
  if (z != nullptr) *z = out;
}

void CAutoFocusAD5844::APSCalibrationDataSet(void const* record) {
  if (record == nullptr) return;
  CAutoFocusAD5843::APSCalibrationDataSet(record);
  // The Bz window of the wide and tele tables (others keep the last one).
  UpdateBzLimits(&bzWindow[0], &bzWindow[1]);
  bzWindow[2] = bzWindow[0], bzWindow[3] = bzWindow[1];
  // The inner loop's focus data: the position parameter that scales the
  // sensor signal to drive codes, and the gain change over the travel.
  float hp = aps.vcmSensitivityHP;
  focusLoopParam = hp != 0.0f ? u32(i32(aps.APS_Lin_C1 * 0.5f / hp * 1023.0f / 150.0f * 16384.0f)) & 0xFFFFF : 0;
  float C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2, L0 = aps.APS_Lin_C0, L1 = aps.APS_Lin_C1;
  if (L1 != 0.0f) {
    ilGainC0 = C1 / L1 - 2.0f * C2 * L0 / (L1 * L1);
    ilGainC1 = 2.0f * C2 / (L1 * L1);
  }
  focusInteraction[1] = focusInteraction[2] = 0;
  focusInteraction[0] =
      hwAfInteraction != 0 ? i16(i32((aps.Bz_emCoupling_p_Delta + aps.Bz_emCoupling_n_Delta) * 2048.0f)) : i16(0);
}

void CAutoFocusAD5844::APSEndStopClampCompute(i32 target, i32 drive, i32* out) {
  i32 step = target - previousClampTarget;
  if (gainChangeEnable != 0 && (step > 2560 || step < -2560)) {
    float f = Clampf(ilGainC0 + ilGainC1 * float(target) / 256.0f, 0.95f, 1.05f);
    float g = Clampf(apsInnerLoopGain * f, 3.5f, 10.0f);
    focusFilter[0] = u32(i32(g * 16384.0f)) & 0x7FFFF;
    u32 p = focusFilter[0], q = focusFilter[1];
    u8 reg = kReg44FocusFilter;
    u8 const b[6] = {u8(p >> 11), u8(p >> 3), u8(q >> 11), u8(q >> 3), u8((p & 7) << 5), u8((q & 7) << 5)};
    if (workingBus != nullptr) workingBus->Write(controlAddress, &reg, 1, b, 6, kFocusTimeout);
  }
  previousClampTarget = target;
  i32 lo = i32(aps.aps_bottomEndStop_zPos * 256.0f), hi = i32(aps.aps_topEndStop_zPos * 256.0f);
  i32 z = target < lo ? lo : (target > hi ? hi : target);
  if (clamp.mode == 0) {
    if (out != nullptr) *out = z;
    return;
  }
  CAutoFocusAD5843::APSEndStopClampCompute(z, drive, out);
}

i32 CAutoFocusAD5844::GetNominalEFL() const {
  if (aps.EFL != 0) return aps.EFL;
  if (module == 54) return 409600;
  if (module == 36) return 432537;
  return 278528;
}
