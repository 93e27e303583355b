// The debug agent answers every request through the host model's "DEBUG"
// channel; bad handles, names and text areas are refused and the agent keeps
// serving.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fwtest/board_test.h"
#include "lumo/CDebugAgent.h"
#include "lumo/CObject.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

class DebugAgent : public fwtest::BoardTest {
 protected:
  void SetUp() override { BootToStartupEnd(); }
  // Sends one request and returns the record as the agent left it.
  std::vector<uint8_t> Ask(uint16_t id, const std::function<void(uint8_t*)>& fill = {}, uint32_t size = 64,
                           uint32_t verbose = 0) {
    std::vector<uint8_t> r(size, 0);
    std::memcpy(&r[4], &id, 2);
    r[6] = 0xEE;  // status is the agent's to write
    std::memcpy(&r[8], &verbose, 4);
    if (fill) fill(r.data());
    size_t before = host->debugAnswers.size();
    uint32_t at = host->SendDebug(r.data(), size);
    EXPECT_NE(at, 0u);
    EXPECT_TRUE(RunUntil([&] { return host->debugAnswers.size() > before; }));
    EXPECT_EQ(host->debugAnswers.back().address, at);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(at));
    return std::vector<uint8_t>(p, p + size);
  }
  static uint16_t Status(const std::vector<uint8_t>& r) { return uint16_t(r[6] | (r[7] << 8)); }
  static uint32_t U(const std::vector<uint8_t>& r, size_t at) { return host::Load32(&r[at]); }
  static std::string Text(const std::vector<uint8_t>& r, size_t sizeAt) {
    uint32_t n = U(r, sizeAt);
    const char* s = reinterpret_cast<const char*>(&r[sizeAt + 4]);
    return std::string(s, strnlen(s, n));
  }
  static std::function<void(uint8_t*)> Put(size_t at, uint32_t v) {
    return [=](uint8_t* p) { host::Store32(p + at, v); };
  }
  static std::function<void(uint8_t*)> Name(const std::string& n) {
    return [=](uint8_t* p) { std::memcpy(p + 12, n.data(), std::min<size_t>(n.size(), 32)); };
  }
  uint32_t HandleOf(const char* name) { return uint32_t(uintptr_t(CObject::GetByName(name))); }
};

TEST_F(DebugAgent, WalksTheObjectTree) {
  auto root = Ask(kDbgRootGet);
  EXPECT_EQ(Status(root), 0);
  EXPECT_EQ(U(root, 12), uint32_t(uintptr_t(CRoot::Instance())));
  EXPECT_STREQ(reinterpret_cast<const char*>(&root[16]), "ROOT");

  auto env = Ask(kDbgEnvGet);
  EXPECT_EQ(U(env, 12), uint32_t(uintptr_t(CEnvironment::instance)));
  EXPECT_STREQ(reinterpret_cast<const char*>(&env[16]), "VARDO");
  uint32_t children = U(env, 52);
  EXPECT_GT(children, 10u);

  auto byName = Ask(kDbgObjectByName, Name("SharedMemoryManager"));
  EXPECT_EQ(Status(byName), 0);
  EXPECT_EQ(U(byName, 44), HandleOf("SharedMemoryManager"));

  auto count = Ask(kDbgChildCount, Put(12, U(env, 12)));
  EXPECT_EQ(U(count, 16), children);
  auto child = Ask(kDbgChildByIndex, [&](uint8_t* p) {
    host::Store32(p + 12, U(env, 12));
    host::Store32(p + 16, 0);
  });
  EXPECT_EQ(Status(child), 0);
  EXPECT_EQ(U(child, 20), uint32_t(uintptr_t(CObject::GetByName(reinterpret_cast<const char*>(&child[24])))));
  auto beyond = Ask(kDbgChildByIndex, [&](uint8_t* p) {
    host::Store32(p + 12, U(env, 12));
    host::Store32(p + 16, children);
  });
  EXPECT_EQ(Status(beyond), 0);
  EXPECT_EQ(U(beyond, 20), 0u);

  auto tree = Ask(
      kDbgObjectTree,
      [&](uint8_t* p) {
        host::Store32(p + 12, U(env, 12));
        host::Store32(p + 16, 4000);
      },
      4096);
  EXPECT_EQ(Status(tree), 0);
  std::string t = Text(tree, 16);
  EXPECT_NE(t.find("] + "), std::string::npos) << t;
  EXPECT_NE(t.find("|+ "), std::string::npos) << t;
  EXPECT_NE(t.find("DEBUG AGENT"), std::string::npos);
}

