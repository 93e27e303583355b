// Stabiliser calibration readers over generated images: alignment, the
// record's gains against the formulas worked in double, hard-stop limits,
// the fudge factor, the layouts and the visco-elastic terms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

// Holds one parser and the image it was made from. Parse replaces both, so a test can go through
// several descriptions in turn, and Read then fetches the record from the current parser. A
// pointer returned by an earlier Parse is dead after the next one.
class NVMSphere : public nvmtest::ParserTest {
 protected:
  CNVMParserDualCamera* Parse(Json const& d) {
    // The old parser goes first, while the bytes it was built on still exist; on the first call
    // the pointer is null and the delete does nothing.
    delete parser;
    image.reset(new Buffer(nvmtest::Build(d)));
    parser = CNVMParserDualCamera::IsSupported("Tele", nullptr, image->data(), image->size(), 0x0505);
    return parser;
  }
  // The negative default leaves the block's own fudge factor in force (0.5 in the blocks built
  // here), while a value such as 0.25 takes its place. Without a sphere reader the test fails, but
  // a zeroed record still comes back, so the caller's checks run without a null dereference.
  sOisCalData Read(float fudge = -1.0f) {
    sOisCalData r{};
    EXPECT_NE(parser->pNVMParserSphereCal, nullptr);
    if (parser->pNVMParserSphereCal != nullptr) {
      EXPECT_EQ(parser->pNVMParserSphereCal->GetOISCalData(&r, fudge), 0);
    }
    return r;
  }
  void TearDown() override {
    // The parser is deleted before the base class takes down the logger; the image follows later,
    // with the fixture's members.
    delete parser;
    nvmtest::ParserTest::TearDown();
  }
  CNVMParserDualCamera* parser = nullptr;
  std::unique_ptr<Buffer> image;
};

// A 16-bit-layout block: Hall X at `hallX` degrees against drive X at 0.
Json Sphere(int header, int revision, uint32_t project, double hallX, Json extra = Json::array(),
            uint32_t build = 0x40) {
  // Each entry is a format, a byte offset in the block and a value. The four factors at 0x30 to
  // 0x36 all differ, so picking the wrong one shows up in the gains: aligned axes use 0.75 and
  // 0.5, the first and the last.
  Json typed = {{"u16be", 2, 0x1357}, {"u8", 4, 11},
                {"u8", 5, 22},        {"F16", 6, 0.5},
                {"F16", 8, 2.0},      {"F16", 10, 2.5},             // drive gains G
                {"f32", 0x0C, 0.0},   {"f32", 0x10, 90.0},          // drive angles
                {"F16", 0x18, 1.5},   {"F16", 0x1A, -2.5},          // neutral Hall
                {"F16", 0x1C, 4.0},   {"F16", 0x1E, 8.0},           // Hall gains A
                {"F16", 0x20, 1.25},  {"F16", 0x22, 1.75},          // resonance Q
                {"f32", 0x24, hallX}, {"f32", 0x28, 90.0 + hallX},  // Hall angles
                {"F16", 0x30, 0.75},  {"F16", 0x32, 0.125},
                {"F16", 0x34, 0.25},  {"F16", 0x36, 0.5},
                {"F16", 0x38, 150.0}, {"F16", 0x3A, 160.0},  // resonance frequency
                {"u8", 0x4D, 3},      {"F16", 0x4E, 0.01},
                {"F16", 0x50, 0.02},  {"F16", 0x52, 0.03},
                {"F16", 0x54, 0.04}};
  for (auto const& e : extra) typed.push_back(e);
  return {{"header", header},
          {"generation", header == 1 ? 1 : 2},
          {"blocks",
           {{{"kind", "buildInfo"},
             {"revision", header == 1 ? 2 : 1},
             {"fields", {{"cameraProject", project}, {"cameraBuild", build}, {"actuator", 1}}}},
            {{"kind", "sphereCal"}, {"revision", revision}, {"typed", typed}}}}};
}

