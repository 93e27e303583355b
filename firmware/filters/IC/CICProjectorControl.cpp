// The projector half of a capture channel: modes, sequence, control table,
// frame-by-frame firing and the safety switch-off.
#include "filters/IC/CICProjectorControl.h"

#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspTimeBase.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "rtxcapi.h"

namespace {
// All ones has three uses here: a group word that ProjectorLUTUpdate leaves as stored, an exposure
// that CtrlUpdate does not compare with a pulse, and "no code given" for the error filter.
constexpr u32 kKeep = 0xFFFFFFFFu;
// Placeholders a mode may carry in place of a real current or width. ProjectorLUTUpdate swaps them
// for the figures in the driver's spec before the mode is stored.
constexpr u32 kNominalMax = 51966, kEmitterMax = 51739, kHalfCal = 51740;
// kExplicitWidth in word 1 says that word 2 is the pulse width itself, as ProgrammedWidth reads
// it. kLoopEnd is compared for equality during playback, so a table's loop end must carry exactly
// this value.
constexpr u32 kExplicitWidth = 0x10000000u, kLoopEnd = 0xA000u;
// Bit 13 marks a loop end (the host's end type 0xA000 also carries bit
// 15); bits 14 or 15 without it a loop start.
bool LoopEndType(u32 type) { return (type & 0x2000u) != 0; }
// 0x4000 and 0x8000 are starts. 0xA000 also has bit 15 but is an end, because bit 13 is tested
// first.
bool LoopStart(u32 type) { return !LoopEndType(type) && (type & 0xC000u) != 0; }
// Values of a script line's first field; any other value makes the line a frame.
constexpr u32 kScriptLoopStart = 240, kScriptLoopEnd = 241;
}  // namespace

CICProjectorControl::CICProjectorControl(char const* n, CICProjectorHost* h)
    : name(n),
      lock(0),
      host(h),
      strobe(nullptr),
      modes(nullptr),
      record{},
      table(nullptr),
      tableCount(0),
      currentIndex(0),
      script(nullptr),
      scriptCount(0),
      state(kStateIdle),
      powered(false),
      faultOff(false),
      thermalHold(false),
      chipLost(false),
      supplyCut(false),
      floodCount(0),
      featureFlags(0x400),
      dbgLevel(0),
      currentExposure(0),
      spec{},
      status(0),
      errorCount(0),
      errorA(0),
      errorB(0),
      throttleWord(0),
      overcurrentErrors(0),
      overcurrentWindow(0),
      monitorEnabled(false),
      monitorStatus(0xFFFFFFFFu),
      oneShot{8, 0, 0, 0} {
  ProximityReset();
  for (sSlot& s : sequence) s = {64, 0};
  ClearSafety();
  memset(onTime, 0, sizeof onTime);
  darkTime = 0;
  darkStartUs = 0;
  HistoryClear();
  // With no pool, or none left to acquire, lock stays 0 and Locked then does nothing.
  lock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  if (lock != 0) KS_defres(lock, 1);
}

// The release takes the lock itself, so the resource goes back to the pool only afterwards.
CICProjectorControl::~CICProjectorControl() {
  ProjectorRelease();
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
}

// Methods that hold the lock call others that take it again (ProjectorStart reaches
// ProjectorStop's peers, ProjectorInit calls ProjectorRelease), so the resource has to allow
// nested locking by its owner.
CICProjectorControl::Locked::Locked(long res) : r(res) {
  if (r != 0) KS_lockw(r);
}

CICProjectorControl::Locked::~Locked() {
  if (r != 0) KS_unlock(r);
}

// The flood count is baked into the table at build time, so a change needs a rebuild. An unchanged
// count returns early and leaves the running sequence where it is.
void CICProjectorControl::FloodCountSet(u8 n) {
  Locked held(lock);
  if (n == floodCount) return;
  floodCount = n;
  if (modes != nullptr) ProjectorBuildCtrlTbl();
}

// The gate for nearly every public step: with no driver, or another LED type, those steps return
// without touching the chip.
bool CICProjectorControl::IsProjector() const {
  if (strobe == nullptr) return false;
  u32 const type = strobe->GetLEDType();
  return type == 4 || type == 5;
}

// Setting historyFilled to 0 is what makes the latch and exposure comparisons skip the first
// frame, when there is no earlier record to compare with.
void CICProjectorControl::HistoryClear() {
  memset(history, 0, sizeof history);
  historyWrite = historyLast = historyFilled = 0;
  status2 = 0;
  frameStartUs = pulseStartUs = firstPulseStartUs = armUs = errorUs = 0;
  latchUs = floodRunStartUs = patternRunStartUs = 0;
  floodRun = patternRun = 0;
}

// A limit of 0xFFFF stands for "none reported yet". The earliest detection starts at all ones so
// that the first real time is smaller and replaces it.
void CICProjectorControl::ClearSafety() {
  safetyState = tooClose = 0;
  floodLimit = otherLimit = 0xFFFF;
  counted = 0;
  gdeValue = gdeMode = gdeTriggers = pocketTriggers = offCount = 0;
  lastOffUs = lastDetectionUs = latchedDetectionUs = 0;
  earliestDetectionUs = ~0ull;
}

// Returns zeroed entries that the caller owns, or null. Callers that build a table ask for one
// entry more than they fill, because ProjectorCtrlUpdate writes that spare one.
IRProjectorControl* CICProjectorControl::TableAlloc(u32 entries) {
  u64 const bytes = u64(entries) * sizeof(IRProjectorControl);
  auto* t = static_cast<IRProjectorControl*>(_lumoMalloc(bytes));
  if (t != nullptr) memset(t, 0, bytes);
  return t;
}

bool CICProjectorControl::ProjectorInit(CStrobeDriver* s) {
  Locked held(lock);
  // Frees what an earlier init left before the pointers are overwritten.
  ProjectorRelease();
  strobe = s;
  if (!IsProjector()) return false;
  spec = sSpec{};
  u8 raw[84] = {};
  // If the read fails the spec stays all zero, and the placeholders then resolve to zero current.
  if (strobe->GetProjectorSpec(raw) == 0) memcpy(&spec, raw, sizeof spec);
  // The entry past the last mode, modes[kModes], holds the flood frame that the table builder puts
  // ahead of each patterned frame.
  modes = TableAlloc(kModes + 1);
  auto* scratch = static_cast<ProjectorMode*>(_lumoMalloc(sizeof(ProjectorMode) * kModes));
  if (modes == nullptr || scratch == nullptr) {
    _lumoFree(scratch);
    ProjectorRelease();
    return false;
  }
  memset(scratch, 0, sizeof(ProjectorMode) * kModes);
  u32 n = strobe->GetProjectorDefaultLUT(scratch, kModes);
  if (n > kModes) n = kModes;
  for (u32 i = 0; i < n; ++i) ProjectorLUTUpdate(&scratch[i], i, scratch[i].word[2]);
  IRProjectorControl& flood = modes[kModes];
  flood.mode = scratch[0];
  // The width goes into both pulseWidth and word 2, so playback and ProgrammedWidth agree on it.
  flood.mode.word[1] = kExplicitWidth;
  flood.pulseWidth = flood.mode.word[2] = strobe->GetPrimaryPulseWidth(&scratch[0]);
  _lumoFree(scratch);
  // Loading the default modes may have filled sequence slots through control bit 29. The channel
  // still starts with an empty sequence; mode 64 is no valid mode and ends it.
  for (sSlot& sl : sequence) sl = {64, 0};
  return true;
}

// Runs from both init and the destructor. The pointers are cleared after freeing, so a second call
// does not free the same block again. The driver reference stays.
void CICProjectorControl::ProjectorRelease() {
  Locked held(lock);
  _lumoFree(modes);
  _lumoFree(table);
  _lumoFree(script);
  modes = table = script = nullptr;
  tableCount = currentIndex = scriptCount = 0;
  state = kStateIdle;
  powered = false;
  record = IRProjectorControl{};
  monitorEnabled = false;
  monitorStatus = 0xFFFFFFFFu;
  oneShot = {8, 0, 0, 0};
  ProximityReset();
  ClearSafety();
}

void CICProjectorControl::ProximityReset() {
  metaSignalId = pendingSignalId = lastSignalId = kNoSignalId;
  metaSignalState = keptSignalState = 0;
}

