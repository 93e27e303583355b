// Driver of the 8-megapixel IMX229 sensor on a MIPI link, at I2C address
// 0x10. Frame-timed registers (coarse integration, analogue and digital gain,
// frame length) exist in two banks; writes to them are queued on the bus
// controller and fired inside the vertical blank.
#pragma once

#include "bases/CImageSensor.h"

class CImageSensorIMX229 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 {
    kAddress = 0x10,
    kPartNumber = 0x229,
    kConfigs = 5,
    kTestPatterns = 6,
    kModuleMemory = 768,
    kModuleRead = 688,
    kMipiEntries = 9,
    kMinLines = 2,
    kMaxGainCode = 224,
  };
  struct sMipiFreq {
    u8 pll0305;
    u8 pad0;
    u16 pll030C;
    u8 d01f;
    u8 d01fBinned;
    u16 pad1;
    u32 hz;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);

  CImageSensorIMX229(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX229() override;

  int IDGet() override { return kPartNumber; }
  int Reset() override;
  int Standby(bool) override;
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
  u16 SensorAnalogGainQuery(u16 gain) override;
  // The code's gain to the nearest 8.8 step.
  u16 SensorAnalogGainObtained(u16 gain) override {
    u32 const steps = 256u - SensorAnalogGainQuery(gain);
    return u16((65536u + steps / 2) / steps);
  }
  // The lines the exposure keeps clear of the frame length, as its limit does.
  u16 ExposureMarginLinesGet() override;
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16 gain) override;
  void OutputSizeSet(u16 width, u16 height) override;
  void StartPositionSet(u16 x, u16 y) override;
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override;
  u32 PixFreqGet() override { return 280800000u; }
  u32 SensorShutterValueQuery(u32 clocks) override;
  u32 SensorExtraVBGet() override;
  u32 MinEITGet(u32 config) override;
  int InfoGet(sCImageSensorInfo* info) override;
  u32 LatchPointLineCountGet() override { return 1; }
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int BinningModeSupportGet(u32* modes) override;
  float SensorTemperatureReadGet() override;
  int NVMDataLoadFromSensor(u32 start, u32 length) override;
  char const* getSensorSerialNumString() override { return serial; }
  int StaticDefectTableGet(u32 config, u32* info, u32* count, void* data) override;
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override;
  u32 PerModuleLSCGet(u16* table, u32 size) override;
  void TestPatternSet(u32 pattern) override;
  void FlashOutRequest(bool on) override;
  int BLCUpdateSuspend() override;
  int BLCUpdateResume() override;
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  void GetBasicModuleInfo(bool* first, bool* second, u32* kind) override;

  // The serial text from 11 module-memory bytes; true when its check
  // character does not match (the text is kept either way).
  bool SerialNumberParse(u8 const* bytes);
  // Builds the defect list from the two module-memory blocks (count, then
  // 3-byte entries).
  void LoadDefectTable(u8 const* blockA, u8 const* blockB);
  u32 DefectCountGet() const { return defectCount; }
  u16 const* DefectListGet() const { return defects; }  // (row, column) pairs
  u32 const* DefectTableGet() const { return packed; }
  u8 ExposureLimitFlagGet() const { return exposureLimitFlag; }

  // The gain a code gives, Q8.
  static u16 GainOfCode(u32 code) { return u16(65536u / (256u - (code > kMaxGainCode ? kMaxGainCode : code))); }
  // The platform identifier of the boot block, for the MIPI table's family.
  static u32 platformId;
  static sCImageSensorConfig const kConfigTable[kConfigs];
  static sMipiFreq const kMipiTable[kMipiEntries];

  u8 ContextBankGet() const { return bank; }
  u32 LastExposureLinesGet() const { return lastExposureLines; }

 private:
  static void PowerUp(sPowerRailInfo const& r);
  static void PowerDown(sPowerRailInfo const& r);
  static bool MipiPlatform();
  u32 ExposureLimit(u32 frameLines) const;
  u16 FrameLengthRegisterValue(u32 frameLines) const;
  u32 CoarseLimit(u32 frameLines) const;
  u16 BankOffset() const { return bank ? 0x100 : 0; }

  u8 bank;
  u32 lastExposureLines;
  u8 exposureLimitFlag;
  u8* memory;
  char serial[18];
  enum : u32 { kMaxDefects = 50 };
  u16 defects[kMaxDefects * 2];
  u32 defectCount;
  u8* packedRaw;
  u32* packed;
};
