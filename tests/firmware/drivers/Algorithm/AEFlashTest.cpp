// The AE core's flash exposure and slow sync, on tables of exposure states,
// host limits and tiles.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <fenv.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/AE/CAENorrow.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kClock = 46700000;
constexpr u32 kMs = kClock / 1000;

class AEFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    alignas(64) static unsigned char heap[4 << 20];
    _lumoHeapInit(heap, sizeof heap);
    MakeCore();
  }
  void TearDown() override { delete core; }

  // A fresh core on a 46.7 MHz sensor with 1000-tick lines and 1632-line
  // frames up to 4000.
  void MakeCore() {
    delete core;
    core = new CAEAFE("AECORE00", nullptr);
    core->sensorClockHz = kClock;
    core->virtFrmWidth = 1000;
    core->virtFrmHeight = 1632;
    core->maxVirtFrmHeight = 4000;
    core->maxHighAGC = 4096;
    core->flickerFreq = 60u << 16;
    memset(&core->currentParams, 0, sizeof core->currentParams);
    memset(core->tileBrightness, 0, sizeof core->tileBrightness);
    core->nonFilter = {};
    core->numTilesX = core->numTilesY = 16;
    core->meteredBrightness = 0;
    core->sceneLux = core->sceneLuxLow = core->sceneLuxHigh = 0;
    core->luxScale = 472;
    core->luxShift = 5;
    core->meteringMode = 0;
    core->inputTargetBrightness = 200;
    core->binningFactor = 256;
    core->lowLightBinningFactor = 128;
    core->evMinusRatio = 256;
    core->currentContext = 0;
    core->contextSwitchMode = eContextSwitchMode(0);
    core->currentEIT = 0;
    core->sifrLines = 0;
    core->rangesDirty = core->isStable = false;
    core->hostExposureBias = 256;
    memset(&m, 0, sizeof m);
  }

  void PreflashExposure(u32 exposure, u16 analog, u16 digital) {
    EITUpdateParams& p = core->preflashParams.params;
    p.exposure = exposure;
    p.analogGain = analog;
    p.digitalGain = digital;
    p.eit = u64(exposure) * analog * digital / 65536;
  }
  void Limits(u32 maxExposure, u32 maxAnalog, u32 maxDigital, u32 maxLines = 0, u32 minRatio = 0) {
    core->mainFlashMaxExposure = maxExposure;
    core->mainFlashMaxAnalogGain = maxAnalog;
    core->mainFlashMaxDigitalGain = maxDigital;
    core->mainFlashMaxLines = maxLines;
    core->mainFlashMinRatio = minRatio;
  }
  void Context(u32 i, u32 width, u32 height, u32 maxHeight, u32 clock, u16 binning) {
    sEITParams& r = core->eitParams[i];
    r.virtFrmWidth = width;
    r.virtFrmHeight = height;
    r.maxVirtFrmHeight = maxHeight;
    r.sensorClockHz = clock;
    r.binningFactor = binning;
  }

  CAEAFE* core = nullptr;
  sAEMetaData m;
};

// ---- the main-flash exposure from the pre-flash exposure ----

