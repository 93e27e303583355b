// The frame history's queue: construction, commands, input routing, the
// streaming output and the picking of frames for a still.
#include <string.h>

#include "filters/AWB/AWBFrameMeta.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "service/CServices.h"

static_assert(kFramevaultFrameMetaOffset + sizeof(sFramevaultFrameMeta) <= kAWBFrameMetaOffset,
              "the frame history's share of the record ends before the white-balance filter's");

namespace {
// Takes the pointer by reference and nulls it, so dropping the same field twice releases the
// buffer only once.
inline void Drop(CBuffer*& b) {
  if (b) b->Release();
  b = nullptr;
}
// Reads an index beyond the message's count as an empty slot, so shorter buffer lists need no
// separate handling.
inline CBuffer* Slot(CBuffer** buffers, unsigned long count, unsigned long i) {
  return i < count ? buffers[i] : nullptr;
}
}  // namespace

CFramevault::CFramevault(char const* name, CObject* parent, int priority, u32 frames)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools),
      maxDepth(frames),
      framePool(new CPool((int)frames, sizeof(sFrameDescriptor), 8)),
      settingPool(new CPool(8, sizeof(sFrameDescriptor), 8)) {
  // ParamReset below releases whatever buffer pointers it finds in the descriptor, so they have to
  // be null before its first call.
  memset(descr, 0, sizeof descr);
  memset(sessionsGP, 0, sizeof sessionsGP);
  for (u32 ch = 0; ch < kChannels; ch++) {
    // The channels' queues share one pool of `frames` descriptors, so a deep history on one
    // channel leaves fewer for the others.
    descr[ch].queue = new CMsgQueue(framePool, this, frames);
    descr[ch].settingCache = new CMsgQueue(settingPool, this, 1);
    // A failed allocation only sets shortOfMemory; construction still runs to its end.
    if (descr[ch].queue == nullptr || !descr[ch].queue->Ready() || descr[ch].settingCache == nullptr ||
        !descr[ch].settingCache->Ready())
      shortOfMemory = true;
    ParamReset(ch);
  }
  if (framePool == nullptr || !framePool->Ready() || settingPool == nullptr || !settingPool->Ready())
    shortOfMemory = true;
  Spawn(2048, 0, nullptr, true);
}

CFramevault::~CFramevault() {
  for (u32 ch = 0; ch < kChannels; ch++) {
    // Flushing hands descriptors back to framePool, so it has to come before the queue and the
    // pools are deleted.
    FlushFramevault(ch);
    ReleaseInternalBuffers(ch);
    ClearCachedSetting(&descr[ch]);
    _lumoFree(descr[ch].settingMeta);
    delete descr[ch].queue;
    delete descr[ch].settingCache;
  }
  delete framePool;
  delete settingPool;
}

// Returns null unless the buffer's first plane is large enough for a whole sMetaData, so callers
// test the result instead of checking sizes themselves.
sMetaData* CFramevault::Meta(CBuffer* b) {
  if (!b || !b->address[0] || b->size[0] < sizeof(sMetaData)) return nullptr;
  return static_cast<sMetaData*>(b->address[0]);
}

// Puts a channel back to its defaults but carries the two queues and the setting record across the
// memset. The buffers are released first, because clearing their pointers would leak the
// references.
void CFramevault::ParamReset(unsigned long ch) {
  ChFramevaultDescr* c = Ch(ch);
  if (!c) return;
  FlushFramevault(ch);
  ReleaseInternalBuffers(ch);
  CMsgQueue* q = c->queue;
  CMsgQueue* s = c->settingCache;
  sMetaData* setting = c->settingMeta;
  memset(c, 0, sizeof *c);
  c->queue = q;
  c->settingCache = s;
  c->settingMeta = setting;
  c->owner = this;
  c->channel = ch;
  c->bankToggle = 1;
  // Each channel owns a run of kPools consecutive pools, in the order host metadata, general
  // processing, hue map.
  c->hostPool = ch * kPools + 0;
  c->gpPool = ch * kPools + 1;
  c->hueMapPool = ch * kPools + 2;
  c->passCount = 1;
  c->kind2Marking = ch == 3 ? 0 : 1;
  c->requestedIndex = 255;
  c->framesMarked = 1;
}

