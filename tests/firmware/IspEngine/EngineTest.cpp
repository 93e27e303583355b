// The ISP engine end to end on the board with the ISP model: a client's
// shadow configuration and DMAs go through the engine server into a bank by
// PIO, the loop starts the source through its go register, the model moves
// the bytes and completes after its modelled duration, and the completion
// comes back as source 52 and the client's callback. Also banks and
// sections shared between jobs, the resource service's rules, faults.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPBEIFDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "fwtest/board_test.h"
#include "fd_engine.h"
#include "isp_model.h"
#include "lumo/CSharedMemory.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/lumoRegs.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

using EngineOnBoard = fwtest::BoardTest;

struct Done {
  u32 status = 0, source = 0, config = 0, user = 0, calls = 0;
  board::Time at = 0;
};
int OnDone(void* context, u32 status, u32 source, u32 config, u32 user) {
  auto* d = static_cast<Done*>(context);
  *d = {status, source, config, user, d->calls + 1, board::Now()};
  return 1;
}

// Records the power domain switches.
struct RecordingPower : CPowerControlServiceVuno {
  RecordingPower() : CPowerControlServiceVuno("PowerRecorder", nullptr) { instance = this; }
  ~RecordingPower() override { instance = nullptr; }
  bool PowerControl(_ePowerDomainId domain, bool on) override {
    switches.push_back(int(domain) * (on ? 1 : -1));
    return true;
  }
  std::vector<int> switches;
};

using enginetest::EnableDma;
using enginetest::Engine;
using enginetest::SharedBlock;

bool WaitFor(Done const& d, u32 calls, int ticks = 200) {
  for (int i = 0; i < ticks && d.calls < calls; ++i) KS_delay(0, 1);
  return d.calls >= calls;
}

TEST_F(EngineOnBoard, AJobRunsEndToEndWithItsWritesInOrderAndCompletesAtTheModelledTime) {
  Done done;
  std::vector<isp::TraceEntry> trace;
  board::Time wentAt = 0, due = 0;
  bool copied = false;
  u64 bytesIn = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("IspEngClient", nullptr, 2);
        ASSERT_GE(client.Connection(), 0);
        u8* in = SharedBlock(64 * 16);
        u8* out = SharedBlock(64 * 16);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        for (u32 i = 0; i < 64 * 16; ++i) in[i] = u8(i * 7 + 1);
        // Source 20 reads through DMA 18 (section 11) and writes through
        // DMA 57 (section 20, destination 541).
        ASSERT_EQ(client.DataDestinationConfig(20, 541, 0), 0);
        CIspHWRegConfigVuno* cfg = client.Config(0);
        cfg->WriteRegValue(0xA004, 0x1111);
        cfg->WriteRegValue(0xA008, 0x2222);
        CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
        EnableDma(*dma, 18, in, 64, 16);
        EnableDma(*dma, 57, out, 64, 16);
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &done);
        client.Unmask(kIspIrqSourceDone);
        isp::Model().TraceEnable(true);
        ASSERT_EQ(client.SourceGo(20, 0, 0, 77, 0, 0, false), 0);
        ASSERT_TRUE(WaitFor(done, 1));
        isp::Model().TraceEnable(false);
        trace = isp::Model().Trace();
        copied = std::memcmp(in, out, 64 * 16) == 0;
        bytesIn = isp::Model().JobOf(20).bytesIn;
        due = isp::Model().JobOf(20).due;
        wentAt = isp::Model().JobOf(20).started;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(done.calls, 1u);
  EXPECT_EQ(done.source, 52u);
  EXPECT_EQ(done.status, 1u << 6);
  EXPECT_EQ(done.config, 0u);
  EXPECT_EQ(done.user, 77u);
  EXPECT_TRUE(copied);
  EXPECT_EQ(bytesIn, 1024u);
  EXPECT_EQ(due - wentAt, isp::Isp::JobDuration(2048));
  EXPECT_GE(done.at, due);
  EXPECT_LT(done.at, due + board::kMillisecond);
  // The trace: the section's registers by PIO, the DMA words, then the go
  // register of source 20 last of all.
  auto find = [&](uint64_t a) {
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i].address == a) return int(i);
    return -1;
  };
  int reg = find(0x212000000ull + 0xA008), dmaAddr = find(0x212000000ull + 0xE38 + 16),
      go = find(0x212000000ull + 0x44 + 4 * 20);
  ASSERT_GE(reg, 0);
  ASSERT_GE(dmaAddr, 0);
  ASSERT_GE(go, 0);
  EXPECT_EQ(trace[reg].value, 0x2222u);
  EXPECT_EQ(trace[reg].by, 'p');
  EXPECT_LT(reg, go);
  EXPECT_LT(dmaAddr, go);
  EXPECT_EQ(trace[go].value & 3u, 1u);  // go, bank 0
  EXPECT_NE(trace[go].value & (1u << (4 + 541 - 535)), 0u);
  EXPECT_EQ(trace[go].time, wentAt);
}