TEST_F(AEFlash, RatioIsSpreadOverLimitsGainsIntegrationAndFlashPower) {
  struct Case {
    char const* what;
    u32 exposure;
    u16 analog, digital;
    u32 maxExposure, maxAnalog, maxDigital, maxLines, minRatio, ratio;
    u32 wantExposure;
    u16 wantAnalog, wantDigital;
    u32 wantPowerScale;
  } const cases[] = {
      // 10 ms above the 8 ms limit: r 0.5 -> 0.625, taken by the analogue gain.
      {"limit then analogue", 10 * kMs, 512, 256, 8 * kMs, 1024, 256, 0, 0, 128, 8 * kMs, 320, 256, 0},
      // 4.0 more: analogue to its limit, 2.0 left for digital up to 1.5, the rest dropped.
      {"analogue then digital", 10 * kMs, 512, 256, 0, 1024, 384, 0, 0, 1024, 10 * kMs, 1024, 384, 0},
      {"more within analogue headroom", 10 * kMs, 256, 256, 0, 2048, 256, 0, 0, 512, 10 * kMs, 512, 256, 0},
      {"unity ratio", 10 * kMs, 300, 300, 0, 4096, 4096, 0, 0, 256, 10 * kMs, 300, 300, 0},
      {"min ratio raises", 10 * kMs, 256, 256, 0, 4096, 256, 0, 512, 128, 10 * kMs, 512, 256, 0},
      // Less: digital first, then analogue, each down to 1.0, passing on the rest.
      {"less from digital and analogue", 10 * kMs, 512, 512, 0, 4096, 4096, 0, 0, 64, 10 * kMs, 256, 256, 0},
      {"less within digital", 10 * kMs, 256, 1024, 0, 4096, 4096, 0, 0, 128, 10 * kMs, 256, 512, 0},
      // Integration down to mainFlashMaxLines lines (1000 ticks each).
      {"less from integration", 20 * kMs, 256, 256, 0, 4096, 4096, 500, 0, 192, 15 * kMs, 256, 256, 0},
      // 0.25 of 20 ms is below the 10 ms floor: 0.5 is left for the flash power.
      {"integration floor then power", 20 * kMs, 256, 256, 0, 4096, 4096, 467, 0, 64, 10 * kMs, 256, 256, 115},
      // Gains at 1.0 and integration at its limit: all of it goes to the flash power.
      {"all to flash power", 10 * kMs, 256, 256, 0, 4096, 4096, 467, 0, 64, 10 * kMs, 256, 256, 43},
      // A limit of 0 means no limit, never a zero gain.
      {"zero limits", 10 * kMs, 256, 256, 0, 0, 0, 0, 0, 512, 10 * kMs, 512, 256, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MakeCore();
    PreflashExposure(c.exposure, c.analog, c.digital);
    Limits(c.maxExposure, c.maxAnalog, c.maxDigital, c.maxLines, c.minRatio);
    core->flashBrightness = 100;
    core->mainFlashBrightness = 110;
    core->currentParams.vFrameSize = 1700;
    core->flashOffParamsStored = true;
    core->AdjustEITParams(&m, c.ratio);
    EXPECT_EQ(m.Get<u32>(0x008), c.wantExposure);
    EXPECT_EQ(m.Get<u16>(0x014), c.wantAnalog);
    EXPECT_EQ(m.Get<u16>(0x018), c.wantDigital);
    EXPECT_EQ(m.Get<u32>(0x084), c.wantPowerScale);
    EXPECT_EQ(m.Get<u32>(0x028), 1700u);
    EXPECT_EQ(core->currentParams.exposure, c.wantExposure);
    EXPECT_EQ(core->currentParams.eit, u64(c.wantExposure) * c.wantAnalog / 256 * c.wantDigital / 256);
    EXPECT_FALSE(core->flashOffParamsStored);
    EXPECT_EQ(core->contextSwitchRequest, -1);
  }
}

TEST_F(AEFlash, LowLightContextReturnsToFullResolutionWhenTheFlashIsStrong) {
  PreflashExposure(10 * kMs, 256, 256);
  Limits(0, 4096, 4096);
  core->currentContext = 1;
  core->binningFactor = 128;
  core->lowLightBinningFactor = 128;
  core->flashRatioA = 1024;
  core->flashRatioB = 256;
  core->preflashParams.sceneBrightness = 256;
  core->maxEIT = 1000;
  core->currentEIT = 10;  // 4.0 x 1.0 x 1000 > 10 x 40 x 2
  core->AdjustEITParams(&m, 256);
  EXPECT_EQ(core->contextSwitchRequest, 0);
  EXPECT_EQ(core->binningFactor, 256u);
  EXPECT_EQ(m.Get<u32>(0x008), 20 * kMs);
  core->contextSwitchMode = eContextSwitchMode(3);  // forced context 1: stays
  core->binningFactor = 128;
  core->AdjustEITParams(&m, 256);
  EXPECT_EQ(core->contextSwitchRequest, -1);
  EXPECT_EQ(m.Get<u32>(0x008), 10 * kMs);
}

TEST_F(AEFlash, MainFlashRatioComesFromTargetLuminanceAndPredictedBrightness) {
  PreflashExposure(10 * kMs, 512, 256);  // EIT 934,000
  Limits(0, 2048, 256);
  core->mainFlashTarget = 200;
  core->hostExposureBias = 256;
  core->flashTimingWord = (1u << 16) | 1234;
  core->preflashParams.params.sifrOn = 1;
  // Target luminance: 46.7e6 x trunc(200 x 32 x 472) / (934,000 x 1e5) = 1510.4.
  core->mainFlashBrightness = 755.2f;
  core->flashBrightness = 700;
  core->AdjustParamsForMainFlash(&m);
  EXPECT_NEAR(core->mainFlashTargetLum, 1510.4f, 0.01f);
  EXPECT_EQ(core->mainFlashBiasedTarget, 200u);
  EXPECT_EQ(m.Get<u16>(0x014), 1024);  // ratio 2.0 on the analogue gain
  EXPECT_EQ(m.Get<u32>(0x08C), 1234u);
  EXPECT_EQ(m.Get<u8>(0x088), 1);
  EXPECT_EQ(m.Get<u32>(0x090), 10000u);
  EXPECT_EQ(m.Get<u32>(0x094), 1000u);
  EXPECT_EQ(m.Get<u32>(0x098), 3600u);
  EXPECT_EQ(core->currentParams.sifrOn, 0u);
  EXPECT_EQ(core->currentParams.sifrTurningOff, 1);
  EXPECT_EQ(core->currentParams.sifrExposure, 4000u);
  EXPECT_TRUE(core->mainFlashExposureSet);

  // No predicted brightness: the pre-flash exposure within the limits.
  core->mainFlashBrightness = 0;
  core->AdjustParamsForMainFlash(&m);
  EXPECT_EQ(m.Get<u16>(0x014), 512);
  // A pre-flash EIT of 0 (no measurement): no target luminance, ratio 1/256.
  PreflashExposure(0, 256, 256);
  core->mainFlashBrightness = 10;
  core->AdjustParamsForMainFlash(&m);
  EXPECT_EQ(core->mainFlashTargetLum, 0.0f);
  EXPECT_EQ(m.Get<u32>(0x008), 0u);
}

TEST_F(AEFlash, SlowSyncMainFlashIssuesItsOwnExposure) {
  core->slowSyncActive = 1;
  core->slowSyncGain = 600;
  core->slowSyncIntegration = 5000000.5f;
  core->slowSyncFlashTime = 16 * kMs;
  core->AdjustParamsForMainFlash(&m);
  EXPECT_EQ(m.Get<u32>(0x008), 5000000u);
  EXPECT_EQ(m.Get<u16>(0x014), 600);
  EXPECT_EQ(m.Get<u16>(0x018), 256);
  EXPECT_EQ(m.Get<u32>(0x028), 5000u);  // longer than the 1632-line frame
  EXPECT_EQ(m.Get<u8>(0x088), 1);
  EXPECT_EQ(m.Get<u32>(0x08C), 16000u);
  EXPECT_EQ(core->currentParams.eit, u64(5000000) * 600 / 256);
  EXPECT_EQ(core->currentParams.sifrTurningOff, 1);
}

TEST_F(AEFlash, ManualFlashExposure) {
  core->currentParams.vFrameSize = 1632;
  m.Set<u32>(0x028, 1632);
  sAEMetaData before = m;
  core->ManualFlashExposureOverride(&m);  // override off
  EXPECT_EQ(memcmp(&before, &m, sizeof m), 0);
  EXPECT_FALSE(core->mainFlashExposureSet);

  sAEFlashManualExposure e = {1, 0, 400000, 768, 300};
  core->SetManualFlashExposure(&e);
  core->ManualFlashExposureOverride(&m);
  EXPECT_EQ(core->manualITime, 300000u);  // clamped and kept
  EXPECT_EQ(m.Get<u32>(0x008), 14010000u);
  EXPECT_EQ(m.Get<u32>(0x028), 14011u);
  EXPECT_EQ(m.Get<u16>(0x014), 768);
  EXPECT_EQ(m.Get<u16>(0x018), 300);
  EXPECT_EQ(m.Get<u32>(0x090), 300000u);
  EXPECT_EQ(core->currentParams.vFrameSize, 14011u);
  EXPECT_TRUE(core->mainFlashExposureSet);
  core->virtFrmWidth = 0;  // no line length: one line, no division
  core->ManualFlashExposureOverride(&m);
  EXPECT_EQ(m.Get<u32>(0x008), 14010000u);
}

TEST_F(AEFlash, MainFlashParamsWordsOneToSeven) {
  sAEMainFlashParams in;
  u32 w[8] = {99, 180, 400, 2000, 128, 9000000, 2048, 512};
  memcpy(&in, w, sizeof w);
  core->SetMainFlashParamsSet(&in);
  EXPECT_EQ(core->mainFlashTargetHost, 180u);
  core->mainFlashTarget = 150;  // the working copy, as the brightness difference may set it
  sAEMainFlashParams out;
  u32 o[8] = {7, 0, 0, 0, 0, 0, 0, 0};
  memcpy(&out, o, sizeof o);
  core->GetMainFlashParams(&out);
  memcpy(o, &out, sizeof o);
  u32 const want[8] = {7, 150, 400, 2000, 128, 9000000, 2048, 512};
  EXPECT_EQ(memcmp(o, want, sizeof want), 0);
  core->SetMainFlashParamsSet(nullptr);
  core->GetMainFlashParams(nullptr);
}

// ---- snapshots and their restore ----

TEST_F(AEFlash, RestoreInTheSameContextTakesTheSnapshot) {
  core->currentParams = EITUpdateParams{};
  core->currentParams.exposure = 12345;
  core->currentParams.analogGain = 700;
  core->currentParams.eit = 999;
  core->currentParams.sifrOn = 1;
  core->evMinusRatio = 300;
  core->sceneLux = 77;
  core->meteredBrightness = 55;
  core->StoreAEParamsAmbient();
  EXPECT_EQ(core->ambientParams.params.reserved16, 300);
  EXPECT_EQ(core->ambientParams.sceneBrightness, 55u);
  core->currentParams.exposure = 1;
  core->currentParams.analogGain = 256;
  core->evMinusRatio = 256;
  core->virtFrmHeight = 1;
  core->RestoreAEParams(&core->ambientParams);
  EXPECT_EQ(core->currentParams.exposure, 12345u);
  EXPECT_EQ(core->currentParams.analogGain, 700);
  EXPECT_EQ(core->currentParams.eit, 999u);
  EXPECT_EQ(core->evMinusRatio, 300u);
  EXPECT_EQ(core->virtFrmHeight, 1632u);
  EXPECT_TRUE(core->rangesDirty);
  EXPECT_FALSE(core->isStable);
}

TEST_F(AEFlash, RestoreIntoAContextOfHalfTheClockAndDoubleBinningKeepsTheEIT) {
  Context(0, 1000, 1632, 4000, kClock, 256);
  Context(1, 1000, 1632, 4000, kClock / 2, 512);
  sFlashAEParams p;
  memset(&p, 0, sizeof p);
  p.currentContext = 0;
  p.binningFactor = 256;
  p.params.exposure = 10 * kMs;
  p.params.analogGain = 512;
  p.params.digitalGain = 256;
  p.params.eit = u64(20 * kMs);  // 10 ms at gain 2.0
  core->currentContext = 1;
  core->binningFactor = 512;
  core->RestoreAEParams(&p);
  EITUpdateParams const& c = core->currentParams;
  EXPECT_EQ(c.eit, u64(20 * kMs));
  // Whole periods of 120 Hz at the half clock (194,583.3 ticks): 4 of them,
  // and the analogue gain makes up the rest.
  EXPECT_EQ(c.exposure, 778333u);
  EXPECT_EQ(c.analogGain, 307);
  EXPECT_EQ(c.digitalGain, 256);
  EXPECT_EQ(c.vFrameSize, 1632u);
  EXPECT_EQ(core->virtFrmHeight, 1632u);
  EXPECT_TRUE(core->rangesDirty);

  // With SIFR on the short exposure keeps its share (0.3) and is cut to
  // whole periods, its gain raised by the cut.
  p.params.sifrOn = 1;
  p.params.sifrExposure = 3 * kMs;
  p.params.sifrAnalogGain = 512;
  p.params.sifrDigitalGain = 256;
  core->RestoreAEParams(&p);
  EXPECT_EQ(c.sifrOn, 1u);
  EXPECT_EQ(c.sifrExposure, 194583u);
  EXPECT_EQ(c.sifrAnalogGain, 368);  // 307 x 233,500 / 194,583.3
  EXPECT_EQ(c.sifrDigitalGain, 256);
  EXPECT_EQ(c.sifrLines, 816u);

  // A snapshot of a context that does not exist is refused.
  p.currentContext = 7;
  core->currentParams.exposure = 42;
  core->RestoreAEParams(&p);
  EXPECT_EQ(core->currentParams.exposure, 42u);
}

TEST_F(AEFlash, FlashFrameHeightIsAppliedAndUndoneOnce) {
  core->flashFrameHeight = 1200;
  core->StoreAEParamsWithFlashOff();
  EXPECT_EQ(core->virtFrmHeight, 1200u);
  EXPECT_EQ(core->maxVirtFrmHeight, 1200u);
  EXPECT_TRUE(core->frameSizeChangedForFlash);
  EXPECT_TRUE(core->flashOffParamsStored);
  EXPECT_EQ(core->maxFrameArea, 1200u * 1000);  // the limits follow the new frame
  EXPECT_EQ(core->eitParams[0].virtFrmHeight, 1200u);
  EXPECT_EQ(core->eitParams[0].maxVirtFrmHeight, 1200u);
  EXPECT_EQ(core->eitParams[0].sensorClockHz, kClock);
  // A second flash-off snapshot (forced stable) keeps the heights to return to.
  core->StoreAEParamsWithFlashOff();
  EXPECT_EQ(core->flashOffParams.virtFrmHeight, 1632u);
  EXPECT_TRUE(core->frameSizeChangedForFlash);

  static sAEMetaDataExt ext;
  memset(&ext, 0xAB, sizeof ext);
  core->mainFlashExposureSet = true;
  core->RestoreFlashOffAEParams(nullptr, &ext, nullptr, &core->flashOffParams, nullptr);
  EXPECT_EQ(core->virtFrmHeight, 1632u);
  EXPECT_EQ(core->maxVirtFrmHeight, 4000u);
  EXPECT_FALSE(core->frameSizeChangedForFlash);
  EXPECT_FALSE(core->mainFlashExposureSet);
  EXPECT_EQ(core->maxFrameArea, 4000u * 1000);
  EXPECT_EQ(ext.Get<u32>(0x008), core->currentParams.exposure);  // the restored exposure is published
  EXPECT_EQ(ext.Get<u8>(0x062), 0);
  EXPECT_EQ(ext.Get<u8>(0x9B4), 0);
  EXPECT_EQ(ext.Get<u16>(0x064), 0);

  // A taller flash frame than the nominal one only lowers the maximum.
  core->flashFrameHeight = 3000;
  core->StoreAEParamsWithFlashOff();
  EXPECT_EQ(core->virtFrmHeight, 1632u);
  EXPECT_EQ(core->maxVirtFrmHeight, 3000u);

  // In a context beyond the five records nothing is written there.
  core->currentContext = 5;
  core->flashFrameHeight = 1000;
  sEITParams const before = core->eitParams[4];
  core->StoreAEParamsWithFlashOff();
  EXPECT_EQ(memcmp(&before, &core->eitParams[4], sizeof before), 0);
}

TEST_F(AEFlash, RestoreWithoutARecordUsesTheAmbientStateAndNoContextChange) {
  core->sceneLux = 0x12345;
  core->StoreAEParamsAmbient();
  core->currentContext = 1;
  core->ambientParams.currentContext = 1;
  core->contextSwitchRequest = 5;
  static sAEMetaDataExt ext;
  memset(&ext, 0, sizeof ext);
  core->RestoreFlashOffAEParams(nullptr, &ext, nullptr, nullptr, nullptr);
  EXPECT_EQ(core->contextSwitchRequest, -1);
  EXPECT_EQ(ext.Get<u16>(0x040), 0x2345);

  // A record of another context asks for that context.
  sFlashAEParams p = core->ambientParams;
  p.currentContext = 0;
  p.binningFactor = 256;
  core->RestoreFlashOffAEParams(nullptr, nullptr, nullptr, &p, nullptr);
  EXPECT_EQ(core->contextSwitchRequest, 0);
  EXPECT_EQ(core->binningFactor, 256u);
}

TEST_F(AEFlash, MainFlashSequenceHasThreeFrames) {
  PreflashExposure(5 * kMs, 300, 256);
  core->preflashParams.params.sifrOn = 1;
  core->ambientParams.params.exposure = 33 * kMs;
  static sAEMetaDataExt ext;
  memset(&ext, 0, sizeof ext);
  ext.Set<u16>(0, 0x5f);
  ext.Set<u32>(0x008, 7 * kMs);
  ext.Set<u16>(0x014, 1000);
  ext.Set<u32>(0x028, 1800);
  core->AddRestoreParamsForMainFlash(&ext, nullptr);
  EITUpdateParams f[3];
  memcpy(f, ext.At(0x9B8), sizeof f);
  EXPECT_EQ(f[0].exposure, 5 * kMs);
  EXPECT_EQ(f[1].exposure, 7 * kMs);
  EXPECT_EQ(f[1].analogGain, 1000);
  EXPECT_EQ(f[1].vFrameSize, 1800u);
  EXPECT_EQ(f[2].exposure, 33 * kMs);
  u16 const masks[3] = {0x5f, 0x5e, 0x5e};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(f[i].bracketKind, 101);
    EXPECT_EQ(f[i].frameIndex, i);
    EXPECT_EQ(f[i].isFirstFrame, i == 0);
    EXPECT_EQ(f[i].isLastFrame, i == 2);
    EXPECT_EQ(f[i].eitRatio, 256u);
    EXPECT_EQ(f[i].updateMask, masks[i]);
    EXPECT_EQ(f[i].sifrOn, 0u);
    EXPECT_EQ(f[i].sifrTurningOff, i == 0 ? 1 : 0);
  }
  EXPECT_EQ(ext.Get<u8>(0x062), 1);
  EXPECT_EQ(ext.Get<u8>(0x060), 101);
  EXPECT_EQ(ext.Get<u8>(0x9B4), 3);
}

