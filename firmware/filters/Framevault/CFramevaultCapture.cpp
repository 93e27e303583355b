// The frame history's commands and the capture side: picking the frames of a
// still request, sending them as captured frames with their own metadata
// copy and a regenerated host metadata record, and the multi-pass machine.
#include <string.h>

#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "rtxcapi.h"

namespace {
inline void Drop(CBuffer*& b) {
  if (b) b->Release();
  b = nullptr;
}
template <class T>
T Get(u8 const* p, u32 off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
template <class T>
void Set(u8* p, u32 off, T v) {
  memcpy(p + off, &v, sizeof v);
}
u8* Section(CBuffer* b, u32 s, u32 need) {
  if (!b || !b->address[0]) return nullptr;
  return CHostMetaDirectory::SectionGet(b->address[0], b->size[0], s, need);
}
bool AnyTrigger(sFramevaultFrameMeta const* f) { return f->trigger[0] || f->trigger[1] || f->trigger[2] || f->trigger[3]; }

// The multi-pass machine: (state, event) -> next state.
struct sFvTransition {
  u8 state, event, next;
};
constexpr sFvTransition kMultiPass[] = {{0, 0, 2}, {1, 1, 2}, {2, 1, 2}, {2, 2, 1}, {2, 3, 0}};
}  // namespace

// ---- Command proxies ----

int CFramevault::Command(u32 id, sFramevaultCmdArgs* a, u32 payload) {
  sCIOObjectCmd cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.id = (s32)id;
  a->status = -1;
  if (payload > sizeof a->p) payload = sizeof a->p;
  cmd.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4 + 8 + payload);
  memcpy(cmd.args, a, sizeof *a);
  if (Cmd(&cmd, -1) != 0) return -1;
  memcpy(a, cmd.args, sizeof *a);
  return a->status;
}

namespace {
sFramevaultCmdArgs Args(unsigned long ch) {
  sFramevaultCmdArgs a;
  memset(&a, 0, sizeof a);
  a.channel = (u32)(ch > 0xFFFFFFFFul ? 0xFFFFFFFFul : ch);
  return a;
}
}  // namespace

int CFramevault::Reset(unsigned long ch) {
  auto a = Args(ch);
  return Command(kFvCmdReset, &a, 0);
}
int CFramevault::PropertyWrite(unsigned long ch, u32 prop, u32 value) {
  auto a = Args(ch);
  Set<u32>(a.p, 0, prop), Set<u32>(a.p, 4, value);
  return Command(kFvCmdPropertyWrite, &a, 8);
}
int CFramevault::PropertyRead(unsigned long ch, u32 prop, u32* value) {
  auto a = Args(ch);
  Set<u32>(a.p, 0, prop);
  int r = Command(kFvCmdPropertyRead, &a, 8);
  if (r == 0 && value) *value = Get<u32>(a.p, 4);
  return r;
}
int CFramevault::RegisterBankOpModeSet(unsigned long ch, u32 mode) {
  auto a = Args(ch);
  Set<u32>(a.p, 0, mode);
  return Command(kFvCmdRegisterBankOpModeSet, &a, 4);
}
int CFramevault::DepthSet(unsigned long ch, u16 depth, u16 scheme) {
  auto a = Args(ch);
  Set<u16>(a.p, 0, depth), Set<u16>(a.p, 2, scheme);
  return Command(kFvCmdDepthSet, &a, 4);
}
int CFramevault::SnapShot(unsigned long ch, sFramevaultSnapShot const& r) {
  auto a = Args(ch);
  memcpy(a.p, &r, sizeof r);
  return Command(kFvCmdSnapShot, &a, sizeof r);
}
int CFramevault::FlushCapturedFrames(unsigned long ch) {
  auto a = Args(ch);
  return Command(kFvCmdFlushCapturedFrames, &a, 0);
}
int CFramevault::CaptureConfig(unsigned long ch, u32 mode) {
  auto a = Args(ch);
  Set<u32>(a.p, 0, mode);
  return Command(kFvCmdCaptureConfig, &a, 4);
}
int CFramevault::FlushMasterSlaveSyncFrames(unsigned long ch) {
  auto a = Args(ch);
  return Command(kFvCmdFlushMasterSlaveSyncFrames, &a, 0);
}
int CFramevault::MSControlEnable(u32 mask) {
  auto a = Args(mask);
  return Command(kFvCmdMSControlEnable, &a, 0);
}
int CFramevault::SuspendQueue(unsigned long ch, u16 suspend) {
  auto a = Args(ch);
  Set<u16>(a.p, 0, suspend);
  return Command(kFvCmdSuspendQueue, &a, 2);
}
int CFramevault::PTSRangeGet(unsigned long ch, u64* oldest, u64* newest) {
  auto a = Args(ch);
  int r = Command(kFvCmdPTSRangeGet, &a, 16);
  if (r == 0) {
    if (oldest) *oldest = Get<u64>(a.p, 0);
    if (newest) *newest = Get<u64>(a.p, 8);
  }
  return r;
}
int CFramevault::LockLTM(unsigned long ch, bool lock) {
  auto a = Args(ch);
  a.p[0] = lock;
  return Command(kFvCmdLockLTM, &a, 1);
}
int CFramevault::CmdReleaseInternalBuffers(unsigned long ch) {
  auto a = Args(ch);
  return Command(kFvCmdReleaseInternalBuffers, &a, 0);
}
int CFramevault::SlaveCameraProcessingConfig(unsigned long ch, u32 mode) {
  auto a = Args(ch);
  Set<u32>(a.p, 0, mode);
  return Command(kFvCmdSlaveCameraProcessingConfig, &a, 4);
}
int CFramevault::BracketingTuningSet(unsigned long ch, void const* tuning) {
  auto a = Args(ch);
  Set<u64>(a.p, 0, (u64)(uintptr_t)tuning);
  return Command(kFvCmdBracketingTuningSet, &a, 8);
}
int CFramevault::GDEEnable(unsigned long ch, bool on, bool second) {
  auto a = Args(ch);
  a.p[0] = on, a.p[1] = second;
  return Command(kFvCmdGDEEnable, &a, 2);
}
int CFramevault::EnqueueFrameEnable(unsigned long ch, bool on, bool second) {
  auto a = Args(ch);
  a.p[0] = on, a.p[1] = second;
  return Command(kFvCmdEnqueueFrameEnable, &a, 2);
}
int CFramevault::MultiCamSessionsCreate(bool enable, u32 count, u32 const masks[3], u8 const map[4]) {
  auto a = Args(enable);
  Set<u32>(a.p, 0, count);
  for (int i = 0; i < 3; i++) Set<u32>(a.p, 4 + 4 * i, masks ? masks[i] : 0);
  for (int i = 0; i < 4; i++) a.p[16 + i] = map ? map[i] : 255;
  return Command(kFvCmdMultiCamSessionsCreate, &a, 20);
}

