/*
 * Runs the white-balance core on the channels its use case serves and posts the results
 * downstream. BufferProcessor collects buffers until the expected number of inputs has delivered,
 * takes a result buffer, finds the host sections and turns the frame's flash phase into a
 * state-machine event. The event's handler does the work and reads the frame from the channel
 * state, which is good for that one post. Normal frames also leave their result and host section
 * behind for FSMReturnToNormal to send again after a flash. A channel must be started before its
 * frames count, since FSMStart sets how many inputs to wait for.
 */
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"

#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {
char const kSource[] = "CAWBNorrow";

// The highest served channel plus one, not the number of served channels: use case 1 serves
// channel 2 alone and still needs 3 slots. Keep it in step with channelTable, because the
// constructor looks no further than this count.
u32 const kSlotCount[kAWBUseCases] = {1, 3, 1, 2, 5};

template <typename T>
T* Zalloc() {
  return static_cast<T*>(_lumoCalloc(1, sizeof(T)));
}

// Null for an entry past what the input delivered, so callers can ask for optional entries without
// checking the count first.
CBuffer* EntryOf(sAWBChannelState const* s, u32 input, u32 entry) {
  return entry < s->count[input] ? s->buffers[input][entry] : nullptr;
}

// Trace points of the filter: created, before and after a frame's run.
enum : u32 { kTraceCreated = 291, kTraceBefore = 292, kTraceAfter = 293 };

// Goes through memcpy because the host section is a byte area and the offset need not suit T's
// alignment.
template <typename T>
void Put(u8* base, u32 offset, T v) {
  memcpy(base + offset, &v, sizeof v);
}

// The matched entry as the host reads it in the white-balance section.
void HostMatchPut(u8* h, u32 at, sSlaveCameraAWBParam const& e) {
  Put<u16>(h, at, e.calR);
  Put<u16>(h, at + 2, e.calB);
  Put<u32>(h, at + 4, e.cct);
  // The offsets leave 12 bytes for each set of gains and 36 for the matrix, which ends exactly at
  // the entry's 68 bytes. Widening one of these arrays in the struct would run it into the next
  // field or the next entry.
  memcpy(h + at + 8, e.gains, sizeof e.gains);
  memcpy(h + at + 20, e.calGains, sizeof e.calGains);
  memcpy(h + at + 32, e.ccm, sizeof e.ccm);
}

}  // namespace

// A row for each use case and a column for each channel; 1 makes the constructor build a core and
// an output slot for that channel. A channel with 0 keeps null pointers in both tables.
u8 const CAWBNorrow::channelTable[kAWBUseCases][kSlotsMax] = {
    {1, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 0},
};

