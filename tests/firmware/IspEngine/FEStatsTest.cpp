// The front-end statistics block driver writing a shadow configuration,
// that configuration copied into a bank, and the ISP model's statistics
// block computing a frame from the world's raw render: the window sums,
// histograms and tiles against a computation of this test from the same
// raw frame, focus measures against lens blur, and bad input.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "drivers/isp/CFEStatsDrvVuno.h"
#include "fwtest/board_test.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "world.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPFEStatsDrvVuno;
using FEStatsOnBoard = fwtest::BoardTest;

constexpr u32 kW = 320, kH = 240;
constexpr u32 kScratch = 0x0CE00000u;  // a quiet part of the shared window
constexpr u32 kPhys = 0x80000000u;

struct Raw {
  std::vector<uint16_t> px;
  u32 w = kW, h = kH;
  unsigned depth = 10;
  uint16_t At(u32 x, u32 y) const { return px[size_t(y) * w + x]; }
};

Raw Render(world::Scene scene, unsigned depth = 10, u32 w = kW, u32 h = kH, bool noise = true) {
  Raw r;
  r.w = w;
  r.h = h;
  r.depth = depth;
  r.px.resize(size_t(w) * h);
  world::RawRequest rq;
  rq.width = w;
  rq.height = h;
  rq.exposureSeconds = 0.0005;  // the chart's white just below the full well
  rq.bitDepth = depth;
  rq.noise = noise;
  rq.seed = 7;
  world::RenderRaw(scene, {5000, 400}, rq, r.px.data(), w * 2);
  return r;
}

// Per channel (R, Gr, Gb, B) over [x0, x1) x [y0, y1) of an RGGB frame,
// in 16-bit units.
struct Sums {
  uint64_t sum12[4] = {}, sum16[4] = {}, count[4] = {};
};
Sums Expect(std::function<uint16_t(u32, u32)> at, unsigned depth, u32 x0, u32 y0, u32 x1, u32 y1) {
  Sums s;
  for (u32 y = y0; y < y1; ++y)
    for (u32 x = x0; x < x1; ++x) {
      int c = (y & 1) * 2 + (x & 1);
      uint32_t v = uint32_t(at(x, y)) << (16 - depth);
      s.sum12[c] += v >> 4;
      s.sum16[c] += v;
      s.count[c]++;
    }
  return s;
}

struct Outcome {
  _AEAWB_Stat_Elem ae[8] = {};
  _AF_Stat_Elem_Vuno af[16] = {};
  // What the configuration driver's callbacks heard, by source.
  u32 heard[kIspIrqSourceCount] = {};
  bool taken = false;
  uint64_t frames = 0;
};

int Heard(void* context, u32 status, u32 source) {
  static_cast<u32*>(context)[source] |= status;
  return 1;
}

// Programs a shadow configuration through the driver, copies block 0's
// section into bank 0 by PIO, runs one frame through the statistics block
// and reads the results back through the driver.
// Live registers of block 0 in bank 0 (the statistics DMAs are programmed
// there directly, not through a shadow).
void Live(u32 offset, u32 value) { lumoRegWrite32(0x212000000ull + 0x3000 + offset, value); }

Outcome RunFrame(fwtest::BoardTest* t, Raw const& raw, std::function<void(Drv&)> program, u32 frameW = kW,
                 u32 frameH = kH, std::function<void()> live = {}) {
  Outcome o;
  EXPECT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg shadow("S", nullptr, 0, 0);
        Drv drv("FEStatsProcDrv00", nullptr, &shadow, 0x3000);
        drv.Config(frameW, frameH, 0, frameW, frameH);
        drv.DecimationConfig(0, 0);
        program(drv);
        shadow.UpdatePartVer(18);
        ASSERT_EQ(CIspHWRegConfig::pHWBank[0]->CopySectionFrom(&shadow, 18, true, true, true), 0);
        if (live) live();
        auto* config = CConfigDrv::Instance(nullptr);
        for (u32 src : {32u, 34u, 24u, 26u, 30u, 85u}) {
          config->InterruptRegister(src, Heard, o.heard);
          config->Unmask(src);
        }
        isp::RawFrame f{raw.px.data(), raw.w, raw.h, raw.w * 2, raw.depth};
        o.taken = isp::FEStats().FrameEnd(0, 0, f);
        for (int i = 0; i < 50 && isp::FEStats().Frames() == 0; ++i) KS_delay(0, 1);
        o.frames = isp::FEStats().Frames();
        drv.SetReadRegConfig(static_cast<Cfg*>(CIspHWRegConfig::pHWBank[0]));
        for (u32 w = 0; w < 8; ++w) drv.AWBAEStatsGet(&o.ae[w], w);
        for (u32 w = 0; w < 16; ++w) drv.AFStatsGet(&o.af[w], w);
      },
      {}, 10 * board::kSecond));
  return o;
}


void ExpectWindow(_AEAWB_Stat_Elem const& e, Sums const& s, char const* what) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(e.w[c], s.sum12[c]) << what << " channel " << c;
    EXPECT_EQ(e.w[4 + c], s.count[c]) << what << " channel " << c;
    EXPECT_EQ(uint64_t(e.w[16 + c]) | uint64_t(e.w[20 + c]) << 32, s.sum16[c]) << what << " channel " << c;
  }
}

