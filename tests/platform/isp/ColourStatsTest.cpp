// The colour block's HITH statistics of a raw-to-YUV job: thumbnails and
// block histograms through their write blocks, the global histogram into its
// result table, checked against references computed here from the cells of
// the raw frame as the model's README defines them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <board/board_devices.h>

#include "isp_back_end.h"
#include "isp_colour_stats.h"
#include "isp_model.h"
#include "world.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

constexpr uint32_t kRawW = 256, kRawH = 192, kRawStride = 512, kCw = kRawW / 2, kCh = kRawH / 2;
constexpr uint32_t kSource = 20, kRawDma = 0xE38, kLuma0 = 0x105E0;
constexpr uint32_t kToOutput0AndColour = 1u << 15 | 1u << 13;  // sections 24 and 23
constexpr uint32_t kThumbBlock = 0xE2A4, kHistBlock = 0xE2BC;    // linear write blocks 74 and 75

class ColourStats : public ::testing::Test {
 protected:
  void SetUp() override {
    board::CoreBoot(Idle);
    window_ = board_shared_window();
  }
  void TearDown() override { board::Shutdown(); }
  static void Reg(uint32_t offset, uint32_t v) { board::HostWrite(isp::kIspBase + offset, v, 4); }
  uint8_t* Mem(size_t offset) { return reinterpret_cast<uint8_t*>(window_.base + 0x100000 + offset); }
  static uint32_t Dev(void const* p) { return uint32_t(0x80000000u + reinterpret_cast<uintptr_t>(p)); }
  uint16_t Raw(uint32_t x, uint32_t y) {
    uint16_t v;
    std::memcpy(&v, Mem(0) + size_t(y) * kRawStride + 2 * x, 2);
    return v;
  }
  // The cells of an RGGB frame on the 16-bit scale: R, the mean green, B.
  void Cells(std::vector<float>* r, std::vector<float>* g, std::vector<float>* b) {
    for (auto* p : {r, g, b}) p->assign(size_t(kCw) * kCh, 0);
    for (uint32_t y = 0; y < kCh; ++y)
      for (uint32_t x = 0; x < kCw; ++x) {
        size_t const c = size_t(y) * kCw + x;
        (*r)[c] = float(Raw(2 * x, 2 * y)) * 64;
        (*g)[c] = (float(Raw(2 * x + 1, 2 * y)) + float(Raw(2 * x, 2 * y + 1))) * 32;
        (*b)[c] = float(Raw(2 * x + 1, 2 * y + 1)) * 64;
      }
  }
  void Render(world::Scene const& scene) {
    world::RawRequest rq;
    rq.width = kRawW, rq.height = kRawH;
    rq.exposureSeconds = 0.0004;
    rq.blackLevel = 0;
    rq.noise = false;
    world::RenderRaw(scene, {}, rq, Mem(0), kRawStride);
    Reg(kRawDma, 1);
    Reg(kRawDma + 12, 1u << 8);  // 10 bits
    Reg(kRawDma + 16, Dev(Mem(0)));
    Reg(kRawDma + 20, kRawStride);
    Reg(kRawDma + 28, kRawW | kRawH << 16);
    // The luma output the job is a raw-to-YUV job for.
    uint8_t* y = Mem(0x100000);
    Reg(kLuma0, 1);
    Reg(kLuma0 + 16, 18u << 8);
    Reg(kLuma0 + 20, Dev(y));
    Reg(kLuma0 + 24, 128);
    Reg(kLuma0 + 32, 64 | 48u << 16);
  }
  // A linear write block over `bytes` at `offset`, filled with 0xEE.
  uint8_t* Block(uint32_t block, size_t offset, uint32_t bytes) {
    uint8_t* p = Mem(offset);
    std::memset(p, 0xEE, bytes + 64);
    Reg(block, 1);
    Reg(block + 16, Dev(p));
    Reg(block + 20, bytes);
    return p;
  }
  void Run() {
    Reg(0x44 + 4 * kSource, 1 | kToOutput0AndColour);
    board::RunFor(isp::Model().JobOf(kSource).due - board::Now() + 1);
    ASSERT_FALSE(isp::Model().JobOf(kSource).running);
  }
  board_region window_{};
};

