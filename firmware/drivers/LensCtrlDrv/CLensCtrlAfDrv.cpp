/*
 * Turns each focus request into an entry from a fixed pool, starts the move through the move
 * machine, and then either lands the entry in the frame's record or parks it in the delayed list.
 * Each new frame's metadata update takes over the record and tries the delayed entries again. The
 * machine calls back through the static hooks for timer, sleep, move and log work. Start comes
 * first, to get the step timer and load the actuator's settings, then FocusStart, which supplies
 * the record that AfControl and FocusPositionSet need. The pool, the delayed list and the record
 * are shared without locks.
 */
#include "drivers/LensCtrlDrv/CLensCtrlAfDrv.h"

#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "common/Unaligned.h"
#include "common/framework/CRPCClient.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "rtxcapi.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CProcWindowService.h"

namespace {

constexpr u32 kTraceGetAfIrq = 319;
// Cleared when an update lands and at the end of AfControl; the bits above these three stay in the
// record.
constexpr u16 kRequestFlags = 0x7;
constexpr u32 kFocusSection = 3;

// In these states ProcessAFSensitiveUpdate hands the update back and returns 0, so the caller sees
// no error.
bool Blocked(u8 state) { return state == 5 || state == 6; }

// The actuator's soft-landing settings of one direction in the move record's
// layout: words step size, step delay, limit, slew step size, slew step
// delay, rate, maximum step; the enable byte turns stepping on.
void SlewFromActuator(CAutoFocusDevice* f, bool infinity, sAfSlewSettings* s) {
  // The settling delay is not part of this configuration; FocusRunTimeInit fills it in separately.
  sSlewRateConfig c;
  memset(&c, 0, sizeof c);
  f->SoftwareSlewRateControlConfigGet(&c, infinity);
  s->vcmSoftLandingStepSize = static_cast<u16>(c.w[0]);
  s->vcmSoftLandingStepDelay = c.w[1];
  s->vcmSoftLandingLimit = static_cast<u16>(c.w[2]);
  s->slrStepSize = static_cast<u16>(c.w[3]);
  s->slrStepDelay = c.w[4];
  // One limit word serves both the soft-landing limit and the slew limit.
  s->slrLimit = static_cast<u16>(c.w[2]);
  s->rate = static_cast<u8>(c.w[5]);
  s->maxStep = static_cast<u8>(c.w[6]);
  s->buffer = c.rest[0];
  s->stepControl = c.enable != 0 ? 1 : 0;
}

}  // namespace

// The machine is built from name and focus, so focus has to stay declared before machine in the
// class: members are initialised in declaration order. Pool and delayed list have the same
// capacity, kUpdates, so the list has room for every entry the pool can give out.
CLensCtrlAfDrv::CLensCtrlAfDrv(char const* n, CObject* parent, u32 ch, CLensCtrlDrv* l, long step)
    : CObject(n, parent),
      channel(ch),
      lens(l),
      focus(l != nullptr ? l->FocusGet() : nullptr),
      stepSemaphore(step),
      started(0),
      framesRemaining(0),
      inVerticalBlank(0),
      machine(name, focus,
              sAfMoveHooks{this, &HookTimerStart, &HookTimerStop, &HookSleep, &HookMove, &HookNote, &HookParked}),
      pool(new CPool(kUpdates, sizeof(sLCTimeSensitiveUpdate), 8)),
      delayed(new CFifo(kUpdates)),
      stepTimer(nullptr),
      record(nullptr),
      recordBuffer(nullptr),
      setValue(kUnsetPosition),
      requested(0),
      frameStart(0),
      lastEdge(0),
      lastMetaUpdate(0),
      lastRequest(0),
      framePeriodUs(0),
      ringingSteps(0),
      openLoopReporting(0),
      fastMove(0),
      earlyLanding(1) {}

CLensCtrlAfDrv::~CLensCtrlAfDrv() {
  // Queued entries go back to the pool, so this has to run before the pool is deleted.
  DropQueued("~CLensCtrlAfDrv");
  // Stopped before it is returned, because its callback holds a pointer to this object.
  if (stepTimer != nullptr) {
    stepTimer->Stop();
    if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(stepTimer);
  }
  delete pool;
  delete delayed;
  RecordForget();
}

// ---- life cycle ----

int CLensCtrlAfDrv::Start() {
  // The timer is fetched only when none is held, so a second Start keeps the first timer, while a
  // Start after parking gets a new one because HookParked gave the old one back. Without a timer
  // the result is 1, but the set-up still completes and moves then go out as one single command.
  int rc = 0;
  if (focus != nullptr && stepTimer == nullptr) {
    if (CSystemConfigurator::instance != nullptr) stepTimer = CSystemConfigurator::instance->ISPTimerGet();
    if (stepTimer == nullptr) {
      LUMO_ERR("%s: %s: Could not get AF step timer\n", name, "Start");
      rc = 1;
    }
  }
  RecordForget();
  setValue = kUnsetPosition;
  FocusRunTimeInit();
  return rc;
}

