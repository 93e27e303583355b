// The vision-pipes and key-point operation: its register images and PIO
// list from a configuration, the source, sections and pipe selections each
// combination of pipes takes, the DMAs a run binds, and a run through the
// ISP model's vision pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_VisPipes_Key.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board_test.h"

namespace {

using VisPipesOp = fwtest::BoardTest;
using Op = CIspOperationVuno_VisPipes_Key;
using Cfg = sCIspGeneralProcessGCPrimConf_VisPipesKey;

// The resize of a 1920 x 1080 picture to 480 x 270 in pipe 1: 16.16 steps
// 0x40000 and inverse steps 0x4000 in both directions; the PIO list writes
// the pipe's size registers and its 200-word image.
TEST_F(VisPipesOp, ResizeParametersGiveTheStepsAndTheImage) {
  std::vector<u32> c, img, list;
  u32 source = 0, sections = 0, section0 = 0, select = 0, used = 0;
  ASSERT_TRUE(RunInTask([&] {
    enginetest::Engine e;
    _sResizeParam r{1920, 1080, 0.0f, 0.0f, 1920.0f, 1080.0f, 480, 270};
    Op op("VisOp", nullptr, r);
    ASSERT_TRUE(op.Ready());
    for (u32 i = 0; i < 13; ++i) c.push_back(op.Config().pipes[1].C(i));
    img.assign(op.Image(1), op.Image(1) + Op::kImageWords);
    source = op.DataSource(), sections = op.SectionCount(), section0 = op.SectionAt(0), select = op.PipeSelect(18);
    used = op.PioUsed();
    list.assign(op.PioList(), op.PioList() + used);
  }));
  EXPECT_EQ(c[0] & 0xF, 8u);
  EXPECT_EQ(c[5], 480u);
  EXPECT_EQ(c[6], 270u);
  EXPECT_EQ(c[7], 0u);
  EXPECT_EQ(c[9], 0x40000u);
  EXPECT_EQ(c[10], 0x40000u);
  EXPECT_EQ(c[11], 0x4000u);
  EXPECT_EQ(c[12], 0x4000u);
  EXPECT_EQ(source, 29u);
  EXPECT_EQ(sections, 1u);
  EXPECT_EQ(section0, 28u);
  EXPECT_EQ(select, 30u);
  // Image words: enables, control (C[0] = 8: bits 2-3 = 2), sizes, steps.
  EXPECT_EQ(img[0], 1u);
  EXPECT_EQ(img[72], 1u);
  EXPECT_EQ(img[76], 1u);
  EXPECT_EQ(img[68], 8u);
  EXPECT_EQ(img[179], 1920u | 1080u << 16);  // no down-scaling
  EXPECT_EQ(img[180], 480u | 270u << 16);
  EXPECT_EQ(img[189], 480u);
  for (u32 i = 183; i <= 186; ++i) EXPECT_EQ(img[i], c[9 + i - 183]) << i;
  // Two packets: the size words, then the image.
  ASSERT_EQ(used, 3u + 201u);
  EXPECT_EQ(list[1], 1920u | 1080u << 16);
  EXPECT_EQ(list[2], 0u);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), list.begin() + 4));
}

