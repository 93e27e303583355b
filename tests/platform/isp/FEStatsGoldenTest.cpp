// The statistics block's results for fixed register set-ups on a fixed
// frame, as hashes: its loops may be rearranged for speed or split across
// threads, never a result word, table entry or DMA byte they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Fnv.h"
#include "isp_back_end.h"
#include "isp_fe_stats.h"

namespace {

using ispgolden::Hash;

uint64_t HashOf(isp::FEStatsResult const& r) {
  uint64_t h = ispgolden::kFnvBasis;
  for (auto const& [o, v] : r.words) h = Hash(Hash(h, &o, 4), &v, 4);
  h = Hash(h, r.hist.data(), r.hist.size() * 4);
  h = Hash(h, r.hist1.data(), r.hist1.size() * 4);
  h = Hash(h, r.colorHist.data(), r.colorHist.size() * 4);
  h = Hash(h, r.misc.data(), r.misc.size());
  h = Hash(h, r.tiles.data(), r.tiles.size());
  uint32_t const bits[5] = {r.statBits, r.afBits, r.dmaBits, r.statsWidth, r.statsHeight};
  return Hash(h, bits, sizeof bits);
}

struct Case {
  char const* name;
  uint32_t width, height, stride;  // the frame (stride in bytes)
  unsigned depth, first;
  uint32_t decimation;  // register 0x180
  bool blc, histBayerY;
  uint64_t hash;
};

Case const kCases[] = {
    {"full frame, RGGB, 10 bits", 200, 120, 400, 10, 0, 1, true, false, 0xaf7cb73eb78578c2ull},
    {"decimated both ways, keep clip, BGGR, 12 bits", 203, 131, 416, 12, 3, 2 | 4 | 16, true, true, 0xced77e538599907dull},
    {"decimated across, GRBG, 8 bits", 160, 96, 320, 8, 1, 2, false, false, 0x3ede260715daf134ull},
    {"decimated down, GBRG, 16 bits, no black level", 150, 101, 320, 16, 2, 4, false, true, 0xdad270b583af5612ull},
    {"odd frame, GBRG, 10 bits", 97, 63, 200, 10, 2, 0, true, true, 0xebf02d5d69785a88ull},
};

// A frame of every level up to past the clip, in 16-bit words.
std::vector<uint16_t> FrameOf(Case const& c) {
  std::vector<uint16_t> px(size_t(c.stride / 2) * c.height);
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (auto& v : px) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t top = (1u << c.depth) - 1;
    v = uint16_t((s >> 33) % (top + top / 8 + 2));
  }
  return px;
}

