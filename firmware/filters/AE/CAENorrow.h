// The auto-exposure filters: inputs (0, 0) statistics, (0, 1) HDR tone data,
// (0, 2) infrared depth data, (0, 3) attention-network data; output (0, 0)
// to the capture object; pool (0, 0). Not part of this image yet: they serve
// their pins and nothing else.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFETypes.h"
#include "filters/AE/AEFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEControlTypes.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CFSM.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CAEAFE;
class CBuffer;
class CFlickerDetection;
struct sMetaData;
struct sAEMetaData;

struct sAEMainFlashParams {
  u8 bytes[8];
  u32 words[6];
};

enum : u32 { kAEMaxChannels = 6 };

// Places in the result record (sAEMetaData) that the filter writes or reads.
enum : u32 {
  kAEFlickerOffset = 0x034,   // u32 flicker frequency in use, 16.16 Hz
  kAEFrameCountOffset = 0x9B4,
  // The host AE section's AE-locked word.
  kHostAELockedWord = 0x1488,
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

// The manual exposure of command 79, in the order of its payload.
struct sCAEManualRequest {
  u8 pending;
  u32 a;
  u16 b, d, c;
  u32 e, f;
};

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
  // Scratch record handed to the core as the frame's applied exposure.
  sAEMetaData* applied;
};

class CAENorrow : public CMultiFilter {
 public:
  enum : u32 { kInputs = 4, kOutputs = 1, kPools = 1, kChannels = 4 };
  CAENorrow(char const* name, CObject* parent, int priority, u32 useCase);
  ~CAENorrow() override;
  u32 UseCase() const { return useCase; }
  // The face-authentication exposure sequence (served by the infrared AE).
  int GAZNStart(unsigned long channel, u32 mode, u32 frameRate, u32 session, u32 retry);
  int GAZNStop(unsigned long channel);

  // Command proxies the camera controller calls: exposure limits and tables,
  // contexts, frame sizes and default convergence. The AE algorithm is not
  // part of this image: each answers -1.
  virtual int EITBoundariesSet(unsigned long ch, u32 context, sEITParams const* params, bool apply);
  virtual int EITBoundariesUpdate(unsigned long ch, u32 context, bool apply);
  virtual int ExpGainTableSet(unsigned long ch, u32 type, u16 count, sCAEExpGainEntry const* entries, u8 flag,
                              bool apply);
  virtual int ContextSwitchConfig(unsigned long ch, u32 mode, bool apply);
  virtual int ControlParamGet(unsigned long ch, sAEControlParam* params);
  virtual int VirtualFrameSizeSet(unsigned long ch, u32 control, u32 shortest, u32 longest, u32 word, bool apply);
  virtual int PropertyWrite(unsigned long ch, u32 property, u32 value, int timeout);
  virtual int StabilityToUnstableSet(unsigned long ch, u32 v, bool apply);
  virtual int EVMinusMinMaxSet(unsigned long ch, u16 low, u16 high, bool apply);
  virtual int ConvergenceSpeedSet(unsigned long ch, u8 a, u8 b, bool apply);
  virtual int LuxCalcParamsSet(unsigned long ch, void const* params, bool apply);
  virtual int FlickerDetectionTuningParamsConfigure(unsigned long ch, void const* params);
  virtual int ContextSwitchTransitionPointSet(unsigned long ch, u32 point);
  virtual int MaxDGSet(unsigned long ch, u32 gain);
  virtual int MainFlashParamsSet(unsigned long ch, sAEMainFlashParams const* params, bool apply);
  virtual int MainFlashParamsGet(unsigned long ch, sAEMainFlashParams* params);
  virtual int ConfigurationInfoSet(unsigned long ch, u32 word, u8 flag, bool apply);
  virtual int ConvergeAndSaveAEParams(unsigned long ch, bool a, bool b);

 protected:
  u32 useCase;

  // ---- filter task, commands ----
 public:
  // Declared here for the sequence machine's actions.
  virtual void ProcessRepeatSequence(unsigned long channel) {}
  virtual void PostExposureControlProcess(unsigned long channel, sMetaData* meta, void* hostMeta, bool skipped) {}
  void Process(unsigned long channel, bool& skipped, bool preflash, bool skip, bool noContextSwitch);
  void EstimateSceneBrightness(unsigned long channel);
  void Restore(unsigned long channel, bool restoreFlashOff);
  void ProcessMatchingSlave(unsigned long channel);
  void ProcessMatchingSlaveBracketing(unsigned long channel, sMetaData* meta, u32 mode);
  int PostOutput(unsigned long channel);
  sCAESeqContext* SeqContext(unsigned long channel) const {
    return channel < kAEMaxChannels ? contexts[channel] : nullptr;
  }
  sCAERec* Record(unsigned long channel) const { return channel < kAEMaxChannels ? records[channel] : nullptr; }

 protected:
  sMetaData* FrameMeta(unsigned long channel) const;
  void PostEvent(unsigned long channel, int event);
  sCAESeqContext* contexts[kAEMaxChannels] = {};
  sCAERec* records[kAEMaxChannels] = {};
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

class CAENorrowIR : public CAENorrow {
 public:
  CAENorrowIR(char const* name, CObject* parent, int priority, unsigned long channel, u32 useCase);
  ~CAENorrowIR() override;
};
