/*
 * Queues groups of update units, one ring per kind, so that the same position in every ring
 * belongs to one frame boundary. A producer fetches a group from the pool, fills it and puts it;
 * the consumer gets it and returns its units to the pool. UpdatePut adds to the rings together and
 * the insert rotates them whole, which keeps positions aligned. The AE variant can also rewrite a
 * unit that is already queued.
 */
#include "filters/IC/CImageCaptureMultiQ.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

// Being noexcept, a null from the heap makes the new expression yield null without running the
// constructor.
void* CImageCaptureMultiQ::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CImageCaptureMultiQ::operator delete(void* p) noexcept { _lumoFree(p); }

CImageCaptureMultiQ::CImageCaptureMultiQ(int queueCount, int ringDepth)
    : pool(nullptr),
      rings(nullptr),
      queues(queueCount > 0 ? queueCount : 0),
      depth(ringDepth > 0 ? u32(ringDepth) : 0) {
  // One unit for each ring slot: 9 queues of depth 4 share 36 units, enough for four whole groups,
  // counting those fetched but not yet queued.
  pool = new CPool(queues * int(depth), sizeof(sUpdateUnit), 1);
  rings = (CFifo**)_lumoMalloc(sizeof(CFifo*) * (queues > 0 ? queues : 1));
  if (rings == nullptr) {
    queues = 0;
    return;
  }
  bool made = pool != nullptr && pool->Ready();
  for (int i = 0; i < queues; ++i) {
    rings[i] = new CFifo(depth);
    made = made && rings[i] != nullptr && rings[i]->Ready();
  }
  if (!made) {
    // Short of memory: no queues at all (every use checks the count).
    for (int i = 0; i < queues; ++i) delete rings[i];
    // A count of 0 also keeps the destructor from deleting these rings a second time; it still
    // frees the array and the pool.
    queues = 0;
    made = false;
  }
}

bool CImageCaptureMultiQ::Ready() const { return queues > 0 && pool != nullptr && pool->Ready(); }

CImageCaptureMultiQ::~CImageCaptureMultiQ() {
  for (int i = 0; i < queues; ++i) delete rings[i];
  _lumoFree(rings);
  delete pool;
}

u32 CImageCaptureMultiQ::PoolFree() const { return pool != nullptr ? u32(pool->Count()) : 0; }

int CImageCaptureMultiQ::UpdateFetchFromPool(sUpdateGroup group, bool atFrameStart) {
  // Cleared before the checks, so a group from a failed fetch can go to UpdateReturn without
  // giving back stale pointers.
  for (unsigned i = 0; i < kUpdateUnitKinds; ++i) group[i] = nullptr;
  // A group is whole or not taken: a dry pool must not leave a group with
  // holes for the producer to queue.
  if (queues < int(kUpdateUnitKinds) || PoolFree() < u32(kUpdateUnitKinds)) {
    LUMO_ERROR(10, "UpdateFetchFromPool: update pool exhausted (%u free)\n", PoolFree());
    return 0;
  }
  for (unsigned i = 0; i < kUpdateUnitKinds; ++i) {
    sUpdateUnit* u = (sUpdateUnit*)pool->Get();
    memset(u, 0, sizeof *u);
    // Zeroed memory would read as kind 0, the HDR ratio, so an unused unit needs this explicit
    // mark.
    u->kind = kUpdateUnitEmpty;
    group[i] = u;
  }
  sUpdateUnit* m = group[kUpdateUnitMarker];
  m->Set<u8>(kUnitMarkerRepeat, 0);
  m->Set<u8>(kUnitMarkerAtFrameStart, atFrameStart ? 1 : 0);
  // Otherwise the marker unit stays empty until an exposure, gain or projector insert marks it.
  if (atFrameStart) m->kind = kUpdateUnitMarker;
  return 1;
}

void CImageCaptureMultiQ::UpdateReturn(sUpdateGroup group) {
  for (unsigned i = 0; i < kUpdateUnitKinds; ++i)
    if (group[i] != nullptr) {
      pool->Return(group[i]);
      // The cleared slot makes a second return of the same group harmless.
      group[i] = nullptr;
    }
}

int CImageCaptureMultiQ::UpdatePut(sUpdateGroup group) {
  // Every ring is checked before the first Put: a refusal halfway through would leave some rings
  // one unit longer and pair later units with the wrong frame.
  for (int i = 0; i < queues; ++i)
    if (rings[i]->Count() >= rings[i]->Capacity()) {
      LUMO_ERROR(10, "UpdatePut: update queue %d full\n", i);
      return 0;
    }
  for (int i = 0; i < queues && i < int(kUpdateUnitKinds); ++i) rings[i]->Put(group[i]);
  return 1;
}

// Hands the oldest group to the caller, who gives the units back with UpdateReturn. As the rings
// fill together, an empty queue shows at ring 0, before any unit has been taken.
int CImageCaptureMultiQ::UpdateGet(sUpdateGroup group) {
  for (int i = 0; i < queues && i < int(kUpdateUnitKinds); ++i) {
    group[i] = (sUpdateUnit*)rings[i]->Get();
    if (group[i] == nullptr) return 0;
  }
  return 1;
}

// The units stay queued and still belong to the rings, so a peeked group must not be passed to
// UpdateReturn.
int CImageCaptureMultiQ::UpdatePeek(sUpdateGroup group) {
  for (int i = 0; i < queues && i < int(kUpdateUnitKinds); ++i) {
    group[i] = (sUpdateUnit*)rings[i]->PeekByIndex(0);
    if (group[i] == nullptr) return 0;
  }
  return 1;
}

