// The key-point detector: on a rendered checkerboard a key within a pixel
// of every inner corner and none inside the squares, the record's fields
// against its definition, the record written by a raw-to-YUV job through
// the detector's output DMA, and the memory-to-memory stage of source 30.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <board/board_devices.h>
#include "isp_keypoints.h"
#include "isp_model.h"
#include "world.h"

namespace {

// A board of 8 x 6 squares of `side` pixels from (ox, oy) (continuous
// coordinates, pixel (x, y) covering [x, x + 1)), dark and light squares
// alternating, on mid-grey; each pixel the mean of 4 x 4 samples.
struct Board {
  double ox, oy, side;
  uint8_t dark = 40, light = 216, ground = 128;
  double Level(double u, double v) const {
    double const i = std::floor((u - ox) / side), j = std::floor((v - oy) / side);
    if (i < 0 || j < 0 || i >= 8 || j >= 6) return ground;
    return (int(i + j) & 1) ? light : dark;
  }
  std::vector<uint8_t> Render(uint32_t w, uint32_t h) const {
    std::vector<uint8_t> p(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        double s = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) s += Level(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
        p[size_t(y) * w + x] = uint8_t(std::lround(s / 16));
      }
    return p;
  }
  // The distance from (u, v) to the nearest inner corner, and to the
  // nearest line between squares (or the board's edge).
  double ToCorner(double u, double v) const {
    double best = 1e9;
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 6; ++j) best = std::min(best, std::hypot(u - (ox + i * side), v - (oy + j * side)));
    return best;
  }
  double ToLine(double u, double v) const {
    double best = 1e9;
    for (int i = 0; i <= 8; ++i) best = std::min(best, std::fabs(u - (ox + i * side)));
    for (int j = 0; j <= 6; ++j) best = std::min(best, std::fabs(v - (oy + j * side)));
    return best;
  }
};

struct Key {
  uint32_t x, y, mag;
  bool saddle;
};

uint32_t U32(uint8_t const* p, size_t at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24; }
uint32_t U16(uint8_t const* p, size_t at) { return p[at] | p[at + 1] << 8; }

std::vector<Key> KeysOf(uint8_t const* rec) {
  std::vector<Key> k;
  uint32_t const n = U32(rec, 8), at = 132 + U32(rec, 128);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t const w = U32(rec, at + 4 * i);
    k.push_back({w & 0x7FF, (w >> 11) & 0x7FF, w >> 23, ((w >> 22) & 1) != 0});
  }
  return k;
}

// Detector words: on, non-maximum suppression, key mode `mode`, the grid
// over the picture 4 pixels in from each side, every threshold `t`.
std::vector<uint32_t> Words(uint32_t w, uint32_t h, uint32_t t, uint32_t mode = 0, uint32_t f = 0) {
  std::vector<uint32_t> d(isp::keys::kWords, 0);
  d[0] = mode << 4 | 1u << 6 | 6u << 8 | f << 12;  // response shift 6
  d[1] = w | h << 16;
  uint32_t const pw = w >> f, ph = h >> f;
  d[4] = 4 | 4u << 16;
  d[5] = (pw - 8) / 5 | ((ph - 8) / 5) << 16;
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) d[(0x18 + 0x14 * c + 4 * r) / 4] = t;
  d[0xE4 / 4] = 2, d[0xE8 / 4] = 4096, d[0xEC / 4] = 128;
  d[0x130 / 4] = 1;
  return d;
}

