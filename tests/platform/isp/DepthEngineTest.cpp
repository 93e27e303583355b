// The depth engine model through its registers from the host side: dark
// while unpowered, a start needs both start registers, completion on line 14
// after a time that grows with the pixels, a stall, a DMA outside memory,
// and depth of planes of dots at known distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <board/board.h>
#include <board/board_devices.h>
#include "depth_engine.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

constexpr uint64_t kE = isp::DepthEngineModel::kBase;
constexpr uint32_t kW = 320, kH = 240, kOw = 160, kOh = 120;
constexpr double kFocal = 280.0, kBaseline = 20.0, kRefPlane = 500.0;
constexpr int kPlaneCode = 64;  // the reference plane's disparity code

// Dots of a projector at fixed angles, rendered where they fall on a plane:
// a dot seen at column x on the reference plane sits at x + f B (1/Z - 1/Zref)
// on a plane at Z (the projector on the picture's right), so the engine's
// shift (the reference's column less the picture's) is f B (1/Zref - 1/Z). Gaussian spots on a dark, slightly noisy floor.
std::vector<uint8_t> Dots(double z, double brightness, double dy = 0.0) {
  std::vector<double> img(size_t(kW) * kH, 12.0);
  uint32_t seed = 12345;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
  double shift = kFocal * kBaseline * (1.0 / z - 1.0 / kRefPlane);
  for (int i = 0; i < 4000; ++i) {
    double x = rnd() * (kW / 65536.0) + shift, y = rnd() * (kH / 65536.0) + dy;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
        if (px < 0 || py < 0 || px >= int(kW) || py >= int(kH)) continue;
        double r2 = (px + 0.5 - x) * (px + 0.5 - x) + (py + 0.5 - y) * (py + 0.5 - y);
        img[py * size_t(kW) + px] += brightness * std::exp(-r2 / (2 * 0.9 * 0.9));
      }
  }
  std::vector<uint8_t> out(img.size());
  for (size_t i = 0; i < img.size(); ++i) out[i] = uint8_t(std::min(255.0, img[i] + (rnd() % 5)));
  return out;
}

class DepthEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    board::CoreBoot(Idle);
    isp::DepthEngine().SetPowered(true);
  }
  void TearDown() override { board::Shutdown(); }
  static void Wr(uint32_t off, uint32_t v) { board::HostWrite(kE + off, v, 4); }
  static uint32_t Rd(uint32_t off) { return uint32_t(board::HostRead(kE + off, 4)); }
  static uint32_t Phys(uint64_t a) { return uint32_t(board::PhysicalBase() + a); }
  // Two inputs and the shift and depth outputs in the shared window; the
  // S2D words for the dots' geometry.
  void Program(uint64_t pic, uint64_t ref, uint64_t shift, uint64_t depth) {
    Wr(0x080B8, (kOw - 1) | (kOh - 1) << 16);
    Wr(0x24020, kW | kH << 16);
    Wr(0x24034, kW | kH << 16);
    Wr(0x2E050, Phys(pic));
    Wr(0x2E054, kW);
    // The reference packed as the set-up packs it: rows of kW / 2 bytes, k
    // = 2 to a 320-byte line (the rows' least common multiple with 64).
    Wr(0x2E074, Phys(ref));
    Wr(0x2E078, kW);
    Wr(0x2E080, 2 * (kW / 4) | (kH / 2) << 16);
    Wr(0x25000, 0x80000 | 0x1000);
    Wr(0x80CC, uint32_t(-212) & 0xFFF);  // the presets' image shift: the map holds 32 (dx + 212.5)
    for (auto [rec, at] : {std::pair{0x2F188u, shift}, std::pair{0x2F040u, depth}})
      isp::WriteOutputRecord(Wr, rec, Phys(at), kOw, kOh);
    // No rectification: the reference plane is code kPlaneCode, 1/Z = offset
    // + a x code with codes in pixels, nearer as the code falls.
    Wr(0x0A020, uint32_t(kPlaneCode * 1024));
    double a = -1.0 / (kFocal * kBaseline), offset = 1.0 / kRefPlane - kPlaneCode * a;
    Wr(0x1B038, 1);
    Wr(0x1B03C, uint32_t(int64_t(std::llround(-a * std::ldexp(1.0, 38)))));
    Wr(0x1B040, uint32_t(int32_t(std::lround(offset * std::ldexp(1.0, 29)))));
  }
  // A shift map value as the matcher's shift in 1/32 pixel (the
  // reference's column less the picture's): the negated displacement the
  // map holds under the last pass's image shift.
  static int Shift32(uint16_t v) {
    return int(std::lround(-32.0 * isp::DepthEngineModel::Displacement(v, isp::DepthEngine().LastImageShiftX())));
  }
  // A vertical map value as the matcher's offset in 1/32 pixel (the
  // reference's row less the picture's), under the last pass's image shift.
  static int Vertical32(uint16_t v) {
    return int(std::lround(-32.0 * isp::DepthEngineModel::VerticalDisplacement(v, isp::DepthEngine().LastImageShiftY())));
  }
  static void Start() {
    Wr(0x24010, 1);
    Wr(0x24018, 1);
  }
  static uint8_t* At(uint64_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }
  // A reference image stored as the engine reads it: 4-bit samples, two a
  // byte, the first in the low nibble.
  static void StoreReference(std::vector<uint8_t> const& img, uint64_t at) {
    for (size_t i = 0; i + 1 < img.size(); i += 2) At(at)[i / 2] = uint8_t(img[i] >> 4 | (img[i + 1] >> 4) << 4);
  }
  static constexpr uint64_t kPic = BOARD_SHARED_BASE + 0x100000, kRef = kPic + 0x20000, kShift = kRef + 0x20000,
                            kDepth = kShift + 0x20000, kDisparity = kDepth + 0x20000;
};

TEST_F(DepthEngine, DarkWhileUnpoweredAndStartsOnlyOnBothStartRegisters) {
  Wr(0x080B8, 0x12345);
  EXPECT_EQ(Rd(0x080B8), 0x12345u);
  isp::DepthEngine().SetPowered(false);
  EXPECT_EQ(Rd(0x080B8), 0u);
  Wr(0x080B8, 7);
  Start();
  EXPECT_EQ(isp::DepthEngine().Starts(), 0u);
  isp::DepthEngine().SetPowered(true);
  EXPECT_EQ(Rd(0x080B8), 0u);  // state lost with the power
  Wr(0x24010, 1);
  Wr(0x24010, 1);
  EXPECT_EQ(isp::DepthEngine().Starts(), 0u);
  Wr(0x24018, 1);
  EXPECT_EQ(isp::DepthEngine().Starts(), 1u);
}

