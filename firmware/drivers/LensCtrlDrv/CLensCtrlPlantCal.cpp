// The focus plant identification: inside one host command the raw coil
// drive rests, steps by 50 codes and swings in a 10 Hz sine while the
// position is sampled each millisecond; the step response gives the
// resonance and its quality, the sine the gain per code, both against the
// module's nominal figures; a module with gel damping adds the gel fit of
// the step against the nominal plant. The devices are left at the rest code, biased
// off, in raw run mode; a device that moved aborts with only the motion bit.
// The stabiliser's identification runs on the same frame and analysis with
// the stabiliser's targets as the stimulus: a rest, a diagonal step and a
// 10 Hz circle, each axis identified from its own readings.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "common/math/Trunc.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/LensCtrlDrv/ApsPlantIdent.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/LensCalFrame.h"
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

using lenscal::CalMovedRecord;
using lenscal::CalRunTemperature;
using lenscal::Finite;
using lenscal::RunAlloc;

// Sum of the last 32 of n integer positions over 32, truncated toward zero.
i32 TailMean(i32 const* z, int n) {
  i64 sum = 0;
  for (int i = n - kMeanSamples; i < n; ++i) sum += z[i];
  return (i32)(sum / kMeanSamples);
}

// The ISP time code in milliseconds; 0 while the time base is not running.
double CalClockMs() {
  u32 const hz = IspTimestampFrequency();
  return hz != 0 ? (double)IspTimeCodeGet() * 1000.0 / hz : 0.0;
}

// When the chip on `device`'s bus takes a transfer asked for now: after what
// the master still has to send and `bits` bit times of the transfer's own
// (none for a write already queued, which is part of the backlog).
double CalBusTakesMs(CAutoFocusDevice* device, u32 bits) {
  double const now = CalClockMs();
  CSMBusController* bus = device != nullptr ? device->WorkingBusGet() : nullptr;
  u32 const hz = bus != nullptr ? bus->BusSpeedGet() : 0;
  if (now == 0.0 || hz == 0) return now;
  return now + ((double)bus->TransmitBacklogNs() + bits * 1e9 / hz) / 1e6;
}

// The reads of one sample, timed when the chip takes its packet: when it
// acknowledges the read's address. The master addresses it for writing,
// then again for reading after a repeated start (20 bit times), once the
// bus is free; however long the rest of the call takes (0.15 to 0.4 ms on
// the boards).
template <typename Reads>
double CalTimedReads(CAutoFocusDevice* device, Reads&& reads) {
  double const at = CalBusTakesMs(device, 20);
  reads();
  return at;
}

// The times of the step's readings since the chip took the step (ms), for the
// refinement; null when the time base gave none it can use.
float const* CalStepTimes(float* t, double const* readMs, double stepMs) {
  for (int i = 0; i < kStepSamples; ++i) t[i] = (float)(readMs[i] - stepMs);
  return PlantSampleTimesUsable(t) ? t : nullptr;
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
  auto* s = RunAlloc<sPlantRun>(DbgLevelGet(), name, "AFPlantCal", "the step response");
  if (s == nullptr) return;
  u32 const project = sensor != nullptr ? sensor->GetProjectID() : 0;
  i32 const c0 = project == 14 || project == 26 ? 1024 : 0;
  bool const aps = focus != nullptr && focus->ApsPresentGet() != 0;
  if (aps) focus->APSCalibrationDataGet(&s->cal);
  float const nominalF0 = Finite(s->cal.afResFrequency) ? s->cal.afResFrequency : 0.0f;
  float const nominalQ = Finite(s->cal.afResFrequencyQ) ? s->cal.afResFrequencyQ : 0.0f;

  char serial[sizeof record->serial];
  float const T = CalRunTemperature(sensor, serial);
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 2);

  float f0 = 0.0f, q = 0.0f, gain = 0.0f;
  double ratio = 0.0;
  i32 W = 0, E = 0;
  u32 status = 0;
  bool const gel = apsGelFlag != 0;
  float gelParams[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int gelStatus = 0;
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
      }
      // The gel fit on the same response, against the nominal plant; the
      // refinement is then centred on the nominal resonance.
      if (gel) {
        gelStatus = AFPlantGelCal(s->e, 399, (float)m0, (float)m1, nominalF0, nominalQ, gelParams);
        if (gelStatus != 0)
          LUMO_ERR("%s: %s: the gel fit gave no parameters (%d)\n", name, "AFPlantCal", gelStatus);
      }
      if (f0 > 0.0f) PlantRefine(s->e, m0, m1, gel && nominalF0 > 0.0f ? nominalF0 : f0, kRefineBins, 397, &f0, &q);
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
      CalMovedRecord(record, s);
      return;
    }
    if (stabilisation != nullptr) stabilisation->OisSetRawActuatorValue(0, 0);
    focus->ApsSetRawActuatorValue(c0);
    KS_delay(0, 10);
    focus->SetAPSBias(0);
    if (stabilisation != nullptr) focus->SetOISBias(0);
  }

  if (gel) {
    record->gel = 1;
    bool const ok = aps && gelStatus == 0;
    record->gel2 = ok ? gelParams[2] : 9999.0f;
    record->gel3 = ok ? gelParams[3] : 9999.0f;
    record->gel0 = ok ? gelParams[0] : 9999.0f;
    record->gel1 = ok ? gelParams[1] : 9999.0f;
  }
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