int CFramevault::GeneralProcessSessionStart(u32 kind, u16* id) {
  sFramevaultCmdArgs a;
  memset(&a, 0, sizeof a);
  Set<u32>(a.p, 0, kind);
  int const rc = Command(kFvCmdGeneralProcessSessionStart, &a, 8);
  if (id != nullptr) *id = Get<u16>(a.p, 4);
  return rc;
}
int CFramevault::GeneralProcessSessionStop(u16 id, u16* open) {
  sFramevaultCmdArgs a;
  memset(&a, 0, sizeof a);
  Set<u16>(a.p, 0, id);
  int const rc = Command(kFvCmdGeneralProcessSessionStop, &a, 8);
  if (open != nullptr) *open = Get<u16>(a.p, 4);
  return rc;
}
bool CFramevault::GeneralProcessSessionKind(u32 id, u32* kind) const {
  if (id >= kGPSessions || !gpSessions[id].inUse) return false;
  if (kind != nullptr) *kind = gpSessions[id].kind;
  return true;
}

// ---- Command handling ----

int CFramevault::CmdProcessor(unsigned long id, unsigned long, unsigned long, void* args) {
  sFramevaultCmdArgs* a = static_cast<sFramevaultCmdArgs*>(args);
  if (!a) return -1;
  a->status = -1;
  if (id > kFvCmdMultiCamSessionsCreate) {
    LUMO_WRN("ch=%u: command %lu is not known to the frame history", a->channel, id);
    return -1;
  }
  // Commands 6, 7, 11 and 20 carry no channel; 10, 11 and 20 have nothing to do here.
  if (id == kFvCmdMSControlEnable || id == kFvCmdMultiCamSessionsCreate || id == kFvCmdFlushMasterSlaveSyncFrames) {
    a->status = 0;
    return 0;
  }
  if (id == kFvCmdGeneralProcessSessionStart || id == kFvCmdGeneralProcessSessionStop) {
    auto open = [&] {
      u16 n = 0;
      for (auto const& g : gpSessions) n = u16(n + g.inUse);
      return n;
    };
    if (id == kFvCmdGeneralProcessSessionStart) {
      Set<u16>(a->p, 4, 0xFFFF);
      for (u32 i = 0; i < kGPSessions; ++i)
        if (!gpSessions[i].inUse) {
          gpSessions[i].inUse = 1, gpSessions[i].kind = Get<u32>(a->p, 0);
          Set<u16>(a->p, 4, u16(i));
          a->status = 0;
          return 0;
        }
      LUMO_ERROR(10, "%s: Maximum general process sessions reached!\n", Name());
      return -1;
    }
    u16 const sid = Get<u16>(a->p, 0);
    if (sid < kGPSessions) {
      gpSessions[sid].inUse = 0;
      a->status = 0;
    } else {
      LUMO_ERROR(10, "%s: Invalid session ID!\n", Name());
    }
    Set<u16>(a->p, 4, open());
    return 0;
  }
  ChFramevaultDescr* c = Ch(a->channel);
  if (!c) {
    LUMO_ERR("%s: command %lu for channel %u refused, no such channel", Name(), id, a->channel);
    return -1;
  }
  unsigned long ch = a->channel;
  u8* p = a->p;
  switch (id) {
    case kFvCmdReset: ParamReset(ch); break;
    case kFvCmdPropertyWrite: {
      u32 v = Get<u32>(p, 4);
      switch (Get<u32>(p, 0)) {
        case kFvPropAttachOldFrame: c->attachOldFrame = v != 0; break;
        case kFvPropPassPacing: c->passPacing = (u8)v; break;
        case kFvPropFlag3331: c->flag3331 = v != 0; break;
        case kFvPropKind2Marking: c->kind2Marking = v != 0; break;
        case kFvPropSuspended: c->suspended = v != 0; break;
        case kFvPropEnqueueEnabled: c->enqueueEnabled = v != 0; break;
        default: break;
      }
      break;
    }
    case kFvCmdPropertyRead:
      switch (Get<u32>(p, 0)) {
        case kFvPropAttachOldFrame: Set<u32>(p, 4, c->attachOldFrame); break;
        case kFvPropPassPacing: Set<u32>(p, 4, c->passPacing); break;
        case kFvPropFlag3331: Set<u32>(p, 4, c->flag3331); break;
        default: return -1;  // not readable: status stays -1
      }
      break;
    case kFvCmdRegisterBankOpModeSet: c->bankMode = Get<u32>(p, 0); break;
    case kFvCmdDepthSet: {
      u16 depth = Get<u16>(p, 0), scheme = Get<u16>(p, 2);
      if (depth > maxDepth) {
        LUMO_ERR("ch=%lu: history depth %u refused, at most %u", ch, depth, maxDepth);
        return -1;
      }
      FlushFramevault(ch);
      if (depth >= 2 && scheme == 0) {
        LUMO_WRN("ch=%lu: depth %u with replacement scheme %u is not supported, depth 1 used", ch, depth, scheme);
        depth = 1;
      }
      c->depth = depth;
      c->selectionType = scheme;
      break;
    }
    case kFvCmdSnapShot: {
      sFramevaultSnapShot r;
      memcpy(&r, p, sizeof r);
      a->status = SnapShotProcess(ch, r);
      return 0;
    }
    case kFvCmdFlushCapturedFrames: FlushFramevault(ch); break;
    case kFvCmdCaptureConfig:
      c->requestedCaptureMode = Get<u32>(p, 0);
      if (c->fsmState == 0) UpdateCaptureMode(c);
      break;
    case kFvCmdSuspendQueue: c->suspended = c->suspendByCommand = Get<u16>(p, 0) != 0; break;
    case kFvCmdPTSRangeGet: {
      u64 n = c->queue->Count();
      sMetaData* o = n ? Meta(const_cast<sFrameDescriptor*>(QueuedFrame(ch, 0))) : nullptr;
      sMetaData* l = n ? Meta(const_cast<sFrameDescriptor*>(QueuedFrame(ch, n - 1))) : nullptr;
      Set<u64>(p, 0, o ? o->frameTimestamp : 0);
      Set<u64>(p, 8, l ? l->frameTimestamp : 0);
      break;
    }
    case kFvCmdLockLTM: c->ltmLocked = p[0] != 0; break;
    case kFvCmdReleaseInternalBuffers: ReleaseInternalBuffers(ch); break;
    case kFvCmdSlaveCameraProcessingConfig: c->slaveProcMode = Get<u32>(p, 0); break;
    case kFvCmdBracketingTuningSet: {
      void const* t = (void const*)(uintptr_t)Get<u64>(p, 0);
      if (!t) return -1;
      memcpy(c->bracketingTuning, t, sizeof c->bracketingTuning);
      break;
    }
    case kFvCmdGDEEnable: c->gdePairing = p[0] != 0; break;
    case kFvCmdEnqueueFrameEnable: c->enqueueEnabled = p[0] != 0; break;
    default: break;
  }
  a->status = 0;
  return 0;
}

