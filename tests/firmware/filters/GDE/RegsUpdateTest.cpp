// The depth engine's register image: the presets' content, the build order
// as far as the camera set-up lets it go, the exchange of the picture and
// reference sides, the S2D words against their formula, and the copy into a
// register window that records every store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "filters/GDE/RegsUpdate.h"
#include "fwtest/framework.h"

namespace {

// An ASSERT_ that fails inside body returns from the lambda only, so the rest of that body is
// skipped while OnBoard itself carries on to its own check of RunFramework.
void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

// The copied part of every block, as the engine's register map lays it out.
struct Range {
  // The range is half open, from offset up to offset + bytes. The channel flag marks records whose
  // words at +4 and +8 the full copy must not store.
  uint32_t offset, bytes;
  bool channel;
};
// The order of this list is part of the expectation: the copy test compares the recorded stores
// with it one by one. Adding or resizing a range also changes the 47 runs and 19568 bytes that
// test checks.
std::vector<Range> CopiedRanges() {
  std::vector<Range> r = {{0x00000, 512, false},  {0x01000, 2332, false}, {0x02000, 512, false}, {0x03000, 2332, false},
                          {0x08000, 704, false},  {0x09000, 2560, false}, {0x0A000, 124, false}, {0x0B000, 2560, false},
                          {0x0D000, 2560, false}, {0x0E000, 60, false}};
  for (uint32_t b = 0; b < 10; ++b) r.push_back({0x0F000 + 0x1000 * b, 144, false});
  for (Range x :
       {Range{0x1B000, 84, false}, Range{0x1C000, 8, false}, Range{0x1D000, 2816, false}, Range{0x24000, 32, false},
        Range{0x24020, 20, false}, Range{0x24034, 20, false}, Range{0x24048, 36, false}, Range{0x2406C, 36, false},
        Range{0x25000, 108, false}, Range{0x26000, 48, false}, Range{0x27000, 48, false}, Range{0x28000, 48, false},
        Range{0x2E000, 8, false}, Range{0x2E040, 36, true}, Range{0x2E064, 36, true}})
    r.push_back(x);
  // The twelve records lie end to end, so each start depends on the sizes before it. Three records
  // of 40 bytes put record 3 at 0x2F0B8; the two of 44 bytes then put record 4 at 0x2F0E4 and
  // record 5 at 0x2F110. The last one starts at 0x2F200.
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

// Returns a copy, so a test can change fields without touching the shared preset. The pointer is
// dereferenced unchecked, so i has to be an index the lookup knows, below kDepthCfgPresetCount.
WCEDepthConfig Preset(unsigned i) { return *RegsUpdate::GetDepthConfigPreset(static_cast<DepthCfgPreset>(i)); }

std::unique_ptr<glentRegs_t> Presets() {
  auto img = std::make_unique<glentRegs_t>();
  PresetVintal(img.get());
  return img;
}

TEST(GlentRegs, PresetsFillOnlyCopiedBlocksWithTheirFixedValues) {
  OnBoard([] {
    auto img = std::make_unique<glentRegs_t>();
    // Junk in every word makes the scan below stricter: a word the presets neither set nor clear
    // stays 0xA5A5A5A5 and fails if it lies outside the copied blocks. PresetVintal therefore has
    // to clear the image itself.
    std::memset(img.get(), 0xA5, sizeof(glentRegs_t));
    PresetVintal(img.get());
    for (uint32_t off = 0; off < kGlentRegsBytes; off += 4)
      if (img->at(off) != 0) {
        EXPECT_TRUE(Copied(off)) << std::hex << "word 0x" << off << " outside every block";
      }
    struct Word {
      uint32_t offset, value;
    };
    // Sizes are packed with the width in the low half and the height in the high half. 0x080B8
    // holds last indices, so 0x28F022F means 560 x 656, and 0x24020 holds plain sizes, so
    // 0x05200460 means 1120 x 1312, twice as much each way.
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
    // A second run over a finished image must change nothing, which rules out presets that add to
    // or toggle what is already there.
    auto again = std::make_unique<glentRegs_t>(*img);
    PresetVintal(again.get());
    EXPECT_EQ(0, std::memcmp(again.get(), img.get(), sizeof(glentRegs_t)));
  });
}

// An empty calibration (no pitch, focal length or plane) stops a build
// after the presets; the RGS/RFV enables still follow the preset. The
// rear-portrait modes need no calibration and return 0.
TEST(GlentRegs, BuildOfEveryPresetEndsAfterThePresetsWithItsRgsEnables) {
  OnBoard([] {
    RegsUpdate gen;
    ASSERT_TRUE(gen.Ready());
    auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    auto want = Presets();
    // One generator serves all presets in turn, so a build must start from fresh presets and not
    // from what the previous mode left in the image.
    for (unsigned p = 0; p < kDepthCfgPresetCount; ++p) {
      SCOPED_TRACE(p);
      WCEDepthConfig cfg = Preset(p);
      EXPECT_EQ(cfg.mode, p);
      i32 r = gen.CreateRegistersList(*cal, cfg);
      glentRegs_t const* img = gen.Impl()->regs;
      if (p >= 11) {
        EXPECT_EQ(r, 0);
        continue;
      }
      EXPECT_EQ(r, -102);
      // Modes 9 and 10 clear bit 0 of 0x0D000 and set bit 20 of 0x0B000, which turns 0xC74AB into
      // 0x1C74AB. The other modes below 11 keep both words as the presets wrote them.
      bool off = p == 9 || p == 10;
      EXPECT_EQ(img->at(0x0D000) & 1, off ? 0u : 1u);
      EXPECT_EQ(img->at(0x0B000), off ? (0xC74ABu | 1u << 20) : 0xC74ABu);
      // The comparison starts above the two blocks that carry the enables. The offset is divided
      // by 4 because word is indexed by 32-bit words, while the length stays in bytes.
      EXPECT_EQ(std::memcmp(img->word + 0x0E000 / 4, want->word + 0x0E000 / 4, kGlentRegsBytes - 0x0E000), 0);
    }
  });
}

TEST(GlentRegs, SwappingInputsExchangesEveryPairAndTwiceRestores) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl* impl = gen.Impl();
    WCEDepthConfig cfg = Preset(9);
    // The generator keeps a pointer to this local, so the later writes to cfg.swapInputs take
    // effect without setting depthCfg again.
    impl->depthCfg = &cfg;
    glentRegs_t* img = impl->regs;
    // The multiplier is odd, so every index gives a different 32-bit value, and a word moved to
    // the wrong place cannot match by chance.
    for (uint32_t i = 0; i < kGlentRegsWords; ++i) img->word[i] = i * 2654435761u;
    struct Bits {
      uint32_t before, after;
    };
    // The selection bits trade places in neighbouring pairs: 0x34 (110100) becomes 0x38 (111000),
    // as bits 2 and 3 change over while 4 and 5, both set, look the same. The 0xC0 row shows that
    // set bits 6 and 7 do not reach the lower six.
    for (Bits b : {Bits{0x01, 0x02}, Bits{0x34, 0x38}, Bits{0x3F, 0x3F}, Bits{0xC0, 0xC0}}) {
      img->at(kGlentSelection) = 0xABCDEF00u | b.before;
      // The snapshot has to follow the write to the selection word, since that word is part of
      // both whole-image comparisons.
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
      // The records at 0x2F0B8 and 0x2F0E4 are the two of 44 bytes. The last two pairs are
      // exchanged over their full 0x1000 bytes, which is more than the copied part of those
      // blocks.
      for (Pair p : {Pair{0x2E040, 0x2E064, 36}, Pair{0x2F0B8, 0x2F0E4, 44}, Pair{0x24014, 0x2401C, 4},
                     Pair{0x24010, 0x24018, 4}, Pair{0x24020, 0x24034, 20}, Pair{0x24048, 0x2406C, 36},
                     Pair{0x00000, 0x02000, 0x1000}, Pair{0x01000, 0x03000, 0x1000}})
        for (uint32_t at = 0; at < p.bytes; at += 4) {
          EXPECT_EQ(img->at(p.a + at), before->at(p.b + at));
          EXPECT_EQ(img->at(p.b + at), before->at(p.a + at));
        }
      EXPECT_EQ(img->at(0x2F090), before->at(0x2F090));  // not a pair
      // swapInputs is still 1, so this is a second exchange and must undo the first, selection
      // bits included. It also gives the next round of the loop an unswapped image.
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
    // Worked for the second case: offset = 1/400 + 1.7e-6 * 2000 = 0.0059, which times 2^29 rounds
    // to 3167538. The slope word is 1.7e-6 * 2^38, rounded to 467292.
    for (Case c :
         {Case{0.0, 400.0, 64}, Case{-1.7e-6, 400.0, 2000}, Case{2.5e-6, 700.0, 1800}, Case{-3e-5, 120.0, 4095}}) {
      SCOPED_TRACE(c.slope);
      // Bits 0 and 1 start clear and all others set, so the check below sees both the bits that
      // are added and any upper bit that gets lost.
      impl->regs->at(kGlentS2dControl) = 0xFFFFFFF0u;
      impl->s2dSlope = c.slope;
      impl->planeDistance = c.plane;
      impl->disparityOffset = c.code;
      ASSERT_EQ(impl->ProduceS2dConfig(), 0);
      double offset = 1.0 / c.plane - c.slope * c.code;
      // Rounds halves away from zero for both signs, so 2.5 gives 3 and -2.5 gives -3.
      auto round = [](double v) { return v >= 0 ? (int64_t)std::floor(v + 0.5) : -(int64_t)std::floor(-v + 0.5); };
      // Bit 0 is set for every valid plane. Bit 1 is set only for a slope above zero, so the flat
      // case with slope 0 leaves it clear.
      EXPECT_EQ(impl->regs->at(kGlentS2dControl), 0xFFFFFFF1u | (c.slope > 0 ? 2u : 0u));
      // The word holds the negated slope in two's complement: 2.5e-6 gives -687195, and the casts
      // keep its low 32 bits.
      EXPECT_EQ(impl->regs->at(kGlentS2dSlope), (uint32_t)(uint64_t)round(c.slope * -std::ldexp(1.0, 38)));
      EXPECT_EQ(impl->regs->at(kGlentS2dOffset), (uint32_t)round(offset * std::ldexp(1.0, 29)));
      EXPECT_DOUBLE_EQ(gen.getShiftParams().s2dOffset, offset);
      EXPECT_DOUBLE_EQ(gen.getShiftParams().negS2dSlope, -c.slope);
      // The engine's own reading of the words gives back the plane.
      double a = -(double)(int64_t)(int32_t)impl->regs->at(kGlentS2dSlope) / std::ldexp(1.0, 38);
      double o = (double)(int32_t)impl->regs->at(kGlentS2dOffset) / std::ldexp(1.0, 29);
      // Reading the word back as int32_t works only while the scaled slope fits; 2e9 lies just
      // below 2^31.
      if (std::fabs(c.slope * std::ldexp(1.0, 38)) < 2e9) {
        EXPECT_NEAR(1.0 / (o + a * c.code), c.plane, c.plane * 1e-3);
      }
    }
    // A plane at distance 0 has no 1/Z, so the call has to report an error through a non-zero
    // result.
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
    // For preset 13 the coefficients come from constants and not from the S2D fields, which this
    // test has not set yet. q is about 0.0789, so a is about -4.684 and b about 0.00247.
    double q = 6.3e-6 / (0.006 * 0.0133);
    EXPECT_DOUBLE_EQ(a, 1 - 72 * q);
    EXPECT_DOUBLE_EQ(b, q / 32);
    // This overwrites the object that depthCfg already points to, so the generator sees preset 1
    // from here on. The coefficients now follow the S2D fields times 1000: 0.0025 gives 2.5, and
    // the slope is divided by 32 as well.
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
  // The device receives byte offsets, while mem has one element for each 32-bit word.
  uint64_t Read(uint64_t offset, unsigned) override { return mem[offset / 4]; }
  void Write(uint64_t offset, uint64_t value, unsigned width) override {
    // The width is kept so that the test can insist on 4-byte stores; a narrower store would still
    // overwrite the whole element in mem.
    writes.push_back({(uint32_t)offset, width});
    mem[offset / 4] = (uint32_t)value;
  }
  struct W {
    uint32_t offset;
    unsigned width;
  };
  // The fill makes a word that was never stored recognisable, which is how the skipped channel
  // words are checked.
  std::vector<uint32_t> mem = std::vector<uint32_t>(kGlentRegsWords, 0xDEADBEEF);
  std::vector<W> writes;
};

TEST(GlentRegs, CopyWritesTheCopiedBlocksInOrderAndLeavesChannelWordsToTheHardware) {
  OnBoard([] {
    constexpr uint64_t kBase = 0x212200000ull;
    Window win;
    // From here on, a store through the window pointer ends up in Window::Write. The device is a
    // local, so it must be unmapped before the lambda ends.
    board::MapDevice(kBase, kGlentRegsBytes, &win);
    RegsUpdate gen;
    glentRegs_t* img = gen.Impl()->regs;
    // Each word gets its own index with the top bit set, so no two words are alike and none equals
    // the window's 0xDEADBEEF fill.
    for (uint32_t i = 0; i < kGlentRegsWords; ++i) img->word[i] = i | 0x80000000u;
    auto* window = reinterpret_cast<glentRegs_t*>(static_cast<uintptr_t>(kBase));

    gen.CopyToRegs(window, false);
    std::vector<uint32_t> want;
    uint32_t runs = 0, bytes = 0;
    for (Range const& r : CopiedRanges()) {
      ++runs, bytes += r.bytes;
      // bytes counts the whole range, but two words of each channel record are left out of want.
      // With 14 channel records that makes 19568 / 4 - 28 = 4864 expected stores.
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
    // These are both records at 0x2E040 and three of the twelve from 0x2F040 on, among them a
    // 44-byte one and the last.
    for (uint32_t rec : {0x2E040u, 0x2E064u, 0x2F040u, 0x2F0E4u, 0x2F200u}) {
      EXPECT_EQ(win.mem[(rec + 4) / 4], 0xDEADBEEFu);
      EXPECT_EQ(win.mem[(rec + 8) / 4], 0xDEADBEEFu);
    }

    // The record still holds the stores of the full copy and has to be emptied before the short
    // one is counted.
    win.writes.clear();
    gen.CopyToRegs(window, true);
    // With true as the second argument, only two blocks are stored: 640 words from 0x0D000, ending
    // at 0x0D9FC, then 36 words from 0x17000, ending at 0x1708C.
    ASSERT_EQ(win.writes.size(), (2560u + 144u) / 4);
    EXPECT_EQ(win.writes.front().offset, 0x0D000u);
    EXPECT_EQ(win.writes[639].offset, 0x0D9FCu);
    EXPECT_EQ(win.writes[640].offset, 0x17000u);
    EXPECT_EQ(win.writes.back().offset, 0x1708Cu);
    board::UnmapDevice(&win);
  });
}

// ---- rear-portrait register sets ----

constexpr uint32_t kUnset = 0xA5A5A5A5u;

// Gives an image in which Written can tell touched words from untouched ones. A word that is set
// to exactly kUnset counts as untouched.
std::unique_ptr<glentRegs_t> Sentinel() {
  auto img = std::make_unique<glentRegs_t>();
  for (uint32_t& w : img->word) w = kUnset;
  return img;
}

std::vector<uint32_t> Written(glentRegs_t const& img) {
  std::vector<uint32_t> at;
  for (uint32_t off = 0; off < kGlentRegsBytes; off += 4)
    if (img.at(off) != kUnset) at.push_back(off);
  return at;
}

// The geometry words of the two devices (640 x 480 and 480 x 640).
struct GeometryWord {
  uint32_t offset, zorvuta, zorvuza;
};
// The window words show how the devices mirror each other. 0x080B0 and 0x080B4 carry the x and y
// ends, 232 and 312 on the first device and exchanged on the second. 0x080B8 holds last indices,
// 240 x 320 against 320 x 240.
GeometryWord const kGeometry[] = {
    {0x00000, 0x40000001, 0x20000000},
    {0x02000, 0x40000001, 0x20000000},
    {0x00010, 0x0027F1DF, 0x001DF27F},
    {0x0200C, 0x000FFA7F, 0x000EFA9F},
    {0x02010, 0x0027F1FF, 0x001DF29F},
    {0x08040, 0x1C012601, 0x26011C01},
    {0x080A4, 0x0AC00178, 0x1AC00178},
    {0x080B0, 0x00E80000, 0x01380000},
    {0x080B4, 0x01380000, 0x00E80000},
    {0x080B8, 0x013F00EF, 0x00EF013F},
    {0x080C0, 0x01FF0000, 0x029F0000},
    {0x080C4, 0x027F0000, 0x01DF0000},
    {0x08264, 0x00EF0000, 0x013F0000},
    {0x08268, 0x013F0000, 0x00EF0000},
    {0x0E020, 0x01CC0014, 0x026C0014},
    {0x0E028, 0x01CC0014, 0x026C0014},
    {0x0E024, 0x026C0014, 0x01CC0014},
    {0x0E02C, 0x026C0014, 0x01CC0014},
    {0x1B02C, 1, 0},
    {0x1B030, 1, 0},
    {0x24034, 0x02000280, 0x01E002A0},
    {0x2E080, 0x02000280, 0x01E002A0},
    {0x25000, 0x0000C00C, 0x0008000C},
    {0x25004, 0x00000140, 0x00010000},
    {0x2E054, 0x340, 0x380},
    {0x2E078, 0x340, 0x380},
    {0x2F040, 0, 1},
    {0x2F068, 0, 1},
    {0x2F0D0, 0xF00, 0x140},
    {0x2F0D8, 0x00280780, 0x01E000A0},
    {0x2F0FC, 0x1000, 0x540},
    {0x2F104, 0x00280800, 0x007802A0},
    {0x2F110, 0, 1},
    {0x2F188, 0, 1},
};

// Both sets write the same words, inside blocks that reach the engine, in
// the per-block counts of the engine's tuning; only the geometry words
// differ, and the 640 x 480 set writes ten write-DMA words more.
TEST(GlentRearRegs, DeviceSetsWriteTheirBlocksAndDifferOnlyInGeometry) {
  auto a = Sentinel(), b = Sentinel();
  RegsUpdate_RearSdofZorvutaCommon(a.get());
  RegsUpdate_RearSdofZorvuza(b.get());
  std::vector<uint32_t> wa = Written(*a), wb = Written(*b);
  EXPECT_EQ(wa.size(), 3016u);
  EXPECT_EQ(wb.size(), 3006u);
  // Checking the first set is enough: the counts at the end of this test show that every word of
  // the second set is also written by the first.
  for (uint32_t off : wa) EXPECT_TRUE(Copied(off)) << std::hex << "word 0x" << off << " never reaches the engine";

  struct Block {
    uint32_t begin, end, zorvuta, zorvuza;
  };
  Block const blocks[] = {{0x00000, 0x01000, 84, 84},   {0x01000, 0x02000, 160, 160}, {0x02000, 0x03000, 84, 84},
                          {0x03000, 0x04000, 160, 160}, {0x08000, 0x09000, 115, 115}, {0x09000, 0x0A000, 525, 525},
                          {0x0A000, 0x0B000, 29, 29},   {0x0B000, 0x0C000, 491, 491}, {0x0D000, 0x0E000, 491, 491},
                          {0x0E000, 0x0F000, 15, 15},   {0x0F000, 0x19000, 330, 330}, {0x1B000, 0x1C000, 12, 12},
                          {0x1C000, 0x1D000, 2, 2},     {0x1D000, 0x1E000, 463, 463}, {0x24000, 0x25000, 5, 5},
                          {0x25000, 0x26000, 3, 3},     {0x26000, 0x27000, 1, 1},     {0x2E000, 0x2F000, 12, 12},
                          {0x2F000, 0x30000, 34, 24}};
  auto count = [](std::vector<uint32_t> const& w, Block const& k) {
    size_t n = 0;
    for (uint32_t off : w) n += off >= k.begin && off < k.end;
    return n;
  };
  size_t inBlocks = 0;
  for (Block const& k : blocks) {
    EXPECT_EQ(count(wa, k), k.zorvuta) << std::hex << "block 0x" << k.begin;
    EXPECT_EQ(count(wb, k), k.zorvuza) << std::hex << "block 0x" << k.begin;
    inBlocks += count(wa, k);
  }
  // The counts add up to the total, so no write falls outside the listed blocks.
  EXPECT_EQ(inBlocks, wa.size());

  for (GeometryWord const& g : kGeometry) {
    EXPECT_EQ(a->at(g.offset), g.zorvuta) << std::hex << "word 0x" << g.offset;
    EXPECT_EQ(b->at(g.offset), g.zorvuza) << std::hex << "word 0x" << g.offset;
  }
  // The second set writes 3006 words, and the 34 rows of kGeometry all differ between the devices.
  // That leaves 2972 equal words, so a difference outside that table breaks this count.
  size_t same = 0;
  for (uint32_t off : wb) same += a->at(off) == b->at(off);
  EXPECT_EQ(same, 2972u);
  struct Extra {
    uint32_t offset, value;
  };
  // These ten words are the gap between 3016 and 3006, all in the 0x2F000 block, where the counts
  // are 34 and 24.
  Extra const extras[] = {{0x2F0E0, 1},     {0x2F10C, 1},         {0x2F138, 0},     {0x2F14C, 0},
                          {0x2F160, 0},     {0x2F174, 0},         {0x2F150, 0x3C0}, {0x2F158, 0x00A001E0},
                          {0x2F178, 0x100}, {0x2F180, 0x02800080}};
  for (Extra const& e : extras) {
    EXPECT_EQ(a->at(e.offset), e.value) << std::hex << "word 0x" << e.offset;
    EXPECT_EQ(b->at(e.offset), kUnset) << std::hex << "word 0x" << e.offset;
  }
}

// The unit-0 output fit, against the formulas, for windows that widen,
// heighten or already match the target and for a window left of the origin.
TEST(GlentRearRegs, ScaleRgsFitsTheRgWindowIntoTheTarget) {
  struct Case {
    int x0, x1, y0, y1;
    double fitW, fitH;
    uint16_t outW, outH;
  };
  Case const cases[] = {
      {0, 232, 0, 312, 360, 640, 1920, 1080},   // the 640 x 480 device's window: sy wins
      {0, 312, 0, 232, 360, 640, 1920, 1080},   // the turned window
      {0, 312, 0, 232, 640, 360, 1280, 720},    // sx wins
      {0, 232, 0, 312, 240, 320, 640, 480},     // equal scales
      {-8, 200, 4, 300, 360, 640, 1000, 2000},  // signed fields
  };
  auto round = [](double v) { return static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5); };
  auto field = [](uint32_t word, unsigned lo, unsigned width) {
    // The width of 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    return (word >> lo) & (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1);
  };
  // Cuts a signed value to a two's complement field, so -8 in ten bits is 0x3F8. The width has to
  // stay below 32.
  auto bits = [](int64_t v, unsigned width) { return static_cast<uint32_t>(v) & ((1u << width) - 1); };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.x0 * 1000 + c.x1);
    auto img = Sentinel();
    // The bits around the two ten-bit fields are set on purpose: the code under test has to mask
    // them off and then extend the sign, as the window starting at -8 needs.
    img->at(0x080B0) = bits(c.x0, 10) | bits(c.x1, 10) << 16 | 0xFC00FC00u;
    img->at(0x080B4) = bits(c.y0, 10) | bits(c.y1, 10) << 16;
    WCEDepthConfig p = Preset(12);
    p.targetWidth = c.outW, p.targetHeight = c.outH, p.targetScaledWidth = c.fitW, p.targetScaledHeight = c.fitH;
    RegsUpdate_RearSdofScaleRgs(p, img.get());

    int const w = c.x1 - c.x0 + 8, h = c.y1 - c.y0 + 8;
    // The larger scale wins, so the window covers the fit size both ways. In the first case the
    // window is 240 x 320, the scales are 360/240 = 1.5 and 640/320 = 2, so s = 2. Then ox = 6.5 +
    // (1920 - 480) / 2 = 726.5 and oy = 6.5 + (1080 - 640) / 2 = 226.5.
    double const s = std::max(c.fitW / w, c.fitH / h);
    double const ox = (3.25 - c.x0) * s + (c.outW - s * w) / 2;
    double const oy = (3.25 - c.y0) * s + (c.outH - s * h) / 2;
    uint32_t const* r = img->word + 0x0D000 / 4;
    auto at = [&](uint32_t off) { return r[off / 4]; };
    // Offsets carry 12 fraction bits. The scale is stored twice over in different precision: with
    // 24 fraction bits in the four words below, and with 17 in the eight words from 0x214 on.
    for (uint32_t off : {0x124u, 0x1A4u}) EXPECT_EQ(field(at(off), 0, 25), bits(round(4096 * ox), 25));
    for (uint32_t off : {0x128u, 0x1A8u}) EXPECT_EQ(field(at(off), 0, 25), bits(round(4096 * oy), 25));
    for (uint32_t off : {0x100u, 0x180u, 0x110u, 0x190u})
      EXPECT_EQ(field(at(off), 0, 26), bits(round(16777216.0 * s), 26));
    for (uint32_t off = 0x214; off <= 0x2F4; off += 0x20)
      EXPECT_EQ(field(at(off), 0, 23), bits(round(131072.0 * s), 23));
    for (uint32_t off = 0x030; off <= 0x03C; off += 4) {
      EXPECT_EQ(field(at(off), 0, 11), static_cast<uint32_t>(w / 2));
      EXPECT_EQ(field(at(off), 16, 11), static_cast<uint32_t>(h / 2));
    }
    // Only the two ten-bit fields may change; the bits around them must keep the value they had
    // before the call.
    EXPECT_EQ(at(0x040), (kUnset & ~0x03FF03FFu) | static_cast<uint32_t>(w / 2) | static_cast<uint32_t>(h / 2) << 16);
    // 0x7F6 is -10 as a signed 11-bit field. The upper field ends 9 past the output width, 1929
    // for a width of 1920.
    EXPECT_EQ(field(at(0x0C0), 0, 11), 0x7F6u);
    EXPECT_EQ(field(at(0x0C0), 16, 11), c.outW + 9u);
    EXPECT_EQ(field(at(0x0A0), 0, 11), c.outW / 2u);
    EXPECT_EQ(field(at(0x0A0), 16, 11), c.outH / 2u);
    // The last column and row are stored modulo 1024, so 1920 x 1080 gives 1919 - 1024 = 895 and
    // 1079 - 1024 = 55.
    EXPECT_EQ(at(0x00C), (kUnset & ~0x03FF03FFu) | ((c.outW - 1u) % 1024) | ((c.outH - 1u) % 1024) << 16);
    EXPECT_EQ(at(0x000), (kUnset & ~7u) | 3u);
    // The 25 words are 2 + 2 offsets, 4 + 8 scales, 4 half-size words and the five single words at
    // 0x040, 0x0C0, 0x0A0, 0x00C and 0x000. A write anywhere else in the image raises the count.
    EXPECT_EQ(Written(*img).size(), 2u + 25u);  // the two window words and the fields
  }
  // The 640 x 480 device's window in preset 12: the Part's worked figures.
  auto img = Sentinel();
  // The device set has to run first, because the fit reads its window from 0x080B0 and 0x080B4,
  // which this call fills.
  RegsUpdate_RearSdofZorvutaCommon(img.get());
  RegsUpdate_RearSdofScaleRgs(Preset(12), img.get());
  EXPECT_EQ(img->at(0x0D100) & 0x3FFFFFF, 0x02000000u);
  EXPECT_EQ(img->at(0x0D124) & 0x1FFFFFF, static_cast<uint32_t>(726.5 * 4096));
  EXPECT_EQ(img->at(0x0D128) & 0x1FFFFFF, static_cast<uint32_t>(226.5 * 4096));
  EXPECT_EQ(img->at(0x0D00C) & 0x03FF03FF, 895u | 55u << 16);
  EXPECT_EQ((img->at(0x0D0C0) >> 16) & 0x7FF, 1929u);
}

