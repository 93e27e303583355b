// Time-of-flight timing on tables: pulse counts as durations for a pulse
// train and for repeated entries, the blanking correction of TP, and the
// SPAD bias that reaches the power supply's output 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "drivers/POWER/CPowerSupply.h"
#include "filters/IC/CICTofTiming.h"
#include "CaptureStandIn.h"

namespace {

sCIspTofPriModulation Modulation(std::initializer_list<std::pair<u8, u16>> entries) {
  sCIspTofPriModulation m = {};
  m.bytes[0] = u8(entries.size() - 1);
  u32 i = 0;
  for (auto const& e : entries) {
    m.bytes[2 + 4 * i] = e.first;
    m.bytes[3 + 4 * i] = u8(e.second);
    m.bytes[4 + 4 * i] = u8(e.second >> 8);
    ++i;
  }
  return m;
}

// Durations in fixed-clock ticks (1/1.2 GHz).
TEST(TofTiming, FrameDurationsInTicks) {
  sCIspTofPriModulation const two = Modulation({{10, 100}, {20, 50}});
  struct Row {
    u32 count;
    u8 repetitions, index;
    double ticks;
  };
  Row const rows[] = {
      {350, 0, 0, 4500},  // two whole cycles of 2000 ticks and 50 pulses of period 10
      {150, 0, 0, 2000},  // exactly one cycle
      {120, 0, 0, 1400},  // 100 of period 10, then 20 of period 20
      {0, 0, 0, 0},
      {7, 2, 255, 7 * 30},  // each entry's period times the count
      {7, 2, 1, 7 * 20},    // entry 1 alone
      {7, 2, 0, 7 * 10},
      {7, 2, 5, 0},  // outside the repetitions
      {7, 1, 1, 0},  // entry 1 beyond R = 1
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(testing::Message() << r.count << " R" << int(r.repetitions) << " i" << int(r.index));
    float const d = TofFrameDurationAt(r.count, &two, r.repetitions, r.index, kTofFixedTick);
    EXPECT_NEAR(d, r.ticks * kTofFixedTick, 1e-12 + r.ticks * kTofFixedTick * 1e-6);
  }
  EXPECT_NEAR(TofFrameDurationAt(350, &two, 0, 0, kTofFixedTick), 3.75e-6, 1e-12);
  // A train with no pulses takes no time; a count above 16 entries reads 16.
  sCIspTofPriModulation const empty = Modulation({{10, 0}});
  EXPECT_EQ(TofFrameDurationAt(1000, &empty, 0, 0, kTofFixedTick), 0.0f);
  sCIspTofPriModulation big = Modulation({{1, 1}});
  big.bytes[0] = 255;
  for (u32 i = 1; i < 16; ++i) big.bytes[2 + 4 * i] = 1, big.bytes[3 + 4 * i] = 1;
  EXPECT_NEAR(TofFrameDurationAt(32, &big, 0, 0, 1.0), 32.0, 1e-6);
  EXPECT_EQ(TofFrameDurationAt(5, nullptr, 0, 0, kTofFixedTick), 0.0f);
}

// A TE and TP closer than 0.33 ms: TP comes down so the difference is the
// shortest blanking (up to truncation).
TEST(TofTiming, ShortBlankingLowersTP) {
  double const m = 15.0;  // mean period of a (10, 20) train
  u32 const te = 150000;
  u32 const tp = TofBlankingCorrectedTP(te, m, kTofFixedTick);
  double const blankMs = (te - tp) * m * kTofFixedTick * 1000.0;
  std::printf("TE %u, TP %u: blanking %.4f ms\n", te, tp, blankMs);
  EXPECT_GE(blankMs, kTofMinBlankingMs);
  EXPECT_LT(blankMs, kTofMinBlankingMs + m * kTofFixedTick * 1000.0);
  EXPECT_EQ(TofBlankingCorrectedTP(10, m, kTofFixedTick), 0u);  // TE shorter than the blanking
}

class Supply : public ictest::QuietSupply {
 public:
  Supply() : QuietSupply("TofSupply") {}
  int MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) override {
    sets.push_back({source, level, value, select});
    return 0;
  }
  struct Set {
    u32 source;
    float level;
    int value;
    u64 select;
  };
  std::vector<Set> sets;
};

// The SPAD bias: a requested -20.0 V is DAC code 1598, VSPAD 2.92674 V and
// output 5 at -20000.74 mV; requests beyond the DAC's range are held to it.
TEST(TofTiming, SpadBiasReachesOutputFive) {
  ictest::OnBoard([] {
    Supply supply;
    CTofVbdCtrlLoop loop;
    loop.PowerSupplySet(&supply);
    EXPECT_EQ(loop.SetVSPAD(-20.0f), 0);
    ASSERT_EQ(supply.sets.size(), 1u);
    EXPECT_EQ(supply.sets[0].source, 5u);
    EXPECT_NEAR(supply.sets[0].level, -20000.74f, 0.01f);
    EXPECT_EQ(supply.sets[0].value, -1);
    EXPECT_EQ(supply.sets[0].select, ~0ull);
    EXPECT_EQ(loop.DacCodeGet(), 1598u);
    EXPECT_NEAR(loop.VSpadGet(), 2.92674f, 1e-5f);
    std::printf("SetVSPAD(-20.0): code %u, VSPAD %.5f V, output 5 %.2f mV\n", loop.DacCodeGet(), loop.VSpadGet(),
                supply.sets[0].level);
    struct Row {
      float request;
      u32 code;
    };
    for (Row r : {Row{-10.0f, 0}, Row{-30.0f, 4095}, Row{-17.074f, 0}, Row{NAN, 0}}) {
      loop.SetVSPAD(r.request);
      EXPECT_EQ(loop.DacCodeGet(), r.code) << r.request;
    }
    EXPECT_EQ(loop.SetVSet(0x400 | 600), 0);  // bits above the ten are dropped
    EXPECT_NEAR(loop.VSetGet(), 600 * 0.00273f - 1.4f, 1e-6f);
    EXPECT_NE(loop.FlagsGet() & CTofVbdCtrlLoop::kVSetValid, 0);
  });
}

}  // namespace
