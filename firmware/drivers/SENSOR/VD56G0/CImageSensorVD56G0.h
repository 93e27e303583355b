// Driver of the VD56G0 monochrome global-shutter sensor of the infrared
// channel, at I2C address 0x18. The probe reads the device id and revision
// and creates one revision class: the early A-cut (A0, A4), which has no
// boot, and the B family (B0, B2, BA), whose firmware is loaded at every
// power-up (clock, certificate and patch lists, each confirmed in a status
// register), which exchanges keys with the sensor and streams configuration
// 2 securely with a host nonce. Device 0x5062 is the second generation
// (CImageSensorVD56G2MI).
#pragma once

#include "bases/CImageSensor.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56Common.h"

class CImageSensorVD56G0 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::EmbeddedDataSet;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::PerModuleLSCGet;
  using CImageSensor::PublicKeyGet;
  using CImageSensor::PublicKeySet;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 {
    kAddress = 0x18,
    kPartNumber = 0xD56,
    kConfigs = 3,
    kTestPatterns = 8,
    kLinkFrequencies = 13,
    kModuleMemory = 1024,
    kExposureMargin = 200,
  };
  struct sLinkFreq {
    u8 kind;
    u8 reg0304, reg0305, reg0306;
    u32 hz;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);

  CImageSensorVD56G0(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     u16 revision);
  ~CImageSensorVD56G0() override;

  // ---- the image-sensor interface ----
  int IDGet() override { return kPartNumber; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override { PowerOnSequence(rails); }
  void PowerOff() override { PowerOffSequence(rails); }
  int ConfigSet(u32 index) override;
  void ConfigUpdate(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int FrameRateSet(u16 rateQ8) override;
  int TotalVSizeSet(u32 lines) override;
  int ExposureTimeUpdate(u32 microseconds) override;
  int ExposureUpdate(u32 clocks) override;
  int ExposureWithTotalVUpdate(u32 frameLines, u32 clocks) override;
  u32 SensorShutterValueQuery(u32 clocks) override;
  u16 SensorAnalogGainQuery(u16 gain) override;
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16 gain) override;
  u32 MinEITGet(u32 config) override;
  u32 LatchPointLineCountGet() override { return LatchPointLineCountGet(1); }
  u32 LatchPointLineCountGet(u32 kind) const { return kind >= 1 && kind <= 4 ? 9 : 0; }
  int StreamingStart() override;
  int StreamingStart(u32 frameLines, u32 clocks, u32 gain) override;
  int StreamingStop() override;
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}
  float FrameTimeGet() override { return frameTime; }
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override;
  u32 PixFreqGet() override { return 162000000; }
  u32 ChargePumpFreqGet() override { return ChargePumpFreqGet(chargePumpIndex); }
  u32 ChargePumpFreqGet(u16 index) override;
  u32 ChargePumpFreqTotalGet() override { return 3; }
  int ChargePumpFreqConfigSet(u16 index) override;
  void TestPatternSet(u32 pattern) override { TestPatternSet(pattern, true); }
  virtual int TestPatternSet(u32 pattern, bool on);
  float SensorTemperatureReadGet() override;
  int InfoGet(sCImageSensorInfo* info) override;
  int ImageDataRegionGet(u32 config, sSensorRect* rect) override;
  int ValidateConfig(u32) override;
  int GetFrameCount() override;
  void GetBasicModuleInfo(bool* a, bool* b, u32* kind) override;
  u32 GetProjectVer() override { return (chipStatus >> 8) & 0xFF; }
  virtual int EmbeddedDataSet(u32 kind, void const* data, u32 size);
  u32 PDPPresetGet() override { return u32(uintptr_t(pdpPreset)); }
  int IsMonochromeSensor() override { return 1; }
  int IsGlobalShutter() override { return 1; }
  int IsBootRequired() override { return 1; }
  int ReservedQueryI() override { return booted; }
  u32 NVMDataGet(u32 offset, u8* destination, u32 length, bool reload) override;
  int NVMDataLoadFromSensor(u32 offset, u32 length) override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override;
  virtual int PerModuleLSCGet(bool* valid, u8* table, float* x, float* y);
  int Boot() override;
  int SecureBootSeqSet(void const*, u32) override { return 1; }
  virtual int PublicKeySet(u8 const* key, u32 keyLength, u64 nonce, u8 const* bootValue, u32 bootLength);
  virtual int PublicKeyGet(u8* key, u32 keyLength, u8* status, u32 statusLength);
  int SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long value,
                unsigned long long) override;

  // ---- this driver's own operations, in order ----
  virtual void UpdateTimeStamp(char const*) {}
  virtual u16 Preboot() = 0;
  virtual int BootSequence(u32 flags) = 0;
  virtual void PostStream() = 0;
  virtual u32 BusClockGet() = 0;
  virtual void SensorConfigUpdate(sCImageSensorRegister const* list, u32 count);
  virtual void UpdateClockConfig();
  virtual void ApplyMiscSettings(u32 settings);
  virtual int SecureStreamingStart();
  virtual void KDF_HMACBoot();

  void PowerOnSequence(sPowerRailInfo const& r);
  void PowerOffSequence(sPowerRailInfo const& r);
  // Polls a one-byte register 1 ms apart until (value & mask) == expected.
  bool WaitForState(u16 reg, u8 expected, u8 mask, u32 tries, u8* last = nullptr);
  void StatusRegistersDump();

  // For tests and the debug agent.
  u32 ChipStatusGet() const { return chipStatus; }
  u8 BootedGet() const { return booted; }
  u32 BootCountGet() const { return bootCount; }
  u16 ExposureLinesGet() const { return exposureLines; }
  u8 SecureStreamingGet() const { return secureStreaming; }
  u8 StreamStartValueGet() const { return streamStartValue; }
  u8 SyncValueGet() const { return syncValue; }
  u16 DebugFlagsGet() const { return debugFlags; }
  u8 const* SensorPublicKeyGet() const { return sensorKeyRead ? sensorKey : nullptr; }
  u8 const* ModuleMemoryGet() const { return memory; }
  u8 NvmLoadedGet() const { return nvmLoaded; }
  sVD56BootLists const& BootListsGet() const { return boot; }

  static sCImageSensorConfig const kConfigTable[kConfigs];
  static sLinkFreq const kLinkFreqTable[kLinkFrequencies];

 protected:
  int W8(u16 reg, u8 value);
  int R(u16 reg, u8* out, u32 n, u32 wait);
  int Q(u16 reg, u32 value, u32 bytes);
  u16 LinesFromClocks(u32 clocks, u32 frameLines) const;
  int StartStep();  // the start itself: secure for configuration 2, else plain
  void Log(char const* format, ...) __attribute__((format(printf, 2, 3)));

  u32 pendingExposure;
  u16 exposureLines;
  float frameTime;
  u32 chipStatus;
  u16 revision;
  u8 sensorKey[56];
  u8 sensorKeyRead;
  u8 hostKey[56];
  u8 hostKeyPresent;
  u64 nonce;
  u8 bootValue[32];
  u32 bootValueLength;
  u8 secureStreaming;
  u8 nvmRevision;
  u8 keyCheck[3];
  sVD56BootLists boot;
  sCImageSensorRegister* uploaded;
  u32 uploadedTotal;
  sLinkFreq const* linkEntry;
  u8 streamStartValue;
  u8 syncValue;
  u16 debugFlags;
  u8 booted;
  u32 bootCount;
  void* pdpPreset;
  u8* memory;
};

