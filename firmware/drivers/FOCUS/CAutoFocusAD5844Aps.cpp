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
constexpr float kCodesPerMa = 6.8233333f;

float IspMs() { return float(double(IspTimeCodeGet()) * 1000.0 / double(IspTimestampFrequency())); }

i32 Sign11(i32 v) { return (v & 0x400) != 0 ? (v & 0x7FF) - 2048 : (v & 0x7FF); }

float Clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

// Picks the ARC word from the size of the step: a change of 0 to 3 codes gives level 1, 4 to 7
// level 2, and 8 or more level 3, placed from bit 8 up. A step from 100 to 106 gives arcBase |
// 0x200. Returning word unchanged tells ApsDACWrite that there is nothing to send.
u16 CAutoFocusAD5844::UpdateARCControl(i16 last, i16 next, u16 word) {
  if (arcOn == 0) return word;
  // A coarse move uses up its flag in one call and drops the level bits if a level was set, so the
  // step size is looked at again from the next write on.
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

// Queues up to three register writes (ARC, focus register, loop target) and sends them with a
// single Flush. A failed ARC enqueue is logged and the focus write still goes ahead; a failed
// drive or target enqueue ends the call with its error code.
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
      // The low 11 bits carry the drive in two's complement and the PWM mode starts at bit 11:
      // code -5 becomes 0x7FB, and with mode 1 the word is 0xFFB.
      int rc = Queue44(kReg44Focus, u16((code & 0x7FF) | focusPwmMode << 11));
      if (rc != 0) {
        LUMO_ERROR_AT(DbgLevelGet(), kApsSource, 863, "%s: %s: AF_CODE I2C enqueue fail, dac %u PWMMode %u", name,
                      "ApsDACWrite", (unsigned)(code & 0x7FF), (unsigned)focusPwmMode);
        return rc;
      }
      focusWritten = queued = true;
    }
  } else {
    // With the loop closed the focus register gets the PWM mode with zero drive bits, and the code
    // goes to the separate target register. A rewrite request alone therefore sends the mode
    // without repeating the target.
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
  // Nothing queued means that code already equals focusDrive, so there is no state to update
  // either.
  if (!queued) return 0;
  int rc = Flush();
  if (rc != 0) {
    CLogger::Print("%s: %s [%.2f ms]: I2C trigger fail! INNER %s, %8.8d afDAC 0x%03x\n", name, "ApsDACWrite",
                   (double)IspMs(), apsLoopClosed != 0 ? "CLOSE" : "OPEN", (int)Sign11(code), (unsigned)(code & 0x7FF));
    return rc;
  }
  // A written focus register needs no rewrite; a pending one stays pending.
  if (focusWritten) focusRewrite = 0;
  // Reached after a successful flush. The error returns above leave focusDrive at the old code, so
  // a retry with the same new code still counts as a change and is queued again.
  focusDrive = code;
  return 0;
}

int CAutoFocusAD5844::sendBiDirPosition(u16 code) {
  s32 s = s32(code) - kMidScale;
  return ApsDACWrite(i16(s < -1023 ? -1023 : s > 1023 ? 1023 : s), false);
}

// rawDriveRequest takes the clamped request itself, while focusDrive holds the code last sent by
// ApsDACWrite.
void CAutoFocusAD5844::ApsSetRawActuatorValue(i32 v) {
  v = v < -1023 ? -1023 : v > 1023 ? 1023 : v;
  ApsDACWrite(i16(v), false);
  rawDriveRequest = i16(v);
}

// For modules that are neither wide nor tele both outputs stay untouched, so callers must pass
// variables that already hold a usable window.
void CAutoFocusAD5844::UpdateBzLimits(float* low, float* high) const {
  if (!WideModule() && !TeleModule()) return;
  if (low != nullptr) *low = -448.0f;
  if (high != nullptr) *high = WideModule() ? 896.0f : 960.0f;
}

