// Each statistic of the front-end statistics block on its own, on small
// synthetic Bayer frames (RGGB unless a case says otherwise): the expected
// figures are worked out here from the block's arithmetic (samples
// normalised to 16 bits, the black-level stage, sums in 12- and 16-bit
// units, Q14 filters, histogram bins ((v - offset) x scale) >> 24).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "background.h"
#include "isp_fe_stats_compute.h"

namespace {

using isp::festats::Stats;

uint32_t XY(uint32_t x, uint32_t y) { return x | y << 16; }

// A block's registers and a frame of w x h samples.
struct Block {
  std::vector<uint32_t> regs = std::vector<uint32_t>(0x3000 / 4, 0);
  std::vector<uint16_t> px;
  uint32_t w = 0, h = 0;
  unsigned depth = 10;

  void Reg(uint32_t off, uint32_t v) { regs[off / 4] = v; }
  // The frame, value(x, y) at each pixel; the block's frame size the same.
  void Frame(uint32_t width, uint32_t height, std::function<uint16_t(uint32_t, uint32_t)> const& value) {
    w = width, h = height;
    px.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = value(x, y);
    Reg(0x000, XY(w, h));
  }
  // RGGB cells of the four values, the same in every cell.
  void Cells(uint32_t width, uint32_t height, uint16_t r, uint16_t gr, uint16_t gb, uint16_t b) {
    Frame(width, height, [=](uint32_t x, uint32_t y) { return (y & 1) ? ((x & 1) ? b : gb) : ((x & 1) ? gr : r); });
  }
  // The stages every statistic reads: black level, statistics image, Bayer-Y.
  std::unique_ptr<Stats> Made() {
    auto st = std::make_unique<Stats>(regs.data(), depth);
    isp::festats::InputStages(*st);
    isp::festats::MakeImage(*st, isp::RawFrame{px.data(), w, h, 2 * w, depth});
    isp::festats::MakeBayerY(*st);
    return st;
  }
  // The word at `off` of a result (0 when it has none).
  static uint32_t Word(isp::FEStatsResult const& r, uint32_t off) {
    for (auto const& [o, v] : r.words)
      if (o == off) return v;
    return 0;
  }
};

// The black-level stage: ((v + a) x g >> 12) + b on the 16-bit sample, a
// gain of 0 or the bypass passing samples through, limited to 16 bits and
// to [low, high] when the high clip is set.
TEST(FEStatsStatistics, BlackLevelTablesFollowTheGainOffsetClipArithmetic) {
  auto s17 = [](int32_t v) { return uint32_t(v) & 0x1FFFF; };
  struct Case {
    char const* what;
    uint32_t bypass, gain, a, b, lo, hi;
    std::function<int64_t(int64_t)> expect;  // of the 16-bit sample
  } const cases[] = {
      {"zero gain passes through", 0, 0, s17(-4096), s17(100), 0, 0, [](int64_t v) { return v; }},
      {"bypass passes through", 1, 0x2000, s17(-4096), s17(100), 0, 0, [](int64_t v) { return v; }},
      {"unit gain, pedestal removed", 0, 0x1000, s17(-4096), 0, 0, 0,
       [](int64_t v) { return std::max<int64_t>(v - 4096, 0); }},
      {"gain 2.5 and a second offset saturate at 16 bits", 0, 0x2800, s17(-4096), s17(-50), 0, 0,
       [](int64_t v) { return std::clamp<int64_t>(((v - 4096) * 0x2800 >> 12) - 50, 0, 65535); }},
      {"clipped to [1000, 30000]", 0, 0x1000, 0, 0, 1000, 30000,
       [](int64_t v) { return std::clamp<int64_t>(v, 1000, 30000); }},
      {"a negative low clip leaves the floor at 0", 0, 0x1000, s17(-8000), 0, s17(-300), 60000,
       [](int64_t v) { return std::clamp<int64_t>(v - 8000, 0, 60000); }},
  };
  for (auto const& c : cases) {
    Block k;
    k.Reg(0x258, c.bypass);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      k.Reg(0x258 + 4 * (5 + ch), c.gain), k.Reg(0x258 + 4 * (9 + ch), c.a), k.Reg(0x258 + 4 * (13 + ch), c.b);
      k.Reg(0x258 + 4 * (17 + ch), c.lo), k.Reg(0x258 + 4 * (21 + ch), c.hi);
    }
    Stats st(k.regs.data(), 10);
    isp::festats::InputStages(st);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      ASSERT_EQ(st.level[ch].size(), 1024u) << c.what;
      for (uint32_t p : {0u, 1u, 64u, 65u, 500u, 1023u})
        EXPECT_EQ(st.level[ch][p], c.expect(int64_t(p) << 6)) << c.what << ", level " << p;
    }
  }
  // Each channel has its own gain: one left at 0 passes through alone.
  Block k;
  for (uint32_t ch = 0; ch < 4; ++ch) k.Reg(0x258 + 4 * (5 + ch), ch == 2 ? 0 : 0x800);
  Stats st(k.regs.data(), 12);
  isp::festats::InputStages(st);
  EXPECT_EQ(st.level[2][4095], 4095u << 4);
  EXPECT_EQ(st.level[0][4095], (4095u << 4) / 2);
  EXPECT_EQ(st.level[3][4095], (4095u << 4) / 2);
}

// The statistics image: the frame cut to the block's size with samples
// above the input range clipped to its top; decimated, each sample the
// rounded mean of the two samples of its phase it covers on a decimated
// axis, clipped if one of them was when asked to keep the clip, level 0
// past the frame.
TEST(FEStatsStatistics, TheStatisticsImageCutsClipsAndDecimates) {
  Block k;
  k.Frame(12, 6, [](uint32_t x, uint32_t y) { return uint16_t(10 * x + y + x / 4); });  // a known gradient
  k.px[3] = 2000;                                                                       // above the 10-bit range
  k.Reg(0x000, XY(10, 20));  // narrower than the frame, taller
  auto st = k.Made();
  ASSERT_EQ(st->s.w, 10u);
  ASSERT_EQ(st->s.h, 6u);
  EXPECT_EQ(st->s.p[3], 1023u);
  EXPECT_EQ(st->s.v[3], 1023u << 6);
  EXPECT_EQ(st->s.At(7, 5), (10u * 7 + 5 + 1) << 6);

  // Across, from (2, 1), 5 x 4 out: out x covers in x = 2 + (x / 2 x 2 + i) x 2 + x % 2, i = 0, 1.
  k.Reg(0x180, 2), k.Reg(0x184, XY(2, 1)), k.Reg(0x188, XY(5, 4));
  k.px[1 * 12 + 4] = 1023;  // one input of out (0, 0) saturated
  st = k.Made();
  ASSERT_EQ(st->s.w, 5u);
  ASSERT_EQ(st->s.h, 4u);
  auto in = [&](uint32_t x, uint32_t y) { return x < 10 && y < 6 ? std::min<uint32_t>(k.px[y * 12 + x], 1023) : 0; };
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      uint32_t x0 = 2 + ((x / 2) * 2) * 2 + x % 2, x1 = x0 + 2, iy = 1 + y;
      uint32_t n = (x0 < 10) + (x1 < 10), sum = in(x0, iy) + in(x1, iy);
      uint32_t want = n ? (sum + n / 2) / n : 0;
      EXPECT_EQ(st->s.p[y * 5 + x], want) << x << "," << y;
    }
  EXPECT_EQ(st->s.p[0], (1023u + in(2, 1) + 1) / 2);
  k.Reg(0x180, 2 | 16);  // keep the clip
  st = k.Made();
  EXPECT_EQ(st->s.p[0], 1023u);
  EXPECT_EQ(st->s.p[1], (in(3, 1) + in(5, 1) + 1) / 2);

  // Both ways: four samples a mean.
  k.Reg(0x180, 2 | 4), k.Reg(0x184, 0), k.Reg(0x188, XY(4, 2));
  st = k.Made();
  EXPECT_EQ(st->s.p[1 * 4 + 1], (in(1, 1) + in(3, 1) + in(1, 3) + in(3, 3) + 2) / 4);
}