TEST_F(FEStatsOnBoard, WindowSumsAndHistogramsOfAColourChartEqualTheRawFramesOwn) {
  Raw raw = Render({world::SceneKind::kColourChart});
  // The misc statistics DMA: histogram 0 and 1, then the packed window
  // results, cut after the first window's 64 bytes.
  constexpr u32 kMiscBytes = 16384 + 3072 + 4096 + 64;
  uint8_t* misc = reinterpret_cast<uint8_t*>(uintptr_t(kScratch));
  struct Win {
    u32 x0, y0, x1, y1;
  } const wins[] = {
      {0, 0, kW, kH},            // the whole frame
      {52, 40, 108, 120},        // one patch and its edges
      {200, 160, 400, 400},      // reaching past the frame: clipped to it
      {100, 100, 100, 180},      // zero width
  };
  Outcome o = RunFrame(this, raw, [&](Drv& d) {
    for (u32 i = 0; i < 4; ++i) {
      d.AWBAECongfig(i, true);
      d.AWBAEWindowCongfig(i, wins[i].x0, wins[i].y0, wins[i].x1, wins[i].y1);
    }
    d.AWBAECongfig(8, true);  // no ninth window: ignored, window 0 keeps its start
    d.LumaRowSumEnable(false);
    d.ColorHistogramEnable(true);
    d.ColorHistogramRegionSet(0, 0, kW, kH);
    d.ColorHistograLumaThresholdSet(0, 0x1000);  // dark cells stay out
    d.HistogramEnable(true);
    d.HistogramConfig(0);
    d.HistogramRegionSet(0, 0, kW, kH);
    for (u32 k = 0; k < 3; ++k) d.HistogramScaleOffsetSet(k, 0x10000, 0);
    d.Histogram1Enable(true);
    d.Histogram1RegionSet(0, 0, kW, kH);
    for (u32 k = 0; k < 4; ++k) d.Histogram1ScaleOffsetSet(k, 0x18000, 0x1000);  // x1.5 above 1/16
  }, kW, kH, [&] {
    std::memset(misc, 0xA5, kMiscBytes + 256);  // the window is mapped once the board runs
    Live(0x28D8, 1);
    Live(0x28E8, kPhys + kScratch);
    Live(0x28EC, kMiscBytes / 4);
  });
  ASSERT_TRUE(o.taken);
  ASSERT_EQ(o.frames, 1u);
  auto at = [&](u32 x, u32 y) { return raw.At(x, y); };
  ExpectWindow(o.ae[0], Expect(at, 10, 0, 0, kW, kH), "whole frame");
  ExpectWindow(o.ae[1], Expect(at, 10, 52, 40, 108, 120), "patch");
  ExpectWindow(o.ae[2], Expect(at, 10, 200, 160, kW, kH), "clipped");
  ExpectWindow(o.ae[3], Sums{}, "zero width");
  EXPECT_EQ(o.heard[32], 0xFu << 16);  // the four enabled windows
  EXPECT_EQ(o.heard[34], 1u);          // AF window 0, enabled by default
  EXPECT_EQ(o.heard[85], 1u);          // block 0's frame done
  EXPECT_EQ(o.heard[24], 1u << 30);    // statistics written
  EXPECT_EQ(o.heard[30], 1u << 24 | 1u << 26 | 1u << 27);  // histograms, packed results
  EXPECT_EQ(o.heard[26], 0u);                   // no row sum

  std::vector<u32> h(768), h1(1024);
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x) {
      int c = (y & 1) * 2 + (x & 1);
      u32 v = u32(raw.At(x, y)) << 6;
      h[256 * (c == 0 ? 0 : c == 3 ? 2 : 1) + (v >> 8)]++;
      uint64_t d = v > 0x1000 ? v - 0x1000 : 0;
      h1[256 * c + std::min<uint64_t>((d * 0x18000) >> 24, 255)]++;
    }
  // The colour histogram from the cells' chromaticity, Y from the block's
  // default weights (4899, 9617, 1868; Q14).
  std::vector<u32> ch(4096);
  for (u32 cy = 0; cy < kH / 2; ++cy)
    for (u32 cx = 0; cx < kW / 2; ++cx) {
      uint64_t r = u32(raw.At(2 * cx, 2 * cy)) << 6, gr = u32(raw.At(2 * cx + 1, 2 * cy)) << 6,
               gb = u32(raw.At(2 * cx, 2 * cy + 1)) << 6, b = u32(raw.At(2 * cx + 1, 2 * cy + 1)) << 6;
      uint64_t g = (gr + gb) / 2, yv = (4899 * r + 9617 * g + 1868 * b) >> 14, sum = r + g + b;
      if (yv < 0x1000 || sum == 0) continue;
      ch[std::min<uint64_t>(b * 64 / sum, 63) * 64 + std::min<uint64_t>(r * 64 / sum, 63)]++;
    }
  std::vector<u32> colour(4096), hist(768), hist1(1024);
  std::memcpy(colour.data(), misc, 16384);
  std::memcpy(hist.data(), misc + 16384, 3072);
  std::memcpy(hist1.data(), misc + 16384 + 3072, 4096);
  EXPECT_EQ(colour, ch);
  EXPECT_GT(*std::max_element(ch.begin(), ch.end()), 0u);
  EXPECT_EQ(hist, h);
  EXPECT_EQ(hist1, h1);
  EXPECT_EQ(isp::Model().TableData(0, 22), h);  // the result tables hold the same
  // The first packed element is window 0's first 16 words; the DMA stopped
  // at its programmed size.
  EXPECT_EQ(std::memcmp(misc + 16384 + 7168, o.ae[0].w, 64), 0);
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(misc[kMiscBytes + i], 0xA5) << i;
  EXPECT_EQ(isp::FEStats().DmaClipped(), 1u);
}

TEST_F(FEStatsOnBoard, DecimatedGradientWindowsAndTilesFollowTheMeansOfEachBayerPhase) {
  Raw raw = Render({world::SceneKind::kGradient, 0.4}, 12, 640, 480);
  uint8_t* tiles = reinterpret_cast<uint8_t*>(uintptr_t(kScratch));
  Outcome o = RunFrame(
      this, raw,
      [&](Drv& d) {
        d.DecimationConfig(1, 1);
        d.SDECRegionSet(0, 0, kW, kH);  // origin, decimated size
        d.AWBAECongfig(0, true);
        d.AWBAEWindowCongfig(0, 40, 20, 200, 180);
        d.TileRegisonSet(0, 0, kW, kH);
        d.TileIntervalSet(64, 64);  // 5 x 4 tiles of 64 x 64 (the last row 48 high)
      },
      640, 480,
      [] {
        Live(0x28F0, 1);
        Live(0x2900, kPhys + kScratch);
        Live(0x2904, 5 * 4 * 16);
      });
  ASSERT_EQ(o.frames, 1u);
  // A decimated sample is the rounded mean of the 2 x 2 input samples of its phase.
  auto at = [&](u32 x, u32 y) {
    u32 sum = 0;
    for (u32 j = 0; j < 2; ++j)
      for (u32 i = 0; i < 2; ++i) sum += raw.At(((x >> 1) * 2 + i) * 2 + (x & 1), ((y >> 1) * 2 + j) * 2 + (y & 1));
    return uint16_t((sum + 2) / 4);
  };
  ExpectWindow(o.ae[0], Expect(at, 12, 40, 20, 200, 180), "decimated window");
  // Tile (1, 3): x 64..128, y 192..240, 32 x 24 Bayer cells: R, green for
  // slot 0 and luma for slots 1-3, B, each pixel with its cell's colour,
  // summed at 16 bits into 8-bit units; the pixel count.
  u32 rec[16];
  std::memcpy(rec, tiles + (3 * 5 + 1) * 64, 64);
  uint64_t r = 0, g = 0, b = 0, y = 0;
  for (u32 cy = 96; cy < 120; ++cy)
    for (u32 cx = 32; cx < 64; ++cx) {
      u32 v[4];
      for (u32 c = 0; c < 4; ++c) v[c] = u32(at(2 * cx + (c & 1), 2 * cy + (c >> 1))) << 4;
      u32 gm = (v[1] + v[2]) / 2;
      r += 4 * v[0], g += 4 * gm, b += 4 * v[3], y += 4 * ((77 * v[0] + 150 * gm + 29 * v[3]) >> 8);
    }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rec[k], (r + 128) >> 8) << k;
    EXPECT_EQ(rec[4 + k], ((k == 0 ? g : y) + 128) >> 8) << k;
    EXPECT_EQ(rec[8 + k], (b + 128) >> 8) << k;
    EXPECT_EQ(rec[12 + k], 64u * 48) << k;
  }
  // A gradient left to right: each tile of a row brighter than the last.
  u32 prev = 0;
  for (u32 tx = 0; tx < 5; ++tx) {
    std::memcpy(rec, tiles + tx * 64, 64);
    EXPECT_GT(rec[0], prev);
    prev = rec[0];
  }
}

