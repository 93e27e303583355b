// The back-end scaler driver in a shadow configuration: its register fields
// for a table of settings, the steps and coefficient sets of an output, the
// refusals, the DMA channels, the two command buffers of the warp processor,
// and the loading of the block's processors with the drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "drivers/ISPBES/CISPBESProcDrvVuno.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "fwtest/board_test.h"
#include "isp_warp.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPBESScalerDrvVuno;
using BESScalerDriver = fwtest::BoardTest;

// Scaler 0 and scaler 1 registers.
constexpr u32 kCtl[2] = {0x10000, 0xF000}, kSrc[2] = {0x10004, 0xF004}, kOut[2] = {0x10008, 0xF008};
// Arrays here are indexed by scaler number. Scaler 1 has its crop and step registers right after
// its output size, while those of scaler 0 sit after its coefficient tables, so an offset for one
// scaler cannot be derived from the other by a constant distance.
constexpr u32 kCropX[2] = {0x105A4, 0xF00C}, kCropY[2] = {0x105AC, 0xF014};
constexpr u32 kStepX[2] = {0x105A8, 0xF010}, kStepY[2] = {0x105B0, 0xF018};
// A coefficient table takes 72 words, 0x120 bytes, and the four tables of a scaler abut: 0x10010 +
// 0x120 = 0x10130. A write past the end of one table therefore lands in the next.
constexpr u32 kLumaH[2] = {0x10010, 0xF01C}, kLumaV[2] = {0x10130, 0xF13C};
constexpr u32 kChromaH[2] = {0x10250, 0xF25C}, kChromaV[2] = {0x10370, 0xF37C};

// The offset is in bytes and n counts 32-bit words, so n = 72 covers 0x120 bytes.
std::vector<u32> Words(Cfg& c, u32 offset, u32 n) {
  std::vector<u32> v;
  for (u32 i = 0; i < n; ++i) v.push_back(Word(c, offset + 4 * i));
  return v;
}

// Builds the register image expected for a 16.16 step, from the same table the driver's sets are
// compared with. The u16 cast matters: a negative coefficient widened directly to u32 would carry
// ones in the upper half, while the registers hold it zero-extended.
std::vector<u32> Set(u32 step) {
  i16 const* s = AlgoMisc::mBESCoeffTable[AlgoMisc::BESIndex(step)];
  std::vector<u32> v;
  for (u32 i = 0; i < Drv::kCoeffs; ++i) v.push_back(u16(s[i]));
  return v;
}

// Both scalers' block registers, to see that a refused call changed nothing.
std::vector<u32> Block(Cfg& c) {
  // 0x128 words reach 0xF49F, just beyond the last table of scaler 1, which ends at 0xF49B. Scaler
  // 0 needs two ranges because its warp select, crop and step words start at 0x105A0.
  std::vector<u32> v = Words(c, 0xF000, 0x128);
  std::vector<u32> w = Words(c, 0x10000, 0x131), x = Words(c, 0x105A0, 6);
  v.insert(v.end(), w.begin(), w.end());
  v.insert(v.end(), x.begin(), x.end());
  return v;
}

// Runs the body in a board task against a new shadow configuration and driver. The ASSERT inside
// the lambda leaves just the lambda, and the outer one leaves just this helper, so a caller's
// later checks still run after a failure here.
template <typename F>
void WithDriver(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        // The processors' load flags and instance count are reached through static calls and so
        // are not tied to one driver object. Forgetting them before the driver is built keeps one
        // test from depending on what ran before it.
        CISPBESProcDrvVuno::Forget();
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        // Declared before the driver, which is given its address, so that the driver is destroyed
        // first.
        Cfg shadow("S", nullptr, 0, 0);
        Drv d("BESProcDrv00", nullptr, &shadow);
        body(shadow, d);
      },
      {}, 20 * board::kSecond));
}

TEST_F(BESScalerDriver, ResetDefaultsBothScalersDisabledCachesInvalid) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Bit 0 set means disabled, as the enable cases of the field table show. 0x7E0 is the value 7
    // in both three-bit fields at bits 5 and 8.
    EXPECT_EQ(Word(s, kCtl[1]), 0x7E1u);
    EXPECT_EQ(Word(s, kCtl[0]), 0x27E2u | 1u);  // disabled by the reset
    for (u32 k = 0; k < 2; ++k) {
      // Sizes pack the height in the upper half and the width in the lower: 0x01E0 is 480 and
      // 0x0280 is 640.
      EXPECT_EQ(Word(s, kSrc[k]), 0x01E00280u);
      EXPECT_EQ(Word(s, kOut[k]), 0x01E00280u);
      // Steps are 16.16 fixed point, so 0x10000 is a ratio of 1.0.
      EXPECT_EQ(Word(s, kStepX[k]), 0x10000u);
      EXPECT_EQ(Word(s, kStepY[k]), 0x10000u);
      EXPECT_EQ(Words(s, kLumaH[k], 72), Set(0x10000));
      EXPECT_EQ(Words(s, kChromaV[k], 72), Set(0x10000));
      // 0xFF marks a cache entry that matches no set. The tables already hold the 1.0 set at this
      // point, but the first output still has to write its own.
      for (u32 w = 0; w < 3; ++w) EXPECT_EQ(d.CachedCoeffSet(k, w), 0xFFu);
    }
    EXPECT_EQ(d.Section(), 24u);
    // Inputs 0 and 3 give 19 and 16, counting down; 4 is past the range and gives 0.
    EXPECT_EQ(d.radScaleVodoToVuno(0), 19u);
    EXPECT_EQ(d.radScaleVodoToVuno(3), 16u);
    EXPECT_EQ(d.radScaleVodoToVuno(4), 0u);
    // The reset writes the shadow configuration's dirty range of the block.
    EXPECT_LE(s.Section(24).dirtyLow, 0x10000u);
    // 0x105B3 is the last byte of scaler 0's vertical step at 0x105B0, so the upper bound counts
    // bytes inclusively.
    EXPECT_GE(s.Section(24).dirtyHigh, 0x105B3u);
  });
}

