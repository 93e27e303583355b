// What a channel's set-up, start and stop do beyond the flow, on the whole
// firmware streaming through the test-support library's session: the set-up
// keeps the channel's statistics, defect-correction and vision-resize filters
// in the generation's channel record; every start clears the exposure
// filter's intermediate-gain request and its EV-minus and has it run on
// every frame, so what the session before left does not reach the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/AE/CAENorrow.h"
#include "filters/VisionProc/CVisionResize.h"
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

// Rows whose owners a set-up channel has: the vision resizer's input crop
// (kept in the record and given to the resizer), video HDR on and off (the
// record's two switches), body detection for exposure; the engine agent
// answers the strip processing's compression set-up with its refusal.
TEST_F(ChannelStartStream, SetUpChannelsRowsReachTheirResizerExposureAndEngineAgent) {
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{});
  BootToReady();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  sDSCChannelInfoVico const* x = msc->ChannelRecordVico(0);
  ASSERT_TRUE(x != nullptr && x->visionResize != nullptr);
  auto send = [&](uint32_t id, uint32_t length, std::vector<uint32_t> const& words) {
    s.Send(id, 0, length,
           [&](uint8_t* p) { std::memcpy(p + 12, words.data(), std::min<size_t>(4 * words.size(), length - 12)); },
           [](std::vector<uint8_t> const&) { return std::string(); });
    return s.Steps().back().status;
  };
  EXPECT_EQ(send(CISP_CMD_CH_VISION_RAWRESIZE_CROP_SET, 28, {8, 4, 640, 480}), 0);
  sBTRect const crop = x->visionResize->InputCrop();
  EXPECT_TRUE(crop.x == 8 && crop.y == 4 && crop.width == 640 && crop.height == 480);
  EXPECT_EQ(x->visionResizeInputCrop[2], 640u);
  EXPECT_EQ(send(CISP_CMD_CH_VHDR_ENABLE, 13, {1}), 0) << s.StepsText();
  EXPECT_TRUE(x->vhdrOn[0] == 1 && x->vhdrOn[1] == 1);
  EXPECT_EQ(send(CISP_CMD_CH_VHDR_ENABLE, 13, {0}), 0);
  EXPECT_TRUE(x->vhdrOn[0] == 0 && x->vhdrOn[1] == 0);
  EXPECT_EQ(send(CISP_CMD_CH_AE_CONTROL_BODY_DETECTION, 13, {1}), 0);
  // The engine agent refuses a compression set-up: its command 19 is refused on this generation.
  EXPECT_EQ(send(CISP_CMD_CH_GENERAL_PROCESS_COMPRESS_CONFIG, 16, {1}), CISP_CMD_STATUS_FAILED);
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
