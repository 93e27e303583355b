// Kernel object pools and the task pool on the simulated board.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <board/board_devices.h>
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {

// The fixtures add nothing to BoardTest; they only sort the tests into suites by subject.
class Pools : public fwtest::BoardTest {};
class TaskPool : public fwtest::BoardTest {};
class Logging : public fwtest::BoardTest {};
class Objects : public fwtest::BoardTest {};

// The ids run from 2 to 1040, which makes 1039, and id 1 is the pool's own queue. Some queues may
// be in use already after the bring-up, so the number acquired is compared with Available(), not
// with Count().
TEST_F(Pools, QueuePoolNeverHandsOutItsOwnQueue) {
  std::set<long> ids;
  long last = -1;
  unsigned long countBefore = 0, availBefore = 0, availAfter = 0;
  u32 watermark = 0;
  // The body runs on the board and leaves its results in the locals; the checks follow when the
  // run is over. If the bring-up fails, the test ends here and does not check values that were
  // never filled in.
  ASSERT_EQ(BootBringUp([&] {
              CQueuePool* q = CQueuePool::instance;
              countBefore = q->Count();
              availBefore = q->Available();
              for (long id; (id = q->ObjectAcquire()) != 0;) ids.insert(id);
              // ObjectAcquire gives 0 when the pool is empty. The extra call shows that it keeps
              // doing so, and the start value -1 shows that the call was made.
              last = q->ObjectAcquire();
              watermark = q->Watermark();
              // Only the ids taken here go back, so the pool returns to the state it had before
              // the loop.
              for (long id : ids) q->Return(id);
              availAfter = q->Available();
            }),
            0);
  EXPECT_EQ(countBefore, 1039u);
  EXPECT_EQ(ids.size(), availBefore);
  EXPECT_EQ(ids.count(1), 0u);
  EXPECT_GE(*ids.begin(), 2);
  EXPECT_LE(*ids.rbegin(), 1040);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(watermark, 1039u);
  EXPECT_EQ(availAfter, availBefore);
}

// Ids come in rising order from 1, so the entry at index i is i + 1.
TEST_F(Pools, IdPoolsHandOutExactlyTheirCountFromOne) {
  std::vector<long> got;
  long after = -1;
  int badZero = 0, badHigh = 0;
  unsigned long availBad = 0, semaCount = 0, resCount = 0;
  ASSERT_EQ(BootBringUp([&] {
              CMailboxPool* m = CMailboxPool::instance;
              for (long id; (id = m->ObjectAcquire()) != 0;) got.push_back(id);
              after = m->ObjectAcquire();
              // got[5] is id 6, a valid one. The two calls after it use ids just outside the range
              // 1 to 128; both are refused with -1 and leave the free count alone.
              m->Return(got[5]);
              badZero = m->ObjectReturn(0);
              badHigh = m->ObjectReturn(129);
              availBad = m->Available();
              semaCount = CSemaphorePool::instance->Count();
              resCount = CResourcePool::instance->Count();
            }),
            0);
  ASSERT_EQ(got.size(), 128u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], long(i + 1));
  EXPECT_EQ(after, 0);
  EXPECT_EQ(badZero, -1);
  EXPECT_EQ(badHigh, -1);
  EXPECT_EQ(availBad, 1u);  // only the id really given back
  EXPECT_EQ(semaCount, 2688u);
  EXPECT_EQ(resCount, 512u);
}

TEST_F(Pools, SignalBudgetAndTimerTable) {
  int signals = 0, extra = -1;
  u64 freeAfterReturns = 0, signalWatermark = 0;
  int timers = 0;
  // Starts as a non-null value, so that the null checked later must come from Acquire.
  CLKBLK* overflow = reinterpret_cast<CLKBLK*>(1);
  u32 freeAfterForeign = 0, freeAfterReturn = 0;
  bool reacquired = false;
  ASSERT_EQ(BootBringUp([&] {
              CSignalPool* s = CSignalPool::instance;
              while (s->Acquire() == 1) ++signals;
              extra = s->Acquire();
              signalWatermark = s->Watermark();
              // Ten returns more than were acquired, 2186 against a total of 2176. The free count
              // has to stop at the total.
              for (int i = 0; i < signals + 10; ++i) s->Return();
              freeAfterReturns = s->Free();
              CTimerPool* t = CTimerPool::instance;
              std::vector<CLKBLK*> blocks;
              for (CLKBLK* b; (b = t->Acquire()) != nullptr;) blocks.push_back(b);
              timers = int(blocks.size());
              overflow = t->Acquire();
              // The address of the local vector lies outside the timer table. The pool ignores it,
              // so the free count stays 0 until a real block comes back.
              t->Return(reinterpret_cast<CLKBLK*>(&blocks));  // not one of its blocks
              freeAfterForeign = t->Free();
              t->Return(blocks[3]);
              freeAfterReturn = t->Free();
              reacquired = t->Acquire() != nullptr;
            }),
            0);
  EXPECT_EQ(signals, 2176);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(signalWatermark, 2176u);
  EXPECT_EQ(freeAfterReturns, 2176u);  // never above the total
  EXPECT_EQ(timers, 32);
  EXPECT_EQ(overflow, nullptr);
  EXPECT_EQ(freeAfterForeign, 0u);
  EXPECT_EQ(freeAfterReturn, 1u);
  EXPECT_TRUE(reacquired);
}

