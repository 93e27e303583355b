// The processing controller's command routing walked through its
// dispatcher: every id of a row reaches a handler on a channel the
// controller has and is refused, as its row says, on one it does not have;
// an id with no row is answered as unknown, whatever channel it names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "fwtest/framework.h"
#include "lumo/lumoMsg.h"

namespace {

constexpr unsigned long kChannels = 4;

// Records the ids that reach the statistics handler.
class RoutingRig : public algotest::Rig {
 public:
  using Rig::Rig;
  int CmdStat(unsigned long id, unsigned long c, unsigned long size, void* args) override {
    statIds.push_back(id);
    return Rig::CmdStat(id, c, size, args);
  }
  std::vector<unsigned long> statIds;
};

bool Logged(char const* what) { return fwtest::LogText().find(what) != std::string::npos; }

TEST(AlgoControlCmdRouting, EveryRowReachesItsHandlerAndOtherIdsAreUnknown) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [] {
    RoutingRig* a = new RoutingRig(4, kChannels, 2);
    std::vector<u8> before(sizeof(sAlgoControlChDescr) * kChannels);
    auto snapshot = [&] {
      for (unsigned long c = 0; c < kChannels; ++c)
        std::memcpy(&before[c * sizeof(sAlgoControlChDescr)], a->Descriptor(c), sizeof(sAlgoControlChDescr));
    };
    auto unchanged = [&] {
      for (unsigned long c = 0; c < kChannels; ++c)
        if (std::memcmp(&before[c * sizeof(sAlgoControlChDescr)], a->Descriptor(c), sizeof(sAlgoControlChDescr)) != 0)
          return false;
      return true;
    };
    // Channel `ch`, every argument 0; the refusal byte (9) it leaves.
    auto send = [&](unsigned long id, u64 ch) {
      u8 args[LUMO_MSG_CMD_ARGS_MAX] = {};
      std::memcpy(args, &ch, sizeof ch);
      fwtest::LogText().clear();
      a->statIds.clear();
      EXPECT_EQ(a->CmdProcessor(id, sizeof args, sizeof args, args), 0);
      return args[9];
    };
    u32 rows = 0, statRows = 0;
    for (unsigned long id = 0; id < 300; ++id) {
      SCOPED_TRACE(testing::Message() << "id " << id);
      sAlgoProcCmd const* row = CAlgoControl::ProcCmdGet(id);
      bool const stat = CAlgoControl::StatCmdGet(id) != nullptr;
      if (row == nullptr) {
        EXPECT_FALSE(stat) << "a statistics command the routing does not reach";
        for (u64 ch : {u64(1), u64(kChannels), ~u64(0)}) {
          snapshot();
          EXPECT_EQ(send(id, ch), 0u);
          EXPECT_TRUE(Logged(id < CAlgoControl::kCmdIds ? "has no handler yet" : "unexpted command"))
              << fwtest::LogText();
          EXPECT_FALSE(Logged("out of range"));
          EXPECT_TRUE(unchanged());
        }
        continue;
      }
      ++rows;
      ASSERT_LE(row->id, id);
      ASSERT_GE(row->last, id);
      EXPECT_EQ(row->handler == &CAlgoControl::CmdStat, stat) << "the statistics table and the routing disagree";
      statRows += stat;
      // A channel beyond the controller's: logged, marked as the row says,
      // and no handler runs (a controller-wide command names none).
      for (u64 ch : {u64(kChannels), ~u64(0)}) {
        if (row->noChannel) break;
        snapshot();
        EXPECT_EQ(send(id, ch), row->refusal == sAlgoProcCmd::kUnmarked ? 0u : 1u);
        EXPECT_TRUE(Logged("out of range")) << fwtest::LogText();
        EXPECT_TRUE(a->statIds.empty());
        EXPECT_TRUE(unchanged());
      }
      // A channel it has: the handler answers, not the unknown-id path.
      u8 const refused = send(id, 1);
      EXPECT_FALSE(Logged("has no handler yet") || Logged("unexpted command") || Logged("out of range"))
          << fwtest::LogText();
      if (row->refusal == sAlgoProcCmd::kUnmarked) {
        EXPECT_EQ(refused, 0u);
      }
      EXPECT_EQ(a->statIds, stat ? std::vector<unsigned long>{id} : std::vector<unsigned long>{});
    }
    EXPECT_GE(statRows, 76u);
    EXPECT_GE(rows - statRows, 49u);
    // A null argument block is answered without a look at the table.
    fwtest::LogText().clear();
    EXPECT_EQ(a->CmdProcessor(CAlgoControl::kCmdRNFEnable, 0, 0, nullptr), 0);
    EXPECT_EQ(fwtest::LogText(), "");
    delete a;
    algotest::ServicesEnd();
  }));
}

}  // namespace
