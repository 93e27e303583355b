// 3A commands through the bases' proxies to a recording auto-exposure filter
// on its own task: immediate commands run at once, the others at the next
// frame trigger, in order; a full deferred queue refuses the command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/Algorithm/3A/C3ABase.h"
#include "fwtest/framework.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

struct Seen {
  unsigned long id;
  unsigned long size;
  std::vector<u8> data;  // the command data behind channel and flag
};

// Keeps a u32 per id; getters answer the value of the matching setter.
class RecordingAE : public CAEBase {
 public:
  RecordingAE() : CAEBase("AE", nullptr, 30, 2) { Spawn(4096, 0, nullptr, false); }
  int CmdHandle(unsigned long id, unsigned long size, u8* p) override {
    Seen s{id, size, std::vector<u8>(p + 16, p + 16 + 16)};
    seen.push_back(s);
    u32 v;
    switch (id) {
      case 22: std::memcpy(&v, p + 16, 4); gainCap = v; return 0;
      case 23: std::memcpy(p + 16, &gainCap, 4); return 0;
      case 78: return -1;  // this filter has no suspend mask
      default: return 0;
    }
  }
  std::vector<Seen> seen;
  u32 gainCap = 100;
};

struct Rig {
  RecordingAE ae;
  CPipe in{"Trigger", nullptr, 4};
  Rig() {
    ae.BindInput(0, 0, 0, &in);
    ae.Start();
    ae.ChannelStart(0);
  }
  ~Rig() { ae.Stop(); }
  void Trigger() {
    lumoMsg m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 16);
    u64 mark = 0xFFFFFFFC;
    std::memcpy(m.payload, &mark, 8);
    ASSERT_EQ(in.Post(&m, 0), 0);
    KS_delay(0, 1);  // the filter runs its queue
  }
};

void OnBoard(std::function<void()> body) { ASSERT_TRUE(fwtest::RunFirmware(body, 50)); }

TEST(ThreeABase, DeferredSetterRunsAtTheNextTriggerAndGettersSeeTheOldValueUntilThen) {
  OnBoard([] {
    Rig rig;
    u32 v = 0;
    EXPECT_EQ(rig.ae.GainCapSet(0, 300, false), 0);  // accepted, not run
    EXPECT_EQ(rig.ae.PendingCommands(), 1u);
    EXPECT_EQ(rig.ae.GainCapGet(0, &v), 0);
    EXPECT_EQ(v, 100u);
    rig.Trigger();
    EXPECT_EQ(rig.ae.PendingCommands(), 0u);
    EXPECT_EQ(rig.ae.GainCapGet(0, &v), 0);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(rig.ae.GainCapSet(1, 400, true), 0);  // immediate: no trigger needed
    EXPECT_EQ(rig.ae.GainCapGet(1, &v), 0);
    EXPECT_EQ(v, 400u);
  });
}

TEST(ThreeABase, SixteenDeferredCommandsRunInOrderAndASeventeenthIsRefused) {
  OnBoard([] {
    Rig rig;
    for (u32 i = 0; i < 16; i++) EXPECT_EQ(rig.ae.PreFrameSet(0, i, false), 0) << i;
    EXPECT_EQ(rig.ae.PreFrameSet(0, 16, false), -1);  // the host hears of it
    EXPECT_TRUE(rig.ae.seen.empty());
    rig.Trigger();
    ASSERT_EQ(rig.ae.seen.size(), 16u);
    for (u32 i = 0; i < 16; i++) {
      u32 v;
      std::memcpy(&v, rig.ae.seen[i].data.data(), 4);
      EXPECT_EQ(rig.ae.seen[i].id, 18u);
      EXPECT_EQ(v, i);
    }
    // The pool is whole again.
    EXPECT_EQ(rig.ae.PreFrameSet(0, 99, false), 0);
  });
}

TEST(ThreeABase, PayloadSizesAndFieldsAsTheHandlersReadThem) {
  OnBoard([] {
    Rig rig;
    u8 const list[2] = {2, 0};
    ASSERT_EQ(rig.ae.ExposureBiasSet(1, 0x1234, 0xA5A5A5A5, true), 0);
    ASSERT_EQ(rig.ae.StageDetectEnableSet(1, 7), 0);
    ASSERT_EQ(rig.ae.MultiCamSessionSet(0, 0, nullptr), 0);
    ASSERT_EQ(rig.ae.MultiCamSessionSet(0, 2, list), 0);
    EXPECT_EQ(rig.ae.MultiCamSessionSet(0, 7, list), -1);  // six channels at most
    ASSERT_EQ(rig.ae.seen.size(), 4u);
    auto const& bias = rig.ae.seen[0];
    EXPECT_EQ(bias.size, 16u + 8u);  // channel, flag, two fields rounded to 8
    u16 b;
    u32 e;
    std::memcpy(&b, bias.data.data(), 2);
    std::memcpy(&e, bias.data.data() + 4, 4);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(e, 0xA5A5A5A5u);
    EXPECT_EQ(rig.ae.seen[1].data[0], 1);  // any non-zero byte is sent as 1
    EXPECT_EQ(std::vector<u8>(rig.ae.seen[2].data.begin(), rig.ae.seen[2].data.begin() + 8),
              std::vector<u8>(8, 0xFF));
    EXPECT_EQ(std::vector<u8>(rig.ae.seen[3].data.begin(), rig.ae.seen[3].data.begin() + 8),
              (std::vector<u8>{2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  });
}

TEST(ThreeABase, AFailedGetterReportsFailureAndLeavesTheClearedAnswer) {
  OnBoard([] {
    Rig rig;
    u8 mask = 0x5A;
    EXPECT_EQ(rig.ae.suspendMaskGet(0, &mask), -1);
    EXPECT_EQ(mask, 0);
    EXPECT_TRUE(rig.ae.ChannelInMF(1));
    EXPECT_FALSE(rig.ae.ChannelInMF(2));
  });
}

// A command for a channel the filter does not serve is refused, whether it
// would run at once or wait for a trigger, and nothing reaches a handler.
TEST(ThreeABase, ACommandForAChannelOutsideTheFilterIsRefused) {
  OnBoard([] {
    Rig rig;
    EXPECT_EQ(rig.ae.PreFrameSet(2, 5, true), -1);
    EXPECT_EQ(rig.ae.PreFrameSet(7, 5, false), -1);
    rig.Trigger();
    EXPECT_TRUE(rig.ae.seen.empty());
    EXPECT_EQ(rig.ae.PreFrameSet(1, 5, true), 0);
    EXPECT_EQ(rig.ae.seen.size(), 1u);
  });
}

}  // namespace
