/*
 * Runs the statistics of one channel as a state machine. BufferProcessor queues a frame and posts
 * an event, InputProcess or InputProcessNext attaches it to a descriptor, and the hardware signals
 * become events that collect the kinds of statistics until ProcessCompleted releases the frame.
 * Two descriptors, cur and next, allow one frame to be programmed into the other register bank
 * while the first is still being collected. Commands wait in queues until a frame boundary, and
 * some run a second time for the second bank. Initialization must succeed before events have any
 * effect, since Post drops them without a machine.
 */
#include "filters/FESTAT/CFEStatVano.h"

#include <string.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "filters/FESTAT/CFEStatPayload.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

using namespace festat;

namespace {

// The context is the pointer that Initialization passes to CFSM::Create as this. It went in as a
// CFEStatVano pointer, so the cast back from void must name that same class and not a base.
CFEStatVano* Self(void* c) { return static_cast<CFEStatVano*>(c); }

int Ready(void* c, long) {
  Self(c)->ReadyEnter();
  return 0;
}
// Entry check shared by the two collecting and the two stopping states: a frame may already have
// everything it needs when the state is entered.
int Wait(void* c, long) {
  Self(c)->WaitForStats();
  return 0;
}
int aReset(void* c) {
  Self(c)->Reset();
  return 0;
}
int aHwReset(void* c) {
  Self(c)->HwReset();
  return 0;
}
int aCmd(void* c) {
  Self(c)->EventCmd();
  return 0;
}
int aCmdStopped(void* c) {
  Self(c)->EventCmdStopped();
  return 0;
}
int aStart(void* c) {
  Self(c)->EventStart();
  return 0;
}
// In the ready state no frame is in work and no stop timer runs, so the stop can finish and be
// acknowledged within this action.
int aStopInReady(void* c) {
  Self(c)->EventStop(true);
  return 0;
}
int aStop(void* c) {
  Self(c)->EventStop(false);
  return 0;
}
int aInput(void* c) {
  Self(c)->InputProcess();
  return 0;
}
int aInputQueue(void* c) {
  Self(c)->EventInputQueue();
  return 0;
}
int aInputNext(void* c) {
  Self(c)->InputProcessNext();
  return 0;
}
int aAE(void* c) {
  Self(c)->AEStatsProcess();
  return 0;
}
int aAWB(void* c) {
  Self(c)->AWBStatsProcess();
  return 0;
}
int aAF(void* c) {
  Self(c)->AFStatsProcess();
  return 0;
}
int aLTM(void* c) {
  Self(c)->LTMStatsProcess();
  return 0;
}
int aHR(void* c) {
  Self(c)->HDRStatsProcess();
  return 0;
}
// While stopping a kind is only marked as collected: nothing is read or posted.
template <u32 Bit>
int aMark(void* c) {
  Self(c)->ProcessCompletedMark(Bit);
  return 0;
}
int aAll(void* c) {
  Self(c)->EventAllStatCollected();
  return 0;
}
int aDone(void* c) {
  Self(c)->ProcessCompleted();
  return 0;
}
int aDoneToNext(void* c) {
  Self(c)->ProcessCompletedToNext();
  return 0;
}
int aStopping(void* c) {
  Self(c)->EventStopping();
  return 0;
}
// The frame that raised this event is already in inputQueue, so the flush releases its buffers. It
// also discards the commands that were waiting for a next frame, as none will come before the
// stop.
int aDropped(void* c) {
  Self(c)->CmdQueuesFlush();
  return 0;
}

#define S(id, enter) FSMState(id, #id, enter)
#define T(ev, to, act) FSMTransition(ev, #ev, to, #to, act)

// A state is followed by its transitions up to the next state. Collecting has one frame in work,
// CollectingNext a second one programmed ahead, and the two stopping states mirror them. With two
// frames, a stop goes from CollectingNext to StoppingNext, the first frame done leads to Stopping
// and the second to Stopped. A third frame arriving in CollectingNext has no action: it stays in
// inputQueue until a later state fetches it.
constexpr sCFSMElem statsFSMDefinition[] = {
    FSMHeader("statsFSMDefinition"),
    S(FEStatCreated, nullptr),
    T(FEStatEvReset, FEStatIdle, aReset),
    S(FEStatIdle, nullptr),
    T(FEStatEvCommand, FEStatStopped, aCmdStopped),
    T(FEStatEvStart, FEStatReady, aStart),
    T(FEStatEvReset, FEStatIdle, nullptr),
    T(FEStatEvTearDown, FEStatCreated, nullptr),
    S(FEStatStopped, nullptr),
    T(FEStatEvCommand, FEStatStopped, aCmdStopped),
    T(FEStatEvStart, FEStatReady, aStart),
    T(FEStatEvHwReset, FEStatStopped, aHwReset),
    T(FEStatEvReset, FEStatIdle, aReset),
    T(FEStatEvTearDown, FEStatCreated, nullptr),
    S(FEStatReady, Ready),
    T(FEStatEvCommand, FEStatReady, aCmd),
    T(FEStatEvStop, FEStatStopped, aStopInReady),
    T(FEStatEvInput, FEStatCollecting, aInput),
    S(FEStatCollecting, Wait),
    T(FEStatEvCommand, FEStatCollecting, aCmd),
    T(FEStatEvInput, FEStatCollecting, aInputQueue),
    T(FEStatEvInputNext, FEStatCollectingNext, aInputNext),
    T(FEStatEvAEStats, FEStatCollecting, aAE),
    T(FEStatEvAWBStats, FEStatCollecting, aAWB),
    T(FEStatEvAFStats, FEStatCollecting, aAF),
    T(FEStatEvLTMStats, FEStatCollecting, aLTM),
    T(FEStatEvHRStats, FEStatCollecting, aHR),
    T(FEStatEvAllStats, FEStatCollecting, aAll),
    T(FEStatEvFrameDone, FEStatReady, aDone),
    T(FEStatEvStop, FEStatStopping, aStopping),
    S(FEStatCollectingNext, Wait),
    T(FEStatEvCommand, FEStatCollectingNext, aCmd),
    T(FEStatEvInput, FEStatCollectingNext, nullptr),
    T(FEStatEvAEStats, FEStatCollectingNext, aAE),
    T(FEStatEvAWBStats, FEStatCollectingNext, aAWB),
    T(FEStatEvAFStats, FEStatCollectingNext, aAF),
    T(FEStatEvLTMStats, FEStatCollectingNext, aLTM),
    T(FEStatEvHRStats, FEStatCollectingNext, aHR),
    T(FEStatEvAllStats, FEStatCollectingNext, aAll),
    T(FEStatEvFrameDone, FEStatCollecting, aDoneToNext),
    T(FEStatEvStop, FEStatStoppingNext, aStopping),
    S(FEStatStopping, Wait),
    T(FEStatEvInput, FEStatStopping, aDropped),
    T(FEStatEvAEStats, FEStatStopping, aMark<FESTAT_CTRL_AE>),
    T(FEStatEvAWBStats, FEStatStopping, aMark<FESTAT_CTRL_AWB>),
    T(FEStatEvAFStats, FEStatStopping, aMark<FESTAT_CTRL_AF>),
    T(FEStatEvLTMStats, FEStatStopping, aMark<FESTAT_CTRL_LTM>),
    T(FEStatEvHRStats, FEStatStopping, aMark<FESTAT_CTRL_HR>),
    T(FEStatEvAllStats, FEStatStopping, aAll),
    T(FEStatEvFrameDone, FEStatStopped, aStop),
    S(FEStatStoppingNext, Wait),
    T(FEStatEvInput, FEStatStoppingNext, aDropped),
    T(FEStatEvAEStats, FEStatStoppingNext, aMark<FESTAT_CTRL_AE>),
    T(FEStatEvAWBStats, FEStatStoppingNext, aMark<FESTAT_CTRL_AWB>),
    T(FEStatEvAFStats, FEStatStoppingNext, aMark<FESTAT_CTRL_AF>),
    T(FEStatEvLTMStats, FEStatStoppingNext, aMark<FESTAT_CTRL_LTM>),
    T(FEStatEvHRStats, FEStatStoppingNext, aMark<FESTAT_CTRL_HR>),
    T(FEStatEvAllStats, FEStatStoppingNext, aAll),
    T(FEStatEvFrameDone, FEStatStopping, aDoneToNext),
    FSMEnd(),
};

#undef S
#undef T

// Slots may be null, as a frame need not fill them all. The second bound keeps the loop inside the
// fixed array of a queue entry should the count be larger.
void ReleaseList(unsigned long n, CBuffer* const* b) {
  for (unsigned long i = 0; i < n && i < CMsgQueue::kMaxBuffers; i++)
    if (b[i] != nullptr) b[i]->Release();
}

}  // namespace

