// Driver of the IMX354, the IMX314's sibling die: the same identification at
// 0x0000, told apart by 0xD400 after the unlock. It keeps the IMX314's
// exposure, gain, window, streaming and module-memory handling, and sequences
// its own rails, always uses the second-silicon register set, and adds the
// strobe and flash outputs and the optical centre.
// The IMX356 entry of the probe list never finds a sensor.
#pragma once

#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"

class CImageSensorIMX354 : public CImageSensorIMX314 {
 public:
  enum : u32 { kPartNumber354 = 0x354, kCommonCount = 138 };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 option, u64 channel);

  CImageSensorIMX354(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  int IDGet() override { return kPartNumber354; }
  void PowerOn() override;
  void PowerOff() override;
  void ConfigUpdate(u32 index) override;
  int ConfigSet(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int InitSettingsSet(u32 index) override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  void GetBasicModuleInfo(bool* first, bool* second, u32* kind) override;
  int MipiFreqConfigSet(u16 index) override;
  u32 MipiFreqGet(u16 index) override;
  void FlashOutRequest(bool on) override;
  void FlashOutTrigger() override;
  void StrobeOutputSelect(u32 type) override;
  void OpticalCenterGet(u32* x, u32* y) override;

  // The platform identifier of the boot block (the settling rule of the probe).
  static u32 platformId;
  static sCImageSensorConfig const kConfigs354[kConfigs];

 private:
  static void PowerUp(sPowerRailInfo const& r);
  static void PowerDown(sPowerRailInfo const& r);
};

class CImageSensorIMX356 {
 public:
  // No IMX356 is ever found: the entry touches nothing.
  static CImageSensor* IsAttached(CSMBusController*, char const*, CObject*, sSensorModuleDeviceData const*, u8, u64) {
    return nullptr;
  }
};
