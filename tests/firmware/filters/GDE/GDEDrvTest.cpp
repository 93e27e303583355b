// The depth engine's driver against the engine model: write channels
// programmed from the engine's own size registers, the start of a pass
// under the ISP sections, status and counters, input formats, the preset
// chosen for each register type, and the aligned allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "depth_engine.h"
#include "filters/GDE/CGDEDrvVuno.h"
#include "fwtest/framework.h"
#include "lumo/lumoException.h"
#include "lumo/lumoRegs.h"

namespace {

constexpr u64 kBase = isp::DepthEngineModel::kBase;

// The body runs with the engine mapped and powered and one resource service.
void OnEngine(std::function<void(CGDEDrv&)> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [&] {
        isp::InstallDepthEngine();
        isp::DepthEngine().SetPowered(true);
        auto* service = new CIspHwResourceServiceVuno("CIspHWVuno", nullptr, 30, true);
        ASSERT_NE(service, nullptr);
        {
          CGDEDrv drv("GDEDrv", nullptr, kBase);
          ASSERT_TRUE(drv.Usable());
          body(drv);
        }
        delete service;
      },
      60 * board::kSecond));
}

u32 R(u32 off) { return lumoRegRead32(kBase + off); }
void W(u32 off, u32 v) { lumoRegWrite32(kBase + off, v); }
u32 Dma(u64 a) { return (u32)(bsp_physical_base_get() + (a & 0x7FFFFFFF)) & ~63u; }

