// The defect-correction control: replacement kernels blended by gain and
// light and scaled by white balance, their alternate-pattern layouts, the
// thresholds and configuration word, and a frame through the filter's task
// with its commands and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "filters/dpc/CDPCNorrowVodo.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "service/CNoiseModel.h"

namespace {

// Runs body as a task under the framework, with a 64 KB stack because the bodies keep filters,
// settings records and whole rigs as locals. An ASSERT inside body leaves only body.
void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

sBTRGGB16 const kNeutral{256, 256, 256, 256};

// The defaults select level 0 unblended. Cases are written as aggregates, so field order matters:
// {1000, 256, 256, 100} sets the three gains and lux and leaves the rest at their defaults.
struct Kernels {
  u16 gainA = 256, gainB = 256;
  u32 gainC = 256;
  u16 lux = 100;
  sBTRGGB16 wb = kNeutral;
  bool alt = false;
  u32 firstPixel = 0;
};

// The record is first filled with 0x5A, so a weight left unwritten reads as 23130 (0x5A5A) and
// cannot pass for an expected 0.
sRawProcDPCVicoSettings Coefficients(CDPCNorrowVico& f, Kernels const& k) {
  sRawProcDPCVicoSettings s;
  std::memset(&s, 0x5A, sizeof s);
  f.SetCorrectionCoefficientsVico(0, k.gainA, k.gainB, k.gainC, 1000, k.lux, &k.wb, k.alt, k.firstPixel, &s);
  return s;
}

// Gain 1000 lies between 256 (level 0) and 2048 (level 1): level 0 gets (2048 - 1000) * 256 / 1792
// = 149, and about 106.7 * 149/256 + 85.3 * 107/256 = 97.8 gives 98. Lux 4 against a low-light lux
// of 5 gives level 1 a weight of 4 * 256 / 5 = 204 over the dark level: 85.3 * 204/256 = 68.
TEST(DPCControl, KernelsBlendByGainAndLight) {
  OnBoard([] {
    CDPCNorrowVodo f("DPC00", nullptr, 30, 0);
    // Channel 0's weight 6 and weight 0 (green family), channel 1's weight 7
    // (red family), for each blend.
    struct {
      char const* what;
      Kernels k;
      s16 a6, a0, b7;
    } const cases[] = {
        {"bright, gain 1: level 0", {}, 107, -21, 85},
        {"gain 1000: w 149 of level 0", {1000, 256, 256, 100}, 98, -17, 68},
        {"gain 8 or more: level 1", {2048, 256, 256, 100}, 85, -11, 43},
        {"lux 4 below the low-light lux: w 204", {256, 256, 256, 4}, 68, -2, 34},
        {"lux 0: the dark level", {256, 256, 256, 0}, 0, 32, 0},
        {"lux at the low-light lux: the gain rule", {256, 256, 256, 5}, 107, -21, 85},
        {"second gain 2: the dark level whatever the lux", {256, 512, 256, 1000}, 0, 32, 0},
        {"total gain 48: w 128", {256, 256, 12288, 100}, 43, 11, 21},
    };
    for (auto const& c : cases) {
      sRawProcDPCVicoSettings s = Coefficients(f, c.k);
      EXPECT_EQ(s.replacementKernels[0][6], c.a6) << c.what;
      EXPECT_EQ(s.replacementKernels[0][0], c.a0) << c.what;
      EXPECT_EQ(s.replacementKernels[1][7], c.b7) << c.what;
      // Without the alternate pattern channels 3 and 2 repeat 0 and 1.
      EXPECT_EQ(std::memcmp(s.replacementKernels[3], s.replacementKernels[0], 48), 0) << c.what;
      EXPECT_EQ(std::memcmp(s.replacementKernels[2], s.replacementKernels[1], 48), 0) << c.what;
    }
    EXPECT_EQ(Coefficients(f, {}).lightMode[2], 1);
    EXPECT_EQ(Coefficients(f, {1536, 256, 256, 100}).lightMode[0], 2);
  });
}

TEST(DPCControl, WhiteBalanceRatiosScaleTheWeights) {
  OnBoard([] {
    CDPCNorrowVodo f("DPC00", nullptr, 30, 0);
    Kernels k;
    k.wb = {512, 256, 256, 256};  // red twice green
    sRawProcDPCVicoSettings s = Coefficients(f, k);
    // The stored weights have eight more fraction bits than the kernels: -5461 / 256 = -21.3, and
    // the ratio 512 / 256 doubles it to -42.7, rounded to -43.
    EXPECT_EQ(s.replacementKernels[0][1], -43);  // ratio R/G on a -5461 weight: twice -21.3
    EXPECT_EQ(s.replacementKernels[0][5], -21);  // B/G stays 1
    EXPECT_EQ(s.replacementKernels[1][1], -21);  // G/R halves channel 1's -10923
    k.wb = {256, 0, 256, 256};  // green 0: every ratio divided by it is 0
    s = Coefficients(f, k);
    EXPECT_EQ(s.replacementKernels[0][1], 0);
    EXPECT_EQ(s.replacementKernels[0][5], 0);
    EXPECT_EQ(s.replacementKernels[0][6], 107);  // the unit ratio is kept
    EXPECT_EQ(s.replacementKernels[1][6], 0);    // G/R over a zero weight
    EXPECT_EQ(s.replacementKernels[1][7], 0);    // G/R with G = 0
  });
}

TEST(DPCControl, AlternatePatternLayouts) {
  OnBoard([] {
    CDPCNorrowVodo f("DPC00", nullptr, 30, 0);
    Kernels k;
    k.alt = true;
    // Level 0 exactly: A'6 = S/5 -> 85, A'8 = S/20 -> 21, A'15 = 11S/20 ->
    // 235, A'1 = 3P/4 -> -32 (arithmetic shifts round down).
    for (u32 type : {1u, 2u}) {
      k.firstPixel = type;
      sRawProcDPCVicoSettings s = Coefficients(f, k);
      auto const& K = s.replacementKernels;
      EXPECT_EQ((std::vector<s16>{K[0][6], K[0][8], K[0][15], K[0][1]}), (std::vector<s16>{85, 21, 235, -32}));
      for (u32 i = 0; i < 24; ++i) {
        // The 24 weights number a 5 x 5 neighbourhood row by row without its centre, so 23 - i is
        // the point opposite i: channels 3 and 2 are channels 0 and 1 turned by 180 degrees.
        EXPECT_EQ(K[3][i], K[0][23 - i]) << type << " " << i;
        EXPECT_EQ(K[2][i], K[1][23 - i]) << type << " " << i;
      }
    }
    k.firstPixel = 0;
    sRawProcDPCVicoSettings s = Coefficients(f, k);
    auto const& K = s.replacementKernels;
    // Indices 6 and 8 are columns 1 and 3 of row 1, so 85 and 21 have changed places against the
    // layout above. In channel 3 rows are swapped instead, 6 with 15 and 1 with 20; past the
    // omitted centre an index is one less than its grid position.
    EXPECT_EQ((std::vector<s16>{K[0][6], K[0][8], K[0][3]}), (std::vector<s16>{21, 85, -32}));  // left-right
    EXPECT_EQ((std::vector<s16>{K[3][15], K[3][6], K[3][20]}), (std::vector<s16>{85, 235, -32}));  // top-bottom
  });
}

TEST(DPCControl, ThresholdsAndConfiguration) {
  OnBoard([] {
    CDPCNorrowVodo f("DPC00", nullptr, 30, 0);
    sRawProcDPCVicoSettings s{};
    f.Gain2ThresholdsVico(0, false, 256, 256, 256, 0, 1000, 100, false, false, false, 0, 0, &s);
    EXPECT_EQ(s.thresholdTables[1][2][20], 1536);
    EXPECT_EQ(s.thresholdTables[4][3][0], 3584);
    EXPECT_EQ((std::vector<u16>{s.thresholdTable6[1][2], s.thresholdTable6[1][3]}), (std::vector<u16>{0xFFFF, 0}));
    EXPECT_EQ((std::vector<u8>(s.registerFields, s.registerFields + 6)), (std::vector<u8>(6, 0x0F)));
    EXPECT_EQ(s.finalField, 16);
    // Low light (exposure above 1/15 s): table 1 ramps from node 9.
    f.Gain2ThresholdsVico(0, false, 256, 256, 256, 0, 70000, 100, false, false, false, 0, 0, &s);
    // Exposure is in microseconds: 70000 is above 1/15 s (66667), 1000 is not. The ramp adds 128
    // per node to the 1536 of node 8, so node 15 holds 1536 + 7 * 128 = 2432; the last node holds
    // 2560.
    EXPECT_EQ((std::vector<u16>{s.thresholdTables[1][0][8], s.thresholdTables[1][0][9], s.thresholdTables[1][0][15],
                                s.thresholdTables[1][3][32]}),
              (std::vector<u16>{1536, 1664, 2432, 2560}));

    s.staticDefectCount = 0;
    f.SetConfigurationVico(&s);
    EXPECT_EQ(s.controlWord, 0x21578u);
    EXPECT_EQ((std::vector<u32>{s.reserved, s.channelFieldA[3], s.channelFieldB[0], s.channelLimit[2]}),
              (std::vector<u32>{0, 5, 7, 0xFFFF}));
    s.staticDefectCount = 3;  // a controller's record with a list of its own
    f.SetConfigurationVico(&s);
    // A non-empty list adds just bits 1 and 2: 0x21578 | 0x6 = 0x2157E. The count comes from the
    // record, as this filter was given no table.
    EXPECT_EQ(s.controlWord, 0x2157Eu);

    // The tag wraps one step early: 0xFFFFFFFE leads to 0, not to 0xFFFFFFFF.
    EXPECT_EQ(CDPCNorrowVico::NextTag(7), 8u);
    EXPECT_EQ(CDPCNorrowVico::NextTag(0xFFFFFFFEu), 0u);
    EXPECT_EQ(CDPCNorrowVico::NextTag(0xFFFFFFFFu), 0u);
    EXPECT_EQ(CDPCNorrowVico::inst[0], &f);
    EXPECT_EQ(CDPCNorrow::instances[0], &f);
  });
}

TEST(DPCControl, ThresholdsFollowTheNoiseModelBetweenItsFivePoints) {
  OnBoard([] {
    CNoiseModel nm("NoiseModel", nullptr, 4);
    sSensorNoiseModel const model{1, 0x20000, 0x10000, 0x40000};
    nm.SensorNoiseModelSet(0, 7, &model, 0, false);
    CDPCNorrowVodo f("DPC00", nullptr, 30, 0);
    sRawProcDPCVicoSettings s{};
    // noiseParamA 300 x gainB 384 / 256 = 450.
    f.Gain2ThresholdsVico(7, false, 512, 384, 256, 300, 1000, 100, false, true, false, 256, 0, &s);
    // The tables have 33 nodes, 32 levels apart, while the model is asked at five points 256
    // apart. Nodes 8, 24 and 32 fall on points 1, 3 and 4; node 4 is level 128, half-way between
    // y[0] and y[1], and must be interpolated.
    u16 const points[5] = {0, 256, 512, 768, 1024};
    u32 y[5] = {};
    nm.GetStdTableByID(7, false, false, false, true, false, 0, 512, 450, 300, 256, points, 5, y, true);
    // With a flat model all nodes would be equal and the comparisons below could not show
    // interpolation.
    ASSERT_GT(y[4], y[0]);
    // Sigma has 16 fraction bits, and the factor is applied before rounding to nearest: 1.5
    // (98304) with factor 5 is 7.5, and (491520 + 32768) >> 16 = 8.
    auto q = [](s64 sigma, int k) { return u16((k * sigma + 32768) >> 16); };
    s64 const mid = s64(y[0]) + (s64(y[1]) - s64(y[0])) * 128 / 256;
    EXPECT_EQ(s.thresholdTables[2][0][4], q(mid, 4));
    EXPECT_EQ(s.thresholdTables[2][1][8], q(y[1], 4));
    EXPECT_EQ(s.thresholdTables[5][3][32], q(y[4], 5));
    EXPECT_EQ(s.thresholdTable6[2][24], q(y[3], 5));
    EXPECT_EQ(s.thresholdTable6[2][1], 0xFFFF);
  });
}

// The processing controller's end: keeps each settings payload it receives.
class Consumer : public CFilter {
 public:
  explicit Consumer(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  // The payload is copied before the release, since the buffer then returns to a pool of two and
  // may be filled again. Keeping buffers here would starve the filter after two frames.
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count > 0 && b[0] != nullptr) {
      sDPCSettingsPayload p;
      std::memcpy(&p, b[0]->address[0], sizeof p);
      got.push_back(p);
      sizes.push_back(b[0]->payload[0]);
    }
    for (unsigned long i = 0; i < count; ++i)
      if (b[i] != nullptr) b[i]->Release();
    return 0;
  }
  std::vector<sDPCSettingsPayload> got;
  std::vector<u32> sizes;
};