// Kept until the next ProjectorStart, which uses it only when no powered table is there and drops
// it in either case.
void CICProjectorControl::OneShotSet(sOneShot const& r) {
  Locked held(lock);
  oneShot = r;
}

// The top bits of word 1 choose what is changed: bit 31 set skips the currents and widths, bit 30
// set skips the type, bit 29 set also writes a sequence slot. So 0xE0000000 touches the sequence
// alone, with word 2 as the slot number.
void CICProjectorControl::ProjectorLUTUpdate(ProjectorMode const* mode, u32 index, u32 count) {
  Locked held(lock);
  if (modes == nullptr || mode == nullptr) return;
  if (index >= kModes) {
    CLogger::Print("%s: Invalid projector mode index %d\n", name, int(index));
    return;
  }
  IRProjectorControl& e = modes[index];
  u32 const control = mode->word[1];
  if ((control & 0x80000000u) == 0) {
    ProjectorMode resolved = *mode;
    // Marks the entry as having contents; without this mark the type update further down is
    // refused.
    e.flags |= 0x10;
    for (u32 g = 0; g < 5; ++g) {
      u32* w = &resolved.word[3 + 3 * g];
      // Only group 2 can take its width from the calibration figure; in the other groups such a
      // placeholder becomes 0.
      if (g != 2 && (w[2] == kEmitterMax || w[2] == kHalfCal)) w[2] = 0;
      // The placeholders need the driver's spec, so without a driver they are stored as they came.
      if (strobe != nullptr) {
        if (w[0] == kNominalMax) w[0] = spec.nominalMax[g];
        if (w[0] == kEmitterMax) {
          if (spec.emitterMax[g] == 0) CLogger::Print("Meliss max current unavailable. Set as ZERO.\n");
          w[0] = spec.emitterMax[g];
        }
        if (g == 2 && w[2] == kEmitterMax) w[2] = spec.calPulseWidth;
        if (g == 2 && w[2] == kHalfCal) w[2] = spec.calPulseWidth / 2;
      }
      for (u32 k = 0; k < 3; ++k)
        if (w[k] != kKeep) e.mode.word[3 + 3 * g + k] = w[k];
    }
    e.pulseWidth = strobe != nullptr ? strobe->GetPrimaryPulseWidth(&resolved) : 0;
  }
  if ((control & 0x40000000u) == 0 && (e.flags & 0x10) != 0) {
    // The mask drops the command bits and keeps the loop marker bits (13 to 15), which the table
    // builder reads later.
    e.mode.word[1] = control & 0xFFFFFFu;
    e.mode.word[2] = e.pulseWidth;
  }
  if ((control & 0x20000000u) != 0 && mode->word[2] < kSlots) sequence[mode->word[2]] = {u16(index), u16(count)};
}

// Copies slots up to the first mode number that is not below kModes, so the host can end a list
// early. With modes {2, 5, 64, 1} only 2 and 5 are taken and slot 2 becomes the end mark.
int CICProjectorControl::ProjectorSequenceSet(u16 const* hostModes, u16 const* counts, u32 slots) {
  Locked held(lock);
  if (hostModes == nullptr || counts == nullptr || modes == nullptr) return -1;
  if (slots > kSlots) slots = kSlots;
  // Sequence-only updates that keep the modes' types, so loop markers set
  // through the mode table survive a new sequence.
  ProjectorMode update = {};
  update.word[1] = 0xE0000000u;
  u32 i = 0;
  for (; i < slots && hostModes[i] < kModes; ++i) {
    update.word[2] = i;
    ProjectorLUTUpdate(&update, hostModes[i], counts[i]);
  }
  // The slot after the last mode ends the sequence.
  if (i < kSlots) sequence[i] = {64, 0};
  // Rebuilds without arming: whether the new sequence fires still depends on the powered flag.
  ProjectorSeqCreate(false);
  return 0;
}

void CICProjectorControl::ProjectorSeqCreate(bool arm) {
  Locked held(lock);
  ProjectorBuildCtrlTbl();
  if (arm && table != nullptr) powered = true;
}

// The number of entries the sequence emits: loop markers emit none and a
// loop end one, so the table holds exactly what is played.
u32 CICProjectorControl::EmittedCount() const {
  // This walk must take the same branches as ProjectorBuildCtrlTbl, because its result is the size
  // of the array written there. A change to one needs the same change in the other.
  u32 total = 0;
  bool inLoop = false;
  for (u32 s = 0; s < kSlots && sequence[s].mode < kModes; ++s) {
    u32 const type = modes[sequence[s].mode].mode.word[1];
    u32 const c = sequence[s].count;
    if (LoopStart(type)) {
      inLoop = true;
    } else if (c == 0) {
    } else if (inLoop && LoopEndType(type)) {
      ++total;
      inLoop = false;
    } else {
      // Each repeat is one patterned frame with its flood frames ahead: a count of 3 with a flood
      // count of 1 gives (1 + 1) * 3 = 6 entries. A loop end with no open loop also lands here and
      // counts as plain frames.
      total += (u32(floodCount) + 1) * c;
    }
  }
  return total;
}

// Expands the sequence slots into one entry per frame. For a loop start, mode A with count 2 and a
// loop end with count 3, no floods, it gives A, A, end: the end entry points back to index 0 with
// repeat 3.
void CICProjectorControl::ProjectorBuildCtrlTbl() {
  Locked held(lock);
  if (modes == nullptr) return;
  u32 const total = EmittedCount();
  if (total == 0) {
    ProjectorStop(false);
    return;
  }
  IRProjectorControl* t = TableAlloc(total + 1);
  // The old table is still in place at this point, so a failed allocation leaves the running
  // sequence as it was.
  if (t == nullptr) {
    CLogger::Print("%s ERROR: cannot allocate memory.\n", name);
    return;
  }
  u32 o = 0, loop = 0;
  bool inLoop = false;
  for (u32 s = 0; s < kSlots && sequence[s].mode < kModes; ++s) {
    IRProjectorControl const& m = modes[sequence[s].mode];
    u32 const type = m.mode.word[1], c = sequence[s].count;
    if (LoopStart(type)) {
      // The start marker emits nothing; it only remembers the index that its first frame will get.
      loop = o;
      inLoop = true;
    } else if (c == 0) {
    } else if (inLoop && LoopEndType(type)) {
      t[o] = IRProjectorControl{};
      t[o].repeat = i32(c);
      // Playback counts repeat down, so frameCount keeps the full count to restore it from.
      t[o].frameCount = c;
      t[o].index = loop;
      t[o].mode.word[1] = kLoopEnd;
      ++o;
      inLoop = false;
    } else {
      for (u32 r = 0; r < c; ++r) {
        for (u32 f = 0; f < floodCount; ++f) {
          t[o] = modes[kModes];
          // Flag bit 1 marks a flood frame put in ahead of a pattern; MetaFill reports it at
          // offset 68.
          t[o].flags |= 2;
          t[o].index = f;
          ++o;
        }
        t[o] = m;
        t[o].index = r;
        // The stored type bits are replaced, so that a mode played as a plain frame cannot be
        // taken for a loop end.
        t[o].mode.word[1] = kExplicitWidth;
        t[o].mode.word[2] = m.pulseWidth;
        ++o;
      }
    }
  }
  ProjectorCtrlUpdate(t, total);
}

// Takes ownership of t, which must have room for n + 1 entries, and frees it when there is nothing
// to play. The spare entry at index n is the bridge between what runs now and the new table.
void CICProjectorControl::ProjectorCtrlUpdate(IRProjectorControl* t, u32 n) {
  Locked held(lock);
  if (t == nullptr || n == 0) {
    _lumoFree(t);
    return;
  }
  if (table != nullptr) {
    // The sensor has already been given the exposure of the old table's pending entry, so that
    // entry is played once more from the spare place. Its repeat of -1 sends playback to entry 0
    // next. With n = 5 the order is 5, 0, 1, and so on.
    t[n] = table[currentIndex];
    t[n].repeat = -1;
    currentIndex = n;
    _lumoFree(table);
  } else if (currentExposure != 0 && currentExposure != kKeep && t[0].pulseWidth < currentExposure) {
    // A dark first frame with entry 0's timing.
    t[n] = t[0];
    // The sensor still runs at an exposure longer than entry 0's pulse. One frame without current
    // gives ProjectorControl the time to set the shorter exposure before entry 0 is due.
    for (u32 g = 0; g < 5; ++g) t[n].mode.word[3 + 3 * g] = 0;
    t[n].repeat = -1;
    currentIndex = n;
  } else {
    currentIndex = 0;
  }
  table = t;
  tableCount = n;
}