int CFramevault::Info() const {
  CMultiFilter::Info();
  for (u32 ch = 0; ch < kChannels; ch++) {
    ChFramevaultDescr const& c = descr[ch];
    CLogger::Print("  ch%u: depth=%llu queued=%llu selection=%u retain=%u suspended=%u drops=%u/%u\n", ch,
                   (unsigned long long)c.depth, (unsigned long long)(c.queue ? c.queue->Count() : 0), c.selectionType,
                   c.retain, c.suspended, c.dropsInWindow, c.dropsTotal);
  }
  return 0;
}

int CFramevault::Stopped() {
  for (u32 ch = 0; ch < kChannels; ch++) ClearCachedSetting(&descr[ch]);
  return 0;
}

int CFramevault::ChannelStarted(unsigned long ch) {
  ChFramevaultDescr* c = Ch(ch);
  if (!c) return -1;
  c->dropsInWindow = c->dropsTotal = 0;
  // Provisional value: OutputPreviewFrame replaces it with the stream's own frame rate when frame
  // 0 arrives.
  c->startupGrace = 30;
  // No setting seen since the start: the first frame's is cached.
  c->settingId = kNone;
  // Channels 2 and 3 are front cameras where the platform's camera table
  // says so; a group led by a front camera sends its master last.
  if (ch == 2 || ch == 3) c->frontCamera = CServices::GetCameraOrientationByChannelId((u32)ch) == 1 ? 1 : 0;
  return 0;
}

void CFramevault::ReleaseInternalBuffers(unsigned long ch) {
  ChFramevaultDescr* c = Ch(ch);
  if (!c) return;
  Drop(c->heldLTM);
  Drop(c->heldMeta);
  Drop(c->hueMap);
  for (CBuffer*& b : c->stored) Drop(b);
}

void CFramevault::ResetCaptureParams(ChFramevaultDescr* c) {
  Drop(c->heldLTM);
  Drop(c->heldMeta);
  c->captureFlags = 0;
  c->retain = 0;
  c->outputsDone = 0;
}

int CFramevault::ChannelStopped(unsigned long ch) {
  ChFramevaultDescr* c = Ch(ch);
  if (!c) return -1;
  // The stop flag is set before the event is posted, so that it is already in place when the event
  // is handled.
  if (c->fsmState == 1) {
    c->stopRequest = 1;
    FsmPost(c, 1);
  }
  ResetCaptureParams(c);
  Drop(c->hueMap);
  // The last LTM and tone results belong to the stopped stream; held here,
  // they would keep their filters' pools from being taken down.
  for (CBuffer*& b : c->stored) Drop(b);
  CachedSettingLetGo(c);
  FlushFramevault(ch);
  // With a depth of zero, StreamingFrame counts later frames as unusable for the history, and
  // PutFrameInFramevault queues none.
  c->depth = 0;
  c->enqueueEnabled = 0;
  c->frontCamera = 0;
  c->slaveProcMode = 0;
  return 0;
}

// Drops the descriptor's whole buffer array, not just the slots in use, and then returns it to the
// pool. Unused slots must therefore be null, and the descriptor must already be out of the queue.
void CFramevault::ReleaseOneFrame(sFrameDescriptor* d) {
  if (!d) return;
  for (u64 i = 0; i < CMsgQueue::kMaxBuffers; i++) Drop(d->entry.buffRef.buffers[i]);
  framePool->Return(d);
}

void CFramevault::FlushFramevault(unsigned long ch) {
  ChFramevaultDescr* c = Ch(ch);
  if (!c || !c->queue) return;
  while (sEntry* e = c->queue->Get(nullptr)) ReleaseOneFrame(reinterpret_cast<sFrameDescriptor*>(e));
}

// Looks without removing: the queue keeps ownership, and the pointer is good only while the frame
// stays queued. The cast here and in FlushFramevault needs `entry` to remain the first member of
// sFrameDescriptor.
sFrameDescriptor const* CFramevault::QueuedFrame(unsigned long ch, unsigned long i) const {
  if (ch >= kChannels || !descr[ch].queue) return nullptr;
  return reinterpret_cast<sFrameDescriptor const*>(descr[ch].queue->PeekByIndex(i));
}

