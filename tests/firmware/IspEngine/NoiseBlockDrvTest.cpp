// The noise block driver in a shadow configuration: its defaults, the
// register fields of the conversions, gammas and filters, the motion word,
// and the NF and CTF parameters it computes from the noise model and tuning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "ShadowRead.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "bases/CSensorTuningParam.h"
#include "fwtest/board_test.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPNOIProcDrvVuno;
using NoiseBlockDriver = fwtest::BoardTest;

// Reads n entries of table t, instance inst, back through the configuration; the last argument of
// AccessTable is false for a read. A refused read is reported with EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value, so the test goes on with a vector that
// started as zeros.
template <typename T = u32>
std::vector<T> Table(Cfg& c, u32 t, u32 n, u32 inst = 0) {
  std::vector<T> v(n);
  EXPECT_EQ(c.AccessTable(t, v.data(), n, 0, inst, false), 0);
  return v;
}

template <typename F>
void WithDriver(fwtest::BoardTest* t, F body) {
  WithShadowDriver<Drv>(t, "NoiProcDrv00", body);
}

// The body makes no write of its own, so the values checked here were already in place when the
// helper handed over the driver.
TEST_F(NoiseBlockDriver, ResetRunsTheFilterInitialisation) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    EXPECT_EQ(d.SectionId(), s.GetSectionIdFromOffset(0xD028));
    u32 nf = Word(s, 0xD538);
    EXPECT_EQ(nf & 1, 0u);                 // NF on
    EXPECT_EQ((nf >> 5) & 7, 7u);          // CNF enables
    EXPECT_EQ((nf >> 14) & 3, 3u);
    EXPECT_EQ((nf >> 11) & 1, 0u);         // cleared last
    EXPECT_EQ((nf >> 1) & 3, 2u);          // flag bytes 0, 1 of the default NF set-up
    EXPECT_EQ((nf >> 16) & 7, 1u);
    // Pairs of register offset and expected word. The last three are words 0, 12 and 24 counted
    // from 0xD644: bit 31 is set in all three, while the bits below hold 1, 0 and 1.
    std::vector<std::pair<u32, u32>> const want = {
        {0xD73C, 0x1DF00}, {0xD748, 0xDEFF}, {0xD74C, 0xFFFF}, {0xD6AC, 0},      {0xD6B0, 0},
        {0xD6B4, 0x10010}, {0xD6D4, 1},      {0xD6D8, 1},      {0xD6E8, 0xFFFF}, {0xD6EC, 0xFFFF},
        {0xD700, 0},       {0xD708, 0x10010}, {0xD70C, 0x10010}, {0xD710, 1},    {0xD714, 1},
        {0xD718, 1},       {0xD728, 16},     {0xD72C, 12},     {0xD730, 12},     {0xD704, 0x7FFF},
        {0xD6B8, 2047},    {0xD6D0, 2047},   {0xD5C0, 0},      {0xD640, 0},      {0xD644, 0x80000001u},
        {0xD644 + 4 * 12, 0x80000000u},      {0xD644 + 4 * 24, 0x80000001u}};
    for (auto [o, v] : want) EXPECT_EQ(Word(s, o), v) << std::hex << o;
    // The checked entries fit a straight fall from 4096 to zero over 48 steps, rounded down: entry
    // 24 is 4096 * 24 / 48 = 2048, entry 47 is 4096 / 48 = 85, and from entry 48 on the curve
    // stays at zero.
    auto vert = Table<u16>(s, 88, 65);
    EXPECT_EQ(vert[0], 4096);
    EXPECT_EQ(vert[24], 2048);
    EXPECT_EQ(vert[47], 85);
    EXPECT_EQ(vert[48], 0);
    EXPECT_EQ(vert[64], 0);
    EXPECT_EQ(Word(s, 0xD724) & 7, 4u);
    // The conversions and the temporal filter start bypassed.
    for (u32 g : {0xD050u, 0xD0E0u, 0xD808u, 0xD898u}) EXPECT_EQ(Word(s, g) & 1, 1u);
    EXPECT_TRUE(d.IsCTFBypass());
  });
}

