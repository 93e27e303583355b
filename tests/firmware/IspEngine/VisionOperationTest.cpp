// The descriptor, resize and convolution operation: its register images as
// PIO writes, its buffer bindings, its result reads, and a resize run on the
// ISP model against a reference computed from the model's definition
// (platform/isp/README.md, "Vision engines").
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "EngineServer.h"
#include "GradientCells.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board_test.h"
#include "isp_model.h"
#include "lumo/CBuffer.h"

namespace {

using VisionOperation = fwtest::BoardTest;
using Op = CIspOperationVuno_Hog_Res_Conv;
using enginetest::Engine;
using enginetest::SharedBlock;

// A host primitive with its fields set by byte offset.
struct Primitive {
  // The vector starts zero-filled, so a field that no test sets reads as 0, which the stages take
  // as off or first choice. The tests hand the whole vector to the operation, the 64 spare bytes
  // included.
  std::vector<u8> bytes = std::vector<u8>(Op::kPrimBytes + 64);
  // Copies through memcpy because the offset need not be aligned for a u32. There is no range
  // check: at + 4 has to stay within the vector.
  void U32(u32 at, u32 v) { std::memcpy(&bytes[at], &v, 4); }
  void U16(u32 at, u16 v) { std::memcpy(&bytes[at], &v, 2); }
  u32 Get(u32 at) const {
    u32 v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  // The index counts words, so D(15, v) writes 60 bytes into the array at kDescD.
  void D(u32 i, u32 v) { U32(Op::kPrimDesc + Op::kDescD + 4 * i, v); }
  // The indices of this array begin at 3: R(3) lands on kDescR3 itself and R(6) 12 bytes later. An
  // index below 3 would write into the words before the array.
  void R(u32 k, u32 v) { U32(Op::kPrimDesc + Op::kDescR3 + 4 * (k - 3), v); }
  // Unlike D and R, this takes a byte offset into the convolution record, not a word index, so
  // filter k of a per-filter array is written as base + 4 * k.
  void P(u32 offset, u32 v) { U32(Op::kPrimConv + offset, v); }
};

// The register writes of an operation's PIO list, by register offset.
std::map<u32, u32> Registers(CIspOperationVuno const& op) {
  // Walks the list packet by packet: a header word, then its data words. The header holds a
  // register offset in words and a count less one. Offset 0x601A with count 2 means three words
  // for 0x18068, 0x1806C and 0x18070, and the walk moves on by four. A register written twice
  // keeps its last value, as it would on the engine.
  std::map<u32, u32> m;
  for (u32 at = 0; at < op.PioUsed();) {
    PIODMA_PacketHeader_u h{op.PioList()[at]};
    u32 n = h.bits.count + 1;
    for (u32 k = 0; k < n; ++k) m[(h.bits.offset << 2) + 4 * k] = op.PioList()[at + 1 + k];
    at += n + 1;
  }
  return m;
}

// Runs the body in a board task with an engine around it. The tests copy what they need into
// locals inside the body and check most of it afterwards, because the operations and clients built
// there are gone once it returns.
template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  // A fatal failure here, or an ASSERT inside the body, leaves just that function; the calling
  // test still goes on to its own checks. That is why many captured locals start at values those
  // checks reject, such as 0 calls or -2.
  ASSERT_TRUE(t->RunInTask(
      [&] {
        // Built before the body and destroyed after it, so the clients and operations the body
        // creates as locals have the engine for their whole life.
        Engine e;
        body(e);
      },
      {}, 10 * board::kSecond));
}

// An untiled 0..64 x 0..32 region of 8-pixel cells (code 4) is a 9 x 5
// grid, and with blocks (D[8]) 7 x 3; the 24 words at 0x14578 pack as the
// table says, and the counts are written back into the primitive.
TEST_F(VisionOperation, TheDescriptorStagePacksItsWordsAndCountsItsGrid) {
  Primitive p;
  p.U32(Op::kPrimFlags, 1);
  p.U32(Op::kPrimWidth, 640), p.U32(Op::kPrimHeight, 480);
  p.U16(Op::kPrimDesc + Op::kDescConfigure, 1);
  p.U16(Op::kPrimDesc + Op::kDescOutputWanted, 1);
  // D[15] is the cell size code and D[14] the number of bins. D[8] turns on blocks and D[3] adds
  // one word to a cell, which is what makes the 73 below odd.
  p.D(15, 4), p.D(14, 9), p.D(7, 1), p.D(16, 1), p.D(0, 0), p.D(3, 1), p.D(8, 1);
  // The region runs from (0, 0) to (64, 32). With 8-pixel cells that is 64 / 8 + 1 = 9 columns and
  // 32 / 8 + 1 = 5 rows, since a cell is counted at the far edge as well.
  p.D(17, 0), p.D(18, 0), p.D(19, 64), p.D(20, 32);
  // Some of these values are wider than their register fields on purpose of the check: D[25] =
  // 0x3FF arrives as 0x1FF, so a missing mask would spill into neighbouring bits.
  p.D(21, 0x1ABC), p.D(22, 0x1F), p.D(23, 0x12345678), p.D(25, 0x3FF), p.D(26, 0x155), p.D(27, 0x7);
  p.U16(Op::kPrimDesc + Op::kDescG, 0xBEEF);
  // Both arrays have 4-byte elements, though F is filled one byte at a time. Index 2 + k skips the
  // first two words of E, which are set separately below.
  for (u32 k = 0; k < 9; ++k) {
    p.bytes[Op::kPrimDesc + Op::kDescF + 4 * k] = u8(0x10 + k);
    p.U32(Op::kPrimDesc + Op::kDescE + 4 * (2 + k), 0x100 + k);  // only the low 8 bits reach the register
  }
  p.U32(Op::kPrimDesc + Op::kDescE, 0xFFFFF), p.U32(Op::kPrimDesc + Op::kDescE + 4, 0xFFFFFFF);
  std::map<u32, u32> regs;
  u32 src = 0, sec0 = 0, dest = 0, perCell = 0, perRow = 0, rows = 0;
  OnBoard(this, [&](Engine&) {
    // The operation works on the primitive's own bytes and writes the grid counts back into them,
    // so p has to outlive this call and is read again after the task.
    Op op("Desc", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
    ASSERT_TRUE(op.Ready());
    regs = Registers(op);
    src = op.DataSource(), sec0 = op.SectionAt(0), dest = op.Destination(0);
    perCell = op.DescWordsPerCell(), perRow = op.DescWordsPerRow(), rows = op.DescRows();
    EXPECT_EQ(op.SectionCount(), 1u);
    EXPECT_EQ(op.PipeSelect(20), 32u);
  });
  EXPECT_EQ(src, 31u);
  EXPECT_EQ(sec0, 30u);
  EXPECT_EQ(dest, 552u);
  // The counts are read from the primitive, not from the operation, which is what proves the
  // write-back.
  u32 const desc = Op::kPrimDesc + Op::kDescCounts;
  EXPECT_EQ(p.Get(desc + 8), 9u);   // grid columns
  EXPECT_EQ(p.Get(desc + 12), 5u);  // grid rows
  // Words per cell: D[7] with D[1] clear: 4 x 2 x 9 bins, plus D[3].
  EXPECT_EQ(perCell, 73u);
  // A row is counted in blocks, not cells: the 9 x 5 grid gives 7 x 3 blocks, two fewer each way.
  // One row is therefore 7 * 73 = 511 words, while the primitive still receives the grid's 9 and
  // 5.
  EXPECT_EQ(perRow, 7u * 73u);
  EXPECT_EQ(rows, 3u);
  // at() throws when a register was never written, so a word missing from the list fails the test
  // instead of reading as 0.
  auto W = [&](u32 i) { return regs.at(0x14578 + 4 * i); };
  // Worked out, the word is 0x8C099: the enable bit, cell code 4 from bit 1, 9 bins from bit 4,
  // and three single-bit options at 14, 15 and 19.
  EXPECT_EQ(W(0), 1u | 4u << 1 | 9u << 4 | 1u << 14 | 1u << 15 | 1u << 19);
  EXPECT_EQ(W(1), 640u | 480u << 16);
  EXPECT_EQ(W(2), 0u);
  EXPECT_EQ(W(3), 64u | 32u << 16);
  EXPECT_EQ(W(4), 0x1ABCu);
  // This word and the next two are masked: the sources are longer runs of ones, cut here to 13, 24
  // and 4 bits.
  EXPECT_EQ(W(5), 0x1FFFu);
  EXPECT_EQ(W(6), 0xFFFFFFu);
  EXPECT_EQ(W(7), 0xFu);
  EXPECT_EQ(W(8), 0x12345678u);
  // For k = 3 the word is 0x00030013: 0x13 from F in the low half, and 0x103 cut to 3 in the high
  // half.
  for (u32 k = 0; k < 9; ++k) EXPECT_EQ(W(10 + k), (0x10u + k) | k << 16) << k;
  // 0x3FF is cut to nine bits before it goes into the upper half, next to 0x155 in the lower.
  EXPECT_EQ(W(19), 0x155u | 0x1FFu << 16);
  EXPECT_EQ(W(20), 0xBEEFu | 7u << 16);
  EXPECT_EQ(W(21), 1u | 1u << 16);
  EXPECT_EQ(W(22), 9u | 5u << 16);
  EXPECT_EQ(W(23), 73u);
  // The resize not configured: pass-through with the input size twice.
  EXPECT_EQ(regs.at(0x145D8), 1u);
  EXPECT_EQ(regs.at(0x145DC), 640u | 480u << 16);
  EXPECT_EQ(regs.at(0x145E0), 640u | 480u << 16);
  // Looks the register up with count() because it must be absent: the pass-through form stops
  // after the two sizes and writes no further resize word.
  EXPECT_EQ(regs.count(0x145E4), 0u);
}

// A convolution-only primitive: source 34, destination 558, sections 32 and
// 31; the 440-word image from 0x18068 with its fixed words, the head and
// tail blocks and the coefficient count for the coefficient DMA.
TEST_F(VisionOperation, AConvolutionOnlyPrimitivePacksTheEngineImage) {
  Primitive p;
  p.U32(Op::kPrimFlags, 2);
  // The field holds the number of filters less one, so a zeroed primitive means one filter, not
  // none.
  p.P(0x18, 3);  // four filters
  // The kernel is 5 wide and 3 high. The fields at 0x28 and 0x2C are factors less one, so 1 and 0
  // stand for 2 and 1 in the coefficient count.
  p.P(0x30, 5), p.P(0x34, 3), p.P(0x28, 1), p.P(0x2C, 0);
  p.P(0x2DC, 320), p.P(0x2E0, 240), p.P(0x40, 316), p.P(0x44, 238), p.P(0x0C, 7), p.P(0x14, 0xABC);
  // The arrays at 0x160 and 0x1A0 hold one word for each of 16 filters, being 0x40 bytes apart.
  // Index 2 and index 15 check a middle entry of the first two and the last entry of the third.
  p.P(0x160 + 4 * 2, 5), p.P(0x1A0 + 4 * 2, 1), p.P(0x1E4 + 4 * 15, 0xCAFEF00D);
  // Deliberately unequal to the 120 coefficients the kernel and filter fields work out to, so that
  // the check of word 141 can tell which of the two numbers was packed.
  p.U16(Op::kPrimCoefBytes, 60);
  std::map<u32, u32> regs;
  u32 src = 0, count = 0, line = 0;
  std::vector<u32> secs;
  OnBoard(this, [&](Engine&) {
    Op op("Conv", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
    ASSERT_TRUE(op.Ready());
    regs = Registers(op);
    src = op.DataSource(), count = op.CoefficientCount(), line = op.ConvLineLength();
    // The sections are copied in order, since the order itself is checked: 32 comes before 31.
    for (u32 i = 0; i < op.SectionCount(); ++i) secs.push_back(op.SectionAt(i));
    EXPECT_EQ(op.Destination(0), 558u);
    EXPECT_EQ(op.PipeSelect(24), 37u);
  });
  EXPECT_EQ(src, 34u);
  EXPECT_EQ(secs, (std::vector<u32>{32, 31}));
  auto W = [&](u32 i) { return regs.at(0x18068 + 4 * i); };
  EXPECT_EQ(W(0), 1u | 3u << 8 | 0xABCu << 16);
  // The width takes the low 15 bits and the height starts at bit 15: 320 and 240 give 0x780140.
  EXPECT_EQ(W(1), 320u | 240u << 15);
  EXPECT_EQ(W(2), 7u);
  // Height in the low bits, width from bit 6 and the factor field of 0x28 at bit 19, together
  // 0x80143.
  EXPECT_EQ(W(3), 3u | 5u << 6 | 1u << 19);
  // Two per-filter arrays share one word: 5 from the array at 0x160 and, at bit 7, the 1 from the
  // array at 0x1A0. Filter 2 reads 0x85.
  EXPECT_EQ(W(5 + 2), 5u | 1u << 7);
  EXPECT_EQ(W(143 + 15), 0xCAFEF00Du);
  EXPECT_EQ(W(138), 316u | 238u << 15);
  // This is the primitive's own byte count, not the computed 120 that CoefficientCount returns.
  EXPECT_EQ(W(141), 60u);
  EXPECT_EQ(W(277), 1u);
  for (u32 i = 345; i <= 360; ++i) EXPECT_EQ(W(i), 1u) << i;
  EXPECT_EQ(W(412), 1u);
  EXPECT_EQ(W(418), 15u);
  // The last word of the image is 0, and at() makes its presence part of the check: the image has
  // to be written to its full length, zeros included.
  EXPECT_EQ(W(439), 0u);
  // The registers from here to 0x187F8 lie outside the image, which spans 0x18068 to 0x18744, so
  // they come from the separate head and tail blocks.
  EXPECT_EQ(regs.at(0x18000), 320u);
  EXPECT_EQ(regs.at(0x18004), 240u);
  EXPECT_EQ(regs.at(0x18010), 1u);
  EXPECT_EQ(regs.at(0x18018), 238u);
  EXPECT_EQ(regs.at(0x187F4), 5u);
  EXPECT_EQ(regs.at(0x187F8), 4u * 316u);
  // 5 wide x 3 high x 4 filters x the factors 2 and 1 = 120.
  EXPECT_EQ(count, 5u * 3u * 4u * 2u * 1u);
  EXPECT_EQ(line, 4u * 316u);
}

// A match primitive (kind 4) with match 1 only: the 440-word image packs
// the record's pre-packed words, the post-processing clamps its shift sum,
// the coefficient count and the kept output follow the filters, the
// run-time model's estimate is kept (-1 without a model), and a kernel
// placed beyond its row (the geometry check) leaves it unready.
TEST_F(VisionOperation, AMatchStagePacksItsImageAndPostProcessing) {
  // The two rows sit outside the narrow clamp range of -256 to 255 on either side: 300 becomes
  // 255, and -300 becomes -256, which is 0x1FFF00 in the 21-bit field.
  struct Case {
    i32 offset;
    u32 pp13;
  } const clamps[] = {{300 - 0, 255}, {-300, u32(-256) & 0x1FFFFF}};
  std::vector<u32> secs;
  std::map<u32, u32> regs[2];
  int estimates[2] = {0, 0}, noModel = 0;
  u32 roundedQ = 0, roundedAF = 0;
  u32 coef = 0, line = 0, height = 0;
  // Starts true so that a task which never gets as far as the bad kernel fails the check instead
  // of passing it.
  bool invalidReady = true;
  // Builds a fresh match primitive for a given shift sum and kernel width, so the cases below can
  // patch single words without touching one another.
  auto primitive = [](i32 shiftSum, u32 kernelWidth) {
    std::vector<u8> p(Op::kMatchPrimBytes);
    auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
    auto put16 = [&](u32 at, u16 v) { std::memcpy(&p[at], &v, 2); };
    u32 const m = Op::kMatch1;
    put(0, 2), put(4, 320), put(8, 240);
    // The filter count, again less one, sits at bit 14 here and moves to bit 8 of the image's
    // first word; the 5 moves from bit 2 to bit 16.
    put(m + 0x2C, 1u | 2u << 14 | 1u << 23 | 0x5u << 2);  // on, 3 filters, bit 23
    put(m + 0x30, 3u << 23 | kernelWidth << 10 | 1u << 5 | 1u << 3);  // 3 high, 2 x 2 factors
    put(m + 0x60 + 4 * 1, 0xC);  // filter 1 takes no coefficients
    put(m + 0x168 + 4 * 2, 1);   // filter 2 writes no output
    put(m + 0x44, 0), put(m + 0x4C, 316), put(m + 0x50, 238), put(m + 0x7CC, 320), put(m + 0x7D0, 240);
    put(m + 0x7D4, 1u | 1u << 5);  // post-processing on, f = 1
    // A negative sum goes into the 17-bit field at 0x7F0 and a positive one into the 16-bit field
    // at 0x7DA, with the other left 0. For -300 the field holds 0x1FED4.
    put(m + 0x7F0, shiftSum >= 0 ? 0u : u32(shiftSum) & 0x1FFFF);
    put16(m + 0x7DA, u16(shiftSum >= 0 ? shiftSum : 0));
    put(m + 0x7E0, 100), put(m + 0x7E4, 50);
    // The weight is kept as a magnitude with its sign elsewhere: 7 in its own field and the
    // negation at bit 5 of the record's first word. The stage joins them into one signed register
    // value.
    put(m + 0, 1u << 5), put16(m + 0x0C, 7);  // first weight negated
    return p;
  };
  OnBoard(this, [&](Engine&) {
    for (u32 n = 0; n < 2; ++n) {
      // The model is not passed to the operation; its being alive while the operation is built is
      // what yields an estimate. It is destroyed at the end of each pass, so the operation built
      // after the loop finds none and reports -1.
      CIspConvPerfModelVuno model(0);
      std::vector<u8> p = primitive(clamps[n].offset, 5);
      Op op("Match", nullptr, p.data(), u32(p.size()), nullptr, Op::sMatchForm{});
      ASSERT_TRUE(op.Ready());
      regs[n] = Registers(op);
      estimates[n] = op.RunTimeEstimateGet();
      // Taken from the first pass alone, because the two primitives differ just in the shift sum.
      if (n == 0) {
        for (u32 i = 0; i < op.SectionCount(); ++i) secs.push_back(op.SectionAt(i));
        coef = op.MatchCoefficients(0), line = op.MatchLine(0), height = op.MatchHeight(0);
      }
    }
    std::vector<u8> p = primitive(0, 5);
    Op op("Match", nullptr, p.data(), u32(p.size()), nullptr, Op::sMatchForm{});
    noModel = op.RunTimeEstimateGet();
    // The wide clamp (bit 19) with rounding (bit 23): a = 1000, f = 15 gives
    // q = 15,000,000, rounded to 16 significant bits 15,000,064.
    std::vector<u8> r = primitive(1000, 5);
    // Same layout as the word set in the builder, replaced whole: bit 0 on, f = 15 from bit 5,
    // then the wide clamp and the rounding. 15,000,000 needs 24 bits, so keeping 16 rounds to a
    // multiple of 256: 58,593.75 goes up to 58,594, and 58,594 * 256 = 15,000,064.
    u32 const ppWord = 1u | 15u << 5 | 1u << 19 | 1u << 23;
    std::memcpy(&r[Op::kMatch1 + 0x7D4], &ppWord, 4);
    Op rounded("Match", nullptr, r.data(), u32(r.size()), nullptr, Op::sMatchForm{});
    std::map<u32, u32> rr = Registers(rounded);
    roundedQ = rr.at(0x187B0 + 4 * 14) | rr.at(0x187B0 + 4 * 15) << 16;
    roundedAF = rr.at(0x187B0 + 4 * 13);
    // A kernel whose x offset (400) lies beyond the 320-wide row.
    std::vector<u8> wide = primitive(0, 3);
    // The temporary array gives memcpy something to read from; it lives until the end of this
    // statement, which is long enough.
    std::memcpy(&wide[Op::kMatch1 + 0x44], std::array<u32, 1>{400u}.data(), 4);
    Op bad("Match", nullptr, wide.data(), u32(wide.size()), nullptr, Op::sMatchForm{});
    invalidReady = bad.Ready();
  });
  EXPECT_EQ(secs, (std::vector<u32>{32, 31}));
  auto W = [&](u32 n, u32 i) { return regs[n].at(0x18068 + 4 * i); };
  // Bit 1 is the record's bit 23, followed by the filter count less one and the 5, in all 0x50203.
  EXPECT_EQ(W(0, 0), 1u | 1u << 1 | 2u << 8 | 5u << 16);
  EXPECT_EQ(W(0, 1), 320u | 240u << 15);
  // Same layout as the convolution image, now with both factors set, so bit 24 joins bit 19.
  EXPECT_EQ(W(0, 3), 3u | 5u << 6 | 1u << 19 | 1u << 24);
  // The two bits of 0xC move from bit 2 of the record to bit 5 of the image word: 0xC >> 2 is 3,
  // and 3 << 5 is 0x60.
  EXPECT_EQ(W(0, 5 + 1), 3u << 5);
  // The no-output mark has its own run of per-filter words starting at 71, apart from the
  // coefficient words at 5.
  EXPECT_EQ(W(0, 71 + 2), 1u << 2);
  EXPECT_EQ(W(0, 418), 15u);
  // 5 wide x 2 filters with coefficients x 3 high x 2 x 2.
  EXPECT_EQ(coef, 5u * 2u * 3u * 2u * 2u);
  // Here the word is the computed count, 120, unlike the primitive form, which packs the byte
  // count it was given.
  EXPECT_EQ(W(0, 141), coef);
  // Post-processing on: the kept output is its own (1 lane x 100, 50 rows).
  EXPECT_EQ(line, 100u);
  EXPECT_EQ(height, 50u);
  for (u32 n = 0; n < 2; ++n) EXPECT_EQ(regs[n].at(0x187B0 + 4 * 13), clamps[n].pp13) << n;
  // The post-processing takes in 316 x 3 values a row: filter 2 is still counted, although it is
  // marked as writing no output.
  EXPECT_EQ(regs[0].at(0x187B0 + 4), (316u * 3u) | 238u << 16);
  // The tail block carries the line length after post-processing, 100, and not the 948 that went
  // in.
  EXPECT_EQ(regs[0].at(0x187F4 + 4), 100u);
  EXPECT_EQ(regs[0].at(0x18000), 320u);
  EXPECT_EQ(regs[0].at(0x18008), 0u);
  // -7 as a 17-bit two's complement number, 0x1FFF9.
  EXPECT_EQ(regs[0].at(0x18010 + 4 * 5), u32(-7) & 0x1FFFF);
  EXPECT_GT(estimates[0], 139);
  EXPECT_EQ(noModel, -1);
  EXPECT_FALSE(invalidReady);
  // a * f = 15,000 passes whole, where the narrow clamp would have cut it to 255.
  EXPECT_EQ(roundedAF, 15000u);
  // 15,000,064 is 0xE4E200, so the low half is 0xE200.
  EXPECT_EQ(roundedQ, 15000064u & 0xFFFF);  // bits 32-35 are 0 here
  std::printf("match stage 320 x 240, 5 x 3 kernel, 3 filters: estimate %d clocks\n", estimates[0]);
}

// A template match through the engine: a zero-mean template of a pattern
// planted in a flat picture peaks where the pattern lies.
TEST_F(VisionOperation, ATemplateMatchPeaksAtThePlantedTemplate) {
  u32 const W = 96, H = 64, KW = 5, KH = 3, PX = 37, PY = 21, stride = 128;
  // The 15 coefficients add up to 0, so a flat area gives 100 * 0 = 0 and the picture's level
  // drops out of the result. They stay within -60 to 60, so adding 100 keeps the planted pixels
  // between 40 and 160, well inside a byte.
  std::vector<int8_t> t = {-60, 40, 10, -30, 50, 20, -50, 60, -40, 0, 30, -20, 45, -35, -20};
  std::vector<u8> picture(stride * H, 100);
  for (u32 j = 0; j < KH; ++j)
    for (u32 i = 0; i < KW; ++i) picture[(PY + j) * stride + PX + i] = u8(100 + t[j * KW + i]);
  std::vector<u8> p(Op::kMatchPrimBytes);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  u32 const m = Op::kMatch1;
  put(0, 2), put(4, W), put(8, H);
  // The kernel height goes to bit 23 and the width to bit 10 of one word. The value 7 at 0x3C is
  // the right shift that scales the sums down to a byte.
  put(m + 0x2C, 1), put(m + 0x30, KH << 23 | KW << 10), put(m + 0x3C, 7);
  // The output has one value for each place where the kernel fits whole: 96 - 5 + 1 = 92 across
  // and 64 - 3 + 1 = 62 down.
  put(m + 0x4C, W - KW + 1), put(m + 0x50, H - KH + 1), put(m + 0x7CC, W), put(m + 0x7D0, H);
  u32 bestX = 0, bestY = 0, best = 0, calls = 0, outDma = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Match", nullptr, p.data(), u32(p.size()), nullptr, Op::sMatchForm{});
    ASSERT_TRUE(op.Ready());
    u8* in = SharedBlock(stride * H);
    u8* coef = SharedBlock(64);
    u8* out = SharedBlock(stride * H);
    std::memcpy(in, picture.data(), picture.size());
    std::memcpy(coef, t.data(), t.size());
    _sBufferInfo input{}, c{}, o{};
    input.address = reinterpret_cast<uintptr_t>(in), input.stride = stride;
    c.address = reinterpret_cast<uintptr_t>(coef), c.stride = 64, c.width = u32(t.size()), c.height = 1;
    o.address = reinterpret_cast<uintptr_t>(out), o.stride = stride;
    // The match form has 15 slots: 0 is the input, 1 the patch list, 4 and 5 the coefficients of
    // matches 1 and 2, 12 and 13 their outputs, and 14 the merged output. Unused slots stay null.
    _sBufferInfo* slots[15] = {};
    slots[0] = &input, slots[4] = &c, slots[12] = &o;
    // Binding comes before the start and writes the chosen DMA number back into the slot's
    // description, which is where the 110 checked below comes from.
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, 15, true), 0);
    outDma = o.dmaId;
    struct D {
      // A static member is used because the client takes a plain function with a context pointer;
      // the pointer here is the counter itself.
      static int On(void* x, u32, u32, u32, u32) {
        ++*static_cast<u32*>(x);
        return 1;
      }
    };
    // Registered and unmasked before the start, so a job that finishes at once still finds its
    // callback.
    client.InterruptRegister(kIspIrqSourceDone, D::On, &calls);
    client.Unmask(kIspIrqSourceDone);
    ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
    // Waits in small steps so other tasks can run, and gives up after 200. A job that never ends
    // then shows as calls == 0 below instead of hanging the test.
    for (int i = 0; i < 200 && calls == 0; ++i) KS_delay(0, 1);
    // Scans just the 92 x 62 valid positions. The strict comparison keeps the first of equal
    // values in row order.
    for (u32 y = 0; y + KH <= H; ++y)
      for (u32 x = 0; x + KW <= W; ++x)
        if (out[y * stride + x] > best) best = out[y * stride + x], bestX = x, bestY = y;
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(outDma, 110u);
  EXPECT_EQ(bestX, PX);
  EXPECT_EQ(bestY, PY);
  // On the planted spot the sum is the sum of the squared coefficients, 21,750. Half of 128 is
  // added for rounding: 21,814 >> 7 = 170, below the clamp at 255.
  EXPECT_EQ(best, (21750u + 64) >> 7);  // the template's energy, not clamped
  std::printf("template match peak %u at (%u, %u)\n", best, bestX, bestY);
}

// Gradient-orientation cells of a picture with gradients in several
// directions through the descriptor engine, against the reference of the
// model's definition: 8-pixel cells, 9 bins, a 0..64 x 0..32 region.
TEST_F(VisionOperation, DescriptorCellsOfAGradientPictureEqualTheReference) {
  u32 const W = 128, H = 64, stride = 128, outStride = 512;
  std::vector<u8> picture(stride * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[y * stride + x] = u8((x * 3 + y * 2 + (x * x + y * y * 3) / 40) & 0xFF);
  Primitive p;
  p.U32(Op::kPrimFlags, 1), p.U32(Op::kPrimWidth, W), p.U32(Op::kPrimHeight, H);
  p.U16(Op::kPrimDesc + Op::kDescConfigure, 1), p.U16(Op::kPrimDesc + Op::kDescOutputWanted, 1);
  // With blocks (D[8]) and the extra word (D[3]) left at 0, a cell is just its 9 bins and the
  // output rows and columns are those of the 9 x 5 grid.
  p.D(16, 1), p.D(15, 4), p.D(14, 9), p.D(6, 1), p.D(2, 1);
  p.D(17, 0), p.D(18, 0), p.D(19, 64), p.D(20, 32);
  std::vector<u32> got;
  u32 cols = 0, rows = 0, perCell = 0, calls = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Hog", nullptr, p.bytes.data(), u32(p.bytes.size()), nullptr);
    ASSERT_TRUE(op.Ready());
    // The column count is not given directly: 81 words a row divided by 9 a cell gives 9. The row
    // count is needed at this point to size the output block.
    perCell = op.DescWordsPerCell(), cols = op.DescWordsPerRow() / perCell, rows = op.DescRows();
    u8* in = SharedBlock(stride * H);
    u8* out = SharedBlock(outStride * rows);
    std::memcpy(in, picture.data(), picture.size());
    _sBufferInfo input{}, desc{};
    input.address = reinterpret_cast<uintptr_t>(in), input.stride = stride;
    desc.address = reinterpret_cast<uintptr_t>(out), desc.stride = outStride;
    // The primitive form's slots are 0 for the input, 2 for the resize output, 3 for the
    // descriptor output and 5 for the convolution output.
    _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, nullptr, &desc, nullptr, nullptr};
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true), 0);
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
    for (u32 r = 0; r < rows; ++r) {
      // A row holds 81 words, or 324 bytes, and the next begins 512 bytes on; copying without the
      // gap lets the result be compared with the packed reference.
      u32 const* w = reinterpret_cast<u32 const*>(out + r * outStride);
      got.insert(got.end(), w, w + cols * perCell);
    }
  });
  EXPECT_EQ(calls, 1u);
  ASSERT_EQ(perCell, 9u);
  ASSERT_EQ(cols, 9u);
  ASSERT_EQ(rows, 5u);
  // The reference.
  auto px = [&](int x, int y) { return int(picture[std::clamp(y, 0, int(H) - 1) * stride + std::clamp(x, 0, int(W) - 1)]); };
  std::vector<u32> want(size_t(cols) * rows * perCell, 0);
  double const pi = std::acos(-1.0);
  // The grid has one column and one row more than the 64 x 32 region fills. Cell column 8 would
  // start at x = 64, where the min() with 64 leaves its loop empty, so its bins stay 0 in the
  // reference.
  for (u32 cy = 0; cy < rows; ++cy)
    for (u32 cx = 0; cx < cols; ++cx)
      for (u32 y = cy * 8; y < std::min(cy * 8 + 8, 32u); ++y)
        for (u32 x = cx * 8; x < std::min(cx * 8 + 8, 64u); ++x) {
          int gx = px(x + 1, y) - px(x - 1, y), gy = px(x, y + 1) - px(x, y - 1);
          // Without a gradient there is no direction, and the weight would be 0 in any case.
          if (gx == 0 && gy == 0) continue;
          double a = std::atan2(double(gy), double(gx));
          // Folds the angle into 0 to pi, so opposite gradients share a bin. With gx = -5 and gy =
          // 0 the angle is pi, which the second test brings back to 0, and so to bin 0.
          if (a < 0) a += pi;
          if (a >= pi) a -= pi;
          // The min() keeps an angle just short of pi from rounding into a tenth bin. For gx = gy
          // = 3 the angle is pi / 4, 9 / 4 = 2.25 picks bin 2, and 6 is added to it.
          u32 b = std::min(u32(a * 9 / pi), 8u);
          want[(size_t(cy) * cols + cx) * perCell + b] += u32(std::abs(gx) + std::abs(gy));
        }
  EXPECT_EQ(got, want);
  u32 filled = 0;
  for (u32 v : want) filled += v != 0;
  EXPECT_GT(filled, 40u);  // the gradients fill many bins, not one
}

