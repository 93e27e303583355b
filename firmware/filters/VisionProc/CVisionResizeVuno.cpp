// The vision resize filter's hardware path on this generation: a queue of
// pending frames, a state machine, the vision block's drivers and its done
// interrupt. A frame's image is read from memory by the block's input DMA
// (the vision pipes' memory-to-memory source), pre-scaled and resized by
// pipe 0 and written through the resizer's output DMA into an output buffer.
#include <string.h>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CVisionStatsDrvVuno.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/IC/sMetaData.h"
#include "filters/VisionProc/CVisionResize.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/CMsgQueue.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "pdaf/PDAFISPPDP.h"

namespace {

// Frames flow from BufferProcessor into the queue, and a frame event drives the state machine,
// which takes them into the current descriptor or, when two frames may run, the next one.
// ProcessFrame checks a frame, claims the block's register section and programs and starts the
// block. The done interrupt signals a semaphore, SignalProcessor turns that into a done event, and
// CompleteFrame gives the section back, posts the result and swaps the two descriptors. A frame
// that cannot run posts its own done event, so it leaves by the same path. A stop that finds a
// frame in the block is held open until that frame has completed.
CVisionResizeVuno* Self(void* c) { return static_cast<CVisionResizeVuno*>(c); }

// The frame's sMetaData: the first plane of the list's first buffer.
sMetaData const* MetaOf(sEntry const* e) {
  // Null stands for a missing or short record. The size test keeps the field reads in ProcessFrame
  // inside the plane, and ProcessFrame runs nothing for a null record.
  if (e == nullptr || e->buffRef.count == 0) return nullptr;
  CBuffer const* b = e->buffRef.buffers[0];
  if (b == nullptr || b->address[0] == nullptr || b->size[0] < sizeof(sMetaData)) return nullptr;
  return static_cast<sMetaData const*>(b->address[0]);
}

}  // namespace

using V = CVisionResizeVuno;

// The states count the frames in the block: none in Ready, one in Processing and Stopping, two in
// ProcessingNext and StoppingTwo. A stop in ProcessingNext therefore needs two done events: the
// first runs ActComplete and leads to Stopping, the second runs ActCompleteStop and leads to Idle.
// Idle has no frame transition, so a frame that arrives before the start stays in the queue until
// EnterReady looks there.
sCFSMElem const CVisionResizeVuno::vsionResFSMDefinition[] = {
    FSMHeader("VisionResFSM"),
    FSMState(kStIdle, "Idle", nullptr),
    FSMTransition(kEvStart, "start", kStReady, "Ready", &V::ActStart),
    FSMState(kStReady, "Ready", &V::EnterReady),
    FSMTransition(kEvStop, "stop", kStIdle, "Idle", &V::ActStopReady),
    FSMTransition(kEvFrame, "frame", kStProcessing, "Processing", &V::ActProcess),
    FSMState(kStProcessing, "Processing", nullptr),
    FSMTransition(kEvFrame, "frame", kStProcessing, "Processing", &V::ActMaybeNext),
    FSMTransition(kEvNext, "next", kStProcessingNext, "ProcessingNext", &V::ActSetupNext),
    FSMTransition(kEvDone, "done", kStReady, "Ready", &V::ActComplete),
    FSMTransition(kEvStop, "stop", kStStopping, "Stopping", &V::ActStopping),
    FSMState(kStProcessingNext, "ProcessingNext", nullptr),
    FSMTransition(kEvFrame, "frame", kStProcessingNext, "ProcessingNext", &V::ActNone),
    FSMTransition(kEvDone, "done", kStProcessing, "Processing", &V::ActComplete),
    FSMTransition(kEvStop, "stop", kStStoppingTwo, "StoppingTwo", &V::ActStopping),
    FSMState(kStStopping, "Stopping", nullptr),
    FSMTransition(kEvFrame, "frame", kStStopping, "Stopping", &V::ActFlush),
    FSMTransition(kEvDone, "done", kStIdle, "Idle", &V::ActCompleteStop),
    FSMState(kStStoppingTwo, "StoppingTwo", nullptr),
    FSMTransition(kEvFrame, "frame", kStStoppingTwo, "StoppingTwo", &V::ActFlush),
    FSMTransition(kEvDone, "done", kStStopping, "Stopping", &V::ActComplete),
    FSMEnd(),
};

