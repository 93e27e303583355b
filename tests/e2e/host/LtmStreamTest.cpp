// The LTM filter in a stream through the host driver's session: starting
// the stream sets the filter up for the channel's processing size (its core
// keeps that size and the video mode), so its frames are not refused for a
// core that was never initialised.
#include <gtest/gtest.h>

#include <cstdio>

#include "camera_board.h"
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "filters/LTM/CLTMVodo.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

class LtmStream : public fwtest::BoardTest {};

TEST_F(LtmStream, StartingTheStreamSetsTheFilterUpForTheProcessingSize) {
  world::Scene scene;
  scene.kind = world::SceneKind::kHdrInterior;
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, scene, world::Illuminant{});
  BootToReady();
  fwtest::StreamOptions o;
  o.configuration = 3;  // the whole frame, binned
  o.width = 1280, o.height = 960;  // a processing size the LTM grid is kept for (640 x 432 or more)
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  auto* ltm = static_cast<CLTMVodo*>(CObject::GetByName("FlowLTM00"));
  ASSERT_NE(ltm, nullptr);
  sLTMGridState const* g = ltm->Driver()->Core()->GridState();
  EXPECT_EQ(g->imageWidth, 0) << "not set up before the stream";
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(board::kSecond / 10);
  std::printf("LTM filter set up for %u x %u, mode %u, %u x %u blocks\n", unsigned(g->imageWidth),
              unsigned(g->imageHeight), unsigned(g->mode), unsigned(g->blocksAcross), unsigned(g->blocksDown));
  EXPECT_GE(g->imageWidth, 640);
  EXPECT_GE(g->imageHeight, 432);
  EXPECT_EQ(g->mode, kLTMModeVideo);
  EXPECT_EQ(g->blocksAcross, 8);
  EXPECT_EQ(g->blocksDown, 6);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
}

}  // namespace
