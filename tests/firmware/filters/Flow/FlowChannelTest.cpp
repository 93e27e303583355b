// A flow channel's state machine driven by the events its commands post, the
// job id that tags every engine job, and the acknowledgement pipe that the
// engine's completion context posts into.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/imageflow/ImageFlowPipeTable.h"
#include "filters/Flow/CFlowBase.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"
#include "lumo/CObject.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

// Events that bring a fresh machine to each state.
std::vector<u32> const kRoad[] = {
    {},
    {FLOW_CH_EV_STARTED},
    {FLOW_CH_EV_STARTED, FLOW_CH_EV_SET_UP},
    {FLOW_CH_EV_STARTED, FLOW_CH_EV_SET_UP, FLOW_CH_EV_START},
    {FLOW_CH_EV_STARTED, FLOW_CH_EV_SET_UP, FLOW_CH_EV_START, FLOW_CH_EV_STOP_PENDING},
};

TEST(FlowChannelState, EveryEventInEveryStateFollowsTheTable) {
  // (state, event) -> state; every other pair leaves the state unchanged.
  std::map<std::pair<u32, u32>, u32> const moves = {
      {{FLOW_CH_STOPPED, FLOW_CH_EV_STARTED}, FLOW_CH_IDLE},
      {{FLOW_CH_IDLE, FLOW_CH_EV_SET_UP}, FLOW_CH_SET_UP},
      {{FLOW_CH_IDLE, FLOW_CH_EV_STOPPED}, FLOW_CH_STOPPED},
      {{FLOW_CH_SET_UP, FLOW_CH_EV_START}, FLOW_CH_RUNNING},
      {{FLOW_CH_SET_UP, FLOW_CH_EV_EXIT}, FLOW_CH_IDLE},
      {{FLOW_CH_SET_UP, FLOW_CH_EV_STOP_DONE}, FLOW_CH_SET_UP},
      {{FLOW_CH_RUNNING, FLOW_CH_EV_STOP_PENDING}, FLOW_CH_DRAINING},
      {{FLOW_CH_RUNNING, FLOW_CH_EV_STOP_DONE}, FLOW_CH_SET_UP},
      {{FLOW_CH_DRAINING, FLOW_CH_EV_DRAINED}, FLOW_CH_SET_UP},
      {{FLOW_CH_DRAINING, FLOW_CH_EV_STOP_TIMEOUT}, FLOW_CH_SET_UP},
  };
  OnBoard([&] {
    for (u32 from = FLOW_CH_STOPPED; from <= FLOW_CH_DRAINING; from++)
      for (u32 ev = FLOW_CH_EV_STARTED; ev <= FLOW_CH_EV_STOP_TIMEOUT; ev++) {
        void* m = FlowChannelFsmCreate(1, nullptr);
        ASSERT_NE(m, nullptr);
        for (u32 e : kRoad[from]) CFSM::instance->PostCallback(m, (int)e, nullptr);
        ASSERT_EQ(CFSM::instance->Get(m), (int)from);
        EXPECT_EQ(CFSM::instance->PostCallback(m, (int)ev, nullptr), 0);
        auto it = moves.find({from, ev});
        EXPECT_EQ(CFSM::instance->Get(m), (int)(it != moves.end() ? it->second : from))
            << "state " << from << " event " << ev;
        CFSM::instance->Delete(m);
      }
  });
}

