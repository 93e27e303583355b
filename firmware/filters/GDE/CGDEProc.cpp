// The depth-engine processing filter: construction, the per-channel queue,
// commands and properties, power, channels and the completion signal.
#include "filters/GDE/CGDEProc.h"

#include <math.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/GlentLz4.h"
#include "filters/GDE/ProbingPatternDetection.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

struct sBufferSpec {
  u32 size, alignment;
};
// The index is the same as in driverBuffers. Buffer 6 receives the decoded reference frame, and
// its size here is the capacity that GlentSetSmartRef gives the decoder, so the two have to change
// together.
sBufferSpec const kDriverBuffers[8] = {{797696, 128}, {797696, 128}, {236544, 64}, {CGDEProc::kTiledBytes, 64},
                                       {301056, 128}, {64064, 64},   {797696, 64}, {13128, 64}};


}  // namespace

// Brings the filter up even when parts of it fail: driver, detector, lock, signals and engine
// buffers can each end as null or zero, and the methods that use them test for that. The initial
// values match an idle filter with no register type, no reference and no check running.
CGDEProc::CGDEProc(char const* name, CObject* parent, int priority, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools),
      drv(nullptr),
      isrHandle(0),
      frameType(0),
      busy(0),
      irqSeen(0),
      framesSent(0),
      framesDone(0),
      power(nullptr),
      powered(0),
      powerChannel(0xFFFFFFFFu),
      startedMask(0),
      regsType(kRegsNone),
      refIndex(255),
      refSet(0),
      slUseCase(0),
      gmcState(0),
      calibration(nullptr),
      calLock(0),
      presetVariant(0),
      cachedRefId(0),
      cachedRefSize(0),
      ppd(nullptr),
      spotDB(nullptr),
      spotDBSize(0),
      shared(nullptr),
      dumpText(nullptr),
      faceNode(nullptr),
      nextRing(0),
      dropped(0),
      safetyReported(0),
      safetySequence(0),
      sequence(0),
      curMeta(nullptr),
      curHost(nullptr),
      curHostSize(0),
      curDepth(nullptr),
      curReprocess(0),
      curSubMode(0),
      curProbeMode(0),
      curTemperature(0.0f),
      frameStart(0),
      outExtraSize(0),
      postSequence(0) {
  memset(outExtra, 0, sizeof(outExtra));
  adjCount = 0;
  memset(adjBuffers, 0, sizeof adjBuffers);
  adjacentFlag = teleHeld = 0;
  lastTag = storedChannel = lastProcessedTag = 0;
  loop = {0, 0.0, 0.0, 1.0};
  loopPoints = 0;
  pairPoints = nullptr;
  pairMeta[0] = pairMeta[1] = nullptr;
  dumpCounter = 0;
  frontState = kFrontNone;
  frontColourHost = nullptr;
  frontIrStride = 0;
  frontIrFormat = 0, frontIrPack = 0;
  frontIrTag = 0;
  frontColourCount = 0;
  memset(frontColour, 0, sizeof frontColour);
  frontColourTag = 0;
  memset(&frontCaptured, 0, sizeof frontCaptured);
  frontCapturedValid = passCaptured = 0;
  frontCapturedTag = 0;
  curPin = curExtraSize = 0;
  curExtra = nullptr;
  curImmediate = 0;
  memset(&held, 0, sizeof held);
  heldValid = 0;
  tiledPending = tiledValid = tiledReread = 0;
  tiledRg = 0;
  memset(inputs, 0, sizeof(inputs));
  memset(outputs, 0, sizeof(outputs));
  memset(rings, 0, sizeof(rings));
  memset(driverBuffers, 0, sizeof(driverBuffers));
  memset(refs, 0, sizeof(refs));
  memset(refCount, 0, sizeof(refCount));
  outOfBound[0] = outOfBound[1] = 0;
  signals[0] = signals[1] = 0;
  if (CISRManager::instance != nullptr) {
    // The line is masked before the handler is registered and stays so until StartPass opens it,
    // so no interrupt arrives while the object is half built.
    CISRManager::instance->Mask(kLine);
    isrHandle = CISRManager::instance->Register(kLine, &CGDEProc::ISR, this);
  }
  // The task owns its two signals: it gives them back when it ends.
  for (long& s : signals) {
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
    // Without a pool the signal stays 0, which ISR tests before it signals.
    s = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  }
  Spawn(kStack, 2, signals, true);
  drv = new CGDEDrv("GDEDrv", this, kEngineBase);
  // A driver without its register image is useless to this class, so it is dropped and a null test
  // on drv covers both cases.
  if (drv != nullptr && !drv->Usable()) {
    LUMO_ERR("%s: no memory for the depth engine's driver", name);
    delete drv;
    drv = nullptr;
  }
  calLock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  // The block the host reads and answers the calibration check in.
  shared = static_cast<u8*>(CGDEDrv::allocateAligneddMem(kSharedBytes, 64));
  if (shared != nullptr) memset(shared, 0, kSharedBytes);
  dumpText = static_cast<char*>(CGDEDrv::allocateAligneddMem(kDumpTextBytes, 64));
  faceNode = static_cast<_sROIInfoNode*>(_lumoCalloc(1, sizeof(_sROIInfoNode)));
  ppd = new ProbingPatternDetection();
  if (ppd != nullptr && !ppd->Ready()) {
    delete ppd;
    ppd = nullptr;
  }
  if (ppd == nullptr) LUMO_ERR("%s: no memory for the pattern detector", name);
  ResetVars();
  for (u32 i = 0; i < 8; ++i) {
    driverBuffers[i] = CGDEDrv::allocateAligneddMem(kDriverBuffers[i].size, kDriverBuffers[i].alignment);
    if (driverBuffers[i] == nullptr) LUMO_ERR("%s: no memory for engine buffer %u", name, (unsigned)i);
  }
  if (driverBuffers[7] != nullptr) {
    u8* c = static_cast<u8*>(driverBuffers[7]);
    // Gives three fields of this buffer a defined zero; the allocation does not clear memory by
    // itself.
    memset(c, 0, 4);
    memset(c + 8544, 0, 2);
    memset(c + 13000, 0, 2);
  }
  // All ones means that no register offset is stored; property 0x400A sets one and 0x400B uses it
  // up.
  regOffset = 0xFFFFFFFFu;
  refIndexMode = runPassThrough = gmcFlags = 0;
  maxFaceAge = 333333;
  patternDetectionOff = 1;
  forcedUseCase = 0xFFFFFFFFu;
  portraitDumpMask = irDump = forcedGmc = runBeforePass = stored4018 = stored4019 = safetyOverride = 0;
  portraitDumpPeriod = rawDumpPeriod = 4;
  bitExact = 0;
  // The value 99999.0 marks that no check temperature has been recorded. GlentRegsTypeFor compares
  // with exactly this number, so the places that reset it must keep using the same one.
  lastGmcTemperature = 99999.0;
  GMSLoopInit();
  power = CPowerControlService::instance;
}