TEST_F(AEFlash, FlashStateIsPublishedAtItsOffsets) {
  core->flashOffParams.sceneLux = 0x10011;
  core->flashOffParams.sceneLuxLow = 12;
  core->flashOffParams.sceneLuxHigh = 13;
  core->flashOffParams.sceneBrightness = 140;
  core->preflashParams.sceneBrightness = 190;
  core->mainFlashTarget = 170;
  core->slowSyncActive = 2;
  core->ambientBrightness = 41.5f;
  core->preflashBrightness = 90.25f;
  core->mainFlashBrightness = 160.9f;
  core->centreFlashBrightness = 77.7f;
  core->faceCountDuringFlash = 2;
  core->flashOffFaceCount = 1;
  core->mainFlashBiasedTarget = 180;
  core->mainFlashTargetLum = 1234.9f;
  core->preflashTag = 0xABCD;
  core->slowSyncFlashTime = float(kMs) * 16;
  core->slowSyncGain = 300;
  core->slowSyncRecord.faceAmbient = -1;  // computed without a face
  core->WriteFlashMetaData(&m);
  EXPECT_EQ(m.Get<u16>(0x046), 0x0011);
  EXPECT_EQ(m.Get<u16>(0x048), 12);
  EXPECT_EQ(m.Get<u16>(0x04A), 13);
  EXPECT_EQ(m.Get<u32>(0x080), 170u);
  EXPECT_EQ(m.Get<u8>(0x54C), 1);
  EXPECT_EQ(m.Get<float>(0x55C), 41.5f);
  EXPECT_EQ(m.Get<float>(0x560), 90.25f);
  EXPECT_EQ(m.Get<u32>(0x964), 77u);

  static u8 host[5260];
  memset(host, 0xEE, sizeof host);
  core->WriteFlashHostMetaData(host, sizeof host, true);
  auto word = [&](u32 off) {
    u32 v;
    memcpy(&v, host + off, 4);
    return v;
  };
  struct {
    u32 offset, value;
  } const words[] = {{0x7C8, 2},   {0x7CC, 140},  {0x7D0, 41},   {0x7D4, 190},    {0x7D8, 90},
                     {0x7DC, 160}, {0x7E0, 180},  {0x7E4, 1234}, {0x7E8, 1},      {0x145C, 77},
                     {0xBFC, 16000}, {0xC04, 300}, {0x1448, u32(-1000)}, {0x1450, 0xABCD}, {0xBF8, 0xEEEEEEEE}};
  for (auto const& w : words) EXPECT_EQ(word(w.offset), w.value) << std::hex << w.offset;
  core->WriteFlashHostMetaData(host, sizeof host, false);  // not a flash capture: the active flag too
  EXPECT_EQ(word(0xBF8), 2u);
  core->WriteFlashHostMetaData(host, 0x800, false);  // a short section: only what fits
  core->WriteFlashHostMetaData(nullptr, 0, false);
}

