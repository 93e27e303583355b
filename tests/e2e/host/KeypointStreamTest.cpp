// Key points in a stream through the host driver's session: the host turns
// the channel's key-point output on and asks for the keypoint section of
// the metadata; the firmware's processing control then runs the vision
// block's detector on each frame and the keypoint filter copies its list
// into the section the host receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "isp_keypoints.h"
#include "isp_model.h"
#include "world.h"

namespace {

constexpr uint16_t kKeySection = 27;
constexpr uint32_t kSectionBytes = 244 + 8 * 4096;

struct Key {
  uint16_t x, y;
  int32_t magnitude;  // negative at a saddle
};

// A frame's keypoint section as the host reads it.
struct KeyFrame {
  uint32_t frame = 0, clip = 0, count = 0;
  uint16_t regions[25] = {};
  std::vector<Key> keys;
};

bool ReadKeys(fwtest::ReceivedFrame const& f, KeyFrame* out) {
  if (!f.hasMetadata) return false;
  host::HostMetadata md(f.metadata, f.metadataSize);
  uint8_t const* s = md.Section(kKeySection, kSectionBytes);
  if (s == nullptr) return false;
  out->frame = f.frame;
  std::memcpy(out->regions, s + 182, sizeof out->regions);
  std::memcpy(&out->clip, s + 236, 4);
  std::memcpy(&out->count, s + 240, 4);
  for (uint32_t i = 0; i < std::min<uint32_t>(out->count, 4096); ++i) {
    Key k;
    std::memcpy(&k.x, s + 244 + 8 * i, 2);
    std::memcpy(&k.y, s + 246 + 8 * i, 2);
    std::memcpy(&k.magnitude, s + 248 + 8 * i, 4);
    out->keys.push_back(k);
  }
  return true;
}

class KeypointStream : public fwtest::BoardTest {
 protected:
  // Streams the scene with key points on; the keypoint sections received.
  // `properties` (id, value) are written to channel 0 before the start.
  std::vector<KeyFrame> Stream(world::Scene const& scene, uint32_t frames, uint32_t* keyWidth, uint32_t* keyHeight,
                               std::vector<std::pair<uint32_t, uint32_t>> const& properties = {}) {
    chips::CameraBoard cameras{host::Config{}.platformId};
    fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, scene, world::Illuminant{});
    BootToReady();
    fwtest::StreamOptions o;
    o.configuration = 2;
    o.width = 320, o.height = 240;
    o.metadataSections = {kKeySection};
    fwtest::StreamSession s(*this, o);
    std::vector<KeyFrame> got;
    uint32_t received = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      received++;
      KeyFrame k;
      if (ReadKeys(f, &k)) got.push_back(k);
    };
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
    s.Send(CISP_CMD_CH_KEYPOINT_ENABLE_SET, 0, 13, [](uint8_t* p) { p[12] = 1; });
    EXPECT_EQ(s.Steps().back().status, 0) << s.Steps().back().Text();
    for (auto const& [id, value] : properties) {
      uint32_t const words[2] = {id, value};
      s.Send(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, [&](uint8_t* p) { std::memcpy(p + 12, words, 8); });
      EXPECT_EQ(s.Steps().back().status, 0) << s.Steps().back().Text();
    }
    EXPECT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
    RunUntil([&] { return received >= frames; }, board::Time(frames / 10 + 2) * board::kSecond);
    // The key image's size, as the processing control set the detector up.
    uint32_t d1 = 0;
    for (unsigned b = 0; b < 2 && d1 == 0; ++b) d1 = isp::Model().BankRead(b, isp::keys::kBlock + 4);
    *keyWidth = d1 & 0x3FFF, *keyHeight = (d1 >> 16) & 0x1FFF;
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    std::printf("%u frames received, %zu with a keypoint section\n", received, got.size());
    return got;
  }
};

