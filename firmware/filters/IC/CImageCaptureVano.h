// The per-camera capture filter: owns the camera's sensor, its capture state
// machine, command queues and the buffers of the frame in flight, and paces
// the frame loop from the sensor-interface signals. The hardware-specific
// part (sensor-interface devices, interrupts, arming) is the subclass's.
#pragma once

#include "bases/CImageSensor.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "drivers/I2C/CSMBusController.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICCmdState.h"
#include "filters/IC/CICTofTiming.h"
#include "filters/IC/CImageCaptureMultiQ.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CFSM.h"
#include "lumo/CMsgQueue.h"

class CICProjectorControl;
class CICTofFrameSeq;
class CNVStorageON24LS128_256;

class CBuffer;
class CBufferPool;
class CAutoFocusDevice;
class COisDevice;
class COisModelDrv;
class CISPTimer;

// A window {x, y, width, height}.
struct sICRect {
  u32 x, y, width, height;
};

// The zoom and processing-window requests the command handlers leave for the
// next prepared frame.
struct sProcWindowState {
  u8 valid;
  u8 inputChanged;   // readout window
  u8 cropChanged;    // crop window
  u8 outputChanged;  // scaler output
  u8 spare[2];
  u8 roiChanged;
  u8 mode;
  sICRect input;
  sICRect crop;
  sICRect output;
  u16 outputWidth, outputHeight;
  sICRect fesCrop;  // the 1x FES crop (zero: the crop width >> binning shift)
  u16 fesWidth, fesHeight;
};

// Black-level history: per reading five values (four colour channels and
// the overall value) for each exposure.
struct sBlackLevelState {
  enum : u32 { kEntries = 64, kHistoryBytes = kEntries * 5 * sizeof(i32) };
  // The three histories (4 KiB together) live on the framework heap.
  i32 (*first)[5];
  i32 (*scratch)[5];
  i32 (*second)[5];
  u16 writeIndex;
  u32 count;
  u32 historyLength;  // setting, 1 .. kEntries
  u16 lastGain;       // analog gain at the last reading, 8.8
  u32 extraOffset;
  u8 correctionOn;
  u8 readFromSensor;  // both exposures
  u8 applyAverage;
  u32 fixed[4][4];
  u32 pedestalOverride;  // 0xFFFFFFFF none
};

// The lens move in progress and the actuator's two slew sets.
struct sFocusMoveState {
  u8 stepping;
  u8 split;
  u16 startPosition;
  u16 target;
  u16 startupPosition;  // where FocusStart puts the lens
  i16 difference;       // start - target
  u32 settlingDown, settlingUp;
  u32 stepDelayDown, stepDelayUp;
  u8 steppingDown, steppingUp;
  u8 maxStepDown, maxStepUp;
  u8 stepFlag;
  u32 nextPosition;
  u16 nextFraction;
  u32 nextDelay;
  u8 logging;
  u8 frameOverrun;
};

enum eStreamingMode : u8 {
  Standby = 0,
  DMA = 1,
  OTF = 2,
  DMAOTF = 4,
  SIFDMA = 7,
};

// States of the main machine.
enum eMainState : int {
  MainPowerUp = 0,
  MainStarted = 1,
  MainResetting = 2,
  MainFrameSetup = 3,
  MainDmaFrame = 4,
  MainPassFrame = 5,
  MainFrameDone = 6,
  MainContextSwitch = 7,
  MainReprocessing = 8,
  MainReprocessIdle = 9,
  MainStopping = 10,
  MainStreamStopped = 11,
  MainStopDrain = 12,
  MainMipiError = 13,
  MainMipiRecovery = 14,
  MainIdle = 15,
  MainArmMissed = 16,
  MainDmaArmMissed = 17,
  MainOtfFrame = 18,
  MainDmaOtfFrame = 19,
  MainStopParking = 20,
  MainStopWaitAck = 21,
  MainStopWaitFrameEnd = 22,
  MainSyncRecovery = 23,
  MainStopReplay = 24,
  MainStoppingEndFrame = 25,
  MainStopWaitPrep = 26,
};

// Events of the main machine.
enum eMainEvent : int {
  MainEvStart = 0,
  MainEvStop = 1,
  MainEvReset = 2,
  MainEvCommand = 3,
  MainEvCommandRun = 4,
  MainEvTrigger = 5,
  MainEvNoRawBuffer = 7,
  MainEvSkipGo = 8,
  MainEvStandbyGo = 9,
  MainEvDmaGo = 10,
  MainEvOtfGo = 11,
  MainEvDmaOtfGo = 12,
  MainEvSifDmaGo = 13,
  MainEvArmFailedDma = 14,
  MainEvArmFailed = 15,
  MainEvReprocessEnter = 16,
  MainEvReprocessGo = 17,
  MainEvReprocessDone = 18,
  MainEvFrameEnd = 19,
  MainEvDmaDone = 21,
  MainEvMipiError = 22,
  MainEvFrameDoneTimeout = 23,
  MainEvSetup = 24,
  MainEvNextFrameSplitPd = 25,
  MainEvFocusParked = 26,
  MainEvRecoveryDone = 27,
  MainEvContextSwitchPending = 28,
  MainEvContextSwitchDone = 29,
  MainEvTearDown = 30,
  MainEvAckReady = 31,
  MainEvFrameStart = 32,
  MainEvSyncLost = 33,
  MainEvReplayStopped = 34,
  MainEvStreamOn = 35,
  MainEvStreamOnFailed = 36,
  MainEvNextFrame = 37,
  MainEvFrameEndAlt = 38,
  MainEvPrepBusy = 39,
  MainEvStandbyResume = 40,
};

// The 30 signals of a capture object, in list order.
enum eICSignal : unsigned {
  kICSigReadyAck = 0,
  kICSigSecondRecord,
  kICSigAxiError,
  kICSigInterfaceError,
  kICSigReceiverError,
  kICSigInterfaceEvent,
  kICSigNotArmed,
  kICSigFrameStart,
  kICSigNonImageData,
  kICSigLpdpFrame,
  kICSigFrameEnd,
  kICSigDmaDone,
  kICSigFlashTimer,
  kICSigOisMachine,
  kICSigOisInterrupt,
  kICSigFrameDoneTimeout,
  kICSigOisSignal,
  kICSigFocusTimer,
  kICSigPrepDone,
  kICSigApsTimer,
  kICSigApsSignal,
  kICSigSideBand,  // side-band data written
  kICSigStrobeError,
  kICSigSpare24,
  kICSigProjectorTimer,
  kICSigSideBandEvent,  // any other side-band status
  kICSigSensorBootDone,
  kICSigTofTimer,  // the time-of-flight internal frame-sync timer
  kICSigSpare29,
  kICSigSpare30,
  kICSignalCount,
};

// Output pipe slots and pool slots of a capture object.
enum : unsigned long {
  kICOut = 0,
  kICStatOut0 = 1,
  kICStatOut1 = 2,
  kICNotifyOut = 3,  // the controller's notification pipe of the channel
  kICLSCOut = 4,
  kICLTMOut = 5,
  kICVisionResOut = 8,
  kICOutLC = 9,
  kICOutAFEProc = 12,
  kICPoolRaw = 0,
  kICPoolLocalRaw = 1,
  kICPoolMeta = 4,
  kICPoolHostMeta = 5,
  kICPoolCompanion1 = 6,
  kICPoolCompanion2 = 7,
};

// No face-authentication flow (the infrared exposure filter's flow type).
enum : u32 { kNoFlow = 0xFFFFFFFFu };

// The record handed to the pipeline with each frame.
struct sReadyAckRecord {
  u32 frameNumber;
  u16 outputWidth;
  u16 outputHeight;
  u32 alternate;
  u64 readySignal;
  u64 secondSignal;
  u8 cleared;
};

// One command being served at once (the handlers' own).
struct sICImmediateCall;

// The device a command served at once is for.
enum eICDevice : u8 { kICDeviceNone = 0, kICDeviceSensor, kICDeviceFocus, kICDeviceStrobe };

// A row of the table of commands served at once.
struct sICImmediateCmd {
  u16 id;
  u16 argBytes;  // bytes of the argument area the handler reads; 0: not checked
  u8 device;     // eICDevice: when it is absent the command does nothing and succeeds
  int (*handler)(sICImmediateCall& call);
};

class CImageCaptureVano : public CICBase {
 public:
  // The table of commands served at once, in id order; null for an id it
  // does not hold (refused as not supported).
  static sICImmediateCmd const* ImmediateCmdGet(unsigned long id);
  CImageCaptureVano(CObject* parent, char const* name, int priority, unsigned long channel);
  ~CImageCaptureVano() override;

  // Framework operations.
  int SetupExecute() override;
  int TearDownExecute() override;
  int Started() override;
  int Stopped() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;
  int Run() override;
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  // Also the projector control's, whose warnings it gates.
  int DbgLevelSet(int level) override;

