// The statistics block model on its own: frames it refuses, windows and
// decimated sizes that hold no pixels, a DMA pointing outside the shared
// window, a stalled block, and timing after the frame's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <board/board_devices.h>
#include "isp_fe_stats.h"
#include "isp_model.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

class FEStatsModel : public ::testing::Test {
 protected:
  void SetUp() override {
    board::CoreBoot(Idle);
    px.assign(64 * 32, 100);
  }
  void TearDown() override { board::Shutdown(); }
  // Block 0 of bank 0: a 64 x 32 frame, no decimation, AE window 0.
  static void Reg(uint32_t off, uint32_t v) { isp::Model().BankWords(0)[(0x3000 + off) / 4] = v; }
  void Frame64x32() {
    Reg(0x000, 64 | 32u << 16);
    Reg(0x180, 1);
    Reg(0x860, 0x80000000u);
    Reg(0x880, 0);
    Reg(0x8A0, 64 | 32u << 16);
  }
  isp::RawFrame Raw(unsigned depth) { return {px.data(), 64, 32, 128, depth}; }
  std::vector<uint16_t> px;
};

TEST_F(FEStatsModel, FramesOutsideTheBlocksInputAreRefusedAndRaiseNothing) {
  Frame64x32();
  struct Case {
    unsigned block, bank, depth;
    bool pixels;
  } const cases[] = {{0, 0, 7, true}, {0, 0, 17, true}, {2, 0, 10, true}, {0, 2, 10, true}, {0, 0, 10, false}};
  for (auto const& c : cases) {
    isp::RawFrame f = Raw(c.depth);
    if (!c.pixels) f.pixels = nullptr;
    EXPECT_FALSE(isp::FEStats().FrameEnd(c.block, c.bank, f)) << c.block << c.bank << c.depth;
  }
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::FEStats().Refused(), 5u);
  EXPECT_EQ(isp::FEStats().Frames(), 0u);
  EXPECT_EQ(isp::Model().SourceStatus(85), 0u);
  for (unsigned d : {8u, 16u}) EXPECT_TRUE(isp::FEStats().FrameEnd(0, 0, Raw(d))) << d;
}

TEST_F(FEStatsModel, ResultsAndSourcesComeADurationAfterTheFrameEnd) {
  Frame64x32();
  board::Time end = board::Now();
  ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, Raw(10)));
  board::Time due = end + isp::FEStatsBlocks::Duration(64 * 32);
  board::RunFor(due - 1 - board::Now());
  EXPECT_EQ(isp::FEStats().Frames(), 0u);
  EXPECT_EQ(isp::Model().SourceStatus(32), 0u);
  board::RunFor(due - board::Now());
  EXPECT_EQ(isp::FEStats().Frames(), 1u);
  EXPECT_EQ(isp::Model().SourceStatus(32), 1u << 16);
  EXPECT_EQ(isp::Model().SourceStatus(85), 1u);
  EXPECT_EQ(isp::Model().BankWords(0)[(0x3000 + 0xE80) / 4], 64u * 32 / 4);  // R count
  EXPECT_EQ(isp::Model().BankWords(0)[(0x3000 + 0xE00) / 4], 64u * 32 / 4 * (100u << 6 >> 4));
  // A stalled block takes frames and never completes them.
  isp::FEStats().InjectStall(0, true);
  ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, Raw(10)));
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::FEStats().Frames(), 1u);
}

TEST_F(FEStatsModel, EmptyWindowsAndDecimatedSizesYieldZerosAndAnUnreachableDmaWritesNothing) {
  Frame64x32();
  Reg(0x864, 0x80000000u);  // window 1 wholly outside the frame
  Reg(0x884, 100 | 100u << 16);
  Reg(0x8A4, 200 | 200u << 16);
  isp::FEStatsResult r;
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(isp::Model().BankWords(0), 0x3000, Raw(10), &r));
  for (auto const& [off, v] : r.words) {
    if (off >= 0xE00 + 16 && off < 0xE00 + 32) {
      EXPECT_EQ(v, 0u) << std::hex << off;
    }
  }
  EXPECT_EQ(r.statBits, 3u << 16);  // both enabled windows report
  Reg(0x180, 6);  // decimation into a size of 0 x 0
  Reg(0x188, 0);
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(isp::Model().BankWords(0), 0x3000, Raw(10), &r));
  EXPECT_EQ(r.statsWidth, 0u);
  for (auto const& [off, v] : r.words) {
    if (off >= 0xE00 && off < 0xF00) {
      EXPECT_EQ(v, 0u) << std::hex << off;
    }
  }
  // The tile DMA aimed at firmware RAM: refused with its AXI write error bit.
  Reg(0x180, 1);
  Reg(0x8C4, 0);
  Reg(0x8C8, 64 | 32u << 16);
  Reg(0x8CC, 32 | 32u << 16);
  Reg(0x28F0, 1);
  Reg(0x2900, 0x80000000u + 0x100000);
  Reg(0x2904, 64);
  ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, Raw(10)));
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::FEStats().Frames(), 1u);
  EXPECT_EQ(isp::Model().DmaRefusals(), 1u);
  EXPECT_NE(isp::Model().BankWords(0)[0x14 / 4] & (1u << (41 & 31)), 0u);
}

