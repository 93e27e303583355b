// The back end of a raw-to-YUV job, programmed through the bank registers
// and table ports as the block drivers program them: the world's scenes
// rendered by the sensor physics, read by a job of source 20, written to the
// two outputs of the back-end scalers. Each case is a block setting and the
// effect it must have on the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <board/board_devices.h>

#include "Fnv.h"
#include "fd_engine.h"
#include "isp_back_end.h"
#include "isp_model.h"
#include "world.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

constexpr uint32_t kRawW = 240, kRawH = 144, kRawStride = 512;  // strides are multiples of 64
constexpr uint32_t kSource = 20, kRawDma = 0xE38;  // source 20 reads section 11's block
constexpr uint32_t kToOutput0 = 1u << 15, kToOutput1 = 1u << 14;  // routes to sections 24 and 25
constexpr uint32_t kLuma0 = 0x105E0, kChroma0 = 0x10650, kLuma1 = 0xF500, kChroma1 = 0xF530;

struct Plane {
  uint8_t* at;
  uint32_t stride;
  uint8_t operator()(uint32_t x, uint32_t y) const { return at[size_t(y) * stride + x]; }
  // Mean over a square of side 2r + 1 around (x, y).
  double Mean(uint32_t x, uint32_t y, int r) const {
    double s = 0;
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx, ++n) s += (*this)(uint32_t(int(x) + dx), uint32_t(int(y) + dy));
    return s / n;
  }
};

class BackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    board::CoreBoot(Idle);
    window_ = board_shared_window();
  }
  void TearDown() override { board::Shutdown(); }

  static void Reg(uint32_t offset, uint32_t v) { board::HostWrite(isp::kIspBase + offset, v, 4); }
  static uint32_t RegRead(uint32_t offset) { return uint32_t(board::HostRead(isp::kIspBase + offset, 4)); }
  // A table through its port: entries from 0 with auto-increment, all components.
  static void Table(uint32_t port, std::vector<uint32_t> const& entries, uint32_t component = 0) {
    Reg(port, 0x10000 | component << 24);
    for (uint32_t v : entries) Reg(port + 4, v);
  }
  uint8_t* Mem(size_t offset) { return reinterpret_cast<uint8_t*>(window_.base + 0x100000 + offset); }
  static uint32_t Dev(void const* p) { return uint32_t(0x80000000u + reinterpret_cast<uintptr_t>(p)); }

  // Renders the scene into the raw buffer (10-bit samples in two bytes) and
  // points the job's read block at it.
  void Render(world::Scene const& scene, world::Illuminant const& light, world::RawRequest rq) {
    rq.width = kRawW;
    rq.height = kRawH;
    world::RenderRaw(scene, light, rq, Mem(0), kRawStride);
    Reg(kRawDma, 1);
    Reg(kRawDma + 12, 1u << 8);  // format 1: 10 bits
    Reg(kRawDma + 16, Dev(Mem(0)));
    Reg(kRawDma + 20, kRawStride);
    Reg(kRawDma + 28, kRawW | kRawH << 16);
  }
  // A noise-free left-to-right ramp of reflectance 0.4 with no black level.
  void RenderRamp() {
    world::Scene ramp;
    ramp.kind = world::SceneKind::kGradient;
    ramp.reflectance = 0.4;
    world::RawRequest rq;
    rq.exposureSeconds = 0.0004;
    rq.blackLevel = 0;
    rq.noise = false;
    Render(ramp, {}, rq);
  }
  // A write block of a YUV format, its buffer filled with 0xEE.
  Plane Output(uint32_t block, size_t offset, uint32_t w, uint32_t h, uint32_t stride, uint32_t format) {
    uint8_t* p = Mem(offset);
    std::memset(p, 0xEE, size_t(stride) * h);
    Reg(block, 1);
    Reg(block + 16, format << 8);
    Reg(block + 20, Dev(p));
    Reg(block + 24, stride);
    Reg(block + 32, w | h << 16);
    return {p, stride};
  }
  void Run(uint32_t route) {
    Reg(0x44 + 4 * kSource, 1 | route);
    board::RunFor(isp::Model().JobOf(kSource).due - board::Now() + 1);
    ASSERT_FALSE(isp::Model().JobOf(kSource).running);
  }
  // A gain-offset-clip stage: the same gain, offsets and clips on all four channels.
  static void GainStage(uint32_t base, uint32_t gain, int32_t pre, int32_t post, int32_t low, uint32_t high) {
    Reg(base, 0);
    for (uint32_t c = 0; c < 4; ++c) {
      Reg(base + 0x14 + 4 * c, gain);
      Reg(base + 0x24 + 4 * c, uint32_t(pre) & 0x1FFFF);
      Reg(base + 0x34 + 4 * c, uint32_t(post) & 0x1FFFF);
      Reg(base + 0x44 + 4 * c, uint32_t(low) & 0x1FFFF);
      Reg(base + 0x54 + 4 * c, high);
    }
  }
  // A matrix unit: Q12 coefficients row by row, post-offsets, clips 0 .. 0xFFFF.
  static void Matrix(uint32_t base, double const m[9], int32_t const post[3]) {
    Reg(base, 0);
    for (int i = 0; i < 9; ++i) Reg(base + 0x18 + 4 * i, uint32_t(int16_t(std::lround(m[i] * 4096))) & 0xFFFF);
    for (int i = 0; i < 3; ++i) {
      Reg(base + 0x0C + 4 * i, 0);
      Reg(base + 0x3C + 4 * i, uint32_t(post[i]) & 0x1FFFF);
      Reg(base + 0x48 + 4 * i, 0);
      Reg(base + 0x54 + 4 * i, 0xFFFF);
    }
  }

  board_region window_{};
};

// Black level: the stage at 0x2238 takes the sensor's pedestal off; with its
// bypass bit set, or never programmed, the pedestal stays.
TEST_F(BackEnd, BlackLevelRemovesThePedestalUnlessBypassed) {
  struct Case {
    char const* name;
    bool program, bypass;
    double luma;  // 8-bit luma of a dark frame with a pedestal of 64 in 10 bits
  } const cases[] = {
      {"unprogrammed", false, false, 16},
      {"black level", true, false, 0},
      {"bypassed", true, true, 16},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    world::RawRequest rq;
    rq.exposureSeconds = 0;
    rq.noise = false;
    Render({}, {}, rq);
    if (c.program) {
      GainStage(isp::be::kBlackLevel, 4096 * 65535 / (65535 - 4096), -4096, 0, 0, 0xFFFF);
      if (c.bypass) Reg(isp::be::kBlackLevel, 1);
    }
    Plane y = Output(kLuma0, 0x100000, 64, 32, 64, 18);
    Run(kToOutput0);
    EXPECT_NEAR(y.Mean(32, 16, 8), c.luma, 0.5);
    if (c.program && !c.bypass) {
      EXPECT_EQ(RegRead(isp::be::kBlackLevel + 0x64), 0u);  // nothing below the low clip
    }
  }
}

// Raw scaler 0's linearisation: the input offset, then the curve, then the
// black level's gain (the order the processing control relies on when it
// moves a gain beyond the black level's range into the curve); the same on
// 10-bit raw (by the level table) and on 16-bit raw (sample by sample).
TEST_F(BackEnd, LinearisationRunsBeforeTheBlackLevel) {
  struct Case {
    char const* name;
    uint32_t format;  // of the raw: 1 10 bits, 4 16 bits; every sample at 32768 on the 16-bit scale
    bool bypass, black;
    double luma;  // of the flat frame
  } const cases[] = {
      {"offset and curve", 1, false, false, (32768 - 4096) * 0.5 / 256},
      {"then the black level x2", 1, false, true, (32768 - 4096) * 0.5 * 2 / 256},
      {"16-bit raw", 4, false, true, (32768 - 4096) * 0.5 * 2 / 256},
      {"bypassed", 1, true, true, 255},  // 32768 x 2, clipped
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t y = 0; y < kRawH; ++y)
      for (uint32_t x = 0; x < kRawW; ++x) {
        uint16_t const v = c.format == 1 ? 512 : 32768;
        std::memcpy(Mem(size_t(y) * kRawStride + 2 * x), &v, 2);
      }
    Reg(kRawDma, 1);
    Reg(kRawDma + 12, c.format << 8);
    Reg(kRawDma + 16, Dev(Mem(0)));
    Reg(kRawDma + 20, kRawStride);
    Reg(kRawDma + 28, kRawW | kRawH << 16);
    std::vector<uint32_t> half(257);
    for (uint32_t i = 0; i < 257; ++i) half[i] = 128 * i;
    Table(0x2074, half);
    for (uint32_t ch = 0; ch < 4; ++ch) Reg(isp::be::kSlinOffsets + 4 * ch, uint32_t(-4096) & 0x1FFFF);
    Reg(isp::be::kSlinControl, c.bypass ? 1 : 0);
    if (c.black)
      GainStage(isp::be::kBlackLevel, 8192, 0, 0, 0, 0xFFFF);
    else
      Reg(isp::be::kBlackLevel, 1);
    Plane out = Output(kLuma0, 0x100000, 64, 32, 64, 18);
    Run(kToOutput0);
    std::printf("%-24s luma %.1f (expected %.1f)\n", c.name, out.Mean(32, 16, 8), c.luma);
    EXPECT_NEAR(out.Mean(32, 16, 8), c.luma, 0.6);
  }
}

