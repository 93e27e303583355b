// Focus actuators and actuators that also stabilise the image, as lens
// control and image capture use them: positions, limits and steps, the
// absolute-position system's queries, calibration and temperature
// corrections, and the default answers of every actuator operation.
#pragma once

#include "bases/CDeviceDriver.h"
#include "bases/InnerLoopParams.h"
#include "drivers/FOCUS/CAutoFocusApsSample.h"

struct sSlewRateConfig {
  u8 enable;
  u32 w[7];
  u32 rest[4];
};

// What lens control fills before asking for thermal shutdown: the current
// sensor words and lens temperature and the previous ones.
struct sAFTSDDetectionVar {
  u8 detected;
  u16 w[4];
  float temperature;
  float previousTemperature;
  u16 p[4];
};

class COisDevice;

class CAutoFocusDevice : public CDeviceDriverPeripheral {
 public:
  using CObject::Info;
  // The same actuator as a stabilisation device, when it is one.
  virtual COisDevice* StabilisationDeviceGet() { return nullptr; }
  enum : u32 { kNoController = 23, kNeutralDefault = 21760 };
  CAutoFocusDevice(char const* name, CObject* parent, u32 identifier, CSMBusController* bus);

  // The driver lines, then the actuator's limits, slew-rate flag and positions.
  int Info() const override;
  // Set when the last reset's final write failed.
  virtual u8 ResetFailedGet() { return resetFailed; }

  void BusControllerSet(CSMBusController* controller) override;
  void BusControllerRestore() override;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerRailUpdate(sPowerRailInfo const* rails) override;

