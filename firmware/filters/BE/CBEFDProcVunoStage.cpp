// The engine filter's TME and NORM stages: one main machine per stage
// serving its FIFO one entry at a time across all channels, one machine per
// channel and stage running the entry on the engine.
#include <string.h>

#include "filters/BE/CBEFDProcVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoMsg.h"

namespace {

using F = CBEFDProcVuno;

// The first address of a buffer as bytes; callers test address[0] for null and check the size
// before they read the header through it.
u8* Plane(CBuffer const* b) { return static_cast<u8*>(b->address[0]); }

// Headers, feedback records and metadata are raw bytes here, so fields are copied out with memcpy,
// which needs neither an aligned offset nor a matching object type.
template <typename T>
T Rd(u8 const* p, u32 off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
template <typename T>
void Wr(u8* p, u32 off, T v) {
  memcpy(p + off, &v, sizeof v);
}

// Map header fields read and written here.
enum : u32 {
  kHdrFrameId = 4,
  kHdrTimestamp = 8,
  // The two generations are 16-bit halves of one 32-bit word, at bytes 24 and 26. The map size at
  // 48 is likewise two 16-bit values, width first and height at 50.
  kHdrDescriptor = 20,
  kHdrPREGeneration = 24,
  kHdrTMEGeneration = 26,
  kHdrFaceCount = 32,
  kHdrTMEStatus = 36,
  kHdrFeedback153 = 40,
  kHdrFeedback352 = 44,
  kHdrMapSize = 48,
  kHdrDirectScaling = 76,
  kHdrMaps = 80,
  kHdrTMEResult = 152,
};
// Feedback record fields.
enum : u32 { kFbConfig = 144, kFbCascades = 400, kFbGeneration = 528, kFbWidth = 532, kFbHeight = 536 };

}  // namespace

// ---- TME ----

int F::TMEReady(void* c, long) {
  // The main machine ignores Input while it is busy, so entries that arrived during a run are
  // found only by looking at the FIFO again on each entry to Ready.
  F* f = static_cast<F*>(c);
  if (f->tmeFifo.Count() != 0) f->Post(f->tmeMain, kEvInput);
  return 0;
}

// Decides who runs the oldest map. The entry is only peeked at here; the channel's machine takes
// it out in ChTMEInputProcess, so a map handed on must stay at the head until then.
int F::TMEDispatch(void* c, long) {
  F* f = static_cast<F*>(c);
  CBuffer* b = static_cast<CBuffer*>(f->tmeFifo.PeekByIndex(0));
  if (b == nullptr) {
    f->Post(f->tmeMain, kEvDrop);
    return 0;
  }
  // The channel number is the first word of the header and is read only when the buffer is large
  // enough to hold one. Otherwise kNone stands in and is caught by the range test below, which
  // comes first so that ch[k] is not indexed with it.
  u32 const k = b->address[0] != nullptr && b->size[0] >= kMapHeaderBytes ? Rd<u32>(Plane(b), 0) : kNone;
  if (k >= f->nChannels || CFSM::instance->Get(f->ch[k].tme) == int(kStStopped)) {
    // A map of a stopped (or unknown) channel never reaches a detector.
    f->tmeFifo.Get();
    b->Release();
    f->Post(f->tmeMain, kEvDrop);
    return 0;
  }
  // The main machine is sent to Busy before the channel starts: it accepts the channel's Done only
  // in that state, and would stay Busy if Done came earlier.
  f->Post(f->tmeMain, kEvGo);
  f->Post(f->ch[k].tme, kEvGo);
  return 0;
}

// Programs TME with the channel's feedback record, takes the map from the FIFO and starts the run
// if map and set-up fit together. It cannot refuse the transition, so it leaves its verdict in
// k.drop, which ChTMEWaitDone turns into a Drop event.
int F::ChTMEInputProcess(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  u16 generation = 0;
  bool programmed = false;
  if (k.feedbackPending) {
    u8* fb = k.feedback;
    generation = Rd<u16>(fb, kFbGeneration);
    bool renew = false;
    // A new generation brings new map dimensions, which are kept per channel to be compared with
    // each map's header.
    if (generation != k.tmeGeneration) {
      k.tmeGeneration = generation;
      k.tmeWidth = u16(Rd<u32>(fb, kFbWidth));
      k.tmeHeight = u16(Rd<u32>(fb, kFbHeight));
      renew = true;
    }
    // The engine holds one channel's set-up at a time. With channels 0 and 1 alternating, each map
    // asks for a renewal; two maps of channel 0 in a row with the same generation do not.
    renew = renew || f->lastSetUp != k.index;
    programmed = k.drv->TMESetup(fb, fb + kFbConfig, fb + kFbCascades, renew, k.tmeWidth, k.tmeHeight) == 0;
    if (!programmed) LUMO_ERROR(f->DbgLevelGet(), "%s: TME set-up of channel %u refused\n", f->Name(), k.index);
    // Copies are kept because the completed map's header must describe the set-up this run used,
    // even if the feedback record changes meanwhile.
    k.fb153 = fb[153];
    k.fb352 = fb[352];
    f->lastSetUp = k.index;
  }
  CBuffer* b = static_cast<CBuffer*>(f->tmeFifo.Get());
  k.map = b;
  // Every early exit or failed check below leaves the map marked for dropping; only a started run
  // clears the mark.
  k.drop = 1;
  if (b == nullptr) return 0;
  f->inTME = k.index;
  u8* h = Plane(b);
  // The addresses come from the map's own header, so they are checked against the buffer. With
  // base 0x1000 and size 0x10000, end is 0x11000: a result at 0x10000 passes with a TME map size
  // of 0x1000, but not with 0x1001.
  u64 const base = u64(uintptr_t(h)), end = base + b->size[0];
  u64 const first = Rd<u64>(h, kHdrMaps), result = Rd<u64>(h, kHdrTMEResult);
  // The engine reads and writes only inside the map buffer.
  bool const inside =
      first >= base + kMapHeaderBytes && first < end && result >= first && result + k.drv->GetTMEMapSize() <= end;
  // A map made under another generation or size than the one just programmed does not suit the
  // detector's present set-up, and is dropped instead of run.
  if (programmed && inside && Rd<u16>(h, kHdrMapSize) == k.tmeWidth && Rd<u16>(h, kHdrMapSize + 2) == k.tmeHeight &&
      k.tmeWidth != 0 && Rd<u16>(h, kHdrPREGeneration) == generation) {
    k.drv->SetTMEReadAddress(first);
    k.drv->SetTMEMapWriteAddress(result);
    k.drv->EnableTMEDoneInterrupt(true);
    k.drv->TMEStart();
    k.drop = 0;
    // Each run starts with both watchdog periods ahead of it: one before the engine is cleared,
    // one more before the map is given up.
    k.watchdogCleared = 0;
    f->WatchdogArm();
  }
  return 0;
}

int F::ChTMEWaitDone(void* c, long) {
  sChannel& k = *static_cast<sChannel*>(c);
  if (k.drop) k.owner->Post(k.tme, kEvDrop);
  return 0;
}

// Reached by Done in Running, thus for a run whose result is wanted. It completes the header,
// frees the engine and passes the map to the detector; the main machine gets its Done last, and
// then looks for the next map.
int F::ChTMEProcessCompleted(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  f->WatchdogStop();
  CBuffer* b = k.map;
  // From here the local pointer holds the map, so a later stop or drop of the channel cannot
  // release it a second time.
  k.map = nullptr;
  if (b != nullptr) {
    u8* h = Plane(b);
    u32 counts[6] = {};
    k.drv->GetTMEFaceCount(counts);
    // One total goes into the header: counts of 2, 0, 1, 0, 0 and 3 are stored as 6.
    u32 sum = 0;
    for (u32 n : counts) sum += n;
    Wr<u32>(h, kHdrFaceCount, sum);
    Wr<u32>(h, kHdrTMEStatus, k.drv->GetTMEStat());
    Wr<u32>(h, kHdrFeedback153, k.fb153);
    Wr<u32>(h, kHdrFeedback352, k.fb352);
    Wr<u16>(h, kHdrTMEGeneration, k.tmeGeneration);
    lumoCacheInvalidate(h, b->size[0]);
  }
  k.drv->EnableTMEDoneInterrupt(false);
  k.drv->TMEBlockEnable(false);
  f->inTME = kNone;
  if (b != nullptr) f->ProcOutput(k, b);
  f->Post(f->tmeMain, kEvDone);
  return 0;
}

// Wraps a finished map in a buffer message for the channel's output pipe. It consumes the caller's
// reference in either case: without a pipe the map is simply released, and the sequence number
// does not advance.
void F::ProcOutput(sChannel& k, CBuffer* b) {
  CPipe* out = OutputPipe(OutputIndexCompose(k.index, 0, 0));
  if (out != nullptr) {
    u8 const* h = Plane(b);
    sFDMetaInfo meta;
    memset(&meta, 0, sizeof meta);
    meta.frameId = Rd<u32>(h, kHdrFrameId);
    meta.timeStamp = Rd<u64>(h, kHdrTimestamp);
    // Both words are carried over unchanged into bytes 16 and 20 of the metadata; the second one
    // holds width and height together.
    u32 const w20 = Rd<u32>(h, kHdrDescriptor), w48 = Rd<u32>(h, kHdrMapSize);
    u8* m8 = reinterpret_cast<u8*>(&meta);
    Wr<u32>(m8, 16, w20);
    Wr<u32>(m8, 20, w48);
    // A map PRE made here from a lent frame.
    meta.directScaling = Rd<u32>(h, kHdrDirectScaling) != 0 ? 1 : 0;
    lumoMsgBuffRef m;
    memset(&m, 0, sizeof m);
    // The length counts the message base and the metadata only, and each channel numbers its
    // messages on its own, so the receiver sees no gaps caused by other channels.
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence[k.index][0]++, LUMO_MSG_BUFFREF_BASE + sizeof meta);
    m.count = 1;
    m.buffers[0] = b;
    memcpy(m.extra, &meta, sizeof meta);
    out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
  }
  b->Release();
}

