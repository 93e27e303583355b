// The LTM geometry of slave cameras and widened regions as pure functions on
// tables of descriptor states: a slave block covers what a master block
// covers, and a widened region keeps a grid that covers it.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/AlgoControl/CAlgoControl.h"

namespace {

float const kUnitSq[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

struct Corners {
  float c[4][2];
};
Corners Rect(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}}; }

sAlgoControlChDescr Zero() {
  sAlgoControlChDescr s;
  memset(&s, 0, sizeof s);
  return s;
}

// A master set up at 1920 x 1080 noise size with 240 x 176 blocks, from a
// 4032-wide raw scaler output.
sAlgoControlChDescr PreviewMaster() {
  sAlgoControlChDescr m = Zero();
  m.sizesValid = 1;
  m.yuvW = 1920, m.yuvH = 1080;
  m.fsclOutW = 4032, m.fsclOutH = 3024;
  m.ltmGrid = {0x8000, 0x4000, 240, 176};
  return m;
}
sAlgoControlChDescr PreviewSlave() {
  sAlgoControlChDescr s = Zero();
  s.yuvW = 1920, s.yuvH = 1080;
  s.fsclOutW = 2016, s.fsclOutH = 1512;
  s.slaveLtmRegion = {7, 7, 7, 7};
  return s;
}

TEST(SlaveLtmGrid, FieldOfViewRatioByRole) {
  float const f[4] = {2.0f, 3.0f, 5.0f, 7.0f};
  struct {
    bool still;
    u32 m, s;
    float want;
  } const cases[] = {
      {false, 0, 1, 3.0f}, {false, 0, 2, 5.0f},  {false, 1, 0, 2.0f}, {false, 1, 2, 10.0f},
      {false, 2, 0, 7.0f}, {false, 3, 1, 21.0f}, {true, 0, 1, 3.0f},  {true, 2, 0, 2.0f},
  };
  for (auto const& c : cases) EXPECT_FLOAT_EQ(AlgoLtmFovRatio(c.still, c.m, c.s, f), c.want) << c.still << c.m << c.s;
}

TEST(SlaveLtmGrid, PreviewRegionAndBlocksFollowTheCorners) {
  struct Case {
    char const* what;
    Corners A, B;
    sAlgoRegion region;
    u16 bw, bh;
    i32 sx, sy;
  } const cases[] = {
      // No window service: the slave's whole frame, blocks scaled by the
      // raw-scaler ratio, the master's starts.
      {"unit", Rect(0, 0, 1, 1), Rect(0, 0, 1, 1), {0, 0, 1920, 1080}, 120, 88, 0x8000, 0x4000},
      {"centre half",
       Rect(-0.5f, -0.5f, 1.5f, 1.5f),
       Rect(0.25f, 0.25f, 0.75f, 0.75f),
       {480, 270, 960, 540},
       60,
       44,
       0x8000,
       0x4000},
      // The slave sits inside the master: the start moves by the slave's
      // origin in master blocks (192 / 240 = 0.8 block, 108 / 176 blocks).
      {"inside",
       Rect(0.1f, 0.1f, 0.6f, 0.6f),
       Rect(0, 0, 1, 1),
       {0, 0, 1920, 1080},
       120,
       88,
       i32((192.0f / 240 + 0.5f) * 65536),
       i32((108.0f / 176 + 0.25f) * 65536)},
      // A region running past the right edge is cut there.
      {"cut", Rect(0, 0, 1, 1), Rect(0.5f, 0, 1.5f, 1), {960, 0, 960, 1080}, 120, 88, 0x8000, 0x4000},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    sAlgoControlChDescr const m = PreviewMaster();
    sAlgoControlChDescr s = PreviewSlave();
    AlgoSlavePreviewLtm(m, s, c.A.c, c.B.c);
    ASSERT_EQ(s.slavePreviewLtmValid, 1);
    EXPECT_EQ(s.slaveLtmRegion.x, c.region.x);
    EXPECT_EQ(s.slaveLtmRegion.y, c.region.y);
    EXPECT_EQ(s.slaveLtmRegion.width, c.region.width);
    EXPECT_EQ(s.slaveLtmRegion.height, c.region.height);
    EXPECT_EQ(s.slaveLtmGrid.blockW, c.bw);
    EXPECT_EQ(s.slaveLtmGrid.blockH, c.bh);
    EXPECT_NEAR(s.slaveLtmGrid.startX, c.sx, 1);
    EXPECT_NEAR(s.slaveLtmGrid.startY, c.sy, 1);
  }
}