TEST_F(DepthEngine, CompletesOnLine14AfterATimeGrowingWithPixelsUnlessStalled) {
  board::Time took[2];
  for (int i = 0; i < 2; ++i) {
    Wr(0x080B8, i == 0 ? (63 | 63 << 16) : (255 | 255 << 16));
    board::Time t0 = board::Now();
    Start();
    ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    took[i] = board::Now() - t0;
    EXPECT_EQ(Rd(0x24008) & 1, 1u);
    EXPECT_NE(Rd(0x25010) & isp::DepthEngineModel::kDmaError, 0u);  // no input programmed
    Wr(0x24008, 0xFFFFFFFF);
    Wr(0x25010, 0xFFFFFFFF);
    EXPECT_FALSE(board::LineRaised(14));
  }
  EXPECT_GT(took[1], took[0]);
  isp::DepthEngine().stall = true;
  Start();
  EXPECT_FALSE(board::RunUntil([] { return board::LineRaised(14); }, 100 * board::kMillisecond));
}

TEST_F(DepthEngine, PlanesOfDotsGiveTheirDepth) {
  std::vector<uint8_t> ref = Dots(kRefPlane, 180);
  StoreReference(ref, kRef);
  for (double z : {400.0, 700.0, 1000.0}) {
    std::vector<uint8_t> pic = Dots(z, 180 * kRefPlane * kRefPlane / (z * z));
    std::memcpy(At(kPic), pic.data(), pic.size());
    Program(kPic, kRef, kShift, kDepth);
    // The normalised disparity beside them.
    Wr(0x25000, Rd(0x25000) | 0x800);
    isp::WriteOutputRecord(Wr, 0x2F068, Phys(kDisparity), kOw, kOh);
    auto t0 = std::chrono::steady_clock::now();
    Start();
    ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Wr(0x24008, 1);
    EXPECT_EQ(Rd(0x25030 + 4 * 8), kOw * kOh * 2);
    EXPECT_EQ(Rd(0x25030 + 4 * 1), kOw * kOh * 2);
    EXPECT_EQ(Rd(0x25030), kOw * kOh * 2);
    EXPECT_NE(Rd(0x25010) & 1, 0u);
    std::vector<double> err;
    // Every pixel's normalised disparity is the reference plane's code less
    // its shift (no rectification), 0x8000 without a shift; through the S2D
    // words it gives the depth channel's millimetres.
    double const a = -1.0 / (kFocal * kBaseline), offset = 1.0 / kRefPlane - kPlaneCode * a;
    uint32_t disparityOff = 0;
    for (uint32_t i = 0; i < kOw * kOh; ++i) {
      uint16_t s, n, d;
      std::memcpy(&s, At(kShift) + 2 * i, 2), std::memcpy(&n, At(kDisparity) + 2 * i, 2);
      std::memcpy(&d, At(kDepth) + 2 * i, 2);
      int const sv = Shift32(s);
      uint16_t const want = s == isp::DepthEngineModel::kInvalidShift ? 0x8000 : uint16_t(kPlaneCode * 32 + sv);
      if (n != want || (d != 0 && std::fabs(1.0 / (offset + a * int16_t(n) / 32.0) - d) > 1.0)) ++disparityOff;
    }
    EXPECT_EQ(disparityOff, 0u);
    uint32_t inner = 0;
    double wantShift = kFocal * kBaseline * (1.0 / kRefPlane - 1.0 / z) * 32;
    uint32_t shiftOff = 0;
    for (uint32_t y = 8; y < kOh - 8; ++y)
      for (uint32_t x = 40; x < kOw - 8; ++x) {  // away from the borders the search cannot reach past
        ++inner;
        uint16_t d, s;
        std::memcpy(&d, At(kDepth) + (y * kOw + x) * 2, 2);
        std::memcpy(&s, At(kShift) + (y * kOw + x) * 2, 2);
        if (d == 0) continue;
        err.push_back(std::fabs(d - z) / z);
        int sv = Shift32(s);
        if (std::fabs(sv - wantShift) > 8) ++shiftOff;
      }
    std::sort(err.begin(), err.end());
    ASSERT_FALSE(err.empty());
    double valid = double(err.size()) / inner, median = err[err.size() / 2], p95 = err[err.size() * 95 / 100];
    std::printf("plane %.0f mm: %.1f %% valid, median error %.2f %%, 95th percentile %.2f %% (model %.1f ms a pass)\n",
                z, 100 * valid, 100 * median, 100 * p95, ms);
    // A fixed error of the shift gives a depth error growing as Z squared:
    // the bounds hold to 700 mm and double beyond.
    double scale = z > 700 ? 2.0 : 1.0;
    EXPECT_GE(valid, 0.95);
    EXPECT_LT(median, 0.015 * scale);
    EXPECT_LT(p95, 0.04 * scale);
    EXPECT_LT(shiftOff, err.size() / 20);
  }
}

// The shift map holds a displacement dx (the picture's column less the
// reference's, the matcher's shift negated) as 32 (dx - X + 0.5) above the
// image shift X in 14 unsigned bits; what does not fit is invalid.
TEST(DepthShiftMap, ValuesHoldTheDisplacementAboveTheImageShift) {
  using M = isp::DepthEngineModel;
  auto code = [](int shift32) { return uint16_t(uint32_t(shift32) & 0x3FFF); };  // the matcher's 14 bits
  struct Case {
    int shift32, shiftX;
    uint16_t want;
  } const cases[] = {
      {0, -212, 6800},                       // no displacement: 32 x 212.5
      {32, -212, 6768},                      // the reference's column a pixel right: dx = -1
      {-96, -212, 6896},                     // dx = +3
      {0, -56, 1808},                        // the rear sets' image shift
      {16, 0, 0},                            // dx = -0.5 at X = 0: the least value
      {17, 0, uint16_t(M::kInvalidShift)},   // below it
      {-335, -500, 16351},                   // the greatest value
      {-336, -500, uint16_t(M::kInvalidShift)},  // 0x3FE0 is the invalid mark
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.shift32);
    uint16_t const v = M::ShiftMapValue(code(c.shift32), c.shiftX);
    EXPECT_EQ(v, c.want);
    if (v != M::kInvalidShift) {
      EXPECT_DOUBLE_EQ(M::Displacement(v, c.shiftX), -c.shift32 / 32.0);
    }
  }
  EXPECT_EQ(M::ShiftMapValue(uint16_t(M::kInvalidShift), -212), M::kInvalidShift);
}

