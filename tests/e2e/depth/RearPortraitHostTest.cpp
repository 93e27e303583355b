// The back pair streamed by the host driver for portrait depth: the host
// creates the pair's multi-camera session, turns on master/slave
// synchronisation and asks for the depth output of the rear cameras for
// video. Each exposure both cameras capture shares a sync tag; the frame
// history hands the pair to the depth engine as a group of 2, the video
// flow keeps both frames until the pair is complete and gives them to the
// depth filter together, which starts the engine once for the pair, and
// the pair's maps reach the host with the tele's frames; so again after a
// stop and a new start. The figures printed are the pairs, the engine's
// starts, the maps at the host and the size the engine writes the shift and
// disparity maps at: the one-pass rear set for the host's 320 x 180 maps.
// With the rear cameras before a plane laid out in depth, the shift maps at
// the host hold the plane's distance: the figures printed are the valid
// share of the maps' inner pixels and their distance errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "camera_board.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "depth_engine.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx314.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rig.h"
#include "world.h"

namespace {

constexpr uint32_t kPmuBaseSet = 0x0011;
constexpr uint16_t kMapW = 320, kMapH = 180, kMapStride = 640;
constexpr uint64_t kHostPmu = 0x2000, kPmu = kHostPmu | 0x400000000ull;

void Put32(uint8_t* b, uint32_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }
uint32_t Tag(uint32_t status) { return status & 0xFFFFFFu; }
uint32_t Group(uint32_t status) { return (status >> 24) & 0xFu; }

class RearPortraitHost : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    world::Illuminant light;
    light.lux = 60;
    sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart, light, 0x3);
    ASSERT_NE(sensors->Synced(0), nullptr);
    ASSERT_NE(sensors->Synced(1), nullptr);
    sensors->Synced(1)->clockErrorPpm = 100;
    BootToReady();
    // The one-pass generation of the depth engine (its rear set-up).
    CEnvironment::instance->platformID = 162;
    pmu.Map(kPmu);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    pmu.Unmap();
    sensors.reset();
  }
  static CFramevaultVodo* History() {
    auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
    return msc != nullptr ? static_cast<CFramevaultVodo*>(msc->FrameHistory()) : nullptr;
  }
  // The host names its power-management unit, which powers the engine.
  static void PmuBase(fwtest::StreamSession& s) {
    s.Send(kPmuBaseSet, -1, 16, [](uint8_t* b) {
      Put32(b, 8, uint32_t(kHostPmu));
      Put32(b, 12, uint32_t(kHostPmu >> 32));
    });
  }
  // The depth output of a rear camera, for video only, at 640 x 360.
  static void DepthForVideo(fwtest::StreamSession& s, int channel) {
    s.Send(CISP_CMD_CH_GDE_OUTPUT_SIZE_SET, channel, 16, [](uint8_t* b) {
      uint16_t const size[2] = {640, 360};
      std::memcpy(b + 12, size, 4);
    });
    s.Send(CISP_CMD_CH_GDE_OUTPUT_ENABLE, channel, 14, [](uint8_t* b) { b[12] = 1, b[13] = 0; });
  }
  // The rear results (kind 4 names the map's size) into the maps the host
  // lends the tele channel.
  static void RearOutput(fwtest::StreamSession& s) {
    for (uint16_t kind : {uint16_t(4), uint16_t(1)})
      s.Send(CISP_CMD_CH_GDE_OUTPUT_CONFIG, 1, 24, [kind](uint8_t* b) {
        uint16_t const w[4] = {kind, kMapW, kMapH, kMapStride};
        std::memcpy(b + 12, w, 8);
      });
  }
  static void PairAndSynchronise(fwtest::StreamSession& s) {
    s.Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14, [](uint8_t* b) {
      uint32_t const words[10] = {2 | 0x3u << 16, 0, 0, 0, 0, 0, 0, 1, 0x3u << 16, 1};
      std::memcpy(b + 8, words, sizeof words);
    });
    s.Send(CISP_CMD_CH_MS_SYNC_SET, 0, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  }

  // The host's session up to the synchronised rear pair streaming for
  // depth, the maps lent to the tele channel.
  static void StreamForDepth(fwtest::StreamSession& s) {
    ASSERT_TRUE(s.PowerOn()) << s.StepsText();
    PmuBase(s);
    ASSERT_TRUE(s.SetUp() && s.Configure()) << s.StepsText();
    DepthForVideo(s, 0);
    DepthForVideo(s, 1);
    RearOutput(s);
    ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
    s.Stream(board::kSecond);
    PairAndSynchronise(s);
    s.Stream(board::kSecond);
  }
  static fwtest::StreamOptions MapOptions() {
    fwtest::StreamOptions o;
    o.cameras = 0x3;
    for (uint32_t slot : {12u, 13u, 14u, 15u, 17u}) o.extraPools.push_back({1, slot, uint32_t(kMapStride) * kMapH, 3});
    return o;
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  isp::PowerUnitModel pmu;
};