// ---- Capture requests ----

// The listed frames of a request, on `ch`'s queue; every channel of `also`
// takes each entry's retain and requested index too. Returns 0, 1 when an
// entry found its queue empty, -1 for a list the request cannot hold.
int CFramevault::ListedFramesProcess(unsigned long ch, sFramevaultSnapShot const& r, u32 also) {
  ChFramevaultDescr* c = Ch(ch);
  u32 const n = r.frameCount;
  if (n == 0 || n > 8) {
    LUMO_ERR("ch=%lu: capture request with %u listed frames refused (1 to 8)", ch, n);
    return -1;
  }
  u8 keep[8];
  int adj[8];
  int lowest = 0;
  int k = (s8)r.frameIndex[0];
  for (u32 i = 0; i < n; i++) {
    int idx = (s8)r.frameIndex[i];
    if (idx < lowest) lowest = idx;
    keep[i] = c->retain ? 1 : (i + 1 < n && r.frameIndex[i + 1] == r.frameIndex[i]) ? 1 : 0;
    if (c->retain) {
      adj[i] = idx;
    } else {
      if (i > 0 && idx != (s8)r.frameIndex[i - 1]) k++;
      adj[i] = i == 0 ? idx : idx - k;
    }
  }
  auto each = [&](auto set) {
    for (u32 o = 0; o < kChannels; o++)
      if (o == ch || ((also >> o) & 1u)) set(descr[o]);
  };
  each([](ChFramevaultDescr& d) { d.outputsDone = 0; });
  int result = 0;
  for (u32 i = 0; i < n; i++) {
    each([&](ChFramevaultDescr& d) {
      d.retain = keep[i];
      d.requestedIndex = r.frameIndex[i];
    });
    u64 q = c->queue->Count();
    u32 at;
    if (adj[i] >= 0 && (u64)adj[i] < q) {
      at = (u32)adj[i];
    } else {
      LUMO_WRN("request index %d is not available in the queue, Qsize is %zu\n", adj[i], (size_t)q);
      if (!q) {
        result = 1;
        continue;
      }
      LUMO_WRN("send latest frame in the queue, index %zu", (size_t)(q - 1));
      at = (u32)(q - 1);
    }
    // A named frame without a host record gives way to the nearest one
    // in the queue that has one, as a pick by rule does.
    u32 const taken = NearestFrameWithHostMeta(ch, at, 0, true);
    if (taken != (u32)adj[i]) c->requestedIndex = (u8)taken;
    FramesProcess(ch, taken, lowest, 1, r.bracketingMode, r.frameType[i]);
  }
  each([](ChFramevaultDescr& d) { d.requestedIndex = 255; });
  return result;
}