// The reference of the model's resizer: boxes of n = step >> 16 samples.
std::vector<u8> BoxResize(std::vector<u8> const& in, u32 w, u32 h, u32 ow, u32 oh, u32 stepX, u32 stepY) {
  std::vector<u8> out(size_t(ow) * oh);
  // Steps are 16.16 fixed point: 0x40000 makes a box 4 samples wide. Both steps have to be at
  // least 0x10000, since a smaller one would leave an empty box and a division by zero.
  u32 nx = stepX >> 16, ny = stepY >> 16;
  for (u32 j = 0; j < oh; ++j)
    for (u32 i = 0; i < ow; ++i) {
      // The product is formed in 64 bits because it can pass 32: 16,384 * 0x40000 is already 2 to
      // the power 32. For i = 2 and step 0x40000 the box starts at 8.
      u32 x0 = u32((u64(i) * stepX) >> 16), y0 = u32((u64(j) * stepY) >> 16), sum = 0;
      // Samples past the right or bottom edge repeat the last column or row, so the box always has
      // nx * ny samples and the divisor needs no adjustment.
      for (u32 v = 0; v < ny; ++v)
        for (u32 u = 0; u < nx; ++u) sum += in[size_t(std::min(y0 + v, h - 1)) * w + std::min(x0 + u, w - 1)];
      // Adding half the divisor rounds to the nearest value: a 4 x 4 box with sum 1,000 gives
      // (1,000 + 8) / 16 = 63.
      out[size_t(j) * ow + i] = u8((sum + nx * ny / 2) / (nx * ny));
    }
  return out;
}