// Lens shading: the grid's gains, read through the table DMA, undo the
// vignetting the world's lens puts on a grey card.
TEST_F(BackEnd, LensShadingFlattensTheLensVignetting) {
  constexpr double kVignetting = 0.4;
  constexpr uint32_t kCell = 24, kCols = kRawW / kCell + 1, kRows = kRawH / kCell + 1, kPitch = 64;
  // Node gains 1 / (1 - v r^2), 8192 = 1, as (R, Gr) and (Gb, B) rows.
  uint8_t* grid = Mem(0x80000);
  double halfW = kRawW / 2.0, halfH = kRawH / 2.0, diag2 = halfW * halfW + halfH * halfH;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kCols; ++c) {
      double dx = c * kCell - halfW, dy = r * kCell - halfH;
      auto g = uint16_t(std::lround(8192 / (1 - kVignetting * (dx * dx + dy * dy) / diag2)));
      for (uint32_t half = 0; half < 2; ++half)
        for (uint32_t k = 0; k < 2; ++k) std::memcpy(grid + (2 * r + half) * kPitch + 4 * c + 2 * k, &g, 2);
    }
  struct Case {
    char const* name;
    bool program, bypass, tableOutsideMemory, oddRows;
    double minRatio, maxRatio;  // corner over centre luma
  } const cases[] = {
      {"no lens shading", false, false, false, false, 0.55, 0.75},
      {"grid", true, false, false, false, 0.97, 1.03},
      {"bypassed", true, true, false, false, 0.55, 0.75},
      {"table outside memory", true, false, true, false, 0.55, 0.75},
      {"odd table rows", true, false, false, true, 0.55, 0.75},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    world::Scene grey;
    grey.reflectance = 0.5;
    grey.vignetting = kVignetting;
    world::RawRequest rq;
    rq.exposureSeconds = 0.0004;
    rq.blackLevel = 0;
    rq.noise = false;
    Render(grey, {}, rq);
    GainStage(isp::be::kBlackLevel, 4096, 0, 0, 0, 0xFFFF);  // neutral: the picture takes the back end's path
    if (c.program) {
      uint32_t l = isp::be::kLensShading, d = isp::be::kLensShadingDma;
      Reg(l, c.bypass ? 1 : 0);
      // Cell sizes in pixels of a colour plane: half the nodes' spacing.
      Reg(l + 0x18, uint32_t((1ull << 32) / (kCell / 2)));
      Reg(l + 0x1C, uint32_t((1ull << 32) / (kCell / 2)));
      Reg(d, 1);
      Reg(d + 16, c.tableOutsideMemory ? 0x10000040u : Dev(grid));
      Reg(d + 20, kPitch);
      Reg(d + 28, kCols | (c.oddRows ? 2 * kRows - 1 : 2 * kRows) << 16);  // two table rows a grid row
    }
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 18);
    Run(kToOutput0);
    double centre = y.Mean(kRawW / 4, kRawH / 4, 2);
    for (auto [x, yy] : {std::pair<uint32_t, uint32_t>{3, 3}, {kRawW / 2 - 4, 3}, {3, kRawH / 2 - 4}}) {
      double ratio = y.Mean(x, yy, 2) / centre;
      EXPECT_GE(ratio, c.minRatio) << x << "," << yy;
      EXPECT_LE(ratio, c.maxRatio) << x << "," << yy;
    }
    EXPECT_EQ((RegRead(0x0C) >> isp::be::kLensShadingDmaIndex % 32) & 1, c.tableOutsideMemory ? 1u : 0u);
    Reg(0x0C, ~0u);
  }
}

// White balance, colour matrix, gamma and colour conversion together: the
// chart under warm light comes out as the matrix's rendering of its true
// reflectances, within a stated colour difference; without white balance or
// without the matrix it does not.
TEST_F(BackEnd, ColourMatrixMapsTheChartPatchesToTheirReference) {
  world::Illuminant warm{3000, 400};
  world::Linear bal = world::IlluminantBalance(warm);
  double const kSaturation[9] = {1.15, -0.1, -0.05, -0.05, 1.1, -0.05, -0.02, -0.08, 1.1};  // rows keep white
  double const kBt601[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
  int32_t const kNoOffset[3] = {0, 0, 0}, kChromaOffset[3] = {0, 32768, 32768};
  constexpr double kExposure = 0.0005;  // reflectance 1 gives 600 in 10 bits
  double const white = 600.0 * 64;      // and so on the 16-bit scale
  auto lab = [](double r, double g, double b) {
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
           z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089;
    return std::vector<double>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
  };
  struct Case {
    char const* name;
    bool whiteBalance, matrix;
    double maxDeltaE, minWorstDeltaE;
  } const cases[] = {
      {"white balance and matrix", true, true, 2.0, 0},
      {"no matrix", true, false, 1e9, 5},
      {"no white balance", false, true, 1e9, 20},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    world::RawRequest rq;
    rq.exposureSeconds = kExposure;
    rq.blackLevel = 0;
    rq.noise = false;
    Render(chart, warm, rq);
    Reg(0x2008, 0);
    Reg(0xB008, 0);
    if (c.whiteBalance) {
      // Channels 0 Gr, 1 R, 2 B, 3 Gb.
      uint32_t gains[4] = {4096, uint32_t(std::lround(4096 / bal.r)), uint32_t(std::lround(4096 / bal.b)), 4096};
      Reg(isp::be::kWhiteBalance, 0);
      for (uint32_t ch = 0; ch < 4; ++ch) {
        Reg(isp::be::kWhiteBalance + 0x14 + 4 * ch, gains[ch]);
        Reg(isp::be::kWhiteBalance + 0x54 + 4 * ch, 0xFFFF);
      }
    }
    if (c.matrix) Matrix(isp::be::kColourMatrix, kSaturation, kNoOffset);
    std::vector<uint32_t> curve(257);
    for (uint32_t i = 0; i < 257; ++i) curve[i] = uint32_t(std::lround(65535 * std::pow(std::min(1.0, i * 256 / white), 1 / 2.2)));
    Table(0xE4B0, curve);
    Reg(isp::be::kGamma, 0);
    Matrix(isp::be::kColourSpace, kBt601, kChromaOffset);
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 18);
    Plane uv = Output(kChroma0, 0x110000, kRawW / 2, kRawH / 2, 128, 18);
    Run(kToOutput0);
    double worst = 0;
    for (int patch = 0; patch < 24; ++patch) {
      int col = patch % 6, row = patch / 6;
      uint32_t px = uint32_t((col + 0.5) / 6 * kRawW / 2), py = uint32_t((row + 0.5) / 4 * kRawH / 2);
      double Y = y.Mean(px, py, 2), cb = 0, cr = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          cb += uv(2 * (px / 2 + dx), py + dy) / 15.0;
          cr += uv(2 * (px / 2 + dx) + 1, py + dy) / 15.0;
        }
      cb -= 128;
      cr -= 128;
      double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
      for (double& v : rgb) v = std::pow(std::clamp(v / 255, 0.0, 1.0), 2.2);
      world::Linear t = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
      double ref[3];
      for (int i = 0; i < 3; ++i)
        ref[i] = std::clamp(kSaturation[3 * i] * t.r + kSaturation[3 * i + 1] * t.g + kSaturation[3 * i + 2] * t.b, 0.0, 1.0);
      auto a = lab(rgb[0], rgb[1], rgb[2]), b = lab(ref[0], ref[1], ref[2]);
      double de = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      worst = std::max(worst, de);
    }
    std::printf("colour chart, %s: worst deltaE %.2f\n", c.name, worst);
    EXPECT_LE(worst, c.maxDeltaE);
    EXPECT_GE(worst, c.minWorstDeltaE);
    isp::Model().Reset();
  }
}