TEST_F(DebugAgent, ReadsAndSetsDebugLevels) {
  uint32_t h = HandleOf("SharedMemoryManager");
  auto set = Ask(kDbgLevelSet, [&](uint8_t* p) {
    host::Store32(p + 12, h);
    host::Store32(p + 16, 1000);
  });
  EXPECT_EQ(Status(set), 0);
  EXPECT_EQ(U(set, 16), 20u);  // previous level: every object starts at 20
  auto get = Ask(kDbgLevelGet, Put(12, h));
  EXPECT_EQ(U(get, 16), 255u);
  uint32_t env = uint32_t(uintptr_t(CEnvironment::instance));
  auto sub = Ask(kDbgLevelSetRecursive, [&](uint8_t* p) {
    host::Store32(p + 12, env);
    host::Store32(p + 16, 30);
  });
  EXPECT_EQ(Status(sub), 0);
  EXPECT_EQ(Ask(kDbgLevelGet, Put(12, h))[16], 30);
}

TEST_F(DebugAgent, TextGoesIntoTheRecordUpToItsArea) {
  auto small = Ask(kDbgTaskList, Put(12, 64), 128);
  EXPECT_EQ(Status(small), 0);
  EXPECT_LE(Text(small, 12).size(), 64u);
  EXPECT_EQ(small[12 + 4 + 64], 0);  // nothing written past the area
  auto big = Ask(kDbgTaskList, Put(12, 4000), 4096);
  EXPECT_NE(Text(big, 12).find("DEBUG AGENT"), std::string::npos) << Text(big, 12);
  auto pools = Ask(kDbgKernelPools, Put(12, 2000), 2048);
  EXPECT_NE(Text(pools, 12).find("  Semaphores: Total: 2688"), std::string::npos) << Text(pools, 12);
  auto cfg = Ask(kDbgEnvConfig, Put(12, 4000), 4096);
  EXPECT_NE(Text(cfg, 12).find("  System Clock : 24000000 Hz"), std::string::npos);
  auto heap = Ask(kDbgHeapStats, Put(12, 2000), 2048);
  EXPECT_EQ(Status(heap), 0);
  EXPECT_FALSE(Text(heap, 12).empty());
  auto mmu = Ask(kDbgMMULog, Put(12, 2000), 2048);
  EXPECT_NE(Text(mmu, 12).find("Buffers operations"), std::string::npos) << Text(mmu, 12);
  // The MMU manager's information: its object lines, then the history.
  auto mmuInfo = Ask(
      kDbgObjectInfo,
      [&](uint8_t* p) {
        host::Store32(p + 12, HandleOf("MMUManager"));
        host::Store32(p + 16, 2000);
      },
      2048);
  std::string t = Text(mmuInfo, 16);
  size_t history = t.find("  Buffers operations = ");
  ASSERT_NE(history, std::string::npos) << t;
  EXPECT_EQ(t.find("\n  ", t.find("debug level")), history - 1) << t;
}

TEST_F(DebugAgent, AnswersTheRemainingRequests) {
  uint32_t h = HandleOf("SharedMemoryManager");
  struct {
    uint16_t id;
    std::function<void(uint8_t*)> fill;
    uint32_t size;
    uint16_t status;
  } cases[] = {
      {kDbgKernelStats, Put(12, 0), 64, 0},
      {kDbgKernelStatsAll, Put(12, 0), 64, 0},
      {kDbgObjectInfo,
       [&](uint8_t* p) {
         host::Store32(p + 12, h);
         host::Store32(p + 16, 1000);
       },
       1024, 0},
      {kDbgObjectInfo, Put(12, h), 64, 0},  // to the logger, answered first
      {kDbgObjectInfoRecursive,
       [&](uint8_t* p) {
         host::Store32(p + 12, h);
         host::Store32(p + 16, 1000);
       },
       1024, 0},
      {kDbgFSMCount, {}, 64, 0},
      {kDbgFSMByIndex, Put(12, 1000), 64, 1},
      {kDbgFSMByName, Name("no-such-machine"), 64, 1},
      {kDbgIrqStats, Put(12, 0), 64, 0},
      {kDbgPerfStart, {}, 64, 0},
      {kDbgPerfStop, {}, 64, 0},
      {kDbgUnitTestStatus, {}, 64, 0},
      {kDbgSpecialFn, Put(12, h), 64, 0},
      {99, {}, 64, 2},
  };
  for (auto& c : cases) {
    auto r = Ask(c.id, c.fill, c.size);
    EXPECT_EQ(Status(r), c.status) << "request " << c.id;
  }
  auto info = Ask(
      kDbgObjectInfo,
      [&](uint8_t* p) {
        host::Store32(p + 12, h);
        host::Store32(p + 16, 1000);
      },
      1024);
  EXPECT_NE(Text(info, 16).find("Total number of successful allocations"), std::string::npos);
  auto unitTests = Ask(kDbgUnitTestStatus);
  EXPECT_EQ(U(unitTests, 12) | U(unitTests, 16) | U(unitTests, 20) | U(unitTests, 24), 0u);
}

