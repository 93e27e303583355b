// What a channel's set-up, start and stop do beyond the flow, on the whole
// firmware streaming through the test-support library's session: the set-up
// keeps the channel's statistics, defect-correction and vision-resize filters
// in the generation's channel record; every start clears the exposure
// filter's intermediate-gain request and its EV-minus and has it run on
// every frame, so what the session before left does not reach the next one.
#include <gtest/gtest.h>

#include <optional>

#include <board/sim.h>

#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/AE/CAENorrow.h"
#include "CamerasTest.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

using ChannelStartStream = e2e::CamerasTest;

TEST_F(ChannelStartStream, EveryStartResetsTheExposureFiltersRequestsEVMinusAndInterval) {
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{});
  BootToReady();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* ae = static_cast<CAENorrow*>(flow->AEGet(0));
  ASSERT_NE(ae, nullptr);
  for (int session = 0; session < 2; ++session) {
    ASSERT_NE(ae->SeqContext(0), nullptr);
    ASSERT_NE(ae->Record(0), nullptr);
    CAEAFE* core = ae->Record(0)->core;
    ASSERT_NE(core, nullptr);
    ae->SeqContext(0)->intermediateGainRequest = 1;
    core->evMinusEnable = true;
    ae->ProcessingIntervalSet(3);
    ASSERT_TRUE(s.Start()) << s.StepsText();
    EXPECT_EQ(ae->SeqContext(0)->intermediateGainRequest, 0) << "start " << session;
    EXPECT_FALSE(core->evMinusEnable) << "start " << session;
    EXPECT_EQ(ae->ProcessingInterval(), 1) << "start " << session;
    s.Stream(100 * board::kMillisecond);
    ASSERT_TRUE(s.Stop()) << s.StepsText();
  }
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_GE(s.Counts().at(0).frames, 4u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

TEST_F(ChannelStartStream, SetUpKeepsTheChannelsStatisticsDefectAndVisionResizeFilters) {
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{});
  BootToReady();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_TRUE(flow != nullptr && msc != nullptr);
  sDSCChannelInfoVico const* x = msc->ChannelRecordVico(0);
  ASSERT_NE(x, nullptr);
  EXPECT_NE(x->frontEndStatistics, nullptr);
  EXPECT_EQ(x->frontEndStatistics, flow->FEStatGet(0));
  EXPECT_NE(x->defectPixelCorrection, nullptr);
  EXPECT_EQ(x->defectPixelCorrection, flow->ChannelDescrGet(0)->hDpc);
  EXPECT_NE(x->visionResize, nullptr);
  EXPECT_EQ(x->visionResize, flow->ChannelDescrVunoGet(0)->hVisionRes);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
