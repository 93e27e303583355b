// The common base of the frame flows: tasks serving every camera channel
// that take one frame at a time from processing control, turn it into an
// ISP-engine job, wait for the engine's completion and send the results on.
// Also the per-channel state machine, the job id that tags one engine job
// from submission to completion, and the depth of the acknowledgement pipe
// that the engine's completion callback posts into.
#pragma once

#include "IspEngine/IspRegMap.h"
#include "common/imageflow/ImageFlowPipeTable.h"
#include "lumo/CFSM.h"
#include "lumo/CMsgQueue.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

// Where a channel of a flow is. The table has no actions: it only records the
// state, which job preparation and completion handling read.
enum eFlowChState : u32 {
  FLOW_CH_STOPPED = 0,   // the flow task is not running
  FLOW_CH_IDLE = 1,      // task running, channel not set up
  FLOW_CH_SET_UP = 2,    // engine client, interrupt and DMA managers taken
  FLOW_CH_RUNNING = 3,   // frames are turned into jobs
  FLOW_CH_DRAINING = 4,  // stop requested while jobs were pending
};

enum eFlowChEvent : u32 {
  FLOW_CH_EV_STARTED = 0,
  FLOW_CH_EV_STOPPED = 1,
  FLOW_CH_EV_SET_UP = 2,
  FLOW_CH_EV_START = 3,
  FLOW_CH_EV_STOP_PENDING = 4,
  FLOW_CH_EV_STOP_DONE = 5,
  FLOW_CH_EV_EXIT = 6,
  FLOW_CH_EV_DRAINED = 7,
  FLOW_CH_EV_STOP_TIMEOUT = 8,
};

// The transition table of every channel machine.
sCFSMElem const* FlowChannelFsmTable();

// Creates the machine "FSMCh" + two-digit channel (state FLOW_CH_STOPPED,
// event queue of 8, debug level 10) on the state-machine manager; null when
// there is no manager or it refuses.
void* FlowChannelFsmCreate(u32 channel, void* context);

enum : u32 {
  // Queued frames, pipeline-information records and jobs a channel keeps.
  kFlowBaseChannelQueueDepth = 8,
  // Jobs of one channel that can wait for their completion at once: each
  // holds a pipeline-information record, of which a channel has at most
  // kFlowBaseChannelQueueDepth. Every one of them may complete before the
  // flow task runs, so the acknowledgement pipe holds all of them.
  kFlowBaseJobsInFlightMax = kFlowBaseChannelQueueDepth,
};
static_assert((u32)kImageFlowAckPipeDepth >= (u32)kFlowBaseJobsInFlightMax,
              "the acknowledgement pipe holds every job in flight");
// Job preparation stops at this many submitted jobs a channel. A stop that
// timed out leaves its lost jobs pending while the channel is set up and
// started again, so their late completions and the new ones may all be in
// the pipe at once.
enum : u32 { kFlowBaseJobsPendingMax = 2 };
static_assert((u32)kImageFlowAckPipeDepth >= 2 * (u32)kFlowBaseJobsPendingMax,
              "late and new completions of a channel fit the acknowledgement pipe");

// Job id: bits 28-31 flow id, 24-27 channel, 8-23 frame sequence number
// (low 16 bits), 4-7 pass index, 0-3 step index.
constexpr u32 FlowJobId(u32 flow, u32 channel, u32 sequence, u32 pass, u32 step) {
  return (flow & 0xFu) << 28 | (channel & 0xFu) << 24 | (sequence & 0xFFFFu) << 8 | (pass & 0xFu) << 4 | (step & 0xFu);
}
constexpr u32 FlowJobIdFlow(u32 id) { return id >> 28; }
constexpr u32 FlowJobIdChannel(u32 id) { return (id >> 24) & 0xFu; }
constexpr u32 FlowJobIdSequence(u32 id) { return (id >> 8) & 0xFFFFu; }
constexpr u32 FlowJobIdPass(u32 id) { return (id >> 4) & 0xFu; }
constexpr u32 FlowJobIdStep(u32 id) { return id & 0xFu; }

class CBuffer;
class CIspEngineClientVuno;
class CISPLogicalDMAManagerVuno;

