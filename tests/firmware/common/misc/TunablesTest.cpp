// The tunable manager writing its tables into the ISP's register blocks, the
// warp domain it powers for the writes, and the performance-monitor task.
#include <gtest/gtest.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/misc/TunableManager.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

using Tunables = fwtest::BoardTest;
constexpr uint64_t kPipe0 = 0x212000000ull, kPipe1 = 0x212100000ull, kRow = 0x5DC;  // {0x5DC, 0x1FF01FF, v}

uint32_t At(uint64_t a) { return uint32_t(board::HostRead(a, 4)); }

TEST_F(Tunables, CreatedOnceForItsChipsAndLoadedAtCreation) {
  static TunableManager *none, *first, *second;
  static uint32_t staticRow, glentRow, ctrlRow, defaultRow;
  static u32 saved;
  ASSERT_TRUE(RunInTask([] {
    none = TunableManager::Create(7, 2, CEnvironment::instance);
    first = TunableManager::Create(9, 2, CEnvironment::instance);
    second = TunableManager::Create(9, 2, CEnvironment::instance);
    staticRow = At(0x21210014Cull);
    glentRow = At(0x212210000ull + 0x2E004);
    ctrlRow = At(0x2122A8900ull);
    defaultRow = At(kPipe1 + kRow);
    saved = first->PipeGet(0)->saveCount;
    delete first;
  }));
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(staticRow & 0xF0F, 0x303u);
  EXPECT_EQ(glentRow & 0xFF, 0x36u);
  EXPECT_EQ(ctrlRow & 7, 5u);
  EXPECT_EQ(defaultRow & 0x1FF01FF, 8u);
  // Only the first load of a pipe is recorded: one entry per triple.
  EXPECT_EQ(saved, 266u);
}

TEST_F(Tunables, AModeIsWrittenOncePerPipeAndAChangeReloadsBoth) {
  static uint32_t v[6];
  static bool loaded1;
  ASSERT_TRUE(RunInTask([] {
    auto* t = static_cast<VunoTunableManager*>(TunableManager::Create(11, 2, CEnvironment::instance));
    t->LoadTunables(0, 2);
    v[0] = At(kPipe0 + kRow);
    board::HostWrite(kPipe0 + kRow, 0, 4);
    t->LoadTunables(0, 2);  // loaded in this mode: nothing written
    v[1] = At(kPipe0 + kRow);
    t->LoadTunables(1, 2);  // pipe 1 only
    v[2] = At(kPipe1 + kRow);
    v[3] = At(kPipe0 + kRow);
    t->LoadTunables(0, 3);
    v[4] = At(kPipe0 + kRow);
    loaded1 = t->LoadedGet(1);
    board::HostWrite(kPipe1 + kRow, 0, 4);
    t->LoadTunables(1, 9);  // no table: nothing written
    v[5] = At(kPipe1 + kRow);
    t->ReLoadStaticTunables(2);
    t->LoadTunables(2, 0);  // no such pipe
    delete t;
  }));
  EXPECT_EQ(v[0] & 0x1FF01FF, 4u);
  EXPECT_EQ(v[1], 0u);
  EXPECT_EQ(v[2] & 0x1FF01FF, 4u);
  EXPECT_EQ(v[3], 0u);
  EXPECT_EQ(v[4] & 0x1FF01FF, 6u);
  EXPECT_FALSE(loaded1);
  EXPECT_EQ(v[5], 0u);
  EXPECT_TRUE(Has("unsupported tunableMode=9"));
  EXPECT_TRUE(Has("unsupported staticTunable=2"));
  EXPECT_TRUE(Has("LoadTunables: pipe 2 refused"));
}

// A register on the warp domain's unit that answers at once.
struct InstantPmu : board::Device {
  uint32_t reg[8] = {};
  int ups = 0, downs = 0;
  uint64_t Read(uint64_t o, unsigned) override {
    uint32_t w = reg[(o / 8) & 7];
    return (w & ~0xFFu) | (w == 0x3FF ? 0xFF : 0);
  }
  void Write(uint64_t o, uint64_t v, unsigned) override {
    reg[(o / 8) & 7] = uint32_t(v);
    if (o / 8 == 3) (v == 0x3FF ? ups : downs)++;
  }
};

TEST_F(Tunables, TheWarpDomainIsPoweredForTheWritesWhenItIsOff) {
  static InstantPmu pmu;
  static bool offAfter;
  ASSERT_TRUE(RunInTask([] {
    board::MapDevice(0x400003000ull, 0x40, &pmu);
    auto* p = new CPowerControlServiceVuno("TESTProcPower", CEnvironment::instance);
    p->SetPMUBaseAddress((void*)0x3000);
    p->PowerServiceEnable(1);
    p->PowerControl(3, false);
    auto* t = TunableManager::Create(10, 2, CEnvironment::instance);
    t->LoadTunables(0, 1);
    offAfter = !p->GetPowerStatus(3);
    delete t;
    delete p;
    board::UnmapDevice(&pmu);
  }));
  // Up and down around each pipe's load at creation and the mode change.
  EXPECT_EQ(pmu.ups, 3);
  EXPECT_EQ(pmu.downs, 4);
  EXPECT_TRUE(offAfter);
}

TEST_F(Tunables, ThePerformanceMonitorSamplesUntilAborted) {
  static u32 mode, interval;
  static u64 samples;
  static TASK running, after;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* t = TunableManager::Create(10, 2, CEnvironment::instance);
        t->Spawn(0x00320001);
        mode = t->PerfModeGet();
        interval = t->PerfIntervalGet();
        running = t->PerfTaskGet();
        KS_delay(0, 225);
        t->Spawn(0x00100002);  // one runs already: refused
        t->Abort();
        KS_delay(0, 60);
        samples = t->PerfSamplesGet();
        after = t->PerfTaskGet();
        delete t;
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(interval, 50u);
  EXPECT_NE(running, 0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(samples, 5u);  // at 0, 50, 100, 150, 200 ms
  EXPECT_TRUE(Has("trying to spawn a perf monitor task where there is one alrea!!."));
  EXPECT_TRUE(Has("This function should be override in child class"));
}

// A mode change updates the ISP register configuration's default image first.
TEST_F(Tunables, AModeChangeUpdatesTheDefaultRegisterImage) {
  static u32 before, after, same;
  ASSERT_TRUE(RunInTask([] {
    CIspHWRegConfigVuno::Init(2, 2);
    auto* t = TunableManager::Create(10, 2, CEnvironment::instance);
    CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
    if (image == nullptr) return;
    image->ReadRegValue(kRow, &before);
    t->LoadTunables(0, 3);
    image->ReadRegValue(kRow, &after);
    image->WriteRegValue(kRow, 0);
    t->LoadTunables(1, 3);  // same mode: the image is left alone
    image->ReadRegValue(kRow, &same);
    delete t;
    CIspHWRegConfigVuno::Destroy();
  }));
  EXPECT_NE(before & 0x1FF01FF, 6u);
  EXPECT_EQ(after & 0x1FF01FF, 6u);
  EXPECT_EQ(same, 0u);
}

}  // namespace
