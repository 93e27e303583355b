// The hardware controller's channel drivers, pipe set-up and front-end
// statistics set-up, seen through recording stand-ins of the statistics
// blocks and the noise block: what is created once, the calls each frame
// makes for a table of frame sizes and crops, the gains, and the host
// metadata it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoSetupBench.h"
#include "AlgoSetupStandIn.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "service/CCameraServices.h"

void MakeProcWindowService();

namespace {

using setuptest::Log;
using setuptest::Only;

constexpr unsigned long kCh = 1;

struct Rig {
  CIspEngineClientVuno* client = nullptr;
  CAlgoControlVuno* a = nullptr;
  sAlgoSetupChannel* s = nullptr;
  setuptest::RecFEStats* fe[2] = {};
  Log log;

  // The controller with its channel bound; the statistics blocks and the
  // noise block are the recording stand-ins.
  void Build(bool bind = true) {
    ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    ASSERT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("C", nullptr, 1);
    a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
    s = a->SetupState(kCh);
    ASSERT_NE(s, nullptr);
    auto* cfg = static_cast<CIspHWRegConfigVuno*>(client->RegConfigGet());
    fe[0] = new setuptest::RecFEStats("AlgoCtrlFEStatsProcDrv01", a, cfg, 0x3000, &log);
    fe[1] = new setuptest::RecFEStats("AlgoCtrlFEStatsProcDrv01", a, cfg, 0x7000, &log);
    s->feStats[0] = fe[0];
    s->feStats[1] = fe[1];
    s->noiProc = new setuptest::RecNOI("AlgoCtrlNoiProcDrv01", a, &log);
    if (bind) {
      ASSERT_EQ(a->DownstreamInit(kCh, nullptr, nullptr, client), 0);
    }
    log.clear();
  }
  int Named(char const* name) const {
    int n = 0;
    for (int i = 0; i < a->ChildTot(); ++i) n += std::strcmp(a->Child(i)->Name(), name) == 0;
    return n;
  }
};

using AlgoSetupOnBoard = fwtest::BoardTest;

// The channel's statistics header of a block, cleared.
_FE_3A_Stats_Vuno& ClearedHeader(Rig& r, u32 block) {
  _FE_3A_Stats_Vuno* h = r.a->StatHeader(kCh, block);
  std::memset(h, 0, kFEStatHdrUsed);
  return *h;
}

// The body runs on a firmware task of a booted board, with the rig built
// (and bound unless asked otherwise).
void OnBoard(fwtest::BoardTest* t, std::function<void(Rig&)> body, bool bind = true) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        Rig r;
        r.Build(bind);
        if (!::testing::Test::HasFatalFailure()) body(r);
      },
      {}, 20 * board::kSecond));
}

// One frame: its metadata, its host metadata record (input section and AF
// section) and its extra info.
struct Frame {
  enum : u32 { kInputAt = 268, kAfAt = 268 + 1024, kHostBytes = kAfAt + 3400 };
  std::vector<u8> meta = std::vector<u8>(sizeof(sMetaData));
  std::vector<u8> host = std::vector<u8>(kHostBytes);
  CBuffer mb{nullptr, false}, hb{nullptr, false};
  sFrameExtraInfo x{};

