// Focus-sensor (APS) calibration of the whole-image parsers, layout versions
// 1 to 7, on images the generator writes: every block layout round-trips
// through its reader (one table of named values over the layouts), the
// project rules, the derived values, and images whose blocks do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7.h"
#include "drivers/NVMParser/NVMParserDualCameraV1/NVMWholeImageParser.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;
using nvmtest::Create;
using nvmtest::Parser;
using NVMWholeImageAps = nvmtest::ParserTest;

int ApsRevision(int version) {
  static int const r[8] = {0, 1, 3, 5, 6, 6, 7, 17};
  return r[version];
}
int SphereRevision(int version) {
  static int const r[8] = {0, 1, 3, 3, 4, 4, 4, 7};
  return r[version];
}

Json BuildInfo(int version, int project, int projectVersion, int build, int plant, int lens = 1) {
  return {{"kind", "buildInfo"},
          {"revision", version == 1 ? 1 : 2},
          {"fields",
           {{"cameraProject", project},
            {"projectVersion", projectVersion},
            {"integratorPlantCode", plant},
            {"cameraBuild", build},
            {"configNumber", 9},
            {"lens", lens}}}};
}

Json Sphere(int version, int bias) {
  return {{"kind", "sphereCal"}, {"revision", SphereRevision(version)}, {"typed", {{"u16be", 2, bias}}}};
}

// One named value of the APS block: the layouts that hold it (bits: wide,
// tele, v2, v3, v4), how the record shows it, and what it becomes there
// (value x scale, truncated toward zero when `truncate`).
struct Named {
  char const* name;
  unsigned layouts;
  bool integer;
  std::function<double(sApsCalData const&)> get;
  double scale = 1;
  bool truncate = false;
};
constexpr unsigned kWide = 1, kTele = 2, kV2 = 4, kV3 = 8, kV4 = 16, kV1 = kWide | kTele, kLater = kV2 | kV3 | kV4,
                   kAll = kV1 | kLater;

#define F(field) [](sApsCalData const& r) { return (double)r.field; }

