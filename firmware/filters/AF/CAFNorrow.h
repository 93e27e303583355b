// The auto-focus filter shared by the channels: inputs (c, 0) statistics
// with the frame's metadata and host metadata, (c, 2) phase-detection
// results, (c, 3) blur-metric outputs; outputs (c, 0) the focus result to image capture, (c, 1) to the
// lens controller; pool (c, 0) the result records. Each channel has its own
// contrast core; every focus step runs on this filter's task, one a
// statistics frame, and the next waits until the frame's metadata shows the
// previous lens command in force.
#pragma once

#include "drivers/VIS/GVSQuaternion.h"
#include "filters/AF/AFFocusHint.h"
#include "filters/AF/AFFocusRoi.h"
#include "filters/AF/AFSearchSetup.h"
#include "filters/AF/CAFAFE.h"
#include "filters/AF/sBlurMOutput.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "lumo/lumoMsg.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sMetaData;

class CAFNorrow : public CAFBase {
 public:
  CAFNorrow(char const* name, CObject* parent, int priority, u32 a, u32 b);
  ~CAFNorrow() override;
  // A batch of more than 14 buffers on one port is released unread and
  // counted in oversizedBatches.
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  u64 oversizedBatches = 0;
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;
  int ChannelStopped(unsigned long channel) override;
  // A channel that starts forgets the phase-detection target its partner
  // was last synchronised to.
  int ChannelStarted(unsigned long channel) override;
  using CAFBase::Info;
  // The filter's channel count and, per channel, its focus switches.
  int Info() const override;
  // Ids above 44 are refused, whether applied at once or queued.
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  // A frame trigger also ends a focus-and-suspend wait that has settled.
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  // Focus requests the camera controller forwards (commands 26 to 44).
  virtual int FocusPosOverride(unsigned long ch, u32 position, bool apply);
  virtual int PeakTrackingEnable(unsigned long ch, bool on, bool apply);
  // direction: 1 up, 2 down, else from the lens; speed: the speed table's
  // index 0 .. 10, or with any of bits 8-11 set a search step in bits 0-7.
  virtual int PeakTrackingStart(unsigned long ch, u32 direction, u32 speed, bool apply);
  virtual int FocusModeSet(unsigned long ch, u32 mode, bool apply);
  virtual int FocusModeGet(unsigned long ch, u32* mode, bool apply);
  // Five u16: percentile, early-out count, drop ratio (64ths), minimum
  // contrast (percent), default position.
  virtual int MatrixModeConfigSet(unsigned long ch, void const* config, bool apply);
  virtual int MatrixModeConfigGet(unsigned long ch, void* config, bool apply);
  virtual int MatrixModeDebugGet(unsigned long ch, void* debug, bool apply);
  // The samples of the last search: their count, positions (u16[256]) and
  // per window (16) its scores (u64[256]) and valid word.
  virtual int ScanHistoryGet(unsigned long ch, u32* count, u16* positions, void* history);
  // The continuous-focus switch: a record of enable and variant bytes.
  virtual int ContinuousFocusEnable(unsigned long ch, void const* record);
  virtual int PDAFEnable(unsigned long ch, bool on);
  virtual int FocusHint(unsigned long ch);
  // Holds the caller until focus has settled (the settle time after the
  // last search ended; with `param`, on every started channel), or until
  // the wait's limit; fails when the channel is reset or stops first.
  virtual int FocusAndSuspendForBracket(unsigned long ch, bool param);
  virtual int FocusAndSuspendForBracketParams(unsigned long ch, u32 settleUs);
  // The host's focus-now: its 44-byte command.
  virtual int FocusNow(unsigned long ch, void const* command);
  virtual int FocusSlavePosGet(unsigned long ch, i32* position);
  virtual int FocusSlaveDistGet(unsigned long ch, i32* distance);
  virtual int FocusMultiCamBehaviorSet(unsigned long ch, u32 behaviour);
  // 11 entries of {sweep step, search step}, by speed.
  virtual int FocusPeakTrackingSpeedTableSet(unsigned long ch, void const* table);

