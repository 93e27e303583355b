// The capture object of this ISP generation: the sensor-interface, MIPI and
// raw-input devices of its channel, the interrupt sources that pace the frame
// loop, arming and disarming the interface with the frame's raw buffer, the
// host metadata record of every frame, and the discovery of the camera
// module's sensor and module memory.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/IC/sCIspMetaDataShared.h"

class CMipiCsi2_Vuno;
class CSensorInterfaceVuno;
class CDMADrv;
class CDMADrvVunoSrc;
class CLPDPVuno;
class CStrobeDriver;
class CPowerSupply;
class CStatusLEDDriver;
class CNVStorageSerialNumber;
class CNVStorageColorCal;
class CNVStorageLscCal;
class CNVStorageDpc;
class CNVStorageON24LS128_256;
class CStrobeDriver;
class CISPTimer;
class CSensorTuningParam;
struct sConnectivity;
struct sImageSensorProbeEntry;

// The host's module record in the boot argument: a 36-byte header whose last
// word is the length of the data that follows.
struct sHostModuleRecordHeader {
  u8 header[32];
  u32 length;
};
static_assert(sizeof(sHostModuleRecordHeader) == 36, "36-byte header");

// A window of the module memory: reads and writes inside it go to the memory
// at base + offset, others answer 0.
class CNVStorageWindow : public CDeviceDriver {
 public:
  enum : u32 { kBase = 526 };
  CNVStorageWindow(char const* name, CObject* parent, CNVStorageON24LS128_256* memory, u32 format);
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  u32 Read(int offset, u8* buffer, u32 length);
  u32 Write(int offset, u8 const* data, u32 length);
  u32 Size() const { return size; }

 private:
  bool Inside(int offset, u32 length) const;
  CNVStorageON24LS128_256* memory;
  u32 size;
};

// The module memory as the capture reads it: its bytes through `read`
// (offset, buffer, length → bytes read), parsed into the four sections.
struct sModuleMemory {
  u32 format = 0;  // DetermineNVMFormat of the first 64 bytes
  CNVStorageSerialNumber* serial = nullptr;
  CNVStorageColorCal* colour = nullptr;
  CNVStorageLscCal* lsc = nullptr;
  CNVStorageDpc* dpc = nullptr;
  bool valid[4] = {};
  bool AllValid() const { return valid[0] && valid[1] && valid[2] && valid[3]; }
};

class CImageCaptureVuno : public CImageCaptureVano {
 public:
  CImageCaptureVuno(CObject* parent, char const* name, int priority, unsigned long channel, bool autoStart);
  ~CImageCaptureVuno() override;

  int Info() const override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;
  u32 PropertyAccess(u32 id, u32 value, bool write) override;
  int RawBufferRequest(bool allowMisc) override;
  int CaptureDataConfig() override;
  void ReadoutProgram(sReadoutProgram const& p) override;
  int ReceiverStart() override;
  int ReceiverLinkRetrain() override;
  CNVStorageON24LS128_256* ModuleNVMDevice() override { return nvDevice; }
  void ContextSwitchReceiver(bool on) override;
  u32 LinkErrorCount() override;
  int CaptureDataStop(bool restart) override;
  int StartStreaming() override;
  void ReceiverErrorRecover() override;
  void ReceiverRecoveryDone() override;
  // The receiver reset and set up for the mode.
  void ReceiverProgram(sCImageSensorConfig const* cfg);

  int SensorInterfaceGo(unsigned long input) override;
  // Input kinds 1-8 read from the raw input (27) or the interface's raw
  // input DMA (18); kind 2 and others from none.
  u32 InputSourceGet(int kind) override;
  // With the vision resize pipe bound, the three buffers go to the filter,
  // which holds them until its resized copy is made.
  void VisionResizeSetup(CBuffer* meta, CBuffer* hostRecord, CBuffer* raw) override;
  int ReplayFrameRawInputSetup(u8 const* record, u32 recordSize, u8 const* raw, u32 rawSize) override;
  int ReplayFrameTrigger() override;
  void ReplayInputDetach() override;
  int SensorInterfaceUnArm() override;
  int InstallDevices() override;
  int InterruptsRegister() override;
  int InterruptsControl(bool mask, long which) override;
  int InterruptsUnregister() override;
  int CheckBusySource() override;
  bool DiscoveryBusReady() override;
  void ModuleMemoryDiscover() override;
  void ModuleDevicesDiscover() override;
  int OutputDmaProgram(void* address, u32 stride) override;
  int OutputDmaStop() override;
  int SensorInterfaceStop() override;
  u64 FrameStartTimeGet() override { return frameTimestamp; }
  bool CheckDestinations(unsigned tries);