// Luma by the programmed weights and shift (Q11 thirds here).
float Luma(float r, float g, float b) { return std::clamp((682 * r + 682 * g + 682 * b) / 2048, 0.0f, 65535.0f); }

TEST_F(ColourStats, ThumbnailsAndHistogramsOfTheCellsEnteringTheColourBlock) {
  world::Scene scene;
  scene.kind = world::SceneKind::kHdrInterior;
  scene.reflectance = 0.5;
  Render(scene);
  namespace c = isp::clr;
  // Thumbnails 0-4: mean luma, mean R, G, B, maximum of R, G, B (weights 1);
  // thumbnail 5 the minimum luma. Boxes of 8 x 8 pixels of the frame (the
  // FSCL frame, here the raw frame: a cell is 2 x 2 of its pixels).
  uint32_t const inputs[6] = {2, 0, 1, 3, 4, 2}, generators[6] = {0, 0, 0, 0, 0, 2};
  for (uint32_t t = 0; t < 6; ++t) Reg(c::kThumbControl + 4 * t, 1 | inputs[t] << 8 | generators[t] << 16);
  uint32_t const whole = (kRawW - 1) | (kRawH - 1) << 16;
  Reg(c::kThumbRegion, 0), Reg(c::kThumbRegion + 4, whole);
  Reg(c::kThumbFactor, 8 | 8u << 16);
  // Block histograms of luma, 8 x 6 blocks of 32 x 32 pixels; the global one of luma.
  Reg(c::kLocalHist, 1 | 2u << 8);
  Reg(c::kLocalHistRegion, 0), Reg(c::kLocalHistRegion + 4, whole);
  Reg(c::kLocalHistBlock, 32 | 32u << 16);
  Reg(c::kGlobalHist, 1);
  Reg(c::kGlobalHistRegion, 0), Reg(c::kGlobalHistRegion + 4, whole);
  for (uint32_t k = 0; k < 3; ++k) Reg(c::kLumaAvgWeights + 4 * k, 682), Reg(c::kLumaMaxWeights + 4 * k, 2048);
  Reg(c::kLtmControl, 11u << 12);
  uint32_t const tw = kRawW / 8, th = kRawH / 8, thumbBytes = tw * th * 6 * 2, histBytes = 48 * 64 * 2;
  uint8_t* thumbs = Block(kThumbBlock, 0x200000, thumbBytes);
  uint8_t* hists = Block(kHistBlock, 0x300000, histBytes);
  Run();

  std::vector<float> r, g, b;
  Cells(&r, &g, &b);
  // Thumbnails, interleaved: each box's six samples in index order.
  double worst = 0;
  for (uint32_t j = 0; j < th; ++j)
    for (uint32_t i = 0; i < tw; ++i)
      for (uint32_t t = 0; t < 6; ++t) {
        double sum = 0, lo = 1e9;
        for (uint32_t y = 4 * j; y < 4 * j + 4; ++y)
          for (uint32_t x = 4 * i; x < 4 * i + 4; ++x) {
            size_t const k = size_t(y) * kCw + x;
            double v = t == 0 || t == 5 ? Luma(r[k], g[k], b[k])
                       : t == 4         ? std::max({r[k], g[k], b[k]})
                                        : (t == 1 ? r[k] : t == 2 ? g[k] : b[k]);
            sum += v, lo = std::min(lo, v);
          }
        double const want = t == 5 ? lo : sum / 16;
        uint16_t got;
        std::memcpy(&got, thumbs + 2 * ((size_t(j) * tw + i) * 6 + t), 2);
        worst = std::max(worst, std::fabs(double(got) - want));
      }
  EXPECT_LE(worst, 1.0);
  EXPECT_EQ(thumbs[thumbBytes], 0xEE) << "nothing past the thumbnails";
  // Block histograms: 64 bins of 1,024 pixels each, row by row.
  std::vector<uint16_t> want(48 * 64, 0);
  std::vector<uint32_t> global(1024, 0);
  for (uint32_t y = 0; y < kRawH; ++y)
    for (uint32_t x = 0; x < kRawW; ++x) {
      size_t const k = size_t(y / 2) * kCw + x / 2;
      uint32_t const l = uint32_t(Luma(r[k], g[k], b[k]));
      ++want[((y / 32) * 8 + x / 32) * 64 + std::min(63u, l * 64 >> 16)];
      ++global[std::min(1023u, l * 1024 >> 16)];
    }
  std::vector<uint16_t> got(48 * 64);
  std::memcpy(got.data(), hists, histBytes);
  EXPECT_EQ(got, want);
  std::vector<uint32_t> const& table = isp::Model().TableData(0, c::kGlobalHistTable);
  ASSERT_EQ(table.size(), 1024u);
  EXPECT_EQ(table, global);
  // The scene's window is bright and its interior dark: both ends are filled.
  EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint16_t v) { return v != 0; }), 48);
}