// A chart seen through a lens focused nearer or farther than the chart:
// the focus filters' sums fall with the blur and peak in focus.
TEST_F(FEStatsOnBoard, FocusMeasuresRiseAndFallWithTheLensBlur) {
  u32 const kBandPassThreshold[2] = {4000, 2000}, kIIRThreshold = 1000;
  // AF window 0 over the frame: a horizontal difference filter and the
  // 3 x 3 edge filter of colour space 1, each with a threshold (a sum of
  // plain absolute differences across an edge does not change with blur);
  // a band-pass across and one down the rows, and the two IIR sections as
  // second differences with feedback, their line starts left out.
  std::vector<u32> bank(0x20000 / 4);
  ASSERT_TRUE(RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg shadow("S", nullptr, 0, 0);
        Drv d("FEStatsProcDrv00", nullptr, &shadow, 0x3000);
        d.Config(kW, kH, 0, kW, kH);
        d.DecimationConfig(0, 0);
        d.AFCongfig(0, true);
        d.AFWindowCongfig(0, 0, 0, kW, kH);
        i16 horz[4][4] = {{-16384, 16384, 0, 0}, {0}, {0}, {0}};
        d.AFHorzFiltCoefSet(horz);
        d.AFHorzFiltEnableSet(true, false, false, false);
        d.AFHorzFiltThdSet(2000, 0, 0, 0);  // responses of soft edges drop out
        i16 k0[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
        d.SetAF2DFilterCoef(1, 0, k0);
        d.AFBayerYFiltEnableSet(true, false);
        d.AFbayerYThdF0Set(2000);
        i16 const across[8] = {-4096, 0, 8192, 0, -4096}, smooth[3] = {1, 2, 1};
        i16 const along[8] = {8192}, down[3] = {-1, 2, -1};
        d.SetAFYBPHorizCoeff(1, 0, across);
        d.SetAFYBPVertCoeff(1, 0, smooth);
        d.SetAFYBPHorizCoeff(1, 1, along);
        d.SetAFYBPVertCoeff(1, 1, down);
        d.AFBayerYBPFiltEnableSet(true, true);
        i16 const section[6] = {4096, -8192, 4096, -4096, 0, 0};
        d.AFHIIRCoeffSet(1, 0, section);
        d.AFVIIRCoeffSet(1, 0, section);
        d.AFBayerYHIIRFiltEnableSet(true);
        d.AFBayerYVIIRFiltEnableSet(true);
        d.AFFiltIIRBoundarySet(1);
        d.AFhiirBayerYThdSet(kIIRThreshold);
        d.AFviirBayerYThdSet(kIIRThreshold);
        std::memcpy(bank.data(), shadow.Image(), 0x20000);
      },
      {}, 10 * board::kSecond));
  // The band-pass thresholds have no driver operation: set in the bank.
  bank[(0x3000 + 0xB0C) / 4] = kBandPassThreshold[0];
  bank[(0x3000 + 0xB10) / 4] = kBandPassThreshold[1];
  double const focus[] = {0.3, 0.6, 1.0, 1.5, 2.5};  // metres; the chart stands at 1 m
  std::vector<uint64_t> fir, twoD, bp0, bp1, hiir, viir;
  for (double f : focus) {
    world::Scene chart{world::SceneKind::kColourChart};
    chart.blur = world::BlurForFocus(f, 1.0, 0.02);
    Raw raw = Render(chart, 10, kW, kH, false);
    isp::RawFrame frame{raw.px.data(), raw.w, raw.h, raw.w * 2, raw.depth};
    isp::FEStatsResult r;
    ASSERT_TRUE(isp::FEStatsBlocks::Compute(bank.data(), 0x3000, frame, &r));
    auto pair = [&](uint32_t lo, uint32_t hi) {
      uint64_t v = 0;
      for (auto const& [off, word] : r.words) {
        if (off == lo) v |= word;
        if (off == hi) v |= uint64_t(word) << 32;
      }
      return v;
    };
    fir.push_back(pair(0x1400, 0x1600));
    twoD.push_back(pair(0x1410, 0x1610));
    bp0.push_back(pair(0x2100, 0x2180));
    bp1.push_back(pair(0x2104, 0x2184));
    hiir.push_back(pair(0x2000, 0x2040));
    viir.push_back(pair(0x2080, 0x20C0));
  }
  // Rising up to the chart's distance, falling beyond it.
  for (auto const* m : {&fir, &twoD}) {
    EXPECT_LT((*m)[0], (*m)[1]);
    EXPECT_LT((*m)[1], (*m)[2]);
    EXPECT_GT((*m)[2], (*m)[3]);
    EXPECT_GT((*m)[3], (*m)[4]);
  }
  // The band-pass and IIR sums peak in focus and fall on either side; at
  // 0.3 m the world's blur (seven samples 2/3 sigma apart) is a staircase
  // of sharp steps these untuned filters see, so that point is only below
  // the peak.
  char const* const names[4] = {"band-pass 0", "band-pass 1", "horizontal IIR", "vertical IIR"};
  std::vector<uint64_t> const* bands[4] = {&bp0, &bp1, &hiir, &viir};
  for (int b = 0; b < 4; ++b) {
    std::vector<uint64_t> const& m = *bands[b];
    std::printf("%s: %llu %llu %llu %llu %llu\n", names[b], (unsigned long long)m[0], (unsigned long long)m[1],
                (unsigned long long)m[2], (unsigned long long)m[3], (unsigned long long)m[4]);
    EXPECT_LT(m[0], m[2]) << names[b];
    EXPECT_LT(m[1], m[2]) << names[b];
    EXPECT_GT(m[2], m[3]) << names[b];
    EXPECT_GT(m[3], m[4]) << names[b];
  }
}

// The direct-register driver: instance 1 sees the banks swapped; the
// statistics DMA it programs receives the packed results of a frame.
TEST_F(FEStatsOnBoard, TheLiveDriverProgramsItsBankAndReadsTheFramesResults) {
  Raw raw = Render({world::SceneKind::kColourChart});
  _AEAWB_Stat_Elem e{};
  u32 inBank1 = 0, inBank0 = 0, rawInBank1 = 0;
  uint8_t* misc = reinterpret_cast<uint8_t*>(uintptr_t(kScratch));
  ASSERT_TRUE(RunInTask(
      [&] {
        CFEStatsDrvVuno other("Driver01", nullptr, 1, false);
        other.AWBAEWindowCongfig(7, 8, 8, 16, 16);  // its bank 0 is hardware bank 1
        inBank1 = lumoRegRead32(0x212100000ull + 0x3000 + 0x880 + 28);
        inBank0 = lumoRegRead32(0x212000000ull + 0x3000 + 0x880 + 28);
        other.RawDMADrvGet()->Enable(true);  // its raw input DMA, also in hardware bank 1
        rawInBank1 = lumoRegRead32(0x212100000ull + 0x878) & 1;

        CFEStatsDrvVuno d("Driver00", nullptr, 0, false);
        d.Config(kW, kH, 0, kW, kH);
        d.DecimationConfig(0, 0);
        d.LumaRowSumEnable(false);
        d.ColorHistogramEnable(false);
        d.HistogramEnable(false);
        d.Histogram1Enable(false);
        d.AFCongfig(0, false);
        d.AWBAECongfig(0, true);
        d.AWBAEWindowCongfig(0, 100, 60, 220, 180);
        std::memset(misc, 0, 256);
        d.StatsDMATransfer(kScratch, 0, 96, 0);
        isp::RawFrame f{raw.px.data(), raw.w, raw.h, raw.w * 2, raw.depth};
        ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, f));
        for (int i = 0; i < 50 && isp::FEStats().Frames() == 0; ++i) KS_delay(0, 1);
        d.AWBAEStatsGet(&e, 0);
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(inBank1, 8u | 8u << 16);  // window 7's start word
  EXPECT_NE(inBank0, 8u | 8u << 16);
  EXPECT_EQ(rawInBank1, 1u);
  ExpectWindow(e, Expect([&](u32 x, u32 y) { return raw.At(x, y); }, 10, 100, 60, 220, 180), "live");
  EXPECT_EQ(std::memcmp(misc, e.w, 64), 0);  // the packed element, 64 bytes without the extended words
}

// The live driver's DMA report names the statistics DMAs of its bank that
// are on, the tile DMA with its grid; its resume hook is registered while a
// driver exists and reloads the default table into all four blocks.
TEST_F(FEStatsOnBoard, TheLiveDriverReportsItsDmasAndReloadsItsTablesOnResume) {
  std::string none, all, afterOff;
  static bool hookWhileTwo = false, hookWhileOne = false, hookAfter = true;
  static u32 reloaded[4] = {}, expected = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        auto* d = new CFEStatsDrvVuno("Driver00", nullptr, 0, false);
        auto* other = new CFEStatsDrvVuno("Driver03", nullptr, 3, true);
        hookWhileTwo = CISPFEStatsDrv::resumeFunc == &CFEStatsDrvVuno::Resume;
        CLogger::Print("<none>\n");
        d->DMAInfo();
        d->TileRegisonSet(0, 0, 640, 480);
        d->TileIntervalSet(32, 40);
        d->StatsDMATransfer(0, kScratch, 0, 4096, 0, 0);
        d->ThumbnailDMATransfer(kScratch + 0x10000, 1024);
        d->LocalHistogramDMATransfer(kScratch + 0x20000, 1024);
        d->FPNSDMATransfer(kScratch + 0x30000);
        CLogger::Print("<all>\n");
        d->DMAInfo();
        d->StatsDMATransfer(0, 0, 0, 0, 0, 0);
        d->ThumbnailDMATransfer(0, 0);
        CLogger::Print("<two>\n");
        d->DMAInfo();
        CLogger::Print("<end>\n");
        // A table register of each block and bank, cleared, then resumed.
        u32 off = 0, value = 0;
        CISPFEStatsDrvVuno::DefaultTableEntry(false, 14, &off, &value);
        expected = value;
        u64 const blocks[4] = {0x212003000ull, 0x212007000ull, 0x212103000ull, 0x212107000ull};
        for (u64 b : blocks) lumoRegWrite32(b + off, 0);
        CISPFEStatsDrv::resumeFunc();
        for (int i = 0; i < 4; ++i) reloaded[i] = lumoRegRead32(blocks[i] + off);
        delete other;
        hookWhileOne = CISPFEStatsDrv::resumeFunc == &CFEStatsDrvVuno::Resume;
        delete d;
        hookAfter = CISPFEStatsDrv::resumeFunc != nullptr;
      },
      {}, board::kSecond));
  RunFor(10 * board::kMillisecond);
  std::string const t = TerminalText();
  auto between = [&](char const* a, char const* b) {
    size_t const i = t.find(a), j = t.find(b);
    return i == std::string::npos || j == std::string::npos || j < i ? std::string("?")
                                                                      : t.substr(i + std::strlen(a), j - i - std::strlen(a));
  };
  none = between("<none>\n", "<all>\n");
  all = between("<all>\n", "<two>\n");
  afterOff = between("<two>\n", "<end>\n");
  EXPECT_EQ(none, "");
  EXPECT_EQ(all, " TilesX: (#0016), TilesY: (#0015) \n Thumbnail enabled. \n LocalHist enabled. \n FPNS enabled. \n");
  EXPECT_EQ(afterOff, " LocalHist enabled. \n FPNS enabled. \n");
  EXPECT_TRUE(hookWhileTwo);
  EXPECT_TRUE(hookWhileOne);
  EXPECT_FALSE(hookAfter);
  ASSERT_NE(expected, 0u);
  for (u32 v : reloaded) EXPECT_EQ(v, expected);
}