// AE/AWB windows: per channel the sum of v >> 4, the count, the pixels at
// the top of the input range, the maximum and the 16-bit sum; the same on
// a region read sample by sample, in vector lanes (from an odd column, a
// row's last samples apart) and through its level counts (made once when a
// histogram reads the same region).
TEST(FEStatsStatistics, AEWindowSumsCountClippedPixelsAndAgreeOnBothPaths) {
  // 256 pixels: sample by sample; 4096: in vector lanes, or by level counts (8-bit) shared with histogram 1.
  for (auto [size, shared] : {std::pair{16u, false}, {64u, false}, {64u, true}}) {
    Block k;
    k.depth = 8;
    k.Frame(size, size, [](uint32_t x, uint32_t y) { return uint16_t((3 * x + 5 * y) % 200); });
    k.px[2 * size + 4] = 255;                                                   // a saturated R pixel
    k.Reg(0x860, 0x80000000u), k.Reg(0x880, 0), k.Reg(0x8A0, XY(8191, 8191));   // window 0: all, clipped to the image
    k.Reg(0x864, 0);                                                            // window 1 off
    uint32_t const x1 = size == 16 ? 7 : 41;                                    // window 2: from (3, 1) to (x1, 4)
    k.Reg(0x868, 0x80000000u), k.Reg(0x888, XY(3, 1)), k.Reg(0x8A8, XY(x1, 4));
    if (shared) k.Reg(0xB80, 1), k.Reg(0xBA4, 0), k.Reg(0xBA8, XY(8191, 8191));
    auto st = k.Made();
    isp::FEStatsResult out;
    isp::festats::AEWindows(*st, &out);
    EXPECT_EQ(out.statBits, (1u << 16) | (1u << 18)) << size;
    EXPECT_EQ(st->CountsOf({0, 0, size, size}, false) != nullptr, shared) << size;
    struct Win {
      uint32_t w, x0, y0, x1, y1;
    } const wins[] = {{0, 0, 0, size, size}, {2, 3, 1, x1, 4}};
    for (auto const& win : wins) {
      uint64_t s12[4] = {}, s16[4] = {}, n[4] = {}, clipped[4] = {}, mx[4] = {};
      for (uint32_t y = win.y0; y < win.y1; ++y)
        for (uint32_t x = win.x0; x < win.x1; ++x) {
          unsigned c = (y & 1) * 2 + (x & 1);  // RGGB
          uint32_t v = uint32_t(k.px[y * size + x]) << 8;
          s12[c] += v >> 4, s16[c] += v, ++n[c], clipped[c] += k.px[y * size + x] == 255,
              mx[c] = std::max<uint64_t>(mx[c], v);
        }
      for (unsigned c = 0; c < 4; ++c) {
        uint32_t o = 16 * win.w + 4 * c;
        EXPECT_EQ(Block::Word(out, 0xE00 + o), s12[c]) << size << " window " << win.w << " channel " << c;
        EXPECT_EQ(Block::Word(out, 0xE80 + o), n[c]) << size << " window " << win.w << " channel " << c;
        EXPECT_EQ(Block::Word(out, 0xF00 + o), clipped[c]) << size << " window " << win.w << " channel " << c;
        EXPECT_EQ(Block::Word(out, 0xF80 + o), mx[c]) << size << " window " << win.w << " channel " << c;
        EXPECT_EQ(Block::Word(out, 0x1180 + o) | uint64_t(Block::Word(out, 0x1200 + o)) << 32, s16[c]);
      }
    }
    EXPECT_EQ(Block::Word(out, 0xF00), 1u) << size;  // the saturated pixel, in R of window 0
    EXPECT_EQ(Block::Word(out, 0xF80), 0xFF00u) << size;
  }
}