std::vector<Named> const& Values() {
  static std::vector<Named> const v = {
      {"apsCalibrationOption", kAll, true, F(apsCalibrationOption)},
      {"apsFlags", kV4, true, F(apsBlockFlags)},
      {"apsCurrentBiasReg", kAll, true, F(apsCurrentBiasReg)},
      {"afeOffsetRegC", kTele, true, F(afeAuxReg)},
      {"afeOffsetReg", kAll, true, F(afeOffsetReg)},
      {"afeGainReg", kV1, true, F(afeGainReg)},
      {"afeGainRegLE", kLater, true, F(afeGainReg)},
      {"afResFrequencyS16", kV1, true, F(afResFrequency)},
      {"apsModelWord", kAll, true, F(eflAuxValue)},
      {"pflChartDistance", kLater, true, F(pflChartDistance)},
      {"pflChartDistance", kV2 | kV4, true, F(chartDistanceRef)},
      {"singleModulePFL", kLater, false, F(singleModulePFL)},
      {"calTempA", kLater, false, F(aps_EFL_Model_T)},
      {"calTempA", kLater, false, F(EFL_Temp_Delta)},
      // Versions 4 to 7 without a colour block of their own derive the
      // calibration temperatures through version 3's rule (0 without the
      // second-generation colour block).
      {"calTempA", kV2, false, F(eflTempRef)},
      {"calTempA", kV4, false, F(eflTempInt), 1, true},
      {"calTempB", kV2, false, F(auxTempRef)},
      {"chartDistanceB", kV2 | kV4, true, F(chartDistance2)},
      {"PFL_Temp_Delta", kLater, false, F(PFL_Temp_Delta)},
      {"pflValue", kLater, false, F(pflAuxQ8), 256, true},
      {"afResFrequency", kLater, false, F(afResFrequency)},
      {"afResFrequencyQ", kV3 | kV4, false, F(afResFrequencyQ)},
      {"APS_Delta_C0", kAll, false, F(APS_Delta_C0)},
      {"APS_Delta_C1", kAll, false, F(APS_Delta_C1)},
      {"APS_Delta_C2", kAll, false, F(APS_Delta_C2)},
      {"APS_Lin_C0", kAll, false, F(APS_Lin_C0)},
      {"APS_Lin_C1", kAll, false, F(APS_Lin_C1)},
      {"coilInitialRes_Delta", kV1, false, F(coilInitialRes_Delta)},
      {"ApsInitialTemp_Delta", kV1, false, F(ApsInitialTemp_Delta)},
      {"ApsInitialTemp_Delta", kWide, false, F(coilInitTemp_Delta)},
      {"pAps_B_zPos", kV4, false, F(pAps_B_zPos)},
      {"alpha_Delta", kAll, false, F(alpha_Delta)},
      {"beta_Delta", kAll, false, F(beta_Delta)},
      {"APS_Delta_A1", kAll, false, F(APS_Delta_A1)},
      {"APS_Delta_A2", kAll, false, F(APS_Delta_A2)},
      {"rho_Delta", kAll, false, F(rho_Delta)},
      {"ApsInitialTempF16", kLater, false, F(ApsInitialTemp_Delta)},
      {"ApsInitialTempF16", kLater, false, F(coilInitTemp_Delta)},
      {"coilInitialResF16", kLater, false, F(coilInitialRes_Delta)},
      {"endstop_MI_Delta", kAll, true, F(endstop_MI_Delta)},
      {"endstop_MI_Delta", kV1, true, F(endstopCodeA)},
      {"endstop_Delta_B", kLater, true, F(endstopCodeA)},
      {"endstop_Delta_C", kAll, true, F(endstopCodeB)},
      {"endstop_Delta_D", kV4, true, F(endstopCodeC)},
      {"endstop_coil_res", kV1, true, F(endstop_coil_res)},
      {"endstop_APS_Delta_temp", kV1, false, F(endstop_APS_DeltaTemp)},
      {"endstop_APS_Delta_tempF16", kLater, false, F(endstop_APS_DeltaTemp)},
      {"endstop_Delta_B_temp", kV1, false, F(endstopTempA)},
      {"endstop_Delta_C_temp", kV1, false, F(endstopTempB)},
      {"endstop_Delta_B_tempF16", kLater, false, F(endstopTempA)},
      {"endstop_Delta_C_tempF16", kLater, false, F(endstopTempB)},
      {"endstop_Delta_D_temp", kV4, false, F(endstopTempC)},
      {"Bottom_endStop_DAC", kAll, true, F(Bottom_endStop_DAC)},
      {"linear_Bottom_Delta_DAC", kV4, true, F(linear_Bottom_Delta_DAC)},
      {"linear_Top_Delta_DAC", kV4, true, F(linear_Top_Delta_DAC)},
      {"Top_endStop_DAC", kV4, true, F(Top_endStop_DAC)},
      {"aps_bottomEndStop_zPos", kV4, false, F(aps_bottomEndStop_zPos)},
      {"aps_topEndStop_zPos", kV4, false, F(aps_topEndStop_zPos)},
      {"linear_zLaser_BottomLin", kV3, true, F(linear_zLaser_BottomLin), 256},
      {"linear_zLaser_TopLin", kV3, true, F(linear_zLaser_TopLin), 256},
      {"linear_zLaser_BottomLinF16", kV4, false, F(linear_zLaser_BottomLin), 256, true},
      {"linear_zLaser_TopLinF16", kV4, false, F(linear_zLaser_TopLin), 256, true},
      {"Bz_emCoupling_p_Delta", kAll, false, F(Bz_emCoupling_p_Delta)},
      {"Bz_emCoupling_n_Delta", kAll, false, F(Bz_emCoupling_n_Delta)},
      {"Cross_AF_emCoupling_C0", kAll, false, F(Cross_AF_emCoupling_C0)},
      {"Cross_AF_emCoupling_C1", kAll, false, F(Cross_AF_emCoupling_C1)},
      {"ois_inter_b1", kAll, false, F(ois_inter_b1)},
      {"ois_inter_b2", kAll, false, F(ois_inter_b2)},
      {"vcmSensitivity", kAll, false, F(vcmSensitivity)},
      {"vcmSensitivity", kAll, false, F(vcmSensitivityHP)},
      {"vcmSensitivityInverse", kV4, false, F(vcmSensitivityInv)},
  };
  return v;
}
#undef F