// Evaluates k0*x + k1*x*x + k2*y + k3*x*y + k4*y*y, with coefficients blended between two
// calibration heights. The blend uses lastEstimate, which APSDeltaGetPosition stores at its end,
// so the height is that of the previous estimate.
float CAutoFocusAD5844::ApsDeltaGetOisPositionInterOffset(float x, float y, bool write) {
  float span = float(dualHeightM - dualHeightN) / 256.0f;
  if (span < 1e-8f) span = 1e-8f;
  // The factor is 0 at dualHeightN and 1 at dualHeightM: heights of 25600 and 51200 with an
  // estimate of 38400 give 0.5. It isn't clamped, so estimates outside the two heights
  // extrapolate.
  interFactor = (float(lastEstimate - dualHeightN) / 256.0f) / span;
  float c[5] = {0, 0, 0, 0, 0}, m[5] = {0, 0, 0, 0, 0};
  float sumM = aps.ois_inter_c1_M + aps.ois_inter_c2_M + aps.ois_inter_c3_M + aps.ois_inter_c4_M + aps.ois_inter_c5_M +
               aps.tele_ois_inter_c1_M + aps.tele_ois_inter_c2_M + aps.tele_ois_inter_c3_M + aps.tele_ois_inter_c4_M +
               aps.tele_ois_inter_c5_M;
  // A second-height table that sums to zero counts as not calibrated: the offset is zero and no
  // interaction register is written, though interFactor has been updated.
  if (sumM == 0.0f) return 0.0f;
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
  for (int i = 0; i < 5; ++i) k[i] = c[i] + interFactor * (m[i] - c[i]);
  // The cross term is split in halves between A and B, so that A * x + B * y adds up to the full
  // k3 * x * y.
  float A = k[0] + k[1] * x + k[3] * y / 2.0f, B = k[2] + k[4] * y + k[3] * x / 2.0f;
  if (write) {
    // The chip takes the offsets' slopes in its own field units.
    float sx = float(micronsToBScaled[0]) / 256.0f, sy = float(micronsToBScaled[1]) / 256.0f;
    i16 const w[2] = {i16(i32(2.0f * A / sx * 2048.0f)), i16(i32(2.0f * B / sy * 2048.0f))};
    // Words equal to the cached ones aren't queued again, which keeps repeated position estimates
    // from repeating the register writes.
    for (int a = 0; a < 2; ++a)
      if (w[a] != oisInteraction[a]) {
        oisInteraction[a] = w[a];
        focusInteraction[1 + a] = w[a];
        Queue44(u8(kReg44FocusInteraction + 1 + a), u16(w[a]));
      }
    Flush();
  }
  return A * x + B * y;
}

// The coupling slope is n below the window, p above it and a linear blend inside. With a window of
// -448 to 896, n = 0.1 and p = 0.3, a drive of 224 lies halfway, so the slope is 0.2 and the
// offset 44.8.
float CAutoFocusAD5844::ApsDeltaGetSelfAFInterOffset(float d, float low, float high, bool write) {
  float n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta, k;
  if (d <= low) {
    k = n;
  } else if (d >= high) {
    k = p;
  } else {
    // Here low < d < high holds, so the divisor is positive even if a caller passes a reversed or
    // empty window.
    float t = (d - low) / (high - low);
    k = Clampf(p * t + (1.0f - t) * n, n < p ? n : p, n < p ? p : n);
  }
  if (write && hwAfInteraction != 0) {
    // The register word is twice the slope with 11 fractional bits: a slope of 0.2 gives 0.4 *
    // 2048, cut to 819.
    i16 w = i16(i32(2.0f * k * 2048.0f));
    if (w != focusInteraction[0]) {
      focusInteraction[0] = w;
      Queue44(kReg44FocusInteraction, u16(w));
      Flush();
    }
  }
  return k * d;
}