// Travels with every frame (filled by processing control): the 40 extra
// bytes of the frame's buffer lists. The statistics filter reads the frame
// size, the register bank and the two signals; the frame flows read the rest.
struct sFrameExtraInfo {
  u16 width;              // 0
  u16 height;             // 2
  u32 registerBank;       // 4
  u32 programmedSignal;   // 8, signalled once the frame has been programmed
  u32 noDestSignal;       // 12, signalled when the frame has no statistics destination
  u8 reserved0[4];        // 16
  u32 frameNumber;        // 20
  u32 frameWord;          // 24 (a sync record's copy: the depth-side output size)
  u8 reserved2[4];        // 28
  u8 streamIndex;    // 32, below 4
  u8 stepIndex;      // 33
  u8 byte34;         // 34
  u8 syncGroupSize;  // 35, above 1 asks for a sync record
  u8 byte36;         // 36
  u8 kind;           // 37, 2 = a still frame: no CTF reference, no auto-exposure run, no
                     // phase-detection crop offsets
  u8 flags;          // 38, bits 0, 3 and 4 go into the input entry
  u8 byte39;
};
static_assert(offsetof(sFrameExtraInfo, registerBank) == 4 && offsetof(sFrameExtraInfo, programmedSignal) == 8 &&
              offsetof(sFrameExtraInfo, noDestSignal) == 12 && offsetof(sFrameExtraInfo, kind) == 37 &&
              offsetof(sFrameExtraInfo, frameNumber) == 20 && offsetof(sFrameExtraInfo, streamIndex) == 32);
static_assert(sizeof(sFrameExtraInfo) == 40, "sFrameExtraInfo is 40 bytes");

struct sFlowBaseInputConfig {
  u16 x, y, width, height;  // the input window
  u32 dmaFormat;            // eDMAPixelFormat
  u32 packType;             // eFEPixelPackType
  u32 dataSource;           // 255 = no override
  u32 word5;
  u32 secondInput;  // bits 8-31: the height read by the second DMA of a split input
  u8 split;
  u8 pad[3];
  u32 reserved[4];
  u16 clrWidth, clrHeight;  // colour output size
  u32 tail;
};
static_assert(sizeof(sFlowBaseInputConfig) == 56, "sFlowBaseInputConfig is 56 bytes");

struct sFlowBaseOutStrmConfig {
  u16 x, y, width, height;
  u32 dmaFormat;
  u32 packType;
  u8 byte16;
  u8 flags;  // bit 0 interleaved, bit 1 to sink, bits 2-3 stream id, bits 4-5 scaler index
  u16 word18;

  bool Interleaved() const { return flags & 1; }
  bool ToSink() const { return (flags >> 1) & 1; }
  u32 StreamId() const { return (flags >> 2) & 3; }
  u32 ScalerIndex() const { return (flags >> 4) & 3; }
};
static_assert(sizeof(sFlowBaseOutStrmConfig) == 20, "sFlowBaseOutStrmConfig is 20 bytes");

struct sFlowBaseSetupInfo {
  sFlowBaseInputConfig input;
  u32 outputSelect;  // of the back-end streams
  u32 pipelineMode;
  u8 passCount;
  u8 besStreamCount;  // at most 3
  u8 pad[2];
  u32 multiPassMode;             // below 5
  u64 frameArrivalSemaphore;     // 0 = none
  CIspEngineClientVuno* client;  // the channel's engine client
  u32 destinationEnable;         // the low 16 bits are kept
  sFlowBaseOutStrmConfig stream[2];
};
static_assert(offsetof(sFlowBaseSetupInfo, stream) + 2 * sizeof(sFlowBaseOutStrmConfig) == 132,
              "sFlowBaseSetupInfo carries 132 bytes");