TEST(FlowChannelState, ChannelLifecycleAndTheThreeRoadsOfAStop) {
  OnBoard([] {
    void* m = FlowChannelFsmCreate(3, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(CFSM::instance->NameGet(m), "FSMCh03");
    auto post = [&](u32 e) {
      CFSM::instance->PostCallback(m, (int)e, nullptr);
      return CFSM::instance->Get(m);
    };
    EXPECT_EQ(CFSM::instance->Get(m), (int)FLOW_CH_STOPPED);
    // Start before set-up is not taken: the channel is not running.
    EXPECT_EQ(post(FLOW_CH_EV_START), (int)FLOW_CH_STOPPED);
    EXPECT_EQ(post(FLOW_CH_EV_STARTED), (int)FLOW_CH_IDLE);
    EXPECT_EQ(post(FLOW_CH_EV_START), (int)FLOW_CH_IDLE);
    EXPECT_EQ(post(FLOW_CH_EV_SET_UP), (int)FLOW_CH_SET_UP);
    // Nothing pending: straight back to set up, and the closing stop-done keeps it.
    EXPECT_EQ(post(FLOW_CH_EV_START), (int)FLOW_CH_RUNNING);
    EXPECT_EQ(post(FLOW_CH_EV_STOP_DONE), (int)FLOW_CH_SET_UP);
    // Jobs pending that complete during the wait.
    EXPECT_EQ(post(FLOW_CH_EV_START), (int)FLOW_CH_RUNNING);
    EXPECT_EQ(post(FLOW_CH_EV_STOP_PENDING), (int)FLOW_CH_DRAINING);
    EXPECT_EQ(post(FLOW_CH_EV_STOP_DONE), (int)FLOW_CH_DRAINING);  // only the drain ends it
    EXPECT_EQ(post(FLOW_CH_EV_DRAINED), (int)FLOW_CH_SET_UP);
    EXPECT_EQ(post(FLOW_CH_EV_STOP_DONE), (int)FLOW_CH_SET_UP);
    // Jobs pending that never complete: the wait times out.
    EXPECT_EQ(post(FLOW_CH_EV_START), (int)FLOW_CH_RUNNING);
    EXPECT_EQ(post(FLOW_CH_EV_STOP_PENDING), (int)FLOW_CH_DRAINING);
    EXPECT_EQ(post(FLOW_CH_EV_EXIT), (int)FLOW_CH_DRAINING);  // no exit while draining
    EXPECT_EQ(post(FLOW_CH_EV_STOP_TIMEOUT), (int)FLOW_CH_SET_UP);
    // Exit, then a second set-up of the same channel.
    EXPECT_EQ(post(FLOW_CH_EV_EXIT), (int)FLOW_CH_IDLE);
    EXPECT_EQ(post(FLOW_CH_EV_SET_UP), (int)FLOW_CH_SET_UP);
    EXPECT_EQ(post(FLOW_CH_EV_EXIT), (int)FLOW_CH_IDLE);
    EXPECT_EQ(post(FLOW_CH_EV_STOPPED), (int)FLOW_CH_STOPPED);
    CFSM::instance->Delete(m);
  });
}

TEST(FlowJobId, FieldsPackAndUnpackWithinTheirBits) {
  struct Case {
    u32 flow, channel, sequence, pass, step, id;
  } const cases[] = {
      {0, 0, 0, 0, 0, 0x00000000u},
      {1, 3, 0x1234, 2, 1, 0x13123421u},
      {15, 15, 0xFFFF, 15, 15, 0xFFFFFFFFu},
      // the sequence keeps its low 16 bits only
      {0, 2, 0x12345, 0, 0, 0x02234500u},
  };
  for (auto const& c : cases) {
    u32 id = FlowJobId(c.flow, c.channel, c.sequence, c.pass, c.step);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(FlowJobIdFlow(id), c.flow);
    EXPECT_EQ(FlowJobIdChannel(id), c.channel);
    EXPECT_EQ(FlowJobIdSequence(id), c.sequence & 0xFFFFu);
    EXPECT_EQ(FlowJobIdPass(id), c.pass);
    EXPECT_EQ(FlowJobIdStep(id), c.step);
  }
}

// The engine's completion context posts without waiting; with the channel's
// depth at its smallest, a burst of completions for every job a channel can
// have in flight all land, in order, before the flow task reads one.
TEST(FlowAckPipe, ABurstOfCompletionsForEveryJobInFlightIsNotDropped) {
  ASSERT_TRUE(fwtest::RunFirmware([] {
    for (bool still : {false, true}) {
      CObject flow("Flow", nullptr), consumer("VFlow", nullptr);
      tImageFlowPipeTable t;
      u32 const ch = 1;
      ImageFlowChannelPipesCreate(t, "Flow", &flow, ch, 1, still);
      for (u32 slot : {0u, 1u}) {
        CPipe* ack = ImageFlowPipeGet(t, FILTER_ISPENGINE, slot);
        if (slot == 1 && !still) {
          EXPECT_EQ(ack, nullptr);
          continue;
        }
        ASSERT_NE(ack, nullptr);
        EXPECT_GE(ack->Depth(), (int)kFlowBaseJobsInFlightMax);
        ack->AttachFilter(&consumer);
        for (u32 k = 0; k < kFlowBaseJobsInFlightMax; k++) {
          lumoMsg m{};
          m.header = lumoMsgHeader(LUMO_MSG_CMD, k, 0x1c);
          u32 words[2] = {ch, FlowJobId(0, ch, k, 0, 0)};
          std::memcpy(m.payload, words, sizeof words);
          EXPECT_EQ(ack->Post(&m, 0), 0) << "completion " << k;
        }
        for (u32 k = 0; k < kFlowBaseJobsInFlightMax; k++) {
          lumoMsg m{};
          ASSERT_EQ(ack->Pend(&m, 0), 0) << "completion " << k;
          u32 words[2];
          std::memcpy(words, m.payload, sizeof words);
          EXPECT_EQ(words[1], FlowJobId(0, ch, k, 0, 0));
        }
        ack->AttachFilter(nullptr);
      }
      ImageFlowChannelPipesDelete(t);
    }
  }));
}

}  // namespace
