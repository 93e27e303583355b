// The raw-processing stages behind the raw scalers, read back from a shadow
// configuration: the radial noise filter's kernels, inverse-noise tables and
// gain-dependent registers; the demosaic's gain-adaptive curve and noise
// registers; the FSCL ratio and coefficient-set choice and its LUTs; MBNR;
// CCF; and what each does with input it must not trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcStagesVuno.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "fwtest/board_test.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

namespace {

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPRawProcDrvVuno;
namespace S = RawProcStages;
using RawProcStages = fwtest::BoardTest;

// World registers the same noise model for both ids, so a difference between their results comes
// from the id alone. The noise filter treats 852 specially in mode 2.
constexpr u32 kSensorA = 7, kSensorB = 852;

// A sensor tuning with a chosen RNF sigma (16.16) and scaler tuning.
class Tuning : public CSensorTuningParam {
 public:
  // The ramps make each entry show its own index: chromaSuppress runs from 10 to 25 and hfLut from
  // 1000 to 1128, so a value read back from a register or table tells which entry it came from. A
  // sigma of 0x10000 is 1.0.
  Tuning(u32 id, u32 sigma) : id(id) {
    rnf[0] = sigma;
    for (u32 i = 0; i < 16; ++i) fscl.chromaSuppress[i] = u8(10 + i);
    for (u32 i = 0; i < 129; ++i) fscl.hfLut[i] = u16(1000 + i);
  }
  u32 IDGet() const override { return id; }
  void const* RNFSettings() override { return rnf; }
  // Keeps the two selectors it was asked with, so that a test can check what FsclProcess passed
  // on; the answer is the same tuning whatever they are.
  sFSCLTuning const* FSCLSetting(u32 a, u16 b) override {
    lastSelect[0] = a;
    lastSelect[1] = b;
    return &fscl;
  }
  u32 id;
  u32 rnf[8] = {};
  sFSCLTuning fscl;
  u32 lastSelect[2] = {};
};

// The board's register configuration, a noise model for two sensors and,
// when asked, a tuning service.
struct World {
  // The configuration's constructor relies on Cfg::Init having run, which is why InWorld calls
  // that first and builds a World only afterwards.
  Cfg cfg{"S", nullptr, 0, 0};
  CNoiseModel noise{"NoiseModel", nullptr, 2};
  World() {
    sSensorNoiseModel m{1, 16384, 32768, 65536};
    noise.SensorNoiseModelSet(0, kSensorA, &m, 0, false);
    noise.SensorNoiseModelSet(1, kSensorB, &m, 0, false);
  }
  // v starts at 0, so the result is defined even when the read leaves it untouched.
  u32 W(u32 offset) {
    u32 v = 0;
    cfg.ReadRegValue(offset, &v);
    return v;
  }
  // Reads n entries from the start of a table; the last argument of AccessTable is false for a
  // read and true for a write. Tables with several instances number them from 1 in component, and
  // single tables are read with 0. A refused read fails the test but does not stop it, and the
  // caller then gets the zero-filled vector.
  template <typename T>
  std::vector<T> Table(u32 id, u32 n, u32 component) {
    std::vector<T> v(n);
    EXPECT_EQ(cfg.AccessTable(id, v.data(), n, 0, component, false), 0);
    return v;
  }
};

// Runs the body inside a board task with a limit of ten seconds. Each call gets a new World, so
// register and table contents do not pass from one test to the next. An ASSERT inside the body
// leaves only the body, not the test function around it.
template <typename F>
void InWorld(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        World w;
        body(w);
      },
      {}, 10 * board::kSecond));
}

// The value an inverse-deviation entry stands for.
double Decode(u32 e) {
  // Bits 16 to 21 hold the exponent in two's complement and the low 16 bits the fraction after an
  // implied 1. For example 0x5555 with exponent 14 is 1.3333 x 16384 = 21845.33, and an exponent
  // field of 60 is 60 - 64 = -4.
  i32 ex = i32((e >> 16) & 0x3F);
  if (ex >= 32) ex -= 64;
  return (1.0 + double(e & 0xFFFF) / 65536.0) * std::ldexp(1.0, ex);
}

// Only the ratio of red and blue to green matters to the scales, so three equal gains give 1.0 for
// every colour.
u16 const kWbEqual[3] = {4096, 4096, 4096};

// The filter's computation with the frame values the tests vary (the
// noise-model inputs the processing control passes stay 0).
void Process(Drv& d, u32 sensor, u8 strength, u16 gi, u16 ga, u16 gb, u32 gc, u16 const* wb, u8 mode = 0,
             bool alt = false) {
  // RNFProcess works out the frame's values and RNFApply puts them into the configuration, so both
  // must run, in this order, before a test reads registers or tables back.
  d.RNFProcess(sensor, false, strength, gi, ga, gb, gc, 0, 0, wb, 0, 0, false, false, 0, false, alt, mode, false, false);
  d.RNFApply(false, 128);
}

// ---- radial noise filter ----

TEST(RawProcInverseDeviation, MantissaAndSignedExponent) {
  // The expected entry is 65536 / v as a small floating-point number. Zero has no reciprocal and
  // gets a fixed entry instead. The last two cases matter most: results below 1.0 need a negative
  // exponent, which appears as 60 for -4 and 63 for -1.
  struct {
    u64 v;
    u32 entry;
  } const cases[] = {
      {0, 0x001F3FFF},         // no deviation
      {1, 16u << 16},          // 65536 = 1.0 x 2^16
      {3, 0x5555u | 14u << 16},  // 21845.33 = 1.333 x 2^14
      {65536, 0},              // 1.0 x 2^0
      {1u << 20, 60u << 16},   // 2^-4: exponent -4 in six bits
      {98304, 0x5555u | 63u << 16},  // 0.6667 = 1.333 x 2^-1
  };
  for (auto const& c : cases) EXPECT_EQ(S::InverseDeviation(c.v), c.entry) << c.v;
}