// The algorithm-data block of the start and update commands (8-byte words
// numbered from 0). Every buffer is retained by the channel while it holds it.
struct sFlowBaseAlgData {
  CBuffer* bufA;  // 0
  u64 winAAddress;
  u32 winASize;
  u16 winAHeight, winAWidth;
  u16 winAX, winAY;
  u32 pad3;
  CBuffer* bufB;  // 4
  u16 winBHeight, winBWidth, winBX, winBY;
  u64 winBAddress;
  u32 winBSize;
  u32 fpc0Size;              // plain value 1
  u32 fpc1Size, afe0Size;    // 2, 3
  u32 afe1Size, pool11Size;  // 4, 5
  u32 sizeE, sizeF;          // 6, 7
  CBuffer* bufC;             // 11
  u64 winCAddress;
  u32 winCSize;
  u16 winCHeight, winCWidth;
  u16 winCX, winCY;
  u32 pad14;
  CBuffer* bufD;  // 15
  u16 winDWidth, winDHeight, winDX, winDY;
  CBuffer* bufE;               // 17
  CBuffer* bufF;               // 18
  u32 clrOffset[2];            // 19: the two CLR tables in the pool-8 buffer
  u16 clrSize[2];              // 20
  u16 winAStride, winBStride;  // bytes 164, 166
  u16 winCStride;              // 21
  u16 pad21[3];
  CBuffer* bufG;  // 22
  u32 sizeG;      // 23
  u32 pad23;
};
static_assert(sizeof(sFlowBaseAlgData) == 192, "the algorithm-data block is 24 words");
static_assert(offsetof(sFlowBaseAlgData, winAStride) == 164, "window A stride at byte 164");

struct sFlowBaseStartInfo {
  u16 regConfigIndex;
  u16 streamIndex;
  u16 word2;
  u16 pad;
  sFlowBaseAlgData alg;
};
struct sFlowBaseAlgDataInfo {
  u16 regConfigIndex;
  u16 streamIndex;
  u16 word2;
  u16 pad;
  sFlowBaseAlgData alg;
  u32 inOut;  // byte 200
  u32 pad2;
};
static_assert(offsetof(sFlowBaseAlgDataInfo, inOut) == 200, "in/out word at byte 200");

// A statistics buffer descriptor (88 bytes).
struct sFlowBaseStatsBufferInfo {
  CBuffer* buffer;
  u32 stride;
  u32 pad;
  u64 address;
  u32 size;
  u16 height, width;
  u16 x, y;
  struct {
    u32 offset, size;
  } pair[6];
  u32 tail;
};
static_assert(sizeof(sFlowBaseStatsBufferInfo) == 88, "a statistics descriptor is 88 bytes");

// Face-detection processing buffers: seven (offset, size) pairs for the
// face-detection DMAs 3-9, then their seven strides.
struct sFlowBaseFDProcBufferInfo {
  struct {
    u32 offset, size;
  } pair[7];
  u16 stride[7];
  u16 pad;
};
static_assert(sizeof(sFlowBaseFDProcBufferInfo) == 72, "the face-detection configuration is 72 bytes");

struct sFlowBaseVisProcDmaDstConfigInfo {
  u32 depthFormat;  // depth-side and first vision output
  u16 depthWidth, depthHeight;
  u8 pool18Select;  // pool 18 and pack type 1 for DMA 96
  u8 pad[3];
  u32 unread[2];
  u32 format100;
  u16 width100, height100;
  u32 format101;
  u16 width101, height101;
  u8 depthEnable;
  u8 pad2[3];
};
static_assert(sizeof(sFlowBaseVisProcDmaDstConfigInfo) == 40, "the vision configuration is 40 bytes");

enum eFlowBaseOutStrmSelect : u32 {
  FLOWBASE_OUT_STRM_BES = 0,    // back-end processing streams
  FLOWBASE_OUT_STRM_BAYER = 1,  // select 1
  FLOWBASE_OUT_STRM_CLR = 2,    // colour processing
  FLOWBASE_OUT_STRM_RSCL = 3,   // raw scaler
  FLOWBASE_OUT_STRM_4 = 4,
  FLOWBASE_OUT_STRM_COUNT = 5,
};

enum eMultiPassMode : u32 { kMultiPassModeCount = 5 };
enum eMultiStepMode : u32 { kMultiStepModeCount = 6 };
enum : u32 { kDataSourceUnset = kIspNoSource, kZispSourceDone = kIspIrqSourceDone };

