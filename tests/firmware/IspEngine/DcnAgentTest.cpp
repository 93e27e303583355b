// The neural-network agent on the board with the ISP model: networks of
// convolution operations in its four slots, a procedure call that runs
// their actions on the engine two at a time and verifies the outputs
// against the test's own reference (the model's convolution as defined in
// platform/isp/README.md), and the handles it refuses.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DcnNet.h"
#include "EngineServer.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "fwtest/board_test.h"

namespace {

using DcnAgent = fwtest::BoardTest;
using Op = CIspOperationVuno_Hog_Res_Conv;
using enginetest::Engine;
using enginetest::SharedBlock;

constexpr u32 kStride = 64;

// A 3 x 3 single-filter convolution primitive of a w x h input.
std::vector<u8> ConvPrimitive(u32 w, u32 h, std::vector<int8_t> const& c, u32 shift) {
  std::vector<u8> p(Op::kPrimBytes + 64);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  put(Op::kPrimFlags, 2), put(Op::kPrimWidth, w), put(Op::kPrimHeight, h);
  put(Op::kPrimConv + 0x30, 3), put(Op::kPrimConv + 0x34, 3), put(Op::kPrimConv + 0x0C, shift);
  put(Op::kPrimConv + 0x2DC, w), put(Op::kPrimConv + 0x2E0, h);
  put(Op::kPrimConv + 0x40, w - 2), put(Op::kPrimConv + 0x44, h - 2);
  u16 line = 64, bytes = u16(c.size());
  std::memcpy(&p[Op::kPrimCoefLine], &line, 2);
  std::memcpy(&p[Op::kPrimCoefBytes], &bytes, 2);
  std::memcpy(&p[Op::kPrimCoefficients], c.data(), c.size());
  return p;
}

// A network's one convolution operation, as its configuration names it.
struct OneOperation {
  std::vector<u8> primitive;
  u8* ops[1];
  u32 bytes[1];
  OneOperation(u32 w, u32 h, std::vector<int8_t> const& c, u32 shift)
      : primitive(ConvPrimitive(w, h, c, shift)), ops{primitive.data()}, bytes{u32(primitive.size())} {}
};

// The model's convolution (one filter, kernel top-left at the output pixel).
std::vector<u8> Conv3(std::vector<u8> const& in, u32 w, u32 h, std::vector<int8_t> const& c, u32 shift) {
  std::vector<u8> out(size_t(kStride) * (h - 2));
  for (u32 y = 0; y + 2 < h; ++y)
    for (u32 x = 0; x + 2 < w; ++x) {
      long s = 0;
      for (u32 j = 0; j < 3; ++j)
        for (u32 i = 0; i < 3; ++i) s += long(c[j * 3 + i]) * in[(y + j) * kStride + x + i];
      out[y * kStride + x] = u8(std::clamp((s + (1L << (shift - 1))) >> shift, 0L, 255L));
    }
  return out;
}

sCIspCmdChGeneralProcessDCNAction Action(u32 op, u32 inKind, u32 outKind, u32 w, u32 h) {
  sCIspCmdChGeneralProcessDCNAction a{};
  a.operation = op;
  a.referenceCount = 6;
  for (auto& r : a.references) r.kind = 0x7FFFFFFF;
  a.references[0] = {inKind, 0, u16(kStride), u16(h), u16(w), 0, {}};
  a.references[5] = {outKind, 0, u16(kStride), u16(h - 2), u16(w - 2), 0, {}};
  return a;
}

struct Call {
  _sDCNProcedureCallParam p{};
  u32 done = 0;
  static void Completed(_sDCNProcedureCallParam* c, u32) {
    reinterpret_cast<Call*>(c)->done += 1;  // p is the first member
  }
};

// A verifying call of a network: its input and output bases and the
// output's reference.
Call Verifying(u8 const* in, u8* res, u8 const* refOut) {
  Call c;
  c.p.verify = 1;
  c.p.completion = &Call::Completed;
  c.p.inputBase = reinterpret_cast<uintptr_t>(in);
  c.p.outputBase = reinterpret_cast<uintptr_t>(res);
  c.p.outputReference = reinterpret_cast<uintptr_t>(refOut);
  return c;
}

bool WaitFor(Call const& c) {
  for (int i = 0; i < 500 && c.done == 0; ++i) KS_delay(0, 1);
  return c.done != 0;
}

// The network called again as `c` called it: that run's mismatches, and
// its completion counted into `done`.
u32 CallAgain(CIspEngineDCNAgentVuno& agent, u64 h, Call const& c, u32* done) {
  Call again = c;
  again.done = 0;
  agent.CallDCNProcedure(h, &again.p);
  EXPECT_TRUE(WaitFor(again));
  *done += again.done;
  return agent.Mismatches();
}

// A network of two convolutions (input -> internal buffer -> output) run
// twice in one call: four actions on alternating resources wait on
// semaphores 0, 1, 0 and then 1; the internal buffer and the output match
// the reference, and one planted difference in the output is reported by
// each of the two actions that write it.
TEST_F(DcnAgent, ANetworkRunsItsActionsTwoAtATimeAndVerifies) {
  u32 const W = 40, H = 24;
  std::vector<int8_t> blur = {1, 2, 1, 2, 4, 2, 1, 2, 1}, sharpen = {0, -1, 0, -1, 8, -1, 0, -1, 0};
  std::vector<u8> input(size_t(kStride) * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) input[y * kStride + x] = u8((x * 9 + y * 5 + ((x * y) & 15)) & 0xFF);
  std::vector<u8> mid = Conv3(input, W, H, blur, 4), out = Conv3(mid, W - 2, H - 2, sharpen, 2);
  std::vector<u32> waits;
  u32 mismatches = 99, plantedMismatches = 0, calls = 0;
  bool layoutOk = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineDCNAgentVuno agent("FlowDcnAgent", nullptr, 50, 96, 4);
        std::vector<u8> p0 = ConvPrimitive(W, H, blur, 4), p1 = ConvPrimitive(W - 2, H - 2, sharpen, 2);
        u8* ops[2] = {p0.data(), p1.data()};
        u32 opBytes[2] = {u32(p0.size()), u32(p1.size())};
        sCIspCmdChGeneralProcessDCNAction acts[4] = {Action(0, 0, 1, W, H), Action(1, 1, 2, W - 2, H - 2),
                                                     Action(0, 0, 1, W, H), Action(1, 1, 2, W - 2, H - 2)};
        std::vector<u8> header(16 + 4 * 72);
        u32 internal = kStride * H;
        std::memcpy(&header[16 + 72 + 20], &internal, 4);
        ns_dcn_common::sDCNConfig cfg{header.data(), 2, ops, opBytes, 4, acts, 0};
        u64 h = agent.AddDCN(&cfg);
        ASSERT_NE(h, CIspEngineDCNAgentVuno::kNoHandle);
        ns_dcn_common::sDCNActionBufInfo layout{};
        layoutOk = agent.GetDCNBufInfo(h, &layout) && layout.words[3] == internal;
        u8* in = SharedBlock(kStride * H);
        u8* res = SharedBlock(kStride * H);
        u8* refOut = SharedBlock(kStride * H);
        u8* refMid = SharedBlock(kStride * H);
        std::memcpy(in, input.data(), input.size());
        std::memcpy(refOut, out.data(), out.size());
        std::memcpy(refMid, mid.data(), mid.size());
        Call c = Verifying(in, res, refOut);
        c.p.bufferReference = reinterpret_cast<uintptr_t>(refMid);
        agent.CallDCNProcedure(h, &c.p);
        ASSERT_TRUE(WaitFor(c));
        for (u32 i = 0; i < agent.WaitCount(); ++i) waits.push_back(agent.WaitedOn(i));
        mismatches = agent.Mismatches();
        refOut[3 * kStride + 7] ^= 0x40;  // one planted difference
        calls = c.done;
        plantedMismatches = CallAgain(agent, h, c, &calls);
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(layoutOk);
  EXPECT_EQ(waits, (std::vector<u32>{0, 1, 0, 1}));
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(plantedMismatches, 2u);  // compared by both actions that write the output
  EXPECT_EQ(calls, 2u);
}

// The generated networks register in the sizes their tables give: the
// buffer layout carries each network's input, output and kernel bytes, the
// kernel becomes the network's external buffer, and a call of each runs
// its job on the engine and completes once.
TEST_F(DcnAgent, TheGeneratedNetworksRegisterAndRun) {
  struct Got {
    bool layout = false;
    u32 words[12] = {};
    u32 done = 0;
  };
  Got got[3];
  dcnnet::Network nets[3] = {dcnnet::Make(dcnnet::Net::kFace), dcnnet::Make(dcnnet::Net::kLo),
                             dcnnet::Make(dcnnet::Net::kAttn)};
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineDCNAgentVuno agent("FlowDcnAgent", nullptr, 50, 96, 4);
        for (u32 k = 0; k < 3; ++k) {
          dcnnet::Network& n = nets[k];
          u8* ops[1] = {n.primitive.data()};
          u32 bytes[1] = {u32(n.primitive.size())};
          ns_dcn_common::sDCNConfig cfg{n.bufdesc.data(), 1, ops, bytes, 1,
                                        reinterpret_cast<sCIspCmdChGeneralProcessDCNAction const*>(n.action.data()),
                                        u64(reinterpret_cast<uintptr_t>(n.kernel.data()))};
          u64 const h = agent.AddDCN(&cfg);
          ASSERT_NE(h, CIspEngineDCNAgentVuno::kNoHandle) << k;
          ns_dcn_common::sDCNActionBufInfo layout{};
          got[k].layout = agent.GetDCNBufInfo(h, &layout);
          std::memcpy(got[k].words, layout.words, sizeof got[k].words);
          u8* in = SharedBlock(n.inputBytes);
          u8* out = SharedBlock(n.outputBytes);
          ASSERT_TRUE(in != nullptr && out != nullptr);
          Call c;
          c.p.completion = &Call::Completed;
          c.p.inputBase = reinterpret_cast<uintptr_t>(in);
          c.p.outputBase = reinterpret_cast<uintptr_t>(out);
          agent.CallDCNProcedure(h, &c.p);
          ASSERT_TRUE(WaitFor(c));
          got[k].done = c.done;
          ASSERT_EQ(agent.DeleteDCN(h), 0);
        }
      },
      {}, 20 * board::kSecond));
  char const* const names[3] = {"face", "lo", "attn"};
  u32 const input[3] = {114688, 16384, 16384}, output[3] = {14336, 2048, u32(nets[2].outputBytes)},
            bufdesc[3] = {320, 288, 320}, kernel[3] = {348160, 1168512, 573696};
  for (u32 k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    std::printf("%s network: buffer description %zu bytes, kernel %zu, input %u, output %u\n", names[k],
                nets[k].bufdesc.size(), nets[k].kernel.size(), got[k].words[0], got[k].words[6]);
    EXPECT_EQ(nets[k].bufdesc.size(), bufdesc[k]);
    EXPECT_EQ(nets[k].kernel.size(), kernel[k]);
    ASSERT_TRUE(got[k].layout);
    EXPECT_EQ(got[k].words[0], input[k]);
    EXPECT_EQ(got[k].words[3], 0u);
    EXPECT_EQ(got[k].words[6], output[k]);
    EXPECT_EQ(got[k].words[9], kernel[k]);
    EXPECT_EQ(got[k].done, 1u);
  }
  EXPECT_EQ(nets[2].outputBytes, u32(CDcnAttnVuno::kAttnStride));
  // The same seed gives the same weights, another seed others.
  EXPECT_EQ(dcnnet::Make(dcnnet::Net::kLo).kernel, nets[1].kernel);
  EXPECT_NE(dcnnet::Make(dcnnet::Net::kLo, 1104, 1312, 2).kernel, nets[1].kernel);
}