CVisionResizeVuno::CVisionResizeVuno(char const* name, CObject* parent, int priority, u32 depth, unsigned long ch,
                                     u32 infrared)
    : CVisionResize(name, parent, priority),
      channel(ch),
      fsm(nullptr),
      current(nullptr),
      next(nullptr),
      queuePool(nullptr),
      queue(nullptr),
      stats(nullptr),
      stats1(nullptr),
      semaphore(0),
      irqHandle(0),
      twoFrames(0),
      stopCmd(nullptr),
      framesDone(0),
      framesRefused(0),
      service(nullptr),
      userSlot(CIspHwResourceServiceVuno::kNone),
      sections{},
      sectionCount(0),
      banks{},
      bank(0),
      claimed(false),
      inFlight(false) {
  // A depth of zero selects kQueueDepth.
  u32 const n = depth != 0 ? depth : (u32)kQueueDepth;
  // The frames in the block keep their records until they complete: the
  // pool has room for them beside the queue's.
  queuePool = lumoReadyOrNull(new CPool((int)n + 2, sizeof(sEntry), 8));
  queue = queuePool != nullptr ? lumoReadyOrNull(new CMsgQueue(queuePool, this, n)) : nullptr;
  // Both descriptors start zeroed: Take reads a null input as a free descriptor, and the
  // destructor releases whatever is not null.
  current = static_cast<sVisionResizeFrameDescr*>(_lumoCalloc(1, sizeof(sVisionResizeFrameDescr)));
  next = static_cast<sVisionResizeFrameDescr*>(_lumoCalloc(1, sizeof(sVisionResizeFrameDescr)));
  char n0[32];
  // The remainder keeps the number to two digits, so the name fits its buffer: channel 103 gives
  // 03.
  lumo_snprintf(n0, sizeof n0, "VisionStatsDrv%02lu", ch % 100);
  stats = new CVisionStatsDrvVuno(n0, this, (void*)(uintptr_t)kBlock0, (void*)(uintptr_t)kBlock1);
  if (infrared != 0) {
    lumo_snprintf(n0, sizeof n0, "VisionStatsDrv1%02lu", ch % 100);
    stats1 = new CVisionStatsDrvVuno(n0, this, (void*)(uintptr_t)(kBlock0 + 0x1000u),
                                     (void*)(uintptr_t)(kBlock1 + 0x1000u));
  }
  char fsmName[48];
  lumo_snprintf(fsmName, sizeof fsmName, "%sFSM", name);
  fsm = CFSM::instance != nullptr ? CFSM::instance->Create(vsionResFSMDefinition, fsmName, this, kStIdle, 8, 0, 10)
                                  : nullptr;
  if (CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
  semaphore = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  if (queue == nullptr || current == nullptr || next == nullptr || stats == nullptr || fsm == nullptr ||
      semaphore == 0) {
    LUMO_ERR("%s: initialisation failed", name);
    shortOfMemory = true;
    // The destructor returns the signal only together with a semaphore, so without one it has to
    // go back here.
    if (semaphore == 0 && CSignalPool::instance != nullptr) CSignalPool::instance->Return();
    return;
  }
  // A failed registration is logged and construction goes on.
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) irqHandle = cfg->InterruptRegister(kIrqSource, &ISRDone, this);
  if (irqHandle == 0) LUMO_ERR("%s: no handler for the vision block's interrupt", name);
  // The semaphore goes to the task as an extra one, which is how the interrupt's signal reaches
  // SignalProcessor.
  long const extras[1] = {semaphore};
  Spawn(4096, 1, extras, false);
}

