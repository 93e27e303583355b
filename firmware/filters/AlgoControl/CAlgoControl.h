// The processing controller of the ISP back end: one task for every camera
// channel. Frames, statistics and 3A results arrive on its inputs, a state
// machine per channel decides when a frame may run, the hardware subclass
// configures the back end for it and sends it to the channel's video or
// still flow, and the frame waits in the sent queue until the flow returns it.
#pragma once

#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFifo.h"
#include "lumo/CMsgQueue.h"
#include "lumo/CMultiFilter.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"

class CAlgoControl;
class CBuffer;
class CDistDrv;
class CFlowBase;
class CIspEngineClientVuno;
class CLuxAdaptiveController;
class CVisCtrlDrv;

enum eAlgoControlOutput : u32 {
  CALGOCONTROL_OUTPUT_LTM = 0,
  CALGOCONTROL_OUTPUT_FLOW = 1,
  CALGOCONTROL_OUTPUT_DPC_STAT = 2,
  CALGOCONTROL_OUTPUT_FPCAFE = 3,
  CALGOCONTROL_OUTPUT_RGBHIST = 4,
  CALGOCONTROL_OUTPUT_FLOW_STILL = 5,
  CALGOCONTROL_OUTPUT_AE = 6,
  CALGOCONTROL_OUTPUT_AF_STAT0 = 7,
  CALGOCONTROL_OUTPUT_AWB = 9,
  CALGOCONTROL_OUTPUT_LSC = 10,
  CALGOCONTROL_OUTPUT_TME = 11,
  CALGOCONTROL_OUTPUT_GDE = 12,
  CALGOCONTROL_OUTPUT_DPM = 13,
  CALGOCONTROL_OUTPUT_FD_SINK = 14,
  CALGOCONTROL_OUTPUT_FOD = 15,
  CALGOCONTROL_OUTPUT_VISION_RESIZE = 16,
  CALGOCONTROL_OUTPUT_KEY = 17,
};

enum eAlgoControlFlowType : u32 { kAlgoFlowVideo = 0, kAlgoFlowStill = 1, kAlgoFlowOther = 2, kAlgoFlowTypes = 3 };

// Channel states and events.
enum eAlgoChState : u32 { kAlgoChStopped = 0, kAlgoChIdle = 1, kAlgoChProcess = 2, kAlgoChHold = 3, kAlgoChWaitResource = 4 };
enum eAlgoChEvent : u32 {
  kAlgoEvStart = 0,
  kAlgoEvStop = 1,
  kAlgoEvProcess = 2,
  kAlgoEvDone = 3,
  kAlgoEvRelease = 4,
  kAlgoEvStartOfPass = 7,
  kAlgoEvStartOfStep = 8,
  kAlgoEvRetry = 9,
  kAlgoEvNoResource = 10,
  kAlgoEvHold = 11,
};

// The block drivers of a channel, in the descriptor's order.
enum eAlgoDriver : u32 {
  kDrvRawProc, kDrvNoiProc, kDrvClrProc, kDrvBESProc, kDrvBEIFProc, kDrvBLC0, kDrvBLC1, kDrvRscl0, kDrvRscl1,
  kDrvLSCAdaptive, kDrvLSC, kDrvFD, kDrvVisStats, kDrvFEStats0, kDrvFEStats1, kDrvWBG, kAlgoDrivers
};

struct sAlgoControlStatsStream {
  u8 enable;
  u8 decX, decY, decPad;
  u8 decimation, decimationOff;
  u16 fullW, fullH, curW, curH;
  u16 windowCount;
  u16 gains[4];
  u16 lumaWeights[3];
  u16 windowLimit;
  u8 statsDma[kAlgoFlowTypes][7];
};

