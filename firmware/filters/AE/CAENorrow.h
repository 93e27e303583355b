// The auto-exposure filter: a multi-channel filter task with one exposure
// core per camera channel it serves. Per channel: inputs (ch, 0) statistics
// frames ("Stat2AE"), (ch, 1) the HDR exposure ratio, (ch, 2) the infrared
// depth data, (ch, 3) unused; output ch to image capture ("AE2IC"); pool ch.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFETypes.h"
#include "filters/AE/AEFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEControlTypes.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CFSM.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoMsg.h"
#include "lumo/lumoTypes.h"

class CAEAFE;
struct sAEFrameMeta;
class CBuffer;
class CFlickerDetection;
struct sMetaData;
struct sAEMetaData;
struct sCIspMetaDataSharedAE;
struct sCIspMetaDataSharedInput;
struct sCIspMetaDataSharedCTMStats;
struct sFlashAEParams;
struct sCAEFDExposureParameters;
struct sCAESceneDynamicMeteringParams;
struct sAntiFlickerTuningParamters;

enum : u32 { kAEEITParamsBytes = 76 };
static_assert(sizeof(sEITParams) == kAEEITParamsBytes, "the exposure boundaries are 76 bytes");

struct sAEMainFlashParams {
  u8 bytes[8];
  u32 words[6];
};

enum eAEMultiChUseCase : u32 { kAEUseCases = 6, kAEMaxChannels = 6 };

// Places in the result record (sAEMetaData) that the filter writes or reads.
enum : u32 {
  kAEFlickerOffset = 0x034,   // u32 flicker frequency in use, 16.16 Hz
  kAESceneLuxOffset = 0x040,  // u16
  kAEIsStableOffset = 0x09C,  // u8
  kAEEVMinusRatio = 0x4BA,    // u16, 8.8
  kAEManualWord = 0x974,      // u32; 256: the counter advances by the frame count
  kAEFrameCountOffset = 0x9B4,
  kAESlaveCount = 0x1990,       // u32
  kAESlaveEntries = 0x1998,     // 56-byte entries, a u64 channel first
  kAEBracketPartners = 0x1A08,  // 672 bytes per partner, 56 per frame
  // The host AE section's AE-locked word (0x1484 and 0x1488 are capture's
  // scaled digital gain and its divisor).
  kHostAELockedWord = 0x1480,
};

// Per served channel: the context of its sequence machine.
struct sCAESeqContext {
  class CAENorrow* owner;
  u64 channel;
  u64 bufferCount;
  CBuffer* buffers[14];  // 0 statistics, 1 sMetaData, 2 host metadata, 3 lens shading
  u8 frameExtra[40];     // sFrameExtraInfo of the statistics message; byte 37 the capture type
  CFlickerDetection* flicker;
  u8 preflashPhase;
  u8 restoreRequested;
  u8 biasChanged;
  u64 lockedEIT;
  u8 bracketFramesIssued;
  u8 bracketBatchLimit;
  u64 bracketBaseEIT;
  u8 bracketWait;
  u8 bracketWaitCounter;
  u8 updatePending;
  u8 restoreUpdateNeeded;
  u32 counterA;
  u32 counterB;
  u32 preflashFrameCounts[4];
  u32 preFlashLevel;        // 8.8
  u16 secondPreFlashLevel;  // 8.8
  u32 forcedFlickerFrequency;  // 16.16 Hz; 0 none
  u32 hostFlickerHint;         // 16.16 Hz
  u32 framesSkipped;
  u32 lastRequest;
  u32 incomingCounter;
  u32 status;
  u32 request;
  u8 lockWaiting;
  u8 updateOutstanding;
  u8 aeActivePrevious;
  u32 flickerFrequency;  // in use, 16.16 Hz
  u32 manualExposureBias;
  u32 configurationValue;
  u8 intermediateGainRequest;
};

// The manual exposure of command 79 (CAEManualExposureGainSet): word0
// non-zero while pending, then the payload's a, b, d, c, e, f.
typedef CAEManualExposureGainSet sCAEManualRequest;

