// The debug agent as the host driver uses it: request records in host
// memory sent on "DEBUG", answered in their slots with a status and results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwtest/board_test.h"
#include "lumo/CDebugAgent.h"
#include "lumo/CFSM.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using host::Load32;
using host::Store32;

// Objects the boot body adds to the tree: a chain 12 levels deep under
// "Deep00" and one state machine "Gears".
CObject* gDeep[12];
void* gGears;
// A heap block that looks like an object (a copy of one, marker included)
// with a table pointer that leads nowhere: only the tree tells it apart.
void* gForged;
CObject* gLongName;
const char kLongName[] = "ThirtyOneCharactersLongName_xyz";
static_assert(sizeof kLongName == 32, "31 characters");

const sCFSMElem kGears[] = {FSMHeader("Gears"), FSMState(1, nullptr, nullptr), FSMEnd()};

void AddObjects() {
  CObject* parent = nullptr;
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Deep%02d", i);
    parent = gDeep[i] = new CObject(name, parent);
  }
  gGears = CFSM::instance->Create(kGears, nullptr, 1, 8, 0, 10);
  gLongName = new CObject(kLongName, nullptr);
  gForged = _lumoMalloc(sizeof(CObject) + 64);
  std::memcpy(gForged, static_cast<void*>(gDeep[0]), sizeof(CObject));
  const uintptr_t nowhere = 0x10;
  std::memcpy(gForged, &nowhere, sizeof nowhere);
}

struct Answer {
  std::vector<uint8_t> bytes;
  uint32_t length = 0, argument = 0;
  uint16_t status() const {
    uint16_t s;
    std::memcpy(&s, &bytes[6], 2);
    return s;
  }
  uint32_t At(size_t o) const { return Load32(&bytes[o]); }
  std::string Name(size_t o) const {
    return std::string(reinterpret_cast<const char*>(&bytes[o]), strnlen(reinterpret_cast<const char*>(&bytes[o]), 32));
  }
  std::string Text(size_t sizeAt) const {
    uint32_t n = At(sizeAt);
    const char* p = reinterpret_cast<const char*>(&bytes[sizeAt + 4]);
    return std::string(p, strnlen(p, n));
  }
};

class DebugAgent : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootEnvironment({}, AddObjects);
    ASSERT_TRUE(RunUntil([&] {
      return host->Running() && host->TerminalText().find("mmu logger : ") != std::string::npos;
    })) << host->Failure();
  }

  // A request of `length` bytes with id and verbose set; `fill` writes parameters.
  static std::vector<uint8_t> Record(uint16_t id, size_t length, bool verbose = false) {
    std::vector<uint8_t> r(length, 0);
    std::memcpy(&r[4], &id, 2);
    uint16_t poison = 0xBEEF;
    std::memcpy(&r[6], &poison, 2);
    Store32(&r[8], verbose ? 1 : 0);
    return r;
  }

  // A request of the size the agent's table gives it, plus `extra` bytes of text area.
  static std::vector<uint8_t> Request(uint16_t id, size_t extra = 0, bool verbose = false) {
    return Record(id, CDebugAgent::RequestGet(id)->recordSize + extra, verbose);
  }

  Answer Send(const std::vector<uint8_t>& record, uint32_t argument = 0x55) {
    size_t before = host->debugAnswers.size();
    uint32_t at = host->SendDebug(record.data(), uint32_t(record.size()), argument);
    EXPECT_NE(at, 0u);
    Answer a;
    if (!RunUntil([&] { return host->debugAnswers.size() > before; })) {
      ADD_FAILURE() << "no answer";
      a.bytes.assign(record.size(), 0);
      return a;
    }
    const host::Slot& s = host->debugAnswers.back();
    EXPECT_EQ(s.address, at);
    a.length = s.length;
    a.argument = s.argument;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(at));
    a.bytes.assign(p, p + record.size());
    return a;
  }

  static uint32_t H(const void* p) { return uint32_t(uintptr_t(p)); }
  void Settle() {
    RunUntil([] { return false; }, 10 * board::kMillisecond);
  }
};