// Three jobs share section 2: the first two load into banks 0 and 1, the
// second runs only when the first is done (one job per section at a time),
// the third waits in the server until a bank frees and then takes bank 0.
TEST_F(EngineOnBoard, JobsSharingASectionTakeTheOtherBankRunOneAtATimeAndTheThirdWaitsForABank) {
  Done a, b, c;
  u32 banks[3] = {9, 9, 9}, callsWhileStalled = 9, queuedInServer = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno ca("A", nullptr, 1), cb("B", nullptr, 1), cc("C", nullptr, 1);
        for (auto* cl : {&ca, &cb, &cc}) cl->Unmask(kIspIrqSourceDone);
        ca.InterruptRegister(kIspIrqSourceDone, OnDone, &a);
        cb.InterruptRegister(kIspIrqSourceDone, OnDone, &b);
        cc.InterruptRegister(kIspIrqSourceDone, OnDone, &c);
        ca.DataDestinationConfig(18, 535, 0);  // sections 9 and 2
        cb.DataDestinationConfig(19, 535, 0);  // sections 10 and 2
        cc.DataDestinationConfig(21, 535, 0);  // sections 12 and 2
        isp::Model().InjectJobStall(18, true);
        ca.SourceGo(18, 0, CIspEngineClientVuno::kNoDma, 1, 0, 0, false);
        cb.SourceGo(19, 0, CIspEngineClientVuno::kNoDma, 2, 1, 0, false);
        cc.SourceGo(21, 0, CIspEngineClientVuno::kNoDma, 3, 0, 1, false);
        KS_delay(0, 5);
        callsWhileStalled = a.calls + b.calls + c.calls;
        queuedInServer = e.server->Queued(1);  // row 1 + 2 x column 0
        banks[0] = isp::Model().JobOf(18).bank;
        isp::Model().InjectJobStall(18, false);
        ASSERT_TRUE(WaitFor(a, 1));
        ASSERT_TRUE(WaitFor(b, 1));
        ASSERT_TRUE(WaitFor(c, 1));
        banks[1] = isp::Model().JobOf(19).bank;
        banks[2] = isp::Model().JobOf(21).bank;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(callsWhileStalled, 0u);
  EXPECT_EQ(queuedInServer, 1u);
  EXPECT_EQ(banks[0], 0u);
  EXPECT_EQ(banks[1], 1u);
  EXPECT_EQ(banks[2], 0u);
  EXPECT_EQ(a.status, 1u << 4);
  EXPECT_EQ(b.status, 1u << 5);
  EXPECT_EQ(c.status, 1u << 7);
  EXPECT_LT(a.at, b.at);
  EXPECT_LT(b.at, c.at);
}

