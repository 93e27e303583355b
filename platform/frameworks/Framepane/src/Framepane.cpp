#include "Framepane/Framepane.h"

#include "Devicedesc/Devicedesc.h"

struct FpbFramebuffer {
  std::vector<std::pair<double, double>> sizes;
};

FpbFramebufferRef FpbFramebufferOpen(const std::string& deviceName) {
  auto* fb = devdesc::dict("framebuffer");
  if (!fb || !BqEqual(fb->objectForKey("deviceName"), BqStr(deviceName))) return nullptr;
  auto* r = new FpbFramebuffer;
  if (auto* sizes = AsArray(fb->objectForKey("canvasSizes")))
    for (auto& s : sizes->items()) {
      auto* p = AsArray(s);
      if (!p || p->count() != 2) continue;
      auto* w = AsNumber(p->objectAtIndex(0));
      auto* h = AsNumber(p->objectAtIndex(1));
      if (w && h) r->sizes.emplace_back(w->doubleValue(), h->doubleValue());
    }
  return r;
}

std::vector<std::pair<double, double>> FpbFramebufferCopyCanvasSizes(FpbFramebufferRef fb) {
  return fb ? fb->sizes : std::vector<std::pair<double, double>>{};
}

void FpbFramebufferRelease(FpbFramebufferRef fb) { delete fb; }

std::shared_ptr<ZvScreen> ZvScreen::mainScreen() {
  static auto s = std::make_shared<ZvScreen>();
  return s;
}

std::shared_ptr<ZvDisplayConfiguration> ZvScreen::displayConfiguration() const {
  Id name = devdesc::value("framebuffer", "deviceName");
  return std::make_shared<ZvDisplayConfiguration>(AsString(name) ? name : nullptr);
}

std::shared_ptr<ZvDevice> ZvDevice::currentDevice() {
  static auto d = std::make_shared<ZvDevice>();
  return d;
}

Id ZvDevice::systemVersion() const {
  Id v = devdesc::value("system", "systemVersion");
  return AsString(v) ? v : nullptr;
}
