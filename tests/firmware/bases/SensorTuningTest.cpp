// Sensor tuning on tables: the black-level curve and its upload, the
// defect-correction and filter settings, the per-model scalar rules and crop
// geometry, and the noise model's tables under each model's tuning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bases/CSensorTuningParamModels.h"
#include "common/controller/target/CIspPlatform.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"
#include "fwtest/capture.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

namespace {

class Tuning : public ::testing::Test {
 protected:
  // The models and drivers below come from new or Create, so the heap must be in place before each
  // test body.
  void SetUp() override { fwtest::HeapOnTestMemory(); }
};

// Works through three properties: 3072 switches the override, 3073 holds the point count, and 3074
// takes or gives the next value of the x, y pairs at each access. A count of 3 leaves room for six
// values, and an override without points is refused.
TEST_F(Tuning, BlackLevelCurveUploadAndInterpolation) {
  CSensorTuningParam t;
  i32 v = -1;
  t.PropertyWrite(3072, 1);
  t.PropertyRead(3072, &v);
  EXPECT_EQ(v, 0);  // no curve loaded: the override stays off
  t.PropertyWrite(3073, 3);
  i32 const points[7] = {5, -4, 10, 8, 20, 16, 99};
  for (i32 p : points) t.PropertyWrite(3074, p);  // the seventh is ignored
  t.PropertyWrite(3072, 1);
  t.PropertyWrite(3073, 1);  // ignored while the override is on
  t.PropertyWrite(3074, 7);
  t.PropertyRead(3073, &v);
  EXPECT_EQ(v, 3);
  std::vector<i32> back;
  for (int i = 0; i < 7; ++i) {
    // A marker: the first six reads return the stored values and the seventh leaves v untouched.
    v = 12345;
    t.PropertyRead(3074, &v);
    back.push_back(v);
  }
  EXPECT_EQ(back, (std::vector<i32>{5, -4, 10, 8, 20, 16, 12345}));
  // All offsets here are 0, so any other result shows that the loaded curve was used.
  sBLCTuningCurvePoint const def{3, {5, 10, 20}, {0, 0, 0}};
  // With denominator 256 the numerator serves as x. 15 lies halfway between the points (10, 8) and
  // (20, 16) and gives 8 + 8 * 5 / 10 = 12; 1 and 40 lie outside the curve and take the end values
  // -4 and 16. A zero denominator gives the first point's offset.
  struct {
    u32 num, den;
    i16 want;
  } const cases[] = {{1, 256, -4}, {10, 256, 8}, {15, 256, 12}, {40, 256, 16}, {7, 0, -4}};
  for (auto const& c : cases) {
    sSensorTuningFrameMeta m{};
    m.blcValue[0] = c.num;
    m.blcValue[1] = c.den;
    EXPECT_EQ(t.BLCOffsetAdjustmentGet(&m, def), c.want) << c.num << "/" << c.den;
  }
  t.PropertyWrite(3072, 0);
  sSensorTuningFrameMeta m{};
  m.blcValue[0] = 15;
  m.blcValue[1] = 256;
  EXPECT_EQ(t.BLCOffsetAdjustmentGet(&m, def), 0);  // the default curve again
}

// The controller hands these records to the tone-curve and AWB filters as
// they stand: each must be in its reader's layout (a flat word table read as
// five lux tables overran it), and every curve must fit its eight nodes.
TEST_F(Tuning, DefaultToneCurveAndAWBRecordsFitTheirReaders) {
  CSensorTuningParam t;
  auto const* table = static_cast<sToneCurveLuxAdapationTable const*>(t.ToneCurveLuxAdapationTable());
  auto const* bias = static_cast<sToneCurveLuxAdapationTableBias const*>(t.ToneCurveLuxAdaptationTableBias());
  ASSERT_NE(table, nullptr);
  ASSERT_NE(bias, nullptr);
  auto* drv = new CToneCurveDrv("ToneCurve00Dev", nullptr);
  for (u32 k = 0; k < TONE_CURVE_PARAM_COUNT; ++k) {
    EXPECT_EQ(drv->SetLuxAdaptationTable(eToneCurveParam(k), &table[k], &bias[k]), 0) << k;
    for (u16 i = 1; i < table[k].rows; ++i) EXPECT_LT(table[k].lux[i - 1], table[k].lux[i]) << k;
  }
  delete drv;

  auto const* awb = static_cast<sAWBParameters const*>(t.AWBParameters());
  ASSERT_NE(awb, nullptr);
  for (sAWBBlendTable const* b : {awb->lowLightBlending, awb->ccmStrength}) {
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b->count, 1u);
    EXPECT_LE(b->count, 8u);
    for (u32 i = 1; i < b->count; ++i) EXPECT_LT(b->keys[i - 1], b->keys[i]);
  }
}

