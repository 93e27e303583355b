// The vision agent behind the engine's user agent: a process list of
// convolution primitives and an operation list that names them (globally by
// id and locally by position) run on the ISP model two at a time; outputs
// against the test's own reference (the model's convolution as defined in
// platform/isp/README.md); bad references and ids left out.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineAgentVisionVuno.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"

namespace {

using VisionAgent = fwtest::BoardTest;
using Op = CIspOperationVuno_Hog_Res_Conv;
using enginetest::SharedBlock;

constexpr u32 kStride = 64, W = 32, H = 20;

std::vector<u8> ConvPrimitive(std::vector<int8_t> const& c, u32 shift) {
  std::vector<u8> p(Op::kPrimBytes + 64);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  put(Op::kPrimFlags, 2), put(Op::kPrimWidth, W), put(Op::kPrimHeight, H);
  put(Op::kPrimConv + 0x30, 3), put(Op::kPrimConv + 0x34, 3), put(Op::kPrimConv + 0x0C, shift);
  put(Op::kPrimConv + 0x2DC, W), put(Op::kPrimConv + 0x2E0, H);
  put(Op::kPrimConv + 0x40, W - 2), put(Op::kPrimConv + 0x44, H - 2);
  u16 line = 64, bytes = u16(c.size());
  std::memcpy(&p[Op::kPrimCoefLine], &line, 2);
  std::memcpy(&p[Op::kPrimCoefBytes], &bytes, 2);
  std::memcpy(&p[Op::kPrimCoefficients], c.data(), c.size());
  return p;
}

std::vector<u8> Conv3(std::vector<u8> const& in, std::vector<int8_t> const& c, u32 shift) {
  std::vector<u8> out(size_t(kStride) * (H - 2));
  for (u32 y = 0; y + 2 < H; ++y)
    for (u32 x = 0; x + 2 < W; ++x) {
      long s = 0;
      for (u32 j = 0; j < 3; ++j)
        for (u32 i = 0; i < 3; ++i) s += long(c[j * 3 + i]) * in[(y + j) * kStride + x + i];
      out[y * kStride + x] = u8(std::clamp((s + (1L << (shift - 1))) >> shift, 0L, 255L));
    }
  return out;
}

CBuffer* Buffer(u8* at, u32 bytes, u32 stride) {
  auto* b = new CBuffer(nullptr, false);
  void* a[1] = {at};
  unsigned long s[1] = {bytes}, st[1] = {stride}, pl[1] = {bytes};
  b->Link(0, 1, a, s, st, pl);
  return b;
}

void Put32(std::vector<u8>& v, size_t at, u32 x) { std::memcpy(&v[at], &x, 4); }
void Put16(std::vector<u8>& v, size_t at, u16 x) { std::memcpy(&v[at], &x, 2); }

// An operation descriptor naming `op`: input from data buffer 0, output to
// data buffer `out`, and a reference to a buffer index beyond the request.
std::vector<u8> Descriptor(u32 op, u32 out) {
  std::vector<u8> d(152 + 6 * 84);
  Put32(d, 4, op);
  Put32(d, 144, 6);
  auto ref = [&](u32 k, u32 index, u32 lines, u32 width) {
    size_t at = 152 + 84 * k;
    Put32(d, at, index), Put32(d, at + 4, 0), Put16(d, at + 8, kStride), Put16(d, at + 10, u16(lines));
    Put16(d, at + 12, u16(width));
  };
  for (u32 k = 0; k < 6; ++k) Put32(d, 152 + 84 * k, 0x7FFFFFFF);  // beyond every request
  ref(0, 0, H, W);
  ref(5, out, H - 2, W - 2);
  ref(3, 20, 1, 1);
  return d;
}

// A list of u32 count and offsets followed by its entries.
std::vector<u8> List(std::vector<std::vector<u8>> const& entries) {
  std::vector<u8> l(4 + 4 * entries.size());
  Put32(l, 0, u32(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    Put32(l, 4 + 4 * i, u32(l.size()));
    l.insert(l.end(), entries[i].begin(), entries[i].end());
  }
  return l;
}

// Two convolutions in the process list (global id 3, and one kept by
// position); three operations: global 3, local 1, global 3 again, and one
// naming id 300. The three run with dual bank (waits 0, 1, 0), each output
// equals the reference, the bad id is skipped, and the lists go out.
TEST_F(VisionAgent, OperationListsRunTwoAtATimeAgainstTheReference) {
  std::vector<int8_t> blur = {1, 2, 1, 2, 4, 2, 1, 2, 1}, edge = {0, -1, 0, -1, 8, -1, 0, -1, 0};
  std::vector<u8> input(size_t(kStride) * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) input[y * kStride + x] = u8((x * 11 + y * 7 + ((x ^ y) & 7)) & 0xFF);
  std::vector<u8> refBlur = Conv3(input, blur, 4), refEdge = Conv3(input, edge, 2);
  std::vector<std::vector<u8>> outs;
  std::vector<u32> waits;
  u32 started = 0, skipped = 0, firstCount = 0, messages = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine e;
        CIspEngineAgentVuno agent("FlowUserAgent", nullptr, 50, 96, 4);
        CPipe in("In", nullptr, 4), out("Out", nullptr, 8);
        agent.BindInput(0, 0, 1, &in);
        agent.BindOutput(0, 0, 0, &out);
        out.AttachFilter(CRoot::Instance());
        agent.Start();
        agent.ChannelStart(0);
        auto entry = [](u32 id, std::vector<u8> const& prim) {
          std::vector<u8> en(16);
          Put32(en, 0, id), Put32(en, 4, 0);
          en.insert(en.end(), prim.begin(), prim.end());
          return en;
        };
        std::vector<u8> proc = List({entry(3, ConvPrimitive(blur, 4)), entry(0xFFFFFFFF, ConvPrimitive(edge, 2))});
        std::vector<u8> ops = List({Descriptor(3, 1), Descriptor(0x80000001u, 2), Descriptor(3, 3), Descriptor(300, 1)});
        u8* procMem = SharedBlock(u32(proc.size()));
        u8* opsMem = SharedBlock(u32(ops.size()));
        std::memcpy(procMem, proc.data(), proc.size());
        std::memcpy(opsMem, ops.data(), ops.size());
        sCIspGeneralProcessRequest r{};
        r.processList = Buffer(procMem, u32(proc.size()), 0);
        r.operationList = Buffer(opsMem, u32(ops.size()), 0);
        r.third = Buffer(SharedBlock(64), 64, 64);
        r.dataCount = 4;
        for (u32 i = 0; i < 4; ++i) r.data[i] = Buffer(SharedBlock(kStride * H), kStride * H, kStride);
        std::memcpy(r.data[0]->address[0], input.data(), input.size());
        CBuffer* first = Buffer(SharedBlock(sizeof r), sizeof r, 0);
        std::memcpy(first->address[0], &r, sizeof r);
        lumoMsgBuffRef m{};
        m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
        m.count = 1;
        m.buffers[0] = first;
        in.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
        lumoMsg back{};
        if (out.Pend(&back, 3000) == 0) firstCount = u32(reinterpret_cast<lumoMsgBuffRef*>(&back)->count), messages++;
        while (out.Pend(&back, 10) == 0) messages++;
        CIspEngineAgentVisionVuno* v = agent.VisionAgent();
        started = v->OperationsStarted(), skipped = v->Skipped();
        for (u32 i = 0; i < v->WaitCount(); ++i) waits.push_back(v->WaitedOn(i));
        for (u32 i = 1; i < 4; ++i) {
          u8 const* p = static_cast<u8 const*>(r.data[i]->address[0]);
          outs.emplace_back(p, p + kStride * (H - 2));
        }
        agent.ChannelStop(0, -1);
        agent.Stop();
        agent.BindInput(0, 0, 1, nullptr);
        agent.BindOutput(0, 0, 0, nullptr);
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(started, 3u);
  EXPECT_EQ(waits, (std::vector<u32>{0, 1, 0}));
  EXPECT_GE(skipped, 1u);  // id 300
  ASSERT_EQ(outs.size(), 3u);
  auto rows = [](std::vector<u8> const& a, std::vector<u8> const& b) {
    for (u32 y = 0; y + 2 < H; ++y)
      if (!std::equal(a.begin() + y * kStride, a.begin() + y * kStride + W - 2, b.begin() + y * kStride)) return false;
    return true;
  };
  EXPECT_TRUE(rows(outs[0], refBlur));
  EXPECT_TRUE(rows(outs[1], refEdge));
  EXPECT_TRUE(rows(outs[2], refBlur));
  EXPECT_EQ(firstCount, 3u);
  EXPECT_EQ(messages, 2u);  // the three named buffers, then one list of data buffers
}

}  // namespace

namespace {

// The patch-warp engine's definition: bilinear samples in 1/256 pixel,
// indices clamped to the picture.
u8 Sample(std::vector<u8> const& in, u32 stride, int w, int h, long X, long Y) {
  long ix = X >> 8, iy = Y >> 8, fx = X & 255, fy = Y & 255;
  auto px = [&](long x, long y) -> long {
    x = std::clamp(x, 0L, long(w - 1)), y = std::clamp(y, 0L, long(h - 1));
    return in[size_t(y) * stride + size_t(x)];
  };
  long v = px(ix, iy) * (256 - fx) * (256 - fy) + px(ix + 1, iy) * fx * (256 - fy) + px(ix, iy + 1) * (256 - fx) * fy +
           px(ix + 1, iy + 1) * fx * fy;
  return u8((v + 32768) >> 16);
}

struct WarpRecord {
  int x, y, ax, ay, bx, by;  // origin and the two steps, in 1/256 pixel
};
constexpr u32 PW = 12, PH = 6;

// A patch-warp primitive of PW x PH patches: from its warp table, or
// (keep set) with `count` patches positioned by each run's list.
std::vector<u8> WarpPrimitive(std::vector<WarpRecord> const& recs, bool keep = false, u32 count = 0) {
  std::vector<u32> w(16 + 4 * recs.size());
  w[0] = u32(keep ? count : recs.size()) << 16 | (keep ? 1 : 0), w[1] = PW, w[2] = PH;
  for (size_t n = 0; n < recs.size(); ++n) {
    WarpRecord const& r = recs[n];
    w[16 + 4 * n] = u32(r.x), w[17 + 4 * n] = u32(r.y);
    w[18 + 4 * n] = (u32(r.ax) & 0xFFFF) | u32(r.ay) << 16, w[19 + 4 * n] = (u32(r.bx) & 0xFFFF) | u32(r.by) << 16;
  }
  std::vector<u8> p(w.size() * 4);
  std::memcpy(p.data(), w.data(), p.size());
  return p;
}

std::vector<u8> Entry(u32 id, u32 kind, std::vector<u8> const& prim) {
  std::vector<u8> en(16);
  Put32(en, 0, id), Put32(en, 4, kind);
  en.insert(en.end(), prim.begin(), prim.end());
  return en;
}

// A patch-warp descriptor: the picture (data 0), the run's patch list
// (whole data buffer `list`, or none) and `rows` output rows into data `out`.
std::vector<u8> WarpDescriptor(u32 op, u32 out, u32 rows, u32 list = 0) {
  std::vector<u8> d(152 + 3 * 84);
  Put32(d, 4, op);
  Put32(d, 144, 3);
  auto ref = [&](u32 k, u32 index, u32 lines, u32 width) {
    size_t at = 152 + 84 * k;
    Put32(d, at, index), Put16(d, at + 8, kStride), Put16(d, at + 10, u16(lines)), Put16(d, at + 12, u16(width));
  };
  ref(0, 0, H, W);
  ref(1, list ? 0x80000000u | list : 0x7FFFFFFF, 0, 0);
  ref(2, out, rows, PW);
  return d;
}

// A vision agent behind the engine's user agent, fed requests as the
// engine agent hands them on.
struct Agent {
  enginetest::Engine e;
  CIspEngineAgentVuno agent{"FlowUserAgent", nullptr, 50, 96, 4};
  CPipe in{"In", nullptr, 4}, out{"Out", nullptr, 8};
  Agent() {
    agent.BindInput(0, 0, 1, &in);
    agent.BindOutput(0, 0, 0, &out);
    out.AttachFilter(CRoot::Instance());
    agent.Start();
    agent.ChannelStart(0);
  }
  ~Agent() {
    agent.ChannelStop(0, -1);
    agent.Stop();
    agent.BindInput(0, 0, 1, nullptr);
    agent.BindOutput(0, 0, 0, nullptr);
  }
  CIspEngineAgentVisionVuno* Vision() { return agent.VisionAgent(); }
  static CBuffer* Shared(std::vector<u8> const& bytes, u32 stride) {
    u8* m = SharedBlock(u32(bytes.size()));
    std::memcpy(m, bytes.data(), bytes.size());
    return Buffer(m, u32(bytes.size()), stride);
  }
  // One request; `data` are the data buffers' contents (stride kStride).
  // Returns them as the engine left them.
  std::vector<std::vector<u8>> Run(std::vector<u8> const& proc, std::vector<u8> const& ops,
                                   std::vector<std::vector<u8>> const& data) {
    sCIspGeneralProcessRequest r{};
    r.processList = Shared(proc, 0);
    r.operationList = Shared(ops, 0);
    r.dataCount = u32(data.size());
    for (size_t i = 0; i < data.size(); ++i) r.data[i] = Shared(data[i], kStride);
    CBuffer* first = Buffer(SharedBlock(sizeof r), sizeof r, 0);
    std::memcpy(first->address[0], &r, sizeof r);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = first;
    in.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
    lumoMsg back{};
    EXPECT_EQ(out.Pend(&back, 3000), 0);
    while (out.Pend(&back, 10) == 0) {
    }
    std::vector<std::vector<u8>> got;
    for (size_t i = 0; i < data.size(); ++i) {
      u8 const* p = static_cast<u8 const*>(r.data[i]->address[0]);
      got.emplace_back(p, p + data[i].size());
    }
    return got;
  }
};

std::vector<u8> Picture() {
  std::vector<u8> p(size_t(kStride) * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) p[y * kStride + x] = u8((x * 13 + y * 29 + ((x * y) >> 2)) & 0xFF);
  return p;
}

// PW x PH patches one below the other (stride kStride) cut by records.
std::vector<u8> CutReference(std::vector<u8> const& pic, std::vector<WarpRecord> const& recs) {
  std::vector<u8> out(size_t(kStride) * PH * recs.size(), 0xEE);
  for (size_t n = 0; n < recs.size(); ++n)
    for (u32 y = 0; y < PH; ++y)
      for (u32 x = 0; x < PW; ++x) {
        WarpRecord const& c = recs[n];
        out[(n * PH + y) * kStride + x] = Sample(pic, kStride, W, H, c.x + long(x) * c.ax + long(y) * c.bx,
                                                 c.y + long(x) * c.ay + long(y) * c.by);
      }
  return out;
}

bool SameRows(std::vector<u8> const& a, std::vector<u8> const& b, u32 rows, u32 width) {
  for (u32 y = 0; y < rows; ++y)
    if (!std::equal(a.begin() + y * kStride, a.begin() + y * kStride + width, b.begin() + y * kStride)) return false;
  return true;
}

// Patch-warp primitives run through the agent: one by id from its warp
// table (a fractional shift, a rotation, one hanging over the corner) and
// one by position from the run's patch list, both bit-exact against the
// engine's definition. Then id 7 becomes a convolution (its warp operation
// goes to the pool and the convolution runs right) and a warp again (taken
// back from the pool, still exact). With dual bank the listed one is loaded
// into bank 1 while the first runs: its patch list must land in bank 1.
TEST_F(VisionAgent, PatchWarpPrimitivesRunBitExactAndMoveBetweenPools) {
  std::vector<u8> const pic = Picture();
  std::vector<WarpRecord> const table = {{(3 << 8) + 77, (2 << 8) + 200, 256, 0, 0, 256},
                                         {16 * 256, 10 * 256, 222, 128, -128, 222},
                                         {-2 * 256 - 30, -1 * 256, 300, -20, 10, 240}};
  std::vector<u32> const list = {2, 0, 0, 4 | 3u << 16, (W - 5) | 12u << 16};  // the second hangs over the edge
  std::vector<WarpRecord> const listed = {{4 * 256, 3 * 256, 256, 0, 0, 256},
                                          {int(W - 5) * 256, 12 * 256, 256, 0, 0, 256}};
  std::vector<u8> listBytes(size_t(kStride) * 1);
  std::memcpy(listBytes.data(), list.data(), list.size() * 4);
  std::vector<int8_t> blur = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::vector<u8> const blank(size_t(kStride) * H, 0xEE);
  std::vector<std::vector<u8>> first, second, third;
  bool warpAt7[3] = {};
  u32 spares[3] = {}, started[3] = {}, skipped[3] = {};
  ASSERT_TRUE(RunInTask(
      [&] {
        Agent a;
        auto state = [&](u32 k) {
          warpAt7[k] = a.Vision()->GlobalIsPatchWarp(7), spares[k] = a.Vision()->SparePatchWarps();
          started[k] = a.Vision()->OperationsStarted(), skipped[k] = a.Vision()->Skipped();
        };
        std::vector<u8> warps = List({Entry(7, 5, WarpPrimitive(table)),
                                      Entry(0xFFFFFFFF, 5, WarpPrimitive({}, true, 2))});
        first = a.Run(warps,
                      List({WarpDescriptor(7, 1, PH * 3), WarpDescriptor(0x80000001u, 3, PH * 2, 2)}),
                      {pic, blank, listBytes, blank});
        state(0);
        second = a.Run(List({Entry(7, 0, ConvPrimitive(blur, 4))}), List({Descriptor(7, 1)}), {pic, blank});
        state(1);
        third = a.Run(List({Entry(7, 5, WarpPrimitive(table))}), List({WarpDescriptor(7, 1, PH * 3)}), {pic, blank});
        state(2);
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(started[0], 2u);
  EXPECT_TRUE(SameRows(first[1], CutReference(pic, table), PH * 3, PW));
  EXPECT_TRUE(SameRows(first[3], CutReference(pic, listed), PH * 2, PW));
  EXPECT_TRUE(warpAt7[0]);
  EXPECT_EQ(spares[0], 0u);

  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(started[1], 1u);
  EXPECT_FALSE(warpAt7[1]);
  EXPECT_EQ(spares[1], 1u);
  EXPECT_TRUE(SameRows(second[1], Conv3(pic, blur, 4), H - 2, W - 2));

  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(started[2], 1u);
  EXPECT_TRUE(warpAt7[2]);
  EXPECT_EQ(spares[2], 0u);
  EXPECT_TRUE(SameRows(third[1], CutReference(pic, table), PH * 3, PW));
  EXPECT_EQ(skipped[2], 0u);
}

}  // namespace
