// The raw, noise and colour set-ups of the hardware controller, seen through
// recording stand-ins of the raw-processing, raw-scaler, noise and colour
// drivers: the calls and arguments each frame makes for a table of frame
// sizes and crops, black level and its ramp, the static defect lists, the
// raw noise filter, white balance, the temporal filter, the colour matrix,
// the global gain, the tone curve and the colour range.
#include <gtest/gtest.h>

#include "filters/dpc/CDPCNorrowVodo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AlgoRawStandIn.h"
#include "AlgoSetupBench.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "common/misc/IspTimeBase.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "world.h"

namespace {

using setuptest::Log;
using setuptest::Only;

constexpr unsigned long kCh = 2;

struct Rig {
  CAlgoControlVuno* a = nullptr;
  sAlgoSetupChannel* s = nullptr;
  sAlgoRawSetupChannel* r = nullptr;
  rawtest::RecRaw* raw = nullptr;
  rawtest::RecRscl* rscl[2] = {};
  rawtest::RecNoi* noi = nullptr;
  rawtest::RecClr* clr = nullptr;
  Log log;

  void Build() {
    a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
    s = a->SetupState(kCh);
    r = a->RawSetupState(kCh);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(r, nullptr);
    s->rawProc = raw = new rawtest::RecRaw(a, &log);
    s->noiProc = noi = new rawtest::RecNoi(a, &log);
    s->clrProc = clr = new rawtest::RecClr(a, &log);
    for (u32 i = 0; i < 2; ++i) {
      s->rscl[i] = rscl[i] = new rawtest::RecRscl(raw, &log, "RSCL" + std::to_string(i));
      s->rsclBlc[i] = new rawtest::RecGOC(raw, &log, "BLC" + std::to_string(i));
    }
    s->wbg = new rawtest::RecGOC(raw, &log, "WBG");
    s->rawLsc = new setuptest::RecLSC("LSC", raw, &log);
  }
};

using AlgoRawSetupOnBoard = fwtest::BoardTest;

void OnBoard(fwtest::BoardTest* t, std::function<void(Rig&)> body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        Rig r;
        r.Build();
        if (!::testing::Test::HasFatalFailure()) body(r);
      },
      {}, 20 * board::kSecond));
}

// A frame: its metadata, a host metadata record with sections 0, 2, 7, 8
// and 9 (each may be dropped), and its extra info.
struct Frame {
  static constexpr u32 kSections[5] = {0, 2, 7, 8, 9};
  static u32 At(u32 section) {
    for (u32 i = 0; i < 5; ++i)
      if (kSections[i] == section) return kHostMetaFirstSection + i * 0x800;
    return 0;
  }
  std::vector<u8> meta = std::vector<u8>(sizeof(sMetaData));
  std::vector<u8> host = std::vector<u8>(kHostMetaFirstSection + 5 * 0x800);
  CBuffer mb{nullptr, false}, hb{nullptr, false};
  sFrameExtraInfo x{};

  Frame() {
    Attach(&mb, meta);
    Attach(&hb, host);
    sCIspMetaDataSharedHeader hd{};
    for (u32 s : kSections) hd.offsets[s] = At(s);
    std::memcpy(host.data(), &hd, sizeof hd);
    F()->sensorGainA = F()->sensorGainB = F()->ispGain = 0x100;
  }
  static void Attach(CBuffer* b, std::vector<u8>& bytes) { setupbench::AttachBytes(b, bytes); }
  void Drop(u32 section) {
    sCIspMetaDataSharedHeader hd;
    std::memcpy(&hd, host.data(), sizeof hd);
    hd.offsets[section] = 0;
    std::memcpy(host.data(), &hd, sizeof hd);
  }
  u8* Sec(u32 section) { return host.data() + At(section); }
  template <typename T>
  void Put(u32 section, u32 off, T v) {
    std::memcpy(Sec(section) + off, &v, sizeof v);
  }
  sMetaData* Meta() { return reinterpret_cast<sMetaData*>(meta.data()); }
  sAlgoSetupFrameMeta* F() { return AlgoSetupFrameMeta(Meta()); }
  sAlgoRawFrameMeta* R() { return AlgoRawFrameMeta(Meta()); }
};

// A lens-shading record whose adjusted table has the grid (first pixel,
// cell sizes minus one, spacing, table address) and whose profile was made
// with `margin` pixels of readout margin.
std::vector<u8> LscRecord(u32 firstPixel, u16 cellX, u16 cellY, u16 spacingX, u16 spacingY, u64 table, u32 margin) {
  std::vector<u8> bytes(sizeof(sLensShadingMeta));
  auto* m = reinterpret_cast<sLensShadingMeta*>(bytes.data());
  u8* c = m->adjustedConfig.bytes;
  std::memcpy(c, &firstPixel, 4);
  std::memcpy(c + 4, &cellX, 2);
  std::memcpy(c + 6, &cellY, 2);
  std::memcpy(c + 12, &spacingX, 2);
  std::memcpy(c + 14, &spacingY, 2);
  std::memcpy(c + 24, &table, 8);
  m->adjusted.offsetX = m->adjusted.offsetY = margin;
  m->state.strength = 256;
  return bytes;
}

// ---- raw scalers for a table of frame sizes ----

TEST_F(AlgoRawSetupOnBoard, RawScalerSplitAndFHSForATableOfFrameSizes) {
  struct Case {
    u32 w, h;
    bool dual;
    u32 captureKind;
    Log calls;
    sBTRect crop1;
  };
  std::vector<Case> cases = {
      {4000, 3000, true, 0,
       {"RAW.DualRsclCropConfig(1,4000,3000,0,2064,1936,2064,3000)",
        "RAW.DualRsclMergeConfig(1,1032,3000,1032,3000,0,1000,32,1032)", "RAW.FHSConfig(2064,1032,0)",
        "RAW.FHSConfig(2064,1032,1)"},
       {1936, 0, 2064, 3000}},
      {1920, 1080, true, 0,
       {"RAW.DualRsclCropConfig(1,1920,1080,0,1024,896,1024,1080)",
        "RAW.DualRsclMergeConfig(1,512,1080,512,1080,0,480,32,512)", "RAW.FHSConfig(1024,512,0)",
        "RAW.FHSConfig(1024,512,1)"},
       {896, 0, 1024, 1080}},
      {1920, 1080, false, 1, {"RAW.DualRsclCropConfig(0)", "RAW.DualRsclMergeConfig(0)", "RAW.FHSBypass(1,0)"},
       {0, 0, 1920, 1080}},
      {640, 480, false, 0, {"RAW.DualRsclCropConfig(0)", "RAW.DualRsclMergeConfig(0)", "RAW.FHSBypass(1,0)"},
       {0, 0, 0, 0}},
  };
  OnBoard(this, [&](Rig& g) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.dual ? " dual" : " single"));
      Frame f;
      f.R()->captureKind = c.captureKind;
      g.s->rawInputWidth = c.w;
      g.s->rawInputHeight = c.h;
      g.r->dualRscl = c.dual;
      g.r->rsclInWidth = u16(c.dual ? c.w / 2 + 64 : c.w);
      g.r->rsclInHeight = u16(c.h);
      g.r->rsclKeptWidth = u16(c.dual ? c.w / 2 : c.w);
      g.log.clear();
      g.a->RsclCropMergeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      g.a->FHSSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(g.log, c.calls);
      sBTRect c1 = g.r->rsclCrop[1];
      EXPECT_EQ(c1.x, c.crop1.x);
      EXPECT_EQ(c1.width, c.crop1.width);
      EXPECT_EQ(c1.height, c.crop1.height);
      EXPECT_EQ(g.r->rsclCrop[0].width, g.r->rsclInWidth);
    }
  });
}

// ---- black level ----

TEST_F(AlgoRawSetupOnBoard, BlackLevelGainsOffsetsAndTheLinearizationRamp) {
  OnBoard(this, [](Rig& g) {
    // No black anywhere: every gain is 0xDEFF000 / 0xFFFF, both offsets 0.
    Frame f;
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "BLC0.GainSet"),
              (Log{"BLC0.GainSet(0,3567)", "BLC0.GainSet(1,3567)", "BLC0.GainSet(2,3567)", "BLC0.GainSet(3,3567)"}));
    EXPECT_EQ(Only(g.log, "BLC0.OffsetsSet(0"), (Log{"BLC0.OffsetsSet(0,0,0)"}));
    EXPECT_EQ(Only(g.log, "RSCL0.SLINBypass"), (Log{"RSCL0.SLINBypass(1)"}));
    EXPECT_TRUE(Only(g.log, "BLC1").empty()) << "single raw scaling leaves raw scaler 1 alone";

    // Linearization lifting channels 0-2 past 0x10000 but not channel 3:
    // no ramp.
    g.log.clear();
    f.F()->linPresent = 1;
    f.R()->linGain = 0x1200;  // 18.0
    for (u32 c = 0; c < 3; ++c) g.r->hostBlc.blackLevel[c] = 0x1000;
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "BLC0.GainSet(0"), (Log{"BLC0.GainSet(0,65535)"}));
    EXPECT_EQ(Only(g.log, "BLC0.GainSet(3"), (Log{"BLC0.GainSet(3,64206)"}));  // 3567 x 18
    EXPECT_TRUE(Only(g.log, "RSCL0.SLinMemAccess").empty());

    // Lifting channel 3 too: the raw scaler takes the ramp of the unclamped
    // gain, and the pre-offset moves into it.
    g.log.clear();
    g.r->hostBlc.blackLevel[3] = 0x1000;
    g.r->hostBlc.postOffset[2] = 16;
    f.F()->blackLevel = 64;
    g.r->dualRscl = 1;
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    i32 gain3 = (0xDEFF000 / (0xFFFF - 0x1000) * 0x1200) >> 8;
    ASSERT_GE(gain3, 0x10000);
    for (std::string rs : {"RSCL0", "RSCL1"}) {
      EXPECT_EQ(Only(g.log, rs + ".SLinMem"), (Log{rs + ".SLinMemAccess(4,0,257,1)"}));
      EXPECT_EQ(Only(g.log, rs + ".SLINBypass"), (Log{rs + ".SLINBypass(0)"}));
    }
    ASSERT_EQ(g.rscl[0]->ramp.size(), 257u);
    EXPECT_EQ(g.rscl[0]->ramp[0], 0u);
    EXPECT_EQ(g.rscl[0]->ramp[256], u32(256ull * (u64(gain3) << 8) / 0xFFFF));
    EXPECT_EQ(Only(g.log, "BLC1.OffsetsSet(2"), (Log{"BLC1.OffsetsSet(2,0,131056)"}));
    EXPECT_EQ(Only(g.log, "RSCL1.SLinOffsetInSet(2"), (Log{"RSCL1.SLinOffsetInSet(2,131008)"}));  // -64
  });
}

TEST_F(AlgoRawSetupOnBoard, BlackLevelPreOffsetIsEachChannelsOwnTotalBlack) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    i32 black[4] = {100, 200, 300, 400};
    std::memcpy(f.R()->sensorBlack, black, sizeof black);
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "BLC0.OffsetsSet"),
              (Log{"BLC0.OffsetsSet(0,130972,0)", "BLC0.OffsetsSet(1,130872,0)", "BLC0.OffsetsSet(2,130772,0)",
                   "BLC0.OffsetsSet(3,130672,0)"}));
  });
}

