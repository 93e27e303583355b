// The engine's user agent on the board with the ISP model: its command
// proxies and properties, and picture-tile warp requests routed to its warp
// agent, which runs one job per tile and delivers the results on the last
// strip; tile descriptions beyond the table or the buffer are refused.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineAgentBesVuno.h"
#include "IspEngine/CIspEngineAgentVisionVuno.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"

namespace {

using EngineAgent = fwtest::BoardTest;
using enginetest::Engine;
using enginetest::SharedBlock;

// A buffer of `planes` planes of `bytes` each (stride `stride`), retained once.
CBuffer* Buffer(u32 planes, u32 bytes, u32 stride) {
  auto* b = new CBuffer(nullptr, false);
  void* addr[2] = {SharedBlock(bytes), planes > 1 ? SharedBlock(bytes) : nullptr};
  unsigned long size[2] = {bytes, planes > 1 ? bytes : 0}, st[2] = {stride, stride}, pl[2] = {bytes, bytes};
  b->Link(0, planes, addr, size, st, pl);
  return b;
}

// The proxies: the sharpness byte comes back as the proxy left it; ids 19
// and above are refused with all-ones; the dual-bank property and the
// statistics property switch the vision agent; every record goes back.
TEST_F(EngineAgent, CommandsAndProperties) {
  u32 knobRc = 1, c19 = 0, c25 = 0, crop = 1, strip = 1, stripCount = 7, records = 0;
  u8 knob = 0x5A;
  bool afterOff = true, afterStats = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineAgentVuno agent("FlowUserAgent", nullptr, 50, 96, 4);
        agent.Start();
        knobRc = agent.ScalerSharpnessKnobGet(0, &knob);
        c19 = agent.StripProcessingCompressConfigSet(nullptr);
        c25 = agent.Send(25, 0, nullptr, 0);
        crop = agent.ScalerCropSet(1, sBTRect{0, 0, 640, 480}, 0);
        strip = agent.StripProcessingFrameCntGet(&stripCount);
        agent.PropertyWrite(0, 0x5201, 0);
        afterOff = agent.VisionAgent()->DualBank();
        agent.PropertyWrite(0, 0x5202, 1);
        afterStats = agent.VisionAgent()->DualBank();
        records = agent.RecordsFree();
        agent.Stop();
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(knobRc, 0u);
  EXPECT_EQ(knob, 0x5A);
  EXPECT_EQ(c19, 0xFFFFFFFFu);
  EXPECT_EQ(c25, 0xFFFFFFFFu);
  EXPECT_EQ(crop, 0u);
  EXPECT_EQ(strip, 0u);
  EXPECT_EQ(stripCount, 0u);
  EXPECT_FALSE(afterOff);
  EXPECT_TRUE(afterStats);
  EXPECT_EQ(records, 96u);
  std::string const t = TerminalText();
  EXPECT_NE(t.find("GPVis: dual bank Off"), std::string::npos);
  EXPECT_NE(t.find("Tot request 0, duration"), std::string::npos);
}

// Pure classifications of a tile.
TEST(WarpAgentTile, ScalerModeAndWidthClass) {
  struct {
    u32 warpMode, scalerMode;
  } const modes[] = {{16, 1}, {32, 2}, {64, 3}, {128, 4}, {0, 2}, {255, 2}};
  for (auto const& m : modes) EXPECT_EQ(CIspEngineAgentBesVuno::ScalerMode(m.warpMode), m.scalerMode) << m.warpMode;
  struct {
    u32 width, cls;
  } const widths[] = {{2305, 0}, {2304, 1}, {1537, 1}, {1536, 2}, {1153, 2}, {1152, 3}, {0, 3}};
  for (auto const& w : widths) EXPECT_EQ(CIspEngineAgentBesVuno::WidthClass(w.width), w.cls) << w.width;
}

struct WarpRun {
  u32 tilesRun = 0, stripCount = 0, delivered = 0, requests = 0;
  CBuffer* list[8] = {};
  CBuffer* sent[5] = {};
  u64 lumaAddress = 0, lumaOffset = 0;
  u32 lumaWidth = 0;
  bool released = false;
};

// One request of `tiles` single-pass tiles (each one matrix), with
// `matrixBytes` bytes of matrices in the description's buffer, on the last
// strip.
// Runs on a firmware task with the engine server up.
WarpRun Warp(u32 tiles, u32 matrixBytes) {
  WarpRun r;
  [&] {
        CIspEngineAgentVuno agent("FlowUserAgent", nullptr, 50, 96, 4);
        CPipe in("In", nullptr, 4), out("Out", nullptr, 8);
        agent.BindInput(0, 0, 0, &in);
        agent.BindOutput(0, 0, 0, &out);
        out.AttachFilter(CRoot::Instance());  // the test takes what comes out
        agent.Start();
        agent.ChannelStart(0);
        for (u32 i = 0; i < 5; ++i) r.sent[i] = Buffer(2, 64 * 256, 256);
        // The tile description at byte 64 of the third buffer's metadata.
        u32 const offset = 64, bytes = offset + 644 + matrixBytes;
        CBuffer* meta = r.sent[2];
        meta->size[0] = bytes;
        std::memcpy(static_cast<u8*>(meta->address[0]) + 16, &offset, 4);
        auto* d = reinterpret_cast<_sCBesWarpPicTileInfo*>(static_cast<u8*>(meta->address[0]) + offset);
        std::memset(d, 0, 644);
        d->count = u8(tiles);
        d->path = 1;
        for (u32 k = 0; k < tiles && k < 32; ++k)
          d->tiles[k] = {u16(8 * k), 4, 64, 32, u16(8 * k), 2, 64, 32, 1, 32};
        float* m = reinterpret_cast<float*>(reinterpret_cast<u8*>(d) + 644);
        for (u32 k = 0; k < matrixBytes / 36; ++k) {
          float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
          std::memcpy(m + 9 * k, identity, 36);
        }
        auto* desc = static_cast<sCBesWarpDescriptor*>(r.sent[3]->address[0]);
        desc->stripFrameCount = 12;
        desc->flag = 0;
        lumoMsgBuffRef msg{};
        msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + 40);
        msg.count = 5;
        for (u32 i = 0; i < 5; ++i) msg.buffers[i] = r.sent[i];
        msg.extra[37] = 3;  // the last strip
        in.Post(reinterpret_cast<lumoMsg const*>(&msg), -1);
        lumoMsg back{};
        if (out.Pend(&back, 2000) == 0) {
          auto const* b = reinterpret_cast<lumoMsgBuffRef const*>(&back);
          r.delivered = u32(b->count);
          for (u32 i = 0; i < 8 && i < b->count; ++i) r.list[i] = b->buffers[i];
        }
        KS_delay(0, 2);  // the warp agent releases what it received after posting
        r.tilesRun = agent.WarpAgent()->TilesRun();
        r.requests = agent.WarpAgent()->RequestCount();
        agent.StripProcessingFrameCntGet(&r.stripCount);
        if (CISPLogicalDMAManagerVuno* dm = agent.WarpAgent()->DmaManager()) {
          CISPLogicalDMAVuno* luma = dm->GetDma(82);
          r.lumaAddress = luma->buffer, r.lumaOffset = luma->startOffset, r.lumaWidth = luma->width;
        }
        // The agents hold nothing: the test keeps its own reference of each
        // buffer it sent, the delivered list one more of those it lists.
        bool ok = r.delivered == 8;
        for (u32 i = 0; i < 5; ++i) ok = ok && r.sent[i]->retain == (i == 0 || i == 4 ? 2 : 1);
        r.released = ok;

        agent.ChannelStop(0, -1);
        agent.Stop();
        agent.BindInput(0, 0, 0, nullptr);
        agent.BindOutput(0, 0, 0, nullptr);
  }();
  return r;
}