// Blocks from allocateAligneddMem go back through aligned_free, which accepts null and finds the
// block's real start. The face node came from _lumoCalloc directly and so goes to _lumoFree.
CGDEProc::~CGDEProc() {
  GMSLoopDeInit();
  for (void*& b : driverBuffers) {
    CGDEDrv::aligned_free(b);
    b = nullptr;
  }
  delete drv;
  drv = nullptr;
  delete ppd;
  ppd = nullptr;
  if (isrHandle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(isrHandle);
  CGDEDrv::aligned_free(shared);
  shared = nullptr;
  CGDEDrv::aligned_free(dumpText);
  dumpText = nullptr;
  if (faceNode != nullptr) _lumoFree(faceNode);
  if (calLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(calLock);
}

int CGDEProc::DbgLevelSet(int level) {
  if (drv != nullptr) drv->DbgLevelSet(level);
  return CMultiFilter::DbgLevelSet(level);
}

u64 CGDEProc::GetTimePassed(u64 start) const {
  u64 now = IspTimeCodeGet();
  return now - start;  // unsigned: counts across a wrap
}

// A pin number is channel * kInputs + input index, so pin 2 * kInputs + 1 is input 1 of channel 2
// and means front stereo, while the same input on channels 0 and 1 means the rear pair. Input 5
// carries loop results and is handled in BufferProcessor before this mapping.
eCGDEUseCase CGDEProc::GetUseCaseFromPin(unsigned long pin) {
  unsigned long c = pin / kInputs, index = pin % kInputs;
  if (c < kChannels) {
    if (index == 0 || index == 3) return kGDEUseCaseStructuredLight;
    if (index == 1) return c <= 1 ? kGDEUseCaseRearPortrait : kGDEUseCaseFrontStereo;
    if (index == 4) return kGDEUseCaseSplitPD;
  }
  LUMO_ERR("unknown pin %zu, inputChannelId %zu", (size_t)pin, (size_t)c);
  return kGDEUseCaseUnknown;
}

// ---- the filter queue ----

u32 CGDEProc::Queued(u32 ring) const { return ring < kRings ? (wr[ring] + kRingEntries - rd[ring]) % kRingEntries : 0; }

// Gives back one reference per buffer and skips empty places. The array itself must exist unless
// the count is 0, and the caller has to forget the pointers afterwards, since they are not cleared
// here.
void CGDEProc::ReleaseSet(u64 count, CBuffer** buffers) {
  for (u64 i = 0; i < count && i < kSetBuffers; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
}

// Copies the trailing data into the entry, cut to kExtraBytes, so that it does not depend on the
// message's memory while it waits. A pointer with size 0 is remembered as present, which keeps it
// distinct from no data at all.
void CGDEProc::sQueueEntry::Keep(u64 size, void const* from) {
  extraSize = from != nullptr ? (size < kExtraBytes ? size : kExtraBytes) : 0;
  hasExtra = from != nullptr;
  if (extraSize != 0) memmove(extra, from, extraSize);
}

// Parks a set in the ring of its channel; channels beyond the last ring share that one. The queue
// takes over the caller's references, so a set refused because the ring is full is released here
// and the caller must not touch it again in either case.
void CGDEProc::PushToFilterQueue(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                 void* extra, bool captured) {
  u32 ring = (u32)(pin / kInputs);
  if (ring >= kRings) ring = kRings - 1;
  if (count > kSetBuffers) count = kSetBuffers;
  if (Queued(ring) >= kRingHolds) {
    // Nobody else holds the set's references: give them back now.
    LUMO_ERR("Busy. Queue is full!");
    ReleaseSet(count, buffers);
    ++dropped;
    return;
  }
  sQueueEntry& e = rings[ring][wr[ring]];
  e.pin = pin, e.count = count;
  e.Keep(extraSize, extra);
  e.captured = captured ? 1 : 0;
  memset(e.buffers, 0, sizeof(e.buffers));
  for (unsigned long i = 0; i < count; ++i) e.buffers[i] = buffers != nullptr ? buffers[i] : nullptr;
  wr[ring] = (wr[ring] + 1) % kRingEntries;
  bool others = false;
  for (u32 r = 0; r < kRings; ++r)
    if (r != ring && Queued(r) != 0) others = true;
  // When nothing else is waiting, the next pop starts at this ring. When other rings hold sets,
  // the rotation is left alone so that a busy channel cannot push itself forward.
  if (!others) nextRing = ring;
}

// Takes one set and runs it, starting the search at nextRing and skipping empty rings. The ring
// after the one served goes first next time, which shares the engine between channels.
void CGDEProc::PopAndHandleFromFilterQueue() {
  for (u32 k = 0; k < kRings; ++k) {
    u32 ring = (nextRing + k) % kRings;
    if (Queued(ring) == 0) continue;
    nextRing = (ring + 1) % kRings;
    // Copied by value before the read index moves: BufferProcessor may queue sets again and pop
    // further ones, and the slot may be overwritten while this set is still in use.
    sQueueEntry e = rings[ring][rd[ring]];
    rd[ring] = (rd[ring] + 1) % kRingEntries;
    // BufferProcessor has no parameter for this mark, so it travels in a member that is read and
    // cleared at the start of that call.
    passCaptured = e.captured;
    BufferProcessor(e.pin, e.count, e.buffers, e.extraSize, e.Extra());
    return;
  }
}

// ---- buffers ----

void CGDEProc::FreeInputRefs(u32 useCase) {
  // Releases the recorded set of a use case. The count becomes 0, so a second call finds nothing
  // to release. Rear and front records also give back the stored partner set.
  if (useCase >= 5) return;
  sInputRecord& in = inputs[useCase];
  if (in.count != 0 && in.held != 0) --in.held;
  ReleaseSet(in.count, in.buffers);
  memset(in.buffers, 0, sizeof(in.buffers));
  in.count = 0;
  if (useCase == kGDEUseCaseRearPortrait || useCase == kGDEUseCaseFrontStereo) ReleaseAdjacentSet();
  if (useCase == kGDEUseCaseRearPortrait) pairMeta[0] = pairMeta[1] = nullptr;
}

void CGDEProc::FreeOutputRefs(u32 useCase) {
  if (useCase >= 5) return;
  sOutputRecord& out = outputs[useCase];
  bool released = false;
  for (u32 s = 0; s < 11; ++s) {
    // Slot 5 is forgotten without a release. The held counter drops once for the whole set of
    // outputs, not once per slot, and stays unchanged if nothing was released.
    if (out.slots[s] != nullptr && s != 5) out.slots[s]->Release(), released = true;
    out.slots[s] = nullptr;
  }
  if (released && out.held != 0) --out.held;
  if (useCase == kGDEUseCaseRearPortrait && pairPoints != nullptr) pairPoints->Release(), pairPoints = nullptr;
}

// A set carries its metadata in buffer 1. Null is returned when the set is too short, the buffer
// is absent or unmapped, or it is smaller than the structure, so callers need to test just the
// pointer.
sMetaData* CGDEProc::SetMetadata(unsigned long count, CBuffer* const* buffers) {
  if (buffers == nullptr || count < 2 || buffers[1] == nullptr || buffers[1]->address[0] == nullptr ||
      buffers[1]->size[0] < sizeof(sMetaData))
    return nullptr;
  return static_cast<sMetaData*>(buffers[1]->address[0]);
}

// Compares buffer pointers in order, not contents. BufferProcessor uses this to recognise that a
// set is the calibration check's own frame being run again.
bool CGDEProc::IsHeldSet(unsigned long count, CBuffer* const* buffers) const {
  if (heldValid == 0 || buffers == nullptr || held.count != count) return false;
  for (unsigned long i = 0; i < count; ++i)
    if (held.buffers[i] != buffers[i]) return false;
  return true;
}

// Drops the set kept for further scan steps without giving its references back twice. If the input
// record still lists the same buffers, the record owns them and FreeInputRefs will release them.
void CGDEProc::ForgetHeldSet(u32 useCase) {
  if (heldValid == 0) return;
  heldValid = 0;
  if (useCase >= 5) useCase = 0;
  sInputRecord& in = inputs[useCase];
  bool inRecord = in.count == held.count;
  for (u64 i = 0; inRecord && i < held.count; ++i) inRecord = in.buffers[i] == held.buffers[i];
  // A frame run at once during a check overwrites the input record, so the held set may no longer
  // be listed there. Its references then have no other owner and are released here.
  if (!inRecord) {
    ReleaseSet(held.count, held.buffers);
    if (in.held != 0) --in.held;
  }
  memset(&held, 0, sizeof held);
}

// Decides what happens to a set: run it, queue it, store it for its partner or drop it. A set that
// runs is written to the input record of its use case, gets output buffers and goes to that use
// case's entry. If the entry refuses, the references go back and the next queued set is tried. The
// result is 0 in each case; failures show in the log and in dropped.
int CGDEProc::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                              void* extra) {
  if (count > kSetBuffers) count = kSetBuffers;
  bool const ownCopy = passCaptured != 0;
  // Cleared straight away so that a later set arriving from a pin is not taken for one that was
  // queued as captured.
  passCaptured = 0;
  if (FrontKeepCapturedCopy(pin, count, buffers, extraSize, extra, ownCopy)) return 0;
  // The replacement set lives in this local array, so buffers may point to it for the rest of this
  // call; the record and the queue copy the pointers out.
  CBuffer* withCaptured[kSetBuffers];
  buffers = FrontWithCapturedImage(pin, count, buffers, withCaptured);
  if (pin % kInputs == 5) {
    // The rear line-fit loop's result, in the message's trailing data.
    if (extra != nullptr && extraSize >= 28) {
      sGDE_GMSOutputConfig r;
      // A message shorter than the structure but of at least 28 bytes is accepted; the fields it
      // does not carry stay zero.
      memset(&r, 0, sizeof r);
      memcpy(&r, extra, extraSize < sizeof r ? extraSize : sizeof r);
      SDoFUpdateGMSLoopResults(r);
    } else {
      LUMO_ERR("SDoF: loop result of %zu bytes ignored", (size_t)extraSize);
    }
    ReleaseSet(count, buffers);
    return 0;
  }
  // While a calibration check holds the filter for a frame that asked for
  // depth, that frame's set is run again at each scan step and frames
  // without projection still write their depth sections; other frames
  // that asked for depth wait or, when they only pass through, are dropped.
  bool const rerun = busy && IsHeldSet(count, buffers);
  bool immediate = false;
  if (busy && !rerun) {
    sMetaData* meta = SetMetadata(count, buffers);
    sGDEFrameMeta const* m = meta != nullptr ? GDEFrameMeta(meta) : nullptr;
    // All ones stands for a set without readable metadata. While the filter is busy, such a set is
    // queued like an ordinary one.
    u32 const request = m != nullptr ? m->depthRequest : 0xFFFFFFFFu;
    bool const checkHolds = gmcState == 3 || gmcState == 100;
    // The engine must be idle for a set run at once: one in flight would
    // lose its frame's records.
    bool const engineIdle = framesSent == framesDone;
    if (request == 0xFFFFFFFFu || !checkHolds) {
      PushToFilterQueue(pin, count, buffers, extraSize, extra);
      return 0;
    }
    // The mask ignores bit 0x1000, so sub modes 0 and 0x1000 both count as frames without
    // projection and can run now if the engine is idle.
    if ((m->projectorSubMode & ~0x1000u) == 0 && engineIdle) {
      immediate = true;
    } else if (request != 3 || m->captureKind == 11 || (m->projectorSubMode & ~0x1000u) == 0) {
      PushToFilterQueue(pin, count, buffers, extraSize, extra);
      return 0;
    } else {
      // What remains here is a frame with request 3, a capture kind other than 11 and a projecting
      // sub mode. It is dropped and counted, not queued behind the check.
      ReleaseSet(count, buffers);
      ++dropped;
      return 0;
    }
  }
  eCGDEUseCase useCase = GetUseCaseFromPin(pin);
  if (useCase == kGDEUseCaseRearPortrait && !rerun) {
    sMetaData* meta = SetMetadata(count, buffers);
    u32 const tag = meta != nullptr ? FvSyncTag(FramevaultFrameMeta(meta)->captureStatus) : 0;
    switch (SDoFPairing(static_cast<u32>(pin / kInputs), tag)) {
      case kSDoFQueue: PushToFilterQueue(pin, count, buffers, extraSize, extra); return 0;
      case kSDoFDrop:
        LUMO_WRN("SDoF: frame of tag %u older than the stored tag %u dropped", (unsigned)tag, (unsigned)lastTag);
        ReleaseSet(count, buffers);
        ++dropped;
        return 0;
      default: break;
    }
  }
  // Set before the entries run. An entry that stores its frame for a partner clears it again, and
  // the tests for a started but not busy filter below rely on that.
  busy = 1;
  sInputRecord& in = inputs[useCase];
  in.channel = pin / kInputs;
  in.count = count;
  memset(in.buffers, 0, sizeof(in.buffers));
  for (unsigned long i = 0; i < count; ++i) in.buffers[i] = buffers != nullptr ? buffers[i] : nullptr;
  in.context = extra;
  // A set that runs again was counted on its first run, and its release lowers the counter once.
  if (!rerun) ++in.held;
  curPin = pin;
  curExtraSize = extra != nullptr ? (extraSize < kExtraBytes ? extraSize : kExtraBytes) : 0;
  // The entries and completion handlers use this copy, because the queue entry or message that
  // carried the data may be gone when the pass completes. memmove also tolerates a source that
  // overlaps it.
  if (curExtraSize != 0) memmove(curExtraBytes, extra, curExtraSize);
  curExtra = curExtraSize != 0 ? curExtraBytes : nullptr;
  curImmediate = immediate ? 1 : 0;
  bool started = false;
  // A held tele frame keeps the outputs it took for its pair, a stored
  // front infrared frame those of its structured-light pass.
  bool const keepOutputs = (useCase == kGDEUseCaseRearPortrait && teleHeld != 0) ||
                           (useCase == kGDEUseCaseFrontStereo && frontState == kFrontIrTaken);
  // A structured-light frame ends a front pair still waiting for its colour frame.
  if (useCase == kGDEUseCaseStructuredLight && !rerun) FrontStereoForget();
  // A frame run at once takes no output buffers, and the refusal path below accordingly releases
  // none for it.
  if (useCase != kGDEUseCaseUnknown && !immediate && !keepOutputs) SaveOutputBuffers(useCase, extraSize, extra);
  switch (useCase) {
    case kGDEUseCaseStructuredLight: started = GlentEntry(useCase); break;
    case kGDEUseCaseRearPortrait:
      curMeta = nullptr, curHost = nullptr, curDepth = nullptr;
      if (in.channel == 1) {
        started = SDoFHandleFrameTele();
      } else if (in.channel == 0) {
        started = SDoFHandleFrameWide();
      } else {
        LUMO_ERR("unknown input channel for rear portrait %zu", (size_t)in.channel);
      }
      // A stored frame leaves the filter free: the next queued set runs.
      if (started && adjacentFlag != 0 && !busy) {
        PopAndHandleFromFilterQueue();
        return 0;
      }
      break;
    case kGDEUseCaseFrontStereo:
      started = FrontStereoEntry(static_cast<u32>(in.channel));
      // A colour frame held for its infrared partner leaves the filter free.
      if (started && !busy) {
        PopAndHandleFromFilterQueue();
        return 0;
      }
      break;
    case kGDEUseCaseSplitPD: LUMO_ERR("Split PD is not supported in Vintal or Lorvik based devices"); break;
    default: break;
  }
  curImmediate = 0;
  if (started) return 0;
  // A refused front frame takes its stored partner with it (the release
  // below gives back the adjacent set and the outputs).
  if (useCase == kGDEUseCaseFrontStereo) frontState = kFrontNone, frontColourHost = nullptr;
  // The entry did not start a pass, so no completion will release this set; it has to be done
  // here.
  FreeInputRefs(useCase);
  if (!immediate) FreeOutputRefs(useCase);
  curMeta = nullptr, curHost = nullptr, curDepth = nullptr;
  if (rerun) {
    // The held set's buffers went back with the record: the scan cannot go on.
    memset(&held, 0, sizeof held);
    heldValid = 0;
    GlentGMCScanAbort();
  }
  // While the calibration check holds the filter, busy stays set and the queue waits for the
  // second signal.
  if (GmcHoldsFilter()) return 0;
  busy = 0;
  // The popped set can be refused too and come back here. Each round takes an entry off the queue,
  // so the nesting ends when the queue is empty.
  PopAndHandleFromFilterQueue();
  return 0;
}

// ---- interrupt and signals ----

int CGDEProc::ISR(void* self) {
  CGDEProc* p = static_cast<CGDEProc*>(self);
  if (CISRManager::instance != nullptr) CISRManager::instance->Mask(kLine);
  if (p->drv != nullptr) p->drv->DMAResetStatus();
  p->irqSeen = 1;
  if (p->signals[0] != 0) KS_signal(p->signals[0]);
  return 1;
}

// Keeps the set while a calibration check needs it, and marks the filter busy again for that time.
void CGDEProc::InputRelease(u32 useCase) {
  if (GmcHoldsFilter()) {
    busy = 1;
    return;
  }
  // This must come before FreeInputRefs. ForgetHeldSet compares the held set with the record, and
  // with the record already emptied it would release the same buffers a second time.
  ForgetHeldSet(useCase);
  FreeInputRefs(useCase);
}

// Handles the task's two signals. The first means a pass finished: its results are processed and
// then either the follow-up pass starts or the buffers go back. The second means the calibration
// check has its answer or failed. Both end by taking the next queued set unless the filter is
// still busy.
int CGDEProc::SignalProcessor(long semaphore) {
  if (semaphore == signals[0]) {
    irqSeen = 0;
    ++framesDone;
    u32 const type = frameType;
    bool const frontIr = (type == 0 || type == 3) && frontState == kFrontIrTaken;
    // Turns the type of the finished pass into the index of its records: 1 and 2 are the rear
    // pair, 4 and 5 the front pair, 0 and 3 structured light unless the pass belonged to a front
    // pair. A type 2 pass gives 1, for example, and types above 5 give 4.
    u32 useCase = type == 1 || type == 2 ? 1 : type == 4 || type == 5 || frontIr ? 2 : type <= 3 ? 0 : 4;
    if (type > 5) LUMO_ERR("unknown frame type %u", (unsigned)type);
    if (powered && drv != nullptr) {
      // The ISP sections are held just for the length of a pass; StartPass claims them anew.
      // Releasing before the handlers lets a follow-up pass go through the same claim.
      drv->ReleaseHW();
      if (type == 0 && frontIr) {
        // The front pair's infrared pass: its set is stored and its outputs
        // kept for the colour frame; the filter is free for it.
        GlentHandleFrameDone(useCase);
        FrontStereoHandleFrameIr();
        // A colour frame of its tag that came first runs its pass now.
        if (FrontStereoRunHeldColour()) return 0;
        busy = 0;
        curMeta = nullptr, curHost = nullptr, curDepth = nullptr;
        PopAndHandleFromFilterQueue();
        return 0;
      }
      if (type == 4) {
        // The colour pass: the stereo pass keeps the pair's sets and outputs.
        if (FrontStereoHandleFrameFirstPassDone()) return 0;
        // The stereo pass could not follow, so the pair ends here and the code below releases its
        // sets and outputs.
        frontState = kFrontNone;
      } else if (type == 5) {
        FrontStereoHandleFrameSecondPassDone();
      }
      if (type == 0) {
        GlentHandleFrameDone(useCase);
      } else if (type == 3) {
        GlentHandleReprocessFrameDone(useCase);
      } else if (type == 1) {
        SDoFHandleFramesDone();
      } else if (type == 2) {
        // The second pass keeps the pair's inputs and outputs; a pass that
        // cannot start releases them as a finished pair does.
        if (SDoFHandleFramesFistPassDone()) return 0;
      }
    }
    if (useCase == kGDEUseCaseFrontStereo) frontColourHost = nullptr;
    // A frame that asked for depth and went to the calibration check is not
    // sent on: its outputs go back, its set waits for the answer.
    if (!(type == 0 && GmcHoldsFilter())) busy = 0;
    // Outputs go back even when the calibration check keeps the input set, because the frame
    // obtains outputs again when it is run once more.
    FreeOutputRefs(useCase);
    InputRelease(useCase);
    curMeta = nullptr, curHost = nullptr, curDepth = nullptr;
    // Tested again because InputRelease sets busy when the check still holds the filter.
    if (!busy) PopAndHandleFromFilterQueue();
  } else if (semaphore == signals[1]) {
    // The host answered the calibration check (or the request failed).
    u32 const useCase = slUseCase == 0 && frontState != kFrontNone ? kGDEUseCaseFrontStereo : kGDEUseCaseStructuredLight;
    GlentGMCProcessResults(useCase);
    if (slUseCase == 1) {
      // The next scan step runs the held frame again with camera 1 turned.
      if (gmcState == 3 && heldValid != 0) {
        // Copied out because BufferProcessor can clear held before it returns, while the arguments
        // still point into this entry.
        sQueueEntry e = held;
        // busy has to be set for the set to be recognised as a rerun. Otherwise it would be
        // counted a second time in the input record and would end a waiting front pair.
        busy = 1;
        BufferProcessor(e.pin, e.count, e.buffers, e.extraSize, e.Extra());
        return 0;
      }
      busy = 0;
      // The check is over: the held set is forgotten first and the record freed second, in the
      // order that InputRelease uses.
      ForgetHeldSet(useCase);
      FreeInputRefs(useCase);
      curMeta = nullptr, curHost = nullptr, curDepth = nullptr;
    }
    if (!busy) PopAndHandleFromFilterQueue();
  }
  return 0;
}

// ---- power and channels ----

void CGDEProc::GDEPowerUp(u32 channel) {
  // Does nothing when the engine already has power. If the power service refuses, powered stays 0
  // and a later call tries again; the channel noted is the one that first brought the power up.
  if (powered || power == nullptr) return;
  if (!power->PowerControl(kDomain, true)) return;
  powered = 1;
  powerChannel = channel;
}

// Switches the engine off once no channel is started any more, or when no channel was noted for
// the power. It waits for a pass in flight, gives back the buffers and resets the state.
void CGDEProc::GDEPowerDown() {
  if (!powered || power == nullptr) return;
  if (powerChannel != 0xFFFFFFFFu && startedMask != 0) return;
  if (framesSent > framesDone) {
    u32 waited = 0;
    // Waits in steps of 2 up to 500, so at most 250 polls, for the flag that ISR sets. After that
    // the power goes off whether or not the pass has completed.
    while (!irqSeen && waited < 500) {
      KS_delay(0, 2);
      waited += 2;
    }
    CLogger::Print("GDEPowerDown, wait completed, total delay %d\n", (int)waited);
  }
  power->PowerControl(kDomain, false);
  powered = 0;
  busy = 0;
  powerChannel = 0xFFFFFFFFu;
  ForgetHeldSet(0);
  FrontReleaseCapturedCopy();
  // The references must go back before ResetVars, which clears the records without releasing what
  // they list. The held set was dealt with above for the same reason as in InputRelease.
  for (u32 u = 0; u < 4; ++u) FreeInputRefs(u), FreeOutputRefs(u);
  ResetVars();
}

int CGDEProc::ChannelStarted(unsigned long channel) {
  // Channels from 32 up have no bit in the mask, since shifting by that much would be undefined.
  if (channel < 32) startedMask |= 1u << channel;
  return 0;
}

// Clears the channel's bit, empties the queue of all rings, gives up sets that wait for a partner
// on this channel and finally lets GDEPowerDown decide whether the engine is still needed.
int CGDEProc::ChannelStopped(unsigned long channel) {
  if (channel < 32) startedMask &= ~(1u << channel);
  CLogger::Print("WCE ChannelStopped ch %zu. Frames sent to WCE %d, Completed by WCE %d, isBusy %u, startedChannels mask 0x%x\n",
                 (size_t)channel, (int)framesSent, (int)framesDone, (unsigned)busy, (unsigned)startedMask);
  for (u32 r = 0; r < kRings; ++r) {
    while (Queued(r) != 0) {
      sQueueEntry& e = rings[r][rd[r]];
      ReleaseSet(e.count, e.buffers);
      rd[r] = (rd[r] + 1) % kRingEntries;
    }
  }
  // A stored rear frame waits for a partner that will not come now.
  if (channel <= 1 && adjacentFlag != 0 && !busy) {
    ReleaseAdjacentSet();
    FreeOutputRefs(kGDEUseCaseRearPortrait);
  }
  // A stored front infrared frame waits for a colour frame that will not come
  // now, a kept captured copy for a pair set.
  if ((channel == 2 || channel == 3) && !busy) FrontStereoForget();
  if (channel == 2 || channel == 3) FrontReleaseCapturedCopy();
  if (channel == 3) {
    // Channel 3 carries the structured-light frames, and the calibration check ends with it.
    gmcState = 0, slUseCase = 0;
    // A set the check held with no frame on the engine goes back now.
    if (busy && framesSent == framesDone) {
      busy = 0;
      ForgetHeldSet(0);
      FreeInputRefs(0);
      FreeOutputRefs(0);
    }
  }
  GDEPowerDown();
  return 0;
}

// Returns the filter to its idle state. Records, rings and the held set are wiped without
// releasing any buffer, so a caller must have given the references back first. With no register
// type in force, the next frame prepares the registers again.
void CGDEProc::ResetVars() {
  memset(rd, 0, sizeof(rd));
  memset(wr, 0, sizeof(wr));
  nextRing = 0;
  outOfBound[0] = outOfBound[1] = 0;
  regsType = kRegsNone;
  refIndex = 255;
  refSet = 0;
  slUseCase = 0;
  gmcState = 0;
  lastGmcTemperature = 99999.0;
  gmcResultState = gmcReportState = gmcFrontStereoState = 0;
  gmcScanStep = gmcFailures = gmcFaceWait = gmcMode = gmcRpcStatus = 0;
  gmcScanActive = gmcOutstanding = gmcFaceValid = 0;
  memset(&gmcFace, 0, sizeof gmcFace);
  memset(gmcSavedRotation, 0, sizeof gmcSavedRotation);
  gmcSendTime = 0;
  memset(gmcResults, 0, sizeof gmcResults);
  memset(gmcFrontStereoResults, 0, sizeof gmcFrontStereoResults);
  memset(&gmcRequest, 0, sizeof gmcRequest);
  safetyOverride = 0;
  safetyReported = 0;
  loop = {0, 0.0, 0.0, 1.0};
  loopPoints = 0;
  lastTag = storedChannel = lastProcessedTag = 0;
  frontState = kFrontNone;
  frontColourHost = nullptr;
  for (u32 u = 0; u < 4; ++u) {
    memset(&inputs[u], 0, sizeof(inputs[u]));
    memset(&outputs[u], 0, sizeof(outputs[u]));
  }
  // Both counters restart together; equal values are what the idle tests read as no pass in
  // flight.
  framesSent = framesDone = 0;
  irqSeen = 0;
  memset(&held, 0, sizeof held);
  heldValid = 0;
  tiledPending = tiledValid = tiledReread = 0;
  tiledRg = 0;
}

// ---- commands ----

int CGDEProc::Send(u32 id, void const* args, u32 bytes) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  if (bytes > LUMO_MSG_CMD_ARGS_MAX) return -1;
  if (bytes != 0) memcpy(c.args, args, bytes);
  // The sequence number goes to bits 8 to 23 and wraps there; the low byte is the argument length
  // plus 4 for the id. Sequence 3 with 16 argument bytes gives 0x04000314.
  c.header = (u32)((u64)(sequence++ << 8) & 0xFFFF00) | 0x04000000u | (4u + bytes);
  c.id = (i32)id;
  return Cmd(&c, -1);
}

// Arguments travel as 64-bit words, pointers included, and CmdProcessor reads them by position.
// The result is written through the pointer, so the buffer must stay valid until the command has
// run.
int CGDEProc::CalDataGet(u32 channel, void* buffer) {
  u64 a[2] = {channel, reinterpret_cast<uintptr_t>(buffer)};
  return Send(1, a, sizeof a);
}
int CGDEProc::OutputConfig(u32 channel, sGDEOutputConfig const& config) {
  // The configuration follows the channel word directly, at byte 8, which is where command 2 looks
  // for it.
  u8 a[8 + sizeof config];
  u64 ch = channel;
  memcpy(a, &ch, 8);
  memcpy(a + 8, &config, sizeof config);
  return Send(2, a, sizeof a);
}
int CGDEProc::PropertyWrite(u32 channel, u32 property, u32 value) {
  u64 a[3] = {channel, property, value};
  return Send(3, a, sizeof a);
}
// The value is written through the pointer when the command runs. A property that the command does
// not know leaves it untouched, so the caller should set a default first.
int CGDEProc::PropertyRead(u32 channel, u32 property, u32* value) {
  u64 a[3] = {channel, property, reinterpret_cast<uintptr_t>(value)};
  return Send(4, a, sizeof a);
}
// The calibration is expected at byte 12 of this buffer, whereas CalDataGet delivers it at byte
// 20; the two buffers are not interchangeable.
int CGDEProc::CalDataSet(u32 channel, void const* buffer) {
  u64 a[2] = {channel, reinterpret_cast<uintptr_t>(buffer)};
  return Send(5, a, sizeof a);
}
int CGDEProc::EnableOutOfBoundDepth(u32 channel, u32 enable) {
  u64 a[2] = {channel, enable};
  return Send(6, a, sizeof a);
}

// Stores a property, with side effects where a value influences state that is kept between frames.
// Unknown properties are ignored.
void CGDEProc::PropertySet(u32 property, u32 value) {
  switch (property) {
    case 0x400A: regOffset = value; break;
    case 0x400B:
      // Only a stored offset of a word inside the engine's register image.
      if (regOffset == 0xFFFFFFFFu || regOffset > kGlentRegsBytes - 4 || (regOffset & 3) != 0) {
        LUMO_ERR("GDE: register offset 0x%x outside the depth engine; write refused", (unsigned)regOffset);
      } else {
        lumoRegWrite32(kEngineBase + regOffset, value);
      }
      // The stored offset is used up by each attempt, accepted or refused, so every write to a
      // register needs its own 0x400A first.
      regOffset = 0xFFFFFFFFu;
      break;
    case 0x400C: refIndexMode = value; break;
    case 0x400D: runPassThrough = value; break;
    // The variant enters the register image, so the type in force is forgotten. Otherwise
    // GlentReconfigureGDE would see an unchanged type and keep the old registers.
    case 0x400E: presetVariant = value, regsType = kRegsNone; break;
    // New flags restart the calibration check: its state goes to 0 and the recorded temperature
    // back to the mark for none.
    case 0x400F: gmcFlags = value, gmcState = 0, lastGmcTemperature = 99999.0; break;
    case 0x4010: maxFaceAge = value; break;
    case 0x4011: patternDetectionOff = value; break;
    case 0x4012: forcedUseCase = value; break;
    case 0x4013: portraitDumpMask = value; break;
    case 0x4014: portraitDumpPeriod = value; break;
    case 0x4015: irDump = value; break;
    // Keeps the two low bits, so a value of 7 is stored as 3, and puts the check into state 4 at
    // once.
    case 0x4016: forcedGmc = value & 3, gmcState = 4; break;
    case 0x4017: runBeforePass = value; break;
    case 0x4018: stored4018 = value; break;
    case 0x4019: stored4019 = value; break;
    case 0x401A: rawDumpPeriod = value; break;
    case 0x401B: safetyOverride = value; break;
    case 0x401C:
      bitExact = value;
      if (drv != nullptr) drv->SetBitExact(value != 0);
      break;
    default: break;
  }
}

// Executes the commands that the wrappers above send. Missing arguments read as 0, null pointers
// are skipped and unknown ids do nothing; the return value is 0 in all these cases.
int CGDEProc::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  u8 const* a = static_cast<u8 const*>(args);
  auto arg = [&](u32 i) {
    u64 v = 0;
    // Reads word i only if the message contains it whole. With a size of 16, arg(0) and arg(1) are
    // read and arg(2) is 0; memcpy avoids any demand on alignment.
    if (a != nullptr && 8 * (i + 1) <= size) memcpy(&v, a + 8 * i, 8);
    return v;
  };
  u32 channel = (u32)arg(0);
  switch (id) {
    case 1: {
      u8* b = reinterpret_cast<u8*>(static_cast<uintptr_t>(arg(1)));
      if (b == nullptr) break;
      if (calibration == nullptr || drv == nullptr) {
        // Byte 12 tells the reader whether the rest of the buffer was filled: 0 here, 1 below.
        b[12] = 0;
        break;
      }
      // Held for the rest of the case, so that a calibration loaded meanwhile cannot change the
      // block during the copy.
      CalLock l(calLock);
      WCEDepthConfig const& cfg = drv->DepthConfig();
      sGlentShiftParams sp = drv->GetShiftParams();
      b[12] = 1;
      memcpy(b + 14, &cfg.imageShiftX, 2);
      memcpy(b + 16, &cfg.imageShiftY, 2);
      memcpy(b + 20, calibration, kCalibrationBytes);
      memcpy(b + 13148, &sp, sizeof sp);
      memcpy(b + 13176, &cfg, sizeof cfg);
      break;
    }
    case 2: {
      if (size < 8 + sizeof(sGDEOutputConfig)) break;
      sGDEOutputConfig c;
      memcpy(&c, a + 8, sizeof c);
      // Channels 0, 1 and 4 configure the rear record and channel 3 the structured-light record; 5
      // marks a channel without a record, which is ignored.
      u32 useCase = channel == 0 || channel == 1 || channel == 4 ? 1 : channel == 3 ? 0 : 5;
      if (useCase == 5) break;
      sOutputRecord& o = outputs[useCase];
      o.enabled = 1;
      // The size is taken for modes 3 and 4, and for modes 0 and 1 when flag bit 2 is set. For
      // other settings the record is enabled but keeps its earlier size and flags.
      if (c.mode == 3 || c.mode == 4 || (c.mode <= 1 && (c.flags & 4))) o.width = c.width, o.height = c.height, o.flags = c.flags;
      if (channel == 3) {
        // The front pair begins with a structured-light pass, so its record follows the size and
        // flags of channel 3.
        outputs[2].enabled = 1;
        outputs[2].width = o.width, outputs[2].height = o.height, outputs[2].flags = o.flags;
      }
      break;
    }
    case 3: PropertySet((u32)arg(1), (u32)arg(2)); break;
    case 4: {
      u32* out = reinterpret_cast<u32*>(static_cast<uintptr_t>(arg(2)));
      if ((u32)arg(1) == 0x4008 && out != nullptr) *out = powered;
      break;
    }
    case 5: {
      u8 const* b = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(arg(1)));
      if (b == nullptr || calibration == nullptr) break;
      CalLock l(calLock);
      // Overwrites the block that GlentSetCalib was given, not a private copy, so without a loaded
      // calibration there is nothing to write to. Forgetting the register type makes the next
      // frame use the new values.
      memcpy(calibration, b + 12, kCalibrationBytes);
      regsType = kRegsNone;
      break;
    }
    case 6:
      if (channel < 2) outOfBound[channel] = (u8)arg(1);
      break;
    default: break;
  }
  return 0;
}

