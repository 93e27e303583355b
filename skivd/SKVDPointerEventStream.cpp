/*
 * Sorts incoming HID events into pointer and non-pointer ones and passes them to weakly held
 * observers. A touch history keeps recent samples, newest first, and averages a velocity from them
 * against a replaceable clock. The last part hashes recentering contexts and compares them by
 * value. The three parts share no state.
 */
#include "SKVDPointerEventStream.h"

#include <functional>

#include "Shellkern/Base.h"
#include "Virtclock/RunLoop.h"

void SKVDPointerEventStreamController::addPointerEventStreamObserver(
    const std::shared_ptr<SKVDPointerEventStreamProviderObserving>& o) {
  if (!observers_) observers_.emplace();
  for (auto& w : *observers_)
    if (w.lock() == o) return;
  observers_->push_back(o);
}

void SKVDPointerEventStreamController::removePointerEventStreamObserver(
    const SKVDPointerEventStreamProviderObserving* o) {
  if (!observers_) return;
  auto& v = *observers_;
  // Expired observers are swept out along with o. erase hands back the next iterator, so the loop
  // steps forward by itself only past entries it keeps.
  for (auto it = v.begin(); it != v.end();) {
    auto s = it->lock();
    if (!s || s.get() == o)
      it = v.erase(it);
    else
      ++it;
  }
  if (v.empty()) observers_.reset();
}

// Depth-first search that tests an event before its children, so the first match in tree order
// wins; null when the tree holds none.
HvwHIDEventRef SKVDPointerEventStreamController::findPointerEvent(const HvwHIDEventRef& e) {
  if (!e) return nullptr;
  if (e->type == kHvwEventTypePointer) return e;
  for (auto& c : e->children)
    if (auto f = findPointerEvent(c)) return f;
  return nullptr;
}

void SKVDPointerEventStreamController::handleEvent(const ZvEvent& event) {
  HvwHIDEventRef hid = event._hidEvent;
  if (!hid) return;
  HvwHIDEventRef pointer = findPointerEvent(hid);
  if (!observers_) return;
  // The strong copies keep observers alive and let a callback add or remove observers without
  // upsetting the loop. One removed midway still gets this event.
  std::vector<std::shared_ptr<SKVDPointerEventStreamProviderObserving>> snapshot;
  for (auto& w : *observers_)
    if (auto s = w.lock()) snapshot.push_back(s);
  for (auto& o : snapshot) {
    if (pointer)
      o->pointerEventStreamProviderDidReceivePointerEvent(*this, pointer);
    else
      o->pointerEventStreamProviderDidReceiveNonPointerEvent(*this, hid);
  }
}

SKVDTouchHistory::SKVDTouchHistory(uint64_t depth) : depth_(depth) {
  locations_.reserve(depth);
  timestamps_.reserve(depth);
  now = [] { return MainRunLoop::main().now(); };
}

void SKVDTouchHistory::updateWithLocationTimestamp(TrPoint location, double timestamp) {
  if (depth_ == 0) return;
  // Making room before the insert caps the history at depth_ - 1 samples: with a depth of 4, the
  // fourth sample pushes out the first.
  if (depth_ > 0 && locations_.size() >= depth_ - 1 && !locations_.empty()) {
    locations_.pop_back();
    timestamps_.pop_back();
  }
  if (depth_ == 1) return;  // a depth of one holds nothing
  locations_.insert(locations_.begin(), location);
  timestamps_.insert(timestamps_.begin(), timestamp);
}

void SKVDTouchHistory::reset() {
  locations_.clear();
  timestamps_.clear();
}

// With ages 0, 0.1, 0.2 and 0.3 and a duration of 0.15, the scan stops at index 2 and returns 2,
// or 3 for a derivative. If no sample is old enough, the last index is returned.
uint64_t SKVDTouchHistory::touchHistoryDepthForTimeDuration(double duration, bool derivative) const {
  if (timestamps_.empty()) return 0;
  double t = now ? now() : 0;
  size_t n = timestamps_.size();
  for (size_t i = 0;; ++i) {
    if (i + 1 >= n) return i;
    double age = t - timestamps_[i];
    if (age >= duration) {
      size_t j = i + 1;
      return derivative ? j : j - 1;
    }
  }
}

// Averages the speeds between neighbouring samples: x values 10, 6, 4 at times 2, 1, 0 give speeds
// 4 and 2, hence 3. Fewer than two samples give zero.
TrPoint SKVDTouchHistory::averageTouchVelocityOverTimeDuration(double duration) const {
  uint64_t n = touchHistoryDepthForTimeDuration(duration, true);
  if (n == 0) return {0, 0};
  n = std::min<uint64_t>(n, locations_.size() - 1);
  if (n == 0) return {0, 0};
  TrPoint sum{0, 0};
  for (uint64_t i = 0; i < n; ++i) {
    double dt = timestamps_[i] - timestamps_[i + 1];
    if (YtFloatIsZero(dt)) continue;
    sum.x += (locations_[i].x - locations_[i + 1].x) / dt;
    sum.y += (locations_[i].y - locations_[i + 1].y) / dt;
  }
  return {sum.x / static_cast<double>(n), sum.y / static_cast<double>(n)};
}

size_t SKVDPointerRecenteringContext::hash() const {
  size_t h = 0;
  if (position_) {
    h = std::hash<double>()(position_->point.x) ^ (std::hash<double>()(position_->point.y) << 1) ^
        std::hash<uint32_t>()(position_->contextID);
  }
  size_t d = displayUUID_ ? std::hash<std::string>()(*displayUUID_) : 0;
  return h ^ d ^ static_cast<size_t>(static_cast<uint32_t>(restrictingToPID_));
}

bool SKVDPointerRecenteringContext::isEqual(const SKVDPointerRecenteringContext* o) const {
  if (o == this) return true;
  if (!o) return false;
  if (restrictingToPID_ != o->restrictingToPID_) return false;
  if (displayUUID_ != o->displayUUID_) return false;
  // Two missing positions count as equal, one missing position does not; past this line both can
  // be dereferenced.
  if (!position_ || !o->position_) return !position_ && !o->position_;
  return *position_ == *o->position_;
}

bool SKVDRecenteringContextsEqual(const SKVDRecenteringContextRef& a, const SKVDRecenteringContextRef& b) {
  if (!a || !b) return !a && !b;
  return a->isEqual(b.get());
}
