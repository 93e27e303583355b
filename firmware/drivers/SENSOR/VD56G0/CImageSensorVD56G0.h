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

class CImageSensorVD56G0 : public CImageSensorVD56 {
 public:
  using CImageSensorVD56::PublicKeyGet;
  using CImageSensorVD56::StreamingStart;
  enum : u32 {
    kTestPatterns = 8,
    kLinkFrequencies = 13,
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
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override { PowerOnSequence(rails); }
  void PowerOff() override { PowerOffSequence(rails); }
  u32 LatchPointLineCountGet() override { return LatchPointLineCountGet(1); }
  u32 LatchPointLineCountGet(u32 kind) const { return kind >= 1 && kind <= 4 ? 9 : 0; }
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
  u32 GetProjectVer() override { return (chipStatus >> 8) & 0xFF; }
  u32 PDPPresetGet() override { return u32(uintptr_t(pdpPreset)); }
  int IsBootRequired() override { return 1; }
  int ReservedQueryI() override { return booted; }
  // The module information, and the phase-detection preset of the parts
  // that own one.
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int Boot() override;
  int SecureBootSeqSet(void const*, u32) override { return 1; }
  int PublicKeyGet(u8* key, u32 keyLength, u8* status, u32 statusLength) override;
  // A streaming sensor takes the slave bit of 0x0124 at once (one not
  // streaming takes it with its settings); it cannot drive the line, so the
  // master mode answers -1.
  int MultiCameraSyncApply() override;

  // ---- this driver's own operations, in order ----
  virtual void PostStream() = 0;
  virtual void UpdateClockConfig();
  virtual void ApplyMiscSettings(u32 settings);
  virtual int SecureStreamingStart();
  virtual void KDF_HMACBoot();
  // Secure for configuration 2, else plain.
  int StartStep() override;

  void PowerOnSequence(sPowerRailInfo const& r);
  void PowerOffSequence(sPowerRailInfo const& r);
  // Polls a one-byte register 1 ms apart until (value & mask) == expected.
  bool WaitForState(u16 reg, u8 expected, u8 mask, u32 tries, u8* last = nullptr);

  u32 BootCountGet() const { return bootCount; }

  static sVD56RegisterMap const kRegisters;
  static sCImageSensorConfig const kConfigTable[kConfigs];
  static sLinkFreq const kLinkFreqTable[kLinkFrequencies];

 protected:
  int SpecialFnMore(unsigned long long command, unsigned long long sub) override;

  u16 revision;
  u8 nvmRevision;
  u8 keyCheck[3];
  sLinkFreq const* linkEntry;
  u32 bootCount;
  void* pdpPreset;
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
  int SecureBootSeqSet(void const* blob, u32 size) override { return CImageSensorVD56::SecureBootSeqSet(blob, size); }
  virtual u16 QueryBootStatus(u32 step);
  void BootSeqLoad() override;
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