TEST(GDEDrv, WriteChannelsTakeTheirSizesFromTheEngine) {
  OnEngine([](CGDEDrv& drv) {
    W(0x0D00C, 99 | 79u << 16);   // 100 x 80
    W(0x080B8, 551 | 655u << 16);  // 552 x 656
    drv.ResetWMAChannels();
    struct Case {
      u32 channel, record, enable0, enable1, width, height, stride;
    };
    u32 const points = 64064;
    Case const cases[] = {
        {0, 0x2F068, 0x800, 0x1, 100, 80, 256},          {1, 0x2F040, 0x1000, 0x4, 100, 80, 256},
        {5, 0x2F110, 0x10000, 0x400, points / 8 - 8, 1, points - 64},
        {8, 0x2F188, 0x80000, 0x10000, 552, 656, 1152},  {9, 0x2F1B0, 0x100000, 0x40000, 552, 656, 1152},
        {10, 0x2F1D8, 0x200000, 0x100000, 276, 656, 1152},
    };
    u32 e0 = 0, e1 = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.channel);
      u64 at = BOARD_SHARED_BASE + 0x200000 + 0x100000 * c.channel;
      drv.SetWMAChannelBuffer(c.channel, at, c.stride, c.channel == 5 ? points : 0xC0000, 0x80);
      e0 |= c.enable0, e1 |= c.enable1;
      EXPECT_EQ(R(0x25000), e0);
      EXPECT_EQ(R(0x25004), e1);
      EXPECT_EQ(R(c.record), 1u);
      EXPECT_EQ(R(c.record + 20), Dma(at + 0x80));
      EXPECT_EQ(R(c.record + 24), c.stride);
      EXPECT_EQ(R(c.record + 32), c.width | c.height << 16);
    }
    // Null buffers and channels without a record change nothing.
    for (u32 ch : {2u, 4u, 6u, 7u, 11u, 13u, 14u, 99u}) drv.SetWMAChannelBuffer(ch, BOARD_SHARED_BASE, 64, 64, 0);
    drv.SetWMAChannelBuffer(8, 0, 64, 64, 0);
    drv.SetWMAChannel(8, nullptr, 0);
    EXPECT_EQ(R(0x25000), e0);
    EXPECT_EQ(R(0x2F188 + 20), Dma(BOARD_SHARED_BASE + 0xA00080));
    // A buffer that cannot hold the channel's rows at its stride is not
    // given to the engine.
    struct Short {
      u32 channel, stride, size;
    };
    Short const shorts[] = {{8, 1152, 1152 * 655 + 2 * 552 + 0x80 - 1}, {8, 1100, 0xC0000}, {1, 256, 256 * 79},
                            {10, 1152, 1152 * 655}, {5, 0, 64 + 0x80 - 1}};
    drv.ResetWMAChannels();
    for (Short const& b : shorts) {
      SCOPED_TRACE(b.channel);
      drv.SetWMAChannelBuffer(b.channel, BOARD_SHARED_BASE + 0x2000000, b.stride, b.size, 0x80);
      EXPECT_EQ(R(0x25000), 0u);
      EXPECT_NE(R(0x2F188 + 20), Dma(BOARD_SHARED_BASE + 0x2000080));
    }
    drv.SetWMAChannelBuffer(8, BOARD_SHARED_BASE + 0x2000000, 1152, 1152 * 655 + 2 * 552 + 0x80, 0x80);
    EXPECT_EQ(R(0x25000), 0x80000u);  // exactly enough
    EXPECT_EQ(R(0x2F090), 0u);

    // The tiled channel: its own stride and half-width, double-height size.
    drv.setMemForOutputTileWma(3, BOARD_SHARED_BASE + 0x400000);  // not enabled: untouched
    EXPECT_EQ(R(0x2F0B8 + 20), 0u);
    // 2 x 656 lines of 552 bytes at the 576-byte stride: one byte short is
    // refused.
    u32 const tiledBytes = 576 * (2 * 656 - 1) + 552;
    EXPECT_FALSE(drv.SetWMAChannelBufferTiled(3, BOARD_SHARED_BASE + 0x300000, 12345, tiledBytes - 1, 0));
    EXPECT_EQ(R(0x25000) & 0x4004, 0u);
    EXPECT_TRUE(drv.SetWMAChannelBufferTiled(3, BOARD_SHARED_BASE + 0x300000, 12345, tiledBytes, 0));
    EXPECT_EQ(R(0x25000) & 0x4004, 0x4004u);
    EXPECT_EQ(R(0x25004) & 0x40, 0x40u);
    EXPECT_EQ(R(0x2F0B8 + 24), (552u + 32) & 0x7C0);
    EXPECT_EQ(R(0x2F0B8 + 32), (2u * 656) << 16 | 276);
    W(0x2F0B8 + 20, R(0x2F0B8 + 20) | 0x15);
    drv.setMemForOutputTileWma(3, BOARD_SHARED_BASE + 0x400000);
    EXPECT_EQ(R(0x2F0B8 + 20), Dma(BOARD_SHARED_BASE + 0x400000) | 0x15);

    // The re-read of that output on read channel 0: 2 x 656 lines of 276
    // units, 1104 samples, packed (pack code 5); a buffer one byte short of
    // the lines at the stride is refused with nothing written.
    W(0x24014, 0x20);
    EXPECT_FALSE(drv.SetRMAChannelDR(0, BOARD_SHARED_BASE + 0x500000, tiledBytes - 1, 576));
    EXPECT_FALSE(drv.SetRMAChannelDR(0, BOARD_SHARED_BASE + 0x500000, tiledBytes, 512));  // a stride below a line
    EXPECT_EQ(R(0x24014), 0x20u);
    W(0x1B034, 0x15);
    EXPECT_TRUE(drv.SetRMAChannelDR(0, BOARD_SHARED_BASE + 0x500000, tiledBytes, 576));
    EXPECT_EQ(R(0x2E050), Dma(BOARD_SHARED_BASE + 0x500000));
    EXPECT_EQ(R(0x2E054), 576u);
    EXPECT_EQ(R(0x2E05C), (2u * 656) << 16 | 276);
    EXPECT_EQ(R(0x24020), (2u * 656) << 16 | 1104);
    EXPECT_EQ((R(0x24014) >> 4) & 7, 5u);
    EXPECT_EQ(R(0x1B034), 0u);
    EXPECT_EQ(R(0), 0x40000001u);
  });
}