// The table has internal linkage, so this is the way to reach it from outside.
sCFSMElem const* FEStatFSMDefinition() { return statsFSMDefinition; }

CFEStatVano::CFEStatVano(char const* name, CObject* parent, int priority, u32 depth, unsigned long ch,
                         unsigned long in, unsigned long out, unsigned long pools)
    : CFEStat(name, parent, priority, depth, ch, in, out, pools) {
  // The size equals sizeof(sCFEStatAFWindowsSet), and the two must stay equal. A constructor has
  // no result to return, so a failure is recorded in shortOfMemory instead.
  afWindowsArea = _lumoCalloc(1, 272);
  if (afWindowsArea == nullptr) {
    LUMO_ERR("%s: no memory for the AF window area", name);
    shortOfMemory = true;
  }
}

CFEStatVano::~CFEStatVano() {
  if (initialised) InterruptsUnregister();
  // An initialisation that failed half-way leaves some of these.
  if (bankReplayQueue != nullptr) {
    // The entries belong to cmdPool and not to the queue, so they go back before the queue is
    // deleted.
    sEntry* e;
    while ((e = bankReplayQueue->Get(nullptr)) != nullptr) CmdReturn(e);
    delete bankReplayQueue;
  }
  _lumoFree(header);
  _lumoFree(cur);
  _lumoFree(next);
  // The timer returns to its pool even after a failed initialisation, but it is stopped only if
  // initialisation had finished, since nothing starts it earlier.
  if (stopTimer != nullptr && CTimerPool::instance != nullptr) {
    if (initialised) KS_stop_timer(stopTimer);
    CTimerPool::instance->Return(stopTimer);
  }
  if (fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(fsm);
  // Goes before windows, because it was built with a pointer to that object.
  delete decimation;
  delete windows;
  _lumoFree(afWindowsArea);
}

// A second call after success does nothing. A step that fails returns -1 without undoing the
// earlier ones; the queue, the descriptors, the timer and the machine are left to the destructor,
// which tests them for null. A null driver is accepted, and then no window geometry is created.
int CFEStatVano::Initialization(CISPFEStatsDrvVuno* driver) {
  if (initialised) return 0;
  drv = driver;
  inputMode = 2;
  for (unsigned i = 0; i < kSignals; i++) {
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
    // A missing pool gives 0, the same as a failed request, so both end in the error below.
    signals[i] = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
    if (signals[i] == 0) {
      LUMO_ERR("%s: no semaphore for signal %u", name, i);
      return -1;
    }
  }
  // Holds commands that have run for one bank and still have to run for the other. It draws on the
  // same pool as the other command queues.
  bankReplayQueue = new CMsgQueue(cmdPool, this, cmdDepth);
  if (bankReplayQueue == nullptr || !bankReplayQueue->Ready()) {
    LUMO_ERR("%s: no memory for its replay queue", name);
    return -1;
  }
  char fsmName[48];
  lumo_snprintf(fsmName, sizeof fsmName, "%sFSM", name);
  fsm = CFSM::instance != nullptr
            ? CFSM::instance->Create(statsFSMDefinition, fsmName, this, FEStatCreated, 8, 0, 10)
            : nullptr;
  header = static_cast<_FE_3A_Stats_Vuno*>(_lumoCalloc(1, sizeof(_FE_3A_Stats_Vuno)));
  // The zero fill matters: a null input marks a descriptor as empty, and both start empty.
  cur = static_cast<sProcessingFrameDescr*>(_lumoCalloc(1, sizeof(sProcessingFrameDescr)));
  next = static_cast<sProcessingFrameDescr*>(_lumoCalloc(1, sizeof(sProcessingFrameDescr)));
  stopTimer = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
  if (fsm == nullptr || header == nullptr || cur == nullptr || next == nullptr || stopTimer == nullptr) {
    LUMO_ERR("%s: initialisation failed", name);
    return -1;
  }
  // The local histogram counts 32 bins per block here.
  FEStatHdr16Set(header, kFEStatHdrLocalBins, 32);
  if (drv != nullptr) {
    // The matrices the metadata scales start as the block's own.
    drv->CCMCoefficientsGet(ccmCopy);
    drv->csc2CoefficientsGet(csc2Copy);
    windows = new CFEStatWindows(drv, header);
    decimation = new CFEStatDecimation(drv, header, windows);
    if (windows == nullptr || decimation == nullptr) {
      LUMO_ERR("%s: no room for the window geometry", name);
      return -1;
    }
  }
  if (Spawn(6144, kSignals, signals, false) != 0) return -1;
  // Set only once the task has been spawned. The destructor relies on it to decide whether
  // interrupts have to be unregistered and the timer stopped.
  initialised = 1;
  return CIOObject::Setup();
}

int CFEStatVano::State() const { return fsm != nullptr ? CFSM::instance->Get(fsm) : -1; }

// ForcedStop reads State() right after posting, so it depends on the event having been handled by
// the time this returns.
void CFEStatVano::Post(u32 event) {
  if (fsm != nullptr) CFSM::instance->PostCallback(fsm, (int)event, nullptr);
}

int CFEStatVano::Info() const {
  int n = CFEStat::Info();
  n += infoOutputter("  inputMode %d\n", (int)inputMode);
  n += infoOutputter("  completedControl 0x%x, control 0x%x \n", completedControl, control);
  static char const* const kinds[5] = {"AE", "AWB", "AF", "LTM", "HR"};
  for (unsigned k = 0; k < 5; k++)
    n += infoOutputter("  Collected %s: %#08x%08x, expected %#08x%08x\n", kinds[k], (u32)(collected[k] >> 32),
                       (u32)collected[k], (u32)(expected[k] >> 32), (u32)expected[k]);
  return n;
}

// ---- framework entry points ----

int CFEStatVano::SetupExecute() {
  // From the created state this event leads to idle and runs Reset, which sets the defaults.
  Post(FEStatEvReset);
  return 0;
}

int CFEStatVano::TearDownExecute() {
  // The table takes this event in idle and stopped only, so the filter has to be stopped first.
  Post(FEStatEvTearDown);
  return 0;
}

int CFEStatVano::Started() {
  memset(collected, 0, sizeof collected);
  // Makes the next InputProcess fill the statistics header, once per start.
  firstFrame = 1;
  Post(FEStatEvStart);
  return 0;
}

int CFEStatVano::Stopped() {
  // With a frame in work this only begins the stop: the request is acknowledged later, from
  // EventStop.
  Post(FEStatEvStop);
  lastCapture = 0;
  captureChanged = 0;
  stopped = 1;
  return 0;
}

// On pin 0 the buffer references end up either in inputQueue or released here. That is why a full
// queue still returns 0: the caller has nothing left to give back.
int CFEStatVano::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                 void* extra) {
  if (pin != 0) return 0;
  // Lists may be short: with a count of 2, slot 3 reads as null instead of past the end. Slot 2 is
  // not part of the test, so a list with that buffer alone is not taken as a frame.
  auto at = [&](unsigned long i) { return i < count ? buffers[i] : nullptr; };
  if (at(0) == nullptr && at(1) == nullptr && at(3) == nullptr) {
    // Not a frame: nothing to collect statistics for.
    RegDump();
    ReleaseList(count, buffers);
    return 0;
  }
  if (inputQueue->Put(pin, count, buffers, extraSize, extra) != 0) {
    LUMO_ERROR(DbgLevelGet(), "%s: Buffer reference cannot be put to the queue!\n", name);
    ReleaseList(count, buffers);
    return 0;
  }
  // Posted after the entry is in the queue, because the handler of this event looks there for the
  // frame.
  Post(FEStatEvInput);
  return 0;
}