// A bank whose block 0 (at 0x3000) has the case's set-up.
std::vector<uint32_t> BankOf(Case const& c) {
  std::vector<uint32_t> bank(0x20000 / 4, 0);
  auto reg = [&](uint32_t off, uint32_t v) { bank[(0x3000 + off) / 4] = v; };
  auto xy = [](uint32_t x, uint32_t y) { return x | y << 16; };
  // The block's frame a little larger than the rendered one: it is cut to it.
  reg(0x000, xy(c.width + 3, c.height + 1));
  reg(0x004, c.first);
  reg(0x180, c.decimation);
  reg(0x184, xy(2, 1));
  reg(0x188, xy(c.width / 2 + 5, c.height / 2 + 3));
  if (c.blc) {
    reg(0x258, 0);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      reg(0x258 + 4 * (5 + ch), 3500 + 400 * ch);
      reg(0x258 + 4 * (9 + ch), (0u - (60u << 6) + 97 * ch) & 0x1FFFF);
      reg(0x258 + 4 * (13 + ch), (200 * ch) & 0x1FFFF);
      reg(0x258 + 4 * (17 + ch), ch == 1 ? (0u - 300u) & 0x1FFFF : 100 * ch);
      reg(0x258 + 4 * (21 + ch), ch == 2 ? 0 : 50000 + 3000 * ch);
    }
    reg(0x258 + 4 * 7, 0);  // one channel never programmed: passes through
  }
  // AE/AWB windows: whole, a corner, one past the frame, one empty, one not enabled.
  uint32_t const win[5][4] = {{0, 0, 8191, 8191}, {3, 5, 41, 37}, {60, 30, 9000, 9000}, {20, 20, 20, 40}, {0, 0, 9, 9}};
  for (uint32_t w = 0; w < 5; ++w) {
    reg(0x860 + 4 * w, w == 4 ? 0 : 0x80000000u | (w == 1 ? 0x40000000u : 0));
    reg(0x880 + 4 * w, xy(win[w][0], win[w][1]));
    reg(0x8A0 + 4 * w, xy(win[w][2], win[w][3]));
  }
  // AF: the Bayer-Y weights, four FIR, two 3 x 3, two band-pass and two IIR filters, thresholds, three windows.
  reg(0xA3C, 4915), reg(0xA40, 9667), reg(0xA44, 1802);
  reg(0x9A0, 0xF0 | 0xC00 | 0xF000);  // with the band-pass pair and both IIR sections
  int16_t const fir[4][4] = {{-1, 2, -1, 0}, {1, -1, 0, 0}, {-3, 5, 7, -9}, {16384, -16384, 100, 1}};
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t t = 0; t < 4; ++t) reg(0x9B4 + 16 * k + 4 * t, uint16_t(fir[k][t]));
    reg(0xAF4 + 4 * k, 2 * k);
  }
  int16_t const k2d[2][9] = {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, {1, 2, 1, 0, 0, 0, -1, -2, -1}};
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t i = 0; i < 9; ++i) reg((k == 0 ? 0xA48 : 0xA6C) + 4 * i, uint16_t(k2d[k][i] * 3000));
  reg(0xB04, 5), reg(0xB08, 0);
  // The band-pass pair and the IIR sections, the boundary bit on.
  reg(0x9A4, 1);
  int16_t const bpH[2][8] = {{-2048, 0, 4096, 0, -2048}, {-1000, 3000, -3000, 1000, 7, -7}}, bpV[2][3] = {{1, 2, 1},
                                                                                                        {-1, 3, -1}};
  int16_t const iir[2][6] = {{4096, -8192, 4096, -9000, 3000, 1}, {8192, -8192, 0, -4096, 0, 0}};
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 8; ++i) reg((k == 0 ? 0xA94 : 0xAC0) + 4 * i, uint16_t(bpH[k][i]));
    for (uint32_t j = 0; j < 3; ++j) reg((k == 0 ? 0xAB4 : 0xAE0) + 4 * j, uint16_t(bpV[k][j]));
    for (uint32_t i = 0; i < 6; ++i) reg((k == 0 ? 0xC14 : 0xC2C) + 4 * i, uint16_t(iir[k][i]));
  }
  reg(0xB0C, 0), reg(0xB10, 40), reg(0xB1C, 3), reg(0xB20, 0);
  uint32_t const af[3][4] = {{0, 0, 8191, 8191}, {10, 6, 51, 45}, {30, 2, 31, 3}};
  for (uint32_t w = 0; w < 3; ++w) {
    reg(0x8DC + 4 * w, 0x80000000u | (w == 0 ? 0xF00u : w == 1 ? 0x100u : 0x800u));
    reg(0x91C + 4 * w, xy(af[w][0], af[w][1]));
    reg(0x95C + 4 * w, xy(af[w][2], af[w][3]));
  }
  // Histograms, the colour histogram, the row sum and the tiles.
  reg(0xB24, 1 | (c.histBayerY ? 1u << 8 : 0));
  for (uint32_t k = 0; k < 3; ++k) reg(0xB28 + 4 * k, 500 * k), reg(0xB34 + 4 * k, 0x10000 + 0x3000 * k);
  reg(0xB70, xy(1, 2)), reg(0xB74, xy(c.width - 3, c.height));
  reg(0xB80, 1);
  for (uint32_t k = 0; k < 4; ++k) reg(0xB84 + 4 * k, 300 * k), reg(0xB94 + 4 * k, 0x8000 + 0x4000 * k);
  reg(0xBA4, xy(4, 0)), reg(0xBA8, xy(8191, 60));
  reg(0x5D0, 1), reg(0x5D4, xy(0, 3)), reg(0x5D8, xy(c.width, c.height - 1)), reg(0x5DC, 3000);
  reg(0x8D0, 1), reg(0x8D4, xy(2, 3)), reg(0x8D8, xy(c.width - 1, c.height + 4));
  reg(0x8C4, xy(1, 2)), reg(0x8C8, xy(c.width - 2, c.height - 1)), reg(0x8CC, xy(23, 17));
  return bank;
}

TEST(FEStatsGolden, ResultsOfFixedSetUpsAreUnchanged) {
  unsigned const before = world::Workers();
  for (auto const& c : kCases) {
    std::vector<uint16_t> const px = FrameOf(c);
    std::vector<uint32_t> const bank = BankOf(c);

    // On one thread and split across three.
    for (unsigned threads : {1u, 3u}) {
      world::SetWorkers(threads);
      isp::FEStatsResult r;
      isp::RawFrame const f{px.data(), c.width, c.height, c.stride, c.depth};
      ASSERT_TRUE(isp::FEStatsBlocks::Compute(bank.data(), 0x3000, f, &r)) << c.name;
      uint64_t h = HashOf(r);
      std::printf("%s, %u thread%s: %016llx\n", c.name, threads, threads == 1 ? "" : "s", (unsigned long long)h);
      EXPECT_EQ(h, c.hash) << c.name << ", " << threads << " threads";
    }
  }
  world::SetWorkers(before);
}

