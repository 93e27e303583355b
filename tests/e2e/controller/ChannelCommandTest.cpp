// Channel commands that reach the camera controller's lowest layer, as the
// host driver sees them: each comes back in its own slot with the length it
// was sent with, its status, and nothing else of the buffer changed.
#include <gtest/gtest.h>

#include <optional>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"

namespace {

class BaseLayerCommand : public HostCommand {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<NotifyingFlow>;
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    StartCameras();
    if (HasFatalFailure()) return;
    CDSControllerBase* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    // Channel 0's module: no white-balance filter, no focus actuator.
    msc->ChannelRecord(0)->awb = nullptr;
    msc->ChannelRecord(0)->afCapable = 0;
  }
};

TEST_F(BaseLayerCommand, AnswersInTheirSlot) {
  struct Case {
    uint32_t id;
    uint16_t status;
  } cases[] = {
      {0x01ff, 1},                                   // no handler knows it
      {CISP_CMD_CH_BPC_START, 0},                    // accepted, nothing done
      {CISP_CMD_NORROW_CH_COLOR_LSC_IDEAL_TABLE_SET, 0},
      {CISP_CMD_CH_AWB_START, 0},                    // the channel has no white-balance filter
      {CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET, 0},    // nor a focus actuator
      {CISP_CMD_CH_AWB_WINDOW_PARAM_GET, 1},         // needs no filter: unknown here
  };
  for (Case const& c : cases) {
    std::optional<Answer> a = Command(c.id, 24, {0, 0x11223344, 0x55667788, 0x99aabbcc});
    ASSERT_TRUE(a) << std::hex << c.id;
    EXPECT_EQ(a->Status(), c.status) << std::hex << c.id;
    EXPECT_EQ(a->length, 24u) << std::hex << c.id;
    EXPECT_EQ(a->U32(8), 0u) << std::hex << c.id;
    EXPECT_EQ(a->U32(12), 0x11223344u) << std::hex << c.id;
    EXPECT_EQ(a->U32(16), 0x55667788u) << std::hex << c.id;
    EXPECT_EQ(a->U32(20), 0x99aabbccu) << std::hex << c.id;
  }
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("[MSC] CMD = 0x1ff: UNKNOWN COMMAND")) << host->TerminalText();
  EXPECT_TRUE(Has("[MSC] CMD = 0x302: UNKNOWN COMMAND"));
  EXPECT_TRUE(Has("Cmd 768 is not valid for channel 0"));
  EXPECT_TRUE(Has("Cmd 33792 is not valid for channel 0"));  // 0x8400
  EXPECT_FALSE(Has("CMD = 0x802: UNKNOWN"));
}

}  // namespace