TEST(SlaveLtmGrid, PreviewFallsBackToTheSlavesOwnGeometry) {
  float const inf = 1.0f / 0.0f;
  struct Case {
    char const* what;
    Corners B;
    u8 sizesValid;
    u16 masterFscl;
  } const cases[] = {
      {"master not set up", Rect(0, 0, 1, 1), 0, 4032},
      {"zero width", Rect(0.5f, 0, 0.5f, 1), 1, 4032},
      {"inverted", Rect(0.8f, 0, 0.2f, 1), 1, 4032},
      {"outside", Rect(1.2f, 0, 1.8f, 1), 1, 4032},
      {"master without scaler size", Rect(0, 0, 1, 1), 1, 0},
      {"not finite", Rect(0, 0, inf, 1), 1, 4032},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    sAlgoControlChDescr m = PreviewMaster();
    m.sizesValid = c.sizesValid;
    m.fsclOutW = c.masterFscl;
    sAlgoControlChDescr s = PreviewSlave();
    s.slavePreviewLtmValid = 1;
    AlgoSlavePreviewLtm(m, s, kUnitSq, c.B.c);
    EXPECT_EQ(s.slavePreviewLtmValid, 0);
    EXPECT_EQ(s.slaveLtmRegion.x, 7u);
    EXPECT_EQ(s.slaveLtmRegion.width, 7u);
  }
}

// A 4032 x 3024 master and slave with equal fields of view; the master's
// processing crop and the slave's sensor crop vary.
struct StillCase {
  char const* what;
  sBTRect proc;
  sAlgoRect slaveCrop;
  u16 pw, ph;
  u8 halfRes;
  sAlgoRegion region;
  u16 bw, bh;
  i32 sx, sy;
};

TEST(SlaveLtmGrid, StillRegionGridAndStart) {
  StillCase const cases[] = {
      {"whole frame", {0, 0, 4032, 3024}, {0, 0, 4032, 3024}, 0, 0, 0, {0, 0, 4032, 3024}, 504, 504, 0x8000, 0x8000},
      // Wider than the slave's sensor crop: cut to the crop at origin 0, the
      // start at the crop's left edge in blocks plus half a block.
      {"cut to the crop",
       {0, 0, 4032, 3024},
       {100, 0, 3000, 3024},
       0,
       0,
       0,
       {0, 0, 3000, 3024},
       504,
       504,
       i32(100 * 65536 / 504) + 0x8000,
       0x8000},
      // Growth beyond (1 + start) blocks on each side: start -1.0 and 11 x 9
      // blocks over the new size.
      {"regrown",
       {1008, 756, 2016, 1512},
       {0, 0, 4032, 3024},
       4031,
       3024,
       0,
       {0, 0, 4032, 3024},
       367,
       336,
       -0x10000,
       -0x10000},
      // A small growth moves the start back by the growth in blocks.
      {"grown a little",
       {1008, 756, 2016, 1512},
       {0, 0, 4032, 3024},
       2216,
       0,
       0,
       {908, 756, 2216, 1512},
       248,
       248,
       i32((0.5f - 100.0f / 248) * 65536),
       0x8000},
      // Half resolution: the growth is measured on halved sizes on both sides.
      {"half resolution",
       {1008, 756, 2016, 1512},
       {0, 0, 4032, 3024},
       4032,
       3024,
       1,
       {0, 0, 2016, 1512},
       184,
       168,
       -0x10000,
       -0x10000},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    sAlgoControlChDescr m = Zero(), s = Zero();
    m.frameW = s.frameW = 4032;
    m.frameH = s.frameH = 3024;
    m.procCropCopy = c.proc;
    s.sensorCropSetup = c.slaveCrop;
    s.yuvHalfRes = c.halfRes;
    sAlgoRegion R{};
    u16 bw = 0, bh = 0;
    i32 sx = 0, sy = 0;
    ASSERT_EQ(AlgoSlaveStillLtm(m, s, 1.0f, c.pw, c.ph, &R, &bw, &bh, &sx, &sy), 1);
    EXPECT_EQ(s.slaveStillLtmValid, 1);
    EXPECT_EQ(R.x, c.region.x);
    EXPECT_EQ(R.y, c.region.y);
    EXPECT_EQ(R.width, c.region.width);
    EXPECT_EQ(R.height, c.region.height);
    EXPECT_EQ(bw, c.bw);
    EXPECT_EQ(bh, c.bh);
    EXPECT_NEAR(sx, c.sx, 1);
    EXPECT_NEAR(sy, c.sy, 1);
  }
}

TEST(SlaveLtmGrid, StillWithoutMasterSizesIsNotDerived) {
  sAlgoControlChDescr m = Zero(), s = Zero();
  s.frameW = 4032, s.frameH = 3024;
  s.slaveStillLtmValid = 1;
  sAlgoRegion R{1, 2, 3, 4};
  u16 bw = 9, bh = 9;
  i32 sx = 9, sy = 9;
  EXPECT_EQ(AlgoSlaveStillLtm(m, s, 1.0f, 0, 0, &R, &bw, &bh, &sx, &sy), 0);
  EXPECT_EQ(s.slaveStillLtmValid, 0);
  EXPECT_EQ(R.width, 3u);
  EXPECT_EQ(bw, 9);
  m.frameW = 4032, m.frameH = 3024;
  EXPECT_EQ(AlgoSlaveStillLtm(m, s, 0.0f, 0, 0, &R, &bw, &bh, &sx, &sy), 0);
  EXPECT_EQ(AlgoSlaveStillLtm(m, s, 1.0f, 0, 0, nullptr, &bw, &bh, &sx, &sy), 0);
}

