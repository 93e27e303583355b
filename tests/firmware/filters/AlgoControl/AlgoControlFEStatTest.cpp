// The statistics adapter's forwarding, with a recording controller and a
// recording statistics filter: every one of the eighty configuration
// operations reaches the targets its kind names under each binding, with the
// controller addressed by the bound channel and unit, results OR-ed, reads
// answered by one target, and nothing done with nothing bound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "AlgoControlStandIn.h"
#include "filters/AlgoControl/CAlgoControlFEStat.h"
#include "fwtest/framework.h"
#include "lumo/lumoMsg.h"

namespace {

enum Kind { kAll, kRead, kFilter };

struct Op {
  char const* name;
  Kind kind;
  int controllerId;  // -1: the controller has no such command
  u32 filterId;
  int (*call)(CAlgoControlFEStat&, u8* scratch);
};

Op const kOps[] = {
    {"ModeSet", kFilter, -1, CFESTAT_CMD_MODE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.ModeSet(u32(1), true); }},
    {"ModeGet", kFilter, -1, CFESTAT_CMD_MODE_GET, [](CAlgoControlFEStat& a, u8* s) { return a.ModeGet(reinterpret_cast<u32*>(s)); }},
    {"AEPixelThresholdSet", kAll, 106, CFESTAT_CMD_AE_PIXEL_THRESHOLD_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AEPixelThresholdSet(u32(1), u32(1)); }},
    {"AEWindowSet", kAll, 103, CFESTAT_CMD_AE_WINDOW_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AEWindowSet(i32(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"AEWindowGet", kRead, 104, CFESTAT_CMD_AE_WINDOW_GET, [](CAlgoControlFEStat& a, u8* s) { return a.AEWindowGet(i32(1), reinterpret_cast<sBTRect*>(s)); }},
    {"AEWindowEnable", kAll, 105, CFESTAT_CMD_AE_WINDOW_ENABLE, [](CAlgoControlFEStat& a, u8* s) { return a.AEWindowEnable(i32(1), u32(1), true); }},
    {"AFPixelThresholdSet", kAll, 111, CFESTAT_CMD_AF_PIXEL_THRESHOLD_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFPixelThresholdSet(u32(1), u32(1)); }},
    {"AFWindowSet", kAll, 107, CFESTAT_CMD_AF_WINDOW_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFWindowSet(i32(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"AFWindowGet", kRead, 108, CFESTAT_CMD_AF_WINDOW_GET, [](CAlgoControlFEStat& a, u8* s) { return a.AFWindowGet(i32(1), reinterpret_cast<sBTRect*>(s)); }},
    {"AFWindowEnable", kAll, 109, CFESTAT_CMD_AF_WINDOW_ENABLE, [](CAlgoControlFEStat& a, u8* s) { return a.AFWindowEnable(i32(1), u32(1), true); }},
    {"AFWindowsSet", kAll, 110, CFESTAT_CMD_AF_WINDOWS_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFWindowsSet(reinterpret_cast<sCFEStatAFWindowsSet const*>(s), true); }},
    {"AWBWindowSet", kAll, 112, CFESTAT_CMD_AWB_WINDOW_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AWBWindowSet(i32(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"AWBWindowGet", kRead, 113, CFESTAT_CMD_AWB_WINDOW_GET, [](CAlgoControlFEStat& a, u8* s) { return a.AWBWindowGet(i32(1), reinterpret_cast<sBTRect*>(s)); }},
    {"AWBWindowEnable", kAll, 114, CFESTAT_CMD_AWB_WINDOW_ENABLE, [](CAlgoControlFEStat& a, u8* s) { return a.AWBWindowEnable(i32(1), u32(1), true); }},
    {"DPRConfig", kAll, 115, CFESTAT_CMD_DPR_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.DPRConfig(u32(1), u32(1), u32(1), true); }},
    {"ComponentRegionSet", kAll, 117, CFESTAT_CMD_COMPONENT_REGION_SET, [](CAlgoControlFEStat& a, u8* s) { return a.ComponentRegionSet(u32(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"ComponentRegionGet", kRead, 118, CFESTAT_CMD_COMPONENT_REGION_GET, [](CAlgoControlFEStat& a, u8* s) { return a.ComponentRegionGet(u32(1), reinterpret_cast<sBTRect*>(s)); }},
    {"ComponentEnable", kAll, 116, CFESTAT_CMD_COMPONENT_ENABLE, [](CAlgoControlFEStat& a, u8* s) { return a.ComponentEnable(u32(1), u32(1), true); }},
    {"AWBAEPixelFilterSel", kAll, 119, CFESTAT_CMD_AWBAE_PIXEL_FILTER_SEL, [](CAlgoControlFEStat& a, u8* s) { return a.AWBAEPixelFilterSel(u32(1), reinterpret_cast<sCFEStatPixelFilterSelect const*>(s), true); }},
    {"TilePixelFilterSel", kAll, 120, CFESTAT_CMD_TILE_PIXEL_FILTER_SEL, [](CAlgoControlFEStat& a, u8* s) { return a.TilePixelFilterSel(reinterpret_cast<sCFEStatPixelFilterSelect const*>(s), true); }},
    {"TileIntervalSet", kAll, 121, CFESTAT_CMD_TILE_INTERVAL_SET, [](CAlgoControlFEStat& a, u8* s) { return a.TileIntervalSet(u16(1), u16(1), true); }},
    {"ConfigGet", kRead, 122, CFESTAT_CMD_CONFIG_GET, [](CAlgoControlFEStat& a, u8* s) { return a.ConfigGet(reinterpret_cast<sCFEStatConfig*>(s)); }},
    {"LSCConfig", kAll, 123, CFESTAT_CMD_LSC_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.LSCConfig(reinterpret_cast<sCLSCConfig const*>(s), true); }},
    {"PixelFilterConfig", kAll, 124, CFESTAT_CMD_PIXEL_FILTER_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.PixelFilterConfig(reinterpret_cast<sCFEStatPixelFilterConfig const*>(s)); }},
    {"BLCConfig", kAll, 125, CFESTAT_CMD_BLC_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.BLCConfig(u32(1), u32(1), u32(1), u32(1), u32(1), u32(1), u32(1), u32(1)); }},
    {"IBLCConfig", kAll, 126, CFESTAT_CMD_IBLC_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.IBLCConfig(u32(1), u32(1), u32(1), u32(1), u32(1), u32(1)); }},
    {"AFIBLCConfig", kAll, 127, CFESTAT_CMD_AFIBLC_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.AFIBLCConfig(u32(1), u32(1), u32(1), u32(1), u32(1), u32(1)); }},
    {"CSCConfigSet", kAll, 128, CFESTAT_CMD_CSC_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.CSCConfigSet(reinterpret_cast<sFEStatCSCConfig const*>(s)); }},
    {"CSCConfigGet", kRead, 129, CFESTAT_CMD_CSC_CONFIG_GET, [](CAlgoControlFEStat& a, u8* s) { return a.CSCConfigGet(reinterpret_cast<sFEStatCSCConfig*>(s)); }},
    {"CSC2ConfigSet", kAll, 130, CFESTAT_CMD_CSC2_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.CSC2ConfigSet(reinterpret_cast<sFEStatCSC2Config const*>(s)); }},
    {"CSC2ConfigGet", kRead, 131, CFESTAT_CMD_CSC2_CONFIG_GET, [](CAlgoControlFEStat& a, u8* s) { return a.CSC2ConfigGet(reinterpret_cast<sFEStatCSC2Config*>(s)); }},
    {"ColorHistConfigSet", kAll, 132, CFESTAT_CMD_COLOR_HIST_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.ColorHistConfigSet(reinterpret_cast<sFEStatColorHistConfig const*>(s)); }},
    {"ColorHistConfigGet", kRead, 133, CFESTAT_CMD_COLOR_HIST_CONFIG_GET, [](CAlgoControlFEStat& a, u8* s) { return a.ColorHistConfigGet(reinterpret_cast<sFEStatColorHistConfig*>(s)); }},
    {"CSCGammaSet", kAll, 134, CFESTAT_CMD_CSC_GAMMA_SET, [](CAlgoControlFEStat& a, u8* s) { return a.CSCGammaSet(reinterpret_cast<u16 const*>(s), u16(1)); }},
    {"Hist0ConfigSet", kAll, 135, CFESTAT_CMD_HIST0_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.Hist0ConfigSet(reinterpret_cast<sCFEStatHist0Config const*>(s)); }},
    {"Hist0ConfigGet", kRead, 136, CFESTAT_CMD_HIST0_CONFIG_GET, [](CAlgoControlFEStat& a, u8* s) { return a.Hist0ConfigGet(reinterpret_cast<sCFEStatHist0Config*>(s)); }},
    {"Hist1ConfigSet", kAll, 137, CFESTAT_CMD_HIST1_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.Hist1ConfigSet(reinterpret_cast<sCFEStatHist1Config const*>(s)); }},
    {"Hist1ConfigGet", kRead, 138, CFESTAT_CMD_HIST1_CONFIG_GET, [](CAlgoControlFEStat& a, u8* s) { return a.Hist1ConfigGet(reinterpret_cast<sCFEStatHist1Config*>(s)); }},
    {"StatPixelOutputConfig", kAll, 139, CFESTAT_CMD_STAT_PIXEL_OUTPUT_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.StatPixelOutputConfig(u32(1), u32(1)); }},
    {"InputSizeConfig", kAll, 140, CFESTAT_CMD_INPUT_SIZE_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.InputSizeConfig(u32(1), u32(1)); }},
    {"ColorHistCapture", kAll, 141, CFESTAT_CMD_COLOR_HIST_CAPTURE, [](CAlgoControlFEStat& a, u8* s) { return a.ColorHistCapture(reinterpret_cast<void*>(s)); }},
    {"AF4FDWindowSet", kAll, 142, CFESTAT_CMD_AF4FD_WINDOW_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AF4FDWindowSet(u16(1), u16(1), true); }},
    {"AF4FDEnableSet", kAll, 161, CFESTAT_CMD_AF4FD_ENABLE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AF4FDEnableSet(u8(1), true); }},
    {"AFFloatingWindowSet", kAll, 158, CFESTAT_CMD_AF_FLOATING_WINDOW_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFFloatingWindowSet(u16(1), true); }},
    {"CropScaleWindowSet", kAll, 143, CFESTAT_CMD_CROP_SCALE_WINDOW_SET, [](CAlgoControlFEStat& a, u8* s) { return a.CropScaleWindowSet(u16(1), u16(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"AF2DFilterCoefSet", kAll, 144, CFESTAT_CMD_AF2D_FILTER_COEF_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AF2DFilterCoefSet(u32(1), u16(1), reinterpret_cast<i16 const*>(s)); }},
    {"AF2DFilterCoefGet", kRead, 145, CFESTAT_CMD_AF2D_FILTER_COEF_GET, [](CAlgoControlFEStat& a, u8* s) { return a.AF2DFilterCoefGet(u32(1), u16(1), reinterpret_cast<i16*>(s)); }},
    {"StatInDMAGo", kFilter, -1, CFESTAT_CMD_STAT_IN_DMA_GO, [](CAlgoControlFEStat& a, u8* s) { return a.StatInDMAGo(true); }},
    {"AFHorzFiltCoefSet", kAll, 149, CFESTAT_CMD_AF_HORZ_FILT_COEF_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFHorzFiltCoefSet(reinterpret_cast<i16 const*>(s)); }},
    {"AFHorzFiltEnableSet", kAll, 150, CFESTAT_CMD_AF_HORZ_FILT_ENABLE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFHorzFiltEnableSet(reinterpret_cast<u8 const*>(s)); }},
    {"AFHorzFiltSumModeSet", kAll, 151, CFESTAT_CMD_AF_HORZ_FILT_SUM_MODE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFHorzFiltSumModeSet(u16(1), reinterpret_cast<u8 const*>(s)); }},
    {"AFHorzFiltThdSet", kAll, 152, CFESTAT_CMD_AF_HORZ_FILT_THD_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFHorzFiltThdSet(reinterpret_cast<u16 const*>(s)); }},
    {"ThumbnailConfigSet", kAll, 146, CFESTAT_CMD_THUMBNAIL_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.ThumbnailConfigSet(reinterpret_cast<sCFEStatThumbnailConfig const*>(s), true); }},
    {"ThumbnailDownsampleSet", kAll, 147, CFESTAT_CMD_THUMBNAIL_DOWNSAMPLE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.ThumbnailDownsampleSet(u16(1), u16(1), true); }},
    {"LocalhistConfigSet", kAll, 148, CFESTAT_CMD_LOCALHIST_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.LocalhistConfigSet(reinterpret_cast<sCFEStatLocalhistConfig const*>(s), true); }},
    {"AFWindow4BracketCaptureSet", kAll, 153, CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFWindow4BracketCaptureSet(i32(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"AFWindow4BracketCaptureConfigured", kAll, 170, CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_CONFIGURED, [](CAlgoControlFEStat& a, u8* s) { return a.AFWindow4BracketCaptureConfigured(true); }},
    {"FPNSConfigSet", kAll, 154, CFESTAT_CMD_FPNS_CONFIG_SET, [](CAlgoControlFEStat& a, u8* s) { return a.FPNSConfigSet(reinterpret_cast<sCFEStatFPNSConfig const*>(s), true); }},
    {"FPNSSizeSet", kAll, 155, CFESTAT_CMD_FPNS_SIZE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.FPNSSizeSet(reinterpret_cast<sBTRect const*>(s), reinterpret_cast<sCFEStatFPNSSize const*>(s), true); }},
    {"RegisterBankOpModeSet", kFilter, -1, CFESTAT_CMD_REGISTER_BANK_OP_MODE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.RegisterBankOpModeSet(u32(1)); }},
    {"LocalHistMetaDataEnable", kAll, 156, CFESTAT_CMD_LOCAL_HIST_METADATA_ENABLE, [](CAlgoControlFEStat& a, u8* s) { return a.LocalHistMetaDataEnable(u8(1)); }},
    {"SlinMemSet", kAll, 157, CFESTAT_CMD_SLIN_MEM_SET, [](CAlgoControlFEStat& a, u8* s) { return a.SlinMemSet(reinterpret_cast<u32*>(s), u16(1), u16(1)); }},
    {"OutputStatsConfig", kAll, 159, CFESTAT_CMD_OUTPUT_STATS_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.OutputStatsConfig(reinterpret_cast<sCFEStatsOutConfig const*>(s)); }},
    {"DecimationConfig", kAll, 160, CFESTAT_CMD_DECIMATION_CONFIG, [](CAlgoControlFEStat& a, u8* s) { return a.DecimationConfig(u8(1), u8(1)); }},
    {"DecimationClipPreserveSet", kAll, 162, CFESTAT_CMD_DECIMATION_CLIP_PRESERVE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.DecimationClipPreserveSet(u8(1)); }},
    {"AFBayerYSumModeSet", kAll, 163, CFESTAT_CMD_AF_BAYERY_SUM_MODE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFBayerYSumModeSet(u16(1), u8(1), u8(1)); }},
    {"AFSumEnableSet", kAll, 164, CFESTAT_CMD_AF_SUM_ENABLE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFSumEnableSet(u8(1)); }},
    {"AFSum2EnableSet", kAll, 165, CFESTAT_CMD_AF_SUM2_ENABLE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFSum2EnableSet(u8(1)); }},
    {"AFCountValidPixEnableSet", kAll, 166, CFESTAT_CMD_AF_COUNT_VALID_PIX_ENABLE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFCountValidPixEnableSet(u8(1)); }},
    {"AFCamYSumModeSet", kAll, 167, CFESTAT_CMD_AF_CAMY_SUM_MODE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFCamYSumModeSet(u16(1), u8(1), u8(1)); }},
    {"AFCamYOutputFunctionSet", kAll, 168, CFESTAT_CMD_AF_CAMY_OUTPUT_FUNCTION_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFCamYOutputFunctionSet(reinterpret_cast<u8 const*>(s)); }},
    {"AFBayerYOutputFunctionSet", kAll, 169, CFESTAT_CMD_AF_BAYERY_OUTPUT_FUNCTION_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AFBayerYOutputFunctionSet(reinterpret_cast<u8 const*>(s)); }},
    {"PDPInfoSet", kAll, 171, CFESTAT_CMD_PDP_INFO_SET, [](CAlgoControlFEStat& a, u8* s) { return a.PDPInfoSet(reinterpret_cast<PDAF::Sensor const*>(s)); }},
    {"StatZoomUpdate", kAll, 173, CFESTAT_CMD_STAT_ZOOM_UPDATE, [](CAlgoControlFEStat& a, u8* s) { return a.StatZoomUpdate(reinterpret_cast<u16 const*>(s), reinterpret_cast<u16 const*>(s), reinterpret_cast<u16 const (*)[4]>(s), reinterpret_cast<u16 const*>(s), true); }},
    {"RawAvgModeEnable", kAll, 174, CFESTAT_CMD_RAW_AVG_MODE_ENABLE, [](CAlgoControlFEStat& a, u8* s) { return a.RawAvgModeEnable(u8(1)); }},
    {"AF4FDSourceSet", kAll, 194, CFESTAT_CMD_AF4FD_SOURCE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.AF4FDSourceSet(u8(1), u64(1), true); }},
    {"AF4FDSourceGet", kAll, 195, CFESTAT_CMD_AF4FD_SOURCE_GET, [](CAlgoControlFEStat& a, u8* s) { return a.AF4FDSourceGet(reinterpret_cast<u64*>(s)); }},
    {"PreScaleSet", kFilter, -1, CFESTAT_CMD_PRE_SCALE_SET, [](CAlgoControlFEStat& a, u8* s) { return a.PreScaleSet(u32(1), u32(1), u16(1), u16(1)); }},
    {"TileSetup", kAll, 175, CFESTAT_CMD_TILE_SETUP, [](CAlgoControlFEStat& a, u8* s) { return a.TileSetup(u16(1), u16(1), reinterpret_cast<sBTRect const*>(s), true); }},
    {"AFTileSetup", kAll, 176, CFESTAT_CMD_AF_TILE_SETUP, [](CAlgoControlFEStat& a, u8* s) { return a.AFTileSetup(reinterpret_cast<sBTRect const*>(s), true); }},
};
static_assert(sizeof kOps / sizeof kOps[0] == 80);

