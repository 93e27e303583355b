// What the firmware reports about itself: the task table's stack figures as
// the host reads them from the debug agent, and the image's section sizes in
// the start-up lines.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include <rtxcapi.h>

#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "lumo/lumoStartup.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {

class StackFigures : public fwtest::BoardTest {};
class ImageSizes : public fwtest::BoardTest {};

// Stack asked of the task pool by the test tasks; the pool gives six times it.
constexpr unsigned long kAsked = 4096;
constexpr size_t kStack = kAsked * 6;
constexpr size_t kBlock = RTXC_STACK_BLOCK(kStack);
// The deep task writes a local array over 60% of its block.
constexpr size_t kDeepBytes = kBlock * 3 / 5;

volatile unsigned char gSink;

void Park() {
  for (;;) KS_suspend(0);
}

// Kept off the sanitizer's fake stack, so that the array is on the task's own.
__attribute__((noinline, no_sanitize("address"))) void UseStack() {
  volatile unsigned char area[kDeepBytes];
  for (size_t i = 0; i < kDeepBytes; ++i) area[i] = (unsigned char)i;
  gSink = area[kDeepBytes / 2];
}

void Deep() {
  UseStack();
  Park();
}

void Shallow() { Park(); }

void SpawnTestTasks() {
  CTaskPool::instance->Spawn("DeepStack", 60, kAsked, Deep, nullptr, false);
  CTaskPool::instance->Spawn("ShallowStack", 60, kAsked, Shallow, nullptr, false);
}

struct Row {
  bool marked = false;
  unsigned size = 0, max = 0;
};

// The rows of the task table: " %2s [%03x] | %p | %3d | 0x%08x | %p %#08x %#08x | %s".
std::map<std::string, Row> ParseTasks(const std::string& text) {
  std::map<std::string, Row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 6 || line[4] != '[') continue;
    size_t bar = line.rfind(" | ");
    size_t prev = line.rfind(" | ", bar - 1);
    if (bar == std::string::npos || prev == std::string::npos) continue;
    Row r;
    r.marked = line.compare(1, 2, "!!") == 0;
    char base[32];
    if (std::sscanf(line.c_str() + prev + 3, "%31s %x %x", base, &r.size, &r.max) != 3) continue;
    rows[line.substr(bar + 3)] = r;
  }
  return rows;
}

TEST_F(StackFigures, TheTaskListShowsAKnownStackUseAndMarksHalfAStack) {
  BootEnvironment({}, SpawnTestTasks);
  ASSERT_TRUE(RunToStartupEnd()) << host->Failure();
  RunFor(10 * board::kMillisecond);
  std::string text = DebugText(3);
  auto rows = ParseTasks(text);
  ASSERT_TRUE(rows.count("DeepStack") && rows.count("ShallowStack")) << text;

  // Figures are in the task's own terms: a block used over 60% reads as
  // that share of the stack, and earns the mark.
  const Row& deep = rows["DeepStack"];
  EXPECT_EQ(deep.size, kStack);
  EXPECT_GE(deep.max, kDeepBytes / RTXC_STACK_HOST_FACTOR);
  EXPECT_LE(deep.max, kStack);
  EXPECT_TRUE(deep.marked) << text;

  const Row& shallow = rows["ShallowStack"];
  EXPECT_EQ(shallow.size, kStack);
  EXPECT_GT(shallow.max, 0u);
  EXPECT_LT(shallow.max, kStack / 2);
  EXPECT_FALSE(shallow.marked) << text;
}

// After start-up and a round of host commands that log, answer and reach the
// camera controller, every task of the firmware has run on its own stack,
// within it and below the mark.
TEST_F(StackFigures, EveryFirmwareTaskRunsWithinHalfItsStack) {
  BootToReady();
  ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
  struct Cmd {
    uint32_t id, length, word;
  } cmds[] = {{CISP_CMD_PRINT_ENABLE, 12, 1},     {CISP_CMD_CONFIG_GET, 28, 0},   {CISP_CMD_BUILDINFO, 168, 0},
              {CISP_CMD_CONFIG_GET_EXT, 1056, 0}, {CISP_CMD_CH_INFO_GET, 256, 0}, {CISP_CMD_STOP, 12, 0}};
  for (const Cmd& c : cmds) Command(c.id, c.length, {c.word});
  std::string text = DebugText(3);
  if (std::getenv("VUNOISP_SHOW_TASKS")) std::fprintf(stderr, "%s", text.c_str());
  auto rows = ParseTasks(text);
  ASSERT_GE(rows.size(), 8u) << text;
  for (const char* name : {"TASKTERMINATOR", "VARDOChMan01", "DEBUG AGENT", "ISP", "RPCDaemon", "ISPPoolMan"})
    EXPECT_TRUE(rows.count(name)) << name;
  for (auto& [name, r] : rows) {
    SCOPED_TRACE(name);
    EXPECT_GT(r.max, 0u);
    EXPECT_LT(r.max, r.size);
    EXPECT_FALSE(r.marked) << text;
  }
}