// Each combination of pipes and key points: the source, the sections and
// the pipe selection; down-scale shifts and the second pipe's raw table.
TEST_F(VisPipesOp, PipesSelectSourceSectionsAndShifts) {
  struct Case {
    u32 flags, source;
    std::vector<u32> sections;
    u32 selectEntry, selectValue;
  };
  std::vector<Case> const cases = {
      {1, 28, {27}, 17, 29}, {2, 29, {28}, 18, 30}, {4, 30, {29}, 19, 31}, {7, 28, {27, 28, 29}, 17, 29}};
  std::vector<u32> sources, selects, scaled, w68, pioUsed;
  std::vector<std::vector<u32>> sectionLists;
  ASSERT_TRUE(RunInTask([&] {
    enginetest::Engine e;
    _sResizeParam r{640, 480, 0, 0, 640, 480, 320, 240};
    Op op("VisOp", nullptr, r);
    auto cfg = std::make_unique<Cfg>();
    for (Case const& k : cases) {
      Op::configReset(cfg.get());
      cfg->flags = k.flags;
      cfg->inputWidth = 640, cfg->inputHeight = 480;
      ASSERT_EQ(op.setConfig(cfg.get()), 0) << k.flags;
      sources.push_back(op.DataSource());
      selects.push_back(op.PipeSelect(k.selectEntry));
      std::vector<u32> s;
      for (u32 i = 0; i < op.SectionCount(); ++i) s.push_back(op.SectionAt(i));
      sectionLists.push_back(s);
    }
    // Pipe 0 down-scaled: horizontal shift bits 5-6 (1) plus bit 4 (1),
    // vertical bits 7-8 (1).
    Op::configReset(cfg.get());
    cfg->flags = 1, cfg->inputWidth = 640, cfg->inputHeight = 480;
    cfg->pipes[0].SetC(0, 8 | 1u << 4 | 1u << 5 | 1u << 7);
    ASSERT_EQ(op.setConfig(cfg.get()), 0);
    scaled = {op.ScaledWidth(0), op.ScaledHeight(0), op.Image(0)[179]};
    w68.push_back(op.Image(0)[68]);
    // A raw override in pipe 1: its 68 words replace the image's first
    // words and its table is uploaded; a table longer than the record is not.
    Op::configReset(cfg.get());
    cfg->flags = 2, cfg->inputWidth = 640, cfg->inputHeight = 480;
    auto& p = cfg->pipes[1];
    p.SetC(16, 1);
    for (u32 i = 0; i < 68; ++i) std::memcpy(p.bytes + 76 + 4 * i, &i, 4);
    for (u32 n : {10u, 5000u}) {
      p.SetC(18, n);
      ASSERT_EQ(op.setConfig(cfg.get()), 0);
      pioUsed.push_back(op.PioUsed());
      w68.push_back(op.Image(1)[5]);
    }
  }));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sources[i], cases[i].source) << cases[i].flags;
    EXPECT_EQ(selects[i], cases[i].selectValue) << cases[i].flags;
    EXPECT_EQ(sectionLists[i], cases[i].sections) << cases[i].flags;
  }
  EXPECT_EQ(scaled, (std::vector<u32>{160, 240, 160u | 240u << 16}));
  EXPECT_EQ(w68[0], 8u | 1u << 4 | 1u << 8 | 1u << 10);
  EXPECT_EQ(w68[1], 5u);  // raw word 5
  EXPECT_EQ(pioUsed, (std::vector<u32>{3 + 201 + 10 + 1 + 2, 3 + 201}));
}

// A run with both pipes binds the input to pipe 0 only (DMA 97 stays off);
// an input not on whole pixels is refused.
TEST_F(VisPipesOp, BothPipesFeedPipeOneInsideTheHardware) {
  bool on[4] = {};
  int rcGood = -2, rcBad = 0;
  ASSERT_TRUE(RunInTask([&] {
    enginetest::Engine e;
    _sResizeParam r{640, 480, 0, 0, 640, 480, 320, 240};
    Op op("VisOp", nullptr, r);
    auto cfg = std::make_unique<Cfg>();
    Op::configReset(cfg.get());
    cfg->flags = 3, cfg->inputWidth = 640, cfg->inputHeight = 480;
    cfg->pipes[0].SetC(5, 320), cfg->pipes[0].SetC(6, 240);
    cfg->pipes[1].SetC(5, 160), cfg->pipes[1].SetC(6, 120);
    ASSERT_EQ(op.setConfig(cfg.get()), 0);
    CISPLogicalDMAManagerVuno m("Dmas", nullptr);
    u8* block = enginetest::SharedBlock(640 * 480 * 2);
    _sBufferInfo in{}, out0{}, out1{};
    in.address = reinterpret_cast<uintptr_t>(block), in.stride = 1280, in.format = 4;
    out0.address = in.address + 640 * 480, out0.stride = 320;
    out1.address = out0.address + 320 * 240, out1.stride = 192;
    _sBufferInfo* slots[3] = {&in, &out0, &out1};
    rcGood = op.PrepareDMA(&m, slots, 3, true);
    u32 const ids[4] = {95, 96, 97, 98};
    for (u32 i = 0; i < 4; ++i) on[i] = m.GetDma(ids[i])->enable != 0;
    in.address += 1;  // half a 16-bit pixel
    rcBad = op.PrepareDMA(&m, slots, 3, true);
  }));
  EXPECT_EQ(rcGood, 0);
  EXPECT_TRUE(on[0]);
  EXPECT_TRUE(on[1]);
  EXPECT_FALSE(on[2]);
  EXPECT_TRUE(on[3]);
  EXPECT_EQ(rcBad, -1);
}