long gWaiter;
SEMA gSema;
// Notes its own task number first, so that the test can compare it with the waiting task which
// SemaStatus reports. The semaphore must be acquired before this task is spawned.
void Waiter() {
  gWaiter = KS_inqtask();
  KS_wait(gSema);
}

TEST_F(Pools, SemaphoreStatusTexts) {
  std::string pending, done, waiting;
  long waitingTask = -1;
  std::string listing;
  ASSERT_EQ(BootBringUp([&] {
              gSema = CSemaphorePool::instance->ObjectAcquire();
              KS_pend(gSema);
              pending = CSemaphorePool::SemaStatus(gSema, nullptr);
              KS_signal(gSema);
              done = CSemaphorePool::SemaStatus(gSema, nullptr);
              // The signal left the semaphore in its occurred state, in which KS_wait would return
              // at once. It is set pending again so that Waiter really blocks.
              KS_pend(gSema);
              // Waiter is more urgent than the start-up context and runs before Spawn returns, so
              // it is already waiting when the status is read.
              CTaskPool::instance->Spawn("Waiter", 50, 256, Waiter, nullptr, false);
              waiting = CSemaphorePool::SemaStatus(gSema, &waitingTask);
              CSemaphorePool::instance->Status(fwtest::CapturePrint, nullptr, false);
            }),
            0);
  EXPECT_EQ(pending, "Not occurred, nobody waiting");
  EXPECT_EQ(done, "Occurred, no task waiting");
  EXPECT_EQ(waiting, "Not occurred, task waiting");
  EXPECT_EQ(waitingTask, gWaiter);
  char line[128];
  std::snprintf(line, sizeof line, "    [%04u] task waiting [%04u: Waiter]\n", unsigned(gSema), unsigned(gWaiter));
  EXPECT_NE(fwtest::Printed().find("  Occurred semaphore list status:\n"), std::string::npos);
  EXPECT_NE(fwtest::Printed().find(line), std::string::npos);
}

// A task that ends itself.
int gBefore, gAfter;
// Terminate(0) means the calling task. The two counters show that the code before the call ran and
// the code after it did not.
void EndsItself() {
  ++gBefore;
  CTaskPool::instance->Terminate(0);
  ++gAfter;  // never reached
}

// Suspends the calling task, which then keeps its slot and its stack. The tests use it to fill the
// pool.
void Blocks() { KS_suspend(0); }

// The 1024 bytes asked for become 6 * 1024 = 6144. The record holds that size, while the heap
// gives up the larger or equal block that the port's macro works out for it.
TEST_F(TaskPool, StacksAreSixTimesTheSizeAsked) {
  u64 size = 0, allocated = 0;
  bool owns = false;
  u32 prio = 0;
  ASSERT_EQ(BootBringUp([&] {
              u64 before = lumoHeapDescriptor()->allocated;
              TASK t = CTaskPool::instance->Spawn("Sixfold", 60, 1024, Blocks, nullptr, false);
              // The record is looked up by task number, so the test does not depend on which slot
              // the new task got.
              for (int i = 0; i < CTaskPool::instance->Count(); ++i) {
                auto const* r = CTaskPool::instance->Record(i);
                if (r->inUse && r->task == t) {
                  size = r->stackSize;
                  owns = r->ownsStack;
                  prio = r->priority;
                }
              }
              allocated = lumoHeapDescriptor()->allocated - before;
            }),
            0);
  EXPECT_EQ(size, 6144u);
  EXPECT_TRUE(owns);
  EXPECT_EQ(prio, 60u);
  EXPECT_EQ(allocated, RTXC_STACK_BLOCK(6144u));  // the block a 6144-byte stack takes on this port
}