// Builds one buffer message and posts it on the channel's output pipe. Counts beyond the message's
// limits are cut, and an extra size without data sends zeros. It neither retains nor releases the
// buffers itself; -1 means there is no pipe or the post failed.
int CFramevault::PostList(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                          unsigned long extraSize, void const* extra) {
  CPipe* p = OutputPipe(ch * kOutputs + pin);
  if (!p) return -1;
  lumoMsgBuffRef r;
  memset(&r, 0, sizeof r);
  if (count > LUMO_MSG_BUFFREF_MAX) count = LUMO_MSG_BUFFREF_MAX;
  if (extraSize > LUMO_MSG_BUFFREF_EXTRA_MAX) extraSize = LUMO_MSG_BUFFREF_EXTRA_MAX;
  r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, (u32)(LUMO_MSG_BUFFREF_BASE + extraSize));
  r.count = count;
  for (unsigned long i = 0; i < count; i++) r.buffers[i] = buffers[i];
  if (extraSize && extra) memcpy(r.extra, extra, extraSize);
  return p->Post(reinterpret_cast<lumoMsg*>(&r), 0) == 0 ? 0 : -1;
}

// ---- Input routing ----

void CFramevault::HueMapRefresh(ChFramevaultDescr* c, sFramevaultFrameMeta const* f, CBuffer** buffers,
                                unsigned long count) {
  // The old map goes first, so c->hueMap is set only if this very frame asks for one, brings slot
  // 7 and the pool has a buffer left. A map from an earlier frame never reaches a later one.
  Drop(c->hueMap);
  CBufferPool* pool = Pool(c->hueMapPool);
  if (f && f->hueMap && Slot(buffers, count, 7) && pool) {
    c->hueMap = pool->Get(0);
    if (!c->hueMap) LUMO_ERR("HueMap buffer is not available!!!!");
  }
}

// Splits the flat input number into channel and pin and routes the message. The message's buffer
// references are owned here and released at the end, even for an unknown channel or pin, so a
// handler that keeps a buffer must retain it.
int CFramevault::BufferProcessor(unsigned long in, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                 void* extra) {
  unsigned long ch = in / kInputs, pin = in % kInputs;
  ChFramevaultDescr* c = Ch(ch);
  if (c) {
    switch (pin) {
      case 0: StreamingFrame(ch, pin, count, buffers, extraSize, extra); break;
      case 1: GeneralProcessing(ch, count, buffers); break;
      case 2:
      case 3: {
        CBuffer* b = Slot(buffers, count, 0);
        // While the LTM is locked, pin 2 keeps its stored result, but the new buffer is still
        // forwarded below. If the same buffer arrives again, the message's own reference keeps it
        // alive between Drop and Retain.
        if (b && !(pin == 2 && c->ltmLocked)) {
          Drop(c->stored[pin - 1]);
          b->Retain();
          c->stored[pin - 1] = b;
        }
        if (b && OutputBound(ch, pin)) PostList(ch, pin, 1, &b, extraSize, extra);
        break;
      }
      case 4: {
        sMetaData* m = Meta(Slot(buffers, count, 1));
        sFramevaultFrameMeta* f = m ? FramevaultFrameMeta(m) : nullptr;
        if (OutputBound(ch, 6) && f && !f->depthEngine && FvStreamingMode(m) == 1 &&
            PostList(ch, 6, count < 4 ? count : 4, buffers, extraSize, extra) != 0)
          LUMO_ERR("%s: frame %u dropped, face-detection network output is full", Name(), m->frameNumber);
        if (OutputBound(ch, 1) && count > 2) PostList(ch, 1, 2, buffers + 2, 0, nullptr);
        break;
      }
      case 5: {
        sMetaData* m = Meta(Slot(buffers, count, 1));
        if (OutputBound(ch, 5) && m && FramevaultFrameMeta(m)->depthEngine) {
          // Sends a fixed list of four with the last slot empty, whatever the input's count.
          CBuffer* l[4] = {Slot(buffers, count, 0), Slot(buffers, count, 1), Slot(buffers, count, 2), nullptr};
          PostList(ch, 5, 4, l, extraSize, extra);
        }
        break;
      }
    }
  }
  for (unsigned long i = 0; i < count; i++)
    if (buffers[i]) buffers[i]->Release();
  return 0;
}