// 640 x 480 resized to 160 x 120 through the engine, bit-exact; the
// resize output is bound to DMA 104 and written back into its slot.
TEST_F(VisionOperation, AResizeRunsOnTheEngineBitExact) {
  u32 const W = 640, H = 480, OW = 160, OH = 120;
  std::vector<u8> picture(W * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[y * W + x] = u8((x * 7 + y * 13 + ((x * y) >> 5)) & 0xFF);
  Primitive p;
  p.U32(Op::kPrimFlags, 1), p.U32(Op::kPrimWidth, W), p.U32(Op::kPrimHeight, H), p.U32(Op::kPrimFormat, 0);
  p.U16(Op::kPrimDesc + Op::kDescResizeConfigure, 1);
  // R[3] is the bypass switch, off here. R[6] and R[7] are the output size, R[10] and R[11] the
  // steps of 4.0, and R[12] and R[13] their inverses, 0x4000 for 0.25. Size and steps have to
  // agree: 640 / 160 and 480 / 120 are both 4.
  p.R(3, 0), p.R(4, 1), p.R(5, 1), p.R(6, OW), p.R(7, OH), p.R(10, 0x40000), p.R(11, 0x40000), p.R(12, 0x4000),
      p.R(13, 0x4000);
  std::vector<u8> got;
  u32 dmaId = 0, calls = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Resize", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
    ASSERT_TRUE(op.Ready());
    EXPECT_EQ(op.ResizeWidth(), OW);
    u8* in = SharedBlock(W * H);
    u32 const stride = 192;  // a write block's rows start on 64-byte boundaries
    u8* out = SharedBlock(stride * OH);
    std::memcpy(in, picture.data(), W * H);
    _sBufferInfo input{}, resized{};
    input.address = reinterpret_cast<uintptr_t>(in), input.stride = W;
    resized.address = reinterpret_cast<uintptr_t>(out), resized.stride = stride;
    _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, &resized, nullptr, nullptr, nullptr};
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true), 0);
    dmaId = resized.dmaId;
    struct D {
      static int On(void* c, u32, u32, u32, u32) {
        ++*static_cast<u32*>(c);
        return 1;
      }
    };
    client.InterruptRegister(kIspIrqSourceDone, D::On, &calls);
    client.Unmask(kIspIrqSourceDone);
    ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
    for (int i = 0; i < 200 && calls == 0; ++i) KS_delay(0, 1);
    // Drops the 32 bytes of padding after each 160-byte row, so the result has the packed layout
    // of the reference.
    for (u32 y = 0; y < OH; ++y) got.insert(got.end(), out + y * stride, out + y * stride + OW);
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(dmaId, 104u);
  std::vector<u8> want = BoxResize(picture, W, H, OW, OH, 0x40000, 0x40000);
  // Has to be fatal: the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  size_t differ = 0;
  for (size_t i = 0; i < want.size(); ++i) differ += got[i] != want[i];
  EXPECT_EQ(differ, 0u);
}

