// The front pair streamed by the host driver for depth: the colour camera
// (channel 2) drives the pair's frame-sync line, the infrared camera
// (channel 3) follows it with the projector firing. The host loads the
// depth files, lays out the infrared channel's depth outputs (the shift,
// normalised, second normalised and depth maps) and asks for both
// cameras' depth output for video; each exposure both capture shares a
// sync tag, the infrared frame gets its structured-light pass and the
// colour frame of its tag the colour and stereo passes, and the pair's maps
// reach the host with the infrared frames. The figures printed are the
// depth frames delivered, the engine's starts and the depth maps' error
// against the world's plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DepthHostFiles.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "depth_engine.h"
#include "fwtest/board_test.h"
#include "fwtest/depth_calibration.h"
#include "fwtest/depth_check_host.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "imx314.h"
#include "host_metadata.h"
#include "quasso.h"
#include "vd56.h"
#include "world.h"

namespace {

constexpr int kColour = 2, kIr = 3;
using depthhost::Dots;
using depthhost::kPmu;
using depthhost::kSensorH;
using depthhost::kSensorW;
using depthhost::Put16;
using depthhost::Put32;

// The maps the host lends the infrared channel: 16-bit samples, as many
// rows as the binned frame has at most.
constexpr uint32_t kMapW = kSensorW / 2, kMapH = kSensorH / 2, kMapStride = 1216;
constexpr uint32_t kDepthSlot = 17, kSecondNormalisedSlot = 16, kDepthSection = 44;
// The pair's output: the colour frame's depth-side image at this size fits
// the depth buffers of the image flow (832-byte rows, 512 of them).
constexpr uint16_t kFrontW = 416, kFrontH = 480;

class FrontPairHost : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    projector.Attach(cameras);
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    light.lux = 60;
    sensors.emplace(cameras, host::Config{}.platformId, 0xC, chart, light, 0xC);
    ASSERT_NE(sensors->Synced(kColour), nullptr);
    ASSERT_NE(sensors->Infrared(), nullptr);
    projector.Wire(*sensors->Infrared());
    BootToReady();
    pmu.Map(kPmu);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    pmu.Unmap();
    sensors.reset();
    projector.Detach(cameras);
  }
  static fwtest::StreamOptions Options() {
    fwtest::StreamOptions o;
    o.cameras = 0xC;
    o.perCamera[kIr].configuration = 0;
    o.rawBuffers = 3;
    o.metadataSections = {uint16_t(kDepthSection)};
    // Shift (kind 1), vertical (2), normalised (4), second normalised (5)
    // and depth (0) maps.
    for (uint32_t slot : {12u, 13u, 15u, 16u, kDepthSlot}) o.extraPools.push_back({kIr, slot, kMapStride * kMapH, 3});
    return o;
  }
  // Powered, set up and configured, the depth files loaded, the infrared
  // channel's maps laid out and both cameras' depth output asked for.
  ::testing::AssertionResult Ready(fwtest::StreamSession& s) {
    if (!s.PowerOn()) return ::testing::AssertionFailure() << s.StepsText();
    depthhost::PmuBase(s);
    if (!s.SetUp() || !s.Configure()) return ::testing::AssertionFailure() << s.StepsText();
    if (depthhost::LoadDepthFiles(*host, s, kIr) == 0) return ::testing::AssertionFailure() << "no calibration";
    // The maps the structured-light pass writes take the binned frame's
    // rows; the points (kind 3), sent last, name the pair's output size.
    for (uint16_t kind : {uint16_t(4), uint16_t(5), uint16_t(2), uint16_t(1), uint16_t(0), uint16_t(3)}) {
      bool const front = kind == 3;
      s.Send(CISP_CMD_CH_GDE_OUTPUT_CONFIG, kIr, 24, [&](uint8_t* b) {
        Put16(b, 12, kind), Put16(b, 14, front ? kFrontW : kMapW), Put16(b, 16, front ? kFrontH : kMapH);
        Put16(b, 18, kMapStride);
      });
    }
    for (int ch : {kColour, kIr}) {
      s.Send(CISP_CMD_CH_GDE_OUTPUT_SIZE_SET, ch, 16, [](uint8_t* b) {
        Put16(b, 12, kFrontW), Put16(b, 14, kFrontH);
      });
      s.Send(CISP_CMD_CH_GDE_OUTPUT_ENABLE, ch, 14, [](uint8_t* b) { b[12] = 1, b[13] = 0; });
    }
    return ::testing::AssertionSuccess();
  }
  // The colour camera drives the pair's frame-sync line.
  static void Synchronise(fwtest::StreamSession& s) {
    uint32_t const words[2] = {1331, 3};
    s.Send(CISP_CMD_CH_PROPERTY_WRITE, kColour, 20, [&](uint8_t* p) { std::memcpy(p + 12, words, 8); });
  }
  size_t Logged(std::string const& text) const {
    size_t n = 0;
    for (auto const& l : host->Terminal()) n += l.text.find(text) != std::string::npos;
    return n;
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  depthhost::ProjectorOnBus projector;
  isp::PowerUnitModel pmu;
  world::Illuminant light;
};

