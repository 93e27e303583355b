// Whole-image parsers of layout versions 1 to 7 on images the generator
// writes: one round-trip table over the versions (every getter against the
// description), the damaged variants refused, blocks checked against the
// image length, and the rules that differ between versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NVMTestSupport.h"
#include "fwtest/capture.h"
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7.h"
#include "drivers/NVMParser/NVMParserDualCameraV1/NVMWholeImageParser.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;
using nvmtest::Create;
using nvmtest::Parser;
using NVMWholeImage = nvmtest::ParserTest;

double At(void const* record, size_t offset) {
  double v;
  std::memcpy(&v, static_cast<uint8_t const*>(record) + offset, sizeof v);
  return v;
}

// Values exact in every format of the image (16-bit float has 11
// significant bits): multiples of 1/16 below 64.
double Value(int i) { return ((i * 37) % 61 - 30) * 0.0625; }

int ColorRevision(int version) {
  static int const r[8] = {0, 1, 2, 2, 3, 3, 3, 6};
  return r[version];
}
int DistRevision(int version) {
  static int const r[8] = {0, 1, 2, 5, 5, 5, 5, 6};
  return r[version];
}

Json BuildInfo(int version, int project, int projectVersion, int build, int plant) {
  return {{"kind", "buildInfo"},
          {"revision", version == 1 ? 1 : 2},
          {"fields",
           {{"cameraProject", project},
            {"projectVersion", projectVersion},
            {"integratorPlantCode", plant},
            {"cameraBuild", build},
            {"configNumber", 9},
            {"pppyww", 0x0708090A},
            {"dssss", 0x0B0C0D},
            {"eeeerx", 0x0E0F1011},
            {"ircf", 0x12},
            {"actuator", 5},
            {"lens", 3},
            {"driver", 0x17},
            {"sphereSensor", 0x18},
            {"aps", 0x19},
            {"flex", 0x1A},
            {"stiffener", 0x1B}}}};
}

Json DistFields(int version) {
  Json f = Json::object();
  char const* const main[] = {
      "error_reprojection_mean", "error_reprojection_max", "efl", "radius", "dis_oc_x", "dis_oc_y", "oc_x", "oc_y",
      "aps_model_linear_m",      "aps_model_linear_b"};
  int n = 0;
  for (char const* m : main) f[m] = Value(n++);
  for (char const* set : {"base_approx_coef_order", "dynamic_approx_coef_order", "base_approx_inverse_coef_order",
                          "dynamic_approx_inverse_coef_order"}) {
    std::vector<double> v;
    for (int j = 0; j < 7; ++j) v.push_back(Value(n++));
    f[set] = v;
  }
  Json charts = Json::array();
  for (int c = 0; c < (version == 1 ? 5 : 4); ++c) {
    Json ch = {{"mag_oc_x", Value(n++)}, {"mag_oc_y", Value(n++)}};
    std::vector<double> pfl, dac, aux;
    for (int k = 0; k < 5; ++k) {
      pfl.push_back(Value(n++));
      dac.push_back(100 * c + k - 7);
      aux.push_back(Value(n++));
    }
    ch["focus_pfl"] = pfl;
    if (version == 1) {
      ch["focus3_pfl_zestimate"] = Value(n++);
      ch["focus3_sensor_temp"] = 20 + c;
    } else {
      ch["focusDAC"] = dac;
      ch["chartAux"] = aux;
    }
    charts.push_back(ch);
  }
  f["charts"] = charts;
  if (version >= 3)
    for (char const* t : {"apsOpticalOffset", "lensTempEFLTempCo_um_degC", "lensTempEFLTempCo_mA_ohm",
                          "lensTempEFLTempCo_um_ohm", "lensTempT1EFLmm", "lensTempT1Bz_mA", "lensTempT1AFRESohm",
                          "lensTempT1ze_um", "lensTempT1degC", "lensTempChangeEFLmm", "lensTempChangeBz_mA",
                          "lensTempChangeAFRESohm", "lensTempChangeze_um", "lensTempChangedegC", "pixSize_um"})
      f[t] = Value(n++);
  return f;
}

char const* const kExtNames[] = {"transX",
                                 "transY",
                                 "transZ",
                                 "rotX",
                                 "rotY",
                                 "rotZ",
                                 "disChart400",
                                 "disChart700",
                                 "disChart1000",
                                 "disChart2000",
                                 "errEuclideanMean",
                                 "errParallelMean",
                                 "errPerpendicularMean",
                                 "errEuclideanMax",
                                 "errParallelMax",
                                 "errPerpendicularMax",
                                 "wideDEFLdt",
                                 "teleDEFLdt",
                                 "wideTempCorrectedEFL",
                                 "wideTempCorrectedTemp",
                                 "teleTempCorrectedEFL",
                                 "teleTempCorrectedTemp",
                                 "refTemp",
                                 "wideAPSEFL",
                                 "teleAPSEFL",
                                 "wideAPSOffset",
                                 "teleAPSOffset"};
// Record index (double number from offset 4) of each extrinsic name.
int const kExtIndex[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14,
                         15, 16, 29, 26, 30, 31, 27, 28, 32, 33, 35, 34, 36};

Json ExtFields() {
  Json f = Json::object();
  int n = 200;
  for (char const* e : kExtNames) f[e] = Value(n++);
  return f;
}

