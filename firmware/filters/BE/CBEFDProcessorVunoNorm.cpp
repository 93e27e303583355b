// The face detector's NORM requests: the table shared by the detectors and
// the engine filter, made at the first start, and the kit's three callbacks,
// which find the detector a frame or a request belongs to.
#include <string.h>

#include "filters/FD/CFaceDetection.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "board/board.h"
#include "rtxcapi.h"

CBEFDProcessorVuno* CBEFDProcessorVuno::inst[CBEFDProcessorVuno::kChannels] = {};
u32 CBEFDProcessorVuno::instanceCnt = 0;
_NHIP_NORM_REQ* CBEFDProcessorVuno::reqEntry = nullptr;
u8* CBEFDProcessorVuno::normMapMemBase = nullptr;
bool CBEFDProcessorVuno::normMapInited = false;

using sNormRequest = sNhipNormRequest;
static_assert(sizeof(sNormRequest) == CBEFDProcessorVuno::kNormRequestBytes);

CBEFDProcessorVuno::~CBEFDProcessorVuno() {
  StopFDLibrary();
  _lumoFree(kitMemory);
  kitMemory = nullptr;
  if (channel < kChannels && inst[channel] == this) inst[channel] = nullptr;
  if (instanceCnt > 0 && --instanceCnt == 0) {
    _lumoFree(reqEntry);
    reqEntry = nullptr;
    if (normMapMemBase != nullptr) CSharedMemory::FreeSynchronous(normMapMemBase);
    normMapMemBase = nullptr;
    normMapInited = false;
  }
}

int CBEFDProcessorVuno::Started() {
  if (!normMapInited) {
    if (reqEntry == nullptr)
      reqEntry = static_cast<_NHIP_NORM_REQ*>(_lumoCalloc(nhipnorm::kEntries, sizeof(_NHIP_NORM_REQ)));
    if (normMapMemBase == nullptr)
      normMapMemBase = static_cast<u8*>(CSharedMemory::MallocSynchronous(nhipnorm::kMemoryBytes, kNormMemoryTag));
    if (reqEntry == nullptr || normMapMemBase == nullptr) {
      // Without them every NORM request answers that no entry is free.
      LUMO_ERR("%s: no memory for the NORM requests (%s)\n", Name(), reqEntry == nullptr ? "reqEntry" : "normMapMemBase");
    } else {
      // The result areas are read through the cached view.
      nhipnorm::Init(reqEntry, nhipnorm::kEntries, u64(uintptr_t(normMapMemBase)) | BOARD_SHARED_CACHED_ALIAS);
      normMapInited = true;
    }
  }
  detectionCount = 0;
  started = true;
  StartFDLibrary();
  return 0;
}

int CBEFDProcessorVuno::Stopped() {
  Clear3AReporting();
  currentInput = nullptr;
  StopFDLibrary();
  started = false;
  return 0;
}

int CBEFDProcessorVuno::StartFDLibrary() {
  if (kitMemory == nullptr) {
    LUMO_ERR("No memeory for FD library\n");
    return -1;
  }
  sNhfdLibOps const* const ops = kit != nullptr ? kit->ops : nullptr;
  if (ops == nullptr || ops->heapCreate == nullptr || ops->create == nullptr) return -1;
  if (tracker != nullptr || heap != nullptr) StopFDLibrary();
  sNhfdHeap* h = nullptr;
  if (ops->heapCreate(kitMemory, kitMemoryBytes, &h) != 0 || h == nullptr) {
    LUMO_ERR("%s: the FD library refused its heap of %u bytes\n", Name(), u32(kitMemoryBytes));
    return -1;
  }
  heap = h;
  sNhfdState* s = nullptr;
  sNhfdTracker* t = nullptr;
  int const rc = ops->create(heap, &config, &s, &t);
  if (rc != 0 || s == nullptr || t == nullptr || t->ops == nullptr) {
    // A configuration the kit cannot work with (no faces, a work size of 0
    // or above 15 bits): no instance until the next change.
    LUMO_ERR("%s: the FD library refused its configuration (%d)\n", Name(), rc);
    StopFDLibrary();
    return -1;
  }
  kitState = s;
  tracker = t;
  kitState->input = nullptr;
  ++feedbackGeneration;
  SendFeedBackBuffer();
  if (tracker->ops->setOrientation != nullptr) tracker->ops->setOrientation(tracker, orientation);
  return 0;
}