// The vertical map holds dy (the picture's row less the reference's, the
// matcher's offset negated) as 32 (dy - Y + 0.5) in 13-bit two's complement
// (0x1000 reads +4096, 0x1001 -4095), Y the image shift's rows.
TEST(DepthVerticalMap, ValuesHoldTheDisplacementAboveTheImageShiftIn13Bits) {
  using M = isp::DepthEngineModel;
  auto code = [](int e32) { return uint16_t(uint32_t(e32) & 0x3FFF); };  // the matcher's 14 bits
  struct Case {
    int e32, shiftY;
    uint16_t want;
  } const cases[] = {
      {0, 0, 16},                               // no offset: the half pixel
      {-24, 0, 40},                             // the picture 0.75 rows lower: dy = +0.75
      {24, 0, 0x1FF8},                          // dy = -0.75: -8 in 13 bits
      {0, 2, uint16_t(-48 & 0x1FFF)},           // dy = 0 under an image shift of 2 rows
      {-96, 3, 16},                             // dy = 3 at Y = 3
      {16 - 4096, 0, 0x1000},                   // the greatest: +4096
      {16 - 4097, 0, uint16_t(M::kInvalidShift)},
      {16 + 4095, 0, 0x1001},                   // the least: -4095
      {16 + 4096, 0, uint16_t(M::kInvalidShift)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.e32);
    uint16_t const v = M::VerticalMapValue(code(c.e32), c.shiftY);
    EXPECT_EQ(v, c.want);
    if (v != M::kInvalidShift) {
      EXPECT_DOUBLE_EQ(M::VerticalDisplacement(v, c.shiftY), -c.e32 / 32.0);
    }
  }
  EXPECT_EQ(M::VerticalMapValue(uint16_t(M::kInvalidShift), 0), M::kInvalidShift);
}

// A plane at the reference distance: the depth channel gives the reference
// distance through the S2D words, and the shift map decoded as the probing
// detector decodes it (value / 32 + the image shift - 0.5, at scale 1)
// shows no displacement.
TEST_F(DepthEngine, PlaneAtTheReferenceDistanceHasNoDisplacement) {
  std::vector<uint8_t> const ref = Dots(kRefPlane, 180);
  StoreReference(ref, kRef);
  std::memcpy(At(kPic), ref.data(), ref.size());
  Program(kPic, kRef, kShift, kDepth);
  Start();
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
  int const shiftX = int(Rd(0x80CC) & 0xFFF) - ((Rd(0x80CC) & 0x800) ? 0x1000 : 0);
  ASSERT_EQ(shiftX, -212);
  std::vector<double> dx, z;
  for (uint32_t y = 8; y < kOh - 8; ++y)
    for (uint32_t x = 40; x < kOw - 8; ++x) {
      uint16_t s, d;
      std::memcpy(&s, At(kShift) + (y * kOw + x) * 2, 2), std::memcpy(&d, At(kDepth) + (y * kOw + x) * 2, 2);
      if (s >= isp::DepthEngineModel::kInvalidShift) continue;
      dx.push_back(s / 32.0 + shiftX - 0.5);
      if (d != 0) z.push_back(d);
    }
  ASSERT_GT(dx.size(), size_t(kOw * kOh / 2));
  ASSERT_GT(z.size(), size_t(kOw * kOh / 2));
  std::sort(dx.begin(), dx.end()), std::sort(z.begin(), z.end());
  std::printf("plane at the reference distance: displacement median %.3f px, depth median %.1f mm\n",
              dx[dx.size() / 2], z[z.size() / 2]);
  EXPECT_NEAR(dx[dx.size() / 2], 0.0, 1.0 / 32);
  EXPECT_NEAR(dx[dx.size() / 20], 0.0, 0.25);
  EXPECT_NEAR(dx[dx.size() * 19 / 20], 0.0, 0.25);
  EXPECT_NEAR(z[z.size() / 2], kRefPlane, 1.0);
}

// The rear sets' read side: both pictures a byte a sample at a stride too
// narrow for the 16-bit words their format code names, the reference a row
// a line (its lines word its size word) and wider than the picture by the
// search's margin. The pair is matched over the picture's width, as the
// arithmetic matches the two 8-bit pictures of that width.
TEST_F(DepthEngine, RearSetsEightBitRowsAndAWiderReferenceMatchOverThePicture) {
  constexpr uint32_t kStride = 448, kRefW = kW + 32;
  std::vector<uint8_t> const ref = Dots(kRefPlane, 180), pic = Dots(400.0, 180 * kRefPlane * kRefPlane / (400.0 * 400.0));
  for (uint32_t y = 0; y < kH; ++y) {
    std::memcpy(At(kPic) + y * kStride, &pic[y * size_t(kW)], kW);
    std::memcpy(At(kRef) + y * kStride, &ref[y * size_t(kW)], kW);
    std::memset(At(kRef) + y * kStride + kW, 128, kRefW - kW);
  }
  Program(kPic, kRef, kShift, kDepth);
  Wr(0x2E04C, 0x00010400), Wr(0x2E070, 0x00010400);
  Wr(0x2E054, kStride), Wr(0x2E078, kStride);
  Wr(0x24034, kRefW | kH << 16), Wr(0x2E080, kRefW | kH << 16);
  Start();
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
  EXPECT_EQ(Rd(0x25010) & isp::DepthEngineModel::kDmaError, 0u);
  std::vector<uint16_t> want = isp::DepthEngineModel::Match(pic.data(), ref.data(), kW, kH, kW, kOw, kOh);
  for (uint16_t& v : want) v = isp::DepthEngineModel::ShiftMapValue(v, -212);
  std::vector<uint16_t> got(size_t(kOw) * kOh);
  std::memcpy(got.data(), At(kShift), got.size() * 2);
  EXPECT_EQ(got, want);
  size_t const valid = size_t(std::count_if(want.begin(), want.end(),
                                            [](uint16_t v) { return v != isp::DepthEngineModel::kInvalidShift; }));
  EXPECT_GT(valid, want.size() / 2);
}