int CFramevault::SnapShotProcess(unsigned long ch, sFramevaultSnapShot const& r) {
  ChFramevaultDescr* c = Ch(ch);
  c->retain = r.retain != 0;
  c->captureFlags = r.captureFlags;
  c->selectionType = r.selectionType;
  if (c->fsmState != 0) {
    LUMO_ERR("Previous capture in progress. Discard capture request!\n");
    return 1;
  }
  int result = 0;
  if (r.explicitList) {
    result = ListedFramesProcess(ch, r, 0);
    if (result < 0) {
      ResetCaptureParams(c);
      return 1;
    }
  } else {
    if (c->queue->Count() == 0) {
      result = 1;
    } else {
      u32 idx = PickFramevaultFrame(ch, r.timestamp);
      if (idx != kNone) idx = NearestFrameWithHostMeta(ch, idx, r.timestamp);
      if (idx == kNone) {
        result = 1;
      } else {
        u32 n = r.frameCount > 0 && r.frameCount <= maxDepth ? r.frameCount : 1;
        int first = (int)idx - (int)n + 1;
        FramesProcess(ch, idx, first < 0 ? 0 : first, n, r.bracketingMode, 0);
      }
    }
  }
  if (!(c->captureFlags & (1u << 16))) ResetCaptureParams(c);
  return result;
}

void CFramevault::MarkFrame(ChFramevaultDescr* c, sFrameDescriptor* d, u32 mode, u32 type, bool retainPath) {
  sMetaData* m = Meta(d);
  if (!m) return;
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  f->bracketMode = mode;
  f->captureTypeByte = (u8)type;
  f->capturedFrameType = type;
  f->metadataReady = 1;
  if (!retainPath) f->captureStatus = FvGroupSizeSet(f->captureStatus, 1);
  if (mode != kNone) f->bracketingCapture = 1;
  c->framesMarked = 1;
}

void CFramevault::FramesProcess(unsigned long ch, u32 index, int first, u32 count, u32 mode, u32 type) {
  ChFramevaultDescr* c = Ch(ch);
  // While the history holds host records, a frame of the range without one
  // (it joined while the record pool was empty) is not sent: a still never
  // reaches the host without its record. A host lending none gets its
  // frames as they are.
  bool const recordsKept = HistoryHoldsHostMeta(ch);
  auto recordLess = [&](sFrameDescriptor const* d) {
    if (!recordsKept || d->entry.buffRef.buffers[2]) return false;
    sMetaData* m = Meta(const_cast<sFrameDescriptor*>(d));
    LUMO_WRN("ch=%lu: frame %d holds no host metadata, not sent for the still", ch, m ? (int)m->frameNumber : -1);
    return true;
  };
  int lo = (int)index - (int)count;
  if (lo < -1) lo = -1;
  int hi = (int)index > (int)count - 1 ? (int)index : (int)count - 1;
  auto hold = [&](sFrameDescriptor* d, int pos) {
    if (mode == kNone || pos != first) return;
    Drop(c->heldLTM);
    Drop(c->heldMeta);
    c->heldLTM = d->entry.buffRef.buffers[8];
    c->heldMeta = d->entry.buffRef.buffers[1];
    if (c->heldLTM) c->heldLTM->Retain();
    if (c->heldMeta) c->heldMeta->Retain();
  };
  if (!c->retain) {
    for (int pos = 0; pos <= hi; pos++) {
      sFrameDescriptor* d = reinterpret_cast<sFrameDescriptor*>(c->queue->Get(nullptr));
      if (!d) break;
      if (pos <= lo || recordLess(d)) {
        ReleaseOneFrame(d);
        continue;
      }
      MarkFrame(c, d, mode, type, false);
      hold(d, pos);
      // A frame taken out of the queue and not sent would be lost with its
      // buffers: it is released instead.
      if (CaptureProcess(c, d, type, ch) < 0) ReleaseOneFrame(d);
    }
  } else {
    for (int pos = lo + 1; pos <= hi; pos++) {
      sFrameDescriptor* d = const_cast<sFrameDescriptor*>(QueuedFrame(ch, (unsigned long)pos));
      if (!d || recordLess(d)) continue;
      MarkFrame(c, d, mode, type, true);
      hold(d, pos);
      CaptureProcess(c, d, type, ch);
    }
  }
}