// ---- host data files ----

namespace {
// Builds the word from single bytes, lowest first, so the address needs no alignment: 01 02 00 00
// reads as 0x201.
u32 Le32At(u8 const* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
}  // namespace

// Enters a reference file into the table at the place that its trailer names: index, set,
// temperature and one further word. The table keeps the address, not a copy, so the file must stay
// in place while it is listed. A refused file is logged and still returns 0.
int CGDEProc::GlentSetRef(u32 fileType, u64 address, u32 size) {
  // Checked first, because the trailer is found by counting back from the end and a shorter file
  // would put it before the start.
  if (size < kRefTrailer) {
    LUMO_ERR("GDE: reference file 0x%x of %u bytes has no trailer; not kept", (unsigned)fileType, (unsigned)size);
    return 0;
  }
  // The address comes from outside, so the region is checked before the first byte is read.
  eLumoHostRegion region = lumoHostMemoryCheck(address, size, 0);
  if (region != LUMO_HOST_REGION_OK) {
    LUMO_ERR("GDE: reference file 0x%x at 0x%llx (%u bytes): %s; not kept", (unsigned)fileType,
             (unsigned long long)address, (unsigned)size, lumoHostRegionString(region));
    return 0;
  }
  u8 const* t = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(address)) + size - kRefTrailer;
  u32 index = Le32At(t), set = Le32At(t + 4);
  double temperature;
  memcpy(&temperature, t + 8, sizeof temperature);
  // Both numbers come from the file and index the table, so they are bounded before use.
  if (set >= kRefSets || index >= kRefsPerSet) {
    LUMO_ERR("GDE: reference file 0x%x names set %u index %u (the table holds %u x %u); not kept", (unsigned)fileType,
             (unsigned)set, (unsigned)index, (unsigned)kRefSets, (unsigned)kRefsPerSet);
    return 0;
  }
  sCGDEProcGlentSingleRef& r = refs[set][index];
  // A new file under the decoded one's type must be decoded anew.
  if (fileType == cachedRefId) cachedRefId = 0, cachedRefSize = 0;
  r.id = fileType;
  r.data = address;
  // The trailer is left out of the stored size, so that the decoder and the engine are given the
  // frame data alone.
  r.size = size - kRefTrailer;
  r.trailerWord = Le32At(t + 16);
  r.index = (u8)index;
  r.temperature = (float)temperature;
  r.loaded = 1;
  // Every load counts, a reload of an index as well, up to the table's
  // size; the selection skips the entries a count past them would name.
  if (refCount[set] < kRefsPerSet) ++refCount[set];
  return 0;
}