// The reference of the model's convolution: F filters interleaved, kernel
// top-left at the output pixel, indices clamped, rounded shift, clamped to
// a byte.
std::vector<u8> Convolve(std::vector<u8> const& in, u32 w, u32 h, std::vector<int8_t> const& c, u32 kw, u32 kh,
                         u32 filters, u32 shift, u32 ow, u32 oh) {
  // A row holds ow * filters bytes, with the filters' values for one pixel side by side.
  std::vector<u8> out(size_t(ow) * filters * oh);
  for (u32 y = 0; y < oh; ++y)
    for (u32 x = 0; x < ow; ++x)
      for (u32 f = 0; f < filters; ++f) {
        long sum = 0;
        for (u32 j = 0; j < kh; ++j)
          for (u32 i = 0; i < kw; ++i)
            sum += long(c[f * kw * kh + j * kw + i]) * in[size_t(std::min(y + j, h - 1)) * w + std::min(x + i, w - 1)];
        // Adds half a unit before shifting; a shift of 0 has no half unit, and shifting by shift -
        // 1 would then be invalid. A sum of 1,000 with shift 4 gives 1,008 >> 4 = 63. Negative
        // sums end at 0 through the clamp.
        long v = (sum + (shift ? 1L << (shift - 1) : 0)) >> shift;
        out[(size_t(y) * ow + x) * filters + f] = u8(std::clamp(v, 0L, 255L));
      }
  return out;
}

