// The face-detection network filter of the infrared camera (channel 3):
// per frame set it decides whether the frame runs, sends the network-input
// image to the network agent, decodes the output into faces, writes them
// into the host metadata's face section and passes the set on to the
// attention filter (output 0 infrared, output 1 depth).
#pragma once

#include "filters/DCN/CDcnGAZNMetaManager.h"
#include "filters/DCN/CDcnProcVuno.h"
#include "filters/DCN/modules/fd/FwDetectorFdPostProc.h"

class CIndexPool;

class CFDDcnProcVuno : public CFDDcnProc {
 public:
  enum : u32 {
    kChannel = 3,
    kContexts = 8,
    kPipeDepth = 10,
    kStackBytes = 4096,
    kInputWidth = 216,
    kInputHeight = 256,
    kInputStride = 448,
    kInputBytes = 114688,
    kOutputBytes = 14336,
    kOutputRows = 8,
    kOutputColumns = 896,
    kOutputStride = 1792,
    kLogEntries = 500,
    kLogNone = 0xFFFF,
    kMemoryTag = 0x4644434E,  // 'FDCN'
    kFovMax = 1000000000,
  };
  enum eKind : u32 { kKindInfrared = 0, kKindDepth = 1 };
  enum eInputSource : u32 { kSourceFrames = 0, kSourceHost = 1, kSourceStored = 2 };
  // Frame-log flags.
  enum : u32 {
    kLogDecoded = 1u << 5,
    kLogInvalidInput = 1u << 6,
    kLogNoContext = 1u << 8,
    kLogReleased = 1u << 9,
    kLogNetStarted = 1u << 10,
    kLogNetDone = 1u << 11,
    kLogCompletion = 1u << 12,
    kLogInfrared = 1u << 13,
    kLogDepth = 1u << 14,
  };
  struct sFrameLog {
    u64 netStart, netDone, completion, decoderStart, decoderEnd, frameEnd;
    u16 frame, previous;
    u8 reserved0[4];
    u64 metaStamp, arrival;
    u16 inFlight, request;
    u8 metaBytes[4];
    u32 flags;
    u8 reserved1[4];
  };
  static_assert(sizeof(sFrameLog) == 88, "frame-log entry is 88 bytes");
  struct sStatistics {
    u64 firstFrame;
    u32 frames, finished, taken, released;
    u64 netTime, decoderTime, queueTime, intervalTime, lastEnd;
    // The self-tests: network outputs compared with the stored one, frames
    // decoded twice, and how many of each differed.
    u32 outputTests, outputMismatches, repeatTests, repeatMismatches;
    u8 reserved[8];
  };
  static_assert(sizeof(sStatistics) == 88, "statistics are 88 bytes");

  CFDDcnProcVuno(char const* name, CObject* parent, int priority, u32 value, u32 channels);
  ~CFDDcnProcVuno() override;