CVisionResizeVuno::~CVisionResizeVuno() {
  // The handler goes first, so that a late interrupt does not reach an object that is being taken
  // apart.
  if (irqHandle != 0 && CConfigDrv::instance != nullptr) CConfigDrv::instance->InterruptUnregister(irqHandle);
  // The section is released under the user slot, so this has to come before the slot is
  // unregistered.
  Unclaim();
  if (service != nullptr && service == CIspHwResourceService::instance && userSlot != CIspHwResourceServiceVuno::kNone)
    service->UnRegisterOneUser(userSlot);
  // ReleaseInput returns the record to queuePool, so the held frames and the queue are emptied
  // before the pool is deleted.
  if (current != nullptr && current->input != nullptr) ReleaseInput(current->input);
  if (next != nullptr && next->input != nullptr) ReleaseInput(next->input);
  sVisionResizeFrameDescr* const held[2] = {current, next};
  for (sVisionResizeFrameDescr* d : held)
    if (d != nullptr && d->output != nullptr) d->output->Release();
  FlushQueue();
  if (fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(fsm);
  delete stats;
  delete stats1;
  delete queue;
  delete queuePool;
  _lumoFree(current);
  _lumoFree(next);
  // Without a task the semaphore was never handed over: give it back here.
  if (semaphore != 0 && Task() == 0) {
    if (CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(semaphore);
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Return();
  }
}

// Without a state machine the filter reads as idle.
u32 CVisionResizeVuno::State() const { return fsm != nullptr ? (u32)CFSM::instance->Get(fsm) : kStIdle; }

void CVisionResizeVuno::Post(u32 event) {
  if (fsm != nullptr) CFSM::instance->PostCallback(fsm, (int)event, nullptr);
}

int CVisionResizeVuno::Info() const {
  int n = infoOutputter("  channel = %d\n", (int)channel);
  if (fsm != nullptr) n += CFSM::instance->Log(fsm, infoOutputter);
  return n + CVisionResize::Info();
}

int CVisionResizeVuno::Started() {
  Post(kEvStart);
  return 0;
}

int CVisionResizeVuno::Stopped() {
  // What the stop does depends on the state: from Ready it finishes at once, from Processing or
  // ProcessingNext it waits for the frames in the block.
  Post(kEvStop);
  // With no frame in the block an engine job may own its registers; each
  // completion has turned the destination off already.
  if (CDMADrv* d = BlockHeld() ? Destination() : nullptr) d->RTTraffic(false);
  return 0;
}

// Without a resource service there is no one to share the block with, so it counts as held. With
// one, it is held from a successful Claim until Unclaim.
bool CVisionResizeVuno::BlockHeld() const { return CIspHwResourceService::instance == nullptr || claimed; }

// Takes the block for one frame in two steps: a bank is acquired for the sections, then the
// sections are claimed in it. If the second step fails the first is undone, so a false return
// leaves nothing held by this call.
bool CVisionResizeVuno::Claim(u32 sourceSelect) {
  // This choice stands when there is no service; otherwise the granted bank replaces it below.
  bank = sourceSelect;
  if (claimed) {
    LUMO_ERR("%s: a frame is in the vision block already", name);
    return false;
  }
  auto* s = static_cast<CIspHwResourceServiceVuno*>(CIspHwResourceService::instance);
  // A user slot belongs to the service that gave it, so a changed service instance means
  // registering again.
  if (s != service) service = s, userSlot = CIspHwResourceServiceVuno::kNone;
  if (service == nullptr) return true;
  if (userSlot == CIspHwResourceServiceVuno::kNone) {
    _sUserRegInfo info{kUserTag, 0, 0, nullptr};
    userSlot = service->RegisterOneUser(&info);
  }
  u32 in[2] = {};
  // The section list is kept in members because Unclaim has to release exactly what was claimed
  // here.
  sectionCount = IspSourceInputSections(kJobSource, in);
  for (u32 i = 0; i < sectionCount; ++i) sections[i] = (u8)in[i];
  if (userSlot == CIspHwResourceServiceVuno::kNone ||
      !service->AcquireBankSections(sections, sectionCount, banks, 0, userSlot, true, false)) {
    LUMO_ERR("%s: the vision block's section was not granted", name);
    return false;
  }
  if (!service->ClaimSectionsInBank(sections, sectionCount, 0, userSlot, true, false)) {
    service->ReleaseBankSections(sections, sectionCount, banks, 0, userSlot);
    LUMO_ERR("%s: the vision block's section was not granted", name);
    return false;
  }
  // Set after both steps have succeeded, so Unclaim does not release a half-made claim.
  claimed = true;
  bank = banks[0];
  return true;
}

// Releases in the reverse order of Claim. A second call does nothing, because the flag is cleared
// first. If the service instance has changed, the sections were granted by the old one and nothing
// is released to the new one.
void CVisionResizeVuno::Unclaim() {
  if (!claimed) return;
  claimed = false;
  if (service == nullptr || service != CIspHwResourceService::instance) return;
  service->ReleaseSectionsInBank(sections, sectionCount, 0, userSlot);
  service->ReleaseBankSections(sections, sectionCount, banks, 0, userSlot);
}

CDMADrv* CVisionResizeVuno::Destination() const { return stats != nullptr ? stats->Pipe0ResizerOutput() : nullptr; }

void CVisionResizeVuno::InterruptsMask() {
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) cfg->Mask(kIrqSource);
}

void CVisionResizeVuno::InterruptsUnmask() {
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) cfg->Unmask(kIrqSource);
}

