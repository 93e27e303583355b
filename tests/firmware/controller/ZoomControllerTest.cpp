// Zoom through the controller: the crops of one factor reach image capture
// as one zoom update and the statistics filter's windows follow the new
// crop. Image capture and the statistics filter are recording stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/FESTAT/CFEStat.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "fwtest/capture.h"
#include "fwtest/controller.h"

namespace {

using V = std::vector<u32>;
V Of(sCICRect const& r) { return {r.x, r.y, r.width, r.height}; }
V Of(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }
V Of(u16 const r[4]) { return {r[0], r[1], r[2], r[3]}; }
V Of(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }

// Answers every capture command at once and keeps the zoom records.
class RecordingCapture : public CICBase {
 public:
  RecordingCapture() : CICBase("IC", nullptr, 30, 0, 1, 1, 0) {}
  int Run() override { return 0; }
  using CIOObject::Cmd;
  int Cmd(sCIOObjectCmd* cmd, int) override {
    u8 const* a = cmd->args + kCICArgs;
    if (cmd->id == 94) {
      memcpy(&fes1x, a, sizeof fes1x);
      fes1xCount++;
    } else if (cmd->id == 16) {
      u32 m;
      memcpy(&m, a, 4);
      modes.push_back(m);
    } else if (cmd->id == 17) {
      u32* m;
      memcpy(&m, a, sizeof m);
      *m = 3;
    } else if (cmd->id == 96) {
      u8 n = a[0];
      u8 const* entries;
      memcpy(&entries, a + 8, sizeof entries);
      V channels;
      for (u8 i = 0; i < n; i++) {
        channels.push_back(entries[308 * i]);
        channels.push_back(entries[308 * i + 296]);
        sZoomParam p;
        memcpy(&p, entries + 308 * i + 4, sizeof p);
        multiZoom[entries[308 * i] & 3] = p;
      }
      multiCalls.push_back(channels);
    } else if (cmd->id == 95) {
      void* p;
      memcpy(&p, a, sizeof p);
      memcpy(&zoom, p, sizeof zoom);
      zoomCount++;
    } else if (cmd->id == 98) {
      u32 w;
      sCICRect const* rect;
      memcpy(&w, a, 4);
      memcpy(&rect, a + 8, sizeof rect);
      if (w < 7) windowCrops[w] = rect != nullptr ? Of(*rect) : V{};
    }
    memset(cmd->args + kCICArgStatus, 0, 4);
    return 0;
  }
  sCICRect fes1x = {};
  int fes1xCount = 0;
  sZoomParam zoom = {};
  int zoomCount = 0;
  V modes;  // streaming modes set
  // Per multi-camera update: channel and apply-now byte of each entry.
  std::vector<V> multiCalls;
  sZoomParam multiZoom[4] = {};
  V windowCrops[7];  // the crop of each processing window set (empty: none given)
};

// Keeps the windows it is given; every operation answers 0.
class RecordingStat : public CFEStat {
 public:
  RecordingStat() : CFEStat("FEStat", nullptr, 30, 4, 0, 1, 1, 1) {}
  int CropScaleWindowSet(u16 a, u16 b, sBTRect const* r, bool) override {
    crop = {a, b, r->x, r->y, r->width, r->height};
    return 0;
  }
  int TileSetup(u16 h, u16 v, sBTRect const* r, bool) override {
    tiles = {h, v, r->x, r->y, r->width, r->height};
    return 0;
  }
  int AEWindowSet(i32 i, sBTRect const* r, bool) override {
    if (i == 0) ae0 = Of(*r);
    if (i >= 0 && i < 8) ae[i] = Of(*r);
    return 0;
  }
  V ae[8];
  int StatZoomUpdate(u16 const ab[2], u16 const cd[2], u16 const rects[5][4], u16 const ef[2], bool) override {
    zoomCount++;
    zoomRef = {ab[0], ab[1], cd[0], cd[1], ef[0], ef[1]};
    zoomWindow = Of(rects[0]);
    zoomTiles = Of(rects[1]);
    return 0;
  }
  int InputSizeConfig(u32, u32) override { return 0; }
  int ComponentRegionSet(u32 c, sBTRect const* r, bool) override {
    if (c == CFESTAT_COMP_TILE) tileRegion = Of(*r);
    return 0;
  }
  int TileIntervalSet(u16 h, u16 v, bool) override {
    tileInterval = {h, v};
    return 0;
  }
  V tileRegion, tileInterval;
  int ComponentEnable(u32 c, u32 on, bool) override {
    if (c < 16) component[c] = (int)on;
    return 0;
  }
  int DecimationClipPreserveSet(u8) override { return 0; }
  int AFBayerYSumModeSet(u16, u8, u8) override { return 0; }
  int AFCountValidPixEnableSet(u8) override { return 0; }
  int AFSumEnableSet(u8 on) override {
    afSum = on;
    return 0;
  }
  int AFSum2EnableSet(u8) override { return 0; }
  int AFCamYOutputFunctionSet(u8 const*) override { return 0; }
  int component[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int afSum = -1;
  int ThumbnailConfigSet(sCFEStatThumbnailConfig const* t, bool) override {
    thumbnails.push_back({t->index, t->enable, t->generator, t->input});
    return 0;
  }
  std::vector<V> thumbnails;  // index, enable, 1, kind
  int ThumbnailDownsampleSet(u16, u16, bool) override { return 0; }
  int AFTileSetup(sBTRect const*, bool) override { return 0; }
  int AEWindowEnable(i32, u32, bool) override { return 0; }
  int AFWindowSet(i32, sBTRect const*, bool) override { return 0; }
  int AFWindowEnable(i32, u32, bool) override { return 0; }
  int LocalhistConfigSet(sCFEStatLocalhistConfig const*, bool) override { return 0; }
  int AFWindowsSet(sCFEStatAFWindowsSet const* w, bool) override {
    afWindows = *w;
    return 0;
  }
  sCFEStatAFWindowsSet afWindows = {};
  int PixelFilterConfig(sCFEStatPixelFilterConfig const* c) override {
    pixelFilter = *c;
    return 0;
  }
  int OutputStatsConfig(sCFEStatsOutConfig const* c) override {
    outputStats = V(c->sw, c->sw + 9);
    return 0;
  }
  int BLCConfig(u32 plane, u32, u32 black, u32, u32, u32, u32 white, u32 bits) override {
    blc.push_back({plane, black, white, bits});
    return 0;
  }
  int IBLCConfig(u32, u32, u32, u32, u32, u32) override { return 0; }
  int AFIBLCConfig(u32 plane, u32 gain, u32, u32 low, u32, u32) override {
    afiblc.push_back({plane, gain, low});
    return 0;
  }
  int Hist1ConfigSet(sCFEStatHist1Config const* c) override {
    hist1Gain = c->scale[3];
    return 0;
  }
  int DecimationConfig(u8, u8) override { return 0; }
  int AWBAEPixelFilterSel(u32 i, sCFEStatPixelFilterSelect const* sel, bool) override {
    pixelSelections.push_back({i, sel->s[0], sel->s[1], sel->s[2], sel->s[3]});
    return 0;
  }
  int TilePixelFilterSel(sCFEStatPixelFilterSelect const* sel, bool) override {
    pixelSelections.push_back({8, sel->s[0], sel->s[1], sel->s[2], sel->s[3]});
    return 0;
  }
  std::vector<V> pixelSelections;  // window (8: the tiles), four selectors
  sCFEStatPixelFilterConfig pixelFilter = {};
  V outputStats;
  std::vector<V> blc, afiblc;
  u32 hist1Gain = 0;
  V crop, tiles, ae0, zoomRef, zoomWindow, zoomTiles;
  int zoomCount = 0;
};

class Controller : public CDSControllerVico {
 public:
  explicit Controller(CFEStat* stat, unsigned long channels = 1, CFEStat* partner = nullptr, bool verbose = false)
      : CDSControllerVico("MSC", nullptr, 50, false, nullptr, channels, verbose, false, false),
        stat(stat),
        partner(partner) {
    CommonInitialization();
  }
  CFEStat* StatisticsFilterGet(unsigned long ch) override { return ch == 1 && partner != nullptr ? partner : stat; }
  CFEStat* stat;
  CFEStat* partner;
};

// A 4000 x 3000 sensor, output 0 of 1920 x 1080 over the whole frame,
// sensor crop aligned to 8 x 4.
void Configure(sDSCChannelInfo* r, CICBase* ic) {
  r->imageCapture = ic;
  r->scalerInputSize[0] = r->processingSize[0] = 4000;
  r->scalerInputSize[1] = r->processingSize[1] = 3000;
  r->sensorCrop = {0, 0, 4000, 3000};
  r->windowRectangles[0] = r->windowRectangles[1] = {0, 0, 4000, 3000};
  r->outputTable[0].width = 1920;
  r->outputTable[0].height = 1080;
  r->outputTable[1].width = 640;
  r->outputTable[1].height = 480;
  r->outputEnableFlags[3] = 1;
  r->cropOption.cropEnabled = 1;
  r->cropOption.horizontalAlignment = 8;
  r->cropOption.verticalAlignment = 4;
  r->afTileBlockWidth = r->afTileBlockHeight = 16;
  r->afTileOrigin[0] = r->afTileOrigin[1] = 50;
  r->afTileSize[0] = r->afTileSize[1] = 900;
}

// Channel 0 of a one-channel controller, set up by Configure, with the
// recording capture and statistics filter. Made inside the bare run.
struct OneChannel {
  RecordingCapture ic;
  RecordingStat stat;
  Controller c{&stat};
  sDSCChannelInfo* r = c.ChannelRecord(0);
  OneChannel() { Configure(r, &ic); }
};

TEST(ZoomController, AZoomReachesImageCaptureAndTheStatisticsWindowsFollow) {
  ASSERT_TRUE(fwtest::RunBare([] {
    OneChannel setup;
    auto& [ic, stat, c, r] = setup;

    // 1.0x: image capture gets the whole FES crop; the back-end scaler
    // processor is not there, so the reset reports failure.
    EXPECT_NE(c.Set1xZoomFactor(0), 0);
    EXPECT_EQ(ic.fes1xCount, 1);
    EXPECT_EQ(Of(ic.fes1x), (V{0, 0, 4000, 3000}));
    EXPECT_EQ(r->zoomFactors.pending[0], 1024);
    ASSERT_EQ(c.StatWindowsSet(0, 14, &stat), 0);
    EXPECT_EQ(stat.crop, (V{1920, 1080, 0, 0, 4000, 3000}));
    EXPECT_EQ(stat.ae0, (V{0, 0, 4000, 3000}));
    EXPECT_EQ(stat.tiles, (V{224, 168, 200, 150, 3584, 2688}));

    // 2x on a started channel: one update with the sensor crop around the
    // centre half, the BES input in it; the statistics follow the crop.
    r->startedFlag = 1;
    u16 const twice[3] = {2048, 2048, 2048}, one[2] = {1024, 1024};
    EXPECT_EQ(c.ApplyZoomFactor(0, twice, false, false, one, true), 0);
    ASSERT_EQ(ic.zoomCount, 1);
    EXPECT_EQ(Of(ic.zoom.inputWindow), (V{1000, 748, 2000, 1504}));
    EXPECT_EQ(Of(ic.zoom.cropWindow), (V{0, 0, 2000, 1504}));
    EXPECT_EQ(Of(ic.zoom.subWindows[0]), (V{0, 2, 2000, 1500}));
    EXPECT_EQ(ic.zoom.flags[0], 1);  // crop changed
    EXPECT_EQ(ic.zoom.word, 1u);     // sequence number
    EXPECT_EQ(Of(r->zoomSensorCrop), (V{1000, 748, 2000, 1504}));
    ASSERT_EQ(stat.zoomCount, 1);
    EXPECT_EQ(stat.zoomWindow, (V{1000, 748, 2000, 1504}));
    EXPECT_EQ(stat.zoomTiles, (V{1100, 820, 1792, 1344}));
    // The tile interval is the layout's counts, as the set-up gives them to
    // TileSetup: 16 x 16 tiles over the tile area, the grid the exposure takes.
    EXPECT_EQ(stat.zoomRef, (V{1920, 1080, 112, 84, 56, 56}));
    EXPECT_EQ(stat.zoomTiles[2] / stat.zoomRef[2], 16u);
    EXPECT_EQ(stat.zoomTiles[3] / stat.zoomRef[3], 16u);
    EXPECT_EQ(r->zoomUpdateSequence, 1u);
  }));
}

TEST(ZoomController, AZoomOfAStoppedChannelWaitsForTheStart) {
  ASSERT_TRUE(fwtest::RunBare([] {
    OneChannel setup;
    auto& [ic, stat, c, r] = setup;
    u8 cmd[16] = {};
    CIspCmdWrite32(cmd, 8, 0);
    CIspCmdWrite16(cmd, 12, 0x800);
    EXPECT_EQ(c.ProcessZoomCommand(cmd, false), 0);
    EXPECT_EQ(ic.zoomCount, 0);
    EXPECT_EQ(stat.zoomCount, 0);
    EXPECT_EQ((V{r->zoomFactors.pending[0], r->zoomFactors.pending[1], r->zoomFactors.pending[2]}), (V{0x800, 0x800, 0x800}));
    // Below 1.0x is 1.0x; an unknown channel is refused.
    CIspCmdWrite16(cmd, 12, 0x300);
    EXPECT_EQ(c.ProcessZoomCommand(cmd, false), 0);
    EXPECT_EQ(r->zoomFactors.pending[0], 0x400);
    CIspCmdWrite32(cmd, 8, 5);
    EXPECT_EQ(c.ProcessZoomCommand(cmd, false), -1);
  }));
}

TEST(ZoomController, ABESCropOfAStoppedChannelBecomesItsOneXRectangle) {
  ASSERT_TRUE(fwtest::RunBare([] {
    OneChannel setup;
    auto& [ic, stat, c, r] = setup;
    r->outputConfigurationPending = 1;
    CProcWindowService windows("PW", nullptr, 1, 4);
    CProcWindowService* previous = CProcWindowService::instance;
    CProcWindowService::instance = &windows;
    sCIspRect crop = {400, 300, 3200, 2400};
    // The back-end scaler processor is not there: the crop is kept, the
    // programming of the scaler reports failure.
    EXPECT_EQ(c.ProcessBESCropCommand(0, &crop, 1), -1);
    EXPECT_EQ(Of(r->windowRectangles[1]), (V{400, 300, 3200, 2400}));
    EXPECT_EQ(Of(r->backEndScalerRectangles[1]), (V{400, 300, 3200, 2400}));
    EXPECT_EQ(ic.modes, (V{0, 3}));  // streaming held while it changes, then restored
    EXPECT_EQ(Of(windows.RecordGet(0, 0)->crop[eProcWindowCropScaler1]), (V{400, 300, 3200, 2400}));
    EXPECT_EQ(c.ProcessBESCropCommand(0, &crop, 2), -1);
    EXPECT_EQ(ic.modes.size(), 2u);
    CProcWindowService::instance = previous;
  }));
}

// The window reset after the host's FES size gives image capture the
// scaler crops R0 and R1 with the output sizes, in the FES output the
// processing-window service also has for the frame.
TEST(ZoomController, TheWindowResetGivesCaptureTheScalerCropsInTheFESOutput) {
  ASSERT_TRUE(fwtest::RunBare([] {
    OneChannel setup;
    auto& [ic, stat, c, r] = setup;
    EXPECT_NE(c.ProcessFESSizeCommand(0, 640, 480), 0);  // no Bayer processor here
    ASSERT_EQ(r->outputEnableFlags[8], 1);
    r->windowRectangles[0] = {40, 30, 320, 240};
    r->windowReset = 1;
    c.OutputCropSet(r);
    EXPECT_EQ(ic.windowCrops[1], (V{40, 30, 320, 240}));
    EXPECT_EQ(ic.windowCrops[2], (V{0, 0, 640, 480}));
    EXPECT_EQ(r->windowReset, 0);
  }));
}

TEST(ZoomController, AFFromTheSecondaryStatisticsTurnsThePartnersUnitToAF) {
  ASSERT_TRUE(fwtest::RunBare([] {
    RecordingStat own, partner;
    Controller c(&own, 2, &partner);
    sDSCChannelInfo* r = c.ChannelRecord(0);
    r->streamingKind = 1;
    r->afStatisticsFlags[1] = 1;
    EXPECT_EQ(c.SecondaryStatPipeSetup(r), 0);
    // Linearisation and AF sums on; BLC, DPR, lens shading and IBLC off.
    EXPECT_EQ((std::vector<int>{partner.component[12], partner.component[1], partner.component[0],
                                partner.component[8], partner.component[2]}),
              (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_EQ(partner.afSum, 1);
    EXPECT_EQ(own.component[12], -1);  // channel 0's own unit untouched
  }));
}

TEST(ZoomController, AFWindowWeightsEnableTheWindowsTheyWeigh) {
  ASSERT_TRUE(fwtest::RunBare([] {
    RecordingStat stat;
    Controller c(&stat, 1, nullptr, true);
    sDSCChannelInfo* r = c.ChannelRecord(0);
    r->configurationOutputSize[0] = 4000;
    r->configurationOutputSize[1] = 3000;
    sBTRect windows[16] = {};
    u8 enables[16] = {};
    r->afWindows = windows;
    r->afWindowEnables = enables;
    r->afWindows[0] = {250, 250, 500, 500};
    r->afWindows[3] = {0, 0, 1, 1};
    u8 cmd[28] = {};
    // Without an AF filter the command fails; the windows are placed anyway.
    EXPECT_EQ(c.ProcessAFWindowWeightSet(r, cmd), -1);
    // No weight: nothing active, the rectangles still go to the filter.
    for (int i = 0; i < 16; i++) EXPECT_EQ(stat.afWindows.enable[i], 0) << i;
    EXPECT_EQ(Of(stat.afWindows.rectangle[0]), (V{1000, 748, 2000, 1500}));
    EXPECT_EQ(Of(stat.afWindows.rectangle[3]), (V{0, 0, 4, 4}));
    cmd[12 + 3] = 7;
    cmd[12 + 5] = 9;  // an empty window stays off whatever its weight
    EXPECT_EQ(c.ProcessAFWindowWeightSet(r, cmd), -1);
    EXPECT_EQ(stat.afWindows.enable[3], 1);
    EXPECT_EQ(stat.afWindows.enable[5], 0);
    EXPECT_EQ(r->afWindowEnables[3], 7);
  }));
  EXPECT_NE(fwtest::LogText().find("AF Window Set [#0: 1000, 748, 2000, 1500]"), std::string::npos);
}

TEST(ZoomController, StatisticsSetUpForAConfiguration) {
  ASSERT_TRUE(fwtest::RunBare([] {
    RecordingStat stat;
    Controller c(&stat);
    sDSCChannelInfo* r = c.ChannelRecord(0);
    r->sensorCrop = {0, 0, 4000, 3000};
    r->rawPixelBits = 10;
    r->sensorBlackLevel = 64;
    r->sensorWhiteLevel = 1023;
    r->maxFrameRate = 0x7800;
    EXPECT_EQ(c.FEStatPipeInit(0, 0, &stat), 0);
    // Black level on each colour plane; the AF copy spread over 16 bits.
    ASSERT_EQ(stat.blc.size(), 4u);
    EXPECT_EQ(stat.blc[3], (V{3, 64, 1023, 10}));
    ASSERT_EQ(stat.afiblc.size(), 4u);
    EXPECT_EQ(stat.afiblc[0], (V{0, 3840, 4096}));
    EXPECT_EQ(stat.hist1Gain, 0x10000u >> 6);
    sCFEStatPixelFilterConfig const& p = stat.pixelFilter;
    EXPECT_EQ((V{p.index, p.colour, p.condition, p.a[1], p.a[3], (u32)p.b[3], p.lumaMin, p.lumaMax, p.enable}),
              (V{0, 0, 1, 0xFFFF, 0xFFFF, 0xFFFFFFFFu, 0, 0xFFFF, 1}));
    EXPECT_EQ(stat.outputStats, (V{0, 0, 1, 0, 1, 0, 1, 0, 1}));  // exactly 120 fps
    // The pixel filters: windows 0-3 take every pixel kind, 4-7 none, the tiles their own.
    ASSERT_EQ(stat.pixelSelections.size(), 9u);
    EXPECT_EQ(stat.pixelSelections[3], (V{3, 1, 1, 1, 1}));
    EXPECT_EQ(stat.pixelSelections[7], (V{7, 0, 0, 0, 0}));
    EXPECT_EQ(stat.pixelSelections[8], (V{8, 0, 2, 1, 0}));
    // Without a raw format the black level is left alone.
    RecordingStat bare;
    r->rawPixelBits = 0;
    EXPECT_EQ(c.FEStatPipeInit(0, 0, &bare), 0);
    EXPECT_TRUE(bare.blc.empty());
    EXPECT_EQ(c.FEStatPipeInit(0, 0, nullptr), -1);
  }));
}

TEST(ZoomController, MultiCameraZoomSendsEachSyncGroupInOneUpdate) {
  ASSERT_TRUE(fwtest::RunBare([] {
    RecordingCapture ic;
    RecordingStat stat;
    Controller c(&stat, 4);
    for (unsigned long ch = 0; ch < 4; ch++) {
      Configure(c.ChannelRecord(ch), &ic);
      c.Set1xZoomFactor(ch);
    }
    c.ChannelRecord(0)->startedFlag = 1;
    // Channels 0, 2 and 3; channel 3's factors below 1.0x become 1.0x.
    u8 cmd[40] = {};
    CIspCmdWrite16(cmd, 8, 3);
    u16 const entries[3][4] = {{0, 2048, 2048, 2048}, {2, 1024, 1024, 1024}, {3, 512, 0, 1024}};
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 4; k++) CIspCmdWrite16(cmd, 10 + 8 * i + 2 * k, entries[i][k]);
    u8 const flags[3] = {0, 1, 1};  // 1: not started, apply at once
    EXPECT_EQ(c.ProcessMulitCamZoomCommand(cmd, flags), 0);
    // The remaining group first, then the pair of channels 2 and 3.
    ASSERT_EQ(ic.multiCalls.size(), 2u);
    EXPECT_EQ(ic.multiCalls[0], (V{0, 0}));
    EXPECT_EQ(ic.multiCalls[1], (V{2, 1, 3, 1}));
    EXPECT_EQ(Of(c.ChannelRecord(0)->zoomSensorCrop), (V{1000, 748, 2000, 1504}));
    EXPECT_EQ(Of(ic.multiZoom[0].inputWindow), (V{1000, 748, 2000, 1504}));
    EXPECT_EQ(Of(ic.multiZoom[3].inputWindow), (V{0, 0, 4000, 3000}));
    EXPECT_EQ(ic.zoomCount, 0);
    sDSCChannelInfo* r3 = c.ChannelRecord(3);
    EXPECT_EQ(r3->multiCamZoomPending, 1);
    EXPECT_EQ((V{r3->multiCamZoomEntry[0], r3->multiCamZoomEntry[1], r3->multiCamZoomEntry[2]}), (V{3, 1024, 1024}));
    // A stopped member keeps its factors for the start, per output.
    EXPECT_EQ(r3->zoomFactors.pending[0], 1024);
    EXPECT_EQ(r3->zoomFactors.perOutput, 1);
    EXPECT_EQ(stat.zoomCount, 3);  // every member's statistics follow
  }));
}

// The statistics thumbnails need a frame of at least 640 x 432: one column
// less switches all six off; at the size, four are on with their kinds. The
// host's AE windows 4-7 are thousandths of the configuration's output size.
TEST(ZoomController, StatisticsThumbnailsAndTheHostsAEWindows) {
  ASSERT_TRUE(fwtest::RunBare([] {
    RecordingCapture ic;
    struct {
      u32 w, h;
      std::vector<V> thumbnails;
    } const cases[] = {
        {639, 480, {{0, 0, 1, 2}, {1, 0, 1, 2}, {2, 0, 1, 2}, {3, 0, 1, 2}, {4, 0, 1, 2}, {5, 0, 1, 2}}},
        {640, 431, {{0, 0, 1, 2}, {1, 0, 1, 2}, {2, 0, 1, 2}, {3, 0, 1, 2}, {4, 0, 1, 2}, {5, 0, 1, 2}}},
        {640, 432, {{0, 1, 1, 4}, {1, 1, 1, 5}, {2, 1, 1, 6}, {3, 1, 1, 0}}},
    };
    for (auto const& c : cases) {
      RecordingStat stat;
      Controller ctl(&stat);
      sDSCChannelInfo* r = ctl.ChannelRecord(0);
      Configure(r, &ic);
      r->sensorCrop = {0, 0, c.w, c.h};
      r->windowRectangles[0] = r->windowRectangles[1] = {0, 0, c.w, c.h};
      r->configurationOutputSize[0] = c.w, r->configurationOutputSize[1] = c.h;
      sBTRect windows[8] = {};
      windows[5] = {500, 0, 500, 1000};  // the host's AE window 1
      r->extraWindows = windows;
      ASSERT_EQ(ctl.StatWindowsSet(0, 14, &stat), 0);
      EXPECT_EQ(stat.thumbnails, c.thumbnails) << c.w << " x " << c.h;
      EXPECT_EQ(stat.ae[5], (V{c.w / 2 / 4 * 4, 0, c.w / 2 / 4 * 4, c.h / 4 * 4})) << c.w << " x " << c.h;
      EXPECT_EQ(stat.ae[4], (V{0, 0, 0, 0}));
    }
  }));
}

// The host's window commands on a 4000 x 3000 channel: a window without a
// configuration is kept for later and the filter not touched; a group's AE
// window of 4 x 4 thousandths is widened to 10 x 10; the tile region lands
// in the zoom window with intervals of the tile counts; tile counts of 0 and
// a face window past 15 are refused.
TEST(ZoomController, HostWindowCommandsMapAndRefuse) {
  ASSERT_TRUE(fwtest::RunBare([] {
    OneChannel setup;
    auto& [ic, stat, c, r] = setup;
    r->configurationOutputSize[0] = 4000, r->configurationOutputSize[1] = 3000;
    c.Set1xZoomFactor(0);  // the zoom window: the whole frame
    sBTRect windows[8] = {};
    r->extraWindows = windows;
    auto send = [&](u32 id, u32 word, std::vector<u16> const& h, u32* extra) {
      alignas(8) u8 cmd[64] = {};
      CIspCmdWrite16(cmd, 4, (u16)id);
      CIspCmdWrite32(cmd, 8, word);
      for (size_t i = 0; i < h.size(); i++) CIspCmdWrite16(cmd, 12 + 2 * i, h[i]);
      return c.StatWindowCommand(r, reinterpret_cast<uCIspCmd*>(cmd), sizeof cmd, extra);
    };
    u32 extra = 0;
    r->currentConfiguration = 0xFFFF;
    EXPECT_EQ(send(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {1, 0, 100, 200, 300, 400}, &extra), 0u);
    EXPECT_EQ(extra, 2u);
    EXPECT_EQ(Of(windows[5]), (V{100, 200, 300, 400}));
    EXPECT_TRUE(stat.ae[5].empty());

    r->currentConfiguration = 0;
    extra = 0;
    EXPECT_EQ(send(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0x80000000u, {0, 0, 500, 500, 4, 4}, &extra), 0u);
    EXPECT_EQ(stat.ae[4], (V{2000, 1500, 40, 28}));

    EXPECT_EQ(send(CISP_CMD_NORROW_CH_TILE_REGION_SET, 0, {250, 0, 500, 1000, 8, 6}, &extra), 0u);
    EXPECT_EQ(stat.tileRegion, (V{1000, 0, 2000, 3000}));
    EXPECT_EQ(stat.tileInterval, (V{248, 500}));
    EXPECT_EQ(send(CISP_CMD_NORROW_CH_TILE_REGION_SET, 0, {0, 0, 500, 500, 0, 6}, &extra), 0xFFFFFFFFu);
    EXPECT_EQ(send(CISP_CMD_NORROW_CH_AF_WINDOW_FD_CONFIG, 0, {16, 0}, &extra), 0xFFFFFFFFu);
  }));
}

// The statistics-window command table walked through its dispatcher: each
// row is found under its own id, a command one byte short of the row's
// length is refused (0xFFFFFFFF, status 2, the channel's windows untouched)
// and one of the row's length reaches its handler; a row that needs the
// statistics filter is refused without one; an id without a row is refused.
TEST(ZoomController, EveryStatWindowCommandOfTheTableChecksItsLength) {
  ASSERT_TRUE(fwtest::RunBare([] {
    RecordingCapture ic;
    RecordingStat stat;
    Controller with(&stat), without(nullptr);
    sBTRect windows[8] = {};
    for (Controller* c : {&with, &without}) {
      sDSCChannelInfo* r = c->ChannelRecord(0);
      Configure(r, &ic);
      r->configurationOutputSize[0] = 4000, r->configurationOutputSize[1] = 3000;
      c->Set1xZoomFactor(0);
      r->extraWindows = windows;
    }
    auto send = [&](Controller& c, u32 id, u32 length, u32* extra) {
      // Room for the longest row (the colour histogram's 16,384 bytes).
      alignas(8) static u8 cmd[12 + 16384 + 64];
      std::memset(cmd, 0, sizeof cmd);
      CIspCmdWrite16(cmd, 4, (u16)id);
      CIspCmdWrite16(cmd, 16, 100), CIspCmdWrite16(cmd, 18, 100);  // a window (0, 0, 100, 100) where one is read
      CIspCmdWrite16(cmd, 20, 100), CIspCmdWrite16(cmd, 22, 100);
      fwtest::LogText().clear();
      *extra = 0;
      return c.StatWindowCommand(c.ChannelRecord(0), reinterpret_cast<uCIspCmd*>(cmd), length, extra);
    };
    auto logged = [](char const* what) { return fwtest::LogText().find(what) != std::string::npos; };
    unsigned rows = 0;
    for (sCIspCmdEntry const& e : g_CIspCmdTable) {
      sDSCVicoStatCmd const* row = CDSControllerVico::StatWindowCommandGet((u32)e.id);
      if (row == nullptr) continue;
      SCOPED_TRACE(e.name);
      ++rows;
      EXPECT_EQ(row->id, e.id);
      ASSERT_GT(row->length, 12u);
      ASSERT_LE(row->length, 12u + 16384u + 64u);  // the room of the test's command
      sBTRect const before[8] = {windows[0], windows[1], windows[2], windows[3],
                                 windows[4], windows[5], windows[6], windows[7]};
      u32 extra = 0;
      EXPECT_EQ(send(with, row->id, row->length - 1u, &extra), 0xFFFFFFFFu);
      EXPECT_EQ(extra, 2u);
      EXPECT_TRUE(logged("needed")) << fwtest::LogText();
      EXPECT_EQ(std::memcmp(before, windows, sizeof before), 0);
      send(with, row->id, row->length, &extra);
      EXPECT_FALSE(logged("needed")) << fwtest::LogText();
      if (row->needsFilter) {
        EXPECT_EQ(send(without, row->id, row->length, &extra), 0xFFFFFFFFu);
        EXPECT_TRUE(logged("no statistics filter")) << fwtest::LogText();
      }
    }
    EXPECT_GT(rows, 0u);
    u32 extra = 0;
    EXPECT_EQ(send(with, CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET, 64, &extra), 0xFFFFFFFFu) << "not a row";
  }));
}

}  // namespace
