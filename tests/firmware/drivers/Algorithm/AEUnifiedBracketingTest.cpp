// Unified and multi-channel brackets: EIT curves, the partner camera's
// record, frames given in time and gain with flicker snapping, infrared
// channels and one frame length across the channels.
#include <cmath>
#include <cstring>
#include <string>

#include "AEBracketFixture.h"

namespace {

using aebkt::BktFrameGet;
using aebkt::BktGet;
using aestand::Rec;
using aetest::LogText;

// The sensor of the plain bracket tests, EIT up to 100,000,000.
class AEUnified : public aetest::AEBracketCore {
 protected:
  void SetUp() override {
    StartCore(100000000);
    // Every table type 0..8; no EIT curves.
    LoadTables(true);
    for (u32 k = 10; k <= 12; k++) core->expGainTables[k].count = 0;
    ClearFrame();
    memset(&ub, 0, sizeof ub);
    memset(&ch, 0, sizeof ch);
    meta.imageHeight = 2000;
    own.baseExposureScale = 1.0f;
    other.baseExposureScale = 0.5f;
    own.sensorClock = 100000000;
  }
  EITUpdateParams Slot(u32 s, u32 j) { return BktFrameGet(Ext(), aebkt::BktSlotFrames(s), j); }
  void Curve(u32 table, std::initializer_list<std::pair<u64, u32>> entries) {
    sCAEExpGainEntry e[16];
    u16 n = 0;
    for (auto const& x : entries) e[n++] = {x.first, x.second, 0};
    ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(table), n, e, 1), 0);
  }
  void RunUnified(u64 base, u8 start, u8 end) {
    core->GetMetaDataUnifiedBracketing(base, start, end, &ub, Ext(), nullptr, nullptr, &meta, &own, &other);
  }
  void RunMulti(u32 count, u32 slot, u64 base, u32 frames) {
    core->GetMetaDataMultiChUnifiedBracketing(count, slot, base, frames, &ch, Ext(), nullptr, nullptr, &meta, true,
                                              &own);
  }

  sAEUnifiedBracketingParams ub;
  sCIspCmdChChannelBracketingParams ch;
  SensorConfigParams own{}, other{};
};

// Curve entries at 10,000 ticks (gain 2.0) and 100,000 ticks (gain 4.0).
TEST_F(AEUnified, EITCurveScalesByInterpolatedGain) {
  Curve(10, {{100000, 512}, {1000000, 1024}});
  struct Case {
    u64 base;
    u8 mode;
    double want;
  } const cases[] = {
      {5000, 1, 10000},                  // below the first entry: its gain
      {200000, 1, 800000},               // beyond the last: its gain
      {31623, 1, 31623 * std::sqrt(8.0)},  // halfway in log time: the geometric mean
      {31623, 0, 31623},                 // plain mode: no curve
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_NEAR((double)core->UBTargetEIT(0, 0, c.mode, c.base), c.want, 2.0);
  }
  // Selector 1 reads table 11, any larger one table 12; EV offsets apply first.
  Curve(12, {{100000, 768}});
  EXPECT_EQ(core->UBTargetEIT(7, 256, 1, 5000), 30000u);
  // Clamped to the limits and handed to the sensor without the EV-minus ratio.
  core->evMinusRatio = 512;
  EXPECT_EQ(core->UBTargetEIT(0, -2560, 0, 5000), 50u);
  core->evMinusRatio = 0;
  EXPECT_EQ(core->UBTargetEIT(0, 0, 0, 5000), 0u);
}

TEST_F(AEUnified, EITCurveOfNoEntriesIsRefused) {
  core->expGainTables[11].count = 0;
  EXPECT_EQ(core->UBTargetEIT(1, 0, 1, 5000), 5000u);
  core->expGainTables[11].count = 17;
  EXPECT_EQ(core->UBTargetEIT(1, 0, 1, 5000), 5000u);
  EXPECT_NE(LogText().find("EIT curve 11 holds 17 entries"), std::string::npos);
}