// Slot 0 belongs to the terminator, so the first spawned task gets slot 1. Ending it must clear
// the name to "---", make its label null and give back the whole stack, which leaves the free heap
// as it was before the spawn.
TEST_F(TaskPool, ATaskEndingItselfNeverRunsAgainAndItsSlotIsReused) {
  TASK first = 0;
  bool alive = true;
  char const* label = "x";
  u64 terminated = 0, freeBefore = 0, freeAfter = 0;
  int slotFirst = -1, inUseAfter = -1, refilled = 0;
  std::string slotName;
  ASSERT_EQ(BootBringUp([&] {
              CTaskPool* tp = CTaskPool::instance;
              freeBefore = lumoHeapDescriptor()->free;
              // "Quitter" takes the first free slot and runs at once; the
              // terminator (more urgent) ends it before Spawn returns here.
              first = tp->Spawn("Quitter", 40, 512, EndsItself, nullptr, false);
              slotFirst = 1;
              // Gives the other tasks time to run before the results are read.
              KS_delay(0, 5);
              alive = tp->IsAlive(first);
              label = tp->LabelGet(first);
              terminated = tp->Terminated();
              freeAfter = lumoHeapDescriptor()->free;
              inUseAfter = tp->InUse();
              slotName = tp->Record(slotFirst)->name;
              // Every one of the 127 slots can be taken again, the ended one too.
              while (tp->Spawn("Again", 50, 64, Blocks, nullptr, false) != 0) ++refilled;
            }),
            0);
  EXPECT_NE(first, 0);
  EXPECT_EQ(slotFirst, 1);
  EXPECT_EQ(gBefore, 1);
  EXPECT_EQ(gAfter, 0);
  EXPECT_FALSE(alive);
  EXPECT_EQ(label, nullptr);
  EXPECT_EQ(terminated, 1u);
  EXPECT_EQ(freeAfter, freeBefore);  // the stack went back to the heap
  EXPECT_EQ(inUseAfter, 1);
  EXPECT_EQ(slotName, "---");
  // The pool has 128 slots and the terminator keeps one. All the other 127 can be filled only if
  // the slot of the ended task is free again.
  EXPECT_EQ(refilled, 127);
}

// Spawn refuses the name "IDLETASK" and returns 0. Terminate returns -1 when no slot belongs to
// the task, be it the start-up context, named by its number or by 0, or the unknown number 999.
// Ending another live task returns 0, and that task is no longer alive right after the call.
TEST_F(TaskPool, RefusalsAndBadNumbers) {
  TASK idle = -1;
  int selfFromBoot = 0, bogus = 0, zeroTerm = 0, other = -5;
  TASK victim = 0;
  bool victimAlive = true;
  std::string abs0, term, own;
  char const* unknown = "x";
  ASSERT_EQ(BootBringUp([&] {
              CTaskPool* tp = CTaskPool::instance;
              idle = tp->Spawn("IDLETASK", 50, 256, Blocks, nullptr, false);
              selfFromBoot = tp->Terminate(KS_inqtask());  // the start-up context holds no slot
              zeroTerm = tp->Terminate(0);
              bogus = tp->Terminate(999);
              victim = tp->Spawn("Victim", 50, 256, Blocks, nullptr, false);
              other = tp->Terminate(victim);
              victimAlive = tp->IsAlive(victim);
              // Task number 0 is taken literally here and names the idle task. In LabelGet, 0
              // stands for the calling task instead.
              abs0 = tp->AbsoluteLabelGet(0);
              term = tp->LabelGet(tp->Record(0)->task);
              unknown = tp->LabelGet(12345);
            }),
            0);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(selfFromBoot, -1);
  EXPECT_EQ(zeroTerm, -1);
  EXPECT_EQ(bogus, -1);
  EXPECT_NE(victim, 0);
  EXPECT_EQ(other, 0);
  EXPECT_FALSE(victimAlive);
  EXPECT_EQ(abs0, "IDLETASK");
  EXPECT_EQ(term, "TASKTERMINATOR");
  EXPECT_EQ(unknown, nullptr);
}

std::string gOwnLabel;
// Reads its label through number 0, the calling task, and then stays suspended so that its slot
// remains taken.
void NamesItself() {
  gOwnLabel = CTaskPool::instance->LabelGet(0);
  KS_suspend(0);
}

