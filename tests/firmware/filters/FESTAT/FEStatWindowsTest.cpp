// Statistics windows: frame rectangles to block pixels through crop, scale
// and decimation, the AE/AWB/AF limits and margins, face, floating and
// thumbnail windows; then the same through the block driver and header.
#include <gtest/gtest.h>

#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "filters/FESTAT/FEStatWindows.h"
#include "fwtest/board_test.h"

namespace {

using V = std::vector<u32>;
// Expected values for a block rectangle are its edges (left, top, right, bottom). Right and bottom
// lie one past the window, so a window at 0 that is 100 wide ends at 100.
V Of(sFEStatBlockRect const& b) { return {b.left, b.top, b.right, b.bottom}; }
// Here the last two values are width and height, not edges. The same four numbers therefore mean
// something else than in the overload above; check the type under test before editing an
// expectation.
V Of(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }

// Scale, shift and limit are applied to both axes; a test that needs them to differ sets the
// fields afterwards. Scale is 16.16 fixed point, so the default 0x10000 is 1.0 and 0x8000 is one
// half. The default empty crop means the whole input is used.
sFEStatGeometry Geo(u32 iw, u32 ih, sBTRect crop = {}, u32 scale = 0x10000, u8 shift = 0, u16 lim = 0) {
  sFEStatGeometry g;
  g.inputWidth = iw;
  g.inputHeight = ih;
  g.crop = crop;
  g.scaleX = g.scaleY = scale;
  g.shiftX = g.shiftY = shift;
  g.limitX = g.limitY = lim;
  return g;
}

// With scale 0x8000 and shift 1 the factor is 1/4, so edges 400 and 1200 become 100 and 300. In
// the active crop case the window spans 800 to 1200 across; minus the crop origin 1000 that is
// -200 to 200, and the negative part is cut, leaving 0 to 200. Down, 400 to 800 minus 500 leaves 0
// to 300.
TEST(FEStatWindowMaps, AEWindowsStayInsideTheFrame) {
  struct Case {
    char const* what;
    sFEStatGeometry g;
    sBTRect r;
    V want;
  } const cases[] = {
      {"identity", Geo(4000, 3000), {0, 0, 100, 100}, {0, 0, 100, 100}},
      {"beyond the right edge: 4 pixels at the last step", Geo(4000, 3000), {5000, 10, 300, 300}, {3996, 10, 4000, 310}},
      {"cut at the bottom", Geo(4000, 3000), {0, 2900, 50, 400}, {0, 2900, 50, 3000}},
      {"half scale and one decimation shift", Geo(4000, 3000, {}, 0x8000, 1), {400, 400, 800, 800}, {100, 100, 300, 300}},
      {"active crop: crop coordinates, clipped", Geo(4000, 3000, {1000, 500, 2000, 1500}), {800, 400, 400, 400},
       {0, 0, 200, 300}},
      {"crop equal to the input is no crop", Geo(4000, 3000, {0, 0, 4000, 3000}), {10, 10, 20, 20}, {10, 10, 30, 30}},
      {"zero size", Geo(4000, 3000), {100, 100, 0, 0}, {100, 100, 100, 100}},
      {"no frame size yet", Geo(0, 0), {100, 100, 50, 50}, {0, 0, 0, 0}},
  };
  for (auto const& c : cases) EXPECT_EQ(Of(FEStatAEWindowMap(c.g, c.r)), c.want) << c.what;
}

// AF windows keep 12 pixels free at left and right and 4 at top and bottom, so the full 4000 x
// 3000 frame becomes 12..3988 by 4..2996. A window that merely starts too early is moved, not cut:
// 0..200 becomes 12..212. Positions round down to a multiple of 4 and sizes round up, so x 102
// with width 97 gives 100..200. A zero size stays zero.
TEST(FEStatWindowMaps, AFWindowsKeepTheirMargins) {
  struct Case {
    char const* what;
    sFEStatGeometry g;
    sBTRect r;
    V want;
  } const cases[] = {
      {"at x = 0 moves to 12, at y = 0 to 4", Geo(4000, 3000), {0, 0, 200, 200}, {12, 4, 212, 204}},
      {"the whole frame", Geo(4000, 3000), {0, 0, 4000, 3000}, {12, 4, 3988, 2996}},
      {"rounded to 4, size rounded up", Geo(4000, 3000), {102, 201, 97, 99}, {100, 200, 200, 300}},
      {"near the bottom: room for the 58 rows below", Geo(4000, 3000), {100, 2900, 100, 100}, {100, 2848, 200, 2940}},
      {"crop and half scale", Geo(4000, 3000, {1000, 1000, 2000, 1000}, 0x8000), {1200, 1400, 400, 200},
       {100, 200, 300, 300}},
      {"zero size", Geo(4000, 3000), {400, 400, 0, 0}, {400, 400, 400, 400}},
  };
  for (auto const& c : cases) EXPECT_EQ(Of(FEStatAFWindowMap(c.g, c.r)), c.want) << c.what;
}

TEST(FEStatWindowMaps, RegionsCropClipAndBackMapping) {
  // A region whose right edge lies left of the crop origin still ends at 8 (scaled).
  auto g = Geo(4000, 3000, {1000, 1000, 2000, 1000}, 0x8000);
  EXPECT_EQ(Of(FEStatRegionMap(g, {100, 100, 200, 200})), (V{0, 0, 4, 4}));
  // The origin maps to (1500 - 1000) / 2 = 250 and (1200 - 1000) / 2 = 100. The far edges are cut
  // to the 2000 x 1000 crop before halving, which gives 1000 and 500.
  EXPECT_EQ(Of(FEStatRegionMap(g, {1500, 1200, 4000, 4000})), (V{250, 100, 1000, 500}));  // cut at the crop
  g.limitX = 600;
  g.limitY = 800;
  g.shiftX = g.shiftY = 1;  // limits shift with the decimation: 300, 400
  // Across, the crop would give 2000 / 4 = 500, so the shifted limit of 300 decides. Down, 1000 /
  // 4 = 250 is already below the limit of 400 and stays.
  EXPECT_EQ(Of(FEStatRegionMap(g, {1000, 1000, 4000, 4000})), (V{0, 0, 300, 250}));

  struct Clip {
    sBTRect r;
    V want;
  } const clips[] = {
      {{1200, 1100, 100, 100}, {200, 100, 100, 100}},
      {{0, 0, 10, 10}, {0, 0, 8, 8}},                // left of and above the crop
      {{5000, 5000, 10, 10}, {1992, 992, 8, 8}},     // beyond it: the last 8 x 8
      {{900, 900, 5000, 5000}, {0, 0, 2000, 1000}},  // covering it
  };
  // The clip result is relative to the crop origin but still in unscaled pixels: g carries half
  // scale, a shift and limits here, and none of them shows in the expected values. A result never
  // shrinks below 8 x 8 in these cases, even with no overlap.
  for (auto const& c : clips) EXPECT_EQ(Of(FEStatCropClip(g, c.r)), c.want) << c.r.x;

  auto b = Geo(4000, 3000, {1000, 1000, 2000, 1000}, 0x8000, 1);  // S = 0x4000
  // Back mapping divides by S, here 1/4, and adds the crop origin: 25 * 4 + 1000 = 1100 and 50 * 4
  // + 1000 = 1200. Sizes are multiplied by 4 without the origin.
  EXPECT_EQ(Of(FEStatBackMap(b, {25, 50, 100, 10})), (V{1100, 1200, 400, 40}));
  b.scaleX = 0;
  // A zero scale must not be divided by. The x axis collapses to the crop origin with width 0,
  // while y is still mapped normally.
  EXPECT_EQ(Of(FEStatBackMap(b, {25, 50, 100, 10})), (V{1000, 1200, 0, 40}));
}

TEST(FEStatWindowMaps, FaceWindowsAndLargeFaceHysteresis) {
  sBTRect w[2];
  // Both windows share the face's centre, here (200, 250). The first covers 40 percent of each
  // side (80 x 40), the second 60 percent (120 x 60).
  FEStatAWBFaceWindows({100, 200, 200, 100}, w);
  EXPECT_EQ(Of(w[0]), (V{160, 230, 80, 40}));
  EXPECT_EQ(Of(w[1]), (V{140, 220, 120, 60}));

  struct Case {
    u32 mode;
    float size;
    bool before, after;
  } const cases[] = {
      {0, 189.0f, false, true}, {0, 188.9f, false, false}, {0, 170.0f, true, true},  {0, 164.0f, true, false},
      {1, 614.0f, false, true}, {2, 600.0f, true, true},   {2, 582.0f, true, false}, {7, 1000.0f, false, false},
      {7, 10.0f, true, true},
  };
  // The result depends on the previous state, so a face near the threshold does not flicker
  // between large and small. In mode 0 a face becomes large at 189, is still large at 170 and has
  // lost that state at 164. Mode 7 returns the previous state whatever the size.
  for (auto const& c : cases) EXPECT_EQ(FEStatLargeFace(c.mode, c.size, c.before), c.after) << c.mode << " " << c.size;

  // AWB face windows need a crop; the height stays within 9/10 of it.
  sFEStatBlockRect b{};
  EXPECT_FALSE(FEStatAWBFaceWindowMap(Geo(4000, 3000), {10, 10, 100, 100}, &b));
  // The requested height of 2000 is cut to 900, which is 9/10 of the crop height of 1000. The
  // assertion is fatal because b holds a result just when the call succeeds.
  ASSERT_TRUE(FEStatAWBFaceWindowMap(Geo(4000, 3000, {0, 0, 4000, 1000}), {100, 0, 100, 2000}, &b));
  EXPECT_EQ(Of(b), (V{100, 0, 200, 900}));
  EXPECT_FALSE(FEStatAWBFaceWindowMap(Geo(4000, 3000, {0, 0, 4000, 1000}), {100, 0, 0, 50}, &b));
}

TEST(FEStatWindowMaps, FloatingIndexTileIntervalAndThumbnails) {
  // The index is that of the lowest set bit: 0x0006 has bits 1 and 2 set and yields 1. An empty
  // mask yields 65535, which stands for no window.
  EXPECT_EQ(FEStatFloatingIndex(0x0006), 1);
  EXPECT_EQ(FEStatFloatingIndex(0x8000), 15);
  EXPECT_EQ(FEStatFloatingIndex(0), 65535);

  u32 v = 0, h = 0;
  // Inputs are horizontal then vertical, but the outputs come back vertical first: 50 ends up in v
  // and 101 in h. Swapping the two pointers would still compile.
  FEStatTileInterval(Geo(4000, 3000, {}, 0x8000), 101, 50, &v, &h);  // 25 -> 28, 50 -> 52
  EXPECT_EQ(v, 28u);
  EXPECT_EQ(h, 52u);

  sFEStatThumbnails t{};
  ASSERT_TRUE(FEStatZoomThumbnails(Geo(4000, 3000), {0, 0, 4000, 3000}, 40, 30, &t));
  EXPECT_EQ(Of(t.region), (V{0, 0, 4000, 3000}));
  EXPECT_EQ(t.nx, 40u);
  EXPECT_EQ(t.ny, 30u);
  // Packed sizes hold the width in the upper 16 bits and the height in the lower 16, as do the
  // size fields of the header below.
  EXPECT_EQ(t.packedSize, 4000u << 16 | 3000u);
  // At least 16 across: the region runs past the frame, so it moves back.
  ASSERT_TRUE(FEStatZoomThumbnails(Geo(4000, 3000), {3000, 0, 1000, 3000}, 4, 30, &t));
  // The step stays 1000 / 4 = 250, so 16 samples need 4000 pixels. Starting at 3000 they would end
  // at 7000, hence the start at 0.
  EXPECT_EQ(t.nx, 16u);
  EXPECT_EQ(Of(t.region), (V{0, 0, 4000, 3000}));
  // Sample counts of 0 (or steps of 0) would divide by zero: refused.
  EXPECT_FALSE(FEStatZoomThumbnails(Geo(4000, 3000), {0, 0, 4000, 3000}, 0, 30, &t));
  EXPECT_FALSE(FEStatZoomThumbnails(Geo(4000, 3000), {0, 0, 4000, 3000}, 40, 0, &t));
  // 10 pixels over 40 samples is an integer step of 0, so this is refused although both counts are
  // non-zero.
  EXPECT_FALSE(FEStatZoomThumbnails(Geo(4000, 3000), {0, 0, 10, 3000}, 40, 30, &t));
}

TEST(FEStatWindowMaps, AWBFaceRectangleFromTheFaceRecord) {
  struct Case {
    char const* what;
    float x, y, w, h;
    u32 scale;
    bool ok;
    V want;
  } const cases[] = {
      {"as found", 0.25f, 0.5f, 0.1f, 0.2f, 4096, true, {400, 540, 160, 216}},
      {"twice the size about its centre", 0.25f, 0.5f, 0.1f, 0.2f, 8192, true, {320, 432, 320, 432}},
      {"at the corner: moved to 0 and cut at the output", 0.0f, 0.9f, 0.5f, 0.2f, 8192, true, {0, 864, 1600, 216}},
      {"a value above 1.0 is refused", 0.5f, 0.5f, 1.5f, 0.1f, 4096, false, {7, 7, 7, 7}},
  };
  for (auto const& c : cases) {
    // The marker value 7 shows whether a refused call leaves the output alone; the last case
    // expects all four to survive.
    sBTRect r{7, 7, 7, 7};
    // Face values are fractions of the 1600 x 1080 output, and 4096 is a scale of 1.0. At 8192 the
    // 160 x 216 face grows to 320 x 432 and its corner moves back by half the growth, from (400,
    // 540) to (320, 432). In the corner case y is 972 - 108 = 864, and the height of 432 is cut to
    // the 216 rows left.
    EXPECT_EQ(FEStatAWBFaceRect(c.x, c.y, c.w, c.h, 1600, 1080, c.scale, &r), c.ok) << c.what;
    EXPECT_EQ(Of(r), c.want) << c.what;
  }
}

// --- Through the block driver ---

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPFEStatsDrvVuno;
using FEStatWindowsBlock = fwtest::BoardTest;

// The driver on a shadow configuration, remembering the last corners each
// window was programmed with.
class RecordingDrv : public Drv {
 public:
  using Drv::Drv;
  // AE and AWB windows arrive through this one call and share the list, with the window index as
  // the first value. Each override records and then forwards, so the driver's own state, such as
  // the enables read back by the tests, still changes.
  void AWBAEWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    ae.push_back({w, x0, y0, x1, y1});
    Drv::AWBAEWindowCongfig(w, x0, y0, x1, y1);
  }
  void AFWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    af.push_back({w, x0, y0, x1, y1});
    Drv::AFWindowCongfig(w, x0, y0, x1, y1);
  }
  // The vertical interval comes first, matching the order of the recorded pair.
  void TileIntervalSet(u32 v, u32 h) override {
    tile = {v, h};
    Drv::TileIntervalSet(v, h);
  }
  void LocalHistogramBlockSizeSet(u32 w, u32 h) override {
    local = {w, h};
    Drv::LocalHistogramBlockSizeSet(w, h);
  }
  // The twelve values are copied out because the tests read them after the call has returned, when
  // the struct behind the pointer may be gone.
  void FPNSConfigSet(sCFEStatFPNSConfig const* c) override {
    fpns = V(c->values, c->values + 12);
    Drv::FPNSConfigSet(c);
  }
  std::vector<V> ae, af;
  V tile, local, fpns;
};