TEST(KeypointDetector, CheckerboardCornersAndNothingInsideSquares) {
  // Two placements (corners off the pixel grid) and a sub-sampled run.
  struct Case {
    Board board;
    uint32_t f;
  } const cases[] = {{{16.3, 12.6, 36}, 0}, {{21.75, 30.4, 33}, 0}, {{24.5, 17.25, 72}, 1}};
  for (auto const& c : cases) {
    uint32_t const W = c.f ? 640 : 320, H = c.f ? 480 : 240;
    std::vector<uint8_t> pic = c.board.Render(W, H);
    std::vector<uint32_t> d = Words(W, H, 400, 0, c.f);
    std::vector<uint8_t> rec(isp::keys::RecordBytes(0, 4096), 0xEE);
    size_t const n = isp::keys::Detect(d.data(), pic.data(), W, H, W, 0, rec.data(), rec.size());
    std::vector<Key> keys = KeysOf(rec.data());
    ASSERT_EQ(n, 132 + 60 + 4 * keys.size());
    double const scale = 1 << c.f;
    Board const b{c.board.ox / scale, c.board.oy / scale, c.board.side / scale};
    // Every inner corner has a saddle within a pixel.
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 6; ++j) {
        double const u = b.ox + i * b.side, v = b.oy + j * b.side;
        double best = 1e9;
        for (auto const& k : keys)
          if (k.saddle) best = std::min(best, std::hypot(k.x + 0.5 - u, k.y + 0.5 - v));
        EXPECT_LE(best, 1.0) << "corner " << i << "," << j << " sub-sample " << c.f;
      }
    // No key inside a square: each lies on a line between squares.
    size_t atCorners = 0;
    for (auto const& k : keys) {
      EXPECT_LE(b.ToLine(k.x + 0.5, k.y + 0.5), 2.0) << "key at " << k.x << "," << k.y;
      atCorners += b.ToCorner(k.x + 0.5, k.y + 0.5) <= 1.0;
    }
    std::printf("checkerboard %ux%u f=%u: %zu keys, %zu within 1 px of the 35 inner corners\n", W >> c.f, H >> c.f,
                c.f, keys.size(), atCorners);
    EXPECT_EQ(atCorners, 35u) << "one key a corner";
  }
}

// The record's fields and limits: counts per region against the list, the
// clip count, the line and list maxima, the thresholds echoed.
TEST(KeypointDetector, RecordFieldsAndLimits) {
  Board const board{16.3, 12.6, 36};
  std::vector<uint8_t> pic = board.Render(320, 240);
  struct Case {
    char const* what;
    uint32_t listMax, lineMax, mode, threshold;
  } const cases[] = {
      {"all", 4096, 128, 1, 400},
      {"list of 10", 10, 128, 1, 400},
      {"one a line", 4096, 1, 1, 400},
      {"threshold above every response", 4096, 128, 1, 65535},
      {"blobs only: none at a corner", 4096, 128, 2, 400},
  };
  std::vector<Key> all;
  for (auto const& c : cases) {
    std::vector<uint32_t> d = Words(320, 240, c.threshold, c.mode);
    d[0xE8 / 4] = c.listMax, d[0xEC / 4] = c.lineMax;
    d[0xE4 / 4] = 0;  // K = 0: a clipped key's magnitude is 511
    d[(0x18 + 0x14 * 2 + 4 * 1) / 4] = c.threshold == 400 ? 401 : c.threshold;  // cell (1, 2)
    std::vector<uint8_t> rec(isp::keys::RecordBytes(64 + 8, 4096), 0);
    isp::keys::Detect(d.data(), pic.data(), 320, 240, 320, 64 + 8, rec.data(), rec.size());
    EXPECT_EQ(U32(rec.data(), 128), 52u) << "list on the 64-byte boundary past byte 132";
    EXPECT_EQ(U32(rec.data(), 124), 0u);
    EXPECT_EQ(rec[120], 6);
    EXPECT_EQ(rec[121], 0);
    EXPECT_EQ(rec[122], 0);
    EXPECT_EQ(U16(rec.data(), 112), 4u);
    EXPECT_EQ(U16(rec.data(), 116), (320u - 8) / 5);
    EXPECT_EQ(U16(rec.data(), 62 + 2 * (5 * 1 + 2)), c.threshold == 400 ? 401u : c.threshold);
    std::vector<Key> keys = KeysOf(rec.data());
    uint32_t counted = 0;
    for (int i = 0; i < 25; ++i) counted += U16(rec.data(), 12 + 2 * i);
    uint32_t clipped = 0;
    for (auto const& k : keys) clipped += k.mag == 511;
    if (c.mode == 2) {
      for (auto const& k : keys) EXPECT_TRUE(!k.saddle && board.ToCorner(k.x + 0.5, k.y + 0.5) > 1.5) << c.what;
    } else if (c.threshold == 65535) {
      EXPECT_EQ(keys.size(), 0u) << c.what;
      EXPECT_EQ(counted, 0u) << c.what;
    } else if (c.listMax == 4096 && c.lineMax == 128) {
      EXPECT_EQ(counted, keys.size()) << c.what;
      EXPECT_EQ(U32(rec.data(), 4), clipped) << c.what;
      EXPECT_GT(clipped, 0u);
      EXPECT_LT(clipped, keys.size());
      all = keys;
    } else if (c.listMax == 10) {
      ASSERT_EQ(keys.size(), 10u);
      EXPECT_GT(counted, 10u) << "regions count every key";
      for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(keys[i].x == all[i].x && keys[i].y == all[i].y) << i;
    } else if (c.lineMax == 1) {
      for (size_t i = 1; i < keys.size(); ++i) EXPECT_NE(keys[i].y, keys[i - 1].y) << "one key a row";
      EXPECT_LT(keys.size(), counted);
    }
  }
  ASSERT_FALSE(all.empty());
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_TRUE(all[i].y > all[i - 1].y || (all[i].y == all[i - 1].y && all[i].x > all[i - 1].x)) << "raster order";
  // A grid of no width, and a record too short for its fixed part.
  std::vector<uint32_t> d = Words(320, 240, 400);
  d[5] = 0;
  std::vector<uint8_t> rec(isp::keys::RecordBytes(0, 0), 0xEE);
  EXPECT_EQ(isp::keys::Detect(d.data(), pic.data(), 320, 240, 320, 0, rec.data(), rec.size()), 192u);
  EXPECT_EQ(U32(rec.data(), 8), 0u);
  EXPECT_EQ(isp::keys::Detect(d.data(), pic.data(), 320, 240, 320, 0, rec.data(), 100), 0u);
}

