/*
 * Keeps one process-wide set of pointer preferences and hands its fields out through free
 * functions that read the shared object at the moment of the call. Changing a preference and
 * announcing it are separate steps: current() and reset() post nothing, so a caller who wants
 * observers told also calls GyPostPreferenceChange() with the matching name.
 */
#include "libInclusio/libInclusio.h"

#include <algorithm>

#include "Virtclock/Notifications.h"

GyPointerPreferences& GyPointerPreferences::current() {
  static GyPointerPreferences p;
  return p;
}
// Assigns the defaults into the same static object, so references taken earlier from current()
// stay valid and see the new values.
void GyPointerPreferences::reset() { current() = GyPointerPreferences(); }

bool _GySZoomTouchEnabled() { return GyPointerPreferences::current().zoomTouchEnabled; }
bool _GySPointerScaleWithZoomLevelEnabled() { return GyPointerPreferences::current().pointerScaleWithZoomLevelEnabled; }
float _GySPointerSizeMultiplier() { return GyPointerPreferences::current().pointerSizeMultiplier; }
GySColorIdentifier _GySPointerStrokeColor() { return GyPointerPreferences::current().strokeColor; }
bool _GySPointerStrokeColorValues(GySColorIdentifier c, float* r, float* g, float* b, float* a) {
  // Row 0 is a filler that lets an identifier index the table directly: 1 gives (0, 0.48, 1, 1)
  // and 6, the last row, opaque black.
  static const float table[][4] = {{0, 0, 0, 0},
                                   {0.0f, 0.48f, 1.0f, 1},
                                   {1.0f, 0.23f, 0.19f, 1},
                                   {0.2f, 0.78f, 0.35f, 1},
                                   {1.0f, 0.8f, 0.0f, 1},
                                   {1, 1, 1, 1},
                                   {0, 0, 0, 1}};
  // With seven rows, 1 to 6 pass; other identifiers return false and leave the outputs untouched.
  if (c <= 0 || c >= static_cast<GySColorIdentifier>(sizeof table / sizeof table[0])) return false;
  // An output pointer may be null when the caller doesn't need that component.
  if (r) *r = table[c][0];
  if (g) *g = table[c][1];
  if (b) *b = table[c][2];
  if (a) *a = table[c][3];
  return true;
}
float _GySPointerStrokeColorWidth() { return GyPointerPreferences::current().strokeColorWidth; }
bool _GySPointerShouldShowCenterPoint() { return GyPointerPreferences::current().shouldShowCenterPoint; }
bool _GySPointerInertiaEnabled() { return GyPointerPreferences::current().pointerInertiaEnabled; }
bool _GySPointerAutoHideEnabled() { return GyPointerPreferences::current().pointerAutoHideEnabled; }

const char* const kGySPointerIncreasedContrastPreferenceDidChangeNotification =
    "kGySPointerIncreasedContrastPreferenceDidChangeNotification";
const char* const kGySPointerSizeMultiplierPreferenceDidChangeNotification =
    "kGySPointerSizeMultiplierPreferenceDidChangeNotification";
const char* const kGySPointerStrokeColorPreferenceDidChangeNotification =
    "kGySPointerStrokeColorPreferenceDidChangeNotification";
const char* const kGySPointerScaleWithZoomLevelPreferenceDidChangeNotification =
    "kGySPointerScaleWithZoomLevelPreferenceDidChangeNotification";
const char* const kGySZoomTouchEnabledNotification = "kGySZoomTouchEnabledNotification";
void GyPostPreferenceChange(const char* n) { NotificationHub::systemCenter().post(n); }
