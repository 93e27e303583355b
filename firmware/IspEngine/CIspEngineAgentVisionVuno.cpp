/*
 * Runs vision operations for queued requests and for built-in jobs through one engine client.
 * Serve builds a request's primitives into tables, by global id or by position in its list, has
 * Run start the listed operations on alternating DMA managers and semaphores, then forwards and
 * releases the buffers. Built-in jobs enter through BuiltInStart, occupy a record from a ring and
 * end in BuiltInDone. Both kinds share the first semaphore and the managers, so a request first
 * lets the built-in jobs finish, and a built-in start is refused while a request runs.
 */
#include "IspEngine/CIspEngineAgentVisionVuno.h"

#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "IspEngine/Vuno/CIspOperationVuno_PatchWarp.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {
constexpr u32 kTraceVisionIn = 301;  // KTRACE_EVENT_CVISOINBUFFERIN
constexpr u32 kTagTemp = 0x54454D50;  // 'TEMP'
constexpr u32 kNoId = 0xFFFFFFFFu;
// What an index of all ones leaves once its top bit is masked off. ResultContext passes over it
// quietly and logs other indexes it can't resolve.
constexpr u32 kNoBuffer = 0x7FFFFFFFu;
// How long a built-in job may run, in kernel ticks.
constexpr TICKS kBuiltInWaitTicks = 1000;
// The lists are read at byte offsets the sender chose, so memcpy is used to accept any alignment.
// There is no bounds check here: callers must make one first.
u32 Get32(u8 const* p, u64 at) {
  u32 v;
  memcpy(&v, p + at, 4);
  return v;
}
u16 Get16(u8 const* p, u64 at) {
  u16 v;
  memcpy(&v, p + at, 2);
  return v;
}
// Writes *bytes only on success, so the caller must preset it; Serve starts both of its sizes at
// 0.
u8* Bytes(CBuffer* b, u32* bytes) {
  if (b == nullptr || b->address[0] == nullptr) return nullptr;
  *bytes = b->size[0];
  return static_cast<u8*>(b->address[0]);
}
bool HogKind(u32 kind) { return kind == 0 || kind == 4; }
bool WarpKind(u32 kind) { return kind == CIspOperationVuno_PatchWarp::kKind; }
// The PIO memory of one operation, in bytes: the larger of the two kinds'
// blocks. A HOG operation's patch list lies 4 x its PIO words into its
// block; a patch-warp operation takes a quarter of its figure in words, so
// its block is its GetPIOMemroySize in bytes.
u32 PerOperationBytes() {
  u32 const hog = 4 * CIspOperationVuno_Hog_Res_Conv::GetPIOMemroySize(nullptr, nullptr);
  u32 const warp = CIspOperationVuno_PatchWarp::GetPIOMemroySize(nullptr, nullptr);
  return hog > warp ? hog : warp;
}
}  // namespace

CIspEngineAgentVisionVuno::CIspEngineAgentVisionVuno(char const* name, CObject* parent, int priority, u32 channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 0),
      client(nullptr),
      configIndex(-1),
      dmaIndex{-1, -1, -1},
      dualBank(true),
      global{},
      globalWarp{},
      updated{},
      local{},
      localWarp{},
      prepared{},
      warpPool{},
      spareWarps(0),
      pioBlock(nullptr),
      pioHandle(0),
      pioBytes(0),
      perOperation(PerOperationBytes()),
      builtIn{},
      freeQueue{},
      freeHead(0),
      freeCount(0),
      busyQueue{},
      busyHead(0),
      busyCount(0),
      builtInBlock(nullptr),
      builtInHandle(0),
      idleParams{},
      callbackHandle(0),
      inRequest(false),
      starting(false),
      contexts{},
      stats{},
      requests(0),
      started(0),
      waits(0),
      waited{},
      skipped(0),
      servedCount(0),
      servedChannel{},
      completionCount(0),
      completionSemaphore{},
      completionTime{},
      held{} {
  // Semaphore 0 serves the built-in jobs and every second operation of a request, semaphore 1 the
  // operations between. Both are taken before Spawn because its extras carry their values.
  for (SEMA& s : semaphores) s = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  long extras[2] = {(long)semaphores[0], (long)semaphores[1]};
  Spawn(16384, 2, extras, false);
  Setup();
}

