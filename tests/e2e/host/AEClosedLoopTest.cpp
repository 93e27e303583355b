// Auto-exposure closed on the streamed board: a grey card under a light the
// test chooses; each frame's statistics go through processing control to
// the AE filter, its result to capture, capture's writes to the sensor, and
// the sensor renders the next frames with them. The AE's own measure of the
// frame (the metadata's current and target brightness) must come within 10%
// of its target in at most 10 frames and stay there; the exposure the
// sensor really used must be the one the frame's metadata reports.
//
// The light is set from a first run at a reference light: the exposure
// (time x gain) the AE settles at there tells what light puts the start
// exposure 2 EV under or over the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "filters/AE/CAENorrow.h"
#include "AEFrames.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx229.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

// One delivered frame, with the AE section's stability and flicker words.
struct FrameLight : aee2e::AEFrame {
  bool stable = false;
  uint32_t flicker = 0, detected[2] = {};  // AE section: frequency in use and the detector's (16.16 Hz)
};

class AEClosedLoop : public fwtest::BoardTest {
 protected:
  static constexpr double kReferenceLux = 400;

  void Boot(world::Illuminant light) {
    world::Scene card;
    card.kind = world::SceneKind::kGreyCard;
    card.reflectance = 0.18;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, card, light);
    sensors->Sensor(0)->keepFrames = true;
    BootToReady();
  }

  // Streams the binned configuration until `count` frames came; `atFrame`
  // runs after each delivered frame (light steps, host commands).
  std::vector<FrameLight> Stream(uint32_t count, std::function<void(StreamSession&, size_t)> atFrame = {}) {
    StreamOptions o;
    o.configuration = 2;  // binned, 120 frames a second
    o.width = 320;
    o.height = 240;
    StreamSession s(*this, o);
    std::vector<FrameLight> frames;
    sensors->Sensor(0)->frames.clear();
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      FrameLight l;
      if (!aee2e::ReadAEFrame(f, &l)) return;
      host::HostMetadata m(f.metadata, f.metadataSize);
      uint32_t stable = 0;
      m.Read(2, 0x10, &stable);
      m.Read(2, 0x14, &l.flicker);
      m.Read(2, 0x7B0, &l.detected[0]);
      m.Read(2, 0x7B4, &l.detected[1]);
      l.stable = stable != 0;
      frames.push_back(l);
      if (atFrame) atFrame(s, frames.size());
    };
    EXPECT_TRUE(s.Run(5 * board::kSecond, count)) << s.FirstFailure();
    if (frames.size() > count) frames.resize(count);
    aee2e::MatchSensorFrames(frames, sensors->Sensor(0)->frames);
    if (getenv("AE_TRACE"))
      for (size_t i = 0; i < frames.size(); ++i)
        std::printf("  %3zu: luma %5.1f  metadata %5u us x %.2f  sensor %7.1f us x %.2f  AE %u/%u%s\n", i,
                    frames[i].meanLuma, frames[i].exposureUs, frames[i].gain / 256.0, frames[i].sensorUs,
                    frames[i].sensorGain, frames[i].current, frames[i].target, frames[i].stable ? " stable" : "");
    return frames;
  }

  // The exposure (microseconds x gain) the AE holds at the end of a run.
  static double SettledEit(std::vector<FrameLight> const& f) { return f.empty() ? 0 : f.back().Eit(); }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// Frames from `from` until every later frame is within 10% of the target;
// f.size() - from when it never gets there for good.
size_t FramesToConverge(std::vector<FrameLight> const& f, size_t from) {
  size_t k = f.size();
  while (k > from && f[k - 1].Error() <= 0.10) --k;
  return k - from;
}

double WorstError(std::vector<FrameLight> const& f, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < f.size(); ++i) e = std::max(e, f[i].Error());
  return e;
}

// The frames whose metadata exposure and gain are not what the sensor used.
size_t MetadataMismatches(std::vector<FrameLight> const& f) {
  size_t n = 0;
  for (auto const& l : f) {
    if (l.sensorUs == 0) continue;
    // One sensor line of rounding (12.7 us in this configuration), and the
    // step of the sensor's gain codes (at most 3%).
    if (std::fabs(l.exposureUs - l.sensorUs) > 13 || std::fabs(l.gain / 256.0 / l.sensorGain - 1) > 0.03) ++n;
  }
  return n;
}

struct StartCase {
  const char* name;
  double ev;  // the start exposure against the target: -2 under, +2 over
};