unsigned long const kOutBytes[1] = {4160}, kStatsBytes[1] = {kDPCStatsBytes + 64};

struct Rig {
  // The consumer is started before the filter, so the first settings already have a receiver. The
  // pipe out joins the two.
  Rig()
      : dpc("DPC00", nullptr, 30, 0),
        in("dpcStats00", nullptr, 4),
        out("dpcSettingsOut00", nullptr, 4),
        pool("DpcPool00", nullptr, 2, 1, kOutBytes, nullptr, nullptr),
        stats("STATS", nullptr, 2, 1, kStatsBytes, nullptr, nullptr),
        algo("ALGO00") {
    dpc.BindInput(0, &in);
    dpc.BindOutput(0, &out);
    dpc.BindBufferPool(0, &pool);
    algo.BindInput(0, &out);
    algo.Start();
    dpc.Start();
  }
  // The filter stops first, so it no longer produces when its consumer stops; the pipes and pools
  // are destroyed after both.
  ~Rig() {
    dpc.Stop();
    algo.Stop();
  }
  void Send(sDPCFrameInfo const& info) {
    CBuffer* b = stats.Get(0);
    ASSERT_NE(b, nullptr);
    std::memcpy(static_cast<u8*>(b->address[0]) + kDPCStatsBytes, &info, sizeof info);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    // Drops the sender's own reference, without which the buffer would not return to stats. The
    // delay lets the filter and the consumer run, because callers look at algo.got as soon as Send
    // returns.
    b->Release();
    KS_delay(0, 2);
  }
  CDPCNorrowVodo dpc;
  CPipe in, out;
  CBufferPoolStatic pool, stats;
  Consumer algo;
  u64 seq = 0;
};

