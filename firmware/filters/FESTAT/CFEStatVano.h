// The front-end statistics filter of one channel, its task side: commands
// applied at once or at a frame boundary, and the state machine that takes
// each frame through programming, collection of every statistics kind the
// frame expects, completion, and the stop.
#pragma once

#include "filters/FESTAT/CFEStat.h"
#include "filters/FESTAT/FEStatDecimation.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CFSM.h"
#include "rtxcapi.h"

enum eFEStatState : u32 {
  FEStatCreated = 0,
  FEStatIdle = 1,
  FEStatStopped = 2,
  FEStatReady = 3,
  FEStatCollecting = 4,
  FEStatCollectingNext = 5,
  FEStatStopping = 6,
  FEStatStoppingNext = 7,
};

enum eFEStatEvent : u32 {
  FEStatEvReset = 0,
  FEStatEvStart = 3,
  FEStatEvStop = 4,
  FEStatEvCommand = 5,
  FEStatEvTrigger = 6,
  FEStatEvInput = 7,
  FEStatEvInputNext = 8,
  FEStatEvAEStats = 9,
  FEStatEvAWBStats = 10,
  FEStatEvAFStats = 11,
  FEStatEvLTMStats = 12,
  FEStatEvHRStats = 13,
  FEStatEvFrameDone = 14,
  FEStatEvAllStats = 15,
  FEStatEvTearDown = 16,
  FEStatEvHwReset = 17,
};

// Bits of control and completed control.
enum : u32 {
  FESTAT_CTRL_AE = 1,
  FESTAT_CTRL_AWB = 2,
  FESTAT_CTRL_AF = 4,
  FESTAT_CTRL_LTM = 8,
  FESTAT_CTRL_HR = 16,
  FESTAT_CTRL_ALL = 32,
};

enum : u32 {
  CFESTAT_OUTPUT_AE = 0,
  CFESTAT_OUTPUT_AF = 1,
  CFESTAT_OUTPUT_AWB = 2,
  CFESTAT_OUTPUT_HDR = 3,
  CFESTAT_OUTPUT_LSC = 5,
  CFESTAT_OUTPUT_FOD = 6,
  CFESTAT_POOL_STATS = 0,
};

struct sProcessingFrameDescr {
  sEntry* input;
  u32 inputType;  // 1 = read from memory, 5 = special pixel-output frame
  u32 destBank;
  CBuffer* stats;
  u64 destRoom;  // bytes of the statistics destination
  CBuffer* pixelOut;
  u64 statsDest;
};
static_assert(sizeof(sProcessingFrameDescr) == 48);

class CDMADrv;
struct sFrameExtraInfo;

// The transition table of the filter's state machine.
sCFSMElem const* FEStatFSMDefinition();

class CFEStatVano : public CFEStat {
 public:
  enum : u32 { kSignals = 9, kStopTimeoutMs = 250, kHeaderSize = sizeof(_FE_3A_Stats_Vuno) };
  CFEStatVano(char const* name, CObject* parent, int priority, u32 depth, unsigned long channel,
              unsigned long inputs = kInputs, unsigned long outputs = kOutputs, unsigned long pools = kPools);
  ~CFEStatVano() override;
  // Creates the state machine, the signals, the header and the task; the
  // block driver may be absent (commands are then accepted but not run).
  int Initialization(CISPFEStatsDrvVuno* driver);

  using CObject::Info;
  int Info() const override;
  int SetupExecute() override;
  int TearDownExecute() override;
  int Started() override;
  int Stopped() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  int SignalProcessor(long semaphore) override;
  void CmdAcknowledge() override;