// Adopts the calibration block in place; the memory has to stay valid as long as it is in use. A
// block of the wrong size or region also removes the calibration loaded before, so later frames
// run without one rather than with outdated values.
int CGDEProc::GlentSetCalib(u64 address, u32 size) {
  u8 const* c = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(address));
  eLumoHostRegion region = lumoHostMemoryCheck(address, size, 8);
  if (size != kCalibrationBytes || region != LUMO_HOST_REGION_OK) {
    // The version is read for the message just when the region check passed and four bytes exist;
    // otherwise 0 is printed.
    u32 version = region == LUMO_HOST_REGION_OK && size >= 4 ? Le32At(c) : 0;
    LUMO_ERR("WCE Calibration loading failed! (%x, %d != %lu)", (unsigned)version, (int)size,
             (unsigned long)kCalibrationBytes);
    CalLock l(calLock);
    calibration = nullptr;
    regsType = kRegsNone;
    return 0;
  }
  {
    // The pointer and the register type change under the lock that the readers of the calibration
    // take, so none of them sees the block replaced halfway.
    CalLock l(calLock);
    calibration = reinterpret_cast<sCIspCmdChGlentCalibration*>(static_cast<uintptr_t>(address));
    regsType = kRegsNone;
  }
  u8 const* u = c + 8;
  CLogger::Print("[GDE] WCE Calibration v%d loaded! (UUID: %02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-"
                 "%02X%02X%02X%02X%02X%02X)\n",
                 (int)Le32At(c), u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
                 u[14], u[15]);
  return 0;
}

