// Rendered pictures at chosen virtual times, compared with this project's
// golden images (regenerate with SKIVD_UPDATE_GOLDEN=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Inclusio/Inclusio.h"
#include "Layerwerk/Render.h"
#include "SKVDHarness.h"
#include "SkivServices/Client.h"
#include "Virtclock/RunLoop.h"

namespace {
SKVDHarnessOptions small() {
  SKVDHarnessOptions o;
  o.width = 160;
  o.height = 120;
  return o;
}

// Where a case leaves the pictures it rendered: the test's temporary folder.
std::string actualPath(const std::string& name) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "skivd-golden" / info->name();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return (dir / (name + ".actual.png")).string();
}

// Compares with the golden image; SKIVD_UPDATE_GOLDEN=1 writes the golden
// instead. A missing golden fails: the test proves nothing without one.
void compareWithGolden(const Pixshare& img, const std::string& name) {
  std::string path = std::string(SKIVD_TEST_DATA) + "/golden/" + name + ".png";
  if (std::getenv("SKIVD_UPDATE_GOLDEN")) {
    ASSERT_TRUE(LmWritePNG(img, path)) << path;
    return;
  }
  auto golden = LmReadPNG(path);
  if (!golden) {
    std::string actual = actualPath(name);
    LmWritePNG(img, actual);
    ADD_FAILURE() << "no golden image " << path << " (the picture rendered is " << actual
                  << "; SKIVD_UPDATE_GOLDEN=1 writes the goldens)";
    return;
  }
  double diff = SKVDImageDifference(img, *golden);
  std::string actual;
  if (diff < 0 || diff > 0.5) {
    actual = actualPath(name);
    LmWritePNG(img, actual);
  }
  EXPECT_GE(diff, 0) << "size differs from " << path << " (actual: " << actual << ")";
  EXPECT_LE(diff, 0.5) << name << ": mean difference " << diff << " (actual: " << actual << ")";
}

HvwHitTestContextRef ctx(int32_t pid, uint32_t id) {
  return std::make_shared<HvwHIDEventHitTestClientContext>(HvwHIDEventHitTestClientContext{pid, id});
}
}  // namespace

TEST(Golden, SystemPointerOnLightAndDarkContent) {
  SKVDHarness h(small());
  ASSERT_TRUE(h.boot());
  h.pointer(40, 60);
  for (int i = 0; i < 30; ++i) {
    h.runFor(1.0 / 60);
    _ZvLumaTrackingBackdropView::sampleAll();
  }
  compareWithGolden(*h.render(), "system-pointer-light");
  h.pointer(120, 60, 0, 0, kHvwPointerSourceMouse, 5, 0);
  for (int i = 0; i < 60; ++i) {
    h.runFor(1.0 / 60);
    _ZvLumaTrackingBackdropView::sampleAll();
  }
  EXPECT_EQ(h.controller().previousPointerState()->pointerMaterialLuminance(), 2u);  // light material over dark content
  compareWithGolden(*h.render(), "system-pointer-dark");
}

TEST(Golden, HoverRegionShapeUnderContent) {
  SKVDHarness h(small());
  ASSERT_TRUE(h.boot());
  YtAuditToken t;
  t.pid = 300;
  auto client = SqPointerClientController::connectInProcess(t);
  SqPortalCollectionRef collection;
  client->createPointerPortalSourceCollection([&](SqPortalCollectionRef c, YtErrorRef) { collection = c; });
  h.runFor(0.01);
  ASSERT_TRUE(collection);
  auto r = std::make_shared<SqPointerHoverRegion>();
  r->contentBounds = TrRect(40, 40, 60, 30);
  r->pointerShape = SqPointerShape::roundedRectWithBounds(TrRect(-30, -15, 60, 30), 8, "continuous");
  r->shouldPointerUnderlayContent = true;
  r->pointerPortalSourceCollection = collection;
  r->coordinateSpaceSourceContextID = 77;
  r->pointerSlipValue = TrPoint{0.1, 0.1};
  r->overlayEffectStyle = 1;
  client->setActiveHoverRegion(r, nullptr);
  h.runFor(0.01);
  h.pointer(60, 50, 0, 0, kHvwPointerSourceMouse, 1, 0, {ctx(300, 77)});
  h.runFor(1.0);
  ASSERT_EQ(h.controller().previousPointerState()->pointerShape()->shapeType, SqPointerShapeTypeRoundedRect);
  compareWithGolden(*h.render(), "hover-region");
}

TEST(Golden, MorphAtProgressZeroHalfAndOne) {
  SKVDHarness h(small());
  ASSERT_TRUE(h.boot());
  h.pointer(80, 60);
  h.runFor(0.5);
  auto& sv = *h.renderer().pointerShapeView;
  TrPath star;
  star.moveTo({-30, -5});
  star.lineTo({30, -5});
  star.lineTo({30, 5});
  star.lineTo({-30, 5});
  star.close();
  star.moveTo({-5, -20});
  star.lineTo({5, -20});
  star.lineTo({5, 20});
  star.lineTo({-5, 20});
  star.close();
  sv.setPointerShape(SqPointerShape::customShapeWithPath(star, false), true, nullptr);
  ASSERT_TRUE(sv.shapeMorphingView && sv.shapeMorphingView->isMorphing());
  for (auto [t, name] : {std::pair{0.0, "morph-0"}, std::pair{0.5, "morph-0.5"}, std::pair{1.0, "morph-1"}}) {
    sv.shapeMorphingView->presentProgress(t);
    compareWithGolden(*h.render(), name);
  }
}

TEST(Golden, AccessibilityStyle) {
  auto& prefs = GyPointerPreferences::current();
  prefs.pointerSizeMultiplier = 1.6f;
  prefs.strokeColor = 1;
  prefs.strokeColorWidth = 2;
  prefs.shouldShowCenterPoint = true;
  SKVDHarness h(small());
  ASSERT_TRUE(h.boot());
  h.pointer(80, 60);
  h.runFor(0.5);
  compareWithGolden(*h.render(), "accessibility-style");
}
