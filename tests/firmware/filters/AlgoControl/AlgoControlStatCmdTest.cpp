// The controller's statistics commands through their proxies, on the
// controller's task, with a recording statistics driver: window and region
// placement in the decimated grid, the unit configuration, the header and
// stats record they leave, and the refusal of indices out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "fwtest/framework.h"

namespace {

using V = std::vector<u32>;

// Records one call: its kind and arguments.
struct Calls {
  std::vector<V> list;
  void Add(V v) { list.push_back(std::move(v)); }
  V Last(u32 kind) const {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if ((*it)[0] == kind) return V(it->begin() + 1, it->end());
    return {};
  }
  size_t Count(u32 kind) const {
    size_t n = 0;
    for (V const& v : list) n += v[0] == kind;
    return n;
  }
};

enum : u32 {
  kAEWin = 1, kAEOn, kAFWin, kAFOn, kTile, kTileInt, kThumbRegion, kThumbFactor, kThumbOn, kBayerSum, kHist,
  kLscInterval, kLscOffset, kLscSpacing, kGain, kOffsets, kClips, kRowSum, kSdec
};

class RecGOC : public CISPGOCDrv {
 public:
  explicit RecGOC(Calls* c) : CISPGOCDrv("BLC", nullptr), c(c) {}
  void GainSet(u32 ch, u32 g) override { c->Add({kGain, ch, g}); }
  void OffsetsSet(u32 ch, u32 a, u32 b) override { c->Add({kOffsets, ch, a, b}); }
  void ClipsSet(u32 ch, u32 a, u32 b) override { c->Add({kClips, ch, a, b}); }
  Calls* c;
};

class RecLSC : public CISPLSCDrv {
 public:
  explicit RecLSC(Calls* c) : CISPLSCDrv("LSC", nullptr), c(c) {}
  void GridIntervalSet(u32 x, u32 y, u32) override { c->Add({kLscInterval, x, y}); }
  void GridOffsetSet(u32 x, u32 y) override { c->Add({kLscOffset, x, y}); }
  void GridSpacingSet(u32 x, u32 y) override { c->Add({kLscSpacing, x, y}); }
  Calls* c;
};

class RecStats : public CISPFEStatsDrvVuno {
 public:
  RecStats()
      : CISPFEStatsDrvVuno("FEStatsProcDrv00", nullptr, static_cast<CIspHWRegConfigVuno*>(nullptr), 0x3000),
        goc(&calls), lscDrv(&calls) {}
  void AWBAEWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kAEWin, w, x0, y0, x1, y1});
    if (w < 8) ae[w] = {x0, y0, x1 - x0, y1 - y0};
  }
  void AWBAECongfig(u32 w, bool on) override { calls.Add({kAEOn, w, on}); }
  void AWBAEWindowGet(u32 w, sBTRect* r) override { *r = w < 8 ? ae[w] : sBTRect{}; }
  void AFWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kAFWin, w, x0, y0, x1, y1});
    if (w < 16) af[w] = {x0, y0, x1 - x0, y1 - y0};
  }
  void AFCongfig(u32 w, bool on) override { calls.Add({kAFOn, w, on}); }
  void AFWindowGet(u32 w, sBTRect* r) override { *r = w < 16 ? af[w] : sBTRect{}; }
  void TileRegisonSet(u32 x0, u32 y0, u32 x1, u32 y1) override { calls.Add({kTile, x0, y0, x1, y1}); }
  void TileIntervalSet(u32 v, u32 h) override { calls.Add({kTileInt, v, h}); }
  void RegionGet(u32 comp, sBTRect* r) override { *r = comp == CFESTAT_COMP_TILE ? sBTRect{20, 24, 0, 0} : region; }
  void ThumbnailRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { calls.Add({kThumbRegion, x0, y0, x1, y1}); }
  void ThumbnailDownsampleFactorSet(u32 fx, u32 fy) override { calls.Add({kThumbFactor, fx, fy}); }
  void ThumbnailEnable(u32 t, bool on) override { calls.Add({kThumbOn, t, on}); }
  void AFBayerYSumModeSet(u32 w, u32 a, u32 b) override { calls.Add({kBayerSum, w, a, b}); }
  void HistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { calls.Add({kHist, x0, y0, x1, y1}); }
  void LumaRowSumRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { calls.Add({kRowSum, x0, y0, x1, y1}); }
  void SDECRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { calls.Add({kSdec, x0, y0, x1, y1}); }
  void StatsHdrGet(_FE_3A_Stats_Vuno* h) override {
    h->tileColumns = 4, h->tileRows = 3;
  }
  CISPGOCDrv* BLCDrvGet() override { return &goc; }
  CISPLSCDrv* LSCDrvGet() override { return &lscDrv; }
  Calls calls;
  RecGOC goc;
  RecLSC lscDrv;
  sBTRect ae[8] = {}, af[16] = {};
  sBTRect region{};
};

