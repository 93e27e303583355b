// The power control service against a model of the power-management unit:
// domains that take their time to come up or go down, or never do; clients
// counted per domain; the warp domain's program load.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/ISPBES/CISPBESProcDrvVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/power_unit.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

// The service is handed this value and the unit model is mapped at kPMU, so the tests only work if
// the service adds the high bit itself: 0x2000 becomes 0x400002000, the address the log is checked
// for.
constexpr uint64_t kHostPMU = 0x2000;                 // as the host names it
constexpr uint64_t kPMU = kHostPMU | 0x400000000ull;  // as the firmware reaches it

using Writes = fwtest::LoggedPowerUnit::Writes;

using PowerControl = fwtest::BoardTest;

// Maps the model before the service exists, so the unit can answer from the first access. The
// caller owns the result and must delete it, then unmap the model, inside the same task.
CPowerControlServiceVuno* NewService(fwtest::LoggedPowerUnit* pmu) {
  pmu->Map(kPMU);
  return new CPowerControlServiceVuno("TESTProcPower", CEnvironment::instance);
}

TEST_F(PowerControl, RefusedWithoutUnitThenServedAndTheWarpDomainGated) {
  // Static because the task body is a lambda without captures: it can reach only static locals,
  // and the expectations read them after the task has ended.
  static fwtest::LoggedPowerUnit pmu;
  static bool before, after, warpRefused, warpDown, warpUp, status3, nullKept, loaded;
  static Writes atSet, atUp;
  static uint32_t enable, control;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    // The result is false only if all three calls refuse; while they do, the || chain runs on to
    // the last one.
    before = s->PowerControl(2, true) || s->GetPowerStatus(2) || s->RegisterDomainClientPriv(2, true);
    s->SetPMUBaseAddress(nullptr);
    nullKept = !s->IsPMUValid() && pmu.writes.empty();
    s->SetPMUBaseAddress((void*)kHostPMU);
    atSet = pmu.writes;                // the depth domain goes down
    after = s->PowerControl(2, true);  // already on: nothing written
    // Domain 3 is refused until PowerServiceEnable(1). The refusal must also leave no write, which
    // the full list in atUp shows.
    warpRefused = !s->PowerControl(3, false) && !s->GetPowerStatus(3);
    s->PowerServiceEnable(1);
    warpDown = s->PowerControl(3, false);
    status3 = s->GetPowerStatus(3);
    warpUp = s->PowerControl(3, true);
    atUp = pmu.writes;
    // Load state and both registers are sampled while the service is alive and the unit mapped,
    // right after domain 3 came up.
    loaded = CISPBESProcDrvVuno::WarpLoadedGet();
    enable = board::HostRead(0x212000008ull, 4);
    control = board::HostRead(CISPBESProcDrvVuno::kControl, 4);
    delete s;
    pmu.Unmap();
  }));
  EXPECT_FALSE(before);
  EXPECT_TRUE(nullKept);
  EXPECT_EQ(atSet, (Writes{{4, 0x3F0}}));
  EXPECT_TRUE(after);
  EXPECT_TRUE(warpRefused);
  EXPECT_TRUE(warpDown);
  EXPECT_FALSE(status3);
  EXPECT_TRUE(warpUp);
  // Each pair is a domain and the value written: 0x3F0 takes it down, 0x3FF brings it up. The list
  // is cumulative, so the missing entry for domain 2 proves that switching on a domain already on
  // writes nothing.
  EXPECT_EQ(atUp, (Writes{{4, 0x3F0}, {3, 0x3F0}, {3, 0x3FF}}));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(enable & 1, 1u);
  EXPECT_EQ(control, 1u);
  EXPECT_TRUE(Has("PowerControlSet: pPMUAddress 0x400002000"));
  EXPECT_TRUE(Has("PowerControlSet: Delay 1ms"));
}

