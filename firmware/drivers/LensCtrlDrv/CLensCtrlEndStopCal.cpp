// The stabiliser end-stop calibration: inside one host command the
// stabiliser is pushed outward along each half-axis in steps of 1280, one
// step per millisecond, until a coil's drive saturates (or the sweep's
// limit), held there for 150 ms and read. The four positions reached go
// back beside the module's nominal end stops. The stabiliser is left with
// its raw drive at 0 and boost on, the focus coil at code 0, both biases
// off; a device that moved aborts with only the motion bit.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/LensCalFrame.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "filters/LensController/LensCtrlEndStopCmd.h"
#include "service/CLensService.h"

namespace {

constexpr i32 kSweepStep = 1280;
constexpr i32 kSweepLimit = 102400;
constexpr i32 kSaturatedDrive = 1020;
constexpr int kHoldSamples = 150;
constexpr i64 kStopTolerance = 25600;

i32 Magnitude(i32 v) { return v < 0 ? -v : v; }

// One probe or hold sample on the stabiliser: a tick's wait and its read
// of the position and the coils' drives.
struct sEndStopProbe {
  COisDevice* stabiliser;
  i32 position[2];

  // True when either coil's drive is beyond the saturation bound.
  bool Sample() {
    KS_delay(0, 1);
    i32 hx = 0, hy = 0, W = 0, E = 0, ax = 0, ay = 0;
    stabiliser->OisGetRawSensorMeasurement(&hx, &hy, true, &W, &E);
    stabiliser->OisGetPosition(&position[0], &position[1]);
    stabiliser->OisGetRawActuatorValue(&ax, &ay);
    return Magnitude(ax) > kSaturatedDrive || Magnitude(ay) > kSaturatedDrive;
  }
  bool Probe(i32 axis, i32 target) {
    stabiliser->OisMoveToPosition(axis == 0 ? target : 0, axis == 0 ? 0 : target);
    return Sample();
  }
  // Outward from `from` in steps of 1280 toward +-102400 along the axis,
  // up to the first probe that saturates; the target it ends on (the
  // saturated one, or one step past the last when it reached the limit).
  i32 Sweep(i32 axis, i32 from, i32 direction) {
    i32 t = from;
    for (;;) {
      if (Probe(axis, t)) return t;
      t += direction * kSweepStep;
      if (direction > 0 ? t >= kSweepLimit : t <= -kSweepLimit) return t;
    }
  }
  // 150 samples with the target kept; the axis's last reading.
  i32 Hold(i32 axis) {
    for (int i = 0; i < kHoldSamples; ++i) Sample();
    return position[axis];
  }
};

}  // namespace

void CLensCtrlDrv::SphereEndStopCal(sLCSphEndStopCalibration* record) {
  if (record == nullptr) return;
  lenscal::StageCalStart const start = lenscal::StageCalOpen(*this);
  sOisCalData cal;
  memset(&cal, 0, sizeof cal);

  i32 reached[4] = {0, 0, 0, 0};
  if (start.devices) {
    focus->SetAPSBias(1);
    focus->SetOISBias(1);
    stabilisation->OisCalibrationDataGet(&cal);
    focus->Reset();
    focus->Start();
    stabilisation->SphereBoostEnable(true);
    focus->ApsSetRawActuatorValue(0);

    sEndStopProbe p{stabilisation, {0, 0}};
    i32 t = 0;
    for (i32 axis = 0; axis < 2; ++axis) {
      // Out to the + stop from the centre, then across the whole range to
      // the - stop from one step inside the + end.
      t = p.Sweep(axis, 0, +1);
      reached[2 * axis] = p.Hold(axis);
      bool moved = CalMotionCheck();
      if (!moved) {
        t = p.Sweep(axis, t - 2 * kSweepStep, -1);
        reached[2 * axis + 1] = p.Hold(axis);
        moved = CalMotionCheck();
      }
      if (moved) {
        memset(record, 0, sizeof *record);
        record->status = kLCPlantCalMotion;
        return;
      }
    }
    // Back toward the centre from the - Y end.
    for (; t < 0; t += kSweepStep)
      if (p.Probe(1, t)) break;
    stabilisation->OisSetRawActuatorValue(0, 0);
    KS_delay(0, 10);
    focus->SetAPSBias(0);
    focus->SetOISBias(0);
  }

  i32 const nominal[4] = {cal.hardStopPX, cal.hardStopNX, cal.hardStopPY, cal.hardStopNY};
  u32 status = 0;
  record->version = 0;
  for (int h = 0; h < 4; ++h) {
    record->position[h] = reached[h];
    // Signed 32-bit, as the host reads it; the bound on the true difference.
    record->delta[h] = (i32)((u32)nominal[h] - (u32)reached[h]);
    i64 const d = (i64)nominal[h] - reached[h];
    if (d > kStopTolerance || d < -kStopTolerance) status |= kLCEndStopCalOff;
  }
  memcpy(record->serial, start.serial, sizeof start.serial);
  if (start.T < 0.0f || start.T > 65.0f) status |= kLCPlantCalTemperature;
  record->status |= status;
}