  CImageSensor* SensorDeviceGet() override { return sensor; }
  virtual long const* SignalListGet(unsigned long* count) const;
  // Bytes of a buffer of the host's per-frame metadata pool (capture
  // command 87).
  virtual u64 MetaDataSize() const { return sizeof(sMetaData); }
  virtual int CaptureDataStart(u32 config, bool restart);
  virtual int StartStreaming();
  // A new frame rate (8.8 frames a second) for a sensor streaming on the
  // timing of the other camera of a pair: the sensor's frame length follows
  // and the stream restarts with the exposure and gain in force.
  virtual int StartStreamingSlaveVUpdate(u32 rateQ8);
  // One script line into at most `maxValues` numbers: base 0 integers (u32),
  // base 10 decimals (float), any other base only counts them. Comment
  // lines ('#' or '/') give 0.
  static int ParseScriptCmd(char* line, void* values, int maxValues, int base);
  virtual int CaptureDataStartExecute(u32 config, bool restart);
  virtual int CmdProcessorCommon(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args);
  virtual int CommonInitialization();
  virtual int Initialization();
  virtual int DeInitialization();
  virtual int NewFrameProcessing(u8 mode);
  virtual int OneFrameDone();
  virtual int CaptureDataConfig();
  // The receiver's side once the sensor holds its configuration (a
  // display-link sensor's link is trained here); 0 when there is none.
  virtual int ReceiverStart() { return 0; }
  // The display link's error count for this camera at a frame start; 0
  // without a display link.
  virtual u32 LinkErrorCount() { return 0; }
  // The second exposure a frame-metadata unit brings into force with this
  // frame (exposure in clocks, its analogue and second gains, its line offset
  // from the frame start); a capture without a host record of it keeps none.
  virtual void SecondExposureApply(sMetaData const*, u32, u16, u16, u32) {}
  virtual int CaptureDataSend(CBuffer* metaBuffer);
  void Als2PointWrite(sMetaData const* record);
  virtual int CaptureDataSend2Stat(CBuffer* buffer, CBuffer* extra);
  virtual int CaptureDataSend2AFEProc(CBuffer* buffer);
  virtual int RawBufferRequest(bool dma);
  // A stored raw frame handed back with its host record (input 3): a frame
  // of its own on the frame pipe, in streaming mode 5.
  int RawImageProcess(CBuffer* raw, CBuffer* record, CBuffer* output);
  void StoredColourTake(sMetaData* r, u8* rec, u32 recSize);
  // The data source a stored frame's raw image is read from, by the input
  // kind its record names (section 0 at 0x190): none (0xFF) on a
  // generation without a raw input path.
  enum : u32 { kInputSourceNone = 0xFF };
  virtual u32 InputSourceGet(int kind);
  // The stored frame's input source into its record.
  virtual void RawImageProcessIOSetup(sMetaData* r, u32 source);
  // The frame's record, host record and raw image handed to the vision
  // resize filter; nothing on a generation without one.
  virtual void VisionResizeSetup(CBuffer* meta, CBuffer* hostRecord, CBuffer* raw);
  virtual int SetOutputSize(u32 config, u16 width, u16 height);

  // The hardware-specific part.
  virtual int SensorInterfaceGo(unsigned long channel) = 0;
  virtual int SensorInterfaceUnArm() = 0;
  virtual int InstallDevices() = 0;
  // Numbered properties of the capture object and its devices: a read
  // answers the value (0 for a property without one), a write answers 0.
  // Unknown ids answer 0 and change nothing.
  virtual u32 PropertyAccess(u32 id, u32 value, bool write);
  // A per-frame metadata pool whose buffers cannot hold the record is refused.
  int BufferPool(unsigned long pin, CBufferPool* pool) override;
  bool DevicePropertyAccess(u32 id, u32 value, bool write, u32* result);
  // Properties 0x5D0-0x5D8 of a time-of-flight channel (elsewhere 0,
  // nothing changed).
  u32 TofPropertyAccess(u32 id, u32 value, bool write);
  // Discovery by the reset action, once the devices are not yet set up:
  // whether the channel's bus is ready, then the module memory and, after the
  // sensor was set up, the focus actuator, flash and indicator LED.
  virtual bool DiscoveryBusReady() { return true; }
  virtual void ModuleMemoryDiscover() {}
  virtual void ModuleDevicesDiscover() {}
  virtual int InterruptsRegister() = 0;
  virtual int InterruptsControl(bool mask, long channel) = 0;
  virtual int InterruptsUnregister() = 0;
  virtual int CheckBusySource() = 0;
  // The sensor-interface output DMA: program (address, stride), stop.
  virtual int OutputDmaProgram(void* address, u32 stride) = 0;
  virtual int OutputDmaStop() = 0;
  virtual int SensorInterfaceStop() = 0;
  // Frames the sensor still has to deliver after its stream was stopped.
  virtual u32 SensorPendingFramesGet() { return 0; }
  // The current frame's start time (ISP time code); the hardware part
  // answers the interface's own time stamp.
  virtual u64 FrameStartTimeGet() { return IspTimeCodeGet(); }

  // Frame loop.
  int DMAModeGo();
  int DMAOTFModeGo();
  int OTFModeGo();
  int StandbyModeGo();
  int SifDMAModeGo();
  int SkipOneFrameGo();
  int ReadyToArm(bool dma);
  int MiscBufferRequest();
  void BuffersRelease();
  int StartDeviceStreaming(unsigned a, unsigned b, unsigned short c);
  void MipiErrorRecovery();
  // The channel's frame cycle started afresh: buffers, capture data, the
  // receiver when it is reset (a recovery's restart) and the sensor.
  void ChannelRestart(bool receiverReset);
  void StreamPauseAdvance();
  // `restart`: a live resume, whose frame cycle starts afresh.
  void StreamResume(bool restart);
  // After a standby the channel's sensor left while streaming: the
  // frame-done time-out armed again and the frame cycle restarted through
  // the main machine.
  void StandbyResumeRestart();
  // The host's standby (command 212): the sensor's Standby, with the
  // frame-done time-out held while the host keeps the sensor in standby.
  void HostStandbySet(bool on);
  u8 HostStandbyGet() const { return hostStandby; }
  // A stop of a channel the host holds in standby ends the hold: the stop's
  // own time-out ends it, as no frame will.
  void HostStandbyEnd();
  void UpdateCoolDownState();
  u8 PauseState() const { return pauseState; }
  // The face-authentication flow the infrared exposure filter last told
  // (0 matching, 1 enrolment, 2 attention, 3 coached matching; all ones
  // none), and whether the next frame is the first since it changed.
  u32 FlowTypeGet() const { return flowType; }
  // Taken by the frame start that writes the frame's flow marks.
  bool FlowChangeTake() {
    bool const changed = flowChanged != 0;
    flowChanged = 0;
    return changed;
  }
  u16 PauseCount(unsigned i) const { return i < 4 ? pauseCounts[i] : 0; }
  u32 FrameDoneTimeoutMs(u32 frames) const;
  static int StreamingModeEvent(u8 mode);

  // Metadata.
  void MetaBufferGet();
  float DecimationRatio() const;
  // A record takes the stream's frame rate and the ratio that follows it.
  void RecordFrameRateSet(sMetaData* record) const;
  void MetaBufferRelease();
  static void MetaDataDefaults(sMetaData* record);
  static void MonochromeColour(sMetaData* record);

  // Capture data.
  int CaptureDataReset();
  virtual int CaptureDataStop(bool restart);
  // The receiver's part of a recovery, and the recovery's end (this
  // generation-independent layer drives no receiver).
  virtual void ReceiverErrorRecover() {}
  virtual void ReceiverRecoveryDone() {}

  // Main machine.
  int MainState() const;
  int MainPost(int event);
  static sCFSMElem const mainTable[];

  // ---- flash sequence ----
  enum eFlashState {
    FlashOff, FlashArmed, FlashAfter, FlashAfterArmed, FlashPre1, FlashPre2, FlashPreDone, FlashMainAE,
    FlashMainWait, FlashMainReady, FlashMainApply, FlashMainSet, FlashMain1, FlashMain2,
  };
  enum eFlashEvent {
    FlashEvStart, FlashEvMainDone, FlashEvFrameStart, FlashEvFrameEnd, FlashEvNeedAF, FlashEvAE, FlashEvAF,
    FlashEvAWB, FlashEvApplied, FlashEvPreDone, FlashEvTimer, FlashEvMain1Done, FlashEvCancel, FlashEvMainAEDone,
  };
  // The flash record's words (offsets within it).
  enum : u32 {
    kFlashRecCurrent = 0, kFlashRecUnity = 4, kFlashRecMainCounter = 6, kFlashRecLastByte = 8,
    kFlashRecMainSettings = 12, kFlashRecStage = 24, kFlashRecWBStage = 28, kFlashRecDriverStage = 32,
    kFlashRecPre1 = 36, kFlashRecMode = 37, kFlashRecWhitePoint = 40, kFlashRecTag = 72, kFlashRecSize = 76,
  };
  int FlashState() const;
  int FlashPost(int event);
  u8 const* FlashRecord() const { return flashRecord; }
  static sCFSMElem const flashTable[];
  int DoFlashCmd(u8* args);
  void FlashFrameMetaFill(sMetaData* r);
  void FlashTimerStart(u32 ms);
  void FlashPreflashCommon();
  void FlashWhitePointSet(u32 flashWord);
  // The sensor's flash output for the main flash: a pulse timed against the
  // exposure (when enabled) or one covering exposure and readout.
  void FlashOutPulseSet();
  static void FlashTrace(u32 event);
  static int FSMFlashOffFrameDone(void* c);
  static int FSMFlashPreflash1Start(void* c);
  static int FSMFlashPreflash1AEUpdate(void* c);
  static int FSMFlashPreflash1AWBUpdate(void* c);
  static int FSMFlashPreflash2Start(void* c);
  static int FSMFlashPreflash2AEUpdate(void* c);
  static int FSMFlashPreflashAFUpdate(void* c);
  static int FSMFlashPreflash2AWBUpdate(void* c);
  static int FSMPreflashDone(void* c);
  static int FSMPMainflashDelayDone(void* c);
  static int FSMPMainflashAEDone(void* c);
  static int FSMFlashMainFlashSettingApplied(void* c);
  static int FSMFlashMainFlash1FrameDone(void* c);
  static int FSMFlashMainFlash1Done(void* c);
  static int FSMFlashMainFlash2FrameDone(void* c);
  static int FSMFlashMainFlash2Done(void* c);
  template <class T>
  T FlashRec(u32 at) const {
    T v{};
    if (at + sizeof(T) <= sizeof flashRecord) memcpy(&v, flashRecord + at, sizeof v);
    return v;
  }
  template <class T>
  void FlashRecSet(u32 at, T v) {
    if (at + sizeof(T) <= sizeof flashRecord) memcpy(flashRecord + at, &v, sizeof v);
  }

