// Focus statistics from the sensor's tuning record and the frame's gain;
// the focus tile and the host focus windows; decimation and pre-ISP crop
// following the sensor mode per pipe, with every region re-placed; the
// phase-detection stage's input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "bases/CSensorTuningParam.h"
#include "filters/FESTAT/FEStatAFConfig.h"
#include "filters/FESTAT/FEStatDecimation.h"
#include "fwtest/board_test.h"

namespace {

using V = std::vector<u32>;
V Of(sFEStatBlockRect const& b) { return {b.left, b.top, b.right, b.bottom}; }
V Of(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }

sFEStatGeometry Geo(u32 iw, u32 ih, sBTRect crop = {}, u32 scale = 0x10000, u8 shift = 0) {
  sFEStatGeometry g;
  g.inputWidth = iw;
  g.inputHeight = ih;
  g.crop = crop;
  g.scaleX = g.scaleY = scale;
  g.shiftX = g.shiftY = shift;
  return g;
}

// A focus tuning record whose eight band-pass and IIR sets cover gains
// 256k..256k+255 and whose coefficients name their set.
std::vector<u32> Record() {
  std::vector<u32> w(kFEStatAFTuningWords, 0);
  for (u32 k = 0; k < 8; ++k) {
    w[299 + 14 * k] = 256 * (k + 1);
    w[300 + 14 * k] = 256 * (k + 1) + 255;
    w[301 + 14 * k] = 100 + k;  // first horizontal coefficient of filter 0
    w[413 + 14 * k] = 200 + k;
    w[523 + 11 * k] = 256 * (k + 1);
    w[524 + 11 * k] = 256 * (k + 1) + 255;
    w[525 + 11 * k] = 300 + k;
  }
  return w;
}

TEST(FEStatFocus, GainPicksTheFilterSets) {
  EXPECT_EQ(FEStatAFGain(256, 256, 256, 4096, 0), 256);    // 1.0 x 1.0 x 1.0
  EXPECT_EQ(FEStatAFGain(1024, 1024, 256, 512, 0), 512);   // capped by the mode
  EXPECT_EQ(FEStatAFGain(1024, 1024, 256, 512, 800), 800);  // the larger cap holds
  auto w = Record();
  struct Case {
    u32 gain, bp;
  } const cases[] = {{256, 0}, {511, 0}, {512, 1}, {2303, 7}, {100, 0}, {5000, 0}};
  for (auto const& c : cases) EXPECT_EQ(FEStatAFSetIndex(w.data(), 299, 14, c.gain), c.bp) << c.gain;
}

TEST(FEStatFocus, TileAndHostWindows) {
  sBTRect roi{1100, 600, 403, 201};
  auto g = Geo(4000, 3000, {1000, 500, 2000, 1500}, 0x8000);
  sFEStatAFTile t = FEStatAFTileMap(g, &roi);
  EXPECT_EQ(Of(t.region), (V{48, 48, 48 + 200, 48 + 100}));
  EXPECT_EQ(t.intervalH, 200u);
  EXPECT_EQ(t.intervalV, 100u);
  EXPECT_EQ(Of(FEStatAFTileMap(g, nullptr).region), (V{0, 0, 0, 0}));
  EXPECT_EQ(Of(FEStatAFTileMap(Geo(4000, 3000), &roi).region), (V{0, 0, 0, 0}));  // no crop

  _FE_3A_Stats_Vuno hdr{};
  hdr.afStartX[2] = 100;
  hdr.afStartY[2] = 50;
  hdr.afSize[2] = 200u << 16 | 40u;
  std::vector<u8> section(kFEStatHostAFBytes, 0xEE);
  sBTRect saved[16] = {};
  saved[2] = {1, 2, 3, 4};
  ASSERT_EQ(FEStatHostAFWindows(g, hdr, section.data(), section.size(), false, saved), 0);
  auto at = [&](u32 byte) {
    u32 v;
    memcpy(&v, section.data() + byte, 4);
    return v;
  };
  EXPECT_EQ((V{at(36 + 32), at(40 + 32), at(44 + 32), at(48 + 32)}), (V{200, 100, 400, 80}));
  EXPECT_EQ((V{at(296 + 32), at(300 + 32), at(304 + 32), at(308 + 32)}), (V{1, 2, 3, 4}));  // the saved ones
  ASSERT_EQ(FEStatHostAFWindows(g, hdr, section.data(), section.size(), true, saved), 0);
  EXPECT_EQ(Of(saved[2]), (V{200, 100, 400, 80}));
  EXPECT_EQ(at(296 + 32), 200u);
  g.scaleX = 0;
  ASSERT_EQ(FEStatHostAFWindows(g, hdr, section.data(), section.size(), false, saved), 0);
  EXPECT_EQ(at(36 + 32), 0u);
  // A section too small for both tables is left alone.
  std::vector<u8> small(kFEStatHostAFBytes - 1, 0xEE);
  EXPECT_EQ(FEStatHostAFWindows(g, hdr, small.data(), small.size(), false, saved), -1);
  EXPECT_EQ(small[36], 0xEE);
}

TEST(FEStatDecimationMaps, FrameCropRegionsAndPDPInput) {
  std::vector<u8> meta(0x2000, 0);
  auto put32 = [&](u32 at, u32 v) { memcpy(meta.data() + at, &v, 4); };
  auto put16 = [&](u32 at, u16 v) { memcpy(meta.data() + at, &v, 2); };
  put32(0x1D9C, 10);
  put32(0x1DA0, 20);
  put32(0x1DA4, 3000);
  put32(0x1DA8, 2000);
  put32(0x1DAC, 100);
  put32(0x1DB0, 200);
  put16(0x1D94, 4);
  put16(0x1D96, 6);
  put16(0x1D98, 1500);
  put16(0x1D9A, 1000);
  EXPECT_EQ(Of(FEStatFrameCrop(meta.data(), meta.size())), (V{110, 220, 3000, 2000}));
  meta[0x1DD0] = 1;  // binned
  EXPECT_EQ(Of(FEStatFrameCrop(meta.data(), meta.size())), (V{104, 206, 1500, 1000}));
  EXPECT_EQ(Of(FEStatFrameCrop(meta.data(), 0x100)), (V{0, 0, 0, 0}));

  // A region narrower than 8 after the crop is widened to end at 8; the
  // bottom of the 9/10 regions stays within 9/10 of the crop.
  auto g = Geo(4000, 3000, {1000, 1000, 2000, 1000});
  sFEStatDecimRegion d = FEStatDecimRegionMap(g, {990, 1500, 12, 600});
  EXPECT_EQ(Of(d.r), (V{0, 500, 8, 1000}));
  EXPECT_EQ(d.bottom90, 900u);

  struct Case {
    char const* what;
    bool binned;
    u32 scaleX;
    V want;  // x, y, width, height, stepX, stepY, binned
  } const cases[] = {
      {"full input", false, 0x8000, {8 + 2 * (100 + 10), 4 + 2 * (200 + 20), 2 * 3000, 2 * 2000, 1, 1, 0}},
      {"binned at half scale", true, 0x8000, {8 + 200, 4 + 400, 2 * 1500, 2 * 1000, 4, 2, 1}},
      {"binned at full scale", true, 0x10000, {8 + 200, 4 + 400, 2 * 1500, 2 * 1000, 2, 2, 0}},
  };
  for (auto const& c : cases) {
    sFEStatPDPFrame f{8, 4, 2, 2, c.binned, false, 100, 200, {10, 20, 3000, 2000}, 1500, 1000, c.scaleX, 0x10000};
    sFEStatPDPInput in = FEStatPDPInputBuild(f, 64, 1, 2);
    EXPECT_EQ((V{in.x, in.y, in.width, in.height, in.stepX, in.stepY, in.binned}), c.want) << c.what;
    EXPECT_EQ(in.c0, 0x01010000u);
  }

  struct Lens {
    float v;
    i16 want;
  } const lens[] = {{1.0f, 128}, {-1.0f, -128}, {255.99f, 32766}, {256.0f, 32767}, {1e9f, 32767},
                    {-300.0f, -32768}};
  for (auto const& l : lens) EXPECT_EQ(FEStatLensPosition(l.v), l.want) << l.v;
}

TEST(FEStatDecimationMaps, LensShadingGridFollowsTheScale) {
  sFEStatLSCGrid grid{};
  auto g = Geo(4000, 3000, {1000, 500, 2000, 1500}, 0x10000, 1);  // S = 0.5
  ASSERT_TRUE(FEStatLSCGridMap(g, 256, 128, 0, 0, 64, 32, &grid));
  EXPECT_EQ((V{grid.gx, grid.gy, grid.spacingX, grid.spacingY}), (V{128, 64, 32, 16}));
  EXPECT_EQ(grid.reciprocal, static_cast<u32>((1ull << 32) / (129 * 65)));
  // o = (1000 x 0.5 x 2 in 16.16) / 128 = 512000; offset = ((o >> 1) + 1) >> 1
  EXPECT_EQ(grid.offsetX, 128000u);
  EXPECT_EQ(grid.offsetY, ((((500ull * 0x8000 * 2) & ~0x1FFFFull) / 64 >> 1) + 1) >> 1);
  // An interval below one block pixel would divide by zero: refused.
  EXPECT_FALSE(FEStatLSCGridMap(g, 1, 128, 0, 0, 64, 32, &grid));
}

// --- Through the block driver ---

using Cfg = CIspHWRegConfigVuno;
using Drv = CISPFEStatsDrvVuno;
using FEStatFocusBlock = fwtest::BoardTest;

class RecordingDrv : public Drv {
 public:
  using Drv::Drv;
  void AFInSelSet(u32 s) override {
    calls.push_back("AFInSel" + std::to_string(s));
    Drv::AFInSelSet(s);
  }
  void AFLutEnable(bool on) override {
    calls.push_back(on ? "LutOn" : "LutOff");
    Drv::AFLutEnable(on);
  }
  void AFWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    af.push_back({w, x0, y0, x1, y1});
    Drv::AFWindowCongfig(w, x0, y0, x1, y1);
  }
  void SDECRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    sdec = {x0, y0, x1, y1};
    Drv::SDECRegionSet(x0, y0, x1, y1);
  }
  void HistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    hist = {x0, y0, x1, y1};
    Drv::HistogramRegionSet(x0, y0, x1, y1);
  }
  void DecimationConfig(u32 h, u32 v) override {
    decim = {h, v};
    Drv::DecimationConfig(h, v);
  }
  std::vector<std::string> calls;
  std::vector<V> af;
  V sdec, hist, decim;
};

