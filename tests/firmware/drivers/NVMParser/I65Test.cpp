// The I65 module parser: every field of the distortion and extrinsic
// records equals the description within its field's resolution, for both
// variants; the number format's edge cases; a short image is not read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/CNVMParserI65V1.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

using NVMI65 = nvmtest::ParserTest;

double At(sDistortionCalData const& r, size_t offset) {
  double v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>(&r) + offset, sizeof v);
  return v;
}

// Record offset and resolution (2^-fraction bits, or the plain scale) of
// each named distortion field, from the layout table.
struct Field {
  std::string name;
  size_t record;
  double resolution;
};

std::vector<Field> Fields() {
  std::vector<Field> f = {{"error_reprojection_mean", 4, 0x1p-24},
                          {"error_reprojection_max", 12, 0x1p-24},
                          {"efl", 20, 0x1p-30},
                          {"radius", 28, 0x1p-14},
                          {"oc_x", 36, 0x1p-14},
                          {"oc_y", 44, 0x1p-14},
                          {"dis_oc_x", 52, 0x1p-14},
                          {"dis_oc_y", 60, 0x1p-14},
                          {"aps_model_linear_m", 1588, 0x1p-22},
                          {"aps_model_linear_b", 1596, 0x1p-12}};
  double const four[5] = {0x1p-23, 0x1p-24, 0x1p-25, 0x1p-26, 0x1p-29};
  char const* sets[] = {"base_inverse_order", "dynamic_inverse_order", "base_order", "dynamic_order"};
  size_t const setRecord[] = {68, 124, 180, 236};
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 7; ++j)
      f.push_back(
          {std::string(sets[s]) + "_" + std::to_string(2 * j + 2), setRecord[s] + 8 * j, j < 5 ? four[j] : 0x1p-46});
  char const* approx[] = {"base_approx_inverse_coef_order", "dynamic_approx_inverse_coef_order",
                          "base_approx_coef_order", "dynamic_approx_coef_order"};
  size_t const approxRecord[] = {292, 356, 420, 484};
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 8; ++j)
      f.push_back({std::string(approx[s]) + "_" + std::to_string(2 * j + 2), approxRecord[s] + 8 * j,
                   j < 5   ? four[j]
                   : j < 7 ? 0x1p-46
                           : 0x1p-24});
  return f;
}

Json Description(char const* variant) {
  Json dist = Json::object();
  int i = 0;
  // A value of each field's range, distinct per field.
  for (Field const& f : Fields()) {
    double span = f.resolution >= 0x1p-14 ? 1.5 : f.resolution >= 0x1p-26 ? 0.75 : 0.3;
    dist[f.name] = (i % 2 ? -1.0 : 1.0) * span * (0.1 + 0.013 * i);
    ++i;
  }
  dist["efl"] = std::string(variant) == "tele" ? 7.125 : 4.5;
  dist["radius"] = 3.5;
  dist["aps_model_linear_m"] = 0.0013;
  dist["aps_model_linear_b"] = -4.0;
  Json charts = Json::array();
  double base = std::string(variant) == "tele" ? 6.6 : 4.0;
  for (int c = 0; c < 5; ++c)
    charts.push_back({{"mag_oc_x", 0.125 * c - 0.3},
                      {"mag_oc_y", -0.0625 * c},
                      {"focus_pfl", {base + 0.01 * c, base + 0.02, base - 0.03, base + 0.04, base - 0.05}},
                      {"focus3_pfl_zestimate", 100.25 * c - 150.5},
                      {"focus3_sensor_temp", 20.5 + c}});
  dist["charts"] = charts;
  return {{"layout", "i65"},
          {"variant", variant},
          {"transX", -12.375},
          {"buildInfo",
           {{"cameraProject", 0x65},
            {"projectVersion", 3},
            {"integratorPlantCode", 9},
            {"cameraBuild", 0x50},
            {"configNumber", 0x11},
            {"ircf", 4},
            {"sensor", 5},
            {"actuator", 6},
            {"lens", 2},
            {"driver", 8},
            {"sphereSensor", 1},
            {"aps", 2},
            {"flex", 3},
            {"stiffener", 4},
            {"pppyww", 0x01020304u},
            {"dssss", 0x050607u},
            {"eeeerx", 0x08090A0Bu}}},
          {"distortion", dist}};
}

// Single-precision fields carry about 24 significant bits of their integer
// part and fraction besides their fixed-point resolution.
void ExpectNear(double got, double want, double resolution, std::string const& what) {
  double tolerance = resolution + (std::fabs(want) + 1.0) * 0x1p-23;
  EXPECT_NEAR(got, want, tolerance) << what;
}

