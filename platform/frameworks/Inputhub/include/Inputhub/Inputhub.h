// HID event services: pointer events and their attributes, hit-test contexts,
// the mouse pointer service that moves the system pointer, touch streams and
// the layer-transform lookup.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Drawwerk/Geometry.h"
#include "Layerwerk/Transform3D.h"

enum : uint32_t {
  kHvwEventTypeButton = 2,
  kHvwEventTypeKeyboard = 3,
  kHvwEventTypeTranslation = 4,
  kHvwEventTypeRotation = 5,
  kHvwEventTypeScroll = 6,
  kHvwEventTypeScale = 7,
  kHvwEventTypeDigitizer = 11,
  kHvwEventTypePointer = 17,
};
enum : int64_t { kHvwPointerSourceMouse = 11, kHvwPointerSourceTrackpad = 12 };

struct HvwHIDEventHitTestClientContext {
  int32_t pid = -1;
  uint32_t contextID = 0;
  bool operator==(const HvwHIDEventHitTestClientContext& o) const { return pid == o.pid && contextID == o.contextID; }
};
using HvwHitTestContextRef = std::shared_ptr<HvwHIDEventHitTestClientContext>;

struct HvwContextRelativePoint {
  TrPoint point;
  uint32_t contextID = 0;
  bool operator==(const HvwContextRelativePoint& o) const { return point == o.point && contextID == o.contextID; }
};
using HvwContextRelativePointRef = std::shared_ptr<HvwContextRelativePoint>;

struct HvwHIDEventPointerAttributes {
  std::vector<HvwHitTestContextRef> hitTestContexts;
  int64_t fingerDownCount = 0;
  int64_t source = kHvwPointerSourceMouse;
  uint64_t options = 0;
  double acceleratedRelativePositionX = 0;
  double acceleratedRelativePositionY = 0;
  struct {
    uint32_t contextID = 0;
  } token;
};
using HvwPointerAttributesRef = std::shared_ptr<HvwHIDEventPointerAttributes>;

struct HvwHIDEvent;
using HvwHIDEventRef = std::shared_ptr<HvwHIDEvent>;
struct HvwHIDEvent {
  uint32_t type = kHvwEventTypePointer;
  uint64_t timestamp = 0;  // host ticks (nanoseconds)
  double x = 0, y = 0;
  uint32_t buttonMask = 0;
  HvwPointerAttributesRef attributes;
  std::vector<HvwHIDEventRef> children;
};
HvwPointerAttributesRef HvwHIDEventGetPointerAttributes(const HvwHIDEvent& e);
double YtAbsoluteTimeFromHostTicks(uint64_t ticks);  // seconds

class HvwInvalidatable {
 public:
  explicit HvwInvalidatable(std::function<void()> onInvalidate = {}) : fn_(std::move(onInvalidate)) {}
  ~HvwInvalidatable() { invalidate(); }
  void invalidate() {
    if (valid_) {
      valid_ = false;
      if (fn_) fn_();
    }
  }
  bool isValid() const { return valid_; }

 private:
  std::function<void()> fn_;
  bool valid_ = true;
};
using HvwAssertionRef = std::shared_ptr<HvwInvalidatable>;

struct HvwMousePointerDevicePreferences {
  float pointerAccelerationFactor = 1.0f;
};
using HvwDevicePreferencesRef = std::shared_ptr<HvwMousePointerDevicePreferences>;

class HvwMousePointerPreferencesObserver {
 public:
  virtual ~HvwMousePointerPreferencesObserver() = default;
  virtual void mousePointerGlobalDevicePreferencesDidChange(const HvwDevicePreferencesRef& prefs) = 0;
};

struct HvwPointerAnimationParameters {
  double mass = 1, stiffness = 0, damping = 0, duration = 0;
};

// A record of what the service was asked to do (read by tests and the runner).
struct HvwPointerMove {
  enum Kind { Set, Glide } kind = Set;
  HvwContextRelativePoint position;
  std::optional<TrPoint> initialVelocity;
  std::optional<HvwPointerAnimationParameters> animation;
  double decelerationRate = 0;
  int32_t restrictingToPID = -1;
  double time = 0;
};

class HvwMousePointerService {
 public:
  static HvwMousePointerService& sharedInstance();

  HvwAssertionRef requestGlobalMouseEventsForDisplay(const std::string& display, uint32_t targetContextID);
  HvwAssertionRef addPointerPreferencesObserver(const std::shared_ptr<HvwMousePointerPreferencesObserver>& o);
  HvwDevicePreferencesRef globalDevicePreferences() const { return prefs_; }
  void setGlobalDevicePreferences(const HvwDevicePreferencesRef& p);  // notifies observers
  HvwAssertionRef acquireButtonDownPointerRepositionAssertionForReason(const std::string& reason,
                                                                       const HvwContextRelativePoint& position,
                                                                       const std::string& display, int32_t pid);
  void setContextRelativePointerPosition(const HvwContextRelativePoint& p, const std::string& display,
                                         std::optional<HvwPointerAnimationParameters> animation, int32_t pid);
  void setContextRelativePointerPosition(const HvwContextRelativePoint& p, std::optional<TrPoint> initialVelocity,
                                         const std::string& display, double decelerationRate, int32_t pid);
  using HitTestCompletion = std::function<void(std::vector<HvwHitTestContextRef>, std::vector<TrPoint>)>;
  void getHitTestContextsAtPoint(const HvwContextRelativePoint& p, const std::vector<HvwHitTestContextRef>& additional,
                                 const std::string& display, HitTestCompletion completion);

  // Platform side.
  std::vector<HvwPointerMove> moves;
  int heldRepositionAssertions = 0;
  uint32_t globalEventsTargetContextID = 0;
  // Answers hit-test queries (screen point -> contexts, top first).
  std::function<std::vector<HvwHitTestContextRef>(TrPoint)> hitTestProvider;
  // When set, moves the pointer by producing pointer events (glides, animations).
  std::function<void(const HvwHIDEventRef&)> eventSink;
  // A real device event ends any motion the service is producing.
  void noteDeviceEvent(const HvwHIDEvent& e);
  TrPoint currentPosition() const { return position_; }
  void reset();

 private:
  void startMotion(std::function<std::optional<TrPoint>(double t)> path);
  HvwDevicePreferencesRef prefs_;
  std::vector<std::weak_ptr<HvwMousePointerPreferencesObserver>> observers_;
  TrPoint position_;
  uint64_t motionGeneration_ = 0;
  HvwHIDEvent lastDeviceEvent_;
};

struct HvwTouchStreamPolicy {};
class HvwTouchStream {
 public:
  HvwTouchStream(uint32_t contextID, const std::string& display, uint32_t identifier, HvwTouchStreamPolicy policy)
      : contextID(contextID), identifier(identifier) {
    (void)display;
    (void)policy;
  }
  void setEventDispatchMode(int mode, uint64_t lastTouchTimestamp) {
    dispatchMode = mode;
    lastTimestamp = lastTouchTimestamp;
  }
  uint32_t contextID;
  uint32_t identifier;
  int dispatchMode = 0;
  uint64_t lastTimestamp = 0;
};

// Transform of a layer of a context to the display. Unknown layers answer the
// transform of a full-screen, unrotated context (the screen scale).
LmTransform3D HvwHIDServicesGetLayerTransform(uint32_t contextID, uint64_t layerRenderID);
void HvwHIDServicesSetLayerTransform(uint32_t contextID, uint64_t layerRenderID, const LmTransform3D& t);
void HvwHIDServicesSetDefaultLayerScale(double scale);