TEST_F(NVMSphere, GainsAndAnglesOfTheSixteenBitLayout) {
  ASSERT_NE(Parse(Sphere(2, 5, 0x2C, 10.0)), nullptr);
  sOisCalData r = Read();
  // Aligned: within 20 degrees, factors M00 and M11, positive signs.
  EXPECT_EQ(r.oisCalFlags & 0x10, 0);
  EXPECT_EQ(r.oisCalFlags & 0x48, 0x48);  // project known, new calculation
  EXPECT_EQ(r.oisCalFlags & 0x20, 0x20);
  EXPECT_EQ(r.signHx[0], 1);
  EXPECT_EQ(r.signHx[1], 1);
  EXPECT_EQ(r.hallOffsetTrim[0], 11);
  EXPECT_EQ(r.sphResFreqHz[1], 160.0f);
  EXPECT_EQ(r.sphResQ[0], 1.25f);
  EXPECT_EQ(r.sph_Hall_Spin_Mode, 3);
  EXPECT_EQ(r.calFudgeFactor, 0.5f);
  // Neutral readings are held in 1/256 steps: 1.5 * 256 = 384 and -2.5 * 256 = -640.
  EXPECT_EQ(r.neutralHallPosition[0], 384);
  EXPECT_EQ(r.neutralHallPosition[1], -640);
  EXPECT_EQ(r.controllerVersion, 22);
  EXPECT_EQ(r.hardStopMargin, 25);
  EXPECT_EQ(r.focusActuatorId, 1);
  // The gains from their definitions (P = 1.4 for this project, f = 0.5).
  double P = (double)1.4f, f = 0.5, m[2] = {0.75, 0.5}, A[2] = {4.0, 8.0}, G[2] = {2.0, 2.5};
  for (int i = 0; i < 2; ++i) {
    // For axis 0: 2.0 / 0.5 / 1.4 * 256 = 731.4, truncated to 731. This check is exact, whereas
    // the next two allow a difference of one unit in the last place of a much larger number.
    EXPECT_EQ(r.micronsToB[i], (int16_t)std::trunc(G[i] / f / P * 256.0)) << i;
    // For axis 0: 4.0 / 0.5 = 8, times 0.75 is 6, and 1.4 * 65536 / 6 truncates to 15291.
    EXPECT_NEAR(r.hToMicrons[i], std::trunc(P * (65536.0 / ((A[i] / f) * m[i]))), 1.0) << i;
    // The fudge factor cancels out here: for axis 0 the ratio is 8 / 4 = 2, and 2 * (1 - 0.75) *
    // 65536 = 32768.
    EXPECT_NEAR(r.emCoupling[i], std::trunc((A[i] / f) / (G[i] / f) * (1 - m[i]) * 65536.0), 1.0) << i;
    EXPECT_NEAR(r.hToBScaling[i], (G[i] / A[i]) / m[i], 1e-6);
  }
  EXPECT_NEAR(r.radiansFromXtoH[0], 10.0 * M_PI / 180.0, 1e-7);
  EXPECT_NEAR(r.radiansFromXtoB[1], M_PI / 2, 1e-7);
  // Zero iterations: the plain projection, at least 90 um out either way.
  EXPECT_GE(r.hardStopPX, 23040);
  // Stops are also in 1/256 um, so 90 um is 23040.
  EXPECT_LE(r.hardStopNX, -23040);
  EXPECT_GE(r.contactHardStopPY, 23040);
  sApsCalData aps{};
  parser->pNVMParserSphereCal->GetAPSCalData(&aps);
  EXPECT_EQ(aps.oisBiasReg, 0x1357);
}

TEST_F(NVMSphere, SwappedAxesAndFudge) {
  // 25 degrees is beyond the 20-degree limit for aligned axes, so the reader treats X and Y as
  // exchanged.
  ASSERT_NE(Parse(Sphere(2, 6, 0x2C, 25.0)), nullptr);
  sOisCalData r = Read(0.25f);
  EXPECT_EQ(r.oisCalFlags & 0x10, 0x10);
  EXPECT_EQ(r.calFudgeFactor, 0.25f);
  // Swapped: the neutral readings exchange places, factors M10 and M01.
  EXPECT_EQ(std::abs(r.neutralHallPosition[0]), 640);
  EXPECT_EQ(std::abs(r.neutralHallPosition[1]), 384);
  // 190 degrees is 10 past the opposite direction: still aligned, but with a negative Hall sign.
  ASSERT_NE(Parse(Sphere(2, 5, 0x2C, 190.0)), nullptr);
  sOisCalData opposite = Read();
  EXPECT_EQ(opposite.oisCalFlags & 0x10, 0);  // within 20 degrees of the opposite direction
  EXPECT_EQ(opposite.signHx[0], -1);
}