// A back-end job routed to block 0 (destination 547) feeds it the raw frame
// its input DMA read: the block's results are those of that frame, in the
// bank before the job's source-done, and the block's own DMA carries its
// image, not the job's output filler.
TEST_F(FEStatsModel, ABackEndJobRoutedToABlockFeedsItTheRawFrameItRead) {
  Frame64x32();
  board_region w = board_shared_window();
  auto* mem = reinterpret_cast<uint8_t*>(uintptr_t(w.base));
  std::memcpy(mem, px.data(), px.size() * 2);  // 64 x 32 samples of 100, 10 bits
  uint32_t* bank = isp::Model().BankWords(0);
  uint32_t* in = bank + 0x878 / 4;  // input DMA of source 18
  in[0] = 1, in[3] = 1u << 8, in[4] = uint32_t(0x80000000u + w.base), in[5] = 128, in[7] = 64 | 32u << 16;
  uint8_t* misc = mem + 0x10000;
  std::memset(misc, 0xAB, 256);
  Reg(0x28D8, 1), Reg(0x28E8, uint32_t(0x80000000u + w.base + 0x10000)), Reg(0x28EC, 64);
  isp::FEStatsResult want;
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(bank, 0x3000, Raw(10), &want));

  board::Time go = board::Now();
  board::HostWrite(isp::kIspBase + 0x44 + 4 * 18, 1 | 1u << 16, 4);
  isp::Isp::Job const job = isp::Model().JobOf(18);
  EXPECT_TRUE(job.running);
  EXPECT_EQ(job.statsFed, 1u);
  EXPECT_GE(job.due, go + isp::FEStatsBlocks::Duration(64 * 32));
  board::RunFor(job.due - board::Now());
  EXPECT_EQ(isp::FEStats().Frames(), 1u);
  EXPECT_FALSE(isp::Model().JobOf(18).running);
  EXPECT_EQ(bank[(0x3000 + 0xE80) / 4], 64u * 32 / 4);  // R count of the job's frame
  EXPECT_EQ(bank[(0x3000 + 0xE00) / 4], 64u * 32 / 4 * (100u << 6 >> 4));
  size_t n = std::min<size_t>(want.misc.size(), 256);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(misc[i], i < n ? want.misc[i] : 0xAB) << i;
}

TEST_F(FEStatsModel, ASensorFrameRoutedToABlockIsRenderedAtTheBlocksSize) {
  Frame64x32();
  Reg(0x000, 32 | 16u << 16);  // the block sees 32 x 16
  Reg(0x8A0, 32 | 16u << 16);
  chips::SensorFrame f;
  f.exposureLines = 100;
  f.lineTimeSeconds = 10e-6;
  f.noise = false;
  EXPECT_EQ(isp::FEStats().SensorFrameEnd(f, 1u << 17), 0u);  // block 1: its size is 0
  EXPECT_EQ(isp::FEStats().SensorFrameEnd(f, 0), 0u);        // not routed
  EXPECT_EQ(isp::FEStats().SensorFrameEnd(f, 1u << 16 | 1), 1u);
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::FEStats().Frames(), 1u);
  EXPECT_EQ(isp::Model().BankWords(0)[(0x3000 + 0xE80) / 4], 32u * 16 / 4);
}

