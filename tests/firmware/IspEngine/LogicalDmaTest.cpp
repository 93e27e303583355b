// Logical DMAs: block words by type, patch slots, the whole-or-nothing
// conversion into a register action, buffers outside the shared window; and
// the model's DMAs copying at both ends of the window and refusing past it.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board_test.h"
#include "isp_model.h"
#include "lumo/lumoException.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"

namespace {

using LogicalDmaOnBoard = fwtest::BoardTest;

template <typename F>
bool WithManager(fwtest::BoardTest* t, F body) {
  return t->RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(2, 4), 0);
        CISPLogicalDMAManagerVuno m("M", nullptr);
        body(m);
      },
      {}, 10 * board::kSecond);
}

TEST_F(LogicalDmaOnBoard, BlockWordsPatchSlotsAndSizes) {
  ASSERT_TRUE(WithManager(this, [](CISPLogicalDMAManagerVuno& m) {
    CISPRegAction* a = m.Action();
    // A disabled type-0 DMA: its control word only, bit 0 clear.
    CISPLogicalDMAVuno* d = m.GetDma(14);
    EXPECT_EQ(d->type, 0u);
    ASSERT_EQ(d->Convert2HWAction(a), 0);
    ASSERT_EQ(a->actionCount, 1u);
    EXPECT_EQ(a->actions[0].offset, 0x878u);
    EXPECT_EQ(a->actions[0].value & 1u, 0u);
    a->Clear();
    // DMA 43 (type 5, size shift 1): plane offset 0x1000 gives a size word of 0x800.
    CISPLogicalDMAVuno* s = m.GetDma(43);
    s->buffer = board_shared_window().base + 0x100000;
    s->planeOffset = 0x1000;
    s->Enable(true);
    ASSERT_EQ(s->Convert2HWAction(a), 0);
    ASSERT_EQ(a->actionCount, 6u);
    EXPECT_EQ(a->actions[5].value, 0x800u);
    EXPECT_EQ(a->actions[4].value, (u32)(bsp_physical_base_get() + s->buffer) & ~63u);
    a->Clear();
    // Patch slot 0 (DMA 99): disabling clears the patch; its conversion writes 0x8010.
    CISPLogicalDMAVuno* p = m.GetDma(99);
    static u32 table[128];
    p->SetupPatchDma(true, 1, 2, 3, table, sizeof(table));
    p->Enable(false);
    EXPECT_FALSE(p->patchEnable);
    ASSERT_EQ(p->Convert2HWAction(a), 0);
    ASSERT_EQ(a->actionCount, 2u);
    EXPECT_EQ(a->actions[1].offset, 0x14568u);
    EXPECT_EQ(a->actions[1].value, 0x8010u);
    a->Clear();
    // Sizes count enabled DMAs only.
    m.GetDma(18)->stride = 128;
    m.GetDma(18)->height = 10;
    EXPECT_EQ(m.GetWholeDMASizeBySection(11), 0u);
    m.GetDma(18)->Enable(true);
    EXPECT_EQ(m.GetWholeDMASizeBySection(11), 1280u);
    m.DisableAllDMABySource(20);
    EXPECT_EQ(m.GetWholeDMASizeBySection(11), 0u);
  }));
}

TEST_F(LogicalDmaOnBoard, ASectionThatDoesNotFitTheActionOrPointsOutsideTheWindowIsRefusedWhole) {
  ASSERT_TRUE(WithManager(this, [](CISPLogicalDMAManagerVuno& m) {
    CISPRegAction* a = m.Action();
    board_region w = board_shared_window();
    for (u32 id : {22u, 23u, 24u}) {
      m.GetDma(id)->buffer = w.base;
      m.GetDma(id)->Enable(true);
    }
    a->actionCount = a->capacity - 12;  // room for the first block only
    EXPECT_EQ(m.Convert2HWActionForSection(15), -1);
    EXPECT_EQ(a->actionCount, a->capacity - 12);
    a->Clear();
    EXPECT_EQ(m.Convert2HWActionForSection(15), 0);
    u32 whole = a->actionCount;
    a->Clear();
    // A buffer running past the end of the window.
    m.GetDma(24)->buffer = w.base + w.size - 64;
    m.GetDma(24)->planeOffset = 4096;
    EXPECT_EQ(m.Convert2HWActionForSection(15), -1);
    EXPECT_EQ(a->actionCount, 0u);
    EXPECT_GT(whole, 20u);
  }));
}

// A DMA entry the heap has no room for: each use of its section goes without
// it (the conversion refused whole, nothing dereferenced), and it is made
// once the heap has room again.
TEST_F(LogicalDmaOnBoard, AnEntryTheHeapRefusesIsGoneWithoutAndMadeLater) {
  ASSERT_TRUE(WithManager(this, [](CISPLogicalDMAManagerVuno& m) {
    CISPRegAction* a = m.Action();
    ASSERT_NE(a, nullptr);
    lumoHeapFailAfter(0, 0);
    EXPECT_EQ(m.GetDma(22), nullptr);
    m.DisableAllDMABySection(15);
    EXPECT_EQ(m.GetWholeDMASizeBySection(15), 0u);
    EXPECT_EQ(m.Convert2HWActionForSection(15), -1);
    EXPECT_EQ(a->actionCount, 0u);
    lumoHeapFailNone();
    ASSERT_NE(m.GetDma(22), nullptr);
    EXPECT_EQ(m.Convert2HWActionForSection(15), 0);
    EXPECT_GT(a->actionCount, 0u);
  }));
  EXPECT_TRUE(Has("no memory for logical DMA 22")) << TerminalText();
}