struct Sent {
  u32 id;
  u64 channel;
  u8 args[LUMO_MSG_CMD_ARGS_MAX];
};

// Records every command posted to it instead of running it; a refusal is
// answered as the controller's handlers answer one.
class RecController : public algotest::Rig {
 public:
  RecController() : Rig(4, 4, 2) {}
  using CAlgoControl::Cmd;
  int Cmd(sCIOObjectCmd* c, int) override {
    Sent s{u32(c->id), 0, {}};
    std::memcpy(&s.channel, c->args, sizeof s.channel);
    std::memcpy(s.args, c->args, sizeof s.args);
    sent.push_back(s);
    if (refuse) c->args[9] = 1;
    if (reply) reply(c->args + 16);
    return 0;
  }
  std::vector<Sent> sent;
  bool refuse = false;
  std::function<void(u8*)> reply;
};

class RecFilter : public CFEStat {
 public:
  RecFilter() : CFEStat("RecFEStat", nullptr, 10, 4, 0, 1, 7, 2) {}
  using CFEStat::Cmd;
  int Cmd(sCIOObjectCmd* c, int) override {
    Sent s{u32(c->id), 0, {}};
    std::memcpy(s.args, c->args, sizeof s.args);
    sent.push_back(s);
    if (reply) reply(c->args);
    return fail ? -1 : 0;
  }
  std::vector<Sent> sent;
  bool fail = false;
  std::function<void(u8*)> reply;
};