TEST_F(AlgoRawSetupOnBoard, BlackLevelHostOverrideAdjustmentAndHeldFrames) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.F()->frameSource = 5;
    f.Put<i16>(7, 80, -12);
    f.Sec(7)[240] = 1;
    f.F()->blackLevel = 0x1000;
    g.r->hostBlc.postOffset[1] = 40;
    g.r->hostBlc.enable = 1;
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->blcAdjustment, -12);
    EXPECT_EQ(Only(g.log, "BLC0.GainSet(1"), (Log{"BLC0.GainSet(1,3805)"}));  // 0xDEFF000 / 0xEFFF
    EXPECT_EQ(g.r->hostBlc.postOffset[1], 0) << "the override clears the stored post-offset";
    EXPECT_EQ(Only(g.log, "BLC0.Enable"), (Log{"BLC0.Enable(1)"}));

    // A re-processed frame uses its own record, and is overridden the same.
    g.log.clear();
    f.x.kind = 3;
    f.R()->blc.postOffset[0] = 9;
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(f.R()->blc.postOffset[0], 0);
    EXPECT_EQ(Only(g.log, "BLC0.Enable"), (Log{"BLC0.Enable(0)"}));

    // Held back by decimation: nothing programmed, the adjustment kept.
    g.log.clear();
    g.s->processingUpdateDue = 0;
    f.Put<i16>(7, 80, 99);
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(g.log.empty());
    EXPECT_EQ(g.r->blcAdjustment, -12);

    // A host raw frame without section 7 has no adjustment.
    g.s->processingUpdateDue = 1;
    f.Drop(7);
    g.a->BLCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->blcAdjustment, 0);
  });
}

// ---- static defect lists ----

TEST(AlgoStaticDefects, WindowedListIsRelativeSortedAndMarked) {
  auto E = [](u32 row, u32 col) { return row << 13 | col; };
  // Rows from 2048 on sit after the marker, modulo 2048.
  std::vector<u32> table = {E(30, 15), E(25, 700), E(5, 12), 0xFFFFFF, E(52, 40), E(1, 3)};
  u32 out[8];
  u32 n = AlgoRawSetup::StaticDefectsIn(table.data(), u32(table.size()), sBTRect{10, 20, 1000, 3000}, out, 8);
  // (5,12) lies above the window and (2049,3) left of it; (30,15) ->
  // (10,5); row 2100 -> 2080, stored after the marker as 32.
  EXPECT_EQ(std::vector<u32>(out, out + n), (std::vector<u32>{E(5, 690), E(10, 5), 0xFFFFFF, E(32, 30)}));

  // A window from row 0: row 2100 is stored after the marker as row 52.
  n = AlgoRawSetup::StaticDefectsIn(table.data(), u32(table.size()), sBTRect{0, 0, 4000, 3000}, out, 8);
  EXPECT_EQ(std::vector<u32>(out, out + n),
            (std::vector<u32>{E(5, 12), E(25, 700), E(30, 15), 0xFFFFFF, E(1, 3), E(52, 40)}));

  // A list buffer too small keeps what fits, marker included.
  n = AlgoRawSetup::StaticDefectsIn(table.data(), u32(table.size()), sBTRect{0, 0, 4000, 3000}, out, 4);
  EXPECT_EQ(std::vector<u32>(out, out + n), (std::vector<u32>{E(5, 12), E(25, 700), E(30, 15), 0xFFFFFF}));
}

TEST_F(AlgoRawSetupOnBoard, StaticListWithoutAPoolIsLoggedAndProgrammedEmpty) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    u32 table[2] = {1, 2};
    g.r->dpcTableSel = table;
    g.r->dpcTableSelCount = 2;
    u32 w[4] = {0, 0, 1920, 1080};
    std::memcpy(f.F()->imageWindow, w, sizeof w);
    g.a->PrepareStaticDPCBuffer(kCh, f.Meta(), &f.x);
    EXPECT_EQ(g.log, (Log{"RSCL0.DPCInputStaticTableConfig(0)"}));
    EXPECT_EQ(g.r->staticListReady[0], 0);
    EXPECT_EQ(g.r->dpcWindow.width, 1920u);
  });
}

// ---- focus pixels ----

TEST_F(AlgoRawSetupOnBoard, FocusPixelExtractionPerRawScalerCrop) {
  struct Case {
    char const* name;
    u8 kind;
    sBTRect crop0, crop1;
    Log calls;
  } cases[] = {
      {"video, dual", 0, {0, 0, 2064, 3000}, {1936, 0, 2064, 3000},
       {"RSCL0.PDPSetParams(90,36)", "RSCL0.PDPSetBlackLevel(64)", "RSCL0.PDPBypass(0)",
        "RSCL1.PDPSetParams(-1846,36)", "RSCL1.PDPSetBlackLevel(64)", "RSCL1.PDPBypass(0)"}},
      {"still step: crops unmoved, no offsets", 2, {0, 0, 2064, 3000}, {1936, 0, 2064, 3000},
       {"RSCL0.PDPSetParams(0,0)", "RSCL0.PDPSetBlackLevel(64)", "RSCL0.PDPBypass(0)", "RSCL1.PDPSetParams(0,0)",
        "RSCL1.PDPSetBlackLevel(64)", "RSCL1.PDPBypass(0)"}},
      {"single: raw scaler 1 has no crop", 0, {0, 0, 4000, 3000}, {0, 0, 0, 3000},
       {"RSCL0.PDPSetParams(90,36)", "RSCL0.PDPSetBlackLevel(64)", "RSCL0.PDPBypass(0)", "RSCL1.PDPBypass(1)"}},
  };
  OnBoard(this, [&](Rig& g) {
    PDAF::ISP::PDP set{};
    g.r->focusPixelFlag[2] = 1;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      Frame f;
      f.F()->pdpParams = u64(uintptr_t(&set));
      f.F()->pdpOrigin[0] = 100;
      f.F()->pdpOrigin[1] = 40;
      u32 iw[4] = {8, 4, 4000, 3000};
      std::memcpy(f.F()->imageWindow, iw, sizeof iw);
      f.F()->extraOrigin[0] = 2;
      f.F()->blackLevel = 64;
      f.x.kind = c.kind;
      g.r->rsclCrop[0] = c.crop0;
      g.r->rsclCrop[1] = c.crop1;
      g.log.clear();
      g.a->PDPSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(g.log, c.calls);
    }
    // Focus pixels off, or a host frame that turns them off: bypassed.
    Frame f;
    f.F()->pdpParams = u64(uintptr_t(&set));
    f.F()->frameSource = 5;
    f.Sec(0)[73] = 1;
    f.Sec(7)[161] = 1;
    g.log.clear();
    g.a->PDPSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"RSCL0.PDPBypass(1)", "RSCL1.PDPBypass(1)"}));
    // A generated block the generator cannot fill is not programmed; the
    // metadata window still says where the focus pixels were.
    f.F()->frameSource = 0;
    f.F()->pdpParams = 0;
    g.s->stats[0].pdpSensor.descriptor = 1;
    g.s->stats[0].pdpScaleX = g.s->stats[0].pdpScaleY = 1;
    g.r->rsclCrop[1] = sBTRect{0, 0, 0, 0};
    g.log.clear();
    g.a->PDPSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"RSCL0.PDPBypass(1)", "RSCL1.PDPBypass(1)"}));
    EXPECT_EQ(f.R()->pdpWindow[0].width, 4000u);
    // Held back by decimation: programming kept, metadata windows cleared.
    g.s->processingUpdateDue = 0;
    g.log.clear();
    g.a->PDPSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(g.log.empty());
    EXPECT_EQ(f.R()->pdpWindow[0].width, 0u);
  });
}

// A focus-pixel frame's lens record in section 7: the gravity angles, the
// focus position over the exposure, the stabiliser offset and the focus
// distance of the module's thin lens, against the simulated lens it models
// (focal length 3.3 mm, 300 um of travel over positions 0 to 255).
TEST_F(AlgoRawSetupOnBoard, FocusPixelFramesCarryTheLensAndItsFocusDistance) {
  OnBoard(this, [](Rig& g) {
    auto* lensService = new CLensService("TESTLensService", nullptr, 64, 4);
    auto* motion = new CMotionService("TESTMotion", nullptr, 64, 4);
    double const umPerPosition = 300.0 / 255;
    PDAF::Sensor& sensor = g.s->stats[0].pdpSensor;
    PDAF::SensorUnit unit{PDAF::FocusDistanceModel{3.3f, 0.0f, float(umPerPosition), 10.0f}};
    sensor.descriptor = 1;
    sensor.unit = u64(uintptr_t(&unit));
    g.s->stats[0].pdpScaleX = g.s->stats[0].pdpScaleY = 1;
    g.r->focusPixelFlag[2] = 1;
    g.r->rsclCrop[0] = sBTRect{0, 0, 4000, 3000};
    u64 const tick = IspTimestampFrequency() / 1000;  // per millisecond

    struct Lens {
      i16 angle[3], position;
      float x, y;
      u16 distance, zero;
    };
    auto frameAt = [&](u64 ms, Frame& f) {
      f.Meta()->cameraId = kCh;
      f.Meta()->frameTimestamp = ms * tick;
      f.Meta()->exposureUs = 5000;
      f.Meta()->readoutSpanUs = 5000;
      f.Meta()->focusPosition = 77;
      g.a->PDPSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      Lens l;
      std::memcpy(&l, f.Sec(7) + 292, sizeof l);
      return l;
    };
    auto worldMm = [&](double position, double sagUm) {
      return world::FocusDistanceForTravel(position * umPerPosition + sagUm) * 1000;
    };

    // Without samples: the frame's own focus position, no gravity, so no
    // distance.
    {
      Frame f;
      Lens l = frameAt(100, f);
      EXPECT_EQ(l.position, 77);
      EXPECT_EQ(l.distance, 0);
      EXPECT_EQ(l.angle[0] | l.angle[1] | l.angle[2], 0);
    }
    auto gravity = [&](u64 ms, _sVector3d v) {
      sMotionDataMeta m{};
      m.timestamp = ms * tick;
      m.gravity = v;
      m.layout = kMotionKindComplete;
      motion->AddMotionData(&m);
    };
    auto lensAt = [&](u64 ms, u16 position) {
      _sLenPositionZ z{};
      z.startPosition = z.targetPosition = position;
      z.kind = 2;
      z.timeStamp = ms * tick;
      lensService->AddLenZPos(&z, kCh);
    };
    // Level (gravity across the optical axis): no sag.
    gravity(190, {0, -1, 0});
    lensAt(200, 40);
    _sLenPositionXY xy = LenPositionXY(200 * tick, 1.5f, -0.25f);
    lensService->AddLenXYPos(kCh, &xy);
    {
      Frame f;
      Lens l = frameAt(220, f);
      EXPECT_EQ(l.position, 40);
      EXPECT_EQ((std::vector<int>{l.angle[0], l.angle[1], l.angle[2]}), (std::vector<int>{90, 180, 90}));
      EXPECT_NEAR(l.distance, worldMm(40, 0), 1.0) << "235 mm";
      EXPECT_FLOAT_EQ(l.x, 1.5f);
      EXPECT_FLOAT_EQ(l.y, -0.25f);
      EXPECT_EQ(f.R()->lensPosition[0], 384);
      EXPECT_EQ(f.R()->lensPosition[1], -64);
      std::printf("lens position 40: %u mm (thin lens %.1f mm)\n", l.distance, worldMm(40, 0));
    }
    lensAt(300, 200);
    u16 near;
    {
      Frame f;
      Lens l = frameAt(320, f);
      near = l.distance;
      EXPECT_EQ(l.position, 200);
      EXPECT_NEAR(l.distance, worldMm(200, 0), 1.0) << "50 mm";
      std::printf("lens position 200: %u mm (thin lens %.1f mm)\n", l.distance, worldMm(200, 0));
    }
    // Gravity along the optical axis adds the calibrated sag.
    gravity(330, {0, 0, 1});
    {
      Frame f;
      Lens l = frameAt(340, f);
      EXPECT_EQ(l.angle[2], 0);
      EXPECT_NEAR(l.distance, worldMm(200, 10), 1.0);
      EXPECT_LT(l.distance, near);
    }
    // The host's own frame keeps the lens record it came with.
    {
      Frame f;
      f.F()->frameSource = 5;
      Lens const host{{1, 2, 3}, 9, 0.5f, 0.5f, 1234, 0};
      std::memcpy(f.Sec(7) + 292, &host, sizeof host);
      Lens l = frameAt(340, f);
      EXPECT_EQ(l.position, 9);
      EXPECT_EQ(l.distance, 1234);
      EXPECT_EQ(f.R()->lensPosition[0], 128);
    }
    // A module without a calibrated lens, or without a unit, reports no
    // distance.
    unit.focusDistance = PDAF::FocusDistanceModel{};
    {
      Frame f;
      EXPECT_EQ(frameAt(340, f).distance, 0);
    }
    unit.focusDistance = PDAF::FocusDistanceModel{3.3f, 0.0f, float(umPerPosition), 10.0f};
    sensor.unit = 0;
    {
      Frame f;
      EXPECT_EQ(frameAt(340, f).distance, 0);
    }
    sensor = PDAF::Sensor{};
    delete motion;
    delete lensService;
  });
}