TEST_F(RawProcStages, RnfPassThroughWritesIdentityKernelsAndTheStoredRadialCurve) {
  InWorld(this, [](World& w) {
    Drv r("RawProcDrv00", nullptr, &w.cfg);
    u16 ramp[257];
    // The curve rises from 4096 to 6144 in steps of 8, so a shifted or truncated copy would differ
    // from it.
    for (u32 i = 0; i < 257; ++i) ramp[i] = u16(4096 + 8 * i);
    r.RNFRadialGainsInit(ramp);
    u16 const wb[3] = {8192, 4096, 2048};  // ignored: pass-through keeps scales of 1.0
    // The strength of 0 is what selects pass-through here; the colour gains are unequal on
    // purpose, to show that they have no effect in this state.
    Process(r, kSensorA, 0, 256, 256, 256, 256, wb);
    for (u32 k = 0; k < 4; ++k) {
      // Kernel weights add up to 16384, so a lone centre of 16384 returns the pixel unchanged. The
      // four kernels follow each other, nine words or 36 bytes apart.
      for (u32 j = 0; j < 9; ++j) EXPECT_EQ(w.W(0xA06C + 36 * k + 4 * j), j == 4 ? 16384u : 0u) << k << "," << j;
      for (u32 e : w.Table<u32>(51, 19, k + 1)) EXPECT_EQ(e, 0x01F0FFFFu);
    }
    // The radial curve is written to three tables even though the filter passes pixels through.
    for (u32 t : {50u, 61u, 63u}) EXPECT_EQ(w.Table<u16>(t, 257, 0), std::vector<u16>(ramp, ramp + 257)) << t;
    for (u32 o : {0xA104u, 0xA108u, 0xA10Cu, 0xA110u}) EXPECT_EQ(w.W(o), 49u | 49u << 16);

    // The gain-independent words, and the record that mirrors them.
    EXPECT_EQ(w.W(0xA22C), 25u | 51u << 10 | 104u << 20);
    EXPECT_EQ(w.W(0xA114), 374u);
    EXPECT_EQ(w.W(0xA114 + 4 * 13), 216u);
    EXPECT_EQ(w.W(0xA184), 350u | 3u << 13);   // (14947 x 3) >> 7
    EXPECT_EQ(w.W(0xA1BC), 1167u | 2u << 13);  // (14947 x 5) >> 6
    EXPECT_EQ(w.W(0xA23C), 1408u | 384u << 12 | 256u << 22);
    EXPECT_EQ(w.W(0xA244), 384u | 2u << 13);
    EXPECT_EQ(w.W(0xA240), 26u | 256u << 10);
    sRNFSTSParam raw;
    // The fill pattern makes a field that GetSTSParam leaves alone show up as 0xEE bytes instead
    // of passing as a plausible zero.
    std::memset(&raw, 0xEE, sizeof raw);
    r.GetSTSParam(&raw);
    sRNFSTSFields p;
    // The raw record is copied into its field view and not cast; this needs sRNFSTSParam to be at
    // least as large as sRNFSTSFields.
    std::memcpy(&p, &raw, sizeof p);
    EXPECT_EQ(std::vector<u8>(p.threshold, p.threshold + 8), std::vector<u8>(8, 49));
    EXPECT_EQ(p.curveB[0], 350);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.scalarsB[0], 26);
  });
}

TEST_F(RawProcStages, RnfKernelFollowsTheTuningSigma) {
  // Each expected kernel sums to 16384. For sigma 1.0 that is 3348 + 4 x 2029 + 4 x 1230, with the
  // edge at about exp(-1/2) and the corner at about exp(-1) of the centre. In the uniform case
  // 16384 / 9 truncates to 1820, and the centre takes the remaining 4 to become 1824.
  struct {
    char const* what;
    bool service;
    u32 sigma;
    i32 centre, edge, corner;
  } const cases[] = {
      {"no tuning service: sigma 1.0", false, 0, 3348, 2029, 1230},
      {"sigma 1.0", true, 0x10000, 3348, 2029, 1230},
      {"sigma too small for k: a uniform average", true, 64, 1824, 1820, 1820},
  };
  InWorld(this, [&](World& w) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      // World has no tuning service, so a case that wants one creates it here. It must exist while
      // Process runs and is deleted at the end of the case, before the Tuning registered with it
      // goes out of scope and before the next case starts.
      CTuningParamService* s = c.service ? new CTuningParamService("Tuning", nullptr) : nullptr;
      Tuning t(kSensorA, c.sigma);
      if (s) s->TuningParamRegister(0, &t);
      Drv r("RawProcDrv00", nullptr, &w.cfg);
      Process(r, kSensorA, 128, 256, 256, 256, 256, kWbEqual);
        for (u32 k = 0; k < 4; ++k) {
        std::vector<i32> got(9);
        r.RNFCoefficientsGet(u8(k), got.data());
        // The nine weights are in row order, so corners and edges alternate around the centre at
        // index 4.
        EXPECT_EQ(got, (std::vector<i32>{c.corner, c.edge, c.corner, c.edge, c.centre, c.edge, c.corner, c.edge,
                                          c.corner}));
      }
      delete s;
    }
  });
}