// One register write of the driver: a word seeded before the call, the call,
// and the word expected after it.
struct sFieldCase {
  char const* what;
  // The seed decides what a row can prove: ones reveal bits that the call must clear or keep,
  // zeros reveal bits that it must set.
  u32 offset, seed;
  std::function<void(Drv&)> call;
  u32 expected;
};

TEST_F(BESScalerDriver, RegisterFieldsForATableOfSettings) {
  // The expected words follow from field widths. A source width of 0x2345 is cut to 13 bits,
  // giving 0x0345; a crop of 0x7ABC to 14 bits, giving 0x3ABC; a step of 0x1FFFFFF to 24 bits,
  // giving 0xFFFFFF. Taps are stored minus one, so 4 taps put 3 in both fields, and a warp value
  // of 0xD keeps its low three bits, 5.
  std::vector<sFieldCase> const cases = {
      {"enable scaler 0", kCtl[0], 0xFFFFFFFF, [](Drv& d) { d.EnableScaler(true, 0); }, 0xFFFFFFFE},
      {"disable scaler 1", kCtl[1], 0x0, [](Drv& d) { d.EnableScaler(false, 1); }, 0x1},
      {"source size keeps 13-15, 29-31", kSrc[1], 0xFFFFFFFF, [](Drv& d) { d.SetSrcSize(0x2345, 0x1FFF, 1); },
       0xE000E000 | 0x1FFF0345},
      {"crop x", kCropX[0], 0xFFFFFFFF, [](Drv& d) { d.SetScalerCropStart(0x7ABC, 5, 0); }, 0xC0000000 | 0x3ABC0000},
      {"crop y", kCropY[1], 0x0000FFFF, [](Drv& d) { d.SetScalerCropStart(5, 0x123, 1); }, 0x01230000},
      {"step keeps the top byte", kStepX[1], 0xAB000000, [](Drv& d) { d.SetDDAStep(0x1FFFFFF, 0x18000, 1); },
       0xABFFFFFF},
      {"vertical step", kStepY[0], 0x0, [](Drv& d) { d.SetDDAStep(1, 0x18000, 0); }, 0x18000},
      {"vertical taps 4", kCtl[0], 0xFFFFFFFF, [](Drv& d) { d.SetScalerVertNumTap(4, 0); },
       (0xFFFFFFFF & ~0x7E0u) | 3u << 5 | 3u << 8},
      {"warp config scaler 1", kCtl[1], 0x0, [](Drv& d) { d.SetupWarpConfig(0, 0, 0, 7, 3, 0, 0, 1, 1, 0, 3, 1); },
       0x7E0},
      {"warp config scaler 0", kCtl[0], 0xFFFFC01F,
       [](Drv& d) { d.SetupWarpConfig(0, 0, 0, 0xD, 2, 0, 0, 0, 1, 0, 0, 0); },
       0xFFFFC01F | 5u << 5 | 5u << 8 | 2u << 11 | 1u << 13},
      {"warp select keeps 3-31", 0x105A0, 0xFFFFFFF8,
       [](Drv& d) { d.SetupWarpConfig(0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 2, 1); }, 0xFFFFFFFE},
      {"unknown scaler enables nothing", kCtl[0], 0x5, [](Drv& d) { d.EnableScaler(true, 2); }, 0x5},
      {"unknown scaler steps nothing", kStepX[0], 0x5, [](Drv& d) { d.SetDDAStep(9, 9, 7); }, 0x5},
  };
  WithDriver(this, [&](Cfg& s, Drv& d) {
    for (sFieldCase const& c : cases) {
      // The rows share one driver and shadow, so the register is seeded again for each row and the
      // order of rows does not matter.
      s.WriteRegValue(c.offset, c.seed);
      c.call(d);
      EXPECT_EQ(Word(s, c.offset), c.expected) << c.what;
    }
  });
  EXPECT_TRUE(Has("EnableScaler(): Scaler 2 is not supported in Vuno's BES."));
}