// The thin-lens distance at the ends of the travel and of the model.
TEST(PdafFocusDistance, ThinLensEndsAndModelsWithoutCalibration) {
  PDAF::FocusDistanceModel const m{3.3f, 20.0f, 1.0f, -5.0f};
  struct Case {
    char const* name;
    PDAF::FocusDistanceModel model;
    i16 angle, position;
    u16 mm;
  };
  float const nan = std::nanf("");
  Case const cases[] = {
      {"at the infinity position", m, 90, 20, 0xFFFF},
      {"before it", m, 90, 0, 0xFFFF},
      {"the sag takes back five positions", m, 0, 25, 0xFFFF},
      {"the sag the other way", m, 180, 20, 2181},  // 3.3 x 3.305 / 0.005
      {"farther than 65 m", {3.3f, 20.0f, 0.1f, 0}, 90, 21, 0xFFFF},
      {"just nearer", {3.3f, 20.0f, 0.1f, 0}, 90, 22, 54453},  // 3.3 x 3.3002 / 0.0002
      {"0.1 mm past infinity", m, 90, 120, 112},  // 3.3 x 3.4 / 0.1
      {"no focal length", PDAF::FocusDistanceModel{}, 90, 120, 0},
      {"a focal length that is not a number", {nan, 0, 1, 0}, 90, 120, 0},
      {"a travel that is not a number", {3.3f, 0, nan, 0}, 90, 120, 0},
  };
  for (Case const& c : cases) EXPECT_EQ(c.model.PositionToDistance(c.angle, c.position), c.mm) << c.name;
}

TEST_F(AlgoRawSetupOnBoard, DefectCorrectionRunsOnHeldFramesWhileFocusPixelOutputsClear) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.R()->pdcFlag = 7;
    f.R()->pdcRegion[0][1] = sBTRect{1, 2, 3, 4};
    g.r->dpcEnable = 1;
    g.s->processingUpdateDue = 0;
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RSCL0.PDCBypass"), (Log{"RSCL0.PDCBypass(0)"}));
    EXPECT_EQ(Only(g.log, "RSCL0.DynamicDPCOutputConfig"), (Log{"RSCL0.DynamicDPCOutputConfig(1,4096)"}));
    EXPECT_EQ(Only(g.log, "RSCL0.DPCInputStaticTableConfig"), (Log{"RSCL0.DPCInputStaticTableConfig(0)"}));
    EXPECT_EQ(g.r->dynamicDpcReady, 1) << "ready without the decimation service";
    EXPECT_EQ(f.R()->pdcFlag, 0u);
    EXPECT_EQ(f.R()->pdcRegion[0][1].width, 0u);
    // A still step's dynamic output is not ready; DPC off bypasses.
    g.log.clear();
    f.x.kind = 2;
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->dynamicDpcReady, 0);
    g.r->dpcEnable = 0;
    g.log.clear();
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"RSCL0.PDCBypass(1)"}));
  });
}

// A stored frame's settings come from the channel's defect-correction
// control with its static table's count; other frames apply the settings
// the control posted, and a posted word without static correction drops the
// static table.
TEST_F(AlgoRawSetupOnBoard, DefectSettingsFromTheControlAndItsPostedBuffer) {
  OnBoard(this, [](Rig& g) {
    CDPCNorrowVodo dpc("DPC02", nullptr, 30, kCh);
    static u32 tableA[3] = {1, 2, 3};
    g.r->dpcTableA = tableA;
    g.r->dpcTableABytes = sizeof tableA;
    g.r->dpcTableAId = 4;
    g.r->dpcEnable = 1;
    Frame f;
    f.x.kind = 3;
    f.R()->staticTableFlag = 1;
    f.R()->staticTableId = 4;
    f.R()->luxLevel = 300;
    f.R()->wbGains = sBTRGGB16{256, 256, 256, 256};
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RSCL0.DPCConfig"), (Log{"RSCL0.DPCConfigSettings(3,1536,107)", "RSCL0.DPCConfig(136574)"}));

    // The control's posted settings for a live frame.
    std::vector<u8> bytes(sizeof(sDPCSettingsPayload));
    auto* p = reinterpret_cast<sDPCSettingsPayload*>(bytes.data());
    p->settings.controlWord = 0x21578;
    p->settings.reserved = 0x55;
    p->settings.staticDefectCount = 0;
    CBuffer posted{nullptr, false};
    Frame::Attach(&posted, bytes);
    g.a->Descriptor(kCh)->dpcBuf = &posted;
    f.x.kind = 0;
    g.log.clear();
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    g.a->Descriptor(kCh)->dpcBuf = nullptr;
    EXPECT_EQ(Only(g.log, "RSCL0.DPCConfig"), (Log{"RSCL0.DPCConfigSettings(0,0,0)", "RSCL0.DPCConfig(136568)"}));
    EXPECT_EQ(g.r->dpcSettingsValue, 0x55u);
    EXPECT_EQ(g.r->dpcTableSel, nullptr);
    EXPECT_EQ(Only(g.log, "RSCL0.DPCInputStaticTableConfig"), (Log{"RSCL0.DPCInputStaticTableConfig(0)"}));
  });
}

// A stored frame's defect settings follow the scene lux its record carries
// from the exposure loop (taken into the set-ups' shares at the frame's
// processing): below the control's low-light lux (5) the replacement kernels
// blend by the lux, above it they no longer depend on it.
TEST_F(AlgoRawSetupOnBoard, StoredFrameDefectSettingsFollowTheRecordsLux) {
  OnBoard(this, [](Rig& g) {
    CDPCNorrowVodo dpc("DPC02", nullptr, 30, kCh);
    g.r->dpcEnable = 1;
    auto settingsAt = [&](u16 lux) {
      Frame f;
      f.x.kind = 3;
      f.R()->wbGains = sBTRGGB16{256, 256, 256, 256};
      AWBFrameMeta(f.Meta())->lux[0] = lux;
      CAlgoControlVuno::FrameLuxTake(f.Meta());
      g.log.clear();
      g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      Log const l = Only(g.log, "RSCL0.DPCConfigSettings");
      EXPECT_EQ(l.size(), 1u) << lux << " lux";
      return l.empty() ? std::string() : l[0];
    };
    std::string const dark1 = settingsAt(1), dark3 = settingsAt(3), bright = settingsAt(300);
    EXPECT_NE(dark1, dark3);
    EXPECT_NE(dark3, bright);
    EXPECT_EQ(settingsAt(2000), bright);
    EXPECT_EQ(bright, "RSCL0.DPCConfigSettings(0,1536,107)");
  });
}

// Focus-pixel correction: without a variant both raw scalers get a bypass
// block; with one, a block the generator cannot fill leaves the stage as a
// bypass block too, and no table is reported.
TEST_F(AlgoRawSetupOnBoard, FocusPixelCorrectionVariants) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RSCL0.PDCSet"), (Log{"RSCL0.PDCSetConfigFP(0,0)"}));
    EXPECT_EQ(Only(g.log, "RSCL1.PDCSet"), (Log{"RSCL1.PDCSetConfigFP(0,0)"}));

    g.s->stats[0].pdpSensor.descriptor = 1;
    g.s->stats[0].pdpScaleX = g.s->stats[0].pdpScaleY = 1;
    g.r->focusPixelFlag[3] = 1;
    g.raw->pdpBypass = 0;
    f.R()->pdpWindow[0] = sBTRect{0, 0, 4000, 3000};
    f.R()->pdpWindow[1] = sBTRect{0, 0, 0, 0};
    g.log.clear();
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RSCL0.PDCSet"), (Log{"RSCL0.PDCSetConfigFP(0,0)"}));
    EXPECT_EQ(Only(g.log, "RSCL1.PDCSet"), (Log{"RSCL1.PDCSetConfigFP(0,0)"}));
    EXPECT_EQ((std::vector<u8>(g.r->pdcTablePresent, g.r->pdcTablePresent + 4)), (std::vector<u8>(4, 0)));
    EXPECT_EQ(f.R()->pdcRegion[0][1].width, 0u);

    PDAF::ISP::PDC blk;
    std::memset(&blk, 0xFF, sizeof blk);
    EXPECT_EQ(PDAF::ISP::PDC::Gen(&blk, g.s->stats[0].pdpSensor, PDAF::ISP::PDC::Input{}), -1);
    EXPECT_EQ(blk.flags | blk.control | blk.tableSize[0] | blk.tableSize[1], 0u);
    EXPECT_EQ(PDAF::ISP::PDC::GenBypass(nullptr), -1);
  });
}

// ---- raw noise filter ----

TEST_F(AlgoRawSetupOnBoard, RawNoiseFilterUpdatesOnTheFirstFrameAndReplaysHostSettings) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    g.r->rnfEnable = 1;
    g.r->rnfStrength[0] = 70;
    g.r->rnfStrength[2] = 90;
    g.r->rnfRadiusScale = 3;
    f.F()->sensorGainA = 0x200;
    f.F()->sensorGainB = 0x180;
    f.R()->levelA = 11;
    f.R()->levelB = 22;
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RAW.RNFProcess"), (Log{"RAW.RNFProcess(0,0,70,768,512,384,256,0,0,0,0,0,22,11,0,0,0,0,0,0)"}));
    EXPECT_EQ(g.log.back(), "RAW.RNFApply(0,128)");
    EXPECT_EQ(Only(g.log, "RAW.RNFBypass"), (Log{"RAW.RNFBypass(0)"}));
    EXPECT_EQ(g.r->rnfRecSensorGain, 768u);
    EXPECT_EQ(g.r->rnfRecNoiseA, 22u);

    // A later frame without the decimation service: not recomputed; a main
    // flash frame of the still path uses the flash strength.
    g.log.clear();
    f.R()->frameCount = 5;
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(Only(g.log, "RAW.RNFProcess").empty());
    g.r->nrUseCase = 1;
    f.R()->mainFlash = 1;
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->rnfKnob, 90);

    // A bypass frame keeps the filter off.
    g.log.clear();
    f.R()->rawOutputMode = 0x100;
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RAW.RNFBypass"), (Log{"RAW.RNFBypass(1)"}));

    // A host frame replays its section 7 record.
    g.log.clear();
    f.F()->frameSource = 5;
    f.Sec(7)[0x3E] = 1;
    f.Sec(7)[0x42] = 33;
    f.Put<u16>(7, 0x4C, 500);
    f.Put<u16>(7, 0xD8, 2);
    f.Put<u32>(7, 0x8C, 7);
    f.Put<u32>(7, 0x94, 8);
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RAW.RNFProcess"), (Log{"RAW.RNFProcess(0,0,33,500,0,0,0,2,0,0,0,0,7,8,0,0,0,0,0,0)"}));
    // Asked to stay bypassed by a record with processing settings.
    g.log.clear();
    f.Sec(0)[0x49] = 1;
    f.Sec(7)[0x46] = 1;
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"RAW.RNFBypass(1)"}));
    // Without the record the host frame reads as all zero: filter off.
    g.log.clear();
    f.Drop(0);
    f.Drop(7);
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"RAW.RNFBypass(1)"}));
  });
}

