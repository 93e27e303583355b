// The LTM set-up of a frame seen through recording stand-ins of the block
// drivers: the statistics it enables, the luma weights, and how the LTM
// result the frame uses (own, held, the master's, none) is programmed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "LTMSetupStandIns.h"
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/LTM/CLTMVodo.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"

namespace {

using ltmtest::Calls;

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

// A controller of two channels whose block drivers record into calls[c].
struct Rig {
  Rig() {
    CPipelineDecimationService::instance = nullptr;
    a = new ltmtest::RecController("AlgoCtrl", nullptr, 25, 8, 2);
    for (u32 c = 0; c < 2; ++c) {
      sAlgoControlChDescr* d = a->Descriptor(c);
      d->drivers[kDrvClrProc] = new ltmtest::RecClr(&calls[c]);
      d->drivers[kDrvNoiProc] = new ltmtest::RecNoi(&calls[c]);
      d->drivers[kDrvRawProc] = new ltmtest::RecRaw(&calls[c]);
      a->calls[c] = &calls[c];
      metaBuf[c] = std::make_unique<CBuffer>(nullptr, false);
      metaBuf[c]->address[0] = &meta[c];
      metaBuf[c]->size[0] = sizeof(sMetaData);
      memset(&meta[c], 0, sizeof(sMetaData));
      AlgoSetupFrameMeta(&meta[c])->ispGain = 256;
    }
  }
  ~Rig() {
    for (u32 c = 0; c < 2; ++c) {
      sAlgoControlChDescr* d = a->Descriptor(c);
      for (u32 k : {kDrvClrProc, kDrvNoiProc, kDrvRawProc}) delete d->drivers[k], d->drivers[k] = nullptr;
    }
    delete a;
  }
  sAlgoLtmFrameMeta* Frame(u32 c) { return AlgoLtmFrameMeta(&meta[c]); }
  sAlgoControlChDescr* D(u32 c) { return a->Descriptor(c); }
  // One frame on channel c; returns its calls.
  Calls const& Run(u32 c, u8 kind = 0, u8 flags = 0) {
    calls[c].lines.clear();
    sFrameExtraInfo x;
    memset(&x, 0, sizeof x);
    x.kind = kind, x.flags = flags;
    a->LTMSetupFrame(c, metaBuf[c].get(), nullptr, &x);
    return calls[c];
  }
  // An LTM result in the filter's layout, from a pool of result buffers:
  // the global curve 8 i, the gain table 1000 + i, an 8 x 6 grid of 33-entry
  // nodes.
  CBuffer* Result(u16 headerGain = 0x400, u32 mode = 0, u8 valid = 1) {
    if (!results) {
      unsigned long const size[1] = {sizeof(sLTMMetaDataBuffer)}, align[1] = {64};
      results = std::make_unique<CBufferPoolStatic>("LTMResults", nullptr, 4, 1, size, align, size);
    }
    CBuffer* b = results->Get(0);
    EXPECT_NE(b, nullptr);
    auto* m = static_cast<sLTMMetaDataBuffer*>(b->address[0]);
    memset(m, 0, sizeof *m);
    auto* curve = reinterpret_cast<u16*>(m->bytes + sLTMMetaDataBuffer::kGlobalAt);
    sLTMMetaData& rec = m->record;
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 8), rec.gainTable[i] = u16(1000 + i);
    rec.headerGain = headerGain;
    rec.mode = mode;
    rec.valid = valid;
    rec.lutStride = 768;
    rec.blocksAcross = 8, rec.blocksDown = 6;
    return b;
  }
  std::unique_ptr<CBufferPoolStatic> results;
  ltmtest::RecController* a = nullptr;
  Calls calls[2];
  sMetaData meta[2];
  std::unique_ptr<CBuffer> metaBuf[2];
};

TEST(LTMSetup, LumaWeightsFromTheIspGain) {
  OnBoard([] {
    struct {
      u8 bt709, sbs;
      u16 gain;
      char const* avg;
      char const* max;
    } const cases[] = {
        {0, 0, 256, "LTMCoeffAvgYSet(682,682,682)", "LTMCoeffMaxYSet(2048,2048,2048)"},
        {1, 0, 256, "LTMCoeffAvgYSet(436,1464,147)", "LTMCoeffMaxYSet(2048,2048,2048)"},
        {0, 1, 512, "LTMCoeffAvgYSet(1365,1365,1365)", "LTMCoeffMaxYSet(4096,4096,4096)"},
    };
    for (auto const& c : cases) {
      Rig r;
      r.a->mLtmBt709Weights = c.bt709;
      r.D(0)->sbsActive = c.sbs;
      AlgoSetupFrameMeta(&r.meta[0])->ispGain = c.gain;
      Calls const& k = r.Run(0);
      EXPECT_TRUE(k.Has(c.avg)) << c.avg;
      EXPECT_TRUE(k.Has(c.max)) << c.max;
      EXPECT_TRUE(k.Has("LTMGridSizeSet(11,9)"));
      EXPECT_TRUE(k.Has("ThumbnailConfig(0,1,2)"));
      // Side by side, the raw block's compensation gets the same weights.
      EXPECT_EQ(k.Of("LTMCompCoeffAvgYSet").size(), c.sbs ? 1u : 0u);
      if (c.sbs) { EXPECT_TRUE(k.Has(std::string(c.avg).replace(0, 3, "LTMComp"))); }
    }
  });
}

