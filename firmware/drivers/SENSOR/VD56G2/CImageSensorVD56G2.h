// Driver of the second-generation VD56 infrared sensor (device 0x5062), at
// I2C address 0x18. Its registers moved from the first generation's, its
// timing differs, and its boot sends the whole sequence on fixed delays
// instead of polling the status registers; the sensor counts as booted once
// its state register reads ready after the final command.
#pragma once

#include "bases/CImageSensor.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56Common.h"

class CImageSensorVD56G2 : public CImageSensor {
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
    kTestPatterns = 7,
    kModuleMemory = 1024,
    kExposureMargin = 1397,
    kStateReg = 0x0035,
    kBootReg = 0x0200,
    kStreamReg = 0x0202,
  };

  CImageSensorVD56G2(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorVD56G2() override;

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
  u32 LatchPointLineCountGet() override { return 9; }
  int StreamingStart() override;
  int StreamingStart(u32 frameLines, u32 clocks, u32 gain) override;
  int StreamingStop() override;
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}
  float FrameTimeGet() override { return frameTime; }
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override { return index == 0 ? 794882812 : 0; }
  u32 PixFreqGet() override { return 168000000; }
  u32 ChargePumpFreqGet() override { return 54000000; }
  int ChargePumpFreqConfigSet(u16 index) override;
  void TestPatternSet(u32 pattern) override { TestPatternSet(pattern, true); }
  int TestPatternSet(u32 pattern, bool on);
  float SensorTemperatureReadGet() override;
  int InfoGet(sCImageSensorInfo* info) override;
  int ImageDataRegionGet(u32 config, sSensorRect* rect) override;
  int ValidateConfig(u32) override;
  int GetFrameCount() override;
  void GetBasicModuleInfo(bool* a, bool* b, u32* kind) override;
  u32 GetProjectVer() override { return u32(i32(i8(u8(chipStatus >> 8)))); }
  virtual int EmbeddedDataSet(u32 kind, void const* data, u32 size);
  int IsMonochromeSensor() override { return 1; }
  int IsGlobalShutter() override { return 1; }
  u32 NVMDataGet(u32 offset, u8* destination, u32 length, bool reload) override;
  int NVMDataLoadFromSensor(u32 offset, u32 length) override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override;
  virtual int PerModuleLSCGet(bool* valid, u8* table, float* x, float* y);
  int Boot() override { return BootSequence(1); }
  int SecureBootSeqSet(void const* blob, u32 size) override;
  virtual int PublicKeySet(u8 const* key, u32 keyLength, u64 nonce, u8 const* bootValue, u32 bootLength);
  virtual int PublicKeyGet(u8* key, u32 keyLength, u8* status, u32 statusLength);
  int SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long value,
                unsigned long long) override;

  // ---- this driver's own operations, in order ----
  virtual void UpdateTimeStamp(char const*) {}
  virtual u16 Preboot();
  virtual u16 QueryBootStatus(u32) = 0;
  virtual int BootSequence(u32 flags) = 0;
  virtual void PostStream() {}
  virtual int KeyExchangeHook(u32) { return 1; }
  virtual u32 BusClockGet() { return 1000000; }
  virtual void SensorConfigUpdate(sCImageSensorRegister const* list, u32 count);
  virtual void UpdateClockConfig();
  virtual void ApplyMiscSettings(u32) {}
  virtual int SecureStreamingStart() { return W8(kStreamReg, 2); }
  virtual void BootSeqLoad() = 0;

  void PowerOnSequence(sPowerRailInfo const& r);
  void PowerOffSequence(sPowerRailInfo const& r);
  void StatusRegistersDump();

  u8 BootedGet() const { return booted; }
  u16 ExposureLinesGet() const { return exposureLines; }
  u8 const* ModuleMemoryGet() const { return memory; }
  sVD56BootLists const& BootListsGet() const { return boot; }
  u8 StreamStartValueGet() const { return streamStartValue; }

  static sCImageSensorConfig const kConfigTable[kConfigs];

 protected:
  int W8(u16 reg, u8 value);
  int R(u16 reg, u8* out, u32 n, u32 wait);
  int Q(u16 reg, u32 value, u32 bytes);
  u16 LinesFromClocks(u32 clocks, u32 frameLines) const;
  void Log(char const* format, ...) __attribute__((format(printf, 2, 3)));

  CVD56BootLock lock;
  u32 pendingExposure;
  u16 exposureLines;
  float frameTime;
  u32 chipStatus;
  u8 sensorKey[56];
  u8 sensorKeyRead;
  u8 hostKey[56];
  u8 hostKeyPresent;
  u64 nonce;
  u8 bootValue[32];
  u32 bootValueLength;
  u8 secureStreaming;
  sVD56BootLists boot;
  sCImageSensorRegister* uploaded;
  u32 uploadedTotal;
  u8 streamStartValue;
  u8 syncValue;
  u16 debugFlags;
  u8 booted;
  u8* memory;
};

class CImageSensorVD56G2MI : public CImageSensorVD56G2 {
 public:
  CImageSensorVD56G2MI(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       u16 revision);
  int InitSettingsSet(u32 index) override;
  u16 QueryBootStatus(u32) override { return 0; }
  int BootSequence(u32 flags) override;
  void BootSeqLoad() override;
};
