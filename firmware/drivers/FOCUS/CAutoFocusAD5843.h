// The AD5843 combined focus and stabilisation actuator: a bidirectional
// voice-coil focus drive (signed 11-bit around mid-scale) with ringing
// control, gravity-aware limits and thermal-shutdown detection, at the
// control address 0x3C (0x1C on the MT module variant) with its
// stabilisation stream at the next address. Found through the stabilisation
// probe list after its power line is switched on.
#pragma once

#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "drivers/FOCUS/CAutoFocusEndStopClamp.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/NVMParser/NVMCalData.h"

class CAutoFocusAD5843 : public COisDevice {
 public:
  using CAutoFocusDevice::GetThermalShutdownStatus;
  using CObject::Info;
  enum : u16 { kAddress = 0x3C, kAddressMT = 0x1C, kMidScale = 1024, kFullScale = 2047, kIdentity = 4 };
  enum : u8 {
    kRegId = 0,
    kRegRevision = 1,
    kRegControl = 2,
    kRegStart = 3,
    kRegOisX = 4,
    kRegOisY = 5,
    kRegFocus = 6,
    kRegHallTrim = 7,
    kRegAfeOffset = 8,
    kRegOisBias = 9,
    kRegApsBias = 10,
    kRegArc = 15,
    kRegStatus = 40,
  };

  CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, u16 address, bool mt);
  ~CAutoFocusAD5843() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x5843; }
  int Reset() override;
  int Standby(bool on) override;
  void PowerOn() override;
  void PowerOff() override;
  int Start() override;
  int ControlRegSet(u32 unused) override;
  u32 GetThermalShutdownStatus(sAFTSDDetectionVar const* var) override;
  void ThermalShutdownEnableSet(bool on) override { thermalShutdownEnable = on ? 1 : 0; }
  float GetLensTemperture() override;
  // Lens control's filtered lens temperature, each tick: the position
  // estimate's drift term (AD5843) and the focal length take it.
  void LensTemperatureSet(float t) override { lensTemperature = t; }
  int MoveToPosition(u16 position) override;
  int MoveToPosition(u16 position, u32 fraction) override;
  void MoveToPositionVelOL(u16 position, u32 unused) override;
  u32 GetLogicalOLPosFromCurrentDAC() override;
  u32 DoZtoOLMapping(u32 position) override;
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
  int FocusARCControlSet(u32 value) override;
  int ARCOnOff(bool on) override;
  int ARCModeSet(u32 mode) override;
  int FocusEnable(bool on) override { return FocusEnable(on, u16(fixedFocusPosition / 2)); }
  int FocusEnable(bool on, u16 position);
  float GetAFCurrent() override { return float(focusDrive) * 0.14655593f; }
  void FocusMacroLimitingMode(u32 mode) override;
  int EnableAFRingingControlSet(bool on) override;
  int EnableAFRingingControlGet(u8* out) override;

  // Stabilisation.
  void SetPWM(u32 modes) override;  // stabilisation mode in bits 8..15, focus mode in bits 0..7
  void SetOISBias(u32) override;
  void SetAPSBias(u32) override;
  void OISGetAFInterOffset(float* offsets) override;
  int OisMoveToPosition(i32 x, i32 y) override { return OisMoveToPosition(x, y, nullptr, nullptr); }
  int OisMoveToPosition(i32 x, i32 y, i32* outX, i32* outY);
  void OisTriggerPositionRead() override;
  void OisGetPosition(i32* x, i32* y) override { OisGetPosition(x, y, false); }
  void OisGetPosition(i32* x, i32* y, bool read);
  void OisGetLastDriveValue(i32* x, i32* y) override;
  void OisGetLastPositionWoFudge(i32* x, i32* y) override;
  void OisGetPositionWoFudge(i32* xy, i32* out) override;
  void OisGetRawActuatorValue(i32* x, i32* y) override;
  int OisGetActuatorIsSaturated() override;
  float OisGetMeanSphereCurrent() override;
  int OisStandby(bool enter) override;
  void OisSetRawActuatorValue(i32 x, i32 y) override;
  void OisGetRawSensorMeasurement(i32* x, i32* y) override { OisGetRawSensorMeasurement(x, y, true, nullptr, nullptr); }
  void OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) override;
  float OisTemperatureGet() override { return GetLensTemperture(); }
  int OisCalibrationDataGet(void* out) override;
  int OisCalibrationDataSet(void const* in) override;
  int OisPositionConstrained(i32*, i32*) override { return 1; }
  void SphereBoostEnable(bool on) override { sphereBoost = on ? 1 : 0; }
  void GetNeutralOisPosition(i32* x, i32* y) override;
  int OisReservedPure() override { return 1; }
  void OisHardStopsGet(i32* px, i32* nx, i32* py, i32* ny, bool inner) const;
  void OisUpdateNonlinGains(i32 x, i32 y);
  u8 const* MeasurementGet() const { return measurement; }

  // Absolute position sensing: the lens's focus position from the two
  // position sensors, the voice-coil model, and the open-loop, closed-loop
  // and velocity open-loop moves with the end-stop clamp.
  using CAutoFocusDevice::APSDeltaGetPosition;
  using CAutoFocusDevice::APSEndStopClampCompute;
  using CAutoFocusDevice::APSGetObjectDistance;
  using CAutoFocusDevice::APSMoveToPositionOL;
  using CAutoFocusDevice::APSMoveToPositionVelOL;
  using CAutoFocusDevice::APSPositionToDAC;
  using CAutoFocusDevice::GetHyperFocalObjectDistance;
  using CAutoFocusDevice::GetNominalEFL;
  using CAutoFocusDevice::GetOLTargetPosition;
  using CAutoFocusDevice::SetAPSRaw;
  using CAutoFocusDevice::SetRecalibratedOffsetValue;
  u32 ApsGetEFL() override;
  u32 ApsGetDDF() override;
  u32 APSGetZEstimateFromDi(u32 di) override;
  u32 APSGetPositionFromObjectDistance(u32 o) override;
  void SetEFLTemperatureCoe(float c) override { eflTempCoe = c; }
  void SetRecalibratedOffsetValue(i32 v) override { SetRecalibratedOffsetValue(v, false); }
  void SetRecalibratedOffsetValue(i32 v, bool relative) override;
  i32 FocusOffsetGet() const { return focusOffset; }
  i32 ZOffsetGet() const { return zOffset; }
  void APSCalibrationDataSet(void const* record) override;
  void APSDeltaGetPosition(i32* z) override { APSDeltaGetPosition(z, 0, 0, 0.0f, true, false); }
  void APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float cross, bool read, bool last) override;
  float APSDeltaGetOisInterOffset(float x, float y);
  void SetAPSRaw(i16 a1, i16 a2, float temperature) override;
  u8 ApsSensorPolarityGet() const override { return apsPolarity; }
  void APSMoveToPosition(i32 dz, i32* out) override;
  void APSMoveToPositionOL(i32 z) override { APSMoveToPositionOL(z, nullptr); }
  void APSMoveToPositionOL(i32 z, i32* out);
  void APSMoveToPositionVelOL(i32 z, u32) override { APSMoveToPositionVelOL(z, nullptr); }
  void APSMoveToPositionVelOL(i32 z, i32* out);
  void APSPositionToDAC(i32 z, i32 zRef, i16* out) override;
  void ApsSetRawActuatorValue(i32 v) override;
  void ApsSetRawActuatorValueManual(i32 v) override;
  void APSMaintainDACVelOL() override;
  // The focus coil's drive window near the bottom end stop, shifted by the
  // lens's sag; returns whether gravity is known.
  using CAutoFocusDevice::ApsGetBzNearEndStop;
  u32 ApsGetBzNearEndStop(i16* low, i16* high, bool withSag) override;
  i32 ApsBzGet() override { return zLin; }
  // A measured end-stop position (microns) sets the bottom-end-stop offset estimate.
  using CAutoFocusDevice::ApsSetZOffsetBottomStop;
  void ApsSetZOffsetBottomStop(float zMeasured) override;
  using CAutoFocusDevice::ApsSetZOffsetEst;
  void ApsSetZOffsetEst(float z) override;
  float BescEstimateGet() const { return bescEstimate; }
  // The two position-sensor values of the last measurement, without a new
  // read (W then E; the i32 form: W, E, coil word). The family keeps no
  // coil temperature: the coil word is 0.
  void ApsGetRawSensorMeasurement(i16* w, i16* e, i32* coil, bool) override;
  void ApsGetRawSensorMeasurement(i32* out) override;
  void APSGetRawActuatorValue(i32* out) override {
    if (out != nullptr) *out = focusDrive;
  }
  void APSGetLastDriveValue(i32* out) override {
    if (out != nullptr) *out = apsLastDrive;
  }
  void APSCalibrationDataGet(void* out) override {
    if (out != nullptr) memcpy(out, &aps, sizeof aps);
  }
  void APSGainGet(float* out) override {
    if (out != nullptr) *out = aps.vcmSensitivityHP * 0.14655593f;
  }
  void APSDeltaGetTempCorrZ(float* out) override {
    if (out != nullptr) *out = float(i32(tempCorrSignal * 256.0f));
  }
  i32 LinearBottomGet() const { return linearBottom; }
  i32 LinearTopGet() const { return linearTop; }
  i32 LinearGCOLBottomGet() const { return linearGCOLBottom; }
  i32 LinearGCOLTopGet() const { return linearGCOLTop; }
  float LinearSlopeGet(int top) const { return linSlope[top != 0 ? 1 : 0]; }
  i32 BottomEndstopGet() const { return bottomEndstop; }
  u16 DacLimitInfGet() const { return dacLimitInf; }
  u16 DacLimitMacGet() const { return dacLimitMac; }
  float ApsBzCorrection(float bz) override;
  void APSEndStopClampCompute(i32 target, i32 drive, i32* out);
  void setEndStopClampFlag(i32 mode) override;
  i32 APSBottomEndStopGet() const { return clamp.bottom; }
  i32 APSTopEndStopGet() const { return clamp.top; }
  void ApsGetGravitySag(float* out) override;
  // Offsets: the estimates (microns), the focus offset of the module's
  // calibration, the nominal focal length, and the field calibration's raw
  // values as the estimate's new reference.
  using CAutoFocusDevice::ApsGetZOffsetEst;
  using CAutoFocusDevice::ApsGetZOffsetEstBesc;
  using CAutoFocusDevice::ApsGetValueAtStops;
  using CAutoFocusDevice::APSGetFocusOffset;
  using CAutoFocusDevice::UseNominalEFL;
  using CAutoFocusDevice::SetRecalibratedApsRawOffsetValue;
  using CAutoFocusDevice::APSGetOpticalFocusPosition;
  void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
  void ApsGetValueAtStops(i16* a, i16* b, i16* c, i16* d) override;
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) override;
  float APSGetFocusOffset() override;
  void UseNominalEFL() override;
  void SetRecalibratedApsRawOffsetValue(i16 w, i16 e, float temperature, i16 drive, i32 oisX, i32 oisY,
                                        bool sysCfg) override;
  i32 APSGetOpticalFocusPosition(i32 z) const override;
  i32 PflOffsetNvmGet() const { return pflOffsetNVM; }
  i32 InfinityFocusPositionGet() const { return infinityFocusPosition; }
  float EndstopOffsetGet() const { return endstopOffset; }
  float SysCfgOffsetGet() const { return sysCfgOffset; }
  u8 UsingApsRawOffsetGet() const { return usingApsRawOffset; }
  bool CorrectionsOn() const { return oisInterOn != 0 && bzCouplingOn != 0; }
  i32 GetOLTargetPosition(i16 drive, float gravity);
  i32 GetNominalEFL() const;
  void GetHyperFocalObjectDistance(i32 efl, float* nc, i32* out) const;
  i32 APSGetObjectDistance(i32 di) const override;
  i32 ApsNeutralGet() const { return neutralPos; }
  void ApsDualHeightsGet(i32* n, i32* m) const override {
    if (n != nullptr) *n = dualHeightN;
    if (m != nullptr) *m = dualHeightM;
  }
  i32 ApsZLinGet() const { return zLin; }
  i32 ApsLastDriveGet() const { return apsLastDrive; }
  u16 EndStopStateGet() const { return endStopState; }
  void GravityZSet(float g) { GravityZ = g; }

  // Test and lens-control views.
  i16 FocusDriveGet() const { return focusDrive; }
  u16 ArcValueGet() const { return arcValue; }
  u16 HwRevisionGet() const { return hwRevision; }
  u16 TargetPositionGet() const { return targetPosition; }
  void GravityLimitsGet(u16* low, u16* high) const;
  u16 ControlAddressGet() const { return controlAddress; }
  bool IsMT() const { return mtVariant != 0; }
  i16 RawDriveRequestGet() const { return rawDriveRequest; }
  // Module identity of the calibration (module code, version, build, stage).
  void ModuleSet(u8 module, u8 version, u8 build, u8 stage);

 protected:
  enum : u32 { kParkDelayNs = 33333000 };
  // For a derived chip of the family: its own defaults first, then its own reset.
  CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, u16 address, bool mt, bool reset);
  // The module families whose calibration tables differ (wide and tele lenses).
  virtual bool WideModule() const { return module == 23 || module == 25 || module == 35; }
  virtual bool TeleModule() const { return module == 24 || module == 36; }
  // The neutral position the voice-coil model is expanded about.
  virtual i32 NeutralFromModel(i32 measured) const { return measured; }
  // The temperature term of the focal-length model.
  virtual float EflTemperature() const { return lensTemperature - aps.EFL_Temp_Delta; }
  // The calibration whose focus offset comes from the single-module focal
  // length; whether the infinity position is read from the record always.
  virtual bool SingleModulePfl() const { return module == 25 && (moduleVersion == 17 || moduleVersion == 14); }
  virtual bool InfinityFromRecord() const { return false; }
  // Around the field calibration's reference estimate: whether the second Z
  // offset is saved, cleared and restored with the offset estimate, and the
  // reference taken with the stabiliser at zero.
  virtual bool RecalibrationClearsSecondOffset() const { return false; }
  static void Zero(i32* x, i32* y) {
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = 0;
  }
  int Queue(u8 reg, u16 value);
  int Flush();
  // Writes an absolute drive code (ringing control first), returns the trigger's result.
  virtual int sendBiDirPosition(u16 code);
  // The ringing-control word for a drive change; queues register 15 when it changes.
  void ArcUpdate(i16 drive);
  // The focus window's limits from the module's macro distance, sensitivity
  // and linear range; the native window without them.
  virtual void updateAFDACLimits();
  void DacLimits(float efl, bool macroRule);
  // The four linear-range points through the estimate: zLin and position
  // there, and the slopes between the laser-measured and estimated ends.
  virtual void ApsCalculateLinearRange();
  // The calibration's last steps: the linear range and the search window.
  virtual void ApsLinearRangeSetUp();
  u16 TargetFromPosition(u16 position) const;
  u16 Limited(u16 code) const;

  u16 controlAddress, streamAddress, thirdAddress;
  u8 mtVariant;
  u16 hwRevision;
  i16 focusDrive, rawDriveRequest;
  i16 oisDriveX, oisDriveY;
  u16 oisPwmMode, focusPwmMode;
  u16 maxHWPosLimited;
  u16 dacLimitInf, dacLimitMac;
  u16 gravityLimitInf, gravityLimitMac;
  u16 targetPosition;
  float GravityZ;
  u8 gravityValid;
  u8 focusEnabled;
  u16 fixedFocusPosition;
  u8 bEnableFocusDACLimiting;
  u32 macroLimitingMode;
  u16 arcValue, arcLevel, arcBase;
  u8 arcOn, arcEnabled, arcLastRequest, coarseMove;
  u8 arcRegister;  // where the ringing-control word goes
  u16 afeGainReg, apsCurrentBiasReg, afeOffsetReg, oisBiasReg;
  u8 oisBiasOn, apsBiasOn;
  u8 thermalShutdownEnable;
  u16 thermalCounter;
  u16 hallOffsetTrim[2];
  u8 module, moduleVersion, moduleBuild, moduleStage;
  u8 measurement[14];  // the last position packet (9 bytes here, 14 on the AD5844)
  // Stabilisation state: the calibration copy, Hall-to-position H, drive-to-
  // position D and its inverse P (each xx, xy, yx, yy), their bases for the
  // nonlinear modules, the drive history and the hard stops.
  sOisCalData oisCal;
  float H[4], D[4], P[4], detD;
  float Hbase[4], Dbase[4];
  float nonlinear[4];
  i16 micronsToBScaled[2];
  i16 sphereCurrentTrack[2];
  i16 sphereDriveLimit;
  u8 sphereBoost;
  i32 oisExpected[2], lastWoFudge[2];
  i32 hardStops[4], innerHardStops[4];
  float neutralOis[2];

  // Absolute position sensing state.
  void ApsDefaults();
  i32 ApsDrive(float gain, float dz, bool limitToGravity, i32* reported);
  float MaFromUm(float z) const;  // the calibrated current (mA) that holds z microns
  sApsCalData aps;
  u8 apsPolarity, oisInterOn, bzCouplingOn, dacLimitingForAps;
  i32 neutralPos, gravitySag, dualHeightN, dualHeightM;
  float sagCodes, lensTemperature, eflTempCoe;
  i32 focusOffset, zOffset, pflCorrection;
  u8 newFocusOffset;
  float vcmD[4];
  i32 lastEstimate, zLin, zOL, posWoOffset, apsLastDrive, estimateDrive;
  float tempCorrSignal, oeEstimate, endstopOffset, bescEstimate, secondZOffset, interFactor;
  i32 linearBottom, linearTop;
  i32 bottomEndstop;                             // the estimate at the bottom end stop
  i32 zLinBottomLin, zLinTopLin, zApsBottomLin, zApsTopLin, bottomEndStopZeLin, topEndStopZ;
  float linSignal[4];                            // temperature-corrected signal at the four points
  float linSlope[2];                             // bottom, top
  i32 linearGCOLBottom, linearGCOLTop, zMacroUp, zInfDown;
  float bottomZLinFaceUp, bottomZLinFaceDown;
  u8 bescValid;
  float BottomStopReference() const;  // microns
  i16 linLowCode, linHighCode;
  float zAtLowCode, zAtHighCode;
  float bzWindow[4];
  float gainScale, dampingGain, minGainScale, maxGainScale;
  i16 velCount;
  float velPrevIn, velFiltered, velPrevZLin, velDamping;
  u16 endStopState;
  // Offsets of the focus-offset and field calibrations.
  i32 infinityFocusPosition, pflOffsetNVM;
  i16 sysCfgW, sysCfgE;
  float sysCfgTemperature, sysCfgOffset;
  u8 usingApsRawOffset;
  // What the last estimate and conversions leave for lens control's sample.
  struct ApsDiagnostics {
    i32 oisInter, driveInter, bz, signal, signalBeforeTemp, tempCorr;
  } diag;
  mutable i32 diagObjectDistance, diagOpticalFocus;
  sApsEndStopClamp clamp;
};
