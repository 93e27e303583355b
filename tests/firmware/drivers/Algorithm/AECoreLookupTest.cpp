// The table lookup that turns a target EIT into integration time and gain,
// with integration times in whole flicker periods where the target allows.
#include <cmath>

#include "AECoreFixture.h"

namespace aetest {
namespace {

class LookupTest : public AECore {
 protected:
  // Integration, gain for a target on the stored table of one type.
  std::pair<u32, u16> Look(u32 type, u64 target, u64 limit = 0, u32 minimum = 0, u32 flicker = 0) {
    u32 integration = 0;
    u16 gain = 0;
    sExposureGainTable const& t = core->expGainTables[type];
    EXPECT_EQ(core->LookUpExposureParamsFromTable(target, t.entries, t.count, &integration, &gain, limit, minimum,
                                                  flicker),
              0);
    return {integration, gain};
  }
  void LoadHost(u32 type, std::initializer_list<std::pair<u64, u32>> rows) {
    sCAEExpGainEntry e[16];
    u16 n = 0;
    for (auto const& r : rows) e[n++] = {r.first, r.second, 0};
    ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(type), n, e, 1), 0);
  }
};

// Across the whole range of the built-in tables at 60 and 50 Hz: the EIT is
// met, integration times are whole flicker periods once the target exceeds
// one period, the gain never passes the cap, and the EIT never falls as the
// target rises.
TEST_F(LookupTest, TargetsAcrossTheRangeAt50And60Hz) {
  for (u32 type : {0u, 1u, 4u, 6u, 14u}) ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(type), 0, nullptr, 0), 0);
  struct Case {
    u32 hz;
    u64 period;
  } const freqs[] = {{60, 389167}, {50, 467000}};
  for (auto const& fc : freqs) {
    u32 const f = fc.hz << 16;
    for (u32 type : {0u, 1u, 4u, 6u, 14u}) {
      sExposureGainTable const& t = core->expGainTables[type];
      u64 const top = std::min<u64>((t.entries[t.count - 1].ticks * 4096) >> 8, ~0u);
      u64 previous = 0;
      for (u64 target = 20000; target < top; target = target * 9 / 8) {
        SCOPED_TRACE(testing::Message() << fc.hz << " Hz, type " << type << ", target " << target);
        auto [integration, gain] = Look(type, target, 0, 0, f);
        u64 const eit = Eit(integration, gain);
        EXPECT_LE(gain, 4096);
        EXPECT_GE(gain, 256);
        EXPECT_NEAR(double(eit), double(target), double(target) * 0.01 + 256);
        if (target > fc.period && integration >= fc.period) {
          EXPECT_LE(OffPeriods(integration, fc.hz), 1.0);
        }
        if (target <= fc.period) {
          EXPECT_EQ(integration % core->virtFrmWidth, 0u);
        }
        EXPECT_GE(eit + eit / 100, previous);
        previous = eit;
      }
    }
  }
}

TEST_F(LookupTest, BelowAndJustAboveOnePeriod) {
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0), 0);
  // Below one period: whole lines and the gain for the rest.
  auto [i0, g0] = Look(0, 100000);
  EXPECT_EQ(i0, 42u * 2348);
  EXPECT_EQ(g0, 260);
  // Just above: the first entry's integration, one period, at a raised gain.
  auto [i1, g1] = Look(0, 400000);
  EXPECT_EQ(i1, 389167u);
  EXPECT_EQ(g1, (400000u * 256 + 389167 / 2) / 389167);
  // Less than a line is still one line, not a zero exposure.
  auto [i2, g2] = Look(0, 1000);
  EXPECT_EQ(i2, 2348u);
  EXPECT_LT(g2, 256);
}

TEST_F(LookupTest, FallingGainRoundsTheLaterIntegrationDown) {
  // 2.5 periods at 1.5x after 1 period at 2x: the second segment keeps 2
  // periods (rounded down), where a rising gain would take 3.
  LoadHost(5, {{8333333, 512}, {20833333, 384}, {60000000, 4096}});
  Look(5, 5000000);
  EXPECT_EQ(core->lookupIntegrations[1], Periods(2));
  LoadHost(5, {{8333333, 512}, {20833333, 768}, {60000000, 4096}});
  Look(5, 5000000);
  EXPECT_EQ(core->lookupIntegrations[1], Periods(3));
}

TEST_F(LookupTest, ExtensionToTheGainCapAndLimits) {
  // The last gain 4x is below the 16x cap: one more segment raises the gain
  // at the last integration time.
  LoadHost(5, {{8333333, 256}, {33333333, 1024}});
  auto [i, g] = Look(5, 1000000000);
  EXPECT_EQ(i, Periods(4));
  EXPECT_EQ(g, 4096);
  // With a limit well above the last time the extension goes out to it.
  u64 const limit = Periods(8);
  auto [il, gl] = Look(5, 1000000000, limit);
  EXPECT_EQ(il, limit);
  EXPECT_EQ(gl, 4096);
  // A limit below the table's times caps the integration and raises the gain.
  auto [ic, gc] = Look(5, 6000000, Periods(2));
  EXPECT_LE(ic, Periods(2));
  EXPECT_NEAR(double(Eit(ic, gc)), 6000000.0, 6000000.0 * 0.01);
  // A host gain cap bounds every result.
  core->gainCapOverride = 1536;
  auto [ig, gg] = Look(5, 1000000000);
  EXPECT_EQ(gg, 1536);
  EXPECT_EQ(ig, Periods(4));
}

TEST_F(LookupTest, MinimumIntegrationLowersTheGain) {
  LoadHost(5, {{8333333, 256}, {16666666, 4096}});
  // Two periods at 2.6x without a minimum; three periods asked for.
  auto [i, g] = Look(5, 2000000);
  EXPECT_EQ(i, 778333u);
  EXPECT_EQ(g, 658);
  auto [im, gm] = Look(5, 2000000, 0, 1167500);
  EXPECT_EQ(im, 1167500u);
  EXPECT_EQ(gm, 439);
}

TEST_F(LookupTest, RefusedTablesAndLowFlicker) {
  u32 integration = 7;
  u16 gain = 7;
  sExposureGainLUTEntry e[17] = {};
  EXPECT_EQ(core->LookUpExposureParamsFromTable(100000, e, 0, &integration, &gain, 0, 0, 0), -1);
  EXPECT_EQ(core->LookUpExposureParamsFromTable(100000, e, 17, &integration, &gain, 0, 0, 0), -1);
  EXPECT_EQ(core->LookUpExposureParamsFromTable(100000, nullptr, 3, &integration, &gain, 0, 0, 0), -1);
  EXPECT_EQ(integration, 7u);
  EXPECT_EQ(gain, 7);

  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0), 0);
  LogText().clear();
  Look(0, 1000000, 0, 0, 30u << 16);
  EXPECT_NE(LogText().find("AECORE00: flickerFreq 30.000000 < 40"), std::string::npos) << LogText();

  // No flicker frequency: no period to round to, and the EIT is still met.
  core->flickerFreq = 0;
  core->flickerPeriod = 0;
  auto [i0, g0] = Look(0, 5000000);
  EXPECT_GT(i0, 0u);
  EXPECT_NEAR(double(Eit(i0, g0)), 5000000.0, 50000.0);
}

}  // namespace
}  // namespace aetest
