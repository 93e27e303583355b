// The back pair sees one scene; a finger comes over camera 0's lens (the
// world's finger, a soft dark warm disc over a corner), rests, and leaves.
// Each camera's frame is rendered by the world, its statistics grid (8 x 6
// cells, the mean red, green, blue and luma of each, 16-bit) laid into a
// statistics record, and the pair goes to the finger-occlusion filter as
// processing control hands it frames; the filter's result pipe is
// processing control's finger-occlusion input, whose result (probability
// byte, probability, valid) and new-result mark are read after each pair.
// The camera behind the smaller aperture runs at the pair's exposure ratio,
// so both grids read the same levels. The finger must be raised while it
// slides in and dropped while it slides out; an open pair, and a dark sharp
// object in the scene's corner (seen by both cameras), must not raise it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"
#include "world.h"

#define ALGOTEST_CHECK(condition) EXPECT_TRUE(condition)
#include "AlgoControlStandIn.h"
#include "FODRecords.h"

namespace {

constexpr u32 kGridW = 8, kGridH = 6, kCell = 16, kStride = 4, kDataAt = 0x420;
constexpr u32 kW = kGridW * kCell, kH = kGridH * kCell;
constexpr float kRatio = 2.8286f;  // the filter's expected exposure ratio
constexpr u16 kExposure0 = 1000, kExposure1 = 2829;
constexpr int kPairs = 30, kArrive = 10, kLeave = 20;
constexpr int kSlide = 3;
constexpr float kRaised = 0.5f;  // a probability's own decision point

using fodtest::Buf;

using Grid = std::vector<u16>;  // cells x 4 channels

// One camera's frame as the statistics block sums it: per cell the mean of
// each Bayer colour above black (RGGB), and their luma, at 16 bits.
Grid GridOf(world::Scene const& scene, double exposureScale, uint64_t seed) {
  world::RawRequest rq;
  rq.width = kW, rq.height = kH, rq.exposureSeconds = 0.001 * exposureScale, rq.seed = seed;
  world::SensorResponse sensor;
  sensor.electronsPerLuxSecond /= exposureScale;  // the smaller aperture
  std::vector<uint16_t> raw(size_t(kW) * kH);
  world::RenderRaw(scene, world::Illuminant{}, rq, raw.data(), kW * 2, sensor);
  Grid g(kGridW * kGridH * 4);
  for (u32 c = 0; c < kGridW * kGridH; ++c) {
    double sum[4] = {};
    for (u32 y = 0; y < kCell; ++y)
      for (u32 x = 0; x < kCell; ++x) {
        u32 const px = (c % kGridW) * kCell + x, py = (c / kGridW) * kCell + y;
        double const dn = std::max(0, int(raw[size_t(py) * kW + px]) - rq.blackLevel);
        sum[((py & 1) << 1) | (px & 1)] += dn;
      }
    double const n = kCell * kCell / 4.0, scale = 64.0;  // 10 bits to 16
    double const r = sum[0] / n, gr = (sum[1] + sum[2]) / (2 * n), b = sum[3] / n;
    double const ch[4] = {r, gr, b, (r + 2 * gr + b) / 4};
    for (u32 k = 0; k < 4; ++k) g[c * 4 + k] = u16(std::min(65535.0, ch[k] * scale));
  }
  return g;
}

void Statistics(Buf& s, Grid const& g) {
  std::fill(s.mem.begin(), s.mem.end(), 0);
  s.Put<u32>(0xCC, kW << 16 | kH);
  s.Put<u16>(0xE0, kCell), s.Put<u16>(0xE2, kCell);
  s.Put<u32>(0xE4, kStride);
  u32 const cells = kGridW * kGridH;
  s.Put<u32>(0x400, kDataAt), s.Put<u32>(0x404, cells * kStride * 2);
  for (u32 i = 0; i < cells; ++i)
    for (u32 k = 0; k < 4; ++k) s.Put<u16>(kDataAt + 2 * (k * cells + i), g[i * 4 + k]);
}

// A sequence of pairs: camera 0's grids and camera 1's.
struct Pairs {
  std::vector<Grid> g0, g1;
};

// What processing control holds after a pair: the finger-occlusion result
// it took from "FOD2Algo" (probability byte, probability, valid) and whether
// channel 0 was marked as having a new one.
struct Seen {
  float p = -1;
  u32 byte = 0, valid = 0;
  bool marked = false;
};

// Each sequence, pair by pair, through a finger-occlusion filter of its own
// whose result pipe is processing control's finger-occlusion input.
std::vector<std::vector<Seen>> RunPairs(std::vector<Pairs> const& runs) {
  std::vector<std::vector<Seen>> out(runs.size());
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  EXPECT_TRUE(fwtest::RunFramework(start, [&] {
    for (size_t r = 0; r < runs.size(); ++r) {
      std::vector<Grid> const &g0 = runs[r].g0, &g1 = runs[r].g1;
      algotest::Bench control(16, 4);
      sAlgoControlChDescr* d = control.a->Descriptor(0);
      d->msEnabled = 1;  // channel 0 leads the pair's group
      FOD fod("FOD", nullptr, 60, 4);
      fod.SetSyncExposureRatio(kRatio);
      CPipe in("In", nullptr, 8), result("FOD2Algo00", nullptr, 8);
      control.a->BindInput(0, 1, CALGOCONTROL_INPUT_FOD, &result);
      fod.Setup();
      fod.BindInput(1, 0, 0, &in);
      fod.BindOutput(1, 0, 0, &result);
      fod.Start();
      fod.ChannelStart(1);
      fod.Enable(true);
      Buf stat(kDataAt + kGridW * kGridH * kStride * 2), meta(sizeof(sMetaData));
      u32 counter = 1;
      auto frame = [&](u8 camera, Grid const& g, u16 exposure) {
        Statistics(stat, g);
        fodtest::Meta(meta, camera, camera, counter++, exposure);  // each camera its own pairing byte
        fodtest::Post(in, stat, meta);
      };
      for (size_t i = 0; i < g0.size(); ++i) {
        d->fodNew = 0;
        control.a->mFodResult[2] = 0;
        frame(0, g0[i], kExposure0);
        frame(1, g1[i], kExposure1);
        control.Settle();
        Seen seen;
        u32 const* w = control.a->mFodResult;
        seen.byte = w[0], seen.valid = w[2], seen.marked = d->fodNew != 0;
        std::memcpy(&seen.p, &w[1], 4);
        out[r].push_back(seen);
      }
      stat.b.Release(), meta.b.Release();
      fod.ChannelStop(1, -1);
      fod.Stop();
      fod.BindInput(1, 0, 0, nullptr);
      fod.BindOutput(1, 0, 0, nullptr);
      control.a->BindInput(0, 1, CALGOCONTROL_INPUT_FOD, nullptr);
    }
  }));
  return out;
}

// Processing control took a result for every pair, its byte the
// probability's; the probabilities pair by pair.
std::vector<float> Probabilities(std::vector<Seen> const& seen) {
  std::vector<float> p;
  for (Seen const& s : seen) {
    EXPECT_TRUE(s.marked);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.byte, u32(s.p * 255.0f));
    p.push_back(s.p);
  }
  return p;
}

