// A sensor driver that supplies only what every driver must, over a mode
// table, for tests of the image-sensor interface's defaults.
#pragma once

#include "bases/CImageSensor.h"

class TestSensor : public CImageSensor {
 public:
  // The table is borrowed, not copied, so it must outlive the sensor.
  TestSensor(CSMBusController* bus, u16 address, sCImageSensorConfig const* table, u32 n)
      : CImageSensor("TestSensor", nullptr, nullptr, bus, address, nullptr, false), table_(table), n_(n) {
    configCount = n;
  }
  int InitSettingsSet(u32) override { return 0; }
  int ModuleInfoGet(sCImageSensorModuleInfo*) override { return 0; }
  // An index past the table returns 1 and leaves the current mode and its timing untouched.
  int ConfigSet(u32 i) override {
    if (i >= n_) return 1;
    currentConfig = i16(i);
    lineLength = table_[i].lineLength;
    frameLength = table_[i].frameLength;
    mainClock = table_[i].mainClock;
    // Microseconds per line when mainClock counts per second: a length of 640 at 7663872 gives
    // about 83.5.
    lineTime = float(double(lineLength) * 1e6 / double(mainClock));
    return 0;
  }
  sCImageSensorConfig const* ConfigGet(u32 i) override { return i < n_ ? &table_[i] : nullptr; }
  int FrameRateSet(u16) override { return 0; }
  // The first argument is the kind that failKind is compared with: 1 for analog gain, 2 for
  // exposure, 3 for digital gain.
  int AnalogGainUpdate(u16 g) override { return log(1, g); }
  int DigitalGainUpdate(u16 g) override { return log(3, g); }
  int ExposureUpdate(u32 e) override { return log(2, e); }
  int ExposureWithTotalVUpdate(u32, u32) override { return 0; }
  int StreamingStart() override { return 0; }
  int StreamingStop() override { return 0; }
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}
  int TotalVSizeSet(u32) override { return 0; }
  int InfoGet(sCImageSensorInfo*) override { return 0; }
  u32 LatchPointLineCountGet() override { return 0; }
  u16 SensorAnalogGainQuery(u16 g) override { return g; }
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;

  // Stores the caller's pointer without a copy, so the buffer must stay alive while it is set.
  // ReleaseNvm clears only the pointer; the size and the loaded flag stay.
  void SetNvm(u8* data, u32 size) {
    nvmData = data;
    nvmDataSize = size;
    nvmLoaded = 1;
  }
  void SetAgileCount(u16 n) { agileCount = n; }
  void SetLineLength(u16 l) { lineLength = l; }
  void ReleaseNvm() { nvmData = nullptr; }

  // Calls in order: (kind, value); a failing kind answers 1.
  u32 calls[8][2] = {};
  int ncalls = 0;
  // No kind is 0, so by default no call fails.
  u32 failKind = 0;
  u32 reloads = 0;
  // Counts the request and leaves the data given to SetNvm as it is.
  int NVMDataLoadFromSensor(u32, u32) override {
    ++reloads;
    return 0;
  }

 private:
  // A failing call is recorded like the others. Calls past the eighth are not recorded but still
  // answer by failKind.
  int log(u32 kind, u32 v) {
    if (ncalls < 8) {
      calls[ncalls][0] = kind;
      calls[ncalls][1] = v;
      ++ncalls;
    }
    return kind == failKind ? 1 : 0;
  }
  sCImageSensorConfig const* table_;
  u32 n_;
};