void Idle() {
  for (;;) board_wait_for_interrupt();
}

// A raw-to-YUV job with the detector on writes the record through its
// output DMA (DMA 100: the list at its address, the fixed part before it);
// off, or with the DMA off, nothing; a record outside memory sets DMA 100's
// write-error bit.
TEST(KeypointDetector, AFrameJobWritesTheRecordThroughItsOutputDma) {
  board::CoreBoot(Idle);
  auto wr = [](uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); };
  uint64_t const B0 = isp::kIspBase;
  board_region const win = board_shared_window();
  uint8_t* const mem = reinterpret_cast<uint8_t*>(uintptr_t(win.base));
  uint32_t const W = 320, H = 240, rawW = 2 * W, rawH = 2 * H;
  // An 8-bit raw frame whose every cell is one level: its luma is the level.
  Board const board{16.3, 12.6, 36};
  std::vector<uint8_t> pic = board.Render(W, H);
  for (uint32_t y = 0; y < rawH; ++y)
    for (uint32_t x = 0; x < rawW; ++x) mem[size_t(y) * rawW + x] = pic[size_t(y / 2) * W + x / 2];
  uint64_t const phys = board::PhysicalBase();
  uint64_t const recordAt = (size_t(rawW) * rawH + 4095) & ~4095ull;
  wr(B0 + 0xE38, 1);
  wr(B0 + 0xE38 + 16, uint32_t(phys + win.base));
  wr(B0 + 0xE38 + 20, rawW);
  wr(B0 + 0xE38 + 28, rawW | rawH << 16);
  std::vector<uint32_t> d = Words(W, H, 400);
  auto program = [&](std::vector<uint32_t> const& words, uint64_t at) {
    for (uint32_t k = 0; k < isp::keys::kWords; ++k) wr(B0 + isp::keys::kBlock + 4 * k, words[k]);
    wr(B0 + isp::keys::kBlock + 0x140, uint32_t(phys + win.base + at + 192));  // DMA 100 at the list
  };
  auto run = [&] {
    wr(B0 + 0x44 + 4 * 20, 1);
    board::RunFor(isp::Model().JobOf(20).due - board::Now() + 1);
  };
  std::memset(mem + recordAt, 0xEE, 20000);
  program(d, recordAt);
  run();
  uint8_t const* rec = mem + recordAt;
  EXPECT_EQ(U32(rec, 128), 60u);
  std::vector<Key> keys = KeysOf(rec);
  size_t atCorners = 0;
  for (auto const& k : keys) atCorners += board.ToCorner(k.x + 0.5, k.y + 0.5) <= 1.0;
  EXPECT_EQ(atCorners, 35u);
  EXPECT_EQ(rec[132 + 60 + 4 * keys.size()], 0xEE) << "nothing past the list";
  // Off, or its DMA off: the record stays as it was.
  for (int off = 0; off < 2; ++off) {
    std::vector<uint32_t> e = d;
    if (off == 0) e[0] |= 1;
    else e[0x130 / 4] = 0;
    std::memset(mem + recordAt, 0xEE, 256);
    program(e, recordAt);
    run();
    EXPECT_EQ(U32(rec, 128), 0xEEEEEEEEu) << (off == 0 ? "detector off" : "DMA off");
  }
  uint32_t const errorsBefore = isp::Model().DmaRefusals();
  program(d, 0);
  wr(B0 + isp::keys::kBlock + 0x140, 0x40);  // below the board's memory
  run();
  EXPECT_EQ(isp::Model().DmaRefusals(), errorsBefore + 1);
  board::Shutdown();
}