world::Scene SceneOf(world::SceneKind kind) {
  world::Scene s;
  s.kind = kind;
  s.blur = 0.002;
  return s;
}

// The finger slides in from its corner over kSlide pairs from kArrive,
// rests, and slides out over kSlide pairs from kLeave (gone at kLeave +
// kSlide - 1). A raised pair is one of probability above kRaised.
TEST(FingerPair, FingerArrivesAndLeaves) {
  struct Case {
    char const* name;
    world::SceneKind kind;
    double u, v;    // the corner the finger comes in from
    double radius;  // at rest, of the frame's height
    bool dark;      // a dark scene: the finger is hardly darker than it
  };
  Case const cases[] = {
      {"checkerboard, top left", world::SceneKind::kCheckerboard, 0, 0, 0.6, false},
      {"colour chart, bottom right", world::SceneKind::kColourChart, 1, 1, 0.6, false},
      {"checkerboard, bottom left, half the frame", world::SceneKind::kCheckerboard, 0, 1, 0.9, false},
      {"dark interior, top right", world::SceneKind::kHdrInterior, 1, 0, 0.6, true},
  };
  std::vector<Pairs> runs;
  for (Case const& c : cases) {
    world::Scene const open = SceneOf(c.kind);
    Pairs run;
    for (int i = 0; i < kPairs; ++i) {
      world::Scene at = open;
      double const in = std::min(1.0, (i - kArrive + 1) / double(kSlide));
      double const out = std::max(0.0, 1.0 - (i - kLeave + 1) / double(kSlide));
      at.finger.u = c.u, at.finger.v = c.v, at.finger.radius = c.radius * std::max(0.0, std::min(in, out));
      run.g0.push_back(GridOf(at, 1, 100 + 2 * i));
      run.g1.push_back(GridOf(open, kRatio, 101 + 2 * i));
    }
    runs.push_back(run);
  }
  std::vector<std::vector<Seen>> const all = RunPairs(runs);
  ASSERT_EQ(all.size(), runs.size());
  for (size_t n = 0; n < runs.size(); ++n) {
    Case const& c = cases[n];
    SCOPED_TRACE(c.name);
    std::vector<float> const p = Probabilities(all[n]);
    ASSERT_EQ(p.size(), size_t(kPairs));
    int detect = -1, clear = -1, falses = 0;
    float rest = 1, open = 0;
    for (int i = 0; i < kPairs; ++i) {
      bool const raised = p[i] > kRaised;
      if (i >= kArrive && detect < 0 && raised) detect = i - kArrive;
      if (i >= kLeave && clear < 0 && !raised) clear = i - kLeave;
      bool const expected = i >= kArrive && (i < kLeave || clear < 0);
      falses += raised && !expected;
      if (i >= kArrive + kSlide - 1 && i < kLeave) rest = std::min(rest, p[i]);
      if (i < kArrive || i >= kLeave + kSlide - 1) open = std::max(open, p[i]);
    }
    std::printf("%s: pairs to detect %d, to clear %d, false detections %d; at rest p >= %.3f, open p <= %.3f\n", c.name,
                detect, clear, falses, rest, open);
    EXPECT_EQ(falses, 0);
    EXPECT_EQ(open, 0.0f);
    if (c.dark) {
      // Noted, not required: against a dark room the finger is found late
      // or not at all; it must still read above the open pairs.
      EXPECT_GT(rest, open);
      continue;
    }
    EXPECT_GE(detect, 0);
    EXPECT_LT(detect, kSlide);
    EXPECT_GE(clear, 0);
    EXPECT_LT(clear, kSlide);
    EXPECT_GT(rest, kRaised);
  }
}