// The live lens-shading stage's table DMA ("LSCDMA", at 0x3E8 of the block)
// follows the block's bank: base, stride and format as set; the window the
// region needs as the table-window rule gives it; off with the stage, or for
// a null table. A region left empty takes the block's frame.
TEST_F(FEStatsOnBoard, TheLiveLensShadingStageProgramsItsTableDmaInTheBankInUse) {
  static u32 dma[2][8] = {}, off[3] = {}, want[4] = {}, wantFrame[2] = {}, frameWindow = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        auto* d = new CFEStatsDrvVuno("Driver00", nullptr, 0, false);
        auto* l = static_cast<CLSCDrvVuno*>(d->LSCDrvGet());
        ASSERT_NE(l->TableDMA(), nullptr);
        u64 const at[2] = {0x212003000ull + 0x3E8, 0x212103000ull + 0x3E8};
        for (u64 a : at)
          for (u32 k = 0; k < 8; ++k) lumoRegWrite32(a + 4 * k, 0);
        d->RegisterBankSelect(1);
        d->Config(1632, 1228, 0, 1632, 1228);
        l->RegionSet(0, 0, 1632, 1228);
        l->GridIntervalSet(50, 50, 0);  // cells of 51 samples
        l->GridOffsetSet(0, 0);
        l->GridSpacingSet(0, 0);
        l->ConfigPixelFormat(4, 1);
        l->LSCTableSet(kScratch, 128);
        l->LSCDMASizeConfig();
        for (u32 b = 0; b < 2; ++b)
          for (u32 k = 0; k < 8; ++k) dma[b][k] = lumoRegRead32(at[b] + 4 * k);
        u16 w, h, xs, ys;
        GetLSCDMASetting(u32((1ull << 32) / 51), u32((1ull << 32) / 51), 0, 0, 0, 0, 0, 0, 1632, 1228, &w, &h, &xs, &ys);
        want[0] = w, want[1] = h, want[2] = xs, want[3] = ys;
        // No region: the block's frame, a smaller one here.
        d->Config(816, 614, 0, 816, 614);
        l->RegionSet(0, 0, 0, 0);
        l->LSCDMASizeConfig();
        frameWindow = lumoRegRead32(at[1] + 4 * 7);
        GetLSCDMASetting(u32((1ull << 32) / 51), u32((1ull << 32) / 51), 0, 0, 0, 0, 0, 0, 816, 614, &w, &h, &xs, &ys);
        wantFrame[0] = w, wantFrame[1] = h;
        l->Enable(true);
        l->Enable(false);
        off[0] = lumoRegRead32(at[1]) & 1;
        l->LSCTableSet(kScratch, 128);
        off[1] = lumoRegRead32(at[1]) & 1;
        l->LSCTableSet(0, 128);
        off[2] = lumoRegRead32(at[1]) & 1;
        delete d;
      },
      {}, board::kSecond));
  EXPECT_EQ(dma[1][0] & 1, 1u) << "enabled in the bank in use";
  EXPECT_EQ((dma[1][3] >> 8) & 0xFF, 4u) << "16-bit samples";
  EXPECT_EQ((dma[1][3] >> 16) & 1, 1u);
  EXPECT_EQ(dma[1][4], CDMADrv::PhysicalAddress(kScratch, 64));
  EXPECT_EQ(dma[1][5] & 0xFFC0, 128u);
  // 1632 samples over cells of 51: 34 table samples (R and Gr of 17 columns).
  EXPECT_EQ(want[0], 34u);
  EXPECT_EQ(dma[1][7], want[0] | want[1] << 16);
  EXPECT_EQ(dma[1][6], want[2] | want[3] << 16);
  EXPECT_EQ(std::vector<u32>(dma[0], dma[0] + 8), std::vector<u32>(8, 0u)) << "the other bank untouched";
  EXPECT_EQ(frameWindow, wantFrame[0] | wantFrame[1] << 16);
  EXPECT_LT(wantFrame[0], want[0]);
  EXPECT_EQ(off[0], 0u) << "off with the stage";
  EXPECT_EQ(off[1], 1u);
  EXPECT_EQ(off[2], 0u) << "a null table";
}

// ---- the input stages, thumbnails and the local histogram ----

// Cases run one after the other on block 0 of bank 0 through the live
// driver: each frame the block's defaults, AE window 0 and AF window 0 over
// the whole frame, the other statistics off, the input stages bypassed;
// then the case's settings.
void LiveFrames(fwtest::BoardTest* t, Raw const& raw, size_t cases, std::function<void(CFEStatsDrvVuno&, size_t)> program,
                std::function<void(CFEStatsDrvVuno&, size_t)> read) {
  EXPECT_TRUE(t->RunInTask(
      [&] {
        for (size_t i = 0; i < cases; ++i) {
          CFEStatsDrvVuno d("Driver00", nullptr, 0, false);
          d.Config(kW, kH, 0, kW, kH);
          d.DecimationConfig(0, 0);
          d.LumaRowSumEnable(false);
          d.ColorHistogramEnable(false);
          d.HistogramEnable(false);
          d.Histogram1Enable(false);
          d.AWBAECongfig(0, true);
          d.AWBAEWindowCongfig(0, 0, 0, kW, kH);
          d.AFCongfig(0, true);
          d.AFWindowCongfig(0, 0, 0, kW, kH);
          d.IBLCDrvGet()->Enable(false);
          d.AFIBLCDrvGet()->Enable(false);
          d.SlinEnable(false);
          for (u32 k = 0; k < 6; ++k) d.ThumbnailEnable(k, false);
          d.LocalHistogramEnable(false);
          u32 const none[9] = {};
          d.LocalStatCCMSet(none);
          program(d, i);
          uint64_t const before = isp::FEStats().Frames();
          isp::RawFrame f{raw.px.data(), raw.w, raw.h, raw.w * 2, raw.depth};
          ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, f));
          for (int k = 0; k < 50 && isp::FEStats().Frames() == before; ++k) KS_delay(0, 1);
          ASSERT_EQ(isp::FEStats().Frames(), before + 1);
          read(d, i);
        }
      },
      {}, 20 * board::kSecond));
}

