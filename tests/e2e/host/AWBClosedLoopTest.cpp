// Auto white balance closed on the streamed board, through the host model:
// the colour chart (or a grey card) lit by a black body or a fluorescent
// lamp; each frame's statistics go to the white-balance filter, its result
// to capture and through processing control to the white-balance gain
// stage. The host's session sends its module tuning for the world's sensor
// (hostdrv::WorldModuleTuning: white points and colour matrices fitted to
// the sensor's response), then streams the binned configuration at
// 320 x 240; the figures are the temperature the frames' host records carry
// (section 4, filled by the filter's core) and the chroma of the chart's
// grey patches in the delivered pictures, with the wall time a frame of the
// whole loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

// The chart's grey patches in a picture: the largest chroma error of those
// bright enough to measure (G at least 24 of 255) and that patch's signed
// R/G - 1 and B/G - 1; chroma -1 when none is.
using Grey = fwtest::ChartGrey;

// What the test reads of one delivered frame.
struct Seen {
  uint32_t frame = 0;
  uint32_t cct = 0;               // host white-balance section (section 4, CCT at 0x08)
  uint16_t gainR = 0, gainB = 0;  // block state (section 7): the gains the frame was processed with
  Grey grey;                      // the chart's grey patches; chroma -1 without a picture
  double luma = -1;               // the picture's mean G, 0 .. 255
};

Grey GreyChroma(host::RgbImage const& img) { return fwtest::ChartGreyPatches(img); }

class AWBClosedLoop : public fwtest::BoardTest {
 protected:
  void Boot(world::Illuminant light, world::SceneKind kind = world::SceneKind::kColourChart) {
    world::Scene chart;
    chart.kind = kind;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart, light);
    BootToReady();
  }
  // A command with its parameters from byte 12.
  void Cmd(StreamSession& s, uint32_t id, std::vector<uint32_t> const& words) {
    s.Send(id, 0, uint32_t(12 + 4 * words.size()), [&](uint8_t* p) {
      if (!words.empty()) std::memcpy(p + 12, words.data(), 4 * words.size());
    });
  }
  // Streams `spans` spans of `span` each; `between(k)` runs after span k (the
  // host's commands mid-stream).
  std::vector<Seen> Stream(uint32_t spans, board::Time span, std::function<void(StreamSession&, uint32_t)> between) {
    StreamOptions o;
    o.configuration = 2;  // binned
    o.width = 320;
    o.height = 240;
    StreamSession s(*this, o);
    std::vector<Seen>& frames = seen;
    frames.clear();
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      Seen v;
      v.frame = f.frame;
      if (f.metadata != nullptr) {
        host::HostMetadata m(f.metadata, f.metadataSize);
        host::HostMetadata::Blocks b{};
        if (m.BlockState(&b)) v.gainR = b.wbGains[0], v.gainB = b.wbGains[2];
        if (uint8_t const* s4 = m.Section(4, 12)) std::memcpy(&v.cct, s4 + 8, 4);
      }
      if (f.luma != nullptr && f.chroma != nullptr) {
        host::RgbImage const rgb = f.ToRgb();
        v.grey = GreyChroma(rgb);
        double m[3];
        rgb.Mean(0, 0, rgb.width, rgb.height, m);
        v.luma = m[1];
      }
      frames.push_back(v);
    };
    bool ok = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start();
    auto const t0 = std::chrono::steady_clock::now();
    for (uint32_t k = 0; ok && k < spans; ++k) {
      s.Stream(span);
      if (between) between(s, k);
    }
    wallPerFrameMs = frames.empty()
                         ? 0
                         : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                               double(frames.size());
    EXPECT_TRUE(ok) << s.FirstFailure();
    if (std::getenv("AWB_LOG"))
      for (auto const& st : s.Steps()) std::printf("step %s\n", st.Text().c_str());
    s.Stop();
    s.TearDown();
    s.PowerOff();
    return frames;
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::vector<Seen> seen;     // the frames so far, while streaming
  double wallPerFrameMs = 0;  // wall time of the whole loop (world, sensor, ISP model, firmware, host) a frame
};

// Frames from the start until every later frame's temperature is within
// `within` (5% unless said) of `kelvin`; -1 when the last one is not.
int FramesToSettle(std::vector<Seen> const& f, size_t from, double kelvin, double within = 0.05) {
  size_t k = f.size();
  while (k > from && std::fabs(double(f[k - 1].cct) - kelvin) <= within * kelvin) --k;
  return k == f.size() ? -1 : int(k - from);
}

// A stretch of streaming: some 30 frames of the binned configuration's
// preview.
constexpr board::Time kSpan = board::kSecond;

struct Light {
  double kelvin;
  world::LightSpectrum spectrum;
  world::SceneKind scene;
  char const* name;
  double chroma;  // the grey patches' bound after convergence
  double within;  // the temperature's bound after convergence, a fraction of the light's
};

class AWBUnderLight : public AWBClosedLoop, public ::testing::WithParamInterface<Light> {};