TEST_F(DebugAgent, RefusesBadHandlesNamesAndAreasAndKeepsServing) {
  uint32_t notAnObject = uint32_t(uintptr_t(CEnvironment::instance->bootArgs));  // heap, but no object
  std::string name31(31, 'x'), name32(32, 'y');
  struct {
    const char* what;
    uint16_t id;
    std::function<void(uint8_t*)> fill;
    uint32_t size;
    uint16_t status;
  } cases[] = {
      {"null handle", kDbgChildCount, Put(12, 0), 64, 1},
      {"unaligned handle", kDbgLevelGet, Put(12, 0x00100004), 64, 1},
      {"handle in the shared window", kDbgLevelSet, Put(12, 0x00E00000), 64, 1},
      {"handle far away", kDbgSpecialFn, Put(12, 0xDEAD0000), 64, 1},
      {"heap block that is no object", kDbgObjectInfo, Put(12, notAnObject), 64, 1},
      {"machine handle that is no machine", kDbgFSMLevelGet, Put(12, notAnObject), 64, 1},
      {"log of no machine", kDbgFSMLog, Put(12, 0x00E00000), 64, 1},
      {"31 characters, unknown", kDbgObjectByName, Name(name31), 64, 1},
      {"32 characters", kDbgObjectByName, Name(name32), 64, 1},
      {"text area beyond the record", kDbgTaskList, Put(12, 100), 64, 1},
      {"object text area beyond the record", kDbgObjectTree, Put(16, 64), 64, 1},
      {"record shorter than its results", kDbgRootGet, {}, CDebugAgent::RequestGet(kDbgRootGet)->recordSize - 1u, 1},
  };
  for (auto& c : cases) {
    auto r = Ask(c.id, c.fill, c.size);
    EXPECT_EQ(Status(r), c.status) << c.what;
  }
  // A record the firmware must not touch: outside the shared window.
  size_t before = host->debugAnswers.size();
  ASSERT_TRUE(host->SendRaw("DEBUG", 0x00200000, 64, 0));
  ASSERT_TRUE(host->SendRaw("DEBUG", 0, 64, 0));
  ASSERT_TRUE(RunUntil([&] { return host->debugAnswers.size() == before + 2; }));
  EXPECT_EQ(host->debugAnswers[before].address, 0x00200000u);
  EXPECT_EQ(Status(Ask(kDbgRootGet)), 0);  // still serving
}

TEST_F(DebugAgent, ABurstLongerThanTheRingIsAnsweredInOrderInItsSlots) {
  std::vector<uint32_t> sent;
  std::vector<uint8_t> r(64, 0);
  uint16_t id = 4;
  std::memcpy(&r[4], &id, 2);
  size_t before = host->debugAnswers.size();
  for (uint32_t i = 0; i < 40; ++i) {
    host::Store32(&r[0], i);
    uint32_t at;
    while ((at = host->SendDebug(r.data(), 64)) == 0)  // ring full: let the firmware answer
      RunUntil([&] { return false; }, 10 * board::kMicrosecond);
    sent.push_back(at);
  }
  ASSERT_TRUE(RunUntil([&] { return host->debugAnswers.size() == before + 40; }));
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(host->debugAnswers[before + i].address, sent[i]);
    EXPECT_EQ(host::Load32(reinterpret_cast<uint8_t*>(uintptr_t(sent[i]))), i);
    EXPECT_EQ(host::Load32(reinterpret_cast<uint8_t*>(uintptr_t(sent[i])) + 12),
              uint32_t(uintptr_t(CRoot::Instance())));
  }
}

}  // namespace