CIspEngineAgentVisionVuno::~CIspEngineAgentVisionVuno() {
  // The task stops before the tables are deleted, since a request being served works on them.
  Stop();
  for (u32 i = 0; i < kTableSize; ++i) {
    delete global[i];
    delete local[i];
  }
  for (u32 i = 0; i < spareWarps; ++i) delete warpPool[i];
  // Jobs still running keep their buffers until they complete.
  while (busyCount > 0) {
    // The time limit keeps a lost completion from blocking the destructor. BuiltInDone runs either
    // way and takes one job off the ring, so the loop ends.
    if (KS_waitt(semaphores[0], kBuiltInWaitTicks) != RC_GOOD)
      LUMO_ERR("%s: built-in job not completed: its buffers released\n", Name());
    BuiltInDone();
  }
  // The operations were built on addresses inside the two PIO blocks, so they are deleted before
  // the blocks are freed.
  for (sBuiltIn& b : builtIn) delete b.op;
  if (builtInBlock != nullptr) CSharedMemory::Free(builtInBlock, builtInHandle);
  if (pioBlock != nullptr) CSharedMemory::Free(pioBlock, pioHandle);
  if (client != nullptr) {
    if (callbackHandle != 0) client->InterruptUnregister(callbackHandle);
    for (long i : dmaIndex)
      if (i >= 0) client->DmaIndexReturn(i);
    if (configIndex >= 0) client->ConfigIndexReturn(configIndex);
    client->Mask(kIspIrqSourceDone);
    delete client;
  }
}

// With dual bank on, Run keeps up to two operations in flight; with it off, each operation
// completes before the next is prepared.
void CIspEngineAgentVisionVuno::SetDualBank(bool on) {
  dualBank = on;
  CLogger::Print("GPVis: dual bank %s\n", on ? "On" : "Off");
}

int CIspEngineAgentVisionVuno::ISRVisProcDone(void* context, u32 status, u32, u32, u32 userValue) {
  // Data sources 30, 31, 33 and 34.
  if (!(status & (1u << 16 | 1u << 17 | 1u << 19 | 1u << 20))) return 1;
  if (auto* self = static_cast<CIspEngineAgentVisionVuno*>(context)) {
    // The counter runs on past kLog while the log arrays keep only the first kLog completions.
    u32 const n = self->completionCount++;
    if (n < kLog) {
      self->completionTime[n] = IspTimeCodeGet();
      self->completionSemaphore[n] = (SEMA)userValue == self->semaphores[1] ? 1 : 0;
    }
  }
  // Signalled after the log entry is written, so the woken task finds it there. The signal goes
  // out even without a context.
  KS_signal((SEMA)userValue);
  return 1;
}

// The built-in operations, made with the agent's first use (not at
// construction: the boot's heap stays as the channels' set-up needs it).
// They start from empty vision parameters (no stage); each job re-builds
// its record's operation from the job's own.
bool CIspEngineAgentVisionVuno::BuiltIns() {
  // The block's pointer marks the whole set as made; a failed allocation leaves it null, and the
  // next job tries again.
  if (builtInBlock != nullptr) return true;
  builtInBlock = static_cast<u8*>(
      CSharedMemory::Malloc(u64(kBuiltIns) * perOperation, kTagTemp, 0, &builtInHandle, 0, "vision", 2));
  if (builtInBlock == nullptr) {
    LUMO_ERR("%s: no memory for its built-in operations\n", Name());
    return false;
  }
  // Each record keeps its own slice of the block for good, record 1 starting at perOperation
  // bytes, and BuiltInRun rebuilds the operation on that same slice. All records begin in the free
  // ring.
  for (u32 n = 0; n < kBuiltIns; ++n) {
    builtIn[n].pio = builtInBlock + u64(n) * perOperation;
    builtIn[n].op = new CIspOperationVuno_Hog_Res_Conv("HogConvOpVuno", CRoot::Instance(), idleParams,
                                                       sizeof idleParams, builtIn[n].pio, nullptr, 0,
                                                       CIspOperationVuno_Hog_Res_Conv::sVisionParams{});
    freeQueue[freeCount++] = n;
  }
  return true;
}

// The client, its DMA managers and the operations' PIO memory are taken
// with the first request.
bool CIspEngineAgentVisionVuno::Engine() {
  // Both are tested because a call may get the client and then fail on the memory; the next call
  // keeps that client and only asks for the memory again.
  if (client != nullptr && pioBlock != nullptr) return true;
  if (client == nullptr) {
    char n[64];
    lumo_snprintf(n, sizeof(n), "%sIspEngVisionClient", Name());
    auto* c = new CIspEngineClientVuno(n, this, 3);
    if (!c->Ready() || c->Connection() < 0) {
      LUMO_ERR("%s: no engine client\n", Name());
      delete c;
      return false;
    }
    configIndex = c->ConfigIndexGet();
    bool ok = true;
    // The loop goes on after a failure, so that each index obtained is stored and the destructor
    // can return it.
    for (long& i : dmaIndex) {
      i = c->DmaIndexGet();
      CISPLogicalDMAManagerVuno* m = i >= 0 ? c->DmaManager((u32)i) : nullptr;
      if (m == nullptr) {
        ok = false;
        continue;
      }
      m->DisableAllDMABySource(31);
      m->DisableAllDMABySource(34);
      m->DisableAllDMAByDestination(552);
      m->DisableAllDMAByDestination(558);
    }
    callbackHandle = c->InterruptRegister(kIspIrqSourceDone, &ISRVisProcDone, this);
    c->Unmask(kIspIrqSourceDone);
    client = c;
    if (!ok) {
      LUMO_ERR("%s: no DMA managers\n", Name());
      return false;
    }
  }
  // Half of the block for global ids, half for local positions.
  pioBytes = 2 * kTableSize * perOperation;
  // Global id n has its memory at n x perOperation, and local position p at (kTableSize + p) x
  // perOperation. Place depends on callers passing the slice that belongs to the table place.
  pioBlock = static_cast<u8*>(CSharedMemory::Malloc(pioBytes, kTagTemp, 0, &pioHandle, 0, "vision", 1));
  if (pioBlock == nullptr) LUMO_ERR("%s: no memory for its operations\n", Name());
  return pioBlock != nullptr;
}