TEST_F(RawProcStages, RnfInverseNoiseScalesWithColourGainStrengthAndSensorMode) {
  InWorld(this, [](World& w) {
    Drv r("RawProcDrv00", nullptr, &w.cfg);
    // Processes a whole frame and returns one of the four tables as real numbers. Every call
    // overwrites all four sets in the shared configuration, so results that are to be compared
    // must be kept as vectors.
    auto decoded = [&](u8 strength, u16 const* wb, u32 sensor, u32 mode, u32 set) {
      Process(r, sensor, strength, 256, 256, 256, 256, wb, mode);
        std::vector<double> v;
      for (u32 e : w.Table<u32>(51, 19, set + 1)) v.push_back(Decode(e));
      return v;
    };
    // Equal colour gains: four identical tables, rising noise gives falling
    // inverse deviations.
    auto base = decoded(128, kWbEqual, kSensorA, 0, 0);
    for (u32 s = 1; s < 4; ++s) EXPECT_EQ(w.Table<u32>(51, 19, s + 1), w.Table<u32>(51, 19, 1));
    // The comparison starts at level 1 because level 0 gets a raise of its own and would not show
    // the plain trend.
    EXPECT_GT(base[1], base[18]);

    // Red gain 4x green: the red set sees twice the deviation, the blue set
    // half (scales sqrt(4) and sqrt(1/4)); thresholds 98 and 24.
    u16 const wb[3] = {16384, 4096, 1024};
    // Set 1 is red, set 2 blue and set 3 green. The tables hold inverse deviations, so the red
    // scale of 2 makes red entries half the green ones, and the blue scale of 0.5 makes blue
    // entries twice as large.
    auto red = decoded(128, wb, kSensorA, 0, 1), blue = decoded(128, wb, kSensorA, 0, 2);
    auto green = decoded(128, wb, kSensorA, 0, 3);
    for (u32 j = 0; j < 19; ++j) {
      EXPECT_NEAR(green[j] / red[j], 2.0, 0.02) << j;
      EXPECT_NEAR(blue[j] / green[j], 2.0, 0.02) << j;
    }
    // The threshold of 49 follows the same scales: 49 x 2 = 98 for red, and 49 x 0.5 = 24.5,
    // truncated to 24, for blue.
    EXPECT_EQ(w.W(0xA108), 98u | 98u << 16);
    EXPECT_EQ(w.W(0xA10C), 24u | 24u << 16);

    // Strength is linear over the whole range (128 = 1.0), with no wrap of
    // the product at the top.
    auto s64 = decoded(64, kWbEqual, kSensorA, 0, 0), s255 = decoded(255, kWbEqual, kSensorA, 0, 0);
    for (u32 j = 1; j < 19; ++j) {
      EXPECT_NEAR(s64[j] / base[j], 2.0, 0.02) << j;
      EXPECT_NEAR(base[j] / s255[j], 255.0 / 128.0, 0.02) << j;
    }

    // Level 0 is raised by 1.15, and for sensor 852 in mode 2 by 1.125 more.
    auto plain = decoded(128, kWbEqual, kSensorB, 0, 0), mode2 = decoded(128, kWbEqual, kSensorB, 2, 0);
    EXPECT_NEAR(plain[0] / mode2[0], 1.125, 0.01);
    // Level 5 must match exactly, which shows that the extra factor for mode 2 stays out of the
    // higher levels.
    EXPECT_EQ(plain[5], mode2[5]);
  });
}

TEST_F(RawProcStages, RnfGainDependentRegisters) {
  // The column a is the mixing weight out of 256 between two end values, and it follows the total
  // gain; level and c follow the gain index gi. Varying one gain at a time shows which registers
  // depend on which gain.
  struct {
    char const* what;
    u16 gi, ga;
    u32 level, c, a;
  } const cases[] = {
      {"unity", 256, 256, 9, 87, 0},
      {"gain index between breakpoints", 1536, 256, 9, 116, 0},
      {"gain index 16x", 4096, 256, 10, 133, 0},
      {"gain index 80x: the 4-bit level saturates", 20480, 256, 15, 133, 0},
      {"total gain 4x", 256, 1024, 9, 87, 32},
      {"total gain below 1.0 wraps to full mixing", 256, 128, 9, 87, 256},
      {"total gain 25x", 256, 6400, 9, 87, 256},
  };
  InWorld(this, [&](World& w) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      // A new driver for each case keeps values computed for the previous gains from being reused.
      Drv r("RawProcDrv00", nullptr, &w.cfg);
      Process(r, kSensorA, 128, c.gi, c.ga, 256, 256, kWbEqual);
        // The weights a and b always add up to 256, so each expression below moves from one end
        // value to the other as the total gain rises.
        u32 a = c.a, b = 256 - a;
      EXPECT_EQ(w.W(0xA234), c.level | 1u << 8);
      EXPECT_EQ(w.W(0xA238), 717u | c.c << 10 | 384u << 20);
      // Worked for the low field: weight 0 gives 369 x 256 >> 12 = 23, weight 32 gives (32 x 246 +
      // 224 x 369) >> 12 = 22, and weight 256 gives 15. The mix is truncated once, after both
      // products are added.
      EXPECT_EQ(w.W(0xA230), ((a * 246 + b * 369) >> 12) | ((b * 4096 + a * 2662) >> 12) << 16);
      EXPECT_EQ(w.W(0xA1F4 + 4 * 13), ((a * 819) >> 14) | ((b * 4301 + a * 4096) >> 14) << 10 | 64u << 20);
      // The blend is brought back to its own scale before the multiplication, and the order of the
      // shifts decides the last bit. With weight 0 it is 4096 and the field 16442 x 4096 >> 18 =
      // 256; with weight 256 it is 3277 and the field 205.
      EXPECT_EQ(w.W(0xA14C), ((16442 * ((b * 4096 + a * 3277) >> 8)) >> 18) | 7u << 13);
    }
  });
}