// Per served channel: the filter's own state of the channel.
struct sCAERec {
  class CAENorrow* owner;
  u64 channel;
  CAEAFE* core;
  void* fsm;
  CBuffer* heldOutput;
  sCAEManualRequest manual;
  u32 bracketingMode;
  u16 legacyWord;
  u8 thirdTableFlag;  // also the RGB-IR flag of the sequences
  u32 constraint;
  u32 constraint2;  // a signed 16-bit gain cap
  u8 legacyFrameCount;
  u8 legacyTables[192];
  u8 legacyTable2[48];
  u8 legacyTable3[96];
  alignas(8) u8 unified[224];
  alignas(8) u8 multiCh[1032];
  sCIspFDProcDescr faceDescr;
  sCIspFDProcFaceDescr faces[10];
  alignas(8) u8 savedParams[192];  // sFlashAEParams
  u32 manualFlashExposure[4];
  u32 operationMode;
  sAEMetaData* output;  // the held buffer's payload
  u32 framesReceived;
  u8 firstFrame;
  u16 aeUpdateCounter;
  u8 locked;
  u8 property270;
  u8 session;  // 255 = none
  SensorConfigParams sensor;
  u8 stopped;
  u32 flickerHysteresis;
  u32 lastSceneLux;
};

class CAENorrow : public CAEBase {
 public:
  enum : u32 { kOutputRecordBytes = 8008, kStackBytes = 2048 };
  CAENorrow(char const* name, CObject* parent, int priority, u32 useCase);
  ~CAENorrow() override;
  u32 UseCase() const { return useCase; }
  // The face-authentication exposure sequence (served by the infrared AE).
  int GAZNStart(unsigned long channel, u32 mode, u32 frameRate, u32 session, u32 retry);
  int GAZNStop(unsigned long channel);

  // ---- filter task, commands ----
 public:
  // What one statistics frame costs the filter task: with a clock set (a
  // nanosecond count; none on the board unless a test sets one), each frame
  // of pin 0 is timed from its arrival to its result.
  struct sFrameCost {
    u64 (*clock)();
    u64 frames, totalNs, maxNs;
  };
  static sFrameCost frameCost;
  // Whether the channel table serves (use case, channel); programming
  // errors (6 or more) answer false.
  static bool SetupChannelUseCase(unsigned long channel, u32 useCase);
  static unsigned long ChannelCountOf(u32 useCase);
  bool ChannelInMF(unsigned long channel) override;
  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;
  int Started() override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int FrameIn(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize, void* extra);
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;

  virtual bool RunProcess(unsigned long channel, sMetaData* meta, bool preflash, bool skip, u32 captureType);
  // What every frame does to the filter's waits, whether or not the core
  // runs on it: a multi-camera suspension ends once every channel of it has
  // delivered, a bracket's wait ends at its last frame (or its count), and
  // a frame of the current update ends the wait for it.
  void FrameSuspendTrack(struct sAEFrameMeta const* fm);
  void FrameWaitTrack(sCAESeqContext* x, sCAERec* r, struct sAEFrameMeta const* fm);
  // The bytes of one output record, which the channel's output pool must hold.
  virtual u32 OutputRecordBytes() const { return kOutputRecordBytes; }
  virtual void ProcessRepeatSequence(unsigned long channel) {}
  virtual void ProcessFDInput(unsigned long channel, sMetaData* meta);
  virtual int RequestOutputBuffer(unsigned long channel);
  virtual void CounterReset(sCAERec* record);
  virtual int MaxDGSet(unsigned long ch, u32 gain);
  virtual int AeBodyDetectionSet(unsigned long ch, u8 on);
  virtual int FlickerDetectionTuningParamsConfigure(unsigned long ch, void const* params);
  virtual void PostExposureControlProcess(unsigned long channel, sMetaData* meta, void* hostMeta, bool skipped) {}
  virtual void PreExposureControlProcess(unsigned long channel, sAEMetaData* output) {}
  // A bracket the filter's own core forms (the infrared kinds): the frames
  // its core planned (0 when it planned none); -1 leaves it to the colour
  // forms.
  virtual i32 BracketingOwn(unsigned long channel, struct sAEBracketingParams* request, u64 base,
                            struct sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                            sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta) {
    return -1;
  }