// Reloads both directions' settings from the actuator, which replaces step values changed through
// SpecialFn, and empties the delayed list.
void CLensCtrlAfDrv::FocusRunTimeInit() {
  sAfMoveRecord& m = machine.Record();
  if (focus != nullptr) {
    SlewFromActuator(focus, true, &m.infinity);
    SlewFromActuator(focus, false, &m.macro);
    m.infinity.vcmSoftLandingDelay = m.macro.vcmSoftLandingDelay = focus->SettlingTimeGet();
  }
  DropQueued("FocusRunTimeInit");
  frameStart = lastEdge = IspTimeCodeGet();
  // With lastMetaUpdate at 0, the test for a metadata update later than the frame start is false
  // until the first update comes in.
  lastMetaUpdate = lastRequest = 0;
  // Zero means that no frame has been measured yet; the next end of a vertical blank sets the
  // period.
  framePeriodUs = 0;
}

// Starts the parking. Its end is signalled through HookParked, so callers follow MoveStateGet
// rather than the return value, which is 0 in both cases.
int CLensCtrlAfDrv::PrepareToStop() {
  if (focus == nullptr) return 0;
  StepInputsRefresh();
  machine.PrepareToStop();
  return 0;
}

// A lens still parking is reported as an error, a lens in another non-idle state is sent to park
// now, and an idle one needs nothing. The record is released in all three cases, so code that runs
// later, such as HookParked, has to test it for null.
int CLensCtrlAfDrv::Stop() {
  int rc = 0;
  if (machine.State() == CAfMoveMachine::kParking) {
    LUMO_ERR("%s: %s: Unexpected focus still parking\n", name, "Stop");
    rc = 1;
  } else if (machine.State() != CAfMoveMachine::kIdle) {
    PrepareToStop();
  }
  started = 0;
  RecordForget();
  return rc;
}

// ---- the frame's focus record ----

void CLensCtrlAfDrv::RecordInit(sLCFocusCommand* r) {
  // Sets only part of the record: focusState, focusMode and present keep what the buffer already
  // holds.
  r->requestBits = 0;
  r->currentPosition = focus != nullptr ? focus->CurrentPositionGet() : 0;
  r->moving = 0;
  r->marker[0] = r->marker[1] = 0xFFFFFFFFu;
  r->restoreTarget = machine.Record().restore;
}

// Drops the reference taken when the record was adopted. The record lies inside that buffer, so
// the pointer must not outlive it. Calling this with nothing held does no harm.
void CLensCtrlAfDrv::RecordForget() {
  record = nullptr;
  if (recordBuffer != nullptr) recordBuffer->Release();
  recordBuffer = nullptr;
}

// Returns null for a missing buffer, a missing first plane or one too small for a whole record, so
// callers need just one test.
static sLCFocusCommand* FocusRecordOf(CBuffer* b) {
  if (b == nullptr || b->address[0] == nullptr || b->size[0] < sizeof(sLCFocusCommand)) return nullptr;
  return static_cast<sLCFocusCommand*>(b->address[0]);
}

int CLensCtrlAfDrv::FocusStart(CBuffer* b) {
  sLCFocusCommand* r = FocusRecordOf(b);
  if (r == nullptr) {
    LUMO_ERR("%s: %s: MetaData pointer not initialized\n", name, "FocusStart");
    return 1;
  }
  // Retained before the old buffer is let go: if both are the same buffer, releasing first could
  // drop its last reference.
  b->Retain();
  RecordForget();
  recordBuffer = b;
  record = r;
  RecordInit(record);
  int rc = 0;
  u16 const restore = machine.Record().restore;
  bool const there = focus == nullptr || focus->CurrentPositionGet() == restore;
  // A restore target of 0 counts as none. With restore 400 and the lens at 400 nothing is sent
  // while the actuator is awake, but in standby the move is sent even though the position already
  // matches.
  if (!((restore == 0 || there) && !InStandby())) {
    auto* u = pool != nullptr ? static_cast<sLCTimeSensitiveUpdate*>(pool->Get()) : nullptr;
    if (u == nullptr) {
      LUMO_ERR("%s: %s: Update rejected, update queue returned NULL\n", name, "FocusPositionUpdate");
      LUMO_ERR("%s: %s: focus position update failed\n", name, "FocusStart");
      rc = 1;
    } else {
      memset(u, 0, sizeof *u);
      // The record supplies the mode, window and reference fields that the timing needs; only the
      // target is replaced.
      u->command = *record;
      u->command.target = restore;
      ProcessAFSensitiveUpdate(u);
    }
  }
  started = 1;
  return rc;
}

