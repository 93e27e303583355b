// The frame flow of this generation ("VFlow" for preview and video, "SFlow"
// for still processing, each serving every camera channel): per-channel
// state, the channel commands, the pipeline-information record that freezes
// a channel's configuration for one frame, the job cycle on the ISP engine,
// the DMA programming of each pipeline mode, the outputs, the status report
// and the register dump.
#pragma once

#include "filters/Flow/CFlowBase.h"

class CIspHWRegConfigVuno;
class CISPLogicalDMAVuno;

class CVideoFlowVuno : public CFlowBase {
 public:
  enum : u32 {
    kInputs = 3,
    kOutputs = 4,
    kPools = 24,
    kSignals = 1,
    kStackSize = 9216,
    kAlgDataPointers = 14,
  };
  // The channel's pools, by role.
  enum : u32 {
    POOL_BES0 = 0,
    POOL_BES1 = 1,
    POOL_BES_ALT = 2,  // pipeline mode 2 and frames of kind 2
    POOL_CLR = 3,
    POOL_BAYER = 4,  // select 1
    POOL_CLR_ALT = 5,
    POOL_ALG_DATA = 6,
    POOL_CLR_TABLE = 8,
    POOL_FPC = 9,
    POOL_AFE = 10,
    POOL_RSCL_SIDE = 11,
    POOL_CTF = 12,
    POOL_STATS0 = 13,
    POOL_STATS1 = 14,
    POOL_FD = 15,
    POOL_VIS_THIRD = 16,
    POOL_DEPTH = 17,
    POOL_VIS_18 = 18,
    POOL_VIS_SECOND = 19,
    POOL_PRESCALE = 20,
    POOL_RSCL = 21,
    POOL_STEP22 = 22,
    POOL_STEP23 = 23,
  };
  // DMA-enable words, one per hardware block.
  enum : u32 {
    DMA_BLK_SRC = 0,
    DMA_BLK_RSCL = 1,
    DMA_BLK_STAT = 2,
    DMA_BLK_BAYER = 3,
    DMA_BLK_RSM = 4,
    DMA_BLK_NOI = 5,
    DMA_BLK_CLR = 6,
    DMA_BLK_BES = 7,
    DMA_BLK_VIS = 8,
    DMA_BLK_FD = 9,
    DMA_BLK_COUNT = 10,
  };

  struct sDmaMgrRecord {
    CISPLogicalDMAManagerVuno* manager;
    u32 index;  // in the engine client's secured pool
    // The RSCL, STAT, BAYER, RSM, NOI, CLR, BES, VIS and FD words last
    // programmed with this manager (indexed like the DMA-enable words).
    u32 cached[DMA_BLK_COUNT];
  };

  struct sChannelInfoVuno : sChannelInfoBase {
    // CTF reference.
    u16 ctfWidth, ctfHeight;
    u8 ctfLuma, ctfChroma, ctfRestart;
    u32 ctfFormat, ctfPackType;
    CBuffer* ctfPing;
    CBuffer* ctfPong;
    CBuffer* keptBuffer;  // handed from one job to a later frame
    sFlowBaseOutStrmConfig outStrm[FLOWBASE_OUT_STRM_COUNT][3];
    u32 dmaEnable[DMA_BLK_COUNT];
    sFlowBaseAlgData alg;
    sFlowBaseFDProcBufferInfo fdProc;
    sFlowBaseStatsBufferInfo* stats[2];
    sFlowBaseVisProcDmaDstConfigInfo visProc;
    sDmaMgrRecord* dmaMgr;  // three records
    CBuffer* stepBuffer22;
    CBuffer* stepBuffer23;
  };

  // Job buffers of a pipeline-information record.
  enum : u32 {
    JOB_BES0 = 0,
    JOB_BES1,
    JOB_CLR,
    JOB_BAYER,
    JOB_RSCL,
    // The algorithm data's fourteen pointers, in their message order.
    JOB_CLR_TABLE,
    JOB_FPC0,
    JOB_RSCL0_SIDE,
    JOB_AFE0,
    JOB_FPC1,
    JOB_RSCL1_SIDE,
    JOB_AFE1,
    JOB_STATS0,
    JOB_STATS1,
    JOB_FD,
    JOB_VIS18,
    JOB_VIS_THIRD,
    JOB_UNUSED12,
    JOB_VIS_SECOND,
    JOB_DEPTH,
    JOB_PRESCALE,
    JOB_STEP22,
    JOB_STEP23,
    JOB_BUFFER_COUNT,
  };

