// The field end-stop calibration of the focus loop: a raw sweep of the coil
// onto the bottom end stop inside one host command, the sweep's edge made the
// actuator's new raw offsets, and the end stop's regression on gravity across
// runs, advanced in the record the host gives back.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "common/math/Trunc.h"
#include "drivers/LensCtrlDrv/ApsFieldCalMath.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/VIS/GVSQuaternion.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

constexpr int kSweepStep = 5;

// The sweep's samples and the actuator's calibration copy: from the heap for
// the command's length, as the lens-control task's stack is small.
struct sFieldSweep {
  float v[kApsFieldCalMaxSamples];
  i16 w[kApsFieldCalMaxSamples], e[kApsFieldCalMaxSamples], code[kApsFieldCalMaxSamples];
  sApsCalData cal;
};

bool Finite(float v) { return v == v && v - v == 0.0f; }

float FiniteOr0(float v) { return Finite(v) ? v : 0.0f; }

}  // namespace

int CLensCtrlDrv::Convolution(float* samples, int count, float scale) {
  return ApsFieldCalEdge(samples, count, scale);
}

int CLensCtrlDrv::ApsFieldCalibration(sLCApsFieldCalibration* record) {
  if (record == nullptr) return 1;
  memset(record, 0, sizeof *record);
  if (focus == nullptr || !focus->ApsPresentGet()) return 1;
  FieldEndstopCalibration(record);
  return 0;
}

