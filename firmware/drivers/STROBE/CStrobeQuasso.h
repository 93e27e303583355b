// The emitter current driver of the front depth camera's structured-light
// projector (0x55 on the sensor's bus, 8-bit registers). Probed with the
// front infrared sensor; owns the module's monitor and temperature sensor.
// Image capture chooses a mode, arms it, fires it frame by frame within the
// pulse budget and puts it in standby through the strobe interface.
#pragma once

#include "bases/CStrobeDriver.h"

class CHollin;
class CPemba;

class CStrobeQuasso : public CStrobeDriver {
 public:
  using CObject::Info;
  enum : u16 { kAddress = 0x55 };
  enum : u32 {
    kFlagVerboseIrq = 0x01,
    kFlagSkipCcDisable = 0x02,
    kFlagDebugEntry = 0x04,
    kFlagErrorRecovery = 0x10,
    kFlagBatch = 0x20,
  };
  enum : u32 { kDefaultModes = 7, kContextListBytes = 128, kMaxAuxUa = 163000 };

  // The context: what a mode programs into the chip's context A.
  struct sContext {
    u32 delayUs, delay2Us, iout0Ua, iout1Ua, iout2Ua, iout3Ua, iout4Ua, repeat, buckBoostConfig, pulseWidth;
  };

  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);
  CStrobeQuasso(char const* name, CObject* parent, CSMBusController* bus, u32 hwId);
  ~CStrobeQuasso() override;

  int IDGet() override { return int(hwId >> 16); }
  int Reset() override;
  int Standby(bool idle) override;
  void PowerOn() override;
  void PowerOff() override;
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 350; }
  void DurationGet(u32* limit, u32* divisor) const override {
    if (limit != nullptr) *limit = 350;
    if (divisor != nullptr) *divisor = 10;
  }
  void LEDTorchControl(bool on) override { LEDTorchControl(u32(on ? 1 : 6)); }
  virtual void LEDTorchControl(u32 mode);
  void LEDTorchModeControl(u32 mode) override { LEDTorchControl(mode); }
  void SetLEDType(u32) override {}
  // 4: a structured-light projector, as image capture tells it apart.
  u32 GetLEDType() override { return ledType; }
  void SetLEDType(u32, u16) override {}
  u32 GetProjectorDefaultLUT(ProjectorMode* table, int) override;
  int ProjectorModeControl(eStrobeType type, u32 aux, u32 level, u32 pulseWidth, ProjectorMode* out) override;
  int ProjectorModeControl(ProjectorMode const* mode) override;
  u32 TorchOnGet() override { return powerOn; }
  u32 GetPrimaryPulseWidth(ProjectorMode const* mode) override;
  int GetProjectorSpec(void* spec) override;
  bool IsGDECompatible(ProjectorMode const* mode, eStrobeType* type, u16* pattern, u16* aux) override;
  u32 NVMDataGet(u32 component, u32 offset, u8* buffer, u32 capacity) override;
  void LockDown() override;
  void AllowOn() override;
  void SetErrorRecovery(bool on) override;
  bool ProjectorIsFiring(u32 rate, bool* flood, u32* budget) override;
  ProjectorMode* GetCurrentProjectorMode() override { return &currentMode; }
  u32 GetProjectorHWVersion() override;
  u32 ProjectorState(bool dump, u8* raw) override;
  u32 StrobePulseCountGet(bool refresh) override;
  u32 ChangeOTPPage(u32 page) override;
  u32 EnableTestMode(bool on) override;
  void Resume() override { freshReset = 0; }
  u32 EnterProtectionMode() override { return EnterProtectionMode(true, 0); }
  u32 EnterProtectionMode(bool on, u32) override;
  bool IsInProtectionMode() const override { return protectionMode != 0; }

  // Faults, temperatures, thermal hold and validation.
  u32 ISRReady() override { return monitor != nullptr ? 1 : 0; }
  int InterruptCheck() override { return InterruptCheck(this); }
  u16 InterruptCheck(CStrobeDriver* drv) override;
  int GetProjectorErrors(u32* bits) override;
  int GetProjectorErrors(ProjectorError* out) override;
  u32 GetProjectorStatus(u32 component, bool) override;
  int GetProjectorStatus() override { return int(GetProjectorStatus(1, false)); }
  u32 ProjectorTemperatureReadGet(sProjectorTemperature* t) override;
  int ValidateConfig() override { return int(ValidateConfig(0)); }
  u32 ValidateConfig(int countCheck) override;
  virtual void GetADCValue(bool ntc, u8* buf, u8 length);
  virtual void GetTemperature(bool ntc, float* idle, float* active, float* standby);
  virtual void ContinuityCheck(bool readBack);
  u8 ThermalOffGet() const { return thermalOff; }
  bool ThermalHold() const override { return thermalOff != 0; }
  bool ControlLost() const override { return controlLost != 0; }
  u8 OverheatEventGet() const { return overheatEvent; }

  // OTP, calibration and debug.
  int SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                unsigned long long c) override;
  // Queries 3/1 and 3/2 answer the five latched fault bytes (bits 63-24,
  // byte 0 highest) and the CC, 0xF0 and chip state bytes (bits 23-0).
  u64 SpecialFnWide(unsigned long long command, unsigned long long a, unsigned long long b,
                    unsigned long long c) override;
  void SetDebugEntry(u32 entry) override;
  void SetMelissSN(char const* serial) override;
  void SetCalCurrents(u32 const* currents) override;
  void SetTarloParams(void const* data, u32 size) override;
  int GetSerialNumberString(char* buffer, u32 size) override;
  void ReloadStrobeSN() override;
  u8 JykyEmitterGet() const { return jykyEmitter; }
  u32 CalPulseWidthGet() const { return calPulseWidth; }
  u32 CalCurrent2Get() const { return calCurrent2; }

  virtual void OneByteUpdateQueue(u8 reg, u8 value);
  virtual void GetOTPVersion();
  virtual u8 GetCurrentCode(u32 microamp, u8 channel);
  virtual void SetContext();

  // Read-outs for image capture's checks and for tests.
  sContext const& ContextGet() const { return context; }
  u32 MaxCurrentGet(u32 channel) const { return channel < 5 ? maxCurrent[channel] : 0; }
  u8 ArmedGet() const { return armed; }
  u32 LEDTypeField() const { return ledType; }
  u32 FlagsGet() const { return flags; }
  u8 ChannelSelectGet() const { return channelSelect; }
  u8 AuxSelectGet() const { return auxSelect; }
  u8 MclkCodeGet() const { return mclkCode; }
  u8 IdleVoltCodeGet() const { return idleVoltCode; }
  u32 ProtectionCountGet() const { return protectionCount; }
  CHollin* MonitorGet() const { return monitor; }
  CPemba* TempSensorGet() const { return tempSensor; }
  u16 const* ContextListGet() const { return contextList; }
  void ThermalOffSet(bool off) { thermalOff = off ? 1 : 0; }
  void CalibrationSet(u32 pulseWidth, u32 current2Ua) {
    calPulseWidth = pulseWidth;
    calCurrent2 = current2Ua;
  }
  // The code of a value in the master-clock (kind 0) or idle-voltage table.
  static bool LUTSearch(u32 kind, u32 value, u8* code);
  static ProjectorMode const kDefaultModeTable[kDefaultModes];

 private:
  u16* ContextEntry(u16 reg);
  void WriteList(u16 const* list, u32 pairs);
  void ClearFiring();
  bool ReadReg(u8 reg, u8* value, u32 timeoutMs = 2);
  bool ChipRead(CSMBusController* bus, u8 reg, u8* out, u64 length, u32 timeoutMs);
  void InvalidateCache();
  void ChipInit();

  u32 mclkHz;
  u32 idleMillivolt;
  u8 mclkCode;
  u8 idleVoltCode;
  u16 throttleValue;
  u16 moduleBuild;
  u8 thermalOff;
  u8 armed;
  u8 controlLost;  // the chip stopped answering while armed (until the next reset)
  u8 freshReset;
  u8 auxSelect;
  u8 dieReadPhase;
  // NTC standby, idle, active (mean of the history), die standby, idle,
  // active, the history (newest first) and the module sensor.
  enum { kNtcStandby, kNtcIdle, kNtcActive, kDieStandby, kDieIdle, kDieActive, kHistory, kSensor = kHistory + 3 };
  float temperatures[10];
  u8 cacheValidLow[78], cacheValueLow[78];
  u8 cacheValidHigh[6], cacheValueHigh[6];
  u32 hwId;
  CHollin* monitor;
  CPemba* tempSensor;
  u32 flags;
  u32 expectedCurrent[5];
  u8 channelSelect;
  u8 jykyEmitter;
  u8 pulseCount, prevPulseCount;
  u8 faultNow[5], faultLatched[5];
  u8 ccState, statusF0, chipState;
  u64 ErrorQuery(bool cached);
  u32 monitorStatus, capacitance, sensorStatus;
  u16 throttleA, throttleB;
  u8 otp[80];
  u8 serial[10];
  u32 specConst[7];
  u32 calPulseWidth;
  u32 calCurrent2;
  u32 maxCurrent[5];
  u16* contextList;
  sContext context;
  ProjectorMode currentMode;
  u8 overheatEvent;
  u8 protectionMode;
  u32 protectionCount;
  u32 ledType;  // 4: projector (image capture reads it)
};