namespace {

// The stabiliser's step (50 um on both axes) and the circle's radius (20 um),
// in 1/256 um.
constexpr i32 kSphereStep = 12800;
constexpr float kSphereRadius = 5120.0f;
constexpr int kSphereRefineBins = 41;

struct sSphereAxis {
  float e[kPlantStepSamples];
  i32 z[kStepSamples];
  i32 m0, m1;
  sPlantSineGain gain;
};

struct sSphereRun {
  sSphereAxis axis[2];
  double readMs[kStepSamples];
  float t[kStepSamples];
  sOisCalData cal;
};

// First estimates of one axis from its step: the decrement's quality
// averaged with the first overshoot's, and the damped period's frequency,
// each corrected by the fit of the two estimates against the resonance.
// False with f0 and Q 0 when the step gives no peaks or no overshoot.
bool SphereFirstEstimates(sSphereAxis const& a, float* f0, float* q) {
  *f0 = 0.0f, *q = 0.0f;
  sPlantStepIdent id;
  if (PlantStepIdent(a.e, a.m0, a.m1, &id) != 0) return false;
  i32 const rise = a.m1 - a.m0;
  double const d2 = log((256.0 * id.a1 - a.m1) / (double)rise);
  double const zeta2 = sqrt(d2 * d2 / (d2 * d2 + 9.869604401089358));
  double const q2 = 0.5 / zeta2;
  float const fq = (float)((id.q1 + q2) * 0.366645848369674 + 0.466175786919388);
  float const ff = (float)(id.fn * 0.99618716373019 + (-0.846553559990145));
  if (rise == 0 || !Finite(fq) || !Finite(ff)) return false;
  *f0 = ff, *q = fq;
  return true;
}

}  // namespace