// Takes one streaming frame through setting cache, hue map and history. A trigger frame that gets
// that far ends in CaptureProcess and returns early; other frames go on to OutputPreviewFrame,
// together with the image and host record of a frame that left the history.
int CFramevault::StreamingFrame(unsigned long ch, unsigned long pin, unsigned long count, CBuffer** buffers,
                                unsigned long extraSize, void* extra) {
  ChFramevaultDescr* c = Ch(ch);
  sMetaData* m = Meta(Slot(buffers, count, 1));
  if (!m) {
    LUMO_ERR("ch=%lu: streaming frame without its metadata, dropped", ch);
    return -1;
  }
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  u8 ex[CMsgQueue::kMaxExtra] = {};
  if (extraSize > CMsgQueue::kMaxExtra) extraSize = CMsgQueue::kMaxExtra;
  if (extraSize && extra) memcpy(ex, extra, extraSize);
  if (f->hostMetaGiven == 1 && Slot(buffers, count, 2)) FillHostMetaData(m, buffers[2]);
  // A new setting (or the first frame since the start) is cached with the
  // frame's record, for the general-processing requests that follow.
  if (f->settingId != c->settingId) CacheSetting(c, m->frameNumber, m);
  c->settingId = f->settingId;

  // Must run before the frame is queued or sent, since both paths attach c->hueMap.
  HueMapRefresh(c, f, buffers, count);

  // Slot 5 is the image the history keeps; without it, or with no depth set, there is nothing to
  // queue.
  bool unusable = f->inputMode == 5 || !Slot(buffers, count, 5) || c->depth == 0;
  bool trigger = f->trigger[0] || f->trigger[1] || f->trigger[2] || f->trigger[3];
  CBuffer* givenImage = nullptr;
  CBuffer* givenHost = nullptr;
  bool toHistory = true;
  if (unusable) {
    // An unusable frame goes on only as a trigger[3] capture that brings its host metadata or
    // finds a history in place. With depth 4 and inputMode 5 but no trigger[3], the queued frames
    // stay and this one is only previewed; with depth 0 the queue is emptied.
    if (!f->trigger[3] || !(f->hostMetaGiven == 1 || c->depth != 0)) {
      if (c->depth == 0 || f->trigger[3]) FlushFramevault(ch);
      toHistory = false;
    }
  }
  if (toHistory) {
    if (trigger) {
      // Unless the channel is told to retain them, older frames are discarded when a trigger
      // arrives. A suspension set by command survives the trigger; any other is lifted.
      if (!c->retain) FlushFramevault(ch);
      if (c->suspended && !c->suspendByCommand) c->suspended = 0;
    }
    sFrameDescriptor* d = nullptr;
    if (c->enqueueEnabled || f->queueFrame) {
      // The last argument keeps a trigger frame out of the queue: its descriptor comes back in d
      // and belongs to this method. For other frames the queue owns the descriptor, so d must not
      // be released here.
      int r = PutFrameInFramevault(ch, pin, count, buffers, extraSize, ex, &givenImage, &givenHost, &d, false,
                                   !trigger);
      if (trigger) {
        if (r == 1 && d) {
          // CaptureProcess takes the descriptor over unless it returns a negative value; then it
          // has to be released here.
          if (CaptureProcess(c, d, f->captureTypeByte, ch) < 0) ReleaseOneFrame(d);
        } else {
          LUMO_ERR("ch=%lu: no frame descriptor for the trigger frame %u", ch, m->frameNumber);
        }
        Drop(givenImage);
        Drop(givenHost);
        return 0;
      }
    } else if (trigger) {
      // With queueing switched off, a trigger still needs a descriptor for the capture, so one is
      // built without touching the queue.
      PutFrameInFramevault(ch, pin, count, buffers, extraSize, ex, &givenImage, &givenHost, &d, false, false);
      Drop(givenImage);
      Drop(givenHost);
      if (d) {
        if (CaptureProcess(c, d, f->captureTypeByte, ch) < 0) ReleaseOneFrame(d);
      } else {
        LUMO_ERR("ch=%lu: no frame descriptor for the trigger frame %u", ch, m->frameNumber);
      }
      return 0;
    }
  }
  OutputPreviewFrame(ch, pin, count, buffers, extraSize, ex, givenImage, givenHost);
  Drop(givenImage);
  Drop(givenHost);
  return 0;
}

