// The vision resize filter of a channel on the board: frame lists as
// capture hands them over (sMetaData, host metadata, the frame's image in
// shared memory) go through the ISP model's vision block, and the resized
// plane of each output list is checked against the test's own reference,
// computed from the block's arithmetic as platform/isp/README.md defines it
// ("Vision pipes"). The block's job run again on the filter's registers
// shows the phase-detection stage and resizer bits; its stalled job shows
// the queue's limit.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstring>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_VisPipes_Key.h"
#include "filters/IC/sMetaData.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "filters/VisionProc/CVisionResize.h"
#include "fwtest/board_test.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "isp_hw_tables.h"
#include "isp_model.h"
#include "pdaf/PDAFISPPDP.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"

namespace {

using VisionResizeBoard = fwtest::BoardTest;

constexpr u32 kOutBytes = 114688, kOutStride = 448, kOutBuffers = 3;

// A block of shared memory (the window the ISP's DMAs reach), given back at
// the end.
struct Shared {
  u32 handle = 0;
  u8* at;
  explicit Shared(u32 bytes) : at(static_cast<u8*>(CSharedMemory::Malloc(bytes, 0x56524553, 0, &handle, 0, "test", 1))) {}
  ~Shared() {
    if (at != nullptr) CSharedMemory::Free(at, handle);
  }
};

struct Buf {
  CBuffer b{nullptr, false};
  void Link(u8* at, u32 bytes, u32 stride) {
    void* a[1] = {at};
    unsigned long s[1] = {bytes}, st[1] = {stride}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
};

// One frame as capture hands it over: its sMetaData, host metadata and a
// 16-bit image of `w` x `h` 10-bit samples.
struct Frame {
  std::vector<u8> meta = std::vector<u8>(sizeof(sMetaData)), host = std::vector<u8>(64);
  Shared image;
  u32 w, h, stride;
  Buf m, hm, im;
  Frame(u32 number, u32 width, u32 height)
      : image(((width * 2 + 63) & ~63u) * height), w(width), h(height), stride((width * 2 + 63) & ~63u) {
    auto* r = reinterpret_cast<sMetaData*>(meta.data());
    r->frameNumber = number, r->imageWidth = w, r->imageHeight = h, r->pixelFormat = 1;
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) {
        u16 const v = u16((x * 7 + y * 3 + ((x * y) >> 5) + number * 11) & 0x3FF);
        std::memcpy(image.at + size_t(y) * stride + 2 * x, &v, 2);
      }
    m.Link(meta.data(), u32(meta.size()), u32(meta.size()));
    hm.Link(host.data(), 64, 64);
    im.Link(image.at, stride * h, stride);
    base = m.b.GetRetain();
  }
  u16 At(u32 x, u32 y) const {
    u16 v;
    std::memcpy(&v, image.at + size_t(y) * stride + 2 * x, 2);
    return v;
  }
  void Post(CPipe& in) {
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    msg.count = 3;
    CBuffer* l[3] = {&m.b, &hm.b, &im.b};
    for (u32 i = 0; i < 3; ++i) msg.buffers[i] = l[i];  // the pipe retains them for the filter
    in.Post(reinterpret_cast<lumoMsg const*>(&msg), -1);
  }
  // Whether the filter (or a receiver) still holds the frame's buffers.
  bool Held() { return m.b.GetRetain() > base || im.b.GetRetain() > base; }
  i32 base = 0;
};

// The output lists: their order, extra words and a copy of each resized
// plane; every buffer released.
class Sink : public CFilter {
 public:
  Sink() : CFilter("VisionSink", nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void* extra) override {
    Got g;
    g.count = u32(count);
    std::memcpy(g.extra, extra, sizeof g.extra);
    if (count == 4 && b[3] != nullptr) g.plane.assign(static_cast<u8*>(b[3]->address[0]), static_cast<u8*>(b[3]->address[0]) + kOutBytes);
    g.first = count > 0 ? b[0] : nullptr;
    g.at = count == 4 && b[3] != nullptr ? static_cast<u8*>(b[3]->address[0]) : nullptr;
    got.push_back(std::move(g));
    for (unsigned long i = 0; i < count; ++i)
      if (b[i] != nullptr) b[i]->Release();
    return 0;
  }
  struct Got {
    u32 count = 0, extra[2] = {};
    std::vector<u8> plane;
    CBuffer* first = nullptr;
    u8* at = nullptr;  // the resized buffer's memory (back in the pool)
  };
  std::vector<Got> got;
};

// The filter of channel 3 with its input, output 0 and output pool bound.
struct Rig {
  Shared pool_memory{u32(CBufferPoolStatic::PoolSizeGet(kOutBuffers, 1, kSizes, kAligns))};
  static constexpr unsigned long kSizes[1] = {kOutBytes}, kAligns[1] = {64}, kStrides[1] = {kOutStride};
  CBufferPoolStatic pool{"VisionOut", nullptr, pool_memory.at, CBufferPoolStatic::PoolSizeGet(kOutBuffers, 1, kSizes, kAligns),
                         kOutBuffers, 1, kSizes, kAligns, kStrides};
  CPipe in{"VisionIn", nullptr, 8}, out{"VisionOutPipe", nullptr, 8};
  Sink sink;
  CVisionResizeVuno f{"VisionRes03", nullptr, 41, 4, 3, 0};
  Rig() {
    EXPECT_TRUE(f.Ready());
    f.BindBufferPool(0, &pool);
    f.BindInput(0, &in);
    f.BindOutput(0, &out);
    sink.BindInput(0, &out);
    sink.Start();
    f.Start();
  }
  ~Rig() {
    f.Stop();
    sink.Stop();
  }
  void Settle() { KS_delay(0, 5); }
};

// The block's picture from the README's definition: box means by the
// subsample shifts, then the resizer's samples from its 1/8-pixel start in
// 16.16 steps (round(crop / output x 65536)), nearest per direction (the
// box of a step below 1 is one sample), 10-bit samples taken to the
// 14-bit output format 3 by a shift of 4.
std::vector<u16> Reference(Frame const& fr, u32 sx, u32 sy, u32 cx, u32 cy, u32 cw, u32 ch, u32 ow, u32 oh, bool boxX,
                           bool boxY) {
  u32 const dw = std::max(1u, fr.w >> sx), dh = std::max(1u, fr.h >> sy), n = 1u << (sx + sy);
  std::vector<u32> d(size_t(dw) * dh);
  for (u32 y = 0; y < dh; ++y)
    for (u32 x = 0; x < dw; ++x) {
      u32 s = 0;
      for (u32 j = 0; j < (1u << sy); ++j)
        for (u32 i = 0; i < (1u << sx); ++i)
          s += fr.At(std::min((x << sx) + i, fr.w - 1), std::min((y << sy) + j, fr.h - 1));
      d[size_t(y) * dw + x] = (s + n / 2) / n;
    }
  auto step = [](u32 crop, u32 out) { return u64(float(crop) / float(out) * 65536.0f + 0.5f); };
  u64 const stepX = step(cw, ow), stepY = step(ch, oh);
  u32 const nx = boxX ? std::max<u32>(1, u32(stepX >> 16)) : 1, ny = boxY ? std::max<u32>(1, u32(stepY >> 16)) : 1;
  std::vector<u16> ref(size_t(ow) * oh);
  for (u32 j = 0; j < oh; ++j)
    for (u32 i = 0; i < ow; ++i) {
      u64 const X0 = ((u64(cx * 8) << 13) + i * stepX) >> 16, Y0 = ((u64(cy * 8) << 13) + j * stepY) >> 16;
      u32 s = 0;
      for (u32 b = 0; b < ny; ++b)
        for (u32 a = 0; a < nx; ++a) s += d[std::min<u64>(Y0 + b, dh - 1) * dw + std::min<u64>(X0 + a, dw - 1)];
      ref[size_t(j) * ow + i] = u16(std::min<u32>(((s + nx * ny / 2) / (nx * ny)) << 4, 0x3FFF));
    }
  return ref;
}

// Frames of a table of sizes and crops, each to 216 x 256: the levels the
// filter picks (the crop over the output: >= 4 gives 2, >= 2 gives 1,
// below 2 is 0, raised to 1 by the minimum subsampling), the crop and
// source shifted by them, every output pixel equal to the reference.
TEST_F(VisionResizeBoard, FramesAreResizedAsTheBlockDefinesIt) {
  struct Case {
    char const* name;
    u32 w, h;
    sBTRect crop;
    u32 sx, sy;  // the levels
  };
  std::vector<Case> const cases = {
      {"infrared 1104 x 1312, whole", 1104, 1312, {0, 0, 1104, 1312}, 2, 2},
      {"VGA, whole", 640, 480, {0, 0, 640, 480}, 1, 1},
      {"VGA, centre crop", 640, 480, {160, 112, 320, 240}, 1, 1},
      {"small, up-scaled", 300, 200, {0, 0, 300, 200}, 1, 1},
  };
  struct Result {
    std::vector<u8> plane;
    u32 extra[2] = {}, count = 0;
    bool firstIsImage = false, released = false;
  };
  std::vector<Result> results;
  std::vector<std::vector<u16>> refs;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        u32 number = 40;
        for (Case const& c : cases) {
          Frame fr(number++, c.w, c.h);
          ASSERT_EQ(r.f.InputCropSet(c.crop), 0);
          size_t const before = r.sink.got.size();
          fr.Post(r.in);
          for (int i = 0; i < 40 && r.sink.got.size() == before; ++i) r.Settle();
          ASSERT_EQ(r.sink.got.size(), before + 1) << c.name;
          Sink::Got const& g = r.sink.got.back();
          Result res;
          res.plane = g.plane, res.count = g.count;
          std::memcpy(res.extra, g.extra, sizeof res.extra);
          res.firstIsImage = g.first == &fr.im.b;
          r.Settle();
          res.released = !fr.Held();
          results.push_back(res);
          u32 const cx = c.crop.x >> c.sx, cy = c.crop.y >> c.sy, cw = c.crop.width >> c.sx, ch = c.crop.height >> c.sy;
          refs.push_back(Reference(fr, c.sx, c.sy, cx, cy, cw, ch, 216, 256, cw < 216, ch < 256));
        }
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(results.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    Result const& g = results[k];
    EXPECT_EQ(g.count, 4u);
    EXPECT_TRUE(g.firstIsImage);  // the list leads with the input's image
    EXPECT_EQ(g.extra[0], 40 + k);
    EXPECT_EQ(g.extra[1], 216u | 256u << 16);
    EXPECT_TRUE(g.released);
    ASSERT_EQ(g.plane.size(), kOutBytes);
    u32 wrong = 0, worst = 0;
    for (u32 y = 0; y < 256; ++y)
      for (u32 x = 0; x < 216; ++x) {
        u16 v;
        std::memcpy(&v, &g.plane[size_t(y) * kOutStride + 2 * x], 2);
        u16 const e = refs[k][size_t(y) * 216 + x];
        if (v != e) ++wrong, worst = std::max<u32>(worst, u32(std::abs(int(v) - int(e))));
      }
    std::printf("%s: %u of %u output pixels differ from the reference (worst by %u)\n", cases[k].name, wrong,
                216u * 256u, worst);
    EXPECT_EQ(wrong, 0u);
  }
}

// The phase-detection stage's off bit (0x13080 bit 0, 1 = off) gates
// nothing: the filter writes it off (1) and its resizer on (0x13348 bit 0
// clear); the block's job, run again on the filter's registers, writes the
// same picture with the stage on or off, and nothing with the resizer off.
TEST_F(VisionResizeBoard, APictureIsResizedWithThePhaseDetectionStageOnOrOff) {
  constexpr u64 kBlock = 0x212013000ull, kPdp = kBlock + 0x80, kResizer = kBlock + 0x348, kOutDma = kBlock + 0x50;
  constexpr u64 kGo = 0x212000000ull + 0x44 + 4 * CVisionResizeVuno::kJobSource;
  struct Case {
    char const* name;
    u32 pdpOff, resizerOff;
    bool written;
  };
  Case const cases[] = {
      {"phase detection on", 0, 0, true},
      {"phase detection off", 1, 0, true},
      {"resizer off, phase detection on", 0, 1, false},
      {"resizer off, phase detection off", 1, 1, false},
  };
  u32 pdpBit = 99, resizerBit = 99;
  std::vector<u32> differing;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        ASSERT_EQ(r.f.InputCropSet({0, 0, 640, 480}), 0);
        Frame fr(60, 640, 480);
        fr.Post(r.in);
        for (int i = 0; i < 40 && r.sink.got.empty(); ++i) r.Settle();
        ASSERT_EQ(r.sink.got.size(), 1u);
        std::vector<u8> const first = r.sink.got[0].plane;
        u8* const at = r.sink.got[0].at;
        ASSERT_NE(at, nullptr);
        pdpBit = lumoRegRead32(kPdp) & 1, resizerBit = lumoRegRead32(kResizer) & 1;
        r.f.InterruptsMask();  // the filter is idle: the reruns are the test's own
        for (Case const& c : cases) {
          std::memset(at, 0xEE, kOutBytes);
          lumoRegWrite32(kPdp, (lumoRegRead32(kPdp) & ~1u) | c.pdpOff);
          lumoRegWrite32(kResizer, (lumoRegRead32(kResizer) & ~1u) | c.resizerOff);
          lumoRegWrite32(kOutDma, lumoRegRead32(kOutDma) | 1u);
          u64 const done = isp::Model().JobsDone();
          lumoRegWrite32(kGo, 1);
          for (int i = 0; i < 40 && isp::Model().JobsDone() == done; ++i) r.Settle();
          EXPECT_GT(isp::Model().JobsDone(), done) << c.name;
          u32 wrong = 0;
          for (u32 y = 0; y < 256; ++y)
            for (u32 x = 0; x < 2 * 216; ++x) {
              size_t const k = size_t(y) * kOutStride + x;
              wrong += at[k] != (c.written ? first[k] : 0xEE);
            }
          differing.push_back(wrong);
        }
        lumoRegWrite32(kOutDma, lumoRegRead32(kOutDma) & ~1u);
        r.f.InterruptsUnmask();
      },
      {}, 20 * board::kSecond));
  std::printf("filter's frame: phase-detection off bit %u, resizer off bit %u\n", pdpBit, resizerBit);
  EXPECT_EQ(pdpBit, 1u);
  EXPECT_EQ(resizerBit, 0u);
  ASSERT_EQ(differing.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::printf("%s: %u of %u bytes differ from %s\n", cases[k].name, differing[k], 2u * 216u * 256u,
                cases[k].written ? "the filter's picture" : "the untouched buffer");
    EXPECT_EQ(differing[k], 0u) << cases[k].name;
  }
}

