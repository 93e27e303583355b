// The block-format module parser over generated images: every reader's
// record equals its description for each header revision and block
// revision, the selection and naming rules, the copies and the corrections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <array>
#include <string>
#include <vector>

#include "NVMTestSupport.h"
#include "fwtest/capture.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

// Parses generated images and compares what the getters return with the description each image was
// built from. Unlike a fixture that frees on every parse, Parse here just overwrites the pointer,
// so a test that parses in a loop must delete the parser and reset it to null at the end of each
// round. The reset matters because TearDown deletes whatever is left, and a stale pointer would be
// freed twice if the next round stopped early.
class NVMDualCamera : public nvmtest::ParserTest {
 protected:
  // Parses `image` as sensor 0x0505 would have it parsed.
  CNVMParserDualCamera* Parse(Buffer& image) {
    // The parser shortens the ending "SensorNVMV2" to "NVM", so this name becomes "RearNVM". That
    // is the prefix the tests expect in reader names and log lines.
    parser = CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, image.data(), image.size(), 0x0505);
    return parser;
  }
  void TearDown() override {
    // Frees the parser of a test that parsed once, or of a loop round that a failed assertion cut
    // short.
    delete parser;
    nvmtest::ParserTest::TearDown();
  }
  CNVMParserDualCamera* parser = nullptr;
};

// The component codes all differ from one another, so a getter that returns its neighbour's field
// is caught, and each of them is below 16 and fits in 4 bits. The longer codes have different
// bytes, which exposes a wrong byte order. Only the project is a parameter, because its permitted
// width depends on the generation.
Json BuildInfoFields(uint32_t project) {
  return {{"cameraProject", project},
          {"projectVersion", 0x1B},
          {"integratorPlantCode", 11},
          {"cameraBuild", 0x50},
          {"configNumber", 0x52},
          {"pppyww", 0x12345678u},
          {"dssss", 0x0A0B0C},
          {"eeeerx", 0xFEDCBA98u},
          {"ircf", 3},
          {"substrate", 1},
          {"sensor", 2},
          {"actuator", 7},
          {"lens", 5},
          {"driver", 4},
          {"sphereSensor", 6},
          {"aps", 9},
          {"flex", 10},
          {"stiffener", 12}};
}

