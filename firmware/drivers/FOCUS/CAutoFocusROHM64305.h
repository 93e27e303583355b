// The ROHM64305 focus actuator: a voice coil driven with an unsigned 11-bit
// code (1024 mid-scale, no current) at 0x0C, and two magnetic position
// sensors that see the focus magnet, read as a 6-byte packet at 0x0D. The
// driver keeps the focus window (gravity-aware and limited by the module's
// macro distance), parks the lens at mid-scale and estimates the lens
// position from the two sensors' difference with the module's calibration,
// corrected for temperature, the coil's own field and the stabilisation
// coils; it moves the lens in open loop, velocity-filtered open loop and
// closed loop on that estimate.
#pragma once

#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "drivers/FOCUS/CAutoFocusEndStopClamp.h"
#include "drivers/FOCUS/CAutoFocusApsSample.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/NVMParser/NVMCalData.h"

class CAutoFocusROHM64305 : public CAutoFocusDevice {
 public:
  using CAutoFocusDevice::APSDeltaGetPosition;
  using CAutoFocusDevice::APSEndStopClampCompute;
  using CAutoFocusDevice::ApsGetCoilTemp;
  using CAutoFocusDevice::APSGetObjectDistance;
  using CAutoFocusDevice::APSGetOisInterOffset;
  using CAutoFocusDevice::APSGetOpticalFocusPosition;
  using CAutoFocusDevice::APSGetPositionFromObjectDistance;
  using CAutoFocusDevice::ApsGetRawSensorMeasurement;
  using CAutoFocusDevice::APSGetZEstimateFromDi;
  using CAutoFocusDevice::APSMoveToPositionOL;
  using CAutoFocusDevice::APSMoveToPositionVelOL;
  using CAutoFocusDevice::APSSetB1B2;
  using CAutoFocusDevice::ApsSetZOffsetEst;
  using CAutoFocusDevice::FocusEnable;
  using CAutoFocusDevice::GetHyperFocalObjectDistance;
  using CAutoFocusDevice::GetNominalEFL;
  using CAutoFocusDevice::GetOLTargetPosition;
  using CAutoFocusDevice::SetAPSRaw;
  using CAutoFocusDevice::SetOisNeutralPosition;
  using CAutoFocusDevice::SetRecalibratedApsRawOffsetValue;
  using CAutoFocusDevice::SetRecalibratedOffsetValue;
  using CAutoFocusDevice::UseNominalEFL;
  using CObject::Info;
  enum : u16 { kAddress = 0x0C, kStreamAddress = 0x0D, kMidScale = 1024, kFullScale = 2047 };
  enum : u8 {
    kRegId = 0x00,
    kRegVersion = 0x01,
    kRegControl = 0x02,
    kRegDac = 0x03,
    kRegBias = 0x04,
    kRegResonance = 0x06,
    kRegCoil = 0x0A,
    kRegAfeOffset = 0x10,
    kRegAfeOffsetC = 0x12,
    kRegStandby = 0x3E,
  };
  enum : u32 { kParkDelayNs = 16666000, kUnparkDelayNs = 1000000, kPacketBytes = 6 };

  CAutoFocusROHM64305(char const* name, CObject* parent, CSMBusController* bus, u16 variant);
  ~CAutoFocusROHM64305() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x64305; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override { return MoveToPosition(position, 0); }
  u32 GetLogicalOLPosFromCurrentDAC() override;
  u32 DoZtoOLMapping(u32 position) override;
  int MoveToPosition(u16 position, u32 fraction) override;
  void MoveToPositionVelOL(u16 position, u32) override;
  void FocusLimitsSet(u16 low, u16 high) override;
  void FocusLimitsGet(u16* low, u16* high) override;
  void NativeFocusLimitsSet(u16 low, u16 high) override;
  void NativeFocusLimitsGet(u16* low, u16* high, u16* units) override;
  u16 NativeDacUnitsGet() override { return 11; }
  u32 SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  int UpdateZGravity(float gravity, bool apply) override;
  void FocusDACLimitingEnable(u8 on) override;
  int FocusISRCEnableSet(bool on) override;
  int FocusEnable(bool on) override { return FocusEnable(on, fixedFocusPosition); }
  int FocusEnable(bool on, u16 code);
  void FocusMacroLimitingMode(u32 mode) override;
  int EnableAFRingingControlSet(bool on) override;
  int EnableAFRingingControlGet(u8* out) override;

