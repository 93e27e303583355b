// The back-end block's two microcontrollers: the warp processor, which runs
// geometric correction and warping from command buffers, and the sensor
// processor. Their programs are loaded and started with the first back-end
// scaler driver and stopped with the last; the power-control service
// switches the warp processor alone with its power domain, and a suspend
// stops both (a resume reloads them, sensor processor first).
#pragma once

#include "lumo/lumoTypes.h"

class CISPBESProcDrvVuno {
 public:
  enum : u64 {
    kProgramBase = 0x212240000ull,
    kProgramArea = 4092,
    kProgramSize = 2608,
    kControl = 0x212250008ull,
    kSensorProgramBase = 0x212260000ull,
    kSensorProgramArea = 16380,
    kSensorProgramSize = 1784,
    kSensorControl = 0x212270008ull,
  };
  enum : u32 { kControlHold = 14, kControlRun = 1 };

  static void LoadWarpM3();
  static void StopWarpM3();
  static void LoadSensorM3();
  static void StopSensorM3();
  // The suspend and resume functions the back-end scaler driver registers.
  static void Suspend();
  static void Resume();
  static bool WarpLoadedGet() { return staticWarpM3Loaded; }
  static bool SensorLoadedGet() { return staticSensorM3Loaded; }
  // Driver instances: the first loads both programs, the last stops them.
  static void InstanceAdded();
  static void InstanceRemoved();
  static u32 InstanceCount() { return staticCount; }
  // A cold start: nothing loaded, no instances, no lock held.
  static void Forget();

 private:
  static void Lock();
  static void Unlock();
  static bool staticWarpM3Loaded;
  static bool staticSensorM3Loaded;
  static u32 staticCount;
  static long staticCountLock;
};
