// Drivers of the VGA-class OV7739 and OV7736 sensors on a MIPI link, at I2C
// address 0x3C. The OV7736 driver also takes an OV7739 die that reads 1 at
// register 0x501F after a soft reset.
#pragma once

#include "bases/CImageSensor.h"

class CImageSensorOV7739 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 { kAddress = 0x3C, kModuleMemory = 16, kGainRows = 64, kMaxExposureValue = 0xFFFFF };
  using sGainRow = sSensorGainRow;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);

  CImageSensorOV7739(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorOV7739() override;

  int IDGet() override { return 0x7739; }
  int Reset() override;
  int Standby(bool enter) override;
  int InitSettingsSet(u32 index) override;
  int ConfigSet(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int StreamingStart() override;
  int StreamingStop() override { return Standby(true); }
  int ExposureUpdate(u32 clocks) override;
  int ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) override;
  int TotalVSizeSet(u32 lines) override;
  int FrameRateSet(u16 rateQ8) override;
  u16 SensorAnalogGainQuery(u16 gain) override;
  u16 SensorAnalogGainObtained(u16 gain) override {
    u16 g = gain;
    GainSearch(gain, &g);
    return g;
  }
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16) override { return 0; }
  void OutputSizeSet(u16 width, u16 height) override;
  void StartPositionSet(u16 x, u16 y) override;
  int NVMDataLoadFromSensor(u32 start, u32 length) override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  void TestPatternSet(u32 pattern) override;
  int InfoGet(sCImageSensorInfo* info) override;
  u32 LatchPointLineCountGet() override { return 9; }

  // The table search: row code and, through gainOut, its gain.
  static u16 GainSearch(u16 gain, u16* gainOut) { return GainTableSearch(kGainTable, kGainRows, gain, gainOut); }
  static u32 platformId;
  static sCImageSensorConfig const kConfigTable[2];
  static sGainRow const kGainTable[kGainRows];

 protected:
  static u32 TicksOf(u32 ms);
  void StandbyWrites();
  u32 ExposureValue(u32 clocks, u32 frameLines) const;
  virtual int GainTrigger();

  u8 otpLoaded;
  u8* memory;
};

class CImageSensorOV7736 : public CImageSensorOV7739 {
 public:
  using CObject::Info;
  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);
  CImageSensorOV7736(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  int IDGet() override { return 0x7736; }
  int Standby(bool enter) override;
  int InitSettingsSet(u32 index) override;
  int ConfigSet(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int StreamingStart() override;
  static sCImageSensorConfig const kConfigTable7736[1];

 protected:
  int GainTrigger() override;
};
