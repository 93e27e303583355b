// The network filters of the infrared face path on the board, with the
// built network agent. The networks are the test's own tables, with the
// face network's buffer sizes and no actions: the agent runs the call and
// completes it, and the output the decoder reads is the one the test
// placed in the filter's output buffers (an encoded face grid of the
// decoder's generated weight table). Frame sets go in as the image flow posts them.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineServer.h"
#include "FdNetTable.h"
#include "filters/DCN/CDcnProcVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"

namespace {

using DcnFilter = fwtest::BoardTest;

template <typename T>
T At(u8 const* p, u32 at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
template <typename T>
void Set(u8* p, u32 at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

struct Buf {
  std::vector<u8> mem;
  CBuffer b{nullptr, false};
  Buf(u32 bytes, u32 stride) : mem(bytes) {
    void* a[1] = {mem.data()};
    unsigned long s[1] = {bytes}, st[1] = {stride}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
};

// Host metadata record offsets: sections 0, 35, 38 and the check table.
constexpr u32 kAt0 = 0x200, kAt35 = 0x800, kAt38 = 0x3000, kAt47 = 0x28000, kHostBytes = 0x29000;

// One frame set as the flow sends it: raw frame, sMetaData, host metadata
// (sections as chosen), network input, and the 40-byte descriptor.
struct FrameSet {
  Buf raw{64, 64}, meta{10744, 10744}, host{kHostBytes, kHostBytes}, net;
  u8 side[40] = {};
  FrameSet(u32 frame, u32 request = 3, u32 projector = 0, u8 validDepth = 0, bool face = true, u32 netBytes = 114688,
           u32 netStride = 448)
      : net(netBytes, netStride) {
    u8* h = host.mem.data();
    Set<u32>(h, 12, frame);
    Set<u32>(h, 16, kMetaDataSectionCount);
    Set<u32>(h, kMetaDataHeaderSize + 4 * 0, kAt0);
    if (face) Set<u32>(h, kMetaDataHeaderSize + 4 * 35, kAt35);
    Set<u32>(h, kMetaDataHeaderSize + 4 * 38, kAt38);
    Set<u32>(h, kMetaDataHeaderSize + 4 * 47, kAt47);
    u8* m = meta.mem.data();
    Set<u32>(m, 0x60C, request);
    Set<u32>(m, 0x2840, projector);
    m[0x1F44] = validDepth;
    m[0x138] = 0xFF;
    Set<u16>(side, 4, 216), Set<u16>(side, 6, 256);
  }
  u8* Face() { return host.mem.data() + kAt35; }
  void Post(CPipe& in) {
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
    msg.count = 4;
    CBuffer* b[4] = {&raw.b, &meta.b, &host.b, &net.b};
    for (u32 i = 0; i < 4; ++i) msg.buffers[i] = b[i], b[i]->Retain();
    std::memcpy(msg.extra, side, sizeof side);
    in.Post(reinterpret_cast<lumoMsg const*>(&msg), -1);
  }
};

// What the filter sends on one of its outputs.
class Sink : public CFilter {
 public:
  explicit Sink(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    sets.push_back(count == 4 ? b[2] : nullptr);
    for (unsigned long i = 0; i < count; ++i)
      if (b[i] != nullptr) b[i]->Release();
    return 0;
  }
  std::vector<CBuffer*> sets;  // the host metadata buffer of each set
};

// The test's network tables: buffer descriptions with the face network's
// output size, no operations and no actions; the decoder's generated table.
struct TestNetwork {
  std::vector<u8> desc = std::vector<u8>(16 + 4 * 72);
  std::vector<u8> table = fdnet::MakeTable();
  sDcnOperationList ops{0, nullptr, nullptr};
  sDcnActionList acts{0, nullptr};
  TestNetwork() {
    u32 const out = 14336;
    std::memcpy(&desc[16 + 2 * 72 + 20], &out, 4);
    _fd2dBufdescGroup[0] = desc.data();
    _fd2dOperationGroup[0] = &ops;
    _fd2dActionGroup[0] = &acts;
    _fd2dPostProcConfig = reinterpret_cast<FwDetectorFdPostProcConfig const*>(table.data());
  }
  ~TestNetwork() {
    _fd2dBufdescGroup[0] = nullptr, _fd2dOperationGroup[0] = nullptr, _fd2dActionGroup[0] = nullptr;
    _fd2dPostProcConfig = nullptr;
  }
};

// The filter on channel 3 with its inputs and outputs bound, the agent and
// the engine under it.
struct Rig {
  enginetest::Engine engine;
  CIspEngineDCNAgentVuno agent{"FlowDcnAgent", nullptr, 50, 96, 4};
  TestNetwork tables;
  CPipe ir{"IR", nullptr, 8}, depth{"Depth", nullptr, 8}, out0{"Out0", nullptr, 8}, out1{"Out1", nullptr, 8};
  Sink sink0{"Sink0"}, sink1{"Sink1"};
  std::unique_ptr<CFDDcnProcVuno> fd{new CFDDcnProcVuno("FlowFDDcn", nullptr, 60, 96, 4)};
  Rig() {
    fd->Setup();
    fd->BindInput(3, 0, 0, &ir);
    fd->BindInput(3, 0, 1, &depth);
    fd->BindOutput(3, 0, 0, &out0);
    fd->BindOutput(3, 0, 1, &out1);
    sink0.BindInput(0, &out0), sink1.BindInput(0, &out1);
    sink0.Start(), sink1.Start();
    fd->Start();
    fd->ChannelStart(3);
  }
  ~Rig() {
    fd->ChannelStop(3, -1);
    fd->Stop();
    sink0.Stop(), sink1.Stop();
    fd.reset();
  }
  void Settle() { KS_delay(0, 5); }
};

// A face of the grid's cell 24 (row 3, column 3), as the decoder tests place one.
std::vector<uint16_t> OneFaceGrid() {
  fdnet::CellTarget cells[56];
  cells[24].face = true;
  cells[24].dx = 2, cells[24].dy = -3, cells[24].w = 60, cells[24].h = 70, cells[24].z = 450;
  return fdnet::EncodeOutput(cells);
}

struct Face {
  u32 bits;
  float x, y, w, h, score;
};
Face FaceEntry(u8 const* section, u32 i) {
  u8 const* e = section + 8 + 44 * i;
  return {At<u32>(e, 0), At<float>(e, 20), At<float>(e, 24), At<float>(e, 28), At<float>(e, 32), At<float>(e, 36)};
}

// An infrared set runs the network once; the faces that the decoder finds
// in the network's output reach section 35 as the decoder gives them, with
// the decoded flag and the network's duration, and the set goes on on
// output 0. The fake box then replaces face 0 with its fixed box; its reset
// value 0xFFFFFFFF brings the decoded faces back.
TEST_F(DcnFilter, AnInfraredSetRunsTheNetworkAndItsFacesReachSection35) {
  std::vector<uint16_t> grid = OneFaceGrid();
  // The decoder on its own, on the same output: what section 35 must hold.
  sCIspFwDetectorFDResults want{};
  Face got[3] = {};
  u32 count[3] = {}, flags[3] = {}, version = 0, logFlags = 0, finished = 0, sink0 = 0, sink1 = 0;
  u64 duration = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        {
          std::vector<u64> state(FwDetectorFdPostProcState::kBytes / 8 + 1);
          FwDetectorOcStorage oc{};
          FwDetectorFdPostProc ref;
          ASSERT_TRUE(ref.start(*_fd2dPostProcConfig, oc, *reinterpret_cast<FwDetectorFdPostProcState*>(state.data()),
                                false, {0, 0, 0}, 1));
          FwDetectorBuffer b = fwDetectorBufferOf(grid.data(), 8, 896, 1792, kFwDetectorFormatU16);
          ASSERT_TRUE(ref.process(b, 0, kFwDetectorFdSensitivityNormal, want));
        }
        r.fd->PropertyWrite(3, 0x1808, 1);
        ASSERT_TRUE(r.fd->Enabled());
        ASSERT_NE(r.fd->Handle(), CIspEngineDCNAgentVuno::kNoHandle);
        for (u32 i = 0; i < CFDDcnProcVuno::kContexts; ++i) std::memcpy(r.fd->ContextOutput(i), grid.data(), 14336);
        std::vector<std::unique_ptr<FrameSet>> sets;
        for (u32 k = 0; k < 3; ++k) {
          if (k == 1) r.fd->PropertyWrite(0, 0x1807, 0x80808080u);
          if (k == 2) r.fd->PropertyWrite(3, 0x1807, 0xFFFFFFFFu);
          sets.emplace_back(new FrameSet(10 + k));
          sets.back()->Post(r.ir);
          r.Settle();
          u8 const* f = sets.back()->Face();
          got[k] = FaceEntry(f, 0);
          count[k] = At<u32>(f, 9260);
          flags[k] = At<u32>(f, 9264);
        }
        version = At<u32>(sets[0]->Face(), 0);
        duration = At<u64>(sets[0]->Face(), 9316);
        logFlags = r.fd->FrameLog(0).flags;
        finished = r.fd->Statistics().finished;
        sink0 = (u32)r.sink0.sets.size(), sink1 = (u32)r.sink1.sets.size();
      },
      {}, 20 * board::kSecond));
  ASSERT_GE(want.faceCount, 1u);
  EXPECT_EQ(count[0], want.faceCount);
  EXPECT_EQ(got[0].x, want.faces[0].x);
  EXPECT_EQ(got[0].y, want.faces[0].y);
  EXPECT_EQ(got[0].w, want.faces[0].w);
  EXPECT_EQ(got[0].h, want.faces[0].h);
  EXPECT_EQ(got[0].score, want.faces[0].score);
  EXPECT_EQ(flags[0], 1u);  // decoded
  EXPECT_EQ(version, 16u | 1u << 16);
  EXPECT_EQ(duration, 0u);  // a network without actions takes no modelled time
  for (u32 bit : {CFDDcnProcVuno::kLogNetStarted, CFDDcnProcVuno::kLogNetDone, CFDDcnProcVuno::kLogCompletion,
                  CFDDcnProcVuno::kLogDecoded, CFDDcnProcVuno::kLogInfrared})
    EXPECT_NE(logFlags & bit, 0u) << std::hex << bit;
  EXPECT_EQ(finished, 3u);
  EXPECT_EQ(sink0, 3u);
  EXPECT_EQ(sink1, 0u);
  // Fake box 0x80808080: one face at the frame's centre, half its size.
  EXPECT_EQ(count[1], 1u);
  EXPECT_EQ(got[1].bits & 1u, 1u);
  EXPECT_FLOAT_EQ(got[1].x, 552.0f);
  EXPECT_FLOAT_EQ(got[1].y, 656.0f);
  EXPECT_FLOAT_EQ(got[1].w, 552.0f);
  EXPECT_FLOAT_EQ(got[1].h, 656.0f);
  EXPECT_FLOAT_EQ(got[1].score, 0.999f);
  EXPECT_EQ(count[2], want.faceCount);
}

// Sets the network does not run: a request of 0 and a depth set (depth
// skipping on) are forwarded with an empty face section marked skipped; a
// depth set with skipping off is refused (no depth network) and forwarded
// marked skipped on output 1; a set with an infrared/depth mismatch or a
// record without section 35 is refused, a network input of another size
// goes on marked skipped. None reaches the network.
TEST_F(DcnFilter, SetsTheNetworkDoesNotRunAreSkippedOrRefused) {
  struct Case {
    char const* name;
    bool depthInput;
    u32 request, projector;
    u8 valid;
    bool face;
    u32 netBytes, netStride;
    bool skipDepthOff;
    u32 wantOut0, wantOut1;
    bool wantSkippedSection;
    char const* line;
  };
  Case const cases[] = {
      {"request 0", false, 0, 0, 0, true, 114688, 448, false, 1, 0, true, "Skipped"},
      {"depth, skipped", true, 3, 2, 1, true, 114688, 448, false, 0, 1, true, "Skipped"},
      {"depth, no network", true, 3, 2, 1, true, 114688, 448, true, 0, 1, true, "depth input has no network"},
      {"ir with projector 2", false, 3, 2, 0, true, 114688, 448, false, 0, 0, false, "invalid IR input prj mode 2"},
      {"depth without projector", true, 3, 0, 1, true, 114688, 448, false, 0, 0, false, "invalid depth input"},
      {"no section 35", false, 3, 0, 0, false, 114688, 448, false, 0, 0, false, "meta data without sections"},
      {"552 x 656 input", false, 3, 0, 0, true, 1152 * 656, 1152, false, 1, 0, true, "network input of"},
  };
  struct Got {
    u32 out0 = 9, out1 = 9, flags = 0, version = 0, netDone = 1;
  };
  std::vector<Got> got;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.fd->PropertyWrite(3, 0x1808, 1);
        u32 frame = 5;
        for (Case const& c : cases) {
          r.fd->PropertyWrite(3, 0x180E, c.skipDepthOff ? 0 : 1);
          size_t const o0 = r.sink0.sets.size(), o1 = r.sink1.sets.size();
          FrameSet s(frame++, c.request, c.projector, c.valid, c.face, c.netBytes, c.netStride);
          s.Post(c.depthInput ? r.depth : r.ir);
          r.Settle();
          Got g;
          g.out0 = u32(r.sink0.sets.size() - o0), g.out1 = u32(r.sink1.sets.size() - o1);
          g.flags = At<u32>(s.Face(), 9264), g.version = At<u32>(s.Face(), 0);
          g.netDone = r.fd->FrameLog(r.fd->FrameLogIndex()).flags & CFDDcnProcVuno::kLogNetDone;
          got.push_back(g);
        }
        EXPECT_EQ(r.fd->Statistics().taken, 0u);
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got[i].out0, c.wantOut0);
    EXPECT_EQ(got[i].out1, c.wantOut1);
    EXPECT_EQ(got[i].netDone, 0u);
    if (c.wantSkippedSection) {
      EXPECT_EQ(got[i].flags, 2u);
      EXPECT_EQ(got[i].version, 16u | 3u << 16);  // written and skipped
    }
    EXPECT_TRUE(Has(c.line)) << TerminalText();
  }
}