sDPCFrameInfo Frame(u32 tag) {
  sDPCFrameInfo i{};
  i.lux = 300;
  i.exposureTime = 10000;
  i.gainA = i.gainB = i.gainC = 256;
  i.frameTag = tag;
  i.wbGains = kNeutral;
  i.frameValue2 = 77;
  return i;
}

TEST(DPCControl, AFrameThroughTheTask) {
  OnBoard([] {
    Rig r;
    u32 const table[3] = {0x000100, 0x002005, 0xFFFFFF};
    ASSERT_EQ(r.dpc.StaticDefectsTableSet(table, 3), 0);
    r.Send(Frame(41));
    ASSERT_EQ(r.algo.got.size(), 1u);
    // p refers into got, and the push_back for a later frame may move the elements, so p must not
    // be used after the next Send.
    sDPCSettingsPayload const& p = r.algo.got[0];
    EXPECT_EQ(r.algo.sizes[0], 4136u);
    EXPECT_EQ(p.settings.staticDefectCount, 3u);
    EXPECT_EQ((std::vector<u32>(p.staticDefects, p.staticDefects + 3)), (std::vector<u32>(table, table + 3)));
    EXPECT_EQ(p.settings.controlWord, 0x2157Eu);
    EXPECT_EQ(p.frameTag, 42u);
    EXPECT_EQ(p.settings.replacementKernels[0][6], 107);

    // The correction-disable property clears the enables; an empty table
    // keeps the static bits clear.
    ASSERT_EQ(r.dpc.PropertyWrite(1152, 1), 0);
    u32 v = 9;
    ASSERT_EQ(r.dpc.PropertyRead(1152, &v), 0);
    EXPECT_EQ(v, 1u);
    // Three static defects are still set here, yet the disable wins: bits 1 to 5 of 0x2157E are
    // cleared, which leaves 0x21540.
    r.Send(Frame(0xFFFFFFFEu));
    ASSERT_EQ(r.dpc.StaticDefectsTableSet(nullptr, 0), 0);
    r.Send(Frame(0xFFFFFFFFu));
    ASSERT_EQ(r.dpc.PropertyWrite(1152, 0), 0);
    r.Send(Frame(5));
    ASSERT_EQ(r.algo.got.size(), 4u);
    EXPECT_EQ((std::vector<u32>{r.algo.got[1].settings.controlWord, r.algo.got[2].settings.controlWord,
                                r.algo.got[3].settings.controlWord}),
              (std::vector<u32>{0x21540, 0x21540, 0x21578}));
    EXPECT_EQ((std::vector<u32>{r.algo.got[1].frameTag, r.algo.got[2].frameTag, r.algo.got[3].settings.staticDefectCount}),
              (std::vector<u32>{0, 0, 0}));
    EXPECT_EQ(r.dpc.frameTag, 5u);
    // Four frames went through pools of two, so full pools show that the buffers came back.
    EXPECT_EQ(r.pool.BufferInPoolGet(), 2);
    EXPECT_EQ(r.stats.BufferInPoolGet(), 2);

    // The per-frame parameters come back through command 6.
    u8 params[18] = {};
    ASSERT_EQ(r.dpc.Post(6, params, sizeof params), 0);
    u16 lux;
    u32 v2;
    std::memcpy(&lux, params, 2);
    std::memcpy(&v2, params + 8, 4);
    EXPECT_EQ(lux, 300);
    EXPECT_EQ(v2, 77u);
    r.algo.got = {};
    r.algo.sizes = {};
  });
}