// Every build-information getter against the description.
void ExpectBuildInfo(CNVMParserBase* p, Json const& f) {
  // The checks are non-fatal, so one run reports every field that is wrong instead of stopping at
  // the first.
  EXPECT_EQ(p->GetBuildInfoCameraProject(), f["cameraProject"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoProjectVersion(), f["projectVersion"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoIntegratorPlantCode(), f["integratorPlantCode"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoCameraBuild(), f["cameraBuild"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoConfigNumber(), f["configNumber"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoPPPYWW(), f["pppyww"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoDSSSS(), f["dssss"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoEEEERX(), f["eeeerx"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoIRCF(), f["ircf"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoSubstrate(), f["substrate"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoSensor(), f["sensor"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoActuator(), f["actuator"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoLens(), f["lens"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoDriver(), f["driver"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoSphereSensor(), f["sphereSensor"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoAPS(), f["aps"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoFlex(), f["flex"].get<uint32_t>());
  EXPECT_EQ(p->GetBuildInfoStiffener(), f["stiffener"].get<uint32_t>());
}

TEST_F(NVMDualCamera, BuildInformationRoundTrip) {
  // Each row names the reader that the header revision, generation and block revision must select.
  // Header 3 shares the "_H2V1" reader name with header 2, and header 4 uses one plain name for
  // all its rows.
  struct Case {
    int header, generation, revision;
    char const* name;
  } const cases[] = {
      {1, 1, 2, "RearNVMBldInfoV2"},    {2, 2, 1, "RearNVMBldInfo_H2V1"}, {2, 2, 2, "RearNVMBldInfo_H2V2"},
      {3, 2, 1, "RearNVMBldInfo_H2V1"}, {4, 1, 2, "RearNVMBldInfo"},      {4, 2, 1, "RearNVMBldInfo"},
      {4, 2, 2, "RearNVMBldInfo"},
  };
  // The wider project value, 0x012C, is 300 and does not fit in one byte. A reader that took only
  // the low byte would return 0x2C and fail.
  for (Case const& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.header) + " revision " + std::to_string(c.revision));
    // Generation 1 carries an 8-bit project, generation 2 a 16-bit one; the
    // component codes of generation 2 are 4 bits wide.
    Json fields = BuildInfoFields(c.generation == 1 ? 0x23 : 0x012C);
    Json d = {{"header", c.header},
              {"generation", c.generation},
              {"blocks", {{{"kind", "buildInfo"}, {"revision", c.revision}, {"fields", fields}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    ASSERT_NE(parser->pNVMParserBuildInfo, nullptr);
    EXPECT_STREQ(parser->pNVMParserBuildInfo->Name(), c.name);
    ExpectBuildInfo(parser, fields);
    // Zeroed first, so the values below must come from the reader. They repeat numbers from
    // BuildInfoFields and have to be changed together with it.
    sCImageSensorModuleInfo info{};
    EXPECT_EQ(parser->UpdateModuleBuildInfo(&info), 0);
    EXPECT_EQ(info.moduleIntegrator, 11);
    EXPECT_EQ(info.moduleActuator, 7);
    EXPECT_EQ(info.moduleLensID, 5);
    EXPECT_EQ(info.moduleIRFilterID, 3);
    EXPECT_EQ(info.moduleDriver, 4);
    EXPECT_EQ(info.moduleBuild, 0x50);
    // Freed and reset here because the next round's Parse would overwrite the pointer.
    delete parser;
    parser = nullptr;
  }
}

TEST_F(NVMDualCamera, MultiCameraPostureRoundTrip) {
  // Header 1 is paired with revision 1 alone, while the later headers take several revisions of
  // the multi-camera block.
  struct Case {
    int header, revision;
  } const cases[] = {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 1}, {3, 2}, {3, 3}, {4, 1}, {4, 4}};
  for (Case const& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.header) + " revision " + std::to_string(c.revision));
    // Header 1 has its own block kind and its own reader slot. Both slots are used through the
    // same base class, so the checks below serve either.
    char const* kind = c.header == 1 ? "dualBuildInfo" : "multiBuildInfo";
    Json d = {{"header", c.header},
              {"generation", 2},
              {"blocks", {{{"kind", kind}, {"revision", c.revision}, {"fields", {{"posture", 0x5A}, {"config", 3}}}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    CNVMParserDualBuildInfoBase* reader =
        c.header == 1 ? parser->pNVMParserDualBuildInfo : parser->pNVMParserMultiBuildInfo;
    ASSERT_NE(reader, nullptr);
    sDistortionCalData record{};
    // The reader fills just its part of the distortion record. The record starts at zero, so 0x5A
    // can only have come from the block.
    EXPECT_EQ(reader->ParseDistCalData(&record), 0);
    EXPECT_EQ(record.dual_info_CalibrationPosture, 0x5A);
    Log().clear();
    // Only has to run without failing; its output is not compared, and neither is the config value
    // of 3.
    reader->Info(nullptr);
    delete parser;
    parser = nullptr;
  }
}

TEST_F(NVMDualCamera, ColourReCalibrationRoundTrip) {
  // The image stores the ratios with 11 fraction bits and the record holds them with 14, so the
  // parser multiplies by 8 and keeps 16 bits. For example 0x0801 * 8 = 0x4008, while 0x2000 * 8 =
  // 0x10000, which leaves 0x0000.
  struct Case {
    int header, revision;
    uint32_t rg, bg;
    double ae;
    uint16_t expectRg;
  } const cases[] = {
      {1, 3, 0x0800, 0x0400, 1.25, 0x4000},  // ratio 1.0 in 14 fraction bits
      {2, 1, 0x2000, 0x0123, 0.5, 0x0000},   // ratio 4.0 overflows the 16-bit field
      {3, 1, 0x0801, 0x07FF, 3.0, 0x4008},
      {4, 1, 0x0100, 0x0200, -2.0, 0x0800},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.header));
    Json d = {{"header", c.header},
              {"generation", 2},
              {"blocks",
               {{{"kind", "colorReCal"},
                 {"revision", c.revision},
                 {"fields", {{"rg", c.rg}, {"bg", c.bg}, {"aeRatio", c.ae}}}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    sDualColorReCalData r;
    // Filled with a non-zero pattern so that the zeros expected in rg2, bg2 and aeRatio2 prove
    // that the getter wrote them.
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(parser->GetDualColorReCalData(&r), 0);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.D50_R_G, c.expectRg);
    // The cast makes the same 16-bit cut as the record's field. For 0x07FF the result is 0x3FF8.
    EXPECT_EQ(r.D50_B_G, (uint16_t)(c.bg * 8));
    EXPECT_EQ(r.rg2, 0u);
    EXPECT_EQ(r.bg2, 0u);
    EXPECT_EQ(r.aeRatio2, 0.0f);
    // Exact comparison is sound because 1.25, 0.5, 3.0 and -2.0 are all represented exactly in a
    // float.
    EXPECT_EQ(r.D50_AE_ratio, (float)c.ae);
    delete parser;
    parser = nullptr;
  }
}

TEST_F(NVMDualCamera, FocusPixelCoefficientsAndCheckValue) {
  struct Case {
    int header, generation;
    char const* name;
  } const cases[] = {
      {1, 1, "RearNVMFPDCInfoV1"}, {3, 2, "RearNVMFPDCInfoV1"}, {4, 1, "RearNVMFPDCInfo"}, {4, 2, "RearNVMFPDCInfo"}};
  std::vector<double> coeffs;
  // Gives -3.25 to 3.25 in steps of 0.5. These values cover both signs and are exact in a float,
  // so they can be compared without a tolerance.
  for (int i = 0; i < 14; ++i) coeffs.push_back(0.5 * i - 3.25);
  for (Case const& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.header));
    Json d = {{"header", c.header},
              {"generation", c.generation},
              {"blocks", {{{"kind", "fpdc"}, {"revision", 1}, {"fields", {{"coeffs", coeffs}}}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    ASSERT_NE(parser->pNVMParserFPDC, nullptr);
    EXPECT_STREQ(parser->pNVMParserFPDC->Name(), c.name);
    // Both start at 9, a value that neither check accepts, so the getter has to write them.
    u32 revision = 9, valid = 9;
    uCIspFPDCCoeff out;
    ASSERT_EQ(parser->GetFPDCCoeffs(&revision, &out, &valid), 0);
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(valid, 1u);
    for (int i = 0; i < 14; ++i) {
      float f;
      // The record holds each coefficient as a 32-bit word. Copying the bytes recovers the float
      // without breaking the aliasing rules.
      std::memcpy(&f, &out.word[i], 4);
      EXPECT_EQ(f, (float)coeffs[i]);
    }
    // A missing coefficient output is reported as 1, even though the block is present and valid.
    EXPECT_EQ(parser->GetFPDCCoeffs(&revision, nullptr, &valid), 1);
    delete parser;
    parser = nullptr;
  }
}

TEST_F(NVMDualCamera, HermitDefectListsAndCountsCutToTheList) {
  // The D50 list is described with four entries and the dark list with all 19, the length of each
  // list.
  std::vector<int> d50 = {1, 2, 3, 4}, dark(19, 0xAB);
  for (int header : {2, 3, 4}) {
    // Counts of 4 and 19 come back as they are, while 200 is cut to 19, so a caller that loops up
    // to the count stays inside the list.
    for (uint32_t count : {4u, 19u, 200u}) {
      Json d = {{"header", header},
                {"generation", 2},
                {"blocks",
                 {{{"kind", "dpcTagging"},
                   {"revision", 1},
                   {"fields", {{"d50Count", count}, {"d50", d50}, {"darkCount", 7}, {"dark", dark}}}}}}};
      Buffer image(nvmtest::Build(d));
      ASSERT_NE(Parse(image), nullptr);
      EXPECT_EQ(parser->GetD50HermitDefectCount(), std::min(count, 19u));
      EXPECT_EQ(parser->GetDarkHermitDefectCount(), 7u);
      // The list getters take no length, so the caller must provide room for all 19 entries.
      uint8_t list[19];
      EXPECT_EQ(parser->GetD50HermitDefecList(list), 0);
      // Only the four described entries are compared for this list.
      EXPECT_EQ(std::vector<int>(list, list + 4), d50);
      EXPECT_EQ(parser->GetDarkHermitDefecList(list), 0);
      // The dark count is 7, yet all 19 entries arrive: the count does not shorten the copy.
      EXPECT_EQ(std::vector<int>(list, list + 19), dark);
      delete parser;
      parser = nullptr;
    }
  }
}

TEST_F(NVMDualCamera, AbsentBlocksAnswerAsTheirGettersSay) {
  // A valid header with an empty block list, so each getter below has to answer without a reader.
  // Their conventions differ: some return 1, while others return 0 and either leave the output
  // alone or clear it.
  Json d = {{"header", 1}, {"blocks", Json::array()}};
  Buffer image(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  EXPECT_EQ(parser->GetBuildInfoCameraProject(), 0u);
  uint8_t lsc[4];
  EXPECT_EQ(parser->GetLSC(lsc), 1);
  sOisCalData ois;
  // The stabiliser getter returns 0 here but writes nothing, so the fill pattern must survive. A
  // caller cannot tell from the result that the data is missing.
  std::memset(&ois, 0x5C, sizeof ois);
  EXPECT_EQ(parser->GetOISCalData(&ois), 0);
  EXPECT_EQ(ois.oisCalFlags, 0x5C);
  sApsCalData aps;
  Log().clear();
  EXPECT_EQ(parser->GetAPSCalData(&aps, kLensApsCalibrationSourceAuto), 1);
  EXPECT_NE(Log().find("Some APS data not updated due to distortion calibration data not available.\n"),
            std::string::npos);
  Log().clear();
  // Value 5 is outside the sources the getter handles. The result is the same 1 as for missing
  // data, and only the log line tells the two apart.
  EXPECT_EQ(parser->GetAPSCalData(&aps, (eLensApsCalibrationSource)5), 1);
  EXPECT_NE(Log().find("RearNVM: GetAPSCalData: Unhandled source: 5\n"), std::string::npos);
  EXPECT_EQ(parser->GetDistortionCalData(nullptr), 1);
  sDistortionCalData dist;
  EXPECT_EQ(parser->GetDistortionCalData(&dist), 1);
  sExtBaseCalData ext;
  EXPECT_EQ(parser->GetExtBaseCalData(&ext), 1);
  u32 revision = 7, valid = 7;
  uCIspFPDCCoeff coeffs;
  // In contrast to the stabiliser getter, this one clears its outputs. The pattern makes that
  // visible: the last word, 13, must have become zero.
  std::memset(&coeffs, 0x11, sizeof coeffs);
  EXPECT_EQ(parser->GetFPDCCoeffs(&revision, &coeffs, &valid), 0);
  EXPECT_EQ(revision, 0u);
  EXPECT_EQ(coeffs.word[13], 0u);
  EXPECT_EQ(parser->GetFocusPixelGainMap(), nullptr);
  EXPECT_EQ(parser->GetFocusPixelXtalkAddress(), 0);
}

TEST_F(NVMDualCamera, SensorsAndNames) {
  // One empty image serves every sensor below, since support is decided by the sensor number. The
  // parsers are local to the test and freed here, so the fixture's pointer stays null.
  Json d = {{"header", 2}, {"blocks", Json::array()}};
  Buffer image(nvmtest::Build(d));
  struct Case {
    uint16_t id;
    bool supported;
  } const cases[] = {{0x0337, true},  {0x0403, true},  {0x0503, true},  {0x0505, true},
                     {0x0353, false}, {0x0356, false}, {0x0372, false}, {0x0123, false}};
  // No environment here, so no platform qualifies the conditional sensors.
  for (Case const& c : cases) {
    CNVMParserDualCamera* p = CNVMParserDualCamera::IsSupported("Front", nullptr, image.data(), image.size(), c.id);
    EXPECT_EQ(p != nullptr, c.supported) << c.id;
    if (p != nullptr) {
      // A name without the "SensorNVMV2" ending is kept unchanged.
      EXPECT_STREQ(p->Name(), "Front");
    }
    // For an unsupported sensor the pointer is null, and deleting null does nothing.
    delete p;
  }
  CNVMParserDualCamera* p =
      CNVMParserDualCamera::IsSupported("WideSensorNVMV2", nullptr, image.data(), image.size(), 0x0337);
  ASSERT_NE(p, nullptr);
  // "WideSensorNVMV2" loses its ending and gains "NVM", which gives "WideNVM".
  EXPECT_STREQ(p->Name(), "WideNVM");
  delete p;
}

TEST_F(NVMDualCamera, ByModuleSelectionMatchesModuleAndGeneration) {
  // The project 0x23 fits in 8 bits, as generation 1 requires.
  Json fields = BuildInfoFields(0x23);
  // Under header 4 both the module number and the generation have to match before a reader is
  // made; changing either one alone loses it. The log prints the generation as one character: 12
  // appears as C, and 5 appears as a dash.
  struct Case {
    uint32_t module, generation;
    bool found;
    char const* line;
  } const cases[] = {
      {0xFFFF, 1, true, "BldInfo module 0xffff:1 rev 0x2\n"},
      {0x1234, 1, false, "BldInfo module 0x1234:1 rev 0x2\nBldInfo: Could not find a matching parser\n"},
      {0xFFFF, 3, false, "BldInfo module 0xffff:3 rev 0x2\nBldInfo: Could not find a matching parser\n"},
      {0xFFFF, 12, false, "BldInfo module 0xffff:C rev 0x2\n"},
      {0xFFFF, 5, false, "BldInfo module 0xffff:- rev 0x2\n"},
  };
  for (Case const& c : cases) {
    Json d = {{"header", 4},
              {"module", c.module},
              {"generation", c.generation},
              {"blocks", {{{"kind", "buildInfo"}, {"revision", 2}, {"fields", fields}}}}};
    Buffer image(nvmtest::Build(d));
    // Cleared before parsing because the selection lines are written while the image is parsed.
    Log().clear();
    ASSERT_NE(Parse(image), nullptr);
    EXPECT_EQ(parser->pNVMParserBuildInfo != nullptr, c.found) << c.module << " " << c.generation;
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    delete parser;
    parser = nullptr;
  }
  // The focus-axis stabiliser kind has no reader at all.
  Json d = {{"header", 4}, {"blocks", {{{"kind", "oisZCal"}, {"raw", {1, 2, 3, 4}}}}}};
  Buffer image(nvmtest::Build(d));
  Log().clear();
  ASSERT_NE(Parse(image), nullptr);
  EXPECT_NE(Log().find("SphZCal: Parser list empty 0\n"), std::string::npos);
  EXPECT_EQ(parser->pNVMParserOisZCal, nullptr);
}

TEST_F(NVMDualCamera, HostCopyCompletesAndReplacesByTheRules) {
  // The module and the host copy carry different project numbers and different build information
  // revisions, so the value returned later shows which of the two is being served.
  Json module = {{"header", 4},
                 {"generation", 2},
                 {"blocks", {{{"kind", "buildInfo"}, {"revision", 1}, {"fields", BuildInfoFields(0x0101)}}}}};
  Json copy = {{"header", 4},
               {"generation", 2},
               {"blocks",
                {{{"kind", "buildInfo"}, {"revision", 2}, {"fields", BuildInfoFields(0x0202)}},
                 {{"kind", "fpdc"}, {"revision", 1}, {"fields", {{"coeffs", {1.0}}}}}}}};
  Buffer image(nvmtest::Build(module));
  // Both buffers are kept until the end of the test, because the parser is asked for values after
  // both have been parsed.
  Buffer host(nvmtest::Build(copy));
  ASSERT_NE(Parse(image), nullptr);
  // Confirms that the module's own value is served before the copy is parsed. Without this the
  // later 0x0202 would not show a replacement.
  EXPECT_EQ(parser->GetBuildInfoCameraProject(), 0x0101u);
  Log().clear();
  EXPECT_EQ(parser->ParseSyscfgData(host.data(), host.size()), 0);
  // Build information follows the replacement rule; the copy's FPDC block
  // completes a kind the module lacked.
  EXPECT_NE(Log().find("RearNVM: pNVMParserBuildInfo override existing instance\n"), std::string::npos);
  EXPECT_EQ(parser->GetBuildInfoCameraProject(), 0x0202u);
  EXPECT_NE(parser->pNVMParserFPDC, nullptr);
  // A copy of another header revision is still parsed, after the mismatch line.
  Json other = {{"header", 2}, {"blocks", {{{"kind", "fpdc"}, {"raw", {1}}}}}};
  // The block is dropped again, so this copy consists of a header without any blocks and only the
  // revision mismatch is exercised.
  other["blocks"] = Json::array();
  Buffer second(nvmtest::Build(other));
  Log().clear();
  parser->ParseFdrData(second.data(), second.size());
  // The text has to match the parser's output letter for letter, including its spelling. The line
  // says "syscfg" although this copy came in through ParseFdrData.
  EXPECT_NE(Log().find("NVM header and syscfg header V2 miss match\n"), std::string::npos);
}

TEST_F(NVMDualCamera, SecondWalkKeepsExistingReaders) {
  Json d = {{"header", 2}, {"blocks", {{{"kind", "buildInfo"}, {"revision", 1}, {"fields", BuildInfoFields(7)}}}}};
  Buffer image(nvmtest::Build(d));
  // A second buffer with identical contents, so the copy offers the same kind of block that the
  // module has already supplied.
  Buffer copy(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  Log().clear();
  parser->ParseSyscfgData(copy.data(), copy.size());
  // Under header 2 a second build information block is reported as already created, where the
  // header 4 test above sees an override. The log line is the evidence here; no values are
  // compared.
  EXPECT_NE(Log().find("pNVMParserBuildInfo calss already created\n"), std::string::npos);
}

TEST_F(NVMDualCamera, SensorCalibrationAddressCorrection) {
  // The address 0x0C10 becomes 0x0CC0 for configurations 0x61 and 0x72. The third row changes only
  // the address and the fourth only the configuration, and both must be left as they were, which
  // shows that the two conditions are needed together.
  struct Case {
    int header;
    uint32_t config, address;
    uint16_t expect;
  } const cases[] = {{3, 0x61, 0x0C10, 0x0CC0},
                     {3, 0x72, 0x0C10, 0x0CC0},
                     {3, 0x61, 0x0C11, 0x0C11},
                     {3, 0x60, 0x0C10, 0x0C10},
                     {4, 0x72, 0x0C10, 0x0CC0}};
  for (Case const& c : cases) {
    Json fields = BuildInfoFields(0x2C);
    // The version, build and plant are the same in every row, as is the project 0x2C, so only the
    // configuration, the address and the header revision vary.
    fields["projectVersion"] = 0x10;
    fields["cameraBuild"] = 0x30;
    fields["configNumber"] = c.config;
    fields["integratorPlantCode"] = 0x0B;
    Json d = {{"header", c.header},
              {"generation", 2},
              {"sensorCalAddress", c.address},
              {"blocks", {{{"kind", "buildInfo"}, {"revision", 1}, {"fields", fields}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    // The address field lies at byte 40 under header 3 and at byte 49 under header 4, with the low
    // byte first.
    size_t field = c.header == 3 ? 40 : 49;
    // The parser corrects the address inside the caller's buffer, so the image itself is
    // inspected. For 0x0CC0 the bytes are 0xC0, then 0x0C.
    EXPECT_EQ(image.data()[field] | (image.data()[field + 1] << 8), c.expect) << c.header << " " << c.config;
    delete parser;
    parser = nullptr;
  }
}

TEST_F(NVMDualCamera, DistortionAddressCorrectionOnlyForAnEmptyField) {
  // Again the build information identifies the module, this time with another project, version,
  // build and plant.
  Json fields = BuildInfoFields(0x28);
  fields["projectVersion"] = 0x10;
  fields["cameraBuild"] = 0x45;
  fields["integratorPlantCode"] = 2;
  // The description has no distortion block, which leaves that directory field empty. The image is
  // made 0x0900 bytes long so that the corrected address 0x0826 lies inside it.
  Json d = {
      {"header", 2}, {"size", 0x0900}, {"blocks", {{{"kind", "buildInfo"}, {"revision", 1}, {"fields", fields}}}}};
  Buffer image(nvmtest::Build(d));
  Log().clear();
  ASSERT_NE(Parse(image), nullptr);
  // As with the sensor calibration address, the new value is written into the image, here at bytes
  // 26 and 27.
  EXPECT_EQ(image.data()[26] | (image.data()[27] << 8), 0x0826);
  EXPECT_NE(Log().find("Overriding header_Address_DISTORTION to 0x0826\n"), std::string::npos);
}

TEST_F(NVMDualCamera, InformationDumpListsTheDirectory) {
  Json d = {{"header", 1},
            {"blocks",
             {{{"kind", "buildInfo"}, {"revision", 2}, {"fields", BuildInfoFields(0x23)}},
              {{"kind", "dualBuildInfo"}, {"revision", 1}, {"fields", {{"posture", 1}, {"config", 2}}}}}}};
  Buffer image(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  // Drops the lines written during parsing, so the searches below can match only the dump.
  Log().clear();
  parser->Info(nullptr);
  EXPECT_NE(Log().find("CNVMParserDualCamera\n"), std::string::npos);
  char line[64];
  // The expected offset is taken from the directory in the image, because the generator chose
  // where to place the block.
  std::snprintf(line, sizeof line, "  BuildInfo           %04x\n", image.data()[6] | (image.data()[7] << 8));
  EXPECT_NE(Log().find(line), std::string::npos) << Log();
  EXPECT_NE(Log().find("    Camera Project                         0x23\n"), std::string::npos);
  // Only the label is checked for this entry, not its offset.
  EXPECT_NE(Log().find("  DualBuildInfo       "), std::string::npos);
}

// Everything the module parser answers over `image`: each getter's result
// and what it wrote into outputs filled beforehand (the raw tables as
// offsets into the image), then the lines of the parse and of the dump.
std::string ModuleAnswers(nvmtest::GuardedImage& image, void*) {
  using nvmtest::Put;
  // The text returned at the end includes the log, so lines from an earlier run must go first or
  // two equal runs would compare as different.
  fwtest::LogText().clear();
  CNVMParserDualCamera* p =
      CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, image.data(), image.size(), 0x0505);
  std::string out;
  if (p == nullptr) return "no parser\n";
  // These 18 values are written as 8 hex digits each. The truncation test counts on that total, so
  // adding or removing a getter means changing it as well.
  u32 const build[] = {p->GetBuildInfoCameraProject(),  p->GetBuildInfoProjectVersion(),
                       p->GetBuildInfoIntegratorPlantCode(), p->GetBuildInfoCameraBuild(),
                       p->GetBuildInfoConfigNumber(),   p->GetBuildInfoIRCF(),
                       p->GetBuildInfoSubstrate(),      p->GetBuildInfoSensor(),
                       p->GetBuildInfoActuator(),       p->GetBuildInfoLens(),
                       p->GetBuildInfoDriver(),         p->GetBuildInfoFlex(),
                       p->GetBuildInfoStiffener(),      p->GetBuildInfoPPPYWW(),
                       p->GetBuildInfoDSSSS(),          p->GetBuildInfoEEEERX(),
                       p->GetBuildInfoSphereSensor(),   p->GetBuildInfoAPS()};
  Put(out, "build", 0, build);
  sCImageSensorModuleInfo info;
  // The fill also gives bytes the parser does not write, padding included, a fixed value.
  // Otherwise leftover stack contents could make two runs differ.
  std::memset(&info, 0xAA, sizeof info);
  Put(out, "module", p->UpdateModuleBuildInfo(&info), info);
  std::array<u16, 4> four;
  four.fill(0xAAAA);
  Put(out, "colour", p->GetABSColorCal(&four[0], &four[1], &four[2], &four[3]), four);
  // Refilled before each getter so that results of the previous call cannot pass for output of
  // this one.
  four.fill(0xAAAA);
  // Only two of the four values are handed over. The other two stay in the printed text and would
  // reveal a write beyond the second.
  Put(out, "limits", p->GetAFLimits(&four[0], &four[1]), four);
  four.fill(0xAAAA);
  Put(out, "peaks", p->GetAFPeakLimits(&four[0], &four[1], &four[2]), four);
  four.fill(0xAAAA);
  Put(out, "override", p->GetColorCalOverride(&four[0], &four[1], &four[2], &four[3]), four);
  // The getters that use this buffer take no length, so it is made large. Printing all of it shows
  // how far each one wrote.
  static std::array<u8, 4096> buffer;
  buffer.fill(0xAA);
  Put(out, "shading", p->GetLSC(buffer.data()), buffer);
  buffer.fill(0xAA);
  Put(out, "shading revision", p->GetLSCRevision(buffer.data()), buffer);
  // Turns a table pointer into its distance from the start of the image, or -1 for null. Real
  // addresses could differ between runs and would spoil the comparison.
  auto offset = [&](u8 const* t) { return t == nullptr ? -1L : (long)(t - image.data()); };
  long const raw[] = {offset(p->GetFocusPixelGainMap()), offset(p->GetFocusPixelXtalk()),
                      (long)p->GetFocusPixelXtalkAddress()};
  Put(out, "focus-pixel tables", 0, raw);
  sDualColorReCalData recal;
  std::memset(&recal, 0xAA, sizeof recal);
  Put(out, "recal", p->GetDualColorReCalData(&recal), recal);
  sOisCalData ois;
  std::memset(&ois, 0xAA, sizeof ois);
  Put(out, "stabiliser", p->GetOISCalData(&ois), ois);
  for (auto source : {kLensApsCalibrationSourceAuto, kLensApsCalibrationSourceSingle,
                      kLensApsCalibrationSourceBracket}) {
    sApsCalData aps;
    std::memset(&aps, 0xAA, sizeof aps);
    Put(out, "focus sensor", p->GetAPSCalData(&aps, source), aps);
  }
  static sDistortionCalData dist;
  std::memset(&dist, 0xAA, sizeof dist);
  Put(out, "distortion", p->GetDistortionCalData(&dist), dist);
  static sExtBaseCalData ext;
  std::memset(&ext, 0xAA, sizeof ext);
  Put(out, "extrinsic", p->GetExtBaseCalData(&ext), ext);
  // The first slot receives the revision and the second the valid flag, both in one array so that
  // they print together.
  u32 fpdc[2] = {0xAAAAAAAA, 0xAAAAAAAA};
  uCIspFPDCCoeff coeffs;
  std::memset(&coeffs, 0xAA, sizeof coeffs);
  Put(out, "fpdc", p->GetFPDCCoeffs(&fpdc[0], &coeffs, &fpdc[1]), fpdc);
  Put(out, "fpdc coefficients", 0, coeffs);
  u32 const counts[] = {p->GetD50HermitDefectCount(), p->GetDarkHermitDefectCount()};
  Put(out, "hermit counts", 0, counts);
  buffer.fill(0xAA);
  Put(out, "hermit D50", p->GetD50HermitDefecList(buffer.data()), buffer);
  buffer.fill(0xAA);
  Put(out, "hermit dark", p->GetDarkHermitDefecList(buffer.data()), buffer);
  // Called for the lines it writes, which end up in the log appended below.
  p->Info(nullptr);
  p->SpecialFn(0, 0, 0, 0);
  p->SpecialFn(0, 1, 0, 0);
  // Deleted before the log is read, so anything logged during destruction is part of the answer
  // too.
  delete p;
  return out + fwtest::LogText();
}

// Images cut short of their header, of every length up to one byte past it,
// for each header revision: the parser keeps the image under its revision
// and reads nothing past its end (whatever follows the image, the answers
// and the lines are the same). No block lies inside such an image, so every
// getter answers as without its reader; the directory fields the image holds
// are shown and served, the others are not.
TEST_F(NVMDualCamera, TruncatedImagesAreReadOnlyAsFarAsTheyGo) {
  for (u8 revision = 1; revision <= 4; ++revision) {
    size_t const header = CNVMParserDualCamera::HeaderSize(revision);
    // Runs from an empty image to one byte more than the full directory, so both sides of the
    // boundary are covered.
    for (size_t length = 0; length <= header + 1; ++length) {
      SCOPED_TRACE(testing::Message() << "revision " << int(revision) << ", " << length << " bytes");
      // Every directory field reads 0x0101, past the end of each image here.
      std::vector<uint8_t> bytes(length, 0x01);
      // With fewer than three bytes there is no revision to set, and the image belongs to no
      // header revision.
      if (length > 2) bytes[2] = revision;
      nvmtest::GuardedImage image(bytes);
      // Collects the answers and requires them to be the same whatever lies behind the image. The
      // checks below then need to look at only one text.
      std::string const answers = nvmtest::SameWhateverFollows(image, ModuleAnswers, nullptr);
      // True once an image of header revision 1 is long enough to contain its revision byte.
      bool const first = revision == 1 && length > 2;
      // Three 8-byte numbers in hex: two null tables as -1, which is 32 times f, then the
      // crosstalk address. That address is read from bytes 20 and 21, so it appears from length 22
      // onwards, low byte first as 0101 followed by zeros; at length 21 it is still zero.
      std::string const tables = std::string("focus-pixel tables 0:") + std::string(32, 'f') +
                                 (first && length >= 22 ? "0101000000000000" : "0000000000000000") + "\n";
      EXPECT_NE(answers.find(tables), std::string::npos) << answers;
      char line[64];
      // All 18 build information values are zero, at 8 digits each.
      EXPECT_NE(answers.find(std::string("build 0:") + std::string(18 * 8, '0') + "\n"), std::string::npos);
      EXPECT_NE(answers.find("shading 1:"), std::string::npos);
      // Header revisions 2 and 3 count a distortion and an extrinsic block as
      // recorded once the walk meets their fields (records all zero).
      bool const met = (revision == 2 || revision == 3) && length >= header;
      EXPECT_NE(answers.find(met ? "distortion 0:" + std::string(sizeof(sDistortionCalData) * 2, '0') : "distortion 1:"),
                std::string::npos);
      EXPECT_NE(answers.find(met ? "extrinsic 0:" + std::string(sizeof(sExtBaseCalData) * 2, '0') : "extrinsic 1:"),
                std::string::npos);
      EXPECT_NE(answers.find("hermit counts 0:0000000000000000\n"), std::string::npos);
      // The dump prints its offset section for header revision 1 alone, and only when the image
      // reaches the revision byte.
      EXPECT_EQ(answers.find("  NVM offsets\n") != std::string::npos, first);
      if (first) {
        // Fields at 6 to 28: shown while both their bytes lie inside.
        struct {
          char const* label;
          size_t field;
        } const rows[] = {{"BuildInfo           ", 6},  {"ColorShading        ", 12}, {"FPCXTalkMap         ", 20},
                          {"DualHeader          ", 26}, {"FPDC                ", 28}};
        for (auto const& r : rows) {
          // A field counts as present when both its bytes are inside. BuildInfo at 6 shows
          // ffffffff at length 7, where only half of it exists, and 0101 from length 8.
          std::snprintf(line, sizeof line, "  %s%s\n", r.label, r.field + 2 <= length ? "0101" : "ffffffff");
          EXPECT_NE(answers.find(line), std::string::npos) << line;
        }
      }
    }
  }
}

}  // namespace