// Ends a run that never started or that the watchdog gave up. Nothing goes to the detector, but
// the main machine still needs its Done, or it would stay Busy and serve no further channel.
int F::ChTMEInputDropped(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  f->ReleaseMap(k.map);
  k.map = nullptr;
  f->inTME = kNone;
  f->WatchdogStop();
  f->Post(f->tmeMain, kEvDone);
  return 0;
}

// Stop with no run of this channel in progress. The engine's interrupt and block are left alone,
// since another channel may be using them; only this channel's maps go back. StageStopped lets the
// channel's PRE machine finish its own stop.
int F::ChTMEStopInReady(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  f->ReleaseMap(k.map);
  k.map = nullptr;
  f->PurgeMaps(k.index);
  f->Post(k.pre, kEvStageStopped);
  f->StopDone(k.index, true);
  return 0;
}

// A run that was in progress when Stop came has now ended. Its map is released without output, and
// unlike ChTMEStopInReady this path also switches TME off and frees the main machine, which was
// waiting for this channel.
int F::ChTMEStopped(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  k.drv->EnableTMEDoneInterrupt(false);
  k.drv->TMEBlockEnable(false);
  f->ReleaseMap(k.map);
  k.map = nullptr;
  f->PurgeMaps(k.index);
  if (f->inTME == k.index) {
    f->inTME = kNone;
    f->WatchdogStop();
  }
  f->Post(k.pre, kEvStageStopped);
  f->Post(f->tmeMain, kEvDone);
  f->StopDone(k.index, true);
  return 0;
}

