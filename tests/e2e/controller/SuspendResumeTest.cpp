// Suspend and resume through the host driver model: the host sends
// CISP_CMD_SUSPEND, the firmware answers, quiesces the camera hardware and
// parks the core; the host asks for the warm resume (mailbox register 7,
// then a core reset) and the firmware re-initialises its drivers. The host
// follows both in mailbox register 6.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <board/sim.h>

#include <board/board_devices.h>
#include "HostCommandFixture.h"
#include "common/controller/target/CIspCmd.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/standins.h"
#include "fwtest/suspend.h"
#include "lumo/CDbgBase.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

const std::vector<uint32_t> kSuspendCodes = {0x5a040100, 0x5a040200, 0x5a040300, 0x5a040400, 0x5a040500};
const std::vector<uint32_t> kResumeCodes = {0x5a060000, 0x5a060100, 0x5a060500, 0x5a0602ff, 0x5a0603ff,
                                            0x5a060400, 0x5a060600, 0x5a060700, 0x5a060800};

class SuspendResume : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootToReady();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
    ASSERT_TRUE(Command(CISP_CMD_PRINT_ENABLE, 12, {1}));
    board::Mailbox().onFirmwareMailboxWrite = [this](unsigned reg, uint32_t v) {
      if (reg == 6) progress.push_back(v);
    };
  }
  void TearDown() override {
    board::Mailbox().onFirmwareMailboxWrite = nullptr;
    fwtest::BoardTest::TearDown();
  }
  bool Resume() { return fwtest::Resume(*this); }
  std::vector<uint32_t> progress;
};

TEST_F(SuspendResume, TheHostSeesEachStepInRegisterSixAndCommandsAfterTheResume) {
  std::optional<fwtest::Answer> a = fwtest::Suspend(*this);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_DONE);
  EXPECT_EQ(CEnvironment::instance->State(), CEnvironment::kStateSuspended);
  EXPECT_EQ(progress, kSuspendCodes);
  EXPECT_EQ(board::Mailbox().HostReadMailbox(6), 0x5a040500u);
  EXPECT_TRUE(Has("[ISP] Destroy Session")) << TerminalText();

  // A command sent while the core is parked waits in its ring.
  progress.clear();
  std::vector<uint8_t> parked(28, 0);
  parked[4] = uint8_t(CISP_CMD_CONFIG_GET);
  size_t const answers = host->ioAnswers.size();
  uint32_t const at = host->SendCommand(parked.data(), 28, 28);
  ASSERT_NE(at, 0u);
  RunFor(100 * board::kMillisecond);
  EXPECT_EQ(host->ioAnswers.size(), answers);
  EXPECT_TRUE(progress.empty());

  ASSERT_TRUE(Resume());
  EXPECT_EQ(CEnvironment::instance->State(), CEnvironment::kStateRunning);
  EXPECT_EQ(progress, kResumeCodes);
  EXPECT_EQ(board::Mailbox().HostReadMailbox(6), 0x5a060800u);
  EXPECT_TRUE(RunUntil([&] { return Has("------- Resumed -------"); })) << TerminalText();
  // The waiting command is served once the core runs again.
  ASSERT_TRUE(RunUntil([&] { return host->ioAnswers.size() > answers; }));
  EXPECT_EQ(host->ioAnswers[answers].address, at);
  // The controller serves the host again, in the state it had.
  std::optional<fwtest::Answer> b = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Status(), CISP_CMD_STATUS_DONE);
}

// A second suspend after a resume goes the same way: the hook stays
// registered and the controller's state survives the first round.
TEST_F(SuspendResume, SuspendsAgainAfterAResume) {
  for (int round = 0; round < 2; ++round) {
    progress.clear();
    ASSERT_TRUE(fwtest::Suspend(*this)) << round;
    ASSERT_TRUE(Resume()) << round;
    std::vector<uint32_t> expected = kSuspendCodes;
    expected.insert(expected.end(), kResumeCodes.begin(), kResumeCodes.end());
    EXPECT_EQ(progress, expected) << round;
  }
  EXPECT_TRUE(Command(CISP_CMD_CONFIG_GET, 28));
}