// The FSCL scaler's frame: output 0 at 96 x 48 over the FSCL frame samples
// raw column phase + (its FSCL pixel) x ratio. Against the same ramp through
// the whole raw frame (FSCL bypassed), each case's columns read the luma the
// raw columns they map to have there.
TEST_F(BackEnd, FsclFrameMapsItsPixelsIntoTheRawFrame) {
  RenderRamp();
  Reg(0x10000, 0);
  Reg(0x10008, 96 | 48 << 16);
  Reg(isp::be::kFsclControl, 1);
  Plane full = Output(kLuma0, 0x100000, 128, 64, 128, 20);
  Run(kToOutput0);
  // The luma of raw column c in the whole-frame picture.
  auto at = [&](double c) {
    double x = c * 96 / kRawW;
    uint32_t i = uint32_t(std::clamp(x, 0.0, 95.0));
    return full.Mean(i, 24, 0);
  };
  struct Case {
    uint32_t phase, width, ratio;  // raw pixels; FSCL pixels; 16.16 raw pixels an FSCL pixel
  };
  Case const cases[] = {
      {0, kRawW, 0x10000},          // the whole frame, one to one
      {0, kRawW / 2, 0x20000},      // the whole frame, halved
      {kRawW / 4, kRawW / 2, 0x10000},  // the middle half
      {kRawW / 2, kRawW / 2, 0x8000},   // a quarter from the middle, doubled
  };
  for (Case const& c : cases) {
    Reg(isp::be::kFsclControl, 1u << 1);
    Reg(isp::be::kFsclOutput, c.width | (kRawH / 2) << 16);
    Reg(isp::be::kFsclPhaseX, c.phase << 16);
    Reg(isp::be::kFsclPhaseY, 0);
    Reg(isp::be::kFsclRatioX, c.ratio);
    Reg(isp::be::kFsclRatioY, 0x20000);
    Plane y = Output(kLuma0, 0x140000, 128, 64, 128, 20);
    Run(kToOutput0);
    for (uint32_t x : {8u, 48u, 88u}) {
      double const raw = c.phase + (x + 0.5) * c.width / 96.0 * c.ratio / 65536.0;
      EXPECT_NEAR(y.Mean(x, 24, 0), at(raw), 4) << "phase " << c.phase << " ratio " << c.ratio << " column " << x;
    }
  }
  Reg(isp::be::kFsclControl, 1);
  Reg(isp::be::kFsclPhaseX, 0);
}

// The back-end interface hands face detection's PRE the colour block's
// picture (the FSCL frame, here half the raw frame) at the interface's
// source size: at the size of an output that takes that frame unscaled,
// PRE's map 3 (one PRE pixel a picture pixel) is that output's luma to the
// byte, the black level already off; at half the size, its 2 x 2 means.
TEST_F(BackEnd, TheInterfaceHandsFaceDetectionTheColourPicture) {
  using Fd = isp::FdEngineModel;
  auto fd = [](uint64_t offset, uint32_t v) { board::HostWrite(Fd::kBaseA + offset, v, 4); };
  RenderRamp();
  GainStage(isp::be::kBlackLevel, 4096 * 65535 / (65535 - 4096), -4096, 0, 0, 0xFFFF);
  constexpr uint32_t fw = kRawW / 2, fh = kRawH / 2;
  Reg(isp::be::kFsclControl, 1u << 1);
  Reg(isp::be::kFsclOutput, fw | fh << 16);
  Reg(isp::be::kFsclRatioX, 0x20000);
  Reg(isp::be::kFsclRatioY, 0x20000);
  Reg(0x10000, 1);  // scaler 0 bypassed: output 0 takes the frame at its own size
  std::vector<uint8_t> plain(size_t(fw) * fh);
  isp::RawToLuma(Mem(0), kRawW, kRawH, kRawStride, 1, plain.data(), fw, fh, fw, 16);
  for (uint32_t half : {0u, 1u}) {
    SCOPED_TRACE(half ? "half size" : "the output's size");
    uint32_t const w = fw >> half, h = fh >> half;
    Plane y = Output(kLuma0, 0x100000, fw, fh, 128, 18);
    uint8_t* map3 = Mem(0x140000);
    std::memset(map3, 0xEE, size_t(fw) * fh);
    Reg(0x14670, w | h << 16);
    fd(0x1E000, 0 | (w - 1) << 16);
    fd(0x1E004, 0 | (h - 1) << 16);
    fd(0x1E018, w | h << 16);
    fd(0x1E050, 7u << 27);
    fd(0x1E104, w | h << 16);
    board::HostWrite(Fd::kBaseB + 0x324, Dev(map3), 4);
    fd(Fd::kClear, 0xFFFFFFFF);
    fd(0x17034, 2);
    fd(0x17030, 0);
    Run(kToOutput0 | 1u << 24);
    ASSERT_EQ(isp::FdEngine().Reg(Fd::kStatus) & Fd::kPREDone, Fd::kPREDone);
    double mapSum = 0, plainSum = 0;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t const m = map3[size_t(r) * w + x];
        mapSum += m;
        plainSum += plain[size_t(r << half) * fw + (x << half)];
        if (half == 0) {
          ASSERT_EQ(m, y(x, r)) << "at " << x << "," << r;
        } else {
          double const mean = (y(2 * x, 2 * r) + y(2 * x + 1, 2 * r) + y(2 * x, 2 * r + 1) + y(2 * x + 1, 2 * r + 1)) / 4.0;
          ASSERT_NEAR(m, mean, 1.5) << "at " << x << "," << r;
        }
      }
    EXPECT_LT(mapSum / (w * h), plainSum / (w * h) - 8) << "the black level is off in what PRE read";
  }
  Reg(isp::be::kFsclControl, 1);
}

// The back-end scalers: each output gets the size its scaler was given, from
// the source window its crop and steps describe; a disabled scaler leaves the
// output its block's size.
TEST_F(BackEnd, EachOutputGetsItsScalersSize) {
  RenderRamp();
  // Output 0: the whole frame into 96 x 48 (4:2:0); output 1: its right half
  // at one input pixel an output pixel, 60 x 40.
  Reg(0x10000, 0);
  Reg(0x10008, 96 | 48 << 16);
  Reg(0xF000, 0);
  Reg(0xF008, 60 | 40 << 16);
  Reg(0xF00C, (kRawW / 2) << 16);
  Reg(0xF010, 0x10000);
  Reg(0xF018, 0x10000);
  Plane y0 = Output(kLuma0, 0x100000, 128, 64, 128, 20);
  Plane c0 = Output(kChroma0, 0x110000, 128, 64, 128, 20);
  Plane y1 = Output(kLuma1, 0x120000, 128, 64, 128, 18);
  Run(kToOutput0 | kToOutput1);
  auto extent = [](Plane const& p, uint32_t w, uint32_t h) {
    uint32_t cols = 0, rows = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (p(x, y) != 0xEE) cols = std::max(cols, x + 1), rows = std::max(rows, y + 1);
    return std::pair<uint32_t, uint32_t>{cols, rows};
  };
  EXPECT_EQ(extent(y0, 128, 64), (std::pair<uint32_t, uint32_t>{96, 48}));
  EXPECT_EQ(extent(c0, 128, 64), (std::pair<uint32_t, uint32_t>{96, 24}));  // 48 Cb, Cr pairs, half the rows
  EXPECT_EQ(extent(y1, 128, 64), (std::pair<uint32_t, uint32_t>{60, 40}));
  // The ramp runs left to right: output 0 spans it, output 1 starts at its middle.
  EXPECT_LT(y0.Mean(3, 24, 2), y0.Mean(92, 24, 2) / 4);
  EXPECT_NEAR(y1.Mean(3, 20, 2), y0.Mean(48, 24, 2), 3);
  EXPECT_NEAR(c0.Mean(48, 12, 2), 128, 2);  // grey: no chroma
  // Disabled, scaler 0 leaves output 0 at its block's size.
  Reg(0x10000, 1);
  Reg(0xF000, 1);
  Plane y0b = Output(kLuma0, 0x100000, 128, 64, 128, 20);
  Plane y1b = Output(kLuma1, 0x120000, 128, 64, 128, 18);
  Run(kToOutput0 | kToOutput1);
  EXPECT_EQ(extent(y0b, 128, 64), (std::pair<uint32_t, uint32_t>{128, 64}));
  EXPECT_EQ(extent(y1b, 128, 64), (std::pair<uint32_t, uint32_t>{128, 64}));
  // With the FSCL scaler halving the frame, scaler 1's crop and steps count
  // in its pixels: a crop at 60 is the middle of the raw frame again.
  Reg(0x10000, 0);
  Reg(0xF000, 0);
  Reg(0xF008, 60 | 40 << 16);
  Reg(0xF00C, 60u << 16);
  Reg(isp::be::kFsclControl, 1u << 1);
  Reg(isp::be::kFsclOutput, (kRawW / 2) | (kRawH / 2) << 16);
  Reg(isp::be::kFsclRatioX, 0x20000);
  Reg(isp::be::kFsclRatioY, 0x20000);
  Plane y0c = Output(kLuma0, 0x100000, 128, 64, 128, 20);
  Plane y1d = Output(kLuma1, 0x120000, 128, 64, 128, 18);
  Run(kToOutput0 | kToOutput1);
  EXPECT_NEAR(y1d.Mean(3, 20, 2), y0c.Mean(48, 24, 2), 3);
  EXPECT_GT(y1d.Mean(57, 20, 2), y1d.Mean(3, 20, 2) * 1.6);  // 60 FSCL pixels are 120 raw ones
  Reg(isp::be::kFsclControl, 1);  // bypassed again
  // An output size beyond its block, or beyond the frame, stays within the block.
  Reg(0xF000, 0);
  Reg(0xF008, 0x1FFF | 0x1FFFu << 16);
  Reg(0xF00C, 0x3FFFu << 16);
  Plane y1c = Output(kLuma1, 0x120000, 128, 64, 128, 18);
  std::memset(y1c.at + 128 * 64, 0x5A, 256);
  Run(kToOutput1);
  EXPECT_EQ(extent(y1c, 128, 64), (std::pair<uint32_t, uint32_t>{128, 64}));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(y1c.at[128 * 64 + i], 0x5A) << i;
}

