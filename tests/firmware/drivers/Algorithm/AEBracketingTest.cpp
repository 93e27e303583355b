// The AE core's bracket forms on tables of requests: per-frame exposures
// around a base EIT, the records they leave in the extended AE result, the
// lens-move frame lengths and the limits a bracket runs under.
#include <cmath>
#include <cstring>
#include <string>

#include "AEBracketFixture.h"

namespace {

using aebkt::BktFrameGet;
using aebkt::BktGet;
using aestand::Rec;
using aetest::LogText;

// EIT up to 10,000,000, analogue gain up to 4.0, every table type but 5.
class AEBracketing : public aetest::AEBracketCore {
 protected:
  void SetUp() override {
    StartCore(10000000);
    core->maxAGC = 1024;
    LoadTables();
    ClearFrame();
    memset(&request, 0, sizeof request);
    meta.exposureClocks = 50000;
  }
  sAEFrameMeta* fm() { return AEFrameMeta(&meta); }
  void Run(u64 base, u8 start, u8 end, SensorConfigParams const* own = nullptr,
           SensorConfigParams const* other = nullptr) {
    core->GetMetaDataBracketing(base, start, end, &request, Ext(), nullptr, nullptr, &meta, own, other);
  }

  sAEBracketingParams request;
};

TEST_F(AEBracketing, SetUpRecordFromGivenExposureTable) {
  struct Case {
    u32 integration, frame;
    u16 gain;
    int index, count;
    u64 base;
    u32 evMinus;
    u64 eit;
    u32 ratio;
    s16 ev;
    u8 first, last;
  } const cases[] = {
      {10000, 3000, 256, 0, 3, 10000, 256, 10000, 256, 0, 1, 0},
      {10000, 3000, 512, 2, 3, 10000, 256, 20000, 128, 256, 0, 1},
      {10000, 3000, 256, 1, 3, 40000, 256, 10000, 1024, -512, 0, 0},
      {10000, 3000, 256, 1, 3, 10000, 128, 5000, 512, -256, 0, 0},
      {0, 3000, 256, 0, 1, 10000, 256, 0, 1, 0, 1, 1},  // no EIT: ratio floors at 1, offset 0
      {10000, 3000, 256, 0, 1, 100000000, 256, 10000, 2560000, -3401, 1, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.integration << " x " << c.gain << " on " << c.base);
    core->evMinusRatio = c.evMinus;
    core->SetUpBktEitUpdateParam(c.integration, c.frame, c.gain, c.index, c.count, c.base);
    EITUpdateParams const& r = core->currentParams;
    EXPECT_EQ(r.eit, c.eit);
    EXPECT_EQ(r.eitRatio, c.ratio);
    EXPECT_EQ(r.evOffset, c.ev);
    EXPECT_EQ(r.isFirstFrame, c.first);
    EXPECT_EQ(r.isLastFrame, c.last);
    EXPECT_EQ(r.updateMask, 0x5e);
    EXPECT_EQ(r.digitalGain, 256);
    EXPECT_EQ(r.vFrameSize, c.frame);
    EXPECT_EQ(core->lastSplitExposure, c.integration);
    EXPECT_EQ(core->lastSplitAnalogGain, c.gain);
  }
}

// EV steps: exposure first up to the sensor's 30,000 ticks, then gain.
TEST_F(AEBracketing, EVListGivesFrameExposuresAroundBase) {
  request.bracketKind = 0;
  request.frameCount = 4;
  request.bracketFlag = 7;
  s16 const ev[4] = {-256, 0, 256, 1024};  // the last asks 16 x base, beyond maxEIT
  memcpy(request.frames.ev.evOffsets, ev, sizeof ev);
  request.frames.ev.evOffsetsSecond[0] = 999;  // not this channel's list
  core->maxEIT = 100000;
  Run(20000, 0, 4);

  struct Want {
    u64 target;
    u32 exposure;
    u16 gain;
    u32 ratio;
  } const want[4] = {{10000, 10000, 256, 512}, {20000, 20000, 256, 256}, {40000, 30000, 341, 128},
                     {100000, 30000, 853, 51}};
  ASSERT_EQ(Rec().splitCount, 4u);
  for (u32 j = 0; j < 4; j++) {
    SCOPED_TRACE(j);
    EXPECT_EQ(Rec().splits[j].target, want[j].target);
    // no host table of type 5: the computed split
    EITUpdateParams f = Frame(j);
    EXPECT_EQ(f.exposure, want[j].exposure);
    EXPECT_EQ(f.analogGain, want[j].gain);
    EXPECT_EQ(f.eitRatio, want[j].ratio);
    EXPECT_EQ(f.evOffset, ev[j]);  // the requested offset, clamped or not
    EXPECT_EQ(f.bracketCode, (u8)ev[j]);
    EXPECT_EQ(f.frameIndex, j);
    EXPECT_EQ(f.isFirstFrame, j == 0);
    EXPECT_EQ(f.isLastFrame, j == 3);
    EXPECT_EQ(f.updateMask, 0x5e);
    EXPECT_EQ(f.nextEitRatio, j < 3 ? want[j + 1].ratio : 0u);
  }
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktValid), 1);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktKind), 0);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFrameCount), 4);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFlag), 7);
  EXPECT_TRUE(Published());
}