  // ---- frame-timed updates ----
  // Exposure results: split into per-frame groups, the oldest group applied
  // on each frame boundary. A two-camera result (kind 4) may bring
  // kIRLeadingUnits leading units (SplitAEIRLeadingBKT's), which go into the
  // first new groups where their kinds' slots are free.
  virtual int AEUpdateSplitAndEnque(sAEMetaData const* result, bool option, sUpdateUnit const* extraUnit = nullptr,
                                    u32 const* extraWord = nullptr, sAEMetaData const* pair = nullptr);
  int AEUpdateSplitAndEnqueDropBKT(sAEMetaData const* result, bool option);
  int AEUpdateTrigger(bool atFrameStart);
  static u32 GetVBlankMargin(void* context, eDeviceI2CUpdateType type);
  // The interrupt path's frame edges: time stamps (ISP time code) and the
  // in-blank flag the margin reads.
  void VsyncMark(bool rising, u64 timeCode);
  void VBlankMarginAttach(CSMBusController* bus);
  void VBlankMarginCheckSet(bool on) { marginCheck = on ? 1 : 0; }
  CImageCaptureAEMultiQ* ExposureQueue() const { return aeQueue; }
  CImageCaptureAEMultiQ* RepeatIRQueue() const { return irQueue; }
  // Groups dropped after their trigger kept failing.
  u32 TriggerGroupsDropped() const { return triggerDropped; }
  enum : u32 { kTriggerRetryFrames = 4 };

  // Exposure control.
  int AeControl(unsigned long pipe, sAEMetaData* result, bool option);
  int AeControlRegular(sAEMetaData* result, bool option);
  int AeControlSequence(sAEMetaData* result, bool option);
  // The infrared camera's repeating cycle (result kinds 1 start, 2 a new
  // exposure for the cycle, 6 cancel): pairs of update groups, one pair per
  // cycle entry, that the trigger puts back after use so that the cycle
  // runs until it is cancelled. Any other kind is refused.
  int AeControlRepeatIREnque(sAEMetaData* result);
  int AEUpdateSplitAndEnqueRepeatingIR(sAEMetaData const* result);
  int AEUpdateRepeatingIRexp(sAEMetaData const* result);
  int AEUpdateCancelRepeatingIR(sAEMetaData const* result);
  // Whether a repeating cycle's groups are queued.
  bool RepeatingIRRunning() const;
  // The running cycle's units for a bracket that leads with it (the
  // two-camera wrapper): from the oldest frame-end group (a frame-start
  // group at the head is passed over), its metadata unit; from the group
  // after it, its exposure unit; from the one after that, its metadata
  // unit. The queue is walked once round, every group going back to the
  // tail, so the cycle keeps its order and its phase. Needs at least 4
  // queued groups: with fewer, the units are left empty, the refusal is
  // logged and -1 answered.
  enum : u32 { kIRLeadingUnits = 3, kIRLeadingMinGroups = 4 };
  int SplitAEIRLeadingBKT(sUpdateUnit units[kIRLeadingUnits]);
  // Whether this channel's trigger also runs on the rising edge (a
  // structured-light projector's channel, and channel 2); elsewhere every
  // group applies at frame end.
  bool FrameStartTrigger() const;
  // The result saved at a pre-flash for the frame after it: flash bytes
  // cleared, the pre-flash words at unity, focus at the lens in place, the
  // flags 0x17E (0x57E with a projector pulse, which also takes `exposure`
  // and the pulse mode in force).
  void SaveEitParams(sAEMetaData* destination, sAEMetaData const* result, u32 flags, u32 exposure);
  sAEMetaData const* PreflashSaved() const { return preflashSaved; }
  // The host's request for the exposure in force: armed by the requester,
  // answered by the next exposure result (gains and microseconds).
  struct sExposureTimeAnswer {
    u8 pending;
    u8 answered;
    u16 analogGain, digitalGain, thirdGain;
    u32 exposureUs;
  };
  void ExposureTimeRequest() {
    exposureTimeAnswer.pending = 1;
    exposureTimeAnswer.answered = 0;
  }
  sExposureTimeAnswer const& ExposureTimeAnswer() const { return exposureTimeAnswer; }
  // The sensor context switch's share of an exposure result: the request
  // and the result it goes with, the second (full-resolution) result and
  // the bracket count.
  struct sContextSwitchArea {
    i32 request;
    u32 bracketCount;
    u8 result[kAEFrameRateCopy];
    u8 second[kAEFrameRateCopy];
  };
  // The readout policy ("FSMCSs") and the switch that carries one readout
  // change over frame boundaries ("FSMCS").
  enum eCtxState {
    CtxNormal, CtxLowLight, CtxAEHighFps, CtxHighFpsPending, CtxHighFps, CtxHighFpsLeaving, CtxLowLightHighFps,
    CtxFullRes,
  };
  enum eCsState { CsIdle = 0, CsSwitching = 1, CsWaitDone = 2, CsWaitCmd = 3, CsRequested = 4 };
  enum eCsEvent { CsEvGo = 0, CsEvCounted = 1, CsEvStop = 2, CsEvDone = 3, CsEvDone2 = 4, CsEvRequest = 5,
                  CsEvFrameEnd = 19 };
  // Posts a policy event (0 to low light ... 10 full resolution done).
  int ContextSwitchPost(int event);
  int SwitchPost(int event);
  int ContextState() const;
  int SwitchState() const;
  bool ContextSwitchBusy() const { return SwitchState() != CsIdle; }
  static sCFSMElem const contextTable[];
  static sCFSMElem const switchTable[];
  u32 ReadoutKind() const { return readoutKind; }
  u32 ContextFrom() const { return csFrom; }
  u32 ContextTo() const { return csTo; }
  void FlickerWordSet(u32 word) { flickerWord = word; }
  // One readout's timing as the exposure rescale sees it.
  struct sReadoutTiming {
    u32 pixelClock;  // Hz
    u32 lineLength;  // clocks
    u32 frameLength; // lines
    u32 binning;     // Q8 binning gain word
  };
  struct sContextExposure {
    u32 exposure;  // pixel clocks
    u16 analog, digital, third;
    u32 frameLength;
  };
  // The exposure of `from` carried to `to`: the same exposure x gain after
  // the clock and binning ratios, exposure cut to the frame and (with a
  // flicker word) to whole flicker periods, the rest in the analog gain.
  static sContextExposure ContextExposureRescale(sContextExposure const& in, sReadoutTiming const& from,
                                                 sReadoutTiming const& to, u32 flickerWord);
  // Frames per second in Q8 of a configuration; 0 for a configuration
  // without timing.
  static u32 ConfigFrameRateQ8(sCImageSensorConfig const* c);
  int ContextSwitchInit();
  int SensorConfigurationSwitch();
  int ContextSwitchAEUpdate(u32 oldConfig, u32 newConfig);
  // The receiver's side of a switch: off before the sensor changes, on with
  // the new configuration after it.
  virtual void ContextSwitchReceiver(bool on) { (void)on; }
  sContextSwitchArea const* ContextArea() const { return contextArea; }
  u32 CapturePhase() const { return capturePhase; }
  u8 const* ExposureRegion() const { return exposureRegion; }
  int AdjustAEGains(sAEMetaData* result);
  void AdjustAEGainsHelper(u16* analog, u16* digital, u16* third, u16 minDigital, float maxFactor);
  int AdjustExposure(sAEMetaData* result, bool adjustGain);
  int AdjustExposureHelper(u32* exposure, u16* gain, u32 totalV, bool adjustGain, u32 flags, bool split);
  u32 AdjustExposure(u32 exposure, u32 totalV);
  u32 GetMinExposure(u32 config);
  u32 GetMaxExposure(u32 config);
  // Bracket entry `entry` of the result's list into the result's own
  // fields: flags, frame lengths, exposures, gains, flash bytes, skip ratio,
  // the focus (lens position + the entry's offset, 0..255) and, with flag
  // 0x200 or 0x400, the entry's projector block or pulse words at +8008.
  void GetEitParams(sAEMetaData* result, u32 entry, u16 lensPosition);
  // A frame-length change from the two-camera wrapper: an empty result
  // (no update flags) does nothing, nor does a kind-5 result while a
  // repeating cycle runs; while a cycle runs outside a projector bracket its
  // groups take the new length; otherwise the result is split and queued.
  int AEUpdateRepeatingIRVsize(sAEMetaData const* result);
  // Where this camera's frame list of a bracket result starts: its own slot
  // of a multi-channel bracket (0 when the bracket has no slot for it), else
  // the result's one list.
  u32 BracketListGet(sAEMetaData const* result) const;
  // The marks the next split gives its frame record from bracket entry
  // `entry` of the result's list (its kind, its place, the bracket's last
  // frame); with no list for this camera, or `entry` none of it, no mark.
  void BracketEntryMarkSet(sAEMetaData const* result, u32 entry);
  void BracketEntryMarkClear() {
    lastBracketEntry = 0;
    bracketEntryKind = bracketEntryIndex = 0xFF;
  }
  void MaxGainsSet(u16 analog, u16 digital) {
    maxAnalogGain = analog;
    maxDigitalGain = digital;
  }
  void ProjectorMinExposureSet(u32 clocks) { projectorMinExposure = clocks; }