// AF: the Bayer-Y cells (Q14 weights), a horizontal FIR filter's response
// |sum f x Y| >> 14 zeroed below its threshold, a 3 x 3 filter (zero on a
// linear ramp), the Y and Y^2 >> 16 sums and the cell count.
TEST(FEStatsStatistics, AFFiltersOnAKnownGradient) {
  Block k;
  // Cells of 20 x 8: R = G = B = 40 (cx + 1) (10 bits), a ramp across.
  k.Frame(40, 16, [](uint32_t x, uint32_t) { return uint16_t(40 * (x / 2 + 1)); });
  k.Reg(0xA3C, 4096), k.Reg(0xA40, 8192), k.Reg(0xA44, 4096);  // 1/4, 1/2, 1/4: Y = the cell's value
  k.Reg(0x9A0, (1u << 4) | (1u << 5) | (1u << 6) | (1u << 10));
  for (uint32_t f = 0; f < 3; ++f)
    k.Reg(0x9B4 + 16 * f, uint16_t(-16384)), k.Reg(0x9B8 + 16 * f, 16384);  // Y[x + 1] - Y[x]
  k.Reg(0xAF8, 40u << 6);                                                   // FIR 1: its threshold the step: kept
  k.Reg(0xAFC, (40u << 6) + 1);                                             // FIR 2: just above: zeroed
  int16_t const lap[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
  for (uint32_t i = 0; i < 9; ++i) k.Reg(0xA48 + 4 * i, uint16_t(lap[i] * 2048));
  k.Reg(0x8DC, 0x80000000u), k.Reg(0x91C, XY(4, 2)), k.Reg(0x95C, XY(36, 14));  // cells (2, 1) to (18, 7)
  auto st = k.Made();
  ASSERT_EQ(st->y.w, 20u);
  ASSERT_EQ(st->y.h, 8u);
  for (uint32_t cx = 0; cx < 20; ++cx) ASSERT_EQ(st->y.At(cx, 3), (40u * (cx + 1)) << 6) << cx;
  isp::FEStatsResult out;
  isp::festats::AFWindows(*st, &out);
  auto sum = [&](uint32_t j) {
    return Block::Word(out, 0x1400 + 4 * j) | uint64_t(Block::Word(out, 0x1600 + 4 * j)) << 32;
  };
  uint32_t const rows = 6, firCols = 20 - 3 - 2;  // FIR cells: cx < 20 - 3
  uint64_t ySum = 0, y2 = 0;
  for (uint32_t cx = 2; cx < 18; ++cx)
    ySum += uint64_t(40 * (cx + 1)) << 6,
        y2 += ((uint64_t(40 * (cx + 1)) << 6) * ((uint64_t(40 * (cx + 1)) << 6)) >> 16);
  EXPECT_EQ(sum(0), uint64_t(rows) * firCols * (40u << 6));
  EXPECT_EQ(sum(1), sum(0));
  EXPECT_EQ(sum(2), 0u);
  EXPECT_EQ(sum(4), 0u);  // a ramp has no curvature
  EXPECT_EQ(sum(6), rows * ySum);
  EXPECT_EQ(sum(7), rows * y2);
  // The band-pass and IIR filters are off: their words read 0.
  for (uint32_t off : {0x2000u, 0x2040u, 0x2080u, 0x20C0u, 0x2100u, 0x2104u, 0x2180u, 0x2184u})
    EXPECT_EQ(Block::Word(out, off), 0u) << std::hex << off;
  EXPECT_EQ(out.afBits, 1u);
  // A bright cell is a peak for the 3 x 3 filter: 8 x its excess over the ramp around it.
  for (uint32_t y : {8u, 9u})
    for (uint32_t x : {20u, 21u}) k.px[y * 40 + x] = 1000;
  st = k.Made();
  isp::FEStatsResult peak;
  isp::festats::AFWindows(*st, &peak);
  uint64_t const bright = 1000u << 6, around = (40u * 11) << 6;  // cell (10, 4); its neighbours' mean is its ramp value
  uint64_t centre = (8 * bright - 8 * around) * 2048 >> 14;
  uint64_t beside = (bright - around) * 2048 >> 14;  // each of the 8 neighbours sees it once, with -1
  EXPECT_EQ(Block::Word(peak, 0x1400 + 16) | uint64_t(Block::Word(peak, 0x1600 + 16)) << 32, centre + 8 * beside);
}

// The band-pass filters (eight horizontal Q13 taps from the cell on, three
// vertical taps over the rows around it) and the IIR sections (along the
// rows or down the columns from a zero state, Q13, the response shifted
// right by c5) as programmed, with their thresholds and the IIR boundary
// bit, on the ramp of cells 20 x 8 (Y = 40 (cx + 1) << 6) with one bright
// cell; the sums go to the window's word pairs and into its packed element.
TEST(FEStatsStatistics, BandPassAndIIRFiltersAsProgrammed) {
  uint64_t const step = 40u << 6, bright = 1000u << 6, around = (40u * 11) << 6, excess = bright - around;
  auto Y = [&](uint32_t cx) { return uint64_t(40 * (cx + 1)) << 6; };
  auto rampSum = [&](uint32_t x0, uint32_t x1) {
    uint64_t t = 0;
    for (uint32_t cx = x0; cx < x1; ++cx) t += Y(cx);
    return t;
  };
  struct Case {
    char const* what;
    bool brightCell;
    int16_t h0[8], v0[3], h1[8], v1[3];
    uint32_t bpThd1;
    int16_t hiir[6], viir[6];
    uint32_t boundary, viirThd;
    uint64_t bp0, bp1, hi, vi;
  } const cases[] = {
      // Band-pass cells: cx 2-12 (all eight taps in the image), rows 1-6.
      {"identities", false, {8192}, {0, 1, 0}, {0, 8192}, {1, 0, 0}, 0, {8192}, {8192}, 0, 0,
       6 * rampSum(2, 13), 6 * rampSum(3, 14), 6 * rampSum(2, 18), 6 * rampSum(2, 18)},
      // A ramp has no second difference across or down; the first
      // difference along a row is the start-up response Y[2], then the step;
      // down a column Y, then nothing.
      {"differences on the ramp", false, {-8192, 16384, -8192}, {0, 1, 0}, {8192}, {-1, 2, -1}, 0,
       {8192, -8192}, {8192, -8192}, 0, 0, 0, 0, 6 * (Y(2) + 15 * step), rampSum(2, 18)},
      // The boundary bit leaves each line's first two responses out.
      {"boundary", false, {0}, {0}, {0}, {0}, 0, {8192, -8192}, {8192, -8192}, 1, 0, 0, 0, 6 * 14 * step, 0},
      // The bright cell (10, 4): the second difference sees it three times
      // (-e, +2e, -e); a threshold above e keeps 2e; c5 = 2 quarters the
      // row section's responses; the column section's threshold (e + 1)
      // drops the cell's +e and -e and the start-up responses below it
      // (Y of columns 2-13).
      {"bright cell, thresholds and shift", true, {-8192, 16384, -8192}, {0, 1, 0}, {-8192, 16384, -8192},
       {0, 1, 0}, uint32_t(excess + 1), {8192, 0, 0, 0, 0, 2}, {8192, -8192}, 0, uint32_t(excess + 1), 4 * excess,
       2 * excess, 6 * (rampSum(2, 18) / 4) + bright / 4 - around / 4, rampSum(14, 18)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Block k;
    k.Frame(40, 16, [](uint32_t x, uint32_t) { return uint16_t(40 * (x / 2 + 1)); });
    if (c.brightCell)
      for (uint32_t y : {8u, 9u})
        for (uint32_t x : {20u, 21u}) k.px[y * 40 + x] = 1000;
    k.Reg(0xA3C, 4096), k.Reg(0xA40, 8192), k.Reg(0xA44, 4096);
    k.Reg(0x9A0, 0xFu << 12), k.Reg(0x9A4, c.boundary);
    for (uint32_t i = 0; i < 8; ++i) k.Reg(0xA94 + 4 * i, uint16_t(c.h0[i])), k.Reg(0xAC0 + 4 * i, uint16_t(c.h1[i]));
    for (uint32_t j = 0; j < 3; ++j) k.Reg(0xAB4 + 4 * j, uint16_t(c.v0[j])), k.Reg(0xAE0 + 4 * j, uint16_t(c.v1[j]));
    for (uint32_t i = 0; i < 6; ++i) k.Reg(0xC14 + 4 * i, uint16_t(c.hiir[i])), k.Reg(0xC2C + 4 * i, uint16_t(c.viir[i]));
    k.Reg(0xB10, c.bpThd1), k.Reg(0xB20, c.viirThd);
    k.Reg(0x8DC, 0x80000000u), k.Reg(0x91C, XY(4, 2)), k.Reg(0x95C, XY(36, 14));  // cells (2, 1) to (18, 7)
    auto st = k.Made();
    isp::FEStatsResult out;
    isp::festats::AFWindows(*st, &out);
    auto pair = [&](uint32_t lo, uint32_t hi) { return Block::Word(out, lo) | uint64_t(Block::Word(out, hi)) << 32; };
    EXPECT_EQ(pair(0x2100, 0x2180), c.bp0);
    EXPECT_EQ(pair(0x2104, 0x2184), c.bp1);
    EXPECT_EQ(pair(0x2000, 0x2040), c.hi);
    EXPECT_EQ(pair(0x2080, 0x20C0), c.vi);
    // The packed element carries them where the driver's element does.
    std::vector<uint8_t> rows = isp::festats::RowSums(*st, &out);
    isp::festats::PackMisc(*st, rows, &out);
    ASSERT_EQ(out.misc.size(), 128u);
    uint32_t e[32];
    std::memcpy(e, out.misc.data(), sizeof e);
    EXPECT_EQ(e[20] | uint64_t(e[21]) << 32, c.bp0);
    EXPECT_EQ(e[22] | uint64_t(e[23]) << 32, c.bp1);
    EXPECT_EQ(e[16] | uint64_t(e[17]) << 32, c.hi);
    EXPECT_EQ(e[18] | uint64_t(e[19]) << 32, c.vi);
  }
}

// The Bayer-Y cells take the AF gain stage (0x2E0) where it differs from
// the statistics gain stage: each sample's ((v + a) x gain >> 12) + b, its
// high clip, then the weights, for every first-pixel type, weights whose
// sums fit 32 bits and weights that need more, on a frame whose width
// leaves cells past the last group of eight; the statistics image keeps
// the samples as they are.
TEST(FEStatsStatistics, BayerYCellsTakeTheAfGainStageOfEveryFirstPixelType) {
  auto s17 = [](int32_t v) { return uint32_t(v) & 0x1FFFF; };
  int32_t const gain[4] = {0x1800, 0x1000, 0x0C00, 0x2400}, a[4] = {-2048, 0, 300, -64}, b[4] = {10, -500, 0, 7};
  uint32_t const hi[4] = {0, 0, 0, 40000};
  int32_t const weights[2][3] = {{4915, 9667, 1802}, {30000, -20000, 16000}};
  for (unsigned first = 0; first < 4; ++first)
    for (auto const& wt : weights) {
      Block k;
      k.Frame(84, 10, [](uint32_t x, uint32_t y) { return uint16_t((x * 7919u + y * 104729u + x * y * 31u) % 1024u); });
      k.Reg(0x004, first);
      k.Reg(0xA3C, uint16_t(wt[0])), k.Reg(0xA40, uint16_t(wt[1])), k.Reg(0xA44, uint16_t(wt[2]));
      for (unsigned c = 0; c < 4; ++c) {
        k.Reg(0x2E0 + 0x14 + 4 * c, uint32_t(gain[c]));
        k.Reg(0x2E0 + 0x24 + 4 * c, s17(a[c])), k.Reg(0x2E0 + 0x34 + 4 * c, s17(b[c]));
        k.Reg(0x2E0 + 0x54 + 4 * c, hi[c]);
      }
      auto st = k.Made();
      ASSERT_TRUE(st->afSeparate);
      auto af = [&](unsigned c, uint32_t x, uint32_t y) {
        int64_t v = int64_t(k.px[size_t(y) * k.w + x]) << 6;
        EXPECT_EQ(st->s.At(x, y), v);  // the statistics image as it was
        v = (((v + a[c]) * gain[c]) >> 12) + b[c];
        if (hi[c] != 0) v = std::min<int64_t>(std::max<int64_t>(v, 0), hi[c]);
        return std::clamp<int64_t>(v, 0, 65535);
      };
      ASSERT_EQ(st->y.w, 42u);
      for (uint32_t cy = 0; cy < 5; ++cy)
        for (uint32_t cx = 0; cx < 42; ++cx) {
          int64_t ch[4];
          for (unsigned c = 0; c < 4; ++c) {
            unsigned const place = c ^ first;
            ch[c] = af(c, 2 * cx + (place & 1), 2 * cy + (place >> 1));
          }
          int64_t const y = (wt[0] * ch[0] + wt[1] * ((ch[1] + ch[2]) / 2) + wt[2] * ch[3]) >> 14;
          ASSERT_EQ(st->y.At(cx, cy), std::clamp<int64_t>(y, 0, 65535))
              << "first " << first << ", weights " << wt[0] << ", cell " << cx << ", " << cy;
        }
    }
}

// Histograms 0 and 1: one pixel value per channel, a saturated pixel in
// the top bin; histogram 0 of the Bayer-Y cells in its first component.
TEST(FEStatsStatistics, HistogramsBinEachChannel) {
  Block k;
  k.Cells(16, 8, 100, 200, 300, 400);
  k.px[0] = 1023;  // one saturated R pixel
  auto bin = [](uint32_t v16, uint32_t offset, uint32_t scale) {
    return std::min<uint64_t>((uint64_t(v16 > offset ? v16 - offset : 0) * scale) >> 24, 255);
  };
  k.Reg(0xB24, 1), k.Reg(0xB70, 0), k.Reg(0xB74, XY(8191, 8191));
  k.Reg(0xB28, 0), k.Reg(0xB2C, 6400), k.Reg(0xB30, 0);                    // offsets R, G, B
  k.Reg(0xB34, 0x10000), k.Reg(0xB38, 0x20000 - 1), k.Reg(0xB3C, 0x8000);  // scales 1, ~2, 1/2
  k.Reg(0xB80, 1), k.Reg(0xBA4, XY(2, 2)), k.Reg(0xBA8, XY(6, 4));         // histogram 1 over 4 x 2 pixels
  for (uint32_t c = 0; c < 4; ++c) k.Reg(0xB84 + 4 * c, 0), k.Reg(0xB94 + 4 * c, 0x10000);
  auto st = k.Made();
  isp::FEStatsResult out;
  isp::festats::Histogram0(*st, &out);
  isp::festats::Histogram1(*st, &out);
  ASSERT_EQ(out.hist.size(), 768u);
  ASSERT_EQ(out.hist1.size(), 1024u);
  EXPECT_EQ(out.hist[bin(100 << 6, 0, 0x10000)], 31u);
  EXPECT_EQ(out.hist[bin(1023 << 6, 0, 0x10000)], 1u);
  EXPECT_EQ(bin(1023 << 6, 0, 0x10000), 255u);
  EXPECT_EQ(out.hist[256 + bin(200 << 6, 6400, 0x1FFFF)], 32u);  // Gr
  EXPECT_EQ(out.hist[256 + bin(300 << 6, 6400, 0x1FFFF)], 32u);  // Gb
  EXPECT_EQ(out.hist[512 + bin(400 << 6, 0, 0x8000)], 32u);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(out.hist1[256 * c + bin((100u * (c + 1)) << 6, 0, 0x10000)], 2u) << c;
  EXPECT_EQ(out.dmaBits, 1u << 24);

  k.Reg(0xB24, 1 | 1u << 8);  // of the Bayer-Y cells: Y = (R + (Gr + Gb) / 2 + 2 B) / 4
  k.Reg(0xA3C, 4096), k.Reg(0xA40, 4096), k.Reg(0xA44, 8192);
  st = k.Made();
  isp::FEStatsResult y;
  isp::festats::Histogram0(*st, &y);
  uint32_t const cellY = ((100u << 6) + (250u << 6) + 2 * (400u << 6)) / 4;
  EXPECT_EQ(y.hist[bin(cellY, 0, 0x10000)], 31u);
  EXPECT_EQ(y.hist[bin(((1023u << 6) + (250u << 6) + 2 * (400u << 6)) / 4, 0, 0x10000)], 1u);
  // Off: empty bins, no status.
  k.Reg(0xB24, 0);
  isp::FEStatsResult off;
  isp::festats::Histogram0(*k.Made(), &off);
  EXPECT_EQ(off.hist, std::vector<uint32_t>(768, 0));
  EXPECT_EQ(off.dmaBits, 0u);
}

// The colour histogram: each cell's chromaticity bin (64 B / S) x 64 + 64
// R / S, S = R + G + B; cells darker than the luma floor and black cells
// count nowhere.
TEST(FEStatsStatistics, ColorHistogramBinsChromaticityAboveTheFloor) {
  Block k;
  k.Frame(16, 8, [](uint32_t x, uint32_t y) {  // left half R 300 G 100 B 100, right half black
    if (x >= 8) return uint16_t(0);
    return uint16_t((x & 1) == 0 && (y & 1) == 0 ? 300 : 100);
  });
  k.Reg(0xA3C, 4096), k.Reg(0xA40, 8192), k.Reg(0xA44, 4096);
  k.Reg(0x5D0, 1), k.Reg(0x5D4, 0), k.Reg(0x5D8, XY(16, 8)), k.Reg(0x5DC, 0);
  auto st = k.Made();
  isp::FEStatsResult out;
  isp::festats::ColorHistogram(*st, &out);
  uint32_t const s = (300u + 100 + 100) << 6, u = (300u << 6) * 64 / s, v = (100u << 6) * 64 / s;
  EXPECT_EQ(out.colorHist[v * 64 + u], 16u);
  uint64_t total = 0;
  for (uint32_t n : out.colorHist) total += n;
  EXPECT_EQ(total, 16u);  // the black cells add nothing
  EXPECT_EQ(out.dmaBits, 1u << 26);
  k.Reg(0x5DC, ((300u + 2 * 100 + 100) << 6) / 4 + 1);  // the floor just above the cells' Y
  isp::FEStatsResult dark;
  isp::festats::ColorHistogram(*k.Made(), &dark);
  EXPECT_EQ(dark.colorHist[v * 64 + u], 0u);
}

// The luma row sum on a vertical gradient: word k holds the sum over rows
// 4k to 4k + 3 of the region of each row's mean Bayer-Y >> 8.
TEST(FEStatsStatistics, RowSumsOfAVerticalGradient) {
  Block k;
  k.Frame(16, 24, [](uint32_t, uint32_t y) { return uint16_t(20 * (y / 2) + 7); });
  k.Reg(0xA3C, 4096), k.Reg(0xA40, 8192), k.Reg(0xA44, 4096);
  k.Reg(0x8D0, 1), k.Reg(0x8D4, XY(0, 4)), k.Reg(0x8D8, XY(16, 20));  // 16 rows: 4 words
  auto st = k.Made();
  isp::FEStatsResult out;
  std::vector<uint8_t> rows = isp::festats::RowSums(*st, &out);
  ASSERT_EQ(rows.size(), 16u);
  for (uint32_t w = 0; w < 4; ++w) {
    uint32_t want = 0;
    for (uint32_t y = 4 + 4 * w; y < 8 + 4 * w; ++y) want += ((20u * (y / 2) + 7) << 6) >> 8;
    uint32_t got;
    std::memcpy(&got, &rows[4 * w], 4);
    EXPECT_EQ(got, want) << w;
  }
  EXPECT_EQ(out.dmaBits, 1u << 31);
}

// Tiles: per tile the R, G (slot 0) or luma (slots 1-3) and B sums and the
// pixel count in 8-bit units, rounded once; a tile at the region's edge
// takes only its whole cells.
TEST(FEStatsStatistics, TilesSumTheirWholeCells) {
  Block k;
  k.Frame(20, 8, [](uint32_t x, uint32_t y) {  // cells: R = 16 (cx + 1), G = 100, B = 50 (10 bits)
    if ((x & 1) == 0 && (y & 1) == 0) return uint16_t(16 * (x / 2 + 1));
    return uint16_t((x & 1) && (y & 1) ? 50 : 100);
  });
  k.Reg(0x8C4, 0), k.Reg(0x8C8, XY(19, 8)), k.Reg(0x8CC, XY(8, 8));  // tiles 8 wide: 0-7, 8-15, 16-18
  auto st = k.Made();
  isp::FEStatsResult out;
  isp::festats::Tiles(*st, &out);
  ASSERT_EQ(out.tiles.size(), 3u * 64);
  for (uint32_t t = 0; t < 3; ++t) {
    uint32_t rec[16];
    std::memcpy(rec, &out.tiles[64 * t], 64);
    uint32_t cx0 = 4 * t, cx1 = std::min(4 * t + 4, 9u);  // the last tile: cells 8 only (2 cx + 1 < 19)
    uint64_t r = 0, g = 0, b = 0, y = 0, n = 0;
    for (uint32_t cx = cx0; cx < cx1; ++cx) {
      uint32_t R = (16 * (cx + 1)) << 6, G = 100u << 6, B = 50u << 6;
      r += 4 * 4 * uint64_t(R), g += 4 * 4 * uint64_t(G), b += 4 * 4 * uint64_t(B);
      y += 4 * 4 * uint64_t((77 * R + 150 * G + 29 * B) >> 8), n += 4 * 4;  // 4 cell rows, 4 pixels a cell
    }
    auto to8 = [](uint64_t v) { return uint32_t((v + 128) >> 8); };
    for (uint32_t slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(rec[slot], to8(r)) << t << "/" << slot;
      EXPECT_EQ(rec[4 + slot], to8(slot == 0 ? g : y)) << t << "/" << slot;
      EXPECT_EQ(rec[8 + slot], to8(b)) << t << "/" << slot;
      EXPECT_EQ(rec[12 + slot], n) << t << "/" << slot;
    }
  }
}

// The misc DMA image: row sums, colour histogram, histogram 0 and 1 (those
// on), then the packed window results, each window's part as long as its
// control asks.
TEST(FEStatsStatistics, TheMiscImagePacksWhatIsOnInOrder) {
  Block k;
  k.Cells(32, 16, 100, 200, 300, 400);
  k.Reg(0xA3C, 4096), k.Reg(0xA40, 8192), k.Reg(0xA44, 4096);
  k.Reg(0x8D0, 1), k.Reg(0x8D4, 0), k.Reg(0x8D8, XY(32, 8));  // 8 bytes of row sums
  k.Reg(0xB80, 1), k.Reg(0xBA8, XY(32, 16));                  // histogram 1 only
  for (uint32_t c = 0; c < 4; ++c) k.Reg(0xB94 + 4 * c, 0x10000);
  k.Reg(0x860, 0x80000000u | 0x40000000u), k.Reg(0x8A0, XY(32, 16));  // AE window 0, long form
  k.Reg(0x864, 0x80000000u), k.Reg(0x8A4, XY(8, 8));                  // AE window 1
  k.Reg(0x8DC, 0x80000000u | 1u << 9), k.Reg(0x95C, XY(32, 16));      // AF window 0 and its words 44-55
  auto st = k.Made();
  isp::FEStatsResult out;
  isp::festats::AEWindows(*st, &out);
  isp::festats::AFWindows(*st, &out);
  isp::festats::Histogram0(*st, &out);
  isp::festats::Histogram1(*st, &out);
  isp::festats::ColorHistogram(*st, &out);
  std::vector<uint8_t> rows = isp::festats::RowSums(*st, &out);
  isp::festats::PackMisc(*st, rows, &out);
  ASSERT_EQ(out.misc.size(), 8u + 4096 + 96 + 64 + 128 + 48);
  EXPECT_EQ(std::memcmp(out.misc.data(), rows.data(), 8), 0);
  EXPECT_EQ(std::memcmp(out.misc.data() + 8, out.hist1.data(), 4096), 0);
  uint32_t const* ae = reinterpret_cast<uint32_t const*>(out.misc.data() + 8 + 4096);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(ae[c], Block::Word(out, 0xE00 + 4 * c)) << c;                // sums
    EXPECT_EQ(ae[4 + c], Block::Word(out, 0xE80 + 4 * c)) << c;            // counts
    EXPECT_EQ(ae[20 + c], Block::Word(out, 0x1200 + 4 * c)) << c;          // high sums (long form)
    EXPECT_EQ(ae[24 + 4 + c], Block::Word(out, 0xE80 + 16 + 4 * c)) << c;  // window 1's counts
  }
  EXPECT_EQ(ae[4], 32u * 16 / 4);  // R pixels of the whole 32 x 16 frame
  uint32_t const* af = ae + (96 + 64) / 4;
  EXPECT_EQ(af[12], Block::Word(out, 0x1400 + 24));  // j = 6, the Y sum, low word
  EXPECT_EQ(af[16], 0u);                             // the horizontal IIR, off
  EXPECT_EQ(out.dmaBits, (1u << 27) | (1u << 30) | (1u << 31));
}

// Thumbnails, the local histogram and the FPNS are worked out as far as
// their DMAs take them: nothing with a DMA off, a DMA's size cuts the image
// (a whole thumbnail row, a whole histogram block), and a region of
// 1 x 1 blocks over the largest frame costs no more than its DMA.
TEST(FEStatsStatistics, LocalStatisticsAreWorkedOutAsFarAsTheirDmasTakeThem) {
  Block k;
  k.Cells(64, 32, 100, 200, 300, 400);
  k.Reg(0x2570, 1 | 4u << 8);  // thumbnail 0 of R, 8 x 8 boxes over the frame: 8 x 4
  k.Reg(0x2588, 0), k.Reg(0x258C, XY(64, 32)), k.Reg(0x2594, XY(8, 8)), k.Reg(0x2598, 1u << 28);
  k.Reg(0x259C, 1 | 4u << 8);  // local histogram of R, blocks of 16 x 16: 4 x 2
  k.Reg(0x25A0, 0), k.Reg(0x25A4, XY(64, 32)), k.Reg(0x25A8, XY(16, 16));
  k.Reg(0x25BC, 2), k.Reg(0x25C0, 0), k.Reg(0x25C4, XY(64, 32));  // column FPNS: 64 words
  isp::FEStatsResult r;
  isp::RawFrame const f{k.px.data(), k.w, k.h, 2 * k.w, k.depth};
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &r));
  EXPECT_TRUE(r.thumbs.empty());
  EXPECT_TRUE(r.localHist.empty());
  EXPECT_TRUE(r.fpns.empty());
  k.Reg(0x2950, 1), k.Reg(0x2964, 8 + 1);  // a row and one sample more: two rows
  k.Reg(0x2968, 1), k.Reg(0x297C, 3 * 32);  // three blocks of 32 bins
  k.Reg(0x2938, 1), k.Reg(0x2610, 10);
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &r));
  ASSERT_EQ(r.thumbs.size(), 2u * 8 * 2);
  EXPECT_EQ(r.thumbs[0] | r.thumbs[1] << 8, 100u << 6);  // the mean of R
  ASSERT_EQ(r.localHist.size(), 3u * 32 * 2);
  EXPECT_EQ(r.localHist[2 * ((100u << 6) >> 11)], 64u);  // all 64 cells of block 0 in R's bin
  ASSERT_EQ(r.fpns.size(), 40u);
  uint32_t column0;
  std::memcpy(&column0, r.fpns.data(), 4);
  EXPECT_EQ(column0, 16u * (100u << 6) + 16u * (300u << 6));  // R and Gb rows of column 0
  // The largest region in 1 x 1 blocks: only the DMA's blocks.
  k.Reg(0x25A4, XY(8191, 8191)), k.Reg(0x25A8, XY(1, 1));
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &r));
  EXPECT_EQ(r.localHist.size(), 3u * 32 * 2);
}