// One task with a long name and 126 fillers make 127, and the terminator brings the pool to its
// full 128. The next Spawn returns 0. The 40-letter name is cut to 31.
TEST_F(TaskPool, ExhaustionLongNamesAndTheTaskTable) {
  int spawned = 0;
  TASK overflow = -1;
  u64 watermark = 0;
  int inUse = 0;
  std::string longName(40, 'T');
  ASSERT_EQ(BootBringUp([&] {
              CTaskPool* tp = CTaskPool::instance;
              tp->Spawn(longName.c_str(), 50, 64, NamesItself, nullptr, false);
              ++spawned;
              while (tp->Spawn("Filler", 50, 64, Blocks, nullptr, false) != 0) ++spawned;
              overflow = tp->Spawn("OneTooMany", 50, 64, Blocks, nullptr, false);
              watermark = tp->Watermark();
              inUse = tp->InUse();
              // Mark the first task's stack as used up to its middle.
              auto* r = const_cast<CTaskPool::sTaskRecord*>(tp->Record(1));
              static_cast<unsigned char*>(r->stackBase)[r->stackSize / 2] = 0;
              tp->List(fwtest::CapturePrint, "TASKS", true);
            }),
            0);
  EXPECT_EQ(spawned, 127);
  EXPECT_EQ(overflow, 0);
  EXPECT_EQ(watermark, 128u);
  EXPECT_EQ(inUse, 128);
  EXPECT_EQ(gOwnLabel, std::string(31, 'T'));
  std::string const& out = fwtest::Printed();
  EXPECT_NE(out.find("\n- TASKS ---"), std::string::npos);
  EXPECT_NE(out.find("    Task  _ Ctrl Block _ Pri _ State  _ Stack Base Size   Max    _ Name\n"), std::string::npos);
  EXPECT_NE(out.find("|  34 | "), std::string::npos);
  EXPECT_NE(out.find("| TASKTERMINATOR\n"), std::string::npos);
  // "!!" on the task whose stack reached half its size, and only there.
  size_t mark = out.find(" !! [");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_NE(out.substr(mark, out.find('\n', mark) - mark).find(std::string(31, 'T')), std::string::npos);
  EXPECT_EQ(out.find(" !! [", mark + 1), std::string::npos);
}

// The one task in use is the terminator, which the bring-up starts; that leaves 127 of the 128
// slots free.
TEST_F(TaskPool, InfoListsCountsAndTasks) {
  ASSERT_EQ(BootBringUp([&] { CTaskPool::instance->Info(fwtest::CapturePrint); }), 0);
  std::string const& out = fwtest::Printed();
  EXPECT_NE(out.find("OBJECT: TaskPool\n"), std::string::npos);
  EXPECT_NE(out.find("  pool = 128\n  in-use = 1, watermark = 1\n  free = 127\n  exchanged = 0\n"), std::string::npos);
}

// One mailbox is acquired before the listing, so that pool shows 1 in use and 127 free, while the
// signal and timer pools are still untouched.
TEST_F(Pools, InfoTextsOfTheIdPools) {
  ASSERT_EQ(BootBringUp([&] {
              CMailboxPool::instance->ObjectAcquire();
              CMailboxPool::instance->Info(fwtest::CapturePrint);
              CSignalPool::instance->Info(fwtest::CapturePrint);
              CTimerPool::instance->Info(fwtest::CapturePrint);
            }),
            0);
  std::string const& out = fwtest::Printed();
  EXPECT_NE(out.find("OBJECT: MailboxPool\n"), std::string::npos);
  EXPECT_NE(out.find("  pool = 128\n  in-use = 1, watermark = 1\n  free = 127zun\n"), std::string::npos);
  EXPECT_NE(out.find("  pool = 2176\n  in-use = 0, watermark = 0\n  free = 2176\n  exchanged = 0\n"),
            std::string::npos);
  EXPECT_NE(out.find("  pool = 32\n  in-use = 0, watermark = 0\n  free = 32\n  exchanged = 0\n"), std::string::npos);
}

// Print returns 0 in an interrupt handler and the console gets nothing from it. The same call from
// the start-up context returns its 10 characters.
TEST_F(Logging, LinesFromInterruptHandlersAreDropped) {
  int fromHandler = -1, fromTask = -1;
  ASSERT_EQ(BootBringUp([&] {
              board::SetLineHandler(40, [&] {
                fromHandler = CLogger::Print("in handler\n");
                board::LowerLine(40);
              });
              // The line is raised while interrupts are off, so the handler runs at a known point,
              // when they are enabled. The last call puts back the state found at the start.
              int was = board_irq_disable();
              board::RaiseLine(40);
              board_irq_enable();
              board_irq_restore(was);
              fromTask = CLogger::Print("from task\n");
            }),
            0);
  EXPECT_EQ(fromHandler, 0);
  EXPECT_EQ(fromTask, 10);
  EXPECT_EQ(board::Console().Output(), "from task\n");
}