// A stop returns every state to idle, so that the next start is carried out
// whatever the capture was doing when the channel stopped.
sCFSMElem const CAWBNorrow::m_staAWBFSMDefinition[] = {
    FSMHeader("AWBFSM"),
    FSMState(AWBIdle, "AWBIdle", nullptr),
    FSMTransition(AWBEvStart, "AWBEvStart", AWBRunning, "AWBRunning", FSMStart),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBRunning, "AWBRunning", nullptr),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBRunning, "AWBRunning", FSMProcess),
    FSMTransition(AWBEvPreflash1Frame, "AWBEvPreflash1Frame", AWBPreflash1, "AWBPreflash1", FSMInitForPreflash1),
    FSMTransition(AWBEvBracketingStart, "AWBEvBracketingStart", AWBBracketing, "AWBBracketing", FSMBracketingInit),
    FSMTransition(AWBEvMainFlashFrame, "AWBEvMainFlashFrame", AWBMainFlash, "AWBMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBBracketing, "AWBBracketing", nullptr),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBBracketing, "AWBBracketing", FSMBracketingProcess),
    FSMTransition(AWBEvBracketingDone, "AWBEvBracketingDone", AWBRunning, "AWBRunning", nullptr),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBPreflash1, "AWBPreflash1", FSMCheckAWBDone1),
    FSMTransition(AWBEvPreflash1Frame, "AWBEvPreflash1Frame", AWBPreflash1, "AWBPreflash1", FSMProcessPreflash),
    FSMTransition(AWBEvPreflash1End, "AWBEvPreflash1End", AWBPreflash1Done, "AWBPreflash1Done", nullptr),
    FSMTransition(AWBEvMainFlashFrame, "AWBEvMainFlashFrame", AWBMainFlash, "AWBMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBRunning, "AWBRunning", FSMReturnToNormal),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBPreflash1Done, "AWBPreflash1Done", nullptr),
    FSMTransition(AWBEvPreflash1End, "AWBEvPreflash1End", AWBPreflash1Done, "AWBPreflash1Done", FSMFlashInTransition),
    FSMTransition(AWBEvPreflash2Frame, "AWBEvPreflash2Frame", AWBPreflash2, "AWBPreflash2", FSMInitForPreflash2),
    FSMTransition(AWBEvMainFlashFrame, "AWBEvMainFlashFrame", AWBMainFlash, "AWBMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBRunning, "AWBRunning", FSMReturnToNormal),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBPreflash2, "AWBPreflash2", FSMCheckAWBDone2),
    FSMTransition(AWBEvPreflash2Frame, "AWBEvPreflash2Frame", AWBPreflash2, "AWBPreflash2", FSMProcessPreflash),
    FSMTransition(AWBEvPreflash2End, "AWBEvPreflash2End", AWBPreflash2Done, "AWBPreflash2Done", nullptr),
    FSMTransition(AWBEvMainFlashFrame, "AWBEvMainFlashFrame", AWBMainFlash, "AWBMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBRunning, "AWBRunning", FSMReturnToNormal),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBPreflash2Done, "AWBPreflash2Done", nullptr),
    FSMTransition(AWBEvPreflash2End, "AWBEvPreflash2End", AWBPreflash2Done, "AWBPreflash2Done", FSMFlashInTransition),
    FSMTransition(AWBEvMainFlashFrame, "AWBEvMainFlashFrame", AWBMainFlash, "AWBMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBRunning, "AWBRunning", FSMReturnToNormal),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMState(AWBMainFlash, "AWBMainFlash", nullptr),
    FSMTransition(AWBEvMainFlashFrame, "AWBEvMainFlashFrame", AWBMainFlash, "AWBMainFlash", nullptr),
    FSMTransition(AWBEvFrame, "AWBEvFrame", AWBRunning, "AWBRunning", FSMReturnToNormal),
    FSMTransition(AWBEvStop, "AWBEvStop", AWBIdle, "AWBIdle", nullptr),
    FSMEnd(),
};

// The base class is built before this class's members, so the use case is checked here separately
// and cannot be taken from useCase. The result is never below kChannels, even for a use case with
// a single slot.
static u32 PinChannels(u32 uc) {
  u32 n = uc < kAWBUseCases ? kSlotCount[uc] : 1;
  return n > CAWBNorrow::kChannels ? n : CAWBNorrow::kChannels;
}

// An unknown use case falls back to 0 and is logged in the body. slots is computed from useCase,
// so useCase has to stay declared before it in the class.
CAWBNorrow::CAWBNorrow(char const* name, CObject* parent, int priority, u32 uc)
    : CAWBBase(name, parent, priority, PinChannels(uc)),
      useCase(uc < kAWBUseCases ? uc : 0),
      slots(kSlotCount[useCase]),
      state(static_cast<sAWBChannelState**>(_lumoCalloc(kSlotsMax, sizeof(sAWBChannelState*)))),
      output(static_cast<sAWBOutputSlot**>(_lumoCalloc(kSlotsMax, sizeof(sAWBOutputSlot*)))) {
  if (uc >= kAWBUseCases) CLogger::Error("ERR: ", kSource, __LINE__, "%s: use case %u is out of range", name, uc);
  // If either table could not be allocated the loop does not run at all, and the check after it
  // records the shortage.
  for (u32 c = 0; c < slots && state && output; c++) {
    if (!channelTable[useCase][c]) continue;
    sAWBChannelState* s = Zalloc<sAWBChannelState>();
    sAWBOutputSlot* o = Zalloc<sAWBOutputSlot>();
    if (!s || !o) {
      // State and output slot exist as a pair or not at all; the destructor relies on this when it
      // frees the output slot of each channel that has a state.
      _lumoFree(s), _lumoFree(o);
      shortOfMemory = true;
      continue;
    }
    s->owner = this;
    s->channel = c;
    s->hostAWBCopy = static_cast<u8*>(_lumoCalloc(1, kHostAWBSectionSize));
    char n[64];
    lumo_snprintf(n, sizeof n, "%sDev", name);
    s->core = new CAWBAFEVodo(n, this, c);
    if (CFSM::instance) {
      lumo_snprintf(n, sizeof n, "%sFSM%02u", name, c);
      s->fsm = CFSM::instance->Create(m_staAWBFSMDefinition, n, s, AWBIdle, 10, 10, 10);
    }
    // A channel that is only partly built is still stored in the tables below, so that the
    // destructor finds and frees the parts it did get.
    if (s->hostAWBCopy == nullptr || s->core == nullptr || !s->core->Ready() || (CFSM::instance && s->fsm == nullptr))
      shortOfMemory = true;
    // While the id is still 255, ProcessMatchingSlaveCameraAWBParam goes on only if the channel's
    // bit is set in slaveCameraChMask.
    s->sessionId = 255;
    s->sensorConfig.calGain = {16384, 16384, 16384, 16384};
    s->sensorConfig.color = slaveCameraColorConfigDefault;
    state[c] = s;
    output[c] = o;
  }
  if (!state || !output) shortOfMemory = true;
  // Spawned only once the channel tables are filled.
  Spawn(16384, 0, nullptr, true);
  ImageFlowTracePoint(kTraceCreated);
}

// The state machine was created with the channel state as its context, so it is deleted while that
// state still exists.
CAWBNorrow::~CAWBNorrow() {
  for (u32 c = 0; c < kSlotsMax && state; c++) {
    sAWBChannelState* s = state[c];
    if (!s) continue;
    if (s->fsm && CFSM::instance) CFSM::instance->Delete(s->fsm);
    delete s->core;
    _lumoFree(s->hostAWBCopy);
    _lumoFree(s);
    _lumoFree(output[c]);
  }
  _lumoFree(state);
  _lumoFree(output);
}

int CAWBNorrow::Info() const {
  int r = CMultiFilter::Info();
  for (u32 c = 0; c < slots; c++) {
    sAWBChannelState const* s = state[c];
    if (!s || !s->core) continue;
    CLogger::Print("  driver = %p [%s]\n", (void*)s->core, s->core->Name());
    if (s->fsm && CFSM::instance) CFSM::instance->Log(s->fsm, CLogger::Print);
  }
  return r;
}

CAWBAFEVodo* CAWBNorrow::Core(unsigned long channel) const {
  return Served(channel) ? state[channel]->core : nullptr;
}

int CAWBNorrow::StateGet(unsigned long channel) const {
  if (!Served(channel) || !state[channel]->fsm || !CFSM::instance) return -1;
  return CFSM::instance->Get(state[channel]->fsm);
}

// Without a state machine the event is dropped silently: frames are then still collected and
// released, but no handler runs and no result is posted.
void CAWBNorrow::Post(sAWBChannelState* s, int event) {
  if (s->fsm && CFSM::instance) CFSM::instance->PostCallback(s->fsm, event, nullptr);
}

int CAWBNorrow::ChannelStarted(unsigned long channel) {
  if (!Served(channel)) return 0;
  sAWBChannelState* s = state[channel];
  s->core->Suspend(false);
  output[channel]->suspended = 0;
  s->hrUpdateSuspended = 0;
  // Frame numbers may begin again after a restart; a number left from the previous run would
  // distort the frame gap that Process works out.
  s->lastFrameNumber = 0;
  s->count[0] = s->count[1] = 0;
  memset(s->buffers, 0, sizeof s->buffers);
  Post(s, AWBEvStart);
  return 0;
}

// Gives back the buffers of both inputs and clears their arrival marks, so that the next frame is
// counted from nothing. The counts go to 0 as well, which makes a second call harmless.
void CAWBNorrow::InputsRelease(sAWBChannelState* s) {
  for (u32 i = 0; i < 2; i++) {
    for (u64 k = 0; k < s->count[i]; k++)
      if (s->buffers[i][k]) s->buffers[i][k]->Release();
    s->count[i] = 0;
    s->arrived[i] = 0;
    memset(s->buffers[i], 0, sizeof s->buffers[i]);
  }
}

// The stop event goes first, while the buffers are still held. Both a channel stop and a filter
// stop come through here; a second pass finds no held result and no inputs left to release.
void CAWBNorrow::CleanUp(unsigned long channel) {
  if (!Served(channel)) return;
  sAWBChannelState* s = state[channel];
  Post(s, AWBEvStop);
  sAWBOutputSlot* o = output[channel];
  if (o->held) {
    o->held->Release();
    o->held = nullptr;
  }
  InputsRelease(s);
}

int CAWBNorrow::ChannelStopped(unsigned long channel) {
  CleanUp(channel);
  return CAWBBase::ChannelStopped(channel);
}

int CAWBNorrow::Stopped() {
  for (u32 c = 0; c < slots; c++) CleanUp(c);
  return CMultiFilter::Stopped();
}

// Readies the channel's result buffer and points payload at it; Fields and Payload are of use only
// after this has succeeded. With a pool a new buffer is taken for each frame and BufferProcessor
// gives it back; without one the slot's current buffer is used again, and if there is none the
// frame gets no result.
bool CAWBNorrow::RequestOutputBuffer(unsigned long channel) {
  if (!Served(channel)) return false;
  sAWBOutputSlot* o = output[channel];
  CBufferPool* pool = Pool(PoolIndexCompose(channel, 0, 0));
  if (pool) {
    CBuffer* b = pool->Get(0);
    if (!b) return false;
    o->current = b;
  } else if (!o->current) {
    return false;
  }
  if (o->current->size[0] < kAWBResultSize) {
    // A pool of smaller buffers cannot carry the result: give it back.
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: result buffer of %u bytes", Name(), o->current->size[0]);
    if (pool) o->current->Release();
    o->current = nullptr;
    return false;
  }
  o->current->PayloadSet(kAWBResultSize);
  o->payload = static_cast<u8*>(o->current->address[0]);
  // The buffer may carry an earlier frame's result, and the handlers do not write every field.
  memset(o->payload, 0, kAWBResultSize);
  return true;
}

sAWBFilterFields* CAWBNorrow::Fields(unsigned long channel) const {
  return reinterpret_cast<sAWBFilterFields*>(output[channel]->payload + kAWBFilterFieldsOffset);
}
sAWBMetaData* CAWBNorrow::Payload(unsigned long channel) const {
  return reinterpret_cast<sAWBMetaData*>(output[channel]->payload);
}

// Direct operations (no command); a channel the filter does not serve is
// refused rather than reported as set.
int CAWBNorrow::SuspendUponAEStableSet(unsigned long channel, u8 on) {
  if (!Served(channel)) return -1;
  state[channel]->suspendUponAEStable = on != 0;
  return 0;
}
int CAWBNorrow::SuspendUponAEStableGet(unsigned long channel, u8* on) const {
  if (!Served(channel) || on == nullptr) return -1;
  *on = state[channel]->suspendUponAEStable;
  return 0;
}

void CAWBNorrow::OutputData(unsigned long channel, eCAWBOutput out, CBuffer* buffer) {
  CPipe* p = OutputPipe(OutputIndexCompose(channel, 0, out));
  if (!p || !buffer) return;
  lumoMsgBuffRef m{};
  // The message announces three buffers but only the first is set; the other two go out as null
  // from the zero initialisation.
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, LUMO_MSG_BUFFREF_BASE);
  m.count = 3;
  m.buffers[0] = buffer;
  p->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
}

void CAWBNorrow::HoldWordSet(sAWBChannelState* s, u32 v) {
  // Does nothing when the frame came without a usable host section, so handlers may call it
  // unconditionally.
  if (s->hostAWB) memcpy(s->hostAWB + kHostAWBHoldWord, &v, sizeof v);
}

// Takes over the buffers of one input and, once all expected inputs have arrived, runs the frame
// from start to end. Whether or not the frame could be processed, the inputs are released at the
// end, so a frame that fails a check is dropped and does not hold up the next.
int CAWBNorrow::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  unsigned long const channel = IndexChannel(pin), input = pin % 2;
  if (!Served(channel)) return CMultiFilter::BufferProcessor(pin, count, buffers, 0, nullptr);
  sAWBChannelState* s = state[channel];
  // An input that delivers twice before the other one arrives replaces its earlier buffers. Its
  // arrival mark stays 1, so the repeat is not mistaken for the second input.
  for (u64 k = 0; k < s->count[input]; k++)
    if (s->buffers[input][k]) s->buffers[input][k]->Release();
  if (count > LUMO_MSG_BUFFREF_MAX) count = LUMO_MSG_BUFFREF_MAX;
  memset(s->buffers[input], 0, sizeof s->buffers[input]);
  memcpy(s->buffers[input], buffers, count * sizeof(CBuffer*));
  s->count[input] = count;
  s->arrived[input] = 1;
  u32 const arrived = s->arrived[0] + s->arrived[1];
  // With two inputs expected the first arrival gives 1 and waits, the second gives 2 and goes on.
  if (arrived != s->expected) return 0;

  CBuffer* metaBuffer = EntryOf(s, input, 1);
  // The order of the tests matters: RequestOutputBuffer comes last, so no buffer is taken from the
  // pool for a frame that has no output pipe or no complete metadata record, as the release
  // further down would not be reached.
  if (OutputPipe(OutputIndexCompose(channel, 0, CAWB_OUTPUT_IC)) && metaBuffer &&
      metaBuffer->size[0] >= sizeof(sMetaData) && RequestOutputBuffer(channel)) {
    sAWBOutputSlot* o = output[channel];
    sMetaData* meta = static_cast<sMetaData*>(metaBuffer->address[0]);
    sAWBFrameMeta const* fm = AWBFrameMeta(meta);
    s->meta = meta;
    s->hostAWB = nullptr;
    s->hostRecord = nullptr;
    // The face and scene steps are left out while the channel is bracketing or in a flash
    // sequence.
    int const st = StateGet(channel);
    if (st == AWBIdle || st == AWBRunning) {
      FaceStep(s);
      SceneStep(s);
    }
    if (CBuffer* host = EntryOf(s, 0, 2)) {
      // The upper limit keeps the casts to u32 below from cutting the size short, which would
      // check the section against the wrong length.
      if (host->size[0] >= sizeof(sCIspMetaDataSharedHeader) && host->size[0] <= 0xFFFFFFFFu) {
        u8* record = static_cast<u8*>(host->address[0]);
        s->hostRecord = record;
        // The section must lie inside the record the host lent.
        s->hostAWB = CHostMetaDirectory::SectionGet(record, u32(host->size[0]), kHostSectionAWB, kHostAWBSectionSize);
      }
    }
    sAWBFilterFields* f = Fields(channel);
    // A starting value that the handlers change: FSMProcess sets 0, and ProcessPreflash sets it
    // from stability and the frames left.
    f->done = 1;
    f->frameNumber = meta->frameNumber;
    // The request word holds the number in its low 24 bits and a flag in bit 31: 0x80000005 gives
    // request 5 and flag 1, or flag 0 on a second capture.
    f->request = fm->requestWord & 0xFFFFFF;
    f->requestFlag = fm->secondCapture ? 0 : u8(fm->requestWord >> 31);
    f->zero = 0;
    if (fm->slaveAWBValid)
      s->core->UpdateMatchedWBGain(fm->matched.gains[0], fm->matched.gains[1], fm->matched.gains[3]);
    if (fm->msStatsMasterFrame) {
      // Indexed by the flash phase. Phase 0 and phases of 7 and above have no event, so such a
      // frame posts no result.
      static int const kEvent[7] = {-1, AWBEvFrame, AWBEvPreflash1Frame, AWBEvPreflash1End, AWBEvPreflash2Frame,
                                    AWBEvPreflash2End, AWBEvMainFlashFrame};
      int ev = fm->awbFlashPhase < 7 ? kEvent[fm->awbFlashPhase] : -1;
      // The handlers use s->meta and the slot's current buffer, both of which are given up below,
      // so they must have run by the time this call returns.
      if (ev >= 0) Post(s, ev);
    }
    // A posted buffer keeps the reference its pipe took.
    if (Pool(PoolIndexCompose(channel, 0, 0)) && o->current) {
      o->current->Release();
      o->current = nullptr;
    }
    s->meta = nullptr;
  }
  InputsRelease(s);
  return 0;
}

// Prefers the statistics section of the host record and falls back to entry 0 of input 0. The
// second set comes from entry 0 of input 1. Either can be null, when its source is absent or
// smaller than the statistics struct.
_FE_3A_Stats_Vuno const* CAWBNorrow::Stats(sAWBChannelState* s, _FE_3A_Stats_Vuno const** stats2) {
  _FE_3A_Stats_Vuno const* stats = nullptr;
  if (s->hostRecord) {
    // Not null here: hostRecord is set only from this same entry, and the inputs are not released
    // until the frame is finished.
    CBuffer* host = EntryOf(s, 0, 2);
    stats = reinterpret_cast<_FE_3A_Stats_Vuno const*>(
        CHostMetaDirectory::SectionGet(s->hostRecord, u32(host->size[0]), kHostSectionStats, sizeof(_FE_3A_Stats_Vuno)));
  }
  if (CBuffer* b = EntryOf(s, 0, 0)) {
    b->Invalidate();
    if (!stats && b->size[0] >= sizeof(_FE_3A_Stats_Vuno)) stats = static_cast<_FE_3A_Stats_Vuno const*>(b->address[0]);
  }
  *stats2 = nullptr;
  if (CBuffer* b = EntryOf(s, 1, 0)) {
    b->Invalidate();
    if (b->size[0] >= sizeof(_FE_3A_Stats_Vuno)) *stats2 = static_cast<_FE_3A_Stats_Vuno const*>(b->address[0]);
  }
  return stats;
}

static sAWBFrameInput FrameInput(sAWBFrameMeta const* fm) {
  sAWBFrameInput in{};
  memcpy(in.lux, fm->lux, sizeof in.lux);
  memcpy(in.gain, fm->gain, sizeof in.gain);
  in.exposureTime = fm->exposureTime;
  in.exposureIndex = fm->exposureIndex;
  in.statsMasterFrame = fm->msStatsMasterFrame;
  return in;
}

// The frame's run for normal and preflash states: statistics, flash state and frame rate go to the
// core before it processes, and the result is fetched after. awbEnable has to be set before
// ResultMetaData, because the slave matching reads it.
void CAWBNorrow::Process(sAWBChannelState* s) {
  unsigned long const ch = s->channel;
  sAWBFrameMeta const* fm = AWBFrameMeta(s->meta);
  CAWBAFEVodo* core = s->core;
  s->awbEnable = fm->msStatsMasterFrame;
  _FE_3A_Stats_Vuno const* stats2;
  _FE_3A_Stats_Vuno const* stats = Stats(s, &stats2);
  core->SetStats(stats, stats2);
  bool const flashOn = fm->ledType == 6 && (fm->flashMode == 2 || fm->flashMode == 4);
  core->SetFlashStateForHistAWB(flashOn, fm->flashBrightness[0], fm->flashBrightness[1], fm->flashBrightness[2]);
  u32 rate = s->meta->frameRate;
  u32 const fn = s->meta->frameNumber;
  // Divides the rate by the number of frames since the last one processed, rounding down: rate 30
  // with a step from frame 10 to 13 gives 7680 / 3 / 256 = 10. A repeated or lower frame number
  // leaves the rate as it is and avoids a division by zero.
  if (fn > s->lastFrameNumber) rate = ((rate * 256) / (fn - s->lastFrameNumber)) / 256;
  s->lastFrameNumber = fn;
  core->SetFrameRateForHistAWB(u16(rate));
  ImageFlowTracePoint(kTraceBefore);
  bool stable = false;
  core->GetStability(&stable);
  // All three must hold: the option is on, the exposure is stable and the core itself reports
  // stability. The core then keeps its last state, and ResultMetaData marks the result as carrying
  // no update.
  s->skipped = s->suspendUponAEStable && fm->aeStable && stable;
  sAWBFrameInput const in = FrameInput(fm);
  if (!s->skipped) core->Process(&in);
  // ProcessPreflash lowers the counter after this call, so within a first preflash of several
  // frames the two are equal on the opening frame alone and the flash white point is projected
  // once.
  if (fm->ledType == 6 && s->preflashCounter == s->preflashRuns[0])
    core->ProjectFlashWP(fm->flashValue[0], fm->flashValue[1], eFlashLEDType(6), &fm->ledCal);
  bool const suspended = output[ch]->suspended != 0;
  sAWBFilterFields* f = Fields(ch);
  if (fm->captureMode != 5) {
    ResultMetaData(s, s->hostAWB);
  } else {
    // Reprocessing: a suspended channel leaves the host's section alone.
    ResultMetaData(s, suspended ? nullptr : s->hostAWB);
    if (!suspended && s->hostRecord)
      CAWBAFE::GetHostMetaData4Reprocess(Payload(ch), s->hostRecord, u32(EntryOf(s, 0, 2)->size[0]));
    f->reprocess = 1;
  }
  // Frames of a suspended channel do not replace the last result.
  if (!suspended) memcpy(s->lastResult, output[ch]->payload, kAWBResultSize);
  f->suspended = output[ch]->suspended;
  ImageFlowTracePoint(kTraceAfter);
}

// The core's result into the payload, then the matching entries for the
// channel's slaves. A skipped frame's record version word is cleared before
// the matching, so that a frame without an update matches no slave.
void CAWBNorrow::ResultMetaData(sAWBChannelState* s, u8* hostAWB) {
  sAWBMetaData* payload = Payload(s->channel);
  s->core->GetMetaData(payload);
  if (s->skipped) payload->kind = 0;
  ProcessMatchingSlaveCameraAWBParam(s, hostAWB);
}

void CAWBNorrow::ProcessMatchingSlaveCameraAWBParam(sAWBChannelState* s, u8* hostAWB) {
  sAWBMetaData* payload = Payload(s->channel);
  if (!s->awbEnable || payload->kind == 0) return;
  // An early return leaves the payload's entries as they are, with valid at 0 in a zeroed buffer
  // unless the core filled them.
  if (s->sessionId == 255 && !((CSystemConfigurator::slaveCameraChMask >> s->channel) & 1)) return;
  if (hostAWB) hostAWB[kHostAWBMatchCount] = 0;
  sSlaveCameraAWBParam* entries = AWBMatchEntries(payload);
  u32 const n = slots < kAWBMatchSlots ? slots : kAWBMatchSlots;
  for (u32 k = 0; k < n; k++) {
    sSlaveCameraAWBParam* e = &entries[k];
    // Entry k belongs to channel k, and SetStatsSlaveCameraAWBSetting looks it up by camera id.
    // Clearing valid first makes that lookup refuse a channel that is skipped below.
    e->valid = 0;
    e->channel = k;
    // A channel is matched only to other served channels of the same session, never to itself.
    if (k == s->channel || !Served(k) || state[k]->sessionId != s->sessionId) continue;
    s->core->ProcessMatchSlaveAWB(u8(k), &state[k]->sensorConfig, e);
    // The core was handed the whole entry to fill, so the channel is written again.
    e->channel = k;
    if (!hostAWB || !e->valid) continue;
    // Host entries are packed in the order found, unlike the payload's: the second valid slave
    // goes to 0x260 + 68 = 0x2A4 whatever its channel. Slaves beyond the third are left out of the
    // host section but stay in the payload.
    u8 const j = hostAWB[kHostAWBMatchCount];
    if (j >= kHostAWBMatchMax) continue;
    hostAWB[kHostAWBMatchChannel + j] = u8(k);
    HostMatchPut(hostAWB, kHostAWBMatch + kHostAWBMatchSize * j, *e);
    hostAWB[kHostAWBMatchCount] = u8(j + 1);
  }
}

// Copies the entry a master's result holds for this camera into the slave frame's own values. On
// refusal the valid flag is cleared and the matched values are left as they were, so readers must
// test the flag first.
bool CAWBNorrow::SetStatsSlaveCameraAWBSetting(sMetaData* slave, sAWBMetaData const* master) {
  if (!slave || !master) return false;
  sAWBFrameMeta* F = AWBFrameMeta(slave);
  u32 const ch = slave->cameraId;
  // The range test has to come before the entry is indexed, since the camera id comes from the
  // record.
  if (ch >= kAWBMatchSlots || !AWBMatchEntries(master)[ch].valid) {
    F->slaveAWBValid = 0;
    return false;
  }
  sSlaveCameraAWBParam const& E = AWBMatchEntries(master)[ch];
  sAWBMatchedFrameMeta& m = F->matched;
  m.cct = E.cct;
  u16 const R = u16(E.gains[0]), G = u16(E.gains[1]), B = u16(E.gains[2]);
  u16 const Rc = u16(E.calGains[0]), Gc = u16(E.calGains[1]), Bc = u16(E.calGains[2]);
  // The entry has one green gain; it fills both green places of the four-gain layout.
  u16 const gains[4] = {R, G, G, B}, cal[4] = {Rc, Gc, Gc, Bc};
  memcpy(m.gains, gains, sizeof gains);
  memcpy(m.calGains, cal, sizeof cal);
  for (u32 i = 0; i < 9; i++) m.ccm[i] = u16(E.ccm[i]);
  m.calR = E.calR, m.calB = E.calB;
  u16 mx = Rc > Gc ? Rc : Gc, mn = Rc < Gc ? Rc : Gc;
  mx = mx > Bc ? mx : Bc, mn = mn < Bc ? mn : Bc;
  // Calibrated gains 8192, 4096 and 6144 give a ratio of 8192, and the normalised gains become
  // 4096, 2048 and 3072: the largest lands on the old smallest. A smallest gain of 0 gives ratio 0
  // and normalised gains of 0 instead of a division by zero.
  m.ratio = mn ? (u32(mx) << 12) / mn : 0;
  m.ratio16 = u16(m.ratio);
  for (u32 i = 0; i < 4; i++) m.normGains[i] = m.ratio16 ? u16((u32(cal[i]) << 12) / m.ratio16) : 0;
  memcpy(m.outGains, F->normalise ? m.normGains : cal, sizeof m.outGains);
  m.x = E.x, m.y = E.y, m.zero = E.zero;
  F->slaveAWBValid = 1;
  return true;
}

// One preflash frame. The preflash is done when the core is stable or its frame budget has run
// out, so with a budget of 3 it ends on the third frame at the latest. The done field set here is
// what FSMCheckAWBDone1 and FSMCheckAWBDone2 read to post the end event.
void CAWBNorrow::ProcessPreflash(sAWBChannelState* s) {
  Process(s);
  HoldWordSet(s, 0);
  if (s->preflashCounter) s->preflashCounter--;
  bool stable = false;
  s->core->GetStability(&stable);
  Fields(s->channel)->done = stable || s->preflashCounter == 0;
  OutputData(s->channel, CAWB_OUTPUT_IC, output[s->channel]->current);
}

int CAWBNorrow::FSMStart(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  CAWBNorrow* self = s->owner;
  u16 n = 0;
  for (u32 i = 0; i < 2; i++)
    if (self->InputBound(s->channel, i)) n++;
  // Counted once per start: an input bound later is not waited for until the channel starts again.
  // With no input bound the count is 0, which an arrival can never equal, so no frame is run.
  s->expected = n;
  s->count[0] = s->count[1] = 0;
  s->arrived[0] = s->arrived[1] = 0;
  s->core->MinimalReset();
  return 0;
}

// An input counts when its pipe is bound and something feeds that pipe: a
// pipe left bound after its producer went would hold every frame back.
bool CAWBNorrow::InputBound(unsigned long channel, u32 input) {
  CPipe const* p = InputPipe(IndexCompose(channel, 0, input));
  return p && p->Producers() > 0;
}

int CAWBNorrow::FSMProcess(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  CAWBNorrow* self = s->owner;
  unsigned long const ch = s->channel;
  sAWBOutputSlot* o = self->output[ch];
  sAWBFrameMeta const* fm = AWBFrameMeta(s->meta);
  self->Process(s);
  sAWBFilterFields* f = self->Fields(ch);
  f->done = 0;
  if (s->hostAWB)
    self->HoldWordSet(s, (o->suspended || fm->aeTrigger[0] || fm->aeTrigger[1]) ? 1 : fm->hold);
  if (!o->suspended) {
    if (o->held) o->held->Release();
    // Held with a reference of its own, because BufferProcessor gives up the current one after the
    // handler. FSMReturnToNormal posts this buffer again. Suspended frames do not replace it, and
    // the preflash and main-flash handlers do not touch it, so it stays the last normal result.
    o->held = o->current;
    if (o->held) o->held->Retain();
    // Copied after the hold word is written, so a later restore brings back that word too.
    if (s->hostAWB) memcpy(s->hostAWBCopy, s->hostAWB, kHostAWBSectionSize);
  }
  if (fm->aeTrigger[0]) memcpy(f->replayMarker, fm->replayMarker, 2);
  self->OutputData(ch, CAWB_OUTPUT_IC, o->current);
  if (fm->replayMarker[0]) self->OutputData(ch, CAWB_OUTPUT_ALGO, o->current);
  return 0;
}

int CAWBNorrow::FSMInitForPreflash1(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  memcpy(s->preflashGains, s->owner->Payload(s->channel)->gains, sizeof s->preflashGains);
  s->preflashCounter = s->preflashRuns[0];
  s->owner->ProcessPreflash(s);
  return 0;
}

int CAWBNorrow::FSMInitForPreflash2(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  // The second preflash has a budget of its own; what the first one left over is not carried on.
  s->preflashCounter = s->preflashRuns[1];
  s->owner->ProcessPreflash(s);
  return 0;
}

int CAWBNorrow::FSMProcessPreflash(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  s->owner->ProcessPreflash(s);
  return 0;
}

int CAWBNorrow::FSMFlashInTransition(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  s->owner->HoldWordSet(s, 0);
  return 0;
}

// The main-flash frame runs the core whatever the stability, since a skipped run would leave the
// flash exposure without a result of its own. It bypasses Process, so lastFrameNumber and
// lastResult keep the values of the frame before.
int CAWBNorrow::FSMCalcParamsMainFlash(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  CAWBNorrow* self = s->owner;
  unsigned long const ch = s->channel;
  sAWBFrameMeta const* fm = AWBFrameMeta(s->meta);
  CAWBAFEVodo* core = s->core;
  _FE_3A_Stats_Vuno const* stats2;
  _FE_3A_Stats_Vuno const* stats = self->Stats(s, &stats2);
  core->SetStats(stats, stats2);
  core->SetFlashStateForHistAWB(1, fm->flashBrightness[0], fm->flashBrightness[1], fm->flashBrightness[2]);
  // The record's rate is passed on without the correction for skipped frames that Process makes.
  core->SetFrameRateForHistAWB(s->meta->frameRate);
  sAWBFrameInput const in = FrameInput(fm);
  core->Process(&in);
  u32 const t = fm->ledType;
  // LED types 1-3 and 6-11 have their white point projected; for other types the core's result
  // stands as it is.
  if ((t >= 1 && t <= 3) || (t >= 6 && t <= 11))
    core->ProjectFlashWP(fm->flashValue[0], fm->flashValue[1], eFlashLEDType(t), &fm->ledCal);
  s->awbEnable = fm->msStatsMasterFrame;
  s->skipped = 0;
  self->ResultMetaData(s, s->hostAWB);
  self->HoldWordSet(s, 0);
  sAWBFilterFields* f = self->Fields(ch);
  f->done = 1;
  f->suspended = 0;
  self->OutputData(ch, CAWB_OUTPUT_IC, self->output[ch]->current);
  self->OutputData(ch, CAWB_OUTPUT_ALGO, self->output[ch]->current);
  return 0;
}

// With no normal result held there is nothing of the channel's own to send
// again: nothing is posted.
int CAWBNorrow::FSMReturnToNormal(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  CAWBNorrow* self = s->owner;
  // Puts back the host section saved with the last normal frame, undoing what the flash frames
  // wrote into it. The core does not run on this frame; its own result buffer is given back
  // unposted.
  if (s->hostAWB) memcpy(s->hostAWB, s->hostAWBCopy, kHostAWBSectionSize);
  if (CBuffer* held = self->output[s->channel]->held) self->OutputData(s->channel, CAWB_OUTPUT_IC, held);
  return 0;
}

int CAWBNorrow::FSMBracketingInit(void*) { return 0; }

int CAWBNorrow::FSMBracketingProcess(void* c) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  u32 const left = s->bracketing.framesLeft;
  if (left) s->bracketing.framesLeft = left - 1;
  // With framesLeft at 3 the third frame finds 1 left, lowers it to 0 and posts the end; a count
  // already at 0 ends the bracketing on its first frame. No result is posted for bracketing
  // frames.
  if (left <= 1) s->owner->Post(s, AWBEvBracketingDone);
  return 0;
}

// The payload test comes first because Fields computes its address from that pointer, which is
// null until the channel has had its first result buffer.
int CAWBNorrow::FSMCheckAWBDone1(void* c, long) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  if (s->owner->output[s->channel]->payload && s->owner->Fields(s->channel)->done) s->owner->Post(s, AWBEvPreflash1End);
  return 0;
}

int CAWBNorrow::FSMCheckAWBDone2(void* c, long) {
  sAWBChannelState* s = static_cast<sAWBChannelState*>(c);
  if (s->owner->output[s->channel]->payload && s->owner->Fields(s->channel)->done) s->owner->Post(s, AWBEvPreflash2End);
  return 0;
}