TEST(LTMSetup, StatisticsDueAndTheirSizes) {
  OnBoard([] {
    struct {
      char const* what;
      u8 kind, bracket, flagC, delay;
      u32 frameCount;
      u8 msControl, slaveUpdate;
      bool due;
    } const cases[] = {
        {"video frame", 0, 0, 0, 0, 10, 0, 0, true},
        {"still step", kFrameKindStill, 0, 0, 0, 10, 0, 0, false},
        {"re-processing", kFrameKindReprocess, 0, 0, 0, 10, 0, 0, false},
        {"bracketed", 0, 1, 0, 0, 10, 0, 0, false},
        {"capture flag", 0, 0, 1, 0, 10, 0, 0, false},
        {"delayed, early", 0, 0, 0, 1, 8, 0, 0, false},
        {"delayed, late", 0, 0, 0, 1, 9, 0, 0, true},
        {"slave without update", 0, 0, 0, 0, 10, 1, 0, false},
        {"slave with update", 0, 0, 0, 0, 10, 1, 1, true},
        {"bracketed slave with update", 0, 1, 0, 0, 10, 1, 1, false},
    };
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      Rig r;
      r.a->msMasterChannel = 0;
      sAlgoControlChDescr* d = r.D(1);
      d->thumbnailEnable[0] = d->thumbnailEnable[2] = d->thumbnailEnable[5] = 1;
      d->localHistEnable = 1;
      d->thumbnailRect = {0, 0, 255, 191};
      d->thumbnailFactor[0] = d->thumbnailFactor[1] = 8;
      d->localHistRect = {0, 0, 1919, 1079};
      d->localHistBlock[0] = 240, d->localHistBlock[1] = 180;
      d->ltmStatsFlag = 1;
      d->ltmStatsDelay = c.delay, d->ltmStatsStart = 5;
      d->msControl = c.msControl, d->ltmSlaveUpdate = c.slaveUpdate;
      r.Frame(1)->bracketCapture = c.bracket;
      r.Frame(1)->captureFlagC = c.flagC;
      r.Frame(1)->frameCount = c.frameCount;
      Calls const& k = r.Run(1, c.kind);
      EXPECT_EQ(k.Has("ThumbnailEnable(2,1)"), c.due);
      EXPECT_EQ(k.Has("ThumbnailEnable(1,0)"), true);
      EXPECT_EQ(k.Has("LocalHistogramEnable(1)"), c.due);
      EXPECT_EQ(k.Has("LocalHistogramBlockSizeSet(240,180)"), c.due);
      EXPECT_EQ(d->ltmThumbnailBytes, c.due ? 32u * 3 * 24 : 0u);
      EXPECT_EQ(d->ltmLocalHistBytes, c.due ? 8u * 6 * 64 : 0u);
      EXPECT_EQ(d->ltmThumbnailOn, c.due ? 1 : 0);
      // The colour block's two HITH write blocks are wanted while due.
      EXPECT_EQ(r.a->Vuno(1)->dmaWanted[9], c.due ? 1 : 0);
      EXPECT_EQ(r.a->Vuno(1)->dmaWanted[10], c.due ? 1 : 0);
    }
    // Thumbnails larger than their place in the HITH buffer (9,216 bytes)
    // are not written: a 64 x 48 grid of three planes is 18,432 bytes.
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    d->thumbnailEnable[0] = d->thumbnailEnable[1] = d->thumbnailEnable[2] = 1;
    d->thumbnailRect = {0, 0, 511, 383};
    d->thumbnailFactor[0] = d->thumbnailFactor[1] = 8;
    r.Frame(0)->frameCount = 10;
    r.Run(0);
    EXPECT_EQ(d->ltmThumbnailBytes, 0u);
    EXPECT_EQ(r.a->Vuno(0)->dmaWanted[9], 0);
  });
}

TEST(LTMSetup, ResultProgrammedWithItsGainsCurveAndGrid) {
  OnBoard([] {
    struct {
      char const* what;
      u16 headerGain;
      u32 mode;
      u8 halfScale, outMode;
      char const* csc;
      std::vector<std::string> clut;
      char const* gains;
    } const cases[] = {
        {"plain", 0x400, 0, 0, 0, "CSCOffsetSet(7,0,0,0,0,0,0)", {"CLUTBypass(1)"}, "GOC2GainsSet(16384,16384,16384)"},
        // Mode 3: output offsets of 4096 and the colour look-up on.
        {"mode 3", 0x400, 3, 0, 0, "CSCOffsetSet(7,0,0,0,4096,4096,4096)", {"CLUTBypass(0)"},
         "GOC2GainsSet(16384,16384,16384)"},
        {"half scale", 0x1000, 0, 1, 0, "CSCOffsetSet(7,0,0,0,0,0,0)", {"CLUTBypass(0)"},
         "GOC2GainsSet(65535,65535,65535)"},
        {"output mode 3", 0xFFF, 3, 0, 3, "CSCOffsetSet(7,0,0,0,4096,4096,4096)", {"CLUTBypass(0)", "CLUTBypass(1)"},
         "GOC2GainsSet(65520,65520,65520)"},
    };
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      Rig r;
      sAlgoControlChDescr* d = r.D(0);
      d->halfScaleColour = c.halfScale;
      d->outputColourMode = c.outMode;
      d->ltmGridOffsetX = 0x18000;  // 1.5 cells
      d->ltmGridOffsetY = -0x10000;
      d->ltmResult = r.Result(c.headerGain, c.mode);
      r.Frame(0)->levelB = 100;
      Calls const& k = r.Run(0);
      EXPECT_TRUE(k.Has(c.csc));
      EXPECT_EQ(k.Of("CLUTBypass"), c.clut);
      EXPECT_TRUE(k.Has(c.gains));
      EXPECT_TRUE(k.Has(c.halfScale ? "LTMLumaShiftSet(10)" : "LTMLumaShiftSet(11)"));
      EXPECT_TRUE(k.Has(c.halfScale ? "GlobalHistogramOffsetScaleSet(0,0,0,0,512,512,512,256)"
                                    : "GlobalHistogramOffsetScaleSet(0,0,0,0,256,256,256,256)"));
      EXPECT_TRUE(k.Has("LTMBypass(0)"));
      EXPECT_TRUE(k.Has("LTCEnable(1)"));
      EXPECT_TRUE(k.Has("LTMGTCEnable(1)"));
      EXPECT_TRUE(k.Has("LTMCCMEnable(0)"));
      EXPECT_TRUE(k.Of("CompGainMemAccess").empty());  // the result carries none
      EXPECT_TRUE(k.Has("AccessTable(91,0,2048,257,0,1)"));  // the result's tone curve to LUT 91
      EXPECT_EQ(d->ltmApplied, 1);
      EXPECT_EQ(d->ltmGainGrid, d->ltmResult->address[0]);  // the grid at the buffer's start
      // The result's buffer goes to the colour block's grid read block.
      EXPECT_EQ(r.a->Vuno(0)->ltmOut, d->ltmResult);
      EXPECT_EQ(r.a->Vuno(0)->dmaWanted[11], 1);
      EXPECT_EQ(d->ltmGridValid, 1);
      EXPECT_EQ(d->ltmGridRows, 768);
      EXPECT_EQ(d->ltmGridBytes, 9 * 768);
      EXPECT_EQ(d->ltmGridRowBytes, 11 * 33);
      EXPECT_EQ(d->ltmGridRowCount, 9);
      EXPECT_EQ(d->ltmGridCellX, 49);  // 1.5 x 33
      EXPECT_EQ(d->ltmGridCellY, 0);
      EXPECT_EQ(d->ltmLevel, 0);  // the frame's level
      EXPECT_EQ(d->gocGainScale, 256u);
      EXPECT_EQ(r.Frame(0)->clutHalfScale, c.halfScale);
      EXPECT_EQ(d->ltmInitialised, 1);
      d->ltmResult->Release();
      d->ltmResult = nullptr;
    }
  });
}