// Another user of the engine's sections (the depth engine, between its
// passes) holds all 40 of them in a bank and in the section state: a job
// gets the other bank but waits in the loop for its sections, and starts
// when that user gives them back, with no job ending to wake the loop.
TEST_F(EngineOnBoard, AJobWaitingForSectionsAnotherUserHoldsStartsWhenThatUserReleasesThem) {
  Done a;
  u32 callsWhileHeld = 9;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspHwResourceServiceVuno& service = *e.server->ResourceService();
        _sUserRegInfo depth{0x47444520u, 0, 0, nullptr};
        u32 const slot = service.RegisterOneUser(&depth);
        ASSERT_NE(slot, CIspHwResourceServiceVuno::kNone);
        u8 all[40], banks[40] = {};
        for (u8 i = 0; i < 40; ++i) all[i] = i;
        ASSERT_TRUE(service.AcquireBankSections(all, 40, banks, 0, slot, true, false));
        ASSERT_TRUE(service.ClaimSectionsInBank(all, 40, 0, slot, true, false));
        CIspEngineClientVuno ca("A", nullptr, 1);
        ca.Unmask(kIspIrqSourceDone);
        ca.InterruptRegister(kIspIrqSourceDone, OnDone, &a);
        ca.DataDestinationConfig(18, 535, 0);
        ca.SourceGo(18, 0, CIspEngineClientVuno::kNoDma, 1, 0, 0, false);
        KS_delay(0, 5);
        callsWhileHeld = a.calls;
        service.ReleaseSectionsInBank(all, 40, 0, slot);
        service.ReleaseBankSections(all, 40, banks, 0, slot);
        EXPECT_TRUE(WaitFor(a, 1));
        service.UnRegisterOneUser(slot);
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(callsWhileHeld, 0u);
  EXPECT_EQ(a.status, 1u << 4);
}

TEST_F(EngineOnBoard, AJobWhosePioWritesNeverGetASlotIsGivenUpAndItsBanksFreed) {
  Done d;
  u32 heldAfter = 1;
  u64 failed = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("C", nullptr, 1);
        client.Unmask(kIspIrqJobEndedA);
        client.InterruptRegister(kIspIrqJobEndedA, OnDone, &d);
        isp::Pio().InjectBusySlots(isp::kPioSlots);
        client.SourceGo(20, 0, CIspEngineClientVuno::kNoDma, 5, 0, 0, false);
        ASSERT_TRUE(WaitFor(d, 1, 500));
        isp::Pio().InjectBusySlots(0);
        heldAfter = e.server->ResourceService()->State(0)->BankState(11, 0).inUse;
        failed = e.server->JobsFailed();
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(d.source, 89u);
  EXPECT_EQ(d.status, 0u);
  EXPECT_EQ(d.user, 5u);
  EXPECT_EQ(heldAfter, 0u);
  EXPECT_EQ(failed, 1u);
  EXPECT_TRUE(Has("given up")) << TerminalText();
}

TEST_F(EngineOnBoard, AServerFindingNoFreeJobRecordWaitsForOne) {
  Done d;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("C", nullptr, 1);
        client.Unmask(kIspIrqSourceDone);
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &d);
        e.server->Loop()->HoldRecords(true);
        board::ScheduleIn(20 * board::kMillisecond, [&e] { e.server->Loop()->HoldRecords(false); });
        client.SourceGo(20, 0, CIspEngineClientVuno::kNoDma, 6, 0, 0, false);
        ASSERT_TRUE(WaitFor(d, 1, 500));
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(d.source, 52u);
  EXPECT_GE(d.at, 20 * board::kMillisecond);
}