// Integration times show the table type: 4 for mode 0, else 6 / 7 / 8 by channel.
TEST_F(AEUnified, SingleCameraFramesByMode) {
  ub.bracketKind = 15;
  ub.frameCount = 3;
  ub.bracketFlag = 1;
  u8 const modes[3] = {0, 1, 3};
  s16 const ev[3] = {-256, 0, 0};
  memcpy(ub.frameMode, modes, 3);
  memcpy(ub.ev, ev, sizeof ev);
  ub.frameTag[0] = 9;
  core->curSceneBrightnessEstimate = 100;  // re-targeted: twice the base
  RunUnified(4000000, 0, 3);
  EXPECT_EQ(Frame(0).exposure, TableTicks(4));
  EXPECT_EQ(Frame(0).analogGain, 1684);  // 2,000,000 x 256 / 304,000
  EXPECT_EQ(Frame(1).exposure, TableTicks(6));
  EXPECT_EQ(Frame(1).analogGain, 3346);  // 4,000,000 x 256 / 306,000
  EXPECT_EQ(Frame(2).exposure, TableTicks(6));
  EXPECT_EQ(Frame(2).analogGain, 4096);  // 8,000,000 at the gain cap
  for (u32 j = 0; j < 3; j++) {
    EXPECT_EQ(Frame(j).bracketKind, 15);
    EXPECT_EQ(Frame(j).frameIndex, j);
  }
  EXPECT_EQ(Frame(0).frameTag, 9);
  EXPECT_EQ(Frame(0).nextEitRatio, Frame(1).eitRatio);
  EXPECT_EQ(Frame(1).nextEitRatio, Frame(2).eitRatio);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktAllOnes), 0xFFFFFFFFu);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRExposureOff), 0u);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFlag), 1);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFrameCount), 3);
  EXPECT_TRUE(Published());

  meta.cameraId = 2;
  RunUnified(4000000, 1, 2);
  EXPECT_EQ(Frame(0).exposure, TableTicks(8));
  meta.cameraId = 1;
  RunUnified(4000000, 1, 2);
  EXPECT_EQ(Frame(0).exposure, TableTicks(7));
}

TEST_F(AEUnified, UnsupportedKindComputesNothing) {
  ub.bracketKind = 14;
  ub.frameCount = 2;
  RunUnified(4000000, 0, 2);
  EXPECT_EQ(Frame(0).exposure, 0u);
  EXPECT_NE(LogText().find("Wrong type of bracketing mode (14) go to RGB+IR"), std::string::npos);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktValid), 1);
  EXPECT_TRUE(Published());
}

// The partner camera at half this camera's exposure.
TEST_F(AEUnified, PartnerCameraTakesTheRatioInGainThenTime) {
  struct Case {
    u32 exposure;
    u16 gain;
    u32 wantExposure;
    u16 wantGain;
  } const cases[] = {
      {30000, 1024, 30000, 512},        // gain 4.0 becomes 2.0
      {20000, 256, 10000, 256},         // gain 1.0 stays, the time halves
      {2500000, 256, 1000000, 320},     // halved time past a period: whole periods, gain makes up
      {6000000, 256, 2000000, 384},     // exactly three periods: the rule's half-frequency term counts two
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.exposure);
    EITUpdateParams r{};
    r.exposure = c.exposure;
    r.analogGain = c.gain;
    r.digitalGain = 256;
    core->BktSnapOtherCamera(&r, 0.5f);
    EXPECT_EQ(r.exposure, c.wantExposure);
    EXPECT_EQ(r.analogGain, c.wantGain);
    EXPECT_EQ(r.eit, (u64)c.wantExposure * c.wantGain >> 8);
  }
  // With SIFR on, the short exposure follows the same rule.
  EITUpdateParams r{};
  r.exposure = 20000;
  r.analogGain = 256;
  r.sifrOn = 1;
  r.sifrExposure = 5000;
  r.sifrAnalogGain = 1024;
  core->BktSnapOtherCamera(&r, 0.5f);
  EXPECT_EQ(r.sifrExposure, 5000u);
  EXPECT_EQ(r.sifrAnalogGain, 512);
  // A mains frequency below 40 Hz is reported; the computation goes on.
  core->flickerFreq = 30 * 65536;
  r.exposure = 2500000;
  r.analogGain = 256;
  core->BktSnapOtherCamera(&r, 0.5f);
  EXPECT_NE(LogText().find("AEDev00: flickerFreq 30.000000 < 40"), std::string::npos);
}