// The synchronised front pair before a plane gives depth frames at the host
// for as long as it streams (every infrared frame's depth pass holds the
// engine's register sections, which the ISP's jobs of both cameras wait
// for): the depth maps hold the plane's distance, every map of an infrared
// frame reaches the host once in its one delivery (one structured-light
// pass a frame), the stereo pass's second normalised map among them, no
// frame waits for a raw buffer, and the host's answer to the calibration
// check finds the aligned rig's points on their rows.
TEST_F(FrontPairHost, SynchronisedPairGivesDepthFramesAsItStreams) {
  double const planeMm = 400.0;
  sensors->Infrared()->render.scene.dots = Dots(planeMm);
  fwtest::DepthCheckHost check;
  host->onIoT2H = [&](host::Slot const& slot) { return check.Serve(*host, slot.address); };
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  depthhost::ProjectorOn(s, kIr);
  // The depth figures count the maps after the first few, while the
  // infrared exposure settles.
  constexpr uint32_t kSettling = 4;
  uint32_t colourFrames = 0, irFrames = 0, depthFrames = 0, stereoFrames = 0;
  uint32_t mostPerFrame = 0;  // the most maps of one slot with one infrared frame
  uint32_t mapRows = 0;  // the depth map's rows, as its payload gives them
  size_t counted = 0;
  std::vector<double> err;
  std::map<uint32_t, uint32_t> bySlot;  // the infrared frames' maps at the host
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) return;
    if (f.camera == uint32_t(kColour)) ++colourFrames;
    if (f.camera != uint32_t(kIr)) return;
    ++irFrames;
    std::map<uint32_t, uint32_t> inFrame;
    for (auto const& x : f.extra) {
      if (x.data == nullptr) continue;
      ++bySlot[x.slot];
      mostPerFrame = std::max(mostPerFrame, ++inFrame[x.slot]);
      if (x.slot == kSecondNormalisedSlot) ++stereoFrames;
      if (x.slot != kDepthSlot || ++depthFrames <= kSettling) continue;
      // The pair's maps take the output's size (the colour frame's
      // depth-side image), which the whole map must hold.
      mapRows = x.size / kMapStride;
      for (uint32_t y = 16; y + 16 < kFrontH; ++y)
        for (uint32_t px = 48; px + 48 < kFrontW; ++px) {
          ++counted;
          uint16_t z;
          std::memcpy(&z, x.data + size_t(y) * kMapStride + 2 * px, 2);
          if (z != 0) err.push_back(std::fabs(z - planeMm) / planeMm);
        }
    }
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  Synchronise(s);
  uint64_t const starts = isp::DepthEngine().Starts();
  s.Stream(board::kSecond * 6 / 5);
  uint64_t const passes = isp::DepthEngine().Starts() - starts;
  std::sort(err.begin(), err.end());
  double const valid = counted != 0 ? double(err.size()) / counted : 0.0;
  double const median = err.empty() ? 1.0 : err[err.size() / 2], p95 = err.empty() ? 1.0 : err[err.size() * 95 / 100];
  size_t const unavailable = Logged("Raw buffer unavailable");
  size_t const undescribed = Logged("not described");
  std::printf("front pair through the host, plane %.0f mm, 1.2 s: %u colour and %u infrared frames, %u depth frames "
              "delivered (%u with the stereo pass's map), %llu engine passes, %zu \"Raw buffer unavailable\", %zu "
              "buffers not described; depth (%u x %u, %u rows at the host) after the first %u maps %.1f %% valid, median error %.2f %%, "
              "95th percentile %.2f %%\n",
              planeMm, colourFrames, irFrames, depthFrames, stereoFrames, (unsigned long long)passes, unavailable,
              undescribed, kFrontW, kFrontH, mapRows, kSettling, 100 * valid, 100 * median, 100 * p95);
  std::printf("maps with the infrared frames by slot:");
  for (auto const& [slot, n] : bySlot) std::printf(" %u x %u", slot, n);
  std::printf(" (at most %u of a slot with one frame)\n", mostPerFrame);
  for (auto const& a : check.answers)
    std::printf("calibration check: %u points, median vertical disparity %.3f px, shifts %.0f %% agreeing, answer %.0f\n",
                a.points, a.medianPx, 100 * a.agree, a.status);
  EXPECT_GE(depthFrames, 30u);
  EXPECT_GE(colourFrames + 2, irFrames);
  EXPECT_EQ(unavailable, 0u);
  // Every map of the frame's one delivery reaches the host, the stereo
  // pass's second normalised map among them, and each map once: one
  // structured-light pass per infrared frame.
  EXPECT_EQ(undescribed, 0u);
  EXPECT_GE(stereoFrames + 2, depthFrames);
  EXPECT_EQ(mostPerFrame, 1u);
  EXPECT_EQ(bySlot[12], bySlot[kDepthSlot]);
  EXPECT_GE(mapRows, kFrontH);
  EXPECT_GE(valid, 0.95);
  EXPECT_LT(median, 0.015);
  EXPECT_LT(p95, 0.04);
  ASSERT_EQ(check.answers.size(), 1u);
  EXPECT_EQ(check.answers[0].status, 0.0);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
}

}  // namespace