// ---- brightness difference ----

TEST_F(AEFlash, LuxFormAddsTheDarkSceneOffset) {
  core->preflashLuxThreshold = 20;
  core->flashOffParams.sceneLux = 10;
  core->preflashParams.sceneLux = 50;
  core->mainFlashTargetHost = 190;
  core->GetBrightnessDiff(512, 256, true, 0, 7, 0);  // main flash 2x the pre-flash
  EXPECT_FLOAT_EQ(core->preflashBrightness, 50 * 256 + 96);
  EXPECT_FLOAT_EQ(core->flashBrightness, 2.0f * (50 * 256 + 96 - 10 * 256) / 256);
  EXPECT_FLOAT_EQ(core->mainFlashBrightness, core->flashBrightness + 10);
  EXPECT_FLOAT_EQ(core->ambientBrightness, 10);
  EXPECT_EQ(core->mainFlashTarget, 190u);
  EXPECT_EQ(core->preflashTag, 7u);
  u32 predicted, share;
  core->GetMainFlashBrightnessInfo(predicted, share);
  EXPECT_EQ(predicted, u32(core->mainFlashBrightness));
  EXPECT_EQ(share, u32(core->flashBrightness));

  // Without compute only the two factors are kept.
  core->flashBrightness = 1;
  core->GetBrightnessDiff(300, 400, false, 0, 0, 0);
  EXPECT_EQ(core->flashRatioA, 300u);
  EXPECT_EQ(core->flashRatioB, 400);
  EXPECT_EQ(core->flashBrightness, 1.0f);
}

