// Framepane: display framebuffers, plus the application framework's screen and
// device objects that the system report reads.
//   FpbFramebufferOpen(deviceName) -> framebuffer (nil when the name is not the
//   described display's), FpbFramebufferCopyCanvasSizes -> list of (w, h).
//   ZvScreen::mainScreen()->displayConfiguration()->deviceName()
//   ZvDevice::currentDevice()->systemVersion()
// From the "framebuffer" section: {"deviceName": text, "canvasSizes": [[w, h], ...]},
// and "system" / "systemVersion".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Plinthlib/Plinthlib.h"

struct FpbFramebuffer;
using FpbFramebufferRef = FpbFramebuffer*;
FpbFramebufferRef FpbFramebufferOpen(const std::string& deviceName);
std::vector<std::pair<double, double>> FpbFramebufferCopyCanvasSizes(FpbFramebufferRef fb);
void FpbFramebufferRelease(FpbFramebufferRef fb);

class ZvDisplayConfiguration final : public BqObject {
 public:
  explicit ZvDisplayConfiguration(Id name) : name_(std::move(name)) {}
  Id deviceName() const { return name_; }

 private:
  Id name_;
};

class ZvScreen final : public BqObject {
 public:
  static std::shared_ptr<ZvScreen> mainScreen();
  std::shared_ptr<ZvDisplayConfiguration> displayConfiguration() const;
};

class ZvDevice final : public BqObject {
 public:
  static std::shared_ptr<ZvDevice> currentDevice();
  Id systemVersion() const;
};