// A block whose job never completes: one frame in the block, four queued,
// the sixth refused with its buffers let go at once; the block free again,
// the five complete in order. A frame without an image completes at once
// with no output.
TEST_F(VisionResizeBoard, AStalledBlockFillsTheQueueAndLaterFramesAreRefused) {
  std::vector<u32> order;
  bool sixthReleased = false, heldWhileStalled = false;
  u64 refused = 0;
  size_t whileStalled = 99, noImageOutputs = 99;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        ASSERT_EQ(r.f.InputCropSet({0, 0, 640, 480}), 0);
        isp::Model().InjectJobStall(CVisionResizeVuno::kJobSource, true);
        std::vector<std::unique_ptr<Frame>> frames;
        for (u32 i = 0; i < 6; ++i) {
          frames.push_back(std::make_unique<Frame>(100 + i, 640, 480));
          frames.back()->Post(r.in);
          r.Settle();
        }
        for (int i = 0; i < 10; ++i) r.Settle();
        whileStalled = r.sink.got.size();
        refused = r.f.FramesRefused();
        sixthReleased = !frames[5]->Held();
        heldWhileStalled = frames[0]->Held() && frames[4]->Held();
        isp::Model().InjectJobStall(CVisionResizeVuno::kJobSource, false);
        for (int i = 0; i < 60 && r.sink.got.size() < 5; ++i) r.Settle();
        for (auto const& g : r.sink.got) order.push_back(g.extra[0]);
        // A frame list without its image: nothing runs, nothing is sent.
        Frame bare(200, 640, 480);
        size_t const before = r.sink.got.size();
        lumoMsgBuffRef msg{};
        msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
        msg.count = 2, msg.buffers[0] = &bare.m.b, msg.buffers[1] = &bare.hm.b;
        r.in.Post(reinterpret_cast<lumoMsg const*>(&msg), -1);
        for (int i = 0; i < 10; ++i) r.Settle();
        noImageOutputs = r.sink.got.size() - before;
        EXPECT_FALSE(bare.Held());
        for (auto& f : frames) EXPECT_FALSE(f->Held());
      },
      {}, 20 * board::kSecond));
  std::printf("stalled block: %zu outputs, %llu refused; after: frames", whileStalled, (unsigned long long)refused);
  for (u32 n : order) std::printf(" %u", n);
  std::printf("\n");
  EXPECT_EQ(whileStalled, 0u);
  EXPECT_EQ(refused, 1u);
  EXPECT_TRUE(sixthReleased);
  EXPECT_TRUE(heldWhileStalled);
  EXPECT_EQ(order, (std::vector<u32>{100, 101, 102, 103, 104}));
  EXPECT_EQ(noImageOutputs, 0u);
  EXPECT_NE(TerminalText().find("Buffer reference cannot be put to the queue!"), std::string::npos);
}