  // Device discovery.
  int SensorDiscover();
  int NVStorageDiscover(int start, char const* name);
  // Focus (or stabilisation) actuator, flash and indicator LED of the module;
  // each returns the list index it found its device at, else `start`.
  int AutoFocusDiscover(int start, char const* name, AutoFocusProbeFn const* list, u32 argument);
  int StrobeDiscover(int start, char const* name);
  int LEDDiscover(int start, char const* name);
  // An emulated sensor in place of the real one: 0xBEEF reinstates the real
  // sensor, 0 is refused, any other id walks the fake-sensor list.
  int InstallFakeSensor(u32 id);
  // Capture command 75: the sensor of `id` installed in place of the one in use.
  int SensorInstallCmd(unsigned long size, void* args);
  int FakeSensorDiscover(int start, char const* name, sImageSensorProbeEntry const* list, u32 id);
  int ProcessNVStorage();
  void AttachDevice(u32 type, CDeviceDriver* device);
  // The channel's module record, checked: its header and data must lie in
  // the shared window and its length must fit the record's buffer of
  // `bufferSize` bytes (0: no buffer size known, the window alone bounds
  // it). Null when absent or refused.
  static sSensorModuleDeviceData const* ModuleRecordCheck(u64 address, u32 bufferSize);
  // Reads the module memory into its sections (the copies at 1,024-byte
  // strides, each section taking the first copy that validates).
  // `scratch` holds 1,024 bytes; `read` answers the bytes it read.
  typedef u32 (*NVReadFn)(void* context, int offset, u8* buffer, u32 length);
  static void ModuleMemoryParse(NVReadFn read, void* context, sModuleMemory* out, u8* scratch);

  // Host metadata.
  void HostMetadataSectionInit();
  u8* MetaDataOffsetGet(u8* record, u32 section) const;
  void UpdateHostMetaData(CBuffer* record);
  int HostMetadataOffsetAdjust(u8* record, u32 recordSize);
  void HostMetadataUpdate(u8* record, u32 recordSize) { CHostMetaDirectory::Migrate(record, recordSize); }
  CHostMetaDirectory& HostDirectory() { return hostDir; }
  // The host's metadata buffers take the host record of the current layout,
  // which is longer than the internal record.
  u64 MetaDataSize() const override {
    return hostDir.Length() > sizeof(sMetaData) ? hostDir.Length() : sizeof(sMetaData);
  }
  // The per-frame fill of the host record: UpdateHostMetaData's header and
  // sections, then the sections filled from the frame's devices and the
  // indicator LED step.
  void HostMetaFrameFill(CBuffer* record);
  void HostMetaSectionsFill(u8* record, u32 size);

  // The dual-camera synchronisation log that section 43 carries: a ring of
  // 64 entries of 60 bytes, copied out oldest first.
  enum : u32 { kSyncLogEntries = 64, kSyncLogEntryBytes = 60 };
  struct sSyncLog {
    u8 entries[kSyncLogEntries][kSyncLogEntryBytes];
    u32 writeIndex;
    u32 count;
    u32 oldest;
    u8 valid;
    u64 startTime;
  };
  void SyncLogAdd(u8 const* entry);
  void SyncLogClear();
  // The ring starts afresh with the estimator's start time (us).
  void SyncLogStart(u64 startTime) {
    SyncLogClear();
    syncLog.startTime = startTime;
  }
  sSyncLog const& SyncLog() const { return syncLog; }
  // The dual wrappers' synchronisation status word (section 0 at 0x1F8):
  // from the next frame start on, each frame's host record and its capture
  // status (the sync tag and group size the frame history pairs the
  // cameras' frames by) carry it.
  // A follower is the camera of the pair whose frames follow the lead's
  // into the frame history: its frames of a group ask to be queued beside
  // the lead's (their multi-camera processing information), so that a
  // multi-camera still finds the partner of the master's frame.
  void SyncStatusSet(u32 word, bool follower = false) {
    syncStatusWord = word;
    syncStatusOwned = 1;
    syncFollower = follower ? 1 : 0;
  }
  u32 SyncStatusGet() const { return syncStatusWord; }
  // The finger-occlusion kind and share of a frame's record (at its start).
  void FingerOcclusionShareFill(sMetaData* r);
  // Section 18's entry of the platform environment: -1 none, 0 or 1.
  void StabilisationCalIndexSet(i32 index) { oisCalIndex = index; }
  // The per-module camera intrinsics section 48 carries (focal length and
  // optical centre in the current mode's pixels), when the module gives them.
  void IntrinsicsSet(u64 focal, u64 centreX, u64 centreY);
  void IndicatorLEDSet(CStatusLEDDriver* led) { indicatorLed = led; }
  // The second exposure of the frame in preparation (dual-exposure
  // sensors), as section 54 reports it.
  struct sSecondExposure {
    u16 flag;
    u16 secondFlag;
    u32 exposureUs;
    u16 gains[2];  // 8.8
    u16 digitalGain;
    u32 lineOffset;  // lines after the frame start
    u16 mergeRatio;
  };
  void SecondExposureSet(sSecondExposure const& e) { secondExposure = e; }
  void PowerChipSet(CPowerSupply* p) { powerChip = p; }
  // Section 3 reports the lens service's logical position also at 0x1A.
  void FocusPositionReportSet(bool on) { focusPositionReport = on ? 1 : 0; }
  // The platform's two words of section 18 for stabilisation index 0 and 1.
  static u64 stabilisationPlatformWords[2][2];
  // Bit of the debug flags that logs the split phase-detection section.
  enum : u32 { kDebugSplitPdTrace = 0x2000 };