// Runs the body inside a board task against a fresh driver, header and window object, with a 4000
// x 3000 frame, no crop and scale 1. The three are locals of the task, so the references must not
// be kept once the body returns.
template <typename F>
void WithWindows(fwtest::BoardTest* t, F body) {
  // A fatal assertion leaves just the function it stands in. If the task fails, the calling test
  // still goes on to its checks after WithWindows.
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg shadow("S", nullptr, 0, 0);
        // The driver points at the shadow configuration, and the window object at the driver and
        // header. Declaring them in this order makes them go away in reverse, users before what
        // they use.
        RecordingDrv d("FEStatsProcDrv00", nullptr, &shadow, 0x3000);
        _FE_3A_Stats_Vuno hdr{};
        CFEStatWindows w(&d, &hdr);
        w.geometry = Geo(4000, 3000);
        body(d, hdr, w);
      },
      {}, 10 * board::kSecond));
}

TEST_F(FEStatWindowsBlock, WindowsReachTheDriverAndHeaderAndBadIndicesAreRefused) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr, CFEStatWindows& w) {
    ASSERT_EQ(w.AEWindowSet(0, {0, 0, 100, 100}), 0);
    EXPECT_EQ(d.ae.back(), (V{0, 0, 0, 100, 100}));
    EXPECT_EQ(hdr.aeSize[0], 100u << 16 | 100u);
    ASSERT_EQ(w.AWBWindowSet(1, {40, 40, 4000, 100}), 0);  // no frame limit for AWB
    EXPECT_EQ(hdr.awbSize[1], 4000u << 16 | 100u);
    // AE and AWB sizes are separate header arrays: setting AWB window 1 must not touch AE entry 1.
    EXPECT_EQ(hdr.aeSize[1], 0u);

    ASSERT_EQ(w.AFWindowSet(3, {0, 0, 200, 200}), 0);
    EXPECT_EQ(d.af.back(), (V{3, 12, 4, 212, 204}));
    EXPECT_EQ(hdr.afSize[3], 200u << 16 | 200u);
    EXPECT_EQ(hdr.afStartX[3], 12u);
    EXPECT_EQ(hdr.afStartY[3], 4u);
    sBTRect r{};
    ASSERT_EQ(w.AFWindowGet(3, &r), 0);
    // Reading back gives the window as placed, after the move to the margins, and not the
    // rectangle that was requested at (0, 0).
    EXPECT_EQ(Of(r), (V{12, 4, 200, 200}));

    // The count is taken before the bad indices, which are the first ones past each range (8 and
    // 16). An unchanged count proves that no refused window reached the driver.
    size_t before = d.ae.size() + d.af.size();
    EXPECT_EQ(w.AEWindowSet(8, {0, 0, 10, 10}), -1);
    EXPECT_EQ(w.AWBWindowSet(8, {0, 0, 10, 10}), -1);
    EXPECT_EQ(w.AFWindowSet(16, {0, 0, 10, 10}), -1);
    EXPECT_EQ(w.AFWindowGet(16, &r), -1);
    EXPECT_EQ(d.ae.size() + d.af.size(), before);
  });
  EXPECT_TRUE(Has("AF window 16 out of range (0-15)"));
}