// Scaler 0's band warp: with the warp selected and a table read by DMA 86,
// output 0 shows the frame where the table's mesh sends each pixel: the
// identity gives the plain picture, a translation by 40 raw pixels moves the
// ramp by 20 output pixels; without the selection, or with a table that is
// not a mesh, the plain picture stays.
TEST_F(BackEnd, TheBandWarpSamplesTheFrameWhereItsMeshSendsEachPixel) {
  RenderRamp();
  Reg(0x10000, 0);
  Reg(0x10008, 120 | 72 << 16);
  Reg(0x105A8, 0x20000);
  Reg(0x105B0, 0x20000);
  Plane plain = Output(kLuma0, 0x100000, 128, 72, 128, 20);
  Run(kToOutput0);
  std::vector<uint8_t> const before(plain.at, plain.at + 128 * 72);
  // Two bands of 64 rows over a 240 x 144 warp output (8 tiles across).
  auto mesh = [&](double dx) {
    uint8_t* t = Mem(0x140000);
    std::memset(t, 0, 8 + 6 * 12);
    t[2] = 8, t[3] = 4, t[4] = 8, t[5] = 2;
    uint8_t* at = t + 8;
    for (double y : {0.0, 64.0, 128.0})
      for (double x : {0.0, 256.0}) {
        int32_t const v[3] = {int32_t((x + dx) * 16), int32_t(y * 16), 0};
        std::memcpy(at, v, sizeof v);
        at += sizeof v;
      }
    uint32_t const block = 0x105C8;
    Reg(block, 1);
    Reg(block + 16, Dev(t));
    Reg(block + 20, 8 + 6 * 12);
  };
  auto run = [&](bool selected) {
    Reg(0x10000, selected ? 1u << 13 : 0);
    Reg(isp::be::kWarpSelect, selected ? 7 : 0);
    Plane p = Output(kLuma0, 0x100000, 128, 72, 128, 20);
    Run(kToOutput0);
    return p;
  };
  mesh(0);
  // (Every run writes the same output buffer: the plain picture is kept.)
  auto was = [&](uint32_t x) { return double(before[36 * 128 + x]); };
  Plane same = run(true);
  for (uint32_t x : {10u, 60u, 100u}) EXPECT_NEAR(same.Mean(x, 36, 2), was(x), 3) << x;
  mesh(40);
  Plane moved = run(true);
  for (uint32_t x : {10u, 50u, 80u}) EXPECT_NEAR(moved.Mean(x, 36, 2), was(x + 20), 3) << x;
  EXPECT_GT(moved.Mean(10, 36, 2), was(10) + 5);
  Plane unselected = run(false);
  EXPECT_NEAR(unselected.Mean(10, 36, 2), was(10), 3);
  Mem(0x140000)[2] = 0;  // no tiles across: not a mesh
  Plane broken = run(true);
  EXPECT_NEAR(broken.Mean(10, 36, 2), was(10), 3);
  Reg(0x105C8, 0);
}

// A scaler's coefficient tables filter its output: a set whose only tap is
// the centre passes each cell, a set whose only tap is the next one shifts
// the picture by a cell; a table of zeros leaves the area average.
TEST_F(BackEnd, ScalerCoefficientTablesFilterTheOutput) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  world::RawRequest rq;
  rq.exposureSeconds = 0.0005;
  rq.blackLevel = 0;
  rq.noise = false;
  Render(chart, {}, rq);
  auto program = [](int tap) {
    for (uint32_t t = 0; t < 9; ++t)
      for (uint32_t ph = 0; ph < 8; ++ph) Reg(0x10010 + 4 * (8 * t + ph), tap >= 0 && int(t) == tap ? 8192 : 0);
  };
  Reg(0x10000, 0);
  Reg(0x10008, (kRawW / 2) | (kRawH / 2) << 16);  // a cell an output pixel
  std::vector<uint8_t> rows[3];
  int const taps[3] = {-1, 4, 5};
  for (int k = 0; k < 3; ++k) {
    program(taps[k]);
    Plane y = Output(kLuma0, 0x100000, 128, kRawH / 2, 128, 18);
    Run(kToOutput0);
    rows[k].assign(y.at + 128 * 30, y.at + 128 * 30 + kRawW / 2);  // a row through the chart's third row
  }
  EXPECT_EQ(rows[0], rows[1]);  // one cell a pixel: the average is the cell
  int edges = 0;
  for (uint32_t x = 0; x + 1 < kRawW / 2; ++x) {
    EXPECT_EQ(rows[2][x], rows[1][x + 1]) << x;
    edges += rows[1][x] != rows[1][x + 1];
  }
  EXPECT_GE(edges, 5);  // the row crosses the patches' edges
}

// Defect correction: the sensor's hot and dead pixels are replaced when the
// raw scaler's correction is on, and counted, in the counters and by block
// in the defect statistics its DMA writes; with the correction off (or the
// PDC stage bypassed) they show and the statistics count nothing.
TEST_F(BackEnd, DefectPixelsOfTheSensorAreCorrected) {
  std::vector<world::Defect> defects = {{0.25, 0.25, 1}, {0.5, 0.5, 1}, {0.75, 0.5, 0}, {0.3, 0.8, 1}};
  struct Case {
    char const* name;
    uint32_t control;  // raw scaler 0's word 0x22C0
    bool corrected;
  } const cases[] = {
      {"correction on", 0x10, true},
      {"correction off", 0x00, false},
      {"PDC bypassed", 0x11, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    world::Scene grey;
    grey.reflectance = 0.3;
    world::RawRequest rq;
    rq.exposureSeconds = 0.0005;
    rq.blackLevel = 0;
    rq.noise = false;
    rq.defects = defects.data();
    rq.defectCount = unsigned(defects.size());
    Render(grey, {}, rq);
    GainStage(isp::be::kBlackLevel, 4096, 0, 0, 0, 0xFFFF);
    Reg(isp::be::kDpcControl, c.control);
    Table(0x2490, std::vector<uint32_t>(33, 1024));  // table 10: a margin of 16 in 10 bits at every level
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 18);
    // Raw scaler 0's defect statistics (a linear write block of section 15,
    // fed through destination 539) into a buffer of stale bytes.
    constexpr uint32_t kStatsBlock = 0x2A40, kStatsBytes = 16384;
    uint8_t* statsAt = Mem(0x180000);
    std::memset(statsAt, 0xEE, kStatsBytes);
    Reg(kStatsBlock, 1);
    Reg(kStatsBlock + 16, Dev(statsAt));
    Reg(kStatsBlock + 20, kStatsBytes);
    Run(kToOutput0 | 1u << 8);
    double surround = y.Mean(10, 10, 2);
    double worst = 0;
    for (auto const& d : defects) {
      uint32_t cx = uint32_t(d.u * kRawW) / 2, cy = uint32_t(d.v * kRawH) / 2;
      worst = std::max(worst, std::fabs(y(cx, cy) - surround));
    }
    // Each block's hot and dead counts, against the blocks the defects lie in.
    std::vector<uint32_t> got(kStatsBytes / 4), want(kStatsBytes / 4, 0);
    std::memcpy(got.data(), statsAt, kStatsBytes);
    if (c.corrected)
      for (auto const& d : defects) {
        uint32_t const bx = uint32_t(d.u * kRawW) * 64 / kRawW, by = uint32_t(d.v * kRawH) * 32 / kRawH;
        ++want[2 * (by * 64 + bx) + (d.level > 0.5 ? 0 : 1)];
      }
    EXPECT_EQ(got, want);
    if (c.corrected) {
      EXPECT_LE(worst, 1.0);
      EXPECT_EQ(RegRead(0x24B0), 3u);  // hot
      EXPECT_EQ(RegRead(0x24B4), 1u);  // dead
    } else {
      EXPECT_GE(worst, 10.0);
    }
  }
}