TEST(AlgoRadialGains, ResampledProfile) {
  std::vector<u16> prof(257);
  for (u32 i = 0; i < 257; ++i) prof[i] = u16(1000 + 3 * i + (i % 7));
  u16 out[257];
  // A half diagonal of exactly 256 at radius scale 0: the profile itself.
  AlgoRawSetup::RadialGains(prof.data(), 256, 0, 0, out);
  EXPECT_EQ(std::vector<u16>(out, out + 257), prof);
  // R = 200: past the profile's end the last segment is extended.
  AlgoRawSetup::RadialGains(prof.data(), 200, 0, 0, out);
  EXPECT_EQ(out[256], prof[255] + 57 * (prof[256] - prof[255]));
  EXPECT_EQ(out[0], prof[0]);
}

TEST_F(AlgoRawSetupOnBoard, RadialGainsReachTheDriverWithOrWithoutALensShadingConfiguration) {
  OnBoard(this, [](Rig& g) {
    for (u32 i = 0; i < 257; ++i) g.r->rnfRadialProfile[i] = u16(i * 2);
    g.a->ComputeRNFRadialGain(kCh);
    EXPECT_EQ(g.log, (Log{"RAW.RNFRadialGainsInit()"}));
    EXPECT_EQ(g.raw->radial[10], 0);
    g.r->lscFullWidth = 512;
    g.a->ComputeRNFRadialGain(kCh);
    EXPECT_EQ(g.raw->radial[10], 20);
  });
}

// ---- white balance, demosaic, FSCL ----

TEST_F(AlgoRawSetupOnBoard, WhiteBalanceGainsByModeAndBypassFrames) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.R()->wbGains = {0x1800, 0x1000, 0x1001, 0x2000};
    f.R()->awbRecordGains = {0x1100, 0x1000, 0x1000, 0x1200};
    g.a->WBGSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "WBG.GainSet"),
              (Log{"WBG.GainSet(1,6144)", "WBG.GainSet(2,8192)", "WBG.GainSet(0,4096)", "WBG.GainSet(3,4097)"}));
    EXPECT_EQ(Only(g.log, "WBG.ClipsSet(1"), (Log{"WBG.ClipsSet(1,122624,57087)"}));
    // The AWB record's gains when asked for.
    g.log.clear();
    f.R()->useAwbRecordGains = 1;
    g.a->WBGSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "WBG.GainSet(1"), (Log{"WBG.GainSet(1,4352)"}));
    // A hold mode keeps the last gains.
    g.log.clear();
    g.r->wbgManualMode[0] = 1;
    f.R()->useAwbRecordGains = 0;
    g.a->WBGSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "WBG.GainSet(1"), (Log{"WBG.GainSet(1,4352)"}));
    // A bypass frame: unity gains, offsets 0x2100, the last gains untouched.
    g.log.clear();
    f.R()->rawOutputMode = 0x100;
    g.a->WBGSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "WBG.GainSet"),
              (Log{"WBG.GainSet(1,4096)", "WBG.GainSet(2,4096)", "WBG.GainSet(0,4096)", "WBG.GainSet(3,4096)"}));
    EXPECT_EQ(Only(g.log, "WBG.OffsetsSet(0"), (Log{"WBG.OffsetsSet(0,0,8448)"}));
    EXPECT_EQ(g.r->wbgLastGains.r, 0x1100);
  });
}

TEST_F(AlgoRawSetupOnBoard, DemosaicHdrGainScaledToTheUsableWhiteRange) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.R()->hdrFlag = 1;
    f.R()->hdrRatio = 1u << 20;
    f.R()->hdrGainA = 0x800;
    f.R()->hdrGainB = 0x1000;  // (2^11 x 2^20 x 2^12) >> 31 = 4096
    g.r->hostBlc.blackLevel[0] = 0x1000;
    g.a->DemosaicSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    u32 q = 0xDEFF000 / (0xFFFF - 0x1000);
    EXPECT_EQ(g.r->demosaicHdrGain, 4096u * 4096 / q);
    EXPECT_EQ(g.r->demosaicGain, 256u);
    // Re-processing: unscaled.
    f.x.kind = 3;
    g.a->DemosaicSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->demosaicHdrGain, 4096u);
  });
}

TEST_F(AlgoRawSetupOnBoard, FullResolutionScalerPictureSizeForCropsAndSBSOff) {
  OnBoard(this, [](Rig& g) {
    struct Case {
      u8 kind, cropValid;
      std::string call;
    } cases[] = {
        {0, 0, "RAW.SetPictureSize(0,0,4032,3024,4032,3024,512,0)"},
        {0, 1, "RAW.SetPictureSize(100,50,1920,1080,1280,720,512,0)"},
        {2, 1, "RAW.SetPictureSize(0,0,4032,3024,4032,3024,512,0)"},
        // A general-processing frame is scaled as the stream is.
        {3, 1, "RAW.SetPictureSize(100,50,1920,1080,1280,720,512,0)"},
        {3, 0, "RAW.SetPictureSize(0,0,4032,3024,4032,3024,512,0)"},
    };
    g.r->fsclWidth = 4032;
    g.r->fsclHeight = 3024;
    g.r->fsclCrop = {100, 50, 1920, 1080};
    g.r->fsclOutputSize[0] = 1280;
    g.r->fsclOutputSize[1] = 720;
    g.r->mbnrEnable[0] = 1;
    for (Case const& c : cases) {
      Frame f;
      f.F()->sensorGainA = 0x200;
      f.x.kind = c.kind;
      g.r->fsclCropValid = c.cropValid;
      g.log.clear();
      g.a->FSCLSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(Only(g.log, "RAW.SetPictureSize"), (Log{c.call}));
    }
    // SBS off: SBS, SBM, HPP and multi-band all bypassed though enabled.
    EXPECT_EQ(Only(g.log, "RAW.MBNRBypass"), (Log{"RAW.MBNRBypass(1)"}));
    EXPECT_EQ(Only(g.log, "RAW.SBS"), (Log{"RAW.SBSBypass(1)"}));
    EXPECT_EQ(Only(g.log, "CLR.SBMBypass"), (Log{"CLR.SBMBypass(1)"}));
    EXPECT_EQ(Only(g.log, "CLR.HPPBypass"), (Log{"CLR.HPPBypass(1)"}));
    EXPECT_EQ(Only(g.log, "RAW.FsclProcess").size(), 1u) << "the first frame recomputes";
    EXPECT_EQ(g.r->processingModeWord, 15u);
  });
}

TEST_F(AlgoRawSetupOnBoard, LensShadingGridFromTheBufferOrOff) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    u32 iw[4] = {64, 32, 1920, 1080};
    std::memcpy(f.F()->imageWindow, iw, sizeof iw);
    // The Bayer phase is the frame's (the record's first word is its enable).
    f.F()->firstPixel = 3;
    g.r->lscEnable = 1;
    // No buffer: off and nothing recorded.
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, nullptr, &f.x);
    EXPECT_EQ(g.log, (Log{"LSC.Enable(0)"}));
    EXPECT_EQ(g.r->lscApplied, 0);
    EXPECT_EQ(g.r->lscDma.tableSize, 0u);

    std::vector<u8> bytes = LscRecord(2, 127, 63, 5, 6, 0x123400, 8);
    CBuffer lb{nullptr, false};
    Frame::Attach(&lb, bytes);
    g.log.clear();
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    // Video: the image window's origin in cells with 16 fractional bits,
    // rounded: 64 of 128 and 32 of 64 are half a cell.
    EXPECT_EQ(g.log, (Log{"LSC.Enable(1)", "LSC.GridIntervalSet(33554432,67108864)", "LSC.GridOffsetSet(32768,32768)",
                          "LSC.GridSpacingSet(5,6)", "LSC.ConfigFirstPix(3)"}));
    EXPECT_EQ(g.r->lscDma.table, 0x123400u);
    EXPECT_EQ(g.r->lscApplied, 1);
    // Still step: the crop origin only.
    g.log.clear();
    f.x.kind = 2;
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    EXPECT_EQ(Only(g.log, "LSC.GridOffsetSet"), (Log{"LSC.GridOffsetSet(0,0)"}));
    // Re-processing with a stored table that covers the output: off, and
    // no grid written.
    g.log.clear();
    f.x.kind = 3;
    f.x.width = 1920;
    f.x.height = 1080;
    g.r->sourceChannel = 0;
    g.a->RawSetupState(0)->lscFullWidth = 4032;
    g.a->RawSetupState(0)->lscFullHeight = 3024;
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    EXPECT_EQ(g.log, (Log{"LSC.Enable(1)", "LSC.Enable(0)", "LSC.GridSpacingSet(5,6)", "LSC.ConfigFirstPix(3)"}));
    EXPECT_EQ(g.r->lscApplied, 0);
    // An output larger than the capture scales the cells up.
    g.log.clear();
    f.x.width = 4032;
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    // 2 x 128 and 1 x 64.
    EXPECT_EQ(Only(g.log, "LSC.GridIntervalSet"), (Log{"LSC.GridIntervalSet(16777216,67108864)"}));
    // A buffer too small for a record is none.
    bytes.resize(sizeof(sLensShadingMeta) - 1);
    Frame::Attach(&lb, bytes);
    g.log.clear();
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    EXPECT_EQ(g.log, (Log{"LSC.Enable(0)"}));
  });
}