// The local statistics' samples are made only down to the rows their
// readers take: thumbnails whose DMA takes two box rows (a region starting
// below the top) are the first two rows of the whole thumbnails, and a
// local histogram over the whole frame, read after them, is the same as
// without the thumbnails, on a frame whose every cell row differs.
TEST(FEStatsStatistics, LocalSamplesOfRowsNoReaderTakesAreNotNeeded) {
  Block k;
  k.Frame(64, 48, [](uint32_t x, uint32_t y) { return uint16_t((37 * x + 101 * y * y + 13 * (x ^ y)) & 1023); });
  k.Reg(0x2570, 1 | 3u << 8);                 // thumbnail 0: luma means
  k.Reg(0x2574, 1 | 0u << 8 | 1u << 16);      // thumbnail 1: maxima of R
  k.Reg(0x2588, XY(0, 6)), k.Reg(0x258C, XY(64, 46)), k.Reg(0x2594, XY(8, 8)), k.Reg(0x2598, 1u << 28);  // 8 x 5
  k.Reg(0x2950, 1);
  k.Reg(0x259C, 1 | 3u << 8);  // the local histogram of luma, blocks of 16 x 16 over the frame: 4 x 3
  k.Reg(0x25A0, 0), k.Reg(0x25A4, XY(64, 48)), k.Reg(0x25A8, XY(16, 16));
  k.Reg(0x2968, 1), k.Reg(0x297C, 12 * 32);
  isp::RawFrame const f{k.px.data(), k.w, k.h, 2 * k.w, k.depth};
  isp::FEStatsResult whole, cut, alone;
  k.Reg(0x2964, 1u << 20);
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &whole));
  ASSERT_EQ(whole.thumbs.size(), 2u * 2 * 8 * 5);
  k.Reg(0x2964, 2 * 8);  // two box rows of thumbnail 0, none of thumbnail 1
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &cut));
  ASSERT_EQ(cut.thumbs.size(), 2u * 2 * 8);
  EXPECT_TRUE(std::equal(cut.thumbs.begin(), cut.thumbs.end(), whole.thumbs.begin()));
  k.Reg(0x2964, 8 * 5 + 8);  // thumbnail 0 whole, one box row of thumbnail 1
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &cut));
  ASSERT_EQ(cut.thumbs.size(), 2u * (8 * 5 + 8));
  EXPECT_TRUE(std::equal(cut.thumbs.begin(), cut.thumbs.end(), whole.thumbs.begin()));
  k.Reg(0x2950, 0), k.Reg(0x2570, 0), k.Reg(0x2574, 0);
  ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &alone));
  ASSERT_EQ(alone.localHist.size(), 2u * 12 * 32);
  EXPECT_EQ(cut.localHist, alone.localHist);
  EXPECT_EQ(whole.localHist, alone.localHist);
}