u32 S17(int32_t v) { return u32(v) & 0x1FFFF; }
int64_t GainOffsetClip(int64_t v, int64_t gain, int64_t a, int64_t b) {
  return std::clamp<int64_t>(((v + a) * gain >> 12) + b, 0, 65535);
}
// A 257-node curve at a 16-bit sample, linear between the nodes.
int64_t CurveAt(std::vector<u32> const& t, int64_t v) {
  int64_t const i = std::min<int64_t>(v >> 8, 255), f = v - 256 * i;
  int64_t const lo = std::min<u32>(t[i], 65535), hi = std::min<u32>(t[i + 1], 65535);
  return std::clamp<int64_t>(lo + (((hi - lo) * f) >> 8), 0, 65535);
}

// Linearisation, the black level, the statistics gain stage and the AF gain
// stage, each switched on through the driver: the AE window's 16-bit sums
// and the AF window's Bayer-Y sum are those of the raw frame through the
// stages' arithmetic, the AE path through the statistics gain stage, the AF
// path through the AF gain stage.
TEST_F(FEStatsOnBoard, InputStagesChangeTheWindowsAsTheirRegistersSay) {
  Raw raw = Render({world::SceneKind::kColourChart});
  std::vector<u32> square(257);
  for (u32 i = 0; i < 257; ++i) square[i] = i * i;  // 65,536 at the top: limited to 16 bits
  using Level = std::function<int64_t(int64_t)>;
  Level const same = [](int64_t v) { return v; };
  struct Case {
    char const* block;
    char const* setting;
    std::function<void(CFEStatsDrvVuno&)> program;
    Level stats, af;
  } const cases[] = {
      {"none", "all bypassed", [](CFEStatsDrvVuno&) {}, same, same},
      {"IBLC", "gain 2.0, offset -1024",
       [](CFEStatsDrvVuno& d) {
         for (u32 c = 0; c < 4; ++c) d.IBLCDrvGet()->GainSet(c, 0x2000), d.IBLCDrvGet()->OffsetsSet(c, S17(-1024), 0);
         d.IBLCDrvGet()->Enable(true);
       },
       [](int64_t v) { return GainOffsetClip(v, 0x2000, -1024, 0); }, same},
      {"AFIBLC", "gain 0.5, post-offset 300",
       [](CFEStatsDrvVuno& d) {
         for (u32 c = 0; c < 4; ++c) d.AFIBLCDrvGet()->GainSet(c, 0x800), d.AFIBLCDrvGet()->OffsetsSet(c, 0, 300);
         d.AFIBLCDrvGet()->Enable(true);
       },
       same, [](int64_t v) { return GainOffsetClip(v, 0x800, 0, 300); }},
      {"SLIN", "curve (i^2 at node i), on",
       [&](CFEStatsDrvVuno& d) {
         std::vector<u32> t = square;
         ASSERT_EQ(d.SLinMemAccess(4, t.data(), 0, 257, true), 0);
         d.SlinEnable(true);
       },
       [&](int64_t v) { return CurveAt(square, v); }, [&](int64_t v) { return CurveAt(square, v); }},
      {"SLIN", "curve loaded, off",
       [&](CFEStatsDrvVuno& d) {
         std::vector<u32> t = square;
         ASSERT_EQ(d.SLinMemAccess(4, t.data(), 0, 257, true), 0);
       },
       same, same},
      {"BLC + IBLC", "pedestal 4096 off, then gain 1.5 clipped at 40000",
       [](CFEStatsDrvVuno& d) {
         for (u32 c = 0; c < 4; ++c) {
           d.BLCDrvGet()->GainSet(c, 0x1000), d.BLCDrvGet()->OffsetsSet(c, S17(-4096), 0);
           d.IBLCDrvGet()->GainSet(c, 0x1800), d.IBLCDrvGet()->OffsetsSet(c, 0, 0);
           d.IBLCDrvGet()->ClipsSet(c, 0, 40000);
         }
         d.BLCDrvGet()->Enable(true);
         d.IBLCDrvGet()->Enable(true);
       },
       [](int64_t v) { return std::min<int64_t>(GainOffsetClip(GainOffsetClip(v, 0x1000, -4096, 0), 0x1800, 0, 0), 40000); },
       [](int64_t v) { return GainOffsetClip(v, 0x1000, -4096, 0); }},
  };
  size_t const n = sizeof cases / sizeof cases[0];
  std::vector<_AEAWB_Stat_Elem> ae(n);
  std::vector<_AF_Stat_Elem_Vuno> af(n);
  LiveFrames(
      this, raw, n, [&](CFEStatsDrvVuno& d, size_t i) { cases[i].program(d); },
      [&](CFEStatsDrvVuno& d, size_t i) {
        d.AWBAEStatsGet(&ae[i], 0);
        d.AFStatsGet(&af[i], 0);
      });
  std::printf("%-10s %-48s %14s %14s %14s %14s\n", "block", "setting", "R sum", "model", "AF Y sum", "model");
  for (size_t i = 0; i < n; ++i) {
    Case const& c = cases[i];
    uint64_t want[4] = {}, wantY = 0;
    for (u32 y = 0; y < kH; ++y)
      for (u32 x = 0; x < kW; ++x) want[(y & 1) * 2 + (x & 1)] += uint64_t(c.stats(int64_t(raw.At(x, y)) << 6));
    for (u32 cy = 0; cy < kH / 2; ++cy)
      for (u32 cx = 0; cx < kW / 2; ++cx) {
        auto at = [&](u32 dx, u32 dy) { return c.af(int64_t(raw.At(2 * cx + dx, 2 * cy + dy)) << 6); };
        int64_t const yv = (4899 * at(0, 0) + 9617 * ((at(1, 0) + at(0, 1)) / 2) + 1868 * at(1, 1)) >> 14;
        wantY += uint64_t(std::clamp<int64_t>(yv, 0, 65535));
      }
    uint64_t got[4];
    for (u32 k = 0; k < 4; ++k) got[k] = uint64_t(ae[i].w[16 + k]) | uint64_t(ae[i].w[20 + k]) << 32;
    uint64_t const gotY = uint64_t(af[i].w[12]) | uint64_t(af[i].w[13]) << 32;
    std::printf("%-10s %-48s %14llu %14llu %14llu %14llu\n", c.block, c.setting, (unsigned long long)got[0],
                (unsigned long long)want[0], (unsigned long long)gotY, (unsigned long long)wantY);
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << c.block << ": " << c.setting << ", channel " << k;
    EXPECT_EQ(gotY, wantY) << c.block << ": " << c.setting;
  }
  // The stages changed what they say: the plain frame differs from each.
  for (size_t i = 1; i < n; ++i) {
    bool const changed = std::memcmp(&ae[i], &ae[0], sizeof ae[0]) != 0 || af[i].w[12] != af[0].w[12];
    EXPECT_EQ(changed, i != 4) << cases[i].block << ": " << cases[i].setting;
  }
}