// Builds a descriptor for the frame and queues it or hands it over. Returns 1 if the new frame was
// kept or handed over, 0 if it was not kept, and -1 without metadata or a free descriptor. The
// caller owns *out only when queueIt is false, and must drop givenImage and givenHost.
int CFramevault::PutFrameInFramevault(unsigned long ch, unsigned long pin, unsigned long count, CBuffer** in,
                                      unsigned long extraSize, void const* extra, CBuffer** givenImage,
                                      CBuffer** givenHost, sFrameDescriptor** out, bool keepDepth1, bool queueIt) {
  ChFramevaultDescr* c = Ch(ch);
  if (out) *out = nullptr;
  sMetaData* m = Meta(Slot(in, count, 1));
  if (!c || !m) return -1;
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  sFrameDescriptor* d = static_cast<sFrameDescriptor*>(framePool->Get());
  if (!d) {
    LUMO_ERR("ch=%lu: frame pool empty, frame %u not kept", ch, m->frameNumber);
    return -1;
  }
  // Pool descriptors are reused, and ReleaseOneFrame would release any stale pointer left in an
  // unused slot.
  memset(d, 0, sizeof *d);
  d->entry.type = CLIST_MSG_BUFFREF;
  d->entry.buffRef.pin = pin;
  d->entry.buffRef.count = kSlots;
  CBuffer** s = d->entry.buffRef.buffers;
  // The history's slots differ from the input's: input 5 becomes slot 0, and slot 8 takes the
  // channel's stored pin 2 result rather than an input. Slot 2 stays null until the host record is
  // settled, so the loop below does not retain it.
  s[0] = Slot(in, count, 5);
  s[1] = Slot(in, count, 1);
  s[3] = f->hueMap ? c->hueMap : nullptr;
  s[4] = Slot(in, count, 4);
  s[6] = m->sifrOn ? Slot(in, count, 8) : nullptr;
  s[7] = Slot(in, count, 7);
  s[8] = c->stored[1];
  s[9] = Slot(in, count, 9);
  CBuffer* host = nullptr;
  CBuffer* src = Slot(in, count, 2);
  if (f->hostMetaGiven == 1) {
    host = src;
  }
  for (unsigned i = 0; i < kSlots; i++)
    if (s[i]) s[i]->Retain();
  if (host) host->Retain();
  CBufferPool* hp = Pool(c->hostPool);
  // Without a given host record, one is generated from input 2, into input 3 if present or else
  // into a pool buffer. If the pool is empty the frame is still kept with slot 2 null, which
  // NearestFrameWithHostMeta allows for.
  if (!host && src && hp) {
    CBuffer* alt = Slot(in, count, 3);
    if (alt) {
      if (f->trigger[1] && *(u32 const*)(c->bracketingTuning + 1096) == 1) alt = src;
      // Input 3 belongs to the message and needs a reference of its own; the buffer from the pool
      // below already comes with one.
      alt->Retain();
      host = alt;
      // When the source itself is used as the record, there is nothing to generate.
      if (alt != src) GenerateHostMetaData(m, alt, src, c, false);
    } else {
      host = hp->Get(0);
      if (host) GenerateHostMetaData(m, host, src, c, true);
    }
  }
  s[2] = host;
  if (extraSize > CMsgQueue::kMaxExtra) extraSize = CMsgQueue::kMaxExtra;
  d->entry.buffRef.extraSize = extraSize;
  if (extraSize && extra) memcpy(d->entry.buffRef.extra, extra, extraSize);
  d->age = 0;

  // Retains the departing frame's image and host record for the caller. It must run before
  // ReleaseOneFrame, which drops the descriptor's own references.
  auto giveBack = [&](sFrameDescriptor* g) {
    if (givenImage) {
      Drop(*givenImage);
      *givenImage = g->entry.buffRef.buffers[0];
      if (*givenImage) (*givenImage)->Retain();
    }
    if (givenHost) {
      Drop(*givenHost);
      *givenHost = g->entry.buffRef.buffers[2];
      if (*givenHost) (*givenHost)->Retain();
    }
  };

  // A frame that will not be queued is given back at once, so its own image fills the place of one
  // leaving the history.
  if (c->suspended || !queueIt || c->depth == 0) {
    giveBack(d);
    if (!queueIt) {
      if (out) *out = d;
      return 1;
    }
    ReleaseOneFrame(d);
    return 0;
  }
  // A history of one keeps the better frame instead of the newer. The held frame is taken out,
  // aged by one and scored against the newcomer; the winner goes back and the loser is given to
  // the caller. *out is the winner even when the result is 0.
  if (c->depth == 1 && !keepDepth1) {
    sFrameDescriptor* held = reinterpret_cast<sFrameDescriptor*>(c->queue->Get(nullptr));
    if (!held) {
      c->queue->Put(&d->entry);
      if (out) *out = d;
      return 1;
    }
    held->age++;
    sFrameDescriptor* cand[2] = {held, d};
    u32 w = PickBestFramevaultFrame(ch, cand, 2);
    sFrameDescriptor* win = w == 0 ? held : d;
    sFrameDescriptor* lose = w == 0 ? d : held;
    c->queue->Put(&win->entry);
    giveBack(lose);
    ReleaseOneFrame(lose);
    if (out) *out = win;
    return win == d ? 1 : 0;
  }
  // Makes room by removing the oldest frame: at depth 3 with three queued, one leaves and the new
  // one joins.
  if (c->queue->Count() >= c->depth) {
    sFrameDescriptor* old = reinterpret_cast<sFrameDescriptor*>(c->queue->Get(nullptr));
    if (old) {
      giveBack(old);
      ReleaseOneFrame(old);
    }
  }
  if (c->queue->Put(&d->entry) != 0) {
    ReleaseOneFrame(d);
    return 0;
  }
  if (out) *out = d;
  return 1;
}

