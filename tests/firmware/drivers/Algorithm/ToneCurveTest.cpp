// The global tone-curve core as a pure function of histograms, lux and gain.
#include <cmath>
#include <vector>

#include "ToneCoreFixture.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"

namespace {

using namespace tonetest;

class ToneCurve : public ToneCore {
 protected:
  void SetUp() override {
    ToneCore::SetUp();
    drv = new CToneCurveDrv("ToneCurve00Dev", nullptr);
    ASSERT_NE(drv, nullptr);
  }
  void TearDown() override {
    delete drv;
    ToneCore::TearDown();
  }
  // One frame: histogram, then the curve.
  int Frame(sRGBHistStats const& h, u16 lux = 1024, u16 gain = 256, eHistSelSrc src = HIST_SEL_SRC_RGBG) {
    drv->BuildHistogram(&h, src, false);
    return drv->Process(lux, gain);
  }
  std::vector<i16> Params() {
    i16 p[5];
    drv->GetCurveParam(&p[0], &p[1], &p[2], &p[3], &p[4]);
    return {p[0], p[1], p[2], p[3], p[4]};
  }
  CToneCurveDrv* drv = nullptr;
};

TEST_F(ToneCurve, BaseGammaIsTheVideoTransferFunction) {
  for (int j = 0; j <= 256; j++) {
    double l = j / 256.0, v = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
    EXPECT_EQ(baseGammaTable1[j], u16(std::floor(65280 * v + 0.5))) << j;
  }
  EXPECT_EQ(baseGammaTable1[255], 65154);
  EXPECT_EQ(baseGammaTable1[256], 65280);
}

TEST_F(ToneCurve, Log2EstimateIsWithinASixteenth) {
  struct {
    u32 v;
    u8 want;
  } const anchors[] = {{0, 0}, {1, 0}, {2, 16}, {3, 25}, {100, 106}, {1024, 160}, {65535, 255}, {1u << 20, 240}};
  for (auto const& a : anchors) EXPECT_EQ(CToneCurveDrv::EstimateLog2(a.v), a.want) << a.v;
  for (u32 v = 2; v < 65536; v += (v < 64 ? 1 : 7)) {
    double est = CToneCurveDrv::EstimateLog2(v) / 16.0;
    EXPECT_NEAR(est, std::log2(double(v)), 1.0 / 16 + 1e-9) << v;
  }
}

TEST_F(ToneCurve, LuxAdaptationInterpolatesAndAppliesItsBias) {
  sToneCurveLuxAdapationTable t{3, {100, 200, 400}, {10, 20, -40}};
  sToneCurveLuxAdapationTable one{1, {500}, {7}};
  struct {
    sToneCurveLuxAdapationTable const* table;
    u32 mode;
    i16 bias;
    u16 lux;
    i16 want;
  } const cases[] = {
      {&t, 0, 0, 0, 10},       {&t, 0, 0, 100, 10},     {&t, 0, 0, 150, 15},    {&t, 0, 0, 300, -10},
      {&t, 0, 0, 400, -40},    {&t, 0, 0, 65535, -40},  {&one, 0, 0, 0, 7},     {&one, 0, 0, 65535, 7},
      {&t, 1, 100, 50, 15},    {&t, 1, -100, 50, 10},   {&t, 1, 32767, 65000, -40},
      {&t, 2, 512, 75, 15},    {&t, 2, 128, 300, 15},
      {&t, 3, 5, 150, 20},     {&t, 3, 32767, 150, 32767}, {&t, 3, -32768, 400, -32768},
      {&t, 4, 128, 150, 7},    {&t, 4, -256, 150, -15},
  };
  for (auto const& c : cases) {
    sToneCurveLuxAdapationTableBias b{c.mode, c.bias, {0, 0}};
    EXPECT_EQ(CToneCurveDrv::LuxAdaptation(c.table, &b, c.lux), c.want)
        << "mode " << c.mode << " bias " << c.bias << " lux " << c.lux;
  }
}

// The five parameters follow the scene lux through the default tables: the
// first row below them, the last beyond, interpolated between.
TEST_F(ToneCurve, ParametersFollowTheLuxTables) {
  struct {
    int init;  // -1: the defaults of Reset, else the Initialize mode
    eLuxScale scale;
    u16 lux;
    std::vector<i16> want;
  } const cases[] = {
      {-1, LUX_SCALE_LOG2, 0, {0, 128, 192, 260, 128}},   {-1, LUX_SCALE_LOG2, 1, {0, 128, 192, 260, 128}},
      {-1, LUX_SCALE_LOG2, 100, {7, 96, 192, 260, 90}},   {-1, LUX_SCALE_LOG2, 1024, {12, 80, 192, 260, 72}},
      {-1, LUX_SCALE_LOG2, 65535, {15, 80, 192, 260, 72}}, {-1, LUX_SCALE_LINEAR, 60000, {16, 80, 192, 260, 72}},
      {0, LUX_SCALE_LOG2, 0, {6, 80, 192, 260, 112}},     {0, LUX_SCALE_LOG2, 1024, {12, 112, 192, 260, 88}},
      {1, LUX_SCALE_LOG2, 0, {0, 255, 192, 260, 112}},    {1, LUX_SCALE_LOG2, 65535, {12, 128, 192, 260, 72}},
  };
  auto flat = Flat();
  for (auto const& c : cases) {
    drv->Reset();
    if (c.init >= 0) drv->Initialize(c.init);
    drv->SetLuxAdaptationTableLuxScale(c.scale);
    Frame(*flat, c.lux);
    EXPECT_EQ(Params(), c.want) << "init " << c.init << " lux " << c.lux;
  }
  // Manual control: the host's values whatever the lux.
  drv->SetCurveParam(20, 100, 128, 300, 64);
  drv->SetManualControl(true);
  Frame(*flat, 0);
  EXPECT_EQ(Params(), (std::vector<i16>{20, 100, 128, 300, 64}));
}

TEST_F(ToneCurve, GainLowersTheBlackLevelNeverBelowZero) {
  struct {
    u16 gain;
    u16 want;
  } const cases[] = {{256, 12}, {512, 8}, {1024, 4}, {128, 15}, {65535, 0}, {0, 12}};
  auto flat = Flat();
  for (auto const& c : cases) {
    drv->Reset();
    Frame(*flat, 1024, c.gain);
    EXPECT_EQ(drv->Report().blackLevelParam, c.want) << c.gain;
  }
}

// Black and white points and end slopes of a first frame, for scenes that
// place them differently; every curve rises from 0 to full scale.
TEST_F(ToneCurve, FirstFrameCurvesOfDarkBrightFlatAndEmptyScenes) {
  struct {
    char const* name;
    std::unique_ptr<sRGBHistStats> hist;
    CToneCurveDrv::sState want;
  } cases[] = {
      {"empty", Empty(), {0, 315, 292, 268}},         // no pixels: the default clamps
      {"flat", Flat(), {0, 257, 202, 209}},
      {"dark", Band(0, 31), {0, 315, 120, 226}},      // white point at its lowest
      {"bright", Band(192, 255), {24, 283, 292, 204}},  // black point at its highest
  };
  std::vector<std::vector<u16>> curves;
  for (auto& c : cases) {
    drv->Reset();
    EXPECT_EQ(Frame(*c.hist), 1) << c.name;
    auto const& s = drv->State();
    EXPECT_EQ(s.black, c.want.black) << c.name;
    EXPECT_EQ(s.scale, c.want.scale) << c.name;
    EXPECT_EQ(s.slope0, c.want.slope0) << c.name;
    EXPECT_EQ(s.slope1, c.want.slope1) << c.name;
    EXPECT_EQ(drv->Report().changed, 1) << c.name;
    sToneCurveMetaData m{};
    drv->GetMetaData(&m);
    EXPECT_EQ(m.curve[0], 0) << c.name;
    EXPECT_EQ(m.curve[255], 65535) << c.name;
    EXPECT_EQ(m.curve[256], 65535) << c.name;
    for (int j = 1; j < 257; j++) ASSERT_GE(m.curve[j], m.curve[j - 1]) << c.name << " " << j;
    curves.emplace_back(m.curve, m.curve + 257);
  }
  // The dark scene is stretched above the flat one; the bright scene's
  // shadows are pulled down to black.
  EXPECT_GT(curves[2][64], curves[1][64]);
  EXPECT_LT(curves[3][8], curves[1][8]);
  EXPECT_EQ(curves[3][4], 0);

  sCIspMetaDataSharedToneCurve host{};
  drv->GetHostMetaData(&host);
  EXPECT_EQ(host.changed, 1);
  EXPECT_EQ(host.blackLevelParam, 12);
  EXPECT_EQ(host.black, 24);
  EXPECT_EQ(host.scale, 283);
  EXPECT_EQ(host.slope1, 204);
  EXPECT_EQ(host.whiteWeight, 80);
  EXPECT_EQ(host.linearityWhite, 192);
  EXPECT_EQ(host.maxAdjustment, 260);
  EXPECT_EQ(host.linearityBlack, 72);
}

// The output point 255 lies between tone points 254 and 255 (base entry 255
// is bin 254 and fraction 130), seen on a curve that stops short of white.
TEST_F(ToneCurve, LastOutputPointInterpolatesTheTopTwoTonePoints) {
  drv->SetCurveParam(12, 512, 192, 260, 72);
  drv->SetManualControl(true);
  Frame(*Flat());
  u16 const* T = drv->ToneCurve();
  ASSERT_LT(drv->State().scale, 255);
  ASSERT_NE(T[254], T[255]);
  EXPECT_EQ(drv->OutputCurve()[255], u16((126 * T[254] + 130 * T[255] + 128) >> 8));
}

// After a scene change the curve walks to its new target in limited steps
// (slopes 4, black 2, scale 260/256 per frame), then holds and reports no
// change.
TEST_F(ToneCurve, MidGreyFrameConvergesStepByStepThenReportsNoChange) {
  ASSERT_EQ(Frame(*Flat()), 1);
  auto grey = Band(128, 128, 100000);
  CToneCurveDrv::sState prev = drv->State();
  int frames = 0;
  while (frames < 200 && Frame(*grey) == 1) {
    frames++;
    auto const& s = drv->State();
    EXPECT_LE(std::abs(s.slope0 - prev.slope0), 4);
    EXPECT_LE(std::abs(s.slope1 - prev.slope1), 4);
    EXPECT_LE(std::abs(s.black - prev.black), 2);
    EXPECT_LE(s.scale * 256, prev.scale * 260 + 256);
    EXPECT_GE(s.scale * 260 + 256, prev.scale * 256);
    prev = s;
  }
  ASSERT_GT(frames, 3);
  ASSERT_LT(frames, 200);
  EXPECT_EQ(drv->Report().changed, 0);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(Frame(*grey), 0);
    EXPECT_EQ(drv->Report().changed, 0);
    EXPECT_EQ(drv->State().slope0, prev.slope0);
  }
  std::printf("mid-grey after flat: converged in %d frames to black %d scale %d slopes %d %d\n", frames, prev.black,
              prev.scale, prev.slope0, prev.slope1);
}