  // The two-camera estimate of a slave channel's focus: object distance,
  // focus position with its upper and lower bounds, and the lens range
  // they lie in (the estimate's own unit).
  struct sSlaveEstimate {
    i32 distance, position, upper, lower, rangeMax, rangeMin;
  };
  // Where a slave's estimate comes from: null, the dual-camera estimate its
  // frame's metadata carries (FrameEstimate); else this source. No estimate
  // (or an empty range) and the slave runs a full search of its own.
  static bool (*slaveEstimateSource)(unsigned long channel, sSlaveEstimate* estimate);
  static bool FrameEstimate(sMetaData const* meta, sSlaveEstimate* estimate);

  // The channel's core and its state, for the controller's reports.
  CAFAFE const* Core(unsigned long ch) const { return ch < kChannels ? &state[ch].core : nullptr; }
  // The id of the last focus-now request done (0xDEADBEEF: none yet).
  u32 FocusNowDoneId(unsigned long ch) const { return ch < kChannels ? state[ch].focusNowDoneId : 0; }
  // Two-camera focus: the partner window a slave search steps on (-1:
  // none), the phase-detection target the master last drove its slave to
  // (-1: none), a focus-now marked restarted by the master, and the
  // filter-wide flags of a slave search due and of a flash frame under
  // behaviour 0.
  i32 SlaveWindowId(unsigned long ch) const { return ch < kChannels ? state[ch].slaveWindowId : -1; }
  s16 PdafSyncTarget(unsigned long ch) const { return ch < kChannels ? state[ch].pdafSyncTarget : s16(-1); }
  u8 FocusNowRestarted(unsigned long ch) const { return ch < kChannels ? state[ch].focusNowRestarted : 0; }
  // The focus-now request in force, as the host sent it (null: no channel).
  u8 const* FocusNowRequest(unsigned long ch) const { return ch < kChannels ? state[ch].focusNow : nullptr; }
  u8 MultiCamFocus() const { return multiCamFocus; }  // two-camera focus (0x72B)
  u8 MasterDrivesSlave() const { return masterDrivesSlave; }
  u8 MasterRetrigger() const { return masterRetrigger; }
  // Search starts held by property 0x736 (until the focus master's next
  // frame outside a flash sequence), and the focus master's hint capture
  // flags every channel's hint reads.
  u8 HoldSearch() const { return holdSearch; }
  u8 MasterHintCaptureFlags() const { return masterHintCaptureFlags; }
  // A flash capture is in progress on the channel: set by a frame that
  // carries a flash mark, cleared once the flash focus is reported done.
  u8 InFlash(unsigned long ch) const { return ch < kChannels ? state[ch].bInFlash : 0; }
  // A flash of two focusing cameras: its focus completes when both have.
  u8 PreFlashPartner() const { return preFlashPartner; }

  // The weighted focus score of a statistics record: the enabled AF
  // windows' scores weighted, 0 when the record holds no enabled window of
  // a weight above 0. A window's score is, in band mode (`mode`'s
  // useBands), its band 2; else its two gradient filter sums per pixel
  // (CAFAFE::SingleFilterScore).
  // With `bands`, each window's ten filter-band scores (CAFAFE::WindowBands
  // of its area and channel sums): bands 0 and 1 the two gradient filters,
  // 2 and 3 the band-pass pair, 4 and 5 the horizontal and vertical IIR, 6
  // to 9 the four horizontal filters (a filter that is off sums 0). The
  // bands of a window are brightness-normalised while `mode`'s latch for
  // it is 1; the latch is taken for the frame first (CAFAFE::NextNormLatch
  // on the window's sixth pixel count over its area).
  // With `luma`, each enabled window's luma sum. With `sums`, each enabled
  // window's area and the optional groups it carries (channel sums, sums
  // of squares, pixel counts).
  static u64 Score(u8 const* stats, u64 size, u8 const weights[16], u64* perWindow = nullptr,
                   u8* active = nullptr, u64 (*bands)[16] = nullptr, u64* luma = nullptr,
                   CAFAFE::sAFWindowSums* sums = nullptr, CAFAFE::sScoreMode const* mode = nullptr);

