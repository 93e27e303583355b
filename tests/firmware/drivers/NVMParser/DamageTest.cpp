// Damaged and hostile images: every variant the generator writes is refused
// with the parser's "absent" answers, and nothing is read outside the image
// (images sit in exactly-sized heap buffers; the sanitizer build checks).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/CNVMParserI65V1.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

// Holds at most one block-format parser at a time, and the fixture owns it. TearDown deletes the
// last one before the base class tears down. The loops below declare their images inside the loop
// body, so a parser is often deleted after its image is gone, and its destructor must not touch
// the image.
class NVMDamage : public nvmtest::ParserTest {
 protected:
  // Frees the previous parser first, so a test can call this for image after image. The returned
  // pointer still belongs to the fixture and must not be deleted by the caller.
  CNVMParserDualCamera* Parse(Buffer& image) {
    delete parser;
    parser = CNVMParserDualCamera::IsSupported("Rear", nullptr, image.data(), image.size(), 0x0505);
    return parser;
  }
  void TearDown() override {
    delete parser;
    nvmtest::ParserTest::TearDown();
  }
  // Nothing of the image reached a getter.
  void ExpectNothing() {
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->pNVMParserBuildInfo, nullptr);
    EXPECT_EQ(parser->pNVMParserColorReCal, nullptr);
    EXPECT_EQ(parser->pNVMParserFPDC, nullptr);
    EXPECT_EQ(parser->pNVMParserMultiDPCTagging, nullptr);
    EXPECT_EQ(parser->pNVMParserMultiBuildInfo, nullptr);
    EXPECT_EQ(parser->pNVMParserDualBuildInfo, nullptr);
    EXPECT_EQ(parser->GetBuildInfoCameraProject(), 0u);
    sDualColorReCalData r;
    // Here 1 is the answer for a missing block. The record was not filled beforehand, so its
    // contents are not examined.
    EXPECT_EQ(parser->GetDualColorReCalData(&r), 1);
    EXPECT_EQ(parser->GetD50HermitDefectCount(), 0u);
  }
  CNVMParserDualCamera* parser = nullptr;
};

// One image per header revision with a block of every kind the readers
// serve; the last block is the one the variants damage.
Json Full(int header) {
  Json build = {{"cameraProject", 0x31}, {"projectVersion", 2}, {"cameraBuild", 0x50}};
  // The block revisions follow the header revision: header 1 takes build information 2 and colour
  // recalibration 3, the others take 1 for both.
  Json blocks = {{{"kind", "buildInfo"}, {"revision", header == 1 ? 2 : 1}, {"fields", build}},
                 {{"kind", "colorReCal"}, {"revision", header == 1 ? 3 : 1}, {"fields", {{"rg", 2048}}}}};
  if (header == 1) {
    blocks.push_back({{"kind", "dualBuildInfo"}, {"revision", 1}, {"fields", {{"posture", 1}}}});
  } else {
    blocks.push_back({{"kind", "multiBuildInfo"}, {"revision", 2}, {"fields", {{"posture", 1}}}});
    blocks.push_back({{"kind", "dpcTagging"}, {"revision", 1}, {"fields", {{"d50Count", 2}}}});
  }
  // Header 2 gets no fpdc block, so its last block is dpcTagging. The check on the damaged block
  // below depends on this order.
  if (header != 2) blocks.push_back({{"kind", "fpdc"}, {"revision", 1}, {"fields", {{"coeffs", {1.5, 2.5}}}}});
  return {{"header", header}, {"generation", header == 1 ? 1 : 2}, {"blocks", blocks}};
}