TEST_F(AEBracketing, SplitSourceAndListFollowTheCamera) {
  request.bracketKind = 1;
  request.frameCount = 1;
  request.frames.ev.evOffsets[0] = 256;
  request.frames.ev.evOffsetsSecond[0] = -256;
  LoadTables(true);          // a host table of type 5: the table-driven split
  fm()->primaryCamera = 0;   // this channel takes the second list
  core->evMinusRatio = 512;  // the sensor is handed EIT x 256 / ratio
  Run(8000000, 0, 1);
  EXPECT_EQ(Rec().splitCount, 0u);
  EXPECT_EQ(Frame(0).exposure, TableTicks(5));
  EXPECT_EQ(Frame(0).analogGain, 1679);  // 2,000,000 x 256 / 305,000
  EXPECT_EQ(Frame(0).evOffset, -256);
}

// A target's integration time shows which table split it (type k: 300,000 + 1000 k).
TEST_F(AEBracketing, RepeatedFramesShareOneSplit) {
  request.bracketKind = 2;
  request.frameCount = 3;
  s16 const codes[3] = {0x11, 0x22, 0x33};
  memcpy(request.frames.ev.evOffsets, codes, sizeof codes);
  Run(2000000, 0, 3);
  for (u32 j = 0; j < 3; j++) {
    EITUpdateParams f = Frame(j);
    EXPECT_EQ(f.exposure, TableTicks(1));
    EXPECT_EQ(f.analogGain, Frame(0).analogGain);
    EXPECT_EQ(f.eitRatio, Frame(0).eitRatio);
    EXPECT_EQ(f.bracketCode, codes[j]);
    EXPECT_EQ(f.frameIndex, j);
    EXPECT_EQ(f.isLastFrame, j == 2);
  }
  meta.cameraId = 1;
  Run(2000000, 0, 1);
  EXPECT_EQ(Frame(0).exposure, TableTicks(3));
}

// Codes 0 (base), 2 (re-targeted to the brightness target) and others.
TEST_F(AEBracketing, FrameCodesChooseTablesAndRetarget) {
  request.bracketKind = 3;
  request.frameCount = 3;
  s16 const codes[3] = {0, 2, 5};
  memcpy(request.frames.ev.evOffsets, codes, sizeof codes);
  core->inputTargetBrightness = 200;
  core->exposureBias = 256;
  core->curSceneBrightnessEstimate = 100;  // re-targeted: twice the base
  Run(2000000, 0, 3);
  EXPECT_EQ(Frame(0).exposure, TableTicks(1));
  EXPECT_EQ(Frame(1).exposure, TableTicks(0));
  EXPECT_EQ(Frame(1).analogGain, 3413);  // 4,000,000 x 256 / 300,000
  EXPECT_EQ(Frame(2).exposure, TableTicks(0));
  EXPECT_EQ(Frame(2).analogGain, 1707);
  for (u32 j = 0; j < 3; j++) EXPECT_EQ(Frame(j).bracketCode, codes[j]);
  EXPECT_EQ(Frame(1).sifrOn, 0u);
  EXPECT_EQ(core->gainCapOverride, 0u);
  meta.cameraId = 1;
  Run(2000000, 0, 3);
  EXPECT_EQ(Frame(0).exposure, TableTicks(3));
  EXPECT_EQ(Frame(1).exposure, TableTicks(2));
  EXPECT_EQ(Frame(2).exposure, TableTicks(2));
  meta.cameraId = 0;

  // Below 5 the brightness divides by 5: (256 x 200 / 5) x 20000 x 256 / 65536.
  core->curSceneBrightnessEstimate = 3;
  request.frameCount = 1;
  request.frames.ev.evOffsets[0] = 2;
  Run(20000, 0, 1);
  EXPECT_EQ(Frame(0).exposure, 800000u);
  EXPECT_EQ(Frame(0).analogGain, 256);

  // While exposure is held the bias reference and its ratio apply.
  core->holdExposure = true;
  core->exposureBiasReference = 512;
  core->exposureBiasRatio = 128;
  core->curSceneBrightnessEstimate = 100;
  Run(20000, 0, 1);
  EXPECT_NEAR((double)Frame(0).eit, (512 * 200 / 100) * 20000.0 * 128 / 65536, 400.0);

  // Not held: the bias ratio returns to 1.0 and the reference to the bias.
  core->holdExposure = false;
  core->exposureBias = 300;
  Run(20000, 0, 1);
  EXPECT_EQ(core->exposureBiasRatio, 256u);
  EXPECT_EQ(core->exposureBiasReference, 300u);
  EXPECT_NEAR((double)Frame(0).eit, (double)(((300 * 200) & ~0xFF) / 100) * 20000 * 256 / 65536, 400.0);
}