// 3 x 3 (two filters: a blur and an edge) and 5 x 5 convolutions of a
// 160 x 120 and of a 640 x 480 picture through the engine, bit-exact, with
// the coefficients the operation keeps; the model's wall time of each VGA
// convolution is printed.
TEST_F(VisionOperation, ConvolutionsRunOnTheEngineBitExact) {
  // With the centre raised to 20 the coefficients add up to 92. Divided by 64, that brightens the
  // picture about 1.4 times, so bright areas also exercise the clamp at 255.
  std::vector<int8_t> five(25, 3);
  five[12] = 20;
  // Two 3 x 3 filters one after the other: the first adds up to 16, which shift 4 turns into an
  // even average, and the second adds up to 0, so flat areas give 0.
  std::vector<int8_t> const three = {1, 2, 1, 2, 4, 2, 1, 2, 1, -1, -1, -1, -1, 8, -1, -1, -1, -1};
  struct Case {
    u32 w, h, k, filters, shift;
    std::vector<int8_t> c;
  };
  std::vector<Case> cases = {
      {160, 120, 3, 2, 4, three},
      {160, 120, 5, 1, 6, five},
      {640, 480, 3, 2, 4, three},
      {640, 480, 5, 1, 6, five},
  };
  // Used for the engine's input and again for the reference, so both sides start from the same
  // pixels.
  auto picture = [](u32 w, u32 h) {
    std::vector<u8> p(size_t(w) * h);
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) p[y * w + x] = u8((x * x / 7 + y * 3 + ((x ^ y) & 31)) & 0xFF);
    return p;
  };
  std::vector<std::vector<u8>> got(cases.size());
  std::vector<u32> calls(cases.size());
  std::vector<double> wallMs(cases.size());
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    struct D {
      static int On(void* c, u32, u32, u32, u32) {
        ++*static_cast<u32*>(c);
        return 1;
      }
    };
    // One counter serves all the cases, because the callback is registered once; each case
    // compares it with the value it had before its own start.
    u32 done = 0;
    client.InterruptRegister(kIspIrqSourceDone, D::On, &done);
    client.Unmask(kIspIrqSourceDone);
    for (size_t n = 0; n < cases.size(); ++n) {
      Case const& k = cases[n];
      // For the 640-wide picture with a 3 x 3 kernel, OW is 638, and with two filters a line is
      // 1,276 bytes.
      u32 const W = k.w, H = k.h, OW = W - k.k + 1, OH = H - k.k + 1, line = OW * k.filters;
      Primitive p;
      p.U32(Op::kPrimFlags, 2), p.U32(Op::kPrimWidth, W), p.U32(Op::kPrimHeight, H);
      p.P(0x18, k.filters - 1), p.P(0x30, k.k), p.P(0x34, k.k), p.P(0x0C, k.shift);
      p.P(0x2DC, W), p.P(0x2E0, H), p.P(0x40, OW), p.P(0x44, OH);
      p.U16(Op::kPrimCoefLine, 64), p.U16(Op::kPrimCoefBytes, u16(k.c.size()));
      std::memcpy(&p.bytes[Op::kPrimCoefficients], k.c.data(), k.c.size());
      Op op("Conv", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
      ASSERT_TRUE(op.Ready());
      // Rounds the line up to a multiple of 64: 1,276 becomes 1,280.
      u32 const stride = (line + 63) & ~63u;
      // Adding 64 instead of 63 gives a width that is already a multiple a further 64 bytes: 640
      // becomes 704, and 160 becomes 192.
      u32 const inStride = (W + 64) & ~63u;  // DMA rows start on 64-byte boundaries, with room after the row
      u8* in = SharedBlock(inStride * H);
      u8* out = SharedBlock(stride * OH);
      std::vector<u8> const pic = picture(W, H);
      // Copied row by row because the block's stride is larger than the picture's width.
      for (u32 y = 0; y < H; ++y) std::memcpy(in + y * inStride, &pic[y * W], W);
      _sBufferInfo input{}, conv{};
      input.address = reinterpret_cast<uintptr_t>(in), input.stride = inStride;
      conv.address = reinterpret_cast<uintptr_t>(out), conv.stride = stride;
      _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, nullptr, nullptr, nullptr, &conv};
      ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true), 0);
      u32 before = done;
      // The measured span covers the start call and the polling steps, so it is slightly longer
      // than the job itself.
      auto const t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
      for (int i = 0; i < 2000 && done == before; ++i) KS_delay(0, 1);
      wallMs[n] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      calls[n] = done - before;
      for (u32 y = 0; y < OH; ++y) got[n].insert(got[n].end(), out + y * stride, out + y * stride + line);
    }
  });
  for (size_t n = 0; n < cases.size(); ++n) {
    Case const& k = cases[n];
    u32 const OW = k.w - k.k + 1, OH = k.h - k.k + 1;
    EXPECT_EQ(calls[n], 1u) << k.w << ": " << k.k;
    // The reference is computed from the same coefficients and shift outside the board task,
    // without the engine.
    std::vector<u8> want = Convolve(picture(k.w, k.h), k.w, k.h, k.c, k.k, k.k, k.filters, k.shift, OW, OH);
    ASSERT_EQ(got[n].size(), want.size());
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += got[n][i] != want[i];
    EXPECT_EQ(differ, 0u) << k.w << " x " << k.h << ": " << k.k << " x " << k.k;
    if (k.w == 640)
      std::printf("%u x %u convolution of %u x %u (%u filters): %zu pixels differ, model wall time %.1f ms\n", k.k, k.k,
                  k.w, k.h, k.filters, differ, wallMs[n]);
  }
}

// Runs from frame buffers: the buffers come packed in the order of the
// job's outputs. A convolution whose primitive asks for run-time
// coefficients still takes its own (the input, then the convolution
// output), and a resize ahead of the descriptor stage takes the input and
// then the resize output; both bit-exact against the references.
TEST_F(VisionOperation, RunsFromFrameBuffersTakeTheirBuffersInOutputOrder) {
  u32 const W = 160, H = 120, inStride = 192;
  std::vector<u8> picture(W * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[y * W + x] = u8((x * 5 + y * 9 + ((x * y) >> 4)) & 0xFF);
  std::vector<int8_t> coef = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  Primitive conv;
  conv.U32(Op::kPrimFlags, 2), conv.U32(Op::kPrimWidth, W), conv.U32(Op::kPrimHeight, H);
  // Asks for coefficients at run time, yet the run below supplies just an input and an output
  // buffer, so the binding has to fall back on the nine coefficients stored in the primitive.
  conv.U32(Op::kPrimRunTimeCoefficients, 1);
  conv.P(0x30, 3), conv.P(0x34, 3), conv.P(0x0C, 4);
  conv.P(0x2DC, W), conv.P(0x2E0, H), conv.P(0x40, W - 2), conv.P(0x44, H - 2);
  conv.U16(Op::kPrimCoefLine, 64), conv.U16(Op::kPrimCoefBytes, u16(coef.size()));
  std::memcpy(&conv.bytes[Op::kPrimCoefficients], coef.data(), coef.size());
  Primitive resize;
  resize.U32(Op::kPrimFlags, 1), resize.U32(Op::kPrimWidth, W), resize.U32(Op::kPrimHeight, H);
  resize.U16(Op::kPrimDesc + Op::kDescResizeConfigure, 1);
  resize.R(4, 1), resize.R(5, 1), resize.R(6, W / 4), resize.R(7, H / 4);
  resize.R(10, 0x40000), resize.R(11, 0x40000), resize.R(12, 0x4000), resize.R(13, 0x4000);
  struct Case {
    char const* what;
    Primitive* p;
    u32 outWidth, outHeight, outDma;
    std::vector<u8> want;
  };
  std::vector<Case> cases = {
      {"convolution", &conv, W - 2, H - 2, 110, Convolve(picture, W, H, coef, 3, 3, 1, 4, W - 2, H - 2)},
      {"resize", &resize, W / 4, H / 4, 104, BoxResize(picture, W, H, W / 4, H / 4, 0x40000, 0x40000)},
  };
  std::vector<std::vector<u8>> got(cases.size());
  // Starts at -2, which is neither the 0 nor the -1 checked in these tests, so a case that never
  // reached the binding can be told apart.
  std::vector<int> prepared(cases.size(), -2);
  std::vector<u32> dmaOf(cases.size());
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    struct D {
      static int On(void* c, u32, u32, u32, u32) {
        ++*static_cast<u32*>(c);
        return 1;
      }
    };
    u32 done = 0;
    client.InterruptRegister(kIspIrqSourceDone, D::On, &done);
    client.Unmask(kIspIrqSourceDone);
    for (size_t n = 0; n < cases.size(); ++n) {
      Case const& c = cases[n];
      Op op(c.what, nullptr, c.p->bytes.data(), (u32)c.p->bytes.size(), nullptr);
      ASSERT_TRUE(op.Ready()) << c.what;
      u32 const outStride = (c.outWidth + 63) & ~63u;
      u8* in = SharedBlock(inStride * H);
      u8* out = SharedBlock(outStride * c.outHeight);
      for (u32 y = 0; y < H; ++y) std::memcpy(in + y * inStride, &picture[y * W], W);
      // These buffers are created empty and then linked to the shared blocks, with one entry in
      // each array for their single plane.
      CBuffer input(nullptr, false), output(nullptr, false);
      void* ia[1] = {in};
      void* oa[1] = {out};
      unsigned long is[1] = {inStride * H}, ist[1] = {inStride}, os[1] = {outStride * c.outHeight},
                    ost[1] = {outStride};
      input.Link(0, 1, ia, is, ist, is);
      output.Link(0, 1, oa, os, ost, os);
      // Two entries with no gaps, in contrast to the slot arrays, where an output keeps its fixed
      // index whatever else is present.
      CBuffer* buffers[2] = {&input, &output};
      prepared[n] = op.PrepareDMA(client.DmaManager(0), buffers, 2, true);
      // An unbound operation must not be started; the failure is reported after the task, with the
      // case's name.
      if (prepared[n] != 0) continue;
      CISPLogicalDMAVuno const* d = client.DmaManager(0)->GetDma(c.outDma);
      // Gives the DMA number only if that DMA is enabled and points at this output, otherwise 0,
      // which matches neither expected number.
      dmaOf[n] = d->enable && d->buffer == reinterpret_cast<uintptr_t>(out) ? c.outDma : 0;
      u32 before = done;
      ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
      for (int i = 0; i < 200 && done == before; ++i) KS_delay(0, 1);
      for (u32 y = 0; y < c.outHeight; ++y)
        got[n].insert(got[n].end(), out + y * outStride, out + y * outStride + c.outWidth);
    }
  });
  for (size_t n = 0; n < cases.size(); ++n) {
    Case const& c = cases[n];
    ASSERT_EQ(prepared[n], 0) << c.what;
    EXPECT_EQ(dmaOf[n], c.outDma) << c.what;
    ASSERT_EQ(got[n].size(), c.want.size()) << c.what;
    size_t differ = 0;
    for (size_t i = 0; i < c.want.size(); ++i) differ += got[n][i] != c.want[i];
    EXPECT_EQ(differ, 0u) << c.what;
  }
}