// Values exact in every number format of the block: multiples of 1/16
// between -4 and 4 for the floats, small positive integers otherwise.
double ValueOf(size_t i, bool integer) {
  return integer ? double(3 + 7 * i % 120) : ((int)(i * 37 % 61) - 30) * 0.0625;
}

struct LayoutCase {
  int version;
  char const* layout;
  unsigned bit;
  int project;
  char const* set;  // the stabiliser interaction set the project selects
  u32 controller;
  float projectConstant;
};

// Every layout through its reader: the record equals the description.
TEST_F(NVMWholeImageAps, EveryLayoutRoundTripsThroughItsReader) {
  static LayoutCase const cases[] = {
      {1, "wide", kWide, 23, "A", 8, 100.0f},
      {1, "tele", kTele, 24, "A", 9, 400.0f},
      {2, "v2", kV2, 25, "A", 4, 100.0f},
      {3, "v3", kV3, 24, "B", 9, 400.0f},
      {4, "v4", kV4, 35, "A", 8, 100.0f},
      {5, "v4", kV4, 23, "A", 8, 100.0f},
      {6, "v4", kV4, 36, "B", 9, 400.0f},
      {7, "v4", kV4, 25, "B", 10, 100.0f},  // project 25, build '1', version 14 takes set B
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string("version ") + std::to_string(c.version) + " layout " + c.layout);
    Json fields = Json::object();
    auto const& named = Values();
    for (size_t i = 0; i < named.size(); ++i)
      if ((named[i].layouts & c.bit) && !fields.contains(named[i].name))
        fields[named[i].name] = ValueOf(i, named[i].integer);
    std::vector<double> groups[4];
    char const* const groupNames[4] = {"ois_inter", "ois_inter_M", "pair_ois_inter", "pair_ois_inter_M"};
    for (int g = 0; g < 4; ++g) {
      for (int k = 0; k < 6; ++k) groups[g].push_back((g * 6 + k - 11) * 0.125);
      fields[groupNames[g]] = groups[g];
    }
    std::vector<double> mAum = {0.5, -1.25, 2.0, 0.0625}, ummA = {1.5, -0.25, 3.0, -0.5};
    fields["aps_vcm_mAum"] = mAum;
    if (c.bit == kV4) fields["aps_vcm_ummA"] = ummA;
    fields["set"] = c.set;
    Json d = {{"layout", "whole"},
              {"version", c.version},
              {"blocks",
               {BuildInfo(c.version, c.project, 14, 0x31, 1),
                Sphere(c.version, 0x1234),
                {{"kind", "apsCal"}, {"revision", ApsRevision(c.version)}, {"layout", c.layout}, {"fields", fields}}}}};
    Buffer image(nvmtest::Build(d));
    Parser p = Create(c.version, image);
    ASSERT_NE(p, nullptr);
    sApsCalData r;
    memset(&r, 0, sizeof r);
    ASSERT_EQ(p->GetAPSCalData(&r), 0);
    for (size_t i = 0; i < named.size(); ++i) {
      Named const& n = named[i];
      if (!(n.layouts & c.bit)) continue;
      double v = fields[n.name].get<double>() * n.scale;
      if (n.truncate) v = std::trunc(v);
      EXPECT_EQ(n.get(r), v) << n.name;
    }
    // The block holds the groups in the order of the set the project selects
    // (set B: the other camera's first): read with the wrong set, the
    // groups would come out swapped.
    float const* own = &r.ois_inter_c0;
    float const* ownM = &r.ois_inter_c0_M;
    float const* pair = &r.tele_ois_inter_c0;
    float const* pairM = &r.tele_ois_inter_c0_M;
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(own[k], groups[0][k]) << k;
      EXPECT_EQ(ownM[k], groups[1][k]) << k;
      EXPECT_EQ(pair[k], groups[2][k]) << k;
      EXPECT_EQ(pairM[k], groups[3][k]) << k;
    }
    float const* vcm = &r.aps_vcm_c0_mAum;
    float const* um = &r.aps_vcm_c0_ummA;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(vcm[k], mAum[k]) << k;
      EXPECT_EQ(um[k], c.bit == kV4 ? ummA[k] : 0.0) << k;
    }
    if (c.bit != kV4) {
      EXPECT_EQ(r.vcmSensitivityInv, 1.0f / r.vcmSensitivityHP);
    }
    EXPECT_EQ(r.oisBiasReg, 0x1234);
    // Identity, controller, constants and the calibration distances.
    EXPECT_EQ(r.cameraModule, c.project);
    EXPECT_EQ(r.cameraVer, 14);
    EXPECT_EQ(r.cameraBuild, 0x31);
    EXPECT_EQ(r.integratorPlantCode, 1);
    EXPECT_EQ(r.cameraConfig, c.version == 1 ? 0 : 9);
    EXPECT_EQ(r.controllerVersion, c.controller);
    EXPECT_EQ(r.projectScale, c.projectConstant);
    float const five[5] = {400, 700, 1000, c.version == 1 ? 1500.0f : 1000.0f, 2000};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r.focusRefTable[k], five[k]) << k;
    EXPECT_EQ(r.rsvdFlags16, 0);
    EXPECT_NE(Log().find("Some APS data not updated due to distortion calibration data not available."),
              std::string::npos);
    if (c.version == 7) {
      EXPECT_EQ(r.controllerVersionIL, 23u);
      EXPECT_EQ(r.controllerVersionZEMBA, 23u);
      EXPECT_EQ(r.maxOffsetEstimate, 20.0f);
      EXPECT_EQ(r.ratioLimitLow, 0.8f);
      EXPECT_EQ(r.apsModeFlagA, 1);
    } else {
      EXPECT_EQ(r.controllerVersionIL, 0u);
      EXPECT_EQ(r.maxOffsetEstimate, 0.0f);
    }
    Log().clear();
  }
}