// Offers the database to the pattern detector and records it if the detector accepts it. On
// failure the recorded pointer is cleared, which makes GlentPPDRun return -1 until a database
// loads.
int CGDEProc::GlentSetSpotDB(u64 address, u32 size) {
  u8 const* db = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(address));
  eLumoHostRegion region = lumoHostMemoryCheck(address, size, 0);
  bool readable = region == LUMO_HOST_REGION_OK && size >= 4;
  if (readable && ppd != nullptr && ppd->setSpotDB(db, size) == 1) {
    spotDB = db;
    spotDBSize = size;
    CLogger::Print("[GDE] PPD v%s: Spot DB v%d loaded!\n", "1.51", (int)Le32At(db));
    return 0;
  }
  LUMO_ERR("Spot DB loading failed! (%x)", readable ? (unsigned)Le32At(db) : 0u);
  if (region != LUMO_HOST_REGION_OK) LUMO_ERR("GDE: spot database at 0x%llx (%u bytes): %s",
                                               (unsigned long long)address, (unsigned)size,
                                               lumoHostRegionString(region));
  spotDB = nullptr;
  spotDBSize = 0;
  return 0;
}

// Finds the reference nearest to a temperature, assuming that the entries of a set are evenly
// spaced. With entries at 20 and 25 the step is 5, and 33 degrees gives (13 + 2.5), cut to 15,
// over 5 = index 3, the entry for 35. A falling series works too, since step and distance change
// sign together.
u32 CGDEProc::GlentRefIndexForTemperature(sCGDEProcGlentSingleRef const* set, u8 count, float temperature) {
  if (set == nullptr || count == 0) return 0;
  double const t0 = set[0].temperature;
  // The spacing is rounded to whole degrees. A result of 0, from equal temperatures for instance,
  // selects index 0 below instead of dividing by zero.
  double const stepD = round(static_cast<double>(set[1].temperature) - t0);
  // Saturated so that any temperature converts defined.
  auto toInt = [](double v) -> i64 {
    // A NaN is the one value unequal to itself; it becomes 0 here.
    if (!(v == v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return static_cast<i64>(v);
  };
  i64 const step = toInt(stepD);
  i64 index = step == 0 ? 0 : toInt((temperature - t0) + static_cast<double>(step) * 0.5) / step;
  // A 16-bit index, saturated rather than wrapped so that a far-off
  // temperature cannot come back as a small index.
  if (index > 32767) index = 32767;
  if (index < -32768) index = -32768;
  // Limited to the entries counted and to the table, then to 0 from below, so temperatures beyond
  // either end take the outermost reference.
  if (index >= count) index = count - 1;
  if (index >= kRefsPerSet) index = kRefsPerSet - 1;
  if (index < 0) index = 0;
  // A count raised by reloads can name an entry never loaded: take the
  // nearest loaded one below it.
  while (index > 0 && set[index].loaded == 0) --index;
  return static_cast<u32>(index);
}

// With projection, the sub mode itself is the set number; -1 means that the table has no such set.
// Sub modes 0 and 0x1000 name no set, so the selector decides: 4 gives set 2, 6 gives set 3 and an
// unlisted value gives set 1.
i32 CGDEProc::GlentRefSetOfFrame(u32 subMode, u32 selector) {
  if (subMode == 0 || subMode == 0x1000) {
    switch (selector) {
      case 4: return 2;
      case 5: return 1;
      case 6: return 3;
      case 7: return 4;
      default: return 1;
    }
  }
  return subMode < kRefSets ? static_cast<i32>(subMode) : -1;
}

// Both limits are exclusive: sub mode 0x1000 asks for a bin under 2500, the others for one over
// 10000.
bool CGDEProc::GlentFPDRun(u32 subMode, u32 bin) { return subMode == 0x1000 ? bin < 2500 : bin > 10000; }

// Points a read channel at a reference frame and returns the number of bytes it offers, or -1 with
// the channel unchanged. A compressed file is decoded into engine buffer 6, and the result is kept
// for as long as the same file is asked for.
i32 CGDEProc::GlentSetSmartRef(u32 channel, sCGDEProcGlentSingleRef const* reference) {
  u8* decoded = static_cast<u8*>(driverBuffers[6]);
  if (drv == nullptr || reference == nullptr || reference->loaded == 0 || channel > 1) return -1;
  // An id of 0 means that nothing is kept, hence the extra test. GlentSetRef clears the id when a
  // new file of that type arrives, so an outdated decode is not reused.
  if (decoded != nullptr && cachedRefId != 0 && reference->id == cachedRefId) {
    drv->SetRMAChannel(channel, reinterpret_cast<uintptr_t>(decoded), cachedRefSize);
    return static_cast<i32>(cachedRefSize);
  }
  u8 const* data = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(reference->data));
  i32 const size = decoded != nullptr ? DecodeLZ4(data, reference->size, decoded, kDriverBuffers[6].size) : -1;
  if (size > 0) {
    // The engine reads memory, not the processor's cache, so the decoded bytes have to be written
    // back before the channel gets their address.
    lumoCacheClean(decoded, static_cast<u32>(size));
    cachedRefId = reference->id;
    cachedRefSize = static_cast<u32>(size);
    drv->SetRMAChannel(channel, reinterpret_cast<uintptr_t>(decoded), cachedRefSize);
    return size;
  }
  // The decoder's -4 is handled as data that is not compressed: the file goes to the engine as it
  // lies in memory.
  if (size == -4) {
    cachedRefId = 0, cachedRefSize = 0;
    if (reference->size < 512) {
      // The engine reads a whole frame: one this short would be read past
      // its end. The channel keeps what it had.
      LUMO_ERR("GlentSetSmartRef size too small (%d %lu)!", (int)reference->size, 512ul);
      return -1;
    }
    if (memcmp(data, "RefFrame", 8) == 0) {
      u64 separator;
      memcpy(&separator, data + 8, 8);
      if (separator != 0) LUMO_ERR("GlentSetSmartRef unknown sep header! (%llu)!", (unsigned long long)separator);
      // With the marker present, the first 512 bytes are a header, so address and size both move
      // by that amount. A separator other than zero is logged but does not stop the frame.
      drv->SetRMAChannel(channel, reference->data + 512, reference->size - 512);
      return static_cast<i32>(reference->size - 512);
    }
    drv->SetRMAChannel(channel, reference->data, reference->size);
    return static_cast<i32>(reference->size);
  }
  LUMO_ERR("GlentSetSmartRef LZ4 Error=%d! (DT=%d IDX=%d %f Size=%d)", (int)size, (int)reference->id,
           (int)reference->index, (double)reference->temperature, (int)reference->size);
  // A block that failed part-way may have overwritten the kept decode.
  if (size == -5 || size == -6) cachedRefId = 0, cachedRefSize = 0;
  return -1;
}

// Picks the register type from sub mode, probing, check state and output flags. Sub mode 1 without
// probing gives 2 before a check temperature exists, and afterwards 3 or 0 by flag bit 0. Sub
// modes 2 and 4 give 5 when probing, otherwise 6 or 4 by the same bit. Other sub modes have no
// type.
u32 CGDEProc::GlentRegsTypeFor(u32 subMode, bool probing, u32 gmcState, double gmcTemperature, u32 outputFlags) {
  if (subMode == 1 || subMode == 3) {
    if (probing) return 1;
    // An exact comparison works here because the mark is assigned as a constant, not computed.
    if ((gmcState == 0 || gmcState == 3) && gmcTemperature == 99999.0) return 2;
    return (outputFlags & 1) ? 3 : 0;
  }
  if (subMode == 2 || subMode == 4) return probing ? 5 : (outputFlags & 1) ? 6 : 4;
  return kRegsNone;
}

// Writes the registers when the needed type differs from the one in force. A change that affects
// the registers without changing the type must therefore set regsType to kRegsNone, as the
// calibration and variant commands do.
bool CGDEProc::GlentReconfigureGDE(u32 useCase, u32 subMode, u32 probeMode) {
  sOutputRecord const& out = Output(useCase);
  u32 const type = GlentRegsTypeFor(subMode, GlentPPDRunPossible(probeMode), gmcState, lastGmcTemperature, out.flags);
  if (type == regsType) return true;
  // Power has to be on before PrepareRegs writes to the engine. A use case without a record is
  // booked on channel 3.
  GDEPowerUp(useCase < 5 ? static_cast<u32>(inputs[useCase].channel) : 3);
  if (drv == nullptr) return true;
  PrepareRegs(type, out);
  return true;
}

// Needs a driver, which the caller tests. The lock spans the whole of PrepareCfg, because the
// generator reads the calibration throughout; without a calibration the result is -1.
i32 CGDEProc::PrepareRegs(u32 type, sOutputRecord const& out) {
  drv->SetOutputFormatFP16((out.flags & 2) != 0);
  drv->SetBitExact(bitExact != 0);
  regsType = type;
  CalLock l(calLock);
  i32 const r = drv->PrepareCfg(calibration, type, presetVariant, out.width, out.height, 0, 0, 0, 0, 0);
  if (r != 0) LUMO_ERR("GDE: register type %u not prepared (%d)", (unsigned)type, (int)r);
  return r;
}

// Reports the projector state on a pipe. An unsafe state is posted once and then suppressed until
// a call without it clears the latch, while the other state is posted on each call. Override 3
// turns the report for sub mode 3 into an unsafe one.
void CGDEProc::GlentFPDNotifySafety(bool unsafe, u32 subMode, u32 metadataWord1, u64 timestamp) {
  if (unsafe && safetyReported) return;
  bool const flag = unsafe || (safetyOverride == 3 && subMode == 3);
  safetyReported = flag ? 1 : 0;
  CPipe* pipe = OutputPipe(OutputIndexCompose(3, 0, 1));
  if (pipe == nullptr) return;
  lumoMsg m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, safetySequence++, 0);
  // Bit 16 marks the report that is not unsafe: sub mode 3 is sent as 0x00010003 then, and as
  // 0x00000003 when unsafe.
  u32 const word = flag ? subMode : subMode | 0x10000u;
  memcpy(m.payload, &word, 4);
  memcpy(m.payload + 4, &metadataWord1, 4);
  memcpy(m.payload + 8, &timestamp, 8);
  if (pipe->Post(&m, 0) != 0) LUMO_ERR("GDE2IC full: projector-safety report dropped");
}

