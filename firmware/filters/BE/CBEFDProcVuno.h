// The face-detection engine filter: one task driving the engine's TME and
// NORM stages for every channel. Finished PRE map buffers (input 4 of a
// channel) queue for TME, one at a time across all channels; after TME the
// map goes on to the channel's detector (output 0). The detectors' NORM
// requests (input 5) queue for NORM likewise; their table entries are
// completed or dropped here. Detector feedback (input 1) is kept for the
// TME programming and forwarded to processing control (output 1). PRE
// itself runs in the channels' back-end jobs; the filter keeps the engine's
// PRE block on while any channel is started.
//
// With PRE control on, the filter also runs PRE itself on frames lent from
// memory (inputs 0, 2 and 3: the offline face-detection pipe), driven by
// its PRE machines (a main one, one per channel): one frame at a time
// across all channels, into the frame's own map buffer, which then queues
// for TME like a streamed one. In the offline mode the streamed maps
// (input 4) are released, so that the detector sees only the lent frames.
// A lent frame whose PRE does not finish within kWatchdogMs is refused and
// its buffers given back. Without PRE control frames on those inputs are
// released and the PRE commands are accepted and do nothing.
#pragma once

#include "filters/BE/CNHFD1p4Drv.h"
#include "filters/BE/NhipNormTable.h"
#include "lumo/CFSM.h"
#include "lumo/CFifo.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

class CBuffer;

class CBEFDProcVuno : public CMultiFilter {
 public:
  enum : u32 {
    kChannels = 4,
    kInputs = 6,
    kFeedbackBytes = 544,
    kTMEFifo = 16,
    kNormFifo = 72,
    kWatchdogMs = 1000,
    kMapHeaderBytes = 192,
    kIrqSource = 22,
    kStatusPRE = 0x1103,
    kStatusPREDone = 0x1000,
    kStatusTMEDone = 0x2000,
    kStatusNORMDone = 0x4000,
    kNone = 0xFFFF,
  };
  // Input ports of a channel.
  enum : u32 { kPortFrame0 = 0, kPortFeedback = 1, kPortFrame2 = 2, kPortFrame3 = 3, kPortMap = 4, kPortNorm = 5 };
  // The streaming modes of ModeSet that change the filter's work: frames
  // from memory (the host's lent frames: streamed maps are released), on
  // the fly, and memory plus on the fly. Other modes change nothing here.
  enum : u32 { kModeOffline = 1, kModeStreaming = 2, kModeMemoryAndStreaming = 4 };
  // Bank modes: both register banks in turn, a single bank.
  enum : u32 { kBankDouble = 1, kBankSingle = 2 };
  // A frame lent from memory: the message on a frame input carries the
  // luma plane, the chroma plane (or none) and the map buffer PRE writes,
  // and this record as its extra bytes. PRE reads the crop and output size
  // the channel's commands 2 and 3 set.
  struct sOfflineFrame {
    u32 frameId;
    u32 format;  // 0 luma with interleaved chroma, 1 luma only
    u16 stride[2];
  };
  enum : u32 { kOfflineQueue = 4 };
  // Events of the filter's machines (one numbering for all of them).
  enum : u32 {
    kEvSetUp = 0,
    kEvTearDown = 1,
    kEvReset = 2,
    kEvStart = 5,
    kEvStop = 6,
    kEvCommand = 7,
    kEvInput = 10,
    kEvGo = 11,
    kEvDone = 13,
    kEvDrop = 14,
    kEvArmed = 15,
    kEvAccepted = 17,
    kEvNoNext = 19,
    kEvStageStopped = 20,
  };
  // States of the stage machines (main and channel).
  enum : u32 { kStStopped = 2, kStIdle = 3, kStBusy = 4, kStReady = 5, kStRunning = 6, kStStopping = 20 };
  // States of the main PRE machine and of a channel's PRE machine.
  enum : u32 {
    kPreCreated = 0,
    kPreIdle = 1,
    kPreStopped = 2,
    kPreReady = 5,
    kPreRunning = 6,
    kPreInputCheck = 14,
    kPreRunningNextCheck = 17,
    kPreNextPending = 19,
  };
  enum : u32 {
    kChCreated = 0,
    kChStopped = 2,
    kChStarted = 5,
    kChFrameRunning = 6,
    kChFramePending = 15,
    kChStopPending = 16,
    kChStopRunning = 20,
    kChStopTME = 23,
  };

  CBEFDProcVuno(char const* name, CObject* parent, int priority, u32 pool, unsigned long channels, u32 preControl);
  ~CBEFDProcVuno() override;