  Frame(u32 w, u32 h, sBTRect crop = {0, 0, 0, 0}) {
    Attach(&mb, meta);
    Attach(&hb, host);
    sCIspMetaDataSharedHeader hd{};
    hd.offsets[0] = kInputAt;
    hd.offsets[3] = kAfAt;
    std::memcpy(host.data(), &hd, sizeof hd);
    sAlgoSetupFrameMeta* f = M();
    u32 iw[4] = {crop.x, crop.y, crop.width != 0 ? crop.width : w, crop.height != 0 ? crop.height : h};
    std::memcpy(f->imageWindow, iw, sizeof iw);
    u32 sw[4] = {0, 0, w, h};
    std::memcpy(f->sensorWindow, sw, sizeof sw);
    f->ispGain = 0x100;
    f->ispGain2 = 0x100;
    f->statsGain = 0x2000;
    f->gainScale = 0x100;
    f->ratioR = f->ratioB = 0x4000;
    for (size_t i = 0; i < sizeof f->chGain / sizeof f->chGain[0]; ++i) f->chGain[i] = 0x1000;
    i16 ccm[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    std::memcpy(f->ccm, ccm, sizeof ccm);
    x.width = u16(w);
    x.height = u16(h);
  }
  static void Attach(CBuffer* b, std::vector<u8>& bytes) { setupbench::AttachBytes(b, bytes); }
  sMetaData* Meta() { return reinterpret_cast<sMetaData*>(meta.data()); }
  sAlgoSetupFrameMeta* M() { return AlgoSetupFrameMeta(Meta()); }
  u8* Input() { return host.data() + kInputAt; }
  u8* Af() { return host.data() + kAfAt; }
};

void RunFEStat(Rig& r, Frame& f, CBuffer* lsc = nullptr) { r.a->FEStatSetupFrame(kCh, &f.mb, &f.hb, lsc, &f.x); }

// ---- drivers and pipe ----

TEST_F(AlgoSetupOnBoard, DriversAreCreatedOnceAndNamedAfterTheChannel) {
  OnBoard(this, [](Rig& r) {
    ASSERT_EQ(r.a->DownstreamInit(kCh, nullptr, nullptr, r.client), 0);  // a second bind
    for (char const* n : {"AlgoCtrlRawProcDrv01", "AlgoCtrlNoiProcDrv01", "AlgoCtrlClrProcDrv01",
                          "AlgoCtrlBESProcDrv01", "AlgoCtrlBEIFProcDrv01", "AlgoCtrlFDDrv01", "AlgoCtrlVisStatsDrv01"})
      EXPECT_EQ(r.Named(n), 1) << n;
    EXPECT_EQ(r.Named("AlgoCtrlFEStatsProcDrv01"), 2);
    sAlgoSetupChannel* s = r.s;
    EXPECT_EQ(r.a->HWConfig(kCh), r.client->RegConfigGet());
    for (u32 b = 0; b < 2; ++b) {
      EXPECT_EQ(s->feBlc[b], r.fe[b]->BLCDrvGet());
      EXPECT_EQ(s->feIblc[b], r.fe[b]->IBLCDrvGet());
      EXPECT_EQ(s->feAfIblc[b], r.fe[b]->AFIBLCDrvGet());
      EXPECT_EQ(s->feLsc[b], r.fe[b]->LSCDrvGet());
      EXPECT_EQ(static_cast<CISPPDPDrv*>(s->fePdp[b]), r.fe[b]->PDPDrvGet());
    }
    // The raw-processing driver's raw scalers and sub-drivers are the ones it owns.
    auto* raw = static_cast<CISPRawProcDrvVuno*>(r.a->Descriptor(kCh)->drivers[kDrvRawProc]);
    ASSERT_NE(raw, nullptr);
    for (u32 i = 0; i < 2; ++i) {
      EXPECT_EQ(s->rscl[i], raw->RawScaleGet(i));
      EXPECT_EQ(s->rsclBlc[i], raw->RawScaleGet(i)->BLCGet());
    }
    EXPECT_NE(s->rscl[0], s->rscl[1]);
    EXPECT_EQ(s->wbg, raw->WBGGet());
    EXPECT_EQ(s->rawLsc, raw->LSCGet());
    EXPECT_NE(s->lsProfile, nullptr);
    EXPECT_NE(s->adaptiveLs, nullptr);
    EXPECT_EQ(r.a->Descriptor(kCh)->drivers[kDrvFEStats1], r.fe[1]);
  });
}

TEST_F(AlgoSetupOnBoard, ABindingOnAnotherConfigurationRemakesTheDriversOnIt) {
  OnBoard(this, [](Rig& r) {
    auto* other = new CIspEngineClientVuno("C2", nullptr, 1);
    auto* cfg = static_cast<CIspHWRegConfigVuno*>(other->RegConfigGet());
    ASSERT_NE(cfg, r.client->RegConfigGet());
    ASSERT_EQ(r.a->DownstreamInit(kCh, nullptr, nullptr, other), 0);
    sAlgoSetupChannel* s = r.s;
    EXPECT_EQ(s->rawProc->RegConfig(), cfg);
    EXPECT_EQ(r.Named("AlgoCtrlRawProcDrv01"), 1);  // the old ones are gone
    EXPECT_EQ(r.Named("AlgoCtrlFEStatsProcDrv01"), 2);
    EXPECT_EQ(r.Named("AlgoCtrlNoiProcDrv01"), 1);
    r.fe[0] = r.fe[1] = nullptr;
    EXPECT_EQ(r.a->Descriptor(kCh)->drivers[kDrvFEStats0], s->feStats[0]);
    EXPECT_EQ(r.a->Descriptor(kCh)->drivers[kDrvRawProc], s->rawProc);
    // Its raw scalers write into the new configuration.
    s->rscl[1]->FHSConfig(4000, 2000);
    u32 v = 0;
    cfg->ReadRegValue(0x6AF4, &v);
    EXPECT_EQ(v, 0x20000u);
  });
}

TEST_F(AlgoSetupOnBoard, BindRefusesAMissingClientOrChannel) {
  OnBoard(this, [](Rig& r) {
    EXPECT_EQ(r.a->DownstreamInit(kCh, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(r.a->DownstreamInit(4, nullptr, nullptr, r.client), -1);
    EXPECT_EQ(r.Named("AlgoCtrlRawProcDrv01"), 0);
    EXPECT_TRUE(r.log.empty());
  }, false);
}

TEST_F(AlgoSetupOnBoard, PipeInitSetsTheTemporalFilterAndEachBlocksOwnBases) {
  OnBoard(this, [](Rig& r) {
    // The host disabled the temporal filter and configured it before binding.
    r.s->ctfConfig[0] = 7;
    r.s->ctfConfig[1] = 9;
    r.s->ctfFlag = 1;
    r.s->ctfBypass = 1;
    i16 own[9] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    r.fe[1]->CCMCoefficientsSet(own);
    i16 first[9];
    r.fe[0]->CCMCoefficientsGet(first);
    r.log.clear();
    ASSERT_EQ(r.a->DownstreamInit(kCh, nullptr, nullptr, r.client), 0);
    EXPECT_EQ(r.log, (Log{"CTFConfig(7,9,1,0,0)", "CTFBypass(1)", "CTFChromaCoeffInOutSet(18,-2,0,16,9,0,-1,0)"}));
    sAlgoStatBlock const& b0 = r.s->stats[0];
    sAlgoStatBlock const& b1 = r.s->stats[1];
    EXPECT_EQ(std::memcmp(b1.ccmBase, own, sizeof own), 0);
    EXPECT_EQ(std::memcmp(b0.ccmBase, first, sizeof first), 0);
    for (sAlgoStatBlock const* b : {&b0, &b1}) {
      EXPECT_EQ((std::vector<i16>(b->lumaWeights, b->lumaWeights + 3)), (std::vector<i16>{4899, 9617, 1868}));
      for (auto const& row : b->afHorzBase)
        EXPECT_EQ((std::vector<i16>(row, row + 4)), (std::vector<i16>{-871, -1149, -1358, 6757}));
    }
  }, false);
}

// A frame at 32 times ISP gain (twice what the block's gain stage takes)
// doubles both statistics matrices; a second set-up of the channel on the
// same configuration must not take those doubled matrices for its bases.
TEST_F(AlgoSetupOnBoard, ASecondSetUpKeepsTheBasesTheFramesScaled) {
  OnBoard(this, [](Rig& r) {
    i16 const ccm[9] = {100, 0, 0, 0, 200, 0, 0, 0, 300}, csc2[9] = {11, 0, 0, 0, 22, 0, 0, 0, 33};
    r.fe[0]->CCMCoefficientsSet(ccm);
    r.fe[0]->csc2CoefficientsSet(csc2);
    ASSERT_EQ(r.a->DownstreamInit(kCh, nullptr, nullptr, r.client), 0);
    Frame f(1920, 1080);
    f.M()->ispGain = 0x2000;
    // One frame's writes of both matrices.
    auto frame = [&] {
      r.s->stats[0].inUse = 1;
      r.s->statisticsUpdateDue = 1;
      r.log.clear();
      RunFEStat(r, f);
      Log both = Only(r.log, "CCMCoefficientsSet");
      for (std::string const& c : Only(r.log, "csc2CoefficientsSet")) both.push_back(c);
      return both;
    };
    Log const first = frame();
    EXPECT_EQ(first, (Log{"CCMCoefficientsSet(200,0,0,0,400,0,0,0,600)", "csc2CoefficientsSet(22,44,66)"}));
    for (int setUp = 2; setUp <= 3; ++setUp) {
      ASSERT_EQ(r.a->DownstreamInit(kCh, nullptr, nullptr, r.client), 0);
      EXPECT_EQ(frame(), first) << "set-up " << setUp;
    }
    EXPECT_EQ(std::memcmp(r.s->stats[0].ccmBase, ccm, sizeof ccm), 0);
    EXPECT_EQ(std::memcmp(r.s->stats[0].csc2Base, csc2, sizeof csc2), 0);
  }, false);
}

// ---- decimation, crop and windows ----

TEST(AlgoControlSetup, RegionsInBlockCoordinates) {
  struct Case {
    sBTRect region, crop;
    u32 hdec, vdec;
    std::vector<u32> want;
  } const cases[] = {
      {{100, 60, 1000, 500}, {0, 0, 0, 0}, 1, 1, {48, 28, 548, 280}},
      {{100, 60, 1000, 500}, {0, 0, 0, 0}, 0, 0, {100, 60, 1100, 560}},
      // Right edge left of the crop origin: the minimum of 8, never negative.
      {{10, 10, 20, 20}, {200, 200, 640, 480}, 0, 0, {0, 0, 8, 8}},
      {{10, 10, 20, 20}, {200, 200, 640, 480}, 1, 1, {0, 0, 4, 4}},
      // Clipped to the crop's size.
      {{0, 0, 4000, 3000}, {100, 50, 1920, 1080}, 1, 0, {0, 0, 960, 1080}},
  };
  for (auto const& c : cases) {
    u32 out[4];
    AlgoSetup::RegionToBlock(c.region, c.crop, c.hdec, c.vdec, out);
    EXPECT_EQ(std::vector<u32>(out, out + 4), c.want) << c.region.x << "," << c.crop.x << " dec " << c.hdec;
  }
}

// For a table of frame sizes and crops: what a change of crop or decimation
// programs, and that an unchanged frame programs nothing.
TEST_F(AlgoSetupOnBoard, DecimationAndCropForFrameSizesAndCrops) {
  struct Case {
    u32 w, h;
    sBTRect crop;
    u8 hdec, vdec;
    Log want;
  } const cases[] = {
      {1920, 1080, {0, 0, 0, 0}, 0, 0,
       {"DecimationConfig(0,0)", "AFWindowCongfig(0,96,52,1824,1020)", "HistogramRegionSet(0,0,1920,1080)",
        "SDECRegionSet(0,0,1920,1080)"}},
      {4032, 3024, {16, 12, 4000, 3000}, 1, 1,
       {"DecimationConfig(1,1)", "AFWindowCongfig(0,40,20,904,504)", "HistogramRegionSet(0,0,2000,1500)",
        "SDECRegionSet(0,0,4000,3000)"}},
      // The AF window fills the crop's height, leaving no room for the
      // bottom margin: refused, not wrapped.
      {1280, 720, {320, 180, 640, 360}, 1, 0,
       {"DecimationConfig(1,0)", "HistogramRegionSet(0,0,320,360)", "SDECRegionSet(0,0,640,360)"}},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      sAlgoStatBlock& b = r.s->stats[0];
      sAlgoControlStatsStream& st = *r.a->StatStream(kCh, 0);
      b = sAlgoStatBlock{};
      r.log.clear();
      b.reqHdec = c.hdec;
      b.reqVdec = c.vdec;
      b.decimationChanged = 1;
      st.afReq[0] = {96, 56, 1728, 968};
      b.regions[5] = {0, 0, c.w, c.h};
      Frame f(c.w, c.h, c.crop);
      r.a->StatDecimationProcess(kCh, 0, f.Meta());
      Log calls;
      for (auto const& s : r.log)
        if (s.rfind("FPNS", 0) != 0 && s.rfind("StatsAF", 0) != 0) calls.push_back(s);
      EXPECT_EQ(calls, c.want) << c.w << "x" << c.h;
      EXPECT_EQ(st.decX, c.hdec);
      EXPECT_EQ(b.decimationChanged, 0);
      r.log.clear();
      r.a->StatDecimationProcess(kCh, 0, f.Meta());  // same crop, same decimation
      EXPECT_TRUE(r.log.empty());
      r.a->StatDecimationProcess(kCh, 3, f.Meta());  // no such block
      EXPECT_TRUE(r.log.empty());
    }
  });
}

TEST_F(AlgoSetupOnBoard, TilesThumbnailsAndLocalHistogramFollowTheDecimation) {
  OnBoard(this, [](Rig& r) {
    sAlgoStatBlock& b = r.s->stats[0];
    sAlgoControlStatsStream& st = *r.a->StatStream(kCh, 0);
    st.fullW = 2000;
    st.fullH = 1000;
    b.reqHdec = b.reqVdec = 1;
    b.tileWidth = 100;
    b.tileHeight = 40;
    b.regions[7] = {0, 0, 2000, 1000};
    // A thumbnail grid of 16 blocks of 100 from x = 100 runs 700 past the
    // decimated width (1000): moved left to end there, but not past 0.
    b.thumbBlockWidth = 200;
    b.thumbBlockHeight = 100;
    b.regions[9] = {200, 0, 3200, 1000};
    b.localHistBlockWidth = 250;
    b.localHistBlockHeight = 250;
    b.regions[10] = {0, 0, 1000, 1000};
    b.regions[2] = {8, 8, 400, 200};
    b.regions[11] = {0, 0, 800, 400};
    b.fpns.values[0] = 400;  // horizontal coordinates shift by hdec, vertical by vdec
    b.fpns.values[4] = 200;
    b.lscGrid[0] = 63;  // cells of 64 x 32
    b.lscGrid[1] = 31;
    b.lscGrid[2] = 100;
    b.lscGrid[3] = 50;
    b.lscGrid[4] = 64;
    b.lscGrid[5] = 32;
    r.a->DecimationAndCropUpdate(kCh, 0);
    EXPECT_EQ(Only(r.log, "Tile"), (Log{"TileRegisonSet(0,0,960,500)", "TileIntervalSet(20,48)"}));
    EXPECT_EQ(Only(r.log, "Thumbnail"),
              (Log{"ThumbnailRegionSet(0,0,1000,500)", "ThumbnailDownsampleFactorSet(100,50)"}));
    EXPECT_EQ(Only(r.log, "LocalHist"), (Log{"LocalHistRegionSet(0,0,500,500)", "LocalHistogramBlockSizeSet(125,125)"}));
    EXPECT_EQ(Only(r.log, "IBLC.RegionSet"), (Log{"IBLC.RegionSet(4,4,204,104)"}));
    EXPECT_EQ(Only(r.log, "AFIBLC.RegionSet"), (Log{"AFIBLC.RegionSet(4,4,204,104)"}));
    EXPECT_EQ(Only(r.log, "FPNS"), (Log{"FPNSRegionSet(0,0,400,200)", "FPNSConfigSet(200,100)"}));
    EXPECT_EQ(Only(r.log, "SDEC"), (Log{"SDECRegionSet(0,0,2000,1000)"}));  // no crop yet: the whole input
    // Cells of 32 x 16 after decimation: steps of 2^32 / 32 and 2^32 / 16.
    EXPECT_EQ(Only(r.log, "LSC.Grid"),
              (Log{"LSC.GridIntervalSet(134217728,268435456)", "LSC.GridOffsetSet(51200,51200)", "LSC.GridSpacingSet(32,16)"}));
    // The laid-out statistics buffer is the size the flow is given.
    u32 const total = r.a->StatHeader(kCh, 0)->totalSize;
    EXPECT_GT(total, 0u);
    EXPECT_EQ(r.a->Descriptor(kCh)->statsBufSize[0], total);
  });
}

TEST_F(AlgoSetupOnBoard, WindowsBeyondTheDecimatedImageAreMovedInside) {
  OnBoard(this, [](Rig& r) {
    sAlgoControlStatsStream& st = *r.a->StatStream(kCh, 0);
    st.fullW = 1920;
    st.fullH = 1080;
    st.decX = st.decY = 1;  // W' = 960, H' = 540
    r.fe[0]->AFCongfig(2, true);
    r.fe[0]->AFWindowCongfig(2, 1000, 100, 1100, 200);
    r.fe[0]->AFCongfig(3, true);
    r.fe[0]->AFWindowCongfig(3, 100, 100, 200, 200);  // inside: left alone
    r.fe[0]->AWBAECongfig(1, true);
    r.fe[0]->AWBAEWindowCongfig(1, 900, 500, 1000, 600);
    r.log.clear();
    r.a->ValidateFloatingWindow(kCh, 0);
    EXPECT_EQ(r.log, (Log{"AWBAEWindowCongfig(1,900,500,960,540)", "AFWindowCongfig(2,956,100,960,200)"}));
  });
}

// A window asked of the controller's window operations is the one the
// block's decimation change fits again: one record of windows, decimation
// and crop.
TEST_F(AlgoSetupOnBoard, WindowsAskedOfTheControllerFollowTheBlocksDecimation) {
  OnBoard(this, [](Rig& r) {
    sAlgoStatBlock& b = r.s->stats[0];
    sAlgoControlStatsStream& st = *r.a->StatStream(kCh, 0);
    st.fullW = 1920;
    st.fullH = 1080;
    Frame f(1920, 1080);
    r.a->StatDecimationProcess(kCh, 0, f.Meta());  // takes the frame's crop
    r.log.clear();
    r.a->ConfigAFWindow(kCh, 0, 4, sAlgoRect{800, 400, 400, 200});
    r.a->ConfigAWBWindow(kCh, 0, 1, sAlgoRect{800, 400, 400, 200});
    EXPECT_EQ(Only(r.log, "AFWindowCongfig"), (Log{"AFWindowCongfig(4,800,400,1200,600)"}));
    EXPECT_EQ(Only(r.log, "AWBAEWindowCongfig"), (Log{"AWBAEWindowCongfig(1,800,400,1200,600)"}));
    r.log.clear();
    b.reqHdec = b.reqVdec = 1;
    b.decimationChanged = 1;
    r.a->StatDecimationProcess(kCh, 0, f.Meta());
    EXPECT_EQ(Only(r.log, "AFWindowCongfig"), (Log{"AFWindowCongfig(4,400,200,600,300)"}));
    EXPECT_EQ(Only(r.log, "AWBAEWindowCongfig"), (Log{"AWBAEWindowCongfig(1,400,200,600,300)"}));
  });
}

// A face of the region service reaches the frame's white-balance windows
// 2 and 3 (40 % and 60 % of it about its centre) through the per-frame set-up.
TEST_F(AlgoSetupOnBoard, AFaceMovesTheFramesWhiteBalanceWindows) {
  OnBoard(this, [](Rig& r) {
    ClearedHeader(r, 0);
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    sAlgoControlStatsStream& st = *r.a->StatStream(kCh, 0);
    st.fullW = 1920;
    st.fullH = 1080;
    st.fdEnable = 1;
    algotest::OutputSizeSet(u8(kCh), 1000, 1000);
    algotest::FacesAdd(u32(kCh), 100, {{{0.25f, 0.25f, 0.25f, 0.25f}}});
    Frame f(1920, 1080);
    reinterpret_cast<sMetaData*>(f.meta.data())->frameTimestamp = 100;
    RunFEStat(r, f);
    EXPECT_EQ(st.faceAwbRect, (sAlgoRect{250, 250, 250, 250}));
    EXPECT_EQ(Only(r.log, "AWBAEWindowCongfig"),
              (Log{"AWBAEWindowCongfig(2,324,324,424,424)", "AWBAEWindowCongfig(3,300,300,452,452)"}));
    algotest::ServicesEnd();
  });
}

TEST_F(AlgoSetupOnBoard, FloatingAndFaceWindowsOfAFrame) {
  OnBoard(this, [](Rig& r) {
    _FE_3A_Stats_Vuno& hdr = ClearedHeader(r, 0);
    sAlgoStatBlock& b = r.s->stats[0];
    sAlgoControlStatsStream& st = *r.a->StatStream(kCh, 0);
    b.inUse = 1;
    r.s->statisticsUpdateDue = 1;
    st.fullW = 1920;
    st.fullH = 1080;
    Frame f(1920, 1080);
    RunFEStat(r, f);
    // No floating window, no face: the floating index is none and AWB
    // windows 2 and 3 are parked at (0, 0)-(100, 100).
    EXPECT_EQ(FEStatHdr16(&hdr, kFEStatHdrFloatIndex), 0xFFFF);
    EXPECT_EQ(FEStatHdr16(&hdr, kFEStatHdrFaceIndex), 0xFFFF);
    EXPECT_EQ(Only(r.log, "AWBAEWindowCongfig"),
              (Log{"AWBAEWindowCongfig(2,0,0,100,100)", "AWBAEWindowCongfig(3,0,0,100,100)"}));
    EXPECT_TRUE(Only(r.log, "AFWindowCongfig").empty());
    // The floating window on AF window 5, from the block's default.
    st.floatAfWin = 5;
    b.floatingDefault = {400, 300, 800, 600};
    r.log.clear();
    Frame g(1920, 1080);
    RunFEStat(r, g);
    EXPECT_EQ(Only(r.log, "AFWindowCongfig"), (Log{"AFWindowCongfig(5,400,300,1200,900)"}));
    EXPECT_EQ(FEStatHdr16(&hdr, kFEStatHdrFloatIndex), 5);
    EXPECT_EQ(FEStatHdr32(&hdr, kFEStatHdrFloatSize), 800u << 16 | 600u);
    EXPECT_NE(hdr.afEnable[5], 0);
  });
}

// ---- the per-frame statistics set-up ----

TEST(AlgoControlSetup, GainArithmetic) {
  u32 g, e;
  AlgoSetup::DigitalGainSplit(0x0F00, &g, &e);  // 15x
  EXPECT_EQ(g, 0xF000u);
  EXPECT_EQ(e, 0x100u);
  AlgoSetup::DigitalGainSplit(0x1400, &g, &e);  // 20x
  EXPECT_EQ(g, 0xFFFFu);
  EXPECT_EQ(e, 320u);
  u32 R, G, B;
  AlgoSetup::WhiteBalancedGains(0x2000, 0x100, 0x100, 0x4000, 0x4000, &R, &G, &B);
  EXPECT_EQ((std::vector<u32>{R, G, B}), (std::vector<u32>{0x4000, 0x4000, 0x4000}));
  // Large gains are scaled so that the largest stays below 0x1fffd.
  AlgoSetup::WhiteBalancedGains(0x8000, 0x100, 0x100, 0x10000, 0x4000, &R, &G, &B);
  EXPECT_EQ((std::vector<u32>{R, G, B}), (std::vector<u32>{130048, 32512, 32512}));
  u32 w[3];
  i16 const ccm[9] = {6000, -1000, -1000, -1000, 6000, -1000, -1000, -1000, 6000};
  AlgoSetup::LumaWeights(ccm, w);
  EXPECT_EQ((std::vector<u32>{w[0], w[1], w[2]}), (std::vector<u32>{682, 682, 682}));
  i16 const none[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
  AlgoSetup::LumaWeights(none, w);
  EXPECT_EQ((std::vector<u32>{w[0], w[1], w[2]}), (std::vector<u32>{0, 0, 0}));
  // Lens coordinates saturate at +-256 pixels.
  for (auto [px, want] : std::vector<std::pair<float, int>>{
           {10.5f, 1344}, {-10.5f, -1344}, {255.9f, 32755}, {256.0f, 32767}, {-256.0f, -32768}, {-300.0f, -32768}})
    EXPECT_EQ(AlgoSetup::LensCoord(px), want) << px;
}

TEST_F(AlgoSetupOnBoard, UnityGainsLeaveTheStatisticsMatrixAtItsBase) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    Frame f(1920, 1080);
    RunFEStat(r, f);
    sAlgoStatBlock const& b = r.s->stats[0];
    std::vector<long long> base(b.ccmBase, b.ccmBase + 9);
    EXPECT_EQ(Only(r.log, "CCMCoefficientsSet"), (Log{setuptest::Call("CCMCoefficientsSet", base)}));
    EXPECT_EQ(Only(r.log, "IBLC.GainSet"), (Log{"IBLC.GainSet(1,4096)", "IBLC.GainSet(2,4096)",
                                               "IBLC.GainSet(0,4096)", "IBLC.GainSet(3,4096)"}));
    EXPECT_EQ(Only(r.log, "LocalStatCCMSet"), (Log{"LocalStatCCMSet(4096,4096,4096)"}));
    EXPECT_EQ(Only(r.log, "Config("), (Log{"Config(1920,1080,0,1920,1080)"}));
    // Default kernels, untuned AF input, no linearization, no lens shading.
    EXPECT_EQ(Only(r.log, "SetAF2DFilterCoef").size(), 4u);
    EXPECT_EQ(Only(r.log, "AFInSelSet"), (Log{"AFInSelSet(0)"}));
    EXPECT_EQ(Only(r.log, "SlinEnable"), (Log{"SlinEnable(0)"}));
    EXPECT_EQ(Only(r.log, "LSC.Enable"), (Log{"LSC.Enable(0)"}));
    EXPECT_EQ(Only(r.log, "PDP"), (Log{"PDP.Bypass(1)"}));
    EXPECT_EQ(f.Input()[500], 0);
    u32 scale;
    std::memcpy(&scale, f.Input() + 580, 4);
    EXPECT_EQ(scale, 0x10000u);
  });
}

