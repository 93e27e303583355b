// The engine filter's PRE on frames lent from memory, driven by the PRE
// machines: a lent frame goes to its channel's PRE machine, which queues it
// on the filter's input queue while the channel is started; the main PRE
// machine serves that queue one frame at a time across all channels: it
// programs PRE for the frame (input check), arms the playback (running) and,
// on PRE-done, gives the frame back to its channel's machine, which queues
// the map for TME as a streamed one and so to the channel's detector.
#include <string.h>

#include "filters/BE/CBEFDProcVuno.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {
using F = CBEFDProcVuno;
// Feedback record fields: the PRE scan parameters from byte 0, the PRE
// coefficient, the generation and the work size.
enum : u32 { kFbCoefK = 152, kFbGeneration = 528, kFbWidth = 532, kFbHeight = 536 };
// The picture format codes of PRE's input.
enum : u32 { kFormatTwoPlanes = 0, kFormatLumaOnly = 1 };
}  // namespace

void CBEFDProcVuno::OfflineRelease(sOfflineInput& in) {
  CBuffer* const held[3] = {in.planes[0], in.planes[1], in.map};
  for (CBuffer* b : held)
    if (b != nullptr) b->Release();
  in = sOfflineInput{};
}

void CBEFDProcVuno::OfflineRefuse(sOfflineInput& in) {
  if (in.planes[0] == nullptr && in.map == nullptr) return;
  ++offlineRefused;
  OfflineRelease(in);
}

int CBEFDProcVuno::PREState() const { return preMain != nullptr ? CFSM::instance->Get(preMain) : -1; }

int CBEFDProcVuno::ChannelPREState(u32 c) const {
  return c < nChannels && ch[c].pre != nullptr ? CFSM::instance->Get(ch[c].pre) : -1;
}

void CBEFDProcVuno::OfflineQueue(u32 c, unsigned long count, CBuffer** buffers, unsigned long extraSize, void* extra) {
  sOfflineInput in = {};
  in.channel = c;
  // Luma, chroma (or none), map buffer; anything after them is not PRE's.
  for (unsigned long i = 0; i < count; ++i) {
    CBuffer*& slot = i == 0 ? in.planes[0] : i == 1 ? in.planes[1] : in.map;
    if (i < 3)
      slot = buffers[i];
    else if (buffers[i] != nullptr)
      buffers[i]->Release();
  }
  if (in.planes[0] == nullptr || in.map == nullptr || extra == nullptr || extraSize < sizeof(sOfflineFrame)) {
    LUMO_ERR("%s: lent frame of channel %u without its luma plane, map buffer or description, released\n", Name(), c);
    OfflineRefuse(in);
    return;
  }
  memcpy(&in.frame, extra, sizeof in.frame);
  arriving = in;
  Post(ch[c].pre, kEvInput);
  // A channel machine that took no transition left the frame here.
  OfflineRefuse(arriving);
}

bool CBEFDProcVuno::OfflineHeadReady() {
  while (offlineCount != 0) {
    sOfflineInput& head = offlineQueue[offlineHead];
    if ((preChannels & (1u << head.channel)) != 0) return true;
    // A frame of a stopped channel has no TME or detector to go to.
    OfflineRefuse(head);
    offlineHead = (offlineHead + 1) % kOfflineQueue;
    --offlineCount;
  }
  return false;
}