// Turns the FIFO round once: each entry is taken out and, if it belongs to another channel, put
// back at the end. The survivors keep their order: with channels 0, 1, 0, 2 queued, purging 0
// leaves 1, 2. Entries without a valid channel number are released too.
void F::PurgeMaps(u32 channel) {
  // The count is taken before the loop, since entries put back would otherwise be visited again.
  u64 const n = tmeFifo.Count();
  for (u64 i = 0; i < n; ++i) {
    CBuffer* b = static_cast<CBuffer*>(tmeFifo.Get());
    if (b == nullptr) break;
    u32 const k = b->address[0] != nullptr && b->size[0] >= kMapHeaderBytes ? Rd<u32>(Plane(b), 0) : kNone;
    if (k == channel || k >= nChannels)
      b->Release();
    else
      tmeFifo.Put(b);
  }
}

// ---- TME watchdog ----

void F::TimerArm(CLKBLK* timer, long signal, bool* armed, TICKS* at) {
  // Without a timer the armed flag is left as it was, and the watchdog functions do nothing unless
  // that flag is set.
  if (timer == nullptr) return;
  KS_stop_timer(timer);
  KS_start_timer(timer, rtxc_timer_convert_ms_to_ticks(kWatchdogMs), 0, signal);
  *armed = true;
  *at = KS_inqtime();
}