// Clears the faults, counters and history of the last run, restores the supply, resets the chip,
// programs a first mode and then powers up. The mode has to be in place before the power-up, as
// the first strobe may use it.
void CICProjectorControl::ProjectorStart(u32 exposure) {
  // The first entry is read across the sensor's update (bus work, where
  // this task gives way): a property's rebuild waits until it is done.
  Locked held(lock);
  monitorEnabled = false;
  if (!IsProjector()) return;
  currentExposure = exposure;
  currentIndex = 0;
  record = IRProjectorControl{};
  status = 0;
  faultOff = thermalHold = chipLost = false;
  overcurrentWindow = overcurrentErrors = 0;
  memset(onTime, 0, sizeof onTime);
  darkTime = 0;
  darkStartUs = 0;
  HistoryClear();
  // A supply taken from a lost chip comes back for the new start, which
  // finds the chip reset.
  if (supplyCut && host != nullptr) host->ProjectorSupplySet(true);
  // The supply has to be back before the reset below can reach the chip.
  supplyCut = false;
  strobe->Reset();
  if ((featureFlags & 0x200) != 0) strobe->SetErrorRecovery((featureFlags & 0x100) != 0);
  // Measured now: the converter reads wait behind the reset's queued writes,
  // so the bus has them out before the context and the arming are queued.
  sProjectorTemperature t = {};
  strobe->ProjectorTemperatureReadGet(&t);
  if (powered && table != nullptr) {
    IRProjectorControl const& e = table[currentIndex];
    strobe->ProjectorModeControl(&e.mode);
    // ExposureTimeUpdate returns 0 on success. On failure currentExposure stays at the value the
    // caller gave, which is what the sensor still runs at.
    if (e.pulseWidth != 0 && host != nullptr && host->ExposureTimeUpdate(e.pulseWidth) == 0)
      currentExposure = e.pulseWidth;
    else if (e.pulseWidth != 0)
      CLogger::Print("ProjectorStart ExposureTimeUpdate FAILed.\n");
  } else if (oneShot.exposure == 0) {
    // No table and no one-shot request: strobe type 8 is the dark setting, as in FloodFrame, so
    // the chip is armed but gives no light.
    strobe->ProjectorModeControl(8, 0, 255, currentExposure, nullptr);
  } else {
    // The exposure filter's capture start: its illuminator at its exposure,
    // the sensor following, and its rate and gain for the first frames.
    if (host != nullptr && host->ExposureTimeUpdate(oneShot.exposure) != 0)
      CLogger::Print("ProjectorStart ExposureTimeUpdate FAILed.\n");
    currentExposure = oneShot.exposure;
    strobe->ProjectorModeControl(eStrobeType(oneShot.type), 0, 255, currentExposure, nullptr);
    if (host != nullptr) host->StartSettingsApply(oneShot.frameRate, oneShot.gain);
  }
  // Dropped even if the table path ran, so that an old request cannot reach a later start. Type 8
  // with exposure 0 means none.
  oneShot = {8, 0, 0, 0};
  // Mode 0 is the power-up, which waits for the chip to report idle.
  ProjectorDeviceControl(true, 0);
  state = kStateRunning;
}

// Keeps the state of the proximity signal and passes changes on. State 0 ends a session, 1 starts
// one, and 2 and 3 are accepted only between the two.
int CICProjectorControl::ProjectorRundelSignal(u32 id, u32 st, u32 value) {
  if (st == 254) st = 1;
  // A repeated start or end with the same id is dropped, so the receiver sees one signal per
  // change.
  if (st < 2 && id == metaSignalId && st == metaSignalState) return 0;
  if ((st == 2 || st == 3) && metaSignalState == 0) return -1;
  metaSignalId = st == 0 ? u32{kNoSignalId} : id;
  if ((featureFlags & 4) != 0)
    CLogger::Print("ProjectorRundelSignal %d %d %d @ %llu\n", int(id), int(st), int(value),
                   (unsigned long long)SystemTimeUsGet());
  metaSignalState = st;
  // Feature bit 3 mutes the sending, but the state above has been updated by then, so later checks
  // still work.
  if ((featureFlags & 8) != 0 || CMotionCaptureSNC::instance == nullptr) return 0;
  return CMotionCaptureSNC::instance->SendGlentSignalToRundel(id, st, value);
}

void CICProjectorControl::ProximitySession(u32 id, bool start) {
  Locked held(lock);
  // A start is only noted here. ProjectorUpdateRundelWindow sends it once the projector really
  // fires.
  if (start) {
    pendingSignalId = id;
    return;
  }
  // A start not yet signalled ends with its session.
  pendingSignalId = kNoSignalId;
  if (metaSignalState == 0) return;
  // Saved before the end signal, because sending it resets both fields.
  lastSignalId = metaSignalId;
  keptSignalState = metaSignalState;
  ProjectorRundelSignal(id, 0, 0);
}

void CICProjectorControl::ProjectorUpdateRundelWindow() {
  Locked held(lock);
  if (!IsProjector() || pendingSignalId == kNoSignalId || !strobe->ProjectorIsFiring(0, nullptr, nullptr)) return;
  u32 const rate = host != nullptr ? host->FrameRateGet() : 0;
  // The rate is frames per second in 8.8: 30 fps is 7680, and 256000000 / 7680 gives 33333 us.
  u32 const frameTimeUs = rate != 0 ? u32(256000000ull / rate) : 0;
  u32 const id = pendingSignalId;
  // Cleared before sending, so each session is announced once and later frames return at the test
  // above.
  pendingSignalId = kNoSignalId;
  lastSignalId = id;
  ProjectorRundelSignal(id, 1, frameTimeUs);
}

// True when a caller may light the flood frame by frame: the projector runs, no table plays, and
// no fault, heat hold or too-close report is active.
bool CICProjectorControl::FloodOwned() const {
  Locked held(lock);
  return IsProjector() && state == kStateRunning && (table == nullptr || tableCount == 0) && !faultOff &&
         !thermalHold && tooClose == 0;
}

// Returns whether light was asked for and let through, so a caller must not assume the frame is
// lit because it passed lit.
bool CICProjectorControl::FloodFrame(bool lit, u32 widthUs) {
  Locked held(lock);
  if (!FloodOwned()) return false;
  // An armed chip fires on every strobe: a dark frame is programmed with
  // no current rather than left with the last frame's.
  bool const on = lit && widthUs != 0;
  strobe->ProjectorModeControl(on ? 3 : 8, 0, 255, on ? widthUs : currentExposure, nullptr);
  ProjectorDeviceControl(true, 1);
  return on;
}

// Both kinds free the table but keep modes and sequence, from which ProjectorPowerOn can build it
// again. A hard stop also collects pending errors, lifts the protection mode and clears the safety
// counts.
void CICProjectorControl::ProjectorStop(bool hard) {
  Locked held(lock);
  if (!IsProjector() || state == kStateIdle) return;
  if (hard) {
    // Read while the chip is still up; kKeep makes the filter ask the driver for the code.
    ProjectorErrorFilter(kKeep);
    strobe->EnterProtectionMode(false, 0);
    ProjectorDeviceControl(false, 6);
    ClearSafety();
  } else {
    ProjectorDeviceControl(false, 1);
  }
  _lumoFree(table);
  table = nullptr;
  tableCount = 0;
  powered = false;
  currentIndex = 0;
  record.flags = 0;
  state = kStateIdle;
}

