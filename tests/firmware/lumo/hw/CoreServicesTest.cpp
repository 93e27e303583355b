// Exception names and report, cache maintenance by range, the performance
// counters and the build texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <board/board_devices.h>
#include "fwtest/board_test.h"
#include "lumo/CLogger.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoBuildInfo.h"
#include "lumo/lumoException.h"
#include "lumo/lumoPMU.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoMain.h"

namespace {

class CoreServicesTest : public fwtest::BoardTest {};

TEST(ExceptionNames, KindsAndFrameWords) {
  struct {
    unsigned kind;
    char const* name;
  } kinds[] = {{0, "Synchronous"}, {1, "IRQ"}, {2, "FIQ"}, {3, "SError"}, {4, "--INVALID--"}, {7, "--INVALID--"}};
  // Kinds past the last known one still give a printable text, while context indexes past the end
  // give null, so a caller has to test only the latter.
  for (auto const& k : kinds) EXPECT_STREQ(ARM_GetExceptionString(k.kind), k.name) << k.kind;
  EXPECT_STREQ(ARM_GetContextString(0), "LINK");
  EXPECT_STREQ(ARM_GetContextString(7), "SPSR");
  // The general registers follow eight other words, so register n has index n + 8: X29 is 37, the
  // last index with a name.
  EXPECT_STREQ(ARM_GetContextString(8), "X0");
  EXPECT_STREQ(ARM_GetContextString(37), "X29");
  EXPECT_EQ(ARM_GetContextString(38), nullptr);
  EXPECT_EQ(ARM_GetContextString(1000), nullptr);
}

// Shared by the report tests and only ever appended to, so each test clears it before it prints.
std::string gPrinted;
// Keeps at most 255 characters of a line, but returns the full length that vsnprintf reports.
int Capture(char const* format, va_list args) {
  char line[256];
  int n = vsnprintf(line, sizeof line, format, args);
  gPrinted += line;
  return n;
}

int gHandled = 0;
// Adds 10 to the kind so that a call with kind 0 would still differ from the initial 0. The return
// value 5 lets the test see that the caller passes the hook's result on.
int Handler(int kind, sExceptionFrame*) {
  gHandled = kind + 10;
  return 5;
}

TEST(ExceptionReport, PrinterListsTheFrameAndTheHandlerHookChains) {
  CLogger logger(Capture, vsnprintf);
  gPrinted.clear();
  sExceptionFrame frame{};
  frame.link = 0x1000;
  frame.lr = 0xABCDEF12;
  // Each register holds its own number, so a word printed under the wrong name shows up: X29 must
  // read 0x1D, which is 29.
  for (int i = 0; i < 30; ++i) frame.x[i] = uint64_t(i);
  bsp_physical_base_set(0x80000000);
  EXPECT_EQ(lumoPlatformExceptionPrinter(1, &frame), 0);
  char const* expectStart = "Exception:\n  Type: 1 (IRQ)\n  LINK: 0x0000000000001000\n  FLAGS: 0x0000000000000000\n";
  EXPECT_EQ(gPrinted.compare(0, strlen(expectStart), expectStart), 0) << gPrinted;
  size_t lines = 0;
  for (char c : gPrinted) lines += c == '\n';
  // Two heading lines, one line for each of the 38 frame words, then three closing lines: the task
  // line and the two of the backtrace part.
  EXPECT_EQ(lines, 2u + 38u + 3u);
  EXPECT_NE(gPrinted.find("   X29: 0x000000000000001D\n"), std::string::npos);
  EXPECT_NE(gPrinted.find("Possible Exception TASK = IDLETASK, PC: 0xABCDEF12\n"), std::string::npos);
  EXPECT_NE(gPrinted.find("Backtrace:: \n  Physical memory base : 0x80000000 \n"), std::string::npos);

  // Registering returns the hook that was there before. The null registration at the end therefore
  // gives back Handler, and also leaves no test hook behind for later tests.
  EXPECT_EQ(BSP_exception_register(Handler), nullptr);
  EXPECT_EQ(CommonCExceptionHandler(3, &frame), 5);
  EXPECT_EQ(gHandled, 13);
  EXPECT_EQ(BSP_exception_register(nullptr), Handler);
}

// The report names the task that was running when the exception came, and
// "IDLETASK" for the start-up context.
void FaultingTask() {
  sExceptionFrame frame{};
  frame.lr = 0x1234;
  lumoPlatformExceptionPrinter(0, &frame);
}

// The two reports use different lr values, 0x1234 in the task and 0x5678 in the start-up context,
// which ties each name to its own report. Each line is looked for anywhere in the text, so the
// order of the reports does not matter.
TEST_F(CoreServicesTest, PrinterNamesTheRunningTask) {
  gPrinted.clear();
  BootCore([] {
    ASSERT_EQ(lumoBringUpKernelAndPools(nullptr), 0);
    CLogger logger(Capture, vsnprintf);
    ASSERT_NE(CTaskPool::instance->Spawn("Faulting", 40, 1024, FaultingTask, nullptr, false), 0);
    sExceptionFrame frame{};
    frame.lr = 0x5678;
    lumoPlatformExceptionPrinter(0, &frame);
  });
  EXPECT_NE(gPrinted.find("Possible Exception TASK = Faulting, PC: 0x00001234\n"), std::string::npos) << gPrinted;
  EXPECT_NE(gPrinted.find("Possible Exception TASK = IDLETASK, PC: 0x00005678\n"), std::string::npos) << gPrinted;
}

TEST_F(CoreServicesTest, CacheRangeTouchesEveryLineOfTheRange) {
  BootCore([] {
    // Drops the operations logged up to here, so that the count of five covers the calls below and
    // nothing done during the boot.
    board::Core().lineOps.clear();
    WriteBackDataCacheRange(reinterpret_cast<void*>(0x1003), 0x40);
    InvalidateDataCacheRange(reinterpret_cast<void*>(0x2000), 0);
    WriteBackInvalidateDataCacheRange(reinterpret_cast<void*>(0x3040), 0x41);
    InvalidateDataCacheRange(reinterpret_cast<void*>(0x4000), 1);
  });
  auto const& ops = board::Core().lineOps;
  // Has to be an ASSERT, because the loop below indexes five entries.
  ASSERT_EQ(ops.size(), 5u);
  struct {
    char op;
    uintptr_t address;
  } expected[] = {{'c', 0x1000}, {'c', 0x1040}, {'f', 0x3040}, {'f', 0x3080}, {'i', 0x4000}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ops[i].op, expected[i].op) << i;
    EXPECT_EQ(ops[i].address, expected[i].address) << i;
  }
}