// A still step regenerates its profile from the calibration for the still's
// readout and programs that grid and table, at the record's strength or, for
// a multi-frame capture, the one its frame count gives; without a
// calibration it keeps the record's grid.
TEST_F(AlgoRawSetupOnBoard, StillStepRegeneratesItsProfileFromTheCalibration) {
  OnBoard(this, [](Rig& g) {
    constexpr u32 W = 17, H = 13, kStep = 32;
    std::vector<u8> calBytes(sizeof(sCIspCmdNorrowChLSCConfigure));
    auto* cal = reinterpret_cast<sCIspCmdNorrowChLSCConfigure*>(calBytes.data());
    cal->calibWidth = 2 * kStep * (W - 1);
    cal->calibHeight = 2 * kStep * (H - 1);
    for (u32 p = 0; p < 4; ++p) {
      cal->planes[p] = {0, kStep, kStep, u16(p * W * H), u16(2 * W), 0, 0, W, H};
      float const v = p == 1 ? 0.5f : p == 2 ? 0.35f : 0.4f;  // Gr, R, B, Gb
      for (u32 r = 0; r < H; ++r)
        for (u32 c = 0; c < W; ++c) {
          float const x = (float(c) / (W - 1) - 0.5f) * 2, y = (float(r) / (H - 1) - 0.5f) * 2;
          u16 const gain = u16(8192.0f / (1.0f - v * (x * x + y * y) / 2));
          cal->data[p * W * H + c + r * W] = gain;
          cal->planes[p].maxGain = std::max(cal->planes[p].maxGain, gain);
        }
    }
    sLSParamsCropped ro{};
    ro.imageWidth = ro.outputWidth = ro.unchangedWidth = ro.noRegridWidth = ro.cropWidth = cal->calibWidth;
    ro.imageHeight = ro.outputHeight = ro.unchangedHeight = ro.noRegridHeight = ro.cropHeight = cal->calibHeight;
    g.s->lsProfile = new CLensShadingVano();
    g.r->lscEnable = 1;
    Frame f;
    f.x.kind = 2;
    std::vector<u8> bytes = LscRecord(0, 127, 63, 0, 0, 0x123400, 0);
    CBuffer lb{nullptr, false};
    Frame::Attach(&lb, bytes);
    // No calibration yet: the record's grid.
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    EXPECT_EQ(Only(g.log, "LSC.GridIntervalSet"), (Log{"LSC.GridIntervalSet(33554432,67108864)"}));
    EXPECT_EQ(g.r->lscDma.table, 0x123400u);

    sAlgoControlChDescr* d = g.a->Descriptor(kCh);
    d->lsFullParams = cal;
    d->lsCroppedParams = ro;
    d->lsCroppedPresent = 1;
    auto cornerGr = [&] {
      u8 const* table = reinterpret_cast<u8 const*>(uintptr_t(g.r->lscDma.table));
      u16 v;
      std::memcpy(&v, table + 2, 2);
      return v;
    };
    u16 const fullGr = cal->data[0];
    struct Case {
      u8 multiFrame;
      u32 count;
      float want;  // the corner's Gr gain
    } cases[] = {
        {0, 0, float(fullGr)},
        {1, 5, float(fullGr) / 2 + 4096},  // strength 128: half of the falloff
        {1, 1, 8192},                      // strength 0: none
        {1, 12, float(fullGr)},
    };
    for (Case const& c : cases) {
      f.R()->multiFrameFlag = c.multiFrame;
      f.R()->multiFrameCount = c.count;
      g.log.clear();
      g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
      // Cells of the calibration's 32 pixels, the table in the channel's own
      // still area.
      EXPECT_EQ(Only(g.log, "LSC.GridIntervalSet"), (Log{"LSC.GridIntervalSet(134217728,134217728)"}));
      ASSERT_NE(g.r->lscDma.table, 0x123400u);
      ASSERT_NE(g.r->lscDma.table, 0u);
      EXPECT_NEAR(cornerGr(), c.want, c.want * 0.01f) << c.count;
    }
    // The video path keeps the record's grid.
    f.x.kind = 0;
    g.log.clear();
    g.a->LSCSetupFrame(kCh, &f.mb, &f.hb, &lb, &f.x);
    EXPECT_EQ(Only(g.log, "LSC.GridIntervalSet"), (Log{"LSC.GridIntervalSet(33554432,67108864)"}));
    EXPECT_EQ(g.r->lscDma.table, 0x123400u);
    d->lsFullParams = nullptr;
    delete g.s->lsProfile;
    g.s->lsProfile = nullptr;
  });
}

TEST_F(AlgoRawSetupOnBoard, HighlightRecoveryFromItsBufferElseBypassed) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    sRawProcHRParams p{};
    p.tableAddress = 0x5000;
    p.tableCount = 10;
    p.elementBytes = 4;
    p.params[0] = 42;
    std::vector<u8> bytes(sizeof p);
    std::memcpy(bytes.data(), &p, sizeof p);
    CBuffer hb{nullptr, false};
    Frame::Attach(&hb, bytes);
    g.r->hrBuffer = &hb;
    g.a->HRSetupFrame(kCh, &f.mb, &f.hb, nullptr, &f.x);
    EXPECT_EQ(g.log, (Log{"RAW.HRParamSet(42)"}));
    EXPECT_EQ(g.r->hrTableBytes, 40u);
    g.log.clear();
    f.R()->rawOutputMode = 0x100;
    g.a->HRSetupFrame(kCh, &f.mb, &f.hb, nullptr, &f.x);
    EXPECT_EQ(g.log, (Log{"RAW.HRBypass(1)"}));
    EXPECT_EQ(g.r->hrApplied, 0);
    EXPECT_EQ(g.r->hrTableAddress, 0u);
  });
}

// ---- noise and colour ----

TEST_F(AlgoRawSetupOnBoard, SBMConfiguredWhenDueAndHPPBypassedWithoutItsGrid) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.F()->ispGain = 0x180;
    g.r->clrWidth = 2016;
    g.r->clrHeight = 1512;
    g.r->sharpenKnob[0] = 77;
    g.a->SBMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.HPPBypass(1)"})) << "SBS off";
    g.log.clear();
    g.r->sbsActive = 1;
    g.r->sbmUpdateDue = 1;
    g.clr->ltc = 1;
    int grid = 0;
    g.a->Descriptor(kCh)->ltmGainGrid = &grid;
    g.a->SBMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    // No grid buffer: bypassed.
    EXPECT_EQ(g.log, (Log{"CLR.SBMBypass(0)", "CLR.SBMConfig(2016,1512,384,77,1,0)", "CLR.HPPBypass(1)"}));
    EXPECT_EQ(g.r->sbmUpdateDue, 0);
    // Step 8 of the multi-step sequence.
    g.log.clear();
    g.r->sbmUpdateDue = 1;
    g.r->multiStepActive = 1;
    g.r->multiStepMode = 1;
    g.r->multiStepIndex = 8;
    g.a->SBMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "CLR.SBMConfig"), (Log{"CLR.SBMConfig(2016,1512,384,77,0,0)"}));
    EXPECT_EQ(g.r->sbmStepFlags[2], 0);
  });
}


// With its buffer the HPP gain grid is calculated from the LTM gain grid
// into it, the HPP set to the LTM grid's region (doubled) and the SBM mix to
// the inverted LTM colour conversion; a grid larger than its LTM source is
// refused and HPP bypassed.
TEST_F(AlgoRawSetupOnBoard, HPPGridFromTheLTMGridIntoItsBuffer) {
  OnBoard(this, [](Rig& g) {
    bool const ownMisc = AlgoMisc::mpInstance == nullptr;
    if (ownMisc) AlgoMisc::CreateInstance();
    unsigned long size[1] = {6 * 264}, align[1] = {64}, stride[1] = {264};
    g.r->hppGridPool = new CBufferPoolStatic("HPPGrid", nullptr, 2, 1, size, align, stride);
    // A 4 x 6 LTM grid of identity curves (node n at 2048 n), rows 264 bytes apart.
    static u16 ltm[6][132];
    for (auto& row : ltm)
      for (u32 c = 0; c < 132; ++c) row[c] = u16(std::min<u32>(65535, 2048 * (c % 33)));
    sAlgoControlChDescr* d = g.a->Descriptor(kCh);
    d->ltmGainGrid = ltm;
    d->ltmGridBytes = i32(sizeof ltm);
    d->ltmGridInfo = {10, 20, 300, 200};
    sCalcHPPGridLutConfig& cfg = g.r->hppGridConfig;
    cfg.cols = 4, cfg.rows = 6, cfg.inStride = 264, cfg.gain = 4096, cfg.unityGain = 1;
    for (u32 t = 0; t < 3; ++t) {
      for (u32 i = 0; i < 257; ++i) g.r->hppLut[t][i] = u16(std::min<u32>(65535, 256 * i));
      g.r->hppLutCurrent[t] = 1;
    }
    g.r->sbsActive = 1;
    g.clr->ltc = 1;
    Frame f;
    g.a->SBMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "CLR.HPP"), (Log{"CLR.HPPConfig(4,6,20,40,600,400,0)"}));
    EXPECT_EQ(Only(g.log, "CLR.SBMW"), (Log{"CLR.SBMWMixMemAccess(128,0,257,1)"}));
    EXPECT_EQ(Only(g.log, "CLR.SBMwMixCSCOffsetSet"), (Log{"CLR.SBMwMixCSCOffsetSet(-200,-100)"}));
    EXPECT_EQ(Only(g.log, "CLR.SBMwMixCSCCoefficientsSet"), (Log{"CLR.SBMwMixCSCCoefficientsSet(2048,0)"}));
    EXPECT_EQ(g.r->hppActive, 1);
    EXPECT_EQ(g.r->hppGridRows, 6);
    EXPECT_EQ(g.r->hppGridStride, 264);
    // An identity curve under identity maps has slope 1 (1024) at every node.
    ASSERT_NE(g.r->hppGridBuffer, nullptr);
    u16 const* out = static_cast<u16 const*>(g.r->hppGridBuffer->address[0]);
    EXPECT_EQ(out[16], 1024);
    EXPECT_EQ(out[5 * 132 + 3 * 33 + 16], 1024);
    // Seven rows of a six-row LTM grid: refused.
    cfg.rows = 7;
    g.log.clear();
    g.a->SBMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "CLR.HPP"), (Log{"CLR.HPPBypass(1)"}));
    if (g.r->hppGridBuffer != nullptr) g.r->hppGridBuffer->Release();
    g.r->hppGridBuffer = nullptr;
    delete g.r->hppGridPool;
    g.r->hppGridPool = nullptr;
    d->ltmGainGrid = nullptr;
    if (ownMisc) {
      delete AlgoMisc::mpInstance;
      AlgoMisc::mpInstance = nullptr;
    }
  });
}

TEST_F(AlgoRawSetupOnBoard, TemporalFilterBypassesTheFirstFrameAfterEnablingAndFiltersTheSecond) {
  OnBoard(this, [](Rig& g) {
    g.r->ctfConfigFlag = 1;
    g.r->cameraId = 4;
    u64 times[2] = {1000, 34333};
    for (u32 i = 0; i < 2; ++i) {
      Frame f;
      f.R()->frameTimestamp = times[i];
      f.R()->sourceWidth = 4000;
      f.R()->sourceHeight = 3000;
      f.R()->scaledWidth = 2000;
      f.R()->scaledHeight = 1500;
      g.log.clear();
      g.a->CTFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(Only(g.log, "NOI.CTFBypass"), (Log{i == 0 ? "NOI.CTFBypass(1)" : "NOI.CTFBypass(0)"}));
      EXPECT_EQ(Only(g.log, "NOI.CTFConfig"), (Log{"NOI.CTFConfig(0,0,1,0,2)"}));
      EXPECT_EQ(Only(g.log, "NOI.CTFProcess"),
                (Log{i == 0 ? "NOI.CTFProcess(4,2000,1500,1000,1000,0,256,0,1)"
                            : "NOI.CTFProcess(4,2000,1500,34333,1000,0,256,0,1)"}));
    }
    EXPECT_EQ(g.r->ctfFrameCounter, 2u);
    // A still step bypasses it, as does the filter disabled.
    Frame f;
    f.x.kind = 2;
    g.log.clear();
    g.a->CTFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"NOI.CTFBypass(1)"}));
  });
}

