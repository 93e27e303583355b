// The start-up sequence from `main`: heap, pools, "TASKTERMINATOR", "MAIN".
#include <gtest/gtest.h>

#include <string>

#include <board/sim.h>

#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoMain.h"

namespace {

void ColdStart() {
  board_region r = board_heap_region();
  _lumoHeapInit(reinterpret_cast<void*>(static_cast<uintptr_t>(r.base)), r.size);
  LUMO_MAIN();
}

TEST(Startup, MainBringsTheFrameworkUpRunsMainAndIdles) {
  board::Boot(ColdStart);
  EXPECT_EQ(board::RunFor(board::kSecond), board::RunResult::kIdle);
  CTaskPool* tp = CTaskPool::instance;
  ASSERT_NE(tp, nullptr);
  // The pools in their order, newest first among the top-level objects.
  char const* const names[] = {"TaskPool", "TimerPool", "SignalPool", "SemaphorePool", "ResourcePool",
                               "MailboxPool", "QueuePool"};
  ASSERT_NE(CObjectTree::base, nullptr);
  for (int i = 0; i < 7; ++i) {
    CObjectTree* n = CObjectTree::base->Child(i);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->Object()->Name(), names[i]);
  }
  EXPECT_NE(CObjectTree::MutexGet, nullptr);  // the tree is locked from the kernel on
  // "TASKTERMINATOR" holds slot 0; "MAIN" ran and ended.
  EXPECT_STREQ(tp->Record(0)->name, "TASKTERMINATOR");
  EXPECT_EQ(tp->Record(0)->priority, 34u);
  EXPECT_EQ(tp->Record(0)->stackSize, 512u);
  for (int i = 1; i < tp->Count(); ++i) {
    EXPECT_EQ(tp->Record(i)->inUse, 0) << i;
    EXPECT_STREQ(tp->Record(i)->name, "---") << i;
  }
  EXPECT_EQ(tp->Watermark(), 2u);
  EXPECT_EQ(tp->Terminated(), 1u);
  EXPECT_GT(lumoHeapDescriptor()->allocated, 0u);
}

TEST(Startup, AColdRestartInTheSameProcessRunsTheSameSequenceAgain) {
  for (int run = 0; run < 2; ++run) {
    board::Boot(ColdStart);
    EXPECT_EQ(board::RunFor(board::kSecond), board::RunResult::kIdle) << run;
    ASSERT_NE(CTaskPool::instance, nullptr);
    EXPECT_EQ(CTaskPool::instance->Terminated(), 1u) << run;
    EXPECT_EQ(CObjectTree::base->ChildCount(), 7u) << run;
    EXPECT_EQ(CQueuePool::instance->Count(), 1039u);
    board::Shutdown();
  }
}

TEST(Startup, TheBringUpStepsComeInTheirOrder) {
  int n = 0;
  sLumoBringUpStep const* steps = lumoBringUpSteps(&n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(steps[0].name, "logger");
  EXPECT_STREQ(steps[1].name, "kernel and pools");
}

}  // namespace
