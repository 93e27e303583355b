// The pointer controller driven as the platform drives it: events through the
// application, clients through the in-process endpoints, time on the virtual
// clock. One fixture for every controller test.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Inclusio/Inclusio.h"
#include "SKVDHarness.h"
#include "Shellkern/Base.h"
#include "SkivServices/Client.h"
#include "Virtclock/RunLoop.h"

inline bool logged(const std::string& text) {
  for (auto& l : YtLog::captured())
    if (l.message == text) return true;
  return false;
}

inline HvwHitTestContextRef ctx(int32_t pid, uint32_t id) {
  return std::make_shared<HvwHIDEventHitTestClientContext>(HvwHIDEventHitTestClientContext{pid, id});
}

struct ControllerFixture : testing::Test {
  SKVDHarness h;
  void SetUp() override { ASSERT_TRUE(h.boot()); }
  SKVDPointerController& c() { return h.controller(); }
  // A client process connected in-process; its bundle is "com.example.app<pid>".
  std::shared_ptr<SqPointerClientController> client(int32_t pid, std::set<std::string> rights = {}) {
    YtAuditToken t;
    t.pid = pid;
    t.bundleIdentifier = "com.example.app" + std::to_string(pid);
    t.entitlements = std::move(rights);
    auto cl = SqPointerClientController::connectInProcess(t);
    MainRunLoop::main().drain();
    return cl;
  }
  // A region in a client's context; with a rounded-rectangle shape unless `bare`.
  SqHoverRegionRef region(TrRect bounds, uint32_t context, bool underlay = false, uint64_t layer = 0,
                          bool bare = false) {
    auto r = std::make_shared<SqPointerHoverRegion>();
    r->contentBounds = bounds;
    r->coordinateSpaceSourceContextID = context;
    r->coordinateSpaceSourceLayerRenderID = layer;
    r->shouldPointerUnderlayContent = underlay;
    if (!bare)
      r->pointerShape = SqPointerShape::roundedRectWithBounds(
          TrRect(-bounds.size.width / 2, -bounds.size.height / 2, bounds.size.width, bounds.size.height), 6,
          "circular");
    return r;
  }
  SqHoverRegionRef bareRegion(TrRect bounds, uint32_t context, uint64_t layer = 0) {
    return region(bounds, context, false, layer, true);
  }
  // Sets a region and waits for its completion.
  YtErrorRef setRegion(SqPointerClientController& cl, SqHoverRegionRef r) {
    YtErrorRef err;
    bool done = false;
    cl.setActiveHoverRegion(r, [&](YtErrorRef e) {
      err = e;
      done = true;
    });
    for (int i = 0; i < 100 && !done; ++i) h.runFor(0.005);
    EXPECT_TRUE(done);
    return err;
  }
};