TEST_F(FEStatWindowsBlock, EnablesFloatingWindowAndFaceWindows) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr, CFEStatWindows& w) {
    sBTRect rects[16] = {};
    u8 enable[16] = {};
    // The windows lie on multiples of 4, clear of the margins and inside the frame; the last ends
    // at 3200. Mapping leaves them unchanged, so window 1 can be expected at x 300 below.
    for (u32 i = 0; i < 16; ++i) rects[i] = {100 + 200 * i, 100, 100, 100};
    enable[1] = enable[2] = 1;
    ASSERT_EQ(w.AFWindowsSet(rects, enable), 0);
    EXPECT_EQ(hdr.afEnable[1], 1);
    EXPECT_EQ(hdr.afEnable[0], 0);
    EXPECT_EQ(hdr.afSize[0], 0u);  // disabled: no size
    EXPECT_EQ(hdr.afSize[2], 100u << 16 | 100u);
    EXPECT_EQ(d.IsAFWindowEnable(2), 1u);
    EXPECT_EQ(d.IsAFWindowEnable(3), 0u);

    w.AFFloatingWindowSet(0x0006);
    EXPECT_EQ(w.FloatingIndex(), 1);
    EXPECT_EQ(Of(w.FloatingRect()), (V{300, 100, 100, 100}));
    w.ConfigAF4Floating({1000, 1000, 0, 0});  // an empty floating rectangle disables its window
    // The header still names window 1 while its rectangle is empty; disabling the window does not
    // clear the floating selection.
    EXPECT_EQ(w.floatingHeaderIndex, 1u);
    EXPECT_EQ(d.IsAFWindowEnable(1), 0u);
    w.ConfigAF4Floating({1000, 1000, 200, 100});
    EXPECT_EQ(d.IsAFWindowEnable(1), 1u);
    EXPECT_EQ(w.floatingHeaderSize, 200u << 16 | 100u);
    w.AFFloatingWindowSet(0);
    w.ConfigAF4Floating({1000, 1000, 200, 100});
    // With no floating window selected the header index is all ones in 32 bits, unlike the 65535
    // that the index function gives, and a valid rectangle is ignored.
    EXPECT_EQ(w.floatingHeaderIndex, 0xFFFFFFFFu);
    EXPECT_EQ(w.floatingHeaderSize, 0u);

    // AWB face windows are refused without a crop, so one covering the whole input is set first.
    w.geometry.crop = {0, 0, 4000, 3000};
    w.ConfigAWBWindow4FD({100, 200, 200, 100});
    // Window 3 takes the 60 percent rectangle and is programmed last; window 2 takes the 40
    // percent one, seen in the header as 80 x 40.
    EXPECT_EQ(d.ae.back(), (V{3, 140, 220, 260, 280}));
    EXPECT_EQ(hdr.awbSize[2], 80u << 16 | 40u);
    EXPECT_EQ(d.IsAWBAEWindowEnable(2), 1u);
    w.ConfigAWBWindow4FD({});
    // Without a face the window gets a fixed placeholder rectangle and is disabled, and its header
    // size goes to 0.
    EXPECT_EQ(d.ae.back(), (V{3, 0, 0, 100, 100}));
    EXPECT_EQ(d.IsAWBAEWindowEnable(2), 0u);
    EXPECT_EQ(hdr.awbSize[3], 0u);
  });
}

