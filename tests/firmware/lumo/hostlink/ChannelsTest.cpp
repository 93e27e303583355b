// Traffic on the host channels through the host model: host memory by tag,
// terminal lines and their kinds, a full terminal ring, and bursts longer
// than a ring on a request/reply and a one-way channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwtest/board_test.h"
#include "lumo/CLogger.h"
#include "lumo/CLoggerInterProcessor.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoArm.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

struct {
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> handles;
  int irqDuring = -1;
  uint64_t dropped = 0;
} gS;

TEST(SharedMemoryTags, TagsTravelPlainOrPacked) {
  struct {
    uint32_t tag, mode, word;
    int result;
  } cases[] = {
      {0x4D495343u, 1, 0x8016A663u, 0},  // "MISC"
      {0x004C4F47u, 1, 0x801031E7u, 0},  // "LOG"
      {0x4D495343u, 0, 0x4D495343u, 0},
      {0xCD495343u, 0, 0x4D495343u, 0},   // bit 31 cleared
      {0x412D4200u, 1, 0x412D4200u, -1},  // "A-B" is not packable: unchanged
      {0, 1, 0x80100000u, 0},
  };
  for (auto c : cases) {
    uint32_t w = 0;
    EXPECT_EQ(CSharedMemory::encode_handler[c.mode](c.tag, &w, c.mode), c.result) << std::hex << c.tag;
    EXPECT_EQ(w, c.word) << std::hex << c.tag;
  }
}

TEST_F(HostLinkBoard, HostMemoryIsAskedByTagAndGivenBack) {
  RunInTask([] {
    u32 h = 0;
    void* a = CSharedMemory::Malloc(1, 0x4D495343u, 0, &h, 0, "t", 1);
    void* b = CSharedMemory::Malloc(20000, 0x4D495343u, 0, nullptr, 1, "t", 2);
    gS.addresses = {uint32_t(uintptr_t(a)), uint32_t(uintptr_t(b))};
    gS.handles = {h};
    CSharedMemory::Free(a, h);
    CSharedMemory::Free(nullptr, 0);  // sends nothing
  });
  const auto& q = host->memoryRequests;
  ASSERT_GE(q.size(), 4u);
  // the first request is the logger's entry block, synchronous, raw tag
  EXPECT_EQ(q[0].argument, 0x004C4F47u);
  EXPECT_EQ(q[0].length, 512u * 128u);
  auto n = q.size();
  EXPECT_EQ(q[n - 3].address, 0u);
  EXPECT_EQ(q[n - 3].length, 16384u);  // 1 byte, one MMU page
  EXPECT_EQ(q[n - 3].argument, 0x4D495343u);
  EXPECT_EQ(q[n - 2].length, 32768u);
  EXPECT_EQ(q[n - 2].argument, 0x8016A663u);
  EXPECT_EQ(q[n - 1].address, gS.addresses[0]);  // the free
  EXPECT_EQ(q[n - 1].length, 0u);
  EXPECT_EQ(gS.handles[0], host->Memory().HandleOf(gS.addresses[0]) == 0 ? gS.handles[0] : 0u);
  EXPECT_NE(gS.handles[0], 0u);
  EXPECT_FALSE(host->Memory().Owns(gS.addresses[0]));
  EXPECT_TRUE(host->Memory().Owns(gS.addresses[1]));
  EXPECT_EQ(CSharedMemory::instance->Outstanding(), 2u);  // entry block and b
}

TEST_F(HostLinkBoard, ARefusedRequestGivesNullAndCountsNothing) {
  RunInTask(
      [] {
        uint64_t before = CSharedMemory::instance->Allocations();
        void* a = CSharedMemory::Malloc(100, 0x4D495343u, 0, nullptr, 0, "t", 1);
        gS.addresses = {uint32_t(uintptr_t(a)), uint32_t(CSharedMemory::instance->Allocations() - before)};
      },
      [] {
        host::Config c;
        return c;
      }());
  host->refuseAllocations = true;  // (too late for this run: see below)
  EXPECT_NE(gS.addresses[0], 0u);
  // Now with the host refusing.
  TearDown();
  RunInTask(
      [] {
        void* a = CSharedMemory::Malloc(100, 0x4D495343u, 0, nullptr, 0, "t", 1);
        gS.addresses = {uint32_t(uintptr_t(a)), uint32_t(CSharedMemory::instance->Allocations())};
      },
      [] {
        host::Config c;
        c.refuseAllocations = true;
        return c;
      }());
  EXPECT_EQ(gS.addresses[0], 0u);
  EXPECT_EQ(gS.addresses[1], 0u);
}

TEST_F(HostLinkBoard, TheSynchronousRequestCompletesWithInterruptsMasked) {
  RunInTask([] {
    int was = ArmDisableInterrupts();
    void* a = CSharedMemory::MallocSynchronous(100, 0x41424344u);
    gS.irqDuring = ArmGetInterruptState();
    CSharedMemory::FreeSynchronous(a);
    if (was) ArmEnableInterrupts();
    gS.addresses = {uint32_t(uintptr_t(a))};
  });
  EXPECT_NE(gS.addresses[0], 0u);
  EXPECT_EQ(gS.irqDuring, 0);
  EXPECT_EQ(host->memoryRequests[host->memoryRequests.size() - 2].argument, 0x41424344u);  // raw tag
  EXPECT_FALSE(host->Memory().Owns(gS.addresses[0]));
}