  // Commands of the pipeline and processing control, virtual so that a
  // class standing in for the filter can forward them. Without the PRE path
  // the PRE commands (ModeSet among them) do nothing and answer 0.
  // ModeSet waits while a lent frame is in PRE; then each channel whose
  // bank mode is double and the new mode streams (2 or 4), or single and
  // the new mode is memory (1), swaps its bank mode, sets its engine's
  // input streaming mode (on when it was single) and un-arms its source.
  virtual int ModeSet(u32 mode, bool now);
  virtual int Reset(unsigned long channel, bool now);
  virtual int SetOutputImage(unsigned long channel, u16 width, u16 height, bool now);
  virtual int SetCropRegion(unsigned long channel, u16 width, u16 height, sBTRect crop, u16 unused, bool half,
                            bool now);
  // The channel's map sizes from its driver (-1 for a bad channel).
  virtual int GetMapSize(unsigned long channel, u16* w1, u16* h1, u16* w2, u16* h2);
  virtual int QueryMapSize(unsigned long channel, u16 width, u16 height, sBTRect crop, u16 outWidth, u16 outHeight,
                           u16* w1, u16* h1, u16* w2, u16* h2);
  virtual int RegisterBankOpModeSet(unsigned long channel, u32 mode);
  // Releases the channel's maps and requests waiting for TME and NORM.
  virtual int FlushQueues(unsigned long channel);
  virtual int SetBEIFPixelFormat(unsigned long channel, u32 format, u32 inputSelect);
  virtual int SetProcessFreq(unsigned long channel, u32 frequency);
  // Switches the filter's own PRE on frames of its frame inputs on or off.
  virtual int PREControlEnable(bool on);
  bool PREControl() const { return preControl; }
  bool Offline() const { return offline; }
  // Lent frames PRE ran on, and those refused or dropped before TME.
  u32 OfflineFrames() const { return offlineFrames; }
  u32 OfflineRefused() const { return offlineRefused; }
  int ParamReset(unsigned long channel);
  u32 BankMode(u32 channel) const { return channel < nChannels ? ch[channel].bankMode : 0; }

  int SetupExecute() override;
  int TearDownExecute() override;
  int Started() override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int SignalProcessor(long semaphore) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;

  CNHFD1p4Drv* Driver(u32 channel) const { return channel < nChannels ? ch[channel].drv : nullptr; }
  // The channel whose map is in TME, whose request is in NORM (kNone when none).
  u16 ChannelInTME() const { return inTME; }
  // The states of the main PRE machine and of a channel's PRE machine.
  int PREState() const;
  int ChannelPREState(u32 channel) const;
  u16 ChannelInNORM() const { return inNORM; }

  struct sChannel {
    CBEFDProcVuno* owner;
    u16 index;
    void* pre;
    void* tme;
    void* norm;
    CNHFD1p4Drv* drv;
    u32 bankMode;
    u16 tmeGeneration, tmeWidth, tmeHeight;
    u16 outWidth, outHeight;
    sBTRect crop;
    u16 cropWidth, cropHeight;
    u8 half, drop, feedbackPending, watchdogCleared, normDrop;
    u32 fb153, fb352;
    u32 processFreq, pixelFormat, inputSelect;
    CBuffer* map;
    CBuffer* request;
    u8 feedback[kFeedbackBytes];
  };

 protected:
  // The filter's shell for a class that forwards the operations to the
  // real filter: the filter's ports with these counts (as CMultiFilter
  // takes them), but no drivers, machines, task or interrupt, so that the
  // engine keeps one owner. The operations left to this base refuse every
  // channel (-1).
  CBEFDProcVuno(char const* name, CObject* parent, int priority, unsigned long inChannels, unsigned long outChannels,
                unsigned long inPorts, unsigned long outPorts, unsigned long inputsPerPort,
                unsigned long outputsPerPort, unsigned long poolsPerPort);