TEST_F(FEStatWindowsBlock, WindowsFollowZoomAndDecimation) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno&, CFEStatWindows& w) {
    ASSERT_EQ(w.AFWindowSet(0, {1800, 1300, 400, 400}), 0);
    d.AFCongfig(0, true);
    // Zoom: crop the centre quarter at full scale; the window is re-placed in it.
    w.geometry.crop = {1000, 750, 2000, 1500};
    // Changing the geometry programs nothing by itself; the windows have to be applied again.
    w.ReapplyWindows();
    // The frame position is kept and mapped afresh: 1800 - 1000 = 800 across, and 1300 - 750 = 550
    // down, rounded to 548.
    EXPECT_EQ(d.af.back(), (V{0, 800, 548, 1200, 948}));
    // Zoom at its limit: the crop is smaller than the window, which fills it
    // inside the margins.
    w.geometry.crop = {1900, 1400, 200, 200};
    w.ReapplyWindows();
    EXPECT_EQ(d.af.back(), (V{0, 12, 4, 188, 196}));

    // Decimation by 2 without a new placement: the floating check pulls the
    // enabled window inside the decimated frame.
    w.geometry.crop = {};
    w.geometry.shiftX = w.geometry.shiftY = 1;
    ASSERT_EQ(w.AEWindowSet(4, {3000, 2500, 900, 400}), 0);  // at scale 1: placed before the shift
    // Writing straight to the driver skips the mapping and its limits, which leaves a window
    // reaching past the decimated frame of 2000 x 1500.
    d.AFWindowCongfig(5, 1990, 1400, 2100, 1600);
    d.AFCongfig(5, true);
    // The records are emptied so that whatever follows must come from the check itself.
    d.ae.clear();
    d.af.clear();
    w.ValidateFloatingWindow();
    ASSERT_FALSE(d.af.empty());
    // The far edges are cut to the frame and the origin stays put. Neither the AF margins nor the
    // rounding to 4 apply here, as x 1990 shows.
    EXPECT_EQ(d.af.back(), (V{5, 1990, 1400, 2000, 1500}));
  });
}