TEST_F(RearPortraitHost, SynchronisedPairStartsTheEngineOncePerPair) {
  fwtest::StreamSession s(*this, MapOptions());
  // Section 0's synchronisation word of each camera's frames, by tag.
  std::map<uint32_t, std::map<uint32_t, uint32_t>> groupOfTag;  // camera -> tag -> group size
  std::map<uint32_t, size_t> extras;                            // slot -> count of frames
  bool counting = false;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!counting || !f.hasMetadata) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t status = 0;
    m.Read(0, 0x1F8, &status);
    groupOfTag[f.camera][Tag(status)] = Group(status);
    for (auto const& x : f.extra) extras[x.slot]++;
  };
  StreamForDepth(s);
  if (HasFatalFailure()) return;
  auto* history = History();
  ASSERT_NE(history, nullptr);
  isp::DepthEngineModel& engine = isp::DepthEngine();
  // A second stream after a stop of both channels pairs for depth again.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 1) {
      // The depth filter forgets its outputs with the stop: the host lays
      // them out again.
      ASSERT_TRUE(s.Stop()) << s.StepsText();
      RearOutput(s);
      ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
      s.Stream(board::kSecond);
    }
    groupOfTag.clear(), extras.clear();
    uint64_t const startsBefore = engine.Starts();
    uint32_t const groupsBefore = history->GroupsCompleted();
    counting = true;
    s.Stream(run == 0 ? 3 * board::kSecond : 2 * board::kSecond);
    counting = false;
    uint64_t const starts = engine.Starts() - startsBefore;
    uint32_t const groups = history->GroupsCompleted() - groupsBefore;
    size_t pairs = 0;
    for (auto const& [tag, size] : groupOfTag[1]) {
      auto m = groupOfTag[0].find(tag);
      if (size == 2 && m != groupOfTag[0].end() && m->second == 2) ++pairs;
    }
    std::printf(
        "rear pair for depth through the host, stream %d: %zu pairs at the host, %u groups the frame "
        "history completed, %llu engine starts; maps at the host by slot:",
        run + 1, pairs, groups, (unsigned long long)starts);
    for (auto const& [slot, n] : extras) std::printf(" %u x %zu", slot, n);
    // The write channels of the shift map (RG window) and of the normalised
    // disparity (RGS/RFV unit 0's output), as the last pass programmed them.
    uint32_t const shift = engine.Reg(0x2F188 + 32), disparity = engine.Reg(0x2F068 + 32);
    std::printf("; shift map %u x %u (on %u), disparity %u x %u (on %u)\n", shift & 0x3FFF, (shift >> 16) & 0x7FF,
                engine.Reg(0x2F188) & 1, disparity & 0x3FFF, (disparity >> 16) & 0x7FF, engine.Reg(0x2F068) & 1);
    // One engine start for each pair (the frames at the window's two ends
    // may fall either side), none for the wide's frames outside a pair, and
    // the pair's maps back at the host with the tele's frames.
    EXPECT_GT(pairs, run == 0 ? 20u : 5u);
    EXPECT_GE(starts + 2, pairs);
    EXPECT_LE(starts, pairs + 2);
    EXPECT_GE(extras[12] + 2, pairs);
    EXPECT_GE(extras[15] + 2, pairs);
    EXPECT_LE(extras[12], pairs + 2);
    EXPECT_EQ(engine.Reg(0x2F188) & 1, 1u);
    EXPECT_EQ(engine.Reg(0x2F068) & 1, 1u);
    EXPECT_EQ(shift, uint32_t(kMapW) | uint32_t(kMapH) << 16);
    EXPECT_EQ(disparity, uint32_t(kMapW) | uint32_t(kMapH) << 16);
  }
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
}

// The rear cameras before a textured plane: the wide camera's frames
// cover the tele's field (its depth window), both from their own poses, so
// the pair's maps at the host hold the plane's distance: at least 95 % of
// the inner pixels valid, the median distance error under 1.5 % and the
// 95th percentile under 4 %, as the engine's arithmetic gives on the
// rendered pair itself.
class RearPortraitHostDepth : public RearPortraitHost, public ::testing::WithParamInterface<double> {};