struct sAlgoControlChDescr : sAlgoControlSizeState {
  CAlgoControl* owner;
  CFlowBase* videoFlow;
  CFlowBase* stillFlow;
  u8 videoFlowRunning, stillFlowRunning;
  u64 channel;
  void* fsm;
  CMsgQueue* inQueue;
  CMsgQueue* sentQueue;
  CMsgQueue* stillQueue;
  sEntry* curEntry;
  sEntry* stillPassEntry;
  sEntry* videoPassEntry;
  u8 mpActive, msActive, stillActive, prevStill;
  CObject* drivers[kAlgoDrivers];
  CLuxAdaptiveController* luxCtrl;
  CVisCtrlDrv* visCtrl;
  u8* statHdr[2];
  sAlgoControlStatsStream stats[3];
  u16* toneWork;
  u16* ctfTable;
  u8* setupScratch;
  u8* dpcTable[2];
  u32 dpcTableSize[2];
  u32 dpcTableParam[2];
  struct {
    u32 mpMode;
    u16 passId;
    i32 frame, frame2;
    u32 dataExp, dataAct;
    void* request;
    i32 requestIndex;
    u8 going, awbCopied;
  } mpInfo;
  struct {
    u32 msMode, stepId;
    i32 frame;
    u8 going;
  } msInfo;
  u8 stepGate, stepCredit;
  void* resource;
  i32 resourceIndex;
  u8 awbCopy[912];
  u8 msEnabled, msMaster;
  u8 started;
  u64 stillReq, bufRecvd, frameDropped;
  u32 sentVideo, sentStill;
  u8 orderSync;
  u32 camProcMode;
  u8 dmaEnable[kAlgoFlowTypes][42 + 7];
  u16 rnfRadiusScale;
  u16 rnfRadialGains[257];
  u16 wbGainManual[4];
  i16 ccmManual[9];
  u16 gammaTable[257];
};

class CAlgoControl : public CMultiFilter {
 public:
  enum : u32 { kInputsPerPort = 14, kInputPorts = 2, kOutputsPerPort = 18, kPoolsPerChannel = 5 };
  enum : u32 { kStatHeaderBytes = 1112, kLTMAuxBytes = 35328, kWarperBytes = 1728, kWarperBuffers = 20 };
  enum : unsigned long { kStackArgument = 10240 };

  CAlgoControl(char const* name, CObject* parent, int priority, unsigned long queueDepth, unsigned long channels);
  ~CAlgoControl() override;

  using CObject::Info;
  int Info() const override;

  int Started() override { return 0; }
  int Stopped() override { return 0; }
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int SignalProcessor(long semaphore) override;

  // Inputs numbered port-major: (port x channels + channel) x 14 + index.
  unsigned long IndexCompose(unsigned long channel, unsigned long port, unsigned long index) override;
  unsigned long IndexChannel(unsigned long pin) override;
  unsigned long IndexPort(unsigned long pin) override;