// Thumbnails and the local histogram, switched on through the driver and
// written by their DMAs: each sample is the documented function of the
// frame's cells through the local-statistics matrix, the input select and
// the colour-conversion gamma.
TEST_F(FEStatsOnBoard, ThumbnailsAndTheLocalHistogramFollowTheirRegisters) {
  Raw raw = Render({world::SceneKind::kColourChart});
  constexpr u32 kThumbAt = kScratch + 0x40000, kLocalAt = kScratch + 0x80000;
  constexpr u32 kX0 = 4, kY0 = 3, kF = 8, kTW = 30, kTH = 20;  // an odd first row: its cells start a row down
  std::vector<u32> root(257);
  for (u32 i = 0; i < 257; ++i) root[i] = u32(std::min(65535.0, 4096.0 * std::sqrt(double(i))));
  struct Thumb {
    u32 index, generator, input;
  };
  struct Case {
    char const* setting;
    std::vector<Thumb> thumbs;
    u32 localInput, localBins;
    std::array<i32, 9> matrix;  // all 0: never programmed
    std::array<i32, 3> pre, post;
    bool gamma;
  } const cases[] = {
      {"mean luma, maximum G, minimum luma; local G in 32 bins", {{0, 0, 0}, {2, 1, 1}, {5, 2, 3}}, 1, 32, {}, {}, {},
       false},
      {"matrix 2 R, (R + B) / 2 as B, pre-offset -512: mean luma, mean B; local luma in 64 bins",
       {{1, 0, 0}, {3, 3, 2}},
       3,
       64,
       {8192, 0, 0, 0, 4096, 0, 2048, 0, 2048},
       {-512, -512, -512},
       {0, 100, 0},
       false},
      {"gamma (square root) on the luma: mean; local gamma luma in 32 bins", {{4, 0, 7}}, 7, 32, {}, {}, {}, true},
      {"the colour inputs 4-6: mean B, mean R, maximum G; local R in 32 bins", {{0, 0, 6}, {1, 0, 4}, {3, 1, 5}}, 4, 32, {},
       {}, {}, false},
  };
  size_t const n = sizeof cases / sizeof cases[0];
  std::vector<std::vector<uint16_t>> thumbs(n), local(n);
  u32 const across = kW / 40, down = kH / 32;
  LiveFrames(
      this, raw, n,
      [&](CFEStatsDrvVuno& d, size_t i) {
        Case const& c = cases[i];
        d.ThumbnailRegionSet(kX0, kY0, kX0 + kF * kTW, kY0 + kF * kTH);
        d.ThumbnailDownsampleFactorSet(kF, kF);
        for (Thumb const& t : c.thumbs) {
          d.ThumbnailEnable(t.index, true);
          d.ThumbnailConfig(t.index, t.generator, t.input);
        }
        u32 m[9];
        for (u32 k = 0; k < 9; ++k) m[k] = u32(c.matrix[k]);
        d.LocalStatCCMSet(m);
        d.LocalStatOffsetSet(c.pre.data(), c.post.data());
        if (c.gamma) {
          std::vector<u16> g(root.begin(), root.end());
          ASSERT_EQ(d.SetCSCGamma(g.data(), 257), 0);
        }
        d.LocalHistRegionSet(0, 0, kW, kH);
        d.LocalHistogramBlockSizeSet(40, 32);
        d.LocalHistogramConfig(c.localInput);
        d.LocalHistogramEnable(true);
        u32 const thumbBytes = u32(c.thumbs.size()) * kTW * kTH * 2, localBytes = across * down * c.localBins * 2;
        std::memset(reinterpret_cast<void*>(uintptr_t(kThumbAt)), 0xEE, thumbBytes + 64);
        std::memset(reinterpret_cast<void*>(uintptr_t(kLocalAt)), 0xEE, localBytes + 64);
        d.ThumbnailDMATransfer(kThumbAt, thumbBytes);
        d.LocalHistogramDMATransfer(kLocalAt, localBytes);
      },
      [&](CFEStatsDrvVuno&, size_t i) {
        Case const& c = cases[i];
        auto const* t = reinterpret_cast<uint16_t const*>(uintptr_t(kThumbAt));
        auto const* l = reinterpret_cast<uint16_t const*>(uintptr_t(kLocalAt));
        thumbs[i].assign(t, t + c.thumbs.size() * kTW * kTH + 1);  // and the word behind
        local[i].assign(l, l + across * down * c.localBins + 1);
      });
  for (size_t i = 0; i < n; ++i) {
    Case const& c = cases[i];
    bool const matrix = std::any_of(c.matrix.begin(), c.matrix.end(), [](i32 v) { return v != 0; });
    // The local statistics' sample of cell (cx, cy) for an input.
    auto sample = [&](u32 cx, u32 cy, u32 input) {
      int64_t v[3] = {int64_t(raw.At(2 * cx, 2 * cy)) << 6,
                      ((int64_t(raw.At(2 * cx + 1, 2 * cy)) << 6) + (int64_t(raw.At(2 * cx, 2 * cy + 1)) << 6)) / 2,
                      int64_t(raw.At(2 * cx + 1, 2 * cy + 1)) << 6};
      if (matrix) {
        int64_t const in[3] = {v[0] + c.pre[0], v[1] + c.pre[1], v[2] + c.pre[2]};
        for (u32 r = 0; r < 3; ++r)
          v[r] = std::clamp<int64_t>(
              ((c.matrix[3 * r] * in[0] + c.matrix[3 * r + 1] * in[1] + c.matrix[3 * r + 2] * in[2]) >> 12) + c.post[r],
              0, 65535);
      }
      // Inputs 0, 3 and 7 are the luma (7 through the gamma), 1-2 G and B, 4-6 R, G and B.
      int64_t s = input == 1 || input == 2 ? v[input] : input <= 6 && input >= 4 ? v[input - 4] : (77 * v[0] + 150 * v[1] + 29 * v[2]) >> 8;
      if (input == 7 && c.gamma) s = CurveAt(root, s);
      return s;
    };
    std::vector<uint16_t> want;
    for (Thumb const& t : c.thumbs)
      for (u32 ty = 0; ty < kTH; ++ty)
        for (u32 tx = 0; tx < kTW; ++tx) {
          u32 const px = kX0 + tx * kF, py = kY0 + ty * kF;
          int64_t sum = 0, mx = 0, mn = 65535;
          for (u32 cy = (py + 1) / 2; cy < (py + kF) / 2; ++cy)
            for (u32 cx = (px + 1) / 2; cx < (px + kF) / 2; ++cx) {
              int64_t const v = sample(cx, cy, t.input);
              sum += v, mx = std::max(mx, v), mn = std::min(mn, v);
            }
          // Pixels count with their cell: the mean is 4 x the cells' sum over
          // 64 pixels (the reciprocal 2^34 / 64).
          int64_t const mean = std::min<int64_t>((4 * sum * (int64_t(1) << 28)) >> 34, 65535);
          want.push_back(uint16_t(t.generator == 1 ? mx : t.generator == 2 ? mn : mean));
        }
    want.push_back(0xEEEE);  // nothing written past the DMA's size
    std::vector<uint16_t> wantLocal(across * down * c.localBins, 0);
    for (u32 by = 0; by < down; ++by)
      for (u32 bx = 0; bx < across; ++bx)
        for (u32 cy = by * 16; cy < by * 16 + 16; ++cy)
          for (u32 cx = bx * 20; cx < bx * 20 + 20; ++cx)
            wantLocal[(by * across + bx) * c.localBins + ((sample(cx, cy, c.localInput) * c.localBins) >> 16)]++;
    wantLocal.push_back(0xEEEE);
    size_t thumbDiff = 0, localDiff = 0;
    for (size_t k = 0; k < want.size(); ++k) thumbDiff += thumbs[i][k] != want[k];
    for (size_t k = 0; k < wantLocal.size(); ++k) localDiff += local[i][k] != wantLocal[k];
    size_t const top = size_t(std::max_element(wantLocal.begin(), wantLocal.begin() + c.localBins) - wantLocal.begin());
    std::printf("%-90s thumbnail[0] %5u (model %5u); local block 0 fullest bin %2zu: %3u (model %3u)\n", c.setting,
                thumbs[i][0], want[0], top, local[i][top], wantLocal[top]);
    EXPECT_EQ(thumbDiff, 0u) << c.setting;
    EXPECT_EQ(localDiff, 0u) << c.setting;
    EXPECT_TRUE(thumbs[i] != std::vector<uint16_t>(thumbs[i].size(), 0)) << c.setting;
  }
  // The matrix and the gamma changed the figures they feed.
  EXPECT_NE(thumbs[1][0], thumbs[0][0]);
  EXPECT_NE(local[2], local[0]);
}