  // The online customisation (command 0) on the filter's task; Cmd's
  // result, printed when it fails.
  virtual int SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block);

  // Builds the contexts, the output memory, the network and the decoder
  // once: 0, or -1 (logged, nothing kept) when the agent, the network tables
  // or memory are missing; later calls answer as the first did.
  int Enable();
  bool Enabled() const { return enabled != 0; }
  void SetSingleFrameMode(bool on);
  void SetOnlineCustomization(FwDetectorOcStorage const& storage);
  void SetFov(sCIspFwDetectorFdFov const& fov);
  // The frame-log lines, with a one-tick delay after each when `slow`.
  int showFrameLogs(bool slow);

  int Started() override { return FilterStarted(); }
  int Stopped() override { return FilterStopped(); }
  virtual int FilterStarted() { return 0; }
  virtual int FilterStopped() { return 0; }
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int Info() const override;
  using CObject::Info;
  static int ISRVisProcDone(void* context, u32 status, u32 source, u32 configIndex, u32 semaphore);

  // What a host or a test reads back.
  sStatistics const& Statistics() const { return statistics; }
  sFrameLog const& FrameLog(u32 i) const { return frameLogs[i < kLogEntries ? i : kLogEntries - 1]; }
  u32 FrameLogIndex() const { return logIndex; }
  bool ResultsPresent() const { return resultsPresent != 0; }
  sCIspFwDetectorFDResults const& LastResults() const { return lastResults; }
  sCIspFwDetectorFdFov const& Fov() const { return fov; }
  u32 FakeBox() const { return fakeBox; }
  i32 FlowType() const { return flowType; }
  bool SkipDepth() const { return skipDepth != 0; }
  bool OutputDisconnected() const { return outputDisconnected != 0; }
  u32 InputSource() const { return inputSource; }
  u32 InputType() const { return inputType; }
  bool OnlineCustomizationAllowed() const { return allowOnlineCustom != 0; }
  FwDetectorOcStorage const& OnlineCustomization() const { return ocStorage; }
  u64 Handle() const { return network.handle; }
  long ContextsInFlight() const;
  // The network-output buffer of context i (null before Enable).
  u8* ContextOutput(u32 i) const;

 private:
  struct sMetaRecord {
    CBuffer* internal;
    CBuffer* host;
    u8 const* meta;  // sMetaData, null when too small
    sDcnFaceMetaRecord m;
  };
  struct sContext {
    CBuffer* buffers[kDcnFrameBuffers];
    u8 inUse, depth;
    u32 kind;
    u64 channel;
    u32 sideLength;
    u8 side[kDcnSideBytes];
    u32 frame;
    u32 logIndex;
    u64 input, output;
    u64 start, done;
    lumoMsg completion;
    sCIspFwDetectorFDResults results;
    uDcnCallBlock call;
    sMetaRecord meta;
    u64 flags;
    u8 bracket;
    u8* injected;  // where a host-injected input is copied
    bool injectedUsed;
    bool storedInput;  // the network ran on the stored test input
  };

  void CmdPropertyWrite(void* args, u32 size);
  void Release(CBuffer** buffers, u32 count);
  void ResolveMeta(CBuffer** buffers, sMetaRecord* r) const;
  u32 MetaU32(sMetaRecord const& r, u32 at) const;
  u8 MetaU8(sMetaRecord const& r, u32 at) const;
  u64 MetaU64(sMetaRecord const& r, u32 at) const;
  bool Replay(sMetaRecord const& r) const;
  sFrameLog& Log();
  void SkipFrame(sMetaRecord const& r, CBuffer** buffers, u32 sideLength, void const* side, bool depthSet,
                 u32 frame, u32 request, char const* why);
  int NetProcess(u32 index);
  static void dcnDone(_sDCNProcedureCallParam* call, u32 ignored);
  void PostProcess(u32 index);
  void TestNetOutput(sContext const& c);
  void TestRepeatedDecode(sContext const& c, u64 stamp);
  int SendOutput(CBuffer* const* buffers, u32 sideLength, void const* side);
  int SendOutput_D(CBuffer* const* buffers, u32 sideLength, void const* side);
  int Post(u32 output, CBuffer* const* buffers, u32 sideLength, void const* side);
  void ContextRelease(u32 index);
  void FreeResources();

  u8 enabled;
  int enableResult;
  SEMA semaphore;
  bool semaphoreOwned = true;  // until the task takes it
  CIspEngineDCNAgentVuno* agent;
  sDcnRunTimeCfg network;
  sContext* contexts;
  CIndexPool* contextPool;
  CPipe* postProcPipe;
  u64 postProcInput;
  FwDetectorFdPostProc* post;
  FwDetectorFdPostProcState* postState;
  u8* memory;
  u32 memoryHandle;
  FwDetectorOcStorage ocStorage;
  sCIspFwDetectorFDResults lastResults;
  sCIspFwDetectorFDResults repeatResults;  // the second decode of the repeated post-processing test
  u8 resultsPresent;
  u32 inputSource, inputType;
  u8 outputDisconnected, singleFrame, allowOnlineCustom, disableFov, perfTest, saveResults, skipDepth,
      testNetOutput, repeatTest, logsAtStop, logsSlow;
  u32 fakeBox;
  i32 flowType;
  sCIspFwDetectorFdFov fov;
  u64 channelStartUs;
  u8 fovWarned, irSeen, depthSeen;
  u32 lastIr, lastDepth;
  sStatistics statistics;
  sFrameLog* frameLogs;
  u32 logIndex;
  u64 messageCounter;
};