// Turns the two sensor words into a position by taking off the crosstalk, offsets and temperature
// drift in turn, then applies two fits to the result: a quadratic for the returned z and a line
// for zLin. With read false it works on the packet already in the measurement buffer. Z values are
// in 1/256 units, while the signal x stays a float until it is stored.
void CAutoFocusAD5844::APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float, bool read, bool last) {
  float oi = 0.0f, driveTerm = 0.0f;
  if (oisInterOn != 0) {
    oi = ApsDeltaGetOisPositionInterOffset(float(oisX) / 256.0f, float(oisY) / 256.0f, true);
    driveTerm = aps.ois_inter_b1 * float(oisDriveX) + aps.ois_inter_b2 * float(oisDriveY);
  }
  float self =
      bzCouplingOn != 0 ? ApsDeltaGetSelfAFInterOffset(float(focusDrive), bzWindow[2], bzWindow[3], true) : 0.0f;
  diag.oisInter = i32(oi * 256.0f);
  diag.driveInter = i32(driveTerm * 256.0f);
  diag.bz = i32(self * 256.0f);
  zOL = GetOLTargetPosition(focusDrive, GravityZ);
  i32 a1 = 0, a2 = 0;
  OisGetRawSensorMeasurement(nullptr, nullptr, read, &a1, &a2);
  if (read) lensTemperature = GetLensTemperture();
  float x;
  // focusLoopParam is a signed 20-bit number with 14 fractional bits, and the shift pair extends
  // its sign: 0xFC000 reads as -16384, or -1.0. A zero parameter yields a zero signal in place of
  // a division by zero.
  if (apsLoopClosed != 0 && (!last || read)) {
    // The closed loop reports its own scaled signal in the first word.
    float p = float(i32(focusLoopParam << 12) >> 12) / 16384.0f;
    x = p != 0.0f ? float(a1) / p * 0.5f : 0.0f;
    // The self offset comes off here if hwAfInteraction is zero, the case in which
    // ApsDeltaGetSelfAFInterOffset sends no slope to the chip. The stabiliser offset oi isn't
    // subtracted in this branch.
    if (hwAfInteraction == 0) x -= self;
  } else {
    // The open form takes half the sum or half the difference of the two words, depending on
    // apsPolarity: 300 and -280 with polarity 0 give 290 before the offsets.
    x = (float(a1) + (apsPolarity != 0 ? 1.0f : -1.0f) * float(a2)) * 0.5f - oi - self;
  }
  // secondZOffset is a height, so it is divided by the slope of the linear fit to become a signal
  // like the other terms.
  float secondRaw = aps.APS_Lin_C1 != 0.0f ? secondZOffset / aps.APS_Lin_C1 : 0.0f;
  x = x - driveTerm - endstopOffset - secondRaw - bescEstimate;
  diag.signalBeforeTemp = i32(x * 256.0f);
  // The drift term takes the temperature of the last position read, the
  // tick's asynchronous one as well as a synchronous read here.
  float dT = GetLensTemperture() - aps.ApsInitialTemp_Delta;
  x -= dT * aps.beta_Delta;
  diag.signal = i32(x * 256.0f);
  float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2;
  // The second temperature term depends on the position that is still being computed. This first
  // estimate breaks the circle, and it is held within the end stops, where they are calibrated, so
  // that a stray signal can't inflate the correction.
  float zc = C0 + C1 * x + C2 * x * x;
  if (aps.aps_topEndStop_zPos != 0.0f) zc = Clampf(zc, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos);
  float xt = x - dT * aps.rho_Delta * (aps.APS_Delta_A1 * zc + aps.APS_Delta_A2 * zc * zc);
  // The oeEstimate offset enters zLin but not the quadratic result below, which uses xt.
  float xl = zOffsetEstEnable != 0 ? xt - oeEstimate : xt;
  zLin = i32((aps.APS_Lin_C0 + aps.APS_Lin_C1 * xl) * 256.0f);
  ApsLatestKeep(zLin, zOL, zOffsetEstEnable != 0 ? i32(oeEstimate * aps.APS_Lin_C1 * 256.0f) : 0,
                focusDrive >= linLowCode && focusDrive <= linHighCode);
  i32 out = i32((C0 + C1 * xt + C2 * xt * xt) * 256.0f);
  zFeedback = zLin;
  // Between the two end-stop signals the feedback is the quadratic result; outside them it follows
  // the tangents set up by ApsCalculateLinearRange. The pieces meet with equal value and slope, so
  // the feedback doesn't jump at the joins.
  if (aps.useHybridZFeedback != 0 && hybridReady != 0) {
    if (xt < hybridBotAPS)
      zFeedback = i32((hybridBotC0 + hybridBotC1 * xt) * 256.0f);
    else if (xt > hybridTopAPS)
      zFeedback = i32((hybridTopC0 + hybridTopC1 * xt) * 256.0f);
    else
      zFeedback = out;
  }
  posWoOffset = zFeedback;
  // Kept for the next call, where it selects the height at which the stabiliser coefficients are
  // blended.
  lastEstimate = out;
  tempCorrSignal = xt;
  diag.tempCorr = i32(xt * 256.0f);
  estimateDrive = focusDrive;
  if (z != nullptr) *z = out;
}

// The family's sample, with the gravity, the signal before the temperature
// term and the temperature-corrected signal in words 6, 7 and 9.
void CAutoFocusAD5844::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) {
  if (sample == nullptr) return;
  // The base class fills the sample first, so that the three words below replace whatever it
  // stored there.
  CAutoFocusAD5843::APSInternalDataGet(sample);
  sample->w[6] = i32(GravityZ * 256.0f);
  sample->w[7] = diag.signalBeforeTemp;
  sample->w[9] = diag.tempCorr;
}

// widen stretches the accepted window, but a code outside it falls back to the unwidened limit.
// With limits of 300 and 800, widen 0 turns 250 into 300, while widen 1 accepts 0 to 1600.
u16 CAutoFocusAD5844::checkBzClampLimits(u16 code, float widen) const {
  i32 lo = i32((1.0f - widen) * float(gravityLimitInf)), hi = i32((1.0f + widen) * float(gravityLimitMac));
  if (i32(code) < lo) return gravityLimitInf;
  if (i32(code) > hi) return gravityLimitMac;
  return code;
}

// Limits and writes a drive, then converts the drive in force back to a displacement in 1/256
// units through the gain g. With g = 0.5 a move of 2560 becomes code 34, which reports 2551. The
// report is built from focusDrive, so after a failed write it describes the old drive.
i32 CAutoFocusAD5844::ApsWrite(float g, i32 drive, float widen, i32* out) {
  drive = drive < -1023 ? -1023 : drive > 1023 ? 1023 : drive;
  if (dacLimitingForAps != 0) drive = i32(checkBzClampLimits(u16(drive + kMidScale), widen)) - kMidScale;
  currentDac = u16(drive + kMidScale);
  ApsDACWrite(i16(drive), false);
  i32 reported = g != 0.0f ? i32(float(focusDrive) * 256.0f / g / kCodesPerMa) : 0;
  apsLastDrive = reported;
  if (out != nullptr) *out = reported;
  return drive;
}

