// The AD5844's stabilisation: the drive write in its three transport forms
// (stream write, register write while the chip's loop is enabled but open,
// position targets while it is closed), the 14-byte position packet, Hall
// readings to lens positions, and the calibration that derives the matrices.
#include <math.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "lumo/CLogger.h"

namespace {
char const kOisSource[] = "./vunoisp/drivers/FOCUS/CAutoFocusAD5844Ois";

float IspMs() { return float(double(IspTimeCodeGet()) * 1000.0 / double(IspTimestampFrequency())); }

i32 Sign11(i32 v) { return (v & 0x400) != 0 ? (v & 0x7FF) - 2048 : (v & 0x7FF); }
// Sign-extends a 12-bit reading: 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFF becomes -1.
i32 Sign12(u32 v) { return i32(v & 0x800 ? i32(v) - 4096 : i32(v)); }

// Limits before the cast, because converting a float outside the integer range is undefined. The
// bound is 500 in 1/256 units.
i32 Saturate(float v) {
  if (v >= 128000.0f) return 128000;
  if (v <= -128000.0f) return -128000;
  return i32(v);
}

i32 Limit1023(i32 v) { return v < -1023 ? -1023 : v > 1023 ? 1023 : v; }
}  // namespace

// Sends a drive pair if it differs from the last one written, or on a pending rewrite or force.
// The caller updates oisDriveX and oisDriveY afterwards, so before still holds the drives in force
// until now.
int CAutoFocusAD5844::OisDacWrite(i16 x, i16 y, bool force) {
  i16 const before[2] = {oisDriveX, oisDriveY};
  if (hwRevision == 0) {
    CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
  } else if (oisRewrite != 0 || x != oisWritten[0] || y != oisWritten[1] || force) {
    int rc;
    if (oisLoopEnabled != 0 && oisLoopClosed == 0) {
      u8 reg = kReg44OisX;
      // X with the PWM mode goes into the upper 16 bits and Y into the lower, so one four-byte
      // write carries both axes.
      u32 value = u32((x & 0x7FF) | oisPwmMode << 11) << 16 | u32(y & 0x7FF);
      rc = workingBus != nullptr ? workingBus->EnqueueQuickWrite(controlAddress, reg, 1, value, 4, kFocusTimeout) : 1;
    } else {
      // The stream form packs the mode, the top three bits of X and those of Y into the first
      // byte, followed by the two low bytes. X = -1 and Y = 256 in mode 0 give 0x39, 0xFF, 0x00.
      u32 word = u32((oisPwmMode & 3) << 6 | ((x >> 8) & 7) << 3 | ((y >> 8) & 7)) << 16 | u32(x & 0xFF) << 8 |
                 u32(y & 0xFF);
      rc = workingBus != nullptr ? workingBus->EnqueueQuickWrite(streamAddress, 0, 0, word, 3, kFocusTimeout) : 1;
    }
    if (rc != 0) {
      LUMO_ERROR_AT(DbgLevelGet(), kOisSource, 278, "%s: %s: I2C enqueue fail, dac1 %u dac2 %u PWMMode %u ILen %u ILcl %u",
                    name, "OisDacWrite", (unsigned)(x & 0x7FF), (unsigned)(y & 0x7FF), (unsigned)oisPwmMode,
                    (unsigned)oisLoopEnabled, (unsigned)oisLoopClosed);
      return rc;
    }
    rc = Flush();
    if (rc != 0) {
      CLogger::Print("%s: %s [%.2f ms]: I2C trigger fail! INNER %s, %8.8d, %8.8d, x msb:0x%03x, y msb:0x%03x\n", name,
                     "OisDacWrite", (double)IspMs(), oisLoopClosed != 0 ? "CLOSE" : "OPEN", (int)Sign11(x),
                     (int)Sign11(y), (unsigned)(x & 0x7FF), (unsigned)(y & 0x7FF));
      return rc;
    }
    // Set after a successful flush; on an error return the rewrite request and the old pair
    // remain, so the next call tries again.
    oisRewrite = 0;
    oisWritten[0] = x, oisWritten[1] = y;
  }
  // A slow track of the drive level, moving one count per call towards eight times the magnitude:
  // a drive of 100 pulls it towards 800. It also runs when the write was skipped as unchanged, so
  // it depends on how often this method is called.
  for (int a = 0; a < 2; ++a) {
    i32 want = 8 * (before[a] < 0 ? -before[a] : before[a]);
    if (sphereCurrentTrack[a] < want)
      ++sphereCurrentTrack[a];
    else if (sphereCurrentTrack[a] >= 1)
      --sphereCurrentTrack[a];
  }
  return 0;
}