void CLensCtrlDrv::SpherePlantCal(sLCSphIdentCalibration* record) {
  lenscal::StageCalStart start;
  auto* s = lenscal::StageCalBegin<sSphereRun>(*this, record, "SpherePlantCal", "the step responses", &start);
  if (s == nullptr) return;

  float f0[2] = {0.0f, 0.0f}, q[2] = {0.0f, 0.0f}, nominalF0[2] = {0.0f, 0.0f}, nominalQ[2] = {0.0f, 0.0f};
  double gain[2] = {0.0, 0.0};
  u32 status = 0;
  if (start.devices) {
    lenscal::StageFocusOn(focus);
    stabilisation->OisCalibrationDataGet(&s->cal);
    stabilisation->SphereBoostEnable(true);
    focus->ApsSetRawActuatorValue(0);
    stabilisation->OisMoveToPosition(0, 0);
    for (int a = 0; a < 2; ++a) {
      nominalF0[a] = Finite(s->cal.sphResFreqHz[a]) ? s->cal.sphResFreqHz[a] : 0.0f;
      nominalQ[a] = Finite(s->cal.sphResQ[a]) ? s->cal.sphResQ[a] : 0.0f;
    }

    // One sample: a tick's wait and the stabiliser's reading of where the
    // lens is for the targets held.
    i32 pos[2] = {0, 0};
    double readMs = 0.0;
    auto sample = [&] {
      KS_delay(0, 1);
      i32 hx = 0, hy = 0, W = 0, E = 0, ax = 0, ay = 0;
      readMs = CalTimedReads(stabilisation, [&] { stabilisation->OisGetRawSensorMeasurement(&hx, &hy, true, &W, &E); });
      stabilisation->OisGetPosition(&pos[0], &pos[1]);
      stabilisation->OisGetRawActuatorValue(&ax, &ay);
    };
    for (int i = 0; i < kRestSamples; ++i) {
      sample();
      s->axis[0].z[i] = pos[0], s->axis[1].z[i] = pos[1];
    }
    for (sSphereAxis& a : s->axis) a.m0 = TailMean(a.z, kRestSamples);
    stabilisation->OisMoveToPosition(kSphereStep, kSphereStep);
    double const stepMs = CalBusTakesMs(stabilisation, 0);  // the move's write is queued
    for (int i = 0; i < kStepSamples; ++i) {
      sample();
      s->axis[0].z[i] = pos[0], s->axis[1].z[i] = pos[1], s->readMs[i] = readMs;
    }
    float const* const times = CalStepTimes(s->t, s->readMs, stepMs);
    for (sSphereAxis& a : s->axis) {
      a.e[0] = (float)a.m0;
      for (int i = 0; i < kStepSamples; ++i) a.e[1 + i] = (float)a.z[i];
      a.m1 = TailMean(a.z, kStepSamples);
    }
    bool moved = CalMotionCheck();
    if (!moved) {
      for (int a = 0; a < 2; ++a) {
        if (!SphereFirstEstimates(s->axis[a], &f0[a], &q[a])) {
          LUMO_ERR("%s: %s: the step response of axis %d has no peaks to identify\n", name, "SpherePlantCal", a);
          status |= kLCPlantCalStepUnusable;
          continue;
        }
        // Without a crossing next to the strongest bin the first estimates stand.
        PlantRefine(s->axis[a].e, s->axis[a].m0, s->axis[a].m1, f0[a], kSphereRefineBins, kPlantStepSamples - 3,
                    &f0[a], &q[a], times);
      }
      for (int i = 0; i < kSineSamples; ++i) {
        float const angle = (float)(i * 62.83185307179586 / 1000);
        i32 const cmd[2] = {(i32)Trunc(sinf(angle) * kSphereRadius), (i32)Trunc(cosf(angle) * kSphereRadius)};
        stabilisation->OisMoveToPosition(cmd[0], cmd[1]);
        sample();
        if (i >= 300)
          for (int a = 0; a < 2; ++a) PlantSineGainAdd(&s->axis[a].gain, cmd[a] / 256.0, pos[a] / 256.0);
      }
      for (int a = 0; a < 2; ++a) gain[a] = PlantSineGainRatio(&s->axis[a].gain);
      moved = CalMotionCheck();
    }
    if (moved) {
      CalMovedRecord(record, s);
      return;
    }
    stabilisation->OisSetRawActuatorValue(0, 0);
    KS_delay(0, 10);
    focus->SetAPSBias(0);
    focus->SetOISBias(0);
  }

  record->version = 0;
  float* const f0Out[2] = {&record->f0X, &record->f0Y};
  float* const qOut[2] = {&record->qX, &record->qY};
  float* const gainOut[2] = {&record->gainX, &record->gainY};
  float* const f0DeltaOut[2] = {&record->f0DeltaX, &record->f0DeltaY};
  float* const qDeltaOut[2] = {&record->qDeltaX, &record->qDeltaY};
  for (int a = 0; a < 2; ++a) {
    float const df0 = nominalF0[a] - f0[a], dq = nominalQ[a] - q[a];
    *f0Out[a] = f0[a] * 256.0f;
    *qOut[a] = q[a] * 256.0f;
    *gainOut[a] = (float)gain[a] * 256.0f;
    *f0DeltaOut[a] = df0 * 256.0f;
    *qDeltaOut[a] = dq * 256.0f;
    if (fabsf(df0) > 10.0f) status |= kLCPlantCalF0Off;
    if (fabsf(dq) > 5.0f) status |= kLCPlantCalQOff;
  }
  memcpy(record->serial, start.serial, sizeof start.serial);
  if (start.T > 65.0f) status |= kLCPlantCalTemperature;
  record->status |= status;
  _lumoFree(s);
}