// The statistics input for a table of sensor frames, crops and frame kinds:
// the raw size is the image window's, or the sensor window's for still and
// re-processing steps (kinds 2 and 3).
TEST_F(AlgoSetupOnBoard, StatisticsInputForFrameSizesCropsAndKinds) {
  struct Case {
    u32 w, h;
    sBTRect crop;
    u8 kind;
    Log want;
  } const cases[] = {
      {1920, 1080, {0, 0, 0, 0}, 0, {"Config(1920,1080,3,1920,1080)", "SDECRegionSet(0,0,1920,1080)"}},
      {4032, 3024, {16, 12, 4000, 3000}, 0, {"Config(4032,3024,3,4000,3000)", "SDECRegionSet(0,0,4000,3000)"}},
      // The same crop as the frame before: not re-programmed.
      {4032, 3024, {16, 12, 4000, 3000}, 2, {"Config(4032,3024,3,4032,3024)"}},
      {1280, 720, {320, 180, 640, 360}, 3, {"Config(1280,720,3,1280,720)", "SDECRegionSet(0,0,640,360)"}},
      {1280, 720, {320, 180, 640, 360}, 1, {"Config(1280,720,3,640,360)"}},
  };
  OnBoard(this, [&](Rig& r) {
    r.s->stats[0].inUse = 1;
    for (auto const& c : cases) {
      Frame f(c.w, c.h, c.crop);
      f.M()->firstPixel = 3;
      f.x.kind = c.kind;
      r.log.clear();
      RunFEStat(r, f);
      Log got = Only(r.log, "Config(");
      for (auto const& x : Only(r.log, "SDEC")) got.push_back(x);
      EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " kind " << int(c.kind);
    }
  });
}

