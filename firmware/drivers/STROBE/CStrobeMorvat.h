// The time-of-flight camera's laser driver (0x33, with its protection block
// at 0x34, a reset companion at 0x10 and the module EEPROM at 0x51): reset,
// laser enable and intensity per frame or bank, die and NTC temperatures
// with a thermal hold, the tamper trace, the module's safety state, faults,
// validation and the host's compliance report.
#pragma once

#include "bases/CStrobeDriver.h"

class CStrobeMorvat : public CStrobeDriver {
 public:
  using CObject::Info;
  enum : u16 { kAddress = 0x33, kOvpAddress = 0x34, kCompanionAddress = 0x10, kEepromAddress = 0x51 };
  enum eMorvatState : u32 { kUnarmed = 0, kArmed = 1, kSoftBricked = 2, kHardBricked = 3 };
  enum eMorvatAdcCh : u32 { kAdcDie = 0, kAdcTrace = 1, kAdcMonitor3 = 3, kAdcNtc = 4, kAdcMonitor8 = 8 };
  // A converter reading that did not come (failed transfer, stuck busy).
  static constexpr float kNoReading = -1.0f;
  enum : u32 { kConverterPolls = 50 };

  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);
  static int ResetI2C(CSMBusController* bus, u8* address);
  CStrobeMorvat(char const* name, CObject* parent, CSMBusController* bus, u8 address);
  ~CStrobeMorvat() override;

  int IDGet() override { return 0x0E75; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override;
  void PowerOff() override;
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 0; }
  void DurationGet(u32* limit, u32* divisor) const override {
    if (limit != nullptr) *limit = 0;
    if (divisor != nullptr) *divisor = 0;
  }
  void LEDTorchControl(bool on) override { LEDTorchControl(u32(on ? 0 : 6)); }
  virtual void LEDTorchControl(u32 mode);
  void LEDTorchModeControl(u32 mode) override { LEDTorchControl(mode); }
  u32 GetLEDType() override { return 12; }
  u32 ISRReady() override { return 1; }
  int GetProjectorErrors(ProjectorError* e) override;
  u32 ProjectorTemperatureReadGet(sProjectorTemperature* t) override;
  u32 ValidateConfig(int) override;
  int ValidateConfig() override { return int(ValidateConfig(0)); }
  u32 GetProjectorStatus(u32 component, bool cached) override;
  u32 ProjectorState(bool, u8*) override { return laserState; }
  int TofSetLaserIntensity(u32 code) override;
  int TofGetLaserIntensity(u32* code) override;
  int TofSetLaserIntensityScale(float scale) override;
  int TofSetBankLaserIntensity(u8 bank) override;
  int TofGetProjectorCompliance(sCIspTofProjectorCompliance* report) override;
  u32 MiscOutputParamGet(u32 param, float* value) override;
  int RecoverESDFault() override;
  int SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                unsigned long long c) override;
  // Command 4 in full: the safety state high, the resistance low.
  u64 SpecialFnWide(unsigned long long command, unsigned long long a, unsigned long long b,
                    unsigned long long c) override;

  virtual float ADCMeasurement(eMorvatAdcCh channel);
  virtual float HeadRoomSamplerMeasurement(u8 channel);
  virtual int ValidateTamperTrace(float* resistance);
  virtual int GetSafetyState(eMorvatState& state);

  // Read-outs for image capture and tests.
  u8 ThermalOffGet() const { return thermalOff; }
  u8 TamperFaultGet() const { return tamperFault; }
  u8 IntensityCodeGet() const { return intensityCode; }
  u32 SafetyStateGet() const { return safetyState; }
  u8 ModuleRevisionGet() const { return moduleRevision; }
  u8 BankIntensityGet(u32 bank) const { return bank < 4 ? bankIntensity[bank] : 0; }
  static float DieTemperature(float volts) { return (volts - 0.7849f) / 0.00504f; }
  static float NtcTemperature(float volts);

 private:
  void Lock();
  void Unlock();
  bool ReadReg(u8 address, u8 reg, u8* out, u32 n = 1);
  bool WriteReg(u8 reg, u8 value);
  float TraceResistance(float volts) const;

  u8 thermalOff;
  u8 inStandby;
  u8 tamperFault;
  u8 bypassTemperature;
  u8 intensityCode;
  long lock;
  u32 laserState;
  u32 savedState;
  u32 safetyState;
  float intensityScale;
  u8 i2cAddress;
  u8 bankIntensity[4];
  float laserSupplyVolt;
  u8 bootFaults[4];
  u8 moduleRevision;
};
