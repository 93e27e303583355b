// The AD5844 combined focus and stabilisation actuator: the AD5843's voice
// coil, stabilisation coils and position sensors, plus a control loop inside
// the chip that can hold the focus position and the two stabilisation axes
// itself. Control address 0x3C (0x1C on the other module variant), position
// stream and fast stabilisation drive at the next address. The focus moves,
// limits, parking and the position-sensing model are the AD5843's; every
// focus drive goes through `ApsDACWrite`, which follows the inner loop's state.
#pragma once

#include "drivers/FOCUS/CAutoFocusAD5843.h"

// A notch in register units: four 20-bit two's-complement coefficients scaled by 2^18.
struct AD5844NotchConfig {
  u8 enable;
  u32 A, B, C, D;
};

class CAutoFocusAD5844 : public CAutoFocusAD5843 {
 public:
  using CAutoFocusAD5843::Info;
  using CAutoFocusAD5843::OisGetPosition;
  using CAutoFocusAD5843::OisMoveToPosition;
  using CAutoFocusAD5843::OisGetRawSensorMeasurement;
  using CAutoFocusAD5843::APSDeltaGetPosition;
  using CAutoFocusAD5843::OisGetCurrentValue;
  enum : u8 { kIdentity5844 = 5, kPacketBytes = 14 };
  enum : u8 {
    kReg44Control = 0x02,
    kReg44Start = 0x03,
    kReg44OisX = 0x04,
    kReg44OisY = 0x05,
    kReg44Focus = 0x06,
    kReg44FocusTarget = 0x09,
    kReg44HallTrim = 0x0A,
    kReg44AfeOffset = 0x0B,
    kReg44OisBias = 0x0C,
    kReg44ApsBias = 0x0D,
    kReg44AfeGain = 0x11,
    kReg44Arc = 0x12,
    kReg44LoopReset = 0x1B,
    kReg44Geometry = 0x1C,
    kReg44OisXFilter = 0x28,
    kReg44OisXNotch1 = 0x2B,
    kReg44OisXNotch2 = 0x30,
    kReg44OisYFilter = 0x35,
    kReg44OisYNotch1 = 0x38,
    kReg44OisYNotch2 = 0x3D,
    kReg44FocusParam = 0x42,
    kReg44FocusInteraction = 0x44,
    kReg44FocusFilter = 0x47,
    kReg44FocusNotch1 = 0x4A,
    kReg44FocusNotch2 = 0x4F,
    kReg44OisLoop = 0x54,
    kReg44FocusLoop = 0x55,
    kReg44LoopOpen = 0x56,
    kReg44Status = 0xFF,
  };

