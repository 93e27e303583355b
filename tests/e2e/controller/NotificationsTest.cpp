// Notifications: a stand-in flow posts on the channel's "NotifCh" pipe
// when the controller installs it; the controller passes the frame-done
// timeout and the focus-driver failure on to the host through the client.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"

namespace {

class Notifications : public RemoteCalls {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<NotifyingFlow>;
    RemoteCalls::SetUp();
  }
};

TEST_F(Notifications, FrameDoneTimeoutAndFocusFailureReachTheHost) {
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  std::optional<Answer> a = Command(CISP_CMD_START, 12, {0x11});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
  EXPECT_EQ(isp->SetupMask(), 1u);
  board::RunFor(10 * board::kMillisecond);
  std::vector<uint16_t> ids;
  for (Record const& r : records)
    if (r.id == 0x0e00 || r.id == 0x0e01) {
      ids.push_back(r.id);
      EXPECT_EQ(r.length, 12u);
      EXPECT_EQ(r.word8, 0u);  // channel 0
    }
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x0e00, 0x0e01}));
  bool error = false;
  for (Record const& r : records)
    if (r.id == 0x0e02) {
      error = true;
      EXPECT_EQ(r.length, 20u);
      EXPECT_EQ(r.word8, 0u);
      EXPECT_EQ(r.word12, 7u);
      EXPECT_EQ(r.word16, 9u);
    }
  EXPECT_TRUE(error);
  EXPECT_TRUE(Has("ISP: Notification (0) sent back to the host."));
}

}  // namespace