// Finds entry i of a process list: a count, then one 32-bit offset per entry, each leading to a
// 16-byte header with id and kind and then the primitive. No entry length is stored, so
// primitiveBytes reaches to the end of the list and can take in later entries.
bool CIspEngineAgentVisionVuno::Entry(u8 const* list, u32 bytes, u32 i, u32* id, u32* kind, u8** primitive,
                                      u32* primitiveBytes) {
  u32 const count = bytes >= 4 ? Get32(list, 0) : 0;
  // Entry 2 has its offset at byte 12, so the list needs 4 + 4 x 3 = 16 bytes. An index outside
  // the list is refused without a log line or a skip count.
  if (i >= count || 4 + 4ull * (i + 1) > bytes) return false;
  u32 const at = Get32(list, 4 + 4ull * i);
  // The sum is made in 64 bits: an offset of 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits and
  // pass.
  if (u64(at) + 16 > bytes) {
    LUMO_ERR("GPVis: entry %u at %u beyond the %u-byte process list: skipped\n", i, at, bytes);
    skipped++;
    return false;
  }
  *id = Get32(list, at);
  *kind = Get32(list, at + 4);
  *primitive = const_cast<u8*>(list) + at + 16;
  *primitiveBytes = bytes - at - 16;
  return true;
}

// Gives the caller ownership of a ready HOG operation; one that isn't ready is deleted, counted as
// skipped and answered with null.
CIspOperationVuno_Hog_Res_Conv* CIspEngineAgentVisionVuno::Build(u32 kind, u8* primitive, u32 bytes, u8* pio) {
  auto* op = kind == 4 ? new CIspOperationVuno_Hog_Res_Conv("Op", CRoot::Instance(), primitive, bytes, pio,
                                                            CIspOperationVuno_Hog_Res_Conv::sMatchForm{})
                       : new CIspOperationVuno_Hog_Res_Conv("Op", CRoot::Instance(), primitive, bytes, pio);
  if (!op->Ready()) {
    LUMO_ERR("GPVis: primitive of kind %u not built\n", kind);
    delete op;
    skipped++;
    return nullptr;
  }
  return op;
}

// Takes over the operation: it is kept for a later CommonInit while the pool has room, and deleted
// otherwise.
void CIspEngineAgentVisionVuno::Spare(CIspOperationVuno_PatchWarp* op) {
  if (spareWarps < kPoolSize) warpPool[spareWarps++] = op;
  else delete op;
}

// Leaves an operation of the wanted kind at *place, or null if it can't be built. *warpAt records
// the concrete class behind the base pointer, and the static_casts here and in Run rely on it, so
// the two must change together.
void CIspEngineAgentVisionVuno::Place(CIspOperationVuno** place, bool* warpAt, u32 kind, u8* primitive, u32 bytes,
                                      u8* pio) {
  bool const warp = WarpKind(kind);
  CIspOperationVuno* op = *place;
  if (op != nullptr && *warpAt != warp) {
    LUMO_WRN("GPVis: Move operation into the right pool\n");
    // A HOG operation is rebuilt by construction; only patch-warp
    // operations are kept for re-initialisation.
    if (*warpAt) Spare(static_cast<CIspOperationVuno_PatchWarp*>(op));
    else delete op;
    op = nullptr;
  }
  *place = nullptr;
  *warpAt = warp;
  if (!warp) {
    // A HOG operation is rebuilt from the new primitive in its place.
    delete op;
    *place = Build(kind, primitive, bytes, pio);
    return;
  }
  // Whatever is left here is a patch-warp operation or null, because the mismatch case above
  // cleared a HOG one.
  auto* w = static_cast<CIspOperationVuno_PatchWarp*>(op);
  if (w != nullptr) {
    w->CommonInit(primitive, bytes, pio, perOperation, 1);  // its memory is this place's already
  } else if (spareWarps > 0) {
    w = warpPool[--spareWarps];
    w->CommonInit(primitive, bytes, pio, perOperation, 0);  // its memory moves to this place
  } else {
    w = new CIspOperationVuno_PatchWarp("Op", CRoot::Instance(), primitive, bytes, pio, perOperation);
  }
  // A patch-warp operation that fails its set-up goes to the spares for another try, whereas Build
  // deletes a failed HOG operation.
  if (!w->Ready()) {
    LUMO_ERR("GPVis: patch-warp primitive not built\n");
    skipped++;
    Spare(w);
    return;
  }
  *place = w;
}

