#include "Inclusio/Inclusio.h"

#include <algorithm>

GySettings& GySettings::sharedInstance() {
  static GySettings* s = new GySettings;  // lives for the process
  return *s;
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
  regs_.erase(std::remove_if(regs_.begin(), regs_.end(), [&](const Reg& r) { return r.listener == listener; }),
              regs_.end());
}