// The local statistics' samples (a thumbnail of one-cell boxes, maximum
// generator, gives each cell's sample as it is): R, G, B through the
// local-statistics matrix, limited to 16 bits, their luma, and that luma
// through the gamma, for every input select, each first-pixel type, with
// the matrix off and on (clipping at both ends), a gamma that falls and
// rises, on a frame whose width leaves cells past the last group of eight.
TEST(FEStatsStatistics, LocalSamplesFollowTheMatrixLumaAndGammaForEveryInput) {
  auto s17 = [](int32_t v) { return uint32_t(v) & 0x1FFFF; };
  struct Case {
    char const* what;
    unsigned first;
    int32_t m[9], pre[3], post[3];
  } const cases[] = {
      {"matrix off, RGGB", 0, {}, {}, {}},
      {"matrix off, BGGR", 3, {}, {}, {}},
      {"matrix with offsets, GRBG", 1, {5000, -900, 200, -1200, 4800, 300, 100, -2500, 6100}, {-300, 150, 0}, {20, -40, 9}},
      // Sums of products up to the edge of 32 bits, both signs (the matrix in 32-bit lanes).
      {"matrix at the bound of 32-bit sums, RGGB", 0, {32767, 0, 0, -32767, 0, 0, 0, 1, 32766}, {0, 0, 1}, {0, 65535, 3}},
      // A diagonal (one product a channel), clipping at both ends; and one too large for 32-bit sums.
      {"diagonal matrix with offsets, BGGR", 3, {4100, 0, 0, 0, -3000, 0, 0, 0, 32000}, {-300, 150, 40}, {20, 9, -7}},
      {"diagonal matrix beyond 32-bit sums, RGGB", 0, {65535, 0, 0, 0, 4096, 0, 0, 0, 1}, {0, 0, 0}, {0, 0, 0}},
      {"matrix clipping at both ends, GBRG", 2, {65535, -65536, 30000, -65536, 0, -7, 1, 2, 3}, {65535, -65536, 4096},
       {-65536, 65535, 0}},
  };
  // A gamma that falls as well as rises, its nodes above 16 bits taken as 65535.
  isp::FEStatsTables tables;
  for (uint32_t i = 0; i < 257; ++i) tables.gamma.push_back(i % 3 == 2 ? 70000 + i : uint32_t(65535.0 * std::sqrt(i / 256.0)) / (1 + i % 3));
  // Each input select's sample: 4 R, 1/5 G, 2/6 B, 0/3 luma, 7 the luma through the gamma.
  unsigned const kindOf[8] = {3, 1, 2, 3, 0, 1, 2, 4};
  for (auto const& c : cases)
    for (uint32_t first : {0u, 6u}) {  // thumbnails t = 0-5 read inputs first + t (mod 8)
      Block k;
      k.Frame(84, 10, [](uint32_t x, uint32_t y) { return uint16_t((x * 7919u + y * 104729u + x * y * 31u) % 1024u); });
      k.Reg(0x004, c.first);
      for (unsigned i = 0; i < 9; ++i) k.Reg(0xC60 + 4 * i, s17(c.m[i]));
      for (unsigned i = 0; i < 3; ++i) k.Reg(0xC84 + 4 * i, s17(c.pre[i])), k.Reg(0xC90 + 4 * i, s17(c.post[i]));
      for (uint32_t t = 0; t < 6; ++t) k.Reg(0x2570 + 4 * t, 1 | ((first + t) & 7) << 8 | 1u << 16);  // the maximum
      k.Reg(0x2588, 0), k.Reg(0x258C, XY(k.w, k.h)), k.Reg(0x2594, XY(2, 2));
      k.Reg(0x2950, 1), k.Reg(0x2964, 1u << 20);
      Stats st(k.regs.data(), k.depth, &tables);
      isp::festats::InputStages(st);
      isp::festats::MakeImage(st, isp::RawFrame{k.px.data(), k.w, k.h, 2 * k.w, k.depth});
      isp::FEStatsResult out;
      isp::festats::Thumbnails(st, &out);
      uint32_t const cw = k.w / 2, ch = k.h / 2;
      ASSERT_EQ(out.thumbs.size(), 6u * cw * ch * 2) << c.what;
      for (uint32_t cy = 0; cy < ch; ++cy)
        for (uint32_t cx = 0; cx < cw; ++cx) {
          auto at = [&](unsigned channel) {
            unsigned const place = channel ^ c.first;
            return int64_t(st.s.At(2 * cx + (place & 1), 2 * cy + (place >> 1)));
          };
          int64_t v[3] = {at(0), (at(1) + at(2)) / 2, at(3)};
          if (c.m[0] || c.m[1] || c.m[4]) {
            int64_t const in[3] = {v[0] + c.pre[0], v[1] + c.pre[1], v[2] + c.pre[2]};
            for (unsigned i = 0; i < 3; ++i)
              v[i] = std::clamp<int64_t>(
                  ((c.m[3 * i] * in[0] + c.m[3 * i + 1] * in[1] + c.m[3 * i + 2] * in[2]) >> 12) + c.post[i], 0, 65535);
          }
          int64_t const luma = (77 * v[0] + 150 * v[1] + 29 * v[2]) >> 8;
          uint32_t const node = std::min<uint32_t>(uint32_t(luma) >> 8, 255), f = uint32_t(luma) - node * 256;
          int64_t const lo = std::min<uint32_t>(tables.gamma[node], 65535), hi = std::min<uint32_t>(tables.gamma[node + 1], 65535);
          int64_t const expect[5] = {v[0], v[1], v[2], luma, lo + (((hi - lo) * f) >> 8)};
          for (uint32_t t = 0; t < 6; ++t) {
            size_t const i = 2 * ((size_t(t) * ch + cy) * cw + cx);
            unsigned const input = (first + t) & 7;
            ASSERT_EQ(out.thumbs[i] | out.thumbs[i + 1] << 8, expect[kindOf[input]])
                << c.what << ", input " << input << ", cell " << cx << ", " << cy;
          }
        }
    }
}

