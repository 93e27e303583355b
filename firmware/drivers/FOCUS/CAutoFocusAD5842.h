// The AD5842 combined actuator: a bidirectional voice-coil focus drive
// around its centre code, two stabilisation coils with their Hall sensors,
// and two position sensors (West and East) that see the focus magnet. The
// register port is at 0x1C, the stream port (coil drives out, 6-byte sensor
// packets in) at 0x1D. Found through the stabilisation probe list.
#pragma once

#include "bases/CAutoFocusDevice.h"
#include "drivers/FOCUS/CAutoFocusEndStopClamp.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/NVMParser/NVMCalData.h"

// Turns drive requests into signed coil codes and sensor readings into a lens height in 1/256
// micron. A raw reading sits in sensorPacket; an estimator corrects it with the loaded
// calibration, lensTemperature and the present focusDrive, then leaves the height in lastZ, which
// the next estimate uses to interpolate its stabilisation correction. The focal conversions add a
// reference offset to that height to reach image and object distances. ApsDefaults and then
// APSCalibrationDataSet must come before estimates and open-loop moves. Since the methods pass
// values to each other through these fields, the order of calls changes the results.
class CAutoFocusAD5842 : public COisDevice {
 public:
  using CObject::Info;
  // Positions run from 0 to kFullScale, and kCentre is where the coil carries no current: signed
  // code 0 maps to position 512, with drive in either direction on each side of it.
  enum : u16 { kAddress = 0x1C, kStreamAddress = 0x1D, kCentre = 512, kFullScale = 1023 };
  enum : u8 {
    kRegId = 0x00,
    kRegRevision = 0x01,
    kRegControl = 0x02,
    kRegStart = 0x03,
    kRegOisX = 0x04,
    kRegSetup5 = 0x05,
    kRegFocus = 0x06,
    kRegApsBias = 0x09,
    kRegOisBias = 0x0A,
    kRegAfeGain = 0x0E,
    kRegArc = 0x0F,
    kRegCoil = 0x1D,
    kRegLock = 0xA0,
  };
  // The two delays differ in unit: the park delay is in nanoseconds (33.333 ms), the settling time
  // in microseconds (30 ms).
  enum : u32 { kParkDelayNs = 33333000, kSettlingUs = 30000 };