  // The channel's last blur-metric output (null: none since its reset).
  sBlurMOutput const* BlurOutput(unsigned long ch) const { return ch < kChannels ? state[ch].blurOutput : nullptr; }
  // Times the channel's wait for a blur-metric output at the lens ran out.
  u32 BlurWaitsRunOut(unsigned long ch) const { return ch < kChannels ? state[ch].blurStaleCount : 0; }

  // The channel's focus hint (run while property 0x741 is on), and the
  // searches it has started.
  CAFFocusHint const* Hint(unsigned long ch) const { return ch < kChannels ? &state[ch].hint : nullptr; }
  u32 HintStarts(unsigned long ch) const { return ch < kChannels ? state[ch].hintStarts : 0; }
  u8 HintArmed(unsigned long ch) const { return ch < kChannels ? state[ch].hintArmed : 0; }
  CPDAFResult const* PdafResult(unsigned long ch) const { return ch < kChannels ? state[ch].pdafResult : nullptr; }
  // Whether the hint's timer, armed t us ago on channel ch, fires for a
  // focus-now of `kind` (pending or not): on channel 1 a pending kind 1 or
  // 2 after 0.5 s; kind 0 without one after 1 s; any pending one after
  // 1.5 s; kinds 1 and 2 without one after 2.5 s; other kinds never.
  static bool HintTimerFires(u64 t, unsigned long ch, u32 kind, bool focusNowPending);
  // What hands a primary-camera frame's start to a contrast search past the
  // timer: phase detection asking for one while it sees no defocus, with
  // continuous focus on (kHintContrastRequest); else a pending focus-now
  // left to phase detection that does not wait for it, or finds it idle
  // (state 0) (kHintPdafFocusNow); else nothing (kHintNone).
  enum : u8 { kHintNone = 0, kHintContrastRequest = 1, kHintPdafFocusNow = 2 };
  static u8 HintHandOver(bool requestsContrast, bool defocus, bool cafEnabled, bool pdafFocusNowPending,
                         bool waitPdaf, u32 pdafState);
  bool SuspendedForBracket(unsigned long ch) const { return ch < kChannels && state[ch].suspendedForBracket != 0; }
  // The kind of search a start begins: the continuous-focus variant when
  // one is set (1 or 2), else by the phase-detection result's scene class
  // (0 and 1: 1, 2 and 3: 2, 4 and above: 1; no result: 1). Kind 1 is a
  // one-shot search, kind 2 peak tracking.
  enum : u8 { kStartOneShot = 1, kStartPeakTracking = 2 };
  static u8 StartKind(u8 cafVariant, CPDAFResult const* r);
  // Peak tracking's start direction (1 up, 2 down, 0 none) from the
  // result: with candidate positions, from the first two (second above
  // the first: 1, below: 2); else in state 1 from its position against its
  // target; otherwise 0.
  static u32 StartDirection(CPDAFResult const* r);
  u8 StartKindOf(unsigned long ch) const { return ch < kChannels ? state[ch].startKind : 0; }
  // 1 once the channel's last search or lens move has ended, 0 while one
  // runs, and after a flash frame or a change of the frame's roles.
  u8 AfDone(unsigned long ch) const { return ch < kChannels ? state[ch].afDone : 0; }
  // The two master/slave focus switches (properties 6 and 7, which cannot
  // be read back): a slave takes its start from the two-camera estimate,
  // and a slave runs a contrast search after its master.
  u8 MasterSlaveApsFocus() const { return masterSlaveApsFocus; }
  u8 MasterSlaveContrastFocus() const { return masterSlaveContrastFocus; }