// A synchronous request while another task waits for its own answer: the
// host answers in order, so each caller must get the block it asked for.
TEST_F(HostLinkBoard, ASynchronousRequestWaitsForTheOneInFlight) {
  static uint32_t sleeping, polling;
  static bool pollerDone;
  sleeping = polling = 0;
  pollerDone = false;
  RunInTask([] {
    CTaskPool::instance->Spawn(
        "POLLER", 51, 4096,
        [] {
          polling = uint32_t(uintptr_t(CSharedMemory::MallocSynchronous(100, 0x42424242u)));
          pollerDone = true;
          CTaskPool::instance->Terminate(0);
        },
        nullptr, true);
    // Waits for the host's answer; the less urgent poller runs meanwhile.
    sleeping = uint32_t(uintptr_t(CSharedMemory::Malloc(40000, 0x41414141u, 0, nullptr, 0, "t", 1)));
    while (!pollerDone) KS_delay(0, 1);
  });
  ASSERT_NE(sleeping, 0u);
  ASSERT_NE(polling, 0u);
  EXPECT_EQ(host->Memory().TagOf(sleeping), 0x41414141u);
  EXPECT_EQ(host->Memory().SizeOf(sleeping), 49152u);
  EXPECT_EQ(host->Memory().TagOf(polling), 0x42424242u);
}

TEST_F(HostLinkBoard, TerminalLinesCarryTheirKindAndLength) {
  RunInTask([] {
    CLogger::Error("ERR: ", "a", 12, "x=%d", 5);
    std::string s(200, 'q');
    CLogger::Print("%s", s.c_str());
    CLogger::Log("log %d\n", 4);
    CLogger::Print("%s", "");  // empty: nothing sent
  });
  const auto& t = host->Terminal();
  ASSERT_GE(t.size(), 3u);
  const auto& e = t[t.size() - 3];
  EXPECT_EQ(e.kind, host::kError);
  EXPECT_EQ(e.text, "ERR: a, 12: x=5\n");
  EXPECT_EQ(e.length, 17u);
  EXPECT_EQ(t[t.size() - 2].kind, host::kPrint);
  EXPECT_EQ(t[t.size() - 2].length, 128u);
  EXPECT_EQ(t[t.size() - 2].text, std::string(127, 'q'));
  EXPECT_EQ(t.back().kind, host::kLog);
  EXPECT_EQ(t.back().text, "log 4\n");
}

TEST_F(HostLinkBoard, AFullTerminalRingDropsNewLinesAndKeepsUnreadOnes) {
  // The host reads only when the firmware waits: 600 lines in one go fill the
  // 512 slots, and the lines beyond are dropped without touching unread ones.
  RunInTask([] {
    KS_delay(0, 1);  // the host takes the start-up lines
    uint64_t before = CLoggerInterProcessor::dropped;
    for (int i = 0; i < 600; ++i) CLogger::Print("line %03d\n", i);
    gS.dropped = CLoggerInterProcessor::dropped - before;
  });
  const auto& t = host->Terminal();
  std::vector<std::string> lines;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].text.rfind("line ", 0) == 0) lines.push_back(t[i].text);
  ASSERT_EQ(lines.size(), 512u);
  for (int i = 0; i < 512; ++i) {
    char want[16];
    std::snprintf(want, sizeof want, "line %03d\n", i);
    EXPECT_EQ(lines[i], want);
  }
  EXPECT_EQ(gS.dropped, 88u);
}

TEST_F(HostLinkBoard, AOneWayBurstLongerThanTheRingArrivesInOrder) {
  RunInTask([] {
    for (int i = 0; i < 2000; ++i) {
      CLogger::Print("burst %04d\n", i);
      if (i % 256 == 255) KS_delay(0, 1);  // the host reads meanwhile
    }
    gS.dropped = CLoggerInterProcessor::dropped;
  });
  std::vector<std::string> lines;
  std::vector<uint32_t> entries;
  for (const auto& l : host->Terminal())
    if (l.text.rfind("burst ", 0) == 0) {
      lines.push_back(l.text);
      entries.push_back(l.address);
    }
  ASSERT_EQ(lines.size(), 2000u);
  // Entries are reused in turn: a line takes the entry of the line 512 before it.
  EXPECT_EQ(entries[0], entries[512]);
  EXPECT_NE(entries[0], entries[1]);
  for (int i = 0; i < 2000; i += 97) {
    char want[16];
    std::snprintf(want, sizeof want, "burst %04d\n", i);
    EXPECT_EQ(lines[i], want);
  }
  EXPECT_EQ(gS.dropped, 0u);
}

TEST_F(HostLinkBoard, TheWiringHistoryKeepsTheLast2048Requests) {
  static uint64_t total, first, zeroSize, nullAddress;
  RunInTask([] {
    CMMULogger* log = CMMU::instance->GetLoggerInstance();
    uint64_t before = log->Total();
    zeroSize = (uint64_t)CMMU::instance->WireShared(0x01000000, 0, 0, 1, false);
    nullAddress = (uint64_t)CMMU::instance->WireShared(0, 16, 0, 1, false);
    for (u32 i = 0; i < 2049; ++i) CMMU::instance->WireShared(0x01000000 + 0x1000 * i, 0x1000, 0, i, false);
    total = log->Total() - before;
    first = log->At(before + 2048)->line;  // overwrote the slot of the first of the 2049
  });
  EXPECT_EQ(zeroSize, 0u);
  EXPECT_EQ(nullAddress, 99u);
  EXPECT_EQ(total, 2049u);
  EXPECT_EQ(first, 2048u);
}

}  // namespace