// Takes drives while the loop is open and positions while it is closed, as chosen by
// oisLoopClosed. After a failed write the kept values don't change.
void CAutoFocusAD5844::OisSetRawActuatorValue(i32 x, i32 y) {
  i32 cx = x, cy = y;
  bool closed = oisLoopClosed != 0;
  if (closed) {
    // Positions (1/256 micron) to the chip's field units.
    cx = i32(float(micronsToBScaled[0]) * float(i32(D[0] * float(x) + D[2] * float(y))) / 65536.0f);
    cy = i32(float(i32(D[1] * float(x) + D[3] * float(y))) * float(micronsToBScaled[1]) / 65536.0f);
  }
  // The coils (and the loop's targets) take signed 11-bit values.
  cx = Limit1023(cx), cy = Limit1023(cy);
  if (OisDacWrite(i16(cx), i16(cy), false) != 0) {
    CLogger::Print("%s: %s: Dac write failed!\n", name, "OisSetRawActuatorValue");
    return;
  }
  // Closed, the values kept are the positions asked for (1/256 micron);
  // open, the drives written.
  auto keep = [closed](i32 v) { return i16(closed ? (v < -32768 ? -32768 : v > 32767 ? 32767 : v) : Limit1023(v)); };
  oisDriveX = keep(x), oisDriveY = keep(y);
}

// Open, P turns the position into coil drives; closed, the position is scaled to a target for the
// chip. Both paths leave equivalent drives in oisDriveX and oisDriveY, from which D gives the
// expected position, so the outputs reflect the limits applied and not just the request.
int CAutoFocusAD5844::OisMoveToPosition(i32 x, i32 y, i32* outX, i32* outY) {
  if (oisLoopClosed == 0) {
    i32 dx = i32(P[0] * float(x) + P[1] * float(y)), dy = i32(P[2] * float(x) + P[3] * float(y));
    i32 limit = sphereBoost != 0 ? 1023 : 784;
    dx = dx > limit ? limit : dx < -limit ? -limit : dx;
    dy = dy > limit ? limit : dy < -limit ? -limit : dy;
    i32 sum = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
    if (sum > sphereDriveLimit) {
      // Scaling both axes by one factor keeps the direction of the move. With a limit of 1000,
      // drives of 784 and 600 become 566 and 433.
      float s = float(sphereDriveLimit) / float(sum);
      dx = i32(float(dx) * s), dy = i32(float(dy) * s);
    }
    OisSetRawActuatorValue(dx, dy);
  } else {
    float tx = float(x), ty = float(y);
    if ((oisCal.oisCalFlags & 0x01) != 0) {
      float fx = P[0] * tx + P[1] * ty, fy = P[2] * tx + P[3] * ty;
      tx = (fieldToMicron[0] * fx + fieldToMicron[1] * fy) * 256.0f;
      ty = (fieldToMicron[2] * fx + fieldToMicron[3] * fy) * 256.0f;
    }
    i32 cx = Limit1023(i32(tx * float(micronsToBScaled[0]) / 65536.0f));
    i32 cy = Limit1023(i32(ty * float(micronsToBScaled[1]) / 65536.0f));
    // Must be evaluated before OisDacWrite, which replaces oisWritten on success.
    bool changed = cx != oisWritten[0] || cy != oisWritten[1];
    if (OisDacWrite(i16(cx), i16(cy), false) != 0) {
      CLogger::Print("%s: %s: Dac write failed!\n", name, "OisMoveToPosition");
      return 1;
    }
    if (changed) {
      // Converts the limited and rounded target back to a position, so the drives below match what
      // the chip was told. An unchanged target keeps the previous drives.
      float fx = float(cx) * 65536.0f / float(micronsToBScaled[0]);
      float fy = float(cy) * 65536.0f / float(micronsToBScaled[1]);
      if ((oisCal.oisCalFlags & 0x01) == 0) {
        oisDriveX = i16(i32(P[0] * fx + P[1] * fy)), oisDriveY = i16(i32(P[2] * fx + P[3] * fy));
      } else {
        oisDriveX = i16(i32((micronToField[0] * fx + micronToField[1] * fy) / 256.0f));
        oisDriveY = i16(i32((micronToField[2] * fx + micronToField[3] * fy) / 256.0f));
      }
    }
  }
  oisExpected[0] = i32(D[0] * float(oisDriveX) + D[2] * float(oisDriveY));
  oisExpected[1] = i32(D[1] * float(oisDriveX) + D[3] * float(oisDriveY));
  if (outX != nullptr) *outX = oisExpected[0];
  if (outY != nullptr) *outY = oisExpected[1];
  return 0;
}

