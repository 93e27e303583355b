// People in a stream through the host driver's session: the host turns body
// detection on; processing control then hands each frame's part-model image
// and metadata to the body detector, which finds the scene's people and
// appends their boxes to region-of-interest history 0; the host reads them
// in section 29 of its frames' metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "isp_body_response.h"
#include "service/CROIService.h"
#include "world.h"

namespace {

// A history-0 record as the body detector writes it.
struct Boxes {
  uint32_t frame = 0, count = 0, channel = 0;
  float box[10][4] = {};
};

Boxes Read(_sROIInfoNode const& n) {
  Boxes r;
  uint8_t const* b = n.bytes;
  std::memcpy(&r.frame, b + 16, 4), std::memcpy(&r.count, b + 20, 4), std::memcpy(&r.channel, b + 32, 4);
  for (uint32_t i = 0; i < r.count && i < 10; ++i) std::memcpy(r.box[i], b + 52 + 100 * i + 4, 16);
  return r;
}

// Host section 29 of a received frame: present flag, count, the boxes as
// fractions (x, y from Q15, width, height from Q16).
struct HostBoxes {
  bool present = false;
  uint32_t count = 0;
  float box[10][4] = {};
};

bool ReadSection29(fwtest::ReceivedFrame const& f, HostBoxes* out) {
  if (!f.hasMetadata) return false;
  host::HostMetadata md(f.metadata, f.metadataSize);
  uint8_t const* s = md.Section(29, 224);
  if (s == nullptr) return false;
  uint32_t absent, present;
  std::memcpy(&absent, s, 4), std::memcpy(&present, s + 4, 4), std::memcpy(&out->count, s + 8, 4);
  out->present = present == 1 && absent == 0;
  for (uint32_t i = 0; i < out->count && i < 10; ++i) {
    uint16_t q[4];
    std::memcpy(q, s + 24 + 20 * i, 8);
    out->box[i][0] = q[0] / 32768.f, out->box[i][1] = q[1] / 32768.f;
    out->box[i][2] = q[2] / 65536.f, out->box[i][3] = q[3] / 65536.f;
  }
  return true;
}

// The largest error of the nearer of two boxes against a true box, as a
// fraction of the person's size.
double BoxError(float const (*box)[4], world::Person const& truth, float const** picked) {
  float const* k = std::fabs(box[0][0] - truth.u) < std::fabs(box[1][0] - truth.u) ? box[0] : box[1];
  *picked = k;
  return std::max({std::fabs(k[0] - truth.u) / truth.width, std::fabs(k[1] - truth.v) / truth.height,
                   std::fabs(k[2] - truth.width) / truth.width, std::fabs(k[3] - truth.height) / truth.height});
}

class BodyDetectorStream : public fwtest::BoardTest {
 protected:
  void TearDown() override {
    isp::BodyResponseModel().Reset();
    fwtest::BoardTest::TearDown();
  }

  // Streams the scene on channel 0, with body detection on when `enable`;
  // the history-0 records that appeared, and the frame each first showed
  // at (`seenAt`, frames received by then).
  std::vector<Boxes> Stream(world::Scene const& scene, bool enable, uint32_t frames, std::vector<uint32_t>* seenAt,
                            uint32_t* received, std::vector<HostBoxes>* host = nullptr) {
    chips::CameraBoard cameras{host::Config{}.platformId};
    fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, scene, world::Illuminant{});
    BootToReady();
    fwtest::StreamOptions o;
    o.configuration = 2;
    o.width = 640, o.height = 480;
    fwtest::StreamSession s(*this, o);
    std::vector<Boxes> got;
    uint64_t next = 0;
    *received = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      ++*received;
      HostBoxes h;
      if (host != nullptr && ReadSection29(f, &h)) host->push_back(h);
      _sROIInfoNode n;
      while (CROIService::instance != nullptr && CROIService::instance->GetByIndex(0, next, &n, 0, true) == 0) {
        got.push_back(Read(n));
        seenAt->push_back(*received);
        ++next;
      }
    };
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
    if (enable) {
      s.Send(CISP_CMD_CH_BODY_DETECITON_CONTROL, 0, 16, [](uint8_t* p) { p[12] = 1; });
      EXPECT_EQ(s.Steps().back().status, 0) << s.Steps().back().Text();
    }
    EXPECT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
    RunUntil([&] { return *received >= frames; }, board::Time(frames / 10 + 3) * board::kSecond);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    return got;
  }
};