// The luma row sum: the region's height in rows is its size in bytes, a
// 32-bit word every 4 rows holding the sum of those rows' 8-bit means; rows
// twice as bright give a word twice as large.
TEST_F(FEStatsModel, RowSumsAreAWordEveryFourRows) {
  Frame64x32();
  Reg(0x8D0, 1);
  Reg(0x8D4, 0 | 4u << 16);
  Reg(0x8D8, 64 | 28u << 16);  // rows 4-27: 6 words
  Reg(0xA3C, 4096), Reg(0xA40, 8192), Reg(0xA44, 4096);  // Bayer-Y weights (Q14): 1/4, 1/2, 1/4
  isp::FEStatsResult off, on;
  Reg(0x8D0, 0);
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(isp::Model().BankWords(0), 0x3000, Raw(10), &off));
  Reg(0x8D0, 1);
  for (uint32_t y = 8; y < 12; ++y)
    for (uint32_t x = 0; x < 64; ++x) px[y * 64 + x] = 200;  // the second word's rows
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(isp::Model().BankWords(0), 0x3000, Raw(10), &on));
  ASSERT_EQ(on.misc.size() - off.misc.size(), 24u);
  uint32_t w[6];
  std::memcpy(w, on.misc.data(), sizeof w);
  EXPECT_EQ(w[0], 4u * (100u << 6 >> 8));  // four rows of mean 25
  for (int k : {2, 3, 4, 5}) EXPECT_EQ(w[k], w[0]) << k;
  EXPECT_NEAR(w[1], 2.0 * w[0], 4);
}

}  // namespace

// The statistics black-level stage: the reset state and a bypassed stage
// pass samples through; a programmed stage removes the pedestal, stretches
// per channel and clips; the tiles carry R, green or luma, B and the pixel
// count of each slot.
TEST_F(FEStatsModel, BlackLevelStageCorrectsWhatTheTilesSum) {
  // RGGB cells of R 164, G 100 (both greens), B 80 (10 bits).
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) px[y * 64 + x] = (y & 1) == 0 ? ((x & 1) == 0 ? 164 : 100) : ((x & 1) == 0 ? 100 : 80);
  Frame64x32();
  Reg(0x8C4, 0);
  Reg(0x8C8, 64 | 32u << 16);
  Reg(0x8CC, 32 | 32u << 16);
  auto blc = [](uint32_t w, uint32_t v) { Reg(0x258 + 4 * w, v); };
  struct Case {
    char const* what;
    uint32_t bypass, gain, offset, highClip;
    double r, g, b;  // expected tile means, 8-bit units
  } const cases[] = {
      {"reset state", 0, 0, 0, 0, 164 / 4.0, 100 / 4.0, 80 / 4.0},
      {"bypassed", 1, 8192, (0u - (64u << 6)) & 0x1FFFF, 0, 164 / 4.0, 100 / 4.0, 80 / 4.0},
      {"pedestal of 64 removed", 0, 4096, (0u - (64u << 6)) & 0x1FFFF, 0, 100 / 4.0, 36 / 4.0, 16 / 4.0},
      {"and doubled", 0, 8192, (0u - (64u << 6)) & 0x1FFFF, 0, 200 / 4.0, 72 / 4.0, 32 / 4.0},
      {"clipped high", 0, 8192, (0u - (64u << 6)) & 0x1FFFF, 40u << 8, 40, 72 / 4.0, 32 / 4.0},
  };
  for (auto const& c : cases) {
    blc(0, c.bypass);
    for (uint32_t ch = 0; ch < 4; ++ch) blc(5 + ch, c.gain), blc(9 + ch, c.offset), blc(17 + ch, 0), blc(21 + ch, c.highClip);
    isp::FEStatsResult r;
    ASSERT_TRUE(isp::FEStatsBlocks::Compute(isp::Model().BankWords(0), 0x3000, Raw(10), &r));
    ASSERT_EQ(r.tiles.size(), 2u * 64) << c.what;
    uint32_t rec[16];
    std::memcpy(rec, r.tiles.data() + 64, 64);
    EXPECT_EQ(rec[12], 32u * 32) << c.what;
    double n = rec[12];
    EXPECT_NEAR(rec[0] / n, c.r, 0.01) << c.what;
    EXPECT_NEAR(rec[4] / n, c.g, 0.01) << c.what;
    EXPECT_NEAR(rec[8] / n, c.b, 0.01) << c.what;
    EXPECT_NEAR(rec[5] / n, (77 * c.r + 150 * c.g + 29 * c.b) / 256, 0.05) << c.what;  // luma slot
  }
}