  // Focus control.
  int AfControl(unsigned long pipe, sAFMetaData const* result);
  int FocusPositionUpdate(u16 position);
  int ProcessAFSensitiveUpdate(sTimeSensitiveUpdate* record);
  u32 StartMoveToPosition(u16 target, bool finalMove);
  // The frame loop's step: waiting moves count down, and a move whose frames
  // have passed is in force from this frame on.
  void UpdateAFDelayedList();
  // The first step of a move and its delay, then each further step (16.16
  // fixed-point positions, delays in microseconds).
  void PrepareToMove(u16 target, bool finalMove, u8* stepFlag, u32* next, u16* fraction, u32* delay);
  void GetNextMove(u32* next, u16* fraction, u32* delay);
  void AFMultistepVCMReset();
  int FocusInit();
  int FocusStart();
  int FocusDeinit();
  int FocusDriverInitCheck();
  int FocusDriverReset();
  void SignalFlashAFDone(bool done);
  void FocusDeviceSet(CAutoFocusDevice* d) { focus = d; }
  CAutoFocusDevice* FocusDeviceGet() const override { return focus; }
  void* FocusStateMachineGet() const override { return focusFsm; }
  long OisInterruptSignalGet() const override { return signals[kICSigOisInterrupt]; }
  u16 FocusFramesToSettle() const { return focusSettleFrames; }
  u16 FocusPositionGet() const { return focusPosition; }
  u32 FocusMovesWaiting() const { return focusRing != nullptr ? u32(focusRing->Count()) : 0; }
  sFocusMoveState const& FocusMoveState() const { return focusMove; }
  void FocusFrameOverrunSet(bool on) { focusMove.frameOverrun = on ? 1 : 0; }
  // The focus machine ("FSMFocus").
  enum eFocusState { FocusIdle = 0, FocusMoving = 1, FocusParking = 2, FocusWaking = 3 };
  enum eFocusEvent {
    FocusEvMove = 0, FocusEvDone = 1, FocusEvTimer = 2, FocusEvStep = 3,
    FocusEvPark = 4, FocusEvParkDone = 5, FocusEvWake = 6, FocusEvAwake = 7,
  };
  int FocusState() const;
  int FocusPost(int event);
  // Moves cut into steps on this channel (with both slew sets enabled, an
  // even lens run mode up to 6 and the actuator's ringing control on).
  void FocusChannelSteppingSet(bool on) { focusChannelStepping = on ? 1 : 0; }
  void FocusLensRunModeSet(u32 mode) { focusLensRunMode = mode; }
  void FocusSlewSetsSet(u8 downEnabled, u8 upEnabled, u32 downDelay, u32 upDelay) {
    focusMove.steppingDown = downEnabled;
    focusMove.steppingUp = upEnabled;
    focusMove.stepDelayDown = downDelay;
    focusMove.stepDelayUp = upDelay;
  }
  // Starts the park move (a final move to 0); false without an actuator.
  bool FocusParkStart();
  static sCFSMElem const focusTable[];

  // Stabilisation and position-sensing reads: one read per tick, each paced
  // by its own machine ("FSMOis", "FSMAps"); a tick while the read runs is
  // dropped and counted.
  enum ePosState { PosIdle = 0, PosReading = 1, PosRunning = 2 };
  enum ePosEvent { PosEvStart = 0, PosEvStop = 1, PosEvReadDone = 2, PosEvTick = 3 };
  void OisDeviceSet(COisDevice* d) { ois = d; }
  COisDevice* OisDeviceGet() const { return ois; }
  void OisModelDrvSet(COisModelDrv* m) override { oisModel = m; }
  COisModelDrv* OisModelDrvGet() const { return oisModel; }
  int OisPost(int event);
  int ApsPost(int event);
  int OisState() const;
  int ApsState() const;
  u32 OisDroppedTicks() const { return oisDropped; }
  // Position reads of the stabilisation loop that ended since it started.
  u32 OisReadsCompleted() const { return oisReadsCompleted; }
  u32 ApsDroppedTicks() const { return apsDropped; }
  // Position-sensing reads that ended since the loop started.
  u32 ApsReadsCompleted() const { return apsReadsCompleted; }
  // The position-sensing machine runs on the loop's ticks.
  bool ApsPaced() const { return apsPaced != 0; }
  void OisSignalProcess(COisDevice* device);
  void ApsSignalProcess(CAutoFocusDevice* device);
  // The stabilisation loop's timer: an ISP timer lent while the loop runs,
  // each expiry a tick of the stabiliser's machine and, when the focus
  // actuator senses its position, of the position-sensing machine.
  enum : u32 { kOisRunning = 0, kOisStopped = 4 };
  static void OisTimerISRCallBack(unsigned long calls, void* user);
  // Restarts a running loop's timer at `rate` Hz (period 1e9 / rate ns,
  // repeating); a stopped loop keeps the rate for its next start.
  int OisLoopRateAdjust(u32 rate);
  // Stops the timer and gives it back, stops the loop, puts the stabiliser
  // in standby and stops its machine.
  void OisStop();
  // The lens controller's interrupt: clears the busy flag and brings a
  // streaming loop back to 1 kHz unless stabilisation is off (mode 4).
  void OisInterruptProcess();
  u32 OisRunWord() const { return oisRun; }
  // The running timer's period in nanoseconds, 0 without one.
  u32 OisTimerPeriod() const;
  bool OisBusy() const { return oisBusy != 0; }
  bool OisStreaming() const { return oisStreaming != 0; }
  // The stabiliser's boost (full drive range): a request (0 off, 1 on) is
  // applied at the next frame start of a stream; above 1 is refused (-1).
  int SphereBoostModeRequest(u32 mode);
  // Turns the actuator's boost on or off when the requested mode differs
  // from the one in force.
  void SphereBoostModeProcess();
  u32 SphereBoostModeGet() const { return sphereBoostInForce; }
  // The stabiliser's extended video stroke (command 168): stored only, no
  // stabilisation step reads it yet.
  void CameraOisExtendedStrokeSet(bool on) { oisExtendedStroke = on ? 1 : 0; }
  bool CameraOisExtendedStrokeGet() const { return oisExtendedStroke != 0; }
  static sCFSMElem const oisTable[];
  static sCFSMElem const apsTable[];

  // Damping detection on the last 250 Hall samples of each axis: a module
  // whose stage rings switches its stabilisation controller to set 0.
  enum : u32 { kHallHistory = 250 };
  struct sHallHistory {
    u16 samples[kHallHistory];
    u32 start, end, read;  // oldest, next write, walk position
    u32 count;             // samples held, at most kHallHistory
    u32 sum;               // running sum of the held samples
  };
  void HallSampleAdd(u16 x, u16 y);
  // A chip's signed 12-bit Hall code as a history sample (offset by 2048,
  // limited to 0..4095).
  static u16 HallCode(i32 raw);
  void NoGelDetection();
  void NoGelThresholdSet(u32 samples) { noGelThreshold = samples; }
  void NoGelDetectionRestart() { noGelDone = 0; noGelSamples = 0; }
  bool NoGelDetectionDone() const { return noGelDone != 0; }
  // The oscillations the last detection counted on X and Y.
  u32 NoGelOscillationsGet(int axis) const { return axis == 0 ? noGelCount[0] : noGelCount[1]; }
  // Oscillations counted on an axis's history (the walk of the detection).
  static u32 HallOscillations(sHallHistory const& h, u32 stopAfter, bool* stopped);

  // Camera alignment: three angles from the calibration record when the
  // record's module identity matches the sensor's module memory.
  struct sCameraAlignmentCalInfo {
    u8 bytes[31];  // +1..+6 three big-endian sign-magnitude angles, +7..+30 module identity
  };
  int CameraAlignmentCalibrationDataSet(sCameraAlignmentCalInfo const* info);
  float CameraAlignmentAngle(unsigned i) const { return i < 3 ? alignmentAngles[i] : 0.0f; }
  static float AlignmentAngleDecode(u8 high, u8 low);

  // The stabilisation mode around the main flash: the lens controller (on
  // output 9) is told to enter the flash mode and to leave it again, once
  // streaming has enabled mode switching.
  void TriggerOisModeSwitchEnter(u32 mode);
  void TriggerOisModeSwitchExit();
  void OisModeSwitchEnableSet(bool on) { oisModeSwitchEnable = on ? 1 : 0; }
  // The stabilisation mode in force (4 off): the flash sequence switches
  // from it, the lens controller's interrupt reads it.
  void FlashOisModeSet(u32 mode) { flashOisMode = mode; }
  u32 FlashOisModeGet() const { return flashOisMode; }

  // Black level and input corrections.
  int ProcessAtSOF();
  // The frame's sensor gains for the processing controller.
  void ProcessingGainsFill(sMetaData* record);
  int ComputeBLC();
  int HDRSlinCurveUpdate(sSensorHDRInfo const* info);
  int UpdateProcWindow();
  static int UpdateDPCForSIFBinning(u32* entries, u64* sizeBytes, u32* count);
  int SifBinParamGet(u32* first, u32* second);
  void BlackLevelHistoryClear();
  sBlackLevelState& BlackLevel() { return blc; }