world::Scene TwoPeople() {
  world::Scene two;
  two.kind = world::SceneKind::kGradient;
  two.reflectance = 0.3;
  two.people[0] = {0.1, 0.1, 0.177, 0.2625};
  two.people[1] = {0.55, 0.3, 0.28125, 0.4167};
  two.peopleCount = 2;
  return two;
}

// Two people in the scene: from the first record on, history 0 holds two
// boxes of channel 0, each within 5 % (of the person's size) of a true box.
TEST_F(BodyDetectorStream, TwoPeopleReachRegionHistoryZero) {
  world::Scene const two = TwoPeople();
  std::vector<uint32_t> seenAt;
  uint32_t received = 0;
  std::vector<HostBoxes> host;
  std::vector<Boxes> got = Stream(two, true, 15, &seenAt, &received, &host);
  std::printf("%u frames received, %zu history-0 records, the first after frame %u\n", received, got.size(),
              seenAt.empty() ? 0u : seenAt[0]);
  ASSERT_GE(got.size(), 5u);
  double worst = 0;
  for (Boxes const& b : got) {
    EXPECT_EQ(b.channel, 0u);
    ASSERT_EQ(b.count, 2u) << "record of frame " << b.frame;
    for (uint32_t p = 0; p < 2; ++p) {
      world::Person const& truth = two.people[p];
      float const* k = nullptr;
      double const err = BoxError(b.box, truth, &k);
      EXPECT_LT(err, 0.05) << "frame " << b.frame << " person " << p;
      worst = std::max(worst, err);
      if (&b == &got.front())
        std::printf("person %u: box %.3f %.3f %.3f %.3f, true %.3f %.3f %.3f %.3f\n", p, k[0], k[1], k[2], k[3],
                    truth.u, truth.v, truth.width, truth.height);
    }
  }
  std::printf("largest box error over %zu records: %.1f %% of the person's size\n", got.size(), 100 * worst);

  // The host's section 29: absent until a record exists at the frame's
  // time, then the two boxes (to the sections' Q15 / Q16 precision).
  ASSERT_EQ(host.size(), size_t(received));
  size_t first = host.size();
  for (size_t i = 0; i < host.size() && first == host.size(); ++i)
    if (host[i].present) first = i;
  ASSERT_LT(first, host.size()) << "no frame's section 29 holds the detections";
  double hostWorst = 0;
  for (size_t i = first; i < host.size(); ++i) {
    EXPECT_TRUE(host[i].present) << "frame " << i + 1;
    ASSERT_EQ(host[i].count, 2u) << "frame " << i + 1;
    for (uint32_t p = 0; p < 2; ++p) {
      float const* k = nullptr;
      double const err = BoxError(host[i].box, two.people[p], &k);
      EXPECT_LT(err, 0.05) << "frame " << i + 1 << " person " << p;
      hostWorst = std::max(hostWorst, err);
    }
  }
  std::printf("section 29: first present in frame %zu of %zu, largest box error %.1f %%\n", first + 1, host.size(),
              100 * hostWorst);
}

// Without the host's switch nothing reaches the detector, and every
// frame's section 29 says no detections are there.
TEST_F(BodyDetectorStream, OffByDefault) {
  std::vector<uint32_t> seenAt;
  uint32_t received = 0;
  std::vector<HostBoxes> host;
  std::vector<Boxes> got = Stream(TwoPeople(), false, 8, &seenAt, &received, &host);
  std::printf("%u frames received, %zu history-0 records\n", received, got.size());
  EXPECT_GE(received, 8u);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(host.size(), size_t(received));
  for (HostBoxes const& h : host) EXPECT_FALSE(h.present);
}

}  // namespace