TEST_F(NVMSphere, UnknownProjectGivesAnUnusableRecord) {
  ASSERT_NE(Parse(Sphere(2, 5, 0x12, 0.0)), nullptr);
  parser->pNVMParserSphereCal->DbgLevelSet(10);
  // Clearing after the parse means the message found below was written by the read.
  Log().clear();
  sOisCalData r = Read();
  EXPECT_EQ(r.oisCalFlags & 0x40, 0);
  EXPECT_EQ(r.hToMicrons[0], 0);
  EXPECT_EQ(r.controllerVersion, 26);
  EXPECT_NE(Log().find("GetOISCalData: Unsupport project 0x12"), std::string::npos);
}

TEST_F(NVMSphere, TwentyFourBitLayoutAndTheBuildThatIgnoresIt) {
  // The 24-bit fields carry other gains than their 16-bit counterparts (3.0 against 2.0 for drive
  // X), so the result tells which layout was read.
  Json extra = {{"u8", 0, 0x85},    {"F24", 0x56, 0.0},  {"F24", 0x5C, 90.0},  {"F24", 0x59, 3.0},
                {"F24", 0x5F, 3.5}, {"F24", 0x6E, 10.0}, {"F24", 0x74, 100.0}, {"F24", 0x71, 5.0},
                {"F24", 0x77, 6.0}, {"F24", 0x68, 0.5},  {"F24", 0x62, 0.25}};
  ASSERT_NE(Parse(Sphere(3, 5, 0x36, 10.0, extra)), nullptr);
  sOisCalData r = Read();
  EXPECT_EQ(r.oisCalFlags & 0x03, 0x03);
  // The scale P is 1.0 for this project, so the 24-bit gain gives 3.0 / 0.5 * 256 = 1536; the
  // 16-bit one further down gives 1024.
  EXPECT_EQ(r.micronsToB[0], (int16_t)std::trunc(3.0 / 0.5 / 1.0 * 256.0));
  // The quadratic terms are scaled by the fudge factor and 256: 0.5 * 0.5 * 256 = 64, and 0.25 *
  // 0.5 * 256 = 32 on the next line.
  EXPECT_EQ(r.sph_B1_quad_y[0], 0.5f * 0.5f * 256.0f);
  EXPECT_EQ(r.sph_B2_quad_x[0], 0.25f * 0.5f * 256.0f);
  // Project 0x36 with build 0x50 reads the 16-bit layout.
  ASSERT_NE(Parse(Sphere(3, 5, 0x36, 10.0, extra, 0x50)), nullptr);
  sOisCalData s = Read();
  EXPECT_EQ(s.oisCalFlags & 0x02, 0);
  EXPECT_EQ(s.micronsToB[0], (int16_t)std::trunc(2.0 / 0.5 / 1.0 * 256.0));
  EXPECT_EQ(s.sph_B1_quad_y[0], 0.0f);
}

TEST_F(NVMSphere, ViscoElasticTermsByRevision) {
  // One set of fields serves both revisions. The f32 values are all different, so each expected
  // number points to the offset it came from: 4.5 at 0xB2 is rho1 of the second entry in revision
  // 7, but tau1 of the first in revision 9.
  Json extra = {{"f32", 0xA6, 1.5},  {"f32", 0xAA, 2.5}, {"f32", 0xAE, 3.5}, {"f32", 0xB2, 4.5}, {"F16", 0xB6, 25.0},
                {"f32", 0xC2, 5.5},  {"f32", 0xC6, 6.5}, {"f32", 0xCA, 7.5}, {"f32", 0xCE, 8.5}, {"F16", 0xD2, 90.0},
                {"F16", 0xD4, 95.0}, {"F16", 0xD6, 1.5}, {"F16", 0xD8, 2.0}, {"F16", 0xDA, 30.0}};
  ASSERT_NE(Parse(Sphere(2, 7, 0x2C, 0.0, extra)), nullptr);
  sOisCalData seven = Read();
  EXPECT_EQ(seven.viscoElasticTerms, 1);
  EXPECT_EQ(seven.viscoElastic[0].tau1, 1.5f);
  EXPECT_EQ(seven.viscoElastic[1].rho1, 4.5f);
  EXPECT_EQ(seven.viscoElastic[1].temp, 25.0f);
  ASSERT_NE(Parse(Sphere(2, 9, 0x2C, 0.0, extra)), nullptr);
  sOisCalData nine = Read();
  EXPECT_EQ(nine.viscoElasticTerms, 2);
  EXPECT_EQ(nine.viscoElasticTwoTerms, 1);
  EXPECT_EQ(nine.viscoElastic[0].tau1, 4.5f);  // revision 8 moved the first term to 0xB2
  EXPECT_EQ(nine.viscoElastic[0].tau2, 5.5f);
  EXPECT_EQ(nine.viscoElastic[1].rho2, 8.5f);
  EXPECT_EQ(nine.viscoElastic[1].resFreqHz, 95.0f);
  EXPECT_EQ(nine.viscoElastic[0].temp, 30.0f);
  // The block revision matters here as well as the project: 0x2C with revision 5 gives 22.
  EXPECT_EQ(nine.controllerVersion, 24);
}

