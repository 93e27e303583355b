// The processing controller's core: construction and teardown, the channel
// descriptors, queues, pools and state machines, channel start and stop,
// the wake-up, and the resets.
#include "filters/AlgoControl/CAlgoControl.h"

#include <initializer_list>
#include "filters/AlgoControl/AlgoControlHostMeta.h"

#include "filters/AlgoControl/AlgoFrameMeta.h"

#include <math.h>
#include <string.h>

#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

namespace {

constexpr u32 kRefusal = 9;  // byte of a command's arguments: the handler refused

// S opens a state with its optional enter action, and the T rows after it, up to the next S, are
// that state's transitions. The slots passed as null here are not used by this machine.
constexpr sCFSMElem S(eAlgoChState id, lumoFSMStateFn enter = nullptr) { return FSMState(id, nullptr, enter); }
constexpr sCFSMElem T(eAlgoChEvent ev, eAlgoChState to, lumoFSMActionFn action) {
  return FSMTransition(ev, nullptr, to, nullptr, action);
}

// Writes the prefix, the last two decimal digits of c and a terminator, so out needs
// strlen(prefix) + 3 bytes: "FSMCh" with channel 3 gives "FSMCh03". Nothing here checks that room.
void Name2(char* out, char const* prefix, unsigned long c) {
  size_t n = strlen(prefix);
  memcpy(out, prefix, n);
  out[n] = char('0' + (c / 10) % 10), out[n + 1] = char('0' + c % 10), out[n + 2] = 0;
}

// The BT.709 transfer function at j / 256, scaled to 65280.
void BaseGamma(u16* table) {
  // The upper bound is included, so the table must hold 257 entries. The last one is 1.099 - 0.099
  // = 1.0, stored as 65280.
  for (u32 j = 0; j <= 256; ++j) {
    double l = j / 256.0;
    // The linear piece covers j = 0 to 4 (4 / 256 = 0.0156) and the power piece takes over at j =
    // 5 (0.0195). For j = 4 the entry is 4.5 x 0.015625 x 65280 = 4590.
    double v = l < 0.018 ? 4.5 * l : 1.099 * pow(l, 0.45) - 0.099;
    table[j] = u16(v * 65280 + 0.5);
  }
}

}  // namespace

// A frame normally goes Idle, Process, Idle: the event that starts it runs its action, entering
// Process runs FSMChProcess, and kAlgoEvDone sends the result through FSMChOutput. Lack of an
// engine resource parks it in WaitResource until kAlgoEvRetry; a hold parks it until
// kAlgoEvRelease, which outputs it too. Process has no row for kAlgoEvStop, and Stopped has a row
// for kAlgoEvStart only.
sCFSMElem const CAlgoControl::channelFSMDefinition[] = {
    FSMHeader("AlgoControlChannel"),
    S(kAlgoChStopped),
    T(kAlgoEvStart, kAlgoChIdle, FSMChStart),
    S(kAlgoChIdle),
    T(kAlgoEvProcess, kAlgoChProcess, FSMChGetResource),
    T(kAlgoEvStartOfPass, kAlgoChProcess, FSMChStartOfPass),
    T(kAlgoEvStartOfStep, kAlgoChProcess, FSMChStartOfStep),
    T(kAlgoEvStop, kAlgoChStopped, FSMChStop),
    S(kAlgoChProcess, FSMChProcess),
    T(kAlgoEvDone, kAlgoChIdle, FSMChOutput),
    T(kAlgoEvNoResource, kAlgoChWaitResource, nullptr),
    T(kAlgoEvHold, kAlgoChHold, nullptr),
    S(kAlgoChWaitResource),
    T(kAlgoEvRetry, kAlgoChProcess, FSMChGetResource),
    T(kAlgoEvStop, kAlgoChStopped, FSMChStop),
    S(kAlgoChHold),
    T(kAlgoEvRelease, kAlgoChIdle, FSMChOutput),
    T(kAlgoEvStop, kAlgoChStopped, FSMChStop),
    FSMEnd(),
};

