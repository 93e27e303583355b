// The depth engine's register image: the presets' content, the build order
// as far as the camera set-up lets it go, the exchange of the picture and
// reference sides, the S2D words against their formula, and the copy into a
// register window that records every store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "filters/GDE/RegsUpdate.h"
#include "fwtest/framework.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

// The copied part of every block, as the engine's register map lays it out.
struct Range {
  uint32_t offset, bytes;
  bool channel;
};
std::vector<Range> CopiedRanges() {
  std::vector<Range> r = {{0x00000, 512, false}, {0x01000, 2332, false}, {0x02000, 512, false},
                          {0x03000, 2332, false}, {0x08000, 704, false}, {0x09000, 2560, false},
                          {0x0A000, 124, false},  {0x0B000, 2560, false}, {0x0D000, 2560, false},
                          {0x0E000, 60, false}};
  for (uint32_t b = 0; b < 10; ++b) r.push_back({0x0F000 + 0x1000 * b, 144, false});
  for (Range x : {Range{0x1B000, 84, false}, Range{0x1C000, 8, false}, Range{0x1D000, 2816, false},
                  Range{0x24000, 32, false}, Range{0x24020, 20, false}, Range{0x24034, 20, false},
                  Range{0x24048, 36, false}, Range{0x2406C, 36, false}, Range{0x25000, 108, false},
                  Range{0x26000, 48, false}, Range{0x27000, 48, false}, Range{0x28000, 48, false},
                  Range{0x2E000, 8, false}, Range{0x2E040, 36, true}, Range{0x2E064, 36, true}})
    r.push_back(x);
  uint32_t at = 0x2F040;
  for (uint32_t i = 0; i < 12; ++i) {
    uint32_t bytes = (i == 3 || i == 4) ? 44 : 40;
    r.push_back({at, bytes, true});
    at += bytes;
  }
  return r;
}

bool Copied(uint32_t offset) {
  for (Range const& r : CopiedRanges())
    if (offset >= r.offset && offset < r.offset + r.bytes) return true;
  return false;
}

WCEDepthConfig Preset(unsigned i) { return *RegsUpdate::GetDepthConfigPreset(static_cast<DepthCfgPreset>(i)); }

std::unique_ptr<glentRegs_t> Presets() {
  auto img = std::make_unique<glentRegs_t>();
  PresetVintal(img.get());
  return img;
}

TEST(GlentRegs, PresetsFillOnlyCopiedBlocksWithTheirFixedValues) {
  OnBoard([] {
    auto img = std::make_unique<glentRegs_t>();
    std::memset(img.get(), 0xA5, sizeof(glentRegs_t));
    PresetVintal(img.get());
    for (uint32_t off = 0; off < kGlentRegsBytes; off += 4)
      if (img->at(off) != 0) {
        EXPECT_TRUE(Copied(off)) << std::hex << "word 0x" << off << " outside every block";
      }
    struct Word {
      uint32_t offset, value;
    };
    Word const fixed[] = {
        {0x00000, 0x20000001}, {0x0000C, 0x28FC5F},   {0x00010, 0x51F45F},   {0x0001C, 0x20000},
        {0x00100, 0x10000000}, {0x00104, 0},          {0x02000, 0x40000001}, {0x01000, 0x3FF41F},
        {0x03000, 0x3FFC1F},   {0x01010, 0x83FF21FF}, {0x0102C, 0x7FF07FF},  {0x01030, 0x1010007},
        {0x080B8, 0x28F022F},  {0x080B0, 0x2280000},  {0x080B4, 0x2880000},  {0x09000, 0x401},
        {0x0B000, 0xC74AB},    {0x0B00C, 0x28F0227},  {0x0D000, 0x742B},     {0x0D00C, 0x28F0227},
        {0x0E000, 0x0417193F}, {0x0E00C, 0x41},       {0x0E020, 0x02290007}, {0x0E02C, 0x02890007},
        {0x0E030, 0},          {0x17010, 0x045F0000}, {0x1802C, 0x051F0000}, {0x0F030, 0},
        {0x1B024, 0x2201FF7C}, {0x1B034, 0x10},       {0x1B038, 3},          {0x1B03C, 0xFF58F922},
        {0x1B040, 0xADDB},     {0x1C000, 0x010C0804}, {0x1C004, 0x1C181410}, {0x1D004, 0x55660505},
        {0x0A044, 0x03FC1E44}, {0x0A078, 0x00400000}, {0x24014, 0x20},       {0x2401C, 0x50},
        {0x24020, 0x05200460}, {0x24034, 0x05200460}, {0x25014, 2},          {0x2E004, 0x36},
        {0x2E05C, 0x05200460}, {0x2E080, 0x01480460}, {0x2F130, 0x00010BB8}, {0x2F1A8, 0x02900230},
    };
    for (Word const& w : fixed) EXPECT_EQ(img->at(w.offset), w.value) << std::hex << "word 0x" << w.offset;
    auto again = std::make_unique<glentRegs_t>(*img);
    PresetVintal(again.get());
    EXPECT_EQ(0, std::memcmp(again.get(), img.get(), sizeof(glentRegs_t)));
  });
}

