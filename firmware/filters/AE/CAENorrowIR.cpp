// The infrared exposure filter: its core, its commands and the
// face-authentication capture flow that steps the core's exposure rule and
// tells image capture when to pause, resume and open a session.
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/BE/sCIspFDProc.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "lumo/CBuffer.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/CMotionService.h"
#include "rtxcapi.h"

namespace {

// Byte offset of the flag in a command record: the channel is a u64 at 0, this byte at 8, the
// command's own data from 16. CmdProcessor reads it to choose between running at once and
// queueing, and writes the refusal code back into it.
constexpr unsigned kFlag = 8;
// Thresholds for DbgLevelGet(): at level 10 the warnings print, at 20 the informational lines
// print as well.
constexpr u32 kDebugWarn = 10;
constexpr u32 kDebugInfo = 20;
constexpr u32 kSecretTimeoutIndex = 2;  // FSMSimpleIRTimeOut waits the third timeout
// Upper bound on the entries ProcessFDInput looks at; a longer list is searched only up to this
// count.
constexpr u32 kFaceListMax = 16;
// Stride of one face entry. The reader uses the flag word at 0 and five floats at 16 to 35, so
// checking that a whole entry fits covers both reads.
constexpr u32 kFaceEntryBytes = 44;
constexpr u32 kLitFrameType = 4;  // frame type bit: lit by the flood illuminator

// Copies the value out with memcpy, so the offset needs no alignment. The caller must already know
// that sizeof(T) bytes at off lie within the buffer.
template <class T>
T Rd(u8 const* p, unsigned long off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

// The flow actions are static and get their object as the context given to CFSM::Create. That
// context must be a CAENorrowIR*, because the cast from void* makes no base-class adjustment.
CAENorrowIR* Self(void* c) { return static_cast<CAENorrowIR*>(c); }

// Which states allow a bracket at once.
bool BioMetricAllowed(int s) {
  // These are numeric values of the flow states, so renumbering the states means updating this
  // list. State 0 is also what GAZNState returns without a flow machine, so a bracket can then
  // still start directly.
  return s == 0 || s == 5 || s == 6 || s == 10 || s == 17 || s == 20 || s == 21 || s == 22;
}

}  // namespace

using G = CAENorrowIR;

// Opens a state with its entry action; the TR rows below it, up to the next ST, are its
// transitions. Stringizing the id keeps the logged name equal to the enumerator.
#define ST(id, fn) FSMState(G::id, #id, fn)
#define TR(ev, to, act) FSMTransition(G::ev, #ev, G::to, #to, act)
// Each state except GAZNIdle carries this row, so a stop returns to idle from wherever the flow
// stands. A new state needs it too.
#define END_FLOW TR(EvEndFlow, GAZNIdle, nullptr)

// Three branches leave idle. Matching lights the projector, pauses and relights until a capture is
// requested, then goes through GMC to the bracket, and may take a secret capture before returning
// to idle. Enrollment returns to EnrollFaceAE after each capture, ready for the next. Attention
// only alternates projector and pause. A row whose target is its own state runs its action without
// re-entering: entry actions that must not run again test their repeat argument.
sCFSMElem const CAENorrowIR::gaznFSMDefinition[] = {
    FSMHeader("FSMGAZN"),
    ST(GAZNIdle, &G::FSMEnterNonGAZN),
    TR(EvStartMatch, MatchFaceAE, nullptr),
    TR(EvStartEnroll, EnrollFaceAE, nullptr),
    TR(EvStartAttention, AttentionFaceAE, nullptr),
    ST(MatchFaceAE, &G::FSMEnterFDAE),
    END_FLOW,
    TR(EvFaceLit, MatchProjectorOn, nullptr),
    TR(EvBioCaptureRequest, MatchGMC, nullptr),
    ST(MatchProjectorOn, &G::FSMEnterFDAEProjectorOn),
    END_FLOW,
    TR(EvProjectorLock, MatchProjectorOn, &G::FSMFDAEProjectorOnLocked),
    TR(EvProjectorTimeout, MatchPause, &G::FSMFDAEProjectorOnTimeOut),
    TR(EvBioCaptureRequest, MatchGMC, nullptr),
    ST(MatchPause, nullptr),
    END_FLOW,
    TR(EvBioCaptureRequest, MatchGMC, nullptr),
    TR(EvTimerExpired, MatchProjectorOn, nullptr),
    ST(MatchGMC, &G::FSMEnterGMC),
    END_FLOW,
    TR(EvGMCCaptureDone, MatchGMC, &G::FSMGMCCaptureDone),
    TR(EvGMCDone, MatchGMC, &G::FSMGMCDone),
    TR(EvGMCComplete, MatchBioDoublet, nullptr),
    TR(EvGMCDoublet, MatchBioGMCDoublet, nullptr),
    ST(MatchBioDoublet, &G::FSMEnterBioMetricDoublet),
    END_FLOW,
    TR(EvBioCaptured, MatchBioCaptured, &G::FSMBioMetricCaptured),
    TR(EvProjectorTimeout, MatchBioDoublet, &G::FSMSimpleIRTimeOut),
    TR(EvTimerExpired, MatchBioDoublet, &G::FSMSimpleIRTimeOutDone),
    ST(MatchBioGMCDoublet, &G::FSMEnterBioMetricGMCDoublet),
    END_FLOW,
    TR(EvBioCaptured, MatchBioCaptured, &G::FSMBioMetricCaptured),
    ST(MatchBioCaptured, nullptr),
    END_FLOW,
    TR(EvTimerExpired, MatchBioDone, nullptr),
    TR(EvBioCaptureRequest, MatchBioRetry, nullptr),
    TR(EvSecretRequest, MatchSecretWait, nullptr),
    ST(MatchBioRetry, nullptr),
    END_FLOW,
    TR(EvTimerExpired, MatchBioDoublet, nullptr),
    ST(MatchBioDone, &G::FSMEnterBioMetricDone),
    END_FLOW,
    TR(EvBioCaptureRequest, MatchBioDoublet, nullptr),
    TR(EvSecretRequest, MatchSecret, nullptr),
    ST(MatchSecret, &G::FSMEnterSecret),
    END_FLOW,
    TR(EvSecretCaptured, GAZNIdle, &G::FSMSecretCaptured),
    ST(MatchSecretWait, nullptr),
    END_FLOW,
    TR(EvTimerExpired, MatchSecret, nullptr),
    ST(EnrollFaceAE, &G::FSMEnterFDAE),
    END_FLOW,
    TR(EvFaceLit, EnrollProjectorOn, nullptr),
    TR(EvBioCaptureRequest, EnrollGMC, nullptr),
    ST(EnrollProjectorOn, &G::FSMEnterFDAEProjectorOn),
    END_FLOW,
    TR(EvProjectorTimeout, EnrollPause, &G::FSMFDAEProjectorOnTimeOut),
    TR(EvBioCaptureRequest, EnrollGMC, nullptr),
    ST(EnrollPause, nullptr),
    END_FLOW,
    TR(EvBioCaptureRequest, EnrollGMC, nullptr),
    TR(EvTimerExpired, EnrollProjectorOn, nullptr),
    ST(EnrollGMC, &G::FSMEnterGMCEnrollment),
    END_FLOW,
    TR(EvGMCCaptureDone, EnrollGMC, &G::FSMGMCCaptureDone),
    TR(EvGMCDone, EnrollGMC, &G::FSMGMCDone),
    TR(EvGMCComplete, EnrollBioDoublet, nullptr),
    TR(EvProjectorTimeout, EnrollGMC, &G::FSMSimpleIRTimeOut),
    TR(EvTimerExpired, EnrollGMC, &G::FSMSimpleIRTimeOutDone),
    TR(EvGMCDoublet, EnrollBioGMCDoublet, nullptr),
    ST(EnrollBioDoublet, &G::FSMEnterBioMetricDoublet),
    END_FLOW,
    TR(EvBioCaptured, EnrollBioCaptured, &G::FSMBioMetricCaptured),
    TR(EvProjectorTimeout, EnrollBioDoublet, &G::FSMSimpleIRTimeOut),
    TR(EvTimerExpired, EnrollBioDoublet, &G::FSMSimpleIRTimeOutDone),
    ST(EnrollBioGMCDoublet, &G::FSMEnterBioMetricGMCDoublet),
    END_FLOW,
    TR(EvBioCaptured, EnrollBioCaptured, &G::FSMBioMetricCaptured),
    ST(EnrollBioCaptured, nullptr),
    END_FLOW,
    TR(EvTimerExpired, EnrollFaceAE, nullptr),
    ST(AttentionFaceAE, &G::FSMEnterFDAE),
    END_FLOW,
    TR(EvFaceLit, AttentionProjectorOn, nullptr),
    TR(EvFaceFound, AttentionFaceAE, &G::FSMSetFDFound),
    ST(AttentionProjectorOn, &G::FSMEnterFDAEProjectorOn),
    END_FLOW,
    TR(EvProjectorTimeout, AttentionPause, &G::FSMFDAEProjectorOnTimeOut),
    TR(EvFaceFound, AttentionProjectorOn, &G::FSMSetFDFound),
    ST(AttentionPause, nullptr),
    END_FLOW,
    TR(EvTimerExpired, AttentionProjectorOn, nullptr),
    TR(EvFaceFound, AttentionPause, &G::FSMSetFDFound),
    FSMEnd(),
};

#undef ST
#undef TR
#undef END_FLOW

// The default also covers 0xFFFFFFFF, the value flowType holds while no flow runs, so log lines
// outside a flow print INVALID.
char const* CAENorrowIR::FlowText(u32 type) {
  switch (type) {
    case 0: return "AUTHENTICATION";
    case 1: return "ENROLLMENT";
    case 2: return "ATTENTION";
    case 3: return "AUTHENTICATION_COACHING_3DOD";
    default: return "INVALID";
  }
}

// Gives each channel that has a record its own infrared core, then acquires the flow machine, the
// timer and the timer's semaphore. Any of these may be missing afterwards, which is why the
// helpers below test for null before use.
CAENorrowIR::CAENorrowIR(char const* name, CObject* parent, int priority, unsigned long channel, u32 uc)
    : CAENorrow(name, parent, priority, uc) {
  // The flow steps only this channel's core, through IRCore, and notes to image capture go out on
  // this channel's output.
  served = channel;
  bool shortOfMemory = false;
  for (unsigned long c = 0; c < kAEMaxChannels; ++c) {
    sCAERec* r = Record(c);
    if (r == nullptr) continue;
    char n[32];
    lumo_snprintf(n, sizeof n, "AEIR%lu", c);
    CAEAFEIR* core = lumoReadyOrNull(new CAEAFEIR(n, this));
    if (core == nullptr) {
      LUMO_ERR("%s: no memory for the infrared core of channel %lu", this->name, c);
      shortOfMemory = true;
      continue;
    }
    core->SetOneFrameAEEnable(false);
    core->ResetGAZNAEParams();
    // Parameter kind 0 carries the flow type and its parameter. 0xFFFFFFFF means no flow, the same
    // value FSMEnterNonGAZN sends when a flow ends.
    sAEIRMiscParam const p{0, {0xFFFFFFFFu, 0}};
    core->SetMiscAEParams(&p);
    r->core = core;
  }
  if (CFSM::instance != nullptr) {
    // Passing this as the context is what lets Self turn the void* of each action back into the
    // filter.
    gaznFsm = CFSM::instance->Create(gaznFSMDefinition, "FSMGAZN", this, 0, 32, 32, 10);
    if (gaznFsm == nullptr) {
      LUMO_ERR("%s: no memory for the flow machine", this->name);
      shortOfMemory = true;
    }
  }
  // TimerStart needs both the timer and the semaphore, and checks both before starting anything.
  if (CTimerPool::instance != nullptr) timer = CTimerPool::instance->Acquire();
  if (CSemaphorePool::instance != nullptr) timerSignal = CSemaphorePool::instance->ObjectAcquire();
  (void)shortOfMemory;
  // Use case 1 leaves the task to this filter; the timer's signal is its own.
  if (uc == 1) Spawn(kIRStackBytes / 2, timerSignal != 0 ? 1 : 0, &timerSignal, false);
}

// The timer is stopped before it goes back to the pool, so it cannot expire on behalf of this
// filter once another user holds it. The machine is deleted because its context points at this
// object.
CAENorrowIR::~CAENorrowIR() {
  if (timer != nullptr) {
    KS_stop_timer(timer);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(timer);
    timer = nullptr;
  }
  if (gaznFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(gaznFsm);
  gaznFsm = nullptr;
}

// Null when the served channel has no record or its core could not be allocated, so callers must
// test the result. The cast relies on the records holding the CAEAFEIR objects the constructor
// stored.
CAEAFEIR* CAENorrowIR::IRCore() const {
  sCAERec* r = Record(served);
  return r != nullptr ? static_cast<CAEAFEIR*>(r->core) : nullptr;
}

// Falls back to 0 when there is no machine, a value BioMetricAllowed accepts.
int CAENorrowIR::GAZNState() const {
  return (gaznFsm != nullptr && CFSM::instance != nullptr) ? CFSM::instance->Get(gaznFsm) : 0;
}

// Drops the event when there is no machine, so callers can post without checking.
void CAENorrowIR::GAZNPost(u32 event) {
  if (gaznFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->PostCallback(gaznFsm, int(event), nullptr);
}

// Besides setting the mode, marks the parameters as changed and restarts the exposure window from
// the current exposure, so the new mode is not measured against a base left by the old one.
void CAENorrowIR::SwitchAEMode(u32 mode) {
  CAEAFEIR* core = IRCore();
  if (core == nullptr) return;
  core->aeMode = mode;
  core->paramsChanged = true;
  core->evWindowBaseEIT = core->currentEIT;
}

// Starts a pause whose expiry reaches SignalProcessor through timerSignal and becomes
// EvTimerExpired. The duration is recorded before the timer is checked, so the history also shows
// pauses requested without a timer.
void CAENorrowIR::TimerStart(u32 ms) {
  // Keeps the last 16 durations, oldest first. The 17th start drops entry 0, shifts the rest down
  // and lands in slot 15, while timerStartCount goes on counting all starts.
  if (timerStartCount < 16) timerStarts[timerStartCount] = ms;
  else memmove(timerStarts, timerStarts + 1, sizeof timerStarts - 4), timerStarts[15] = ms;
  ++timerStartCount;
  if (timer == nullptr || timerSignal == 0) {
    LUMO_ERR("%s: no timer for a pause of %u ms", name, unsigned(ms));
    return;
  }
  // Stopping first ends a pause still running, so a restart replaces it. A duration of 0 is raised
  // to 1 ms, so the timer still has an interval to run.
  KS_stop_timer(timer);
  KS_start_timer(timer, rtxc_timer_convert_ms_to_ticks(ms != 0 ? ms : 1), 0, timerSignal);
}

void CAENorrowIR::TimerStop() {
  if (timer != nullptr) KS_stop_timer(timer);
}

// Records the note in a 16-entry history and posts it on the served channel's output. Without a
// pipe the history is all that remains, and outputSequence does not advance.
void CAENorrowIR::NoteToIC(u32 word0, u32 word1, u32 word2, u32 word3, bool four) {
  // Once 16 notes are held, the new one goes to slot 15 after the older ones have moved down by
  // one.
  u32 const i = icNoteCount < 16 ? icNoteCount : 15;
  if (icNoteCount >= 16) memmove(icNotes, icNotes + 1, sizeof icNotes - sizeof icNotes[0]);
  icNotes[i] = {word0, word1, word2, word3};
  ++icNoteCount;
  CPipe* pipe = OutputPipe(OutputIndexCompose(served, 0, 0));
  if (pipe == nullptr) return;
  lumoMsg m;
  memset(&m, 0, sizeof m);
  u32 const words[4] = {word0, word1, word2, word3};
  // A two-word note sends 8 bytes and a four-word note 16. The history stores four words in both
  // cases.
  u32 const bytes = four ? 16 : 8;
  m.header = lumoMsgHeader(LUMO_MSG_DATA, outputSequence++, bytes);
  memcpy(m.payload, words, bytes);
  pipe->Post(&m, 0);
}

// Sends the note unconditionally, so callers test glentActive first to avoid opening or closing
// the session twice.
void CAENorrowIR::UpdateGlentSessionState(bool start) {
  glentActive = start ? 1 : 0;
  NoteToIC(0x10000000u, start ? 1u : 0u);
}

// Sends only on a change. A stop tells 0xFFFFFFFF at once, and the idle entry that follows tells
// it again; this test drops the second note.
void CAENorrowIR::FlowTypeTell(u32 type) {
  if (type == icFlowType) return;
  icFlowType = type;
  NoteToIC(0x40000000u, type);
}

// Parameter kind 1 carries the face state: 1 on entering the face step, 2 once a face is found or
// the GMC step begins.
void CAENorrowIR::SendFDStatus(u32 status) {
  CAEAFEIR* core = IRCore();
  sAEIRMiscParam const p{1, {status, 0}};
  if (core != nullptr) core->SetMiscAEParams(&p);
}

// Runs after the base reset so that its value stays: the coached flow, type 3, starts at update 1,
// the others at 0.
void CAENorrowIR::CounterReset(sCAERec* r) {
  CAENorrow::CounterReset(r);
  if (r != nullptr) r->aeUpdateCounter = flowType == 3 ? 1 : 0;
}

// Returns 1 only with a buffer that can hold the whole infrared record, and 0 otherwise. On
// refusal both heldOutput and output are cleared, so no later step writes into the rejected
// buffer.
int CAENorrowIR::RequestOutputBuffer(unsigned long ch) {
  if (CAENorrow::RequestOutputBuffer(ch) == 0) return 0;
  sCAERec* r = Record(ch);
  CBuffer* b = r->heldOutput;
  // The infrared part of the result lies past the colour record: a shorter
  // buffer would be written past its end.
  if (b->size[0] < kIROutputRecordBytes) {
    LUMO_ERR("%s: ch %lu, output buffer of %u bytes cannot hold the infrared record", name, ch, unsigned(b->size[0]));
    if (Pool(PoolIndexCompose(ch, 0, 0)) != nullptr) b->Release();
    r->heldOutput = nullptr;
    r->output = nullptr;
    return 0;
  }
  b->PayloadSet(kIROutputRecordBytes);
  // Buffers are reused, so the record is cleared to keep fields this frame does not set from
  // carrying values of an earlier result.
  memset(b->address[0], 0, kIROutputRecordBytes);
  return 1;
}

// ---- commands ----

int CAENorrowIR::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // These four ids are handled here, and all others go to the base class. A new infrared command
  // must be added both here and in RunIR.
  if (id != 40 && id != 62 && id != 63 && id != 72) return CAENorrow::CmdProcessor(id, size, room, args);
  u8* p = static_cast<u8*>(args);
  if (p == nullptr) return -1;
  u64 ch = Rd<u64>(p, 0) & 0x7FFFFFFFull;
  // A channel beyond the last one is moved to the last one: with 2 channels, 5 becomes 1. With no
  // channels the number stays as it is and the context check below decides.
  if (ch >= channelCount && channelCount != 0) ch = channelCount - 1;
  // Written back because the handlers read the channel from the record again instead of taking it
  // as an argument.
  memcpy(p, &ch, 8);
  if (SeqContext((unsigned long)ch) == nullptr) {
    if (DbgLevelGet() >= i32(kDebugWarn))
      LUMO_ERR("%s: command (%zu) send to wrong channel %zu\n", name, (size_t)id, (size_t)ch);
    p[kFlag] = C3ACmdQueues::kRefused;
    return -1;
  }
  // A nonzero flag runs the command now and returns its outcome to the caller. A zero flag hands
  // it to the queues, which run it through RunQueuedIR.
  if (p[kFlag] != 0) {
    if (RunIR(id, size > room ? size : room, p) == 0) return 0;
    p[kFlag] = C3ACmdQueues::kRefused;
    return -1;
  }
  return queues.Serve(id, size, room, args, p + kFlag, &CAENorrowIR::RunQueuedIR);
}

// Shared by the immediate and the queued path, so a command behaves the same either way.
int CAENorrowIR::RunIR(unsigned long id, unsigned long size, u8* p) {
  switch (id) {
    case 40: return CmdBracketingParamsSet(p, size);
    case 62: return CmdGAZNStart(p);
    case 63: return CmdGAZNStop(p);
    case 72: return CmdProjectorSequenceSet(p);
    default: return -1;
  }
}

// Queue callback; the handler's result ends here. The const_cast holds only as long as the
// handlers in RunIR just read the record, as they do now.
void CAENorrowIR::RunQueuedIR(void* context, unsigned long id, unsigned long size, void const* data) {
  static_cast<CAENorrowIR*>(context)->RunIR(id, size, static_cast<u8*>(const_cast<void*>(data)));
}

// Takes the flow type at byte 16, a variant at 24 and a parameter at 28. The members are set
// before the start event is posted, because the flow's actions read them: coached, for instance,
// picks the mode in FSMEnterFDAEProjectorOn.
int CAENorrowIR::CmdGAZNStart(u8* p) {
  u32 const type = Rd<u32>(p, 16), sub = Rd<u32>(p, 24), param = Rd<u32>(p, 28);
  // A start during a running flow is ignored but still returns 0, so the command is not marked as
  // refused.
  if (GAZNState() != GAZNIdle) {
    if (DbgLevelGet() >= i32(kDebugWarn))
      CLogger::Print("%s: Receive GAZNStart for %s during active %s flow! New command ignored!\n", name,
                     FlowText(type), FlowText(flowType));
    return 0;
  }
  coached = type == 3;
  flowType = type;
  flowParam = param;
  // Variants 1 and 2 send the first GMC entry of a match with a pending capture to
  // MatchBioGMCDoublet instead of MatchBioDoublet.
  doubleBio = sub == 1 || sub == 2;
  // Only variant 3 of the coached flow sets this. It buys a single use of mode 7, after which
  // FSMEnterFDAEProjectorOn clears it.
  coachedVariant = type == 3 && sub == 3;
  if (CAEAFEIR* core = IRCore()) {
    sAEIRMiscParam const m{0, {type, param}};
    core->SetMiscAEParams(&m);
  }
  if (CMotionCaptureSNC* link = CMotionCaptureSNC::instance) {
    u32 const words[3] = {0, type, param};
    link->FlowStart(words);
  }
  // A type above 3 starts no flow: capture keeps none.
  if (type <= 3) FlowTypeTell(type);
  // Types 0 and 3 share the match branch of the table and differ through coached and flowType.
  if (type == 0 || type == 3) GAZNPost(EvStartMatch);
  else if (type == 1) GAZNPost(EvStartEnroll);
  else if (type == 2) GAZNPost(EvStartAttention);
  else CLogger::Print("%s: GAZNStart flow type %u: no flow started\n", name, unsigned(type));
  return 0;
}

// Stops motion capture and tells image capture that no flow runs, then posts the end event. The
// rest of the cleanup is done by FSMEnterNonGAZN when the machine reaches idle.
int CAENorrowIR::CmdGAZNStop(u8*) {
  if (CMotionCaptureSNC* link = CMotionCaptureSNC::instance) link->FlowStop();
  doubleBio = coached = coachedVariant = 0;
  flowType = 0xFFFFFFFFu;
  FlowTypeTell(flowType);
  GAZNPost(EvEndFlow);
  return 0;
}

// Copies the request into the channel record, where the bracketing sequence finds it. The copy
// sizes are those of the record's tables, so the tables in sHeldRequest must be at least as large.
void CAENorrowIR::StoreRequest(sCAERec* r, sHeldRequest const& q) {
  if (r == nullptr) return;
  r->bracketingMode = q.mode;
  r->legacyWord = q.word;
  r->thirdTableFlag = q.third;
  r->constraint = q.constraint;
  r->constraint2 = q.constraint2;
  r->legacyFrameCount = q.frameCount;
  memcpy(r->legacyTables, q.table1, sizeof r->legacyTables);
  memcpy(r->legacyTable2, q.table2, sizeof r->legacyTable2);
  memcpy(r->legacyTable3, q.table3, sizeof r->legacyTable3);
}

// Ends in one of four ways: ignored with 0 while the same kind of capture is in progress or for
// zero frames, refused with -1 for too many frames, started at once, or held until the flow
// reaches a capture step.
int CAENorrowIR::CmdBracketingParamsSet(u8* p, unsigned long) {
  // The command: mode u32, a u16 and a byte, two u32 (the illuminator
  // selectors), the frame count, then the addresses of the three tables.
  constexpr unsigned kData = 16;
  // Starts zeroed, so a table whose address is null stays all zero.
  sHeldRequest q{};
  q.mode = Rd<u32>(p, kData);
  q.word = Rd<u16>(p, kData + 4);
  q.third = p[kData + 6];
  q.constraint = Rd<u32>(p, kData + 8);
  q.constraint2 = Rd<u32>(p, kData + 12);
  q.frameCount = p[kData + 16];
  u8 const* t1 = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 24));
  u8 const* t2 = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 32));
  u8 const* t3 = reinterpret_cast<u8 const*>((uintptr_t)Rd<u64>(p, kData + 40));
  if (t1 != nullptr) memcpy(q.table1, t1, sizeof q.table1);
  if (t2 != nullptr) memcpy(q.table2, t2, sizeof q.table2);
  if (t3 != nullptr) memcpy(q.table3, t3, sizeof q.table3);
  u32 const mode = q.mode;
  u8 const count = q.frameCount;
  double const now = double(IspTimeCodeGet()) / 1e9, prev = double(heldTime) / 1e9;
  int const state = GAZNState();
  unsigned long const ch = (unsigned long)Rd<u64>(p, 0);
  bool const warn = DbgLevelGet() >= i32(kDebugWarn);
  // bioRequested stays set from the request until the bracket's last frame is seen in
  // PostExposureControlProcess. Until then another request of mode 10 or 11 would overwrite the
  // one being served.
  if ((mode == 10 || mode == 11) && bioRequested) {
    if (warn)
      CLogger::Print("%s: BioCapture in progress (prev %f cur %f). Ignored! GAZN %s, # %u", name, prev, now,
                     FlowText(flowType), unsigned(count));
    return 0;
  }
  if (mode == 10 && SequenceStateGet(ch) == AESeqBracketing) {
    if (warn) CLogger::Print("%s: Bracketing capture in progress. AE_BRACKETING_PRJ_GAZN_MANUAL Ignored!", name);
    return 0;
  }
  if (mode == 12 && secretRequested) {
    if (warn)
      CLogger::Print("%s: SecretCapture in progress (prev %f, cur %f). Ignored! GAZN %s, # %u", name, prev, now,
                     FlowText(flowType), unsigned(count));
    return 0;
  }
  if (count == 0) {
    if (DbgLevelGet() >= i32(kDebugInfo))
      CLogger::Print("%s: BracketingParamsSet ignored in %s, bkt count %u", name, FlowText(flowType), 0u);
    return 0;
  }
  if (count > kAEBktMaxFrames) {
    // The request's and the result's frame tables hold 12.
    LUMO_ERR("%s: bracket request of %u frames refused (at most %u)", name, unsigned(count), unsigned(kAEBktMaxFrames));
    return -1;
  }
  // In these states no flow step has to come first, so the request goes straight to the record and
  // the sequence starts. Clearing bioPending drops an older held request, which would otherwise
  // start later as well.
  if (BioMetricAllowed(state) && SequenceStateGet(ch) != AESeqBracketing) {
    StoreRequest(Record(ch), q);
    bioPending = 0;
    SequenceEventPost(ch, AEEvBracketingStart);
    // Mode 10 leaves the current exposure mode in force; other modes switch to 4 for the bracket.
    if (mode != 10) SwitchAEMode(4);
    return 0;
  }
  // The request is stored and bioPending set before the event is posted, because the state it
  // leads to calls BracketingCaptureStart, which does nothing without bioPending.
  held = q;
  heldTime = IspTimeCodeGet();
  bioPending = 1;
  // Mode 12 asks the flow for a secret capture and mode 11 for a biometric one. Any other mode is
  // only held and posts no event.
  if (mode == 12) {
    secretRequested = 1;
    GAZNPost(EvSecretRequest);
  } else if (mode == 11) {
    bioRequested = 1;
    GAZNPost(EvBioCaptureRequest);
  }
  return 0;
}