TEST_F(AlgoSetupOnBoard, HighDigitalGainScalesTheSecondIspGainOncePerFrame) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = r.s->stats[1].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    Frame f(1920, 1080);
    f.M()->ispGain = 0x1400;
    f.M()->ispGain2 = 0x200;
    f.M()->af.secondaryStats = 1;  // both blocks run the whole set-up
    RunFEStat(r, f);
    EXPECT_EQ(Only(r.log, "IBLC.GainSet(1").size(), 2u);
    EXPECT_EQ(Only(r.log, "IBLC.GainSet(1"), (Log{"IBLC.GainSet(1,65535)", "IBLC.GainSet(1,65535)"}));
    EXPECT_EQ(f.M()->ispGain2, 0x280);  // x 1.25, not x 1.5625
    // Block 1 with the secondary AF statistics clamps its AF filters.
    EXPECT_EQ(Only(r.log, "AFHorzClipThresSet"), (Log{"AFHorzClipThresSet(3100,3100,3100)"}));
  });
}

TEST_F(AlgoSetupOnBoard, BlockOneWithoutSecondaryAFEndsAfterItsLinearization) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = r.s->stats[1].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    Frame f(1920, 1080);
    f.M()->linPresent = 1;
    FEStatSlinMaster(f.Meta())[0] = 7;
    FEStatFrameMeta(f.Meta())->slinSecondary[0] = 9;
    std::memset(f.Af() + 2844, 0xEE, 16);
    RunFEStat(r, f);
    EXPECT_EQ(Only(r.log, "SLinMemAccess"), (Log{"SLinMemAccess(4,7,0,257,1)", "SLinMemAccess(4,9,0,257,1)"}));
    EXPECT_EQ(r.log.back(), "SlinEnable(1)");  // nothing after block 1's linearization
    EXPECT_EQ(f.Af()[2844], 0xEE);  // no AF windows for the host this frame
  });
}