// The colour side, stage by stage, on the chart's red patch (reflectance
// 0.429, 0.037, 0.045; 16462, 1417, 1735 on the 16-bit scale): each setting and
// the Y, Cb, Cr it gives there (8 bits, fixed full-range conversion unless
// the case programs otherwise).
TEST_F(BackEnd, ColourStagesEachHaveTheirEffect) {
  struct Case {
    char const* name;
    void (*program)();
    double y, cb, cr;
  } const cases[] = {
      {"neutral", [] {}, 23.2, 118.7, 157.3},
      {"GOC1 gains 0.5",
       [] {
         for (uint32_t i = 0; i < 3; ++i) Reg(isp::be::kGoc1 + 0x0C + 4 * i, 2048);
       },
       11.6, 123.4, 142.6},
      {"GOC1 bypassed",
       [] {
         for (uint32_t i = 0; i < 3; ++i) Reg(isp::be::kGoc1 + 0x0C + 4 * i, 2048);
         Reg(isp::be::kGoc1, 1);
       },
       23.2, 118.7, 157.3},
      {"GOC2 post-offset 4096",
       [] {
         for (uint32_t i = 0; i < 3; ++i) {
           Reg(isp::be::kGoc2 + 0x0C + 4 * i, 4096);
           Reg(isp::be::kGoc2 + 0x24 + 4 * i, 4096);
         }
       },
       39.2, 118.7, 157.3},
      {"raw colour conversion swaps R and B",
       [] {
         uint32_t const m[9] = {0, 0, 4096, 0, 4096, 0, 4096, 0, 0};
         for (uint32_t i = 0; i < 9; ++i) Reg(isp::be::kRawColour + 4 * i, m[i]);
       },
       12.6, 157.2, 123.8},
      {"noise block: component 0 swaps R and B, component 7 bypassed",
       [] {
         double const m[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
         int32_t const none[3] = {0, 0, 0};
         Matrix(isp::be::kNoiseColour[0], m, none);
         Matrix(isp::be::kNoiseColour[3], m, none);
         Reg(isp::be::kNoiseColour[3], 1);
       },
       12.6, 157.2, 123.8},
      {"noise block gamma 6 flat at half scale", [] { Table(0xD88C, std::vector<uint32_t>(257, 32768)); }, 128, 128,
       128},
      {"raw gamma flat at half scale",
       [] {
         Table(0xB29C, std::vector<uint32_t>(257, 32768));
       },
       128, 128, 128},
      {"colour conversion bypassed", [] { Reg(isp::be::kColourSpace, 1); }, 64.3, 5.5, 6.8},
      {"demosaic bypassed", [] { Reg(isp::be::kDemosaic, 1); }, 20.25, 128, 128},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    isp::Model().Reset();
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    world::RawRequest rq;
    rq.exposureSeconds = 0.0005;
    rq.blackLevel = 0;
    rq.noise = false;
    Render(chart, {}, rq);
    GainStage(isp::be::kBlackLevel, 4096, 0, 0, 0, 0xFFFF);
    c.program();
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 18);
    Plane uv = Output(kChroma0, 0x110000, kRawW / 2, kRawH / 2, 128, 18);
    Run(kToOutput0);
    uint32_t px = uint32_t(2.5 / 6 * kRawW / 2) & ~1u, py = uint32_t(2.5 / 4 * kRawH / 2);
    EXPECT_NEAR(y.Mean(px, py, 2), c.y, 1.0);
    EXPECT_NEAR(uv(px, py), c.cb, 1.0);
    EXPECT_NEAR(uv(px + 1, py), c.cr, 1.0);
  }
}

// Split across threads the back end makes the same picture and counts.
TEST_F(BackEnd, ThreadsMakeTheSamePicture) {
  std::vector<world::Defect> defects = {{0.1, 0.1, 1}, {0.5, 0.52, 0}, {0.9, 0.9, 1}};
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  chart.vignetting = 0.3;
  world::RawRequest rq;
  rq.exposureSeconds = 0.0007;
  rq.defects = defects.data();
  rq.defectCount = unsigned(defects.size());
  Render(chart, {}, rq);
  GainStage(isp::be::kBlackLevel, 4369, -4096, 0, 0, 0xFFFF);
  GainStage(isp::be::kWhiteBalance, 5000, 0, 0, 0, 0xDEFF);
  Reg(isp::be::kDpcControl, 0x10);
  std::vector<uint8_t> pictures[2];
  uint32_t counts[2][2];
  unsigned const before = world::SetWorkers(1);
  for (unsigned threads : {1u, 3u}) {
    world::SetWorkers(threads);
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 20);
    Run(kToOutput0);
    pictures[threads / 2].assign(y.at, y.at + 128 * kRawH / 2);
    counts[threads / 2][0] = RegRead(0x24B0);
    counts[threads / 2][1] = RegRead(isp::be::kWhiteBalance + 0x74);
  }
  world::SetWorkers(before);
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(counts[0][0], counts[1][0]);
  EXPECT_EQ(counts[0][1], counts[1][1]);
  EXPECT_GE(counts[0][0], 2u);
}

// The raw noise filter, the noise block's spatial filter and the luma
// sharpening make the same picture on one thread and on three.
TEST_F(BackEnd, NoiseFiltersAndSharpeningMakeTheSamePictureOnAnyThreads) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  world::RawRequest rq;
  rq.exposureSeconds = 0.0007;
  Render(chart, {}, rq);
  // Raw noise filter: a 3 x 3 box on every position, 1 / 200 of a level
  // the inverse deviation (m 1.28 x 2^-8) at every level.
  Reg(isp::be::kRnfControl, 0);
  for (uint32_t i = 0; i < 36; ++i) Reg(isp::be::kRnfKernels + 4 * i, i % 9 == 4 ? 1820 + 4 : 1820);
  Table(0xA0FC, std::vector<uint32_t>(19, 0x47AE | 0x38u << 16));
  // Spatial filter: deviation 300 at every level, all 25 taps of weight 1.
  Reg(isp::be::kNfControl, 0);
  Table(0xD544, std::vector<uint32_t>(33, 300));
  for (uint32_t j = 0; j < 25; ++j) Reg(isp::be::kNfTaps + 4 * j, 0x80000001u);
  // Sharpening: a ring of eight, half the detail added.
  Reg(isp::be::kYshControl, 0);
  for (uint32_t j = 0; j < 25; ++j) {
    uint32_t const dx = j % 5, dy = j / 5;
    Reg(isp::be::kYshKernel + 4 * j, dx >= 1 && dx <= 3 && dy >= 1 && dy <= 3 && j != 12 ? 0x101 : 0);
  }
  std::vector<uint32_t> curve(129);
  for (int i = 0; i < 129; ++i) curve[size_t(i)] = uint32_t((i - 64) * 128);
  Table(0xE778, curve);
  std::vector<uint8_t> pictures[2];
  unsigned const before = world::SetWorkers(1);
  for (unsigned threads : {1u, 3u}) {
    world::SetWorkers(threads);
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 20);
    Run(kToOutput0);
    pictures[threads / 2].assign(y.at, y.at + 128 * kRawH / 2);
  }
  world::SetWorkers(before);
  EXPECT_EQ(pictures[0], pictures[1]);
  // Each stage changed the picture: each off in turn, a different one.
  for (uint32_t control : {isp::be::kRnfControl, isp::be::kNfControl, isp::be::kYshControl}) {
    Reg(control, 1);
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 128, 20);
    Run(kToOutput0);
    EXPECT_NE(std::vector<uint8_t>(y.at, y.at + 128 * kRawH / 2), pictures[0]) << std::hex << control;
    Reg(control, 0);
  }
}