void F::TimerStop(CLKBLK* timer, bool* armed) {
  if (timer != nullptr && *armed) KS_stop_timer(timer);
  *armed = false;
}

void F::WatchdogArm() { TimerArm(watchdog, signals[kSigWatchdog], &watchdogArmed, &watchdogAt); }

// A timer signal may still be pending from a run that has since finished. Measuring from the
// latest arming makes such a signal harmless to the run that follows, whose period has only begun.
bool F::Expired(TICKS armedAt) { return KS_inqtime() - armedAt >= rtxc_timer_convert_ms_to_ticks(kWatchdogMs); }

void F::WatchdogStop() { TimerStop(watchdog, &watchdogArmed); }

// Works in two steps for one run: the first expiry clears the engine and waits another period, the
// second gives the map up.
void F::Watchdog() {
  if (!watchdogArmed || inTME >= nChannels || !Expired(watchdogAt)) return;
  watchdogArmed = false;
  sChannel& k = ch[inTME];
  if (!k.watchdogCleared) {
    // Clear the engine's TME and its status, so that a TME-done of the
    // cleared run completes nothing; a NORM-done cleared with it is raised.
    LUMO_ERR("%s: TME of channel %u did not finish: cleared\n", Name(), k.index);
    k.drv->TMEClear();
    u32 status = 0;
    k.drv->ClearInterruptStatusBitsVuno(&status, true);
    if (status & kStatusNORMDone) KS_signal(signals[kSigNORM]);
    k.watchdogCleared = 1;
    WatchdogArm();
    return;
  }
  // No TME-done in a second period either: the map is dropped and the stage
  // freed, so that the other channels' maps are served.
  LUMO_ERR("%s: TME of channel %u still not done: map dropped\n", Name(), k.index);
  k.drv->EnableTMEDoneInterrupt(false);
  k.drv->TMEBlockEnable(false);
  // The event must suit the channel's state. Stopping leaves only on Done, while Done in Running
  // would send an unfinished map to the detector, so there it has to be Drop.
  int const state = CFSM::instance->Get(k.tme);
  Post(k.tme, state == int(kStStopping) ? kEvDone : kEvDrop);
}

// ---- NORM watchdog ----

void F::NormWatchdogArm() { TimerArm(normWatchdog, signals[kSigNormWatchdog], &normWatchdogArmed, &normWatchdogAt); }

void F::NormWatchdogStop() { TimerStop(normWatchdog, &normWatchdogArmed); }

// NORM writes into a request entry the detector owns: a run is stopped in
// the engine before its request is dropped, so that nothing writes into the
// entry once it is free. A NORM-done of the reset run is cleared with it; a
// TME-done cleared with it is raised again.
void F::NormWatchdog() {
  // Unlike TME, NORM gets no second period: the first expiry resets the run and drops its request.
  if (!normWatchdogArmed || inNORM >= nChannels || !Expired(normWatchdogAt)) return;
  normWatchdogArmed = false;
  sChannel& k = ch[inNORM];
  LUMO_ERR("%s: NORM of channel %u did not finish: request dropped\n", Name(), k.index);
  k.drv->EnableNORMDoneInterrupt(false);
  if (k.drv->NORMReset() != 0) LUMO_ERR("%s: NORM of channel %u did not reset\n", Name(), k.index);
  k.drv->NORMBlockEnable(false);
  u32 status = 0;
  k.drv->ClearInterruptStatusBitsVuno(&status, true);
  if (status & kStatusTMEDone) KS_signal(signals[kSigTME]);
  int const state = CFSM::instance->Get(k.norm);
  // As in the TME watchdog, Stopping is left only by Done, and in Running a Done would report the
  // request as completed.
  Post(k.norm, state == int(kStStopping) ? kEvDone : kEvDrop);
}

