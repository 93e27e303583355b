// The firmware boots against the host driver model: the handshake over the
// mailbox registers, the channel table, and the start-up lines on "TERMINAL".
#include <gtest/gtest.h>

#include "fwtest/board_test.h"
#include "lumo/lumoChannelTable.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

using host::HostDriver;

TEST_F(HostLinkBoard, TheHandshakeRunsInOrderAndTheTableIsWhereTheHostExpects) {
  BootToStartupEnd();
  const auto& hs = host->Handshake();
  ASSERT_EQ(hs.size(), 3u);
  // firmware announces
  EXPECT_EQ(hs[0].reg[0], 7u);
  EXPECT_EQ(hs[0].reg[1], 44864u);
  EXPECT_EQ(hs[0].reg[2], 256u);
  EXPECT_EQ(hs[0].reg[3], 52u << 20);
  EXPECT_EQ(hs[0].reg[4], 0u);
  EXPECT_EQ(hs[0].reg[7], host::kReadyCode);
  // firmware has laid out the table at the rounded address
  EXPECT_EQ(host->TableAddress() % 64, 0x10u);
  EXPECT_EQ(hs[1].reg[0], (host->TableAddress() + 63) & ~63u);
  EXPECT_EQ(hs[1].reg[7], host::kReadyCode);
  // end of the bring-up
  EXPECT_EQ(hs[2].reg[0], 0u);
  EXPECT_EQ(hs[2].reg[3], 0u);
  EXPECT_LT(hs[0].at, hs[1].at);
  EXPECT_EQ(host->Failure(), "");
  EXPECT_EQ(host::CheckTable(reinterpret_cast<uint8_t*>(uintptr_t(host->TableStart())), host->TableStart()), "");
  EXPECT_LE(host->TableStart() + host::kTableUsed, host->TableAddress() + host::kTableSize);
}

TEST_F(HostLinkBoard, TheConfigurationListingArrivesAsTerminalEntries) {
  BootToStartupEnd();
  std::string text = host->TerminalText();
  std::string const heap = "ExtraHeapAdd():" + std::to_string(host::kExtraHeapRoom >> 20) + "\n";
  for (const char* line :
       {"  Restart count : ", "  Platform : mode = TARGET, ID = 0x00c3a1", "  System Clock : 24000000 Hz\n",
        "  Boot arguments entries : 0\n", heap.c_str(), "page wiring: disabled\n", "mmu logger : disabled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  for (const auto& l : host->Terminal()) {
    EXPECT_EQ(l.kind, host::kPrint);
    EXPECT_LE(l.length, 128u);
    EXPECT_EQ(l.text.size(), std::min<size_t>(l.length, 127));
  }
}

TEST_F(HostLinkBoard, BootArgumentsAreCutToTheCapacity) {
  struct {
    size_t given;
    uint64_t kept;
  } cases[] = {{25, 20}, {3, 3}, {0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.given);
    host::Config config;
    for (size_t i = 0; i < c.given; ++i) config.bootArgs.push_back(0x100 + uint32_t(i));
    BootToStartupEnd(config);
    CEnvironment* env = CEnvironment::instance;
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->bootArgCount, c.kept);
    uint32_t v = 0;
    if (c.kept) {
      EXPECT_EQ(env->BootArg(c.kept - 1, &v), 0);
      EXPECT_EQ(v, 0x100 + c.kept - 1);
    }
    EXPECT_EQ(env->BootArg(c.kept, &v), -1);
    TearDown();
  }
}

TEST_F(HostLinkBoard, TheListingPrintsBootArgumentsInRowsOfSix) {
  struct {
    size_t given;
    std::vector<std::string> rows;
  } cases[] = {
      {20,
       {"    0000: 0x000100 0x000101 0x000102 0x000103 0x000104 0x000105\n",
        "    0006: ", "    0012: ", "    0018: 0x112 0x113\n"}},
      {6, {"    0000: 0x100 0x101 0x102 0x103 0x104 0x105\n"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.given);
    host::Config config;
    for (size_t i = 0; i < c.given; ++i) config.bootArgs.push_back(0x100 + uint32_t(i));
    BootToStartupEnd(config);
    std::string text = host->TerminalText();
    size_t at = text.find("  Boot arguments entries : ");
    ASSERT_NE(at, std::string::npos);
    for (const auto& r : c.rows) {
      size_t next = text.find(r, at);
      EXPECT_NE(next, std::string::npos) << r << "\n" << text.substr(at, 400);
      if (next != std::string::npos) at = next;
    }
    TearDown();
  }
}

TEST_F(HostLinkBoard, AHostLogAreaTakesOverFromTerminal) {
  host::Config config;
  config.logAreaSize = 64 * 128;
  config.logEntrySize = 128;
  BootEnvironment(config);
  ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
  ASSERT_NE(host->LogArea(), 0u);
  EXPECT_EQ(CEnvironment::instance->logArea, host->LogArea());
  RunUntil([] { return false; }, board::kMillisecond);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(uintptr_t(host->LogArea()));
  std::string lines;
  for (uint32_t at = 128; at < config.logAreaSize; at += 128) lines += reinterpret_cast<const char*>(a + at);
  EXPECT_NE(lines.find("mmu logger : disabled\n"), std::string::npos) << lines;
  EXPECT_EQ(host->TerminalText().find("mmu logger : "), std::string::npos);
}

TEST(EnvironmentTexts, BuildTextsAreEmptyRatherThanCut) {
  char small[20], big[64];
  EXPECT_EQ(CEnvironment::LinkTime(small, sizeof small), 0u);  // 11 + 8 + 3 is not below 20
  EXPECT_STREQ(small, "");
  EXPECT_GT(CEnvironment::LinkTime(big, sizeof big), 0u);
  EXPECT_NE(std::string(big).find(" - "), std::string::npos);
  EXPECT_EQ(CEnvironment::Release(big, 2), 0u);
  EXPECT_EQ(CEnvironment::RepositoryInfo(big, sizeof big), 0u);  // no repository entries
}

TEST_F(HostLinkBoard, ChannelsAreFoundByTheirExactNames) {
  BootToStartupEnd();
  struct {
    const char* name;
    int manager;
    int index;
  } cases[] = {{"TERMINAL", 0, 0}, {"IO", 1, 0},           {"DEBUG", 1, 1}, {"BUF_H2T", 2, 0},
               {"BUF_T2H", 3, 0},  {"SHAREDMALLOC", 3, 1}, {"IO_T2H", 3, 2}};
  for (auto c : cases) {
    CChannelManager* m = nullptr;
    int i = -1;
    ASSERT_EQ(RealChannelGet(c.name, &m, &i), 0) << c.name;
    ASSERT_NE(m, nullptr);
    char expect[32];
    std::snprintf(expect, sizeof expect, "VARDOChMan%02d", c.manager);
    EXPECT_STREQ(m->Name(), expect);
    EXPECT_EQ(i, c.index);
  }
  EXPECT_EQ(RealChannelGet("io", nullptr, nullptr), -1);
  EXPECT_EQ(CEnvironment::instance->ChannelManagerGet("io"), nullptr);
  EXPECT_EQ(CEnvironment::instance->ChannelIndexGet("io"), 0);
}

}  // namespace