// The GOC1 gain scale is the frame's exposure level against the level of
// the gain code the result was measured at: the square root of the result's
// gain over the frame's, so a frame at a higher gain than its result is
// scaled down. Every
// frame starts from unity, so a result that cannot give a scale leaves 256,
// not the last frame's.
TEST(LTMSetup, GainScaleFromTheFramesLevelAndTheResultsReference) {
  OnBoard([] {
    struct Case {
      char const* what;
      u16 levelB, gainCode;  // the frame's level, the result's gain code
      u32 scale;
    } const cases[] = {
        {"same gain", 16384, 256, 256},
        {"the frame at twice the result's gain: 1/sqrt 2", 11585, 256, 181},
        {"the frame at half the result's gain: sqrt 2", 16384, 512, 362},
        {"truncated: the frame at 300/256", 15134, 256, 236},
        {"highest gain code", 0xFFFF, 0xFFFF, 0xFFFFu * 256u / 1024u},
        {"frame without a level", 0, 256, 256},
        {"result without a gain code", 16384, 0, 256},
    };
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    d->ltmResult = r.Result();
    auto* m = static_cast<sLTMMetaDataBuffer*>(d->ltmResult->address[0]);
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      d->gocGainScale = 1234;  // the last frame's, not to survive
      d->ltmInitialised = 0;   // reprogrammed
      m->record.gainCode = c.gainCode;
      r.Frame(0)->levelB = c.levelB;
      r.Run(0);
      EXPECT_EQ(d->gocGainScale, c.scale);
    }
    // An invalid result still gives its scale; no result gives unity.
    m->record.valid = 0, m->record.gainCode = 512;
    r.Frame(0)->levelB = 16384;
    d->ltmInitialised = 0;
    r.Run(0);
    EXPECT_EQ(d->gocGainScale, 362u);
    d->ltmResult->Release();
    d->ltmResult = nullptr;
    d->ltmInitialised = 0;
    r.Run(0);
    EXPECT_EQ(d->gocGainScale, 256u);
  });
}

// The frame's levels come from the gains capture put into its record:
// levelA the remaining gain, levelB the exposure level of the total gain
// the LTM filter stamps its result with; so a result measured on this very
// frame gives unity and one measured at half the frame's gain gives
// 1/sqrt 2 (part of the gain the sensor added since is taken back out).
TEST(LTMSetup, TheFramesLevelsComeFromItsGainsInTheResultsUnits) {
  OnBoard([] {
    struct Case {
      char const* what;
      u16 gains[3];  // analogue, remaining, ISP digital (8.8)
      u16 levelA, levelB;
    } const cases[] = {
        {"three gains: x9", {0x300, 0x180, 0x200}, 0x180, 5461},
        {"no gains known: unity", {0, 0, 0}, 256, 16384},
        {"past the code's range", {0x800, 0x800, 0x800}, 0x800, 1024},
    };
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    d->ltmResult = r.Result();
    auto* m = static_cast<sLTMMetaDataBuffer*>(d->ltmResult->address[0]);
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      memcpy(AWBFrameMeta(&r.meta[0])->gain, c.gains, sizeof c.gains);
      CAlgoControlVuno::FrameLevelsTake(&r.meta[0]);
      EXPECT_EQ(r.Frame(0)->levelA, c.levelA);
      EXPECT_EQ(r.Frame(0)->levelB, c.levelB);
      EXPECT_EQ(AlgoRawFrameMeta(&r.meta[0])->levelA, c.levelA);
      EXPECT_EQ(AlgoRawFrameMeta(&r.meta[0])->levelB, c.levelB);
      sLTMFrameInput in;
      CLTM::FrameInputFromMeta(&r.meta[0], &in);
      EXPECT_EQ(AWBExposureLevel(in.gainCode), c.levelB);
      for (u16 reference : {in.gainCode, u16(in.gainCode / 2)}) {
        m->record.gainCode = reference;
        d->ltmInitialised = 0;
        r.Run(0);
        if (reference == in.gainCode)
          EXPECT_EQ(d->gocGainScale, 256u);
        else
          EXPECT_NEAR(double(d->gocGainScale), 181.0, 1.0);
      }
    }
    d->ltmResult->Release();
    d->ltmResult = nullptr;
  });
}