// Plans the infrared kinds of bracket with the core. -1 means the request is not handled here: a
// kind outside 10 to 14 and 100, or a missing record, core or request.
i32 CAENorrowIR::BracketingOwn(unsigned long ch, sAEBracketingParams* req, u64 base, sAEMetaDataExt* ext,
                               sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm,
                               sMetaData const* meta) {
  sCAERec* r = Record(ch);
  CAEAFEIR* core = IRCore();
  if (r == nullptr || core == nullptr || req == nullptr) return -1;
  u32 const kind = req->bracketKind;
  if (!((kind >= 10 && kind <= 14) || kind == 100)) return -1;
  req->requestWords[0] = r->constraint;  // the two illuminator selectors
  req->requestWords[1] = r->constraint2;
  i32 const planned = core->GetMetaDataBracketingIR(base, req, ext, hostAE, ctm, meta);
  // A negative plan is reported as 0 frames, which keeps -1 for requests not handled here.
  return planned > 0 ? planned : 0;
}

// Stores the sequence in members and then posts the repeat event, so ProcessRepeatSequence finds
// the new values. A frame count of 0 is valid and ends a running repeat.
int CAENorrowIR::CmdProjectorSequenceSet(u8* p) {
  u64 addr = Rd<u64>(p, 16);
  if (addr == 0) {
    LUMO_ERR("%s: projector sequence without its record", name);
    return -1;
  }
  sAEProjectorRepeatSequenceParams s;
  memcpy(&s, reinterpret_cast<void const*>(uintptr_t(addr)), sizeof s);
  // The kinds table has kIrAERepeatKinds entries, so a larger count would index past it.
  if (s.frameCount > kIrAERepeatKinds) {
    LUMO_ERR("%s: projector sequence of %u frames refused (at most %u)", name, unsigned(s.frameCount),
             unsigned(kIrAERepeatKinds));
    return -1;
  }
  projSeqCount = s.frameCount;
  projSeqStep = s.counterStep;
  projSeqFlag = s.flag;
  memcpy(projSeqKinds, s.kinds, sizeof projSeqKinds);
  SequenceEventPost((unsigned long)Rd<u64>(p, 0), AEEvRepeatStart);
  return 0;
}