  // The filter's own command proxies (ids 80-99).
  int DynamicSceneMeteringConfigSet(unsigned long ch, sCAESceneDynamicMeteringParams const* params, bool immediate);
  int DynamicSceneMeteringStart(unsigned long ch, bool immediate);
  int DynamicSceneMeteringStop(unsigned long ch, bool immediate);
  int TileWeightsSet(unsigned long ch, u32 columns, u32 rows, u8 const* weights, bool immediate);
  int MeteringModeSet(unsigned long ch, u32 mode, bool immediate);
  int WindowWeightSet(unsigned long ch, u8 const* weights, bool immediate);
  int FlickerFreqSet(unsigned long ch, u32 status, u16 count, u32 const* frequencies, u16 const* a, u16 const* b,
                     bool immediate, bool apply);
  int MaxFrameRateGainLimitSet(unsigned long ch, u32 v, bool immediate);
  int MaxFrameRateGainLimitGet(unsigned long ch, u32* v);
  int TilesMatrixMetaDataEnable(unsigned long ch, u32 v);
  int BinningGainLuxThresholdSet(unsigned long ch, u32 a, u32 b);
  int PseudoYWeightSet(unsigned long ch, u16 r, u16 g, u16 b);
  // Posted without waiting: each post carries its own copy of the record,
  // so a second one never touches the message of one still queued.
  int FDMeteringConfigSet(unsigned long ch, sCAEFDExposureParameters const* params, bool immediate);
  int FDMeteringConfigGet(unsigned long ch, sCAEFDExposureParameters* params);
  int GainConvergenceNormalizationSet(unsigned long ch, u8 v);
  int GainConvergenceNormalizationGet(unsigned long ch, u8* v);
  int ContextSwitchTransitionPointSet(unsigned long ch, u32 point);

  // The statistics pixel-filter selection the host controller applies.
  struct sPixelFilterSelect {
    u8 selectors[4];
  };
  static sPixelFilterSelect const* GetPixelFilterSeletionConfig(unsigned long channel, u32 usage);

  // Per-frame auto-exposure, called by the sequence actions.
  void Process(unsigned long channel, bool& skipped, bool preflash, bool skip, bool noContextSwitch);
  void EstimateSceneBrightness(unsigned long channel);
  void AppliedFromFrame(sAEFrameMeta const* frame, CAEAFE const* core);
  void Restore(unsigned long channel, bool restoreFlashOff);
  void ProcessMatchingSlave(unsigned long channel);
  void ProcessMatchingSlaveBracketing(unsigned long channel, sMetaData* meta, u32 mode);
  // Posts the channel's output record on its output (and lets go of it).
  int PostOutput(unsigned long channel);

  sCAESeqContext* SeqContext(unsigned long channel) const {
    return channel < kAEMaxChannels ? contexts[channel] : nullptr;
  }
  sCAERec* Record(unsigned long channel) const { return channel < kAEMaxChannels ? records[channel] : nullptr; }
  u8 AutoSuspendMask() const { return autoSuspendMask; }
  u16 ProcessingInterval() const { return processInterval; }

  // One command handler: (filter, id, size, payload).
  typedef int (*tCmdHandler)(CAENorrow* self, unsigned long id, unsigned long size, u8* payload);
  static tCmdHandler const kCmdHandlers[100];
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;

  // Lock helpers shared by the commands and the frames.
  int UpdateSuspendHelper(unsigned long channel);
  void Unlock(unsigned long channel, bool restoreSaved);
  void FlickerFromHost(unsigned long channel, u8 const* data);
  void EITBoundariesMirror(unsigned long channel, u8 const* record);
  void ExposureScaleSet(unsigned long channel, u32 value);
  int ConvergeAndSave(unsigned long channel, bool x);
  int CmdReset(unsigned long channel);
  int SuspendAutoResume(u64 owner, u64 awaited);
  void LockTakesEffect(unsigned long channel);
  void ProcessingIntervalSet(u16 interval) { processInterval = interval; }
  // The sequence machine's state (1 when the channel has none) and events.
  int SequenceStateGet(unsigned long channel) const { return FsmState(channel); }
  void SequenceEventPost(unsigned long channel, int event) { PostEvent(channel, event); }
  static void RunQueued(void* context, unsigned long id, unsigned long size, void const* data);