// Runs in the interrupt, so it just signals the semaphore and leaves the rest to the task. A done
// bit with no frame in flight is ignored, and inFlight is cleared before the signal, so a repeated
// interrupt does not complete the same frame twice.
int CVisionResizeVuno::ISRDone(void* c, u32 status, u32) {
  V* v = Self(c);
  if ((status & kDoneBit) == 0 || !v->inFlight) return 0;
  v->inFlight = false;
  KS_signal((SEMA)v->semaphore);
  return 1;
}

int CVisionResizeVuno::SignalProcessor(long s) {
  if (s == semaphore) Post(kEvDone);
  return 0;
}

// Buffers on pin 0 are queued, those on another pin are released at once. Once Put succeeds the
// queue's record carries the references and ReleaseInput drops them later; if it fails they are
// released here.
int CVisionResizeVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                       unsigned long extraSize, void* extra) {
  auto release = [&] {
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i] != nullptr) buffers[i]->Release();
  };
  if (pin != 0) {
    release();
    return 0;
  }
  if (queue == nullptr || queue->Put(pin, count, buffers, extraSize, extra) != 0) {
    framesRefused++;
    LUMO_ERROR(DbgLevelGet(), "%s: Buffer reference cannot be put to the queue!\n", name);
    release();
    return 0;
  }
  // Posted after Put, so that the state machine finds the frame in the queue when it handles the
  // event.
  Post(kEvFrame);
  return 0;
}

// Drops a queued frame's buffers and then returns its record to the pool. The record comes last
// because the buffer list lives inside it.
void CVisionResizeVuno::ReleaseInput(sEntry* e) {
  if (e == nullptr) return;
  // The cap keeps the loop within kReleaseMax entries whatever count the record holds.
  u64 const n = e->buffRef.count < kReleaseMax ? e->buffRef.count : (u64)kReleaseMax;
  for (u64 i = 0; i < n; ++i)
    if (e->buffRef.buffers[i] != nullptr) e->buffRef.buffers[i]->Release();
  if (queuePool != nullptr) queuePool->Return(e);
}

// Empties the queue but leaves the frames already taken into current and next, which have to be
// released separately.
void CVisionResizeVuno::FlushQueue() {
  if (queue == nullptr) return;
  eCListMsgCmdType type;
  while (sEntry* e = queue->Get(&type)) ReleaseInput(e);
  (void)type;
}

// Fills the descriptor from the queue if it is empty, and returns true if it holds a frame either
// way. EnterReady may thus take a frame and ActProcess call Take again: the second call keeps that
// frame and does not pull another.
bool CVisionResizeVuno::Take(sVisionResizeFrameDescr* d) {
  eCListMsgCmdType type;
  if (d->input == nullptr && queue != nullptr) d->input = queue->Get(&type);
  return d->input != nullptr;
}

// ---- state machine actions ----

int CVisionResizeVuno::EnterReady(void* c, long) {
  // Frames that arrived while the block was busy have already spent their events in Processing.
  // Looking in the queue here and posting a new event keeps them from waiting for the next
  // arrival.
  V* v = Self(c);
  if (v->Take(v->current)) v->Post(kEvFrame);
  return 0;
}

// The done interrupt is unmasked from here until one of the two stop actions masks it again.
int CVisionResizeVuno::ActStart(void* c) {
  Self(c)->InterruptsUnmask();
  return 0;
}

// Stopped with nothing in flight: frames still queued are let go, and the
// stop completes at once.
int CVisionResizeVuno::ActStopReady(void* c) {
  V* v = Self(c);
  // EnterReady may have taken a frame whose event has not been handled yet. Its pointer is cleared
  // as well, or Take would later treat the released record as a waiting frame.
  if (v->current->input != nullptr) {
    v->ReleaseInput(v->current->input);
    v->current->input = nullptr;
  }
  v->FlushQueue();
  v->InterruptsMask();
  v->CmdAcknowledge();
  return 0;
}