TEST(GDEDrv, TriggerTwelveStartsAPassUnderTheSectionsAndStatusClears) {
  OnEngine([](CGDEDrv& drv) {
    // This bare board takes no interrupts: the pass is held (the model's
    // completion is its own test's), and the status writes are heard.
    isp::DepthEngine().stall = true;
    std::vector<std::pair<u64, u64>> heard;
    u64 watch = board::WatchWrites(kBase + 0x24008, 0x8010, [&](uint64_t pa, uint64_t v, unsigned) {
      if (pa == kBase + 0x24008 || pa == kBase + 0x25010) heard.push_back({pa - kBase, v});
    });
    EXPECT_TRUE(drv.DMATrigger(1));
    EXPECT_EQ(isp::DepthEngine().Starts(), 0u);
    EXPECT_EQ(R(0x24010) | R(0x24018), 0u);
    EXPECT_TRUE(drv.DMATrigger(kGDERMATrigger12));
    EXPECT_EQ(isp::DepthEngine().Starts(), 1u);
    drv.DMAResetStatus();
    board::Unwatch(watch);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (std::pair<u64, u64>{0x24008, 0xFFFFFFFF}));
    EXPECT_EQ(heard[1], (std::pair<u64, u64>{0x25010, 0xFFFFFFFF}));
    drv.ReleaseHW();
    // Counters: gated by their enable bits, channel 5 always read.
    drv.ResetWMAChannels();
    for (u32 n = 0; n < 12; ++n) W(0x25030 + 4 * n, 0xFFC00000u | (1000 + n));
    W(0x25000, 0x800u << 3);
    EXPECT_EQ(drv.GetWMADataCounter(3), 1003u);
    EXPECT_EQ(drv.GetWMADataCounter(0), 0u);
    EXPECT_EQ(drv.GetWMADataCounter(5), 1005u);
    EXPECT_EQ(drv.GetWMADataCounter(12), 0u);
    u32 w = 1, h = 1;
    W(0x24034, 480u << 16 | 640);
    drv.GetRMASize(1, &w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    drv.GetRMASize(2, &w, &h);
    EXPECT_EQ(w | h, 0u);
  });
}

// With bank 0 of the sections held by another user the claim takes bank 1;
// the release gives back bank 1 and leaves the other user's bank 0 alone,
// so that user's next claim finds bank 1 free. A release without a claim
// frees nothing.
TEST(GDEDrv, ReleaseGivesBackTheBanksTheClaimTook) {
  OnEngine([](CGDEDrv& drv) {
    auto* service = static_cast<CIspHwResourceServiceVuno*>(CIspHwResourceService::instance);
    ASSERT_NE(service, nullptr);
    _sUserRegInfo info{0x4F544852, 0, 0, nullptr};
    u32 const other = service->RegisterOneUser(&info);
    ASSERT_NE(other, (u32)CIspHwResourceServiceVuno::kNone);
    u8 sections[CGDEDrv::kSections], banks[CGDEDrv::kSections];
    for (u32 i = 0; i < CGDEDrv::kSections; ++i) sections[i] = u8(i);
    auto take = [&] {
      std::memset(banks, 0xEE, sizeof banks);
      return service->AcquireBankSections(sections, CGDEDrv::kSections, banks, 0, other, false, false);
    };
    ASSERT_TRUE(take());
    EXPECT_EQ(banks[0], 0u);
    drv.ReleaseHW();  // nothing claimed: the other user's bank 0 stays its own
    ASSERT_TRUE(drv.AcquireHW());
    drv.ReleaseHW();
    ASSERT_TRUE(take());
    EXPECT_EQ(banks[0], 1u);
    EXPECT_EQ(banks[CGDEDrv::kSections - 1], 1u);
    service->ReleaseBankSections(sections, CGDEDrv::kSections, banks, 0, other);
    std::memset(banks, 0, sizeof banks);
    service->ReleaseBankSections(sections, CGDEDrv::kSections, banks, 0, other);
    service->UnRegisterOneUser(other);
  });
}