int CFEStatVano::DataProcessor(unsigned long, unsigned long size, void* data) {
  (void)IsTrigger(size, data);
  return 0;
}

int CFEStatVano::SignalProcessor(long s) {
  // Indexed like signals: a match at index 3 posts the AWB event. The loop starts at 2, and index
  // 8 is the stop timer, so the zeros at 0, 1 and 8 are never posted.
  static u32 const events[kSignals] = {0, 0, FEStatEvAEStats, FEStatEvAWBStats, FEStatEvAFStats,
                                       FEStatEvLTMStats, FEStatEvHRStats, FEStatEvAllStats, 0};
  for (unsigned i = 2; i < kSignals; i++) {
    if (signals[i] != s) continue;
    if (i == 8)
      ForcedStop();
    else
      Post(events[i]);
    break;
  }
  return 0;
}

// Reached when the timer armed by EventStopping runs out before the hardware has delivered. It
// supplies the missing events itself, so that the frames are released and the waiting stop request
// is answered.
void CFEStatVano::ForcedStop() {
  if (DbgLevelGet() >= 10)
    LUMO_ERROR(DbgLevelGet(), "%s: FEStat HW timeout, forcing stop %d fc %d", name, State(), (int)frameCounter);
  RegDump();
  Post(FEStatEvAllStats);
  // With a frame programmed ahead, that frame is finished first, which
  // leaves the machine stopping with one frame; that one is then finished
  // the same way, so that the stop completes from either stopping state.
  if (State() == FEStatStoppingNext) Post(FEStatEvFrameDone);
  if (State() == FEStatStopping) Post(FEStatEvFrameDone);
  // The table takes the hardware reset only in the stopped state, so it must follow the events
  // that finish the frames. It must also come before the reset, which moves on to idle.
  Post(FEStatEvHwReset);
  Post(FEStatEvReset);
}