// The world's checkerboard rendered as a 10-bit raw frame (noise, lens blur)
// through a raw-to-YUV job: in the key image (the frame's luma cells) a
// saddle within a pixel of each of the 35 inner corners, nothing inside a
// square, on two exposures.
TEST(KeypointDetector, RenderedCheckerboardThroughAFrameJob) {
  for (double exposure : {0.001, 0.0004}) {
    board::CoreBoot(Idle);
    auto wr = [](uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); };
    uint64_t const B0 = isp::kIspBase, phys = board::PhysicalBase();
    board_region const win = board_shared_window();
    uint8_t* const mem = reinterpret_cast<uint8_t*>(uintptr_t(win.base));
    uint32_t const rawW = 640, rawH = 480, W = rawW / 2, H = rawH / 2, stride = 2 * rawW;
    world::Scene scene;
    scene.kind = world::SceneKind::kCheckerboard;
    scene.blur = 0.0015;
    world::RawRequest rq;
    rq.width = rawW, rq.height = rawH, rq.exposureSeconds = exposure, rq.seed = 5;
    world::RenderRaw(scene, world::Illuminant{}, rq, mem, stride);
    uint64_t const recordAt = (uint64_t(stride) * rawH + 4095) & ~4095ull;
    std::memset(mem + recordAt, 0xEE, 20000);
    wr(B0 + 0xE38, 1);
    wr(B0 + 0xE38 + 12, 1u << 8);  // 10-bit samples
    wr(B0 + 0xE38 + 16, uint32_t(phys + win.base));
    wr(B0 + 0xE38 + 20, stride);
    wr(B0 + 0xE38 + 28, rawW | rawH << 16);
    std::vector<uint32_t> d = Words(W, H, 400);
    for (uint32_t k = 0; k < isp::keys::kWords; ++k) wr(B0 + isp::keys::kBlock + 4 * k, d[k]);
    wr(B0 + isp::keys::kBlock + 0x140, uint32_t(phys + win.base + recordAt + 192));
    wr(B0 + 0x44 + 4 * 20, 1);
    board::RunFor(isp::Model().JobOf(20).due - board::Now() + 1);
    std::vector<Key> keys = KeysOf(mem + recordAt);
    Board const b{0.1 * W, 0.1 * H, 0.1 * W};  // squares 32 x 32 cells
    size_t atCorners = 0, saddles = 0;
    double worst = 0;
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 6; ++j) {
        double best = 1e9;
        for (auto const& k : keys)
          if (k.saddle) best = std::min(best, std::hypot(k.x + 0.5 - (b.ox + i * b.side), k.y + 0.5 - (b.oy + j * b.side)));
        EXPECT_LE(best, 1.0) << "corner " << i << "," << j << " exposure " << exposure;
        worst = std::max(worst, best);
      }
    for (auto const& k : keys) {
      // Inside a square: farther from its sides than the response reaches
      // (3 pixels: the smoothing's 2 and the derivatives' 1).
      EXPECT_LE(b.ToLine(k.x + 0.5, k.y + 0.5), 3.0) << "key at " << k.x << "," << k.y << " exposure " << exposure;
      atCorners += b.ToCorner(k.x + 0.5, k.y + 0.5) <= 1.0;
      saddles += k.saddle;
    }
    std::printf("rendered checkerboard, exposure %.1f ms: %zu keys (%zu saddles), %zu within 1 px of a corner, "
                "worst corner %.2f px\n", exposure * 1e3, keys.size(), saddles, atCorners, worst);
    board::Shutdown();
  }
}