TEST(GDEDrv, RegisterTypesPickTheirPresets) {
  OnEngine([](CGDEDrv& drv) {
    auto cal = new sCIspCmdChGlentCalibration();
    std::memset(cal, 0, sizeof(*cal));
    struct Case {
      u32 type, w, h, mode, upscale, targetW, targetH;
    };
    Case const cases[] = {
        {0, 552, 656, 1, 1, 1920, 1080},   {1, 552, 656, 10, 0, 1920, 1080}, {2, 552, 656, 2, 1, 1920, 1080},
        {3, 400, 500, 8, 0, 1544, 1160},   {3, 400, 600, 8, 0, 1920, 1080},  {4, 216, 256, 0, 1, 1920, 1080},
        {5, 552, 656, 9, 0, 1920, 1080},   {6, 400, 600, 7, 0, 1920, 1080},  {7, 600, 400, 13, 0, 600, 400},
        {7, 601, 400, 16, 0, 601, 400},    {8, 400, 600, 11, 0, 400, 600},   {8, 400, 601, 14, 0, 400, 601},
        {9, 400, 600, 12, 0, 400, 600},    {9, 400, 601, 15, 0, 400, 601},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.type * 10000 + c.w);
      W(0x0A004, 0);
      i32 r = drv.PrepareCfg(cal, c.type, 1, c.w, c.h, 0, 0, 0, 0, 0);
      WCEDepthConfig const& d = drv.DepthConfig();
      EXPECT_EQ(d.mode, c.mode);
      EXPECT_EQ(d.upscaleCheck, c.upscale);
      EXPECT_EQ(d.outWidth, c.w);
      EXPECT_EQ(d.outHeight, c.h);
      EXPECT_EQ(d.targetWidth, c.targetW);
      EXPECT_EQ(d.targetHeight, c.targetH);
      EXPECT_EQ(d.rgSecondary, 1);
      EXPECT_EQ(d.inputShift, -0.25);
      // Rear portrait builds succeed on the presets; the others refuse the
      // empty calibration (no pitch, focal length or plane). Either way the
      // image reaches the engine.
      EXPECT_EQ(r, c.mode >= 11 ? 0 : -102);
      EXPECT_EQ(R(0x0A004), 0x000D8F80u);
    }
    WCEDepthConfig before = drv.DepthConfig();
    for (u32 t : {1u, 5u}) EXPECT_EQ(drv.SetDepthScaleCrop(cal, t, 100, 100, 1, 1, 2, 3, 4), 0);
    EXPECT_EQ(0, std::memcmp(&before, &drv.DepthConfig(), sizeof(before)));
    drv.SetDepthScaleCrop(cal, 3, 300, 450, 1, 10, 20, 309, 469);
    EXPECT_EQ(drv.DepthConfig().mode, 8);
    EXPECT_EQ(drv.DepthConfig().crop[0], 10);
    EXPECT_EQ(drv.DepthConfig().crop[1], 309);
    EXPECT_EQ(drv.DepthConfig().crop[2], 20);
    EXPECT_EQ(drv.DepthConfig().crop[3], 469);
    EXPECT_EQ(drv.DepthConfig().cropValid, 1);
    EXPECT_EQ(drv.DepthConfig().targetWidth, 1920);
    EXPECT_EQ(drv.PrepareCfg(nullptr, 0, 0, 552, 656, 0, 0, 0, 0, 0), -1);
    delete cal;
  });
}

TEST(GDEDrv, InputFormatsAndAlignedMemory) {
  OnEngine([](CGDEDrv& drv) {
    RegsUpdateImpl* g = drv.Generator()->Impl();
    struct Case {
      u32 format, pack;
      bool ok;
      i32 bits;
      bool unpacked;
    };
    for (Case c : {Case{3, 1, true, 14, false}, Case{15, 1, true, 14, false}, Case{1, 1, true, 10, false},
                   Case{1, 0, true, 10, true}, Case{2, 0, false, 0, false}, Case{3, 0, false, 0, false}}) {
      g->SetPackMode(0, false, false, 0);
      EXPECT_EQ(drv.SetInputFormat(c.format, c.pack, 2240), c.ok);
      EXPECT_EQ(g->inputBits, c.bits);
      EXPECT_EQ(g->inputUnpacked, c.unpacked);
      EXPECT_EQ(g->inputStride, c.ok ? 2240 : 0);
    }
    u64 freeBefore = heap_space_free();
    void* p = CGDEDrv::allocateAligneddMem(1000, 128);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
    std::memset(p, 0x5A, 1000);
    CGDEDrv::aligned_free(p);
    CGDEDrv::aligned_free(nullptr);
    EXPECT_EQ(heap_space_free(), freeBefore);
    EXPECT_EQ(CGDEDrv::allocateAligneddMem(100, 48), nullptr);  // not a power of two
  });
}

}  // namespace