// ---- commands ----

void CFEStatVano::CmdReturn(sEntry* e) {
  if (e == nullptr) return;
  cmdPool->Return(e);
  // The test keeps the unsigned counter from wrapping below zero.
  if (cmdInUse != 0) cmdInUse--;
}

// Runs a command outside the programming of a frame. In bank mode 1 the callback is called twice
// with the same data, so it must neither change its payload nor depend on being called once. Bank
// 0 is left selected in the end. The caller keeps the entry and must return it.
void CFEStatVano::CmdRun(sEntry* e, bool bothBanks) {
  if (drv == nullptr) {
    e->cmd.callback(this, e->cmd.id, e->cmd.size, e->cmd.data);
    return;
  }
  drv->RegisterBankSelect(0);
  e->cmd.callback(this, e->cmd.id, e->cmd.size, e->cmd.data);
  if (bothBanks && bankOpMode == 1) {
    drv->RegisterBankSelect(1);
    e->cmd.callback(this, e->cmd.id, e->cmd.size, e->cmd.data);
    drv->RegisterBankSelect(0);
  }
}

void CFEStatVano::EventCmd() {
  sEntry* e = currentCmd;
  // Cleared at once: from here on this method owns the entry, and a later event cannot handle it
  // twice.
  currentCmd = nullptr;
  if (e == nullptr) return;
  // With a first byte of 1 the command waits for CommandsApply; with 0 it goes to heldQueue and
  // runs when the frame in work completes.
  CMsgQueue* q = e->cmd.data[0] != 0 ? nextFrameQueue : heldQueue;
  if (q->Put(e) != 0) {
    CmdReturn(e);
    // Overwrites the apply byte in the sender's arguments, which is how Send comes to return -1.
    if (currentArgs != nullptr) currentArgs[0] = kRefused;
    return;
  }
  // No frame is in work in the ready state: a command that asked to be
  // applied at once need not wait for one.
  if (State() == FEStatReady) HeldDrain();
}

