/*
 * Runs deferred memory work in an order fixed by the byte ranges each piece declares. Start
 * gathers the unfinished pieces that conflict with the new one, and the new piece waits for them
 * before its own work runs. StartLate goes through Start too, then also lists the piece as late,
 * so a late piece is ordered like the rest but can be waited for separately. Each list has its own
 * mutex, released before a wait on a piece; an atomic count lets readers skip the late list's lock
 * when it is empty.
 */
#include "dma_work.h"

#include <atomic>
#include <map>
#include <mutex>

namespace isp {

// Shared by the handle and the lists, so a dropped handle does not end the tracking of its piece.
struct DmaWork::State {
  std::vector<Range> ranges;
  std::shared_ptr<world::Pending> pending;
};

namespace {

// Ranges are half-open: a write to [0, 16) and a read of [16, 32) touch but do not conflict. Two
// reads never do.
bool Conflict(std::vector<DmaWork::Range> const& a, std::vector<DmaWork::Range> const& b) {
  for (auto const& x : a)
    for (auto const& y : b)
      if ((x.write || y.write) && x.at < y.at + y.bytes && y.at < x.at + x.bytes) return true;
  return false;
}

// The pieces not known to have ended, in the order they were started
// (never destroyed: work may run on as the program ends).
struct Live {
  std::mutex m;
  std::vector<std::shared_ptr<DmaWork::State>> pieces;
};
Live& Pieces() {
  static Live* const live = new Live;
  return *live;
}
// The pieces StartLate began and no WaitLate has waited for, and their
// count (read without the lock where nothing is late).
Live& LatePieces() {
  static Live* const late = new Live;
  return *late;
}
std::atomic<size_t> lateCount{0};
struct Windows {
  std::mutex m;
  std::map<uint8_t const*, uint64_t> at;  // start: bytes
};
Windows& LateWindows() {
  static Windows* const w = new Windows;
  return *w;
}

}  // namespace

std::shared_ptr<DmaWork> DmaWork::Start(std::vector<Range> ranges, std::function<void()> work, bool ahead) {
  auto s = std::make_shared<State>();
  s->ranges = std::move(ranges);
  std::vector<std::shared_ptr<world::Pending>> before;
  {
    Live& live = Pieces();
    std::lock_guard<std::mutex> lock(live.m);
    auto& v = live.pieces;
    size_t keep = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i]->pending->Done()) continue;
      // Copied before the move below, which can leave v[i] empty.
      if (Conflict(v[i]->ranges, s->ranges)) before.push_back(v[i]->pending);
      v[keep++] = std::move(v[i]);
    }
    v.resize(keep);
  }
  // The pieces it waits for were started before it: no cycle.
  s->pending = world::Pending::Defer([before = std::move(before), work = std::move(work)] {
    for (auto const& p : before) p->Wait();
    work();
  }, ahead);
  {
    Live& live = Pieces();
    std::lock_guard<std::mutex> lock(live.m);
    // Listed only once pending is set, because the scan above calls it without a null check.
    live.pieces.push_back(s);
  }
  return std::make_shared<DmaWork>(std::move(s));
}

void DmaWork::Wait() { s_->pending->Wait(); }

void DmaWork::WaitAll() {
  WaitLate();
  std::vector<std::shared_ptr<State>> all;
  {
    Live& live = Pieces();
    std::lock_guard<std::mutex> lock(live.m);
    all.swap(live.pieces);
  }
  for (auto const& s : all) s->pending->Wait();
}

std::shared_ptr<DmaWork> DmaWork::StartLate(std::vector<Range> ranges, std::function<void()> work) {
  Live& late = LatePieces();
  for (;;) {
    std::shared_ptr<State> oldest;
    {
      std::lock_guard<std::mutex> lock(late.m);
      // Checked again after each wait, as the lock was released. With two held, the front one is
      // taken out and waited for, which leaves one and ends the loop.
      if (late.pieces.size() < kLateHeld) break;
      oldest = std::move(late.pieces.front());
      late.pieces.erase(late.pieces.begin());
      lateCount.store(late.pieces.size(), std::memory_order_release);
    }
    oldest->pending->Wait();
  }
  std::shared_ptr<DmaWork> d = Start(std::move(ranges), std::move(work));
  // With one worker nothing would run beside the board: held, the piece
  // would only keep its picture longer.
  if (world::Workers() <= 1) {
    d->Wait();
    return d;
  }
  std::lock_guard<std::mutex> lock(late.m);
  late.pieces.push_back(d->s_);
  lateCount.store(late.pieces.size(), std::memory_order_release);
  return d;
}

void DmaWork::AddLateWindow(uint8_t const* at, uint64_t bytes) {
  Windows& w = LateWindows();
  std::lock_guard<std::mutex> lock(w.m);
  w.at[at] = bytes;
}

void DmaWork::RemoveLateWindow(uint8_t const* at) {
  Windows& w = LateWindows();
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(w.m);
    auto it = w.at.find(at);
    if (it == w.at.end()) return;
    bytes = it->second;
    w.at.erase(it);
  }
  // The window's lock is already released here, so other window calls are not held up by the wait.
  WaitLateOver(at, bytes);
}

bool DmaWork::InLateWindow(uint8_t const* at, uint64_t bytes) {
  Windows& w = LateWindows();
  std::lock_guard<std::mutex> lock(w.m);
  // The last window starting at or before `at` is the one tested.
  auto it = w.at.upper_bound(at);
  if (it == w.at.begin()) return false;
  --it;
  uint64_t const from = uint64_t(at - it->first);
  // For a 100-byte window and from = 90, 10 bytes fit (90 <= 90) and 11 do not (90 <= 89). The
  // first test keeps the subtraction from wrapping.
  return bytes <= it->second && from <= it->second - bytes;
}

void DmaWork::WaitLateOver(uint8_t const* at, uint64_t bytes) {
  if (lateCount.load(std::memory_order_acquire) == 0 || bytes == 0) return;
  std::vector<std::shared_ptr<State>> over;
  {
    Live& late = LatePieces();
    std::lock_guard<std::mutex> lock(late.m);
    for (auto const& s : late.pieces)
      for (auto const& r : s->ranges)
        if (r.write && r.at < at + bytes && at < r.at + r.bytes) {
          over.push_back(s);
          break;
        }
  }
  // These pieces stay listed and count toward kLateHeld until StartLate or WaitLate takes them
  // out.
  for (auto const& s : over) s->pending->Wait();
}

void DmaWork::WaitLate() {
  if (lateCount.load(std::memory_order_acquire) == 0) return;
  std::vector<std::shared_ptr<State>> all;
  {
    Live& late = LatePieces();
    std::lock_guard<std::mutex> lock(late.m);
    all.swap(late.pieces);
    lateCount.store(0, std::memory_order_release);
  }
  for (auto const& s : all) s->pending->Wait();
}

}  // namespace isp