TEST_F(AEUnified, TwoCamerasStoreBothRecords) {
  ub.bracketKind = 16;
  ub.frameCount = 1;
  ub.frameTag[0] = 3;
  ub.frameTagSecond[0] = 8;
  RunUnified(4000000, 0, 1);
  EXPECT_EQ(Frame(0).exposure, TableTicks(4));
  EXPECT_EQ(Frame(0).analogGain, 3368);
  EXPECT_EQ(Frame(0).frameTag, 3);
  EXPECT_EQ(Second(0).exposure, TableTicks(4));
  EXPECT_EQ(Second(0).analogGain, 1684);
  EXPECT_EQ(Second(0).frameTag, 8);
  EXPECT_EQ(Frame(0).vFrameSize, Second(0).vFrameSize);

  // The secondary channel computes from the second camera's fields on the
  // scaled base, and derives this list's record from it.
  memset(ext, 0, sizeof ext);
  ub.evSecond[0] = 256;
  AEFrameMeta(&meta)->primaryCamera = 0;
  RunUnified(4000000, 0, 1);
  EXPECT_EQ(Second(0).exposure, TableTicks(4));  // 2 x (4,000,000 x 0.5)
  EXPECT_EQ(Second(0).analogGain, 3368);
  EXPECT_EQ(Second(0).eitRatio, 128u);  // against the scaled base
  EXPECT_EQ(Second(0).frameTag, 8);
  EXPECT_EQ(Frame(0).frameTag, 3);
  EXPECT_EQ(Frame(0).analogGain, 1684);
}

TEST_F(AEUnified, InfraredFramesReplaceTheSecondList) {
  ub.bracketKind = 15;
  ub.irFrames = 1;
  ub.frameCount = 2;
  ub.irFrameInfo[1] = 0x55;
  ub.frameTag[1] = 6;
  RunUnified(20000, 0, 2);
  EXPECT_EQ(Frame(1).exposure, 20000u);
  EXPECT_EQ(Second(1).updateMask, 0x45e);
  EXPECT_EQ(Second(1).exposure, 476280u);
  EXPECT_EQ(Second(1).vFrameSize, 1u);
  EXPECT_EQ(Second(1).frameTag, 6);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRFrameInfo + 4), 0x55u);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRExposureOff), 476280u);
}

// Frames given in time and gain; with snapping at a 10 ms flicker period.
TEST_F(AEUnified, GivenExposureSnapsToFlickerPeriods) {
  struct Case {
    u32 us;
    float gain;
    u32 snap;
    u32 ticks;
    u16 analogGain;
  } const cases[] = {
      {26000, 1.5f, 1, 3000000, 333},  // 30 ms at 1.3
      {26000, 1.0f, 1, 2000000, 333},  // 30 ms would need 0.87: 20 ms at 1.3
      {26000, 1.5f, 0, 2600000, 384},
      {3000, 2.0f, 1, 1000000, 154},   // never snapped to no time: one period, at the gain's share
  };
  ch.channelKind = 0;
  for (u32 j = 0; j < 4; j++) {
    ch.frames[j].mode = 2;
    ch.frames[j].timeUs = cases[j].us;
    ch.frames[j].gain = cases[j].gain;
    ch.frames[j].flickerSnap = cases[j].snap;
    ch.frames[j].frameTag = (u8)(10 + j);
    ch.frames[j].requestWords[0] = 100 + j;
  }
  ch.frames[2].addFocusBlanking = 1;
  RunMulti(2, 1, 20000, 4);
  EXPECT_EQ(Rec().splitCount, 0u);
  for (u32 j = 0; j < 4; j++) {
    SCOPED_TRACE(j);
    EITUpdateParams f = Slot(1, j);
    EXPECT_EQ(f.exposure, cases[j].ticks);
    EXPECT_EQ(f.analogGain, cases[j].analogGain);
    EXPECT_EQ(f.digitalGain, 256);
    EXPECT_EQ(f.bracketKind, 17);
    EXPECT_EQ(f.frameTag, 10 + j);
    EXPECT_EQ(f.requestWords[0], 100 + j);
    EXPECT_EQ(f.isLastFrame, j == 3);
    EXPECT_EQ(f.updateMask, 0x5e);
  }
  // Lines: integration / line + blanking, at least the active height + blanking;
  // 15 ms of extra lines for a focus-blanking entry.
  EXPECT_EQ(Slot(1, 0).vFrameSize, 3008u);
  EXPECT_EQ(Slot(1, 2).vFrameSize, 2608u + 1500u);
  EXPECT_EQ(Slot(1, 3).vFrameSize, 2020u);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktChannelCount), 2u);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktKind), 17);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFlag), 1);
  EXPECT_EQ(Slot(0, 0).exposure, 0u);  // other slots untouched
}