// The cumulative histograms: unfiltered on a first frame, then 5/16 of the
// new frame; bins large enough to wrap a 32-bit blend must not.
TEST_F(ToneCurve, CumulativeHistogramIsFilteredOverFrames) {
  Frame(*Flat(1000));
  EXPECT_EQ(drv->CumulativeRGB()[255], 768000u);
  EXPECT_EQ(drv->CumulativeLuma()[255], 1024000u);
  drv->BuildHistogram(Flat(2000).get(), HIST_SEL_SRC_RGBG, false);
  EXPECT_EQ(drv->CumulativeRGB()[255], 1008000u);  // (5 * 1536000 + 11 * 768000 + 4) >> 4
  EXPECT_EQ(drv->CumulativeRGB()[0], 3937u);

  // Sums only: the per-bin sums change, the cumulative ones do not.
  drv->BuildHistogram(Band(10, 10, 7).get(), HIST_SEL_SRC_RGBG, true);
  EXPECT_EQ(drv->CumulativeRGB()[255], 1008000u);
  sCIspHistMetaData out{};
  auto band = Band(10, 10, 7);
  drv->MakeRGBYHistogram(band.get(), &out);
  EXPECT_EQ(out.header, 0x01000101u);
  EXPECT_EQ(out.rgbSum[10], 21u);
  EXPECT_EQ(out.rgbSum[11], 0u);
  EXPECT_EQ(out.g[10], 7u);

  drv->Reset();
  auto big = Flat(1500000);  // 1.152e9 pixels: 5 x that is past 2^32
  Frame(*big);
  drv->BuildHistogram(big.get(), HIST_SEL_SRC_RGBG, false);
  EXPECT_EQ(drv->CumulativeRGB()[255], 1152000000u);
}