TEST_F(Tuning, FilterSettingsOfTheBase) {
  CSensorTuningParam t;
  u8 a, b, c, d, r;
  t.CTFScaleFactorGet(false, 1000, &a, &b, &c, &d);
  EXPECT_EQ(a, 48);
  EXPECT_EQ(b, 36);
  EXPECT_EQ(c, 48);
  EXPECT_EQ(d, 36);
  // 66667 and 66668 bracket the switch from 1 to 2. The last two calls get 2 at 1000, well below
  // that limit, once with a fourth argument of 4 and once with a first of 1536.
  EXPECT_EQ(t.DPCSettings(100, 100, 10, 5, 66668, &r), 2);
  EXPECT_EQ(t.DPCSettings(100, 100, 10, 5, 66667, &r), 1);
  EXPECT_EQ(t.DPCSettings(100, 100, 10, 4, 1000, &r), 2);
  EXPECT_EQ(t.DPCSettings(1536, 100, 10, 5, 1000, &r), 2);
  sCLRProcNFConfig rec;
  u16 curve[65];
  t.NFSetting(0, 0, true, false, false, 256, &rec, &r, curve);
  EXPECT_EQ(rec.w[0], 716u);
  EXPECT_EQ(rec.w[1], 716u);
  EXPECT_EQ(rec.h, 716);
  // Adding 128 before the shift rounds to the nearest: 838989 >> 8 is 3277.
  EXPECT_EQ(curve[0], (838861 + 128) >> 8);
  EXPECT_EQ(curve[32], 128 >> 8);  // the second knot is 0
  EXPECT_EQ(curve[64], 0);
  t.NFSetting(0, 0, false, false, true, 256, &rec, &r, curve);
  EXPECT_EQ(rec.w[0], 1536u);
  EXPECT_EQ(rec.h, 1024);
  EXPECT_EQ(curve[8], 2048);
  EXPECT_EQ(curve[9], 1792);
  u16 cap = 0;
  t.MaxGainCap(0, &cap);
  EXPECT_EQ(cap, 4096);
  EXPECT_EQ(t.NoiseModelScaleFactorGet(true, false, 0), 64u);
  EXPECT_EQ(t.NoiseModelScaleFactorGet(false, false, 0), 256u);
  EXPECT_EQ(t.ExposureLimit(0, nullptr, nullptr), -1);
  EXPECT_EQ(t.EVMinusGet(3), 256);
  EXPECT_EQ(t.IspConfigurationParamGet(0)->word[2], 1u);
}

