// The engine's user agent on the board with the ISP model: its command
// proxies and properties, and picture-tile warp requests routed to its warp
// agent, which runs one job per tile and delivers the results on the last
// strip; tile descriptions beyond the table or the buffer are refused.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A two-pass warp of one tile of two planes: the input planes (256 bytes a
// row; luma 64 rows, chroma 32) and the tile's matrices; the output planes
// as the job left them.
struct WarpPicture {
  u32 inWidth, outWidth, outHeight;
  std::vector<float> matrices;  // 9 a matrix
  std::vector<u8> luma, chroma, outLuma, outChroma;
};

// One request of `tiles` single-pass tiles (each one matrix), with
// `matrixBytes` bytes of matrices in the description's buffer, on the last
// strip; or, with `picture`, its one two-pass tile.
// Runs on a firmware task with the engine server up.
WarpRun Warp(u32 tiles, u32 matrixBytes, WarpPicture* picture = nullptr) {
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
        if (picture != nullptr) {
          u32 const n = u32(picture->matrices.size() / 9);
          d->path = 0, d->layout = 2;
          d->tiles[0] = {0, 0, u16(picture->inWidth), 64, 0, 0, u16(picture->outWidth), u16(picture->outHeight),
                         u16(n), 32};
          std::memcpy(m, picture->matrices.data(), picture->matrices.size() * 4);
          std::memcpy(r.sent[0]->address[0], picture->luma.data(), picture->luma.size());
          std::memcpy(r.sent[0]->address[1], picture->chroma.data(), picture->chroma.size());
          std::memset(r.sent[1]->address[0], 0xEE, 64 * 256);
          std::memset(r.sent[1]->address[1], 0xEE, 64 * 256);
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
        if (picture != nullptr) {
          u8 const* o0 = static_cast<u8 const*>(r.sent[1]->address[0]);
          u8 const* o1 = static_cast<u8 const*>(r.sent[1]->address[1]);
          picture->outLuma.assign(o0, o0 + 64 * 256);
          picture->outChroma.assign(o1, o1 + 32 * 256);
        }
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

// The tile warp's definition (platform/isp/README.md, "Tile warp"): the
// homographies' (X, Y, W) at the corners of each band of output rows, linear
// between them, the input position X / W, Y / W sampled bilinearly at
// 1/256 pixel (indices clamped to the plane).
struct WarpReference {
  std::vector<float> const& m;
  u32 bands, bandLines, span;
  void At(double x, double y, double* sx, double* sy) const {
    u32 const b = std::min(u32(y) / bandLines, bands - 1);
    auto corner = [&](u32 k, double cx, u32 side) {
      float const* h = m.data() + 9 * std::min(k, bands - 1);
      double const cy = double(k) * bandLines;
      return h[3 * side] * cx + h[3 * side + 1] * cy + h[3 * side + 2];
    };
    double v[3];
    double const u = x / span, t = (y - double(b) * bandLines) / bandLines;
    for (u32 c = 0; c < 3; ++c) {
      double const top = corner(b, 0, c) + u * (corner(b, span, c) - corner(b, 0, c));
      double const bottom = corner(b + 1, 0, c) + u * (corner(b + 1, span, c) - corner(b + 1, 0, c));
      v[c] = top + t * (bottom - top);
    }
    *sx = v[0] / v[2], *sy = v[1] / v[2];
  }
};
u8 Bilinear(std::vector<u8> const& p, u32 n, u32 c, u32 width, u32 height, double sx, double sy) {
  long X = std::lround(sx * 256), Y = std::lround(sy * 256);
  long ix = X >> 8, iy = Y >> 8, fx = X & 255, fy = Y & 255;
  auto px = [&](long x, long y) -> long {
    x = std::clamp(x, 0L, long(width) - 1), y = std::clamp(y, 0L, long(height) - 1);
    return p[size_t(y) * 256 + size_t(x) * n + c];
  };
  long v = px(ix, iy) * (256 - fx) * (256 - fy) + px(ix + 1, iy) * fx * (256 - fy) + px(ix, iy + 1) * (256 - fx) * fy +
           px(ix + 1, iy + 1) * fx * fy;
  return u8((v + 32768) >> 16);
}

// A tile warped on the ISP model: with the identity every output byte is
// its input byte; with two bands of different homographies (a projective
// one above, an affine one below) each luma and chroma byte is within 1 of
// the reference, and nothing is written past the tile.
TEST_F(EngineAgent, TileWarpMatchesItsReference) {
  struct Case {
    char const* what;
    std::vector<float> matrices;
    int tolerance;
  };
  std::vector<Case> const cases = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"two bands",
       {0.9f, 0.12f, 5.5f, -0.08f, 0.85f, 3.25f, 0.0015f, 0.001f, 1.0f,  //
        1.1f, -0.05f, 7.0f, 0.06f, 0.7f, 9.5f, 0, 0, 1.0f},
       1},
  };
  std::vector<WarpPicture> pictures;
  for (auto const& c : cases) {
    WarpPicture p{128, 64, 64, c.matrices, std::vector<u8>(64 * 256), std::vector<u8>(32 * 256), {}, {}};
    for (u32 y = 0; y < 64; ++y)
      for (u32 x = 0; x < 256; ++x) {
        p.luma[y * 256 + x] = u8(128 + 60 * std::sin(x * 0.11) + 50 * std::cos(y * 0.17 + x * 0.03));
        if (y < 32) p.chroma[y * 256 + x] = u8(x % 2 ? 100 + 3 * y + x / 4 : 200 - 2 * y - x / 8);
      }
    pictures.push_back(std::move(p));
  }
  std::vector<WarpRun> runs(cases.size());
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        for (size_t i = 0; i < cases.size(); ++i) runs[i] = Warp(1, u32(pictures[i].matrices.size() * 4), &pictures[i]);
      },
      {}, 5 * board::kSecond));
  for (size_t i = 0; i < cases.size(); ++i) {
    WarpPicture const& p = pictures[i];
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(runs[i].tilesRun, 1u) << TerminalText();
    u32 const bands = u32(p.matrices.size() / 9);
    WarpReference const ref{p.matrices, bands, ((p.outHeight + bands - 1) / bands + 31) & ~31u, 64};
    int worst = 0;
    for (u32 y = 0; y < p.outHeight; ++y)
      for (u32 x = 0; x < 256; ++x) {
        int const got = p.outLuma[y * 256 + x];
        if (x >= p.outWidth) {
          ASSERT_EQ(got, 0xEE) << x << "," << y;
          continue;
        }
        double sx, sy;
        ref.At(x, y, &sx, &sy);
        worst = std::max(worst, std::abs(got - Bilinear(p.luma, 1, 0, p.inWidth, 64, sx, sy)));
      }
    for (u32 y = 0; y < p.outHeight / 2; ++y)
      for (u32 x = 0; x < p.outWidth; ++x) {
        double sx, sy;
        ref.At(x & ~1u, 2.0 * y, &sx, &sy);
        int const want = Bilinear(p.chroma, 2, x & 1, p.inWidth / 2, 32, sx / 2, sy / 2);
        worst = std::max(worst, std::abs(p.outChroma[y * 256 + x] - want));
      }
    std::printf("tile warp %s: largest difference from the reference %d\n", cases[i].what, worst);
    EXPECT_LE(worst, cases[i].tolerance);
  }
}

}  // namespace