  virtual void ApsGetZOffsetEstBesc(i32* a, i32* b);
  // The offset estimates of position sensing (each output may be null; 0
  // without position sensing).
  virtual void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const;
  virtual void ApsGetZOffsetEst(float* a, float* b, float* c) const;
  // The position sensors' raw values recorded at the end stops.
  virtual void ApsGetValueAtStops(i16*, i16*, i16*, i16*) {}
  // The 14-word position-sensing sample of lens control's metadata.
  virtual void APSInternalDataGet(CAutoFocusApsMetaDataSample*) {}
  // Focus offset from the module's calibration (Z units).
  virtual float APSGetFocusOffset() { return 0.0f; }
  virtual void UseNominalEFL() {}
  // The field calibration's raw sensor values, temperature, drive and
  // stabiliser position, as the new reference of the position estimate.
  virtual void SetRecalibratedApsRawOffsetValue(i16, i16, float, i16, i32, i32, bool) {}
  virtual int Start() { return 0; }
  virtual int ControlRegSet(u32) { return 0; }
  virtual int GetThermalShutdownStatus() { return 0; }
  virtual u32 GetThermalShutdownStatus(sAFTSDDetectionVar const*) { return 0; }
  virtual int IsDeviceActive() { return 0; }
  virtual void ThermalShutdownEnableSet(bool) {}
  virtual float GetLensTemperture() { return 25.0f; }
  // The lens temperature the position estimate corrects for, handed over by
  // lens control every control cycle.
  virtual void LensTemperatureSet(float) {}
  virtual u32 ApsControllerGet() { return kNoController; }
  // The focus loop's controller versions from the module calibration, for
  // the loop with the hardware inner loop open, with it closed, and for the
  // model-based open loop (run mode 6); kNoController when none.
  virtual u32 ApsControllerVersionGet() const { return kNoController; }
  virtual u32 ApsInnerLoopControllerVersionGet() const { return kNoController; }
  virtual u32 ApsOpenLoopControllerVersionGet() const { return kNoController; }
  virtual u32 ApsInnerLoopControllerGet() { return kNoController; }
  virtual u32 ApsGCOLControllerGet() { return kNoController; }
  virtual u16 CurrentPositionGet() { return currentPosition; }
  virtual void CurrentPositionSet(u16 p) { currentPosition = p; }
  virtual int MoveToPosition(u16 position) = 0;
  virtual u32 GetLogicalOLPosFromCurrentDAC() { return 0; }
  virtual u32 DoZtoOLMapping(u32 z) { return z; }
  virtual int MoveToPosition(u16, u32) { return 0; }
  virtual void MoveToPositionVelOL(u16, u32) {}
  virtual void GetOLTargetPosition(u32*) {}
  virtual u32 GetZGCOLTarget() { return 0; }
  virtual void StepSizeSet(u16 s) { stepSize = s; }
  virtual u16 StepSizeGet() { return stepSize; }
  virtual void FocusLimitsSet(u16 low, u16 high) {
    focusLow = low;
    focusHigh = high;
  }
  virtual void FocusLimitsGet(u16* low, u16* high);
  virtual void NativeFocusLimitsSet(u16 low, u16 high) { FocusLimitsSet(low, high); }
  virtual void ClosedLoopFocusSearchLimitsSet(u32 a, u32 b) {
    searchLimit[0] = a;
    searchLimit[1] = b;
  }
  // The closed-loop focus range ends (Q8) the logical positions 0 and 255
  // stand for, as the search limits set them.
  void ClosedLoopFocusSearchLimitsGet(i32* low, i32* high) const {
    if (low != nullptr) *low = (i32)searchLimit[0];
    if (high != nullptr) *high = (i32)searchLimit[1];
  }
  virtual void NativeFocusLimitsGet(u16* low, u16* high, u16* dacUnits);
  virtual u16 NativeDacUnitsGet() { return 10; }
  virtual void MoveForward();
  virtual void MoveBackward();
  virtual u32 SettlingTimeGet() { return 25000; }
  virtual void ActuatorFlagSet(u8 f) { flag = f; }
  virtual void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool fast);
  virtual int InfinityToStandby(u32* delay);
  virtual u32 InfinityToStandbyDelayGet() { return 0; }
  virtual int StandbyToInfinity(u32* delay);
  virtual u32 StandbyToInfinityDelayGet() { return 0; }
  virtual u16 ActuatorWordGet() { return positionWord; }
  virtual int UpdateZGravity(float, bool);
  virtual void FocusDACLimitingEnable(u8 on) { dacLimiting = on; }
  virtual u16 FocusDACPositionGet() { return currentDac; }
  virtual u32 ActuatorGainGet() { return gain; }
  virtual void ActuatorGainSet(u32 g) { gain = g; }
  virtual int FocusARCControlSet(u32) { return 1; }
  virtual int FocusISRCEnableSet(bool) { return 1; }
  virtual int ARCOnOff(bool) { return 1; }
  virtual int ARCModeSet(u32) { return 1; }
  virtual int FocusEnable(bool) { return 1; }
  virtual int FocusGravityZOverride(bool on, i16 value);
  virtual void SetPWM(u32) {}
  virtual void SetOISBias(u32) {}
  virtual void SetAPSBias(u32) {}
  // The last W and E and the chip's third word, into three words.
  virtual void ApsGetRawSensorMeasurement(i32*) {}
  virtual void ApsGetCoilTemp(float*) {}
  virtual void ApsGetValueAtStops(i32*, i32*) {}
  // The two focus positions (Q8) the module's stabiliser interaction was
  // calibrated at (its dual heights), found with the neutral position; 0
  // where the actuator has none.
  virtual void ApsDualHeightsGet(i32* n, i32* m) const {
    if (n != nullptr) *n = 0;
    if (m != nullptr) *m = 0;
  }
  virtual void ApsGetGravitySag(float*) {}
  virtual void ApsSetZOffsetEst(i32) {}
  // The offset estimate (Z units) and the offset found at the bottom end stop.
  virtual void ApsSetZOffsetEst(float) {}
  virtual void ApsSetZOffsetBottomStop(float) {}
  virtual void ApsGetZOffsetEst(i32* a, i32* b);
  virtual float ActuatorFloatGet() { return floatValue; }
  virtual u32 ApsGetBzNearEndStop() { return 0; }
  // The end-stop calibration's first raw command and expected end-stop code;
  // bit 0 of the result says they are valid.
  virtual u32 ApsGetBzNearEndStop(i16* firstCommand, i16* endStopCode, bool) {
    if (firstCommand != nullptr) *firstCommand = 0;
    if (endStopCode != nullptr) *endStopCode = 0;
    return 0;
  }
  // The linear position of the latest computation (Q8), the value the
  // end-stop calibration watches come to rest.
  virtual i32 ApsBzGet() { return 0; }
  virtual void APSGetRawActuatorValue(i32*) {}
  // The focus coil's drive as a signed current code of 0.15/1024 A, the
  // unit of the supply voltage's coil currents. The raw value is that code
  // on chips that drive the coil with a signed code; a chip whose raw value
  // is an unsigned code around mid-scale converts it.
  virtual void APSGetCoilCurrentCode(i32* out) { APSGetRawActuatorValue(out); }
  virtual void APSGetLastDriveValue(i32*) {}
  virtual u32 ApsStateGetA() { return apsState[0]; }
  virtual u32 ApsStateGetB() { return apsState[1]; }
  virtual u32 ApsStateGetC() { return apsState[2]; }
  virtual u32 ApsStateGetD() { return apsState[3]; }
  virtual u16 ApsStateGetE() { return apsHalf[0]; }
  virtual u16 ApsStateGetF() { return apsHalf[1]; }
  virtual u32 APSGetLastZFeedbackValue() { return apsFeedback; }
  // Of the latest position computation: the position (Q8), the
  // gravity-compensated open-loop model position (Q8), the count of valid
  // model samples behind it (0 while the drive lies outside the model's
  // linear range) and the offset estimate taken off the position (Q8; 0
  // while the estimate is not applied).
  virtual i32 ApsZGet() { return apsZ; }
  virtual i32 ApsZGcolGet() { return apsZGcol; }
  virtual i16 ApsGcolValidGet() { return apsGcolValid; }
  virtual i32 ApsZOffsetAppliedGet() { return apsZOffsetApplied; }
  // Applies the offset estimate to the position from the next computation.
  virtual void ApsZOffsetEstEnableSet(bool on) { zOffsetEstEnable = on ? 1 : 0; }
  u8 ApsZOffsetEstEnableGet() const { return zOffsetEstEnable; }
  virtual void APSGetPosition(i32*) {}
  virtual void APSDeltaGetPosition(i32*) {}
  // The position from the last sensor packet (read: fetch the sensors first).
  virtual void APSDeltaGetPosition(i32* z, i32, i32, float, bool, bool) { APSDeltaGetPosition(z); }
  virtual float APSGetOisInterOffset() { return 0.0f; }
  virtual void APSSetB1B2(float, float) {}
  virtual void APSTriggerPositionRead() {}
  virtual void APSMoveToPosition(i32, i32*) {}
  virtual void APSMoveToPosition(i32 position, i32* result, u32) { APSMoveToPosition(position, result); }
  virtual void APSPositionToDAC(i32, i32*) {}
  // The raw drive code for focus position z (Q8), with zRef the position at
  // code 0; leaves out untouched without position sensing.
  virtual void APSPositionToDAC(i32, i32, i16*) {}
  virtual void APSMoveToPositionOL(i32) {}
  virtual void APSMoveToPositionVelOL(i32, u32) {}
  virtual void APSMaintainDACVelOL() {}
  virtual void ApsSetRawActuatorValue(i32) {}
  virtual u32 APSGetOpticalFocusPosition() { return 0; }
  virtual u32 APSGetZEstimateFromDi(u32) { return 0; }
  virtual u32 APSGetObjectDistance() { return 0; }
  // The optical focus position (Q16) of a lens position (Q8), and the object
  // distance (Q8) that position focuses; 0 without position sensing.
  virtual i32 APSGetOpticalFocusPosition(i32) const { return 0; }
  virtual i32 APSGetObjectDistance(i32) const { return 0; }
  virtual u32 APSGetPositionFromObjectDistance(u32) { return 0; }
  virtual void ApsSetZOffsetBottomStop(i32) {}
  virtual void AFDeviceInfoGet(u8* info);
  virtual u32 GetNominalEFL() { return 0; }
  virtual void GetHyperFocalObjectDistance(u32*) {}
  virtual u32 ApsGetEFL() { return 0; }
  virtual u32 ApsGetDDF() { return 0; }
  virtual void ActuatorContextSet(u32 c) { context = c; }
  virtual void APSCalibrationDataSet(void const*) {}
  virtual u16 ActuatorWordGetB() { return positionWord; }
  virtual void GCOLEnableSet(u8 on) { gcolEnable = on; }
  virtual void APSGetFocusOffset(i32*) {}
  virtual void ActuatorFloatSet(float v) { floatValue = v; }
  virtual void SetRecalibratedBetaValues(float, float) {}
  virtual void SetAPSRaw(i32) {}
  // A raw sensor pair (W, E) and the lens temperature for the next position
  // computation made without a read.
  virtual void SetAPSRaw(i16, i16, float) {}
  // The position sensors' raw W and E (read: fetch them first); aux is the
  // chip's third word where it has one. 0 without position sensing.
  virtual void ApsGetRawSensorMeasurement(i16* w, i16* e, i32* aux, bool) {
    if (w != nullptr) *w = 0;
    if (e != nullptr) *e = 0;
    if (aux != nullptr) *aux = 0;
  }
  // Set when the position signal is the sum of W and E, clear when it is
  // their difference.
  virtual u8 ApsSensorPolarityGet() const { return 0; }
  // One value of the actuator carried between channels by the focus loop
  // and the field calibration.
  virtual float FieldCalReferenceGet() { return fieldCalReference; }
  virtual void FieldCalReferenceSet(float v) { fieldCalReference = v; }
  // The raw-offset history: the offsets (Q8 of sensor signal) of the last
  // two raw-offset recalibrations; and the position (Q8) the last one gave
  // the raw values it was made at, the reference a new field calibration is
  // checked against.
  void ApsRawOffsetHistoryReset() { rawOffsetHistory[0] = rawOffsetHistory[1] = 0; }
  i32 ApsRawOffsetHistoryGet(int i) const { return rawOffsetHistory[i != 0 ? 1 : 0]; }
  i32 ApsPreviousZReferenceGet() const { return previousZReference; }
  virtual void ApsSetRawActuatorValueManual(i32) {}
  virtual void SetRecalibratedOffsetValue(i32) {}
  // The host's recalibrated offset, added to the present one when relative.
  virtual void SetRecalibratedOffsetValue(i32, bool) {}
  virtual void SetEFLTemperatureCoe(float) {}
  virtual void UseNominalEFL(bool) {}
  virtual void SetRecalibratedApsRawOffsetValue(i32) {}
  virtual void SetOisNeutralPosition(i32, i32) {}
  virtual float GetAFCurrent() { return 0.0f; }
  virtual void FocusMacroLimitingMode(u32) {}
  virtual void ApsPresentSet(u8 on) { apsPresent = on; }
  // The capability bytes lens control chooses its per-tick read by.
  u8 ApsPresentGet() const { return apsPresent; }
  u8 GCOLEnableGet() const { return gcolEnable; }
  // Set by actuators whose chip closes the focus loop itself.
  u8 ApsInnerLoopAvailableGet() const { return innerLoopAvailable; }
  // Set while the open-loop modes run on the drive-mode assists (ringing
  // control and the current-source mode) that lens control switched on.
  void AssistActiveSet(bool on) { assistActive = on ? 1 : 0; }
  u8 AssistActiveGet() const { return assistActive; }
  // The host's optical offset of the lens-position model (property 1390).
  void ManualOpticalOffsetSet(i32 v) { manualOpticalOffset = v; }
  i32 ManualOpticalOffsetGet() const { return manualOpticalOffset; }
  virtual void APSEndStopClampCompute() {}
  // The end-stop clamping mode of closed-loop targets (0 off, 1 on, 2 on
  // with the learned window reset).
  virtual void setEndStopClampFlag(i32) {}
  virtual u32 ApsClampingModeGet() { return clampingMode; }
  virtual u32 ActuatorReservedQueryD() { return 0; }
  virtual u32 ActuatorReservedQueryE() { return 0; }
  virtual float ApsBzCorrection(float) { return 0.0f; }
  virtual void OISGetAFInterOffset(float*) {}
  virtual void APSDeltaGetTempCorrZ(float*) {}
  virtual void APSCalibrationDataGet(void*) {}
  virtual void APSSphCalibrationDataGet(void*) {}
  virtual void APSGainGet(float* out) {
    if (out != nullptr) *out = 0.0f;
  }
  // The hardware inner loop of the focus axis, on actuators that have one
  // (`ApsInnerLoopAvailableGet`): its parameters and gain; enable and close
  // answer 0 when done, 1 when refused (the base has no loop and refuses);
  // settled gets the caller's count of ticks since enabling and answers bit
  // 0 set when settled.
  virtual void ApsInnerLoopParamSet(sInnerLoopParams const*) {}
  virtual void ApsInnerLoopGainSet(float) {}
  virtual int ApsInnerLoopEnable(bool) { return 1; }
  virtual int ApsInnerLoopSettled(u32) { return 1; }
  virtual int ApsInnerLoopClose(bool) { return 1; }
  virtual int EnableAFRingingControlSet(bool) { return 1; }
  virtual int EnableAFRingingControlGet(u8* out) {
    if (out != nullptr) *out = 0;
    return 1;
  }
  virtual void ActuatorCookieSet(u64 c) { cookie = c; }
  virtual u64 ActuatorCookieGet() { return cookie; }

  // Non-virtual helpers of lens control.
  u32 ApsGetNeutralPositionValue() const;
  void APSGetZLogicalFocusPosFromObjectDist(u32 distance, u32 mode, u32* result);
  void GetAFSensitivityUmPerFwDac(u32 mode, float* result) const;
  void GetDefaultFocusPositionInfo(i32 distanceQ16, float offset, float scale, i32* out1, i32* out2, i32* out3) const;
  float CorrectForTempTo25(float value, float temperature) const {
    return value - (temperature - 25.0f) * tempCoefficient;
  }
  float CorrectForTempFrom25(float value, float temperature) const {
    return value + (temperature - 25.0f) * tempCoefficient;
  }
  void APSGetGCOLLinearEnds(u32* a, u32* b) const;

  CSMBusController* WorkingBusGet() const { return workingBus; }
  void ChannelIdSet(u64 c) { channel = c; }
  // The completion handle signalled by asynchronous position reads.
  void StreamCompletionSet(u64 s) { streamCompletion = s; }
  u64 ChannelIdGet() const { return channel; }
  sPowerRailInfo const& PowerRailGet() const { return rails; }
  float GravityOverrideGet() const { return gravityOverride; }
  u8 GravityPendingGet() const { return gravityPending; }

 protected:
  // Keeps the latest position computation's values for the getters above;
  // the model sample is valid where the model was fitted (not extrapolated).
  void ApsLatestKeep(i32 z, i32 zGcol, i32 offsetApplied, bool modelValid) {
    apsZ = z, apsZGcol = zGcol, apsZOffsetApplied = offsetApplied;
    apsGcolValid = modelValid ? 1 : 0;
  }
  CSMBusController* workingBus;
  u8 flag;
  u16 positionWord;
  u16 currentPosition;
  u16 stepSize;
  u16 focusLow, focusHigh;
  u16 currentDac;
  u32 driverWord0;
  u8 dacLimiting;
  float gravityOverride;
  u8 gravityOverrideOn, gravityPending;
  u8 apsPresent;
  u8 innerLoopAvailable = 0;
  u8 assistActive = 0;
  i32 manualOpticalOffset = 0;
  u32 clampingMode;
  u8 gcolEnable;
  u32 neutralPosition;
  u32 apsState[4];
  u16 apsHalf[2];
  u32 apsFeedback;
  i32 apsZ = 0, apsZGcol = 0, apsZOffsetApplied = 0;
  i16 apsGcolValid = 0;
  float fieldCalReference = 0.0f;
  i32 rawOffsetHistory[2] = {0, 0};
  i32 previousZReference = 0;
  // A raw-offset recalibration applied offset (Q8) and read its raw values as z.
  void RawOffsetApplied(i32 offset, i32 z) {
    rawOffsetHistory[1] = rawOffsetHistory[0];
    rawOffsetHistory[0] = offset;
    previousZReference = z;
  }
  u8 zOffsetEstEnable = 0;
  u32 driverWord1;
  u32 searchLimit[2];
  u32 gcolEnds[2];
  float sensitivity[2];
  float focalLength;
  u32 defaultPosition[2];
  float tempCoefficient;
  sPowerRailInfo rails;
  u8 deviceInfo[2];
  u64 cookie;
  u32 gain;
  float floatValue;
  u32 context;
  u8 resetFailed;
  u16 resetPosition;
  u64 channel;
  u64 streamCompletion;
};