// The end and settle states count as running too: the sequence accepts a new bracket only from
// idle, so a start posted in either would be lost.
bool CAENorrowIR::BracketRunning(unsigned long ch) const {
  int const seq = SequenceStateGet(ch);
  return seq == AESeqBracketing || seq == AESeqBracketingEnd || seq == AESeqBracketingSettle;
}

// Moves the held request into the record and starts it. Clearing bioPending makes a second call
// harmless, so a flow state and the deferred retry can both call this without starting the bracket
// twice. A deferral keeps bioPending set and remembers the mode for the retry.
void CAENorrowIR::BracketingCaptureStart(unsigned long ch, u32 mode) {
  if (!bioPending) return;
  // The sequence starts a bracket only from its idle state. While it still
  // runs the one before (the GMC frame the flow's GMC step set up, posted
  // just before the step moves on), copying the held request would replace
  // that bracket's request before its frame was issued, and the held start
  // would be ignored: the start waits until the sequence has left its
  // bracket states (PostExposureControlProcess, each frame).
  if (gmcStartPosted || BracketRunning(ch)) {
    startDeferred = 1;
    deferredMode = mode;
    return;
  }
  startDeferred = 0;
  bioPending = 0;
  sCAERec* r = Record(ch);
  StoreRequest(r, held);
  // StoreRequest has just written the held mode, so the override must follow it. On completion,
  // mode 100 is treated like 10 and 11.
  if (r != nullptr && mode == 100) r->bracketingMode = 100;
  if (!glentActive) UpdateGlentSessionState(true);
  SequenceEventPost(ch, AEEvBracketingStart);
}