TEST_F(RawProcStages, RnfRefusesAZeroGreenGainAndIgnoresBadSelectors) {
  InWorld(this, [](World& w) {
    Drv r("RawProcDrv00", nullptr, &w.cfg);
    // Green is the divisor of both colour ratios, so a zero there has to be caught before the
    // scales are computed.
    u16 const wb[3] = {8192, 0, 2048};
    Process(r, kSensorA, 128, 256, 256, 256, 256, wb);
    EXPECT_EQ(w.W(0xA108), 49u | 49u << 16);  // scales stay 1.0
    EXPECT_EQ(w.Table<u32>(51, 19, 2), w.Table<u32>(51, 19, 1));
    // There is no expectation on this call with a null gain array; it only has to return.
    Process(r, kSensorA, 128, 256, 256, 256, 256, nullptr);

    i32 k[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // This is the last word of the fourth kernel. Kernel index 4 would start right behind it, at
    // 0xA0FC.
    u32 before = w.W(0xA06C + 36 * 3 + 32);
    r.RNFCoefficientsSet(4, k);  // no fifth kernel: no write past the bank
    EXPECT_EQ(w.W(0xA06C + 36 * 3 + 32), before);
    k[0] = -1;
    r.RNFCoefficientsSet(0, k);
    EXPECT_EQ(w.W(0xA06C), 0x1FFFFu);  // 17 bits
    u32 t[19];
    for (u32 i = 0; i < 19; ++i) t[i] = 100 + i;
    // Instances 0 to 3 address one table each; the index 9 is beyond them and reaches all four.
    EXPECT_EQ(r.RNFInverseNoiseDevSet(9, t), 0);  // all instances
    for (u32 s = 1; s <= 4; ++s) EXPECT_EQ(w.Table<u32>(51, 19, s), std::vector<u32>(t, t + 19));

    // Process must run to its end without a configuration to write to, while the calls that return
    // a status report -1.
    Drv none("RawProcDrv01", nullptr, nullptr);  // no configuration: nothing written, tables refused
    Process(none, kSensorA, 128, 256, 256, 256, 256, kWbEqual);
    u16 g[257] = {};
    EXPECT_EQ(none.RNFRadialGainsSet(g), -1);
    EXPECT_EQ(none.RNFInverseNoiseDevSet(0, t), -1);
    EXPECT_EQ(none.CCFBlockInit(), -1);
  });
}

// The channel's configuration shares its tables with the frames still in
// flight; rewriting unchanged tables every frame would take a buffer from
// each table's pool of four per frame until none is left and the channel
// stalls.
TEST_F(RawProcStages, RepeatedFramesWithTheSameTablesTakeNoTableBuffers) {
  InWorld(this, [](World& w) {
    Drv r("RawProcDrv00", nullptr, &w.cfg);
    // Three frames plus the channel's own configuration make four holders, as many as a table's
    // pool has buffers. Eight rounds are enough to run a pool dry if each frame took a new buffer.
    Cfg frames[3] = {{"F0", nullptr, 0, 0}, {"F1", nullptr, 0, 0}, {"F2", nullptr, 0, 0}};
    for (u32 frame = 0; frame < 8; ++frame) {
      Process(r, kSensorA, 128, 256, 256, 256, 256, kWbEqual);
      r.FsclProcess(kSensorA, 0, 256, 256, 0, 0, 0);
      r.FsclApply(false);
      // The copy is what makes a frame share the tables of these sections; without it no table
      // would be in use elsewhere when the next frame is processed.
      for (u32 section : {20u, 21u}) frames[frame % 3].CopySectionFrom(&w.cfg, section, false, true, false);
    }
    // No radial curve was given to this driver, so the table holds the flat default of 4096, and
    // it can still be read after all the rounds.
    EXPECT_EQ(w.Table<u16>(63, 257, 0), std::vector<u16>(257, 4096));
  });
}

// ---- FSCL ----

TEST(RawProcFsclBank, EveryPhaseSumsToUnityAndSetsAreSymmetric) {
  // A set is 9 taps by 16 phases, stored tap by tap: the weight of tap t at phase p is c[t * 16 +
  // p].
  i16 c[144];
  i32 lowest[4] = {};
  for (u32 cls = 0; cls < 4; ++cls)
    for (u32 set = 0; set < 13; ++set) {
      S::ScalerCoeffSet(cls, set, c);
      // Set 1 is the identity: 8192, which is 1.0, at the middle tap of phase 8 and zero
      // elsewhere. Its other phases sum to 0, so it has to skip the checks below.
      if (set == 1) {
        for (u32 i = 0; i < 144; ++i) EXPECT_EQ(c[i], i == 4 * 16 + 8 ? 8192 : 0) << i;
        continue;
      }
      for (u32 p = 0; p < 16; ++p) {
        i32 sum = 0;
        for (u32 t = 0; t < 9; ++t) {
          sum += c[t * 16 + p];
          // Reversing the taps and the phases together leaves a set unchanged; for instance c[0],
          // tap 0 at phase 0, equals c[143], tap 8 at phase 15.
          EXPECT_EQ(c[t * 16 + p], c[(8 - t) * 16 + (15 - p)]) << cls << "/" << set << " " << p << "," << t;
          if (c[t * 16 + p] < lowest[cls]) lowest[cls] = c[t * 16 + p];
        }
        EXPECT_EQ(sum, 8192) << cls << "/" << set << " phase " << p;
      }
    }
  // Higher gain classes ring less.
  EXPECT_LT(lowest[0], lowest[1]);
  // The lowest weight of a class measures its negative lobes, which are what causes ringing; it
  // must come closer to zero from each class to the next.
  EXPECT_LT(lowest[1], lowest[2]);
  EXPECT_LT(lowest[2], lowest[3]);
  S::ScalerCoeffSet(0, 0, c);
  EXPECT_LT(c[0], -40);
  S::ScalerCoeffSet(3, 0, c);
  EXPECT_GT(c[0], -10);
}

TEST_F(RawProcStages, SetPictureSizeChoosesModeRatiosAndCoefficientSets) {
  // Ratios are input over output in 16.16: 3840 / 1920 is 0x20000, and 1280 / 1920 is 43690.67,
  // rounded to 43691. The class rises with each doubling of the gain, so 511 is still class 0
  // while 512 is class 1, 1024 class 2 and 2048 class 3. Luma and chroma choose their horizontal
  // sets separately: at 2:1 luma takes set 10 and chroma the identity set 1. A zero output size
  // yields a ratio of 0 instead of a division.
  struct {
    char const* what;
    u32 px, py;
    u16 inW, inH, outW, outH, gain;
    bool force;
    u32 mode, rH, rV, yH, cH, yV, cls;
  } const cases[] = {
      {"same size", 0, 0, 4032, 3024, 4032, 3024, 256, false, 0, 0x10000, 0x10000, 1, 0, 1, 0},
      {"same size, forced", 0, 0, 4032, 3024, 4032, 3024, 256, true, 1, 0x10000, 0x10000, 1, 0, 1, 0},
      {"same size with a phase", 100, 0, 1920, 1080, 1920, 1080, 511, false, 1, 0x10000, 0x10000, 1, 0, 1, 0},
      {"2:1 horizontally", 0, 0, 3840, 2160, 1920, 2160, 512, false, 1, 0x20000, 0x10000, 10, 1, 1, 1},
      {"5:1 clamps luma at 4.0, not chroma", 0, 0, 5000, 3000, 1000, 1000, 2048, false, 1, 0x40000, 0x30000, 12, 11,
       12, 3},
      {"upscale", 0, 0, 1280, 720, 1920, 1080, 1024, false, 1, 43691, 43691, 0, 0, 0, 2},
      {"zero output", 0, 0, 1280, 720, 0, 0, 256, false, 1, 0, 0, 0, 0, 0, 0},
  };
  InWorld(this, [&](World& w) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      Drv s("RawProcDrv00", nullptr, &w.cfg);
      // These bits lie outside the two 13-bit size fields and must still be set after the sizes
      // are written.
      w.cfg.WriteRegValue(0xBC3C, 0xE000E000u);
      s.SetPictureSize(c.px, c.py, c.inW, c.inH, c.outW, c.outH, c.gain, c.force);
      EXPECT_EQ((w.W(0xB328) >> 1) & 3, c.mode);
      EXPECT_EQ(w.W(0xBC40), (c.px & 0x3FFF) << 16);
      EXPECT_EQ(w.W(0xBC3C), 0xE000E000u | c.outW | u32(c.outH) << 16);
      EXPECT_EQ(w.W(0xBC48), c.rH);
      EXPECT_EQ(w.W(0xBC4C), c.rV);
      // The four coefficient banks lie 0x240 bytes apart, which is exactly 144 words. The two
      // vertical banks get the same set.
      u32 const bases[4] = {0xB33C, 0xB57C, 0xB7BC, 0xB9FC}, sets[4] = {c.yH, c.cH, c.yV, c.yV};
      for (u32 b = 0; b < 4; ++b) {
        i16 want[144];
        S::ScalerCoeffSet(c.cls, sets[b], want);
        std::vector<u32> got, expect;
        for (u32 i = 0; i < 144; ++i) {
          got.push_back(w.W(bases[b] + 4 * i));
          // A negative weight is expected as its 16-bit pattern with the upper half of the word
          // clear, not sign-extended to 32 bits.
          expect.push_back(u16(want[i]));
        }
        EXPECT_EQ(got, expect) << "table " << b;
      }
    }
  });
}