// Thumbnail boxes of many cells (27 cells across: a box's row in groups of
// sixteen, of eight and one by one), by each generator: the mean by the
// reciprocal, the maximum, the minimum of the cells wholly inside the box.
TEST(FEStatsStatistics, ThumbnailBoxesTakeTheMeanMaximumOrMinimumOfTheirCells) {
  Block k;
  k.Frame(120, 12, [](uint32_t x, uint32_t y) { return uint16_t((x * 7919u + y * 104729u + x * y * 31u) % 1024u); });
  uint32_t const fx = 54, fy = 4, recip = uint32_t((1ull << 34) / (fx * fy));
  for (uint32_t g = 0; g < 3; ++g) k.Reg(0x2570 + 4 * g, 1 | 4u << 8 | g << 16);  // input 4 (R), generators 0-2
  k.Reg(0x2588, 0), k.Reg(0x258C, XY(k.w, k.h)), k.Reg(0x2594, XY(fx, fy)), k.Reg(0x2598, recip);
  k.Reg(0x2950, 1), k.Reg(0x2964, 1u << 20);
  auto st = k.Made();
  isp::FEStatsResult out;
  isp::festats::Thumbnails(*st, &out);
  uint32_t const tw = k.w / fx, th = k.h / fy;
  ASSERT_EQ(out.thumbs.size(), 3u * tw * th * 2);
  for (uint32_t ty = 0; ty < th; ++ty)
    for (uint32_t tx = 0; tx < tw; ++tx) {
      uint64_t sum = 0;
      uint32_t most = 0, least = 65535;
      for (uint32_t cy = ty * fy / 2; cy < (ty + 1) * fy / 2; ++cy)
        for (uint32_t cx = tx * fx / 2; cx < (tx + 1) * fx / 2; ++cx) {
          uint32_t const r = st->s.At(2 * cx, 2 * cy);
          sum += r, most = std::max(most, r), least = std::min(least, r);
        }
      uint32_t const expect[3] = {uint32_t(std::min<uint64_t>((4 * sum * recip) >> 34, 65535)), most, least};
      for (uint32_t g = 0; g < 3; ++g) {
        size_t const i = 2 * ((size_t(g) * th + ty) * tw + tx);
        EXPECT_EQ(out.thumbs[i] | out.thumbs[i + 1] << 8, expect[g]) << "generator " << g << ", box " << tx << ", " << ty;
      }
    }
}

}  // namespace