TEST_F(AlgoSetupOnBoard, AFrameHeldBackByDecimationProgramsNoBlock) {
  OnBoard(this, [](Rig& r) {
    ClearedHeader(r, 0), ClearedHeader(r, 1);
    r.s->stats[0].inUse = r.s->stats[1].inUse = 1;
    r.s->statisticsUpdateDue = 0;
    Frame f(1920, 1080);
    RunFEStat(r, f);
    EXPECT_EQ(r.log, (Log{"StatsAFHdrUpdate()", "StatsAFHdrUpdate()"}));
    EXPECT_EQ(f.Input()[500], 0);
  });
}

TEST_F(AlgoSetupOnBoard, FocusPixelsFromTheFramesParametersOrTheSensorDescription) {
  struct Case {
    bool params, sensor, focusPixel, companded;
    u8 kind;
    Log want;
  } const cases[] = {
      {true, true, true, false, 0, {"PDP.SetParams(40,-10)", "PDP.SetBlackLevel(64)", "PDP.Bypass(0)"}},
      {true, false, true, true, 2, {"PDP.SetParams(0,0)", "PDP.SetBlackLevel(0)", "PDP.Bypass(0)"}},
      // From the sensor description: x = 8 + 2 x (sensor x 4 + image x 100 + extra 6),
      // y = 4 + 2 x (2 + 20), size 2 x 640 x 480; no lens service, so lens (0, 0).
      {false, true, true, false, 0, {"PDP.Set(228,48,1280,960,0,0)", "PDP.Bypass(0)"}},
      {true, true, false, false, 0, {"PDP.Bypass(1)"}},
      {false, false, true, false, 0, {"PDP.Bypass(1)"}},
  };
  OnBoard(this, [&](Rig& r) {
    static PDAF::ISP::PDP params;
    for (auto const& c : cases) {
      sAlgoStatBlock& b = r.s->stats[0];
      b.inUse = 1;
      r.s->statisticsUpdateDue = 1;
      b.focusPixel = c.focusPixel;
      // The description as the statistics command left it: origin (8, 4),
      // binned by 2.
      PDAF::Sensor desc{};
      desc.descriptor = c.sensor ? 1 : 0;
      desc.originX = 8;
      desc.originY = 4;
      desc.binH = desc.binV = 2;
      std::memcpy(r.a->StatStream(kCh, 0)->pdpInfo, &desc, sizeof desc);
      Frame f(1920, 1080, {100, 20, 640, 480});
      f.M()->sensorWindow[0] = 4;
      f.M()->sensorWindow[1] = 2;
      f.M()->extraOrigin[0] = 6;
      f.M()->pdpOrigin[0] = 146;
      f.M()->pdpOrigin[1] = 10;
      f.M()->blackLevel = 64;
      f.M()->companded = c.companded;
      f.M()->pdpParams = c.params ? u64(uintptr_t(&params)) : 0;
      f.x.kind = c.kind;
      r.log.clear();
      RunFEStat(r, f);
      EXPECT_EQ(Only(r.log, "PDP"), c.want) << c.params << c.sensor << c.focusPixel;
    }
  });
}

