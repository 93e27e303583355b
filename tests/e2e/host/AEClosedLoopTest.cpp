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
#include <ostream>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "AEStream.h"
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
  uint32_t flicker = 0;  // AE section: the flicker frequency in use (16.16 Hz)
  uint32_t lux = 0;      // AE section: the scene lux estimate
  double bands = 0;      // depth of the rows' bands: (max - min) / mean of the row means
};

double BandDepth(fwtest::ReceivedFrame const& f) {
  double lo = 1e9, hi = 0, sum = 0;
  for (uint32_t y = 0; y < f.height; ++y) {
    double row = 0;
    for (uint32_t x = 0; x < f.width; ++x) row += f.luma[size_t(y) * f.lumaStride + x];
    row /= f.width;
    lo = std::min(lo, row), hi = std::max(hi, row), sum += row;
  }
  return sum > 0 ? (hi - lo) / (sum / f.height) : 0;
}

class AEClosedLoop : public fwtest::BoardTest {
 protected:
  static constexpr double kReferenceLux = 400;

  void Boot(world::Illuminant light) {
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, aee2e::GreyCard(), light);
    sensors->Sensor(0)->keepFrames = true;
    BootToReady();
  }

  // Streams `configuration` until `count` frames came; `atFrame`
  // runs after each delivered frame (light steps), `started` once streaming
  // began (host commands: the board cannot run a command from a frame).
  std::vector<FrameLight> Stream(uint32_t count, std::function<void(StreamSession&, size_t)> atFrame = {},
                                 std::function<void(StreamSession&)> started = {}) {
    StreamOptions o;
    o.configuration = configuration;
    if (frameRate != 0) o.frameRate = frameRate;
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
      m.Read(2, 0x24, &l.lux);
      l.stable = stable != 0;
      l.bands = BandDepth(f);
      frames.push_back(l);
      if (atFrame) atFrame(s, frames.size());
    };
    if (!started) {
      EXPECT_TRUE(s.Run(5 * board::kSecond, count)) << s.FirstFailure();
    } else {
      bool ok = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start();
      if (ok) {
        started(s);
        RunUntil([&] { return frames.size() >= count; }, 5 * board::kSecond);
      }
      EXPECT_TRUE(ok && s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    }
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
  uint32_t configuration = 2;  // binned, 120 frames a second
  uint32_t frameRate = 0;      // frames a second x 256; 0: the session's own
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

// The AE's lux estimate, with the sensor tuning's default lux calibration
// the controller sets up, reads the light on the card at any exposure the
// light asks for (from dim light at long exposures and high gain to bright
// light at short ones): within 15 % once settled.
struct LuxCase {
  double lux;
  uint32_t configuration;  // 1: full-width 16:9, 2: binned
};

void PrintTo(LuxCase const& c, std::ostream* os) { *os << c.lux << " lux, configuration " << c.configuration; }

class AEClosedLoopLux : public AEClosedLoop, public ::testing::WithParamInterface<LuxCase> {};

TEST_P(AEClosedLoopLux, LuxEstimateReadsTheLight) {
  double const lux = GetParam().lux;
  configuration = GetParam().configuration;
  world::Illuminant light;
  light.lux = lux;
  Boot(light);
  std::vector<FrameLight> f = Stream(40);
  ASSERT_EQ(f.size(), 40u);
  FrameLight const& last = f.back();
  std::printf("%.0f lux, configuration %u: AE reads %u lux at %.0f us x %.2f (brightness %u/%u)\n", lux,
              configuration, last.lux, last.sensorUs, last.sensorGain, last.current, last.target);
  EXPECT_LE(last.Error(), 0.10) << "not settled";
  EXPECT_NEAR(double(last.lux), lux, 0.15 * lux);
}

INSTANTIATE_TEST_SUITE_P(Lights, AEClosedLoopLux,
                         ::testing::Values(LuxCase{20, 2}, LuxCase{400, 2}, LuxCase{5000, 2}, LuxCase{400, 1}));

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
// frames, and the exposure is then snapped to whole periods of the light
// (10 ms under 50 Hz, 8.33 ms under 60 Hz); a steady light never moves the
// frequency in use.
//
// The 16:9 full-width configuration: its 1844 rows are read in 22.6 ms, so
// the row profile spans more than two flicker periods (the binned mode reads
// its rows in under one, too short for the detector's regular bands). At 27
// frames a second the bands of either light move from frame to frame (at 30
// the 120 Hz bands of a 60 Hz light stand still). The light is dim enough
// that the exposure spans whole periods: the detector only judges frames
// exposed for a multiple of the period it believes in.
struct FlickerCase {
  const char* name;
  double mainsHz;  // 0: steady
  uint32_t startHz;  // the frequency in use at the start (the host sets 50)
  uint32_t expectHz;
};

void PrintTo(FlickerCase const& c, std::ostream* os) { *os << c.name; }

class AEClosedLoopFlicker : public AEClosedLoop, public ::testing::WithParamInterface<FlickerCase> {};

TEST_P(AEClosedLoopFlicker, MainsFrequencyIsToldApart) {
  FlickerCase const& c = GetParam();
  world::Illuminant light;
  light.lux = kReferenceLux / 32;
  light.mainsHz = c.mainsHz;
  light.flickerDepth = c.mainsHz > 0 ? 0.5 : 0;
  configuration = 1;
  frameRate = 27u << 8;
  Boot(light);
  std::vector<FrameLight> f = Stream(45, {}, [&](StreamSession& s) {
    if (c.startHz != 50) return;
    // The host's current frequency: the detector takes it once, then judges.
    s.Send(CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 0, 16, [](uint8_t* p) {
      uint32_t const hz = 50u << 16;
      std::memcpy(p + 12, &hz, 4);
    });
  });
  ASSERT_EQ(f.size(), 45u);
  // The first frame whose frequency in use is the one expected for good.
  size_t from = f.size();
  while (from > 0 && f[from - 1].flicker == c.expectHz << 16) --from;
  size_t changes = 0;
  for (size_t i = 1; i < f.size(); ++i) changes += f[i].flicker != f[i - 1].flicker;
  // The exposure on the last frame against the light's period, within a line
  // of the sensor's rounding (12.3 us in this configuration).
  double const period = 1e6 / (2.0 * c.expectHz);
  FrameLight const& last = f.back();
  double const periods = last.sensorUs / period;
  std::printf("%s: flicker in use %u Hz from frame %zu (%zu changes), exposure %.0f us x %.2f = %.3f periods of "
              "%.0f us; bands %.1f%% on frame 5, %.1f%% on the last\n",
              c.name, last.flicker >> 16, from, changes, last.sensorUs, last.sensorGain, periods, period,
              100 * f[5].bands, 100 * last.bands);
  // The frames' own rows: banded while the exposure is of the wrong periods,
  // flat once snapped.
  EXPECT_LT(last.bands, 0.02);
  if (c.startHz != c.expectHz) {
    EXPECT_GT(f[5].bands, 0.04);
  }
  EXPECT_LE(from, 25u) << "the frequency in use is not the light's for the last 20 frames";
  EXPECT_EQ(f.front().flicker, c.startHz << 16);
  if (c.mainsHz == 0) {
    EXPECT_EQ(changes, 0u) << "a steady light moved the frequency in use";
  } else if (c.startHz != c.expectHz) {
    EXPECT_GE(from, 9u) << "switched before nine judged frames";
  }
  // Settled frames: exposure a whole number of the light's periods.
  for (size_t i = std::min(from + 5, f.size()); i < f.size(); ++i) {
    double const k = std::round(f[i].sensorUs / period);
    EXPECT_GE(k, 1) << "frame " << i;
    EXPECT_NEAR(f[i].sensorUs, k * period, 13) << "frame " << i << " not snapped to the period";
  }
}

INSTANTIATE_TEST_SUITE_P(Lights, AEClosedLoopFlicker,
                         ::testing::Values(FlickerCase{"50Hz", 50, 60, 50}, FlickerCase{"60Hz", 60, 50, 60},
                                           FlickerCase{"Steady", 0, 60, 60}, FlickerCase{"SteadyFrom50Hz", 0, 50, 50}),
                         [](testing::TestParamInfo<FlickerCase> const& i) { return std::string(i.param.name); });

}  // namespace