// The rig with the controller's own command sender, for blocks of any
// size; it checks that each proxy's block is its table row's size.
class TableRig : public algotest::Rig {
 public:
  using Rig::Rig;
  using CAlgoControl::SendCmd;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override {
    sAlgoStatCmd const* row = StatCmdGet(id);
    if (proxies && row != nullptr) {
      EXPECT_EQ(size, row->argBytes) << "the proxy of id " << id;
    }
    return Rig::CmdProcessor(id, size, room, args);
  }
  bool proxies = true;
};

struct Fixture {
  TableRig* a = new TableRig(4, 4, 2);
  RecStats* drv = new RecStats;
  sAlgoControlChDescr* d = a->Descriptor(1);
  _FE_3A_Stats_Vuno* hdr = reinterpret_cast<_FE_3A_Stats_Vuno*>(d->statHdr[0]);
  Fixture() {
    d->drivers[kDrvFEStats0] = drv;
    Stream(4000, 3000, 0);
  }
  ~Fixture() {
    d->drivers[kDrvFEStats0] = nullptr;
    delete drv;
    delete a;
    algotest::ServicesEnd();
  }
  sAlgoControlStatsStream& St() { return d->stats[0]; }
  void Stream(u16 w, u16 h, u8 shift, sAlgoRect crop = {0, 0, 0, 0}) {
    St().fullW = w, St().fullH = h;
    St().decX = St().decY = shift;
    St().preCrop = crop;
  }
};

void OnBoard(std::function<void(Fixture&)> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    Fixture f;
    body(f);
  }));
}

constexpr unsigned long kCh = 1;
u32 Packed(u32 w, u32 h) { return w << 16 | h; }

