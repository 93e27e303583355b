// A second streaming session on one boot: the auto-exposure starts again
// from the channel's start exposure and settles where the first session did,
// whether the channel is stopped and started again or the whole session is
// torn down and set up again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "AEFrames.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "imx229.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

class AERestart : public fwtest::BoardTest {
 protected:
  void Boot(double lux) {
    world::Scene card;
    card.kind = world::SceneKind::kGreyCard;
    card.reflectance = 0.18;
    world::Illuminant light;
    light.lux = lux;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, card, light);
    sensors->Sensor(0)->keepFrames = true;
    BootToReady();
  }

  StreamOptions Options() const {
    StreamOptions o;
    o.configuration = 2;
    o.width = 320;
    o.height = 240;
    return o;
  }

  // Collects the frames delivered while `s` streams `count` frames.
  void Collect(StreamSession& s, std::vector<aee2e::AEFrame>& frames) {
    s.onFrame = [&frames](fwtest::ReceivedFrame const& f) {
      aee2e::AEFrame l;
      if (aee2e::ReadAEFrame(f, &l)) frames.push_back(l);
    };
  }

  void Finish(std::vector<aee2e::AEFrame>& frames, char const* label) {
    aee2e::MatchSensorFrames(frames, sensors->Sensor(0)->frames);
    sensors->Sensor(0)->frames.clear();
    if (getenv("AE_TRACE"))
      for (size_t i = 0; i < frames.size(); ++i)
        std::printf("  %s %3zu: luma %5.1f  metadata %5u us x %.2f  sensor %7.1f us x %.2f  AE %u/%u\n", label, i,
                    frames[i].meanLuma, frames[i].exposureUs, frames[i].gain / 256.0, frames[i].sensorUs,
                    frames[i].sensorGain, frames[i].current, frames[i].target);
  }

  // One whole session: power on to power off.
  std::vector<aee2e::AEFrame> Session(uint32_t count, char const* label) {
    StreamSession s(*this, Options());
    std::vector<aee2e::AEFrame> frames;
    Collect(s, frames);
    EXPECT_TRUE(s.Run(5 * board::kSecond, count)) << s.FirstFailure();
    if (frames.size() > count) frames.resize(count);
    Finish(frames, label);
    return frames;
  }

  static void Print(char const* label, std::vector<aee2e::AEFrame> const& f) {
    if (f.empty()) return;
    std::printf("%s: start %.1f us x %.2f, settled %.1f us x %.2f, AE %u/%u, luma %.1f\n", label, f.front().sensorUs,
                f.front().sensorGain, f.back().sensorUs, f.back().sensorGain, f.back().current, f.back().target,
                f.back().meanLuma);
  }

  // The second session starts where the first did and ends where it did.
  static void ExpectSame(std::vector<aee2e::AEFrame> const& a, std::vector<aee2e::AEFrame> const& b) {
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // The start exposure within a line (6.35 us): a restarted channel used
    // to start at the mode's own rate, its exposure cut to that shorter
    // frame (5 lines), until the exposure's own rate reached the sensor.
    EXPECT_NEAR(b.front().exposureUs, a.front().exposureUs, 2) << "the second session's start exposure";
    ASSERT_GE(a.size(), 2u);
    ASSERT_GE(b.size(), 2u);
    double const periodA = double(a[1].timestamp - a[0].timestamp), periodB = double(b[1].timestamp - b[0].timestamp);
    EXPECT_NEAR(periodB, periodA, 0.01 * periodA) << "the second session's first frame period";
    EXPECT_NEAR(b.front().gain / 256.0, a.front().gain / 256.0, 0.03 * a.front().gain / 256.0)
        << "the second session's start gain";
    EXPECT_NEAR(b.back().sensorUs, a.back().sensorUs, 13) << "the settled exposure";
    EXPECT_NEAR(b.back().sensorGain, a.back().sensorGain, 0.03 * a.back().sensorGain) << "the settled gain";
    EXPECT_NEAR(b.back().meanLuma, a.back().meanLuma, 0.03 * a.back().meanLuma);
    EXPECT_LE(b.back().Error(), 0.10);
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// At a dim light (gain above unity) and at a bright one.
TEST_F(AERestart, ASecondSessionSettlesWhereTheFirstDid) {
  for (double lux : {400.0, 6.0}) {
    SCOPED_TRACE(lux);
    if (lux != 400.0) sensors.reset(), Shutdown();
    Boot(lux);
    std::vector<aee2e::AEFrame> first = Session(40, "first");
    std::vector<aee2e::AEFrame> second = Session(40, "second");
    std::printf("%.0f lux, two sessions on one boot:\n", lux);
    Print("  first session", first);
    Print("  second session", second);
    ExpectSame(first, second);
  }
}

// The channel stopped and started again inside one session.
TEST_F(AERestart, AChannelStartedAgainSettlesWhereItFirstDid) {
  Boot(6.0);
  StreamSession s(*this, Options());
  std::vector<aee2e::AEFrame> first, second;
  Collect(s, first);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  RunUntil([&] { return first.size() >= 40; }, 5 * board::kSecond);
  ASSERT_TRUE(s.Stop()) << s.FirstFailure();
  first.resize(std::min<size_t>(first.size(), 40));
  Finish(first, "first");
  Collect(s, second);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  RunUntil([&] { return second.size() >= 40; }, 5 * board::kSecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  second.resize(std::min<size_t>(second.size(), 40));
  Finish(second, "second");
  std::printf("6 lux, channel stopped and started again:\n");
  Print("  first start", first);
  Print("  second start", second);
  ExpectSame(first, second);
}

// The sensor integrates at least 8 lines (50.8 us in this configuration):
// the AE knows it, so a longest-integration limit under it is refused (the
// limit in force stays), and one above it caps the integration, the gain
// making up the rest.
TEST_F(AERestart, TheLeastExposureIsTheSensorsEightLines) {
  Boot(400.0);
  StreamSession s(*this, Options());
  std::vector<aee2e::AEFrame> frames;
  Collect(s, frames);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  RunUntil([&] { return frames.size() >= 20; }, 5 * board::kSecond);
  auto limit = [&](uint32_t us) {
    s.Send(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 0, 16, [&](uint8_t* p) { std::memcpy(p + 12, &us, 4); });
    return s.Steps().back().answered ? int(s.Steps().back().status) : -1;
  };
  size_t const from = TerminalText().size();
  int const refused = limit(30);
  std::string const said = TerminalText().substr(from);
  EXPECT_NE(refused, 0) << "a limit under 8 lines taken";
  EXPECT_NE(said.find("integration limit 30 us refused: the sensor's shortest integration is 51"), std::string::npos)
      << said;
  EXPECT_EQ(limit(150), 0);
  size_t const capped = frames.size();
  RunUntil([&] { return frames.size() >= capped + 20; }, 5 * board::kSecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  Finish(frames, "limited");
  ASSERT_GE(frames.size(), capped + 20);
  aee2e::AEFrame const& before = frames[capped - 1];
  aee2e::AEFrame const& after = frames.back();
  std::printf("limit 30 us: status %d; limit 150 us: %.1f us x %.2f -> %.1f us x %.2f (%.2f EV)\n", refused,
              before.sensorUs, before.sensorGain, after.sensorUs, after.sensorGain,
              std::log2(after.Eit() / before.Eit()));
  EXPECT_GE(before.sensorUs, 800) << "the refused limit moved the exposure";
  EXPECT_LE(after.sensorUs, 150.0);
  EXPECT_NEAR(std::log2(after.Eit() / before.Eit()), 0, 0.15);
}

// Too dark for one frame at the analog gain's top (x8): with a lowest frame rate
// of 15 frames a second the integration goes past one frame (the sensor
// stretches its frame) before the gain goes any higher.
TEST_F(AERestart, AtLowLightTheFrameStretches) {
  Boot(0.8);
  StreamSession s(*this, Options());
  std::vector<aee2e::AEFrame> f;
  Collect(s, f);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  uint32_t const rate = 15u << 8;
  s.Send(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 0, 16, [&](uint8_t* p) { std::memcpy(p + 12, &rate, 4); });
  EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
  RunUntil([&] { return f.size() >= 40; }, 10 * board::kSecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  Finish(f, "dark");
  ASSERT_GE(f.size(), 40u);
  Print("0.8 lux, lowest rate 15 frames a second", f);
  double const frameUs = double(f.back().timestamp - f[f.size() - 2].timestamp) / 6;
  std::printf("  frames %.0f us apart\n", frameUs);
  EXPECT_GT(f.back().sensorUs, 34000) << "the integration stayed within one frame";
  EXPECT_LE(f.back().sensorUs, 66700);
  EXPECT_GT(frameUs, f.back().sensorUs) << "the frame did not stretch with the integration";
  EXPECT_LE(f.back().Error(), 0.10);
}

// The host's frame rate holds the frames to its length, and the AE exposes
// through that longer frame: in a dark scene (3 lux; the mode's own frame
// of 8.33 ms at the analog gain's top is too short) a 30 fps floor settles
// within 33.3 ms, a 15 fps floor beyond it and within 66.7 ms, at a lower
// gain for the same exposure product.
TEST_F(AERestart, AHostFrameRateFloorLetsADarkSceneExposeThroughTheLongerFrame) {
  struct Settled {
    double frameMs, us, gain, eit;
  };
  std::vector<Settled> got;
  for (uint16_t fps : {30, 15}) {
    SCOPED_TRACE(fps);
    if (!got.empty()) sensors.reset(), Shutdown();
    Boot(3.0);
    StreamOptions o = Options();
    o.frameRate = 0;
    StreamSession s(*this, o);
    std::vector<aee2e::AEFrame> f;
    Collect(s, f);
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
    RunUntil([&] { return f.size() >= 2; }, 5 * board::kSecond);
    s.Send(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 16, [&](uint8_t* p) {
      uint16_t const rate = uint16_t(fps << 8);
      std::memcpy(p + 12, &rate, 2);
    });
    ASSERT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
    RunUntil([&] { return f.size() >= 40; }, 10 * board::kSecond);
    std::vector<chips::SensorFrame> const& model = sensors->Sensor(0)->frames;
    ASSERT_GE(model.size(), 2u);
    double const frameMs = double(model.back().start - model[model.size() - 2].start) / 1e6;
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    Finish(f, "floor");
    ASSERT_GE(f.size(), 40u);
    aee2e::AEFrame const& last = f.back();
    std::printf("3 lux, %u fps asked: settled %.1f us x %.2f (%.1f), frame %.4f ms, AE %u/%u\n", unsigned(fps),
                last.sensorUs, last.sensorGain, last.Eit(), frameMs, last.current, last.target);
    double const frameUs = 1e6 / fps;
    EXPECT_NEAR(frameMs, frameUs / 1e3, frameUs / 1e3 * 1e-3);
    EXPECT_LE(last.sensorUs, frameUs);
    EXPECT_GT(last.sensorUs, fps == 30 ? 1e6 / 120 + 100 : 1e6 / 30 + 100) << "the exposure kept to a shorter frame";
    EXPECT_LE(last.Error(), 0.10);
    got.push_back({frameMs, last.sensorUs, last.sensorGain, last.Eit()});
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_LT(got[1].gain, got[0].gain) << "the longer frame did not lower the gain";
  EXPECT_NEAR(std::log2(got[1].eit / got[0].eit), 0, 0.15);
}

// Property 264 selects the split's exposure-gain table: a host table of
// type 7 (one flicker period, the gain to x4 there, then the integration)
// does nothing until the property names it; then the split follows it at the
// same exposure product, where the computed program takes three periods.
TEST_F(AERestart, TheTableNamedByProperty264DrivesTheSplit) {
  Boot(12.0);
  StreamSession s(*this, Options());
  std::vector<aee2e::AEFrame> f;
  Collect(s, f);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  auto next = [&](size_t n) {
    size_t const from = f.size();
    RunUntil([&] { return f.size() >= from + n; }, 5 * board::kSecond);
  };
  next(20);
  struct Entry {
    uint64_t ns;
    uint32_t gain;
  } const table[] = {{8333333, 256}, {8333333, 1024}, {25000000, 1024}, {25000000, 2048}};
  s.Send(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 0, 20 + 12 * 4, [&](uint8_t* p) {
    uint32_t const type = 7;
    uint16_t const count = 4;
    std::memcpy(p + 12, &type, 4);
    std::memcpy(p + 16, &count, 2);
    p[18] = 1;
    for (int i = 0; i < 4; ++i) {
      std::memcpy(p + 20 + 12 * i, &table[i].ns, 8);
      std::memcpy(p + 28 + 12 * i, &table[i].gain, 4);
    }
  });
  EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
  next(10);
  size_t const tabled = f.size();
  uint32_t const select[2] = {264, 7};
  s.Send(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, [&](uint8_t* p) { std::memcpy(p + 12, select, 8); });
  EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
  next(15);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  Finish(f, "table");
  ASSERT_GE(f.size(), tabled + 15);
  aee2e::AEFrame const& before = f[tabled - 1];
  aee2e::AEFrame const& after = f.back();
  std::printf("12 lux: table 7 set %.1f us x %.3f; named by property 264 %.1f us x %.3f (%.3f EV)\n", before.sensorUs,
              before.sensorGain, after.sensorUs, after.sensorGain, std::log2(after.Eit() / before.Eit()));
  double const P = 1e6 / 120;  // the flicker period under 60 Hz mains, us
  EXPECT_GT(before.sensorUs, 2.5 * P) << "the table took over before the property named it";
  EXPECT_NEAR(after.sensorUs, P, 2 * 6.35);
  EXPECT_NEAR(after.sensorGain, before.Eit() / P, 0.03 * before.Eit() / P);
  EXPECT_NEAR(std::log2(after.Eit() / before.Eit()), 0, 0.1);
  EXPECT_LE(after.Error(), 0.10);
}

// The host's frame rate asked while the exposure is still converging holds:
// the binned mode streams at its own 119.9 fps (no AE rate asked), the host
// asks 30 fps a few frames in, and every frame-length write the AE makes
// after that keeps the frame at least the rate's length, in a dim scene
// (gain above unity) and a bright one. The exposure still settles.
TEST_F(AERestart, AHostFrameRateHoldsWhileTheExposureConverges) {
  for (double lux : {3.0, 400.0}) {
    SCOPED_TRACE(lux);
    if (lux != 3.0) sensors.reset(), Shutdown();
    Boot(lux);
    StreamOptions o = Options();
    o.frameRate = 0;
    StreamSession s(*this, o);
    std::vector<aee2e::AEFrame> f;
    Collect(s, f);
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
    RunUntil([&] { return f.size() >= 2; }, 5 * board::kSecond);
    std::vector<chips::SensorFrame>& model = sensors->Sensor(0)->frames;
    ASSERT_GE(model.size(), 2u);
    double const ownMs = double(model.back().start - model[model.size() - 2].start) / 1e6;
    uint32_t const asked = f.empty() ? 0 : f.back().exposureUs;
    s.Send(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 16, [](uint8_t* p) {
      uint16_t const rate = 30u << 8;
      std::memcpy(p + 12, &rate, 2);
    });
    ASSERT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
    size_t const from = model.size();
    RunUntil([&] { return f.size() >= 40; }, 10 * board::kSecond);
    // The sensor's frames from the fourth after the request: each one the
    // rate's length; the AE kept writing its frame length, exposure and gain.
    std::vector<double> ms;
    for (size_t i = from + 4; i + 1 < model.size(); ++i) ms.push_back(double(model[i + 1].start - model[i].start) / 1e6);
    uint32_t writes = 0;
    for (size_t i = from + 1; i < model.size(); ++i)
      writes += model[i].exposureLines != model[i - 1].exposureLines || model[i].analogCode != model[i - 1].analogCode;
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    Finish(f, "asked 30 fps");
    ASSERT_GE(ms.size(), 20u);
    double const shortest = *std::min_element(ms.begin(), ms.end()), longest = *std::max_element(ms.begin(), ms.end());
    std::printf("%.0f lux: own frame %.4f ms; 30 fps asked at %u us exposure; after it %zu frames %.4f-%.4f ms, "
                "%u exposure or gain changes; settled %.1f us x %.2f, AE %u/%u\n",
                lux, ownMs, asked, ms.size(), shortest, longest, writes, f.back().sensorUs, f.back().sensorGain,
                f.back().current, f.back().target);
    EXPECT_LT(ownMs, 8.4);
    EXPECT_GE(writes, 2u) << "the exposure had settled before the request: nothing shows";
    EXPECT_NEAR(shortest, 1000.0 / 30, 1000.0 / 30 * 1e-3);
    EXPECT_NEAR(longest, 1000.0 / 30, 1000.0 / 30 * 1e-3);
    EXPECT_LE(f.back().Error(), 0.10);
  }
}

}  // namespace