TEST_F(DebugAgent, TheTreeIsWalkedFromTheRootAndByName) {
  Answer root = Send(Request(kDbgRootGet, 0, true));
  EXPECT_EQ(root.status(), 0);
  EXPECT_EQ(root.length, 56u);  // the slot comes back with its length and argument
  EXPECT_EQ(root.argument, 0x55u);
  EXPECT_EQ(root.At(12), H(CRoot::Instance()));
  EXPECT_EQ(root.Name(16), "ROOT");
  EXPECT_EQ(root.At(48), 20u);

  Answer env = Send(Request(kDbgEnvGet));
  EXPECT_EQ(env.status(), 0);
  EXPECT_EQ(env.At(12), H(CEnvironment::instance));
  EXPECT_EQ(env.Name(16), "VARDO");
  EXPECT_EQ(env.At(52), uint32_t(CEnvironment::instance->ChildTot()));

  auto byName = Request(kDbgObjectByName, 0, true);
  std::strcpy(reinterpret_cast<char*>(&byName[12]), "DEBUG AGENT");
  Answer agent = Send(byName);
  EXPECT_EQ(agent.status(), 0);
  EXPECT_EQ(agent.At(44), H(CEnvironment::instance->debugAgent));

  // The child by index names the same objects the tree holds.
  auto child = Request(kDbgChildByIndex, 0, true);
  Store32(&child[12], H(gDeep[0]));
  Store32(&child[16], 0);
  Answer c = Send(child);
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(c.At(20), H(gDeep[1]));
  EXPECT_EQ(c.Name(24), "Deep01");
  EXPECT_EQ(c.At(60), 1u);
  Store32(&child[16], 1);  // out of range: answered, no child
  c = Send(child);
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(c.At(20), 0u);

  auto tot = Request(kDbgChildCount);
  Store32(&tot[12], H(gDeep[10]));
  EXPECT_EQ(Send(tot).At(16), 1u);

  std::string log = host->TerminalText();
  EXPECT_NE(log.find("DEBUG AGENT: ROOT GET - Root handle : "), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG AGENT: OBJECT BY NAME - handle : "), std::string::npos);
  EXPECT_NE(log.find("Wrong child index: 1 > 1"), std::string::npos);
}

TEST_F(DebugAgent, DebugLevelsAreCappedAndAnswerThePreviousLevel) {
  auto set = Request(kDbgLevelSet);
  Store32(&set[12], H(gDeep[3]));
  Store32(&set[16], 1000);
  Answer a = Send(set);
  EXPECT_EQ(a.status(), 0);
  EXPECT_EQ(a.At(16), 20u);
  EXPECT_EQ(gDeep[3]->DbgLevelGet(), 255);

  auto get = Request(kDbgLevelGet);
  Store32(&get[12], H(gDeep[3]));
  EXPECT_EQ(Send(get).At(16), 255u);

  auto subtree = Request(kDbgLevelSetRecursive);
  Store32(&subtree[12], H(gDeep[5]));
  Store32(&subtree[16], 7);
  EXPECT_EQ(Send(subtree).At(16), 20u);
  EXPECT_EQ(gDeep[5]->DbgLevelGet(), 7);
  EXPECT_EQ(gDeep[11]->DbgLevelGet(), 7);
  EXPECT_EQ(gDeep[4]->DbgLevelGet(), 20);

  // State machines likewise.
  auto fsmSet = Request(kDbgFSMLevelSet);
  Store32(&fsmSet[12], H(gGears));
  Store32(&fsmSet[16], 300);
  EXPECT_EQ(Send(fsmSet).status(), 0);
  auto fsmGet = Request(kDbgFSMLevelGet);
  Store32(&fsmGet[12], H(gGears));
  EXPECT_EQ(Send(fsmGet).At(16), 255u);
}

TEST_F(DebugAgent, StateMachinesAreCountedAndFoundByIndexAndName) {
  Answer tot = Send(Request(kDbgFSMCount));
  ASSERT_GE(tot.At(12), 1u);
  bool found = false;
  for (uint32_t i = 0; i < tot.At(12); ++i) {
    auto byIndex = Request(kDbgFSMByIndex);
    Store32(&byIndex[12], i);
    Answer a = Send(byIndex);
    EXPECT_EQ(a.status(), 0);
    if (a.At(16) == H(gGears)) found = a.Name(20) == "Gears";
  }
  EXPECT_TRUE(found);
  auto out = Request(kDbgFSMByIndex);
  Store32(&out[12], tot.At(12));
  Answer o = Send(out);
  EXPECT_EQ(o.status(), 1);
  EXPECT_EQ(o.At(16), 0u);

  auto byName = Request(kDbgFSMByName);
  std::strcpy(reinterpret_cast<char*>(&byName[12]), "Gears");
  Answer n = Send(byName);
  EXPECT_EQ(n.status(), 0);
  EXPECT_EQ(n.At(44), H(gGears));
}

TEST_F(DebugAgent, TextGoesIntoTheAreaUpToItsSizeAndNoFurther) {
  auto tasks = Request(kDbgTaskList, 64 + 32);
  Store32(&tasks[12], 64);
  std::memset(&tasks[16 + 64], 0xA5, 32);
  Answer a = Send(tasks);
  EXPECT_EQ(a.status(), 0);
  std::string text = a.Text(12);
  EXPECT_LE(text.size(), 64u);
  EXPECT_GT(text.size(), 40u);
  for (size_t i = 16 + 64; i < a.bytes.size(); ++i) ASSERT_EQ(a.bytes[i], 0xA5) << i;  // nothing past the area

  // A large area takes the whole listing.
  auto all = Request(kDbgTaskList, 8192);
  Store32(&all[12], 8192);
  std::string list = Send(all).Text(12);
  EXPECT_NE(list.find("DEBUG AGENT"), std::string::npos) << list;
  EXPECT_NE(list.find("VARDOChMan03"), std::string::npos);
}

TEST_F(DebugAgent, TheObjectTreeIndentsAtMostNineBars) {
  auto tree = Request(kDbgObjectTree, 4096);
  Store32(&tree[12], H(gDeep[0]));
  Store32(&tree[16], 4096);
  Answer a = Send(tree);
  EXPECT_EQ(a.status(), 0);
  std::string text = a.Text(16);
  EXPECT_NE(text.find("- VARDO "), std::string::npos) << text;  // framed with the environment's delimiter
  EXPECT_NE(text.find("  [000] + "), std::string::npos) << text;
  EXPECT_NE(text.find("  [005] |||||+ "), std::string::npos) << text;
  char line[128];
  std::snprintf(line, sizeof line, "  [011] |||||||||+ %p - Deep11", static_cast<void*>(gDeep[11]));
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find("||||||||||"), std::string::npos);

  // Handle 0 means the root.
  Store32(&tree[12], 0);
  EXPECT_NE(Send(tree).Text(16).find("- ROOT"), std::string::npos);
}