 protected:
  void ResetChannel(unsigned long channel);
  sMetaData* FrameMeta(unsigned long channel) const;
  int FsmState(unsigned long channel) const;
  bool FsmIdle(unsigned long channel) const;
  void PostEvent(unsigned long channel, int event);
  void ChannelStopClean(unsigned long channel);
  static u32 PlatformId();
  // Whether the system configurator marks the channel for frame-number
  // tracking.
  bool FrameNumberTracked(unsigned long channel) const;

  u32 useCase;
  sCAESeqContext* contexts[kAEMaxChannels] = {};
  sCAERec* records[kAEMaxChannels] = {};
  u8 autoSuspendMask = 0;
  u8 autoSuspendOwner = 0;
  u32 newestFrameNumber = 0;
  lumoMsg outputMessage;
  // The frame's applied exposure as a whole record for the core (one for
  // the instance: frames run one at a time on its task).
  sAEMetaData* applied = nullptr;
  u64 outputSequence = 0;
  // ---- end filter task ----

  // ---- sequence state machine ----
 public:
  // The sequence machine's table (m_staAEFSMDefinition): what a statistics
  // frame means for exposure (ordinary, preflash, main flash, bracket burst,
  // converge-and-save, projector repeat) and the action it runs.
  static sCFSMElem const* SequenceTable();
  static sCFSMElem const m_staAEFSMDefinition[];
  enum eAESeqState : u32 {
    AESeqStopped = 0,
    AESeqIdle = 1,
    AESeqPreflash1 = 2,
    AESeqPreflash1Done = 3,
    AESeqPreflash2 = 4,
    AESeqPreflash2Done = 5,
    AESeqMainFlash = 6,
    AESeqBracketing = 7,
    AESeqBracketingEnd = 8,
    AESeqBracketingSettle = 9,
    AESeqForceStable = 10,
    AESeqRepeat = 11,
  };
  enum eAESeqEvent : u32 {
    AEEvStart = 0,
    AEEvStop = 1,
    AEEvPreflash1Done = 2,
    AEEvPreflash1Frame = 3,
    AEEvPreflash2Done = 4,
    AEEvPreflash2Frame = 5,
    AEEvMainFlashFrame = 6,
    AEEvFrame = 7,
    AEEvBracketingStart = 8,
    AEEvBracketingDone = 9,
    AEEvConverge = 10,
    AEEvConverged = 11,
    AEEvRepeatStart = 12,
    AEEvRepeatEnd = 13,
  };

  // The actions (context: the channel's sCAESeqContext).
  static int FSMProcess(void* context);
  static int FSMInitForPreflash1(void* context);
  static int FSMInitForPreflash2(void* context);
  static int FSMProcessPreflash(void* context);
  static int FSMSkipFrame(void* context);
  static int FSMSkipFrameUnderMainFlash(void* context);
  static int FSMCalcParamsMainFlash(void* context);
  static int FSMFlashRestore(void* context);
  static int FSMBracketingInit(void* context);
  static int FSMBracketingProcess(void* context);
  static int FSMBracketingRestore(void* context);
  static int FSMRepeatSequenceProcess(void* context);
  static int FSMForceToStable(void* context);
  static int FSMCheckAEDone1(void* context, long repeat);
  static int FSMCheckAEDone2(void* context, long repeat);

 protected:
  int ProcessPreflash(unsigned long channel);
  int ProcessBracketing(unsigned long channel, u32 mode);
  int SkipFrame(unsigned long channel, bool underMainFlash);
  // The first other served channel of the same session with EIT boundaries.
  sCAERec* SessionPartner(unsigned long channel) const;
  // ---- end sequence ----
};

class CAEAFEIR;
typedef struct _clkblk CLKBLK;