TEST(LTMSetup, WithoutAResultTheCurveStaysOff) {
  OnBoard([] {
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    r.Frame(0)->levelA = 77;
    Calls const& k = r.Run(0);
    EXPECT_TRUE(k.Has("LTCEnable(0)"));
    EXPECT_TRUE(k.Has("LTMCCMEnable(0)"));
    EXPECT_TRUE(k.Has("GOC2GainsSet(4096,4096,4096)"));
    EXPECT_TRUE(k.Has("CSCOffsetSet(7,0,0,0,0,0,0)"));
    EXPECT_TRUE(k.Of("AccessTable").empty());
    EXPECT_EQ(d->ltmLevel, 77);
    EXPECT_EQ(d->ltmApplied, 0);
    EXPECT_EQ(d->gocGainScale, 256u);

    // An invalid result: no curve.
    d->ltmResult = r.Result(0x400, 3, 0);
    d->ltmResultNew = 1;
    Calls const& k2 = r.Run(0);
    EXPECT_TRUE(k2.Has("LTCEnable(0)"));
    EXPECT_EQ(r.a->Vuno(0)->ltmOut, nullptr);  // no grid read
    EXPECT_EQ(r.a->Vuno(0)->dmaWanted[11], 0);
    EXPECT_TRUE(k2.Has("GOC2GainsSet(4096,4096,4096)"));
    EXPECT_TRUE(k2.Has("CSCOffsetSet(7,0,0,0,0,0,0)"));
    EXPECT_EQ(d->ltmLevel, 77);

    // A buffer too short for a result is refused, not read past its end.
    CBuffer* shortBuf = d->ltmResult;
    u32 const size = shortBuf->size[0];
    shortBuf->size[0] = 64;
    d->ltmResultNew = 1;
    Calls const& k3 = r.Run(0);
    EXPECT_TRUE(k3.Has("LTCEnable(0)"));
    EXPECT_EQ(d->ltmLevel, 77);
    shortBuf->size[0] = size;
    shortBuf->Release();
    d->ltmResult = nullptr;
  });
}

TEST(LTMSetup, SteadyStreamKeepsItsProgrammingUntilAskedAgain) {
  OnBoard([] {
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    d->ltmResult = r.Result();
    EXPECT_TRUE(r.Run(0).Has("LTCEnable(1)"));
    // Initialised, nothing asks: statistics and weights only.
    Calls const& k = r.Run(0);
    EXPECT_TRUE(k.Has("LTMGridSizeSet(11,9)"));
    EXPECT_TRUE(k.Of("LTCEnable").empty());
    EXPECT_TRUE(k.Of("GOC2GainsSet").empty());
    // A new result, a still step, or the manual GTC mode program it again.
    d->ltmResultNew = 1;
    EXPECT_TRUE(r.Run(0).Has("LTCEnable(1)"));
    EXPECT_EQ(d->ltmResultNew, 0);
    EXPECT_TRUE(r.Run(0).Of("LTCEnable").empty());
    EXPECT_FALSE(r.Run(0, kFrameKindStill).Of("LTCEnable").empty());
    d->ltmManualGtcMode = 2;
    d->ltmManualToneCurve[0] = 5, d->ltmManualToneCurve[256] = 6;
    Calls const& m = r.Run(0);
    EXPECT_TRUE(m.Has("AccessTable(91,5,6,257,0,1)"));
    d->ltmResult->Release();
    d->ltmResult = nullptr;
  });
}

// What the intake files (the newest buffer and its flag) is what the next
// set-up programs, with a reference of the result's own.
TEST(LTMSetup, TheIntakesNewResultReachesTheSetup) {
  OnBoard([] {
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    CBuffer* first = r.Result(0x40);
    d->ltmBuf[1] = first, d->newLtm = 1;
    EXPECT_TRUE(r.Run(0).Has("LTCEnable(1)"));
    EXPECT_EQ(d->ltmResult, first);
    EXPECT_EQ(d->ltmSource, first);
    EXPECT_EQ(d->newLtm, 0);
    EXPECT_EQ(first->GetRetain(), 2);
    EXPECT_TRUE(r.Run(0).Of("LTCEnable").empty());  // nothing new: not reprogrammed
    // The next result replaces it; the first keeps only the intake's reference.
    CBuffer* second = r.Result(0x80);
    d->ltmBuf[0] = first, d->ltmBuf[1] = second, d->newLtm = 1;
    EXPECT_TRUE(r.Run(0).Has("LTCEnable(1)"));
    EXPECT_EQ(d->ltmResult, second);
    EXPECT_EQ(first->GetRetain(), 1);
    EXPECT_EQ(second->GetRetain(), 2);
    // A flag without a buffer changes nothing.
    d->ltmBuf[1] = nullptr, d->newLtm = 1;
    EXPECT_TRUE(r.Run(0).Of("LTCEnable").empty());
    EXPECT_EQ(d->ltmResult, second);
    d->ltmBuf[0] = nullptr;
    first->Release(), second->Release();
  });
}