// Produces the result for one frame while a projector repeat is being set up or ended. Only a
// frame whose counter equals aeUpdateCounter may carry the change; others get a plain result and
// the step is tried again on the next frame.
void CAENorrowIR::ProcessRepeatSequence(unsigned long ch) {
  sCAERec* r = Record(ch);
  sMetaData* meta = FrameMeta(ch);
  CAEAFEIR* core = IRCore();
  if (r == nullptr || meta == nullptr || core == nullptr || r->output == nullptr) return;
  // Passing skipped as true keeps the lit counts and bracket completion up to date, but leaves out
  // the part that advances the flow by type.
  PostExposureControlProcess(ch, meta, nullptr, true);
  sAEMetaData* out = r->output;
  bool const due = AEMetaAECounter(meta) == r->aeUpdateCounter;
  sAEProjectorRepeatSequenceParams seq{};
  seq.frameCount = projSeqCount;
  seq.counterStep = projSeqStep;
  seq.flag = projSeqFlag;
  memcpy(seq.kinds, projSeqKinds, sizeof seq.kinds);
  // Computes an ordinary result, then clears its update mask so that it announces no update.
  auto plain = [&] {
    core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
    out->updateMask = 0;
  };
  if (projSeqCount != 0) {
    if (due) {
      core->SetProjectorRepeatSequence(&seq, out, nullptr, meta);
      r->operationMode = 5;
      SwitchAEMode(5);
      // The next due frame lies a whole step ahead: with counter 40 and step 3 it becomes 43. The
      // cast makes the count wrap at 65536.
      r->aeUpdateCounter = u16(r->aeUpdateCounter + projSeqStep);
      SequenceEventPost(ch, AEEvRepeatEnd);
    } else {
      plain();
    }
  } else if (r->operationMode != 5) {
    // A count of 0 while no repeat is active leaves nothing to undo, so the event can be finished
    // on any frame.
    plain();
    SequenceEventPost(ch, AEEvRepeatEnd);
  } else if (due) {
    // An empty sequence on a due frame switches the repeat off and returns the record and the core
    // to mode 2.
    core->SetProjectorRepeatSequence(&seq, out, nullptr, meta);
    r->operationMode = 2;
    SwitchAEMode(2);
    SequenceEventPost(ch, AEEvRepeatEnd);
  } else {
    plain();
  }
  out->Set<u32>(kAEFlickerOffset, 0x3C0000u);  // 60 Hz
  out->Set<u16>(0x062, 0);
  out->Set<u16>(0x064, 0);
  out->Set<i32>(kAEContextRequest, -1);
  out->Set<u8>(kAEPreflashDone, 0);
  out->Set<u16>(0x4D0, 0);
  // Written after the branches above, so a result that started a sequence carries the already
  // advanced counter.
  out->Set<u16>(kAEFrameNumber, r->aeUpdateCounter);
  PostOutput(ch);
}