// Bad input: an address that is not whole pixels is not bound (the
// operation must not run); result descriptions that do not fit their
// buffer, or have none, are not read.
TEST_F(VisionOperation, BuffersOffWholePixelsAndResultsBeyondTheirBufferAreRefused) {
  Primitive p;
  p.U32(Op::kPrimFlags, 2), p.U32(Op::kPrimFormat, 4);  // two bytes a pixel
  p.U32(Op::kPrimResultsWanted, 1);
  p.P(0x30, 3), p.P(0x34, 3), p.P(0x40, 8), p.P(0x44, 8);
  int odd = 0, even = 0, missing = 0, beyond = 0, unaligned = 0, fits = 0, outside = 0;
  u32 start = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Conv", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
    ASSERT_TRUE(op.Ready());
    u8* block = SharedBlock(4096);
    _sBufferInfo input{}, conv{};
    conv.address = reinterpret_cast<uintptr_t>(block + 1024), conv.stride = 64;
    _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, nullptr, nullptr, nullptr, &conv};
    input.address = reinterpret_cast<uintptr_t>(block + 5), input.stride = 64;
    odd = op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true);
    // Six bytes are three whole pixels at two bytes each, so this binds, and the DMA's start
    // offset becomes 3, counted in pixels. The 5 above falls in the middle of a pixel.
    input.address = reinterpret_cast<uintptr_t>(block + 6);
    even = op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true);
    start = client.DmaManager(0)->GetDma(105)->startOffset;
    _sIspOperationResultContext c{};
    // Entry 0 is within the count but its buffer stays 0, which is the case of a result without a
    // buffer.
    c.count = 2;
    c.buffers[1] = reinterpret_cast<uintptr_t>(block);
    c.sizes[1] = 256;
    missing = op.ReadOneResult(&c, 0, 118);
    c.actions[1] = {0, 200, 16, 8, {}};  // 200 + 128 > 256
    beyond = op.ReadOneResult(&c, 1, 119);
    // 6 + 16 bytes would fit easily into 256, so the refusal can come only from the offset not
    // being a multiple of 4.
    c.actions[1] = {0, 6, 4, 4, {}};
    unaligned = op.ReadOneResult(&c, 1, 119);
    // 128 + 16 * 8 ends exactly at 256: a result may reach the end of its buffer but not pass it.
    c.actions[1] = {0, 128, 16, 8, {}};
    fits = op.ReadOneResult(&c, 1, 119);
    c.buffers[2] = 0x1000, c.sizes[2] = 256, c.count = 3;  // firmware RAM's unmapped page
    c.actions[2].signedOffset = -1;
    outside = op.ReadOneResult(&c, 2, 120);
  });
  EXPECT_EQ(odd, -1);
  EXPECT_EQ(even, 0);
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(beyond, -1);
  EXPECT_EQ(unaligned, -1);
  EXPECT_EQ(fits, 0);
  EXPECT_EQ(outside, -1);
}

// Two template matches on one input (match mode 2): engine 0 with template
// A, engine 1 with template B (A reversed), each output against the
// definition's reference, and the result tables (each filter's greatest
// value and its position) read back by the execution loop into the result
// buffers before the callback: the peaks lie on the planted templates.
TEST_F(VisionOperation, TwoMatchesWriteTheirOutputsAndTheLoopReadsTheirPeaks) {
  u32 const W = 96, H = 64, KW = 5, KH = 3, stride = 128, OW = W - KW + 1, OH = H - KH + 1;
  std::vector<int8_t> a = {-60, 40, 10, -30, 50, 20, -50, 60, -40, 0, 30, -20, 45, -35, -20};
  // The same values in reverse order, so b also adds up to 0 and has the same energy, but peaks at
  // its own planted spot.
  std::vector<int8_t> b(a.rbegin(), a.rend());
  // Positions as x, y pairs, far enough apart that the two 5 x 3 patches do not overlap.
  u32 const at[2][2] = {{37, 21}, {10, 44}};
  std::vector<u8> picture(W * H, 100);
  for (u32 k = 0; k < 2; ++k)
    for (u32 j = 0; j < KH; ++j)
      for (u32 i = 0; i < KW; ++i) picture[(at[k][1] + j) * W + at[k][0] + i] = u8(100 + (k ? b : a)[j * KW + i]);
  std::vector<u8> p(Op::kMatchPrimBytes);
  auto put = [&](u32 o, u32 v) { std::memcpy(&p[o], &v, 4); };
  // Bits 1 and 2 switch on the two matches and the mode starts at bit 3, so the word is 2 + 4 + 16
  // = 22.
  put(0, 2 | 4 | 2 << 3), put(4, W), put(8, H);  // two matches, mode 2: both on the first input
  for (u32 m : {Op::kMatch1, Op::kMatch2}) {
    put(m + 0x2C, 1), put(m + 0x30, KH << 23 | KW << 10), put(m + 0x3C, 7);
    put(m + 0x4C, OW), put(m + 0x50, OH), put(m + 0x7CC, W), put(m + 0x7D0, H);
    put(m + Op::kMatchResultsWanted, 1);
  }
  std::vector<u8> got[2];
  u32 results[4][4] = {}, calls = 0, readBeforeCallback = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Match2", nullptr, p.data(), u32(p.size()), nullptr, Op::sMatchForm{});
    ASSERT_TRUE(op.Ready());
    u8* in = SharedBlock(stride * H);
    for (u32 y = 0; y < H; ++y) std::memcpy(in + y * stride, &picture[y * W], W);
    _sBufferInfo input{}, c[2]{}, o[2]{};
    input.address = reinterpret_cast<uintptr_t>(in), input.stride = stride;
    u8* outs[2];
    for (u32 k = 0; k < 2; ++k) {
      u8* coef = SharedBlock(64);
      std::memcpy(coef, (k ? b : a).data(), a.size());
      c[k].address = reinterpret_cast<uintptr_t>(coef), c[k].stride = 64, c[k].width = u32(a.size()), c[k].height = 1;
      outs[k] = SharedBlock(stride * H);
      // The fill makes output bytes that the engine did not write stand out in the comparison.
      std::memset(outs[k], 0xEE, stride * H);
      o[k].address = reinterpret_cast<uintptr_t>(outs[k]), o[k].stride = stride;
    }
    _sBufferInfo* slots[15] = {};
    slots[0] = &input, slots[4] = &c[0], slots[5] = &c[1], slots[12] = &o[0], slots[13] = &o[1];
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, 15, true), 0);
    EXPECT_EQ(o[1].dmaId, 111u);
    // Four results of 16 bytes each. Results 2k and 2k + 1 belong to match k: first its greatest
    // value, then the position of that value.
    u32* buffers = reinterpret_cast<u32*>(SharedBlock(64));
    std::memset(buffers, 0xEE, 64);
    _sIspOperationResultContext ctx{};
    ctx.count = 4;
    for (u32 k = 0; k < 4; ++k) {
      ctx.buffers[k] = reinterpret_cast<uintptr_t>(buffers + 4 * k), ctx.sizes[k] = 16;
      ctx.actions[k].signedOffset = -1;
    }
    // The callback gets a single context pointer, so the struct bundles what it needs. buffers[4]
    // is the first word of result 1, the first match's position; it is prefilled with 0xEEEEEEEE,
    // and the true value, 0x150025 for (37, 21), differs from that.
    struct D {
      u32* calls;
      u32* buffers;
      u32* readBefore;
      static int On(void* x, u32, u32, u32, u32) {
        auto* d = static_cast<D*>(x);
        ++*d->calls;
        *d->readBefore = d->buffers[4] != 0xEEEEEEEEu;  // the peak's position is in by now
        return 1;
      }
    } d{&calls, buffers, &readBeforeCallback};
    client.InterruptRegister(kIspIrqSourceDone, D::On, &d);
    client.Unmask(kIspIrqSourceDone);
    // Passing the result context is what makes the loop read the tables; the other runs pass null
    // here and read no results.
    ASSERT_EQ(client.StartAnOperatoin(&op, 0, 1, &ctx, 0, 0, 0), 0);
    for (int i = 0; i < 200 && calls == 0; ++i) KS_delay(0, 1);
    for (u32 k = 0; k < 2; ++k)
      for (u32 y = 0; y < OH; ++y) got[k].insert(got[k].end(), outs[k] + y * stride, outs[k] + y * stride + OW);
    std::memcpy(results, buffers, sizeof(results));
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(readBeforeCallback, 1u);
  for (u32 k = 0; k < 2; ++k) {
    std::vector<int8_t> const& t = k ? b : a;
    std::vector<u8> want = Convolve(picture, W, H, t, KW, KH, 1, 7, OW, OH);
    EXPECT_EQ(got[k], want) << k;
    auto best = std::max_element(want.begin(), want.end());  // the first greatest
    // Turns the index back into a position: 1,969 is column 37 of row 21 when a row has 92 values.
    u32 i = u32(best - want.begin());
    EXPECT_EQ(results[2 * k][0], *best) << k;
    EXPECT_EQ(results[2 * k + 1][0], (i % OW) | (i / OW) << 16) << k;
    // Checked against the planted position as well as the reference, so an error shared by the
    // engine and Convolve would still show.
    EXPECT_EQ(results[2 * k + 1][0], at[k][0] | at[k][1] << 16) << k;
    std::printf("match %u: peak %u at (%u, %u)\n", k + 1, results[2 * k][0], results[2 * k + 1][0] & 0xFFFF,
                results[2 * k + 1][0] >> 16);
  }
}