// ---- NORM ----

int F::NORMReady(void* c, long) {
  F* f = static_cast<F*>(c);
  if (f->normFifo.Count() != 0) f->Post(f->normMain, kEvInput);
  return 0;
}

// The NORM counterpart of TMEDispatch: the request is peeked at here and taken by
// ChNORMInputProcess. A refused one goes through DropRequest, not a plain Release, because a
// request entry of the detector belongs to it.
int F::NORMDispatch(void* c, long) {
  F* f = static_cast<F*>(c);
  CBuffer* b = static_cast<CBuffer*>(f->normFifo.PeekByIndex(0));
  if (b == nullptr) {
    f->Post(f->normMain, kEvDrop);
    return 0;
  }
  u32 const k = b->address[0] != nullptr && b->size[0] >= sizeof(sNhipNormRequest) ? Rd<u32>(Plane(b), 0) : kNone;
  if (k >= f->nChannels || CFSM::instance->Get(f->ch[k].norm) == int(kStStopped)) {
    f->normFifo.Get();
    f->DropRequest(b);
    f->Post(f->normMain, kEvDrop);
    return 0;
  }
  f->Post(f->normMain, kEvGo);
  f->Post(f->ch[k].norm, kEvGo);
  return 0;
}

// Checks a request, lays it out in its entry and starts NORM. As with TME, normDrop stays set on
// every path that does not start the engine, and ChNORMWaitDone then posts the Drop.
int F::ChNORMInputProcess(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  CBuffer* b = static_cast<CBuffer*>(f->normFifo.Get());
  k.request = b;
  k.normDrop = 1;
  if (b == nullptr) return 0;
  f->inNORM = k.index;
  sNhipNormRequest r;
  memcpy(&r, b->address[0], sizeof r);
  _NHIP_NORM_REQ* e = CBEFDProcessorVuno::EntryOf(reinterpret_cast<void*>(uintptr_t(r.entryAddress)));
  // The entry must be a known one and owned by the channel that sent the request, so that one
  // channel cannot have NORM write into another's entry.
  if (e == nullptr || e->owner != k.index || nhipnorm::CheckRequest(&r.frame, &r.batch) != 0) {
    LUMO_ERROR(f->DbgLevelGet(), "%s: NORM request of channel %u refused\n", f->Name(), k.index);
    return 0;
  }
  u32 const stride = r.frame.stride;
  // The path is chosen once and given to both the allocation and the ROI conversion, which must
  // agree on it.
  u32 const path = k.drv->NormGetPath(&r.batch, r.rois, stride);
  // The descriptors are written into the entry itself, 192 bytes from its start.
  u8* descriptors = reinterpret_cast<u8*>(e) + 192;
  if (k.drv->NormAllocRequest(r.batch.patchSize, r.batch.flags, path, r.batch.count, e) != 0 ||
      k.drv->NormConvertROIs(&r.batch, r.rois, stride, r.frame.address, path, descriptors) != 0) {
    LUMO_ERROR(f->DbgLevelGet(), "%s: NORM request of channel %u cannot be laid out\n", f->Name(), k.index);
    return 0;
  }
  e->descriptors = u64(uintptr_t(descriptors));
  e->frame[0] = r.frame.width;
  e->frame[1] = r.frame.height;
  e->frame[2] = r.frame.stride;
  e->frame[3] = r.frame.reserved;
  e->frameAddress = r.frame.address;
  // The table address is passed on only if one of flag bits 2 to 8 is set: flags of 0x004 keep it,
  // flags of 0x003 give 0.
  e->lut = (r.batch.flags & 0x1FC) != 0 ? r.batch.lut : 0;
  // Enabled before the start so that a quick NORM-done is not missed; a failed start undoes both.
  k.drv->EnableNORMDoneInterrupt(true);
  k.drv->NORMBlockEnable(true);
  if (k.drv->NormStart(e) != 0) {
    k.drv->EnableNORMDoneInterrupt(false);
    k.drv->NORMBlockEnable(false);
    return 0;
  }
  k.normDrop = 0;
  f->NormWatchdogArm();
  return 0;
}