// Fills a frame's depth section in up to two calls. The first clears it and writes the reference
// and camera values; the later one refreshes these and adds what is known after the pass. The
// offsets are a fixed layout that readers rely on, and many are not aligned for their type, hence
// the memcpy helpers.
void CGDEProc::GlentHandleFrameDoneMetaData(u8* section, bool first, u32 bin, bool unsafe) {
  if (section == nullptr) return;
  if (first) memset(section, 0, kDepthSectionBytes);
  auto put16 = [&](u32 at, u32 v) {
    u16 w = static_cast<u16>(v);
    memcpy(section + at, &w, 2);
  };
  auto put32 = [&](u32 at, u32 v) { memcpy(section + at, &v, 4); };
  auto put64 = [&](u32 at, double v) { memcpy(section + at, &v, 8); };
  put32(0, 0x00011007u);
  // Combines two values in one field: index 7 with mode 2 is stored as 2007.
  put16(4, refIndex + 1000u * refIndexMode);
  // 255 means that no reference was chosen; the id is then written as 0, as it is for an entry
  // that was not loaded.
  sCGDEProcGlentSingleRef const* ref = refIndex != 255 ? Reference(static_cast<u32>(refSet), refIndex) : nullptr;
  put32(8, ref != nullptr && ref->loaded ? ref->id : 0);
  {
    CalLock l(calLock);
    sCIspCmdChGlentCalibration const* c = calibration;
    if (c != nullptr) {
      // A zero pitch leaves its principal point at 0 rather than infinity.
      auto per = [](double v, double pitch) { return pitch != 0.0 ? v / pitch : 0.0; };
      put64(108, c->camera3.focalLength);
      put64(116, per(c->camera3.principalX, c->camera3.pixelPitch));
      put64(124, per(c->camera3.principalY, c->camera3.pixelPitch));
      put64(132, c->camera2.focalLength);
      put64(140, per(c->camera2.principalX, c->camera2.pixelPitch));
      put64(148, per(c->camera2.principalY, c->camera2.pixelPitch));
      memcpy(section + 156, c->camera2Rotation, 72);
      memcpy(section + 228, c->camera2Centre, 24);
      memcpy(section + 252, c->camera1Rotation, 72);
      memcpy(section + 324, c->camera1Centre, 24);
    }
  }
  put32(364, 0);
  // The rest depends on a finished pass, so the first call stops here and leaves those fields
  // zero.
  if (first) return;
  u32 w = 0, h = 0;
  double a = 0.0, b = 0.0;
  float scale = 0.0f;
  // Without a driver, the grid size, scale and coefficients go out as the zeros set above.
  if (drv != nullptr) {
    drv->GetRGSize(&w, &h);
    drv->GetNormalizedDxToCanoncialDisparity(&a, &b);
    scale = static_cast<float>(drv->DepthConfig().scale);
  }
  put16(14, w);
  put16(16, h);
  memcpy(section + 20, &scale, 4);
  put32(24, bin);
  // The last calibration check's results, as the host reported them.
  if (curReprocess != 2) {
    // Covers bytes 28 to 73 of the section, so the state written at 74 next does not overlap it.
    PutCheckResults(section + 28, gmcResultState, gmcResults);
  }
  put16(74, gmcReportState);
  put64(348, a);
  put64(356, b);
  put16(76, unsafe ? 1 : 0);
  section[448] = 1;
}