TEST_F(AEFlash, TileFormWeightsTilesByTheirFlashShare) {
  for (auto* p : {&core->flashOffParams, &core->preflashParams}) {
    p->params.eit = 100000;
    p->binningFactor = 256;
  }
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) core->flashOffTiles[y][x] = core->tileBrightness[y][x] = 100;
  core->flashOffParams.sceneLux = 300;  // cap 12 x base
  core->GetBrightnessDiff(256, 256, true, 0, 0, 0);
  float const a = core->FlashLuminance(100, 100000, 256);
  u32 const ambientPrediction = u32(a + 0.5f);
  EXPECT_EQ(core->mainFlashBrightness, float(ambientPrediction));  // no flash: base weights everywhere
  EXPECT_NEAR(core->centreFlashBrightness, a, 0.01f);  // no flash share
  EXPECT_EQ(core->flashShareMap[3][3], i16(1024.0f / 10001.0f + 0.5f));

  // One tile lit by the flash takes all of D, cut to the cap: weight 48
  // against 4 for each of the other 255 tiles.
  core->tileBrightness[5][5] = 400;
  core->GetBrightnessDiff(256, 256, true, 0, 0, 0);
  u32 const lit = u32(core->FlashLuminance(400, 100000, 256) + 0.5f);
  EXPECT_EQ(core->mainFlashBrightness, float((u64(lit) * 48 + u64(ambientPrediction) * 4 * 255) / (48 + 4 * 255)));
  EXPECT_EQ(core->flashTileWeights[5][5], centerWeightFDAE[5][5]);
  EXPECT_GT(core->flashShareMap[5][5], 500);

  // Zero flash ratios and a zero EIT: no flash share, nothing divides by zero.
  core->preflashParams.params.eit = 0;
  core->GetBrightnessDiff(0, 0, true, 0, 0, 0);
  EXPECT_EQ(core->flashShareMap[5][5], i16(1024.0f / 10001.0f + 0.5f));
}