  // Views for tests and tools.
  u32 CollectExpected() const { return intCollectDMA; }
  u32 CollectedBits() const { return intCollectedDMA; }
  u32 NotArmedCount() const { return notArmed; }
  u32 FrameCountMismatches() const { return counterMismatches; }
  u32 InterruptFrames() const { return isrFrames; }
  u32 DmaDoneCount() const { return dmaDoneCount; }
  u32 RawDoneCount() const { return rawDoneCount; }
  u32 SensorDiscoverIndex() const { return sensorDiscoverIndex[channel & 3]; }
  CStrobeDriver* StrobeDeviceGet() const { return cmdState.strobe; }
  u32 LEDHandleGet() const { return ledHandle; }
  CSensorTuningParam* TuningParamsGet() const { return tuning; }
  CLPDPVuno* LPDPGet() const { return lpdp; }
  CDeviceDriver* AttachedGet(u32 type) const { return type < 10 ? attached[type] : nullptr; }
  CSensorInterfaceVuno* SensorInterfaceGet() const { return sif; }
  sModuleMemory const& ModuleMemory() const { return nvm; }
  sSensorModuleDeviceData const* ModuleRecord() const { return moduleRecord; }
  CNVStorageWindow* ModuleWindow() const { return nvWindow; }
  u64 FrameTimeUs() const { return frameTimeUs; }
  u64 SideBandTimeUs() const { return sideBandTimeUs; }
  u32 SideBandStatus() const { return sideBandStatus; }
  u32 SideBandInStatus() const { return sideBandInStatus; }
  u32 StrobeHandle() const { return strobeHandle; }
  u64 StrobeErrorTime() const { return strobeErrorTime; }
  u32 StrobeErrors() const { return strobeErrors; }
  void ProjectorOptionsSet(u32 word) { projectorOptions = word; }
  void LPDPSet(CLPDPVuno* l) { lpdp = l; }
  void SensorInterfaceIndexSet(u32 index) { sifIndex = index; }
  u32 SensorInterfaceIndex() const { return sifIndex; }
  CMipiCsi2_Vuno* MipiGet() const { return mipi; }

  // The host record's properties: section enables (0x502: section `value`,
  // a write toggles it and lays the record out again) and the start layout
  // (0x50E), served by PropertyAccess with the stored settings.
  enum : u32 { kPropHostMetaSection = 0x502, kPropHostMetaInit = 0x50E };

  // The projector error filter: an interrupt code (-1: ask the driver);
  // reports the driver's errors to the host and tracks over-current bursts.
  virtual int ProjectorErrorFilter(u32 code);

  // Per-channel start indices of the probe lists.
  static u32 sensorDiscoverIndex[4];
  static u32 nvStorageDiscoverIndex[4];
  static u32 autoFocusDiscoverIndex[4];
  static u32 strobeDiscoverIndex[4];
  static u32 fakeSensorDiscoverIndex[4];

