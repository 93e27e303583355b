// The configuration driver against the ISP model: every source of the
// interrupt table reaches its callbacks, masked sources stay pending until
// unmasked, status bits clear only where written with one, registration
// limits, routing words and go registers.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <vector>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "fwtest/board_test.h"
#include "fd_engine.h"
#include "isp_model.h"
#include "lumo/lumoRegs.h"

namespace {

using ConfigDrvOnBoard = fwtest::BoardTest;

// The callback overwrites status and source but adds to calls, so a source delivered twice shows
// in calls alone. A Seen is passed as the callback's context and has to outlive its registration.
struct Seen {
  u32 status = 0, source = 0, calls = 0;
};
int Record(void* context, u32 status, u32 source) {
  auto* s = static_cast<Seen*>(context);
  s->status = status;
  s->source = source;
  s->calls++;
  return 1;
}

TEST_F(ConfigDrvOnBoard, EverySourceOfTheTableReachesItsCallbackAndIsCleared) {
  struct Result {
    u32 source, mask, status, calls, left;
  };
  std::vector<Result> results;
  ASSERT_TRUE(RunInTask([&] {
    auto* drv = static_cast<CConfigDrvVuno*>(CConfigDrv::Instance(nullptr));
    // Results are gathered here and judged after the task has ended. Sources without an interrupt
    // line are skipped, which is why 63 results are expected and not kIspIrqSourceCount.
    for (u32 source = 0; source < kIspIrqSourceCount; ++source) {
      auto const* d = drv->Descriptor(source);
      if (d->line == CConfigDrvVuno::kUnmappedLine) continue;
      Seen seen;
      // The callback is registered before the source is unmasked, and the source is masked again
      // before the callback is removed. Seen lives for one pass of the loop, so the registration
      // has to end within that pass.
      u32 h = drv->InterruptRegister(source, Record, &seen);
      drv->Unmask(source);
      // The face-detection engine's source lies in the engine's registers.
      bool const engine = source == isp::FdEngineModel::kSource;
      if (engine)
        isp::FdEngine().RaiseStatus(d->mask);
      else
        isp::Model().RaiseSource(source, d->mask);
      // The delay gives the interrupt time to reach the callback before its record and the
      // remaining status bits are read.
      KS_delay(0, 1);
      u32 const left = engine ? isp::FdEngine().Reg(isp::FdEngineModel::kStatus) & d->mask
                              : isp::Model().SourceStatus(source);
      results.push_back({source, d->mask, seen.status, seen.calls, left});
      drv->Mask(source);
      drv->InterruptUnregister(h);
    }
  }));
  EXPECT_EQ(results.size(), 63u);  // the sources of the 49 lines
  for (auto const& r : results) {
    EXPECT_EQ(r.calls, 1u) << r.source;
    EXPECT_EQ(r.status, r.mask) << r.source;
    EXPECT_EQ(r.left, 0u) << r.source;
  }
}

TEST_F(ConfigDrvOnBoard, AMaskedSourceStaysPendingAndIsTakenWhenUnmasked) {
  Seen seen;
  // The 9 can't be mistaken for the expected 0 if the task never gets as far as storing the count.
  u32 pendingWhileMasked = 0, callsWhileMasked = 9;
  ASSERT_TRUE(RunInTask([&] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    drv->InterruptRegister(kIspIrqSourceDone, Record, &seen);
    drv->Unmask(kIspIrqSourceDone);
    drv->Unmask(kIspIrqSourceDone);
    drv->Mask(kIspIrqSourceDone);  // still unmasked once
    // Masking is counted: two unmasks and two masks bring the source back to masked before
    // anything is raised.
    drv->Mask(kIspIrqSourceDone);
    isp::Model().RaiseSource(kIspIrqSourceDone, 1u << 3);
    KS_delay(0, 2);
    callsWhileMasked = seen.calls;
    pendingWhileMasked = isp::Model().SourceStatus(kIspIrqSourceDone);
    // Nothing is raised again after this point, so the one call expected below must come from the
    // bit left pending, 1 << 3.
    drv->Unmask(kIspIrqSourceDone);
    KS_delay(0, 1);
  }));
  EXPECT_EQ(callsWhileMasked, 0u);
  EXPECT_EQ(pendingWhileMasked, 1u << 3);
  EXPECT_EQ(seen.calls, 1u);
  EXPECT_EQ(seen.status, 1u << 3);
  EXPECT_EQ(seen.source, 52u);
  EXPECT_EQ(isp::Model().SourceStatus(kIspIrqSourceDone), 0u);
}

TEST_F(ConfigDrvOnBoard, NestedUnmasksNeedAsManyMasks) {
  // The count goes 2, 1, 0. After the first Mask the enable register still reads 0x4F8F, after the
  // second it reads 0, and the third returns -1, stored here as 0xFFFFFFFF.
  u32 enabled[3] = {};
  ASSERT_TRUE(RunInTask([&] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    drv->Unmask(55);
    drv->Unmask(55);
    drv->Mask(55);
    enabled[0] = lumoRegRead32(kIspBlockBase + 0x1C0);
    drv->Mask(55);
    enabled[1] = lumoRegRead32(kIspBlockBase + 0x1C0);
    enabled[2] = (u32)drv->Mask(55);  // nothing left to mask
  }));
  EXPECT_EQ(enabled[0], 0x4F8Fu);
  EXPECT_EQ(enabled[1], 0u);
  EXPECT_EQ(enabled[2], 0xFFFFFFFFu);
}