// Each rear preset: its device, its own words and whether the output fit
// runs; other modes leave the image alone.
TEST(GlentRearRegs, EachRearModePicksItsDeviceWordsAndFit) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl* impl = gen.Impl();
    ASSERT_TRUE(gen.Ready());
    struct Mode {
      unsigned mode;
      // turned selects the 480 x 640 device's set, and fit tells whether the output fit runs after
      // it.
      bool turned, fit;
      uint32_t word, value;  // one word the mode changes
    };
    Mode const modes[] = {{11, false, false, 0x1B02C, 3},         {12, false, true, 0x24020, 0x028001E0},
                          {13, true, true, 0x1B02C, 0},           {14, false, false, 0x00010, 0x0027F16F},
                          {15, false, true, 0x08264, 0x00B70000}, {16, true, true, 0x080B8, 0x00B3013F}};
    for (Mode const& m : modes) {
      SCOPED_TRACE(m.mode);
      WCEDepthConfig p = Preset(m.mode);
      // p lives for one round only, so the pointer has to be set again for each mode.
      impl->depthCfg = &p;
      for (uint32_t& w : impl->regs->word) w = kUnset;
      EXPECT_EQ(impl->ProduceRearSDoFConfig(), 0);
      glentRegs_t const& img = *impl->regs;
      EXPECT_EQ(img.at(m.word), m.value);
      EXPECT_EQ(img.at(0x2F0E0) == kUnset, m.turned);  // only the 640 x 480 set writes it
      // Mode 16 puts its own value over the device's word here; the other modes keep what their
      // device set wrote.
      EXPECT_EQ(img.at(0x0E024), m.mode == 16 ? 0x01540014u : m.turned ? 0x01CC0014u : 0x026C0014u);
      auto dev = Sentinel();
      (m.turned ? RegsUpdate_RearSdofZorvuza : RegsUpdate_RearSdofZorvutaCommon)(dev.get());
      // 0x0D100 is one of the scale words of the output fit. It differs from the plain device set
      // exactly when the fit has run.
      EXPECT_EQ(img.at(0x0D100) != dev->at(0x0D100), m.fit);
    }
    // 10 and 17 sit directly on either side of the rear modes 11 to 16, and 255 is the largest
    // value the mode field takes. All of them must succeed without a single write.
    for (unsigned mode : {0u, 10u, 17u, 255u}) {
      WCEDepthConfig p = Preset(0);
      p.mode = static_cast<uint8_t>(mode);
      impl->depthCfg = &p;
      for (uint32_t& w : impl->regs->word) w = kUnset;
      EXPECT_EQ(impl->ProduceRearSDoFConfig(), 0);
      EXPECT_TRUE(Written(*impl->regs).empty()) << mode;
    }
  });
}