int CFramevault::OutputPreviewFrame(unsigned long ch, unsigned long, unsigned long count, CBuffer** in,
                                    unsigned long extraSize, void const* extra, CBuffer* givenImage,
                                    CBuffer* givenHost) {
  ChFramevaultDescr* c = Ch(ch);
  sMetaData* m = Meta(Slot(in, count, 1));
  if (!c || !m) return -1;
  sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
  CBuffer* sifr = Slot(in, count, 8);
  if (sifr) {
    if (f->sifrOutput && OutputBound(ch, 7)) {
      CBuffer* l[2] = {sifr, in[1]};
      u8 ex[40] = {};
      memcpy(ex, extra, extraSize < 40 ? extraSize : 40);
      PostList(ch, 7, 2, l, 40, ex);
    }
    // A frame that is not part of a group of two or more is marked ready here.
    if (FvGroupSize(f->captureStatus) < 2) f->metadataReady = 1;
  }
  u8 ex[40] = {};
  memcpy(ex, extra, extraSize < 40 ? extraSize : 40);
  // In bank mode 1 the value alternates per frame. ParamReset leaves it at 1, so the first frame
  // after a reset sends 0, the next 1.
  if (c->bankMode == 1)
    c->bankToggle = c->bankToggle == 0 ? 1 : 0;
  else
    c->bankToggle = 0;
  memcpy(ex + 8, &c->bankToggle, 4);
  // True when the preview image is the same buffer the history uses. The flag replaces the low
  // three bits of byte 38 and keeps the others: 0xF6 becomes 0xF1 when held and 0xF0 when not.
  bool held = Slot(in, count, 0) == Slot(in, count, 5) && c->depth != 0;
  ex[37] = held ? 1 : 0;
  ex[38] = (u8)((ex[38] & ~0x07) | (held ? 1 : 0));

  CBuffer* l[kSlots] = {Slot(in, count, 0), Slot(in, count, 1), Slot(in, count, 2), c->hueMap, Slot(in, count, 4),
                        nullptr, nullptr, Slot(in, count, 7), Slot(in, count, 8), Slot(in, count, 9)};
  if (f->inputMode == 5) {
    l[5] = Slot(in, count, 5);
    l[6] = Slot(in, count, 6);
  } else if (Slot(in, count, 0) == Slot(in, count, 5) || c->depth != 0) {
    // Slots 5 and 6 carry the frame that left the history. If this frame was itself given back,
    // slot 0 already holds that image and it is not attached twice.
    if (c->attachOldFrame && givenImage != Slot(in, count, 0)) {
      l[5] = givenImage;
      l[6] = givenHost;
    }
  } else {
    l[5] = Slot(in, count, 5);
  }
  // The frames of a group reach the host with one frame id, the group's
  // (each camera counts its own frames); the firmware's record keeps the
  // camera's own.
  CBuffer* host = Slot(in, count, 2);
  // The id is written in place, so a queued frame that shares this host buffer shows the group's
  // id too.
  if (groupFrameId != kNone && host && host->address[0] && host->size[0] >= kHostMetaHeaderSize)
    static_cast<sCIspMetaDataSharedHeader*>(host->address[0])->frameNumber = groupFrameId;
  // frameRate has eight fractional bits: 7680 >> 8 gives 30, so about the first second's drops
  // count in the total but not in the reported window.
  if (m->frameNumber == 0) c->startupGrace = m->frameRate >> 8;
  if (PostList(ch, 0, kSlots, l, 40, ex) != 0) {
    c->dropsTotal++;
    if (m->frameNumber > c->startupGrace) c->dropsInWindow++;
  }
  if ((m->frameNumber & 0xFF) == 0 && c->dropsInWindow != 0) {
    LUMO_ERR("ch=%ld: %d frames dropped over last 256 frames", (long)ch, (int)c->dropsInWindow);
    c->dropsInWindow = 0;
  }
  if (count > 2 && OutputBound(ch, 1)) {
    CBuffer* s[2] = {in[2], sifr};
    PostList(ch, 1, 2, s, 0, nullptr);
  }
  return 0;
}