// Builds everything even after an allocation fails: a failure only sets shortOfMemory, and the
// destructor copes with the null pointers left behind. The maker has to look at that flag before
// it uses the object.
CAlgoControl::CAlgoControl(char const* name, CObject* parent, int priority, unsigned long queueDepth,
                           unsigned long channels)
    : CMultiFilter(name, parent, priority, channels, channels, kInputPorts, 1, kInputsPerPort, kOutputsPerPort,
                   kPoolsPerChannel),
      mChannels(channels),
      mQueueDepth(queueDepth) {
  // One pool serves the channel queues and both outgoing queues, which is why an entry can move
  // from queue to queue and why FreeEntry needs no hint of where it came from. With depth 8 and 2
  // channels it holds 48 entries.
  mpEntryPool = new CPool(int(3 * queueDepth * channels), sizeof(sEntry), 8);
  // At least one record is asked for, so that a null result means lack of memory and not zero
  // channels. The zeroed memory matters: held buffers, drivers and the waiting command pointers
  // must start as null for the resets and the destructor.
  mpChDescr = static_cast<sAlgoControlChDescr*>(_lumoCalloc(channels ? channels : 1, sizeof(sAlgoControlChDescr)));
  if (mpEntryPool == nullptr || !mpEntryPool->Ready() || mpChDescr == nullptr) {
    // Short of memory: no channel records, no task; the maker deletes it.
    LUMO_ERR("%s: no memory for its entry pool and channel records", name);
    shortOfMemory = true;
    // Without records both counts become 0, so the loop below, the destructor and the other loops
    // over mChannels touch no descriptor.
    if (mpChDescr == nullptr) mChannels = channels = 0;
  }
  mpOutQueue[0] = new CMsgQueue(mpEntryPool, this, channels);
  mpOutQueue[1] = new CMsgQueue(mpEntryPool, this, channels);
  for (unsigned long c = 0; c < channels; ++c) {
    sAlgoControlChDescr& d = mpChDescr[c];
    // The state machine's actions are static and get only the descriptor, so owner and channel are
    // their way back to the controller.
    d.owner = this, d.channel = c, d.started = 0;
    char n[CObject::kNameSize];
    Name2(n, "FSMCh", c);
    if (CFSM::instance) d.fsm = CFSM::instance->Create(channelFSMDefinition, n, &d, kAlgoChStopped, 5, 0, 10);
    d.inQueue = new CMsgQueue(mpEntryPool, this, queueDepth);
    d.stillQueue = new CMsgQueue(mpEntryPool, this, queueDepth);
    d.sentQueue = new CMsgQueue(mpEntryPool, this, queueDepth);
    d.flowRetryQueue = new CMsgQueue(mpEntryPool, this, queueDepth);
    Name2(n, "LUX_CTRL", c);
    d.luxCtrl = new CLuxAdaptiveController(n, this);
    // 514 bytes are 257 u16 entries, the length of the gamma tables.
    d.toneWork = static_cast<u16*>(_lumoMalloc(514));
    d.ctfTable = static_cast<u16*>(_lumoCalloc(325, sizeof(u16)));
    d.setupScratch = static_cast<u8*>(_lumoMalloc(12096));
    d.statHdr[0] = static_cast<u8*>(_lumoCalloc(1, kStatHeaderBytes));
    d.statHdr[1] = static_cast<u8*>(_lumoCalloc(1, kStatHeaderBytes));
    d.dpcTable[0] = static_cast<u8*>(_lumoMalloc(2400));
    d.dpcTable[1] = static_cast<u8*>(_lumoMalloc(2400));
    d.dpcTableSize[0] = d.dpcTableSize[1] = 0;
    d.dpcTableParam[0] = d.dpcTableParam[1] = 65535;
    if (d.visCtrl == nullptr) {
      char v[CObject::kNameSize];
      // The name is cut to leave three bytes for two digits and the terminator, so a long filter
      // name still gives a name that ends in its channel number.
      size_t len = strlen(name) < CObject::kNameSize - 3 ? strlen(name) : CObject::kNameSize - 3;
      memcpy(v, name, len);
      v[len] = char('0' + (c / 10) % 10), v[len + 1] = char('0' + c % 10), v[len + 2] = 0;
      d.visCtrl = new CVisCtrlDrv(v, this, u32(c));
    }
    // Named with its class because a virtual call made during construction would not reach a
    // subclass's override anyway. It relies on the zeroed record: StatsParamReset inside it would
    // otherwise act on a stray waiting command.
    CAlgoControl::ParamReset(c);
    // The radial gains, their scale and the lens-shading references are set here and not in
    // ParamReset, so a later parameter reset leaves them as the host set them.
    d.rnfRadiusScale = 4;
    for (u16& g : d.rnfRadialGains) g = 4096;
    d.lsFullParams = nullptr, d.lsFlashParams = nullptr, d.lsFlashPresent = 0, d.lsCroppedPresent = 0;
    for (CFifo* q : {(CFifo*)d.inQueue, (CFifo*)d.stillQueue, (CFifo*)d.sentQueue, (CFifo*)d.flowRetryQueue})
      if (q == nullptr || !q->Ready()) shortOfMemory = true;
    // A missing state machine counts as a shortage only when the machine service exists; without
    // the service the channel has none and ChState answers -1.
    if ((CFSM::instance && d.fsm == nullptr) || d.luxCtrl == nullptr || d.toneWork == nullptr || d.ctfTable == nullptr || d.setupScratch == nullptr ||
        d.statHdr[0] == nullptr || d.statHdr[1] == nullptr || d.dpcTable[0] == nullptr || d.dpcTable[1] == nullptr ||
        d.visCtrl == nullptr || !d.luxCtrl->Ready() || !d.visCtrl->InTree())
      shortOfMemory = true;
  }
  mGammaWork = static_cast<u16*>(_lumoCalloc(1, 1028));
  BaseGamma(mBaseGamma);
  mpAlgoMisc = AlgoMisc::mpInstance;
  memset(&mSyncConfig, 0, sizeof mSyncConfig);
  mLastStarted[0] = mLastStarted[1] = 0xFF;
  static u8 const kLevel[4] = {9, 7, 5, 3}, kPeriod[4] = {5, 4, 3, 2};
  memcpy(mFdLevel, kLevel, 4), memcpy(mFdPeriod, kPeriod, 4);
  unsigned long const one = 1;
  unsigned long const ltm[1] = {kLTMAuxBytes}, a64[1] = {64}, hdr[1] = {kStatHeaderBytes}, a8[1] = {8},
                      warp[1] = {kWarperBytes};
  char pn[CObject::kNameSize];
  NameAppend(pn, "LTMAux");
  // Two LTMAux buffers per channel and one StatHeader buffer per channel and queue place: 2
  // channels with depth 8 give 4 and 16. The warper pool has a fixed 20 buffers for the whole
  // controller.
  mpLTMAuxPool = new CBufferPoolStatic(pn, this, 2 * channels, one, ltm, a64, ltm);
  NameAppend(pn, "StatHeader");
  mpStatHeaderPool = new CBufferPoolStatic(pn, this, channels * queueDepth, one, hdr, a8, hdr);
  NameAppend(pn, "WarperM3Buf");
  mpWarperPool = new CBufferPoolStatic(pn, this, kWarperBuffers, one, warp, a64, warp);
  for (CBufferPool* p : {(CBufferPool*)mpLTMAuxPool, (CBufferPool*)mpStatHeaderPool, (CBufferPool*)mpWarperPool})
    if (p == nullptr || !p->Ready()) shortOfMemory = true;
  if (mGammaWork == nullptr) shortOfMemory = true;
  for (CMsgQueue* q : mpOutQueue)
    if (q == nullptr || !q->Ready()) shortOfMemory = true;
  // Must be acquired before Spawn, which hands it to the task as an extra signal to wait on.
  // SignalProcessor later recognises the wake-up by this same number.
  if (CSemaphorePool::instance) mpSignalSem = CSemaphorePool::instance->ObjectAcquire();
  long extras[1] = {mpSignalSem};
  // Remembers that the task was started with the semaphore. The destructor returns it to the
  // semaphore pool itself only when this is false.
  if (Spawn(kStackArgument, mpSignalSem ? 1 : 0, extras, true) == 0 && mpSignalSem) mSignalSpawned = true;
  // This one is not handed to the task, so the destructor returns it whether or not the task was
  // started.
  if (CSemaphorePool::instance) mpFlowAckSem = CSemaphorePool::instance->ObjectAcquire();
  mpOrderFifo[0] = new CFifo(channels * queueDepth);
  // (the multi-camera buffer is taken by the block set-ups)
  mpOrderFifo[1] = new CFifo(channels * queueDepth);
  for (CFifo* f : mpOrderFifo)
    if (f == nullptr || !f->Ready()) shortOfMemory = true;
  static u8 const kPasses[5] = {1, 2, 4, 3, 3}, kSteps[6] = {1, 9, 2, 3, 2, 3};
  memcpy(mPassCount, kPasses, 5), memcpy(mStepCount, kSteps, 6);
  // A virtual call from a constructor runs this class's version, so a subclass's own dependency
  // table is not filled in by this line.
  SetMultiPassDataDependency();
  mDebugMask = 0;
}

