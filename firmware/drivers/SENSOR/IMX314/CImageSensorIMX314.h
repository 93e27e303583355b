// Driver of the IMX314 sensor (3856 x 2340) on a MIPI link, at I2C address
// 0x10. Two silicon revisions with their own mode tables and register lists;
// PLL tables per raw bit depth; a charge-pump frequency choice; frame-timed
// exposure, gain and frame length queued on the bus controller; a 2176-byte
// module memory with a versioned item map, seven bit-packed defect blocks and
// a per-module shading table. Power is not sequenced by this driver.
#pragma once

#include "bases/CImageSensor.h"

class CImageSensorIMX314 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::HDRUpdateDelayGet;
  using CImageSensor::ReadBlackLevel;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 {
    kAddress = 0x10,
    kPartNumber = 0x314,
    kConfigs = 5,
    kTestPatterns = 7,
    kModuleMemory = 2176,
    kMipiEntries = 17,
    kChargePumpEntries = 2,
    kMaxDefects = 220,
    kShadingBytes = 468,
    kNoCode = 0xFFFF,
    kFrameMargin = 8,
  };
  struct sMipiFreq {
    u8 preDivider;  // register 0x0305
    u8 pad;
    u16 multiplier;  // register 0x030C
  };
  struct sChargePump {
    u8 value;
    u8 pad[3];
    u32 hz;
  };
  // Readout window of a configuration, in full-array pixels.
  struct sReadoutWindow {
    u16 xStart, xEnd, yStart, yEnd, cropX, cropY;
  };
  // The item map of the module memory: byte offsets of its fields.
  struct sNvmMap {
    u16 version, vendor, integrator, config, buildHigh, buildLow, lens, irFilter, spare[4], serial, spare2, cal0,
        calSelector, cal1, shading;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);
  static CImageSensor* IsFakeAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sSensorModuleDeviceData const* module, u8 option, u64 channel);

  CImageSensorIMX314(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     bool sim = false);
  ~CImageSensorIMX314() override;

  int IDGet() override { return kPartNumber; }
  int Reset() override;
  int Standby(bool) override;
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
  u16 SensorAnalogGainQuery(u16 gain) override;
  // The code's gain to the nearest 8.8 step.
  u16 SensorAnalogGainObtained(u16 gain) override {
    u32 const steps = 256u - SensorAnalogGainQuery(gain);
    return u16((65536u + steps / 2) / steps);
  }
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16 gain) override;
  void OutputSizeSet(u16 width, u16 height) override;
  void StartPositionSet(u16 x, u16 y) override;
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override;
  u32 PixFreqGet() override { return 349714284u; }
  int ChargePumpFreqConfigSet(u16 index) override;
  u32 ChargePumpFreqGet() override { return ChargePumpFreqGet(chargePumpIndex); }
  u32 ChargePumpFreqGet(u16 index) override;
  u32 ChargePumpFreqTotalGet() override { return kChargePumpEntries; }
  int InfoGet(sCImageSensorInfo* info) override;
  u32 LatchPointLineCountGet() override { return 1; }
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int BinningModeSupportGet(u32* modes) override {
    if (modes != nullptr) *modes = 0;
    return 0;
  }
  int SetBinningMode(u32 kind) override { return kind == 1 || kind == 2 ? 0 : 1; }
  int IsNonQudraConfiguration(u32) override { return 1; }
  int InverseBinningGainFactorSet(u16 factor) override;
  float SensorTemperatureReadGet() override;
  int NVMDataLoadFromSensor(u32 start, u32 length) override;
  char const* getSensorSerialNumString() override { return serial; }
  int StaticDefectTableGet(u32 config, u32* info, u32* count, void* data) override;
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override;
  u32 PerModuleLSCGet(u16* table, u32 size) override;
  void TestPatternSet(u32 pattern) override { TestPatternSet(pattern, pattern < kTestPatterns); }
  void TestPatternSet(u32 pattern, bool enable);
  int BlackLevelClampEnable(bool on) override;
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  u32 IsContextSwitchRequired(u32 requested, u32* config) override;
  sCImageSensorConfig const* ContextSensorConfigGet(u32 index) override { return ConfigGet(index); }
  sCImageSensorConfig const* ContextSensorConfigGet(u32 index, u32 kind);
  void ContextSwitch(u32 old) override;
  void GetBasicModuleInfo(bool* first, bool* second, u32* kind) override;
  void SensorDigitalCropGet(u32* x, u32* y) override;
  u32 HDRUpdateDelayGet(u16 newRatio, u16 oldRatio) const { return oldRatio == 0x100 && newRatio != 0x100 ? 2 : 0; }

  // The shading table with its grid and validity (per-module shading).
  u32 PerModuleLSCRead(u8* table, u32 size, u32* xs, u32* ys);
  // Black-level readout: signed levels, the arrangement of the optical-black
  // registers; arrays of five.
  void ReadBlackLevel(i16* first, i16* second, bool a, bool b, bool c);
  // The serial text from 11 module-memory bytes; true when its check
  // character does not match (the text is kept either way).
  bool SerialNumberParse(u8 const* bytes);
  void NVMSetMap(u8 version);
  void LoadDefectTable();
  // Member m of a defect entry of a kind; false when it has no such member.
  static bool GetDerivedDefect(u32 kind, u32 member, u32 type, i32 c, i32 r, i32* column, i32* row);
  u32 DefectCountGet() const { return defectCount; }
  u16 const* DefectListGet() const { return defects; }  // (row, column) pairs
  u32 const* DefectTableGet() const { return packed; }
  sNvmMap const& NvmMapGet() const { return map; }
  u8 EsLevelGet() const { return esLevel; }
  u16 LastGainCodeGet() const { return lastGainCode; }
  u16 PendingMipiIndexGet() const { return pendingMipi; }
  u8 ContextFlagGet() const { return contextFlag; }
  bool NvmLoadedInFull() const { return loadedFull; }
  sReadoutWindow const* ReadoutWindowGet(u32 config) const;

  static sCImageSensorConfig const kConfigsEs1[kConfigs];
  static sCImageSensorConfig const kConfigsEs2[kConfigs];
  static sMipiFreq const kMipiTable10[kMipiEntries];
  static sChargePump const kChargePump[kChargePumpEntries];

 protected:
  void Unlock();
  // Reads the revision registers, loads the module memory and fills the
  // module information (the shared part of both drivers' ModuleInfoGet).
  void FillModuleInfo(sCImageSensorModuleInfo* m);
  void MultiDeviceSyncConfig();

 public:
  int MultiCameraSyncApply() override;

 protected:
  bool PllFor(u32 format, u16 index, u8* pre, u16* mul) const;
  virtual sMipiFreq const* MipiTable() const { return kMipiTable10; }
  virtual sChargePump const* ChargePumpTable() const { return kChargePump; }
  u32 RawFormatOf(u32 config);

  u8 esLevel;
  u8 revisionLow;
  u8 revisionByte;
  u16 lastGainCode;
  u8 contextFlag;
  u16 pendingMipi;
  bool loadedFull;
  sNvmMap map;
  u8* memory;
  char serial[18];
  u16 defects[kMaxDefects * 2];
  u32 defectCount;
  u32 kept[kMaxDefects];
  u8* packedRaw;
  u32* packed;
  u8 lsc[kShadingBytes];
};
