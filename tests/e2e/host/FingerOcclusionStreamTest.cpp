// A finger over one of the back pair's lenses, through the host driver's
// session: both cameras stream paired before a chart (the pair's session
// and master/slave synchronisation, the slave at the master's exposure, the
// pair's exposure ratio 1.0 told the filter), the host turns finger
// occlusion on for both channels, and reads the result processing control
// writes into section 0 of every frame's metadata (valid, new since the
// channel's previous frame, the probability and its byte). The world's
// finger comes over one camera mid-stream and leaves again: the result must
// rise while it rests and fall once it is gone; with the switch off nothing
// reaches the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"
#include "frame_sync_line.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx314.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

constexpr uint32_t kResultAt = 0x28C;  // section 0's finger-occlusion result
constexpr float kRaised = 0.5f;

struct Result {
  uint32_t camera;
  board::Time at;
  uint8_t valid, fresh;
  uint16_t byte;
  float p;
};

// A finger resting on a corner of the lens: radius 0.9 covers about half
// the frame. (A finger of radius 0.6, a fifth of the frame, darkens two of
// the detector's 4 x 4 cells over the chart's dark corner and reads 0.34
// on camera 0 and 0.05 on camera 1.)
world::Finger CornerFinger(double radius) {
  world::Finger f;
  f.radius = radius, f.u = 1, f.v = 1;
  return f;
}

class FingerOcclusionStream : public e2e::CamerasTest {
 protected:
  void SetUp() override {
    e2e::CamerasTest::SetUp();
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    world::Illuminant light;
    light.lux = 60;
    sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart, light, 0x3);
    BootToReady();
  }
  static StreamOptions PairOptions() {
    StreamOptions o;
    o.cameras = 0x3;
    return o;
  }
  // Every streamed frame's section-0 result.
  void Record(StreamSession& s) {
    s.onFrame = [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata || f.still) return;
      host::HostMetadata m(f.metadata, f.metadataSize);
      uint8_t raw[8] = {};
      if (!m.Read(0, kResultAt, &raw)) return;
      Result r{f.camera, board::Now(), raw[0], raw[1], 0, 0};
      std::memcpy(&r.byte, raw + 2, 2), std::memcpy(&r.p, raw + 4, 4);
      results.push_back(r);
    };
  }
  static void Send(StreamSession& s, uint32_t id, int channel, uint32_t value, uint32_t length = 16) {
    s.Send(id, channel, length, [&](uint8_t* p) { std::memcpy(p + 12, &value, 4); });
    EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
  }
  // Streams the pair paired, finger occlusion switched as `enable`; a finger
  // of `radius` rests on `camera`'s lens for the second 1.5 s.
  void Run(bool enable, uint32_t camera, double radius, board::Time* arrive, board::Time* leave) {
    StreamSession s(*this, PairOptions());
    Record(s);
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
    if (enable) {
      Send(s, CISP_CMD_CH_FOD_ENABLE, 0, 1);
      Send(s, CISP_CMD_CH_FOD_ENABLE, 1, 1);
    }
    ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
    Send(s, CISP_CMD_CH_AE_MS_RATIO_SET, 0, 256);
    s.Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14, [](uint8_t* b) {
      uint32_t const words[10] = {2 | 0x3u << 16, 0, 0, 0, 0, 0, 0, 1, 0x3u << 16, 1};
      std::memcpy(b + 8, words, sizeof words);
    });
    Send(s, CISP_CMD_CH_MS_SYNC_SET, 0, 1);
    s.Stream(1500 * board::kMillisecond);
    chips::Imx314* lens = sensors->Synced(camera);
    ASSERT_NE(lens, nullptr);
    *arrive = board::Now();
    lens->render.scene.finger = CornerFinger(radius);
    s.Stream(1500 * board::kMillisecond);
    *leave = board::Now();
    lens->render.scene.finger = world::Finger{};
    s.Stream(1500 * board::kMillisecond);
    if (FOD* fod = static_cast<FOD*>(CObject::GetByName("FOD"))) filterResult = fod->ResultValid();
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  }
  std::vector<Result> results;
  bool filterResult = false;
};