TEST_F(DebugAgent, ObjectInformationGoesToTheAreaOrToTheLogger) {
  auto info = Request(kDbgObjectInfo, 2048);
  Store32(&info[12], H(gDeep[2]));
  Store32(&info[16], 2048);
  Answer a = Send(info);
  EXPECT_EQ(a.status(), 0);
  EXPECT_NE(a.Text(16).find("Deep02"), std::string::npos) << a.Text(16);
  Settle();
  EXPECT_EQ(host->TerminalText().find("Deep02"), std::string::npos);  // into the area only

  auto toLog = Request(kDbgObjectInfo);
  Store32(&toLog[12], H(gDeep[2]));
  EXPECT_EQ(Send(toLog).status(), 0);
  EXPECT_TRUE(RunUntil([&] { return host->TerminalText().find("Deep02") != std::string::npos; }));
}

// Every request that produces text, into an area of the record.
TEST_F(DebugAgent, EveryTextRequestWritesIntoItsArea) {
  struct Case {
    uint16_t id;
    uint32_t handle;
    const char* expect;
  };
  const Case cases[] = {
      {kDbgEnvConfig, 0, "  Restart count : "},
      {kDbgKernelStats, 0, ""},
      {kDbgKernelStatsAll, 0, ""},
      {kDbgTaskList, 0, "TASKTERMINATOR"},
      {kDbgHeapStats, 0, "free memory: "},
      {kDbgIrqStats, 0, "-----"},
      {kDbgKernelPools, 0, "  Mutexes: Total: "},
      {kDbgMMULog, 0, ""},
      {kDbgObjectTree, H(CEnvironment::instance), "DEBUG AGENT"},
      {kDbgObjectInfo, H(gDeep[1]), "Deep01"},
      {kDbgObjectInfoRecursive, H(gDeep[9]), "Deep11"},
      {kDbgFSMLog, H(gGears), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CDebugAgent::RequestGet(c.id)->name);
    const uint32_t area = 16384;
    const uint32_t at = CDebugAgent::RequestGet(c.id)->textAt;
    ASSERT_NE(at, 0u);
    auto r = Record(c.id, at + 4 + area + 16);
    Store32(&r[12], c.handle);
    Store32(&r[at], area);
    std::memset(&r[at + 4 + area], 0xA5, 16);
    Answer a = Send(r);
    EXPECT_EQ(a.status(), 0);
    std::string text = a.Text(at);
    EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    for (size_t i = at + 4 + area; i < a.bytes.size(); ++i) ASSERT_EQ(a.bytes[i], 0xA5);
  }
}