// Four networks fill the slots and a fifth is refused; a deleted network's
// handle is refused by a second delete and by a call (which completes with
// nothing run), and its slot's buffer layout is gone, also once the freed
// slot has taken a new network under a new unit id.
TEST_F(DcnAgent, FourSlotsAndStaleHandlesAreRefused) {
  u64 handles[5] = {};
  int secondDelete = 0;
  bool staleLayout = true;
  u32 staleDone = 0, staleWaits = 99;
  u64 reused = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineDCNAgentVuno agent("FlowDcnAgent", nullptr, 50, 96, 4);
        std::vector<u8> header(16 + 4 * 72);
        OneOperation op(16, 8, std::vector<int8_t>(9, 1), 3);
        ns_dcn_common::sDCNConfig cfg{header.data(), 1, op.ops, op.bytes, 0, nullptr, 0};
        for (u64& h : handles) h = agent.AddDCN(&cfg);
        ASSERT_EQ(agent.DeleteDCN(handles[1]), 0);
        secondDelete = agent.DeleteDCN(handles[1]);
        ns_dcn_common::sDCNActionBufInfo layout{};
        staleLayout = agent.GetDCNBufInfo(handles[1], &layout);
        Call c;
        c.p.completion = &Call::Completed;
        agent.CallDCNProcedure(handles[1], &c.p);
        WaitFor(c);
        staleDone = c.done;
        staleWaits = agent.WaitCount();
        reused = agent.AddDCN(&cfg);
        Call d;
        d.p.completion = &Call::Completed;
        agent.CallDCNProcedure(handles[1], &d.p);  // the old handle of the reused slot
        WaitFor(d);
        staleDone += d.done;
        staleLayout = staleLayout || agent.GetDCNBufInfo(handles[1], &layout);
      },
      {}, 10 * board::kSecond));
  for (u32 i = 0; i < 4; ++i) EXPECT_NE(handles[i], CIspEngineDCNAgentVuno::kNoHandle) << i;
  EXPECT_EQ(handles[4], CIspEngineDCNAgentVuno::kNoHandle);
  EXPECT_EQ(secondDelete, -1);
  EXPECT_FALSE(staleLayout);
  EXPECT_EQ(staleDone, 2u);
  EXPECT_EQ(staleWaits, 0u);
  EXPECT_EQ(u32(reused), u32(handles[1]));
  EXPECT_NE(reused >> 32, handles[1] >> 32);
  // Each refusal is logged with the handle: the second delete, and both
  // stale calls with the handle's unit id, the second beside the unit id
  // now in its slot.
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", (unsigned long long)handles[1]);
  std::string const text = TerminalText(), expired = std::string("Network handle expired, handle ") + hex +
                                                      " uuid: (" + std::to_string(handles[1] >> 32) + ", ";
  EXPECT_NE(text.find(std::string("delete of handle ") + hex + ", which names no network"), std::string::npos) << text;
  size_t const first = text.find(expired), second = text.find(expired, first + 1);
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.find(expired, second + 1), std::string::npos);
  EXPECT_EQ(text.substr(second + expired.size(), std::to_string(reused >> 32).size() + 1),
            std::to_string(reused >> 32) + ")");
}