TEST_F(AlgoSetupOnBoard, AHostRawWithPreCorrectionIgnoresTheFramesGains) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    Frame f(1920, 1080);
    f.M()->frameSource = 5;
    f.Input()[73] = 1;
    f.M()->statsGain = 0x4000;
    for (size_t i = 0; i < sizeof(f.M()->chGain) / sizeof(f.M()->chGain[0]); ++i) f.M()->chGain[i] = 0x2000;
    f.M()->linPresent = 1;
    // A lens-shading buffer does not switch the stage back on.
    std::vector<u8> shading(40);
    shading[4] = 63;
    shading[6] = 63;
    CBuffer lb(nullptr, false);
    Frame::Attach(&lb, shading);
    RunFEStat(r, f, &lb);
    EXPECT_EQ(Only(r.log, "LocalStatCCMSet"), (Log{"LocalStatCCMSet(4096,4096,4096)"}));
    EXPECT_EQ(Only(r.log, "BLC.Enable"), (Log{"BLC.Enable(0)"}));
    EXPECT_EQ(Only(r.log, "LSC.Enable"), (Log{"LSC.Enable(0)", "LSC.Enable(0)"}));
    EXPECT_TRUE(Only(r.log, "SLin").empty());
    // Without the pre-correction byte the frame's own gains apply.
    Frame g(1920, 1080);
    g.M()->frameSource = 5;
    for (size_t i = 0; i < sizeof(g.M()->chGain) / sizeof(g.M()->chGain[0]); ++i) g.M()->chGain[i] = 0x2000;
    r.log.clear();
    RunFEStat(r, g);
    EXPECT_EQ(Only(r.log, "LocalStatCCMSet"), (Log{"LocalStatCCMSet(8192,8192,8192)"}));
    // Channel gains left at 0 are the frame's white-balance gains (R, the
    // greens' mean, B), so the local statistics come out balanced.
    Frame h(1920, 1080);
    for (size_t i = 0; i < sizeof(h.M()->chGain) / sizeof(h.M()->chGain[0]); ++i) h.M()->chGain[i] = 0;
    h.Meta()->wb.gains[0] = 0x1C00, h.Meta()->wb.gains[1] = 0x1000, h.Meta()->wb.gains[2] = 0x1002;
    h.Meta()->wb.gains[3] = 0x2400;
    r.log.clear();
    RunFEStat(r, h);
    EXPECT_EQ(Only(r.log, "LocalStatCCMSet"), (Log{"LocalStatCCMSet(7168,4097,9216)"}));
  });
}