TEST(DPCControl, RefusedCommandsAndTables) {
  OnBoard([] {
    Rig r;
    std::vector<u32> big(600, 0x1234);
    u32 const small[2] = {1, 2};
    ASSERT_EQ(r.dpc.StaticDefectsTableSet(small, 2), 0);
    // Above 513 entries: refused by the proxy and by the handler alike.
    EXPECT_EQ(r.dpc.StaticDefectsTableSet(big.data(), 514), -1);
    // A hand-made payload for command 3 reaches the handler without the proxy's check: one byte,
    // the table address at offset 1 and the count at offset 9. These offsets are unaligned, hence
    // memcpy.
    u8 raw[13] = {1};
    u64 address = u64(uintptr_t(big.data()));
    u32 count = 600;
    std::memcpy(raw + 1, &address, 8);
    std::memcpy(raw + 9, &count, 4);
    r.dpc.Post(3, raw, sizeof raw);
    EXPECT_EQ(r.dpc.staticCount, 2u);
    EXPECT_EQ(r.dpc.staticTable[2], 0u);
    EXPECT_EQ(r.dpc.StaticDefectsTableSet(big.data(), 513), 0);
    EXPECT_EQ(r.dpc.staticCount, 513u);
    // Null is refused with a count of 4, whereas null with a count of 0 empties the table.
    EXPECT_EQ(r.dpc.StaticDefectsTableSet(nullptr, 4), -1);

    u8 args[80] = {};
    // A direct call gives the handler's own return value, without going through the filter's
    // queue.
    EXPECT_EQ(r.dpc.CmdProcessor(7, sizeof args, 0, args), -1);
    EXPECT_EQ(r.dpc.CmdProcessor(0, sizeof args, 0, args), -1);
    EXPECT_EQ(r.dpc.CmdProcessor(26, sizeof args, 0, args), -1);
    EXPECT_EQ(r.dpc.CmdProcessor(3, 4, 0, args), -1);  // too short for its payload
    // Coefficient sets 0-2 of types 0 and 1; index 3 changes nothing.
    u32 type = 1;
    u16 index = 3;
    std::memcpy(args, &type, 4);
    std::memcpy(args + 4, &index, 2);
    std::memset(args + 6, 0x11, 64);
    // The 70 bytes are the type (4), the index (2) and 32 two-byte coefficients.
    r.dpc.CmdProcessor(21, 70, 0, args);
    for (auto const& set : r.dpc.coeffSets)
      for (auto const& c : set) EXPECT_EQ(c[0], 0);
    index = 2;
    std::memcpy(args + 4, &index, 2);
    EXPECT_EQ(r.dpc.CmdProcessor(21, 70, 0, args), 0);
    // Element 31 is the last, so all 64 bytes arrived. The separate coeffType2 keeps its -1024, as
    // the command named type 1.
    EXPECT_EQ(r.dpc.coeffSets[0][2][31], 0x1111);
    EXPECT_EQ(r.dpc.coeffType2[31], -1024);

    ASSERT_EQ(r.dpc.LowLightLuxSet(40, true), 0);
    EXPECT_EQ(r.dpc.lowLightLux, 40);
    u16 const thr[4] = {1, 2, 3, 4};
    ASSERT_EQ(r.dpc.DespThreshold1Override(thr, 1), 0);
    EXPECT_EQ(r.dpc.overrides.despThreshold[1][3], 4);
    EXPECT_EQ(r.dpc.overrides.despEnable[1], 1);
    big = {};
  });
}

}  // namespace