// A write block's row stride must be a multiple of 64: one that is not
// moves nothing and sets the block's bit in the AXI write error register.
TEST_F(BackEnd, AnOutputStrideOffTheGrainIsAWriteError) {
  world::Scene grey;
  grey.kind = world::SceneKind::kGreyCard;
  world::RawRequest rq;
  rq.exposureSeconds = 0.0005;
  Render(grey, {}, rq);
  constexpr uint32_t kAxiWriteError = 0x14, kBit = 1u << (87 & 31);  // output 0's luma block
  for (uint32_t stride : {128u, 160u, 100u}) {
    SCOPED_TRACE(stride);
    Reg(kAxiWriteError, 0xFFFFFFFFu);
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, stride, 20);
    Run(kToOutput0);
    bool const aligned = stride % 64 == 0;
    EXPECT_EQ((RegRead(kAxiWriteError) & kBit) != 0, !aligned);
    EXPECT_EQ(y(10, 10) != 0xEE, aligned) << "bytes moved";
  }
}

// Defect correction eight samples at a time gives the plain loop's picture
// and counts on a noisy frame whose levels span every node of tables that
// differ by mosaic position (half the samples lie outside their neighbours),
// and of flat tables (one margin a row parity, or none at all) that the
// lanes take without looking up a level.
TEST_F(BackEnd, DefectCorrectionLanesGiveThePlainLoopsPicture) {
  std::vector<world::Defect> defects = {{0.2, 0.3, 1}, {0.6, 0.4, 0}, {0.8, 0.7, 1}};
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  chart.vignetting = 0.6;
  world::RawRequest rq;
  rq.exposureSeconds = 0.002;  // the white patches clip: levels up to the last node
  rq.analogGain = 4;           // and a noise that often passes the margins
  rq.defects = defects.data();
  rq.defectCount = unsigned(defects.size());
  Render(chart, {}, rq);
  GainStage(isp::be::kBlackLevel, 4369, -4096, 0, 0, 0xFFFF);
  Reg(isp::be::kDpcControl, 0x10);
  // Margin of mosaic position c at node n: by level and position, by row parity only, none.
  struct Tables {
    char const* name;
    uint32_t (*margin)(uint32_t c, uint32_t n);
  };
  static constexpr Tables kTables[] = {
      {"by level", [](uint32_t c, uint32_t n) { return 40 + 23 * n + 90 * c + (n % 3) * 70; }},
      {"by row parity", [](uint32_t c, uint32_t) { return 60 + 40 * (c / 2); }},
      {"zero", [](uint32_t, uint32_t) { return 0u; }},
  };
  for (Tables const& tables : kTables) {
    SCOPED_TRACE(tables.name);
    for (uint32_t c = 0; c < 4; ++c) {  // component c + 1: mosaic position c's margins
      std::vector<uint32_t> margins(33);
      for (uint32_t n = 0; n < 33; ++n) margins[n] = tables.margin(c, n);
      Table(0x2490, margins, c + 1);
    }
    std::vector<uint8_t> pictures[2];
    std::vector<uint32_t> blocks[2];  // the defect statistics' hot and dead counts a block
    uint32_t counts[2][2];
    constexpr uint32_t kStatsBlock = 0x2A40, kStatsBytes = 16384;
    uint8_t* statsAt = Mem(0x180000);
    for (int gather : {0, 1}) {
      isp::BackEnd::SetGatherLoops(gather != 0);
      Plane y = Output(kLuma0, 0x100000, kRawW / 2, kRawH / 2, 256, 19);
      std::memset(statsAt, 0xEE, kStatsBytes);
      Reg(kStatsBlock, 1);
      Reg(kStatsBlock + 16, Dev(statsAt));
      Reg(kStatsBlock + 20, kStatsBytes);
      Run(kToOutput0 | 1u << 8);
      pictures[gather].assign(y.at, y.at + 256 * kRawH / 2);
      blocks[gather].resize(kStatsBytes / 4);
      std::memcpy(blocks[gather].data(), statsAt, kStatsBytes);
      counts[gather][0] = RegRead(0x24B0);
      counts[gather][1] = RegRead(0x24B4);
    }
    isp::BackEnd::SetGatherLoops(true);
    std::printf("margins %s: corrected %u hot, %u dead\n", tables.name, counts[0][0], counts[0][1]);
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_EQ(blocks[0], blocks[1]);
    EXPECT_EQ(counts[0][0], counts[1][0]);
    EXPECT_EQ(counts[0][1], counts[1][1]);
    // The blocks add up to the counters (a correction moves its sample: hot down, dead up).
    uint32_t sums[2] = {};
    for (size_t i = 0; i < blocks[1].size(); ++i) sums[i & 1] += blocks[1][i];
    EXPECT_EQ(sums[0], counts[1][0]);
    EXPECT_EQ(sums[1], counts[1][1]);
    EXPECT_GE(counts[0][0], 100u);
    EXPECT_GE(counts[0][1], 100u);
  }
}

// Each worker's rows reach into its neighbours' (the defect correction and
// the raw noise filter read two rows beyond them): every row is still
// worked out and counted once, whatever the split, down to an odd row below
// the last cells.
TEST_F(BackEnd, RowsSplitAcrossWorkersAreCountedOnce) {
  std::vector<world::Defect> defects = {{0.2, 0.3, 1}, {0.6, 0.4, 0}, {0.8, 0.7, 1}};
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  chart.vignetting = 0.6;
  world::RawRequest rq;
  rq.exposureSeconds = 0.002;  // the white patches clip
  rq.analogGain = 4;           // and the noise often passes the margins
  rq.defects = defects.data();
  rq.defectCount = unsigned(defects.size());
  Render(chart, {}, rq);
  GainStage(isp::be::kBlackLevel, 4369, -4096, 0, 3000, 0xF000);
  Reg(isp::be::kDpcControl, 0x10);
  Table(0x2490, std::vector<uint32_t>(33, 0));  // no margin: every sample outside its neighbours
  Reg(isp::be::kRnfControl, 0);
  for (uint32_t i = 0; i < 36; ++i) Reg(isp::be::kRnfKernels + 4 * i, 1820);
  Table(0xA0FC, std::vector<uint32_t>(19, 0x47AE | 0x38u << 16));
  // A crop of 141 rows: 70 cells and a row below them.
  Reg(isp::be::kCrop + 4, 0), Reg(isp::be::kCrop + 8, kRawW), Reg(isp::be::kCrop + 12, 1);
  Reg(isp::be::kCrop + 16, 141), Reg(isp::be::kCrop + 20, 1);
  constexpr uint32_t kStatsBlock = 0x2A40, kStatsBytes = 16384;
  uint8_t* statsAt = Mem(0x180000);
  struct Result {
    std::vector<uint8_t> picture;
    std::vector<uint32_t> blocks;  // the defect statistics' hot and dead counts a block
    std::vector<uint32_t> counters;  // the black level's clips, then the defect correction's hot and dead
  } runs[4];
  unsigned const before = world::Workers();
  for (unsigned workers : {1u, 2u, 3u, 4u}) {
    world::SetWorkers(workers);
    Result& r = runs[workers - 1];
    Plane y = Output(kLuma0, 0x100000, kRawW / 2, 70, 256, 19);
    std::memset(statsAt, 0xEE, kStatsBytes);
    Reg(kStatsBlock, 1);
    Reg(kStatsBlock + 16, Dev(statsAt));
    Reg(kStatsBlock + 20, kStatsBytes);
    Run(kToOutput0 | 1u << 8);
    r.picture.assign(y.at, y.at + 256 * 70);
    r.blocks.resize(kStatsBytes / 4);
    std::memcpy(r.blocks.data(), statsAt, kStatsBytes);
    for (uint32_t k = 0; k < 8; ++k) r.counters.push_back(RegRead(isp::be::kBlackLevel + 0x64 + 4 * k));
    r.counters.push_back(RegRead(0x24B0));
    r.counters.push_back(RegRead(0x24B4));
  }
  world::SetWorkers(before);
  uint32_t low = 0, high = 0;
  for (uint32_t k = 0; k < 4; ++k) low += runs[0].counters[k], high += runs[0].counters[4 + k];
  std::printf("one worker: %u clipped low, %u high; corrected %u hot, %u dead\n", low, high, runs[0].counters[8],
              runs[0].counters[9]);
  // The figures the stages made one after the other over the whole frame.
  EXPECT_EQ(low, 361u);
  EXPECT_EQ(high, 21997u);
  EXPECT_EQ(runs[0].counters[8], 892u);
  EXPECT_EQ(runs[0].counters[9], 1187u);
  for (unsigned w = 2; w <= 4; ++w) {
    EXPECT_EQ(runs[0].picture, runs[w - 1].picture) << w << " workers";
    EXPECT_EQ(runs[0].blocks, runs[w - 1].blocks) << w << " workers";
    EXPECT_EQ(runs[0].counters, runs[w - 1].counters) << w << " workers";
  }
}

