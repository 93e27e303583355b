// Driver of the IMX414 secure sensor (pixels over the display link, control
// over I2C at 0x10) and of its second engineering sample. The sensor runs
// only after a boot sequence (clock list, certificate, patch, second
// patch) has been written to it; a provisioned sensor checks what it is
// sent and then shows a 128-byte public key.
#pragma once

#include "bases/CImageSensor.h"

// Product data of the secure boot: the input-clock setting of the clock
// list and the public key the patch carries when the host gave none. The
// host may replace them before the sensors are probed; the firmware holds
// no key of its own in code.
struct sIMX414SecureSettings {
  u8 clock[2];               // registers 0x1210, 0x1211
  u8 defaultPublicKey[64];   // registers 0x1240..0x127F
};
sIMX414SecureSettings const& IMX414SecureSettingsGet();
void IMX414SecureSettingsSet(sIMX414SecureSettings const& settings);

class CImageSensorIMX414 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::StreamingStart;
  using CImageSensor::PerModuleLSCGet;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 {
    kAddress = 0x10,
    kPartNumber = 0x414,
    kConfigs = 10,
    kLinkCodes = 5,
    kNvmBytes = 5120,
    kUniqueIdBytes = 16,
    kNvmSize = kNvmBytes + kUniqueIdBytes,
    kIntegrationMargin = 16,
    kFineIntegration = 1384,
    kAuxPolls = 1001,
    kTrainingReads = 1001,
    kStatePolls = 101,
    kKeyTemplate = 64,
    kMaxGainCode = 240,
    kMapEntries = 32,
    kDefectCapacity = 500,
  };
  static sCImageSensorConfig const kTableA[kConfigs];
  static sCImageSensorConfig const kTableB[kConfigs];
  static u16 const kReadoutWindow[kConfigs][6];
  static u32 const kLinkCode[kLinkCodes];

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, u8 ignored, u64 channel);
  static bool NVMDataAccessible(u16 address, CSMBusController* bus);

  CImageSensorIMX414(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  // What a successor on the same link and boot replaces: its modes and
  // their readout windows and fine integration, its link rates, the
  // exposure margin and the frame-length mask.
  // Where the module memory keeps what the driver reads: indices into the
  // offset map (-1: the part has none) and the layout of its areas.
  struct sModuleLayout {
    u8 ecc;           // 0xE100 before the read
    u8 readyPolls;    // status reads
    u8 pollPause;     // ticks after a read that is not ready
    u8 powerCycle;    // the sensor power-cycled before its boot
    u16 linkOffWait;  // ticks after the link is off
    i8 typeByte, integrator, flag0658, buildHigh, buildLow, lens, irFilter, actuator;
    i8 colourSelect, colourA, colourB, serial, lsc, lscCheck;
    u16 defectHeader;  // counts of types 0-10, the entries from 11 bytes on
    u8 type11;         // type 11 counted at 0x07E0, its entries from 0x07E1
    u8 rotated;        // the array read turned by 180 degrees
    u8 lscData;        // the grid's offset in the shading block
    u8 lscCrc;         // a CRC-8 over the block (else an 8-bit sum)
    i16 rowShift, columnShift;  // added to a defect when it is projected
  };
  static sModuleLayout const kModule414;
  struct sTables {
    char const* part;  // the name messages carry
    sModuleLayout const* module;
    u32 configs;
    sCImageSensorConfig const* modes;
    u16 const (*window)[6];
    u16 const* fine;
    u32 const* linkCodes;
    u32 linkCount;
    u16 margin;
    u32 frameMask;
  };
  ~CImageSensorIMX414() override;

  int IDGet() override { return kPartNumber; }
  int Reset() override;
  int Standby(bool on) override;
  void PowerOn() override { PowerOnSequence(rails); }
  void PowerOff() override { PowerOffSequence(rails); }
  int InitSettingsSet(u32 cfg) override;
  int FullLinkTraining() override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int ConfigSet(u32 cfg) override;
  void ConfigUpdate(u32 cfg) override;
  sCImageSensorConfig const* ConfigGet(u32 cfg) override { return cfg < tables.configs ? &modeTable[cfg] : nullptr; }
  int ImageDataRegionGet(u32 cfg, sSensorRect* rect) override;
  int MipiFreqConfigSet(u16 index) override { return MipiFreqConfigSetWide(index); }
  virtual int MipiFreqConfigSetWide(u32 index);
  u32 MipiFreqGet(u16 index) override;
  u64 LpdpFreqGet() override;
  u32 PixFreqGet() override { return 820800000u; }
  int ChargePumpFreqConfigSet(u16 index) override;
  u32 ChargePumpFreqGet(u16 index) override;
  u32 ChargePumpFreqTotalGet() override { return 3; }
  // Frame controls: exposures in main-clock cycles, gains in 1/256.
  int FrameRateSet(u16 rateQ8) override;
  u16 SensorAnalogGainQuery(u16 gain) override {
    u16 g = gain;
    return AnalogGainCode(g);
  }
  // The gain code for `gain`, which becomes the gain the code gives.
  static u16 AnalogGainCode(u16& gain);
  u16 SensorAnalogGainObtained(u16 gain) override {
    AnalogGainCode(gain);
    return gain;
  }
  int AnalogGainUpdate(u16 gain) override;
  int AnalogGainUpdate(u16 first, u16 second) override;
  int DigitalGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16 first, u16 second) override;
  u32 FineIntegrationGet() override { return FineIntegrationGet(u32(currentConfig)); }
  u32 FineIntegrationGet(u32 cfg) const { return cfg < tables.configs ? u32(tables.fine[cfg]) : 0u; }
  int ExposureUpdate(u32 clocks) override;
  int ExposureUpdate(u32 first, u32 second) override;
  int ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) override;
  int ExposureWithTotalVUpdate(u32 totalLines, u32 offset, u32 first, u32 second) override;
  int TotalVSizeSet(u32 lines) override;
  int TotalVSizeSet(u32 lines, u32 offset) override;
  u16 ExposureMarginLinesGet() override { return exposureMargin; }
  u32 OffsetForSifrRDHeightGet() override { return 69; }
  u32 SifrReadoutOffsetQuery(u32 line) override { return (line + 1) & ~1u; }
  u32 SensorShutterValueQuery(u32 clocks) override;
  u32 MinEITGet(u32 cfg) override;
  u16 SIFRRatioGet() override { return sifrFlag ? sifrRatio[1] : u16(0x100); }
  void SifrSkipRatioSet(u16 ratio) override {
    sifrSkipRatio = ratio;
    sifrFlag = ratio != 0 ? 1 : 0;
  }
  int IsSifrSupported() override { return 1; }
  u16 SifrSkipRatioGet() override { return u16(sifrSkipRatio); }
  u8 SifrFlagGet() const { return sifrFlag; }
  u32 SifrLineOffsetGet() const { return sifrLineOffset; }
  int SetBinningMode(u32 type) override { return type == 1 || type == 2 ? 0 : 1; }
  int InverseBinningGainFactorSet(u16 factor) override;
  u32 FrameSizeQuery(u32 size) override { return FrameSizeQuery(size, false); }
  u32 FrameSizeQuery(u32 v, bool roundUp) const { return roundUp ? (v + 1) & ~1u : v & tables.frameMask; }
  void SensorDigitalCropGet(u32* x, u32* y) override;
  int BlackLevelClampEnable(bool on) override;
  float SensorTemperatureReadGet() override;
  // The level and four channels of both exposures (signed); each part
  // only when asked, else 0.
  virtual void ReadBlackLevel(i32* first, i32* second, bool level, bool channels, bool secondExposure);
  void ReadBlackLevel(u16* levels, u32 count) override;
  u32 NonImageDataMaxSizeGet() override { return NonImageDataMaxSizeGet(u32(currentConfig)); }
  u32 NonImageDataMaxSizeGet(u32 cfg);
  void ThumbnailGet(u32* out) override;
  void ThumbnailGet(u32 cfg, u32* dx, u32* dy, u32* width, u32* height);
  // Test patterns: 0-6 the sensor's images, 7 and 8 the link's (PRBS7,
  // D10.2); `on` false or an index above 8 turns the pattern off.
  void TestPatternSet(u32 id) override { TestPatternSet(id, id != 0xFFFFFFFFu); }
  virtual int TestPatternSet(u32 id, bool on);
  u16 PendingTestPatternGet() const { return pendingPattern; }
  int SpecialFn(unsigned long long cmd, unsigned long long, unsigned long long, unsigned long long) override;
  int StreamingStart() override;
  int StreamingStop() override;
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  void OutputSizeSet(u16 width, u16 height) override;
  void StartPositionSet(u16 x, u16 y) override;
  int InfoGet(sCImageSensorInfo* info) override;
  int NVMDataLoadFromSensor(u32 offset, u32 length) override;
  int StaticDefectTableGet(u32 cfg, u32* info, u32* count, void* dpc) override;
  void GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) override;
  char const* getSensorSerialNumString() override { return serialText; }
  // The serial text from the map's serial bytes; 1 when its check character
  // is wrong (or a character is outside the alphabet), else 0.
  int SerialNumberBuild();
  void LoadDefectTable();
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* size) override;
  // The 15 x 11 gains of four channels (660 bytes) into `table`, the grid
  // positions when both are given; *valid from the header and the check
  // byte.
  void PerModuleLSCGet(u8* valid, u8* table, float* x, float* y);
  u32 DefectCountGet() const { return defectCount; }
  u16 const* DefectsGet() const { return defects; }
  u16 NvmMapGet(u32 i) const { return i < kMapEntries ? nvmMap[i] : 0; }
  bool NvmLoadedGet() const { return nvmLoaded != 0; }
  u32 LatchPointLineCountGet() override { return 1; }
  u32 ContextSwitchConfigGet(u32) override { return 0xFFFF; }
  int IsSifrOnGet() override { return currentConfig >= 0 && SifrConfig(u32(currentConfig)); }
  u32 InterfaceType() override { return 1; }
  int GetLPDPChannelAssignment() override { return int(channel); }
  int SensorHsOutputLevelSet(u32 mV) override;
  int GetFrameCount() override;
  void SetHSOutputReg(int mV);
  int LPDPAuxRead(u32 address, u8 length, u8* out);
  void StatusRegistersDump();
  void ChannelSet(u64 c) { channel = c; }

  // Secure boot.
  int SecureBootSeqSet(void const* buffer, u32 length) override;
  int PublicKeyGet(u8* key, u32 length) override { return PublicKeyGet(key, length, nullptr, 0); }
  int PublicKeyGet(u8* key, u32 keyLength, u8* extra, u32 extraLength);
  int PublicKeySet(u8 const* key, u32 length) override { return PublicKeySet(key, length, 0, nullptr, 0); }
  int PublicKeySet(u8 const* key, u32 keyLength, u64 word, u8 const* extra, u32 extraLength);
  int IsBootRequired() override { return 1; }
  int Boot() override { return BootSequence(1); }
  virtual u64 GetSensorState();
  virtual int BootSequence(u32 flags);
  bool ProvisionedGet() const { return provisioned != 0; }
  u16 ListCountGet(u32 list) const { return list < 4 ? listCount[list] : 0; }
  sCImageSensorRegister const* ListGet(u32 list) const { return list < 4 ? lists[list] : nullptr; }

 protected:
  CImageSensorIMX414(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     sTables const& t);
  static void PowerOnSequence(sPowerRailInfo const& r);
  static void PowerOffSequence(sPowerRailInfo const& r);
  void HWReset();
  u32 LinkCode(u32 i) const { return tables.linkCodes[i < tables.linkCount ? i : 0]; }
  // The offset map: installed from the memory read; an entry's offset (0
  // for none) and a byte of the copy (0 past the memory).
  virtual void MapSet();
  u32 MapAt(i8 index) const { return index >= 0 && u32(index) < kMapEntries ? nvmMap[index] : 0u; }
  u8 Byte(u32 offset) const { return nvm != nullptr && offset < kNvmBytes ? nvm[offset] : u8(0); }
  // A frame-timed queued write; a sensor that keeps them in its event log
  // (queuedLog) records each as (5, register, value).
  int QL(u16 reg, u32 value, u32 bytes) {
    int const rc = Q(reg, value, bytes);
    if (queuedLog) EventLog(5, reg, value);
    return rc;
  }
  u8 queuedLog = 0;
  u8 flag0658 = 0;  // module flag: 0x0658 = 2 after training and at a master's start
  void SendModeList(u32 cfg);
  void SensorConfigUpdate(sCImageSensorRegister const* list, u32 n);
  // Exposure lines for `clocks`: at most `limit`, at least 2, even.
  u32 Lines(u32 clocks, i32 limit) const;
  int TestPatternCommon(u32 id, bool on);
  int TestPatternOff();
  // The pattern window from column x: row 0's width, the current row's
  // height.
  void TestPatternWindow(u16 x);
  int TestPatternImage(u32 id);  // the sensor's own patterns 0-6
  // A row carrying two stacked exposures.
  virtual int SifrConfig(u32 cfg) const { return cfg == 4 || cfg == 6; }
  virtual void LoadPatchPointers() {}
  virtual char const* SampleName() const { return "ES1"; }

  sTables tables;
  u64 channel;
  u8* nvm;
  u8 keyAvailable;
  u8 sensorKey[2][64];
  u8 hostKeySet;
  u8 hostKey[64];
  u64 hostBootWord;
  sCImageSensorConfig const* modeTable;
  u32 contextFlag;
  u16 pendingPattern;
  long bootLock;
  sCImageSensorRegister* sequence;
  u32 totalEntries;
  sCImageSensorRegister const* lists[4];  // Clk, Cert, Patch, vtPatch
  u16 listCount[4];
  u8 provisioned;
  u8 statusBuffer[128];
  u8 alpm;
  u16 lastGain[2];
  u8 sifrFlag;
  i32 sifrSkipRatio;
  u16 sifrRatio[2];
  u32 sifrLineOffset;
  u32 overrideCode;
  u32 linkClock;
  u16 hsOutputLevel;
  sCImageSensorRegister clockList[4];
  u16 nvmMap[kMapEntries];
  u16* defects;  // {row, column} pairs
  u32 defectCount;
  u8* defectRaw;
  u32* defectWords;
  char serialText[18];
};

class CImageSensorIMX414ES2 : public CImageSensorIMX414 {
 public:
  CImageSensorIMX414ES2(char const* name, CObject* parent, CSMBusController* bus,
                        sSensorModuleDeviceData const* module);
  int Reset() override;
  int InitSettingsSet(u32 cfg) override;
  using CImageSensorIMX414::TestPatternSet;
  int TestPatternSet(u32 id, bool on) override;
  u8 FuseTypeGet() const { return fuseType; }
  bool VariantTN() const { return variantTN != 0; }

 protected:
  char const* SampleName() const override { return "ES2"; }

 private:
  u8 fuseType, frev0, frev1, variantTN;
};