// The same checks run on the four components that have a conversion unit, with offsets relative to
// the unit's first register. Afterwards come the components without a unit, then the gammas.
TEST_F(NoiseBlockDriver, ConversionUnitsOfEachComponent) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    struct Case {
      u32 component, group;
    };
    for (Case c : {Case{0, 0xD050}, Case{2, 0xD0E0}, Case{5, 0xD808}, Case{7, 0xD898}}) {
      // Offsets are 17-bit two's complement. -5 is stored as 0x20000 - 5 = 0x1FFFB, and 65535 and
      // -65536 are the ends of the range. 70000 lies past it and is not clamped: its bit 16
      // becomes the sign, so it reads back as 70000 - 131072 = -61072.
      i32 in[3] = {-5, 65535, -65536}, out[3] = {1, -1, 70000};
      d.CSCOffsetSet(c.component, in, out);
      EXPECT_EQ(Word(s, c.group + 0x0C), 0x1FFFBu);
      EXPECT_EQ(Word(s, c.group + 0x40), 0x1FFFFu);
      i32 gi[3], go[3];
      d.CSCOffsetGet(c.component, gi, go);
      EXPECT_EQ((std::vector<i32>{gi[0], gi[1], gi[2], go[0], go[1], go[2]}),
                (std::vector<i32>{-5, 65535, -65536, 1, -1, 70000 - 131072}));
      // Nine coefficients take a word each from +0x18, so the last is at 0x18 + 4 * 8 = 0x38. The
      // word keeps 16 bits without sign extension (-1 is 0xFFFF), and the getter has to restore
      // the sign.
      i16 m[9] = {4096, -1, 2, 3, 4, 5, 6, 7, -32768};
      d.CSCCoefficientsSet(c.component, m);
      EXPECT_EQ(Word(s, c.group + 0x18), 4096u);
      EXPECT_EQ(Word(s, c.group + 0x1C), 0xFFFFu);
      EXPECT_EQ(Word(s, c.group + 0x38), 0x8000u);
      i16 g[9];
      d.CSCCoefficientsGet(c.component, g);
      EXPECT_EQ(g[1], -1);
      EXPECT_EQ(g[8], -32768);
      // Lower limits may be negative and must keep their sign. Upper limits hold 16 bits, so
      // 0x1FFFF comes back as 0xFFFF.
      i32 lo[3] = {-2, 0, 3};
      u32 hi[3] = {0x1FFFF, 100, 0};
      d.CSCClipSet(c.component, lo, hi);
      i32 gl[3];
      u32 gh[3];
      d.CSCClipGet(c.component, gl, gh);
      EXPECT_EQ((std::vector<i32>{gl[0], gl[1], gl[2]}), (std::vector<i32>{-2, 0, 3}));
      EXPECT_EQ((std::vector<u32>{gh[0], gh[1], gh[2]}), (std::vector<u32>{0xFFFF, 100, 0}));
      // The counts are put into the registers by hand. +0x60 is the first lower count and +0x74
      // the third upper one, which fits six consecutive words: 0x60 + 4 * 5 = 0x74.
      s.WriteRegValue(c.group + 0x60, 11);
      s.WriteRegValue(c.group + 0x74, 22);
      u32 a[3], b[3];
      d.CSCClipCountGet(c.component, a, b);
      EXPECT_EQ(a[0], 11u);
      EXPECT_EQ(b[2], 22u);
      d.CSCBypass(c.component, false);
      EXPECT_EQ(Word(s, c.group) & 1, 0u);
    }
    // Components without the unit change nothing.
    // (Reading a table's data port steps its index: ports are left out.)
    auto words = [&] {
      // Takes a snapshot of the block's plain registers, so that a write landing anywhere among
      // them shows up, not just one in an expected place.
      std::vector<u32> v;
      for (u32 o = 0xD000; o < 0xD944; o += 4)
        if (IspTableOfPort(o, false) < 0 && IspTableOfPort(o, true) < 0) v.push_back(Word(s, o));
      return v;
    };
    // The snapshot has to come before the calls it guards. Gamma is tried on components 0, 2, 5
    // and 7 too, which do have a conversion: the two kinds of unit belong to different components.
    std::vector<u32> before = words();
    for (u32 c : {1u, 3u, 4u, 6u, 8u}) d.CSCBypass(c, false);
    for (u32 c : {0u, 2u, 3u, 5u, 7u}) d.GammaBypass(c, false);
    EXPECT_EQ(before, words());
    d.GammaBypass(1, false);
    d.GammaBypass(6, false);
    EXPECT_EQ(Word(s, 0xD0D0) & 1, 0u);
    EXPECT_EQ(Word(s, 0xD888) & 1, 0u);
    u16 curve[257];
    // The steps of 200 keep the last entry, 256 * 200 = 51200, within 16 bits.
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 200);
    EXPECT_EQ(d.GammaMemAccess(6, curve, 0, 2, 257, true), 0);
    EXPECT_EQ(Table<u16>(s, 89, 257, 2)[256], 51200);
    EXPECT_EQ(Table<u16>(s, 89, 257, 1)[256], 0);  // instance 1 untouched
    EXPECT_EQ(d.GammaMemAccess(3, curve, 0, 0, 257, true), -1);
    EXPECT_EQ(d.GammaMemAccess(1, curve, 0, 0, 258, true), -1);  // more than the table holds
  });
}