// A parser finds an APS block of an older revision and reads it with that
// revision's layout; the derivation stays its own.
TEST_F(NVMWholeImageAps, TheBlockRevisionSelectsTheLayout) {
  struct Case {
    int parser, revision;
    char const* layout;
  };
  static Case const cases[] = {{7, 6, "v4"}, {7, 5, "v3"}, {6, 3, "v2"}, {4, 1, "wide"}, {3, 4, "v2"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.parser) + " over revision " + std::to_string(c.revision));
    Json d = {{"layout", "whole"},
              {"version", c.parser},
              {"blocks",
               {BuildInfo(c.parser, 23, 14, 0x31, 1),
                {{"kind", "apsCal"},
                 {"revision", c.revision},
                 {"layout", c.layout},
                 {"fields", {{"APS_Lin_C1", 1.75}, {"Bottom_endStop_DAC", 321}, {"afeOffsetReg", 77}}}}}}};
    Buffer image(nvmtest::Build(d));
    Parser p = Create(c.parser, image);
    sApsCalData r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(p->GetAPSCalData(&r), 0);
    EXPECT_EQ(r.APS_Lin_C1, 1.75f);
    EXPECT_EQ(r.Bottom_endStop_DAC, 321);
    // Without a stabiliser block the front-end registers are not written
    // from version 2 on.
    EXPECT_EQ(r.afeOffsetReg, std::string(c.layout) == "wide" ? 77 : 0);
  }
}