// The infrared camera's exposure filter: the colour filter with an infrared
// core and the face-authentication capture flow ("FSMGAZN") on top.
class CAENorrowIR : public CAENorrow {
 public:
  CAENorrowIR(char const* name, CObject* parent, int priority, unsigned long channel, u32 useCase);
  ~CAENorrowIR() override;

  // Flow states and events.
  enum eGAZNState : u32 {
    GAZNIdle = 0, MatchFaceAE = 1, MatchProjectorOn = 2, MatchPause = 3, MatchGMC = 4, MatchBioDoublet = 5,
    MatchBioGMCDoublet = 6, MatchBioCaptured = 7, MatchBioRetry = 8, MatchBioDone = 9, MatchSecret = 10,
    MatchSecretWait = 11, EnrollFaceAE = 13, EnrollProjectorOn = 14, EnrollPause = 15, EnrollGMC = 16,
    EnrollBioDoublet = 17, EnrollBioGMCDoublet = 18, EnrollBioCaptured = 19, AttentionFaceAE = 20,
    AttentionProjectorOn = 21, AttentionPause = 22,
  };
  enum eGAZNEvent : u32 {
    EvStartMatch = 0, EvStartEnroll = 1, EvStartAttention = 2, EvEndFlow = 3, EvFaceLit = 4,
    EvProjectorTimeout = 5, EvFaceFound = 6, EvTimerExpired = 7, EvGMCCaptureDone = 9, EvGMCDone = 10,
    EvBioCaptured = 11, EvSecretCaptured = 12, EvGMCComplete = 13, EvGMCDoublet = 14, EvBioCaptureRequest = 15,
    EvSecretRequest = 16, EvProjectorLock = 17,
  };
  enum : u32 { kIROutputRecordBytes = 8944, kHeldRequestBytes = 1124, kIRStackBytes = 8192 };
  static sCFSMElem const gaznFSMDefinition[];
  static char const* FlowText(u32 type);

  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  int SignalProcessor(long semaphore) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  void PostExposureControlProcess(unsigned long channel, sMetaData* meta, void* hostMeta, bool skipped) override;
  void CounterReset(sCAERec* record) override;
  i32 BracketingOwn(unsigned long channel, sAEBracketingParams* request, u64 base, sAEMetaDataExt* ext,
                    sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta) override;
  // A frame of the projector repeat sequence (command 72).
  void ProcessRepeatSequence(unsigned long channel) override;
  // Whether the core runs on the frame: in operation mode 5 only lit frames.
  bool RunProcess(unsigned long channel, sMetaData* meta, bool preflash, bool skip, u32 captureType) override;
  // Opens the session with the first result that lights a sequence frame.
  void PreExposureControlProcess(unsigned long channel, sAEMetaData* output) override;
  // Inside a flow: the start exposure and rule of a capture, told to image
  // capture (hint: the capture's frame length in µs).
  int CaptureStartInit(unsigned long channel, unsigned int hint) override;
  int Stopped() override;
  int Info() const override;
  using CAENorrow::Info;
  // The frame's illuminator type: 3 lit by the flood illuminator, 0 unlit.
  static u32 IlluminatorType(sMetaData const* meta);
  // An output buffer that holds the infrared record, cleared.
  int RequestOutputBuffer(unsigned long channel) override;
  u32 OutputRecordBytes() const override { return kIROutputRecordBytes; }

  // Handlers (payloads in the command layout: channel u64, flag at 8).
  int CmdGAZNStart(u8* p);
  int CmdGAZNStop(u8* p);
  int CmdBracketingParamsSet(u8* p, unsigned long size);
  int CmdProjectorSequenceSet(u8* p);
  virtual void BracketingCaptureStart(unsigned long channel, u32 mode);
  // The face-detection result buffer of pin kind 3.
  void ProcessFDInput(unsigned long channel, CBuffer* buffer);
  using CAENorrow::ProcessFDInput;