// A full module of a layout version: project 24 (in the focus-bias set of
// versions 1 to 6, not of version 7), build 0x22.
Json Module(int version) {
  Json blocks = Json::array();
  blocks.push_back(BuildInfo(version, 24, 3, 0x22, 5));
  blocks.push_back({{"kind", "colorAFCal"},
                    {"revision", ColorRevision(version)},
                    {"fields",
                     {{"rgA", 256},
                      {"bgA", 300},
                      {"rgD50", 310},
                      {"bgD50", 320},
                      {"infDown", 100},
                      {"macroUp", 900},
                      {"infDownPeak", 120},
                      {"macroUpPeak", 880}}}});
  blocks.push_back({{"kind", "colorShading"}, {"revision", 1}, {"fields", {{"seed", 11}}}});
  blocks.push_back({{"kind", "fpdc"},
                    {"revision", 1},
                    {"fields", {{"coeffs", {1, 2, 3, 0xDEADBEEF, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x80000000}}}}});
  blocks.push_back({{"kind", "fpcGainTable"}, {"raw", {1, 2, 3, 4}}});
  blocks.push_back({{"kind", "fpcXTalkMap"}, {"raw", {9, 8, 7}}});
  blocks.push_back({{"kind", "dualCamera"}, {"revision", 1}, {"fields", {{"posture", 0x5C}}}});
  if (version >= 2)
    blocks.push_back(
        {{"kind", "dualColorReCal"},
         {"revision", version <= 3 ? 2 : 3},
         {"fields",
          {{"rgD50", 1000}, {"bgD50", 1100}, {"aeRatioD50", 1.25}, {"rg2", 1200}, {"bg2", 1300}, {"aeRatio2", 0.75}}}});
  Json ext = {{"kind", "extCal"}, {"revision", version == 1 ? 1 : 2}, {"fields", ExtFields()}};
  // Version 2 finds the extrinsic block through the first version's fixed
  // dual header; 3 and later through their own.
  if (version == 2) ext["fixedDual"] = true;
  blocks.push_back(ext);
  blocks.push_back({{"kind", "distCal"}, {"revision", DistRevision(version)}, {"fields", DistFields(version)}});
  return {{"layout", "whole"}, {"version", version}, {"blocks", blocks}};
}

void ExpectDistortion(int version, Json const& f, sDistortionCalData const& r) {
  uint32_t expectVersion = version == 1 ? 0xC303 : version == 2 ? 0xC304 : 0xC305;
  ASSERT_EQ(r.version, expectVersion);
  char const* const main[] = {
      "error_reprojection_mean", "error_reprojection_max", "efl", "radius", "oc_x", "oc_y", "dis_oc_x", "dis_oc_y"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(At(&r, 4 + 8 * i), f[main[i]].get<double>()) << main[i];
  char const* const sets[] = {"base_approx_inverse_coef_order", "dynamic_approx_inverse_coef_order",
                              "base_approx_coef_order", "dynamic_approx_coef_order"};
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(At(&r, 292 + 64 * s + 8 * j), f[sets[s]][j].get<double>()) << sets[s] << j;
  int const recordChart[5] = {0, 1, 2, version == 1 ? 3 : 4, 4};
  for (size_t c = 0; c < f["charts"].size(); ++c) {
    Json const& ch = f["charts"][c];
    size_t base = 4 + 544 + 208 * (size_t)recordChart[c];
    EXPECT_EQ(At(&r, base), ch["mag_oc_x"].get<double>());
    EXPECT_EQ(At(&r, base + 8), ch["mag_oc_y"].get<double>());
    for (int k = 0; k < 5; ++k) EXPECT_EQ(At(&r, base + 16 + 8 * k), ch["focus_pfl"][k].get<double>());
    if (version == 1) {
      EXPECT_EQ(At(&r, base + 112), ch["focus3_pfl_zestimate"].get<double>());
      EXPECT_EQ(At(&r, base + 152), ch["focus3_sensor_temp"].get<double>());
    } else {
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(At(&r, base + 56 + 8 * k), ch["focusDAC"][k].get<double>());
        EXPECT_EQ(At(&r, base + 96 + 8 * k), ch["chartAux"][k].get<double>());
      }
      // The sensor temperature shares its bytes with the fourth estimate.
      EXPECT_EQ(At(&r, base + 152), ch["chartAux"][3].get<double>());
    }
  }
  if (version != 1) {
    for (int w = 0; w < 26; ++w) EXPECT_EQ(At(&r, 4 + 544 + 208 * 3 + 8 * w), 0.0) << "1500 chart word " << w;
  }
  EXPECT_EQ(At(&r, 1588), f["aps_model_linear_m"].get<double>());
  EXPECT_EQ(At(&r, 1596), f["aps_model_linear_b"].get<double>());
  EXPECT_EQ(At(&r, 1724), At(&r, 4 + 544 + 208 * 2 + 152));
  if (version >= 3) {
    char const* const temps[] = {"apsOpticalOffset",         "lensTempEFLTempCo_um_degC", "lensTempEFLTempCo_mA_ohm",
                                 "lensTempEFLTempCo_um_ohm", "lensTempT1EFLmm",           "lensTempT1Bz_mA",
                                 "lensTempT1AFRESohm",       "lensTempT1ze_um",           "lensTempT1degC",
                                 "lensTempChangeEFLmm",      "lensTempChangeBz_mA",       "lensTempChangeAFRESohm",
                                 "lensTempChangeze_um",      "lensTempChangedegC",        "pixSize_um"};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(At(&r, 1604 + 8 * i), f[temps[i]].get<double>()) << temps[i];
    EXPECT_EQ(At(&r, 1756), f["pixSize_um"].get<double>() * 1000.0);
  } else {
    for (int i = 0; i < 15; ++i) EXPECT_EQ(At(&r, 1604 + 8 * i), 0.0);
  }
  // A revision-6 distortion block (version 7) does not take the posture.
  EXPECT_EQ(r.dual_info_CalibrationPosture, version == 7 ? 0 : 0x5C);
}

