// The focus-sensor and stabiliser interaction calibration: moving the
// stabiliser disturbs the focus actuator's magnetic position sensing. Inside
// one host command the focus is held on raw drive near its first end stop
// (105 % of it) and then near its second (95 %), and at each the stabiliser
// visits the centre and eight points of a ring of 85 um, each reached by a
// 64 ms ramp and sampled for 16 ms. The temperature-corrected focus signal
// is fitted as a quadratic surface over the stabiliser position at both
// focus positions, and each coefficient is carried linearly to the two end
// stops. The focus is left at the second position's code biased off, the
// stabiliser on raw drive 0; a device that moved aborts with only the
// motion bit.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "common/math/Trunc.h"
#include "drivers/LensCtrlDrv/ApsSphIntrFit.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/LensCalFrame.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"

namespace {

using lenscal::CalMovedRecord;

constexpr int kRampTicks = 64, kPointSamples = 16;

// The stabiliser's nine targets in the order of the first measurement (the
// second visits them backwards); every difference is a multiple of the ramp.
constexpr i32 kTargets[kSphIntrPoints][2] = {
    {0, 0},           {21760, 0},       {15360, 15360}, {0, 21760},      {-15360, 15360},
    {-21760, 0},      {-15360, -15360}, {0, -21760},    {15360, -15360},
};

// The largest spread of the focus position over the nine points (position
// units) a measurement may have without its status bit.
constexpr float kSpreadLimit = 10.0f;

// One measurement's averages per point, in the units of the fit.
struct sSphIntrSet {
  double x[kSphIntrPoints], y[kSphIntrPoints];  // stabiliser position
  double zc[kSphIntrPoints];                    // temperature-corrected focus signal
  double z[kSphIntrPoints];                     // focus position
};

struct sSphIntrRun {
  sApsCalData cal;
  sSphIntrSet set[2];
};

// sqrt of the mean squared deviation, the variance rounded to float first.
float Spread(double const* z) {
  double mean = 0.0, sum = 0.0;
  for (int i = 0; i < kSphIntrPoints; ++i) mean += z[i];
  mean /= kSphIntrPoints;
  for (int i = 0; i < kSphIntrPoints; ++i) sum += (z[i] - mean) * (z[i] - mean);
  return sqrtf((float)(sum / kSphIntrPoints));
}

}  // namespace

