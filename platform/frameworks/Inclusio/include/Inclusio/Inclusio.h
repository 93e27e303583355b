// Accessibility settings object: the zoom lens mode and its update blocks.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libInclusio/libInclusio.h"
#include "Magnifyd/Magnifyd.h"

enum GyZoomLensMode { GyZoomLensModeFullscreen = 0, GyZoomLensModeWindowAnchored = 1, GyZoomLensModeWindow = 2 };
class GySettings {
 public:
  static GySettings& sharedInstance();
  int zoomPreferredCurrentLensMode() const { return lensMode_; }
  void setZoomPreferredCurrentLensMode(int m);
  void registerUpdateBlockForRetrieveSelector(std::function<void()> block, const std::string& selector,
                                              const void* listener);
  void removeListener(const void* listener);

 private:
  int lensMode_ = GyZoomLensModeFullscreen;
  struct Reg {
    std::function<void()> block;
    std::string selector;
    const void* listener;
  };
  std::vector<Reg> regs_;
};
