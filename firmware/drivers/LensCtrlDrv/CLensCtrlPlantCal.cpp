// The focus plant identification: inside one host command the raw coil
// drive rests, steps by 50 codes and swings in a 10 Hz sine while the
// position is sampled each millisecond; the step response gives the
// resonance and its quality, the sine the gain per code, both against the
// module's nominal figures. The devices are left at the rest code, biased
// off, in raw run mode; a device that moved aborts with only the motion bit.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "common/math/Trunc.h"
#include "drivers/LensCtrlDrv/ApsPlantIdent.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

constexpr int kStepCodes = 50;
// The refinement's bins about the decrement's estimate: +-24 Hz. With the
// lens's damping the second peak of the step is a tenth of the first and
// sensor noise can move the decrement's estimate well off the resonance.
constexpr int kRefineBins = 201;
constexpr int kRestSamples = 200, kStepSamples = 400, kSineSamples = 400, kMeanSamples = 32;

bool Finite(float v) { return v == v && v - v == 0.0f; }

// Sum of the last 32 of n integer positions over 32, truncated toward zero.
i32 TailMean(i32 const* z, int n) {
  i64 sum = 0;
  for (int i = n - kMeanSamples; i < n; ++i) sum += z[i];
  return (i32)(sum / kMeanSamples);
}

struct sPlantRun {
  float e[kPlantStepSamples];
  i32 z[kStepSamples];
  sApsCalData cal;
};

}  // namespace

bool CLensCtrlDrv::CalMotionCheck() {
  CMotionService const* m = CMotionService::instance;
  u64 latest = 0;
  if (m == nullptr || !m->GetLatestIndex(&latest)) return false;
  if (calMotionCursor > latest) {
    calMotionCursor = latest;
    return false;
  }
  float peak = 0.0f;
  for (u64 i = calMotionCursor; i <= latest; ++i) {
    sMotionDataMeta const* r = m->GetRawMotionDataByIndex(i);
    if (r == nullptr) continue;
    for (float a : r->acceleration) peak = fabsf(a) > peak ? fabsf(a) : peak;
  }
  calMotionCursor = latest;
  return peak > 1.2f;
}

