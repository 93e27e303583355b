// The split of an EIT into sensor settings: the computed exposure program,
// the table-driven split, the short SIFR exposure and the frame length.
#include "AECoreFixture.h"

namespace aetest {
namespace {

constexpr u64 kP = 389167;  // 120 Hz light period at the default clock
constexpr u64 kW = 2348;

class SplitTest : public AECore {
 protected:
  EITUpdateParams Primary(u64 target) {
    EITUpdateParams p;
    memset(&p, 0, sizeof p);
    core->SetParamsToMeetTargetEITPrimary(target, &p);
    return p;
  }
  static u64 EitOf(EITUpdateParams const& p) { return ((u64(p.exposure) * p.analogGain >> 8) * p.digitalGain) >> 8; }
};

TEST_F(SplitTest, FlickerQuantisationOfLimits) {
  struct Case {
    double periods;
    u64 expected;
  } const cases[] = {{2.001, 2}, {1.999, 2}, {1.995, 1}, {2.6, 2}, {9.85, 9}, {1.0, 1}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.periods);
    EXPECT_EQ(core->FlickerQuantise(u64(c.periods * kP)), c.expected * kP);
  }
  EXPECT_EQ(core->FlickerQuantise(kP - 5), kP - 5);  // below one period: unchanged
}

// The computed program across its modes at the default limits (one frame of
// 9 periods, 7.5x AGC, 16x high AGC), plus a longer-frame sensor for mode 3.
TEST_F(SplitTest, ComputedProgramAcrossTheModes) {
  u64 const I = 9 * kP;
  struct Case {
    u64 target;
    u32 mode;
    u64 exposure;  // 0: not checked
    u32 digital;
  } const cases[] = {
      {50000, 0, 21 * kW, 256},  // below one period: whole lines
      {1000000, 1, 2 * kP, 256},  // whole periods, gain near 1
      {3400000, 1, 8 * kP, 256},
      {10000000, 2, I, 256},  // the one-frame maximum, gain rising
      {40000000, 4, I, 256},
      {100000000, 5, I, 100000000ull * 256 / (I * 16)},  // digital gain makes up the rest
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.target);
    EITUpdateParams p = Primary(c.target);
    EXPECT_EQ(core->exposureMode, c.mode);
    EXPECT_EQ(p.exposure, c.exposure);
    EXPECT_EQ(p.digitalGain, c.digital);
    EXPECT_LE(p.analogGain, 4096);
    EXPECT_NEAR(double(EitOf(p)), double(c.target), double(c.target) * 0.012);
  }
  EXPECT_TRUE(core->frameAtMax);
  EXPECT_TRUE(core->gainAtCap);
  Primary(10000000);
  EXPECT_TRUE(core->integrationAtFrameMax);
  EXPECT_FALSE(core->frameAtMax);

  // A sensor that may integrate past one frame: just above the AGC range the
  // integration grows in whole periods at 7.5x (mode 3).
  core->maxIntegrationEIT = 2 * 3832093;
  core->maxVirtFrmHeight = 3400;
  core->InitExposureModeRanges(&core->eitModeRanges);
  u64 const above = core->eitModeRanges.maxAGCEIT * 13 / 10;
  EITUpdateParams p = Primary(above);
  EXPECT_EQ(core->exposureMode, 3u);
  EXPECT_EQ(p.exposure % kP, 0u);
  EXPECT_GT(p.exposure, I);
  EXPECT_NEAR(p.analogGain, 1920, 1920 * 0.1);
  core->SetParamsToMeetTargetEIT(above, &p, 0);
  EXPECT_GT(p.vFrameSize, core->virtFrmHeight);
  EXPECT_LE(p.vFrameSize, 3400u);
}

TEST_F(SplitTest, ShutterModeHoldsTheMinimumIntegrationWithGainCap) {
  core->minAG = 512;
  core->minEITwGainCapInMicroSec = 1000;  // 46,700 ticks
  core->InitExposureModeRanges(&core->eitModeRanges);
  EXPECT_EQ(core->minEITwGainCap, 46700u);
  EITUpdateParams a = Primary(50000), b = Primary(90000);
  EXPECT_EQ(core->exposureMode, 0u);
  EXPECT_EQ(a.exposure, (46700 / kW) * kW);
  EXPECT_EQ(b.exposure, a.exposure);
  EXPECT_GT(b.analogGain, a.analogGain);
  // Above it, integration grows again at minAG.
  EITUpdateParams c = Primary(200000);
  EXPECT_EQ(c.exposure, (200000 / (kW * 2)) * kW);
  EXPECT_NEAR(c.analogGain, 512, 20);
}