TEST_F(PowerControl, TwoClientsKeepADomainOnUntilTheLastLeaves) {
  static fwtest::LoggedPowerUnit pmu;
  static bool on[4], refused;
  static u32 clients, ups, downs;
  static Writes writes;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    s->SetPMUBaseAddress((void*)kHostPMU);
    // Domain 5 starts down with no clients, so the first registration has to power it up.
    s->PowerControl(5, false);
    // Clears the model's list only; the service's own counters keep running. That is why one down
    // write for domain 5 is listed below while three power-downs are counted.
    pmu.writes.clear();
    s->RegisterDomainClientPriv(5, true);
    on[0] = s->GetPowerStatus(5);
    s->RegisterDomainClientPriv(5, true);
    // The count goes 1, 2, 1 here: one client is left, so the domain must stay up without a write.
    s->RegisterDomainClientPriv(5, false);
    on[1] = s->GetPowerStatus(5);
    s->RegisterDomainClientPriv(5, false);
    on[2] = s->GetPowerStatus(5);
    // No client left: refused, never a count below zero.
    refused = !s->RegisterDomainClientPriv(5, false);
    clients = s->ClientCountGet(5);
    // Counting must still work after the refused call: 0 goes to 1 and the domain powers up again.
    s->RegisterDomainClientPriv(5, true);
    on[3] = s->GetPowerStatus(5);
    writes = pmu.writes;
    ups = s->PowerUpCountGet();
    downs = s->PowerDownCountGet();
    delete s;
    pmu.Unmap();
  }));
  EXPECT_TRUE(on[0]);
  EXPECT_TRUE(on[1]);
  EXPECT_FALSE(on[2]);
  EXPECT_TRUE(refused);
  EXPECT_EQ(clients, 0u);
  EXPECT_TRUE(on[3]);
  EXPECT_EQ(writes, (Writes{{5, 0x3FF}, {5, 0x3F0}, {5, 0x3FF}}));
  EXPECT_EQ(ups, 2u);
  EXPECT_EQ(downs, 3u);  // depth at set-up, 5 twice
  EXPECT_TRUE(Has("domain 5 has no client to unregister"));
}

// A domain that never reaches its state: the wait ends after 100 ms with a
// failure for the caller, the lock is free again and the state is unchanged.
TEST_F(PowerControl, ADomainThatNeverAnswersFailsAfterTheBound) {
  static fwtest::LoggedPowerUnit pmu;
  static bool result, stillOn, next;
  static board::Time took;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    s->SetPMUBaseAddress((void*)kHostPMU);
    // One bit per domain, here domain 1. It is set after the base address so that the set-up's own
    // power-down of domain 4 is not held up.
    pmu.stuck = 1u << 1;
    board::Time const t0 = board::Now();
    result = s->PowerControl(1, false);
    took = board::Now() - t0;
    stillOn = s->GetPowerStatus(1);
    // Another domain must still switch after the timeout; a lock kept by the failed call would
    // block this one.
    next = s->PowerControl(2, false);
    delete s;
    pmu.Unmap();
  }));
  EXPECT_FALSE(result);
  EXPECT_TRUE(stillOn);
  EXPECT_TRUE(next);
  EXPECT_GE(took, 100 * board::kMillisecond);
  // The lower bound shows the wait was not cut short; the upper one leaves 10 ms for overhead
  // around the 100 polls of 1 ms.
  EXPECT_LT(took, 110 * board::kMillisecond);
  EXPECT_TRUE(Has("PowerControlSet: slow shutdown,  Failed with 1 ms"));
  EXPECT_TRUE(Has("PowerControlSet: slow shutdown,  Failed with 100 ms"));
  // The last wait logged is number 100, so the loop must not start another one.
  EXPECT_FALSE(Has("Failed with 101 ms"));
  EXPECT_TRUE(Has("domain 1 did not reach 0x00 in 100 ms"));
}

TEST_F(PowerControl, ResumePowersTheDepthDomainDownAgainAndBadDomainsAreRefused) {
  static fwtest::LoggedPowerUnit pmu;
  static Writes writes;
  static bool bad;
  ASSERT_TRUE(RunInTask([] {
    CPowerControlServiceVuno* s = NewService(&pmu);
    s->SetPMUBaseAddress((void*)kHostPMU);
    s->Resume();
    writes = pmu.writes;
    // Every operand must hold, so each of the three entry points is checked with a domain number
    // out of range.
    bad = !s->PowerControl(7, true) && !s->GetPowerStatus(9) && !s->RegisterDomainClientPriv(7, true);
    delete s;
    pmu.Unmap();
  }));
  // The first write comes from setting the base address, the second from Resume, which writes
  // again although domain 4 was already down.
  EXPECT_EQ(writes, (Writes{{4, 0x3F0}, {4, 0x3F0}}));
  EXPECT_TRUE(bad);
}

}  // namespace