// The rear path's DMA words: with no channel bits only the read addresses
// and the start and enable bits change; the channel bits take their sizes
// from the RG window, unit 0's output size and the read-side source word.
TEST(GlentRearRegs, RearDmaSetUpTakesItsSizesFromTheImage) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl* impl = gen.Impl();
    ASSERT_TRUE(gen.Ready());
    WCEDepthConfig p = Preset(13);
    impl->depthCfg = &p;
    // With all bits set, each bit the set-up clears becomes visible. The two read addresses
    // replace the bits from 6 upwards and leave the low six set, hence the 3F at the end of both
    // words.
    for (uint32_t& w : impl->regs->word) w = 0xFFFFFFFFu;
    EXPECT_EQ(impl->ProduceRearSDoFDmaConfig(), 0);
    struct Word {
      uint32_t offset, value;
    };
    Word const changed[] = {{0x2E050, 0x00A0003F}, {0x2E074, 0x0140003F}, {0x24010, 0xFFFFFFFE},
                            {0x24018, 0xFFFFFFFE}, {0x24000, 0xFFFFFFFC}, {0x26000, 0xFFFFFFFE}};
    size_t n = 0;
    for (uint32_t off = 0; off < kGlentRegsBytes; off += 4) n += impl->regs->at(off) != 0xFFFFFFFFu;
    EXPECT_EQ(n, 6u);
    for (Word const& w : changed) EXPECT_EQ(impl->regs->at(w.offset), w.value) << std::hex << w.offset;

    p.dmaMode = 0x073F;  // bits 0-5 and 8-10
    impl->scaledInputWidth = 1000, impl->scaledInputHeight = 600;
    // PresetVintal rewrites the whole image, so the three size words below have to be set after
    // it.
    PresetVintal(impl->regs);
    impl->regs->at(0x080B8) = 0x00EF013F;                 // 320 x 240
    // The ten-bit fields hold last indices: 0x1FF is 511, hence 512, and 0x3F7 is -9, hence a
    // height of -8.
    impl->regs->at(0x0D00C) = 0x000001FF | 0x3F7u << 16;  // 512 x -8: signed fields
    impl->regs->at(0x24020) = 0x0123FF9C;                 // width -100, height 0x123
    EXPECT_EQ(impl->ProduceRearSDoFDmaConfig(), 0);
    struct Channel {
      uint32_t record;
      // The stride counts steps of 64 and sits from bit 6 upwards in the word at +0x18, so that
      // word reads as the stride itself.
      int32_t strideUnits;
      uint32_t w, h;
      uint32_t address;  // 0: kept
    };
    // std::ceil rounds towards plus infinity, so a negative stride shrinks: 500 gives 8 steps, but
    // -50 gives 0 and not -1.
    auto ceil64 = [](int v) { return static_cast<int32_t>(std::ceil(v / 64.0)); };
    Channel const channels[] = {
        {0x2F0B8, ceil64(500), 250, 600, 0},
        {0x2F0E4, ceil64(-50), static_cast<uint32_t>(-25) & 0x3FFF, 0x123, 0},
        {0x2F188, ceil64(640), 320, 240, 0x1E00000},
        {0x2F1B0, ceil64(640), 320, 240, 0x5000000},
        {0x2F1D8, ceil64(320), 160, 240, 0x5A00000},
        {0x2F068, ceil64(2 * 512), 512, static_cast<uint32_t>(-8) & 0x3FFF, 0x2800000},
        {0x2F090, ceil64(512), 256, static_cast<uint32_t>(-8) & 0x3FFF, 0x4600000},
        {0x2F040, ceil64(2 * 512), 512, static_cast<uint32_t>(-8) & 0x3FFF, 0x3200000},
        {0x2F110, 1000, 8000, 1, 0x3C00000},
    };
    glentRegs_t const& img = *impl->regs;
    for (Channel const& c : channels) {
      SCOPED_TRACE(c.record);
      EXPECT_EQ(img.at(c.record) & 1, 1u);
      EXPECT_EQ((img.at(c.record + 0x18) >> 6) & 0xFFFFFF, static_cast<uint32_t>(c.strideUnits) & 0xFFFFFF);
      EXPECT_EQ(img.at(c.record + 0x20) & 0x3FFF, c.w & 0x3FFF);
      EXPECT_EQ((img.at(c.record + 0x20) >> 16) & 0x3FFF, c.h);
      // Rows with address 0 skip this check. For the others the low six bits are masked off, as
      // they are not part of the address.
      if (c.address != 0) {
        EXPECT_EQ(img.at(c.record + 0x14) & ~0x3Fu, c.address);
      }
    }
    // The terms add up to 0x39F80C. The comparison is exact, so an enable bit for anything that
    // was not requested fails as well.
    EXPECT_EQ(img.at(0x25000),
              (0x80000u | 0x100000u | 0x200000u | 0x800u | 0x2000u | 0x1000u | 0x10000u | 0x4004u | 0x8008u) & ~2u);
  });
}

}  // namespace