// Waits without a time limit for the task to end, so it must not run on the controller's own task,
// which would wait for itself.
CAlgoControl::~CAlgoControl() {
  // The task first, so nothing runs on what goes below.
  if (task != 0 && CTaskPool::instance != nullptr) {
    FrameworkCmd(kCIOObjectCmdExit, 0);
    KS_signal(exitSema);
    while (CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
    task = 0;
  }
  delete mpOrderFifo[0];
  delete mpOrderFifo[1];
  ReleaseHeld(mMultiCamBuf);
  ReleaseHeld(mGroupRecord);
  if (mpSignalSem && !mSignalSpawned && CSemaphorePool::instance) CSemaphorePool::instance->Return(mpSignalSem);
  for (unsigned long c = 0; c < mChannels; ++c) {
    sAlgoControlChDescr& d = mpChDescr[c];
    if (d.fsm && CFSM::instance) CFSM::instance->Delete(d.fsm);
    // The queues are emptied before they are deleted, because their entries hold buffer references
    // that deleting the entry pool would not give back.
    CMsgQueue* const queues[4] = {d.inQueue, d.sentQueue, d.stillQueue, d.flowRetryQueue};
    for (CMsgQueue* q : queues) {
      if (!q) continue;
      while (sEntry* e = q->Get(nullptr)) FreeEntry(e);
      delete q;
    }
    // These are the references the descriptor owns, the same fifteen that FSMChStop releases. A
    // new held buffer field has to be added to both lists, or its buffer leaks at stop or at
    // teardown.
    CBuffer** const held[] = {&d.ltmBuf[0], &d.ltmBuf[1], &d.ltmNext, &d.ltmForStill, &d.passLtm, &d.toneBuf,
                              &d.dpcBuf, &d.auxBuf, &d.fdSide[0], &d.fdSide[1], &d.setupBufs[0], &d.setupBufs[1],
                              &d.setupBufs[2], &d.ltmResult, &d.ltmHeldResult};
    for (CBuffer** b : held) ReleaseHeld(*b);
    FreeEntry(d.stillPassEntry), d.stillPassEntry = nullptr;
    FreeEntry(d.videoPassEntry), d.videoPassEntry = nullptr;
    for (CObject*& drv : d.drivers) delete drv, drv = nullptr;
    delete d.luxCtrl;
    delete d.visCtrl;
    _lumoFree(d.dpcTable[0]), _lumoFree(d.dpcTable[1]);
    _lumoFree(d.toneWork), _lumoFree(d.ctfTable), _lumoFree(d.setupScratch);
    _lumoFree(d.statHdr[0]), _lumoFree(d.statHdr[1]);
  }
  for (CMsgQueue* q : mpOutQueue) {
    if (!q) continue;
    while (sEntry* e = q->Get(nullptr)) FreeEntry(e);
    delete q;
  }
  // Comes after all the queues and pass entries, since FreeEntry returns their entries to this
  // pool.
  delete mpEntryPool;
  _lumoFree(mpChDescr);
  _lumoFree(mGammaWork);
  delete mpLTMAuxPool;
  delete mpWarperPool;
  delete mpStatHeaderPool;
  if (mpFlowAckSem && CSemaphorePool::instance) CSemaphorePool::instance->Return(mpFlowAckSem);
}

// Drops the entry's buffer references and gives the entry back to the pool; null is accepted. Only
// buffer messages carry references, so other types skip the loop. The count is capped at the array
// size and empty places are passed over. The entry must not be used afterwards, so callers clear
// their pointer.
void CAlgoControl::FreeEntry(sEntry* e) {
  if (!e) return;
  if (e->type == CLIST_MSG_BUFFREF)
    for (u64 i = 0; i < e->buffRef.count && i < CMsgQueue::kMaxBuffers; ++i)
      if (e->buffRef.buffers[i]) e->buffRef.buffers[i]->Release();
  mpEntryPool->Return(e);
}

// Releases a plain array with the same cap and null checks as FreeEntry, but leaves the pointers
// in it unchanged, so it must not be called twice on one array.
void CAlgoControl::ReleaseAll(unsigned long n, CBuffer** buffers) {
  if (!buffers) return;
  for (unsigned long i = 0; i < n && i < CMsgQueue::kMaxBuffers; ++i)
    if (buffers[i]) buffers[i]->Release();
}

// Clears the caller's pointer as well, which makes a second call harmless: a stop followed by the
// destructor goes over the same fields.
void CAlgoControl::ReleaseHeld(CBuffer*& b) {
  if (b) b->Release();
  b = nullptr;
}

// The flag is used up even when no buffer is there. A different buffer replaces the old result and
// gets a reference of its own, so ltmBuf[1] can move on independently. If the same buffer comes
// again, the reference stays as it is but ltmResultNew is still set, so its contents are taken as
// new.
void CAlgoControl::LtmResultTake(sAlgoControlChDescr& d) {
  if (d.newLtm == 0) return;
  d.newLtm = 0;
  CBuffer* b = d.ltmBuf[1];
  if (b == nullptr) return;
  if (d.ltmResult != b) {
    ReleaseHeld(d.ltmResult);
    b->Retain();
    d.ltmResult = b;
  }
  d.ltmResultNew = 1;
}

// Answers -1 for a channel out of range or without a state machine. That matches no state, so a
// caller testing for Idle passes such a channel by.
int CAlgoControl::ChState(unsigned long c) const {
  if (c >= mChannels || !mpChDescr[c].fsm || !CFSM::instance) return -1;
  return CFSM::instance->Get(mpChDescr[c].fsm);
}

// An event for a channel out of range or without a state machine is dropped silently.
void CAlgoControl::Post(unsigned long c, u32 event) {
  if (c < mChannels && mpChDescr[c].fsm && CFSM::instance) CFSM::instance->PostCallback(mpChDescr[c].fsm, int(event), nullptr);
}

// With 2 channels, port 1, channel 1, index 6 is (1 x 2 + 1) x 14 + 6 = 48.
unsigned long CAlgoControl::IndexCompose(unsigned long channel, unsigned long port, unsigned long index) {
  return (port * mChannels + channel) * kInputsPerPort + index;
}
unsigned long CAlgoControl::IndexChannel(unsigned long pin) {
  // Undoes IndexCompose: the remainder drops the port and the division drops the index. For pin 48
  // of 2 channels, 48 % 28 = 20 and 20 / 14 = 1. It needs at least one channel, as does IndexPort.
  return (pin % (kInputsPerPort * mChannels)) / kInputsPerPort;
}
unsigned long CAlgoControl::IndexPort(unsigned long pin) { return pin / (kInputsPerPort * mChannels); }

// For channel 1 of 2 the port-0 pins are 14 to 27, enabled directly, and the command asks for the
// 14 pins from 42. The result is that of the command alone.
int CAlgoControl::ChannelStart(unsigned long c) {
  unsigned long first0 = IndexCompose(c, 0, 0);
  for (unsigned long p = first0; p < first0 + kInputsPerPort && p < inputs; ++p) inputEnabled[p] = 1;
  return FrameworkCmd(kCIOObjectCmdChannelStart, 3, c, IndexCompose(c, 1, 0), kInputsPerPort);
}

// The port-0 pins go off before the command is sent, and they stay off even when the command
// fails.
int CAlgoControl::ChannelStop(unsigned long c, int timeout) {
  unsigned long first0 = IndexCompose(c, 0, 0);
  for (unsigned long p = first0; p < first0 + kInputsPerPort && p < inputs; ++p) inputEnabled[p] = 0;
  sCIOObjectCmd cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 0x1C);
  cmd.id = kCIOObjectCmdChannelStop;
  cmd.ArgSet(0, c);
  cmd.ArgSet(1, IndexCompose(c, 1, 0));
  cmd.ArgSet(2, kInputsPerPort);
  // A timeout of 0 takes the detached path, and any other value goes to Cmd as its limit. Any
  // non-zero result is logged as a timeout, followed by a dump of the controller's state.
  int rc = timeout == 0 ? CmdDetached(&cmd) : Cmd(&cmd, timeout);
  if (rc != 0) {
    LUMO_WARN_AT(DbgLevelGet(), "CAlgoControl", 20, "%s [ch %zu]: ChannelStop timed out!", name, (size_t)c);
    Info();
  }
  return rc;
}