// The fixed-pattern-noise statistics, switched on through the driver in
// each mode: the word count the driver programs is what the block writes,
// each word the sum its mode gives of the frame's samples (16-bit units).
TEST_F(FEStatsOnBoard, FixedPatternNoiseStatisticsFollowTheirMode) {
  Raw raw = Render({world::SceneKind::kColourChart});
  constexpr u32 kAt = kScratch + 0xC0000, kX0 = 11, kY0 = 6, kX1 = 111, kY1 = 56;  // an odd first column
  struct Case {
    char const* setting;
    u32 mode;
    bool byChannel;
    u32 channels;  // R, Gr, Gb, B in bits 0-3
    u16 sizes[6];
    u32 step;  // 16.16
  } const cases[] = {
      {"columns", 1, false, 0, {}, 0},
      {"columns of Gr and B", 1, true, 0xA, {}, 0},
      {"40 rows", 0, false, 0, {40}, 0},
      {"rows: 10 of R, 7 of Gb", 0, true, 0x5, {10, 0, 7}, 0},
      {"blocks: a column every 16 pixels, 5 bands", 2, false, 0, {0, 0, 0, 0, 0, 5}, 0x1000},
      {"blocks by channel: every 32 pixels, 3 bands", 2, true, 0, {0, 0, 0, 0, 0, 6}, 0x800},
  };
  size_t const n = sizeof cases / sizeof cases[0];
  std::vector<std::vector<u32>> got(n);
  std::vector<u32> counts(n);
  LiveFrames(
      this, raw, n,
      [&](CFEStatsDrvVuno& d, size_t i) {
        Case const& c = cases[i];
        sCFEStatFPNSConfig cfg{};
        cfg.mode = c.mode;
        cfg.values[4] = c.step;
        cfg.flags[4] = c.byChannel;
        for (u32 k = 0; k < 4; ++k) cfg.flags[k] = (c.channels >> k) & 1;
        sCFEStatFPNSSize z{};
        std::memcpy(z.sizes, c.sizes, sizeof z.sizes);
        d.FPNSRegionSet(kX0, kY0, kX1, kY1);
        d.FPNSConfigSet(&cfg);
        d.FPNSSizeSet(&z);
        d.FPNSEnable(true);
        counts[i] = d.FPNSDMATransfer(kAt);
        std::memset(reinterpret_cast<void*>(uintptr_t(kAt)), 0xEE, 4 * counts[i] + 64);
      },
      [&](CFEStatsDrvVuno& d, size_t i) {
        auto const* w = reinterpret_cast<u32 const*>(uintptr_t(kAt));
        got[i].assign(w, w + counts[i] + 1);  // and the word behind
        d.FPNSDMATransfer(0);
      });
  auto v = [&](u32 x, u32 y) -> uint64_t { return x < kW && y < kH ? uint64_t(raw.At(x, y)) << 6 : 0; };
  auto channel = [](u32 x, u32 y) { return (y & 1) * 2 + (x & 1); };
  for (size_t i = 0; i < n; ++i) {
    Case const& c = cases[i];
    std::vector<uint64_t> want;
    if (c.mode == 1 && !c.byChannel) {
      for (u32 x = kX0; x < kX1; ++x) {
        uint64_t sum = 0;
        for (u32 y = kY0; y < kY1; ++y) sum += v(x, y);
        want.push_back(sum);
      }
    } else if (c.mode == 1) {
      for (u32 ch = 0; ch < 4; ++ch) {
        if (!(c.channels >> ch & 1)) continue;
        // Half the region's width in cell columns, from its first column of the channel's parity.
        for (u32 j = 0, x = kX0 + ((kX0 ^ ch) & 1); j < (kX1 - kX0) / 2; ++j, x += 2) {
          uint64_t sum = 0;
          for (u32 y = kY0; y < kY1; ++y) sum += channel(x, y) == ch ? v(x, y) : 0;
          want.push_back(sum);
        }
      }
    } else if (c.mode == 0) {
      for (u32 ch = 0; ch < (c.byChannel ? 4u : 1u); ++ch) {
        if (c.byChannel && !(c.channels >> ch & 1)) continue;
        for (u32 j = 0, y = kY0; j < c.sizes[ch]; ++y) {
          if (c.byChannel && (y & 1) != (ch >> 1)) continue;
          uint64_t sum = 0;
          for (u32 x = kX0; x < kX1; ++x) sum += !c.byChannel || channel(x, y) == ch ? v(x, y) : 0;
          want.push_back(sum);
          ++j;
        }
      }
    } else {
      u32 const bands = c.byChannel ? c.sizes[5] >> 1 : c.sizes[5], per = c.byChannel ? 4 : 1;
      u32 const cols = ((c.step * (kX1 - kX0 - 1)) >> 16) + 1;
      want.assign(size_t(cols) * bands * per, 0);
      for (u32 y = kY0; y < kY1; ++y)
        for (u32 x = kX0; x < kX1; ++x)
          want[((y - kY0) * bands / (kY1 - kY0) * cols + ((c.step * (x - kX0)) >> 16)) * per +
               (c.byChannel ? channel(x, y) : 0)] += v(x, y);
    }
    std::vector<u32> w(want.begin(), want.end());
    w.push_back(0xEEEEEEEEu);
    std::printf("FPNS %-45s words %4u (model %4zu), first %9u (model %9u)\n", c.setting, counts[i], want.size(),
                got[i][0], w[0]);
    EXPECT_EQ(counts[i], want.size()) << c.setting;
    EXPECT_EQ(got[i], w) << c.setting;
  }
}