// From the pre-flash tiles to the main-flash exposure: a saturated pre-flash
// predicts a bright main flash and cuts the exposure, no flash share keeps
// the ambient prediction.
TEST_F(AEFlash, PreflashTilesToMainFlashExposure) {
  struct {
    char const* what;
    u32 ambient, preflash;
    bool less;
  } const cases[] = {{"saturated pre-flash", 20, 1023, true}, {"no flash contribution", 20, 20, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    MakeCore();
    PreflashExposure(10 * kMs, 1024, 256);
    core->flashOffParams.params = core->preflashParams.params;
    core->flashOffParams.binningFactor = core->preflashParams.binningFactor = 256;
    core->flashOffParams.sceneLux = 50;
    Limits(0, 4096, 1024, 100);
    core->mainFlashTargetHost = 200;
    for (u32 y = 0; y < 16; ++y)
      for (u32 x = 0; x < 16; ++x) {
        core->flashOffTiles[y][x] = c.ambient;
        core->tileBrightness[y][x] = c.preflash;
      }
    core->GetBrightnessDiff(512, 256, true, 0, 0, 0);
    float const lAmbient = core->FlashLuminance(float(c.ambient), core->preflashParams.params.eit, 256);
    if (!c.less) {
      EXPECT_NEAR(core->mainFlashBrightness, lAmbient + 0.5f, 1.0f);
    }
    core->AdjustParamsForMainFlash(&m);
    u64 const before = u64(10 * kMs) * 1024;
    u64 const after = u64(m.Get<u32>(0x008)) * m.Get<u16>(0x014) * m.Get<u16>(0x018) / 256;
    double const ratio = double(core->mainFlashTargetLum) / double(core->mainFlashBrightness);
    if (c.less) {
      EXPECT_LT(ratio, 1.0);
      EXPECT_LT(after, before);
    }
    // The exposure follows the ratio wherever the limits allow it.
    EXPECT_NEAR(double(after) / double(before), ratio, 0.02);
  }
}

// A core with no clock, no line length, no lux calibration and empty
// snapshots: every operation finishes without dividing by zero. A float
// division by zero gives infinity without a trap, so the floating-point
// exception flags tell: none may be raised, and every figure the operations
// leave is finite, the flash brightnesses none below zero.
TEST_F(AEFlash, DegenerateStateDividesNothingByZero) {
  feclearexcept(FE_ALL_EXCEPT);
  core->sensorClockHz = 0;
  core->virtFrmWidth = 0;
  core->luxScale = 0;
  core->flickerFreq = 0;
  core->numTilesX = core->numTilesY = 0;
  core->lowLightBinningFactor = 0;
  core->currentContext = 1;
  static sAEMetaDataExt ext;
  memset(&ext, 0, sizeof ext);
  auto* e = &ext;
  core->StoreAEParamsWithFlashOff();
  core->StoreAEParamsWithPreflash();
  core->GetBrightnessDiff(0, 0, true, 0, 0, 0);
  core->meteringMode = 3;
  core->preflashParams.faceWords[6] = 5000;
  core->GetBrightnessDiff(256, 256, true, 0, 0, 0);
  core->AdjustParamsForMainFlash(&m);
  core->slowSyncActive = 1;
  core->AdjustParamsForMainFlash(&m);
  sAEFlashManualExposure manual = {1, 0, 1000, 256, 256};
  core->SetManualFlashExposure(&manual);
  core->ManualFlashExposureOverride(&m);
  core->AddRestoreParamsForMainFlash(e, nullptr);
  core->eitParams[1].sensorClockHz = 0;
  sFlashAEParams other = core->flashOffParams;
  other.currentContext = 0;
  other.binningFactor = 0;
  core->RestoreFlashOffAEParams(nullptr, e, nullptr, &other, nullptr);
  float t, i, centre, target, main;
  i32 gain;
  bool active;
  // Nothing lit the scene: slow sync stays off and gives no flash time.
  auto slowSyncOff = [&](char const* what) {
    SCOPED_TRACE(what);
    for (float v : {t, i, centre, target, main}) EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_FALSE(active);
    EXPECT_EQ(t, 0.0f);
  };
  core->GetSlowSyncParameters(0, 0, 0, true, 0, 0, 2.0f, 0, 0, 0, 0, &t, &i, &gain, &active, &centre, &target, &main);
  slowSyncOff("no targets");
  core->GetSlowSyncParameters(1e30f, 2000000000, 2000000000, false, 0, 0, 0, 0, 0, 0, 0, &t, &i, &gain, &active,
                              &centre, &target, &main);
  slowSyncOff("huge scale and targets");
  static u8 host[5260];
  core->WriteFlashHostMetaData(host, sizeof host, false);
  int const raised = fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  EXPECT_EQ(raised & FE_DIVBYZERO, 0) << "a division by zero";
  EXPECT_EQ(raised & FE_INVALID, 0) << "an invalid operation (0/0, infinity less infinity, a NaN compared)";
  EXPECT_EQ(raised & FE_OVERFLOW, 0) << "an overflow to infinity";
  for (float v : {core->ambientBrightness, core->preflashBrightness, core->mainFlashBrightness,
                  core->mainFlashTargetLum, core->centreFlashBrightness}) {
    EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_GE(v, 0.0f);
  }
}

TEST_F(AEFlash, CentreWeightsAreSymmetricAndSumTo16384) {
  u32 sum = 0;
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) {
      sum += centerWeightFDAE[y][x];
      EXPECT_EQ(centerWeightFDAE[y][x], centerWeightFDAE[15 - y][15 - x]);
    }
  EXPECT_EQ(sum, 16384u);
  EXPECT_EQ(centerWeightFDAE[8][8], 103);
}