TEST_F(DebugAgent, StatisticsToTheLoggerOnlyWhenVerbose) {
  size_t before = host->TerminalText().size();
  EXPECT_EQ(Send(Request(kDbgHeapStats)).status(), 0);
  EXPECT_EQ(host->TerminalText().size(), before);  // quiet
  EXPECT_EQ(Send(Request(kDbgKernelPools, 0, true)).status(), 0);
  EXPECT_TRUE(RunUntil([&] { return host->TerminalText().find("  Semaphores: Total: ") != std::string::npos; }));
  auto pools = Request(kDbgKernelPools, 4096);
  Store32(&pools[12], 4096);
  EXPECT_NE(Send(pools).Text(12).find("  Queues: Total: "), std::string::npos);
}

TEST_F(DebugAgent, PerformanceCountersStartAndStop) {
  auto start = Request(kDbgPerfStart, 0, true);
  Store32(&start[12 + 4 * 2], 0x08);  // counter 2 counts an event
  EXPECT_EQ(Send(start).status(), 0);
  Answer stop = Send(Request(kDbgPerfStop, 0, true));
  EXPECT_EQ(stop.status(), 0);
  EXPECT_LE(stop.At(12), 8u);
  EXPECT_GT(stop.At(12), 0u);
  EXPECT_NE(host->TerminalText().find("  STOP CPU PERFORMANCE MONITOR"), std::string::npos);
}

TEST_F(DebugAgent, UnitTestStatusAndSpecialFunction) {
  Answer u = Send(Request(kDbgUnitTestStatus, 0, true));
  EXPECT_EQ(u.status(), 0);
  EXPECT_EQ(u.At(12), 0u);
  auto special = Request(kDbgSpecialFn, 0, true);
  Store32(&special[12], H(gDeep[0]));
  EXPECT_EQ(Send(special).status(), 0);
  EXPECT_TRUE(RunUntil([&] { return host->TerminalText().find("SPECIAL FN - object: ") != std::string::npos; }));
}