// The filter and an engine client's vision-pipes operation both run source
// 28 on pipe 0's registers. Four frames queued at the filter while four
// operations (320 x 240 to 160 x 120, every second pixel) go through the
// engine one after the other: the filter takes source 28's section and a
// bank from the engine's resource service before it programs the block, so
// each job runs on registers of its own; every frame equals the block's
// reference and every operation's output its own, none lost.
TEST_F(VisionResizeBoard, FramesAndEngineOperationsTakeTheVisionPipeInTurn) {
  using Op = CIspOperationVuno_VisPipes_Key;
  constexpr u32 kFrames = 4, kOps = 4, PW = 320, PH = 240, OW = 160, OH = 120, kOpStride = 192;
  std::vector<u32> frameWrong, opWrong;
  u32 callbacks = 0, outputs = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine e;  // first: the filter registers with its resource service
        Rig r;
        CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
        struct D {
          static int On(void* x, u32, u32, u32, u32) {
            ++*static_cast<u32*>(x);
            return 1;
          }
        };
        client.InterruptRegister(kIspIrqSourceDone, D::On, &callbacks);
        client.Unmask(kIspIrqSourceDone);
        ASSERT_EQ(r.f.InputCropSet({0, 0, 640, 480}), 0);
        std::vector<std::unique_ptr<Frame>> frames;
        for (u32 k = 0; k < kFrames; ++k) {
          frames.push_back(std::make_unique<Frame>(300 + k, 640, 480));
          frames.back()->Post(r.in);
        }
        Shared picture(PW * PH), out(kOpStride * OH);
        for (u32 k = 0; k < kOps; ++k) {
          for (u32 y = 0; y < PH; ++y)
            for (u32 x = 0; x < PW; ++x) picture.at[y * PW + x] = u8((x * 3 + y * 5 + k * 41 + ((x * y) >> 4)) & 0xFF);
          std::memset(out.at, 0xEE, kOpStride * OH);
          _sResizeParam rp{u16(PW), u16(PH), 0, 0, float(PW), float(PH), u16(OW), u16(OH)};
          Op op("VisOp", nullptr, rp);
          auto cfg = std::make_unique<sCIspGeneralProcessGCPrimConf_VisPipesKey>();
          Op::configReset(cfg.get());
          Op::configRes(cfg.get(), {u16(PW), u16(PH), u16(OW), u16(OH), {0, 0, 0x20000, 0x20000, 0x8000, 0x8000}, {0, 0}},
                        0);
          ASSERT_EQ(op.setConfig(cfg.get()), 0);
          _sBufferInfo input{}, o{};
          input.address = reinterpret_cast<uintptr_t>(picture.at), input.stride = PW;
          o.address = reinterpret_cast<uintptr_t>(out.at), o.stride = kOpStride;
          _sBufferInfo* slots[3] = {&input, &o, nullptr};
          ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, 3, true), 0);
          ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
          for (int i = 0; i < 400 && callbacks == k; ++i) KS_delay(0, 1);
          ASSERT_EQ(callbacks, k + 1) << "operation " << k;
          u32 wrong = 0;
          for (u32 j = 0; j < OH; ++j)
            for (u32 i = 0; i < OW; ++i) wrong += out.at[j * kOpStride + i] != picture.at[2 * j * PW + 2 * i];
          opWrong.push_back(wrong);
        }
        for (int i = 0; i < 100 && r.sink.got.size() < kFrames; ++i) r.Settle();
        outputs = u32(r.sink.got.size());
        for (u32 k = 0; k < kFrames && k < r.sink.got.size(); ++k) {
          Frame const& fr = *frames[k];
          EXPECT_EQ(r.sink.got[k].extra[0], 300 + k);
          std::vector<u16> const ref = Reference(fr, 1, 1, 0, 0, 320, 240, 216, 256, false, true);
          u32 wrong = 0;
          for (u32 y = 0; y < 256; ++y)
            for (u32 x = 0; x < 216; ++x) {
              u16 v;
              std::memcpy(&v, &r.sink.got[k].plane[size_t(y) * kOutStride + 2 * x], 2);
              wrong += v != ref[size_t(y) * 216 + x];
            }
          frameWrong.push_back(wrong);
        }
        r.Settle();
        for (auto& f : frames) EXPECT_FALSE(f->Held());
      },
      {}, 30 * board::kSecond));
  std::printf("operations: %u of %u completed; bytes differing:", callbacks, kOps);
  for (u32 w : opWrong) std::printf(" %u", w);
  std::printf(" of %u each\nframes: %u of %u resized; pixels differing:", OW * OH, outputs, kFrames);
  for (u32 w : frameWrong) std::printf(" %u", w);
  std::printf(" of %u each\n", 216u * 256u);
  EXPECT_EQ(callbacks, kOps);
  EXPECT_EQ(outputs, kFrames);
  EXPECT_EQ(opWrong, std::vector<u32>(kOps, 0u));
  EXPECT_EQ(frameWrong, std::vector<u32>(kFrames, 0u));
}

