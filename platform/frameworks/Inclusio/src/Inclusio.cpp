#include "Inclusio/Inclusio.h"

#include <algorithm>

#include "Virtclock/Notifications.h"

GyPointerPreferences& GyPointerPreferences::current() {
  static GyPointerPreferences p;
  return p;
}
void GyPointerPreferences::reset() { current() = GyPointerPreferences(); }

bool _GySZoomTouchEnabled() { return GyPointerPreferences::current().zoomTouchEnabled; }
bool _GySPointerScaleWithZoomLevelEnabled() { return GyPointerPreferences::current().pointerScaleWithZoomLevelEnabled; }
float _GySPointerSizeMultiplier() { return GyPointerPreferences::current().pointerSizeMultiplier; }
GySColorIdentifier _GySPointerStrokeColor() { return GyPointerPreferences::current().strokeColor; }
bool _GySPointerStrokeColorValues(GySColorIdentifier c, float* r, float* g, float* b, float* a) {
  static const float table[][4] = {{0, 0, 0, 0}, {0.0f, 0.48f, 1.0f, 1}, {1.0f, 0.23f, 0.19f, 1},
                                   {0.2f, 0.78f, 0.35f, 1}, {1.0f, 0.8f, 0.0f, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}};
  if (c <= 0 || c >= static_cast<GySColorIdentifier>(sizeof table / sizeof table[0])) return false;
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

const char* const kGySPointerIncreasedContrastPreferenceDidChangeNotification = "kGySPointerIncreasedContrastPreferenceDidChangeNotification";
const char* const kGySPointerSizeMultiplierPreferenceDidChangeNotification = "kGySPointerSizeMultiplierPreferenceDidChangeNotification";
const char* const kGySPointerStrokeColorPreferenceDidChangeNotification = "kGySPointerStrokeColorPreferenceDidChangeNotification";
const char* const kGySPointerScaleWithZoomLevelPreferenceDidChangeNotification = "kGySPointerScaleWithZoomLevelPreferenceDidChangeNotification";
const char* const kGySZoomTouchEnabledNotification = "kGySZoomTouchEnabledNotification";
void GyPostPreferenceChange(const char* n) { NotificationHub::systemCenter().post(n); }

GySettings& GySettings::sharedInstance() {
  static GySettings s;
  return s;
}
void GySettings::setZoomPreferredCurrentLensMode(int m) {
  lensMode_ = m;
  auto regs = regs_;
  for (auto& r : regs)
    if (r.selector == "zoomPreferredCurrentLensMode" && r.block) r.block();
}
void GySettings::registerUpdateBlockForRetrieveSelector(std::function<void()> block, const std::string& selector,
                                                        const void* listener) {
  regs_.push_back({std::move(block), selector, listener});
}
void GySettings::removeListener(const void* listener) {
  regs_.erase(std::remove_if(regs_.begin(), regs_.end(), [&](const Reg& r) { return r.listener == listener; }), regs_.end());
}

const char* const VpAttributeKeyZoomLevel = "VpAttributeKeyZoomLevel";
const char* const VpAttributeKeyInStandbyMode = "VpAttributeKeyInStandbyMode";
Magnifyd& Magnifyd::sharedInstance() {
  static Magnifyd m;
  return m;
}
std::string Magnifyd::registerForZoomAttributesUpdatesImmediatelyWithChangedHandler(const std::vector<std::string>&,
                                                                                    std::function<void()> handler) {
  std::string id = "zoom-" + std::to_string(next_++);
  handlers_[id] = handler;
  if (handler) handler();  // "updates immediately"
  return id;
}
void Magnifyd::removeZoomAttributesChangedHandler(const std::string& id) { handlers_.erase(id); }
void Magnifyd::changed() {
  auto hs = handlers_;
  for (auto& [id, h] : hs)
    if (h) h();
}
void Magnifyd::setZoomLevel(double z) { zoomLevel_ = z; changed(); }
void Magnifyd::setInStandbyMode(bool s) { standby_ = s; changed(); }
void Magnifyd::reset() { zoomLevel_ = 1.0; standby_ = false; handlers_.clear(); }