// Nothing over the lens: an open pair, and a dark object with a sharp edge
// in the scene's corner (both cameras see it), stay below the threshold.
TEST(FingerPair, NoFingerNoDetection) {
  world::Scene open = SceneOf(world::SceneKind::kCheckerboard);
  world::Scene dark = SceneOf(world::SceneKind::kColourChart);
  dark.patch.width = 0.35, dark.patch.height = 0.45, dark.patch.u = 0.175, dark.patch.v = 0.225;
  dark.patch.reflectance = 0.02;
  world::Scene const* scenes[] = {&open, &dark};
  std::vector<Pairs> runs;
  for (world::Scene const* s : scenes) {
    Pairs run;
    for (int i = 0; i < 10; ++i) {
      run.g0.push_back(GridOf(*s, 1, 300 + 2 * i));
      run.g1.push_back(GridOf(*s, kRatio, 301 + 2 * i));
    }
    runs.push_back(run);
  }
  std::vector<std::vector<Seen>> const all = RunPairs(runs);
  ASSERT_EQ(all.size(), 2u);
  for (size_t n = 0; n < 2; ++n) {
    world::Scene const* s = scenes[n];
    std::vector<float> const p = Probabilities(all[n]);
    ASSERT_EQ(p.size(), 10u);
    int falses = 0;
    float high = 0;
    for (float v : p) falses += v > kRaised, high = std::max(high, v);
    std::printf("%s: false detections %d of 10, p <= %.3f\n", s == &open ? "open pair" : "dark sharp corner object",
                falses, high);
    EXPECT_EQ(falses, 0);
  }
}

}  // namespace