int F::ChNORMWaitDone(void* c, long) {
  sChannel& k = *static_cast<sChannel*>(c);
  if (k.normDrop) k.owner->Post(k.norm, kEvDrop);
  return 0;
}

// Settles both halves of a request: the detector's entry is completed or dropped, and the buffer
// that carried the request is released.
int F::ChNORMProcessCompleted(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  f->NormWatchdogStop();
  k.drv->EnableNORMDoneInterrupt(false);
  k.drv->NORMBlockEnable(false);
  CBuffer* b = k.request;
  k.request = nullptr;
  if (b != nullptr) {
    sNhipNormRequest r;
    memcpy(&r, b->address[0], sizeof r);
    _NHIP_NORM_REQ* e = CBEFDProcessorVuno::EntryOf(reinterpret_cast<void*>(uintptr_t(r.entryAddress)));
    // A run whose reads or writes the engine's DMA refused has no maps.
    u32 const error = k.drv->GetErrorStat() & CNHFD1p4Drv::kErrorNORMDma;
    if (error != 0) {
      LUMO_ERROR(f->DbgLevelGet(), "%s: NORM of channel %u failed (DMA error %#x): request dropped\n", f->Name(),
                 k.index, error);
      // Cleared so that the next request's check does not find this run's error.
      k.drv->ClearErrorStat();
    }
    if (e != nullptr) {
      // The engine wrote the result behind the CPU's cache, so stale lines are discarded before
      // the detector is told that the result is ready.
      lumoCacheInvalidate(reinterpret_cast<void const*>(uintptr_t(e->result)), e->size);
      if (error != 0)
        nhipnorm::Drop(e);
      else
        nhipnorm::Complete(e);
    }
    b->Release();
  }
  f->inNORM = kNone;
  f->Post(f->normMain, kEvDone);
  return 0;
}

int F::ChNORMInputDropped(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  // When the FIFO turned out empty, inNORM was never set to this channel, and the timer is not
  // this channel's to stop.
  if (f->inNORM == k.index) f->NormWatchdogStop();
  f->DropRequest(k.request);
  k.request = nullptr;
  f->inNORM = kNone;
  f->Post(f->normMain, kEvDone);
  return 0;
}

// No run of this channel is in progress, so the engine is not touched. The PRE machine hears
// nothing here: its stop waits for the TME stage alone.
int F::ChNORMStopInReady(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  f->DropRequest(k.request);
  k.request = nullptr;
  f->PurgeRequests(k.index);
  f->StopDone(k.index, false);
  return 0;
}

// The run was left to end before its entry is dropped, so NORM no longer writes into the entry
// when it is given back.
int F::ChNORMStopped(void* c) {
  sChannel& k = *static_cast<sChannel*>(c);
  F* f = k.owner;
  k.drv->EnableNORMDoneInterrupt(false);
  k.drv->NORMBlockEnable(false);
  f->DropRequest(k.request);
  k.request = nullptr;
  f->PurgeRequests(k.index);
  if (f->inNORM == k.index) {
    f->inNORM = kNone;
    f->NormWatchdogStop();
  }
  f->Post(f->normMain, kEvDone);
  f->StopDone(k.index, false);
  return 0;
}

// One turn of the FIFO as in PurgeMaps, but each removed request also gives up its entry through
// DropRequest.
void F::PurgeRequests(u32 channel) {
  u64 const n = normFifo.Count();
  for (u64 i = 0; i < n; ++i) {
    CBuffer* b = static_cast<CBuffer*>(normFifo.Get());
    if (b == nullptr) break;
    u32 const k = b->address[0] != nullptr && b->size[0] >= sizeof(sNhipNormRequest) ? Rd<u32>(Plane(b), 0) : kNone;
    if (k == channel || k >= nChannels)
      DropRequest(b);
    else
      normFifo.Put(b);
  }
}

// ---- tables ----

#define S(id, enter) FSMState(id, #id, enter)
#define T(ev, to, act) FSMTransition(ev, #ev, to, #to, act)