  virtual void InterruptsRegister() {}
  virtual void InterruptsUnregister() {}
  virtual void InterruptsMask() {}
  virtual void InterruptsUnmask() {}
  virtual void StatHdrBufferFill();
  virtual void StatInterruptSelect() {}
  virtual void AEStatsProcess() { completedControl |= FESTAT_CTRL_AE; }
  virtual void AFStatsProcess() { completedControl |= FESTAT_CTRL_AF; }
  virtual void AWBStatsProcess() { completedControl |= FESTAT_CTRL_AWB; }
  virtual void LTMStatsProcess() { completedControl |= FESTAT_CTRL_LTM; }
  virtual void HDRStatsProcess() { completedControl |= FESTAT_CTRL_HR; }
  using CFEStat::Reset;
  virtual void Reset();
  // The block's hardware reset after a forced stop (none without a block
  // driver).
  virtual void HwReset();
  virtual void SetDefaultPreISPCrop(u32, u32, u32, u32) {}
  // Programs the block for the frame of a descriptor: its register bank,
  // the commands waiting for a frame, the statistics destination and every
  // DMA into it, pixel output, windows, gains, raw input, lens-shading grid,
  // data path and input selection.
  virtual void InputProcessCommon(sProcessingFrameDescr* frame);
  // The block's gain, colour and filter stages from the frame's metadata.
  virtual void MetaDataProcess(sProcessingFrameDescr* frame);
  virtual void MetaDataProcessAFBayerYFilter(sMetaData* meta);
  // The misc block's reserve and size in the header, again after each
  // frame's AF header update.
  virtual void UpdateMiscStatDMASize();
  // The tile origin of the header after a tile region change.
  void StatHdrTileOffsetUpdate();
  // The local histogram into the frame's host metadata.
  void UpdateLocalHistogram();
  // Hooks of the generation.
  virtual void DecimationProcess(sProcessingFrameDescr*) {}
  virtual void InputProcessPDP(sMetaData*, sFrameExtraInfo const*) {}
  virtual void ConfigAFTile(sMetaData*) {}
  // The sensor's phase-detection layout, kept for the generation.
  virtual void PDPInfoStore(PDAF::Sensor const&) {}
  virtual void UpdateHostMetaAFWindow(sProcessingFrameDescr*) {}
  // The block's raw input DMA and pixel output DMA; none on a shadow block.
  virtual CDMADrv* RawInputDMA() { return nullptr; }
  virtual CDMADrv* PixelOutputDMA() { return nullptr; }
  // The master channel of this channel's group (itself when none).
  virtual u32 MasterChannel() const;
  // The faces the frame's AF face window follows; none by default.
  virtual void FrameFaces(sMetaData* meta, sFEStatFaces* out);
  // The header at the start of the current frame's statistics destination
  // (the messages to the consumers are the generation's).
  virtual void OutputPrepare();
  virtual void RegDump() {}

  // What tests and the debug views read.
  int State() const;
  u32 Control() const { return control; }
  u32 CompletedControl() const { return completedControl; }
  u32 FrameCounter() const { return frameCounter; }
  u32 InputMode() const { return inputMode; }
  u32 BankOpMode() const { return bankOpMode; }
  long Signal(unsigned i) const { return i < kSignals ? signals[i] : 0; }
  _FE_3A_Stats_Vuno const* Header() const { return header; }
  u32 BlcGain(unsigned c) const { return c < 4 ? blcGain[c] : 0; }
  u64 CommandsInUse() const { return cmdInUse; }
  // The channel's window geometry and decimation; null without a block driver.
  CFEStatWindows* Windows() const { return windows; }
  CFEStatDecimation* Decimation() const { return decimation; }
  u32 InputsQueued() const { return (u32)inputQueue->Count(); }
  u32 StatsBufferSize() const { return statsBufferSize; }
  sProcessingFrameDescr const* Current() const { return cur; }
  sProcessingFrameDescr const* Next() const { return next; }
  // Bytes of the statistics destination of the frame programmed last.
  u32 DestinationCapacity() const { return destCapacity; }

  // Runs one command element's handler on the register banks the bank mode
  // asks for.
  void CmdRun(sEntry* e, bool bothBanks);
  void CmdReturn(sEntry* e);