// The lens-shading stage corrects the statistics' input by the grid its
// read DMA fetched: a black-levelled flat field with a falloff of 0.5, 0.4
// and 0.35 (R, G, B) to the corners, through a 17 x 13 grid of the
// falloff's inverse, comes out flat in the R, G and B thumbnails; with the
// stage bypassed, the DMA off or the grid not read, they keep the falloff.
TEST(FEStatsStatistics, ShadingStageFlattensTheThumbnailsByItsGrid) {
  constexpr uint32_t kW = 128, kH = 96, kColumns = 17, kRows = 13, kStride = 128;
  double const falloff[4] = {0.5, 0.4, 0.4, 0.35};
  auto r2 = [](double x, double y) {
    double const u = (x - kW / 2.0) / (kW / 2.0), v = (y - kH / 2.0) / (kH / 2.0);
    return (u * u + v * v) / 2;
  };
  Block k;
  k.Frame(kW, kH, [&](uint32_t x, uint32_t y) {
    return uint16_t(std::lround(64 + 600 * (1 - falloff[((y & 1) << 1) | (x & 1)] * r2(x, y))));
  });
  auto s17 = [](int32_t v) { return uint32_t(v) & 0x1FFFF; };
  for (unsigned c = 0; c < 4; ++c) k.Reg(0x258 + 4 * (5 + c), 0x1000), k.Reg(0x258 + 4 * (9 + c), s17(-4096));
  for (uint32_t t = 0; t < 3; ++t) k.Reg(0x2570 + 4 * t, 1 | (4 + t) << 8);  // R, G, B means
  k.Reg(0x2588, 0), k.Reg(0x258C, XY(kW, kH)), k.Reg(0x2594, XY(16, 16)), k.Reg(0x2598, 1u << 26);
  k.Reg(0x2950, 1), k.Reg(0x2964, 1u << 20);
  // Cells of 4 plane pixels (8 of the frame's): node (i, j) at frame pixel (8 i, 8 j).
  k.Reg(0x368 + 4 * 6, 1u << 30), k.Reg(0x368 + 4 * 7, 1u << 30);
  k.Reg(0x3E8, 1), k.Reg(0x3E8 + 4 * 4, 0x4000), k.Reg(0x3E8 + 4 * 5, kStride);
  k.Reg(0x3E8 + 4 * 7, kColumns | (2 * kRows) << 16);
  isp::FEStatsTables grid;
  grid.shading.assign(size_t(kStride) * 2 * kRows, 0);
  for (uint32_t j = 0; j < kRows; ++j)
    for (uint32_t i = 0; i < kColumns; ++i)
      for (unsigned p = 0; p < 4; ++p) {
        auto const g = uint16_t(std::lround(8192 / (1 - falloff[p] * r2(8.0 * i, 8.0 * j))));
        uint8_t* e = &grid.shading[size_t(2 * j + (p >> 1)) * kStride + 4 * i + 2 * (p & 1)];
        e[0] = uint8_t(g), e[1] = uint8_t(g >> 8);
      }
  isp::RawFrame const f{k.px.data(), k.w, k.h, 2 * k.w, k.depth};
  constexpr uint32_t kTw = kW / 16, kTh = kH / 16;
  // Worst deviation from the centre box, over R, G, B and R/G, B/G, in %.
  auto worst = [&](isp::FEStatsTables const* tables) {
    isp::FEStatsResult r;
    EXPECT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, f, &r, tables));
    EXPECT_EQ(r.thumbs.size(), 3u * kTw * kTh * 2);
    if (r.thumbs.size() != 3u * kTw * kTh * 2) return 1e9;
    auto at = [&](uint32_t t, uint32_t i, uint32_t j) {
      size_t const e = 2 * (size_t(t) * kTw * kTh + size_t(j) * kTw + i);
      return double(r.thumbs[e] | r.thumbs[e + 1] << 8);
    };
    double w = 0;
    for (uint32_t j = 0; j < kTh; ++j)
      for (uint32_t i = 0; i < kTw; ++i) {
        double const q[5] = {at(0, i, j) / at(0, 4, 3), at(1, i, j) / at(1, 4, 3), at(2, i, j) / at(2, 4, 3),
                             at(0, i, j) / at(1, i, j) / (at(0, 4, 3) / at(1, 4, 3)),
                             at(2, i, j) / at(1, i, j) / (at(2, 4, 3) / at(1, 4, 3))};
        for (double v : q) w = std::max(w, std::abs(v - 1) * 100);
      }
    return w;
  };
  double const on = worst(&grid);
  std::printf("thumbnails' worst deviation from the centre: %.2f %% through the grid\n", on);
  EXPECT_LT(on, 2.0);
  struct Case {
    char const* what;
    uint32_t off, value;
    bool table;
  } const offs[] = {{"stage bypassed", 0x368, 1, true}, {"DMA off", 0x3E8, 0, true}, {"grid not read", 0x3E8, 1, false}};
  for (auto const& c : offs) {
    uint32_t const keep = k.regs[c.off / 4];
    k.Reg(c.off, c.value);
    double const off = worst(c.table ? &grid : nullptr);
    std::printf("%s: worst deviation %.2f %%\n", c.what, off);
    EXPECT_GT(off, 25.0) << c.what;  // R falls to about 60 % at the corner boxes
    k.Reg(c.off, keep);
  }
}