 private:
  // The machine tables: 0 TME, 1 NORM, 2 a channel's TME, 3 a channel's NORM.
  static sCFSMElem const* StageTable(u32 which);
  static int ISR(void* context, u32 status, u32 source);
  void Post(void* machine, u32 event);
  void ReleaseMap(CBuffer* b);
  void DropRequest(CBuffer* b);
  void PurgeMaps(u32 channel);
  void PurgeRequests(u32 channel);
  void ProcOutput(sChannel& c, CBuffer* map);
  // The PRE path on lent frames.
  struct sOfflineInput {
    CBuffer* planes[2];
    CBuffer* map;
    sOfflineFrame frame;
    u32 channel;
  };
  void OfflineQueue(u32 channel, unsigned long count, CBuffer** buffers, unsigned long extraSize, void* extra);
  // Programs PRE for the input (sizes, maps, header); false (logged) when
  // the channel's sizes, feedback or map buffer cannot serve it.
  bool OfflineStart(sOfflineInput& in);
  // Arms the programmed input: the read DMA and the playback go.
  void OfflineTrigger(sOfflineInput& in);
  // The finished input's statistic, and its map on to TME.
  void OfflineDone(sOfflineInput& in);
  void OfflineChannelStopped(u32 channel);
  void OfflineRefuse(sOfflineInput& in);
  static void OfflineRelease(sOfflineInput& in);
  // The PRE machines' tables: 0 the main machine, 1 a channel's.
  static sCFSMElem const* PRETable(u32 which);
  // Refuses the queue's leading inputs of channels no longer started;
  // true when a started channel's input leads it.
  bool OfflineHeadReady();
  // Main PRE machine callbacks.
  static int FSMCmdExecute(void* c, long);
  static int FSMReady(void* c, long);
  static int FSMEventStop(void* c);
  static int FSMInputProcess(void* c);
  static int FSMEventDrop(void* c);
  static int FSMTriggerSource(void* c);
  static int FSMInputProcessNext(void* c);
  static int FSMProcessCompleted(void* c);
  // Channel PRE machine callbacks.
  static int FSMChEventReset(void* c);
  static int FSMChInputDrop(void* c);
  static int FSMChInputQueue(void* c);
  static int FSMChStopTME(void* c);
  static int FSMChEventStop(void* c);
  static int FSMChProcessCompleted(void* c);
  // The PRE watchdog of a lent frame: a playback without PRE-done for
  // kWatchdogMs is reset and its frame refused, its buffers given back.
  void PREWatchdog();
  void PREWatchdogArm();
  void PREWatchdogStop();
  // Resets PRE after a playback that did not finish and refuses its frame.
  void OfflineAbandon();
  // ModeSet on the filter's task; a deferred one runs once PRE is idle.
  void ModeApply(u32 mode);
  void ModeDeferredRun();
  // Un-arms the channel's frame source in a register bank: the playback go
  // of a lent frame. Live pictures are armed frame by frame by processing
  // control's face set-up, not by this filter.
  virtual void UnArmSource(u32 channel, u32 bank);
  void Watchdog();
  void WatchdogArm();
  void WatchdogStop();
  // The NORM watchdog: a NORM run without NORM-done for kWatchdogMs is
  // reset and its request dropped (or its channel's stop completed).
  void NormWatchdog();
  void NormWatchdogArm();
  void NormWatchdogStop();
  // True when a watchdog signal comes a full period after its arming: a
  // signal raised just before the timer was re-armed for a newer run is stale.
  static bool Expired(TICKS armedAt);
  // A watchdog timer (re)armed for kWatchdogMs to raise `signal`, or stopped.
  static void TimerArm(CLKBLK* timer, long signal, bool* armed, TICKS* at);
  static void TimerStop(CLKBLK* timer, bool* armed);
  // Releases a channel's deferred stop once neither stage of it is stopping.
  void StopDone(u32 channel, bool fromTME);
  int Send(u32 id, unsigned long channel, bool now, void const* data, u32 bytes);
  void ForwardFeedback(u32 channel, CBuffer* b);
  bool ValidChannel(unsigned long channel) const { return channel < nChannels && ch[channel].drv != nullptr; }

  // Machine callbacks.
  static int TMEReady(void* c, long);
  static int TMEDispatch(void* c, long);
  static int NORMReady(void* c, long);
  static int NORMDispatch(void* c, long);
  static int ChTMEInputProcess(void* c);
  static int ChTMEWaitDone(void* c, long);
  static int ChTMEProcessCompleted(void* c);
  static int ChTMEInputDropped(void* c);
  static int ChTMEStopInReady(void* c);
  static int ChTMEStopped(void* c);
  static int ChNORMInputProcess(void* c);
  static int ChNORMWaitDone(void* c, long);
  static int ChNORMProcessCompleted(void* c);
  static int ChNORMInputDropped(void* c);
  static int ChNORMStopInReady(void* c);
  static int ChNORMStopped(void* c);

  u32 nChannels;
  sChannel ch[kChannels] = {};
  void* tmeMain = nullptr;
  void* normMain = nullptr;
  CFifo tmeFifo;
  CFifo normFifo;
  u16 inTME = kNone, inNORM = kNone, lastSetUp = kNone;
  u32 preChannels = 0;  // the started channels, one bit each
  bool preControl = false, offline = false;
  sOfflineInput offlineQueue[kOfflineQueue] = {};
  u32 offlineHead = 0, offlineCount = 0;
  sOfflineInput inPRE = {};
  // A lent frame arriving on its channel's machine, and one whose PRE has
  // ended (abandoned: reset by its watchdog or its channel's stop) on its
  // way to its channel's machine.
  sOfflineInput arriving = {};
  sOfflineInput preDone = {};
  bool preBusy = false, preAbandoned = false, doneAbandoned = false;
  void* preMain = nullptr;
  u32 offlineFrames = 0, offlineRefused = 0;
  sCIOObjectCmd* modeCmd = nullptr;  // a ModeSet waiting for PRE to finish
  u32 modePending = 0;
  enum : u32 { kSigPRE, kSigTME, kSigNORM, kSigWatchdog, kSigNormWatchdog, kSigPREWatchdog, kSignals };
  long signals[kSignals] = {};
  CLKBLK* watchdog = nullptr;
  CLKBLK* normWatchdog = nullptr;
  CLKBLK* preWatchdog = nullptr;
  bool watchdogArmed = false, normWatchdogArmed = false, preWatchdogArmed = false;
  TICKS watchdogAt = 0, normWatchdogAt = 0, preWatchdogAt = 0;
  bool irqUnmasked = false;
  bool spawned = false;
  u32 irqHandle = 0;
  u32 sequence[kChannels][2] = {};
  u32 cmdSequence = 0;
  sCIOObjectCmd* stopCmd[kChannels] = {};
};
