// The vision-pipes and key-point operation: its register images and PIO
// list from a configuration, the source, sections and pipe selections each
// combination of pipes takes, and the DMAs a run binds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "EngineServer.h"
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

}  // namespace