TEST_F(FEStatWindowsBlock, LargeFacesDriveTheFaceAFWindow) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno&, CFEStatWindows& w) {
    ASSERT_EQ(w.AFWindowSet(4, {1000, 1000, 400, 400}), 0);
    w.AF4FDWindowSet(4, 4096);
    // Choosing a window for faces first saves its present rectangle, which is what returns
    // whenever no large face is usable.
    EXPECT_EQ(Of(w.faceSaved), (V{1000, 1000, 400, 400}));
    w.cropScaleConfigured = true;
    w.faceAFLimit = {0, 0, 4000, 3000};
    w.AF4FDEnableSet(true);
    EXPECT_TRUE(w.faceChanged);

    struct Case {
      char const* what;
      sFEStatFaces faces;
      V programmed;  // window 4
      bool large;
    } const cases[] = {
        {"a large face", {1, 0, 0.5f, 0.5f, 0.1f, 0.1f, 4000, 3000, 0, true}, {4, 2000, 1500, 2400, 1800}, true},
        {"a small face keeps the saved window", {1, 0, 0.5f, 0.5f, 0.02f, 0.02f, 4000, 3000, 0, true},
         {4, 1000, 1000, 1400, 1400}, false},
        {"a face outside the limit region", {1, 0, 0.0f, 0.0f, 0.1f, 0.1f, 4000, 3000, 0, true},
         {4, 1000, 1000, 1400, 1400}, false},
        {"no selected face", {0, 0xFFFFFFFF, 0, 0, 0, 0, 4000, 3000, 0, true}, {4, 1000, 1000, 1400, 1400}, false},
    };
    // The cases run in order on one object, and the large-face state carries over. The first face
    // is 0.1 of 4000 by 0.1 of 3000, or 400 x 300 at (2000, 1500); the second, at 80 x 60, has to
    // drop the state again.
    for (auto const& c : cases) {
      // The face at the corner gets a limit region starting at (2000, 2000), which it misses. The
      // case without faces also has x 0, so the count keeps it on the full region.
      w.faceAFLimit = c.faces.x == 0.0f && c.faces.count ? sBTRect{2000, 2000, 1000, 1000} : sBTRect{0, 0, 4000, 3000};
      w.UpdateAFFD(c.faces);
      w.ConfigAFWindow4FD();
      EXPECT_EQ(d.af.back(), c.programmed) << c.what;
      EXPECT_EQ(w.largeFace, c.large) << c.what;
    }
    w.UpdateAFFD({1, 0, 0.5f, 0.5f, 0.1f, 0.1f, 4000, 3000, 0, true});
    w.ConfigAFWindow4FD();
    EXPECT_EQ(w.faceHeader.index, 4u);
    EXPECT_EQ(w.faceHeader.afSize, 400u << 16 | 300u);
    EXPECT_EQ(w.faceHeader.afX, 2000u);
    // Disabling face AF brings the saved window back.
    w.AF4FDEnableSet(false);
    w.ConfigAFWindow4FD();
    EXPECT_EQ(d.af.back(), (V{4, 1000, 1000, 1400, 1400}));
    EXPECT_EQ(w.faceHeader.packedSize, 0u);
    w.AF4FDWindowSet(65535, 4096);
    w.ConfigAFWindow4FD();
    EXPECT_EQ(w.faceHeader.index, 65535u);
  });
}