  struct sIspPipelineInfoVuno {
    u32 pipelineMode;
    u32 dataSource;
    sEntry* entry;  // the frame's input entry (set when the job is prepared)
    sFlowBaseInputConfig inputConfig;
    sFlowBaseOutStrmConfig outStrm[FLOWBASE_OUT_STRM_COUNT][3];
    u32 jobId;
    u32 seqNum;
    u16 regConfigIndex;  // 0xFFFF = none
    u8 streamIndex;
    u8 stepIndex;
    u8 outputSelect;
    u8 done;  // completion arrived out of order
    u32 multiPassMode;
    u32 multiStepMode;
    u8 last;  // final pass and step of its frame
    u8 kind;
    u8 pad[2];
    u32 frameNumber;
    sFlowBaseSyncRecord* sync;
    u8 ctfLuma, ctfChroma, ctfRestart;
    u16 ctfWidth, ctfHeight;
    u32 ctfFormat, ctfPackType;
    CBuffer* ctfPing;
    CBuffer* ctfPong;
    u32 destinationEnable;
    sDmaMgrRecord* dmaMgr;
    u32 dmaEnable[DMA_BLK_COUNT];
    sFlowBaseAlgData alg;
    sFlowBaseStatsBufferInfo stats[2];
    sFlowBaseFDProcBufferInfo fdProc;
    sFlowBaseVisProcDmaDstConfigInfo visProc;
    CBuffer* job[JOB_BUFFER_COUNT];
  };

  CVideoFlowVuno(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long outChannels);
  ~CVideoFlowVuno() override;