// The early silicon: no boot, its own gain, test-pattern, exposure-minimum
// and temperature rules.
class CImageSensorVD56G0A0 : public CImageSensorVD56G0 {
 public:
  using CImageSensorVD56G0::EmbeddedDataSet;
  using CImageSensorVD56G0::TestPatternSet;
  CImageSensorVD56G0A0(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       u16 revision);
  int InitSettingsSet(u32 index) override;
  u16 Preboot() override { return 0; }
  int BootSequence(u32) override { return 0; }
  void PostStream() override {}
  u32 BusClockGet() override { return 400000; }
  int AnalogGainUpdate(u16 gain) override;
  int TestPatternSet(u32 pattern, bool on) override;
  u32 MinEITGet(u32 config) override;
  float SensorTemperatureReadGet() override;
  int EmbeddedDataSet(u32, void const*, u32) override { return 1; }
};

class CImageSensorVD56G0A4 : public CImageSensorVD56G0A0 {
 public:
  CImageSensorVD56G0A4(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       u16 revision)
      : CImageSensorVD56G0A0(name, parent, bus, module, revision) {}
  int InitSettingsSet(u32 index) override;
};

// The B family: firmware loaded at every power-up, key exchange, secure
// streaming.
class CImageSensorVD56G0B0 : public CImageSensorVD56G0 {
 public:
  CImageSensorVD56G0B0(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       u16 revision);
  ~CImageSensorVD56G0B0() override;
  int InitSettingsSet(u32 index) override;
  u16 Preboot() override;
  int BootSequence(u32 flags) override;
  void PostStream() override {}
  u32 BusClockGet() override { return 1000000; }
  int SecureBootSeqSet(void const* blob, u32 size) override;
  virtual u16 QueryBootStatus(u32 step);
  virtual void BootSeqLoad();
  virtual int PublicKeyExchange(u32 flags);

 protected:
  CVD56BootLock lock;
};

class CImageSensorVD56G0B2 : public CImageSensorVD56G0B0 {
 public:
  CImageSensorVD56G0B2(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       u16 revision);
  int InitSettingsSet(u32 index) override;
  void BootSeqLoad() override;
};

class CImageSensorVD56G0BA : public CImageSensorVD56G0B0 {
 public:
  CImageSensorVD56G0BA(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       u16 revision);
  int InitSettingsSet(u32 index) override;
  void BootSeqLoad() override;
  int PublicKeyExchange(u32 flags) override;
};