// Project rules and the encodings the Part singles out.
TEST_F(NVMWholeImageAps, ProjectRulesAndEncodings) {
  auto read = [](Json d, int version) {
    Buffer image(nvmtest::Build(d));
    Parser p = Create(version, image);
    sApsCalData r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(p->GetAPSCalData(&r), 0);
    return r;
  };
  auto module = [](int version, int project, int build, int plant, Json aps, std::vector<Json> more = {}) {
    Json blocks = {BuildInfo(version, project, 14, build, plant), Sphere(version, 7), aps};
    for (auto& b : more) blocks.push_back(b);
    return Json{{"layout", "whole"}, {"version", version}, {"blocks", blocks}};
  };
  auto aps = [](int version, Json fields, Json typed = Json::array()) {
    return Json{{"kind", "apsCal"}, {"revision", ApsRevision(version)}, {"fields", fields}, {"typed", typed}};
  };
  // Version 1, project 25: the resonance alone of the block; the bytes 00 19
  // at 0x21 give 6400 and 25.0 for projects 23 and 24.
  {
    sApsCalData r = read(module(1, 25, 0x31, 1, aps(1, {{"afResFrequencyS16", 150}, {"APS_Lin_C0", 2.5}})), 1);
    EXPECT_EQ(r.afResFrequency, 150.0f);
    EXPECT_EQ(r.APS_Lin_C0, 0.0f);
    EXPECT_EQ(r.controllerVersion, 0u);
    EXPECT_EQ(r.projectScale, 100.0f);
    r = read(module(1, 23, 0x31, 1, aps(1, Json::object(), {{"u8", 0x21, 0x00}, {"u8", 0x22, 0x19}})), 1);
    EXPECT_EQ(r.aps_EFL_Model_T, 6400.0f);
    EXPECT_EQ(r.EFL_Temp_Delta, 25.0f);
  }
  // Version 3 reads the laser positions as integers (FD FF is -3: -768);
  // later versions as f16. pflValueQ8 truncates toward zero.
  {
    sApsCalData r = read(module(3, 23, 0x31, 1, aps(3, {{"linear_zLaser_BottomLin", -3}, {"pflValue", -1.5}})), 3);
    EXPECT_EQ(r.linear_zLaser_BottomLin, -768);
    EXPECT_EQ(r.pflAuxQ8, -384);
    r = read(module(4, 23, 0x31, 1, aps(4, {{"linear_zLaser_BottomLinF16", -3}, {"pflValue", 0.001}})), 4);
    EXPECT_EQ(r.linear_zLaser_BottomLin, -768);
    EXPECT_EQ(r.pflAuxQ8, 0);
  }
  // The swapped sensitivities of project 23 / build '0' / plant 2, undone by
  // bit 7 of the flag byte.
  for (int flags : {0x00, 0x80}) {
    sApsCalData r =
        read(module(4, 23, 0x30, 2,
                    aps(4, {{"vcmSensitivity", 2.5}, {"vcmSensitivityInverse", 0.375}, {"apsFlags", flags}})),
             4);
    EXPECT_EQ(r.vcmSensitivity, flags ? 2.5f : 0.375f) << flags;
    EXPECT_EQ(r.vcmSensitivityInv, flags ? 0.375f : 2.5f) << flags;
  }
  // Image-wide sensitivity of project 25 / build '0' (version 4).
  {
    Json d = module(4, 25, 0x30, 1, aps(4, {{"vcmSensitivity", 2.5}, {"vcmSensitivityInverse", 0.375}}));
    d["size"] = 0x600;
    d["imageTyped"] = {
        {"F24", 0x4c8, 1.25}, {"F24", 0x4cb, 2.25}, {"F24", 0x4ce, 3.25}, {"F24", 0x4d1, 4.25}, {"F24", 0x4d4, 5.5}};
    sApsCalData r = read(d, 4);
    EXPECT_EQ(r.aps_vcm_c0_ummA, 1.25f);
    EXPECT_EQ(r.aps_vcm_c3_ummA, 4.25f);
    EXPECT_EQ(r.vcmSensitivity, 5.5f);
    EXPECT_EQ(r.vcmSensitivityInv, 0.375f);
  }
  // A project in no table: no controller (version 7: 23), no front end, no
  // stabiliser interaction, constant 0.
  for (int version = 1; version <= 7; ++version) {
    sApsCalData r = read(module(version, 27, 0x31, 1, aps(version, {{"afeOffsetReg", 5}})), version);
    EXPECT_EQ(r.controllerVersion, version == 7 ? 23u : 0u) << version;
    EXPECT_EQ(r.afeOffsetReg, 0) << version;
    EXPECT_EQ(r.projectScale, 0.0f) << version;
  }
  // Project 26's own front-end registers.
  {
    sApsCalData r =
        read(module(4, 26, 0x31, 1,
                    aps(4, Json::object(),
                        {{"u8", 0x0a, 0x42}, {"u16", 0x0c, 0x1111}, {"u16", 0x0e, 0x2222}, {"u16", 0x10, 0x3333}})),
             4);
    EXPECT_EQ(r.apsCurrentBiasReg, 0x42);
    EXPECT_EQ(r.afeOffsetReg, 0x1111);
    EXPECT_EQ(r.afeAuxReg, 0x2222);
    EXPECT_EQ(r.afeGainReg, 0x3333);
    EXPECT_EQ(r.oisBiasReg, 0);
  }
  // Project 24 with an extrinsic block: its chart distances and its
  // focal-length temperature coefficient (x 1000 from version 3 on).
  for (int version : {2, 3, 6}) {
    Json ext = {{"kind", "extCal"},
                {"revision", 2},
                {"fixedDual", version == 2},
                {"typed",
                 {{"F24", 0x14, 410},
                  {"F24", 0x17, 690},
                  {"F24", 0x1a, 1010},
                  {"F24", 0x1d, 1990},
                  {"F24", 0x2f, 0.5},
                  {"F16", 0x3c, 36.5}}}};
    sApsCalData r = read(module(version, 24, 0x31, 1, aps(version, Json::object()), {ext}), version);
    EXPECT_EQ(r.focusRefTable[0], 410.0f) << version;
    EXPECT_EQ(r.focusRefTable[2], 1010.0f) << version;
    EXPECT_EQ(r.focusRefTable[4], 1990.0f) << version;
    EXPECT_EQ(r.aps_EFL_Model_T, 36.5f) << version;
    EXPECT_EQ(r.EFL_Model_Temp_COE, version == 2 ? 0.5f : 500.0f) << version;
  }
}