TEST_F(AEUnified, MultiChannelCurveFramesAndInfraredChannel) {
  ch.channelKind = 1;
  ch.frames[0].mode = 1;
  ch.frames[0].ev = 256;
  ch.frames[1].mode = 0;
  core->pendingParams.sifrOn = 0;
  RunMulti(2, 0, 2000000, 2);
  EXPECT_EQ(Slot(0, 0).exposure, TableTicks(7));  // no curve entries: refused, the EIT stays
  EXPECT_EQ(Slot(0, 0).analogGain, 3336);         // 4,000,000 x 256 / 307,000
  EXPECT_EQ(Slot(0, 1).exposure, TableTicks(4));
  EXPECT_EQ(BktGet<u32>(Ext(), aebkt::BktSlotOffset(0)), 1u);

  // Channel kind 3: fixed infrared frames whatever the entries' modes.
  ch.channelKind = 3;
  ch.frames[0].ev = -5;
  aestand::Reset();
  RunMulti(2, 1, 20000, 2);
  EXPECT_EQ(Rec().splitCount, 0u);
  EXPECT_EQ(Slot(1, 0).updateMask, 0x45e);
  EXPECT_EQ(Slot(1, 1).exposure, 476280u);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRFrameInfo), 0xFFFFFFFBu);
  EXPECT_EQ(BktGet<u32>(Ext(), kAEBktIRExposureOff), 476280u);
}

TEST_F(AEUnified, MultiChannelRefusesBadSlotsAndCounts) {
  RunMulti(2, 4, 20000, 2);
  EXPECT_FALSE(Published());
  EXPECT_NE(LogText().find("bracketing slot 4 refused"), std::string::npos);
  RunMulti(2, 0, 20000, 13);
  EXPECT_EQ(Slot(0, 11).isLastFrame, 1);
  EXPECT_EQ(BktGet<u8>(Ext(), kAEBktFrameCount), 12);
  EXPECT_NE(LogText().find("13 bracket frames cut to 12"), std::string::npos);
}

TEST_F(AEUnified, ChannelsShareTheLongestFrameLength) {
  auto put = [&](u32 slot, u32 j, u32 v) {
    EITUpdateParams r{};
    r.vFrameSize = v;
    aebkt::BktFramePut(Ext(), aebkt::BktSlotFrames(slot), j, r);
  };
  put(0, 0, 100), put(1, 0, 300), put(2, 0, 200);
  put(0, 1, 500), put(1, 1, 50), put(2, 1, 60);
  put(3, 0, 999);  // a fourth slot is not evened out
  aebkt::BktPut<u8>(Ext(), kAEBktKind, 17);
  aebkt::BktPut<u8>(Ext(), kAEBktFrameCount, 2);
  aebkt::BktPut<u32>(Ext(), kAEBktChannelCount, 4);
  core->MultiChBracketingSetFrameTime(Ext());
  for (u32 s = 0; s < 3; s++) {
    EXPECT_EQ(Slot(s, 0).vFrameSize, 300u);
    EXPECT_EQ(Slot(s, 1).vFrameSize, 500u);
  }
  EXPECT_EQ(Slot(3, 0).vFrameSize, 999u);
  // Only for a multi-channel result.
  aebkt::BktPut<u8>(Ext(), kAEBktKind, 16);
  put(0, 0, 1);
  core->MultiChBracketingSetFrameTime(Ext());
  EXPECT_EQ(Slot(0, 0).vFrameSize, 1u);
}

}  // namespace