TEST_F(NoiseBlockDriver, TemporalFilterWordsAndSizes) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    // Starting from all ones shows both sides of the update: fields that must be cleared and bits
    // that must survive.
    s.WriteRegValue(0xD160, 0xFFFFFFFFu);
    d.CTFConfig(0, 0, false, false, kNoiProcMLUTMode0);
    u32 w = Word(s, 0xD160);
    EXPECT_EQ(w & (0x7Fu << 11 | 1u << 24), 0u);
    EXPECT_EQ((w >> 25) & 1, 1u);
    EXPECT_EQ(w & 0xFCFC0739u, 0xFCFC0739u);  // kept
    d.CTFConfig(9, 1, true, true, kNoiProcMLUTMode2, 1, 1, 1, 1);
    w = Word(s, 0xD160);
    // This mask is the exact complement of the kept bits above, so the two together cover the
    // whole word. Mode 2 appears as 2 in bits 6 and 7.
    EXPECT_EQ(w & 0x0303F8C6u, 1u << 2 | 1u << 1 | 2u << 6 | 1u << 15 | 1u << 14 | 1u << 24 | 1u << 12 | 1u << 25);

    // The motion word carries two values around bits that belong to neither: hi is the upper half,
    // 0xABCD, and lo is the lowest four bits, 8.
    s.WriteRegValue(0xD258, 0xABCD5678u);
    u16 lo = 0, hi = 0;
    u16 motion[325] = {7, 8, 9};
    EXPECT_EQ(d.CTFMotionMemAccess(motion, 0, 325, lo, hi, false), 0);
    EXPECT_EQ(lo, 8);
    EXPECT_EQ(hi, 0xABCD);
    EXPECT_EQ(Word(s, 0xD258), 0xABCD5678u);  // a read changes nothing
    // On a write lo is cut to four bits, 0x13 giving 3, and hi replaces the upper half. Bits 4 to
    // 15 keep their 0x567, hence 0x00425673.
    lo = 0x13, hi = 0x42;
    motion[0] = 7, motion[1] = 8, motion[2] = 9;
    EXPECT_EQ(d.CTFMotionMemAccess(motion, 0, 3, lo, hi, true), 0);
    EXPECT_EQ(Word(s, 0xD258), 0x00425673u);
    EXPECT_EQ(Table<u16>(s, 76, 3), (std::vector<u16>{7, 8, 9}));
    EXPECT_EQ(d.CTFMotionMemAccess(nullptr, 0, 3, true), -1);

    // The top three bits of both halves are set beforehand to prove that size updates preserve
    // them. IOConfig sets the region but leaves this word alone.
    s.WriteRegValue(0xD004, 0xE000E000u);
    sNOIProcIOConfig io{1920, 1080};
    d.IOConfig(&io);
    sBTRect r{};
    d.CTFRegionGet(&r);
    EXPECT_EQ((std::vector<u32>{r.x, r.y, r.width, r.height}), (std::vector<u32>{0, 0, 1920, 1080}));
    EXPECT_EQ(Word(s, 0xD004), 0xE000E000u);
    // Width and height are 13-bit fields, so the extra 0x2000 in the width is dropped and 640
    // remains.
    d.SetSrcSize(0x2000 | 640, 480);
    EXPECT_EQ(Word(s, 0xD004), 0xE000E000u | 640u | 480u << 16);

    u8 tot[3] = {1, 2, 3};
    d.CTFdTotCoeffSet(tot);
    // Signed coefficients are stored as bare bytes, -1 as 0xFF and -128 as 0x80. The three inputs
    // and five outputs fill eight words from 0xD198, which puts the last output at 0xD198 + 4 * 7
    // = 0xD1B4.
    i8 in[3] = {-1, 2, 3}, out[5] = {4, 5, 6, 7, -128};
    d.CTFChromaCoeffInOutSet(in, out);
    EXPECT_EQ(Word(s, 0xD194), 3u);
    EXPECT_EQ(Word(s, 0xD198), 0xFFu);
    EXPECT_EQ(Word(s, 0xD1B4), 0x80u);
  });
}