TEST(LTMSetup, HoldAndReleaseOnTheMastersRequest) {
  OnBoard([] {
    Rig r;
    r.a->msMasterChannel = 0;
    sAlgoControlChDescr* d = r.D(0);
    CBuffer* first = r.Result(0x40);
    d->ltmResult = first;
    sAlgoLtmFrameMeta* f = r.Frame(0);
    f->ltmLockFlag = 1, f->ltmLockRequest = 2;
    r.Run(0);
    EXPECT_EQ(d->ltmLocked, 1);
    EXPECT_EQ(d->ltmHeldResult, first);
    EXPECT_EQ(first->GetRetain(), 2);
    // The intake replaces the newest result; the held one stays.
    first->Release();
    CBuffer* second = r.Result(0x80);
    d->ltmResult = second;
    f->ltmLockRequest = 0;
    EXPECT_TRUE(r.Run(0).Has("GOC2GainsSet(2048,2048,2048)"));
    EXPECT_EQ(d->ltmLocked, 1);
    // Release: the held result becomes the channel's result again.
    f->ltmLockFlag = 0, f->ltmLockRequest = 1;
    EXPECT_TRUE(r.Run(0).Has("GOC2GainsSet(1024,1024,1024)"));
    EXPECT_EQ(d->ltmLocked, 0);
    EXPECT_EQ(d->ltmResult, first);
    EXPECT_EQ(d->ltmHeldResult, nullptr);
    EXPECT_EQ(first->GetRetain(), 1);
    first->Release();
    d->ltmResult = nullptr;

    // A hold still in place when the stream stops gives its buffer back.
    long const free0 = r.a->LTMAuxPool()->BufferInPoolGet();
    CBuffer* third = r.Result(0xC0);
    d->ltmResult = third;
    f->ltmLockFlag = 1, f->ltmLockRequest = 2;
    r.Run(0);
    ASSERT_EQ(d->ltmHeldResult, third);
    third->Release();  // the intake lets go of it
    d->ltmResult = nullptr;
    r.a->StreamStopParamReset(0);
    EXPECT_EQ(d->ltmHeldResult, nullptr);
    EXPECT_EQ(d->ltmLocked, 0);
    EXPECT_EQ(d->ltmInitialised, 0);
    EXPECT_EQ(r.a->LTMAuxPool()->BufferInPoolGet(), free0);
  });
}

TEST(LTMSetup, SlaveFollowsTheMasterAndItsBlendCurve) {
  OnBoard([] {
    Rig r;
    r.a->msEnabled = 1;
    r.a->msMasterChannel = 0;
    r.a->msChannelMask = 0x3;
    for (u32 c = 0; c < 2; ++c) r.D(c)->msControl = 1;
    CBuffer* res = r.Result(0xC0);
    static_cast<sLTMMetaDataBuffer*>(res->address[0])->record.gainTableFresh = 1;
    r.D(0)->ltmResult = res;
    // The master writes the shared blend curve and marks the group.
    Calls const& m = r.Run(0);
    EXPECT_TRUE(m.Has("WMixMemAccess(1000,1256,0,257,1)"));
    EXPECT_EQ(r.D(1)->ltmBlendDirty, 1);
    // A slave without follow has no result.
    Calls const& s0 = r.Run(1);
    EXPECT_TRUE(s0.Has("LTCEnable(0)"));
    EXPECT_EQ(r.D(1)->ltmBlendDirty, 1);
    // Following the master it takes the master's result and the shared curve.
    r.D(1)->ltmFollowMaster = 1;
    Calls const& s1 = r.Run(1);
    EXPECT_TRUE(s1.Has("LTCEnable(1)"));
    EXPECT_TRUE(s1.Has("GOC2GainsSet(3072,3072,3072)"));
    EXPECT_TRUE(s1.Has("WMixMemAccess(1000,1256,0,257,1)"));
    EXPECT_EQ(r.D(1)->ltmBlendDirty, 0);
    // A master channel beyond the channels is nobody.
    r.a->msMasterChannel = 9;
    EXPECT_TRUE(r.Run(1).Has("LTCEnable(0)"));
    res->Release();
    r.D(0)->ltmResult = nullptr;
  });
}

