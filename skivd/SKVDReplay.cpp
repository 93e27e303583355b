/*
 * Feeds a recorded stream into the harness by scheduling its items on the main run loop. Input
 * items become events sent through the harness, while region items go to an in-process demo client
 * if one was requested. The constructor also hooks the shared mouse pointer service, so that its
 * events reach the application and its hit tests can find the demo region. demoRegion_ links the
 * two sides: scheduled region items write it and the hit-test hook reads it.
 */
#include "SKVDReplay.h"

#include "Virtclock/RunLoop.h"

SKVDReplay::SKVDReplay(SKVDHarness& h, SKVDEventStream stream, bool demoClient) : h_(h), stream_(std::move(stream)) {
  if (demoClient) {
    YtAuditToken t;
    t.pid = kDemoClientPid;
    t.bundleIdentifier = "com.example.demo-client";
    demo_ = SqPointerClientController::connectInProcess(t);
  }
  auto& mps = HvwMousePointerService::sharedInstance();
  // The service moves the pointer (glides, recentring) by sending events to the application.
  mps.eventSink = [&h](const HvwHIDEventRef& e) { h.app->sendEvent(ZvEvent{e}); };
  // Captures this, so the replay must stay alive while the service can still run hit tests. It
  // answers with the demo client's context when the point lies in the current region, and with an
  // empty list otherwise.
  mps.hitTestProvider = [this](TrPoint p) {
    std::vector<HvwHitTestContextRef> out;
    if (demoRegion_ && TrRectContainsPoint(demoRegion_->contentBounds, p))
      out.push_back(std::make_shared<HvwHIDEventHitTestClientContext>(
          HvwHIDEventHitTestClientContext{kDemoClientPid, demoRegion_->coordinateSpaceSourceContextID}));
    return out;
  };
}

// Turns times in the stream into delays from now. With start 10, an item at 2.5 and the clock at
// 4, the delay is 10 + 2.5 - 4 = 8.5 seconds.
void SKVDReplay::schedule(double start) {
  auto& loop = MainRunLoop::main();
  // Read once, so all events of this replay carry the context ID the pointer window has now.
  uint32_t token = h_.pointerWindowContextID();
  for (auto& it : stream_.items) {
    double at = start + it.time - loop.now();
    // The item is captured by value, so the block does not depend on the loop variable or on
    // stream_ later.
    loop.asyncAfter(at, [this, it, token] {
      if (it.kind == "region" || it.kind == "clear-region") {
        if (!demo_) return;  // the regions are client processes' (said once, before the replay)
        // Stored before the client call, so hit tests made during that call already see the new
        // region. Clearing stores null, which the hit-test hook treats as no region.
        demoRegion_ = it.kind == "region" ? regionFromItem(it) : nullptr;
        demo_->setActiveHoverRegion(demoRegion_, [this](YtErrorRef e) {
          if (e) warnings.push_back("demo region refused: " + e->domain + " " + std::to_string(e->code));
        });
        return;
      }
      // Looked up when the event fires, not when it is scheduled, so clients that connect during
      // the replay are taken into account. With no client yet, the demo pid 4242 is used.
      int32_t pid = h_.controller().serviceClientContextController()->latestClientPid();
      if (pid <= 0 || (demo_ && pid == kDemoClientPid)) pid = kDemoClientPid;
      h_.send(SKVDMakeEvent(it, token, pid));
    });
  }
}

int SKVDReplay::regionLineCount(const SKVDEventStream& stream) {
  int n = 0;
  // The comparison yields a bool, which adds 1 for a region or clear-region item and 0 for others.
  for (auto& it : stream.items) n += it.kind == "region" || it.kind == "clear-region";
  return n;
}

SqHoverRegionRef SKVDReplay::regionFromItem(const SKVDStreamItem& it) {
  // The default applies only when the key is absent. Text that is present but not a number gives 0
  // from strtod, so radius=abc means 0 and not 8.
  auto num = [&](const char* k, double d) {
    auto f = it.fields.find(k);
    return f == it.fields.end() ? d : std::strtod(f->second.c_str(), nullptr);
  };
  auto r = std::make_shared<SqPointerHoverRegion>();
  TrRect b(num("x", 0), num("y", 0), num("w", 0), num("h", 0));
  r->contentBounds = b;
  // The shape is centred on the origin, while contentBounds keeps its place. A region of 100 by 40
  // gives x from -50 to 50 and y from -20 to 20, wherever it lies.
  TrRect local(-b.size.width / 2, -b.size.height / 2, b.size.width, b.size.height);
  std::string shape = it.fields.count("shape") ? it.fields.at("shape") : "rect";
  if (shape == "circle")
    r->pointerShape = SqPointerShape::circleWithBounds(local);
  else if (shape == "system")
    r->pointerShape = SqPointerShape::systemShape();
  else if (shape == "path") {
    // A closed triangle. For the 100 by 40 region its corners are (-50, 20), (0, -20) and (50,
    // 20).
    TrPath p;
    p.moveTo({local.minX(), local.maxY()});
    p.lineTo({local.midX(), local.minY()});
    p.lineTo({local.maxX(), local.maxY()});
    p.close();
    r->pointerShape = SqPointerShape::customShapeWithPath(p, false);
  } else {
    // Also catches unknown shape names, which become rounded rectangles instead of being refused.
    r->pointerShape = SqPointerShape::roundedRectWithBounds(local, num("radius", 8), kLmCornerCurveContinuous);
  }
  r->shouldPointerUnderlayContent = num("underlay", 0) != 0;
  r->coordinateSpaceSourceContextID = static_cast<uint32_t>(num("context", 0));
  r->pointerVisualIntensity = num("intensity", 1.0);
  r->pointerRecenteringAxes = static_cast<uint64_t>(num("axes", 0));
  r->overlayEffectStyle = static_cast<int64_t>(num("overlay", 0));
  r->contentHoverInverseScale = num("scale", 1.0);
  // One key is enough to set the slip, and the other axis then takes 1: slipx=0.5 alone gives
  // (0.5, 1). With neither key the optional stays empty.
  if (it.fields.count("slipx") || it.fields.count("slipy"))
    r->pointerSlipValue = TrPoint{num("slipx", 1), num("slipy", 1)};
  // Works like the pointer slip, except that a missing axis is 0 here, not 1.
  if (it.fields.count("contentslipx") || it.fields.count("contentslipy"))
    r->contentSlipValue = TrPoint{num("contentslipx", 0), num("contentslipy", 0)};
  return r;
}
