// The face-detection engine filter: construction, pins, signals, commands.
// The stage machines are in CBEFDProcVunoStage.cpp.
#include "filters/BE/CBEFDProcVuno.h"

#include <string.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

enum : u32 {
  kCmdReset = 0,
  kCmdModeSet = 1,
  kCmdSetOutputImage = 2,
  kCmdSetCropRegion = 3,
  kCmdBankMode = 6,
  kCmdFlushQueues = 7,
  kCmdPixelFormat = 8,
  kCmdPREControl = 9,
  kCmdParamReset = 10,
  kCmdCount = 11,
};

// The fixed NORM configuration of every channel start: mode byte 0x80, both
// scale codes 1, no shift, and the eight output masks.
constexpr u32 kNormConfig[9] = {0x00010180u, 0x800003, 0x1C, 0xE0, 0x700, 0x3800, 0x1C000, 0xE0000, 0x700000};

}  // namespace

CBEFDProcVuno::CBEFDProcVuno(char const* name, CObject* parent, int priority, u32, unsigned long channels, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, 2, 1),
      nChannels(channels < kChannels ? u32(channels) : u32(kChannels)),
      tmeFifo(kTMEFifo),
      normFifo(kNormFifo) {
  CFSM* fsm = CFSM::instance;
  char n[48];
  for (u32 c = 0; c < nChannels; ++c) {
    sChannel& k = ch[c];
    k.owner = this;
    k.index = u16(c);
    k.bankMode = 2;
    k.processFreq = 1;
    lumo_snprintf(n, sizeof n, "NHFDDrv%02u", c);
    k.drv = new CNHFD1p4Drv(n, this, CNHFD1p4Drv::kWindowA, 0x1000, CNHFD1p4Drv::kWindowB, 0x100, c != 0, c);
    if (fsm == nullptr) continue;
    lumo_snprintf(n, sizeof n, "FSMCh%02u", c);
    k.pre = fsm->Create(PRETable(1), n, &k, kChCreated, 16, 0, 10);
    lumo_snprintf(n, sizeof n, "FSMTMECh%02u", c);
    k.tme = fsm->Create(StageTable(2), n, &k, kStStopped, 16, 0, 10);
    lumo_snprintf(n, sizeof n, "FSMNORMCh%02u", c);
    k.norm = fsm->Create(StageTable(3), n, &k, kStStopped, 16, 0, 10);
  }
  if (fsm != nullptr) {
    tmeMain = fsm->Create(StageTable(0), "FSMTME", this, kStIdle, 16, 0, 10);
    normMain = fsm->Create(StageTable(1), "FSMNORM", this, kStIdle, 16, 0, 10);
    preMain = fsm->Create(PRETable(0), "FSMPRE", this, kPreCreated, 16, 0, 10);
  }
  for (long& s : signals) s = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  watchdog = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
  normWatchdog = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
  preWatchdog = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) irqHandle = cfg->InterruptRegister(kIrqSource, &ISR, this);
  // Without the interrupt no stage completes; the TME watchdog still frees
  // the TME stage.
  if (irqHandle == 0) LUMO_ERR("%s: engine interrupt not registered\n", name);
  bool ok = tmeMain != nullptr && normMain != nullptr && preMain != nullptr && watchdog != nullptr && normWatchdog != nullptr && preWatchdog != nullptr &&
            tmeFifo.Ready() && normFifo.Ready();
  for (long s : signals) ok = ok && s != 0;
  for (u32 c = 0; c < nChannels; ++c) ok = ok && ch[c].drv != nullptr && ch[c].pre != nullptr && ch[c].tme != nullptr && ch[c].norm != nullptr;
  if (!ok) {
    LUMO_ERR("%s: engine filter not made (machines, signals or timer missing)\n", name);
    return;
  }
  for (u32 c = 0; c < nChannels; ++c)
    if (ch[c].drv->Reset() != 0) LUMO_ERR("%s: engine of channel %u did not reset\n", name, c);
  // The task only hands stages on: its deepest path is a few hundred bytes.
  spawned = Spawn(4096, kSignals, signals, false) == 0;
  if (spawned) Setup();
}

