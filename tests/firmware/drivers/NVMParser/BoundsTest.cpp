// Every reader of every parser list reads inside the length its entry
// declares: each block is placed at the very end of an exactly-sized image
// (random contents, its revision byte set) and every getter and dump runs;
// one byte less and the block gets no reader. The sanitizer build catches a
// read past the end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserLists.h"

namespace {

using nvmtest::Buffer;

char const* GeneratorKind(int kind) {
  static char const* const names[kNVMKindCount] = {"buildInfo",  "colorAFCal", "overrideCal",   "colorShading",
                                                   "colorReCal", "apsComCal",  "sphereCal",     "sphereReCal",
                                                   "extCal",     "distCal",    "dualBuildInfo", "multiBuildInfo",
                                                   "fpdc",       "dpcTagging", "oisZCal"};
  return names[kind];
}

// A byte 0 that decodes to `revision` for the kind.
int RevisionByte(int kind, int revision, int header) {
  for (int b = 0; b < 256; ++b)
    if (NVMKindRevision(kind, (u8)b, header) == revision) return b;
  return -1;
}

class NVMBounds : public nvmtest::ParserTest {};

void Exercise(CNVMParserDualCamera* p) {
  p->GetBuildInfoCameraProject();
  p->GetBuildInfoEEEERX();
  sCImageSensorModuleInfo info{};
  p->UpdateModuleBuildInfo(&info);
  u16 a, b, c, d;
  p->GetABSColorCal(&a, &b, &c, &d);
  p->GetAFLimits(&a, &b);
  p->GetAFPeakLimits(&a, &b, &c);
  static std::vector<u8> lsc(4 * 255 * 255 + 1024);
  p->GetLSC(lsc.data());
  u8 revision;
  p->GetLSCRevision(&revision);
  p->GetColorCalOverride(&a, &b, &c, &d);
  sDualColorReCalData recal;
  p->GetDualColorReCalData(&recal);
  sOisCalData ois{};
  p->GetOISCalData(&ois);
  sApsCalData aps{};
  p->GetAPSCalData(&aps, kLensApsCalibrationSourceAuto);
  p->GetAPSCalData(&aps, kLensApsCalibrationSourceBracket);
  sDistortionCalData dist;
  p->GetDistortionCalData(&dist);
  sExtBaseCalData ext;
  p->GetExtBaseCalData(&ext);
  u32 r, v;
  uCIspFPDCCoeff coeffs;
  p->GetFPDCCoeffs(&r, &coeffs, &v);
  u8 list[19];
  p->GetD50HermitDefectCount();
  p->GetDarkHermitDefectCount();
  p->GetD50HermitDefecList(list);
  p->GetDarkHermitDefecList(list);
  p->Info(nullptr);
  p->SpecialFn(0, 0, 0, 0);
  p->SpecialFn(0, 1, 0, 0);
  CObject* readers[] = {p->pNVMParserExtCal, p->pNVMParserDistCal};
  for (CObject* o : readers)
    if (o != nullptr) {
      o->SpecialFn(0, 0, 0, 0);
      o->SpecialFn(0, 0, 0, 1);
    }
}

TEST_F(NVMBounds, EveryReaderStaysInsideItsDeclaredLength) {
  std::mt19937 rng(2024);
  int exercised = 0;
  for (int header = 1; header <= 4; ++header)
    for (int kind = 0; kind < kNVMKindCount; ++kind) {
      sNVMParserList const& list = gNVMParserLists[kind][header - 1];
      bool dual = header == 1 && nvmgen::DualField(GeneratorKind(kind)) >= 0;
      int field = dual ? nvmgen::DualField(GeneratorKind(kind)) : nvmgen::DirectoryField(GeneratorKind(kind), header);
      if (field < 0) continue;
      for (int e = 0; e < list.count; ++e) {
        sNVMParserListEntry const& entry = list.entries[e];
        int byte0 = RevisionByte(kind, entry.revision, header);
        // Header revision 4 decodes shading revisions from five bits, so its
        // entries for 33 and 34 can never be selected.
        if (byte0 < 0) {
          EXPECT_EQ(kind, kNVMKindColorShading);
          continue;
        }
        for (int cut = 0; cut <= 1; ++cut) {
          SCOPED_TRACE("header " + std::to_string(header) + " kind " + GeneratorKind(kind) + " revision " +
                       std::to_string(entry.revision) + (cut ? " cut" : ""));
          size_t const at = 64;
          std::vector<u8> image(at + entry.blockLength - cut);
          for (size_t i = at; i < image.size(); ++i) image[i] = (u8)rng();
          std::fill(image.begin(), image.begin() + at, 0);
          image[2] = (u8)header;
          if (header == 4) {
            image[4] = image[5] = 0xFF;
            image[6] = entry.generation;
          }
          if (image.size() > at) image[at] = (u8)byte0;
          if (dual) {
            image[26] = 32;
            image[32 + field] = (u8)at;
          } else {
            image[field] = (u8)at;
          }
          Buffer buffer(image);
          CNVMParserDualCamera* p =
              CNVMParserDualCamera::IsSupported("B", nullptr, buffer.data(), buffer.size(), 0x0505);
          ASSERT_NE(p, nullptr);
          Exercise(p);
          // Whole: the kind has its reader; one byte short: none.
          CObject* const slots[kNVMKindCount] = {
              p->pNVMParserBuildInfo,    p->pNVMParserColorAFCal,      p->pNVMParserOverrideCal,
              p->pNVMParserColorShading, p->pNVMParserColorReCal,      p->pNVMParserAPSComCal,
              p->pNVMParserSphereCal,    p->pNVMParserSphereReCal,     p->pNVMParserExtCal,
              p->pNVMParserDistCal,      p->pNVMParserDualBuildInfo,   p->pNVMParserMultiBuildInfo,
              p->pNVMParserFPDC,         p->pNVMParserMultiDPCTagging, p->pNVMParserOisZCal};
          bool found = false;
          for (int k = 0; k < kNVMKindCount; ++k)
            if (slots[k] != nullptr) found = true;
          EXPECT_EQ(found, cut == 0);
          delete p;
          ++exercised;
        }
      }
    }
  EXPECT_GT(exercised, 200);
}

}  // namespace