// Local slope of the cubic drive curve at the reference, which is first held inside the linear
// range. The bounds are put in order because a negative sensitivity would swap them. gainScale is
// applied after the clamp, so the result may lie outside those bounds.
float CAutoFocusAD5844::SlopeGain(i32 reference) const {
  i32 r = reference < linearBottom ? linearBottom : (reference > linearTop ? linearTop : reference);
  float u = float(r - neutralPos) / 256.0f;
  float g = vcmD[1] + 2.0f * vcmD[2] * u + 3.0f * vcmD[3] * u * u;
  float s = aps.vcmSensitivityInv, lo = minGainScale * s, hi = maxGainScale * s;
  return Clampf(g, lo < hi ? lo : hi, lo < hi ? hi : lo) * gainScale;
}

void CAutoFocusAD5844::APSMoveToPositionOL(i32 z, i32* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = i32(aps.aps_bottomEndStop_zPos * 256.0f), hi = i32(aps.aps_topEndStop_zPos * 256.0f);
    z = z < lo ? lo : (z > hi ? hi : z);
  }
  float u = float(z - neutralPos) / 256.0f;
  // This is the mean slope from the neutral position to z, not the local one of SlopeGain:
  // multiplied by u it gives the whole cubic, as an absolute move needs.
  float g = vcmD[1] + vcmD[2] * u + vcmD[3] * u * u;
  // The rest position moves with gravity: GravityZ of 1 adds no sag, 0 adds gravitySag once and -1
  // adds it twice.
  float dz = float(z - i32((1.0f - GravityZ) * float(gravitySag) + float(neutralPos)));
  ApsWrite(g, i32(g * dz * kCodesPerMa / 256.0f), 0.0f, out);
}

void CAutoFocusAD5844::APSMoveToPosition(i32 dz, i32* out) {
  // The gain is taken at the last commanded target or at the measured zLin. previousClampTarget is
  // set in APSEndStopClampCompute, so the former choice relies on that having run for the current
  // target.
  float g = SlopeGain(aps.zLinOrTargetGain != 0 ? previousClampTarget : zLin);
  ApsWrite(g, i32(g * float(dz) * kCodesPerMa / 256.0f), 1.0f, out);
}

// Adds a feed-forward drive for the absolute target, using the mean slope g2, to the correction dz
// at the local slope g1. The unsigned target is read back as a signed height.
void CAutoFocusAD5844::APSMoveToPosition(i32 dz, i32* out, u32 target) {
  i32 zTarget = i32(target);
  float g1 = SlopeGain(previousClampTarget);
  float u2 = float(zTarget - neutralPos) / 256.0f;
  float g2 = vcmD[1] + vcmD[2] * u2 + vcmD[3] * u2 * u2;
  float v = g2 * float(zTarget - i32((1.0f - GravityZ) * float(gravitySag) + float(neutralPos))) + g1 * float(dz);
  ApsWrite(g1, i32(v * kCodesPerMa / 256.0f), 1.0f, nullptr);
  if (g1 == 0.0f) return;
  apsLastDrive = i32(float(focusDrive) * 256.0f / g1 / kCodesPerMa);
  // Returns the correction that took effect: dz minus whatever the limits cut off. If v / g1 asks
  // for 3000, the applied drive amounts to 2500 and dz is 400, the result is -100. A zero g1
  // leaves out untouched.
  if (out != nullptr) *out = i32(float(apsLastDrive) - v / g1 + float(dz));
}

void CAutoFocusAD5844::updateAFDACLimits() {
  DacLimits(float(GetNominalEFL()) / 65536.0f, WideModule());
  ApsCalculateSearchRange();
}

namespace {
// The value at x on the line through (x0, y0) and (x1, y1); y0 where the two coincide.
float Between(float x, float x0, float y0, float x1, float y1) {
  return x1 != x0 ? y0 + (x - x0) * (y1 - y0) / (x1 - x0) : y0;
}
}  // namespace