TEST_F(AlgoSetupOnBoard, HeldAFWindowsBecomeTheHostsFloatingWindows) {
  OnBoard(this, [](Rig& r) {
    MakeProcWindowService();
    _FE_3A_Stats_Vuno& hdr = ClearedHeader(r, 0);
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    r.a->StatStream(kCh, 0)->afReq[3] = {400, 300, 200, 100};
    r.fe[0]->AFCongfig(3, true);
    Frame f(1920, 1080);
    f.M()->af.filterHold = 1;
    RunFEStat(r, f);
    EXPECT_NE(hdr.afEnable[3], 0);
    std::vector<u8> windows(f.Af() + 2844, f.Af() + 2844 + 256), floating(f.Af() + 3104, f.Af() + 3104 + 256);
    EXPECT_EQ(windows, floating);
    sBTRect w3;
    std::memcpy(&w3, f.Af() + 2844 + 3 * 16, sizeof w3);
    EXPECT_NE(w3.width, 0u);
    // Released: the windows move on, the floating ones stay as they were held.
    r.a->StatStream(kCh, 0)->afReq[3] = {800, 300, 200, 100};
    r.s->stats[0].decimationChanged = 1;
    Frame g(1920, 1080);
    RunFEStat(r, g);
    std::vector<u8> floating2(g.Af() + 3104, g.Af() + 3104 + 256), windows2(g.Af() + 2844, g.Af() + 2844 + 256);
    EXPECT_EQ(floating2, floating);
    EXPECT_NE(windows2, windows);
  });
}

TEST_F(AlgoSetupOnBoard, LensShadingGridAndItsDMAWindow) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    // The lens-shading region starts at row 400, not 0.
    r.s->feLsc[0]->RegionSet(0, 400, 1920, 1080);
    struct {
      u32 enable = 1;  // the table's enable, not its Bayer phase
      u16 grid[6] = {63, 63, 0, 0, 64, 64};
      u8 pad[4] = {};
      u64 table = 0x123400;
      u32 size = 4096;
      u8 tail[4] = {};
    } lsc;
    // The statistics take the record's base (full-strength) table.
    std::vector<u8> bytes(sizeof(sLensShadingMeta));
    std::memcpy(reinterpret_cast<sLensShadingMeta*>(bytes.data())->baseConfig.bytes, &lsc, sizeof lsc);
    CBuffer lb(nullptr, false);
    Frame::Attach(&lb, bytes);
    Frame f(1920, 1080);
    f.M()->firstPixel = 2;
    r.log.clear();
    RunFEStat(r, f, &lb);
    // The gains fall on the frame's colours: its phase, as the block's own.
    EXPECT_EQ(Only(r.log, "LSC.ConfigFirstPix"), (Log{"LSC.ConfigFirstPix(2)"}));
    EXPECT_EQ(Only(r.log, "LSC.Enable"), (Log{"LSC.Enable(1)"}));
    sAlgoStatBlock const& b = r.s->stats[0];
    EXPECT_EQ(b.lscEnabled, 1);
    EXPECT_EQ(b.lscTable, 0x123400u);
    EXPECT_EQ(b.lscSize, 4096u);
    u16 want[4];
    GetLSCDMASetting(u32((1ull << 32) / 64), u32((1ull << 32) / 64), 64, 64, 0, 0, 0, 400, 1920, 1080, &want[0],
                     &want[1], &want[2], &want[3]);
    EXPECT_EQ(std::vector<u16>(b.lscDma, b.lscDma + 4), std::vector<u16>(want, want + 4));
    EXPECT_GT(b.lscDma[3], 0u);  // the first row follows the region's start
  });
}

// The sensor's tuned AF statistics: a full table programs the filters of
// the gain's band-pass set; a built-in head of a table is not read past.
class FullAfTuning : public CSensorTuningParam {
 public:
  FullAfTuning() : CSensorTuningParam("FullAf", nullptr) {
    table.lut[0] = 77;
    for (u32 i = 0; i < 8; ++i) {
      table.bandPass[0][i].gainLow = 0x100 * (i + 1);
      table.bandPass[0][i].gainHigh = 0x100 * (i + 1) + 0xFF;
      table.bandPass[0][i].horiz[0] = i16(100 + i);
      table.bandPass[1][i].horiz[0] = i16(200 + i);
    }
  }
  i16* GetAfStatsConfig() override { return reinterpret_cast<i16*>(&table); }
  // Not full: a table that holds only the head of the configuration.
  u32 AfStatsConfigBytes() const override { return full ? sizeof table : 64; }
  int MaxGainCap(u16, u16* out) override {
    *out = 0x2000;
    return 0;
  }
  sAfStatsConfig table{};
  bool full = true;
};