CBEFDProcVuno::CBEFDProcVuno(char const* name, CObject* parent, int priority, unsigned long inChannels,
                             unsigned long outChannels, unsigned long inPorts, unsigned long outPorts,
                             unsigned long inputsPerPort, unsigned long outputsPerPort, unsigned long poolsPerPort)
    : CMultiFilter(name, parent, priority, inChannels, outChannels, inPorts, outPorts, inputsPerPort, outputsPerPort,
                   poolsPerPort),
      nChannels(0),
      tmeFifo(kTMEFifo),
      normFifo(kNormFifo) {}

CBEFDProcVuno::~CBEFDProcVuno() {
  if (irqHandle != 0)
    if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) cfg->InterruptUnregister(irqHandle);
  if (irqUnmasked)
    if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) cfg->Mask(kIrqSource);
  CLKBLK* const timers[3] = {watchdog, normWatchdog, preWatchdog};
  for (CLKBLK* t : timers)
    if (t != nullptr && CTimerPool::instance != nullptr) {
      KS_stop_timer(t);
      CTimerPool::instance->Return(t);
    }
  // The signals are the task's: they go back with it, unless it never ran.
  if (!spawned)
    for (long s : signals)
      if (s != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(s);
  // Buffers still held go back to their pools; requests still queued or in
  // NORM are dropped, so that no table entry waits for them.
  for (u32 c = 0; c < nChannels; ++c) {
    ReleaseMap(ch[c].map);
    DropRequest(ch[c].request);
    ch[c].map = ch[c].request = nullptr;
  }
  while (CBuffer* b = static_cast<CBuffer*>(tmeFifo.Get())) b->Release();
  for (; offlineCount != 0; --offlineCount, offlineHead = (offlineHead + 1) % kOfflineQueue)
    OfflineRelease(offlineQueue[offlineHead]);
  OfflineRelease(inPRE);
  OfflineRelease(arriving);
  OfflineRelease(preDone);
  while (CBuffer* b = static_cast<CBuffer*>(normFifo.Get())) DropRequest(b);
  CFSM* fsm = CFSM::instance;
  for (u32 c = 0; c < nChannels; ++c) {
    if (fsm != nullptr) {
      if (ch[c].pre != nullptr) fsm->Delete(ch[c].pre);
      if (ch[c].tme != nullptr) fsm->Delete(ch[c].tme);
      if (ch[c].norm != nullptr) fsm->Delete(ch[c].norm);
    }
    delete ch[c].drv;
  }
  if (fsm != nullptr) {
    if (tmeMain != nullptr) fsm->Delete(tmeMain);
    if (normMain != nullptr) fsm->Delete(normMain);
    if (preMain != nullptr) fsm->Delete(preMain);
  }
}

void CBEFDProcVuno::Post(void* machine, u32 event) {
  if (machine != nullptr) CFSM::instance->PostCallback(machine, int(event), nullptr);
}

// ---- interrupt and signals ----

int CBEFDProcVuno::ISR(void* context, u32, u32) {
  CBEFDProcVuno* f = static_cast<CBEFDProcVuno*>(context);
  if (f->nChannels == 0 || f->ch[0].drv == nullptr) return 1;
  // Without PRE control the PRE bits are left alone: PRE runs in the
  // back-end job, not here.
  u32 status = 0;
  f->ch[0].drv->ClearInterruptStatusBitsVuno(&status, !f->preControl);
  if (f->preControl && (status & kStatusPREDone)) KS_ISRsignal(f->signals[kSigPRE]);
  if (status & kStatusTMEDone) KS_ISRsignal(f->signals[kSigTME]);
  if (status & kStatusNORMDone) KS_ISRsignal(f->signals[kSigNORM]);
  return 1;
}

int CBEFDProcVuno::SignalProcessor(long s) {
  if (s == signals[kSigPRE]) {
    // Taken only while a lent frame is in PRE.
    Post(preMain, kEvDone);
  } else if (s == signals[kSigTME]) {
    // A TME-done of a run the watchdog cleared completes nothing.
    if (inTME < nChannels && !ch[inTME].watchdogCleared) Post(ch[inTME].tme, kEvDone);
  } else if (s == signals[kSigNORM]) {
    if (inNORM < nChannels) Post(ch[inNORM].norm, kEvDone);
  } else if (s == signals[kSigWatchdog]) {
    Watchdog();
  } else if (s == signals[kSigNormWatchdog]) {
    NormWatchdog();
  } else if (s == signals[kSigPREWatchdog]) {
    PREWatchdog();
  }
  return 0;
}

// ---- lifecycle ----

int CBEFDProcVuno::SetupExecute() {
  for (u32 c = 0; c < nChannels; ++c) Post(ch[c].pre, kEvReset);
  Post(preMain, kEvSetUp);
  return 0;
}