// ---- Picking ----

u32 CFramevault::PickBestFramevaultFrame(unsigned long, sFrameDescriptor* const* cand, u32 n) {
  if (n == 0) return kNone;
  sMetaData* newest = Meta(cand[n - 1]);
  // Short exposures skip the scoring and take the newest frame: exposureUs 9999 gives 624 and
  // passes, 10000 gives 625 and does not.
  if (newest && (newest->exposureUs >> 4) < 625) return n - 1;
  float best = 0;
  u32 win = kNone;
  for (u32 i = 0; i < n; i++) {
    sMetaData* m = Meta(cand[i]);
    if (!m) continue;
    sFramevaultFrameMeta* f = FramevaultFrameMeta(m);
    i64 v = 0;
    for (u64 x : f->focusValues) v += (i64)x;
    // Brings sums gathered in different focus modes to a common scale before they are compared.
    if (!f->focusFullSum) v /= 4;
    if (f->focusMode == 1)
      v /= 2;
    else if (f->focusMode == 2)
      v /= 4;
    if (v < 0) continue;
    // Turns age into a weight step that depends on the frame rate. At 7680, age 1 gives step 0 and
    // full weight, age 2 gives step 1 and 0.95, and age 8 gives step 4, which scores zero. A rate
    // of zero counts as no ageing.
    u32 r = m->frameRate ? cand[i]->age * 3840u / m->frameRate : 0;
    static float const kWeight[4] = {1.0f, 0.95f, 0.85f, 0.75f};
    float score = r <= 3 ? kWeight[r] * (float)v : 0.0f;
    // The strict comparison leaves a tie with the earlier candidate.
    if (score > best) best = score, win = i;
  }
  return win == kNone ? n - 1 : win;
}

