// Accessibility preferences for the pointer and the zoom magnifier, with the
// notifications that announce their changes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

using GySColorIdentifier = int64_t;  // 0 = no colour chosen

// Preference store (what the platform's settings app edits).
struct GyPointerPreferences {
  bool zoomTouchEnabled = false;
  bool pointerScaleWithZoomLevelEnabled = false;
  float pointerSizeMultiplier = 1.0f;
  GySColorIdentifier strokeColor = 0;
  float strokeColorWidth = 0.0f;
  bool shouldShowCenterPoint = false;
  bool pointerInertiaEnabled = true;
  bool pointerAutoHideEnabled = true;
  static GyPointerPreferences& current();
  static void reset();
};

bool _GySZoomTouchEnabled();
bool _GySPointerScaleWithZoomLevelEnabled();
float _GySPointerSizeMultiplier();
GySColorIdentifier _GySPointerStrokeColor();
bool _GySPointerStrokeColorValues(GySColorIdentifier color, float* r, float* g, float* b, float* a);
float _GySPointerStrokeColorWidth();
bool _GySPointerShouldShowCenterPoint();
bool _GySPointerInertiaEnabled();
bool _GySPointerAutoHideEnabled();

extern const char* const kGySPointerIncreasedContrastPreferenceDidChangeNotification;
extern const char* const kGySPointerSizeMultiplierPreferenceDidChangeNotification;
extern const char* const kGySPointerStrokeColorPreferenceDidChangeNotification;
extern const char* const kGySPointerScaleWithZoomLevelPreferenceDidChangeNotification;
extern const char* const kGySZoomTouchEnabledNotification;
// Posts a system-wide notification (as the settings app does after a change).
void GyPostPreferenceChange(const char* notification);

enum GyZoomLensMode { GyZoomLensModeFullscreen = 0, GyZoomLensModeWindowAnchored = 1, GyZoomLensModeWindow = 2 };
class GySettings {
 public:
  static GySettings& sharedInstance();
  int zoomPreferredCurrentLensMode() const { return lensMode_; }
  void setZoomPreferredCurrentLensMode(int m);
  void registerUpdateBlockForRetrieveSelector(std::function<void()> block, const std::string& selector, const void* listener);
  void removeListener(const void* listener);

 private:
  int lensMode_ = GyZoomLensModeFullscreen;
  struct Reg { std::function<void()> block; std::string selector; const void* listener; };
  std::vector<Reg> regs_;
};

extern const char* const VpAttributeKeyZoomLevel;
extern const char* const VpAttributeKeyInStandbyMode;
// The zoom service.
class Magnifyd {
 public:
  static Magnifyd& sharedInstance();
  double zoomLevel() const { return zoomLevel_; }
  bool inStandbyMode() const { return standby_; }
  void registerInterestInZoomAttributes() { interest_ = true; }
  std::string registerForZoomAttributesUpdatesImmediatelyWithChangedHandler(const std::vector<std::string>& keys,
                                                                            std::function<void()> handler);
  void removeZoomAttributesChangedHandler(const std::string& identifier);
  void setZoomLevel(double z);
  void setInStandbyMode(bool s);
  void reset();

 private:
  void changed();
  double zoomLevel_ = 1.0;
  bool standby_ = false;
  bool interest_ = false;
  uint64_t next_ = 1;
  std::map<std::string, std::function<void()>> handlers_;
};
