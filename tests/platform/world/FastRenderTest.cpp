// The raw render against the per-pixel model it replaced: every word and the
// mean identical, over scenes, blur, vignetting, gains that clip, bit
// depths, mosaics, monochrome, odd widths (a row's last generator word
// partly used) and defects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ReferenceRender.h"
#include "background.h"
#include "world.h"

namespace {

using world::Bayer;
using world::SceneKind;

struct Case {
  char const* name;
  world::Scene scene;
  world::Illuminant light;
  uint32_t width, height;
  double exposure, again, dgain;
  unsigned bits;
  Bayer bayer;
  bool noise, mono;
  world::SensorResponse sensor;
};

TEST(FastRender, MatchesThePerPixelModelBitForBit) {
  world::SensorResponse const kDefault{};
  world::SensorResponse const kNoisy{30000, 60000, 40, 0.5};
  Case const cases[] = {
      {"grey card", {}, {5000, 400}, 160, 120, 0.01, 1, 1, 10, Bayer::kRGGB, true, false, kDefault},
      {"grey card, odd width", {}, {3000, 200}, 161, 37, 0.02, 2, 1.5, 12, Bayer::kGBRG, true, false, kDefault},
      {"grey card, clipping", {}, {5000, 4000}, 64, 48, 0.05, 8, 2, 10, Bayer::kBGGR, true, false, kDefault},
      {"grey card, vignetting",
       {SceneKind::kGreyCard, 0.4, 0, 0.6},
       {6500, 300},
       97,
       64,
       0.01,
       1,
       1,
       10,
       Bayer::kGRBG,
       true,
       false,
       kDefault},
      {"grey card, vignetting per channel",
       [] {
         world::Scene s;
         s.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35);
         return s;
       }(),
       {3000, 300},
       97,
       64,
       0.01,
       1,
       1,
       10,
       Bayer::kGBRG,
       true,
       false,
       kDefault},
      {"chart in focus",
       {SceneKind::kColourChart},
       {5000, 400},
       200,
       150,
       0.01,
       1,
       1,
       12,
       Bayer::kRGGB,
       true,
       false,
       kDefault},
      {"chart blurred",
       {SceneKind::kColourChart, 0.18, 0.02},
       {4000, 400},
       123,
       91,
       0.01,
       1,
       1,
       10,
       Bayer::kGRBG,
       true,
       false,
       kDefault},
      {"chart blurred, vignetting, mono",
       {SceneKind::kColourChart, 0.18, 0.05, 0.3},
       {5000, 400},
       99,
       77,
       0.01,
       1,
       1,
       10,
       Bayer::kRGGB,
       true,
       true,
       kDefault},
      {"gradient blurred",
       {SceneKind::kGradient, 0.3, 0.01},
       {5000, 400},
       150,
       40,
       0.01,
       1,
       1,
       10,
       Bayer::kBGGR,
       true,
       false,
       kDefault},
      {"no noise",
       {SceneKind::kColourChart, 0.18, 0.01, 0.2},
       {5000, 400},
       80,
       60,
       0.01,
       3,
       1,
       10,
       Bayer::kRGGB,
       false,
       false,
       kDefault},
      // The textured interior (the reference draws no window): cells change
      // every few rows.
      {"hdr interior", {SceneKind::kHdrInterior, 0.06}, {5000, 400}, 170, 130, 0.002, 1, 1, 12, Bayer::kRGGB, true,
       false, kDefault},
      {"hdr interior blurred, vignetting", {SceneKind::kHdrInterior, 0.06, 0.01, 0.3}, {4000, 400}, 130, 90, 0.002, 1,
       1, 10, Bayer::kGBRG, true, false, kDefault},
      // Few electrons, many DN each: noise across the whole 16-bit range.
      {"high gain",
       {SceneKind::kGradient, 0.5},
       {5000, 1},
       255,
       200,
       0.001,
       64,
       1,
       16,
       Bayer::kRGGB,
       true,
       false,
       kNoisy},
  };
  world::Defect const defects[] = {{0.1, 0.2, 1.0}, {0.5, 0.5, 0.0}, {0.99, 0.01, 0.5}, {1.5, 0.2, 1.0}};
  for (auto const& c : cases) {
    world::RawRequest rq;
    rq.width = c.width;
    rq.height = c.height;
    rq.exposureSeconds = c.exposure;
    rq.analogGain = c.again;
    rq.digitalGain = c.dgain;
    rq.bitDepth = c.bits;
    rq.bayer = c.bayer;
    rq.noise = c.noise;
    rq.monochrome = c.mono;
    rq.seed = 0x1234 + c.width;
    rq.defects = defects;
    rq.defectCount = 4;
    // A stride wider than the row: the padding is left alone.
    uint32_t stride = c.width * 2 + 6;
    std::vector<uint8_t> fast(size_t(stride) * c.height, 0xa5), ref(fast);
    double fastMean = world::RenderRaw(c.scene, c.light, rq, fast.data(), stride, c.sensor);
    double refMean = refworld::RenderRawReference(c.scene, c.light, rq, ref.data(), stride, c.sensor);
    EXPECT_EQ(std::memcmp(fast.data(), ref.data(), fast.size()), 0) << c.name;
    EXPECT_EQ(fastMean, refMean) << c.name;
  }
}