// Returns 1 without a record or for a short command. Before FocusStart, or with focus state 0, the
// command is ignored and 0 is returned.
int CLensCtrlAfDrv::AfControl(u64, void const* command, u32 size) {
  if (record == nullptr) {
    LUMO_ERR("%s: %s: MetaData pointer not initialized\n", name, "AfControl");
    return 1;
  }
  if (command == nullptr || size < sizeof(sLCFocusCommand)) {
    LUMO_ERR("%s: %s: focus command of %u bytes refused\n", name, "AfControl", size);
    return 1;
  }
  if (!started || record->focusState == 0) return 0;
  sLCFocusCommand c;
  // Copied into a local, so the message needs no particular alignment; bytes beyond the structure
  // are ignored.
  memcpy(&c, command, sizeof c);
  if (CRPCClient::instance != nullptr)
    CRPCClient::instance->TracePost2Host(8, 8, kTraceGetAfIrq, (u32)KS_inqtask(), 0, 0);
  // Overlapping bits are only logged and the new command still goes on. For example, 0x1 held and
  // 0x3 arriving share bit 0.
  if ((c.requestBits & record->requestBits) != 0)
    LUMO_ERR("%s: %s: Old request not complete! %u %u\n", name, "AfControl", record->requestBits, c.requestBits);
  record->requestBits |= c.requestBits;
  record->focusMode = c.focusMode;
  record->windowPerMille = c.windowPerMille;
  record->target = c.target;
  record->referencePosition = c.referencePosition;
  record->longMoveThreshold = c.longMoveThreshold;
  record->synchronous = c.synchronous;
  record->fastMove = c.fastMove;
  // StepInputsRefresh reads this member, not the record, so it has to be set before the move
  // starts below.
  fastMove = c.fastMove;
  // A fast move goes too, in one step (the step plan's fast path).
  if (c.target != record->currentPosition) {
    auto* u = pool != nullptr ? static_cast<sLCTimeSensitiveUpdate*>(pool->Get()) : nullptr;
    if (u == nullptr) {
      LUMO_ERR("%s: %s: Update rejected, update queue returned NULL\n", name, "AfControl");
    } else {
      memset(u, 0, sizeof *u);
      u->command = c;
      record->pending = 1;
      ProcessAFSensitiveUpdate(u);
    }
  }
  // Cleared flags together with a new id are what UpdateInternalMetaData looks for when it carries
  // this record over into the next frame's buffer, even while the move is still in the delayed
  // list.
  record->requestBits = static_cast<u16>(record->requestBits & ~kRequestFlags);
  record->requestId = c.requestId;
  LensRecord(kKindCommand, record->currentPosition, c.target, 0);
  return 0;
}

// The value is what the host is told and the position is where the actuator goes. The value is
// held in requested and becomes setValue on landing, or at once if the lens is already there. In
// standby the move is sent even then.
int CLensCtrlAfDrv::FocusPositionSet(u32 value, u16 position) {
  if (focus == nullptr) {
    LUMO_ERR("%s: There is no AF driver!\n", name);
    return 1;
  }
  requested = value;
  if (focus->CurrentPositionGet() == position) {
    setValue = value;
    if (!InStandby()) return 0;
  }
  if (record == nullptr) {
    LUMO_ERR("%s: %s: MetaData pointer not initialized\n", name, "FocusPositionSet");
    return 1;
  }
  auto* u = pool != nullptr ? static_cast<sLCTimeSensitiveUpdate*>(pool->Get()) : nullptr;
  if (u == nullptr) {
    LUMO_ERR("%s: %s: Update rejected, update queue returned NULL\n", name, "FocusPositionSet");
    return 1;
  }
  memset(u, 0, sizeof *u);
  u->command = *record;
  u->command.target = position;
  // Set before the call, because Land may run inside it and copies requested to setValue only
  // while pending is set.
  record->pending = 1;
  return ProcessAFSensitiveUpdate(u);
}

int CLensCtrlAfDrv::FocusGravityZOverride(u8 enable, i16 z) {
  if (focus == nullptr) return 1;
  if (focus->FocusGravityZOverride(enable != 0, z) == 0)
    focus->UpdateZGravity(static_cast<float>(z), machine.State() == CAfMoveMachine::kIdle);
  return 0;
}