// No frame is in work, so the apply byte is ignored. The command still passes through
// nextFrameQueue, so that commands left there earlier are not overtaken, and then the whole queue
// is run for both banks.
void CFEStatVano::EventCmdStopped() {
  sEntry* e = currentCmd;
  currentCmd = nullptr;
  if (e != nullptr && nextFrameQueue->Put(e) != 0) CmdReturn(e);
  while ((e = nextFrameQueue->GetCmd()) != nullptr) {
    CmdRun(e, true);
    CmdReturn(e);
  }
}

void CFEStatVano::HeldDrain() {
  sEntry* e;
  while ((e = heldQueue->GetCmd()) != nullptr) {
    CmdRun(e, true);
    CmdReturn(e);
  }
}

// Gives commands to one bank per call. In bank mode 1, a command applied in this call is kept in
// the replay queue and runs again in the next, when the other bank is due, before it is returned.
// The old entries must go first: otherwise an older value would overwrite a newer one, and a new
// command would be replayed in the same call. Unlike CmdRun, this leaves the bank selection to the
// caller.
void CFEStatVano::CommandsApply() {
  sEntry* e;
  while ((e = bankReplayQueue->GetCmd()) != nullptr) {
    // If the mode has changed since the entry was kept, it is returned without a second run.
    if (bankOpMode == 1 && drv != nullptr)
      e->cmd.callback(this, e->cmd.id, e->cmd.size, e->cmd.data);
    CmdReturn(e);
  }
  while ((e = nextFrameQueue->GetCmd()) != nullptr) {
    e->cmd.callback(this, e->cmd.id, e->cmd.size, e->cmd.data);
    if (bankOpMode == 1 && bankReplayQueue->Put(e) == 0) continue;
    CmdReturn(e);
  }
}