TEST_F(BESScalerDriver, OutputSizeStepsAndCoefficientSets) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // 1920 -> 1280 across, 1080 -> 720 down, two-plane format 5 with extra lines.
    d.SetOutputPictureSizeFormat(1920, 1080, 1280, 720, 8, 5, 1, 1, 0, true, 0, 20, false);
    // The 8 extra lines are added to the height written to the register: 720 + 8 = 728.
    EXPECT_EQ(Word(s, kOut[0]), 1280u | (728u << 16));
    EXPECT_EQ(Word(s, kCtl[0]) & 0x1F, 0x1Fu);  // disabled, two-plane, format 20, both flags
    // 1920 / 1280 and 1080 / 720 are both 1.5, which is 0x18000 in 16.16.
    EXPECT_EQ(Word(s, kStepX[0]), 0x18000u);
    EXPECT_EQ(Word(s, kStepY[0]), 0x18000u);
    EXPECT_EQ(Words(s, kLumaH[0], 72), Set(0x18000));
    EXPECT_EQ(Words(s, kChromaH[0], 72), Set(0x18000));
    EXPECT_EQ(Words(s, kLumaV[0], 72), Set(0x18000));
    // The vertical chroma set is chosen for twice the luma step, 1.5 x 2 = 3.0, while the step
    // register itself keeps 1.5.
    EXPECT_EQ(Words(s, kChromaV[0], 72), Set(0x30000));  // chroma subsampled vertically

    // The same sizes again: the tables are not rewritten.
    s.WriteRegValue(kLumaH[0], 0x1234), s.WriteRegValue(kLumaV[0], 0x1234), s.WriteRegValue(kChromaV[0], 0x1234);
    d.SetOutputPictureSizeFormat(1920, 1080, 1280, 720, 8, 5, 1, 1, 0, true, 0, 20, false);
    // The marker survives because the cached set equals the wanted one. A rewrite would have put
    // the first coefficient back.
    EXPECT_EQ(Word(s, kLumaH[0]), 0x1234u);
    EXPECT_EQ(Word(s, kLumaV[0]), 0x1234u);
    EXPECT_EQ(Word(s, kChromaV[0]), 0x1234u);

    // A unit vertical step on format 4 loads the chroma set of 2.0; the
    // downscale beyond 4 is capped; single-plane format 1 keeps bit 4 clear.
    d.SetOutputPictureSizeFormat(4000, 480, 640, 480, 0, 4, 0, 1, 1, true, 0, 0x10, false);
    // 4000 / 640 is 6.25, which is limited to 4.0, and the horizontal luma set below is chosen
    // from the limited step as well.
    EXPECT_EQ(Word(s, kStepX[1]), 0x40000u);
    EXPECT_EQ(Word(s, kStepY[1]), 0x10000u);
    EXPECT_EQ(Words(s, kLumaV[1], 72), Set(0x10000));
    EXPECT_EQ(Words(s, kChromaV[1], 72), Set(0x20000));
    EXPECT_EQ(Words(s, kLumaH[1], 72), Set(0x40000));
    d.SetOutputPictureSizeFormat(640, 480, 320, 240, 0, 1, 1, 1, 1, false, 0, 0x10, false);
    EXPECT_EQ(Word(s, kCtl[1]) & 0x1E, 0x8u);
    // 640 / 320 would give 0x20000; the value left by the previous call shows that the step was
    // not computed into the register.
    EXPECT_EQ(Word(s, kStepX[1]), 0x40000u);  // without the coefficient flag the steps stay

    // A reset forgets the caches: the next output rewrites its tables.
    d.Reset();
    d.SetOutputPictureSizeFormat(1920, 1080, 1280, 720, 8, 5, 1, 1, 0, true, 0, 20, false);
    EXPECT_EQ(Words(s, kLumaH[0], 72), Set(0x18000));
  });
}