  int SetupFlow(sFlowBaseSetupInfo* info, unsigned long channel) override;
  int StartFlow(sFlowBaseStartInfo* info, unsigned long channel) override;
  int UpdateAlgData(sFlowBaseAlgDataInfo* info, u32 inOut, u32* result, unsigned long channel) override;
  int StatsBufferConfig(sFlowBaseStatsBufferInfo* info, u64 which, unsigned long channel) override;
  int FDProcBufferConfig(sFlowBaseFDProcBufferInfo* info, unsigned long channel) override;
  int SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo* info, unsigned long channel) override;

  int PrepareIspEngJob(unsigned long channel) override;
  int ProcessIspEngJobDone(u32 jobId) override;
  void DropFrame(sBuff* entry) override;
  int DumpHWRegisters(unsigned long channel, u32 byteOffset, u32 count, u32 regConfigIndex, bool direct) override;
  int DumpHWLutTables(unsigned long channel, u32 table, u32 offset, u32 count) override;
  void* GetPplInfo(sFrameExtraInfo const* extra, unsigned long channel) override;
  int ExtraCmdProcessor(unsigned long id, unsigned long size, void* args) override;

  int CmdSetupFlow(void* args) override;
  int CmdExitFlow(void* args) override;
  int CmdStartFlow(void* args) override;
  int CmdStopFlow(void* args) override;
  int CmdUpdateAlgData(void* args) override;
  int CmdEnableDma(void* args) override;
  int CmdStatsBufferConfig(void* args) override;
  int CmdConfigOutStrm(void* args) override;
  int CmdConfigOutStreamSelect(void* args) override;
  int CmdStartCTF(void* args) override;
  int CmdStopCTF(void* args) override;
  int CmdEnableOptionalPipeDst(void* args) override;
  int CmdEnableBEIF(void* args) override;

  using CObject::Info;
  int Info() const override;

  void FreePplResource(sIspPipelineInfoVuno* record, sChannelInfoVuno* info);
  void OutputFrame(unsigned long channel, sIspPipelineInfoVuno* record);
  void OutputAlgData(unsigned long channel, sIspPipelineInfoVuno* record);
  void PrepareDmaRaw2Yuv(unsigned long channel, sIspPipelineInfoVuno* record);
  void PrepareDmaStats(unsigned long channel, sIspPipelineInfoVuno* record);
  void PrepareDmaYuv2Yuv(unsigned long channel, sIspPipelineInfoVuno* record);
  void PrepareDmaSif2BesBitPerfect(unsigned long channel, sIspPipelineInfoVuno* record);

  sChannelInfoVuno* ChannelInfoGet(unsigned long channel) const {
    return channel < inChannels && channels_ != nullptr ? channels_[channel] : nullptr;
  }
  u64 PplInfoPoolFree() const;

  // What the flow reads of a frame's metadata record (plane 0 of the input
  // list's buffer 1, an sMetaData), at these byte offsets; the flow's words
  // are its share of the record (sFlowFrameMeta), inside the record's
  // 10,744 bytes. A plane too small to hold them reads as all 0.
  enum : u32 {
    kMetaGraceByte = 53,                        // drop-report grace count
    kMetaRateFloat = 56,                        // decimation rate of the preview stream
    kMetaFlowArea = 10717,                      // the record's owners' area + 8104
    kMetaDecimationMode = kMetaFlowArea + 0,    // u32
    kMetaReuseFlag = kMetaFlowArea + 4,         // u8
    kMetaKeepFlag = kMetaFlowArea + 5,          // u8, bit 0
    kMetaPrescaleForce = kMetaFlowArea + 6,     // u8
    kMetaPrescaleRequest = kMetaFlowArea + 8,   // u32, 1 asks for a prescale output
    kMetaPrescaleTrigger = kMetaFlowArea + 12,  // s32, -1 none
    kMetaPrescaleEnable = kMetaFlowArea + 16,   // u32
    kMetaFlowAreaEnd = kMetaFlowArea + 20,
  };
  struct sFrameMeta {
    u32 decimationMode;
    u8 reuse, keep, prescaleForce;
    u32 prescaleRequest;
    s32 prescaleTrigger;
    u32 prescaleEnable;
    float rate;
  };
  static sFrameMeta FrameMetaRead(sEntry const* entry);

  // Input DMA of a data source.
  static u32 InputDmaOf(u32 dataSource);
  // The destination-mask rule of set-up: BES implies AUX; with fewer than
  // two back-end streams whose first uses scaler 1, BES becomes AUX.
  static u32 DestinationMaskAdjust(u32 mask, u32 besStreams, sFlowBaseOutStrmConfig const& first);

 private:
  u8 PplInfoLast(void const* record) const override;
  void SyncAttach(sFlowBaseSyncRecord* sync, CBuffer* s0, CBuffer* s1, CBuffer* s2, CBuffer* s3);
  // One logical DMA: address, geometry, size, format and pack type; x and
  // y offsets; the statistics-mode and linear-mode bytes. Enables it.
  static void DmaProgram(CISPLogicalDMAVuno* dma, u64 address, u32 width, u32 height, u32 stride, u32 x, u32 y,
                         u32 size, u32 format, u32 pack, u8 statMode = 0, u8 linear = 0);
  sChannelInfoVuno* InfoOfArgs(void* args) const;
  CBuffer* TakeBuffer(unsigned long channel, u32 pool);
  // A missing pool, or a host pool that never received a buffer.
  static bool NeverLent(CBufferPool const* pool);
  bool OutputPoolsTooSmall(sChannelInfoVuno const* info) const;
  void ReplaceBuffer(CBuffer** slot, CBuffer* with);
  void CopyAlgData(sFlowBaseAlgData* to, sFlowBaseAlgData const* from, bool replace);
  void ReleaseAlgData(sFlowBaseAlgData* alg);
  void CacheCheck(sIspPipelineInfoVuno* record, u32 block, u32 const* destinations, u32 count);
  void DestinationConfig(sIspPipelineInfoVuno* record, u32 destination);
  void NoticeFill(u8* notice, unsigned long channel, sIspPipelineInfoVuno const* record, bool dropped) const;
  void* MetaDataOf(sEntry const* entry) const;

  sChannelInfoVuno** channels_;
  CPool* pplInfoPool;

 public:
  // Frames dropped because an output pool they need was never lent to.
  u32 unlentDrops = 0;
};
