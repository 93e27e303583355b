// Driver of the IMX505, the display-link sibling of the IMX405 (control over
// I2C at 0x20): the IMX405's behaviour with its own eight modes, read out
// centred in a 4224 x 3176 array, its power and link-training sequences and
// one register-list set. Its module memory is block-format: module
// information, shading, serial and the tagged defects come from the block
// parser, which also takes the host's syscfg copy.
#pragma once

#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"

class CNVMParserDualCamera;

class CImageSensorIMX505 : public CImageSensorIMX405 {
 public:
  using CImageSensorIMX405::StreamingStart;
  using CImageSensorIMX405::PerModuleLSCGet;
  enum : u32 {
    kAddress = 0x20,
    kPartNumber = 0x505,
    kConfigs = 8,
    kArrayWidth = 4224,
    kArrayHeight = 3176,
    // Bytes the tagged-defect lists are copied into; entries start at bit 5.
    kTagBuffer = 25,
    kTagEntries = (kTagBuffer * 8 - 5) / 25,
  };
  static u32 const kFineIntegration[kConfigs];
  static i16 const kReadoutRows[kConfigs][6];
  static sCImageSensorConfig const kConfigTable[kConfigs];

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 ignored, u64 channel);

  CImageSensorIMX505(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX505() override;

  int IDGet() override { return kPartNumber; }
  void PowerOn() override;
  void PowerOff() override;
  int FullLinkTraining() override;
  int InitSettingsSet(u32 index) override;
  int InfoGet(sCImageSensorInfo* info) override;
  int IsPhotoConfiguration(u32 config) override { return config < kConfigs && ((0x53u >> config) & 1u); }
  int BinningModeSupportGet(u32* modes) override;
  int StreamingStart() override;
  int StreamingStart(u32 totalLines, u32 exposure, u32 gain) override;
  int StreamingStart(u32 totalLines, u32 exposure, u32 gain, u32 second) override;
  int StreamingStop() override;
  // x and y of mode m's readout in the array (m = 0xFFFFFFFF: the current
  // mode); 1 for a mode outside the table.
  int ReadOutOffsetGet(u16* x, u16* y, u32 m) override;

  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  void ModuleInfoGet_New();
  int DistCalDataGet(void* out) override;
  int ExtBaseCalDataGet(void* out) override;
  int ApsCalDataGet(void* out) override { return CImageSensor::ApsCalDataGet(out); }
  int ExtBaseCalDataSet(void const* in) override { return CImageSensor::ExtBaseCalDataSet(in); }
  void GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) override;
  // Debug commands: 100-103 ignored, 104 prints the focus calibration from
  // the module memory, 190 and 191 set the sync role; any other value is the
  // new debug level. Returns the level before.
  int DbgLevelSet(int value) override;
  // The parser's camera project and version, as signed bytes.
  u32 GetProjectID() override;
  u32 GetProjectVer() override;
  float GetFixedPinHoleFocalLength(bool* valid) override;
  void LoadDefectTable();
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* size) override;
  void PerModuleLSCGet(u8* valid, u8* table, float* x, float* y);
  CNVMParserDualCamera* ParserGet() const { return parser; }
  bool SerialValidGet() const { return serialValid; }

 private:
  static void PowerOnSequence(sPowerRailInfo const& r);
  static void PowerOffSequence(sPowerRailInfo const& r);
  void SendModeList(u32 index);
  void SyscfgTake();
  void SerialFromParser();
  // Groups 11 and 12: `count` entries of the list the parser copied.
  bool TaggedDefects(u32 group, u32 count, u8 const* list);

  CNVMParserDualCamera* parser;
  // The host's syscfg payload, copied: the parser keeps pointers into it.
  u8* syscfg;
  u8 syscfgCopied;
  bool serialValid;
  sCImageSensorModuleInfo* info;
};
