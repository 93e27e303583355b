// Driver of the OV9762 sensor (1376 x 960 active output) on a MIPI link, at
// I2C address 0x36. The configuration, MIPI and frame-length tables are
// chosen by the board's platform id at creation; the module memory (1024
// bytes of banked OTP) carries identity, colour calibration with checks, the
// fields of the serial number, a shading grid and up to 62 defects. The
// sensor holds two register groups, so the full configuration 0 and the
// binned configuration 5 switch without sending register lists.
#pragma once

#include "bases/CImageSensor.h"

class CImageSensorOV9762 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 {
    kAddress = 0x36,
    kPartNumber = 0x9762,
    kConfigs = 6,
    kTestPatterns = 6,
    kModuleMemory = 1024,
    kModuleRead = 1023,
    kGainRows = 64,
    kExposureMargin = 14,
    kMaxDefects = 62,
    kLscBytes = 468,
  };
  struct sMipiFreq {
    u8 reg30B4;
    u8 reg30B3;
    u8 pad[2];
    u32 hz;
  };
  using sGainRow = sSensorGainRow;
  struct sRegByte {
    u16 reg;
    u8 value;
  };
  // What one family of platforms uses.
  struct sPlatformTables {
    sMipiFreq const* mipi;
    u32 mipiCount;
    sCImageSensorConfig const* configs;
    sRegByte const* list;  // 4 registers
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);

  CImageSensorOV9762(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorOV9762() override;

  int IDGet() override { return kPartNumber; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override;
  void PowerOff() override;
  int InitSettingsSet(u32 index) override;
  int ConfigSet(u32 index) override;
  void ConfigUpdate(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int StreamingStart() override;
  int StreamingStop() override;
  int ExposureUpdate(u32 clocks) override;
  int ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) override;
  int TotalVSizeSet(u32 lines) override;
  int FrameRateSet(u16 rateQ8) override;
  u16 SensorAnalogGainQuery(u16 gain) override { return GainSearch(gain, nullptr); }
  u16 SensorAnalogGainObtained(u16 gain) override {
    u16 g = gain;
    GainSearch(gain, &g);
    return g;
  }
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16) override { return 0; }
  void OutputSizeSet(u16 width, u16 height) override;
  void StartPositionSet(u16 x, u16 y) override;
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override;
  u32 PixFreqGet() override;
  int InverseBinningGainFactorSet(u16 factor) override;
  int SetBinningMode(u32 kind) override;
  int BinningModeSupportGet(u32* modes) override;
  int ConfigBinningModeGet(u32 config) override;
  void TestPatternSet(u32 pattern) override { TestPatternSet(pattern, true); }
  void TestPatternSet(u32 pattern, bool enable);
  int InfoGet(sCImageSensorInfo* info) override;
  // The interface asks without an update kind: the exposure's latch line.
  u32 LatchPointLineCountGet() override { return LatchPointLineCountGet(1); }
  u32 LatchPointLineCountGet(u32 kind) const;
  void GetBasicModuleInfo(bool* first, bool* second, u32* kind) override;
  u32 ContextSwitchConfigGet(u32 config) override;
  // Low light is the binned configuration 5 of the full configuration 0,
  // normal readout the way back; other configurations have no partner.
  u32 IsContextSwitchRequired(u32 requested, u32* config) override;
  void ContextSwitch(u32 config) override;
  void ContextSwitchStreamingSuspend() override;
  void ContextSwitchStreamingResume() override;
  float SensorTemperatureReadGet() override;
  int NVMDataLoadFromSensor(u32 start, u32 length) override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  char const* getSensorSerialNumString() override { return serial; }
  int StaticDefectTableGet(u32 config, u32* info, u32* count, void* data) override;
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override;
  u32 PerModuleLSCGet(u16* table, u32 size) override;

  // The serial text from the module fields: 0 when every character is in
  // the base-34 alphabet and a layout applies, 1 otherwise.
  int SerialNumberBuild();
  // The defect list from the two module-memory blocks.
  void LoadDefectTable(u8 const* block1, u8 const* block2);
  u32 DefectCountGet() const { return defectCount; }
  u16 const* DefectListGet() const { return defects; }  // (row, column) pairs
  u32 const* DefectTableGet() const { return packed; }
  u8 ContextFlagGet() const { return contextFlag; }
  u16 LastGainGet() const { return lastGain; }
  sPlatformTables const& TablesGet() const { return *tables; }

  // The table search: row code and, through gainOut, its gain.
  static u16 GainSearch(u16 gain, u16* gainOut) { return GainTableSearch(kGainTable, kGainRows, gain, gainOut); }
  static sPlatformTables const& TablesFor(u32 platform);
  static sGainRow const kGainTable[kGainRows];

 private:
  static void PowerUp(sPowerRailInfo const& r);
  static void PowerDown(sPowerRailInfo const& r);
  void Send(sRegByte const* list, u32 count);
  u32 ExposureValue(u32 clocks, u32 frameLines, u32 cap) const;
  void Calibration(sCImageSensorModuleInfo* m) const;
  bool FrameLengthRefused(u32 lines);

  sPlatformTables const* tables;
  u32 platform;
  u16 lastGain;
  u8 contextFlag;
  u8* memory;
  char serial[18];
  u16 defects[kMaxDefects * 2];
  u32 defectCount;
  u8* packedRaw;
  u32* packed;
};