// The chart (or a grey card) under each light: after convergence the
// frames' temperature is within 5% of the light's and the chart's grey
// patches come out grey within the light's bound: 0.03 of G for R and B
// (what is left is the estimate's last per cent and the picture's 8 bits).
// The chart's first frames are clipped (the world's start exposure is long)
// and the exposure's first move ends the core's start-up on them; from
// there the damped point walks to the scene's white point and stops at the
// edge of the core's dead band (up to half a bin in x). Under 2800 K that
// is 6% and 0.10 (the chart's own target is some 3% warm: its blue patch
// reads as a grey under some 4900 K; half a bin is some 150 K here), under
// the fluorescent 4000 K lamp 0.04. The grey card shows the colour stages
// alone: 0.03 under every light.
TEST_P(AWBUnderLight, TemperatureWithinFivePercentAndGreyStaysGrey) {
  Light const& l = GetParam();
  Boot({l.kelvin, 400, l.spectrum}, l.scene);
  std::vector<Seen> f = Stream(1, kSpan * 2, {});
  ASSERT_GE(f.size(), 30u);
  int const settled = FramesToSettle(f, 0, l.kelvin, l.within);
  Seen const& last = f.back();
  std::printf(
      "%s, %s: %zu frames, temperature %u K (%+.2f %%), within %.0f%% from frame %d; grey chroma %.4f "
      "(R/G %+.4f, B/G %+.4f); gains R %u B %u; %.1f ms of wall time a frame\n",
      l.name, l.scene == world::SceneKind::kGreyCard ? "grey card" : "chart", f.size(), last.cct,
      100 * (last.cct - l.kelvin) / l.kelvin, 100 * l.within, settled, last.grey.chroma, last.grey.r, last.grey.b, last.gainR,
      last.gainB, wallPerFrameMs);
  EXPECT_NEAR(last.cct, l.kelvin, l.within * l.kelvin);
  EXPECT_GE(settled, 0);
  EXPECT_GE(last.grey.chroma, 0);
  EXPECT_LT(last.grey.chroma, l.chroma);
}

constexpr auto kBB = world::LightSpectrum::kBlackbody;
constexpr auto kFl = world::LightSpectrum::kFluorescent;
constexpr auto kChart = world::SceneKind::kColourChart;
constexpr auto kCard = world::SceneKind::kGreyCard;

INSTANTIATE_TEST_SUITE_P(
    Lights, AWBUnderLight,
    ::testing::Values(Light{2800, kBB, kChart, "2800 K", 0.10, 0.06}, Light{4000, kBB, kChart, "4000 K", 0.03, 0.05},
                      Light{5000, kBB, kChart, "5000 K", 0.03, 0.05}, Light{6500, kBB, kChart, "6500 K", 0.03, 0.05},
                      Light{4000, kFl, kChart, "fluorescent 4000 K", 0.04, 0.05},
                      Light{2800, kBB, kCard, "2800 K", 0.03, 0.05}, Light{4000, kBB, kCard, "4000 K", 0.03, 0.05},
                      Light{5000, kBB, kCard, "5000 K", 0.03, 0.05}, Light{6500, kBB, kCard, "6500 K", 0.03, 0.05},
                      Light{4000, kFl, kCard, "fluorescent 4000 K", 0.03, 0.05}),
    [](auto const& info) {
      return std::to_string(int(info.param.kelvin)) +
             (info.param.spectrum == world::LightSpectrum::kFluorescent ? "KFluorescent" : "K") +
             (info.param.scene == world::SceneKind::kGreyCard ? "GreyCard" : "");
    });

// Saturated frames: the chart settled under 5000 K, then the light 32 times
// brighter. Until the exposure comes down the frames clip: the clipped
// tiles fall outside the luma window and the core goes on from what grey is
// left (or keeps its estimate when none is); the estimate stays within 6%
// of the light through the clipped frames and those after (the frames
// carry the scene's lux, some 12,800 after the step, and the tiles with one
// channel clipped pull the damped point down for the frames they last), and
// the gains are never 0 or out of range. (Brighter still, the exposure stops at its
// floor with the chart's bright patches clipped for good, and tiles with
// one channel clipped pull the estimate some 7-15% down: the statistics
// model sums clipped cells into the tiles.)
TEST_F(AWBClosedLoop, SaturatedFramesKeepTheEstimate) {
  Boot({5000, 400, kBB});
  size_t at = 0;
  std::vector<Seen> f = Stream(2, kSpan, [&](StreamSession&, uint32_t k) {
    if (k != 0) return;
    sensors->SetLight({5000, 400 * 32, kBB});
    at = seen.size();
  });
  ASSERT_GT(at, 20u);
  ASSERT_GT(f.size(), at + 10);
  Seen const before = f[at - 1];
  size_t clipped = 0;
  uint32_t lo = ~0u, hi = 0;
  for (size_t i = at; i < f.size(); ++i) {
    if (f[i].luma >= 250) ++clipped;
    lo = std::min(lo, f[i].cct), hi = std::max(hi, f[i].cct);
    EXPECT_GE(f[i].gainR, 2048) << f[i].frame;
    EXPECT_GE(f[i].gainB, 2048) << f[i].frame;
  }
  std::printf(
      "saturated: %zu of %zu frames after the step clipped (mean G 250 or more); temperature before %u K, "
      "after %u .. %u K; gains before R %u B %u, last R %u B %u, last grey chroma %.4f\n",
      clipped, f.size() - at, before.cct, lo, hi, before.gainR, before.gainB, f.back().gainR, f.back().gainB,
      f.back().grey.chroma);
  EXPECT_GE(clipped, 1u);
  EXPECT_NEAR(lo, 5000, 300);
  EXPECT_NEAR(hi, 5000, 300);
}