// Commands: property writes on channel words other than 0 and 3 are
// refused; field-of-view values of 1,000,000,000 and more are refused, the
// largest below is taken; online customisation is applied only once
// allowed, and a block shorter than 128 bytes is refused; unknown command
// ids are acknowledged with a line.
TEST_F(DcnFilter, CommandsRefuseBadChannelsValuesAndBlocks) {
  u32 fakeByCh[4] = {};
  sCIspFwDetectorFdFov fovBig{}, fovOk{}, fovMax{};
  u32 before = 0, after = 0, afterShort = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        for (u32 ch = 0; ch < 4; ++ch) {
          r.fd->PropertyWrite(3, 0x1807, 0);
          r.fd->PropertyWrite(ch, 0x1807, 0x11223344u + ch);
          fakeByCh[ch] = r.fd->FakeBox();
        }
        r.fd->PropertyWrite(3, 0x1811, 1000000000u);
        fovBig = r.fd->Fov();
        r.fd->PropertyWrite(3, 0x1811, 520656330u);
        fovOk = r.fd->Fov();
        r.fd->PropertyWrite(3, 0x1811, 999999999u);
        fovMax = r.fd->Fov();
        u8 block[128];
        for (u32 i = 0; i < 128; ++i) block[i] = u8(i + 1);
        r.fd->SendCmdOnlineCustomizationSet(3, block);
        before = r.fd->OnlineCustomization().words[0];
        r.fd->PropertyWrite(3, 0x18B0, 2);  // allow online customisation
        r.fd->SendCmdOnlineCustomizationSet(3, block);
        after = r.fd->OnlineCustomization().words[0];
        u8 other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        u64 seq = 0;
        DcnSendCmd(r.fd.get(), &seq, kDcnCmdOnlineCustomizationSet, 3, other, sizeof other);
        afterShort = r.fd->OnlineCustomization().words[0];
        DcnSendCmd(r.fd.get(), &seq, 5, 3, nullptr, 0);
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(fakeByCh[0], 0x11223344u);
  EXPECT_EQ(fakeByCh[1], 0u);
  EXPECT_EQ(fakeByCh[2], 0u);
  EXPECT_EQ(fakeByCh[3], 0x11223347u);
  EXPECT_TRUE(Has("FD Propertywrite only for ch. 3"));
  EXPECT_FLOAT_EQ(fovBig.cx, 520.0f);  // the default, unchanged
  EXPECT_FLOAT_EQ(fovBig.radius, 330.0f);
  EXPECT_TRUE(Has("FD: max supported center (999, 999), Radius (999)"));
  EXPECT_FLOAT_EQ(fovOk.cx, 520.0f);
  EXPECT_FLOAT_EQ(fovOk.cy, 656.0f);
  EXPECT_FLOAT_EQ(fovOk.radius, 330.0f);
  EXPECT_FLOAT_EQ(fovMax.cx, 999.0f);
  EXPECT_FLOAT_EQ(fovMax.cy, 999.0f);
  EXPECT_FLOAT_EQ(fovMax.radius, 999.0f);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, 0x04030201u);
  EXPECT_EQ(afterShort, 0x04030201u);
  EXPECT_TRUE(Has("FD: online customisation of"));
  EXPECT_TRUE(Has("FD unrecognized cmd 5"));
}