void CLensCtrlAfDrv::MotionDataProcess(sMotionDataMeta const* s) {
  if (focus == nullptr || s == nullptr || s->layout != 2) return;
  u32 const mode = CLensService::instance != nullptr ? CLensService::instance->GetApsRunMode(channel) : 0;
  // Of the modes 1 to 7 only 2, 4 and 5 pass; 0 and values above 7 pass too. Without a lens
  // service the mode is 0, so it passes.
  bool const gcolMode = mode == 2 || mode == 4 || mode == 5 || mode < 1 || mode > 7;
  focus->UpdateZGravity(s->gravity.z, machine.State() == CAfMoveMachine::kIdle && gcolMode);
}

// The end of a blank counts as the frame's start, and the period is the time between two such
// ends. A time stamp not later than the last start gives a period of 0.
void CLensCtrlAfDrv::VBlankProcessingSet(bool inBlank, u64 time) {
  inVerticalBlank = inBlank ? 1 : 0;
  if (!inBlank) {
    u64 const ticks = time > frameStart ? time - frameStart : 0;
    framePeriodUs = ClockToMicroSecondConvert(ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(ticks));
    frameStart = time;
  }
  lastEdge = time;
}

// ---- frame timing ----

u32 CLensCtrlAfDrv::UsSince(u64 t) const {
  // A time in the future gives 0 instead of wrapping, and long spans are limited to 32 bits before
  // the conversion.
  u64 const now = IspTimeCodeGet();
  u64 const ticks = now > t ? now - t : 0;
  return ClockToMicroSecondConvert(ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(ticks));
}

// The caller must have checked that a record is held, and it still owns the update afterwards and
// returns it to the pool.
void CLensCtrlAfDrv::Land(sLCTimeSensitiveUpdate* u) {
  if (record->pending != 0) setValue = requested;
  record->pending = 0;
  record->requestId = u->command.requestId;
  record->requestBits = static_cast<u16>(record->requestBits & ~kRequestFlags);
  record->currentPosition = u->command.target;
}

// Takes over the update: each path either returns it to the pool or leaves it in the delayed list,
// so callers must not touch it afterwards.
int CLensCtrlAfDrv::ProcessAFSensitiveUpdate(sLCTimeSensitiveUpdate* u) {
  if (record == nullptr) {
    LUMO_ERR("%s: %s: MetaData pointer not initialized\n", name, "ProcessAFSensitiveUpdate");
    pool->Return(u);
    return 1;
  }
  if (Blocked(record->focusState)) {
    pool->Return(u);
    return 0;
  }
  u32 const P = framePeriodUs;
  sAfTiming t{};
  if (focus != nullptr) {
    // Stamped before the move starts, so time spent inside the move call counts towards the
    // settling time.
    u->requestTime = lastRequest = IspTimeCodeGet();
    u32 const settle = StartMoveToPosition(u->command.target, u->command.synchronous != 0);
    sAfTimingInputs in{};
    in.settle = settle;
    in.periodUs = P;
    in.synchronous = u->command.synchronous != 0;
    in.focusMode = u->command.focusMode;
    in.inVerticalBlank = inVerticalBlank != 0;
    // Signed, since the target may lie on either side of the reference. Target 300 and reference
    // 900 give -600; with a threshold of 500 that is a long move in mode 4, and in no other mode.
    i32 const reach = static_cast<i32>(u->command.target) - u->command.referencePosition;
    in.longMove = u->command.focusMode == 4 && (reach < 0 ? -reach : reach) > u->command.longMoveThreshold;
    // The fraction is dropped, so 512.7 becomes 512, and zero or a negative extent becomes 0.
    in.windowPerMille = u->command.windowPerMille > 0.0f ? static_cast<u32>(u->command.windowPerMille) : 0;
    // Long moves skip the height lookup, which is why the warning about a height of 0 below leaves
    // them out.
    if (!in.longMove && CProcWindowService::instance != nullptr) {
      sProcWindowSize const* s = CProcWindowService::instance->ProcWindowOutputSizeGet(static_cast<u8>(channel), 0, 0);
      in.imageHeight = s != nullptr ? s->height : 0;
    }
    t = AfFrameTiming(in);
    if (t.warning & 1)
      LUMO_ERR("%s: %s: unexpected delay, settle %u usPF %u\n", name, "ProcessAFSensitiveUpdate", settle, P);
    if ((t.warning & 2) && !in.longMove) LUMO_ERR("%s: Image height is reported 0!\n", name);
    u->settle = t.settle;
    u->rowCorrection = t.rowCorrection;
    u->frames = t.frames;
    framesRemaining = t.framesRemaining;
  } else {
    u->frames = 0;
    u->settle = 0;
    framesRemaining = 0;
  }
  u32 const frameTime = UsSince(frameStart);
  if (P != 0 && frameTime >= P)
    LUMO_WRN("%s: %s : deltaTimeFromStartOfFrame > usPerFrame\n", name, "ProcessAFSensitiveUpdate");
  record->moving = framesRemaining != 0 ? 1 : 0;
  // The comparison of frameStart with lastMetaUpdate tells whether this frame's metadata update
  // has already run.
  if (AfLandsNow(t, frameTime, UsSince(u->requestTime), P, frameStart < lastMetaUpdate, earlyLanding != 0)) {
    Land(u);
    pool->Return(u);
  } else {
    record->pending = 1;
    // The record reports the target while the lens is still settling; pending and moving show that
    // it has not landed yet.
    record->currentPosition = u->command.target;
    if (delayed->Put(u) != 0) {
      // Never fuller than the pool it is fed from; kept safe all the same.
      Land(u);
      pool->Return(u);
    }
  }
  return 0;
}