TEST_F(NoiseBlockDriver, NoiseFilterSetUpsAndTables) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    s.WriteRegValue(0xD538, 0xFFFFFFFFu);
    sNFConfiguration nf{};
    nf.f0 = 2;  // a flag byte sets its own bit only
    nf.f7 = 1;
    nf.w8 = 0;
    nf.f13 = 1;
    nf.w16 = 0x3FFFF;
    nf.h34 = 0xFFFF;
    d.ConfigNF(&nf);
    u32 w = Word(s, 0xD538);
    // Bits 1 and 2 stay clear although f0 is 2, so a flag is neither tested for non-zero nor
    // allowed to spill into its neighbour.
    EXPECT_EQ(w & 0x00070D06u, 1u << 11 | 1u << 18);
    // Oversized values are cut to their fields: 0x3FFFF to 17 bits here, and 0xFFFF to 15 bits in
    // the next check.
    EXPECT_EQ(Word(s, 0xD73C), 0x1FFFFu);
    EXPECT_EQ(Word(s, 0xD6AC), 0x7FFFu);
    d.EnableCNF(false);
    EXPECT_EQ((Word(s, 0xD538) >> 5) & 7, 0u);
    d.NFBypass(true);
    EXPECT_EQ(Word(s, 0xD538) & 1, 1u);

    sCNFConfiguration c{};
    c.en[1] = 1;
    c.w8 = 1;
    c.f20 = 3;
    c.w12 = 1;
    c.b28[0] = 0xAB, c.b28[1] = 0xCD, c.b28[2] = 2, c.b28[3] = 3;
    c.b64[0] = 3, c.b64[3] = 5, c.b64[4] = 6, c.b64[7] = 1, c.b64[8] = 2;
    c.w48 = 1;
    c.h76 = 0x1234;
    d.ConfigCNF(&c);
    EXPECT_EQ((Word(s, 0xD538) >> 5) & 7, 2u);
    EXPECT_EQ((Word(s, 0xD538) >> 14) & 3, 2u);
    EXPECT_EQ(Word(s, 0xD6B0), 3u << 1 | 1u << 4);
    EXPECT_EQ(Word(s, 0xD6B4), 2u | 0xABu << 4 | 3u << 8 | 0xCDu << 16);
    EXPECT_EQ(Word(s, 0xD700), 3u | 1u << 7);
    // The b64 bytes are not packed in index order: entry 7 goes to bit 0, entry 3 to bit 4, entry
    // 8 to bit 8 and entry 4 to bit 16.
    EXPECT_EQ(Word(s, 0xD708), 1u | 5u << 4 | 2u << 8 | 6u << 16);
    EXPECT_EQ(Word(s, 0xD718), 0x1234u);

    u16 std[33];
    for (u32 i = 0; i < 33; ++i) std[i] = u16(i + 1);
    // The selector field is three bits wide, so 13 is stored as 13 & 7 = 5.
    EXPECT_EQ(d.NFstdYLUTAccess(std, 13, true), 0);
    EXPECT_EQ(Word(s, 0xD54C) & 7, 5u);
    EXPECT_EQ(Table<u16>(s, 83, 33)[32], 33);
    u8 k[25];
    bool f[25];
    d.NFYCoeffAccess(k, f, false);
    EXPECT_EQ(k[6], 3);
    EXPECT_TRUE(f[12]);
  });
}

