// The white-balance core's defaults and setters, its chroma mapping both
// ways, and how it finds its sections in a statistics buffer.
#include <cmath>
#include <cstring>

#include "AWBCoreFixture.h"

namespace awbtest {
namespace {

// A host that configures nothing gets a chroma space in which the core's
// initial gains sit at its initial 4,000 K.
TEST_F(AWBCore, DefaultChromaSpaceMatchesTheInitialGrey) {
  float x = -1, y = -1;
  core->GetBinIndices(&x, &y, 7611 / 4096.0f, 1.0f, 9183 / 4096.0f, kAWBStateGains);
  EXPECT_NEAR(core->GetCCTFromColorRatio(x), 4000, 4000 * 0.02);
  EXPECT_NEAR(y, core->GetColorRatioYFromCCT(4000), 0.5);
  float r = 0, b = 0;
  ASSERT_TRUE(core->GainsFromWhitePoint(x, y, &r, &b));
  EXPECT_NEAR(r, 7611 / 4096.0f, 0.02);
  EXPECT_NEAR(b, 9183 / 4096.0f, 0.02);
  // A frame with no statistics and no configuration divides by nothing.
  sAWBFrameInput f = Frame();
  core->SetStats(nullptr, nullptr);
  core->Process(&f);
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.kind, 5);
  EXPECT_EQ(md.unity, 16384);
  EXPECT_EQ(md.hostRecordPresent, 0);
}

TEST_F(AWBCore, ChromaConfigurationThatWouldDivideByZeroIsRefused) {
  float x0, y0;
  core->GetBinIndices(&x0, &y0, 100, 120, 90, kAWBStateRGB);
  sFEStatCSCConfig csc{};
  csc.c[3] = uint16_t(-100), csc.c[4] = 50, csc.c[5] = 50;  // weights sum to 0
  EXPECT_EQ(core->UpdateCSCConfig(&csc), -1);
  csc.c[3] = 100, csc.c[4] = 0, csc.c[5] = 50;  // green weight 0
  EXPECT_EQ(core->UpdateCSCConfig(&csc), -1);
  sFEStatColorHistConfig hist{};
  hist.zoomPan1 = 0, hist.zoomPan3 = 16384;
  EXPECT_EQ(core->UpdateColorHistConfig(&hist), -1);
  hist.zoomPan1 = 16384, hist.zoomPan3 = 0;
  EXPECT_EQ(core->UpdateColorHistConfig(&hist), -1);
  EXPECT_NE(LogText().find("refused"), std::string::npos);
  float x1, y1;
  core->GetBinIndices(&x1, &y1, 100, 120, 90, kAWBStateRGB);
  EXPECT_EQ(x0, x1);
  EXPECT_EQ(y0, y1);
  // A sound configuration is taken: twice the scale, other offsets.
  hist.zoomPan1 = hist.zoomPan3 = 32768;
  EXPECT_EQ(core->UpdateColorHistConfig(&hist), 0);
  core->GetBinIndices(&x1, &y1, 100, 120, 90, kAWBStateRGB);
  EXPECT_NE(x0, x1);
}

TEST_F(AWBCore, ForwardMappingStatesAgreeAndInvert) {
  float const R = 90, G = 140, B = 70;
  float Y = (R * 77 + G * 150 + B * 29) / 256;
  float xa, ya, xb, yb, xc, yc;
  core->GetBinIndices(&xa, &ya, R, G, B, kAWBStateRGB);
  core->GetBinIndices(&xb, &yb, R, Y, B, kAWBStateRYB);
  core->GetBinIndices(&xc, &yc, CAWBAFE::LogLookup(R), CAWBAFE::LogLookup(Y), CAWBAFE::LogLookup(B), kAWBStateLog);
  EXPECT_FLOAT_EQ(xa, xb);
  EXPECT_FLOAT_EQ(ya, yb);
  EXPECT_NEAR(xa, xc, 1e-4);
  EXPECT_NEAR(ya, yc, 1e-4);
  // The inverse gives gains that make this grey white again.
  float gr, gb;
  ASSERT_TRUE(core->GainsFromWhitePoint(xa, ya, &gr, &gb));
  EXPECT_NEAR(R * gr / G, 1.0, 0.03);
  EXPECT_NEAR(B * gb / G, 1.0, 0.03);
  // Gains of 0 or not finite have no chromaticity: nothing is written.
  float const bad[][3] = {{0, 1, 1}, {1, 1, 0}, {NAN, 1, 1}, {1, INFINITY, 1}, {-1, 1, 1}};
  for (auto const& g : bad) {
    float x = 123, y = 456;
    core->GetBinIndices(&x, &y, g[0], g[1], g[2], kAWBStateGains);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 456);
  }
  float x = 123, y = 456;
  core->GetBinIndices(&x, &y, 1, 1, 1, eAWBStatState(5));
  EXPECT_EQ(x, 123);
}