// The chroma-filter knob follows the frame's lux through the lux table,
// holds while the host suspends the adaptation, and a re-processed frame
// keeps its stored knob.
TEST_F(AlgoRawSetupOnBoard, ChromaKnobFollowsTheLuxTableUnlessSuspended) {
  OnBoard(this, [](Rig& g) {
    sAlgoControlChDescr* d = g.a->Descriptor(kCh);
    ASSERT_NE(d->luxCtrl, nullptr);
    sLATable t{};
    t.count = 2;
    t.lightLevel[0] = 100, t.lightLevel[1] = 300;
    t.knobLevel[0] = 40, t.knobLevel[1] = 240;
    ASSERT_EQ(d->luxCtrl->SetLATable(kLACNF, &t), 0);
    ASSERT_EQ(d->luxCtrl->SetMode(kLACNF, 1), 0);
    d->luxCtrl->SetLuxScale(kLuxScaleLinear);
    struct Case {
      u16 lux;
      u8 suspend, kind;
      u8 knob;
    } cases[] = {{50, 0, 0, 40}, {200, 0, 0, 140}, {400, 0, 0, 240}, {100, 1, 0, 240}, {100, 0, 3, 9}};
    for (Case const& c : cases) {
      Frame f;
      AlgoMiscFrameMeta(f.Meta())->luxLevel = c.lux;
      f.R()->storedCnfKnob = 9;
      f.x.kind = c.kind;
      d->ctl.laSuspended[kLACNF] = c.suspend;
      g.a->NFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(g.r->cnfKnob, c.knob) << c.lux << " " << int(c.suspend);
      g.a->YSHSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      u16 level = 0;
      d->luxCtrl->GetLuxLevel(level);
      if (c.kind != 3) {
        EXPECT_EQ(level, c.lux);
      }
    }
  });
}

TEST_F(AlgoRawSetupOnBoard, LumaOnlyFramesBypassNoiseFilterSharpeningAndGetALumaMatrix) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.R()->outputColourMode = 1;
    g.r->colourRange[0] = {};
    g.r->colourRange[0].coeff[0] = 1224;
    g.r->colourRange[0].coeff[3] = -691;
    g.r->colourRange[0].coeff[8] = -333;
    g.a->NFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    g.a->YSHSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    g.a->ColorRangeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "NOI.NFBypass"), (Log{"NOI.NFBypass(1)"}));
    EXPECT_EQ(Only(g.log, "CLR.YSH"), (Log{"CLR.YSHBypass(1)"}));
    EXPECT_EQ(Only(g.log, "CLR.CSCCoefficientsSet"), (Log{"CLR.CSCCoefficientsSet(1224,0,0,0,0)"}));
    EXPECT_EQ(Only(g.log, "RAW.PostLTMCSC1"), (Log{"RAW.PostLTMCSC1CoefficientsSet(1224,0,0)"}));
    // The first frame runs the noise filter with the BT.601 matrix (and the
    // lux controller's manual chroma knob).
    EXPECT_EQ(Only(g.log, "NOI.NFProcess"), (Log{"NOI.NFProcess(0,0,128,256,256,256,0,0,0,1224,-333)"}));
    // Colour output keeps the whole matrix; a held frame changes nothing.
    g.log.clear();
    f.R()->outputColourMode = 0;
    g.a->ColorRangeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "CLR.CSCCoefficientsSet"), (Log{"CLR.CSCCoefficientsSet(1224,0,0,-691,-333)"}));
    g.log.clear();
    g.s->processingUpdateDue = 0;
    g.a->ColorRangeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(g.log.empty());
  });
}

// A frame processed again takes the colour range stored with it, full range
// when it has none, whatever the channel's video range is.
TEST_F(AlgoRawSetupOnBoard, AFrameProcessedAgainTakesItsStoredColourRange) {
  OnBoard(this, [](Rig& g) {
    CAlgoControlVuno::ColourRangeFromMode(1, &g.r->colourRange[0]);
    struct {
      u32 mode;
      u64 valid;
      char const* coefficients;
    } const cases[] = {{2, 1, "CLR.CSCCoefficientsSet(748,2516,254,-412,-165)"},
                       {2, 0, "CLR.CSCCoefficientsSet(1225,2404,467,-691,-333)"},
                       {7, 1, "CLR.CSCCoefficientsSet(1225,2404,467,-691,-333)"}};
    for (auto const& c : cases) {
      Frame f;
      f.x.kind = 3;
      f.R()->storedColourRangeMode = c.mode;
      f.R()->storedColourRangeValid = c.valid;
      g.log.clear();
      g.a->ColorRangeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(Only(g.log, "CLR.CSCCoefficientsSet"), (Log{c.coefficients})) << c.mode << " " << c.valid;
    }
    Frame f;  // a live frame: the channel's video range
    g.log.clear();
    g.a->ColorRangeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "CLR.CSCCoefficientsSet"), (Log{"CLR.CSCCoefficientsSet(1052,2065,401,-607,-293)"}));
  });
}

TEST(AlgoColourArithmetic, MatrixScaleAndGlobalGain) {
  struct {
    i16 c;
    bool half;
    i16 want;
  } ccm[] = {{4096, false, 4702}, {4096, true, 2351}, {-4096, false, -4702}, {-4096, true, -2351},
             {0, false, 0},
             // Coefficients the scale would push past 16 bits saturate.
             {32767, false, 32767}, {-32768, false, -32768}, {32767, true, 16383}};
  for (auto const& c : ccm) EXPECT_EQ(AlgoRawSetup::CcmScale(c.c, c.half), c.want) << c.c << " " << c.half;
  EXPECT_EQ(AlgoRawSetup::GocGain(256, 0x1000, false, false, 0), 0xFFFF);  // saturated
  EXPECT_EQ(AlgoRawSetup::GocGain(256, 0x100, false, false, 0), 0x1000);
  // HDR with local tone mapping bypassed applies the ratio (1 << 13 = 1.0).
  EXPECT_EQ(AlgoRawSetup::GocGain(256, 0x100, true, true, 1u << 14), 0x2000);
  EXPECT_EQ(AlgoRawSetup::GocGain(256, 0x100, true, false, 1u << 14), 0x1000);
}

TEST_F(AlgoRawSetupOnBoard, ColourMatrixByModeAndGlobalGain) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    i16 awb[9] = {4096, -100, 0, 0, 4096, 0, 0, 0, 4096};
    std::memcpy(f.R()->awbCcm, awb, sizeof awb);
    g.a->CCMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"NOI.CSCCoefficientsSet(7,4702,-114,4702)"}));
    // Hold: the last matrix though the frame's differs.
    g.log.clear();
    g.r->ccmManualMode = 1;
    awb[0] = 0;
    std::memcpy(f.R()->awbCcm, awb, sizeof awb);
    g.r->halfScaleColour = 1;
    g.a->CCMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"NOI.CSCCoefficientsSet(7,2351,-57,2351)"}));
    g.log.clear();
    g.a->Descriptor(kCh)->gocGainScale = 256;  // the LTM set-up's scale
    f.F()->ispGain = 0x1000;
    g.a->GOCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.GOC1GainsSet(65535,65535,65535)"}));
  });
}

TEST_F(AlgoRawSetupOnBoard, ToneCurveWrittenOnChangeOnly) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    for (u32 i = 0; i < 257; ++i) g.r->defaultToneCurve[i] = u16(i * 4);
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.GammaMemAccess(0,1024,257,1)"}));
    g.log.clear();
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(g.log.empty()) << "unchanged curve not rewritten";
    // Manual mode writes the host's curve every frame.
    g.r->toneCurveManualMode = 2;
    g.r->manualToneCurve[256] = 999;
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.GammaMemAccess(0,999,257,1)"}));
    // A replayed frame writes its section 8 curve.
    g.log.clear();
    f.F()->frameSource = 6;
    f.Put<u16>(8, 0x24 + 2 * 256, 777);
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.GammaMemAccess(0,777,257,1)"}));
    // Re-processing: the stored curve when its buffer holds a whole one,
    // else the default.
    f.F()->frameSource = 0;
    f.x.kind = 3;
    std::vector<u8> stored(514);
    stored[512] = 0x34;
    stored[513] = 0x12;
    CBuffer sb{nullptr, false};
    Frame::Attach(&sb, stored);
    f.R()->storedToneCurve = u64(uintptr_t(&sb));
    g.log.clear();
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.GammaMemAccess(0,4660,257,1)"}));
    std::vector<u8> shortCurve(100);
    Frame::Attach(&sb, shortCurve);
    g.log.clear();
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.GammaMemAccess(0,1024,257,1)"}));
  });
}

}  // namespace

namespace {

// The set-up table's entry points take the frame from its entry: metadata
// (buffer 1), host metadata (2), lens shading (4) and the extra info.
TEST_F(AlgoRawSetupOnBoard, EntryPointsTakeTheFrameFromItsEntry) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    f.x.kind = 3;
    f.x.width = 4032;
    f.x.height = 3024;
    std::vector<u8> lsc(sizeof(sLensShadingMeta));
    CBuffer lb{nullptr, false};
    Frame::Attach(&lb, lsc);
    sEntry e = setupbench::FrameEntry(5, &f.mb, &f.hb, f.x);
    e.buffRef.buffers[4] = &lb;
    f.F()->frameSource = 5;
    f.Sec(7)[240] = 1;  // the host override reaches BLC only through buffer 2
    g.r->hostBlc.postOffset[0] = 5;
    f.R()->blc.postOffset[0] = 5;
    // The sizes come from the image-size set-up's share of the descriptor.
    sAlgoControlChDescr* d = g.a->Descriptor(kCh);
    d->sizesValid = 1;
    d->dualRsclActive = 1;
    d->rawInW = 4000;
    d->rawInH = 3000;
    d->rsclInW = 2064;
    d->rsclInH = 3000;
    d->rsclHalfW = 2000;
    EXPECT_EQ(g.a->RsclCropMergeSetup(kCh, &e), 0);
    EXPECT_EQ(Only(g.log, "RAW.DualRsclMergeConfig"), (Log{"RAW.DualRsclMergeConfig(1,1032,3000,1032,3000,0,1000,32,1032)"}));
    EXPECT_EQ(g.r->rsclCrop[1].x, 1936u);
    EXPECT_EQ(g.a->BLCSetup(kCh, &e), 0);
    EXPECT_EQ(f.R()->blc.postOffset[0], 0) << "kind 3 from the extra info picks the frame's own record";
    EXPECT_EQ(g.r->hostBlc.postOffset[0], 5);
    g.log.clear();
    EXPECT_EQ(g.a->LSCSetup(kCh, &e), 0);
    EXPECT_EQ(Only(g.log, "LSC.Enable"), (Log{"LSC.Enable(1)", "LSC.Enable(0)"}));
    // An entry without its metadata: nothing programmed, nothing failed.
    sEntry empty{};
    empty.type = CLIST_MSG_BUFFREF;
    g.log.clear();
    EXPECT_EQ(g.a->RNFSetup(kCh, &empty), 0);
    EXPECT_EQ(g.a->LSCSetup(kCh, nullptr), 0);
    EXPECT_TRUE(g.log.empty());
  });
}

}  // namespace