// The AE form cuts a window at the measurable edge (rounded down to 4); the
// AWB form programs the same rectangle uncut; both read back in sensor
// coordinates.
TEST(AlgoControlStatCmd, AEWindowsAreCutAtTheEdgeAWBWindowsAreNot) {
  OnBoard([](Fixture& f) {
    struct Case {
      char const* what;
      u8 shift;
      sBTRect r;
      V ae, awb;  // x0, y0, x1, y1
    } const cases[] = {
        {"inside", 0, {100, 200, 400, 300}, {100, 200, 500, 500}, {100, 200, 500, 500}},
        {"past the right edge", 0, {3900, 100, 400, 100}, {3900, 100, 4000, 200}, {3900, 100, 4300, 200}},
        {"past the bottom, one shift", 1, {200, 2800, 400, 400}, {100, 1400, 300, 1500}, {100, 1400, 300, 1600}},
        {"starting beyond the edge", 0, {5000, 100, 10, 10}, {3996, 100, 4000, 110}, {5000, 100, 5010, 110}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      f.Stream(4000, 3000, c.shift);
      ASSERT_EQ(f.a->AEWindowSet(kCh, 0, 2, &c.r, true), 0);
      EXPECT_EQ(f.drv->calls.Last(kAEWin), (V{2, c.ae[0], c.ae[1], c.ae[2], c.ae[3]}));
      EXPECT_EQ(f.hdr->aeSize[2], Packed(c.ae[2] - c.ae[0], c.ae[3] - c.ae[1]));
      EXPECT_EQ(f.St().aeAwbWinReq[2].x, c.r.x) << "the request is kept as asked";
      sBTRect back{};
      ASSERT_EQ(f.a->AEWindowGet(kCh, 0, 2, &back), 0);
      EXPECT_EQ(back.x, c.ae[0] << c.shift);
      EXPECT_EQ(back.width, (c.ae[2] - c.ae[0]) << c.shift);
      ASSERT_EQ(f.a->AWBWindowSet(kCh, 0, 2, &c.r, true), 0);
      EXPECT_EQ(f.drv->calls.Last(kAEWin), (V{2, c.awb[0], c.awb[1], c.awb[2], c.awb[3]}));
      EXPECT_EQ(f.hdr->awbSize[2], Packed(c.r.width >> c.shift, c.r.height >> c.shift));
    }
    // Disabling a window clears its size word; the enable byte follows.
    ASSERT_EQ(f.a->AEWindowEnable(kCh, 0, 2, 0, true), 0);
    EXPECT_EQ(f.hdr->aeSize[2], 0u);
    EXPECT_EQ(f.hdr->aeEnable[2], 0u);
    EXPECT_EQ(f.drv->calls.Last(kAEOn), (V{2, 0}));
    ASSERT_EQ(f.a->AWBWindowEnable(kCh, 0, 5, 1, true), 0);
    EXPECT_EQ(f.hdr->awbEnable[5], 1u);
  });
}

// An index out of its range, a unit above 1 or a channel the controller
// does not have: refused, nothing programmed, nothing recorded.
TEST(AlgoControlStatCmd, IndicesOutOfRangeAreRefusedAndChangeNothing) {
  OnBoard([](Fixture& f) {
    sBTRect const r{16, 16, 64, 64};
    sCFEStatThumbnailConfig const thumb{6, 1, 1, 0};
    sCFEStatPixelFilterConfig pf{};
    pf.index = 8;
    struct Case {
      char const* what;
      std::function<int()> call;
    } const cases[] = {
        {"AE window 8", [&] { return f.a->AEWindowSet(kCh, 0, 8, &r, true); }},
        {"AE window -1", [&] { return f.a->AEWindowSet(kCh, 0, -1, &r, true); }},
        {"AWB window 8 enable", [&] { return f.a->AWBWindowEnable(kCh, 0, 8, 1, true); }},
        {"AF window 16", [&] { return f.a->AFWindowSet(kCh, 0, 16, &r, true); }},
        {"AF window 16 read", [&] {
           sBTRect out{7, 7, 7, 7};
           int const rc = f.a->AFWindowGet(kCh, 0, 16, &out);
           return out.x == 7 ? rc : 0;  // the output stays untouched
         }},
        {"bracket window 16", [&] { return f.a->AFWindow4BracketCaptureSet(kCh, 0, 16, &r, true); }},
        {"unit 2", [&] { return f.a->AEWindowSet(kCh, 2, 0, &r, true); }},
        {"unit 2 enable", [&] { return f.a->StatEnable(kCh, 2, true); }},
        {"channel 4", [&] { return f.a->AEWindowSet(4, 0, 0, &r, true); }},
        {"region of component 0", [&] { return f.a->StatComponentRegionSet(kCh, 0, 0, &r, true); }},
        {"region of component 16", [&] { return f.a->StatComponentRegionSet(kCh, 0, 16, &r, true); }},
        {"enable of component 99", [&] { return f.a->StatComponentEnable(kCh, 0, 99, 1, true); }},
        {"region read of component 16", [&] {
           sBTRect out{};
           return f.a->StatComponentRegionGet(kCh, 0, 16, &out);
         }},
        {"thumbnail 6", [&] { return f.a->StatThumbnailConfigSet(kCh, 0, &thumb, true); }},
        {"pixel filter 8", [&] { return f.a->PixelFilterConfig(kCh, 0, &pf); }},
        {"black level of colour 4", [&] { return f.a->StatBLCConfig(kCh, 0, 4, 4096, 64, 64, 0, 0xFFFF, 1023, 10); }},
        {"black level at 7 bits", [&] { return f.a->StatBLCConfig(kCh, 0, 0, 4096, 64, 64, 0, 0xFFFF, 127, 7); }},
        {"inverse black level of colour 4", [&] { return f.a->StatIBLCConfig(kCh, 0, 4, 4096, 0, 0, 0, 0xFFFF); }},
        {"input size 65536", [&] { return f.a->StatInputSizeConfig(kCh, 0, 65536, 48); }},
    };
    sAlgoControlChDescr const before = *f.d;
    _FE_3A_Stats_Vuno const hdrBefore = *f.hdr;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      f.drv->calls.list.clear();
      EXPECT_EQ(c.call(), -1);
      EXPECT_TRUE(f.drv->calls.list.empty());
    }
    EXPECT_EQ(std::memcmp(&before, f.d, sizeof before), 0) << "the descriptor changed";
    EXPECT_EQ(std::memcmp(&hdrBefore, f.hdr, sizeof hdrBefore), 0) << "the header changed";
  });
}