TEST_F(DepthEngine, ChannelOutsideMemoryIsNotWritten) {
  Program(kPic, kRef, kShift, 0x100);  // depth channel in the unmapped first page
  std::memset(At(kShift), 0xEE, kOw * kOh * 2);
  Start();
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
  EXPECT_NE(Rd(0x25010) & isp::DepthEngineModel::kDmaError, 0u);
  EXPECT_EQ(Rd(0x25030 + 4), 0u);
  EXPECT_EQ(Rd(0x25030 + 4 * 8), kOw * kOh * 2);  // the other channel is written
}

// The packed reference is read line by line at its stride: padding after
// each line changes nothing; a size word whose lines cannot hold the rows,
// or a reference outside memory, is not read (no output, a DMA error).
TEST_F(DepthEngine, PackedReferenceIsReadByItsLinesAndStride) {
  std::vector<uint8_t> ref = Dots(kRefPlane, 180), pic = Dots(500.0, 180);
  std::memcpy(At(kPic), pic.data(), pic.size());
  StoreReference(ref, kRef);
  auto run = [&](uint32_t stride, uint32_t lines, uint64_t at) {
    Program(kPic, at, kShift, kDepth);
    Wr(0x2E078, stride);
    Wr(0x2E080, 2 * (kW / 4) | lines << 16);
    Wr(0x25010, ~0u);
    std::memset(At(kShift), 0xEE, kOw * kOh * 2);
    Start();
    EXPECT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    Wr(0x24008, 1);
    return std::vector<uint8_t>(At(kShift), At(kShift) + kOw * kOh * 2);
  };
  std::vector<uint8_t> const packed = run(kW, kH / 2, kRef);
  EXPECT_EQ(Rd(0x25010) & isp::DepthEngineModel::kDmaError, 0u);
  // Lines of 320 bytes at a 384-byte stride.
  uint64_t const padded = kDepth + 0x40000;
  for (uint32_t l = 0; l < kH / 2; ++l) std::memcpy(At(padded) + l * 384, At(kRef) + l * kW, kW);
  EXPECT_EQ(run(384, kH / 2, padded), packed);
  for (auto [lines, at] : {std::pair{kH / 2 - 1, kRef}, std::pair{kH / 2, uint64_t(0x100)}}) {
    SCOPED_TRACE(lines);
    std::vector<uint8_t> out = run(kW, lines, at);
    EXPECT_NE(Rd(0x25010) & isp::DepthEngineModel::kDmaError, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

// The tiled picture output (channel 3) holds the picture as matched, packed
// as a reference is (4 bits, the first sample in the low nibble), a row to a
// line at its stride; with pack code 5 read channel 0 reads it back by its
// record's lines, as the picture at 4 bits. A tiled output outside memory is
// a DMA error.
TEST_F(DepthEngine, TiledPictureIsWrittenPackedAndReadBackOnChannelZero) {
  std::vector<uint8_t> ref = Dots(kRefPlane, 180), pic = Dots(450.0, 180);
  std::memcpy(At(kPic), pic.data(), pic.size());
  StoreReference(ref, kRef);
  uint64_t const tiled = kDepth + 0x40000;
  auto run = [&](uint32_t tiledAt, bool reread) {
    Program(kPic, kRef, kShift, kDepth);
    if (tiledAt != 0) {
      Wr(0x25000, Rd(0x25000) | 0x4004);
      Wr(0x2F0B8, 1);
      Wr(0x2F0B8 + 20, tiledAt);
      Wr(0x2F0B8 + 24, 192);
      Wr(0x2F0B8 + 32, kW / 4 | kH << 16);  // 80 units: one 160-byte row a line
    }
    Wr(0x24014, 0x20);  // the picture's own pack code
    if (reread) {
      Wr(0x2E050, Phys(tiled));
      Wr(0x2E054, 192);
      Wr(0x2E05C, kW / 4 | kH << 16);
      Wr(0x24014, 0x50);
    }
    Wr(0x25010, ~0u);
    Start();
    EXPECT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    Wr(0x24008, 1);
    return std::vector<uint8_t>(At(kShift), At(kShift) + kOw * kOh * 2);
  };
  std::memset(At(tiled), 0xEE, 192 * kH);
  run(Phys(tiled), false);
  EXPECT_EQ(Rd(0x25030 + 4 * 3), kW / 2 * kH);
  EXPECT_NE(Rd(0x25010) & 8, 0u);
  std::vector<uint8_t> packed(kW / 2 * kH);
  StoreReference(pic, uint64_t(uintptr_t(packed.data())));
  for (uint32_t y = 0; y < kH; ++y) {
    ASSERT_EQ(std::memcmp(At(tiled) + y * 192, packed.data() + y * kW / 2, kW / 2), 0) << y;
    EXPECT_EQ(At(tiled)[y * 192 + kW / 2], 0xEE);  // the stride's padding is left alone
  }
  // Read back: the same shift map as the picture at 4 bits given as bytes.
  std::memset(At(kPic), 0, pic.size());
  std::vector<uint8_t> const back = run(0, true);
  std::vector<uint8_t> coarse(pic.size());
  for (size_t i = 0; i < pic.size(); ++i) coarse[i] = uint8_t((pic[i] >> 4) * 17);
  std::memcpy(At(kPic), coarse.data(), coarse.size());
  EXPECT_EQ(run(0, false), back);
  int valid = 0;
  for (size_t i = 0; i < back.size(); i += 2) valid += (back[i] | back[i + 1] << 8) != isp::DepthEngineModel::kInvalidShift;
  EXPECT_GT(valid, int(kOw * kOh) / 2);
  run(Phys(0x100), false);
  EXPECT_NE(Rd(0x25010) & isp::DepthEngineModel::kDmaError, 0u);
}

// Picture samples of 14 and 10 bits in 16-bit words read as the same
// picture as bytes (the reference stays packed); the first histogram bin
// counts the pixels nearer than 200 mm.
// With the rectifying block on, the reference plane's own disparity (the
// offsets of the two mappings, signed by the disparity scale) is part of the
// code: a reference-plane code that includes it gives the same depths as the
// block off, whichever input the mappings' roles are traded to; a code that
// leaves it out gives other depths.
TEST_F(DepthEngine, TheRectifiedPlaneDisparityIsPartOfTheCode) {
  std::vector<uint8_t> ref = Dots(kRefPlane, 180), pic = Dots(400.0, 180 * kRefPlane * kRefPlane / (400.0 * 400.0));
  StoreReference(ref, kRef);
  std::memcpy(At(kPic), pic.data(), pic.size());
  auto run = [&](bool dxc, double scale, double fOffset, double gOffset, double code) {
    Program(kPic, kRef, kShift, kDepth);
    if (dxc) {
      auto field = [](double v, double unit, unsigned bits) {
        return uint32_t(int64_t(std::llround(v * unit))) & uint32_t((1ull << bits) - 1);
      };
      Wr(0x0A000, 3);
      Wr(0x0A014, field(scale, 1 << 20, 24));
      for (uint32_t row0 : {0x0A040u, 0x0A058u}) Wr(row0, 1u << 24);  // F and G: x' = x + offset
      Wr(0x0A048, field(gOffset, 1 << 14, 27));
      Wr(0x0A060, field(fOffset, 1 << 14, 27));
      Wr(0x0A054, 1u << 22);
      Wr(0x0A078, 1u << 22);
    }
    Wr(0x0A020, uint32_t(std::lround(code * 1024)));
    Start();
    EXPECT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    Wr(0x24008, 1);
    return std::vector<uint8_t>(At(kDepth), At(kDepth) + kOw * kOh * 2);
  };
  std::vector<uint8_t> const off = run(false, 1.0, 0, 0, kPlaneCode);
  ASSERT_GT(std::count_if(off.begin(), off.end(), [](uint8_t b) { return b != 0; }), int(kOw * kOh));
  struct Case {
    char const* name;
    double scale, fOffset, gOffset, code;
    bool same;
  } const cases[] = {
      {"plane disparity 20 in the code", 1.0, -3.5, -23.5, kPlaneCode + 20.0, true},
      {"roles traded, scale -1", -1.0, -23.5, -3.5, kPlaneCode + 20.0, true},
      {"plane disparity left out of the code", 1.0, -3.5, -23.5, kPlaneCode, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(true, c.scale, c.fOffset, c.gOffset, c.code) == off, c.same);
  }
}

TEST_F(DepthEngine, SixteenBitSamplesMatchLikeBytesAndNearPixelsFillTheFirstBin) {
  std::vector<uint8_t> ref = Dots(kRefPlane, 180), pic = Dots(400.0, 180 * kRefPlane * kRefPlane / (400.0 * 400.0));
  uint64_t const pic16 = kDepth + 0x40000;  // 16-bit frames need more room
  StoreReference(ref, kRef);
  auto run = [&](uint32_t format, unsigned up) {
    uint64_t const p = format == 0 ? kPic : pic16;
    for (size_t i = 0; i < pic.size(); ++i) {
      if (format == 0) {
        At(p)[i] = pic[i];
      } else {
        uint16_t v = uint16_t(pic[i] << up | ((1u << up) - 1));  // low bits below the matcher's 8
        std::memcpy(At(p) + 2 * i, &v, 2);
      }
    }
    Program(p, kRef, kShift, kDepth);
    Wr(0x2E054, format == 0 ? kW : 2 * kW);
    Wr(0x2E04C, format << 8 | 0x10000);
    Start();
    EXPECT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    Wr(0x24008, 1);
    return std::vector<uint8_t>(At(kShift), At(kShift) + kOw * kOh * 2);
  };
  std::vector<uint8_t> bytes = run(0, 0);
  EXPECT_EQ(Rd(0x17070), 0u);  // 400 mm: nothing near
  EXPECT_EQ(run(4, 6), bytes);
  EXPECT_EQ(run(1, 2), bytes);
  // The same shifts read as a plane at about 150 mm fill the first bin.
  double a = -1.0 / (kFocal * kBaseline), offset = 1.0 / 150.0 - (kPlaneCode - 6.0) * a;
  Wr(0x1B040, uint32_t(int32_t(std::lround(offset * std::ldexp(1.0, 29)))));
  Start();
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
  EXPECT_GT(Rd(0x17070), kOw * kOh / 2);
}

// A picture whose dots sit lower than the reference's: the vertical map
// gives the offset (the picture's row v matches the reference's row v + e),
// and the GMS points carry both offsets in their packing.
TEST_F(DepthEngine, VerticalOffsetsAndGmsPoints) {
  std::vector<uint8_t> ref = Dots(kRefPlane, 180), pic = Dots(700.0, 180 * kRefPlane * kRefPlane / (700.0 * 700.0), 0.75);
  StoreReference(ref, kRef);
  std::memcpy(At(kPic), pic.data(), pic.size());
  Program(kPic, kRef, kShift, kDepth);
  uint64_t const vert = kDepth + 0x20000, points = vert + 0x20000;
  uint32_t const capacity = 500;
  Wr(0x25000, Rd(0x25000) | 0x100000 | 0x10000);
  Wr(0x2F1B0 + 20, Phys(vert));
  Wr(0x2F1B0 + 24, kOw * 2);
  Wr(0x2F1B0 + 32, kOw | kOh << 16);
  Wr(0x2F110 + 20, Phys(points + 64));
  Wr(0x2F110 + 32, capacity | 1u << 16);
  Start();
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
  std::vector<int> ev;
  for (uint32_t y = 8; y < kOh - 8; ++y)
    for (uint32_t x = 40; x < kOw - 8; ++x) {
      uint16_t e;
      std::memcpy(&e, At(vert) + (y * kOw + x) * 2, 2);
      if (e != isp::DepthEngineModel::kInvalidShift) ev.push_back(-Vertical32(e));
    }
  // Matches found at the picture's own rows: a vertical offset costs some.
  std::printf("vertical offset 0.75 px: %.1f %% of the pixels carry one\n", 100.0 * ev.size() / (kOw * kOh));
  ASSERT_GT(ev.size(), size_t(kOw * kOh / 2));
  std::sort(ev.begin(), ev.end());
  EXPECT_NEAR(ev[ev.size() / 2], 0.75 * 32, 4);  // dy: the picture's row less the reference's
  uint32_t n = Rd(0x25030 + 4 * 5);
  EXPECT_EQ(n, capacity);  // more matches than room: thinned to the capacity
  double wantShift = kFocal * kBaseline * (1.0 / kRefPlane - 1.0 / 700.0);
  std::vector<double> as, bs;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t pt;
    std::memcpy(&pt, At(points + 64) + 8 * i, 8);
    double x = 2.0 * (pt & 0xFFFF), y = 2.0 * ((pt >> 16) & 0xFFF);
    uint32_t a = (pt >> 28) & 0x3FFF, b = (pt >> 42) & 0x3FFF;
    EXPECT_LT(x, kW);
    EXPECT_LT(y, kH);
    as.push_back(a / 32.0 - 56.5);  // the displacement: the picture's column less the reference's
    bs.push_back((b > 4095 ? int(b) - 8192 : int(b)) / 32.0 - 0.5);  // dy, as the vertical map holds it
  }
  std::sort(as.begin(), as.end());
  std::sort(bs.begin(), bs.end());
  EXPECT_NEAR(as[n / 2], -wantShift, 0.3);
  EXPECT_NEAR(bs[n / 2], 0.75, 0.15);
}

// The search-range words bound the search: the shifts (0x80D0, each field
// less the image shift's columns of 0x80CC, as the presets' -212) and the
// vertical offsets (the signed bytes 0 and 2 of 0x80D8). A plane 11.2 pixels
// off the reference is lost under a range narrower than its shift or on the
// other side, and found under a wider one, the presets' +-200 or the
// power-on zero words (the whole range). A picture 0.75 rows above the
// reference measures its offset (least cost a row up) under +-2 rows, and
// not under +-1, where that least cost is the range's end.
TEST_F(DepthEngine, SearchRangeWordsBoundTheShiftsAndTheVerticalOffsets) {
  std::vector<uint8_t> const ref = Dots(kRefPlane, 180);
  StoreReference(ref, kRef);
  constexpr int kShiftX = -212;
  uint64_t const vert = kDepth + 0x20000;
  struct Case {
    char const* name;
    double z, dy;
    int dMin, dMax, eMin, eMax;
    bool words, wantShifts, wantVertical;
  };
  Case const cases[] = {
      {"words zero", 250, 0, 0, 0, 0, 0, false, true, false},
      {"presets: +-200 px, +-30 rows", 250, 0, -200, 200, -30, 30, true, true, false},
      {"-10..10 px", 250, 0, -10, 10, -30, 30, true, false, false},
      {"-30..30 px", 250, 0, -30, 30, -30, 30, true, true, false},
      {"0..30 px", 250, 0, 0, 30, -30, 30, true, false, false},
      {"0.75 rows, -1..1 rows", 700, 0.75, -200, 200, -1, 1, true, true, false},
      {"0.75 rows, -2..2 rows", 700, 0.75, -200, 200, -2, 2, true, true, true},
  };
  double const fb = kFocal * kBaseline;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> const pic = Dots(c.z, 180 * kRefPlane * kRefPlane / (c.z * c.z), c.dy);
    std::memcpy(At(kPic), pic.data(), pic.size());
    Program(kPic, kRef, kShift, kDepth);
    Wr(0x25000, Rd(0x25000) | 0x100000);
    Wr(0x2F1B0 + 20, Phys(vert));
    Wr(0x2F1B0 + 24, kOw * 2);
    Wr(0x2F1B0 + 32, kOw | kOh << 16);
    auto field = [](int v, unsigned bits) { return uint32_t(v) & ((1u << bits) - 1); };
    Wr(0x80CC, c.words ? field(kShiftX, 12) : 0);
    Wr(0x80D0, c.words ? field(c.dMin - kShiftX, 9) | field(c.dMax - kShiftX, 9) << 16 : 0);
    Wr(0x80D8, c.words ? field(c.eMin, 8) | field(c.eMax, 8) << 16 : 0);
    Start();
    ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    Wr(0x24008, 1);
    double const wantShift = fb * (1.0 / kRefPlane - 1.0 / c.z);
    uint32_t inner = 0, shifts = 0, near = 0, offsets = 0;
    std::vector<int> ev;
    for (uint32_t y = 8; y < kOh - 8; ++y)
      for (uint32_t x = 40; x < kOw - 8; ++x) {
        ++inner;
        uint16_t s, e;
        std::memcpy(&s, At(kShift) + (y * kOw + x) * 2, 2), std::memcpy(&e, At(vert) + (y * kOw + x) * 2, 2);
        if (s == isp::DepthEngineModel::kInvalidShift) continue;
        ++shifts;
        int const sv = Shift32(s);
        near += std::fabs(sv / 32.0 - wantShift) < 0.5 ? 1 : 0;
        if (e != isp::DepthEngineModel::kInvalidShift) ev.push_back(Vertical32(e));
      }
    offsets = uint32_t(ev.size());
    std::sort(ev.begin(), ev.end());
    // A lost match leaves chance matches at other shifts or rows, none at
    // the plane's own.
    uint32_t const rowNear = uint32_t(std::count_if(ev.begin(), ev.end(), [&](int e) {
      return std::fabs(e / 32.0 + c.dy) < 0.25;
    }));
    std::printf("%s: shift %.1f px, %.1f %% of the pixels matched (%.1f %% within 0.5 px), %.1f %% with a vertical "
                "offset (%.1f %% within 0.25 rows of %.2f)\n",
                c.name, wantShift, 100.0 * shifts / inner, 100.0 * near / inner, 100.0 * offsets / inner,
                100.0 * rowNear / inner, -c.dy);
    if (c.wantShifts) {
      EXPECT_GE(near, inner * 9 / 10);
    } else {
      EXPECT_LT(near, inner / 100);
    }
    if (c.wantVertical) {
      ASSERT_GT(offsets, inner / 2);
      EXPECT_NEAR(ev[ev.size() / 2], -0.75 * 32, 4);
      EXPECT_GE(rowNear, inner * 3 / 4);
    } else if (c.dy != 0) {
      EXPECT_LT(offsets, inner / 20);
      EXPECT_LT(rowNear, inner / 100);
    }
  }
}

// The prediction's epipolar lines bring the picture onto the reference's
// rows before it is matched, at each shift the row its line gives there:
// E = [0 0 s; -s 1 r; 0 0 1] puts the line of picture sample (u, v) at
// row v + r + s (x - u) of reference column x, so a dot at shift d sits
// r + s d rows below. A level line 10 rows down matches a picture whose dots
// sit 10 rows above the reference's; a sloped one (s = 0.5) matches planes
// at 700 and 400 mm whose dots sit 11.6 and 8.6 rows above (their shifts
// +3.2 and -2.8 px), each on its own row, and the 400 mm plane's dots moved
// to the 700 mm plane's rows (3 rows off their line) do not match; nothing
// matches while the prediction is off (0x80A0 bit 19 clear, the same words
// in place); a line a row short
// leaves a row that the vertical offsets measure. The plane mappings
// (0x1D100, 0x1D140), the planes at 300 and 5000 mm 10 rows down, bound the
// shifts but do not move the rows.
TEST_F(DepthEngine, PredictionLinesBringThePictureOntoTheReferencesRowsAtEachShift) {
  std::vector<uint8_t> const ref = Dots(kRefPlane, 180);
  StoreReference(ref, kRef);
  struct Case {
    char const* what;
    bool on;
    double z;                   // the picture's plane, mm
    double rows, slope;         // the line: r rows at shift 0, s rows per pixel of shift
    double picRows;             // the picture's dots sit this many rows below the reference's
    double minShare, maxShare;  // of the pixels at the plane's shift
    double median;              // their vertical offset, px (off: not looked at)
  };
  Case const cases[] = {
      {"prediction off", false, 700.0, 10, 0.0, -10.0, 0.0, 0.1, 0.0},
      {"a level line 10 rows down", true, 700.0, 10, 0.0, -10.0, 0.9, 1.0, 0.0},
      {"a sloped line, the plane at 700 mm", true, 700.0, 10, 0.5, -11.6, 0.9, 1.0, 0.0},
      {"a sloped line, the plane at 400 mm", true, 400.0, 10, 0.5, -8.6, 0.9, 1.0, 0.0},
      {"a sloped line, the 400 mm plane's dots on the 700 mm plane's rows", true, 400.0, 10, 0.5, -11.6, 0.0, 0.1, 0.0},
      {"a level line a row short", true, 700.0, 9, 0.0, -10.0, 0.5, 1.0, 1.0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> const pic = Dots(c.z, 180 * kRefPlane * kRefPlane / (c.z * c.z), c.picRows);
    std::memcpy(At(kPic), pic.data(), pic.size());
    double const wantShift = kFocal * kBaseline * (1.0 / kRefPlane - 1.0 / c.z);
    Program(kPic, kRef, kShift, kDepth);
    uint64_t const vert = kDepth + 0x20000;
    Wr(0x25000, Rd(0x25000) | 0x100000);
    Wr(0x2F1B0 + 20, Phys(vert));
    Wr(0x2F1B0 + 24, kOw * 2);
    Wr(0x2F1B0 + 32, kOw | kOh << 16);
    Wr(0x80A0, c.on ? 1u << 19 : 0u);
    // Rows 0 and 1 at 2^29 and 2^19 (their last entries at 2^18 and 2^8),
    // row 2 at 2^35 and (2,2) at 2^22.
    auto put = [](uint32_t base, double const m[9]) {
      int const scale[9] = {29, 29, 18, 19, 19, 8, 35, 35, 22};
      uint32_t const mask[9] = {0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFF, ~0u, ~0u, 0xFFFFFF};
      for (uint32_t i = 0; i < 9; ++i)
        Wr(base + 4 * i, uint32_t(int32_t(std::lround(std::ldexp(m[i], scale[i])))) & mask[i]);
    };
    // The line's column is the sample's plus the shift less the image
    // shift's columns (Program's -212): r is taken at that column.
    constexpr int kShiftX = -212;
    double const e[9] = {0, 0, c.slope, -c.slope, 1, c.rows + c.slope * kShiftX, 0, 0, 1};
    put(0x1D180, e);
    put(0x1D1C0, e);
    // The plane mappings' words (rows 0 and 1 at 2^19): the planes' shifts
    // less the image shift's columns, 10 rows down.
    for (auto [base, z] : {std::pair{0x1D100u, 300.0}, std::pair{0x1D140u, 5000.0}}) {
      uint32_t const one = 1u << 19;
      uint32_t const dx =
          uint32_t(int32_t(std::lround(256 * (kFocal * kBaseline * (1 / kRefPlane - 1 / z) - kShiftX)))) & 0x3FFFFF;
      uint32_t const words[9] = {one, 0, dx, 0, one, 10 * 256, 0, 0, 1u << 22};
      for (uint32_t i = 0; i < 9; ++i) Wr(base + 4 * i, words[i]);
    }
    Wr(0x25010, ~0u);
    auto const t0 = std::chrono::steady_clock::now();
    Start();
    ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Wr(0x24008, 1);
    uint32_t at = 0, inner = 0;
    std::vector<int> ev;
    for (uint32_t y = 16; y < kOh - 16; ++y)
      for (uint32_t x = 40; x < kOw - 8; ++x) {
        ++inner;
        uint16_t s, v;
        std::memcpy(&s, At(kShift) + (y * kOw + x) * 2, 2);
        std::memcpy(&v, At(vert) + (y * kOw + x) * 2, 2);
        if (s == isp::DepthEngineModel::kInvalidShift) continue;
        double const shift = Shift32(s) / 32.0;
        if (std::fabs(shift - wantShift) > 1.0) continue;
        ++at;
        if (v != isp::DepthEngineModel::kInvalidShift) ev.push_back(Vertical32(v));
      }
    std::sort(ev.begin(), ev.end());
    double const share = double(at) / inner, median = ev.empty() ? 99 : ev[ev.size() / 2] / 32.0;
    std::printf(
        "%s: %.1f %% of the pixels at the plane's shift (%.1f px), median vertical offset %.2f px (model "
        "%.1f ms a pass)\n",
        c.what, 100 * share, wantShift, median, ms);
    EXPECT_GE(share, c.minShare);
    EXPECT_LE(share, c.maxShare);
    if (c.minShare > 0.0) {
      EXPECT_NEAR(median, c.median, 0.15);
    }
  }
}

// The prediction's plane mappings bound each pixel's shifts: a pixel is
// searched only between the columns P1 and P2 (the near and far limits of
// the depth range) send it to, widened by its cell's first-stage window
// (bytes 0 and 1 of 0x1D004 + 4k: below the least, above the greatest), the
// cells split at the 8-sample blocks of 0x1D04C. A plane beyond the near
// limit by more than the window has no match; the window brings it back,
// in the cells whose window does; the two mappings in either order bound
// alike; mappings without a finite column leave the search range whole.
TEST_F(DepthEngine, PlaneMappingsAndTheirWindowsBoundEachPixelsShifts) {
  std::vector<uint8_t> const ref = Dots(kRefPlane, 180);
  StoreReference(ref, kRef);
  double const fb = kFocal * kBaseline;
  struct Case {
    char const* what;
    double z, nearZ, farZ;  // the picture's plane and the two mappings' planes, mm (0: a zero mapping)
    uint8_t below, above;   // every cell's window, or only the second column's when `split`
    bool split;
    double left, right;  // least share of the pixels at the plane's shift left and right of x = 80 (negative: at most)
  };
  Case const cases[] = {
      {"planes at 300 and 5000 mm, no window", 400, 300, 5000, 0, 0, false, 0.9, 0.9},
      {"the near limit at 450 mm, no window", 400, 450, 5000, 0, 0, false, -0.02, -0.02},
      {"the near limit at 450 mm, 2 px below", 400, 450, 5000, 2, 0, false, 0.9, 0.9},
      {"the same, the mappings exchanged", 400, 5000, 450, 2, 0, false, 0.9, 0.9},
      {"2 px below in the second column only", 400, 450, 5000, 2, 0, true, -0.02, 0.9},
      {"the far limit at 600 mm, no window", 700, 300, 600, 0, 0, false, -0.02, -0.02},
      {"the far limit at 600 mm, 2 px above", 700, 300, 600, 0, 2, false, 0.9, 0.9},
      {"zero mappings: the search range whole", 400, 0, 0, 0, 0, false, 0.9, 0.9},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> const pic = Dots(c.z, 180 * kRefPlane * kRefPlane / (c.z * c.z));
    std::memcpy(At(kPic), pic.data(), pic.size());
    Program(kPic, kRef, kShift, kDepth);
    Wr(0x80A0, 1u << 19);
    // A level epipolar line on the sample's own row.
    uint32_t const e[9] = {0, 0, 0, 0, 1u << 19, 0, 0, 0, 1u << 22};
    for (uint32_t i = 0; i < 9; ++i) Wr(0x1D180 + 4 * i, e[i]);
    for (auto [base, z] : {std::pair{0x1D100u, c.nearZ}, std::pair{0x1D140u, c.farZ}}) {
      uint32_t const one = 1u << 19;
      // The plane's shift less the image shift's columns (Program's -212).
      uint32_t const dx = uint32_t(int32_t(std::lround(256 * (fb * (1 / kRefPlane - 1 / z) + 212)))) & 0x3FFFFF;
      uint32_t const words[9] = {one, 0, dx, 0, one, 0, 0, 0, 1u << 22};
      for (uint32_t i = 0; i < 9; ++i) Wr(base + 4 * i, z > 0 ? words[i] : 0u);
    }
    // Columns: blocks 0-19 (input x below 160, output below 80), then the
    // rest; one row of cells.
    Wr(0x1D04C, 19 | 255u << 8 | 255u << 16 | 255u << 24);
    for (uint32_t k = 0; k < 9; ++k) {
      bool const on = !c.split || k % 3 == 1;
      Wr(0x1D004 + 4 * k, on ? uint32_t(c.below | c.above << 8) : 0u);
    }
    Wr(0x25010, ~0u);
    Start();
    ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(14); }, board::kSecond));
    Wr(0x24008, 1);
    double const wantShift = fb * (1.0 / kRefPlane - 1.0 / c.z);
    uint32_t at[2] = {0, 0}, inner[2] = {0, 0};
    for (uint32_t y = 8; y < kOh - 8; ++y)
      for (uint32_t x = 40; x < kOw - 8; ++x) {
        if (x >= 76 && x < 84) continue;  // the windows about the cells' boundary straddle it
        int const side = x < 80 ? 0 : 1;
        ++inner[side];
        uint16_t s;
        std::memcpy(&s, At(kShift) + (y * kOw + x) * 2, 2);
        if (s == isp::DepthEngineModel::kInvalidShift) continue;
        double const shift = Shift32(s) / 32.0;
        if (std::fabs(shift - wantShift) <= 1.0) ++at[side];
      }
    double const left = double(at[0]) / inner[0], right = double(at[1]) / inner[1];
    std::printf("%s: the plane at %.0f mm (%.1f px): %.1f %% at its shift left of x = 80, %.1f %% right\n", c.what, c.z,
                wantShift, 100 * left, 100 * right);
    for (auto [share, bound] : {std::pair{left, c.left}, std::pair{right, c.right}}) {
      if (bound < 0) {
        EXPECT_LE(share, -bound);
      } else {
        EXPECT_GE(share, bound);
      }
    }
  }
}

}  // namespace

