// The keypoint control loop closed over the ISP model's key-point detector:
// each frame's record from the detector, the next thresholds and shifts
// from the loop's core, programmed for the next frame. On textured scenes
// the adaptive thresholds bring every region's count into 200..500 and
// hold it there; with adaptive thresholds off every threshold is 400. The
// keypoint section carries a checkerboard's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/FD/KeypointControl.h"
#include "isp_keypoints.h"

namespace {

// Value noise: random levels on a grid of `cell` pixels, bilinear between
// them, two octaves, about `contrast` codes each side of mid-grey.
std::vector<uint8_t> Texture(uint32_t w, uint32_t h, double cell, double contrast, uint32_t seed) {
  uint32_t s = seed;
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 24) * 2 - 1;
  };
  auto octave = [&](double c) {
    uint32_t const gw = uint32_t(w / c) + 2, gh = uint32_t(h / c) + 2;
    std::vector<double> g(size_t(gw) * gh);
    for (auto& v : g) v = rnd();
    std::vector<double> o(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        double const u = x / c, v = y / c;
        uint32_t const i = uint32_t(u), j = uint32_t(v);
        double const fu = u - i, fv = v - j;
        auto at = [&](uint32_t a, uint32_t b) { return g[size_t(b) * gw + a]; };
        o[size_t(y) * w + x] = (at(i, j) * (1 - fu) + at(i + 1, j) * fu) * (1 - fv) +
                               (at(i, j + 1) * (1 - fu) + at(i + 1, j + 1) * fu) * fv;
      }
    return o;
  };
  std::vector<double> a = octave(cell), b = octave(cell * 2.5);
  std::vector<uint8_t> p(size_t(w) * h);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = uint8_t(std::clamp(std::lround(128 + contrast * (0.6 * a[i] + 0.4 * b[i])), 0l, 255l));
  return p;
}

struct LoopRun {
  uint32_t firstInBand = 0;  // the first frame with every region in the band (0: never)
  uint32_t settled = 0;      // the frame from which every region stays in it (0: never)
  uint32_t lastMin = 0, lastMax = 0;
  std::vector<uint16_t> lastThresholds;
};

LoopRun Loop(std::vector<uint8_t> const& pic, uint32_t W, uint32_t H, bool adaptive, uint32_t frames) {
  std::vector<uint32_t> d(isp::keys::kWords, 0);
  d[0] = 1u << 6;
  d[1] = W | H << 16;
  d[4] = 4 | 4u << 16;
  d[5] = (W - 8) / 5 | ((H - 8) / 5) << 16;
  d[0xE8 / 4] = 4096, d[0xEC / 4] = 128, d[0x130 / 4] = 1;
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) d[(0x18 + 0x14 * c + 4 * r) / 4] = 400;
  keypoint::sControl control;
  keypoint::ControlDefaults(&control);
  control.adaptiveOn = adaptive, control.adaptiveKeyOutShiftOn = adaptive;
  std::vector<uint8_t> rec(isp::keys::RecordBytes(0, 4096));
  LoopRun run;
  for (uint32_t f = 1; f <= frames; ++f) {
    size_t const n = isp::keys::Detect(d.data(), pic.data(), W, H, W, 0, rec.data(), rec.size());
    // The configuration id, as the processing control tags the record.
    std::memcpy(&rec[124], &control.configurationId, 4);
    keypoint::sOutput out;
    EXPECT_TRUE(keypoint::ReadOutput(rec.data(), uint32_t(n), &out));
    uint32_t lo = 65535, hi = 0, outside = 0;
    for (uint32_t i = 0; i < 25; ++i) {
      lo = std::min<uint32_t>(lo, out.regionCounts[i]), hi = std::max<uint32_t>(hi, out.regionCounts[i]);
      outside += out.regionCounts[i] < 200 || out.regionCounts[i] > 500;
    }
    if (run.firstInBand == 0 && outside == 0) run.firstInBand = f;
    if (outside != 0) run.settled = 0;
    else if (run.settled == 0) run.settled = f;
    run.lastMin = lo, run.lastMax = hi;
    keypoint::sConfig cfg{};
    keypoint::NextConfig(&control, out, &cfg);
    control.configurationId++;
    for (uint32_t r = 0; r < 5; ++r)
      for (uint32_t c = 0; c < 5; ++c) d[(0x18 + 0x14 * c + 4 * r) / 4] = cfg.next[5 * r + c];
    d[0] = (d[0] & ~0xF00u) | (cfg.responseShift & 0xFu) << 8, d[0xE4 / 4] = cfg.keyOutShift;
    run.lastThresholds.assign(cfg.next, cfg.next + 25);
  }
  return run;
}