TEST_F(AEBracketing, LuxScaledTarget) {
  core->luxTargetEnable = true;
  core->luxTargetCount = 3;
  u16 const knots[3] = {100, 200, 400};
  u16 const scales[3] = {128, 256, 512};
  memcpy(core->luxTargetKnots, knots, sizeof knots);
  memcpy(core->luxTargetScale, scales, sizeof scales);
  core->curSceneBrightnessEstimate = 100;
  core->inputTargetBrightness = 200;
  core->exposureBias = 256;
  request.bracketKind = 3;
  request.frameCount = 1;
  request.frames.ev.evOffsets[0] = 2;
  struct {
    u32 lux, target;
  } const cases[] = {{50, 100}, {100, 100}, {150, 150}, {300, 300}, {400, 400}, {5000, 400}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.lux);
    core->sceneLux = c.lux;
    Run(65536, 0, 1);
    double want = (double)((256 * c.target) / 100) * 256;
    EXPECT_NEAR((double)Frame(0).eit, want, want / 200);
  }
}

TEST_F(AEBracketing, KindFourPublishesWithoutFrames) {
  request.bracketKind = 4;
  request.frameCount = 3;
  Run(20000, 0, 3);
  EXPECT_EQ(Rec().splitCount, 0u);
  EXPECT_EQ(Frame(0).exposure, 0u);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFrameCount), 3);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktValid), 1);
  EXPECT_TRUE(Published());
}

TEST_F(AEBracketing, ManualFramesTakeTimeAndGain) {
  request.manualExposure = 1;
  request.bracketKind = 0;  // ignored
  request.frameCount = 3;
  u32 const us[3] = {0, 100, 10000};  // 0 us gets minEIT ticks
  u16 const gains[3] = {512, 256, 1024};
  memcpy(request.frames.manual.timesUs, us, sizeof us);
  memcpy(request.frames.manual.gains, gains, sizeof gains);
  Run(20000, 0, 3);
  EXPECT_EQ(Rec().splitCount, 0u);
  u32 const ticks[3] = {100, 10000, 1000000};
  u32 const frames[3] = {30, 30, 1000};  // at least the minimum frame length
  for (u32 j = 0; j < 3; j++) {
    SCOPED_TRACE(j);
    EXPECT_EQ(Frame(j).exposure, ticks[j]);
    EXPECT_EQ(Frame(j).analogGain, gains[j]);
    EXPECT_EQ(Frame(j).vFrameSize, frames[j]);
    EXPECT_EQ(Frame(j).sifrExposure, 0u);
  }
  EXPECT_EQ(Frame(2).eit, 4000000u);
}