// Works on the record in use, so UpdateInternalMetaData calls it after switching to the new
// frame's record.
void CLensCtrlAfDrv::UpdateAFDelayedList() {
  if (record == nullptr) return;
  u32 const frameTime = UsSince(frameStart);
  // Entries that stay are collected here and put back after the loop. Putting them back inside it
  // would let Get return them again, and the loop would not end. Their order is kept.
  sLCTimeSensitiveUpdate* keep[kUpdates];
  u32 kept = 0;
  while (auto* u = static_cast<sLCTimeSensitiveUpdate*>(delayed->Get())) {
    bool const lands = AfDelayedLands(&u->frames, u->settle, u->rowCorrection, frameTime, UsSince(u->requestTime),
                                      framePeriodUs, earlyLanding != 0);
    if (lands) {
      Land(u);
      pool->Return(u);
    } else if (kept < kUpdates) {
      keep[kept++] = u;
    }
  }
  for (u32 i = 0; i < kept; ++i) delayed->Put(keep[i]);
  // Counts down once per metadata update: 2 becomes 1 with moving still 1, and the next update
  // gives 0 and clears moving.
  if (framesRemaining != 0) --framesRemaining;
  record->moving = framesRemaining != 0 ? 1 : 0;
}

u32 CLensCtrlAfDrv::DelayedCountGet() const { return delayed != nullptr ? static_cast<u32>(delayed->Count()) : 0; }

// Entries dropped here do not land, so setValue and the record stay as they were.
void CLensCtrlAfDrv::DropQueued(char const* where) {
  if (delayed == nullptr || pool == nullptr) return;
  while (auto* u = static_cast<sLCTimeSensitiveUpdate*>(delayed->Get())) {
    LUMO_WRN("%s: %s: Drop residule AF queue entry tgt %u\n", name, where, u->command.target);
    pool->Return(u);
  }
}

int CLensCtrlAfDrv::UpdateInternalMetaData(CBuffer*, CBuffer* focusMeta) {
  sLCFocusCommand* r = FocusRecordOf(focusMeta);
  if (r == nullptr) {
    LUMO_ERR("%s: %s: Invalid NULL metadata input!\n", name, "UpdateInternalMetaData");
    return 1;
  }
  // With no earlier record there is nothing to carry over; the new one gets start values and is
  // adopted below.
  if (record == nullptr) {
    RecordInit(r);
    LUMO_ERR("%s: %s: Unexpected NULL metadata ptr!\n", name, "UpdateInternalMetaData");
  }
  lastMetaUpdate = IspTimeCodeGet();
  if (record != nullptr && record != r) {
    // A request still being worked on travels on into the new frame's
    // record, which keeps its own focus state and mode.
    if (r->focusState != 0 && (record->requestBits & kRequestFlags) == 0 && record->requestId != r->requestId) {
      // Saved first, because the structure copy overwrites the whole record.
      u8 const state = r->focusState;
      u32 const mode = r->focusMode;
      *r = *record;
      r->focusState = state;
      r->focusMode = mode;
    }
  }
  // Comes after the copy above, since releasing the old buffer may free the record being copied
  // from. If the same buffer arrives again, no second reference is taken.
  if (record != r) {
    focusMeta->Retain();
    RecordForget();
    recordBuffer = focusMeta;
    record = r;
  }
  UpdateAFDelayedList();
  if (focus != nullptr) {
    u32 const mode = CLensService::instance != nullptr ? CLensService::instance->GetApsRunMode(channel) : 0;
    focus->GetAFSensitivityUmPerFwDac(mode, &record->sensitivity);
    record->efl = focus->ApsGetEFL();
    focus->GetHyperFocalObjectDistance(&record->hyperFocal);
    focus->GetDefaultFocusPositionInfo(0, 0.0f, 1.0f, &record->defaultFocus[0], &record->defaultFocus[1],
                                       &record->defaultFocus[2]);
  }
  return 0;
}