void CFEStatVano::CmdAcknowledge() {
  // Acknowledging a command that arrives while a stop waits for the
  // hardware must not end the stop's service of the statistics signals.
  u8 const keep = stopDeferred;
  bool const otherThanStop = stopCmd != nullptr && current != stopCmd;
  CFEStat::CmdAcknowledge();
  if (otherThanStop) stopDeferred = keep;
}

// Answers a command that was put aside earlier by making it current for the length of the call.
// The state of the command really being handled is then put back, unless it is the same one, whose
// acknowledgement has to stand.
void CFEStatVano::AckSaved(sCIOObjectCmd* c) {
  if (c == nullptr) return;
  sCIOObjectCmd* keep = current;
  u8 const keepAck = acknowledged, keepDeferred = deferred;
  current = c;
  acknowledged = 0;
  CmdAcknowledge();
  if (keep != c) {
    current = keep;
    acknowledged = keepAck;
    deferred = keepDeferred;
  }
}

// ---- frames ----

void CFEStatVano::ReadyEnter() {
  // A frame already attached is kept, since fetching another would lose it. Frames that came while
  // the filter was busy have used up their own event, so a new one is posted for them.
  if (cur->input == nullptr) cur->input = inputQueue->GetBuffRef();
  if (cur->input != nullptr) Post(FEStatEvInput);
}

void CFEStatVano::WaitForStats() {
  // An exact match is required: if control asks for AE and AF, the AE bit alone does not finish
  // the frame, but both together do. A non-zero hold delays the end even then.
  if (completedControl == control && hold == 0) Post(FEStatEvFrameDone);
}

void CFEStatVano::InputProcess() {
  if (firstFrame) {
    StatHdrBufferFill();
    firstFrame = 0;
  }
  // ReadyEnter found the queue empty if the filter was waiting for this frame, so it is fetched
  // here.
  if (cur->input == nullptr) cur->input = inputQueue->GetBuffRef();
  frameCounter++;
  InputProcessCommon(cur);
  StatInterruptSelect();
  OutputPrepare();
  // Comes last because it may start the source; interrupts and outputs have to be set up before
  // data flows.
  MemoryRunGo(cur, true);
}