// The model's DMAs, programmed straight into bank 0: reads at the start of
// the window, writes at its end, and a write running past the end refused.
TEST_F(LogicalDmaOnBoard, TheModelCopiesAtBothEndsOfTheWindowAndRefusesPastIt) {
  bool same = false;
  u64 refused = 0, moved = 0;
  u32 axiWrite = 0;
  ASSERT_TRUE(RunInTask([&] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    board_region w = board_shared_window();
    u64 pb = bsp_physical_base_get();
    u8* in = reinterpret_cast<u8*>(w.base);
    u8* out = reinterpret_cast<u8*>(w.base + w.size - 4096);
    auto bank = [](u32 off, u32 v) { lumoRegWrite32(0x212000000ull + off, v); };
    // DMA 18 (type 0 at 0xE38, section 11): 4096 bytes from the window's start.
    bank(0xE38, 1);
    bank(0xE38 + 16, (u32)(pb + w.base));
    bank(0xE38 + 20, 64);
    bank(0xE38 + 28, 64 | 64u << 16);
    // DMA 57 (type 4 at 0xA6FC, section 20): 4096 bytes ending at the window's end.
    bank(0xA6FC, 1);
    bank(0xA6FC + 20, (u32)(pb + w.base + w.size - 4096));
    bank(0xA6FC + 24, 64);
    bank(0xA6FC + 32, 64 | 64u << 16);
    // DMA 58 (type 4 at 0xA72C): 64 bytes past the end.
    bank(0xA72C, 1);
    bank(0xA72C + 20, (u32)(pb + w.base + w.size - 4096 + 64));
    bank(0xA72C + 24, 64);
    bank(0xA72C + 32, 64 | 64u << 16);
    drv->DataDestinationConfig(20, 541, 0);
    drv->SourceGo(20, 0, 255);
    KS_delay(0, 2);
    same = std::memcmp(in, out, 4096) == 0;
    refused = isp::Model().DmaRefusals();
    moved = isp::Model().JobOf(20).bytesOut;
    axiWrite = drv->AXIWFEError();
  }));
  EXPECT_TRUE(same);
  EXPECT_EQ(moved, 4096u);
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(axiWrite, 1u << (58 & 31));
}

TEST_F(LogicalDmaOnBoard, ClientRoutingAndRefusals) {
  ASSERT_TRUE(RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
        ASSERT_EQ(CIspFDRegConfigVuno::Init(8), 0);
        auto* server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
        {
          CIspEngineClientVuno c("IspEngClient", nullptr, 2);
          u8 s[40];
          EXPECT_EQ(c.SectionsOf(0, 20, s), 1u);
          EXPECT_EQ(s[0], 11);
          c.DataDestinationConfig(20, 541, 0);
          EXPECT_EQ(c.SectionsOf(0, 20, s), 2u);
          EXPECT_EQ(s[1], 20);
          c.DataDestinationConfig(20, 4, 0);  // an alias: route bit, no section
          EXPECT_NE(c.Route(0, 20) & (1u << 16), 0u);
          EXPECT_EQ(c.SectionsOf(0, 20, s), 2u);
          c.DataDestinationConfig(20, 0, 0);
          EXPECT_EQ(c.SectionsOf(0, 20, s), 1u);
          EXPECT_EQ(c.Route(0, 20) & kRouteDestinationBits, 0u);
          EXPECT_EQ(c.DataDestinationConfig(36, 541, 0), -1);
          EXPECT_EQ(c.DataDestinationConfig(20, 560, 0), -1);
          EXPECT_EQ(c.DataDestinationConfig(20, 541, 2), -1);
          EXPECT_EQ(c.SourceGo(36, 0, CIspEngineClientVuno::kNoDma, 0, 0, 0, false), -1);
          EXPECT_EQ(c.SourceGo(20, 2, CIspEngineClientVuno::kNoDma, 0, 0, 0, false), -1);
          EXPECT_EQ(c.SourceGo(20, 0, 5, 0, 0, 0, false), -1);
          EXPECT_EQ(c.SourceGo(20, 0, CIspEngineClientVuno::kNoDma, 0, 4, 0, false), -1);  // no such queue
          EXPECT_EQ(c.StartAnOperatoin(nullptr, 0, 0, nullptr, 0, 0, 0), -1);
          // The face-detection destination sends the face-detection section with its configuration.
          c.DataDestinationConfig(35, 555, 1);
          EXPECT_NE(c.Route(1, 35) & kRouteFaceDetection, 0u);
          int opened = 0;
          for (int i = 0; i < 19; ++i) opened += server->CreateUserConnection(nullptr, nullptr, nullptr) >= 0;
          EXPECT_EQ(opened, 19);  // twenty connections, one of them c's
          EXPECT_EQ(server->CreateUserConnection(nullptr, nullptr, nullptr), -1);
          CIspEngineClientVuno late("Late", nullptr, 1);
          EXPECT_LT(late.Connection(), 0);
          EXPECT_EQ(late.SourceGo(20, 0, CIspEngineClientVuno::kNoDma, 0, 0, 0, false), -1);
        }
        delete server;
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(Has("no connection to the engine server")) << TerminalText();
}

}  // namespace