bool CBEFDProcVuno::OfflineStart(sOfflineInput& in) {
  sChannel& k = ch[in.channel];
  CNHFD1p4Drv* d = k.drv;
  if (!k.feedbackPending) {
    LUMO_ERR("%s: lent frame of channel %u before the detector's set-up, released\n", Name(), in.channel);
    return false;
  }
  u8 const* fb = k.feedback;
  u16 generation;
  u32 work[2];
  memcpy(&generation, fb + kFbGeneration, sizeof generation);
  memcpy(&work[0], fb + kFbWidth, 4);
  memcpy(&work[1], fb + kFbHeight, 4);
  if (k.cropWidth == 0 || k.cropHeight == 0 || k.outWidth == 0 || k.outHeight == 0) {
    LUMO_ERR("%s: lent frame of channel %u: no crop or output size set, released\n", Name(), in.channel);
    return false;
  }
  d->SetInputPictureSize(k.cropWidth, k.cropHeight, k.crop);
  u32 o[4] = {};
  d->SetPREOutputSize(k.outWidth, k.outHeight, u16(2 * k.outWidth), u16(2 * k.outHeight), &o[0], &o[1], &o[2], &o[3]);
  // TME takes only maps of the size the detector's set-up asks for.
  if (o[0] == 0 || o[1] == 0 || o[0] != work[0] || o[1] != work[1]) {
    LUMO_ERR("%s: lent frame of channel %u: map %u x %u, the detector works on %u x %u, released\n", Name(), in.channel,
             o[0], o[1], work[0], work[1]);
    return false;
  }
  // The picture PRE reads: the crop's lines at the luma plane's stride.
  CBuffer* luma = in.planes[0];
  u32 const stride = in.frame.stride[0];
  u64 const lumaNeed = u64(stride) * (k.crop.y + k.crop.height - 1) + k.crop.x + k.crop.width;
  if (luma->address[0] == nullptr || stride < k.cropWidth || lumaNeed > luma->size[0] ||
      u64(stride) * (k.cropHeight - 1) + k.cropWidth > luma->size[0]) {
    LUMO_ERR("%s: lent frame of channel %u: luma plane of %u bytes at stride %u cannot hold %u x %u, released\n",
             Name(), in.channel, luma->size[0], stride, k.cropWidth, k.cropHeight);
    return false;
  }
  // The map buffer holds the header, the maps from the first 64-byte
  // boundary after it and the TME result behind them.
  CBuffer* map = in.map;
  u8* const base = static_cast<u8*>(map->address[0]);
  u64 const start = u64(uintptr_t(base));
  u64 maps[7] = {};
  d->ComputePREMapsAddr(maps, start + kMapHeaderBytes);
  u64 const result = maps[0] + d->GetPREMapSize();
  if (base == nullptr || result + d->GetTMEMapSize() > start + map->size[0]) {
    LUMO_ERR("%s: lent frame of channel %u: map buffer of %u bytes too small, released\n", Name(), in.channel,
             map->size[0]);
    return false;
  }
  sFDMapHeader h;
  memset(&h, 0, sizeof h);
  h.channel = in.channel;
  h.frameId = in.frame.frameId;
  // Rectangles go back to the crop's pixels: the detector scales map
  // positions by the crop over the map size.
  h.outputSize = u32(k.crop.width & 0xFFFF) | u32(k.crop.height & 0xFFFF) << 16;
  h.preGeneration = generation;
  h.mapWidth = u16(o[0]), h.mapHeight = u16(o[1]);
  h.pre2Width = o[2], h.pre2Height = o[3];
  h.directScaling = 1;
  u32 const order[7] = {0, 1, 2, 4, 5, 6, 3};
  for (u32 i = 0; i < 7; ++i) h.maps[i] = maps[order[i]];
  h.tmeResult = result;
  memcpy(base, &h, sizeof h);
  map->PayloadSet(u32(result + d->GetTMEMapSize() - start));
  map->WriteBack();

  d->PREInit(fb);
  d->SetCoefK(fb[kFbCoefK]);
  d->SetPREMapWriteAddress(maps);
  d->ConfigInputPictureSize();
  d->ConfigPREOutputSize();
  d->SetInputPictureFormat(in.frame.format == kFormatTwoPlanes ? kFormatTwoPlanes : kFormatLumaOnly);
  return true;
}

void CBEFDProcVuno::OfflineTrigger(sOfflineInput& in) {
  CNHFD1p4Drv* d = ch[in.channel].drv;
  CBuffer* chroma = in.planes[1];
  d->SetInputPictureStride(in.frame.stride[0], in.frame.stride[1], 0);
  d->SetReadDMAAddress(u64(uintptr_t(in.planes[0]->address[0])),
                       chroma != nullptr ? u64(uintptr_t(chroma->address[0])) : 0, 0);
  d->SetInputStreamingMode(0);
  d->PREBankSelect();
  // A PRE-done left from an earlier run (one the watchdog gave up, done
  // after all) would complete this one before PRE has written its maps.
  d->ClearPREStatus();
  d->EnablePREDoneInterrupt(true);
  d->PREBlockEnable(true);
  d->PlayBackModeGo();
}