TEST_F(SplitTest, ShortShutterLimitAndManualMode) {
  ASSERT_EQ(core->PropertyWrite(257, 2000), 0);  // 2 ms: 93,400 ticks, below a period
  EITUpdateParams p = Primary(80000);
  EXPECT_EQ(core->exposureMode, 8u);
  EXPECT_EQ(p.exposure, (80000 / kW) * kW);
  p = Primary(93000);
  EXPECT_EQ(p.exposure, (93000 / kW) * kW);

  core->exposureMode = 6;
  struct Case {
    u64 manual, target;
    u32 exposure;
    u16 gain;
  } const cases[] = {
      {1000, 1000000, 1632 * kW, 256},        // raised to the nominal frame, gain at least 1.0
      {1632 * kW * 2, 1000000000, 1632 * kW, 4096},  // cut to the frame area, gain at most the cap
  };
  for (auto const& c : cases) {
    core->manualIntegrationTicks = c.manual;
    p = Primary(c.target);
    EXPECT_EQ(core->exposureMode, 6u);
    EXPECT_EQ(p.exposure, c.exposure);
    EXPECT_EQ(p.analogGain, c.gain);
    EXPECT_TRUE(core->integrationAtFrameMax);
  }
}

TEST_F(SplitTest, ComputedSplitUpdateMaskAndLastSplit) {
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  core->SetParamsToMeetTargetEIT(1000000, &p, 0);
  EXPECT_EQ(p.updateMask, 0x5e);
  EXPECT_EQ(core->lastSplitExposure, p.exposure);
  EXPECT_EQ(core->lastSplitAnalogGain, p.analogGain);
  EXPECT_EQ(p.vFrameSize, 1632u);
  EXPECT_EQ(p.sifrLines, 0u);
  // The same integration as the settings in effect: all but the integration.
  core->currentParams = p;
  core->paramsChanged = false;
  EITUpdateParams q;
  memset(&q, 0, sizeof q);
  core->SetParamsToMeetTargetEIT(1010000, &q, 0);
  EXPECT_EQ(q.exposure, p.exposure);
  EXPECT_EQ(q.updateMask, 0x5c);
  core->paramsChanged = true;
  core->SetParamsToMeetTargetEIT(1010000, &q, 0);
  EXPECT_EQ(q.updateMask, 0x5e);
}

TEST_F(SplitTest, SifrBlendAndTurningOff) {
  meta.sifrOn = 1;
  core->metaData = &meta;
  core->sifrRatio = 0.25f;
  core->sifrLines = 400;
  core->maxVirtFrmHeight = 3000;
  core->sifrTurnoffEIT = 2850000;
  u64 const L = 2850000ull * 256 / 285;  // 2,560,000
  struct Case {
    u64 target;
    float blend;
    u32 on;
  } const cases[] = {
      {L, 0.0f, 1}, {L * 256 / 362, 1.0f, 1}, {L * 256 / 309, (309 - 256) / 106.0f, 1}, {L + 1, 0.0f, 0}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.target);
    EITUpdateParams p;
    memset(&p, 0, sizeof p);
    core->SetParamsToMeetTargetEIT(c.target, &p, 0);
    EXPECT_NEAR(p.sifrBlend, c.blend, 0.01f);
    EXPECT_EQ(p.sifrOn, c.on);
    if (c.on != 0) {
      EXPECT_EQ(p.sifrLines, 400u);
      EXPECT_GT(p.sifrExposure, 0u);
      EXPECT_LE(p.sifrExposure, (400 - core->sensorBlankingH) * kW);
    }
  }
  // Switched off since the settings in effect: one transition record that
  // still has its short exposure and still reserves the SIFR lines.
  core->currentParams.sifrOn = 1;
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  core->SetParamsToMeetTargetEIT(L + 100000, &p, 0);
  EXPECT_EQ(p.sifrOn, 0u);
  EXPECT_EQ(p.sifrTurningOff, 1);
  EXPECT_EQ(p.sifrLines, 400u);
  EXPECT_GT(p.sifrExposure, 0u);
  EXPECT_GE(p.vFrameSize, 400u + (p.exposure + kW / 2) / kW);
}