TEST_F(AWBCore, LogLookupTable) {
  EXPECT_EQ(CAWBAFE::log2Lut[0], 0);
  EXPECT_EQ(CAWBAFE::log2Lut[1], 16);
  EXPECT_EQ(CAWBAFE::log2Lut[2], 32);
  EXPECT_EQ(CAWBAFE::log2Lut[128], 224);
  EXPECT_EQ(CAWBAFE::log2Lut[255], 255);
  EXPECT_FLOAT_EQ(CAWBAFE::LogLookup(2.5f), 32 + 0.5f * (CAWBAFE::log2Lut[3] - 32));
  EXPECT_FLOAT_EQ(CAWBAFE::LogLookup(300), 255);
}

TEST_F(AWBCore, CalibrationAndManualSetters) {
  struct Bias {
    uint16_t r28, b28, r50, b50;
    uint16_t want[4];  // the reported biases
  } const biases[] = {
      {13107, 19661, 16384, 16384, {13107, 19661, 16384, 16384}},
      {13106, 16384, 16384, 16384, {16384, 16384, 16384, 16384}},
      {16384, 16384, 19662, 15000, {16384, 16384, 16384, 16384}},
  };
  for (Bias const& c : biases) {
    core->SensorCalBiasSet(c.r28, c.b28, c.r50, c.b50);
    sAWBMetaData md;
    core->GetMetaData(&md);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(md.calBias[i], c.want[i], 1) << c.r28 << " " << i;
  }
  core->Suspend(true);
  core->SetManualColorCalGain(13925, 18842);
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.calR, 16384);
  EXPECT_EQ(md.calB, 18842);
  core->Suspend(false);
  EXPECT_EQ(core->GetScheme(), kAWBSchemeAuto);

  uint32_t lo, hi;
  CAWBAFE::GetManualCCTRange(&lo, &hi);
  EXPECT_EQ(lo, 2500u);
  EXPECT_EQ(hi, 6500u);

  // Manual gains while not suspended are only stored.
  uint32_t g0[3], g1[3];
  core->GetPreCCMGain(g0);
  core->SetManualWBGain(5000, 4096, 6000, 0);
  core->GetPreCCMGain(g1);
  EXPECT_EQ(std::memcmp(g0, g1, sizeof g0), 0);
  EXPECT_EQ(core->GetScheme(), kAWBSchemeAuto);
  // Suspended, gains of 0 are raised to unity, a temperature far outside
  // the table is clamped to it.
  core->Suspend(true);
  core->SetManualWBGain(0, 0, 0, 7);
  sAWBFrameInput f = Frame();
  core->Process(&f);
  core->GetPreCCMGain(g1);
  EXPECT_EQ(g1[0], 4096u);
  EXPECT_EQ(g1[1], 4096u);
  EXPECT_EQ(g1[2], 4096u);
  core->SetManualCCT(100000, 0);
  core->Process(&f);
  EXPECT_EQ(core->GetCCT(), 6500u);
  core->SetManualCCT(0, 0);
  core->Process(&f);
  EXPECT_EQ(core->GetCCT(), 2500u);
}

