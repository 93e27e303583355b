// The driver interface of one camera sensor reached over I2C. Image capture
// and lens control talk to every sensor only through it; each sensor model
// derives its driver from it. The class also owns the records that cross
// between sensor drivers and their users: the mode record, the sensor
// description, the camera-module information, the register list, the HDR
// description, the sensor event log and the probe lists.
#pragma once

#include <rtxcapi.h>

#include "bases/CDeviceDriver.h"
#include "bases/sCIspTofRecords.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "pdaf/PDAFISPPDP.h"

class CSMBusController;
class CImageSensorDummyCore;
class CSensorTuningParam;
class CNVStorageSerialNumber;
class CNVStorageColorCal;
class CNVStorageLscCal;
class CNVStorageDpc;

// One mode of a sensor.
struct sCImageSensorConfig {
  u32 model;
  u16 width;
  u16 height;
  u8 binW;
  u8 binH;
  u16 binningGain;   // Q8
  u16 maxFrameRate;  // Q8 frames per second
  u16 minFrameRate;  // Q8
  u16 lineLength;    // clocks per line
  u32 frameLength;   // lines per frame
  u32 mainClock;     // Hz
  u32 initSettings;
  u16 blackLevel;
  u8 settleTime;
  u32 lanes;
  u16 xOffset;
  u16 yOffset;
  u32 clockDivisor;
  u32 pixelFormat;  // 1 = 10-bit, 2 = 12-bit, 3 = 14-bit
};

// One register write: only the low byte of the value is sent.
struct sCImageSensorRegister {
  u16 address;
  u16 value;
};

struct sRegSearchEntry {
  u16 reg;
  u8 unused;
  u8 defaultValue;
};

struct sCImageSensorModuleInfo {
  u16 moduleYear;
  u16 moduleWorkWeek;
  u16 moduleDayofWeek;
  u16 moduleIntegrator;
  u16 actuatorPresent, actuatorId;
  u16 lensPresent, lensId;
  u16 irFilterPresent, irFilterId;
  u16 focusPresent, focusId;
  u16 ledPresent, ledId;
  u16 colorCal0[4];  // R/G and B/G under A, R/G and B/G under D50
  u16 colorCal1[4];
  u8 colorCalMode;
  u16 moduleAuxWords[2];
  u8 moduleAuxBytes[2];
  u16 moduleAuxWord;
  u8 moduleIdBytes[8];
  u16 moduleBuild;
  char moduleSerialNumString[18];
  u16 sensorFlag;
  u16 sensorVersion;
  u32 moduleClass;
  u32 moduleIdentifier;
  u32 moduleMemoryRevision;
  u8 configByte0;
  sDualColorReCalData reCal;
  u32 sensorWord;
  u8 sensorByte;
  u8 moduleOption;
  u16 sensorHalf[2];
  float sensorFloat[2];
};

struct sCImageSensorInfo {
  u32 busAddress;
  u32 busClock;
  u32 testPatterns;
  u32 bayerPhase;
  u16 maxAnalogGain;  // Q8
  u32 sensorValue0;
  sCImageSensorModuleInfo module;
  u16 outputSizeRegister;
  u16 sensorValue1;
  u32 sensorValue2;
};

// A row of a sensor's analogue gain table: the code and the gain (8.8) it
// gives; a table runs in rising gain.
struct sSensorGainRow {
  u8 code;
  u16 gain;
};

// What a sensor's information record says of it beside its bus address and
// its module information.
struct sCImageSensorInfoValues {
  u32 busClock;
  u32 testPatterns;
  u32 bayerPhase;
  u16 maxAnalogGain;  // Q8
  u32 sensorValue0;
  u16 outputSizeRegister;
  u16 sensorValue1;
  u32 sensorValue2;
};

struct sSensorHDRInfo {
  u32 kind;  // 0 linear
  u16 ratio;
  u16 blackLevel;
  u32 whiteLong;
  u32 whiteShort;
};