Json DistWithPoints(int revision, std::vector<int> codes, std::vector<double> z) {
  Json typed = Json::array();
  int const codeAt[5] = {0x125, 0x12f, 0x139, 0x139, 0x143};
  int const zAt[5] = {0x159, 0x15b, 0x15d, 0x15d, 0x15f};
  for (int i = 0; i < 5; ++i) {
    typed.push_back({"u16", codeAt[i], codes[i]});
    typed.push_back({"F16", zAt[i], z[i]});
  }
  typed.push_back({"f32", 6, 4.5});
  typed.push_back({"f32", 0x189, 0.25});
  typed.push_back({"f32", 0x18d, -0.75});
  typed.push_back({"f32", 0x191, 1.5});
  return {{"kind", "distCal"}, {"revision", revision}, {"fields", {{"efl", 4.5}}}, {"typed", typed}};
}

// The distortion block's values: layout A of version 1 (five charts), the
// revision-5 layout of the later versions, version 6's focal-length
// temperature coefficient of project 25 / version 14.
TEST_F(NVMWholeImageAps, DistortionBlockValues) {
  Json charts = Json::array();
  for (int i = 0; i < 5; ++i)
    charts.push_back(
        {{"focus3_pfl_zestimate", 10.5 + i}, {"focus_pfl", {1, 2, 3.25 + i, 4, 5}}, {"focus3_sensor_temp", 30 + i}});
  Json d = {{"layout", "whole"},
            {"version", 1},
            {"blocks",
             {BuildInfo(1, 23, 14, 0x30, 1),
              {{"kind", "apsCal"}, {"revision", 1}, {"fields", Json::object()}},
              {{"kind", "distCal"},
               {"revision", 1},
               {"fields",
                {{"efl", 4.25}, {"aps_model_linear_m", 0.5}, {"aps_model_linear_b", -0.25}, {"charts", charts}}}}}}};
  Buffer image(nvmtest::Build(d));
  Parser p = Create(1, image);
  sApsCalData r;
  memset(&r, 0, sizeof r);
  ASSERT_EQ(p->GetAPSCalData(&r), 0);
  EXPECT_EQ(r.EFL, (i32)(4.25 * 65536));
  EXPECT_EQ(r.dynamicDistortionFactor_m, 0.5f);
  EXPECT_EQ(r.dynamicDistortionFactor_b, -0.25f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.focusRefZ[i], 10.5f + i) << i;
  // The 1000 mm chart's estimate, focus and temperature.
  EXPECT_EQ(r.pflZEstimate, 12.5f);
  EXPECT_EQ(r.singleModulePFL, 5.25f);
  EXPECT_EQ(r.PFL_Temp_Delta, 32.0f);
  EXPECT_EQ(Log().find("Some APS data not updated"), std::string::npos);

  Json dist = DistWithPoints(5, {1, 2, 3, 3, 4}, {1.5, 2.5, 3.5, 3.5, 4.5});
  dist["typed"].push_back({"F24", 0x195, 0.125});
  for (int version : {6, 7}) {
    Json m = {{"layout", "whole"},
              {"version", version},
              {"blocks",
               {BuildInfo(version, 25, 14, 0x31, 1),
                {{"kind", "apsCal"}, {"revision", ApsRevision(version)}, {"fields", Json::object()}},
                dist}}};
    Buffer im(nvmtest::Build(m));
    Parser q = Create(version, im);
    memset(&r, 0, sizeof r);
    ASSERT_EQ(q->GetAPSCalData(&r), 0);
    EXPECT_EQ(r.EFL_Model_Temp_COE, 0.125f) << version;
    // Version 7 takes that one value alone from the block.
    EXPECT_EQ(r.focusRefZ[4], version == 6 ? 4.5f : 0.0f) << version;
    EXPECT_EQ(r.focusRefDAC[2], version == 6 ? 3 : 0) << version;
    EXPECT_EQ(r.pflZEstimate, version == 6 ? 3.5f : 0.0f) << version;
    EXPECT_EQ(r.EFL, version == 6 ? (i32)(4.5 * 65536) : 0) << version;
  }
}