class ModeTuning : public CSensorTuningParam {
 public:
  void StatDecimationGet(u16, u8* x, u8* y, u32) override {
    *x = sx;
    *y = sy;
  }
  int MaxGainCap(u16, u16* out) override {
    *out = 4096;
    return 0;
  }
  u8 sx = 0, sy = 0;
};

template <typename F>
void WithDriver(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        Cfg shadow("S", nullptr, 0, 0);
        RecordingDrv d("FEStatsProcDrv00", nullptr, &shadow, 0x3000);
        _FE_3A_Stats_Vuno hdr{};
        body(d, hdr);
      },
      {}, 10 * board::kSecond));
}

TEST_F(FEStatFocusBlock, TuningRecordProgramsTheSetsOfTheFrameGain) {
  WithDriver(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr) {
    u8* h = reinterpret_cast<u8*>(&hdr);
    auto w = Record();
    ModeTuning tuning;
    sFEStatAFMeta m{};
    m.configure = true;
    m.gains[0] = m.gains[1] = 512;  // 2.0 x 2.0 x 1.0 = 1024: set 3
    m.gains[2] = 256;
    ASSERT_EQ(FEStatAFMetaDataProcess(&d, h, m, &tuning, w.data(), w.size()), 0);
    EXPECT_EQ(h[0x43E], 3);
    EXPECT_EQ(h[0x43F], 3);
    EXPECT_EQ(h[0x442], 3);
    i16 c8[8], c6[6];
    d.GetAFYBPHorizCoeff(1, 0, c8);
    EXPECT_EQ(c8[0], 103);
    d.GetAFYBPHorizCoeff(1, 1, c8);
    EXPECT_EQ(c8[0], 203);
    d.AFHIIRCoeffGet(1, 0, c6);
    EXPECT_EQ(c6[0], 303);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"AFInSel1", "LutOn"}));

    // A gain in no range takes set 0; the pass-through then overrides both band-pass filters.
    m.gains[0] = m.gains[1] = 64;
    m.passThrough = true;
    ASSERT_EQ(FEStatAFMetaDataProcess(&d, h, m, &tuning, w.data(), w.size()), 0);
    EXPECT_EQ(h[0x43E], 0);
    d.GetAFYBPHorizCoeff(1, 0, c8);
    EXPECT_EQ(c8[0], 8192);

    // A record shorter than the words read is refused after the input selection.
    d.calls.clear();
    h[0x43E] = 9;
    EXPECT_EQ(FEStatAFMetaDataProcess(&d, h, sFEStatAFMeta{false, true, false, {256, 256, 256}, 0, 0, 0, false, 0},
                                      &tuning, w.data(), 32),
              -1);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"AFInSel1"}));
    EXPECT_EQ(h[0x43E], 0);

    // Without tuning only the input selection; a frame asking for no focus
    // turns it off; a frame that skips focus programs nothing.
    d.calls.clear();
    EXPECT_EQ(FEStatAFMetaDataProcess(&d, h, sFEStatAFMeta{false, true, false, {}, 0, 0, 0, false, 0}, nullptr,
                                      nullptr, 0),
              0);
    EXPECT_EQ(FEStatAFMetaDataProcess(&d, h, sFEStatAFMeta{}, &tuning, w.data(), w.size()), 0);
    EXPECT_EQ(FEStatAFMetaDataProcess(&d, h, sFEStatAFMeta{true, true, false, {}, 0, 0, 0, false, 0}, &tuning,
                                      w.data(), w.size()),
              0);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"AFInSel1", "AFInSel0", "LutOff"}));
  });
  EXPECT_TRUE(Has("AF tuning record of 32 words, 699 needed"));
}

