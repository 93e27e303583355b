// The placeholder sensor, installed when no sensor answers on a channel: it
// accepts every setting and reports success. Its simulated core plays the
// sensor's frame timing on a kernel timer and its own task: while streaming
// it signals the frame-start semaphore at each frame start and both
// frame-end semaphores 3 ms before the next.
#pragma once

#include <rtxcapi.h>

#include "bases/CImageSensor.h"

class CImageSensorDummyBase : public CImageSensor {
 public:
  CImageSensorDummyBase(char const* name, CObject* parent, bool simulated, sCImageSensorConfig const* table,
                        u32 entries, u32 settable);
  int IDGet() override { return 0xBEEF; }
  int ConfigSet(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int InfoGet(sCImageSensorInfo* info) override;
  int StreamingStart() override {
    streaming = 1;
    return 0;
  }
  int StreamingStop() override { return 0; }
  using CImageSensor::StreamingStart;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  int InitSettingsSet(u32) override { return 0; }
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int ExposureUpdate(u32) override { return 0; }
  using CImageSensor::ExposureUpdate;
  int ExposureWithTotalVUpdate(u32, u32) override { return 0; }
  using CImageSensor::ExposureWithTotalVUpdate;
  u16 SensorAnalogGainQuery(u16) override { return 0; }
  int AnalogGainUpdate(u16) override { return 0; }
  using CImageSensor::AnalogGainUpdate;
  int DigitalGainUpdate(u16) override { return 0; }
  using CImageSensor::DigitalGainUpdate;
  int FrameRateSet(u16) override { return 0; }
  int TotalVSizeSet(u32) override { return 0; }
  using CImageSensor::TotalVSizeSet;
  u32 LatchPointLineCountGet() override { return 0; }
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}

 protected:
  sCImageSensorConfig const* table;
  u32 entries;
  u32 settable;
};

class CImageSensorDummy : public CImageSensorDummyBase {
 public:
  CImageSensorDummy(char const* name, CObject* parent);
  ~CImageSensorDummy() override {}
  static sCImageSensorConfig const configs[4];
};

class CImageSensorDummyCore : public CImageSensorDummyBase {
 public:
  enum : u32 { kPriority = 120, kStackSize = 1024, kFirstStartMs = 5, kEndToStartMs = 3, kStopWaitMs = 30 };
  CImageSensorDummyCore(char const* name, CObject* parent);
  ~CImageSensorDummyCore() override;
  int AttachSema(SEMA frameStart, SEMA frameEnd1, SEMA frameEnd2) override;
  int StreamingStart() override;
  int StreamingStop() override;
  using CImageSensor::StreamingStart;
  u32 PhaseGet() const { return phase; }
  static sCImageSensorConfig const configs[3];

 private:
  static void Task();
  void Step();
  void Arm(u32 milliseconds);

  CLKBLK* timer;
  SEMA timerSema;
  SEMA frameStartSema;
  SEMA frameEndSema[2];
  TASK task;
  volatile u32 phase;
  u32 signals;
};