TEST_P(RearPortraitHostDepth, PairsMapsHoldThePlanesDistance) {
  double const planeMm = GetParam();
  // The tele's frame and the wide's window over the same field, at the
  // depth-side output's width across.
  world::RigCamera const t = world::RearTele(), w = world::RearWide();
  double const ww = t.width * w.focalMm / t.focalMm, wh = t.height * w.focalMm / t.focalMm;
  world::Scene scene;
  scene.kind = world::SceneKind::kDepthLayout;
  scene.layout.planeMm = planeMm, scene.layout.featureMm = 0.004 * planeMm, scene.layout.seed = 5;
  scene.view = world::Window(w, w.cx + 0.5 - ww / 2, w.cy + 0.5 - wh / 2, ww, wh, 640, 480);
  sensors->Synced(0)->render.scene = scene;
  scene.view = world::Window(t, 0, 0, t.width, t.height, 640, 480);
  sensors->Synced(1)->render.scene = scene;
  double const fb = scene.view.FocalPx() * world::kRearBaselineMm;

  fwtest::StreamSession s(*this, MapOptions());
  std::vector<double> err;
  size_t counted = 0, maps = 0;
  // The normalised disparity map beside each shift map: valid where the
  // shift is, and the reference plane's rectified code plus the shift: the
  // shift taken from it (1/32 pixel) leaves what depends on the pixel alone,
  // whatever the frame.
  size_t disparityMaps = 0, disparityValid = 0, disparityOff = 0, sumOff = 0;
  std::vector<int32_t> sumAt(size_t(kMapW) * kMapH, INT32_MIN);
  bool counting = false;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!counting || f.camera != 1) return;
    uint8_t const *shiftMap = nullptr, *disparityMap = nullptr;
    for (auto const& x : f.extra) {
      if (x.slot == 12) shiftMap = x.data;
      if (x.slot == 15) disparityMap = x.data;
    }
    if (shiftMap != nullptr && disparityMap != nullptr) {
      ++disparityMaps;
      for (uint32_t y = 0; y < kMapH; ++y)
        for (uint32_t px = 0; px < kMapW; ++px) {
          uint16_t code, n;
          std::memcpy(&code, shiftMap + y * size_t(kMapStride) + 2 * px, 2);
          std::memcpy(&n, disparityMap + y * size_t(kMapStride) + 2 * px, 2);
          if (code == isp::DepthEngineModel::kInvalidShift || n == isp::DepthEngineModel::kInvalidDisparity) {
            if (code != n + (isp::DepthEngineModel::kInvalidShift - isp::DepthEngineModel::kInvalidDisparity))
              ++disparityOff;  // one invalid, the other not
            continue;
          }
          ++disparityValid;
          int32_t const sh = int32_t(std::lround(-32.0 * isp::DepthEngineModel::Displacement(code, isp::DepthEngine().LastImageShiftX())));
          int32_t& sum = sumAt[y * size_t(kMapW) + px];
          if (sum != INT32_MIN && sum != int16_t(n) - sh) ++sumOff;
          sum = int16_t(n) - sh;
        }
    }
    for (auto const& x : f.extra) {
      // (The delivery names no size: the buffer is the pool's.)
      if (x.slot != 12 || x.data == nullptr) continue;
      ++maps;
      // Inner pixels, away from the borders the search leaves.
      for (uint32_t y = 6; y + 6 < kMapH; ++y)
        for (uint32_t px = 28; px + 28 < kMapW; ++px) {
          ++counted;
          uint16_t code;
          std::memcpy(&code, x.data + y * size_t(kMapStride) + 2 * px, 2);
          if (code == isp::DepthEngineModel::kInvalidShift) continue;
          int32_t const sh = int32_t(std::lround(-32.0 * isp::DepthEngineModel::Displacement(code, isp::DepthEngine().LastImageShiftX())));
          double const z = sh > 0 ? fb / (sh / 32.0) : 0.0;
          err.push_back(std::fabs(z - planeMm) / planeMm);
        }
    }
  };
  StreamForDepth(s);
  if (HasFatalFailure()) return;
  counting = true;
  s.Stream(board::kSecond);
  counting = false;
  ASSERT_GT(maps, 5u);
  ASSERT_FALSE(err.empty());
  std::sort(err.begin(), err.end());
  double const valid = double(err.size()) / counted, median = err[err.size() / 2], p95 = err[err.size() * 95 / 100];
  std::printf("rear pair through the host, plane %.0f mm: %zu maps, %.1f %% valid, median error %.2f %%, 95th "
              "percentile %.2f %%\n",
              planeMm, maps, 100 * valid, 100 * median, 100 * p95);
  EXPECT_GE(valid, 0.95);
  EXPECT_LT(median, 0.015);
  EXPECT_LT(p95, 0.04);
  // The differences span the reference plane's code less its rectified
  // disparity over the map.
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (int32_t v : sumAt)
    if (v != INT32_MIN) low = std::min(low, v), high = std::max(high, v);
  std::printf("normalised disparity maps: %zu beside the shift maps, %zu valid pixels, code less shift %d to %d "
              "(1/32 pixel), %zu pixels whose difference moved between frames, %zu validity mismatches\n",
              disparityMaps, disparityValid, low, high, sumOff, disparityOff);
  EXPECT_GE(disparityMaps + 1, maps);
  EXPECT_GT(disparityValid, counted / 2);
  EXPECT_EQ(sumOff, 0u);
  EXPECT_EQ(disparityOff, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
}

INSTANTIATE_TEST_SUITE_P(Planes, RearPortraitHostDepth, ::testing::Values(400.0, 700.0));

}  // namespace