// Thumbnails whose region runs past the picture, or without a box size, write
// nothing into their block.
TEST_F(ColourStats, ThumbnailsThatDoNotFitWriteNothing) {
  Render({});
  namespace c = isp::clr;
  struct Case {
    char const* name;
    bool thumbOn;
    uint32_t factor, regionEnd;
  } const cases[] = {
      {"region past the frame", true, 8 | 8u << 16, kRawW | (kRawH - 1) << 16},
      {"no box size", true, 0, (kRawW - 1) | (kRawH - 1) << 16},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Reg(c::kThumbControl, k.thumbOn ? 1 : 0);
    Reg(c::kThumbRegion, 0), Reg(c::kThumbRegion + 4, k.regionEnd);
    Reg(c::kThumbFactor, k.factor);
    uint8_t* thumbs = Block(kThumbBlock, 0x200000, 1024);
    Run();
    EXPECT_EQ(thumbs[0], 0xEE);
    EXPECT_EQ(thumbs[1023], 0xEE);
  }
}

}  // namespace

namespace {

// The LTM stage on a grey card: the grid's node curves (8 x 6 blocks of
// 32 x 32 pixels, 11 x 9 nodes of 33 points, 768 bytes a node row) through
// read block 73, blended with the global curve by the blend table.
class LtmStage : public ColourStats {
 protected:
  static constexpr uint32_t kStride = 768, kGridBlock = 0xE27C;
  // Every node the identity curve, node (row, column) `boosted` times it.
  void Grid(uint8_t* at, uint32_t row, uint32_t column, double boosted) {
    for (uint32_t j = 0; j < 9; ++j)
      for (uint32_t i = 0; i < 11; ++i)
        for (uint32_t k = 0; k <= 32; ++k) {
          double const f = j == row && i == column ? boosted : 1.0;
          auto v = uint16_t(std::min(65535.0, std::lround(k * 2048.0 * f) * 1.0));
          std::memcpy(at + j * kStride + (i * 33 + k) * 2, &v, 2);
        }
  }
  static void Table(uint32_t port, std::vector<uint32_t> const& entries) {
    Reg(port, 0x10000);
    for (uint32_t v : entries) Reg(port + 4, v);
  }
};

TEST_F(LtmStage, NodeCurvesInterpolatedBetweenBlocksAndBlendedWithTheGlobalCurve) {
  namespace c = isp::clr;
  world::Scene grey;
  grey.reflectance = 0.5;
  struct Case {
    char const* name;
    bool on, bypass, gridOutside;
    double boost, global, blend;  // the boosted node's factor; the global curve's; the blend weight
    double nearBoost, far;        // output over the LTM-off output at block (2, 1) and at block (6, 4)
    double between;               // and halfway between blocks (2, 1) and (3, 1)
  } const cases[] = {
      {"off", false, false, false, 1, 1, 1, 1, 1, 1},
      {"identity grid", true, false, false, 1, 1, 1, 1, 1, 1},
      {"block (2, 1) doubled", true, false, false, 2, 1, 1, 1.9, 1, 1.5},
      {"bypassed", true, true, false, 2, 1, 1, 1, 1, 1},
      {"grid outside memory", true, false, true, 2, 1, 1, 1, 1, 1},
      // (A blend table of zeros is one never written: the local curves alone.)
      {"global curve at half, blend near 0", true, false, false, 2, 0.5, 1.0 / 32768, 0.5, 0.5, 0.5},
      {"half and half", true, false, false, 1, 0.5, 0.5, 0.75, 0.75, 0.75},
  };
  double base[3] = {};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Render(grey);
    Reg(0xB0C8, 0);  // with the LTM off the frame still takes the back end's path through the statistics
    Reg(c::kLocalHist, 1), Reg(c::kLocalHistRegion + 4, 31 | 31u << 16), Reg(c::kLocalHistBlock, 32 | 32u << 16);
    uint8_t* grid = Mem(0x400000);
    Grid(grid, 2, 3, k.boost);  // node (2, 3): block (1, 2)
    Reg(kGridBlock, k.on ? 1 : 0);
    Reg(kGridBlock + 16, k.gridOutside ? 0x10000040u : Dev(grid));
    Reg(kGridBlock + 20, kStride);
    Reg(kGridBlock + 28, 11 | 9u << 16);
    Reg(c::kLtmControl, (k.on ? 2u : 0u) | (k.bypass ? 1u : 0u) | 1u << 11);
    Reg(c::kLtmRegion, 0), Reg(c::kLtmRegion + 4, (kRawW - 1) | (kRawH - 1) << 16);
    Reg(c::kLtmGridStart, 0), Reg(c::kLtmGridStart + 4, 0);
    Reg(c::kLtmGridRecip, uint32_t((1ull << 32) / 32)), Reg(c::kLtmGridRecip + 4, uint32_t((1ull << 32) / 32));
    Reg(c::kLtmGridSize, 11 | 9u << 16);
    std::vector<uint32_t> tone(257), blend(257, uint32_t(std::lround(k.blend * 32768)));
    for (uint32_t i = 0; i < 257; ++i) tone[i] = uint32_t(std::min(65535.0, 256.0 * i * k.global));
    Table(0xE0D0, tone);   // table 91
    Table(0xE08C, blend);  // table 90
    uint8_t* y = Mem(0x100000);
    Run();
    auto at = [&](uint32_t bx, uint32_t by) {
      double s = 0;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) s += y[size_t(8 * by + 3 + dy) * 128 + 8 * bx + 3 + dx];
      return s / 4;
    };
    // Halfway: frame pixel 96 of row 48, output pixel (24, 12).
    double const mid = (double(y[12 * 128 + 23]) + y[12 * 128 + 24]) / 2;
    double const m[3] = {at(2, 1), at(6, 4), mid};
    if (!k.on) {
      base[0] = m[0], base[1] = m[1], base[2] = m[2];
      ASSERT_GT(base[0], 20);
      continue;
    }
    std::printf("%-36s block (2, 1) %.3f, halfway to (3, 1) %.3f, block (6, 4) %.3f of the LTM-off luma\n", k.name,
                m[0] / base[0], m[2] / base[2], m[1] / base[1]);
    EXPECT_NEAR(m[0] / base[0], k.nearBoost, 0.1);
    EXPECT_NEAR(m[2] / base[2], k.between, 0.08);
    EXPECT_NEAR(m[1] / base[1], k.far, 0.04);
  }
}

}  // namespace