// Chooses the queue index for a still: oldest, newest or nearest to ts, depending on
// selectionType. The timestamp search expects frames in ascending time. An empty queue or an
// unsupported type gives kNone.
u32 CFramevault::PickFramevaultFrame(unsigned long ch, u64 ts) {
  ChFramevaultDescr* c = Ch(ch);
  if (!c || c->queue->Count() == 0) return kNone;
  u32 n = (u32)c->queue->Count();
  switch (c->selectionType) {
    case 0: return 0;
    case 2: return n - 1;
    case 1: break;
    default: LUMO_ERR("%s: frame selection type is not supported, %d", Name(), (int)c->selectionType); return kNone;
  }
  auto tsAt = [&](u32 i) -> u64 {
    sMetaData* m = Meta(const_cast<sFrameDescriptor*>(QueuedFrame(ch, i)));
    return m ? m->frameTimestamp : 0;
  };
  // Settles requests older than the history, so the loop can always look at the frame before.
  if (tsAt(0) >= ts) return 0;
  for (u32 i = 1; i < n; i++) {
    u64 t = tsAt(i);
    if (t >= ts) {
      u64 prev = ts - tsAt(i - 1);
      // With frames at 100 and 134, ts 110 is 10 from the first and 24 from the second, so the
      // earlier wins; at 117 both are 17 away and the later is taken.
      return prev < t - ts ? i - 1 : i;
    }
  }
  return n - 1;
}

bool CFramevault::HistoryHoldsHostMeta(unsigned long ch) {
  ChFramevaultDescr* c = Ch(ch);
  u32 n = c ? (u32)c->queue->Count() : 0;
  for (u32 i = 0; i < n; i++) {
    sFrameDescriptor const* d = QueuedFrame(ch, i);
    if (d && d->entry.buffRef.buffers[2]) return true;
  }
  return false;
}

// Replaces idx with the closest queued frame that has a host record. Returns idx unchanged if it
// has one already, is out of range, or no frame has one.
u32 CFramevault::NearestFrameWithHostMeta(unsigned long ch, u32 idx, u64 ts, bool byPosition) {
  ChFramevaultDescr* c = Ch(ch);
  u32 n = c ? (u32)c->queue->Count() : 0;
  if (idx >= n) return idx;
  auto at = [&](u32 i) { return const_cast<sFrameDescriptor*>(QueuedFrame(ch, i)); };
  auto hasHost = [&](u32 i) {
    sFrameDescriptor const* d = at(i);
    return d && d->entry.buffRef.buffers[2];
  };
  if (hasHost(idx)) return idx;
  // A frame that joined the history while the host-metadata pool was empty
  // holds no record: a still of it would reach the host without one.
  auto distance = [&](u32 i) -> u64 {
    // Distance is measured in time only for timestamp selection; otherwise, or when byPosition is
    // set, it is the number of queue places.
    if (c->selectionType == 1 && !byPosition) {
      sMetaData* m = Meta(at(i));
      u64 t = m ? m->frameTimestamp : 0;
      return t > ts ? t - ts : ts - t;
    }
    return i > idx ? i - idx : idx - i;
  };
  u32 best = kNone;
  u64 bestDistance = 0;
  for (u32 i = 0; i < n; i++) {
    if (!hasHost(i)) continue;
    u64 d = distance(i);
    // The <= gives ties to the later frame: for idx 2 with records at 1 and 3, frame 3 is taken.
    if (best == kNone || d <= bestDistance) best = i, bestDistance = d;
  }
  if (best == kNone) return idx;
  sMetaData* was = Meta(at(idx));
  sMetaData* now = Meta(at(best));
  LUMO_WRN("ch=%lu: frame %d holds no host metadata, frame %d taken for the still", ch, was ? (int)was->frameNumber : -1,
           now ? (int)now->frameNumber : -1);
  return best;
}

// Fills n points of a line that is zero up to offset, then rises by gain and is capped at 65535.
// With n 5, offset 4096 and gain 2 the step is 16384 and the points are 0, 24576, 57344, 65535,
// 65535.
void CFramevault::GenerateRangeExpansionCurve(u32* out, int n, u32 offset, float gain) {
  if (!out || n < 1) return;
  // A single point has no interval to divide by; it gets x = 0 and so the value 0.
  u32 step = n == 1 ? 0 : 65536u / (u32)(n - 1);
  for (int k = 0; k < n; k++) {
    u32 x = (u32)k * step;
    // Comparing before subtracting keeps the unsigned difference from wrapping below the offset.
    float v = x > offset ? (float)(x - offset) * gain : 0.0f;
    out[k] = v >= 65535.0f ? 65535u : (u32)v;
  }
}