class COisDevice : public CAutoFocusDevice {
 public:
  COisDevice(char const* name, CObject* parent, u32 identifier, CSMBusController* bus);
  COisDevice* StabilisationDeviceGet() override { return this; }

  virtual u32 OisReservedQueryA() { return 26; }
  virtual u32 OisReservedQueryB() { return 26; }
  virtual int OisMoveToPosition(i32 x, i32 y) = 0;
  virtual void OisTriggerPositionRead() = 0;
  virtual void OisGetPosition(i32* x, i32* y) = 0;
  virtual void OisGetLastDriveValue(i32* x, i32* y) = 0;
  virtual void OisGetLastPositionWoFudge(i32*, i32*) {}
  virtual void OisGetPositionWoFudge(i32*, i32*) {}
  virtual void OisGetRawActuatorValue(i32* x, i32* y) = 0;
  virtual int OisGetActuatorIsSaturated() = 0;
  virtual float OisGetMeanSphereCurrent() = 0;
  virtual int OisStandby(bool enter) = 0;
  virtual void OisSetRawActuatorValue(i32 x, i32 y) = 0;
  virtual void OisGetRawSensorMeasurement(i32* x, i32* y) = 0;
  // The stabiliser's Hall pair and, on a chip that also senses the focus
  // position, its W and E (read: fetch them first).
  virtual void OisGetRawSensorMeasurement(i32* x, i32* y, bool, i32* aps1, i32* aps2) {
    OisGetRawSensorMeasurement(x, y);
    if (aps1 != nullptr) *aps1 = 0;
    if (aps2 != nullptr) *aps2 = 0;
  }
  virtual float OisTemperatureGet() = 0;
  virtual i16 OisStateGetA() { return oisStateA; }
  virtual u32 OisStateGetB() { return oisStateB; }
  virtual int OisCalibrationDataGet(void* out) = 0;
  virtual int OisCalibrationDataSet(void const* in) = 0;
  virtual int OisPositionConstrained(i32* x, i32* y) = 0;
  virtual void SphereBoostEnable(bool) {}
  virtual void GetNeutralOisPosition(i32*, i32*) {}
  virtual int OisReservedPure() = 0;
  virtual void OisInternalDataGet(void*) {}
  // The hardware inner loop of the two stabilisation axes, on actuators that
  // have one (`ApsInnerLoopAvailableGet`): the parameters of each axis;
  // enable and close answer 0 when done, 1 when refused (the base has no
  // loop and refuses); settled gets the caller's count of ticks since
  // enabling and answers bit 0 set when settled.
  virtual void OisInnerLoopParamSet(sInnerLoopParams const*, sInnerLoopParams const*) {}
  virtual int OisInnerLoopEnable(bool) { return 1; }
  virtual int OisInnerLoopSettled(u32) { return 1; }
  virtual int OisInnerLoopClose(bool) { return 1; }
  virtual u32 OisGetCurrentValue() { return 0; }

  void ActuatorContextSet(u32 c) override { oisContext = c; }
  u32 OisContextGet() const { return oisContext; }

 protected:
  i16 oisStateA;
  u32 oisStateB;
  u32 oisState[4];
  u32 oisContext;
};