void CBEFDProcessorVuno::StopFDLibrary() {
  if (tracker != nullptr && tracker->ops != nullptr && tracker->ops->destroy != nullptr) tracker->ops->destroy(tracker);
  if (heap != nullptr && heap->ops != nullptr && heap->ops->destroy != nullptr) heap->ops->destroy(heap);
  tracker = nullptr;
  heap = nullptr;
  kitState = nullptr;
  if (normMapInited) nhipnorm::ReleaseOwner(reqEntry, nhipnorm::kEntries, channel);
}

void CBEFDProcessorVuno::SendFeedBackBuffer() {
  CPipe* out = OutputPipe(1);
  CBufferPool* pool = Pool(1);
  if (out == nullptr || pool == nullptr || kitState == nullptr || kitState->scan == nullptr ||
      kitState->tmeConfig == nullptr)
    return;
  CBuffer* b = pool->Get(0);
  if (b == nullptr) return;
  if (b->address[0] == nullptr || b->size[0] < kFeedbackBytes) {
    LUMO_ERR("%s: feedback buffer of %u bytes too small\n", Name(), b->size[0]);
    b->Release();
    return;
  }
  u8* const p = static_cast<u8*>(b->address[0]);
  memcpy(p, kitState->scan, kNhfdScanBytes);
  memcpy(p + 144, kitState->tmeConfig, kNhfdTmeConfigBytes);
  for (u32 k = 0; k < 2; ++k) {
    u64 at;
    memcpy(&at, kitState->tmeConfig + kNhfdCascadePointers + 8 * k, sizeof at);
    if (at != 0)
      memcpy(p + 400 + kNhfdCascadeBytes * k, reinterpret_cast<void const*>(uintptr_t(at)), kNhfdCascadeBytes);
    else
      memset(p + 400 + kNhfdCascadeBytes * k, 0, kNhfdCascadeBytes);
  }
  memcpy(p + 528, &feedbackGeneration, sizeof feedbackGeneration);
  memcpy(p + 532, &config.workWidth, 4);
  memcpy(p + 536, &config.workHeight, 4);
  b->PayloadSet(kFeedbackBytes);
  if (b->cached) {
    b->writeBackPending = true;
    b->invalidatePending = false;
  }
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, messageCounter++, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = b;
  out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
  b->Release();
}

void CBEFDProcessorVuno::DetectionInputSet(sNhfdInput const* input, u32 w2, u32 h2) {
  currentInput = input;
  currentPre2Width = w2;
  currentPre2Height = h2;
}

void CBEFDProcessorVuno::NormStepEnd() {
  if (normMapInited) nhipnorm::EndOfStep(reqEntry, nhipnorm::kEntries, channel);
}

_NHIP_NORM_REQ* CBEFDProcessorVuno::EntryOf(void* request) {
  if (request == nullptr || reqEntry == nullptr) return nullptr;
  uintptr_t const a = uintptr_t(request), base = uintptr_t(reqEntry);
  if (a < base || (a - base) % sizeof(_NHIP_NORM_REQ) != 0 || (a - base) / sizeof(_NHIP_NORM_REQ) >= nhipnorm::kEntries)
    return nullptr;
  return static_cast<_NHIP_NORM_REQ*>(request);
}