 protected:
  // The channel's tuning parameters: `create` (null: the default set) for
  // the current sensor, registered with the tuning service in place of the
  // set before.
  void DeviceReset(u32 type);
  // Section 54's record of the frame in preparation, from the frame
  // metadata in force: a second exposure of 0 clocks clears its flag.
  void SecondExposureApply(sMetaData const* r, u32 clocks, u16 gain, u16 secondGain, u32 lineOffset) override;
  // A replayed frame's second exposure, from its stored record's section 54
  // (absent: none); the live one stays for the frames after it.
  void StoredSecondExposureTake(u8 const* section54, u16 version, u16 rangeGain) override;
  void ReceiverErrorInject();
  static void ReceiverErrorTimerCallback(unsigned long calls, void* user);
  void TuningParamsInstall(CSensorTuningParam* (*create)(char const*, CObject*));
  static int SensorInterfaceISR(void* context, u32 status, u32 source);
  static int SrcDoneISR(void* context, u32 status, u32 source);
  static int AxiErrorISR(void* context, u32 status, u32 source);
  static void MIPIInterruptCallback(void* user, u64 statusRegister, u32 status);
  // Side-band outputs 0-3 (sources 64, 67, 70, 73) and inputs 0-3 (63, 66,
  // 69, 72); the RTOS interrupt of the strobe or projector line.
  static int SideBandISR(void* context, u32 status, u32 source);
  static int SideBandInISR(void* context, u32 status, u32 source);
  static int RtosStrobeISR(void* context);
  void StrobeInterruptRegister();
  void StrobeInterruptUnregister();
  void CollectBit(u32 bit);
  bool BankOrder() const { return sifIndex + channelBase == 0 || sifIndex + channelBase == 3; }
  // Channels 0 and 3 run their receiver source on bank 0, the others on bank 1.
  u32 GoBankForChannel() const { return (channel == 0 || channel == 3) ? 0u : 1u; }
  u32 DmaInputIndex() const;

  u32 intCollectDMA;
  u32 intCollectedDMA;
  u32 intCollectDMASideBand, intCollectedDMASideBand;
  u32 strobeHandle;
  enum : u32 { kHandles = 13 };
  u32 handles[kHandles];  // 52, 53, 54, 55 + i, 74 + i, side-band inputs and outputs 0-3
  u8 autoStart;
  u32 sifIndex;
  u32 channelBase;

  // Interrupt-side state.
  u32 isrFrames;
  u32 taskFrames;
  u32 counterMismatches;
  u32 dmaDoneCount = 0, rawDoneCount = 0;
  u32 notArmed;
  u32 sifStatus;
  u64 frameTimestamp;  // ISP time code of the current frame's start
  u64 lastHwStamp;
  u64 frameEndTime, dmaDoneTime, lineTime;
  u64 frameTimeUs;
  u64 sideBandTime, sideBandTimeUs;
  u32 sideBandStatus, sideBandInStatus;
  u64 strobeErrorTime;
  u32 strobeErrors;
  u32 projectorOptions;  // bit 0: errors polled, not taken by interrupt; bit 1: no strobe interrupt

  CSMBusController* smb;
  CMipiCsi2_Vuno* mipi;
  CSensorInterfaceVuno* sif;
  CDMADrv* rawDma;
  CDMADrvVunoSrc* rawInDma;
  CLPDPVuno* lpdp;
  bool linkTrained;  // this channel trained its display link (the receiver counts links)
  CDeviceDriver* attached[10];
  u32 ledHandle = 0;  // the sensor's module LED, 0 none
  u32 goBank = 0;     // the register bank the last go used; the un-arm goes with the same one
  CSensorTuningParam* tuning = nullptr;
  CISPTimer* errorTimer = nullptr;      // the receiver-error injection's, taken on first use
  CImageSensor* savedSensor = nullptr;  // the real sensor while a fake one stands in

  // Module memory.
  CNVStorageON24LS128_256* nvDevice;
  CNVStorageWindow* nvWindow;
  sModuleMemory nvm;
  sSensorModuleDeviceData const* moduleRecord;
  u32 moduleFlags = 0;  // bit 0 focus, bit 1 stabilisation, bits 8+ module kind

  CHostMetaDirectory hostDir;
  bool shortRecordLogged = false;  // a buffer shorter than the layout was logged (once a run of them)
  sSyncLog syncLog;
  u32 syncStatusWord;
  u8 syncStatusOwned;  // a dual wrapper gives this camera its status word
  u8 syncFollower;     // and makes it the pair's follower
  i32 oisCalIndex;
  u64 intrinsics[3];
  u8 intrinsicsValid;
  CStatusLEDDriver* indicatorLed;
  sSecondExposure secondExposure;
  sSecondExposure storedSecondExposure;  // the replayed frame's
  CPowerSupply* powerChip;
  u8 focusPositionReport;
};