  // Port-0 inputs at once; the port-1 inputs through the task.
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, int timeout);
  u8 IsChannelStarted(unsigned long channel) const { return mpChDescr[channel].started; }

  // Sizes of every back-end stage for a frame: written into the descriptor
  // and programmed into the block drivers' region and size registers.
  virtual void ImageSizeSetup(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata,
                              sFrameExtraInfo const* extra);
  // Amends a frame's host metadata record with what the back end did to it.
  virtual void UpdateHostMetaData(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata,
                                  sFrameExtraInfo const* extra);
  // Appends one camera's summary to a multi-camera group's record.
  virtual void FillSlaveMetaData(CBuffer* group, CBuffer* own, sFrameExtraInfo const* extra, unsigned long channel);
  virtual void CopySidebandToHostMetadata(void*, u32) {}
  // The frame's histogram layout into a processed frame's 24-byte record.
  virtual void FillHITHInfo(unsigned long channel, u8* record);

  // A slave camera's LTM geometry from its master's (not built: they leave
  // the slave geometry unused).
  virtual void ComputeSlavePreviewLTMSizeGridInfo(unsigned long master, unsigned long slave, void* metadata);
  virtual void ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave, void* metadata,
                                                sAlgoRegion* region, u16* blockW, u16* blockH, i32* startX,
                                                i32* startY);
  // The hardware subclass's adjustments of the LTM geometry (none here).
  virtual void AdjustMasterStillLTMSizeAndGrid(unsigned long, void*, sAlgoRegion*) {}
  virtual void AdjustSlavePreviewLTMSizeAndGrid(unsigned long, void*) {}

  // The hardware subclass's share.
  virtual int ChannelInit(unsigned long channel) = 0;
  virtual int CreateHWDriver(unsigned long channel) = 0;
  virtual int ReturnIspClientReq(unsigned long channel, i32 index) = 0;
  virtual int StatsBuffFree(unsigned long channel, sEntry* entry) = 0;

  // The hardware subclass's per-frame share; the core answers -1.
  virtual int GetResource(unsigned long channel);
  virtual int ChannelProcess(unsigned long channel, sEntry* entry);
  virtual int ChannelMultiStepProcess(unsigned long channel, sEntry* entry);
  // Builds the engine request of the channel's current frame (curEntry).
  virtual int SendReqToFlow(unsigned long channel);
  virtual int SendReqToStillFlow(unsigned long channel);
  // A returned frame's statistics: the entry is the frame's sent-queue entry,
  // the buffers the flow's statistics record.
  virtual int ChannelStatProcess(unsigned long channel, sEntry* entry, CBuffer** buffers, unsigned long count);
  virtual int ChannelStatStillProcess(unsigned long channel, sEntry* entry, CBuffer** buffers, unsigned long count);
  // Per-frame set-ups of the core on a configured frame's entry (metadata in
  // buffer 1, host metadata in buffer 2, the side record as its extra
  // bytes): -1 for an entry without a metadata record. MiscSetup is not
  // built yet and answers -1.
  virtual int ImageSizeSetup(unsigned long channel, sEntry* entry);
  virtual int MiscSetup(unsigned long channel, sEntry* entry);
  virtual int UpdateHostMetaData(unsigned long channel, sEntry* entry);

  // Whether the head frame of a channel may start now (not built here: no
  // frame starts).
  virtual int StartOfFrameInit(unsigned long channel, void* metadata, bool video);

  virtual void ParamReset(unsigned long channel);
  void StatsParamReset(unsigned long channel);
  void ResetDecimationSetting(unsigned long channel, u32 stream);
  virtual void StreamStopParamReset(unsigned long channel);
  virtual void ResetDMAEnableState(unsigned long channel, u32 flowType);

  // Operations of the command set, not built: they answer -1.
  virtual int DownstreamInit(unsigned long channel, CObject* videoFlow, CObject* stillFlow, CIspEngineClientVuno* client);
  int Reset(unsigned long channel);
  int FDEnable(unsigned long channel, bool on);
  int FDSuspend(bool on);
  int StatEnable(unsigned long channel, u32 kind, bool on);
  void DistortionDriverSet(CDistDrv* d) { distortionDriver = d; }
  CDistDrv* DistortionDriverGet() const { return distortionDriver; }

  sAlgoControlChDescr* Descriptor(unsigned long channel) { return &mpChDescr[channel]; }
  unsigned long Channels() const { return mChannels; }
  long SignalSemaphore() const { return mpSignalSem; }
  CMsgQueue* OutQueue(u32 i) const { return mpOutQueue[i]; }
  CFifo* OrderFifo(u32 i) const { return mpOrderFifo[i]; }
  CPool* EntryPool() const { return mpEntryPool; }
  CBufferPoolStatic* LTMAuxPool() const { return mpLTMAuxPool; }
  CBufferPoolStatic* StatHeaderPool() const { return mpStatHeaderPool; }
  CBufferPoolStatic* WarperPool() const { return mpWarperPool; }

  static sCFSMElem const channelFSMDefinition[];
  // Channel state machine actions; the context is the descriptor.
  static int FSMChStart(void* context);
  static int FSMChStop(void* context);

  u8 mPassCount[5];
  u8 mStepCount[6];
  u32 mDataDependency[5][4];
  u32 mDebugMask = 0;
  u8 mSubLogLevel[8] = {};
  u32 mStillInFlight = 0;
  struct {
    u8 enable, master;
    u32 expectMask, masterChannel, statsMasterChannel, doneMask;
    u8 participants;
  } mSyncConfig;
  u8 mLastStarted[2];
  u8 mFdLevel[4], mFdPeriod[4];
  struct {
    u16 count;
    float ratio;
    u8 flag;
  } mSyncReport = {};
  u16 mBaseGamma[257];

 protected:
  void FreeEntry(sEntry* e);

  unsigned long mChannels;
  u64 mQueueDepth;
  CPool* mpEntryPool = nullptr;
  long mpSignalSem = 0;
  long mpFlowAckSem = 0;
  sAlgoControlChDescr* mpChDescr = nullptr;
  CMsgQueue* mpOutQueue[2] = {nullptr, nullptr};
  CFifo* mpOrderFifo[2] = {nullptr, nullptr};
  CBufferPoolStatic* mpLTMAuxPool = nullptr;
  CBufferPoolStatic* mpStatHeaderPool = nullptr;
  CBufferPoolStatic* mpWarperPool = nullptr;
  u16* mGammaWork = nullptr;
  bool mSignalSpawned = false;
  CDistDrv* distortionDriver = nullptr;
};
