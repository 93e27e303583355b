// Log lines exactly as the firmware formats them, gating by debug level,
// and the shared log area.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

std::string& gOut = fwtest::Printed();

class Logger : public ::testing::Test {
 protected:
  // The captured text is one string shared by the tests here, so it is emptied before each of
  // them. The logger made here becomes CLogger::instance, the one behind the static CLogger calls.
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    gOut.clear();
    logger = new CLogger(fwtest::CaptureVPrint, lumo_vsnprintf);
  }
  void TearDown() override { delete logger; }

  // BuildMessageString takes a va_list, so this wrapper turns a call with plain arguments into
  // one. The result it passes on counts the terminating NUL, and 0 means that the buffer was too
  // small to use.
  static size_t Build(char* buf, size_t size, char const* prefix, char const* file, size_t line, char const* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = CLogger::BuildMessageString(buf, size, prefix, file, line, fmt, ap);
    va_end(ap);
    return n;
  }
  CLogger* logger = nullptr;
};

TEST_F(Logger, PositionedLinesCarryPrefixFileAndLine) {
  char buf[128];
  // The prefix takes 5 characters, the file 1, ", " 2, the line number 2, ": " 2, the message 3
  // and the newline 1. That makes 16, or 17 with the NUL.
  EXPECT_EQ(Build(buf, sizeof buf, "ERR: ", "a", 12, "x=%d", 5), 17u);
  EXPECT_STREQ(buf, "ERR: a, 12: x=5\n");
  // A null file drops the line number as well, so only the prefix and ": " stand before the
  // message.
  EXPECT_EQ(Build(buf, sizeof buf, "WRN: ", nullptr, 12, "no file"), std::strlen("WRN: : no file\n") + 1);
  EXPECT_STREQ(buf, "WRN: : no file\n");
  EXPECT_EQ(Build(buf, 2, "ERR: ", "a", 1, "x"), 0u);
  // A long line is cut to 126 characters and its newline.
  std::string longText(300, 'q');
  // The position text "ERR: f, 1: " uses 11 of the 126 characters, which leaves room for 115 of
  // the 300 letters.
  EXPECT_EQ(Build(buf, sizeof buf, "ERR: ", "f", 1, "%s", longText.c_str()), 128u);
  EXPECT_EQ(std::strlen(buf), 127u);
  EXPECT_EQ(buf[126], '\n');
  EXPECT_EQ(std::string(buf, 11), "ERR: f, 1: ");
}

TEST_F(Logger, EntryPointsPrintThroughTheirOutputs) {
  EXPECT_EQ(CLogger::Print("plain %d", 1), 7);
  EXPECT_EQ(CLogger::Log(" log%s", "!"), 5);
  CLogger::Error("ERR: ", "lumo/x.cpp", 42, "bad %s", "thing");
  EXPECT_EQ(gOut, "plain 1 log!ERR: lumo/x.cpp, 42: bad thing\n");
  gOut.clear();
  EXPECT_FALSE(gCLoggerAsserted);
  CLogger::assertEnabled = false;
  EXPECT_EQ(CLogger::Assert("ASSERT: ", "f", 3, "%s\n", "p != 0"), 0);
  EXPECT_TRUE(gCLoggerAsserted);  // set even when the line is not printed
  EXPECT_EQ(gOut, "");
  CLogger::assertEnabled = true;
  // The message ends in its own newline and the line builder adds another, hence the two at the
  // end of the expected text.
  CLogger::Assert("ASSERT: ", "f", 3, "%s\n", "p != 0");
  EXPECT_EQ(gOut, "ASSERT: f, 3: p != 0\n\n");
  gOut.clear();
  // printEnabled gates both Print and Log, while errorEnabled gates Error. A gated call returns 0
  // and sends nothing to the output.
  CLogger::printEnabled = false;
  CLogger::errorEnabled = false;
  EXPECT_EQ(CLogger::Print("x"), 0);
  EXPECT_EQ(CLogger::Log("x"), 0);
  EXPECT_EQ(CLogger::Error("ERR: ", "f", 1, "x"), 0);
  EXPECT_EQ(gOut, "");
  // A new logger enables everything again and clears the assertion flag.
  delete logger;
  // The new logger goes into the fixture's pointer because TearDown deletes whatever that pointer
  // holds.
  logger = new CLogger(fwtest::CaptureVPrint, lumo_vsnprintf);
  EXPECT_FALSE(gCLoggerAsserted);
  EXPECT_EQ(CLogger::instance, logger);
  EXPECT_GT(CLogger::Print("x"), 0);
}

class Gated : public CObject {
 public:
  Gated() : CObject("G", nullptr) {}
  void Both() {
    LUMO_ERR("e%d", 1);
    LUMO_WRN("w%d", 2);
  }
};