// The phase-detection stage from a frame's parameter set (the library's
// record in processing control's share of the frame's record): its words
// land in the stage's registers as the record's order names them, the
// positions moved by the reference origin less the image window (5, 3), the
// black level in words 9 and 10, the 1,156-word table through its port
// whole, and the stage on. With the stage disabled, or no parameter set, it
// is off; the picture is the same either way.
TEST_F(VisionResizeBoard, AFramesPhaseDetectionParametersSetTheStage) {
  constexpr u64 kStage = 0x212013080ull;
  auto rec = std::make_unique<PDAF::ISP::PDP>();
  rec->control = 0x00ABC001u;  // the record's bypass bit set: the enable clears it
  for (u32 i = 0; i < 4; ++i) rec->params[i] = 0xABC00000u | (0x100u + i);
  for (u32 e = 0; e < PDAF::ISP::PDP::kTableEntries; ++e) rec->table[e] = 0x10000u * (e % 5) + e;
  rec->params2[0] = 0x2000, rec->params2[1] = 0x2001;
  for (u32 k = 0; k < 16; ++k) {
    rec->s0[k] = i32(0x3000 + k);
    rec->s1[k] = i32((0x10 + k) | (0x20 + k) << 16);
    rec->s2[k] = i32(0x5000 + k);
  }
  for (u32 i = 0; i < 3; ++i) rec->params3[i] = 0x6000 + i;
  unsigned table = 0;
  while (table < isp::kTableCount && isp::kTablePorts[table].access != 0x130B4u) ++table;
  ASSERT_LT(table, isp::kTableCount);
  struct Case {
    char const* name;
    bool enabled, record;
  };
  Case const cases[] = {{"parameters, stage enabled", true, true},
                        {"parameters, stage disabled", false, true},
                        {"no parameters", true, false}};
  struct Seen {
    std::vector<u32> words;
    std::vector<u32> table;
    std::vector<u8> plane;
  };
  std::vector<Seen> seen;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        ASSERT_EQ(r.f.InputCropSet({0, 0, 640, 480}), 0);
        for (Case const& c : cases) {
          ASSERT_EQ(r.f.PDPEnable(c.enabled), 0);
          Frame fr(70, 640, 480);
          sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(reinterpret_cast<sMetaData*>(fr.meta.data()));
          f->pdpParams = c.record ? u64(uintptr_t(rec.get())) : 0;
          f->pdpOrigin[0] = 105, f->pdpOrigin[1] = 203;
          f->imageWindow[0] = 100, f->imageWindow[1] = 200;
          f->blackLevel = 64;
          size_t const before = r.sink.got.size();
          fr.Post(r.in);
          for (int i = 0; i < 40 && r.sink.got.size() == before; ++i) r.Settle();
          ASSERT_EQ(r.sink.got.size(), before + 1) << c.name;
          Seen v;
          for (u32 w = 0; w < 68; ++w) v.words.push_back(lumoRegRead32(kStage + 4 * w));
          v.table = isp::Model().TableData(0, table);
          v.plane = r.sink.got.back().plane;
          seen.push_back(std::move(v));
        }
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(seen.size(), std::size(cases));
  std::vector<u32> expect(68, 0);
  expect[0] = 0x00ABC000u;
  expect[9] = 0xABC00000u | 0x1FFC0u, expect[10] = 0xABC00000u | 0x40u;  // -64 and 64 in bits 0-16
  expect[11] = 0xABC00102u, expect[12] = 0xABC00103u;
  expect[15] = 0x2000, expect[16] = 0x2001;
  for (u32 k = 0; k < 16; ++k) {
    expect[17 + k] = 0x3000 + k;
    expect[33 + k] = (0x10 + k + 5) | (0x20 + k + 3) << 16;
    expect[49 + k] = 0x5000 + k;
  }
  for (u32 i = 0; i < 3; ++i) expect[65 + i] = 0x6000 + i;
  u32 wrongWords = 0, wrongTable = 0;
  for (u32 w = 0; w < 68; ++w)
    if (w != CPDPDrvVuno::kTableAccess && w != CPDPDrvVuno::kTableData) wrongWords += seen[0].words[w] != expect[w];
  for (u32 e = 0; e < PDAF::ISP::PDP::kTableEntries; ++e) wrongTable += seen[0].table[e] != rec->table[e];
  std::printf("stage from the frame: %u of 66 register words and %u of 1156 table entries differ\n", wrongWords,
              wrongTable);
  EXPECT_EQ(wrongWords, 0u);
  EXPECT_EQ(wrongTable, 0u);
  for (size_t k = 0; k < std::size(cases); ++k) {
    u32 differ = 0;
    for (size_t i = 0; i < seen[k].plane.size(); ++i) differ += seen[k].plane[i] != seen[0].plane[i];
    std::printf("%s: bypass bit %u, %u bytes of the picture differ from the first\n", cases[k].name,
                seen[k].words[0] & 1u, differ);
    EXPECT_EQ(seen[k].words[0] & 1u, k == 0 ? 0u : 1u) << cases[k].name;
    EXPECT_EQ(differ, 0u) << cases[k].name;
  }
}

}  // namespace
