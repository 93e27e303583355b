// The network filters of the infrared face path on the board, with the
// built network agent. The networks are the test's own tables, with the
// face network's buffer sizes and no actions: the agent runs the call and
// completes it, and the output the decoder reads is the one the test
// placed in the filter's output buffers (an encoded face grid of the
// decoder's generated weight table). Frame sets go in as the image flow posts them.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DcnNet.h"
#include "EngineServer.h"
#include "FdNetTable.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "filters/DCN/CDcnProcVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "isp_face_response.h"
#include "fwtest/board_test.h"
#include "fwtest/face_network.h"
#include "fwtest/bytes.h"
#include "lumo/CBuffer.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "service/CROIService.h"

namespace {

using DcnFilter = fwtest::BoardTest;

using fwtest::At;
using fwtest::Set;

struct Buf {
  std::vector<u8> mem;
  CBuffer b{nullptr, false};
  Buf(u32 bytes, u32 stride) : mem(bytes) {
    void* a[1] = {mem.data()};
    unsigned long s[1] = {bytes}, st[1] = {stride}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
};

// The first `count` buffers of a frame set (raw frame, sMetaData, host
// metadata, network input) posted as the image flow posts them: each
// retained for the receiver, the 40-byte descriptor after them.
void PostFrameSet(CPipe& in, CBuffer* const (&set)[4], u32 count, u8 const (&side)[40]) {
  lumoMsgBuffRef msg{};
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
  msg.count = count;
  for (u32 i = 0; i < count; ++i) msg.buffers[i] = set[i], set[i]->Retain();
  std::memcpy(msg.extra, side, sizeof side);
  in.Post(reinterpret_cast<lumoMsg const*>(&msg), -1);
}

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
    Set<u32>(m, kFDDcnRequestByte, request);
    Set<u32>(m, kFDDcnProjectorByte, projector);
    m[kFDDcnValidDepthByte] = validDepth;
    m[kFDDcnBracketByte] = kFDDcnBracketNone;
    Set<u16>(side, 4, 216), Set<u16>(side, 6, 256);
  }
  u8* Face() { return host.mem.data() + kAt35; }
  void Post(CPipe& in) { PostFrameSet(in, {&raw.b, &meta.b, &host.b, &net.b}, 4, side); }
};

