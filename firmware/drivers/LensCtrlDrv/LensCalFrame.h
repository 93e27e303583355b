// What the factory calibrations of the lens driver share around their
// measurements: the run temperature and module serial text, a run's working
// state on the framework heap, and the record of a run the module moved
// during.
#pragma once

#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/LensController/LensCtrlCmd.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "rtxcapi.h"
#include "service/CLensService.h"

namespace lenscal {

inline bool Finite(float v) { return v == v && v - v == 0.0f; }
inline bool Finite(double v) { return v == v && v - v == 0.0; }

constexpr int kSerialChars = 18;

// The run temperature (read over I2C even while the sensor does not
// stream; the first read dropped, the second kept 10 ms later) and the module serial text of the sensor information record; 0.0
// and no text without an image sensor.
inline float CalRunTemperature(CImageSensor* sensor, char (&serial)[kSerialChars]) {
  memset(serial, 0, sizeof serial);
  if (sensor == nullptr) return 0.0f;
  sensor->TemperatureReadEnable(true);
  sensor->SensorTemperatureReadGet();
  KS_delay(0, 10);
  float const T = sensor->SensorTemperatureReadGet();
  sensor->TemperatureReadEnable(false);
  sCImageSensorInfo info;
  memset(&info, 0, sizeof info);
  if (sensor->InfoGet(&info) == 0) memcpy(serial, info.module.moduleSerialNumString, sizeof serial);
  return Finite(T) ? T : 0.0f;
}

// The opening of a stabiliser calibration on `drv`'s channel: the run
// temperature and the module serial, taken before the channel's focus goes
// to raw mode (2), and whether the channel has a position-sensing focus
// actuator and a stabiliser to measure.
struct StageCalStart {
  float T = 0.0f;
  bool devices = false;
  char serial[kSerialChars];
};

inline StageCalStart StageCalOpen(CLensCtrlDrv const& drv) {
  StageCalStart start;
  start.T = CalRunTemperature(drv.SensorGet(), start.serial);
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(drv.ChannelGet(), 2);
  CAutoFocusDevice* const focus = drv.FocusGet();
  start.devices = focus != nullptr && focus->ApsPresentGet() != 0 && drv.StabilisationGet() != nullptr;
  return start;
}

// The focus actuator of a stabiliser measurement: both position-sensing
// biases on and the actuator restarted.
inline void StageFocusOn(CAutoFocusDevice* focus) {
  focus->SetAPSBias(1);
  focus->SetOISBias(1);
  focus->Reset();
  focus->Start();
}

// A run the module moved during: its record holds only the motion status
// and its working state is freed.
template <class Record>
void CalMovedRecord(Record* record, void* run) {
  memset(record, 0, sizeof *record);
  record->status = kLCPlantCalMotion;
  _lumoFree(run);
}

// A calibration run's working state, zeroed; nullptr (and an error for
// the caller's `name` and `fn`) without the memory for `what`.
template <class R>
R* RunAlloc(int level, char const* name, char const* fn, char const* what) {
  auto* s = static_cast<R*>(_lumoMalloc(sizeof(R)));
  if (s == nullptr) {
    LUMO_ERROR(level, "%s: %s: no memory for %s\n", name, fn, what);
    return nullptr;
  }
  memset(s, 0, sizeof *s);
  return s;
}

// A stabiliser calibration with working state `R` for `record` on `drv`'s
// channel, called `fn`: nothing (nullptr) without a record or without the
// memory for `what`, else the state and `start`, the calibration opened.
template <class R, class Record>
R* StageCalBegin(CLensCtrlDrv const& drv, Record* record, char const* fn, char const* what, StageCalStart* start) {
  if (record == nullptr) return nullptr;
  R* s = RunAlloc<R>(drv.DbgLevelGet(), drv.Name(), fn, what);
  if (s != nullptr) *start = StageCalOpen(drv);
  return s;
}

}  // namespace lenscal