// A noise model with shot noise and a tuning record the test chooses.
class Tuning : public CSensorTuningParam {
 public:
  Tuning() : CSensorTuningParam("tuning", nullptr) {}
  // Hands out a copy of rec whatever the flag says, so a test can change rec between two calls of
  // NFProcess and the next call works with the new values.
  void NFSettingVuno(bool, sCLRProcNFConfigVuno* r) override { *r = rec; }
  sCLRProcNFConfigVuno rec{{1536, 512, 512, 512, 512, 512}, 1024};
};

// Sets up what the parameter calculations depend on. The driver is never handed these objects, so
// an instance must be alive before NFProcess or CTFProcess is called.
struct Services {
  Services() {
    nm = new CNoiseModel("NoiseModel", nullptr, 4);
    sSensorNoiseModel const model{1, 65536, 2 * 65536, 3 * 65536};
    nm->SensorNoiseModelSet(0, 0x229, &model, 0, false);
    service = new CTuningParamService("Tuning", nullptr);
    tuning = new Tuning;
    service->DefaultTuningParamRegister(tuning);
  }
  // The service goes first because it was given the tuning object's address; the tuning object is
  // still owned here and is deleted after it.
  ~Services() {
    delete service;
    delete tuning;
    delete nm;
  }
  // Asks the model directly for the deviations that the driver should be working from. Levels rise
  // by 32 up to 512 at index 16, then jump to 768 and 1023; the tests below rely on these indices.
  std::vector<double> Std(u16 gainA) {
    static const u16 kLevels[19] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 768, 1023};
    std::vector<u32> out(19);
    nm->GetStdTableByID(0x229, false, false, false, true, false, 0, gainA, 256, 0, 256, kLevels, 19, out.data(), true);
    return std::vector<double>(out.begin(), out.end());
  }
  CNoiseModel* nm;
  CTuningParamService* service;
  Tuning* tuning;
};

