/*
 * Runs the application in-process on the main run loop's clock and reads its picture back as
 * pixels. The constructor sets up the screen, workspace and luma source, and boot() starts the
 * application and waits for its pointer controller; events and rendering depend on the windows
 * built there. Each event sent is followed by a drain of the run loop, while longer spans pass
 * through runFor() and runUntil().
 */
#include "SKVDHarness.h"

#include <cmath>

#include "Inclusio/Inclusio.h"
#include "Layerwerk/Animator.h"
#include "Layerwerk/Render.h"
#include "Shellkern/Connection.h"
#include "Virtclock/RunLoop.h"

SKVDHarness::SKVDHarness(SKVDHarnessOptions o) : options(std::move(o)) {
  // These settings live in shared objects, so they have to be in place before boot(), and a later
  // harness overwrites them.
  ZvScreen::mainScreen()._referenceBounds = TrRect(0, 0, options.width, options.height);
  ZvScreen::mainScreen().scale = options.scale;
  HvwHIDServicesSetDefaultLayerScale(options.scale);
  YtServiceConnectionListener::setUseSockets(options.sockets);
  QsmWorkspace::shared().refuseRequests = options.refusePortalScene;
  background_ = options.background ? options.background
                                   : makeTestPattern(static_cast<int>(options.width * options.scale),
                                                     static_cast<int>(options.height * options.scale));
  auto bg = background_;
  double scale = options.scale;
  // Holds the image and scale by value, not this object, so it stays valid after the harness is
  // gone. Rectangles are scaled to pixels: at scale 2, origin (10, 20) and size 30 by 40 become
  // (20, 40) and 60 by 80.
  _ZvLumaTrackingBackdropView::setLumaProvider([bg, scale](const TrRect& r) {
    return meanLuma(*bg, TrRect(r.origin.x * scale, r.origin.y * scale, r.size.width * scale, r.size.height * scale));
  });
}

SKVDHarness::~SKVDHarness() = default;

// True only if the controller exists and no exit status was set; a refused portal scene sets one.
bool SKVDHarness::boot(double timeLimit) {
  auto a = std::make_shared<SKVDApplication>();
  a->fixedPriority = 47;
  auto d = SKVDAppDelegate::make();
  app = a;
  delegate = d;
  ZvApplicationMain(a, d, [&](ZvApplication& application) {
    double end = MainRunLoop::main().now() + timeLimit;
    // Moves from timer to timer but not past the limit, so a start that never completes still
    // ends.
    while (!d->pointerController() && !application.exitStatus() && MainRunLoop::main().now() < end)
      MainRunLoop::main().runUntil(
          std::min<uint64_t>(MainRunLoop::main().nextTimerNs(), static_cast<uint64_t>(end * 1e9)));
    MainRunLoop::main().drain();
    return 0;
  });
  if (a->exitStatus()) exitStatus = *a->exitStatus();
  return d->pointerController() != nullptr && !a->exitStatus();
}

// Usable only once the windows are built, as after a successful boot(). The cast is unchecked and
// relies on the delegate having installed this controller type.
SKVDPointerRenderingRootViewController& SKVDHarness::renderer() const {
  return *std::static_pointer_cast<SKVDPointerRenderingRootViewController>(
      delegate->pointerRenderingWindow()->rootViewController());
}
SKVDSystemPointerRootViewController& SKVDHarness::systemRoot() const {
  return *std::static_pointer_cast<SKVDSystemPointerRootViewController>(
      delegate->systemPointerWindow()->rootViewController());
}
uint32_t SKVDHarness::pointerWindowContextID() const { return delegate->systemPointerWindow()->_contextId(); }

void SKVDHarness::send(const HvwHIDEventRef& e) {
  // The service hears of a pointer event before the application handles it.
  if (e && e->type == kHvwEventTypePointer) HvwMousePointerService::sharedInstance().noteDeviceEvent(*e);
  app->sendEvent(ZvEvent{e});
  // Runs the work the event has queued, so the caller sees its effects on return.
  MainRunLoop::main().drain();
}

// The event is stamped with the loop's current time and already delivered when it is returned. Its
// token needs the system pointer window, so boot() comes first.
HvwHIDEventRef SKVDHarness::pointer(double x, double y, uint32_t buttons, int64_t fingers, int64_t source, double dx,
                                    double dy, std::vector<HvwHitTestContextRef> contexts) {
  auto e = std::make_shared<HvwHIDEvent>();
  e->type = kHvwEventTypePointer;
  e->timestamp = MainRunLoop::main().nowNs();
  e->x = x;
  e->y = y;
  e->buttonMask = buttons;
  auto a = std::make_shared<HvwHIDEventPointerAttributes>();
  a->fingerDownCount = fingers;
  a->source = source;
  a->acceleratedRelativePositionX = dx;
  a->acceleratedRelativePositionY = dy;
  a->hitTestContexts = std::move(contexts);
  a->token.contextID = pointerWindowContextID();
  e->attributes = a;
  send(e);
  return e;
}