// A host-injected network input (input source 1) lives in section 38,
// which only a played-back record keeps: there the decoder takes the
// section's time-stamp override and the debug section keeps the injected
// image; outside replay the section was cleared on arrival, so the frame
// runs on its own input and says so.
TEST_F(DcnFilter, HostInjectionWorksOnPlayedBackRecordsOnly) {
  u64 stampReplay = 0, stampLive = 0;
  u8 keptImage = 0, liveInputCopy = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.fd->PropertyWrite(3, 0x1808, 1);
        r.fd->PropertyWrite(3, 0x1800, 1);
        auto inject = [](FrameSet& s, bool replay) {
          u8* h = s.host.mem.data();
          if (replay) Set<u32>(h + kAt0, 0x288, 2);
          u8* d = h + kAt38;
          d[4] = 1, d[5] = 1;
          Set<u64>(d, 8, 0x123456789ull);
          std::memset(d + 56, 0x5A, 114688);
          std::memset(s.net.mem.data(), 0x11, s.net.mem.size());
        };
        FrameSet played(20), live(21);
        inject(played, true);
        inject(live, false);
        played.Post(r.ir);
        r.Settle();
        live.Post(r.ir);
        r.Settle();
        stampReplay = At<u64>(played.Face(), 9252);
        stampLive = At<u64>(live.Face(), 9252);
        keptImage = played.host.mem[kAt38 + 56 + 1000];
        liveInputCopy = live.host.mem[kAt38 + 56 + 1000];
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(stampReplay, 0x123456789ull);
  EXPECT_TRUE(Has("FD: override post processing input timestamp"));
  EXPECT_EQ(keptImage, 0x5A);
  EXPECT_NE(stampLive, 0x123456789ull);
  EXPECT_EQ(liveInputCopy, 0x11);  // the frame's own input, recorded in the debug section
  EXPECT_TRUE(Has("FD: no host-injected input in section 38, frame 21"));
}