// Equal white-balance gains and a matrix with one unit entry a row: every
// output curve is the green deviation itself.
TEST_F(NoiseBlockDriver, NoiseFilterParametersFromTheNoiseModel) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    Services sv;
    u16 const wb[4] = {256, 256, 256, 256};
    // 4096 is the unit. One row has a negative entry, yet both chroma tables are checked against
    // the same positive formula, so the sign must not affect a deviation.
    i16 const m[9] = {4096, 0, 0, 0, 0, -4096, 0, 4096, 0};
    std::vector<double> sd = sv.Std(512);
    u8 const luma = 64, chroma = 32;
    d.NFProcess(0x229, false, luma, chroma, 512, 256, 0, 0, false, true, 0, 256, 1024, true, wb, m);
    // The 1024 is the last value of the tuning record, not the digital gain: k = 1024 * 64 / 128 =
    // 512.
    u64 const k = (1024u * luma) >> 7;
    // Scales, rounds to nearest and saturates at 16 bits. With k = 512 this divides by 2^17, so a
    // deviation of 131072 gives 1.
    auto lut = [&](double y) { return std::min<u64>((u64(y + 0.5) * k + 0x2000000) >> 26, 0xFFFF); };
    EXPECT_NEAR(d.LumaLut()[0], lut(4 * sd[0]), 1);
    for (u32 i : {1u, 5u, 16u}) EXPECT_NEAR(d.LumaLut()[i], lut(sd[i]), 1) << i;
    // Entries stand 32 levels apart. Entry 20 is level 640, halfway between the known levels 512
    // and 768, and entry 24 is level 768 itself.
    EXPECT_NEAR(d.LumaLut()[20], lut((sd[16] + sd[17]) / 2), 1);
    EXPECT_NEAR(d.LumaLut()[24], lut(sd[17]), 1);

    // Deviations at steps of 128 levels. The last two are interpolated between 768 and 1023, the
    // final one reaching a hair past the end.
    double const c9[9] = {sd[0],  sd[4], sd[8], sd[12], sd[16], (sd[16] + sd[17]) / 2, sd[17],
                          sd[17] + (sd[18] - sd[17]) * 8192 / 16383, sd[17] + (sd[18] - sd[17]) * 16384 / 16383};
    u64 const sc = 512u * chroma;
    // Chroma is centred on index 8, so the index is folded to a distance from it: 8 reads c9[0],
    // while 0 and 16 both read c9[8]. Cell (3, 12) therefore adds the terms of c9[5] and c9[4].
    auto P = [&](u32 i) { return (u64(c9[i >= 8 ? i - 8 : 8 - i] + 0.5) * sc) >> 17; };
    for (auto [r, c] : {std::pair<u32, u32>{0, 0}, {8, 8}, {3, 12}, {16, 0}}) {
      EXPECT_NEAR(d.CbTable()[r][c], (P(r) + P(c) + 0x8000) >> 16, 1) << r << "," << c;
      EXPECT_NEAR(d.CrTable()[r][c], (P(r) + P(c) + 0x8000) >> 16, 1) << r << "," << c;
    }
    u64 const n = 16u * chroma;
    // With chroma 32, n is 512, equal to k. The scalars come to 1536 >> 7 = 12, 512 >> 7 = 4 and
    // (262144 + 65536) >> 17 = 2.
    EXPECT_EQ(d.NFScalars()[0], u8(((n * 1536) / k) >> 7));
    EXPECT_EQ(d.NFScalars()[1], std::min<u64>(((n * 512) / k) >> 7, 255));
    EXPECT_EQ(d.NFScalars()[2], std::min<u64>((n * 512 + 0x10000) >> 17, 255));

    // NFProcess leaves its results in the driver; NFApply puts them into the registers and tables.
    // The chroma table is stored row by row, 17 entries to a row.
    EXPECT_EQ(d.NFApply(), 0);
    EXPECT_EQ(Table<u16>(s, 83, 33)[5], d.LumaLut()[5]);
    EXPECT_EQ(Table<u16>(s, 85, 289)[3 * 17 + 12], d.CbTable()[3][12]);
    EXPECT_EQ(Word(s, 0xD6DC), d.NFScalars()[0]);
    EXPECT_EQ(Word(s, 0xD734), d.NFScalars()[1] | u32(d.NFScalars()[2]) << 16);

    // A digital gain below unity scales the deviations: f s0, and
    // f sqrt(s0^2 + (s^2 - s0^2) / f) above the first level.
    d.NFProcess(0x229, false, luma, chroma, 512, 256, 0, 0, false, true, 0, 256, 512, true, wb, m);
    // For example, s0 = 3 and s = 5 give 0.5 * sqrt(9 + 16 / 0.5), about 3.2, where plain scaling
    // would give 2.5.
    double f = 0.5, want4 = f * std::sqrt(sd[0] * sd[0] + (sd[4] * sd[4] - sd[0] * sd[0]) / f);
    EXPECT_NEAR(d.LumaLut()[4], lut(want4), 1);
    EXPECT_NEAR(d.LumaLut()[0], lut(4 * f * sd[0]), 1);

    // No chroma strength: empty chroma tables and scalars.
    d.NFProcess(0x229, false, luma, 0, 512, 256, 0, 0, false, true, 0, 256, 1024, true, wb, m);
    for (u32 r = 0; r < 17; ++r)
      for (u32 c = 0; c < 17; ++c) ASSERT_EQ(d.CbTable()[r][c] | d.CrTable()[r][c], 0) << r << "," << c;
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(d.NFScalars()[i], 0) << i;

    // Products past 16 bits saturate.
    sv.tuning->rec.h = 0xFFFF;
    d.NFProcess(0x229, false, 255, chroma, 4096, 256, 0, 0, false, true, 0, 256, 1024, true, wb, m);
    EXPECT_EQ(d.LumaLut()[16], 0xFFFF);

    // Zero gains are refused and keep the last parameters.
    u16 keep = d.LumaLut()[3];
    // Both calls use luma strength 1 instead of 255, so if either were accepted the curve would
    // shrink and the kept entry would differ.
    u16 const noRed[4] = {0, 256, 256, 256};
    d.NFProcess(0x229, false, 1, chroma, 512, 256, 0, 0, false, true, 0, 256, 1024, true, noRed, m);
    d.NFProcess(0x229, false, 1, chroma, 512, 256, 0, 0, false, true, 0, 256, 0, true, wb, m);
    EXPECT_EQ(d.LumaLut()[3], keep);
  });
}