// Reduces the frame type to 3 for lit and 0 for unlit by testing a single bit: 0x14 gives 3, 0x10
// gives 0. A missing frame counts as unlit.
u32 CAENorrowIR::IlluminatorType(sMetaData const* meta) {
  if (meta == nullptr) return 0;
  u32 type;
  memcpy(&type, &meta->frameType, sizeof type);
  return (type & kLitFrameType) != 0 ? 3u : 0u;
}

// Decides whether exposure control runs on this frame. The suspend and wait trackers are called
// even for a frame that is refused, so their state keeps up with every frame that has a record and
// a context.
bool CAENorrowIR::RunProcess(unsigned long ch, sMetaData* meta, bool preflash, bool skip, u32 captureType) {
  sCAERec* r = Record(ch);
  if (r == nullptr || meta == nullptr) return false;
  sCAESeqContext* x = SeqContext(ch);
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  if (x == nullptr) return false;
  FrameSuspendTrack(fm);
  bool run = true;
  // 1. A frame of an older update, or one whose applied record says it is
  // unsettled, is refused unless the exposure is locked (and no preflash).
  if (!r->firstFrame) {
    // The applied record holds status bits at byte 2 and the update counter at byte 4. Any bit set
    // in both marks the frame as unsettled.
    u16 const status = Rd<u16>(fm->applied, 2), counter = Rd<u16>(fm->applied, 4);
    // A bracket's last frame carries the last update capture applied: the
    // sequence leaves the counter one past the frames the core planned (as
    // for every bracket), a counter no frame carries, and no update is in
    // flight after it, so the filter takes that frame's counter as its
    // own; otherwise no later frame would ever be current and the flow's
    // face step would never light another frame.
    if (fm->lastBracketingCapture && (counter & status) == 0) r->aeUpdateCounter = counter;
    // Example: if the filter expects 13 and the frame carries 12, it was exposed before update 13
    // took effect, and computing from it would correct the same error twice. With a locked
    // exposure this does not matter, except for a preflash.
    bool const stale = (counter & status) != 0 || counter != r->aeUpdateCounter;
    if (stale && (!r->locked || preflash)) run = false;
  }
  // 2.
  if (run) {
    u32 const type = IlluminatorType(meta);
    run = captureType != 2 && !skip;
    // During a projector repeat only lit frames are used; otherwise the frame must also be marked
    // active for exposure control.
    if (r->operationMode == 5) run = run && type == 3;
    else run = run && fm->aeActive != 0 && (type == 3 || type == 0);
  }
  FrameWaitTrack(x, r, fm);
  return run;
}