// Requests the host may get wrong: each is refused with status 1 (2 for an
// unknown id) and the agent goes on serving.
TEST_F(DebugAgent, BadRequestsAreRefusedAndServingGoesOn) {
  // Handles that are no object: 1, an address in the shared window that holds
  // no object, a heap address inside an object but not at its start, an
  // unmapped address, the handle of a state machine given as an object.
  uint32_t window = host->Memory().Allocate(4096, 0x58585800u);
  std::memset(reinterpret_cast<void*>(uintptr_t(window)), 0xFF, 4096);
  Store32(reinterpret_cast<uint8_t*>(uintptr_t(window)) + 4, kLumoReadyCode);  // a forged marker
  ASSERT_TRUE(CObject::IsObject(gForged));
  const uint32_t badHandles[] = {1, window, H(gDeep[0]) + 8, 0xFFFFF000u, 0x00004000u - 64, H(gGears), H(gForged)};
  const uint16_t objectRequests[] = {kDbgChildCount,          kDbgChildByIndex, kDbgObjectInfo,
                                     kDbgObjectInfoRecursive, kDbgLevelGet,     kDbgLevelSet,
                                     kDbgLevelSetRecursive,   kDbgSpecialFn,    kDbgObjectTree};
  for (uint32_t h : badHandles)
    for (uint16_t id : objectRequests) {
      SCOPED_TRACE(testing::Message() << CDebugAgent::RequestGet(id)->name << " handle " << std::hex << h);
      auto rec = Request(id, 0, true);
      Store32(&rec[12], h);
      Answer a = Send(rec);
      EXPECT_EQ(a.status(), 1);
    }
  for (uint32_t h : {1u, window, H(gDeep[0]), H(gForged)}) {
    for (uint16_t id : {kDbgFSMLevelGet, kDbgFSMLevelSet, kDbgFSMLog}) {
      auto rec = Request(id);
      Store32(&rec[12], h);
      EXPECT_EQ(Send(rec).status(), 1) << id << " " << h;
    }
  }
  EXPECT_NE(host->TerminalText().find("Wrong component handle : "), std::string::npos);

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint16_t status;
  };
  std::vector<Case> cases;
  {
    auto r = Request(kDbgObjectByName, 0, true);  // 32 characters, no NUL
    std::memset(&r[12], 'A', 32);
    cases.push_back({"object name without NUL", r, 1});
    auto f = Request(kDbgFSMByName, 0, true);
    std::memset(&f[12], 'B', 32);
    cases.push_back({"machine name without NUL", f, 1});
    auto u = Request(kDbgObjectByName, 0, true);
    std::strcpy(reinterpret_cast<char*>(&u[12]), "NoSuchObject");
    cases.push_back({"unknown name", u, 1});
    auto t = Request(kDbgTaskList, 64);
    Store32(&t[12], 65);
    cases.push_back({"area one byte past the record", t, 1});
    auto t2 = Request(kDbgObjectTree);
    Store32(&t2[16], 0xFFFFFFF0u);
    cases.push_back({"area size that wraps", t2, 1});
    auto s = Record(kDbgChildByIndex, 40);
    Store32(&s[12], H(gDeep[0]));
    cases.push_back({"record too short for its results", s, 1});
    cases.push_back({"unknown id", Record(77, 64), 2});
  }
  for (auto& c : cases) {
    Answer a = Send(c.record);
    EXPECT_EQ(a.status(), c.status) << c.what;
    // Nothing but the status changed.
    std::vector<uint8_t> expect = c.record;
    std::memcpy(&expect[6], &a.bytes[6], 2);
    EXPECT_EQ(a.bytes, expect) << c.what;
  }
  std::string log = host->TerminalText();
  EXPECT_NE(log.find("String name too long [> 31]"), std::string::npos) << log;
  EXPECT_NE(log.find("No object with such name : "), std::string::npos);

  // 31 characters are a name.
  auto longest = Request(kDbgObjectByName);
  std::memcpy(&longest[12], kLongName, 32);
  EXPECT_EQ(Send(longest).At(44), H(gLongName));

  // Serving goes on.
  auto ok = Request(kDbgObjectByName);
  std::strcpy(reinterpret_cast<char*>(&ok[12]), "Deep07");
  EXPECT_EQ(Send(ok).At(44), H(gDeep[7]));
}

TEST_F(DebugAgent, ASlotOutsideTheWindowIsAnsweredUntouchedAndServingGoesOn) {
  const uint32_t addresses[] = {0, 0x00200000u /* firmware RAM */, 0xF0000000u};
  for (uint32_t address : addresses) {
    size_t before = host->debugAnswers.size();
    ASSERT_TRUE(host->SendRaw("DEBUG", address, 64, 9));
    ASSERT_TRUE(RunUntil([&] { return host->debugAnswers.size() > before; }));
    EXPECT_EQ(host->debugAnswers.back().address, address);
  }
  EXPECT_NE(host->TerminalText().find("is not in the shared window"), std::string::npos);
  EXPECT_EQ(Send(Request(kDbgRootGet)).status(), 0);
}

TEST_F(DebugAgent, RequestsBeyondTheSlotCountAreAnsweredInOrder) {
  std::vector<uint32_t> sent;
  for (int i = 0; i < 8; ++i) {
    auto rec = Request(kDbgLevelGet);
    Store32(&rec[12], H(gDeep[i]));
    sent.push_back(host->SendDebug(rec.data(), 20, uint32_t(i)));
  }
  ASSERT_TRUE(RunUntil([&] { return host->debugAnswers.size() >= 8; }));
  for (int i = 8; i < 20; ++i) {
    auto rec = Request(kDbgLevelGet);
    Store32(&rec[12], H(gDeep[i % 12]));
    sent.push_back(host->SendDebug(rec.data(), 20, uint32_t(i)));
    ASSERT_NE(sent.back(), 0u) << i;
    ASSERT_TRUE(RunUntil([&] { return host->debugAnswers.size() >= size_t(i + 1); }));
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(host->debugAnswers[i].address, sent[i]);
    EXPECT_EQ(host->debugAnswers[i].argument, i);
  }
}

}  // namespace
