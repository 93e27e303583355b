// The ROHM64293 focus driver: a bidirectional voice coil at 0x0C driven by
// plain 16-bit words (10-bit code, 512 no current) with no position sensor.
// The lens position is modelled from the drive current by calibrated cubics
// measured face up and face down, blended by the gravity along the optical
// axis; with that model the driver answers lens control's absolute-position
// queries in open loop, besides the ordinary logical moves and parking.
#pragma once

#include "bases/CAutoFocusDevice.h"
#include "drivers/FOCUS/CAutoFocusApsSample.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/NVMParser/NVMCalData.h"

class CAutoFocusROHM64293 : public CAutoFocusDevice {
 public:
  using CAutoFocusDevice::APSDeltaGetPosition;
  using CAutoFocusDevice::APSGetObjectDistance;
  using CAutoFocusDevice::APSGetOpticalFocusPosition;
  using CAutoFocusDevice::APSGetPositionFromObjectDistance;
  using CAutoFocusDevice::ApsGetRawSensorMeasurement;
  using CAutoFocusDevice::APSMoveToPositionOL;
  using CAutoFocusDevice::GetHyperFocalObjectDistance;
  using CAutoFocusDevice::GetOLTargetPosition;
  using CObject::Info;
  enum : u16 { kAddress = 0x0C, kZeroCurrent = 512, kFullScale = 1023 };
  enum : u32 { kStepNs = 1000000, kIsrcDelayNs = 33333000 };
  // The gravity-blended open-loop model: position from current, current
  // from position, the linear range's ends (codes - 512 and positions x 256)
  // and the end stops (microns).
  struct Model {
    float pos[4], cur[4];
    float linBottomDac, linTopDac, linBottomZ, linTopZ, stopBottomZ, stopTopZ;
  };

  CAutoFocusROHM64293(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64293() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x64293; }
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override { return MoveToPosition(position, 0); }
  u32 GetLogicalOLPosFromCurrentDAC() override;
  int MoveToPosition(u16 position, u32 fraction) override;
  void GetOLTargetPosition(i16 d, i32* z, float gravity);
  void NativeFocusLimitsSet(u16 low, u16 high) override;
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return LandingDelay(); }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return LandingDelay(); }
  int UpdateZGravity(float gravity, bool apply) override;
  int FocusISRCEnableSet(bool on) override;
  void ApsGetRawSensorMeasurement(i16* a, i16* b, i32* c, bool) override;
  void APSGetRawActuatorValue(i32* out) override {
    if (out != nullptr) *out = lastRawDac;
  }
  // The code the coil is driven with (logical, open-loop and raw moves,
  // landing; 512 standing by) as its signed current in 0.15/1024 A.
  void APSGetCoilCurrentCode(i32* out) override;
  void APSDeltaGetPosition(i32* z) override;
  void APSMoveToPositionOL(i32 z) override { APSMoveToPositionOL(z, nullptr); }
  void APSMoveToPositionOL(i32 z, i32* out) { MoveToPositionInternal(float(z), out, false); }
  void ApsSetRawActuatorValue(i32 v) override;
  i32 APSGetOpticalFocusPosition(i32 x);
  i32 APSGetObjectDistance(i32 v);
  // The lens controller's tick reaches the two conversions above through the
  // base; they keep their results in the sample words, so they are not const.
  i32 APSGetOpticalFocusPosition(i32 x) const override {
    return const_cast<CAutoFocusROHM64293*>(this)->APSGetOpticalFocusPosition(x);
  }
  i32 APSGetObjectDistance(i32 v) const override { return const_cast<CAutoFocusROHM64293*>(this)->APSGetObjectDistance(v); }
  i32 APSGetPositionFromObjectDistance(i32 u);
  u32 GetNominalEFL() override { return 0x30000; }
  void GetHyperFocalObjectDistance(i32 efl, float* k, i32* distance) const;
  u32 ApsGetEFL() override;
  u32 ApsGetDDF() override;
  void APSCalibrationDataSet(void const* record) override;
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* out) override;
  void APSGetFocusOffset(i32* out) override;

  void CalculateSearchRange();
  void GetInterpolatedVCMGravity(float g);
  void MoveToPositionInternal(float z, i32* zOut, bool force);

  // Lens control's inputs and views for tests.
  void LensTemperatureSet(float t) override { lensTemperature = t; }
  Model const& ModelGet() const { return olModel; }
  float GravityZGet() const { return GravityZ; }
  u16 LastRawDacGet() const { return lastRawDac; }
  u16 ReferencePosGet() const { return referencePos; }
  u8 IsrcGet() const { return enableISRC; }
  u32 SearchLimitGet(int i) const { return searchLimit[i != 0 ? 1 : 0]; }
  i32 NeutralGet() const { return neutral; }
  i32 GravitySagGet() const { return gravitySag; }

 private:
  int Word(u16 word);
  int Drive(u16 code);  // a drive word, its code kept as the coil's
  u16 DriveWord(u16 code) const { return u16(0xD000 | modeSelect << 8 | (code & 0x3FF)); }
  u16 ParkCode() const { return u16(referencePos * 4 > kFullScale ? kFullScale : referencePos * 4); }
  u32 LandingDelay() const;
  static float Poly(float const* k, float x) { return k[0] + k[1] * x + k[2] * x * x + k[3] * x * x * x; }

  u8 cameraProject, enableISRC;
  u32 modeSelect;
  u16 referencePos;
  float vcmResFreq, sensitivityUmPerMa, mAPerDac, sfrChartDistanceInf, sfrChartDistanceMacro;
  u16 dacInfDown, dacMacroUp, dacInfDownPeak, dacMacroUpPeak;
  i32 m_zInfDown, m_zMacroUp, m_zInfDownPeak, m_zMacroUpPeak;
  u16 olRangeMin, olRangeMax, lastRawDac, coilCode;
  float GravityZ;
  i16 linBottomUp, linTopUp, linBottomDown, linTopDown;  // codes - 512
  float linBottomUpZ, linTopUpZ, linBottomDownZ, linTopDownZ;
  i32 downBottomEndStopCalc, downTopEndStopCalc;
  float vcmD[4];
  Model olModel;
  CAutoFocusApsMetaDataSample sample;
  sApsCalData aps;
  i32 neutral, gravitySag, focusOffset, lastPosition, deltaPosition;
  float lensTemperature, eflTempCoe;
};
