/*
 * Keeps the zoom state for the process and tells registered handlers about it. Each setter stores
 * its value before it calls the handlers, which take no arguments and read the new state through
 * the getters. Setting an equal value still notifies.
 */
#include "Magnifyd/Magnifyd.h"

const char* const VpAttributeKeyZoomLevel = "VpAttributeKeyZoomLevel";
const char* const VpAttributeKeyInStandbyMode = "VpAttributeKeyInStandbyMode";
Magnifyd& Magnifyd::sharedInstance() {
  static Magnifyd* m = new Magnifyd;  // lives for the process
  return *m;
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
  // Loops over a copy, so a handler may add or remove handlers; one removed during the pass is
  // still called in it.
  auto hs = handlers_;
  for (auto& [id, h] : hs)
    if (h) h();
}
void Magnifyd::setZoomLevel(double z) {
  zoomLevel_ = z;
  changed();
}
void Magnifyd::setInStandbyMode(bool s) {
  standby_ = s;
  changed();
}
void Magnifyd::reset() {
  zoomLevel_ = 1.0;
  standby_ = false;
  handlers_.clear();
}