// Mode 0 powers up and waits, 1 arms, and 3 is the end-of-frame latch; these return without
// waiting, except for 0. Switching off takes mode 6 as the harder form, which hands Standby a
// false.
void CICProjectorControl::ProjectorDeviceControl(bool on, u32 mode) {
  if (strobe == nullptr) return;
  if (!on) {
    if (monitorEnabled) ReadMonitorStatus("");
    monitorEnabled = false;
    strobe->Standby(mode != 6);
    return;
  }
  strobe->LEDTorchModeControl(mode);
  if (mode != 0) return;
  // Power up: poll for the idle state (3), one kernel tick a poll, asking
  // again every 16 polls.
  for (u32 remaining = 100; remaining > 0; --remaining) {
    // The wait is at most 100 ticks, and the caller usually holds the lock for all of it.
    ISP_delay(0, 1);
    u8 raw = 0;
    u32 const st = strobe->ProjectorState(false, &raw);
    if (st == 3) {
      ReadMonitorStatus(" on enable");
      monitorEnabled = true;
      return;
    }
    // States 1 and 2 are worth waiting on. Any other state ends the wait at once, with the monitor
    // left disabled.
    if (st != 1 && st != 2) {
      CLogger::Print("INVALID ProjectorState %x\n", unsigned(st));
      return;
    }
    // The countdown starts at 100, so the request is repeated at 96, 80, 64, 48, 32 and 16.
    if (remaining % 16 == 0) strobe->LEDTorchModeControl(0);
  }
  CLogger::Print("Projector state invalid! %x.\n", unsigned(strobe->ProjectorState(false, nullptr)));
}

// The module monitor's status into the channel; 0x15 is a healthy module.
void CICProjectorControl::ReadMonitorStatus(char const* when) {
  // An unexpected value is only stored and logged; nothing is switched off because of it.
  monitorStatus = strobe->GetProjectorStatus(1, false);
  if (monitorStatus != 0x15)
    CLogger::Print("%s: invalid projector monitor status 0x%x%s\n", name, unsigned(monitorStatus), when);
}

// The step of one frame: pending requests, safety, lost chip and heat first, then the current
// entry is fired, and last the next entry is chosen and its exposure set ahead. The checks stand
// before the firing so that their result holds for this frame.
void CICProjectorControl::ProjectorControl() {
  Locked held(lock);
  if (!IsProjector() || state == kStateIdle) return;
  if (state == kStateStopRequested) {
    ProjectorStop(true);
    return;
  }
  // The state goes back to running, so the sequence keeps advancing, but with powered false its
  // frames stay dark.
  if (state == kStatePowerOffRequested) {
    powered = false;
    ProjectorDeviceControl(false, 1);
    state = kStateRunning;
  }
  if (overcurrentWindow != 0) ++overcurrentWindow;
  ProjectorSafetyCheck();
  if (state == kStateIdle || LostCheck()) return;
  // Measured before the fire decision, so that a module found too hot gets
  // no further pulse.
  TemperatureCheck();
  // The temperature read talks to the chip and may be what finds it lost.
  if (LostCheck()) return;
  if (table == nullptr || tableCount == 0) return;
  IRProjectorControl const& e = table[currentIndex];
  // In the record, frameCount is a running count of played frames, so it is carried over the copy
  // of the table entry, whose own field means something else.
  u32 const frames = record.frameCount;
  record = e;
  record.frameCount = frames + 1;
  // An entry narrower than the sensor's exposure is held back. That happens when the exposure
  // change for it failed, or on the dark bridge frame after a table change.
  if (powered && !faultOff && !thermalHold && e.pulseWidth >= currentExposure) {
    ProjectorMode m = e.mode;
    m.word[1] = kExplicitWidth;
    // The pulse is cut to the exposure, so a wider entry does not light longer than the sensor
    // exposes.
    m.word[2] = currentExposure;
    strobe->ProjectorModeControl(&m);
    ProjectorDeviceControl(true, 1);
    armUs = IspTimeCodeGet() / 6;
    record.flags |= 1;
  } else {
    record.flags &= ~1u;
  }
  // A repeat of -1 marks the bridge entry behind the table, which is left for entry 0. Other
  // entries go on by one and wrap at the end.
  u32 next = e.repeat == -1 ? 0 : (currentIndex + 1) % tableCount;
  // A loop end is handled while looking ahead, so it takes no frame of its own.
  IRProjectorControl& l = table[next];
  if (l.mode.word[1] == kLoopEnd) {
    // With repeat 3 the body plays three times: after the first pass the count falls to 2 and
    // after the second to 1, both jumping back. After the third it reaches 0 and playback moves
    // on. A repeat of -1 is left alone and loops without end.
    if (l.repeat != -1) --l.repeat;
    if (l.repeat == -1 || l.repeat != 0) {
      next = l.index < tableCount ? l.index : 0;
    } else {
      // The loop is done for this pass: its count comes back for the next.
      l.repeat = i32(l.frameCount);
      next = (next + 1) % tableCount;
    }
  }
  currentIndex = next;
  // The sensor gets the exposure of the next entry one frame ahead, so that it matches when that
  // entry fires.
  u32 const pw = table[next].pulseWidth;
  if (pw != 0 && pw != currentExposure && host != nullptr) {
    if (host->ExposureTimeUpdate(pw) == 0)
      currentExposure = pw;
    else
      CLogger::Print("ProjectorControl ExposureTimeUpdate FAILed.\n");
  }
}

namespace {
// Takes the smaller from the larger, as a plain unsigned difference would wrap.
u32 Distance(u32 a, u32 b) { return a > b ? a - b : b - a; }
}  // namespace

// Modes from a table carry their width in word 2; for others the driver works it out.
u32 CICProjectorControl::ProgrammedWidth(ProjectorMode const* m) const {
  if (m == nullptr) return 0;
  return m->word[1] == kExplicitWidth ? m->word[2] : strobe->GetPrimaryPulseWidth(m);
}

// Step 0 records the frame that has just started, step 1 checks the pulse programmed for the next
// one, and 2 and 3 dump the history with and without pauses. The return value is 1 in each case.
int CICProjectorControl::ProjectorConfigCheck(int step) {
  if (!IsProjector() || state == kStateIdle) return 1;
  if ((step == 0 || step == 1) && !LostCheck()) {
    if (step == 0)
      HistoryRecord();
    else
      LatchCheck();
    // Recording and checking use the bus themselves, so a chip lost during them is caught in the
    // same frame.
    LostCheck();
  } else if (step == 2 || step == 3) {
    HistoryDump(step == 2);
  }
  return 1;
}

// A chip the driver lost while it was armed would go on firing on every
// strobe: its supply is taken away at once, the projector stays dark and
// unspoken to until the next start, and the host is told as for a fault.
// True while the chip is lost.
bool CICProjectorControl::LostCheck() {
  // The loss is latched: later calls return true here, so the supply is cut and the error reported
  // once per start.
  if (chipLost || !strobe->ControlLost()) return chipLost;
  chipLost = faultOff = true;
  record.flags &= ~1u;
  // True only if the host did switch the supply, because ProjectorStart gives back just what was
  // taken here.
  supplyCut = host != nullptr && host->ProjectorSupplySet(false);
  CLogger::Print("%s: projector chip not answering while armed: %s\n", name,
                 supplyCut ? "supply off" : "SUPPLY NOT SWITCHED");
  ErrorReport();
  // The driver's bookkeeping shows no emission.
  ProjectorDeviceControl(false, 6);
  return true;
}

