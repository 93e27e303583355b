// Driver of the IMX514, the IMX414's successor on the same display link
// with the same secure boot. It has no built-in mode table: its eight
// configuration lists are parsed at construction into the mode rows. Its
// frame-timed writes are kept in the event log.
#pragma once

#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"

struct sIMX514ConfigSettingList {
  sCImageSensorRegister const* list;
  u32 count;  // register writes
};

class CImageSensorIMX514 : public CImageSensorIMX414 {
 public:
  using CImageSensorIMX414::ExposureWithTotalVUpdate;
  using CImageSensorIMX414::ReadBlackLevel;
  using CImageSensorIMX414::TestPatternSet;
  using CImageSensorIMX414::ReadOutSizeSet;
  enum : u32 {
    kPartNumber514 = 0x514,
    kConfigs514 = 8,
    kLinkCodes514 = 6,
    kMargin514 = 32,
    kPixelClock514 = 1020000000,
    kBlackLimit = 64,
  };
  static sIMX514ConfigSettingList const kConfigLists[kConfigs514];
  static u32 const kLinkCode514[kLinkCodes514];
  static u16 const kWindow514[kConfigs514][6];

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 ignored, u64 channel);
  CImageSensorIMX514(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     u64 channel);

  // The built-in configuration lists into `list` (at most n).
  virtual void InitConfigList(sIMX514ConfigSettingList* list, u32 n);
  // The mode rows from the configuration lists' register values.
  void ParseSensorConfig(sIMX514ConfigSettingList const* list, u32 n);

  int IDGet() override { return kPartNumber514; }
  void PowerOn() override { PowerOnSequence514(rails); }
  void PowerOff() override { PowerOffSequence514(rails); }
  int Reset() override;
  int InitSettingsSet(u32 cfg) override;
  int FullLinkTraining() override;
  int ConfigSet(u32 cfg) override;
  int InfoGet(sCImageSensorInfo* info) override;
  int ChargePumpFreqConfigSet(u16 i) override;
  u32 ChargePumpFreqGet(u16 i) override { return i == 0 ? 31875000u : 0u; }
  u32 ChargePumpFreqTotalGet() override { return 1; }
  int MipiFreqConfigSetWide(u32 index) override;
  u32 PixFreqGet() override { return 255000000u; }
  int ExposureWithTotalVUpdate(u32 totalLines, u32 offset, u32 first, u32 second) override;
  int TestPatternSet(u32 id, bool on) override;
  u32 MaxIntegrationTimeGet(u32 cfg) override;
  void ReadBlackLevel(i32* first, i32* second, bool level, bool channels, bool secondExposure) override;
  void ReadEVMBlackLevel(i32* out, bool level, bool channels);
  void ReadEVMBlackLevel(u16* levels, u32 count) override;
  void ReadOutSizeSet(u8 window, u16 a, u16 b, u16 yStart, u16 yEnd, u8 exact) override;
  int IsBootRequired() override { return provisioned; }
  int IsReadOutWindowSupported() override { return 0; }
  int SpecialFn(unsigned long long cmd, unsigned long long a, unsigned long long b, unsigned long long c) override;
  // The offset map from the memory's directory at 0x0302-0x030D.
  void NVMSetMap();
  bool Flag0658Get() const { return flag0658 != 0; }
  static sModuleLayout const kModule514;

  int SifrConfig(u32 cfg) const override { return cfg < kConfigs514 ? sifrFlags[cfg] : 0; }
  bool VariantTN() const { return variantTN != 0; }
  u8 FuseTypeGet() const { return fuseType; }
  u8 AlpmGet() const { return alpm; }

 protected:
  void MapSet() override { NVMSetMap(); }

 private:
  static void PowerOnSequence514(sPowerRailInfo const& r);
  static void PowerOffSequence514(sPowerRailInfo const& r);

  sCImageSensorConfig rows[kConfigs514];
  u8 sifrFlags[kConfigs514];
  u32 exposureMask;
  u16 lastWindow[2];
  u8 fuseType, frev0, frev1, variantTN;
};