int CBEFDProcessorVuno::NormSubmit(sNhipFrame const& frame, sNhipBatch const& batch, void** request) {
  // Only a frame inside the maps of this detector's step under way.
  if (currentInput == nullptr) return -2;
  u64 const first = currentInput->maps[0];
  u64 const end = currentInput->maps[3] + u64(currentPre2Width) * currentPre2Height;
  if (frame.address < first || frame.address >= end) return -2;
  int const k = normMapInited ? nhipnorm::FindFree(reqEntry, nhipnorm::kEntries) : -1;
  if (k < 0) {
    LUMO_ERR("No NORM resource!\n");
    return -8;
  }
  CPipe* out = OutputPipe(2);
  CBufferPool* pool = Pool(2);
  CBuffer* b = out != nullptr && pool != nullptr ? pool->Get(0) : nullptr;
  if (b == nullptr) return -8;
  if (b->address[0] == nullptr || b->size[0] < sizeof(sNormRequest)) {
    LUMO_ERR("%s: NORM request buffer of %u bytes too small\n", Name(), b->size[0]);
    b->Release();
    return -8;
  }
  _NHIP_NORM_REQ* e = &reqEntry[k];
  sNormRequest r;
  memset(&r, 0, sizeof r);
  r.channel = channel;
  r.entry = u32(k);
  r.frame = frame;
  r.batch = batch;
  memcpy(r.rois, reinterpret_cast<void const*>(uintptr_t(batch.rois)), batch.count * sizeof(sNhipRoi));
  r.entryAddress = u64(uintptr_t(e));
  memcpy(b->address[0], &r, sizeof r);
  b->PayloadSet(sizeof r);
  // The entry is the detector's before the engine filter can see the request.
  nhipnorm::Claim(e, channel, frame);
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, normSequence++, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = b;
  int const posted = out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
  b->Release();
  if (posted != 0) {
    e->state = nhipnorm::kFree;
    return -8;
  }
  *request = e;
  return 0;
}

int CBEFDProcessorVuno::NormResult(_NHIP_NORM_REQ* e, u64 const** maps) {
  for (u32 n = 0; nhipnorm::ResultState(e) == 1;) {
    KS_delay(0, 1);
    if (++n == kNormWaitTicks) LUMO_ERR("Wait NORM result exceeds %d msec\n", int(kNormWaitTicks));
  }
  if (nhipnorm::ResultState(e) != 0) return -1;
  *maps = e->maps;
  return 0;
}

int CBEFDProcessorVuno::NormFree(_NHIP_NORM_REQ* e) {
  nhipnorm::Free(e);
  return 0;
}

namespace {
// The started detector owning a request entry.
CBEFDProcessorVuno* OwnerOf(_NHIP_NORM_REQ const* e) {
  if (e == nullptr || e->owner >= CBEFDProcessorVuno::kChannels) return nullptr;
  CBEFDProcessorVuno* d = CBEFDProcessorVuno::inst[e->owner];
  return d != nullptr && d->IsStarted() ? d : nullptr;
}
}  // namespace

extern "C" int NhipNormSubmitRequest(sNhipFrame const* frame, sNhipBatch const* batch, void** request) {
  if (request == nullptr || nhipnorm::CheckRequest(frame, batch) != 0) return -2;
  for (CBEFDProcessorVuno* d : CBEFDProcessorVuno::inst) {
    if (d == nullptr || !d->IsStarted()) continue;
    int const rc = d->NormSubmit(*frame, *batch, request);
    if (rc != -2) return rc;
  }
  return -2;
}

extern "C" int NhipNormGetResult(void* request, u64 const** maps) {
  _NHIP_NORM_REQ* e = CBEFDProcessorVuno::EntryOf(request);
  CBEFDProcessorVuno* d = OwnerOf(e);
  if (d == nullptr || maps == nullptr) return -2;
  return d->NormResult(e, maps);
}

extern "C" int NhipNormFreeRequest(void* request) {
  _NHIP_NORM_REQ* e = CBEFDProcessorVuno::EntryOf(request);
  CBEFDProcessorVuno* d = OwnerOf(e);
  if (d == nullptr) return -2;
  return d->NormFree(e);
}