// An empty calibration (no pitch, focal length or plane) stops a build
// after the presets; the RGS/RFV enables still follow the preset, and the
// rear-portrait modes return 0 whatever their generators answer.
TEST(GlentRegs, BuildOfEveryPresetEndsAfterThePresetsWithItsRgsEnables) {
  OnBoard([] {
    RegsUpdate gen;
    ASSERT_TRUE(gen.Ready());
    auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    auto want = Presets();
    for (unsigned p = 0; p < kDepthCfgPresetCount; ++p) {
      SCOPED_TRACE(p);
      WCEDepthConfig cfg = Preset(p);
      EXPECT_EQ(cfg.mode, p);
      i32 r = gen.CreateRegistersList(*cal, cfg);
      glentRegs_t const* img = gen.Impl()->regs;
      if (p >= 11) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(0, std::memcmp(img, want.get(), sizeof(glentRegs_t)));
        continue;
      }
      EXPECT_EQ(r, -102);
      bool off = p == 9 || p == 10;
      EXPECT_EQ(img->at(0x0D000) & 1, off ? 0u : 1u);
      EXPECT_EQ(img->at(0x0B000), off ? (0xC74ABu | 1u << 20) : 0xC74ABu);
      EXPECT_EQ(std::memcmp(img->word + 0x0E000 / 4, want->word + 0x0E000 / 4, kGlentRegsBytes - 0x0E000), 0);
    }
  });
}

TEST(GlentRegs, SwappingInputsExchangesEveryPairAndTwiceRestores) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl* impl = gen.Impl();
    WCEDepthConfig cfg = Preset(9);
    impl->depthCfg = &cfg;
    glentRegs_t* img = impl->regs;
    for (uint32_t i = 0; i < kGlentRegsWords; ++i) img->word[i] = i * 2654435761u;
    struct Bits {
      uint32_t before, after;
    };
    for (Bits b : {Bits{0x01, 0x02}, Bits{0x34, 0x38}, Bits{0x3F, 0x3F}, Bits{0xC0, 0xC0}}) {
      img->at(kGlentSelection) = 0xABCDEF00u | b.before;
      auto before = std::make_unique<glentRegs_t>(*img);
      cfg.swapInputs = 0;
      impl->FixRefToPicDMAs();
      EXPECT_EQ(0, std::memcmp(img, before.get(), sizeof(glentRegs_t)));
      cfg.swapInputs = 1;
      impl->FixRefToPicDMAs();
      EXPECT_EQ(img->at(kGlentSelection), 0xABCDEF00u | b.after);
      struct Pair {
        uint32_t a, b, bytes;
      };
      for (Pair p : {Pair{0x2E040, 0x2E064, 36}, Pair{0x2F0B8, 0x2F0E4, 44}, Pair{0x24014, 0x2401C, 4},
                     Pair{0x24010, 0x24018, 4}, Pair{0x24020, 0x24034, 20}, Pair{0x24048, 0x2406C, 36},
                     Pair{0x00000, 0x02000, 0x1000}, Pair{0x01000, 0x03000, 0x1000}})
        for (uint32_t at = 0; at < p.bytes; at += 4) {
          EXPECT_EQ(img->at(p.a + at), before->at(p.b + at));
          EXPECT_EQ(img->at(p.b + at), before->at(p.a + at));
        }
      EXPECT_EQ(img->at(0x2F090), before->at(0x2F090));  // not a pair
      impl->FixRefToPicDMAs();
      EXPECT_EQ(0, std::memcmp(img, before.get(), sizeof(glentRegs_t)));
    }
  });
}