// The block's statistics, its image read band by band through the passes
// fused, against each statistic run on its own over the whole image (the
// image, the Bayer-Y cells and the local planes made as each first asks),
// with 1, 3 and 8 workers: every byte the same. A frame of odd height (a
// last row of no cell), regions off the band and tile edges, two AE windows
// and histogram 0 on one region (its level counts shared), a filtered window
// and tile slot, thumbnails the DMA cuts partway, the local histogram, the
// row sums, an AF window and the FPNS columns; plain and decimated; and both
// blocks at once, block 1 on block 0's image, against each block alone.
TEST(FEStatsStatistics, FusedPassesGiveTheBytesOfEachStatisticOnItsOwn) {
  constexpr uint32_t kW = 300, kH = 229;
  auto setUp = [](Block& k, bool decimated, uint32_t thumbRoom, uint32_t boxH) {
    k.Frame(kW, kH, [](uint32_t x, uint32_t y) { return uint16_t((x * 7919u + y * 104729u + x * y * 31u) % 1024u); });
    k.Reg(0x004, decimated ? 2 : 0);
    if (decimated) k.Reg(0x180, 2 | 4), k.Reg(0x184, XY(4, 2)), k.Reg(0x188, XY(140, 111));
    uint32_t const w = decimated ? 140 : kW, h = decimated ? 111 : kH;
    for (unsigned c = 0; c < 4; ++c) k.Reg(0x258 + 4 * (5 + c), 0x1000 + 300 * c);
    k.Reg(0x6C8, 3), k.Reg(0x7A8, 3000 | 40000u << 16);  // pixel filter 0: luma in [3000, 40000]
    uint32_t const ae[4][3] = {{0x80000000u | 0x8888, XY(0, 0), XY(w, h)},
                               {0x80000000u | 0x8888, XY(0, 0), XY(w, h)},
                               {0x80000000u | 0x0888, XY(9, 7), XY(w - 11, h - 5)},
                               {0x80000000u | 0x8888, XY(3, 1), XY(40, 30)}};
    for (uint32_t i = 0; i < 4; ++i) k.Reg(0x860 + 4 * i, ae[i][0]), k.Reg(0x880 + 4 * i, ae[i][1]), k.Reg(0x8A0 + 4 * i, ae[i][2]);
    k.Reg(0xB24, 1), k.Reg(0xB70, XY(0, 0)), k.Reg(0xB74, XY(w, h));
    k.Reg(0xB80, 1), k.Reg(0xBA4, XY(3, 5)), k.Reg(0xBA8, XY(w - 10, h - 9));
    for (unsigned c = 0; c < 4; ++c) k.Reg(0xB34 + 4 * (c % 3), 0x10000), k.Reg(0xB94 + 4 * c, 0x10000);
    k.Reg(0xA3C, 4915), k.Reg(0xA40, 9667), k.Reg(0xA44, 1802);
    k.Reg(0x5D0, 1), k.Reg(0x5D4, XY(2, 3)), k.Reg(0x5D8, XY(w - 3, h - 3)), k.Reg(0x5DC, 50);
    k.Reg(0x8C0, 0x8088), k.Reg(0x8C4, XY(5, 3)), k.Reg(0x8C8, XY(w - 5, h - 4)), k.Reg(0x8CC, XY(37, 29));
    k.Reg(0x2570, 1 | 3u << 8), k.Reg(0x2574, 1 | 1u << 8 | 1u << 16), k.Reg(0x2578, 1 | 4u << 8 | 2u << 16);
    k.Reg(0x2588, XY(1, 3)), k.Reg(0x258C, XY(w - 3, h - 2)), k.Reg(0x2594, XY(12, boxH)), k.Reg(0x2598, 143165577);
    k.Reg(0x2950, 1), k.Reg(0x2964, thumbRoom);
    k.Reg(0x259C, 1 | 1u << 8), k.Reg(0x25A0, 0), k.Reg(0x25A4, XY(w, h)), k.Reg(0x25A8, XY(40, 32));
    k.Reg(0x2968, 1), k.Reg(0x297C, 1u << 20);
    k.Reg(0x8D0, 1), k.Reg(0x8D4, XY(0, 4)), k.Reg(0x8D8, XY(w, h - 1));
    k.Reg(0x8DC, 0x80000000u), k.Reg(0x91C, XY(8, 8)), k.Reg(0x95C, XY(w - 20, h - 29));
    k.Reg(0x9A0, 1u << 4), k.Reg(0x9B4, 0xFFFF & uint32_t(-4096)), k.Reg(0x9B8, 8192), k.Reg(0x9BC, 0xFFFF & uint32_t(-4096));
    k.Reg(0x25BC, 1u << 1), k.Reg(0x25C0, XY(0, 0)), k.Reg(0x25C4, XY(w, h)), k.Reg(0x2938, 1), k.Reg(0x2610, 1u << 20);
  };
  // Each statistic on its own, in the block's order.
  auto alone = [](Block& k) {
    isp::FEStatsResult r;
    Stats st(k.regs.data(), k.depth);
    isp::festats::InputStages(st);
    isp::festats::MakeImage(st, isp::RawFrame{k.px.data(), k.w, k.h, 2 * k.w, k.depth});
    isp::festats::Shading(st);
    r.statsWidth = st.s.w, r.statsHeight = st.s.h;
    isp::festats::AEWindows(st, &r);
    isp::festats::MakeBayerY(st);
    isp::festats::AFWindows(st, &r);
    isp::festats::Histogram0(st, &r);
    isp::festats::Histogram1(st, &r);
    isp::festats::ColorHistogram(st, &r);
    std::vector<uint8_t> const rows = isp::festats::RowSums(st, &r);
    isp::festats::Tiles(st, &r);
    isp::festats::Thumbnails(st, &r);
    isp::festats::LocalHistogram(st, &r);
    isp::festats::Fpns(st, &r);
    isp::festats::PackMisc(st, rows, &r);
    return r;
  };
  auto same = [](isp::FEStatsResult const& a, isp::FEStatsResult const& b) {
    return a.words == b.words && a.hist == b.hist && a.hist1 == b.hist1 && a.colorHist == b.colorHist &&
           a.misc == b.misc && a.tiles == b.tiles && a.thumbs == b.thumbs && a.localHist == b.localHist &&
           a.fpns == b.fpns && a.statBits == b.statBits && a.afBits == b.afBits && a.dmaBits == b.dmaBits &&
           a.statsWidth == b.statsWidth && a.statsHeight == b.statsHeight;
  };
  struct Case {
    char const* what;
    bool decimated;
    uint32_t thumbRoom;  // 16-bit words
    uint32_t boxH;       // thumbnail box height
  } const cases[] = {{"plain, the thumbnail DMA cut in the second thumbnail", false, 24 * 22 + 300, 10},
                     {"plain, every thumbnail", false, 1u << 20, 10},
                     // Six box rows of 18 cell rows: a box row's rows in several parts of the split.
                     {"plain, six tall box rows", false, 1u << 20, 36},
                     {"decimated, GBRG", true, 1u << 20, 10}};
  unsigned const before = world::Workers();
  for (auto const& c : cases) {
    Block k;
    setUp(k, c.decimated, c.thumbRoom, c.boxH);
    world::SetWorkers(1);
    isp::FEStatsResult const want = alone(k);
    ASSERT_FALSE(want.tiles.empty() || want.thumbs.empty() || want.localHist.empty() || want.fpns.empty()) << c.what;
    for (unsigned workers : {1u, 3u, 8u}) {
      world::SetWorkers(workers);
      isp::FEStatsResult got;
      ASSERT_TRUE(isp::FEStatsBlocks::Compute(k.regs.data(), 0, isp::RawFrame{k.px.data(), k.w, k.h, 2 * k.w, k.depth},
                                              &got));
      EXPECT_TRUE(same(got, want)) << c.what << ", " << workers << " workers";
      EXPECT_TRUE(same(alone(k), want)) << c.what << ", each on its own, " << workers << " workers";
    }
    // Both blocks on one frame: block 1's own thumbnails and windows on block 0's image.
    std::vector<uint32_t> bank(0xA000 / 4, 0);
    std::copy(k.regs.begin(), k.regs.end(), bank.begin() + 0x3000 / 4);
    std::copy(k.regs.begin(), k.regs.end(), bank.begin() + 0x7000 / 4);
    bank[(0x7000 + 0x2574) / 4] = 1 | 6u << 8, bank[(0x7000 + 0x8C0) / 4] = 0x8888, bank[(0x7000 + 0x860) / 4] = 0;
    Block one = k;
    std::copy(bank.begin() + 0x7000 / 4, bank.begin() + 0xA000 / 4, one.regs.begin());
    isp::FEStatsResult const want1 = alone(one);
    isp::RawFrame const f{k.px.data(), k.w, k.h, 2 * k.w, k.depth};
    for (unsigned workers : {1u, 8u}) {
      world::SetWorkers(workers);
      isp::FEStatsResult r0, r1;
      uint32_t const* const banks[2] = {bank.data(), bank.data()};
      isp::FEStatsResult* const out[2] = {&r0, &r1};
      isp::FEStatsTables const none;
      isp::FEStatsTables const* const tables[2] = {&none, &none};
      ASSERT_TRUE(isp::FEStatsBlocks::ComputeBoth(banks, f, out, tables));
      EXPECT_TRUE(same(r0, want)) << c.what << ", block 0 of both, " << workers << " workers";
      EXPECT_TRUE(same(r1, want1)) << c.what << ", block 1 of both, " << workers << " workers";
    }
  }
  world::SetWorkers(before);
}