TEST(LTMSetup, BracketAndManualGrids) {
  OnBoard([] {
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    d->ltmResult = r.Result(0x400, 3);
    sAlgoLtmFrameMeta* f = r.Frame(0);
    // A bracketed frame of type 6 takes the bracket grid, without the global
    // curve or mode-3 offsets, and asks for the next frame to be programmed.
    f->bracketCapture = 1, f->bracketType = 6;
    Calls const& b = r.Run(0);
    EXPECT_TRUE(b.Has("LTMGTCEnable(0)"));
    EXPECT_TRUE(b.Has("CSCOffsetSet(7,0,0,0,0,0,0)"));
    EXPECT_TRUE(b.Of("AccessTable").empty());
    EXPECT_EQ(d->ltmGainGrid,
              static_cast<u8 const*>(d->ltmResult->address[0]) + sLTMMetaDataBuffer::kBracketAt);
    EXPECT_EQ(d->ltmBracketSqrt, 1);
    f->bracketCapture = 0;
    EXPECT_FALSE(r.Run(0).Of("LTCEnable").empty());
    EXPECT_EQ(d->ltmBracketSqrt, 0);

    // The manual grid is copied into an "LTMAux" buffer once, while dirty.
    u8 grid[99];
    for (u32 i = 0; i < sizeof grid; ++i) grid[i] = u8(i + 1);
    d->ltmManualMode = 2;
    d->ltmManualGrid = {grid, sizeof grid, 11, 1, 1};
    long const free0 = r.a->LTMAuxPool()->BufferInPoolGet();
    Calls const& m = r.Run(0);
    ASSERT_NE(d->ltmHostBuffer, nullptr);
    EXPECT_EQ(0, memcmp(d->ltmHostBuffer->address[0], grid, sizeof grid));
    EXPECT_EQ(d->ltmGainGrid, d->ltmHostBuffer->address[0]);
    EXPECT_EQ(d->ltmManualGrid.dirty, 0);
    EXPECT_EQ(d->ltmGridBytes, 11 * 9);
    EXPECT_EQ(d->ltmGridRowBytes, 60 * 11);
    EXPECT_TRUE(m.Has("LTMCCMEnable(1)"));
    EXPECT_EQ(r.a->LTMAuxPool()->BufferInPoolGet(), free0 - 1);
    // Not dirty: the same buffer again, no new one.
    CBuffer* held = d->ltmHostBuffer;
    r.Run(0);
    EXPECT_EQ(d->ltmHostBuffer, held);
    EXPECT_EQ(r.a->LTMAuxPool()->BufferInPoolGet(), free0 - 1);

    // A new manual grid with the pool empty: programmed without a gain grid,
    // and the copy is tried again on the next frame.
    std::vector<CBuffer*> taken;
    while (CBuffer* b = r.a->LTMAuxPool()->Get(0)) taken.push_back(b);
    d->ltmManualGrid.dirty = 1;
    Calls const& e = r.Run(0);
    EXPECT_TRUE(e.Has("LTCEnable(1)"));
    EXPECT_EQ(d->ltmGainGrid, nullptr);
    EXPECT_EQ(d->ltmGridValid, 0);
    EXPECT_EQ(d->ltmManualGrid.dirty, 1);
    for (CBuffer* b : taken) b->Release();
    r.Run(0);
    ASSERT_NE(d->ltmHostBuffer, nullptr);
    EXPECT_EQ(d->ltmGainGrid, d->ltmHostBuffer->address[0]);
    EXPECT_EQ(d->ltmManualGrid.dirty, 0);
    d->ltmHostBuffer->Release();
    d->ltmHostBuffer = nullptr;
    d->ltmResult->Release();
    d->ltmResult = nullptr;
  });
}

TEST(LTMSetup, ResultFromTheHistoryOrTheStoredFrame) {
  OnBoard([] {
    Rig r;
    sAlgoControlChDescr* d = r.D(0);
    CBuffer* own = r.Result(0x40);
    CBuffer* history = r.Result(0x80);
    CBuffer* stored = r.Result(0xC0);
    d->ltmResult = own;
    d->storedLtmResult = stored;
    r.Run(0);
    // The frame history supplies the frame's result (newly arrived): it wins
    // and marks the override, so the frame after it is programmed again from
    // the channel's own.
    d->ltmHistoryResult = history;
    d->ltmResultNew = 1;
    EXPECT_TRUE(r.Run(0, 0, kFrameExtraLtmFromHistory).Has("GOC2GainsSet(2048,2048,2048)"));
    EXPECT_EQ(d->ltmOverride, 1);
    EXPECT_EQ(d->ltmSource, history);
    d->ltmHistoryResult = nullptr;
    EXPECT_TRUE(r.Run(0).Has("GOC2GainsSet(1024,1024,1024)"));
    EXPECT_EQ(d->ltmOverride, 0);
    // The history bit without a result in the history reprograms from the
    // channel's own.
    EXPECT_TRUE(r.Run(0, 0, kFrameExtraLtmFromHistory).Has("GOC2GainsSet(1024,1024,1024)"));
    // Re-processing a stored frame uses the frame's stored result: the one
    // its record carries (a general-processing request's cached setting),
    // else the channel's stored one; the frame's own record never reaches
    // a frame that is not processed again.
    d->ltmResultNew = 1;
    EXPECT_TRUE(r.Run(0, kFrameKindReprocess).Has("GOC2GainsSet(3072,3072,3072)"));
    CBuffer* carried = r.Result(0x20);
    r.Frame(0)->storedLtmResult = u64(uintptr_t(carried));
    d->ltmResultNew = 1;
    EXPECT_TRUE(r.Run(0, kFrameKindReprocess).Has("GOC2GainsSet(512,512,512)"));
    EXPECT_EQ(d->ltmSource, carried);
    d->ltmResultNew = 1;
    EXPECT_TRUE(r.Run(0).Has("GOC2GainsSet(1024,1024,1024)"));
    r.Frame(0)->storedLtmResult = 0;
    carried->Release();
    // A multi-pass frame in mode 2 past its first frame takes the stored one.
    d->ltmResultNew = 1;
    d->mpActive = 1, d->mpInfo.mpMode = 2, d->passFirstFrameMark = 2;
    EXPECT_TRUE(r.Run(0).Has("GOC2GainsSet(3072,3072,3072)"));
    for (CBuffer* b : {own, history, stored}) b->Release();
    d->ltmResult = d->storedLtmResult = nullptr;
  });
}