struct sSensorEvent {
  u32 type;
  union {
    struct {
      u64 value;
      u32 word;
    } wide;  // types 0 .. 3
    struct {
      u32 first, second;
    } pair;  // above 3
  };
};

struct sSensorModuleDeviceData {
  u32 size;
  u8 data[1];
};

struct sSensorRect {
  u16 x, y, width, height;
};

struct sSensorStreamInfo {
  u8 bytes[16];
};

struct sCIspCmdChSensorFPDCGet {
  u32 words[16];
};

struct sSplitPDInfo;

typedef class CImageSensor* (*ImageSensorProbe)(CSMBusController* bus, char const* name, CObject* parent,
                                                sSensorModuleDeviceData const* module, u8 option, u64 channel);
typedef CSensorTuningParam* (*SensorTuningFactory)(char const* name, CObject* parent);
struct sImageSensorProbeEntry {
  ImageSensorProbe probe;
  SensorTuningFactory tuning;
};

class CImageSensor : public CDeviceDriverPeripheral {
 public:
  using CObject::Info;
  enum : u32 { kEventCapacity = 256, kCustomSettings = 64, kBurst = 59 };

  CImageSensor(char const* name, CObject* parent, void* registerBase, CSMBusController* bus, u16 busAddress,
               sSensorModuleDeviceData const* module, bool simulated);
  ~CImageSensor() override;

  int Info() const override;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerRailUpdate(sPowerRailInfo const* rails) override;