TEST_F(RawProcStages, FsclInitProcessAndApply) {
  InWorld(this, [](World& w) {
    Drv s("RawProcDrv00", nullptr, &w.cfg);
    // Starting from all ones shows both which bits the init clears and which it leaves alone.
    w.cfg.WriteRegValue(0xB328, 0xFFFFFFFFu);
    s.FsclBlockInit();
    EXPECT_EQ(w.W(0xB328), 0xFFFFF819u);  // bits 10:1 cleared, dot fix and chroma suppression on
    std::vector<u32> hf;
    for (u32 i = 0; i < 9; ++i) hf.push_back(w.W(0xBD30 + 4 * i));
    // The nine coefficients are 8-bit two's complement, so 0xF8 is -8; the read-back below has to
    // restore the sign.
    EXPECT_EQ(hf, (std::vector<u32>{64, 0xF8, 0, 0xF8, 0xF8, 0, 0, 0, 0}));
    i8 back[3][3];
    s.FsclHFCoeffAccess(back, false);
    EXPECT_EQ(back[0][1], -8);
    EXPECT_EQ(w.Table<u16>(69, 129, 0), std::vector<u16>(129, 512));
    EXPECT_EQ(w.Table<u16>(70, 32, 0), std::vector<u16>(32, 512));
    EXPECT_EQ(w.Table<u8>(67, 129, 0), std::vector<u8>(129, 128));
    EXPECT_EQ(w.W(0xBD2C), 0x80008000u);

    CTuningParamService svc("Tuning", nullptr);
    Tuning t(kSensorA, 0x10000);
    svc.TuningParamRegister(0, &t);
    // The 5 and the 9 are the selectors that must arrive at the tuning's FSCLSetting. The gain is
    // 512 x 256 with 256 as 1.0 for each factor.
    s.FsclProcess(kSensorA, 5, 512, 256, 0, 9, 0);  // gain 2.0
    s.FsclApply(false);
    EXPECT_EQ(t.lastSelect[0], 5u);
    EXPECT_EQ(t.lastSelect[1], 9u);
    EXPECT_EQ(w.W(0xBC68), 64u);           // (32768 / 2) / 256, rounded
    EXPECT_EQ(w.W(0xBC68 + 4 * 32), 128u);  // 65536 / 2 / 256
    EXPECT_EQ(w.W(0xBCEC), 10u);
    EXPECT_EQ(w.W(0xBCEC + 4 * 15), 25u);
    EXPECT_EQ(w.Table<u16>(68, 129, 0)[128], 1128);
    EXPECT_EQ(w.W(0xBD68) & 7, 3u);

    s.FsclProcess(kSensorA, 0, 0, 256, 0, 0, 0);  // no gain: a zero LUT, not a division by zero
    s.FsclApply(false);
    // The LUT held non-zero values from the frame before, so a zero here shows that it was
    // rewritten and not skipped.
    EXPECT_EQ(w.W(0xBC68 + 4 * 16), 0u);
  });
}