  CAutoFocusAD5844(char const* name, CObject* parent, CSMBusController* bus, u16 address, bool variant);
  ~CAutoFocusAD5844() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x5844; }
  int Reset() override;
  int Start() override;
  int ControlRegSet(u32 unused) override;
  int IsDeviceActive() override;
  u32 GetThermalShutdownStatus(sAFTSDDetectionVar const* var) override;
  float GetLensTemperture() override;
  void SetPWM(u32 modes) override;  // stabilisation mode in bits 8..15, focus mode in bits 0..7
  void SetPWM(i8 oisMode, i8 focusMode);
  void SetOISBias(u32) override;
  void SetAPSBias(u32) override;

  // The only focus drive path: a signed code, to register 6 while the focus
  // loop is open, as the loop's target (register 9) while it is closed.
  int ApsDACWrite(i16 code, bool force);
  // The ringing-control word for a drive from `last` to `next`.
  u16 UpdateARCControl(i16 last, i16 next, u16 word);

  // The chip's inner loop.
  void InitInnerLoop();
  static void NotchConfigSet(AD5844NotchConfig* out, sInnerLoopNotchParams const* in);
  void NotchParamWrite(u16 firstRegister, AD5844NotchConfig const* cfg);
  void ApsInnerLoopParamSet(sInnerLoopParams const* params) override;
  void ApsInnerLoopGainSet(float gain) override;
  int ApsInnerLoopEnable(bool on) override;
  // Settled 40 ticks after enabling.
  int ApsInnerLoopSettled(u32 count) override { return count > 39 ? 1 : 0; }
  int ApsInnerLoopClose(bool close) override;
  void OisInnerLoopParamSet(sInnerLoopParams const* x, sInnerLoopParams const* y) override;
  int OisInnerLoopEnable(bool on) override;
  int OisInnerLoopSettled(u32 count) override { return count > 39 ? 1 : 0; }
  int OisInnerLoopClose(bool close) override;
  void OisCalibrationInnerLoopDataSet();
  bool ApsInnerLoopIsClosed() const { return apsLoopClosed != 0; }
  bool OisInnerLoopIsClosed() const { return oisLoopClosed != 0; }
  u32 FocusLoopFilterPGet() const { return focusFilter[0]; }
  i16 GeometryWordGet(u32 i) const { return i < 12 ? geometry[i] : i16(0); }

  // Stabilisation.
  int OisDacWrite(i16 x, i16 y, bool force);
  void OisSetRawActuatorValue(i32 x, i32 y) override;
  // Lens control reaches the move and the position through the device's
  // interface: both take this chip's forms, which know its closed loop.
  int OisMoveToPosition(i32 x, i32 y) override { return OisMoveToPosition(x, y, nullptr, nullptr); }
  void OisGetPosition(i32* x, i32* y) override { OisGetPosition(x, y, false); }
  int OisMoveToPosition(i32 x, i32 y, i32* outX, i32* outY);
  void OisTriggerPositionRead() override;
  void OisGetRawSensorMeasurement(i32* x, i32* y, bool read, i32* aps1, i32* aps2) override;
  void OisGetPosition(i32* x, i32* y, bool read);
  int OisCalibrationDataSet(void const* in) override;
  void OisGetCurrentValue(float* x, float* y) const;
  i16 LastOisWrittenGet(u32 axis) const { return axis < 2 ? oisWritten[axis] : i16(0); }

  // Absolute position sensing.
  using CAutoFocusAD5843::APSMoveToPosition;
  using CAutoFocusAD5843::APSMoveToPositionOL;
  using CAutoFocusAD5843::APSMoveToPositionVelOL;
  using CAutoFocusAD5843::APSSphCalibrationDataGet;
  using CAutoFocusAD5843::ApsGetBzNearEndStop;
  using CAutoFocusAD5843::ApsSetZOffsetBottomStop;
  void APSDeltaGetPosition(i32* z, i32 oisX, i32 oisY, float cross, bool read, bool last) override;
  float ApsDeltaGetOisPositionInterOffset(float x, float y, bool write);
  float ApsDeltaGetSelfAFInterOffset(float drive, float low, float high, bool write);
  void APSMoveToPositionOL(i32 z) override { APSMoveToPositionOL(z, nullptr); }
  void APSMoveToPositionOL(i32 z, i32* out);
  void APSMoveToPositionVelOL(i32 z, u32) override { APSMoveToPositionVelOL(z, nullptr); }
  void APSMoveToPositionVelOL(i32 z, i32* out);
  void APSSphCalibrationDataGet(float* c, float* m) const;
  u32 ApsGetBzNearEndStop(i16* low, i16* high, bool withSag) override;
  void ApsSetZOffsetBottomStop(float zMeasured) override;
  void APSMoveToPosition(i32 dz, i32* out) override;
  // The closed-loop move with the open-loop drive of a target (Z units) added.
  void APSMoveToPosition(i32 dz, i32* out, u32 zTarget) override;
  u16 checkBzClampLimits(u16 code, float widen) const;
  void updateAFDACLimits() override;
  void ApsCalculateSearchRange();
  void ApsCalculateLinearRange() override;
  u32 APSGetLastZFeedbackValue() override { return u32(aps.useHybridZFeedback != 0 ? zFeedback : zLin); }
  bool HybridReady() const { return hybridReady != 0; }
  i32 TopStopZLinFaceUpGet() const { return topEndStopZ; }
  i16 FocusInteractionWordGet(u32 i) const { return i < 3 ? focusInteraction[i] : i16(0); }
  void ApsSetRawActuatorValue(i32 v) override;
  void APSCalibrationDataSet(void const* record) override;
  void APSEndStopClampCompute(i32 target, i32 drive, i32* out);
  void UpdateBzLimits(float* low, float* high) const;
  u32 ApsControllerVersionGet() const override { return aps.controllerVersion; }
  u32 ApsInnerLoopControllerVersionGet() const override { return aps.controllerVersionIL; }
  u32 ApsOpenLoopControllerVersionGet() const override { return aps.controllerVersionZEMBA; }
  u32 ApsControllerVersionILGet() const { return aps.controllerVersionIL; }
  u32 ApsControllerVersionZEMBAGet() const { return aps.controllerVersionZEMBA; }
  u32 FocusLoopParameterGet() const { return focusLoopParam; }
  i32 GetNominalEFL() const;
  void GetHyperFocalObjectDistance(i32 efl, float* nc, i32* out) const;
  i32 APSGetObjectDistance(i32 di) const override;
  int UpdateZGravity(float gravity, bool apply) override;
  void OisInternalDataGet(void* sample) override;
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) override;
  float BzWindowGet(u32 i) const { return i < 4 ? bzWindow[i] : 0.0f; }

 protected:
  bool WideModule() const override;
  bool TeleModule() const override;
  float EflTemperature() const override { return lensTemperature - aps.EFL_Temp_Delta - aps.EFL_Temp_Delta_Offset; }
  bool SingleModulePfl() const override { return module == 35 && moduleVersion == 27; }
  bool InfinityFromRecord() const override { return true; }
  bool RecalibrationClearsSecondOffset() const override { return true; }
  void OisNonlinearGains(i32* px, i32* py, float fx, float fy);
  // A calibrated current-to-position model gives the neutral position itself.
  float BottomStopReference() const;
  i32 NeutralFromModel(i32 measured) const override {
    return aps.aps_vcm_c0_ummA != 0.0f || aps.aps_vcm_c1_ummA != 0.0f ? i32(aps.aps_vcm_c0_ummA * 256.0f) : measured;
  }
  int sendBiDirPosition(u16 code) override;
  int Queue44(u8 reg, u16 value);
  int Write44(u8 reg, u16 value);  // synchronous
  int Read44(u8 reg, u16* value);  // synchronous
  void LoopFilterWrite(u8 firstRegister, u32 const* pq);
  void ApsLinearRangeSetUp() override { ApsCalculateSearchRange(); }
  // Writes an APS move's drive (limited as the move asks) and reports the
  // displacement the drive written stands for at gain g.
  i32 ApsWrite(float g, i32 drive, float widen, i32* out);
  float SlopeGain(i32 reference) const;
  void FilterSet(u32* pq, float gain, float second);

  u8 focusRewrite, oisRewrite;
  i16 oisWritten[2];

  // Inner-loop register image.
  i16 geometry[12];
  u32 oisXFilter[2], oisYFilter[2], focusFilter[2];
  AD5844NotchConfig oisXNotch[2], oisYNotch[2], focusNotch[2];
  u8 hallSpinBits;
  u32 focusLoopParam;
  i16 focusInteraction[3];
  float apsInnerLoopGain;
  u8 apsLoopEnabled, apsLoopClosed, oisLoopEnabled, oisLoopClosed;
  float micronToField[4], fieldToMicron[4];
  float ilGainC0, ilGainC1;
  i32 previousClampTarget;
  u8 hwAfInteraction, gainChangeEnable;
  i32 zInfUp, zFeedback;
  u8 hybridReady;
  float hybridBotAPS, hybridTopAPS, hybridBotC0, hybridBotC1, hybridTopC0, hybridTopC1;
  i16 oisInteraction[2];
};