TEST_F(NVMDamage, EveryVariantOfEveryHeaderRevision) {
  for (int header = 1; header <= 4; ++header) {
    Json d = Full(header);
    // The undamaged image must parse and yield a reader first. Otherwise a missing reader after
    // the damage would prove nothing.
    Buffer good(nvmtest::Build(d));
    ASSERT_NE(Parse(good), nullptr);
    ASSERT_NE(parser->pNVMParserBuildInfo, nullptr) << header;
    for (std::string const& variant : nvmgen::DamageVariants()) {
      SCOPED_TRACE("header " + std::to_string(header) + " " + variant);
      std::string error;
      nvmgen::Image bytes = nvmgen::Damage(d, variant, &error);
      if (variant == "badcheck" && header == 2) {
        EXPECT_NE(error, "");  // nothing in it carries a check value
        continue;
      }
      ASSERT_EQ(error, "");
      Buffer image(bytes);
      ASSERT_NE(Parse(image), nullptr);
      // These three variants cost the parser every reader, not just the one for the last block.
      if (variant == "blank" || variant == "version" || variant == "blockversion") {
        ExpectNothing();
      } else if (variant == "short" || variant == "pastend") {
        // The damaged block gets no reader; the others still read.
        EXPECT_NE(parser->pNVMParserBuildInfo, nullptr);
        // The last block is dpcTagging under header 2 and fpdc under the others, as Full() lays
        // them out.
        bool lastRead = header == 2 ? parser->pNVMParserMultiDPCTagging != nullptr : parser->pNVMParserFPDC != nullptr;
        EXPECT_FALSE(lastRead);
      } else if (variant == "badcheck") {
        // Starting valid at 7 shows that the getter itself stored the 0. A wrong check value still
        // returns 0, so a caller has to look at valid to learn that the coefficients are unusable.
        u32 revision, valid = 7;
        uCIspFPDCCoeff coeffs;
        EXPECT_EQ(parser->GetFPDCCoeffs(&revision, &coeffs, &valid), 0);
        EXPECT_EQ(valid, 0u);
      }
    }
  }
}

TEST_F(NVMDamage, EmptyAndNullImages) {
  // An empty image still gives a parser object, only one without readers. The null pointer further
  // down gives no object at all.
  Buffer empty(std::vector<uint8_t>{});
  ASSERT_NE(Parse(empty), nullptr);
  ExpectNothing();
  for (size_t n = 1; n < 51; ++n) {
    // Every length shorter than a directory: a header revision byte, but not
    // the whole directory.
    std::vector<uint8_t> bytes(n, 0x10);
    // The revision cycles through 1 to 4: length 3 gives 1 + 3 = 4, length 4 gives 1, length 5
    // gives 2. Images of one or two bytes have no revision byte to set.
    if (n > 2) bytes[2] = (uint8_t)(1 + n % 4);
    Buffer image(bytes);
    ASSERT_NE(Parse(image), nullptr);
    // Directory sizes differ by revision, so some of these lengths do hold a whole directory. For
    // those only the successful parse is checked.
    if (n < nvmgen::HeaderSize(1 + n % 4)) ExpectNothing();
  }
  EXPECT_EQ(CNVMParserDualCamera::IsSupported("Rear", nullptr, nullptr, 100, 0x0505), nullptr);
  CNVMParserI65V1 i65("I65", nullptr, nullptr, 0);
  // This getter returns 0 even without an image; the zero version is what marks the record as
  // empty.
  sDistortionCalData r;
  EXPECT_EQ(i65.GetDistortionCalData(&r), 0);
  EXPECT_EQ(r.version, 0u);
}

TEST_F(NVMDamage, MaximumSizeImageWithBlocksAtTheTop) {
  // Offsets reach 0xFFFF: a block that starts there fits only if the image
  // holds its whole length.
  for (size_t size : {(size_t)0x10000, (size_t)0x10000 + 58}) {
    Json d = {{"header", 4},
              {"generation", 2},
              {"size", size},
              {"fill", 0xFF},
              {"blocks", {{{"kind", "fpdc"}, {"revision", 1}, {"offset", 0xFFFF}, {"raw", {1}}}}}};
    // The raw bytes only held the place; the block is described by its fields instead, so the
    // generator lays out its full length.
    d["blocks"][0].erase("raw");
    d["blocks"][0]["fields"] = {{"coeffs", {1.0}}};
    std::string error;
    nvmgen::Image bytes = nvmgen::Build(d, &error);
    // The block needs 0xFFFF + 58 = 65593 bytes of image. 0x10000 = 65536 is too small, while
    // 0x10000 + 58 = 65594 leaves one byte spare.
    if (size < 0xFFFF + 58u) {
      ASSERT_NE(error, "");  // the generator will not write past its own image
      // The small image is therefore written by hand: header revision 4, module 0xFFFF, generation
      // 2, and the block's offset 0xFFFF at bytes 41 and 42. The block's revision byte is the last
      // byte of the image, so the block starts inside and runs out at once.
      bytes.assign(size, 0xFF);
      bytes[2] = 4;
      bytes[4] = bytes[5] = 0xFF;
      bytes[6] = 2;
      bytes[41] = bytes[42] = 0xFF;
      bytes[0xFFFF] = 1;
    } else {
      ASSERT_EQ(error, "");
    }
    Buffer image(bytes);
    ASSERT_NE(Parse(image), nullptr);
    EXPECT_EQ(parser->pNVMParserFPDC != nullptr, size >= 0xFFFF + 58u) << size;
  }
}