struct Rig {
  RecController* main = new RecController;
  RecController* second = nullptr;
  RecFilter* filter = new RecFilter;
  CAlgoControlFEStat* adapter = new CAlgoControlFEStat("AlgoCtrlFEStat02", nullptr, 255, 1, 2);
  ~Rig() {
    delete adapter;
    delete filter;
    delete second;
    delete main;
  }
  void Clear() {
    main->sent.clear(), filter->sent.clear();
    if (second) second->sent.clear();
  }
};

void OnBoard(std::function<void(Rig&)> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    Rig r;
    body(r);
  }));
}

// Which targets each kind reaches under a binding.
TEST(AlgoControlFEStat, EveryOperationReachesTheTargetsOfItsBinding) {
  OnBoard([](Rig& r) {
    struct Binding {
      char const* what;
      bool controller, filter;
    } const bindings[] = {
        {"both (channel set-up and stop)", true, true},
        {"the controller computes the statistics", true, false},
        {"handed back to the front end", false, true},
        {"nothing bound", false, false},
    };
    alignas(8) u8 scratch[1024] = {};
    for (Binding const& b : bindings) {
      r.adapter->InitHandle(b.controller ? r.main : nullptr, nullptr, b.filter ? r.filter : nullptr, 2, 1);
      for (Op const& op : kOps) {
        SCOPED_TRACE(std::string(b.what) + ": " + op.name);
        r.Clear();
        int const rc = op.call(*r.adapter, scratch);
        bool const toFilter = b.filter;
        bool const toController =
            b.controller && (op.kind == kAll || (op.kind == kRead && !b.filter));
        ASSERT_EQ(r.filter->sent.size(), toFilter ? 1u : 0u);
        if (toFilter) {
          EXPECT_EQ(r.filter->sent[0].id, op.filterId);
        }
        ASSERT_EQ(r.main->sent.size(), toController ? 1u : 0u);
        if (toController) {
          EXPECT_EQ(r.main->sent[0].id, u32(op.controllerId));
          EXPECT_EQ(r.main->sent[0].channel, 2u) << "the bound channel";
          EXPECT_EQ(r.main->sent[0].args[16], 1u) << "the bound unit";
        }
        bool const none = !toFilter && !toController;
        EXPECT_EQ(rc, none && op.kind == kRead ? -1 : 0);
      }
    }
  });
}