// Starts a read into the same buffer that OisGetRawSensorMeasurement decodes. Callers that pass
// read as false should wait for streamCompletion first, or they may decode an older or partly
// filled packet.
void CAutoFocusAD5844::OisTriggerPositionRead() {
  if (workingBus == nullptr) return;
  workingBus->ReadAsync(streamAddress, nullptr, 0, measurement, kPacketBytes, SEMA(streamCompletion), kFocusTimeout);
}

void CAutoFocusAD5844::OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) {
  if (read && workingBus != nullptr)
    workingBus->Read(streamAddress, nullptr, 0, measurement, kPacketBytes, kFocusTimeout);
  // Two 12-bit readings share three bytes, high bits first: 0x12, 0x3F, 0xFF decode to 291 and -1.
  // The focus sensor's pair follows in the next three bytes.
  i32 h1 = Sign12(u32(measurement[0]) << 4 | measurement[1] >> 4);
  i32 h2 = Sign12(u32(measurement[1] & 0x0F) << 8 | measurement[2]);
  bool swap = (oisCal.oisCalFlags & 0x10) != 0;
  // The axis swap comes first and the signs second, so signHx belongs to the output axis and not
  // to the sensor.
  i32 hx = (swap ? h2 : h1) * oisCal.signHx[0], hy = (swap ? h1 : h2) * oisCal.signHx[1];
  if (x != nullptr) *x = hx;
  if (y != nullptr) *y = hy;
  if (aps1 != nullptr && aps2 != nullptr) {
    *aps1 = Sign12(u32(measurement[3]) << 4 | measurement[4] >> 4);
    *aps2 = Sign12(u32(measurement[4] & 0x0F) << 8 | measurement[5]);
  }
}

// Removes coil coupling (open) or field scaling (closed) from the Hall readings, then the
// focus-dependent offset and the neutral point, and maps the rest to positions through H. If
// nonlinear gains are on, H still holds the values left by the previous call at this point.
void CAutoFocusAD5844::OisGetPosition(i32* x, i32* y, bool read) {
  i32 hx, hy;
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  float fx, fy;
  if (oisLoopClosed == 0) {
    fx = float(hx) - float(oisCal.emCoupling[0]) / 65536.0f * float(oisDriveX);
    fy = float(hy) - float(oisCal.emCoupling[1]) / 65536.0f * float(oisDriveY);
  } else {
    bool swap = (oisCal.oisCalFlags & 0x10) != 0;
    // The scalings belong to the sensors, so they swap along with the readings.
    float sx = oisCal.hToBScaling[swap ? 1 : 0], sy = oisCal.hToBScaling[swap ? 0 : 1];
    // A record without the scalings leaves the readings unscaled.
    fx = sx != 0.0f ? float(hx) / sx : float(hx);
    fy = sy != 0.0f ? float(hy) / sy : float(hy);
  }
  float off[2];
  OISGetAFInterOffset(off);
  fx = fx - off[0] - float(oisCal.neutralHallPosition[0]) / 256.0f;
  fy = fy - off[1] - float(oisCal.neutralHallPosition[1]) / 256.0f;
  i32 px = Saturate(H[0] * fx + H[2] * fy), py = Saturate(H[1] * fx + H[3] * fy);
  if ((oisCal.oisCalFlags & 0x02) != 0) OisNonlinearGains(&px, &py, fx, fy);
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  float fudge = oisCal.calFudgeFactor != 0 ? oisCal.calFudgeFactor : 1.0f;
  lastWoFudge[0] = i32(float(px) / fudge);
  lastWoFudge[1] = i32(float(py) / fudge);
}

