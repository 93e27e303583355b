// Time profiler ring and listing, and the in-memory text sink.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "fwtest/capture.h"
#include "lumo/CFile.h"
#include "lumo/CLogger.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

std::string& gOut = fwtest::Printed();

unsigned long long gNow;
unsigned long long Now() { return gNow; }
unsigned int Frequency() { return 1000; }  // ticks per second
unsigned int ToUs(unsigned int ticks) { return ticks * 1000; }

class Profiler : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    new CLogger(fwtest::CaptureVPrint, lumo_vsnprintf);
    gOut.clear();
    gNow = 0x100;
    p = new CTimeProfiler("Profiler", nullptr, 4, Now, Frequency, ToUs);
  }
  CTimeProfiler* p = nullptr;
};

TEST_F(Profiler, NothingIsRecordedOutsideARun) {
  EXPECT_EQ(CTimeProfiler::instance, p);
  p->Profiling("early");
  p->Profiling("early", 5);
  EXPECT_EQ(p->WriteIndex(), 0u);
  p->ProfilingBegin();
  p->Show();
  EXPECT_EQ(gOut, "  Profiling: start #0 (0x100) end #0 (0)\n");
  delete p;
  EXPECT_EQ(CTimeProfiler::instance, nullptr);
}

TEST_F(Profiler, TheRingKeepsTheLatestEventsAndMovesTheStart) {
  p->ProfilingBegin();
  gNow = 0x999;
  p->ProfilingBegin();  // a second begin during a run changes nothing
  EXPECT_EQ(p->StartTime(), 0x100u);
  for (unsigned i = 1; i <= 6; ++i) p->Profiling(("E" + std::to_string(i)).c_str(), 0x100 + i * 0x10);
  EXPECT_EQ(p->WriteIndex(), 2u);
  EXPECT_EQ(p->OldestIndex(), 3u);
  EXPECT_EQ(p->StartTime(), 0x140u);  // the time of E4, the oldest kept
  gNow = 0x200;
  p->ProfilingEnd();
  EXPECT_FALSE(p->RunOpen());
  p->Show();
  EXPECT_EQ(gOut,
            "  Profiling: start #3 (0x140) end #2 (0x200)\n"
            "EVT#3: E4 @ 0x140, (0.320000), diff: 0 us, delta: 16000 us\n"
            "EVT#0: E5 @ 0x150, (0.336000), diff: 16000 us, delta: 16000 us\n"
            "EVT#1: E6 @ 0x160, (0.352000), diff: 32000 us, delta: 16000 us\n");
}

TEST_F(Profiler, LabelsAreCutTo63Characters) {
  p->ProfilingBegin();
  std::string label(70, 'L');
  gNow = 0x123;
  p->Profiling(label.c_str());
  EXPECT_EQ(std::string(p->Event(0)->label), std::string(63, 'L'));
  EXPECT_EQ(p->Event(0)->time, 0x123u);
  EXPECT_EQ(p->QuickProfilingBegin(), 0x123u);
}

TEST_F(Profiler, DifferencesSurviveOneCounterWrap) {
  EXPECT_EQ(CTimeProfiler::Diff(10, 30), 20u);
  EXPECT_EQ(CTimeProfiler::Diff(0xFFFFFFF0u, 0x10), 0x10u + 0xFu);
}

TEST(TextSink, PrintAppendsWhileTheTextFits) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  CFile f(buf, 8);
  EXPECT_EQ(f.Print("%s", "abc"), 3);
  EXPECT_EQ(f.Left(), 5);
  char* cursor = f.Cursor();
  EXPECT_EQ(f.Print("%s", "0123456789"), 0);  // 10 characters, 5 bytes left
  EXPECT_EQ(f.Cursor(), cursor);
  EXPECT_EQ(f.Left(), 5);
  EXPECT_EQ(f.Print("%s", "vwxyz"), 0);  // it would lose its last character to the NUL
  EXPECT_EQ(f.Print("%d", 1234), 4);
  EXPECT_STREQ(buf, "abc1234");
  EXPECT_EQ(f.Left(), 1);
}

}  // namespace