// Does nothing unless the frame is of input type 1, has its first buffer, and carries metadata
// large enough to hold the run flag. Frames programmed ahead skip the DMA information.
void CFEStatVano::MemoryRunGo(sProcessingFrameDescr* frame, bool withDMAInfo) {
  // A frame read from memory with its run flag set starts its source here.
  if (frame->input == nullptr || frame->inputType != 1 || frame->input->buffRef.count == 0 ||
      frame->input->buffRef.buffers[0] == nullptr || frame->input->buffRef.count < 2)
    return;
  CBuffer* m = frame->input->buffRef.buffers[1];
  if (m == nullptr || m->planes == 0 || m->size[0] < sizeof(sMetaData)) return;
  sFEStatFrameMeta const* fm = FEStatFrameMeta(static_cast<sMetaData*>(m->address[0]));
  if (fm->memoryRun == 0) return;
  if (withDMAInfo && frame->input->buffRef.count > 2 && RawInputDMA() != nullptr) {
    CBuffer* h = frame->input->buffRef.buffers[2];
    // Word i of the table lies at byte 20 + 4 * i, so word 0 needs a buffer of at least 24 bytes.
    // A buffer that is too short leaves the offset at 0, which counts as no DMA information.
    u32 off = 0;
    if (h != nullptr && h->planes != 0 && h->size[0] >= 20 + 4 * (kFEStatHostDMAInfo + 1))
      memcpy(&off, static_cast<u8*>(h->address[0]) + 20 + 4 * kFEStatHostDMAInfo, 4);
    if (off != 0) RawInputDMA()->DMAConfigInfoGet((u32)channel, h->address[0]);
  }
  if (CConfigDrv::instance == nullptr) return;
  // ProcessCompleted picks its source by the same test of dataPath; the two must stay in step.
  CConfigDrv::instance->SourceGo(dataPath != 0 ? 19 : 18, frame->destBank, 255);
}

void CFEStatVano::EventInputQueue() {
  // In bank mode 0 there is no bank to program ahead, so the frame stays queued until ReadyEnter
  // fetches it.
  if (bankOpMode != 0) Post(FEStatEvInputNext);
}

// Programs a frame while cur is still being collected. Interrupt selection and output setup are
// left out here, as they would disturb cur; ProcessCompletedToNext does them once this frame has
// become current.
void CFEStatVano::InputProcessNext() {
  if (next->input == nullptr) next->input = inputQueue->GetBuffRef();
  if (drv != nullptr) drv->RegisterBankSelect(RegisterBankOf(next));
  InputProcessCommon(next);
  MemoryRunGo(next, false);
  // Register accesses that follow belong to the frame in work again.
  if (drv != nullptr) drv->RegisterBankSelect(RegisterBankOf(cur));
}

// The frame itself says which bank it uses; one without the extra information counts as bank 0.
// The copy avoids any demand on the alignment of the extra bytes.
u32 CFEStatVano::RegisterBankOf(sProcessingFrameDescr const* frame) {
  if (frame->input == nullptr || frame->input->buffRef.extraSize < sizeof(sFrameExtraInfo)) return 0;
  sFrameExtraInfo x;
  memcpy(&x, frame->input->buffRef.extra, sizeof x);
  return x.registerBank;
}

void CFEStatVano::ProcessCompletedMark(u32 bit) { completedControl |= bit; }

void CFEStatVano::ProcessCompleted() {
  if (cur->inputType == 1 && cur->input != nullptr && cur->input->buffRef.count > 0 &&
      cur->input->buffRef.buffers[0] != nullptr) {
    u32 const source = dataPath != 0 ? 19 : 18;
    if (CConfigDrv::instance != nullptr) {
      CConfigDrv::instance->DataDestinationConfig(source, 0, cur->destBank);
      CConfigDrv::instance->SourceGo(source, cur->destBank, 255);
    }
    if (RawInputDMA() != nullptr) RawInputDMA()->Enable(false);
  }
  // Must be cleared before the next frame waits, or its kinds would count as collected already.
  completedControl = 0;
  if (drv != nullptr && drv->LSCDrvGet() != nullptr) drv->LSCDrvGet()->LSCTableSet(0, 128);
  if (PixelOutputDMA() != nullptr) PixelOutputDMA()->Enable(false);
  if (cur->stats != nullptr) cur->stats->Release();
  if (cur->pixelOut != nullptr) cur->pixelOut->Release();
  if (cur->input != nullptr) {
    // Buffers first, then the entry, because the list being walked is part of the entry.
    ReleaseList(cur->input->buffRef.count, cur->input->buffRef.buffers);
    inputPool->Return(cur->input);
  }
  // Wiped before the swap, so that the descriptor that becomes next is empty. If a frame was
  // programmed ahead, cur now holds it; if not, both are empty and ReadyEnter looks in the queue.
  memset(cur, 0, sizeof *cur);
  sProcessingFrameDescr* t = cur;
  cur = next;
  next = t;
  // Commands that asked to run at once waited for the frame to finish.
  HeldDrain();
}