TEST_F(AEFlash, FaceFormBlendsFaceAndFrameByTheFaceWeight) {
  core->meteringMode = 3;
  for (auto* p : {&core->flashOffParams, &core->preflashParams}) {
    p->params.eit = 100000;
    p->binningFactor = 256;
  }
  core->flashOffParams.faceWords[2] = 50;
  core->flashOffParams.faceWords[4] = 40;
  core->preflashParams.faceWords[2] = 60;
  core->preflashParams.faceWords[4] = 400;  // the flash reaches the face mostly
  core->preflashParams.faceWords[6] = 512;
  core->inputTargetBrightness = 180;
  core->GetBrightnessDiff(256, 256, true, 0, 0, 0);
  auto L = [&](float v) { return core->FlashLuminance(v, 100000, 256); };
  float const m1 = L(400) + 0.5f, m2 = L(60) + 0.5f;
  float const m2c = m2 < 0.7f * m1 ? 0.7f * m1 : m2;
  EXPECT_NEAR(core->mainFlashBrightness, (m1 * 512 + m2c * 512) / 1024, 0.01f);
  EXPECT_NEAR(core->ambientBrightness, (L(40) + L(50)) / 2, 0.01f);
  EXPECT_EQ(core->mainFlashTarget, 180u);
  EXPECT_EQ(core->flashOffParams.faceWords[4], 40u);
  // Faces that appeared during the pre-flash: the flash-off face mean is
  // recomputed on the kept tiles (no face rectangle is stored here: mean 0,
  // and the blended mean is the frame mean).
  core->faceCountDuringFlash = 1;
  core->GetBrightnessDiff(256, 256, true, 0, 0, 0);
  EXPECT_EQ(core->flashOffParams.faceWords[4], 0u);
  EXPECT_EQ(core->flashOffParams.faceWords[0], 50u);
}

// ---- slow sync ----

class AESlowSync : public AEFlash {
 protected:
  void SetUp() override {
    AEFlash::SetUp();
    ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0), 0);  // built-in table of type 0
  }
  void Scene(u32 ambient, u32 preflash) {
    for (auto* p : {&core->flashOffParams, &core->preflashParams}) {
      p->params.eit = p->params.previousEit = 200000;
      p->binningFactor = 256;
    }
    for (u32 y = 0; y < 16; ++y)
      for (u32 x = 0; x < 16; ++x) {
        core->flashOffTiles[y][x] = ambient;
        core->tileBrightness[y][x] = preflash;
      }
  }
  // A near subject in the centre lit by the flash before a dim background.
  void Subject() {
    Scene(10, 10);
    for (u32 y = 4; y < 12; ++y)
      for (u32 x = 4; x < 12; ++x) {
        core->flashOffTiles[y][x] = 2;
        core->tileBrightness[y][x] = 40;
      }
  }
  struct Out {
    float led = 0, integration = 0, centre = 0, target = 0, main = 0;
    i32 gain = 0;
    bool active = false;
  };
  Out Run(i32 target, i32 high, float s = 4.0f) {
    Out o;
    core->GetSlowSyncParameters(s, target, high, false, 0, 0, 0, 5 * kMs, 100 * kMs, 16 * kMs, 250 * kMs, &o.led,
                                &o.integration, &o.gain, &o.active, &o.centre, &o.target, &o.main);
    return o;
  }
  static u64 now;
  static unsigned long long Now() { return now; }
};
u64 AESlowSync::now = 0;