// Expects a valid channel, as it does not check the range. The counters are cleared before the
// start event, whose transition runs FSMChStart and with it the subclass's ChannelInit.
int CAlgoControl::ChannelStarted(unsigned long c) {
  sAlgoControlChDescr& d = mpChDescr[c];
  d.sentVideo = d.sentStill = 0;
  if (d.visCtrl) d.visCtrl->StreamCountersReset(), d.visCtrl->ChannelStart();
  if (d.fsm && CFSM::instance) CFSM::instance->PostCallback(d.fsm, kAlgoEvStart, nullptr);
  d.started = 1;
  return 0;
}

int CAlgoControl::ChannelStopped(unsigned long c) {
  sAlgoControlChDescr& d = mpChDescr[c];
  if (d.fsm && CFSM::instance) {
    // The state table accepts a stop in this state, so this is only a warning and the stop event
    // is still posted.
    if (CFSM::instance->Get(d.fsm) == int(kAlgoChWaitResource))
      CLogger::Error("WRN: ", "CAlgoControl", 0, "ch %zu Unexpected stop invoked while waiting for resource", (size_t)c);
    CFSM::instance->PostCallback(d.fsm, kAlgoEvStop, nullptr);
  }
  d.started = 0;
  // No statistics come for a stopped channel: the commands waiting for them
  // are released now.
  d.outChangeWait = 0;
  // Kind 0 is the waiting re-processing command and kind 1 the output change; without this their
  // senders would go on waiting for a frame that does not come.
  DeferredRelease(c, 0);
  DeferredRelease(c, 1);
  StatsParamReset(c);
  return 0;
}