TEST_F(AlgoSetupOnBoard, TunedAFStatisticsByGain) {
  struct Case {
    u16 gainA;
    bool full;
    Log want;
  } const cases[] = {
      {0x400, true, {"SetAFYBPHorizCoeff(1,0,103)", "SetAFYBPHorizCoeff(1,1,203)"}},
      {0x80, true, {"SetAFYBPHorizCoeff(1,0,100)", "SetAFYBPHorizCoeff(1,1,200)"}},  // in no range: set 0
      {0x400, false, {}},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      r.log.clear();
      auto* service = new CTuningParamService("Tuning", nullptr);
      auto* tuning = new FullAfTuning();
      tuning->full = c.full;
      service->DefaultTuningParamRegister(tuning);
      _FE_3A_Stats_Vuno& hdr = ClearedHeader(r, 0);
      r.s->stats[0].inUse = 1;
      r.s->statisticsUpdateDue = 1;
      Frame f(1920, 1080);
      f.M()->af.tunedStats = 1;
      f.M()->sensorGainA = c.gainA;
      f.M()->sensorGainB = 0x100;
      f.M()->ispGain = 0x100;
      RunFEStat(r, f);
      EXPECT_EQ(Only(r.log, "SetAFYBPHorizCoeff"), c.want) << c.gainA;
      EXPECT_EQ(Only(r.log, "AFLutMemAccess"), c.full ? Log{"AFLutMemAccess(77,0,257,1)"} : Log{});
      EXPECT_EQ(Only(r.log, "AFInSelSet"), (Log{"AFInSelSet(1)"}));
      // Tuned AF keeps the default kernels and the white-balanced filter rows out.
      EXPECT_EQ(Only(r.log, "AFHorzFiltCoefSet").size(), c.full ? 1u : 0u);
      if (c.full) {
        EXPECT_EQ(reinterpret_cast<u8*>(&hdr)[kAlgoHdrBandPass0], c.gainA == 0x400 ? 3 : 0);
      }
      delete service;
      delete tuning;
    }
  });
}

// Tuning that decimates every mode by (1, 1).
class DecimatingTuning : public CSensorTuningParam {
 public:
  DecimatingTuning() : CSensorTuningParam("Decimating", nullptr) {}
  void StatDecimationGet(u16, u8* h, u8* v, u32) override { *h = *v = 1; }
};

TEST_F(AlgoSetupOnBoard, APassOfModes18To21TakesBlockZeroUndecimated) {
  OnBoard(this, [](Rig& r) {
    auto* service = new CTuningParamService("Tuning", nullptr);
    auto* tuning = new DecimatingTuning();
    service->DefaultTuningParamRegister(tuning);
    r.s->stats[0].inUse = 1;
    Frame f(1920, 1080);
    RunFEStat(r, f);
    EXPECT_EQ(Only(r.log, "DecimationConfig"), (Log{"DecimationConfig(1,1)"}));
    // A pass frame, even one held back by decimation, with the same crop.
    r.s->passFlag = 1;
    r.s->processingMode = 19;
    r.s->statisticsUpdateDue = 0;
    r.log.clear();
    RunFEStat(r, f);
    EXPECT_EQ(Only(r.log, "DecimationConfig"), (Log{"DecimationConfig(0,0)"}));
    EXPECT_EQ(f.Input()[500], 0);
    // The next ordinary frame goes back to the tuning's decimation.
    r.s->passFlag = 0;
    r.s->statisticsUpdateDue = 1;
    r.log.clear();
    RunFEStat(r, f);
    EXPECT_EQ(Only(r.log, "DecimationConfig"), (Log{"DecimationConfig(1,1)"}));
    delete service;
    delete tuning;
  });
}

TEST_F(AlgoSetupOnBoard, HostMetadataSectionsOutsideTheRecordAreNotWritten) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    r.s->stats[0].reqHdec = r.s->stats[0].reqVdec = 1;
    r.s->stats[0].decimationChanged = 1;
    Frame f(1920, 1080);
    RunFEStat(r, f);
    EXPECT_EQ(f.Input()[500], 1);
    EXPECT_EQ(f.Input()[501], 1);
    u32 weight;
    std::memcpy(&weight, f.Af() + 156, 4);
    EXPECT_EQ(weight, 0xFFFFu);  // no face
    // An input section whose end lies beyond the record.
    Frame g(1920, 1080);
    sCIspMetaDataSharedHeader hd{};
    hd.offsets[0] = Frame::kHostBytes - 100;
    std::memcpy(g.host.data(), &hd, sizeof hd);
    RunFEStat(r, g);
    EXPECT_TRUE(std::all_of(g.host.begin() + sizeof hd, g.host.end(), [](u8 v) { return v == 0; }));
    // No host record at all: the frame is still set up.
    Frame h(1920, 1080);
    r.log.clear();
    r.a->FEStatSetupFrame(kCh, &h.mb, nullptr, nullptr, &h.x);
    EXPECT_FALSE(Only(r.log, "CCMCoefficientsSet").empty());
  });
}

// As the frame processing calls it: the frame's entry with its image,
// metadata, host metadata and lens-shading buffers and its extra info.
TEST_F(AlgoSetupOnBoard, TheSetUpTakesItsBuffersFromTheFramesEntry) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = 1;
    Frame f(1280, 720);
    f.M()->firstPixel = 1;
    sEntry e = setupbench::FrameEntry(5, &f.mb, &f.hb, f.x);
    EXPECT_EQ(r.a->FEStatSetup(kCh, &e), 0);
    EXPECT_EQ(Only(r.log, "Config("), (Log{"Config(1280,720,1,1280,720)"}));
    EXPECT_EQ(f.Input()[500], 0);
    // Without its extra info the frame is refused, nothing programmed.
    e.buffRef.extraSize = 0;
    r.log.clear();
    EXPECT_EQ(r.a->FEStatSetup(kCh, &e), 0);
    EXPECT_TRUE(r.log.empty());
  });
}

TEST_F(AlgoSetupOnBoard, FrameWithoutMetadataIsRefused) {
  OnBoard(this, [](Rig& r) {
    r.s->stats[0].inUse = 1;
    r.s->statisticsUpdateDue = 1;
    Frame f(1920, 1080);
    std::vector<u8> small(64);
    CBuffer sb(nullptr, false);
    Frame::Attach(&sb, small);
    r.a->FEStatSetupFrame(kCh, &sb, &f.hb, nullptr, &f.x);
    r.a->FEStatSetupFrame(kCh, nullptr, &f.hb, nullptr, &f.x);
    r.a->FEStatSetupFrame(9, &f.mb, &f.hb, nullptr, &f.x);
    EXPECT_TRUE(r.log.empty());
  });
}

}  // namespace