// Copies selected check results into a metadata block. Two lengths are divided by camera 1's pixel
// pitch to give pixels, and two doubles are cut to 16-bit integers, dropping the fraction.
void CGDEProc::PutCheckResults(u8* at, u16 state, u8 const* results) {
  auto result = [&](u32 offset) {
    double v;
    memcpy(&v, results + offset, 8);
    return v;
  };
  double pitch = 0.0;
  {
    CalLock l(calLock);
    if (calibration != nullptr) pitch = calibration->camera1.pixelPitch;
  }
  auto put16 = [&](u32 offset, i32 v) {
    u16 const w = static_cast<u16>(v);
    memcpy(at + offset, &w, 2);
  };
  // A zero pitch gives 0, not infinity.
  auto putPer = [&](u32 offset, double v) {
    double const d = pitch != 0.0 ? v / pitch : 0.0;
    memcpy(at + offset, &d, 8);
  };
  put16(0, state);
  put16(2, static_cast<i32>(result(40)));
  memcpy(at + 4, results + 248, 24);
  putPer(28, result(328));
  putPer(36, result(360));
  put16(44, static_cast<i32>(result(376)));
}

// Starts the pass that the caller has programmed; drv must exist. On false nothing was started, so
// the caller has to release its buffers itself instead of waiting for a signal.
bool CGDEProc::StartPass() {
  // Old status is reset before the line opens, so that a leftover completion does not raise an
  // interrupt for the new pass.
  drv->DMAResetStatus();
  if (CISRManager::instance != nullptr) CISRManager::instance->Unmask(kLine);
  // Every pass is started with both start registers: a claim alone
  // (trigger 1) would never complete.
  if (!drv->DMATrigger(kGDERMATrigger12)) {
    // ISR, which normally masks the line, will not run for a pass that did not start.
    if (CISRManager::instance != nullptr) CISRManager::instance->Mask(kLine);
    return false;  // not started: nothing will complete
  }
  // Counted after a successful start. SignalProcessor counts the completion, and the difference is
  // what the idle test and the power-down wait go by.
  ++framesSent;
  return true;
}