int CVisionResizeVuno::ActProcess(void* c) {
  V* v = Self(c);
  // A frame event can outlive its frame, since BufferProcessor and EnterReady may both post one
  // for the same frame. The surplus event finds nothing here, and the done event it posts
  // completes an empty descriptor, which CompleteFrame allows.
  if (!v->Take(v->current)) {
    v->Post(kEvDone);  // nothing to run: back to ready
    return 0;
  }
  v->ProcessFrame(v->current);
  return 0;
}

// Without twoFrames the new frame stays in the queue until Ready is entered again.
int CVisionResizeVuno::ActMaybeNext(void* c) {
  if (Self(c)->twoFrames) Self(c)->Post(kEvNext);
  return 0;
}

int CVisionResizeVuno::ActSetupNext(void* c) {
  V* v = Self(c);
  if (v->Take(v->next)) v->ProcessFrame(v->next);
  return 0;
}

int CVisionResizeVuno::ActComplete(void* c) {
  Self(c)->CompleteFrame();
  return 0;
}

// Ends a deferred stop. The last frame is completed before the interrupt is masked, and the stop
// command is released last, so its sender hears of it when the block and the queue are empty.
int CVisionResizeVuno::ActCompleteStop(void* c) {
  V* v = Self(c);
  v->CompleteFrame();  // the destination is turned off with it
  v->FlushQueue();
  v->InterruptsMask();
  v->CmdRelease(v->stopCmd);
  v->stopCmd = nullptr;
  return 0;
}

// A frame is in the block: the stop completes when it is done.
int CVisionResizeVuno::ActStopping(void* c) {
  V* v = Self(c);
  // The destination is touched only while the section is held, as the registers may otherwise
  // belong to an engine job.
  if (CDMADrv* d = v->BlockHeld() ? v->Destination() : nullptr) d->Enable(false);
  // The stop command is left unanswered and remembered in stopCmd until ActCompleteStop releases
  // it.
  v->CmdDeferringRequest();
  v->stopCmd = v->CurrentCmd();
  return 0;
}

// Frames that arrive during a stop are dropped, not kept for the next start.
int CVisionResizeVuno::ActFlush(void* c) {
  Self(c)->FlushQueue();
  return 0;
}

int CVisionResizeVuno::ActNone(void*) { return 0; }

// ---- one frame ----