// Derives the travel limits from the drive model and the laser calibration points, then expresses
// them in the same scale as the position feedback. The tangents and slopes are refreshed on the
// way, before the hybrid case returns early.
void CAutoFocusAD5844::ApsCalculateSearchRange() {
  // Without the calibration's linear codes the range follows the family's
  // default window (the open-loop Z is then the model's own curve).
  if (aps.linear_Bottom_Delta_DAC != 0 || aps.linear_Top_Delta_DAC != 0)
    linLowCode = aps.linear_Bottom_Delta_DAC, linHighCode = aps.linear_Top_Delta_DAC;
  auto zOfCode = [&](float code) {
    float u = code / kCodesPerMa;
    return (aps.aps_vcm_c0_ummA + aps.aps_vcm_c1_ummA * u + aps.aps_vcm_c2_ummA * u * u +
            aps.aps_vcm_c3_ummA * u * u * u) *
           256.0f;
  };
  zAtLowCode = zOfCode(float(linLowCode)), zAtHighCode = zOfCode(float(linHighCode));
  zMacroUp = GetOLTargetPosition(i16(i32(maxHWPosLimited) - kMidScale), 1.0f);
  zInfDown = GetOLTargetPosition(i16(i32(focusLow) - kMidScale), -1.0f);
  zInfUp = GetOLTargetPosition(i16(i32(aps.infUpPeak) - kMidScale), 1.0f);
  endStopState = 0;
  float laserB = float(aps.linear_zLaser_BottomLin), laserT = float(aps.linear_zLaser_TopLin);
  // The lower of the two candidates wins but stays 15 above the bottom stop. Candidates of 75 and
  // 70 with a stop at 40 give 70, stored as 17920. The top limit mirrors this with the higher
  // candidate, held 10 below the top stop.
  float b = laserB / 256.0f - 25.0f, bi = float(zInfDown) / 256.0f - 40.0f;
  float lowest = aps.aps_bottomEndStop_zPos + 15.0f;
  float bottom = b < bi ? b : bi;
  linearGCOLBottom = i32(256.0f * (bottom > lowest ? bottom : lowest));
  float t = laserT / 256.0f + 30.0f, tm = float(zMacroUp) / 256.0f + 45.0f;
  float highest = aps.aps_topEndStop_zPos - 10.0f;
  float top = t > tm ? t : tm;
  linearGCOLTop = i32(256.0f * (top < highest ? top : highest));
  ApsCalculateLinearRange();
  // Hybrid feedback already follows the curve to the stops, so the limits apply as they are.
  // Otherwise the feedback is zLin, and the limits have to be converted to it below.
  if (aps.useHybridZFeedback != 0) {
    linearBottom = linearGCOLBottom, linearTop = linearGCOLTop;
    return;
  }
  float rawB = float(i16(aps.endstopCodeA)), rawT = float(i16(aps.endstopCodeB)), rawTop = float(i16(aps.endstopCodeC));
  float F = aps.aps_bottomFullLinearRegionZPos, T = aps.aps_topFullLinearRegionZPos;
  float fullB = aps.aps_bottomFullLinearRegionADC, fullT = aps.aps_topFullLinearRegionADC;
  float stopB = aps.aps_bottomEndStop_zPos * 256.0f, stopT = aps.aps_topEndStop_zPos * 256.0f;
  // ab and at are the sensor signals expected at the two limits, read off straight segments
  // between the laser point, the edge of the full linear region and the end stop.
  float zb = float(linearGCOLBottom), zt = float(linearGCOLTop), ab, at;
  if (zb >= laserB)
    ab = rawB;
  else if (zb >= F)
    ab = Between(zb, F, fullB, laserB, rawB);
  else
    ab = stopB < F ? Between(zb, stopB, float(aps.endstop_MI_Delta), F, fullB) : fullB;
  if (zt <= laserT)
    at = rawT;
  else if (zt <= T)
    at = Between(zt, laserT, rawT, T, fullT);
  else
    at = stopT > T ? Between(zt, T, fullT, stopT, rawTop) : fullT;
  // The same linear fit that produces zLin turns the signals into heights, which makes these
  // limits comparable with the feedback.
  linearBottom = i32((aps.APS_Lin_C0 + aps.APS_Lin_C1 * ab) * 256.0f);
  linearTop = i32((aps.APS_Lin_C0 + aps.APS_Lin_C1 * at) * 256.0f);
}

void CAutoFocusAD5844::ApsCalculateLinearRange() {
  CAutoFocusAD5843::ApsCalculateLinearRange();
  // Tangents of the quadratic at the two end-stop signals carry the
  // feedback past the calibrated range.
  float lo = linSignal[2] < linSignal[3] ? linSignal[2] : linSignal[3];
  float hi = linSignal[2] < linSignal[3] ? linSignal[3] : linSignal[2];
  float C0 = aps.APS_Delta_C0, C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2;
  hybridBotAPS = lo, hybridTopAPS = hi;
  // The tangent is stored as slope and intercept. With C0 = 0, C1 = 1, C2 = 0.01 and lo = -10 the
  // slope is 0.8 and the intercept -1, so the line gives -9 at lo, just as the quadratic does.
  hybridBotC1 = C1 + 2.0f * C2 * lo;
  hybridBotC0 = (C0 + C1 * lo + C2 * lo * lo) - lo * hybridBotC1;
  hybridTopC1 = C1 + 2.0f * C2 * hi;
  hybridTopC0 = (C0 + C1 * hi + C2 * hi * hi) - hi * hybridTopC1;
  // APSDeltaGetPosition tests this flag, so the tangents aren't used before they have been
  // computed.
  hybridReady = 1;
  float laserB = float(aps.linear_zLaser_BottomLin), laserT = float(aps.linear_zLaser_TopLin);
  float dB = laserB - aps.aps_bottomEndStop_zPos * 256.0f, dT = laserT - aps.aps_topEndStop_zPos * 256.0f;
  // The ratio of linear to laser travel near each stop is held to 0 to 2, and is 1 where there is
  // no laser point or no distance to divide by.
  linSlope[0] = aps.linear_zLaser_BottomLin != 0 && dB != 0.0f
                    ? Clampf(float(zLinBottomLin - bottomEndStopZeLin) / dB, 0.0f, 2.0f)
                    : 1.0f;
  linSlope[1] =
      aps.linear_zLaser_TopLin != 0 && dT != 0.0f ? Clampf(float(zLinTopLin - topEndStopZ) / dT, 0.0f, 2.0f) : 1.0f;
}