TEST_F(NVMWholeImage, EveryVersionReadsItsModuleAsDescribed) {
  for (int version = 1; version <= 7; ++version) {
    SCOPED_TRACE("layout version " + std::to_string(version));
    Json d = Module(version);
    Buffer image(nvmtest::Build(d));
    Parser p = Create(version, image);
    ASSERT_NE(p, nullptr);

    EXPECT_EQ(p->GetRevision(), version);
    EXPECT_EQ(p->GetBuildInfoSensor(), (u32)version);
    EXPECT_EQ(p->GetBuildInfoCameraProject(), 24u);
    EXPECT_EQ(p->GetBuildInfoProjectVersion(), 3u);
    EXPECT_EQ(p->GetBuildInfoIntegratorPlantCode(), 5u);
    EXPECT_EQ(p->GetBuildInfoCameraBuild(), 0x22u);
    EXPECT_EQ(p->GetBuildInfoConfigNumber(), 9u);
    EXPECT_EQ(p->GetBuildInfoPPPYWW(), 0x0708090Au);
    EXPECT_EQ(p->GetBuildInfoDSSSS(), 0x0B0C0Du);
    EXPECT_EQ(p->GetBuildInfoEEEERX(), 0x0E0F1011u);
    EXPECT_EQ(p->GetBuildInfoIRCF(), 0x12u);
    EXPECT_EQ(p->GetBuildInfoSubstrate(), 0x12u);
    EXPECT_EQ(p->GetBuildInfoActuator(), 5u);
    EXPECT_EQ(p->GetBuildInfoLens(), 3u);
    EXPECT_EQ(p->GetBuildInfoDriver(), 0x17u);
    EXPECT_EQ(p->GetBuildInfoSphereSensor(), 0x18u);
    EXPECT_EQ(p->GetBuildInfoAPS(), 0x19u);
    EXPECT_EQ(p->GetBuildInfoFlex(), 0x1Au);
    EXPECT_EQ(p->GetBuildInfoStiffener(), 0x1Bu);
    sCImageSensorModuleInfo info{};
    EXPECT_EQ(p->UpdateModuleBuildInfo(&info), 0);
    EXPECT_EQ(info.moduleIntegrator, 5);
    EXPECT_EQ(info.moduleActuator, 5);
    EXPECT_EQ(info.moduleLensID, 3);
    EXPECT_EQ(info.moduleIRFilterID, 0x12);
    EXPECT_EQ(info.moduleDriver, 0x17);
    EXPECT_EQ(info.moduleBuild, 0x22);

    u16 bgA, bgD50, rgA, rgD50;
    EXPECT_EQ(p->GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50), 0);
    EXPECT_EQ(bgA, 300 * 8);
    EXPECT_EQ(bgD50, 320 * 8);
    EXPECT_EQ(rgA, 256 * 8);
    EXPECT_EQ(rgD50, 310 * 8);
    u16 inf, mac;
    EXPECT_EQ(p->GetAFLimits(&inf, &mac), 0);
    u16 bias = version == 7 ? 0 : 1024;
    EXPECT_EQ(inf, 100 + bias);
    EXPECT_EQ(mac, 900 + bias);
    // Version 7 gives peaks only for project 25.
    EXPECT_EQ(p->GetAFPeakLimits(&inf, &mac), version == 7 ? 1 : 0);
    EXPECT_EQ(inf, version == 7 ? 0 : 120 + 1024);
    EXPECT_EQ(mac, version == 7 ? 0 : 880 + 1024);

    sDualColorReCalData recal;
    std::memset(&recal, 0x55, sizeof recal);
    EXPECT_EQ(p->GetDualColorReCalData(&recal), 0);
    // Version 7's revision-4 dual header locates no re-calibration block.
    EXPECT_EQ(recal.mode, version == 1 || version == 7 ? 0u : version <= 3 ? 2u : 1u);
    if (version >= 2 && version <= 6) {
      EXPECT_EQ(recal.D50_R_G, 8000);
      EXPECT_EQ(recal.D50_B_G, 8800);
      EXPECT_EQ(recal.D50_AE_ratio, 1.25f);
    }
    EXPECT_EQ(recal.rg2, version == 2 || version == 3 ? 9600 : 0);
    EXPECT_EQ(recal.bg2, version == 2 || version == 3 ? 10400 : 0);
    EXPECT_EQ(recal.aeRatio2, version == 2 || version == 3 ? 0.75f : 0.0f);

    std::vector<u8> lsc(660, 0);
    EXPECT_EQ(p->GetLSC(lsc.data()), 1);
    for (size_t i = 0; i < lsc.size(); ++i) ASSERT_EQ(lsc[i], (u8)(i * 7 + 11)) << i;

    u32 revision = 9, crc = 9;
    uCIspFPDCCoeff coeffs;
    std::memset(&coeffs, 0x55, sizeof coeffs);
    EXPECT_EQ(p->GetFPDCCoeffs(&revision, &coeffs, &crc), 0);
    EXPECT_EQ(revision, version == 7 ? 1u : 0u);
    EXPECT_EQ(crc, version == 7 ? 1u : 0u);
    EXPECT_EQ(coeffs.word[3], version == 7 ? 0xDEADBEEFu : 0u);
    EXPECT_EQ(coeffs.word[13], version == 7 ? 0x80000000u : 0u);

    ASSERT_NE(p->GetFocusPixelGainMap(), nullptr);
    EXPECT_EQ(p->GetFocusPixelGainMap()[3], 4);
    EXPECT_EQ(p->GetFocusPixelXtalk()[0], 9);
    EXPECT_EQ(image.data() + p->GetFocusPixelXtalkAddress(), p->GetFocusPixelXtalk());

    sDistortionCalData dist;
    ASSERT_EQ(p->GetDistortionCalData(&dist), 0);
    Json const& blocks = d["blocks"];
    ExpectDistortion(version, blocks[blocks.size() - 1]["fields"], dist);

    // Nor an extrinsic block.
    sExtBaseCalData ext;
    ASSERT_EQ(p->GetExtBaseCalData(&ext), version == 7 ? 1 : 0);
    if (version == 7) continue;
    EXPECT_EQ(ext.version, version == 1 ? 0x9010u : 0x9020u);
    Json const& ef = blocks[blocks.size() - 2]["fields"];
    for (size_t i = 0; i < std::size(kExtNames); ++i) {
      double expect = version == 1 && i > 0 ? 0.0 : ef[kExtNames[i]].get<double>();
      EXPECT_EQ(NVMGetDouble(ext.raw, kExtIndex[i]), expect) << kExtNames[i];
    }
    EXPECT_EQ(NVMGetDouble(ext.raw, 9), 0.0) << "disChart1500";
    EXPECT_EQ(p->GetOISCalData(nullptr), 1);
    EXPECT_EQ(p->GetAPSCalData(nullptr), 1);
  }
}

