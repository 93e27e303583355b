// Colour/AF, colour-override and lens-shading readers over generated
// images: values and scalings, the VCM-sag fit against a line worked by
// hand, and the shading grid's CRC-8 (verified, flipped, absent, past the end).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

class NVMColor : public nvmtest::ParserTest {
 protected:
  CNVMParserDualCamera* Parse(Buffer& image) {
    delete parser;
    parser = CNVMParserDualCamera::IsSupported("Wide", nullptr, image.data(), image.size(), 0x0505);
    return parser;
  }
  void TearDown() override {
    delete parser;
    nvmtest::ParserTest::TearDown();
  }
  CNVMParserDualCamera* parser = nullptr;
};

Json BuildBlock(int header, uint32_t project) {
  return {{"kind", "buildInfo"}, {"revision", header == 1 ? 2 : 1}, {"fields", {{"cameraProject", project}}}};
}

TEST_F(NVMColor, ColourAndFocusValuesByGeneration) {
  struct Case {
    int header, revision;
    uint32_t project;
    int limits, peaks, peak3, resonance, sag;
    uint16_t offset;
    uint16_t peak3Want;
  } const cases[] = {
      {1, 3, 23, 10, 16, -1, 52, 60, 1024, 0},         {1, 4, 26, 10, 16, -1, 52, 60, 0, 0},
      {1, 5, 35, 10, 16, -1, 52, 60, 1024, 0},         {2, 1, 44, 14, 20, 24, 56, 64, 1024, 1024 + 33},
      {3, 1, 54, 14, 20, 24, 56, 64, 1024, 1024 + 33},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.header) + " project " + std::to_string(c.project));
    Json typed = {{"u16", 2, 0x0101},
                  {"u16", 4, 0x0202},
                  {"u16", 6, 0x0303},
                  {"u16", 8, 0x2000},
                  {"u16", c.limits, 100},
                  {"u16", c.limits + 2, 900},
                  {"u16", c.peaks, 11},
                  {"u16", c.peaks + 2, 22},
                  {"F16", c.resonance, 120.5},
                  {"F16", c.resonance + 2, 1.5},
                  {"F16", c.resonance + 4, 130.25},
                  {"F16", c.resonance + 6, 2.5},
                  {"F16", c.sag, 7.75}};
    if (c.peak3 >= 0) typed.push_back({"u16", c.peak3, 33});
    Json d = {
        {"header", c.header},
        {"blocks",
         {BuildBlock(c.header, c.project), {{"kind", "colorAFCal"}, {"revision", c.revision}, {"typed", typed}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    u16 a, b, cc, dd;
    EXPECT_EQ(parser->GetABSColorCal(&a, &b, &cc, &dd), 0);
    EXPECT_EQ(a, 0x0202 * 8);
    EXPECT_EQ(b, 0);  // 0x2000 times 8 keeps 16 bits
    EXPECT_EQ(cc, 0x0101 * 8);
    EXPECT_EQ(dd, 0x0303 * 8);
    u16 lo, hi;
    EXPECT_EQ(parser->GetAFLimits(&lo, &hi), 0);
    EXPECT_EQ(lo, 100 + c.offset);
    EXPECT_EQ(hi, 900 + c.offset);
    u16 p1, p2, p3;
    EXPECT_EQ(parser->GetAFPeakLimits(&p1, &p2, &p3), 0);
    EXPECT_EQ(p1, 11 + c.offset);
    EXPECT_EQ(p3, c.peak3Want);
    sOisCalData ois{};
    EXPECT_EQ(parser->GetOISCalData(&ois), 0);
    EXPECT_EQ(ois.afResFreqHz[0], 120.5f);
    EXPECT_EQ(ois.afResQ[0], 1.5f);
    EXPECT_EQ(ois.afResFreqHz[1], 130.25f);
    EXPECT_EQ(ois.afResQ[1], 2.5f);
  }
}

TEST_F(NVMColor, OverrideReplacesTheColourValues) {
  for (int flag : {0, 1}) {
    Json d = {{"header", 2},
              {"blocks",
               {BuildBlock(2, 44),
                {{"kind", "colorAFCal"}, {"revision", 2}, {"typed", {{"u16", 4, 5}, {"u16", 14, 50}}}},
                {{"kind", "overrideCal"}, {"revision", 1}, {"typed", {{"u8", 0, 4 | flag}, {"u16", 4, 9}}}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    u16 a = 0, b, c, e;
    parser->GetABSColorCal(&a, &b, &c, &e);
    EXPECT_EQ(a, flag ? 5 * 8 : 9 * 8) << flag;
    EXPECT_EQ(parser->GetColorCalOverride(&a, &b, &c, &e), flag ? 0 : 1);
    u16 lo = 7, hi = 7;
    parser->GetAFLimits(&lo, &hi);  // revision 2 carries no limits
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
  }
}

TEST_F(NVMColor, VcmSagFromTheFocusPoints) {
  Json d = {{"header", 2},
            {"blocks", {BuildBlock(2, 44), {{"kind", "colorAFCal"}, {"revision", 1}, {"typed", {{"F16", 64, 3.25}}}}}}};
  Buffer image(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  sApsCalData aps{};
  int16_t const codes[5] = {100, 200, 300, 999, 400};  // element 3 is not used
  for (int i = 0; i < 5; ++i) {
    aps.focusRefDAC[i] = codes[i];
    aps.focusRefZ[i] = 2.0f * codes[i] + 5.0f;
  }
  aps.pAps_B_zPos = 1.0f;
  EXPECT_EQ(parser->pNVMParserColorAFCal->GetAPSCalFromColorAFCal(&aps), 0);
  EXPECT_FLOAT_EQ(aps.vcmSagStereo, 8.0f);
  EXPECT_EQ(aps.vcmSag, 3.25f);
}

TEST_F(NVMColor, ShadingGridAndItsCheckValue) {
  struct Case {
    int header, revision;
    uint32_t project;
    Json fields;
    size_t grid;
    int verified;
  } const cases[] = {
      {1, 33, 1, {{"crc", true}}, 660, 1},
      {1, 34, 1, {{"crc", true}}, 884, 1},
      {2, 1, 1, {{"crc", false}}, 660, 0},
      {2, 2, 1, {{"crc", true}, {"width", 17}, {"height", 13}}, 884, 1},
      {3, 3, 1, {{"crc", true}, {"width", 15}, {"height", 11}}, 660, 1},
      {3, 3, 53, {{"crc", true}, {"width", 15}, {"height", 11}, {"crcExtra", 640}}, 660, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.header) + " revision " + std::to_string(c.revision));
    // Project 53 with build 80 covers 640 bytes more; another build does not.
    Json build = BuildBlock(c.header, c.project);
    build["fields"]["cameraBuild"] = c.project == 53 ? 81 : 80;
    Json d = {{"header", c.header},
              {"blocks", {build, {{"kind", "colorShading"}, {"revision", c.revision}, {"fields", c.fields}}}}};
    nvmgen::Image bytes = nvmtest::Build(d);
    Buffer image(bytes);
    ASSERT_NE(Parse(image), nullptr);
    ASSERT_NE(parser->pNVMParserColorShading, nullptr);
    std::vector<uint8_t> out(c.grid + 8, 0xEE);
    EXPECT_EQ(parser->GetLSC(out.data()), c.verified);
    size_t block = bytes[c.header == 1 ? 12 : 10] | (bytes[c.header == 1 ? 13 : 11] << 8);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.grid),
              std::vector<uint8_t>(bytes.begin() + block + 4, bytes.begin() + block + 4 + c.grid));
    EXPECT_EQ(out[c.grid], 0xEE);  // nothing past the grid
    uint8_t revision = 0;
    EXPECT_EQ(parser->GetLSCRevision(&revision), 0);
    EXPECT_EQ(revision, c.revision);
    if (c.verified == 1) {
      // One flipped grid byte: still copied, no longer verified.
      image.data()[block + 100] ^= 0x10;
      EXPECT_EQ(parser->GetLSC(out.data()), 0);
      EXPECT_EQ(out[96], image.data()[block + 100]);
    }
  }
  // The same project with build 80: the longer range verifies.
  Json build = BuildBlock(3, 53);
  build["fields"]["cameraBuild"] = 80;
  Json d = {{"header", 3},
            {"blocks",
             {build,
              {{"kind", "colorShading"},
               {"revision", 3},
               {"fields", {{"crc", true}, {"width", 15}, {"height", 11}, {"crcExtra", 640}}}}}}};
  Buffer image(nvmtest::Build(d));
  ASSERT_NE(Parse(image), nullptr);
  std::vector<uint8_t> out(660);
  EXPECT_EQ(parser->GetLSC(out.data()), 1);
}

TEST_F(NVMColor, ShadingGridPastTheImageEndIsNotRead) {
  // A block that claims a 255 x 255 grid in an image of a few hundred bytes.
  Json d = {{"header", 2},
            {"blocks",
             {{{"kind", "colorShading"}, {"revision", 2}, {"fields", {{"crc", true}, {"width", 8}, {"height", 8}}}}}}};
  nvmgen::Image bytes = nvmtest::Build(d);
  size_t block = bytes[10] | (bytes[11] << 8);
  bytes[block + 2] = 255;
  bytes[block + 3] = 255;
  Buffer image(bytes);
  ASSERT_NE(Parse(image), nullptr);
  std::vector<uint8_t> out(4 * 255 * 255, 0xEE);
  EXPECT_EQ(parser->GetLSC(out.data()), 0);
  EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
