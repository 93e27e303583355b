// Accessibility preferences for the pointer and the zoom magnifier, read as plain
// functions, with the notifications that announce their changes.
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
