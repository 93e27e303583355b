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
#include "controller/target/eCIspCmdID.h"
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

// The temporal filter's reference memory as the host starts and stops the
// filter on the streaming board: a reference taken from the host for the
// largest FES output at lines of at least 14 bits a pixel plus 32 bytes, to
// 64 (4032 pixels at 14 bits: 7104 bytes); a second start keeps it; the
// channel's stop gives it back with the filter off. A reference past 32 bits
// of bytes is refused and configures nothing.
TEST_F(ChannelStartStream, TheTemporalFilterHoldsItsReferenceUntilTheChannelStops) {
  EXPECT_EQ(CDSControllerVico::TemporalFilterStride(4032, 14), 7104u);
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{});
  BootToReady();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  sDSCChannelInfoVico* x = msc->ChannelRecordVico(0);
  ASSERT_TRUE(r != nullptr && x != nullptr);
  auto status = [&](uint32_t id) {
    s.Send(id, 0, 12);
    return s.Steps().back().answered ? int(s.Steps().back().status) : 0xFFFF;
  };
  u16 const limit[2] = {r->processingWindowLimit[0], r->processingWindowLimit[1]};
  r->processingWindowLimit[0] = r->processingWindowLimit[1] = 0xFFFF;
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(x->referenceBuffer, nullptr);
  EXPECT_EQ(x->temporalFilterState, 0u);
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_ENABLE), CISP_CMD_STATUS_FAILED);
  r->processingWindowLimit[0] = limit[0], r->processingWindowLimit[1] = limit[1];

  ASSERT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START), 0) << s.StepsText();
  void* const held = x->referenceBuffer;
  ASSERT_NE(held, nullptr);
  u32 const width = r->processingWindowLimit[0] + 1u;
  EXPECT_GT(width, 1u);
  EXPECT_EQ(x->referenceLineStride % 64, 0u);
  EXPECT_GE(x->referenceLineStride, width * 14 / 8 + 32);
  EXPECT_LT(x->referenceLineStride, width * 18 / 8 + 32 + 64);
  EXPECT_EQ(x->temporalFilterState, 2u);
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START), 0);
  EXPECT_EQ(x->referenceBuffer, held);
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_MOTION_HISTORY_START), 0);
  ASSERT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_ENABLE), 0);
  EXPECT_EQ(x->temporalFilterEnabled, 1);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(100 * board::kMillisecond);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  EXPECT_EQ(x->referenceBuffer, nullptr);
  EXPECT_EQ(x->referenceLineStride, 0u);
  EXPECT_EQ(x->temporalFilterState, 0u);
  EXPECT_EQ(x->temporalFilterEnabled, 0);
  // Stopped: a host stop does nothing, an enable is refused.
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_STOP), 0);
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_ENABLE), CISP_CMD_STATUS_FAILED);

  // Taken again, the host's stop gives it back.
  ASSERT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START), 0);
  EXPECT_NE(x->referenceBuffer, nullptr);
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_TEMPORAL_FILTER_STOP), 0);
  EXPECT_EQ(x->referenceBuffer, nullptr);
  EXPECT_EQ(status(CISP_CMD_NORROW_CH_MOTION_HISTORY_STOP), 0);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_GE(s.Counts().at(0).frames, 2u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

}  // namespace
