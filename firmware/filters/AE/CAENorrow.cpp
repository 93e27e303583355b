// The auto-exposure filter: construction per use case, the channel table,
// channel start and stop, locks and the state report.
#include "filters/AE/CAENorrow.h"

#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "common/framework/CRPCClient.h"
#include "lumo/CBuffer.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

// 1 marks a channel an instance of the use case serves.
u8 const kChannelTable[kAEUseCases][kAEMaxChannels] = {
    {1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 0},
    {1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 1},
};

// No constructor runs, so T must be valid as all zero bytes. Release the memory with _lumoFree,
// not delete.
template <class T>
T* HeapZeroed() {
  void* p = _lumoMalloc(sizeof(T));
  if (p != nullptr) memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

}  // namespace

bool CAENorrow::SetupChannelUseCase(unsigned long channel, u32 uc) {
  if (uc >= kAEUseCases || channel >= kAEMaxChannels) return false;
  return kChannelTable[uc][channel] != 0;
}

// Gives the highest served channel plus one, not how many are served, because channels are used as
// indexes. Use case 1 serves channel 3 alone and gives 4; a use case outside the table gives 1.
unsigned long CAENorrow::ChannelCountOf(u32 uc) {
  unsigned long n = 0;
  for (unsigned long c = 0; c < kAEMaxChannels; ++c)
    if (SetupChannelUseCase(c, uc)) n = c + 1;
  return n != 0 ? n : 1;
}

// Bit 31 and above are dropped before the lookup, so 0x80000003 is treated as channel 3.
bool CAENorrow::ChannelInMF(unsigned long channel) {
  return SetupChannelUseCase(channel & 0x7FFFFFFFul, useCase);
}

// A failed allocation is logged and recorded in shortOfMemory while construction goes on. Slots of
// channels not served stay null, so code that walks the channels must check them.
CAENorrow::CAENorrow(char const* name, CObject* parent, int priority, u32 uc)
    : CAEBase(name, parent, priority, ChannelCountOf(uc)), useCase(uc) {
  memset(&outputMessage, 0, sizeof outputMessage);
  if (uc >= kAEUseCases) LUMO_ERR("%s: use case %u is not one of the table's", name, uc);
  for (unsigned long c = 0; c < kAEMaxChannels; ++c) {
    if (!SetupChannelUseCase(c, uc)) continue;
    sCAESeqContext* x = HeapZeroed<sCAESeqContext>();
    sCAERec* r = HeapZeroed<sCAERec>();
    if (x == nullptr || r == nullptr) {
      // One of the two may have succeeded. Both are released, so that a channel has either both
      // records or neither.
      _lumoFree(x);
      _lumoFree(r);
      LUMO_ERR("%s: no memory for channel %lu", name, c);
      shortOfMemory = true;  // a served channel without its records: not ready
      continue;
    }
    // Must be stored before ResetChannel below, which finds the records through these arrays.
    contexts[c] = x;
    records[c] = r;
    x->owner = this;
    x->channel = c;
    r->owner = this;
    r->channel = c;
    char n[32];
    lumo_snprintf(n, sizeof n, "AntiFlicker%lu", c);
    x->flicker = lumoReadyOrNull(new CFlickerDetection(n, this, 1, 7));
    // Use case 1 has no exposure core and spawns no task below, so each use of the core needs a
    // null check.
    if (uc != 1) {
      lumo_snprintf(n, sizeof n, "Dev%lu", c);
      r->core = lumoReadyOrNull(new CAEAFE(n, this));
    }
    if (x->flicker == nullptr || (uc != 1 && r->core == nullptr)) {
      LUMO_ERR("%s: no memory for the detector or core of channel %lu", name, c);
      shortOfMemory = true;
    }
    r->sensor.firstChannel = c == 0;
    r->sensor.baseExposureScale = r->sensor.exposureScale = c == 1 ? 1.7535f : c == 4 ? 2.611f : 1.0f;
    r->session = 255;
    r->stopped = 1;
    ResetChannel(c);
    // The machine's actions receive only the context, so its owner and channel must be set before
    // this point.
    if (CFSM::instance != nullptr && SequenceTable() != nullptr) {
      lumo_snprintf(n, sizeof n, "FSM%lu", c);
      r->fsm = CFSM::instance->Create(SequenceTable(), n, x, 0, 10, 0, 0);
      if (r->fsm == nullptr) {
        LUMO_ERR("%s: no memory for the state machine of channel %lu", name, c);
        shortOfMemory = true;
      }
    }
  }
  applied = static_cast<sAEMetaData*>(_lumoMalloc(sizeof(sAEMetaData)));
  if (applied != nullptr) {
    memset(applied, 0, sizeof(sAEMetaData));
  } else {
    LUMO_ERR("%s: no memory for the applied exposure record", name);
    shortOfMemory = true;
  }
  if (uc != 1) Spawn(kStackBytes, 0, nullptr, false);
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 294, 0, 0, 0, 0);
}