// ---- host section 3 ----

int CLensCtrlAfDrv::UpdateHostMetaData(void* host, u32 size) {
  if (record == nullptr) {
    LUMO_ERR("%s: %s: Current metadata setting not avaliable.\n", name, "UpdateHostMetaData");
    return 1;
  }
  if (host == nullptr) {
    LUMO_ERR("%s: %s: NULL host metadata pointer!\n", name, "UpdateHostMetaData");
    return 1;
  }
  // The size asked for, 3392, is the end of the last field written: offset 3390 plus 2 bytes. A
  // host block without the section is no error.
  u8* s = CHostMetaDirectory::SectionGet(host, size, kFocusSection, kHostNeed);
  if (s == nullptr) return 0;
  u32 const type = CLensService::instance != nullptr ? CLensService::instance->GetApsType(channel) : 0;
  // For type 2 the logical position comes from the lens service; for other types both position
  // fields carry the record's position.
  u16 const logical = type == 2 && CLensService::instance != nullptr
                          ? CLensService::instance->GetLogicalOLPosFromDAC(channel)
                          : record->currentPosition;
  UnalignedStoreAt<u16>(s, kHostLogical, logical);
  UnalignedStoreAt<u16>(s, kHostPosition, openLoopReporting != 0 && type == 2 ? logical : record->currentPosition);
  UnalignedStoreAt<u16>(s, kHostMoving, record->moving);
  // Holds kUnsetPosition until a requested value has taken effect.
  UnalignedStoreAt<u32>(s, kHostSetValue, setValue);
  return 0;
}

// Copies just the four fields that UpdateHostMetaData writes. If either block lacks the section,
// the destination is left as it is and 0 is returned.
int CLensCtrlAfDrv::CopyHostMetaData(void* dst, u32 dstSize, void const* src, u32 srcSize) {
  if (dst == nullptr || src == nullptr) return 1;
  u8* to = CHostMetaDirectory::SectionGet(dst, dstSize, kFocusSection, kHostNeed);
  u8* from = CHostMetaDirectory::SectionGet(const_cast<void*>(src), srcSize, kFocusSection, kHostNeed);
  if (to == nullptr || from == nullptr) return 0;
  memcpy(to + kHostLogical, from + kHostLogical, 2);
  memcpy(to + kHostPosition, from + kHostPosition, 2);
  memcpy(to + kHostMoving, from + kHostMoving, 2);
  memcpy(to + kHostSetValue, from + kHostSetValue, 4);
  return 0;
}

// ---- moves ----

bool CLensCtrlAfDrv::InStandby() const { return focus != nullptr && focus->PowerStateGet() == 1; }

// Runs before each call that makes the machine step, so a changed switch or run mode takes effect
// at the next step, even during a move.
void CLensCtrlAfDrv::StepInputsRefresh() {
  sAfStepInputs& in = machine.Inputs();
  in.fastMove = fastMove != 0;
  in.ringingStepsAllowed = ringingSteps != 0;
  u8 ringing = 0;
  // Ringing control counts as on only if the query succeeds and reports a nonzero value.
  in.ringingEnabled = focus != nullptr && focus->EnableAFRingingControlGet(&ringing) == 0 && ringing != 0;
  in.apsRunMode = CLensService::instance != nullptr ? CLensService::instance->GetApsRunMode(channel) : 0;
  // Only sets the standby flag; it is not cleared here.
  if (InStandby()) machine.StandbySet(true);
}

// Returns the settling time in microseconds, or 0 without an actuator or while parking, when the
// target is not taken up.
u32 CLensCtrlAfDrv::StartMoveToPosition(u16 target, bool sync) {
  if (focus == nullptr) return 0;
  if (machine.State() == CAfMoveMachine::kParking) return 0;
  u16 const start = focus->CurrentPositionGet();
  // Without a timer there is nothing to pace the steps, so the whole move goes out as one command
  // and the actuator's own settling time applies.
  if (stepTimer == nullptr) {
    sLCCmdMoveToPosition r;
    memset(&r, 0, sizeof r);
    r.position = target;
    lens->MoveToPosition(&r);
    u32 const settle = focus->SettlingTimeGet();
    LensRecord(kKindStarted, start, target, settle);
    return settle;
  }
  StepInputsRefresh();
  // The machine works the step out and posts its event; its first step runs
  // now, so the start is recorded before it.
  sAfMoveRecord& m = machine.Record();
  LensRecord(kKindStarted, start, target, 0);
  u32 const settle = machine.StartMoveToPosition(target, sync);
  if (settle != 0 && m.multiStepDebug != 0)
    CLogger::Print("%s: %s: AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", name, "PrepareToMove", target, settle,
                   m.nextPosition);
  return settle;
}