  // Zoom and windows: the frame's windows from the pending requests.
  void UpdateZoomParam();
  // What a readout update programs into the sensor interface and its
  // output DMA: the DMA window, the interface's input size, its crop and
  // its binning (on, with the binned size).
  struct sReadoutProgram {
    u32 dmaWidth, dmaHeight;
    u32 inputWidth, inputHeight;
    sICRect crop;
    u8 binning;
    u32 binWidth, binHeight;
  };
  virtual void ReadoutProgram(sReadoutProgram const&) {}
  sReadoutProgram const& LastReadoutProgram() const { return lastReadout; }
  u32 ReadoutUpdates() const { return readoutUpdates; }
  sProcWindowState& ProcWindow() { return procWindow; }
  sICRect const& ReadoutWindow() const { return readoutWindow; }
  sICRect const& CropWindow() const { return cropWindow; }
  sICRect const& FesCrop() const { return fesCrop; }
  u8 ForceStandbyNext() const { return forceStandbyNext; }
  float SensorTemperature() const { return sensorTemperature; }

  // ---- capture commands ----
  // The queued handler of a command id, the least byte count of its message
  // and whether its sender waits for the handler; null when none here.
  static lumoMsgQueueCallback FrameCmdHandler(unsigned long id, u32* minSize, u8* defer);
  int ProcessZoomUpdate(sZoomParam const* param);
  int CmdProcWindowSizeSet(u32 window, sCICRect const* rect, u32 const* size);
  void InitProcWindow(u16 width, u16 height);
  int ConfigurationFill(u32 index, i32 context, sCICConfigurationGet* record);
  void InfoFill(sCICInfo* record);
  void SensorInfoFill(sCICSensorInfo* record);
  void FocusConfigFill(sCICFocusConfig* record);
  void HwInfoFill(sCICHwInfo* record, bool readSerial);
  u16 FocusNativeMode();
  // The last exposure result from the auto-exposure filter, kept as a copy
  // (null: none).
  void AeResultNote(sAEMetaData const* result);
  // A structured-light projector's mode table is read from its driver as
  // soon as the strobe is known.
  void StrobeSet(CStrobeDriver* s);
  // The projector control of a structured-light projector's channel.
  CICProjectorControl* ProjectorGet() const { return projector; }
  // Whether the channel's strobe is a structured-light projector, and its
  // section of a frame's host metadata (116 bytes; nothing when shorter).
  bool ProjectorPresent() const;
  // The exposure filter's flood frames on a projector channel that plays no
  // host sequence: whether the flood can be switched per frame, and the
  // switch for the frame an update group programs.
  enum : u32 { kFrameTypeFlood = 4 };  // frame-type bit: lit by the flood
  bool FloodOwned() const;
  void FloodFrameApply(sUpdateUnit const* u);
  void ProjectorMetaFill(u8* section, u32 bytes);
  enum : u32 { kProjectorMetaBytes = 116 };
  // The host's projector power: on arms it (at once while streaming), off
  // darkens it from the next frame.
  int ProjectorPower(bool on);

