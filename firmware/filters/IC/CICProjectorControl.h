// The projector half of a capture channel whose strobe driver is a
// structured-light projector (LED type 4 or 5): the mode table, the host's
// sequence of modes, the control table built from both (flood frames,
// loops), the projector script, start and stop with the stream, the
// per-frame step that programs the next frame and moves the sensor exposure
// with the pulse width, and the safety side: the pulse limit under a
// too-close report and the error filter that switches the projector off.
#pragma once

#include "bases/CStrobeDriver.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoTypes.h"

// One control entry (92 bytes).
struct IRProjectorControl {
  u32 flags;       // bit 0 fires this frame (current-frame record), bit 1 flood, bit 4 loaded
  i32 repeat;      // -1 handover entry; loop end: remaining count (-1 for ever)
  u32 index;       // repetition or flood number; loop end: index of the loop's first entry
  u32 pulseWidth;  // primary pulse width of the mode (us)
  u32 frameCount;  // current-frame record: frames played; loop end: its count as loaded
  ProjectorMode mode;
};
static_assert(sizeof(IRProjectorControl) == 92, "control entry layout");

// What the projector needs of its capture channel.
class CICProjectorHost {
 public:
  // Made on the framework heap, as every firmware object is.
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }
  virtual ~CICProjectorHost() = default;
  // Ask the sensor for an exposure (us); 0 on success.
  virtual int ExposureTimeUpdate(u32 us) = 0;
  // The channel's frame rate in 1/256 frames per second.
  virtual u32 FrameRateGet() = 0;
  // Error notification to the host (code, value).
  virtual void ErrorNotify(u32 code, u32 value) = 0;
  // The current frame's start (us of the ISP time code) and number.
  virtual u64 FrameStartUsGet() = 0;
  virtual u32 FrameNumberGet() = 0;
  // The exposure the sensor has programmed (us).
  virtual u32 SensorExposureGet() = 0;
  // The channel as the host knows it (for the error lines).
  virtual u32 ChannelGet() = 0;
  // A start from the exposure filter's request: a non-zero rate (1/256
  // frames per second) becomes the pending frame rate, a non-zero gain
  // (8.8) the analogue gain.
  virtual void StartSettingsApply(u16 /*frameRate*/, u16 /*gain*/) {}
  // The projector's supply (the strobe's rail): off takes it from a chip
  // the driver can no longer reach, on gives it back at the next start.
  // True when the power supply switched it.
  virtual bool ProjectorSupplySet(bool /*on*/) { return false; }
};

// One frame of the strobe history.
struct sStrobeRecord {
  u64 start;       // pulse start: frame start minus the programmed pulse width (us)
  u64 previous;    // the previous frame's start (us)
  u32 pulseWidth;  // programmed pulse width (us)
  u32 frameTime;   // frame time (us) at that frame
  u32 exposure;    // the sensor's programmed exposure (us)
  u16 currents[5];
  u16 frame;
  u16 pattern;  // the driver's pattern of the programmed mode (0 none, 0x1000 flood)
};

