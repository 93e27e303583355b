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
  started = true;
  return 0;
}

int CBEFDProcessorVuno::Stopped() {
  Clear3AReporting();
  currentInput = nullptr;
  if (normMapInited) nhipnorm::ReleaseOwner(reqEntry, nhipnorm::kEntries, channel);
  started = false;
  return 0;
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