// New results of a phase [from, to): how many, how many raised, the first
// raised one's time after `from`, and the last one.
struct Phase {
  size_t fresh = 0, raised = 0;
  board::Time firstRaised = 0;
  float least = 1;
  bool any = false;
  Result last{};
};
Phase PhaseOf(std::vector<Result> const& rs, board::Time from, board::Time to) {
  Phase ph;
  for (Result const& r : rs) {
    if (r.at < from || r.at >= to || !r.valid || !r.fresh) continue;
    ++ph.fresh;
    if (r.p > kRaised) {
      if (ph.raised++ == 0) ph.firstRaised = r.at - from;
    }
    ph.least = std::min(ph.least, r.p);
    ph.last = r, ph.any = true;
  }
  return ph;
}

struct FingerCase {
  uint32_t camera;
  double radius;
};
class FingerOcclusionStreamCamera : public FingerOcclusionStream, public testing::WithParamInterface<FingerCase> {};

// The finger over either camera raises the result the host reads within the half second after it arrives and keeps it above
// 0.8 while it rests; a half second after it leaves the result is down,
// and before it came nothing was raised. The probability byte is the
// probability x 255.
TEST_P(FingerOcclusionStreamCamera, FingerRaisesTheResultAndItsLeavingClearsIt) {
  uint32_t const camera = GetParam().camera;
  double const radius = GetParam().radius;
  board::Time arrive = 0, leave = 0;
  ASSERT_NO_FATAL_FAILURE(Run(true, camera, radius, &arrive, &leave));
  board::Time const settle = 500 * board::kMillisecond;
  Phase const open = PhaseOf(results, 0, arrive);
  Phase const resting = PhaseOf(results, arrive + settle, leave);
  Phase const arriving = PhaseOf(results, arrive, leave);
  Phase const gone = PhaseOf(results, leave + settle, ~board::Time(0));
  std::printf("finger of radius %.1f on camera %u: before %zu new results, %zu raised; resting %zu, %zu raised "
              "(first %.0f ms after it came), least p %.3f, last p %.3f; after it left %zu, %zu raised, last p %.3f\n",
              radius, camera, open.fresh, open.raised, resting.fresh, resting.raised, arriving.firstRaised / 1e6,
              resting.least, resting.last.p, gone.fresh, gone.raised, gone.last.p);
  ASSERT_GE(open.fresh, 3u) << "the filter's results do not reach the host";
  EXPECT_EQ(open.raised, 0u);
  ASSERT_GE(resting.fresh, 3u);
  EXPECT_EQ(resting.raised, resting.fresh);
  EXPECT_GT(resting.least, 0.8f);
  EXPECT_LE(arriving.firstRaised, settle);
  ASSERT_GE(gone.fresh, 3u);
  EXPECT_EQ(gone.raised, 0u);
  for (Result const& r : results) {
    if (r.valid) {
      EXPECT_EQ(r.byte, uint16_t(r.p * 255.0f)) << "at " << r.at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BackPair, FingerOcclusionStreamCamera,
                         testing::Values(FingerCase{0, 0.9}, FingerCase{1, 0.9}),
                         [](testing::TestParamInfo<FingerCase> const& i) { return "Camera" + std::to_string(i.param.camera); });

// Without the host's switch no frame reaches the filter: a finger resting
// on camera 0 leaves every frame's result invalid.
TEST_F(FingerOcclusionStream, OffByDefault) {
  board::Time arrive = 0, leave = 0;
  ASSERT_NO_FATAL_FAILURE(Run(false, 0, 0.9, &arrive, &leave));
  size_t valid = 0;
  for (Result const& r : results) valid += r.valid != 0;
  std::printf("%zu frames, %zu with a valid result\n", results.size(), valid);
  EXPECT_GE(results.size(), 60u);
  EXPECT_EQ(valid, 0u);
  EXPECT_FALSE(filterResult);
}

}  // namespace