enum eFlowBaseCmd : u32 {
  FLOWBASE_CMD_SETUP_FLOW = 0,
  FLOWBASE_CMD_START_FLOW = 1,
  FLOWBASE_CMD_STOP_FLOW = 2,
  FLOWBASE_CMD_EXIT_FLOW = 3,
  FLOWBASE_CMD_UPDATE_ALG_DATA = 4,
  FLOWBASE_CMD_SET_REG_CONFIG = 5,
  FLOWBASE_CMD_UPDATE_INPUT_CONFIG = 6,
  FLOWBASE_CMD_ISP_ENG_JOB_DONE = 7,
  FLOWBASE_CMD_ENABLE_DMA = 8,
  FLOWBASE_CMD_STATS_BUFFER_CONFIG = 9,
  FLOWBASE_CMD_CONFIG_OUT_STREAM_SELECT = 10,
  FLOWBASE_CMD_CONFIG_OUT_STREAM = 11,
  FLOWBASE_CMD_ENABLE_SYNC_OUTPUT = 12,
  FLOWBASE_CMD_PROPERTY_WRITE = 13,
  FLOWBASE_CMD_START_CTF = 14,
  FLOWBASE_CMD_STOP_CTF = 15,
  FLOWBASE_CMD_ENABLE_OPTIONAL_PIPE_DST = 16,
  FLOWBASE_CMD_ENABLE_BEIF = 17,
  FLOWBASE_CMD_CONFIG_MULTI_PASS_MULTI_STEP = 18,
  FLOWBASE_CMD_SET_CHANNEL_RECORD = 19,
  FLOWBASE_CMD_SET_VIO_WINDOW = 20,
  FLOWBASE_CMD_SET_VIO_DOWNSCALE_FACTOR = 21,
  FLOWBASE_CMD_SET_CHANNEL_WORD = 22,
  FLOWBASE_CMD_RESERVED_23 = 23,
  FLOWBASE_CMD_RESERVED_24 = 24,
  VFLOW_CMD_FD_PROC_BUFFER_CONFIG = 25,
  VFLOW_CMD_SET_VIS_PROC_DMA_DST_CONFIG = 26,
};

// Pins of one channel: inputs and outputs are addressed as
// IndexCompose(channel, 0, index), pools as PoolIndexCompose(channel, 0, index).
enum : u32 {
  FLOWBASE_INPUT_FRAME = 0,     // frames from processing control
  FLOWBASE_INPUT_ACK = 1,       // the engine acknowledgement pipe
  FLOWBASE_INPUT_SYNC_BUF = 2,  // synchronised still input
  FLOWBASE_OUTPUT_FRAME = 0,
  FLOWBASE_OUTPUT_ALG_DATA = 1,
  FLOWBASE_OUTPUT_SYNC_BUF = 2,
  FLOWBASE_OUTPUT_RSCL_PRESCALE = 3,
};

// One frame waiting for synchronised output (96 bytes).
struct sFlowBaseSyncRecord {
  void* owner;
  u32 channel;
  u32 state;  // 0 new, 1 filling, 2 dropped, 3 ready, 4 released
  u32 count;
  u32 pairIndex;  // 0 first of a pair, 1 second
  CBuffer* slot[4];
  sFrameExtraInfo extra;
};
static_assert(sizeof(sFlowBaseSyncRecord) == 96, "a sync record is 96 bytes");

// The 24-byte record of an input entry.
struct sFlowBaseEntryData {
  u32 frameNumber;
  u32 frameWord;
  u32 flags;  // bit 0 kind 2; bits 1-3 bits 0, 3, 4 of the frame's flags byte
  u32 pad;
  void* pplInfo;  // the frame's pipeline-information record
};
static_assert(sizeof(sFlowBaseEntryData) == 24, "the entry record is 24 bytes");

// An input entry without its type word.
typedef decltype(sEntry::buffRef) sBuff;

class CFlowBase : public CMultiFilter {
 public:
  enum : u32 {
    kEntriesPerChannel = 8,
    kSyncFifoPerChannel = 12,
    kSyncQueueDepth = 8,
    kDmaManagersPerChannel = 3,
    kInFlightMaxDefault = 5,
    kQueueLimitDefault = 6,
    kStopPolls = 50,
    kStopPollTicks = 20,
    kDumpWordsEnd = 0x669C,
  };