TEST(SlaveLtmGridOnTheController, ChannelsAndServicesChecked) {
  OnBoard([] {
    Rig r;
    CProcWindowService* const window = CProcWindowService::instance;
    CTuningParamService* const tuning = CTuningParamService::instance;
    CProcWindowService::instance = nullptr;
    CTuningParamService::instance = nullptr;
    sAlgoControlChDescr* m = r.D(0);
    sAlgoControlChDescr* s = r.D(1);
    m->sizesValid = 1;
    m->fsclOutW = 4032, m->fsclOutH = 3024;
    m->ltmGrid = {0, 0, 240, 176};
    s->yuvW = 1920, s->yuvH = 1080;
    s->fsclOutW = 4032, s->fsclOutH = 3024;
    AlgoMiscFrameMeta(&r.meta[1])->fovRatio[1] = 1.0f;
    // Without the window service: the slave's whole frame.
    r.a->ComputeSlavePreviewLTMSizeGridInfo(0, 1, &r.meta[1]);
    EXPECT_EQ(s->slavePreviewLtmValid, 1);
    EXPECT_EQ(s->slaveLtmRegion.width, 1920u);
    EXPECT_EQ(s->slaveLtmGrid.blockW, 240);
    // A channel beyond the controller's is refused without touching anything.
    s->slavePreviewLtmValid = 7;
    r.a->ComputeSlavePreviewLTMSizeGridInfo(5, 1, &r.meta[1]);
    r.a->ComputeSlavePreviewLTMSizeGridInfo(0, 1, nullptr);
    EXPECT_EQ(s->slavePreviewLtmValid, 7);
    // Still, without the tuning service: no fusion padding.
    m->frameW = s->frameW = 4032, m->frameH = s->frameH = 3024;
    m->procCropCopy = {0, 0, 4032, 3024};
    s->sensorCropSetup = {0, 0, 4032, 3024};
    sAlgoRegion R{};
    u16 bw = 0, bh = 0;
    i32 sx = 0, sy = 0;
    r.a->ComputeSlaveStillLTMSizeGridInfo(0, 1, &r.meta[1], &R, &bw, &bh, &sx, &sy);
    EXPECT_EQ(s->slaveStillLtmValid, 1);
    EXPECT_EQ(R.width, 4032u);
    EXPECT_EQ(bw, 504);
    EXPECT_EQ(sx, 0x8000);
    r.a->ComputeSlaveStillLTMSizeGridInfo(0, 9, &r.meta[1], &R, &bw, &bh, &sx, &sy);
    // The adjust operations of the hardware controller reach the pure forms.
    s->gdeEnable[0] = 1;
    s->clrW = 2000, s->clrH = 1000;
    s->slaveLtmWidth = 1000, s->slaveLtmHeight = 1000;
    s->slaveLtmCellWidth = s->slaveLtmCellHeight = 100;
    r.a->AdjustSlavePreviewLTMSizeAndGrid(1, &r.meta[1]);
    EXPECT_EQ(s->slaveLtmOffsetX, -0x10000);
    EXPECT_EQ(s->slaveLtmCellWidth, 182);
    EXPECT_EQ(s->slaveLtmWidth, 2000u);
    r.a->AdjustSlavePreviewLTMSizeAndGrid(9, &r.meta[1]);
    CProcWindowService::instance = window;
    CTuningParamService::instance = tuning;
  });
}

TEST(LTMSetup, StatisticsForATableOfFrameSizes) {
  OnBoard([] {
    // The statistics laid over the LTM grid of each size: one thumbnail pixel
    // per cell, one local histogram per block.
    struct {
      u32 w, h;
      u32 thumbs;
    } const cases[] = {{1920, 1080, 1}, {4032, 3024, 3}, {4096, 3072, 6}, {1280, 720, 2}, {640, 480, 1}};
    for (auto const& c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
      Rig r;
      sLTMBlockGeometry const g = CLTMCoreLTM5::GetLTMBlockSize(c.w, c.h, eLTMMode(0));
      sAlgoControlChDescr* d = r.D(0);
      for (u32 k = 0; k < c.thumbs; ++k) d->thumbnailEnable[k] = 1;
      d->localHistEnable = d->globalHistEnable = 1;
      d->thumbnailRect = {0, 0, u16(g.activeWidth - 1), u16(g.activeHeight - 1)};
      d->thumbnailFactor[0] = u16(g.cellWidth), d->thumbnailFactor[1] = u16(g.cellHeight);
      d->localHistRect = {0, 0, u16(g.gridWidth - 1), u16(g.gridHeight - 1)};
      d->localHistBlock[0] = u16(g.blockWidth), d->localHistBlock[1] = u16(g.blockHeight);
      Calls const& k = r.Run(0);
      EXPECT_EQ(d->ltmThumbnailBytes, 32u * c.thumbs * 24u);
      EXPECT_EQ(d->ltmLocalHistBytes, 8u * 6u * 64u);
      EXPECT_TRUE(k.Has("ThumbnailDownsampleFactorSet(" + std::to_string(g.cellWidth) + "," +
                        std::to_string(g.cellHeight) + ")"));
      EXPECT_TRUE(k.Has("LocalHistogramBlockSizeSet(" + std::to_string(g.blockWidth) + "," +
                        std::to_string(g.blockHeight) + ")"));
      EXPECT_TRUE(k.Has("GlobalHistogramEnable(1)"));
      EXPECT_TRUE(k.Has("LocalHistogramConfig(2)"));
      EXPECT_EQ(k.Of("ThumbnailEnable").size(), 6u);
    }
  });
}

TEST(LTMSetup, FromTheFramesQueueEntry) {
  OnBoard([] {
    Rig r;
    sEntry e;
    memset(&e, 0, sizeof e);
    e.type = CLIST_MSG_BUFFREF;
    e.buffRef.count = 3;
    e.buffRef.buffers[1] = r.metaBuf[0].get();
    sFrameExtraInfo x;
    memset(&x, 0, sizeof x);
    x.kind = kFrameKindStill;
    e.buffRef.extraSize = sizeof x;
    memcpy(e.buffRef.extra, &x, sizeof x);
    // A still step read from the side record: no statistics.
    EXPECT_EQ(r.a->LTMSetup(0, &e), 0);
    EXPECT_TRUE(r.calls[0].Has("LocalHistogramEnable(0)"));
    EXPECT_TRUE(r.calls[0].Has("LTMCoeffAvgYSet(682,682,682)"));
    // No entry, no buffers, or a metadata buffer too short: refused.
    r.calls[0].lines.clear();
    EXPECT_EQ(r.a->LTMSetup(0, nullptr), -1);
    e.buffRef.count = 0;
    EXPECT_EQ(r.a->LTMSetup(0, &e), -1);
    e.buffRef.count = 2;
    r.metaBuf[0]->size[0] = 100;
    r.a->LTMSetup(0, &e);
    r.metaBuf[0]->size[0] = sizeof(sMetaData);
    r.a->LTMSetup(7, &e);  // a channel beyond the controller's
    EXPECT_TRUE(r.calls[0].lines.empty());
  });
}

