// Flash, torch and projector drivers as image capture uses them: currents
// and limits, the lock state and the watchdog of the projectors, and the
// default answers of every strobe operation.
#pragma once

#include "bases/CDeviceDriver.h"

struct sStrobeCalibration {
  u32 kind;
  u32 value[4];
};

// LED type codes of the flash drivers (1 the LED flash chips' default, 6 the
// GPIO and display flashes, 4, 10 and 11 from the platform configurator).
typedef u32 eFlashLEDType;

// A module's own LED calibration: version, valid flag and four factors.
struct sPerModuleLEDCalibData {
  u8 version;
  u8 valid;
  float value[4];
};

// A projector mode as image capture keeps it in its mode table: word 1 =
// 0x10000000 marks word 2 as the pulse width to use; words 3-17 are five
// channel entries {current mA, delay us (-1 keep), pulse width}, in the order
// channel 1, channel 0, channel 2, auxiliary channels 3 and 4.
struct ProjectorMode {
  u32 word[18];
};

// Pattern type of a projector mode (0 flood off .. 8 none).
typedef u32 eStrobeType;

// A projector's latched faults and chip states, as image capture reads them.
struct ProjectorError {
  u8 faults[8];
  u8 state[8];
  u32 monitorStatus;
  u32 capacitance;
  u32 sensorStatus;
  u32 reserved;
  u16 throttleA, throttleB;
};

// A projector's temperatures (degrees C; below -273 not available).
struct sProjectorTemperature {
  u8 cachedOnly;  // in: the last values, no bus reads
  float ntcStandby, ntcIdle, ntcActive;
  float dieStandby, dieIdle, dieActive;
  float sensorTemp;
  u16 overheatFlags;  // bit 1 NTC, bit 2 module sensor overheated
  u8 statusFlags;     // bit 1 NTC cold or overheated, bit 2 module sensor overheated
  u8 readSensor;      // in: also read the module temperature sensor
};

// The time-of-flight laser's report for the host (76 bytes).
struct sCIspTofProjectorCompliance {
  u8 headroomChannel;  // in: 0-3, 4 no headroom reading
  u8 laserIntensity;
  u8 pad0[10];
  float traceVoltage, traceResistance, headroomVoltage, monitor8Voltage, monitor8Scaled, monitor3Voltage,
      monitor3Scaled, ntcVoltage, ntcTemperature, dieVoltage, dieTemperature;
  u8 pad1[4];
  u8 armingStatus;
  u8 faultStatus[3];
  u8 fsmState;
  u8 moduleType;
  u8 pad2[6];
  float laserSupplySetting;
};
static_assert(sizeof(sCIspTofProjectorCompliance) == 76, "the host's compliance report");

class CStrobeDriver : public CDeviceDriverPeripheral {
 public:
  CStrobeDriver(char const* name, CObject* parent, void* registerBase, u16 identifier, CSMBusController* bus);
  int Reset() override = 0;
  int Standby(bool enter) override = 0;
  void PowerOff() override = 0;

