// Driver of the IMX405 sensor, whose pixels leave it over the display link
// (control over I2C at 0x10). The link is trained from the sensor's side
// through its AUX bridge once the receiver's end is up; frame-timed writes
// are queued on the bus controller and sent inside the vertical blank.
#pragma once

#include "bases/CImageSensor.h"

class CImageSensorIMX405 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::PerModuleLSCGet;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  struct Coordinate3D {
    double x, y, z;
  };
  enum : u32 {
    kAddress = 0x10,
    kPartNumber = 0x405,
    kConfigs = 9,
    kLinkCodes = 5,
    kNvmSize = 6144,
    kIntegrationMargin = 32,
    kMaxGainCode = 224,
    kAuxPolls = 52,
    kTrainingReads = 12,
  };
  // The link table: codes (x 200 kHz of link rate), fine integration per
  // mode, readout rows {x0, x1, y0, y1, x out offset, y out offset}.
  static u16 const kLinkCode[kLinkCodes];
  static u32 const kFineIntegration[kConfigs];
  static i16 const kReadoutRows[kConfigs][6];
  static sCImageSensorConfig const kConfigTable[kConfigs];
  static CImageSensorIMX405* instance;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 ignored, u64 channel);

  CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX405() override;

  int IDGet() override { return kPartNumber; }
  int Reset() override;
  int Standby(bool) override;
  void PowerOn() override;
  void PowerOff() override;
  int InitSettingsSet(u32 index) override;
  int FullLinkTraining() override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int ConfigSet(u32 index) override;
  void ConfigUpdate(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int MipiFreqConfigSet(u16 value) override;
  u32 MipiFreqGet(u16 index) override;
  u64 LpdpFreqGet() override;
  u32 PixFreqGet() override { return u32(mainClock); }
  int FrameRateSet(u16 rateQ8) override;
  u16 SensorAnalogGainQuery(u16 gain) override;
  u16 SensorAnalogGainObtained(u16 gain) override { return u16(65536u / (256u - SensorAnalogGainQuery(gain))); }
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16 gain) override;
  u32 FineIntegrationGet() override { return FineIntegration(u32(currentConfig)); }
  int ExposureUpdate(u32 clocks) override;
  int ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) override;
  int TotalVSizeSet(u32 lines) override;
  u16 ExposureMarginLinesGet() override { return kIntegrationMargin; }
  int StreamingStart() override;
  int StreamingStart(u32 totalLines, u32 exposure, u32 gain) override;
  int StreamingStop() override;
  void OutputSizeSet(u16 width, u16 height) override;
  void StartPositionSet(u16 x, u16 y) override;
  int InverseBinningGainFactorSet(u16 factor) override;
  int InfoGet(sCImageSensorInfo* info) override;
  int NVMDataLoadFromSensor(u32 offset, u32 length) override;
  int ApsCalDataGet(void* out) override;
  int DistCalDataGet(void* out) override;
  int ExtBaseCalDataGet(void* out) override;
  int ExtBaseCalDataSet(void const* in) override;
  void GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) override;
  char const* getSensorSerialNumString() override { return serialText; }
  // The host's copy of the module calibration (boot argument 17): read once.
  void ModuleInfoSyscfgGet();
  void GetAPSCalData(sApsCalData* record);
  static int CoordinateConvertByModel(u8 model, Coordinate3D& translation, Coordinate3D& angles);
  static void Euler2Rot(Coordinate3D const& e, double r[3][3]);
  // The serial text from the 11 serial bytes of the module memory; true
  // when its check character is wrong (or a character is outside the
  // alphabet).
  bool SerialNumberBuild();
  u8 const* NvmGet() const { return nvm; }
  // Lens shading of the block in use; the static defects and their
  // projection into a mode.
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* size) override;
  void PerModuleLSCGet(u8* valid, u8* table, float* x, float* y);
  void LoadDefectTable();
  int StaticDefectTableGet(u32 cfg, u32* info, u32* count, void* dpc) override;
  u32 DefectCountGet() const { return defectCount; }
  u16 const* DefectsGet() const { return defects; }
  bool NvmLoadedGet() const { return nvmLoaded != 0; }
  u16 LscBaseGet() const { return lscBase; }
  u8 LscVersionGet() const { return lscVersion; }
  u32 LatchPointLineCountGet() override { return 1; }
  u32 SensorShutterValueQuery(u32 clocks) override;
  u32 MinEITGet(u32 config) override;
  int IsPhotoConfiguration(u32 config) override { return config <= 8 && ((0x113u >> config) & 1u); }
  int IsSifrOnGet() override { return currentConfig == 4 || currentConfig == 5; }
  int BinningModeSupportGet(u32* modes) override;
  int GetFrameCount() override;
  u32 InterfaceType() override { return 1; }
  // Frame controls beyond the single updates.
  int ExposureUpdate(u32 first, u32 second) override;
  int ExposureWithTotalVUpdate(u32 totalLines, u32 offset, u32 first, u32 second) override;
  int AnalogGainUpdate(u16 first, u16 second) override;
  int DigitalGainUpdate(u16 first, u16 second) override;
  int TotalVSizeSet(u32 lines, u32 offset) override;
  u32 FrameSizeQuery(u32 size) override { return FrameSizeQuery(size, false); }
  static u32 FrameSizeQuery(u32 v, bool roundUp) { return roundUp ? (v + 1) & ~1u : v & 0x7FFFEu; }
  void FrameSkipIntervalSet(u32 n) override;
  u32 OffsetForSifrRDHeightGet() override { return 113; }
  u32 SifrReadoutOffsetQuery(u32 line) override { return (line + 1) & ~1u; }
  u16 SIFRRatioGet() override { return sifrFlag ? sifrRatio : u16(256); }
  void SifrSkipRatioSet(u16 ratio) override;
  u16 SifrSkipRatioGet() override { return sifrSkipRatio; }
  int IsSifrSupported() override { return 1; }
  int ImageDataRegionGet(u32 config, sSensorRect* rect) override;
  void SensorDigitalCropGet(u32* x, u32* y) override;
  int SetBinningMode(u32 mode) override { return mode == 1 || mode == 2 ? 0 : 1; }
  int HDRConfigGet(u32 config, u16 ratio, sSensorHDRInfo* info) override;
  int DbgLevelSet(int value) override;
  // Test patterns: `id` on, or the active one off.
  void TestPatternSet(u32 id) override { TestPatternSet(id, id != 0xFFFFFFFFu); }
  void TestPatternSet(u32 id, bool on);
  u16 TestPatternGet() const { return testPattern; }
  void FlashOutPulseConfig(u32 delayUs, u32 widthUs) override;
  void FlashOutRequest(bool on) override;
  void FlashOutTrigger() override;
  // Frames the strobe stays high for a request (the flash's high period).
  void FlashHighFramesSet(u32 frames) { flashHighFrames = frames; }
  float SensorTemperatureReadGet() override;
  int BlackLevelClampEnable(bool on) override;
  void ReadBlackLevel(u16* levels, u32 count) override;
  void ReadBlackLevel(i16* first, i16* second, bool readLevel, bool readChannels, bool readSecond);
  void ThumbnailSet(u32 packed) override { ThumbnailSet(packed >> 8 & 0xFF, packed & 0xFF); }
  void ThumbnailSet(u32 h, u32 v);
  void ThumbnailGet(u32* out) override;
  void ThumbnailGet(u32 config, u32* h, u32* v, u32* width, u32* height);
  void ThumbnailEnable(bool on) override { ThumbnailEnable(1, on); }
  void ThumbnailEnable(u32 type, bool on);
  u32 NonImageDataMaxSizeGet() override { return NonImageDataMaxSizeGet(u32(currentConfig)); }
  u32 NonImageDataMaxSizeGet(u32 config);
  u32 ThumbnailSizeGet() const { return thumbnailSize; }
  bool ThumbnailEnabledGet(u32 type) const { return type < 4 && (thumbnailEnabled >> type & 1) != 0; }
  int GetLPDPChannelAssignment() override { return int(channel); }
  int SensorHsOutputLevelSet(u32 mV) override;
  // The readout window: the mode's own (windowed false) or rows first..last.
  void ReadOutWindowSet(bool windowed, u16 first, u16 last, bool exact);

  // The AUX bridge: `length` bytes of the receiver's configuration space at
  // `address`; -1 on a busy channel or a failed transfer.
  int LPDPAuxRead(u32 address, u8 length, u8* out);
  void SetHSOutputReg(int mV);
  void ChannelSet(u64 c) { channel = c; }

  u32 ReadoutRowsGet() const { return readoutRows; }
  u8 RevisionGet() const { return revision; }
  u16 HsOutputLevelGet() const { return hsOutputLevel; }

 private:
  static void PowerOnSequence(sPowerRailInfo const& r);
  static void PowerOffSequence(sPowerRailInfo const& r);
  u32 Lines(u32 clocks, u32 limit) const;
  void SendModeList(u32 index);

 protected:
  // The tables a sibling sensor replaces: its address, modes, readout rows
  // and fine integration; the shift of a defect into the readout area.
  struct sTables {
    u8 address;
    u32 configs;
    sCImageSensorConfig const* modes;
    i16 const (*rows)[6];
    u32 const* fine;
    i32 defectRowShift, defectColumnShift;
    u32 binnedModes;  // bit m: mode m is binned 2 x 2
    u32 centreRows;   // rows above the readout area in the array (its window is centred)
    u32 windowBinnedMode;  // the binned mode whose 0x03C1 value takes base 120, halved
  };
  CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     sTables const& t);
  u32 FineIntegration(u32 config) const { return config < tables.configs ? tables.fine[config] : 0; }
  // The link enables and the wait for the receiver's lane status.
  int LinkTrain();
  // Decodes one packed defect group (entries of `bits` bits) from `r` into
  // the pixel list, each entry's row and column less the biases; false when
  // the list is full.
  struct sBits {
    u8 const* data;
    u32 end, bit;
    bool Read(u32 bits, u32* out);
  };
  bool DefectGroupDecode(u32 group, u32 count, sBits& r, i32 rowBias, i32 columnBias);
  // Groups 0-10 from their counts at 0x0E00.
  bool DefectGroupsFromMemory(i32 rowBias, i32 columnBias);
  sTables tables;

  // The module memory's map: where each item lies.
  enum : u16 {
    kNvmHeaderRevision = 0x0002,
    kNvmBuildInfoRevision = 0x0020,
    kNvmProject = 0x0022,
    kNvmProjectVersion = 0x0023,
    kNvmIntegrator = 0x0024,
    kNvmBuild = 0x0025,
    kNvmConfig = 0x0026,
    kNvmSerial = 0x0027,
    kNvmIrFilter = 0x0032,
    kNvmActuator = 0x0035,
    kNvmLens = 0x0036,
    kNvmModuleFlag = 0x0037,
    kNvmColourFocus = 0x0070,
    kNvmApsF16A = 0x0082,
    kNvmApsF16B = 0x0084,
    kNvmAuxWord = 0x0098,
    kNvmSfr = 0x009E,
    kNvmVcmResonance = 0x00AE,
    kNvmApsF16C = 0x00B0,
    kNvmLsc15x11 = 0x00C0,
    kNvmAps = 0x03D0,
    kNvmVcmUp = 0x03F6,
    kNvmVcmDown = 0x042C,
    kNvmReCalSelector = 0x04C0,
    kNvmReCal = 0x04C2,
    kNvmLsc17x13 = 0x0500,
    kNvmPdaf1 = 0x0B00,
    kNvmPdaf2 = 0x0C40,
    kNvmDefectCounts = 0x0E00,
  };
  u16 U16(u32 at) const { return at + 1 < kNvmSize ? u16(nvm[at] | nvm[at + 1] << 8) : 0; }
  float F16(u32 at) const;
  float F24(u32 at) const;
  float F32(u32 at) const;
  bool ReadPage(u32 page, u8* out, u32 length, u32 offset);
  void ModuleFieldsFill(sCImageSensorModuleInfo* m);
  void LscBaseChoose();
  void SyscfgIntrinsics(u8 const* b);
  void SyscfgExtrinsic(u8 const* b);
  void ApsFromSyscfg(sApsCalData* r) const;

  u64 channel;
  u8* nvm;
  sApsCalData* aps;
  sDistortionCalData* dist;
  sExtBaseCalData* ext;
  sDualColorReCalData* reCal;
  u8 syscfgTaken;
  u8 extrinsicModel;
  u8 syscfgIntrinsicsCopy[0x112];
  u8 syscfgExtrinsicCopy[0x3E];
  u8 syscfgHas;  // bit 0 intrinsics, bit 1 extrinsic
  char serialText[18];
  u16 lscBase;
  u8 lscVersion;
  u8 ecc;
  enum : u32 { kDefectCapacity = 500 };
  u16* defects;  // {row, column} pairs
  u32 defectCount;
  u8* defectRaw;
  u32* defectWords;
  u16 testPattern;
  u16 sifrRatio;
  u16 sifrSkipRatio;
  u8 sifrFlag;
  u8 thumbnailH, thumbnailV;
  // Both thumbnail streams (codes 11 and 15) share size and payload.
  u32 thumbnailSize;
  u16 thumbnailWidth, thumbnailHeight;
  u8 thumbnailEnabled;  // bit n: stream n
  u32 flashHighFrames;
  u16 lastGain[2];
  u16 lastWindow[2];
  u8 alpm;
  u32 overrideCode;
  u32 readoutRows;
  u32 sifrLineOffset;
  u8 revision;
  u16 hsOutputLevel;
  u32 linkClock;
  u8 logNvmHeader;  // the build-revision and header-ID lines of the memory read
};