// Builds or refreshes the operations whose entries carry a global id. They stay in the table after
// the request, so a later one can name the id without sending the primitive again.
void CIspEngineAgentVisionVuno::CheckAndUpdateAnGlobalOp(u8* list, u32 bytes) {
  u32 count = bytes >= 4 ? Get32(list, 0) : 0;
  u32 const room = bytes >= 4 ? (bytes - 4) / 4 : 0;
  // A 20-byte list has room for (20 - 4) / 4 = 4 offsets, so a count of 6 is cut to 4 and 2 are
  // added to the skips. This also bounds the loop when the count is absurdly large.
  if (count > room) {
    LUMO_ERR("GPVis: process list of %u entries has offsets for %u: the rest skipped\n", count, room);
    skipped += count - room;
    count = room;
  }
  for (u32 i = 0; i < count; ++i) {
    u32 id, kind, pb;
    u8* prim;
    if (!Entry(list, bytes, i, &id, &kind, &prim, &pb)) continue;
    // An entry without an id is reachable by its position only; UpdateAnLocalOp builds it once an
    // operation asks for it.
    if (id == kNoId) continue;
    if (id >= kTableSize) {
      LUMO_ERR("GPVis: primitive id %u beyond %u: skipped\n", id, kTableSize);
      skipped++;
      continue;
    }
    if (!HogKind(kind) && !WarpKind(kind)) continue;
    // If two entries carry the same id, the later one replaces the earlier in the same slice of
    // PIO memory.
    Place(&global[id], &globalWarp[id], kind, prim, pb, pioBlock + u64(id) * perOperation);
    updated[id] = global[id] != nullptr;
  }
}

// Builds the operation at a list position when it is first named in a request; further operations
// naming that position share it. The prepared marks last for one request, as Serve clears them.
CIspOperationVuno* CIspEngineAgentVisionVuno::UpdateAnLocalOp(u8* list, u32 bytes, u32 position) {
  if (position >= kTableSize) {
    LUMO_ERR("GPVis: local position %u beyond %u: skipped\n", position, kTableSize);
    skipped++;
    return nullptr;
  }
  if (prepared[position]) return local[position];
  u32 id, kind, pb;
  u8* prim;
  // A missing process list comes with 0 bytes, for which Entry answers false before it reads
  // anything.
  if (!Entry(list, bytes, position, &id, &kind, &prim, &pb) || !(HogKind(kind) || WarpKind(kind))) return nullptr;
  Place(&local[position], &localWarp[position], kind, prim, pb, pioBlock + u64(kTableSize + position) * perOperation);
  // Set even if Place left null, so a bad primitive is tried and logged once a request and later
  // uses simply get null.
  prepared[position] = true;
  return local[position];
}

// Spreads two result references of two entries each over four slots: reference 1, entry 0 lands in
// slot 2 x 1 + 0 = 2. The slots of a reference whose buffer can't be found stay zero.
void CIspEngineAgentVisionVuno::ResultContext(sCIspGeneralProcessRequest const& r, u32 dataCount, u8 const* d,
                                              u32 i, _sIspOperationResultContext* c) {
  memset(c, 0, sizeof *c);
  c->count = 4;
  for (u32 b = 0; b < 2; ++b) {
    sCIspGeneralProcessResultRef ref;
    memcpy(&ref, d + kResultRefsAt + b * sizeof ref, sizeof ref);
    u32 const index = ref.index & 0x7FFFFFFF;
    CBuffer* buf = index < dataCount ? r.data[index] : nullptr;
    if (buf == nullptr || buf->address[0] == nullptr) {
      // The operation's read of these results logs their missing buffer.
      if (index != kNoBuffer) LUMO_ERR("GPVis: operation %u's result buffer %u is not in the request\n", i, index);
      continue;
    }
    for (u32 e = 0; e < 2; ++e) {
      u32 const n = 2 * b + e;
      c->buffers[n] = reinterpret_cast<uintptr_t>(buf->address[0]);
      c->sizes[n] = buf->size[0];
      // The operation checks the part against the buffer before it reads.
      c->actions[n].signedOffset = ref.entry[e].offset;
      // A negative offset reads as 0 here, while signedOffset keeps the value as sent.
      c->actions[n].offset = ref.entry[e].offset < 0 ? 0 : u32(ref.entry[e].offset);
      c->actions[n].width = ref.entry[e].width;
      c->actions[n].height = ref.entry[e].height;
    }
  }
}