// An action whose internal-buffer output would run past the network's block
// is not run (the other action runs alone: one wait); a verification whose
// references lie outside the shared window (an unmapped page: a read would
// fault) or past the internal buffer reads nothing, and one with good
// references still finds the output equal to the reference.
TEST_F(DcnAgent, ReferencesOutsideTheirBuffersAreNeitherRunNorVerified) {
  u32 const W = 16, H = 8;
  std::vector<int8_t> box(9, 1);
  std::vector<u8> input(size_t(kStride) * H);
  for (u32 i = 0; i < input.size(); ++i) input[i] = u8((i * 7) & 0x7F);
  std::vector<u8> out = Conv3(input, W, H, box, 3);
  std::vector<u32> waits;
  u32 badMismatches = 99, goodMismatches = 99, done = 0;
  bool outputOk = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineDCNAgentVuno agent("FlowDcnAgent", nullptr, 50, 96, 4);
        OneOperation op(W, H, box, 3);
        u32 internal = kStride * H;
        sCIspCmdChGeneralProcessDCNAction acts[2] = {Action(0, 0, 1, W, H), Action(0, 0, 2, W, H)};
        acts[0].references[5].offset = internal;  // its H - 2 lines end past the block
        std::vector<u8> header(16 + 4 * 72);
        std::memcpy(&header[16 + 72 + 20], &internal, 4);
        ns_dcn_common::sDCNConfig cfg{header.data(), 1, op.ops, op.bytes, 2, acts, 0};
        u64 h = agent.AddDCN(&cfg);
        ASSERT_NE(h, CIspEngineDCNAgentVuno::kNoHandle);
        u8* in = SharedBlock(kStride * H);
        u8* res = SharedBlock(kStride * H);
        u8* refOut = SharedBlock(kStride * H);
        u8* zeros = SharedBlock(4 * kStride * H);
        std::memcpy(in, input.data(), input.size());
        std::memcpy(refOut, out.data(), out.size());
        std::memset(zeros, 0, 4 * kStride * H);
        Call c;
        c.p.verify = 1;
        c.p.completion = &Call::Completed;
        c.p.inputBase = reinterpret_cast<uintptr_t>(in);
        c.p.outputBase = reinterpret_cast<uintptr_t>(res);
        c.p.outputReference = 0x1000;
        c.p.bufferReference = 0x1000;
        agent.CallDCNProcedure(h, &c.p);
        ASSERT_TRUE(WaitFor(c));
        for (u32 i = 0; i < agent.WaitCount(); ++i) waits.push_back(agent.WaitedOn(i));
        badMismatches = agent.Mismatches();
        Call good = c;
        good.done = 0;
        good.p.outputReference = reinterpret_cast<uintptr_t>(refOut);
        good.p.bufferReference = reinterpret_cast<uintptr_t>(zeros);
        agent.CallDCNProcedure(h, &good.p);
        ASSERT_TRUE(WaitFor(good));
        goodMismatches = agent.Mismatches();
        outputOk = true;
        for (u32 y = 0; y + 2 < H; ++y) outputOk = outputOk && std::memcmp(res + y * kStride, &out[y * kStride], W - 2) == 0;
        done = c.done + good.done;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(waits, (std::vector<u32>{0}));
  EXPECT_EQ(badMismatches, 0u);
  EXPECT_EQ(goodMismatches, 0u);
  EXPECT_TRUE(outputOk);
  EXPECT_EQ(done, 2u);
}