bool SameResult(isp::FEStatsResult const& a, isp::FEStatsResult const& b) {
  return a.words == b.words && a.hist == b.hist && a.hist1 == b.hist1 && a.colorHist == b.colorHist &&
         a.misc == b.misc && a.tiles == b.tiles && a.thumbs == b.thumbs && a.localHist == b.localHist &&
         a.fpns == b.fpns && a.statBits == b.statBits && a.afBits == b.afBits && a.dmaBits == b.dmaBits &&
         a.statsWidth == b.statsWidth && a.statsHeight == b.statsHeight;
}

// Both blocks on one frame: block 1 reads the statistics image block 0
// made only where it would make the same, so each block gives what it
// gives alone, whether the set-ups agree or differ in what makes the image
// (the black level, the decimation, the first pixel, the lens shading).
TEST(FEStatsGolden, BothBlocksOnOneFrameGiveWhatEachGivesAlone) {
  enum Change { kNone, kBlackLevel, kDecimation, kFirstPixel, kShading0, kShading1 };
  char const* const names[] = {"same set-up", "block 1's black level", "block 1's decimation",
                               "block 1's first pixel", "block 0 shaded", "block 1 shaded"};
  unsigned const before = world::Workers();
  for (auto const& c : kCases) {
    std::vector<uint16_t> const px = FrameOf(c);
    isp::RawFrame const f{px.data(), c.width, c.height, c.stride, c.depth};
    isp::FEStatsResult plain;  // block 0 alone, the same set-up
    for (Change change : {kNone, kBlackLevel, kDecimation, kFirstPixel, kShading0, kShading1}) {
      std::vector<uint32_t> bank = BankOf(c);
      std::copy(bank.begin() + 0x3000 / 4, bank.begin() + 0x7000 / 4, bank.begin() + 0x7000 / 4);
      auto reg = [&](unsigned block, uint32_t off) -> uint32_t& { return bank[((block ? 0x7000 : 0x3000) + off) / 4]; };
      isp::FEStatsTables tables[2];
      if (change == kBlackLevel) reg(1, 0x258 + 4 * 6) = 4100, reg(1, 0x258) = 0;
      if (change == kDecimation) reg(1, 0x180) ^= 2;
      if (change == kFirstPixel) reg(1, 0x004) ^= 1;
      if (change == kShading0 || change == kShading1) {
        // A grid of 4 x 2 nodes, 64 bytes a row, gains about 1.
        unsigned const b = change == kShading1;
        reg(b, 0x3E8) = 1, reg(b, 0x3E8 + 4 * 5) = 64, reg(b, 0x3E8 + 4 * 7) = 4 | 4 << 16;
        reg(b, 0x368 + 4 * 6) = reg(b, 0x368 + 4 * 7) = 1u << 27;
        tables[b].shading.resize(256);
        for (size_t i = 0; i < 128; ++i) {
          uint16_t const g = uint16_t(7000 + 331 * i % 2500);
          tables[b].shading[2 * i] = uint8_t(g), tables[b].shading[2 * i + 1] = uint8_t(g >> 8);
        }
      }
      for (unsigned threads : {1u, 3u}) {
        world::SetWorkers(threads);
        isp::FEStatsResult alone[2], both[2];
        for (unsigned b = 0; b < 2; ++b)
          ASSERT_TRUE(isp::FEStatsBlocks::Compute(bank.data(), b ? 0x7000 : 0x3000, f, &alone[b], &tables[b]));
        uint32_t const* const banks[2] = {bank.data(), bank.data()};
        isp::FEStatsResult* const out[2] = {&both[0], &both[1]};
        isp::FEStatsTables const* const t[2] = {&tables[0], &tables[1]};
        ASSERT_TRUE(isp::FEStatsBlocks::ComputeBoth(banks, f, out, t));
        for (unsigned b = 0; b < 2; ++b)
          EXPECT_TRUE(SameResult(both[b], alone[b])) << c.name << ", " << names[change] << ", block " << b << ", "
                                                     << threads << " threads";
        // Every change reaches the results (the fixture shows each case).
        if (change == kNone) {
          plain = alone[0];
        } else {
          EXPECT_FALSE(SameResult(alone[change == kShading0 ? 0 : 1], plain)) << c.name << ", " << names[change];
        }
      }
    }
  }
  world::SetWorkers(before);
}

}  // namespace