// Large frames are rendered in bands of rows on several threads: the frame
// is the one a single pass makes, word for word, at any number of threads;
// odd widths leave a row's last generator word partly used, and the light in time, the
// moving patch, blur and vignetting are worked out afresh in every band.
TEST(FastRender, TheSameFrameAtAnyNumberOfThreads) {
  world::Illuminant flicker{5000, 400};
  flicker.mainsHz = 50, flicker.flickerDepth = 0.5, flicker.stepAtSeconds = 0.004, flicker.stepEv = 1;
  world::Scene patched{SceneKind::kColourChart, 0.18, 0.01, 0.3};
  patched.patch = {0.2, 0.3, 0.3, 0.4, 20, -10, 1.5};
  struct Threaded {
    char const* name;
    world::Scene scene;
    world::Illuminant light;
    uint32_t width, height;
    bool noise;
    bool reference;  // also against the per-pixel model (steady light only)
  } const cases[] = {
      {"grey card, odd width", {}, {5000, 400}, 257, 160, true, true},
      {"chart blurred, vignetting", {SceneKind::kColourChart, 0.18, 0.02, 0.4}, {4000, 300}, 331, 211, true, true},
      {"chart, patch, flicker and step", patched, flicker, 301, 199, true, false},
      {"gradient, no noise, flicker", {SceneKind::kGradient, 0.3}, flicker, 256, 150, false, false},
  };
  unsigned const before = world::SetWorkers(1);
  for (auto const& c : cases) {
    world::RawRequest rq;
    rq.width = c.width;
    rq.height = c.height;
    rq.exposureSeconds = 0.005;
    rq.noise = c.noise;
    rq.seed = 77 + c.width;
    rq.frameStartSeconds = 0.001;
    rq.lineSeconds = 20e-6;
    uint32_t const stride = c.width * 2 + 2;
    std::vector<uint8_t> one(size_t(stride) * c.height, 0x5a);
    world::SetWorkers(1);
    double const mean = world::RenderRaw(c.scene, c.light, rq, one.data(), stride);
    for (unsigned threads : {2u, 3u, 7u}) {
      std::vector<uint8_t> many(one.size(), 0x5a);
      world::SetWorkers(threads);
      EXPECT_EQ(world::RenderRaw(c.scene, c.light, rq, many.data(), stride), mean) << c.name << ", " << threads;
      EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size()), 0) << c.name << ", " << threads << " threads";
    }
    if (c.reference) {
      std::vector<uint8_t> ref(one.size(), 0x5a);
      refworld::RenderRawReference(c.scene, c.light, rq, ref.data(), stride, {});
      EXPECT_EQ(std::memcmp(ref.data(), one.data(), one.size()), 0) << c.name << " against the per-pixel model";
    }
  }
  world::SetWorkers(before);
}

// Frames of fixed settings and the hash of their words: the render may be
// rearranged for speed, never the words it makes. The cases cover what the
// per-pixel model above does not: light in time, the moving patch, blur
// with vignetting, monochrome, defects, gains that clip.
TEST(FastRender, WordsOfFixedFramesAreUnchanged) {
  world::Illuminant flicker{4500, 350};
  flicker.mainsHz = 60, flicker.flickerDepth = 0.4, flicker.stepAtSeconds = 0.003, flicker.stepEv = -1;
  world::Scene patched{SceneKind::kColourChart, 0.18, 0.015, 0.35};
  patched.patch = {0.3, 0.2, 0.25, 0.3, -15, 12, 1.2};
  world::Defect const defects[] = {{0.2, 0.3, 1}, {0.7, 0.6, 0}, {0.5, 0.5, 1}};
  struct Golden {
    char const* name;
    world::Scene scene;
    world::Illuminant light;
    uint32_t width, height;
    double again;
    unsigned bits;
    bool mono, withDefects;
    uint64_t hash;
  } const cases[] = {
      {"chart, patch, flicker and step", patched, flicker, 333, 201, 1, 10, false, true, 0xe0d0318403bb657dull},
      {"gradient, monochrome, 12 bits", {SceneKind::kGradient, 0.3, 0, 0.2}, {6500, 500}, 250, 120, 2, 12, true, false, 0xf62077a0834ea332ull},
      {"grey card clipping", {}, {3000, 3000}, 160, 90, 8, 10, false, true, 0x320e83e0949bc1cbull},
  };
  unsigned const before = world::SetWorkers(1);
  for (auto const& c : cases) {
    world::RawRequest rq;
    rq.width = c.width;
    rq.height = c.height;
    rq.exposureSeconds = 0.006;
    rq.analogGain = c.again;
    rq.bitDepth = c.bits;
    rq.monochrome = c.mono;
    rq.seed = 991 + c.width;
    rq.frameStartSeconds = 0.002;
    rq.lineSeconds = 25e-6;
    if (c.withDefects) rq.defects = defects, rq.defectCount = 3;
    uint32_t const stride = c.width * 2;
    for (unsigned threads : {1u, 4u}) {
      world::SetWorkers(threads);
      std::vector<uint8_t> words(size_t(stride) * c.height);
      double const mean = world::RenderRaw(c.scene, c.light, rq, words.data(), stride);
      uint64_t h = 0xCBF29CE484222325ull;
      for (uint8_t b : words) h = (h ^ b) * 0x100000001B3ull;
      std::printf("%s, %u threads: %016llx (mean %.4f)\n", c.name, threads, (unsigned long long)h, mean);
      EXPECT_EQ(h, c.hash) << c.name << ", " << threads << " threads";
    }
  }
  world::SetWorkers(before);
}

}  // namespace
