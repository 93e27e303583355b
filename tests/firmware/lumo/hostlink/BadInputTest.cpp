// A host that misbehaves: bad addresses in its answers, answers given twice,
// doorbells without a slot, and boot blocks with unusable areas. The firmware
// refuses what it cannot use and keeps serving.
#include <gtest/gtest.h>

#include <cstring>

#include "fwtest/board_test.h"
#include "lumo/CDebugAgent.h"
#include "lumo/CLoggerInterProcessor.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

uint32_t gGot[4];

// The task's first request gets the bad answer; the second a good one.
void TwoAllocations() {
  gGot[0] = uint32_t(uintptr_t(CSharedMemory::Malloc(100, 0x4D495343u, 0, nullptr, 0, "t", 1)));
  gGot[1] = uint32_t(uintptr_t(CSharedMemory::Malloc(100, 0x4D495343u, 0, nullptr, 0, "t", 2)));
  gGot[2] = uint32_t(CSharedMemory::instance->Allocations());
}

TEST_F(HostLinkBoard, AllocationsAnsweredWithUnusableAddressesAreRefused) {
  struct {
    const char* what;
    uint32_t address;
  } cases[] = {
      {"inside firmware RAM", 0x00100000},
      {"outside the window", 0x7F000000},
      {"beyond the mapped window", uint32_t(board_shared_window().base + board_shared_window().size) - 0x1000},
      {"the cached alias", uint32_t(BOARD_SHARED_BASE | BOARD_SHARED_CACHED_ALIAS) + 0x5000000},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t bad = c.address;
    prepareHost = [bad](host::HostDriver& h) {
      auto n = std::make_shared<int>(0);
      h.spoilAllocation = [bad, n](uint32_t granted) {
        // the logger's block comes first; spoil the task's first request
        return ++*n == 2 ? bad : granted;
      };
    };
    RunInTask(TwoAllocations);
    EXPECT_EQ(gGot[0], 0u);
    EXPECT_NE(gGot[1], 0u);
    EXPECT_EQ(gGot[2], 2u);  // the logger's block and the good one
    TearDown();
  }
}

TEST_F(HostLinkBoard, AnAnswerGivenTwiceIsNotTakenForTheNextRequest) {
  prepareHost = [](host::HostDriver& h) { h.answerTwice = true; };
  RunInTask([] {
    TwoAllocations();
    gGot[3] = uint32_t(uintptr_t(CSharedMemory::Malloc(100, 0x4D495343u, 0, nullptr, 0, "t", 3)));
  });
  // Each request takes the answer in its own slot: three distinct blocks.
  EXPECT_NE(gGot[0], 0u);
  EXPECT_NE(gGot[1], 0u);
  EXPECT_NE(gGot[0], gGot[1]);
  EXPECT_NE(gGot[1], gGot[3]);
}

TEST_F(HostLinkBoard, ADoorbellWithoutASlotChangesNothing) {
  BootToStartupEnd();
  size_t before = host->debugAnswers.size();
  host->Ring(1u);  // "IO" and "DEBUG" rung, nothing written
  host->Ring(3u);
  RunUntil([] { return false; }, board::kMillisecond);
  EXPECT_EQ(host->debugAnswers.size(), before);
  uint8_t r[64] = {};
  r[4] = kDbgRootGet;
  ASSERT_NE(host->SendDebug(r, 64), 0u);
  ASSERT_TRUE(RunUntil([&] { return host->debugAnswers.size() == before + 1; }));
}

TEST_F(HostLinkBoard, UnusableBootBlockAreasAreIgnored) {
  struct {
    const char* what;
    std::function<void(uint8_t*)> edit;
    bool heap;
    bool logArea;
  } cases[] = {
      {"extra heap over the table",
       [](uint8_t* b) { host::Store32(b + host::boot::kExtraHeapBase, host::Load32(b + host::boot::kTableAddress)); },
       false, false},
      {"extra heap outside the window", [](uint8_t* b) { host::Store32(b + host::boot::kExtraHeapBase, 0x00100000); },
       false, false},
      {"extra heap size 0 with a base", [](uint8_t* b) { host::Store32(b + host::boot::kExtraHeapSize, 0); }, false,
       false},
      // Once appended the heap at the cached view of address 0, outside any mapping.
      {"extra heap base 0 with a size", [](uint8_t* b) { host::Store32(b + host::boot::kExtraHeapBase, 0); }, false,
       false},
      {"log area with entry size 0",
       [](uint8_t* b) {
         host::Store32(b + host::boot::kLogArea, uint32_t(BOARD_SHARED_BASE) + 0x20000);
         host::Store32(b + host::boot::kLogSize, 0x1000);
         host::Store32(b + host::boot::kLogEntrySize, 0);
       },
       true, false},
      // Its two u32 offsets were written unaligned.
      {"log area not 4-byte aligned",
       [](uint8_t* b) {
         host::Store32(b + host::boot::kLogArea, uint32_t(BOARD_SHARED_BASE) + 0x20001);
         host::Store32(b + host::boot::kLogSize, 0x1000);
         host::Store32(b + host::boot::kLogEntrySize, 128);
       },
       true, false},
      {"log area over the table",
       [](uint8_t* b) {
         host::Store32(b + host::boot::kLogArea, host::Load32(b + host::boot::kTableAddress));
         host::Store32(b + host::boot::kLogSize, 0x1000);
         host::Store32(b + host::boot::kLogEntrySize, 128);
       },
       true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto edit = c.edit;
    prepareHost = [edit](host::HostDriver& h) { h.editBootBlock = edit; };
    BootToStartupEnd();
    CEnvironment* env = CEnvironment::instance;
    EXPECT_EQ(env->extraHeapSize != 0, c.heap);
    EXPECT_EQ(env->extraHeapBase != 0, c.heap);
    EXPECT_EQ(env->logArea != 0, c.logArea);
    // Lines still reach "TERMINAL".
    std::string const added = "ExtraHeapAdd():" + std::to_string(c.heap ? host::kExtraHeapRoom >> 20 : 0);
    EXPECT_NE(host->TerminalText().find(added), std::string::npos) << added;
    TearDown();
  }
}

// Every device address is the physical base plus a firmware address: a base
// off the page grain (the PIO engine once fetched a read-back header four
// bytes past it) or one that wraps past 4 GiB stops the boot.
TEST_F(HostLinkBoard, UnusablePhysicalBasesStopTheBoot) {
  struct {
    uint32_t base;
    bool boots;
  } cases[] = {
      {0x80000004u, false}, {0x80000001u, false}, {0x80002000u, false}, {0xF0000000u, false}, {0x80010000u, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.base);
    uint32_t base = c.base;
    prepareHost = [base](host::HostDriver& h) {
      h.editBootBlock = [base](uint8_t* b) { host::Store32(b + host::boot::kPhysicalBase, base); };
    };
    BootEnvironment();
    EXPECT_EQ(RunToStartupEnd(20 * board::kMillisecond), c.boots) << host->TerminalText();
    TearDown();
  }
}

}  // namespace