// Component regions: the crop taken off, the far corner at least 8, then
// shifted; the header's extras; SDEC untouched; read back in sensor
// coordinates.
TEST(AlgoControlStatCmd, ComponentRegionsInTheBlocksGrid) {
  OnBoard([](Fixture& f) {
    f.Stream(4000, 3000, 1, {1000, 500, 2000, 1500});
    sBTRect const narrow{10, 10, 2, 2};  // ends left of and above the crop's origin
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_HIST0, &narrow, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kHist), (V{0, 0, 8 >> 1, 8 >> 1}));
    sBTRect const rows{1100, 600, 800, 400};
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_ROWSUM, &rows, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kRowSum), (V{50, 50, 450, 250}));
    EXPECT_EQ(f.hdr->lumaRowSumHeight, 200u);
    EXPECT_EQ(FEStatHdr16(f.hdr, kFEStatHdrColSumWidth), 400u);
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_TILE, &rows, true), 0);
    EXPECT_EQ(f.hdr->tileStartX, 20u) << "the tile origin read back from the block";
    EXPECT_EQ(f.hdr->tileStartY, 24u);
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_SDEC, &rows, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kSdec), (V{1100, 600, 1900, 1000}));
    EXPECT_EQ(f.St().compRegion[CFESTAT_COMP_SDEC].x, 1100u);
    f.drv->region = {50, 50, 400, 200};
    sBTRect back{};
    ASSERT_EQ(f.a->StatComponentRegionGet(kCh, 0, CFESTAT_COMP_HIST1, &back), 0);
    EXPECT_EQ(back.x, 1100u);
    EXPECT_EQ(back.y, 600u);
    EXPECT_EQ(back.width, 800u);
    ASSERT_EQ(f.a->StatComponentRegionGet(kCh, 0, CFESTAT_COMP_SDEC, &back), 0);
    EXPECT_EQ(back.x, 1050u) << "SDEC is not shifted, only moved by the crop";
    EXPECT_EQ(back.width, 400u);
    // Components whose enable does nothing.
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->StatComponentEnable(kCh, 0, CFESTAT_COMP_TILE, 1, true), 0);
    ASSERT_EQ(f.a->StatComponentEnable(kCh, 0, CFESTAT_COMP_THUMBNAIL, 1, true), 0);
    EXPECT_TRUE(f.drv->calls.list.empty());
  });
}