namespace {

// The host's power unit: a domain's state follows its write after the
// settling time, domain 4 switches the engine, a stuck domain never
// follows.
TEST_F(DepthEngine, PowerUnitSwitchesTheEngineWithDomainFour) {
  constexpr uint64_t kUnit = 0x400002000ull;
  isp::PowerUnitModel unit;
  unit.Map(kUnit);
  isp::DepthEngine().SetPowered(false);
  auto state = [&](unsigned d) { return uint32_t(board::HostRead(kUnit + 8 * d, 4)); };
  board::HostWrite(kUnit + 8 * 4, 0x3F0, 4);
  board::RunFor(isp::PowerUnitModel::kSettle);
  EXPECT_EQ(state(4), 0x300u);
  board::HostWrite(kUnit + 8 * 4, 0x3FF, 4);
  EXPECT_EQ(state(4) & 0xFF, 0x00u);  // not yet settled
  board::RunFor(isp::PowerUnitModel::kSettle);
  EXPECT_EQ(state(4), 0x3FFu);
  EXPECT_TRUE(isp::DepthEngine().Powered());
  board::HostWrite(kUnit + 8 * 2, 0x3F0, 4);  // another domain leaves the engine alone
  board::RunFor(isp::PowerUnitModel::kSettle);
  EXPECT_EQ(state(2) & 0xFF, 0x00u);
  EXPECT_TRUE(isp::DepthEngine().Powered());
  unit.stuck = 1u << 4;
  board::HostWrite(kUnit + 8 * 4, 0x3F0, 4);
  board::RunFor(10 * isp::PowerUnitModel::kSettle);
  EXPECT_EQ(state(4) & 0xFF, 0xFFu);
  EXPECT_TRUE(isp::DepthEngine().Powered());
  unit.Unmap();
}

}  // namespace