// ---- Captured frames ----

void CFramevault::UpdateCaptureMode(ChFramevaultDescr* c) {
  c->captureMode = c->requestedCaptureMode;
  if (c->captureMode == 0 || c->captureMode == 2)
    c->passCount = 1;
  else if (c->captureMode == 1)
    c->passCount = 2;
}

void CFramevault::FsmPost(ChFramevaultDescr* c, u32 event) {
  // Entry actions may post the next event; they run in order here.
  for (int guard = 0; guard < 32; guard++) {
    u8 next = 255;
    for (sFvTransition const& t : kMultiPass)
      if (t.state == c->fsmState && t.event == event) next = t.next;
    if (next == 255) return;
    c->fsmState = next;
    if (next == 0) {
      UpdateCaptureMode(c);
      c->passIndex = 0;
      c->stopRequest = 0;
      c->multiPassFrame = nullptr;
      return;
    }
    if (next != 2) return;
    u32 word = (c->passCount & 0xF) | ((c->passIndex & 0xF) << 4);
    if (c->captureMode == 1) {
      word |= 1u << 12;
      if (c->passIndex == 0) word |= 1u << 8;
    }
    sMetaData* m = Meta(c->multiPassFrame);
    if (c->multiPassFrame) Output(c, c->multiPassFrame, word, 0, c->channel);
    c->passPacingCopy = c->passPacing;
    c->passIndex++;
    if (c->passIndex >= c->passCount)
      event = 3;
    else if (c->passPacing == 0 || c->stopRequest)
      event = 1;
    else if (m && (FramevaultFrameMeta(m)->trigger[0] || FramevaultFrameMeta(m)->trigger[1]))
      event = 1;
    else
      event = 2;
  }
}

int CFramevault::CaptureProcess(ChFramevaultDescr* c, sFrameDescriptor* d, u32 type, unsigned long ch) {
  sMetaData* m = Meta(d);
  if (!m) return -1;
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  u32 kind;
  if (f->trigger[3] && f->queueFrame) {
    kind = c->kind2Marking ? 2 : 0;
  } else if ((f->bracketMode == 6 || f->bracketMode == 1) && f->exposureBias < 0 && FvStreamingMode(m) != 1 &&
             FvStreamingMode(m) != 2) {
    kind = 3;
  } else if (f->bracketSubMode == 2 && (f->bracketMode == 3 || f->bracketMode == 8)) {
    kind = 2 | 0x40;  // bit 18 once shifted
  } else {
    kind = c->captureMode == 1 ? 1 : 0;
  }
  u32 word = 1 | ((kind & 0xF) << 12) | ((kind & 0x40) ? 1u << 18 : 0);
  if (c->captureMode == 1) word |= 1u << 16;
  auto withKind = [](u32 w, u32 k) { return (w & ~(0xFu << 12)) | (k << 12); };
  if (!f->trigger[3]) {
    if (type == 1) return Output(c, d, m->sifrOn ? withKind(word, 3) : word, 1, ch);
    if (type == 2) {
      u8 keep = c->retain;
      c->retain = 1;
      int r = Output(c, d, word, 0, ch);
      c->retain = keep;
      if (r < 0) return r;
      return Output(c, d, withKind(word, m->sifrOn ? 3 : 0), 1, ch);
    }
    return Output(c, d, word, type, ch);
  }
  bool followUp = f->followUpRequest == 1 || (f->followUpRequest == 2 && f->queueFrame);
  int r = Output(c, d, word, type, ch);
  if (r < 0 || !followUp) return r;
  if (f->followUpRequest == 2) f->captureStatus = FvGroupSizeSet(f->captureStatus, 1);
  return Output(c, d, (word & ~(0xFu << 12) & ~(1u << 18)) | (1u << 17), type, ch);
}

