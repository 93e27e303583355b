// The power control service against a model of the power-management unit:
// domains that take their time to come up or go down, or never do; clients
// counted per domain; the warp domain's program load.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/ISPBES/CISPBESProcDrvVuno.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

constexpr uint64_t kHostPMU = 0x2000;                 // as the host names it
constexpr uint64_t kPMU = kHostPMU | 0x400000000ull;  // as the firmware reaches it

// One register per domain (8 bytes apart): a write starts a transition whose
// state shows in the low byte `latency` later; a stuck domain never moves.
struct PmuModel : board::Device {
  struct Domain {
    uint32_t written = 0, state = 0xFF;
    board::Time due = 0;
    bool stuck = false;
  } d[7];
  board::Time latency = 20 * board::kMicrosecond;
  std::vector<std::pair<unsigned, uint32_t>> writes;
  uint64_t Read(uint64_t offset, unsigned) override {
    Domain& x = d[(offset / 8) % 7];
    if (!x.stuck && x.due != 0 && board::Now() >= x.due) {
      x.state = x.written == 0x3FF ? 0xFF : 0x00;
      x.due = 0;
    }
    return (x.written & ~0xFFu) | x.state;
  }
  void Write(uint64_t offset, uint64_t value, unsigned) override {
    Domain& x = d[(offset / 8) % 7];
    writes.emplace_back(unsigned(offset / 8), uint32_t(value));
    x.written = uint32_t(value);
    x.due = board::Now() + latency;
    // The board moves on while the firmware polls.
    board::ScheduleAt(x.due, [] {});
  }
};

using PowerControl = fwtest::BoardTest;

CPowerControlServiceVuno* NewService(PmuModel* pmu) {
  board::MapDevice(kPMU, 0x40, pmu);
  return new CPowerControlServiceVuno("TESTProcPower", CEnvironment::instance);
}

TEST_F(PowerControl, RefusedWithoutUnitThenServedAndTheWarpDomainGated) {
  static PmuModel pmu;
  static bool before, after, warpRefused, warpDown, warpUp, status3, nullKept, loaded;
  static std::vector<std::pair<unsigned, uint32_t>> atSet, atUp;
  static uint32_t enable, control;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    before = s->PowerControl(2, true) || s->GetPowerStatus(2) || s->RegisterDomainClientPriv(2, true);
    s->SetPMUBaseAddress(nullptr);
    nullKept = !s->IsPMUValid() && pmu.writes.empty();
    s->SetPMUBaseAddress((void*)kHostPMU);
    atSet = pmu.writes;                // the depth domain goes down
    after = s->PowerControl(2, true);  // already on: nothing written
    warpRefused = !s->PowerControl(3, false) && !s->GetPowerStatus(3);
    s->PowerServiceEnable(1);
    warpDown = s->PowerControl(3, false);
    status3 = s->GetPowerStatus(3);
    warpUp = s->PowerControl(3, true);
    atUp = pmu.writes;
    loaded = CISPBESProcDrvVuno::WarpLoadedGet();
    enable = board::HostRead(0x212000008ull, 4);
    control = board::HostRead(CISPBESProcDrvVuno::kControl, 4);
    delete s;
    board::UnmapDevice(&pmu);
  }));
  EXPECT_FALSE(before);
  EXPECT_TRUE(nullKept);
  EXPECT_EQ(atSet, (std::vector<std::pair<unsigned, uint32_t>>{{4, 0x3F0}}));
  EXPECT_TRUE(after);
  EXPECT_TRUE(warpRefused);
  EXPECT_TRUE(warpDown);
  EXPECT_FALSE(status3);
  EXPECT_TRUE(warpUp);
  EXPECT_EQ(atUp, (std::vector<std::pair<unsigned, uint32_t>>{{4, 0x3F0}, {3, 0x3F0}, {3, 0x3FF}}));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(enable & 1, 1u);
  EXPECT_EQ(control, 1u);
  EXPECT_TRUE(Has("PowerControlSet: pPMUAddress 0x400002000"));
  EXPECT_TRUE(Has("PowerControlSet: Delay 1ms"));
}