  virtual int InitSettingsSet(u32 index) = 0;
  virtual int sendSensorConfig(u32 count, sCImageSensorRegister const* list);
  virtual int sendSensorConfigQueued(u32 count, sCImageSensorRegister* list);
  virtual int FullLinkTraining() { return 1; }
  virtual int FastLinkTraining();
  virtual int RegisterListSearch(sRegSearchEntry const* list, u16 count, u16 const* pairs, u64 pairCount, u8* results,
                                 bool keepDefaults);
  virtual u32 NVMDataGet(u32 offset, u8* destination, u32 length, bool reload);
  virtual int NVMDataLoadFromSensor(u32, u32) { return 0; }
  virtual int ModuleInfoGet(sCImageSensorModuleInfo* info) = 0;
  virtual u32 NumTestPatternsGet() { return testPatternCount; }
  virtual int ConfigSet(u32 index) = 0;
  virtual void ConfigUpdate(u32) {}
  virtual sCImageSensorConfig const* ConfigGet(u32 index) = 0;
  virtual int ImageDataRegionGet(u32 config, sSensorRect* rect);
  virtual i16 CurrentConfigGet() { return currentConfig; }
  virtual i16 ChargePumpFreqMaxIndexGet() { return maxChargePumpIndex; }
  virtual int ChargePumpFreqConfigSet(u16 index) {
    chargePumpIndex = index;
    return 0;
  }
  virtual u32 ChargePumpFreqGet() { return 0; }
  virtual u32 ChargePumpFreqGet(u16) { return 0; }  // the table entry of an index
  virtual int MipiFreqConfigSet(u16 index);
  virtual u32 MipiFreqGet(u16) { return 0; }
  // The link's rate in Hz (a display link runs above 4 GHz).
  virtual u64 LpdpFreqGet() { return 0; }
  virtual u32 PixFreqGet() { return 0; }
  virtual int CurrAgileFreqArraySet(u16 index, u32 const* array, u16 length);
  // The link frequency in use, the agile array in use and the sizes of the
  // frequency tables: a driver without a table answers 0 for the frequency
  // and the charge-pump count (its link and agile counts stay 1).
  virtual u32 CurrentMipiFreqGet() { return MipiFreqGet(linkFrequencyIndex); }
  virtual u32 MipiFreqTotalGet() { return linkFrequencyCount; }
  virtual u32 ChargePumpFreqTotalGet() { return 0; }
  virtual u32 CurrentAgileFreqArrayGet() { return agileIndex; }
  virtual u32 AgileFreqArrayTotalGet() { return agileCount; }
  virtual int FrameRateSet(u16 rateQ8) = 0;
  virtual int AESettingsUpdate(u16 analogGain, u32 exposure, u16 digitalGain);
  virtual int AnalogGainUpdate(u16 gain) = 0;
  virtual int AnalogGainUpdate(u16 first, u16) { return AnalogGainUpdate(first); }
  virtual int DigitalGainUpdate(u16 gain) = 0;
  virtual int DigitalGainUpdate(u16 first, u16) { return DigitalGainUpdate(first); }
  virtual void MainClockSet(u64 hz) { mainClock = hz; }
  virtual u64 MainClockGet() { return mainClock; }
  virtual u32 ExposureUpdateDelayGet() { return 1; }
  virtual u32 GainUpdateDelayGet() { return 0; }
  virtual int IsUpdateAllowed() { return 1; }
  virtual int ExposureTimeUpdate(u32 microseconds);
  virtual u32 FineIntegrationGet() { return 0; }
  virtual u32 coarseIntLinesMinGet() { return 1; }
  virtual int ExposureUpdate(u32 clocks) = 0;
  virtual int ExposureUpdate(u32 first, u32) { return ExposureUpdate(first); }
  virtual int ExposureWithTotalVUpdate(u32 exposure, u32 totalLines) = 0;
  virtual int ExposureWithTotalVUpdate(u32 a, u32 b, u32 c, u32 d) {
    (void)b;
    (void)d;
    return ExposureWithTotalVUpdate(a, c);
  }
  virtual int StreamingStartSimulate();
  virtual int StreamingStopSimulate();
  virtual int StreamingStart() = 0;
  virtual int StreamingStop() = 0;
  virtual int StreamingStart(u32, u32, u32) { return 0; }
  virtual int StreamingStart(u32, u32, u32, u32) { return 0; }
  virtual int ReservedQueryA() { return 1; }
  virtual int ReservedQueryB() { return 0; }
  virtual void ContextSwitchStreamingSuspend() {}
  virtual void ContextSwitchStreamingResume() {}
  virtual void OutputSizeSet(u16 width, u16 height) = 0;
  virtual void StartPositionSet(u16 x, u16 y) = 0;
  virtual int TotalVSizeSet(u32 lines) = 0;
  virtual int TotalVSizeSet(u32 first, u32) { return TotalVSizeSet(first); }
  virtual u32 TotalVSizeGet() { return frameLength; }
  virtual u16 TotalHSizeGet() { return lineLength; }
  virtual u32 SplitPDLineLengthGet() { return 0; }
  virtual u16 ExposureMarginLinesGet() { return exposureMargin; }
  virtual u32 OffsetForSifrRDHeightGet() { return 0; }
  virtual float MicrosecondPerLineGet() { return lineTime; }
  virtual float FrameTimeGet() { return lineTime * float(frameLength); }
  virtual float MinFrameTimeGet();
  virtual float ReadOutTimeGet();
  virtual u32 GetMinVSizeForBracketing();
  virtual void TestPatternSet(u32) {}
  virtual void FlashOutPulseConfig(u32, u32) {}
  virtual void FlashOutRequest(bool) {}
  virtual void StrobeOutputSelect(u32) {}
  virtual void FlashOutTrigger() {}
  virtual int CustomSettingsSet(u16 count, u16 const* registers, u8 const* values);
  virtual int CustomSettingsProgram();
  virtual void InputClockSet(u32 hz) { inputClock = hz; }
  virtual int InverseBinningGainFactorSet(u16) { return 0; }
  virtual u16 InverseBinningGainFactorGet() { return inverseBinningGain; }
  virtual u32 BinningFactorGet() { return binningFactor; }
  virtual float SensorTemperatureReadGet() { return float(temperature); }
  // Lens control's calibrations read the temperature while not streaming.
  void TemperatureReadEnable(bool on) { temperatureReadEnable = on ? 1 : 0; }
  virtual float SensorTemperatureGet() { return temperatureF; }
  virtual void SensorAgileMipiTrigger() {}
  virtual int InfoGet(sCImageSensorInfo* info) = 0;
  virtual u32 LatchPointLineCountGet() = 0;
  virtual u32 ContextSwitchConfigGet(u32) { return 65535; }
  virtual sCImageSensorConfig const* ContextSensorConfigGet(u32 index) { return ConfigGet(index); }
  virtual void ContextSwitch(u32) {}
  virtual int StaticDefectTableGet(u32 config, u32* info, u32* count, void* data);
  virtual u16 SensorAnalogGainQuery(u16 gain) = 0;
  // The analog gain (8.8) the sensor really gives for a request: the code
  // the query picks, back in gain. A sensor without a known gain law keeps
  // the request.
  virtual u16 SensorAnalogGainObtained(u16 gain) { return gain; }
  virtual u32 SensorShutterValueQuery(u32 clocks);
  virtual u32 SifrReadoutOffsetQuery(u32 value) { return value; }
  virtual u32 SensorExtraVBGet() { return 0; }
  virtual int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* channels);
  virtual u32 PerModuleLSCGet(u16* grid, u32 size);
  virtual void PerModuleComputeUniformLSCGridPos(u8 nx, u8 ny, u32 x0, u32 x1, u32 y0, u32 y1, u32* x, u32* y);
  virtual int IsMonochromeSensor() { return 0; }
  virtual int BLCUpdateSuspend() { return 0; }
  virtual int BLCUpdateResume() { return 0; }
  virtual int BlackLevelClampEnable(bool) { return 0; }
  virtual u32 IsContextSwitchRequired(u32 requested, u32* config);
  virtual u8 IsStreaming() { return streaming; }
  virtual void UpdateHdrWB(u16 first, u16 second) { hdrColourGains = u32(first) << 16 | second; }
  virtual int IsHDRConfiguration(u32) { return 0; }
  virtual int IsNonQudraConfiguration(u32) { return 0; }
  virtual int IsPhotoConfiguration(u32) { return 0; }
  virtual int UpdateHdrRatio(u16 ratio);
  virtual u32 HDRUpdateDelayGet() { return 0; }
  virtual void HdrRatioActiveSet(u16 ratio) { activeHdrRatio = ratio; }
  virtual u16 HdrRatioGet();
  virtual u16 SIFRRatioGet() { return 256; }
  virtual void SifrSkipRatioSet(u16) {}
  virtual int IsSifrSupported() { return 0; }
  virtual u16 SifrSkipRatioGet() { return 0; }
  virtual int SplitPDAEGet() { return 0; }
  virtual u32 PixelMaxValueGet(u32 config);
  virtual int HDRConfigGet(u32 config, u16 ratio, sSensorHDRInfo* info);
  virtual void HDRConfigUpdate(u32, u16) {}
  virtual int SetBinningMode(u32) { return 0; }
  virtual int BinningModeSupportGet(u32* modes) {
    if (modes != nullptr) *modes = 0;
    return 0;
  }
  virtual char const* getSensorSerialNumString() { return nullptr; }
  virtual u32 MinEITGet(u32 config);
  virtual u32 MaxIntegrationTimeGet(u32 config);
  virtual u32 ReservedQueryE() { return 0; }
  virtual u32 NonImageDataMaxSizeGet() { return 0; }
  virtual void StreamInfoUpdate(u32) {}
  virtual sSensorStreamInfo* StreamInfoGet() { return &streamInfo; }
  virtual void ThumbnailSet(u32) {}
  virtual void ThumbnailGet(u32*) {}
  virtual void ThumbnailEnable(bool) {}
  virtual u32 FocusPixelMaxCountGet() { return 0; }
  virtual int OisCalDataGet(void*) { return 1; }
  virtual int ApsCalDataGet(void*) { return 1; }
  virtual int UpdateApsCalData(void*) { return 1; }
  // Non-zero when the module wants its focus moves synchronised to frames.
  virtual u32 FocusSyncRequestGet() { return 0; }
  virtual int DistCalDataGet(void*) { return 1; }
  virtual int ExtBaseCalDataGet(void*) { return 1; }
  virtual int DacFromPFL(u32, u32*) { return 1; }
  virtual int ExtBaseCalDataSet(void const*) { return 1; }
  virtual int OisCalFudgeFactorSet(u32) { return 0; }
  // The focus-pixel description of configuration `mode`; the base has no
  // focus pixels: a zeroed description.
  virtual int PDAFInfoGet(u32 mode, PDAF::Sensor* info);
  virtual u32 PDPPresetGet() { return 0; }
  virtual int ConfigBinningModeGet(u32 config);
  virtual void SidebandDisable() {}
  virtual u32 GetEmbDataHdrSize() { return 0; }
  virtual u32 ReservedQueryF() { return 0; }
  virtual u32 ReservedQueryG() { return 1; }
  virtual int LpdpLinkTraining();
  virtual u32 CreateNewConfig(sCImageSensorConfig const* config);
  virtual void NVStorageInit(CNVStorageSerialNumber* serial, CNVStorageColorCal* colour, CNVStorageLscCal* lsc,
                             CNVStorageDpc* dpc);
  virtual void ReadBlackLevel(u16* levels, u32 count);
  virtual void ReadEVMBlackLevel(u16* levels, u32 count);
  virtual void MultiCameraSyncModeSet(u32 mode) { syncMode = mode; }
  virtual u32 MultiCameraSyncModeGet() { return syncMode; }
  // Puts the sync mode in force on a streaming sensor (one not streaming
  // takes it at its stream start). A sensor without a frame-sync pin
  // answers -1.
  virtual int MultiCameraSyncApply() { return -1; }
  virtual void SensorSyncParamSet(u32 value) { syncParam = value; }
  virtual void SensorSyncFlagSet(u8 value) { syncFlag = value; }
  virtual u32 InterfaceType() { return 0; }
  virtual int GetLPDPChannelAssignment() { return -1; }
  virtual u32 GetProjectID() { return 0; }
  virtual u32 GetProjectVer() { return 0; }
  virtual void FrameSkipIntervalSet(u32) {}
  virtual u32 ReservedQueryH() { return 0; }
  virtual void ReadOutSizeSet(u16, u16) {}
  // The readout window the sensor sends: (enable, first and last column,
  // first and last row, reserved); a sensor without a programmable window
  // keeps its mode's.
  virtual void ReadOutSizeSet(u8, u16, u16, u16, u16, u8) {}
  virtual u32 ModuleLEDDriverGet() { return 0; }
  virtual int ReadOutOffsetGet(u16* x, u16* y, u32 config);
  virtual int AttachSema(SEMA frameStart, SEMA frameEnd1, SEMA frameEnd2);
  virtual int SensorHsOutputLevelSet(u32) { return 1; }
  virtual int ValidateConfig(u32) { return 0; }
  virtual int PFLDacValuesGet(u32* values);
  virtual int SecureBootSeqSet(void const*, u32) { return 1; }
  virtual int EmbeddedDataSet(bool) { return 1; }
  virtual u16 SensorVersionGet();
  virtual int IsGlobalShutter() { return 0; }
  virtual int PublicKeyGet(u8*, u32) { return 0; }
  virtual int PublicKeySet(u8 const*, u32) { return 0; }
  virtual int IsBootRequired() { return 0; }
  virtual int ReservedQueryI() { return 1; }
  virtual int Boot() { return 1; }
  virtual void OpticalCenterGet(u32* x, u32* y) {
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = 0;
  }
  virtual int IsSifrOnGet() { return 0; }
  virtual u32 SifrBinningFactorGet() { return 1; }
  virtual int GetFrameCount() { return -1; }
  virtual void GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) {
    if (hasAf != nullptr) *hasAf = false;
    if (hasOis != nullptr) *hasOis = false;
    if (kind != nullptr) *kind = 0;
  }
  virtual void SensorDigitalCropGet(u32* x, u32* y) {
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = 0;
  }
  virtual u32 FrameSizeQuery(u32 size) { return size; }
  virtual void UpdateQuietTime(u32) {}
  virtual int FPDCGet(sCIspCmdChSensorFPDCGet* record);
  virtual sSplitPDInfo const* SplitPDInfoGet() { return nullptr; }
  virtual int SplitPDZoomSet(u16, u16, u16, u16) { return 0; }
  virtual int SplitPDEnable(bool) { return -1; }
  virtual int ReservedQueryM() { return -1; }
  virtual void SplitPDAESet(bool) {}
  virtual int ReservedQueryN() { return 0; }
  virtual void SensorCookieSet(u64 cookie) { sensorCookie = cookie; }
  virtual u64 SensorCookieGet() { return sensorCookie; }
  virtual float GetFixedPinHoleFocalLength(bool* valid) {
    if (valid != nullptr) *valid = false;
    return 0.0f;
  }
  virtual int IsReadOutWindowSupported() { return 1; }
  virtual int IsTofSensor() { return 0; }
  // The time-of-flight view: banks of frame configurations and the bank
  // cycle. No sensor of this system is a time-of-flight sensor; the view is
  // not built yet and every operation answers failure. `config` is the
  // configuration in sensor byte order; `changed` is set when a bank's
  // content changed.
  virtual int TofRevisionGet(u32*) { return 1; }
  virtual int TofBankFrameSet(sCIspTofBankCommandParams const*, u8 const* /*config*/, bool* /*changed*/, u16* /*id*/) {
    return 1;
  }
  virtual int TofBankFrameSetES1(sCIspTofBankCommandParams const*, u8 const* /*config*/, bool* /*changed*/) {
    return 1;
  }
  virtual int TofBankOffsetSet(sCIspTofBankCommandParams const*, bool* /*changed*/, sCIspTofBankXyShiftParams const*,
                               u8 const* /*twoBytes*/, u32 /*id*/, u32 /*fieldMask*/, sCIspTofOffsetDurations const*) {
    return 1;
  }
  virtual int TofGlobalConfigSet(u8 const* /*config*/, bool* /*changed*/, u32 /*mask*/) { return 1; }
  virtual int TofGlobalConfigSetES1(u8 const* /*config*/, bool* /*changed*/, u32 /*mask*/) { return 1; }
  virtual int TofBankUpdateBegin() { return 1; }
  virtual int TofBankUpdateEnd() { return 1; }
  // Four bank indices (4 for an empty place) and the cycle length.
  virtual int TofBankCycleSet(u8 const* /*five*/) { return 1; }
  virtual int TofSequencerHold(bool) { return 1; }
  // The time-of-flight frame sync (3: external, 4: internal from the ISP
  // timer); part of the view above, not built yet.
  virtual int FrameSyncModeSet(u32 /*mode*/) { return 1; }
  virtual u32 FrameSyncModeGet() { return 0; }
  // The modulation PLL (0: not known), its change (restarting the sensor's
  // clocking when `restart`), the sync restart after it, the delay added to
  // each internally synchronised frame (ns) and the start of that sync; the
  // module memory handed to the sensor and the calibration block it finds
  // there. Part of the view above, not built yet: each answers failure.
  virtual u32 TofPllGet() { return 0; }
  virtual int TofPllSet(u32 /*pll*/, bool /*restart*/) { return 1; }
  virtual int TofSyncRestart(u32 /*mode*/, u32 /*flags*/) { return 1; }
  virtual int TofFrameDelaySet(u32 /*ns*/) { return 1; }
  virtual int TofInternalFSyncStart() { return 1; }
  virtual int TofModuleNVMSet(u8 const* /*buffer*/, u32 /*size*/) { return 1; }
  virtual int TofModuleInfoGet(sCIspTofModuleInfo* /*info*/) { return 1; }
  // The host's pass-through properties of the time-of-flight sensor (0x5D6,
  // 0x5D7): written or read as the sensor defines them. Part of the view
  // above, not built yet: answers failure.
  virtual int TofSensorPropertyAccess(u32 /*id*/, u32* /*value*/, bool /*write*/) { return 1; }

  // Non-virtual helpers the drivers share.
  void EventLog(u32 type, u64 value, u32 word);
  int PixFreqConfigSet(u16 index);
  bool IsExternalNVMDataLoaded() const { return moduleDeviceData != nullptr; }
  static u8 ComputeCRC8(u8 const* data, u32 length, u8 polynomial);

  sSensorEvent const* EventLogGet() const { return eventLog; }
  u32 EventCountGet() const { return eventCount; }
  sCImageSensorModuleInfo const* ModuleInfo() const { return moduleInfo; }
  CImageSensorDummyCore* SimulatedCoreGet() const { return simulatedCore; }
  u16 BusAddressGet() const { return busAddress; }
  u16 AgileIndexGet() const { return agileIndex; }
  u16 PreviousAgileIndexGet() const { return previousAgileIndex; }
  u16 RequestedHdrRatioGet() const { return requestedHdrRatio; }
  u32 HdrColourGainsGet() const { return hdrColourGains; }
  u16 CustomSettingsCount() const { return customCount; }

 protected:
  // The record of a configuration, or of the current one; null when none.
  sCImageSensorConfig const* Record(u32 config);
  sCImageSensorConfig const* CurrentRecord();
  // Makes configuration `index` of ConfigGet's table the current one: its
  // main clock, line and frame lengths and line time. Null (logged) for an
  // index outside the table, the current configuration left as it was.
  sCImageSensorConfig const* TakeConfig(u32 index);
  // The power rails of `channel`'s sensor as the power supply maps them,
  // every line absent first; false when it has no description of them.
  static bool ChannelRails(u64 channel, sPowerRailInfo* rails);
  // Logs a probe's refusal of a chip that answered with another chip id:
  // the probe's name, the id bytes read and the chip the probe looks for.
  static void ChipIdRefused(char const* name, char const* chip, u8 const* id, u32 count);
  int SendBursts(u32 count, sCImageSensorRegister* list, bool queued);
  // Switches one power line through the configurator's GPIO lines; a line
  // the board has not (0xFFFF) is skipped.
  static void PowerLine(u16 line, bool on);
  // Register access at the sensor's own address (register addresses of two
  // bytes, most significant first; values most significant byte first),
  // waiting as long as the bus takes; Q queues the write for the bus's next
  // trigger.
  int W8(u16 reg, u8 value);
  int W16(u16 reg, u16 value);
  int Q(u16 reg, u32 value, u32 bytes);
  int R(u16 reg, u8* out, u32 length, u32 wait = 0x7FFFFFFF);
  // The module memory: `size` bytes from the framework heap, the host's
  // module record copied in as far as it goes, made the driver's module
  // data. Null (and no module data) when the heap has no room.
  u8* ModuleMemoryCreate(u32 size);
  // A probe's read of its chip's id: false when the chip does not answer,
  // with that miss taken off the bus's error count (a missing sensor is not
  // a bus fault).
  static bool ProbeRead(CSMBusController* bus, u16 address, u16 reg, u8* out, u32 length);
  // False when the host's module record names another part than `part`
  // (its first word; 0 names none).
  static bool PartAllowed(sSensorModuleDeviceData const* module, u32 part);
  // The information record: the values given, the bus address and the
  // module information; 1 without a record.
  int InfoFill(sCImageSensorInfo* info, sCImageSensorInfoValues const& values);
  // The code of the highest row of a gain table whose gain does not exceed
  // `gain` (the first row for a gain below it), and that row's gain.
  static u16 GainTableSearch(sSensorGainRow const* table, u32 rows, u16 gain, u16* gainOut);
  // A frame rate (8.8 frames a second) held to configuration c's range.
  static u32 RateClamp(sCImageSensorConfig const* c, u16 rateQ8);
  // The lines a frame takes at that rate, `clock` Hz and `lineClocks`
  // clocks a line; 0 for a rate or a line of 0.
  static u64 LinesForRate(u64 clock, u32 lineClocks, u32 rateQ8);
  // A module's defective pixels: `count` (row, column) pairs in `pairs`,
  // room for `capacity`. Adds a pixel not listed yet; false when the list
  // is full and the pixel is not in it.
  static bool DefectAdd(u16* pairs, u32* count, u32 capacity, u16 row, u16 col);
  // Sorts the pairs by row, then column.
  static void DefectsSort(u16* pairs, u32 count);
  // A buffer of `words` packed defect words for the ISP, 64-byte aligned,
  // in place of the one *raw holds; null when the heap has no room.
  static u32* DefectBufferCreate(u8** raw, u32 words);

  sSensorEvent* eventLog;
  u32 eventCount;
  u32 eventCapacity;
  sSensorModuleDeviceData const* moduleDeviceData;
  CImageSensorDummyCore* simulatedCore;
  u64 mainClock;
  u16 busAddress;
  u16 lineLength;
  u32 frameLength;
  u16 exposureMargin;
  i16 currentConfig;
  u64 configCount;
  u16 linkFrequencyCount;
  u16 linkFrequencyIndex;
  u16 pixelFrequencyCount;
  i16 maxChargePumpIndex;
  u16 chargePumpIndex;
  u16 pixelFrequencyIndex;
  u16 agileCount;
  u16 agileIndex, previousAgileIndex;
  u16 inverseBinningGain;
  u32 inputClock;
  u32 binningFactor;
  u8 nvmLoaded;
  u32 testPatternCount;
  sCImageSensorModuleInfo* moduleInfo;
  u16 customCount;
  u8 customValues[kCustomSettings];
  u16 customRegisters[kCustomSettings];
  CNVStorageLscCal* moduleLsc;
  i16 temperature;
  float temperatureF;
  u8 streaming;
  u8 temperatureReadEnable;  // read the temperature over I2C also while not streaming
  float lineTime;
  u32 hdrColourGains;
  u16 requestedHdrRatio, activeHdrRatio;
  sSensorStreamInfo streamInfo;
  u32 syncMode;
  u32 syncParam;
  u8 syncFlag;
  u16 driverWord;
  u8 simulated;
  u8 driverByte0;
  u32 driverWord1;
  u8 driverByte1;
  u32 driverWord2;
  sPowerRailInfo rails;
  u64 sensorCookie;
  u8 linkFlags[2];
  u32 focusValues[3];
  u8* ownedBuffer;
  u32 ownedBufferSize;
};

