/*
 * Records motion samples and two kinds of rundel state, and answers what gravity and attitude were
 * at a given time. Motion samples go into a ring whose readers take no lock; a time is looked up
 * by GetIndexByTs, turned into two neighbours and a weight by Bracket, and blended by the gravity
 * and quaternion getters. Rundel states live in two further rings, and the scratch copy they share
 * is used under the lock.
 */
#include "service/CMotionService.h"

#include <string.h>

#include "lumo/lumoHeap.h"

CMotionService* CMotionService::instance = nullptr;

CMotionService::CMotionService(char const* name, CObject* parent, u32 capacity, u32 margin)
    : CObject(name, parent), entries(nullptr), rundel{}, scratch{}, scratchTimeStamp(0) {
  history.Init(capacity, margin);
  entries = static_cast<sMotionDataMeta*>(_lumoCalloc(history.capacity, sizeof(sMotionDataMeta)));
  // Capacity 0 marks the ring as unusable, and AddMotionData must test entries before NextSlot
  // would divide by it. The two rings below then receive 0 and take the default capacity.
  if (entries == nullptr) history.capacity = 0;
  rundel[0] = new CHistoryRing<sRundelEntry>(history.capacity, margin);
  rundel[1] = new CHistoryRing<sRundelEntry>(history.capacity, margin);
  instance = this;
}

CMotionService::~CMotionService() {
  delete rundel[0];
  delete rundel[1];
  _lumoFree(entries);
  if (instance == this) instance = nullptr;
}

// Time stamps are not compared here, so the caller must add records in rising time order for the
// binary search to work.
int CMotionService::AddMotionData(sMotionDataMeta const* record) {
  if (record == nullptr || entries == nullptr) return -1;
  // The slot is complete before the counters move: readers take no lock.
  memcpy(&entries[history.NextSlot()], record, sizeof *record);
  history.Advance();
  return 0;
}

// The rundel rings keep their contents.
void CMotionService::Reset() { history.Clear(); }

bool CMotionService::GetLatestIndex(u64* index) const {
  if (history.Empty()) return false;
  if (index != nullptr) *index = history.written - 1;
  return true;
}

// Returns a pointer into the ring, not a copy. With capacity 1024 and margin 20, 1003 entries are
// readable, so even the oldest survives the next 21 additions.
sMotionDataMeta const* CMotionService::GetRawMotionDataByIndex(u64 index) const {
  if (entries == nullptr || !history.Readable(index)) return nullptr;
  sMotionDataMeta const& e = Entry(index);
  return e.layout == kMotionKindComplete ? &e : nullptr;
}

// The look-up fails as soon as an entry it probes is not complete. Both returned neighbours have
// been probed, so Bracket may use them unchecked.
u32 CMotionService::GetIndexByTs(u64 t, u64* lower, u64* upper, u8* hold) const {
  if (entries == nullptr) return 0xFFFFFFFFu;
  return HistoryIndexByTs(
      history, t, lower, upper, hold, kHistoryKindChecked, [this](u64 i) { return Entry(i).timestamp; },
      [this](u64 i) { return Entry(i).layout == kMotionKindComplete; });
}

bool CMotionService::Bracket(u64 t, bool allowHold, sMotionDataMeta const** a, sMotionDataMeta const** b,
                             float* w) const {
  u64 lo = 0, up = 0;
  u8 hold = allowHold ? 1 : 0;
  if (GetIndexByTs(t, &lo, &up, &hold) != 0) return false;
  *a = &Entry(lo);
  // A held result sets up to 0, which is also a real index, so the flag must be tested. A null *b
  // tells the caller to use *a alone, and *w is left as it was.
  if (lo == up || hold != 0) {
    *b = nullptr;
    return true;
  }
  *b = &Entry(up);
  // For neighbours at 1000 and 1400, time 1100 gives the weight 100 / 400 = 0.25.
  float span = (float)((*b)->timestamp - (*a)->timestamp);
  *w = span != 0.0f ? (float)(t - (*a)->timestamp) / span : 0.0f;
  return true;
}

u32 CMotionService::GetGravityByTs(u64 t, _sVector3d* gravity, bool allowHold) const {
  sMotionDataMeta const *a = nullptr, *b = nullptr;
  float w = 0.0f;
  if (gravity == nullptr || !Bracket(t, allowHold, &a, &b, &w)) return 0xFFFFFFFFu;
  if (b == nullptr) {
    *gravity = a->gravity;
    return 0;
  }
  // Each component is blended linearly and the vector is not rescaled to a fixed length.
  gravity->x = a->gravity.x + (b->gravity.x - a->gravity.x) * w;
  gravity->y = a->gravity.y + (b->gravity.y - a->gravity.y) * w;
  gravity->z = a->gravity.z + (b->gravity.z - a->gravity.z) * w;
  return 0;
}

u32 CMotionService::GetQuaternionByTs(u64 t, _sQuaternion* attitude, bool allowHold) const {
  sMotionDataMeta const *a = nullptr, *b = nullptr;
  float w = 0.0f;
  if (attitude == nullptr || !Bracket(t, allowHold, &a, &b, &w)) return 0xFFFFFFFFu;
  if (b == nullptr) {
    *attitude = a->attitude;
    return 0;
  }
  // q and -q are one attitude. The interpolation flips no sign, so the upper
  // sample is taken in the lower one's hemisphere: the look-up then moves
  // along the shorter arc between two neighbouring samples.
  _sQuaternion lower = a->attitude, upper = b->attitude;
  if (lower.w * upper.w + lower.x * upper.x + lower.y * upper.y + lower.z * upper.z < 0.0)
    upper = {-upper.w, -upper.x, -upper.y, -upper.z};
  *attitude = GVSInterpolateQuaternionsByAngle(&lower, &upper, w, 0.0);
  return 0;
}

u32 CMotionService::AddRundelState(sRundelState const* state) {
  if (state == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold hold(lock);
  memcpy(&scratch, state, sizeof scratch);
  // The first 8 bytes of a state are its time stamp, and byte 14 selects the ring.
  memcpy(&scratchTimeStamp, state->bytes, 8);
  CHistoryRing<sRundelEntry>* ring = rundel[state->bytes[14] != 0 ? 1 : 0];
  if (ring == nullptr) return 0xFFFFFFFFu;
  sRundelEntry const* newest = ring->Newest();
  // Order is enforced per ring, so the two kinds may interleave freely.
  if (newest != nullptr && scratchTimeStamp <= newest->timeStamp) return 0xFFFFFFFFu;
  sRundelEntry e;
  e.state = scratch;
  e.timeStamp = scratchTimeStamp;
  ring->Add(e);
  return 0;
}

u32 CMotionService::GetLatestRundelState(sRundelState* state, u32 messageType) {
  CServiceLockHold hold(lock);
  CHistoryRing<sRundelEntry>* ring = rundel[messageType != 0 ? 1 : 0];
  sRundelEntry const* newest = ring != nullptr ? ring->Newest() : nullptr;
  if (newest == nullptr) return 0xFFFFFFFFu;
  scratch = newest->state;
  scratchTimeStamp = newest->timeStamp;
  // The caller gets a copy made under the lock; with a null state only scratch is refreshed.
  if (state != nullptr) *state = scratch;
  return 0;
}