  // Time-of-flight frame sequences, on a channel whose sensor is a
  // time-of-flight sensor (its time-of-flight view); elsewhere the commands
  // do nothing.
  int TofFrameSeqInit();
  int TofFrameSeqAddFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config, u32 id,
                          bool scaled);
  int TofFrameSeqAddOffsetFrame(sCIspTofBankCommandParams const* params, sCIspTofBankXyShiftParams const* shift,
                                u8 const* twoBytes, sCIspTofGlobalConfig const* global, u32 id, u32 fieldMask);
  int TofPreloadFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config, bool scaled);
  int TofFrameSeqCreateSequence(sCIspTofFrameSequences const* sequences);
  int TofFrameSeqConfigureHW();
  int TofFrameSeqReset(bool freeNew);
  // Host command 207: the compliance mode's four frames (always 0).
  u32 TofStartComplianceMode(u32 mode, bool flag);
  // Host command 209: a built-in sequence (1 for an unknown number).
  u32 TofConfigureBuiltinSequence(u32 number, u32 intensity, u32 firstByte, u32 secondByte, u32 selector);
  CICTofFrameSeq* TofFrameSeqGet() const { return tofSeq; }
  // Commands 203-206 (their argument area).
  int TofCmd(unsigned long id, u8* a);

  // Time-of-flight timing. The duration (s) of `count` pulses of a
  // modulation at the sensor's current PLL or the fixed clock.
  float TofGetFrameDuration(u32 count, sCIspTofPriModulation const* modulation, u8 repetitions, u8 index,
                            bool fixedClock);
  // The module memory to the sensor and its calibration block back; the
  // laser's intensity scale and supply from it. 0, or 1 when a part is
  // missing or refused (logged).
  int TofInitModuleNVM();
  // The SPAD bias from the module calibration, then the sensor's side of
  // the bias loop started. 1 without a view or a calibration (logged).
  int TofInitCtrlLoop();
  // Host agile clocking: the PLL value and two periods a bank. 1 without
  // values, with a count other than 9, a PLL value of 0 or a period outside
  // 1-255 ticks (nothing stored); the PLL is set at once while the sensor
  // does not stream (1, nothing stored, when it refuses), the frames
  // retimed at the next hardware load. The update answers 1 when a
  // streaming sensor does not take the new PLL value (frames not retimed)
  // or refuses a step of the restart after it.
  int TofCurrAgileFreqArraySet(u64 index, u32 const* values, u32 count);
  int TofAgileClockingParamsUpdate();
  bool TofAgileUpdatePending() const { return tofAgilePending; }
  // The internal frame sync: with the sensor's DNL mode or a compliance
  // mode, the ISP timer at the frame-sync rate (-1 when it already runs);
  // otherwise the sensor's frame delay for the rate and its own sync start.
  int TofStartInternalFSyncTimer();
  void TofStopInternalFSyncTimer();
  static void TofTimerISRCallBack(unsigned long calls, void* capture);
  int TofEnableInternalFSync(bool on);
  void TofSetInternalFSyncFPS(u32 fps) { tofFsyncFps = fps; }
  u32 TofGetInternalFSyncFPS() const { return tofFsyncFps; }
  void TofUseFrameConfigLaserIntensity(bool on);
  bool IsDnlActive();
  CTofVbdCtrlLoop& TofCtrlLoop() { return tofLoop; }
  CImageSensor* TofView() const { return tofView; }
  sCIspTofModuleInfo const* TofModuleCalibration() const { return tofCalValid ? &tofCal : nullptr; }
  CISPTimer* TofTimer() const { return tofTimer; }
  u32 TofTimerSignals() const { return tofTimerSignals; }
  // The module memory device (the base capture has none unless given one).
  void NVStorageSet(CNVStorageON24LS128_256* d) { nvStorage = d; }
  virtual CNVStorageON24LS128_256* ModuleNVMDevice() { return nvStorage; }
  // The debug entry's strobe history: the newest record, then the dump.
  void ProjectorPulseLogDump();
  // The emitter groups' usage counters packed in 48 bits (0 without a
  // projector).
  u64 ProjectorUsagePacked() const;
  void CommandBusSet(CSMBusController* b) { cmdState.bus = b; }
  sICCmdState const& CmdState() const { return cmdState; }
  u32 TestPatternGet() const { return testPattern; }
  u64 FormatWordGet() const { return formatWord; }
  u32 CurrentConfigIndex() const { return currentConfig; }
  u16 SensorWidthGet() const { return sensorWidth; }
  u16 SensorHeightGet() const { return sensorHeight; }
  u16 OutputWidthGet() const { return outputWidth; }
  u16 OutputHeightGet() const { return outputHeight; }
  static u32 setfileMainVersion[4];
  static u32 setfileSubVersion[4];

  // Read-only views for tests and tools.
  sMetaData* CurrentRecord() const { return currentRecord; }
  CBuffer* OutputBuffer() const { return metaBuffer; }
  CBuffer* StatisticsBuffer() const { return statBuffer; }
  u8 StreamingModeGet() const { return streamingMode; }
  // The projector control word: the projector control's feature and debug
  // flags (0 without one).
  u32 ProjectorControl() const;
  void ProjectorControlSet(u32 word);
  u32 ProjectorSafety() const { return projectorSafety; }
  u8 PrepState() const { return prepState; }
  u8 CaptureStartState() const { return captureStartState; }
  bool Streaming() const { return streaming != 0; }
  i64 FrameCounter() const { return frameCounter; }
  u32 FrameRate() const { return frameRate; }
  u64 FramesDropped() const { return framesDropped; }
  u64 CommandsLost() const { return commandsLost; }
  u32 ErrorFlags() const { return errorFlags; }
  u32 SifErrorCount() const { return sifErrorCount; }
  void AsyncPreparationSet(bool on) { asyncPreparation = on ? 1 : 0; }
  void FrameDoneTimeoutSet(u32 frames) { frameDoneTimeoutFrames = frames; }
  void ReceiverErrorControlSet(u32 word) { receiverErrorControl = word; }
  void StatDividerSet(u32 divider) { statDivider = divider; }
  void KeepAcrossRestartSet(bool on) { keepAcrossRestart = on ? 1 : 0; }
  void SensorSet(CImageSensor* s) { sensor = s; }
  long Signal(unsigned i) const { return i < kICSignalCount ? signals[i] : 0; }
  u32 ManualFrameRate() const { return manualFrameRate; }
  u32 ManualExposureUs() const { return exposureUs; }
  u16 ManualAnalogGain() const { return analogGain; }
  u16 ManualIspDigitalGain() const { return digitalGain; }

 protected:
  // The repeating cycle's queue: emptied (the group due next kept, once,
  // when asked), and the two leading groups that open a cycle or close it.
  void RepeatingIRFlush(bool keepDue);
  int AERepeatingIRLeadingEntries(sAEMetaData const* result, u32* leadingExposure);

  // Main machine actions and entries.
  static int FSMReset(void* c);
  static int FSMTearDown(void* c);
  static int FSMCmdMore(void* c, long repeat);
  static int FSMCmdProcessor(void* c, long repeat);
  static int FSMEventExeCmd(void* c);
  static int FSMEventNormal2LowLight(void* c);
  static int FSMEventLowLigth2Normal(void* c);
  static int FSMEventLowLigth2HighFPS(void* c);
  static int FSMEventLowLightHighFPS2LowLight(void* c);
  static int FSMEventHighFPS2Normal(void* c);
  static int FSMEventNormal2HighFPS(void* c);
  static int FSMEventNormal2QudraFullRes(void* c);
  static int FSMEventQudraFullRes2Normal(void* c);
  static int FSMEventAEHighFPS2Normal(void* c);
  static int FSMContextSwitchInit(void* c);
  static int FSMEventContextSwitchFsync(void* c);
  static int FSMEventContextSwitchCompleted(void* c);
  static int FSMEventContextSwitchStop(void* c);
  int ContextSwitchTo(u32 from, u32 to);
  static int FSMEventQueueCmd(void* c);
  static int FSMEventQueueAndExeCmd(void* c);
  static void CmdRejected(void* c, int result);
  static int FSMStart(void* c);
  static int FSMProcessOneFrame(void* c, long repeat);
  static int FSMOneFrameDone(void* c, long repeat);
  static int FSMDMAModeGo(void* c);
  static int FSMOTFModeGo(void* c);
  static int FSMDMAOTFModeGo(void* c);
  static int FSMStandbyModeGo(void* c);
  static int FSMSIFDMAModeGo(void* c);
  static int FSMSkipFrame(void* c);
  static int FSMEventAckReady(void* c);
  static int FSMEventAckReadyDMA(void* c);
  static int FSMEventAckReadyMIPIError(void* c);
  static int FSMEventMipiError(void* c);
  static int FSMEventMipiRecovery(void* c);
  static int FSMEventFrameDoneTimeout(void* c);
  static int FSMEventStandbyResume(void* c);
  static int FSMRisingVsync(void* c);
  static int FSMEventFVInIdle(void* c);
  static int FSMSifDMAInGO(void* c);
  static int FSMReProcesingDone(void* c);
  static int FSMStopping(void* c);
  static int FSMStoppedOTF(void* c);
  static int FSMStopStreaming(void* c);
  static int FSMEventStoppingFocusSettled(void* c);
  static int FSMEventStopInIdle(void* c);
  static int FSMEventStoppingAckReady(void* c);
  static int FSMStopped(void* c);
  static int FSMAbort(void* c);
  void FSMPowerUp();

  // Queued command handlers.
  static void CmdTrigger(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdReset(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdStreamingModeSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdConfigurationSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdCaptureSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdCaptureConfig(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdFocusPositionSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdExposureTimeSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdInitExposureTimeSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdAGCSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdDigitalGainSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdFrameRateSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdTestPatternConfig(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdSifConfig(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdSetfileInfoSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdPlainSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdExposureGainSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdCapturePrepare(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdMultiCamFOVDeltaSet(void* c, unsigned long id, unsigned long size, void const* args);
  void CmdStateInit();
  bool ExposurePrepare(u32 id);
  int ExposureFinish(sAEMetaData* record, bool option);
  sCImageSensorConfig const* CurrentSensorConfig();
  static u32 MaxFrameLength(sCImageSensorConfig const* config);
  // The frame length a host frame rate (8.8) needs on a configuration: its
  // nominal length times its native rate over the rate, at least the
  // nominal length; 0 without a rate.
  static u32 RateFrameLength(sCImageSensorConfig const* config, u16 rate);
  // The host's requested frame rate is a floor on the frame length of an
  // exposure result that writes one: the result's length is raised to the
  // lines the rate needs at the mode's clock, at least the nominal length (a
  // longer one, for a long exposure, stands).
  void RequestedRateFloorApply(sAEMetaData* result);
  // The commands served at once beyond CmdImmediate's, through their table.
  int CmdImmediateMore(unsigned long id, unsigned long size, void* args);
  friend struct sICImmediateCall;
  static sICImmediateCmd const immediateCmds[];
  int DeviceNVMGetCmd(u8* args);
  int RawBusCmd(bool write, u8* args);
  int CharacterisationCmd(unsigned long id, u8* args);
  int ErrorCountCmd(u8* args);
  int ProjectorRequestCmd(u8* args);
  int ProjectorRequestServe(u8* args);
  // The strobe's supplies for a request that reads it: a laser's rails 0
  // and 3 while the camera's rail is off, a structured-light projector's
  // rail 3 while it is off. Answers the rails turned on, which
  // StrobeRailsOff turns off again.
  u32 StrobeRailsOn(u32 ledType);
  // The rails (0-3) of `want` that are off, turned on; answers those.
  u32 RailsOn(u32 want);
  void StrobeRailsOff(u32 rails);
  bool CameraRailOn();
  int StrobeCmd(unsigned long id, u8* args);
  int CaptureNowCmd(u8* args);
  // ---- replay of stored frames ----
 public:
  enum eReplayState : u8 { ReplayIdle = 0, ReplayRunning = 1, ReplayQueued = 2 };
  enum eReplayEvent : u8 { ReplayEvRequest = 0, ReplayEvFrameDone = 1, ReplayEvStop = 2 };
  enum : u32 {
    kReplayRequestBytes = 48,          // the request's argument area
    kReplayRecordBytes = 0x20000,      // room for a stored record read from a file
    kReplayRawBytesMax = 64u << 20,    // the largest stored raw image taken
  };
  struct sReplayControl {
    u8 loop;
    char name[256];
    u64 frameCount;
    u64 frameIndex;
    u32 sourceKind;  // 0 numbered files, 2 host buffers, other explicit file names
    char metaName[256];
    u8* metaBuffer;
    u32 metaSize;
    u8* rawBuffer;
    u32 rawSize;
    CBuffer* hostRaw;
    CBuffer* hostMeta;
    // The first stored record's format, for a stream started on it.
    u8 formatValid;
    u8 pixelFormat;
    u8 packType;
    u8 compress;
    u8 compand;
    // Which frame's files the loaded buffers hold (file sources).
    u8 loaded;
    u64 loadedIndex;
    u32 frameRate;  // of the stored frame, 1/256 fps; 0 takes the channel's
  };
  u8 ReplayState() const { return replayState; }
  // The sensor, focus and strobe drivers on the configurator's dummy bus
  // while stored frames are processed (the chips may be powered down; no
  // traffic reaches them), and back on the buses they were on.
  void DevicesToDummyBus();
  void DevicesBusRestore();
  bool DevicesOnDummyBus() const { return onDummyBus != 0; }
  // A replay is configured: the frame loop runs on its stored frames.
  bool ReplayConfigured() const { return replay.frameCount != 0; }
  u64 ReplayFramesFed() const { return replayFramesFed; }
  sReplayControl const& ReplayControl() const { return replay; }
  int ReplayPost(u8 event);
  void ReplayEnd();

 protected:
  int ReplayCmd(u8* args);
  int ReplayPixelFormatCmd(u8* args);
  void ReplayFormatTake(u8 const* record, u32 size);
  int FSMProcessReplayCmd();
  int ReplayReadMetaDataFile();
  int ReplayReadRawFile();
  void ReplayRequestDrop(u8 const* request);
  // The per-frame steps of a replay: the stored record into the frame's
  // record, the raw input set up for the stored image, the trigger that
  // feeds it instead of arming the interface, and the frame's end.
  u8 const* ReplayStoredRecord(u32* size);
  int ReplayFrameLoad();
  int ReplayFrameMetaInputSetup(sMetaData* r);
  int ReplayHostMetaDataConvert(u8 const* stored, u32 storedSize, sMetaData* r);
  static u16 StoredDigitalGain(u32 scaled, u32 divisor, u16 rangeGain);
  // The exposure section's copies of its exposure, first gain, scaled
  // digital gain and second gain at 0x6C8-0x6D0, which a stored or replayed
  // frame carries (`copies`); zeros otherwise. A record without the whole
  // section is left alone.
  static void StoredExposureCopiesWrite(u8* record, u32 size, bool copies);
  // A stored record's second exposure (section 54, null when the record has
  // none; its layout version; the frame's range gain) for the replayed
  // frame. The base keeps no second exposure.
  virtual void StoredSecondExposureTake(u8 const*, u16, u16) {}
  void ReplayHostMetaDataConvert(u8 const* stored, u32 storedSize, u8* out, u32 outSize);
  int ReplayFrameRawFeed();
  void ReplayFrameDone();
  void ReplayStart();
  void ReplayStop();
  // The raw input path of the hardware part: set up for the frame's stored
  // image, started, detached again. Not built on a generation without one.
  virtual int ReplayFrameRawInputSetup(u8 const*, u32, u8 const*, u32) { return -1; }
  virtual int ReplayFrameTrigger() { return -1; }
  virtual void ReplayInputDetach() {}
  // The frame in preparation is a stored one: 1 its record set up, 2 the raw
  // input set up for it, 3 the raw input started.
  enum : u8 { kReplayFrameMeta = 1, kReplayFrameFed = 2, kReplayFrameStarted = 3 };
  u8 replayFrame = 0;
  u64 replayFramesFed = 0;
  sReplayControl replay = {};
  u8 replayState = ReplayIdle;
  u8 replayRequest[kReplayRequestBytes] = {};  // the request being started or waiting
  u8 replayQueued[kReplayRequestBytes] = {};
  int PerModuleLSCCmd(u8* args);
  int SensorPublicKeyCmd(u8* args);
  int CreateNewConfigCmd(u8* args);
  int NVStorageInfoCmd(void* args);
  sICCmdState cmdState;
  static void ResultNote(void* c, int result);
  void CriticalFlush();
  void DeferCurrent(sCIOObjectCmd** slot);
  void AckDeferred(sCIOObjectCmd** slot, u32 status);
  sCIOObjectCmd* deferredStart;  // streaming start waiting for the preparation
  sCIOObjectCmd* deferredStop;   // stop waiting for the machine to reach idle
  sCIOObjectCmd* deferredCmd;    // queued command answered when it has run
  sCIOObjectCmd* deferredBoot;   // command waiting for the sensor boot
  void AckNow(sCIOObjectCmd* m);
  enum : u32 { kAcksMax = 4 };
  sCIOObjectCmd* acks[kAcksMax];  // released when the machine's run is over
  u32 acksPending;

  // Commands handled at once.
  int CmdImmediate(unsigned long id, unsigned long size, void* args);
  void CmdStatusSet(void* args, u32 status);
  // The frame-done timer for `frames` frame times, at most `mostMs`.
  void FrameDoneTimerStart(u32 frames, u32 mostMs = ~0u);
  // The image flows wait 1,500 ms for capture's stop; a stop that ends at
  // the frame-done time-out (a sensor that sends nothing) must end before
  // then, with room for the abort and its acknowledgement.
  static constexpr u32 kStoppingTimeoutMostMs = 1400;
  void FrameDoneTimerStop();
  static void CapturePrepTask();
  static void SensorBootTask();
  void SensorBootTaskStart();
  u32 prepConfig;
  u8 prepRestart;
  void CmdQueueProcess(CMsgQueue* q);
  void ReleaseRef(CBuffer** b);
  CBuffer* PoolGet(unsigned long slot, int wait);
  int PostList(unsigned long slot, CBuffer* const* list, unsigned long n, u32 payload);
  void FrameStartSignal();
  void FrameEndSignal();
  void FrameDoneTimeoutSignal();
  // Kinds of the notifications on the notification output.
  enum : u32 { kICNotifyFrameDoneTimeout = 0 };
  int NotificationPost(u32 kind);
  void PrepDoneSignal();

  // Identity and devices.
  u64 channel;   // indexes the per-channel tables
  u64 cameraId;  // given to the host and services
  CImageSensor* sensor;
  // The buses of the sensor, focus and strobe drivers before they were put
  // on the dummy bus, and whether they are there.
  CSMBusController* busBeforeDummy[3];
  u8 onDummyBus;
  CImageSensor* dummySensor;

  // Machines, command entries and queues.
  void* fsm;
  CPool* cmdPool;
  CMsgQueue* frameQueue;
  CMsgQueue* heldQueue;
  sEntry* pendingEntry;
  u8 pendingDeferred;  // the pending command's acknowledgement was deferred
  u32 mainPostDepth;
  int lastCmdResult;
  unsigned long pendingId;
  void* pendingArgs;
  u32 criticalPending;  // stop and tear-down events waiting for room in the queue
  u64 commandsLost;

  // Signals and timers.
  long signals[kICSignalCount];
  long syncSema;
  CLKBLK* frameDoneTimer;
  // The flash sequence: its machine, timer and record, the request of the
  // host's flash command and the sequence's settings.
  void* flashFsm;
  void* ctxFsm;
  void* csFsm;
  u32 csFrom, csTo;
  i32 csWait;
  u32 csOldConfig;
  u32 readoutKind;
  u32 highFpsState;
  u32 flickerWord;
  sContextExposure savedNormal;
  sContextExposure inForce;  // the exposure state the last applied frame meta gave
  u8 savedNormalValid;
  CLKBLK* flashTimer;
  u8 flashRecord[kFlashRecSize];
  u8 flashParams[28];
  u8 flashInProgress;
  u8 focusAssist;         // pre-flash 2 allowed
  u8 mainFlashWait;       // the main flash waits for the exposure to be applied
  u8 mainFlashActive;
  u8 focusFlashMarks[2];  // the flash marks the next frame takes to auto-focus: flash, pre-flash
  u8 flashModeByte;
  u8 flashFrameTag;
  u32 focusDoneFlagsAtFlash;
  u32 mainFlashDelayMs;
  u32 remainingMainFrames;
  u32 lastStrobeMaxLoad;
  u32 mainFlashLevelOverride;  // 65535 none, 65534 keep the requested power
  u32 requestedFlashPower;
  u8 preflashHold[2];   // both set: the pre-flash is not lit again
  u8 flashRailOff;      // the sequence switched the camera rail off
  u8 flashPulseEnable;  // the sensor's flash output pulse timed by on-time and margin
  u32 flashPulseOnTimeUs, flashPulseMarginUs;
  u32 capturePhase;  // 1 during a flash or full-resolution capture, 3 after it
  sAEMetaData* preflashSaved;
  sContextSwitchArea* contextArea;
  sExposureTimeAnswer exposureTimeAnswer;
  u8 exposureRegion[40];
  u32 frameDoneTimeoutFrames;
  long resourceLock;

  // Buffers of the frame in flight.
  CBuffer* metaBuffer;      // the current record's buffer, the output of the frame
  CBuffer* prevMetaBuffer;  // its predecessor
  sMetaData* currentRecord;
  CBuffer* statBuffer;  // the raw (statistics) buffer programmed for the frame
  CBuffer* hostMeta[3];
  CBuffer* shadingBuffer;
  CBuffer* prevShadingBuffer;
  CBuffer* wbBuffer;
  CBuffer* ltmBuffer;
  CBuffer* companionBuffer;
  u8 shadingNew;
  sReadyAckRecord readyAck;
  sReadyAckRecord* readyAckRecord;

  // Counters and times.
  i64 frameCounter;
  u32 frameNumber;
  u32 skipCountdown;
  u64 processedFrames;
  u32 recoveryFrames;
  u32 recoveryCount;
  u32 sifErrorCount, motionPktErrorCount, lpdpErrorCount, missedArmCount, projErrorCount, flagThrottle;
  u32 interfaceErrorStatus;
  u8 errorReporting;
  u64 framesDropped;
  u64 lastFrameStart;
  u64 lastGoTime;
  u64 startTime;
  u32 frameRate;
  u32 framePeriodUs;

  // Flags and modes.
  u8 streaming;
  u8 frameEndSeen;
  u8 devicesSetUp;
  // The plain stored properties, in the order of their table.
  enum : u32 { kStoredProperties = 24 };
  u32 propertyValues[kStoredProperties] = {};
  u8 switchState = 0;            // property 0x580: 0 off, 1 turning off, 2 on, 3 turning on
  u32 optionWord = 0;            // property 0x5A1
  // The raw input path's data source for stored frames; unset (0xFF) it
  // comes from each frame's record.
  u32 rawInputSource = kInputSourceNone;
  u32 projectorOptionWord = 0;   // property 0x5A2
  u32 projectorLevel = 0;        // property 0x509
  u8 initialised;
  u8 sensorBootState;
  u8 prepState;
  u8 captureStartState;
  u8 streamStartPending;
  u8 asyncPreparation;
  u8 frameInPreparation;
  u8 firstFrameBytes[2];
  u32 receiverErrorControl;
  u8 streamingMode;
  u32 currentConfig;
  u32 lastConfig;
  u16 errorFlags;
  u32 statDivider;
  u32 lightingIndex;
  u32 captureRequestWord;
  u8 stoppedByHost;
  u32 idleFrameEnds;
  u8 pauseState;  // 0 none, 1 requested, 2 and 3 counting, 4 paused
  u8 hostStandby;  // the host put the streaming sensor in standby (command 212)
  u32 flowType;   // the exposure filter's flow type (all ones: none)
  u8 flowChanged;  // the flow type changed since the last frame start
  u64 pauseStart;
  u8 pauseStartSet;
  u16 minPause;        // units of 100 us; 0xffff once used
  u16 pauseCounts[4];  // pause lengths up to 100, 250, 400 ms and longer
  u32 debugFlags;
  u32 debugState;
  u32 projectorSafety;   // projector safety word
  u64 projectorHookArg;  // the last argument of the projector-window hook

  // Capture configuration.
  u16 sensorWidth, sensorHeight;
  u16 requestedWidth, requestedHeight;
  u16 outputWidth, outputHeight;
  u32 manualFrameRate;
  u32 initialFrameRate;
  u32 aeFrameRate;
  u64 formatWord;
  // The raw format code the generation's interface and DMA write, the
  // format byte of formatWord after a reset.
  u8 rawFormatCode = 3;
  u32 inputSourceWord;
  u32 testPattern = 0xFFFFFFFFu;  // none
  u32 exposureUs;
  u16 analogGain, digitalGain;
  u8 keepAcrossRestart;
  u8 aeOverride;
  u32 savedExposure;
  u16 savedGains[4];
  sMetaDataWB savedWb;
  u8 savedWbValid;
  u8 taskStarted;
  u32 stride;
  u8 afBlock[84];
  float tuning[4];

  // Frame-timed updates.
  int UpdatesCreate();
  void UpdatesDestroy();
  int ApplyGroup(sUpdateGroup g, bool* failed);
  bool RefuseBadExposure(sAEMetaData const* r);
  void UpdateResultIn(unsigned long input, CBuffer* buffer);
  sAEMetaData* aeScratch;  // the exposure result being worked on
  sAFMetaData* afScratch;
  bool GroupFitsBlank(sUpdateGroup g);
  void HeldGroupVerify();
  void DropSplitsOf(sUpdateGroup g);
  u32 splitTag;
  sUpdateGroup heldGroup;  // applied on the last boundary, until its writes are known to have ended well
  CImageCaptureAEMultiQ* heldGroupQueue;
  u8 held, heldFailed;
  u32 heldErrors;
  u32 AnalogGainLimit();
  void FrameMetaApply(sUpdateUnit const* u);
  // The exposure in force on the record, as the exposure filter reads it:
  // the applied result's head (update mask, AE counter, exposure in clocks,
  // the three gains, frame length) and its EV-minus ratio.
  void AEAppliedSet(sMetaData* r, u16 mask, u16 counter, u16 evMinusRatio);
  // The frame's exposure-filter words that change with every frame.
  void AEFrameMetaFill(sMetaData* r);
  // The exposure in force on the record as white balance and lens shading
  // read it: gain factors g1 (analogue), g2 (the second gain), g3 (pedestal
  // gain x digital gain >> 8) and the exposure time in microseconds.
  void ColourExposureFill(sMetaData* r);
  // The light the exposure loop last measured (its three lux values and
  // its mean brightness, the exposure index) into the record in force.
  void ColourLightFill(sAEMetaData const* result);
  CImageCaptureAEMultiQ* aeQueue;
  CImageCaptureAEMultiQ* irQueue;
  u64 risingVsyncTime, fallingVsyncTime;
  volatile u8 inVBlank;
  u8 marginCheck;
  u8 reducedBlank;
  u8 projectorBracket;
  u8 lastBracketEntry;  // the result being queued is a bracket's last frame
  u8 bracketEntryKind;  // and the bracket kind of its entry (0xFF: not an entry)
  u8 bracketEntryIndex;  // and its place in the bracket (0xFF: not an entry)
  u16 lastHdrRatio;
  u16 maxAnalogGain, maxDigitalGain;
  u32 projectorMinExposure;
  u32 triggerFailures;  // boundaries the oldest group has failed on
  u32 triggerDropped;
  u32 nextAeFrame;
  CSMBusController* marginBus;

  // Focus.
  CAutoFocusDevice* focus;
  CPool* focusPool;
  CFifo* focusRing;
  sFocusMoveState focusMove;
  u16 focusSettleFrames;
  u16 focusPosition;
  u8 focusPendingMove;
  u8 focusDoneFlags;
  u8 newFrameDone;  // the current frame's new-frame step has run
  u8 focusMoveFailed;
  u8 focusChannelStepping;
  u8 focusMachineSteps;  // steps of the move under way
  u32 focusLensRunMode;
  void* focusFsm;

  // Stabilisation and position-sensing reads.
  COisDevice* ois = nullptr;
  COisModelDrv* oisModel = nullptr;
  void* oisFsm = nullptr;
  void* apsFsm = nullptr;
  u32 oisDropped = 0;
  u32 oisReadsCompleted = 0;
  // The bus that carries the running read and its count of requests issued
  // once the read was queued: the read is over when the bus has ended that
  // many.
  CSMBusController* oisReadBus = nullptr;
  u32 oisReadIssued = 0;
  bool OisReadEnded() const;
  u32 apsDropped = 0;
  u32 apsReadsCompleted = 0;
  u8 apsPaced = 0;  // set while the loop's ticks also drive the position-sensing machine
  // The bus of the position-sensing read under way and its issued count.
  CSMBusController* apsReadBus = nullptr;
  u32 apsReadIssued = 0;
  bool ApsReadEnded() const;
  void ApsPacingStart();
  CISPTimer* oisTimer = nullptr;
  u32 oisRun = kOisStopped;
  u32 oisLoopRate = 1000;  // Hz
  u8 oisBusy = 0;          // a mode switch posted to the lens controller awaits its interrupt
  u8 oisStreaming = 0;     // the stream runs: cleared when it stops
  u8 oisExtendedStroke = 0;
  u8 sphereBoostRequested = 0, sphereBoostInForce = 0;
  u8 sphereBoostPending = 0;  // a request awaits the next frame start
  // A raw drive (command 101) marks the host record of the frame it came
  // in: set until that record leaves with its frame, and written again
  // after the frame's fill clears section 0.
  enum : u32 { kHostOisManualDrive = 0x8 };  // in section 0's stabilisation status word
  u8 oisManualMark = 0;
  u8 hostMetaSent = 0;  // the host record in hostMeta[0] has left with its frame
  void OisManualMarkWrite();
  void OisTimerRelease();
  // The stabiliser's commands (101 drive, 102 parameters, 119 focus drive).
  static void CmdOisActuatorSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdOisParamSet(void* c, unsigned long id, unsigned long size, void const* args);
  static void CmdApsActuatorSet(void* c, unsigned long id, unsigned long size, void const* args);
  static int FSMSOisEventProcessNext(void* c);
  static int FSMSOisEventNextDropped(void* c);
  static int FSMSOisEventHallReady(void* c);
  static int FSMSApsEventProcessNext(void* c);
  static int FSMSApsEventNextDropped(void* c);
  static int FSMSApsEventSensorReady(void* c);
  sHallHistory hallX = {}, hallY = {};
  u32 noGelSamples = 0;
  u32 noGelThreshold = kHallHistory;
  u8 noGelDone = 0;
  u32 noGelCount[2] = {0, 0};
  float alignmentAngles[3] = {0.0f, 0.0f, 0.0f};
  u8 oisModeSwitchEnable = 0;
  u32 flashOisMode = 4;
  int OisModeSwitchPost(u32 mode, u32 enter);
  // The stabilisation modes that switch to the flash mode around the main flash.
  static bool FlashSwitchesOis(u32 mode) { return mode == 8 || mode == 1; }
  CISPTimer* focusTimer;  // the one-shot step timer, held while a move steps
  void FocusStepTimerStart(u32 delayNs);
  void FocusStepTimerRelease();
  void FocusLensRecord(u32 kind, u16 from, u16 to, u32 delay);
  static void FocusTimerCallback(unsigned long calls, void* user);
  static int FSMFocusMovement2Next(void* c);
  static int FSMFocusMovementDone(void* c);
  static int FSMFocusMovement2ParkDone(void* c);
  static int FSMFocusStandby2Inf(void* c, long repeat);
  static int FSMFocusIdle(void* c, long repeat);

  // Black level and windows.
  sBlackLevelState blc;
  sProcWindowState procWindow;
  sICRect readoutWindow, cropWindow, fesCrop;
  u16 fesOutWidth, fesOutHeight;
  u16 cropRect[4];
  u16 outputInUse[2];
  u8 sifrActive;
  u16 lastSifrSkipRatio;
  u8 forceStandbyNext;
  u8 binningMode;
  u16 readoutOrigin[2];
  // The largest sensor window the readout delivers: its size plus the
  // sensor's digital crop (0: no readout programmed yet).
  u32 sensorWindowLimit[2];
  sReadoutProgram lastReadout;
  u32 readoutUpdates;
  u8 readoutProgrammed;  // the stream's readout window was programmed
  u32 ReadoutUpdate(sICRect const& in);
  float sensorTemperature;
 protected:
  // What the projector control needs of this channel: the sensor's
  // exposure, the frame rate and the host's error notifications.
  class CICProjectorLink;
  CICProjectorLink* projectorLink;
  CICProjectorControl* projector;
  CImageSensor* tofView = nullptr;
  CICTofFrameSeq* tofSeq = nullptr;
  // The display link trained again after the sensor's clock changed (no
  // receiver in the base capture).
  virtual int ReceiverLinkRetrain() { return 0; }
  CTofVbdCtrlLoop tofLoop;
  sCIspTofModuleInfo tofCal = {};
  bool tofCalValid = false;
  u8* tofNvm = nullptr;
  u32 tofNvmSize = 0;
  CNVStorageON24LS128_256* nvStorage = nullptr;
  sCIspTofAgileClockingParams tofAgile = {};
  bool tofAgilePending = false;
  CISPTimer* tofTimer = nullptr;
  u32 tofFsyncFps = 30;
  u64 tofTimerTime = 0;
  u32 tofTimerSignals = 0;
  u32 tofControlWord = 0, tofBiasSetPoint = 0, tofIntensityScale = 0;
  CStrobeDriver* TofLaser() const;
  double TofSensorTick();
  // The timer given back and the module memory copy freed.
  void TofRelease();
  void ProjectorCreate();
  void ProjectorDestroy();
  // The depth engine's safety report (mode word, value).
  void ProjectorSafetyReport(u32 word, u32 value);
  // The depth share and the flow's prescale words of a projector frame's
  // record, after the frame's projector step.
  void ProjectorDepthShareFill(sMetaData* r);
  // The exposure filter's messages: its proximity session, and its capture
  // start's strobe type, exposure (us), rate (8.8) and gain for the next start.
  void ProjectorProximitySession(u32 id, bool start);
  void ProjectorStartRequest(u32 type, u16 exposureUs, u16 rate, u16 gain);
  void FlowTypeNote(u32 type);
  void ProjectorStreamStart(u32 exposure);
  void ProjectorStreamStop();
};