  // A channel's place in two-camera focus for one frame: coordination on
  // (0x72B), the frame is the focus master's, the behaviour (0x732), slaves
  // independent (0x738), the two master/slave switches, and the channel's
  // phase-detection state.
  struct sMultiCamRole {
    bool multiCamFocus = false, focusMaster = false;
    u32 behaviour = 1;
    bool slaveIndependent = false, apsFocus = true, contrastFocus = true;
    u32 pdafState = 0;
  };
  // Either master/slave switch is on.
  static bool MasterSlaveFocus(sMultiCamRole const& r) { return r.apsFocus || r.contrastFocus; }
  // A slave its master leads (coordination on, not the focus master,
  // behaviour 0 or slaves independent, a master/slave switch on): its own
  // triggers start no search.
  static bool SlaveUnderMasterControl(sMultiCamRole const& r) {
    return r.multiCamFocus && !r.focusMaster && (r.behaviour == 0 || r.slaveIndependent) && MasterSlaveFocus(r);
  }
  // Such a slave whose phase detection holds (state 1): its frame takes
  // the slave step, which steps only the search its master started for it.
  static bool SlaveStepRuns(sMultiCamRole const& r) { return SlaveUnderMasterControl(r) && r.pdafState == 1; }
  // A flash frame retriggers the master (behaviour 0) or reaches the
  // partner (behaviour 1): coordination on and a master/slave switch on.
  static bool FlashReachesPartner(sMultiCamRole const& r) { return r.multiCamFocus && MasterSlaveFocus(r); }
  // The focus master's ended contrast search notifies its slaves.
  static bool MasterNotifies(sMultiCamRole const& r) {
    return r.multiCamFocus && r.focusMaster && MasterSlaveFocus(r);
  }