// ---- demosaic ----

TEST_F(RawProcStages, DemosaicInitAndSettingsRoundTrip) {
  InWorld(this, [](World& w) {
    Drv s("RawProcDrv00", nullptr, &w.cfg);
    w.cfg.WriteRegValue(0xB0C8, 0xFFFFFFFFu);
    w.cfg.WriteRegValue(0xB0CC, 0xFFFFFFFFu);
    s.DemosaicInit();
    // Out of all ones, bit 0 and bits 16 to 21 are cleared here, and bits 5, 7 and 11 in the next
    // register.
    EXPECT_EQ(w.W(0xB0C8), 0xFFC0FFFEu);
    EXPECT_EQ(w.W(0xB0CC), 0xFFFFF75Fu);
    EXPECT_EQ(w.W(0xB1DC), 0x4040010u);

    sRGBProcGNUMode2Settings g;
    std::memset(&g, 0, sizeof g);
    g.control = 0xFFFFFFFFu;
    // The curve entries have bits above the 11-bit field, so that 0xF803 must come back as 3; the
    // other two groups start at 100 and 200 to tell them apart.
    for (u32 i = 0; i < 17; ++i) g.curve[i] = u16(0xF800 + i), g.noise[i] = u16(100 + i), g.third[i] = u16(200 + i);
    g.flags = 1u << 19;
    s.DemosaicGNUMode2Config(&g);
    EXPECT_EQ(w.W(0xB0C8) >> 22 & 1, 1u);
    sRGBProcDemosaicRegSettings out;
    std::memset(&out, 0, sizeof out);
    s.DemosaicGetSettings(&out);
    // The control word was all ones, and 18 bits of it come back.
    EXPECT_EQ(out.control, 0x3FFFFu);
    EXPECT_EQ(out.values[3], 3u);  // 11 bits of the curve
    EXPECT_EQ(out.values[17], 100u);
    // The read-back holds the three groups of 17 one after another: curve from 0, noise from 17
    // and third from 34.
    EXPECT_EQ(out.values[34 + 16], 216u);  // the third group's last

    // Each of the two fields takes 14 bits, so 0xFFFF is cut to 0x3FFF while 0x1234 fits
    // unchanged.
    s.DemosaicOptCenterSet(0xFFFF, 0x1234);
    EXPECT_EQ(w.W(0xB1A8) & 0x3FFF3FFFu, 0x12343FFFu);
  });
}

TEST_F(RawProcStages, DemosaicGainAdaptiveCurveAndNoiseRegisters) {
  // L is the curve at a gain of 256 and H the one at high gain. Both run from 0 to 1024 and cross
  // at 512 in the middle.
  static u16 const L[17] = {0, 23, 64, 118, 181, 305, 440, 493, 512, 531, 584, 719, 843, 906, 960, 1001, 1024};
  static u16 const H[17] = {0, 75, 192, 377, 457, 491, 505, 510, 512, 514, 519, 533, 567, 647, 832, 949, 1024};
  InWorld(this, [](World& w) {
    Drv s("RawProcDrv00", nullptr, &w.cfg);
    auto curve = [&] {
      std::vector<u16> v;
      for (u32 i = 0; i < 17; ++i) v.push_back(u16(w.W(0xB0DC + 4 * i) & 0x7FF));
      return v;
    };
    s.DemosaicGainAdaptiveSet(kSensorA, false, 256, 256, 256, 0, 4096, 0, 0, false, false, false, 0, nullptr);
    EXPECT_EQ(curve(), std::vector<u16>(L, L + 17));
    EXPECT_EQ(w.W(0xB0C8) >> 22 & 1, 0u);
    // A multiplier of 0 switches the noise group off and leaves its entries at zero.
    for (u32 i = 0; i < 17; ++i) EXPECT_EQ(w.W(0xB120 + 4 * i) & 0xFFFF, 0u);
    s.DemosaicGainAdaptiveSet(kSensorA, false, 9000, 256, 256, 0, 4096, 0, 0, false, false, false, 0, nullptr);
    EXPECT_EQ(curve(), std::vector<u16>(H, H + 17));
    s.DemosaicGainAdaptiveSet(kSensorA, false, 4224, 256, 256, 0, 4096, 0, 0, false, false, false, 0, nullptr);
    auto mid = curve();
    // The gain of 4224 lies halfway in the blend: entry 1 becomes (23 + 75) / 2 = 49, while entry
    // 8 stays at 512 because both curves agree there.
    EXPECT_EQ(mid[1], 49);
    EXPECT_EQ(mid[8], 512);

    // With a multiplier the noise group is on and grows with the level.
    u32 std[17];
    // The expected values start from the deviations that the noise model returns for the same
    // sensor and gains, so the checks below test the driver's arithmetic and not the model.
    w.noise.GetStdTableByID(kSensorA, false, false, false, false, false, 0, 256, 256, 0, 0, S::demosaicLevels, 17,
                            std, true);
    s.DemosaicGainAdaptiveSet(kSensorA, false, 256, 256, 256, 0, 4096, 1u << 20, 0, false, false, false, 0, nullptr);
    EXPECT_EQ(w.W(0xB0C8) >> 22 & 1, 1u);
    // Shifting right by 2 and clearing the low byte equals shifting by 10 and back up by 8. The
    // term is therefore the deviation times 410 / 1024, about 0.4, rounded, times 256, and then
    // divided by the 4096 passed as divisor. 64-bit arithmetic keeps the products from
    // overflowing.
    u64 t0 = (((u64(std[0]) * 410 + 512) >> 2) & ~0xFFull) / 4096;
    EXPECT_EQ(w.W(0xB120) & 0xFFFF, u32((t0 * (1u << 20) + 64) >> 23));
    EXPECT_EQ(w.W(0xB120 + 4 * 16) & 0xFFFF, 0xFFFFu);  // saturated at the top level

    u64 d = (((u64(std[8]) * 1638 + 512) >> 2) & ~0xFFull) / 4096;
    // Each deviation is scaled by 2515968 / 2^20, about 2.4, and may not fall below d, the floor
    // taken from the middle level.
    u64 x0 = std::max<u64>((u64(std[0]) * 2515968) >> 20, d), x16 = std::max<u64>((u64(std[16]) * 2515968) >> 20, d);
    u64 q0 = (x0 * x0) >> 16;
    u32 a[3];
    u16 b[3];
    u8 c[3];
    s.DemosaicNoiseStdGet(a, b, c);
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_EQ(a[k], u32((q0 + 32768) >> 16));
      // The second value is the rise of the squared deviation from the first level to the last,
      // spread over 65535 steps and rounded; the first value is the square at the lowest level.
      EXPECT_EQ(b[k], u16(((((x16 * x16) >> 16) - q0) / 65535 + 32768) >> 16));
      EXPECT_EQ(c[k], 0);
    }

    // No divisor: the noise terms are 0, not a division by zero.
    s.DemosaicGainAdaptiveSet(kSensorA, false, 256, 256, 256, 0, 0, 1u << 20, 0, false, false, false, 0, nullptr);
    EXPECT_EQ(w.W(0xB120 + 4 * 16) & 0xFFFF, 0u);
  });
}