TEST_F(FEStatWindowsBlock, ComponentSettingsAreScaledToBlockPixels) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr, CFEStatWindows& w) {
    w.geometry.scaleX = w.geometry.scaleY = 0x8000;
    w.geometry.shiftX = 1;  // x: 1/4, y: 1/2
    w.TileIntervalSet(140, 50);
    // 50 / 2 = 25 becomes 28, and 140 / 4 = 35 becomes 36.
    EXPECT_EQ(d.tile, (V{28, 36}));  // the vertical interval first, each rounded up to 4
    w.LocalHistogramSet(400, 300, 2);
    // Block sizes are scaled but not rounded to 4: 300 / 2 stays 150.
    EXPECT_EQ(d.local, (V{100, 150}));
    sCFEStatFPNSConfig c{};
    // Every entry differs and exceeds 16 bits, so a mixed-up index or an unwanted truncation
    // shows. Entry 4 becomes 0x10001 and keeps its upper bit, while entry 9 goes from 0x1FFFF to
    // 0xFFFF.
    for (u32 i = 0; i < 12; ++i) c.values[i] = 0x40000 + i;
    c.values[9] = 0x3FFFF;
    w.FPNSConfigSet(c);
    EXPECT_EQ(d.fpns[3], 0x40003u);          // not a size: kept
    EXPECT_EQ(d.fpns[4], 0x40004u / 4);      // across
    EXPECT_EQ(d.fpns[8], 0x40008u / 2);      // down
    EXPECT_EQ(d.fpns[9], 0x3FFFFu / 2 & 0xFFFF);  // value 9 kept to 16 bits
    w.CropScaleWindowSet(1, 2, {0, 0, 4000, 3000});
    EXPECT_TRUE(w.cropScaleConfigured);
    EXPECT_EQ((V{w.cropScaleW, w.cropScaleH, hdr.decimationShiftX}), (V{1000, 1500, 1}));

    // The header's thumbnail count follows enables that change, and index 6 is refused.
    ASSERT_EQ(w.ThumbnailConfigSet(0, true, 0, 0), 0);
    ASSERT_EQ(w.ThumbnailConfigSet(0, true, 0, 0), 0);
    ASSERT_EQ(w.ThumbnailConfigSet(5, true, 1, 1), 0);
    // Enabling window 0 twice counts once, so windows 0 and 5 make two.
    EXPECT_EQ(w.thumbnailCount, 2u);
    ASSERT_EQ(w.ThumbnailConfigSet(0, false, 0, 0), 0);
    // Window 1 was never enabled, so disabling it must not lower the count.
    ASSERT_EQ(w.ThumbnailConfigSet(1, false, 0, 0), 0);
    EXPECT_EQ(w.thumbnailCount, 1u);
    EXPECT_EQ(w.ThumbnailConfigSet(6, true, 0, 0), -1);
    EXPECT_EQ(w.thumbnailCount, 1u);
  });
  EXPECT_TRUE(Has("thumbnail window 6 out of range (0-5)"));
}

