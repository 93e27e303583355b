// The per-frame process on a closed loop of brightness and settings:
// convergence, a step of the scene, stability, limits, holding, latency and
// the settings that never show up in the frames.
#include <cmath>
#include <cstdio>

#include "AEProcessFixture.h"

namespace aetest {
namespace {

// What Converge found. The two frame numbers have different origins: converged counts from the
// frame where the search began, lastUpdate from the first frame of the accepted window. With
// converged at -1 the other fields keep their defaults and say nothing about the loop.
struct LoopRun {
  int converged = -1;  // first frame from which the brightness stays within 10 % for 60 frames
  double residual = 0;  // mean relative error over those 60 frames
  int lastUpdate = -1;  // last frame of those 60 that issued an update (-1 none)
  int reversals = 0;    // sign changes of the error beyond the stability band
};

// Frames-to-converge of a loop started from `startEIT`, over `frames` frames.
LoopRun Converge(AECore* t, TestCore* core, sMetaData* meta, u32* frame, Loop& loop, int frames, int from = 0) {
  std::vector<u32> b;
  std::vector<bool> updated;
  for (int i = 0; i < frames; ++i) {
    // The frame pointer refers to the fixture's own counter, which Step advances through Frame().
    // It is read afresh in each pass, so updates are queued against the current frame number.
    b.push_back(loop.Step(core, meta, (*frame)));
    // The fixture's record is overwritten by each frame, so whether an update went out has to be
    // noted right after the step.
    updated.push_back(t->out->updateMask != 0);
  }
  LoopRun r;
  u32 const target = core->targetSceneBrightness;
  // A window needs 60 whole frames. In a run of 80 the start can thus be 0 to 20 at the latest,
  // and a loop that settles later is reported as -1.
  for (int i = from; i + 60 <= frames; ++i) {
    bool ok = true;
    for (int k = i; k < i + 60 && ok; ++k) ok = std::fabs(double(b[k]) - target) <= 0.1 * target;
    if (!ok) continue;
    r.converged = i - from;
    for (int k = i; k < i + 60; ++k) r.residual += std::fabs(double(b[k]) - target) / target / 60.0;
    int sign = 0;
    for (int k = i; k < i + 60; ++k) {
      if (updated[k]) r.lastUpdate = k - i;
      double const e = double(b[k]) - target;
      // Errors within 8 levels of the target count as neither side and keep the last sign. Errors
      // of +9, 0, -9 therefore make one reversal, while +9, 0, +9 make none.
      int const s = e > 8 ? 1 : e < -8 ? -1 : 0;
      if (s != 0 && sign != 0 && s != sign) ++r.reversals;
      if (s != 0) sign = s;
    }
    break;
  }
  return r;
}

// The luminance is chosen so that the target EIT gives brightness 200. Two EV under starts at 50
// and two EV over at 800, which is still below the loop's saturation of 1023, so the core sees the
// true error from the first frame.
TEST_F(AECore, ConvergesFromTwoEVUnderAndOverTheTarget) {
  struct Case {
    char const* name;
    double ev;
  } const cases[] = {{"2 EV under", -2}, {"2 EV over", 2}, {"1/3 EV over", 1.0 / 3}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh() builds a new core and new metadata but leaves the frame counter running, so the
    // second case begins at frame 80 and not at 0.
    Fresh();
    u64 const targetEIT = core->maxEITOfOneFrame / 2;
    u64 const start = u64(double(targetEIT) * std::pow(2.0, c.ev));
    core->SetInitialEIT(u32(start));
    Loop loop{this, 200.0 / double(targetEIT)};
    // The loop must start from the same EIT as the core; left at 0, the first frames would be
    // black whatever the case asks for.
    loop.appliedEIT = start;
    LoopRun r = Converge(this, core, meta, &frame, loop, 80);
    std::printf("[ae] start %s: frames-to-converge %d, residual %.2f %%, last update %d frames later\n", c.name,
                r.converged, 100 * r.residual, r.lastUpdate);
    EXPECT_GE(r.converged, 0);
    EXPECT_LE(r.converged, 10);
    EXPECT_LE(r.reversals, 1) << "no oscillation: at most one overshoot of the band";
    EXPECT_LT(r.lastUpdate, 20) << "settles: no more updates";
    EXPECT_TRUE(core->isStable);
  }
}

TEST_F(AECore, ConvergesOnTheCoresOwnExposureProgramme) {
  struct Case {
    char const* name;
    double ev;
  } const cases[] = {{"2 EV under", -2}, {"2 EV over", 2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    core->coreSplit = true;
    // Configure has to run again after the switch, because it computes the ranges through the
    // override that tests coreSplit. The call made by Fresh() used the test's own ranges.
    Configure(*core);
    ASSERT_GT(core->maxEIT, 0u);
    // An eighth of the longest EIT leaves headroom: the start two EV over is four times as much,
    // half the limit.
    u64 const targetEIT = core->maxEIT / 8;
    u64 const start = u64(double(targetEIT) * std::pow(2.0, c.ev));
    core->SetInitialEIT(u32(start));
    Loop loop{this, 200.0 / double(targetEIT)};
    loop.appliedEIT = start;
    LoopRun r = Converge(this, core, meta, &frame, loop, 80);
    std::printf("[ae] core's split, start %s: frames-to-converge %d, residual %.2f %%, exposure %u, gain %u\n", c.name,
                r.converged, 100 * r.residual, core->currentParams.exposure, core->currentParams.analogGain);
    EXPECT_GE(r.converged, 0);
    EXPECT_LE(r.converged, 10);
    EXPECT_LE(r.reversals, 1);
    EXPECT_LE(core->currentParams.analogGain, core->maxHighAGC);
  }
}

TEST_F(AECore, FollowsAThreeEVStepWithinTenFrames) {
  struct Case {
    char const* name;
    double ev;
  } const cases[] = {{"+3 EV", 3}, {"-3 EV", -3}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    u64 const targetEIT = core->maxEITOfOneFrame / 2;
    core->SetInitialEIT(u32(targetEIT));
    Loop loop{this, 200.0 / double(targetEIT)};
    loop.appliedEIT = targetEIT;
    // The brighter scene reads 200 * 8 = 1600. At the default saturation of 1023 the frame would
    // clip and understate the step.
    loop.saturation = 4095;
    // Twenty frames at the old luminance let the loop run in, so the change meets a core with a
    // history of updates and not a first frame.
    for (int i = 0; i < 20; ++i) loop.Step(core, meta, frame);
    loop.luminance *= std::pow(2.0, c.ev);
    LoopRun r = Converge(this, core, meta, &frame, loop, 80);
    std::printf("[ae] scene step %s: frames-to-converge %d, residual %.2f %%, overshoots %d\n", c.name, r.converged,
                100 * r.residual, r.reversals);
    EXPECT_GE(r.converged, 0);
    EXPECT_LE(r.converged, 10);
    EXPECT_LE(r.reversals, 1) << "no oscillation: at most one overshoot of the band";
    EXPECT_LT(r.lastUpdate, 20) << "settles: no more updates";
    // Exposure first, then gain: the bright scene runs at unity gain.
    if (c.ev > 0) {
      // The loop starts at half a frame's integration. Eight times the light needs a sixteenth of
      // a frame, which the exposure reaches alone. An eighth of the light needs four frames'
      // worth, so the exposure stops at one whole frame and the gain supplies the rest, about 4x.
      EXPECT_EQ(core->currentParams.analogGain, 256);
    } else {
      EXPECT_EQ(core->currentParams.exposure, core->maxEITOfOneFrame);
    }
  }
}

// The luminances are extremes that no setting can correct: 1e-9 per tick reads as 0 and 1.0 per
// tick saturates the frame. The core therefore pushes in one direction until a limit stops it, and
// the EIT it ends on is that limit.
TEST_F(AECore, StaysWithinTheEITLimits) {
  struct Case {
    char const* name;
    double luminance;  // brightness per tick
    u32 aeMode;
    u32 maxStep;
  } const cases[] = {
      {"dark scene stops at the longest EIT", 1e-9, 0, 0xFFFFFFFFu},
      {"bright scene stops at the shortest EIT", 1.0, 0, 0xFFFFFFFFu},
      {"EV window of one EV each way (dark)", 1e-9, 1, 0xFFFFFFFFu},
      {"EV window of one EV each way (bright)", 1.0, 1, 0xFFFFFFFFu},
      {"half an EV per frame at most", 1e-9, 0, 128},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    u64 const start = core->maxEITOfOneFrame / 2;
    core->SetInitialEIT(u32(start));
    core->aeMode = c.aeMode;
    core->evWindowBaseEIT = start;
    // The step limit counts 256 to one EV, so 128 allows a factor of 1.414 per frame. The value
    // 0xFFFFFFFF leaves the step unlimited.
    core->maxEVStepPerFrame = c.maxStep;
    Loop loop{this, c.luminance};
    loop.appliedEIT = start;
    u64 prev = core->currentEIT;
    double worstStep = 1;
    for (int i = 0; i < 60; ++i) {
      loop.Step(core, meta, frame);
      u64 const e = core->currentEIT;
      EXPECT_LE(e, (core->maxEIT * core->maxEITFactor) >> 8);
      EXPECT_GE(e, core->minEIT);
      if (c.aeMode == 1) {
        // The window is one EV either side of the base, from half to twice the start. The added 1
        // allows for integer rounding at each edge.
        EXPECT_LE(e, 2 * start + 1);
        EXPECT_GE(e + 1, start / 2);
      }
      // The larger of the two ratios is taken, so a jump down counts like a jump up. A previous
      // EIT of 0 is skipped because it cannot be divided by.
      if (prev) worstStep = std::max(worstStep, std::max(double(e) / prev, double(prev) / e));
      prev = e;
    }
    if (c.maxStep < 4096) {
      EXPECT_LE(worstStep, std::pow(2.0, 0.5) * 1.0001);
    }
    u64 const end = core->currentEIT;
    // With the EV window on, its edge is the stop, otherwise the core's own limit. In the half-EV
    // case the way from half a frame to the longest EIT, 16 frames' worth, is 5 EV or at least ten
    // steps, well inside the 60 frames.
    u64 const want = c.aeMode == 1 ? (c.luminance < 1e-3 ? 2 * start : start / 2)
                                   : (c.luminance < 1e-3 ? core->maxEIT : core->minEIT);
    EXPECT_EQ(end, want);
  }
}

// The result is a gain in 1/256 units. The speed is the weight of the wanted ratio against unity:
// 2x at speed 64 gives (2 * 64 + 192) / 256 = 1.25, or 320. Going up uses s2l and going down l2s.
// Beyond 3x the excess enters as its square root, so a wanted 20x becomes 3 + sqrt(17), about
// 7.12.
TEST_F(AECore, TargetGainShapesTheStep) {
  struct Case {
    char const* name;
    u32 cur, target;
    bool first, scale;
    u8 l2s, s2l;
    u32 want;
  } const cases[] = {
      {"first frame: the whole way at once", 50, 200, true, true, 40, 40, 1024},
      {"current below 5 counts as 5", 0, 200, true, true, 255, 255, 200 * 256 / 5},
      {"2x with the step factor: the whole way", 100, 200, false, true, 255, 255, 512},
      {"2x at speed 255 alone: just short", 100, 200, false, false, 255, 255, u32((2.0 * 255 + 1) / 256 * 256)},
      {"2x at a quarter speed", 100, 200, false, false, 255, 64, u32(1.25 * 256)},
      {"beyond 3x compressed by the root", 10, 200, false, true, 255, 255, u32((3 + std::sqrt(17.0)) * 256)},
      {"down uses the l2s speed", 200, 100, false, false, 64, 255, u32(256 / 1.25)},
      {"just above unity: a step of 2/256", 200, 201, false, true, 255, 255, 257},
      {"just below unity: never beyond the exact gain", 201, 200, false, true, 255, 255, 254},
      {"at the target", 200, 200, false, true, 255, 255, 256},
  };
  for (auto const& c : cases) {
    // The first-frame flag makes the function ignore the speeds: 50 to 200 at speed 40 still
    // returns the full 1024.
    core->firstFrame = c.first;
    EXPECT_EQ(core->CalculateTargetGain(c.cur, c.target, c.l2s, c.s2l, c.scale), c.want) << c.name;
  }
}

// The ratio is a reduction of the EIT in 1/256 units, depending on the integration time. Short
// times aim at the maximum of 362, long ones at 256, which is none, and times between them at a
// value in between. Halfway, the goal is 362 + (-106 * 127 >> 8) = 309, as the shift rounds the
// negative product down to -53.
TEST_F(AECore, EVMinusMovesTowardsItsGoal) {
  core->evMinusEnable = true;
  core->evMinusMaxRatio = 362;
  struct Case {
    char const* name;
    u32 us;  // integration time of the EIT
    bool fast;
    u32 ratioIn, ratioOut;
    bool converging;
  } const cases[] = {
      {"short time: full ratio, fast", 1000, true, 256, 362, false},
      {"long time: no reduction, fast", 10000, true, 362, 256, false},
      {"short time: slow steps of (R - 256) / 32", 1000, false, 256, 259, true},
      {"in between: interpolated goal", (2083 + 7692) / 2, true, 256, 362 + ((256 - 362) * 127 >> 8), false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    u64 const eit = u64(kClock) * c.us / 1000000;
    // The ratio goes in as the present value and comes back moved. The fast mode reaches the goal
    // in one call, while the slow one adds (362 - 256) / 32 = 3 and reports that it is still
    // converging.
    u32 r = c.ratioIn;
    u64 const e = core->EVMinuAdjustment(eit, &r, c.fast);
    EXPECT_EQ(r, c.ratioOut);
    // The returned EIT is divided by the new ratio, not by the one passed in: 1 ms is 46700 ticks,
    // and at 362 it becomes 33025.
    EXPECT_EQ(e, eit * 256 / c.ratioOut);
    EXPECT_EQ(core->evMinusConverging, c.converging);
  }
  core->evMinusEnable = false;
  u32 r = 300;
  // With the feature off the EIT passes through unchanged, and a ratio left at 300 is put back to
  // 256.
  EXPECT_EQ(core->EVMinuAdjustment(1000, &r, false), 1000u);
  EXPECT_EQ(r, 256u);
}

TEST_F(AECore, HoldingIssuesNothingAndKeepsTheBiasReference) {
  core->exposureBiasReference = 256;
  core->SetExposureBiasInternal(512, 0, true);  // ratio 2 against the reference
  u64 const before = core->currentEIT;
  // Brightness 50 against a target of 200 would normally call for an update, so an empty mask here
  // is the work of the hold flag. The reference r points at the fixture's record, which the next
  // Frame() call overwrites.
  sAEMetaData const& r = Frame(50, true);
  EXPECT_EQ(r.updateMask, 0);
  EXPECT_TRUE(core->isStable);
  EXPECT_FALSE(core->brighterThanTarget || core->darkerThanTarget);
  EXPECT_EQ(core->currentEIT, before);
  EXPECT_EQ(core->targetSceneBrightness, 200u) << "the held reference, not the new bias";
  EXPECT_FALSE(core->pendingValid);
  // On release the bias held back takes effect and the target doubles to 400. The ratio then reads
  // 256 again, as the new bias has become the reference.
  Frame(50, false);
  EXPECT_EQ(core->targetSceneBrightness, 400u);
  EXPECT_EQ(core->exposureBiasRatio, 256u);
}

// Both the target and the measured brightness act as divisors, so each is kept at 1 or more. The
// largest bias gives 200 * 65535 / 256 = 51199, a target no frame here can reach, and the EIT
// still has to stay within its limits.
TEST_F(AECore, BadBrightnessAndTargetNeverDivideByZero) {
  struct Case {
    char const* name;
    u32 target, brightness, bias;
    u32 wantTarget;
  } const cases[] = {
      {"target 0 becomes 1", 0, 100, 256, 1},
      {"black frame", 200, 0, 256, 200},
      {"bias 0 gives target 1", 200, 100, 0, 1},
      {"bias at its largest", 200, 100, 65535, 200 * 65535 / 256},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    core->SetTargetBrightness(c.target);
    core->SetExposureBias(u16(c.bias), 0, false);
    for (int i = 0; i < 5; ++i) Frame(c.brightness);
    EXPECT_EQ(core->targetSceneBrightness, c.wantTarget);
    EXPECT_GE(core->curSceneBrightnessEstimate, 1u);
    EXPECT_LE(core->currentEIT, core->maxEIT);
    EXPECT_GE(core->currentEIT, core->minEIT);
  }
}

TEST_F(AECore, PendingUpdateIsTheBaseUntilTheFramesShowIt) {
  u64 const start = core->currentEIT;
  Frame(50);  // first frame: the whole way (x4) at once
  ASSERT_NE(out->updateMask, 0);
  EXPECT_TRUE(core->pendingValid);
  EXPECT_EQ(core->pendingCounter, 1);
  u64 const issued = core->currentEIT;
  EXPECT_NEAR(double(issued) / start, 4.0, 0.01);
  // The next frames were exposed before the update: they still look dark,
  // but the base is the pending EIT and the gate holds the integration change.
  for (int i = 0; i < 3; ++i) {
    // Frame() does not echo the counter, so the metadata keeps showing 0 and the update stays
    // pending. If the same dark frame were applied in full each time, the EIT would grow fourfold
    // per frame; the bound allows at most a doubling over all three.
    Frame(50);
    EXPECT_LE(core->currentEIT, 2 * issued) << i;
  }
  // A record with nothing to apply arms nothing.
  core->pendingValid = false;
  core->currentParams.updateMask = 0;
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  // GetMetaData is called directly, because going through Frame() would run Process first and
  // could fill the update mask again.
  core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
  EXPECT_FALSE(core->pendingValid);
}

TEST_F(AECore, ContextChangeFrameHoldsTheEIT) {
  // Record 1: the binned context, same geometry.
  sEITParams& p = core->eitParams[1];
  // The record says binning 128 while the frame's own word says 256. The two differ on purpose, so
  // the check below shows that the frame's word wins.
  p = {};
  p.virtFrmWidth = kLine, p.virtFrmHeight = kLines, p.maxVirtFrmHeight = kMaxLines, p.minEIT = 4 * kLine;
  p.maxAGC = 1024, p.maxHighAGC = 4096, p.sensorClockHz = kClock, p.binningFactor = 128;
  u64 const before = core->currentEIT;
  UnalignedStore(&AEFrameMeta(meta)->contextConfiguration, 1u);
  UnalignedStore(&meta->frameNumber, 5u);
  // At 50 against a target of 200 an ordinary frame would raise the EIT, so an unchanged value
  // shows that the switch itself holds it.
  core->frameBrightness = 50;
  core->Process(60u << 16, meta, nullptr, 0, false, false);
  EXPECT_EQ(core->currentContext, 1u);
  EXPECT_EQ(core->binningFactor, 256u) << "the frame's binning word";
  EXPECT_EQ(core->currentEIT, before) << "no new target on the switching frame";
  // Configurations beyond the five records are refused.
  LogText().clear();
  // The records are numbered 0 to 4, which makes 5 the first index out of range. The refusal
  // leaves the current context as it was.
  core->UpdateEITBoundaries(eContextSwitchConfiguration(5));
  EXPECT_EQ(core->currentContext, 1u);
  EXPECT_NE(LogText().find("refused"), std::string::npos);
}

TEST_F(AECore, FlickerAboveTheLineRateIsLimited) {
  // Frequencies are in 1/65536 Hz, and lamps flicker twice per mains cycle, so the period in ticks
  // is clock * 32768 / frequency. The limit is the frequency whose period is four lines, 6224
  // ticks or about 3752 Hz. The added 2 * kLine is half the divisor and rounds to nearest.
  u32 const limit = u32((u64(kClock) * 32768 + 2 * kLine) / (4 * kLine));
  UnalignedStore(&meta->frameNumber, 3u);
  core->Process(0xFFFFFFFFu, meta, nullptr, 0, false, false);
  EXPECT_EQ(core->flickerFreq, limit);
  EXPECT_TRUE(core->flickerChanged);
  EXPECT_EQ(core->flickerPeriod, (u64(kClock) * 32768 + limit / 2) / limit);
  LogText().clear();
  core->Process(30u << 16, meta, nullptr, 0, false, false);
  EXPECT_NE(LogText().find("flickerFreq 30.000000 < 40"), std::string::npos) << LogText();
}

// Brightness 190 or 210 is about 5 % off the target of 200, yet the EIT moves by 1 % in one frame.
// The tolerance of one tick covers integer rounding.
TEST_F(AECore, SmallStepsAreAtLeastOnePercent) {
  struct Case {
    char const* name;
    u32 brightness;
    double step;
  } const cases[] = {
      {"slightly dark: up by exactly 1 %", 190, 1.01},
      {"slightly bright: down by exactly 1 %", 210, 0.99},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    u64 const start = core->maxEITOfOneFrame / 4;
    core->SetInitialEIT(u32(start));
    frame = 5;  // not the first frame: speeds apply
    Frame(c.brightness);
    ASSERT_NE(out->updateMask, 0);
    EXPECT_NEAR(double(core->currentEIT), c.step * double(start), 1.0);
  }
}

TEST_F(AECore, OneFrameModeWaitsForTheSensorLatency) {
  struct Case {
    char const* name;
    u16 ahead;  // updates issued beyond the frame's counter
    bool issued;
  } const cases[] = {
      {"integration change, 2 ahead: goes out", 2, true},
      {"integration change, 3 ahead: held", 3, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // A quarter of a frame differs from the eighth that the fixture sets as the current EIT, so
    // the held case can tell a return to the pending base from an EIT that was never touched.
    u64 const pendingEIT = core->maxEITOfOneFrame / 4;
    core->aeUpdateCounter = c.ahead;
    core->pendingValid = true;
    core->pendingCounter = c.ahead;
    core->pendingParams = core->currentParams;
    core->pendingParams.eit = pendingEIT;
    // The frame shows counter 0, so the number of updates still on their way equals c.ahead. Two
    // are allowed before a change of integration is held back.
    AEMetaSetAECounter(meta, 0);
    frame = 5;
    Frame(20);  // far too dark: the split lengthens the integration
    EXPECT_EQ(out->updateMask != 0, c.issued);
    if (c.issued) {
      EXPECT_GT(core->currentEIT, pendingEIT);
    } else {
      EXPECT_EQ(core->currentEIT, pendingEIT) << "falls back to the base";
    }
  }
}

// Two sensor contexts: the binned one (1) is twice as sensitive.
void LoadContexts(TestCore& c) {
  for (u32 k = 0; k < 2; ++k) {
    // The two records are alike except for the binning factor, so a change of EIT on switching
    // comes from the sensitivity and not from other limits.
    sEITParams& p = c.eitParams[k];
    p = {};
    p.virtFrmWidth = AECore::kLine, p.virtFrmHeight = AECore::kLines, p.maxVirtFrmHeight = AECore::kLines;
    p.minEIT = 4 * AECore::kLine, p.maxAGC = 1024, p.maxHighAGC = 4096, p.sensorClockHz = AECore::kClock;
    p.binningFactor = k == 0 ? 256 : 128;
  }
  // Equal weights make every tile count the same. The table is a static member, so the ones stay
  // in place for tests that run later in the same process.
  for (auto& row : CAEAFE::centreWeightTable)
    for (auto& v : row) v = 1;
  c.numTilesX = c.numTilesY = 4;
}

// The calls build on each other. At the limit the core takes the 128 binning and halves the EIT,
// as the sensor is then twice as sensitive. T / 2 lies between the thresholds and changes nothing,
// which prevents flapping. T / 4 goes back to 256 and doubles the EIT to T / 2.
TEST_F(AECore, BinningFollowsTheEITLimitWithoutContextSwitching) {
  core->contextSwitchMode = kCSModeNone;
  core->lowLightBinningFactor = 128;
  core->binningFactor = 256;
  u64 const T = core->maxEIT;
  EXPECT_EQ(core->AdjustTargetEIT(T, false), T / 2);
  EXPECT_EQ(core->binningFactor, 128u);
  EXPECT_EQ(core->AdjustTargetEIT(T / 2, false), T / 2) << "between the thresholds nothing changes";
  EXPECT_EQ(core->AdjustTargetEIT(T / 4, false), T / 2);
  EXPECT_EQ(core->binningFactor, 256u);
  EXPECT_EQ(core->contextSwitchRequest, -1);
}

// The first case meets all conditions for entering the context, and each of the others breaks one
// of them, so a failure points at the condition concerned.
TEST_F(AECore, LowLightContextIsEnteredOnlyAtTheLimitInAQuietDarkScene) {
  struct Case {
    char const* name;
    double tOverMax;
    bool gainAtCap;
    u32 tileChange, tile;
    bool noSwitch;
    bool enters;
  } const cases[] = {
      {"at the limit, gain capped, dark and quiet", 1.5, true, 0, 1000, false, true},
      {"below the EIT limit", 0.5, true, 0, 1000, false, false},
      {"gain not at its cap", 1.5, false, 0, 1000, false, false},
      {"a moving scene", 1.5, true, 31, 1000, false, false},
      {"predicted too bright", 1.5, true, 0, 10000000, false, false},
      {"switching not allowed this frame", 1.5, true, 0, 1000, true, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    LoadContexts(*core);
    // The records have to be loaded before this call, which takes the limits of context 0 into the
    // core; the EITs below are derived from them.
    core->UpdateEITBoundaries(kCSConfigNormal);
    core->contextSwitchMode = kCSModeAuto;
    core->gainAtCap = c.gainAtCap;
    core->maxTileChange = c.tileChange;
    for (auto& row : core->tileBrightness)
      for (auto& v : row) v = c.tile;
    core->currentEIT = core->maxEIT;
    core->paramsChanged = false;
    u64 const T = u64(double(core->maxEIT) * c.tOverMax);
    u64 const got = core->AdjustTargetEIT(T, c.noSwitch);
    EXPECT_EQ(core->contextSwitchRequest, c.enters ? 1 : -1);
    EXPECT_EQ(core->currentContext, c.enters ? 1u : 0u);
    if (c.enters) {
      EXPECT_EQ(got, core->currentEIT / 2) << "the binned context needs half the EIT";
      EXPECT_EQ(core->inputTargetBrightness, 100u);
      EXPECT_EQ(core->fdExposureState->params.p[0], 100);
      EXPECT_EQ(core->fdExposureState->params.p[7], 100);
      EXPECT_EQ(core->gainConvSpeed[0], 40);
      EXPECT_EQ(core->contextSwitchPhase, 2u);
      EXPECT_EQ(core->contextSwitchActive, 1);
      EXPECT_TRUE(core->paramsChanged);
      // The flag described the gain before the switch, so it is cleared and the cap has to be
      // found again in the new context.
      EXPECT_FALSE(core->gainAtCap);
    } else {
      EXPECT_EQ(got, T);
    }
  }
  // A bright scene in the binned context goes back, restoring the target.
  for (auto& row : core->tileBrightness)
    for (auto& v : row) v = 10000000;
  core->UpdateEITBoundaries(kCSConfigLowLight);
  // The order matters: the setter also stores 200 as the saved target, and the next line then
  // lowers the working target alone, as entering the context would. Going back has to restore 200
  // from the saved copy.
  core->SetTargetBrightness(200);
  core->inputTargetBrightness = 100;
  core->maxTileChange = 0;
  core->AdjustTargetEIT(core->maxEIT / 8, false);
  EXPECT_EQ(core->contextSwitchRequest, 0);
  EXPECT_EQ(core->currentContext, 0u);
  EXPECT_EQ(core->inputTargetBrightness, 200u);
  EXPECT_EQ(core->fdExposureState->params.p[0], core->savedFaceTargets[0]);
  EXPECT_EQ(core->fdExposureState->params.p[7], core->savedFaceTargets[1]);
}

// Capture stops echoing the update counters: the process waits for the echo
// for 100 frames, says so, then carries on from the last settings.
TEST_F(AECore, CarriesOnWhenTheUpdatesAreNeverEchoed) {
  u64 const targetEIT = core->maxEITOfOneFrame / 2;
  core->SetInitialEIT(u32(targetEIT / 4));
  Loop loop{this, 200.0 / double(targetEIT)};
  loop.appliedEIT = targetEIT / 4;
  // Just the counter is withheld. Updates still change the loop's EIT, so the scene gets brighter
  // while the core sees no sign that its settings arrived.
  loop.echo = false;  // the frames keep showing counter 0
  int updates = 0, lastUpdate = -1;
  for (int i = 0; i < 130; ++i) {
    loop.Step(this->core, meta, frame);
    if (out->updateMask) ++updates, lastUpdate = i;
    // Pass 99 is the hundredth frame, the last one on which the core must still be waiting. The
    // remaining 30 frames leave time to resume and settle.
    if (i == 99) {
      EXPECT_EQ(LogText().find("carrying on"), std::string::npos) << "not before 100 frames";
    }
  }
  EXPECT_NE(LogText().find("No AE Update! curCounter"), std::string::npos);
  EXPECT_NE(LogText().find("carrying on from the last settings"), std::string::npos) << LogText();
  EXPECT_GT(lastUpdate, 100) << "updates resume after the wait";
  // The exposure reached the scene: brightness near the target.
  EXPECT_NEAR(double(loop.Brightness()), 200.0, 20.0);
  std::printf("[ae] no echo: %d updates in 130 frames, last at frame %d\n", updates, lastUpdate);
  // When the echo returns, the process waits for it again.
  EXPECT_TRUE(core->echoLost);
  // Showing the newest counter in the metadata is the echo itself, and one frame is enough to
  // clear the lost state.
  AEMetaSetAECounter(meta, core->aeUpdateCounter);
  Frame(200);
  EXPECT_FALSE(core->echoLost);
}

// The convergence frames follow the record's SIFR byte and SIFR variant
// (sifrOn, sifrFlag), the fields image capture writes.
TEST_F(AECore, ConvergenceFramesFollowTheRecordsSifrFields) {
  struct Case {
    u8 sifrOn, sifrFlag, slow, fast;
  } const cases[] = {{0, 0, 3, 2}, {0, 1, 3, 2}, {1, 0, 3, 2}, {1, 1, 2, 1}};
  // One core runs through all four combinations without a rebuild, so the frame counts have to be
  // worked out again on each frame. Both fields must be set to get the shorter 2 and 1; either one
  // alone leaves 3 and 2.
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "sifrOn " << int(c.sifrOn) << " sifrFlag " << int(c.sifrFlag));
    meta->sifrOn = c.sifrOn;
    meta->sifrFlag = c.sifrFlag;
    meta->cameraId = 0;
    Frame(100);
    EXPECT_EQ(core->slowConvergenceFrames, c.slow);
    EXPECT_EQ(core->fastConvergenceFrames, c.fast);
  }
}

}  // namespace
}  // namespace aetest