TEST_F(NVMDamage, UnlistedHeaderRevisionsAreRefused) {
  Json d = Full(2);
  nvmgen::Image bytes = nvmtest::Build(d);
  for (int revision = 0; revision < 256; ++revision) {
    if (revision >= 1 && revision <= 4) continue;
    bytes[2] = (uint8_t)revision;
    Buffer image(bytes);
    // Cleared for each revision, so that a line from the previous round cannot satisfy the
    // searches below.
    Log().clear();
    ASSERT_NE(Parse(image), nullptr);
    ExpectNothing();
    EXPECT_NE(Log().find("NVM header revision invalid\n"), std::string::npos);
    // The host copy goes through its own entry point and logs its own message. It must not add a
    // reader either.
    Buffer copy(bytes);
    parser->ParseSyscfgData(copy.data(), copy.size());
    EXPECT_NE(Log().find("syscfg header revision invalid\n"), std::string::npos);
    EXPECT_EQ(parser->pNVMParserBuildInfo, nullptr);
  }
}

TEST_F(NVMDamage, UnlistedBlockRevisionsGetNoReader) {
  // Every build-information revision byte that no list of the header
  // revision holds.
  for (int header = 1; header <= 3; ++header)
    for (int revision = 0; revision < 256; ++revision) {
      // Build information revisions with a reader are 2 for header 1, 1 and 2 for header 2, and 1
      // for header 3.
      bool listed = header == 1 ? revision == 2 : header == 2 ? revision == 1 || revision == 2 : revision == 1;
      Json d = {{"header", header}, {"blocks", {{{"kind", "buildInfo"}, {"raw", std::vector<int>(39, 0)}}}}};
      // Byte 0 of a block is its revision. The other 38 bytes stay zero, so the revision alone
      // decides whether a reader appears.
      d["blocks"][0]["raw"][0] = revision;
      Buffer image(nvmtest::Build(d));
      ASSERT_NE(Parse(image), nullptr);
      EXPECT_EQ(parser->pNVMParserBuildInfo != nullptr, listed) << header << " " << revision;
    }
}

TEST_F(NVMDamage, I65ShortBlankAndUnknownVariant) {
  Json d = {{"layout", "i65"}, {"variant", "wide"}, {"distortion", {{"efl", 4.25}}}};
  for (std::string const& variant : {std::string("short"), std::string("blank"), std::string("version")}) {
    std::string error;
    Buffer image(nvmgen::Damage(d, variant, &error));
    ASSERT_EQ(error, "");
    Log().clear();
    // This local parser hides the fixture's member, which stays null throughout the test.
    CNVMParserI65V1 parser("I65", nullptr, image.data(), image.size());
    sDistortionCalData r;
    parser.GetDistortionCalData(&r);
    EXPECT_EQ(r.version, 0u) << variant;
    // The description stores 4.25, so a zero here shows that the refused image was not read.
    EXPECT_EQ((double)r.c30x.efl, 0.0) << variant;
    EXPECT_EQ(parser.GetBuildInfoCameraProject(), 0u);
  }
  // These two kinds of damage do not apply to this layout: the generator returns an empty image
  // and an error text.
  for (std::string const& variant : {std::string("badcheck"), std::string("pastend")}) {
    std::string error;
    EXPECT_TRUE(nvmgen::Damage(d, variant, &error).empty());
    EXPECT_NE(error, "");
  }
  // Every module variant byte besides the two.
  nvmgen::Image bytes = nvmtest::Build(d);
  // Only byte 0 changes between rounds. Values 20 and 243 are the two accepted variants, and the
  // rest must leave the version at zero.
  for (int v = 0; v < 256; ++v) {
    bytes[0] = (uint8_t)v;
    Buffer image(bytes);
    CNVMParserI65V1 parser("I65", nullptr, image.data(), image.size());
    sDistortionCalData r;
    parser.GetDistortionCalData(&r);
    EXPECT_EQ(r.version != 0, v == 20 || v == 243) << v;
  }
}

}  // namespace
