// Two cameras on one MIPI receiver (channels 0 and 3 share receiver 0, each
// on its own virtual channel): starting or stopping one while its partner
// streams leaves the receiver as it is, so the partner's frame in flight is
// not cut and the partner loses no frame; the last stop switches it off.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "receivers.h"
#include "world.h"

namespace {

class SharedReceiver : public fwtest::BoardTest {
 protected:
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// Channel 3 is stopped and started again five times, each start sent just
// after one of camera 0's frames began (the frame is still being read out
// while channel 3 sets its receiver up).
TEST_F(SharedReceiver, StartingAPartnerMidFrameLosesNoFrameOfTheCameraStreaming) {
  ASSERT_EQ(chips::CameraBoard::MipiReceiver(host::Config{}.platformId, 0),
            chips::CameraBoard::MipiReceiver(host::Config{}.platformId, 3));
  sensors.emplace(cameras, host::Config{}.platformId, 0x9, world::Scene{});
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = 0x9;
  o.configuration = 2;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  uint32_t restarted = 0;
  for (int i = 0; i < 5; ++i) {
    s.Send(CISP_CMD_CH_STOP, 3, 12);
    s.Stream(40 * board::kMillisecond);
    uint64_t const seen = isp::Sif(0).FramesSeen();
    ASSERT_TRUE(RunUntil([&] { return isp::Sif(0).FramesSeen() != seen; }, 100 * board::kMillisecond));
    s.Send(CISP_CMD_CH_START, 3, 12);
    restarted += s.Steps().back().answered && s.Steps().back().status == 0;
    s.Stream(100 * board::kMillisecond);
  }
  uint64_t const frames3 = isp::Sif(3).CapturedFrames();
  s.Stream(100 * board::kMillisecond);
  EXPECT_GT(isp::Sif(3).CapturedFrames(), frames3) << "channel 3 streams after its last start";
  EXPECT_TRUE(s.Stop()) << s.StepsText();
  EXPECT_FALSE(isp::Mipi(0).Ready()) << "the last stop switches the receiver off";
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(restarted, 5u) << s.StepsText();

  auto const& n = s.Counts().at(0);
  isp::MipiReceiver const& rx = isp::Mipi(0);
  std::printf("camera 0: %u frames, %u skipped, %u out of order; its interface saw %llu, %llu not armed; "
              "receiver 0 cut %llu of its frames and %llu of camera 3's\n",
              n.frames, n.gaps, n.outOfOrder, (unsigned long long)isp::Sif(0).FramesSeen(),
              (unsigned long long)isp::Sif(0).UnarmedFrames(), (unsigned long long)rx.Cut(0),
              (unsigned long long)rx.Cut(1));
  EXPECT_EQ(rx.Cut(0), 0u) << "camera 0's frames cut by the partner's start";
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated + n.badChecks, 0u);
  // 0.3 + 5 x 0.14 + 0.1 s at 30 frames per second, less the start.
  EXPECT_GE(n.frames, 30u);
  EXPECT_EQ(isp::Sif(0).UnarmedFrames(), 0u);
}

}  // namespace