// Results are OR-ed over the targets called; a second controller gets every
// setting too but never a read.
TEST(AlgoControlFEStat, ResultsAreOredAndTheSecondControllerGetsNoReads) {
  OnBoard([](Rig& r) {
    r.second = new RecController;
    r.adapter->InitHandle(r.main, r.second, r.filter, 1, 0);
    sBTRect rect{8, 8, 64, 64};
    EXPECT_EQ(r.adapter->AEWindowSet(0, &rect, true), 0);
    EXPECT_EQ(r.main->sent.size(), 1u);
    EXPECT_EQ(r.second->sent.size(), 1u);
    EXPECT_EQ(r.filter->sent.size(), 1u);
    struct Case {
      bool mainRefuses, secondRefuses, filterFails;
      int rc;
    } const cases[] = {{false, false, false, 0}, {true, false, false, -1}, {false, true, false, -1},
                       {false, false, true, -1}, {true, true, true, -1}};
    for (Case const& c : cases) {
      r.main->refuse = c.mainRefuses, r.second->refuse = c.secondRefuses, r.filter->fail = c.filterFails;
      EXPECT_EQ(r.adapter->AWBWindowSet(1, &rect, true), c.rc);
    }
    r.main->refuse = r.second->refuse = r.filter->fail = false;
    // Without the filter, a read is the main controller's alone.
    r.adapter->InitHandle(r.main, r.second, nullptr, 1, 0);
    r.Clear();
    r.main->reply = [](u8* a) {
      sBTRect const answer{100, 200, 300, 400};
      std::memcpy(a + 8, &answer, sizeof answer);  // after the unit and the window
    };
    sBTRect out{};
    EXPECT_EQ(r.adapter->AEWindowGet(3, &out), 0);
    EXPECT_EQ(r.second->sent.size(), 0u);
    ASSERT_EQ(r.main->sent.size(), 1u);
    i32 window;
    std::memcpy(&window, r.main->sent[0].args + 20, 4);
    EXPECT_EQ(window, 3);
    EXPECT_EQ(out.x, 100u);
    EXPECT_EQ(out.height, 400u);
    // A refused read leaves the output untouched.
    r.main->refuse = true;
    out = {1, 2, 3, 4};
    EXPECT_EQ(r.adapter->AEWindowGet(9, &out), -1);
    EXPECT_EQ(out.x, 1u);
  });
}