// Source 30, the memory-to-memory key-point stage: DMA 99's picture, the
// list through DMA 100 (as many keys as its bytes hold), the results in the
// registers at each pipe's base + 0x384.
TEST(KeypointDetector, KeyStageOfSource30ListsThroughDma100AndSetsItsResults) {
  board::CoreBoot(Idle);
  auto wr = [](uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); };
  auto rd = [](uint64_t a) { return uint32_t(board::HostRead(a, 4)); };
  uint64_t const B0 = isp::kIspBase, phys = board::PhysicalBase();
  board_region const win = board_shared_window();
  uint8_t* const mem = reinterpret_cast<uint8_t*>(uintptr_t(win.base));
  uint32_t const W = 320, H = 240, stride = 320;
  Board const board{16.3, 12.6, 36};
  std::vector<uint8_t> pic = board.Render(W, H);
  std::memcpy(mem, pic.data(), pic.size());
  uint64_t const listAt = 0x20000;
  std::vector<uint32_t> d = Words(W, H, 400);
  for (uint32_t k = 0; k < isp::keys::kWords; ++k) wr(B0 + isp::keys::kBlock + 4 * k, d[k]);
  wr(B0 + 0x143A0, 1);  // DMA 99: 8-bit samples
  wr(B0 + 0x143A0 + 16, uint32_t(phys + win.base));
  wr(B0 + 0x143A0 + 20, stride);
  wr(B0 + 0x143A0 + 28, W | H << 16);
  auto run = [&](uint32_t listBytes) {
    std::memset(mem + listAt, 0xEE, 20000);
    wr(B0 + 0x144F8, 1);  // DMA 100, linear
    wr(B0 + 0x144F8 + 16, uint32_t(phys + win.base + listAt));
    wr(B0 + 0x144F8 + 20, listBytes);
    wr(B0 + 0x44 + 4 * 30, 1);
    board::RunFor(isp::Model().JobOf(30).due - board::Now() + 1);
  };
  run(16384);
  uint32_t const n = rd(B0 + 0x13384);
  ASSERT_GT(n, 35u);
  EXPECT_EQ(rd(B0 + 0x14384), n) << "both pipes' result words";
  size_t atCorners = 0;
  uint64_t mags = 0, words = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t const k = U32(mem + listAt, 4 * i);
    atCorners += board.ToCorner((k & 0x7FF) + 0.5, ((k >> 11) & 0x7FF) + 0.5) <= 1.0;
    mags += k >> 23, words += k;
  }
  EXPECT_EQ(atCorners, 35u);
  EXPECT_EQ(mem[listAt + 4 * n], 0xEE) << "nothing past the list";
  EXPECT_EQ(rd(B0 + 0x1338C) | uint64_t(rd(B0 + 0x13390)) << 32, mags);
  EXPECT_EQ(rd(B0 + 0x13394) | uint64_t(rd(B0 + 0x13398)) << 32, words);
  EXPECT_EQ(rd(B0 + 0x13388) >> 16, n) << "every key found is listed";
  // A list of 40 bytes: ten keys, the first ten, and the rest still found.
  std::vector<uint32_t> first(n);
  std::memcpy(first.data(), mem + listAt, 4 * n);
  run(40);
  EXPECT_EQ(rd(B0 + 0x13384), 10u);
  EXPECT_EQ(rd(B0 + 0x13388) >> 16, n);
  EXPECT_EQ(std::memcmp(first.data(), mem + listAt, 40), 0);
  EXPECT_EQ(mem[listAt + 40], 0xEE);
  board::Shutdown();
}