// Runs on the task after the timer's signal, or directly from HookTimerStart when no timer is
// held.
void CLensCtrlAfDrv::StepTimeElapsed() {
  StepInputsRefresh();
  machine.StepTimeElapsed();
}

void CLensCtrlAfDrv::LensRecord(u32 kind, u16 start, u16 target, u32 us) {
  if (CLensService::instance == nullptr) return;
  _sLenPositionZ z;
  memset(&z, 0, sizeof z);
  z.startPosition = start;
  z.targetPosition = target;
  z.kind = kind;
  z.timeStamp = IspTimeCodeGet();
  z.durationUs = us;
  // The first byte is 1. With a filled record 14 bytes follow without padding, at offsets 1 to 14:
  // word at 1, byte at 5, short at 6, moving at 8, word at 9, bytes at 13 and 14. They are copied
  // bytewise because the words are not aligned.
  z.controller[0] = 1;
  if (record != nullptr && record->present != 0) {
    u8* at = z.controller + 1;
    memcpy(at, &record->serviceWord0, 4), at += 4;
    *at++ = record->serviceByte0;
    memcpy(at, &record->serviceShort, 2), at += 2;
    *at++ = record->moving;
    memcpy(at, &record->serviceWord1, 4), at += 4;
    *at++ = record->serviceByte1;
    *at++ = record->serviceByte2;
  }
  if (CLensService::instance->AddLenZPos(&z, channel) != 0) {
    char const* op = kind == kKindStarted ? "StartMoveToPosition" : kind == kKindCommand ? "AfControl" : "FSMFocus";
    LUMO_WRN("%s: %s: Failed to add to lens service\n", name, op);
  }
}

// ---- the machine's hooks ----

void CLensCtrlAfDrv::TimerISRCallBack(unsigned long, void* self) {
  // Does nothing but signal, because a step may sleep and talk to the lens, which an interrupt
  // must not do.
  KS_ISRsignal(static_cast<CLensCtrlAfDrv*>(self)->stepSemaphore);
}

void CLensCtrlAfDrv::HookTimerStart(void* c, u32 ns) {
  auto* me = static_cast<CLensCtrlAfDrv*>(c);
  CISPTimer* t = me->stepTimer;
  // With no timer the next step runs at once, nested in the current one, so the machine goes on
  // without a wait.
  if (t == nullptr) {
    me->StepTimeElapsed();
    return;
  }
  t->Stop();
  // Brings the wait into the timer's range: with a minimum of 1000, a request for 400 becomes
  // 1000. A maximum of 0 means no upper limit, and the wait is at least 1.
  if (ns < t->MinPeriod()) ns = t->MinPeriod();
  if (t->MaxPeriod() != 0 && ns > t->MaxPeriod()) ns = t->MaxPeriod();
  if (ns == 0) ns = 1;
  t->Start(ns, 1, &TimerISRCallBack, me, kTimerFreeRunning, 0, 0);
}

void CLensCtrlAfDrv::HookTimerStop(void* c) {
  auto* me = static_cast<CLensCtrlAfDrv*>(c);
  if (me->stepTimer != nullptr) me->stepTimer->Stop();
}

void CLensCtrlAfDrv::HookSleep(void*, u32 us) {
  // Whole milliseconds only: 2500 us waits 2 ticks, and waits under 1000 us are skipped.
  if (us >= 1000) KS_delay(0, static_cast<TICKS>(us / 1000));
}

void CLensCtrlAfDrv::HookMove(void* c, u16 position, u16 fraction, bool withFraction) {
  auto* me = static_cast<CLensCtrlAfDrv*>(c);
  sLCCmdMoveToPosition r;
  memset(&r, 0, sizeof r);
  r.position = position;
  r.step = fraction;
  // Tells the lens driver whether the step field holds a value, since 0 is also a possible
  // fraction.
  r.stepGiven = withFraction ? 1 : 0;
  me->lens->MoveToPosition(&r);
}

void CLensCtrlAfDrv::HookNote(void* c, u32 kind) {
  auto* me = static_cast<CLensCtrlAfDrv*>(c);
  sAfMoveRecord& m = me->machine.Record();
  u16 const at = me->focus != nullptr ? me->focus->CurrentPositionGet() : 0;
  // Only step records carry a duration; the other kinds get 0.
  me->LensRecord(kind, at, m.target, kind == kKindStep ? m.stepDelay : 0);
}

