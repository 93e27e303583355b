/*
 * Serves colour, focus-limit and stabiliser requests from blocks that the constructor accepted by
 * revision. Each getter first tests its own block pointer and falls back to an earlier parser
 * class when it is null. Build information then steers the result: it selects the colour
 * correction factors and the bias added to focus limits. The factors used by the last colour read
 * stay in correctionFactor for Info to print.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV4.h"

#include <string.h>

namespace {
// Projects whose focus limits are stored 1024 below the value handed out.
bool InSet(u32 project) { return project == 23 || project == 24 || project == 25 || project == 35 || project == 36; }
}  // namespace

// Several pointers here share a name with a base class member but are separate objects. The base
// keeps its own choice, so its getters still work when the pointer here is null.
CNVMParserV4::CNVMParserV4(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV3(name, parent, image, size),
      pColorAFCal(nullptr),
      pSphereCal(nullptr),
      pAPSCommonCal(nullptr),
      pDualColorReCal(nullptr),
      pSphereReCal(nullptr) {
  // Neutral factors, so Info prints 1.0 until GetABSColorCal has run.
  for (float& f : correctionFactor) f = 1.0f;
  if (pNVMHeader == nullptr) return;
  pColorAFCal = BlockAt(pNVM, 8, kColorAFCalLength, "ColorAFCal");
  if (Revision(pColorAFCal) != 3) pColorAFCal = nullptr;
  pSphereCal = BlockAt(pNVM, 22, kRevisionLength, "SphereCal");
  // Bit 7 is ignored: 0x04 and 0x84 both pass.
  if (pSphereCal != nullptr && (pSphereCal[0] & 0x7F) != 4) pSphereCal = nullptr;
  pAPSCommonCal = BlockAt(pNVM, 24, kRevisionLength, "APSCommonCal");
  if (Revision(pAPSCommonCal) != 6) pAPSCommonCal = nullptr;
  u8 const* dual = CNVMParserV2::pDualHeader;
  if (dual == nullptr) return;
  pDualColorReCal = BlockAt(dual, 6, kDualColorReCalLength, "DualColorReCal");
  if (Revision(pDualColorReCal) != 3) pDualColorReCal = nullptr;
  pSphereReCal = BlockAt(dual, 10, kRevisionLength, "SphereReCal");
  if (pSphereReCal != nullptr && (pSphereReCal[0] & 0xF0) != 0x40) pSphereReCal = nullptr;
}

CNVMParserV4::~CNVMParserV4() {}

// Each raw value is multiplied by 8 and by its factor, then rounded by adding 0.5 and truncating.
// Raw 1000 with factor 1.0168 gives 8134.4, stored as 8134. Factor order is A R/G, A B/G, D50 R/G,
// D50 B/G, which differs from the parameter order. Results are cut to 16 bits, so raw 8192 with
// factor 1 wraps to 0.
void CNVMParserV4::CorrectedColor(u8 const* b, float* factors, u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  // All four build fields must match; otherwise the factors are 1.
  bool corrected = GetBuildInfoCameraProject() == 25 && GetBuildInfoProjectVersion() == 14 &&
                   GetBuildInfoCameraBuild() == 0x30 && GetBuildInfoIntegratorPlantCode() == 1;
  static float const kFactors[4] = {1.0168f, 0.99943f, 1.0156f, 0.99881f};
  for (int i = 0; i < 4; ++i) factors[i] = corrected ? kFactors[i] : 1.0f;
  *rgA = (u16)(i32)(factors[0] * (float)(U16At(b + 2) * 8u) + 0.5f);
  *bgA = (u16)(i32)(factors[1] * (float)(U16At(b + 4) * 8u) + 0.5f);
  *rgD50 = (u16)(i32)(factors[2] * (float)(U16At(b + 6) * 8u) + 0.5f);
  *bgD50 = (u16)(i32)(factors[3] * (float)(U16At(b + 8) * 8u) + 0.5f);
}

int CNVMParserV4::GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  if (pColorAFCal == nullptr) return CNVMParserV2::GetABSColorCal(bgA, bgD50, rgA, rgD50);
  CorrectedColor(pColorAFCal, correctionFactor, bgA, bgD50, rgA, rgD50);
  return 0;
}

int CNVMParserV4::GetAFLimits(u16* infDown, u16* macroUp) {
  if (pColorAFCal == nullptr) return CNVMParserV2::GetAFLimits(infDown, macroUp);
  // A stored 100 is returned as 1124 for a project in the set and as 100 for others.
  u32 bias = InSet(GetBuildInfoCameraProject()) ? 1024 : 0;
  *infDown = (u16)(U16At(pColorAFCal + 10) + bias);
  *macroUp = (u16)(U16At(pColorAFCal + 12) + bias);
  return 0;
}

int CNVMParserV4::GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) {
  if (pColorAFCal == nullptr) return CNVMParserV2::GetAFPeakLimits(infDownPeak, macroUpPeak);
  u32 project = GetBuildInfoCameraProject();
  // Project 26 has peak limits too, but without the bias. Other projects get zeros and a return of
  // 1.
  if (!InSet(project) && project != 26) {
    *infDownPeak = 0;
    *macroUpPeak = 0;
    return 1;
  }
  u32 bias = project == 26 ? 0 : 1024;
  *infDownPeak = (u16)(U16At(pColorAFCal + 16) + bias);
  *macroUpPeak = (u16)(U16At(pColorAFCal + 18) + bias);
  return 0;
}

int CNVMParserV4::GetDualColorReCalData(sDualColorReCalData* out) {
  if (pDualColorReCal == nullptr) return CNVMParserV2::GetDualColorReCalData(out);
  out->mode = 1;
  // Scaled by 8 like the absolute colour values: raw 2048 is returned as 16384.
  out->D50_R_G = (u16)(U16At(pDualColorReCal + 2) * 8u);
  out->D50_B_G = (u16)(U16At(pDualColorReCal + 4) * 8u);
  out->D50_AE_ratio = F16(pDualColorReCal + 6);
  out->rg2 = 0;
  out->bg2 = 0;
  out->aeRatio2 = 0.0f;
  return 0;
}

int CNVMParserV4::Info() const {
  CNVMParserV3::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV4\n");
  char const* const names[4] = {"A R/G", "A B/G", "D50 R/G", "D50 B/G"};
  for (int i = 0; i < 4; ++i)
    infoOutputter("  correctionFactor %-8s                %f\n", names[i], (double)correctionFactor[i]);
  infoOutputter("  NVM pointer         addresses / Revision\n");
  InfoPointer("pColorAFCal", pColorAFCal, true);
  InfoPointer("pSphereCal", pSphereCal, true);
  InfoPointer("pAPSCommonCal", pAPSCommonCal, true);
  InfoPointer("pDualColorReCal", pDualColorReCal, true);
  InfoPointer("pSphereReCal", pSphereReCal, true);
  return 0;
}

int CNVMParserV4::GetOISCalData(sOisCalData* out) {
  u8 const* S = Fits(pSphereCal, kSphereCalLength, "SphereCal");
  if (out == nullptr || S == nullptr) return CNVMParserV3::GetOISCalData(out);
  return ReadOISCal(4, S, Fits(pSphereReCal, 8, "SphereReCal"), pColorAFCal, out);
}