TEST_F(EngineOnBoard, ResourceServiceBanksNotifyWaitingAndPower) {
  RecordingPower* power = nullptr;
  std::vector<int> switches;
  ASSERT_TRUE(RunInTask(
      [&] {
        power = new RecordingPower;
        CIspHwResourceServiceVuno s("CIspHWVuno", CRoot::Instance(), 45, true);
        SEMA release = CSemaphorePool::instance->ObjectAcquire();
        _sUserRegInfo one{1, release, 0, nullptr}, two{2, 0, 0, nullptr};
        u32 u1 = s.RegisterOneUser(&one), u2 = s.RegisterOneUser(&two);
        u8 s56[2] = {5, 6}, s57[2] = {5, 7}, banks[2] = {9, 9};
        u8 b00[2] = {0, 0};
        EXPECT_TRUE(s.AcquireBankSections(s56, 2, banks, 0, u2, false, false));
        EXPECT_EQ(banks[0], 0);
        EXPECT_TRUE(s.AcquireBankSections(s56, 2, banks, 0, u1, false, false));
        EXPECT_EQ(banks[0], 1);
        EXPECT_EQ(banks[1], 1);
        EXPECT_FALSE(s.AcquireBankSections(s57, 2, banks, 0, u2, false, true));
        EXPECT_TRUE(s.NotifyMarked(u2));
        EXPECT_FALSE(s.AcquireBankSections(s57, 2, banks, 0, u1, false, true));
        s.ReleaseBankSections(s56, 2, b00, 0, u2);
        EXPECT_EQ(KS_waitt(release, 1), 0);  // signalled once
        EXPECT_EQ(KS_waitt(release, 1), 5);
        EXPECT_FALSE(s.NotifyMarked(u1));
        EXPECT_EQ(s.AcquireBankSections(s57, 2, banks, 0, 99, false, false), false);
        // Domain 1: one switch on for all sixteen sections, no switch off while one is held.
        u8 s9 = 9, s26 = 26, bank = 0;
        u32 n = 0;
        EXPECT_NE(s.PowerOffOneDomain(1, &n), nullptr);  // everything free and powered: goes off
        EXPECT_EQ(n, 16u);
        EXPECT_TRUE(s.AcquireBankSections(&s9, 1, &bank, 0, u1, false, false));
        EXPECT_TRUE(s.AcquireBankSections(&s26, 1, &bank, 0, u1, false, false));
        EXPECT_EQ(s.PowerOffOneDomain(1, &n), nullptr);
        u32 regs = 0;
        for (u32 i = 0; i < 17; ++i) regs += s.RegisterOneUser(&two) != CIspHwResourceServiceVuno::kNone;
        EXPECT_EQ(regs, 14u);  // two taken already: sixteen in all
        switches = power->switches;
        delete power;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(switches, (std::vector<int>{-3, 3}));
}

TEST_F(EngineOnBoard, ASourceDoneWordReachesTheOwnersOfItsBitsAndNoCompletionIsLost) {
  std::vector<std::pair<u32, u32>> got;
  u64 delivered = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        CConfigDrv::Instance(nullptr);
        CIspHwResourceServiceVuno s("CIspHWVuno", CRoot::Instance(), 45, true);
        SEMA done = CSemaphorePool::instance->ObjectAcquire();
        CIspInterruptRing ring("R", nullptr, 100);
        _sUserRegInfo info{3, 0, done, &ring};
        u32 u = s.RegisterOneUser(&info);
        s.DataDestinationConfig(u, 14, 0, 0);
        s.DataDestinationConfig(u, 17, 0, 0);
        // More completions than the service's ring holds, raised back to back.
        for (int i = 0; i < 150; ++i) {
          s.DataDestinationConfig(u, 14 + (i % 22), 0, 0);
          isp::Model().RaiseSource(kIspIrqSourceDone, 1u << (i % 22));
          if (i % 22 == 21) {
            KS_delay(0, 1);
            sInterruptBufferNode n;
            while (ring.Pop(&n)) got.push_back({n.source, n.status});
          }
        }
        KS_delay(0, 2);
        sInterruptBufferNode n;
        while (ring.Pop(&n)) got.push_back({n.source, n.status});
        delivered = s.Delivered();
      },
      {}, 10 * board::kSecond));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (std::pair<u32, u32>{52, 1}));
  EXPECT_EQ(delivered, got.size());
  EXPECT_EQ(got.size(), 150u);
}

}  // namespace

namespace {

TEST_F(EngineOnBoard, JobsAfterJobsOnOneConfigurationEachComplete) {
  Done d;
  u32 calls = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("IspEngClient", nullptr, 1);
        client.DataDestinationConfig(20, 541, 0);
        u8* in = SharedBlock(64 * 64);
        u8* out = SharedBlock(64 * 64);
        CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
        EnableDma(*dma, 18, in, 64, 64);
        EnableDma(*dma, 57, out, 64, 64);
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &d);
        client.Unmask(kIspIrqSourceDone);
        for (u32 j = 0; j < 5; ++j) {
          client.Config(0)->WriteRegValue(0xA004, j);
          ASSERT_EQ(client.SourceGo(20, 0, 0, j, 0, 0, false), 0);
          ASSERT_TRUE(WaitFor(d, j + 1)) << j;
          EXPECT_EQ(d.user, j);
          EXPECT_EQ(lumoRegRead32(0x212000000ull + 0xA004), j);
        }
        calls = d.calls;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(calls, 5u);
}

}  // namespace

