// The reset path of the host build: cold starts run cinitialize and the
// firmware's main again; a warm start returns into suspend without main.
#include <board/board_devices.h>
#include "fwtest/board_test.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"
#include "lumo/lumoStartup.h"

namespace {

constexpr uint64_t kMailbox = 0x2122A8100ull;
constexpr uint32_t kReady = 0x4C554D4F;

struct RunLog {
  int mains = 0;
  int suspends = 0;
  int resumes = 0;
  uint64_t restartAtMain[4] = {};
  bool suspendOnNextMain = false;
} gRun;

}  // namespace

// The firmware's main for these tests: records the start and, when asked,
// suspends as the environment does; after a warm resume it halts again.
extern "C" int vunoisp_main(void) {
  if (gRun.mains < 4) gRun.restartAtMain[gRun.mains] = bsp_restart_cntr;
  gRun.mains++;
  if (!gRun.suspendOnNextMain) return 0;
  gRun.suspendOnNextMain = false;
  volatile int resumed = 0;
  suspended = 1;
  ArmSetVectorBase(0x1234800);
  if (suspend()) {
    gRun.suspends++;
    lumoRegWrite32(kMailbox, kReady);  // ready code into mailbox register 0
    ArmHalt();
  }
  resumed = 1;
  gRun.resumes += resumed;
  lumoRegWrite32(kMailbox + 7 * 4, kReady);
  return 0;
}

namespace {

class ResetTest : public fwtest::BoardTest {
 protected:
  void SetUp() override { gRun = RunLog{}; }
  void PowerOn() {
    BootCoreEntry(lumo_reset);
    board::RunUntil([] { return board::CoreHalted(); }, board::kSecond);
  }
  void Reset() {
    uint64_t halts = board::CoreHalts();
    board::CoreReset();
    board::RunUntil([halts] { return board::CoreHalts() > halts; }, board::kSecond);
  }
};

TEST_F(ResetTest, ColdRestartsRunStartUpAgainAndCount) {
  bsp_restart_cntr = ~0ull;  // as loaded with the image
  PowerOn();
  ASSERT_TRUE(board::CoreHalted());
  EXPECT_EQ(gRun.mains, 1);
  EXPECT_EQ(gRun.restartAtMain[0], 0u);
  Reset();
  Reset();
  EXPECT_EQ(gRun.mains, 3);
  EXPECT_EQ(gRun.restartAtMain[1], 1u);
  EXPECT_EQ(gRun.restartAtMain[2], 2u);
  EXPECT_EQ(board::CoreHalts(), 3u);
}

TEST_F(ResetTest, WarmResumeReturnsIntoSuspendWithoutMainAndOnlyOnce) {
  bsp_restart_cntr = ~0ull;
  gRun.suspendOnNextMain = true;
  PowerOn();
  ASSERT_EQ(gRun.suspends, 1);
  EXPECT_EQ(board::Mailbox().HostReadMailbox(0), kReady);
  EXPECT_EQ(suspended, 1u);

  // The host asks for the resume: mailbox register 7 non-zero, then reset.
  board::Mailbox().HostWriteMailbox(7, ~kReady);
  board::Core().vbar = 0;  // the core loses its registers while parked
  Reset();
  EXPECT_EQ(gRun.mains, 1);  // main did not run again
  EXPECT_EQ(gRun.resumes, 1);
  EXPECT_EQ(board::Core().vbar, 0x1234800u);  // system registers restored
  EXPECT_EQ(board::Mailbox().HostReadMailbox(7), kReady);
  EXPECT_EQ(bsp_restart_cntr, 0u);
  EXPECT_EQ(suspended, 1u);  // only a cold start clears it

  // Mailbox register 7 still reads non-zero and the suspend is still in
  // progress: the next reset is warm again. Its registers come back, but
  // the context the first resume returned into and left is not entered a
  // second time, and main does not run.
  board::Core().vbar = 0;
  Reset();
  EXPECT_EQ(gRun.mains, 1);
  EXPECT_EQ(gRun.resumes, 1);
  EXPECT_EQ(board::Core().vbar, 0x1234800u);
  EXPECT_EQ(bsp_restart_cntr, 0u);

  // With register 7 cleared the reset is cold and clears the suspend.
  board::Mailbox().HostWriteMailbox(7, 0);
  Reset();
  EXPECT_EQ(gRun.mains, 2);
  EXPECT_EQ(gRun.resumes, 1);
  EXPECT_EQ(bsp_restart_cntr, 1u);
  EXPECT_EQ(suspended, 0u);
}

TEST_F(ResetTest, SuspendedButNoResumeAskedStartsCold) {
  gRun.suspendOnNextMain = true;
  PowerOn();
  ASSERT_EQ(gRun.suspends, 1);
  board::Mailbox().HostWriteMailbox(7, 0);
  Reset();
  EXPECT_EQ(gRun.mains, 2);
  EXPECT_EQ(gRun.resumes, 0);
  EXPECT_EQ(suspended, 0u);  // cleared by cinitialize
}

}  // namespace