void CAutoFocusAD5844::APSCalibrationDataSet(void const* record) {
  if (record == nullptr) return;
  sApsCalData const& r = *static_cast<sApsCalData const*>(record);
  hwAfInteraction = r.hwAfInteraction;
  gainChangeEnable = r.innerLoopGainChange;
  CAutoFocusAD5843::APSCalibrationDataSet(record);
  // No module exception to the sensors' polarity on this chip.
  apsPolarity = ((aps.apsBlockFlags & 1) == ((aps.apsBlockFlags >> 1) & 1)) ? 1 : 0;
  gainScale = aps.gainScaleEnable != 0 ? aps.gainScale : 1.0f;
  // The Bz window of the wide and tele tables (others keep the last one).
  UpdateBzLimits(&bzWindow[0], &bzWindow[1]);
  // Entries 0 and 1 hold the module's window; 2 and 3 are the ones the position estimate uses, and
  // the calibrated codes may replace them.
  bzWindow[2] = bzWindow[0], bzWindow[3] = bzWindow[1];
  if (aps.apsModeFlagA != 0) {
    // Without a bottom code the mode is switched off in the stored record too, so UpdateZGravity
    // also goes back to the module's window.
    if (aps.Bottom_endStop_DAC == 0)
      aps.apsModeFlagA = 0;
    else
      bzWindow[2] = aps.Bottom_endStop_DAC;
    if (aps.Top_endStop_DAC != 0) bzWindow[3] = aps.Top_endStop_DAC;
  }
  // The bottom stop's zLin face up and down from a second raw end-stop value.
  if (aps.secondEndStopRaw != 0) {
    float s1 = tempCorrSignal;
    SetAPSRaw(i16(2 * aps.secondEndStopRaw), 0, aps.endstop_APS_DeltaTemp);
    u8 bz = bzCouplingOn;
    bzCouplingOn = 1;
    // The drive and the coupling switch are borrowed for one estimate at code -1022 and must be
    // restored: ApsDACWrite compares new codes with focusDrive and would otherwise skip or send
    // the wrong ones.
    i16 manual = focusDrive;
    focusDrive = -1022;
    APSDeltaGetPosition(nullptr, 0, 0, 0, false, false);
    float s2 = tempCorrSignal;
    focusDrive = manual;
    bzCouplingOn = bz;
    float den = -1022.0f - float(aps.Bottom_endStop_DAC);
    bottomZLinFaceUp = aps.APS_Lin_C0 + aps.APS_Lin_C1 * s2;
    // The face-down value shifts s2 by sagCodes along the signal change per drive code between the
    // two stops. Equal codes leave no slope, and s2 is used as it is.
    bottomZLinFaceDown = aps.APS_Lin_C0 + aps.APS_Lin_C1 * (den != 0.0f ? s2 - sagCodes * (s2 - s1) / den : s2);
  }
  // The inner loop's focus data: the position parameter that scales the
  // sensor signal to drive codes, and the gain change over the travel.
  float hp = aps.vcmSensitivityHP;
  // Stored in 20 bits with 14 fractional bits, the format that the closed-loop branch of
  // APSDeltaGetPosition decodes. Zero stands for no sensitivity in the record.
  focusLoopParam = hp != 0.0f ? u32(i32(aps.APS_Lin_C1 * 0.5f / hp * 1023.0f / 150.0f * 16384.0f)) & 0xFFFFF : 0;
  float C1 = aps.APS_Delta_C1, C2 = aps.APS_Delta_C2, L0 = aps.APS_Lin_C0, L1 = aps.APS_Lin_C1;
  if (L1 != 0.0f) {
    // These two numbers give the slope of the quadratic fit relative to the linear one as a
    // function of linear height z: (C1 + 2 * C2 * (z - L0) / L1) / L1, sorted into a constant and
    // a factor of z.
    ilGainC0 = C1 / L1 - 2.0f * C2 * L0 / (L1 * L1);
    ilGainC1 = 2.0f * C2 / (L1 * L1);
  }
  focusInteraction[1] = focusInteraction[2] = 0;
  oisInteraction[0] = oisInteraction[1] = 0;
  // Starts from the average of the two slopes: p + n is twice their mean, which matches the
  // doubled slope that ApsDeltaGetSelfAFInterOffset writes.
  focusInteraction[0] =
      hwAfInteraction != 0 ? i16(i32((aps.Bz_emCoupling_p_Delta + aps.Bz_emCoupling_n_Delta) * 2048.0f)) : i16(0);
  // A record without the multiplier keeps the loop's gain.
  if (aps.focusLoopMultiplier != 0) focusFilter[0] = u32(i32(aps.focusLoopMultiplier) * 0xF186) & 0x7FFFF;
}