void CBEFDProcVuno::OfflineDone(sOfflineInput& in) {
  CNHFD1p4Drv* d = ch[in.channel].drv;
  d->EnablePREDoneInterrupt(false);
  CBuffer* map = in.map;
  in.map = nullptr;
  sFDMapHeader h;
  memcpy(&h, map->address[0], sizeof h);
  h.preStatistic = d->GetFVAR();
  memcpy(map->address[0], &h, sizeof h);
  map->WriteBack();
  map->Invalidate();
  OfflineRelease(in);
  ++offlineFrames;
  if ((preChannels & (1u << h.channel)) == 0 || tmeFifo.Put(map) != 0) {
    ++offlineRefused;
    map->Release();
  } else {
    Post(tmeMain, kEvInput);
  }
}

void CBEFDProcVuno::OfflineChannelStopped(u32 c) {
  // The channel's frame in PRE is reset and refused; its queued frames go
  // back as the main machine reaches them or the channel's machine stops.
  if (preBusy && inPRE.channel == c) OfflineAbandon();
}

void CBEFDProcVuno::OfflineAbandon() {
  u32 const c = inPRE.channel;
  CNHFD1p4Drv* d = ch[c].drv;
  d->EnablePREDoneInterrupt(false);
  if (d->PREReset() != 0) LUMO_ERR("%s: PRE of channel %u did not reset\n", Name(), c);
  // A PRE-done of the reset run goes with it; TME- and NORM-done cleared
  // with it are raised again.
  u32 status = 0;
  d->ClearInterruptStatusBitsVuno(&status, false);
  if (status & kStatusTMEDone) KS_signal(signals[kSigTME]);
  if (status & kStatusNORMDone) KS_signal(signals[kSigNORM]);
  preAbandoned = true;
  Post(preMain, kEvDone);
}

void CBEFDProcVuno::PREWatchdogArm() {
  TimerArm(preWatchdog, signals[kSigPREWatchdog], &preWatchdogArmed, &preWatchdogAt);
}

void CBEFDProcVuno::PREWatchdogStop() { TimerStop(preWatchdog, &preWatchdogArmed); }

// A playback with no PRE-done for a full period: PRE is reset and the frame
// refused, so that the frames queued behind it are served.
void CBEFDProcVuno::PREWatchdog() {
  if (!preWatchdogArmed || !preBusy || !Expired(preWatchdogAt)) return;
  LUMO_ERR("%s: PRE of a lent frame of channel %u did not finish: frame refused\n", Name(), inPRE.channel);
  OfflineAbandon();
}

// ---- main PRE machine ----

// Entering PreStopped: the queued commands (a mode change) run.
int F::FSMCmdExecute(void* c, long) {
  static_cast<F*>(c)->ModeDeferredRun();
  return 0;
}

// Entering PreReady: the queued commands run; with PRE control the next
// lent frame of a started channel is taken up.
int F::FSMReady(void* c, long) {
  F* f = static_cast<F*>(c);
  f->ModeDeferredRun();
  if (f->preControl && f->OfflineHeadReady()) f->Post(f->preMain, kEvInput);
  return 0;
}

int F::FSMEventStop(void* c) {
  F* f = static_cast<F*>(c);
  if (f->preControl)
    for (u32 k = 0; k < f->nChannels; ++k) f->ch[k].drv->EnablePREDoneInterrupt(false);
  return 0;
}

// The queue's first frame is programmed: Armed when PRE can take it, Drop
// (the frame refused) when not.
int F::FSMInputProcess(void* c) {
  F* f = static_cast<F*>(c);
  if (!f->OfflineHeadReady()) {
    f->Post(f->preMain, kEvDrop);
    return 0;
  }
  f->inPRE = f->offlineQueue[f->offlineHead];
  f->offlineQueue[f->offlineHead] = sOfflineInput{};
  f->offlineHead = (f->offlineHead + 1) % kOfflineQueue;
  --f->offlineCount;
  if (!f->OfflineStart(f->inPRE)) {
    f->Post(f->preMain, kEvDrop);
    return 0;
  }
  f->Post(f->ch[f->inPRE.channel].pre, kEvAccepted);
  f->Post(f->preMain, kEvArmed);
  return 0;
}

int F::FSMEventDrop(void* c) {
  F* f = static_cast<F*>(c);
  f->OfflineRefuse(f->inPRE);
  return 0;
}

