// The frame rate a host asks for after the configuration select: the binned
// configuration's mode runs at 119.9 frames per second by its own frame
// length (1314 lines of 1784 clocks at 280.8 MHz); asked 30 frames per
// second (the AE's maximum and minimum), the capture sets the sensor's frame
// length for it and the host receives 30 frames a second. Counted over a
// span of virtual time after the stream settled, from the frames' arrival.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include <board/sim.h>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

struct Case {
  char const* name;
  uint32_t frameRate;  // 8.8, 0: none asked
  double expected;     // frames per second
};

class StreamRate : public fwtest::BoardTest, public ::testing::WithParamInterface<Case> {
 protected:
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_P(StreamRate, TheBinnedConfigurationStreamsAtTheAskedRateOrItsModesOwn) {
  Case const& c = GetParam();
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{});
  BootToReady();
  fwtest::StreamOptions o;
  o.configuration = 2;
  o.frameRate = c.frameRate;
  fwtest::StreamSession s(*this, o);
  uint32_t arrived = 0;
  board::Time first = 0, last = 0;
  bool counting = false;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!counting || !f.hasMetadata) return;
    if (arrived++ == 0) first = board::Now();
    last = board::Now();
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(300 * board::kMillisecond);  // the first frames and the 3A start
  counting = true;
  s.Stream(700 * board::kMillisecond);
  counting = false;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  ASSERT_GE(arrived, 10u);
  double const rate = (arrived - 1) / (double(last - first) / double(board::kSecond));
  std::printf("%s: %u frames, %.2f frames per second (expected %.2f)\n", c.name, arrived, rate, c.expected);
  EXPECT_NEAR(rate, c.expected, c.expected * 0.02);
  EXPECT_EQ(s.Counts().at(0).gaps, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamRate,
                         ::testing::Values(Case{"asked 30 fps", 30u << 8, 30.0},
                                           Case{"none asked, the mode's own", 0, 280.8e6 / (1314.0 * 1784.0)}),
                         [](::testing::TestParamInfo<Case> const& i) {
                           return i.param.frameRate != 0 ? std::string("Asked30") : std::string("ModesOwn");
                         });

}  // namespace