// Every damaged variant, for every version, in an exactly-sized buffer: the
// parser refuses what is damaged and reads nothing outside the image.
TEST_F(NVMWholeImage, DamagedVariantsAreRefused) {
  for (int version = 1; version <= 7; ++version) {
    for (std::string const& variant : nvmgen::DamageVariants()) {
      SCOPED_TRACE("layout version " + std::to_string(version) + ", " + variant);
      Log().clear();
      std::string error;
      nvmgen::Image bytes = nvmgen::Damage(Module(version), variant, &error);
      ASSERT_EQ(error, "");
      Buffer image(bytes);
      Parser p = Create(version, image);
      ASSERT_NE(p, nullptr);
      sDistortionCalData dist;
      ASSERT_EQ(p->GetDistortionCalData(&dist), 0);
      sExtBaseCalData ext;
      std::vector<u8> lsc(660);
      if (variant == "blank" || variant == "version") {
        EXPECT_NE(Log().find("NVM is old format"), std::string::npos);
        EXPECT_FALSE(p->NewFormat());
        EXPECT_EQ(dist.version, 0u);
        EXPECT_EQ(p->GetExtBaseCalData(&ext), 1);
        EXPECT_EQ(p->GetBuildInfoCameraProject(), 0u);
        EXPECT_EQ(p->GetLSC(lsc.data()), 0);
        EXPECT_EQ(p->GetFocusPixelGainMap(), nullptr);
      } else if (variant == "short" || variant == "pastend") {
        // The distortion block is the last one: it lies past the end.
        EXPECT_NE(Log().find("DistCal block"), std::string::npos);
        EXPECT_EQ(dist.version, 0u);
        EXPECT_EQ(p->GetBuildInfoCameraProject(), 24u);
      } else if (variant == "badcheck") {
        EXPECT_EQ(p->GetLSC(lsc.data()), 0);
        EXPECT_NE(dist.version, 0u);
      } else if (variant == "blockversion") {
        EXPECT_EQ(dist.version, 0u);
        EXPECT_EQ(p->GetExtBaseCalData(&ext), 1);
        u32 revision, crc;
        uCIspFPDCCoeff coeffs;
        p->GetFPDCCoeffs(&revision, &coeffs, &crc);
        EXPECT_EQ(revision, 0u);
        sDualColorReCalData recal;
        p->GetDualColorReCalData(&recal);
        EXPECT_EQ(recal.mode, 0u);
      }
    }
  }
}