void CAENorrowIR::PreExposureControlProcess(unsigned long, sAEMetaData* out) {
  // Only a result with bit 1 of the update mask set can open a session.
  if (out == nullptr || (out->updateMask & 2) == 0) return;
  // Every result of this filter holds the infrared part; the session is
  // opened for a result that lights the next frame or carries a sequence
  // (marker word), so that unlit updates outside a flow do not open one
  // each frame only for the next unlit frame to close it.
  bool const lit = out->Get<u32>(kIrAEIlluminatorState) == 3 || out->Get<u32>(kAEManualWord) != 0;
  if (lit && !glentActive) UpdateGlentSessionState(true);
}

// Sets up the first exposure of a flow and sends it to image capture as four words. Word 0 has the
// mode from bit 16, and word 1 has the exposure in its low half and the rate in its high half:
// mode 6 gives 0x20060100, and 2940 at 5120 gives 0x14000B7C. Returns 0 without doing anything
// when no flow runs.
int CAENorrowIR::CaptureStartInit(unsigned long ch, unsigned int hint) {
  if (GAZNState() == GAZNIdle) return 0;
  CAEAFEIR* core = IRCore();
  sCAERec* r = Record(ch);
  if (core == nullptr || r == nullptr) return -1;
  // 1. The coprocessor's state 3 asks for 20 frames a second.
  u32 rate = core->VsizeToFrameRate(core->virtFrmHeight);
  if (CMotionService::instance != nullptr) {
    sRundelState st{};
    if (CMotionService::instance->GetLatestRundelState(&st, 0) == 0 && st.bytes[0] == 3) {
      // Rates are in 1/256 frame per second, so 20 frames become 5120. The core's frame length is
      // changed to match, unless the conversion gives 0 lines.
      rate = 20u << 8;
      u32 const lines = core->FrameRateToVsize(rate);
      if (lines != 0) core->SetVirtualFrameSize(core->virtFrmWidth, lines, core->maxVirtFrmHeight, core->sensorClockHz);
    }
  }
  // 2. The start exposure: the last lit one, else half the frame.
  u32 const start = lastLitExposure != 0 ? lastLitExposure : hint / 2;
  // With no lit frame seen yet, a hint of 8000 starts at 4000. The coached flow sends a fixed 2940
  // and mode 6, while the core is still initialized with the start value.
  u32 exposure = start, mode = 3;
  if (flowType == 3) exposure = 2940, mode = 6;
  SwitchAEMode(mode);
  // 3.
  NoteToIC(0x20000100u | (mode << 16), (exposure & 0xFFFFu) | ((rate & 0xFFFFu) << 16), flowType,
           flowType == 3 ? 1u : 0u, true);
  litFace = 1;
  core->initGAZNAEParams(start, 256, 3);
  return 0;
}

