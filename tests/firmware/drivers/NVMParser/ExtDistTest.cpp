// Extrinsic and distortion readers over generated images: records equal
// their descriptions for every revision, the coordinate conversion against
// single-axis rotations worked by hand, the serial check of revision 7, and
// the values they lend the focus calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

class NVMExtDist : public nvmtest::ParserTest {
 protected:
  CNVMParserDualCamera* Parse(Buffer& image) {
    delete parser;
    parser = CNVMParserDualCamera::IsSupported("Tele", nullptr, image.data(), image.size(), 0x0505);
    return parser;
  }
  void TearDown() override {
    delete parser;
    nvmtest::ParserTest::TearDown();
  }
  CNVMParserDualCamera* parser = nullptr;
};

double Get(void const* first, int i) { return NVMGetDouble(first, i); }

Json Build(uint32_t project, uint32_t build = 0x50) {
  return {{"kind", "buildInfo"},
          {"revision", 1},
          {"fields",
           {{"cameraProject", project},
            {"cameraBuild", build},
            {"pppyww", 0x11223344u},
            {"dssss", 0x556677u},
            {"eeeerx", 0x8899AABBu}}}};
}

TEST_F(NVMExtDist, ExtrinsicGenerationOne) {
  Json f = {{"transX", 1.5},
            {"transY", -2.25},
            {"transZ", 0.125},
            {"rotX", 0.5},
            {"rotY", -0.75},
            {"rotZ", 3.0},
            {"disChart400", 400.0},
            {"disChart700", 700.0},
            {"disChart1000", 1000.0},
            {"disChart2000", 2000.0},
            {"errEuclideanMean", 0.25},
            {"errPerpendicularMax", 1.75},
            {"wideDEFLdt", 0.0078125},
            {"teleDEFLdt", -0.015625},
            {"wideTempCorrectedEFL", 4.25},
            {"wideTempCorrectedTemp", 31.5},
            {"teleTempCorrectedEFL", 6.5},
            {"teleTempCorrectedTemp", 33.0},
            {"refTemp", 25.0},
            {"wideAPSEFL", 4.125},
            {"teleAPSEFL", 6.625},
            {"wideAPSOffset", -0.5},
            {"teleAPSOffset", 0.375}};
  Json d = {{"header", 1},
            {"blocks",
             {{{"kind", "buildInfo"}, {"revision", 2}, {"fields", {{"cameraProject", 0x31}}}},
              {{"kind", "extCal"}, {"revision", 2}, {"fields", f}}}}};
  Buffer image(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  sExtBaseCalData r;
  ASSERT_EQ(parser->GetExtBaseCalData(&r), 0);
  EXPECT_EQ(r.version, 0x9020u);
  sExtBaseLayout9020 const& e = r.v9020;
  struct {
    char const* name;
    double got;
  } const fields[] = {{"transX", e.transX},
                      {"transY", e.transY},
                      {"transZ", e.transZ},
                      {"rotX", e.rotX},
                      {"rotY", e.rotY},
                      {"rotZ", e.rotZ},
                      {"disChart400", e.disChart400},
                      {"disChart700", e.disChart700},
                      {"disChart1000", e.disChart1000},
                      {"disChart2000", e.disChart2000},
                      {"errEuclideanMean", e.errEuclideanMean},
                      {"errPerpendicularMax", e.errPerpendicularMax},
                      {"wideDEFLdt", e.wideDEFLdt},
                      {"teleDEFLdt", e.teleDEFLdt},
                      {"wideTempCorrectedEFL", e.wideTempCorrectedEFL},
                      {"wideTempCorrectedTemp", e.wideTempCorrectedTemp},
                      {"teleTempCorrectedEFL", e.teleTempCorrectedEFL},
                      {"teleTempCorrectedTemp", e.teleTempCorrectedTemp},
                      {"refTemp", e.refTemp},
                      {"wideAPSEFL", e.wideAPSEFL},
                      {"teleAPSEFL", e.teleAPSEFL},
                      {"wideAPSOffset", e.wideAPSOffset},
                      {"teleAPSOffset", e.teleAPSOffset}};
  for (auto const& x : fields) EXPECT_EQ(x.got, f[x.name].get<double>()) << x.name;
  EXPECT_EQ((double)e.disChart1500, 0.0);
  // A wide module lends its wide temperature terms to the focus record.
  sApsCalData aps{};
  ASSERT_NE(parser->pNVMParserExtCal, nullptr);
  EXPECT_EQ(parser->pNVMParserExtCal->GetAPSCalData(&aps), 0);
  EXPECT_EQ(aps.aps_EFL_Model_T, 31.5f);
  EXPECT_EQ(aps.EFL_Model_Temp_COE, 7.8125f);
  EXPECT_EQ(aps.focusRefTable[3], 2000.0f);
  EXPECT_EQ(parser->pNVMParserExtCal->GetModelNumber(), 0);
}

TEST_F(NVMExtDist, ExtrinsicGenerationTwoEveryRevision) {
  for (int revision = 2; revision <= 7; ++revision) {
    SCOPED_TRACE(revision);
    bool teleWide = revision != 2, wideSwide = revision == 2 || revision == 3 || revision == 7;
    Json f = {{"model", 3},
              {"DEFLdt", 0.0625},
              {"tempCorrectedEFL", 5.5},
              {"tempCorrectedTemp", 30.5},
              {"refTemp", 24.0},
              {"serial", {{"pppyww", 0x11223344u}, {"dssss", 0x556677u}, {"eeeerx", 0x8899AABBu}}}};
    if (teleWide) f["teleWide"] = {{"trans", {1.5, -2.5, 0.25}}, {"rot", {0.5, -1.0, 2.0}}};
    if (wideSwide) f["wideSwide"] = {{"trans", {-8.0, 4.0, -0.125}}, {"rot", {-0.25, 0.75, -3.5}}};
    Json d = {{"header", revision <= 5 ? 3 : 2},
              {"blocks", {Build(0x2C), {{"kind", "extCal"}, {"revision", revision}, {"fields", f}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    sExtBaseCalData r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(parser->GetExtBaseCalData(&r), 0);
    sExtBaseLayout9030 const& e = r.v9030;
    EXPECT_EQ(r.version, 0x9030u);
    EXPECT_EQ(e.teleWideValid, teleWide ? 1 : 0);
    EXPECT_EQ(e.wideSwideValid, wideSwide ? 1 : 0);
    EXPECT_EQ(e.distortionModel, 3);
    char const* sets[2] = {"teleWide", "wideSwide"};
    for (int pair = 0; pair < 2; ++pair) {
      if (!f.contains(sets[pair])) continue;
      Json const& s = f[sets[pair]];
      EXPECT_EQ(Get(e.transX, pair), s["trans"][0].get<double>());
      EXPECT_EQ(Get(e.transY, pair), s["trans"][1].get<double>());
      EXPECT_EQ(Get(e.transZ, pair), s["trans"][2].get<double>());
      EXPECT_EQ(Get(e.rotX, pair), s["rot"][0].get<double>());
      EXPECT_EQ(Get(e.rotY, pair), s["rot"][1].get<double>());
      EXPECT_EQ(Get(e.rotZ, pair), s["rot"][2].get<double>());
    }
    EXPECT_EQ((double)e.DEFLdt, 0.0625);
    EXPECT_EQ((double)e.tempCorrectedEFL, 5.5);
    EXPECT_EQ((double)e.tempCorrectedTemp, 30.5);
    EXPECT_EQ((double)e.refTemp, 24.0);
    EXPECT_EQ(parser->pNVMParserExtCal->GetBlockLength(), revision == 3 ? 62 : revision == 7 ? 73 : 0);
    EXPECT_EQ(parser->pNVMParserExtCal->Valid(), 1);
    sApsCalData aps{};
    parser->pNVMParserExtCal->GetAPSCalData(&aps);
    EXPECT_EQ(aps.EFL_Temp_Delta, 30.5f);
    EXPECT_EQ(aps.EFL_Model_Temp_COE, 62.5f);
  }
}

TEST_F(NVMExtDist, CoordinateConversionOfSingleAxisRotations) {
  // Worked by hand: model 1 keeps X and negates Y and Z angles and the X
  // translation; model 2 keeps X and Y and negates Z and the Z translation.
  struct Case {
    int model;
    double rot[3], expect[3];
  } const cases[] = {
      {1, {10, 0, 0}, {10, 0, 0}}, {1, {0, 20, 0}, {0, -20, 0}}, {1, {0, 0, 30}, {0, 0, -30}},
      {2, {10, 0, 0}, {10, 0, 0}}, {2, {0, 20, 0}, {0, 20, 0}},  {2, {0, 0, 30}, {0, 0, -30}},
      {1, {0, 0, 0}, {0, 0, 0}},
  };
  for (Case const& c : cases) {
    Json f = {{"model", c.model},
              {"teleWide", {{"trans", {1.5, -2.5, 0.25}}, {"rot", {c.rot[0], c.rot[1], c.rot[2]}}}}};
    Json d = {{"header", 3}, {"blocks", {{{"kind", "extCal"}, {"revision", 4}, {"fields", f}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    sExtBaseCalData r;
    ASSERT_EQ(parser->GetExtBaseCalData(&r), 0);
    sExtBaseLayout9030 const& e = r.v9030;
    EXPECT_EQ(e.distortionModel, 3);
    EXPECT_EQ(Get(e.transX, 0), c.model == 1 ? -1.5 : 1.5);
    EXPECT_EQ(Get(e.transZ, 0), c.model == 2 ? -0.25 : 0.25);
    EXPECT_NEAR(Get(e.rotX, 0), c.expect[0], 1e-4);
    EXPECT_NEAR(Get(e.rotY, 0), c.expect[1], 1e-4);
    EXPECT_NEAR(Get(e.rotZ, 0), c.expect[2], 1e-4);
  }
}

TEST_F(NVMExtDist, RevisionSevenFromAnotherModuleDoesNotReplace) {
  auto ext = [](uint32_t last, double trans) {
    return Json{{"kind", "extCal"},
                {"revision", 7},
                {"fields",
                 {{"teleWide", {{"trans", {trans, 0, 0}}}},
                  {"serial", {{"pppyww", 0x11223344u}, {"dssss", 0x556677u}, {"eeeerx", last}}}}}};
  };
  Json module = {{"header", 4}, {"generation", 2}, {"blocks", {Build(0x2C), ext(0x8899AABBu, 1.0)}}};
  Json foreign = {{"header", 4}, {"generation", 2}, {"blocks", {ext(0x8899AABAu, 9.0)}}};
  Json own = {{"header", 4}, {"generation", 2}, {"blocks", {ext(0x8899AABBu, 2.0)}}};
  Buffer image(nvmtest::Build(module));
  Buffer bad(nvmtest::Build(foreign));
  Buffer good(nvmtest::Build(own));
  ASSERT_NE(Parse(image), nullptr);
  sExtBaseCalData r;
  parser->GetExtBaseCalData(&r);
  EXPECT_EQ(Get(r.v9030.transX, 0), 1.0);
  Log().clear();
  parser->ParseSyscfgData(bad.data(), bad.size());
  EXPECT_NE(Log().find("Tele: pNVMParserExtCal override inval keep original\n"), std::string::npos);
  parser->GetExtBaseCalData(&r);
  EXPECT_EQ(Get(r.v9030.transX, 0), 1.0);
  parser->ParseSyscfgData(good.data(), good.size());
  parser->GetExtBaseCalData(&r);
  EXPECT_EQ(Get(r.v9030.transX, 0), 2.0);
}

Json DistH2(int revision) {
  Json f = {{"efl", 4.75},
            {"radius", 3.5},
            {"dis_oc_x", 0.25},
            {"dis_oc_y", -0.5},
            {"oc_x", 1.25},
            {"oc_y", -1.5},
            {"baseCoef", {1, 2, 3, 4, 5, 6.000000001, 7, 8}},
            {"dynCoef", {-1, -2, -3, -4, -5, -6, -7, -8.5}},
            {"baseInverseCoef", {0.5, 0.25, 0.125, 1, 2, 3, 4, 5}},
            {"dynInverseCoef", {9, 8, 7, 6, 5, 4, 3, 2}},
            {"basePolynomialOrder", {2, 4, 6, 8, 10, 12, 14, 16}},
            {"dynPolynomialOrder", {1, 3, 5, 7, 9, 11, 13, 15}},
            {"pflChartData", {4000, 4100, 4200, 4300, 1, 2, 35.5, 0}},
            {"aps_model_linear_m", 0.001},
            {"aps_model_linear_b", -4.0},
            {"apsOpticalOffset", 0.0},
            {"pflChartMin", 3.5},
            {"pflChartMax", 4.5},
            {"pixelSize", 1.25}};
  if (revision == 9 || revision == 10) {
    f["pixelSizeFirst"] = 0.75;
    f["distScale"] = 0.5;
  }
  if (revision == 3) {
    f["distCalCode"] = -7;
    f["distCalValue"] = 2.5;
  }
  return f;
}

TEST_F(NVMExtDist, DistortionGenerationTwoEveryRevision) {
  for (int revision : {1, 2, 3, 4, 6, 9, 10}) {
    SCOPED_TRACE(revision);
    Json f = DistH2(revision);
    // The extrinsic block's model 1 flips the optical centre's X axis.
    Json d = {{"header", revision == 10 ? 2 : 3},
              {"blocks",
               {Build(0x2C),
                {{"kind", "extCal"}, {"revision", 4}, {"fields", {{"model", 1}}}},
                {{"kind", "distCal"}, {"revision", revision}, {"fields", f}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    sDistortionCalData r;
    ASSERT_EQ(parser->GetDistortionCalData(&r), 0);
    sDistortionCalLayoutC306 const& c = r.c306;
    EXPECT_EQ(r.version, 0xC306u);
    EXPECT_EQ((double)c.efl, 4.75);
    EXPECT_EQ((double)c.radius, 3.5);
    EXPECT_EQ((double)c.oc_x, -1.25);
    EXPECT_EQ((double)c.dis_oc_x, -0.25);
    EXPECT_EQ((double)c.oc_y, -1.5);
    EXPECT_EQ((double)c.dis_oc_y, -0.5);
    for (int i = 0; i < 8; ++i) {
      // The first five are singles, the last three doubles.
      EXPECT_EQ(Get(c.baseCoef, i),
                i < 5 ? (double)(float)f["baseCoef"][i].get<double>() : f["baseCoef"][i].get<double>());
      EXPECT_EQ(Get(c.dynCoef, i), f["dynCoef"][i].get<double>());
      EXPECT_EQ(Get(c.baseInverseCoef, i), f["baseInverseCoef"][i].get<double>());
      EXPECT_EQ(Get(c.dynInverseCoef, i), f["dynInverseCoef"][i].get<double>());
      EXPECT_EQ(c.basePolynomialOrder[i], f["basePolynomialOrder"][i].get<int>());
      EXPECT_EQ(c.dynPolynomialOrder[i], f["dynPolynomialOrder"][i].get<int>());
      EXPECT_EQ(Get(c.pflChartData, i), f["pflChartData"][i].get<double>());
    }
    EXPECT_EQ((double)c.aps_model_linear_m, (double)0.001f);
    EXPECT_EQ((double)c.pflChartMax, 4.5);
    EXPECT_EQ((double)r.refSensorTemp, 35.5);
    EXPECT_EQ((double)c.pixelSize, 1.25);
    EXPECT_EQ((double)r.pixelSizeNm, 1250.0);
    EXPECT_EQ((double)c.distScale, revision >= 9 ? 0.5 : 1.0);
    EXPECT_EQ(r.defaultWindowSizes[0][0], 672);
    EXPECT_EQ(r.defaultWindowSizes[2][1], 648);
    // Lent to the focus record.
    sApsCalData aps{};
    EXPECT_EQ(parser->pNVMParserDistCal->GetAPSCalData(&aps), 0);
    EXPECT_EQ(aps.EFL, (int32_t)(4.75 * 65536));
    EXPECT_EQ(aps.pflZEstimate, 4200.0f);
    EXPECT_EQ(aps.focusRefZ[3], 4200.0f);
    EXPECT_EQ(aps.focusRefZ[4], 4300.0f);
    EXPECT_EQ(aps.dynamicDistortionFactor_b, -4.0f);
    if (revision == 3) {
      EXPECT_EQ(aps.distCalCode, -7);
      EXPECT_EQ(aps.distCalValue, 2.5f);
    }
  }
}

TEST_F(NVMExtDist, DistortionDefaultsByProject) {
  struct Case {
    int revision;
    uint32_t project;
    double pixel;
    double scale;
  } const cases[] = {{1, 0x2C, (double)1.4f, 1.0}, {1, 0x28, 1.0, 0.5}, {1, 0x36, 1.0, 1.0},
                     {4, 0x35, (double)0.9f, 1.0}, {1, 0x35, 0.0, 1.0}, {9, 0x2C, (double)1.4f, 0.0}};
  for (Case const& c : cases) {
    Json f = DistH2(c.revision);
    f["pixelSize"] = 0;
    f["pixelSizeFirst"] = 0;
    f["distScale"] = 0;
    Json d = {{"header", 3},
              {"blocks", {Build(c.project), {{"kind", "distCal"}, {"revision", c.revision}, {"fields", f}}}}};
    Buffer image(nvmtest::Build(d));
    Log().clear();
    ASSERT_NE(Parse(image), nullptr);
    sDistortionCalData r;
    ASSERT_EQ(parser->GetDistortionCalData(&r), 0);
    EXPECT_EQ((double)r.c306.pixelSize, c.pixel) << c.revision << " " << c.project;
    EXPECT_EQ((double)r.c306.distScale, c.scale) << c.revision << " " << c.project;
    EXPECT_EQ(Log().find("Unsupport project") != std::string::npos, c.project == 0x35 && c.revision == 1) << Log();
  }
}

TEST_F(NVMExtDist, OpticalOffsetComputedForModulesWithout) {
  for (double last : {0.0, 4300.0}) {
    Json f = DistH2(1);
    f["pflChartData"][3] = last;
    Json d = {{"header", 3}, {"blocks", {Build(0x36, 0x50), {{"kind", "distCal"}, {"revision", 1}, {"fields", f}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    sApsCalData aps{};
    parser->pNVMParserDistCal->GetAPSCalData(&aps);
    float e = 4.75f, z0 = 4000.0f, z1 = 4100.0f, z2 = 4200.0f, z4 = (float)last;
    float want = last == 0.0
                     ? ((e - z0 / 1000.0f) + (e - z1 / 1000.0f) + (e - z2 / 1000.0f)) / 3.0f
                     : ((e - z4 / 1000.0f) +
                        ((e - z2 / 1000.0f) +
                         ((e - z1 / 1000.0f) + (float)(1.0 / (1.0 / e - 0.008189136291795305) - z0 / 1000.0f)))) *
                           0.25f;
    EXPECT_EQ(aps.apsOpticalOffset, want) << last;
  }
}

TEST_F(NVMExtDist, DistortionGenerationOneWithPosture) {
  Json charts = Json::array();
  for (int k = 0; k < 4; ++k)
    charts.push_back({{"mag_oc_x", 0.5 * k},
                      {"mag_oc_y", -0.25 * k},
                      {"focus_pfl", {4.0 + k, 4.5, 5.0, 5.5, 6.0}},
                      {"focusDAC", {-100, 200 + k, 300 + k, 400, -500}},
                      {"chartAux", {4000.0 + 4 * k, 1.5, 2.5, 30.0 + k, k < 2 ? 0.0 : 7.0}}});
  charts[2]["chartCodeA"] = 11;
  charts[3]["chartCodeB"] = -12;
  Json f = {{"error_reprojection_mean", 0.125},
            {"error_reprojection_max", 0.5},
            {"efl", 4.25},
            {"radius", 2.5},
            {"oc_x", 0.75},
            {"base_approx_coef_order", {1, 2, 3, 4, 5.5, 6.25, 7.125}},
            {"dynamic_approx_inverse_coef_order", {-1, -2, -3, -4, -5, -6, -7}},
            {"charts", charts},
            {"aps_model_linear_m", 0.25},
            {"lensTempT1ze_um", 12.5},
            {"lensTempChangedegC", 20.0},
            {"pixSize_um", 1.125}};
  Json d = {{"header", 1},
            {"blocks",
             {{{"kind", "buildInfo"}, {"revision", 2}, {"fields", {{"cameraProject", 0x24}}}},
              {{"kind", "dualBuildInfo"}, {"revision", 1}, {"fields", {{"posture", 3}}}},
              {{"kind", "distCal"}, {"revision", 5}, {"fields", f}}}}};
  Buffer image(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  sDistortionCalData r;
  ASSERT_EQ(parser->GetDistortionCalData(&r), 0);
  sDistortionCalLayoutC30x const& c = r.c30x;
  EXPECT_EQ(r.version, 0xC305u);
  EXPECT_EQ(r.dual_info_CalibrationPosture, 3);
  EXPECT_EQ((double)c.error_reprojection_mean, 0.125);
  EXPECT_EQ((double)c.efl, 4.25);
  EXPECT_EQ((double)c.oc_x, 0.75);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Get(c.base_approx_coef_order, i), f["base_approx_coef_order"][i].get<double>());
    EXPECT_EQ(Get(c.dynamic_approx_inverse_coef_order, i), f["dynamic_approx_inverse_coef_order"][i].get<double>());
  }
  int const record[4] = {0, 1, 2, 4};
  for (int k = 0; k < 4; ++k) {
    sDistortionChartC3 const& ch = c.chart[record[k]];
    EXPECT_EQ((double)ch.mag_oc_x, 0.5 * k);
    EXPECT_EQ((double)ch.mag_oc_y, -0.25 * k);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Get(ch.focus_pfl, i), charts[k]["focus_pfl"][i].get<double>());
      EXPECT_EQ(Get(ch.focusDAC, i), charts[k]["focusDAC"][i].get<double>());
    }
    EXPECT_EQ((double)ch.chartAux1, 4000.0 + 4 * k);
    EXPECT_EQ((double)ch.focus3_sensor_temp, 30.0 + k);
  }
  EXPECT_EQ((double)c.chart[2].chartCodeA, 11.0);
  EXPECT_EQ((double)c.chart[4].chartCodeB, -12.0);
  EXPECT_EQ((double)c.chart[3].mag_oc_x, 0.0);  // the 1,500 mm chart is not in this block
  EXPECT_EQ((double)r.refSensorTemp, 32.0);
  EXPECT_EQ((double)c.lensTempT1ze_um, 12.5);
  EXPECT_EQ((double)r.pixelSizeNm, 1125.0);
  sApsCalData aps{};
  EXPECT_EQ(parser->pNVMParserDistCal->GetAPSCalData(&aps), 0);
  EXPECT_EQ(aps.focusRefDAC[2], 302);
  EXPECT_EQ(aps.focusRefDAC[3], 302);
  EXPECT_EQ(aps.focusRefDAC[4], 303);
  EXPECT_EQ(aps.focusRefZ[4], 4012.0f);
  EXPECT_EQ(aps.EFL, (int32_t)(4.25 * 65536));
}

}  // namespace