TEST_F(CoreServicesTest, PerformanceCounters) {
  // Static, because the body captures nothing and the checks after the boot need the values.
  static uint32_t cycles = 0, programmable = 0, other = 0;
  BootCore([] {
    EXPECT_EQ(pmuCounterProgrammableTotal(), 8);
    EXPECT_STREQ(pmuCounterProgrammableString(1), "SW Increment");
    pmuCounterProgrammableConfig(3, 0x11);
    EXPECT_STREQ(pmuCounterProgrammableString(3), "Cycle");
    // A second request counts the event asked for, not a mix with the first.
    pmuCounterProgrammableConfig(3, 0x04);
    // If the new event were merely ORed into the field, 0x11 and 0x04 would give 0x15.
    EXPECT_EQ(pmuCounterProgrammableEventCurrent(3), 0x04u);
    EXPECT_STREQ(pmuCounterProgrammableString(3), "Level 1 data cache access");
    pmuCounterProgrammableConfig(9, 0x31);
    // Counter 8 is usable and 9 is not, so the highest number equals the total. Configuring a
    // number beyond it changes nothing that the later checks see.
    EXPECT_STREQ(pmuCounterProgrammableString(9), "NOT AVAILABLE");
    pmuCounterProgrammableConfig(4, 0x30);
    EXPECT_STREQ(pmuCounterProgrammableString(4), "Attributable Level 2 instruction TLB access");
    EXPECT_EQ(pmuCounterProgrammableEventCurrent(3), 0x04u);  // neighbours keep their fields

    // Counter 8 gets the cycle event, so it must agree with the dedicated cycle counter over the
    // same stretch of time.
    pmuCounterProgrammableConfig(8, 0x11);
    pmuEnable();
    pmuCounterCycleStart();
    pmuCounterProgrammableStart(8);
    pmuCounterProgrammableStart(3);
    // Let 2 ms of virtual time pass.
    board::ScheduleIn(2 * board::kMillisecond, [] {});
    while (board::Now() < 2 * board::kMillisecond) board_poll_wait();
    // The counters are read while still running. The totals can be compared exactly because they
    // follow virtual time: 2 ms at 1 GHz is 2,000,000 cycles.
    cycles = pmuCounterCycleRead();
    programmable = pmuCounterProgrammableRead(8);
    other = pmuCounterProgrammableRead(3);
    pmuCounterCycleStop();
    pmuCounterProgrammableReset();
    EXPECT_EQ(pmuCounterCycleRead(), 0u);
  });
  EXPECT_EQ(cycles, 2000000u);        // 1 GHz of virtual time
  EXPECT_EQ(programmable, 2000000u);  // counter 8 selects the cycle event
  EXPECT_EQ(other, 0u);               // counter 3 counts cache accesses: none modelled
}

TEST(BuildInfo, TextsAsBuilt) {
  EXPECT_STREQ(GetApplication(), "xtw");
  EXPECT_STREQ(GetCompileMode(), "release");
  EXPECT_STREQ(GetDeviceName(), "zorvuza");
  // The link date and time differ from build to build, so only their shape is checked: that of
  // __DATE__ with 11 characters and __TIME__ with 8.
  EXPECT_EQ(strlen(GetLinkDate()), 11u);
  EXPECT_EQ(GetLinkDate()[3], ' ');
  EXPECT_EQ(GetLinkDate()[6], ' ');
  EXPECT_EQ(strlen(GetLinkTime()), 8u);
  EXPECT_EQ(GetLinkTime()[2], ':');
  EXPECT_LT(strlen(GetDisclaimer()), 48u);
  EXPECT_GT(strlen(GetRelease()), 0u);
  EXPECT_GT(strlen(GetToolchainName()), 0u);
  char const* name = nullptr;
  char const* version = nullptr;
  // The result is -1 for the named repositories too, although the name is filled in. A caller
  // cannot use the result to tell whether an entry exists.
  EXPECT_EQ(GetRepositoryInfo(0, &name, &version), -1);
  EXPECT_STREQ(name, "vunoisp");
  EXPECT_STREQ(version, "");
  EXPECT_EQ(GetRepositoryInfo(1, &name, &version), -1);
  EXPECT_STREQ(name, "lumo64_rtxc");
  EXPECT_EQ(GetRepositoryInfo(2, &name, &version), -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(GetRepositoryInfo(40, &name, &version), -1);
  EXPECT_STREQ(BSP_cacheType(), "WRITEBACK");
  EXPECT_STREQ(BSP_cacheArchitectureType(), "SEPARATE");
  EXPECT_STREQ(BSP_processorMode(), "");
}

}  // namespace
