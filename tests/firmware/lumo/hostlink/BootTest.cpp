// The firmware boots against the host driver model: the handshake over the
// mailbox registers, the channel table, and the start-up lines on "TERMINAL".
#include <gtest/gtest.h>

#include "HostLinkBoard.h"
#include "lumo/lumoChannelTable.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using host::HostDriver;

TEST_F(HostLinkBoard, TheHandshakeRunsInOrderAndTheTableIsWhereTheHostExpects) {
  BootToReady();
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
  BootToReady();
  std::string text = host->TerminalText();
  for (const char* line : {"  Restart count : ", "  Platform : mode = TARGET, ID = 0x00c3a1", "  System Clock : 24000000 Hz\n",
                           "  Boot arguments entries : 0\n", "ExtraHeapAdd():52\n", "page wiring: disabled\n",
                           "mmu logger : disabled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  for (const auto& l : host->Terminal()) {
    EXPECT_EQ(l.kind, host::kPrint);
    EXPECT_LE(l.length, 128u);
    EXPECT_EQ(l.text.size(), std::min<size_t>(l.length, 127));
  }
}

TEST_F(HostLinkBoard, BootArgumentsAreCutToTheCapacity) {
  struct { size_t given; uint64_t kept; } cases[] = {{25, 20}, {3, 3}, {0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.given);
    host::Config config;
    for (size_t i = 0; i < c.given; ++i) config.bootArgs.push_back(0x100 + uint32_t(i));
    BootToReady(config);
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

TEST_F(HostLinkBoard, ChannelsAreFoundByTheirExactNames) {
  BootToReady();
  struct { const char* name; int manager; int index; } cases[] = {
      {"TERMINAL", 0, 0}, {"IO", 1, 0}, {"DEBUG", 1, 1}, {"BUF_H2T", 2, 0},
      {"BUF_T2H", 3, 0}, {"SHAREDMALLOC", 3, 1}, {"IO_T2H", 3, 2}};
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