// The values derived from the calibration points and the colour block.
TEST_F(NVMWholeImageAps, DerivedSagAndDistortionFactor) {
  auto read = [](Json const& d, int version) {
    Buffer image(nvmtest::Build(d));
    Parser p = Create(version, image);
    sApsCalData r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(p->GetAPSCalData(&r), 0);
    return r;
  };
  // Codes 1124 ... 1424 against positions 10 ... 40: the line meets 0 at
  // code 1024, so the sag is 2 x (0 - 5).
  for (int flags : {0, 4}) {
    Json d = {{"layout", "whole"},
              {"version", 4},
              {"blocks",
               {BuildInfo(4, 26, 14, 0x31, 1),
                {{"kind", "colorAFCal"}, {"revision", 3}, {"typed", {{"F16", 0x3c, 7.5}}}},
                {{"kind", "apsCal"}, {"revision", 6}, {"fields", {{"pAps_B_zPos", 5}, {"apsFlags", flags}}}},
                DistWithPoints(5, {1124, 1224, 1324, 1324, 1424}, {10, 20, 30, 30, 40})}}};
    sApsCalData r = read(d, 4);
    EXPECT_EQ(r.vcmSagStereo, -10.0f) << flags;
    EXPECT_EQ(r.vcmSag, flags ? 7.5f : -10.0f) << flags;
    EXPECT_EQ(r.EFL, (i32)(4.5 * 65536));
    EXPECT_EQ(r.dynamicDistortionFactor_b, -0.75f);
    EXPECT_EQ(r.apsOpticalOffset, 1.5f);
    EXPECT_EQ(r.focusRefDAC[4], 1424);
    EXPECT_EQ(r.focusRefZ[3], 30.0f);
  }
  // Version 3's camera-build rule: the image's stored sag for builds below
  // 0x40 and 0x42 to 0x4F, else 0.
  struct Build {
    int build;
    float sag;
  };
  for (Build b : {Build{0x3F, 2.25f}, Build{0x42, 2.25f}, Build{0x41, 0.0f}, Build{0x50, 0.0f}}) {
    Json d = {{"layout", "whole"},
              {"version", 3},
              {"size", 0x800},
              {"imageTyped", {{"F16", 0x7ba, 2.25}}},
              {"blocks",
               {BuildInfo(3, 23, 14, b.build, 1), {{"kind", "apsCal"}, {"revision", 5}, {"fields", Json::object()}}}}};
    sApsCalData r = read(d, 3);
    r.vcmSag = r.vcmSag;  // the rule writes it in every case
    EXPECT_EQ(r.vcmSag, b.sag) << b.build;
  }
  // Version 7, project 25, version 17: the lens vendor's factors between
  // z_A and z_B; an unknown vendor or identical positions leave them (the
  // message shows the bytes at 0x2e and 0x2f: 2.0 is 00 40).
  struct Lens {
    int lens;
    double zA, zB;
    bool written;
  };
  for (Lens l : {Lens{1, 0.0, 100.0, true}, Lens{3, 0.0, 100.0, false}, Lens{1, 2.0, 2.0, false}}) {
    Json d = {{"layout", "whole"},
              {"version", 7},
              {"blocks",
               {BuildInfo(7, 25, 17, 0x31, 1, l.lens),
                {{"kind", "apsCal"}, {"revision", 17}, {"fields", {{"zA", l.zA}, {"pflValue", l.zB}}}}}}};
    Buffer image(nvmtest::Build(d));
    Parser p = Create(7, image);
    p->DbgLevelSet(10);
    sApsCalData r;
    memset(&r, 0, sizeof r);
    r.dynamicDistortionFactor_m = r.dynamicDistortionFactor_b = 9.0f;
    EXPECT_EQ(p->GetAPSCalData(&r), 0);
    if (l.written) {
      EXPECT_FLOAT_EQ(r.dynamicDistortionFactor_m, -0.0021832199f);
      EXPECT_FLOAT_EQ(r.dynamicDistortionFactor_b, 4.2159009f);
    } else {
      EXPECT_EQ(r.dynamicDistortionFactor_m, 9.0f) << l.lens;
      EXPECT_EQ(r.dynamicDistortionFactor_b, 9.0f) << l.lens;
    }
  }
  EXPECT_NE(Log().find("Unknown lens vendor; need to obtain new values"), std::string::npos);
  EXPECT_NE(Log().find("ZQ-H zEst values identical: 0x0040"), std::string::npos);
}

