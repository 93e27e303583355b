// The AE core's controls: limits that convert or clamp, round trips of the
// plain ones, the manual and bias-only result paths, adoption of the applied
// exposure, and the text report.
#include "AEProcessFixture.h"

namespace aetest {
namespace {

// Setting the unstable band also writes the stable one, so the stable band has to be set last to
// keep a value of its own. Unstable 10 then stable 6 leaves 10 and 6; the reverse order leaves the
// stable band reading 10.
TEST_F(AECore, StabilityBandsDependOnTheOrderOfSetting) {
  u32 ten = 10, six = 6, out = 0;
  core->SetStabilityToUnstable(&ten);
  core->SetStabilityToStable(&six);
  core->GetStabilityToUnstable(&out);
  EXPECT_EQ(out, 10u);
  core->GetStabilityToStable(&out);
  EXPECT_EQ(out, 6u);
  core->SetStabilityToStable(&six);
  core->SetStabilityToUnstable(&ten);
  core->GetStabilityToStable(&out);
  EXPECT_EQ(out, 10u);
}

// A gain cap of 512 pulls both AGC limits down, while 4096 moves the high limit and leaves maxAGC
// at 1920. The minimum gain is held between 256 (unity) and maxAGC, so 100 becomes 256 and 5000
// becomes 1920. An integration cap below the minimum gain is raised to it, except 0, which stays
// 0.
TEST_F(AECore, GainLimitsClamp) {
  struct Case {
    char const* name;
    void (*set)(TestCore&);
    u32 maxAGC, maxHighAGC, minAG, capInIntegration;
  } const cases[] = {
      {"gain cap below the AGC limit", [](TestCore& c) { u32 v = 512; c.SetGainCap(&v); }, 512, 512, 256, 0},
      {"gain cap above it", [](TestCore& c) { u32 v = 4096; c.SetGainCap(&v); }, 1920, 4096, 256, 0},
      {"minimum gain below unity", [](TestCore& c) { u32 v = 100; c.SetGainCapMin(0, &v); }, 1920, 4096, 256, 0},
      {"minimum gain above the AGC limit", [](TestCore& c) { u32 v = 5000; c.SetGainCapMin(0, &v); }, 1920, 4096, 1920, 0},
      {"integration cap below the minimum gain",
       [](TestCore& c) {
         // This runs after the loop has reset the limits, so 300 replaces the common minimum of
         // 256 and the cap of 128 has something to be raised to.
         c.minAG = 300;
         u32 v = 128;
         c.SetMaxGainCapInIntegration(&v);
       },
       1920, 4096, 300, 300},
      {"integration cap 0 is off",
       [](TestCore& c) {
         u32 v = 0;
         c.SetMaxGainCapInIntegration(&v);
       },
       1920, 4096, 256, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The cap starts at 7, a value no case expects, so the case that ends at 0 shows that the
    // setter stored it and did not merely leave the field alone.
    core->maxAGC = 1920, core->maxHighAGC = 4096, core->minAG = 256, core->maxGainCapInIntegration = 7;
    int const ranges = core->rangeCalls;
    c.set(*core);
    EXPECT_EQ(core->maxAGC, c.maxAGC);
    EXPECT_EQ(core->maxHighAGC, c.maxHighAGC);
    EXPECT_EQ(core->minAG, c.minAG);
    // The case name selects this check: an integration case whose name loses the word
    // "integration" would no longer have its cap compared. The other cases leave the preset 7 in
    // place, so the 0 in their rows is not a prediction.
    if (std::string(c.name).find("integration") != std::string::npos) {
      EXPECT_EQ(core->maxGainCapInIntegration, c.capInIntegration);
    }
    EXPECT_GT(core->rangeCalls, ranges) << "ranges recomputed";
  }
}

TEST_F(AECore, PlainControlsRoundTrip) {
  u32 v = 0;
  u32 in = 77;
  core->SetOutlierClipCount(&in);
  core->GetOutlierClipCount(&v);
  EXPECT_EQ(v, 77u);
  core->SetMaxFrameRateGainLimit(&in);
  core->GetMaxFrameRateGainLimit(&v);
  EXPECT_EQ(v, 77u);
  // The setter stores the target twice. The saved copy is what a return from the low-light context
  // restores after the working target has been lowered.
  core->SetTargetBrightness(150);
  core->GetTargetBrightness(&v);
  EXPECT_EQ(v, 150u);
  EXPECT_EQ(core->savedTargetBrightness, 150u);
  u16 lo = 0, hi = 0;
  core->EVMinusMinMaxSet(1000, 9000);
  core->EVMinusMinMaxGet(lo, hi);
  EXPECT_EQ(lo, 1000);
  EXPECT_EQ(hi, 9000);
  u8 n = 0;
  // The control is kept as a flag: 5 goes in and 1 comes back.
  core->SetGainConvergenceNormalization(5);
  core->GetGainConvergenceNormalization(&n);
  EXPECT_EQ(n, 1);
  bool b = false;
  core->StageDetectEnableSet(true);
  core->StageDetectEnableGet(&b);
  EXPECT_TRUE(b);
  u16 bias = 0;
  core->SetExposureBias(512, 0x1234, false);
  core->GetExposureBias(&bias);
  EXPECT_EQ(bias, 512);
  EXPECT_EQ(core->exposureBiasControl, 0x1234u);
  EXPECT_TRUE(core->paramsChanged);
  // Relative to a reference of 0: divided by 1.
  core->exposureBiasReference = 0;
  // The ratio is in 1/256 units and is the bias over the reference. With the reference at 0 the
  // divisor becomes 1, so a bias of 3 gives 3 * 256 = 768.
  core->SetExposureBiasInternal(3, 0, true);
  EXPECT_EQ(core->exposureBiasRatio, 3u * 256);
  core->SetFdaeWeightMultiplier(24);
  EXPECT_FLOAT_EQ(core->fdaeWeightMultiplier, 1.5f);
  // The weights are passed row by row, three columns by two rows, and stored as [row][column]. Row
  // 1, column 2 is therefore element 1 * 3 + 2 = 5, which holds 6.
  u8 const w[3 * 2] = {1, 2, 3, 4, 5, 6};
  core->SetTileWeights(3, 2, w);
  EXPECT_EQ(core->tileWeights[1][2], 6);
  EXPECT_TRUE(core->tileWeightsHostSet);
}

// Times go in as microseconds and are held as sensor clock ticks: 10000 us at 46.7 MHz is 467000
// ticks. The last split supplies the gain, here 512/256 * 256/256 = 2, which makes the EIT 934000.
TEST_F(AECore, TimesConvertAtTheSensorClock) {
  core->lastSplitAnalogGain = 512, core->lastSplitDigitalGain = 256, core->evMinusRatio = 256;
  core->paramsChanged = false;
  core->SetIntegrationTime(10000, true);
  EXPECT_EQ(core->manualIntegrationTicks, 467000u);
  EXPECT_EQ(core->currentEIT, 467000u * 2);
  EXPECT_TRUE(core->paramsChanged);
  core->lastSplitExposure = 1000;
  // SetGain scales the last split exposure, not the manual time set above. The cap is maxHighAGC,
  // 4096 or 16x, so 1000 ticks give an EIT of 16000.
  core->SetGain(60000);  // above the highest gain: capped
  EXPECT_EQ(core->currentEIT, 1000u * 4096 / 256);
  u32 us = 20000, out = 0;
  core->SetMaxIntegrationTime(&us);
  // The host's limit of 20000 us is 934000 ticks. This flag marks it as set by the host, and the
  // geometry call below must not replace it with a limit derived from the frame.
  EXPECT_TRUE(core->keepLimits);
  EXPECT_EQ(core->maxEITOfOneFrame, u64(kClock) * 20000 / 1000000);
  core->GetMaxIntegrationTime(&out);
  EXPECT_EQ(out, 20000u);
  // Frame geometry keeps the host limit.
  core->SetVirtualFrameOffsets(8, 4);
  EXPECT_EQ(core->maxEITOfOneFrame, u64(kClock) * 20000 / 1000000);
  EXPECT_EQ(core->virtFrmOffsetX, 8u);
}

TEST_F(AECore, ManualModeWordsOnlyMarkAChange) {
  struct Case {
    u32 mode, want;
  } const cases[] = {{0, 1}, {1, 6}, {2, 6}};
  for (auto const& c : cases) {
    // Cleared in each pass, because a flag left over from the previous mode would satisfy the
    // check below.
    core->paramsChanged = false;
    core->SetManualMode(eAEManualMode(c.mode));
    EXPECT_EQ(core->exposureMode, c.want) << c.mode;
    EXPECT_TRUE(core->paramsChanged);
  }
}

TEST_F(AECore, ManualExposureIsLimitedByItsFrameRate) {
  SensorConfigParams cfg{};
  // Rates are in 1/256 frames per second. The low half of the word, 60 * 256, is the ceiling to
  // which the 120 fps case is clamped.
  cfg.rateWord = 60 * 256 | (5 * 256) << 16;
  cfg.width = kLine, cfg.height = kLines, cfg.sensorClock = kClock;
  cfg.times[0] = float(kLine) * 1e6f / kClock;
  struct Case {
    char const* name;
    u32 timeUs, rate;
    u32 wantTicks, wantRate, wantLines;
  } const cases[] = {
      {"100 ms at 30 fps becomes 33333 us", 100000, 7680, u32(33333.0 * kClock / 1e6 + 0.5), 7680,
       u32(u64(kClock) * 256 / 7680 / kLine)},
      {"rate above the sensor's is clamped", 10000, 120 * 256, u32(10000.0 * kClock / 1e6 + 0.5), 60 * 256,
       u32(u64(kClock) * 256 / (60 * 256) / kLine)},
      {"free rate: frame fits the time", 200000, 0, u32(200000.0 * kClock / 1e6 + 0.5), 0,
       u32(u64(u32(200000.0 * kClock / 1e6 + 0.5)) / kLine)},
  };
  // At 30 fps the 100 ms request is cut to 33333 us, or 1556651 ticks, in a frame of 1000 lines.
  // At the clamped 60 fps, 10 ms fits and the frame is 500 lines. With rate 0 the time is kept
  // whole and sets the frame length: 9340000 / 1556 gives 6002 lines.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CAEManualExposureGainSet m{0, c.timeUs, 512, 300, 256, c.rate, 0xCAFE};
    auto* ext = new sAEMetaDataExt();
    core->pendingValid = false;
    // The request is also an output: the rate that was really used is written back into m, which
    // is why m is built anew for each case.
    core->GetMetaDataExpManual(meta, ext, &m, nullptr, nullptr, &cfg);
    EXPECT_EQ(ext->exposure, c.wantTicks);
    EXPECT_EQ(m.frameRate, c.wantRate);
    EXPECT_EQ(ext->vFrameSize, c.wantLines);
    EXPECT_EQ(ext->analogGain, 512);
    EXPECT_EQ(ext->thirdGain, 300);
    EXPECT_EQ(ext->manualResultWord, 0xCAFEu);
    EXPECT_EQ(ext->resultKind, 0x102u);
    EXPECT_EQ(ext->updateMask & 0x5e, 0x5e);
    EXPECT_FALSE(core->pendingValid) << "a manual exposure arms no pending update";
    delete ext;
  }
}

TEST_F(AECore, BiasOnlyResultScalesTheBaseEIT) {
  auto* ext = new sAEMetaDataExt();
  ext->bracketValid = 1;
  core->exposureBiasRatio = 512;
  // A quarter of a frame leaves room for the doubling by ratio 512, so the result is set by the
  // bias and not by the one-frame limit.
  u64 const base = core->maxEITOfOneFrame / 4;
  core->GetMetaDataExpBias(meta, base, ext, nullptr, nullptr, true);
  EXPECT_EQ(ext->bracketValid, 0) << "bracketing marks cleared";
  EXPECT_EQ(ext->updateMask & 0x5e, 0x5e);
  EXPECT_NEAR(double(core->currentEIT), 2.0 * base, 0.01 * base);
  // The same record is passed again with the flag false, so the mask has to be cleared from the
  // value the first call left in it.
  core->GetMetaDataExpBias(meta, base, ext, nullptr, nullptr, false);
  EXPECT_EQ(ext->updateMask, 0);
  delete ext;
}

TEST_F(AECore, AppliedExposureBecomesTheCurrentSettings) {
  struct Case {
    char const* name;
    u32 exposure;
    u16 analog, digital, third;
    u16 wantAnalog, wantDigital;
    u32 wantExposure;
    bool warned;
  } const cases[] = {
      {"plain", 10000, 512, 256, 256, 512, 256, 10000, false},
      {"total gain beyond 16 bits", 10000, 0xFFFF, 1024, 256, 0xFFFF, u16(((u64(0xFFFF) * 1024 / 256 * 256) & ~0xFFull) / 65535), 10000, false},
      {"invalid exposure becomes 4 lines", 0, 256, 256, 256, 256, 256, 4 * kLine, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases, and a warning left by an earlier one would be found again by
    // the search below.
    LogText().clear();
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->exposure = c.exposure, out->analogGain = c.analog, out->digitalGain = c.digital, out->thirdGain = c.third;
    out->evMinusRatio = 256;
    // The gains are split again from their total. In the second case 65535 * 1024 is divided by
    // the full analogue gain of 65535, which leaves 1024 for the digital gain. A zero exposure is
    // replaced by 4 * 1556 = 6224 ticks, the fixture's minimum EIT, and is logged.
    core->SetCurrentEITUpdateParam(out);
    EXPECT_EQ(core->currentParams.exposure, c.wantExposure);
    EXPECT_EQ(core->currentParams.analogGain, c.wantAnalog);
    EXPECT_EQ(core->currentParams.digitalGain, c.wantDigital);
    EXPECT_EQ(core->currentParams.eit, core->currentEIT);
    EXPECT_EQ(LogText().find("input meta is invalid! Exp (0)") != std::string::npos, c.warned) << LogText();
  }
}

TEST_F(AECore, InfoReportsInItsFormats) {
  LogText().clear();
  core->isStable = false;
  core->numTilesX = 2, core->numTilesY = 1;
  core->tileWeights[0][0] = 7, core->tileWeights[0][1] = 12;
  core->expGainTables[0].count = 1, core->expGainTables[0].entries[0].ticks = 4670, core->expGainTables[0].entries[0].gain = 0x100;
  // The call names the base class's Info, yet the lines expected below are the core's own fields,
  // so the base report has to reach the core's part. Several values come from the fixture's
  // set-up, such as the 1556 x 1000 frame and the target of 200.
  core->CObject::Info(fwtest::LogPrint);
  std::string const& s = LogText();
  for (char const* line : {"OBJECT: AEDEV0\n", "  numTilesX=2, numTilesY=1, numTilePixels=0\n",
                           "  isStable: NO, exposureMode = 1, gainConvSpeed = (l2s 255, s2l 255)\n",
                           "  virtFrmWidth=1556,  virtFrmHeight=1000 maxVirtFrmHeight=4000\n",
                           " inputTargetBrightness = 200\n", "  tileWeights (2 x 1): \n", "   : 0007 0012  \n",
                           " OIS_LONG expGain [0] (exp 4670, gain 0x100)\n"})
    EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
}

}  // namespace
}  // namespace aetest
