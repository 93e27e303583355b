// The focus rectangles and the normalised windows from a frame's
// statistics window words, through a mapper that doubles coordinates into
// the processing window and notes the domain it was asked to map from.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/AF/AFFocusRoi.h"

namespace {

struct Mapper {
  u32 lastDomain = 99;
  static bool Map(void* c, u32 source, sBTRect const& in, sBTRect* out) {
    static_cast<Mapper*>(c)->lastDomain = source;
    *out = sBTRect{2 * in.x, 2 * in.y, 2 * in.width, 2 * in.height};
    return true;
  }
};

sAFStatsWindows Grid() {
  sAFStatsWindows w;
  std::memset(&w, 0, sizeof w);
  w.primary = 0xFFFF;
  w.secondary = -1;
  for (u32 i = 0; i < 16; ++i) {
    w.x[i] = s32(10 + 20 * (i % 4));
    w.y[i] = s32(10 + 20 * (i / 4));
    w.size[i] = 20u << 16 | 20u;
  }
  return w;
}

bool Eq(sBTRect const& a, u32 x, u32 y, u32 width, u32 height) {
  return a.x == x && a.y == y && a.width == width && a.height == height;
}

TEST(FocusRoi, SecondaryPrimaryOrTheWeightedUnion) {
  Mapper m;
  u8 weights[16] = {};
  weights[5] = weights[10] = 1;
  s32 matrix = -1;
  sAFFocusRoi roi{};
  // A secondary window: all three rectangles, whatever the weights.
  sAFStatsWindows w = Grid();
  w.secondary = 3;
  w.secondarySize = 8u << 16 | 6u;
  w.secondaryX = 40;
  w.secondaryY = 30;
  ComputeFocusRoi(w, weights, false, 0, 0, &Mapper::Map, &m, &matrix, &roi);
  for (auto const& r : roi.focusRoi) EXPECT_TRUE(Eq(r, 80, 60, 16, 12));
  EXPECT_EQ(m.lastDomain, 2u) << "statistics domain";
  // The primary window only while phase detection serves a focus-now of
  // kind 1 or 2.
  w = Grid();
  w.primary = 6;
  w.primarySize = 4u << 16 | 4u;
  ComputeFocusRoi(w, weights, false, 1, 2, &Mapper::Map, &m, &matrix, &roi);
  for (auto const& r : roi.focusRoi) EXPECT_TRUE(Eq(r, 100, 60, 8, 8));
  ComputeFocusRoi(w, weights, false, 1, 0, &Mapper::Map, &m, &matrix, &roi);
  // Windows 5 (30, 30) and 10 (50, 50), 20 wide: the union 30..70, doubled.
  EXPECT_TRUE(Eq(roi.focusRoi[0], 60, 60, 80, 80));
  EXPECT_TRUE(Eq(roi.focusRoi[1], 0, 0, 0, 0));
  EXPECT_TRUE(Eq(roi.focusRoi[2], 0, 0, 0, 0));
  w.primary = 16;
  ComputeFocusRoi(w, weights, false, 1, 1, &Mapper::Map, &m, &matrix, &roi);
  for (auto const& r : roi.focusRoi) EXPECT_TRUE(Eq(r, 0, 0, 0, 0)) << "primary index 16 refused";
  // No weight: the empty union's wrapped edges.
  u8 const none[16] = {};
  ComputeFocusRoi(Grid(), none, false, 0, 0, &Mapper::Map, &m, &matrix, &roi);
  EXPECT_TRUE(Eq(roi.focusRoi[0], 0xFFFFFFFF, 0xFFFFFFFF, 1, 1));
}

// The matrix-mode window is the second rectangle while the union holds;
// a union that moves resets it first. An id above 15 is refused.
TEST(FocusRoi, MatrixWindowResetWhenTheUnionMoves) {
  Mapper m;
  u8 weights[16] = {};
  weights[0] = weights[1] = 1;
  sAFFocusRoi roi{};
  s32 matrix = 1;
  ComputeFocusRoi(Grid(), weights, false, 0, 0, &Mapper::Map, &m, &matrix, &roi);
  EXPECT_EQ(matrix, -1) << "the first union differs from none";
  EXPECT_TRUE(Eq(roi.focusRoi[1], 0, 0, 0, 0));
  matrix = 1;
  ComputeFocusRoi(Grid(), weights, false, 0, 0, &Mapper::Map, &m, &matrix, &roi);
  EXPECT_EQ(matrix, 1);
  EXPECT_TRUE(Eq(roi.focusRoi[1], 60, 20, 40, 40));
  weights[1] = 0;
  ComputeFocusRoi(Grid(), weights, false, 0, 0, &Mapper::Map, &m, &matrix, &roi);
  EXPECT_EQ(matrix, -1);
  matrix = 16;
  ComputeFocusRoi(Grid(), weights, false, 0, 0, &Mapper::Map, &m, &matrix, &roi);
  EXPECT_TRUE(Eq(roi.focusRoi[1], 0, 0, 0, 0));
}

// Decimated statistics map back by 2^shift from the statistics domain;
// scaled ones also by the scale word, from the scaled sensor domain.
TEST(FocusRoi, DecimationAndScaleBackToTheSource) {
  sAFStatsWindows w = Grid();
  w.shiftX = 1;
  w.shiftY = 2;
  sAFStatsRect r = AFStatsRect(w, false, 10, 10, 5u << 16 | 3u);
  EXPECT_TRUE(Eq(r.r, 20, 40, 10, 12));
  EXPECT_EQ(r.domain, 2u);
  w.scaleX = 0x8000;  // 0.5
  w.scaleY = 0x20000;  // 2.0
  r = AFStatsRect(w, true, 10, 10, 5u << 16 | 3u);
  EXPECT_TRUE(Eq(r.r, 40, 20, 20, 6));
  EXPECT_EQ(r.domain, 1u);
  w.scaleX = 0;
  r = AFStatsRect(w, true, 10, 10, 5u << 16 | 3u);
  EXPECT_TRUE(Eq(r.r, 0, 0, 0, 0)) << "a scale of 0";
}

// The windows in thousandths of the processing window, the primary left
// out of the grid but not of the host's table, and the layout flags.
TEST(FocusRoi, GridWindowsAndLayout) {
  Mapper m;
  sAFGridWindows g;
  sAFStatsWindows w = Grid();
  w.size[15] = 0;
  UpdateGridWindows(w, false, 400, 200, &Mapper::Map, &m, &g);
  EXPECT_EQ(g.gridOf15, 1u);
  EXPECT_EQ(g.nestedLayout, 0u);
  // Window 5 at (30, 30) 20 x 20, doubled, over 400 x 200.
  u16 const five[4] = {150, 300, 100, 200};
  EXPECT_EQ(std::memcmp(g.grid[5], five, sizeof five), 0);
  u16 const zero[4] = {};
  EXPECT_EQ(std::memcmp(g.grid[15], zero, sizeof zero), 0);
  // Sixteen windows with window 0 inside window 15: nested.
  w = Grid();
  w.x[15] = 0;
  w.y[15] = 0;
  w.size[15] = 100u << 16 | 100u;
  w.primary = 5;
  UpdateGridWindows(w, false, 400, 200, &Mapper::Map, &m, &g);
  EXPECT_EQ(g.gridOf15, 1u) << "15 windows besides the primary";
  w.primary = 0xFFFF;
  UpdateGridWindows(w, false, 400, 200, &Mapper::Map, &m, &g);
  EXPECT_EQ(g.nestedLayout, 1u);
  EXPECT_EQ(g.gridOf15, 0u);
  w.primary = 5;
  w.secondaryEnable = 1;
  w.secondary = 15;
  UpdateGridWindows(w, false, 400, 200, &Mapper::Map, &m, &g);
  EXPECT_EQ(g.nestedLayout, 1u);
  EXPECT_EQ(g.secondaryInGrid, 1u);
  EXPECT_EQ(std::memcmp(g.grid[5], zero, sizeof zero), 0) << "the primary";
  EXPECT_EQ(std::memcmp(g.host[5], five, sizeof five), 0);
  UpdateGridWindows(w, false, 0, 200, &Mapper::Map, &m, &g);
  EXPECT_EQ(std::memcmp(g.host[5], zero, sizeof zero), 0) << "no processing window";
}

// The windows in the blur-metric engine's window: the statistics window
// doubled into the processing window, then moved by (-20, -10) and halved
// into the engine's (the mapper asked from domain 0), in thousandths of the
// engine's window; the primary window, one that comes out empty there, and
// all of them without the blur metric in use or an engine window read 0.
struct ToBlur {
  u32 lastDomain = 99;
  static bool Map(void* c, u32 source, sBTRect const& in, sBTRect* out) {
    static_cast<ToBlur*>(c)->lastDomain = source;
    if (source != 0) return Mapper::Map(c, source, in, out);
    *out = sBTRect{(in.x - 20) / 2, (in.y - 10) / 2, in.width / 2, in.height / 2};
    return true;
  }
};

TEST(FocusRoi, BlurWindowsInTheEnginesWindow) {
  sAFStatsWindows w = Grid();
  w.primary = 2;
  w.size[7] = 20u;  // 20 high, no width
  ToBlur m;
  u16 out[16][4];
  UpdateBlurWindows(w, false, true, 200, 100, &ToBlur::Map, &ToBlur::Map, &m, out);
  EXPECT_EQ(m.lastDomain, 0u);
  // Window 5 at (30, 30) 20 x 20: (60, 60) 40 x 40, then (20, 25) 20 x 20.
  u16 const five[4] = {100, 250, 100, 200};
  EXPECT_EQ(std::memcmp(out[5], five, sizeof five), 0);
  u16 const zero[4] = {};
  EXPECT_EQ(std::memcmp(out[2], zero, sizeof zero), 0) << "the primary";
  EXPECT_EQ(std::memcmp(out[7], zero, sizeof zero), 0) << "empty in the engine's window";
  struct {
    char const* name;
    bool inUse;
    u32 W, H;
  } const off[] = {{"not in use", false, 200, 100}, {"no engine width", true, 0, 100}, {"no engine height", true, 200, 0}};
  for (auto const& c : off) {
    SCOPED_TRACE(c.name);
    std::memset(out, 0xA5, sizeof out);
    UpdateBlurWindows(w, false, c.inUse, c.W, c.H, &ToBlur::Map, &ToBlur::Map, &m, out);
    for (auto const& v : out) EXPECT_EQ(std::memcmp(v, zero, sizeof zero), 0);
  }
}

}  // namespace
