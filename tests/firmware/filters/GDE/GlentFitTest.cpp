// The reference-frame container and its block decoder against blocks made by
// the host's compression library (and damaged copies of them), and the GMS
// line fit on point sets built from a known line.
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/GlentLz4.h"
#include "fwtest/framework.h"

namespace {

// Runs the body inside the framework with a stack of 65536. The bodies are lambdas, so a failed
// ASSERT leaves the lambda but not the test that called OnBoard.
void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

// A reference frame: dots on a dark floor (compresses well) or noise.
std::vector<uint8_t> Frame(size_t bytes, bool noise) {
  // The fixed seed gives the same bytes on every call. With noise off, about one byte in 23 is 200
  // and the rest are 10.
  std::vector<uint8_t> f(bytes);
  std::mt19937 rng(7);
  for (size_t i = 0; i < bytes; ++i) f[i] = noise ? uint8_t(rng()) : (rng() % 23 == 0 ? 200 : 10);
  return f;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// The "IrZv" container of a frame, optionally behind a "RefFrame" header.
std::vector<uint8_t> Container(std::vector<uint8_t> const& frame, bool refHeader) {
  // The bound is the worst-case output size: noise does not shrink and can come out longer than it
  // went in, so a buffer of the frame's own size could be too small.
  std::vector<uint8_t> block(LZ4_compressBound(int(frame.size())));
  int n = LZ4_compress_default(reinterpret_cast<char const*>(frame.data()), reinterpret_cast<char*>(block.data()),
                               int(frame.size()), int(block.size()));
  EXPECT_GT(n, 0);
  // The 64-byte header is zero outside its four fields: magic at 0, version 1 at 4, decoded size
  // at 8, compressed size at 12, the numbers low byte first. The block starts at 64.
  std::vector<uint8_t> c(64 + size_t(n), 0);
  std::memcpy(c.data(), "IrZv", 4);
  Put32(c, 4, 1);
  Put32(c, 8, uint32_t(frame.size()));
  Put32(c, 12, uint32_t(n));
  std::memcpy(c.data() + 64, block.data(), size_t(n));
  if (!refHeader) return c;
  // The outer header is 512 bytes, zero after its eight letters, so the inner 64-byte header ends
  // at byte 576.
  std::vector<uint8_t> r(512, 0);
  std::memcpy(r.data(), "RefFrame", 8);
  r.insert(r.end(), c.begin(), c.end());
  return r;
}

i32 Decode(std::vector<uint8_t> const& in, std::vector<uint8_t>& out) {
  return DecodeLZ4(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()));
}

TEST(GlentRefFrame, ThreeFormsDecodeAlike) {
  OnBoard([] {
    for (bool noise : {false, true}) {
      std::vector<uint8_t> frame = Frame(1120 * 1312 / 8, noise);
      std::vector<uint8_t> out(frame.size());
      // Raw: not a container, the caller takes the bytes as they are.
      EXPECT_EQ(Decode(frame, out), -4);
      for (bool header : {false, true}) {
        // Cleared each round, since the bytes left by the round before would already equal the
        // frame.
        std::fill(out.begin(), out.end(), 0);
        EXPECT_EQ(Decode(Container(frame, header), out), i32(frame.size()));
        EXPECT_EQ(out, frame);
      }
    }
  });
}

TEST(GlentRefFrame, ContainerFaultsGiveTheirCodes) {
  OnBoard([] {
    std::vector<uint8_t> frame = Frame(4096, false);
    std::vector<uint8_t> good = Container(frame, false);
    struct Case {
      char const* what;
      std::function<void(std::vector<uint8_t>&)> damage;
      uint32_t capacity;
      i32 result;
    };
    std::vector<uint8_t> refOnly(600, 0);
    std::memcpy(refOnly.data(), "RefFrame", 8);
    // An entry breaks at most one thing, so its own check has to give the code. "compressed size"
    // stores n - 1 for a block of n bytes and fails as a header fault (-4); "block cut short"
    // lowers the field along with the data, gets past that check and fails in decoding (-5). A
    // claim of 4100 bytes fits the capacity of 8192, but the block yields 4096, hence -6.
    Case const cases[] = {
        {"capacity equal to the size", [](auto&) {}, 4096, 4096},
        {"capacity one short", [](auto&) {}, 4095, -7},
        {"63 bytes", [](auto& c) { c.resize(63); }, 4096, -1},
        {"RefFrame of 575 bytes", [](auto& c) { c.assign(575, 0), std::memcpy(c.data(), "RefFrame", 8); }, 4096, -2},
        {"RefFrame separator", [&](auto& c) { c = Container(frame, true), c[12] = 1; }, 4096, -3},
        {"RefFrame without a container", [&](auto& c) { c = refOnly; }, 4096, -4},
        {"magic", [](auto& c) { c[3] = 'w'; }, 4096, -4},
        {"version", [](auto& c) { Put32(c, 4, 2); }, 4096, -4},
        {"compressed size", [](auto& c) { Put32(c, 12, uint32_t(c.size() - 65)); }, 4096, -4},
        {"block cut short", [](auto& c) { c.resize(c.size() - 3), Put32(c, 12, uint32_t(c.size() - 64)); }, 4096, -5},
        {"decoded size larger than the block", [](auto& c) { Put32(c, 8, 4100); }, 8192, -6},
        {"decoded size negative", [](auto& c) { Put32(c, 8, 0x80000000u); }, 8192, -7},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> in = good;
      c.damage(in);
      std::vector<uint8_t> out(c.capacity);
      EXPECT_EQ(Decode(in, out), c.result);
    }
  });
}

// Damaged blocks (every cut, random bytes changed) never read or write
// outside their buffers: exact-size copies, guard bytes after the capacity.
TEST(GlentRefFrame, DamagedBlocksStayInsideTheirBuffers) {
  OnBoard([] {
    std::vector<uint8_t> frame = Frame(3000, false);
    std::vector<uint8_t> c = Container(frame, false);
    std::vector<uint8_t> block(c.begin() + 64, c.end());
    std::mt19937 rng(3);
    for (int trial = 0; trial < 3000; ++trial) {
      // The first trials keep only the leading `trial` bytes, starting from an empty block. Once
      // trial reaches the block size, the full block is used with three random writes into it.
      std::vector<uint8_t> damaged(block.begin(), block.begin() + (trial < int(block.size()) ? trial : block.size()));
      if (trial >= int(block.size()))
        for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = uint8_t(rng());
      std::vector<uint8_t> copy(damaged);  // exactly its size
      // 2000 to 3499, on both sides of the 3000 bytes the intact block decodes to.
      uint32_t capacity = 2000 + rng() % 1500;
      std::vector<uint8_t> out(capacity + 64, 0xCC);
      i32 r = Lz4DecodeBlockSafe(copy.data(), uint32_t(copy.size()), out.data(), capacity);
      ASSERT_LE(r, i32(capacity));
      for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << trial;
    }
  });
}

// ---- GMS line fitting ----

sCIspGMSPoint Pack(double x, double y, double A, double B) {
  // x / 2 goes in bits 0-15, y / 2 in 16-27, A in 28-41 and B in 42-55, the last two in steps of
  // 1/32 with offsets 56.5 and 0.5. A negative step count for B wraps by 8192: B = -2 gives -48,
  // stored as 8144, and reads back as (8144 - 8192) / 32 - 0.5 = -2. The masks silently cut values
  // that do not fit.
  uint64_t xf = uint64_t(std::lround(x / 2)) & 0xFFFF, yf = uint64_t(std::lround(y / 2)) & 0xFFF;
  uint64_t a = uint64_t(std::lround((A + 56.5) * 32)) & 0x3FFF;
  long bq = std::lround((B + 0.5) * 32);
  uint64_t b = uint64_t(bq < 0 ? bq + 8192 : bq) & 0x3FFF;
  uint64_t v = xf | yf << 16 | a << 28 | b << 42;
  sCIspGMSPoint p;
  for (int i = 0; i < 4; ++i) p.word[i] = uint16_t(v >> (16 * i));
  return p;
}

TEST(GMSLineFit, PointsUnpackToTheirFields) {
  struct Case {
    uint64_t bits;
    float x, y, A, B;
  };
  // For B, 4095 is the largest positive step count (127.46875) and 4096 the most negative
  // (-128.5). The expected values are multiples of 1/32, which a float holds exactly, so no
  // tolerance is needed.
  Case const cases[] = {
      {0, 0, 0, -56.5f, -0.5f},
      {0x1234 | 0xABCull << 16, 2 * 0x1234, 2 * 0xABC, -56.5f, -0.5f},
      {0x3FFFull << 28, 0, 0, 0x3FFF / 32.0f - 56.5f, -0.5f},
      {4095ull << 42, 0, 0, -56.5f, 4095 / 32.0f - 0.5f},
      {4096ull << 42, 0, 0, -56.5f, (4096 - 8192) / 32.0f - 0.5f},
      {0xFFull << 56, 0, 0, -56.5f, -0.5f},  // bits 56-63 unused
  };
  for (Case const& c : cases) {
    sCIspGMSPoint p;
    for (int i = 0; i < 4; ++i) p.word[i] = uint16_t(c.bits >> (16 * i));
    sUnpackedGMSPoint u = GMSUnpack(p);
    EXPECT_EQ(u.x, c.x);
    EXPECT_EQ(u.y, c.y);
    EXPECT_EQ(u.A, c.A);
    EXPECT_EQ(u.B, c.B);
  }
}

// -99 marks an output the fit did not write. The empty braces in Fit clear the three flags and
// keep these defaults.
struct FitResult {
  bool coarseValid, factorValid, offsetValid;
  double coarse = -99, factor = -99, offset = -99;
};

FitResult Fit(std::vector<sCIspGMSPoint> const& pts, double s) {
  FitResult r{};
  GMSLineFittingCalcScaleOffset(uint32_t(pts.size()), pts.data(), s, 400.0f, 300.0f, &r.coarse, &r.factor, &r.offset,
                                &r.coarseValid, &r.factorValid, &r.offsetValid);
  return r;
}

// Points over the whole frame (about the corner 408 x 308) with vertical
// disparity B = k y + b, small noise, 8 % outliers, and A near `a`.
struct Area {
  double x0, x1, y0, y1;
};
constexpr Area kFrame{0, 816, 0, 616};
std::vector<sCIspGMSPoint> Line(size_t n, double k, double b, double a, Area area = kFrame) {
  // With a fixed seed and the same draws per point whatever n is, a longer set begins with the
  // whole of a shorter one.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(area.x0, area.x1), uy(area.y0, area.y1), noise(-0.05, 0.05),
      out(-20, 20);
  std::vector<sCIspGMSPoint> pts;
  for (size_t i = 0; i < n; ++i) {
    double x = ux(rng), y = uy(rng);
    // The line is evaluated at the row Pack will store, a multiple of 2, so rounding y adds no
    // error to B.
    double B = k * (2 * std::round(y / 2)) + b + noise(rng);
    // Outliers move B by -12 to 28, 8 on average. One in 12 would raise a plain mean by about
    // 0.67, well past the 0.1 allowed for the offset at s = 1, so the fit has to reject them.
    if (i % 12 == 5) B += out(rng) + 8;
    pts.push_back(Pack(x, y, a + noise(rng), B));
  }
  return pts;
}

TEST(GMSLineFit, DecidesFactorOffsetAndCoarseStep) {
  OnBoard([] {
    ASSERT_TRUE(GMSLoopInit());
    struct Case {
      char const* what;
      double k, b, a, s;
      bool coarseValid, factorValid, offsetValid;
      double coarse, factor, offset;
    };
    // The factor is 1 + k, and the offset scales with s: 2 * (0.01 * 308 - 2) = 2.16. In the steep
    // case 1.05 is held to 1.03, and the mean 0.05 * 308 - 30 = -14.6 is held to -4.5. The coarse
    // step is 4.5 * s with the sign opposite to A. The flat case averages about 0.13, too little
    // to be reported.
    Case const cases[] = {
        // The offset is the mean vertical disparity: k times the mean row (308) plus b.
        {"tilted and shifted, A near -35", 0.01, -2.0, -35, 2.0, true, true, true, 9.0, 1.01, 2 * (3.08 - 2.0)},
        {"steep: factor limited, A near 50", 0.05, -30.0, 50, 1.0, true, true, true, -4.5, 1.03, -4.5},
        {"flat and centred", 0.0001, 0.1, 0, 1.0, false, false, false, 0, 0, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      FitResult r = Fit(Line(2000, c.k, c.b, c.a), c.s);
      EXPECT_EQ(r.coarseValid, c.coarseValid);
      EXPECT_EQ(r.factorValid, c.factorValid);
      EXPECT_EQ(r.offsetValid, c.offsetValid);
      if (c.coarseValid) {
        EXPECT_DOUBLE_EQ(r.coarse, c.coarse);
      }
      if (c.factorValid) {
        EXPECT_NEAR(r.factor, c.factor, 0.0005);
      }
      if (c.offsetValid) {
        EXPECT_NEAR(r.offset, c.offset, 0.1 * c.s);
      }
      if (!c.coarseValid) {
        EXPECT_EQ(r.coarse, -99);  // outputs without a flag are not written
      }
    }
    GMSLoopDeInit();
  });
}

TEST(GMSLineFit, NoResultWithoutEnoughSpreadOrPoints) {
  OnBoard([] {
    ASSERT_TRUE(GMSLoopInit());
    auto none = [](FitResult const& r) { return !r.coarseValid && !r.factorValid && !r.offsetValid; };
    // Few points need more of them in each region: 100 of the 270 kept in
    // three of the five regions, here the centre and the two left quadrants.
    Area const left{220, 400, 170, 450};
    // The 540 points of the next line are these 539 plus one, so that single point turns the
    // result.
    EXPECT_TRUE(none(Fit(Line(539, 0.01, 1.2, -35, left), 1)));
    EXPECT_FALSE(none(Fit(Line(540, 0.01, 1.2, -35, left), 1)));
    EXPECT_TRUE(none(Fit(Line(540, 0.01, 1.2, -35), 1)));  // spread evenly: under 100 in each
    EXPECT_TRUE(none(Fit(Line(2000, 0.01, 1.2, -35, Area{0, 272, 0, 205}), 1)));  // one quadrant
    std::vector<sCIspGMSPoint> row;
    for (int i = 0; i < 1000; ++i) row.push_back(Pack(i % 800, 300, -35, 1.0 + (i % 7) * 0.1));
    EXPECT_TRUE(none(Fit(row, 1)));  // every sample on one row: no slope
    GMSLoopDeInit();
    // 2000 points over the whole frame with slope 0.01 and A near -35 give results in the test
    // above, so here the released buffers are what stops the fit.
    EXPECT_TRUE(none(Fit(Line(2000, 0.01, 1.2, -35), 1)));  // no buffers
  });
}

TEST(GMSLineFit, RadixSortOrdersByMillionthsAndLcm) {
  OnBoard([] {
    std::mt19937 rng(5);
    std::vector<double> keys(300);
    std::vector<sUnpackedGMSPoint> pts(300);
    for (size_t i = 0; i < keys.size(); ++i) {
      keys[i] = (rng() % 100000) / 7000.0;
      if (i % 50 == 0) keys[i] = -1.0;  // negative keys sort as 0
      pts[i] = {float(i), float(keys[i]), 0, 0};
    }
    GMSRadixSort(0, 300, pts.data(), keys.data(), 0x80000000u);
    for (size_t i = 1; i < keys.size(); ++i) {
      // Order is required only in whole millionths with negative keys counted as 0, so the -1 keys
      // may stand in any order among themselves.
      double a = std::max(0.0, keys[i - 1]), b = std::max(0.0, keys[i]);
      EXPECT_LE(uint32_t(a * 1e6), uint32_t(b * 1e6));
      EXPECT_EQ(pts[i].y, float(keys[i]));  // each point moved with its key
    }
    std::vector<double> same = keys;
    GMSRadixSort(0, 300, pts.data(), keys.data(), 0);
    EXPECT_EQ(same, keys);
  });
  struct Case {
    uint32_t a, b, lcm;
  };
  for (Case c : {Case{0, 5, 0}, Case{4, 6, 12}, Case{7, 0, 0}, Case{64, 48, 192}, Case{13, 13, 13}})
    EXPECT_EQ(Algo::Lcm(c.a, c.b), c.lcm);
}

}  // namespace