// Logs the semaphores of the first 16 waits of a request, while `waits` goes on counting; Serve
// resets it.
void CIspEngineAgentVisionVuno::Wait(u32 k) {
  if (waits < 16) waited[waits] = k;
  waits++;
  KS_wait(semaphores[k]);
}

// Retires the job at the head of the busy ring, the one started first, because a signal doesn't
// say which job ended. It drops the job's buffer references and puts the record at the tail of the
// free ring; false means no job was running.
bool CIspEngineAgentVisionVuno::BuiltInDone() {
  if (busyCount == 0) return false;
  u32 const n = busyQueue[busyHead];
  busyHead = (busyHead + 1) % kBuiltIns;
  busyCount--;
  sBuiltIn& b = builtIn[n];
  for (u32 i = 0; i < b.count; ++i)
    if (b.buffers[i] != nullptr) b.buffers[i]->Release();
  memset(b.buffers, 0, sizeof b.buffers);
  b.count = 0;
  b.busy = false;
  freeQueue[(freeHead + freeCount) % kBuiltIns] = n;
  freeCount++;
  return true;
}

// Takes built-in completions that arrive between requests; during a request Serve and Run wait on
// the semaphore themselves. Signals of the other semaphore need no action.
int CIspEngineAgentVisionVuno::SignalProcessor(long semaphore) {
  if (semaphore != (long)semaphores[0]) return 0;
  if (!BuiltInDone()) LUMO_WRN("GPVis: a completion with no built-in job running\n");
  return 0;
}

// Releases the buffers named inside a request that won't be served and returns their number. The
// cleared request is written back to its buffer, so a second call finds only nulls and releases
// nothing.
u32 CIspEngineAgentVisionVuno::RequestBuffersGiveBack(CBuffer* first) {
  sCIspGeneralProcessRequest r;
  if (first == nullptr || first->address[0] == nullptr || first->size[0] < sizeof r) return 0;
  memcpy(&r, first->address[0], sizeof r);
  // The data array ends at kMaxData, so a larger count from the sender must not drive the loop
  // below.
  u32 const data = r.dataCount > sCIspGeneralProcessRequest::kMaxData ? sCIspGeneralProcessRequest::kMaxData
                                                                       : r.dataCount;
  u32 n = 0;
  auto give = [&n](CBuffer*& b) {
    if (b != nullptr) b->Release(), n++;
    b = nullptr;
  };
  give(r.processList), give(r.operationList), give(r.third);
  for (u32 i = 0; i < data; ++i) give(r.data[i]);
  r.dataCount = 0;
  memcpy(first->address[0], &r, sizeof r);
  return n;
}

void CIspEngineAgentVisionVuno::ListDropped(unsigned long pin, unsigned long count, CBuffer* const* buffers) {
  u32 const n = count > 0 ? RequestBuffersGiveBack(buffers[0]) : 0;
  if (n != 0) LUMO_WRN("%s: request on input %lu dropped unserved: %u buffers given back\n", Name(), pin, n);
}

int CIspEngineAgentVisionVuno::BuiltInStart(u8* params, u32 bytes, CBuffer** buffers, u32 count) {
  // A job started among a request's operations would signal the semaphore they wait on and use
  // their DMA managers. `starting` likewise keeps out a second start.
  if (inRequest || starting) {
    LUMO_ERR("GPVis: built-in job refused while a request or another start runs\n");
    return -1;
  }
  // A request that arrives meanwhile waits for the start to end.
  starting = true;
  int const rc = BuiltInRun(params, bytes, buffers, count);
  starting = false;
  return rc;
}

// On 0 the agent has taken over the caller's buffer references, and BuiltInDone releases them when
// the job ends; on -1 they remain the caller's.
int CIspEngineAgentVisionVuno::BuiltInRun(u8* params, u32 bytes, CBuffer** buffers, u32 count) {
  if (!BuiltIns()) return -1;
  if (freeCount == 0) {
    LUMO_ERR("GPVis: no built-in operation free\n");
    return -1;
  }
  if (params == nullptr || (buffers == nullptr && count != 0) || count > kBuiltInBuffers) {
    LUMO_ERR("GPVis: built-in job of %u buffers refused\n", count);
    return -1;
  }
  if (!Engine()) return -1;
  u32 const n = freeQueue[freeHead];
  sBuiltIn& b = builtIn[n];
  // Record n runs on DMA manager n: the engine takes a job's register
  // actions from its manager only when it loads the job, so a manager
  // serves one job in flight. The request's operations use managers 1 and
  // 2 only once every built-in job has completed.
  CISPLogicalDMAManagerVuno* m = client->DmaManager((u32)dmaIndex[n]);
  // A record in the free ring has no job running, so its last operation can go and the new one
  // take over its PIO slice.
  delete b.op;
  b.op = new CIspOperationVuno_Hog_Res_Conv("HogConvOpVuno", CRoot::Instance(), params, bytes, b.pio, nullptr, 0,
                                            CIspOperationVuno_Hog_Res_Conv::sVisionParams{});
  if (!b.op->Ready()) {
    LUMO_ERR("GPVis: built-in job's vision parameters not built\n");
    return -1;
  }
  if (m == nullptr || b.op->PrepareDMA(m, buffers, count, true) != 0 ||
      client->StartAnOperatoin(b.op, (u32)dmaIndex[n], (u32)semaphores[0], nullptr, 0, 1, 0) != 0) {
    LUMO_ERR("GPVis: built-in job not run\n");
    return -1;
  }
  // The record moves from the free to the busy ring only now that the job has started; each
  // failure above leaves it at the head for the next job.
  freeHead = (freeHead + 1) % kBuiltIns;
  freeCount--;
  for (u32 i = 0; i < count; ++i) b.buffers[i] = buffers[i];
  b.count = count;
  b.busy = true;
  busyQueue[(busyHead + busyCount) % kBuiltIns] = n;
  busyCount++;
  return 0;
}