TEST_F(NoiseBlockDriver, TemporalFilterParameters) {
  WithDriver(this, [](Cfg& s, Drv& d) {
    Services sv;
    std::vector<u32> sd(33);
    std::vector<u16> levels(33);
    for (u32 j = 0; j < 33; ++j) levels[j] = u16(32 * j);
    sv.nm->GetStdTable(0, false, false, false, true, false, 0, 512, 256, 0, 256, levels.data(), 33, sd.data(), true);

    d.CTFProcess(0, 0, 0, 3, 2, true, false, 512, 256, 256, 0, false, true, 0, 256, 1024, false, true);
    EXPECT_EQ(Word(s, 0xD28C), 6144u);
    EXPECT_EQ(Word(s, 0xD290), 0x1000u);
    auto t77 = Table<u16>(s, 77, 33, 1);
    // The table takes the whole part of a deviation that has 16 fraction bits.
    for (u32 j : {0u, 7u, 32u}) EXPECT_EQ(t77[j], sd[j] >> 16) << j;
    auto t79 = Table<u16>(s, 79, 33, 1);
    EXPECT_EQ(t79[0], 128);
    EXPECT_EQ(t79[1], 0);
    // Scale factors of the base tuning at 256: 32 and 24.
    EXPECT_EQ(Word(s, 0xD1B8), 32u | 24u << 8 | 24u << 16);
    EXPECT_EQ(Word(s, 0xD1C0), 32u | 24u << 8 | 24u << 16);
    EXPECT_EQ(Word(s, 0xD1C8), 0x101010u);
    EXPECT_EQ(Word(s, 0xD1DC), 0x404040u);
    EXPECT_EQ((std::vector<u32>{Word(s, 0xD18C), Word(s, 0xD190), Word(s, 0xD194)}), (std::vector<u32>{0x40, 32, 32}));
    EXPECT_EQ(Word(s, 0xD308), 205u | 64u << 8);
    EXPECT_EQ(Word(s, 0xD350), 51u);

    // Half digital gain: the deviations above the first follow the variance.
    d.CTFProcess(0, 0, 0, 1, 0, false, false, 512, 256, 256, 0, false, true, 0, 256, 512, false, false);
    EXPECT_EQ(Word(s, 0xD28C), 0u);
    t77 = Table<u16>(s, 77, 33, 1);
    // Squares are brought back to 16 fraction bits with rounding. The difference is signed, since
    // a later level may have the smaller variance; dividing by the gain of one half doubles it,
    // and the root is then halved.
    u64 e0 = (u64(sd[0]) * sd[0] + 32768) >> 16, e = (u64(sd[9]) * sd[9] + 32768) >> 16;
    i64 t = (i64(e) - i64(e0)) * 1024 / 512;
    u64 want = (u64(std::sqrt(double(t + i64(e0)) / 65536) * 65536) * 512) >> 10;
    EXPECT_NEAR(t77[9], want >> 16, 1);
    // The first entry involves no square root, so it is compared exactly.
    EXPECT_EQ(t77[0], ((u64(sd[0]) * 512) >> 10) >> 16);

    // Channels past the tuning's four and a zero gain are refused.
    s.WriteRegValue(0xD28C, 77);
    d.CTFProcess(4, 0, 0, 3, 2, true, false, 512, 256, 256, 0, false, true, 0, 256, 1024, false, true);
    d.CTFProcess(0, 0, 0, 3, 2, true, false, 512, 256, 256, 0, false, true, 0, 256, 0, false, true);
    EXPECT_EQ(Word(s, 0xD28C), 77u);

    // The statistics table is loaded by hand, with a single non-zero word at its last entry,
    // before CTFStatProcess evaluates it.
    u32 stat[64] = {};
    stat[63] = 0x12345;
    ASSERT_EQ(s.AccessTable(81, stat, 64, 0, 0, true), 0);
    d.CTFStatProcess(0);
    EXPECT_EQ((std::vector<u16>(d.CTFStats(), d.CTFStats() + 6)),
              (std::vector<u16>{128, 128, 0x23, 0x2344, 0x23 * 64, 0x2344}));
  });
}

}  // namespace