// The descriptor feeding the convolution engine: the cells of a 64 x 32
// region (9 x 5 cells of 9 bins, a row of 81 words) through a 3 x 3 box
// filter, against the reference of the definition (each cell word
// saturated to a byte); the descriptor output itself is not wanted.
TEST_F(VisionOperation, DescriptorCellsFeedTheConvolution) {
  u32 const W = 128, H = 64;
  std::vector<u8> picture(W * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[y * W + x] = u8(((x * x) / 96 + (y * y) / 48 + (x * y) / 64) & 0xFF);
  // The convolution's input is the descriptor grid, 9 cells x 9 bins = 81 words by 5 rows, so a 3
  // x 3 kernel leaves 79 x 3.
  u32 const words = 81, rows = 5, OW = words - 2, OH = rows - 2;
  std::vector<int8_t> box(9, 1);
  Primitive p;
  // Both stages are on. The output-wanted field of the descriptor is left at 0, and its slot below
  // stays null, so the cells go to the convolution alone.
  p.U32(Op::kPrimFlags, 3), p.U32(Op::kPrimWidth, W), p.U32(Op::kPrimHeight, H);
  p.U16(Op::kPrimDesc + Op::kDescConfigure, 1);
  p.D(16, 1), p.D(15, 4), p.D(14, 9), p.D(6, 1), p.D(2, 1);
  p.D(17, 0), p.D(18, 0), p.D(19, 64), p.D(20, 32);
  p.P(0x30, 3), p.P(0x34, 3), p.P(0x0C, 3), p.P(0x40, OW), p.P(0x44, OH);
  p.U16(Op::kPrimCoefLine, 64), p.U16(Op::kPrimCoefBytes, 9);
  std::memcpy(&p.bytes[Op::kPrimCoefficients], box.data(), 9);
  std::vector<u8> got;
  u32 calls = 0, perRow = 0, descRows = 0, convDma = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("HogConv", nullptr, p.bytes.data(), u32(p.bytes.size()), nullptr);
    ASSERT_TRUE(op.Ready());
    perRow = op.DescWordsPerRow(), descRows = op.DescRows();
    u8* in = SharedBlock(W * H);
    std::memcpy(in, picture.data(), picture.size());
    u8* out = SharedBlock(128 * OH);
    std::memset(out, 0xEE, 128 * OH);
    _sBufferInfo input{}, conv{};
    input.address = reinterpret_cast<uintptr_t>(in), input.stride = W;
    conv.address = reinterpret_cast<uintptr_t>(out), conv.stride = 128;
    _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, nullptr, nullptr, nullptr, &conv};
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true), 0);
    convDma = conv.dmaId;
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
    for (u32 y = 0; y < OH; ++y) got.insert(got.end(), out + y * 128, out + y * 128 + OW);
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(convDma, 110u);
  // Fatal, as is the next check: the reference below is built for exactly this grid.
  ASSERT_EQ(perRow, words);
  ASSERT_EQ(descRows, rows);
  // The cells of the definition, each word saturated to a byte.
  std::vector<u32> const cells = enginetest::GradientCells(picture.data(), int(W), int(H), W, 64, 32, words, rows);
  std::vector<u8> fed(cells.size());
  // A cell can add up far beyond a byte, so each word is limited to 255 before the filter; taking
  // the low eight bits instead would give other values.
  for (size_t i = 0; i < cells.size(); ++i) fed[i] = u8(std::min(cells[i], 255u));
  std::vector<u8> want = Convolve(fed, words, rows, box, 3, 3, 1, 3, OW, OH);
  EXPECT_EQ(got, want);
  std::set<u8> values(want.begin(), want.end());
  EXPECT_GT(values.size(), 20u);  // not a flat or saturated answer
}

// Bad input: resizes to no size or past the size fields leave the operation
// unready (a passed-through resize takes any size), and a run whose output
// lies outside the shared window is not started and runs no job.
TEST_F(VisionOperation, ResizesToNoSizeAndBuffersOutsideTheWindowAreNotRun) {
  struct Case {
    u32 bypass, w, h;
    bool ready;
  } const cases[] = {{0, 0, 120, false}, {0, 160, 0, false}, {0, 9000, 120, false}, {0, 160, 120, true},
                     {1, 0, 0, true}};
  std::vector<bool> ready;
  int started = 0;
  u64 jobsBefore = 0, jobsAfter = 0;
  OnBoard(this, [&](Engine&) {
    // These operations are only built, never bound: the size check happens at construction and
    // shows in Ready().
    for (auto const& c : cases) {
      Primitive p;
      p.U32(Op::kPrimFlags, 1), p.U32(Op::kPrimWidth, 640), p.U32(Op::kPrimHeight, 480);
      p.U16(Op::kPrimDesc + Op::kDescResizeConfigure, 1);
      p.R(3, c.bypass), p.R(6, c.w), p.R(7, c.h), p.R(10, 0x40000), p.R(11, 0x40000);
      Op op("Resize", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
      ready.push_back(op.Ready());
    }
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Primitive p;
    p.U32(Op::kPrimFlags, 2), p.U32(Op::kPrimWidth, 64), p.U32(Op::kPrimHeight, 16);
    p.P(0x30, 3), p.P(0x34, 3), p.P(0x2DC, 64), p.P(0x2E0, 16), p.P(0x40, 62), p.P(0x44, 14);
    p.U16(Op::kPrimCoefLine, 64), p.U16(Op::kPrimCoefBytes, 9);
    Op op("Conv", nullptr, p.bytes.data(), (u32)p.bytes.size(), nullptr);
    ASSERT_TRUE(op.Ready());
    _sBufferInfo input{}, conv{};
    input.address = reinterpret_cast<uintptr_t>(SharedBlock(64 * 16)), input.stride = 64;
    conv.address = 0x1000, conv.stride = 64;  // firmware RAM's unmapped page
    _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, nullptr, nullptr, nullptr, &conv};
    // Binding accepts the output place; it is the start that refuses it, so the -1 checked below
    // belongs to StartAnOperatoin.
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true), 0);
    jobsBefore = isp::Model().JobsDone();
    started = client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0);
    // Leaves time for a job that was started by mistake to finish and be counted before the second
    // reading.
    KS_delay(0, 5);
    jobsAfter = isp::Model().JobsDone();
  });
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ready[i], cases[i].ready) << i;
  EXPECT_EQ(started, -1);
  EXPECT_EQ(jobsAfter, jobsBefore);
}

// A match run's input takes the run's patch list (slot 1) onto DMA 105;
// an empty list is refused and the run is not bound.
TEST_F(VisionOperation, AMatchInputTakesItsRunsPatchList) {
  std::vector<u8> p(Op::kMatchPrimBytes);
  auto put = [&](u32 at, u32 v) { std::memcpy(&p[at], &v, 4); };
  u32 const m = Op::kMatch1;
  put(0, 2), put(4, 64), put(8, 32);
  put(m + 0x2C, 1), put(m + 0x30, 3u << 23 | 3u << 10), put(m + 0x4C, 62), put(m + 0x50, 30);
  put(m + 0x7CC, 64), put(m + 0x7D0, 32);
  int good = -2, empty = -2;
  bool on = false, offAfterEmpty = false;
  u32 count = 0, a = 0, b = 0, bytes = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Match", nullptr, p.data(), u32(p.size()), nullptr, Op::sMatchForm{});
    ASSERT_TRUE(op.Ready());
    u8* block = SharedBlock(4096);
    u32* list = reinterpret_cast<u32*>(block + 2048);
    // Three header words, the count 3 and the values 5 and 7, followed by one word for each of the
    // three patches.
    u32 const words[] = {3, 5, 7, 0x10002, 0x30004, 0x50006};
    std::memcpy(list, words, sizeof(words));
    _sBufferInfo input{}, patches{}, out{};
    input.address = reinterpret_cast<uintptr_t>(block), input.stride = 64;
    patches.address = reinterpret_cast<uintptr_t>(list);
    out.address = reinterpret_cast<uintptr_t>(block + 3072), out.stride = 64;
    _sBufferInfo* slots[15] = {};
    slots[0] = &input, slots[1] = &patches, slots[12] = &out;
    good = op.PrepareDMA(client.DmaManager(0), slots, 15, true);
    CISPLogicalDMAVuno const* d = client.DmaManager(0)->GetDma(105);
    // The DMA's table starts after the three header words, and its length is 3 patches x 4 bytes =
    // 12.
    on = d->patchEnable && d->patchTable == list + 3;
    count = d->patchC, a = d->patchA, b = d->patchB, bytes = d->patchBytes;
    // Only the count is cleared. The second binding must fail and also switch off what the first
    // one left on DMA 105, or a stale patch list would stay enabled.
    list[0] = 0;
    empty = op.PrepareDMA(client.DmaManager(0), slots, 15, true);
    offAfterEmpty = !d->patchEnable && d->enable == 0;
  });
  EXPECT_EQ(good, 0);
  EXPECT_TRUE(on);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 7u);
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(empty, -1);
  EXPECT_TRUE(offAfterEmpty);
}

