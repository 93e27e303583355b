// The zoom service: zoom level, standby, and change handlers.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
  // An unknown or already removed identifier is ignored.
  void removeZoomAttributesChangedHandler(const std::string& identifier);
  void setZoomLevel(double z);
  void setInStandbyMode(bool s);
  // Drops the handlers without calling them. The identifier counter runs on, so an old identifier
  // can't come to name a newer handler.
  void reset();

 private:
  void changed();
  double zoomLevel_ = 1.0;
  bool standby_ = false;
  bool interest_ = false;
  // Number in the next identifier; the first is "zoom-1".
  uint64_t next_ = 1;
  // Called in text order of the identifiers, so "zoom-10" runs before "zoom-2".
  std::map<std::string, std::function<void()>> handlers_;
};
