// Wire forms of the pointer services and the connection messages: round trips,
// and malformed text refused without harm.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Layerwerk/Animator.h"
#include "Shellkern/Connection.h"
#include "SkivServices/Types.h"
#include "Virtclock/RunLoop.h"

TEST(Wire, RegionRoundTrip) {
  SqPointerHoverRegion r;
  r.contentBounds = TrRect(1.5, -2, 30, 40);
  r.hitTestBounds = TrRect(0, 0, 10, 10);
  TrPath p;
  p.moveTo({0, 0});
  p.quadTo({1, 2}, {3, 4});
  p.curveTo({5, 6}, {7, 8}, {9, 10});
  p.close();
  r.pointerShape = SqPointerShape::customShapeWithPath(p, true);
  r.pointerSlipValue = TrPoint{0.25, 1};
  r.pointerPortalSourceCollection =
      SqPointerPortalSourceCollection::initWithPointerPortalSource({1, 2}, {3, 4}, {5, 6});
  r.coordinateSpaceSourceContextID = 0xffffffffu;
  r.pointerRecenteringAxes = 3;
  SqHoverRegionRef back;
  ASSERT_TRUE(SqWire::decodeRegion(SqWire::encodeRegion(r), &back));
  EXPECT_EQ(back->contentBounds, r.contentBounds);
  EXPECT_EQ(back->hitTestBounds, r.hitTestBounds);
  EXPECT_TRUE(back->pointerShape->isEqual(*r.pointerShape));
  EXPECT_EQ(*back->pointerSlipValue, *r.pointerSlipValue);
  EXPECT_TRUE(*back->pointerPortalSourceCollection == *r.pointerPortalSourceCollection);
  EXPECT_EQ(back->coordinateSpaceSourceContextID, 0xffffffffu);
  EXPECT_TRUE(back->isNumericDataValid());
}

TEST(Wire, MalformedTextIsRefused) {
  SqHoverRegionRef r;
  for (const char* bad : {"content:1,2,3", "nokey", "contextID:99999999999", "intensity:abc", "portals:1,2;3,4",
                          "shape:4;0,0,0,0;0;circular;0;7,1,1"})
    EXPECT_FALSE(SqWire::decodeRegion(bad, &r)) << bad;
  // An unknown shape type is well formed but fails the validity rule.
  ASSERT_TRUE(SqWire::decodeRegion("shape:9;0,0,1,1;0;circular;0;", &r));
  EXPECT_FALSE(r->isNumericDataValid());
  YtMessage m;
  for (const char* bad : {"", "x|0|sel", "1|2|sel", "1|0|", "1|0|sel|novalue", "1|0|sel|k=%G1", "1|0|sel|k=%4"})
    EXPECT_FALSE(YtMessage::decode(bad, &m)) << bad;
  YtMessage ok;
  ok.selector = "a|b=c%";
  ok.args["k|="] = "v\n%|=";
  ok.callId = 7;
  ASSERT_TRUE(YtMessage::decode(ok.encode(), &m));
  EXPECT_EQ(m.selector, ok.selector);
  EXPECT_EQ(m.args, ok.args);
}

TEST(Wire, RandomBytesNeverCrashTheDecoders) {
  std::mt19937 rng(5);
  std::string alphabet = "0123456789:;,|=%\\ .-eEnaifx\n";
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    for (int k = rng() % 80; k > 0; --k) s += alphabet[rng() % alphabet.size()];
    SqHoverRegionRef r;
    YtMessage m;
    if (SqWire::decodeRegion(s, &r)) (void)r->isNumericDataValid();
    YtMessage::decode(s, &m);
  }
}

TEST(Springs, SettleOnTargetAndKeepVelocityWhenRetargeted) {
  struct Owner {
  } o;
  auto& a = LmAnimator::shared();
  a.begin({1.0, 0.2}, nullptr);
  a.didChange(&o, "v", {0}, {10});
  a.end();
  LmValue v;
  ASSERT_TRUE(a.presentation(&o, "v", v));
  EXPECT_NEAR(v[0], 0, 1e-9);
  MainRunLoop::main().runFor(0.05);
  ASSERT_TRUE(a.presentation(&o, "v", v));
  double mid = v[0];
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 10);
  double speed = a.velocity(&o, "v")[0];
  a.begin({1.0, 0.2}, nullptr);
  a.didChange(&o, "v", {mid}, {20});  // retarget: starts where it is, with its speed
  a.end();
  EXPECT_NEAR(a.velocity(&o, "v")[0], speed, 1e-6);
  MainRunLoop::main().runFor(2.0);
  EXPECT_FALSE(a.presentation(&o, "v", v));  // settled and removed
}