// Arguments reach every target unchanged and in their order; the tile
// set-ups drop their trailing flag for the controllers only.
TEST(AlgoControlFEStat, ArgumentsReachEveryTargetInTheirOrder) {
  OnBoard([](Rig& r) {
    r.adapter->InitHandle(r.main, nullptr, r.filter, 0, 1);
    u16 const ab[2] = {11, 12}, cd[2] = {13, 14}, ef[2] = {15, 16};
    u16 rects[5][4];
    for (u16 i = 0; i < 20; ++i) rects[i / 4][i % 4] = u16(100 + i);
    EXPECT_EQ(r.adapter->StatZoomUpdate(ab, cd, rects, ef, true), 0);
    ASSERT_EQ(r.main->sent.size(), 1u);
    u8 const* c = r.main->sent[0].args + 16;
    u16 w[2 + 4 + 2 + 16];
    std::memcpy(w, c + 2, sizeof w);  // after the unit, at u16 alignment
    EXPECT_EQ(w[0], 11);
    EXPECT_EQ(w[1], 12);
    EXPECT_EQ(w[2], 100) << "the input rectangle follows the zoom word";
    EXPECT_EQ(w[5], 103);
    EXPECT_EQ(w[6], 13) << "then the tile intervals";
    EXPECT_EQ(w[7], 14);
    EXPECT_EQ(w[8], 104) << "then the tile, focus, histogram and thumbnail rectangles";
    EXPECT_EQ(w[23], 119);
    u32 grid;
    std::memcpy(&grid, c + 52, 4);  // at u32 alignment
    EXPECT_EQ(grid, 15u | 16u << 16);
    ASSERT_EQ(r.filter->sent.size(), 1u);
    u16 fz[2];
    std::memcpy(fz, r.filter->sent[0].args + 2, sizeof fz);  // after the apply flag
    EXPECT_EQ(fz[0], 11);

    r.Clear();
    sBTRect const tiles{16, 32, 640, 480};
    EXPECT_EQ(r.adapter->TileSetup(40, 30, &tiles, true), 0);
    ASSERT_EQ(r.main->sent.size(), 1u);
    u8 const* t = r.main->sent[0].args;
    u16 iv[2];
    sBTRect got;
    std::memcpy(iv, t + 18, sizeof iv);
    std::memcpy(&got, t + 24, sizeof got);
    EXPECT_EQ(iv[0], 40);
    EXPECT_EQ(iv[1], 30);
    EXPECT_EQ(got.width, 640u);
    ASSERT_EQ(r.filter->sent.size(), 1u);
    EXPECT_EQ(r.filter->sent[0].args[0], 1u) << "the filter still gets the flag";
  });
}

}  // namespace