void CFramevault::SetMultiPassPerBracket(ChFramevaultDescr* c, sMetaData* copy, u32* word) {
  sFramevaultFrameMeta* f = FramevaultFrameMeta(copy);
  u32 count = c->bracketingTuning[0];
  u32 const mode = FvStreamingMode(copy);
  if (mode == 1 || mode == 2 || count == 0) return;
  if (f->bracketMode != 15 && f->bracketMode != 16 && f->bracketMode != 17 && !f->trigger[3]) return;
  u32 i = f->bracketIndex;
  if (i >= count) {
    LUMO_ERR("uBracketingCount[%d] smaller total tuning bracketing count[%d]!!!", (int)i, (int)count);
    return;
  }
  u8 const* e = c->bracketingTuning + 8 + 52 * (i < 20 ? i : 20);
  auto setKind = [&](u32 k) { *word = (*word & ~(0xFu << 12)) | (k << 12); };
  if (f->exposureBias < 0 && Get<u32>(e, 0)) setKind(3);
  if (e[41]) setKind(e[40] ? 4 : 3);
  if (i == count - 1) c->bracketingTuning[0] = 0;
}

int CFramevault::Output(ChFramevaultDescr* c, sFrameDescriptor* d, u32 word, u32 type, unsigned long ch) {
  if (type > 2) {
    LUMO_ERR("invalid captureFrameType!!!! %d, change to capture main frame", (int)type);
    type = 0;
  }
  sMetaData* src = Meta(d);
  CBufferPool* mp = Pool(c->gpPool);
  CBuffer* mb = mp ? mp->Get(0) : nullptr;
  if (!mb || !Meta(mb) || !src) {
    LUMO_ERR("ch=%d,frame=%d Meta data buffer unavailable!\n", (int)ch, src ? (int)src->frameNumber : -1);
    Drop(mb);
    return -1;
  }
  sMetaData* copy = Meta(mb);
  memcpy(copy, src, sizeof *copy);
  if (groupFrameId != kNone) copy->frameNumber = groupFrameId;
  sFramevaultFrameMeta* f = FramevaultFrameMeta(copy);
  sFramevaultFrameMeta* sf = FramevaultFrameMeta(src);
  if (c->bracketingTuning[0] != 0 && (f->trigger[3] || f->trigger[0] || f->trigger[1] || (c->captureFlags & (1u << 17))))
    f->bracketIndex = c->outputsDone++;
  else
    f->bracketIndex = 0;
  SetMultiPassPerBracket(c, copy, &word);

  bool second = word & (1u << 17);
  bool fresh = false;
  if (f->trigger[3]) {
    c->requestedIndex = 255;
    f->hueMap = 0;
    if (second) {
      f->followUp = 1;
      f->metadataReady = 1;
      fresh = true;
    } else {
      f->followUp = 0;
    }
  } else if (f->trigger[0] || f->trigger[1]) {
    c->requestedIndex = 255;
  } else if (c->retain) {
    f->captureStatus = FvGroupSizeSet(f->captureStatus, c->framesMarked);
  }
  if (c->retain && (!AnyTrigger(f) || (type == 0 && f->captureTypeByte == 2))) fresh = true;
  f->capturedFrameType = type;

  CBuffer* host = d->entry.buffRef.buffers[2];
  bool ownHost = false;
  // A fresh record is generated from the frame's own; a frame without one
  // goes out without one rather than with a pool buffer's old contents.
  if (fresh && host) {
    CBufferPool* hp = Pool(c->hostPool);
    CBuffer* nb = hp ? hp->Get(0) : nullptr;
    if (!nb) {
      LUMO_ERR("ch=%d,frame=%d: Host Meta data buffer unavailable!\n", (int)ch, (int)copy->frameNumber);
      Drop(mb);
      return -1;
    }
    bool late = false;
    if (sf->afSemaphore && KS_waitt((SEMA)sf->afSemaphore, 2) != RC_GOOD) {
      LUMO_ERR("%s: %s: ch %u Timeout (2ms) waiting for AF meta", Name(), __func__, (unsigned)ch);
      late = true;
    }
    GenerateHostMetaData(copy, nb, host, c, true);
    if (late) {
      u8* in = Section(host, 0, 760);
      if (in) in[756] = 1;
    }
    host = nb;
    ownHost = true;
  }
  if (type == 1 && !copy->sifrOn) {
    LUMO_WRN("Request capture frame type is sifr but sifr is off, send the main frame for capture instead\n");
    type = 0;
    f->capturedFrameType = 0;
  }
  if (type == 1) {
    u32 mainW = copy->imageWidth, mainE = copy->exposureUs;
    u32 div = (u32)f->sifrWidth * f->sifrExposure;
    f->exposureRatio = div ? (u32)(((u64)mainE * mainW * 256) / div) : 0;
    copy->imageWidth = f->sifrWidth;
    copy->imageHeight = f->sifrHeight;
    copy->exposureUs = f->sifrExposure;
  }
  if (groupFrameId != kNone && host && host->address[0] && host->size[0] >= kHostMetaHeaderSize)
    static_cast<sCIspMetaDataSharedHeader*>(host->address[0])->frameNumber = groupFrameId;
  if (u8* in = Section(host, 0, 760)) {
    if (Section(host, 54, 40)) in[748] = (u8)type;
    Set<u32>(in, 504, f->captureStatus);
    in[750] = c->requestedIndex;
  }
  f->inputMode = 1;
  // The record's processing word, the one processing control reads the
  // capture's multi-pass mode from (bits 12-15) and counts its passes in.
  AlgoFrameMeta(copy)->procWord = word;
  f->metadataReady = 1;

  // Extra bytes of the captured frame.
  u8 ex[40] = {};
  Set<u32>(ex, 0, copy->frameNumber);
  Set<u16>(ex, 4, (u16)copy->imageWidth);
  Set<u16>(ex, 6, (u16)copy->imageHeight);
  if (c->bankMode == 1)
    c->bankToggle = c->bankToggle == 0 ? 1 : 0;
  else
    c->bankToggle = 0;
  Set<u32>(ex, 8, c->bankMode == 1 ? c->bankToggle : 0);
  ex[34] = (u8)c->captureMode;
  ex[36] = StillMaskByte();
  ex[37] = !f->trigger[1] ? 2 : (Get<u32>(c->bracketingTuning, 1096) == 1 ? 0 : 2);
  bool firstOfTwo = f->trigger[3] && !second && (f->followUpRequest == 1 || (f->followUpRequest == 2 && f->queueFrame));
  bool ltmReplace = ((f->trigger[0] || f->trigger[1]) && (c->captureFlags & (1u << 17))) ||
                    (!(f->trigger[0] || f->trigger[1]) && f->bracketingCapture);
  bool hueCapture = !(f->trigger[0] || f->trigger[1]) && d->entry.buffRef.buffers[3];
  ex[38] = (u8)((f->trigger[3] ? firstOfTwo : c->retain) | (ltmReplace ? 2 : 0) | (hueCapture ? 4 : 16));
  if (ltmReplace && Meta(c->heldMeta)) {
    memcpy(&copy->wb, &Meta(c->heldMeta)->wb, sizeof copy->wb);
    if (u8* s4 = Section(host, 4, 876)) Set<u32>(s4, 72, 1);
  }
  CLogger::Log("fv: frame=%u ch=%lu retain=%u ltm=%u host=%u type=%u sifr=%u mask=%u\n", copy->frameNumber, ch,
               c->retain, ltmReplace, host != nullptr, type, copy->sifrOn, StillMaskByte());

  CBuffer** s = d->entry.buffRef.buffers;
  CBuffer* l[kSlots] = {type != 0 ? s[6] : s[0], mb, host, s[3], s[4], s[5], s[0], s[7], c->heldLTM, s[9]};
  if (!host) LUMO_ERR("ch=%zu,frame=%d:hostMeta buf unavailable for still capture.", (size_t)ch, (int)copy->frameNumber);
  int posted = PostList(ch, 0, kSlots, l, 40, ex);

  // After the post: the still masks, then whether the frame stays.
  if (f->trigger[0] && f->trigger[2]) {
    if (c->captureFlags & (1u << 16)) ResetCaptureParams(c);
    StillMaskStep(ch);
  } else if (f->trigger[3] && !firstOfTwo) {
    StillMaskStep(ch);
  }
  u32 passes = word & 0xF, pass = (word >> 4) & 0xF;
  bool release = true;
  if (c->retain && !AnyTrigger(f))
    release = false;
  else if (passes && pass != passes - 1)
    release = false;
  else if (firstOfTwo)
    release = false;
  if (ownHost) Drop(host);
  Drop(mb);
  if (release) ReleaseOneFrame(d);
  // -1 above: nothing sent and the frame untouched; 1: the post failed.
  return posted == 0 ? 0 : 1;
}

