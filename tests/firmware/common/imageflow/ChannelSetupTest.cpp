// The image flow's channel set-up, binding to the output sink and tear-down,
// and the refusals of bad requests.
#include <gtest/gtest.h>

#include <string>

#include "filters/Flow/CImageFlowVuno.h"
#include "filters/Sink/CSyncSink.h"
#include "fwtest/capture.h"
#include "fwtest/framework.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"

namespace {

using namespace fwtest;

class NoHost : public CBufferPoolDynamicManager {
 public:
  NoHost() : CBufferPoolDynamicManager("NoHost", nullptr) {}
  int GiveAccessToHost(unsigned long, unsigned long, CBuffer**, unsigned long, void*) override { return -1; }
  int ProcessH2T(void*, unsigned int, unsigned int) override { return -1; }
};

TEST(ImageFlowChannel, SetUpBindTearDownAndSetUpAgainLeaveNothingBehind) {
  ASSERT_TRUE(RunFirmware([] {
    NoHost host;
    CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
    ASSERT_NE(flow.SinkGet(), nullptr);
    EXPECT_STREQ(flow.SinkGet()->Name(), "FlowSink");
    EXPECT_EQ(flow.SinkGet()->Inputs(), 4u * 8u);
    // The first set-up spawns the sink's task on binding; count from there.
    ASSERT_EQ(flow.ChannelSetup(0, 3), -1);  // the statistics filter is not built
    ASSERT_EQ(flow.Bind(0), 0);
    ASSERT_EQ(flow.ChannelTearDown(0), 0);
    u64 heap = heap_space_allocated();
    u64 count = CImageFlow::channelSetupCnt;
    for (int round = 0; round < 2; round++) {
      EXPECT_EQ(flow.ChannelSetup(1, 3), -1);
      EXPECT_EQ(CImageFlow::channelSetupCnt, count + 1);
      sImageFlowChannelDescr const* d = flow.ChannelDescrGet(1);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->depth, 3u);
      EXPECT_EQ(d->constant2, 2u);
      EXPECT_EQ(d->further[2], 1u);
      auto* out = static_cast<CPipe*>(CObject::GetByName("FlowVFlowFrameOut01"));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->Depth(), 3);
      EXPECT_EQ(flow.ChannelPipeGet(1, FILTER_VIDEOFLOW, 0), out);
      // No still flow: its pipes are not made.
      EXPECT_EQ(CObject::GetByName("FlowSFlowFrameOut01"), nullptr);
      ASSERT_EQ(flow.Bind(1), 0);
      // The sink's inputs of channel 1: 0 video frames, 1 face-detection
      // sink, 2 depth engine, 3 frame history, 5 user agent; 4 (still
      // frames) and 6, 7 stay unbound.
      CSyncSink* sink = flow.SinkGet();
      char const* const expected[8] = {"FlowVFlowFrameOut01",
                                       "FlowAlgo2FDSink01",
                                       "FlowGDE2Sink01",
                                       "FlowFramevaultSink01",
                                       nullptr,
                                       "FlowUserAgent2Sink01",
                                       nullptr,
                                       nullptr};
      for (int i = 0; i < 8; i++) {
        CPipe* p = sink->InputPipe(8 + i);
        if (expected[i] == nullptr) {
          EXPECT_EQ(p, nullptr) << i;
        } else {
          ASSERT_NE(p, nullptr) << i;
          EXPECT_STREQ(p->Name(), expected[i]);
        }
      }
      EXPECT_EQ(sink->InputPipe(0), nullptr);  // channel 0 is torn down
      EXPECT_EQ(flow.ChannelTearDown(1), 0);
      EXPECT_EQ(sink->InputPipe(8), nullptr);
      EXPECT_EQ(CObject::GetByName("FlowVFlowFrameOut01"), nullptr);
      EXPECT_EQ(CImageFlow::channelSetupCnt, count);
      EXPECT_EQ(heap_space_allocated(), heap) << "round " << round;
    }
  }));
}

TEST(ImageFlowChannel, DeletingTheFlowRemovesChannelsStillSetUp) {
  ASSERT_TRUE(RunFirmware([] {
    NoHost host;
    u64 heap = heap_space_allocated();
    u64 count = CImageFlow::channelSetupCnt;
    {
      CImageFlowVuno flow("Flow", nullptr, 40, &host, 2);
      flow.ChannelSetup(0, 3);
      flow.ChannelSetup(1, 3);
      ASSERT_EQ(flow.Bind(1), 0);
    }
    EXPECT_EQ(CObject::GetByName("FlowICOut01"), nullptr);
    EXPECT_EQ(CObject::GetByName("FlowSink"), nullptr);
    EXPECT_EQ(CImageFlow::channelSetupCnt, count);
    EXPECT_EQ(heap_space_allocated(), heap);
  }));
}

TEST(ImageFlowChannel, BadRequestsAreRefusedWithALoggedError) {
  ASSERT_TRUE(RunFirmware([] {
    NoHost host;
    CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
    LogText().clear();
    u64 heap = heap_space_allocated();
    EXPECT_EQ(flow.ChannelSetup(4, 3), -1);  // channel out of range
    EXPECT_EQ(heap_space_allocated(), heap);
    EXPECT_NE(LogText().find("channel 4 out of range"), std::string::npos) << LogText();
    EXPECT_EQ(flow.ChannelSetup(2, 0), -1);  // no depth
    EXPECT_EQ(flow.ChannelDescrGet(2)->pipe, nullptr);
    EXPECT_EQ(flow.ChannelStart(2, 0), -1);  // start before set-up
    EXPECT_NE(LogText().find("ChannelStart: channel 2 is not set up"), std::string::npos) << LogText();
    EXPECT_EQ(flow.ChannelTearDown(2), -1);  // tear-down of a channel never set up
    EXPECT_EQ(flow.Bind(2), -1);
    EXPECT_EQ(flow.ChannelSetup(2, 3), -1);
    EXPECT_NE(flow.ChannelDescrGet(2)->pipe, nullptr);
    EXPECT_EQ(flow.ChannelSetup(2, 3), -1);  // twice: refused, the first stays
    EXPECT_NE(LogText().find("channel 2 is already set up"), std::string::npos) << LogText();
    EXPECT_EQ(flow.ChannelStop(2), -1);  // stop of a channel that does not stream
    EXPECT_EQ(flow.ChannelStop(2), -1);
    EXPECT_NE(LogText().find("ChannelStop: channel 2 is not streaming"), std::string::npos) << LogText();
    EXPECT_EQ(flow.ChannelDescrGet(9), nullptr);
    EXPECT_EQ(flow.ChannelPipeGet(9, FILTER_IC, 0), nullptr);
    EXPECT_EQ(flow.ChannelTearDown(2), 0);
    EXPECT_EQ(heap_space_allocated(), heap);
  }));
}

}  // namespace