// ---- MBNR and CCF ----

TEST_F(RawProcStages, MbnrRegistersAndTables) {
  InWorld(this, [](World& w) {
    // mpInstance is static and may still point to an object from an earlier board. It is therefore
    // dropped here without a delete, and the new instance is deleted and the pointer cleared
    // before this board's task ends.
    AlgoMisc::mpInstance = nullptr;  // one on this board's heap
    AlgoMisc::CreateInstance();
    Drv s("RawProcDrv00", nullptr, &w.cfg);
    s.MBNRBypass(true);
    EXPECT_EQ(w.W(0xBDC0) & 1, 1u);
    EXPECT_EQ(w.W(0xBFC0) >> 4 & 1, 0u);
    w.cfg.WriteRegValue(0xBDC0, 0xFFFFFFFFu);
    s.MBNRSetup(13, true, false);  // 3 bits of level
    // The level 13 is 1101 in binary and keeps its low three bits, 5, in bits 7 to 9. Bits 0 and 2
    // end up clear, and the bits from 10 up keep their earlier ones.
    EXPECT_EQ(w.W(0xBDC0), 0xFFFFFC00u | 5u << 7 | 2u | 0x78u);

    i8 a[25] = {}, b[25] = {};
    a[0] = -3;
    b[1] = 7;
    s.MBNRNFCoeffSet(a, b);
    // Word i pairs a[i] in its low byte with b[i] from bit 16, so -3 appears as 0xFD and the 7 one
    // word later. The word for index 2, where both are 0, has no bit 31 either.
    EXPECT_EQ(w.W(0xBE48), 0xFDu | 0x80000000u);
    EXPECT_EQ(w.W(0xBE4C), 7u << 16 | 0x80000000u);
    EXPECT_EQ(w.W(0xBE50), 0u);

    for (u8 mode : {0, 5}) {
      s.MBNRInvStdScaleSetup(mode);
      EXPECT_EQ(w.W(0xBEB4), 26390u);
      EXPECT_EQ(w.W(0xBF28), 87752u);
    }
    s.MBNRInvStdScaleSetup(3);
    EXPECT_EQ(w.W(0xBEB4), 185514u);
    EXPECT_EQ(w.W(0xBF10), 159628u);

    // The frame's noise makes table 71; table 72 copies the RNF radial gains.
    u16 radial[257];
    for (u32 i = 0; i < 257; ++i) radial[i] = u16(3000 + i);
    ASSERT_EQ(w.cfg.AccessTable(50, radial, 257, 0, 0, true), 0);
    // calloc leaves every field that is not set below at zero. f points into md, so it must not be
    // used after the free.
    auto* md = static_cast<sMetaData*>(calloc(1, sizeof(sMetaData)));
    sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(md);
    f->tuningId = kSensorA;
    f->sensorGainA = 256;
    f->sensorGainB = 256;
    s.MBNRConfig(md, 128, 1);
    EXPECT_EQ(w.W(0xBDC4), 0x1DF00u);
    EXPECT_EQ(w.W(0xBDE0), 64128u);
    EXPECT_EQ(w.W(0xBE3C), 0x60800u);
    EXPECT_EQ(w.W(0xBE40), 0x40E00u);
    EXPECT_EQ(w.W(0xBEB4), 79428u);
    EXPECT_EQ(w.Table<u16>(72, 257, 0), std::vector<u16>(radial, radial + 257));
    auto quiet = w.Table<u32>(71, 65, 0);
    // The same metadata is changed in place; the first table was copied into quiet beforehand,
    // since the next call overwrites it.
    f->sensorGainA = 4096;  // more noise: smaller inverse deviations
    s.MBNRConfig(md, 128, 0);
    auto loud = w.Table<u32>(71, 65, 0);
    EXPECT_GT(Decode(quiet[32]), Decode(loud[32]));
    EXPECT_EQ(w.W(0xBE3C), 0x20800u);

    s.MBNRConfig(nullptr, 128, 0);  // no metadata: refused, the table stays
    EXPECT_EQ(w.Table<u32>(71, 65, 0), loud);
    free(md);
    delete AlgoMisc::mpInstance;
    AlgoMisc::mpInstance = nullptr;
  });
}