void SKVDHarness::runFor(double s) { MainRunLoop::main().runFor(s); }
// Adding 0.5 rounds to the nearest nanosecond; the cast alone would cut a product just below a
// whole number down by one.
void SKVDHarness::runUntil(double t) { MainRunLoop::main().runUntil(static_cast<uint64_t>(t * 1e9 + 0.5)); }
double SKVDHarness::now() const { return MainRunLoop::main().now(); }

std::shared_ptr<Pixshare> SKVDHarness::render() const {
  LmRenderOptions o;
  o.scale = options.scale;
  o.width = static_cast<int>(std::lround(options.width * options.scale));
  o.height = static_cast<int>(std::lround(options.height * options.scale));
  o.background = background_;
  auto& r = renderer();
  o.portalSourcesOnly = {&r.pointerRootView->layer(), &r.specularEffectRootView->layer()};
  return LmRenderLayers({delegate->pointerRenderingWindow()->layerRef()}, o);
}

std::shared_ptr<Pixshare> SKVDHarness::makeTestPattern(int w, int h) {
  uint64_t stride = static_cast<uint64_t>(w) * 4;
  auto s = Pixshare::initWithProperties({{PixsharePropertyKeyWidth, static_cast<uint64_t>(w)},
                                         {PixsharePropertyKeyHeight, static_cast<uint64_t>(h)},
                                         {PixsharePropertyKeyBytesPerElement, 4},
                                         {PixsharePropertyKeyBytesPerRow, stride},
                                         {PixsharePropertyKeyPixelFormat, PixsharePixelFormatBGRA},
                                         {PixsharePropertyKeyAllocSize, stride * static_cast<uint64_t>(h)}});
  // Light left half, dark right half, with coloured bands so the material shows.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = s->baseAddress() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      bool light = x < w / 2;
      // Bands are 16 rows high and repeat every 48: blue is raised in rows 0 to 15, green in 16 to
      // 31, red in 32 to 47. The raised channel is 250 against 215 on the left, and 65 against 30
      // on the right.
      int band = (y / 16) % 3;
      int base = light ? 225 : 40;
      p[0] = static_cast<uint8_t>(std::clamp(base + (band == 0 ? 25 : -10), 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(base + (band == 1 ? 25 : -10), 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(base + (band == 2 ? 25 : -10), 0, 255));
      p[3] = 255;
    }
  return s;
}

double SKVDHarness::meanLuma(const Pixshare& img, const TrRect& r) {
  // Rounds outwards and clips to the image, so partly covered pixels count in full: 1.2 to 3.5
  // takes columns 1, 2 and 3.
  int x0 = std::max(0, static_cast<int>(std::floor(r.minX()))),
      y0 = std::max(0, static_cast<int>(std::floor(r.minY())));
  int x1 = std::min(static_cast<int>(img.width()), static_cast<int>(std::ceil(r.maxX())));
  int y1 = std::min(static_cast<int>(img.height()), static_cast<int>(std::ceil(r.maxY())));
  // No pixels to average, so a middle value is returned and the division below never sees a zero
  // count.
  if (x1 <= x0 || y1 <= y0) return 0.5;
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = img.baseAddress() + static_cast<size_t>(y) * img.bytesPerRow() + static_cast<size_t>(x) * 4;
      // The bytes are in BGRA order, so blue comes first, with the smallest weight. A pixel of
      // 250, 215, 215 gives about 0.853.
      sum += (0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2]) / 255.0;
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

// Mean absolute difference per byte, alpha included, or -1 if the sizes differ. One channel off by
// 8 in every pixel gives 2. Each image is walked with its own row stride, so padding is not
// compared.
double SKVDImageDifference(const Pixshare& a, const Pixshare& b) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  double sum = 0;
  for (uint32_t y = 0; y < a.height(); ++y)
    for (uint32_t x = 0; x < a.width() * 4; ++x)
      sum += std::abs(static_cast<int>(a.baseAddress()[y * a.bytesPerRow() + x]) -
                      static_cast<int>(b.baseAddress()[y * b.bytesPerRow() + x]));
  return sum / (static_cast<double>(a.width()) * a.height() * 4);
}