void CVisionResizeVuno::ProcessFrame(sVisionResizeFrameDescr* d) {
  // All checks come before the first register write. From there on a null out means that the frame
  // runs nothing, and each failed check releases the buffer before clearing the pointer.
  sEntry* const e = d->input;
  CBuffer* const* in = e->buffRef.buffers;
  u64 const count = e->buffRef.count;
  sMetaData const* m = MetaOf(e);
  CBuffer* const image = count > 2 ? in[2] : nullptr;
  // Cleared first, because CompleteFrame posts a result for a descriptor that has an output.
  d->output = d->infraredOutput = nullptr;
  d->frameNumber = m != nullptr ? m->frameNumber : 0;
  d->metaByte = m != nullptr ? m->cameraId : 0;
  u32 const word = m != nullptr ? m->inputSource : 0;
  // Channels 0 and 3 select 1 for input word 1, the other channels select 1 for input word 0. Word
  // 1 thus gives 1 on channel 0 and 0 on channel 1.
  d->sourceSelect = (channel == 0 || channel == 3) ? (word == 1 ? 1u : 0u) : (word == 0 ? 1u : 0u);
  // Pool 2 is preferred and pool 0 is the fallback.
  CBufferPool* pool = Pool(2) != nullptr ? Pool(2) : Pool(0);
  CBuffer* out = pool != nullptr ? pool->Get(0) : nullptr;
  u32 const w = m != nullptr ? m->imageWidth : 0, h = m != nullptr ? m->imageHeight : 0;
  static constexpr u32 kInputSelect[4] = {0, 1, 2, 12};
  sVisionDrvIOConfig io{(u16)w, (u16)h, 0, m != nullptr ? (i32)m->pixelFormat : 0, 1};
  // The block reads the frame's image and writes the resized one: a frame
  // without its record or image, or with planes too small for the sizes,
  // runs nothing.
  u32 const bytesIn = CVisionStatsDrvVuno::DMAFormat(io.pixelFormat) == 0 ? 1u : 2u;
  // The products are taken in 64 bits so that large sizes do not wrap. A 640x480 image at two
  // bytes a pixel needs a stride of at least 1280 and, at that stride, 614400 bytes.
  bool const fits = m != nullptr && image != nullptr && image->address[0] != nullptr && w != 0 && h != 0 &&
                    (u64)image->stride[0] >= (u64)w * bytesIn && (u64)image->stride[0] * h <= image->size[0];
  u32 const bytesOut = outputFormat >= 1 && outputFormat <= 4 ? 2u : 1u;
  // The output stride has to be a multiple of 64: 640 passes, while 650 leaves 10 under the mask
  // and the buffer is refused.
  bool const roomy = out != nullptr && out->address[0] != nullptr && (out->stride[0] & 63u) == 0 &&
                     (u64)out->stride[0] >= (u64)outputWidth * bytesOut &&
                     (u64)out->stride[0] * outputHeight <= out->size[0] && outputWidth != 0 && outputHeight != 0;
  if (out != nullptr && !roomy) {
    LUMO_ERR("%s: output buffer of %u bytes, stride %u, cannot hold %ux%u", name, out->size[0], out->stride[0],
             (u32)outputWidth, (u32)outputHeight);
    out->Release();
    out = nullptr;
  } else if (out == nullptr) {
    LUMO_WARN(DbgLevelGet(), "%s: output buffer unavailable, Bra [%d, %d] prj %d", name, 0, 0, 0);
  }
  if (out != nullptr && !fits) {
    LUMO_ERR("%s: frame %u without a %ux%u image to resize", name, d->frameNumber, w, h);
    out->Release();
    out = nullptr;
  }
  // The block's registers are written only with its section held: a frame
  // that runs nothing leaves them to the engine (the destination is off
  // since the last completion).
  if (out != nullptr && !Claim(d->sourceSelect)) {
    out->Release();
    out = nullptr;
  }
  if (out != nullptr) {
    // The stage runs from the frame's bank too: the statistics driver
    // leaves its phase-detection sub-driver's bank as it is.
    stats->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
    if (CPDPDrvVuno* p = stats->PDP()) p->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
    stats->InputConfig(&io, kInputSelect[channel & 3], 0);
    CDMADrv* const src = stats->DMAGet(0);
    CDMADrv* const dst = Destination();
    // Set once the section is held, so a frame whose claim was refused completes without posting a
    // result.
    d->output = out;
    // The output side is set up and enabled before the input DMA, so there is somewhere for the
    // pixels to go when the source starts.
    dst->Config(outputWidth, outputHeight, outputFormat, 0, 0);
    dst->DMAConfig((u64)(uintptr_t)out->address[0], out->stride[0], 0, 0);
    dst->RTTraffic(word >= 14 && word <= 17);
    dst->Enable(true);
    src->DMAConfig((u64)(uintptr_t)image->address[0], image->stride[0], 0, 0);
    src->Enable(true);
    PDPFromFrame(m);
    // These stages are turned off anew for each frame, because an engine job may have used the
    // registers since the last one.
    stats->GlobalLutConfig(false);
    stats->VNFEnable(false);
    stats->MMSEnable(false);
    sVisionResizeGeometry const g = Geometry(w, h, false);
    // The block shifts by its subsample fields: they carry the levels the
    // crop and source size below were computed at.
    u32 const sx = g.levelX < 3 ? g.levelX : 3, sy = g.levelY < 3 ? g.levelY : 3;
    stats->PreProcessingConfig(0, g.preDownsize ? 1 : 0);
    stats->PreProcessingLumaCoeffSet(luma[0], luma[1], luma[2]);
    stats->PreProcessingSubsampleFactorSet(sx, sy, g.wide);
    CVisionResDrvVuno* res = stats->Pipe0Resizer();
    res->Enable(true);
    res->SetResMode(g.upX, g.upY);
    res->SetSrcSize(g.sourceWidth, g.sourceHeight);
    res->SetupRes((float)g.crop.x, (float)g.crop.y, (float)g.crop.width, (float)g.crop.height, g.outputWidth,
                  g.outputHeight);
    // Has to be set before the source starts: ISRDone ignores an interrupt while it is false, so a
    // fast completion would be lost and the frame would stay in the block.
    inFlight = true;
    // With a claim the start goes through the service under this filter's slot; without a service
    // the configuration driver is used directly.
    if (service != nullptr && claimed) {
      service->DataDestinationConfig(userSlot, kJobSource, kIspNoDestination, bank);
      service->SourceGo(userSlot, kJobSource, bank);
    } else if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) {
      cfg->DataDestinationConfig(kJobSource, kIspNoDestination, bank);
      if (cfg->SourceGo(kJobSource, bank, 0) < 0) LUMO_ERR("%s: the vision block did not start", name);
    }
  }
  // A frame may carry a semaphore handle in its first eight extra bytes. It is signalled for a
  // frame that ran nothing too, so the waiting side is not left hanging. The copy avoids assuming
  // that the bytes are aligned.
  if (e->buffRef.extraSize >= 8) {
    u64 sema = 0;
    memcpy(&sema, e->buffRef.extra, 8);
    if (sema != 0) KS_signal((SEMA)sema);
  }
  // No interrupt will come for a frame that was not started, so its done event is posted here and
  // CompleteFrame releases its input.
  if (out == nullptr) Post(kEvDone);
}