// Three tiles run as three jobs; the last tile's input DMA points at its
// source position (64-byte aligned, the rest as offset); the eight places of
// the results go out in their order and the strip frame count is kept.
TEST_F(EngineAgent, WarpRequestRunsOneJobPerTileAndDeliversOnTheLastStrip) {
  WarpRun r;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        r = Warp(3, 3 * 36);
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(r.requests, 1u);
  EXPECT_EQ(r.tilesRun, 3u);
  EXPECT_EQ(r.stripCount, 12u);
  ASSERT_EQ(r.delivered, 8u);
  // No result buffers are attached to the metadata: empty places.
  CBuffer* const expected[8] = {r.sent[0], nullptr, r.sent[4], nullptr, nullptr, nullptr, nullptr, nullptr};
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(r.list[i], expected[i]) << i;
  uintptr_t const want = reinterpret_cast<uintptr_t>(r.sent[0]->address[0]) + 16 + 256 * 4;
  EXPECT_EQ(r.lumaAddress + r.lumaOffset, want);
  EXPECT_EQ(r.lumaAddress % 64, 0u);
  EXPECT_EQ(r.lumaWidth, 64u);
  EXPECT_TRUE(r.released);
}

// Tile counts beyond the table of 32, and matrices beyond the bytes the
// buffer holds, run nothing; the results still go out on the last strip.
TEST_F(EngineAgent, WarpRefusesTilesBeyondTheTableOrTheBuffer) {
  struct {
    u32 tiles, matrixBytes;
    char const* why;
  } const cases[] = {{33, 33 * 36, "33 tiles"}, {2, 36, "two tiles, one matrix"}};
  WarpRun runs[2];
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        for (u32 i = 0; i < 2; ++i) runs[i] = Warp(cases[i].tiles, cases[i].matrixBytes);
      },
      {}, 5 * board::kSecond));
  for (u32 i = 0; i < 2; ++i) {
    auto const& c = cases[i];
    WarpRun const& r = runs[i];
    EXPECT_EQ(r.tilesRun, 0u) << c.why;
    EXPECT_TRUE(r.released) << c.why;
  }
}

}  // namespace