// After the frame's step: the pulse just programmed latches at the next
// frame start less its width, and one armed less than 100 us before that
// may miss it. A flood pulse too close to the last one's start, or one too
// many in a run of fast flood frames, is not let out.
void CICProjectorControl::LatchCheck() {
  u32 const rate = host != nullptr ? host->FrameRateGet() : 0;
  u32 const frame = host != nullptr ? host->FrameNumberGet() : 0;
  ProjectorMode const* m = strobe->GetCurrentProjectorMode();
  u32 const pw = ProgrammedWidth(m);
  sStrobeRecord const& last = history[historyLast];
  // The frame's step ran late: the pulse it programmed may miss the frame.
  u64 const startUs = host != nullptr ? host->FrameStartUsGet() : frameStartUs;
  u64 const stepUs = IspTimeCodeGet() / 6;
  // The step should run soon after the frame start; more than 3 ms late is logged.
  if (stepUs > startUs + 3000)
    LUMO_WARN(dbgLevel, "A big jitter detected frm %d @%llu, %llu\n", int(frame), (unsigned long long)startUs,
              (unsigned long long)stepUs);
  if ((featureFlags & 1) != 0) {
    u32 c[5] = {};
    if (m != nullptr)
      for (u32 g = 0; g < 5; ++g) c[g] = m->word[3 + 3 * g];
    CLogger::Print("ProjectorConfig: expo %d {%d, %d, %d, %d, %d} - @ %llu uS\n", int(currentExposure), int(c[0]),
                   int(c[1]), int(c[2]), int(c[3]), int(c[4]), (unsigned long long)stepUs);
  }
  if (historyFilled != 0) {
    // The pulse ends with the frame. A frame started at 1000000 us that lasts 33333 us, with a
    // 2000 us pulse, latches at 1031333, so arming later than 1031233 draws the warning.
    u64 const end = frameStartUs + last.frameTime;
    latchUs = end > pw ? end - pw : 0;
    if (latchUs != 0 && latchUs < armUs + 100)
      CLogger::Print("Strobe Latch Time too close to next pulse start! %llu vs %llu}\n", (unsigned long long)latchUs,
                     (unsigned long long)armUs);
    if ((featureFlags & 1) != 0 && latchUs != 0)
      CLogger::Print("frm %d: ld %d, fr %x exp %d @%llu\n", int(frame), int(i64(latchUs) - i64(armUs)), rate,
                     int(last.exposure), (unsigned long long)latchUs);
  }
  // The end-of-frame latch.
  if ((featureFlags & 0x80000u) == 0) strobe->LEDTorchModeControl(3);
  bool flood = false;
  u64 const now = SystemTimeUsGet();
  if (!strobe->ProjectorIsFiring(rate, &flood, nullptr)) {
    // Zero means "not dark", so a clock reading of 0 is stored as 1. The span is added to darkTime
    // only when firing resumes, so a dark period still running is not counted yet.
    if (darkStartUs == 0) darkStartUs = now != 0 ? now : 1;
    return;
  }
  if (darkStartUs != 0) {
    darkTime += u32(now - darkStartUs);
    darkStartUs = 0;
  }
  // The sensor's exposure as the frame start found it should already be the
  // pulse width just programmed.
  if (historyFilled != 0 && pw != 0 && Distance(pw, last.exposure) >= 50)
    CLogger::Print("frm %d: Proj config may missed! PW & exp not match! {%u vs %u} @ %llu %llu\n", int(frame), pw,
                   last.exposure, (unsigned long long)frameStartUs, (unsigned long long)(IspTimeCodeGet() / 6));
  // The remaining checks are for flood pulses only and can be turned off by feature bit 10, which
  // the constructor sets.
  if (!flood || (featureFlags & 0x400u) == 0 || historyFilled == 0) return;
  bool off = false;
  // The test that the latch is not before the last pulse keeps the unsigned difference below from
  // wrapping to a huge distance.
  if (last.pattern == 0x1000 && latchUs != 0 && latchUs >= pulseStartUs &&
      latchUs - pulseStartUs <= spec.minFloodDistance) {
    CLogger::Print("Potential DC error on flood: %llu - %llu vs %d\n", (unsigned long long)latchUs,
                   (unsigned long long)pulseStartUs, int(spec.minFloodDistance));
    status |= 0x4000;
    off = true;
  }
  // Only fast flood frames count: a run of slow ones is never stopped.
  if (floodRun != 0 && floodRun >= spec.maxFastFloods) {
    CLogger::Print("Potential flood PC error: {%llu %llu} {%d, %d}\n", (unsigned long long)floodRunStartUs,
                   (unsigned long long)pulseStartUs, int(floodRun), int(spec.maxFastFloods));
    status |= 0x8000;
    off = true;
  }
  if (!off) return;
  // Dark until the next stream start, as after the error filter's
  // switch-off.
  strobe->ProjectorModeControl(8, 0, 255, pw, &record.mode);
  // The metadata must not report this frame as fired.
  record.flags &= ~1u;
  faultOff = true;
  ProjectorDeviceControl(false, 6);
  HistoryDump(true);
}

// The frame start's record of the mode programmed for the frame that just
// started: pulse timing, the sensor's exposure and the group currents go into
// the history; the mode's pulse width into the usage counters.
void CICProjectorControl::HistoryRecord() {
  ProjectorMode const* m = strobe->GetCurrentProjectorMode();
  if (m == nullptr) return;
  u32 const pw = ProgrammedWidth(m);
  sStrobeRecord& last = history[historyLast];
  u32 const frame = host != nullptr ? host->FrameNumberGet() : 0;
  // The exposure in the last record should match the pulse recorded now; differences under 50 us,
  // and pulses under 51 us, are not reported.
  if (historyFilled != 0 && pw >= 51 && last.exposure != 0 && Distance(last.exposure, pw) >= 50)
    CLogger::Print("PW & Exp not the same! frm #%d - %d vs %d\n", int(frame), int(pw), int(last.exposure));
  u32 const rate = host != nullptr ? host->FrameRateGet() : 0;
  u64 const start = host != nullptr ? host->FrameStartUsGet() : IspTimeCodeGet() / 6;
  // The pulse ends where the new frame starts, so its start lies one width earlier.
  pulseStartUs = start - pw;
  if (historyFilled == 0) firstPulseStartUs = pulseStartUs;
  sStrobeRecord& r = history[historyWrite];
  r.start = pulseStartUs;
  // frameStartUs still holds the previous frame's start here; it is moved on only after the record
  // is filled.
  r.previous = frameStartUs;
  r.pulseWidth = pw;
  r.frameTime = rate != 0 ? u32(256000000ull / rate) : 0;
  r.exposure = host != nullptr ? host->SensorExposureGet() : 0;
  for (u32 g = 0; g < 5; ++g) {
    u32 const c = m->word[3 + 3 * g];
    // Currents are kept in 16 bits and saturate, so a large value does not wrap to a small one.
    r.currents[g] = u16(c > 0xFFFF ? 0xFFFF : c);
  }
  r.frame = u16(frame);
  // The pattern of the mode recorded, as the metadata step reads it (taken
  // here too, so that the flood checks need no host metadata buffer).
  u16 pattern = 0;
  strobe->IsGDECompatible(m, nullptr, &pattern, nullptr);
  r.pattern = pattern;
  historyLast = historyWrite;
  historyWrite = u16((historyWrite + 1) % kHistory);
  if (historyFilled < kHistory) ++historyFilled;
  frameStartUs = start;
  // Runs of flood frames (those of a frame time below 17,650 us counted) and
  // of patterned frames; each ends at the first frame of another kind.
  if ((featureFlags & 0x400u) != 0) {
    if (r.pattern == 0x1000) {
      if (floodRunStartUs == 0) floodRunStartUs = pulseStartUs != 0 ? pulseStartUs : 1;
      // At 60 fps the frame time is 16666 us and counts; at 30 fps it is 33333 and does not. A
      // slow flood frame leaves the run as it is rather than ending it.
      if (r.frameTime != 0 && r.frameTime <= 17649 && floodRun < 0xFF) ++floodRun;
      patternRun = 0;
      patternRunStartUs = 0;
    } else {
      floodRun = 0;
      floodRunStartUs = 0;
      if (r.pattern != 0) {
        if (patternRun == 0) patternRunStartUs = pulseStartUs;
        if (patternRun < 0xFF) ++patternRun;
      } else {
        patternRun = 0;
        patternRunStartUs = 0;
      }
    }
  }
  for (u32 g = 0; g < 2; ++g) {
    u32 const c = m->word[3 + 3 * g];
    // Groups 0 and 1 have two counters each, split at a current of 1250: indexes 0 and 1 for group
    // 0, 2 and 3 for group 1. Groups 2 to 4 use one each, 4 to 6.
    if (c >= 1250)
      onTime[2 * g] += pw;
    else if (c != 0)
      onTime[2 * g + 1] += pw;
  }
  for (u32 g = 2; g < 5; ++g)
    if (m->word[3 + 3 * g] != 0) onTime[2 + g] += pw;
  // HistoryDump sets this bit, so the first record after a dump is logged as well, and then the
  // bit is cleared.
  if ((status2 & 1) != 0) {
    CLogger::Print("pr %d, fr %d - %d %llu %d %llu\n", int(r.pattern), int(r.frame), int(pw),
                   (unsigned long long)r.start, int(r.frameTime), (unsigned long long)start);
    status2 &= u16(~1u);
  }
  strobe->StrobePulseCountGet(true);
}