  CAutoFocusAD5842(char const* name, CObject* parent, CSMBusController* bus, u16 address = kAddress);
  ~CAutoFocusAD5842() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x5842; }
  int Reset() override;
  int Standby(bool enter) override;
  int Start() override;
  int MoveToPosition(u16 logical) override;
  void FocusLimitsSet(u16 low, u16 high) override;
  u32 SettlingTimeGet() override { return kSettlingUs; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool toward) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  int UpdateZGravity(float gravity, bool apply) override;
  void FocusDACLimitingEnable(u8 on) override;
  int FocusARCControlSet(u32 value) override;
  int ARCOnOff(bool on) override;
  // Without a position the drive goes to the stored fixedFocusPosition.
  int FocusEnable(bool on) override { return FocusEnable(on, fixedFocusPosition); }
  int FocusEnable(bool on, u16 position);
  // Stabilisation mode in bits 8..15, focus mode in bits 0..7.
  void SetPWM(u32 modes) override { SetPWM(i8(modes >> 8), i8(modes)); }
  void SetPWM(i8 oisMode, i8 focusMode);
  void SetOISBias(u32 on) override;
  void SetAPSBias(u32 on) override;
  // Converts the signed code to milliamps at 8.9 codes per mA, so code 89 reads as 10 mA and a
  // reverse drive reads as negative.
  float GetAFCurrent() override { return float(focusDrive) * 0.11235955f; }

  // Stabilisation.
  int OisMoveToPosition(i32 x, i32 y) override { return OisMoveToPosition(x, y, nullptr, nullptr); }
  int OisMoveToPosition(i32 x, i32 y, i32* expX, i32* expY);
  void OisTriggerPositionRead() override { OisTriggerPositionReadResult(); }
  int OisTriggerPositionReadResult();
  void OisGetPosition(i32* x, i32* y) override { OisGetPosition(x, y, false); }
  void OisGetPosition(i32* x, i32* y, bool read);
  void OisGetLastDriveValue(i32* x, i32* y) override;
  void OisGetRawActuatorValue(i32* x, i32* y) override;
  int OisGetActuatorIsSaturated() override;
  float OisGetMeanSphereCurrent() override;
  int OisStandby(bool) override;
  // The base signature returns nothing, so the status is dropped here; callers that need it use
  // the Result variant. The values are narrowed to 16 bits without clamping.
  void OisSetRawActuatorValue(i32 x, i32 y) override { OisSetRawActuatorValueResult(i16(x), i16(y)); }
  virtual int OisSetRawActuatorValueResult(i16 x, i16 y);
  void OisGetRawSensorMeasurement(i32* x, i32* y) override;
  virtual int OisGetRawSensorMeasurement(i16* hallX, i16* hallY, bool read, i16* apsW, i16* apsE);
  // Widens the 16-bit readings to the base's 32-bit outputs. Any output may be null, and the
  // status of the inner call is not passed on.
  void OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) override {
    i16 hx = 0, hy = 0, w = 0, e = 0;
    OisGetRawSensorMeasurement(&hx, &hy, read, &w, &e);
    if (x != nullptr) *x = hx;
    if (y != nullptr) *y = hy;
    if (aps1 != nullptr) *aps1 = w;
    if (aps2 != nullptr) *aps2 = e;
  }
  float OisTemperatureGet() override;
  int OisCalibrationDataGet(void* out) override;
  int OisCalibrationDataSet(void const* in) override;
  int OisPositionConstrained(i32*, i32*) override { return 1; }
  void SphereBoostEnable(bool on) override { sphereBoost = on ? 1 : 0; }
  void GetNeutralOisPosition(i32* x, i32* y) override;   // 1/256 micron
  void GetNeutralOisPosition(float* x, float* y) const;  // microns
  int OisReservedPure() override { return 1; }
  void OisHardStopsGet(i32* px, i32* nx, i32* py, i32* ny, bool inner, bool raw) const;
  void CalculateOisNeutralPosition(float* x, float* y);

  // Absolute position sensing.
  using CAutoFocusDevice::APSEndStopClampCompute;
  using CAutoFocusDevice::APSGetObjectDistance;
  using CAutoFocusDevice::APSGetOisInterOffset;
  using CAutoFocusDevice::APSGetOpticalFocusPosition;
  using CAutoFocusDevice::GetHyperFocalObjectDistance;
  using CAutoFocusDevice::SetAPSRaw;
  using CAutoFocusDevice::SetRecalibratedApsRawOffsetValue;
  void ApsGetRawSensorMeasurement(i32* out) override;  // W, E, coil resistance
  int ApsGetRawSensorMeasurement(i16* w, i16* e, i32* coil);
  // The flag is ignored: this form works on the values already held and starts no sensor read.
  void ApsGetRawSensorMeasurement(i16* w, i16* e, i32* coil, bool) override { ApsGetRawSensorMeasurement(w, e, coil); }
  void ApsGetCoilTemp(float* out) override;  // resistance and temperature, 16.16
  void ApsGetCoilTemp(i32* res, i32* temp) const;
  void ApsGetGravitySag(float* out) override;
  void APSGetRawActuatorValue(i32* out) override;
  void APSGetLastDriveValue(i32* out) override;
  // Takes a fresh reading and assumes the stabilisation coils are at (0, 0); use the longer form
  // when their position is known.
  void APSGetPosition(i32* z) override { APSGetPosition(z, 0, 0, 0.0f, true); }
  virtual void APSGetPosition(i32* z, i32 oisX, i32 oisY, float, bool read);
  void APSDeltaGetPosition(i32* z) override { APSDeltaGetPosition(z, 0, 0, 0.0f, true, false); }
  void APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float, bool read, bool) override;
  virtual float APSGetOisInterOffset(sApsSphereCalData const& neutral, sApsSphereCalData const& macro, float x,
                                     float y);
  float APSDeltaGetOisInterOffset(float x, float y);
  // effort is a displacement from the rest height in 1/256 micron, not an absolute height as in
  // the OL moves.
  void APSMoveToPosition(i32 effort, i32* expected) override { APSMoveToPositionResult(effort, expected); }
  int APSMoveToPositionResult(i32 effort, i32* expected);
  void APSMoveToPositionOL(i32 z) override { APSMoveToPositionOL(z, nullptr); }
  int APSMoveToPositionOL(i32 z, i32* expected);
  // The second argument is ignored; the velocity comes from successive height estimates instead.
  void APSMoveToPositionVelOL(i32 z, u32) override { APSMoveToPositionVelOL(z, nullptr); }
  int APSMoveToPositionVelOL(i32 z, i32* expected);
  void ApsSetRawActuatorValue(i32 code) override { ApsSetRawActuatorValueResult(code); }
  int ApsSetRawActuatorValueResult(i32 code);
  void ApsSetRawActuatorValueManual(i32 code) override;
  i32 APSGetOpticalFocusPosition(i32 z);
  u32 APSGetZEstimateFromDi(u32 d) override;
  i32 APSGetObjectDistance(i32 d);
  // The lens controller's tick reaches the two conversions above through the
  // base; they keep their results in the internal data, so they are not const.
  i32 APSGetOpticalFocusPosition(i32 z) const override {
    // Casting const away is defined only while the object itself was not created const, so do not
    // declare a const instance and call this.
    return const_cast<CAutoFocusAD5842*>(this)->APSGetOpticalFocusPosition(z);
  }
  // Also writes the internal data, as the conversion above does, so a const caller still changes
  // what APSInternalDataGet reports.
  i32 APSGetObjectDistance(i32 d) const override { return const_cast<CAutoFocusAD5842*>(this)->APSGetObjectDistance(d); }
  u32 APSGetPositionFromObjectDistance(u32 o) override;
  u32 GetNominalEFL() override;
  void GetHyperFocalObjectDistance(i32 efl, float* nc, i32* distance) const;
  u32 ApsGetEFL() override;
  u32 ApsGetDDF() override;
  void APSCalibrationDataSet(void const* record) override;
  // The internal values of the last estimates: 14 32-bit words.
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) override;
  // The pointer is neither read nor written. The call recomputes the offsets from the calibration
  // and leaves them in the fields.
  void APSGetFocusOffset(i32*) override { APSGetFocusOffset(); }
  float APSGetFocusOffset() override;
  // The cast to i16 drops any fraction; the coefficients are whole numbers of 1/256 count per
  // degree.
  void SetRecalibratedBetaValues(float w, float e) override { SetRecalibratedBetaValues(i16(w), i16(e)); }
  void SetRecalibratedBetaValues(i16 w, i16 e);
  void SetAPSRaw(i16 w, i16 e, float temperature) override;
  // Takes v as an offset, not as a target height, because relative is false.
  void SetRecalibratedOffsetValue(i32 v) override { SetRecalibratedOffsetValue(v, false); }
  void SetRecalibratedOffsetValue(i32 v, bool relative) override;
  void SetEFLTemperatureCoe(float k) override { eflTempCoe = k; }
  void UseNominalEFL(bool) override;
  void SetRecalibratedApsRawOffsetValue(i16 w, i16 e, float temperature, i16 drive, i32 oisX, i32 oisY);
  void APSEndStopClampCompute(i32 target, i32 drive, i32* out);
  void setEndStopClampFlag(i32 mode) override;
  i32 APSBottomEndStopGet() const { return clamp.bottom; }
  i32 APSTopEndStopGet() const { return clamp.top; }
  void APSInteractionEMCoefficientReconstruct();
  void ApsGetNeutralPosition();

  // Views for lens control and tests.
  u16 HwRevisionGet() const { return hwRevision; }
  i16 FocusDriveGet() const { return focusDrive; }
  u16 TargetPositionGet() const { return targetPosition; }
  u16 ArcValueGet() const { return arcValue; }
  i16 SphereDriveLimitGet() const { return sphereDriveLimit; }
  void SphereDriveLimitSet(i16 limit) { sphereDriveLimit = limit; }
  void GravityLimitsGet(u16* inf, u16* mac) const;
  void DacLimitsGet(u16* inf, u16* mac) const;
  float GravityZGet() const { return GravityZ; }
  void GravityOverrideSet(bool on, float value);
  // Both estimators and ApsGetEFL read this temperature, so set it before asking for a position or
  // a focal length.
  void LensTemperatureSet(float t) override { lensTemperature = t; }
  i32 LastZGet() const { return lastZ; }
  // Seeds the height from which the next estimate interpolates its stabilisation correction.
  void LastZSet(i32 z) { lastZ = z; }
  i32 NeutralPositionGet() const { return neutralPos; }
  i32 GravitySagGet() const { return gravitySag; }
  void LinearRangeGet(i32* bottom, i32* top) const;
  i32 BottomEndStopGet() const { return bottomEndStop; }
  i32 PflOffsetGet() const { return pflOffset; }
  i32 FocusOffsetGet() const { return focusOffset; }
  i32 ZOffsetGet() const { return zOffset; }
  // Switches the two coil corrections of the estimators. Loading calibration or recomputing the
  // focus offset turns both back on, so set them after those calls.
  void ApsFlagsSet(bool oisInteraction, bool bz) { oisInterOn = oisInteraction, bzOn = bz; }
  // Heights in 1/256 micron between which the per-sensor estimator interpolates its coefficients.
  // They are separate from the pair that ApsDualHeightsGet returns.
  void DualHeightsSet(i32 n, i32 m) { classicN = n, classicM = m; }
  // Returns the heights worked out from the calibration for the delta estimator; either pointer
  // may be null.
  void ApsDualHeightsGet(i32* n, i32* m) const override {
    if (n != nullptr) *n = dualN;
    if (m != nullptr) *m = dualM;
  }
  // A gain of 0 turns the velocity term off, and APSMoveToPositionVelOL then behaves like the
  // plain open-loop move.
  void VelocityGainSet(float g) { velGain = g; }
  u8 const* SensorPacketGet() const { return sensorPacket; }

 protected:
  int Queue(u8 reg, u16 value);
  int Flush();
  int ReadReg(u8 reg, u8* out);
  // The focus write: position 0..1023 to the signed code, register 0x06, trigger.
  int FocusWrite(u16 position);
  u16 ClampToGravity(u16 target) const;
  void NarrowWindow();
  void ApsDefaults();
  sApsSphereCalData NeutralSet(bool west) const;
  // table holds n pairs of x and y laid out flat, with evenly spaced x; n must be at least 2.
  float CurveAt(float const* table, u32 n, float v) const;
  // Clamps and records a signed code. With always false the bus write is skipped when the code
  // equals focusDrive.
  int DriveCode(i32 code, bool always);

  u16 address, streamAddress;
  u16 hwRevision;
  // Signed code, -1023 to 1023. It is also an input to the estimators, which derive the focus
  // coil's field from it.
  i16 focusDrive;
  u16 targetPosition;
  u16 gravityLimitInf, gravityLimitMac;
  u16 dacLimitInf, dacLimitMac;
  float GravityZ;
  u8 focusEnabled;
  u16 fixedFocusPosition;
  u8 arcOn;
  u16 arcValue;
  u8 oisBiasOn, apsBiasOn;
  u8 oisPwmMode, focusPwmMode;
  u8 sphereBoost;
  i16 sphereDriveLimit;
  i16 oisDriveX, oisDriveY;
  i16 sphereCurrentTrackX, sphereCurrentTrackY;
  i32 oisExpectedX, oisExpectedY;
  i32 hardStops[4], innerHardStops[4];
  i16 micronsToBScaled[2];
  float bAxisDeterminant;
  float hallGainX, hallGainY, emCompX, emCompY;
  float neutralOisX, neutralOisY;
  // Bytes 3 to 5 hold the West and East values, 12 bits each; SetAPSRaw can overwrite them with
  // stored readings.
  u8 sensorPacket[6];
  u8 drivePacket[3];
  i32 coilSampleCount;
  i32 coilResistance, coilTemperature;
  i16 lensTempCopy;
  float lensTemperature;
  u16 afeGainReg, apsCurrentBiasReg, afeOffsetReg, oisBiasReg;
  sOisCalData oisCal;

  // Absolute position sensing state.
  sApsCalData aps;
  sApsSphereCalData westMacro, eastMacro;
  // The curves map a corrected raw value to microns; the temperature tables map microns to the
  // sensor's temperature sensitivity there.
  float westCurve[411][2], eastCurve[411][2], westTemp[28][2], eastTemp[28][2];
  // deltaCal selects focusOffset and the delta focal length in the conversions; when it is 0 they
  // use pflOffset and aps_EFL.
  u8 oisInterOn, bzOn, deltaCal;
  // Heights in 1/256 micron, so 256 is one micron.
  i32 lastZ, previousZ, neutralPos, gravitySag, linearTop, linearBottom;
  i32 dualN, dualM, classicN, classicM;
  // Added to the result of the per-sensor estimator; the delta estimator does not use it.
  i32 zOffset;
  // Whole raw counts subtracted from each sensor, found by field recalibration; endstopOffset is
  // the counterpart for the half difference.
  i16 apsOffsetW, apsOffsetE;
  float endstopOffset;
  i16 sysOffsetW, sysOffsetE;
  float sysTemperature;
  float pfl, pflDelta;
  // Offsets in 1/256 micron that turn a lens height into an image distance. The NVM copies keep
  // the value as computed from calibration.
  i32 pflOffset, pflOffsetNVM, focusOffset, focusOffsetNVM, pflCorrection;
  i32 infinityFocus, bottomEndStop;
  float eflTempCoe;
  u8 useNewBeta, useNewOffset, useRawOffset;
  float velGain, velTerm, velLastZ;
  i32 lastApsDrive;
  // Slot meanings depend on the estimator that ran last: slot 5 is the East height after
  // APSGetPosition but the open-loop height after APSDeltaGetPosition.
  i32 internal[14];
  float interpolation;
  // Raw values after the last correction pass. After the delta estimator correctedW holds the half
  // difference and correctedE is 0.
  float correctedW, correctedE;
  float tempCorrW, tempCorrE;
  i32 openLoopZ;
  i16 estimateDrive;
  float baseSensitivity, baseValueA, baseValueB;
  u16 basePeaks[2], baseDacLimits[2];
  sApsEndStopClamp clamp;
};