// What the filter sends on one of its outputs: a message a send, holding
// its buffer `kept` when it carries `count` buffers (else null); every
// buffer is released. By default a frame set's host metadata buffer.
class Sink : public CFilter {
 public:
  explicit Sink(char const* name, unsigned long count = 4, unsigned long kept = 2)
      : CFilter(name, nullptr, 25, 1, 0, 0), count_(count), kept_(kept) {
    Spawn(4096, 0, nullptr, false);
  }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    sent.push_back(count == count_ ? b[kept_] : nullptr);
    for (unsigned long i = 0; i < count; ++i)
      if (b[i] != nullptr) b[i]->Release();
    return 0;
  }
  std::vector<CBuffer*> sent;

 private:
  unsigned long count_, kept_;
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
// the engine under it, over the network tables `Tables` installs.
template <class Tables>
struct RigOf {
  enginetest::Engine engine;
  CIspEngineDCNAgentVuno agent{"FlowDcnAgent", nullptr, 50, 96, 4};
  Tables tables;
  CPipe ir{"IR", nullptr, 8}, depth{"Depth", nullptr, 8}, out0{"Out0", nullptr, 8}, out1{"Out1", nullptr, 8};
  Sink sink0{"Sink0"}, sink1{"Sink1"};
  std::unique_ptr<CFDDcnProcVuno> fd{new CFDDcnProcVuno("FlowFDDcn", nullptr, 60, 96, 4)};
  RigOf() {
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
  ~RigOf() {
    fd->ChannelStop(3, -1);
    fd->Stop();
    sink0.Stop(), sink1.Stop();
    fd.reset();
  }
  void Settle() { KS_delay(0, 5); }
};
using Rig = RigOf<TestNetwork>;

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
        sink0 = (u32)r.sink0.sent.size(), sink1 = (u32)r.sink1.sent.size();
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

// The installed face network (one convolution action on the engine model,
// whose last job writes the grid of the faces the model is shown) on
// infrared sets: every face reaches section 35 within 3 % of its true box in
// the frame's pixels (of the face's size), the call takes the engine's
// modelled time, and a frame without faces gives none.
TEST_F(DcnFilter, TheInstalledNetworkFindsTheFacesTheEngineModelShows) {
  struct Case {
    char const* name;
    std::vector<world::InfraredFace> faces;
  };
  auto face = [](double u0, double v0, double u1, double v1) {
    world::InfraredFace f;
    f.u0 = u0, f.v0 = v0, f.u1 = u1, f.v1 = v1, f.distanceMm = 450;
    return f;
  };
  std::vector<Case> const cases = {
      {"one face", {face(0.36, 0.28, 0.64, 0.72)}},
      {"small, off centre", {face(0.10, 0.55, 0.25, 0.75)}},
      {"two faces", {face(0.05, 0.10, 0.30, 0.40), face(0.60, 0.50, 0.90, 0.90)}},
      {"none", {}},
  };
  struct Got {
    u32 count = 0;
    std::vector<Face> faces;
    u64 duration = 0;
  };
  std::vector<Got> got;
  u64 written = 0;
  u32 srcW = 0, srcH = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        RigOf<fwtest::FaceNetwork> r;
        srcW = _fd2dPostProcConfig->srcWidth, srcH = _fd2dPostProcConfig->srcHeight;
        r.fd->PropertyWrite(3, 0x1808, 1);
        ASSERT_NE(r.fd->Handle(), CIspEngineDCNAgentVuno::kNoHandle);
        u32 frame = 20;
        u8* input = enginetest::SharedBlock(CFDDcnProcVuno::kInputBytes);
        ASSERT_NE(input, nullptr);
        for (Case const& c : cases) {
          isp::FaceResponseModel().SetFaces(c.faces);
          FrameSet set(frame++);
          // The engine reads the network input through its DMA: it lies in
          // shared memory, as the flow's buffers do.
          void* a[1] = {input};
          unsigned long sz[1] = {CFDDcnProcVuno::kInputBytes}, st[1] = {CFDDcnProcVuno::kInputStride};
          set.net.b.Link(0, 1, a, sz, st, sz);
          set.Post(r.ir);
          r.Settle();
          Got g;
          g.count = At<u32>(set.Face(), 9260);
          for (u32 i = 0; i < g.count && i < 16; ++i) g.faces.push_back(FaceEntry(set.Face(), i));
          g.duration = At<u64>(set.Face(), 9316);
          got.push_back(g);
        }
        written = isp::FaceResponseModel().Written();
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(got.size(), cases.size());
  EXPECT_EQ(written, cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    Got const& g = got[k];
    ASSERT_EQ(g.count, cases[k].faces.size());
    EXPECT_GT(g.duration, 0u);  // the engine's modelled time
    for (world::InfraredFace const& t : cases[k].faces) {
      double const tx = t.u0 * srcW, ty = t.v0 * srcH, tw = (t.u1 - t.u0) * srcW, th = (t.v1 - t.v0) * srcH;
      double best = 1e9;
      for (Face const& f : g.faces)
        best = std::min(best, std::max({std::fabs(f.x - tx) / tw, std::fabs(f.y - ty) / th, std::fabs(f.w - tw) / tw,
                                        std::fabs(f.h - th) / th}));
      std::printf("%s: true box %.0f %.0f %.0f x %.0f, error %.2f%% of its size, network %llu time-code ticks\n", cases[k].name, tx,
                  ty, tw, th, best * 100, (unsigned long long)g.duration);
      EXPECT_LE(best, 0.03);
    }
  }
}

// Sets the network does not run: a request of 0 and a depth set (depth
// skipping on) are forwarded with an empty face section marked skipped; a
// depth set with skipping off is refused (no depth network) and forwarded
// marked skipped on output 1; a set with an infrared/depth mismatch or a
// record without section 0 or 35 is refused, a network input of another size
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
    bool dropSection0 = false;  // the record without section 0
  };
  Case const cases[] = {
      {"request 0", false, 0, 0, 0, true, 114688, 448, false, 1, 0, true, "Skipped"},
      {"depth, skipped", true, 3, 2, 1, true, 114688, 448, false, 0, 1, true, "Skipped"},
      {"depth, no network", true, 3, 2, 1, true, 114688, 448, true, 0, 1, true, "depth input has no network"},
      {"ir with projector 2", false, 3, 2, 0, true, 114688, 448, false, 0, 0, false, "invalid IR input prj mode 2"},
      {"depth without projector", true, 3, 0, 1, true, 114688, 448, false, 0, 0, false, "invalid depth input"},
      {"no section 35", false, 3, 0, 0, false, 114688, 448, false, 0, 0, false, "meta data without sections"},
      {"no section 0", false, 3, 0, 0, true, 114688, 448, false, 0, 0, false, "meta data without sections 0/35 ((nil)",
       true},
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
          size_t const o0 = r.sink0.sent.size(), o1 = r.sink1.sent.size();
          FrameSet s(frame++, c.request, c.projector, c.valid, c.face, c.netBytes, c.netStride);
          if (c.dropSection0) Set<u32>(s.host.mem.data(), kMetaDataHeaderSize, 0);
          s.Post(c.depthInput ? r.depth : r.ir);
          r.Settle();
          Got g;
          g.out0 = u32(r.sink0.sent.size() - o0), g.out1 = u32(r.sink1.sent.size() - o1);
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

// Frame k of a tracked face: it drifts right, grows and comes nearer by a
// little each frame, so the decoder keeps its track and smooths pose and
// distance.
std::vector<uint16_t> MovingFaceGrid(u32 k) {
  fdnet::CellTarget cells[56];
  fdnet::CellTarget& c = cells[24];
  c.face = true;
  c.dx = 2.0f + (float)k, c.dy = -3, c.w = 60.0f + 2.0f * (float)k, c.h = 70.0f + 2.0f * (float)k;
  c.z = 450.0f - 25.0f * (float)k;
  c.pose[0] = 5.0f + 4.0f * (float)k, c.pose[1] = -4.0f * (float)k, c.pose[2] = 2;
  return fdnet::EncodeOutput(cells);
}

// Runs one set with `grid` as the network's output.
void RunFrame(Rig& r, FrameSet& s, std::vector<uint16_t> const& grid) {
  for (u32 i = 0; i < CFDDcnProcVuno::kContexts; ++i) std::memcpy(r.fd->ContextOutput(i), grid.data(), 14336);
  s.Post(r.ir);
  r.Settle();
}

// What a replayed face section must share with the live one: faces, face
// records, versions and the results tail (whose checkpoint is the state
// before the frame), the decoder's time stamp, face count and result flags.
std::vector<u8> DecodedPart(u8 const* face) {
  std::vector<u8> v(9120 + 16);
  std::memcpy(v.data(), face + 4, 9120);
  std::memcpy(v.data() + 9120, face + 9252, 16);
  return v;
}

// A recorded sequence played back from its middle, after the decoder has
// moved on to another face, decodes every frame as the live run did: each
// frame resumes the decoder from the state its record carries and uses its
// recorded time stamp. The live frames continue one track, which a decoder
// holding another face's state could not give.
TEST_F(DcnFilter, APlayedBackSequenceFromItsMiddleDecodesAsTheLiveRun) {
  constexpr u32 kFrames = 6, kFrom = 3;
  std::vector<std::vector<u8>> live, played;
  std::vector<u32> liveBits, liveFlags;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.fd->PropertyWrite(3, 0x1808, 1);
        std::vector<std::vector<u8>> records;
        for (u32 k = 0; k < kFrames; ++k) {
          FrameSet s(10 + k);
          RunFrame(r, s, MovingFaceGrid(k));
          records.push_back(s.host.mem);
          live.push_back(DecodedPart(s.Face()));
          liveBits.push_back(FaceEntry(s.Face(), 0).bits);
          liveFlags.push_back(At<u32>(s.Face(), 9264));
        }
        fdnet::CellTarget other[56];
        other[50].face = true, other[50].w = 40, other[50].h = 50, other[50].z = 900;
        FrameSet away(20);
        RunFrame(r, away, fdnet::EncodeOutput(other));
        for (u32 k = kFrom; k < kFrames; ++k) {
          FrameSet p(30 + k);
          std::memcpy(p.host.mem.data(), records[k].data(), records[k].size());
          Set<u32>(p.host.mem.data() + kAt0, 0x288, 2);  // replay mode
          RunFrame(r, p, MovingFaceGrid(k));
          played.push_back(DecodedPart(p.Face()));
        }
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(live.size(), kFrames);
  ASSERT_EQ(played.size(), kFrames - kFrom);
  for (u32 k = 1; k < kFrames; ++k) EXPECT_EQ(liveBits[k] & (1u << 5), 0u) << "live frame " << k << " restarted its track";
  for (u32 k = 0; k < kFrames; ++k) EXPECT_EQ(liveFlags[k], 1u) << "live frame " << k << " not decoded";
  for (u32 k = kFrom; k < kFrames; ++k) EXPECT_TRUE(played[k - kFrom] == live[k]) << "frame " << k;
}

// The network-output self-test (0x1810) runs the network on the stored test
// input and compares each output with the stored output: equal outputs are
// logged, a differing one is an error with the count of differing bytes and
// the first; an image without a stored output compares nothing and says so.
TEST_F(DcnFilter, TheNetworkOutputTestComparesWithTheStoredOutput) {
  std::vector<uint16_t> const grid = OneFaceGrid();
  std::vector<u8> input = dcnnet::StoredInput();  // the generated stored test input
  ASSERT_EQ(input.size(), 114688u);
  u32 tests[3] = {}, mismatches[3] = {}, source = 0, type = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.fd->PropertyWrite(3, 0x1808, 1);
        r.fd->PropertyWrite(3, 0x1810, 1);
        source = r.fd->InputSource(), type = r.fd->InputType();
        _fd2dInputGroup[0] = input.data();
        std::vector<uint16_t> changed = grid;
        changed[100] ^= 0x0101;
        std::vector<uint16_t> const* outputs[3] = {&grid, &grid, &changed};
        for (u32 k = 0; k < 3; ++k) {
          _fd2dOutput = k == 0 ? nullptr : reinterpret_cast<u8 const*>(grid.data());
          FrameSet s(40 + k);
          RunFrame(r, s, *outputs[k]);
          tests[k] = r.fd->Statistics().outputTests, mismatches[k] = r.fd->Statistics().outputMismatches;
        }
        _fd2dInputGroup[0] = nullptr, _fd2dOutput = nullptr;
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(source, 2u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(tests[0], 0u);
  EXPECT_TRUE(Has("FD: no stored test output in this image, fr 40 not compared"));
  EXPECT_EQ(tests[1], 1u);
  EXPECT_EQ(mismatches[1], 0u);
  EXPECT_TRUE(Has("FD: test network output fr 41 matches the stored output"));
  EXPECT_EQ(tests[2], 2u);
  EXPECT_EQ(mismatches[2], 1u);
  EXPECT_TRUE(Has("FD: test network output fr 42 differs in 2 bytes, the first at 200"))
      << TerminalText();
}

// The repeated post-processing test (0x1812) decodes every frame a second
// time from the decoder's state before it: on a tracked sequence both
// decodes agree byte for byte, and the faces written are those of the same
// sequence without the test, so the second decode leaves the track where
// the first left it.
TEST_F(DcnFilter, TheRepeatedDecodeTestAgreesAndKeepsTheTrack) {
  constexpr u32 kFrames = 4;
  std::vector<u8> faces[2][kFrames];
  u32 tests[2] = {}, mismatches[2] = {};
  ASSERT_TRUE(RunInTask(
      [&] {
        for (u32 repeat = 0; repeat < 2; ++repeat) {
          Rig r;
          r.fd->PropertyWrite(3, 0x1808, 1);
          r.fd->PropertyWrite(3, 0x1812, repeat);
          for (u32 k = 0; k < kFrames; ++k) {
            FrameSet s(50 + k);
            RunFrame(r, s, MovingFaceGrid(k));
            faces[repeat][k].assign(s.Face() + 8, s.Face() + 8 + 44);
          }
          tests[repeat] = r.fd->Statistics().repeatTests, mismatches[repeat] = r.fd->Statistics().repeatMismatches;
        }
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(tests[0], 0u);
  EXPECT_EQ(tests[1], kFrames);
  EXPECT_EQ(mismatches[1], 0u);
  EXPECT_TRUE(Has("FD: repeated post processing fr 53 matches"));
  for (u32 k = 0; k < kFrames; ++k) EXPECT_EQ(faces[1][k], faces[0][k]) << "frame " << k;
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
        out0 = (u32)sink.sent.size();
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
  // Posts a completion of context `index` naming `frame`, as the agent's
  // callback does.
  void Complete(u32 index, u32 frame) {
    lumoMsg m{};
    u32 const payload[2] = {index, frame};
    m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, sizeof payload);
    std::memcpy(m.payload, payload, sizeof payload);
    postProcPipe->Post(&m, -1);
  }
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

// The attention network filter on channel 3 with the built network agent.
// Its two networks are the test's own tables without actions, so the agent
// completes each call at once and the outputs the post-processing reads
// are what the arena holds. A frame set carries a 1104 x 1312 16-bit raw
// frame whose pixels hold their column, the face filter's 216 x 256 input,
// sMetaData, and a host record with the face (35), attention (40),
// attention debug (41) and depth (44) sections.
constexpr u32 kA0 = 0x200, kA35 = 0x800, kA40 = 0x3000, kA44 = 0x3800, kA41 = 0x4000, kA47 = 0x41000,
              kAHostBytes = 0x42000;

struct AttnSet {
  Buf raw{1312 * 2208, 2208}, meta{10744, 10744}, host{kAHostBytes, kAHostBytes}, net;
  u8 side[40] = {};
  // A frame of flow type 0, not bracketed, with one primary face at
  // (400, 500) of 150 x 150 unless `face` is false.
  AttnSet(u32 frame, bool face = true, u32 netBytes = 114688, u32 netStride = 448) : net(netBytes, netStride) {
    for (u32 y = 0; y < 1312; ++y)
      for (u32 x = 0; x < 1104; ++x) Set<u16>(raw.mem.data(), y * 2208 + 2 * x, u16(x));
    u8* h = host.mem.data();
    Set<u32>(h, 12, frame);
    Set<u32>(h, 16, kMetaDataSectionCount);
    u32 const at[][2] = {{0, kA0}, {35, kA35}, {40, kA40}, {41, kA41}, {44, kA44}, {47, kA47}};
    for (auto const& a : at) Set<u32>(h, kMetaDataHeaderSize + 4 * a[0], a[1]);
    u8* f = h + kA35;
    Set<u32>(f, 0, 16u | 1u << 16);
    Set<u32>(f, 9264, 1);
    if (face) {
      Set<u32>(f, 9260, 1);
      u8* e = f + 8;
      Set<u32>(e, 0, 1u | 1u << 1);  // primary, upright
      Set<float>(e, 16, 450.0f);
      Set<float>(e, 20, 400.0f), Set<float>(e, 24, 500.0f), Set<float>(e, 28, 150.0f), Set<float>(e, 32, 150.0f);
      Set<float>(e, 36, 0.95f);
    }
    u8* m = meta.mem.data();
    Set<u32>(m, 1, frame);
    Set<u64>(m, 5, 1000ull * frame);  // frame time stamp
    m[kFDDcnBracketByte] = kFDDcnBracketNone;
    Set<u32>(m, kFDDcnFlowTypeByte, 0);
  }
  u8* Section(u32 at) { return host.mem.data() + at; }
  u64 Flags() { return At<u64>(Section(kA40), 972); }
  void Post(CPipe& in, u32 buffers = 4) { PostFrameSet(in, {&raw.b, &meta.b, &host.b, &net.b}, buffers, side); }
};

struct AttnNetworks {
  std::vector<u8> desc[2] = {std::vector<u8>(16 + 4 * 72), std::vector<u8>(16 + 4 * 72)};
  sDcnOperationList ops{0, nullptr, nullptr};
  sDcnActionList acts{0, nullptr};
  AttnNetworks() {
    u32 const out[2] = {2048, 64};
    for (u32 i = 0; i < 2; ++i) {
      std::memcpy(&desc[i][16 + 2 * 72 + 20], &out[i], 4);
      _mtBufdescGroup[i] = desc[i].data();
      _mtOperationGroup[i] = &ops;
      _mtActionGroup[i] = &acts;
    }
  }
  ~AttnNetworks() {
    for (u32 i = 0; i < 2; ++i) _mtBufdescGroup[i] = nullptr, _mtOperationGroup[i] = nullptr, _mtActionGroup[i] = nullptr;
  }
};

struct AttnRig {
  enginetest::Engine engine;
  int agentPriority;  // a larger number than the filter's 60 runs the agent only once the filter waits
  CIspEngineDCNAgentVuno agent{"FlowDcnAgent", nullptr, agentPriority, 96, 4};
  std::unique_ptr<AttnNetworks> tables;
  CROIService roi{"ROI", nullptr, 8, 0};
  CPipe ir{"IR", nullptr, 8}, depth{"Depth", nullptr, 8}, out1{"AD2AE", nullptr, 8};
  Sink sink{"AESink", 1, 0};  // output 1: buffer lists of the host metadata buffer
  std::unique_ptr<CDcnAttnVuno> ad{new CDcnAttnVuno("FlowADDcn", nullptr, 2, 60, 96, 4)};
  explicit AttnRig(bool networks = true, int agentPriority = 50)
      : agentPriority(agentPriority), tables(networks ? new AttnNetworks : nullptr) {
    ad->Setup();
    ad->BindInput(3, 0, 0, &ir);
    ad->BindInput(3, 0, 1, &depth);
    ad->BindOutput(3, 0, 1, &out1);
    sink.BindInput(0, &out1);
    sink.Start();
    ad->Start();
    ad->ChannelStart(3);
  }
  ~AttnRig() {
    ad->ChannelStop(3, -1);
    ad->Stop();
    sink.Stop();
    ad.reset();
  }
  void Run(AttnSet& s, bool depthInput = false, u32 buffers = 4) {
    s.Post(depthInput ? depth : ir, buffers);
    KS_delay(0, 5);
  }
};

// An infrared set with a face runs both networks on a crop sampled from
// the raw frame around the face (column values 375 .. 573 for a 199.5-pixel
// square from x = 375.25), writes the attention section (written, flags
// "ran" and "held a context", the network duration), marks the face box
// regressed, adds the face to ROI history 2 and hands the host metadata to
// output 1. Once a result passes (fake attention), the next plain frame
// runs only the lo network, a bracketed one both, and property 0x190C
// brings both back.
TEST_F(DcnFilter, TheAttentionFilterRunsItsNetworksOnTheFaceAndReports) {
  u64 flags[5] = {};
  u32 header = 0, faceFlags = 0, lists = 0, roiCount = 9, crop0 = 0, crop127 = 0, cropRowsEqual = 0;
  bool ready = false, engagedAfter = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r;
        ready = r.ad->Usable();
        std::vector<std::unique_ptr<AttnSet>> s;
        for (u32 k = 0; k < 5; ++k) s.emplace_back(new AttnSet(30 + k));
        r.Run(*s[0]);
        header = At<u32>(s[0]->Section(kA40), 0);
        faceFlags = At<u32>(s[0]->Section(kA35), 9264);
        u8 const* crop = s[0]->Section(kA41) + 20;
        crop0 = At<u16>(crop, 0), crop127 = At<u16>(crop, 254);
        cropRowsEqual = std::memcmp(crop, crop + 256 * 77, 256) == 0;
        _sROIInfoNode node;
        roiCount = r.roi.GetByIndex(kDcnRoiFaceHistory, 0, &node, 3, true) == 0u ? At<u32>(node.bytes, 20) : 99;
        r.ad->PropertyWrite(3, 0x190C, 0);
        r.ad->PropertyWrite(3, 0x1907, 1);  // fake attention: every result passes
        r.Run(*s[1]);
        engagedAfter = r.ad->Engaged();
        r.Run(*s[2]);
        s[3]->meta.mem[kFDDcnBracketByte] = 11;  // bracketed
        r.Run(*s[3]);
        r.ad->PropertyWrite(3, 0x190C, 0);
        r.Run(*s[4]);
        for (u32 k = 0; k < 5; ++k) flags[k] = s[k]->Flags();
        lists = (u32)r.sink.sent.size();
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(ready);
  EXPECT_EQ(flags[0], 0x9u);
  EXPECT_EQ(header & 0xFFFFu, 20u);
  EXPECT_NE(header & 1u << 16, 0u);
  EXPECT_EQ(faceFlags & 4u, 4u);  // box regressed
  EXPECT_EQ(crop0, 375u);
  EXPECT_EQ(crop127, 573u);
  EXPECT_TRUE(cropRowsEqual);
  EXPECT_EQ(roiCount, 1u);
  EXPECT_TRUE(engagedAfter);
  EXPECT_EQ(flags[1], 0x9u);
  EXPECT_EQ(flags[2], 0xBu);  // only the lo network
  EXPECT_EQ(flags[3], 0x9u);  // bracketed: both
  EXPECT_EQ(flags[4], 0x9u);  // engagement reset
  EXPECT_EQ(lists, 5u);
}

// Frames that do not reach the networks: without a primary face the frame
// ends from the fallback path (0x400 | 0x1000, quality "not primary") and
// still reaches output 1; a set of three buffers and a record without an
// attention section are refused before anything is written.
TEST_F(DcnFilter, TheAttentionFilterEndsOrRefusesFramesWithoutNetworks) {
  u64 noFaceFlags = 0;
  u32 noFaceQuality = 0, lists[3] = {}, missingHeader = 1;
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r;
        AttnSet noFace(40, false), three(41), noAttn(42);
        r.Run(noFace);
        noFaceFlags = noFace.Flags();
        noFaceQuality = At<u32>(noFace.Section(kA40), 8);
        lists[0] = (u32)r.sink.sent.size();
        r.Run(three, false, 3);
        lists[1] = (u32)r.sink.sent.size();
        Set<u32>(noAttn.host.mem.data(), kMetaDataHeaderSize + 4 * 40, 0);
        Set<u32>(noAttn.Section(kA40), 0, 0xABCD);
        r.Run(noAttn);
        missingHeader = At<u32>(noAttn.Section(kA40), 0);
        lists[2] = (u32)r.sink.sent.size();
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(noFaceFlags, 0x1408u);
  EXPECT_EQ(noFaceQuality, 1u);
  EXPECT_EQ(lists[0], 1u);
  EXPECT_EQ(lists[1], 1u);
  EXPECT_TRUE(Has("AD frSkip: invalid input buffers"));
  EXPECT_EQ(lists[2], 1u);
  EXPECT_EQ(missingHeader, 0xABCDu);  // the bytes where the section would be stay untouched
  EXPECT_TRUE(Has("AD frSkip: host meta data without an attention section"));
}

// Depth sets fill the depth cache only with the depth check on, for flow
// types 0 and 3, when section 44 says the depth passed, and only from a
// 216 x 256 plane with a 448-byte stride: the 552 x 656 image the face
// filter forwards unchanged is refused and the cache keeps what it had. The
// flow type and the marks that empty the cache (on arrival, and at the end
// of an infrared frame) come from the face network's share; the record's
// bytes at 0x61C, 0x13C and 0x13D belong to its exposure table and change
// nothing.
TEST_F(DcnFilter, DepthSetsFillTheCacheOnlyFromAPlaneOfItsSize) {
  struct Case {
    char const* name;
    bool check;
    u32 flowType;
    u8 pass;
    u16 status;
    u32 bytes, stride;
    u32 wantFrame, wantStatus;
    u16 wantPixel;
    u32 exposure61C = 0;  // the record's u32 at 0x61C
    u8 exposure13C = 0;   // its bytes at 0x13C and 0x13D
    u8 emptyIn = 0, emptyOut = 0;
    bool infrared = false;  // an infrared set without a face instead of a depth set
  };
  Case const cases[] = {
      {"check off", false, 0, 1, 1, 114688, 448, 0xFFFFFFFFu, 0, 0},
      {"flow type 1, 0 at 0x61C", true, 1, 1, 1, 114688, 448, 0xFFFFFFFFu, 0, 0},
      {"depth failed in 44", true, 3, 0, 1, 114688, 448, 0xFFFFFFFFu, 0, 0},
      {"taken, status 1, 1 at 0x61C", true, 3, 1, 1, 114688, 448, 53, 1, 0x1234, 1},
      {"552 x 656 refused, 0x13C set", true, 0, 1, 1, 1152 * 656, 1152, 53, 1, 0x1234, 0, 1},
      {"infrared, 0x13D set", true, 0, 0, 1, 114688, 448, 53, 1, 0x1234, 0, 1, 0, 0, true},
      {"emptied on arrival", true, 0, 0, 1, 114688, 448, 0xFFFFFFFFu, 0, 0x1234, 0, 0, 1},
      {"taken, status 2, 2 at 0x61C", true, 0, 1, 7, 114688, 448, 57, 2, 0x1234, 2},
      {"infrared, emptied at its end", true, 0, 0, 1, 114688, 448, 0xFFFFFFFFu, 0, 0x1234, 0, 0, 0, 1, true},
  };
  std::vector<u32> frames, statuses;
  std::vector<u16> pixels;
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r;
        u32 frame = 50;
        for (Case const& c : cases) {
          r.ad->PropertyWrite(3, 0x1911, c.check ? 1 : 0);
          AttnSet s(frame++, false, c.bytes, c.stride);
          u8* m = s.meta.mem.data();
          Set<u32>(m, kFDDcnFlowTypeByte, c.flowType);
          m[kFDDcnDepthEmptyInByte] = c.emptyIn, m[kFDDcnDepthEmptyOutByte] = c.emptyOut;
          Set<u32>(m, 0x61C, c.exposure61C);
          m[0x13C] = m[0x13D] = c.exposure13C;
          s.Section(kA44)[0x1C0] = c.pass;
          Set<u16>(s.Section(kA44), 0x4C, c.status);
          for (size_t i = 0; i + 1 < s.net.mem.size(); i += 2) Set<u16>(s.net.mem.data(), u32(i), 0x1234);
          r.Run(s, !c.infrared);
          frames.push_back(r.ad->DepthFrame()), statuses.push_back(r.ad->DepthStatus());
          pixels.push_back(r.ad->DepthPixel(1000));
        }
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(frames.size(), std::size(cases));
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(frames[i], cases[i].wantFrame);
    EXPECT_EQ(statuses[i], cases[i].wantStatus);
    EXPECT_EQ(pixels[i], cases[i].wantPixel);
  }
  EXPECT_TRUE(Has("depth plane of 755712 bytes, stride 1152 refused"));
}

// Commands: a channel word other than 0 and 3 is refused with its line;
// the switches follow their properties; online customisation is taken only
// once allowed.
TEST_F(DcnFilter, TheAttentionFilterCommandsRefuseBadChannelsAndFollowTheirProperties) {
  bool skipByCh[4] = {}, skipAfterEnable = true, skip18B0 = false, pdp = false, check = false;
  u32 retry = 0, before = 1, after = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r;
        for (u32 ch = 0; ch < 4; ++ch) {
          r.ad->PropertyWrite(3, 0x1909, 1);
          r.ad->PropertyWrite(ch, 0x1909, 0);
          skipByCh[ch] = r.ad->SkipAttn();
        }
        r.ad->PropertyWrite(3, 0x1909, 1);
        skipAfterEnable = r.ad->SkipAttn();
        r.ad->PropertyWrite(3, 0x18B0, 8 | 32);
        skip18B0 = r.ad->SkipAttn(), pdp = r.ad->PdpDisabled();
        r.ad->PropertyWrite(0, 0x190A, 2);
        retry = r.ad->RetryType();
        r.ad->PropertyWrite(3, 0x1911, 5);
        check = r.ad->DepthCheck();
        u8 block[128];
        for (u32 i = 0; i < 128; ++i) block[i] = u8(i + 1);
        r.ad->SendCmdOnlineCustomizationSet(3, block);
        before = r.ad->OnlineCustomization().words[0];
        r.ad->AllowOnlineCustomization(true);
        r.ad->SendCmdOnlineCustomizationSet(3, block);
        after = r.ad->OnlineCustomization().words[0];
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(skipByCh[0]);
  EXPECT_FALSE(skipByCh[1]);
  EXPECT_FALSE(skipByCh[2]);
  EXPECT_TRUE(skipByCh[3]);
  EXPECT_TRUE(Has("DCN Propertywrite only for ch. 3 (0 as well for historial reasons"));
  EXPECT_FALSE(skipAfterEnable);
  EXPECT_TRUE(skip18B0);
  EXPECT_TRUE(pdp);
  EXPECT_EQ(retry, 2u);
  EXPECT_TRUE(check);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, 0x04030201u);
}

// Without the attention networks in the image a frame with a face ends
// from the fallback path (the face's result without network outputs, flags
// 0x408), reaches output 1, and the missing networks are said once.
TEST_F(DcnFilter, WithoutItsNetworksTheAttentionFilterEndsFramesFromTheFallback) {
  u64 flags[2] = {};
  u32 filled = 0, lists = 0;
  bool registered = true;
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r(false);
        registered = r.ad->NetworksRegistered();
        AttnSet a(60), b(61);
        r.Run(a);
        r.Run(b);
        flags[0] = a.Flags(), flags[1] = b.Flags();
        filled = At<u32>(a.Section(kA40), 4);
        lists = (u32)r.sink.sent.size();
      },
      {}, 20 * board::kSecond));
  EXPECT_FALSE(registered);
  EXPECT_EQ(flags[0], 0x408u);
  EXPECT_EQ(flags[1], 0x408u);
  EXPECT_EQ(filled, 1u);
  EXPECT_EQ(lists, 2u);
  std::string const text = TerminalText();
  std::string const line = "AD: attention networks not in this image";
  size_t const first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

// A completion that names another frame than the one its context holds (a
// late one, after the context was drained and taken again) is dropped with
// a warning; the context's own completion is post-processed.
TEST_F(DcnFilter, TheBaseDropsACompletionOfAnotherFrame) {
  std::vector<u32> afterStale, afterOwn;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine engine;
        auto f = std::make_unique<TwoNetworks>();
        f->Setup();
        f->Start();
        f->ChannelStart(3);
        long const i = f->PostProcContextAcquire();
        ASSERT_GE(i, 0);
        f->ctx[i].inUse = 1, f->ctx[i].frameNumber = 7;
        f->Complete(u32(i), 6);
        KS_delay(0, 5);
        afterStale = f->done;
        f->Complete(u32(i), 7);
        KS_delay(0, 5);
        afterOwn = f->done;
        f->ChannelStop(3, -1);
        f->Stop();
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(afterStale.empty());
  EXPECT_TRUE(Has("DCN: stale completion of frame 6 for context"));
  EXPECT_EQ(afterOwn.size(), 1u);
}

// Five sets arriving before the agent runs: four take the contexts, the
// fifth finds none and still gets its attention section (flag 0x4, the
// fallback result of its face), output 1 and its region of interest; the
// four end normally once their networks complete.
TEST_F(DcnFilter, AFrameWithoutAFreeContextStillGetsItsAttentionSection) {
  u64 flags[5] = {};
  u32 lists = 0, roiFrame = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r(true, 100);
        std::vector<std::unique_ptr<AttnSet>> s;
        for (u32 k = 0; k < 5; ++k) s.emplace_back(new AttnSet(70 + k)), s.back()->Post(r.ir);
        KS_delay(0, 10);
        for (u32 k = 0; k < 5; ++k) flags[k] = s[k]->Flags();
        lists = (u32)r.sink.sent.size();
        _sROIInfoNode node;
        roiFrame = r.roi.GetByIndex(kDcnRoiFaceHistory, 0, &node, 3, true) == 0u ? At<u32>(node.bytes, 16) : 0;
      },
      {}, 20 * board::kSecond));
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(flags[k], 0x9u) << k;
  EXPECT_EQ(flags[4], 0x4u);
  EXPECT_TRUE(Has("AD frSkip: proc. context not avail. 4"));
  EXPECT_EQ(lists, 5u);
  // The fifth frame's node is the first in history 2; the four finish
  // later with older time stamps, which the service does not take.
  EXPECT_EQ(roiFrame, 74u);
}

// The attention section on arrival: cleared outside replay; a played-back
// record (section 0's replay mode 2) keeps what it recorded, with only its
// written bit cleared before the frame writes it again.
TEST_F(DcnFilter, APlayedBackRecordKeepsItsAttentionSection) {
  u8 kept[2] = {};
  u32 header[2] = {};
  ASSERT_TRUE(RunInTask(
      [&] {
        AttnRig r(false);
        AttnSet live(80, false), played(81, false);
        Set<u32>(played.Section(kA0), 0x288, 2);
        for (AttnSet* s : {&live, &played}) s->Section(kA40)[1500] = 0x5A, Set<u32>(s->Section(kA40), 0, 20u | 1u << 16);
        r.Run(live);
        r.Run(played);
        kept[0] = live.Section(kA40)[1500], kept[1] = played.Section(kA40)[1500];
        header[0] = At<u32>(live.Section(kA40), 0), header[1] = At<u32>(played.Section(kA40), 0);
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(kept[0], 0);
  EXPECT_EQ(kept[1], 0x5A);
  EXPECT_EQ(header[0], 20u | 1u << 16);  // written again by the frame
  EXPECT_EQ(header[1], 20u | 1u << 16);
}

}  // namespace