TEST_F(NVMWholeImage, ImagesOfLengthZeroTooShortForTheHeaderOrOfUnknownVersionAreRefused) {
  for (size_t length : {0u, 1u, 2u, 29u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes(length, 0);
    if (length > 0) bytes[0] = 0xFF;
    Buffer image(bytes);
    for (int version = 1; version <= 7; ++version) {
      Parser p = Create(version, image);
      ASSERT_NE(p, nullptr);
      EXPECT_FALSE(p->NewFormat());
      EXPECT_EQ(p->GetRevision(), 0);
      EXPECT_EQ(p->GetFocusPixelXtalkAddress(), 0);
      sDistortionCalData dist;
      p->GetDistortionCalData(&dist);
      EXPECT_EQ(dist.version, 0u);
    }
  }
  Buffer image(nvmtest::Build(Module(7)));
  for (u32 version : {0u, 8u, 9u, 17u, 255u, 0xFFFFFFFFu}) {
    Log().clear();
    EXPECT_EQ(Create((int)version, image), nullptr) << version;
    EXPECT_NE(Log().find("is not supported"), std::string::npos);
  }
  EXPECT_EQ(NVMCreateWholeImageParser(7, "SensorNVM", nullptr, nullptr, 100), nullptr);
}

// The largest image the 16-bit offsets address: a block that ends on the
// image's last byte is read, one that would end a byte later is dropped.
TEST_F(NVMWholeImage, BlocksAtTheEndOfTheLargestImage) {
  for (int shift : {0, 1}) {
    SCOPED_TRACE(shift);
    Json d = Module(7);
    Json& blocks = d["blocks"];
    blocks[blocks.size() - 1]["offset"] = 0xFFFF - 442 + shift;  // distortion block, 442 bytes
    d["size"] = 0xFFFF;
    nvmgen::Image bytes;
    if (shift == 0) {
      bytes = nvmtest::Build(d);
    } else {
      // Written without the generator's size check: the blocks are cut.
      d["size"] = 0x10000 + 1;
      bytes = nvmtest::Build(d);
      bytes.resize(0xFFFF);
    }
    ASSERT_EQ(bytes.size(), 0xFFFFu);
    Buffer image(bytes);
    Parser p = Create(7, image);
    sDistortionCalData dist;
    p->GetDistortionCalData(&dist);
    EXPECT_EQ(dist.version, shift == 0 ? 0xC305u : 0u);
  }
}

// Everything a whole-image parser answers over `image`, as text: each
// getter's result and the bytes it wrote into outputs filled beforehand, the
// raw tables as offsets into the image. With `log`, the lines of the parse,
// the dump and the special functions follow.
struct AnswerContext {
  int version;
  bool log;
};

std::string WholeImageAnswers(nvmtest::GuardedImage& image, void* context) {
  AnswerContext const& c = *static_cast<AnswerContext*>(context);
  fwtest::LogText().clear();
  Parser p(NVMCreateWholeImageParser((u32)c.version, "SensorNVM", nullptr, image.data(), image.size()));
  std::string out;
  auto offset = [&](u8 const* t) { return t == nullptr ? -1 : (int)(t - image.data()); };
  u32 const build[] = {p->GetBuildInfoCameraProject(), p->GetBuildInfoProjectVersion(),
                       p->GetBuildInfoIntegratorPlantCode(), p->GetBuildInfoCameraBuild(),
                       p->GetBuildInfoConfigNumber(), p->GetBuildInfoIRCF(), p->GetBuildInfoLens(),
                       p->GetBuildInfoActuator(), p->GetBuildInfoDriver(), p->GetBuildInfoPPPYWW()};
  nvmtest::Put(out, "build", p->GetRevision(), build);
  u16 colour[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  nvmtest::Put(out, "colour", p->GetABSColorCal(&colour[0], &colour[1], &colour[2], &colour[3]), colour);
  u16 limits[2] = {0xAAAA, 0xAAAA};
  nvmtest::Put(out, "limits", p->GetAFLimits(&limits[0], &limits[1]), limits);
  u16 peaks[2] = {0xAAAA, 0xAAAA};
  nvmtest::Put(out, "peaks", p->GetAFPeakLimits(&peaks[0], &peaks[1]), peaks);
  std::array<u8, 660> lsc;
  lsc.fill(0xAA);
  nvmtest::Put(out, "lsc", p->GetLSC(lsc.data()), lsc);
  sDualColorReCalData recal;
  std::memset(&recal, 0xAA, sizeof recal);
  nvmtest::Put(out, "recal", p->GetDualColorReCalData(&recal), recal);
  u32 fpdc[2] = {0xAAAAAAAA, 0xAAAAAAAA};
  uCIspFPDCCoeff coeffs;
  std::memset(&coeffs, 0xAA, sizeof coeffs);
  nvmtest::Put(out, "fpdc", p->GetFPDCCoeffs(&fpdc[0], &coeffs, &fpdc[1]), fpdc);
  nvmtest::Put(out, "fpdc coefficients", 0, coeffs);
  sCImageSensorModuleInfo info;
  std::memset(&info, 0xAA, sizeof info);
  nvmtest::Put(out, "module", p->UpdateModuleBuildInfo(&info), info);
  sOisCalData ois;
  std::memset(&ois, 0xAA, sizeof ois);
  nvmtest::Put(out, "stabiliser", p->GetOISCalData(&ois), ois);
  sApsCalData aps;
  std::memset(&aps, 0xAA, sizeof aps);
  nvmtest::Put(out, "focus sensor", p->GetAPSCalData(&aps), aps);
  sDistortionCalData dist;
  std::memset(&dist, 0xAA, sizeof dist);
  nvmtest::Put(out, "distortion", p->GetDistortionCalData(&dist), dist);
  sExtBaseCalData ext;
  std::memset(&ext, 0xAA, sizeof ext);
  nvmtest::Put(out, "extrinsic", p->GetExtBaseCalData(&ext), ext);
  if (c.log) {
    int const raw[] = {offset(p->GetFocusPixelGainMap()), offset(p->GetFocusPixelXtalk()),
                       (int)p->GetFocusPixelXtalkAddress()};
    nvmtest::Put(out, "raw tables", 0, raw);
    p->Info();
    p->SpecialFn(0, 1, 0, CNVMParserV1::kDumpKey);
    p->SpecialFn(0, 0, 0, CNVMParserV1::kDumpKey);
    out += fwtest::LogText();
  }
  return out;
}

// Offsets in the header and in the dual headers that point at the last
// byte, or at 0xFFFF of a short image: nothing past the image's end is read
// (the answers are the same whatever follows the image), and the block the
// field names, which cannot fit there, is taken as absent: every getter
// answers as it does with the field 0. The focus-pixel tables are served
// raw, a table at the last byte as that byte's address, and stay out of
// that comparison.
TEST_F(NVMWholeImage, EveryOffsetFieldAtTheImageEnd) {
  for (int version = 1; version <= 7; ++version) {
    nvmgen::Image good = nvmtest::Build(Module(version));
    size_t dual = version == 1 ? 0x3F0 : (size_t)(good[26] | (good[27] << 8));
    // (field, whether it is a directory field of this version's image; the
    // fixed dual header of the first two versions lies inside a block of
    // the later ones)
    std::vector<std::pair<size_t, bool>> fields;
    for (size_t f = 6; f <= 28; f += 2) fields.push_back({f, true});
    for (size_t f = 2; f <= 14; f += 2) {
      fields.push_back({dual + f, true});
      fields.push_back({0x3F0 + f, version <= 2});
    }
    nvmtest::GuardedImage image(good);
    AnswerContext getters{version, false}, everything{version, true};
    for (auto const& [field, directory] : fields)
      for (uint16_t target : {(uint16_t)(good.size() - 1), (uint16_t)0xFFFF}) {
        SCOPED_TRACE(testing::Message() << "version " << version << " field " << field << " at " << target);
        nvmgen::Image bytes = good;
        bytes[good.size() - 1] = 1;
        bytes[field] = 0;
        bytes[field + 1] = 0;
        image.Set(bytes);
        std::string const absent = nvmtest::SameWhateverFollows(image, WholeImageAnswers, &getters);
        bytes[field] = (uint8_t)target;
        bytes[field + 1] = (uint8_t)(target >> 8);
        image.Set(bytes);
        std::string const moved = nvmtest::SameWhateverFollows(image, WholeImageAnswers, &getters);
        nvmtest::SameWhateverFollows(image, WholeImageAnswers, &everything);
        if (!directory) continue;
        std::string const differ = nvmtest::LinesThatDiffer(moved, absent);
        if (differ.rfind("focus sensor", 0) == 0 && differ.find('\n') + 1 == differ.size()) {
          // A focus-sensor block whose first byte is the image's last is
          // there but cut: the getter refuses it, reading nothing of it.
          std::string const line = moved.substr(moved.find("focus sensor"));
          std::string const record = line.substr(line.find(':') + 1, sizeof(sApsCalData) * 2);
          EXPECT_EQ(line.substr(0, line.find(':')), "focus sensor 1");
          EXPECT_EQ(record, std::string(sizeof(sApsCalData) * 2, 'a'));
          EXPECT_EQ(field, 24u);
        } else {
          EXPECT_EQ(differ, "");
        }
      }
  }
}

TEST_F(NVMWholeImage, FirstVersionRules) {
  // Old format: byte 0 below 0xFE, or byte 1 not 0.
  for (auto head : std::vector<std::pair<int, int>>{{0xFD, 0}, {0xFE, 1}}) {
    Json d = Module(1);
    d["flagECC"] = head.first;
    d["nvmType"] = head.second;
    Buffer image(nvmtest::Build(d));
    Log().clear();
    Parser p = Create(1, image);
    EXPECT_NE(Log().find("CNVMParserV1:  NVM is old format\n"), std::string::npos);
    EXPECT_EQ(p->GetBuildInfoCameraProject(), 0u);
  }
  // Build 'B' drops the distortion and extrinsic blocks, '1' only the
  // distortion block; neither prints the "not available" notice.
  for (int build : {'B', '1'}) {
    Json d = Module(1);
    d["blocks"][0] = BuildInfo(1, 24, 3, build, 5);
    Buffer image(nvmtest::Build(d));
    Log().clear();
    Parser p = Create(1, image);
    sDistortionCalData dist;
    p->GetDistortionCalData(&dist);
    EXPECT_EQ(dist.version, 0u);
    sExtBaseCalData ext;
    EXPECT_EQ(p->GetExtBaseCalData(&ext), build == 'B' ? 1 : 0);
    EXPECT_EQ(Log().find("not available"), std::string::npos);
  }
  // A revision-2 extrinsic block with revision-1 build information is
  // dropped by the first version.
  Json d = Module(1);
  d["blocks"][d["blocks"].size() - 2]["revision"] = 2;
  Buffer image(nvmtest::Build(d));
  Parser p = Create(1, image);
  sExtBaseCalData ext;
  EXPECT_EQ(p->GetExtBaseCalData(&ext), 1);
}

// Camera build 0x40: the extrinsic block at 0x45C marked 1 is relabelled 2
// in the image; the first version does not parse it, the second does.
TEST_F(NVMWholeImage, ExtrinsicBlockOfBuild40IsRelabelledAndReadByTheSecondVersion) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    Json d = Module(version);
    Json& blocks = d["blocks"];
    blocks[0] = BuildInfo(version, 24, 3, 0x40, 5);
    blocks[blocks.size() - 2] = {{"kind", "extCalFixed"}, {"revision", 1}, {"fields", ExtFields()}};
    blocks[blocks.size() - 1]["revision"] = version == 1 ? 1 : 2;
    Buffer image(nvmtest::Build(d));
    ASSERT_EQ(image.data()[0x45C], 1);
    Parser p = Create(version, image);
    EXPECT_EQ(image.data()[0x45C], 2);
    sExtBaseCalData ext;
    if (version == 1) {
      EXPECT_EQ(p->GetExtBaseCalData(&ext), 1);
    } else {
      ASSERT_EQ(p->GetExtBaseCalData(&ext), 0);
      EXPECT_EQ(ext.version, 0x9020u);
      EXPECT_EQ(NVMGetDouble(ext.raw, 36), ExtFields()["teleAPSOffset"].get<double>());
    }
    // A second parser over the relabelled image reads the same.
    Parser again = Create(version, image);
    sExtBaseCalData ext2;
    EXPECT_EQ(again->GetExtBaseCalData(&ext2), version == 1 ? 1 : 0);
  }
}