int F::FSMTriggerSource(void* c) {
  F* f = static_cast<F*>(c);
  f->OfflineTrigger(f->inPRE);
  f->preBusy = true;
  f->preAbandoned = false;
  f->PREWatchdogArm();
  sChannel& k = f->ch[f->inPRE.channel];
  f->Post(k.pre, kEvGo);
  if (k.bankMode != 0 && f->OfflineHeadReady()) f->Post(f->preMain, kEvInput);
  return 0;
}

// A lent frame is prepared only once the one in PRE has finished: PRE
// reads the registers a playback was started with, and the lent frame's
// map buffer is its own, so a second one waits in the queue.
int F::FSMInputProcessNext(void* c) {
  F* f = static_cast<F*>(c);
  f->Post(f->preMain, kEvNoNext);
  return 0;
}

// PRE done (or abandoned): the frame goes to its channel's machine; one no
// channel machine takes is refused.
int F::FSMProcessCompleted(void* c) {
  F* f = static_cast<F*>(c);
  f->PREWatchdogStop();
  f->preBusy = false;
  f->preDone = f->inPRE;
  f->inPRE = sOfflineInput{};
  f->doneAbandoned = f->preAbandoned;
  f->preAbandoned = false;
  f->Post(f->ch[f->preDone.channel].pre, kEvDone);
  f->OfflineRefuse(f->preDone);
  return 0;
}

// ---- channel PRE machine ----

int F::FSMChEventReset(void* c) {
  static_cast<sChannel*>(c)->bankMode = kBankSingle;
  return 0;
}

int F::FSMChInputDrop(void* c) {
  F* f = static_cast<sChannel*>(c)->owner;
  f->OfflineRefuse(f->arriving);
  return 0;
}

int F::FSMChInputQueue(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  if (f->offlineCount == kOfflineQueue) {
    LUMO_ERROR(f->DbgLevelGet(), "%s: lent frame of channel %u: PRE queue full, released\n", f->Name(), k.index);
    f->OfflineRefuse(f->arriving);
    return 0;
  }
  f->offlineQueue[(f->offlineHead + f->offlineCount++) % kOfflineQueue] = f->arriving;
  f->arriving = sOfflineInput{};
  f->Post(f->preMain, kEvInput);
  return 0;
}

// The channel's PRE is idle: its TME stage is stopped next (which answers
// StageStopped).
int F::FSMChStopTME(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  if (f->preDone.channel == k.index) f->OfflineRefuse(f->preDone);
  f->Post(k.tme, kEvStop);
  return 0;
}

// Both stages stopped: the channel's queued lent frames go back.
int F::FSMChEventStop(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  for (u32 n = f->offlineCount, i = 0; i < n; ++i) {
    sOfflineInput in = f->offlineQueue[f->offlineHead];
    f->offlineQueue[f->offlineHead] = sOfflineInput{};
    f->offlineHead = (f->offlineHead + 1) % kOfflineQueue;
    --f->offlineCount;
    if (in.channel == k.index)
      f->OfflineRefuse(in);
    else
      f->offlineQueue[(f->offlineHead + f->offlineCount++) % kOfflineQueue] = in;
  }
  return 0;
}

int F::FSMChProcessCompleted(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  if (f->preDone.channel != k.index) return 0;
  if (f->doneAbandoned)
    f->OfflineRefuse(f->preDone);
  else
    f->OfflineDone(f->preDone);
  return 0;
}

// ---- tables ----

#define S(id, enter) FSMState(id, #id, enter)
#define T(ev, to, act) FSMTransition(ev, #ev, to, #to, act)