  // The per-channel base state.
  struct sChannelInfoBase {
    u32 pipelineMode;
    u32 channel;
    CIspEngineClientVuno* client;
    u32 dataSource;       // 255 = unset
    u32 interruptSource;  // 52, source done
    i32 interruptHandle;
    sFlowBaseInputConfig inputConfig;
    u32 multiPassMode;
    u32 multiStepMode;
    u32 destinationEnable;
    u8 besStreamCount;
    u8 outputSelect[4];
    u32 seqNum;
    u32 framesDropped;
    u32 windowDrops;
    u32 dropGrace;
    u32 jobsPending;
    u32 jobsDone;
    u16 regConfigIndex[4];  // 0xFFFF = none
    u8 passCount[kMultiPassModeCount];
    u8 stepCount[kMultiStepModeCount];
    void* fsm;
    CMsgQueue* inputQ;
    CFifo* jobQ;
    CFifo* pplInfoQ;
    CFifo* pplInfoQ2;  // pass-0 records of multi-pass HDR frames
    CFifo* dmaMgrQ;
    u16 maxOutputsInFlight;
    u16 queueLimit;
    u16 oppMissed;
    long frameArrivalSemaphore;
    u16 outputsInFlight;
    // Stored values of commands 19 to 22.
    u8 channelRecord[68];
    u32 vioWindow[4];
    u16 vioDownScaleFactor;
    u8 vioDownScaleShift;  // the byte after the factor field
    u8 pad;
    u16 vioWidth, vioHeight;
    u16 channelWord;
    u8 dumpFlag;         // property 0x2005
    u8 interruptMasked;  // source 52 not unmasked by this channel
  };

  CFlowBase(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long outChannels,
            unsigned long inputs, unsigned long outputs, unsigned long pools, unsigned long signals);
  ~CFlowBase() override;
  // Also needs its channel table, entry pools and queues, and each
  // channel record's queues.
  bool Ready() const override;

  void InitChannelInfoBase(unsigned long channel, sChannelInfoBase* info);
  void UnInitChannelInfoBase(sChannelInfoBase* info);

