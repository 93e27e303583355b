// The processing controller's core with a recording stand-in for its
// hardware share: what it builds per channel, the port-major pin numbers,
// channel start and stop through its task, the wake-up and the resets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"
#include "lumo/CObject.h"
#include "rtxcapi.h"

namespace {

// The hardware subclass as a recorder: drivers are plain objects.
class RecordingAlgoControl : public CAlgoControl {
 public:
  using CAlgoControl::CAlgoControl;
  int ChannelInit(unsigned long c) override {
    inits.push_back(c);
    return 0;
  }
  int CreateHWDriver(unsigned long c) override {
    static char const* const kNames[] = {"RawProcDrv", "NoiProcDrv", "ClrProcDrv", "BESProcDrv", "BEIFProcDrv"};
    for (u32 i = 0; i < 5; ++i) {
      char n[32];
      std::snprintf(n, sizeof n, "%s%02lu", kNames[i], c);
      if (!Descriptor(c)->drivers[i]) Descriptor(c)->drivers[i] = new CObject(n, this);
    }
    return 0;
  }
  int ReturnIspClientReq(unsigned long c, i32 index) override {
    returned.push_back({c, index});
    return 0;
  }
  int StatsBuffFree(unsigned long, sEntry*) override { return 0; }
  int StartOfFrameInit(unsigned long c, void*, bool) override {
    starts.push_back(c);
    return 0;
  }
  std::vector<unsigned long> inits, starts;
  std::vector<std::pair<unsigned long, i32>> returned;
};

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

int State(CAlgoControl* a, unsigned long c) { return CFSM::instance->Get(a->Descriptor(c)->fsm); }

TEST(AlgoControlCore, BuildsEveryChannel) {
  OnBoard([] {
    auto* a = new RecordingAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->Task(), 0);
    EXPECT_EQ(a->Inputs(), 28u * 4);
    EXPECT_EQ(a->Outputs(), 18u * 4);
    EXPECT_EQ(a->Pools(), 5u * 4);
    EXPECT_EQ(a->EntryPool()->Count(), 3u * 16 * 4);
    EXPECT_EQ(a->LTMAuxPool()->BufferCount(), 8u);
    EXPECT_EQ(a->StatHeaderPool()->BufferCount(), 64u);
    EXPECT_EQ(a->WarperPool()->BufferCount(), 20u);
    EXPECT_NE(a->SignalSemaphore(), 0);
    for (unsigned long c = 0; c < 4; ++c) {
      sAlgoControlChDescr* d = a->Descriptor(c);
      EXPECT_EQ(d->owner, a);
      EXPECT_EQ(d->channel, c);
      EXPECT_EQ(d->started, 0);
      char n[16];
      std::snprintf(n, sizeof n, "FSMCh%02lu", c);
      EXPECT_STREQ(CFSM::instance->NameGet(d->fsm), n);
      EXPECT_EQ(State(a, c), int(kAlgoChStopped));
      ASSERT_NE(d->inQueue, nullptr);
      ASSERT_NE(d->stillQueue, nullptr);
      ASSERT_NE(d->sentQueue, nullptr);
      EXPECT_EQ(d->inQueue->Count(), 0u);
      std::snprintf(n, sizeof n, "LUX_CTRL%02lu", c);
      EXPECT_EQ(CObject::GetByName(n), d->luxCtrl);
      std::snprintf(n, sizeof n, "AlgoCtrl%02lu", c);
      EXPECT_EQ(CObject::GetByName(n), d->visCtrl);
      EXPECT_EQ(d->mpInfo.frame, -1);
      EXPECT_EQ(d->msMaster, 1);
      EXPECT_EQ(d->dpcTableParam[0], 65535u);
      EXPECT_EQ(d->rnfRadialGains[256], 4096);
      EXPECT_EQ(d->stats[1].lumaWeights[1], 9617);
    }
    EXPECT_EQ(a->mPassCount[2], 4);
    EXPECT_EQ(a->mStepCount[1], 9);
    EXPECT_EQ(a->mLastStarted[0], 0xFF);
    EXPECT_EQ(a->mBaseGamma[0], 0);
    EXPECT_EQ(a->mBaseGamma[256], 65280);
    // The drivers the hardware share creates go with the controller.
    a->CreateHWDriver(2);
    EXPECT_NE(CObject::GetByName("RawProcDrv02"), nullptr);
    delete a;
    EXPECT_EQ(CObject::GetByName("RawProcDrv02"), nullptr);
    EXPECT_EQ(CObject::GetByName("LUX_CTRL02"), nullptr);
    EXPECT_EQ(CObject::GetByName("AlgoCtrl"), nullptr);
  });
}