TEST_F(AEBracketing, ManualSifrDecision) {
  request.manualExposure = 1;
  request.frameCount = 3;
  meta.sifrOn = 1;
  core->pendingParams.sifrOn = (u32)-1;  // automatic
  core->sifrTurnoffEIT = 285 * 1000;     // threshold T = 256,000 in ticks x gain
  core->sifrLines = 100;
  u32 const us[3] = {10, 5, 1};  // products 1000 x 256, 500 x 256, 100 x 256
  u16 const gains[3] = {256, 256, 256};
  memcpy(request.frames.manual.timesUs, us, sizeof us);
  memcpy(request.frames.manual.gains, gains, sizeof gains);
  Run(20000, 0, 3);
  // At the threshold: on, no blend. Well below (<= T x 128 / 181): full blend.
  EXPECT_EQ(Frame(0).sifrOn, 1u);
  EXPECT_FLOAT_EQ(Frame(0).sifrBlend, 0.0f);
  EXPECT_EQ(Frame(0).sifrExposure, 250u);  // a quarter of the integration
  EXPECT_EQ(Frame(0).sifrAnalogGain, 256);
  EXPECT_EQ(Frame(0).vFrameSize, 1u + 100u);
  EXPECT_EQ(Frame(1).sifrOn, 1u);
  EXPECT_FLOAT_EQ(Frame(1).sifrBlend, 1.0f);
  EXPECT_FLOAT_EQ(Frame(2).sifrBlend, 1.0f);

  // A fixed pending mode decides alone.
  aestand::Reset();
  core->pendingParams.sifrOn = 0;
  Run(20000, 0, 1);
  EXPECT_EQ(Frame(0).sifrOn, 0u);
  EXPECT_EQ(Frame(0).sifrExposure, 0u);
}

TEST_F(AEBracketing, TwoCamerasScaledByExposureRatio) {
  SensorConfigParams own{}, other{};
  own.baseExposureScale = 1.0f;
  other.baseExposureScale = 0.5f;
  request.bracketKind = 5;
  request.frameCount = 2;
  request.frames.ev.evOffsets[0] = 0;
  request.frames.ev.evOffsets[1] = 256;
  request.frames.ev.evOffsetsSecond[0] = 0;
  request.frames.ev.evOffsetsSecond[1] = -256;
  Run(20000, 0, 2, &own, &other);
  ASSERT_EQ(Rec().splitCount, 4u);
  EXPECT_EQ(Rec().splits[0].target, 20000u);
  EXPECT_EQ(Rec().splits[1].target, 10000u);
  EXPECT_EQ(Rec().splits[2].target, 40000u);
  EXPECT_EQ(Rec().splits[3].target, 5000u);
  EXPECT_EQ(Second(0).exposure, 10000u);
  EXPECT_EQ(Second(0).eitRatio, 256u);  // against the scaled base
  EXPECT_EQ(Second(1).evOffset, -256);
  EXPECT_EQ(Second(0).nextEitRatio, Second(1).eitRatio);
  for (u32 j = 0; j < 2; j++) EXPECT_EQ(Frame(j).vFrameSize, Second(j).vFrameSize);
  EXPECT_EQ(Frame(1).vFrameSize, 38u);  // 30000 ticks / 1000 + 8 of the longer camera

  // Kind 7: one table split per camera, frame lengths up to maxVirtFrmHeight.
  aestand::Reset();
  request.bracketKind = 7;
  core->maxVirtFrmHeight = 25;
  Run(4000000, 0, 2, &own, &other);
  EXPECT_EQ(Rec().splitCount, 0u);
  EXPECT_EQ(Frame(1).exposure, TableTicks(1));
  EXPECT_EQ(Second(1).exposure, TableTicks(3));
  EXPECT_EQ(Second(1).analogGain, 1690);  // half the base: 2,000,000 x 256 / 303,000
  EXPECT_EQ(Frame(1).vFrameSize, 25u);
  EXPECT_EQ(Second(1).vFrameSize, 25u);
  EXPECT_NEAR(Second(1).evOffset, -256, 1);
  EXPECT_EQ(Second(1).frameIndex, 1);
}