int CBEFDProcVuno::TearDownExecute() {
  Post(preMain, kEvTearDown);
  for (u32 c = 0; c < nChannels; ++c) Post(ch[c].pre, kEvTearDown);
  return 0;
}

int CBEFDProcVuno::Started() {
  if (!irqUnmasked)
    if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) irqUnmasked = cfg->Unmask(kIrqSource) == 0;
  Post(preMain, kEvStart);
  Post(tmeMain, kEvStart);
  Post(normMain, kEvStart);
  return 0;
}

int CBEFDProcVuno::Stopped() {
  if (irqUnmasked)
    if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) cfg->Mask(kIrqSource);
  irqUnmasked = false;
  Post(preMain, kEvStop);
  Post(tmeMain, kEvStop);
  Post(normMain, kEvStop);
  return 0;
}

int CBEFDProcVuno::ChannelStarted(unsigned long c) {
  if (!ValidChannel(c)) return 0;
  sChannel& k = ch[c];
  k.feedbackPending = 0;
  k.drv->NormInit(kNormConfig);
  // The channel's frame flow streams its pictures into PRE: the engine's
  // PRE block is on while any channel is started.
  preChannels |= 1u << c;
  k.drv->PREBlockEnable(true);
  Post(k.pre, kEvStart);
  Post(k.tme, kEvStart);
  Post(k.norm, kEvStart);
  return 0;
}

int CBEFDProcVuno::ChannelStopped(unsigned long c) {
  if (!ValidChannel(c)) return 0;
  sChannel& k = ch[c];
  // Lent frames of the channel go back; a playback run of it that has not
  // finished (PRE-done lost) is reset, so that the next one can start.
  preChannels &= ~(1u << c);
  OfflineChannelStopped(u32(c));
  // The channel's PRE machine stops its TME stage; one that is not started
  // leaves that to the stop itself.
  Post(k.pre, kEvStop);
  int const tme = CFSM::instance->Get(k.tme);
  if (tme == int(kStReady) || tme == int(kStRunning)) Post(k.tme, kEvStop);
  Post(k.norm, kEvStop);
  // One PRE block serves every channel: it goes off with the last one.
  if (preChannels == 0) k.drv->PREBlockEnable(false);
  // A TME or NORM still running holds the stop until it completes (or is
  // dropped by its watchdog).
  if (CFSM::instance->Get(k.tme) == int(kStStopping) || CFSM::instance->Get(k.norm) == int(kStStopping)) {
    stopCmd[c] = CurrentCmd();
    CmdDeferringRequest();
  }
  if (lastSetUp == c) lastSetUp = kNone;
  return 0;
}

void CBEFDProcVuno::StopDone(u32 c, bool fromTME) {
  if (c >= nChannels || stopCmd[c] == nullptr) return;
  if (CFSM::instance->Get(fromTME ? ch[c].norm : ch[c].tme) == int(kStStopping)) return;
  sCIOObjectCmd* cmd = stopCmd[c];
  stopCmd[c] = nullptr;
  CmdRelease(cmd);
}

// ---- pins ----

void CBEFDProcVuno::ReleaseMap(CBuffer* b) {
  if (b != nullptr) b->Release();
}

void CBEFDProcVuno::DropRequest(CBuffer* b) {
  if (b == nullptr) return;
  if (b->address[0] != nullptr && b->size[0] >= sizeof(sNhipNormRequest)) {
    sNhipNormRequest r;
    memcpy(&r, b->address[0], sizeof r);
    if (r.entryAddress != 0) nhipnorm::Drop(reinterpret_cast<_NHIP_NORM_REQ*>(uintptr_t(r.entryAddress)));
  }
  b->Release();
}

int CBEFDProcVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                   void* extra) {
  u32 const c = u32(IndexChannel(pin));
  u32 const port = u32(pin % kInputs);
  if (count == 0 || buffers == nullptr) return 0;
  if (!ValidChannel(c)) {
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i] != nullptr) buffers[i]->Release();
    return 0;
  }
  if (preControl && (port == kPortFrame0 || port == kPortFrame2 || port == kPortFrame3)) {
    OfflineQueue(c, count, buffers, extraSize, extra);
    return 0;
  }
  CBuffer* b = buffers[0];
  for (unsigned long i = 1; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  if (b == nullptr) return 0;
  switch (port) {
    case kPortFeedback:
      if (b->address[0] != nullptr && b->size[0] >= kFeedbackBytes) {
        memcpy(ch[c].feedback, b->address[0], kFeedbackBytes);
        ch[c].feedbackPending = 1;
      } else {
        LUMO_ERR("%s: feedback buffer of %u bytes refused\n", Name(), b->size[0]);
      }
      ForwardFeedback(c, b);
      return 0;
    case kPortMap:
      // While the host lends frames the detector works on those only.
      if (offline || tmeFifo.Put(b) != 0) {
        b->Release();
        return 0;
      }
      Post(tmeMain, kEvInput);
      return 0;
    case kPortNorm:
      if (normFifo.Put(b) != 0) {
        LUMO_ERR("NORM queue full!\n");
        DropRequest(b);
        return 0;
      }
      Post(normMain, kEvInput);
      return 0;
    default:
      // Frames for the PRE path while PRE control is off.
      b->Release();
      return 0;
  }
}

void CBEFDProcVuno::ForwardFeedback(u32 c, CBuffer* b) {
  CPipe* out = OutputPipe(OutputIndexCompose(c, 0, 1));
  if (out == nullptr) {
    b->Release();
    return;
  }
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence[c][1]++, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = b;
  out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
  b->Release();
}

// ---- commands ----

int CBEFDProcVuno::Send(u32 id, unsigned long c, bool now, void const* data, u32 bytes) {
  sCIOObjectCmd m;
  memset(&m, 0, sizeof m);
  if (16 + bytes > sizeof m.args) return -1;
  m.id = i32(id);
  u64 const channel = c;
  u32 const flag = now ? 1 : 0;
  memcpy(m.args, &channel, 8);
  memcpy(m.args + 8, &flag, 4);
  if (data != nullptr) memcpy(m.args + 16, data, bytes);
  m.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + 16 + bytes);
  return Cmd(&m, -1);
}

int CBEFDProcVuno::Reset(unsigned long, bool) { return 0; }

int CBEFDProcVuno::ModeSet(u32 mode, bool now) {
  if (!preControl) return 0;
  return Send(kCmdModeSet, 0, now, &mode, sizeof mode);
}

void CBEFDProcVuno::ModeApply(u32 mode) {
  bool const streams = mode == kModeStreaming || mode == kModeMemoryAndStreaming;
  for (u32 c = 0; c < nChannels; ++c) {
    sChannel& k = ch[c];
    u32 const old = k.bankMode;
    if (!((old == kBankDouble && streams) || (old == kBankSingle && mode == kModeOffline))) continue;
    k.bankMode = old == kBankDouble ? kBankSingle : kBankDouble;
    k.drv->SetInputStreamingMode(old == kBankSingle ? 1 : 0);
    UnArmSource(c, k.drv->Bank());
  }
  offline = mode == kModeOffline;
}

void CBEFDProcVuno::ModeDeferredRun() {
  if (modeCmd == nullptr || preBusy) return;
  sCIOObjectCmd* cmd = modeCmd;
  modeCmd = nullptr;
  ModeApply(modePending);
  CmdRelease(cmd);
}

// The playback go is one register for both banks.
void CBEFDProcVuno::UnArmSource(u32 c, u32 bank) {
  if (c < nChannels && bank <= 1) ch[c].drv->PlayBackModeStop();
}

// The PRE path's sizes: stored on the filter's task while PRE control is
// on, accepted and ignored otherwise.
int CBEFDProcVuno::SetOutputImage(unsigned long c, u16 width, u16 height, bool now) {
  if (!preControl) return 0;
  if (!ValidChannel(c)) return -1;
  u16 const d[2] = {width, height};
  return Send(kCmdSetOutputImage, c, now, d, sizeof d);
}

int CBEFDProcVuno::SetCropRegion(unsigned long c, u16 width, u16 height, sBTRect crop, u16, bool half, bool now) {
  if (!preControl) return 0;
  if (!ValidChannel(c)) return -1;
  u32 d[7] = {width, height, crop.x, crop.y, crop.width, crop.height, half ? 1u : 0u};
  return Send(kCmdSetCropRegion, c, now, d, sizeof d);
}
int CBEFDProcVuno::SetBEIFPixelFormat(unsigned long, u32, u32) { return 0; }