TEST(AlgoControlCore, InputsArePortMajor) {
  OnBoard([] {
    auto* a = new RecordingAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    EXPECT_EQ(a->IndexCompose(2, 1, 6), 90u);
    EXPECT_EQ(a->IndexChannel(90), 2u);
    EXPECT_EQ(a->IndexPort(90), 1u);
    for (unsigned long pin = 0; pin < a->Inputs(); ++pin)
      EXPECT_EQ(a->IndexCompose(a->IndexChannel(pin), a->IndexPort(pin), pin % 14), pin);
    delete a;
  });
}

TEST(AlgoControlCore, ChannelStartAndStop) {
  OnBoard([] {
    auto* a = new RecordingAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    ASSERT_EQ(a->ChannelStart(1), 0);
    EXPECT_EQ(a->IsChannelStarted(1), 1);
    EXPECT_EQ(State(a, 1), int(kAlgoChIdle));
    EXPECT_EQ(a->inits, std::vector<unsigned long>{1});
    for (unsigned long p = 0; p < 14; ++p) {
      EXPECT_TRUE(a->InputEnabled(a->IndexCompose(1, 0, p)));
      EXPECT_TRUE(a->InputEnabled(a->IndexCompose(1, 1, p)));
      EXPECT_FALSE(a->InputEnabled(a->IndexCompose(0, 0, p)));
      EXPECT_FALSE(a->InputEnabled(a->IndexCompose(2, 1, p)));
    }
    EXPECT_EQ(State(a, 0), int(kAlgoChStopped));  // the others untouched
    // Frames still queued and a held resource are given back at the stop.
    sAlgoControlChDescr* d = a->Descriptor(1);
    u64 before = a->EntryPool()->Count();
    ASSERT_EQ(d->inQueue->Put(a->IndexCompose(1, 0, 0), 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(d->sentQueue->Put(a->IndexCompose(1, 0, 0), 0, nullptr, 0, nullptr), 0);
    d->resource = d;
    d->resourceIndex = 3;
    EXPECT_EQ(a->EntryPool()->Count(), before - 2);
    ASSERT_EQ(a->ChannelStop(1, 1000), 0);
    EXPECT_EQ(a->IsChannelStarted(1), 0);
    EXPECT_EQ(State(a, 1), int(kAlgoChStopped));
    EXPECT_EQ(d->inQueue->Count(), 0u);
    EXPECT_EQ(d->sentQueue->Count(), 0u);
    EXPECT_EQ(a->EntryPool()->Count(), before);
    EXPECT_EQ(d->resource, nullptr);
    ASSERT_EQ(a->returned.size(), 2u);
    EXPECT_EQ(a->returned[1].second, 3);
    for (unsigned long p = 0; p < 14; ++p) {
      EXPECT_FALSE(a->InputEnabled(a->IndexCompose(1, 0, p)));
      EXPECT_FALSE(a->InputEnabled(a->IndexCompose(1, 1, p)));
    }
    // And again.
    ASSERT_EQ(a->ChannelStart(1), 0);
    EXPECT_EQ(State(a, 1), int(kAlgoChIdle));
    ASSERT_EQ(a->ChannelStop(1, 1000), 0);
    EXPECT_EQ(State(a, 1), int(kAlgoChStopped));
    delete a;
  });
}

TEST(AlgoControlCore, StopWhileWaitingForTheResource) {
  OnBoard([] {
    auto* a = new RecordingAlgoControl("AlgoCtrl", nullptr, 25, 16, 2);
    ASSERT_EQ(a->ChannelStart(0), 0);
    // Processing, then no engine resource: the channel waits for it.
    CFSM::instance->PostCallback(a->Descriptor(0)->fsm, kAlgoEvProcess, nullptr);
    CFSM::instance->PostCallback(a->Descriptor(0)->fsm, kAlgoEvNoResource, nullptr);
    ASSERT_EQ(State(a, 0), int(kAlgoChWaitResource));
    size_t mark = fwtest::LogText().size();
    ASSERT_EQ(a->ChannelStop(0, 1000), 0);
    EXPECT_EQ(State(a, 0), int(kAlgoChStopped));
    EXPECT_NE(fwtest::LogText().find("ch 0 Unexpected stop invoked while waiting for resource", mark),
              std::string::npos);
    delete a;
  });
}

TEST(AlgoControlCore, WakeUpOnlyOnItsSemaphore) {
  OnBoard([] {
    auto* a = new RecordingAlgoControl("AlgoCtrl", nullptr, 25, 16, 3);
    ASSERT_EQ(a->Start(), 0);  // as the image flow starts it
    ASSERT_EQ(a->ChannelStart(0), 0);
    ASSERT_EQ(a->ChannelStart(2), 0);
    ASSERT_EQ(a->Descriptor(2)->inQueue->Put(a->IndexCompose(2, 0, 0), 0, nullptr, 0, nullptr), 0);
    a->SignalProcessor(a->SignalSemaphore() + 1000);
    EXPECT_TRUE(a->starts.empty());
    KS_signal(a->SignalSemaphore());
    KS_delay(0, 5);
    // Only the started, idle channel with a queued frame is asked.
    EXPECT_EQ(a->starts, std::vector<unsigned long>{2});
    a->ChannelStop(0, 1000);
    a->ChannelStop(2, 1000);
    delete a;
  });
}

TEST(AlgoControlCore, ResetsOfOneFlowTypeAndTheInfo) {
  OnBoard([] {
    auto* a = new RecordingAlgoControl("AlgoCtrl", nullptr, 25, 16, 2);
    sAlgoControlChDescr* d = a->Descriptor(1);
    std::memset(d->dmaEnable, 1, sizeof d->dmaEnable);
    for (auto& s : d->stats) std::memset(s.statsDma, 1, sizeof s.statsDma);
    a->ResetDMAEnableState(1, kAlgoFlowStill);
    EXPECT_EQ(d->dmaEnable[kAlgoFlowStill][0], 0);
    EXPECT_EQ(d->dmaEnable[kAlgoFlowStill][48], 0);
    EXPECT_EQ(d->stats[0].statsDma[kAlgoFlowStill][6], 0);
    EXPECT_EQ(d->dmaEnable[kAlgoFlowVideo][0], 1);
    EXPECT_EQ(d->dmaEnable[kAlgoFlowOther][48], 1);
    EXPECT_EQ(d->stats[1].statsDma[kAlgoFlowVideo][0], 1);
    size_t mark = fwtest::LogText().size();
    a->Info();
    std::string info = fwtest::LogText().substr(mark);
    EXPECT_NE(info.find("  CH 1\n"), std::string::npos);
    EXPECT_NE(info.find("mpMode=0,frame=-1,passId=0,dataExp=0,dataAct=0,going=0"), std::string::npos);
    EXPECT_NE(info.find("orderSync=0"), std::string::npos);
    delete a;
  });
}

}  // namespace