// A 640 x 480 picture through pipe 1 on the ISP model: down-scaled by 2
// across and 1 down, resized to 160 x 120 from a 1/8-pixel start with
// 16.16 steps; the output equals the reference computed from the vision
// pipes' definition in platform/isp/README.md.
TEST_F(VisPipesOp, APipeDownScalesAndResizesOnTheModel) {
  u32 const W = 640, H = 480, OW = 160, OH = 120;
  std::vector<u8> picture(size_t(W) * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[size_t(y) * W + x] = u8((x * 5 + y * 3 + ((x * y) >> 6)) & 0xFF);
  // Reference: 2 x 1 box means (320 x 480), then nearest samples at
  // ((start << 13) + i * step) >> 16 with start 4 (half a pixel), steps
  // 2.0 across and 4.0 down.
  u32 const DW = W / 2, DH = H;
  std::vector<u8> d(size_t(DW) * DH), ref(size_t(OW) * OH);
  for (u32 y = 0; y < DH; ++y)
    for (u32 x = 0; x < DW; ++x) d[y * DW + x] = u8((picture[y * W + 2 * x] + picture[y * W + 2 * x + 1] + 1) / 2);
  u64 const startX = 4, startY = 4, stepX = 0x20000, stepY = 0x40000;
  for (u32 j = 0; j < OH; ++j)
    for (u32 i = 0; i < OW; ++i) {
      u64 X = std::min<u64>(((startX << 13) + i * stepX) >> 16, DW - 1);
      u64 Y = std::min<u64>(((startY << 13) + j * stepY) >> 16, DH - 1);
      ref[j * OW + i] = d[Y * DW + X];
    }
  std::vector<u8> got;
  u32 calls = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine e;
        CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
        _sResizeParam r{u16(W), u16(H), 0, 0, float(W), float(H), u16(OW), u16(OH)};
        Op op("VisOp", nullptr, r);
        auto cfg = std::make_unique<Cfg>();
        Op::configReset(cfg.get());
        ResizeConfig rc{u16(W), u16(H), u16(OW), u16(OH), {u32(startX), u32(startY), u32(stepX), u32(stepY), 0, 0}, {0, 0}};
        Op::configRes(cfg.get(), rc, 1);
        cfg->pipes[1].SetC(0, (cfg->pipes[1].C(0) & ~0x1F0u) | 1u << 5);  // shift 1 across
        ASSERT_EQ(op.setConfig(cfg.get()), 0);
        u8* in = enginetest::SharedBlock(W * H);
        u32 const outStride = 192;  // DMA rows start on 64-byte boundaries
        u8* out = enginetest::SharedBlock(outStride * OH);
        std::memcpy(in, picture.data(), picture.size());
        _sBufferInfo input{}, o{};
        input.address = reinterpret_cast<uintptr_t>(in), input.stride = W, input.format = 0;
        o.address = reinterpret_cast<uintptr_t>(out), o.stride = outStride;
        _sBufferInfo* slots[3] = {&input, nullptr, &o};
        ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, 3, true), 0);
        struct D {
          static int On(void* x, u32, u32, u32, u32) {
            ++*static_cast<u32*>(x);
            return 1;
          }
        };
        client.InterruptRegister(kIspIrqSourceDone, D::On, &calls);
        client.Unmask(kIspIrqSourceDone);
        ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
        for (int i = 0; i < 200 && calls == 0; ++i) KS_delay(0, 1);
        for (u32 j = 0; j < OH; ++j) got.insert(got.end(), out + j * outStride, out + j * outStride + OW);
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(calls, 1u);
  u32 differ = 0;
  for (size_t i = 0; i < ref.size(); ++i) differ += got[i] != ref[i];
  EXPECT_EQ(differ, 0u);
  std::printf("vision pipe 640x480 -> 160x120: %u of %zu pixels differ from the reference\n", differ, ref.size());
}