// Holds the target inside the end stops and, on steps of more than 10 units (2560 / 256), first
// adapts the inner loop's gain to the slope at the new target. The step is measured before
// previousClampTarget is replaced.
void CAutoFocusAD5844::APSEndStopClampCompute(i32 target, i32 drive, i32* out) {
  i32 step = target - previousClampTarget;
  if (gainChangeEnable != 0 && (step > 2560 || step < -2560)) {
    float f = Clampf(ilGainC0 + ilGainC1 * float(target) / 256.0f, 0.95f, 1.05f);
    float g = Clampf(apsInnerLoopGain * f, 3.5f, 10.0f);
    // The gain has 14 fractional bits in a 19-bit field: a gain of 4.0 is stored as 65536, and the
    // upper clamp of 10 gives 163840, which still fits.
    focusFilter[0] = u32(i32(g * 16384.0f)) & 0x7FFFF;
    u32 p = focusFilter[0], q = focusFilter[1];
    u8 reg = kReg44FocusFilter;
    // Both 19-bit values go out in one burst: the upper 16 bits of p, the upper 16 of q, then the
    // low three bits of each at the top of a byte of its own. The value 65536 is sent as 0x20,
    // 0x00 and 0x00.
    u8 const b[6] = {u8(p >> 11), u8(p >> 3), u8(q >> 11), u8(q >> 3), u8((p & 7) << 5), u8((q & 7) << 5)};
    if (workingBus != nullptr) workingBus->Write(controlAddress, &reg, 1, b, 6, kFocusTimeout);
  }
  // The target is kept as requested, before the end-stop clamp; SlopeGain applies its own limits
  // when it uses it.
  previousClampTarget = target;
  i32 lo = i32(aps.aps_bottomEndStop_zPos * 256.0f), hi = i32(aps.aps_topEndStop_zPos * 256.0f);
  i32 z = target < lo ? lo : (target > hi ? hi : target);
  if (clamp.mode == 0) {
    if (out != nullptr) *out = z;
    return;
  }
  CAutoFocusAD5843::APSEndStopClampCompute(z, drive, out);
}

// Values are in 1/65536 steps, so the default 278528 stands for 4.25. A focal length in the
// calibration record takes precedence over the module's constant.
i32 CAutoFocusAD5844::GetNominalEFL() const {
  if (aps.EFL != 0) return aps.EFL;
  if (module == 54) return 409600;
  if (module == 36) return 432537;
  return 278528;
}

void CAutoFocusAD5844::GetHyperFocalObjectDistance(i32 efl, float* nc, i32* out) const {
  float n = module == 54 ? 2.0f * 0.002f : module == 36 ? 2.4f * 0.002f : 1.8f * 0.0028f;
  if (nc != nullptr) *nc = n;
  // Uses f + f * f / n, where n is the f-number times the blur circle. For f = 4.25 and n =
  // 0.00504 this is about 3588; a tenth of it, cut to 358, is stored with 8 fractional bits as
  // 91648.
  float f = float(efl) / 65536.0f;
  if (out != nullptr) *out = i32((f + f * f / n) * 0.1f) << 8;
}

// Solves the thin-lens equation for the object side, with the focal length corrected for
// temperature. The result is 0.1 / r, so r = 0.00002 gives 5000. Limiting r to 0.0001 either way
// keeps results from coming nearer than 1000, and the value is also kept in diagObjectDistance.
i32 CAutoFocusAD5844::APSGetObjectDistance(i32 di) const {
  float e = float(i32(EflTemperature() * eflTempCoe * 65536.0f / 1000.0f) + aps.EFL);
  float r = 1.0f / (e / 256.0f) - 1.0f / (float(di) / 256.0f);
  if (r >= 1e-4f) return diagObjectDistance = 1000;
  if (r < -1e-4f) r = -1e-4f;
  // An image distance at the focal length has no object distance; a result
  // past the word's range is held at its end.
  if (r == 0.0f) return diagObjectDistance = 0;
  float d = 0.1f / r;
  return diagObjectDistance = d >= 2147483520.0f ? 0x7FFFFFFF : i32(d);
}

int CAutoFocusAD5844::UpdateZGravity(float gravity, bool apply) {
  int rc = CAutoFocusAD5843::UpdateZGravity(gravity, apply);
  // The focus coil's field window follows the lens's sag with gravity.
  if (aps.apsModeFlagA != 0) {
    // The shift is 0 at GravityZ = 1, half of sagCodes at 0 and all of it at -1. It is worked out
    // after the base call, from the gravity in force then.
    float shift = (1.0f - GravityZ) / 2.0f * sagCodes;
    bzWindow[2] = shift + float(aps.Bottom_endStop_DAC);
    bzWindow[3] = shift + float(aps.Top_endStop_DAC);
  } else {
    UpdateBzLimits(&bzWindow[0], &bzWindow[1]);
    bzWindow[2] = bzWindow[0], bzWindow[3] = bzWindow[1];
  }
  return rc;
}