// The rendered checkerboard (8 x 6 squares): in the key image, from the
// first frame the filter's thresholds reach on, a saddle within a pixel of
// each of the 35 inner corners and no key inside a square (farther from its
// sides than the response reaches: 3 pixels, the smoothing's 2 and the
// derivatives' 1). The first frame runs on the detector's start-up
// thresholds (0: every response is a key).
TEST_F(KeypointStream, CheckerboardCornersReachTheKeypointSection) {
  world::Scene scene;
  scene.kind = world::SceneKind::kCheckerboard;
  uint32_t kw = 0, kh = 0;
  std::vector<KeyFrame> got = Stream(scene, 12, &kw, &kh);
  ASSERT_GE(got.size(), 8u);
  ASSERT_NE(kw, 0u);
  // The board's inner corners in the key image (the scene's fractions of
  // the frame: squares 0.1 wide and 0.8 / 6 high from (0.1, 0.1)).
  double const side = 0.1 * kw, rowSide = 0.8 / 6 * kh, ox = 0.1 * kw, oy = 0.1 * kh;
  double worstAll = 0;
  for (size_t n = 1; n < got.size(); ++n) {
    KeyFrame const& k = got[n];
    double worst = 0;
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 6; ++j) {
        double best = 1e9;
        for (Key const& e : k.keys)
          if (e.magnitude < 0)
            best = std::min(best, std::hypot(e.x + 0.5 - (ox + i * side), e.y + 0.5 - (oy + j * rowSide)));
        EXPECT_LE(best, 1.0) << "frame " << k.frame << " corner " << i << "," << j;
        worst = std::max(worst, best);
      }
    uint32_t atCorners = 0, saddles = 0, inside = 0;
    for (Key const& e : k.keys) {
      double const u = (e.x + 0.5 - ox) / side, v = (e.y + 0.5 - oy) / rowSide;
      double const du = std::fabs(u - std::round(u)) * side, dv = std::fabs(v - std::round(v)) * rowSide;
      atCorners += std::hypot(du, dv) <= 1.0;
      saddles += e.magnitude < 0;
      inside += std::min(du, dv) > 3.0;
    }
    EXPECT_EQ(inside, 0u) << "frame " << k.frame;
    EXPECT_EQ(k.keys.size(), std::min<uint32_t>(k.count, 4096));
    std::printf("frame %u: %u keys (%u saddles, %u clipped), %u within 1 px of a corner, %u inside squares, worst "
                "corner %.2f px\n",
                k.frame, k.count, saddles, k.clip, atCorners, inside, worst);
    worstAll = std::max(worstAll, worst);
  }
  std::printf("key image %u x %u, %zu frames: worst corner %.2f px\n", kw, kh, got.size() - 1, worstAll);
}

// The textured interior (cells of four pixels in the key image) streamed with
// the keypoint filter's adaptive thresholds and key-out shift on (host
// properties 0x1289 and 0x1290): every one of the 5 x 5 regions' counts is
// brought into 200..500 and held there to the end of the stream.
TEST_F(KeypointStream, AdaptiveThresholdsBringATexturedScenesRegionCountsIntoTheirBand) {
  world::Scene scene;
  scene.kind = world::SceneKind::kHdrInterior;
  uint32_t kw = 0, kh = 0;
  uint32_t const frames = 160;
  std::vector<KeyFrame> got = Stream(scene, frames, &kw, &kh, {{0x1289, 1}, {0x1290, 1}});
  ASSERT_GE(got.size(), frames - 10);
  uint32_t firstInBand = 0, settled = 0, lo = 0, hi = 0;
  for (KeyFrame const& k : got) {
    uint16_t const* r = k.regions;
    lo = *std::min_element(r, r + 25), hi = *std::max_element(r, r + 25);
    bool const in = lo >= 200 && hi <= 500;
    if (in && firstInBand == 0) firstInBand = k.frame;
    if (!in) settled = 0;
    else if (settled == 0) settled = k.frame;
  }
  uint32_t const last = got.back().frame;
  std::printf("key image %u x %u: every region in 200..500 first at frame %u, held from frame %u to %u, last counts "
              "%u..%u\n",
              kw, kh, firstInBand, settled, last, lo, hi);
  EXPECT_NE(settled, 0u);
  EXPECT_LE(settled + 30, last) << "held for at least 30 frames";
}

}  // namespace