TEST_F(FEStatFocusBlock, PixelPatternChoosesTheKernelsOfSpaceOne) {
  WithDriver(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno&) {
    struct Case {
      u32 pattern;
      i16 space1f0, space1f1, space0f0;
    } const cases[] = {{2, -16384, -16384, -4916}, {0, -4916, -4916, -4916}, {3, -4916, -4916, -4916}};
    for (auto const& c : cases) {
      FEStatAFBayerYFilter(&d, c.pattern);
      i16 k[9];
      d.GetAF2DFilterCoef(1, 0, k);
      EXPECT_EQ(k[0], c.space1f0) << c.pattern;
      EXPECT_EQ(k[1], c.pattern == 2 ? 16384 : 0) << c.pattern;
      d.GetAF2DFilterCoef(1, 1, k);
      EXPECT_EQ(k[0], c.space1f1) << c.pattern;
      d.GetAF2DFilterCoef(0, 0, k);
      EXPECT_EQ(k[0], c.space0f0) << c.pattern;
    }
  });
}

TEST_F(FEStatFocusBlock, DecimationAndCropFollowTheModePerPipe) {
  WithDriver(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno& hdr) {
    CFEStatWindows w(&d, &hdr);
    w.geometry = Geo(4000, 3000);
    CFEStatDecimation dec(&d, &hdr, &w);
    ModeTuning tuning;
    sBTRect const crop{0, 0, 4000, 3000};
    ASSERT_EQ(w.AFWindowSet(0, {1000, 1000, 400, 400}), 0);
    ASSERT_EQ(dec.RegionRequest(CFEStatDecimation::kHist, {0, 0, 4000, 3000}), 0);

    // First frame after start: both pipes update.
    EXPECT_EQ(dec.Process(&tuning, 0, 0, crop, 0), 1);
    EXPECT_EQ(d.sdec, (V{0, 0, 4000, 3000}));
    EXPECT_EQ(d.hist, (V{0, 0, 4000, 2700}));  // 9/10 of the crop
    EXPECT_EQ(dec.Process(&tuning, 0, 0, crop, 1), 1);
    // The same shifts and crop: no update.
    EXPECT_EQ(dec.Process(&tuning, 0, 0, crop, 0), 0);
    // A changed crop alone updates the pipe it came on.
    d.af.clear();
    EXPECT_EQ(dec.Process(&tuning, 0, 0, {1000, 500, 2000, 1500}, 0), 1);
    ASSERT_FALSE(d.af.empty());
    EXPECT_EQ(d.af.back(), (V{0, 12, 500, 412, 900}));
    EXPECT_EQ(d.sdec, (V{0, 0, 2000, 1500}));
    // Pipe 2 stores its crop and makes it current, nothing more.
    u32 n = dec.updates;
    EXPECT_EQ(dec.Process(&tuning, 0, 0, {0, 0, 1000, 1000}, 2), 0);
    EXPECT_EQ(dec.updates, n);
    EXPECT_EQ(Of(w.geometry.crop), (V{0, 0, 1000, 1000}));
    EXPECT_EQ(dec.Process(&tuning, 0, 0, crop, 3), -1);

    // The mode decimates by 2 in x: both pipes are marked, each updates on its frame.
    tuning.sx = 1;
    EXPECT_EQ(dec.Process(&tuning, 0, 0, {1000, 500, 2000, 1500}, 0), 1);
    EXPECT_EQ(d.decim, (V{1, 0}));
    EXPECT_EQ(hdr.decimationShiftX, 1);
    EXPECT_EQ(d.af.back(), (V{0, 12, 500, 212, 900}));
    EXPECT_TRUE(dec.UpdatePending(1));
    EXPECT_EQ(dec.Process(&tuning, 0, 0, dec.Crop(1), 1), 1);
    EXPECT_FALSE(dec.UpdatePending(1));

    dec.Stopped();
    EXPECT_TRUE(dec.UpdatePending(0));
    EXPECT_EQ(w.geometry.shiftX, 0);
  });
  EXPECT_TRUE(Has("statistics pipe 3 out of range"));
}