// The static defect table of a configuration, written a pixel at a time
// (window coordinates, rows in order): the packed words the ISP reads (row
// modulo 2048 above 13 bits of column, one 0x00FFFFFF word before the
// first row of 2048 and beyond) when a descriptor is asked and there is a
// buffer, and the caller's records of five half-words (column, row, 0,
// 0xFF, 0xFF) when it gives room for them.
class CDefectTableWriter {
 public:
  // Clears the descriptor and the count.
  CDefectTableWriter(u32* packed, u32* info, u32* count, void* records);
  void Add(u32 row, u32 col);
  // The descriptor (buffer address, bytes, words) and the count: the words
  // when a descriptor was asked, else the records.
  void Finish();

 private:
  u32* packed;
  u32* info;
  u32* count;
  u16* records;
  u32 words, pixels;
  bool separated;
};

// The probe lists image capture walks; the drivers of the sensor parts fill
// them as they join the image.
extern sImageSensorProbeEntry const _sensorArray[];
extern sImageSensorProbeEntry const _sensorArrayZorvu_CH2[];
extern sImageSensorProbeEntry const _sensorArrayZorvu_CH3[];
extern sImageSensorProbeEntry const _fakeSensorArray[];
extern sImageSensorProbeEntry const _sensorArrayDisplayLink[];