// A refusal has to come before the first register write, and it must leave the coefficient cache
// alone too: a cache entry set without its table would make a later valid output skip loading that
// table.
TEST_F(BESScalerDriver, RefusedOutputsChangeNothing) {
  struct sCase {
    char const* what;
    u32 inW, inH, outW, outH;
    u16 extra;
    u32 format, scaler;
    char const* log;
  };
  // The height limit applies to the sum with the extra lines: 8190 alone fits in 13 bits, but 8190
  // + 4 = 8194 exceeds 8191.
  std::vector<sCase> const cases = {
      {"zero width", 1920, 1080, 0, 720, 0, 4, 0, "output 0x720"},
      {"zero height", 1920, 1080, 1280, 0, 0, 4, 1, "output 1280x0"},
      {"wider than the input", 1280, 720, 1920, 720, 0, 4, 0, "output 1920x720"},
      {"taller than the input", 1280, 720, 1280, 1080, 0, 5, 1, "output 1280x1080"},
      {"height with extra lines beyond 13 bits", 9000, 9000, 4000, 8190, 4, 4, 1, "(+4 lines)"},
      {"single plane on scaler 0", 1920, 1080, 1280, 720, 0, 2, 0, "Does not support 1 plane for Vintal WARP"},
      {"scaler 2", 1920, 1080, 1280, 720, 0, 4, 2, "SetOutputPictureSizeFormat(): Scaler 2 is not supported"},
  };
  std::vector<char const*> logs;
  WithDriver(this, [&](Cfg& s, Drv& d) {
    // Taken once before the loop, so a change made by one case also shows up in the cases after
    // it.
    std::vector<u32> const before = Block(s);
    for (sCase const& c : cases) {
      d.SetOutputPictureSizeFormat(c.inW, c.inH, c.outW, c.outH, c.extra, c.format, 1, 1, c.scaler, true, 0, 20, false);
      EXPECT_EQ(Block(s), before) << c.what;
      for (u32 w = 0; w < 3; ++w) EXPECT_EQ(d.CachedCoeffSet(c.scaler, w), 0xFFu) << c.what;
    }
  });
  for (sCase const& c : cases) EXPECT_TRUE(Has(c.log)) << c.what;
}

TEST_F(BESScalerDriver, CoefficientTablesReadBackSignedAndOtherScalersRefused) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    short in[72], out[72];
    // The values run from -32000 to 71 * 911 - 32000 = 32681. They fit a short, differ from one
    // another and cover both signs, so swapped entries or a lost sign would show.
    for (int i = 0; i < 72; ++i) in[i] = short(i * 911 - 32000);
    using Access = int (Drv::*)(short*, u32, bool);
    // The accessors share one signature, so pointers to members let a single loop drive them. The
    // offset also tells which scaler a row uses.
    struct {
      Access op;
      u32 offset;
    } const tables[] = {{&Drv::ScalerCoeffYHorzAccess, kLumaH[1]},
                        {&Drv::ScalerCoeffYVertAccess, kLumaV[0]},
                        {&Drv::ScalerCoeffCHHorzAccess, kChromaH[1]},
                        {&Drv::ScalerCoeffCHVertAccess, kChromaV[0]}};
    for (auto const& t : tables) {
      // Scaler 0's tables lie above 0x10000 and scaler 1's below it.
      u32 scaler = t.offset >= 0x10000 ? 0 : 1;
      u32 next = Word(s, t.offset + 4 * 72);  // the word after the table is left alone
      ASSERT_EQ((d.*t.op)(in, scaler, true), 0);
      // The first input, -32000, is expected as 0x00008300. Reading it back must restore the sign,
      // which the memcmp below checks.
      EXPECT_EQ(Word(s, t.offset), u32(u16(in[0])));  // zero-extended
      EXPECT_EQ(Word(s, t.offset + 4 * 72), next);
      std::memset(out, 0, sizeof out);
      ASSERT_EQ((d.*t.op)(out, scaler, false), 0);
      EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
      EXPECT_EQ((d.*t.op)(out, 2, false), -1);
    }
  });
  EXPECT_TRUE(Has("ScalerCoeffYHorzAccess(): Scaler 2 is not supported in Vuno's BES."));
  EXPECT_TRUE(Has("ScalerCoeffCHVertAccess(): Scaler 2 is not supported in Vuno's BES."));
}