// Kind 8: codes for both cameras, the partner's on the scaled base.
TEST_F(AEBracketing, TwoCameraFrameCodes) {
  SensorConfigParams own{}, other{};
  own.baseExposureScale = 1.0f;
  other.baseExposureScale = 0.5f;
  request.bracketKind = 8;
  request.frameCount = 2;
  s16 const mine[2] = {0, 2}, theirs[2] = {0, 5};
  memcpy(request.frames.ev.evOffsets, mine, sizeof mine);
  memcpy(request.frames.ev.evOffsetsSecond, theirs, sizeof theirs);
  core->curSceneBrightnessEstimate = 100;
  core->inputTargetBrightness = 200;
  core->exposureBias = 256;
  Run(4000000, 0, 2, &own, &other);
  EXPECT_EQ(Frame(0).exposure, TableTicks(1));
  EXPECT_EQ(Frame(1).exposure, TableTicks(0));   // re-targeted
  EXPECT_EQ(Second(0).exposure, TableTicks(3));  // the partner's tables: 3 for code 0,
  EXPECT_EQ(Second(1).exposure, TableTicks(2));  // 2 for other codes
  EXPECT_EQ(Second(0).analogGain, 1690);         // 2,000,000 x 256 / 303,000
  EXPECT_EQ(Frame(1).bracketCode, 2);
  EXPECT_EQ(Second(1).bracketCode, 5);
  for (u32 j = 0; j < 2; j++) {
    EXPECT_EQ(Frame(j).vFrameSize, Second(j).vFrameSize);
    EXPECT_EQ(Second(j).frameTag, 0);
  }
  EXPECT_EQ(Second(0).nextEitRatio, Second(1).eitRatio);
}

TEST_F(AEBracketing, ManualKindNineSharesTheLongerIntegration) {
  request.bracketKind = 9;
  request.frameCount = 1;
  request.frames.manual.timesUs[0] = 20000;        // 2,000,000 ticks
  request.frames.manual.timesUsSecond[0] = 5000;  // 500,000 ticks
  request.frames.manual.gains[0] = 256;
  request.frames.manual.gainsSecond[0] = 512;
  Run(20000, 0, 1);
  EXPECT_EQ(Frame(0).exposure, 2000000u);
  EXPECT_EQ(Second(0).exposure, 500000u);
  EXPECT_EQ(Second(0).analogGain, 512);
  EXPECT_EQ(Frame(0).vFrameSize, 2000u);
  EXPECT_EQ(Second(0).vFrameSize, 2000u);
}

// Frames beyond the 12 of the request tables are refused.
TEST_F(AEBracketing, BatchBeyondTwelveFramesIsCut) {
  request.bracketKind = 0;
  request.frameCount = 20;
  Run(20000, 0, 20);
  EXPECT_EQ(Rec().splitCount, 12u);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFrameCount), 12);
  EXPECT_NE(LogText().find("beyond the 12-frame tables"), std::string::npos);
  // Beyond the end of the lists: nothing computed, the result still published.
  aestand::Reset();
  Run(20000, 12, 20);
  EXPECT_EQ(Rec().splitCount, 0u);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFrameCount), 0);
  EXPECT_TRUE(Published());
  // Start past end: an empty batch.
  aestand::Reset();
  Run(20000, 5, 3);
  EXPECT_EQ(Rec().splitCount, 0u);
}

TEST_F(AEBracketing, RGBIRAddsFixedInfraredFrames) {
  request.bracketKind = 7;
  request.frameCount = 2;
  request.irFrameInfo[0] = 0xA1;
  request.irFrameInfo[1] = 0xA2;
  core->GetMetaDataRGBIRBracketing(20000, 0, 2, &request, Ext(), nullptr, nullptr, &meta);
  for (u32 j = 0; j < 2; j++) {
    SCOPED_TRACE(j);
    EITUpdateParams ir = Second(j);
    EXPECT_EQ(ir.updateMask, 0x45e);
    EXPECT_EQ(ir.vFrameSize, 348u);
    EXPECT_EQ(ir.exposure, 476280u);
    EXPECT_EQ(ir.eitRatio, 256u);
    EXPECT_EQ(ir.frameIndex, j);
    EXPECT_EQ(ir.bracketKind, 7);
    EXPECT_EQ(Frame(j).exposure, 20000u);
    EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRFrameInfo + 4 * j), 0xA1 + j);
    EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRFrameMarker + 4 * j), 0xFFFFFFFFu);
  }
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRExposureOff), 476280u);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktAllOnes), 0xFFFFFFFFu);

  memset(ext, 0, sizeof ext);
  request.bracketKind = 3;
  core->GetMetaDataRGBIRBracketing(20000, 0, 2, &request, Ext(), nullptr, nullptr, &meta);
  EXPECT_NE(LogText().find("AEDev00: Wrong type of bracketing mode (3) go to RGB+IR"), std::string::npos);
  EXPECT_EQ(Second(0).exposure, 0u);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktValid), 1);
}