// A host that asks for the resume again, with no suspend between (it missed
// the first answer), is answered again: the firmware acknowledges in
// register 7 without entering the suspend's context a second time (the
// controller's resume runs once, main does not run again), and serves
// commands after it, a later suspend and resume included.
TEST_F(SuspendResume, ASecondResumeWithoutASuspendIsAcknowledged) {
  ASSERT_TRUE(fwtest::Suspend(*this));
  ASSERT_TRUE(Resume());
  EXPECT_TRUE(RunUntil([&] { return Has("------- Resumed -------"); })) << TerminalText();
  progress.clear();
  size_t const mark = TerminalText().size();
  uint64_t const halts = board::CoreHalts();
  for (int again = 0; again < 2; ++again) {
    board::Time const t0 = board::Now();
    ASSERT_TRUE(Resume()) << "register 7 holds 0x" << std::hex << board::Mailbox().HostReadMailbox(7);
    std::printf("resume %d without a suspend: register 7 = 0x%08x after %llu ns\n", again + 2,
                board::Mailbox().HostReadMailbox(7), (unsigned long long)(board::Now() - t0));
    EXPECT_EQ(board::Mailbox().HostReadMailbox(7), kLumoReadyCode);
    EXPECT_EQ(CEnvironment::instance->State(), CEnvironment::kStateRunning);
    std::optional<fwtest::Answer> a = Command(CISP_CMD_CONFIG_GET, 28);
    ASSERT_TRUE(a) << again;
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_DONE);
  }
  EXPECT_TRUE(progress.empty());  // the controller's resume ran once only
  EXPECT_EQ(board::CoreHalts(), halts);
  std::string const since = TerminalText().substr(mark);
  EXPECT_EQ(since.find("CTRL READY"), std::string::npos) << since;
  EXPECT_EQ(since.find("------- Resumed -------"), std::string::npos) << since;
  // The next suspend saves a new context and its resume returns into it.
  ASSERT_TRUE(fwtest::Suspend(*this));
  ASSERT_TRUE(Resume());
  std::vector<uint32_t> expected = kSuspendCodes;
  expected.insert(expected.end(), kResumeCodes.begin(), kResumeCodes.end());
  EXPECT_EQ(progress, expected);
  EXPECT_TRUE(Command(CISP_CMD_CONFIG_GET, 28));
}

// A flow whose steps succeed and that counts the resets the suspend asks for.
int gFlowResets = 0;
class StreamingFlow : public SucceedingFlow {
 public:
  using SucceedingFlow::SucceedingFlow;
  int Reset(unsigned long) override {
    ++gFlowResets;
    return 0;
  }
};

class SuspendWhileStreaming : public SuspendResume {
 protected:
  void SetUp() override {
    gFlowResets = 0;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<StreamingFlow>;
    // The per-start configuration reaches blocks that are not built yet.
    fwtest::UseStandInController();
    SuspendResume::SetUp();
  }
  void TearDown() override {
    SuspendResume::TearDown();
    fwtest::UseStandInController(false);
    CDSControllerVuno::imageFlowCreate = saved;
  }
  CDSControllerVuno::tImageFlowCreate saved = CDSControllerVuno::imageFlowCreate;
  uint16_t Status(uint32_t id, uint32_t length, std::vector<uint32_t> words) {
    std::optional<fwtest::Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
};

// The channel state machines keep their states across the suspend: a
// streaming channel is streaming after the resume and takes its commands.
TEST_F(SuspendWhileStreaming, TheChannelStreamsOnAfterTheResume) {
  auto* isp = static_cast<CDualStreamControllerBase*>(CObject::GetByName("ISP"));
  ASSERT_NE(isp, nullptr);
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  ASSERT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  ASSERT_TRUE(fwtest::Suspend(*this));
  EXPECT_EQ(gFlowResets, 4);  // the per-channel controller's reset on the way down: each channel
  ASSERT_TRUE(Resume());
  EXPECT_EQ(progress.back(), 0x5a060800u);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 1}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STANDBY);
}

}  // namespace