// A network of 200 actions keeps 128 (logged). Its first action runs; the
// rest name a missing operation and carry an output reference of width 0,
// which the verification passes over with a log instead of dividing by it.
// The run's output is still verified: 0 mismatches, then 1 for one planted
// difference. A request naming nine calls runs the four it holds.
TEST_F(DcnAgent, ActionsBeyond128AreCutAndWidthZeroReferencesAreNotVerified) {
  u32 const W = 24, H = 12;
  std::vector<int8_t> blur = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::vector<u8> input(size_t(kStride) * H);
  for (u32 i = 0; i < input.size(); ++i) input[i] = u8((i * 5) & 0xFF);
  std::vector<u8> const out = Conv3(input, W, H, blur, 4);
  u32 mismatches = 99, planted = 99, done = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineDCNAgentVuno agent("FlowDcnAgent", nullptr, 50, 96, 4);
        OneOperation op(W, H, blur, 4);
        std::vector<sCIspCmdChGeneralProcessDCNAction> acts(200, Action(9, 0, 2, W, H));
        for (auto& a : acts) a.references[5].width = 0;
        acts[0] = Action(0, 0, 2, W, H);
        std::vector<u8> header(16 + 4 * 72);
        ns_dcn_common::sDCNConfig cfg{header.data(), 1, op.ops, op.bytes, u32(acts.size()), acts.data(), 0};
        u64 h = agent.AddDCN(&cfg);
        ASSERT_NE(h, CIspEngineDCNAgentVuno::kNoHandle);
        u8* in = SharedBlock(kStride * H);
        u8* res = SharedBlock(kStride * H);
        u8* refOut = SharedBlock(kStride * H);
        std::memcpy(in, input.data(), input.size());
        std::memcpy(refOut, out.data(), out.size());
        Call c = Verifying(in, res, refOut);
        agent.CallDCNProcedure(h, &c.p);
        ASSERT_TRUE(WaitFor(c));
        mismatches = agent.Mismatches();
        refOut[2 * kStride + 5] ^= 0x10;
        done = c.done;
        planted = CallAgain(agent, h, c, &done);
        // A request naming 9 calls holds four: those four run, once each.
        Call four[4] = {c, c, c, c};
        _sDcnProdcedureReq req{};
        req.count = 9;
        for (u32 i = 0; i < 4; ++i) four[i].done = 0, four[i].p.handle = h, req.calls[i] = &four[i].p;
        agent.CallDCNProcedure(&req);
        for (Call const& f : four) ASSERT_TRUE(WaitFor(f));
        KS_delay(0, 5);
        for (Call const& f : four) done += f.done;
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(planted, 1u);
  EXPECT_EQ(done, 6u);
  EXPECT_NE(TerminalText().find("1 operations and 200 actions: only 1 and 128 kept"), std::string::npos);
  EXPECT_NE(TerminalText().find("names operation 9 of 1: skipped"), std::string::npos);
  EXPECT_NE(TerminalText().find("of width 0: not verified"), std::string::npos);
  EXPECT_EQ(TerminalText().find("action 128 names"), std::string::npos);  // cut, not run
}

}  // namespace