// Returns one of four static tables, so the pointer stays valid for as long as the machines run: 0
// and 1 are the main TME and NORM machines, 2 the channel TME machine, any other value the channel
// NORM machine.
sCFSMElem const* CBEFDProcVuno::StageTable(u32 which) {
  // The macros turn these names into the state and event strings, so main and channel machines
  // have their own names for shared values: StageDispatch and ChStageRunning are both kStRunning.
  enum : u32 {
    StageIdle = F::kStIdle,
    StageReady = F::kStReady,
    StageDispatch = F::kStRunning,
    StageBusy = F::kStBusy,
    ChStageStopped = F::kStStopped,
    ChStageReady = F::kStReady,
    ChStageRunning = F::kStRunning,
    ChStageStopping = F::kStStopping,
    Start = F::kEvStart,
    Stop = F::kEvStop,
    Input = F::kEvInput,
    Go = F::kEvGo,
    Done = F::kEvDone,
    Drop = F::kEvDrop,
  };
  // Dispatch ends in Drop, which returns to Ready for the next entry, or in Go, which holds the
  // stage Busy until the channel answers Done. That wait is what keeps a single map in the engine
  // at a time.
  static constexpr sCFSMElem kTME[] = {
      FSMHeader("procFSMDefinitionTME"),
      S(StageIdle, nullptr),
      T(Start, StageReady, nullptr),
      S(StageReady, &F::TMEReady),
      T(Stop, StageIdle, nullptr),
      T(Input, StageDispatch, nullptr),
      S(StageDispatch, &F::TMEDispatch),
      T(Drop, StageReady, nullptr),
      T(Go, StageBusy, nullptr),
      S(StageBusy, nullptr),
      T(Input, StageBusy, nullptr),
      T(Done, StageReady, nullptr),
      FSMEnd(),
  };
  static constexpr sCFSMElem kNORM[] = {
      FSMHeader("procFSMDefinitionNORM"),
      S(StageIdle, nullptr),
      T(Start, StageReady, nullptr),
      S(StageReady, &F::NORMReady),
      T(Stop, StageIdle, nullptr),
      T(Input, StageDispatch, nullptr),
      S(StageDispatch, &F::NORMDispatch),
      T(Drop, StageReady, nullptr),
      T(Go, StageBusy, nullptr),
      S(StageBusy, nullptr),
      T(Input, StageBusy, nullptr),
      T(Done, StageReady, nullptr),
      FSMEnd(),
  };
  // Stop in Ready takes effect at once. In Running it only moves to Stopping, where Done is the
  // one way out, so the map is not released while the engine may still write into it.
  static constexpr sCFSMElem kChTME[] = {
      FSMHeader("channelFSMDefinitionTME"),
      S(ChStageStopped, nullptr),
      T(Start, ChStageReady, nullptr),
      S(ChStageReady, nullptr),
      T(Go, ChStageRunning, &F::ChTMEInputProcess),
      T(Stop, ChStageStopped, &F::ChTMEStopInReady),
      S(ChStageRunning, &F::ChTMEWaitDone),
      T(Done, ChStageReady, &F::ChTMEProcessCompleted),
      T(Drop, ChStageReady, &F::ChTMEInputDropped),
      T(Stop, ChStageStopping, nullptr),
      S(ChStageStopping, nullptr),
      T(Done, ChStageStopped, &F::ChTMEStopped),
      FSMEnd(),
  };
  // As the TME machine; a request the engine cannot take is dropped.
  static constexpr sCFSMElem kChNORM[] = {
      FSMHeader("channelFSMDefinitionNORM"),
      S(ChStageStopped, nullptr),
      T(Start, ChStageReady, nullptr),
      S(ChStageReady, nullptr),
      T(Go, ChStageRunning, &F::ChNORMInputProcess),
      T(Stop, ChStageStopped, &F::ChNORMStopInReady),
      S(ChStageRunning, &F::ChNORMWaitDone),
      T(Done, ChStageReady, &F::ChNORMProcessCompleted),
      T(Drop, ChStageReady, &F::ChNORMInputDropped),
      T(Stop, ChStageStopping, nullptr),
      S(ChStageStopping, nullptr),
      T(Done, ChStageStopped, &F::ChNORMStopped),
      FSMEnd(),
  };
  switch (which) {
    case 0: return kTME;
    case 1: return kNORM;
    case 2: return kChTME;
    default: return kChNORM;
  }
}