  // Proxies: each sends its command and waits for it; the result of Cmd.
  virtual int SetupFlow(sFlowBaseSetupInfo* info, unsigned long channel) = 0;
  virtual int StartFlow(sFlowBaseStartInfo* info, unsigned long channel) = 0;
  virtual int UpdateAlgData(sFlowBaseAlgDataInfo* info, u32 inOut, u32* result, unsigned long channel) = 0;
  virtual int StartCTF(u32 format, u32 packType, bool luma, bool chroma, u16 width, u16 height, unsigned long channel);
  virtual int StopCTF(unsigned long channel, bool flag);
  virtual int StatsBufferConfig(sFlowBaseStatsBufferInfo* info, u64 which, unsigned long channel) = 0;
  virtual int FDProcBufferConfig(sFlowBaseFDProcBufferInfo* info, unsigned long channel);
  virtual int EnableBEIF(bool enable, unsigned long channel);
  virtual int EnableOptionalPipeDst(u32 mask, unsigned long channel);
  virtual int SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo* info, unsigned long channel);
  virtual int ReservedProxy();
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual void CheckSyncBufferQ();
  // 0 normally, 2 when the head frame was dropped, 3 when it waits for buffers.
  virtual int PrepareIspEngJob(unsigned long channel) = 0;
  virtual int ProcessIspEngJobDone(u32 jobId) = 0;
  virtual void DropFrame(sBuff* entry) = 0;
  virtual int DumpHWRegisters(unsigned long channel, u32 byteOffset, u32 count, u32 regConfigIndex, bool direct) = 0;
  virtual int DumpHWLutTables(unsigned long channel, u32 table, u32 offset, u32 count) = 0;
  virtual void* GetPplInfo(sFrameExtraInfo const* extra, unsigned long channel) = 0;
  virtual int ExtraSignalProcessor(long semaphore);
  virtual int ExtraCmdProcessor(unsigned long id, unsigned long size, void* args);
  virtual int CmdSetupFlow(void* args) = 0;
  virtual int CmdExitFlow(void* args) = 0;
  virtual int CmdStartFlow(void* args) = 0;
  virtual int CmdStopFlow(void* args) = 0;
  virtual int CmdUpdateAlgData(void* args) = 0;
  virtual int CmdEnableDma(void* args) = 0;
  virtual int CmdStatsBufferConfig(void* args) = 0;
  virtual int CmdConfigOutStrm(void* args) = 0;
  virtual int CmdConfigOutStreamSelect(void* args) = 0;
  virtual int CmdStartCTF(void* args) = 0;
  virtual int CmdStopCTF(void* args) = 0;
  virtual int CmdEnableOptionalPipeDst(void* args);
  virtual int CmdEnableBEIF(void* args);
  virtual int CmdSetVIODownScaleFactor(void* args);
  virtual int CmdReserved23(void* args);
  virtual int CmdReserved24(void* args);

  // Proxies that no generation changes.
  int StopFlow(unsigned long channel);
  int ExitFlow(unsigned long channel);
  int UpdateInputConfig(sFlowBaseInputConfig* config, unsigned long channel);
  int EnableDma(u32 block, u32 bit, bool enable, unsigned long channel);
  int ConfigOutStreamSelect(eFlowBaseOutStrmSelect select, u32 index, unsigned long channel, bool enable, bool toSink);
  int ConfigOutStream(eFlowBaseOutStrmSelect select, sFlowBaseOutStrmConfig* records, u32 count, unsigned long channel);
  int EnableSyncOutput(bool enable, unsigned long channel);
  int ConfigureMultiPassMultiStep(eMultiPassMode passMode, u32 passes, eMultiStepMode stepMode, u32 steps,
                                  unsigned long channel);

  // Registered with the channel's engine client for source 52; runs in the
  // engine's completion context. 1 when the job is not this flow's.
  static int IspEngineCallback(void* context, u32 status, u32 source, u32 configIndex, u32 jobId);
  // Posts a completion from inside the flow, for jobs that need no hardware.
  int SendIspEngJobDoneAck(u32 jobId);

  sFlowBaseSyncRecord* GetSyncBuffer(sFrameExtraInfo const* extra, unsigned long channel);
  void StopOutputSync(unsigned long channel);
  bool IsReadyToPrepare(sChannelInfoBase* info);
  int ShouldOutputPreivewStrm(unsigned long channel, u32 frameNumber, float rate);
  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;
  int Cmd(sCIOObjectCmd* cmd, int timeout) override;
  using CIOObject::Cmd;
  int Started() override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;

  // Read-outs.
  u32 FlowId() const { return flowId; }
  long WakeUpSemaphore() const { return wakeUp; }
  sChannelInfoBase* ChannelInfoBaseGet(unsigned long channel) const {
    return channel < inChannels && channelInfo != nullptr ? channelInfo[channel] : nullptr;
  }
  u32 ChannelStateGet(unsigned long channel) const;
  bool SyncOutputEnabled() const { return syncOutputEnabled != 0; }
  u64 SyncRecordCount() const;
  u64 SyncInputCount() const;
  u64 LastOutputChannel() const { return lastOutputChannel; }
  static u32 msFlowCnt;

 protected:
  // A command message of kind 0x04: the u64 channel, 8 unset bytes, then
  // the command's fields from offset 16; sent with Cmd and an infinite wait.
  int SendCmd(u32 id, unsigned long channel, void const* fields, u32 fieldBytes, u32 headerSize, void* reply = nullptr,
              u32 replyBytes = 0);
  CPipe* InputPipeOf(unsigned long channel, u32 index) const;
  CPipe* OutputPipeOf(unsigned long channel, u32 index) const;
  CBufferPool* PoolOf(unsigned long channel, u32 index) const;
  int PostBuffers(CPipe* pipe, u32 count, CBuffer* const* buffers, void const* extra, u32 extraBytes);
  u32 PplInfoCountAll() const;
  void EntryRelease(sEntry* entry);  // its buffer references and the entry itself
  void DropOldest(sChannelInfoBase* info);
  bool ChannelOk(unsigned long channel) const { return channel < inChannels && channelInfo[channel] != nullptr; }
  // Whether a pipeline-information record is the last of its frame (it
  // produces an output and counts in the outputs in flight).
  virtual u8 PplInfoLast(void const* record) const;
  void CmdPropertyWrite(unsigned long channel, u32 property, u32 value);
  void PostEvent(sChannelInfoBase* info, u32 event);
  // Spawns the flow's task with the wake-up semaphore; ends it (after its
  // inputs have been unbound and drained) before the derived records go.
  int TaskSpawn(unsigned long stackSize);
  void TaskEnd();

  u32 flowId;
  u32 dbgLevel1, dbgLevel2, dbgLevel3;
  u16 dbgLevel4;  // drop reports and the missing-buffer warning
  sChannelInfoBase** channelInfo;
  CPool* inputEntryPool;
  CPool* syncInputPool;
  CMsgQueue* syncInputQ;
  CPool* syncRecordPool;
  CFifo* syncRecordQ;
  u8 skipNext;
  u8 syncOutputEnabled;
  u32 pairToggle;
  u64 lastOutputChannel;
  long cmdLock;
  long wakeUp;
  u8 wakeUpSpawned;  // the task took the wake-up semaphore and gives it back
  long signalTable[2];
};