TEST_F(FEStatWindowsBlock, BracketBurstWindowsAndTheirRestore) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr, CFEStatWindows& w) {
    sBTRect before[16] = {};
    u8 enable[16] = {};
    before[0] = {1000, 1000, 400, 400};
    enable[0] = 1;
    ASSERT_EQ(w.AFWindowsSet(before, enable), 0);
    sBTRect burst[16] = {};
    burst[5] = {2000, 1000, 200, 200};
    // This just stores the burst rectangles; the driver keeps the normal windows until the first
    // burst frame.
    w.BracketWindowsSet(burst);

    w.ConfigAFWindow4BracketCapture({false, 0, false});  // not yet in the burst
    EXPECT_EQ(d.IsAFWindowEnable(0), 1u);
    // Windows with an empty burst rectangle are switched off, so window 0 goes and window 5, the
    // one with a size, comes on.
    w.ConfigAFWindow4BracketCapture({true, 0, false});  // first frame: saved, burst windows on
    EXPECT_EQ(d.IsAFWindowEnable(0), 0u);
    EXPECT_EQ(hdr.afSize[0], 0u);
    EXPECT_EQ(d.IsAFWindowEnable(5), 1u);
    EXPECT_EQ(hdr.afSize[5], 200u << 16 | 200u);
    w.ConfigAFWindow4BracketCapture({true, 1, true});  // last frame
    // The last frame still needs the burst windows, so the restore waits for the next call outside
    // the burst.
    EXPECT_TRUE(w.BracketConfigured());
    w.ConfigAFWindow4BracketCapture({false, 0, false});  // the frame after: restored
    EXPECT_FALSE(w.BracketConfigured());
    EXPECT_EQ(d.IsAFWindowEnable(0), 1u);
    EXPECT_EQ(d.IsAFWindowEnable(5), 0u);
    // The restore programs all windows up to 15. That one was empty, and a zero size at the origin
    // is still moved to the margins, giving equal corners at (12, 4).
    EXPECT_EQ(d.af.back(), (V{15, 12, 4, 12, 4}));
    sBTRect r{};
    ASSERT_EQ(w.AFWindowGet(0, &r), 0);
    EXPECT_EQ(Of(r), (V{1000, 1000, 400, 400}));
    EXPECT_EQ(hdr.afEnable[0], 1);
  });
}