TEST_F(ToneCurve, LuxTablesOutOfRangeAreRefused) {
  sToneCurveLuxAdapationTable good{2, {0, 100}, {5, 9}}, got{};
  sToneCurveLuxAdapationTableBias bias{TONE_CURVE_BIAS_VALUE_OFFSET, 3, {0, 0}}, gotBias{};
  ASSERT_EQ(drv->SetLuxAdaptationTable(TONE_CURVE_PARAM_WHITEWEIGHT, &good, &bias), 0);
  sToneCurveLuxAdapationTable none{0, {}, {}}, nine{9, {}, {}};
  struct {
    u32 param;
    sToneCurveLuxAdapationTable const* table;
  } const bad[] = {{5, &good}, {1000, &good}, {1, &none}, {1, &nine}, {1, nullptr}};
  for (auto const& b : bad) {
    LogText().clear();
    EXPECT_EQ(drv->SetLuxAdaptationTable(eToneCurveParam(b.param), b.table, &bias), -1) << b.param;
    EXPECT_NE(LogText().find("ERR: "), std::string::npos);
  }
  EXPECT_EQ(drv->GetLuxAdaptationTable(eToneCurveParam(5), &got, &gotBias), -1);
  ASSERT_EQ(drv->GetLuxAdaptationTable(TONE_CURVE_PARAM_WHITEWEIGHT, &got, &gotBias), 0);
  EXPECT_EQ(std::memcmp(&got, &good, sizeof got), 0);
  EXPECT_EQ(gotBias.mode, u32(TONE_CURVE_BIAS_VALUE_OFFSET));
  EXPECT_EQ(gotBias.bias, 3);
  // In use at once: lux 100 in linear scale reads row 1, plus the offset.
  drv->SetLuxAdaptationTableLuxScale(LUX_SCALE_LINEAR);
  Frame(*Flat(), 100);
  EXPECT_EQ(Params()[1], 12);
}

TEST_F(ToneCurve, InfoListsTheStateAndEveryTableRow) {
  drv->Info(fwtest::LogPrint);
  std::string const& t = LogText();
  EXPECT_NE(t.find("OBJECT: ToneCurve00Dev"), std::string::npos);
  EXPECT_NE(t.find("  state.black=0, state.scale=0, state.slope0=0 state.slope1=0\n"), std::string::npos);
  EXPECT_NE(t.find("  TONE_CURVE_PARAM_BLACKLEVEL    2       256        16\n"), std::string::npos);
  EXPECT_NE(t.find("  TONE_CURVE_PARAM_LINEARITYBLACK    1       160        72\n"), std::string::npos);
  EXPECT_EQ(t.find("TONE_CURVE_PARAM_LINEARITYWHITE    2"), std::string::npos);  // two rows only
}

}  // namespace