TEST(KeypointLoop, AdaptiveThresholdsBringRegionCountsIntoTheirBandAndHoldThem) {
  struct Case {
    char const* scene;
    double cell, contrast;
    uint32_t seed;
  } const cases[] = {{"fine texture", 2.5, 70, 7}, {"coarse low-contrast texture", 4, 35, 11}};
  uint32_t const W = 400, H = 300, frames = 160;
  for (auto const& c : cases) {
    std::vector<uint8_t> pic = Texture(W, H, c.cell, c.contrast, c.seed);
    LoopRun const r = Loop(pic, W, H, true, frames);
    std::printf("%s: every region in 200..500 first at frame %u, held from frame %u to %u, last counts %u..%u\n",
                c.scene, r.firstInBand, r.settled, frames, r.lastMin, r.lastMax);
    EXPECT_NE(r.settled, 0u) << c.scene;
    EXPECT_LE(r.settled + 30, frames) << c.scene << ": held for at least 30 frames";
    // Off: every threshold stays 400 and the counts follow the scene.
    LoopRun const off = Loop(pic, W, H, false, 3);
    for (uint16_t t : off.lastThresholds) EXPECT_EQ(t, 400) << c.scene;
  }
}


// The keypoint section from the detector's record of a checkerboard (8 x 6
// squares of 30 pixels from (20.4, 15.7), 4 x 4 samples a pixel): a saddle
// (negative magnitude) within a pixel of each of the 35 inner corners, the
// counts and the record's key count, and zeros past the list.
TEST(KeypointLoop, TheSectionCarriesTheCheckerboardsList) {
  uint32_t const W = 320, H = 240;
  double const ox = 20.4, oy = 15.7, side = 30;
  std::vector<uint8_t> pic(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      int sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          double const ci = std::floor((x + (i + 0.5) / 4 - ox) / side), cj = std::floor((y + (j + 0.5) / 4 - oy) / side);
          sum += ci < 0 || cj < 0 || ci >= 8 || cj >= 6 ? 128 : (int(ci + cj) & 1) ? 216 : 40;
        }
      pic[size_t(y) * W + x] = uint8_t((sum + 8) / 16);
    }
  std::vector<uint32_t> d(isp::keys::kWords, 0);
  d[0] = 1u << 6 | 6u << 8;
  d[1] = W | H << 16;
  d[4] = 4 | 4u << 16;
  d[5] = (W - 8) / 5 | ((H - 8) / 5) << 16;
  d[0xE4 / 4] = 1, d[0xE8 / 4] = 4096, d[0xEC / 4] = 128, d[0x130 / 4] = 1;
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) d[(0x18 + 0x14 * c + 4 * r) / 4] = 400;
  std::vector<uint8_t> rec(isp::keys::RecordBytes(0, 4096));
  size_t const n = isp::keys::Detect(d.data(), pic.data(), W, H, W, 0, rec.data(), rec.size());
  keypoint::sOutput out;
  ASSERT_TRUE(keypoint::ReadOutput(rec.data(), uint32_t(n), &out));
  std::vector<uint8_t> section(keypoint::kSectionBytes, 0xEE);
  keypoint::WriteSection(out, section.data());
  auto u32At = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &section[at], 4);
    return v;
  };
  uint32_t const count = u32At(240);
  EXPECT_EQ(count, out.keyCount);
  ASSERT_GT(count, 35u);
  uint32_t counted = 0;
  for (uint32_t i = 0; i < 25; ++i) counted += uint32_t(section[182 + 2 * i] | section[183 + 2 * i] << 8);
  EXPECT_EQ(counted, count);
  for (int i = 1; i < 8; ++i)
    for (int j = 1; j < 6; ++j) {
      double best = 1e9;
      for (uint32_t k = 0; k < count; ++k) {
        double const x = section[244 + 8 * k] | section[245 + 8 * k] << 8, y = section[246 + 8 * k] | section[247 + 8 * k] << 8;
        if (int32_t(u32At(248 + 8 * k)) < 0)
          best = std::min(best, std::hypot(x + 0.5 - (ox + i * side), y + 0.5 - (oy + j * side)));
      }
      EXPECT_LE(best, 1.0) << "corner " << i << "," << j;
    }
  for (size_t at = 244 + 8 * size_t(count); at < section.size(); ++at) ASSERT_EQ(section[at], 0) << "past the list";
}

}  // namespace