TEST_F(ConfigDrvOnBoard, SixteenCallbacksPerSourceAndTheLastUnregisterDisables) {
  u32 seventeenth = 1, reused = 0, freed = 0, enabledWithOne = 0, enabledWithNone = 1;
  ASSERT_TRUE(RunInTask([&] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    Seen seen;
    u32 handles[16];
    for (u32 k = 0; k < 16; ++k) handles[k] = drv->InterruptRegister(56, Record, &seen);
    seventeenth = drv->InterruptRegister(56, Record, &seen);
    // A handle is the source shifted left by 8 plus the slot counted from 1: slot 5 of source 56
    // gives 56 << 8 | 6 = 0x3806. No valid handle is 0, which leaves 0 to report a refusal.
    freed = handles[5];
    drv->InterruptUnregister(handles[5]);
    reused = drv->InterruptRegister(56, Record, &seen);
    drv->Unmask(56);
    // Slot 5 now belongs to the reused handle, released just below, and slot 0 is kept as the last
    // callback. The source is never masked here, so the enable register drops to 0 through the
    // last unregister alone.
    for (u32 k = 0; k < 16; ++k)
      if (k != 5 && k != 0) drv->InterruptUnregister(handles[k]);
    drv->InterruptUnregister(reused);
    enabledWithOne = lumoRegRead32(kIspBlockBase + 0x200);
    drv->InterruptUnregister(handles[0]);
    enabledWithNone = lumoRegRead32(kIspBlockBase + 0x200);
    drv->InterruptUnregister(0x3801);  // unknown handle: nothing
    EXPECT_EQ(drv->InterruptRegister(99, Record, &seen), 0u);
  }));
  EXPECT_EQ(seventeenth, 0u);
  EXPECT_EQ(reused, freed);
  EXPECT_EQ(freed, 56u << 8 | 6);
  EXPECT_EQ(enabledWithOne, 0x4F8Fu);
  EXPECT_EQ(enabledWithNone, 0u);
}

TEST_F(ConfigDrvOnBoard, StatusBitsClearOnlyWhereWrittenWithOne) {
  isp::Isp& m = isp::Model();
  ASSERT_TRUE(RunInTask([&] {
    // 0x5 sets bits 0 and 2. Writing 0 leaves both, writing 0x4 clears bit 2 and leaves 0x1, and
    // writing all ones clears the rest.
    m.RaiseSource(kIspIrqSourceDone, 0x5);
    lumoRegWrite32(kIspBlockBase + 0x04C, 0);
    EXPECT_EQ(m.SourceStatus(kIspIrqSourceDone), 0x5u);
    lumoRegWrite32(kIspBlockBase + 0x04C, 0x4);
    EXPECT_EQ(m.SourceStatus(kIspIrqSourceDone), 0x1u);
    lumoRegWrite32(kIspBlockBase + 0x04C, 0xFFFFFFFF);
    EXPECT_EQ(m.SourceStatus(kIspIrqSourceDone), 0u);
    // Only the source's own bits are set by the hardware.
    m.RaiseSource(kIspIrqSourceDone, 0xFFFFFFFF);
    EXPECT_EQ(m.SourceStatus(kIspIrqSourceDone), 0x3FFFFFu);
    lumoRegWrite32(kIspBlockBase + 0x04C, 0xFFFFFFFF);
  }));
}

TEST_F(ConfigDrvOnBoard, RouteWordsReachTheGoRegisterOnlyAtSourceGo) {
  isp::Isp& m = isp::Model();
  u32 go[3] = {}, fdBank = 0;
  int refused[3] = {};
  ASSERT_TRUE(RunInTask([&] {
    m.TraceEnable(true);
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    isp::Model().InjectJobStall(20, true);
    drv->DataDestinationConfig(20, 0, 1);
    // Clearing the trace after the destination is configured means the last entry read below was
    // recorded during SourceGo. An empty trace yields 0, which fails the check for 0x3.
    m.TraceClear();
    drv->SourceGo(20, 1, 255);
    go[0] = m.Trace().empty() ? 0 : m.Trace().back().value;
    drv->DataDestinationConfig(21, 16, 0);
    // Source 21 is never started: its route word is read back from the driver, with bits 8, 10 and
    // 11 set for destination 16.
    go[1] = drv->RouteWord(21);
    drv->DataDestinationConfig(22, 555, 1);
    // The 0x77 is a marker: reading 2 afterwards shows that SourceGo wrote the bank register and
    // did not just find it so.
    lumoRegWrite32(kIspFDBankRegister, 0x77);
    drv->SourceGo(22, 1, 255);
    fdBank = lumoRegRead32(kIspFDBankRegister);
    go[2] = lumoRegRead32(kIspBlockBase + 0x44 + 4 * 22);
    refused[0] = drv->SourceGo(36, 0, 0);
    refused[1] = drv->DataDestinationConfig(36, 535, 0);
    refused[2] = drv->CheckProcessingDestinations(0);
  }));
  EXPECT_EQ(go[0], 0x3u);
  EXPECT_EQ(go[1], 1u << 8 | 1u << 10 | 1u << 11);
  EXPECT_EQ(fdBank, 2u);
  // Bit 0 is left out of the comparison; the remaining route bits must be exactly 1 << 24 and 1 <<
  // 1.
  EXPECT_EQ(go[2] & ~1u, 1u << 24 | 2u);
  EXPECT_EQ(refused[0], -1);
  EXPECT_EQ(refused[1], -1);
  EXPECT_EQ(refused[2], 1);
}

}  // namespace