void CLensCtrlDrv::APSSPhereCal(sLCApsSphIntrCalibration* record) {
  lenscal::StageCalStart start;
  auto* s = lenscal::StageCalBegin<sSphIntrRun>(*this, record, "APSSPhereCal", "the measurement", &start);
  if (s == nullptr) return;
  if (focus != nullptr) focus->APSCalibrationDataGet(&s->cal);

  double c[2][kSphIntrTerms], first[kSphIntrTerms], second[kSphIntrTerms];
  memset(c, 0, sizeof c), memset(first, 0, sizeof first), memset(second, 0, sizeof second);
  float pos[2] = {0.0f, 0.0f}, spread[2] = {0.0f, 0.0f};
  i32 W = 0, E = 0;
  u32 status = 0;
  if (start.devices) {
    lenscal::StageFocusOn(focus);
    focus->ARCModeSet(3);
    stabilisation->SphereBoostEnable(true);
    i32 p1 = 0, p2 = 0;
    focus->ApsDualHeightsGet(&p1, &p2);

    // One focus read: a tick's wait, the raw pair through the stabiliser
    // with its position, and the focus position they give for the held code.
    i32 x = 0, y = 0;
    auto read = [&](i32 code) {
      KS_delay(0, 1);
      i32 hx = 0, hy = 0, ax = 0, ay = 0;
      stabilisation->OisGetRawSensorMeasurement(&hx, &hy, true, &W, &E);
      stabilisation->OisGetPosition(&x, &y);
      stabilisation->OisGetLastPositionWoFudge(&x, &y);
      stabilisation->OisGetRawActuatorValue(&ax, &ay);
      focus->SetAPSRaw((i16)W, (i16)E, start.T);
      focus->ApsSetRawActuatorValueManual(code);
      i32 z = 0;
      focus->APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
      return z;
    };
    focus->ApsSetRawActuatorValue(0);
    stabilisation->OisMoveToPosition(0, 0);
    KS_delay(0, 10);
    // Both focus positions are coded from the position at code 0.
    i32 const z0 = read(0);

    // Measurement m at the focus position `target`: the code that holds it,
    // then the nine points from where the stabiliser is (forward for the
    // first, backward for the second). True when the device moved.
    i32 at[2] = {0, 0};
    auto measure = [&](int m, i32 target) {
      i16 code = 0;
      focus->APSPositionToDAC(target, z0, &code);
      focus->ApsSetRawActuatorValue(code);
      KS_delay(0, 40);
      sSphIntrSet& set = s->set[m];
      for (int n = 0; n < kSphIntrPoints; ++n) {
        int const i = m == 0 ? n : kSphIntrPoints - 1 - n;
        i32 const step[2] = {(kTargets[i][0] - at[0]) / kRampTicks, (kTargets[i][1] - at[1]) / kRampTicks};
        for (int k = 0; k < kRampTicks; ++k) {
          at[0] += step[0], at[1] += step[1];
          stabilisation->OisMoveToPosition(at[0], at[1]);
          KS_delay(0, 1);
        }
        double sx = 0.0, sy = 0.0, szc = 0.0, sz = 0.0;
        for (int k = 0; k < kPointSamples; ++k) {
          i32 const z = read(code);
          i32 z2 = 0;
          float zc = 0.0f;
          focus->APSDeltaGetPosition(&z2, 0, 0, 0.0f, false, true);
          focus->APSDeltaGetTempCorrZ(&zc);
          sx += x / 256.0, sy += y / 256.0, szc += zc / 256.0, sz += z / 256.0;
        }
        set.x[i] = sx / kPointSamples, set.y[i] = sy / kPointSamples;
        set.zc[i] = szc / kPointSamples, set.z[i] = sz / kPointSamples;
        if (i % 3 == 0 && i < 7 && CalMotionCheck()) return true;
      }
      spread[m] = Spread(set.z);
      return false;
    };
    bool const moved = measure(0, Trunc(p1 / 256.0 * 1.05 * 256.0)) || measure(1, Trunc(p2 / 256.0 * 0.95 * 256.0));
    if (moved) {
      CalMovedRecord(record, s);
      return;
    }
    stabilisation->OisSetRawActuatorValue(0, 0);
    focus->SetAPSBias(0);
    focus->SetOISBias(0);

    // The fits, the focus positions they give at the stabiliser's centre,
    // and the sets at the end stops. A fit or a span that gives no finite
    // answer (the stabiliser never left a line, the end stops at one place,
    // both measurements at one position) is refused with its own bit, its
    // coefficients 0.
    bool fitted = true;
    for (int m = 0; m < 2; ++m) {
      sSphIntrSet const& set = s->set[m];
      if (SphIntrSurfaceFit(set.x, set.y, set.zc, c[m]) != 0) {
        fitted = false;
        continue;
      }
      double const c0 = c[m][0];
      pos[m] = (float)(s->cal.APS_Delta_C0 + s->cal.APS_Delta_C1 * c0 + s->cal.APS_Delta_C2 * c0 * c0);
      if (!lenscal::Finite(pos[m])) pos[m] = 0.0f;
    }
    if (!fitted) {
      LUMO_ERR("%s: %s: the stabiliser's points fix no surface\n", name, "APSSPhereCal");
      status |= kLCPlantCalGeometry;
    } else if (SphIntrExtrapolate(c[0], c[1], pos[0], pos[1], p1 / 256.0, p2 / 256.0, first, second) != 0) {
      LUMO_ERR("%s: %s: no span between the measurements (stops %d, %d; positions %d, %d, x 256)\n", name,
               "APSSPhereCal", (int)p1, (int)p2, (int)Trunc(pos[0] * 256.0), (int)Trunc(pos[1] * 256.0));
      status |= kLCPlantCalGeometry;
    }
  }

  record->version = 0;
  for (int k = 1; k < kSphIntrTerms; ++k) {
    record->first[k - 1] = (float)first[k];
    record->second[k - 1] = (float)second[k];
  }
  record->positionA = pos[0] * 256.0f;
  record->positionB = pos[1] * 256.0f;
  record->spreadA = spread[0] * 256.0f;
  record->spreadB = spread[1] * 256.0f;
  memcpy(record->serial, start.serial, sizeof start.serial);
  if (spread[0] > kSpreadLimit) status |= kLCSphIntrSpreadA;
  if (spread[1] > kSpreadLimit) status |= kLCSphIntrSpreadB;
  if (start.T < 0.0f || start.T > 65.0f) status |= kLCPlantCalTemperature;
  if (focus != nullptr) {
    i32 const sum = W + (focus->ApsSensorPolarityGet() != 0 ? -E : E);
    if (sum < -10001 || sum > 10001) status |= kLCPlantCalSensorSum;
  }
  record->status |= status;
  _lumoFree(s);
}