// The base has no engine to ask, so it clears the resource and fails. The stubs below fail with -1
// in the same way until the hardware subclass overrides them.
int CAlgoControl::GetResource(unsigned long c) {
  mpChDescr[c].resource = nullptr, mpChDescr[c].resourceIndex = -1;
  return -1;
}
int CAlgoControl::ChannelProcess(unsigned long, sEntry*) { return -1; }
int CAlgoControl::ChannelMultiStepProcess(unsigned long, sEntry*) { return -1; }
int CAlgoControl::SendReqToFlow(unsigned long) { return -1; }
int CAlgoControl::SendReqToStillFlow(unsigned long) { return -1; }
int CAlgoControl::ChannelStatProcess(unsigned long, sEntry*, CBuffer**, unsigned long) { return -1; }
int CAlgoControl::ChannelStatStillProcess(unsigned long, sEntry*, CBuffer**, unsigned long) { return -1; }
// The processed-frame record's HITH part, filled by the host-metadata
// share of the core.
int CAlgoControl::FillHITHInfo(unsigned long c, sEntry*, sAlgoControlProcessedFrame* record) {
  if (record == nullptr || c >= mChannels) return -1;
  // The overload called next gets a bare byte pointer without a length, so the room for its record
  // is checked here at compile time.
  static_assert(sizeof record->hith >= sizeof(sAlgoHITHInfo));
  FillHITHInfo(c, record->hith);
  return 0;
}

int CAlgoControl::DownstreamInit(unsigned long, CObject*, CObject*, CIspEngineClientVuno*) { return -1; }

// The zero test matters because mpSignalSem is itself 0 when no semaphore was acquired. Frames
// already configured and waiting for a flow are retried on all channels before any new frame is
// considered.
int CAlgoControl::SignalProcessor(long sem) {
  if (sem != mpSignalSem || sem == 0) return 0;
  for (unsigned long c = 0; c < mChannels; ++c) FlowRetry(c);
  for (unsigned long c = 0; c < mChannels; ++c) {
    sAlgoControlChDescr& d = mpChDescr[c];
    if (ChState(c) != int(kAlgoChIdle)) continue;
    // Stills go first, but not while a multi-pass or multi-step frame is under way; then the video
    // queue's head is looked at.
    bool still = !d.mpInfo.going && !d.msInfo.going && d.stillQueue->Count() != 0;
    // The head is only looked at and stays queued, so a frame that StartOfFrameInit turns down is
    // tried again at a later wake-up.
    sEntry* head = (still ? d.stillQueue : d.inQueue)->PeekByIndex(0);
    if (!head) continue;
    // The metadata is the entry's second buffer; an entry without one passes null on.
    void* meta = head->type == CLIST_MSG_BUFFREF && head->buffRef.count > 1 && head->buffRef.buffers[1]
                     ? head->buffRef.buffers[1]->address[0]
                     : nullptr;
    if (StartOfFrameInit(c, meta, still)) Post(c, kAlgoEvProcess);
  }
  return 0;
}