// Without the face network in the image the filter does not enable, and
// every infrared set goes on marked skipped.
TEST_F(DcnFilter, WithoutTheNetworkTablesSetsGoOnSkipped) {
  u32 out0 = 0, flags = 0;
  bool enabled = true;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine engine;
        CIspEngineDCNAgentVuno agent{"FlowDcnAgent", nullptr, 50, 96, 4};
        CPipe ir{"IR", nullptr, 8}, out{"Out0", nullptr, 8};
        Sink sink{"Sink0"};
        auto fd = std::make_unique<CFDDcnProcVuno>("FlowFDDcn", nullptr, 60, 96, 4);
        fd->Setup();
        fd->BindInput(3, 0, 0, &ir);
        fd->BindOutput(3, 0, 0, &out);
        sink.BindInput(0, &out);
        sink.Start();
        fd->Start();
        fd->ChannelStart(3);
        FrameSet s(1);
        s.Post(ir);
        KS_delay(0, 5);
        enabled = fd->Enable() == 0;
        out0 = (u32)sink.sets.size();
        flags = At<u32>(s.Face(), 9264);
        fd->ChannelStop(3, -1);
        fd->Stop();
        sink.Stop();
      },
      {}, 20 * board::kSecond));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(out0, 1u);
  EXPECT_EQ(flags, 2u);
  EXPECT_TRUE(Has("FD: face network not available"));
}