void CLensCtrlDrv::AFPlantCal(sLCAfIdentCalibration* record) {
  if (record == nullptr) return;
  auto* s = static_cast<sPlantRun*>(_lumoMalloc(sizeof(sPlantRun)));
  if (s == nullptr) {
    LUMO_ERR("%s: %s: no memory for the step response\n", name, "AFPlantCal");
    return;
  }
  memset(s, 0, sizeof *s);
  u32 const project = sensor != nullptr ? sensor->GetProjectID() : 0;
  i32 const c0 = project == 14 || project == 26 ? 1024 : 0;
  bool const aps = focus != nullptr && focus->ApsPresentGet() != 0;
  if (aps) focus->APSCalibrationDataGet(&s->cal);
  float const nominalF0 = Finite(s->cal.afResFrequency) ? s->cal.afResFrequency : 0.0f;
  float const nominalQ = Finite(s->cal.afResFrequencyQ) ? s->cal.afResFrequencyQ : 0.0f;

  float T = 0.0f;
  char serial[sizeof record->serial];
  memset(serial, 0, sizeof serial);
  if (sensor != nullptr) {
    sensor->SensorTemperatureReadGet();
    KS_delay(0, 10);
    T = sensor->SensorTemperatureReadGet();
    if (!Finite(T)) T = 0.0f;
    sCImageSensorInfo info;
    memset(&info, 0, sizeof info);
    if (sensor->InfoGet(&info) == 0) memcpy(serial, info.module.moduleSerialNumString, sizeof serial);
  }
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 2);

  float f0 = 0.0f, q = 0.0f, gain = 0.0f;
  double ratio = 0.0;
  i32 W = 0, E = 0;
  u32 status = 0;
  if (aps) {
    focus->SetAPSBias(1);
    if (stabilisation != nullptr) focus->SetOISBias(1);
    focus->Reset();
    focus->ARCOnOff(false);
    focus->FocusISRCEnableSet(false);
    focus->Start();
    focus->APSGainGet(&gain);
    focus->ApsSetRawActuatorValue(c0);
    if (stabilisation != nullptr) stabilisation->OisMoveToPosition(0, 0);

    // One sample: a tick's wait, the raw pair (through the stabiliser where
    // the chip is one), and the position they give for the held code.
    i32 x = 0, y = 0;
    auto sample = [&](i32 code) {
      KS_delay(0, 1);
      if (stabilisation != nullptr) {
        i32 hx = 0, hy = 0, ax = 0, ay = 0;
        stabilisation->OisGetRawSensorMeasurement(&hx, &hy, true, &W, &E);
        stabilisation->OisGetPosition(&x, &y);
        stabilisation->OisGetLastPositionWoFudge(&x, &y);
        stabilisation->OisGetRawActuatorValue(&ax, &ay);
      } else {
        i16 w = 0, e = 0;
        i32 aux = 0;
        focus->ApsGetRawSensorMeasurement(&w, &e, &aux, true);
        W = w, E = e, x = y = 0;
      }
      focus->SetAPSRaw((i16)W, (i16)E, T);
      focus->ApsSetRawActuatorValueManual(code);
      i32 z = 0;
      focus->APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
      return z;
    };
    bool moved = false;
    for (int i = 0; i < kRestSamples; ++i) s->z[i % kStepSamples] = sample(c0);
    i32 const m0 = TailMean(s->z, kRestSamples);
    moved = CalMotionCheck();
    i32 m1 = 0;
    if (!moved) {
      focus->ApsSetRawActuatorValue(c0 + kStepCodes);
      for (int i = 0; i < kStepSamples; ++i) s->z[i] = sample(c0 + kStepCodes);
      s->e[0] = (float)m0;
      for (int i = 0; i < kStepSamples; ++i) s->e[1 + i] = (float)s->z[i];
      m1 = TailMean(s->z, kStepSamples);
      moved = CalMotionCheck();
    }
    if (!moved) {
      sPlantStepIdent id;
      if (PlantStepIdent(s->e, m0, m1, &id) != 0) {
        // No usable peaks: nothing to refine from either.
        LUMO_ERR("%s: %s: the step response has no peaks to identify\n", name, "AFPlantCal");
        status |= kLCPlantCalStepUnusable;
      } else {
        f0 = id.fn, q = 1.0f;
        PlantRefine(s->e, m0, m1, f0, kRefineBins, 397, &f0, &q);
      }
      sPlantSineGain g;
      memset(&g, 0, sizeof g);
      for (int i = 0; i < kSineSamples; ++i) {
        float const sn = sinf((float)(i * 62.83185307179586 / 1000));
        i32 const code = (i32)Trunc(sn * (float)kStepCodes + (float)c0);
        focus->ApsSetRawActuatorValue(code);
        i32 const z = sample(code);
        if (i >= 300) PlantSineGainAdd(&g, code, z / 256.0);
      }
      ratio = PlantSineGainRatio(&g);
      moved = CalMotionCheck();
    }
    if (moved) {
      memset(record, 0, sizeof *record);
      record->status = kLCPlantCalMotion;
      _lumoFree(s);
      return;
    }
    if (stabilisation != nullptr) stabilisation->OisSetRawActuatorValue(0, 0);
    focus->ApsSetRawActuatorValue(c0);
    KS_delay(0, 10);
    focus->SetAPSBias(0);
    if (stabilisation != nullptr) focus->SetOISBias(0);
  }

  record->gel = 0;  // the module's calibration carries no gel damping of the focus actuator
  record->f0 = f0 * 256.0f;
  record->q = q * 256.0f;
  // A zero or broken gain from the actuator leaves the ratio unknown: its
  // own status bit instead of an infinite field.
  if (aps && !(Finite(gain) && gain != 0.0f)) {
    LUMO_ERR("%s: %s: the actuator gives no gain\n", name, "AFPlantCal");
    status |= kLCPlantCalGainUnknown;
  } else if (aps) {
    record->gainRatio = (float)(ratio / gain) * 256.0f;
  }
  float const df0 = nominalF0 - f0, dq = nominalQ != 0.0f ? nominalQ - q : 0.0f;
  record->f0Delta = df0 * 256.0f;
  record->qDelta = dq * 256.0f;
  memcpy(record->serial, serial, sizeof serial);
  if (fabsf(dq) > 5.0f) status |= kLCPlantCalQOff;
  if (fabsf(df0) > 10.0f) status |= kLCPlantCalF0Off;
  if (T < 0.0f || T > 65.0f) status |= kLCPlantCalTemperature;
  if (aps) {
    i32 const sum = W + (focus->ApsSensorPolarityGet() != 0 ? -E : E);
    if (sum < -10001 || sum > 10001) status |= kLCPlantCalSensorSum;
  }
  record->status |= status;
  _lumoFree(s);
}