namespace {

TEST_F(EngineOnBoard, ASignalEndsAnInFlightJobWithoutItsBanksAndAStrayDoneBitChangesNothing) {
  Done ended, done;
  u32 bankHeld = 0, sectionHeld = 1;
  bool stillInFlight = true;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("C", nullptr, 1);
        client.Unmask(kIspIrqJobEndedA);
        client.Unmask(kIspIrqSourceDone);
        client.InterruptRegister(kIspIrqJobEndedA, OnDone, &ended);
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &done);
        isp::Model().InjectJobStall(17, true);
        client.SourceGo(17, 0, CIspEngineClientVuno::kNoDma, 4, 0, 0, false);  // section 7
        KS_delay(0, 3);
        ASSERT_TRUE(e.server->Loop()->InFlight(17));
        // A done bit of a source with nothing in flight (source 30).
        isp::Model().RaiseSource(kIspIrqSourceDone, 1u << 16);
        KS_delay(0, 2);
        EXPECT_EQ(done.calls, 0u);
        KS_signal(e.server->Loop()->Signal(3));
        ASSERT_TRUE(WaitFor(ended, 1));
        stillInFlight = e.server->Loop()->InFlight(17);
        bankHeld = e.server->ResourceService()->State(0)->BankState(7, 0).inUse;
        sectionHeld = e.server->ResourceService()->State(0)->SectionState(7).inUse;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(ended.source, 89u);
  EXPECT_EQ(ended.status, 0u);
  EXPECT_EQ(ended.user, 4u);
  EXPECT_FALSE(stillInFlight);
  EXPECT_EQ(bankHeld, 1u);     // no bank update: the banks stay owned
  EXPECT_EQ(sectionHeld, 0u);  // the section claim is released
}

}  // namespace