// Logs a capture that was still waiting and a core that processed no frame. An open session is
// closed here because no further unlit frame will arrive to close it.
int CAENorrowIR::Stopped() {
  if (bioPending && DbgLevelGet() >= i32(kDebugInfo)) {
    CLogger::Print("%s: Pending bio capture not finished (prev %f, cur %f) ", name, double(heldTime) / 1e9,
                   double(IspTimeCodeGet()) / 1e9);
    if (gaznFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Log(gaznFsm, CLogger::Print);
  }
  CAEAFEIR* core = IRCore();
  if (core != nullptr && core->irMeta.frameCounter == 0 && DbgLevelGet() >= i32(kDebugInfo))
    CLogger::Print("%s: AE-IR[%zu] did not process any frame", name, size_t(served));
  if (glentActive) UpdateGlentSessionState(false);
  return CAENorrow::Stopped();
}

// The step pair shows the place in the pause schedule: timeouts so far in the current step, then
// the step's index.
int CAENorrowIR::Info() const {
  int n = CAENorrow::Info();
  n += infoOutputter("  GAZN %s, flow %s, lit %u unlit %u, step %u/%u\n", FlowText(flowType), FlowText(flowType),
                     unsigned(litCount), unsigned(unlitCount), unsigned(stepCount), unsigned(stepIndex));
  if (gaznFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Log(gaznFsm, infoOutputter);
  return n;
}

// ---- pins and signals ----

int CAENorrowIR::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                 void* extra) {
  // The filter has one port of four inputs a channel: the input is the
  // pin's place within its channel (the port is always 0).
  unsigned long const kind = pin - IndexCompose(IndexChannel(pin), 0, 0);
  // Input 2 is the GMC-done notification and input 3 the face data; the other inputs belong to the
  // base class.
  if (kind != 2 && kind != 3) return CAENorrow::BufferProcessor(pin, count, buffers, extraSize, extra);
  unsigned long const ch = IndexChannel(pin);
  if (kind == 3 && count != 0 && buffers != nullptr) ProcessFDInput(ch, buffers[0]);
  if (kind == 2) GAZNPost(EvGMCDone);  // the depth engine's GMC-done notification
  // For these two inputs the override owns the buffers and must release each one itself. That
  // comes after ProcessFDInput, which reads directly from the first buffer.
  for (unsigned long i = 0; buffers != nullptr && i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

// Takes the first face entry marked valid and hands it to the core as the only face. The u32 at
// byte 40 gives the list's offset, where a u16 count precedes the entries: an offset of 64 puts
// the count at 64, entry 0 at 66 and entry 1 at 110. If no entry qualifies, the previous face
// stays.
void CAENorrowIR::ProcessFDInput(unsigned long ch, CBuffer* b) {
  sCAERec* r = Record(ch);
  if (r == nullptr || b == nullptr || b->address[0] == nullptr) return;
  u8 const* base = static_cast<u8 const*>(b->address[0]);
  u32 const size = b->size[0];
  if (size < 44) return;
  u32 const at = Rd<u32>(base, 40);
  // The sum is done in 64 bits, so a large offset cannot wrap round and pass the size check.
  if (at == 0 || u64(at) + 2 > size) return;
  u16 const faces = Rd<u16>(base, at);
  if (faces == 0) return;
  u32 const n = faces < kFaceListMax ? faces : kFaceListMax;
  for (u32 i = 0; i < n; ++i) {
    u64 const e = u64(at) + 2 + u64(i) * kFaceEntryBytes;
    // A count larger than the data ends the search at the last complete entry.
    if (e + kFaceEntryBytes > size) break;
    if ((Rd<u32>(base, e) & 1) == 0) continue;
    float v[5];
    memcpy(v, base + e + 16, sizeof v);
    // Converting a negative, NaN or too large float to u32 is undefined in C++, so those cases are
    // mapped first: NaN and negatives to 0, values above 4.0e9 to the largest u32.
    auto toI = [](float f) { return (f != f || f < 0) ? 0u : f > 4.0e9f ? 0xFFFFFFFFu : u32(f); };
    memset(&r->faceDescr, 0, sizeof r->faceDescr);
    memset(r->faces, 0, sizeof r->faces);
    r->faceDescr.faceCount = 1;
    r->faces[0].x = toI(v[0]), r->faces[0].y = toI(v[1]), r->faces[0].w = toI(v[2]), r->faces[0].h = toI(v[3]);
    r->faces[0].value = toI(v[4]);
    if (r->core != nullptr) r->core->SetFaceData(&r->faceDescr, r->faces, nullptr);
    GAZNPost(EvFaceFound);
    return;
  }
}

int CAENorrowIR::SignalProcessor(long semaphore) {
  // Semaphore 0 means none was acquired, so it must not count as the timer's signal.
  if (semaphore != 0 && semaphore == timerSignal) {
    GAZNPost(EvTimerExpired);
    // FSMFDAEProjectorOnTimeOut stops streaming for the pause, so the expiry has to turn it on
    // again, or no frame would arrive to move the flow on.
    StreamingControl(true);
    return 0;
  }
  return 0;
}

// Runs for each frame and turns what it sees into flow events. Order matters: the lit counts are
// updated before the flow tests them, and a finished bracket is reported before a deferred one is
// retried, so the retry can start on the same frame.
void CAENorrowIR::PostExposureControlProcess(unsigned long ch, sMetaData* meta, void*, bool skipped) {
  if (meta == nullptr) return;
  u32 const type = IlluminatorType(meta);
  bool const lit = type == 3;
  // Read once at the top, so the events posted below do not change which branch this frame takes.
  int const state = GAZNState();
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  sCAERec* r = Record(ch);
  // 1. A held bracket waits for a face.
  if (bioPending && r != nullptr && r->faceDescr.faceCount != 0) GAZNPost(EvFaceFound);
  // 2.
  if (lit) ++litCount, unlitCount = 0;
  else ++unlitCount, litCount = 0;
  // 4.
  if (DbgLevelGet() >= i32(kDebugInfo)) {
    CAEAFEIR const* c = IRCore();
    CLogger::Print("AEIR-PE:# %u, fps %f (%u, %u) gazn %s, expT %d (%d), pat %d(%d), prb %d, skip %d\n",
                   unsigned(meta->frameNumber), c != nullptr ? c->irMeta.frameRate / 256.0 : 0.0, unsigned(litCount),
                   unsigned(unlitCount), FlowText(flowType), int(meta->exposureUs), int(meta->exposureClocks),
                   int(type), int(meta->projectorMetaWord), int(c != nullptr ? c->probePending : 0), int(skipped));
  }
  // 5. Bracket completion.
  if (fm->lastBracketingCapture && r != nullptr) {
    // The mode in the record tells which capture ended. Clearing the request flag lets
    // CmdBracketingParamsSet accept the next request of that kind.
    u32 const mode = r->bracketingMode;
    if (mode == 10 || mode == 11 || mode == 100) {
      bioRequested = 0;
      GAZNPost(EvBioCaptured);
    } else if (mode == 12) {
      secretRequested = 0;
      GAZNPost(EvSecretCaptured);
    } else if (mode == 13) {
      // The GMC frame is only half of the GMC step; the other half is the depth engine's
      // notification on input 2.
      GAZNPost(EvGMCCaptureDone);
      SwitchAEMode(4);
    }
  }
  // A held start waiting for the bracket before it: by this frame the
  // sequence has taken the GMC frame's start; once it has left the bracket
  // states the held bracket starts.
  gmcStartPosted = 0;
  // BracketingCaptureStart clears startDeferred once it really starts, so this retry happens on
  // each frame only while the bracket is waiting.
  if (startDeferred && !BracketRunning(ch)) BracketingCaptureStart(ch, deferredMode);
  // 6.
  if (!lit && !skipped && glentActive) UpdateGlentSessionState(false);
  // 7.
  if (skipped) return;
  // Remembered as the start exposure for the next CaptureStartInit.
  if (lit) lastLitExposure = meta->exposureUs;
  CAEAFEIR* core = IRCore();
  u32 const rate = core != nullptr ? core->irMeta.frameRate : 0;
  // 8. By flow type.
  if (flowType == 0 || flowType == 3) {
    if (state == MatchFaceAE && lit) {
      litFace = 1;
      GAZNPost(EvFaceLit);
      // The lit count is already 2 or more on leaving the face step, so the lock that normally
      // comes with the second lit frame is posted right behind EvFaceLit.
      if (litCount >= 2) {
        CLogger::Print("AEIR-match: first frame missed AE, post PRJ_ON_LOCK_AE\n");
        GAZNPost(EvProjectorLock);
      }
    } else if (state == MatchProjectorOn || state == MatchBioDoublet) {
      // Counts consecutive lit frames, as one unlit frame resets litCount to 0. Typically the
      // first lit frame leaves the face step, the second locks the exposure and the third starts
      // the pause.
      if (litCount >= 3) GAZNPost(EvProjectorTimeout);
      else if (litCount == 2) GAZNPost(EvProjectorLock);
    }
  } else if (flowType == 1) {
    if (state == EnrollFaceAE && lit) {
      litFace = 1;
      GAZNPost(EvFaceLit);
    } else if ((state == EnrollProjectorOn || state == EnrollBioDoublet) && rate >= 7681 && litCount >= 3) {
      // The rate is in 1/256 frame per second, so 7681 is just above 30 (30 * 256 = 7680). At 30
      // or below, enrollment keeps the projector on without pausing.
      GAZNPost(EvProjectorTimeout);
    }
  } else if (flowType == 2) {
    if (state == AttentionFaceAE && lit) {
      litFace = 1;
      GAZNPost(EvFaceLit);
    } else if (state == AttentionProjectorOn && litCount >= 3) {
      // Attention has no lock step and, unlike enrollment, pauses after three lit frames at any
      // rate.
      GAZNPost(EvProjectorTimeout);
    }
  }
}

// ---- flow actions ----

int CAENorrowIR::FSMEnterNonGAZN(void* c, long) {
  // Runs on each return to idle, after a stop as well as after the secret capture. It clears
  // gmcEntered, which FSMEnterFDAE leaves alone, so the mark lasts for the whole flow.
  G* s = Self(c);
  if (CAEAFEIR* core = s->IRCore()) {
    core->ResetGAZNAEParams();
    sAEIRMiscParam const m{0, {0xFFFFFFFFu, s->flowParam}};
    core->SetMiscAEParams(&m);
  }
  s->litCount = s->unlitCount = s->stepCount = s->stepIndex = 0;
  s->litFace = s->gmcEntered = 0;
  s->startDeferred = 0;  // a held start waiting for the GMC frame ends with the flow
  s->flowType = 0xFFFFFFFFu;
  s->FlowTypeTell(s->flowType);  // the probe capture's end as well as a stop
  s->SwitchAEMode(2);
  return 0;
}

// Starts the face step with no capture held over. Enrollment comes back here after each capture,
// so a request left from the previous round must not start a bracket in the next.
int CAENorrowIR::FSMEnterFDAE(void* c, long repeat) {
  if (repeat != 0) return 0;  // entry only: a transition to itself keeps the state's settings
  G* s = Self(c);
  if (CAEAFEIR* core = s->IRCore()) core->ResetGAZNAEParams();
  s->litFace = 1;
  s->bioPending = s->bioRequested = s->secretRequested = s->startDeferred = 0;
  s->litCount = s->unlitCount = 0;
  s->SendFDStatus(1);
  s->SwitchAEMode(3);
  return 0;
}

// An ordinary flow lights in mode 3 and a coached one in mode 6. The coached variant uses mode 7
// once, when a timeout has already been counted in the current step.
int CAENorrowIR::FSMEnterFDAEProjectorOn(void* c, long repeat) {
  if (repeat != 0) return 0;  // entry only: a transition to itself keeps the state's settings
  G* s = Self(c);
  if (s->coached) {
    if (s->coachedVariant && s->stepCount != 0) {
      s->SwitchAEMode(7);
      s->coachedVariant = 0;
    } else {
      s->SwitchAEMode(6);
    }
  } else {
    s->SwitchAEMode(3);
  }
  return 0;
}

// Walks the pause schedule: step i is used until its repeat count is reached, then the next one,
// and step 4 repeats without end. With a repeat count of 2 for step 0, the first timeout pauses
// for timeouts[0]; the second moves to step 1 and already pauses for timeouts[1].
int CAENorrowIR::FSMFDAEProjectorOnTimeOut(void* c) {
  G* s = Self(c);
  u32 const i = s->stepIndex < 4 ? s->stepIndex : 4;
  if (++s->stepCount >= s->stepRepeats[i]) {
    s->stepCount = 0;
    if (s->stepIndex < 4) ++s->stepIndex;
  }
  sCAERec* r = s->Record(s->served);
  s->SwitchAEMode(r != nullptr && r->operationMode == 3 ? 3 : 4);
  // Streaming stays off until the timer expires, or until a capture request enters the GMC step,
  // which turns it on itself.
  s->StreamingControl(false);
  s->TimerStart(s->timeouts[s->stepIndex < 4 ? s->stepIndex : 4]);
  return 0;
}

// Requests a single frame in mode 13 with zeroed tables. It writes only the channel record, so the
// capture request in held survives and can follow.
void CAENorrowIR::SetUpGMCBracket() {
  sCAERec* r = Record(served);
  sHeldRequest q{};
  q.mode = 13;
  q.frameCount = 1;
  StoreRequest(r, q);
  if (!glentActive) UpdateGlentSessionState(true);
  SequenceEventPost(served, AEEvBracketingStart);
  // The sequence state may not show the bracket yet just after the post. This flag covers the gap
  // until the next frame, so BracketingCaptureStart does not overwrite the request.
  gmcStartPosted = 1;
  // Both halves of the GMC step must be reported anew for this bracket.
  gmcProgress = 0;
}

// Stores the exposure found so far and prepares the capture. With a capture already requested, the
// flow moves on without waiting for both GMC halves; the bracket itself still waits for the GMC
// frame through gmcStartPosted.
int CAENorrowIR::FSMEnterGMC(void* c, long repeat) {
  if (repeat != 0) return 0;  // entry only: a transition to itself keeps the state's settings
  G* s = Self(c);
  s->SendFDStatus(2);
  if (CAEAFEIR* core = s->IRCore()) core->StoreGAZNAEParams(s->litFace != 0);
  s->stepIndex = 0;
  // A request can arrive during a pause, with the timer running and streaming off. Both are undone
  // here, so no old expiry reaches the capture steps and frames flow again.
  s->TimerStop();
  s->StreamingControl(true);
  if (s->bioRequested) {
    // The doublet route is taken once per flow; later entries go to the plain bracket.
    if (!s->gmcEntered && s->doubleBio) {
      s->gmcEntered = 1;
      s->GAZNPost(EvGMCDoublet);
    } else {
      s->GAZNPost(EvGMCComplete);
    }
  } else if (s->DbgLevelGet() >= i32(kDebugWarn)) {
    CLogger::Print("%s: Match flow enter GMC without biocapture. Should not happen.\n", s->name);
  }
  s->SetUpGMCBracket();
  return 0;
}

// Unlike matching, enrollment does the GMC part only on the first entry of a flow. Later captures
// find gmcEntered set and go straight to the bracket, and a first entry with a request goes to the
// GMC doublet without a separate GMC frame.
int CAENorrowIR::FSMEnterGMCEnrollment(void* c, long repeat) {
  if (repeat != 0) return 0;  // entry only: a transition to itself keeps the state's settings
  G* s = Self(c);
  s->SendFDStatus(2);
  if (CAEAFEIR* core = s->IRCore()) core->StoreGAZNAEParams(s->litFace != 0);
  s->TimerStop();
  s->StreamingControl(true);
  if (s->gmcEntered) {
    s->GAZNPost(EvGMCComplete);
    return 0;
  }
  s->gmcEntered = 1;
  if (s->bioRequested) {
    s->GAZNPost(EvGMCDoublet);
    return 0;
  }
  if (s->DbgLevelGet() >= i32(kDebugWarn))
    CLogger::Print("%s: Match flow enter GMC without biocapture. Should not happen.\n", s->name);
  s->SetUpGMCBracket();
  return 0;
}

// Bit 1 records the captured GMC frame and bit 0 the depth engine's notification. Either may come
// first: notification then frame gives 1, then 3, and only 3 completes the step.
int CAENorrowIR::FSMGMCCaptureDone(void* c) {
  G* s = Self(c);
  s->gmcProgress |= 2;
  if (s->gmcProgress == 3) s->GAZNPost(EvGMCComplete);
  return 0;
}

int CAENorrowIR::FSMGMCDone(void* c) {
  G* s = Self(c);
  s->gmcProgress |= 1;
  if (s->gmcProgress == 3) s->GAZNPost(EvGMCComplete);
  return 0;
}

// Without a held request, exposure control keeps running in mode 3, or in mode 0 if no face was
// lit, so that it is ready when one comes.
int CAENorrowIR::FSMEnterBioMetricDoublet(void* c, long repeat) {
  if (repeat != 0) return 0;  // entry only: a transition to itself keeps the state's settings
  G* s = Self(c);
  if (!s->bioPending) s->SwitchAEMode(s->litFace ? 3 : 0);
  s->BracketingCaptureStart(s->served, s->held.mode);
  return 0;
}

int CAENorrowIR::FSMEnterBioMetricGMCDoublet(void* c, long repeat) {
  if (repeat != 0) return 0;  // entry only: a transition to itself keeps the state's settings
  G* s = Self(c);
  // Mode 100 replaces the held mode in the record, which marks the bracket as the one combined
  // with GMC.
  s->BracketingCaptureStart(s->served, 100);
  return 0;
}

// The delay's expiry moves matching to MatchBioDone and enrollment back to its face step.
int CAENorrowIR::FSMBioMetricCaptured(void* c) {
  G* s = Self(c);
  s->SwitchAEMode(4);
  s->TimerStart(s->postCaptureDelay);
  return 0;
}

// Pauses in mode 4 without stopping the stream, unlike the projector pause; FSMSimpleIRTimeOutDone
// restores the exposure mode when the timer expires.
int CAENorrowIR::FSMSimpleIRTimeOut(void* c) {
  G* s = Self(c);
  s->SwitchAEMode(4);
  s->TimerStart(s->timeouts[kSecretTimeoutIndex]);
  return 0;
}

int CAENorrowIR::FSMSimpleIRTimeOutDone(void* c) {
  G* s = Self(c);
  s->SwitchAEMode(s->litFace ? 3 : 0);
  return 0;
}

// Posts again for a request still flagged, since its first event may have come in a state with no
// row for it. The secret goes first, because it ends the match while a new bracket leads back
// here.
int CAENorrowIR::FSMEnterBioMetricDone(void* c, long) {
  G* s = Self(c);
  if (s->secretRequested) s->GAZNPost(EvSecretRequest);
  else if (s->bioRequested) s->GAZNPost(EvBioCaptureRequest);
  return 0;
}

// The session is opened even if the bracket has to be deferred, since BracketingCaptureStart opens
// it only when it really starts.
int CAENorrowIR::FSMEnterSecret(void* c, long) {
  G* s = Self(c);
  if (!s->glentActive) s->UpdateGlentSessionState(true);
  s->BracketingCaptureStart(s->served, s->held.mode);
  return 0;
}

int CAENorrowIR::FSMSecretCaptured(void* c) {
  Self(c)->SwitchAEMode(2);
  return 0;
}

// Reports the face to the core while the flow stays in its attention state.
int CAENorrowIR::FSMSetFDFound(void* c) {
  Self(c)->SendFDStatus(2);
  return 0;
}

int CAENorrowIR::FSMFDAEProjectorOnLocked(void* c) {
  Self(c)->SwitchAEMode(8);
  return 0;
}