int CAutoFocusAD5844::OisCalibrationDataSet(void const* in) {
  if (in == nullptr) return 1;
  sOisCalData const& c = *static_cast<sOisCalData const*>(in);
  // Divisors of the conversions: a record without them is refused.
  if (c.micronsToB[0] == 0 || c.micronsToB[1] == 0) return 1;
  // The inner loop's geometry first: the family's set-up resets the chip,
  // which writes it.
  memcpy(&oisCal, in, sizeof oisCal);
  micronsToBScaled[0] = c.micronsToB[0], micronsToBScaled[1] = c.micronsToB[1];
  OisCalibrationInnerLoopDataSet();
  hallSpinBits = u8((c.sph_Hall_Spin_Mode >> 2) & 3);
  return CAutoFocusAD5843::OisCalibrationDataSet(in);
}

void CAutoFocusAD5844::OisGetCurrentValue(float* x, float* y) const {
  if (x != nullptr) *x = float(oisDriveX) * 0.14648438f;
  if (y != nullptr) *y = float(oisDriveY) * 0.14648438f;
}

// Position and gains depend on each other, so the gains are first taken at the linear estimate,
// the position is recomputed with them, and the gains are taken once more at the refined position.
// H, D and P keep these last values for later calls.
void CAutoFocusAD5844::OisNonlinearGains(i32* px, i32* py, float fx, float fy) {
  sOisCalData const& c = oisCal;
  float fudge = c.calFudgeFactor != 0 ? c.calFudgeFactor : 1.0f;
  auto gains = [&](i32 x, i32 y) {
    float xs = float(x) / 256.0f / fudge, ys = float(y) / 256.0f / fudge;
    H[0] = Hbase[0] + xs * c.sph_H0_quad_x[0] + xs * xs * c.sph_H0_quad_x[1];
    H[2] = Hbase[2] + xs * c.sph_H1_quad_x[0] + xs * xs * c.sph_H1_quad_x[1];
    H[1] = Hbase[1] + ys * c.sph_H0_quad_y[0] + ys * ys * c.sph_H0_quad_y[1];
    H[3] = Hbase[3] + ys * c.sph_H1_quad_y[0] + ys * ys * c.sph_H1_quad_y[1];
    return ys;
  };
  gains(*px, *py);
  *px = Saturate(H[0] * fx + H[2] * fy), *py = Saturate(H[1] * fx + H[3] * fy);
  float ys = gains(*px, *py), xs = float(*px) / 256.0f / fudge;
  // The diagonal terms stay at their base values; the cross terms alone vary with position. P is
  // the inverse of D and has to follow it, since OisMoveToPosition uses P for the drives and D for
  // the expected position.
  D[0] = Dbase[0], D[3] = Dbase[3];
  D[1] = Dbase[1] + ys * c.sph_B1_quad_y[0] + ys * ys * c.sph_B1_quad_y[1];
  D[2] = Dbase[2] + xs * c.sph_B2_quad_x[0] + xs * xs * c.sph_B2_quad_x[1];
  detD = D[0] * D[3] - D[1] * D[2];
  // A singular drive matrix keeps the last inverse.
  if (detD != 0) P[0] = D[3] / detD, P[1] = -D[2] / detD, P[2] = -D[1] / detD, P[3] = D[0] / detD;
}

// The caller's buffer must hold ten 32-bit words: two focus offsets, four H terms and four D
// terms, in 1/256 units.
void CAutoFocusAD5844::OisInternalDataGet(void* sample) {
  if (sample == nullptr) return;
  i32* w = static_cast<i32*>(sample);
  float off[2];
  OISGetAFInterOffset(off);
  w[0] = i32(off[0] * 256.0f), w[1] = i32(off[1] * 256.0f);
  for (int i = 0; i < 4; ++i) w[2 + i] = i32(H[i] * 256.0f), w[6 + i] = i32(D[i] * 256.0f);
}