// The history, newest record first: each record checked against the one
// after it for a lost strobe (starts further apart than a frame and 8 ms)
// and for a pulse width the sensor's exposure did not follow.
void CICProjectorControl::HistoryDump(bool yield) {
  u32 const nexp = host != nullptr ? host->SensorExposureGet() : 0;
  ProjectorMode mode = {};
  if (ProjectorMode const* m = strobe->GetCurrentProjectorMode()) mode = *m;
  CLogger::Print("Frm(%d): st %llu, pw %d, fl %d, nexp %d, {%d, %d, %d}, prj @ %llu rv @ %llu err @ %llu\n",
                 int(host != nullptr ? host->FrameNumberGet() : 0), (unsigned long long)pulseStartUs, int(mode.word[2]),
                 int((record.flags >> 1) & 1u), int(nexp), int(mode.word[3]), int(mode.word[6]), int(mode.word[9]),
                 (unsigned long long)armUs, (unsigned long long)frameStartUs, (unsigned long long)errorUs);
  sStrobeRecord const* newer = nullptr;
  u32 lines = 1;
  for (u32 age = 0; age < historyFilled; ++age) {
    // Adding twice the ring size keeps the unsigned sum from going below zero. With historyWrite
    // at 0, age 0 gives the last place in the ring, which was written most recently.
    sStrobeRecord const& r = history[(historyWrite + 2 * kHistory - 1 - age) % kHistory];
    if (newer != nullptr) {
      u64 const gap = newer->start > r.start ? newer->start - r.start : r.start - newer->start;
      if (gap > u64(newer->frameTime) + 8000)
        CLogger::Print("missing track of strobes! %llu - %llu\n", (unsigned long long)newer->start,
                       (unsigned long long)r.start);
      // The newer pulse is held against the older record's exposure, because the exposure for a
      // pulse is set one frame ahead.
      if (newer->pulseWidth != 0 && newer->pulseWidth != 0xFFFFFFFFu && Distance(newer->pulseWidth, r.exposure) >= 50)
        CLogger::Print("pulse width unexpected! %d vs %d\n", int(newer->pulseWidth), int(r.exposure));
    }
    CLogger::Print("    -%02d: st %llu, pw %d, fl %d, nexp %d, {%d, %d, %d}, fc %d, rv %llu\n", int(age),
                   (unsigned long long)r.start, int(r.pulseWidth), r.pattern == 0x1000 ? 1 : 0, int(r.exposure),
                   int(r.currents[0]), int(r.currents[1]), int(r.currents[2]), int(r.frame),
                   (unsigned long long)r.previous);
    newer = &r;
    // Gives the log time to drain: the first pause comes after the third record, then after each
    // fourth.
    if (yield && ++lines % 4 == 0) KS_delay(0, 8);
  }
  status2 |= 1;
}

void CICProjectorControl::PulseLogDump() {
  if (!IsProjector()) return;
  if (historyFilled != 0) {
    sStrobeRecord const& r = history[historyLast];
    CLogger::Print("pulse index: %d, ls %llu es %llu pw %d rv %llu\n", int(historyLast), (unsigned long long)latchUs,
                   (unsigned long long)r.start, int(r.pulseWidth), (unsigned long long)(r.start + r.pulseWidth));
  }
  ProjectorConfigCheck(2);
}

bool CICProjectorControl::HistoryGet(u32 age, sStrobeRecord* out) const {
  // Age 0 is the newest record. Ages not yet filled give false and leave the output untouched.
  if (out == nullptr || age >= historyFilled) return false;
  *out = history[(historyWrite + 2 * kHistory - 1 - age) % kHistory];
  return true;
}

// The seven on-time counters come first and the dark time last; the short counters are reported as
// 0.
void CICProjectorControl::UsageGet(u32 counters[8], u32 shortCounters[4]) const {
  for (u32 i = 0; i < 7; ++i) counters[i] = onTime[i];
  counters[7] = darkTime;
  for (u32 i = 0; i < 4; ++i) shortCounters[i] = 0;
}

u64 CICProjectorControl::UsagePacked() const {
  // Each sum is cut to its low 16 bits, so it wraps at 65536. Group 0 goes to bits 0 to 15, group
  // 2 to 16 to 31 and group 1 to 32 to 47.
  u64 const g0 = (onTime[0] + onTime[1]) & 0xFFFFu, g1 = (onTime[2] + onTime[3]) & 0xFFFFu, g2 = onTime[4] & 0xFFFFu;
  return g1 << 32 | g2 << 16 | g0;
}

// The driver measures its temperatures once a frame; it holds the emitters
// off while the module is too hot and says so in the flags.
void CICProjectorControl::TemperatureCheck() {
  sProjectorTemperature t = {};
  strobe->ProjectorTemperatureReadGet(&t);
  // Bits 9 to 11 show this frame's reading only, so the last frame's are dropped first.
  status &= u16(~0xE00u);
  if ((t.overheatFlags & 2) != 0) status |= 0x200;
  if ((t.overheatFlags & 4) != 0) status |= 0x400;
  if ((t.statusFlags & 2) != 0) status |= 0x800;
  // While the driver reports the module over-heated, or holds it off until
  // it has cooled, the emitters stay in standby whatever the driver's own
  // hold programs; once it releases they power up again for the next frame.
  bool const hot = (status & 0x600u) != 0 || strobe->ThermalHold();
  // Acts on a change only, so the emitters are not put in standby or powered up again each frame.
  if (hot && !thermalHold) {
    thermalHold = true;
    record.flags &= ~1u;
    CLogger::Print("%s: projector module over-heated, emitters held off\n", name);
    ProjectorDeviceControl(false, 1);
  } else if (!hot && thermalHold) {
    thermalHold = false;
    CLogger::Print("%s: projector module cooled, emitters back on\n", name);
    ProjectorDeviceControl(true, 0);
  }
}

int CICProjectorControl::ProjectorPowerOn(bool streaming) {
  Locked held(lock);
  if (strobe == nullptr) return 0;
  strobe->AllowOn();
  // A stop frees the table but keeps the sequence, so the table is built again here.
  if (table == nullptr) ProjectorBuildCtrlTbl();
  powered = true;
  if (streaming && IsProjector()) {
    // A chip already idle (3) or active (4) is not taken through the power-up and its wait again.
    u32 const st = strobe->ProjectorState(false, nullptr);
    if (st == 3 || st == 4)
      CLogger::Print("Projector already in idle/active state\n");
    else
      ProjectorDeviceControl(true, 0);
  }
  return 0;
}

int CICProjectorControl::ProjectorPowerOff() {
  Locked held(lock);
  // Without a stream there is no next frame to take the request: off now.
  if (state == kStateIdle) {
    powered = false;
    return 0;
  }
  state = kStatePowerOffRequested;
  // The metadata stops reporting a fired frame at once, although the emitters go off only at the
  // next ProjectorControl.
  record.flags = 0;
  return 0;
}

int CICProjectorControl::CmdProjectorScriptSet(u32 address, u32 length) {
  if (length == 0 || address == 0) {
    CLogger::Print("%s ERROR: script parameters invalid %x %u\n", name, address, length);
    return -5;
  }
  CEnvironment const* env = CEnvironment::instance;
  // The sum is made in 64 bits: address 0xFFFFFFF0 with length 0x20 ends at 0x100000010 and fails
  // the range test, where 32 bits would wrap to 0x10.
  u64 const a = address, end = a + length;
  if (env == nullptr || length > kScriptMaxBytes || a < env->sharedBase || end > env->sharedBase + env->sharedSize) {
    CLogger::Print("%s ERROR: script at %x, %u bytes outside host memory\n", name, address, length);
    return -22;
  }
  return ProjectorScriptSet(reinterpret_cast<char const*>(uintptr_t(a)), length);
}