namespace {

// The multi-step still sequence through FSCL: multi-band level and flags,
// SBS per step, the step flags for the host and the processing-mode word.
TEST_F(AlgoRawSetupOnBoard, FullResolutionScalerThroughTheMultiStepSequence) {
  struct Step {
    u32 index;
    std::string mbnrSetup, sbs;
    u8 flags[3];
    u32 modeWord;
  } steps[] = {
      {0, "RAW.MBNRSetup(3,0,0)", "RAW.SBSSetup(0,0,1)", {0, 1, 1}, 15},
      {1, "RAW.MBNRSetup(2,0,1)", "RAW.SBSSetup(0,1,1)", {1, 1, 1}, 21},
      {3, "RAW.MBNRSetup(0,0,1)", "RAW.SBSSetup(0,1,1)", {1, 1, 1}, 21},
      {4, "RAW.MBNRSetup(0,1,1)", "RAW.SBSBypass(1)", {1, 1, 0}, 21},
  };
  OnBoard(this, [&](Rig& g) {
    g.r->sbsActive = 1;
    g.r->mbnrEnable[1] = 1;
    g.r->mbnrConfig[1][0] = 1;
    g.r->nrUseCase = 1;
    g.r->rnfRadiusScale = 3;
    g.r->multiStepActive = 1;
    g.r->multiStepMode = 1;
    for (u32 q = 1; q < 5; ++q) g.r->mbnrConfig[1][1 + 2 * q] = g.r->mbnrConfig[1][2 + 2 * q] = 128;
    g.s->wbg->GainSet(1, 0x2000);
    bool const ownMisc = AlgoMisc::mpInstance == nullptr;
    if (ownMisc) AlgoMisc::CreateInstance();
    for (Step const& st : steps) {
      SCOPED_TRACE(st.index);
      Frame f;
      f.R()->frameCount = 10;
      g.r->multiStepIndex = st.index;
      g.log.clear();
      g.a->FSCLSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(Only(g.log, "RAW.MBNRSetup"), (Log{st.mbnrSetup}));
      EXPECT_EQ(Only(g.log, "RAW.SBS"), (Log{st.sbs}));
      EXPECT_EQ(Only(g.log, "RAW.MBNRConfig"), (Log{"RAW.MBNRConfig(128," + std::to_string(st.index) + ")"}));
      // The white-balanced conversion (R at twice unity halves its row) and
      // the step's kernels: step 0 has no strength (a centre of 64 alone, no
      // chroma kernel); strength 128 gives sigma 0.9 (luma) and 1.8 (chroma).
      EXPECT_EQ(Only(g.log, "RAW.MBNRCSC2"), (Log{"RAW.MBNRCSC2CoeffSet(2048,4096,4096)"}));
      EXPECT_EQ(Only(g.log, "RAW.MBNRNFCoeffSet"),
                (Log{st.index == 0 ? "RAW.MBNRNFCoeffSet(64,0,0,0)" : "RAW.MBNRNFCoeffSet(64,35,64,55)"}));
      EXPECT_EQ(std::vector<u8>(g.r->mbnrStepFlags, g.r->mbnrStepFlags + 3),
                std::vector<u8>(st.flags, st.flags + 3));
      EXPECT_EQ(g.r->processingModeWord, st.modeWord);
      EXPECT_EQ(g.r->sbmUpdateDue, 1) << "the still path refreshes SBM";
      EXPECT_EQ(g.r->mbnrConfigDirty, 1);
    }
    if (ownMisc) {
      delete AlgoMisc::mpInstance;
      AlgoMisc::mpInstance = nullptr;
    }
  });
}

}  // namespace

namespace {

// The static table: a stored frame selects its own by identifier, a video
// frame takes table A.
TEST_F(AlgoRawSetupOnBoard, StaticTableSelectedByTheStoredFramesIdentifier) {
  OnBoard(this, [](Rig& g) {
    auto E = [](u32 row, u32 col) { return row << 13 | col; };
    static u32 tableA[3] = {E(10, 10), E(10, 3000), E(20, 100)};
    static u32 tableB[2] = {E(1, 1), E(2, 2)};
    g.r->dpcTableA = tableA;
    g.r->dpcTableABytes = sizeof tableA;
    g.r->dpcTableAId = 7;
    g.r->dpcTableB = tableB;
    g.r->dpcTableBBytes = sizeof tableB;
    g.r->dpcTableBId = 9;
    g.r->dpcEnable = 1;
    Frame f;
    f.x.kind = 3;
    f.R()->staticTableFlag = 1;
    f.R()->staticTableId = 9;
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->dpcTableSel, tableB);
    EXPECT_EQ(g.r->dpcTableSelCount, 2u);
    f.R()->staticTableId = 8;
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->dpcTableSel, nullptr) << "an unknown table selects none";
    f.x.kind = 0;
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.r->dpcTableSel, tableA);
  });
}

}  // namespace

namespace {

// The call that points raw scaler i at its list: the device address of its
// list buffer (where the raw scaler's read finds it).
Log ListAt(Rig& g, u32 i) {
  u32 const a = CDMADrv::PhysicalAddress(uintptr_t(g.r->staticList[i]->address[0]), 4);
  return Log{"RSCL" + std::to_string(i) + ".DPCInputStaticTableConfig(" + std::to_string(a) + ")"};
}

// With dual raw scaling each raw scaler's list is table A cut to its crop,
// and the two crops alternate in the stored window, so both lists are
// rebuilt every frame; single raw scaling keeps an unchanged window's list.
TEST_F(AlgoRawSetupOnBoard, StaticListsPerRawScalerCrop) {
  OnBoard(this, [](Rig& g) {
    auto E = [](u32 row, u32 col) { return row << 13 | col; };
    static u32 tableA[3] = {E(10, 10), E(10, 3000), E(20, 100)};
    g.r->dpcTableA = tableA;
    g.r->dpcTableABytes = sizeof tableA;
    g.r->dpcEnable = 1;
    unsigned long size[1] = {64}, align[1] = {64}, stride[1] = {0};
    g.r->staticListPool = new CBufferPoolStatic("StaticDPC", nullptr, 4, 1, size, align, stride);
    g.r->dualRscl = 1;
    g.r->rsclCrop[0] = {0, 0, 2064, 3000};
    g.r->rsclCrop[1] = {1936, 0, 2064, 3000};
    Frame f;
    for (int frame = 0; frame < 2; ++frame) {
      g.log.clear();
      g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(Only(g.log, "RSCL0.DPCInputStaticTableConfig"), ListAt(g, 0));
      EXPECT_EQ(Only(g.log, "RSCL1.DPCInputStaticTableConfig"), ListAt(g, 1));
      EXPECT_EQ(g.r->staticListCount[0], 2u);
      EXPECT_EQ(g.r->staticListCount[1], 1u);
    }
    ASSERT_NE(g.r->staticList[1], nullptr);
    u32 const* l1 = static_cast<u32 const*>(g.r->staticList[1]->address[0]);
    EXPECT_EQ(l1[0], E(10, 3000 - 1936));
    EXPECT_EQ(g.r->staticListReady[0] + g.r->staticListReady[1], 2);

    // Single raw scaling: a window at the origin copies the table; the same
    // window next frame keeps its list.
    g.r->dualRscl = 0;
    u32 iw[4] = {0, 0, 4032, 3024};
    std::memcpy(f.F()->imageWindow, iw, sizeof iw);
    g.log.clear();
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RSCL0.DPCInputStaticTableConfig"), ListAt(g, 0));
    EXPECT_EQ(g.r->staticListCount[0], 3u);
    g.log.clear();
    g.a->PDCSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(Only(g.log, "RSCL0.DPCInputStaticTableConfig").empty());
    EXPECT_EQ(g.r->staticListReady[0], 1);
  });
}

}  // namespace

// ---- the host report read back by a replayed frame ----

// Drivers that report the raw noise filter and the gamma block running, as
// the host report asks them.
class RunningRaw : public rawtest::RecRaw {
 public:
  using RecRaw::RecRaw;
  bool IsRNFBypass() const override { return false; }
};
class RunningClr : public rawtest::RecClr {
 public:
  using RecClr::RecClr;
  bool IsGammaBypass() const override { return false; }
};

// What the host-metadata step writes for a live frame is what the replay
// set-ups read back: the raw noise filter, the noise filter, sharpening and
// the tone curve are programmed alike from the record alone.
TEST_F(AlgoRawSetupOnBoard, ReplayedFrameReadsWhatTheHostReportWrote) {
  OnBoard(this, [](Rig& g) {
    auto* raw = new RunningRaw(g.a, &g.log);
    auto* clr = new RunningClr(g.a, &g.log);
    g.s->rawProc = raw, g.s->clrProc = clr;
    sAlgoControlChDescr* d = g.a->Descriptor(kCh);
    d->drivers[kDrvRawProc] = raw;
    d->drivers[kDrvNoiProc] = g.noi;
    d->drivers[kDrvClrProc] = clr;
    std::vector<u16> curve(257);
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(3 * i + 1);
    CBuffer curveBuf{nullptr, false};
    void* addr[1] = {curve.data()};
    unsigned long size[1] = {curve.size() * 2}, stride[1] = {0};
    curveBuf.Assign(0, 1, addr, size, stride);
    d->gammaCurve = &curveBuf;

    g.r->rnfEnable = 1, g.r->rnfStrength[0] = 41, g.r->rnfConfig[0] = 1, g.r->rnfConfig[1] = 0;
    g.r->nfKnob = 5, g.r->cnfKnob = 6, g.r->cnfEnable = 1, g.r->sharpenKnob[0] = 9;
    g.r->sbsActive = 1;  // area ratio 256 on both sides
    Frame f;
    u32 const sections = kHostMetaSections;  // the host report looks sections up through the count
    std::memcpy(f.host.data() + offsetof(sCIspMetaDataSharedHeader, sectionCount), &sections, 4);
    f.F()->sensorGainA = 0x210, f.F()->sensorGainB = 0x190, f.F()->ispGain = 0x130;
    f.R()->levelA = 31, f.R()->levelB = 47, f.R()->nfParamA = 0x5150, f.R()->nfParamB = 0x6160;
    f.R()->wbGainsNoise[0] = 0x400, f.R()->wbGainsNoise[2] = 0x500;
    auto live = [&] {
      g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      g.a->NFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      g.a->YSHSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    };
    live();
    Log const wanted = Only(g.log, "RAW.RNFProcess"), nf = Only(g.log, "NOI.NFProcess");
    Log const ysh = Only(g.log, "CLR.YSHProcess"), cnf = Only(g.log, "NOI.EnableCNF");
    ASSERT_EQ(wanted.size(), 1u);
    ASSERT_EQ(nf.size(), 1u);
    ASSERT_EQ(ysh.size(), 1u);
    g.a->UpdateHostMetaData(kCh, &f.mb, &f.hb, &f.x);

    // The same frame again, now replayed from its record with other live values.
    g.log.clear();
    f.F()->frameSource = 5;
    f.F()->sensorGainA = f.F()->sensorGainB = f.F()->ispGain = 0x100;
    f.R()->levelA = f.R()->levelB = 0;
    f.R()->nfParamA = f.R()->nfParamB = 0;
    g.r->rnfStrength[0] = 0, g.r->nfKnob = 0, g.r->cnfKnob = 0, g.r->sharpenKnob[0] = 0;
    live();
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "RAW.RNFProcess"), wanted);
    Log const config = Only(g.log, "RAW.RNFConfig");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].substr(0, 18), "RAW.RNFConfig(1,0,");
    EXPECT_EQ(Only(g.log, "NOI.NFProcess"), nf);
    EXPECT_EQ(Only(g.log, "NOI.EnableCNF"), cnf);
    EXPECT_EQ(Only(g.log, "CLR.YSHProcess"), ysh);
    EXPECT_EQ(Only(g.log, "CLR.GammaMemAccess"), (Log{"CLR.GammaMemAccess(1,769,257,1)"}));
  });
}

// ---- commands that set what these set-ups read ----

// An argument block as a proxy fills it: channel, deferred flag, arguments.
struct CmdArgs {
  u8 b[156] = {};
  explicit CmdArgs(u64 ch) { std::memcpy(b, &ch, 8); }
  template <typename T>
  CmdArgs& At(u32 off, T v) {
    std::memcpy(b + 16 + off, &v, sizeof v);
    return *this;
  }
  u8 Out(u32 off = 0) const { return b[16 + off]; }
};

