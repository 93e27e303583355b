// Boots the daemon in this process on the stand-in platform and drives it:
// used by the daemon's main, the tests and the benchmark.
#pragma once
#include <memory>
#include <string>

#include "Pixshare/Pixshare.h"
#include "SKVDAppDelegate.h"
#include "SKVDEventStreamFile.h"

struct SKVDHarnessOptions {
  int width = 320, height = 240;  // screen points
  double scale = 1.0;             // pixels per point (the screen scale)
  bool sockets = false;           // serve on local sockets
  bool refusePortalScene = false;
  std::shared_ptr<Pixshare> background;  // null: the built-in test pattern
};

class SKVDHarness {
 public:
  explicit SKVDHarness(SKVDHarnessOptions o = {});
  ~SKVDHarness();
  // Starts the program; false when it ended (exit status in `exitStatus`).
  bool boot(double timeLimit = 1.0);
  int exitStatus = 0;

  std::shared_ptr<SKVDApplication> app;
  std::shared_ptr<SKVDAppDelegate> delegate;
  SKVDPointerController& controller() const { return *delegate->pointerController(); }
  SKVDPointerRenderingRootViewController& renderer() const;
  SKVDSystemPointerRootViewController& systemRoot() const;
  uint32_t pointerWindowContextID() const;

  // Input.
  void send(const HvwHIDEventRef& e);
  HvwHIDEventRef pointer(double x, double y, uint32_t buttons = 0, int64_t fingers = 0,
                         int64_t source = kHvwPointerSourceMouse, double dx = 1, double dy = 0,
                         std::vector<HvwHitTestContextRef> contexts = {});
  void runFor(double seconds);
  void runUntil(double time);
  double now() const;

  // The screen as the portals show it, over the background.
  std::shared_ptr<Pixshare> render() const;
  const std::shared_ptr<Pixshare>& background() const { return background_; }
  static std::shared_ptr<Pixshare> makeTestPattern(int width, int height);
  static double meanLuma(const Pixshare& image, const TrRect& rectInPixels);

  SKVDHarnessOptions options;

 private:
  std::shared_ptr<Pixshare> background_;
};

// Pixel difference of two images (mean absolute difference per channel, 0..255); -1 when sizes differ.
double SKVDImageDifference(const Pixshare& a, const Pixshare& b);