int CBEFDProcVuno::GetMapSize(unsigned long c, u16* w1, u16* h1, u16* w2, u16* h2) {
  if (!ValidChannel(c)) return -1;
  sChannel const& k = ch[c];
  return CBEFDProcVuno::QueryMapSize(c, k.cropWidth, k.cropHeight, k.crop, k.outWidth, k.outHeight, w1, h1, w2, h2);
}

int CBEFDProcVuno::QueryMapSize(unsigned long c, u16 width, u16 height, sBTRect crop, u16 ow, u16 oh, u16* w1,
                                u16* h1, u16* w2, u16* h2) {
  if (!ValidChannel(c)) return -1;
  u32 o[4] = {};
  ch[c].drv->GetActualMapSize(width, height, crop, ow, oh, u16(2 * ow), u16(2 * oh), &o[0], &o[1], &o[2], &o[3]);
  u16* out[4] = {w1, h1, w2, h2};
  for (u32 i = 0; i < 4; ++i)
    if (out[i] != nullptr) *out[i] = u16(o[i]);
  return 0;
}

int CBEFDProcVuno::RegisterBankOpModeSet(unsigned long c, u32 mode) {
  if (!ValidChannel(c)) return -1;
  return Send(kCmdBankMode, c, true, &mode, sizeof mode);
}

int CBEFDProcVuno::FlushQueues(unsigned long c) {
  if (!ValidChannel(c)) return -1;
  return Send(kCmdFlushQueues, c, true, nullptr, 0);
}

int CBEFDProcVuno::SetProcessFreq(unsigned long c, u32 frequency) {
  if (!ValidChannel(c)) return -1;
  ch[c].processFreq = frequency;
  return 0;
}

int CBEFDProcVuno::PREControlEnable(bool on) {
  // One flag read by the task and its interrupt; the frames already queued
  // are served, new ones are released once it is off.
  preControl = on;
  return 0;
}

int CBEFDProcVuno::ParamReset(unsigned long c) {
  if (!ValidChannel(c)) return -1;
  return Send(kCmdParamReset, c, true, nullptr, 0);
}

int CBEFDProcVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (id >= kCmdCount || args == nullptr || size < 16) return -1;
  u8 const* a = static_cast<u8 const*>(args);
  if (id == kCmdModeSet) {
    if (size < 20) return -1;
    u32 mode;
    memcpy(&mode, a + 16, 4);
    // A newer mode supersedes one still waiting; its sender is released.
    if (modeCmd != nullptr) CmdRelease(modeCmd);
    modeCmd = nullptr;
    // Without a set-up main machine nothing would run it later.
    if (preMain == nullptr || PREState() == int(kPreCreated)) {
      ModeApply(mode);
      return 0;
    }
    // The main PRE machine runs it once it is stopped or ready: between
    // lent frames, never under one in PRE.
    modeCmd = CurrentCmd();
    modePending = mode;
    CmdDeferringRequest();
    Post(preMain, kEvCommand);
    return 0;
  }
  u64 c;
  memcpy(&c, a, 8);
  if (!ValidChannel(c)) return -1;
  sChannel& k = ch[c];
  switch (id) {
    case kCmdBankMode: {
      if (size < 20) return -1;
      memcpy(&k.bankMode, a + 16, 4);
      return 0;
    }
    case kCmdSetOutputImage: {
      if (size < 20) return -1;
      u16 d[2];
      memcpy(d, a + 16, sizeof d);
      k.outWidth = d[0], k.outHeight = d[1];
      return 0;
    }
    case kCmdSetCropRegion: {
      if (size < 16 + 28) return -1;
      u32 d[7];
      memcpy(d, a + 16, sizeof d);
      k.cropWidth = u16(d[0]), k.cropHeight = u16(d[1]);
      k.half = d[6] != 0;
      k.crop = {d[2], d[3], d[4], d[5]};
      if (k.half) k.crop.x = (k.crop.x / 2) & ~1u, k.crop.width /= 2;
      return 0;
    }
    case kCmdFlushQueues:
      PurgeMaps(u32(c));
      PurgeRequests(u32(c));
      return 0;
    case kCmdParamReset:
      k.tmeGeneration = 0;
      k.tmeWidth = k.tmeHeight = 0;
      k.outWidth = k.outHeight = 0;
      k.crop = sBTRect{};
      k.cropWidth = k.cropHeight = 0;
      k.feedbackPending = 0;
      k.drv->ParamReset();
      if (lastSetUp == c) lastSetUp = kNone;
      return 0;
    default: return 0;
  }
}