// Starts the operations in list order, skipping those it can't resolve, and returns when those it
// started have been waited for. Its caller must have updated the global table and cleared the
// prepared marks.
void CIspEngineAgentVisionVuno::Run(sCIspGeneralProcessRequest const& r, u8* list, u32 listBytes, u8 const* ops,
                                    u32 opsBytes) {
  u32 const dataCount = r.dataCount > sCIspGeneralProcessRequest::kMaxData ? sCIspGeneralProcessRequest::kMaxData
                                                                           : r.dataCount;
  u32 const count = ops != nullptr && opsBytes >= 4 ? Get32(ops, 0) : 0;
  u32 run = 0;
  for (u32 i = 0; i < count; ++i) {
    // Offsets lie in ascending order of i, so once one is past the end the rest are too, and the
    // loop stops instead of skipping on.
    if (4 + 4ull * (i + 1) > opsBytes) {
      LUMO_ERR("GPVis: operation list of %u entries beyond its %u bytes\n", count, opsBytes);
      skipped++;
      break;
    }
    u32 const at = Get32(ops, 4 + 4ull * i);
    // Covers the fixed part of the descriptor only; the references after it are checked once their
    // count has been read.
    if (u64(at) + kDescriptorRefsAt > opsBytes) {
      LUMO_ERR("GPVis: operation %u at %u beyond the %u-byte list: skipped\n", i, at, opsBytes);
      skipped++;
      continue;
    }
    u8 const* d = ops + at;
    u32 const name = Get32(d, 4);
    CIspOperationVuno* op;
    bool warp = false;
    // The top bit tells the two tables apart: 0x80000003 means position 3 of this request's list,
    // plain 3 means global id 3.
    if (name & 0x80000000u) {
      u32 const position = name & 0x7FFFFFFF;
      op = UpdateAnLocalOp(list, listBytes, position);
      // The null test comes first because a position beyond the table also gives null, and
      // localWarp must not be read there.
      warp = op != nullptr && localWarp[position];
    } else if (name < kTableSize) {
      op = global[name];
      warp = globalWarp[name];
    } else {
      LUMO_ERR("GPVis: primitive id %u beyond %u: skipped\n", name, kTableSize);
      op = nullptr;
    }
    if (op == nullptr) {
      skipped++;
      continue;
    }
    u32 refs = Get32(d, 144);
    // Keeps the count within info and slots, which have kMaxReferences places each.
    if (refs > kMaxReferences) refs = kMaxReferences;
    if (u64(at) + kDescriptorRefsAt + u64(refs) * kRefBytes > opsBytes) {
      LUMO_ERR("GPVis: operation %u's %u buffer references beyond the list: skipped\n", i, refs);
      skipped++;
      continue;
    }
    _sBufferInfo info[kMaxReferences];
    _sBufferInfo* slots[kMaxReferences] = {};
    // A reference that can't be used leaves its slot null and the others keep their places: with
    // reference 1 left out, reference 2 is still in slot 2.
    for (u32 k = 0; k < refs; ++k) {
      u8 const* ref = d + kDescriptorRefsAt + k * kRefBytes;
      u32 const index = Get32(ref, 0), b = index & 0x7FFFFFFF;
      if (b >= dataCount || r.data[b] == nullptr || r.data[b]->address[0] == nullptr) continue;
      CBuffer* buf = r.data[b];
      _sBufferInfo& x = info[k];
      memset(&x, 0, sizeof x);
      x.dmaId = CIspOperationVuno::kNoDma;
      // The top bit asks for the whole buffer, with the height worked out from its size: 8192
      // bytes at a stride of 512 make 16 lines. The width stays 0, and a zero stride is passed
      // over since it would divide by zero.
      if (index & 0x80000000u) {
        if (buf->stride[0] == 0) continue;
        x.address = reinterpret_cast<uintptr_t>(buf->address[0]);
        x.stride = buf->stride[0];
        x.format = 4;
        x.height = buf->size[0] / buf->stride[0];
      } else {
        u32 const offset = Get32(ref, 4), stride = Get16(ref, 8), lines = Get16(ref, 10), width = Get16(ref, 12);
        // The last line needs only its width, not a full stride: offset 100, stride 512 and 10
        // lines of 500 end at 100 + 512 x 9 + 500 = 5208. Without lines only the offset has to
        // fit.
        u64 const end = u64(offset) + (lines != 0 ? u64(stride) * (lines - 1) + width : 0);
        if (end > buf->size[0]) {
          LUMO_ERR("GPVis: reference %u of operation %u lies beyond its %u-byte buffer: left out\n", k, i,
                   buf->size[0]);
          continue;
        }
        x.address = reinterpret_cast<uintptr_t>(buf->address[0]) + offset;
        x.stride = stride, x.height = lines, x.width = width, x.format = Get16(ref, 14);
      }
      slots[k] = &x;
    }
    // Counts started operations, not list entries, so skipped ones don't upset the alternation: if
    // entry 1 is skipped, entries 0 and 2 get k = 0 and 1.
    u32 const k = run % 2;
    // A match operation's results are read into its result buffers when it
    // completes: its context stays untouched until the wait on its
    // semaphore, two operations later at the earliest.
    _sIspOperationResultContext* context = nullptr;
    // `warp` is tested first because the cast is valid for a HOG operation only.
    if (!warp && static_cast<CIspOperationVuno_Hog_Res_Conv*>(op)->Kind() == 4) {
      context = &contexts[k];
      ResultContext(r, dataCount, d, i, context);
    }
    CISPLogicalDMAManagerVuno* m = client->DmaManager((u32)dmaIndex[1 + k]);
    // An operation that fails here is neither counted in `run` nor waited for, so the next one
    // takes the same manager and semaphore.
    if (op->PrepareDMA(m, slots, kMaxReferences, true) != 0 ||
        client->StartAnOperatoin(op, (u32)dmaIndex[1 + k], (u32)semaphores[k], context, 0, 1, 0) != 0) {
      LUMO_ERR("GPVis: operation %u not run\n", i);
      skipped++;
      continue;
    }
    started++;
    // With dual bank, operation 0 starts without a wait, operation 1 starts and then waits for 0,
    // and operation 2 reuses the manager of 0 and waits for 1. The wait after the loop collects
    // the last one.
    if (!dualBank) Wait(k);
    else if (run > 0) Wait((run - 1) % 2);
    run++;
  }
  // (An empty list starts nothing: there is no completion to wait for.)
  if (dualBank && run > 0) Wait((run - 1) % 2);
}