class CICProjectorControl {
 public:
  // Made on the framework heap, as every firmware object is.
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }
  enum : u32 { kModes = 64, kSlots = 64, kScriptMaxBytes = 0x10000 };
  enum : u32 { kStateIdle = 0, kStateRunning = 1, kStateStopRequested = 2, kStatePowerOffRequested = 4 };
  struct sSlot {
    u16 mode, count;
  };

  CICProjectorControl(char const* name, CICProjectorHost* host);
  ~CICProjectorControl();

  // Mode table from the driver's defaults; false without a projector driver
  // or when memory runs out.
  bool ProjectorInit(CStrobeDriver* strobe);
  void ProjectorRelease();
  bool IsProjector() const;

  void ProjectorLUTUpdate(ProjectorMode const* mode, u32 index, u32 count);
  // The host's sequence: modes and counts up to the first mode of 64 or more.
  int ProjectorSequenceSet(u16 const* modes, u16 const* counts, u32 slots);
  void ProjectorSeqCreate(bool arm);
  void ProjectorBuildCtrlTbl();
  // Installs table (count + 1 entries, heap-allocated) and takes ownership.
  void ProjectorCtrlUpdate(IRProjectorControl* table, u32 count);

  void ProjectorStart(u32 currentExposure);
  void ProjectorStop(bool hard);
  // The exposure filter's flood frames: while the projector runs with no
  // host sequence to play and nothing holds it off, the frame being
  // programmed is lit by the flood at full level for `widthUs` (or kept
  // dark). True when the flood was armed for it.
  bool FloodOwned() const;
  bool FloodFrame(bool lit, u32 widthUs);
  // Once per frame at the frame start.
  void ProjectorControl();
  // The frame's bookkeeping around the step: 0 at the frame start writes the
  // strobe history's record of the programmed mode, counts its on-time by
  // group and the runs of flood and patterned frames; 1 after the step warns
  // when it ran more than 3 ms after the frame start, takes
  // the latch time of the pulse just programmed, latches the frame in the
  // driver, counts the dark time between pulses and, with flag bit 10,
  // switches the projector off before a flood pulse too close to its latch
  // (status 0x4000) or one too many in a run of fast flood frames (status
  // 0x8000); 2 and 3 dump the history to the log (2 gives the task way every
  // 4 lines). Returns 1.
  int ProjectorConfigCheck(int step);
  // The capture's debug entry: the newest record of the history on one line,
  // then the dump (step 2).
  void PulseLogDump();
  // The latch time of the pulse programmed by the last frame's step (us of
  // the ISP time code, 0 while none is known).
  u64 LatchGet() const { return latchUs; }
  // The strobe history, `age` frames back from the newest record (0); false
  // when that far back nothing was written since the stream started.
  enum : u32 { kHistory = 16 };
  bool HistoryGet(u32 age, sStrobeRecord* out) const;
  // Second status word: bit 0 asks the next frame start for its summary line.
  u16 Status2Get() const { return status2; }
  // The usage counters since the stream started: on-time (us) of group 0 at
  // 1250 mA or more and below, the same for group 1, groups 2, 3 and 4, and
  // the dark time (us); the four short counters are not kept (0).
  void UsageGet(u32 counters[8], u32 shortCounters[4]) const;
  // The on-time (us) of the chip's three emitter groups, each cut to 16
  // bits: group 1 (rarely lit) highest, then the flood's group 2, then the
  // pattern's group 0, so a 32-bit reader keeps the two that fire.
  u64 UsagePacked() const;
  void ProjectorDeviceControl(bool on, u32 mode);
  int ProjectorPowerOn(bool streaming);
  int ProjectorPowerOff();
  // The capture state machine stopped streaming: the next frame stops hard.
  void ProjectorStopRequest() {
    if (state != kStateIdle) state = kStateStopRequested;
  }

  // A projector script in host memory (text); 0, -1 out of memory, -5 a
  // zero length or address, -22 a range outside host memory.
  int CmdProjectorScriptSet(u32 address, u32 length);
  int ProjectorScriptSet(char const* text, u32 length);
  void ProjectorScriptEnable();

  // The exposure filter's capture-start request: the strobe type, exposure
  // (us), frame rate (1/256 frames per second) and analogue gain (8.8) the
  // next start uses when no host table is installed; {8, 0, 0, 0} when none.
  // The start takes it and resets it.
  struct sOneShot {
    u32 type;
    u16 exposure, frameRate, gain;
  };
  void OneShotSet(sOneShot const& r);
  sOneShot OneShotGet() const { return oneShot; }

  // Proximity (Rundel) signals to the always-on coprocessor. States: 0 stop,
  // 1 firing, 2 window end, 3 window open (254 taken as 1). Answers what the
  // coprocessor link answers, 0 when nothing was sent (a repeat, flag bit 3,
  // no link), -1 for a window state while no window is open.
  int ProjectorRundelSignal(u32 id, u32 state, u32 value);
  // The exposure filter's session message: a start keeps the id for the
  // next frame the projector fires (`ProjectorUpdateRundelWindow`); a stop
  // signals state 0 at once while a signalled state is open.
  void ProximitySession(u32 id, bool start);
  // At the frame start, after the step: a kept session id is signalled
  // firing (1) with the frame time when the projector fires this frame.
  void ProjectorUpdateRundelWindow();
  enum : u32 { kNoSignalId = 255 };
  u32 ProximityIdGet() const { return metaSignalId; }
  u32 ProximityStateGet() const { return metaSignalState; }
  u32 PendingSignalIdGet() const { return pendingSignalId; }
  u32 LastSignalIdGet() const { return lastSignalId; }
  u32 KeptSignalStateGet() const { return keptSignalState; }

  // Safety: the depth engine's too-close report and the pulse limit.
  void GDESafetyUpdate(u32 word, u32 value);
  int ProjectorSafetyCheck();
  int ProjectorErrorFilter(u32 code);
  // The host's safety query: the state and off count, and in `record` the
  // depth-engine and pocket trigger counts, the last off time and the last
  // detection time (us, low word first) and the low words' difference;
  // `record` holds `words` words.
  void SafetyQuery(u32* state, u32* offCount, u32* record, u32 words) const;

  // The projector section of a frame's host metadata (116 bytes; bytes
  // 84-115 are left alone): what was programmed and fired, the driver's
  // last temperatures, and the error and throttle words, which are then
  // cleared. Nothing is written when `bytes` is short.
  void MetaFill(u8* section, u32 bytes);
  enum : u32 { kMetaBytes = 116 };

  // Read-outs.
  u32 StateGet() const { return state; }
  bool PoweredGet() const { return powered; }
  bool FaultOffGet() const { return faultOff; }
  // The chip stopped answering while armed: dark, and not spoken to, until
  // the next start; its supply taken away when the power supply could.
  bool ChipLostGet() const { return chipLost; }
  bool SupplyCutGet() const { return supplyCut; }
  bool ThermalHoldGet() const { return thermalHold; }
  bool TooCloseGet() const { return tooClose != 0; }
  u32 CurrentIndexGet() const { return currentIndex; }
  u32 TableCountGet() const { return tableCount; }
  IRProjectorControl const* TableGet() const { return table; }
  IRProjectorControl const* ModeEntryGet(u32 i) const { return modes != nullptr && i <= kModes ? &modes[i] : nullptr; }
  IRProjectorControl const& RecordGet() const { return record; }
  sSlot SlotGet(u32 i) const { return i < kSlots ? sequence[i] : sSlot{64, 0}; }
  u32 ExposureGet() const { return currentExposure; }
  u16 StatusGet() const { return status; }
  u32 ErrorCountGet() const { return errorCount; }
  // The last error report's words (A: latched bytes of 0x7C, 0x7E, 0x80,
  // 0x82, high first; B: 0x84's byte and the chip's three state bytes).
  u32 ErrorWordAGet() const { return errorA; }
  u32 ErrorWordBGet() const { return errorB; }
  u32 ThrottleWordGet() const { return throttleWord; }
  // The module monitor's status as last read at power-up or switch-off
  // (all ones before the first read).
  u32 MonitorStatusGet() const { return monitorStatus; }
  // The flood count; a new one rebuilds the control table (under the lock).
  void FloodCountSet(u8 n);
  u8 FloodCountGet() const { return floodCount; }
  void FlagsSet(u32 f) { featureFlags = f; }
  u32 FlagsGet() const { return featureFlags; }
  // The channel's debug level, which gates the warnings (from 20); returns
  // the previous one.
  int DbgLevelSet(int level) {
    int const old = dbgLevel;
    dbgLevel = level;
    return old;
  }
  int DbgLevelGet() const { return dbgLevel; }

 private:
  struct sSpec {
    u16 variant, otpVersion;
    u32 nominalMax[5], emitterMax[5];
    u32 minExposureUs, minExposureTicks, calPulseWidth, maxFastFloods, reserved, minFloodDistance;
  };
  static_assert(sizeof(sSpec) == 68, "the projector ratings record's fields read here");

  // The projector lock (a nestable, priority-inheriting kernel resource)
  // serialises the mode table, sequence, control table, current index and
  // scripts between host commands, capture properties and the frame step.
  class Locked {
   public:
    explicit Locked(long r);
    ~Locked();
    Locked(Locked const&) = delete;
    Locked& operator=(Locked const&) = delete;

   private:
    long r;
  };

  void ClearSafety();
  void ErrorReport();
  bool LostCheck();
  void TemperatureCheck();
  IRProjectorControl* TableAlloc(u32 entries);
  u32 EmittedCount() const;
  void ReadMonitorStatus(char const* when);
  void HistoryClear();
  void HistoryRecord();
  void LatchCheck();
  void HistoryDump(bool yield);
  u32 ProgrammedWidth(ProjectorMode const* m) const;

  char const* name;
  long lock;
  CICProjectorHost* host;
  CStrobeDriver* strobe;
  IRProjectorControl* modes;  // 64 modes, then the flood template
  IRProjectorControl record;  // the current frame
  sSlot sequence[kSlots];
  IRProjectorControl* table;
  u32 tableCount, currentIndex;
  IRProjectorControl* script;
  u32 scriptCount;
  u32 state;
  bool powered;
  bool faultOff;     // switched off by the error filter or a flood check until the next start
  bool thermalHold;  // the driver reports the module over-heated
  bool chipLost;     // the driver lost an armed chip (until the next start)
  bool supplyCut;    // its supply was taken away (given back at the next start)
  u8 floodCount;
  u32 featureFlags;
  i32 dbgLevel;
  u32 currentExposure;
  sSpec spec;
  u16 status;
  u32 errorCount;
  u32 errorA, errorB;
  u32 throttleWord;  // bit 31: a new value waits for the metadata
  u32 overcurrentErrors, overcurrentWindow;
  bool monitorEnabled;  // read the monitor's status again at switch-off
  u32 monitorStatus;
  // Usage counters (cleared at start) and the start of the dark period
  // (us, 0 while firing).
  u32 onTime[7], darkTime;
  u64 darkStartUs;
  // Strobe history (cleared at start): the ring, the slot written next, the
  // newest slot and how many slots hold a record; the last frame's start and
  // pulse start, the first pulse start of the run, the time of the last arm
  // and of the last error code (us of the ISP time code).
  sStrobeRecord history[kHistory];
  u16 historyWrite, historyLast, historyFilled;
  u16 status2;
  u64 frameStartUs, pulseStartUs, firstPulseStartUs, armUs, errorUs;
  // The latch time of the pulse programmed last, and the runs of flood and
  // of patterned frames: their first pulse start (0: no run) and length.
  u64 latchUs, floodRunStartUs, patternRunStartUs;
  u8 floodRun, patternRun;
  // Safety block.
  u8 safetyState, tooClose;
  u16 floodLimit, otherLimit, counted;
  u32 gdeValue, gdeMode, gdeTriggers, pocketTriggers, offCount;
  // System times (us): the last switch-off, the detection that led to it,
  // the earliest detection of the running trigger (all ones: none) and the
  // one latched at its first counted frame.
  u64 lastOffUs, lastDetectionUs, earliestDetectionUs, latchedDetectionUs;
  sOneShot oneShot;
  // Proximity signals: the id and state last signalled (the frame
  // metadata's), the session id waiting for a firing frame, the id last
  // signalled from it, and the state kept when a session stopped.
  u32 metaSignalId, metaSignalState, pendingSignalId, lastSignalId, keptSignalState;
  void ProximityReset();
};
