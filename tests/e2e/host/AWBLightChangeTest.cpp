// White balance after a change of light, on the streamed board: the colour
// chart under a black body, the host's tuning for the world's lights (as in
// AWBClosedLoopTest), the binned configuration at 320 x 240, 30 frames a
// second. The light changes mid-stream; the same board then starts afresh
// under the new light for comparison.
//
// Once converged the core moves its white point towards the new estimate by
// at most 1/8 bin a frame on each axis of its chroma plane, x and y alike,
// and stops as soon as the point is within the dead band of the estimate:
// on x the distance to the x of the estimate's temperature plus 100 K (at
// least 1/8 and at most 1/2 bin), on y a band by temperature. So the point
// runs diagonally until y is within its band and then along x, and comes to
// rest at the edge of the dead band on the side it came from, where a fresh
// start, not damped, lands on the estimate itself. The plane's axes are the
// log ratios of red and blue to luma turned by 45 degrees, so the diagonal
// run changes blue against luma and leaves red against luma alone: going
// warmer the red gain first rises (with the luma) before it falls, going
// cooler it first falls.
//
// Figures: frames to within 5% of the light, the temperature and grey
// patches at rest against the fresh start, and the red gain's first move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <board/sim.h>

#include "AWBWorldTuning.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "filters/AWB/CAWBNorrow.h"
#include "host_metadata.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "world.h"

namespace {

constexpr auto kBB = world::LightSpectrum::kBlackbody;

struct Seen {
  uint32_t cct = 0;       // host white-balance section (section 4, CCT at 0x08)
  uint16_t gainR = 0;     // block state (section 7): the red gain the frame was processed with
  double grey = -1;       // the chart's grey patches: largest |R/G - 1|, |B/G - 1|; -1 without a picture
  double greyR = 0;       // that patch's R/G - 1
};

// The chart's most coloured grey patch.
void GreyPatches(host::RgbImage const& img, Seen* v) {
  fwtest::ChartGrey const g = fwtest::ChartGreyPatches(img);
  v->grey = g.chroma, v->greyR = g.r;
}

struct Change {
  const char* name;
  double from, to;  // kelvin
};

void PrintTo(Change const& c, std::ostream* os) { *os << c.name; }

class AWBStreams : public fwtest::BoardTest {
 protected:
  void Boot(double kelvin) {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart, world::Illuminant{kelvin, 400, kBB});
    BootToReady();
  }