void Overrun() {
  // Stands for a task that ran past the end of its block.
  for (int i = 0; i < CTaskPool::instance->Count(); ++i) {
    auto const* r = CTaskPool::instance->Record(i);
    if (r->inUse && r->task == KS_inqtask()) static_cast<unsigned char*>(r->stackBase)[8] = 0;
  }
  KS_delay(0, 1);
}

TEST_F(StackFigures, ATaskThatOverrunsItsStackStopsTheCoreWithItsNumber) {
  EXPECT_DEATH(
      {
        BootEnvironment({}, [] { CTaskPool::instance->Spawn("Overrun", 60, kAsked, Overrun, nullptr, false); });
        RunFor(10 * board::kMillisecond);
      },
      "rtxc: task [0-9]+ ran out of its stack \\(24576 bytes");
}

// ---- section sizes ----

struct Sizes {
  unsigned long long total = 0, a = 0, b = 0, c = 0, d = 0;
  unsigned hex = 0;
};

TEST_F(ImageSizes, TheStartUpLinesGiveTheSectionsOfTheLink) {
  BootToStartupEnd();
  std::string log = TerminalText();
  size_t t = log.find("  TEXT : "), d = log.find("  DATA : ");
  ASSERT_NE(t, std::string::npos) << log;
  ASSERT_NE(d, std::string::npos) << log;
  Sizes text, data;
  ASSERT_EQ(std::sscanf(log.c_str() + t, "  TEXT : %llu [%x] - text %llu, cstring  %llu, const %llu", &text.total,
                        &text.hex, &text.a, &text.b, &text.c),
            5);
  ASSERT_EQ(std::sscanf(log.c_str() + d, "  DATA : %llu [%x] - data %llu, bss %llu, common %llu, noinit %llu",
                        &data.total, &data.hex, &data.a, &data.b, &data.c, &data.d),
            6);
  EXPECT_EQ(text.total, text.a + text.b + text.c);
  EXPECT_EQ(data.total, data.a + data.b + data.c + data.d);
  EXPECT_EQ(text.hex, (unsigned)text.total);
  EXPECT_EQ(data.hex, (unsigned)data.total);

  // What holds the firmware is the image here (the firmware's shared
  // library, or the program it is linked into): its code, read-only data,
  // data and zero-filled data lie in the ranges the sizes give, counted from
  // the image's start. The firmware's own objects of each kind, where the
  // image's link placed them (a program may use copies of a library's data):
  // a function, a constant, the restart counter (initialised data) and the
  // suspend flag (zero-filled).
  Dl_info image{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&lumoImageSections), &image), 0);
  uintptr_t const base = reinterpret_cast<uintptr_t>(image.dli_fbase);
  void* handle = dlopen(image.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen(nullptr, RTLD_LAZY);
  ASSERT_NE(handle, nullptr);
  auto placed = [&](char const* name) { return dlsym(handle, name); };
  auto offset = [&](const void* p) { return (unsigned long long)(reinterpret_cast<uintptr_t>(p) - base); };
  const unsigned long long code = text.a, constEnd = text.a + text.c, dataEnd = constEnd + data.a;
  EXPECT_GT(code, 64u * 1024);  // the firmware's code alone is more
  EXPECT_LT(text.total + data.total, 1ull << 30);
  EXPECT_LT(offset(reinterpret_cast<const void*>(&lumoImageSections)), code);
  EXPECT_GE(offset(placed("sys_ram_base")), code);
  EXPECT_LT(offset(placed("sys_ram_base")), constEnd);
  EXPECT_GE(offset(placed("bsp_restart_cntr")), constEnd);
  EXPECT_LT(offset(placed("bsp_restart_cntr")), dataEnd);
  EXPECT_GE(offset(placed("suspended")), dataEnd);
  EXPECT_LT(offset(placed("suspended")), dataEnd + data.b + 4096);  // bss follows the data, page-aligned at most
  EXPECT_GT(data.b, 0u);
}

}  // namespace