// 1/Z = offset + a * code: the words are the formula's fixed-point values.
TEST(GlentRegs, S2dWordsFollowThePlaneAndSlope) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl* impl = gen.Impl();
    struct Case {
      double slope, plane;
      uint16_t code;
    };
    for (Case c : {Case{0.0, 400.0, 64}, Case{-1.7e-6, 400.0, 2000}, Case{2.5e-6, 700.0, 1800},
                   Case{-3e-5, 120.0, 4095}}) {
      SCOPED_TRACE(c.slope);
      impl->regs->at(kGlentS2dControl) = 0xFFFFFFF0u;
      impl->s2dSlope = c.slope;
      impl->planeDistance = c.plane;
      impl->disparityOffset = c.code;
      ASSERT_EQ(impl->ProduceS2dConfig(), 0);
      double offset = 1.0 / c.plane - c.slope * c.code;
      auto round = [](double v) { return v >= 0 ? (int64_t)std::floor(v + 0.5) : -(int64_t)std::floor(-v + 0.5); };
      EXPECT_EQ(impl->regs->at(kGlentS2dControl), 0xFFFFFFF1u | (c.slope > 0 ? 2u : 0u));
      EXPECT_EQ(impl->regs->at(kGlentS2dSlope), (uint32_t)(uint64_t)round(c.slope * -std::ldexp(1.0, 38)));
      EXPECT_EQ(impl->regs->at(kGlentS2dOffset), (uint32_t)round(offset * std::ldexp(1.0, 29)));
      EXPECT_DOUBLE_EQ(gen.getShiftParams().s2dOffset, offset);
      EXPECT_DOUBLE_EQ(gen.getShiftParams().negS2dSlope, -c.slope);
      // The engine's own reading of the words gives back the plane.
      double a = -(double)(int64_t)(int32_t)impl->regs->at(kGlentS2dSlope) / std::ldexp(1.0, 38);
      double o = (double)(int32_t)impl->regs->at(kGlentS2dOffset) / std::ldexp(1.0, 29);
      if (std::fabs(c.slope * std::ldexp(1.0, 38)) < 2e9) {
        EXPECT_NEAR(1.0 / (o + a * c.code), c.plane, c.plane * 1e-3);
      }
    }
    impl->planeDistance = 0.0;
    EXPECT_NE(impl->ProduceS2dConfig(), 0);
  });
}

TEST(GlentRegs, NormalisedDisparityCoefficients) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl* impl = gen.Impl();
    WCEDepthConfig cfg = Preset(13);
    impl->depthCfg = &cfg;
    double a = 0, b = 0;
    gen.GetNormalizedDxToCanoncialDisparity(&a, &b);
    double q = 6.3e-6 / (0.006 * 0.0133);
    EXPECT_DOUBLE_EQ(a, 1 - 72 * q);
    EXPECT_DOUBLE_EQ(b, q / 32);
    cfg = Preset(1);
    impl->s2dOffset = 0.0025;
    impl->s2dSlope = -1.25e-6;
    gen.GetNormalizedDxToCanoncialDisparity(&a, &b);
    EXPECT_DOUBLE_EQ(a, 2.5);
    EXPECT_DOUBLE_EQ(b, -1.25e-3 / 32);
  });
}

// A register window that records every store and keeps what it holds.
class Window : public board::Device {
 public:
  uint64_t Read(uint64_t offset, unsigned) override { return mem[offset / 4]; }
  void Write(uint64_t offset, uint64_t value, unsigned width) override {
    writes.push_back({(uint32_t)offset, width});
    mem[offset / 4] = (uint32_t)value;
  }
  struct W {
    uint32_t offset;
    unsigned width;
  };
  std::vector<uint32_t> mem = std::vector<uint32_t>(kGlentRegsWords, 0xDEADBEEF);
  std::vector<W> writes;
};

TEST(GlentRegs, CopyWritesTheCopiedBlocksInOrderAndLeavesChannelWordsToTheHardware) {
  OnBoard([] {
    constexpr uint64_t kBase = 0x212200000ull;
    Window win;
    board::MapDevice(kBase, kGlentRegsBytes, &win);
    RegsUpdate gen;
    glentRegs_t* img = gen.Impl()->regs;
    for (uint32_t i = 0; i < kGlentRegsWords; ++i) img->word[i] = i | 0x80000000u;
    auto* window = reinterpret_cast<glentRegs_t*>(static_cast<uintptr_t>(kBase));

    gen.CopyToRegs(window, false);
    std::vector<uint32_t> want;
    uint32_t runs = 0, bytes = 0;
    for (Range const& r : CopiedRanges()) {
      ++runs, bytes += r.bytes;
      for (uint32_t at = 0; at < r.bytes; at += 4)
        if (!(r.channel && (at == 4 || at == 8))) want.push_back(r.offset + at);
    }
    EXPECT_EQ(runs, 47u);
    EXPECT_EQ(bytes, 19568u);
    ASSERT_EQ(win.writes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(win.writes[i].offset, want[i]) << i;
      EXPECT_EQ(win.writes[i].width, 4u);
      EXPECT_EQ(win.mem[want[i] / 4], img->at(want[i]));
    }
    for (uint32_t rec : {0x2E040u, 0x2E064u, 0x2F040u, 0x2F0E4u, 0x2F200u}) {
      EXPECT_EQ(win.mem[(rec + 4) / 4], 0xDEADBEEFu);
      EXPECT_EQ(win.mem[(rec + 8) / 4], 0xDEADBEEFu);
    }

    win.writes.clear();
    gen.CopyToRegs(window, true);
    ASSERT_EQ(win.writes.size(), (2560u + 144u) / 4);
    EXPECT_EQ(win.writes.front().offset, 0x0D000u);
    EXPECT_EQ(win.writes[639].offset, 0x0D9FCu);
    EXPECT_EQ(win.writes[640].offset, 0x17000u);
    EXPECT_EQ(win.writes.back().offset, 0x1708Cu);
    board::UnmapDevice(&win);
  });
}

}  // namespace