// The unit configuration commands that compute what they program.
TEST(AlgoControlStatCmd, UnitConfigurationArithmetic) {
  OnBoard([](Fixture& f) {
    f.Stream(4000, 3000, 1);
    // The floating window follows the lowest set bit of its mask.
    f.drv->af[3] = {10, 20, 30, 40};
    ASSERT_EQ(f.a->AFFloatingWindowSet(kCh, 0, 0b0101000, true), 0);
    EXPECT_EQ(f.St().floatAfWin, 3u);
    EXPECT_EQ(f.St().floatAfRect, (sAlgoRect{20, 40, 60, 80}));
    ASSERT_EQ(f.a->AFFloatingWindowSet(kCh, 0, 0, true), 0);
    EXPECT_EQ(f.St().floatAfWin, 65535u);
    // Sum modes for the windows of the mask only, in rising order.
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->AFBayerYSumModeSet(kCh, 0, 0x8001, 2, 1), 0);
    EXPECT_EQ(f.drv->calls.list, (std::vector<V>{{kBayerSum, 0, 2, 1}, {kBayerSum, 15, 2, 1}}));
    // Thumbnail enables count once each way.
    sCFEStatThumbnailConfig on{2, 1, 1, 4}, off{2, 0, 1, 4};
    u32 const count = FEStatHdr32(f.hdr, kFEStatHdrThumbCount);
    ASSERT_EQ(f.a->StatThumbnailConfigSet(kCh, 0, &on, true), 0);
    ASSERT_EQ(f.a->StatThumbnailConfigSet(kCh, 0, &on, true), 0);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrThumbCount), count + 1);
    ASSERT_EQ(f.a->StatThumbnailConfigSet(kCh, 0, &off, true), 0);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrThumbCount), count);
    // The lens-shading grid: an interval of 0 gives 2^32 (0 in 32 bits) and no offset.
    sCLSCConfig lsc{};
    lsc.gridWidth = 0, lsc.gridHeight = 255, lsc.offsetX = 64, lsc.offsetY = 64, lsc.spacingX = 32, lsc.spacingY = 16;
    ASSERT_EQ(f.a->StatLSCConfig(kCh, 0, &lsc, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kLscInterval), (V{0, u32((1ull << 32) / 128)}));
    V const off0 = f.drv->calls.Last(kLscOffset);
    ASSERT_EQ(off0.size(), 2u);
    EXPECT_EQ(off0[0], 0u);
    EXPECT_EQ(off0[1], u32(((((32ull << 17) / 127) >> 1) + 1) >> 1));
    EXPECT_EQ(f.drv->calls.Last(kLscSpacing), (V{16, 8}));
    // The statistics black level: the stretch to 16 bits and its offsets.
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->StatBLCConfig(kCh, 0, 1, 0x1000, 64, 32, 0x11, 0xFFFF, 1023, 10), 0);
    u32 const W = (1023u >> 4) | (1023u << 6), k = u32((1ull << 32) / (W - (64u << 6) + 1));
    EXPECT_EQ(f.St().sBlcScale[1], k);
    EXPECT_EQ(f.drv->calls.Last(kGain), (V{1, u32((u64(k) * 0x1000) >> 16)}));
    EXPECT_EQ(f.drv->calls.Last(kOffsets), (V{1, (0u - (64u << 6)) & 0x1FFFF, (0u - (32u << 6)) & 0x1FFFF}));
    EXPECT_EQ(f.drv->calls.Last(kClips), (V{1, 0x11, 0xFFFF}));
    // The input size resets the pre-ISP crop; the configuration read lays
    // the header out and answers the buffer size with alignment 64.
    f.Stream(4000, 3000, 0, {100, 100, 2000, 1500});
    ASSERT_EQ(f.a->StatInputSizeConfig(kCh, 0, 4032, 3024), 0);
    EXPECT_EQ(f.St().preCrop, (sAlgoRect{0, 0, 4032, 3024}));
    sCFEStatConfig cfg{};
    ASSERT_EQ(f.a->StatConfigGet(kCh, 0, &cfg), 0);
    EXPECT_EQ(cfg.bufferSize, f.d->statsBufSize[0]);
    EXPECT_GE(cfg.bufferSize, 1152u + 4 * 3 * 64) << "the header and the 4 x 3 tiles";
    EXPECT_EQ(cfg.alignment, 64u);
  });
}