// Parses text with one frame or loop marker per line into a table that waits until
// ProjectorScriptEnable. The text is copied first, because the parser writes zeros over its line
// ends.
int CICProjectorControl::ProjectorScriptSet(char const* text, u32 length) {
  Locked held(lock);
  if (text == nullptr || length == 0) return -5;
  // The two extra zero bytes end the last line and let the parser look one character ahead.
  auto* buf = static_cast<char*>(_lumoMalloc(u64(length) + 2));
  if (buf == nullptr) {
    CLogger::Print("%s ERROR: cannot allocate memory.\n", name);
    return -1;
  }
  memcpy(buf, text, length);
  buf[length] = buf[length + 1] = 0;
  // An upper bound for the entries, since each line gives at most one. A CR LF pair counts twice,
  // and the empty line between them is skipped later.
  u32 lines = 1;
  for (u32 i = 0; i < length; ++i)
    if (buf[i] == '\r' || buf[i] == '\n') {
      buf[i] = 0;
      ++lines;
    }
  if (script != nullptr) {
    CLogger::Print("%s ERROR: Script not cleared yet, will dump anyway.\n", name);
    _lumoFree(script);
    script = nullptr;
    scriptCount = 0;
  }
  // One more than the line count leaves the spare entry that ProjectorCtrlUpdate writes.
  IRProjectorControl* t = TableAlloc(lines + 1);
  if (t == nullptr) {
    _lumoFree(buf);
    CLogger::Print("%s ERROR: cannot allocate memory.\n", name);
    return -1;
  }
  u32 n = 0, loop = 0;
  bool inLoop = false;
  for (u32 pos = 0; pos < length;) {
    char const* line = buf + pos;
    u32 const len = u32(strlen(line));
    pos += len + 1;
    i64 f[6] = {};
    u32 fields = 0;
    char const* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#' || *p == '/' || *p == 0) continue;
    while (*p != 0 && fields < 6) {
      bool neg = false;
      if (*p == '-' || *p == '+') neg = *p++ == '-';
      u32 base = 10;
      if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
      }
      i64 v = 0;
      bool digits = false;
      for (;; ++p) {
        char const c = *p;
        i64 d = c >= '0' && c <= '9'                                     ? c - '0'
                : (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10
                                                                         : -1;
        if (d < 0) break;
        // Past 2^40 further digits are read but no longer added, so a very long number cannot
        // overflow and still fails the range checks below.
        if (v < (i64(1) << 40)) v = v * base + d;
        digits = true;
      }
      if (!digits || (*p != ' ' && *p != '\t')) break;  // a field counts when a blank follows it
      f[fields++] = neg ? -v : v;
      while (*p == ' ' || *p == '\t') ++p;
    }
    if (fields == 0) continue;
    if (f[0] == kScriptLoopStart) {
      loop = n;
      inLoop = true;
    } else if (f[0] == kScriptLoopEnd) {
      // An end with no open loop has no target and is left out.
      if (!inLoop) continue;
      IRProjectorControl& e = t[n++];
      e.flags = 0x10;
      // A negative count, or one from 16777215 up, becomes -1, the loop without end.
      e.repeat = f[1] >= 16777215 || f[1] < 0 ? -1 : i32(f[1]);
      e.frameCount = u32(e.repeat);
      e.index = loop;
      e.mode.word[1] = kLoopEnd;
      inLoop = false;
    } else {
      IRProjectorControl& e = t[n++];
      e.flags = 0x10;
      e.repeat = 1;
      u32 const cur[3] = {u32(f[1]), u32(f[2]), u32(f[3])};
      for (u32 g = 0; g < 3; ++g) {
        // Currents that are negative or from 65535 up become 0, so a bad field gives a dark group
        // rather than a strong one.
        e.mode.word[3 + 3 * g] = f[1 + g] >= 65535 || f[1 + g] < 0 ? 0 : cur[g];
        // Fields 4 and 5 apply to all three groups; only the currents are given per group.
        e.mode.word[4 + 3 * g] = u32(f[4]);
        e.mode.word[5 + 3 * g] = u32(f[5]);
      }
      e.pulseWidth = strobe != nullptr ? strobe->GetPrimaryPulseWidth(&e.mode) : 0;
    }
  }
  _lumoFree(buf);
  // A text of comments and blank lines is no error: 0 is returned and no script is stored.
  if (n == 0) {
    _lumoFree(t);
    return 0;
  }
  script = t;
  scriptCount = n;
  return 0;
}

void CICProjectorControl::ProjectorScriptEnable() {
  Locked held(lock);
  if (script == nullptr || scriptCount == 0) return;
  // Ownership of the table passes on here, so the pointer is cleared without freeing it.
  ProjectorCtrlUpdate(script, scriptCount);
  script = nullptr;
  scriptCount = 0;
}

// Bit 16 of the depth engine's word is set when the scene is safe: a clear
// bit 16 is the too-close report. Bits 0-15 carry its mode (0x1000 flood).
void CICProjectorControl::GDESafetyUpdate(u32 word, u32 value) {
  // With this feature bit the depth engine's reports are ignored and an earlier too-close report
  // is withdrawn.
  if ((featureFlags & 0x10000u) != 0) {
    tooClose = 0;
    return;
  }
  // 0x11000 is a flood report with the scene clear, and 0x01000 is the same with an object too
  // close.
  u8 const close = (word & 0x10000u) == 0 ? 1 : 0;
  if (close == 0 && tooClose != 0)
    CLogger::Print("%s: Object too close (no depth) cleared. md %x\n", name, word & 0xFFFF);
  tooClose = close;
  if (close != 0) {
    gdeValue = value;
    gdeMode = word & 0xFFFF;
    u64 const now = SystemTimeUsGet();
    if (now < earliestDetectionUs) earliestDetectionUs = now;
    CLogger::Print("%s: Object too close (no depth) detected #%d\n", name, int(gdeTriggers + 1));
  }
}

// Counts the frames fired while something is too close and puts the driver in protection mode once
// the driver's own limit is reached. It returns 0 only in the frame that does so, otherwise 1.
int CICProjectorControl::ProjectorSafetyCheck() {
  if (!IsProjector()) return 1;
  // The report is gone: counters and limits start afresh and the protection is lifted.
  if (tooClose == 0) {
    if (counted != 0 && safetyState == 3) CLogger::Print("Pulses resumed. Projector Back On.\n");
    floodLimit = otherLimit = 0xFFFF;
    safetyState = 0;
    counted = 0;
    earliestDetectionUs = ~0ull;
    strobe->EnterProtectionMode(false, 0);
    status &= u16(~0x3000u);
    return 1;
  }
  bool flood = gdeMode == 0x1000;
  ++gdeTriggers;
  u32 const rate = host != nullptr ? host->FrameRateGet() : 0;
  u32 limit = 0;
  bool driverFlood = false;
  // A projector that is already dark sends no pulse, so the frame is not counted against the
  // limit.
  if (strobe->IsInProtectionMode() || !strobe->ProjectorIsFiring(rate, &driverFlood, &limit)) {
    status |= 0x2000;
    return 1;
  }
  // Latched at the first counted pulse, so the off time can be set against the detection that
  // began the run.
  if (counted == 0) latchedDetectionUs = earliestDetectionUs;
  (flood ? floodLimit : otherLimit) = u16(limit > 0xFFFF ? 0xFFFF : limit);
  ++counted;
  safetyState = 1;
  u16 const applicable = flood ? floodLimit : otherLimit;
  // With a limit of 3 the first two frames go on and only set the warning bit; the third switches
  // off. A limit of 0 or 1 switches off at the first.
  if (applicable > counted) {
    status |= 0x1000;
    return 1;
  }
  strobe->EnterProtectionMode(true, rate);
  safetyState = 3;
  lastDetectionUs = latchedDetectionUs;
  ++offCount;
  lastOffUs = SystemTimeUsGet();
  status |= 0x2000;
  CLogger::Print("Pulses exceed limit. Projector Off. {%d %d, %d}\n", int(floodLimit), int(otherLimit), int(counted));
  return 0;
}

void CICProjectorControl::SafetyQuery(u32* st, u32* off, u32* out, u32 words) const {
  if (st != nullptr) *st = safetyState;
  if (off != nullptr) *off = offCount;
  u32 const r[7] = {gdeTriggers,           pocketTriggers, u32(lastOffUs), u32(lastOffUs >> 32), u32(lastDetectionUs),
                    u32(lastDetectionUs >> 32), u32(lastOffUs) - u32(lastDetectionUs)};
  // At most seven words are copied, so a larger request leaves the rest of the caller's buffer as
  // it was.
  if (out != nullptr) memcpy(out, r, 4 * (words < 7 ? words : 7));
  if ((featureFlags & 0x80) != 0)
    CLogger::Print("ProjectorSafety(%d): Off times %d (glent %d, rundel %d), last detected %llu, last off %llu, delta %d\n",
                   int(safetyState), int(offCount), int(gdeTriggers), int(pocketTriggers),
                   (unsigned long long)lastDetectionUs, (unsigned long long)lastOffUs, int(r[6]));
}