  // One session under `kelvin`: `seconds` of frames, `midway` after the
  // first second with the frames so far (the light's change).
  std::vector<Seen> Stream(double kelvin, uint32_t seconds, std::function<void(size_t)> midway = {}) {
    sensors->SetLight({kelvin, 400, kBB});
    fwtest::StreamOptions o;
    o.configuration = 2;  // binned
    o.width = 320;
    o.height = 240;
    fwtest::StreamSession s(*this, o);
    std::vector<Seen> f;
    s.onFrame = [&](fwtest::ReceivedFrame const& r) {
      Seen v;
      if (r.metadata != nullptr) {
        host::HostMetadata m(r.metadata, r.metadataSize);
        host::HostMetadata::Blocks b{};
        if (m.BlockState(&b)) v.gainR = b.wbGains[0];
        if (uint8_t const* s4 = m.Section(4, 12)) std::memcpy(&v.cct, s4 + 8, 4);
      }
      if (r.luma != nullptr && r.chroma != nullptr) GreyPatches(r.ToRgb(), &v);
      f.push_back(v);
    };
    // The session sends the module's white-balance tuning with its configuration.
    bool ok = s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start();
    for (uint32_t k = 0; ok && k < seconds; ++k) {
      s.Stream(board::kSecond);
      if (k == 0 && midway) midway(f.size());
    }
    EXPECT_TRUE(ok && s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    return f;
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

class AWBLightChange : public AWBStreams, public ::testing::WithParamInterface<Change> {};

// The mean grey error (and its red part) over the last `n` frames.
void RestingGrey(std::vector<Seen> const& f, size_t n, double* grey, double* red) {
  *grey = *red = 0;
  size_t k = 0;
  for (size_t i = f.size() > n ? f.size() - n : 0; i < f.size(); ++i)
    if (f[i].grey >= 0) *grey += f[i].grey, *red += f[i].greyR, ++k;
  if (k) *grey /= double(k), *red /= double(k);
}

TEST_P(AWBLightChange, DampedPointRestsAtTheDeadBand) {
  Change const& c = GetParam();
  Boot(c.from);

  size_t at = 0;
  std::vector<Seen> const changed = Stream(c.from, 4, [&](size_t frames) {
    sensors->SetLight({c.to, 400, kBB});
    at = frames;
  });
  std::vector<Seen> const fresh = Stream(c.to, 2);
  ASSERT_GT(at, 20u);
  ASSERT_GT(changed.size(), at + 80);
  ASSERT_GT(fresh.size(), 40u);

  // Frames from the change until every later one is within 5% of where a
  // fresh start under the new light rests (the estimate's own offset from
  // the light aside).
  double const target = fresh.back().cct;
  size_t settled = changed.size();
  while (settled > at && std::fabs(double(changed[settled - 1].cct) - target) <= 0.05 * target) --settled;
  // The red gain's first move: its furthest excursion against the final
  // direction, before it turns.
  uint16_t const before = changed[at - 1].gainR, after = changed.back().gainR;
  int const way = after < before ? -1 : 1;
  int against = 0;
  size_t turned = at;
  for (size_t i = at; i < changed.size(); ++i) {
    int const d = -way * (int(changed[i].gainR) - int(before));
    if (d > against) against = d, turned = i;
  }
  double greyChanged, redChanged, greyFresh, redFresh;
  RestingGrey(changed, 10, &greyChanged, &redChanged);
  RestingGrey(fresh, 10, &greyFresh, &redFresh);
  uint32_t const rest = changed.back().cct, start = fresh.back().cct;
  std::printf("%s: within 5%% of a fresh start's point after %zu frames; at rest %u K against %u K from a fresh start (%+d K); grey %.3f "
              "(R/G %+.3f) against %.3f (R/G %+.3f); red gain %u -> %u, first %+d the other way (until frame %zu)\n",
              c.name, settled - at, rest, start, int(rest) - int(start), greyChanged, redChanged, greyFresh, redFresh,
              before, after, -way * against, turned - at);

  EXPECT_LT(settled, changed.size()) << "not within 5% of the fresh start's point at the end";
  // At rest within the dead band of the fresh start's point, on the side
  // the point came from: 100 K and a little for the estimate's own spread.
  int const offset = (int(rest) - int(start)) * (c.to < c.from ? 1 : -1);
  EXPECT_GE(offset, -30);
  EXPECT_LE(offset, 130);
  EXPECT_LT(greyChanged, greyFresh + 0.05);
  // The gains end where the new light puts them.
  EXPECT_EQ(way, c.to < c.from ? -1 : 1);
}

INSTANTIATE_TEST_SUITE_P(Lights, AWBLightChange,
                         ::testing::Values(Change{"5600to3200K", 5600, 3200}, Change{"3200to5600K", 3200, 5600}),
                         [](testing::TestParamInfo<Change> const& i) { return std::string(i.param.name); });

// The same session twice on one boot (power off and on between, the back
// end torn down and built again): the second configuration select places
// the statistics windows of the new statistics block as the first did, so
// the second stream meters the same tiles and settles alike. (Had the
// channel kept the windows as placed, the rebuilt block would meter its
// reset window, 20 x 15 tiles of 640 x 480 pixels, and the chart would
// settle near 6400 K under 3200 K.)
TEST_F(AWBStreams, StreamingAgainSettlesAsTheFirstStream) {
  Boot(3200);
  std::vector<Seen> const first = Stream(3200, 1), again = Stream(3200, 1);
  ASSERT_GT(first.size(), 20u);
  ASSERT_GT(again.size(), 20u);
  double grey[2], red[2];
  RestingGrey(first, 5, &grey[0], &red[0]);
  RestingGrey(again, 5, &grey[1], &red[1]);
  Seen const& a = first.back();
  Seen const& b = again.back();
  std::printf("3200 K, first stream: %u K, grey %.3f (R/G %+.3f); streamed again: %u K, grey %.3f (R/G %+.3f)\n",
              a.cct, grey[0], red[0], b.cct, grey[1], red[1]);
  EXPECT_NEAR(double(a.cct), 3200, 0.05 * 3200);
  EXPECT_NEAR(double(b.cct), double(a.cct), 0.03 * a.cct);
  EXPECT_NEAR(grey[1], grey[0], 0.03);
}

}  // namespace