// A focus window: placed through the window fitting, kept as asked; window
// 0 (and 15 below the centre) mark the header's hook words; the face and
// floating windows that follow a window are read back.
TEST(AlgoControlStatCmd, FocusWindowsKeepTheFaceAndFloatingWindowsThatFollowThem) {
  OnBoard([](Fixture& f) {
    u32* hook = reinterpret_cast<u32*>(reinterpret_cast<u8*>(f.hdr) + kFEStatHdrOverlays);
    f.St().inCrop = {0, 0, 4000, 3000};
    f.St().fdAfWin = 0;
    sBTRect const r{400, 300, 800, 600};
    ASSERT_EQ(f.a->AFWindowSet(kCh, 0, 0, &r, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kAFWin), (V{0, 400, 300, 1200, 900}));
    EXPECT_EQ(f.St().afWinReq[0].width, 800u);
    EXPECT_EQ((V{hook[0], hook[1], hook[2], hook[3]}), (V{1, 0, 0, 0}));
    EXPECT_EQ(f.St().faceAfRect, (sAlgoRect{400, 300, 800, 600})) << "the face window follows window 0";
    EXPECT_EQ(f.St().faceAfDefault, f.St().faceAfRect);
    // Window 15 low in the picture: the centre region lies above it.
    sBTRect const low{400, 2400, 800, 400};
    ASSERT_EQ(f.a->AFWindowSet(kCh, 0, 15, &low, true), 0);
    EXPECT_EQ((V{hook[0], hook[1], hook[2], hook[3]}), (V{1, 0, 1, 0}));
    // A window list: each window placed, the disabled ones off with no size.
    sCFEStatAFWindowsSet ws{};
    for (u32 i = 0; i < 16; ++i) ws.rectangle[i] = {100 + 200 * i, 100, 100, 100}, ws.enable[i] = i % 2;
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->AFWindowsSet(kCh, 0, &ws, true), 0);
    EXPECT_EQ(f.drv->calls.Count(kAFWin), 16u);
    EXPECT_EQ(f.drv->calls.Count(kAFOn), 16u);
    EXPECT_EQ(f.hdr->afSize[2], 0u);
    EXPECT_NE(f.hdr->afSize[3], 0u);
    EXPECT_EQ(f.hdr->afEnable[3], 1u);
    // The bracketed-capture windows are only recorded; their flag is set
    // whatever the boolean.
    ASSERT_EQ(f.a->AFWindow4BracketCaptureSet(kCh, 0, 4, &r, true), 0);
    EXPECT_EQ(f.St().bracketAfWin[4], (sAlgoRect{400, 300, 800, 600}));
    ASSERT_EQ(f.a->AFWindow4BracketCaptureConfigured(kCh, 0, false), 0);
    EXPECT_EQ(f.St().bracketAfApplied, 1u);
  });
}

// The zoom update: the input geometry, the tile grid from the intervals and
// a thumbnail narrower than 16 steps held at 16 and moved left at the edge.
TEST(AlgoControlStatCmd, ZoomUpdateLaysOutTilesAndThumbnails) {
  OnBoard([](Fixture& f) {
    f.Stream(1000, 800, 0);
    u16 const ab[2] = {1, 2}, cd[2] = {100, 80}, ef[2] = {4, 4};
    u16 const rects[5][4] = {
        {0, 0, 1000, 800},    // input
        {50, 40, 900, 720},   // tiles
        {0, 0, 1000, 800},    // focus area
        {102, 98, 400, 300},  // histogram
        {900, 0, 80, 80},     // thumbnail: 4 columns of 20, near the right edge
    };
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->StatZoomUpdate(kCh, 0, ab, cd, rects, ef, true), 0);
    EXPECT_EQ(f.St().zoomWord[0], 1u);
    EXPECT_EQ(f.St().zoomChanged, 1u);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrCropScaleSize), Packed(1000, 800));
    EXPECT_EQ(f.drv->calls.Last(kTileInt), (V{80, 100}));
    EXPECT_EQ(f.drv->calls.Last(kTile), (V{48, 40, 48 + 9 * 100, 40 + 9 * 80}));
    EXPECT_EQ(f.drv->calls.Last(kHist), (V{100, 96, 502, 398}));
    EXPECT_EQ(f.drv->calls.Last(kThumbFactor), (V{16, 4}));
    // 16 steps of 20 from 900 pass the edge at 1000: moved left to end there.
    EXPECT_EQ(f.drv->calls.Last(kThumbRegion), (V{1000 - 320, 0, 1000, 80}));
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrThumbRegion), Packed(320, 80));
    EXPECT_EQ(f.St().thumbGridChanged, 1u);
  });
}