TEST_F(NVMWholeImage, ColourCorrectionPeaksAndOverrides) {
  struct Case {
    int version, project, projectVersion, build, plant;
    u16 rgA;  // 256 stored
    int peakResult;
    u16 peakInf;  // 120 stored
  };
  Case const cases[] = {
      {4, 25, 14, 0x30, 1, 2082, 0, 1144}, {4, 24, 14, 0x30, 1, 2048, 0, 1144}, {7, 25, 14, 0x30, 1, 2082, 0, 1144},
      {7, 26, 14, 0x30, 1, 2048, 1, 0},    {2, 26, 1, 0x22, 1, 2048, 0, 120},   {2, 27, 1, 0x22, 1, 2048, 1, 0},
      {1, 37, 1, 0x22, 1, 2048, 1, 0},     {6, 36, 1, 0x22, 1, 2048, 0, 1144},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " project " + std::to_string(c.project));
    Json d = Module(c.version);
    d["blocks"][0] = BuildInfo(c.version, c.project, c.projectVersion, c.build, c.plant);
    Buffer image(nvmtest::Build(d));
    Parser p = Create(c.version, image);
    u16 bgA, bgD50, rgA, rgD50;
    p->GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50);
    EXPECT_EQ(rgA, c.rgA);
    u16 inf, mac;
    EXPECT_EQ(p->GetAFPeakLimits(&inf, &mac), c.peakResult);
    EXPECT_EQ(inf, c.peakInf);
  }
  // Override block of the first version: colour (bit 0) and focus limits
  // (bit 1) each taken when flagged.
  for (int flags = 0; flags < 4; ++flags) {
    Json d = Module(1);
    d["blocks"].push_back(
        {{"kind", "overrideCal"},
         {"fields",
          {{"flags", flags}, {"rgA", 7}, {"bgA", 7}, {"rgD50", 7}, {"bgD50", 7}, {"infDown", 5}, {"macroUp", 6}}}});
    Buffer image(nvmtest::Build(d));
    Parser p = Create(1, image);
    u16 bgA, bgD50, rgA, rgD50, inf, mac;
    p->GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50);
    EXPECT_EQ(rgA, (flags & 1) ? 56 : 2048);
    Log().clear();
    p->GetAFLimits(&inf, &mac);
    EXPECT_EQ(inf, (flags & 2) ? 5 + 1024 : 100 + 1024);
    EXPECT_EQ(Log().find("override af limits") != std::string::npos, (flags & 2) != 0);
  }
  // Colour override block of versions 5 (projects 25 and 26) and 6 (any).
  for (int version : {5, 6}) {
    for (int project : {24, 25}) {
      Json d = Module(version);
      d["blocks"][0] = BuildInfo(version, project, 1, 0x22, 1);
      d["blocks"].push_back(
          {{"kind", "colorOverride"}, {"fields", {{"rgA", 9}, {"bgA", 9}, {"rgD50", 9}, {"bgD50", 9}}}});
      Buffer image(nvmtest::Build(d));
      Parser p = Create(version, image);
      u16 bgA, bgD50, rgA, rgD50;
      p->GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50);
      bool overridden = version == 6 || project == 25;
      EXPECT_EQ(rgA, overridden ? 72 : 2048) << version << " " << project;
      EXPECT_EQ(static_cast<CNVMParserV5*>(p.get())->OverrideColorCal(), version == 5 && overridden);
    }
  }
}