TEST_F(AlgoRawSetupOnBoard, CommandsReachTheSetUpsAndRefuseOutOfRangeArguments) {
  OnBoard(this, [](Rig& g) {
    g.a->Descriptor(kCh)->drivers[kDrvRawProc] = g.raw;
    auto run = [&](u32 id, CmdArgs& a) { return g.a->CmdProcessor(id, sizeof a.b, 156, a.b); };
    using C = CAlgoControl;
    CmdArgs en(kCh);
    run(C::kCmdRNFEnable, en.At<u8>(0, 1));
    EXPECT_EQ(Only(g.log, "RAW.RNFBypass"), (Log{"RAW.RNFBypass(0)"})) << "programmed at once";
    CmdArgs st(kCh);
    run(C::kCmdRNFStrengthSet, st.At<u8>(0, 77).At<u32>(4, 2));
    CmdArgs sh(kCh), nf(kCh), cnf(kCh);
    run(C::kCmdSHKnobSet, sh.At<u8>(0, 12).At<u32>(4, 0));
    run(C::kCmdNFKnobSet, nf.At<u8>(0, 13));
    run(C::kCmdCNFEnable, cnf.At<u8>(0, 1).At<u8>(1, 1));
    CmdArgs mb(kCh), mc(kCh);
    run(C::kCmdMBNREnable, mb.At<u32>(0, 1).At<u8>(4, 1).At<u32>(8, 0));
    run(C::kCmdMBNRConfig, mc.At<u8>(0, 40).At<u8>(1, 41).At<u8>(2, 4).At<u32>(4, 0));
    EXPECT_EQ(g.r->rnfEnable, 1);
    EXPECT_EQ(g.r->rnfStrength[2], 77);
    EXPECT_EQ(g.r->sharpenKnob[0], 12);
    EXPECT_EQ(g.r->nfKnob, 13);
    EXPECT_EQ(g.r->cnfEnableStill, 1);
    EXPECT_EQ(g.r->cnfEnable, 0);
    EXPECT_EQ(g.r->mbnrEnable[0], 1) << "mode 1 runs the hardware";
    EXPECT_EQ(g.r->mbnrConfig[0][0], 1) << "the flag";
    EXPECT_EQ(g.r->mbnrConfig[0][9], 40) << "level 4's pair";
    EXPECT_EQ(g.r->mbnrConfig[0][10], 41);
    EXPECT_EQ(g.r->mbnrConfigDirty, 1);
    CmdArgs get(kCh);
    run(C::kCmdMBNRConfigGet, get.At<u32>(0, 0));
    u32 mode = 0;
    std::memcpy(&mode, get.b + 20, 4);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(get.b[20 + 4 + 1 + 8], 40) << "the record as the host report carries it";

    // A flash frame of the still use case runs the filter at its strength.
    Frame f;
    g.r->nrUseCase = 1;
    f.R()->mainFlash = 1;
    g.log.clear();
    g.a->RNFSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    Log const p = Only(g.log, "RAW.RNFProcess");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].substr(0, 22), "RAW.RNFProcess(0,0,77,");

    // Refused: a use case, a level, a channel out of range, a missing table;
    // nothing changes. Getters read back.
    struct Bad {
      char const* name;
      u32 id;
      CmdArgs a;
    } bad[] = {
        {"strength use case 3", C::kCmdRNFStrengthSet, CmdArgs(kCh).At<u8>(0, 1).At<u32>(4, 3)},
        {"sharpening use case 9", C::kCmdSHKnobSet, CmdArgs(kCh).At<u8>(0, 1).At<u32>(4, 9)},
        {"MBNR level 5", C::kCmdMBNRConfig, CmdArgs(kCh).At<u8>(0, 1).At<u8>(1, 1).At<u8>(2, 5).At<u32>(4, 0)},
        {"MBNR use case 3", C::kCmdMBNREnable, CmdArgs(kCh).At<u32>(0, 2).At<u8>(4, 0).At<u32>(8, 3)},
        {"channel 4", C::kCmdNFKnobSet, CmdArgs(4).At<u8>(0, 99)},
        {"no radial table", C::kCmdRNFRadialGainsInit, CmdArgs(kCh).At<u64>(0, 0)},
        {"unknown id", 300, CmdArgs(kCh)},
    };
    sAlgoControlChDescr const before = *g.a->Descriptor(kCh);
    for (Bad& b : bad) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(run(b.id, b.a), 0);
      EXPECT_EQ(std::memcmp(&before, g.a->Descriptor(kCh), sizeof before), 0);
    }
    CmdArgs rs(kCh), rk(kCh);
    run(C::kCmdRNFStrengthGet, rs.At<u32>(4, 2));
    run(C::kCmdNFKnobGet, rk);
    EXPECT_EQ(rs.Out(), 77);
    EXPECT_EQ(rk.Out(), 13);
  });
}

namespace {

// The back-end output commands: sizes (output 1 never has extra lines), the
// enable at once or from a frame, both outputs on, a crop per output, and an
// output beyond the scaler's refused without a change.
TEST_F(AlgoRawSetupOnBoard, BackEndOutputCommandsKeepTheOutputsSettings) {
  OnBoard(this, [](Rig& g) {
    auto run = [&](u32 id, CmdArgs& a) { return g.a->CmdProcessor(id, sizeof a.b, 156, a.b); };
    using C = CAlgoControl;
    sAlgoControlChDescr* d = g.a->Descriptor(kCh);
    CmdArgs s0(kCh), s1(kCh);
    run(C::kCmdOutputSizeSet, s0.At<u16>(0, 640).At<u16>(2, 480).At<u16>(4, 8).At<u16>(6, 704).At<u16>(8, 496).At<u32>(12, 0));
    run(C::kCmdOutputSizeSet, s1.At<u16>(0, 320).At<u16>(2, 240).At<u16>(4, 8).At<u16>(6, 320).At<u16>(8, 240).At<u32>(12, 1));
    EXPECT_EQ(d->outW[0], 640);
    EXPECT_EQ(d->outExtraH[0], 8);
    EXPECT_EQ(d->outCanvasW[0], 704);
    EXPECT_EQ(d->outH[1], 240);
    EXPECT_EQ(d->outExtraH[1], 0) << "output 1 has no extra lines";
    EXPECT_EQ(d->besChanged, 1);
    CmdArgs crop(kCh);
    run(C::kCmdScalerCropSet, crop.At<u32>(0, 8).At<u32>(4, 4).At<u32>(8, 1600).At<u32>(12, 900).At<u32>(16, 3));
    EXPECT_EQ(d->besScalerCrop[3].width, 1600u) << "crops go to 3";

    struct {
      u32 output;
      u8 on;
      u32 frame;
      u8 en0, en1, both, pending0;
      u32 enFrame0;
    } const steps[] = {
        {0, 1, 500, 0, 0, 0, 1, 500},  // from frame 500: only recorded
        {1, 1, 0, 0, 1, 0, 1, 500},    // at once
        {0, 1, 0, 1, 1, 1, 1, 500},    // at once: both on
        {0, 0, 0, 0, 1, 0, 0, 0},      // off: the pending enable is cancelled
    };
    for (auto const& s : steps) {
      CmdArgs e(kCh);
      run(C::kCmdOutputStreamEnable, e.At<u32>(0, s.output).At<u8>(4, s.on).At<u32>(8, s.frame));
      SCOPED_TRACE(testing::Message() << "output " << s.output << " on " << int(s.on) << " frame " << s.frame);
      EXPECT_EQ(d->En[0], s.en0);
      EXPECT_EQ(d->En[1], s.en1);
      EXPECT_EQ(d->besBothEn, s.both);
      EXPECT_EQ(d->besPendingEn[0], s.pending0);
      EXPECT_EQ(d->besEnFrame[0], s.enFrame0);
    }

    sAlgoControlChDescr const before = *d;
    CmdArgs bad1(kCh), bad2(kCh), bad3(kCh);
    run(C::kCmdOutputSizeSet, bad1.At<u16>(0, 1).At<u32>(12, 3));
    run(C::kCmdOutputStreamEnable, bad2.At<u32>(0, 3).At<u8>(4, 1));
    run(C::kCmdScalerCropSet, bad3.At<u32>(8, 5).At<u32>(16, 4));
    EXPECT_EQ(std::memcmp(&before, d, sizeof before), 0);
  });
}

}  // namespace

// What a streamed frame's colour path starts from when the host programs
// none of it: the record's white balance (the capture object's defaults or
// the latest result) reaches the gains and matrix set-ups, the output
// conversion is the full-range BT.601 set, and the tone curve is the base
// gamma.
TEST_F(AlgoRawSetupOnBoard, StreamedFramesTakeTheRecordsWhiteBalanceAndTheDefaultColourRange) {
  OnBoard(this, [](Rig& g) {
    Frame f;
    sMetaData* m = f.Meta();
    u16 const gains[4] = {0x1dbb, 0x1000, 0x1000, 0x23df};
    i16 const ccm[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
    std::memcpy(m->wb.gains, gains, sizeof gains);
    std::memcpy(m->wb.ccm, ccm, sizeof ccm);
    m->wb.ccmValid = 1;
    CAlgoControlVuno::FrameWhiteBalanceTake(m);
    g.a->WBGSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "WBG.GainSet"),
              (Log{"WBG.GainSet(1,7611)", "WBG.GainSet(2,9183)", "WBG.GainSet(0,4096)", "WBG.GainSet(3,4096)"}));
    g.log.clear();
    g.a->CCMSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    // 4.12 in, scaled by 65535 / 57087 for the noise block's conversion.
    EXPECT_EQ(g.log, (Log{"NOI.CSCCoefficientsSet(7,7893,-2781,7576)"}));
    // A record without gains (no white-balance block) keeps the frame's
    // own; an invalid matrix keeps the frame's matrix.
    sMetaData* n = f.Meta();
    std::memset(n->wb.gains, 0, sizeof n->wb.gains);
    f.R()->wbGains = {0x1100, 0x1000, 0x1000, 0x1200};
    n->wb.ccmValid = 0;
    n->wb.ccm[0] = 1;
    CAlgoControlVuno::FrameWhiteBalanceTake(n);
    EXPECT_EQ(f.R()->wbGains.r, 0x1100);
    EXPECT_EQ(f.R()->awbCcm[0], 6876);

    g.log.clear();
    g.a->ColorRangeSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(g.log, (Log{"CLR.CSCCoefficientsSet(1225,2404,467,-691,-333)", "RAW.PostLTMCSC1CoefficientsSet(1225,-691,-333)",
                          "CLR.CSCOffsetSet(0,0)", "CLR.CSCClipSet(0,65535)"}));
    sAlgoColourRangeSetting limited;
    CAlgoControlVuno::ColourRangeFromMode(1, &limited);
    EXPECT_EQ(limited.coeff[0], 1052);
    EXPECT_EQ(limited.outOffset[0], 4096);
    EXPECT_EQ(limited.outOffset[2], 32768);
    EXPECT_EQ(limited.highClip[1], 65535u);

    // The tone curve: the base gamma (the BT.709 transfer to 65280); a
    // default curve of zeros is not written over the block's.
    g.log.clear();
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_EQ(Only(g.log, "CLR.GammaMemAccess"), (Log{"CLR.GammaMemAccess(0,65280,257,1)"}));
    std::memset(g.r->defaultToneCurve, 0, sizeof g.r->defaultToneCurve);
    g.r->toneCurveChanged = 1;
    g.log.clear();
    g.a->ToneCurveSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    EXPECT_TRUE(Only(g.log, "CLR.GammaMemAccess").empty()) << "a curve of zeros written";
  });
}