TEST_F(AESlowSync, HighTargetIsRaisedTowards180) {
  struct {
    i32 target, high;
    float want;
  } const cases[] = {{100, 120, 168}, {100, 150, 180}, {100, 200, 200}};
  Scene(20, 20);  // no flash share: the fallback reports the high target
  for (auto const& c : cases) {
    Out o = Run(c.target, c.high);
    EXPECT_EQ(core->slowSyncRecord.resultCode, CAEAFE::kSlowSyncNoFlash);
    EXPECT_FLOAT_EQ(o.target, c.want) << c.high;
    EXPECT_GE(o.main, 0.0f);
  }
}

TEST_F(AESlowSync, BrightAmbientNeverUsesSlowSync) {
  Scene(40, 60);  // ambient luminance about 1400
  Out o = Run(100, 120);
  EXPECT_FALSE(o.active);
  EXPECT_EQ(core->slowSyncRecord.resultCode, CAEAFE::kSlowSyncNotApplicable);
  EXPECT_GE(o.target, 0.0f);
}

TEST_F(AESlowSync, NearSubjectInADimSceneGetsASlowSyncExposureWithinItsLimits) {
  Subject();
  Out o = Run(100, 120);
  EXPECT_EQ(core->slowSyncRecord.resultCode, 0);
  ASSERT_TRUE(o.active);
  EXPECT_GE(o.led, float(kMs));
  EXPECT_LE(o.led, float(100 * kMs));
  EXPECT_LE(o.integration, float(250 * kMs));
  EXPECT_GE(o.integration - o.led, float(5 * kMs) - 1.0f);
  EXPECT_GE(o.gain, 256);
  EXPECT_LE(o.gain, 96 * 256);
  EXPECT_GT(core->slowSyncRecord.fu, core->slowSyncRecord.fm);  // the flash weights favour the subject
  EXPECT_GT(core->flashTileWeights[8][8], 0u);
  EXPECT_EQ(core->flashTileWeights[0][0], 0u);
  EXPECT_GT(core->flashShareMap[8][8], core->flashShareMap[0][0]);
  EXPECT_GT(core->slowSyncPredictedBrightness, 0.0f);

  // Through the brightness difference: the decision becomes the slow-sync state.
  core->slowSyncResetRequest = true;
  core->mainFlashMaxExposure = 100 * kMs;
  core->inputTargetBrightness = 100;
  core->slowSyncFlash = true;
  core->GetBrightnessDiff(1024, 256, true, 0, 0, 0);
  EXPECT_EQ(core->slowSyncActive, 0);  // no sensor tuning says yes in this test image
}

TEST_F(AESlowSync, UniformSceneFallsBackToAPlainFlashAndZeroPowerDividesNothing) {
  Scene(2, 40);
  Out o = Run(100, 120);
  EXPECT_EQ(core->slowSyncRecord.resultCode, CAEAFE::kSlowSyncNotApplicable);
  EXPECT_TRUE(o.active);  // the plain flash exposure is still offered
  EXPECT_LE(o.led, o.integration);
  EXPECT_GT(o.gain, 0);
  Out z = Run(100, 120, 0.0f);
  EXPECT_GE(z.centre, 0.0f);
  EXPECT_EQ(z.led == z.led, true);
}

TEST_F(AESlowSync, UnchangedSceneHoldsTheLastDecision) {
  core->flashTimeSource = &Now;
  Subject();
  now = 1000;
  Out first = Run(100, 120);
  ASSERT_TRUE(first.active);
  // About 1 s later on the same scene a target too low for any flash would
  // turn it off: the earlier decision is reused whole.
  now += 46700000;
  Out held = Run(10, 12);
  EXPECT_EQ(core->slowSyncRecord.resultCode, CAEAFE::kSlowSyncNotApplicable);
  EXPECT_TRUE(held.active);
  EXPECT_EQ(held.gain, first.gain);
  EXPECT_FLOAT_EQ(held.led, first.led);
  EXPECT_FLOAT_EQ(held.integration, first.integration);
  // A changed scene (more than 15 %) decides afresh.
  Scene(20, 20);
  now += 46700000;
  Out fresh = Run(10, 12);
  EXPECT_GT(core->slowSyncRecord.cA, 0.15f);
  EXPECT_FALSE(fresh.active);
  // So does a computation long after the last one.
  Subject();
  Run(100, 120);
  now += 80000000;
  Out late = Run(10, 12);
  EXPECT_FALSE(late.active);
}

TEST(AEFlashCentreWeights, SlowSyncWeighsWithTheMeteringsDefaultCentreTable) {
  u32 sum = 0;
  for (u32 r = 0; r < 16; ++r)
    for (u32 c = 0; c < 16; ++c) {
      sum += centerWeightFDAE[r][c];
      ASSERT_EQ(centerWeightFDAE[r][c], CAEAFE::centreWeightTable[r][c]) << r << "," << c;
      ASSERT_EQ(centerWeightFDAE[r][c], centerWeightFDAE[15 - r][c]);
      ASSERT_EQ(centerWeightFDAE[r][c], centerWeightFDAE[r][15 - c]);
    }
  EXPECT_EQ(sum, 16384u);
  EXPECT_EQ(centerWeightFDAE[0][0], 25);
  EXPECT_EQ(centerWeightFDAE[7][8], 103);
  EXPECT_EQ(centerWeightFDAE[0][7], 51);
}

}  // namespace