// ---- Host metadata ----

void CFramevault::GenerateHostMetaData(sMetaData* m, CBuffer* dst, CBuffer* src, ChFramevaultDescr* c,
                                       bool newBuffer) {
  if (!dst || !src || !dst->address[0] || !src->address[0] || dst->size[0] < kHostMetaFirstSection ||
      src->size[0] < kHostMetaFirstSection)
    return;
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  memcpy(dst->address[0], src->address[0], kHostMetaFirstSection);
  // A fresh pool buffer holds a whole record, as capture's own do: the host
  // reads as many bytes as the payload says.
  if (newBuffer) dst->PayloadSet(u32(dst->size[0]));
  auto both = [&](u32 s, u32 n, u8** d, u8** x) {
    *d = Section(dst, s, n);
    *x = Section(src, s, n);
    return *d && *x;
  };
  u8 *d, *x;
  if (both(0, 760, &d, &x)) {
    if (f->sourceChannel == 0 || f->sourceChannel == 1 || f->sourceChannel == 4)
      Set<u32>(x, 504, FvGroupSizeSet(f->captureStatus, c->framesMarked));
    if (newBuffer) {
      memcpy(d, x, 760);
    } else {
      static u16 const kRanges[][2] = {{0, 73},    {82, 95},   {320, 419}, {432, 447}, {458, 461}, {468, 483},
                                       {492, 501}, {504, 515}, {544, 589}, {596, 607}, {620, 635}, {648, 661},
                                       {676, 683}, {696, 748}, {750, 750}, {752, 755}, {757, 757}};
      for (auto const& r : kRanges) memcpy(d + r[0], x + r[0], r[1] - r[0] + 1u);
    }
    Set<u32>(d, 404, 0);
    d[43] = 1;
    Set<u16>(d, 408, Get<u16>(d, 24));
    Set<u16>(d, 410, Get<u16>(d, 26));
    Set<u16>(d, 412, Get<u16>(d, 24));
    Set<u16>(d, 414, Get<u16>(d, 26));
    d[748] = (u8)f->capturedFrameType;
  }
  if (both(1, 4268, &d, &x)) Set<u32>(d, 4264, Get<u32>(x, 4264));
  if (both(2, 5260, &d, &x)) {
    memcpy(d, x, 5260);
    if (f->section2Marker == 0) Set<u16>(d, 10, 1);
    if (f->trigger[3] == 1) {
      bool follow = f->followUp != 0;
      Set<u32>(d, 5216, follow ? 2 : 1);
      Set<u32>(d, 5220, follow ? 1 : 0);
    }
  }
  if (both(3, 3652, &d, &x)) {
    if (newBuffer) {
      memcpy(d, x, 3652);
    } else {
      static u16 const kRanges[][2] = {{0, 25},      {28, 167},    {426, 439},   {2584, 2587},
                                       {2716, 2723}, {2728, 2789}, {2792, 2795}, {3100, 3103},
                                       {3360, 3363}, {3388, 3389}, {3392, 3392}};
      for (auto const& r : kRanges) memcpy(d + r[0], x + r[0], r[1] - r[0] + 1u);
    }
  }
  if (both(4, 876, &d, &x)) {
    memcpy(d, x, 876);
    Set<u32>(d, 72, f->trigger[0] ? 1 : 0);
  }
  static u32 const kWhole[][2] = {{5, 24},   {54, 40},     {14, 32840}, {22, 4144}, {43, 3848}, {45, 129236},
                                  {61, 48268}, {34, 1216}, {48, 24},    {28, 116},  {60, 1028}};
  for (auto const& w : kWhole)
    if (both(w[0], w[1], &d, &x)) memcpy(d, x, w[1]);
  if (both(15, 6156, &d, &x) && Get<u16>(x, 0) != 0) memcpy(d, x, 6156);
  if (newBuffer) {
    // Counted sections: copy as far as both records hold them.
    auto counted = [&](u32 s, u32 entry, u32 from) {
      u8* hx = Section(src, s, 4);
      if (!hx) return;
      u32 n = Get<u16>(hx, 2);
      u32 need = from + n * entry;
      if (both(s, need, &d, &x)) memcpy(d, x, need);
    };
    counted(25, 120, 4);
    counted(56, 12, 4);
    if (u8* h13 = Section(src, 13, 8)) {
      u32 n = Get<u16>(h13, 2), mm = Get<u16>(h13, 4);
      u32 need = 40808 + mm * 100;
      if (8 + n * 80 > need) need = 8 + n * 80;
      if (both(13, need, &d, &x)) memcpy(d, x, need);
    } else {
      counted(21, 100, 8);
    }
    static u32 const kNew[][2] = {{50, 40}, {51, 100}, {49, 32}};
    for (auto const& w : kNew)
      if (both(w[0], w[1], &d, &x)) memcpy(d, x, w[1]);
  }
  if (both(7, 396, &d, &x)) {
    Set<u16>(d, 216, f->section7Value);
    Set<u16>(d, 218, 2112);
    memcpy(d + 176, x + 176, 40);
    memcpy(d + 312, x + 312, 84);
    memcpy(d + 292, x + 292, 20);
    d[162] = x[162];
  }
}

void CFramevault::FillHostMetaData(sMetaData* m, CBuffer* host) {
  if (u8* s2 = Section(host, 2, 5260)) {
    Set<u16>(s2, 10, 1);
    Set<u16>(s2, 588, 256);
    static u32 const kZero[] = {24, 572, 576, 580};
    for (u32 o : kZero) Set<u32>(s2, o, 0);
    memset(s2 + 40, 0, 532);
    Set<u16>(s2, 594, 0);
    memset(s2 + 1676, 0, 20);
    Set<u16>(s2, 1716, 0);
    Set<u32>(s2, 16, m->exposureUs);
  }
  if (u8* s4 = Section(host, 4, 876)) {
    Set<u16>(s4, 0, 1);
    static u32 const kUnity[] = {9, 10, 11}, kZero[] = {48, 52, 72};
    for (u32 w : kUnity) Set<u16>(s4, 2 * w, 4096);
    for (u32 o : kZero) Set<u32>(s4, o, 0);
  }
}