 protected:
  // Set by the generation: control is what the frame expects.
  u32 control = 0;
  u32 completedControl = 0;
  u32 hold = 0;
  u32 secondPassSeen = 0;
  u64 expected[5] = {};
  u64 collected[5] = {};
  u32 frameCounter = 0;
  u32 dataPath = 0;
  u32 inputWidth = 0, inputHeight = 0;
  u32 inputMode = 2;
  u32 mode = 2;
  u32 bankOpMode = 0;
  u32 pixelOutSource = 7, pixelOutDest = 0;
  u32 blcGain[4] = {4096, 4096, 4096, 4096};
  u32 blcLow[4] = {}, blcSecond[4] = {};
  u8 outputSwitch[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
  u8 localHistToMeta = 0;
  u8 rawAvgMode = 0;
  u8 useAFSource = 0;
  u64 afSourceChannel = 0;
  u8 pendingDecimation[2] = {};
  u8 decimationUpdate = 0;
  u8 colorHistCapture = 0;
  void* colorHistDest = nullptr;  // the colour-histogram capture's area
  sCIOObjectCmd* colorHistCmd = nullptr;  // its caller, held until the copy
  u8 awbPending = 0;              // the next AWB read-out marks the metadata
  u8 initialised = 0;
  u8 firstFrame = 1;
  u8 stopped = 1;
  u8 lastCapture = 0, captureChanged = 0;
  sProcessingFrameDescr* cur = nullptr;
  sProcessingFrameDescr* next = nullptr;
  _FE_3A_Stats_Vuno* header = nullptr;
  CISPFEStatsDrvVuno* drv = nullptr;
  CMsgQueue* bankReplayQueue = nullptr;
  sEntry* currentCmd = nullptr;
  u8* currentArgs = nullptr;
  sCIOObjectCmd* stopCmd = nullptr;
  sCIOObjectCmd* gammaCmd = nullptr;
  long signals[kSignals] = {};
  CLKBLK* stopTimer = nullptr;
  u64 cmdInUse = 0;
  void* afWindowsArea = nullptr;
  CFEStatWindows* windows = nullptr;
  CFEStatDecimation* decimation = nullptr;
  // Statistics buffer size of the layout (header word 0).
  u32 statsBufferSize = 0;
  u32 destCapacity = 0;
  // The filter's copies of block settings that the metadata scales.
  i16 afHorzCoef[4][4] = {{-871, -1149, -1358, 6757}, {-871, -1149, -1358, 6757},
                          {-871, -1149, -1358, 6757}, {-871, -1149, -1358, 6757}};
  i16 afBayerYWeights[3] = {4899, 9617, 1868};
  i16 ccmCopy[9] = {};
  i16 csc2Copy[9] = {};
  u16 lscGrid[6] = {};
  u8 afOverride[2] = {};
  u8 slinOff = 0;
  sBTRect awbFaceRect{};
  // Redirected destinations of a special frame's thumbnails and local
  // histogram (0: into the statistics buffer).
  u64 thumbRedirect = 0, localRedirect = 0;
  // The descriptors whose local histogram went elsewhere: nothing of it is
  // in their statistics buffer to copy.
  sProcessingFrameDescr const* localElsewhere[2] = {};
  u32 slinScratch[kFEStatSlinEntries] = {};

  void LSCGridProgram(sProcessingFrameDescr* frame);
  // The grid for the current scale and crop; the DMA size too for a frame.
  void LSCGridApply(u32 firstPixel, u16 const grid[6], u64 table, u32 tableSize, bool dmaSize);
  // Windows, block size, the statistics DMAs and the metadata programming
  // of a frame with a statistics destination.
  void ProgramStatistics(sProcessingFrameDescr* frame, sMetaData* meta, u32 width, u32 height);
  // The register bank a frame's extra names.
  static u32 RegisterBankOf(sProcessingFrameDescr const* frame);
  void SlinLoad(u8 const* table);

 public:
  // State-machine actions (run on the filter's task).
  void Post(u32 event);
  void EventCmd();
  void EventCmdStopped();
  void EventStart();
  void InputProcess();
  void InputProcessNext();
  void MemoryRunGo(sProcessingFrameDescr* frame, bool withDMAInfo);
  void EventInputQueue();
  void ProcessCompleted();
  void ProcessCompletedMark(u32 bit);
  void ProcessCompletedToNext();
  void EventStopping();
  void EventStop(bool inReady);
  void EventAllStatCollected();
  void CmdQueuesFlush();
  void HeldDrain();
  void ReadyEnter();
  void WaitForStats();
  void AckSaved(sCIOObjectCmd* c);
  // A colour-histogram capture that will get no frame fails.
  void ColorHistCaptureCancel();
  void CommandsApply();
  int CmdCheck(unsigned long id, u8 const* p);
  void ForcedStop();
  void CmdRefused();
  CISPFEStatsDrvVuno* Drv() const { return drv; }
  _FE_3A_Stats_Vuno* Hdr() { return header; }
  friend struct FEStatHandlers;
};