// Fills the frame's metadata record at fixed offsets. It also clears the error words it reports,
// so it is not a plain read: a second call for the same frame would show them as 0.
void CICProjectorControl::MetaFill(u8* s, u32 bytes) {
  if (s == nullptr || bytes < kMetaBytes || !IsProjector()) return;
  auto put16 = [s](u32 at, u16 v) { memcpy(s + at, &v, 2); };
  auto put32 = [s](u32 at, u32 v) { memcpy(s + at, &v, 4); };
  // Temperatures are stored in 1/32 degree: 45.5 becomes 1456.
  auto fixed = [](float t) { return u32(i32(t * 32.0f)); };
  ProjectorMode mode = {};
  if (ProjectorMode const* m = strobe->GetCurrentProjectorMode()) mode = *m;
  u16 pattern = 0, second = 0;
  strobe->IsGDECompatible(&mode, nullptr, &pattern, &second);
  // The mode programmed now is the one the next frame start records.
  history[historyWrite].pattern = pattern;
  sProjectorTemperature t = {};
  // Takes the values already measured by the frame's step.
  t.cachedOnly = 1;
  strobe->ProjectorTemperatureReadGet(&t);
  bool const fires = powered && (record.flags & 1u) != 0;
  put16(0, 0x100A);
  put16(2, fires ? 1 : 0);
  // The same numbers as the strobe types used in this class: 8 dark, 3 flood, and 1 for any other
  // pattern.
  put16(4, pattern == 0 ? 8 : pattern == 0x1000 ? 3 : 1);
  put16(6, u16(fires && record.repeat != 0 ? record.index : 0));
  put32(8, 0);
  put32(12, mode.word[2]);
  put32(16, mode.word[3]);
  put32(20, mode.word[6]);
  put32(24, mode.word[9]);
  put16(28, pattern);
  put16(30, second);
  put32(32, fixed(t.ntcIdle));
  put32(36, fixed(t.ntcActive));
  put32(40, fixed(t.dieIdle));
  put32(44, fixed(t.dieActive));
  put32(48, fixed(t.ntcStandby));
  put32(52, fixed(t.dieStandby));
  put32(56, mode.word[12]);
  put32(60, mode.word[15]);
  put32(64, fixed(t.sensorTemp));
  put16(68, u16((record.flags >> 1) & 1u));
  put16(70, 0);
  // Bit 31 marks a throttle word that has not been reported yet; it is cleared below, so each one
  // appears in a single record.
  put32(72, (throttleWord & 0x80000000u) != 0 ? throttleWord : 0);
  throttleWord &= ~0x80000000u;
  put32(76, errorA);
  put32(80, errorB);
  errorA = errorB = 0;
  if (host != nullptr && (t.overheatFlags & 2u) != 0) host->ErrorNotify(8, fixed(t.ntcActive) ^ 0x80000000u);
  if (host != nullptr && (t.overheatFlags & 4u) != 0) host->ErrorNotify(9, fixed(t.sensorTemp) ^ 0x80000000u);
}

// The driver's error report: counted, its words kept for the metadata and
// sent to the host (notifications 3 and 4, with 5 and 6 for the module's
// sensor and monitor), its faults named, the history dumped.
void CICProjectorControl::ErrorReport() {
  // Reached from the error filter and from LostCheck. It gathers and reports but switches nothing
  // off; its callers decide that.
  ++errorCount;
  errorUs = IspTimeCodeGet() / 6;
  ProjectorError e = {};
  strobe->GetProjectorErrors(&e);
  u8 const* b = e.faults;
  u8 const* st = e.state;
  // Byte 0 goes on top: faults 00 40 00 00 give 0x00400000, the module monitor's bit.
  errorA = u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3];
  errorB = u32(b[4]) << 24 | u32(st[0]) << 16 | u32(st[1]) << 8 | st[2];
  status |= 0x20;
  if (host != nullptr) {
    host->ErrorNotify(3, errorA);
    host->ErrorNotify(4, errorB);
  }
  // Byte 1 (status 0x7E) names the module monitor, the module's
  // temperature sensor, a throttle and a protection fault; bytes 2 and 3
  // (0x80, 0x82) the emitter drive faults.
  u8 const sensor = u8(e.sensorStatus), sensor2 = u8(e.sensorStatus >> 8);
  if ((b[1] & 0x40) != 0) {
    status |= 0x40;
    if (host != nullptr) host->ErrorNotify(6, e.monitorStatus & 0xFFFF);
    CLogger::Print("%s: projector module monitor error, status %02x %02x\n", name, unsigned(e.monitorStatus & 0xFF),
                   unsigned((e.monitorStatus >> 8) & 0xFF));
  }
  if ((b[1] & 0x80) != 0) {
    status |= 0x80;
    if (host != nullptr) host->ErrorNotify(5, sensor);
    CLogger::Print("%s: projector module temperature sensor error, status %02x %02x\n", name, unsigned(sensor),
                   unsigned(sensor2));
  }
  if ((b[1] & 0x04) != 0 || (b[3] & 0x10) != 0) {
    status |= 0x100;
    throttleWord = (u32(e.throttleA) | 0x80000000u) + e.throttleB;
    CLogger::Print("THROTTLE DETECTED!\n");
  }
  bool const sensorFault = (b[1] & 0x80) != 0;
  if ((b[1] & 0x20) != 0 || (sensorFault && (sensor & 0x10) != 0)) CLogger::Print("PC error occurred\n");
  if ((b[3] & 0x05) != 0 || (b[2] & 0x50) != 0 || (sensorFault && (sensor & 0x08) != 0)) {
    // Zero means no latch time has been worked out since the history was cleared, so there are no
    // timings to print.
    if (latchUs != 0)
      CLogger::Print("ERR: DC error: fc %d, fr %x, {ls %llu rv %llu cs %d}\n",
                     int(host != nullptr ? host->FrameNumberGet() : 0), host != nullptr ? host->FrameRateGet() : 0,
                     (unsigned long long)latchUs, (unsigned long long)frameStartUs,
                     int(host != nullptr ? host->ChannelGet() : 0));
    else
      CLogger::Print("STRANGE! DC error at the 1st frame !\n");
  }
  ProjectorConfigCheck(2);
}

// Reports an error code and tracks how often overcurrent comes. The rate is judged before the new
// error is added, so an error counts from the next call on.
int CICProjectorControl::ProjectorErrorFilter(u32 code) {
  if (strobe == nullptr) return -1;
  if (code == kKeep) code = u32(strobe->InterruptCheck());
  // The driver too may answer with all ones, which then means no error.
  if (code == kKeep) code = 0;
  if (code != 0) ErrorReport();
  if (overcurrentWindow != 0) {
    ++overcurrentWindow;
    // The mean number of frames per error. Tracking ends after 59 frames or at a mean of 11 or
    // more. From 10 frames on a mean of 3 or less shuts down: 3 errors in 10 frames do, 2 in 10 (a
    // mean of 5) do not.
    u32 const q = overcurrentErrors != 0 ? overcurrentWindow / overcurrentErrors : 0;
    if (overcurrentWindow > 59 || q >= 11) {
      CLogger::Print("%d falses over %d frames. OVERCURRENT TRACKING CLEARED.\n", int(overcurrentErrors),
                     int(overcurrentWindow));
      overcurrentWindow = overcurrentErrors = 0;
    } else if (overcurrentWindow >= 10 && q <= 3) {
      CLogger::Print("TOO MANY PROJECTOR ERRORS! %d out of %d\n", int(overcurrentErrors), int(overcurrentWindow));
      CLogger::Print("STREAMING SHUTTING DOWN.\n");
      // The emitters go dark now; the next stream start arms them again.
      if (state != kStateIdle) ProjectorDeviceControl(false, 6);
      faultOff = true;
      record.flags &= ~1u;
    }
  }
  // Overcurrent is a code with 0x7C in its high byte and bit 0 or 1 set: 0x7C02 counts, 0x7C04
  // does not.
  if ((code & 0xFF00u) == 0x7C00u && (code & 3u) != 0) {
    ++overcurrentErrors;
    if (overcurrentWindow == 0) {
      overcurrentWindow = 1;
      CLogger::Print("OVERCURRENT ERROR DETECTED! START TRACKING. %02x\n", code & 3u);
    } else {
      CLogger::Print("OVERCURRENT ERROR DETECTED! %x {%d out of %d}\n", code & 3u, int(overcurrentErrors),
                     int(overcurrentWindow));
    }
  }
  return 0;
}