  virtual void SetColorMode(u32) {}
  // The LED chips' forms of the torch colour mode, the LED type, the current
  // limits (kind 0 the maximum, else the scale), the colour and luminance
  // tables and the module's LED calibration record.
  virtual void SetColorMode(u8 mode, u16) { SetColorMode(u32(mode)); }
  virtual void SetCCT(u32) {}
  // The LED chips' forms capture's flash sequence calls: the colour
  // temperature with its tuning word, the pre-flash word from the lens
  // position and exposure, the flash-to-torch luminance gain (8.8) and the
  // flash word scaled in luminance by gain / 256.
  virtual void SetCCT(u16 cct, u32) { SetCCT(u32(cct)); }
  virtual u32 GetCStrMax() { return 0; }
  virtual u32 GetCPreMax() { return 0; }
  virtual u32 Fp2Cpre(u32) { return 0; }
  virtual u32 Fp2Cpre(u8, u32, u32, u32, u16, u16, u32) { return 0; }
  virtual u32 gStrLookup(u32) { return 0; }
  virtual u32 gStrLookup(u32, u32) { return 0; }
  virtual u32 AdjustMainFlash(u32) { return 0; }
  virtual u32 AdjustMainFlash(u16, u32) { return 0; }
  virtual void SetTorch(u32) {}
  virtual void SetPreFlash(u32) {}
  virtual int SetStrobe(u32 current, u32 duration) = 0;
  virtual u32 DurationGet() = 0;
  // The main flash's longest duration and the divisor of its cool-down
  // (0xFFFFFFFF: no limit).
  virtual void DurationGet(u32* limit, u32* divisor) const {
    if (limit != nullptr) *limit = 0xFFFFFFFFu;
    if (divisor != nullptr) *divisor = 1;
  }
  virtual void LEDIndicatorContrl(bool) {}
  virtual void LEDTorchControl(bool) {}
  // The projectors' device modes (0 power up, 1 arm, 3 end-of-frame latch,
  // 6 off); a driver without them lights or darkens its torch.
  virtual void LEDTorchModeControl(u32 mode) { LEDTorchControl(mode != 6); }
  // The torch at a level (0 off, 255 the full torch current); a driver
  // without levels lights its torch for any level but 0.
  virtual void LEDTorchLevelControl(u32 level) { LEDTorchControl(level != 0); }
  virtual void LEDIndividualFlashlightControl(u32, bool) {}
  virtual void LEDConvertStrobeRegisterToCurrents(u32, u32* a, u32* b);
  virtual void LEDTorchCurrentsGet(u32* a, u32* b);
  virtual u32 StrobeNTCStatusGet() { return 0; }
  virtual void SetLEDType(u32) {}
  virtual void SetLEDType(u32 type, u16) { SetLEDType(type); }
  virtual u32 GetLEDType() { return 0; }
  virtual void GetWhitePointProjector(u32* x, u32* y, sStrobeCalibration* calibration);
  // The white point of a flash word: power ratio, warm share, LED type and
  // the module's calibration (none here: all zero).
  virtual void GetWhitePointProjector(u32, float* a, float* b, eFlashLEDType* type, sPerModuleLEDCalibData* cal) const {
    if (a != nullptr) *a = 0.0f;
    if (b != nullptr) *b = 0.0f;
    if (type != nullptr) *type = 0;
    if (cal != nullptr) *cal = sPerModuleLEDCalibData{};
  }
  virtual u32 GetProjectorDefaultLUT(ProjectorMode*, int) { return 0; }
  virtual void StrobeReservedHookA() {}
  // A driver without projector modes applies nothing (0).
  virtual int ProjectorModeControl(eStrobeType, u32, u32, u32, ProjectorMode*) { return 0; }
  virtual int ProjectorModeControl(ProjectorMode const*) { return 0; }
  virtual u32 TorchOnGet() { return 0; }
  virtual void StrobeReservedHookB() {}
  virtual u32 ISRReady() { return 0; }
  virtual int InterruptCheck() { return -1; }
  virtual u16 InterruptCheck(CStrobeDriver*) { return 0; }
  virtual int GetProjectorErrors(u32*) { return 1; }
  virtual int GetProjectorErrors(ProjectorError*) { return 1; }
  virtual u32 LEDPreFlashCurrentLimitSet(u32) { return 0; }
  virtual u32 LEDPreFlashCurrentLimitSet(u16, u16) { return 0; }
  virtual u32 LEDMainFlashCurrentLimitSet(u32 which, u32 value);
  virtual u32 LEDTorchCurrentLimitSet(u32) { return 0; }
  virtual u32 LEDFlashlightCurrentLimitSet(u32) { return 0; }
  virtual u32 LEDTorchCurrentLimitSet(u16, u16) { return 0; }
  virtual u32 LEDFlashlightCurrentLimitSet(u16, u16) { return 0; }
  virtual int LEDTotalStrobeOverrideSet(u32 a, u32 b) {
    totalOverride[0] = a;
    totalOverride[1] = b;
    return 0;
  }
  virtual u32 GetPrimaryPulseWidth(ProjectorMode const*) { return 0; }
  virtual int GetProjectorSpec(void*) { return 1; }
  virtual bool IsGDECompatible(ProjectorMode const* mode, eStrobeType* type, u16* pattern, u16* aux);
  virtual u32 ProjectorTemperatureReadGet(sProjectorTemperature*) { return 0; }
  virtual void LEDColorParamsConfig(void const*) {}
  virtual void LEDLumaParamsConfig(void const*) {}
  virtual void LEDColorParamsConfig(u16, u16, u16, void const*) {}
  virtual void LEDLumaParamsConfig(u16, u16, void const*) {}
  virtual u8 IsPowerOn() { return powerOn; }
  virtual void NTCEnableSet(u32 on) { ntcEnable = on != 0; }
  virtual void NTCOverrideSet(u32 v) { ntcOverride = v; }
  virtual void IVFMOverrideSet(u32 v) { ivfmOverride = v; }
  virtual void TxPinForceDisableSet(u32 v) { txPinForceDisable = v; }
  virtual void SetDebugEntry(u32) {}
  virtual u32 DebugEntryGet() { return debugEntry; }
  virtual u32 MainFlashScaleGet() { return mainFlashScale; }
  virtual u32 StrobeParamGetC() { return driverWord; }
  virtual int ValidateConfig() { return 0; }
  virtual u32 ValidateConfig(int) { return 0; }
  virtual int RecoverESDFault() { return 0; }
  virtual u32 NVMDataGet(u32, u32, u8*, u32) { return 0; }
  virtual void SetCalCurrents(u32, u32) {}
  virtual void SetCalCurrents(u32 const*) {}
  virtual void SetMelissSN(char const*) {}
  virtual void SetTarloParams(void const*) {}
  virtual void SetTarloParams(void const*, u32) {}
  virtual void SetLEDPerModuleCalibData(sStrobeCalibration const*) {}
  virtual void SetLEDPerModuleCalibData(u8 const*, unsigned long) {}
  virtual void GetLEDPerModuleCalibData(sStrobeCalibration* out);
  virtual void LockDown() { lockState = -1; }
  virtual void AllowOn() {
    if (lockState == 0) lockState = 1;
  }
  virtual void DenyOn() {
    if (lockState == 1) lockState = 0;
  }
  virtual void ResetWDTimer();
  // Milliseconds, held as 64-bit time-code ticks (0 switches the
  // watchdog off); an interval past what 64 bits of ticks hold is the longest.
  virtual void SetWDTInterval(u64 milliseconds);
  virtual int WDTExpired();
  virtual int GetSerialNumberString(char*, u32) { return 1; }
  virtual void SetErrorRecovery(bool) {}
  virtual int GetProjectorStatus() { return -1; }
  virtual u32 GetProjectorStatus(u32, bool) { return 0xFFFFFFFFu; }
  virtual u32 StrobeReservedQueryA() { return 0; }
  virtual bool ProjectorIsFiring(u32, bool*, u32*) { return false; }
  virtual ProjectorMode* GetCurrentProjectorMode() { return nullptr; }
  virtual u32 GetProjectorHWVersion() { return 0; }
  virtual u32 EnterProtectionMode() { return EnterProtectionMode(true, 0); }
  // Protection mode (reduced pulses) on or off at a frame rate; a driver
  // without it has nothing to reduce.
  virtual u32 EnterProtectionMode(bool, u32) { return 0; }
  virtual bool IsInProtectionMode() const { return false; }
  // A projector held off by its own thermal protection.
  virtual bool ThermalHold() const { return false; }
  // A projector chip that stopped answering while armed: it may go on
  // firing on the sensor's strobe, out of the driver's reach, until its
  // supply is taken away. Set until the driver's next reset.
  virtual bool ControlLost() const { return false; }
  virtual u32 StrobeReservedQueryB() { return 0; }
  virtual u32 StrobeReservedQueryC() { return 0; }
  virtual u32 ProjectorState(bool, u8*) { return 0xFFFE; }
  virtual u32 StrobePulseCountGet(bool) { return 0; }
  virtual u32 ChangeOTPPage(u32) { return 0; }
  virtual u32 EnableTestMode(bool) { return 0; }
  virtual void ReloadStrobeSN() {}
  // The debug queries whose answer takes 64 bits, where the object's own
  // hook answers an int; by default the hook's answer.
  virtual u64 SpecialFnWide(unsigned long long command, unsigned long long a, unsigned long long b,
                            unsigned long long c) {
    return u64(u32(SpecialFn(command, a, b, c)));
  }
  virtual int TofSetLaserIntensity(u32) { return 1; }
  virtual int TofGetLaserIntensity(u32*) { return 1; }
  virtual int TofSetLaserIntensityScale(u32) { return 1; }
  virtual int TofSetLaserIntensityScale(float) { return 1; }
  virtual int TofSetBankLaserIntensity(u32, u32) { return 1; }
  virtual int TofSetBankLaserIntensity(u8) { return 1; }
  virtual int TofGetProjectorCompliance(u32*) { return 1; }
  virtual int TofGetProjectorCompliance(sCIspTofProjectorCompliance*) { return 1; }
  virtual void StrobeOptionSet(u8 v) { option = v; }
  virtual u8 StrobeOptionGet() { return option; }
  virtual void StrobeCookieSet(u64 v) { cookie = v; }
  virtual u64 StrobeCookieGet() { return cookie; }
  virtual void Resume() {}
  virtual u32 MiscOutputParamGet() { return 0; }
  virtual u32 MiscOutputParamGet(u32, float*) { return 0; }

  void StrobeCurrentSet(u16 a, u16 b) {
    current[0] = a;
    current[1] = b;
  }
  void StrobeCurrentGet(u32* a, u32* b) const;
  u16 PreFlashCCTEstimateGet() const { return preFlashCCT; }
  i32 LockStateGet() const { return lockState; }
  u32 MainFlashLimitGet() const { return mainFlashLimit; }

  static u32 strobe_hi_period_frames;

 protected:
  u16 current[2];
  u16 preFlashCCT;
  u32 mainFlashLimit, mainFlashScale;
  u32 totalOverride[2];
  u8 powerOn;
  bool ntcEnable;
  u32 ntcOverride;
  u32 ivfmOverride;
  u32 driverWord;
  u32 txPinForceDisable;
  u32 debugEntry;
  i32 lockState;
  u64 watchdogReset;
  u64 watchdogInterval;
  u32 driverWord2;
  sStrobeCalibration calibration;
  u8 option;
  u64 cookie;
};