void CImageCaptureMultiQ::UpdateFlush() {
  for (int i = 0; i < queues; ++i)
    while (void* u = rings[i]->Get()) pool->Return(u);
}

sUpdateUnit* CImageCaptureMultiQ::UnitAt(eUpdateUnitID kind, int frame) const {
  if (u32(kind) >= u32(queues) || frame < 0) return nullptr;
  return (sUpdateUnit*)rings[kind]->PeekByIndex(u64(frame));
}

// Ring 0 stands for the others, since UpdatePut appends to them together.
u32 CImageCaptureMultiQ::UpdateQueueSize() const { return queues > 0 ? u32(rings[0]->Count()) : 0; }

int CImageCaptureMultiQ::UpdateUnitInsert(void const*, void const*, void const*, int, eUpdateUnitID) { return 0; }

// Rewrites one queued unit in place. What value, extra and flag point to depends on the kind, and
// a null pointer generally leaves its payload bytes as they were.
void CImageCaptureAEMultiQ::Fill(sUpdateUnit* u, sUpdateUnit* marker, void const* value, void const* extra,
                                 void const* flag, eUpdateUnitID kind) {
  // Frame length and metadata may be rewritten silently; for other filled units the message is
  // printed and the write still goes ahead.
  if (u->kind != kUpdateUnitFrameLength && u->kind != kUpdateUnitFrameMeta && u->kind != kUpdateUnitEmpty)
    CLogger::Print("%s:%d:ERROR: Overwrite settings in Q type %u\n", "UpdateUnitInsert", __LINE__, u->kind);
  u->kind = kind;
  u8 const* v = (u8 const*)value;
  u8 const* x = (u8 const*)extra;
  u8 const* f = (u8 const*)flag;
  auto markIt = [&] {
    if (marker == nullptr) return;
    marker->kind = kUpdateUnitMarker;
    marker->Set<u8>(kUnitMarkerAtFrameStart, f != nullptr ? *f : 0);
  };
  switch (kind) {
    case kUpdateUnitHdrRatio:
      if (v != nullptr) memcpy(u->At(kUnitRatio), v, 2);
      break;
    case kUpdateUnitExposure:
      // Eight bytes cover both exposures, at offsets 12 and 8, so value must point to two u32.
      if (v != nullptr) memcpy(u->At(kUnitExposure), v, 8);
      if (x != nullptr) u->Set<u8>(kUnitSplitPd, *x);
      markIt();
      break;
    case kUpdateUnitFrameLength:
      if (v != nullptr) memcpy(u->At(kUnitTotalV), v, 4);
      if (x != nullptr) memcpy(u->At(kUnitSecondTotalV), x, 4);
      break;
    case kUpdateUnitGain:
      if (v != nullptr) memcpy(u->At(kUnitAnalogGain), v, 8);  // two u16 and the second u32
      markIt();
      break;
    case kUpdateUnitFrameMeta:
      if (v != nullptr) memcpy(u->At(kMetaFrameNumber), v, 2);
      break;
    case kUpdateUnitFlash:
      if (v != nullptr) {
        u->Set<u8>(kFlashByte10, v[0]);
        u->Set<u8>(kFlashMode, v[1]);
        u->Set<u8>(kFlashByte11, v[2]);
        u->Set<u8>(kFlashByte12, v[3]);
        u->Set<u8>(kFlashByte27, v[4]);
      }
      if (x != nullptr) {
        // Both words take the same four bytes from extra.
        memcpy(u->At(kFlashWord16), x, 4);
        memcpy(u->At(kFlashWord20), x, 4);
      }
      if (f != nullptr) u->Set<u8>(kFlashByte26, *f);
      break;
    case kUpdateUnitFocus: break;
    case kUpdateUnitProjector: {
      // Without extra the form is 0, and value must then supply the full 72-byte block; a pulse
      // form needs 12 bytes.
      u32 form = 0;
      if (x != nullptr) memcpy(&form, x, 4);
      u->Set<u32>(kUnitProjectorForm, form);
      if (v != nullptr) memcpy(u->At(kUnitProjectorData), v, form != 0 ? 12 : 72);
      markIt();
      break;
    }
    default: break;
  }
}

int CImageCaptureAEMultiQ::UpdateUnitInsert(void const* value, void const* extra, void const* flag, int frame,
                                            eUpdateUnitID kind) {
  if (int(kind) < 0 || kind >= kUpdateUnitMarker || int(kind) >= queues) return 0;
  CFifo* ring = rings[kind];
  u64 n = ring->Count();
  if (frame < 0 || u64(frame) >= n) return 0;
  // These are the kinds for which Fill updates the marker, so the marker ring has to turn in step
  // with theirs.
  bool withMarker = kind == kUpdateUnitExposure || kind == kUpdateUnitGain || kind == kUpdateUnitProjector;
  CFifo* markers = withMarker ? rings[kUpdateUnitMarker] : nullptr;
  // One full rotation keeps the order; the unit at `frame` is rewritten on
  // its way round.
  for (u64 i = 0; i < n; ++i) {
    sUpdateUnit* u = (sUpdateUnit*)ring->Get();
    sUpdateUnit* m = markers != nullptr ? (sUpdateUnit*)markers->Get() : nullptr;
    // With A B C queued and frame 1, the ring goes B C A, then C A B', then A B' C. Leaving the
    // loop right after the rewrite would keep the frames in rotated order.
    if (i == u64(frame)) Fill(u, m, value, extra, flag, kind);
    ring->Put(u);
    if (markers != nullptr) markers->Put(m);
  }
  return 1;
}