// Clears what the channel's moves left behind and gives the step timer back, so others can use it;
// the next Start fetches one again.
void CLensCtrlAfDrv::HookParked(void* c) {
  auto* me = static_cast<CLensCtrlAfDrv*>(c);
  me->DropQueued("FSMFocusMovement2ParkDone");
  me->framesRemaining = 0;
  // Stop may have released the record before the parking ended.
  if (me->record != nullptr) me->record->focusState = kFocusParked;
  me->inVerticalBlank = 0;
  if (me->stepTimer != nullptr) {
    me->stepTimer->Stop();
    if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(me->stepTimer);
    me->stepTimer = nullptr;
  }
}

// ---- debug ----

void CLensCtrlAfDrv::Help() const {
  CLogger::Print("%s: %s Help [param] [arg1] [arg2] [arg3]\n", name, "SpecialFn");
  CLogger::Print("  0 300..303 stepSize stepDelay: VCM infinity, VCM macro, SLR infinity, SLR macro\n");
  CLogger::Print("  0 304/305 stepControl, 306/307 maxStep, 308/309 rate, 310/311 buffer (infinity/macro)\n");
  CLogger::Print("  0 511 multi-step debug, 512 extra frame delay\n");
  CLogger::Print("  0 <256 limit: infinity limit, step size, delay<<32|step delay\n");
  CLogger::Print("  1: print the infinity settings\n");
}

// Selector 1 prints, 0 changes a setting, and others print the help and return 1. Step settings
// changed here last until FocusRunTimeInit reloads them from the actuator.
int CLensCtrlAfDrv::SpecialFn(unsigned long long sel, unsigned long long p, unsigned long long a,
                              unsigned long long b) {
  sAfMoveRecord& m = machine.Record();
  if (sel == 1) {
    CLogger::Print("%s: infinitySettings vcmSoftLandingStepSize  %u\n", name, m.infinity.vcmSoftLandingStepSize);
    CLogger::Print("%s: infinitySettings vcmSoftLandingLimit     %u\n", name, m.infinity.vcmSoftLandingLimit);
    CLogger::Print("%s: infinitySettings vcmSoftLandingDelay     %u\n", name, m.infinity.vcmSoftLandingDelay);
    CLogger::Print("%s: infinitySettings vcmSoftLandingStepDelay %u\n", name, m.infinity.vcmSoftLandingStepDelay);
    return 0;
  }
  if (sel != 0) {
    Help();
    return 1;
  }
  if (p == 0 && a == 0 && b == 0) {
    Help();
    return 0;
  }
  // Values too large for a field are limited, not wrapped: 70000 becomes 65535 in a 16-bit field.
  auto u16of = [](unsigned long long v) { return static_cast<u16>(v > 0xFFFF ? 0xFFFF : v); };
  auto u32of = [](unsigned long long v) { return static_cast<u32>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
  auto u8of = [](unsigned long long v) { return static_cast<u8>(v > 0xFF ? 0xFF : v); };
  // Even parameters mean infinity and odd ones macro, so 304 sets the infinity step control and
  // 305 the macro one.
  bool const inf = (p & 1) == 0;
  sAfSlewSettings& s = inf ? m.infinity : m.macro;
  switch (p) {
    case 300:
    case 301: s.vcmSoftLandingStepSize = u16of(a), s.vcmSoftLandingStepDelay = u32of(b); return 0;
    case 302:
    case 303: s.slrStepSize = u16of(a), s.slrStepDelay = u32of(b); return 0;
    case 304:
    case 305: s.stepControl = u8of(a); return 0;
    case 306:
    case 307: s.maxStep = u8of(a); return 0;
    case 308:
    case 309: s.rate = u8of(a); return 0;
    case 310:
    case 311: s.buffer = u32of(a); return 0;
    case 511:
      m.multiStepDebug = u8of(a);
      CLogger::Print("%s: %s: Mult step control debug enabled\n", name, "SpecialFn");
      return 0;
    case 512: m.extraFrameDelay = u8of(a); return 0;
    default: break;
  }
  // Here the parameter itself is the limit, and the infinity settings are changed whether it is
  // odd or even. The last argument packs two values: 0x500000002 gives a delay of 5 and a step
  // delay of 2. A limit of 0 needs another nonzero argument, since all zeros print the help.
  if (p < 256) {
    m.infinity.vcmSoftLandingLimit = static_cast<u16>(p);
    m.infinity.vcmSoftLandingStepSize = u16of(a);
    m.infinity.vcmSoftLandingDelay = static_cast<u32>(b >> 32);
    m.infinity.vcmSoftLandingStepDelay = static_cast<u32>(b);
    return 0;
  }
  CLogger::Print("%s: %s: Unsupported param %#lx arg1 %#lx\n", name, "SpecialFn", (unsigned long)p, (unsigned long)a);
  Help();
  return 0;
}

int CLensCtrlAfDrv::Info() const {
  CObject::Info();
  Help();
  return 0;
}
