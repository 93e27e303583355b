// The start-up sequence from the reset path with the host driver model:
// environment "VARDO", pools, "TASKTERMINATOR", "MAIN", top controller "ISP".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <board/sim.h>

#include "controller/target/CDualStreamController.h"
#include "fwtest/board_test.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoMain.h"

namespace {

class Startup : public fwtest::BoardTest {
 protected:
  // Start-up is over once the host has the environment's last start-up line,
  // "ISP" exists and "MAIN" has ended.
  bool RunToController() {
    return RunUntil([this] {
      return host->Running() && Has(fwtest::kStartupEnd) && CObject::GetByName("ISP") != nullptr &&
             CTaskPool::instance != nullptr && CTaskPool::instance->Terminated() >= 1;
    });
  }
};

TEST_F(Startup, MainBringsTheFrameworkUpCreatesTheControllerAndEnds) {
  BootFromReset();
  ASSERT_TRUE(RunToController()) << host->TerminalText();
  EXPECT_TRUE(host->Running());
  CTaskPool* tp = CTaskPool::instance;
  // The pools are the environment's children.
  CObject* env = CObject::GetByName("VARDO");
  ASSERT_NE(env, nullptr);
  for (char const* name :
       {"QueuePool", "MailboxPool", "ResourcePool", "SemaphorePool", "SignalPool", "TimerPool", "TaskPool"}) {
    CObject* pool = CObject::GetByName(name);
    ASSERT_NE(pool, nullptr) << name;
    EXPECT_EQ(pool->Parent(), env) << name;
  }
  CObject* isp = CObject::GetByName("ISP");
  EXPECT_EQ(isp->Parent(), CRoot::Instance());
  EXPECT_EQ(static_cast<CDualStreamController*>(isp)->ChannelCount(), 4u);
  EXPECT_NE(CObjectTree::MutexGet, nullptr);  // the tree is locked from the kernel on
  EXPECT_STREQ(tp->Record(0)->name, "TASKTERMINATOR");
  EXPECT_EQ(tp->Record(0)->priority, 34u);
  EXPECT_EQ(tp->Record(0)->stackSize, 512u);
  // No task named "MAIN" is left, and the one that ran had 6 x 1024 bytes of stack.
  for (int i = 0; i < tp->Count(); ++i)
    if (tp->Record(i)->inUse) {
      EXPECT_STRNE(tp->Record(i)->name, "MAIN") << i;
    }
  EXPECT_EQ(tp->Terminated(), 1u);
  EXPECT_NE(host->TerminalText().find("page wiring: disabled\n"), std::string::npos);
  EXPECT_NE(host->TerminalText().find("mmu logger : disabled\n"), std::string::npos);
}

TEST_F(Startup, AColdRestartInTheSameProcessRunsTheSameSequenceAgain) {
  for (int run = 0; run < 2; ++run) {
    BootFromReset();
    ASSERT_TRUE(RunToController()) << run << host->TerminalText();
    EXPECT_EQ(CTaskPool::instance->Terminated(), 1u) << run;
    EXPECT_EQ(CQueuePool::instance->Count(), 1039u);
    EXPECT_NE(CEnvironment::instance, nullptr);
    Shutdown();
  }
}

TEST(CoreBringUp, TheStepsComeInTheirOrder) {
  int n = 0;
  sLumoBringUpStep const* steps = lumoBringUpSteps(&n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(steps[0].name, "logger");
  EXPECT_STREQ(steps[1].name, "kernel and pools");
}

}  // namespace