// The base scheme through a filter of two networks whose post-processing
// keeps its contexts: a request of two calls gets exactly one completion,
// from its last call; a fifth frame finds no context until one is returned;
// command 2 reaches CmdReserved and id 5 is answered with a line.
class TwoNetworks : public CDcnProcVuno {
 public:
  TwoNetworks() : CDcnProcVuno("FlowTwoNet", nullptr, 2, 60, 96, 4) {}
  CDcnFrameContext ctx[kContexts];
  std::vector<u32> done;
  u32 reserved = 0;
  CDcnFrameContext* FrameContextGet(u32 i) override { return i < kContexts ? &ctx[i] : nullptr; }
  int PostProcessor(u32 i) override { return done.push_back(i), 0; }
  int PreProcessor(CDcnFrameContext*) override { return 0; }
  int CmdPropertyWrite(CDcnProcVuno*, u32, u32, void*) override { return 0; }
  int CmdReserved(CDcnProcVuno*, u32, u32, void*) override { return ++reserved, 0; }
  int Frame(u32 frame) {
    long const i = PostProcContextAcquire();
    if (i < 0) return -1;
    CDcnFrameContext& c = ctx[i];
    c.inUse = 1, c.frameNumber = frame, c.callCount = 2;
    for (u32 k = 0; k < 2; ++k) c.network[k] = k, c.mode[k] = k + 2, c.input[k] = 0x1000, c.output[k] = 0x2000;
    return NetProcessor((u32)i) == 0 ? (int)i : -2;
  }
};