// 6500 K, then 2800 K from mid-stream, on the grey card: followed at the core's rate (its
// white point moves 1/8 bin a frame at 30 frames per second: some 85 frames
// across this locus, see AWBFilter.DaylightToTungstenFollowedAtTheCoresRate),
// and the temperature never passes the new light on the way.
TEST_F(AWBClosedLoop, DaylightToTungstenFollowedAtTheCoresRate) {
  Boot({6500, 400, world::LightSpectrum::kBlackbody}, world::SceneKind::kGreyCard);
  size_t switchedAt = 0;
  std::vector<Seen> f;
  f = Stream(2, kSpan * 4, [&](StreamSession&, uint32_t k) {
    if (k != 0) return;
    sensors->SetLight({2800, 400, world::LightSpectrum::kBlackbody});
    switchedAt = seen.size();
  });
  ASSERT_GT(switchedAt, 10u);
  ASSERT_GT(f.size(), switchedAt + 20);
  int const settled = FramesToSettle(f, switchedAt, 2800);
  uint32_t lowest = ~0u;
  for (size_t i = switchedAt; i < f.size(); ++i) lowest = std::min(lowest, f[i].cct);
  std::printf(
      "6500 K -> 2800 K at frame %zu: within 5%% of 2800 K after %d frames, lowest %u K, last %u K (%+.2f %%), "
      "grey chroma %.4f; %.1f ms of wall time a frame\n",
      switchedAt, settled, lowest, f.back().cct, 100 * (f.back().cct - 2800.0) / 2800, f.back().grey.chroma,
      wallPerFrameMs);
  EXPECT_GE(settled, 0);
  EXPECT_LE(settled, 100);
  EXPECT_GE(lowest, uint32_t(0.95 * 2800));
}

// The host's white-balance commands mid-stream: a lock holds the frames'
// gains, manual gains (taken while locked) stand in the frames after, a
// manual temperature gives daylight's balance, the release returns to the
// automatic scheme. Each is followed within 8 frames.
TEST_F(AWBClosedLoop, HostCommandsShowInTheFrames) {
  Boot({2800, 400, world::LightSpectrum::kBlackbody});
  std::vector<size_t> at;
  std::vector<Seen> f;
  f = Stream(5, kSpan, [&](StreamSession& s, uint32_t k) {
    at.push_back(seen.size());
    if (k == 0) Cmd(s, CISP_CMD_CH_AWB_UPDATE_SUSPEND, {});
    if (k == 1) Cmd(s, CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, {7000, 4096, 5000, 0});
    if (k == 2) Cmd(s, CISP_CMD_CH_AWB_CCT_MANUAL, {6500, 0});
    if (k == 3) Cmd(s, CISP_CMD_CH_AWB_UPDATE_RESUME, {});
  });
  ASSERT_EQ(at.size(), 5u);
  std::printf("frames %zu; commands after frames %zu %zu %zu %zu\n", f.size(), at[0], at[1], at[2], at[3]);
  constexpr size_t kLag = 8;
  auto span = [&](size_t k) {
    size_t const to = std::min(f.size(), at[k + 1]), from = std::min(to, at[k] + kLag);
    return std::vector<Seen>(f.begin() + from, f.begin() + to);
  };
  auto locked = span(0), manual = span(1), cool = span(2), released = span(3);
  ASSERT_FALSE(locked.empty() || manual.empty() || cool.empty() || released.empty());
  if (std::getenv("AWB_LOG"))
    for (size_t i = 0; i < f.size(); i += 20)
      std::printf("frame %u: cct %u R %u B %u chroma %.3f\n", f[i].frame, f[i].cct, f[i].gainR, f[i].gainB,
                  f[i].grey.chroma);
  for (Seen const& v : locked) EXPECT_TRUE(v.gainR == locked[0].gainR && v.gainB == locked[0].gainB) << v.frame;
  for (Seen const& v : manual) EXPECT_TRUE(v.gainR == 7000 && v.gainB == 5000) << v.frame;
  for (Seen const& v : cool) EXPECT_TRUE(v.cct == 6500 && v.gainR > v.gainB) << v.frame;
  for (Seen const& v : released) EXPECT_NE(v.cct, 6500u) << v.frame;
  std::printf(
      "commands (%.1f ms of wall time a frame): locked R %u B %u; manual R %u B %u; 6500 K R %u B %u; released %u K\n",
      wallPerFrameMs, locked[0].gainR, locked[0].gainB, manual[0].gainR, manual[0].gainB, cool[0].gainR, cool[0].gainB,
      released.back().cct);
}

}  // namespace