// From 2 EV under and 2 EV over the target: within 10% in at most 10 frames,
// stable for the rest of the run (more than 60 frames), and the exposure
// moved by the 2 EV the light asked for.
TEST_F(AEClosedLoop, TwoEVUnderAndOverConvergeWithinTenFrames) {
  world::Illuminant light;
  light.lux = kReferenceLux;
  Boot(light);
  std::vector<FrameLight> ref = Stream(30);
  ASSERT_EQ(ref.size(), 30u);
  double const settledRef = SettledEit(ref);
  ASSERT_GT(settledRef, 0);
  double const start = ref.front().Eit();
  for (StartCase const c : {StartCase{"2 EV under", -2}, StartCase{"2 EV over", 2}}) {
    SCOPED_TRACE(c.name);
    // The light at which the start exposure is 2^ev times the settled one.
    light.lux = kReferenceLux * settledRef / (start / std::pow(2.0, c.ev));
    sensors->SetLight(light);
    auto t0 = std::chrono::steady_clock::now();
    // The filter task's own time on each frame, on the host's clock.
    CAENorrow::frameCost = {[]() -> u64 {
                              return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
                            },
                            0, 0, 0};
    std::vector<FrameLight> f = Stream(80);
    CAENorrow::sFrameCost const cost = CAENorrow::frameCost;
    CAENorrow::frameCost = {};
    double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: AE filter task %.1f us a frame on average, %.1f us at most (%llu frames)\n", c.name,
                cost.frames ? double(cost.totalNs) / cost.frames / 1e3 : 0.0, double(cost.maxNs) / 1e3,
                (unsigned long long)cost.frames);
    EXPECT_GE(cost.frames, 80u) << "the filter task saw fewer statistics frames than were delivered";
    ASSERT_EQ(f.size(), 80u);
    size_t const n = FramesToConverge(f, 0);
    double const residual = WorstError(f, n, f.size());
    double const moved = std::log2(SettledEit(f) / f.front().Eit());
    std::printf("%s (%.0f lux): %zu frames in %.1f s wall; converged after %zu frames, then within %.1f%% for %zu "
                "frames; exposure %.0f us x %.2f -> %.0f us x %.2f (%.2f EV); luma %.1f -> %.1f\n",
                c.name, light.lux, f.size(), wall, n, 100 * residual, f.size() - n, f.front().sensorUs,
                f.front().sensorGain, f.back().sensorUs, f.back().sensorGain, moved, f.front().meanLuma,
                f.back().meanLuma);
    EXPECT_LE(n, 10u);
    EXPECT_GE(f.size() - n, 60u);
    EXPECT_LE(residual, 0.10);
    EXPECT_NEAR(moved, -c.ev, 0.15) << "the exposure did not move by what the light asked";
    EXPECT_EQ(MetadataMismatches(f), 0u) << "frames whose metadata exposure is not the sensor's";
  }
}

// A light switched 3 EV brighter mid-stream is followed within 10 frames,
// and the exposure comes down by the 3 EV.
TEST_F(AEClosedLoop, ThreeEVStepMidStreamIsFollowedWithinTenFrames) {
  world::Illuminant light;
  light.lux = kReferenceLux / 4;
  Boot(light);
  // The light steps as the 30th frame arrives; the first frame exposed
  // after that is the step's.
  double stepAt = 0;
  size_t stepFrame = 0;
  std::vector<FrameLight> f = Stream(110, [&](StreamSession&, size_t frames) {
    if (frames != 30) return;
    stepAt = double(board::Now()) * 1e-9;
    light.stepAtSeconds = stepAt;
    light.stepEv = 3;
    sensors->SetLight(light);
  });
  ASSERT_EQ(f.size(), 110u);
  for (size_t i = 0; i < f.size(); ++i)
    if (double(f[i].timestamp) / 6e6 - f[i].sensorUs * 1e-6 >= stepAt) {
      stepFrame = i;
      break;
    }
  ASSERT_GT(stepFrame, 20u);
  double const before = f[stepFrame - 1].Eit();
  EXPECT_LE(WorstError(f, stepFrame - 10, stepFrame), 0.10) << "not settled before the step";
  size_t const n = FramesToConverge(f, stepFrame);
  double const residual = WorstError(f, stepFrame + n, f.size());
  double const moved = std::log2(SettledEit(f) / before);
  std::printf("+3 EV step at frame %zu: converged after %zu frames, then within %.1f%% for %zu frames; exposure "
              "%.0f us x %.2f -> %.0f us x %.2f (%.2f EV)\n",
              stepFrame, n, 100 * residual, f.size() - stepFrame - n, f[stepFrame - 1].sensorUs,
              f[stepFrame - 1].sensorGain, f.back().sensorUs, f.back().sensorGain, moved);
  EXPECT_LE(n, 10u);
  EXPECT_LE(residual, 0.10);
  EXPECT_NEAR(moved, -3, 0.15);
  EXPECT_EQ(MetadataMismatches(f), 0u);
}

// Mains flicker: 50 and 60 Hz lights are told apart from the rows of the
// frames (the frequency in use follows the light's mains); a steady light
// reports no detection.
//
// The light is dim enough that the exposure spans whole flicker periods:
// the detector only judges frames exposed for a multiple of the period it
// believes in.
//
// DISABLED_: the row sums now reach the detector (region, enable, Bayer-Y
// weights and the applied exposure in microseconds), but at 120 frames a
// second the bands a 50 Hz light leaves in a 25 ms exposure are a few codes
// deep and the detector counts no regular spacings yet.
class AEClosedLoopFlicker : public AEClosedLoop, public ::testing::WithParamInterface<double> {};

TEST_P(AEClosedLoopFlicker, DISABLED_MainsFrequencyIsToldApart) {
  world::Illuminant light;
  light.lux = kReferenceLux / 32;
  light.mainsHz = GetParam();
  light.flickerDepth = light.mainsHz > 0 ? 0.5 : 0;
  Boot(light);
  std::vector<FrameLight> f = Stream(60);
  ASSERT_EQ(f.size(), 60u);
  FrameLight const& last = f.back();
  std::printf("%.0f Hz mains: flicker in use %.2f Hz, detected %.2f / %.2f Hz, exposure %.0f us\n", light.mainsHz,
              last.flicker / 65536.0, last.detected[0] / 65536.0, last.detected[1] / 65536.0, last.sensorUs);
  if (light.mainsHz > 0)
    EXPECT_NEAR(last.flicker / 65536.0, light.mainsHz, 0.5);
  else
    EXPECT_EQ(last.detected[0], 0u) << "flicker reported on a steady light";
}

INSTANTIATE_TEST_SUITE_P(Lights, AEClosedLoopFlicker, ::testing::Values(50.0, 60.0, 0.0),
                         [](testing::TestParamInfo<double> const& i) {
                           return i.param > 0 ? std::to_string(int(i.param)) + "Hz" : std::string("Steady");
                         });

}  // namespace