// A replayed frame without an LTM result takes the LTM of its host record:
// the grid of section 19 in a fresh buffer, the region and grid of section
// 6, the colour-matrix flag of section 8 and section 19's global curve;
// without the record's LTM (or with a grid that does not fit) the LTM stays off.
TEST(LTMSetup, ReplayedFrameTakesTheLtmOfItsHostRecord) {
  OnBoard([] {
    Rig r;
    std::vector<u8> rec(kHostMetaFirstSection + 64 + 772 + kHostMetaSection19Size, 0);
    u32 const at6 = kHostMetaFirstSection, at8 = at6 + 64, at19 = at8 + 772;
    auto* h = reinterpret_cast<sCIspMetaDataSharedHeader*>(rec.data());
    h->sectionCount = kHostMetaSections;
    h->offsets[6] = at6, h->offsets[8] = at8, h->offsets[19] = at19;
    sHostMetaLTMGeometry g{};
    g.x0 = 10, g.x1 = 1910, g.y0 = 20, g.y1 = 1060, g.blockSize = 240u | 160u << 16;
    g.startX = -0x8000, g.startY = 0x20000;
    std::memcpy(rec.data() + at6, &g, sizeof g);
    rec[at8 + offsetof(sHostMetaColour, ltmResultFlag)] = 1;
    sHostMetaLTMCurves c{};
    c.word0 = 1, c.enable = 1, c.columns = 8, c.rows = 6, c.nodeColumns = 11, c.nodeRows = 9, c.stride = 660;
    std::memcpy(rec.data() + at19, &c, sizeof c);
    for (u32 i = 0; i < 660 * 9; ++i) rec[at19 + kHostMetaLTMGridOffset + i] = u8(i * 7);
    for (u32 i = 0; i < 257; ++i) {
      u16 const v = u16(5 * i + 3);
      std::memcpy(rec.data() + at19 + kHostMetaLTMCurveOffset + 2 * i, &v, 2);
    }
    CBuffer host(nullptr, false);
    host.address[0] = rec.data();
    host.size[0] = rec.size();
    AlgoSetupFrameMeta(&r.meta[0])->frameSource = 5;
    auto run = [&] {
      r.calls[0].lines.clear();
      sFrameExtraInfo x{};
      r.a->LTMSetupFrame(0, r.metaBuf[0].get(), &host, &x);
      return r.calls[0];
    };
    Calls k = run();
    EXPECT_TRUE(k.Has("LTCEnable(1)"));
    EXPECT_TRUE(k.Has("LTMCCMEnable(1)"));
    EXPECT_TRUE(k.Has("LTMRegionSet(10,20,1910,1060)"));
    EXPECT_TRUE(k.Has("LTMGridConfig(-32768,131072,240,160)"));
    EXPECT_TRUE(k.Has("AccessTable(91,3,1283,257,0,1)")) << "section 19's global curve";
    sAlgoControlChDescr* d = r.D(0);
    ASSERT_NE(d->ltmGainGrid, nullptr);
    EXPECT_EQ(static_cast<u8 const*>(d->ltmGainGrid)[660 * 9 - 1], u8((660 * 9 - 1) * 7));
    EXPECT_NE(d->ltmGainGrid, rec.data() + at19 + kHostMetaLTMGridOffset) << "a copy of its own";
    EXPECT_EQ(d->ltmGridValid, 1);
    EXPECT_EQ(d->ltmGridBytes, 660 * 9);
    EXPECT_EQ(d->ltmApplied, 1);
    EXPECT_EQ(d->ltmCcmEnable, 1);
    EXPECT_EQ(d->ltmGridRowBytes, 60 * 11);
    EXPECT_EQ(d->ltmGridRowCount, 9);
    EXPECT_EQ(d->ltmGridCellX, 0) << "a negative start reports 0";
    EXPECT_EQ(d->ltmGridCellY, 2);
    EXPECT_EQ(d->ltmCompGainFlag, 0);

    struct Off {
      char const* what;
      std::function<void()> change;
    } const offs[] = {
        {"a live frame", [&] { AlgoSetupFrameMeta(&r.meta[0])->frameSource = 0; }},
        {"section 19 not filled", [&] { rec[at19] = 0; }},
        {"no LTM in section 19", [&] { rec[at19 + offsetof(sHostMetaLTMCurves, enable)] = 0; }},
        {"no section 6", [&] { h->offsets[6] = 0; }},
        {"a grid past the section", [&] { u16 big = 0xFFFF; std::memcpy(rec.data() + at19 + 13, &big, 2); }},
    };
    std::vector<u8> const good = rec;
    for (Off const& o : offs) {
      SCOPED_TRACE(o.what);
      rec = good;
      h = reinterpret_cast<sCIspMetaDataSharedHeader*>(rec.data());
      host.address[0] = rec.data();
      AlgoSetupFrameMeta(&r.meta[0])->frameSource = 5;
      d->ltmInitialised = 0;  // programmed again
      o.change();
      Calls const q = run();
      EXPECT_TRUE(q.Has("LTCEnable(0)"));
      EXPECT_TRUE(q.Has("LTMCCMEnable(0)"));
      EXPECT_FALSE(q.Has("LTMRegionSet(10,20,1910,1060)"));
    }
    if (d->ltmHostBuffer != nullptr) d->ltmHostBuffer->Release(), d->ltmHostBuffer = nullptr;
  });
}

}  // namespace
