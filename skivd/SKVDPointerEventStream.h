// Pointer event intake, the touch history and the recentering context.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inputhub/Inputhub.h"
#include "Panewerk/Application.h"

class SKVDPointerEventStreamProviding;
// Gets each handled event through one of the two callbacks: the pointer one with the pointer event
// found in the tree, or the other with the whole event. The provider does not keep its observers
// alive.
class SKVDPointerEventStreamProviderObserving {
 public:
  virtual ~SKVDPointerEventStreamProviderObserving() = default;
  virtual void pointerEventStreamProviderDidReceivePointerEvent(SKVDPointerEventStreamProviding& p,
                                                                const HvwHIDEventRef& e) = 0;
  virtual void pointerEventStreamProviderDidReceiveNonPointerEvent(SKVDPointerEventStreamProviding& p,
                                                                   const HvwHIDEventRef& e) = 0;
};

class SKVDPointerEventStreamProviding {
 public:
  virtual ~SKVDPointerEventStreamProviding() = default;
  virtual void addPointerEventStreamObserver(const std::shared_ptr<SKVDPointerEventStreamProviderObserving>& o) = 0;
  virtual void removePointerEventStreamObserver(const SKVDPointerEventStreamProviderObserving* o) = 0;
};

// Takes no lock around the observer table, so add, remove and handleEvent must not run at the same
// time on different threads.
class SKVDPointerEventStreamController : public SKVDPointerEventStreamProviding {
 public:
  void addPointerEventStreamObserver(const std::shared_ptr<SKVDPointerEventStreamProviderObserving>& o) override;
  void removePointerEventStreamObserver(const SKVDPointerEventStreamProviderObserving* o) override;
  void handleEvent(const ZvEvent& event);
  static HvwHIDEventRef findPointerEvent(const HvwHIDEventRef& e);
  // True while the table exists, which does not prove a live observer, since expired entries may
  // still be in it.
  bool hasObserverTable() const { return observers_.has_value(); }

 private:
  // Created by the first add and dropped by the remove that empties it. Expired entries stay until
  // the next remove call.
  std::optional<std::vector<std::weak_ptr<SKVDPointerEventStreamProviderObserving>>> observers_;
};

class SKVDTouchHistory {
 public:
  // The depth is one more than the number of samples kept: the default of 32 keeps 31, and depths
  // 0 and 1 keep none.
  explicit SKVDTouchHistory(uint64_t depth = 32);
  void updateWithLocationTimestamp(TrPoint location, double timestamp);
  void reset();
  // A derivative needs one sample more than the number of differences, so the velocity code clamps
  // this result to count() - 1.
  uint64_t touchHistoryDepthForTimeDuration(double duration, bool forComputingDerivative) const;
  TrPoint averageTouchVelocityOverTimeDuration(double duration) const;
  size_t count() const { return locations_.size(); }
  const std::vector<TrPoint>& locations() const { return locations_; }
  const std::vector<double>& timestamps() const { return timestamps_; }
  // The clock the ages are measured on (the media time by default).
  std::function<double()> now;

 private:
  uint64_t depth_;
  std::vector<TrPoint> locations_;  // newest first
  // Runs parallel to locations_: index i in both is the same sample, so the two must grow, shrink
  // and clear together.
  std::vector<double> timestamps_;
};

// Has no setters, so its hash and equality rest on what the constructor was given.
class SKVDPointerRecenteringContext {
 public:
  SKVDPointerRecenteringContext(HvwContextRelativePointRef position, std::optional<std::string> displayUUID,
                                int32_t restrictingToPID)
      : restrictingToPID_(restrictingToPID), position_(std::move(position)), displayUUID_(std::move(displayUUID)) {}
  int32_t restrictingToPID() const { return restrictingToPID_; }
  const HvwContextRelativePointRef& contextRelativePointerPosition() const { return position_; }
  const std::optional<std::string>& displayUUID() const { return displayUUID_; }
  size_t hash() const;
  // Accepts null, which is unequal to any context.
  bool isEqual(const SKVDPointerRecenteringContext* other) const;

 private:
  int32_t restrictingToPID_;
  HvwContextRelativePointRef position_;
  std::optional<std::string> displayUUID_;
};
using SKVDRecenteringContextRef = std::shared_ptr<SKVDPointerRecenteringContext>;
bool SKVDRecenteringContextsEqual(const SKVDRecenteringContextRef& a, const SKVDRecenteringContextRef& b);