// Open-loop move with a low-pass on the target and a damping term from the measured speed.
// Counting from velCount = 0, the first three calls drive zero, the fourth follows the filtered
// target, and damping joins from the fifth.
void CAutoFocusAD5844::APSMoveToPositionVelOL(i32 z, i32* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    i32 lo = i32(aps.aps_bottomEndStop_zPos * 256.0f), hi = i32(aps.aps_topEndStop_zPos * 256.0f);
    z = z < lo ? lo : (z > hi ? hi : z);
  }
  if (velCount < 1) velFiltered = float(z);
  // Twice 0.11216024 plus 0.7756795 is 1, so a constant target passes through the filter
  // unchanged.
  velFiltered = (velPrevIn + float(z)) * 0.11216024f + velFiltered * 0.7756795f;
  velPrevIn = float(z);
  float damping = 0.0f;
  if (velCount < 4) {
    ++velCount;
  } else {
    velDamping = dampingGain * (float(zLin) - velPrevZLin) + velDamping * 0.04321f;
    damping = velDamping;
  }
  // Updated during the start-up calls as well, so the first damping value sees the change over one
  // call and not a jump from an old position.
  velPrevZLin = float(zLin);
  float u = float(i32(velFiltered - float(neutralPos))) / 256.0f;
  float g = vcmD[1] + vcmD[2] * u + vcmD[3] * u * u;
  float dz = 0.0f;
  if (velCount >= 4)
    dz = float(i32(velFiltered + damping) - i32((1.0f - GravityZ) * float(gravitySag) + float(neutralPos)));
  ApsWrite(g, i32(g * dz * kCodesPerMa / 256.0f), 0.0f, out);
}

// Both arrays must have room for six floats. They stay untouched if either pointer is null or the
// module is neither wide nor tele.
void CAutoFocusAD5844::APSSphCalibrationDataGet(float* c, float* m) const {
  if (c == nullptr || m == nullptr) return;
  if (WideModule()) {
    float const cw[6] = {aps.ois_inter_c0, aps.ois_inter_c1, aps.ois_inter_c2,
                         aps.ois_inter_c3, aps.ois_inter_c4, aps.ois_inter_c5};
    float const mw[6] = {aps.ois_inter_c0_M, aps.ois_inter_c1_M, aps.ois_inter_c2_M,
                         aps.ois_inter_c3_M, aps.ois_inter_c4_M, aps.ois_inter_c5_M};
    memcpy(c, cw, sizeof cw), memcpy(m, mw, sizeof mw);
  } else if (TeleModule()) {
    float const ct[6] = {aps.tele_ois_inter_c0, aps.tele_ois_inter_c1, aps.tele_ois_inter_c2,
                         aps.tele_ois_inter_c3, aps.tele_ois_inter_c4, aps.tele_ois_inter_c5};
    float const mt[6] = {aps.tele_ois_inter_c0_M, aps.tele_ois_inter_c1_M, aps.tele_ois_inter_c2_M,
                         aps.tele_ois_inter_c3_M, aps.tele_ois_inter_c4_M, aps.tele_ois_inter_c5_M};
    memcpy(c, ct, sizeof ct), memcpy(m, mt, sizeof mt);
  }
}

u32 CAutoFocusAD5844::ApsGetBzNearEndStop(i16* low, i16* high, bool withSag) {
  bool top = aps.topEndStopCalibration != 0;
  float e = top ? aps.Top_endStop_DAC : aps.Bottom_endStop_DAC;
  float l = top ? aps.linear_Top_Delta_DAC : aps.linear_Bottom_Delta_DAC;
  // With a valid gravity reading the sag is scaled by it; otherwise it is taken as full or none,
  // with withSag acting in the opposite sense for the top stop.
  float s = gravityValid != 0 ? sagCodes * (1.0f - GravityZ) / 2.0f : (withSag != top ? sagCodes : 0.0f);
  if (high != nullptr) *high = i16(i32(s + e));
  if (low != nullptr) {
    // high receives the stop itself and low the edge towards the linear range, at most 30 codes
    // away. For a bottom stop of -600, a linear code of -540 and a sag of 10, high is -590 and low
    // is -560.
    float a = s + l, b = top ? s + e - 30.0f : s + e + 30.0f;
    *low = i16(i32(top ? (a > b ? a : b) : (a < b ? a : b)));
  }
  return gravityValid;
}

float CAutoFocusAD5844::BottomStopReference() const {
  if (aps.faceDependentBottomStop != 0) return CAutoFocusAD5843::BottomStopReference();
  return float(aps.topEndStopCalibration != 0 ? topEndStopZ : bottomEndStopZeLin) / 256.0f;
}

void CAutoFocusAD5844::ApsSetZOffsetBottomStop(float zMeasured) {
  if (aps.APS_Lin_C1 == 0.0f) return;
  // The height error becomes a signal offset, which APSDeltaGetPosition subtracts on later
  // estimates. Without a linear slope the old offset and its valid flag stay as they are.
  bescEstimate = (zMeasured - BottomStopReference()) / aps.APS_Lin_C1;
  bescValid = 1;
}