  int GAZNState() const;
  void GAZNPost(u32 event);
  CAEAFEIR* IRCore() const;
  // What the filter told image capture, oldest first (the last 16).
  struct sICNote {
    u32 word0, word1, word2, word3;
  };
  sICNote icNotes[16] = {};
  u32 icNoteCount = 0;
  // The flow's pauses as started, in ms (the last 16), for the host's view.
  u32 timerStarts[16] = {};
  u32 timerStartCount = 0;

  // Flow state (the machine's context is the filter).
  void* gaznFsm = nullptr;
  CLKBLK* timer = nullptr;
  long timerSignal = 0;
  u32 timeouts[5] = {100, 250, 400, 800, 800};
  u32 stepRepeats[5] = {5, 6, 7, 7, 1};
  u32 postCaptureDelay = 0;
  u8 litFace = 0, bioPending = 0, bioRequested = 0, secretRequested = 0, gmcEntered = 0, doubleBio = 0,
     coached = 0, coachedVariant = 0;
  u32 litCount = 0, unlitCount = 0, stepCount = 0, stepIndex = 0;
  u32 lastLitExposure = 0;
  u32 flowType = 0xFFFFFFFFu, flowParam = 0;
  u32 icFlowType = 0xFFFFFFFFu;  // the flow type image capture was last told
  u32 gmcProgress = 0;
  // The held bracket request in the command's order.
  struct sHeldRequest {
    u32 mode;
    u16 word;
    u8 third;
    u32 constraint, constraint2;
    u8 frameCount;
    u8 table1[192], table2[48], table3[96];
  };
  sHeldRequest held = {};
  void StoreRequest(sCAERec* r, sHeldRequest const& q);
  // A held bracket's start waiting for the sequence to finish the bracket
  // before it (the GMC frame): its mode, and whether the GMC frame's start
  // was posted and no frame has come since.
  u8 startDeferred = 0, gmcStartPosted = 0;
  u32 deferredMode = 0;
  // Whether the channel's sequence runs a bracket (its bracket states).
  bool BracketRunning(unsigned long channel) const;
  u64 heldTime = 0;
  u8 glentActive = 0;
  u8 projSeqCount = 0, projSeqStep = 0, projSeqFlag = 0;
  u32 projSeqKinds[12] = {};
  unsigned long served = 3;

  // Flow actions (context: the filter).
  static int FSMEnterNonGAZN(void* c, long);
  static int FSMEnterFDAE(void* c, long);
  static int FSMEnterFDAEProjectorOn(void* c, long);
  static int FSMEnterGMC(void* c, long);
  static int FSMEnterGMCEnrollment(void* c, long);
  static int FSMEnterBioMetricDoublet(void* c, long);
  static int FSMEnterBioMetricGMCDoublet(void* c, long);
  static int FSMEnterBioMetricDone(void* c, long);
  static int FSMEnterSecret(void* c, long);
  static int FSMFDAEProjectorOnTimeOut(void* c);
  static int FSMGMCCaptureDone(void* c);
  static int FSMGMCDone(void* c);
  static int FSMBioMetricCaptured(void* c);
  static int FSMSimpleIRTimeOut(void* c);
  static int FSMSimpleIRTimeOutDone(void* c);
  static int FSMSecretCaptured(void* c);
  static int FSMSetFDFound(void* c);
  static int FSMFDAEProjectorOnLocked(void* c);

 protected:
  int RunIR(unsigned long id, unsigned long size, u8* p);
  static void RunQueuedIR(void* context, unsigned long id, unsigned long size, void const* data);
  void SwitchAEMode(u32 mode);
  void TimerStart(u32 ms);
  void TimerStop();
  // One message of two data words, or four (the capture start's flow type
  // and flag follow its exposure word).
  void NoteToIC(u32 word0, u32 word1, u32 word2 = 0, u32 word3 = 0, bool four = false);
  void StreamingControl(bool on) { NoteToIC(0x30000000u | (on ? 1u : 0u), 0); }
  void UpdateGlentSessionState(bool start);
  // Image capture marks the frames with the flow running (0-3) or none
  // (all ones); told once per change, as the flow starts or ends.
  void FlowTypeTell(u32 type);
  void SendFDStatus(u32 status);
  void SetUpGMCBracket();
};