// The first frame must be completed before these steps, since they work on cur, which is now the
// frame programmed ahead.
void CFEStatVano::ProcessCompletedToNext() {
  ProcessCompleted();
  StatInterruptSelect();
  OutputPrepare();
}

void CFEStatVano::EventStart() {
  // Handlers are registered before anything is unmasked, so that no interrupt arrives without one.
  InterruptsRegister();
  for (unsigned k = 0; k < 3; k++) expected[k] = 0;
  frameCounter = 0;
  InterruptsUnmask();
}

void CFEStatVano::EventStopping() {
  if (stopTimer != nullptr)
    KS_start_timer(stopTimer, rtxc_timer_convert_ms_to_ticks(kStopTimeoutMs), 0, signals[8]);
  // The stop request completes once the machine reaches the stopped state.
  CmdDeferringRequest();
  // Other commands may become current before the last frame ends, so the stop request is
  // remembered for EventStop.
  stopCmd = current;
}

// Finishes a stop from the ready state or after the last frame. Held commands are still run, while
// commands and frames for a later frame are dropped. The acknowledgement comes last, so the
// requester finds the filter at rest; after a deferred stop it must go to the saved request, not
// to whatever is current.
void CFEStatVano::EventStop(bool inReady) {
  if (!inReady) {
    if (stopTimer != nullptr) KS_stop_timer(stopTimer);
    ProcessCompleted();
  }
  InterruptsMask();
  InterruptsUnregister();
  HeldDrain();
  CmdQueuesFlush();
  if (inReady) {
    CmdAcknowledge();
  } else {
    AckSaved(stopCmd);
  }
  stopCmd = nullptr;
}

void CFEStatVano::EventAllStatCollected() {
  if (drv != nullptr) {
    drv->TileMiscStatDMAOutputEnable(false);
    drv->ThumbnailDMATransfer(0, 0);
    drv->LocalHistogramDMATransfer(0, 0);
    drv->FPNSDMATransfer(0);
  }
  completedControl |= FESTAT_CTRL_ALL;
  UpdateLocalHistogram();
  stopped = 0;
}

// Commands and frames come from different pools, so each goes back to its own. The held commands
// are not touched; they are run elsewhere.
void CFEStatVano::CmdQueuesFlush() {
  sEntry* e;
  while ((e = bankReplayQueue->Get(nullptr)) != nullptr) CmdReturn(e);
  while ((e = nextFrameQueue->Get(nullptr)) != nullptr) CmdReturn(e);
  while ((e = inputQueue->Get(nullptr)) != nullptr) {
    ReleaseList(e->buffRef.count, e->buffRef.buffers);
    inputPool->Return(e);
  }
}

void CFEStatVano::ColorHistCaptureCancel() {
  // The caller is let go with a failure, its area untouched.
  if (colorHistCmd != nullptr) {
    // Written before the acknowledgement, because the caller reads it as soon as it is let go.
    colorHistCmd->args[0] = kRefused;
    AckSaved(colorHistCmd);
    colorHistCmd = nullptr;
  }
  colorHistCapture = 0;
  colorHistDest = nullptr;
}

void CFEStatVano::HwReset() {
  if (drv != nullptr) drv->ProcBlockReset((u32)channel);
}

void CFEStatVano::Reset() {
  // A caller may still be blocked waiting for a histogram that will not come after the reset.
  ColorHistCaptureCancel();
  for (unsigned k = 0; k < 5; k++) {
    // Five kinds are tracked, but only the first three, AE, AWB and AF, have their expected masks
    // cleared here, as in EventStart.
    if (k < 3) expected[k] = 0;
    collected[k] = 0;
  }
  control = completedControl = 0;
  pixelOutSource = 7;
  pixelOutDest = 0;
  for (unsigned c = 0; c < 4; c++) {
    blcGain[c] = 4096;
    blcLow[c] = blcSecond[c] = 0;
  }
  hold = secondPassSeen = 0;
  mode = 2;
  static u8 const sw[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
  memcpy(outputSwitch, sw, sizeof sw);
}
