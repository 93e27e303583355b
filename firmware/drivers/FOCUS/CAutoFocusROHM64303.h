// The ROHM64303 focus actuator: a voice coil driven with an 11-bit code
// (1024 mid-scale) at 0x0C, and two position sensors on the West and East
// sides of the lens barrel read at 0x0D. Each sensor's reading becomes a lens
// position through its calibration polynomials, tabulated once when the
// calibration arrives; the position is the mean of the two.
#pragma once

#include "bases/CAutoFocusDevice.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/NVMParser/NVMCalData.h"

class CAutoFocusROHM64303 : public CAutoFocusDevice {
 public:
  using CAutoFocusDevice::APSGetPosition;
  using CAutoFocusDevice::ApsGetRawSensorMeasurement;
  using CAutoFocusDevice::FocusEnable;
  using CObject::Info;
  enum : u16 { kAddress = 0x0C, kStreamAddress = 0x0D, kMidScale = 1024, kFullScale = 2047 };
  enum : u32 {
    kDelayNs = 33333000,
    kCurvePoints = 411,
    kTempPoints = 28,
    kLongPacket = 5,
    kShortPacket = 3,
    kSupportedVersion = 3,
  };

  CAutoFocusROHM64303(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64303() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x64303; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  void FocusLimitsSet(u16 low, u16 high) override;
  void FocusLimitsGet(u16* low, u16* high) override;
  u32 SettlingTimeGet() override { return 30000; }
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return kDelayNs; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return kDelayNs; }
  int UpdateZGravity(float gravity, bool apply) override;
  void FocusDACLimitingEnable(u8 on) override { dacLimiting = on; }
  int FocusEnable(bool on) override { return FocusEnable(on, fixedFocusPosition); }
  int FocusEnable(bool on, u16 code);
  void ApsGetRawSensorMeasurement(i16* west, i16* east, i32* coil, bool read) override;
  void APSGetLastDriveValue(i32* out) override {
    if (out != nullptr) *out = lastTargetDac;
  }
  void APSGetPosition(i32* out) override { APSGetPosition(out, 0, 0, 0.0f, true); }
  void APSGetPosition(i32* out, i32, i32, float, bool read);
  void APSTriggerPositionRead() override;
  void APSMoveToPosition(i32, i32*) override {}
  void APSCalibrationDataSet(void const* record) override;

  u16 HwRevisionGet() const { return hwRevision; }
  u16 LastTargetGet() const { return lastTargetDac; }
  i32 PacketReadCountGet() const { return packetReadCount; }
  void LensTemperatureSet(float t) override { lensTemperature = t; }
  // One sensor's position (microns) for a raw reading, through its tables.
  float SensorPosition(int east, float raw) const;

 private:
  struct Point {
    float x, y;
  };
  struct Block {
    i16 C[6], A[5], alpha, chi, beta, d2, lambda, rho, initialTemp, chiRef;
  };
  int WriteDac(u16 code);
  int Queue(u8 reg, u16 value);
  int Flush();
  Block BlockOf(int east) const;
  static float Lookup(Point const* table, u32 n, float v);

  u16 hwRevision;
  u8 sensorPacket[kLongPacket];
  i32 packetReadCount;
  u16 lastTargetDac;
  float GravityZ;
  u8 focusEnabled;
  u16 fixedFocusPosition;
  float lensTemperature;
  u8 calibrated;
  i32 coilWord;
  sApsCalData aps;
  Point curve[2][kCurvePoints];
  Point temp[2][kTempPoints];
};