void CLensCtrlDrv::FieldEndstopCalibration(sLCApsFieldCalibration* record) {
  auto* s = static_cast<sFieldSweep*>(_lumoMalloc(sizeof(sFieldSweep)));
  if (s == nullptr) {
    LUMO_ERR("%s: %s: no memory for the sweep\n", name, "FieldEndstopCalibration");
    return;
  }
  memset(s, 0, sizeof *s);
  bool const aps = focus != nullptr && focus->ApsPresentGet() != 0;
  if (aps) focus->APSCalibrationDataGet(&s->cal);
  // The sweep by camera project: down from mid-scale on the unsigned-code
  // modules, down from zero drive on the others.
  u32 const project = sensor != nullptr ? sensor->GetProjectID() : 0;
  bool const unsignedCodes = project == 14 || project == 26;
  i32 const start = unsignedCodes ? 1024 : 0, last = unsignedCodes ? 29 : -995;
  i32 const pairX = unsignedCodes ? adjacent[0] : 0, pairY = unsignedCodes ? adjacent[1] : 0;
  float const scale = unsignedCodes ? -0.6839277f : -0.7327797f;

  float T = 0.0f;
  char serial[sizeof record->serial];
  memset(serial, 0, sizeof serial);
  if (sensor != nullptr) {
    sensor->SensorTemperatureReadGet();
    KS_delay(0, 10);
    T = FiniteOr0(sensor->SensorTemperatureReadGet());
    sCImageSensorInfo info;
    memset(&info, 0, sizeof info);
    if (sensor->InfoGet(&info) == 0) memcpy(serial, info.module.moduleSerialNumString, sizeof serial);
  }
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 2);

  i16 We = 0, Ee = 0, codeE = 0;
  i32 W0 = 0, E0 = 0, oisX = 0, oisY = 0, z1 = 0, zPrev = 0, z2 = 0, z3 = 0, zEnd = 0;
  float neutral = 0.0f, sag = 0.0f, common = 0.0f;
  if (aps) {
    focus->SetAPSBias(1);
    if (stabilisation != nullptr) stabilisation->SetOISBias(1);
    focus->Reset();
    focus->Start();
    focus->ApsSetRawActuatorValue(start);
    KS_delay(0, 50);
    focus->APSCalibrationDataGet(&s->cal);
    neutral = float(focus->ApsGetNeutralPositionValue());
    sag = float(Trunc(fabsf(FiniteOr0(s->cal.vcmSag))));
    // A reading of W and E, through the stabiliser where the chip is one.
    auto read = [&](i32* w, i32* e) {
      if (stabilisation != nullptr) {
        stabilisation->OisGetRawSensorMeasurement(nullptr, nullptr, true, w, e);
      } else {
        i16 a = 0, b = 0;
        i32 aux = 0;
        focus->ApsGetRawSensorMeasurement(&a, &b, &aux, true);
        *w = a, *e = b;
      }
    };
    read(&W0, &E0);
    if (stabilisation != nullptr) stabilisation->OisGetPosition(&oisX, &oisY);
    bool const sum = focus->ApsSensorPolarityGet() != 0;
    int n = 0;
    for (i32 code = start; code > last && n < kApsFieldCalMaxSamples; code -= kSweepStep, ++n) {
      focus->ApsSetRawActuatorValue(code);
      i32 w = 0, e = 0;
      read(&w, &e);
      s->w[n] = i16(w), s->e[n] = i16(e), s->code[n] = i16(code);
      float const raw = sum ? float(w + e) / 2.0f : float(w - e) / 2.0f;
      s->v[n] = raw - FiniteOr0(focus->ApsBzCorrection(float(code)));
      KS_delay(0, 5);
    }
    focus->ApsSetRawActuatorValue(start);
    KS_delay(0, 50);
    if (stabilisation != nullptr) {
      stabilisation->OisTriggerPositionRead();
      stabilisation->OisGetRawSensorMeasurement(nullptr, nullptr, true, nullptr, nullptr);
      stabilisation->OisGetPosition(&oisX, &oisY);
      stabilisation->OisGetLastPositionWoFudge(&oisX, &oisY);
    }
    int const i = n > 0 ? Convolution(s->v, n, scale) : 0;
    We = s->w[i], Ee = s->e[i], codeE = s->code[i];
    common = float(Trunc(float(sum ? We - Ee : We + Ee) / 2.0f));
    i32 const x = unsignedCodes ? pairX : oisX, y = unsignedCodes ? pairY : oisY;
    // The edge with the offsets in force, then with the host's recalibration
    // put back, then with the edge as the new reference.
    focus->SetAPSRaw(We, Ee, T);
    focus->ApsSetRawActuatorValueManual(codeE);
    focus->ApsRawOffsetHistoryReset();
    focus->APSDeltaGetPosition(&z1, x, y, 0.0f, false, false);
    zPrev = focus->ApsPreviousZReferenceGet();
    // Without a host recalibration (kind 0: none was given) there is
    // nothing to put back; re-applying the empty entry would make raw 0 the
    // reference.
    if (recal.kind != 0) {
      focus->SetRecalibratedApsRawOffsetValue(recal.w, recal.e, recal.temperature, recal.code,
                                              i32(recal.oisX * 256.0f), i32(recal.oisY * 256.0f), true);
      focus->SetAPSRaw(We, Ee, T);
      focus->ApsSetRawActuatorValueManual(codeE);
      focus->APSDeltaGetPosition(&z2, x, y, 0.0f, false, false);
    } else {
      z2 = z1;
    }
    focus->ApsRawOffsetHistoryReset();
    focus->SetRecalibratedApsRawOffsetValue(We, Ee, T, codeE, x, y, false);
    focus->SetAPSRaw(We, Ee, T);
    focus->ApsSetRawActuatorValueManual(codeE);
    focus->APSDeltaGetPosition(&z3, x, y, 0.0f, false, false);
    focus->SetAPSRaw(i16(W0), i16(E0), T);
    focus->ApsSetRawActuatorValueManual(start);
    focus->APSDeltaGetPosition(&zEnd, x, y, 0.0f, false, false);
    focus->SetAPSBias(0);
    if (stabilisation != nullptr) stabilisation->SetOISBias(0);
    oisX = x, oisY = y;
  }

  float g = 0.0f;
  _sVector3d gravity = {0.0f, 0.0f, 0.0f};
  if (CMotionService::instance != nullptr && CMotionService::instance->GetGravityByTs(0, &gravity, false) == 0)
    g = FiniteOr0(gravity.z);

  // The running means come from the record the host last gave back.
  sApsFieldRegression r;
  r.m00 = fieldCal.m[0], r.m01 = fieldCal.m[1], r.m10 = fieldCal.m[2], r.m11 = fieldCal.m[3];
  r.b0 = fieldCal.b[0], r.b1 = fieldCal.b[1], r.count = fieldCal.count;
  sApsFieldFit const fit = ApsFieldRegressionAdd(&r, neutral / 256.0f, sag, g, float(zEnd) / 256.0f);

  record->version = 2;
  record->rawE = Ee, record->rawW = We, record->code = codeE;
  record->temperature = i16(Trunc(T * 256.0f));
  record->oisX = oisX, record->oisY = oisY;
  record->zOldOffsets = z1, record->zPreviousReference = zPrev, record->zNewOffsets = z3;
  memcpy(record->serial, serial, sizeof serial);
  u32 flags = record->flags;
  if (We < -1500 || We > 1500 || Ee < -1500 || Ee > 1500) flags |= kLCFieldCalRawBeyond;
  if (z1 - zPrev > 25600 || zPrev - z1 > 25600) flags |= kLCFieldCalReferenceMoved;
  if (T < 0.0f || T > 65.0f) flags |= kLCFieldCalTemperature;
  if (common < -10001.0f || common > 10001.0f) flags |= kLCFieldCalCommonMode;
  record->flags = flags;
  record->gravity = Trunc(g * 65536.0f);
  record->m[0] = r.m00, record->m[1] = r.m01, record->m[2] = r.m10, record->m[3] = r.m11;
  record->b[0] = r.b0, record->b[1] = r.b1, record->count = r.count;
  record->sag = fit.twoC * 256.0f;
  record->offset = fit.a * 256.0f;
  record->offsetNeutral = fit.a * 256.0f - neutral;
  record->zHostRecalibration = z2;
  record->commonMode = common;
  record->sagExcess = fit.twoC * 256.0f - sag * 256.0f;
  _lumoFree(s);
}

int CLensCtrlDrv::ApsFieldCalibrationSet(sLCApsFieldCalibration const* record) {
  if (record == nullptr || sensor == nullptr || focus == nullptr) return 1;
  sCImageSensorInfo info;
  memset(&info, 0, sizeof info);
  if (sensor->InfoGet(&info) != 0) return 1;
  if (strncmp(info.module.moduleSerialNumString, record->serial, sizeof record->serial) != 0) {
    LUMO_ERR("%s: %s: the record is of another module\n", name, "ApsFieldCalibrationSet");
    return 1;
  }
  // The means seed the next run's regression: a record that cannot is refused.
  bool sound = record->count >= 0;
  for (float v : record->m) sound = sound && Finite(v);
  for (float v : record->b) sound = sound && Finite(v);
  if (!sound) {
    LUMO_ERR("%s: %s: unusable running means\n", name, "ApsFieldCalibrationSet");
    return 1;
  }
  if (!focus->ApsPresentGet()) return 1;
  focus->SetRecalibratedApsRawOffsetValue(record->rawW, record->rawE, float(record->temperature) / 256.0f,
                                          record->code, record->oisX, record->oisY, false);
  fieldCal = *record;
  return 0;
}