 private:
  // Command ids beyond the base's first eleven and the manual move.
  int MoreCommands(unsigned long ch, unsigned long id, u8* a, unsigned long argBytes);
  void BracketRelease(bool ok);
  void BracketResume();  // the bracket's capture is over: searches may start
  void BracketStep(u64 now);
  // Behaviour 0 of multi-camera focus: the master's finished search starts
  // the partner's, around the estimate when there is one. True when it
  // started one on a partner window: the frame was scored without that
  // window, so it gives the search no sample.
  bool SlaveStep(unsigned long ch, u16 at, sMetaData const* meta);
  void SlaveSearchEnded(unsigned long ch);
  // A slave search dropped or ended: the slave window goes and the host's
  // search list comes back.
  void SlaveDropped(unsigned long ch);
  // The frame's focus master and primary-camera flags. While two-camera
  // focus is on, a change of either drops a slave search due or running and
  // aborts the channel's search (with the focus hint on, the hint is told
  // instead).
  void RolesStep(unsigned long ch, sMetaData const* meta);
  // The master's notifications: its one-shot or peak-tracking search has
  // ended (the slaves forget their window; the partner's search follows
  // under behaviour 0 unless a slave search runs), or a phase-detection
  // move on it has completed (the partner's search follows under behaviour
  // 0 unless it was already driven to about the same target).
  void MasterSearchEnded(unsigned long ch);
  void MasterPdafSynchronise(unsigned long ch);
  // Every other started channel without phase detection gets `id` as its
  // slave window, when more than one channel is started.
  void SlaveWindowsSet(unsigned long master, i32 id);
  // The channel's role for this frame (the roles step has run).
  sMultiCamRole Role(unsigned long ch) const;
  // A frame's flash mark on channel c: a running one-shot search is
  // aborted and the channel is in flash; a flash (not only a pre-flash)
  // with the history buffers on searches under it from the next frame
  // whose lens is in force, with continuous focus and peak tracking off.
  void FlashSearchArm(unsigned long c, bool flashActive);
  // After the frame's focus step: a search ending in flash sets the
  // channel's flash-done flag, and the flash focus is reported done
  // (true) on the primary channel, or once both channels of a focus
  // pre-flash pair have their flag.
  bool FlashCompletion(unsigned long ch);
  unsigned long Partner(unsigned long ch) const { return ch == 0 ? 1 : 0; }
  // Coordination is on and the channel's frame, as the roles step read
  // it, is the focus master's.
  bool FocusMaster(unsigned long ch) const { return multiCamFocus != 0 && state[ch].previousMaster != 0; }
  // The focus-now command, the whole host buffer with its 12-byte header:
  // the phase-detection bytes at 12 (by phase detection) and 13 (wait),
  // the timeout (ms) at 16, the region kind at 20, the request id last.
  // The words after the kind (24 and 28) and the 64-bit word at 32 are
  // the controller's; a reset stores them as 2, 9 and 1.
  enum : u32 { kHistorySamples = 256, kFocusNowBytes = 44, kSpeedEntries = 11, kFocusNowTimeoutAt = 16,
               kFocusNowByPdafAt = 12, kFocusNowKindAt = 20, kFocusNowWaitPdafAt = 13, kFocusNowWordsAt = 24,
               kFocusNowWideAt = 32, kFocusNowIdAt = 40 };
  struct sChannel {
    CAFAFE core;
    // The last search set-up (its range and list), for the hint's record.
    sAFSearchSetup searchSetup;
    // Commands 26 to 44.
    u16 focusMode;
    u16 matrixConfig[5];
    u8 cafVariant;
    u8 startKind;  // the kind of the last search started (StartKind)
    u8 pdafRequested;
    // The last phase-detection result of input (c, 2) (heap, with the first
    // one); with it and command 36's switch on, a result of status other
    // than 0 enables phase detection, and statuses 2 and 3 drive the lens
    // while no contrast search runs.
    CPDAFResult* pdafResult = nullptr;
    u8 pdafEnabled = 0;
    // The result's state and hold byte before the last one came.
    u32 pdafPreviousStatus = 0;
    u8 pdafPreviousHold = 0;
    // A result's edge byte went from 0 to set (a phase-detection move
    // completed): held until a phase-detection step takes it.
    u8 pdafEdge = 0;
    // The phase-detection target a synchronised slave search was last
    // started for (-1: none since the channel started).
    s16 pdafSyncTarget = -1;
    // The last blur-metric output of input (c, 3) (heap, with the first
    // one); with the blur metric on, focus hint version 3 judges its tiles.
    sBlurMOutput* blurOutput = nullptr;
    // Frames in a row the lens has stood still with no blur-metric output
    // taken where it stands; at kBlurWaitFrames the channel scores on
    // contrast instead (blurStale) until an output matches the lens while
    // no search runs.
    u8 blurWaits;
    u8 blurStale;
    u32 blurStaleCount;  // times the wait ran out
    u8 lowLight;  // the frame's large-window low-light flag
    // The host's phase-detection step limit (0x70D) and the jump that
    // ends a track while phase detection moves (0x70E); a track ended so
    // marks the frame (abortSeen).
    s16 pdafStepLimit, ptAbortThreshold;
    u8 abortSeen;
    u32 focusRect[4];  // phase detection's first rectangle when the last search started
    // The panning detector's last attitude and image shifts, and this
    // frame's decision: while panning no search starts.
    _sQuaternion attitude;
    _sPanningRingBuffer panRing;
    u8 panning;
    u8 focusTrigger;  // a search starts with the next frame
    u8 oneShotHoldsCaf;
    u8 oneShotRestoresCaf;  // a one-shot under phase detection keeps continuous focus on
    u8 property727;         // stored and read back only
    u8 preFlashHint;
    // The flash: in flash, its search due (started with the next frame
    // whose lens is in force), and its end (the flash-done flag).
    u8 bInFlash;
    u8 flashSearchPending;
    u8 flashSearchStarted;  // a search under the flash began in this sequence
    u8 flashHintDone;       // and the focus hint started again from nothing
    u8 flashDone;
    u8 flashAfComplete;  // for this frame's result
    u32 peakTrackingDirection, peakTrackingSpeed, peakTrackingRequest;
    u8 focusNowPending;
    u8 focusNow[kFocusNowBytes];  // the request in force (a reset stores the default one)
    u32 focusNowId, focusNowDoneId;
    u64 focusNowTime;
    u8 focusNowSeen;  // a search started for the request in force
    u8 focusNowRestarted;  // a slave search (re)started for it, or the master's move kept it
    // Where the channel focuses, and its windows, in the processing window.
    sAFFocusRoi roi;
    sAFGridWindows grid;
    u16 blurWindows[16][4];  // and in the blur-metric engine's window
    i32 slaveFocusPosition, slaveObjectDistance;
    // The partner's window whose score a slave search steps on (-1: none):
    // the master's phase-detection window when a move on the master
    // completes, cleared when the master's contrast search ends; given to
    // the core when the slave's own search starts, cleared with it when
    // that search ends.
    i32 slaveWindowId;
    // The focus master and primary-camera flags of the previous frame (1
    // after a reset; the first frame after it takes its own).
    u8 previousMaster, previousPrimary, firstFrame;
    // A slave search around the estimate takes its own list: the host's
    // list in force is kept here meanwhile.
    u8 savedPositions[CAFAFE::kMaxPositions];
    u16 savedCount;
    u8 savedHost;
    u8 slaveListSet;
    u32 speedTable[2 * kSpeedEntries];
    // Command 25: with history buffers the per-window scores of each
    // search sample are kept (kHistorySamples x 16, heap).
    u32 historyBuffers = 0;
    u64* windowHistory = nullptr;
    // The core's scan tables: per-window scores of every sample (allocated
    // with the channel's first frame), and with history buffers the
    // per-band tables and the region's band curves.
    u64* scanWindowTable = nullptr;
    u64* scanBandTables = nullptr;
    sFilterBankScanPosAFScores* scanRegionTable = nullptr;
    u64* trackBandTables = nullptr;  // a track's per-window history of the ten bands
    u8 windowActive[16];  // the windows the last statistics frame scored
    u8 windowWeight[16];
    u16 lensMoveId;
    u16 commanded;  // the last lens position posted
    u16 seen;       // the lens position of the last statistics frame
    u8 awaiting;    // a posted move not yet seen in force
    u8 manualPending;
    u8 manualMoving;  // a manual move posted, not yet seen in force
    // The last search or move has ended (1), or one runs (0).
    u8 afDone;
    u8 suspended;  // command 1: no focus step until command 2
    u8 suspendedForBracket;  // no search starts: a bracket's capture is under way
    u16 manualPosition;
    u32 framesSeen;
    // Continuous focus (property 0x701): the mean score of the frames
    // after the last search (0 while it is being taken), the frames of it
    // still to take and their sum, the previous frame's score, and the
    // frames in a row the score has stayed away from the reference while
    // holding steady.
    u8 cafEnabled;
    u8 cafRequested;  // the host's switch (0x701, command 35): back on after a flash search
    u8 cafWarmUp;
    u64 cafWarmSum;
    u64 cafReference;
    u64 cafPrevious;
    u32 cafAway;
    u8 cafCheckPeak;  // a search ran: its peak score checks the next reference
    // The frame's total exposure (time times gains) and the frames in a row
    // it has kept, up to kExposureSteadyFrames.
    double exposure;
    u8 exposureSteady;
    // The focus hint: its detector, a start it holds back while phase
    // detection sees a defocus (the frames held and their candidates), and
    // the searches it started.
    CAFFocusHint hint;
    u8 hintDeferred;
    u32 hintDeferredCount, hintDeferredSum;
    u32 hintStarts;
    // The hint's timer: armed (and when), and the cause phase detection
    // gave for arming it since the last hint frame.
    u8 hintArmed = 0, hintArmCause = 0;
    u64 hintArmTime = 0;
    // For the debug sections: the frame rate the hint was tuned for, the
    // time code of its last start, and of the last search a trigger started
    // (with phase detection's defocus byte then).
    u16 hintFrameRate;
    u64 hintStartTime, hintSearchStartTime;
    u8 hintSearchDefocus;
    // This frame's writes of the contrast-AF (45) and blur-AF (61) debug
    // sections, reported in the result record.
    u8 cbafDebugWritten, blurDebugWritten;
    // Since when the channel has run no search, while a bracket wait
    // counts it (0: searching, or not yet seen).
    u64 bracketSettledSince = 0;
    // The channel's last frame took a led slave's step and stepped no
    // search of its master's: its own search or manual move is held, and
    // sends the lens nothing, until its master drives it or it is no
    // longer led.
    u8 ledHeld = 0;
  };
  // Continuous focus waits while a search runs or the exposure settles,
  // then averages kCafWarmUpFrames steady frames into the reference; a
  // first reference after a search more than kCafPeakLostPercent below the
  // search's peak score starts a new search. A score that
  // stays more than kCafChangePercent from it, moving by at most
  // kCafStablePercent a frame, for kCafChangeFrames frames in a row starts
  // a new search from where the lens is. The exposure is settled once it
  // has kept its value for kExposureSteadyFrames frames.
  // A search waits for a blur-metric output taken with the lens where it
  // stands at most this many still frames.
  enum : u32 { kBlurWaitFrames = 8 };
  enum : u32 {
    kCafChangePercent = 4,
    kCafStablePercent = 7,
    kCafChangeFrames = 5,
    kCafWarmUpFrames = 4,
    kCafPeakLostPercent = 10,
    kExposureSteadyFrames = 3,
  };
  bool ExposureSettled(unsigned long ch, sMetaData const* meta);
  // `held`: search starts are held (0x736 or a flash sequence).
  void ContinuousStep(unsigned long ch, u64 score, u16 at, bool exposureSettled, bool held);
  // Starts the channel's search from `at`, of the kind StartKind gives.
  // A one-shot from the lens at `at`, with the search's own positions and
  // early-out set up first.
  void OneShotBegin(unsigned long ch, u16 at, bool faceAssisted);
  void StartSearch(unsigned long ch, u16 at);
  void ChannelReset(unsigned long ch);
  // Allocates the channel's scan tables (the band ones with `bands`) and
  // gives them to its core; false without memory, the core then without.
  bool ScanTablesAllocate(unsigned long ch, bool bands);
  // Takes a phase-detection result buffer into the channel's copy; a short
  // one, or one with a candidate count outside 0 to 32, is logged (the
  // count held to the range).
  void PDAFResultTake(unsigned long ch, CBuffer* result);
  // Takes a blur-metric output buffer into the channel's copy; one shorter
  // than the record, or selecting a set beyond the third, is logged and
  // leaves the copy as it was.
  void BlurOutputTake(unsigned long ch, CBuffer* output);
  void FrameStep(unsigned long ch, CBuffer* stats, sMetaData const* meta, u8* host, u64 hostSize);
  // The focus hint's frame: true while the hint runs (property 0x741; the
  // hint, not the filter's own score watch, then starts continuous focus's
  // searches); a start it raises sets focusTrigger. `bands` are the
  // windows' band scores. A `quiet` frame (of a flash sequence, or while a
  // bracket's capture runs) is no hint frame.
  void HintTimerStep(unsigned long ch);
  bool HintStep(unsigned long ch, u8 const* stats, u64 size, u64 const* perWindow, u64 const* luma,
                u64 const (*bands)[16], sMetaData const* meta, bool exposureSettled, bool quiet, u8* host,
                u64 hostSize);
  void FocusNowStep(unsigned long ch, bool searchStarted);
  // The focus hint's state into the host's contrast-AF (45) and, with the
  // blur metric on, blur-AF (61) debug sections; nothing without the
  // host's focus section (3). `gravity` is the frame's.
  void UpdateFocusHintHostMetaData(unsigned long ch, u8* host, u64 hostSize, float const gravity[3]);
  // The core's part of the contrast-AF debug record, for a frame that
  // carries the host focus section while the history buffers are on.
  void CoreDebugWrite(unsigned long ch, u8* host, u64 hostSize);
  // Section 45 from its search set-up words on (`d` the section).
  void SearchSetupDebugWrite(unsigned long ch, u8* d) const;
  // The blur metric in use: switched on, with history buffers, and the
  // contrast search in charge (continuous focus off, phase detection
  // holding or not driving the lens).
  bool BlurMInUse(unsigned long ch) const;
  void PanningStep(unsigned long ch, sMetaData const* meta);
  int RecordFocusRoi(unsigned long ch, u32 frameNumber, u16 const rects[3][4]);
  bool LowLight(unsigned long ch, sMetaData const* meta, CSensorTuningParam* tuning) const;
  // The focus rectangles and normalised windows of the frame's statistics
  // windows (in the processing window, and while the blur metric is in use
  // in the blur-metric engine's); into the host's focus section (`sec`,
  // null: none).
  void FocusGeometry(unsigned long ch, u8 const* stats, u64 size, sMetaData const* meta, u8* sec);
  // The frame's result record: the core's writer of the operation that
  // runs (into the host's focus section `afSection` too, null: none), then
  // the filter's own fields; `move` posts the lens command to `target`,
  // `stepped` tells that the frame took a focus step and `searchStarted`
  // that a search started with it.
  int PostResult(unsigned long ch, bool move, u16 target, bool stepped, bool searchStarted, sMetaData const* meta,
                 u8* host, u64 hostSize, u8* afSection);
  // Property write (`write`) or read of `property`; a read answers at
  // byte 4 of `a`. Unknown ids are ignored; a value out of its range is
  // refused.
  int PropertyAccess(unsigned long ch, bool write, u32 property, u32 value, u8* a);
  sChannel state[kChannels];
  // Filter-wide switches of commands 14 to 23 and 43.
  u8 focusNowHintFW = 0, newCBAFStats = 0, searchOptions[5] = {}, blurMStats = 0, cubrixEnable = 0;
  u8 focusRangeRestrictionMode = 0, preFlashPartner = 0, property749 = 0, lowLightWindowCheck = 0;
  // Property 0x72B: two-camera focus coordination, for the whole filter;
  // each frame's metadata says whether its camera is the focus master.
  u8 multiCamFocus = 0;
  u8 masterSlaveApsFocus = 1, masterSlaveContrastFocus = 1;
  u32 multiCamBehavior = 1;
  // The result marks every channel whose search runs (0x733); the focus
  // regions go to the region-of-interest overlay each frame (0x734).
  u32 multiCamLensReport = 1;
  u8 recordFocusRoi = 0;
  u8 slaveIndependent = 0;
  u8 masterDrivesSlave = 0, slaveOneShotStarted = 0;
  // A flash frame under behaviour 0: the master's next finished
  // phase-detection move notifies its slave even without an edge.
  u8 masterRetrigger = 0;
  // Property 0x736's hold of search starts: asked for, and in force.
  u8 holdSearchRequest = 0, holdSearch = 0;
  // The focus master's hint capture flags, read by every channel's hint.
  u8 masterHintCaptureFlags = 0;
  u32 slaveFrameCounter = 0;
  unsigned long masterChannel = 0;
  // Command 38: the waiting caller's record, and the wait's times (us).
  sCIOObjectCmd* bracketCmd = nullptr;
  unsigned long bracketChannel = 0;
  u8 bracketPending = 0, bracketParam = 0;
  u64 bracketRequestTime = 0;
  u32 bracketSettleTime = 500000, bracketMaxWait = 3900000;
  // Once answered, no search starts until a frame of the bracket's last
  // capture arrives, or for at most bracketSuspendTimeout (us).
  u8 bracketSuspended = 0;
  u64 bracketSuspendStart = 0;
  u32 bracketSuspendTimeout = 10000000;
  lumoMsgBuffRef outputMessage;
  u64 outputSequence = 0;
};