TEST_F(PowerControl, TwoClientsKeepADomainOnUntilTheLastLeaves) {
  static PmuModel pmu;
  static bool on[4], refused;
  static u32 clients, ups, downs;
  static std::vector<std::pair<unsigned, uint32_t>> writes;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    s->SetPMUBaseAddress((void*)kHostPMU);
    s->PowerControl(5, false);
    pmu.writes.clear();
    s->RegisterDomainClientPriv(5, true);
    on[0] = s->GetPowerStatus(5);
    s->RegisterDomainClientPriv(5, true);
    s->RegisterDomainClientPriv(5, false);
    on[1] = s->GetPowerStatus(5);
    s->RegisterDomainClientPriv(5, false);
    on[2] = s->GetPowerStatus(5);
    // No client left: refused, never a count below zero.
    refused = !s->RegisterDomainClientPriv(5, false);
    clients = s->ClientCountGet(5);
    s->RegisterDomainClientPriv(5, true);
    on[3] = s->GetPowerStatus(5);
    writes = pmu.writes;
    ups = s->PowerUpCountGet();
    downs = s->PowerDownCountGet();
    delete s;
    board::UnmapDevice(&pmu);
  }));
  EXPECT_TRUE(on[0]);
  EXPECT_TRUE(on[1]);
  EXPECT_FALSE(on[2]);
  EXPECT_TRUE(refused);
  EXPECT_EQ(clients, 0u);
  EXPECT_TRUE(on[3]);
  EXPECT_EQ(writes, (std::vector<std::pair<unsigned, uint32_t>>{{5, 0x3FF}, {5, 0x3F0}, {5, 0x3FF}}));
  EXPECT_EQ(ups, 2u);
  EXPECT_EQ(downs, 3u);  // depth at set-up, 5 twice
  EXPECT_TRUE(Has("domain 5 has no client to unregister"));
}

// A domain that never reaches its state: the wait ends after 100 ms with a
// failure for the caller, the lock is free again and the state is unchanged.
TEST_F(PowerControl, ADomainThatNeverAnswersFailsAfterTheBound) {
  static PmuModel pmu;
  static bool result, stillOn, next;
  static board::Time took;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    s->SetPMUBaseAddress((void*)kHostPMU);
    pmu.d[1].stuck = true;
    board::Time const t0 = board::Now();
    result = s->PowerControl(1, false);
    took = board::Now() - t0;
    stillOn = s->GetPowerStatus(1);
    next = s->PowerControl(2, false);
    delete s;
    board::UnmapDevice(&pmu);
  }));
  EXPECT_FALSE(result);
  EXPECT_TRUE(stillOn);
  EXPECT_TRUE(next);
  EXPECT_GE(took, 100 * board::kMillisecond);
  EXPECT_LT(took, 110 * board::kMillisecond);
  EXPECT_TRUE(Has("PowerControlSet: slow shutdown,  Failed with 1 ms"));
  EXPECT_TRUE(Has("PowerControlSet: slow shutdown,  Failed with 100 ms"));
  EXPECT_FALSE(Has("Failed with 101 ms"));
  EXPECT_TRUE(Has("domain 1 did not reach 0x00 in 100 ms"));
}

TEST_F(PowerControl, ResumePowersTheDepthDomainDownAgainAndBadDomainsAreRefused) {
  static PmuModel pmu;
  static std::vector<std::pair<unsigned, uint32_t>> writes;
  static bool bad;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    s->SetPMUBaseAddress((void*)kHostPMU);
    s->Resume();
    writes = pmu.writes;
    bad = !s->PowerControl(7, true) && !s->GetPowerStatus(9) && !s->RegisterDomainClientPriv(7, true);
    delete s;
    board::UnmapDevice(&pmu);
  }));
  EXPECT_EQ(writes, (std::vector<std::pair<unsigned, uint32_t>>{{4, 0x3F0}, {4, 0x3F0}}));
  EXPECT_TRUE(bad);
}

}  // namespace