TEST_F(NVMWholeImage, ChecksAndRevisionsThatFallBack) {
  uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(CNVMParserV1::ComputeCRC8(digits, 9, 0xEA), 0xBC);
  EXPECT_EQ(CNVMParserV1::ComputeCRC8(digits, 0, 0xEA), 0);
  EXPECT_EQ(CNVMParserV1::ComputeCRC8(digits, 9, 0xEA), nvmgen::Crc8(digits, 9));

  // Version 7 without a revision-6 colour block answers as version 4, whose
  // focus bias covers project 24.
  Json d = Module(7);
  d["blocks"][1]["revision"] = 3;
  Buffer image(nvmtest::Build(d));
  Parser p = Create(7, image);
  u16 inf, mac;
  p->GetAFLimits(&inf, &mac);
  EXPECT_EQ(inf, 100 + 1024);

  // A shading table flagged absent is copied and reported 0; FPDC with a
  // null coefficient pointer still reports revision and CRC and returns 1.
  Json s = Module(7);
  s["blocks"][2]["fields"]["flags"] = 0;
  Buffer image2(nvmtest::Build(s));
  Parser q = Create(7, image2);
  std::vector<u8> lsc(660, 0);
  EXPECT_EQ(q->GetLSC(lsc.data()), 0);
  EXPECT_EQ(lsc[1], (u8)(7 + 11));
  u32 revision = 0, crc = 0;
  EXPECT_EQ(q->GetFPDCCoeffs(&revision, nullptr, &crc), 1);
  EXPECT_EQ(revision, 1u);
  EXPECT_EQ(crc, 1u);

  // Version 4 without a revision-3 re-calibration block, with a
  // revision-2 one, answers in mode 2.
  Json r = Module(4);
  for (Json& b : r["blocks"])
    if (b["kind"] == "dualColorReCal") b["revision"] = 2;
  Buffer image3(nvmtest::Build(r));
  Parser t = Create(4, image3);
  sDualColorReCalData recal;
  t->GetDualColorReCalData(&recal);
  EXPECT_EQ(recal.mode, 2u);
}

// ---- stabiliser calibration ----

int SphereRevision(int version) {
  static int const r[8] = {0, 1, 3, 3, 4, 4, 4, 7};
  return r[version];
}

// A calibration block with round numbers: fudge 1, drive coefficients 2 and
// 4, neutral 100 and -50 Hall codes, gains 2 and 4, Hall scales 0.5 (0x30,
// 0x32) and 0.25 (0x34, 0x36), Hall axes at 0 and 90 degrees, drive axes at
// 0 and 90 degrees, and end-stop readings a = 1000, b = 0 for every stop.
Json SphereBlock(int version) {
  Json typed = {{"F16", 6, 1.0},     {"F16", 8, 2.0},      {"F16", 0x0A, 4.0},   {"f32", 0x0C, 0.0},
                {"f32", 0x10, 90.0}, {"F16", 0x18, 100.0}, {"F16", 0x1A, -50.0}, {"F16", 0x1C, 2.0},
                {"F16", 0x1E, 4.0},  {"F16", 0x20, 0.75},  {"F16", 0x22, 1.5},   {"f32", 0x24, 0.0},
                {"f32", 0x28, 90.0}, {"F16", 0x30, 0.5},   {"F16", 0x32, 0.5},   {"F16", 0x34, 0.25},
                {"F16", 0x36, 0.25}, {"F16", 0x38, 120.0}, {"F16", 0x3A, 130.0}, {"F16", 0x4E, 1.5},
                {"F16", 0x50, 2.5},  {"F16", 0x52, 3.5},   {"F16", 0x54, 4.5},   {"u8", 4, 7},
                {"u8", 5, 9},        {"u8", 0x75, 0}};
  for (int stop = 0; stop < 4; ++stop) typed.push_back({"s16", 0x3C + 4 * stop, 1000});
  return {{"kind", "sphereCal"}, {"revision", SphereRevision(version)}, {"typed", typed}};
}

Json SphereModule(int version, int project, int projectVersion = 3, int actuator = 5) {
  Json d = Module(version);
  Json bi = BuildInfo(version, project, projectVersion, 0x22, 5);
  bi["fields"]["actuator"] = actuator;
  d["blocks"][0] = bi;
  d["blocks"].push_back(SphereBlock(version));
  return d;
}

sOisCalData ReadOis(int version, Json const& d, int expectResult = 0) {
  Buffer image(nvmtest::Build(d));
  Parser p = Create(version, image);
  sOisCalData r;
  std::memset(&r, 0, sizeof r);
  r.contactHardStopPX = 0x1234;  // video stops: left alone unless written
  EXPECT_EQ(p->GetOISCalData(&r), expectResult);
  return r;
}