int CAlgoControl::FSMChStart(void* context) {
  sAlgoControlChDescr* d = static_cast<sAlgoControlChDescr*>(context);
  d->orderSync = 0;
  d->owner->ChannelInit(d->channel);
  return 0;
}

// The flows are stopped first, then queued frames, held buffers, the engine request and the pass
// entries are given back. What the flows had already returned is drained after that, and the
// per-stream state is cleared last, because the earlier steps still read it.
int CAlgoControl::FSMChStop(void* context) {
  sAlgoControlChDescr* d = static_cast<sAlgoControlChDescr*>(context);
  CAlgoControl* self = d->owner;
  unsigned long c = d->channel;
  if (d->videoFlow && (d->ctfRunning || d->ctfFlushPending)) d->videoFlow->StopCTF(c, d->ctfFlushPending != 0);
  d->ctfRunning = d->ctfFlushPending = 0;
  if (d->videoFlow && d->videoFlowRunning) d->videoFlow->StopFlow(c), d->videoFlow->ExitFlow(c);
  d->videoFlowRunning = 0;
  if (d->stillFlow && d->stillFlowRunning) d->stillFlow->StopFlow(c), d->stillFlow->ExitFlow(c);
  d->stillFlowRunning = 0;
  while (sEntry* e = d->inQueue->Get(nullptr)) self->FreeEntry(e);
  while (sEntry* e = d->stillQueue->Get(nullptr)) self->FreeEntry(e);
  // Configured frames carry an engine request: it goes back with them. The
  // shared outgoing queues give back only this channel's.
  auto giveBack = [self, c](sEntry* e) {
    // The extra bytes are copied into a proper record to read the request number. The request goes
    // back before the entry, since freeing the entry gives up those bytes.
    sAlgoControlProcessedFrame pf;
    memcpy(&pf, e->buffRef.extra, sizeof pf);
    self->ReturnIspClientReq(c, pf.requestId);
    self->FreeEntry(e);
  };
  for (CMsgQueue* q : self->mpOutQueue) {
    // The count is taken once, so the loop makes exactly one round. Other channels' entries go
    // back to the tail and keep their order: for channel 0, a queue of channels 1, 0, 2 ends as 1,
    // 2. In these entries pin holds the channel number.
    for (u64 n = q->Count(); n > 0; --n) {
      sEntry* e = q->Get(nullptr);
      if (e->buffRef.pin == c)
        giveBack(e);
      else
        q->Put(e);
    }
  }
  while (sEntry* e = d->sentQueue->Get(nullptr)) giveBack(e);
  while (sEntry* e = d->flowRetryQueue->Get(nullptr)) giveBack(e);
  CBuffer** const held[] = {&d->dpcBuf,    &d->ltmBuf[0],    &d->ltmBuf[1],    &d->ltmNext,     &d->auxBuf,
                            &d->fdSide[0], &d->fdSide[1],    &d->toneBuf,      &d->setupBufs[0], &d->setupBufs[1],
                            &d->setupBufs[2], &d->passLtm,   &d->ltmForStill, &d->ltmResult, &d->ltmHeldResult};
  for (CBuffer** b : held) self->ReleaseHeld(*b);
  d->ltmLocked = 0;
  // This buffer and the group record belong to the whole controller, so stopping one channel drops
  // them for the others as well.
  self->ReleaseHeld(self->mMultiCamBuf);
  // A group record waiting for this channel's summary is not completed.
  self->ReleaseHeld(self->mGroupRecord);
  self->mGroupMask = self->mGroupCount = 0;
  if (d->resource) {
    self->ReturnIspClientReq(c, d->resourceIndex);
    d->resource = nullptr, d->resourceIndex = -1;
  }
  // A frame configured and waiting for the host's go is in no queue.
  if (d->curEntry && d->curEntry != d->stillPassEntry && d->curEntry != d->videoPassEntry) self->FreeEntry(d->curEntry);
  // When curEntry is also one of the pass entries, the test above leaves it to the next two lines,
  // so the entry is returned to the pool only once.
  d->curEntry = nullptr;
  self->FreeEntry(d->stillPassEntry), d->stillPassEntry = nullptr;
  self->FreeEntry(d->videoPassEntry), d->videoPassEntry = nullptr;
  d->mpActive = d->msActive = d->stillActive = 0;
  self->DrainReturns(c);
  self->StreamStopParamReset(c);
  return 0;
}