// The command table walked through the dispatcher: each row's id is found
// under its own id and served by its handler with a block of the row's size,
// refused one byte short (nothing programmed, nothing recorded) and, when
// the row needs a driver, refused without one; an id the table does not hold
// (nor any other route) gets the unknown-command answer: not refused.
TEST(AlgoControlStatCmd, EveryRowOfTheTableIsServedAndChecked) {
  OnBoard([](Fixture& f) {
    f.a->proxies = false;
    auto send = [&](u32 id, u32 bytes, u8* refused) {
      u8 fields[LUMO_MSG_CMD_ARGS_MAX] = {};  // unit 0, every argument 0
      fwtest::LogText().clear();
      return f.a->SendCmd(id, kCh, fields, bytes, nullptr, 0, true, refused);
    };
    auto logged = [](char const* what) { return fwtest::LogText().find(what) != std::string::npos; };
    u32 rows = 0;
    for (u32 id = 0; id < 256; ++id) {
      sAlgoStatCmd const* row = CAlgoControl::StatCmdGet(id);
      if (row == nullptr) continue;
      SCOPED_TRACE(testing::Message() << "id " << id);
      ++rows;
      ASSERT_EQ(row->id, id);
      ASSERT_GT(row->argBytes, 16u) << "the unit byte at least";
      sAlgoControlChDescr const before = *f.d;
      f.drv->calls.list.clear();
      u8 refused = 0;
      ASSERT_EQ(send(id, row->argBytes - 16u - 1u, &refused), 0);
      EXPECT_EQ(refused, 1u);
      EXPECT_TRUE(logged("argument block")) << fwtest::LogText();
      EXPECT_TRUE(f.drv->calls.list.empty());
      EXPECT_EQ(std::memcmp(&before, f.d, sizeof before), 0) << "the descriptor changed";
      refused = 0;
      ASSERT_EQ(send(id, row->argBytes - 16u, &refused), 0);
      EXPECT_FALSE(logged("argument block") || logged("without a statistics driver")) << fwtest::LogText();
    }
    EXPECT_GE(rows, 76u);
    // Without a driver only the rows that need none are served.
    f.d->drivers[kDrvFEStats0] = nullptr;
    for (u32 id = 0; id < 256; ++id) {
      sAlgoStatCmd const* row = CAlgoControl::StatCmdGet(id);
      if (row == nullptr) continue;
      SCOPED_TRACE(testing::Message() << "id " << id << " without a driver");
      u8 refused = 0;
      ASSERT_EQ(send(id, row->argBytes - 16u, &refused), 0);
      EXPECT_EQ(logged("without a statistics driver"), row->needsDriver) << fwtest::LogText();
      if (row->needsDriver) {
        EXPECT_EQ(refused, 1u);
      }
    }
    f.d->drivers[kDrvFEStats0] = f.drv;
    for (u32 id : {218u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "id " << id);
      EXPECT_EQ(CAlgoControl::StatCmdGet(id), nullptr);
      f.drv->calls.list.clear();
      u8 refused = 0;
      ASSERT_EQ(send(id, 64, &refused), 0);
      EXPECT_EQ(refused, 0u);
      EXPECT_TRUE(logged(id < 218 ? "has no handler yet" : "unexpted command")) << fwtest::LogText();
      EXPECT_TRUE(f.drv->calls.list.empty());
    }
  });
}

}  // namespace