TEST_F(Logger, ErrorsFromLevel10WarningsFrom20) {
  Gated g;
  // The pairs 9/10 and 19/20 pin both thresholds as inclusive: level 10 already prints errors and
  // level 20 already prints warnings.
  struct {
    int level;
    bool error, warning;
  } const cases[] = {{0, false, false}, {9, false, false}, {10, true, false},
                     {19, true, false}, {20, true, true},  {40, true, true}};
  for (auto const& c : cases) {
    gOut.clear();
    g.DbgLevelSet(c.level);
    g.Both();
    EXPECT_EQ(gOut.find("ERR: ") != std::string::npos, c.error) << c.level;
    EXPECT_EQ(gOut.find("WRN: ") != std::string::npos, c.warning) << c.level;
  }
  gOut.clear();
  g.DbgLevelSet(20);
  g.Both();
  // The file is the source path from the tree's "firmware/" folder on.
  EXPECT_NE(gOut.find("ERR: lumo/core/LoggerTest.cpp, "), std::string::npos);
  EXPECT_NE(gOut.find(": e1\n"), std::string::npos);
  EXPECT_NE(gOut.find(": w2\n"), std::string::npos);
}

TEST_F(Logger, SourcePathsStartBelowTheFirmwareFolder) {
  EXPECT_STREQ(lumoSourcePath("/work/x/firmware/lumo/CObject.cpp"), "lumo/CObject.cpp");
  EXPECT_STREQ(lumoSourcePath("lumo/CObject.cpp"), "lumo/CObject.cpp");
}

// Shared area: header entry (write, read offsets) and 4 entries of 32 bytes.
struct Area {
  // The alignment lets the first two words be read as uint32_t offsets. Entry(0) is the header
  // itself, so log lines start at Entry(1), byte 32.
  alignas(8) char bytes[5 * 32];
  uint32_t Write() const { return reinterpret_cast<uint32_t const*>(bytes)[0]; }
  uint32_t Read() const { return reinterpret_cast<uint32_t const*>(bytes)[1]; }
  char const* Entry(int i) const { return bytes + 32 * i; }
};

// Equal offsets mean an empty area, so one of the four entries must stay free. Three lines move
// the write offset from 32 to 128. The fourth fills the entry at 128 and wraps the offset to 32,
// where the read offset stands, so that one moves on to 64. The fifth moves them to 64 and 96.
TEST_F(Logger, TheSharedAreaKeepsAtMostThreeUnreadLines) {
  Area area{};
  CLoggerSharedBuffer* shared = new CLoggerSharedBuffer(lumo_vsnprintf, area.bytes, sizeof area.bytes, 32);
  EXPECT_EQ(CLogger::instance, shared);
  EXPECT_EQ(area.Write(), 32u);
  EXPECT_EQ(area.Read(), 32u);
  CLogger::Print("one");
  CLogger::Log("two");
  CLogger::Error("ERR: ", "f", 7, "three");
  EXPECT_STREQ(area.Entry(1), "one");
  EXPECT_STREQ(area.Entry(2), "two");
  EXPECT_STREQ(area.Entry(3), "ERR: f, 7: three\n");
  EXPECT_EQ(area.Read(), 32u);
  CLogger::Print("four");
  EXPECT_STREQ(area.Entry(4), "four");
  EXPECT_EQ(area.Write(), 32u);
  EXPECT_EQ(area.Read(), 64u);  // the oldest line is dropped
  CLogger::Print("five");
  EXPECT_STREQ(area.Entry(1), "five");
  EXPECT_EQ(area.Read(), 96u);
  // A long print is cut to the entry.
  CLogger::Print("%s", std::string(100, 'z').c_str());
  // A 32-byte entry holds 31 characters and the NUL.
  EXPECT_EQ(std::strlen(area.Entry(2)), 31u);
  EXPECT_EQ(gOut, "");  // nothing went to the earlier logger's output
  delete shared;
}

TEST_F(Logger, ASpoiledOrUnusableSharedAreaIsNeverWrittenOutOfBounds) {
  Area area{};
  std::memset(area.bytes, 0x5a, sizeof area.bytes);
  CLoggerSharedBuffer* shared = new CLoggerSharedBuffer(lumo_vsnprintf, area.bytes, sizeof area.bytes, 32);
  // This offset lies far beyond the 160 bytes of the area. The next line lands in entry 1, so the
  // logger starts over at the first entry instead of using the offset.
  reinterpret_cast<uint32_t*>(area.bytes)[0] = 0xFFFFFF00u;  // the host spoils the write offset
  CLogger::Print("ok");
  EXPECT_STREQ(area.Entry(1), "ok");
  delete shared;
  // Sixteen bytes cannot hold even one 32-byte entry. With this area, as with the null one below,
  // the calls print nothing and return 0.
  char small[16];
  shared = new CLoggerSharedBuffer(lumo_vsnprintf, small, sizeof small, 32);
  EXPECT_EQ(CLogger::Print("x"), 0);
  EXPECT_EQ(CLogger::Error("ERR: ", "f", 1, "x"), 0);
  delete shared;
  shared = new CLoggerSharedBuffer(lumo_vsnprintf, nullptr, 4096, 0);
  EXPECT_EQ(CLogger::Print("x"), 0);
  delete shared;
}

}  // namespace