TEST_F(FEStatWindowsBlock, ZoomUpdateProgramsTilesHistogramAndThumbnails) {
  WithWindows(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr, CFEStatWindows& w) {
    w.geometry.crop = {1000, 750, 2000, 1500};
    w.geometry.scaleX = w.geometry.scaleY = 0x8000;
    sBTRect r[5] = {{1000, 750, 2000, 1500}, {1000, 750, 2000, 1500}, {}, {1200, 900, 800, 600},
                    {1000, 750, 2000, 1500}};
    w.StatZoomUpdate(1, 2, r, 100, 75, 32, 24);
    EXPECT_TRUE(w.renewalPending);
    EXPECT_TRUE(w.cropScaleConfigured);
    sBTRect g{};
    d.RegionGet(7, &g);  // tiles
    EXPECT_EQ(g.x, 0u);
    EXPECT_EQ(hdr.tileStartX, 0u);
    d.RegionGet(5, &g);  // histogram 0
    // From the fourth rectangle: (1200 - 1000) / 2 = 100 across, (900 - 750) / 2 = 75 down, which
    // is rounded to 72, and half of 800 x 600.
    EXPECT_EQ(Of(g), (V{100, 72, 400, 300}));

    // Zero sample counts leave the thumbnails alone, with a logged refusal.
    w.StatZoomUpdate(1, 2, r, 100, 75, 0, 0);
  });
  EXPECT_TRUE(Has("zoom thumbnails of 0 x 0 samples over 2000 x 1500 refused"));
}

}  // namespace
