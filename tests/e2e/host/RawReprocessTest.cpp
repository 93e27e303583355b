// Raw reprocessing switched on and off by the host: the channel's stream
// machine takes its slot's raw state and leaves it again, the channel keeps
// the selector; a channel not set up is refused.
#include <gtest/gtest.h>

#include <vector>

#include "CamerasTest.h"
#include "controller/target/Vico/CDSControllerVicoStreamFSM.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"
#include "lumo/CFSM.h"

namespace {

using fwtest::Answer;

class RawReprocess : public e2e::CamerasTest {
 protected:
  void Boot() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    session.emplace(*this, fwtest::StreamOptions{});
  }
  void TearDown() override {
    if (session) session->TearDown(), session->PowerOff();
    session.reset();
    CamerasTest::TearDown();
  }
  uint16_t Status(uint32_t id) {
    std::optional<Answer> a = Command(id, 12, {0u});
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
  static CDSControllerVuno* Controller() { return static_cast<CDSControllerVuno*>(CObject::GetByName("MSC")); }
  static int State() { return CFSM::instance->Get(Controller()->StreamMachine()); }
  std::optional<fwtest::StreamSession> session;
};

TEST_F(RawReprocess, OnAndOffMoveTheChannelsSlotThroughItsRawState) {
  Boot();
  ASSERT_TRUE(session->PowerOn());
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), CISP_CMD_STATUS_INVALID_NOW);  // not set up
  ASSERT_TRUE(session->SetUp() && session->Configure()) << session->StepsText();
  EXPECT_EQ(State(), DSC_IDLE);
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  EXPECT_EQ(State(), DSC_S0_RAW);
  EXPECT_EQ(Controller()->ChannelRecord(0)->rawReprocessSelector, 1u);
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP), 0) << TerminalText();
  EXPECT_EQ(State(), DSC_IDLE);
  EXPECT_EQ(Controller()->ChannelRecord(0)->rawReprocessSelector, 0u);
  // Off again: the idle machine has no raw state to leave.
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP), CISP_CMD_STATUS_FAILED);
}

}  // namespace
