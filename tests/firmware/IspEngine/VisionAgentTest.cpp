// The vision agent behind the engine's user agent: a process list of
// convolution primitives and an operation list that names them (globally by
// id and locally by position) run on the ISP model two at a time; outputs
// against the test's own reference (the model's convolution as defined in
// platform/isp/README.md); bad references and ids left out.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "EngineServer.h"
#include "GradientCells.h"
#include "IspEngine/CIspEngineAgentVisionVuno.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "fwtest/board_test.h"
#include "isp_model.h"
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

// A request reaches the agent as the only buffer of a list posted on `pipe`.
void PostRequest(CPipe& pipe, sCIspGeneralProcessRequest const& r) {
  CBuffer* first = Buffer(SharedBlock(sizeof r), sizeof r, 0);
  std::memcpy(first->address[0], &r, sizeof r);
  lumoMsgBuffRef m{};
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = first;
  pipe.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
}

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
        PostRequest(in, r);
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

// Operation lists from channels 0 and 1, served in their order of arrival:
// A (channel 0, three operations) held on the engine, then B (channel 1,
// one) and C (channel 0, one) queued behind it. With dual bank A's second
// operation is loaded into the other bank while the first runs, A waits on
// semaphores 0, 1, 0; B and C follow in that order, each with its own
// buffers right. Completion times on the virtual clock are printed.
TEST_F(VisionAgent, ListsFromChannelsZeroAndOneAreServedInArrivalOrder) {
  std::vector<int8_t> blur = {1, 2, 1, 2, 4, 2, 1, 2, 1}, edge = {0, -1, 0, -1, 8, -1, 0, -1, 0};
  std::vector<u8> input(size_t(kStride) * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) input[y * kStride + x] = u8((x * 5 + y * 17 + ((x ^ y) & 3)) & 0xFF);
  std::vector<u8> const refBlur = Conv3(input, blur, 4), refEdge = Conv3(input, edge, 2);
  struct Request {
    u32 channel;
    std::vector<std::vector<u8>> ops;  // descriptors
    std::vector<std::vector<u8> const*> want;  // output of data buffer 1, 2, ...
  };
  std::vector<Request> const requests = {
      {0, {Descriptor(3, 1), Descriptor(0x80000001u, 2), Descriptor(3, 3)}, {&refBlur, &refEdge, &refBlur}},
      {1, {Descriptor(0x80000001u, 1)}, {&refEdge}},
      {0, {Descriptor(3, 1)}, {&refBlur}},
  };
  std::vector<std::vector<std::vector<u8>>> outs(requests.size());
  std::vector<u32> served, sems, messages(requests.size());
  std::vector<u64> times;
  u32 queued = 9, startedHeld = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine e;
        CIspEngineAgentVuno agent("FlowUserAgent", nullptr, 50, 96, 4);
        CPipe in0("In0", nullptr, 4), in1("In1", nullptr, 4), out0("Out0", nullptr, 8), out1("Out1", nullptr, 8);
        CPipe* ins[2] = {&in0, &in1};
        CPipe* outPipes[2] = {&out0, &out1};
        for (u32 ch = 0; ch < 2; ++ch) {
          agent.BindInput(ch, 0, 1, ins[ch]);
          agent.BindOutput(ch, 0, 0, outPipes[ch]);
          outPipes[ch]->AttachFilter(CRoot::Instance());
        }
        agent.Start();
        agent.ChannelStart(0), agent.ChannelStart(1);
        auto entry = [](u32 id, std::vector<u8> const& prim) {
          std::vector<u8> en(16);
          Put32(en, 0, id), Put32(en, 4, 0);
          en.insert(en.end(), prim.begin(), prim.end());
          return en;
        };
        std::vector<u8> const proc = List({entry(3, ConvPrimitive(blur, 4)), entry(0xFFFFFFFF, ConvPrimitive(edge, 2))});
        std::vector<sCIspGeneralProcessRequest> rs(requests.size());
        auto shared = [](std::vector<u8> const& bytes) {
          u8* m = SharedBlock(u32(bytes.size()));
          std::memcpy(m, bytes.data(), bytes.size());
          return Buffer(m, u32(bytes.size()), 0);
        };
        auto post = [&](size_t n) {
          Request const& q = requests[n];
          sCIspGeneralProcessRequest& r = rs[n];
          r.processList = shared(proc);
          r.operationList = shared(List(q.ops));
          r.dataCount = u32(q.ops.size() + 1);
          for (u32 i = 0; i < r.dataCount; ++i) r.data[i] = Buffer(SharedBlock(kStride * H), kStride * H, kStride);
          std::memcpy(r.data[0]->address[0], input.data(), input.size());
          PostRequest(*ins[q.channel], r);
        };
        CIspEngineAgentVisionVuno* v = agent.VisionAgent();
        isp::Model().InjectJobStall(34, true);
        post(0);
        KS_delay(0, 5);
        queued = e.server->Queued(0), startedHeld = v->OperationsStarted();
        post(1);
        KS_delay(0, 2);
        post(2);
        KS_delay(0, 2);
        isp::Model().InjectJobStall(34, false);
        for (int i = 0; i < 300 && v->ServedCount() < requests.size(); ++i) KS_delay(0, 1);
        lumoMsg back{};
        for (size_t n = 0; n < requests.size(); ++n) {
          CPipe* out = outPipes[requests[n].channel];
          // A channel's messages: the named buffers, then one list of data buffers per request.
          for (u32 k = 0; k < 2 && out->Pend(&back, 100) == 0; ++k) messages[n]++;
          for (u32 i = 1; i < rs[n].dataCount; ++i) {
            u8 const* b = static_cast<u8 const*>(rs[n].data[i]->address[0]);
            outs[n].emplace_back(b, b + kStride * (H - 2));
          }
        }
        for (u32 i = 0; i < v->ServedCount(); ++i) served.push_back(v->ServedChannel(i));
        for (u32 i = 0; i < v->CompletionCount(); ++i)
          times.push_back(v->CompletionTime(i)), sems.push_back(v->CompletionSemaphore(i));
        for (u32 ch = 0; ch < 2; ++ch) agent.ChannelStop(ch, -1);
        agent.Stop();
        for (u32 ch = 0; ch < 2; ++ch) agent.BindInput(ch, 0, 1, nullptr), agent.BindOutput(ch, 0, 0, nullptr);
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(startedHeld, 2u);  // the first held, the second loaded into the other bank
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(served, (std::vector<u32>{0, 1, 0}));
  // Completions: A's three on semaphores 0, 1, 0, then B's and C's (each a
  // list's first operation, on semaphore 0), one after another on the clock.
  EXPECT_EQ(sems, (std::vector<u32>{0, 1, 0, 0, 0}));
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]) << i;
  std::printf("completions at");
  for (u64 t : times) std::printf(" %.2f", double(t - times[0]) / 6.0);
  std::printf(" us after the first (served channels %u, %u, %u)\n", served.size() > 0 ? served[0] : 9,
              served.size() > 1 ? served[1] : 9, served.size() > 2 ? served[2] : 9);
  auto rows = [](std::vector<u8> const& a, std::vector<u8> const& b) {
    for (u32 y = 0; y + 2 < H; ++y)
      if (!std::equal(a.begin() + y * kStride, a.begin() + y * kStride + W - 2, b.begin() + y * kStride)) return false;
    return true;
  };
  for (size_t n = 0; n < requests.size(); ++n) {
    EXPECT_EQ(messages[n], 2u) << n;
    ASSERT_EQ(outs[n].size(), requests[n].want.size());
    for (size_t i = 0; i < outs[n].size(); ++i) EXPECT_TRUE(rows(outs[n][i], *requests[n].want[i])) << n << ", " << i;
  }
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
    PostRequest(in, r);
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