// A lens move of the first camera between frames 2 and 3 of a 5-frame batch.
TEST_F(AEBracketing, LensMoveLengthensTheFrameBefore) {
  request.bracketKind = 2;
  request.frameCount = 5;
  Run(20000, 0, 5);
  for (u32 j = 0; j < 5; j++) {  // a second camera of other lengths
    EITUpdateParams s = Frame(j);
    s.vFrameSize = 10;
    aebkt::BktFramePut(Ext(), kAEBktFramesSecond, j, s);
  }
  s16 const first[5] = {0, 0, 0, 40, 40};
  memcpy(request.focusPositions, first, sizeof first);
  core->AdjustBracketingVsizeForFocus(0, 5, &request, Ext(), &meta);
  u32 const base = 30;     // the minimum frame length (20000 / 1000 + 8 is shorter)
  u32 const l16 = 1600;    // 16 ms of 10 us lines
  u32 const want[5] = {base, base, base + l16 + 20, base, base + l16 + 50};
  for (u32 j = 0; j < 5; j++) {
    SCOPED_TRACE(j);
    EXPECT_EQ(Frame(j).vFrameSize, want[j]);
    EXPECT_EQ(Second(j).vFrameSize, j == 2 || j == 4 ? want[j] : 10u);
    EXPECT_EQ(Frame(j).focusPosition, first[j]);
    EXPECT_EQ((Frame(j).updateMask & 0x100) != 0, j == 3);
    EXPECT_EQ(Frame(j).focusSettling, j == 3);
  }
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFocusSettlingCount), 1);

  // A lens position on the batch's first frame marks it settling too.
  request.focusPositionsSecond[0] = 5;
  core->AdjustBracketingVsizeForFocus(0, 1, &request, Ext(), &meta);
  EXPECT_EQ(Frame(0).focusSettling, 1);
  EXPECT_EQ(Second(0).focusSettling, 1);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFocusSettlingCount), 1);
}

TEST_F(AEBracketing, ConstraintsTightenAndRestore) {
  core->maxEITOfOneFrame = 3000000;
  core->maxIntegrationEIT = 12000000;
  core->evMinusRatio = 300;
  core->currentParams.eit = 777;
  core->SetBracketingConstraints(10, 0x400);
  EXPECT_EQ(core->flashOffParams.params.eit, 777u);  // the flash-off snapshot
  EXPECT_EQ(core->maxEITOfOneFrame, 1000000u);
  EXPECT_EQ(core->maxIntegrationEIT, 1000000u);
  EXPECT_EQ(core->maxAGC, 0x400u);
  EXPECT_EQ(core->maxHighAGC, 0x400u);
  EXPECT_EQ(Rec().initRangesCount, 1u);
  core->evMinusRatio = 256;
  core->RestoreBracketingConstraints();
  EXPECT_EQ(core->maxEITOfOneFrame, 3000000u);
  EXPECT_EQ(core->maxIntegrationEIT, 12000000u);
  EXPECT_EQ(core->maxAGC, 1024u);
  EXPECT_EQ(core->maxHighAGC, 4096u);
  EXPECT_EQ(core->evMinusRatio, 300u);
  EXPECT_EQ(Rec().initRangesCount, 2u);
  EXPECT_TRUE(core->paramsChanged);

  // Restore without a set: only the flag and the saved ratio.
  core->paramsChanged = false;
  core->evMinusRatio = 200;
  core->RestoreBracketingConstraints();
  EXPECT_EQ(Rec().initRangesCount, 2u);
  EXPECT_EQ(core->evMinusRatio, 300u);
  EXPECT_TRUE(core->paramsChanged);

  // Keep-both and a negative gain cap (refused) leave the limits alone.
  core->SetBracketingConstraints(0, -5);
  EXPECT_EQ(core->maxAGC, 1024u);
  EXPECT_EQ(Rec().initRangesCount, 2u);
  EXPECT_NE(LogText().find("gain cap -5 refused"), std::string::npos);
  // A longest integration beyond one frame is held to one frame.
  core->SetBracketingConstraints(100, 0);
  EXPECT_EQ(core->maxEITOfOneFrame, 3000100u);
  EXPECT_EQ(core->maxIntegrationEIT, 10000000u);
}

}  // namespace
