// The local tone-mapping core's grid geometry as a pure function on a table
// of image sizes, and its records and lifecycle on the framework heap.
#include <gtest/gtest.h>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "lumo/lumoHeap.h"

namespace {

// Each of the 8 x 6 blocks holds 4 x 4 cells, which gives the 32 x 24 thumbnail. A block side is
// the image side divided by 8 or 6, rounded down to a multiple of 8 and capped at 504. For 1920 x
// 1080, 1920 / 8 = 240 and 1080 / 6 = 180, which becomes 176, so the grid covers 6 x 176 = 1056
// rows.
TEST(LTMGeometry, TableOfImageSizes) {
  struct Case {
    u32 w, h;
    // In each pair, index 0 is horizontal and index 1 vertical. A cell side is a quarter of the
    // block side, as in 176 / 4 = 44.
    u32 block[2], cell[2];
    u16 grid[2], active[2], thumb[2];
  } const cases[] = {
      {4032, 3024, {504, 504}, {126, 126}, {4032, 3024}, {4032, 3024}, {32, 24}},
      // The larger image gets the same capped blocks; its grid stops short.
      {4096, 3072, {504, 504}, {126, 126}, {4032, 3024}, {4032, 3024}, {32, 24}},
      {1920, 1080, {240, 176}, {60, 44}, {1920, 1056}, {1920, 1056}, {32, 24}},
      {1280, 720, {160, 120}, {40, 30}, {1280, 720}, {1280, 720}, {32, 24}},
      {4080, 3060, {504, 504}, {126, 126}, {4032, 3024}, {4032, 3024}, {32, 24}},
      {4095, 95, {504, 8}, {126, 2}, {4032, 48}, {4032, 48}, {32, 24}},
      // Below one 64 x 48 unit: zero blocks, zero thumbnail, no division.
      {63, 47, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {64, 48, {8, 8}, {2, 2}, {64, 48}, {64, 48}, {32, 24}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    sLTMBlockGeometry const g = CLTMCoreLTM5::GetLTMBlockSize(c.w, c.h, eLTMMode(0));
    EXPECT_EQ(g.blockWidth, c.block[0]);
    EXPECT_EQ(g.blockHeight, c.block[1]);
    EXPECT_EQ(g.cellWidth, c.cell[0]);
    EXPECT_EQ(g.cellHeight, c.cell[1]);
    EXPECT_EQ(g.gridWidth, c.grid[0]);
    EXPECT_EQ(g.gridHeight, c.grid[1]);
    EXPECT_EQ(g.activeWidth, c.active[0]);
    EXPECT_EQ(g.activeHeight, c.active[1]);
    EXPECT_EQ(g.thumbWidth, c.thumb[0]);
    EXPECT_EQ(g.thumbHeight, c.thumb[1]);
    // The block counts stay at 8 x 6 even for a 0 x 0 image; an image too small for the grid shows
    // up as zero block sizes instead.
    EXPECT_EQ(g.blocksAcross, 8);
    EXPECT_EQ(g.blocksDown, 6);
    EXPECT_EQ(g.scaleX, 32768u);
    EXPECT_EQ(g.scaleY, 32768u);
    EXPECT_EQ(g.originX, 0u);
    EXPECT_EQ(g.originY, 0u);
    // The copies follow their originals.
    EXPECT_EQ(g.gridWidthCopy, g.gridWidth);
    EXPECT_EQ(g.gridHeightCopy, g.gridHeight);
    EXPECT_EQ(g.activeWidthCopy, g.activeWidth);
    EXPECT_EQ(g.activeHeightCopy, g.activeHeight);
    EXPECT_EQ(g.blockWidthCopy, g.blockWidth);
    EXPECT_EQ(g.blockWidthCopy2, g.blockWidth);
    EXPECT_EQ(g.blockHeightCopy, g.blockHeight);
    EXPECT_EQ(g.blockHeightCopy2, g.blockHeight);
    // The statistics never reach past the image.
    EXPECT_LE(g.activeWidth, c.w);
    // Rounding down may leave a strip uncovered, such as 1080 - 1056 = 24 rows, but the statistics
    // must not run beyond the last row.
    EXPECT_LE(g.activeHeight, c.h);
  }
}

TEST(LTMGeometry, ModeNeverChangesTheResult) {
  for (u32 w : {100u, 1920u, 4032u, 5000u}) {
    sLTMBlockGeometry const a = CLTMCoreLTM5::GetLTMBlockSize(w, w * 3 / 4, eLTMMode(0));
    for (u32 m : {1u, 3u, 4u, 255u}) {
      sLTMBlockGeometry const b = CLTMCoreLTM5::GetLTMBlockSize(w, w * 3 / 4, eLTMMode(m));
      // Comparing raw bytes covers any field added later, and any padding too, so the function has
      // to fill the whole record the same way on each call.
      EXPECT_EQ(0, memcmp(&a, &b, sizeof a)) << w << " mode " << m;
    }
  }
}

// With alignment 64 the step is 32: 363 goes up to 12 x 32 = 384, and 385 to 13 x 32 = 416. An
// alignment of 0 returns the number unchanged.
TEST(LTMGeometry, AlignedWidthRoundsToHalfTheAlignment) {
  struct {
    u16 n, a, want;
  } const cases[] = {{363, 64, 384}, {384, 64, 384}, {385, 64, 416}, {1, 64, 32}, {0, 64, 0}, {5, 4, 6}, {7, 0, 7}};
  for (auto const& c : cases) EXPECT_EQ(CLTMCoreLTM5::ComputeLUTOutAlignedWidth(c.n, c.a), c.want) << c.n << "/" << c.a;
}

class LTMCore : public ::testing::Test {
 protected:
  void SetUp() override {
    alignas(64) static unsigned char heap[1 << 20];
    // The heap must be ready before the core is built, since the core's records live on it. Every
    // test starts it again over the same static buffer, so no core may outlive its test.
    _lumoHeapInit(heap, sizeof heap);
    core = new CLTMCoreLTM5("LTM5Core00");
    // A fatal failure here makes gtest skip the test body, so the tests can use both records
    // without checking for null.
    ASSERT_NE(core->GridState(), nullptr);
    ASSERT_NE(core->Params(), nullptr);
  }
  void TearDown() override { delete core; }
  CLTMCoreLTM5* core = nullptr;
};

TEST_F(LTMCore, InitLaysOutTheGridAndDefaults) {
  EXPECT_FALSE(core->IsInitialised());
  EXPECT_EQ(core->Init(1920, 1080, eLTMMode(3)), 0);
  EXPECT_TRUE(core->IsInitialised());
  sLTMGridState const& s = *core->GridState();
  EXPECT_EQ(s.mode, eLTMMode(3));
  // The stride is in bytes: 384 entries of two bytes each make 768.
  EXPECT_EQ(s.lutStride, 768u);  // 33 x 11 = 363 entries, rounded to 384
  EXPECT_EQ(s.imageWidth, 1920);
  EXPECT_EQ(s.imageHeight, 1080);
  EXPECT_EQ(s.blockWidth, 240);
  EXPECT_EQ(s.blockHeight, 176);
  EXPECT_EQ(s.cellWidth, 60);
  EXPECT_EQ(s.cellHeight, 44);
  EXPECT_EQ(s.blocksAcross, 8);
  EXPECT_EQ(s.gridBlocksAcross, 8);
  EXPECT_EQ(s.blocksDown, 6);
  EXPECT_EQ(s.gridBlocksDown, 6);
  EXPECT_EQ(s.thumbWidth, 32);
  EXPECT_EQ(s.thumbHeight, 24);
  EXPECT_EQ(s.scaleX, 32768u);
  LTCParams const& p = *core->Params();
  EXPECT_EQ(p.imageWidth, 1920);
  EXPECT_EQ(p.thumbWidth, 32);
  EXPECT_EQ(p.thumbHeight, 24);
  EXPECT_FLOAT_EQ(p.localGlobalMix, 0.3f);
  EXPECT_FLOAT_EQ(p.adaptationHigh, 1023.0f);
  EXPECT_EQ(p.histogramSmoothPasses, 4u);
  EXPECT_FLOAT_EQ(p.flareThreshold, 0.02f);
  // Weights that sum to 1 leave a flat curve at its level when it is smoothed.
  EXPECT_FLOAT_EQ(p.smoothKernel[0] + p.smoothKernel[1] + p.smoothKernel[2], 1.0f);
  i32 const* m = core->ColourMatrix();
  // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? 4096 : 0) << i;
  EXPECT_FLOAT_EQ(core->GridPoint(0), 0.0f);
  EXPECT_FLOAT_EQ(core->GridPoint(16), 0.5f);
  EXPECT_FLOAT_EQ(core->GridPoint(32), 1.0f);
  EXPECT_FLOAT_EQ(core->FOVCorners()[1][0], 0.75f);
  EXPECT_FLOAT_EQ(core->FOVCorners()[2][1], 0.75f);
  // Init alone does not count as filling the filters.
  EXPECT_FALSE(core->AreAllFilterBuffersInitialized());
}

// The perception tables of Init: the response of the grid levels under the
// default adaptation (300, black 5), its full scale kept across resets, and
// the inverse that splits the full range into equal shares.
TEST_F(LTMCore, InitBuildsThePerceptionTables) {
  EXPECT_NEAR(CLTMCoreLTM5::BrightnessResponse(100, 50), 7.2068153, 1e-6);
  EXPECT_NEAR(CLTMCoreLTM5::BrightnessResponse(50, 100), -5.9086360, 1e-6);
  // The response is signed: positive when the first argument is larger, negative when it is
  // smaller, zero when they match. Swapping the arguments changes the size as well as the sign.
  EXPECT_EQ(CLTMCoreLTM5::BrightnessResponse(80, 80), 0.0);
  core->Init(1920, 1080, eLTMMode(0));
  float const full = core->Params()->fullScaleResponse;
  EXPECT_NEAR(full, 19.807575f, 2e-4f);
  // The response is far from linear: half the input already gives 13.91 / 19.81, about 70 % of
  // full scale.
  EXPECT_NEAR(core->Response(16), 13.914476f, 2e-4f);
  EXPECT_EQ(core->Response(0), 0.0f);
  EXPECT_FLOAT_EQ(core->Ramp(32), full);
  EXPECT_FLOAT_EQ(core->Ramp(16), full / 2);
  EXPECT_EQ(core->ResponseInverse(0), 0.0f);
  EXPECT_EQ(core->ResponseInverse(32), 1.0f);
  for (unsigned k = 1; k <= 32; ++k) {
    // Both tables must rise strictly, because a flat step in the response would leave its inverse
    // without a single answer.
    EXPECT_GT(core->Response(k), core->Response(k - 1)) << k;
    EXPECT_GT(core->ResponseInverse(k), core->ResponseInverse(k - 1)) << k;
  }
  // Half the perceived range is reached at 0.2795 of the input, a quarter at 0.0968.
  EXPECT_NEAR(core->ResponseInverse(16), 0.279491f, 2e-5f);
  EXPECT_NEAR(core->ResponseInverse(8), 0.096782f, 2e-5f);
  core->Reset(4032, 3024);
  EXPECT_EQ(core->Params()->fullScaleResponse, full) << "kept across the sized reset";
}

TEST(LTMInterpolation, EndsPinnedClampedAndLinearBetween) {
  float x[33], y[33], q[33], out[33];
  // The curve is y = 2x, so an interpolated value cannot be mistaken for the query itself.
  for (int k = 0; k < 33; ++k) x[k] = k / 32.0f, y[k] = 2.0f * k / 32.0f, q[k] = k / 32.0f;
  q[1] = -1.0f;           // below the axis: the first value
  q[2] = 5.0f;            // above it: the last value
  q[3] = 3.5f / 32.0f;    // between two knots
  CLTMCoreLTM5::interpLTC(x, y, q, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[32], 1.0f) << "the ends are 0 and 1 whatever the curve";
  EXPECT_EQ(out[1], 0.0f);
  // This result of 2 shows that inner outputs are limited to the curve's own end values, not to 1;
  // just the two end outputs are pinned.
  EXPECT_EQ(out[2], 2.0f);
  // The query lies midway between knots 3 and 4, whose values are 6/32 and 8/32, hence 7/32. The
  // expected value is set 0.000001 lower.
  EXPECT_NEAR(out[3], 7.0f / 32.0f - 0.000001f, 1e-6f);
  EXPECT_NEAR(out[20], 40.0f / 32.0f - 0.000001f, 1e-6f) << "a query on a knot takes that knot's value";
}

TEST_F(LTMCore, SizeChangesOnlyThroughTheSizedReset) {
  // Before Init the sized reset does nothing.
  EXPECT_EQ(core->Reset(4032, 3024), 0);
  // The ignored reset still returned 0, so its result does not tell a caller whether the size was
  // taken.
  EXPECT_EQ(core->GridState()->imageWidth, 0);
  core->Init(1920, 1080, eLTMMode(0));
  // These marks are nonzero so that the checks below can tell state that was kept from state that
  // was cleared.
  core->anchorOut[2][3] = 5.0f;
  core->flareLevel = 0.4f;
  core->tablesReady = core->oneShot = true;
  // A second Init keeps the first geometry and state.
  core->Init(4032, 3024, eLTMMode(1));
  // A block width of 1920 / 8 = 240 proves the second size was ignored; 4032 would have given 504.
  EXPECT_EQ(core->GridState()->blockWidth, 240);
  EXPECT_EQ(core->GridState()->mode, eLTMMode(0));
  EXPECT_FLOAT_EQ(core->anchorOut[2][3], 5.0f);
  // The sized reset re-lays the grid and clears the running state.
  core->Reset(4032, 3024);
  EXPECT_EQ(core->GridState()->blockWidth, 504);
  EXPECT_EQ(core->Params()->imageWidth, 4032);
  EXPECT_FLOAT_EQ(core->anchorOut[2][3], 0.0f);
  EXPECT_FLOAT_EQ(core->flareLevel, 0.0f);
  EXPECT_FALSE(core->tablesReady);
  EXPECT_FALSE(core->oneShot);
  // After DeInit the sized reset is ignored again; Init works afresh.
  core->DeInit();
  core->Reset(1280, 720);
  // DeInit leaves the old geometry readable, so a nonzero width does not mean the core is
  // initialised.
  EXPECT_EQ(core->GridState()->imageWidth, 4032);
  core->Init(1280, 720, eLTMMode(2));
  EXPECT_EQ(core->GridState()->blockWidth, 160);
  EXPECT_EQ(core->GridState()->mode, eLTMMode(2));
}

TEST_F(LTMCore, PlainResetClearsOnlyTheSavedCopies) {
  core->Init(1920, 1080, eLTMMode(0));
  core->savedAnchorOut[1][1] = 2.0f;
  // Index 256 is the far end of a 256-step curve, so a reset that cleared just the first 256
  // entries would fail here.
  core->savedGlobalToneCurve[256] = 1.0f;
  core->savedFlareLevel = 0.5f;
  core->anchorOut[1][1] = 3.0f;
  core->Reset();
  EXPECT_FLOAT_EQ(core->savedAnchorOut[1][1], 0.0f);
  EXPECT_FLOAT_EQ(core->savedGlobalToneCurve[256], 0.0f);
  EXPECT_FLOAT_EQ(core->savedFlareLevel, 0.0f);
  // The running value survives: the reset without a size touches neither the live filters nor the
  // grid.
  EXPECT_FLOAT_EQ(core->anchorOut[1][1], 3.0f);
  EXPECT_EQ(core->GridState()->blockWidth, 240);
}

TEST_F(LTMCore, ModeAndCornersAndTheStubs) {
  core->Init(1920, 1080, eLTMMode(0));
  core->SetMode(kLTMModeNone);
  // SetMode takes effect on an initialised core, whereas the mode passed to a repeated Init is
  // ignored.
  EXPECT_EQ(core->GridState()->mode, kLTMModeNone);
  float c[4][2] = {{0.1f, 0.2f}, {0.9f, 0.2f}, {0.1f, 0.8f}, {0.9f, 0.8f}};
  core->setFOVCoordinates(c);
  EXPECT_FLOAT_EQ(core->FOVCorners()[3][1], 0.8f);
  // A null pointer keeps the corners set last and does not bring back the defaults.
  core->setFOVCoordinates(nullptr);
  EXPECT_FLOAT_EQ(core->FOVCorners()[0][0], 0.1f);
  EXPECT_EQ(core->Configure(nullptr), 0);
  EXPECT_EQ(core->GetStates(nullptr), 1);
  // The return values follow no common convention: with null arguments Configure gives 0,
  // GetStates 1 and Process -1.
  EXPECT_EQ(core->Process(nullptr, nullptr, nullptr, nullptr, nullptr, 5, nullptr, nullptr), -1);
}

}  // namespace