TEST(LtmRegionWidening, MasterStillPaddingScale) {
  sAlgoControlChDescr d = Zero();
  d.besMainWidth = 1920, d.besMainHeight = 1080;
  sAlgoLtmFrameMeta f{};
  f.referenceWidth = 1920, f.referenceHeight = 1080;
  f.cropWidth = 2016, f.sourceWidth = 4032;
  f.cropHeight = 3024, f.sourceHeight = 3024;
  EXPECT_EQ(AlgoLtmPaddingScale(d, f), 512u);  // the smaller of 512 and 1024
  f.sourceWidth = 0;  // a zero divisor gives a zero ratio
  EXPECT_EQ(AlgoLtmPaddingScale(d, f), 0u);
}

TEST(LtmRegionWidening, MasterStillGrowsAndMovesItsGrid) {
  struct Case {
    char const* what;
    u8 sbs;
    u32 pw, ph;
    sAlgoRegion want;
    i32 offX, offY;
    u16 cellW, cellH;
  } const cases[] = {
      // More than one cell of padding each side across: restart at -1.0 with
      // 11 cells over the new width; half a cell down moves the start back.
      {"regrown across", 0, 1400, 900, {300, 350, 1400, 900}, -0x10000, -0x8000, 128, 100},
      {"no padding", 0, 0, 0, {500, 400, 1000, 800}, 0, 0, 100, 100},
      // Side by side: the padding and the window limit halve.
      {"side by side", 1, 1400, 900, {500, 400, 1000, 800}, 0, 0, 100, 100},
      // The sensor window limits the growth.
      {"limited", 0, 9000, 9000, {0, 0, 4000, 3000}, -0x10000, -0x10000, 364, 334},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    sAlgoControlChDescr d = Zero();
    d.sbsActive = c.sbs;
    d.sensorWindow = {0, 0, 4000, 3000};
    d.ltmCellWidth = d.ltmCellHeight = 100;
    sAlgoRegion R{500, 400, 1000, 800};
    AlgoAdjustMasterStillLtm(d, c.pw, c.ph, &R);
    EXPECT_EQ(R.x, c.want.x);
    EXPECT_EQ(R.y, c.want.y);
    EXPECT_EQ(R.width, c.want.width);
    EXPECT_EQ(R.height, c.want.height);
    EXPECT_EQ(d.ltmGridOffsetX, c.offX);
    EXPECT_EQ(d.ltmGridOffsetY, c.offY);
    EXPECT_EQ(d.ltmCellWidth, c.cellW);
    EXPECT_EQ(d.ltmCellHeight, c.cellH);
  }
}

TEST(LtmRegionWidening, SlavePreviewFollowsTheScaledImage) {
  struct Case {
    char const* what;
    u8 gde;
    u16 clrW, clrH;
    i32 offY;
    i32 wantOffX, wantOffY;
    u16 wantCellW, wantCellH;
    u32 wantW, wantH;
  } const cases[] = {
      {"no depth output", 0, 1400, 1000, 0, 0, 0, 100, 100, 1000, 800},
      {"not larger", 1, 1000, 700, 0, 0, 0, 100, 100, 1000, 800},
      // One cell of growth each side keeps the grid at -1.0; the height,
      // smaller now, is re-laid over 9 cells.
      {"one cell", 1, 1200, 700, 0, -0x10000, -0x10000, 100, 78, 1200, 700},
      // Two cells of growth: re-laid over 11 cells; the equal height keeps
      // its offset.
      {"two cells", 1, 1400, 800, 0x4000, -0x10000, 0x4000, 128, 100, 1400, 800},
      // An equal height with an offset below -1.0 is re-laid.
      {"bad offset", 1, 1400, 800, -0x20000, -0x10000, -0x10000, 128, 89, 1400, 800},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    sAlgoControlChDescr d = Zero();
    d.gdeEnable[0] = c.gde;
    d.clrW = c.clrW, d.clrH = c.clrH;
    d.slaveLtmX = 5, d.slaveLtmY = 6;
    d.slaveLtmWidth = 1000, d.slaveLtmHeight = 800;
    d.slaveLtmOffsetY = c.offY;
    d.slaveLtmCellWidth = d.slaveLtmCellHeight = 100;
    AlgoAdjustSlavePreviewLtm(d);
    EXPECT_EQ(d.slaveLtmOffsetX, c.wantOffX);
    EXPECT_EQ(d.slaveLtmOffsetY, c.wantOffY);
    EXPECT_EQ(d.slaveLtmCellWidth, c.wantCellW);
    EXPECT_EQ(d.slaveLtmCellHeight, c.wantCellH);
    EXPECT_EQ(d.slaveLtmWidth, c.wantW);
    EXPECT_EQ(d.slaveLtmHeight, c.wantH);
    bool const changed = c.wantW != 1000 || c.wantH != 800;
    EXPECT_EQ(d.slaveLtmX, changed ? 0u : 5u);
  }
}

}  // namespace