namespace {

// The front pair before a textured plane, both cameras rendering it from
// their own poses 20 mm apart along the rows (the colour camera to the
// left), with the projector dark: the stereo pass's shift map at the host
// gives each pixel's disparity, and f b / disparity the plane's distance.
class FrontPairHostStereo : public FrontPairHost, public ::testing::WithParamInterface<double> {};

TEST_P(FrontPairHostStereo, StereoShiftMapsHoldThePlanesDistance) {
  double const planeMm = GetParam();
  constexpr double kPairBaselineMm = 20.0;
  world::RigCamera pair;  // the pair's common view at the output's size
  pair.width = kFrontW, pair.height = kFrontH, pair.pitchMm = 0.002, pair.focalMm = 1.0;
  pair.cx = (kFrontW - 1) / 2.0, pair.cy = (kFrontH - 1) / 2.0;
  world::Scene scene;
  scene.kind = world::SceneKind::kDepthLayout;
  scene.layout.planeMm = planeMm, scene.layout.featureMm = 0.004 * planeMm, scene.layout.seed = 7;
  scene.view = pair;
  sensors->Infrared()->render.scene = scene;
  world::RigCamera colourView = pair;
  colourView.width = 640, colourView.height = 480;
  colourView.centreMm[0] = -kPairBaselineMm;
  scene.view = colourView;
  sensors->Synced(kColour)->render.scene = scene;
  double const fb = pair.FocalPx() * kPairBaselineMm;

  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  // The projector fires with the infrared frames as ever; the world casts no
  // dots (the scene has none), so the stereo pass sees the texture alone.
  depthhost::ProjectorOn(s, kIr);
  // The maps after the colour camera's exposure settles (its first frames
  // are dark, then bright).
  constexpr uint32_t kSettling = 16;
  uint32_t maps = 0;
  size_t counted = 0;
  std::vector<double> err;
  std::vector<int> shifts;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata || f.camera != uint32_t(kIr)) return;
    for (auto const& x : f.extra) {
      if (x.data == nullptr || x.slot != 12 || ++maps <= kSettling) continue;
      for (uint32_t y = 16; y + 16 < kFrontH; ++y)
        for (uint32_t px = 48; px + 48 < kFrontW; ++px) {
          ++counted;
          uint16_t code;
          std::memcpy(&code, x.data + size_t(y) * kMapStride + 2 * px, 2);
          if (code == isp::DepthEngineModel::kInvalidShift) continue;
          int const shift = int(std::lround(-32.0 * isp::DepthEngineModel::Displacement(code, isp::DepthEngine().LastImageShiftX())));
          shifts.push_back(shift);
          double const z = shift > 0 ? fb / (shift / 32.0) : 0.0;
          err.push_back(std::fabs(z - planeMm) / planeMm);
        }
    }
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  Synchronise(s);
  s.Stream(board::kSecond * 9 / 10);
  std::sort(err.begin(), err.end());
  std::sort(shifts.begin(), shifts.end());
  double const valid = counted != 0 ? double(err.size()) / counted : 0.0;
  double const median = err.empty() ? 1.0 : err[err.size() / 2], p95 = err.empty() ? 1.0 : err[err.size() * 95 / 100];
  std::printf("front pair's stereo maps through the host, plane %.0f mm (disparity %.2f px): %u shift maps, after the "
              "first %u %.1f %% valid, median shift %.2f px, median error %.2f %%, 95th percentile %.2f %%\n",
              planeMm, fb / planeMm, maps, kSettling, 100 * valid, shifts.empty() ? 0.0 : shifts[shifts.size() / 2] / 32.0,
              100 * median, 100 * p95);
  EXPECT_GE(maps, kSettling + 6);
  EXPECT_GE(valid, 0.95);
  EXPECT_LT(median, 0.015);
  EXPECT_LT(p95, 0.04);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
}

INSTANTIATE_TEST_SUITE_P(Planes, FrontPairHostStereo, ::testing::Values(400.0, 700.0),
                         [](auto const& i) { return std::to_string(int(i.param)); });

}  // namespace