namespace {

constexpr u32 KW = 5, KH = 3, OW = W - KW + 1, OH = H - KH + 1;
std::vector<int8_t> const kTemplate = {-60, 40, 10, -30, 50, 20, -50, 60, -40, 0, 30, -20, 45, -35, -20};

// A flat picture with the template planted at (px, py).
std::vector<u8> Planted(u32 px, u32 py) {
  std::vector<u8> p(size_t(kStride) * H, 100);
  for (u32 j = 0; j < KH; ++j)
    for (u32 i = 0; i < KW; ++i) p[(py + j) * kStride + px + i] = u8(100 + kTemplate[j * KW + i]);
  return p;
}

// The match engine's definition: the template's response, shift 7,
// clamped to a byte; the peak is the first greatest in raster order.
struct Peak {
  u32 value, x, y;
};
Peak MatchPeak(std::vector<u8> const& in) {
  Peak best{0, 0, 0};
  for (u32 y = 0; y < OH; ++y)
    for (u32 x = 0; x < OW; ++x) {
      long s = 0;
      for (u32 j = 0; j < KH; ++j)
        for (u32 i = 0; i < KW; ++i) s += long(kTemplate[j * KW + i]) * in[(y + j) * kStride + x + i];
      u32 v = u32(std::clamp((s + 64) >> 7, 0L, 255L));
      if (v > best.value) best = {v, x, y};
    }
  return best;
}

// A match primitive (kind 4): match 1 with the template from its
// coefficient buffer, results wanted.
std::vector<u8> MatchPrimitive() {
  std::vector<u8> p(Op::kMatchPrimBytes);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  u32 const m = Op::kMatch1;
  put(0, 2), put(4, W), put(8, H);
  put(m + 0x2C, 1), put(m + 0x30, KH << 23 | KW << 10), put(m + 0x3C, 7);
  put(m + 0x4C, OW), put(m + 0x50, OH), put(m + 0x7CC, W), put(m + 0x7D0, H);
  put(m + Op::kMatchResultsWanted, 1);
  return p;
}

struct ResultRef {
  u32 index;
  i32 offset[2];
  u16 width[2];
};

// A match descriptor: input from data `in`, the template from data 1,
// output to data `out`, and its two result buffers.
std::vector<u8> MatchDescriptor(u32 op, u32 in, u32 out, ResultRef const (&results)[2]) {
  std::vector<u8> d(152 + 13 * 84);
  Put32(d, 4, op);
  Put32(d, 144, 13);
  for (u32 k = 0; k < 13; ++k) Put32(d, 152 + 84 * k, 0x7FFFFFFF);
  auto ref = [&](u32 k, u32 index, u32 stride, u32 lines, u32 width) {
    size_t at = 152 + 84 * k;
    Put32(d, at, index), Put16(d, at + 8, u16(stride)), Put16(d, at + 10, u16(lines)), Put16(d, at + 12, u16(width));
  };
  ref(0, in, kStride, 0, 0);
  ref(4, 1, 64, 1, u32(kTemplate.size()));
  ref(12, out, kStride, 0, 0);
  for (u32 b = 0; b < 2; ++b) {
    size_t at = 8 + 20 * b;
    Put32(d, at, results[b].index);
    for (u32 e = 0; e < 2; ++e) {
      Put32(d, at + 4 + 8 * e, u32(results[b].offset[e]));
      Put16(d, at + 8 + 8 * e, results[b].width[e]), Put16(d, at + 10 + 8 * e, 1);
    }
  }
  return d;
}

u32 Word(std::vector<u8> const& v, size_t at) {
  u32 x;
  std::memcpy(&x, &v[at], 4);
  return x;
}

// Two match operations of one primitive in one list, in the engine at the
// same time (dual bank): each one's peak and position reach its own
// result buffer (tables 118 and 119 at the offsets its descriptor gives),
// against the test's own match of the planted template. A result part
// beyond its buffer and a result buffer beyond the request are not read.
TEST_F(VisionAgent, MatchResultsReachEachOperationsResultBuffers) {
  std::vector<u8> const a = Planted(17, 9), b = Planted(5, 13);
  Peak const pa = MatchPeak(a), pb = MatchPeak(b);
  ASSERT_EQ(pa.x, 17u);
  ASSERT_EQ(pb.y, 13u);
  std::vector<u8> coef(64, 0);
  std::memcpy(coef.data(), kTemplate.data(), kTemplate.size());
  std::vector<u8> const blank(size_t(kStride) * H, 0xEE), result(64, 0xEE);
  std::vector<std::vector<u8>> got;
  std::vector<u32> waits;
  u32 started = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Agent ag;
        std::vector<u8> proc = List({Entry(9, 4, MatchPrimitive())});
        ResultRef const first[2] = {{3, {0, 16}, {16, 16}}, {0x7FFFFFFF, {0, 0}, {0, 0}}};
        ResultRef const second[2] = {{6, {8, 60}, {4, 16}}, {9, {-1, -1}, {0, 0}}};  // 60 + 16 > 64
        got = ag.Run(proc, List({MatchDescriptor(9, 0, 2, first), MatchDescriptor(9, 4, 5, second)}),
                     {a, coef, blank, result, b, blank, result});
        started = ag.Vision()->OperationsStarted();
        for (u32 i = 0; i < ag.Vision()->WaitCount(); ++i) waits.push_back(ag.Vision()->WaitedOn(i));
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(waits, (std::vector<u32>{0, 1}));
  EXPECT_EQ(got[2][pa.y * kStride + pa.x], pa.value);
  EXPECT_EQ(Word(got[3], 0), pa.value);
  EXPECT_EQ(Word(got[3], 16), pa.x | pa.y << 16);
  EXPECT_EQ(Word(got[6], 8), pb.value);
  EXPECT_EQ(Word(got[6], 4), 0xEEEEEEEEu);
  EXPECT_EQ(Word(got[6], 60), 0xEEEEEEEEu);  // the position's part does not fit: not read
  std::printf("match results: peak %u at (%u, %u), peak %u at (%u, %u)\n", Word(got[3], 0), Word(got[3], 16) & 0xFFFF,
              Word(got[3], 16) >> 16, Word(got[6], 8), pb.x, pb.y);
}

// Vision parameters (the built-in jobs' form): a 3 x 3 convolution stage,
// its coefficients after the record.
std::vector<u8> ParamsConv(std::vector<int8_t> const& c, u32 shift) {
  std::vector<u8> p(Op::kParamsCoefficients + 64);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  put(Op::kPrimFlags, 16), put(Op::kPrimWidth, W), put(Op::kPrimHeight, H);
  put(Op::kPrimConv + 0x30, 3), put(Op::kPrimConv + 0x34, 3), put(Op::kPrimConv + 0x0C, shift);
  put(Op::kPrimConv + 0x2DC, W), put(Op::kPrimConv + 0x2E0, H);
  put(Op::kPrimConv + 0x40, W - 2), put(Op::kPrimConv + 0x44, H - 2);
  Put16(p, Op::kParamsCoefLine, 64);
  Put16(p, Op::kParamsCoefBytes, u16(c.size()));
  std::memcpy(&p[Op::kParamsCoefficients], c.data(), c.size());
  return p;
}

// Vision parameters of a resize (by 4, boxes of 4 x 4) and of gradient
// cells (8-pixel cells, 9 bins, over 0..32 x 0..16) with no convolution.
constexpr u32 RW = W / 4, RH = H / 4, kCellsStride = 192;
std::vector<u8> ParamsResize() {
  std::vector<u8> p(Op::kParamsCoefficients + 64);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  auto r = [&](u32 k, u32 v) { put(Op::kPrimDesc + Op::kDescR3 + 4 * (k - 3), v); };
  put(Op::kPrimFlags, 4), put(Op::kPrimWidth, W), put(Op::kPrimHeight, H);
  Put16(p, Op::kPrimDesc + Op::kDescResizeConfigure, 1);
  r(3, 0), r(4, 1), r(5, 1), r(6, RW), r(7, RH), r(10, 0x40000), r(11, 0x40000), r(12, 0x4000), r(13, 0x4000);
  return p;
}
std::vector<u8> ParamsCells() {
  std::vector<u8> p(Op::kParamsCoefficients + 64);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  auto d = [&](u32 i, u32 v) { put(Op::kPrimDesc + Op::kDescD + 4 * i, v); };
  put(Op::kPrimFlags, 4), put(Op::kPrimWidth, W), put(Op::kPrimHeight, H);
  Put16(p, Op::kPrimDesc + Op::kDescConfigure, 1), Put16(p, Op::kPrimDesc + Op::kDescOutputWanted, 1);
  d(16, 1), d(15, 4), d(14, 9), d(6, 1), d(2, 1), d(17, 0), d(18, 0), d(19, 32), d(20, 16);
  return p;
}

// The resizer's definition for boxes of 4 x 4 from (0, 0).
std::vector<u8> Resize4(std::vector<u8> const& in) {
  std::vector<u8> out(size_t(kStride) * H, 0xEE);
  for (u32 j = 0; j < RH; ++j)
    for (u32 i = 0; i < RW; ++i) {
      u32 sum = 0;
      for (u32 v = 0; v < 4; ++v)
        for (u32 u = 0; u < 4; ++u) sum += in[(4 * j + v) * kStride + 4 * i + u];
      out[j * kStride + i] = u8((sum + 8) / 16);
    }
  return out;
}

// The gradient cells of the 32 x 16 region: 2 rows of 4 cells.
std::vector<u32> Cells(std::vector<u8> const& in) {
  return enginetest::GradientCells(in.data(), W, H, kStride, 32, 16, 4 * 9, 2);
}

// Three built-in jobs started at once (a convolution, a resize and gradient
// cells) take the three built-in operations (a fourth is refused and keeps
// its buffers); a request that arrives while they run waits for them and
// then runs its own list (waits 0, 1, 0). Every output equals its
// reference, and each job's buffers are released when it completes, in
// the order the jobs were started.
TEST_F(VisionAgent, BuiltInJobsCompleteInOrderAndReleaseTheirBuffers) {
  std::vector<int8_t> const blur = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::vector<u8> const pic = Picture();
  std::vector<u8> const blank(size_t(kStride) * H, 0xEE), cellsBlank(size_t(kCellsStride) * 2, 0xEE);
  std::vector<std::vector<u8>> builtOut(3), listOut;
  std::vector<int> released;
  std::vector<u32> waits;
  int refused = 0;
  u32 busyAfterStart = 0, freeAtEnd = 0, requests = 0;
  i32 refusedRetain = 0;
  bool timesOrdered = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        Agent ag;
        CIspEngineAgentVisionVuno* v = ag.Vision();
        struct Tag {
          std::vector<int>* order;
          int job;
          static void On(void* x, CBuffer*) {
            auto* t = static_cast<Tag*>(x);
            t->order->push_back(t->job);
          }
        } tags[4] = {{&released, 0}, {&released, 1}, {&released, 2}, {&released, 3}};
        std::vector<u8> const params[4] = {ParamsConv(blur, 4), ParamsResize(), ParamsCells(), ParamsConv(blur, 4)};
        CBuffer* outs[4];
        for (int j = 0; j < 4; ++j) {
          CBuffer* bufs[2] = {Agent::Shared(pic, kStride),
                              j == 2 ? Agent::Shared(cellsBlank, kCellsStride) : Agent::Shared(blank, kStride)};
          bufs[1]->releaseCallback = &Tag::On, bufs[1]->releaseCallbackArg = &tags[j];
          outs[j] = bufs[1];
          std::vector<u8> p = params[j];
          int rc = v->BuiltInStart(p.data(), u32(p.size()), bufs, 2);
          if (j == 3) refused = rc, refusedRetain = bufs[1]->GetRetain();
          else EXPECT_EQ(rc, 0) << j;
        }
        busyAfterStart = v->BuiltInsBusy();
        std::vector<u8> proc = List({Entry(3, 0, ConvPrimitive(blur, 4))});
        listOut = ag.Run(proc, List({Descriptor(3, 1), Descriptor(3, 2), Descriptor(3, 3)}), {pic, blank, blank, blank});
        for (u32 i = 0; i < v->WaitCount(); ++i) waits.push_back(v->WaitedOn(i));
        for (int j = 0; j < 3; ++j) {
          u8 const* p = static_cast<u8 const*>(outs[j]->address[0]);
          builtOut[j].assign(p, p + outs[j]->size[0]);
        }
        freeAtEnd = v->BuiltInsFree();
        sCIspVisionAgentStats const& s = v->Stats();
        requests = s.requests;
        timesOrdered = s.firstTime <= s.lastTime && s.processingTime > 0 &&
                       s.processingTime <= s.lastTime - s.firstTime + s.waitingTime;
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(refusedRetain, 1);
  EXPECT_EQ(busyAfterStart, 3u);
  EXPECT_EQ(released, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(freeAtEnd, 3u);
  EXPECT_TRUE(SameRows(builtOut[0], Conv3(pic, blur, 4), H - 2, W - 2));
  EXPECT_TRUE(SameRows(builtOut[1], Resize4(pic), RH, RW));
  std::vector<u32> cells;
  for (u32 r = 0; r < 2; ++r)
    for (u32 k = 0; k < 4 * 9; ++k) cells.push_back(Word(builtOut[2], r * kCellsStride + 4 * k));
  std::vector<u32> const wantCells = Cells(pic);
  EXPECT_EQ(cells, wantCells);
  EXPECT_GT(std::count_if(wantCells.begin(), wantCells.end(), [](u32 c) { return c != 0; }), 10);
  EXPECT_EQ(waits, (std::vector<u32>{0, 1, 0}));
  ASSERT_EQ(listOut.size(), 4u);
  for (u32 i = 1; i < 4; ++i) EXPECT_TRUE(SameRows(listOut[i], Conv3(pic, blur, 4), H - 2, W - 2)) << i;
  EXPECT_EQ(requests, 1u);
  EXPECT_TRUE(timesOrdered);
}

// Refusals: built-in jobs without parameters, with more buffers than a
// record holds, or of parameters that do not build leave the buffers
// with their owner and the records free; a process list whose count runs
// past its offsets is read as far as they go, and its one real primitive
// still runs right.
TEST_F(VisionAgent, BadBuiltInJobsAndListCountsAreRefused) {
  std::vector<int8_t> const blur = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::vector<u8> const pic = Picture(), blank(size_t(kStride) * H, 0xEE);
  int rc[3] = {};
  i32 retain = 0;
  u32 freeAfter = 0, skipped = 0, started = 0;
  std::vector<std::vector<u8>> out;
  ASSERT_TRUE(RunInTask(
      [&] {
        Agent ag;
        CIspEngineAgentVisionVuno* v = ag.Vision();
        CBuffer* bufs[9];
        for (CBuffer*& b : bufs) b = Agent::Shared(blank, kStride);
        std::vector<u8> good = ParamsConv(blur, 4), bad = ParamsConv(blur, 4);
        Put32(bad, Op::kPrimFormat, 9);  // no such input format
        rc[0] = v->BuiltInStart(nullptr, 0, bufs, 2);
        rc[1] = v->BuiltInStart(good.data(), u32(good.size()), bufs, 9);
        rc[2] = v->BuiltInStart(bad.data(), u32(bad.size()), bufs, 2);
        retain = bufs[1]->GetRetain();
        freeAfter = v->BuiltInsFree();
        std::vector<u8> proc = List({Entry(3, 0, ConvPrimitive(blur, 4))});
        Put32(proc, 0, 0xFFFFFFFFu);
        out = ag.Run(proc, List({Descriptor(3, 1)}), {pic, blank});
        skipped = v->Skipped(), started = v->OperationsStarted();
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(rc[0], -1);
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(rc[2], -1);
  EXPECT_EQ(retain, 1);
  EXPECT_EQ(freeAfter, 3u);
  EXPECT_EQ(started, 1u);
  EXPECT_GT(skipped, 0u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(SameRows(out[1], Conv3(pic, blur, 4), H - 2, W - 2));
}

// A process list with an id beyond the table and a primitive of an unknown
// kind, and operations naming that id, a position beyond the table and the
// unknown entry by id and by position: only the good primitive runs (right),
// the other outputs stay untouched. An empty operation list with dual bank
// on starts nothing and waits for nothing: the request is delivered.
TEST_F(VisionAgent, EntriesBeyondTheTablesAndOfUnknownKindsAreSkippedAndAnEmptyListWaitsForNothing) {
  std::vector<int8_t> const blur = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::vector<u8> const pic = Picture(), blank(size_t(kStride) * H, 0xEE);
  u32 started = 0, skipped = 0, emptyStarted = 99, emptyWaits = 99;
  std::vector<std::vector<u8>> out, emptyOut;
  ASSERT_TRUE(RunInTask(
      [&] {
        Agent ag;
        CIspEngineAgentVisionVuno* v = ag.Vision();
        ASSERT_TRUE(v->DualBank());
        std::vector<u8> const proc = List({Entry(3, 0, ConvPrimitive(blur, 4)), Entry(300, 0, ConvPrimitive(blur, 4)),
                                           Entry(5, 7, ConvPrimitive(blur, 4))});
        out = ag.Run(proc,
                     List({Descriptor(3, 1), Descriptor(300, 2), Descriptor(0x80000000u | 300, 2), Descriptor(5, 3),
                           Descriptor(0x80000002u, 3)}),
                     {pic, blank, blank, blank});
        started = v->OperationsStarted(), skipped = v->Skipped();
        emptyOut = ag.Run(proc, List({}), {pic, blank});
        emptyStarted = v->OperationsStarted(), emptyWaits = v->WaitCount();
      },
      {}, 20 * board::kSecond));
  std::printf("operations started %u, entries skipped %u; empty list: %u started, %u waits\n", started, skipped,
              emptyStarted, emptyWaits);
  EXPECT_EQ(started, 1u);
  EXPECT_GE(skipped, 4u);  // id 300 twice, position 300, id 5 (nothing built for it)
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(SameRows(out[1], Conv3(pic, blur, 4), H - 2, W - 2));
  EXPECT_EQ(out[2], blank);
  EXPECT_EQ(out[3], blank);
  EXPECT_EQ(emptyStarted, 0u);
  EXPECT_EQ(emptyWaits, 0u);
  EXPECT_EQ(emptyOut.size(), 2u);
}

}  // namespace

namespace {

// A request that reaches an agent whose channel is not running is dropped
// unserved, and the buffers its record names (lists and data) are given back
// with it, once: on the user agent's vision input (channel not started) and
// on the vision agent's own input (its channel stopped behind a running
// user agent).
TEST_F(VisionAgent, ARequestDroppedUnservedGivesBackTheBuffersItsRecordNames) {
  struct Case {
    char const* what;
    bool userStarted;  // the user agent's channel (the vision agent's stopped behind it)
    std::vector<int> counts;
    u64 dropped = 0;
  } cases[] = {{"user agent's channel not started", false, {}}, {"vision agent's channel stopped", true, {}}};
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine e;
        for (Case& c : cases) {
          CIspEngineAgentVuno agent("FlowUserAgent", nullptr, 50, 96, 4);
          CPipe in("In", nullptr, 4);
          agent.BindInput(0, 0, 1, &in);
          agent.Start();
          if (c.userStarted) agent.ChannelStart(0), agent.VisionAgent()->ChannelStop(0, -1);
          sCIspGeneralProcessRequest r{};
          CBuffer* named[5];
          for (CBuffer*& b : named) b = Buffer(SharedBlock(64), 64, 64), b->Retain();  // the test's own reference
          r.processList = named[0], r.operationList = named[1], r.third = named[2];
          r.dataCount = 2, r.data[0] = named[3], r.data[1] = named[4];
          PostRequest(in, r);
          KS_delay(0, 20);
          for (CBuffer* b : named) c.counts.push_back(int(b->GetRetain())), b->Release();
          c.dropped = c.userStarted ? agent.VisionAgent()->MessagesDropped() : agent.MessagesDropped();
          if (c.userStarted) agent.ChannelStop(0, -1);
          agent.Stop();
          agent.BindInput(0, 0, 1, nullptr);
        }
      },
      {}, 5 * board::kSecond));
  for (Case const& c : cases) {
    EXPECT_EQ(c.dropped, 1u) << c.what;
    EXPECT_EQ(c.counts, (std::vector<int>(5, 1))) << c.what << ": each named buffer released once";
  }
}

}  // namespace