// Reads the arrival stamp from the first 8 bytes of the request. A list without a complete request
// gives 0 and so sorts to the front.
u64 CIspEngineAgentVisionVuno::Arrival(lumoMsgBuffRef const& m) {
  CBuffer* first = m.count > 0 ? m.buffers[0] : nullptr;
  if (first == nullptr || first->address[0] == nullptr || first->size[0] < sizeof(sCIspGeneralProcessRequest))
    return 0;
  u64 t;
  memcpy(&t, first->address[0], sizeof t);
  return t;
}

int CIspEngineAgentVisionVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                               unsigned long, void*) {
  // This list and every list waiting on an input (its own included), in
  // order of their arrival stamps; lists beyond the holding room are taken
  // as the task reaches them.
  u32 n = 1;
  held[0].pin = pin;
  memset(&held[0].message, 0, sizeof held[0].message);
  held[0].message.count = u32(count > LUMO_MSG_BUFFREF_MAX ? LUMO_MSG_BUFFREF_MAX : count);
  for (u32 i = 0; i < held[0].message.count; ++i) held[0].message.buffers[i] = buffers[i];
  for (unsigned long p = 0; p < Inputs(); ++p) {
    CPipe* in = InputPipe(p);
    // Lists on a disabled input stay in its pipe.
    if (in == nullptr || inputEnabled == nullptr || !inputEnabled[p]) continue;
    lumoMsg m;
    // Room is tested before Pend, so no message is taken from a pipe without a place to hold it.
    while (n < kHeld && in->Pend(&m, 0) == 0) {
      if (lumoMsgKind(m.header) != LUMO_MSG_BUFFREF) {
        // (The agent takes no data or inline commands on its inputs.)
        LUMO_ERR("%s: a message other than a buffer list on input %lu: dropped\n", Name(), p);
        continue;
      }
      held[n].pin = p;
      memcpy(&held[n].message, &m, sizeof held[n].message);
      if (held[n].message.count > LUMO_MSG_BUFFREF_MAX) held[n].message.count = LUMO_MSG_BUFFREF_MAX;
      n++;
    }
  }
  // Insertion by stamp, equal stamps kept in the order taken.
  for (u32 i = 1; i < n; ++i)
    for (u32 j = i; j > 0 && Arrival(held[j].message) < Arrival(held[j - 1].message); --j) {
      // Stamps 30, 10, 20 become 10, 30, 20 in the first round and 10, 20, 30 in the second.
      sHeld t = held[j];
      held[j] = held[j - 1];
      held[j - 1] = t;
    }
  for (u32 i = 0; i < n; ++i) Serve(held[i].pin, held[i].message.count, held[i].message.buffers);
  return 0;
}