// With no back-end stage programmed the job keeps the plain conversion to
// luma, byte for byte; a 4:2:0 chroma plane gets only its own rows.
TEST_F(BackEnd, UnprogrammedStagesKeepThePlainLumaConversion) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  world::RawRequest rq;
  rq.exposureSeconds = 0.0005;
  Render(chart, {}, rq);
  Plane y = Output(kLuma0, 0x100000, 100, 50, 128, 18);
  Plane uv = Output(kChroma0, 0x110000, 100, 50, 128, 20);
  Run(kToOutput0);
  std::vector<uint8_t> expected(128 * 50, 0xEE);
  isp::RawToLuma(Mem(0), kRawW, kRawH, kRawStride, 1, expected.data(), 100, 50, 128, 18);
  EXPECT_EQ(std::memcmp(expected.data(), y.at, expected.size()), 0);
  EXPECT_FALSE(isp::BackEnd::Programmed(isp::Model(), 0));
  // The 4:2:0 chroma plane has half the rows: nothing lands past them.
  EXPECT_NE(uv(0, 24), 0xEE);
  for (uint32_t i = 128 * 25; i < 128 * 50; ++i) ASSERT_EQ(uv.at[i], 0xEE) << i;
}

}  // namespace

namespace {

uint32_t gGrid;  // device address of the golden set-ups' lens-shading grid

using ispgolden::Hash;

// Fixed register set-ups and the hash of every output word and counter they
// give: the processing loops may be rearranged for speed, never the words
// they write. Each set-up runs on one thread, on three, and with the plain
// loops in place of the hand-written AVX2 ones.
TEST_F(BackEnd, OutputWordsOfFixedSetUpsAreUnchanged) {
  static constexpr auto gainStage3 = [](uint32_t base, uint32_t gain, int32_t pre, int32_t post, uint32_t high) {
    Reg(base, 0);
    for (uint32_t i = 0; i < 3; ++i) {
      Reg(base + 0x0C + 4 * i, gain);
      Reg(base + 0x18 + 4 * i, uint32_t(pre) & 0x1FFFF);
      Reg(base + 0x24 + 4 * i, uint32_t(post) & 0x1FFFF);
      Reg(base + 0x30 + 4 * i, 0);
      Reg(base + 0x3C + 4 * i, high);
    }
  };
  static constexpr auto curve = [](double power, uint32_t scale) {
    std::vector<uint32_t> c(257);
    for (uint32_t i = 0; i < 257; ++i) c[i] = uint32_t(std::lround(scale * std::pow(i / 256.0, power)));
    return c;
  };
  static constexpr auto coefficients = [](uint32_t at, int spread) {
    // Nine taps of eight phases, a bell around tap 4 that moves with the phase.
    for (uint32_t t = 0; t < 9; ++t)
      for (uint32_t ph = 0; ph < 8; ++ph) {
        double d = (double(t) - 4) - ph / 8.0;
        Reg(at + 4 * (8 * t + ph), uint32_t(int16_t(std::lround(4096 * std::exp(-d * d / spread) - (t == 0 ? 300 : 0)))) & 0xFFFF);
      }
  };
  static constexpr auto every = [] {
    double const sat[9] = {1.3, -0.2, -0.1, -0.15, 1.25, -0.1, -0.05, -0.3, 1.35};
    double const bt601[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
    double const swap[9] = {0.1, 0.2, 0.7, 0, 1, 0, 0.8, 0.1, 0.1};
    int32_t const none[3] = {0, 0, 0}, chroma[3] = {0, 32768, 32768}, lift[3] = {-500, 300, 900};
    GainStage(isp::be::kBlackLevel, 4369, -4096, 0, 0, 0xFFFF);
    Reg(isp::be::kDpcControl, 0x10);
    Table(0x2490, std::vector<uint32_t>(33, 900));
    Reg(isp::be::kLensShading, 0);
    Reg(isp::be::kLensShading + 0x18, uint32_t((1ull << 32) / 12));
    Reg(isp::be::kLensShading + 0x1C, uint32_t((1ull << 32) / 12));
    Reg(isp::be::kLensShading + 0x24, 0x10000);
    Reg(isp::be::kLensShadingDma, 1);
    Reg(isp::be::kLensShadingDma + 16, gGrid);
    Reg(isp::be::kLensShadingDma + 20, 64);
    Reg(isp::be::kLensShadingDma + 28, 11 | 14u << 16);
    Reg(isp::be::kWhiteBalance, 0);
    uint32_t const wb[4] = {4096, 6100, 7300, 4200};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      Reg(isp::be::kWhiteBalance + 0x14 + 4 * ch, wb[ch]);
      Reg(isp::be::kWhiteBalance + 0x54 + 4 * ch, 0xF000);
    }
    for (uint32_t i = 0; i < 9; ++i) Reg(isp::be::kRawColour + 4 * i, uint32_t(int16_t(std::lround(sat[i] * 4096))) & 0xFFFF);
    Table(0xB29C, curve(0.9, 65535));
    Matrix(isp::be::kNoiseColour[0], swap, lift);
    Matrix(isp::be::kNoiseColour[1], swap, none);
    Table(0xD0D4, curve(1.1, 65000));
    Matrix(isp::be::kNoiseColour[2], swap, none);
    Matrix(isp::be::kNoiseColour[3], swap, none);
    Table(0xD88C, curve(1.05, 64000));
    gainStage3(isp::be::kGoc1, 4500, -200, 100, 0xFF00);
    Matrix(isp::be::kColourMatrix, sat, none);
    Table(0xE4B0, curve(1 / 2.2, 65535));
    Reg(isp::be::kGamma, 0);
    gainStage3(isp::be::kGoc2, 4000, 0, 256, 0xFFFF);
    Matrix(isp::be::kColourSpace, bt601, chroma);
  };
  struct Case {
    char const* name;
    void (*program)();
    uint32_t rawFormat, format0, format1;
    uint64_t hash;
  };
  static constexpr auto scalers = [] {
    Reg(0x10000, 4u << 5);  // five vertical taps
    Reg(0x10008, 90 | 50 << 16);
    coefficients(0x10010, 3);
    coefficients(0x10130, 2);
    coefficients(0x10250, 5);
    coefficients(0x10370, 4);
    Reg(0xF000, 0);
    Reg(0xF008, 100 | 60 << 16);
    Reg(0xF00C, 30u << 16);
    Reg(0xF014, 11u << 16);
    Reg(0xF010, 0xC000);
    Reg(0xF018, 0xB000);
  };
  Case const cases[] = {
      {"every stage, filtering scalers", [] { every(); scalers(); }, 1, 20, 17, 0xbfafbe634475e847ull},
      {"every stage, filtering scalers, a crop of 114 x 66 cells (rows not a multiple of eight)",
       [] {
         every();
         scalers();
         Reg(isp::be::kCrop + 4, 6), Reg(isp::be::kCrop + 8, 228), Reg(isp::be::kCrop + 12, 4);
         Reg(isp::be::kCrop + 16, 132), Reg(isp::be::kCrop + 20, 1);
       },
       1, 20, 17, 0x5d5d45f1f629f626ull},
      {"every stage with the horizontal scaler, both noise filters and the sharpening, a crop of 228 x 131 "
       "(an odd height: rows below the last cells)",
       [] {
         every();
         scalers();
         Reg(isp::be::kCrop + 4, 6), Reg(isp::be::kCrop + 8, 228), Reg(isp::be::kCrop + 12, 5);
         Reg(isp::be::kCrop + 16, 131), Reg(isp::be::kCrop + 20, 1);
         Reg(isp::be::kFhsControl, 0), Reg(isp::be::kFhsWidth, 180), Reg(isp::be::kFhsRatio, 0x14000);
         Reg(isp::be::kRnfControl, 0);
         for (uint32_t i = 0; i < 36; ++i) Reg(isp::be::kRnfKernels + 4 * i, i % 9 == 4 ? 4000 : 1500 + 40 * (i % 9));
         Table(0xA0FC, std::vector<uint32_t>(19, 0x47AE | 0x38u << 16));
         Reg(isp::be::kNfControl, 0);
         Table(0xD544, std::vector<uint32_t>(33, 300));
         for (uint32_t j = 0; j < 25; ++j) Reg(isp::be::kNfTaps + 4 * j, 0x80000000u | (1 + j % 3));
         Reg(isp::be::kYshControl, 0);
         for (uint32_t j = 0; j < 25; ++j) {
           uint32_t const dx = j % 5, dy = j / 5;
           Reg(isp::be::kYshKernel + 4 * j, dx >= 1 && dx <= 3 && dy >= 1 && dy <= 3 && j != 12 ? 0x101 : 0);
         }
         std::vector<uint32_t> detail(129);
         for (int i = 0; i < 129; ++i) detail[size_t(i)] = uint32_t((i - 64) * 128);
         Table(0xE778, detail);
       },
       1, 20, 17, 0x8f7f0457d5212daeull},
      {"every stage, averaging scalers",
       [] {
         every();
         Reg(0x10000, 0);
         Reg(0x10008, 64 | 40 << 16);
         Reg(0xF000, 0);
         Reg(0xF008, 200 | 130 << 16);
       },
       1, 21, 16, 0x06fecd6c38a4c565ull},
      {"8-bit raw, scalers only",
       [] {
         Reg(0x10000, 0);
         Reg(0x10008, 100 | 60 << 16);
         Reg(0xF000, 0);
         Reg(0xF008, 150 | 90 << 16);
       },
       0, 18, 19, 0x254aad00f0bf0870ull},
      {"black level only, scalers off", [] { GainStage(isp::be::kBlackLevel, 4369, -4096, 0, 0, 0xFFFF); }, 1, 19, 18, 0x138d67f92b82bd40ull},
      {"every stage bypassed, FSCL halving, 12-bit raw",
       [] {
         every();
         for (uint32_t at : {isp::be::kBlackLevel, isp::be::kWhiteBalance, isp::be::kLensShading, isp::be::kRawColourControl,
                             isp::be::kRawGamma, isp::be::kGoc1, isp::be::kGoc2, isp::be::kColourMatrix, isp::be::kGamma,
                             isp::be::kColourSpace, isp::be::kDemosaic, isp::be::kNoiseColour[0], isp::be::kNoiseColour[1],
                             isp::be::kNoiseColour[2], isp::be::kNoiseColour[3], isp::be::kNoiseGamma[0], isp::be::kNoiseGamma[1]})
           Reg(at, 1);
         Reg(isp::be::kDpcControl, 0x11);
         Reg(isp::be::kFsclControl, 1u << 1);
         Reg(isp::be::kFsclOutput, (kRawW / 2) | (kRawH / 2) << 16);
         Reg(isp::be::kFsclRatioX, 0x20000);
         Reg(isp::be::kFsclRatioY, 0x20000);
         scalers();
       },
       2, 20, 17, 0x8ddd7fbfd2ebbc41ull},
  };
  std::vector<world::Defect> defects = {{0.1, 0.1, 1}, {0.5, 0.52, 0}, {0.9, 0.9, 1}, {0.33, 0.6, 1}};
  unsigned const before = world::Workers();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // One thread, three, and one with the plain loops in place of the gathering ones.
    for (unsigned run : {1u, 3u, 0u}) {
      unsigned const threads = run == 0 ? 1 : run;
      isp::Model().Reset();
      world::SetWorkers(threads);
      isp::BackEnd::SetGatherLoops(run != 0);
      world::Scene chart;
      chart.kind = world::SceneKind::kColourChart;
      chart.vignetting = 0.3;
      world::RawRequest rq;
      rq.exposureSeconds = 0.0009;  // some of the chart clips
      rq.defects = defects.data();
      rq.defectCount = unsigned(defects.size());
      Render(chart, {}, rq);
      // Lens shading: a grid of 11 x 7 nodes with gains rising to the corners.
      uint8_t* grid = Mem(0x80000);
      gGrid = Dev(grid);
      for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t x = 0; x < 11; ++x)
          for (uint32_t k = 0; k < 4; ++k) {
            auto g = uint16_t(8192 + 300 * ((x > 5 ? x - 5 : 5 - x) + (r > 3 ? r - 3 : 3 - r)) + 97 * k);
            std::memcpy(grid + (2 * r + k / 2) * 64 + 4 * x + 2 * (k & 1), &g, 2);
          }
      Reg(kRawDma + 12, c.rawFormat << 8);
      c.program();
      Plane planes[4] = {Output(kLuma0, 0x100000, 128, 72, 256, c.format0), Output(kChroma0, 0x110000, 128, 72, 256, c.format0),
                         Output(kLuma1, 0x120000, 160, 96, 448, c.format1), Output(kChroma1, 0x130000, 160, 96, 448, c.format1)};
      Run(kToOutput0 | kToOutput1);
      uint64_t h = ispgolden::kFnvBasis;
      for (int i = 0; i < 4; ++i) h = Hash(h, planes[i].at, size_t(planes[i].stride) * (i < 2 ? 72 : 96));
      // Every counter the stages latch.
      for (uint32_t at : {isp::be::kBlackLevel, isp::be::kWhiteBalance})
        for (uint32_t k = 0; k < 8; ++k) {
          uint32_t v = RegRead(at + 0x64 + 4 * k);
          h = Hash(h, &v, 4);
        }
      for (uint32_t at : {isp::be::kColourMatrix, isp::be::kColourSpace, isp::be::kNoiseColour[0], isp::be::kNoiseColour[1],
                          isp::be::kNoiseColour[2], isp::be::kNoiseColour[3]})
        for (uint32_t k = 0; k < 6; ++k) {
          uint32_t v = RegRead(at + 0x60 + 4 * k);
          h = Hash(h, &v, 4);
        }
      for (uint32_t at : {isp::be::kGoc1, isp::be::kGoc2})
        for (uint32_t k = 0; k < 6; ++k) {
          uint32_t v = RegRead(at + 0x48 + 4 * k);
          h = Hash(h, &v, 4);
        }
      for (uint32_t at : {0x24B0u, 0x24B4u}) {
        uint32_t v = RegRead(at);
        h = Hash(h, &v, 4);
      }
      std::printf("%s, %u thread%s%s: %016llx\n", c.name, threads, threads == 1 ? "" : "s", run == 0 ? ", plain loops" : "",
                  (unsigned long long)h);
      EXPECT_EQ(h, c.hash) << threads << " threads" << (run == 0 ? ", plain loops" : "");
    }
  }
  world::SetWorkers(before);
  isp::BackEnd::SetGatherLoops(true);
}

}  // namespace

// A split in more parts than there are workers: every row once, in parts
// numbered below the count asked for, so that state kept a part fits.
TEST(BackEndSplit, MorePartsThanWorkersCoverEachRowOnceWithinThePartsAsked) {
  unsigned const before = world::SetWorkers(2);
  struct Case {
    uint32_t count;
    unsigned parts;
  } const cases[] = {{100, 12}, {5, 12}, {1, 3}, {64, 64}, {0, 4}};
  for (auto const& c : cases) {
    std::vector<std::atomic<unsigned>> seen(c.count);
    std::vector<std::atomic<unsigned>> used(c.parts);
    isp::BackEnd::Split(c.count, c.parts, [&](uint32_t a, uint32_t b, unsigned part) {
      ASSERT_LT(part, c.parts);
      used[part]++;
      for (uint32_t y = a; y < b; ++y) seen[y]++;
    });
    for (uint32_t y = 0; y < c.count; ++y) EXPECT_EQ(seen[y].load(), 1u) << c.count << " rows, row " << y;
    for (unsigned p = 0; p < c.parts; ++p) EXPECT_LE(used[p].load(), 1u) << c.count << " rows, part " << p;
  }
  world::SetWorkers(before);
}