// A block whose layout runs past the image is not read; blocks the reader
// only looks into are checked for what it reads; every damaged variant
// reads nothing outside its exactly-sized buffer.
TEST_F(NVMWholeImageAps, BlocksThatDoNotFitTheImageAreNotRead) {
  for (int version = 1; version <= 7; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    Json d = {{"layout", "whole"},
              {"version", version},
              {"blocks",
               {BuildInfo(version, 23, 14, 0x31, 1),
                {{"kind", "apsCal"},
                 {"revision", ApsRevision(version)},
                 {"offset", 0x500},
                 {"raw", {ApsRevision(version), 1, 2, 3}}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_LT(image.size(), 0x500u + 0xfe);
    Parser p = Create(version, image);
    sApsCalData r;
    memset(&r, 0xA5, sizeof r);
    sApsCalData before = r;
    EXPECT_EQ(p->GetAPSCalData(&r), 1);
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    EXPECT_NE(Log().find("runs past the NVM end"), std::string::npos);
    Log().clear();
    // An image of no bytes: no block, nothing read.
    uint8_t none = 0;
    Parser empty(NVMCreateWholeImageParser((u32)version, "SensorNVM", nullptr, &none, 0));
    memset(&r, 0, sizeof r);
    EXPECT_EQ(empty->GetAPSCalData(&r), 0);
    EXPECT_EQ(r.cameraModule, 0);
    EXPECT_EQ(r.controllerVersion, 0u);  // every version falls back to the first, which has no block
    for (std::string const& variant : nvmgen::DamageVariants()) {
      std::string error;
      Json m = {{"layout", "whole"},
                {"version", version},
                {"blocks",
                 {BuildInfo(version, 24, 14, 0x31, 1),
                  Sphere(version, 3),
                  {{"kind", "colorShading"}, {"revision", 1}, {"fields", {{"seed", 5}}}},
                  {{"kind", "apsCal"}, {"revision", ApsRevision(version)}, {"fields", {{"APS_Lin_C0", 1.5}}}}}}};
      nvmgen::Image bytes = nvmgen::Damage(m, variant, &error);
      ASSERT_EQ(error, "") << variant;
      Buffer damaged(bytes);
      Parser q = Create(version, damaged);
      sApsCalData s;
      memset(&s, 0, sizeof s);
      int rc = q->GetAPSCalData(&s);
      if (variant == "short" || variant == "pastend") {
        EXPECT_EQ(rc, 1) << variant;
      }
    }
  }
}

}  // namespace