int gAsserts, gAfterAssert, gAssertLine;
void Asserts() {
  ++gAsserts;
  // The assertion must stay on the very next line, because the expected log text is built from
  // this number. Anything put between the two breaks the test. gAsserts is 1 here, so the
  // condition is false.
  gAssertLine = __LINE__ + 1;
  LUMO_ASSERT(gAsserts == 2);
  ++gAfterAssert;  // never reached
}

TEST_F(Logging, LinesGoOutThroughTheConsoleUart) {
  ASSERT_EQ(BootBringUp([&] {
              CLogger::Print("plain %d\n", 1);
              CLogger::Error("ERR: ", "lumo/x.cpp", 9, "bad %s", "thing");
            }),
            0);
  EXPECT_EQ(board::Console().Output(), "plain 1\nERR: lumo/x.cpp, 9: bad thing\n");
}

// A failed assertion prints its line, sets the global flag and holds the task at that point. The
// counter behind the assertion stays 0, yet the task still counts as alive, unlike one that was
// terminated.
TEST_F(Logging, AFailedAssertionLogsAndStopsTheTask) {
  TASK t = 0;
  bool alive = false;
  ASSERT_EQ(BootBringUp([&] {
              t = CTaskPool::instance->Spawn("Asserter", 50, 256, Asserts, nullptr, false);
              KS_delay(0, 10);
              alive = CTaskPool::instance->IsAlive(t);
            }),
            0);
  EXPECT_EQ(gAsserts, 1);
  EXPECT_EQ(gAfterAssert, 0);
  EXPECT_TRUE(gCLoggerAsserted);
  EXPECT_TRUE(alive);  // stopped, not ended
  // The condition's own text is the message. The two newlines are the same as in a direct
  // CLogger::Assert call whose message ends in a newline.
  std::string want = "ASSERT: lumo/core/PoolsTest.cpp, " + std::to_string(gAssertLine) + ": gAsserts == 2\n\n";
  EXPECT_NE(board::UartText().find(want), std::string::npos) << board::UartText();
}

int gTreeDestroyed;
class Node : public CObject {
 public:
  Node(char const* n, CObject* p) : CObject(n, p) {}
  ~Node() override { ++gTreeDestroyed; }
};

// Builds a top node with three children and one leaf under each, seven in all, then deletes the
// top, which takes the rest along. The task ends itself afterwards.
void BuildsAndDestroysATree() {
  Node* top = new Node("Top", CRoot::Instance());
  for (int i = 0; i < 3; ++i) {
    char name[32];
    // The same buffer holds "TopCh01" and then "TopCh01Leaf", and is gone after the loop. The
    // lookup below still works because a node keeps its own copy of its name.
    Node* c = new Node(top->NameAppend(name, "Ch", i), top);
    new Node(c->NameAppend(name, "Leaf"), c);
  }
  top->DbgRecursiveSet(30);
  // Checks that a leaf two levels down can be found and got the new debug level. On a failure the
  // counter drops far below what the test expects.
  if (CObject::GetByName("TopCh01Leaf") == nullptr || CObject::GetByName("TopCh01Leaf")->DbgLevelGet() != 30)
    gTreeDestroyed = -100;
  delete top;
  CTaskPool::instance->Terminate(0);
}

TEST_F(Objects, TasksShareTheTreeUnderTheKernelLock) {
  int rootChildren = -1;
  ASSERT_EQ(BootBringUp([&] {
              CTaskPool::instance->Spawn("TreeA", 50, 256, BuildsAndDestroysATree, nullptr, false);
              CTaskPool::instance->Spawn("TreeB", 50, 256, BuildsAndDestroysATree, nullptr, false);
              KS_delay(0, 10);
              rootChildren = CRoot::Instance()->ChildTot();
            }),
            0);
  // Two tasks destroy seven nodes each, which makes 14. Both trees hung below the root object, so
  // it must have no children left.
  EXPECT_EQ(gTreeDestroyed, 14);
  EXPECT_EQ(rootChildren, 0);
  // The bring-up has installed a lock for the tree; before the kernel runs this pointer is null.
  EXPECT_NE(CObjectTree::MutexGet, nullptr);
}

}  // namespace