// The detector's picture of a frame of another size keeps an edge where
// the frame has it: a vertical step at cell column C/2 (40 to 200 codes)
// crosses mid-level (120) at w/2 in a picture w wide, larger or smaller
// than the frame. Point sampling of the nearest cell would put it up to a
// cell off; a picture of the frame's own size is the cells themselves.
TEST(KeypointDetector, ItsPictureKeepsEdgesWhereTheFrameHasThem) {
  struct Case {
    uint32_t cells, width;
  } const cases[] = {{816, 640}, {462, 480}, {320, 320}, {100, 37}, {40, 130}};
  for (auto const& c : cases) {
    uint32_t const rawW = 2 * c.cells, rawH = 4;
    std::vector<uint8_t> raw(size_t(rawW) * rawH);
    for (uint32_t y = 0; y < rawH; ++y)
      for (uint32_t x = 0; x < rawW; ++x) raw[size_t(y) * rawW + x] = x / 2 < c.cells / 2 ? 40 : 200;
    std::vector<uint8_t> pic(size_t(c.width) * 3);
    isp::RawToKeyLuma(raw.data(), rawW, rawH, rawW, 0, pic.data(), c.width, 3);
    // Where the row crosses 120, by interpolation between pixel centres.
    double edge = -1;
    for (uint32_t x = 0; x + 1 < c.width && edge < 0; ++x)
      if (pic[x] < 120 && pic[x + 1] >= 120) edge = x + 0.5 + (120.0 - pic[x]) / (pic[x + 1] - pic[x]);
    double const expected = double(c.cells / 2) * c.width / c.cells;
    std::printf("%u cells to %u: edge at %.3f, expected %.3f\n", c.cells, c.width, edge, expected);
    EXPECT_NEAR(edge, expected, c.width > c.cells ? 0.05 : 0.5) << c.cells << " cells to " << c.width;
    for (uint32_t y = 1; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(pic.data(), pic.data() + y * c.width, c.width)) << "rows alike";
    if (c.width == c.cells) {
      for (uint32_t x = 0; x < c.width; ++x) ASSERT_EQ(pic[x], x < c.cells / 2 ? 40 : 200) << x;
    }
  }
}

// The key resizer's output (DMA 101, the body detector's image): a
// raw-to-YUV job writes the frame's luma resampled to the DMA's size, row
// by row at its stride (the padding past each row untouched); with the DMA
// off nothing.
TEST(KeyResizer, AFrameJobWritesTheFramesLumaThroughDma101) {
  board::CoreBoot(Idle);
  auto wr = [](uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); };
  uint64_t const B0 = isp::kIspBase;
  board_region const win = board_shared_window();
  uint8_t* const mem = reinterpret_cast<uint8_t*>(uintptr_t(win.base));
  // 8-bit raw cells: the left half of the frame at level 40, the right at 200.
  uint32_t const W = 320, H = 240, rawW = 2 * W, rawH = 2 * H;
  for (uint32_t y = 0; y < rawH; ++y)
    for (uint32_t x = 0; x < rawW; ++x) mem[size_t(y) * rawW + x] = x < rawW / 2 ? 40 : 200;
  uint64_t const phys = board::PhysicalBase();
  uint64_t const imageAt = (size_t(rawW) * rawH + 4095) & ~4095ull;
  uint32_t const DW = 512, DH = 384, stride = 576;
  wr(B0 + 0xE38, 1);
  wr(B0 + 0xE38 + 16, uint32_t(phys + win.base));
  wr(B0 + 0xE38 + 20, rawW);
  wr(B0 + 0xE38 + 28, rawW | rawH << 16);
  std::vector<uint32_t> d = Words(W, H, 400);
  d[0] |= 1;  // the key detector off: only the image
  for (uint32_t k = 0; k < isp::keys::kWords; ++k) wr(B0 + isp::keys::kBlock + 4 * k, d[k]);
  uint64_t const dma101 = B0 + 0x14510;
  auto run = [&](bool on) {
    std::memset(mem + imageAt, 0xEE, size_t(stride) * DH);
    wr(dma101, on ? 1 : 0);
    wr(dma101 + 16, 5u << 8);
    wr(dma101 + 20, uint32_t(phys + win.base + imageAt));
    wr(dma101 + 24, stride);
    wr(dma101 + 32, DW | DH << 16);
    wr(B0 + 0x44 + 4 * 20, 1 | 1u << (4 + 16));  // routed to the vision block (destination 551)
    board::RunFor(isp::Model().JobOf(20).due - board::Now() + 1);
  };
  run(true);
  uint8_t const* img = mem + imageAt;
  for (uint32_t y : {0u, DH / 2, DH - 1}) {
    uint8_t const* row = img + size_t(y) * stride;
    EXPECT_EQ(row[0], 40) << "row " << y;
    EXPECT_EQ(row[DW / 2 - 2], 40) << "row " << y;
    EXPECT_EQ(row[DW / 2 + 1], 200) << "row " << y;
    EXPECT_EQ(row[DW - 1], 200) << "row " << y;
    EXPECT_EQ(row[DW], 0xEE) << "row " << y << ": past the row";
  }
  run(false);
  EXPECT_EQ(img[0], 0xEE) << "DMA off";
  board::Shutdown();
}

}  // namespace