TEST_F(AWBCore, SchemeAfterResetAndProperties) {
  core->MinimalReset();
  EXPECT_EQ(core->GetScheme(), kAWBSchemeGreyWorld);
  core->SetScheme(kAWBSchemeNeutralTarget);
  core->MinimalReset();
  EXPECT_EQ(core->GetScheme(), kAWBSchemeAuto);
  core->SetScheme(eAWBScheme(9));  // refused
  EXPECT_EQ(core->GetScheme(), kAWBSchemeAuto);
  for (uint32_t id = 1024; id <= 1027; ++id) {
    core->PropertyWrite(id, 77);
    uint32_t v = 0;
    core->PropertyRead(id, &v);
    EXPECT_EQ(v, 1u) << id;
  }
  uint32_t v = 0xABCD;
  core->PropertyRead(1028, &v);
  EXPECT_EQ(v, 0xABCDu);
}

TEST_F(AWBCore, TableSettersRefuseWhatTheyCannotHold) {
  sAWBXToCCTEntry rows[9] = {};
  EXPECT_EQ(core->SetHistogramXToCCTLut(1, rows), -1);
  EXPECT_EQ(core->SetHistogramXToCCTLut(9, rows), -1);
  EXPECT_EQ(core->SetHistogramXToCCTLut(2, rows), -1);  // a 0 K row has no mired
  static uint8_t maps[6][1024];
  uint16_t const flat[6] = {100, 100, 100, 100, 100, 100};
  EXPECT_EQ(core->SetHistogramWeight(6, flat, maps), -1);  // equal nodes: no spacing to divide by
  uint16_t const nodes[2] = {1, 60};
  EXPECT_EQ(core->SetHistogramWeight(2, nodes, maps), -1);
  uint16_t const bright[6] = {1, 60, 400, 1500, 6400, 40000};  // beyond the nodes' i16
  EXPECT_EQ(core->SetHistogramWeight(6, bright, maps), -1);
  uint16_t const top[6] = {1, 60, 400, 1500, 6400, 32767};
  EXPECT_EQ(core->SetHistogramWeight(6, top, maps), 0);
  sAWBPoint pts[31] = {};
  EXPECT_EQ(core->SetProjectionPoint(31, pts), -1);
  EXPECT_EQ(core->SetRgbColorspace(eAWBColorspace(3)), -1);
  EXPECT_EQ(core->SetDaylightProjectionPoint(31, pts), -1);
  uint32_t const x[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, y[9] = {};
  for (uint32_t n : {0u, 1u, 9u}) {
    EXPECT_EQ(core->SetLowLightWPBlending(n, x, y), -1) << n;
    EXPECT_EQ(core->SetCCMStrengthTuningTable(n, x, y), -1) << n;
  }
  // The defaults still work.
  EXPECT_EQ(core->GetCCTFromColorRatio(4808 / 256.0f), 3192u);
}

// The sections of the statistics buffer: the raw histograms follow the
// chroma histogram, the histogram and the component-14 block, each when
// present.
TEST_F(AWBCore, RawHistogramsAfterEveryPresentBlock) {
  struct Case {
    bool colorHist, histogram, comp14;
  } const cases[] = {
      {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}, {false, false, true},
  };
  for (Case const& c : cases) {
    StatsOptions o;
    o.colorHist = c.colorHist, o.histogram = c.histogram, o.comp14 = c.comp14, o.rawHist = true;
    StatsBuffer stats;
    Uniform(stats, 50, 50, 50, 1024, o);
    uint32_t at = (c.colorHist ? 16384 : 0) + (c.histogram ? 3072 : 0) + (c.comp14 ? 3072 : 0);
    // Decoys where a miscounted offset would read.
    for (uint32_t decoy = 0; decoy <= 16384 + 6144; decoy += 3072)
      if (decoy != at) std::memset(stats.Misc() + decoy, 0x11, 4096);
    auto* raw = reinterpret_cast<uint32_t*>(stats.Misc() + at);
    std::memset(raw, 0, 4096);
    for (int ch = 0; ch < 4; ++ch) raw[ch * 256 + 10 * (ch + 1)] = 100;  // channel means 10, 20, 30, 40
    if (c.colorHist) std::memset(stats.Misc(), 0, 16384);
    core->SetStats(stats.Record(), nullptr);
    sAWBFrameInput f = Frame();
    core->Process(&f);
    sAWBMetaData md;
    core->GetMetaData(&md);
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(md.rawMeans[ch], uint32_t(10 * (ch + 1) * 256))
          << c.colorHist << c.histogram << c.comp14 << " channel " << ch;
  }
  // No raw histograms: means of 0.
  StatsBuffer none;
  Uniform(none, 50, 50, 50, 1024);
  core->SetStats(none.Record(), nullptr);
  sAWBFrameInput f = Frame();
  core->Process(&f);
  sAWBMetaData md;
  core->GetMetaData(&md);
  EXPECT_EQ(md.rawMeans[0], 0u);
}

// One grey tile lands in the histogram at its chroma point; tiles without
// pixels or off the histogram do not.
TEST_F(AWBCore, TileHistogramSplat) {
  StatsOptions o;
  o.tilesX = 1, o.tilesY = 1;
  StatsBuffer stats;
  Uniform(stats, 60, 80, 50, 1024, o);
  core->SetStats(stats.Record(), nullptr);
  core->ComputeAWBChromaHistogram(400, 256);
  float x, y;
  core->GetBinIndices(&x, &y, 60, 80, 50, kAWBStateRGB);
  uint32_t const* W = core->WorkingHistogram();
  double s = 0, sx = 0, sy = 0;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) s += W[r * 32 + c], sx += W[r * 32 + c] * (c + 0.5), sy += W[r * 32 + c] * (r + 0.5);
  double Y = (60 * 77 + 80 * 150 + 50 * 29) / 256.0;
  EXPECT_NEAR(s, Y * 1024 / 138, 3);
  EXPECT_NEAR(sx / s, x, 0.05);
  EXPECT_NEAR(sy / s, y, 0.05);
  // No pixels: nothing.
  Uniform(stats, 60, 80, 50, 0, o);
  core->SetStats(stats.Record(), nullptr);
  core->ComputeAWBChromaHistogram(400, 256);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(W[k], 0u);
  // Off the histogram (very red): nothing.
  Uniform(stats, 250, 5, 1, 1024, o);
  core->SetStats(stats.Record(), nullptr);
  core->ComputeAWBChromaHistogram(400, 256);
  core->GetBinIndices(&x, &y, 250, 5, 1, kAWBStateRGB);
  ASSERT_FALSE(x >= 0 && x <= 31 && y >= 0 && y <= 31);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(W[k], 0u);
}

TEST_F(AWBCore, TileSumsNearOverflowAreLoggedAtDebugLevelTen) {
  StatsBuffer stats;
  Uniform(stats, 40, 40, 40, 16);
  stats.Tiles()[7].r[0] = 0x40000001u;
  for (uint32_t level : {0u, 10u}) {
    core->DbgLevelSet(level);
    LogText().clear();
    core->SetStats(stats.Record(), nullptr);
    if (level < 10) {
      EXPECT_EQ(LogText(), "");
      continue;
    }
    EXPECT_NE(LogText().find("CAWBAFE::SetStats TileNo=7 PF0 [R G B N]: 1073741825 640 640 16"), std::string::npos)
        << LogText();
    EXPECT_NE(LogText().find("CAWBAFE::SetStats TileNo=7 PF2 [R G B N]:"), std::string::npos);
    EXPECT_EQ(LogText().find("TileNo=6"), std::string::npos);
  }
}

}  // namespace
}  // namespace awbtest