// The frame's parameter set is the phase-detection library's record in
// processing control's share of the frame's record; its positions move from
// the focus-pixel reference origin to the image window, and a companded
// frame's black level is 0, as processing control sets its own stages.
void CVisionResizeVuno::PDPFromFrame(sMetaData const* m) {
  sAlgoSetupFrameMeta const* f = AlgoSetupFrameMeta(const_cast<sMetaData*>(m));
  // The stage is off for this frame if pdpEnable is zero or the frame carries no record address.
  auto const* record = pdpEnable != 0 ? reinterpret_cast<PDAF::ISP::PDP const*>(uintptr_t(f->pdpParams)) : nullptr;
  if (record == nullptr) {
    stats->PDPEnable(false);
    return;
  }
  // With an origin of 100, a window at 64 and an extra origin of 8, the shift is 28. The signed
  // casts let an origin left of the window give a negative shift.
  i32 const dx = f->pdpOrigin[0] - i32(f->imageWindow[0]) - i32(f->extraOrigin[0]);
  i32 const dy = f->pdpOrigin[1] - i32(f->imageWindow[1]) - i32(f->extraOrigin[1]);
  stats->PDPSetParams(record, dx, dy);
  stats->PDPSetBlackLevel(f->companded != 0 ? 0u : u32(i32(f->blackLevel)));
  stats->PDPEnable(true);
}

// Finishes the current descriptor, whether it ran, was refused or is empty. Only one with both an
// output and an input posts a result.
void CVisionResizeVuno::CompleteFrame() {
  sVisionResizeFrameDescr* d = current;
  // This register write needs the section, so it comes before Unclaim.
  if (CDMADrv* dst = BlockHeld() ? Destination() : nullptr) dst->Enable(false);
  inFlight = false;
  Unclaim();
  if (d->output != nullptr && d->input != nullptr) {
    CBuffer* const* in = d->input->buffRef.buffers;
    u64 const count = d->input->buffRef.count;
    if (CPipe* p = OutputPipe(0)) {
      // The block wrote the image by DMA, so cached lines have to be dropped before the processor
      // reads it.
      lumoCacheInvalidate(d->output->address[0], d->output->size[0]);
      lumoMsgBuffRef r;
      memset(&r, 0, sizeof r);
      // The second word packs the width low and the height high: 640x480 becomes 0x01E00280.
      u32 const extra[2] = {d->frameNumber, (u32)outputWidth | (u32)outputHeight << 16};
      r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence++, (u32)(LUMO_MSG_BUFFREF_BASE + sizeof extra));
      // The count is fixed so that each buffer keeps its position; an input the frame did not have
      // is sent as null. The sequence number is used up even if the pipe is full, so a dropped
      // result leaves a gap in the numbering.
      r.count = 4;
      r.buffers[0] = count > 2 ? in[2] : nullptr;
      r.buffers[1] = count > 0 ? in[0] : nullptr;
      r.buffers[2] = count > 1 ? in[1] : nullptr;
      r.buffers[3] = d->output;
      memcpy(r.extra, extra, sizeof extra);
      if (p->Post(reinterpret_cast<lumoMsg*>(&r), 0) != 0)
        LUMO_WARN(DbgLevelGet(), "%s: Output pipe full", name);
      else
        framesDone++;
    }
  }
  // The reference held here is dropped whether or not the post succeeded.
  if (d->output != nullptr) d->output->Release();
  d->output = nullptr;
  ReleaseInput(d->input);
  d->input = nullptr;
  // The emptied descriptor becomes next and the other becomes current, so a second frame in the
  // block is the one the following done event completes.
  current = next;
  next = d;
}
