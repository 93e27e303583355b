// The controller base on its own: start gate, internal commands, the order
// of internal commands and host commands, replies in the request's slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwtest/controller.h"
#include "lumo/CController.h"
#include "rtxcapi.h"

using namespace fwtest;

namespace {

std::vector<std::string> gEvents;

class TestController : public CController {
 public:
  explicit TestController(bool gate) : CController("CTL", nullptr, 50, gate, IOManager(), 1, nullptr, 0) {}
  int CmdInternalProcessor(unsigned int command) override {
    gEvents.push_back("internal " + std::to_string(command));
    return 0;
  }
  // Answers every command at once with 8 bytes.
  int CmdProcessor(void* buffer, unsigned int, unsigned int* word) override {
    gEvents.push_back("command " + std::to_string(static_cast<unsigned char*>(buffer)[4]));
    *word = 8;
    return 0;
  }
};

}  // namespace

TEST(ControllerBase, TheStartGateHoldsHostCommandsUntilTheFirstInternalCommand) {
  gEvents.clear();
  ASSERT_TRUE(RunBare([] {
    TestController* c = new TestController(true);
    c->Spawn(4096, 0, nullptr, false);
    Cmd a(1), b(2);
    IOHost().Queue(a.data, 16, 16);
    IOHost().Queue(b.data, 16, 16);
    IOHost().Ring();
    KS_yield();
    EXPECT_TRUE(IOHost().answers.empty());
    c->CmdInternal(7);
    KS_yield();
    // The internal command first, then both waiting commands in one pass, in ring order.
    ASSERT_EQ(IOHost().answers.size(), 2u);
    EXPECT_EQ(IOHost().answers[0].address, (uint64_t)(uintptr_t)a.data);
    EXPECT_EQ(IOHost().answers[0].length, 8u);
    EXPECT_EQ(IOHost().answers[1].address, (uint64_t)(uintptr_t)b.data);
    EXPECT_EQ(c->CommandsProcessed(), 2u);
    delete c;
    EXPECT_FALSE(IOHost().registered);
  }));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"internal 7", "command 1", "command 2"}));
}

TEST(ControllerBase, TheDieValueFirstEndsAGatedControllerWithoutServing) {
  gEvents.clear();
  ASSERT_TRUE(RunBare([] {
    TestController* c = new TestController(true);
    c->Spawn(4096, 0, nullptr, false);
    Cmd a(1);
    IOHost().Send(a.data, 16, 16);
    c->CmdInternal(CController::kDieCommand);
    for (int i = 0; i < 5 && IOHost().registered; ++i) KS_delay(0, 1);
    EXPECT_FALSE(IOHost().registered);
    EXPECT_TRUE(IOHost().answers.empty());
    delete c;  // its task has ended already
  }));
  EXPECT_TRUE(gEvents.empty());
}

TEST(ControllerBase, AnInternalCommandGoesBeforeAWaitingHostCommand) {
  gEvents.clear();
  ASSERT_TRUE(RunBare([] {
    TestController* c = new TestController(false);
    c->Spawn(4096, 0, nullptr, false);
    // A more urgent task makes both pending before the controller runs.
    Cmd a(3);
    IOHost().Queue(a.data, 16, 16);
    KS_defpriority(0, 10);
    IOHost().Ring();
    // The internal command's hand-over blocks this task; the controller then
    // finds both signalled and serves the internal command first.
    c->CmdInternal(9);
    KS_defpriority(0, 64);
    KS_yield();
    EXPECT_EQ(IOHost().answers.size(), 1u);
    delete c;
  }));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"internal 9", "command 3"}));
}

TEST(ControllerBase, PostCmdSynchronousWithoutASecondChannelSendsNothing) {
  ASSERT_TRUE(RunBare([] {
    TestController* c = new TestController(false);
    c->Spawn(4096, 0, nullptr, false);
    Cmd a(1);
    unsigned int word = 16;
    EXPECT_EQ(c->PostCmdSynchronous(a.data, 16, &word), -1);
    EXPECT_TRUE(IOHost().answers.empty());
    delete c;
  }));
}