CAENorrow::~CAENorrow() {
  _lumoFree(applied);
  applied = nullptr;
  for (unsigned long c = 0; c < kAEMaxChannels; ++c) {
    // The detector and core were made with new and need delete; the records that point to them are
    // raw heap memory and are freed last. The machine also goes before the context it was given.
    if (contexts[c] != nullptr) delete contexts[c]->flicker;
    if (records[c] != nullptr) {
      delete records[c]->core;
      if (records[c]->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(records[c]->fsm);
    }
    _lumoFree(contexts[c]);
    _lumoFree(records[c]);
    contexts[c] = nullptr;
    records[c] = nullptr;
  }
}

// The reset values of command 0, without the core's initialisation.
void CAENorrow::ResetChannel(unsigned long c) {
  sCAESeqContext* x = SeqContext(c);
  sCAERec* r = Record(c);
  if (x == nullptr || r == nullptr) return;
  static u32 const kPreflash[4] = {2, 6, 2, 6};
  memcpy(x->preflashFrameCounts, kPreflash, sizeof kPreflash);
  // 256 is 1.0 in 8.8, a neutral level.
  x->preFlashLevel = 256;
  x->secondPreFlashLevel = 256;
  // 60 Hz in 16.16: 0x3C is 60.
  x->flickerFrequency = 0x3C0000;
  x->aeActivePrevious = 1;
  x->bufferCount = 0;
  x->restoreRequested = 0;
  x->bracketWait = 0;
  x->bracketFramesIssued = 0;
  x->bracketBatchLimit = 0;
  x->counterA = x->counterB = 0;
  x->forcedFlickerFrequency = 0;
  x->hostFlickerHint = 0;
  x->configurationValue = 0;
  x->intermediateGainRequest = 0;
  x->updateOutstanding = 0;
  // Marks the channel stopped, so that the next ChannelStarted runs its full set-up.
  r->stopped = 1;
  r->locked = 0;
  r->session = 255;
  r->output = nullptr;
  r->heldOutput = nullptr;
  r->sensor.sensorClock = 0;
}

int CAENorrow::DbgLevelSet(int level) {
  int old = CAEBase::DbgLevelSet(level);
  for (sCAERec* r : records)
    if (r != nullptr && r->core != nullptr) r->core->DbgLevelSet(level);
  return old;
}

bool CAENorrow::FsmIdle(unsigned long c) const {
  sCAERec* r = Record(c);
  // A channel without a machine counts as idle, which agrees with FsmState answering 1 (AESeqIdle)
  // for it.
  if (r == nullptr || r->fsm == nullptr || CFSM::instance == nullptr) return true;
  int s = CFSM::instance->Get(r->fsm);
  return s == 0 || s == 1;
}

int CAENorrow::FsmState(unsigned long c) const {
  sCAERec* r = Record(c);
  if (r == nullptr || r->fsm == nullptr || CFSM::instance == nullptr) return 1;
  return CFSM::instance->Get(r->fsm);
}

void CAENorrow::PostEvent(unsigned long c, int event) {
  sCAERec* r = Record(c);
  // Without a machine the event is dropped, so callers need not check for one.
  if (r != nullptr && r->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->PostCallback(r->fsm, event, nullptr);
}

int CAENorrow::Info() const {
  int n = CAEBase::Info();
  for (unsigned long c = 0; c < kAEMaxChannels; ++c) {
    sCAESeqContext const* x = contexts[c];
    sCAERec const* r = records[c];
    if (x == nullptr || r == nullptr) continue;
    n += infoOutputter("  lastRequest: %#x, Update # sent out: %d\n", x->lastRequest, (int)r->aeUpdateCounter);
    n += infoOutputter("  incoming counter: %d, status %#x, request %#x\n", (int)x->incomingCounter, x->status,
                       x->request);
    n += infoOutputter("  pcaeDesc->framesSkipped %d \n", (int)x->framesSkipped);
    n += infoOutputter("  AE driver = %p [%s]\n", (void*)r->core, r->core != nullptr ? r->core->Name() : "");
    n += infoOutputter("  FlickerDetection driver = %p [%s]\n", (void*)x->flicker,
                       x->flicker != nullptr ? x->flicker->Name() : "");
    if (r->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Log(r->fsm, infoOutputter);
  }
  return n;
}

int CAENorrow::Started() { return CAEBase::Started(); }

int CAENorrow::Stopped() {
  // Cleans the channels directly, without going through ChannelStopped and its base class call for
  // each.
  for (unsigned long c = 0; c < kAEMaxChannels; ++c)
    if (records[c] != nullptr) ChannelStopClean(c);
  return CAEBase::Stopped();
}

void CAENorrow::CounterReset(sCAERec* r) {
  if (r != nullptr) r->aeUpdateCounter = 0;
}

int CAENorrow::ChannelStarted(unsigned long c) {
  sCAESeqContext* x = SeqContext(c);
  sCAERec* r = Record(c);
  // Only a stopped channel is set up again. Starting a running one leaves its counters, manual
  // request and lock state alone and goes straight to the base class.
  if (x != nullptr && r != nullptr && r->stopped) {
    x->bufferCount = 0;
    x->biasChanged = 0;
    x->framesSkipped = 0;
    x->lastRequest = 0;
    x->request = 0;
    x->lockWaiting = 0;
    x->updateOutstanding = 0;
    x->manualExposureBias = 0xDEADBEEF;
    r->stopped = 0;
    r->firstFrame = 1;
    CounterReset(r);
    r->framesReceived = 0;
    memset(&r->manual, 0, sizeof r->manual);
    r->flickerHysteresis = 0;
    // Shared by the whole instance: starting or stopping one channel clears it for the others too.
    newestFrameNumber = 0;
    // AEEvStart, posted last so that the machine starts from the values reset above.
    PostEvent(c, 0);
  }
  return CAEBase::ChannelStarted(c);
}

void CAENorrow::Unlock(unsigned long c, bool restoreSaved) {
  sCAESeqContext* x = SeqContext(c);
  sCAERec* r = Record(c);
  if (x == nullptr || r == nullptr || !r->locked) return;
  // The saved parameters go back only while the sequence machine is stopped or idle, so a flash or
  // bracket sequence in progress keeps its own. The lock is released in either case.
  if (restoreSaved && FsmIdle(c) && r->core != nullptr)
    r->core->RestoreAEParams(reinterpret_cast<sFlashAEParams const*>(r->savedParams));
  x->restoreRequested = 1;
  r->locked = 0;
}

void CAENorrow::ChannelStopClean(unsigned long c) {
  sCAESeqContext* x = SeqContext(c);
  sCAERec* r = Record(c);
  if (x == nullptr || r == nullptr) return;
  x->aeActivePrevious = 1;
  x->updateOutstanding = 0;
  r->stopped = 1;
  // A stopped channel will deliver no more frames, so a suspension must not go on waiting for it.
  // With a mask of 0x03, stopping channel 0 leaves 0x02 and the owner locked; stopping channel 1
  // then leaves 0 and unlocks the owner.
  if (autoSuspendMask & (1u << c)) {
    autoSuspendMask &= (u8)~(1u << c);
    if (autoSuspendMask == 0) Unlock(autoSuspendOwner, true);
  }
  memset(&r->manual, 0, sizeof r->manual);
  if (r->core != nullptr) r->core->Reset();
  newestFrameNumber = 0;
  // AEEvStop. It comes after the Unlock above, whose idle test therefore sees the state from
  // before the stop.
  PostEvent(c, 1);
}

int CAENorrow::ChannelStopped(unsigned long c) {
  if (Record(c) != nullptr) ChannelStopClean(c);
  return CAEBase::ChannelStopped(c);
}

int CAENorrow::UpdateSuspendHelper(unsigned long c) {
  sCAESeqContext* x = SeqContext(c);
  sCAERec* r = Record(c);
  if (x == nullptr || r == nullptr) return -1;
  sMetaData* meta = FrameMeta(c);
  sAEFrameMeta const* fm = meta != nullptr ? AEFrameMeta(meta) : nullptr;
  // In high frame rate mode the lock is refused with a log line. The lock state does not change
  // and the answer is still 0.
  if (fm != nullptr && fm->contextConfiguration == 2) {
    LUMO_ERR("%s: Lock AE in the middle of fast AF!", name);
    return 0;
  }
  // Saves only on the first lock. Saving again while locked would replace the parameters that
  // Unlock is to restore.
  if (!r->locked && r->core != nullptr) r->core->StoreAEParams(reinterpret_cast<sFlashAEParams*>(r->savedParams));
  // An exposure change is still on its way, so the lock waits: lockWaiting is set, the command is
  // deferred and locked stays as it was. A frame with immediateLock set, a stopped channel, or no
  // frame metadata at all skips the wait and locks at once.
  if (fm != nullptr && fm->aeActive && !r->stopped && (x->updateOutstanding || x->biasChanged) &&
      fm->immediateLock == 0) {
    x->lockWaiting = 1;
    CmdDeferringRequest();
    return 0;
  }
  r->locked = 1;
  x->lockedEIT = r->core != nullptr ? r->core->currentEIT : 0;
  return 0;
}

sMetaData* CAENorrow::FrameMeta(unsigned long c) const {
  sCAESeqContext* x = SeqContext(c);
  // The metadata is the second buffer of the set, so at least two must have arrived. The result
  // points into that buffer and must not be used once the buffer is let go.
  if (x == nullptr || x->bufferCount < 2 || x->buffers[1] == nullptr) return nullptr;
  CBuffer* b = x->buffers[1];
  if (b->address[0] == nullptr || b->size[0] < sizeof(sMetaData)) return nullptr;
  return static_cast<sMetaData*>(b->address[0]);
}


// The face-authentication flow's start and stop (ids 62, 63, waited for):
// the flow type (a byte), the frame rate, the sub-type and the parameter.
// Only the infrared filter serves them; the colour filter refuses both.
int CAENorrow::GAZNStart(unsigned long ch, u32 mode, u32 frameRate, u32 session, u32 retry) {
  // Only the low byte of mode is sent, widened to a full word; the payload is four words, 16
  // bytes.
  u32 const d[4] = {mode & 0xFFu, frameRate, session, retry};
  return Post(62, ch, 1, d, sizeof d);
}
int CAENorrow::GAZNStop(unsigned long ch) { return Post(63, ch, 1); }
