// The video stabilisation driver's stream choices on tables: slices and
// band rows by frame rate and overrides, and the wait for late motion
// samples.
#include <gtest/gtest.h>

#include "drivers/VIS/CVisCtrlDrv.h"

namespace {

TEST(VisChoices, SlicesAndBandRowsByRateOverridesAndOutputHeight) {
  struct {
    double fps;
    // Both -1 and 0 leave the choice to the rate and height. Otherwise the exponent gives the rows
    // as a power of two: 6 gives 64, and 40 is held to 0x10000, which is 2 to the 16th.
    i32 sliceOverride, exponentOverride;
    u32 height;
    int result;
    u32 slices, rows;
  } const cases[] = {
      {30, -1, -1, 1080, 0, 6, 32},   {60, -1, -1, 1080, 0, 6, 32},   {114.9, -1, -1, 1080, 0, 6, 32},
      {115, -1, -1, 1080, 0, 2, 128}, {120, -1, -1, 1080, 0, 2, 128}, {120.1, -1, -1, 1080, 0, 1, 128},
      {240, -1, -1, 1080, 0, 1, 128}, {60, -1, -1, 1600, 0, 6, 64},   {60, -1, -1, 1536, 0, 6, 32},
      {240, -1, -1, 6200, 0, 1, 256}, {60, 3, 6, 1080, 0, 3, 64},     {60, 0, 0, 1080, 0, 6, 32},
      {60, 7, -1, 1080, -1, 7, 32},   {60, -1, 11, 1080, -1, 6, 2048}, {60, -1, 40, 1080, -1, 6, 0x10000},
  };
  for (auto const& c : cases) {
    // No row expects zero, so these starts show that both outputs are written even when the result
    // is -1.
    u32 slices = 0, rows = 0;
    // The rate carries 8 fraction bits, truncated: 114.9 becomes 29414, just under 115's 29440.
    u16 const rate = u16(c.fps * 256);
    EXPECT_EQ(CVisCtrlDrv::SliceAndBandChoice(rate, c.sliceOverride, c.exponentOverride, c.height, &slices, &rows),
              c.result)
        << c.fps;
    EXPECT_EQ(slices, c.slices) << c.fps << " " << c.sliceOverride;
    EXPECT_EQ(rows, c.rows) << c.fps << " " << c.exponentOverride << " " << c.height;
  }
  // 7680 is 30 frames a second, a valid rate, so the -1 comes from the null outputs.
  EXPECT_EQ(CVisCtrlDrv::SliceAndBandChoice(7680, -1, -1, 1080, nullptr, nullptr), -1);
}

TEST(VisChoices, LateSamplesAreAwaitedAtMostTenMilliseconds) {
  struct {
    double deficit;
    // The wait is capped at 10 but the expected count is not: a deficit of 30 gives 7.
    u32 wait, expected;
  } const cases[] = {{0, 5, 1}, {2.7, 3, 1}, {4.5, 1, 1}, {4.6, 10, 2}, {7, 10, 2}, {30, 10, 7}, {-1, 5, 1}};
  for (auto const& c : cases) {
    u32 n = 0;
    EXPECT_EQ(CVisCtrlDrv::LateSampleWait(c.deficit, &n), c.wait) << c.deficit;
    EXPECT_EQ(n, c.expected) << c.deficit;
  }
}

}  // namespace