TEST_F(Tuning, ModelRulesByUseCase) {
  // Set before the models are created. 150 is neither 144 nor 145, so the IMX313 model must answer
  // 0 for the static CLUT below.
  CIspPlatformIDSet(150);
  CSensorTuningParam* m[] = {
      CSensorTuningParamIMX229::Create("t229", nullptr), CSensorTuningParamIMX303::Create("t303", nullptr),
      CSensorTuningParamIMX313::Create("t313", nullptr), CSensorTuningParamIMX314::Create("t314", nullptr),
      CSensorTuningParamIMX505::Create("t505", nullptr), CSensorTuningParamIMX514::Create("t514", nullptr),
      CSensorTuningParamVD56G0::Create("tD56", nullptr)};
  u16 const wantCap[7][2] = {{8192, 8192},  {20480, 4096},  {16384, 4096}, {24576, 24576},
                             {20480, 4096}, {24576, 24576}, {256, 256}};
  for (int i = 0; i < 7; ++i) {
    u16 c0 = 0, c3 = 0;
    m[i]->MaxGainCap(0, &c0);
    m[i]->MaxGainCap(3, &c3);
    EXPECT_EQ(c0, wantCap[i][0]) << std::hex << m[i]->IDGet();
    EXPECT_EQ(c3, wantCap[i][1]) << std::hex << m[i]->IDGet();
  }
  EXPECT_EQ(m[0]->IDGet(), 0x229u);
  EXPECT_EQ(m[6]->IDGet(), 0xD56u);
  // 362 is 256 times the square root of 2, rounded; use case 1 keeps the plain 256.
  EXPECT_EQ(m[0]->EVMinusGet(3), 362);
  EXPECT_EQ(m[0]->EVMinusGet(1), 256);
  EXPECT_EQ(m[1]->EVMinusGet(4), 362);
  EXPECT_EQ(m[1]->EnableSBS(2), 1);
  EXPECT_EQ(m[1]->EnableSBS(1), 0);
  EXPECT_EQ(m[5]->EnableSBS(3), 0);
  EXPECT_EQ(m[5]->EnableSBS(4), 1);
  EXPECT_EQ(m[0]->NoiseModelScaleFactorGet(true, false, 0), 64u);
  EXPECT_EQ(m[3]->NoiseModelScaleFactorGet(true, false, 0), 256u);
  EXPECT_EQ(m[1]->EnableStaticCLUT(), 1);
  EXPECT_EQ(m[2]->EnableStaticCLUT(), 0);  // platforms 144 and 145 only
  auto const* cfg = m[3]->IspConfigurationParamGet(4);
  EXPECT_EQ(cfg->word[0], 0u);
  EXPECT_EQ(cfg->word[2], 1u);
  cfg = m[3]->IspConfigurationParamGet(5);
  EXPECT_EQ(cfg->word[2], 3u);
  // Neither start value is an expected result, so the call has to write both outputs.
  u8 a = 9, b = 9;
  m[3]->StatDecimationGet(4, &a, &b, 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  bool first, second;
  u16 c[4], c6[4];
  m[4]->CropOptionGet(3, &first, &second, &c[0], &c[1], &c[2], &c[3]);
  m[4]->CropOptionGet(6, &first, &second, &c6[0], &c6[1], &c6[2], &c6[3]);
  EXPECT_EQ(std::vector<u16>(c, c + 4), std::vector<u16>(c6, c6 + 4));
  EXPECT_EQ(std::vector<u16>(c, c + 4), (std::vector<u16>{0, 0, 8, 8}));
  // The noise knob follows the total gain (48.0 gives 160).
  sSensorTuningFrameMeta meta{};
  meta.adjust = 1;
  // With 256 as 1.0 the three gains are 48.0, 1.0 and 1.0, a total of 48.0.
  meta.gain[0] = 12288;
  meta.gain[1] = 256;
  meta.gain[2] = 256;
  u8 knob = 0;
  m[2]->SNFKnobAdjust(&meta, false, &knob);
  EXPECT_EQ(knob, 160);
  float slope = 0, offset = 0;
  EXPECT_EQ(m[1]->MSEstimatorDefaultSlopeGet(&slope), 1);
  EXPECT_EQ(m[1]->MSEstimatorDefaultOffsetGet(&offset), 1);
  EXPECT_FLOAT_EQ(slope, 2.72f);
  EXPECT_FLOAT_EQ(offset, -4.2f);
  // The return value tells whether the model supplies a default; IMX314 answers 0, so slope is not
  // compared again.
  EXPECT_EQ(m[3]->MSEstimatorDefaultSlopeGet(&slope), 0);
  for (auto* t : m) delete t;
}

TEST_F(Tuning, FusionCropLimitsAndPadding) {
  auto* t = CSensorTuningParamIMX303::Create("t303", nullptr);
  // For use case 1 the limit depends on the zoom and is 0 at 1024; use case 2 gets 65535, the
  // largest u16, on both axes.
  struct {
    u16 useCase, zoom, x, y;
  } const limits[] = {{1, 1536, 672, 462}, {1, 2048, 706, 378}, {1, 1024, 0, 0}, {2, 2048, 65535, 65535}};
  for (auto const& l : limits) {
    u16 x = 1, y = 1;
    t->SensorCropLimitGet(l.useCase, 4032, 3024, l.zoom, &x, &y);
    EXPECT_EQ(x, l.x) << l.useCase << " " << l.zoom;
    EXPECT_EQ(y, l.y) << l.useCase << " " << l.zoom;
  }
  u16 a = 0, b = 0;
  // The frame less the crop limit on both sides at this zoom: 4032 - 2 * 706 = 2620 and 3024 - 2 *
  // 378 = 2268.
  t->FusionPaddingRequirementGet(1, 4032, 3024, 2048, &a, &b);
  EXPECT_EQ(a, 2620);
  EXPECT_EQ(b, 2268);
  delete t;
}

// The noise model's tables for a table of gains under each model's tuning:
// IMX229 scales by 64 when asked (a quarter of the noise), IMX314 keeps 256.
TEST_F(Tuning, NoiseModelCurvesFollowTheSensorsTuning) {
  auto* service = new CTuningParamService("tuning", nullptr);
  // The noise model is handed no pointer to the service, so the tuning has to reach it through
  // this instance. The models are registered under 0 and 1, the same indexes the noise model is
  // given below.
  CTuningParamService::instance = service;
  auto* imx229 = CSensorTuningParamIMX229::Create("t229", nullptr);
  auto* imx314 = CSensorTuningParamIMX314::Create("t314", nullptr);
  service->TuningParamRegister(0, imx229);
  service->TuningParamRegister(1, imx314);
  auto* nm = new CNoiseModel("NoiseModel", nullptr, 4);
  sSensorNoiseModel const model{1, 65536, 2 * 65536, 3 * 65536};
  nm->SensorNoiseModelSet(0, 0x229, &model, 0, false);
  nm->SensorNoiseModelSet(1, 0x314, &model, 0, false);
  for (u16 gain : {256, 512, 1024, 2048, 4096}) {
    // The first two tables differ only in the fourth argument, which asks for the sensor's
    // scaling; the third repeats the second call for index 1, the IMX314.
    std::vector<u32> plain(19), scaled229(19), scaled314(19);
    nm->GetStdTable(0, false, false, false, true, false, 0, gain, 256, 0, 256, CNoiseModel::noiseLevelGrid, 19,
                    plain.data(), false);
    nm->GetStdTable(0, false, false, true, true, false, 0, gain, 256, 0, 256, CNoiseModel::noiseLevelGrid, 19,
                    scaled229.data(), false);
    nm->GetStdTable(1, false, false, true, true, false, 0, gain, 256, 0, 256, CNoiseModel::noiseLevelGrid, 19,
                    scaled314.data(), false);
    for (int i = 0; i < 19; ++i) {
      double s0 = plain[0] / 65536.0, s = plain[i] / 65536.0;
      // The tables have 16 fractional bits, and 64 * 256 is a quarter of 65536. The noise at the
      // first level, s0, falls to a quarter, while the part that grows with the level has its
      // variance multiplied by 4 and so falls only to a half. With s0 = 1 and s = 2 the root is
      // sqrt(13), about 3.606, and want is about 59073, against 131072 in plain.
      double want = 64 * 256 * std::sqrt(s0 * s0 + 4.0 * (s * s - s0 * s0));
      EXPECT_NEAR(double(scaled229[i]), want, want * 1e-5 + 2) << gain << " " << i;
      EXPECT_NEAR(double(scaled314[i]), double(plain[i]), plain[i] * 1e-6 + 1) << gain << " " << i;
    }
    // The stored row at each grid gain is the model's own entry.
    auto const* e = nm->EntryGet(0);
    // Each doubling of the gain moves one row on: 1024 is 256 doubled twice and takes row 2.
    int row = gain == 256 ? 0 : gain == 512 ? 1 : gain == 1024 ? 2 : gain == 2048 ? 3 : 4;
    EXPECT_NEAR(double(plain[18]), double(e->defaultModeTable[row][18]), e->defaultModeTable[row][18] * 1e-6 + 1);
  }
  delete nm;
}

}  // namespace