TEST_F(FEStatFocusBlock, PhaseDetectionStageRunsOnlyWithARecord) {
  WithDriver(this, [&](RecordingDrv& d, _FE_3A_Stats_Vuno&) {
    auto* pdp = static_cast<CISPPDPDrvVuno*>(d.PDPDrvGet());
    ASSERT_NE(pdp, nullptr);
    sFEStatPDPInput in{};
    static PDAF::ISP::PDP record{};
    EXPECT_EQ(FEStatPDPProcess(pdp, &record, 0, 0, nullptr, in), 0);
    EXPECT_EQ(pdp->IsPDPBypass(), 0u);
    // A layout whose record cannot be generated leaves the stage bypassed.
    PDAF::Sensor sensor{1, {}};
    EXPECT_EQ(FEStatPDPProcess(pdp, nullptr, 0, 0, &sensor, in), 1);
    EXPECT_EQ(pdp->IsPDPBypass(), 1u);
    EXPECT_EQ(FEStatPDPProcess(pdp, &record, 0, 0, nullptr, in), 0);
    EXPECT_EQ(FEStatPDPProcess(pdp, nullptr, 0, 0, nullptr, in), 1);
    EXPECT_EQ(pdp->IsPDPBypass(), 1u);
  });
}

}  // namespace