TEST_F(DcnFilter, TheBaseSendsOneRequestPerFrameAndKeepsFourInFlight) {
  std::vector<u32> done;
  int fifth = 0, afterReturn = -1;
  u32 reserved = 0, control[2] = {}, postProcessed = 0, frame0 = 0;
  bool secondHasCallback = false, firstHasNone = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine engine;
        CIspEngineDCNAgentVuno agent{"FlowDcnAgent", nullptr, 50, 96, 4};
        std::vector<u8> desc(16 + 4 * 72);
        sDcnOperationList ops{0, nullptr, nullptr};
        sDcnActionList acts{0, nullptr};
        u8 const* d[2] = {desc.data(), desc.data()};
        sDcnOperationList const* o[2] = {&ops, &ops};
        sDcnActionList const* a[2] = {&acts, &acts};
        u8 const* k[2] = {nullptr, nullptr};
        auto f = std::make_unique<TwoNetworks>();
        ASSERT_EQ(CDcnProcVuno::NetInitialize(2, const_cast<sDcnRunTimeCfg*>(f->Configurations()), &agent,
                                              sDcnNetGroup{2, d, o, a, k}, f.get()),
                  0);
        f->Setup();
        f->Start();
        f->ChannelStart(3);
        for (u32 i = 0; i < 4; ++i) ASSERT_GE(f->Frame(0x1234 + i), 0);
        KS_delay(0, 5);
        fifth = f->Frame(99);
        f->PostProcContextRelease(f->done.empty() ? 0 : f->done[0]);
        afterReturn = f->Frame(100);
        KS_delay(0, 5);
        done = f->done;
        postProcessed = f->Statistics().postProcessed;
        frame0 = f->ctx[0].frameNumber;
        std::memcpy(&control[0], f->ctx[0].calls[0].bytes, 4);
        std::memcpy(&control[1], f->ctx[0].calls[1].bytes, 4);
        firstHasNone = f->ctx[0].calls[0].call.completion == nullptr;
        secondHasCallback = f->ctx[0].calls[1].call.completion == &CDcnProcVuno::NetProcDone;
        u64 seq = 0;
        DcnSendCmd(f.get(), &seq, kDcnCmdReserved, 3, nullptr, 0);
        DcnSendCmd(f.get(), &seq, 5, 3, nullptr, 0);
        reserved = f->reserved;
        f->ChannelStop(3, -1);
        f->Stop();
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(done.size(), 5u);  // one completion per request
  EXPECT_EQ(postProcessed, 5u);
  EXPECT_EQ(fifth, -1);
  EXPECT_GE(afterReturn, 0);
  EXPECT_TRUE(firstHasNone);
  EXPECT_TRUE(secondHasCallback);
  // Bits 2-5 the call mode (2, then 3), bits 6-17 the frame number's low 12 bits.
  EXPECT_EQ(control[0] & 0x3Cu, 2u << 2);
  EXPECT_EQ(control[1] & 0x3Cu, 3u << 2);
  EXPECT_EQ(control[0] >> 6 & 0xFFFu, frame0 & 0xFFFu);
  EXPECT_EQ(control[1] >> 6 & 0xFFFu, frame0 & 0xFFFu);
  EXPECT_EQ(reserved, 1u);
  EXPECT_TRUE(Has("DCN Unrecognized CMD"));
}

}  // namespace
