// The AD5840 and AD5841 combined actuators: a bidirectional voice-coil
// focus drive around DAC code 512 and two stabilisation coils with their
// Hall sensors. Control and focus registers at 0x0E; the stabilisation drive
// (3 bytes, no register) and the measurement stream (3 or 5 bytes) at 0x0F.
// Both are found through the stabilisation probe list; the two share one
// implementation and differ where the chips do.
#pragma once

#include "bases/CAutoFocusDevice.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/NVMParser/NVMCalData.h"

class CAutoFocusAD5840Family : public COisDevice {
 public:
  using CObject::Info;
  enum : u16 { kAddress = 0x0E, kStreamAddress = 0x0F, kCentre = 512, kFullScale = 1023 };
  enum : u32 { kParkDelayNs = 33333000, kSettlingUs = 30000 };

  ~CAutoFocusAD5840Family() override;

  int Info() const override;
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(u16 position) override;
  void FocusLimitsSet(u16 low, u16 high) override;
  u32 SettlingTimeGet() override { return kSettlingUs; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  int UpdateZGravity(float gravity, bool apply) override;
  void FocusDACLimitingEnable(u8 on) override;

  // Stabilisation.
  int OisMoveToPosition(i32 x, i32 y) override { return OisMoveToPosition(x, y, nullptr, nullptr); }
  int OisMoveToPosition(i32 x, i32 y, i32* achievedX, i32* achievedY);
  void OisTriggerPositionRead() override { OisTriggerPositionReadResult(); }
  int OisTriggerPositionReadResult();
  void OisGetPosition(i32* x, i32* y) override { OisGetPosition(x, y, false); }
  void OisGetPosition(i32* x, i32* y, bool read);
  void OisGetLastDriveValue(i32* x, i32* y) override;
  void OisGetRawActuatorValue(i32* x, i32* y) override;
  int OisGetActuatorIsSaturated() override;
  float OisGetMeanSphereCurrent() override;
  int OisStandby(bool) override;
  void OisSetRawActuatorValue(i32 x, i32 y) override { OisSetRawActuatorValueResult(i16(x), i16(y)); }
  int OisSetRawActuatorValueResult(i16 x, i16 y);
  void OisGetRawSensorMeasurement(i32* x, i32* y) override;
  // The Hall pair of the last packet (read: fetch one first); no position
  // sensors on these chips.
  void OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) override;
  void OisGetRawSensorMeasurement(i16* x, i16* y, bool read);
  float OisTemperatureGet() override;
  int OisCalibrationDataGet(void* out) override;
  int OisCalibrationDataSet(void const* in) override;
  int OisPositionConstrained(i32* x, i32* y) override;
  int OisReservedPure() override { return 1; }
  void OisHardStopsGet(i32* px, i32* nx, i32* py, i32* ny, bool inner, bool raw) const;
  float OisLastTemperatureGet() const { return float(temperature); }

  // Views for lens control and tests.
  u16 HwVersionGet() const { return hwVersion; }
  u16 ModeWordGet() const { return modeWord; }
  i16 SphereDriveLimitGet() const { return sphereDriveLimit; }
  void LimitedLimitsGet(u16* low, u16* high) const;
  void GravityLimitsGet(u16* low, u16* high) const;
  i16 MicronsToBScaledGet(int axis) const { return micronsToBScaled[axis & 1]; }
  void GravityOverrideSet(bool on, float value);

 protected:
  CAutoFocusAD5840Family(char const* name, CObject* parent, CSMBusController* bus, bool ad5841);
  int Queue(u8 reg, u16 value);
  int Flush();
  // The focus drive for a DAC code; returns the trigger's result.
  int sendBiDirPosition(u16 dac);
  u16 ClampToWindow(u16 dac) const;
  void LimitedLimitsUpdate();
  float TemperatureFrom(u32 raw) const;
  char const* Source() const;

  u8 ad5841;
  u16 hwVersion;
  u16 requestedDac;
  u16 windowMin, windowMax;
  u16 limitedMin, limitedMax;
  float lastGravity;
  float determinant;
  i16 sphereDriveLimit;
  i16 rawDrive[2];
  i16 currentTrack[2];
  i32 lastPosition[2];
  i32 hardStopsRaw[4], hardStopsLimited[4];
  u32 readCounter;
  u8 measurement[5];
  u8 drivePacket[3];
  i16 temperature;
  u16 modeWord;
  u8 focusEnabled;
  u16 fixedFocusDac;
  u16 arcControl;
  u8 boost;
  u8 oisPwmMode;
  i16 micronsToBScaled[2];
  float gain[2], coupling[2], couplingTwoThirds[2];
  sOisCalData oisCal;
};

class CAutoFocusAD5840 : public CAutoFocusAD5840Family {
 public:
  CAutoFocusAD5840(char const* name, CObject* parent, CSMBusController* bus);
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
  int IDGet() override { return 0x5840; }
};

class CAutoFocusAD5841 : public CAutoFocusAD5840Family {
 public:
  CAutoFocusAD5841(char const* name, CObject* parent, CSMBusController* bus);
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
  int IDGet() override { return 0x5841; }
  int FocusARCControlSet(u32 value) override;
  int FocusEnable(bool on) override { return FocusEnable(on, fixedFocusDac); }
  int FocusEnable(bool on, u16 dac);
  void SphereBoostEnable(bool on) override { boost = on ? 1 : 0; }
  u16 ArcControlGet() const { return arcControl; }
};