TEST(RawProcCcfShape, CurvesPastTheLimitLineFallAndTheLastIsScaled) {
  u64 flat[33], steep[33];
  for (u32 j = 0; j < 33; ++j) flat[j] = 1000, steep[j] = 0xA0000000ull;
  S::CCFShapeCurve(flat);  // only the last entry exceeds (its limit is 0)
  for (u32 j = 0; j < 32; ++j) EXPECT_EQ(flat[j], 1000u);
  // The last entry is scaled by 33 / 32768, so 1000 becomes 33000 >> 15 = 1.
  EXPECT_EQ(flat[32], (1000u * 33) >> 15);

  // 0xA0000000 passes the line first at j = 3 (K = 4): entries from 3 on
  // are scaled by (32 - j) / 30 and capped at (32 - j) x 2^26.
  S::CCFShapeCurve(steep);
  EXPECT_EQ(steep[2], 0xA0000000ull);
  // 0xA0000000 is 40 x 2^26. Scaling by 29 / 30 leaves about 38.7 x 2^26, so the cap of 29 x 2^26
  // decides; at j = 31 the scaled value of about 1.33 x 2^26 is likewise cut to 2^26.
  EXPECT_EQ(steep[3], std::min<u64>((0xA0000000ull * ((29ull << 16) / 30)) >> 16, 29ull << 26));
  EXPECT_EQ(steep[31], std::min<u64>((0xA0000000ull * ((1ull << 16) / 30)) >> 16, 1ull << 26));
  for (u32 j = 4; j < 32; ++j) EXPECT_LE(steep[j], steep[j - 1]);

  u64 zero[33] = {};
  S::CCFShapeCurve(zero);  // nothing crosses: left as it is
  for (u64 v : zero) EXPECT_EQ(v, 0u);
}

TEST_F(RawProcStages, CcfBlockInitAndProcess) {
  InWorld(this, [](World& w) {
    Drv s("RawProcDrv00", nullptr, &w.cfg);
    EXPECT_EQ(s.CCFBlockInit(), 0);
    auto curve = w.Table<u16>(64, 65, 0);
    // The curve falls by 32 per entry from index 16: 512 - 8 x 32 = 256 at 24, and 0 at 32.
    EXPECT_EQ(curve[16], 512);
    EXPECT_EQ(curve[24], 256);
    EXPECT_EQ(curve[32], 0);
    EXPECT_EQ(w.Table<u16>(65, 65, 0), curve);
    EXPECT_EQ(w.W(0xB234), 0x1FC00u);
    EXPECT_EQ(w.W(0xB28C), 3u);

    // Bits 1 to 3 start clear and the rest of the word, apart from bit 1 to 3, is left as a mark:
    // the bits set by the call stand out and the others must survive.
    w.cfg.WriteRegValue(0xB1E8, 0xFFFFFFF1u);
    s.CCFProcess(kSensorA, false, 128, 256, 256, 256, 0, nullptr, 0, false, false, 0, nullptr, true, 3000);
    EXPECT_EQ(w.W(0xB1E8), 0xFFFFFFFBu);  // bits 1, 3 set, bit 2 clear at gain 1.0
    std::vector<u32> m;
    for (u32 i = 0; i < 9; ++i) m.push_back(w.W(0xB200 + 4 * i));
    // With no matrix and the flag before the last argument set, the block gets a diagonal matrix
    // whose entries are that last argument, 3000.
    EXPECT_EQ(m, (std::vector<u32>{3000, 0, 0, 0, 3000, 0, 0, 0, 3000}));

    // Each row adds up to 4096. The last argument of the next call, 2048, scales the matrix by
    // 2048 / 4096, so 5000 becomes 2500 and -600 becomes -300.
    i16 const ccm[9] = {5000, -600, -304, -800, 4900, -4, 0, -1200, 5296};
    s.CCFProcess(kSensorA, false, 128, 2048, 512, 256, 0, nullptr, 0, false, false, 0, ccm, false, 2048);
    // The product is 2048 x 512 = 2^20, past bit 19, whereas 256 x 256 = 2^16 in the first call
    // was not.
    EXPECT_EQ(w.W(0xB1E8) >> 2 & 1, 1u);  // gain A x gain B reaches bit 19
    i16 back[9];
    s.CCFCoeffGet(back);
    EXPECT_EQ(std::vector<i16>(back, back + 9), (std::vector<i16>{2500, -300, -152, -400, 2450, -2, 0, -600, 2648}));
    auto t1 = w.Table<u32>(62, 33, 1);
    EXPECT_EQ(w.Table<u32>(62, 33, 2), t1);
    EXPECT_EQ(w.Table<u32>(62, 33, 3), t1);
    EXPECT_GT(Decode(t1[1]), Decode(t1[31]));  // rising noise, falling inverse

    s.CCFProcess(kSensorA, false, 128, 256, 256, 256, 0, nullptr, 0, false, false, 0, nullptr, false, 4096);
    s.CCFCoeffGet(back);  // no matrix given: the block keeps its own
    EXPECT_EQ(back[0], 2500);
  });
}

TEST_F(RawProcStages, CscAndGammaFollowTheDriversConfiguration) {
  InWorld(this, [](World& w) {
    Cfg other("T", nullptr, 0, 0);
    Drv d("RawProcDrv00", nullptr, &w.cfg);
    // The temporary vector lives until the call returns, so this holds only as long as the driver
    // does not keep the pointer. The -1 is stored as 16 bits.
    d.CSCCoefficientsSet(std::vector<i16>{-1, 2, 3, 4, 5, 6, 7, 8, 9}.data());
    EXPECT_EQ(w.W(0xB2C0), 0xFFFFu);
    d.CSC2Bypass(true);
    EXPECT_EQ(w.W(0xB2A8) & 1, 1u);
    d.CSCBypass(false);  // the same bit
    EXPECT_EQ(w.W(0xB2A8) & 1, 0u);
    // From here on the driver writes to the other configuration; the first one must not see the
    // gamma bit.
    d.SetRegConfig(&other);
    d.GammaBypass(true);
    u32 v = 0;
    other.ReadRegValue(0xB298, &v);
    EXPECT_EQ(v & 1, 1u);
    EXPECT_EQ(w.W(0xB298) & 1, 0u);
  });
}

}  // namespace