TEST_F(SplitTest, ExposureThatDoesNotFitIsShortenedAndGainRaised) {
  core->sensorBlankingH = 32;
  struct Case {
    u32 exposure;
    u16 gain;
    u32 cap;
    u32 wantExposure;
    u16 wantGain;
  } const cases[] = {
      {1700 * kW, 512, 0, (1632 - 32) * kW, 544},      // EIT kept
      {1700 * kW, 4000, 0, (1632 - 32) * kW, 4096},    // up to the cap only
      {1700 * kW, 4000, 8192, (1632 - 32) * kW, 4250},  // a host cap instead
      {1000 * kW, 512, 0, 1000 * kW, 512},             // fits: unchanged
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.exposure);
    core->gainCapOverride = c.cap;
    EITUpdateParams p;
    memset(&p, 0, sizeof p);
    p.exposure = c.exposure;
    p.analogGain = c.gain;
    core->AdjustExposureToBlank(&p);
    EXPECT_EQ(p.exposure, c.wantExposure);
    EXPECT_EQ(p.analogGain, c.wantGain);
  }
}

TEST_F(SplitTest, TableDrivenSplit) {
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0), 0);
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(5000000, eCAETableType(0), &p, false, false, 0, 0, 0.0f, -1), 0);
  EXPECT_EQ(p.updateMask, 0x5e);
  EXPECT_EQ(p.digitalGain, 256);
  EXPECT_LE(OffPeriods(p.exposure), 1.0);
  EXPECT_NEAR(double(EitOf(p)), 5000000.0, 50000.0);
  EXPECT_FALSE(core->gainAtCap);

  // Clamped to the EIT limits unless told not to.
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(10, eCAETableType(0), &p, false, false, 0, 0, 0.0f, -1), 0);
  EXPECT_EQ(p.exposure, kW);
  EXPECT_EQ(p.analogGain, (157 * 256 + kW / 2) / kW);
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(10, eCAETableType(0), &p, false, true, 0, 0, 0.0f, -1), 0);
  EXPECT_EQ(p.analogGain, 1);
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(~0ull >> 12, eCAETableType(0), &p, false, false, 0, 0, 0.0f, -1), 0);
  EXPECT_TRUE(core->gainAtCap);
  EXPECT_LE(p.vFrameSize, core->maxVirtFrmHeight);
  EXPECT_TRUE(core->frameAtMax);
  // Unbounded: no integration or frame limit.
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(3000000000ull, eCAETableType(0), &p, true, true, 0, 0, 0.0f, -1), 0);
  EXPECT_GT(p.vFrameSize, core->maxVirtFrmHeight);
  EXPECT_EQ(p.vFrameSize, (p.exposure + kW / 2) / kW);

  // Refused: a type beyond the tables, an empty table.
  EXPECT_EQ(core->SetParamsToMeetTargetEIT(5000000, eCAETableType(15), &p, false, false, 0, 0, 0.0f, -1), -1);
  EXPECT_EQ(core->SetParamsToMeetTargetEIT(5000000, eCAETableType(7), &p, false, false, 0, 0, 0.0f, -1), -1);
}

TEST_F(SplitTest, TableDrivenShortExposure) {
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(4), 0, nullptr, 0), 0);
  meta.sifrOn = 1;
  core->metaData = &meta;
  core->sifrLines = 400;
  core->maxVirtFrmHeight = 3000;
  core->sifrRatio = 0.25f;
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  // Forced on with a ratio override: the short exposure from the short table.
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(3000000, eCAETableType(4), &p, false, false, 0, 0, 0.5f, 1), 0);
  EXPECT_EQ(p.sifrOn, 1u);
  EXPECT_NEAR(double(Eit(p.sifrExposure, p.sifrAnalogGain)), 0.5 * double(Eit(p.exposure, p.analogGain)),
              0.02 * double(Eit(p.exposure, p.analogGain)));
  EXPECT_EQ(p.sifrLines, 400u);
  // Forced off: nothing short.
  ASSERT_EQ(core->SetParamsToMeetTargetEIT(3000000, eCAETableType(4), &p, false, false, 0, 0, 0.5f, 0), 0);
  EXPECT_EQ(p.sifrExposure, 0u);
  EXPECT_EQ(p.sifrLines, 0u);
}