TEST_F(NVMSphere, GenerationOneProjectTable) {
  struct Case {
    uint32_t project;
    int controller, il;
    bool known;
  } const cases[] = {{0x23, 15, 20, true}, {0x17, 15, 26, true},  {0x18, 19, 26, true},
                     {0x24, 19, 21, true}, {0x19, 10, 26, false}, {0x40, 26, 26, false}};
  // An IL value of 26 does not mark an unknown project, since 0x17 and 0x18 have it too; bit 0x40
  // does. Project 0x19 gets a controller version of its own and yet counts as unknown.
  for (Case const& c : cases) {
    ASSERT_NE(Parse(Sphere(1, 4, c.project, 0.0)), nullptr);
    sOisCalData r = Read();
    EXPECT_EQ(r.controllerVersion, c.controller) << c.project;
    EXPECT_EQ(r.controllerVersionIL, c.il) << c.project;
    EXPECT_EQ((r.oisCalFlags & 0x40) != 0, c.known) << c.project;
    EXPECT_EQ(r.oisCalFlags & 0x21, 0) << c.project;  // no contact stops, bit 0 clear
  }
  // The same project one block revision later gains the contact stops, with a margin of 35 rather
  // than the 25 seen for project 0x2C.
  ASSERT_NE(Parse(Sphere(1, 5, 0x23, 0.0)), nullptr);
  sOisCalData v5 = Read();
  EXPECT_EQ(v5.hardStopMargin, 35);
  EXPECT_EQ(v5.oisCalFlags & 0x20, 0x20);
}

TEST_F(NVMSphere, ReCalibrationReplacesFudgeAndNeutralPosition) {
  // A field left out of the re-calibration block falls back to the sphere block: fudge 0.5,
  // neutral 384 and -640. Given ones replace it, with 3.0 * 256 = 768 and -4.0 * 256 = -1024.
  struct Case {
    Json fields;
    float fudge;
    int neutral[2];
  } const cases[] = {
      {{{"fudge", 0.75}, {"neutral", {3.0, -4.0}}}, 0.75f, {768, -1024}},
      {{{"neutral", {3.0, -4.0}}}, 0.5f, {768, -1024}},
      {{{"fudge", 0.75}}, 0.75f, {384, -640}},
  };
  for (int swapped = 0; swapped < 2; ++swapped)
    for (Case const& c : cases) {
      Json d = Sphere(2, 5, 0x2C, swapped ? 25.0 : 0.0);
      d["blocks"].push_back({{"kind", "sphereReCal"}, {"revision", 4}, {"fields", c.fields}});
      ASSERT_NE(Parse(d), nullptr);
      ASSERT_NE(parser->pNVMParserSphereReCal, nullptr);
      sOisCalData r{};
      // This asks the parser itself, where both blocks come together, and not the sphere block's
      // reader as Read does.
      EXPECT_EQ(parser->GetOISCalData(&r), 0);
      EXPECT_EQ(r.calFudgeFactor, c.fudge);
      // A swapped module carries the Y reading in the X field, with signs.
      int x = swapped ? c.neutral[1] * r.signHx[0] : c.neutral[0];
      // With 768 and -1024 given and the axes swapped, X must be -1024 times its Hall sign and Y
      // 768 times its own.
      int y = swapped ? c.neutral[0] * r.signHx[1] : c.neutral[1];
      // A swapped module without a re-calibrated neutral position is checked for its fudge factor
      // alone; SwappedAxesAndFudge covers the magnitudes of the exchanged readings.
      if (!swapped || c.fields.contains("neutral")) {
        EXPECT_EQ(r.neutralHallPosition[0], x) << swapped;
        EXPECT_EQ(r.neutralHallPosition[1], y) << swapped;
      }
    }
}

}  // namespace