  // Absolute position sensing.
  void ApsGetZOffsetEstBesc(i32* a, i32* b) override;
  i32 GetOLTargetPosition(i16 code, float gravity);
  void ApsGetRawSensorMeasurement(i16* a, i16* b, i32* coil, bool read) override;
  // W and E of the last sensor packet, with no bus access.
  void ApsGetRawSensorMeasurement(i32* out) override;
  void ApsGetCoilTemp(i32* resistance, i32* temperature) const;
  void ApsGetGravitySag(float* out) override;
  void ApsSetZOffsetEst(float z) override;
  void ApsGetZOffsetEst(i32* a, i32* b) override;
  // In microns: a = (bottom-stop term + end-stop offset) x gain, b = the
  // bottom-stop term x gain, c = a less the system-configuration offset;
  // ApsGetZOffsetEst adds the applied offset estimate to each.
  void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
  void APSGetRawActuatorValue(i32* out) override {
    if (out != nullptr) *out = focusDrive;
  }
  void APSGetLastDriveValue(i32* out) override {
    if (out != nullptr) *out = apsLastDrive;
  }
  // The 11-bit code less mid-scale, in mA_PER_DAC steps, as a code of
  // 0.15/1024 A.
  void APSGetCoilCurrentCode(i32* out) override;
  void APSGetPosition(i32*) override {}  // this chip has only the delta estimate
  void APSDeltaGetPosition(i32* z) override { APSDeltaGetPosition(z, 0, 0, 0.0f, true, false); }
  void APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float cross, bool read, bool) override;
  float APSGetOisInterOffset(sApsSphereCalData const& a, sApsSphereCalData const& b, float x, float y);
  float APSDeltaGetOisInterOffset(float x, float y);
  void APSSetB1B2(i16 x, i16 y) { oisDrive[0] = x, oisDrive[1] = y; }
  void APSTriggerPositionRead() override;
  void APSMoveToPosition(i32 dz, i32* out) override;
  void APSMoveToPositionOL(i32 z) override { APSMoveToPositionOL(z, nullptr); }
  void APSMoveToPositionOL(i32 z, i32* out);
  void APSMoveToPositionVelOL(i32 z, u32) override { APSMoveToPositionVelOL(z, nullptr); }
  void APSMoveToPositionVelOL(i32 z, i32* out);
  void APSMaintainDACVelOL() override;
  int ApsSetRawActuatorValue(i16 v);
  void ApsSetRawActuatorValue(i32 v) override {
    ApsSetRawActuatorValue(i16(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
  }
  i32 APSGetOpticalFocusPosition(i32 z) const override;
  i32 APSGetZEstimateFromDi(i32 di) const;
  i32 APSGetObjectDistance(i32 di) const override;
  i32 APSGetPositionFromObjectDistance(i32 o) const;
  u32 APSGetPositionFromObjectDistance(u32 o) override {
    return u32(static_cast<CAutoFocusROHM64305 const*>(this)->APSGetPositionFromObjectDistance(i32(o)));
  }
  i32 GetNominalEFL() const;
  void GetHyperFocalObjectDistance(i32 efl, float* nc, i32* out) const;
  u32 ApsGetEFL() override;
  u32 ApsGetDDF() override;
  void APSCalibrationDataSet(void const* record) override;
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) override;
  void APSGetFocusOffset(i32* out) override;
  void SetAPSRaw(i16 a, i16 b, float temperature) override;
  void ApsSetRawActuatorValueManual(i32 v) override;
  using CAutoFocusDevice::ApsGetBzNearEndStop;
  u32 ApsGetBzNearEndStop(i16* firstCommand, i16* endStopCode, bool withSag) override;
  i32 ApsBzGet() override { return zLin; }
  void SetRecalibratedOffsetValue(i32 v) override { SetRecalibratedOffsetValue(v, false); }
  void SetRecalibratedOffsetValue(i32 v, bool relative) override;
  void SetEFLTemperatureCoe(float c) override { eflTempCoe = c; }
  void UseNominalEFL(bool) override;
  void SetRecalibratedApsRawOffsetValue(i16 w, i16 e, float t, i16 drive, i32 oisX, i32 oisY, bool sysCfg) override;
  void SetOisNeutralPosition(float x, float y) { neutralOis[0] = x, neutralOis[1] = y; }
  void APSEndStopClampCompute(i32 target, i32 drive, i32* out);
  void setEndStopClampFlag(i32 mode) override;
  i32 APSBottomEndStopGet() const { return clamp.bottom; }
  i32 APSTopEndStopGet() const { return clamp.top; }
  float ApsBzCorrection(float code) override;
  void APSCalibrationDataGet(void* out) override {
    if (out != nullptr) memcpy(out, &aps, sizeof aps);
  }
  void APSGainGet(float* out) override {
    if (out != nullptr) *out = aps.vcmSensitivityHP * mA_PER_DAC;
  }

  // Lens control's inputs: the lens temperature, the interaction factor
  // between the two stabilisation tables, the flags of the estimate.
  void LensTemperatureSet(float t) override { lensTemperature = t; }
  // The coil's temperature from its resistance word, once a coil reading of
  // a module with calibrated coil words is in; 25 degrees before.
  float GetLensTemperture() override;
  void OisInterFactorSet(float h) { interFactor = h; }
  void DacLimitingForApsSet(bool on) { dacLimitingForAps = on ? 1 : 0; }
  void ZOffsetEstEnable(bool on) { zOffsetEstEnable = on ? 1 : 0; }
  void GravityZSet(float g) { GravityZ = g; }

  // Views for lens control and tests.
  u16 FocusDriveGet() const { return focusDrive; }
  u16 TargetPositionGet() const { return targetPosition; }
  u16 HwRevisionGet() const { return hwRevision; }
  u8 HwSupportedGet() const { return hwSupported; }
  u16 VariantGet() const { return chipVariant; }
  u8 IsrcOnGet() const { return isrcOn; }
  void GravityLimitsGet(u16* low, u16* high) const {
    if (low != nullptr) *low = gravityLimitInf;
    if (high != nullptr) *high = gravityLimitMac;
  }
  void DacLimitsGet(u16* low, u16* high) const {
    if (low != nullptr) *low = dacLimitInf;
    if (high != nullptr) *high = dacLimitMac;
  }
  i32 NeutralGet() const { return neutralPos; }
  i32 ZLinGet() const { return zLin; }
  i32 CoilSampleCountGet() const { return coilSampleCount; }
  i32 InfinityFocusPositionGet() const { return infinityFocusPosition; }
  i32 FocusOffsetGet() const { return focusOffset; }
  float EndstopOffsetGet() const { return endstopOffset; }
  float TempCorrSignalGet() const { return tempCorrSignal; }
  void BzWindowGet(float* raw, float* adjusted) const {
    if (raw != nullptr) raw[0] = bzWindow[0], raw[1] = bzWindow[1];
    if (adjusted != nullptr) adjusted[0] = bzWindow[2], adjusted[1] = bzWindow[3];
  }

 private:
  int WriteDac(u16 code);   // register 0x03 and a trigger; refused on hardware version 0
  int WriteCode(u16 code);  // register 0x03 and a trigger, whatever the version
  int Queue(u8 reg, u16 value);
  int Flush();
  void updateAFDACLimits();
  u16 Limited(u16 code) const;
  void ApsDefaults();
  void ApsGetNeutralPosition();
  void ApsCalculateLinearRange();
  void BzWindowUpdate(float gravity);
  float CurrentAt(float z) const;   // mA that holds z microns
  float ZAtCode(float code) const;  // open-loop microns x 256 at an absolute code
  i32 ApsDrive(float dz, bool windowed, u16* code);
  float EflNow() const;

  u16 chipVariant, hwRevision;
  u8 hwSupported;
  u16 focusDrive, targetPosition, rawDriveRequest;
  u16 maxHWPosLimited, dacLimitInf, dacLimitMac, gravityLimitInf, gravityLimitMac;
  float GravityZ;
  u8 focusEnabled;
  u16 fixedFocusPosition;
  u8 bEnableFocusDACLimiting;
  u32 macroLimitingMode;
  float DAC_PER_mA, mA_PER_DAC;
  u8 isrcOn, ringingControlEnabled, isrcRequested;
  u16 apsCurrentBiasReg, afeOffsetReg, afeOffsetRegC;
  u16 landing[2];
  float focusModel[2];

  sApsCalData aps;
  u8 sensorPacket[kPacketBytes];
  i32 coilSampleCount, coilResistance, coilTemperature;
  i16 oisDrive[2];
  float neutralOis[2];
  u8 polarity, oisInterOn, bzOn, dacLimitingForAps, deltaCal[2];
  i32 neutralPos, gravitySag, dualHeightN, dualHeightM;
  float sagCodes, lensTemperature, eflTempCoe, interFactor;
  float oeEstimate, endstopOffset, secondZOffset, bescEstimate;
  i32 focusOffset, pflOffset, pflOffsetNVM, pflCorrection, zOffset, infinityFocusPosition, bottomEndstop;
  float sysCfgOffset;
  u8 newFocusOffset, usingRawOffset;
  i32 apsOffsetWords[2];
  i16 sysOffsetW, sysOffsetE;
  float sysSensorTemp;
  i32 lastEstimate, zLin, zOL, posWoOffset, estimateDrive, apsLastDrive;
  float tempCorrSignal;
  i32 diag[14];
  i32 linearBottom, linearTop, linearGCOLBottom, linearGCOLTop;
  i32 zLinBottomLin, zLinTopLin, zApsBottomLin, zApsTopLin, bottomEndStopZ, topEndStopZ;
  float linSlope[2];
  i16 linLowCode, linHighCode;
  float zAtLowCode, zAtHighCode;
  float bzWindow[4];  // raw low, high; adjusted low, high
  float dampingGain, gainScale;
  i16 velCount;
  float velPrevIn, velFiltered, velPrevZLin, velDamping;
  u16 endStopState;
  sApsEndStopClamp clamp;
};