TEST_F(SplitTest, SifrTurnoffEIT) {
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(4), 0, nullptr, 0), 0);
  core->sifrLines = 600;
  core->maxVirtFrmHeight = 1632;
  // The largest EIT whose integration still fits next to the SIFR lines.
  u64 const eit = core->DetermineSifrTurnoffEIT(0.25f, eCAETableType(4));
  u64 const A = 1632 - 600;
  auto linesFor = [&](u64 e) {
    u32 integration = 0;
    u16 gain = 0;
    sExposureGainTable const& t = core->expGainTables[4];
    u32 const f = u32((u64(core->sensorClockHz) * 32768 + 2 * kW) / (4 * kW));
    core->LookUpExposureParamsFromTable(e, t.entries, t.count, &integration, &gain, core->TableIntegrationLimit(), 0, f);
    return (integration + kW / 2) / kW;
  };
  EXPECT_LE(linesFor(eit), A);
  EXPECT_GT(linesFor(eit * 265 / 256 + 1), A);
  EXPECT_EQ(core->DetermineSifrTurnoffEIT(0.25f, eCAETableType(15)), 0u);
  EXPECT_EQ(core->DetermineSifrTurnoffEIT(0.25f, eCAETableType(9)), 0u);

  // The rule by the source of table type 4 and the selection.
  // Source 0 and no table selected: the frame rule; the longest integration
  // of 1632 lines does not fit next to 600 SIFR lines.
  core->rangesDirty = true;
  EXPECT_EQ(core->UpdateSifrTurnoffEIT(), (3832093ull * 1920) >> 8);
  EXPECT_FALSE(core->rangesDirty);
  core->selectedTableType = 4;
  EXPECT_EQ(core->UpdateSifrTurnoffEIT(), eit);
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(4), 0, nullptr, 2), 0);
  meta.cameraId = 1;
  core->metaData = &meta;
  EXPECT_EQ(core->UpdateSifrTurnoffEIT(), u64(46700000 * 0.6666667));
  meta.cameraId = 3;
  EXPECT_EQ(core->UpdateSifrTurnoffEIT(), u64(46700000 * 0.6666667));  // refused: kept
}


// The short exposure from the long one: whole periods when it reaches one,
// the flicker-aware blend with a valid photometer, else a plain scaling.
TEST_F(SplitTest, ShortExposureFromTheLongOne) {
  struct Case {
    u32 status;
    u32 exposure;
    u16 gain;
    float ratio;
    u32 wantExposure;  // 0: check only the EIT
    u16 wantGain;
  } const cases[] = {
      // Es = 2.4 periods: 2 periods (3 would exceed Es), the gain makes up the rest.
      {4, u32(8 * kP), 256, 0.3f, u32(Periods(2)), u16(2.4 * kP * 256 / Periods(2))},
      // Es below a period, E at least one, photometer valid: one period at 1.0.
      {1, u32(2 * kP), 256, 0.25f, u32(kP), 256},
      // Es below a period, E between half and one period: the blend of E and Es.
      {1, u32(0.75 * kP), 256, 0.5f, u32(0.5 * 0.75 * kP + 0.5 * 0.375 * kP), 256},
      // Photometer not valid: the long exposure scaled, its gain kept.
      {4, u32(0.75 * kP), 300, 0.5f, u32(0.375 * kP), 300},
      // A negative ratio: no short exposure rather than a wrapped one.
      {4, u32(0.75 * kP), 300, -0.5f, 0, 300},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exposure << " x " << c.ratio << " status " << c.status);
    core->photometerStatus = eAEPhotometerDataStatus(c.status);
    EITUpdateParams p;
    memset(&p, 0, sizeof p);
    p.exposure = c.exposure;
    p.analogGain = c.gain;
    p.digitalGain = 300;
    core->SetSifrParam(&p, c.ratio);
    EXPECT_NEAR(double(p.sifrExposure), double(c.wantExposure), 2.0);
    EXPECT_NEAR(p.sifrAnalogGain, c.wantGain, 1);
    EXPECT_EQ(p.sifrDigitalGain, 300);
  }
}

TEST_F(SplitTest, UnboundedFrameShortensTheShortExposureToItsLines) {
  core->sensorBlankingH = 10;
  core->sifrLines = 100;
  EITUpdateParams p;
  memset(&p, 0, sizeof p);
  p.exposure = 5000 * kW;
  p.analogGain = 256;
  p.sifrOn = 1;
  p.sifrExposure = 200 * kW;
  p.sifrAnalogGain = 256;
  core->ComputeFrameSize(&p, 0, true);
  EXPECT_EQ(p.vFrameSize, 100u + 10 + 5000);
  EXPECT_EQ(p.sifrExposure, 90 * kW);
  EXPECT_EQ(p.sifrAnalogGain, (256 * 200 + 45) / 90);
  EXPECT_EQ(p.sifrLines, 100u);
  EXPECT_EQ(p.exposure, 5000 * kW);  // unbounded: the long exposure stays
}

}  // namespace
}  // namespace aetest