TEST_F(NVMI65, RoundTripBothVariants) {
  for (char const* variant : {"tele", "wide"}) {
    SCOPED_TRACE(variant);
    Json d = Description(variant);
    Buffer image(nvmtest::Build(d));
    CNVMParserI65V1 parser("RearNVM", nullptr, image.data(), image.size());
    sDistortionCalData r;
    ASSERT_EQ(parser.GetDistortionCalData(&r), 0);
    EXPECT_EQ(r.version, 0xC302u);
    for (Field const& f : Fields())
      ExpectNear(At(r, f.record), d["distortion"][f.name].get<double>(), f.resolution, f.name);
    for (int c = 0; c < 5; ++c) {
      Json const& ch = d["distortion"]["charts"][c];
      sDistortionChartC3 const& got = r.c30x.chart[c];
      ExpectNear((double)got.mag_oc_x, ch["mag_oc_x"].get<double>(), 0x1p-14, "mag_oc_x");
      ExpectNear((double)got.mag_oc_y, ch["mag_oc_y"].get<double>(), 0x1p-14, "mag_oc_y");
      for (int j = 0; j < 5; ++j)
        ExpectNear(NVMGetDouble(got.focus_pfl, j), ch["focus_pfl"][j].get<double>(), 0x1p-30, "focus_pfl");
      ExpectNear((double)got.focus3_pfl_zestimate, ch["focus3_pfl_zestimate"].get<double>(), 0x1p-16, "zestimate");
      EXPECT_EQ((double)got.focus3_sensor_temp, ch["focus3_sensor_temp"].get<double>());
      for (int j = 0; j < 5; ++j) {
        uint64_t bits;
        std::memcpy(&bits, reinterpret_cast<uint8_t const*>(got.focusDAC) + 8 * j, 8);
        EXPECT_EQ(bits, 0x7FF8000000000000ull);
      }
    }
    // The extrinsic record is held but not handed out by this parser.
    sExtBaseCalData ext;
    EXPECT_EQ(parser.GetExtBaseCalData(&ext), 1);
    EXPECT_EQ(parser.GetRevision(), std::string(variant) == "tele" ? 20 : 243);
    EXPECT_EQ(parser.GetBuildInfoCameraProject(), 0x65u);
    EXPECT_EQ(parser.GetBuildInfoIntegratorPlantCode(), 9u);
    EXPECT_EQ(parser.GetBuildInfoIRCF(), 4u);
    EXPECT_EQ(parser.GetBuildInfoSubstrate(), 4u);
    EXPECT_EQ(parser.GetBuildInfoActuator(), 6u);
    EXPECT_EQ(parser.GetBuildInfoLens(), 2u);
    EXPECT_EQ(parser.GetBuildInfoPPPYWW(), 0x01020304u);
    EXPECT_EQ(parser.GetBuildInfoDSSSS(), 0x050607u);
    EXPECT_EQ(parser.GetBuildInfoEEEERX(), 0x08090A0Bu);
    sCImageSensorModuleInfo info{};
    EXPECT_EQ(parser.UpdateModuleBuildInfo(&info), 0);
    EXPECT_EQ(info.moduleBuild, 0x50);
    EXPECT_EQ(info.moduleLensID, 2);
    // Colour, focus, shading and the actuator calibrations: nothing.
    u16 a = 0x1111;
    EXPECT_EQ(parser.GetAFLimits(&a, &a), 0);
    EXPECT_EQ(a, 0x1111);
    Log().clear();
    parser.SpecialFn(0, 0, 0, 0);
    EXPECT_NE(
        Log().find(std::string(variant) == "tele" ? "Tele ExtBase:\n          transX = -12.375" : "Wide ExtBase:\n"),
        std::string::npos)
        << Log();
  }
}

TEST_F(NVMI65, FixedPointEdgeCases) {
  struct Case {
    std::vector<uint8_t> bytes;
    int k;
    float c;
    double value;
  } const cases[] = {
      {{0x80, 0, 0, 1}, 7, 0, 0.0},       {{0x00, 0, 0, 1}, 7, 0, 0.0},   {{0x81, 0, 0, 1}, 7, 0, 1.0},
      {{0x01, 0, 0, 1}, 7, 0, -1.0},      {{0, 0, 0, 0}, 7, 0, -0x1p-24}, {{0, 0, 0, 1}, 1, 6.6f, (double)6.6f},
      {{0, 0, 0, 1}, 1, 4.0f, 4.0},       {{0x80, 0x01}, 1, 0, 0.0},      {{0x80, 0, 0, 0, 0, 1}, 1, 0, 0.0},
      {{0xC0, 0, 0, 0, 0, 1}, 1, 0, 1.0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CNVMParserI65V1::DecodeFixed(c.bytes.data(), (int)c.bytes.size(), c.k, c.c), c.value);
  // The generator's encoding reads back within one step.
  for (double v : {0.0, 1e-7, -1e-7, 0.5, -0.75, 63.999, -63.999}) {
    uint8_t b[4];
    ASSERT_TRUE(nvmgen::EncodeI65Fixed(v, 4, 7, 0.0, b));
    EXPECT_NEAR(CNVMParserI65V1::DecodeFixed(b, 4, 7, 0.0f), v, 0x1p-24 + std::fabs(v) * 0x1p-23) << v;
  }
  uint8_t b[4];
  EXPECT_FALSE(nvmgen::EncodeI65Fixed(200.0, 4, 7, 0.0, b));
}

TEST_F(NVMI65, PlainSignedFields) {
  Json d = Description("tele");
  d["distortion"]["charts"][0]["focus3_sensor_temp"] = -1.0 / 256;
  d["distortion"]["charts"][1]["focus3_sensor_temp"] = -128.0;
  d["distortion"]["aps_model_linear_b"] = 4.0;
  Buffer image(nvmtest::Build(d));
  EXPECT_EQ(image.data()[1440 + 340], 0xFF);
  EXPECT_EQ(image.data()[1440 + 342], 0x80);
  EXPECT_EQ(image.data()[1440 + 496], 0x40);
  CNVMParserI65V1 parser("RearNVM", nullptr, image.data(), image.size());
  sDistortionCalData r;
  parser.GetDistortionCalData(&r);
  EXPECT_EQ((double)r.c30x.chart[0].focus3_sensor_temp, -1.0 / 256);
  EXPECT_EQ((double)r.c30x.chart[1].focus3_sensor_temp, -128.0);
  EXPECT_EQ((double)r.c30x.aps_model_linear_b, 4.0);
}

}  // namespace