void CAlgoControl::DrainReturns(unsigned long c) {
  unsigned long const pins[2] = {IndexCompose(c, 0, CALGOCONTROL_INPUT_VFLOW_DATA),
                                 IndexCompose(c, 0, CALGOCONTROL_INPUT_SFLOW_DATA)};
  for (unsigned long pin : pins) {
    CPipe* p = InputPipe(pin);
    if (!p) continue;
    lumoMsg m;
    // A wait of 0 only polls, so the loop ends as soon as the pipe is empty. Messages that carry
    // no buffers are thrown away.
    while (p->Pend(&m, 0) == 0) {
      if (lumoMsgKind(m.header) != LUMO_MSG_BUFFREF) continue;
      lumoMsgBuffRef* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
      unsigned long n = r->count < LUMO_MSG_BUFFREF_MAX ? (unsigned long)r->count : LUMO_MSG_BUFFREF_MAX;
      // A temporary entry on the stack gives StatsBuffFree the form it takes. It never came from
      // the pool, so it is not passed to FreeEntry; ReleaseAll drops the references afterwards,
      // while StatsBuffFree still works on held buffers.
      sEntry e;
      memset(&e, 0, sizeof e);
      e.type = CLIST_MSG_BUFFREF;
      e.buffRef.count = n;
      memcpy(e.buffRef.buffers, r->buffers, n * sizeof(CBuffer*));
      StatsBuffFree(c, &e);
      ReleaseAll(n, r->buffers);
    }
  }
}