// The event Bypass has no sender here, and a lent frame is prepared only
// after the one in PRE: the bypass and next-armed states are not reached
// and are left out.
sCFSMElem const* CBEFDProcVuno::PRETable(u32 which) {
  enum : u32 {
    PreCreated = F::kPreCreated,
    PreIdle = F::kPreIdle,
    PreStopped = F::kPreStopped,
    PreReady = F::kPreReady,
    PreInputCheck = F::kPreInputCheck,
    PreRunning = F::kPreRunning,
    PreRunningNextCheck = F::kPreRunningNextCheck,
    PreNextPending = F::kPreNextPending,
    ChCreated = F::kChCreated,
    ChStopped = F::kChStopped,
    ChStarted = F::kChStarted,
    ChFramePending = F::kChFramePending,
    ChFrameRunning = F::kChFrameRunning,
    ChStopPending = F::kChStopPending,
    ChStopRunning = F::kChStopRunning,
    ChStopTME = F::kChStopTME,
    SetUp = F::kEvSetUp,
    TearDown = F::kEvTearDown,
    Reset = F::kEvReset,
    Start = F::kEvStart,
    Stop = F::kEvStop,
    Command = F::kEvCommand,
    Input = F::kEvInput,
    Go = F::kEvGo,
    Done = F::kEvDone,
    Drop = F::kEvDrop,
    Armed = F::kEvArmed,
    Accepted = F::kEvAccepted,
    NoNext = F::kEvNoNext,
    StageStopped = F::kEvStageStopped,
  };
  static constexpr sCFSMElem kPRE[] = {
      FSMHeader("procFSMDefinitionPRE"),
      S(PreCreated, nullptr),
      T(SetUp, PreIdle, nullptr),
      S(PreIdle, nullptr),
      T(Command, PreStopped, nullptr),
      T(Start, PreReady, nullptr),
      T(Reset, PreIdle, nullptr),
      T(TearDown, PreCreated, nullptr),
      S(PreStopped, &F::FSMCmdExecute),
      T(Command, PreStopped, nullptr),
      T(Start, PreReady, nullptr),
      T(Reset, PreIdle, nullptr),
      T(TearDown, PreCreated, nullptr),
      S(PreReady, &F::FSMReady),
      T(Command, PreReady, nullptr),
      T(Stop, PreStopped, &F::FSMEventStop),
      T(Input, PreInputCheck, &F::FSMInputProcess),
      S(PreInputCheck, nullptr),
      T(Command, PreInputCheck, nullptr),
      T(Input, PreInputCheck, nullptr),
      T(Drop, PreReady, &F::FSMEventDrop),
      T(Armed, PreRunning, &F::FSMTriggerSource),
      S(PreRunning, nullptr),
      T(Command, PreRunning, nullptr),
      T(Input, PreRunningNextCheck, &F::FSMInputProcessNext),
      T(Done, PreReady, &F::FSMProcessCompleted),
      S(PreRunningNextCheck, nullptr),
      T(Command, PreRunningNextCheck, nullptr),
      T(Input, PreRunningNextCheck, nullptr),
      T(NoNext, PreRunning, nullptr),
      T(Done, PreNextPending, &F::FSMProcessCompleted),
      S(PreNextPending, nullptr),
      T(Input, PreNextPending, nullptr),
      T(Armed, PreRunning, &F::FSMTriggerSource),
      FSMEnd(),
  };
  static constexpr sCFSMElem kChPRE[] = {
      FSMHeader("channelFSMDefinitionPRE"),
      S(ChCreated, nullptr),
      T(Reset, ChStopped, &F::FSMChEventReset),
      S(ChStopped, nullptr),
      T(TearDown, ChCreated, nullptr),
      T(Input, ChStopped, &F::FSMChInputDrop),
      T(Start, ChStarted, nullptr),
      S(ChStarted, nullptr),
      T(Stop, ChStopTME, &F::FSMChStopTME),
      T(Accepted, ChFramePending, nullptr),
      T(Go, ChFrameRunning, nullptr),
      T(Input, ChStarted, &F::FSMChInputQueue),
      S(ChFramePending, nullptr),
      T(Go, ChFrameRunning, nullptr),
      T(Input, ChFramePending, &F::FSMChInputQueue),
      T(Stop, ChStopPending, nullptr),
      S(ChFrameRunning, nullptr),
      T(Input, ChFrameRunning, &F::FSMChInputQueue),
      T(Stop, ChStopRunning, nullptr),
      T(Accepted, ChFrameRunning, nullptr),
      T(Done, ChStarted, &F::FSMChProcessCompleted),
      S(ChStopPending, nullptr),
      T(Go, ChStopRunning, nullptr),
      S(ChStopRunning, nullptr),
      T(Done, ChStopTME, &F::FSMChStopTME),
      S(ChStopTME, nullptr),
      T(StageStopped, ChStopped, &F::FSMChEventStop),
      FSMEnd(),
  };
  return which == 0 ? kPRE : kChPRE;
}