// Orientation C (project 25) worked by hand from the block above: k = 1.22,
// s = (-, +); PX: zX = trunc((1000 - 100) - (-32768)(-1023)/65536) = 388,
// candidate = 79953/256 * 388 (the Y term is ~0 at cos 90 degrees).
TEST_F(NVMWholeImage, StabiliserOrientationCWorkedByHand) {
  for (int version : {2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(version);
    sOisCalData r = ReadOis(version, SphereModule(version, 25, 3, 1));
    EXPECT_EQ(r.oisCalFlags & 0x48, 0x08);  // new calculation, no oscillation detection
    EXPECT_EQ(r.hallOffsetTrim[0], 7);
    EXPECT_EQ(r.hallOffsetTrim[1], 9);
    EXPECT_EQ(r.neutralHallPosition[0], 25600);
    EXPECT_EQ(r.neutralHallPosition[1], -12800);
    EXPECT_EQ(r.hToMicrons[0], 79953);
    EXPECT_EQ(r.hToMicrons[1], 79953);
    EXPECT_EQ(r.micronsToB[0], 419);
    EXPECT_EQ(r.micronsToB[1], 839);
    EXPECT_EQ(r.emCoupling[0], -32768);
    EXPECT_EQ(r.emCoupling[1], 49152);
    EXPECT_EQ(r.radiansFromXtoH[0], 0.0f);
    EXPECT_FLOAT_EQ(r.radiansFromXtoH[1], 1.5707964f);
    EXPECT_FLOAT_EQ(r.radiansFromXtoB[1], 1.5707964f);
    EXPECT_EQ(r.sph_BzH_emCoupling_n[0], 1.5f);
    EXPECT_EQ(r.sph_BzH_emCoupling_n[1], 3.5f);
    EXPECT_EQ(r.sph_BzH_emCoupling_p[0], 2.5f);
    EXPECT_EQ(r.sph_BzH_emCoupling_p[1], 4.5f);
    EXPECT_EQ(r.hardStopPX, 121178);
    EXPECT_EQ(r.controllerVersion, version == 2 ? 8 : 10);
    EXPECT_EQ(r.focusActuatorId, 1);
    if (version >= 3) {
      EXPECT_EQ(r.sphResFreqHz[0], 120.0f);
      EXPECT_EQ(r.sphResQ[1], 1.5f);
    }
    EXPECT_EQ(r.contactHardStopPX, 0x1234);
  }
}

TEST_F(NVMWholeImage, StabiliserRulesBetweenVersions) {
  // Orientation B uses the factor 1.22 only in version 1.
  sOisCalData v1 = ReadOis(1, SphereModule(1, 24));
  sOisCalData v2 = ReadOis(2, SphereModule(2, 24));
  EXPECT_EQ(v1.hToMicrons[0], 79953);
  EXPECT_EQ(v2.hToMicrons[0], 65536);
  EXPECT_EQ(v1.oisCalFlags & 0x40, 0x40);
  EXPECT_EQ(v2.oisCalFlags & 0x40, 0x40);
  EXPECT_EQ(v1.controllerVersion, 8);
  EXPECT_EQ(v2.controllerVersion, 7);

  // A version-2 block of the wrong revision: the version-1 result exactly.
  Json d = SphereModule(2, 23);
  d["blocks"].back()["revision"] = 1;
  sOisCalData fallback = ReadOis(2, d);
  sOisCalData first = ReadOis(1, SphereModule(1, 23));
  EXPECT_EQ(std::memcmp(&fallback, &first, sizeof first), 0);

  // No orientation: only the trim, fudge and actuator are written.
  sOisCalData none = ReadOis(3, SphereModule(3, 30));
  EXPECT_EQ(none.hToMicrons[0], 0);
  EXPECT_EQ(none.hardStopPX, 0);
  EXPECT_EQ(none.calFudgeFactor, 1.0f);
  EXPECT_EQ(none.oisCalFlags, 0x08);

  // A zero Hall gain saturates rather than wrapping.
  Json z = SphereModule(4, 23);
  z["blocks"].back()["typed"].push_back({"F16", 0x1E, 0.0});
  sOisCalData sat = ReadOis(4, z);
  EXPECT_EQ(sat.hToMicrons[0], 2147483647);

  // Version 4 takes the re-calibrated fudge factor whatever bit 2 says.
  Json re = SphereModule(4, 23);
  re["blocks"].push_back({{"kind", "sphereReCal"}, {"revision", 4}, {"typed", {{"F16", 2, 0.5}}}});
  EXPECT_EQ(ReadOis(4, re).calFudgeFactor, 0.5f);

  // Version 7, orientation C: video stops only for project version 17.
  sOisCalData video = ReadOis(7, SphereModule(7, 25, 17));
  EXPECT_EQ(video.oisCalFlags & 0x20, 0x20);
  EXPECT_EQ(video.hardStopMargin, 35);
  EXPECT_EQ(video.contactHardStopPX, 23040);  // zero readings: the 90 um floor
  sOisCalData plain = ReadOis(7, SphereModule(7, 25, 16));
  EXPECT_EQ(plain.oisCalFlags & 0x20, 0);
  EXPECT_EQ(plain.contactHardStopPX, 0x1234);

  // Without any calibration block: failure, record untouched.
  sOisCalData absent = ReadOis(7, Module(7), 1);
  EXPECT_EQ(absent.oisCalFlags, 0);
}

TEST_F(NVMWholeImage, DebugOutput) {
  Buffer image(nvmtest::Build(Module(3)));
  Parser p = Create(3, image);
  Log().clear();
  EXPECT_EQ(p->SpecialFn(0, 1, 0, 0), 0);
  // Project 24 is a tele module.
  EXPECT_EQ(Log().rfind("I90 V3 - Tele Distortion Calibrateion Data:\n", 0), 0u);
  EXPECT_NE(Log().find("tele_chart2000_mag_oc_x = "), std::string::npos);
  EXPECT_NE(Log().find("tele_dual_info_CalibrationPosture = 0x5c\n"), std::string::npos);
  EXPECT_EQ(Log().find("DistCalDataTele"), std::string::npos);
  Log().clear();
  p->SpecialFn(0, 0, 0, CNVMParserV1::kDumpKey);
  EXPECT_EQ(Log().rfind("Extrinsic calibration data(ver 9020):\n", 0), 0u);
  size_t dump = Log().find("\nunsigned char ExtrinsicCalDataTele[296] = {\n");
  ASSERT_NE(dump, std::string::npos);
  // 296 bytes: eighteen lines of sixteen and one of eight.
  std::string body = Log().substr(dump);
  EXPECT_EQ(std::count(body.begin(), body.end(), ','), 296);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2 + 19 + 1);
  EXPECT_EQ(body.substr(body.size() - 3), "};\n");
  Log().clear();
  EXPECT_EQ(p->SpecialFn(1, 1, 0, 0), 0);
  EXPECT_EQ(Log(), "");
  p->Info();
  for (char const* line :
       {"CNVMParserV1\n", "CNVMParserV2\n", "CNVMParserV3\n", "  FlagECC                                 0xFF\n"})
    EXPECT_NE(Log().find(line), std::string::npos) << line;
}

}  // namespace