void CIspEngineAgentVisionVuno::Serve(unsigned long pin, unsigned long count, CBuffer** buffers) {
  ImageFlowTracePoint(kTraceVisionIn);
  u64 const start = IspTimeCodeGet();
  requests++;
  started = 0, waits = 0;
  CBuffer* first = count > 0 ? buffers[0] : nullptr;
  sCIspGeneralProcessRequest r{};
  // A list without a complete request is still counted and its own buffers are released, but
  // nothing runs and nothing is posted.
  bool const have = first != nullptr && first->address[0] != nullptr && first->size[0] >= sizeof r;
  if (have) memcpy(&r, first->address[0], sizeof r);
  // A stamp of 0 or one later than the start is replaced by the start, so the waiting time below
  // can't wrap below zero.
  u64 const arrival = have && r.time != 0 && r.time <= start ? r.time : start;
  if (stats.requests++ == 0) stats.firstTime = arrival;
  stats.waitingTime += start - arrival;
  // Raised before `starting` is polled, so that no new built-in start gets in while this one waits
  // for a start under way.
  inRequest = true;
  for (TICKS t = 0; starting && t < kBuiltInWaitTicks; ++t) KS_delay(0, 1);
  if (starting) LUMO_ERR("%s: a built-in job's start has not ended\n", Name());
  // Built-in jobs still running complete first: the request's own
  // operations wait on the first semaphore too.
  while (have && busyCount > 0) {
    // A signal left over from a built-in job would pass for the end of the request's first
    // operation, so the jobs are retired before Run. A job that times out is retired as well,
    // which bounds the loop.
    if (KS_waitt(semaphores[0], kBuiltInWaitTicks) != RC_GOOD)
      LUMO_ERR("%s: built-in job not completed: its buffers released\n", Name());
    BuiltInDone();
  }
  // Corrected in the local copy, because the loops below use dataCount to index the data array.
  if (r.dataCount > sCIspGeneralProcessRequest::kMaxData) {
    LUMO_ERR("GPVis: %u data buffers named, %u kept\n", r.dataCount, u32(sCIspGeneralProcessRequest::kMaxData));
    r.dataCount = sCIspGeneralProcessRequest::kMaxData;
  }
  // If the engine can't be had the operations are left out, but the buffers are still passed on
  // and released.
  if (have && Engine()) {
    u32 listBytes = 0, opsBytes = 0;
    u8* list = Bytes(r.processList, &listBytes);
    u8* ops = Bytes(r.operationList, &opsBytes);
    // Global operations are refreshed first, since Run only looks them up by id.
    if (list != nullptr) CheckAndUpdateAnGlobalOp(list, listBytes);
    // Positions refer to this request's own process list, so operations prepared for the previous
    // one must not be reused as they are.
    memset(prepared, 0, sizeof prepared);
    if (ops != nullptr) Run(r, list, listBytes, ops, opsBytes);
  }
  unsigned long const ch = IndexChannel(pin);
  if (have && servedCount++ < kLog) servedChannel[servedCount - 1] = u32(ch);
  if (CPipe* out = have ? OutputPipe(OutputIndexCompose(ch, 0, 0)) : nullptr) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, requests, LUMO_MSG_BUFFREF_BASE);
    m.count = 3;
    m.buffers[0] = r.processList, m.buffers[1] = r.operationList, m.buffers[2] = r.third;
    out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
    // The data buffers follow five to a message under the same header: 12 of them make messages of
    // 5, 5 and 2, the last with three null places and its count still 5.
    for (u32 i = 0; i < r.dataCount; i += 5) {
      lumoMsgBuffRef d{};
      d.header = m.header;
      d.count = 5;
      for (u32 j = 0; j < 5 && i + j < r.dataCount; ++j) d.buffers[j] = r.data[i + j];
      out->Post(reinterpret_cast<lumoMsg const*>(&d), 0);
    }
  }
  // These are the references the request itself carried; they are dropped after the posts that
  // name the buffers, and the list's own buffers follow.
  if (have) {
    CBuffer* named[3] = {r.processList, r.operationList, r.third};
    for (CBuffer* b : named)
      if (b != nullptr) b->Release();
    for (u32 i = 0; i < r.dataCount; ++i)
      if (r.data[i] != nullptr) r.data[i]->Release();
  }
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  inRequest = false;
  stats.lastTime = IspTimeCodeGet();
  // Counts from the start of serving, so it includes the wait for built-in jobs; the time before
  // that is in waitingTime.
  stats.processingTime += stats.lastTime - start;
}