// Both pipes from one input on source 28: pipe 0 halves a 128 x 64 picture
// with the box resizer, pipe 1 (fed inside the hardware, DMA 97 off) takes
// every fourth pixel; each output equals its reference.
TEST_F(VisPipesOp, BothPipesRunFromOneInputOnTheModel) {
  u32 const W = 128, H = 64;
  std::vector<u8> picture(size_t(W) * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[size_t(y) * W + x] = u8((x * 9 + y * 4 + ((x ^ y) & 15)) & 0xFF);
  std::vector<u8> ref0(64 * 32), ref1(32 * 16);
  for (u32 j = 0; j < 32; ++j)
    for (u32 i = 0; i < 64; ++i) {
      u32 s = picture[2 * j * W + 2 * i] + picture[2 * j * W + 2 * i + 1] + picture[(2 * j + 1) * W + 2 * i] +
              picture[(2 * j + 1) * W + 2 * i + 1];
      ref0[j * 64 + i] = u8((s + 2) / 4);
    }
  for (u32 j = 0; j < 16; ++j)
    for (u32 i = 0; i < 32; ++i) ref1[j * 32 + i] = picture[4 * j * W + 4 * i];
  std::vector<u8> got0, got1;
  u32 calls = 0;
  bool in97 = true;
  ASSERT_TRUE(RunInTask(
      [&] {
        enginetest::Engine e;
        CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
        _sResizeParam r{u16(W), u16(H), 0, 0, float(W), float(H), 64, 32};
        Op op("VisOp", nullptr, r);
        auto cfg = std::make_unique<Cfg>();
        Op::configReset(cfg.get());
        ResizeConfig half{u16(W), u16(H), 64, 32, {0, 0, 0x20000, 0x20000, 0x8000, 0x8000}, {1, 1}};
        ResizeConfig quarter{u16(W), u16(H), 32, 16, {0, 0, 0x40000, 0x40000, 0x4000, 0x4000}, {0, 0}};
        Op::configRes(cfg.get(), half, 0);
        Op::configRes(cfg.get(), quarter, 1);
        cfg->flags = 3;
        ASSERT_EQ(op.setConfig(cfg.get()), 0);
        u8* in = enginetest::SharedBlock(W * H);
        u8* out0 = enginetest::SharedBlock(64 * 32);
        u8* out1 = enginetest::SharedBlock(64 * 16);
        std::memcpy(in, picture.data(), picture.size());
        _sBufferInfo input{}, o0{}, o1{};
        input.address = reinterpret_cast<uintptr_t>(in), input.stride = W;
        o0.address = reinterpret_cast<uintptr_t>(out0), o0.stride = 64;
        o1.address = reinterpret_cast<uintptr_t>(out1), o1.stride = 64;
        _sBufferInfo* slots[3] = {&input, &o0, &o1};
        ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, 3, true), 0);
        in97 = client.DmaManager(0)->GetDma(97)->enable != 0;
        struct D {
          static int On(void* x, u32, u32, u32, u32) {
            ++*static_cast<u32*>(x);
            return 1;
          }
        };
        client.InterruptRegister(kIspIrqSourceDone, D::On, &calls);
        client.Unmask(kIspIrqSourceDone);
        ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
        for (int i = 0; i < 200 && calls == 0; ++i) KS_delay(0, 1);
        got0.assign(out0, out0 + 64 * 32);
        for (u32 j = 0; j < 16; ++j) got1.insert(got1.end(), out1 + j * 64, out1 + j * 64 + 32);
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(calls, 1u);
  EXPECT_FALSE(in97);
  EXPECT_EQ(got0, ref0);
  EXPECT_EQ(got1, ref1);
}

}  // namespace