TEST_F(BESScalerDriver, InputSourcesAndDmaChannels) {
  // Set up by hand instead of through WithDriver, because this driver also takes a DMA manager.
  ASSERT_TRUE(RunInTask(
      [&] {
        CISPBESProcDrvVuno::Forget();
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg s("S", nullptr, 0, 0);
        // Like the configuration, the manager is declared before the driver that is given its
        // address, so it outlives the driver.
        CISPLogicalDMAManagerVuno m("M", nullptr);
        Drv d("BESProcDrv01", nullptr, &s, &m);
        // Sources 3 on scaler 1 and 4 on scaler 0 expect a select word of 0. The same source
        // number can mean different words on the two scalers: 3 gives 0 on one and 0x1C on the
        // other.
        struct {
          u8 scaler, source;
          u32 word;
        } const sources[] = {{1, 0, 0x0F}, {1, 2, 0x1B}, {1, 3, 0}, {0, 1, 0x1A}, {0, 3, 0x1C}, {0, 4, 0}};
        EXPECT_EQ(Drv::InputSourceRegister(0), 0x150u + 4 * 14);
        EXPECT_EQ(Drv::InputSourceRegister(1), 0x150u + 4 * 13);
        for (auto const& c : sources) {
          d.ConfigInputSource(c.scaler, c.source);
          EXPECT_EQ(Word(s, Drv::InputSourceRegister(c.scaler)), c.word) << int(c.scaler) << "/" << int(c.source);
          EXPECT_EQ(s.PipeSelect(c.scaler == 0 ? 14 : 13), c.word);  // what the bank gets with the section
        }

        // Maps the driver's 16 DMA slots to the manager's channel numbers; 0 stands for an empty
        // slot, for which the driver returns null.
        u32 const ids[16] = {91, 82, 86, 0, 0, 87, 89, 93, 94, 0, 0, 92, 84, 0, 0, 0};
        for (u32 i = 0; i < 16; ++i) EXPECT_EQ(d.Dma(i), ids[i] ? m.GetDma(ids[i]) : nullptr) << i;

        // Slot 1 is channel 82 in the table above, so the three calls are checked on that one
        // channel object.
        d.SetInputDMASize(1000, 500, 7, 1);
        d.SetInputDMAAddress(reinterpret_cast<void*>(0x80001234ull), 2048, 1);
        d.EnableDMAInput(true, 1);
        CISPLogicalDMAVuno* in = m.GetDma(82);
        EXPECT_EQ(in->width, 1000u);
        EXPECT_EQ(in->height, 500u);
        EXPECT_EQ(in->format, 7u);
        EXPECT_EQ(in->sizeValid, 1u);
        EXPECT_EQ(in->buffer, 0x80001234ull);
        EXPECT_EQ(in->stride, 2048u);
        EXPECT_EQ(in->startOffset, 0u);
        EXPECT_EQ(in->enable, 1u);
        d.SetInputDMASize(1, 1, 1, 16);  // beyond the table: logged, nothing written
        // Slot 3 is empty, so the call has to return without touching a channel.
        d.EnableDMAInput(true, 3);       // an empty slot

        d.SetDMATransferAddress(reinterpret_cast<void*>(0x80010067ull), reinterpret_cast<void*>(0x80020046ull), 4096,
                                2048, 1);
        d.EnableDMAOutput(true, false, 1);
        CISPLogicalDMAVuno *y = m.GetDma(93), *c = m.GetDma(94);
        // Output addresses are split at a 64-byte boundary: 0x80010067 gives the buffer 0x80010040
        // and a start offset of 0x27.
        EXPECT_EQ(y->buffer, 0x80010040ull);
        EXPECT_EQ(y->startOffset, 0x27u);
        EXPECT_EQ(y->stride, 4096u);
        EXPECT_EQ(c->buffer, 0x80020040ull);
        // 0x80020046 leaves a remainder of 6, and the second plane stores half of it, 3.
        EXPECT_EQ(c->startOffset, 3u);  // half the remainder
        EXPECT_EQ(c->stride, 2048u);
        // The two enable flags act separately on the output's pair of channels.
        EXPECT_EQ(y->enable, 1u);
        EXPECT_EQ(c->enable, 0u);
        EXPECT_NE(m.GetDma(87)->buffer, 0x80010040ull);  // output 0 untouched
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(Has("SetInputDMASize(): DMA 16 is not a BES DMA"));
}

// The homography of a band: a scale, a shift and a slight perspective.
void Homography(float* h, float sx, float sy, float tx, float ty, float w) {
  // Row-major order: the third column holds the shift, and the last row makes the divisor w * y +
  // 1, so the perspective varies with the row and not with the column.
  float const m[9] = {sx, 0, tx, 0, sy, ty, 0, w, 1};
  std::memcpy(h, m, sizeof m);
}

// Copied with memcpy because the buffers are byte arrays and one test reads them from an odd
// address, where a cast pointer would be misaligned.
i32 I32(u8 const* p) {
  i32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// The ISP model's warp reads the command buffer the driver writes: each
// band's rows land where its homography sends them (a shift in band 0, a
// zoom with a perspective row in band 1), within the buffer's 1/16 pixel.
TEST_F(BESScalerDriver, TheModelsWarpReadsTheCommandBufferAsItsBandsTransforms) {
  // Static, so the lambda can fill them without captures and the checks can read them after the
  // task has ended.
  static std::vector<float> out, want;
  static bool parsed = false, warped = false;
  WithDriver(this, [](Cfg&, Drv& d) {
    float h[18];
    Homography(h, 1.0f, 1.0f, 4.5f, -2.25f, 0.0f);
    Homography(h + 9, 0.9f, 0.95f, 6.0f, 3.0f, 1.0f / 4096);
    u8 buf[256];
    u32 n = 0;
    // 96 x 128 output: 3 tiles across; two bands of 64 rows.
    ASSERT_EQ(d.SetWarperM3DmaBuffer(h, 2, 64, 160, 160, 96, 128, 0, 0, 0, buf, sizeof buf, &n), 0);
    isp::warp::Mesh mesh;
    parsed = isp::warp::ParseMesh(buf, n, &mesh);
    std::vector<float> in(160 * 160);
    // A plane linear in x and y is reproduced exactly by linear interpolation, so a difference in
    // the output measures the error of the sample position.
    for (u32 y = 0; y < 160; ++y)
      for (u32 x = 0; x < 160; ++x) in[y * 160 + x] = float(3 * x + 5 * y);
    // The expected values are never below 0, so a pixel left at -1 misses by at least 1 and fails
    // the 0.6 limit.
    out.assign(96 * 128, -1);
    warped = isp::warp::WarpPlaneByMesh(in.data(), 160, 160, 160, out.data(), 96, 128, 96, mesh);
    // Within a band the processor blends its top and bottom boundaries: band
    // 0's bottom is band 1's homography at row 64.
    want.assign(96 * 128, 0);
    for (u32 y = 0; y < 128; ++y)
      for (u32 x = 0; x < 96; ++x) {
        float const* top = h + (y < 64 ? 0 : 9);
        // Both bands end on band 1's homography: band 0 at row 64, and band 1 at row 128, because
        // there is no third one.
        float const* bottom = h + 9;
        double const y0 = y < 64 ? 0 : 64, fy = (y - y0) / 64.0;
        auto at = [&](float const* m, double yy, int r) { return m[3 * r] * x + m[3 * r + 1] * yy + m[3 * r + 2]; };
        double p[3];
        // The numerators and the divisor are interpolated first and divided afterwards. Dividing
        // at the boundaries and blending the quotients would give other positions inside a band
        // with perspective.
        for (int r = 0; r < 3; ++r) p[r] = at(top, y0, r) + (at(bottom, y0 + 64, r) - at(top, y0, r)) * fy;
        // Samples off the input clamp to its edge.
        double const u = std::fmin(std::fmax(p[0] / p[2], 0.0), 159.0);
        double const v = std::fmin(std::fmax(p[1] / p[2], 0.0), 159.0);
        want[y * 96 + x] = float(3 * u + 5 * v);
      }
  });
  EXPECT_TRUE(parsed);
  EXPECT_TRUE(warped);
  double worst = 0;
  for (size_t i = 0; i < out.size(); ++i) worst = std::fmax(worst, std::fabs(out[i] - want[i]));
  // An error of 1/16 pixel on both axes changes the value by (3 + 5) / 16 = 0.5, and the limit
  // leaves a little room for rounding.
  EXPECT_LT(worst, 0.6);  // 1/16 pixel on a plane of slope 3 and 5
  // The shift sends the first pixel to (4.5, -2.25); y clamps to 0, which leaves 13.5.
  EXPECT_NEAR(out[0], 3 * 4.5 + 5 * 0, 0.6);  // row 0 clamps y at the top edge
}

TEST_F(BESScalerDriver, WarpCommandBufferPointsAndRefusals) {
  WithDriver(this, [](Cfg&, Drv& d) {
    float h[18];
    Homography(h, 1.0f, 1.0f, 2.0f, 3.0f, 0.0f);
    Homography(h + 9, 0.5f, 2.0f, -1.0f, 0.0f, 1.0f / 1024);
    u8 buf[256];
    std::memset(buf, 0xEE, sizeof buf);
    u32 n = 0;
    // Output 100 wide: 4 tiles across (x = 0 and 128); two bands of 64 lines.
    ASSERT_EQ(d.SetWarperM3DmaBuffer(h, 2, 64, 200, 200, 100, 128, 0x11, 0x22, 0x1234, buf, sizeof buf, &n), 0);
    // Counted in words: 2 for the header and 3 for each of the 6 points, 20 in total. Two bands
    // need three rows of points, with two points in a row.
    EXPECT_EQ(n, 2u + 6 * 2 + 6);
    EXPECT_EQ((std::vector<u32>(buf, buf + 8)), (std::vector<u32>{0x34, 0x12, 4, 4, 4, 2, 0x11, 0x22}));
    // A point holds x and y before the perspective division, in 1/16 pixel, and W - 1 in 16.16.
    // For point 2, x = 0.5 * 0 - 1 = -1 is stored as -16, y = 2 * 64 = 128 as 2048, and W - 1 = 64
    // / 1024 as 4096.
    struct {
      u32 point;
      i32 x, y, w;
    } const points[] = {
        {0, 2 * 16, 3 * 16, 0},              // band 0, y 0, x 0
        {1, 130 * 16, 3 * 16, 0},            // band 0, x 128
        {2, -16, 128 * 16, 65536 / 16},      // band 1, y 64: W = 1 + 64/1024
        {3, 63 * 16, 128 * 16, 65536 / 16},  // x 128
        {4, -16, 256 * 16, 65536 / 8},       // the bottom edge, y 128, band 1's homography
        {5, 63 * 16, 256 * 16, 65536 / 8},
    };
    for (auto const& p : points) {
      // The points follow the 8 header bytes and take 12 bytes each.
      u8 const* q = buf + 8 + 12 * p.point;
      EXPECT_EQ((std::vector<i32>{I32(q), I32(q + 4), I32(q + 8)}), (std::vector<i32>{p.x, p.y, p.w})) << p.point;
    }
    EXPECT_EQ(buf[4 * n], 0xEE);  // nothing past the words

    // Rows per band above the tile rows: the header alone.
    ASSERT_EQ(d.SetWarperM3DmaBuffer(nullptr, 0, 64, 200, 200, 100, 128, 0, 0, 6, buf, 8, &n), 0);
    // With the header alone, neither homographies nor bands are needed, and an 8-byte buffer is
    // just enough.
    EXPECT_EQ(n, 2u);

    // Test mode 1: every W becomes c / 4 + 1 with c advancing per call.
    d.WarpTestModeSet(1);
    std::vector<i32> ws;
    for (int call = 0; call < 5; ++call) {
      ASSERT_EQ(d.SetWarperM3DmaBuffer(h, 1, 64, 200, 200, 100, 128, 0, 0, 0, buf, sizeof buf, &n), 0);
      // The third word of the first point, its W - 1.
      ws.push_back(I32(buf + 8 + 8));
    }
    // The stored values are c / 4 in 16.16 for c = 1, 2, 3, 0, 1, so the counter wraps after four
    // calls.
    EXPECT_EQ(ws, (std::vector<i32>{16384, 32768, 49152, 0, 16384}));
    // Mode 2 only on a reduction of more than 5 both ways.
    d.WarpTestModeSet(2);
    ASSERT_EQ(d.SetWarperM3DmaBuffer(h, 1, 64, 200, 200, 100, 128, 0, 0, 0, buf, sizeof buf, &n), 0);
    // 200 to 100 is a reduction of 2, so the plain W of 1 stays and is stored as 0. The next call
    // reduces by 10 across and about 7.8 down, which passes the threshold.
    EXPECT_EQ(I32(buf + 16), 0);
    ASSERT_EQ(d.SetWarperM3DmaBuffer(h, 1, 64, 1000, 1000, 100, 128, 0, 0, 0, buf, sizeof buf, &n), 0);
    EXPECT_EQ(I32(buf + 16), i32((3 * 0.3 * 0.25 + 0.2 - 1.0) * 65536));
    d.WarpTestModeSet(0);

    // Refusals leave the buffer and the count as they were.
    float bad[9];
    Homography(bad, 1, 1, 0, 0, 0);
    bad[4] = NAN;
    // The limits are met just past their edge: two bands need 20 words and the short buffer offers
    // 19, and 8192 columns make 256 tiles of 32, one above the largest count that a byte holds.
    struct {
      char const* what;
      float const* h;
      u32 bands, outW, bytes;
    } const refused[] = {
        {"non-finite", bad, 1, 100, sizeof buf},
        {"short buffer", h, 2, 100, 4 * 19},
        {"no homographies", nullptr, 1, 100, sizeof buf},
        {"zero output width", h, 1, 0, sizeof buf},
        {"more than 255 tiles across", h, 1, 8192, sizeof buf},
    };
    for (auto const& r : refused) {
      std::memset(buf, 0xEE, sizeof buf);
      // An arbitrary count that a successful call would replace, so a refusal that still writes
      // the count is noticed.
      n = 77;
      EXPECT_EQ(d.SetWarperM3DmaBuffer(r.h, r.bands, 64, 200, 200, r.outW, 128, 0, 0, 0, buf, r.bytes, &n), -1)
          << r.what;
      EXPECT_EQ(n, 77u) << r.what;
      EXPECT_EQ(buf[0], 0xEE) << r.what;
    }
  });
  EXPECT_TRUE(Has("non-finite homography"));
  EXPECT_TRUE(Has("buffer too small"));
}

TEST_F(BESScalerDriver, GDCCommandBufferLayout) {
  WithDriver(this, [](Cfg&, Drv& d) {
    i16 table[256];
    for (int i = 0; i < 256; ++i) table[i] = i16(i * 100 - 12800);
    // The 4 spare bytes make room for the start at offset 1 and for a guard byte after the last
    // word.
    std::vector<u8> buf(Drv::kGDCWords * 4 + 4, 0xEE);
    sBTRect const rect{10, 20, 1000, 500};
    u32 n = 0;
    // 1000 x 700: 32 tiles across (1024 columns), 22 down (704 lines).
    ASSERT_EQ(d.SetGDCM3Buffer(1000, 700, &rect, -5, 70000, 9, table, buf.data() + 1, Drv::kGDCWords * 4, &n), 0);
    // 141 words are 564 bytes: 20 of header, 512 for the 256 table entries and 32 for the four
    // corners.
    EXPECT_EQ(n, 141u);
    u8 const* b = buf.data() + 1;  // an odd address: written bytewise
    EXPECT_EQ((std::vector<u32>(b, b + 8)), (std::vector<u32>{6, 0, 32, 22, 32, 22, 0, 0}));
    EXPECT_EQ(I32(b + 8), -5);
    EXPECT_EQ(I32(b + 12), 70000);
    EXPECT_EQ((std::vector<u32>(b + 16, b + 20)), (std::vector<u32>{8, 8, 9, 12}));
    EXPECT_EQ(std::memcmp(b + 20, table, 512), 0);
    // The corners belong to the whole tile grid and not to the picture, so they go beyond the
    // rectangle: 10 + 1000 * 1024 / 1000 = 1034 across and about 522.86 down. In 1/16 pixel, cut
    // to integers, that is 16544 and 8365.
    double const x1 = 10 + 1000.0 * 1024 / 1000, y1 = 20 + 500.0 * 704 / 700;
    std::vector<u32> corners;
    for (int i = 0; i < 8; ++i) corners.push_back(u32(I32(b + 532 + 4 * i)));
    // The order is top left, top right, bottom left, bottom right, with x before y.
    EXPECT_EQ(corners, (std::vector<u32>{160, 320, u32(x1 * 16), 320, 160, u32(y1 * 16), u32(x1 * 16), u32(y1 * 16)}));
    EXPECT_EQ(buf[1 + 564], 0xEE);

    n = 5;
    EXPECT_EQ(d.SetGDCM3Buffer(0, 700, &rect, 0, 0, 0, table, buf.data(), 564, &n), -1);
    // 560 bytes is one word short of the layout. In the next call, 8200 columns would need 257
    // tiles, more than a byte can hold.
    EXPECT_EQ(d.SetGDCM3Buffer(1000, 700, &rect, 0, 0, 0, table, buf.data(), 560, &n), -1);
    EXPECT_EQ(d.SetGDCM3Buffer(8200, 700, &rect, 0, 0, 0, table, buf.data(), 564, &n), -1);
    EXPECT_EQ(n, 5u);
    d.SetGDCOpticalCenter(1, 2, 0);
    d.EnableGDC(true, 0);
    EXPECT_EQ(d.GDCFlag(), 1u);
  });
  EXPECT_TRUE(Has("Obsolete function, use SetGDCM3Buffer() instead"));
}

TEST_F(BESScalerDriver, ProcessorsLoadWithTheFirstDriverAndStopWithTheLast) {
  // One snapshot of the static load flags, both control registers, a marker word in the sensor
  // program memory and the instance count. The snapshots are taken inside the task and compared
  // after it.
  struct sState {
    bool warp, sensor;
    u32 warpControl, sensorControl, marker, count;
  };
  std::vector<sState> states;
  ASSERT_TRUE(RunInTask(
      [&] {
        CISPBESProcDrvVuno::Forget();
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg s("S", nullptr, 0, 0);
        auto snap = [&] {
          states.push_back(
              {CISPBESProcDrvVuno::WarpLoadedGet(), CISPBESProcDrvVuno::SensorLoadedGet(),
               board_read32(CISPBESProcDrvVuno::kControl), board_read32(CISPBESProcDrvVuno::kSensorControl),
               board_read32(CISPBESProcDrvVuno::kSensorProgramBase + 0x1000), CISPBESProcDrvVuno::InstanceCount()});
        };
        // Allocated with new so that the test decides when each driver ends, as the count and the
        // stop depend on that order.
        Drv* a = new Drv("BESProcDrv00", nullptr, &s);
        snap();                                                                  // 0: loaded
        // Loading leaves this word at 0, so the marker tells a processor that kept running from
        // one that was loaded again, which the flags and control registers alone cannot show.
        board_write32(CISPBESProcDrvVuno::kSensorProgramBase + 0x1000, 0xABCD);  // a marker a reload clears
        Drv* b = new Drv("BESProcDrv01", nullptr, &s);
        snap();  // 1: not reloaded
        delete a;
        snap();  // 2: still running
        // Suspending stops both processors but keeps the instance count at 1 and the program
        // memory as it was; resuming loads the program again, which clears the marker.
        CISPBESProcDrv::suspendFunc();
        snap();  // 3: suspended
        CISPBESProcDrv::resumeFunc();
        snap();  // 4: reloaded
        delete b;
        snap();  // 5: stopped
        // Built without a configuration, it does not raise the instance count either.
        Drv standIn("bes", nullptr);
        snap();  // 6: a stand-in loads nothing
      },
      {}, 20 * board::kSecond));
  // Stops here if the task ended early, since the checks below index the snapshots directly.
  ASSERT_EQ(states.size(), 7u);
  // Both processors are expected to be in the same state, so one loaded flag and one control value
  // are compared with the pair: 1 while running and 14 when stopped.
  auto is = [](sState const& s, bool loaded, u32 control, u32 marker, u32 count) {
    return s.warp == loaded && s.sensor == loaded && s.warpControl == control && s.sensorControl == control &&
           s.marker == marker && s.count == count;
  };
  EXPECT_TRUE(is(states[0], true, 1, 0, 1));
  EXPECT_TRUE(is(states[1], true, 1, 0xABCD, 2));
  EXPECT_TRUE(is(states[2], true, 1, 0xABCD, 1));
  EXPECT_TRUE(is(states[3], false, 14, 0xABCD, 1));
  EXPECT_TRUE(is(states[4], true, 1, 0, 1));
  EXPECT_TRUE(is(states[5], false, 14, 0, 0));
  EXPECT_TRUE(is(states[6], false, 14, 0, 0));
}

}  // namespace
