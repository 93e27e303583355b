// Driver of the second-generation VD56 infrared sensor (device 0x5062), at
// I2C address 0x18. Its registers moved from the first generation's, its
// timing differs, and its boot sends the whole sequence on fixed delays
// instead of polling the status registers; the sensor counts as booted once
// its state register reads ready after the final command.
#pragma once

#include "bases/CImageSensor.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56Common.h"

class CImageSensorVD56G2 : public CImageSensorVD56 {
 public:
  using CImageSensorVD56::PublicKeyGet;
  using CImageSensorVD56::StreamingStart;
  enum : u32 {
    kTestPatterns = 7,
    kExposureMargin = 1397,
    kStateReg = 0x0035,
    kBootReg = 0x0200,
    kStreamReg = 0x0202,
  };

  CImageSensorVD56G2(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override { PowerOnSequence(rails); }
  void PowerOff() override { PowerOffSequence(rails); }
  int StreamingStop() override;
  u32 LatchPointLineCountGet() override { return 9; }
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override { return index == 0 ? 794882812 : 0; }
  u32 PixFreqGet() override { return 168000000; }
  u32 ChargePumpFreqGet() override { return 54000000; }
  int ChargePumpFreqConfigSet(u16 index) override;
  void TestPatternSet(u32 pattern) override { TestPatternSet(pattern, true); }
  int TestPatternSet(u32 pattern, bool on);
  float SensorTemperatureReadGet() override;
  u32 GetProjectVer() override { return u32(i32(i8(u8(chipStatus >> 8)))); }
  int Boot() override { return BootSequence(1); }
  int PublicKeyGet(u8* key, u32 keyLength, u8* status, u32 statusLength) override;

  // ---- this driver's own operations, in order ----
  u16 Preboot() override;
  virtual u16 QueryBootStatus(u32) = 0;
  virtual void PostStream() {}
  virtual int KeyExchangeHook(u32) { return 1; }
  u32 BusClockGet() override { return 1000000; }
  virtual void UpdateClockConfig();
  virtual void ApplyMiscSettings(u32) {}
  virtual int SecureStreamingStart() { return W8(kStreamReg, 2); }
  int StartStep() override { return W8(kStreamReg, 2); }

  void PowerOnSequence(sPowerRailInfo const& r);
  void PowerOffSequence(sPowerRailInfo const& r);

  static sVD56RegisterMap const kRegisters;
  static sCImageSensorConfig const kConfigTable[kConfigs];

 protected:
  int SpecialFnMore(unsigned long long command, unsigned long long sub) override;

  CVD56BootLock lock;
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
