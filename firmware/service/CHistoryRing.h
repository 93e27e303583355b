// The time-ordered ring of fixed-size entries under the motion, lens and
// region services. Element k is stored in slot k mod capacity; the number of
// stored elements grows to capacity - 2 and readers see at most `limit` of
// the newest, so the next capacity - limit additions never touch a slot a
// reader may be using.
#pragma once

#include <string.h>

#include "lumo/lumoHeap.h"
#include "lumo/lumoTypes.h"

enum { kHistoryDefaultCapacity = 1024, kHistoryDefaultMargin = 20 };

// The counters of a history and the look-up rules shared by every service.
struct sHistoryCounters {
  u64 written;
  u32 valid;
  u32 capacity;
  u32 limit;

  void Init(u32 cap, u32 margin) {
    written = 0;
    valid = 0;
    capacity = cap != 0 ? cap : (u32)kHistoryDefaultCapacity;
    u32 m = margin != 0 ? margin : (u32)kHistoryDefaultMargin;
    limit = capacity > m + 1 ? capacity - m - 1 : 1;
  }
  // Slot of the next addition; then Advance once the slot is written.
  u32 NextSlot() const { return (u32)(written % capacity); }
  void Advance() {
    ++written;
    if (valid + 2 < capacity) ++valid;
  }
  void Clear() {
    written = 0;
    valid = 0;
  }
  u32 Depth() const { return valid < limit ? valid : limit; }
  bool Empty() const { return valid == 0; }
  bool Readable(u64 index) const { return !Empty() && index < written && index >= written - Depth(); }
  u32 Slot(u64 index) const { return (u32)(index % capacity); }
};

enum eHistoryLookup : u32 {
  kHistoryKindChecked = 1,  // only entries of kind 2 count
  kHistorySingleHold = 2,   // one readable entry and a later time: hold it
};

// The look-up by time stamp. tsOf(i) gives the time stamp of index i;
// kindOk(i) whether its kind counts. Returns 0 or -1 (0xFFFFFFFF).
template <typename TsOf, typename KindOk>
u32 HistoryIndexByTs(sHistoryCounters const& h, u64 t, u64* lower, u64* upper, u8* hold, u32 flags, TsOf tsOf,
                     KindOk kindOk) {
  u8 h0 = hold != nullptr ? *hold : 0;
  auto ok = [&](u64 i) { return !(flags & kHistoryKindChecked) || kindOk(i); };
  auto put = [&](u64 lo, u64 up, u8 f) {
    if (lower != nullptr) *lower = lo;
    if (upper != nullptr) *upper = up;
    if (hold != nullptr) *hold = f;
    return 0u;
  };
  if (h.Empty()) return 0xFFFFFFFFu;
  u64 newest = h.written - 1;
  if (t == 0) {
    if (!ok(newest)) return 0xFFFFFFFFu;
    return put(newest, newest, 0);
  }
  u32 d = h.Depth();
  u64 oldest = h.written - d;
  if (!ok(oldest)) return 0xFFFFFFFFu;
  u64 tOld = tsOf(oldest);
  if (tOld == t) return put(oldest, oldest, 0);
  if (d == 1) {
    if ((flags & kHistorySingleHold) && t > tOld && h0 != 0) return put(oldest, 0, 1);
    return 0xFFFFFFFFu;
  }
  if (!ok(newest)) return 0xFFFFFFFFu;
  u64 tNew = tsOf(newest);
  if (tNew == t) return put(newest, newest, 0);
  if (t < tOld) return 0xFFFFFFFFu;
  if (t > tNew) {
    if (h0 == 0) return 0xFFFFFFFFu;
    return put(newest, 0, 1);
  }
  u64 lo = oldest, up = newest;
  while (up - lo > 1) {
    u64 mid = lo + (up - lo) / 2;
    if (!ok(mid)) return 0xFFFFFFFFu;
    u64 tm = tsOf(mid);
    if (tm == t) {
      lo = up = mid;
      break;
    }
    if (t > tm)
      lo = mid;
    else
      up = mid;
  }
  return put(lo, up, 0);
}

// A ring of elements of one type on the firmware heap.
template <typename T>
class CHistoryRing {
 public:
  CHistoryRing(u32 capacity, u32 margin) {
    counters.Init(capacity, margin);
    entries = static_cast<T*>(_lumoCalloc(counters.capacity, sizeof(T)));
    if (entries == nullptr) counters.capacity = 0;
  }
  virtual ~CHistoryRing() { _lumoFree(entries); }
  // On the framework heap, like everything the firmware creates.
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }

  bool Valid() const { return entries != nullptr; }
  void Add(T const& e) {
    if (entries == nullptr) return;
    memcpy(&entries[counters.NextSlot()], &e, sizeof(T));
    counters.Advance();
  }
  void Clear() { counters.Clear(); }
  bool Empty() const { return entries == nullptr || counters.Empty(); }
  bool Readable(u64 index) const { return entries != nullptr && counters.Readable(index); }
  T const* At(u64 index) const { return Readable(index) ? &entries[counters.Slot(index)] : nullptr; }
  T const* Newest() const { return Empty() ? nullptr : &entries[counters.Slot(counters.written - 1)]; }
  sHistoryCounters const& Counters() const { return counters; }

 private:
  T* entries;
  sHistoryCounters counters;
};
