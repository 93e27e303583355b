// What the factory calibrations of the lens driver share around their
// measurements: the run temperature and module serial text, a run's working
// state on the framework heap, and the record of a run the module moved
// during.
#pragma once

#include <math.h>
#include <string.h>

#include "bases/CImageSensor.h"
#include "filters/LensController/LensCtrlCmd.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "rtxcapi.h"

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

}  // namespace lenscal