// Delivers the first usable face of the latest detection in the coordinates of the cropped frame.
// Each early return leaves the cleared result, so valid stays 0.
void CGDEProc::GlentGetLastFace(sCGDEFace* face, bool fromColour) {
  if (face == nullptr) return;
  memset(face, 0, sizeof(*face));
  // This setting bypasses the detector and returns a fixed face, which makes the code behind it
  // independent of the scene.
  if (maxFaceAge == 0xDEAD) {
    face->valid = 1;
    face->x = 424, face->y = 528, face->width = 256, face->height = 256, face->score = 400;
    face->fromColour = fromColour ? 1 : 0;
    return;
  }
  CROIService* roi = CROIService::instance;
  CProcWindowService const* pw = CProcWindowService::instance;
  if (roi == nullptr || pw == nullptr) return;
  // The front colour camera's engine faces, or the frame's own camera's.
  u32 const kind = fromColour ? 1 : 2;
  u32 const channel = fromColour ? 2 : curMeta != nullptr ? curMeta->cameraId : 3;
  u64 lo = 0, hi = 0;
  u8 hold = 0;
  if (roi->GetIndexByTs(kind, 0, &lo, &hi, &hold, channel) != 0) return;
  if (faceNode == nullptr || roi->GetByIndex(kind, lo, faceNode, channel, false) != 0) return;
  u8 const* n = faceNode->bytes;
  u64 stamp;
  memcpy(&stamp, n + 8, 8);
  // The difference is unsigned, so a stamp later than the present time gives a huge age and is
  // rejected as well.
  if (GetTimePassed(stamp) > maxFaceAge) return;  // too old: none
  u32 count;
  memcpy(&count, n + 20, 4);
  // The count comes from the record, so it is limited here and once more by kROIRecordsMax in the
  // loop.
  if (count > 10) count = 10;
  u32 const frame = curMeta != nullptr ? curMeta->frameNumber : 0;
  sProcWindowSize const* size = pw->ProcWindowOutputSizeGet(static_cast<u8>(channel), 0, frame);
  sProcWindowRect const* crop0 = pw->ProcWindowAbsoluteCropGet(static_cast<u8>(channel), 0, frame);
  sProcWindowRect const* crop1 = pw->ProcWindowAbsoluteCropGet(static_cast<u8>(channel), 1, frame);
  if (size == nullptr || crop0 == nullptr || crop1 == nullptr) return;
  bool const ownCrop = curMeta != nullptr && GDEFrameMeta(curMeta)->cropFlag != 0;
  for (u32 k = 0; k < count && k < kROIRecordsMax; ++k) {
    u8 const* e = n + 52 + kROIRecordSize * k;
    if (e[96] == 0) continue;
    float r[4], score;
    memcpy(r, e + 20, 16);
    memcpy(&score, e + 56, 4);
    // Normalised to the stage-0 output, shifted into the cropped frame.
    auto scaled = [](float v, u32 by) {
      double d = static_cast<double>(v) * by;
      // Values that are negative, NaN or too large for the cast become 0.
      return d > 0.0 && d < 2147483647.0 ? static_cast<i64>(d) : 0;
    };
    // A left edge of 0.5 on a 1600-wide output is 800; with crops starting at 100 and 50 the
    // result is 650. A frame with its own crop does not have the second crop subtracted, and a
    // negative result becomes 0 below.
    i64 x = scaled(r[0], size->width) - crop0->x - (ownCrop ? 0 : crop1->x);
    i64 y = scaled(r[1], size->height) - crop0->y - (ownCrop ? 0 : crop1->y);
    face->x = x > 0 ? static_cast<u32>(x) : 0;
    face->y = y > 0 ? static_cast<u32>(y) : 0;
    face->width = static_cast<u32>(scaled(r[2], size->width));
    face->height = static_cast<u32>(scaled(r[3], size->height));
    face->score = score > 0.0f && score < 4294967040.0f ? static_cast<u32>(score) : 0;
    face->fromColour = fromColour ? 1 : 0;
    // A face from the colour camera must be at least 400 wide to count; one from the frame's own
    // camera has no such limit.
    face->valid = !fromColour || face->width >= 400 ? 1 : 0;
    return;
  }
}

// Runs the pattern detector on a finished frame. Returns -1 when an input or component is absent,
// -2 for a set outside 1 to 4, -3 for an unknown probe mode, and otherwise what the detector
// reports.
i32 CGDEProc::GlentPPDRun(sPPDFrame const& f, u32 set, u32 refIndex, u32 probeMode, u16* passFlag) {
  if (f.image == nullptr || f.shiftMap == nullptr || f.verticalMap == nullptr || calibration == nullptr ||
      drv == nullptr || spotDB == nullptr || ppd == nullptr)
    return -1;
  if (set < 1 || set > 4) return -2;
  if (probeMode != 1 && probeMode != 2) return -3;
  // The detector numbers its patterns differently from the reference sets: sets 1 to 4 map to 0,
  // 2, 1 and 3. Entry 0 is not reached, because set 0 was refused above.
  static u32 const kPatternOfSet[5] = {0, 0, 2, 1, 3};
  sCGDEFace face;
  GlentGetLastFace(&face, false);
  FaceRoi roi;
  memset(&roi, 0, sizeof roi);
  // Without a valid face the region stays all zero, kind included, and the detector runs all the
  // same.
  if (face.valid) {
    roi.kind = 1;
    roi.x = static_cast<float>(face.x), roi.y = static_cast<float>(face.y);
    roi.width = static_cast<float>(face.width), roi.height = static_cast<float>(face.height);
  }
  i32 result = -1;
  {
    // Held over both calls, so that the calibration given to the detector cannot be replaced while
    // it works.
    CalLock l(calLock);
    ppd->setWceCalib(calibration, kCalibrationBytes);
    Image const ir = {f.image, f.width, f.height, f.stride};
    Image const shift = {f.shiftMap, f.rgWidth, f.rgHeight, f.shiftStride};
    Image const vertical = {f.verticalMap, f.rgWidth, f.rgHeight, f.verticalStride};
    // The detector counts probe modes from 0, this class from 1. result keeps its initial -1
    // unless the detector sets it.
    ppd->detect(ir, &drv->DepthConfig(), kPatternOfSet[set], refIndex, probeMode - 1, shift, vertical, roi, result);
  }
  // The flag is set for results 0 and 1 and otherwise left as the caller had it, so it needs an
  // initial value.
  if (passFlag != nullptr && (result == 0 || result == 1)) *passFlag = 1;
  return result;
}