// The vision parameters' form builds the register image of the primitive
// form with the same stages (bits 2 and 4 of its flags), its coefficients
// from byte 1280 into the creator's block when one is given (a block too
// small leaves it unready), and binds that block as its coefficients.
TEST_F(VisionOperation, TheVisionParametersFormMatchesThePrimitiveForm) {
  std::vector<int8_t> c = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  // Writes the same stage settings into either form. The forms differ in their flag bits and in
  // where the coefficient line, byte count and bytes lie, so those come in as arguments.
  auto fill = [&](std::vector<u8>& b, u32 flags, u32 lineAt, u32 bytesAt, u32 coefAt) {
    auto put = [&](u32 at, u32 v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](u32 at, u16 v) { std::memcpy(&b[at], &v, 2); };
    put(Op::kPrimFlags, flags), put(Op::kPrimWidth, 64), put(Op::kPrimHeight, 32);
    put16(Op::kPrimDesc + Op::kDescConfigure, 1);
    put(Op::kPrimDesc + Op::kDescD + 4 * 16, 1), put(Op::kPrimDesc + Op::kDescD + 4 * 15, 4);
    put(Op::kPrimDesc + Op::kDescD + 4 * 14, 9), put(Op::kPrimDesc + Op::kDescD + 4 * 6, 1);
    put(Op::kPrimDesc + Op::kDescD + 4 * 19, 64), put(Op::kPrimDesc + Op::kDescD + 4 * 20, 32);
    // 79 x 3 is what a 3 x 3 kernel leaves of the 81 x 5 descriptor grid.
    put(Op::kPrimConv + 0x30, 3), put(Op::kPrimConv + 0x34, 3), put(Op::kPrimConv + 0x40, 79),
        put(Op::kPrimConv + 0x44, 3);
    put16(lineAt, 64), put16(bytesAt, u16(c.size()));
    std::memcpy(&b[coefAt], c.data(), c.size());
  };
  std::vector<u8> prim(Op::kPrimBytes + 64), params(Op::kParamsCoefficients + 64);
  fill(prim, 3, Op::kPrimCoefLine, Op::kPrimCoefBytes, Op::kPrimCoefficients);
  fill(params, 4 | 16, Op::kParamsCoefLine, Op::kParamsCoefBytes, Op::kParamsCoefficients);
  std::map<u32, u32> a, b;
  bool readyA = false, readyB = false, smallReady = true, filled = false, bound = false;
  u32 sourceB = 0;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    u8* block = SharedBlock(128);
    // The pattern lets the check below tell bytes that were cleared from bytes that were never
    // touched.
    std::memset(block, 0x55, 128);
    {
      // The inner scope ends both operations before the block is used again, which is what the
      // write after it relies on.
      Op x("Prim", nullptr, prim.data(), u32(prim.size()), nullptr);
      Op y("Params", nullptr, params.data(), u32(params.size()), nullptr, block, 64, Op::sVisionParams{});
      readyA = x.Ready(), readyB = y.Ready(), sourceB = y.DataSource();
      a = Registers(x), b = Registers(y);
      // The nine coefficients are copied, the byte after them is cleared, and byte 64, the first
      // past the size given, keeps its 0x55.
      filled = std::memcmp(block, c.data(), c.size()) == 0 && block[c.size()] == 0 && block[64] == 0x55;
      u8* in = SharedBlock(64 * 32);
      u8* out = SharedBlock(128 * 3);
      _sBufferInfo input{}, conv{};
      input.address = reinterpret_cast<uintptr_t>(in), input.stride = 64;
      conv.address = reinterpret_cast<uintptr_t>(out), conv.stride = 128;
      _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, nullptr, nullptr, nullptr, &conv};
      // DMA 106 carries the coefficients; it has to point at the creator's block itself, not at a
      // copy.
      bound = y.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true) == 0 &&
              client.DmaManager(0)->GetDma(106)->buffer == reinterpret_cast<uintptr_t>(block);
    }
    // 32 bytes would hold the nine coefficients but not the 64-byte coefficient line that the
    // parameters ask for.
    Op small("Small", nullptr, params.data(), u32(params.size()), nullptr, block, 32, Op::sVisionParams{});
    smallReady = small.Ready();
    // The creator's block outlives the operations that used it.
    block[0] = 9;
  });
  EXPECT_TRUE(readyA);
  EXPECT_TRUE(readyB);
  EXPECT_EQ(sourceB, 31u);
  // Guards the next check, which two empty register maps would also pass.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.at(0x18068 + 4 * 141), 9u);  // the coefficient bytes, from the parameters' own place
  EXPECT_TRUE(filled);
  EXPECT_TRUE(bound);
  EXPECT_FALSE(smallReady);
}

// Merged output: the two matches' lines side by side in one buffer (DMA
// 111, twice match 1's line wide), DMA 110 left off.
TEST_F(VisionOperation, MergedMatchesShareOneOutputLineByLine) {
  u32 const W = 64, H = 32, KW = 3, KH = 3, OW = W - KW + 1, OH = H - KH + 1, stride = 192;
  // Both kernels add up to 0, one reacting to vertical change and the other to horizontal, so the
  // two halves of a merged line differ.
  std::vector<int8_t> a = {1, 2, 1, 0, 0, 0, -1, -2, -1}, b = {1, 0, -1, 2, 0, -2, 1, 0, -1};
  std::vector<u8> picture(W * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) picture[y * W + x] = u8((x * x / 5 + y * 7 + ((x * y) & 15)) & 0xFF);
  std::vector<u8> p(Op::kMatchPrimBytes);
  auto put = [&](u32 o, u32 v) { std::memcpy(&p[o], &v, 4); };
  // Bit 5 asks for the merge, on top of the two match bits and mode 2.
  put(0, 2 | 4 | 2 << 3 | 1 << 5), put(4, W), put(8, H);  // two matches on one input, merged
  for (u32 m : {Op::kMatch1, Op::kMatch2}) {
    put(m + 0x2C, 1), put(m + 0x30, KH << 23 | KW << 10), put(m + 0x3C, 2);
    put(m + 0x4C, OW), put(m + 0x50, OH), put(m + 0x7CC, W), put(m + 0x7D0, H);
  }
  std::vector<u8> got;
  u32 calls = 0, dma = 0, width = 0;
  bool off110 = false;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
    Op op("Merged", nullptr, p.data(), u32(p.size()), nullptr, Op::sMatchForm{});
    ASSERT_TRUE(op.Ready());
    u8* in = SharedBlock(W * H);
    std::memcpy(in, picture.data(), picture.size());
    u8* out = SharedBlock(stride * OH);
    _sBufferInfo input{}, c[2]{}, o{};
    input.address = reinterpret_cast<uintptr_t>(in), input.stride = W;
    for (u32 k = 0; k < 2; ++k) {
      u8* coef = SharedBlock(64);
      std::memcpy(coef, (k ? b : a).data(), 9);
      c[k].address = reinterpret_cast<uintptr_t>(coef), c[k].stride = 64, c[k].width = 9, c[k].height = 1;
    }
    o.address = reinterpret_cast<uintptr_t>(out), o.stride = stride;
    _sBufferInfo* slots[15] = {};
    // The merged output has its own slot, 14; the separate outputs in 12 and 13 stay null.
    slots[0] = &input, slots[4] = &c[0], slots[5] = &c[1], slots[14] = &o;
    ASSERT_EQ(op.PrepareDMA(client.DmaManager(0), slots, 15, true), 0);
    dma = o.dmaId, width = client.DmaManager(0)->GetDma(111)->width;
    off110 = client.DmaManager(0)->GetDma(110)->enable == 0;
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
    for (u32 y = 0; y < OH; ++y) got.insert(got.end(), out + y * stride, out + y * stride + 2 * OW);
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(dma, 111u);
  // Two lines of 62 are 124, already a multiple of 4, so the rounding adds nothing here.
  EXPECT_EQ(width, (2 * OW + 3) & ~3u);
  EXPECT_TRUE(off110);
  std::vector<u8> wa = Convolve(picture, W, H, a, KW, KH, 1, 2, OW, OH), wb = Convolve(picture, W, H, b, KW, KH, 1, 2, OW, OH);
  std::vector<u8> want;
  // Builds the expected picture row by row: 62 values of the first match, then 62 of the second.
  for (u32 y = 0; y < OH; ++y) {
    want.insert(want.end(), wa.begin() + y * OW, wa.begin() + (y + 1) * OW);
    want.insert(want.end(), wb.begin() + y * OW, wb.begin() + (y + 1) * OW);
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(wa, wb);  // the two halves tell the engines apart
  // Asks for more than one line's worth of values strictly between 0 and 255 in each half, so the
  // comparison does not rest on clamped pixels alone.
  EXPECT_GT(std::count_if(wa.begin(), wa.end(), [](u8 v) { return v > 0 && v < 255; }), int(OW));
  EXPECT_GT(std::count_if(wb.begin(), wb.end(), [](u8 v) { return v > 0 && v < 255; }), int(OW));
}

}  // namespace