void CAlgoControl::ParamReset(unsigned long c) {
  sAlgoControlChDescr& d = mpChDescr[c];
  d.resource = nullptr, d.resourceIndex = -1;
  memset(&d.mpInfo, 0, sizeof d.mpInfo);
  // Frame 0 is a valid number, so -1 stands for no frame; the memset alone would leave 0.
  d.mpInfo.frame = d.mpInfo.frame2 = -1;
  d.mpInfo.requestIndex = -1;
  d.msEnabled = 0, d.msMaster = 1;
  d.camProcMode = 0;
  d.stepGate = d.stepCredit = 0;
  d.orderSync = 0;
  // No white-balance result yet: its frame number is -1.
  memset(d.awbCopy, 0, sizeof d.awbCopy);
  AWBResultFrameSet(d.awbCopy, -1);
  d.lastSentTag[0] = d.lastSentTag[1] = -1;
  d.blendRamp = 1024, d.blendStep = 1024, d.blendStart = 0;
  d.toneFrame = -1;
  memset(d.dmaEnable, 0, sizeof d.dmaEnable);
  BaseGamma(d.gammaTable);
  static u16 const kWb[4] = {7611, 4096, 4096, 9183};
  // Each row adds up to 4096 within one, for example 6876 - 2423 - 357 = 4096, so 4096 is 1.0 and
  // a neutral grey stays grey.
  static i16 const kCcm[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
  memcpy(d.wbGainManual, kWb, sizeof kWb);
  memcpy(d.ccmManual, kCcm, sizeof kCcm);
  d.noiPrevW = d.noiPrevH = 0;
  d.inputOverride = 0;
  // Neutral strengths and knobs; the raw-domain scaler at 640 x 480; the
  // noise-reduction hardware on; the sensor's zero bias.
  memset(d.nrStrength, 128, sizeof d.nrStrength);
  memset(d.rnfStrength, 128, sizeof d.rnfStrength);
  memset(d.knob, 128, sizeof d.knob);
  memset(d.nrHwEnable, 1, sizeof d.nrHwEnable);
  d.fsclIn[0] = d.fsclOut[0] = 640, d.fsclIn[1] = d.fsclOut[1] = 480;
  d.zeroBias = 0x2100;
  d.blackLevel0 = 0;
  d.sqrtToneCurveEn = 0;
  memset(&d.bracketing, 0, sizeof d.bracketing);
  // Cleared here for all three streams but not in StatsParamReset, so the focus filter taps the
  // host set survive a channel stop.
  for (sAlgoControlStatsStream& st : d.stats) st.af2DCoefHost = 0;
  StatsParamReset(c);
}

// Resets streams 0 and 1 only; the third stream's record is not touched. It runs at each channel
// stop as well as from ParamReset.
void CAlgoControl::StatsParamReset(unsigned long c) {
  for (u32 s = 0; s < 2; ++s) {
    sAlgoControlStatsStream& st = mpChDescr[c].stats[s];
    st.enable = 0;
    st.windowCount = 7;
    for (u16& g : st.gains) g = 4096;
    // The BT.601 luma weights in 1/16384: 4899 is 0.299, 9617 is 0.587 and 1868 is 0.114, and
    // together they make 16384.
    st.lumaWeights[0] = 4899, st.lumaWeights[1] = 9617, st.lumaWeights[2] = 1868;
    st.windowLimit = 65535;
    st.fdEnable = st.fdAfActive = st.bigFace = st.faceRequest = 0;
    st.fdScale = 4096;
    st.fdAfWin = st.floatAfWin = 65535;
    memset(st.faceNorm, 0, sizeof st.faceNorm);
    st.faceAfRect = st.faceAfDefault = st.faceAwbRect = st.inCrop = {0, 0, 0, 0};
    st.faceDiag = 0.0f;
    st.roiOverride = 0, st.roiSource = 0;
    memset(st.savedAfWin, 0, sizeof st.savedAfWin);
    memset(st.bracketAfWin, 0, sizeof st.bracketAfWin);
    memset(st.afReq, 0, sizeof st.afReq);
    memset(st.awbReq, 0, sizeof st.awbReq);
    st.bracketApplied = st.bracketRestore = 0;
    // A capture still waiting at a stop would write into an area its caller
    // may no longer have: it is dropped, its held sender let go refused.
    st.colorHistCapture = 0, st.colorHistDest = nullptr;
    if (sCIOObjectCmd* const held = st.colorHistCmd) {
      // The pointer is cleared and the refusal byte written before the release, because once
      // released the sender may read the answer and reuse the command's memory.
      st.colorHistCmd = nullptr;
      held->args[kRefusal] = 1;
      CmdRelease(held);
    }
    ResetDecimationSetting(c, s);
  }
}

// Puts the working size back to the full size with decimation off; the zero width in preCrop means
// no crop. fullW and fullH are kept, so they must be right beforehand.
void CAlgoControl::ResetDecimationSetting(unsigned long c, u32 stream) {
  LUMO_ASSERT(stream < 3);
  sAlgoControlStatsStream& st = mpChDescr[c].stats[stream];
  st.decX = st.decY = st.decPad = 0;
  st.decimation = 0, st.decimationOff = 1;
  st.curW = st.fullW, st.curH = st.fullH;
  st.preCrop = {0, 0, 0, 0};
}

// Clears the enables of one flow type: the 49 bytes of the channel's table and the 7 statistics
// DMAs of streams 0 and 1.
void CAlgoControl::ResetDMAEnableState(unsigned long c, u32 type) {
  LUMO_ASSERT(type < kAlgoFlowTypes);
  sAlgoControlChDescr& d = mpChDescr[c];
  memset(d.dmaEnable[type], 0, sizeof d.dmaEnable[type]);
  memset(d.stats[0].statsDma[type], 0, 7);
  memset(d.stats[1].statsDma[type], 0, 7);
}

// Clears what belongs to the running stream and leaves the host's settings, such as strengths,
// gamma and white-balance gains, for the next start. ParamReset is the one that puts those back to
// their defaults.
void CAlgoControl::StreamStopParamReset(unsigned long c) {
  sAlgoControlChDescr& d = mpChDescr[c];
  memset(&d.mpInfo, 0, sizeof d.mpInfo);
  d.mpInfo.frame = d.mpInfo.frame2 = -1;
  d.mpInfo.requestIndex = -1;
  memset(&d.msInfo, 0, sizeof d.msInfo);
  d.resource = nullptr, d.resourceIndex = -1;
  d.msMaster = 1;
  d.noiPrevW = d.noiPrevH = 0;
  d.inputOverride = 0;
  d.sizesValid = 0;
  // The synchronisation settings are shared, so the stop of one multi-camera channel clears them
  // for the whole group.
  if (d.msEnabled) memset(&mSyncConfig, 0, sizeof mSyncConfig);
  // The flows' enables, statistics DMAs included: the next start sets its
  // flow up from nothing, so every enable it wants must be sent again.
  for (u32 t = 0; t < kAlgoFlowTypes; ++t) ResetDMAEnableState(c, t);
  // Both order FIFOs are shared between the channels, so they are emptied completely and order
  // keeping is switched off on all channels together.
  if (d.orderSync) {
    while (mpOrderFifo[0]->Get()) {
    }
    while (mpOrderFifo[1]->Get()) {
    }
    for (unsigned long k = 0; k < mChannels; ++k) mpChDescr[k].orderSync = 0;
  }
}

// Takes no lock, so the numbers are a snapshot and may not fit together while the task runs. It
// pauses between parts of the output, so it must be called where waiting is allowed; ChannelStop
// calls it after a failed stop.
int CAlgoControl::Info() const {
  CMultiFilter::Info();
  lumoPrintFn out = CLogger::Log;
  KS_delay(0, 2);
  out("Vnom=%d, stillInQ=%d,outGoingQ=%d,%d\n", 0, int(mStillInFlight), int(mpOutQueue[0]->Count()),
      int(mpOutQueue[1]->Count()));
  for (unsigned long c = 0; c < mChannels; ++c) {
    sAlgoControlChDescr const& d = mpChDescr[c];
    out("  CH %d\n", int(c));
    if (d.fsm && CFSM::instance) CFSM::instance->Log(d.fsm, out);
    KS_delay(0, 2);
    out("  bufRecvd=%ld, stillReq=%d, frameDropped=%d, orderSync=%d\n", long(d.bufRecvd), int(d.stillReq),
        int(d.frameDropped), int(d.orderSync));
    out("  QueueSize:IN=%d,STILL=%d,SENT=%d\n", int(d.inQueue->Count()), int(d.stillQueue->Count()),
        int(d.sentQueue->Count()));
    out("  flowWait=%d,flowDropped=%d\n", int(d.flowRetryQueue->Count()), int(d.flowDropped));
    out("  mpMode=%d,frame=%d,passId=%d,dataExp=%#x,dataAct=%#x,going=%d\n", int(d.mpInfo.mpMode),
        int(d.mpInfo.frame), int(d.mpInfo.passId), unsigned(d.mpInfo.dataExp), unsigned(d.mpInfo.dataAct),
        int(d.mpInfo.going));
    out("  msMode=%d,frame=%d,stepId=%d,going=%d\n", int(d.msInfo.msMode), int(d.msInfo.frame),
        int(d.msInfo.stepId), int(d.msInfo.going));
    out("\n");
  }
  return 0;
}