// Pixel filters, set up and selected through the driver: the AE window's
// channels and the tile slots take only the cells their filter takes (its
// luma range, colour window and line, or their complement), every cell
// without one; the filter the firmware starts every channel with takes
// every cell.
TEST_F(FEStatsOnBoard, PixelFiltersChooseTheCellsOfWindowsAndTileSlots) {
  Raw raw = Render({world::SceneKind::kColourChart});
  constexpr u32 kTiles = kScratch + 0x100000, kTw = 64, kTh = 80, kCols = kW / kTw, kRows = kH / kTh;
  struct Filter {
    u32 index, colour, inside, u0, u1, v0, v1;
    i32 e, f, g;
    u32 lo, hi;
  };
  struct Case {
    char const* setting;
    std::vector<Filter> filters;
    u32 ae[4], tile[4];  // selections: R, Gr, Gb, B; slots 0-3
  } const cases[] = {
      {"none selected", {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8000, 30000}}, {15, 15, 15, 15}, {15, 9, 15, 15}},
      {"the start-up filter (everything inside): slots 0 and 3, every channel",
       {{0, 0, 1, 0, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 0, 0xFFFF}},
       {0, 0, 0, 0},
       {0, 15, 15, 0}},
      {"luma in [8000, 30000]: every channel, slot 1",
       {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8000, 30000}},
       {0, 0, 0, 0},
       {15, 0, 15, 15}},
      {"outside R <= G, B >= G / 2: R and B, slots 0 and 3",
       {{3, 0, 0, 0, 4096, 2048, 0, 0, 0, 0, 0, 0}},
       {3, 15, 15, 3},
       {3, 15, 15, 3}},
      {"R / Y >= B / Y + 0.25 (a line); and luma above 20000: Gr, slot 2 and slot 0",
       {{5, 1, 1, 0, 0, 0, 0, 4096, -4096, -1024 * 4096, 0, 0}, {7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 20000, 0}},
       {15, 5, 15, 15},
       {7, 15, 5, 15}},
  };
  size_t const n = sizeof cases / sizeof cases[0];
  std::vector<_AEAWB_Stat_Elem> ae(n);
  std::vector<std::vector<u32>> tiles(n);
  LiveFrames(
      this, raw, n,
      [&](CFEStatsDrvVuno& d, size_t i) {
        Case const& c = cases[i];
        for (u32 k = 0; k < 8; ++k) d.PixelFilterConfig(k, 0, 0, 0);
        for (Filter const& f : c.filters) {
          d.PixelFilterConfig(f.index, f.colour, f.inside, 1);
          d.PixelFilterWinConfig(f.index, f.u0, f.u1, f.v0, f.v1, S17(f.e), S17(f.f), u32(f.g), 0);
          d.PixelFilterLumaMinMaxConfig(f.index, f.lo, f.hi);
        }
        d.AWBAEPixelFilterSel(0, c.ae[0], c.ae[1], c.ae[2], c.ae[3]);
        d.TilePixelFilterSel(c.tile[0], c.tile[1], c.tile[2], c.tile[3]);
        d.TileRegisonSet(0, 0, kW, kH);
        d.TileIntervalSet(kTh, kTw);
        d.StatsDMATransfer(0, kTiles, 0, kCols * kRows * 64);
      },
      [&](CFEStatsDrvVuno& d, size_t i) {
        d.AWBAEStatsGet(&ae[i], 0);
        auto const* t = reinterpret_cast<u32 const*>(uintptr_t(kTiles));
        tiles[i].assign(t, t + kCols * kRows * 16);
      });
  auto v = [&](u32 x, u32 y) -> int64_t { return int64_t(raw.At(x, y)) << 6; };
  for (size_t i = 0; i < n; ++i) {
    Case const& c = cases[i];
    // Whether the selection `code` takes cell (cx, cy).
    auto takes = [&](u32 code, u32 cx, u32 cy) {
      Filter const* f = nullptr;
      for (Filter const& k : c.filters)
        if (k.index == code) f = &k;
      if (f == nullptr) return true;
      int64_t const r = v(2 * cx, 2 * cy), g = (v(2 * cx + 1, 2 * cy) + v(2 * cx, 2 * cy + 1)) / 2,
                    b = v(2 * cx + 1, 2 * cy + 1), y = (77 * r + 150 * g + 29 * b) >> 8;
      int64_t const base = f->colour != 0 ? y : g;
      int64_t const u = base == 0 ? 65535 : std::min<int64_t>(r * 4096 / base, 65535),
                    w = base == 0 ? 65535 : std::min<int64_t>(b * 4096 / base, 65535);
      bool in = y >= f->lo && (f->hi == 0 || y <= f->hi) && u >= f->u0 && (f->u1 == 0 || u <= f->u1) && w >= f->v0 &&
                (f->v1 == 0 || w <= f->v1);
      if (f->e != 0 || f->f != 0 || f->g != 0) in = in && f->e * u + f->f * w + f->g >= 0;
      return in == (f->inside != 0);
    };
    uint64_t want[4] = {}, count[4] = {};
    for (u32 y = 0; y < kH; ++y)
      for (u32 x = 0; x < kW; ++x) {
        u32 const ch = (y & 1) * 2 + (x & 1);
        if (takes(c.ae[ch], x / 2, y / 2)) want[ch] += uint64_t(v(x, y)), count[ch]++;
      }
    std::vector<u32> wantTiles(kCols * kRows * 16);
    for (u32 ty = 0; ty < kRows; ++ty)
      for (u32 tx = 0; tx < kCols; ++tx)
        for (u32 k = 0; k < 4; ++k) {
          uint64_t r = 0, g = 0, b = 0, l = 0, m = 0;
          for (u32 cy = ty * kTh / 2; cy < (ty + 1) * kTh / 2; ++cy)
            for (u32 cx = tx * kTw / 2; cx < (tx + 1) * kTw / 2; ++cx) {
              if (!takes(c.tile[k], cx, cy)) continue;
              uint64_t const rv = v(2 * cx, 2 * cy), bv = v(2 * cx + 1, 2 * cy + 1),
                             gv = (v(2 * cx + 1, 2 * cy) + v(2 * cx, 2 * cy + 1)) / 2;
              r += 4 * rv, g += 4 * gv, b += 4 * bv, l += 4 * ((77 * rv + 150 * gv + 29 * bv) >> 8), m += 4;
            }
          u32* rec = &wantTiles[(ty * kCols + tx) * 16];
          rec[k] = u32((r + 128) >> 8), rec[4 + k] = u32(((k == 0 ? g : l) + 128) >> 8), rec[8 + k] = u32((b + 128) >> 8);
          rec[12 + k] = u32(m);
        }
    uint64_t got[4];
    for (u32 k = 0; k < 4; ++k) got[k] = uint64_t(ae[i].w[16 + k]) | uint64_t(ae[i].w[20 + k]) << 32;
    std::printf("pixel filters: %-80s AE counts %6u %6u %6u %6u (model %6llu %6llu %6llu %6llu); tile 0 slot counts %u %u %u %u\n",
                c.setting, ae[i].w[4], ae[i].w[5], ae[i].w[6], ae[i].w[7], (unsigned long long)count[0],
                (unsigned long long)count[1], (unsigned long long)count[2], (unsigned long long)count[3], tiles[i][12],
                tiles[i][13], tiles[i][14], tiles[i][15]);
    for (u32 k = 0; k < 4; ++k) {
      EXPECT_EQ(got[k], want[k]) << c.setting << ", channel " << k;
      EXPECT_EQ(ae[i].w[4 + k], count[k]) << c.setting << ", channel " << k;
    }
    EXPECT_EQ(tiles[i], wantTiles) << c.setting;
  }
}

// The statistics colour matrix, programmed through the driver, converts
// the cells the colour histogram bins when its colour 4 is asked for; the
// plain colour histogram ignores it.
TEST_F(FEStatsOnBoard, TheColourMatrixFeedsTheColourHistogramOfColour4) {
  Raw raw = Render({world::SceneKind::kColourChart});
  struct Case {
    char const* setting;
    u32 colour;
    std::array<i16, 9> m;
    std::array<i32, 3> pre, post;
  } const cases[] = {
      {"colour 0: the matrix unused", 0, {0, 0, 4096, 0, 4096, 0, 4096, 0, 0}, {}, {}},
      {"colour 4: R and B swapped", 4, {0, 0, 4096, 0, 4096, 0, 4096, 0, 0}, {}, {}},
      {"colour 4: 1.5 R, G, B - R / 4, pre-offset -2048, post-offset 1000", 4,
       {6144, 0, 0, 0, 4096, 0, -1024, 0, 4096}, {-2048, -2048, -2048}, {1000, 1000, 1000}},
  };
  size_t const n = sizeof cases / sizeof cases[0];
  std::vector<std::vector<u32>> got(n, std::vector<u32>(4096));
  LiveFrames(
      this, raw, n,
      [&](CFEStatsDrvVuno& d, size_t i) {
        Case const& c = cases[i];
        d.ColorHistogramEnable(true);
        d.ColorHistogramConfig(c.colour);
        d.ColorHistogramRegionSet(0, 0, kW, kH);
        d.ColorHistograLumaThresholdSet(0, 0);
        d.CCMCoefficientsSet(c.m.data());
        d.CCMOffsetSet(c.pre.data(), c.post.data());
      },
      [&](CFEStatsDrvVuno& d, size_t i) { ASSERT_EQ(d.ColorHistMemAccess(got[i].data(), 0, 4096, false), 0); });
  for (size_t i = 0; i < n; ++i) {
    Case const& c = cases[i];
    std::vector<u32> want(4096, 0);
    for (u32 cy = 0; cy < kH / 2; ++cy)
      for (u32 cx = 0; cx < kW / 2; ++cx) {
        int64_t v[3] = {int64_t(raw.At(2 * cx, 2 * cy)) << 6,
                        ((int64_t(raw.At(2 * cx + 1, 2 * cy)) << 6) + (int64_t(raw.At(2 * cx, 2 * cy + 1)) << 6)) / 2,
                        int64_t(raw.At(2 * cx + 1, 2 * cy + 1)) << 6};
        if (c.colour == 4) {
          int64_t const in[3] = {v[0] + c.pre[0], v[1] + c.pre[1], v[2] + c.pre[2]};
          for (u32 r = 0; r < 3; ++r)
            v[r] = std::clamp<int64_t>(((c.m[3 * r] * in[0] + c.m[3 * r + 1] * in[1] + c.m[3 * r + 2] * in[2]) >> 12) +
                                           c.post[r],
                                       0, 65535);
        }
        int64_t const sum = v[0] + v[1] + v[2];
        if (sum == 0) continue;
        want[std::min<int64_t>(64 * v[2] / sum, 63) * 64 + std::min<int64_t>(64 * v[0] / sum, 63)]++;
      }
    size_t const top = size_t(std::max_element(want.begin(), want.end()) - want.begin());
    std::printf("colour histogram, %-66s fullest bin (u %2zu, v %2zu): %5u (model %5u)\n", c.setting, top % 64,
                top / 64, got[i][top], want[top]);
    EXPECT_EQ(got[i], want) << c.setting;
  }
  EXPECT_NE(got[1], got[0]);
}

}  // namespace