namespace {

// Every kernel object the engine took goes back exactly once.
TEST_F(EngineOnBoard, TheEngineGoesAwayWholeAndComesBack) {
  unsigned long before = 0, after = 1;
  ASSERT_TRUE(RunInTask(
      [&] {
        before = CSemaphorePool::instance->Available();
        for (int round = 0; round < 2; ++round) {
          auto* e = new Engine;
          auto* client = new CIspEngineClientVuno("C", nullptr, 1);
          delete client;
          delete e;
          CIspFDRegConfigVuno::Destroy();
          CIspHWRegConfigVuno::Destroy();
        }
        after = CSemaphorePool::instance->Available();
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(after, before);
}

}  // namespace

namespace {

// Sections 11 and 20 are in the switchable domain: after each job the idle
// domain goes off (and both banks forget what they held of it), and the next
// job switches it on again once.
TEST_F(EngineOnBoard, TheSwitchableDomainGoesOffWhenIdleAndOnForTheNextJob) {
  Done d;
  std::vector<int> switches;
  u32 stampBefore = 0, stampAfter = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        auto* power = new RecordingPower;
        Engine e;
        CIspEngineClientVuno client("C", nullptr, 1);
        client.DataDestinationConfig(20, 541, 0);
        client.Unmask(kIspIrqSourceDone);
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &d);
        auto* bank1 = static_cast<CIspHWRegConfigVuno*>(CIspHWRegConfig::pHWBank[1]);
        stampBefore = bank1->Section(20).version;
        for (u32 j = 0; j < 2; ++j) {
          client.SourceGo(20, 0, CIspEngineClientVuno::kNoDma, j, 0, 0, false);
          ASSERT_TRUE(WaitFor(d, j + 1));
          KS_delay(0, 2);  // the bank update reaches the server
        }
        stampAfter = bank1->Section(20).version;
        switches = power->switches;
        delete power;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(switches, (std::vector<int>{-3, 3, -3}));
  EXPECT_NE(stampAfter, stampBefore);
}

}  // namespace

namespace {

// A back-end job routed to the back-end interface (destination 555) with its
// configuration's face-detection image programmed by the front-end driver
// for streaming, and the engine's map DMAs into a map buffer: the server
// loads the image and the map addresses with the job, PRE makes map 0 and
// map 3 from the frame's luma, and the statistic is back in the image at
// the completion (the driver's GetFVAR). The raw frame's every 2 x 2 cell
// holds one picture pixel, and every 2 x 2 block of picture pixels one
// pixel of the expected map 0 (PRE output 1 at half the picture's size).
TEST_F(EngineOnBoard, AStreamingJobBuildsThePREMapsInItsMapBufferAndReadsTheStatisticBack) {
  constexpr u32 w = 256, h = 128;
  Done done;
  u32 fvar = 0, status = 0;
  bool map0 = false, map3 = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("IspEngClient", nullptr, 2);
        ASSERT_GE(client.Connection(), 0);
        std::vector<u8> small(size_t(w / 2) * (h / 2)), picture(size_t(w) * h);
        for (u32 y = 0; y < h / 2; ++y)
          for (u32 x = 0; x < w / 2; ++x) small[y * (w / 2) + x] = u8((x * 7 + y * 13) ^ (x * y));
        for (u32 y = 0; y < h; ++y)
          for (u32 x = 0; x < w; ++x) picture[y * w + x] = small[(y / 2) * (w / 2) + x / 2];
        u8* raw = SharedBlock(4 * w * h);
        u8* maps = SharedBlock(0x20000);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(maps, nullptr);
        for (u32 y = 0; y < 2 * h; ++y)
          for (u32 x = 0; x < 2 * w; ++x) raw[y * 2 * w + x] = picture[(y / 2) * w + x / 2];
        std::memset(maps, 0xEE, 0x20000);
        ASSERT_EQ(client.DataDestinationConfig(20, 555, 0), 0);
        CIspFDRegConfigVuno* image = client.FDConfig(0);
        CISPNHFD1p4Drv fd("FDDrv00", nullptr, image);
        fd.SetInputStreamingMode(1);
        fd.SetInputPictureSize(w, h, {0, 0, w, h});
        u32 w0 = 0, h0 = 0, w1 = 0, h1 = 0;
        fd.SetPREOutputSize(w / 2, h / 2, w, h / 2, &w0, &h0, &w1, &h1);
        ASSERT_EQ(w0, w / 2);
        ASSERT_EQ(h0, h / 2);
        ASSERT_EQ(w1, w);
        ASSERT_EQ(h1, h);
        u32 block[32] = {};
        fd.PREInit(block);
        CISPBEIFDrvVuno beif("BEIFProcDrv0", nullptr, client.Config(0));
        beif.SrcFrameSizeSet(w, h);
        CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
        EnableDma(*dma, 18, raw, 2 * w, 2 * h);
        CISPLogicalFDDMAVuno* m0 = dma->GetFDDma(3);
        CISPLogicalFDDMAVuno* m3 = dma->GetFDDma(9);
        ASSERT_NE(m0, nullptr);
        ASSERT_NE(m3, nullptr);
        m0->buffer = (uintptr_t)maps;
        m0->stride = w0;
        m3->buffer = (uintptr_t)(maps + 0x10000);
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &done);
        client.Unmask(kIspIrqSourceDone);
        ASSERT_EQ(client.SourceGo(20, 0, 0, 5, 0, 0, false), 0);
        ASSERT_TRUE(WaitFor(done, 1));
        status = isp::FdEngine().Reg(isp::FdEngineModel::kStatus);
        fd.SetReadRegConfig(image);
        fvar = fd.GetFVAR();
        map0 = std::memcmp(maps, small.data(), small.size()) == 0;
        map3 = std::memcmp(maps + 0x10000, picture.data(), picture.size()) == 0;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(done.status, 1u << 6);
  EXPECT_EQ(status & isp::FdEngineModel::kPREDone, isp::FdEngineModel::kPREDone);
  EXPECT_TRUE(map0) << "map 0: the picture at half its size";
  EXPECT_TRUE(map3) << "map 3: the picture";
  EXPECT_EQ(fvar, isp::FdEngine().Reg(0x17020));
  EXPECT_GT(fvar, 100u) << "the statistic of a textured map";
}

}  // namespace
